// The one test of whether a host text is an IP address literal, for every
// place that must tell an address from a name (the QUIC feed's address, the
// TLS server names of QUIC and of wss://).
#pragma once

#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace tallyvane {

// The address when text is an IPv4 address in dotted form or an IPv6
// address (without brackets, port or zone), as the system's inet_pton reads
// them; nothing for any other text (a host name).
std::optional<boost::asio::ip::address> parse_ip_literal(const std::string& text);

inline bool is_ip_literal(const std::string& text) { return parse_ip_literal(text).has_value(); }

}  // namespace tallyvane
