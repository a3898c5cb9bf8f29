// The JSON module: a strict streaming reader with exact error texts and
// positions, an order-keeping value tree, and a compact / two-space indented
// writer. Typed records are read and written through one field table each
// (types/json_record.hpp, which also shows how a record declares its table).
//
// The module's files, one concept each: json_reader.cpp (positions, errors,
// tokens, strings, skipping), json_number.cpp (number literals read and
// numbers written), json_value.cpp (the value tree), json_writer.cpp
// (strings and layout of the writer), json_text.cpp (the texts of value
// errors), json_variant.cpp (enumeration names) and json_compact.cpp (a
// text checked and made compact without a tree).
//
// Reader errors. Every failing call returns false and leaves one error text in
// the reader: the message followed by " at line L column C", L being the line
// where reading stopped (from 1) and C the number of bytes read on that line.
// A byte counts as read once the reader has consumed it; a byte it has only
// looked at (to see that a number or a literal ends, or what comes next) has
// not been read. Two position rules are used, as the messages need:
//   fail_here(msg)  - the position after the bytes consumed so far; every
//                     error about a value (invalid type / value / length,
//                     unknown variant, missing or duplicate field, date-time
//                     texts) is placed this way: after the value, the key or
//                     the closing bracket that was read, and before whatever
//                     follows;
//   fail_peek(msg)  - the same plus the byte looked at next (if any): the
//                     syntax errors on that byte.
//
// Low-level use (how an envelope-like reader walks an object by hand):
//
//   json::Reader r(text);
//   int c = r.peek_ws();                       // -1 at the end of the text
//   if (c != '{') return r.invalid_type("struct Foo") ... ;
//   if (!r.enter()) ...;  r.bump();            // depth check, eat '{'
//   bool first = true, more = false;
//   while (r.object_next(first, more) && more) {
//       std::string_view key;                  // valid until the next string read
//       if (!r.read_key(key) || !r.colon()) return error;
//       if (key == "data") { json::Value v; if (!r.read_value(v)) ...; }
//       else if (!r.skip_value()) return error;
//   }
//   if (r.failed() || !r.object_end()) return error;
//   r.leave();
//   if (!r.finish()) ...;                      // only white space may follow
//   r.error()                                  // the full text with position
//
// Readers from a parsed Value (json_record.hpp) give their error text without
// a position; a caller that read the Value out of a larger text adds the
// reader's position with r.fail_here(text), as for any value error.
//
// Value tree: Value::parse(text) gives a Value or the reader's error text.
// Writer: Writer w(out) / Writer w(out, Writer::Style::pretty), then
// begin_object / key / <value> / end_object, begin_array / end_array, or
// w.value(v) for a tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "types/result.hpp"

namespace tallyvane::json {

// Nesting depth at which reading fails with "recursion limit exceeded":
// 127 nested arrays/objects read, the 128th fails.
inline constexpr int kMaxDepth = 128;

// The powers of ten that a double holds exactly, 1e0 to 1e22.
inline constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

class Value;
struct Member;

// Field tables of records and name tables of enumerations, specialised per
// type (see types/json_record.hpp). An Enum<E> specialisation holds
// `static constexpr std::array<std::string_view, K> names` in value order.
template <class R>
struct Record;
template <class E>
struct Enum;

using Array = std::vector<Value>;
using Object = std::vector<Member>;  // members in text order, duplicates kept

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
    static Number from_u64(uint64_t v) { Number n; n.kind = Kind::u64; n.u = v; return n; }
    static Number from_i64(int64_t v) { Number n; n.kind = Kind::i64; n.i = v; return n; }
    static Number from_f64(double v) { Number n; n.kind = Kind::f64; n.f = v; return n; }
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

class Value {
public:
    enum class Type : uint8_t { null, boolean, int64, uint64, float64, string, array, object };

    // (Bodies below, after Member is complete.)
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(int v);
    Value(int64_t v);
    Value(uint64_t v);
    Value(double v);
    explicit Value(const char* s);
    explicit Value(std::string s);
    explicit Value(std::string_view s);
    Value(Array a);
    Value(Object o);
    explicit Value(BigInteger b);
    static Value from_number(const Number& n);

