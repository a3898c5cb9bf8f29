// The addresses of a QUIC alert feed session from its "quic://" URL, without
// I/O of its own: an address literal is used as it is, a host name is looked
// up through the resolver given (quic_feed::system_resolve in the program).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "types/result.hpp"

namespace tallyvane::quic_feed {

// Looks a host name up; the error text is the resolver's own.
using Resolver =
    std::function<Result<std::vector<boost::asio::ip::udp::endpoint>>(const std::string& host, std::uint16_t port)>;

struct Target {
    // The addresses to try, in the order of their attempts: an address
    // literal alone, or what the resolver found with the families
    // interleaved (core/net/happy_eyeballs.hpp).
    std::vector<boost::asio::ip::udp::endpoint> addresses;
    // The name the certificate must carry: the host as written, or the IP
    // address of an address literal.
    std::string server_name;
};

// The session's addresses from a "quic://" URL. Address literals are used as
// they are; only host names go to resolve. A user name and password before
// the host ("quic://user:pass@host:port") are left out.
Result<Target> choose_address(const std::string& url, const Resolver& resolve);

// True when the URL carries user information before its host, which the
// QUIC feed does not use.
bool has_user_info(std::string_view url);

// Address of a session as the log shows it: "1.2.3.4:5" or "[::1]:5".
std::string address_text(const boost::asio::ip::udp::endpoint& ep);

}  // namespace tallyvane::quic_feed
