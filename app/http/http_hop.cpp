/*
 * Builds what each hop is sent with from plain inputs: libcurl header lines, the proxy from an
 * injected environment lookup, and the certificate's host. The exchange calls these per hop, so a
 * changed environment applies at the next hop.
 */
#include "app/http/http_hop.hpp"

#include <algorithm>

#include "types/ascii_text.hpp"

namespace tallyvane::http {
namespace {

std::string env_first(const Environment& env, const char* lower_name, const char* upper_name) {
    // The lower-case name is tried first; one set but empty falls through to the upper-case one.
    for (const char* name : {lower_name, upper_name})
        if (const char* v = env(name); v != nullptr && *v != '\0') return v;
    return {};
}

}  // namespace

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // Tab passes; CR, LF and NUL fail, so a key cannot break or end its header line.
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

std::vector<std::string> request_header_lines(bool json_body, const std::optional<std::string>& key) {
    std::vector<std::string> lines{"Accept: */*", "User-Agent:", "Expect:"};
    if (json_body) lines.emplace_back("Content-Type: application/json");
    if (key && !key->empty()) {
        // A value of blanks alone needs the "Name;" form, which libcurl sends
        // as an empty header instead of dropping it.
        const bool blank = key->find_first_not_of(" \t") == std::string::npos;
        lines.push_back(blank ? std::string("X-API-Key;") : "X-API-Key: " + *key);
    }
    return lines;
}

ProxyChoice proxy_for(std::string_view scheme, const Environment& env) {
    ProxyChoice out;
    out.proxy =
        scheme == "https" ? env_first(env, "https_proxy", "HTTPS_PROXY") : env_first(env, "http_proxy", "HTTP_PROXY");
    // Only when the scheme's own pair yields nothing, so a set https_proxy wins over ALL_PROXY.
    if (out.proxy.empty()) out.proxy = env_first(env, "all_proxy", "ALL_PROXY");
    out.no_proxy = env_first(env, "no_proxy", "NO_PROXY");
    return out;
}

bool proxy_speaks_tls(std::string_view proxy) { return text::istarts_with(proxy, "https://"); }

std::string certificate_host(std::string host) {
    // Only a bracketed address changes: "[::1]" gives "::1"; a name or IPv4 address is returned as
    // is.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        // A zone id ("%25eth0") is no part of the certificate's address.
        if (auto zone = host.find('%'); zone != std::string::npos) host.resize(zone);
    }
    return host;
}

}  // namespace tallyvane::http
