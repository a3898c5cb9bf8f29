/*
 * Parses and writes JSON: a Reader turns text into Values (or skips values) and keeps only its
 * first error, with line and column appended; a Writer gathers output in a fixed stage buffer that
 * it flushes into the target string. Strings are scanned for quote, backslash and control bytes
 * eight or sixteen at a time, and UTF-8 is checked only when a byte at or above 0x80 was passed.
 * Integers stay u64 or i64, or past 64 bits a float plus the literal text; floats are written with
 * the shortest digits that read back. Helpers build the error texts and match variant names.
 */
#include "types/json.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyvane::json {

namespace {

// Error texts shared by several readers below; fail_at completes each one with the line and
// column.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives the value of one hex digit in either case, or -1 for any other byte, which callers treat
// as an invalid escape.
int hex_val(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict UTF-8 check (no overlongs, no surrogates, at most U+10FFFF).
bool valid_utf8(const unsigned char* p, const unsigned char* e) {
    while (p < e) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            // Runs of ASCII eight bytes at a time.
            while (e - p >= 8) {
                uint64_t w;
                std::memcpy(&w, p, 8);
                // A set high bit means the word holds a non-ASCII byte; the loop then returns to
                // the byte-wise check at the start of that word.
                if (w & 0x8080808080808080ull) break;
                p += 8;
            }
            continue;
        }
        size_t n;
        uint32_t cp;
        // The lead byte fixes the number of continuation bytes n and the payload bits. Lead bytes
        // 0xC0, 0xC1 and 0xF5 and above are rejected here, and so are stray continuation bytes
        // 0x80-0xBF.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and all n continuation bytes must lie before e, so a sequence cut off by
        // the end fails.
        if (static_cast<size_t>(e - p) <= n) return false;
        for (size_t k = 1; k <= n; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Overlong three- and four-byte forms, values past U+10FFFF and surrogates are refused
        // after decoding; two-byte overlongs are already excluded by starting at 0xC2. Example: E0
        // 80 80 decodes to 0 and fails the 0x800 bound.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// Non-zero when some byte of w is '"', '\\' or below 0x20.
inline uint64_t special_bytes(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    // XOR turns a matching byte into zero, and the has-zero test (x - 0x01..) & ~x flags it. For
    // control bytes, subtracting 0x20 borrows exactly when a byte is below 0x20, and & ~w excludes
    // bytes at or above 0x80.
    uint64_t q = w ^ (ones * '"');
    uint64_t b = w ^ (ones * '\\');
    uint64_t has_q = (q - ones) & ~q;
    uint64_t has_b = (b - ones) & ~b;
    uint64_t has_ctl = (w - ones * 0x20) & ~w;
    // A borrow can also flag bytes above a true match but never below one. The result is therefore
    // non-zero exactly when a special byte exists, and its lowest set high bit always belongs to
    // the first special byte.
    return (has_q | has_b | has_ctl) & highs;
}

// The first byte at or after p that is '"', '\\' or a control byte, or e;
// high is set when a byte >= 0x80 was passed.
#if defined(__SSE2__)
// The bytes of w that need escaping in a JSON string ('"', '\\' or below
// 0x20), as a movemask: bit k for byte k.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline unsigned special_mask16(__m128i w) {
    // min_epu8(w, 0x1F) equals w exactly for bytes 0x00-0x1F, which gives the control-byte test
    // without a signed compare.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('"')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\\'))),
                     _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline const char* scan_plain(const char* p, const char* e, bool& high) {
    // seen_high is gathered locally and only ORed into high, so once high is true it stays true
    // across calls on the same string.
    uint64_t seen_high = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time; the scalar steps below take the rest.
    while (e - p >= 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned m = special_mask16(w);
        // The movemask of the raw bytes sets bit k for each byte at or above 0x80; this tells
        // whether UTF-8 will need checking.
        const unsigned h = static_cast<unsigned>(_mm_movemask_epi8(w));
        if (m) {
            // Only the high bytes before the special byte count: with the match at byte 5, (1 <<
            // 5) - 1 keeps bits 0-4.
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
            // The bits below bit - 7 cover the whole bytes before the special one. For example,
            // bit 23 (byte 2) gives a mask over bytes 0 and 1.
            uint64_t before = bit >= 7 ? (uint64_t{1} << (bit - 7)) - 1 : 0;
            seen_high |= w & before & 0x8080808080808080ull;
            high = high || seen_high;
            // With the word read little-endian, bit >> 3 is the index of the matching byte counted
            // from p.
            return p + (bit >> 3);
        }
        seen_high |= w & 0x8080808080808080ull;
        p += 8;
    }
    // The last few bytes, fewer than one word, are checked one at a time.
    for (; p < e; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        seen_high |= c & 0x80;
    }
    high = high || seen_high;
    return p;
}

// Digits and decimal exponent of the shortest round-trip text of v (> 0),
// from the scientific form of std::to_chars: value = 0.d1d2.. * 10^(exp+1),
// i.e. the first digit stands at 10^exp.
template <class F>
void shortest_digits(F v, char* digits, int& ndigits, int& exp10) {
    // Without a precision, to_chars gives the shortest text that reads back. For example, 123.45
    // becomes 1.2345e+02, which yields digits 12345 and exp10 2.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    ndigits = 0;
    while (p < res.ptr && *p != 'e') {
        if (*p != '.') digits[ndigits++] = *p;
        ++p;
    }
    int e = 0;
    // from_chars does not accept a leading '+', so it is stepped over; the exponent text starts
    // after the 'e' at p.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, e);
    exp10 = e;
    while (ndigits > 1 && digits[ndigits - 1] == '0') --ndigits;
}


// Exact integer powers of ten for k = 0..9, used to split m into its whole and fraction digits.
constexpr uint64_t kPow10Int[10] = {1,         10,         100,         1000,         10000,
                                    100000,    1000000,    10000000,    100000000,    1000000000};

// Fast exact path for the common prices and ratios: v (positive, finite) is
// written as m / 10^k with the smallest k for which that decimal reads back as
// v. Taken only while the rounding interval of v is narrower than half a unit
// of the k-th decimal, so that decimal is the only candidate with k digits
// and thus the one the general shortest algorithm gives too. Returns the
// length written at o, or 0 when the general path must decide.
//
// Doubles: m and 10^k are exact doubles, so their quotient is the decimal
// correctly rounded and compares with v directly. Floats: the quotient is a
// double; rounding it on to float gives the decimal's own float unless it
// lies exactly halfway between two floats, and then this path stands back.
template <class F>
int fast_plain(F v, char* o) {
    using Bits = std::conditional_t<std::is_same_v<F, double>, uint64_t, uint32_t>;
    // These ranges lie inside the plain window write_float uses for each type (exponents -5..15
    // for doubles, -6..12 for floats), so the fast text never needs an exponent.
    if constexpr (std::is_same_v<F, double>) {
        if (!(v >= 1e-5 && v < 1e15)) return 0;
    } else {
        if (!(v >= 1e-6f && v < 1e12f)) return 0;
    }
    // The gap to the next larger value of the type (v is positive and finite).
    const double ulp = static_cast<double>(std::bit_cast<F>(static_cast<Bits>(std::bit_cast<Bits>(v) + 1)) - v);
    const double x = v;
    for (int k = 0; k <= 9; ++k) {
        const double scaled = x * kExactPow10[k];
        // Hands over to the general path once scaled reaches 2^52, where the rounding step below
        // stops working, or once a unit in the last place of v reaches a quarter unit of the k-th
        // decimal.
        if (scaled >= 4503599627370496.0 || ulp * kExactPow10[k] >= 0.25) return 0;
        // The nearest integer to scaled: below 2^52, adding 2^52 leaves no
        // bit for a fraction, so the sum rounds it off (a tie goes to even;
        // a candidate half a unit away never reads back as v anyway).
        const double nearest = (scaled + 4503599627370496.0) - 4503599627370496.0;
        // Example v = 0.1: k = 0 gives nearest 0, which does not read back. k = 1 gives scaled
        // 1.0, nearest 1 and q = 1 / 10 = 0.1 == v, so the text is 0.1.
        const double q = nearest / kExactPow10[k];
        if constexpr (std::is_same_v<F, double>) {
            if (q != v) continue;
        } else {
            constexpr uint64_t kBelowFloat = (uint64_t{1} << 29) - 1;  // double bits a float lacks
            // When the low 29 bits equal exactly 1 << 28, q lies halfway between two floats, and
            // the float conversion's tie rule would pick the result rather than the decimal.
            if ((std::bit_cast<uint64_t>(q) & kBelowFloat) == (uint64_t{1} << 28)) return 0;
            if (static_cast<float>(q) != v) continue;
        }
        // The decimal reads back as v, so its integer part is that of v.
        const uint64_t m = static_cast<uint64_t>(nearest);
        const uint64_t scale = kPow10Int[k];
        const uint64_t whole = static_cast<uint64_t>(v);
        uint64_t frac = m - whole * scale;
        // A nearest that carried into the next whole number would give fraction digits worth a
        // full unit; it cannot be split this way and goes to the general path.
        if (frac >= scale) return 0;
        char* start = o;
        o = std::to_chars(o, o + 24, whole).ptr;
        *o++ = '.';
        // k = 0 means v is an integer, so 42.0 is written as 42.0 and keeps the point that marks a
        // float.
        if (k == 0) {
            *o++ = '0';
        } else {
            // Fraction digits are written right to left with leading zeros kept: k = 3 and frac 5
            // give .005.
            for (int d = k - 1; d >= 0; --d) {
                o[d] = static_cast<char>('0' + frac % 10);
                frac /= 10;
            }
            o += k;
        }
        return static_cast<int>(o - start);
    }
    return 0;
}

// The text of append_float written at o (room for kFloatMaxChars); returns its end.
constexpr size_t kFloatMaxChars = 64;
// Writes null for NaN and infinities, and a sign for any negative value, including -0.0. It then
// writes 0.0, the fast decimal, or the shortest digits placed by their exponent e: plain text when
// min_exp <= e <= max_exp, otherwise d.ddde followed by the signed exponent.
template <class F>
char* write_float(char* o, F v, int min_exp, int max_exp) {
    if (!std::isfinite(v)) {
        std::memcpy(o, "null", 4);
        return o + 4;
    }
    if (std::signbit(v)) {
        *o++ = '-';
        v = -v;
    }
    if (v == 0) {
        std::memcpy(o, "0.0", 3);
        return o + 3;
    }
    if (int len = fast_plain(v, o)) return o + len;
    char digits[40];
    int n = 0;
    int e = 0;
    shortest_digits(v, digits, n, e);
    // Examples for doubles: 0.00012 has e = -4 and stays 0.00012; 1e20 has e = 20 and becomes
    // 1e+20; 1.5e-7 becomes 1.5e-7.
    if (e >= min_exp && e <= max_exp) {
        if (e >= 0) {
            // integer part: digits[0..e], padded with zeros
            for (int k = 0; k <= e; ++k) *o++ = k < n ? digits[k] : '0';
            *o++ = '.';
            // The digits past the integer part form the fraction. When none remain, as for 1e15
            // (digits 1, e = 15), the text ends in .0.
            if (n > e + 1) {
                std::memcpy(o, digits + e + 1, static_cast<size_t>(n - e - 1));
                o += n - e - 1;
            } else {
                *o++ = '0';
            }
        } else {
            *o++ = '0';
            *o++ = '.';
            // -e - 1 zeros go between the point and the first digit, so e = -4 gives three.
            for (int k = 0; k < -e - 1; ++k) *o++ = '0';
            std::memcpy(o, digits, static_cast<size_t>(n));
            o += n;
        }
    } else {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<size_t>(n - 1));
            o += n - 1;
        }
        *o++ = 'e';
        *o++ = e < 0 ? '-' : '+';
        // The exponent always carries a sign and no leading zeros, for example e+20 or e-7.
        o = std::to_chars(o, o + 8, e < 0 ? -e : e).ptr;
    }
    return o;
}

template <class F>
void append_float(std::string& out, F v, int min_exp, int max_exp) {
    // The stack buffer has room for the longest text write_float produces for either type.
    char buf[kFloatMaxChars];
    out.append(buf, static_cast<size_t>(write_float(buf, v, min_exp, max_exp) - buf));
}

}  // namespace

