#include "core/src/quic/protocol/quic_address.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/net/happy_eyeballs.hpp"
#include "core/net/ip_literal.hpp"
#include "core/net/url_redact.hpp"

namespace tallyvane::quic_feed {

namespace {

using udp = boost::asio::ip::udp;

// Unsigned 16-bit decimal with an optional leading "+", read digit by digit
// so that the first fault decides the text.
Result<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty()) return make_error("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return make_error("invalid digit found in string");
    }
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return make_error("invalid digit found in string");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return make_error("number too large to fit in target type");
    }
    return static_cast<std::uint16_t>(value);
}

// "a.b.c.d:port" or "[v6]:port" with a decimal port (digits only).
std::optional<udp::endpoint> parse_socket_literal(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    std::string_view port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    auto ip = parse_ip_literal(std::string(bracketed ? host.substr(1, host.size() - 2) : host));
    if (!ip || ip->is_v6() != bracketed) return std::nullopt;
    return udp::endpoint(*ip, static_cast<std::uint16_t>(value));
}

}  // namespace

Result<Target> choose_address(const std::string& url, const Resolver& resolve) {
    constexpr std::string_view scheme = "quic://";
    if (url.compare(0, scheme.size(), scheme) != 0) return make_error("QUIC URL must start with quic://");
    // User information before the host is not part of it: QUIC has no use
    // for it, and it must not reach the resolver or an error text.
    std::string rest = url.substr(scheme.size());
    rest.erase(0, host_start(rest));

    if (auto literal = parse_socket_literal(rest)) return Target{{*literal}, literal->address().to_string()};

    auto colon = rest.rfind(':');
    if (colon == std::string::npos) return make_error("QUIC URL must include port: " + rest);
    std::string host = rest.substr(0, colon);
    std::string port_text = rest.substr(colon + 1);
    auto port = parse_port(port_text);
    if (!port) return make_error(fmt::format("Invalid port '{}': {}", port_text, port.error()));

    if (auto ip = parse_ip_literal(host)) return Target{{udp::endpoint(*ip, *port)}, host};

    auto found = resolve(host, *port);
    if (!found) return make_error(fmt::format("DNS resolution failed for '{}': {}", host, found.error()));
    if (found->empty()) return make_error(fmt::format("No addresses found for '{}'", host));
    return Target{interleave_families(*found), host};
}

bool has_user_info(std::string_view url) {
    const auto scheme_end = url.find("://");
    return scheme_end != std::string_view::npos && host_start(url.substr(scheme_end + 3)) != 0;
}

std::string address_text(const udp::endpoint& ep) {
    if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
    return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

}  // namespace tallyvane::quic_feed