    // A BigInteger reports float64.
    Type type() const {
        const size_t i = v_.index();
        return i == kBigIndex ? Type::float64 : static_cast<Type>(i);
    }
    bool is_big_integer() const { return v_.index() == kBigIndex; }
    bool is_null() const { return type() == Type::null; }
    bool is_bool() const { return type() == Type::boolean; }
    bool is_integer() const { return type() == Type::int64 || type() == Type::uint64; }
    bool is_number() const { return is_integer() || type() == Type::float64; }
    bool is_string() const { return type() == Type::string; }
    bool is_array() const { return type() == Type::array; }
    bool is_object() const { return type() == Type::object; }

    bool as_bool() const { return std::get<bool>(v_); }
    int64_t as_int64() const { return std::get<int64_t>(v_); }
    uint64_t as_uint64() const { return std::get<uint64_t>(v_); }
    double as_float64() const {
        if (const BigInteger* b = std::get_if<BigInteger>(&v_)) return b->value;
        return std::get<double>(v_);
    }
    // The literal of a big integer (precondition: is_big_integer()).
    const std::string& big_integer_digits() const { return std::get<BigInteger>(v_).digits; }
    // Any number as a 64-bit float.
    double as_double() const;
    // The number of a numeric value (precondition: is_number()).
    Number as_number() const;
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // First member with this key, or nullptr (also when not an object).
    const Value* find(std::string_view key) const;

    // Parses one JSON text (white space around it allowed, nothing else).
    static Result<Value> parse(std::string_view text);

    std::string to_string() const;         // compact
    std::string to_pretty_string() const;  // two-space indented

    // Numbers compare by value across the integer kinds; objects compare
    // member by member in order.
    friend bool operator==(const Value& a, const Value& b);

private:
    static constexpr size_t kBigIndex = 8;
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object, BigInteger> v_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member& a, const Member& b) {
        return a.key == b.key && a.value == b.value;
    }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(int v) : v_(static_cast<int64_t>(v)) {}
inline Value::Value(int64_t v) : v_(v) {}
inline Value::Value(uint64_t v) : v_(v) {}
inline Value::Value(double v) : v_(v) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
inline Value::Value(BigInteger b) : v_(std::move(b)) {}

// Checks that text is one JSON value as Value::parse reads it (white space
// around it allowed; the same depth limit, string and number checks) and
// removes, in place, the white space between its tokens, which stay byte for
// byte as written (no escape, number or key is rewritten, duplicate keys
// stay). No tree is built. False, leaving text in an unspecified state, when
// it is not such a value.
bool compact_in_place(std::string& text);

// What a value is, in the words of the "invalid type" texts: "null",
// "boolean `true`", "integer `5`" (also for big integers, with their literal), "floating point `2.5`", "string \"abc\"",
// "sequence", "map".
std::string describe(const Value& v);
std::string describe(const Number& n);
// "string " and the text in its debug_quoted form.
std::string describe_string(std::string_view s);
// A text in double quotes as error texts and log lines show it: \" \\ \n
// \r \t \0, other control bytes and DEL as \u{hex}, each byte that starts
// no valid UTF-8 sequence as \xhh, everything else unchanged.
std::string debug_quoted(std::string_view s);
// "invalid type: <what>, expected <expected>"
std::string invalid_type_text(const Value& v, std::string_view expected);
// "unknown variant `name`, expected one of `a`, `b`, `c`" (also the one- and
// two-name forms "expected `a`" / "expected `a` or `b`").
std::string unknown_variant_text(std::string_view name, const std::string_view* names, size_t count);
// "invalid length N, expected <expected>"
std::string invalid_length_text(size_t n, std::string_view expected);

// A 64-bit float as the "floating point `...`" texts show it: plain digits,
// never an exponent, ".0" added to integral values ("1500.0", "2.5").
std::string display_float(double v);

class Reader {
public:
    explicit Reader(std::string_view text) : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // ---- state
    // A saved reading position; reset() goes back to it and clears any failure
    // (a reader may try one way of reading a value and then another).
    struct Mark {
        const char* cur;
        int depth;
    };
    Mark mark() const { return Mark{cur_, depth_}; }
    void reset(const Mark& m) {
        cur_ = m.cur;
        depth_ = m.depth;
        failed_ = false;
        error_.clear();
    }
    bool failed() const { return failed_; }
    // The error text with its position (empty while nothing failed).
    const std::string& error() const { return error_; }
    std::string take_error() { return std::move(error_); }
    size_t offset() const { return static_cast<size_t>(cur_ - begin_); }
    bool at_end() const { return cur_ == end_; }
    std::string_view text() const { return {begin_, static_cast<size_t>(end_ - begin_)}; }