// ---------------------------------------------------------------- texts

std::string display_float(double v) {
    // Unlike write_float, this never uses an exponent and names non-finite values. For example,
    // 1e20 prints as 100000000000000000000.0 and 1e-7 as 0.0000001. describe uses it for error
    // texts.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::string out;
    if (std::signbit(v)) {
        out += '-';
        v = -v;
    }
    if (v == 0) return out + "0.0";
    char digits[40];
    int n = 0;
    int e = 0;
    shortest_digits(v, digits, n, e);
    if (e >= 0) {
        // The integer digits are padded with zeros up to the ones place, so digits 15 with e = 3
        // give 1500.
        for (int k = 0; k <= e; ++k) out += k < n ? digits[k] : '0';
        if (n > e + 1) {
            out += '.';
            out.append(digits + e + 1, static_cast<size_t>(n - e - 1));
        } else {
            out += ".0";
        }
    } else {
        out += "0.";
        out.append(static_cast<size_t>(-e - 1), '0');
        out.append(digits, static_cast<size_t>(n));
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    return valid_utf8(p, p + s.size());
}

// Returns the length of the valid UTF-8 sequence starting at s[i] (i must be below s.size()), or 0
// when the byte there does not start one. lo and hi narrow the second byte so that overlongs (E0,
// F0), surrogates (ED) and values past U+10FFFF (F4) are refused, matching valid_utf8.
size_t utf8_sequence(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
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
        return 0;
    }
    // A sequence cut off by the end of s counts as invalid.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

// Each byte that does not start a valid sequence becomes one three-byte replacement, and the scan
// resumes at the next byte. A four-byte sequence cut to three bytes therefore yields three
// replacements.
std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_sequence(s, i);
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

std::string debug_quoted(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8_sequence(s, i);
        if (n == 0) {
            const char esc[4] = {'\\', 'x', hex[c >> 4], hex[c & 0xF]};
            out.append(esc, 4);
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string describe_string(std::string_view s) { return "string " + debug_quoted(s); }

// Produces texts such as integer `42` or floating point `1.5`. A big integer shows its literal
// text, not its float.
std::string describe(const Number& n) {
    std::string out;
    switch (n.kind) {
        case Number::Kind::u64:
            out = "integer `";
            append_u64(out, n.u);
            break;
        case Number::Kind::i64:
            out = "integer `";
            append_i64(out, n.i);
            break;
        case Number::Kind::f64:
            out = "floating point `" + display_float(n.f);
            break;
        case Number::Kind::big:
            out = "integer `";
            out += n.digits;
            break;
    }
    out += '`';
    return out;
}

// Uses the same wording as Reader::invalid_type (null, boolean `true`, sequence, map), so texts
// built from a parsed Value match those built while reading.
std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::Type::null: return "null";
        case Value::Type::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Type::int64:
        case Value::Type::uint64:
        case Value::Type::float64: return describe(v.as_number());
        case Value::Type::string: return describe_string(v.as_string());
        case Value::Type::array: return "sequence";
        case Value::Type::object: return "map";
    }
    // Reached only for a type value outside the enumerators.
    return "null";
}

std::string invalid_type_text(const Value& v, std::string_view expected) {
    std::string out = "invalid type: ";
    out += describe(v);
    out += ", expected ";
    out += expected;
    return out;
}

// Lists the allowed names after the unknown one: no variants, a single one, `a` or `b` for two,
// and one of `a`, `b`, `c` for three or more.
std::string unknown_variant_text(std::string_view name, const std::string_view* names, size_t count) {
    std::string out = "unknown variant `";
    out += name;
    if (count == 0) {
        out += "`, there are no variants";
        return out;
    }
    out += "`, expected ";
    if (count == 1) {
        out += '`';
        out += names[0];
        out += '`';
    } else if (count == 2) {
        out += '`';
        out += names[0];
        out += "` or `";
        out += names[1];
        out += '`';
    } else {
        out += "one of ";
        for (size_t i = 0; i < count; ++i) {
            if (i) out += ", ";
            out += '`';
            out += names[i];
            out += '`';
        }
    }
    return out;
}

std::string invalid_length_text(size_t n, std::string_view expected) {
    std::string out = "invalid length ";
    append_u64(out, n);
    out += ", expected ";
    out += expected;
    return out;
}

// ---------------------------------------------------------------- Value

Value Value::from_number(const Number& n) {
    // A big integer keeps both its float value and its literal digits; every other non-integer
    // kind becomes a double.
    switch (n.kind) {
        case Number::Kind::u64: return Value(n.u);
        case Number::Kind::i64: return Value(n.i);
        case Number::Kind::big: return Value(BigInteger{n.f, std::string(n.digits)});
        default: return Value(n.f);
    }
}

double Value::as_double() const { return as_number().as_double(); }

// The float64 type can hold either a plain double or a BigInteger, so get_if tries the big form
// first.
Number Value::as_number() const {
    switch (type()) {
        case Type::int64: return Number::from_i64(std::get<int64_t>(v_));
        case Type::uint64: return Number::from_u64(std::get<uint64_t>(v_));
        default:
            if (const BigInteger* b = std::get_if<BigInteger>(&v_)) return Number::from_big(b->value, b->digits);
            return Number::from_f64(std::get<double>(v_));
    }
}

// Scans the members linearly in order, so with duplicate keys the first one wins. A value that is
// not an object yields nullptr.
const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const auto& m : as_object())
        if (m.key == key) return &m.value;
    return nullptr;
}

