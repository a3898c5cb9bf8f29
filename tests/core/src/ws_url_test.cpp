// The WebSocket address read without any I/O: scheme, host, port, the Host
// header and the request target, and the text of each fault.
#include <gtest/gtest.h>

#include <string>

#include "core/src/ws/protocol/ws_url.hpp"

namespace tallyvane::ws {
namespace {

// Each row is one URL and the five values parse_url must give for it. When no port is written, or
// only a colon, the port is the scheme's default: 80 for ws and 443 for wss, whatever the letter
// case of the scheme.
TEST(WsUrl, ReadsTheAddressIntoWhatTheUpgradeSends) {
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        const char* port;
        const char* host_header;
        const char* target;
    } cases[] = {
        {"ws://127.0.0.1:8080/api/ws/alerts?api_key=k", false, "127.0.0.1", "8080", "127.0.0.1:8080",
         "/api/ws/alerts?api_key=k"},
        {"wss://feed.example/x", true, "feed.example", "443", "feed.example", "/x"},
        // The scheme in any case; the host as written.
        {"WSS://Feed.Example:443/x", true, "Feed.Example", "443", "Feed.Example", "/x"},
        {"Ws://h:80", false, "h", "80", "h", "/"},
        // The scheme's own port is left out of the Host header only as written.
        {"ws://h:0080/", false, "h", "0080", "h:0080", "/"},
        {"wss://h:80/", true, "h", "80", "h:80", "/"},
        {"ws://h:443/", false, "h", "443", "h:443", "/"},
        {"ws://h:65535/", false, "h", "65535", "h:65535", "/"},
        {"ws://h:/", false, "h", "80", "h", "/"},
        // Path, query and fragment.
        {"ws://h?x=1", false, "h", "80", "h", "/?x=1"},
        {"ws://h/p#frag", false, "h", "80", "h", "/p"},
        {"ws://h#frag", false, "h", "80", "h", "/"},
        {"ws://h?#", false, "h", "80", "h", "/?"},
        {"ws://h//x", false, "h", "80", "h", "//x"},
        // User information is no part of the host.
        {"ws://user:pw@h:81/p", false, "h", "81", "h:81", "/p"},
        {"ws://a@b@h/p", false, "h", "80", "h", "/p"},
        {"ws://@h/x", false, "h", "80", "h", "/x"},
        // IPv6 addresses, bracketed again in the Host header.
        {"ws://[::1]:9000/p", false, "::1", "9000", "[::1]:9000", "/p"},
        {"ws://[::1]/p", false, "::1", "80", "[::1]", "/p"},
        {"ws://::1:9000/", false, "::1", "9000", "[::1]:9000", "/"},
        {"wss://[2001:db8::1]:443/q?a#b", true, "2001:db8::1", "443", "[2001:db8::1]", "/q?a"},
        {"wss://[::ffff:1.2.3.4]/", true, "::ffff:1.2.3.4", "443", "[::ffff:1.2.3.4]", "/"},
        {"ws://[fe80::1%eth0]:81/", false, "fe80::1%eth0", "81", "[fe80::1%eth0]:81", "/"},
        // Brackets around a name: a name, and no address.
        {"ws://[foo]/", false, "foo", "80", "foo", "/"},
        {"ws://a:b:80/", false, "a:b", "80", "a:b", "/"},
    };
    for (const auto& c : cases) {
        // All rows share one loop, so the trace names the URL of any failing expectation.
        SCOPED_TRACE(c.url);
        auto u = parse_url(c.url);
        // ASSERT_TRUE returns from the whole test, so a row that fails to parse ends it before u
        // is dereferenced below.
        ASSERT_TRUE(u.ok()) << u.error();
        EXPECT_EQ(u->tls, c.tls);
        EXPECT_EQ(u->host, c.host);
        EXPECT_EQ(u->port, c.port);
        EXPECT_EQ(u->host_header, c.host_header);
        EXPECT_EQ(u->target, c.target);
    }
}

TEST(WsUrl, FaultsCarryTheirText) {
    struct Case {
        const char* url;
        const char* error;
    } cases[] = {
        {"http://h/", "URL error: URL scheme not supported"},
        {"file:///x", "URL error: URL scheme not supported"},
        {"javascript:alert(1)", "URL error: URL scheme not supported"},
        {"ws:x://h", "URL error: URL scheme not supported"},
        {"1ws://h", "URL error: URL scheme not supported"},
        {"w_s://h", "URL error: URL scheme not supported"},
        {"://h", "URL error: URL scheme not supported"},
        {"h/p", "URL error: relative URL without a base"},
        {"ws:h", "URL error: relative URL without a base"},
        {"", "URL error: relative URL without a base"},
        {"ws://", "URL error: empty host"},
        {"ws://:80/x", "URL error: empty host"},
        {"ws://h@/x", "URL error: empty host"},
        {"ws://[::1/x", "URL error: invalid IPv6 address"},
        {"ws://[::1]x/", "URL error: invalid IPv6 address"},
        {"ws://h:99999/", "URL error: invalid port number"},
        {"ws://1.2.3.4:65536/", "URL error: invalid port number"},
        {"ws://h:8a/", "URL error: invalid port number"},
        {"ws://h:+80/", "URL error: invalid port number"},
        {"ws://h/\n", "URL error: the address holds a line feed (U+000A) at character 8, which no address may carry"},
        {"ws://h/a b", "URL error: the address holds a space (U+0020) at character 9, which no address may carry"},
        {"ws://h/p\r\nX-Injected: 1",
         "URL error: the address holds a carriage return (U+000D) at character 9, which "
         "no address may carry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto u = parse_url(c.url);
        // Stopping here on a URL that parsed keeps u.error() from being read off a successful
        // result.
        ASSERT_FALSE(u.ok());
        EXPECT_EQ(u.error(), c.error);
    }
}

}  // namespace
}  // namespace tallyvane::ws