    // ---- errors (all return false)
    bool fail_here(std::string_view message);
    bool fail_peek(std::string_view message);
    // "invalid type: <what is next>, expected <expected>": reads the scalar
    // that stands next (so it can be named) and places the error after it; an
    // array or object is named without being read, the error before it. A
    // byte that starts no value gives "expected value", the end of the text
    // "EOF while parsing a value".
    bool invalid_type(std::string_view expected);
    // The same for the array or object that stands next where a unit or a
    // struct variant is expected: the reader enters it, and the error stands
    // after its closing bracket when it is empty (white space inside
    // included), else after its opening bracket and the white space that
    // follows.
    bool refuse_container(std::string_view expected);

    // ---- tokens
    // Skips white space and returns the next byte (0..255), or -1 at the end.
    int peek_ws() {
        if (cur_ != end_) [[likely]] {
            const unsigned char c = static_cast<unsigned char>(*cur_);
            if (c > ' ') [[likely]] return c;
        }
        return peek_ws_slow();
    }
    int peek() const { return cur_ == end_ ? -1 : static_cast<unsigned char>(*cur_); }
    // When the text goes on with exactly these bytes, eats them and returns
    // true; else leaves the reader as it was.
    [[gnu::always_inline]] bool accept(std::string_view bytes) {
        const size_t n = bytes.size();
        if (static_cast<size_t>(end_ - cur_) < n || !same_bytes(cur_, bytes.data(), n)) return false;
        cur_ += n;
        return true;
    }
    void bump() { ++cur_; }

    // Depth check before an array or object is entered (the byte '[' or '{'
    // is still to be eaten); leave() after it was closed.
    bool enter() {
        if (--depth_ == 0) return fail_peek("recursion limit exceeded");
        return true;
    }
    void leave() { ++depth_; }

    // Objects, after '{' was eaten: object_next sets more=false at '}' (not
    // eaten; object_end eats it), else more=true with the reader at the key's
    // opening quote. first must start true. A closing brace right after a
    // comma fails with "trailing comma"; while a value is skipped (Skipping)
    // it fails as any other byte where a key is due, "key must be a string".
    template <bool Skipping = false>
    bool object_next(bool& first, bool& more);
    bool read_key(std::string_view& key);  // at '"'
    bool colon();
    bool object_end();
    // Arrays, after '[' was eaten: array_next sets more=false at ']' (not
    // eaten), else more=true with the reader at the element. A closing
    // bracket right after a comma fails with "trailing comma", or while a
    // value is skipped as where any value is due, "expected value".
    template <bool Skipping = false>
    bool array_next(bool& first, bool& more);
    bool array_end();

    // ---- values (each skips leading white space)
    bool read_string(std::string& out);
    // The string's content; points into the text or into a scratch buffer
    // that the next string read reuses.
    bool read_string_view(std::string_view& out, std::string_view expected = "a string");
    // Whether a view from read_string_view lies in the scratch buffer (the
    // string had escapes) rather than in the text.
    bool in_scratch(std::string_view s) const { return s.data() == scratch_.data(); }
    bool read_bool(bool& out);
    // A number where expected names the wanted type in the invalid-type text.
    bool read_number(Number& out, std::string_view expected);
    // A unit: the literal null, else "invalid type: ..., expected <expected>"
    // (an array or object refused as refuse_container does).
    bool read_unit(std::string_view expected);
    // Any value into a tree (depth limited, numbers range-checked).
    bool read_value(Value& out);
    // Any well-formed value, thrown away (no depth limit, numbers not converted).
    // While check_skipped(true) is in force, skipped values are instead checked
    // as read_value would check them (depth limit, number range).
    bool skip_value();
    void check_skipped(bool on) { check_skipped_ = on; }
    // The end of the text: only white space may follow ("trailing characters").
    bool finish();

