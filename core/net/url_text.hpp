// An address as the settings give it, before any library reads it: its
// scheme, and the characters that no address may carry.
//
// Written raw into a request line, a line break ends the line and begins a
// header of the address's choosing, and a space or another control
// character splits or corrupts it; a URL carries such characters only
// percent-encoded. Every place that sends an address (the WebSocket feeds,
// the REST calls) refuses one holding them, before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallyvane {

// What makes url unusable, as an error text names it: "the address holds a
// line feed (U+000A) at character 24, which no address may carry" (the
// first such character, counted from 1); nothing when it holds no control
// character (U+0000 to U+001F, U+007F to U+009F) and no space.
std::optional<std::string> url_character_problem(std::string_view url);

// The scheme as RFC 3986 writes it (a letter, then letters, digits, "+",
// "-" or "." up to the first ":"), lower-cased: "javascript" for
// "javascript:alert(1)", "" when the text begins with no scheme
// ("/api/x", "127.0.0.1:8080").
std::string url_scheme(std::string_view url);

}  // namespace tallyvane
