// What the files of the JSON module share among themselves: the error texts
// more than one of them raises and the byte scan of string bodies (reading
// and writing). Not for use outside types/json_*.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyvane::json::internal {

inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidNumber = "invalid number";

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Non-zero when some byte of w is '"', '\\' or below 0x20.
inline uint64_t special_bytes(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    uint64_t q = w ^ (ones * '"');
    uint64_t b = w ^ (ones * '\\');
    uint64_t has_q = (q - ones) & ~q;
    uint64_t has_b = (b - ones) & ~b;
    uint64_t has_ctl = (w - ones * 0x20) & ~w;
    return (has_q | has_b | has_ctl) & highs;
}

#if defined(__SSE2__)
// The bytes of w that need escaping in a JSON string ('"', '\\' or below
// 0x20), as a movemask: bit k for byte k.
[[gnu::always_inline]] inline unsigned special_mask16(__m128i w) {
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('"')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\\'))),
                     _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// The first byte at or after p that is '"', '\\' or a control byte, or e;
// high is set when a byte >= 0x80 was passed.
[[gnu::always_inline]] inline const char* scan_plain(const char* p, const char* e, bool& high) {
    uint64_t seen_high = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time; the scalar steps below take the rest.
    while (e - p >= 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned m = special_mask16(w);
        const unsigned h = static_cast<unsigned>(_mm_movemask_epi8(w));
        if (m) {
            const int at = std::countr_zero(m);
            seen_high |= h & ((1u << at) - 1);
            high = high || seen_high;
            return p + at;
        }
        seen_high |= h;
        p += 16;
    }
#endif
    while (e - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        uint64_t m = special_bytes(w);
        if (m) {
            int bit = std::countr_zero(m);  // high bit of the first special byte
            uint64_t before = bit >= 7 ? (uint64_t{1} << (bit - 7)) - 1 : 0;
            seen_high |= w & before & 0x8080808080808080ull;
            high = high || seen_high;
            return p + (bit >> 3);
        }
        seen_high |= w & 0x8080808080808080ull;
        p += 8;
    }
    for (; p < e; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        seen_high |= c & 0x80;
    }
    high = high || seen_high;
    return p;
}

}  // namespace tallyvane::json::internal
