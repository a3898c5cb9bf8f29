// Numbers: reading JSON number literals (into a Number, or skipped) and
// writing numbers as JSON text, with the float texts of the error messages.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "types/json/json_detail.hpp"
#include "types/json/json_errors.hpp"
#include "types/json/json_number.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_writer.hpp"

namespace tallyvane::json {

using internal::is_digit;
using internal::kEofValue;
using internal::kInvalidNumber;

namespace {

// Digits and decimal exponent of the shortest round-trip text of v (> 0),
// from the scientific form of std::to_chars: value = 0.d1d2.. * 10^(exp+1),
// i.e. the first digit stands at 10^exp.
template <class F>
void shortest_digits(F v, char* digits, int& ndigits, int& exp10) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    ndigits = 0;
    while (p < res.ptr && *p != 'e') {
        if (*p != '.') digits[ndigits++] = *p;
        ++p;
    }
    int e = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, e);
    exp10 = e;
    while (ndigits > 1 && digits[ndigits - 1] == '0') --ndigits;
}

constexpr uint64_t kPow10Int[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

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
        if (scaled >= 4503599627370496.0 || ulp * kExactPow10[k] >= 0.25) return 0;
        // The nearest integer to scaled: below 2^52, adding 2^52 leaves no
        // bit for a fraction, so the sum rounds it off (a tie goes to even;
        // a candidate half a unit away never reads back as v anyway).
        const double nearest = (scaled + 4503599627370496.0) - 4503599627370496.0;
        const double q = nearest / kExactPow10[k];
        if constexpr (std::is_same_v<F, double>) {
            if (q != v) continue;
        } else {
            constexpr uint64_t kBelowFloat = (uint64_t{1} << 29) - 1;  // double bits a float lacks
            if ((std::bit_cast<uint64_t>(q) & kBelowFloat) == (uint64_t{1} << 28)) return 0;
            if (static_cast<float>(q) != v) continue;
        }
        // The decimal reads back as v, so its integer part is that of v.
        const uint64_t m = static_cast<uint64_t>(nearest);
        const uint64_t scale = kPow10Int[k];
        const uint64_t whole = static_cast<uint64_t>(v);
        uint64_t frac = m - whole * scale;
        if (frac >= scale) return 0;
        char* start = o;
        o = std::to_chars(o, o + 24, whole).ptr;
        *o++ = '.';
        if (k == 0) {
            *o++ = '0';
        } else {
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

// The plain notation of the n digits whose first stands at 10^e (as
// shortest_digits gives them), written at o: the integer part padded with
// zeros, a point, and at least one fraction digit ("1500.0", "0.00025").
// Takes n + |e| + 3 bytes at the most; returns its end.
char* write_plain(char* o, const char* digits, int n, int e) {
    if (e >= 0) {
        // integer part: digits[0..e], padded with zeros
        for (int k = 0; k <= e; ++k) *o++ = k < n ? digits[k] : '0';
        *o++ = '.';
        if (n > e + 1) {
            std::memcpy(o, digits + e + 1, static_cast<size_t>(n - e - 1));
            o += n - e - 1;
        } else {
            *o++ = '0';
        }
    } else {
        *o++ = '0';
        *o++ = '.';
        for (int k = 0; k < -e - 1; ++k) *o++ = '0';
        std::memcpy(o, digits, static_cast<size_t>(n));
        o += n;
    }
    return o;
}

// The text of append_float written at o (room for kFloatMaxChars); returns its end.
constexpr size_t kFloatMaxChars = 64;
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
    if (e >= min_exp && e <= max_exp) {
        o = write_plain(o, digits, n, e);
    } else {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<size_t>(n - 1));
            o += n - 1;
        }
        *o++ = 'e';
        *o++ = e < 0 ? '-' : '+';
        o = std::to_chars(o, o + 8, e < 0 ? -e : e).ptr;
    }
    return o;
}

template <class F>
void append_float(std::string& out, F v, int min_exp, int max_exp) {
    char buf[kFloatMaxChars];
    out.append(buf, static_cast<size_t>(write_float(buf, v, min_exp, max_exp) - buf));
}

}  // namespace

// ---------------------------------------------------------------- reading

// At the 'e' or 'E' of an exponent: the letter, a sign and the digits.
inline bool Reader::skip_exponent() {
    ++cur_;
    if (peek() == '+' || peek() == '-') ++cur_;
    if (cur_ == end_) return fail_here(kEofValue);
    if (!is_digit(peek())) {
        ++cur_;
        return fail_here(kInvalidNumber);
    }
    while (is_digit(peek())) ++cur_;
    return true;
}

bool Reader::finish_number(bool negative, const char* start, uint64_t significand, bool overflow, Number& out) {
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
                fast = fast_sig < (uint64_t{1} << 53) && frac_digits <= 22;
            }
            ++cur_;
        }
        c = peek();
        if (fast && c != 'e' && c != 'E') {
            double v = static_cast<double>(fast_sig) / kExactPow10[frac_digits];
            out = Number::from_f64(negative ? -v : v);
            return true;
        }
    }
    if (c == 'e' || c == 'E') {
        is_float = true;
        has_point_or_exponent = true;
        if (!skip_exponent()) return false;
    }
    if (!is_float) {
        if (!negative) {
            out = Number::from_u64(significand);
        } else if (significand != 0 && significand <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
            out = Number::from_i64(static_cast<int64_t>(0 - significand));
        } else {
            // Beyond the range, or "-0" (minus zero to a float reader).
            out = Number::from_big(-static_cast<double>(significand),
                                   std::string_view(start, static_cast<size_t>(cur_ - start)));
        }
        return true;
    }
    double v = 0;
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
            for (; p < cur_; ++p) {
                if (exp < 100000000) exp = exp * 10 + (*p - '0');
            }
            if (eneg) exp = -exp;
        }
        long magnitude = (lead > 0 ? lead : -frac_zeros) + exp;
        if (magnitude > 0) return fail_here("number out of range");
        v = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc()) {
        return fail_here(kInvalidNumber);
    }
    if (overflow && !has_point_or_exponent) {
        // An integer literal beyond 64 bits: the float plus its text.
        out = Number::from_big(v, std::string_view(start, static_cast<size_t>(cur_ - start)));
        return true;
    }
    out = Number::from_f64(v);
    return true;
}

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
            if (sig > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
            else sig = sig * 10 + d;
        }
        ++cur_;
    }
    return finish_number(negative, start, sig, overflow, out);
}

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
    if ((peek() == 'e' || peek() == 'E') && !skip_exponent()) return false;
    return true;
}

// ---------------------------------------------------------------- writing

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

void Writer::i64_value(int64_t v) {
    before_value();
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

// ---------------------------------------------------------------- texts

std::string display_float(double v) {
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
    // A double's decimal exponent lies within -324..308.
    char text[400];
    out.append(text, static_cast<size_t>(write_plain(text, digits, n, e) - text));
    return out;
}

}  // namespace tallyvane::json
