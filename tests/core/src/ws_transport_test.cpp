// The WebSocket connection against the loopback test server: what arrives in
// which order, what goes back, TLS verification, and failures.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "core/src/ws/ws_transport.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/ws_run.hpp"

namespace tallyvane {
namespace {

namespace asio = boost::asio;
using test::ServerStep;
using test::WsTestServer;
using ws::Frame;

// One item as the tests compare it: its kind, its text (the close reason for a close, the payload
// otherwise) and the close code, which is empty unless a close carried one.
struct Seen {
    Frame::Kind kind;
    std::string data;
    std::optional<std::uint16_t> code;
};

// Connects, reads every item up to the final one and returns them.
rt::Task<Result<std::vector<Seen>>> read_all(std::string url, ws::ConnectOptions opts = {}) {
    // A failed connect is returned as the error, so a test can tell a connect failure from an
    // error item read later.
    auto c = co_await ws::Connection::connect(url, opts);
    if (!c) co_return make_error(c.error());
    std::vector<Seen> out;
    for (;;) {
        Frame f = co_await (*c)->next();
        // A close item keeps its reason in close_reason and not in data, so the reason is taken
        // from there.
        out.push_back({f.kind, f.kind == Frame::Kind::Close ? f.close_reason : f.data, f.close_code});
        // Close, Error and End are the items that end the stream; each is kept as the last entry
        // before the loop stops.
        if (f.kind == Frame::Kind::Close || f.kind == Frame::Kind::Error || f.kind == Frame::Kind::End) break;
    }
    co_return out;
}

TEST(WsTransport, DeliversItemsInWireOrderAndEndsAsThePeerDoes) {
    struct Case {
        const char* name;
        std::vector<ServerStep> steps;
        std::vector<Seen> want;
    };
    // Longer than 65535 bytes, so this text is too long for a 16-bit frame length field.
    const std::string big(70000, 'x');
    std::vector<Case> cases = {
        {"text, binary, ping, pong then a close with code",
         {ServerStep::text("one"), ServerStep::binary(std::string("\0\1", 2)), ServerStep::ping("p1"),
          ServerStep::pong("q"), ServerStep::text(big), ServerStep::close(1000, "bye")},
         {{Frame::Kind::Text, "one", {}},
          {Frame::Kind::Binary, std::string("\0\1", 2), {}},
          {Frame::Kind::Ping, "p1", {}},
          {Frame::Kind::Pong, "q", {}},
          {Frame::Kind::Text, big, {}},
          {Frame::Kind::Close, "bye", 1000}}},
        {"close without code", {ServerStep::close()}, {{Frame::Kind::Close, "", {}}}},
        {"connection dropped",
         {ServerStep::text("a"), ServerStep::drop()},
         {{Frame::Kind::Text, "a", {}}, {Frame::Kind::End, "", {}}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsTestServer server;
        // One script for the first connection on the path: status 0, unlike the 403 used in the
        // failure test, then the case's steps.
        server.set_scripts(test::kAlertsPath, {{0, c.steps}});
        // run_ws drives the coroutine to its end and hands back its Result.
        auto got = test::run_ws(read_all(server.url(test::kAlertsPath)));
        ASSERT_TRUE(got.ok()) << got.error();
        ASSERT_EQ(got->size(), c.want.size());
        // SCOPED_TRACE(i) adds the index to any failure, so a mismatch names the item that
        // differs.
        for (size_t i = 0; i < c.want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ((*got)[i].kind, c.want[i].kind);
            EXPECT_EQ((*got)[i].data, c.want[i].data);
            EXPECT_EQ((*got)[i].code, c.want[i].code);
        }
    }
}

TEST(WsTransport, AnswersPingsWithTheSamePayloadAndSendsTextPongAndClose) {
    WsTestServer server;
    // Two pings, one of them empty, then a text; the three next() calls below take exactly these
    // three items.
    server.set_scripts(test::kNewsPath, {{0, {ServerStep::ping("abc"), ServerStep::ping(""), ServerStep::text("go")}}});
    auto r = test::run_ws([&]() -> rt::Task<Result<std::string>> {
        // The api_key value is percent-encoded and follows another parameter; the server must
        // record it decoded as "k y".
        std::string url = server.url(test::kNewsPath) + "?x=1&api_key=k%20y";
        ws::ConnectOptions opts;
        auto c = co_await ws::Connection::connect(url, opts);
        if (!c) co_return make_error(c.error());
        std::string status = (*c)->status_text();
        for (int i = 0; i < 3; ++i) (void)co_await (*c)->next();
        std::string pong_text = "{\"type\":\"Pong\"}";
        (void)co_await (*c)->send_text(pong_text);
        std::string payload = "zz";
        (void)co_await (*c)->send_pong(payload);
        // After the client's own close, the next item must be End and not a Close, as the check
        // below requires.
        auto closed = co_await (*c)->send_close();
        if (!closed) co_return make_error(closed.error());
        Frame after = co_await (*c)->next();
        if (after.kind != Frame::Kind::End) co_return make_error("item after close");
        co_return status;
    }());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "101 Switching Protocols");
    // The server records a connection as it ends, so the test polls for the record instead of
    // reading it at once.
    ASSERT_TRUE(test::wait_until([&] { return server.connections().at(0).ended; }));
    auto rec = server.connections().at(0);
    EXPECT_EQ(rec.api_key, "k y");
    EXPECT_EQ(rec.path, test::kNewsPath);
    using K = test::ReceivedFrame::Kind;
    std::vector<std::pair<K, std::string>> want = {
        {K::Pong, "abc"}, {K::Pong, ""}, {K::Text, "{\"type\":\"Pong\"}"}, {K::Pong, "zz"}, {K::Close, ""}};
    ASSERT_EQ(rec.received.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rec.received[i].kind, want[i].first) << i;
        EXPECT_EQ(rec.received[i].data, want[i].second) << i;
    }
    // send_close() was called without a code, so the close the server received has none.
    EXPECT_FALSE(rec.received.back().code.has_value());
}

TEST(WsTransport, ConnectFailuresCarryTheErrorText) {
    WsTestServer server;
    // This script rejects the upgrade with 403 and sends nothing.
    server.set_scripts(test::kAlertsPath, {{403, {}}});
    // A TLS server whose authority the client is not given, so its certificate cannot verify.
    WsTestServer tls_server({.tls = true});
    struct Case {
        std::string url;
        std::string ca;
        std::string want_substring;
    };
    // One failure per case: a port nothing listens on, a rejected upgrade, a path without a
    // script, a non-WebSocket scheme, an empty host, a port above 65535, and an untrusted
    // certificate.
    std::vector<Case> cases = {
        {"ws://127.0.0.1:" + std::to_string(test::closed_port()) + "/api/ws/alerts", "", "refused"},
        {server.url(test::kAlertsPath), "", "403 Forbidden"},
        {server.url("/elsewhere"), "", "404 Not Found"},
        {"http://127.0.0.1/api/ws/alerts", "", "URL scheme not supported"},
        {"ws://:80/x", "", "empty host"},
        {"ws://127.0.0.1:99999/x", "", "invalid port"},
        {tls_server.url(test::kAlertsPath), "", "certificate verify failed"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = test::run_ws([&]() -> rt::Task<Result<int>> {
            // extra_ca_pem is empty in every case, so nothing extra is trusted for the TLS server.
            ws::ConnectOptions opts{.extra_ca_pem = c.ca};
            auto conn = co_await ws::Connection::connect(c.url, opts);
            if (!conn) co_return make_error(conn.error());
            co_return 0;
        }());
        // Every case must fail at connect; only a substring of the error text is checked.
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(c.want_substring), std::string::npos) << r.error();
    }
}

// A hostile server: it closes, or breaks the protocol, and then holds the
// TCP connection open without answering anything. The closing handshake
// must end the connection within the close wait (2 s) all the same, with
// the item that started it; a close code RFC 6455 does not define is a
// protocol error. Under TLS the client's close_notify is not answered either.
TEST(WsTransport, ClosingHandshakeEndsInTimeAgainstAServerThatHoldsTheConnection) {
    using test::close_payload;
    using test::server_frame;
    struct Case {
        const char* name;
        bool tls;
        std::string frame;
        Frame::Kind kind;
        std::string data;  // close reason, or error text
        std::optional<std::uint16_t> code;
    };
    // Split into two literals because a hex escape takes every hex digit after it; as one literal
    // "\xfecd" would be read as a single escape.
    const std::string not_utf8 =
        "ab\xff\xfe"
        "cd";
    // 1000 and 4999 are valid codes and arrive as a close; 5000 and 65535 lie past the defined
    // range and 1005 must not appear on the wire, so each of those three ends in an error item
    // with no code.
    const Case cases[] = {
        {"close 1000", false, server_frame(0x8, close_payload(1000, "bye")), Frame::Kind::Close, "bye", 1000},
        {"close 1000 under TLS", true, server_frame(0x8, close_payload(1000, "bye")), Frame::Kind::Close, "bye", 1000},
        {"close without code", false, server_frame(0x8, ""), Frame::Kind::Close, "", std::nullopt},
        {"close 4999, the last private code", false, server_frame(0x8, close_payload(4999, "")), Frame::Kind::Close, "",
         4999},
        {"text that is not UTF-8", false, server_frame(0x1, not_utf8), Frame::Kind::Error,
         "The WebSocket frame payload was not valid utf8", std::nullopt},
        {"text that is not UTF-8 under TLS", true, server_frame(0x1, not_utf8), Frame::Kind::Error,
         "The WebSocket frame payload was not valid utf8", std::nullopt},
        {"reserved opcode", false, server_frame(0x3, "x"), Frame::Kind::Error,
         "The WebSocket frame contained an illegal opcode", std::nullopt},
        {"close 5000", false, server_frame(0x8, close_payload(5000, "")), Frame::Kind::Error,
         "The WebSocket close frame reason code was invalid", std::nullopt},
        {"close 65535", false, server_frame(0x8, close_payload(65535, "x")), Frame::Kind::Error,
         "The WebSocket close frame reason code was invalid", std::nullopt},
        {"close 1005, reserved", false, server_frame(0x8, close_payload(1005, "")), Frame::Kind::Error,
         "The WebSocket close frame reason code was invalid", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsTestServer server({.tls = c.tls});
        test::ConnectionScript script;
        // hold keeps the server from answering or closing after its steps, so only the client can
        // end the connection.
        script.hold = true;
        // A text goes first so the test also checks that the item before the ending one is
        // delivered.
        script.steps = {ServerStep::text("before"), ServerStep::raw(c.frame)};
        server.set_scripts(test::kAlertsPath, {script});
        ws::ConnectOptions opts{.extra_ca_pem = server.ca_pem()};
        auto got = test::run_ws(read_all(server.url(test::kAlertsPath), opts));
        // Taken as soon as the run returns; both timing checks below measure against it.
        const auto done = std::chrono::steady_clock::now();
        ASSERT_TRUE(got.ok()) << got.error();
        // Exactly two items: the text, then the item that ended the stream.
        ASSERT_EQ(got->size(), 2u);
        EXPECT_EQ((*got)[0].data, "before");
        EXPECT_EQ((*got)[1].kind, c.kind);
        EXPECT_EQ((*got)[1].data, c.data);
        EXPECT_EQ((*got)[1].code, c.code);
        ASSERT_TRUE(test::wait_until([&] { return server.connections().at(0).ended; }));
        auto rec = server.connections().at(0);
        // Ended by the client, at most the close wait after the frame went out.
        EXPECT_LT(done - rec.steps_done, std::chrono::milliseconds(3500));
        // The server saw the connection end no more than 500 ms after the client finished, so the
        // client closed the socket itself.
        EXPECT_LE(rec.ended_at, done + std::chrono::milliseconds(500));
        if (c.kind == Frame::Kind::Close) {
            // The client answered with its own close (masked, FIN set) first.
            ASSERT_GE(rec.raw_received.size(), 2u);
            // 0x88 is the FIN bit (0x80) together with the close opcode (0x8).
            EXPECT_EQ(static_cast<unsigned char>(rec.raw_received[0]), 0x88);
        }
    }
}

// The server holds the connection and never answers the client's close, so the close wait alone
// must end it.
TEST(WsTransport, OwnCloseToAServerThatNeverAnswersEndsInTime) {
    WsTestServer server;
    test::ConnectionScript script;
    script.hold = true;
    server.set_scripts(test::kNewsPath, {script});
    auto r = test::run_ws([&]() -> rt::Task<Result<std::chrono::steady_clock::duration>> {
        std::string url = server.url(test::kNewsPath);
        ws::ConnectOptions opts;
        auto c = co_await ws::Connection::connect(url, opts);
        if (!c) co_return make_error(c.error());
        // Timing starts at the close, so connect time is not part of the bound checked below.
        const auto start = std::chrono::steady_clock::now();
        (void)co_await (*c)->send_close();
        Frame after = co_await (*c)->next();
        if (after.kind != Frame::Kind::End) co_return make_error("item after close");
        co_return std::chrono::steady_clock::now() - start;
    }());
    ASSERT_TRUE(r.ok()) << r.error();
    // The same 3500 ms bound the hostile-server test uses for the close wait.
    EXPECT_LT(*r, std::chrono::milliseconds(3500));
    ASSERT_TRUE(test::wait_until([&] { return server.connections().at(0).ended; }));
    // The first byte the server received is the client's close frame header.
    EXPECT_EQ(static_cast<unsigned char>(server.connections().at(0).raw_received.at(0)), 0x88);
}

TEST(WsTransport, TlsWithTheTestAuthorityVerifiesTheLoopbackAddress) {
    WsTestServer server({.tls = true});
    // The close after the text ends the stream, so read_all returns two items.
    server.set_scripts(test::kPatternsPath, {{0, {ServerStep::text("secure"), ServerStep::close(1000, "")}}});
    auto got = test::run_ws(read_all(server.url(test::kPatternsPath),
                                     {.no_delay = true, .keepalive = true, .extra_ca_pem = server.ca_pem()}));
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].data, "secure");
}

// The host name is looked for in the certificate's subject alternative
// names only: a certificate that names "localhost" only as its common name
// does not verify for "localhost", as in a browser.
TEST(WsTransport, TlsHostNameMustBeASubjectAlternativeName) {
    // The same connect runs against a certificate with the name as an alternative name and against
    // one with it only as the common name.
    for (bool cn_only : {false, true}) {
        SCOPED_TRACE(cn_only ? "common name only" : "alternative name");
        WsTestServer server({.tls = true, .cn_only_certificate = cn_only});
        // The URL names "localhost" instead of the server's own URL, so a host name is what is
        // checked against the certificate.
        const std::string url = "wss://localhost:" + std::to_string(server.port()) + test::kPatternsPath;
        auto r = test::run_ws([&]() -> rt::Task<Result<int>> {
            ws::ConnectOptions opts{.extra_ca_pem = server.ca_pem()};
            auto conn = co_await ws::Connection::connect(url, opts);
            if (!conn) co_return make_error(conn.error());
            co_return 0;
        }());
        // Only the certificate with the alternative name may connect; the other must fail at
        // verification.
        if (!cn_only) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.error().find("certificate verify failed"), std::string::npos) << r.error();
        }
    }
}

