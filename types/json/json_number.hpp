// Numbers of the JSON module as the reader gives them and the value tree
// keeps them. Number literals are read in json_number.cpp (Reader), written
// there too (Writer, append_f64 ...).
//
//   json::Number n;
//   if (!r.read_number(n, "f64")) ...;       // "f64": the type named in errors
//   double d = n.as_double();                 // any kind as a 64-bit float
//   if (n.kind == json::Number::Kind::big) n.digits;  // the literal as written
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallyvane::json {

// The powers of ten that a double holds exactly, 1e0 to 1e22.
inline constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A parsed JSON number: a non-negative integer (u64), a negative integer
// (i64), any number with a fraction or exponent (f64), or an integer literal
// that those do not hold as written (big: its nearest double in f and its
// literal text in digits, so that integer readers can name the received
// integer). Big literals are those beyond the 64-bit range, and "-0": a
// float reader takes it as minus zero, an integer reader as 0.
struct Number {
    enum class Kind : uint8_t { u64, i64, f64, big };
    Kind kind = Kind::u64;
    union {
        uint64_t u;
        int64_t i;
        double f;
    };
    // Kind::big only: the literal as written ("-9223372036854775809", "-0");
    // points into the text or the Value it came from, or is a constant.
    std::string_view digits;
    Number() : u(0) {}
    static Number from_u64(uint64_t v) {
        Number n;
        n.kind = Kind::u64;
        n.u = v;
        return n;
    }
    static Number from_i64(int64_t v) {
        Number n;
        n.kind = Kind::i64;
        n.i = v;
        return n;
    }
    static Number from_f64(double v) {
        Number n;
        n.kind = Kind::f64;
        n.f = v;
        return n;
    }
    static Number from_big(double v, std::string_view literal) {
        Number n;
        n.kind = Kind::big;
        n.f = v;
        n.digits = literal;
        return n;
    }
    bool is_float_like() const { return kind == Kind::f64 || kind == Kind::big; }
    double as_double() const {
        switch (kind) {
            case Kind::u64: return static_cast<double>(u);
            case Kind::i64: return static_cast<double>(i);
            default: return f;
        }
    }
};

// A short number literal in its parts (Reader::scan_short_number): the
// significand of all its digits and how many of them follow the point. Such a
// significand and its power of ten are exact doubles, so their quotient is
// correctly rounded: the values are those of the general number reading.
struct ShortNumber {
    uint64_t significand = 0;
    int fraction_digits = 0;  // 0: an integer
    bool negative = false;
    bool is_integer() const { return fraction_digits == 0; }
    // "-0" is minus zero.
    double to_double() const {
        const double v = fraction_digits == 0 ? static_cast<double>(significand)
                                              : static_cast<double>(significand) / kExactPow10[fraction_digits];
        return negative ? -v : v;
    }
    Number to_number() const {
        if (fraction_digits == 0) {
            if (!negative) return Number::from_u64(significand);
            if (significand == 0) return Number::from_big(-0.0, "-0");
            return Number::from_i64(-static_cast<int64_t>(significand));
        }
        return Number::from_f64(to_double());
    }
};

// An integer literal that the 64-bit integer kinds do not hold as written
// (beyond their range, or "-0") as kept in a Value: it behaves as the 64-bit
// float nearest to it (type float64, written as that float) and keeps its
// literal for the integer readers.
struct BigInteger {
    double value = 0;
    std::string digits;
    friend bool operator==(const BigInteger& a, const BigInteger& b) { return a.value == b.value; }
};

}  // namespace tallyvane::json
