#include "core/src/ws/protocol/ws_url.hpp"

#include "core/net/ip_literal.hpp"
#include "core/net/url_text.hpp"

namespace tallyvane::ws {
namespace {

// An IPv6 address literal, a zone after '%' aside: bracketed in the Host
// header.
bool is_ipv6_literal(const std::string& host) {
    const auto ip = parse_ip_literal(host.substr(0, host.find('%')));
    return ip && ip->is_v6();
}

}  // namespace

Result<Url> parse_url(std::string_view url) {
    Url out;
    // Nothing of such an address reaches a socket: in the upgrade request a
    // line break would end the request line and start headers of its own.
    if (auto problem = url_character_problem(url)) return make_error("URL error: " + *problem);
    // Any other scheme ("file:", "javascript:") is refused for its scheme.
    const std::string scheme = url_scheme(url);
    if (!scheme.empty() && scheme != "ws" && scheme != "wss") return make_error("URL error: URL scheme not supported");
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return make_error("URL error: relative URL without a base");
    // The scheme is what comes before "://": no scheme at all, or a colon
    // before that one ("ws:x://"), is none of ours.
    if (scheme.empty() || url.find(':') != colon) return make_error("URL error: URL scheme not supported");
    out.tls = scheme == "wss";
    std::string_view rest = url.substr(colon + 3);
    const auto auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    std::string_view tail = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return make_error("URL error: invalid IPv6 address");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return make_error("URL error: invalid IPv6 address");
            port = after.substr(1);
        }
    } else {
        const auto c = authority.rfind(':');
        host = authority.substr(0, c);
        if (c != std::string_view::npos) port = authority.substr(c + 1);
    }
    if (host.empty()) return make_error("URL error: empty host");
    if (!port.empty()) {
        unsigned long v = 0;
        for (char ch : port) {
            if (ch < '0' || ch > '9') return make_error("URL error: invalid port number");
            v = v * 10 + static_cast<unsigned long>(ch - '0');
            if (v > 65535) return make_error("URL error: invalid port number");
        }
    }
    out.host = std::string(host);
    out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
    out.host_header = is_ipv6_literal(out.host) ? "[" + out.host + "]" : out.host;
    if (!port.empty() && out.port != (out.tls ? "443" : "80")) out.host_header += ":" + out.port;
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    if (tail.empty() || tail.front() == '?') out.target = "/" + std::string(tail);
    else out.target = std::string(tail);
    return out;
}

}  // namespace tallyvane::ws