// finish rejects anything but whitespace after the value, so "1 2" fails with trailing characters.
Result<Value> Value::parse(std::string_view text) {
    Reader r(text);
    Value v;
    if (!r.read_value(v) || !r.finish()) return make_error(r.take_error());
    return v;
}

std::string Value::to_string() const {
    std::string out;
    Writer w(out);
    w.value(*this);
    return out;
}

std::string Value::to_pretty_string() const {
    std::string out;
    Writer w(out, Writer::Style::pretty);
    w.value(*this);
    return out;
}

// Integers compare by value across the signed and unsigned kinds: i64 5 equals u64 5, but i64 -1
// differs from u64 2^64-1.
bool operator==(const Value& a, const Value& b) {
    if (a.is_integer() && b.is_integer()) {
        Number x = a.as_number();
        Number y = b.as_number();
        if (x.kind == y.kind) return x.u == y.u;
        // one negative i64, one u64 -> equal only if the i64 is non-negative
        int64_t i = x.kind == Number::Kind::i64 ? x.i : y.i;
        uint64_t u = x.kind == Number::Kind::u64 ? x.u : y.u;
        return i >= 0 && static_cast<uint64_t>(i) == u;
    }
    // A big integer equals the float it stands for.
    if (a.is_big_integer() || b.is_big_integer())
        return a.type() == Value::Type::float64 && b.type() == Value::Type::float64 && a.as_float64() == b.as_float64();
    // Otherwise the stored alternatives are compared directly, so an integer never equals a float
    // of the same value.
    return a.v_ == b.v_;
}

// ---------------------------------------------------------------- Reader

