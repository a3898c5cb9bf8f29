// The writer: JSON strings with their escapes, and the compact and
// two-space indented layouts (numbers are written in json_number.cpp).
#include <cstring>
#include <string>

#include "types/json/json_detail.hpp"
#include "types/json/json_writer.hpp"

namespace tallyvane::json {

using internal::scan_plain;
using internal::special_bytes;
#if defined(__SSE2__)
using internal::special_mask16;
#endif

void append_utf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_quoted(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    const char* p = s.data();
    const char* e = p + s.size();
    bool high = false;
    const char* stop = scan_plain(p, e, high);
    if (stop == e) {
        // Nothing to escape: grow once (the quotes at both ends), copy in.
        const size_t at = out.size();
        out.append(s.size() + 2, '"');
        if (!s.empty()) std::memcpy(&out[at + 1], p, s.size());
        return;
    }
    out += '"';
    for (;;) {
        out.append(p, static_cast<size_t>(stop - p));
        if (stop == e) break;
        unsigned char c = static_cast<unsigned char>(*stop);
        p = stop + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(esc, 6);
            }
        }
        stop = scan_plain(p, e, high);
    }
    out += '"';
}

void Writer::put_long(const char* s, size_t n) {
    if (n <= static_cast<size_t>(buf_ + kStage - p_)) {
        std::memcpy(p_, s, n);
        p_ += n;
        return;
    }
    flush();
    if (n <= kStage) {
        std::memcpy(p_, s, n);
        p_ += n;
    } else {
        out_.append(s, n);
    }
}

namespace {

// Copies the n bytes at s to o when none of them needs escaping ('"', '\\'
// or below 0x20) and returns true; else returns false (what was copied by
// then is left to be overwritten). Checks and copies in one pass, whole
// words at a time, the last word overlapping the one before it; nothing is
// read or written outside the n bytes.
[[gnu::always_inline]] inline bool copy_plain(char* o, const char* s, size_t n) {
    if (n >= 16) {
#if defined(__SSE2__)
        const auto plain = [&](size_t at) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
            if (special_mask16(w) != 0) return false;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + at), w);
            return true;
        };
        size_t i = 0;
        for (; i + 16 <= n; i += 16)
            if (!plain(i)) return false;
        return i == n || plain(n - 16);
#endif
    }
    if (n >= 8) {
#if defined(__SSE2__)
        // 8 to 15 bytes: the first and the last eight, tested as one vector.
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        if (special_mask16(_mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a))) != 0) return false;
        std::memcpy(o, &a, 8);
        std::memcpy(o + n - 8, &b, 8);
        return true;
#else
        uint64_t w;
        size_t i = 0;
        for (; i + 8 < n; i += 8) {
            std::memcpy(&w, s + i, 8);
            if (special_bytes(w)) return false;
            std::memcpy(o + i, &w, 8);
        }
        std::memcpy(&w, s + n - 8, 8);
        if (special_bytes(w)) return false;
        std::memcpy(o + n - 8, &w, 8);
        return true;
#endif
    }
    if (n >= 4) {
        uint32_t x, y;
        std::memcpy(&x, s, 4);
        std::memcpy(&y, s + n - 4, 4);
        if (special_bytes(x | (uint64_t{y} << 32))) return false;
        std::memcpy(o, &x, 4);
        std::memcpy(o + n - 4, &y, 4);
        return true;
    }
    // Up to three bytes, padded with a byte that needs no escaping.
    uint64_t w = 0x6161616161616161ull;
    for (size_t i = 0; i < n; ++i) w = (w << 8) | static_cast<unsigned char>(s[i]);
    if (special_bytes(w)) return false;
    for (size_t i = 0; i < n; ++i) o[i] = s[i];
    return true;
}

}  // namespace

void Writer::string_value(std::string_view s) {
    before_value();
    const size_t n = s.size();
    if (n + 2 <= static_cast<size_t>(buf_ + kStage - p_)) [[likely]] {
        char* o = p_;
        if (copy_plain(o + 1, s.data(), n)) [[likely]] {
            // Nothing to escape: the quotes around the copied bytes.
            o[0] = '"';
            o[n + 1] = '"';
            p_ = o + n + 2;
            done_scalar();
            return;
        }
    }
    string_value_slow(s);
}

// A string that does not fit the room left in the stage, or that needs
// escaping (after before_value): straight into the text.
void Writer::string_value_slow(std::string_view s) {
    flush();
    append_quoted(out_, s);
    done_scalar();
}

void Writer::newline_indent(size_t depth) {
    put1('\n');
    for (size_t i = 0; i < depth; ++i) put("  ", 2);
}

void Writer::element_prefix() {
    char& state = levels_.back();
    if (state) put1(',');
    state = 1;
    if (pretty_) newline_indent(levels_.size());
}

void Writer::open_level(char bracket) {
    before_value();
    put1(bracket);
    levels_ += '\0';
}

void Writer::close_level(char bracket) {
    bool had = levels_.back() != 0;
    levels_.pop_back();
    if (pretty_ && had) newline_indent(levels_.size());
    put1(bracket);
    done_scalar();
}

void Writer::begin_object() { open_level('{'); }

void Writer::key(std::string_view k) {
    element_prefix();
    bool high = false;
    if (k.size() + 4 <= kStage && scan_plain(k.data(), k.data() + k.size(), high) == k.data() + k.size()) {
        char* o = reserve(k.size() + 4);
        *o++ = '"';
        if (!k.empty()) std::memcpy(o, k.data(), k.size());
        o += k.size();
        *o++ = '"';
        *o++ = ':';
        if (pretty_) *o++ = ' ';
        p_ = o;
    } else {
        flush();
        append_quoted(out_, k);
        out_ += pretty_ ? ": " : ":";
    }
    after_key_ = true;
}

void Writer::end_object() { close_level('}'); }

void Writer::begin_array() { open_level('['); }

void Writer::end_array() { close_level(']'); }

}  // namespace tallyvane::json
