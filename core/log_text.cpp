#include "core/log_text.hpp"

#include <fmt/format.h>

#include "core/url_redact.hpp"
#include "types/utf8.hpp"

namespace tallyvane::log {
namespace {

void append_escaped(std::string& out, std::string_view text) {
    const auto start = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = start + text.size();
    auto p = start;
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++p;
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; ++p; continue;
        case '\r': out += "\\r"; ++p; continue;
        case '\t': out += "\\t"; ++p; continue;
        default: break;
        }
        if (c < 0x80) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:02x}}}", c);
            ++p;
            continue;
        }
        const std::size_t n = utf8::sequence_length(text, static_cast<std::size_t>(p - start));
        if (n == 0) {
            fmt::format_to(std::back_inserter(out), "\\x{:02X}", c);
            ++p;
        } else if (n == 2 && c == 0xC2 && p[1] < 0xA0) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:02x}}}", p[1]);
            p += 2;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
}

// Where to cut text at most `limit` bytes long without splitting a character.
std::size_t cut_point(std::string_view text, std::size_t limit) {
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// The URL with the user information of its authority replaced by "***".
std::string mask_userinfo(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto host_start = scheme_end + 3;
    const auto authority_end = url.find_first_of("/?#", host_start);
    const auto authority = url.substr(host_start, authority_end == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : authority_end - host_start);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, host_start));
    out += "***";
    out += url.substr(host_start + at);
    return out;
}

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

std::string clip_payload(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return escape_controls(text);
    std::string out;
    out.reserve(limit + 32);
    append_escaped(out, text.substr(0, cut_point(text, limit)));
    fmt::format_to(std::back_inserter(out), " ... [{} bytes in all]", text.size());
    return out;
}

std::string redact_url(std::string_view url) { return mask_userinfo(strip_api_key(url)); }

std::string url_for_log(std::string_view url) { return escape_controls(redact_url(url)); }

}  // namespace tallyvane::log