void Reader::position_of(size_t index, size_t& line, size_t& column) const {
    // Lines count from 1, and the column is the number of bytes before index on its line. Both are
    // found by rescanning from the start, which happens only when an error is reported.
    line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < index; ++i) {
        if (begin_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    column = index - line_start;
}

bool Reader::fail_at(size_t index, std::string_view message) {
    // Only the first failure is recorded; later calls return false and leave the message and its
    // position alone.
    if (failed_) return false;
    failed_ = true;
    size_t line = 0;
    size_t column = 0;
    position_of(index, line, column);
    error_.assign(message);
    error_ += " at line ";
    append_u64(error_, line);
    error_ += " column ";
    append_u64(error_, column);
    return false;
}

// Skips space, tab, CR and LF, then returns the next byte without consuming it, or -1 at the end.
int Reader::peek_ws_slow() {
    while (cur_ != end_) {
        unsigned char c = static_cast<unsigned char>(*cur_);
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++cur_;
            continue;
        }
        return c;
    }
    return -1;
}

bool Reader::fail_here(std::string_view message) { return fail_at(offset(), message); }

// Reports the position one past the current byte when there is one, so the column names the
// offending byte counted from 1. At the end, the column is where the input stops.
bool Reader::fail_peek(std::string_view message) {
    size_t i = offset();
    if (cur_ != end_) ++i;
    return fail_at(i, message);
}

// Each byte is consumed before it is compared, so a mismatch is reported just past the wrong byte.
// A cut-off literal such as nul reaches the end and fails with the EOF text.
bool Reader::parse_ident(std::string_view rest) {
    for (char want : rest) {
        if (cur_ == end_) return fail_here(kEofValue);
        char c = *cur_++;
        if (c != want) return fail_here("expected ident");
    }
    return true;
}

// Consumes the value found in place of the expected one so the message can name it. For example,
// "abc" where a boolean was wanted gives invalid type: string "abc", expected a boolean. Arrays
// and objects are not consumed, and an error met while reading the unexpected value is reported
// instead.
bool Reader::invalid_type(std::string_view expected) {
    int c = peek_ws();
    std::string what;
    switch (c) {
        case -1: return fail_peek(kEofValue);
        case 'n':
            bump();
            if (!parse_ident("ull")) return false;
            what = "null";
            break;
        case 't':
            bump();
            if (!parse_ident("rue")) return false;
            what = "boolean `true`";
            break;
        case 'f':
            bump();
            if (!parse_ident("alse")) return false;
            what = "boolean `false`";
            break;
        case '"': {
            bump();
            std::string_view s;
            if (!parse_string_body_view(s)) return false;
            what = describe_string(s);
            break;
        }
        case '[': what = "sequence"; break;
        case '{': what = "map"; break;
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                if (!parse_number_at(n)) return false;
                what = describe(n);
                break;
            }
            return fail_peek(kExpectedValue);
    }
    std::string msg = "invalid type: ";
    msg += what;
    msg += ", expected ";
    msg += expected;
    return fail_peek(msg);
}




// Anything but '}' fails: a comma as a trailing comma, the end as EOF, and any other byte as
// trailing characters.
bool Reader::object_end() {
    int c = peek_ws();
    if (c == '}') {
        bump();
        return true;
    }
    if (c == ',') return fail_peek("trailing comma");
    if (c == -1) return fail_peek(kEofObject);
    return fail_peek("trailing characters");
}


// A comma followed by ']' is a trailing comma. A comma followed by anything else, or any other
// byte, is reported as trailing characters.
bool Reader::array_end() {
    int c = peek_ws();
    if (c == ']') {
        bump();
        return true;
    }
    if (c == ',') {
        bump();
        if (peek_ws() == ']') return fail_peek("trailing comma");
        return fail_peek("trailing characters");
    }
    if (c == -1) return fail_peek(kEofList);
    return fail_peek("trailing characters");
}

bool Reader::finish() {
    if (peek_ws() != -1) return fail_peek("trailing characters");
    return true;
}

// ---- strings

bool Reader::decode_hex(uint16_t& v) {
    // With fewer than four bytes left, the position moves to the end so the EOF error points
    // there.
    if (end_ - cur_ < 4) {
        cur_ = end_;
        return fail_here(kEofString);
    }
    uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        int h = hex_val(static_cast<unsigned char>(*cur_++));
        // The failing digit has already been consumed, so the error points just past it.
        if (h < 0) return fail_here(kInvalidEscape);
        n = static_cast<uint16_t>((n << 4) | h);
    }
    v = n;
    return true;
}

bool Reader::parse_escape(std::string& out) {
    if (cur_ == end_) return fail_here(kEofString);
    char c = *cur_++;
    switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': {
            uint16_t n1 = 0;
            if (!decode_hex(n1)) return false;
            // A low surrogate cannot open a pair. Anything outside D800-DBFF is a whole code point
            // on its own.
            if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            if (n1 < 0xD800 || n1 > 0xDBFF) {
                append_utf8(out, n1);
                return true;
            }
            if (cur_ == end_) return fail_here(kEofString);
            if (*cur_ != '\\') {
                ++cur_;
                return fail_here("unexpected end of hex escape");
            }
            ++cur_;
            if (cur_ == end_) return fail_here(kEofString);
            if (*cur_ != 'u') {
                ++cur_;
                return fail_here("unexpected end of hex escape");
            }
            ++cur_;
            uint16_t n2 = 0;
            if (!decode_hex(n2)) return false;
            if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            uint32_t cp = ((static_cast<uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
            append_utf8(out, cp);
            return true;
        }
        default: return fail_here(kInvalidEscape);
    }
}

namespace {
// out becomes the n bytes at p. Into an empty string (the usual case)
// appending is the shorter way of the library to the same text.
inline void set_text(std::string& out, const char* p, size_t n) {
    if (out.empty()) out.append(p, n);
    else out.assign(p, n);
}
}  // namespace

bool Reader::parse_string_body(std::string& out) {
    // The usual string: plain ASCII up to its closing quote. Everything else
    // (other bytes, escapes, errors) goes on in a function of its own, so this
    // one stays small.
    const char* const start = cur_;
    // high records whether any byte at or above 0x80 was passed, which decides whether UTF-8 must
    // be checked.
    bool high = false;
    const char* const stop = scan_plain(start, end_, high);
    if (stop != end_ && *stop == '"' && !high) [[likely]] {
        cur_ = stop + 1;
        set_text(out, start, static_cast<size_t>(stop - start));
        return true;
    }
    // start is the first byte after the opening quote, and stop is the first quote, backslash or
    // control byte, or the end.
    return parse_string_rest(out, start, stop, high);
}

