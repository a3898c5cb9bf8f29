// A JSON text checked and made compact where it lies, without a tree: an
// answer of tens of megabytes passed on as it is costs no more than its own
// text (json_compact.cpp).
//
//   std::string body = ...;
//   if (!json::compact_in_place(body)) return error;   // body now compact
#pragma once

#include <string>

namespace tallyvane::json {

// Checks that text is one JSON value as Value::parse reads it (white space
// around it allowed; the same depth limit, string and number checks) and
// removes, in place, the white space between its tokens, which stay byte for
// byte as written (no escape, number or key is rewritten, duplicate keys
// stay). No tree is built. False, leaving text in an unspecified state, when
// it is not such a value.
bool compact_in_place(std::string& text);

}  // namespace tallyvane::json