    // Scalars at the current byte (no white space skipped); used by the above.
    bool parse_string_body(std::string& out);               // after the '"'
    bool parse_string_body_view(std::string_view& out);     // after the '"'
    bool parse_number_at(Number& out);                      // at '-' or digit
    // The common short literals at '-' or a digit: an integer or a plain
    // decimal of at most kShortNumberDigits digits in all, no exponent. Reads
    // it and returns true, else leaves the reader as it was and returns false
    // (parse_number_at then reads the literal, or names what is wrong with it).
    // The value is the one parse_number_at gives: such a significand and its
    // power of ten are exact doubles, so their quotient is correctly rounded.
    static constexpr int kShortNumberDigits = 15;
    bool parse_short_number(Number& out);
    // The same literal in its parts, for readers of one number type.
    bool scan_short_number(ShortNumber& out);
    // After white space, a short literal in its parts: true when one stands
    // there (it is eaten), else false with only the white space eaten (such a
    // reader then takes the number with read_number).
    bool read_short_number(ShortNumber& out) {
        const int c = peek_ws();
        return (c == '-' || (c >= '0' && c <= '9')) && scan_short_number(out);
    }
    bool parse_ident(std::string_view rest);                // after its first byte

private:
    // Equality of two short byte ranges, eight bytes at a time (the last
    // word may overlap the one before it), without a library call.
    [[gnu::always_inline]] static bool same_bytes(const char* a, const char* b, size_t n) {
        if (n >= 8) {
            uint64_t x, y;
            for (size_t i = 0; i + 8 < n; i += 8) {
                std::memcpy(&x, a + i, 8);
                std::memcpy(&y, b + i, 8);
                if (x != y) return false;
            }
            std::memcpy(&x, a + n - 8, 8);
            std::memcpy(&y, b + n - 8, 8);
            return x == y;
        }
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    int peek_ws_slow();
    bool skip_string_body();
    // A string body past its plain ASCII start [start, stop) (high: whether a
    // byte above 0x7F stands there), into a std::string or a std::string_view.
    template <class Out>
    [[gnu::noinline]] bool parse_string_rest(Out& out, const char* start, const char* stop, bool high);
    bool skip_number();
    bool skip_exponent();
    bool parse_escape(std::string& out);
    bool decode_hex(uint16_t& v);
    bool skip_escape();
    bool finish_number(bool negative, const char* start, uint64_t significand, bool overflow, Number& out);
    void position_of(size_t index, size_t& line, size_t& column) const;
    bool fail_at(size_t index, std::string_view message);
    bool read_value_inner(Value& out);

    const char* begin_;
    const char* cur_;
    const char* end_;
    int depth_ = kMaxDepth;
    bool check_skipped_ = false;
    bool failed_ = false;
    std::string error_;
    std::string scratch_;
};

// Hot small steps of the reader, inline.
template <bool Skipping>
inline bool Reader::object_next(bool& first, bool& more) {
    int c = peek_ws();
    if (c == '}') {
        more = false;
        return true;
    }
    if (c == ',' && !first) {
        bump();
        c = peek_ws();
    } else if (c == -1) {
        return fail_peek("EOF while parsing an object");
    } else if (first) {
        first = false;
    } else {
        return fail_peek("expected `,` or `}`");
    }
    if (c == '"') {
        more = true;
        return true;
    }
    if (c == '}' && !Skipping) return fail_peek("trailing comma");
    if (c == -1) return fail_peek("EOF while parsing a value");
    return fail_peek("key must be a string");
}

inline bool Reader::read_key(std::string_view& key) {
    bump();  // '"'
    return parse_string_body_view(key);
}

inline bool Reader::colon() {
    int c = peek_ws();
    if (c == ':') {
        bump();
        return true;
    }
    if (c == -1) return fail_peek("EOF while parsing an object");
    return fail_peek("expected `:`");
}

template <bool Skipping>
inline bool Reader::array_next(bool& first, bool& more) {
    int c = peek_ws();
    if (c == ']') {
        more = false;
        return true;
    }
    if (c == ',' && !first) {
        bump();
        c = peek_ws();
    } else if (c == -1) {
        return fail_peek("EOF while parsing a list");
    } else if (first) {
        first = false;
    } else {
        return fail_peek("expected `,` or `]`");
    }
    if (c == ']') return fail_peek(Skipping ? "expected value" : "trailing comma");
    if (c == -1) return fail_peek("EOF while parsing a value");
    more = true;
    return true;
}

inline bool Reader::read_string(std::string& out) {
    int c = peek_ws();
    if (c == '"') {
        bump();
        return parse_string_body(out);
    }
    if (c == -1) return fail_peek("EOF while parsing a value");
    return invalid_type("a string");
}

inline bool Reader::read_string_view(std::string_view& out, std::string_view expected) {
    int c = peek_ws();
    if (c == '"') {
        bump();
        return parse_string_body_view(out);
    }
    if (c == -1) return fail_peek("EOF while parsing a value");
    return invalid_type(expected);
}

inline bool Reader::scan_short_number(ShortNumber& out) {
    const char* p = cur_;
    const bool negative = *p == '-';
    p += negative;
    // A short literal ends within its digits and point: reading stops at the
    // end of this window, and a digit after it means the literal is longer.
    const char* const window = end_ - p > kShortNumberDigits + 1 ? p + kShortNumberDigits + 1 : end_;
    if (p == window) return false;
    unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p) - '0');
    if (d > 9) return false;
    uint64_t sig = d;
    const char* q = p + 1;
    // A leading zero stands alone before the point (a digit after it is
    // caught below).
    if (d != 0) {
        while (q != window && (d = static_cast<unsigned>(static_cast<unsigned char>(*q) - '0')) <= 9) {
            sig = sig * 10 + d;
            ++q;
        }
    }
    size_t digits = static_cast<size_t>(q - p);
    int frac = 0;
    if (q != window && *q == '.') {
        const char* const fraction = ++q;
        while (q != window && (d = static_cast<unsigned>(static_cast<unsigned char>(*q) - '0')) <= 9) {
            sig = sig * 10 + d;
            ++q;
        }
        frac = static_cast<int>(q - fraction);
        if (frac == 0) return false;
        digits += static_cast<size_t>(frac);
    }
    if (digits > kShortNumberDigits) return false;
    if (q != end_) {
        const unsigned char c = static_cast<unsigned char>(*q);
        if (static_cast<unsigned>(c - '0') <= 9 || c == 'e' || c == 'E') return false;
    }
    cur_ = q;
    out.significand = sig;
    out.fraction_digits = frac;
    out.negative = negative;
    return true;
}