bool Reader::parse_string_rest(std::string& out, const char* start, const char* stop, bool high) {
    // Resumes at stop; the bytes before it are plain and are not scanned again.
    cur_ = stop;
    if (cur_ == end_) return fail_here(kEofString);
    unsigned char c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
        // Without escapes, with bytes above 0x7F.
        if (high && !valid_utf8(reinterpret_cast<const unsigned char*>(start),
                                reinterpret_cast<const unsigned char*>(cur_))) {
            ++cur_;
            return fail_here("invalid unicode code point");
        }
        set_text(out, start, static_cast<size_t>(cur_ - start));
        ++cur_;
        return true;
    }
    // A raw control byte inside a string is an error; it is consumed so the position points past
    // it.
    if (c < 0x20) {
        ++cur_;
        return fail_here(kControlChar);
    }
    // Slow path with escapes.
    out.assign(start, static_cast<size_t>(cur_ - start));
    // Each pass handles one escape or one plain run, and high keeps accumulating across runs. The
    // UTF-8 check runs once, at the closing quote, over the whole decoded text, which also covers
    // the bytes the escapes produced.
    for (;;) {
        if (cur_ == end_) return fail_here(kEofString);
        c = static_cast<unsigned char>(*cur_);
        if (c == '"') {
            ++cur_;
            if (high && !valid_utf8(reinterpret_cast<const unsigned char*>(out.data()),
                                    reinterpret_cast<const unsigned char*>(out.data() + out.size())))
                return fail_here("invalid unicode code point");
            return true;
        }
        if (c == '\\') {
            ++cur_;
            if (!parse_escape(out)) return false;
            continue;
        }
        if (c < 0x20) {
            ++cur_;
            return fail_here(kControlChar);
        }
        // scan_plain stops at the next quote, backslash or control byte, so the appended run holds
        // none of them.
        const char* run = cur_;
        cur_ = scan_plain(cur_, end_, high);
        out.append(run, static_cast<size_t>(cur_ - run));
    }
}

// When the string has no escapes, the view points into the input. Otherwise it points into
// scratch_, which the next escaped string read by this Reader overwrites.
bool Reader::parse_string_body_view(std::string_view& out) {
    // As parse_string_body: the usual string here, the rest apart.
    const char* const start = cur_;
    bool high = false;
    const char* const stop = scan_plain(start, end_, high);
    if (stop != end_ && *stop == '"' && !high) [[likely]] {
        out = std::string_view(start, static_cast<size_t>(stop - start));
        cur_ = stop + 1;
        return true;
    }
    return parse_string_view_rest(out, start, stop, high);
}

bool Reader::parse_string_view_rest(std::string_view& out, const char* start, const char* stop, bool high) {
    cur_ = stop;
    if (cur_ == end_) return fail_here(kEofString);
    unsigned char c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
        // Without escapes, with bytes above 0x7F.
        if (high && !valid_utf8(reinterpret_cast<const unsigned char*>(start),
                                reinterpret_cast<const unsigned char*>(cur_))) {
            ++cur_;
            return fail_here("invalid unicode code point");
        }
        out = std::string_view(start, static_cast<size_t>(cur_ - start));
        ++cur_;
        return true;
    }
    if (c < 0x20) {
        ++cur_;
        return fail_here(kControlChar);
    }
    // Escapes: the text is decoded into the scratch buffer, from the first
    // escape on (the plain start is not scanned again).
    if (!parse_string_rest(scratch_, start, stop, high)) return false;
    // out refers to scratch_ and stays valid only until scratch_ is used again.
    out = scratch_;
    return true;
}

bool Reader::skip_escape() {
    if (cur_ == end_) return fail_here(kEofString);
    char c = *cur_++;
    switch (c) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
        case 'u': {
            uint16_t v = 0;
            return decode_hex(v);
        }
        default: return fail_here(kInvalidEscape);
    }
}

// Passes over a string body without keeping it. Escapes are checked by skip_escape, and raw
// control bytes fail.
bool Reader::skip_string_body() {
    bool high = false;
    for (;;) {
        cur_ = scan_plain(cur_, end_, high);
        if (cur_ == end_) return fail_here(kEofString);
        unsigned char c = static_cast<unsigned char>(*cur_);
        if (c == '"') {
            ++cur_;
            return true;
        }
        ++cur_;
        if (c == '\\') {
            if (!skip_escape()) return false;
            continue;
        }
        return fail_here(kControlChar);
    }
}



// out is set before the rest of the literal is checked, so after a failure it holds the guessed
// value.
bool Reader::read_bool(bool& out) {
    int c = peek_ws();
    if (c == 't') {
        bump();
        out = true;
        return parse_ident("rue");
    }
    if (c == 'f') {
        bump();
        out = false;
        return parse_ident("alse");
    }
    if (c == -1) return fail_peek(kEofValue);
    return invalid_type("a boolean");
}

// Accepts only null; any other value fails through invalid_type, naming expected.
bool Reader::read_null(std::string_view expected) {
    int c = peek_ws();
    if (c == 'n') {
        bump();
        return parse_ident("ull");
    }
    if (c == -1) return fail_peek(kEofValue);
    return invalid_type(expected);
}

// ---- numbers

