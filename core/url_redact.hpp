#pragma once

#include <string>
#include <string_view>

namespace tallyvane {

// The URL without its "api_key" query parameter, for log lines: the
// parameter's name, value and the separator before it are left out, the rest
// stays unchanged. A URL without the parameter comes back whole.
std::string strip_api_key(std::string_view url);

}  // namespace tallyvane
