// What the REST client makes of a response body, without any I/O: the text
// of a body that an error text quotes, decoded by the charset its
// Content-Type names, and the one JSON value of the commands that pass the
// server's value on.
//
//     rest::body_text("caf\xE9", "text/plain; charset=latin1")  -> "caf\xC3\xA9"
//     rest::json_value_answer(" {\"a\": [1, 2]}\n")             -> {"a":[1,2]}
//     rest::json_value_answer("[1] [2]")                         -> kDecodeError
#pragma once

#include <string>
#include <string_view>

#include "types/result.hpp"

namespace tallyvane::rest {

// The error text of a body that is not the JSON the command reads.
inline constexpr std::string_view kDecodeError = "Failed to parse response: error decoding response body";

// The body read as one JSON value (white space around it allowed), made
// compact in place (its tokens as the server wrote them): the answer of the
// commands that pass the server's value on. Fails with kDecodeError.
Result<std::string> json_value_answer(std::string body);

// A response body as text: decoded through ICU's converters by the charset
// of the Content-Type value, its label read as web clients read it
// ("latin1" and "us-ascii" are windows-1252, "utf-16" is little-endian);
// UTF-8 when it names none or one that is not known. A byte-order mark
// decides where present. Each undecodable sequence becomes U+FFFD; the text
// is never cut.
std::string body_text(std::string_view body, std::string_view content_type);

}  // namespace tallyvane::rest