inline bool Reader::parse_short_number(Number& out) {
    ShortNumber s;
    if (!scan_short_number(s)) return false;
    out = s.to_number();
    return true;
}

inline bool Reader::read_number(Number& out, std::string_view expected) {
    int c = peek_ws();
    if (c == '-' || (c >= '0' && c <= '9')) return parse_short_number(out) || parse_number_at(out);
    if (c == -1) return fail_peek("EOF while parsing a value");
    return invalid_type(expected);
}

// ---- writing

// Appends s as a JSON string: \" \\ \b \t \n \f \r, other bytes below 0x20 as
// \u00xx (lower-case hex), everything else (solidus, UTF-8) unchanged.
void append_quoted(std::string& out, std::string_view s);

// Appends the UTF-8 form of cp; a surrogate or a value past U+10FFFF, which
// has none, is written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);
// Shortest text that reads back as the same float: plain notation for decimal
// exponents -5..15 ("12.0", "0.00001", "-0.0"), else "1e+16", "2.5e-7";
// non-finite values as null.
void append_f64(std::string& out, double v);
// The same for 32-bit floats, plain notation for exponents -6..12.
void append_f32(std::string& out, float v);
void append_i64(std::string& out, int64_t v);
void append_u64(std::string& out, uint64_t v);

class Writer {
public:
    enum class Style : uint8_t { compact, pretty };
    // The text goes into out as each top-level value is completed (the
    // writer stages the bytes of a value in a buffer of its own and appends
    // them in large pieces); out() brings out up to date at any point.
    explicit Writer(std::string& out, Style style = Style::compact) : out_(out), pretty_(style == Style::pretty) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { flush(); }

    // Bytes a caller may write after reserve(n) may be at most this many.
    static constexpr size_t kStage = 1024;

