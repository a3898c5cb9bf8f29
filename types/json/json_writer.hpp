// The writer: JSON text, compact or two-space indented, written value by
// value, and the appenders of single JSON tokens it is built on
// (json_writer.cpp: strings and layout; json_number.cpp: numbers).
//
//   std::string out;
//   json::Writer w(out);                      // or Writer(out, Writer::Style::pretty)
//   w.begin_object();
//   w.key("symbol"); w.string_value("ABC");
//   w.key("tags");   w.begin_array(); w.i64_value(5); w.end_array();
//   w.key("data");   w.value(tree);           // a json::Value
//   w.end_object();                           // out holds {"symbol":"ABC",...}
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "types/json/json_value.hpp"

namespace tallyvane::json {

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

    void null_value() {
        before_value();
        put("null", 4);
        done_scalar();
    }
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
    void raw_value(std::string_view json) {
        before_value();
        put(json.data(), json.size());
        done_scalar();
    }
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

    std::string& out() {
        flush();
        return out_;
    }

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
        if (static_cast<size_t>(buf_ + kStage - p_) < n) [[unlikely]]
            flush();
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
    // An array or object opened ('[' or '{') and closed (']' or '}').
    void open_level(char bracket);
    void close_level(char bracket);

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    // One byte per open array/object: 0 before its first element, 1 after.
    std::string levels_;
    char* p_ = buf_;
    char buf_[kStage];
};

}  // namespace tallyvane::json
