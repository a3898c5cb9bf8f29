/*
 * Quotes text as a JSON string literal; text that is not valid UTF-8 has its invalid sequences
 * replaced before quoting.
 */
#include "host/json_quote.hpp"

#include "types/json.hpp"
#include "types/utf8.hpp"

namespace tallyvane::host {

std::string json_quote(std::string_view text) {
    std::string out;
    if (utf8::valid(text)) json::append_quoted(out, text);
    else json::append_quoted(out, utf8::replace_invalid(text));
    return out;
}

}  // namespace tallyvane::host
