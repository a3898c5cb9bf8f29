// Upper-casing of text from the page by the full Unicode case mapping, the
// same on every machine: the root locale's rules, never the process locale,
// so "i" gives "I" under a Turkish locale too, and a character may become
// several ("ß" gives "SS", "ﬁ" gives "FI").
#pragma once

#include <string>
#include <string_view>

namespace tallyvane {

// The UTF-8 text upper-cased; nothing trimmed. Bytes that are not
// well-formed UTF-8 are kept as they are.
std::string to_upper_full(std::string_view text);

}  // namespace tallyvane
