// One JSON text checked as the value tree reads it and made compact where
// it lies, without building the tree: an answer of tens of megabytes passed
// on as it is costs no more than its own text.
#include <cstring>
#include <string>

#include "types/json/json_compact.hpp"
#include "types/json/json_detail.hpp"
#include "types/json/json_reader.hpp"

namespace tallyvane::json {

using internal::is_digit;

bool compact_in_place(std::string& text) {
    Reader r(text);
    // The compact text is the input without its white space, so it is
    // written behind the reader, into bytes already read.
    char* out = text.data();
    std::size_t written = 0;
    auto copy_from = [&](std::size_t start) {
        const std::size_t n = r.offset() - start;
        if (written != start) std::memmove(out + written, out + start, n);
        written += n;
    };
    auto put = [&](char c) { out[written++] = c; };

    // The open arrays and objects, innermost last; levels and their ends are
    // checked by the steps read_value uses (depth limit, trailing commas).
    std::string open;
    for (;;) {
        bool opened = false;
        const int c = r.peek_ws();
        const std::size_t start = r.offset();
        switch (c) {
            case -1: return false;
            case 'n':
                r.bump();
                if (!r.parse_ident("ull")) return false;
                copy_from(start);
                break;
            case 't':
                r.bump();
                if (!r.parse_ident("rue")) return false;
                copy_from(start);
                break;
            case 'f':
                r.bump();
                if (!r.parse_ident("alse")) return false;
                copy_from(start);
                break;
            case '"': {
                // Decoded to be checked (escapes, UTF-8), written as it came.
                std::string_view ignored;
                r.bump();
                if (!r.parse_string_body_view(ignored)) return false;
                copy_from(start);
                break;
            }
            case '[':
            case '{':
                if (!r.enter()) return false;
                r.bump();
                put(static_cast<char>(c));
                open += static_cast<char>(c);
                opened = true;
                break;
            default: {
                if (c != '-' && !is_digit(c)) return false;
                Number n;  // range-checked as the tree reads it
                if (!r.parse_short_number(n) && !r.parse_number_at(n)) return false;
                copy_from(start);
                break;
            }
        }
        // On to the next value, closing the levels that end here.
        for (;;) {
            if (open.empty()) {
                if (!r.finish()) return false;
                text.resize(written);
                return true;
            }
            bool first = opened;
            const bool after_value = !opened;
            opened = false;
            bool more = false;
            if (open.back() == '[') {
                if (!r.array_next(first, more)) return false;
                if (more) {
                    if (after_value) put(',');
                    break;
                }
                if (!r.array_end()) return false;
                put(']');
            } else {
                if (!r.object_next(first, more)) return false;
                if (more) {
                    if (after_value) put(',');
                    const std::size_t key = r.offset();
                    std::string_view ignored;
                    r.bump();
                    if (!r.parse_string_body_view(ignored)) return false;
                    copy_from(key);
                    if (!r.colon()) return false;
                    put(':');
                    break;
                }
                if (!r.object_end()) return false;
                put('}');
            }
            r.leave();
            open.pop_back();
        }
    }
}

}  // namespace tallyvane::json
