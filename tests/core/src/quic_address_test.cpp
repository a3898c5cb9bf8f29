// The addresses of a QUIC session from its URL, without I/O: address
// literals as they are, host names through the resolver given, the user
// information left out, and the text of each fault.
#include "core/src/quic/protocol/quic_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace tallyvane {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

udp::endpoint ep(const char* addr, std::uint16_t port) { return {asio::ip::make_address(addr), port}; }

TEST(QuicFeedAddress, ChoosesTheAddressOrFailsWithItsText) {
    struct Case {
        std::string url;
        std::string error;                     // empty: success
        std::optional<udp::endpoint> address;  // expected address on success
        std::string server_name;
        std::optional<std::pair<std::string, std::uint16_t>> resolver_call;
    };
    const auto resolved = ep("10.1.2.3", 4433);
    const Case cases[] = {
        {"QUIC://host:4433", "QUIC URL must start with quic://", {}, "", {}},
        {" quic://host:4433", "QUIC URL must start with quic://", {}, "", {}},
        {"quic:/host:4433", "QUIC URL must start with quic://", {}, "", {}},
        {"quic://host", "QUIC URL must include port: host", {}, "", {}},
        {"quic://host:", "Invalid port '': cannot parse integer from empty string", {}, "", {}},
        {"quic://host:+", "Invalid port '+': invalid digit found in string", {}, "", {}},
        {"quic://host:-1", "Invalid port '-1': invalid digit found in string", {}, "", {}},
        {"quic://host:65536", "Invalid port '65536': number too large to fit in target type", {}, "", {}},
        {"quic://host:4433/feed", "Invalid port '4433/feed': invalid digit found in string", {}, "", {}},
        {"quic://host:+4433", "", resolved, "host", std::pair<std::string, std::uint16_t>{"host", 4433}},
        {"quic://host:004433", "", resolved, "host", std::pair<std::string, std::uint16_t>{"host", 4433}},
        {"quic://alerts.example:65535", "", resolved, "alerts.example",
         std::pair<std::string, std::uint16_t>{"alerts.example", 65535}},
        {"quic://192.0.2.10:4433", "", ep("192.0.2.10", 4433), "192.0.2.10", {}},
        {"quic://[2001:db8::1]:4433", "", ep("2001:db8::1", 4433), "2001:db8::1", {}},
        {"quic://::1:4433", "", ep("::1", 4433), "::1", {}},
        {"quic://192.0.2.10:+4433", "", ep("192.0.2.10", 4433), "192.0.2.10", {}},
        // User information before the host is no part of it, nor of an error.
        {"quic://quser:qpass456@127.0.0.1:4433", "", ep("127.0.0.1", 4433), "127.0.0.1", {}},
        {"quic://quser:qpass456@alerts.example:4433", "", resolved, "alerts.example",
         std::pair<std::string, std::uint16_t>{"alerts.example", 4433}},
        {"quic://a:b@c@[2001:db8::1]:4433", "", ep("2001:db8::1", 4433), "2001:db8::1", {}},
        {"quic://@host:4433", "", resolved, "host", std::pair<std::string, std::uint16_t>{"host", 4433}},
        {"quic://quser:qpass456@host", "QUIC URL must include port: host", {}, "", {}},
        {"quic://quser:qpass456@host:x", "Invalid port 'x': invalid digit found in string", {}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::vector<std::pair<std::string, std::uint16_t>> calls;
        quic_feed::Resolver resolver = [&](const std::string& host, std::uint16_t port) {
            calls.emplace_back(host, port);
            return Result<std::vector<udp::endpoint>>(std::vector<udp::endpoint>{resolved});
        };
        auto r = quic_feed::choose_address(c.url, resolver);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->addresses, std::vector<udp::endpoint>{*c.address});
        EXPECT_EQ(r->server_name, c.server_name);
        if (c.resolver_call) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], *c.resolver_call);
        } else {
            EXPECT_TRUE(calls.empty()) << "the resolver is only asked about host names";
        }
    }
}

TEST(QuicFeedAddress, ResolverOutcomes) {
    using Addrs = std::vector<udp::endpoint>;
    struct Case {
        const char* what;
        Result<Addrs> answer;
        std::string error;
        Addrs addresses;  // in the order of their attempts
    };
    const Case cases[] = {
        {"lookup failed",
         make_error("Name or service not known"),
         "DNS resolution failed for 'feed.invalid': Name or service not known",
         {}},
        {"no address", Addrs{}, "No addresses found for 'feed.invalid'", {}},
        {"one address", Addrs{ep("::1", 7)}, "", Addrs{ep("::1", 7)}},
        {"IPv6 first", Addrs{ep("::1", 7), ep("127.0.0.1", 7)}, "", Addrs{ep("::1", 7), ep("127.0.0.1", 7)}},
        {"IPv4 first", Addrs{ep("127.0.0.2", 7), ep("::1", 7)}, "", Addrs{ep("127.0.0.2", 7), ep("::1", 7)}},
        {"families interleaved, the first one's first, each in the resolver's order",
         Addrs{ep("::1", 7), ep("::2", 7), ep("::3", 7), ep("127.0.0.1", 7), ep("127.0.0.2", 7)}, "",
         Addrs{ep("::1", 7), ep("127.0.0.1", 7), ep("::2", 7), ep("127.0.0.2", 7), ep("::3", 7)}},
        {"more of the second family", Addrs{ep("127.0.0.1", 7), ep("::1", 7), ep("::2", 7), ep("::3", 7)}, "",
         Addrs{ep("127.0.0.1", 7), ep("::1", 7), ep("::2", 7), ep("::3", 7)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = quic_feed::choose_address("quic://feed.invalid:7",
                                           [&](const std::string&, std::uint16_t) { return c.answer; });
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r->addresses, c.addresses);
            EXPECT_EQ(r->server_name, "feed.invalid");
        }
    }
}

TEST(QuicFeedAddress, UserInfoAndTheLogTextOfAnAddress) {
    struct Case {
        const char* url;
        bool user_info;
    } cases[] = {
        {"quic://127.0.0.1:4433", false},
        {"quic://quser:qpass456@127.0.0.1:4433", true},
        {"quic://@host:4433", true},
        {"quic://host:4433/a@b", false},
        {"host:4433", false},
    };
    for (const auto& c : cases) EXPECT_EQ(quic_feed::has_user_info(c.url), c.user_info) << c.url;
    EXPECT_EQ(quic_feed::address_text(ep("192.0.2.10", 4433)), "192.0.2.10:4433");
    EXPECT_EQ(quic_feed::address_text(ep("2001:db8::1", 5)), "[2001:db8::1]:5");
}

}  // namespace
}  // namespace tallyvane
