// The REST call procedure against our loopback HTTP(S) server: what goes out
// (headers, key, body, method, URL), the error texts for every way a call
// fails, redirects and where the key may go, proxies from the environment,
// certificate checks, the body bound, and calls that must not hold each
// other up.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/http/http_client.hpp"
#include "app/rest/rest_client.hpp"
#include "core/log_text.hpp"
#include "tests/support/servers/http_test_server.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpTestServer;

class RestCall : public ::testing::Test {
protected:
    test::NoProxyEnv no_proxies_;

    // One call to base + path, answered as the call procedure answers it.
    static Result<std::string> call(const std::string& base, rest::Call c, std::optional<std::string> key = {},
                                    http::Options options = fast()) {
        return rt::block_on(rest::call(rest::ServerAccess{base, std::move(key)}, std::move(c), std::move(options)));
    }
    static Result<std::string> get(const std::string& base, const std::string& path = "/api/x",
                                   std::optional<std::string> key = {}, http::Options options = fast()) {
        rest::Call c;
        c.path = path;
        return call(base, std::move(c), std::move(key), std::move(options));
    }
    static rest::Call watchlist(http::Method method, std::string body = R"({"symbols":["AAPL"]})") {
        rest::Call c;
        c.method = method;
        c.path = "/api/patterns/watchlist";
        c.json_body = std::move(body);
        c.answer = rest::Answer::StatusOnly;
        return c;
    }
    // A short deadline, so the slow-server cases end quickly.
    static http::Options fast() {
        http::Options o;
        o.total_timeout = 1500ms;
        return o;
    }
    static std::string text(const Result<std::string>& r) { return r ? "ok:" + *r : "error:" + r.error(); }
};

TEST_F(RestCall, RequestCarriesAcceptAndTheKeyAsGivenAndNothingElse) {
    HttpTestServer server;
    server.on("/api/x", HttpReply::json("[1]"));
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> sent;  // the X-API-Key line as sent, or none
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"k-123", "X-API-Key: k-123\r\n"},
        {"  padded\t ", "X-API-Key:   padded\t \r\n"},
        {"caf\xC3\xA9", "X-API-Key: caf\xC3\xA9\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.value_or("<none>"));
        const std::size_t before = server.requests().size();
        rest::Call request;
        request.path = "/api/x";
        request.query = "limit=5";
        EXPECT_EQ(text(call(server.base(), std::move(request), c.key)), "ok:[1]");
        ASSERT_EQ(server.requests().size(), before + 1);
        const auto r = server.requests().back();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/api/x?limit=5");
        EXPECT_EQ(r.header("Accept"), "*/*");
        EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
        for (const char* absent : {"User-Agent", "Accept-Encoding", "Expect", "Content-Type", "Authorization"})
            EXPECT_FALSE(r.header(absent)) << absent;
        if (c.sent) {
            EXPECT_NE(r.raw_head.find("\r\n" + *c.sent), std::string::npos) << r.raw_head;
        } else {
            EXPECT_FALSE(r.header("X-API-Key"));
        }
    }
}

TEST_F(RestCall, AKeyOrUrlThatCannotBeSentIsTheBuilderErrorAndNothingIsSent) {
    HttpTestServer server;
    const std::string base = server.base();
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string base;
        std::optional<std::string> key;
        std::string error;
    };
    const Case cases[] = {
        {base, std::string("line\nfeed"), "HTTP request failed: builder error"},
        {base, std::string("cr\rlf"), "HTTP request failed: builder error"},
        {base, std::string("del\x7F"), "HTTP request failed: builder error"},
        {base, std::string("nul\x01"), "HTTP request failed: builder error"},
        // An empty base: the URL is relative.
        {"", std::nullopt, "HTTP request failed: builder error"},
        // No scheme is guessed.
        {"127.0.0.1:" + port, std::nullopt, "HTTP request failed: builder error"},
        // "localhost:" reads as a scheme of its own.
        {"localhost:" + port, std::nullopt,
         "HTTP request failed: builder error for url (localhost:" + port + "/api/x)"},
        {"ftp://127.0.0.1:" + port, std::nullopt,
         "HTTP request failed: builder error for url (ftp://127.0.0.1:" + port + "/api/x)"},
        {"file://", std::nullopt, "HTTP request failed: builder error for url (file:///api/x)"},
        // A login in the URL is never shown.
        {"ftp://user:pw@127.0.0.1:" + port, std::nullopt,
         "HTTP request failed: builder error for url (ftp://***@127.0.0.1:" + port + "/api/x)"},
        // A space in the base cannot be part of a URL.
        {" " + base, std::nullopt, "HTTP request failed: builder error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " / " + c.key.value_or("<none>"));
        EXPECT_EQ(text(get(c.base, "/api/x", c.key)), "error:" + c.error);
    }
    EXPECT_EQ(server.connections(), 0u);
}

