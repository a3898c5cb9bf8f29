/*
 * Reads a host text as an IPv4 or IPv6 address with inet_pton, trying IPv4 first, and builds the
 * matching asio address.
 */
#include "core/net/ip_literal.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace tallyvane {

std::optional<boost::asio::ip::address> parse_ip_literal(const std::string& text) {
    in_addr v4{};
    // inet_pton leaves s_addr in network byte order, while address_v4 takes a host-order integer,
    // hence ntohl.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return boost::asio::ip::address_v4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &v6, bytes.size());
        return boost::asio::ip::address_v6(bytes);
    }
    return std::nullopt;
}

}  // namespace tallyvane