bool Reader::finish_number(bool negative, const char* start, uint64_t significand, bool overflow, Number& out) {
    // is_float starts true when the significand overflowed 64 bits, since the value can no longer
    // be kept as an exact integer.
    bool is_float = overflow;
    bool has_point_or_exponent = false;
    // Exact fast path for short decimals: significand < 2^53 and at most 22
    // fraction digits give a correctly rounded quotient.
    uint64_t fast_sig = significand;
    int frac_digits = 0;
    bool fast = !overflow && significand < (uint64_t{1} << 53);
    int c = peek();
    if (c == '.') {
        is_float = true;
        has_point_or_exponent = true;
        ++cur_;
        if (!is_digit(peek())) {
            if (cur_ == end_) return fail_peek(kEofValue);
            return fail_peek(kInvalidNumber);
        }
        while (cur_ != end_ && is_digit(*cur_)) {
            if (fast) {
                fast_sig = fast_sig * 10 + static_cast<unsigned>(*cur_ - '0');
                ++frac_digits;
                // Leaving the fast path partway only stops the accumulation; the digits are still
                // consumed for the general parse of the whole literal.
                fast = fast_sig < (uint64_t{1} << 53) && frac_digits <= 22;
            }
            ++cur_;
        }
        c = peek();
        // An exponent after the fraction sends the literal to the general path.
        if (fast && c != 'e' && c != 'E') {
            // Example 12.5: significand 12, fast_sig 125, frac_digits 1, so v = 125 / 10 = 12.5.
            double v = static_cast<double>(fast_sig) / kExactPow10[frac_digits];
            out = Number::from_f64(negative ? -v : v);
            return true;
        }
    }
    if (c == 'e' || c == 'E') {
        is_float = true;
        has_point_or_exponent = true;
        ++cur_;
        // At least one digit must follow the optional sign.
        if (peek() == '+' || peek() == '-') ++cur_;
        if (cur_ == end_) return fail_here(kEofValue);
        if (!is_digit(peek())) {
            ++cur_;
            return fail_here(kInvalidNumber);
        }
        while (is_digit(peek())) ++cur_;
    }
    // Integer literals: non-negative ones become u64. Negative ones down to -2^63 become i64, with
    // 0 - significand wrapping so that -9223372036854775808 lands exactly on the minimum. Anything
    // lower becomes big, with its float and text.
    if (!is_float) {
        if (!negative) {
            out = Number::from_u64(significand);
        } else if (significand <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
            out = Number::from_i64(static_cast<int64_t>(0 - significand));
        } else {
            out = Number::from_big(-static_cast<double>(significand), std::string_view(start, static_cast<size_t>(cur_ - start)));
        }
        return true;
    }
    double v = 0;
    // The general path parses the whole literal text, sign included.
    auto res = std::from_chars(start, cur_, v);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow or underflow: decide by the power of ten of the first
        // significant digit.
        const char* p = start;
        if (*p == '-') ++p;
        long lead = 0;  // digits before the point, without leading zeros
        long frac_zeros = 0;
        bool seen_nonzero = false;
        for (; p < cur_ && is_digit(*p); ++p) {
            if (*p != '0') seen_nonzero = true;
            if (seen_nonzero) ++lead;
        }
        if (p < cur_ && *p == '.') {
            for (++p; p < cur_ && is_digit(*p); ++p) {
                if (!seen_nonzero && *p == '0') ++frac_zeros;
                else seen_nonzero = true;
            }
        }
        long exp = 0;
        if (p < cur_ && (*p == 'e' || *p == 'E')) {
            ++p;
            bool eneg = *p == '-';
            if (*p == '+' || *p == '-') ++p;
            // The exponent stops accumulating past 10^8, so a very long exponent cannot overflow
            // long; at that size only its sign decides the outcome.
            for (; p < cur_; ++p) {
                if (exp < 100000000) exp = exp * 10 + (*p - '0');
            }
            if (eneg) exp = -exp;
        }
        // magnitude is the power of ten just above the first significant digit. 1e400 gives 1 +
        // 400 = 401 > 0, which is an error. 1e-400 gives 1 - 400 and 0.001e-320 gives -2 - 320;
        // both read as a zero with the literal's sign.
        long magnitude = (lead > 0 ? lead : -frac_zeros) + exp;
        if (magnitude > 0) return fail_here("number out of range");
        v = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc()) {
        return fail_here(kInvalidNumber);
    }
    // With a point or an exponent, an overflowed significand is just a float; only a bare long
    // integer keeps its text.
    if (overflow && !has_point_or_exponent) {
        // An integer literal beyond 64 bits: the float plus its text.
        out = Number::from_big(v, std::string_view(start, static_cast<size_t>(cur_ - start)));
        return true;
    }
    out = Number::from_f64(v);
    return true;
}

// Precondition: cur_ is at '-' or a digit. A leading 0 may not be followed by another digit, so 01
// fails.
bool Reader::parse_number_at(Number& out) {
    const char* start = cur_;
    bool negative = false;
    if (*cur_ == '-') {
        negative = true;
        ++cur_;
    }
    if (cur_ == end_) return fail_here(kEofValue);
    char c = *cur_++;
    if (c == '0') {
        if (is_digit(peek())) return fail_peek(kInvalidNumber);
        return finish_number(negative, start, 0, false, out);
    }
    if (c < '1' || c > '9') return fail_here(kInvalidNumber);
    uint64_t sig = static_cast<uint64_t>(c - '0');
    bool overflow = false;
    // Up to 19 digits cannot overflow 64 bits; only longer literals are
    // checked digit by digit.
    const char* const safe_end = end_ - cur_ > 18 ? cur_ + 18 : end_;
    while (cur_ != safe_end && is_digit(*cur_)) {
        sig = sig * 10 + static_cast<unsigned>(*cur_ - '0');
        ++cur_;
    }
    while (cur_ != end_ && is_digit(*cur_)) {
        unsigned d = static_cast<unsigned>(*cur_ - '0');
        if (!overflow) {
            // Past safe_end each digit is checked. After the first overflow, the remaining digits
            // are only consumed, and finish_number receives overflow as true.
            if (sig > (std::numeric_limits<uint64_t>::max() - d) / 10)
                overflow = true;
            else
                sig = sig * 10 + d;
        }
        ++cur_;
    }
    return finish_number(negative, start, sig, overflow, out);
}


// Follows the same grammar and error texts as parse_number_at and finish_number, without building
// a value.
bool Reader::skip_number() {
    if (*cur_ == '-') ++cur_;
    if (cur_ == end_) return fail_here(kEofValue);
    char c = *cur_++;
    if (c == '0') {
        if (is_digit(peek())) return fail_peek(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
        while (is_digit(peek())) ++cur_;
    } else {
        return fail_here(kInvalidNumber);
    }
    if (peek() == '.') {
        ++cur_;
        if (!is_digit(peek())) {
            if (cur_ == end_) return fail_peek(kEofValue);
            return fail_peek(kInvalidNumber);
        }
        while (is_digit(peek())) ++cur_;
    }
    if (peek() == 'e' || peek() == 'E') {
        ++cur_;
        if (peek() == '+' || peek() == '-') ++cur_;
        if (cur_ == end_) return fail_here(kEofValue);
        if (!is_digit(peek())) {
            ++cur_;
            return fail_here(kInvalidNumber);
        }
        while (is_digit(peek())) ++cur_;
    }
    return true;
}

// ---- whole values

bool Reader::skip_value() {
    // With check_skipped_ set, the value is read in full, so anything read_value rejects is
    // rejected here too.
    if (check_skipped_) {
        Value ignored;
        return read_value(ignored);
    }
    // Iterative, so deep nesting in skipped values cannot exhaust the stack.
    // Separators and ends are checked by the same steps read_value uses, so a
    // malformed skipped value fails with the same text at the same place.
    std::string stack;  // '[' or '{' per open level
    for (;;) {
        // Each pass reads one scalar or opens a level; the stack string holds one byte per open
        // container.
        int c = peek_ws();
        bool opened = false;
        switch (c) {
            case -1: return fail_peek(kEofValue);
            case 'n': bump(); if (!parse_ident("ull")) return false; break;
            case 't': bump(); if (!parse_ident("rue")) return false; break;
            case 'f': bump(); if (!parse_ident("alse")) return false; break;
            case '"': bump(); if (!skip_string_body()) return false; break;
            case '[':
            case '{':
                stack += static_cast<char>(c);
                bump();
                opened = true;
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    if (!skip_number()) return false;
                    break;
                }
                return fail_peek(kExpectedValue);
        }
        // Move on to the next value to skip, closing finished levels.
        for (;;) {
            if (stack.empty()) return true;
            // first is true only directly after a container was opened.
            bool first = opened;
            opened = false;
            bool more = false;
            if (stack.back() == '[') {
                if (!array_next(first, more)) return false;
                if (more) break;
            } else {
                if (!object_next(first, more)) return false;
                if (more) {
                    bump();  // the key's '"'
                    if (!skip_string_body() || !colon()) return false;
                    break;
                }
            }
            // With no more elements, the closing byte is consumed and the pass goes on to advance
            // the enclosing level.
            bump();  // ']' or '}'
            stack.pop_back();
        }
    }
}


