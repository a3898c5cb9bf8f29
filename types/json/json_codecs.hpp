// The codecs of scalar fields: strings, booleans, floats, integers, single
// characters and kept value trees. A codec is a type with
//   using value_type = T;
//   static bool read(Reader&, T&);                         // from text, errors in the reader
//   static bool read(const Value&, T&, std::string& err);  // from a tree, error without position
//   static void write(Writer&, const T&);
// Fields get theirs from the member type (json_codec_for.hpp), or name one:
//
//   json::field<&Row::count, json::Usize>("count")    // u64 reported as "usize"
//   json::IntCodec<int32_t>::read(reader, n)           // "invalid value: integer `5000000000`, expected i32"
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "types/json/json_errors.hpp"
#include "types/json/json_number.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"

namespace tallyvane::json {

namespace detail {

template <class T>
bool number_to_int(const Number& n, std::string_view type_name, T& out, std::string& err) {
    // A big number becomes an integer only when its float is zero; a float literal is a wrong
    // type; u64 and signed kinds are range-checked against T. For an int32_t field, u64 5000000000
    // exceeds 2147483647 and gives the invalid-value text, with describe(n) naming the number and
    // type_name the expected type.
    if (n.kind == Number::Kind::big) {
        // "-0", the one big literal whose float is zero: the integer 0.
        if (n.f == 0) {
            out = 0;
            return true;
        }
        err = invalid_value_text(describe(n), type_name);
        return false;
    }
    if (n.kind == Number::Kind::f64) {
        err = invalid_type_text_of(describe(n), type_name);
        return false;
    }
    bool ok;
    if (n.kind == Number::Kind::u64) {
        // Casting T's maximum to uint64_t is exact for every signed and unsigned T, so one
        // comparison serves all of them.
        ok = n.u <= static_cast<uint64_t>(std::numeric_limits<T>::max());
        if (ok) out = static_cast<T>(n.u);
    } else {
        if constexpr (std::is_signed_v<T>) {
            ok = n.i >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                 n.i <= static_cast<int64_t>(std::numeric_limits<T>::max());
            if (ok) out = static_cast<T>(n.i);
        } else {
            // A number held in n.i is always refused for an unsigned T, so the value is not cast
            // into a type that cannot hold it.
            ok = false;
        }
    }
    if (!ok) err = invalid_value_text(describe(n), type_name);
    return ok;
}

// 0x1.ffffffp+127 lies halfway between the largest float and 2 to the 128th; under
// round-to-nearest-even that tie and anything above it go to infinity. The cast below is then only
// given values that round to a finite float.
inline float round_to_f32(double d) {
    // Values at or beyond the midpoint above the largest float round to an
    // infinity of the same sign.
    if (std::fabs(d) >= 0x1.ffffffp+127)
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(d < 0 ? -1 : 1));
    return static_cast<float>(d);
}

// Any number as the 32-bit float nearest to it.
inline float number_to_f32(const Number& n) {
    // Integer kinds are cast directly, so integers beyond 2 to the 24th may lose their low bits;
    // float-like kinds go through round_to_f32 for the infinity rule.
    return n.is_float_like()             ? round_to_f32(n.f)
           : n.kind == Number::Kind::u64 ? static_cast<float>(n.u)
                                         : static_cast<float>(n.i);
}

// Decodes s as exactly one UTF-8 character (s is valid UTF-8).
inline bool single_char(std::string_view s, char32_t& out) {
    if (s.empty()) return false;
    unsigned char c = static_cast<unsigned char>(s[0]);
    // The lead byte alone gives the length, since s is valid UTF-8 and its continuation bytes need
    // no check.
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Empty text, or text longer than its first character such as "ab", is not one character.
    if (s.size() != n) return false;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    // Example "é" is C3 A9: n is 2, cp starts at 0xC3 & 0x1F = 0x03, then (0x03 << 6) | (0xA9 &
    // 0x3F) = 0xC0 | 0x29 = 0xE9.
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
    out = cp;
    return true;
}

}  // namespace detail

struct StringCodec {
    using value_type = std::string;
    static bool read(Reader& r, std::string& out) { return r.read_string(out); }
    static bool read(const Value& v, std::string& out, std::string& err) {
        // A tree value of any other kind gets the invalid-type text with "a string" as the
        // expected type.
        if (!v.is_string()) {
            err = invalid_type_text(v, "a string");
            return false;
        }
        out = v.as_string();
        return true;
    }
    static void write(Writer& w, const std::string& s) { w.string_value(s); }
};

struct BoolCodec {
    using value_type = bool;
    static bool read(Reader& r, bool& out) { return r.read_bool(out); }
    static bool read(const Value& v, bool& out, std::string& err) {
        if (!v.is_bool()) {
            err = invalid_type_text(v, "a boolean");
            return false;
        }
        out = v.as_bool();
        return true;
    }
    static void write(Writer& w, bool b) { w.bool_value(b); }
};

