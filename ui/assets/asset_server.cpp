/*
 * Turns one request path into an answer from the asset table. serve_asset percent-decodes the path
 * and tries up to four table keys in a fixed order. For the first key present it picks a content
 * type from the path's ".svg" ending, the content's signature or an extension, in that order. For
 * keys ending in ".html" it also rewrites the policy's script-src with the table's hashes for that
 * key. The helpers hold no state, and the type and signature lists are fixed tables searched front
 * to back.
 */
#include "ui/assets/asset_server.hpp"

#include <array>

#include "types/ascii_text.hpp"
#include "types/utf8.hpp"

namespace tallyvane::ui {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string_view extension(std::string_view path) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

std::string_view type_for_extension(std::string_view ext) {
    // Extensions match case-insensitively ("PNG" is looked up as "png"); an empty or unknown
    // extension gives an empty view, which callers take as no answer.
    const std::string e = text::lower(ext);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"ico", "image/vnd.microsoft.icon"},
        {"jpg", "image/jpeg"},
        {"gif", "image/gif"},
        {"woff2", "font/woff2"},
        {"wav", "audio/wav"},
        {"txt", "text/plain"},
    }};
    for (const auto& [k, v] : types)
        if (k == e) return v;
    return {};
}

// Types recognisable from the first bytes of the content.
std::string_view sniff(std::string_view body) {
    // Each signature is compared with the body's first bytes, so a body shorter than a signature
    // never matches it. The two signatures that start with NUL are built with an explicit length
    // of 4 because the literal alone would stop at the first NUL.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> magic{{
        {"\x89PNG\r\n\x1a\n", "image/png"},
        {"\xFF\xD8\xFF", "image/jpeg"},
        {"GIF8", "image/gif"},
        {"wOF2", "font/woff2"},
        {std::string_view("\0asm", 4), "application/wasm"},
        {std::string_view("\0\0\1\0", 4), "image/vnd.microsoft.icon"},
    }};
    for (const auto& [m, type] : magic)
        if (body.substr(0, m.size()) == m) return type;
    return {};
}

// The C library's white space, vertical tab included.
std::string_view trim(std::string_view s) { return text::trim(s, " \t\n\v\f\r"); }

}  // namespace

std::string percent_decode_path(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // A '%' is decoded only when two characters follow it and both are hex digits. Otherwise
        // the '%' is copied as it is and scanning goes on with the next character, so "%zz" stays
        // "%zz" while "%41" becomes "A".
        if (path[i] == '%' && i + 2 < path.size()) {
            int h = hex_value(path[i + 1]), l = hex_value(path[i + 2]);
            if (h >= 0 && l >= 0) {
                bytes.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    // Decoding can produce any byte; each byte that starts no well-formed sequence becomes U+FFFD,
    // so "%FF" turns into EF BF BD.
    return utf8::replace_invalid(bytes);
}

std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
    std::string sources = "'self'";
    for (const auto& h : hashes) sources += " " + h;

    std::vector<std::string> directives;
    bool found = false;
    std::size_t start = 0;
    // The policy is split on ';' and each piece is trimmed; empty pieces, as from ";;" or a
    // trailing ';', are dropped, and the last piece is taken when no ';' is left.
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        auto d = trim(policy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!d.empty()) {
            std::string text(d);
            // The directive name runs up to the first space or tab, and only an exact "script-src"
            // is extended. A source already found anywhere in that directive's text, as a
            // substring, is not added again.
            auto name = d.substr(0, d.find_first_of(" \t"));
            if (name == "script-src") {
                found = true;
                if (text.find("'self'") == std::string::npos) text += " 'self'";
                for (const auto& h : hashes)
                    if (text.find(h) == std::string::npos) text += " " + h;
            }
            directives.push_back(std::move(text));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // With no script-src, one is appended: "default-src 'self'" with hash H becomes "default-src
    // 'self'; script-src 'self' H".
    if (!found) directives.push_back("script-src " + sources);
    std::string out;
    for (std::size_t i = 0; i < directives.size(); ++i) {
        if (i) out += "; ";
        out += directives[i];
    }
    return out;
}

std::string content_type_for(std::string_view requested_path, std::string_view served_key, std::string_view body) {
    // SVG has no signature, so it is decided by the path's lowercase ending first. The served
    // key's extension comes last, so that "about", served from "/about.html", is still text/html.
    if (ends_with(requested_path, ".svg")) return "image/svg+xml";
    if (auto t = sniff(body); !t.empty()) return std::string(t);
    if (auto t = type_for_extension(extension(requested_path)); !t.empty()) return std::string(t);
    if (auto t = type_for_extension(extension(served_key)); !t.empty()) return std::string(t);
    return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy,
                                         std::string_view request_path) {
    std::string path = percent_decode_path(request_path);
    // Only one trailing slash is dropped and only one leading slash removed: "docs/" tries
    // "/docs", "/docs.html", "/docs/index.html", then "/index.html".
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "index.html";
    else if (path.front() == '/') path.erase(0, 1);

    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        // get also gives nothing when an entry fails to decompress, and the next candidate is then
        // tried.
        auto body = table.get(key);
        if (!body) continue;
        AssetResponse r;
        r.key = key;
        r.content_type = content_type_for(path, key, *body);
        r.body = std::move(*body);
        if (ends_with(key, ".html")) r.content_security_policy = policy_with_script_hashes(policy, table.hashes(key));
        return r;
    }
    return std::nullopt;
}

}  // namespace tallyvane::ui
