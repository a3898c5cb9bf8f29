#include "host/json_quote.hpp"

#include "types/json.hpp"

namespace tallyvane::host {

std::string json_quote(std::string_view text) {
    std::string out;
    if (json::valid_utf8(text)) json::append_quoted(out, text);
    else json::append_quoted(out, json::replace_invalid_utf8(text));
    return out;
}

}  // namespace tallyvane::host