namespace {
// Elements and members of the arrays and objects being read gather on stacks
// shared by all levels (and reused by every reader of the thread; each level
// only touches what lies above its own base), then move into containers of
// the exact size.
thread_local std::vector<Value> value_stack_;
thread_local std::vector<Member> member_stack_;
}  // namespace

// Records the stack sizes before reading and cuts the stacks back to them on failure, so a failed
// read leaves the thread's stacks as they were for the next reader.
bool Reader::read_value(Value& out) {
    int c = peek_ws();
    if (c == -1) return fail_peek(kEofValue);
    const size_t values = value_stack_.size();
    const size_t members = member_stack_.size();
    if (read_value_inner(out)) return true;
    // A failure leaves partial levels on the stacks.
    value_stack_.resize(values);
    member_stack_.resize(members);
    return false;
}

// Recurses once per nesting level. enter and leave bracket each array or object, and a failing
// enter stops before the container is opened.
bool Reader::read_value_inner(Value& out) {
    int c = peek_ws();
    switch (c) {
        case -1: return fail_peek(kEofValue);
        case 'n': bump(); out = Value(); return parse_ident("ull");
        case 't': bump(); out = Value(true); return parse_ident("rue");
        case 'f': bump(); out = Value(false); return parse_ident("alse");
        case '"': {
            bump();
            std::string s;
            if (!parse_string_body(s)) return false;
            out = Value(std::move(s));
            return true;
        }
        case '[': {
            if (!enter()) return false;
            bump();
            // base marks where this level's elements start. Nested levels push above it and have
            // cut the stack back to their own base by the time they return.
            const size_t base = value_stack_.size();
            bool first = true;
            bool more = false;
            for (;;) {
                if (!array_next(first, more)) return false;
                if (!more) break;
                Value item;
                if (!read_value_inner(item)) return false;
                value_stack_.push_back(std::move(item));
            }
            if (!array_end()) return false;
            leave();
            Array items;
            // The elements move out in order, and the stack is cut back to base, leaving it as a
            // sibling level expects.
            items.reserve(value_stack_.size() - base);
            for (size_t i = base; i < value_stack_.size(); ++i) items.push_back(std::move(value_stack_[i]));
            value_stack_.resize(base);
            out = Value(std::move(items));
            return true;
        }
        case '{': {
            if (!enter()) return false;
            bump();
            const size_t base = member_stack_.size();
            bool first = true;
            bool more = false;
            for (;;) {
                if (!object_next(first, more)) return false;
                if (!more) break;
                bump();
                Member m;
                // A member is a key string, a colon and a value; bump has already stepped over the
                // key's opening quote.
                if (!parse_string_body(m.key) || !colon() || !read_value_inner(m.value)) return false;
                member_stack_.push_back(std::move(m));
            }
            if (!object_end()) return false;
            leave();
            Object members;
            members.reserve(member_stack_.size() - base);
            for (size_t i = base; i < member_stack_.size(); ++i) members.push_back(std::move(member_stack_[i]));
            member_stack_.resize(base);
            out = Value(std::move(members));
            return true;
        }
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                // parse_short_number is tried first; only when it returns false does
                // parse_number_at read the literal.
                if (!parse_short_number(n) && !parse_number_at(n)) return false;
                out = Value::from_number(n);
                return true;
            }
            return fail_peek(kExpectedValue);
    }
}

// ---------------------------------------------------------------- writing

void append_utf8(std::string& out, char32_t cp) {
    // Code points past U+10FFFF and surrogates are written as U+FFFD. Example: 0x1F600 becomes F0
    // 9F 98 80.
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

// Only quote, backslash and control bytes are escaped. Bytes at or above 0x80 are copied as they
// are, without any UTF-8 check.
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
        // Copies the plain run before stop, then escapes the byte at stop; p moves past that byte.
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

// Text is plain for decimal exponents -5 to 15 for doubles and -6 to 12 for floats, and in
// exponent form outside those ranges.
void append_f64(std::string& out, double v) { append_float(out, v, -5, 15); }
void append_f32(std::string& out, float v) { append_float(out, v, -6, 12); }

void append_i64(std::string& out, int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(res.ptr - buf));
}

void append_u64(std::string& out, uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(res.ptr - buf));
}

// Copies into the stage when the bytes fit. Otherwise it flushes, then stages the bytes if they
// fit an empty stage, or appends them straight to the target when they are longer than the stage.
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

void Writer::i64_value(int64_t v) {
    before_value();
    // 24 bytes hold any 64-bit integer with its sign, which needs at most 20 characters.
    char* o = reserve(24);
    p_ = std::to_chars(o, o + 24, v).ptr;
    done_scalar();
}

void Writer::u64_value(uint64_t v) {
    before_value();
    char* o = reserve(24);
    p_ = std::to_chars(o, o + 24, v).ptr;
    done_scalar();
}

void Writer::f64_value(double v) {
    before_value();
    p_ = write_float(reserve(kFloatMaxChars), v, -5, 15);
    done_scalar();
}

void Writer::f32_value(float v) {
    before_value();
    p_ = write_float(reserve(kFloatMaxChars), v, -6, 12);
    done_scalar();
}