TEST(WsTransport, MessageOverTheSizeBoundEndsTheConnectionWithAnError) {
    WsTestServer server;
    // 2048 bytes is over the 1024-byte bound set below; the first text is under it.
    server.set_scripts(test::kAlertsPath, {{0, {ServerStep::text("small"), ServerStep::text(std::string(2048, 'y'))}}});
    // The bound is hit after the connection is open, so read_all still succeeds and the failure
    // shows up as an Error item.
    auto got = test::run_ws(read_all(server.url(test::kAlertsPath), {.extra_ca_pem = {}, .max_message_bytes = 1024}));
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].data, "small");
    EXPECT_EQ((*got)[1].kind, Frame::Kind::Error);
    // The error text is printed in brackets so an empty or padded message is visible on failure.
    EXPECT_NE((*got)[1].data.find("exceeded the locally configured limit"), std::string::npos)
        << "[" << (*got)[1].data << "]";
}

// A connection without the keepalive option reports "unavailable" and one with it reports
// "enabled".
TEST(WsTransport, TunedSocketReportsKeepaliveEnabled) {
    WsTestServer server;
    auto r = test::run_ws([&]() -> rt::Task<Result<std::pair<std::string, std::string>>> {
        const std::string url = server.url(test::kAlertsPath);
        ws::ConnectOptions tune{.no_delay = true, .keepalive = true, .extra_ca_pem = {}};
        ws::ConnectOptions plain_opts;
        auto plain = co_await ws::Connection::connect(url, plain_opts);
        // Both connections are open to the same server at the same time; a failure of either ends
        // the test with one error.
        auto tuned = co_await ws::Connection::connect(url, tune);
        if (!plain || !tuned) co_return make_error("connect failed");
        co_return std::pair{(*plain)->keepalive_text(), (*tuned)->keepalive_text()};
    }());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->first, "unavailable");
    EXPECT_EQ(r->second, "enabled");
}