    void null_value() { before_value(); put("null", 4); done_scalar(); }
    void bool_value(bool b) {
        before_value();
        if (b) put("true", 4);
        else put("false", 5);
        done_scalar();
    }
    void i64_value(int64_t v);
    void u64_value(uint64_t v);
    void f64_value(double v);
    void f32_value(float v);
    void string_value(std::string_view s);
    // An already encoded JSON value.
    void raw_value(std::string_view json) { before_value(); put(json.data(), json.size()); done_scalar(); }
    // Places the separator for a value and returns room for at most n <=
    // kStage bytes of it; commit(end) then takes the bytes up to end.
    char* value_room(size_t n) {
        before_value();
        return reserve(n);
    }
    void commit(char* end) {
        p_ = end;
        done_scalar();
    }
    void value(const Value& v);

    void begin_object();
    void key(std::string_view k);
    bool pretty() const { return pretty_; }
    // Compact mode only: a key given as its ready text `,"name":`; the comma
    // is dropped for the first member.
    [[gnu::always_inline]] void compact_key(std::string_view comma_quoted_colon) {
        char& state = levels_.back();
        if (state) put(comma_quoted_colon.data(), comma_quoted_colon.size());
        else put(comma_quoted_colon.data() + 1, comma_quoted_colon.size() - 1);
        state = 1;
        after_key_ = true;
    }
    // The same for a member that follows another member of the same object
    // written before it: the comma always stands.
    [[gnu::always_inline]] void next_compact_key(std::string_view comma_quoted_colon) {
        put(comma_quoted_colon.data(), comma_quoted_colon.size());
        after_key_ = true;
    }
    // A key known to hold no byte that needs escaping (record field names).
    void plain_key(std::string_view k) {
        element_prefix();
        put1('"');
        put(k.data(), k.size());
        if (pretty_) put("\": ", 3);
        else put("\":", 2);
        after_key_ = true;
    }
    void end_object();
    void begin_array();
    void end_array();

    std::string& out() { flush(); return out_; }

private:
    void before_value() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (levels_.empty()) return;
        element_prefix();
    }
    // After a value: a completed top-level value goes out at once.
    void done_scalar() {
        if (levels_.empty()) flush();
    }
    char* reserve(size_t n) {
        if (static_cast<size_t>(buf_ + kStage - p_) < n) [[unlikely]] flush();
        return p_;
    }
    void put1(char c) {
        reserve(1);
        *p_++ = c;
    }
    [[gnu::always_inline]] void put(const char* s, size_t n) {
        if (n <= 32 && static_cast<size_t>(buf_ + kStage - p_) >= 32) [[likely]] {
            // Short pieces (keys, literals) as two overlapping fixed-size
            // copies, without a library call.
            if (n >= 16) {
                char a[16], b[16];
                std::memcpy(a, s, 16);
                std::memcpy(b, s + n - 16, 16);
                std::memcpy(p_, a, 16);
                std::memcpy(p_ + n - 16, b, 16);
            } else if (n >= 8) {
                uint64_t a, b;
                std::memcpy(&a, s, 8);
                std::memcpy(&b, s + n - 8, 8);
                std::memcpy(p_, &a, 8);
                std::memcpy(p_ + n - 8, &b, 8);
            } else if (n >= 4) {
                uint32_t a, b;
                std::memcpy(&a, s, 4);
                std::memcpy(&b, s + n - 4, 4);
                std::memcpy(p_, &a, 4);
                std::memcpy(p_ + n - 4, &b, 4);
            } else {
                for (size_t i = 0; i < n; ++i) p_[i] = s[i];
            }
            p_ += n;
            return;
        }
        put_long(s, n);
    }
    void put_long(const char* s, size_t n);
    [[gnu::noinline]] void string_value_slow(std::string_view s);
    void flush() {
        if (p_ != buf_) {
            out_.append(buf_, static_cast<size_t>(p_ - buf_));
            p_ = buf_;
        }
    }
    void element_prefix();
    void newline_indent(size_t depth);

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    // One byte per open array/object: 0 before its first element, 1 after.
    std::string levels_;
    char* p_ = buf_;
    char buf_[kStage];
};

}  // namespace tallyvane::json

namespace tallyvane::json {

// Reads an enumeration name from text: a string, or a one-member object
// {"Name": null}. index is the position of the matching name.
bool read_variant_name(Reader& r, const std::string_view* names, size_t count, size_t& index);
// The same from a parsed value: a string, or a one-member object whose value
// is null or {}. err gets the text (without position) on failure.
bool variant_name_from_value(const Value& v, const std::string_view* names, size_t count, size_t& index,
                             std::string& err);

}  // namespace tallyvane::json
