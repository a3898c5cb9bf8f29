// The rules of one HTTP exchange, without any I/O: the response head's lines
// and the body decision (app/http/http_head.hpp), the redirect decision
// (app/http/http_redirect.hpp), what a hop is sent with (app/http/http_hop.hpp), and
// what a hop's end makes of the exchange (app/http/http_outcome.hpp). The
// exchange itself, against loopback servers, is rest_client_test's.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/http/http_head.hpp"
#include "app/http/http_hop.hpp"
#include "app/http/http_outcome.hpp"
#include "app/http/http_redirect.hpp"

namespace tallyvane::http {
namespace {

// Each case gives one raw head line, line end included, and the kind, name and value
// read_head_line must return; name and value stay empty for every kind but Field.
TEST(HttpHead, LinesAreReadByTheirKind) {
    using Kind = HeadLine::Kind;
    struct Case {
        std::string line;
        Kind kind;
        std::string name, value;
    };
    // Only a bare CR LF or LF is End, so a line holding one blank is Other. The name runs up to
    // the first colon and is kept as sent, so "Name : v" keeps its blank and a URL's port colon
    // stays in the value. Before the value only blanks and tabs are skipped, so a lone CR there is
    // kept; after it, blanks, tabs and the line end are dropped.
    const Case cases[] = {
        {"\r\n", Kind::End, "", ""},
        {"\n", Kind::End, "", ""},
        {"HTTP/1.1 200 OK\r\n", Kind::Status, "", ""},
        {"HTTP/2 302\r\n", Kind::Status, "", ""},
        {"Location: /next\r\n", Kind::Field, "Location", "/next"},
        // Blanks and tabs go before the value; blanks, tabs and the line end after it.
        {"Content-Type:\t text/plain; charset=utf-8 \t\r\n", Kind::Field, "Content-Type", "text/plain; charset=utf-8"},
        {"location:/a b\n", Kind::Field, "location", "/a b"},
        {"X-Empty:   \r\n", Kind::Field, "X-Empty", ""},
        {"Location: \r/x\r\n", Kind::Field, "Location", "\r/x"},  // a carriage return before the value stays
        {"Name : v\r\n", Kind::Field, "Name ", "v"},              // the name as sent
        {"Location: http://h:8/x\r\n", Kind::Field, "Location", "http://h:8/x"},  // the first colon ends the name
        {"no colon here\r\n", Kind::Other, "", ""},
        {" \r\n", Kind::Other, "", ""},
        {"", Kind::Other, "", ""},
    };
    for (const auto& c : cases) {
        const HeadLine got = read_head_line(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.name, c.name) << c.line;
        EXPECT_EQ(got.value, c.value) << c.line;
    }
}

// Interim is 100 to 199 and success is 200 to 299; 0 and 99 fall in neither. The last two flags of
// body_wanted ask for the body on a success and on any other status, interim included. A 404 gets
// a body with (false, true) but not with (true, false); both flags true always want it, and both
// false never do.
TEST(HttpHead, StatusClassesAndTheBodyDecision) {
    struct Case {
        int status;
        bool interim, success;
        bool wanted_get, wanted_status_only;  // on success / on failure: {true, false} and {false, true}
    };
    const Case cases[] = {
        {100, true, false, false, true},  {199, true, false, false, true},  {200, false, true, true, false},
        {204, false, true, true, false},  {299, false, true, true, false},  {300, false, false, false, true},
        {302, false, false, false, true}, {404, false, false, false, true}, {503, false, false, false, true},
        {99, false, false, false, true},  {0, false, false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_interim(c.status), c.interim) << c.status;
        EXPECT_EQ(is_success(c.status), c.success) << c.status;
        EXPECT_EQ(body_wanted(c.status, true, false), c.wanted_get) << c.status;
        EXPECT_EQ(body_wanted(c.status, false, true), c.wanted_status_only) << c.status;
        EXPECT_TRUE(body_wanted(c.status, true, true)) << c.status;
        EXPECT_FALSE(body_wanted(c.status, false, false)) << c.status;
    }
}

// body_reserve gives the room to set aside from the announced length and the bound max. It is
// nothing when no length (-1) or zero is announced, or when the length passes max; otherwise it is
// the length capped at 8 MiB. With max at 64 MiB, 8 MiB plus one byte reserves 8 MiB, while 64 MiB
// plus one reserves 0.
TEST(HttpHead, RoomForTheAnnouncedBody) {
    // 64 << 20 bytes, or 64 MiB.
    const std::size_t max = std::size_t{64} << 20;
    struct Case {
        std::int64_t announced;
        std::size_t max, reserve;
    };
    const Case cases[] = {
        {-1, max, 0},  // no length announced
        {0, max, 0},
        {1234, max, 1234},
        {std::int64_t{8} << 20, max, std::size_t{8} << 20},
        {(std::int64_t{8} << 20) + 1, max, std::size_t{8} << 20},  // no more than 8 MiB on the server's word
        {std::int64_t{64} << 20, max, std::size_t{8} << 20},
        {(std::int64_t{64} << 20) + 1, max, 0},  // beyond the bound: it fails as it arrives
        {100, 99, 0},
        {100, 100, 100},
    };
    for (const auto& c : cases) EXPECT_EQ(body_reserve(c.announced, c.max), c.reserve) << c.announced << "/" << c.max;
}

// Only 301, 302, 303, 307 and 308 redirect, and only with a non-empty Location; 300, 304, 305 and
// 306 stand as responses.
TEST(HttpRedirect, WhichResponsesAreRedirects) {
    for (int status : {301, 302, 303, 307, 308}) {
        EXPECT_TRUE(is_redirect(status, "/x")) << status;
        EXPECT_FALSE(is_redirect(status, "")) << status << ": without a Location the response stands";
    }
    for (int status : {200, 300, 304, 305, 306, 309, 404}) EXPECT_FALSE(is_redirect(status, "/x")) << status;
}

// A hop holds, in order, the status, whether the last request was a POST, the current and target
// schemes, the redirects already followed, and the most allowed. A redirect is followed while that
// count is below the most, so with ten allowed a count of 9 goes on and 10 stops. Scheme names
// compare without regard to case: https may not drop to http, and file, ftp or an empty scheme are
// refused.
TEST(HttpRedirect, FollowOrRefuseAndTheNextMethod) {
    struct Case {
        const char* what;
        RedirectHop hop;
        bool follow, as_get;
    };
    const Case cases[] = {
        {"same scheme", {302, false, "http", "http", 0, 10}, true, false},
        {"up to TLS", {302, false, "http", "https", 0, 10}, true, false},
        {"TLS to TLS", {307, false, "https", "https", 0, 10}, true, false},
        {"the tenth of ten", {307, false, "http", "http", 9, 10}, true, false},
        {"the eleventh of ten", {307, false, "http", "http", 10, 10}, false, false},
        {"none allowed", {302, false, "http", "http", 0, 0}, false, false},
        {"down from TLS", {302, false, "https", "http", 0, 10}, false, false},
        {"down from TLS, any case", {302, false, "HTTPS", "Http", 0, 10}, false, false},
        {"to a file", {302, false, "https", "file", 0, 10}, false, false},
        {"to ftp", {302, false, "http", "ftp", 0, 10}, false, false},
        {"to no scheme", {302, false, "http", "", 0, 10}, false, false},
        {"scheme in capitals", {302, false, "http", "HTTPS", 0, 10}, true, false},
        // The method: 303 always goes on as a GET; 301 and 302 only after a POST.
        {"303 after a GET", {303, false, "http", "http", 0, 10}, true, true},
        {"303 after a POST", {303, true, "http", "http", 0, 10}, true, true},
        {"301 after a POST", {301, true, "http", "http", 0, 10}, true, true},
        {"302 after a POST", {302, true, "http", "http", 0, 10}, true, true},
        {"307 after a POST", {307, true, "http", "http", 0, 10}, true, false},
        {"308 after a POST", {308, true, "http", "http", 0, 10}, true, false},
        {"301 after a GET", {301, false, "http", "http", 0, 10}, true, false},
    };
    for (const auto& c : cases) {
        const RedirectStep step = next_redirect(c.hop);
        EXPECT_EQ(step.follow, c.follow) << c.what;
        // as_get is checked only for followed hops; for a refused hop its value is not part of the
        // rule.
        if (step.follow) {
            EXPECT_EQ(step.as_get, c.as_get) << c.what;
        }
    }
}

// request_header_lines always starts with the three base lines in that order, then adds
// Content-Type when json is set, then X-API-Key. An absent or empty key adds nothing, and a key of
// blanks alone gives the semicolon form of an empty header. Any other key follows ": " as given,
// blanks included.
TEST(HttpHop, HeaderLinesAndTheKeyAsAHeaderValue) {
    using Lines = std::vector<std::string>;
    const Lines base{"Accept: */*", "User-Agent:", "Expect:"};
    struct Case {
        bool json;
        std::optional<std::string> key;
        Lines extra;
    };
    const Case cases[] = {
        {false, std::nullopt, {}},
        {false, "", {}},  // an empty key: no header
        {false, "k-1", {"X-API-Key: k-1"}},
        {true, std::nullopt, {"Content-Type: application/json"}},
        {true, "k", {"Content-Type: application/json", "X-API-Key: k"}},
        {false, " \t ", {"X-API-Key;"}},  // blanks alone: sent as an empty header
        {false, " k ", {"X-API-Key:  k "}},
    };
    for (const auto& c : cases) {
        // The expected list is the base lines followed by the case's extra lines, in that order.
        Lines want = base;
        want.insert(want.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(request_header_lines(c.json, c.key), want) << c.json << " " << c.key.value_or("<none>");
    }

    // Tabs and bytes above 0x7F pass; CR, LF, NUL, the other control bytes below 0x20, and 0x7F
    // fail.
    for (std::string_view good : {"", "abc", "a\tb", "\xC3\xA9", "~!@#"}) EXPECT_TRUE(valid_header_value(good)) << good;
    // The length is given so that the view keeps the NUL; built from the bare literal, the view
    // would end at "a".
    const std::string_view bad[] = {"a\rb", "a\nb", std::string_view("a\0b", 3), "\x1F", "\x7F", "k\x01"};
    for (std::string_view b : bad) EXPECT_FALSE(valid_header_value(b)) << b;

    EXPECT_TRUE(is_web_scheme("http"));
    EXPECT_TRUE(is_web_scheme("https"));
    // is_web_scheme matches lower case only, unlike the redirect rule, where "HTTPS" counts.
    for (const char* other : {"ftp", "file", "ws", "", "HTTP"}) EXPECT_FALSE(is_web_scheme(other)) << other;
}

// For the hop's own scheme, proxy_for takes the lower-case variable, then the upper-case one, then
// all_proxy or ALL_PROXY. A variable set to the empty string counts as unset, and the other
// scheme's variable is never used. The exclusion list is read the same way, with no_proxy before
// NO_PROXY.
TEST(HttpHop, ProxyByTheHopsSchemeFromTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Env env;
        const char* scheme;
        ProxyChoice choice;
    };
    const Case cases[] = {
        {"none", {}, "http", {"", ""}},
        {"http", {{"http_proxy", "p1"}, {"https_proxy", "p2"}}, "http", {"p1", ""}},
        {"https", {{"http_proxy", "p1"}, {"https_proxy", "p2"}}, "https", {"p2", ""}},
        {"upper-case http", {{"HTTP_PROXY", "P1"}}, "http", {"P1", ""}},
        {"upper-case https", {{"HTTPS_PROXY", "P2"}}, "https", {"P2", ""}},
        {"lower case wins", {{"http_proxy", "lo"}, {"HTTP_PROXY", "UP"}}, "http", {"lo", ""}},
        {"an empty one counts as none", {{"http_proxy", ""}, {"HTTP_PROXY", "UP"}}, "http", {"UP", ""}},
        {"all, for either", {{"all_proxy", "a"}}, "https", {"a", ""}},
        {"ALL", {{"ALL_PROXY", "A"}}, "http", {"A", ""}},
        {"the scheme's own first", {{"all_proxy", "a"}, {"https_proxy", "s"}}, "https", {"s", ""}},
        {"another scheme's is not taken", {{"https_proxy", "s"}}, "http", {"", ""}},
        {"no_proxy", {{"http_proxy", "p"}, {"no_proxy", "localhost"}, {"NO_PROXY", "x"}}, "http", {"p", "localhost"}},
        {"NO_PROXY", {{"NO_PROXY", "x"}}, "http", {"", "x"}},
    };
    for (const auto& c : cases) {
        // The lookup returns nullptr for an unset name and otherwise points into the case's map,
        // which outlives the call.
        const Environment env = [&c](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        const ProxyChoice got = proxy_for(c.scheme, env);
        EXPECT_EQ(got.proxy, c.choice.proxy) << c.what;
        EXPECT_EQ(got.no_proxy, c.choice.no_proxy) << c.what;
    }

    // Only an https scheme followed by "://", in any case, means the proxy is reached over TLS;
    // "https:/p", a bare host and other schemes do not.
    for (const char* tls : {"https://p:3128", "HTTPS://p"}) EXPECT_TRUE(proxy_speaks_tls(tls)) << tls;
    for (const char* plain : {"", "http://p:3128", "p:3128", "socks5://p", "https:/p"})
        EXPECT_FALSE(proxy_speaks_tls(plain)) << plain;
}

// certificate_host drops the brackets of an IPv6 literal and any zone after a percent sign,
// whether the sign is written as %25 or bare. Names and IPv4 addresses pass unchanged, and a lone
// "[" with no closing bracket stays as it is.
TEST(HttpHop, TheHostTheCertificateMustName) {
    struct Case {
        std::string host, name;
    };
    const Case cases[] = {
        {"example.com", "example.com"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"127.0.0.1", "127.0.0.1"},
        {"[::1]", "::1"},
        {"[fe80::1%25eth0]", "fe80::1"},
        {"[fe80::1%eth0]", "fe80::1"},
        {"[]", ""},
        {"[", "["},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(certificate_host(c.host), c.name) << c.host;
}

// Going by the case labels, the five HopEnd values are: stopped after the head, the transfer ended
// well, a head arrived, the status, and refused before sending. With no head the verdict is a send
// failure, or a builder failure when the request was refused before sending, even if the transfer
// ended well. A whole response stands whatever its status, and a stop after the head gives the
// response without its body. A body cut short fails only on a success status, so a cut-short 500
// still stands without its body.
TEST(HttpOutcome, WhatTheEndOfAHopMakesOfTheExchange) {
    using V = HopVerdict;
    struct Case {
        const char* what;
        HopEnd end;
        HopVerdict verdict;
    };
    const Case cases[] = {
        {"the whole response", {false, true, true, 200, false}, V::Response},
        {"a failure status read whole", {false, true, true, 404, false}, V::Response},
        {"stopped after the head", {true, false, true, 404, false}, V::ResponseWithoutBody},
        {"stopped after a success head", {true, false, true, 204, false}, V::ResponseWithoutBody},
        {"a success cut short", {false, false, true, 200, false}, V::BodyFailure},
        {"a failure status cut short", {false, false, true, 500, false}, V::ResponseWithoutBody},
        {"no head, refused before sending", {false, false, false, 0, true}, V::BuilderFailure},
        {"no head once connected", {false, false, false, 0, false}, V::SendFailure},
        {"no head, yet the transfer ended well", {false, true, false, 0, false}, V::SendFailure},
    };
    for (const auto& c : cases) EXPECT_EQ(judge_hop(c.end), c.verdict) << c.what;
}

// Client and Builder share the text "builder error". Builder, Send and Redirect add "for url
// (...)" only when the url is non-empty, and Body never shows the url.
TEST(HttpOutcome, FailureTexts) {
    using K = Failure::Kind;
    struct Case {
        Failure failure;
        const char* text;
    };
    const Case cases[] = {
        {{K::Client, ""}, "builder error"},
        {{K::Builder, ""}, "builder error"},
        {{K::Builder, "ftp://h/x"}, "builder error for url (ftp://h/x)"},
        {{K::Send, "http://h/x"}, "error sending request for url (http://h/x)"},
        {{K::Send, ""}, "error sending request"},
        {{K::Redirect, "https://h/a"}, "error following redirect for url (https://h/a)"},
        {{K::Body, "http://h/x"}, "request or response body error"},
        {{K::Body, ""}, "request or response body error"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.failure.description(), c.text) << c.text;
}

}  // namespace
}  // namespace tallyvane::http
