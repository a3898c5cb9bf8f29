#include "core/log_text.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
            case '\n':
                out += "\\n";
                ++p;
                continue;
            case '\r':
                out += "\\r";
                ++p;
                continue;
            case '\t':
                out += "\\t";
                ++p;
                continue;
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
            fmt::format_to(std::back_inserter(out), "\\u{{{:04x}}}",
                           ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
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

// The hidden secrets: the newest kMaxHiddenSecrets, and a copy of them,
// longest first, that the masking reads without a lock (one line may be
// masked on many threads at once, a flood of junk frames on every worker).
struct HiddenSecrets {
    std::mutex mu;  // the writers' (hide_secret)
    std::deque<std::string> newest_last;
    std::atomic<std::shared_ptr<const std::vector<std::string>>> longest_first;
    std::atomic<std::size_t> longest{0};
};

// Never destroyed: threads may still log while the process ends.
HiddenSecrets& hidden() {
    static HiddenSecrets* h = new HiddenSecrets;
    return *h;
}

std::shared_ptr<const std::vector<std::string>> hidden_now() {
    auto& h = hidden();
    if (h.longest.load(std::memory_order_acquire) == 0) return nullptr;
    return h.longest_first.load(std::memory_order_acquire);
}

// The text with every occurrence of each secret replaced by the mark, the
// longest secret first, so that a key that holds a shorter one is masked
// whole. None when the text holds no secret.
std::optional<std::string> masked(std::string_view text) {
    const auto secrets = hidden_now();
    if (!secrets) return std::nullopt;
    std::optional<std::string> out;
    for (const std::string& secret : *secrets) {
        const std::string_view current = out ? std::string_view(*out) : text;
        std::size_t at = current.find(secret);
        if (at == std::string_view::npos) continue;
        std::string next;
        next.reserve(current.size());
        std::size_t from = 0;
        while (at != std::string_view::npos) {
            next.append(current, from, at - from);
            next += kRedactedMark;
            from = at + secret.size();
            at = current.find(secret, from);
        }
        next.append(current, from, std::string_view::npos);
        out = std::move(next);
    }
    return out;
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

// The text cut at limit (at the last whole character) with its length in
// all, `size` bytes.
std::string clipped(std::string_view text, std::size_t limit, std::size_t size) {
    if (text.size() <= limit) return escaped(text);
    std::string out;
    out.reserve(limit + 32);
    append_escaped(out, text.substr(0, utf8::cut_point(text, limit)));
    fmt::format_to(std::back_inserter(out), " ... [{} bytes in all]", size);
    return out;
}

}  // namespace

void hide_secret(std::string_view secret) {
    if (secret.empty()) return;
    auto& h = hidden();
    std::lock_guard lock(h.mu);
    auto& list = h.newest_last;
    if (auto known = std::find(list.begin(), list.end(), secret); known != list.end()) list.erase(known);
    list.emplace_back(secret);
    while (list.size() > kMaxHiddenSecrets) list.pop_front();
    auto sorted = std::make_shared<std::vector<std::string>>(list.begin(), list.end());
    std::stable_sort(sorted->begin(), sorted->end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    const std::size_t longest = sorted->front().size();
    h.longest_first.store(std::move(sorted), std::memory_order_release);
    h.longest.store(longest, std::memory_order_release);
}

std::string without_secrets(std::string_view text) {
    auto out = masked(text);
    return out ? std::move(*out) : std::string(text);
}

std::string escape_controls(std::string_view text) {
    if (auto out = masked(text)) return escaped(*out);
    return escaped(text);
}

std::string clip_payload(std::string_view text, std::size_t limit) {
    // Only what the cut may show is masked, so a frame of megabytes costs
    // little more than its first kilobyte: a prefix whose masked form runs
    // on for the longest secret beyond the limit holds every secret that
    // reaches into what is shown (a mark may be shorter than its secret, so
    // the prefix grows until that holds).
    const std::size_t longest = hidden().longest.load(std::memory_order_acquire);
    if (longest == 0) return clipped(text, limit, text.size());
    std::size_t reach = std::min(text.size(), limit + longest);
    for (;;) {
        const std::string_view prefix = text.substr(0, reach);
        const auto out = masked(prefix);
        const std::string_view shown = out ? std::string_view(*out) : prefix;
        if (reach == text.size() || shown.size() >= limit + longest)
            return clipped(shown, limit, text.size() - reach + shown.size());
        reach = std::min(text.size(), reach + (limit + longest - shown.size()) + longest);
    }
}

std::string redact_url(std::string_view url) { return mask_userinfo(strip_api_key(url)); }

std::string url_for_log(std::string_view url) { return escape_controls(redact_url(url)); }

}  // namespace tallyvane::log
