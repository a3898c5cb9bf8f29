// The status of an HTTP response as the REST client's error texts show it:
// the code, a blank and its registered reason phrase.
//
//     rest::status_text(404)  -> "404 Not Found"
//     rest::status_text(299)  -> "299 <unknown status code>"
#pragma once

#include <string>

namespace tallyvane::rest {

// The code, a blank and its reason phrase ("404 Not Found"), or
// "<unknown status code>" after the blank for a code without a registered
// phrase.
std::string status_text(int status);

}  // namespace tallyvane::rest
