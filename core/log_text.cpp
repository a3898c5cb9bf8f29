#include "core/log_text.hpp"

#include <fmt/format.h>

#include "core/net/url_redact.hpp"
#include "types/utf8.hpp"

namespace tallyvane::log {
namespace {

// A well-formed three-byte sequence at p that log viewers take as a line
// break (U+2028 LINE SEPARATOR, U+2029 PARAGRAPH SEPARATOR) or that reorders
// the text after it (the bidirectional embeddings, overrides and isolates
// U+202A-U+202E and U+2066-U+2069): all of them are E2 80 xx or E2 81 xx.
bool breaks_or_reorders_line(const unsigned char* p) {
    if (p[0] != 0xE2) return false;
    if (p[1] == 0x80) return p[2] >= 0xA8 && p[2] <= 0xAE;  // U+2028-U+202E
    if (p[1] == 0x81) return p[2] >= 0xA6 && p[2] <= 0xA9;  // U+2066-U+2069
    return false;
}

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
        } else if (n == 3 && breaks_or_reorders_line(p)) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:04x}}}", ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
}

// The URL with the user information of its authority replaced by "***".
std::string mask_userinfo(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto after_scheme = scheme_end + 3;
    const auto host = host_start(url.substr(after_scheme));
    if (host == 0) return std::string(url);
    std::string out(url.substr(0, after_scheme));
    out += "***";
    out += url.substr(after_scheme + host - 1);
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
    append_escaped(out, text.substr(0, utf8::cut_point(text, limit)));
    fmt::format_to(std::back_inserter(out), " ... [{} bytes in all]", text.size());
    return out;
}

std::string redact_url(std::string_view url) { return mask_userinfo(strip_api_key(url)); }

std::string url_for_log(std::string_view url) { return escape_controls(redact_url(url)); }

}  // namespace tallyvane::log
