// The reader: a strict streaming reader of JSON text with exact error texts
// and positions. It reads one token or value at a time at the caller's
// bidding; the value tree, the codecs and the records are read through it
// (json_reader.cpp: positions, errors, tokens, strings, skipping;
// json_number.cpp: number literals; json_value.cpp: trees).
//
// Errors. Every failing call returns false and leaves one error text in the
// reader: the message followed by " at line L column C", L being the line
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
// Readers from a parsed Value (those of the codecs and records) give their
// error text without a position; a caller that read the Value out of a larger
// text adds the reader's position with r.fail_here(text), as for any value
// error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "types/json/json_number.hpp"
#include "types/json/json_value.hpp"

namespace tallyvane::json {

// Nesting depth at which reading fails with "recursion limit exceeded":
// 127 nested arrays/objects read, the 128th fails.
inline constexpr int kMaxDepth = 128;

namespace detail {

// Equality of two short byte ranges, eight bytes at a time (the last word
// may overlap the one before it), without a library call.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, size_t n) {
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

}  // namespace detail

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
            if (c > ' ') [[likely]]
                return c;
        }
        return peek_ws_slow();
    }
    int peek() const { return cur_ == end_ ? -1 : static_cast<unsigned char>(*cur_); }
    // When the text goes on with exactly these bytes, eats them and returns
    // true; else leaves the reader as it was.
    [[gnu::always_inline]] bool accept(std::string_view bytes) {
        const size_t n = bytes.size();
        if (static_cast<size_t>(end_ - cur_) < n || !detail::same_bytes(cur_, bytes.data(), n)) return false;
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
    bool parse_string_body(std::string& out);            // after the '"'
    bool parse_string_body_view(std::string_view& out);  // after the '"'
    bool parse_number_at(Number& out);                   // at '-' or digit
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
    bool parse_ident(std::string_view rest);  // after its first byte

private:
    int peek_ws_slow();
    // The step before an element of the array or object that Close ends:
    // true with more = false at Close (not eaten), else true with more =
    // true and c the byte where the element stands (after the comma, which
    // is eaten, or as the first element); false after a failure.
    template <char Close>
    bool separator(bool& first, bool& more, int& c);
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
template <char Close>
[[gnu::always_inline]] inline bool Reader::separator(bool& first, bool& more, int& c) {
    c = peek_ws();
    if (c == Close) {
        more = false;
        return true;
    }
    if (c == ',' && !first) {
        bump();
        c = peek_ws();
    } else if (c == -1) {
        return fail_peek(Close == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
    } else if (first) {
        first = false;
    } else {
        return fail_peek(Close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
    }
    more = true;
    return true;
}

template <bool Skipping>
inline bool Reader::object_next(bool& first, bool& more) {
    int c;
    if (!separator<'}'>(first, more, c)) return false;
    if (!more) return true;
    if (c == '"') return true;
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
    int c;
    if (!separator<']'>(first, more, c)) return false;
    if (!more) return true;
    if (c == ']') return fail_peek(Skipping ? "expected value" : "trailing comma");
    if (c == -1) return fail_peek("EOF while parsing a value");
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

}  // namespace tallyvane::json
