// The reader: positions and error texts, tokens and literals, strings, and
// skipping a value (numbers are read in json_number.cpp, trees built in
// json_value.cpp).
#include <cstring>
#include <string>
#include <type_traits>

#include "types/json/json_detail.hpp"
#include "types/json/json_errors.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_writer.hpp"
#include "types/utf8.hpp"

namespace tallyvane::json {

using internal::is_digit;
using internal::kEofList;
using internal::kEofObject;
using internal::kEofString;
using internal::kEofValue;
using internal::kExpectedValue;
using internal::scan_plain;

namespace {

// The reader's basic steps over a text held as begin_, cur_ and end_: peeking past whitespace,
// reporting errors with a line and column, matching literals, checking container ends, decoding
// strings and skipping values. Every failure goes through fail_at, which keeps only the first
// error and returns false, so callers chain `return fail_...(...)`. Strings take a short path for
// plain ASCII up to the closing quote and leave high bytes, escapes and errors to
// parse_string_rest. A view of an escaped string shows scratch_, so it lasts only until the next
// escaped string is decoded into it.
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";

// The value of one hex digit in either case, or -1 for any other byte; 'B' and 'b' both give 11.
int hex_val(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void Reader::position_of(size_t index, size_t& line, size_t& column) const {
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

// The first error wins. Any later failure leaves error_ as it is and still returns false, so a
// caller's own failure after a callee's keeps the callee's text.
bool Reader::fail_at(size_t index, std::string_view message) {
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

// Skips the four JSON whitespace bytes without consuming what follows. It returns the next byte as
// 0 to 255, read through unsigned char so that bytes above 0x7F are never confused with -1, which
// means the end.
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

// Reports one byte past the current one, as if the offending byte had been read; at the end of
// text it reports the end itself. At offset 5 the error names offset 6.
bool Reader::fail_peek(std::string_view message) {
    size_t i = offset();
    if (cur_ != end_) ++i;
    return fail_at(i, message);
}

// Matches the rest of a literal whose first letter the caller has already consumed. A mismatching
// byte is consumed first, so the position falls after it.
bool Reader::parse_ident(std::string_view rest) {
    for (char want : rest) {
        if (cur_ == end_) return fail_here(kEofValue);
        char c = *cur_++;
        if (c != want) return fail_here("expected ident");
    }
    return true;
}

// Consumes the whole scalar that was found so the message can name it, e.g. "boolean `true`" or
// the described string or number. Containers are only named, not read. An error inside that scalar
// wins over the type message.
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
    return fail_here(invalid_type_text_of(what, expected));
}

// The current byte must be '[' or '{'. It consumes the opener and, for an empty container, its
// closer too: "[]" at offset 0 is reported at offset 2.
bool Reader::refuse_container(std::string_view expected) {
    const int open = peek_ws();
    bump();
    if (peek_ws() == (open == '[' ? ']' : '}')) bump();
    return fail_here(invalid_type_text_of(open == '[' ? "sequence" : "map", expected));
}

// Here only '}' may follow. A comma is reported as a trailing comma and any other byte as trailing
// characters.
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

// A comma is consumed to look at what follows it: a ']' makes it a trailing comma, anything else
// trailing characters.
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

// Only whitespace may follow the top-level value.
bool Reader::finish() {
    if (peek_ws() != -1) return fail_peek("trailing characters");
    return true;
}

// ---- strings

bool Reader::decode_hex(uint16_t& v) {
    // With fewer than four bytes left, cur_ moves to the end so the error names the end of the
    // text.
    if (end_ - cur_ < 4) {
        cur_ = end_;
        return fail_here(kEofString);
    }
    uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        int h = hex_val(static_cast<unsigned char>(*cur_++));
        if (h < 0) return fail_here(kInvalidEscape);
        // The digits build the value from the most significant end: "00e9" gives 0xE9.
        n = static_cast<uint16_t>((n << 4) | h);
    }
    v = n;
    return true;
}

// Called with the backslash already consumed. Each decoded character is appended to out.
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
            // A second half (DC00 to DFFF) that comes without a first half is refused.
            if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            // Outside D800 to DBFF the unit is a whole code point and is appended as UTF-8.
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
            // Joins the two halves: D83D and DE00 give (0x3D << 10 | 0x200) + 0x10000 = 0x1F600.
            uint32_t cp = ((static_cast<uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
            append_utf8(out, cp);
            return true;
        }
        default: return fail_here(kInvalidEscape);
    }
}

namespace {

constexpr std::string_view kInvalidUnicode = "invalid unicode code point";

// A string's content without escapes, [p, p + n) of the text, into the
// output: a std::string gets a copy (into an empty string, the usual case,
// appending is the shorter way of the library to the same text), a view
// points at the text.
inline void take_plain(std::string& out, const char* p, size_t n) {
    if (out.empty()) out.append(p, n);
    else out.assign(p, n);
}
inline void take_plain(std::string_view& out, const char* p, size_t n) { out = std::string_view(p, n); }

}  // namespace

// Called with the opening quote consumed. scan_plain reports in high whether it passed bytes above
// 0x7F. Only a run that ends at a quote with none of them takes this path.
bool Reader::parse_string_body(std::string& out) {
    // The usual string: plain ASCII up to its closing quote. Everything else
    // (other bytes, escapes, errors) goes on in a function of its own, so this
    // one stays small.
    const char* const start = cur_;
    bool high = false;
    const char* const stop = scan_plain(start, end_, high);
    if (stop != end_ && *stop == '"' && !high) [[likely]] {
        cur_ = stop + 1;
        take_plain(out, start, static_cast<size_t>(stop - start));
        return true;
    }
    return parse_string_rest(out, start, stop, high);
}

bool Reader::parse_string_body_view(std::string_view& out) {
    // As parse_string_body: the usual string here, the rest apart.
    const char* const start = cur_;
    bool high = false;
    const char* const stop = scan_plain(start, end_, high);
    if (stop != end_ && *stop == '"' && !high) [[likely]] {
        take_plain(out, start, static_cast<size_t>(stop - start));
        cur_ = stop + 1;
        return true;
    }
    return parse_string_rest(out, start, stop, high);
}

template <class Out>
bool Reader::parse_string_rest(Out& out, const char* start, const char* stop, bool high) {
    // Resumes where the plain scan stopped, so those bytes are not read again.
    cur_ = stop;
    if (cur_ == end_) return fail_here(kEofString);
    unsigned char c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
        // Without escapes, with bytes above 0x7F.
        if (high && !utf8::valid(start, cur_)) {
            ++cur_;
            return fail_here(kInvalidUnicode);
        }
        take_plain(out, start, static_cast<size_t>(cur_ - start));
        ++cur_;
        return true;
    }
    // Raw bytes below 0x20 are refused, and the position falls after the byte.
    if (c < 0x20) {
        ++cur_;
        return fail_here(kControlChar);
    }
    // Escapes: the text is decoded from the first escape on (the plain start
    // is copied, not scanned again), into the string itself or, for a view,
    // into the scratch buffer that the view then shows.
    std::string& text = [&]() -> std::string& {
        if constexpr (std::is_same_v<Out, std::string>) return out;
        else return scratch_;
    }();
    // Copies the plain run ahead of the first escape.
    text.assign(start, static_cast<size_t>(cur_ - start));
    for (;;) {
        if (cur_ == end_) return fail_here(kEofString);
        c = static_cast<unsigned char>(*cur_);
        if (c == '"') {
            ++cur_;
            // The check covers the decoded text. It runs only if some raw byte above 0x7F was
            // passed, since escapes append their own UTF-8.
            if (high && !utf8::valid(text)) return fail_here(kInvalidUnicode);
            // For a view, out then points into scratch_.
            if constexpr (!std::is_same_v<Out, std::string>) out = text;
            return true;
        }
        if (c == '\\') {
            ++cur_;
            if (!parse_escape(text)) return false;
            continue;
        }
        if (c < 0x20) {
            ++cur_;
            return fail_here(kControlChar);
        }
        // A following plain run is appended in one piece. high builds up across runs.
        const char* run = cur_;
        cur_ = scan_plain(cur_, end_, high);
        text.append(run, static_cast<size_t>(cur_ - run));
    }
}

bool Reader::skip_escape() {
    if (cur_ == end_) return fail_here(kEofString);
    char c = *cur_++;
    switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': return true;
        case 'u': {
            uint16_t v = 0;
            return decode_hex(v);
        }
        default: return fail_here(kInvalidEscape);
    }
}

