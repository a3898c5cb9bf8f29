/*
 * Builds the addresses the program talks to: the built-in HTTPS and QUIC addresses from build-time
 * host settings, chart page links, WebSocket feed addresses derived from an API base URL, and
 * those addresses with the API key appended. percent_encode is the shared encoder for query
 * values, path segments and the key's log-hiding form, so the encoded key hidden in the log is the
 * same text that goes into the feed addresses.
 */
#include "app/settings/server_addresses.hpp"

#include "core/log_text.hpp"
#include "types/json/json_writer.hpp"

#ifndef TALLYVANE_SERVER_HOST
#error "TALLYVANE_SERVER_HOST must be defined by the build"
#endif
#ifndef TALLYVANE_CHART_HOST
#error "TALLYVANE_CHART_HOST must be defined by the build"
#endif

namespace tallyvane {
namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        // The search resumes after the match in the input, so inserted text is never rescanned:
        // replace_all("aaa", "aa", "a") finds "aa" at 0, emits "a", resumes at 2, appends the last
        // "a" and gives "aa".
        const size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(text, pos, std::string_view::npos);
    return out;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first, then low: "/" (0x2F) becomes "%2F" and a space (0x20) becomes
            // "%20".
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string path_segment(std::string_view text) {
    // Only whole dot segments are special-cased; percent_encode leaves "." unreserved, so "a.b" or
    // "..." passes through unchanged.
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    return percent_encode(text);
}

std::string chart_url(std::string_view symbol) {
    return std::string("https://") + TALLYVANE_CHART_HOST + "/chart/?symbol=" + percent_encode(symbol);
}

std::string built_in_api_url() { return std::string("https://") + TALLYVANE_SERVER_HOST; }

std::string built_in_quic_url() { return std::string("quic://") + TALLYVANE_SERVER_HOST + ":4433"; }

std::string derive_ws_url(std::string_view base, std::string_view path) {
    std::string url = replace_all(base, "http://", "ws://");
    url = replace_all(url, "https://", "wss://");
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += path;
    return url;
}

std::string build_ws_url_with_auth(std::string_view ws_url, const std::optional<std::string>& api_key) {
    std::string out(ws_url);
    if (!api_key || api_key->empty()) return out;
    out += ws_url.find('?') == std::string_view::npos ? '?' : '&';
    out += "api_key=";
    out += percent_encode(*api_key);
    return out;
}

void hide_api_key_in_log(const std::optional<std::string>& api_key) {
    if (!api_key || api_key->empty()) return;
    log::hide_secret(*api_key);
    log::hide_secret(percent_encode(*api_key));
    std::string quoted;
    json::append_quoted(quoted, *api_key);
    // The substring drops the first and last byte of the quoted form, leaving only the escaped
    // body as it appears inside a JSON string.
    log::hide_secret(std::string_view(quoted).substr(1, quoted.size() - 2));
}

}  // namespace tallyvane
