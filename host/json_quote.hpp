// Texts handed to the page as JSON.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::host {

// JSON string literal of a text (quotes and escapes added; a byte that starts
// no valid UTF-8 sequence becomes U+FFFD), so that any text, even a system
// error message that is not UTF-8, reaches the page as valid JSON.
std::string json_quote(std::string_view text);

}  // namespace tallyvane::host