struct F64Codec {
    using value_type = double;
    static bool read(Reader& r, double& out) {
        ShortNumber s;
        // The short form is tried first; only when it does not apply does the full reader run,
        // with "f64" as the expected type in its error texts.
        if (r.read_short_number(s)) [[likely]] {
            out = s.to_double();
            return true;
        }
        Number n;
        if (!r.read_number(n, "f64")) return false;
        out = n.as_double();
        return true;
    }
    static bool read(const Value& v, double& out, std::string& err) {
        // Every number kind is accepted and turned into a double; only non-numbers are refused.
        if (!v.is_number()) {
            err = invalid_type_text(v, "f64");
            return false;
        }
        out = v.as_double();
        return true;
    }
    static void write(Writer& w, double d) { w.f64_value(d); }
};

struct F32Codec {
    using value_type = float;
    static bool read(Reader& r, float& out) {
        Number n;
        ShortNumber s;
        // Both paths end in a Number so that number_to_f32 applies one rounding rule, infinities
        // included, whichever form the text had.
        if (r.read_short_number(s)) [[likely]]
            n = s.to_number();
        else if (!r.read_number(n, "f32")) return false;
        out = detail::number_to_f32(n);
        return true;
    }
    static bool read(const Value& v, float& out, std::string& err) {
        if (!v.is_number()) {
            err = invalid_type_text(v, "f32");
            return false;
        }
        out = detail::number_to_f32(v.as_number());
        return true;
    }
    static void write(Writer& w, float f) { w.f32_value(f); }
};

template <class T>
constexpr std::string_view int_type_name() {
    if constexpr (std::is_same_v<T, int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
    else return "u8";
}

// Name, when given, supplies the type name used in error texts in place of the one derived from T;
// Usize uses this.
template <class T, class Name = void>
struct IntCodec {
    using value_type = T;
    static constexpr std::string_view type_name() {
        if constexpr (std::is_void_v<Name>) return int_type_name<T>();
        else return Name::value;
    }
    // A short integer literal within T's range.
    static bool short_fits(const ShortNumber& s, T& out) {
        // A literal with a fraction or exponent fails here and is left to number_to_int to judge
        // and report.
        if (!s.is_integer()) return false;
        if (!s.negative) {
            if (s.significand > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
            out = static_cast<T>(s.significand);
            return true;
        }
        if constexpr (std::is_signed_v<T>) {
            const int64_t v = -static_cast<int64_t>(s.significand);
            // Example for int8_t: "-129" gives v = -129, below -128, so it fails here and
            // number_to_int writes the error.
            if (v < static_cast<int64_t>(std::numeric_limits<T>::min())) return false;
            out = static_cast<T>(v);
            return true;
        } else {
            // "-0" is 0 to an unsigned reader too.
            if (s.significand != 0) return false;
            out = 0;
            return true;
        }
    }
    static bool read(Reader& r, T& out) {
        Number n;
        ShortNumber s;
        if (r.read_short_number(s)) [[likely]] {
            if (short_fits(s, out)) return true;
            // A short literal that does not fit is converted so that its error text is the same as
            // on the full-number path.
            n = s.to_number();
        } else if (!r.read_number(n, type_name())) {
            return false;
        }
        std::string err;
        // fail_here records err in the reader, which supplies the position.
        if (!detail::number_to_int(n, type_name(), out, err)) return r.fail_here(err);
        return true;
    }
    static bool read(const Value& v, T& out, std::string& err) {
        if (!v.is_number()) {
            err = invalid_type_text(v, type_name());
            return false;
        }
        return detail::number_to_int(v.as_number(), type_name(), out, err);
    }
    static void write(Writer& w, T v) {
        // Every width is widened to the 64-bit writer of its signedness.
        if constexpr (std::is_signed_v<T>) w.i64_value(v);
        else w.u64_value(v);
    }
};

namespace detail {
// Passed as Name to IntCodec so that its error texts say "usize" instead of "u64".
struct UsizeName {
    static constexpr std::string_view value = "usize";
};
}  // namespace detail

// uint64_t read and reported as "usize".
using Usize = IntCodec<uint64_t, detail::UsizeName>;

// One Unicode character, held as char32_t, written as a one-character string.
struct CharCodec {
    using value_type = char32_t;
    // The invalid-value text quoting the string that was read, with "a character" as what was
    // expected.
    static std::string bad(std::string_view s) { return invalid_value_text(describe_string(s), "a character"); }
    static bool read(Reader& r, char32_t& out) {
        std::string_view s;
        if (!r.read_string_view(s, "a character")) return false;
        // A well-formed string that holds no character or more than one is an error reported at
        // the reader's position.
        if (!detail::single_char(s, out)) return r.fail_here(bad(s));
        return true;
    }
    static bool read(const Value& v, char32_t& out, std::string& err) {
        if (!v.is_string()) {
            err = invalid_type_text(v, "a character");
            return false;
        }
        if (!detail::single_char(v.as_string(), out)) {
            err = bad(v.as_string());
            return false;
        }
        return true;
    }
    static void write(Writer& w, char32_t c) {
        std::string s;
        // The character is encoded as UTF-8 and written as a one-character JSON string.
        append_utf8(s, c);
        w.string_value(s);
    }
};

// Any JSON value, kept as a tree.
struct ValueCodec {
    using value_type = Value;
    static bool read(Reader& r, Value& out) { return r.read_value(out); }
    // A tree value is copied whole and never fails, so err is left untouched.
    static bool read(const Value& v, Value& out, std::string&) {
        out = v;
        return true;
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

}  // namespace tallyvane::json