// Addresses made to reach other headers, hosts or schemes: none reaches the
// server (which records every request line), each fails at once, and one
// holding a control character or a space says why in the log.
TEST_F(RestCall, HostileAddressesAreRefusedBeforeAnythingIsSent) {
    HttpTestServer server;
    server.on("/api/x", HttpReply::json("[]"));
    const std::string base = server.base();
    // The character number of the k-th byte of the part after base.
    auto at = [&base](std::size_t k) { return " at character " + std::to_string(base.size() + 1 + k); };
    struct Case {
        std::string base;
        std::string error;
        std::string warning;  // the reason in the WARN line, "" for none
    };
    const std::string builder = "HTTP request failed: builder error";
    const Case cases[] = {
        {base + "/x\r\nX-Injected: yes\r\n", builder, "a carriage return (U+000D)" + at(2)},
        {base + "\nX-Injected: yes", builder, "a line feed (U+000A)" + at(0)},
        {base + "/a b", builder, "a space (U+0020)" + at(2)},
        {base + "\t", builder, "a tab (U+0009)" + at(0)},
        {base + std::string("\0x", 2), builder, "a NUL character (U+0000)" + at(0)},
        {base + "\x7F", builder, "a control character (U+007F)" + at(0)},
        // Characters, not bytes, are counted: "é" is one.
        {base + "/caf\xC3\xA9\xC2\x85", builder, "a control character (U+0085)" + at(5)},
        {"http://127.0.0.1\r\n:" + std::to_string(server.port()), builder,
         "a carriage return (U+000D) at character 17"},
        // Other schemes fail for their scheme, read or not.
        {"javascript:alert(1)", builder + " for url (javascript:alert(1)/api/x)", ""},
        {"JavaScript:alert(1)", builder + " for url (javascript:alert(1)/api/x)", ""},
        {"file:///etc/passwd", builder + " for url (file:///etc/passwd/api/x)", ""},
        {"data:text/plain,hi", builder + " for url (data:text/plain,hi/api/x)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(log::escape_controls(c.base));
        test::LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(text(get(c.base)), "error:" + c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        const auto warned = log.matching("WARN tallyvane_gui: Request not sent: the address holds ");
        if (c.warning.empty()) {
            EXPECT_TRUE(warned.empty()) << log.joined();
        } else {
            ASSERT_EQ(warned.size(), 1u) << log.joined();
            EXPECT_NE(warned[0].find(c.warning + ", which no address may carry"), std::string::npos) << warned[0];
        }
        EXPECT_TRUE(log.unescaped().empty()) << log.joined();
    }
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

// A peer that answers with something other than an HTTP response head: the
// request went out, so the call fails as a failure of sending, with the URL.
TEST_F(RestCall, PeersThatDoNotSpeakHttpFailAsSending) {
    HttpTestServer server;
    const std::string sending =
        "error:HTTP request failed: error sending request for url (" + server.base() + "/api/x)";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"SSH banner", "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n"},
        {"two-digit status", "HTTP/1.1 99 Odd\r\nContent-Length: 0\r\n\r\n"},
        {"interim response, then a body", "HTTP/1.1 100 Continue\r\n\r\n[1,2,3]"},
        {"TLS record", std::string("\x16\x03\x01\x00\x05hello", 10)},
        {"head cut short", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"},
        {"status line alone", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("/api/x", HttpReply::raw_bytes(c.bytes));
        server.on("/api/patterns/watchlist", HttpReply::raw_bytes(c.bytes));
        const std::size_t before = server.requests().size();
        EXPECT_EQ(text(get(server.base())), sending);
        EXPECT_EQ(server.requests().size(), before + 1);  // it was sent
        // The watchlist form reads the answer the same way.
        EXPECT_EQ(
            text(call(server.base(), watchlist(http::Method::Post))),
            "error:HTTP request failed: error sending request for url (" + server.base() + "/api/patterns/watchlist)");
    }
}

TEST_F(RestCall, BaseUrlIsUsedUnchangedAndCredentialsInItAreBasicAuthNeverShown) {
    HttpTestServer server;
    server.on("//api/x", HttpReply::json("{}"));
    // A trailing "/" stays: the path begins with two slashes.
    EXPECT_EQ(text(get(server.base() + "/")), "ok:{}");
    EXPECT_EQ(server.requests().back().target, "//api/x");

    server.on("/api/x", HttpReply::json("{}"));
    test::LogCapture log;
    const std::string with_login = "http://user:s%20cret@127.0.0.1:" + std::to_string(server.port());
    rest::Call c;
    c.path = "/api/x";
    c.log_prefix = "Fetching x from: ";
    EXPECT_EQ(text(call(with_login, std::move(c))), "ok:{}");
    EXPECT_EQ(server.requests().back().header("Authorization"), "Basic dXNlcjpzIGNyZXQ=");  // user:s cret
    EXPECT_EQ(log.matching("Fetching x from: ").size(), 1u);
    EXPECT_NE(log.joined().find("Fetching x from: http://***@127.0.0.1:" + std::to_string(server.port()) + "/api/x"),
              std::string::npos)
        << log.joined();
    EXPECT_EQ(log.joined().find("cret"), std::string::npos);

    // Neither in an error text.
    const std::string refused = "http://user:s3cret@127.0.0.1:" + std::to_string(test::closed_port());
    auto failed = get(refused);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().find("s3cret"), std::string::npos) << failed.error();
}

TEST_F(RestCall, FailuresBeforeAndAfterTheHeadHaveTheirTexts) {
    HttpTestServer server;
    const std::string url = server.base() + "/api/x";
    HttpReply slow_head = HttpReply::json("[]");
    slow_head.head_pause = 5s;
    HttpReply slow_body = HttpReply::json(std::string(2000, ' ') + "[]");
    slow_body.body_pieces = 4;
    slow_body.body_pause = 700ms;
    HttpReply cut = HttpReply::json("[1,2");
    cut.content_length = false;
    cut.headers.emplace_back("Content-Length", "100");  // promises more than it sends
    HttpReply unread = HttpReply::json(std::string(1000, 'x'), 404);
    unread.body_pieces = 2;
    unread.body_pause = 20s;  // waiting for this body would run into the deadline
    HttpReply nothing;
    nothing.no_reply = true;
    struct Case {
        const char* name;
        HttpReply reply;
        std::string expected;
    };
    const Case cases[] = {
        {"slow head", slow_head, "error:HTTP request failed: error sending request for url (" + url + ")"},
        {"no reply", nothing, "error:HTTP request failed: error sending request for url (" + url + ")"},
        {"slow body", slow_body, "error:Failed to parse response: request or response body error"},
        {"cut body", cut, "error:Failed to parse response: request or response body error"},
        {"status with body left unread", unread, "error:API returned status 404 Not Found"},
        {"unregistered status", HttpReply::status_only(599, "x"),
         "error:API returned status 599 <unknown status code>"},
        {"server error", HttpReply::status_only(500), "error:API returned status 500 Internal Server Error"},
        {"3xx not followed", HttpReply::status_only(304), "error:API returned status 304 Not Modified"},
        {"204", HttpReply::status_only(204), "ok:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("/api/x", c.reply);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(text(get(server.base())), c.expected);
        // Nothing waits past the deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port());
    EXPECT_EQ(text(get(refused)), "error:HTTP request failed: error sending request for url (" + refused + "/api/x)");
}

TEST_F(RestCall, DeadlineIsTenSecondsForTheWholeExchange) {
    HttpTestServer server;
    HttpReply late = HttpReply::json("[]");
    late.head_pause = 11s;
    server.on("/api/x", late);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(text(get(server.base(), "/api/x", std::nullopt, http::Options{})),
              "error:HTTP request failed: error sending request for url (" + server.base() + "/api/x)");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 9900ms);
    EXPECT_LT(took, 10900ms);
}

TEST_F(RestCall, BodyIsBoundedTo64MiB) {
    HttpTestServer server;
    const std::size_t limit = std::size_t{64} << 20;
    server.on("/api/big", HttpReply::json("\"" + std::string(limit - 2, 'a') + "\""));
    server.on("/api/bigger", HttpReply::json("\"" + std::string(limit - 1, 'a') + "\""));
    http::Options options;
    auto fits = get(server.base(), "/api/big", std::nullopt, options);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->size(), limit);
    EXPECT_EQ(text(get(server.base(), "/api/bigger", std::nullopt, options)),
              "error:Failed to parse response: request or response body error");
}

TEST_F(RestCall, RedirectsAreFollowedAndTheKeyStaysWithTheOrigin) {
    HttpTestServer server, other;
    server.on("/api/final", HttpReply::json("\"here\""));
    other.on("/api/final", HttpReply::json("\"there\""));
    struct Case {
        const char* name;
        std::string location;
        std::string answer;
        bool key_on_second;
        HttpTestServer* second;
    };
    const Case cases[] = {
        {"same origin, relative", "/api/final", "ok:\"here\"", true, &server},
        {"same origin, absolute", server.base() + "/api/final", "ok:\"here\"", true, &server},
        {"other host name, same server", server.base("localhost") + "/api/final", "ok:\"here\"", false, &server},
        {"other port", other.base() + "/api/final", "ok:\"there\"", false, &other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("/api/start", HttpReply::redirect(302, c.location));
        const std::size_t before = c.second->requests("/api/final").size();
        EXPECT_EQ(text(get(server.base(), "/api/start", "secret-key")), c.answer);
        const auto first = server.requests("/api/start").back();
        EXPECT_EQ(first.header("X-API-Key"), "secret-key");
        const auto finals = c.second->requests("/api/final");
        ASSERT_EQ(finals.size(), before + 1);
        EXPECT_EQ(finals.back().header("X-API-Key").has_value(), c.key_on_second);
    }
    // A redirect to a status error: the final status decides.
    server.on("/api/start", HttpReply::redirect(301, "/api/missing"));
    EXPECT_EQ(text(get(server.base(), "/api/start")), "error:API returned status 404 Not Found");
}

TEST_F(RestCall, TenRedirectsAreFollowedAndTheEleventhFails) {
    HttpTestServer server;
    std::vector<HttpReply> chain;
    for (int i = 0; i < 10; ++i) chain.push_back(HttpReply::redirect(307, "/api/hop"));
    chain.push_back(HttpReply::json("\"end\""));
    server.on("/api/hop", chain);
    EXPECT_EQ(text(get(server.base(), "/api/hop")), "ok:\"end\"");
    EXPECT_EQ(server.requests("/api/hop").size(), 11u);

    server.on("/api/loop", HttpReply::redirect(302, "/api/loop"));
    EXPECT_EQ(text(get(server.base(), "/api/loop")),
              "error:HTTP request failed: error following redirect for url (" + server.base() + "/api/loop)");
    EXPECT_EQ(server.requests("/api/loop").size(), 11u);
}

TEST_F(RestCall, RedirectsAwayFromTlsOrToOtherSchemesAreRefused) {
    HttpTestServer tls({.tls = true});
    HttpTestServer plain;
    plain.on("/api/x", HttpReply::json("[]"));
    http::Options options = fast();
    options.extra_ca_pem = tls.ca_pem();
    const std::string url = tls.base() + "/api/start";
    for (const std::string& location :
         {plain.base() + "/api/x", std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x")}) {
        SCOPED_TRACE(location);
        tls.on("/api/start", HttpReply::redirect(302, location));
        EXPECT_EQ(text(get(tls.base(), "/api/start", "k", options)),
                  "error:HTTP request failed: error following redirect for url (" + url + ")");
    }
    EXPECT_TRUE(plain.requests().empty());
    // https to https stays allowed.
    tls.on("/api/start", HttpReply::redirect(302, "/api/x"));
    tls.on("/api/x", HttpReply::json("[2]"));
    EXPECT_EQ(text(get(tls.base(), "/api/start", "k", options)), "ok:[2]");
}

TEST_F(RestCall, WatchlistFormSendsJsonAndReadsTheBodyOnlyOnFailure) {
    HttpTestServer server;
    // Success: the body is not read (it would take longer than the deadline).
    HttpReply ok = HttpReply::status_only(204);
    ok.status = 200;
    ok.body = std::string(100, 'x');
    ok.body_pieces = 2;
    ok.body_pause = 20s;
    server.on("/api/patterns/watchlist", ok);
    EXPECT_EQ(text(call(server.base(), watchlist(http::Method::Post), "k")), "ok:");
    auto r = server.requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, R"({"symbols":["AAPL"]})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Content-Length"), "20");
    EXPECT_LT(r.raw_head.find("Content-Type:"), r.raw_head.find("X-API-Key:"));

    struct Case {
        HttpReply reply;
        std::string error;
    };
    HttpReply latin = HttpReply::status_only(409, "caf\xE9");
    latin.headers = {{"Content-Type", "text/plain; charset=ISO-8859-1"}};
    HttpReply broken = HttpReply::status_only(502, "ab\xFF");
    HttpReply cyrillic = HttpReply::status_only(409, "\xEE\xF8\xE8\xE1\xEA\xE0");  // "ошибка"
    cyrillic.headers = {{"Content-Type", "text/plain; charset=windows-1251"}};
    // Bytes that Shift_JIS has no character for, amid text it has.
    HttpReply lying = HttpReply::status_only(422, "\x83\x47\xA0\xFD tail");
    lying.headers = {{"Content-Type", "application/json; charset=Shift_JIS"}};
    const Case cases[] = {
        {HttpReply::json(R"({"error": "bad symbol"})", 400),
         "API returned status 400 Bad Request: {\"error\": \"bad symbol\"}"},
        {HttpReply::status_only(500), "API returned status 500 Internal Server Error: "},
        {latin, "API returned status 409 Conflict: caf\xC3\xA9"},
        {broken, "API returned status 502 Bad Gateway: ab\xEF\xBF\xBD"},
        {cyrillic, "API returned status 409 Conflict: \xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0"},
        {lying, "API returned status 422 Unprocessable Entity: \xE3\x82\xA8\xEF\xBF\xBD\xEF\xBF\xBD tail"},
    };
    for (const auto& c : cases) {
        server.on("/api/patterns/watchlist", c.reply);
        EXPECT_EQ(text(call(server.base(), watchlist(http::Method::Delete))), "error:" + c.error);
        EXPECT_EQ(server.requests().back().method, "DELETE");
        EXPECT_EQ(server.requests().back().body, R"({"symbols":["AAPL"]})");
    }

    // 303 (and 301/302 after a POST) go on as a GET without the body; 307 keeps both.
    server.on("/api/moved", HttpReply::status_only(200));
    for (int status : {303, 307}) {
        server.on("/api/patterns/watchlist", HttpReply::redirect(status, "/api/moved"));
        EXPECT_EQ(text(call(server.base(), watchlist(http::Method::Post))), "ok:");
        r = server.requests().back();
        EXPECT_EQ(r.method, status == 303 ? "GET" : "POST") << status;
        EXPECT_EQ(r.body, status == 303 ? "" : R"({"symbols":["AAPL"]})") << status;
    }
}

TEST_F(RestCall, ProxyVariablesAreReadAtEveryCall) {
    HttpTestServer proxy, direct;
    proxy.on("/api/x", HttpReply::json("\"proxy\""));
    direct.on("/api/x", HttpReply::json("\"direct\""));
    const std::string proxy_url = proxy.base();
    const std::string target = "http://127.0.0.1:" + std::to_string(direct.port());
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> env;
        std::string answer;
    };
    const Case cases[] = {
        {"none", {}, "\"direct\""},
        {"HTTP_PROXY", {{"HTTP_PROXY", proxy_url}}, "\"proxy\""},
        {"http_proxy", {{"http_proxy", proxy_url}}, "\"proxy\""},
        {"lower case wins", {{"http_proxy", proxy_url}, {"HTTP_PROXY", "http://127.0.0.1:1"}}, "\"proxy\""},
        {"ALL_PROXY", {{"ALL_PROXY", proxy_url}}, "\"proxy\""},
        {"HTTPS_PROXY is for https", {{"HTTPS_PROXY", proxy_url}}, "\"direct\""},
        {"NO_PROXY", {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "127.0.0.1"}}, "\"direct\""},
        {"no_proxy", {{"HTTP_PROXY", proxy_url}, {"no_proxy", "localhost,127.0.0.1"}}, "\"direct\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<test::ScopedEnv>> env;
        for (const auto& [name, value] : c.env) env.push_back(std::make_unique<test::ScopedEnv>(name, value.c_str()));
        EXPECT_EQ(text(get(target, "/api/x", "k")), "ok:" + c.answer);
    }
    // Through the proxy the request names the whole URL, and carries the key
    // for the origin it is meant for.
    const auto via = proxy.requests("/api/x");
    ASSERT_FALSE(via.empty());
    EXPECT_EQ(via.front().target, target + "/api/x");
    EXPECT_EQ(via.front().header("X-API-Key"), "k");

    // A host that only the proxy could reach.
    test::ScopedEnv env("HTTP_PROXY", proxy_url.c_str());
    EXPECT_EQ(text(get("http://upstream.invalid", "/api/x")), "ok:\"proxy\"");
    EXPECT_EQ(proxy.requests().back().target, "http://upstream.invalid/api/x");
}

TEST_F(RestCall, CertificatesAreCheckedByTheirAlternativeNamesOnly) {
    struct Case {
        HttpTestServer::Certificate certificate;
        const char* host;
        bool trusted;
        bool ok;
    };
    using C = HttpTestServer::Certificate;
    const Case cases[] = {
        {C::AltNames, "127.0.0.1", true, true},        {C::AltNames, "localhost", true, true},
        {C::AltNames, "127.0.0.1", false, false},  // an authority the system does not know
        {C::CommonNameOnly, "localhost", true, false}, {C::CommonNameIpOnly, "127.0.0.1", true, false},
    };
    for (const auto& c : cases) {
        HttpTestServer server({.tls = true, .certificate = c.certificate});
        server.on("/api/x", HttpReply::json("[]"));
        SCOPED_TRACE(server.base(c.host));
        http::Options options = fast();
        if (c.trusted) options.extra_ca_pem = server.ca_pem();
        EXPECT_EQ(text(get(server.base(c.host), "/api/x", "k", options)),
                  c.ok
                      ? "ok:[]"
                      : "error:HTTP request failed: error sending request for url (" + server.base(c.host) + "/api/x)");
        // A refused certificate gets no request, and so no key.
        EXPECT_EQ(server.requests().size(), c.ok ? 1u : 0u);
    }
}

TEST_F(RestCall, ASlowServerHoldsUpNoOtherCall) {
    HttpTestServer slow, quick;
    HttpReply held = HttpReply::json("\"slow\"");
    held.hold = true;
    slow.on("/api/x", held);
    quick.on("/api/x", HttpReply::json("\"quick\""));
    http::Options options;  // the full deadline
    std::vector<std::future<Result<std::string>>> pending;
    for (int i = 0; i < 3; ++i)
        pending.push_back(std::async(std::launch::async, [&] { return get(slow.base(), "/api/x", {}, options); }));
    ASSERT_TRUE(test::wait_until([&] { return slow.requests().size() == 3; }));
    // While three calls wait for their answers, more calls come and go.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(text(get(quick.base(), "/api/x", {}, options)), "ok:\"quick\"");
    slow.release();
    for (auto& p : pending) EXPECT_EQ(text(p.get()), "ok:\"slow\"");
    EXPECT_EQ(slow.connections(), 3u);
}

// The call's socket is close-on-exec, plain and under TLS: no program the
// process starts inherits a connection to the server.
TEST_F(RestCall, TheConnectionIsCloseOnExec) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        HttpTestServer server({.tls = tls});
        HttpReply held = HttpReply::json("[]");
        held.hold = true;
        server.on("/api/x", held);
        http::Options options;
        options.extra_ca_pem = tls ? server.ca_pem() : std::string();
        auto pending = std::async(std::launch::async, [&] { return get(server.base(), "/api/x", {}, options); });
        ASSERT_TRUE(test::wait_until([&] { return server.requests().size() == 1; }));
        const auto fds = test::sockets_connected_to(server.port());
        EXPECT_EQ(fds.size(), 1u);
        for (int fd : fds) EXPECT_TRUE(test::is_close_on_exec(fd)) << fd;
        server.release();
        EXPECT_EQ(text(pending.get()), "ok:[]");
    }
}

}  // namespace
}  // namespace tallyvane
