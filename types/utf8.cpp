#include "types/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tallyvane::utf8 {
namespace {

// One sequence at p (p < e): its length when well-formed; else how many of
// its bytes are right (the lead byte counted) before the first that is not,
// or incomplete when the text ends while all so far were right.
struct Step {
    size_t length;
    bool ok;
    bool incomplete;
};

inline Step step(const unsigned char* p, const unsigned char* e) {
    const unsigned char c = *p;
    if (c < 0x80) return {1, true, false};
    size_t n;
    // The range of the second byte: narrower after E0 (no overlong three-byte
    // forms), ED (no surrogates), F0 (no overlong four-byte forms) and F4
    // (nothing past U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {1, false, false};
    }
    for (size_t k = 1; k < n; ++k) {
        if (p + k == e) return {k, false, true};
        const unsigned char b = p[k];
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {k, false, false};
    }
    return {n, true, false};
}

}  // namespace

size_t sequence_length(std::string_view s, size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const Step st = step(p + i, p + s.size());
    return st.ok ? st.length : 0;
}

bool valid(const char* begin, const char* end) {
    const auto* p = reinterpret_cast<const unsigned char*>(begin);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    while (p < e) {
        if (*p < 0x80) {
            ++p;
            // Runs of ASCII eight bytes at a time.
            while (e - p >= 8) {
                uint64_t w;
                std::memcpy(&w, p, 8);
                if (w & 0x8080808080808080ull) break;
                p += 8;
            }
            continue;
        }
        const Step st = step(p, e);
        if (!st.ok) return false;
        p += st.length;
    }
    return true;
}

std::optional<Fault> first_fault(std::string_view s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const auto* e = b + s.size();
    for (const auto* p = b; p < e;) {
        const Step st = step(p, e);
        if (!st.ok) return Fault{static_cast<size_t>(p - b), st.length, st.incomplete};
        p += st.length;
    }
    return std::nullopt;
}

size_t cut_point(std::string_view s, size_t max_bytes) {
    if (s.size() <= max_bytes) return s.size();
    size_t n = max_bytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::string replace_invalid(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t n = sequence_length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace tallyvane::utf8