// Checks only the string's syntax and builds no text; UTF-8 is not checked here. Any byte that
// stops the scan other than a quote or a backslash is reported as a control character.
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

// out is set before the rest of the literal is matched, so a failed read may still have changed
// it.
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

// Accepts only null. Containers are refused without reading their contents.
bool Reader::read_unit(std::string_view expected) {
    int c = peek_ws();
    if (c == 'n') {
        bump();
        return parse_ident("ull");
    }
    if (c == -1) return fail_peek(kEofValue);
    if (c == '[' || c == '{') return refuse_container(expected);
    return invalid_type(expected);
}

// ---- whole values

bool Reader::skip_value() {
    // With check_skipped_ set, the value is fully read into a Value that is then dropped. That is
    // a recursive read, so skipped values are checked as strictly as read ones.
    if (check_skipped_) {
        Value ignored;
        return read_value(ignored);
    }
    // Iterative, so deep nesting in skipped values cannot exhaust the stack.
    // Separators and ends are checked by the same steps read_value uses, so a
    // malformed skipped value fails at the same place, and with the same text
    // but for a comma before a closing bracket: where read_value names it a
    // trailing comma, the skipper meets the bracket where a value or key is
    // due.
    std::string stack;  // '[' or '{' per open level
    // Each round reads one scalar or opens one level, then settles separators and closers.
    for (;;) {
        int c = peek_ws();
        bool opened = false;
        switch (c) {
            case -1: return fail_peek(kEofValue);
            case 'n':
                bump();
                if (!parse_ident("ull")) return false;
                break;
            case 't':
                bump();
                if (!parse_ident("rue")) return false;
                break;
            case 'f':
                bump();
                if (!parse_ident("alse")) return false;
                break;
            case '"':
                bump();
                if (!skip_string_body()) return false;
                break;
            case '[':
            case '{':
                // opened marks a level that has just begun, so the next separator check treats its
                // first element or member as first.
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
            // An empty stack means the outermost skipped value is complete.
            if (stack.empty()) return true;
            bool first = opened;
            opened = false;
            bool more = false;
            if (stack.back() == '[') {
                // When no element follows, the ']' is left for the bump below.
                if (!array_next<true>(first, more)) return false;
                if (more) break;
            } else {
                if (!object_next<true>(first, more)) return false;
                if (more) {
                    // The key is skipped as a string and must be followed by its colon before the
                    // member's value.
                    bump();  // the key's '"'
                    if (!skip_string_body() || !colon()) return false;
                    break;
                }
            }
            // Closes the finished level, then the loop asks the level around it for its next
            // separator.
            bump();  // ']' or '}'
            stack.pop_back();
        }
    }
}

}  // namespace tallyvane::json