// What the client's socket of an open connection carries: close-on-exec
// always (a program the process starts must not inherit the feed), and the
// TCP options asked for, each only when asked.
TEST(WsTransport, SocketIsCloseOnExecWithTheTcpOptionsAskedFor) {
    // The socket options as read from the open connection; -1 means the option was not read.
    struct Seen {
        std::size_t sockets = 0;
        bool close_on_exec = false;
        int no_delay = -1, keepalive = -1, idle = -1, interval = -1;
    };
    struct Case {
        const char* name;
        bool tls;
        bool no_delay;
        bool keepalive;
    } cases[] = {
        {"plain, no options", false, false, false},
        {"plain, keepalive", false, false, true},
        {"plain, no-delay and keepalive", false, true, true},
        {"TLS, keepalive", true, false, true},
    };
    // Each case gets its own server, so the search below finds the client socket of this case
    // only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsTestServer server({.tls = c.tls});  // no script: the connection is held open
        ws::ConnectOptions opts{.no_delay = c.no_delay, .keepalive = c.keepalive, .extra_ca_pem = server.ca_pem()};
        const std::string url = server.url(test::kNewsPath);
        auto seen = test::run_ws([&]() -> rt::Task<Result<Seen>> {
            auto conn = co_await ws::Connection::connect(url, opts);
            if (!conn) co_return make_error(conn.error());
            // Sockets of this process connected to the server's port; exactly one, the client's,
            // is expected.
            const auto fds = test::sockets_connected_to(server.port());
            Seen out;
            out.sockets = fds.size();
            // On any other count the count alone is returned, and the assertion below reports it.
            if (fds.size() != 1) co_return out;
            const int fd = fds[0];
            out.close_on_exec = test::is_close_on_exec(fd);
            out.no_delay = test::socket_option(fd, IPPROTO_TCP, TCP_NODELAY);
            out.keepalive = test::socket_option(fd, SOL_SOCKET, SO_KEEPALIVE);
            // Keepalive idle time and probe interval; on Linux both options are in seconds.
            out.idle = test::socket_option(fd, IPPROTO_TCP, TCP_KEEPIDLE);
            out.interval = test::socket_option(fd, IPPROTO_TCP, TCP_KEEPINTVL);
            co_return out;
        }());
        ASSERT_TRUE(seen.ok()) << seen.error();
        ASSERT_EQ(seen->sockets, 1u);
        EXPECT_TRUE(seen->close_on_exec);
        // Socket options read back as any nonzero value when set, so only zero or nonzero is
        // compared.
        EXPECT_EQ(seen->no_delay != 0, c.no_delay);
        EXPECT_EQ(seen->keepalive != 0, c.keepalive);
        // The keepalive timings are checked only when keepalive was asked for.
        if (c.keepalive) {
            EXPECT_EQ(seen->idle, 30);
            EXPECT_EQ(seen->interval, 10);
        }
    }
}

}  // namespace
}  // namespace tallyvane