namespace {

// Copies the n bytes at s to o when none of them needs escaping ('"', '\\'
// or below 0x20) and returns true; else returns false (what was copied by
// then is left to be overwritten). Checks and copies in one pass, whole
// words at a time, the last word overlapping the one before it; nothing is
// read or written outside the n bytes.
[[gnu::always_inline]] inline bool copy_plain(char* o, const char* s, size_t n) {
    // For 16 bytes or more, each full vector is checked and stored, then the last 16 bytes are
    // handled again with overlap; n = 20 covers bytes 0-15, then 4-19. Without SSE2 this branch is
    // empty, and the word loop below handles long strings.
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
    // Example n = 10: the two words cover bytes 0-7 and 2-9.
    if (n >= 8) {
#if defined(__SSE2__)
        // 8 to 15 bytes: the first and the last eight, tested as one vector.
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        if (special_mask16(_mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a))) != 0)
            return false;
        std::memcpy(o, &a, 8);
        std::memcpy(o + n - 8, &b, 8);
        return true;
#else
        uint64_t w;
        size_t i = 0;
        // The loop stops while at least one byte is left, so the last, overlapping word always
        // runs.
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
        // Both halves, which overlap when n is below 8, are tested as one 64-bit word.
        if (special_bytes(x | (uint64_t{y} << 32))) return false;
        std::memcpy(o, &x, 4);
        std::memcpy(o + n - 4, &y, 4);
        return true;
    }
    // Up to three bytes, padded with a byte that needs no escaping.
    uint64_t w = 0x6161616161616161ull;
    // The n bytes are shifted in at the low end, so the padding fills the rest of the word and
    // never matches.
    for (size_t i = 0; i < n; ++i) w = (w << 8) | static_cast<unsigned char>(s[i]);
    if (special_bytes(w)) return false;
    for (size_t i = 0; i < n; ++i) o[i] = s[i];
    return true;
}

}  // namespace

void Writer::string_value(std::string_view s) {
    before_value();
    const size_t n = s.size();
    // Fast path: the string and its two quotes fit the stage and need no escaping, so copy_plain
    // writes at o + 1 and the quotes go around it. A failed copy leaves p_ unchanged, so any
    // partial bytes are overwritten later.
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
    // Flushing first keeps the staged bytes ahead of the string appended to the target.
    flush();
    append_quoted(out_, s);
    done_scalar();
}

// Indents by two spaces per level of depth.
void Writer::newline_indent(size_t depth) {
    put1('\n');
    for (size_t i = 0; i < depth; ++i) put("  ", 2);
}

// levels_ holds one byte per open container, zero until its first element. A comma goes before
// every later element, and pretty output puts each element on its own line, indented by the depth.
void Writer::element_prefix() {
    char& state = levels_.back();
    if (state) put1(',');
    state = 1;
    if (pretty_) newline_indent(levels_.size());
}

void Writer::begin_object() {
    before_value();
    put1('{');
    levels_ += '\0';
}

void Writer::key(std::string_view k) {
    element_prefix();
    bool high = false;
    // Keys that fit the stage along with quotes, colon and space, and that need no escaping, are
    // staged. Bytes at or above 0x80 do not force the slow path.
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

void Writer::end_object() {
    // In pretty output, a container with elements closes on its own indented line, while an empty
    // one stays as {} or [].
    bool had = levels_.back() != 0;
    levels_.pop_back();
    if (pretty_ && had) newline_indent(levels_.size());
    put1('}');
    done_scalar();
}

void Writer::begin_array() {
    before_value();
    put1('[');
    levels_ += '\0';
}

void Writer::end_array() {
    bool had = levels_.back() != 0;
    levels_.pop_back();
    if (pretty_ && had) newline_indent(levels_.size());
    put1(']');
    done_scalar();
}

// Recurses once per nesting level of v and writes members in their stored order, duplicates
// included.
void Writer::value(const Value& v) {
    switch (v.type()) {
        case Value::Type::null: null_value(); break;
        case Value::Type::boolean: bool_value(v.as_bool()); break;
        case Value::Type::int64: i64_value(v.as_int64()); break;
        case Value::Type::uint64: u64_value(v.as_uint64()); break;
        case Value::Type::float64: f64_value(v.as_float64()); break;
        case Value::Type::string: string_value(v.as_string()); break;
        case Value::Type::array:
            begin_array();
            for (const auto& item : v.as_array()) value(item);
            end_array();
            break;
        case Value::Type::object:
            begin_object();
            for (const auto& m : v.as_object()) {
                key(m.key);
                value(m.value);
            }
            end_object();
            break;
    }
}

}  // namespace tallyvane::json

namespace tallyvane::json {

namespace {

// Searches linearly and sets index to the first equal name on a match; otherwise index is left
// untouched.
bool match_name(std::string_view name, const std::string_view* names, size_t count, size_t& index) {
    for (size_t i = 0; i < count; ++i) {
        if (names[i] == name) {
            index = i;
            return true;
        }
    }
    return false;
}

}  // namespace

// Accepts a variant as a string, "Buy", or as a single-member object whose value is null, {"Buy":
// null}. index is set only when a name matches.
bool read_variant_name(Reader& r, const std::string_view* names, size_t count, size_t& index) {
    int c = r.peek_ws();
    if (c == '"') {
        std::string_view name;
        if (!r.read_string_view(name)) return false;
        if (!match_name(name, names, count, index)) return r.fail_peek(unknown_variant_text(name, names, count));
        return true;
    }
    if (c == '{') {
        if (!r.enter()) return false;
        r.bump();
        std::string_view name;
        if (!r.read_string_view(name, "variant identifier")) return false;
        if (!match_name(name, names, count, index)) return r.fail_peek(unknown_variant_text(name, names, count));
        if (!r.colon() || !r.read_null("unit")) return false;
        int d = r.peek_ws();
        if (d == '}') {
            r.bump();
            r.leave();
            return true;
        }
        // A closing brace must follow the null; a second member fails as expected value.
        if (d == -1) return r.fail_here("EOF while parsing an object");
        return r.fail_here("expected value");
    }
    if (c == -1) return r.fail_peek("EOF while parsing a value");
    return r.fail_peek("expected value");
}

// Accepts the same shapes as read_variant_name, and also takes an empty object as the unit value,
// so {"Buy": {}} matches too. On failure, err receives an unknown-variant or invalid-type text.
bool variant_name_from_value(const Value& v, const std::string_view* names, size_t count, size_t& index,
                             std::string& err) {
    if (v.is_string()) {
        if (!match_name(v.as_string(), names, count, index)) {
            err = unknown_variant_text(v.as_string(), names, count);
            return false;
        }
        return true;
    }
    if (v.is_object()) {
        const Object& members = v.as_object();
        if (members.size() != 1) {
            err = "invalid value: map, expected map with a single key";
            return false;
        }
        if (!match_name(members[0].key, names, count, index)) {
            err = unknown_variant_text(members[0].key, names, count);
            return false;
        }
        const Value& inner = members[0].value;
        if (inner.is_null() || (inner.is_object() && inner.as_object().empty())) return true;
        err = invalid_type_text(inner, "unit");
        return false;
    }
    err = invalid_type_text(v, "string or map");
    return false;
}

}  // namespace tallyvane::json
