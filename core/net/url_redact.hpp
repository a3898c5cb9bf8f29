#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyvane {

// The URL without its "api_key" query parameter, for log lines: the
// parameter's name, value and the separator before it are left out, the rest
// stays unchanged. A URL without the parameter comes back whole.
std::string strip_api_key(std::string_view url);

// Where the host begins in the text after a URL's "://": after the last "@"
// before the first "/", "?" or "#" (the end of the user information, a user
// name and password), or 0 when the authority carries none.
std::size_t host_start(std::string_view after_scheme);

}  // namespace tallyvane
