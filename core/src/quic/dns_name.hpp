// Whether a text is a host name as certificates name hosts, without any I/O:
// the check of the QUIC feed's server name before its TLS session starts.
#pragma once

#include <string_view>

namespace tallyvane {

// Dot-separated labels of letters, digits, hyphens and underscores, none
// empty, longer than 63 characters, or beginning or ending with a hyphen;
// 253 characters at most, one final dot aside.
bool is_valid_dns_name(std::string_view name);

}  // namespace tallyvane
