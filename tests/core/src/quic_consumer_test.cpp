// The QUIC alert feed client against our loopback QUIC server: the reply
// line as it arrives, message streams and the stop flag, the address that
// answers, the client task with its events, pongs and run loop.
#include "core/src/quic_consumer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"
#include "types/server_message.hpp"
#include "tests/support/servers/feed_samples.hpp"
#include "tests/support/servers/quic_test_server.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using test::framed;
using test::framed_as;
using test::LogCapture;
using test::QuicTestServer;
using test::QuicTestSession;
using test::QuicTestStream;
using namespace std::chrono_literals;

udp::endpoint ep(const char* addr, std::uint16_t port) { return {asio::ip::make_address(addr), port}; }

// A UDP port on 127.0.0.1 where nothing listens: QUIC packets sent there
// are never answered.
std::uint16_t closed_udp_port() {
    asio::io_context io;
    udp::socket s(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return s.local_endpoint().port();
}

// ---- sessions against the loopback server ------------------------------------

quic_feed::SessionSettings settings_for(const std::string& url, std::optional<std::string> key = std::string("key-1")) {
    quic_feed::SessionSettings s;
    s.url = url;
    s.api_key = std::move(key);
    s.client.alpn = std::string(quic_feed::kAlpn);
    s.client.extra_ca_file = test::quic_test_certificates().ca_file;
    return s;
}

struct SessionRecord {
    Result<void> result;
    int authenticated = 0;
    std::vector<std::string> messages;
};

// What runs on a thread of its own beside the session: given the stop flag
// and the count of accepted logins, which it may wait for.
using During = std::function<void(rt::WatchSender& stop, const std::atomic<int>& logins)>;

// Runs one session; stop_after_messages > 0 sets the stop flag once that
// many messages arrived (0: after the login, -1: never).
SessionRecord run_one(const quic_feed::SessionSettings& settings, int stop_after_messages, During during = {}) {
    auto [stop_tx, stop_rx] = rt::make_watch(false);
    SessionRecord rec;
    std::atomic<int> logins{0};
    quic_feed::SessionHooks hooks;
    hooks.authenticated = [&]() -> rt::Task<void> {
        ++rec.authenticated;
        ++logins;
        if (stop_after_messages == 0) stop_tx.send(true);
        co_return;
    };
    hooks.message = [&](std::string text, quic::SendStream&) -> rt::Task<void> {
        rec.messages.push_back(std::move(text));
        if (stop_after_messages > 0 && static_cast<int>(rec.messages.size()) == stop_after_messages) stop_tx.send(true);
        co_return;
    };
    auto body = [&]() -> rt::Task<Result<void>> {
        co_return co_await quic_feed::run_session(settings, stop_rx, hooks);
    };
    std::thread side;
    if (during) side = std::thread([&] { during(stop_tx, logins); });
    rec.result = rt::block_on(body());
    if (side.joinable()) side.join();
    return rec;
}

TEST(QuicFeedSession, ReplyLines) {
    struct Case {
        const char* what;
        std::string reply;
        bool end_after;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"ok", "{\"status\":\"ok\"}\n", false, ""},
        {"ok anywhere", "{\"ok\":false}\ntrailing bytes never read", false, ""},
        {"upper case", "OK\n", false, "QUIC auth failed: OK"},
        {"denied", "{\"status\":\"denied\"}\n", false, "QUIC auth failed: {\"status\":\"denied\"}"},
        {"carriage return kept", "{\"status\":\"no\"}\r\n", false, "QUIC auth failed: {\"status\":\"no\"}\r"},
        {"4096 bytes", std::string(4096, 'x') + "\n", false, "QUIC auth failed: " + std::string(4096, 'x')},
        {"4097 bytes", std::string(4097, 'x'), false, "Response too large"},
        {"no line feed", "{\"status\":\"ok\"}", true, "read_line failed: stream finished early"},
        {"not UTF-8", "\"ok\"\xff\n", false, "invalid utf-8 sequence of 1 bytes from index 4"},
        {"incomplete UTF-8", "\"ok\"\xe2\x82\n", false, "incomplete utf-8 byte sequence from index 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QuicTestSession session;
        session.reply = c.reply;
        session.end_control_after_reply = c.end_after;
        QuicTestServer::Options o;
        o.sessions = {session};
        QuicTestServer server(o);
        LogCapture logs;
        auto rec = run_one(settings_for(server.url()), 0);
        if (c.error.empty()) {
            EXPECT_TRUE(rec.result.ok()) << rec.result.error();
            EXPECT_EQ(rec.authenticated, 1);
            EXPECT_EQ(logs.matching("QUIC alerts: authenticated").size(), 1u);
        } else {
            ASSERT_FALSE(rec.result.ok());
            EXPECT_EQ(rec.result.error(), c.error);
            EXPECT_EQ(rec.authenticated, 0);
        }
    }
}

TEST(QuicFeedSession, LoginLineReachesTheServer) {
    struct Case {
        std::optional<std::string> key;
        std::string line;
    };
    const Case cases[] = {
        {std::nullopt, "{\"action\":\"auth\",\"api_key\":\"\"}"},
        {std::string("k\"e\\y"), "{\"action\":\"auth\",\"api_key\":\"k\\\"e\\\\y\"}"},
    };
    for (const auto& c : cases) {
        QuicTestServer server;
        LogCapture logs;
        auto rec = run_one(settings_for(server.url(), c.key), 0);
        EXPECT_TRUE(rec.result.ok()) << rec.result.error();
        EXPECT_EQ(server.logins(), std::vector<std::string>{c.line});
        if (c.key) {
            EXPECT_EQ(logs.joined().find(*c.key), std::string::npos) << "the key is never logged";
        }
    }
}

TEST(QuicFeedSession, MessageStreams) {
    const std::string big(1000000, 'b');
    QuicTestSession session;
    session.streams = {
        {framed("{\"first\":1}"), QuicTestStream::End::Fin},
        {framed_as(1000001, "x"), QuicTestStream::End::Open},
        {framed(big), QuicTestStream::End::Fin},
        {framed(""), QuicTestStream::End::Fin},
        {std::string("\0\0", 2), QuicTestStream::End::Fin},    // ends inside the length
        {framed_as(50, "short"), QuicTestStream::End::Fin},    // ends inside the payload
        {framed_as(50, "reset"), QuicTestStream::End::Reset},  // reset inside the payload
        {framed("\xff"), QuicTestStream::End::Fin},            // not UTF-8
        {framed("tail") + "junk after the payload", QuicTestStream::End::Open},
        {framed("last"), QuicTestStream::End::Fin},
    };
    QuicTestServer::Options o;
    o.sessions = {session};
    QuicTestServer server(o);
    LogCapture logs;
    auto rec = run_one(settings_for(server.url()), 5);
    EXPECT_TRUE(rec.result.ok()) << rec.result.error();
    ASSERT_EQ(rec.messages.size(), 5u);
    EXPECT_EQ(rec.messages[0], "{\"first\":1}");
    EXPECT_EQ(rec.messages[1], big);
    EXPECT_EQ(rec.messages[2], "");
    EXPECT_EQ(rec.messages[3], "tail");
    EXPECT_EQ(rec.messages[4], "last");
    auto warn = logs.matching("payload too large");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_NE(warn[0].find(" WARN tallyvane_core::quic_consumer: QUIC alert: payload too large: 1000001 bytes"),
              std::string::npos)
        << warn[0];
    EXPECT_EQ(logs.matching("QUIC alerts: shutdown signal").size(), 1u);
}

TEST(QuicFeedSession, StopFlagInTheMessageLoopClosesWithShutdown) {
    QuicTestServer server;
    LogCapture logs;
    // Set once the login was accepted, so the flag is met in the message loop.
    auto rec = run_one(settings_for(server.url()), -1, [&](rt::WatchSender& stop, const std::atomic<int>& logins) {
        test::wait_until([&] { return logins > 0; });
        stop.send(true);
    });
    EXPECT_TRUE(rec.result.ok()) << rec.result.error();
    EXPECT_EQ(rec.authenticated, 1);
    auto connected = logs.matching("QUIC alerts: connected to ");
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_NE(connected[0].find("INFO tallyvane_core::quic_consumer: QUIC alerts: connected to 127.0.0.1:" +
                                std::to_string(server.port())),
              std::string::npos);
    EXPECT_EQ(logs.matching("QUIC alerts: shutdown signal").size(), 1u);
    ASSERT_TRUE(test::wait_until([&] { return !server.closes().empty(); }));
    auto close = server.closes().front();
    EXPECT_TRUE(close.application);
    EXPECT_EQ(close.code, 0u);
    EXPECT_EQ(close.reason, "shutdown");
}

TEST(QuicFeedSession, StopFlagDuringTheHandshakeEndsQuietly) {
    QuicTestServer::Options o;
    o.drop_all = true;
    QuicTestServer server(o);
    LogCapture logs;
    auto start = std::chrono::steady_clock::now();
    auto rec = run_one(settings_for(server.url()), -1, [&](rt::WatchSender& stop, const std::atomic<int>&) {
        test::wait_until([&] { return server.datagrams() > 0; });
        stop.send(true);
    });
    EXPECT_TRUE(rec.result.ok()) << rec.result.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(logs.matching("quic_consumer").size(), 0u) << logs.joined();
}

TEST(QuicFeedSession, SessionErrors) {
    struct Case {
        const char* what;
        QuicTestServer::Options server;
        std::chrono::milliseconds idle;
        std::function<void(QuicTestServer&, const std::atomic<int>& logins)> act;
        std::string error_prefix;
        bool accept_error_logged;
    };
    QuicTestServer::Options other_name;
    other_name.other_name_certificate = true;
    QuicTestServer::Options silent;
    silent.drop_all = true;
    Case cases[] = {
        {"no answer to the handshake", silent, 300ms, {}, "timed out", false},
        {"idle server", {}, 300ms, {}, "QUIC uni stream error: timed out", true},
        {"server closes",
         {},
         30000ms,
         [](QuicTestServer& s, const std::atomic<int>& logins) {
             // Once the login is accepted, so the close meets the message loop.
             test::wait_until([&] { return logins > 0; });
             s.close_newest(42, "bye");
         },
         "QUIC uni stream error: closed by peer: application error 42: bye",
         true},
        {"certificate for another name", other_name, 30000ms, {}, "certificate verification failed", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        QuicTestServer server(c.server);
        LogCapture logs;
        auto settings = settings_for(server.url());
        settings.client.idle_timeout = c.idle;
        auto rec = run_one(
            settings, -1,
            c.act ? [&](rt::WatchSender&, const std::atomic<int>& logins) { c.act(server, logins); } : During{});
        ASSERT_FALSE(rec.result.ok());
        EXPECT_EQ(rec.result.error().rfind(c.error_prefix, 0), 0u) << rec.result.error();
        auto accept = logs.matching("QUIC alert: uni stream accept error: ");
        if (c.accept_error_logged) {
            ASSERT_EQ(accept.size(), 1u);
            auto text = rec.result.error().substr(std::string("QUIC uni stream error: ").size());
            EXPECT_NE(
                accept[0].find("ERROR tallyvane_core::quic_consumer: QUIC alert: uni stream accept error: " + text),
                std::string::npos);
        } else {
            EXPECT_TRUE(accept.empty());
        }
    }
}

// A message stream that stops sending in the middle of its message is
// dropped once it has delivered nothing for the stall limit, with one WARN
// line, and the streams behind it are read in their order; one that keeps
// delivering, however slowly, is read to its end.
TEST(QuicFeedSession, AStalledStreamIsDroppedAndTheStreamsBehindItAreRead) {
    const std::string slow(700, 's');
    QuicTestSession session;
    session.streams = {
        {framed("first")},
        {framed_as(500, "0123456789"), QuicTestStream::End::Open},  // stops inside its payload
        {framed("second")},
        {std::string("\0\0", 2), QuicTestStream::End::Open},   // stops inside its length
        {framed(slow), QuicTestStream::End::Fin, 100, 150ms},  // about 1 s in all, never 400 ms without a byte
        {framed("last")},
    };
    QuicTestServer::Options o;
    o.sessions = {session};
    QuicTestServer server(o);
    LogCapture logs;
    auto settings = settings_for(server.url());
    settings.stream_stall_limit = 400ms;
    auto rec = run_one(settings, 4);
    EXPECT_TRUE(rec.result.ok()) << rec.result.error();
    EXPECT_EQ(rec.messages, (std::vector<std::string>{"first", "second", slow, "last"}));
    const auto stalled = logs.matching("message stream stalled");
    ASSERT_EQ(stalled.size(), 2u) << logs.joined();
    EXPECT_NE(stalled[0].find(" WARN tallyvane_core::quic_consumer: QUIC alert: message stream stalled after 10 of 500 "
                              "payload bytes; dropped"),
              std::string::npos)
        << stalled[0];
    EXPECT_NE(stalled[1].find("QUIC alert: message stream stalled after 2 of 4 length bytes; dropped"),
              std::string::npos)
        << stalled[1];
}

// Message streams are read in the order the server opened them (their
// numbers), whatever order their bytes arrive in. A stream of which nothing
// has arrived while streams behind it have is waited for up to the stall
// limit and then passed over; should its bytes come after all, it is read
// when they come. The stall limit here is 1 s: every hold below it is
// waited for, every one above it is passed over.
TEST(QuicFeedSession, MessageStreamsAreReadInTheOrderTheServerOpenedThem) {
    using End = QuicTestStream::End;
    const std::string big(6000, 'g');  // several packets
    struct Case {
        const char* what;
        std::vector<QuicTestStream> streams;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"one late among prompt ones",
         {{framed("a")}, {framed("b"), End::Fin, 0, 0ms, 300ms}, {framed("c")}, {framed("d")}},
         {"a", "b", "c", "d"}},
        {"a large one that comes late and slowly (never 1 s without a byte)",
         {{framed(big), End::Fin, 1000, 150ms, 400ms}, {framed("after")}},
         {big, "after"}},
        {"two late ones, the second later",
         {{framed("x"), End::Fin, 0, 0ms, 500ms}, {framed("y"), End::Fin, 0, 0ms, 600ms}, {framed("z")}},
         {"x", "y", "z"}},
        {"opened and never written", {{framed("a")}, {std::string(), End::Open}, {framed("c")}}, {"a", "c"}},
        {"passed over, then come",
         {{framed("a")}, {framed("late"), End::Fin, 0, 0ms, 2500ms}, {framed("c")}},
         {"a", "c", "late"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QuicTestSession session;
        session.streams = c.streams;
        QuicTestServer::Options o;
        o.sessions = {session};
        QuicTestServer server(o);
        LogCapture logs;
        auto settings = settings_for(server.url());
        settings.stream_stall_limit = 1000ms;
        auto rec = run_one(settings, static_cast<int>(c.messages.size()));
        EXPECT_TRUE(rec.result.ok()) << rec.result.error();
        EXPECT_EQ(rec.messages, c.messages);
        // Passing a stream over loses nothing that arrived: no stall line.
        EXPECT_TRUE(logs.matching("stalled").empty()) << logs.joined();
    }
}

// A connection that ends while a stream before the ones that arrived is
// still waited for: nothing more can come, so the streams that arrived are
// read, and then the session ends with the connection's error.
TEST(QuicFeedSession, WhatArrivedIsReadWhenTheConnectionEndsWhileAnEarlierStreamIsAwaited) {
    QuicTestSession session;
    session.streams = {{std::string(), QuicTestStream::End::Open}, {framed("behind")}};
    QuicTestServer::Options o;
    o.sessions = {session};
    QuicTestServer server(o);
    LogCapture logs;
    // The default stall limit: the wait for the first stream is still on
    // when the server closes.
    auto rec = run_one(settings_for(server.url()), -1, [&](rt::WatchSender&, const std::atomic<int>&) {
        ASSERT_TRUE(test::wait_until([&] { return server.streams_delivered() == 1; }));
        server.close_newest(42, "bye");
    });
    ASSERT_FALSE(rec.result.ok());
    EXPECT_EQ(rec.result.error(), "QUIC uni stream error: closed by peer: application error 42: bye");
    EXPECT_EQ(rec.messages, std::vector<std::string>{"behind"});
}

// Of a name's addresses, the one that answers gives the session, also when
// an address before it is silent: each attempt starts a quarter of a second
// after the one before, and the first handshake to complete wins. Address
// literals are used as they are.
TEST(QuicFeedSession, TheAddressThatAnswersGivesTheSession) {
    QuicTestServer server;  // on 127.0.0.1
    const auto port = server.port();
    struct Case {
        const char* what;
        std::vector<udp::endpoint> resolved;
        std::string connected;  // empty: the session fails
    };
    const Case cases[] = {
        {"the first answers", {ep("127.0.0.1", port), ep("::1", port)}, "127.0.0.1:" + std::to_string(port)},
        {"the first is silent", {ep("::1", port), ep("127.0.0.1", port)}, "127.0.0.1:" + std::to_string(port)},
        {"two silent ones first",
         {ep("::1", port), ep("127.0.0.1", closed_udp_port()), ep("127.0.0.1", port)},
         "127.0.0.1:" + std::to_string(port)},
        {"none answers", {ep("::1", port), ep("127.0.0.1", closed_udp_port())}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture logs;
        auto settings = settings_for("quic://localhost:" + std::to_string(port));
        settings.resolve = [&](const std::string&, std::uint16_t) {
            return Result<std::vector<udp::endpoint>>(c.resolved);
        };
        // A silent address takes the whole idle timeout to fail: short here,
        // so that a client that waits for it fails the session.
        settings.client.idle_timeout = 2000ms;
        auto rec = run_one(settings, 0);
        if (c.connected.empty()) {
            ASSERT_FALSE(rec.result.ok());
            EXPECT_EQ(rec.result.error(), "timed out");
            EXPECT_TRUE(logs.matching("QUIC alerts: connected to").empty());
            continue;
        }
        EXPECT_TRUE(rec.result.ok()) << rec.result.error();
        EXPECT_EQ(rec.authenticated, 1);
        EXPECT_EQ(logs.matching("INFO tallyvane_core::quic_consumer: QUIC alerts: connected to " + c.connected).size(),
                  1u)
            << logs.joined();
    }
}

TEST(QuicFeedSession, IPv6AddressesConnect) {
    QuicTestServer::Options o;
    o.bind_address = "::1";
    QuicTestServer server(o);
    LogCapture logs;
    auto rec = run_one(settings_for(server.url()), 0);
    EXPECT_TRUE(rec.result.ok()) << rec.result.error();
    EXPECT_EQ(logs.matching("QUIC alerts: connected to [::1]:" + std::to_string(server.port())).size(), 1u);
}

}  // namespace
}  // namespace tallyvane

// ---- the client task: events, pong, run loop ------------------------------------

namespace tallyvane {
namespace {

const std::string kAlert =
    R"({"type":"Alert","data":{"timestamp":"2025-01-15T14:31:05Z","symbol":"ABCD","alert_type":"hod_break",)"
    R"("alert_type_code":"H","alert_type_display":"HOD Break","price":12.5,"move_amount":0.5,"move_percent":4.2,)"
    R"("volume":1500000,"volume_display":"1.5M","volume_ratio":3.2,"tier":{"A":{}},"tier_display":"Tier A",)"
    R"("details":"d","recommendation":"TAKE","confidence_score":0.8,"reasoning":["r"]}})";
const std::string kNews = R"({"type":"NewsContext","data":{"symbol":"WXYZ","timestamp":"2024-03-05T16:30:00+02:00",)"
                          R"("has_breaking_news":true,"articles":[],"lookback_minutes":60,"keywords":["fda"]}})";

std::string kind(const AlertEvent& e) {
    switch (e.index()) {
        case 0: return "AlertRow " + std::get<0>(e).symbol;
        case 1: return "NewsContext " + std::get<1>(e).symbol;
        case 2: return "Connected";
        default: return "Disconnected";
    }
}

QuicConsumerTesting testing_settings() {
    QuicConsumerTesting t;
    t.extra_ca_file = test::quic_test_certificates().ca_file;
    return t;
}

// A real-time wait (rt::sleep follows the manual clock in some tests).
rt::Task<void> quic_wait(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Receives n events from rx on the pool (at most 10 s).
std::vector<std::string> receive(rt::Receiver<AlertEvent>& rx, std::size_t n) {
    auto body = [&]() -> rt::Task<std::vector<std::string>> {
        std::vector<std::string> out;
        while (out.size() < n) {
            if (auto v = rx.try_recv()) {
                out.push_back(kind(*v));
                continue;
            }
            auto r = co_await rt::first_of(rx.ready(), quic_wait(10s));
            if (r.index() == 1 || !std::get<0>(r)) break;
        }
        co_return out;
    };
    return rt::block_on(body());
}

QuicTestServer::Options serving(QuicTestSession session) {
    QuicTestServer::Options o;
    o.sessions = {std::move(session)};
    return o;
}

// A consumer run with the key "key-1", its event channel and its stop flag.
struct ConsumerRun {
    rt::Receiver<AlertEvent> rx;
    rt::WatchSender stop;
    rt::TaskHandle task;
};

ConsumerRun run_consumer(const std::string& url) {
    auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
    auto [stop_tx, stop_rx] = rt::make_watch(false);
    auto task =
        rt::spawn(QuicConsumer::run(QuicConsumer(url, "key-1", testing_settings()), std::move(tx), std::move(stop_rx)));
    return {std::move(rx), std::move(stop_tx), std::move(task)};
}

TEST(QuicConsumer, MessagesBecomeEventsAndPingsArePonged) {
    ASSERT_TRUE(decode_server_message(kAlert).ok()) << decode_server_message(kAlert).error();
    ASSERT_TRUE(decode_server_message(kNews).ok()) << decode_server_message(kNews).error();
    QuicTestSession session;
    session.streams = {
        {framed(kAlert)},
        {framed(kNews)},
        {framed(R"({"type":"Status","data":{"connected":false}})")},
        {framed(R"({"type":"Ping"})")},
        {framed("")},
        {framed(R"({"type":"Nope"})")},
        {framed(" " + kAlert + "\n")},
        {framed(R"(["Ping",null])")},
        {framed(R"({"type":"Status","data":{"connected":true}})")},
    };
    QuicTestServer server(serving(session));
    LogCapture logs;
    auto [rx, stop_tx, task] = run_consumer(server.url());
    auto events = receive(rx, 6);
    EXPECT_EQ(events, (std::vector<std::string>{"Connected", "AlertRow ABCD", "NewsContext WXYZ", "Disconnected",
                                                "AlertRow ABCD", "Connected"}));
    EXPECT_TRUE(test::wait_until([&] {
        return server.control_after_login(0) == "{\"action\":\"pong\"}\n{\"action\":\"pong\"}\n";
    })) << server.control_after_login(0);
    stop_tx.send(true);
    ASSERT_TRUE(task.wait_done(10s));
    auto parse = logs.matching("failed to parse message");
    ASSERT_EQ(parse.size(), 2u);
    EXPECT_NE(parse[0].find(" WARN tallyvane_core::quic_consumer: QUIC alert: failed to parse message: EOF while "
                            "parsing a value at line 1 column 0 - "),
              std::string::npos)
        << parse[0];
    EXPECT_NE(parse[1].find("unknown variant `Nope`"), std::string::npos) << parse[1];
    EXPECT_NE(parse[1].find(R"( - {"type":"Nope"})"), std::string::npos) << parse[1];
    EXPECT_EQ(logs.matching("QUIC alerts: shutdown signal").size(), 1u);
    EXPECT_TRUE(logs.matching("QUIC alert error").empty()) << logs.joined();
    EXPECT_EQ(logs.joined().find("key-1"), std::string::npos);
}

// Alerts reach the alert feed task in the order in which the server opened
// their streams, also when the streams' bytes arrive last first, as after a
// network break in which the packets of the earlier streams were lost and
// are sent again.
TEST(QuicConsumer, AlertsKeepTheServersOrderWhenTheirBytesArriveLastFirst) {
    QuicTestSession session;
    std::vector<std::string> want{"Connected"};
    for (int i = 0; i < 8; ++i) {
        const std::string symbol = "SYM" + std::to_string(i);
        // The first is held longest: each stream's bytes go out after those
        // of every stream opened after it.
        session.streams.push_back(
            {framed(test::alert_message(symbol)), QuicTestStream::End::Fin, 0, 0ms, (7 - i) * 80ms});
        want.push_back("AlertRow " + symbol);
    }
    QuicTestServer server(serving(session));
    auto [rx, stop_tx, task] = run_consumer(server.url());
    EXPECT_EQ(receive(rx, want.size()), want);
    stop_tx.send(true);
    ASSERT_TRUE(task.wait_done(10s));
}

// A user name and password in the address are left out: the session
// connects to the host after them, the log says once that they are not used
// and never shows them.
TEST(QuicConsumer, UserInfoInTheAddressIsIgnoredAndNeverLogged) {
    QuicTestServer server(serving(QuicTestSession{}));
    const std::string url = server.url();
    ASSERT_EQ(url.rfind("quic://", 0), 0u);
    LogCapture logs;
    auto [rx, stop_tx, task] = run_consumer("quic://quser:qpass456@" + url.substr(7));
    EXPECT_EQ(receive(rx, 1), std::vector<std::string>{"Connected"});
    stop_tx.send(true);
    ASSERT_TRUE(task.wait_done(10s));
    EXPECT_EQ(server.logins().size(), 1u);
    EXPECT_EQ(
        logs.matching(" WARN tallyvane_core::quic_consumer: QUIC address user info is not used; ignoring it").size(),
        1u)
        << logs.joined();
    EXPECT_EQ(logs.joined().find("qpass456"), std::string::npos) << logs.joined();
    EXPECT_EQ(logs.joined().find("quser"), std::string::npos) << logs.joined();
}

// Text from the server reaches the log escaped, one line per record, and a
// long payload is cut with its length. A server that closes and then answers
// nothing more ends the session at once (no closing handshake to wait for).
TEST(QuicConsumer, ServerTextReachesTheLogEscapedAndCutAndACloseEndsTheSession) {
    const std::string forged = "{\"type\":\"Nope\"}\n2099-01-01T00:00:00.000000Z  INFO tallyvane_gui: FORGED \x1b[2J";
    const std::string junk(300000, '{');
    QuicTestSession session;
    session.streams = {{framed(forged)}, {framed(junk)}};
    QuicTestServer server(serving(session));
    LogCapture logs;
    auto [rx, stop_tx, task] = run_consumer(server.url());
    EXPECT_EQ(receive(rx, 1), std::vector<std::string>{"Connected"});
    ASSERT_TRUE(test::wait_until([&] { return logs.matching("failed to parse message").size() == 2; }));
    // The test server answers nothing at all once it has closed.
    const auto closed = std::chrono::steady_clock::now();
    server.close_newest(7, "bye\r\n2099-01-01T00:00:00.000000Z  INFO tallyvane_gui: FORGED");
    EXPECT_EQ(receive(rx, 1), std::vector<std::string>{"Disconnected"});
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 2s);
    stop_tx.send(true);
    ASSERT_TRUE(task.wait_done(10s));

    EXPECT_TRUE(logs.unescaped().empty()) << logs.joined();
    auto parse = logs.matching("failed to parse message");
    EXPECT_NE(
        parse[0].find(" - {\"type\":\"Nope\"}\\n2099-01-01T00:00:00.000000Z  INFO tallyvane_gui: FORGED \\u{1b}[2J"),
        std::string::npos)
        << parse[0];
    EXPECT_NE(parse[1].find(std::string(1024, '{') + " ... [300000 bytes in all]"), std::string::npos);
    EXPECT_LT(parse[1].size(), 1300u);
    const std::string reason = "application error 7: bye\\r\\n2099-01-01T00:00:00.000000Z  INFO tallyvane_gui: FORGED";
    EXPECT_EQ(logs.matching("QUIC alert: uni stream accept error: closed by peer: " + reason).size(), 1u)
        << logs.joined();
    EXPECT_EQ(logs.matching("QUIC alert error: QUIC uni stream error: closed by peer: " + reason).size(), 1u);
}

TEST(QuicConsumer, RunLoopRetriesAfterThePause) {
    rt::ManualClock clock;
    LogCapture logs;
    auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
    auto [stop_tx, stop_rx] = rt::make_watch(false);
    auto task = rt::spawn(QuicConsumer::run(QuicConsumer("QUIC://127.0.0.1:1", std::nullopt, testing_settings()),
                                            std::move(tx), std::move(stop_rx)));
    for (int pass = 1; pass <= 3; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(receive(rx, 1), std::vector<std::string>{"Disconnected"});
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        EXPECT_EQ(logs.matching("ERROR tallyvane_core::quic_consumer: QUIC alert error: QUIC URL must start with "
                                "quic://")
                      .size(),
                  static_cast<std::size_t>(pass));
        EXPECT_EQ(logs.matching("Reconnecting to QUIC alerts...").size(), static_cast<std::size_t>(pass - 1));
        if (pass < 3) {
            clock.advance(4999ms);
            EXPECT_EQ(logs.matching("Reconnecting").size(), static_cast<std::size_t>(pass - 1)) << "not before 5 s";
            clock.advance(1ms);
        }
    }
    // The flag set during the pause ends the run at once and silently.
    stop_tx.send(true);
    ASSERT_TRUE(task.wait_done(10s));
    EXPECT_EQ(logs.matching("Reconnecting").size(), 2u);
    EXPECT_TRUE(logs.matching("Shutdown requested").empty());
}

TEST(QuicConsumer, StopFlagEndsTheRun) {
    struct Case {
        const char* what;
        bool set_before_start;
        bool server_answers;
        std::vector<std::string> lines;  // the client's log lines, in order (message parts)
    };
    const Case cases[] = {
        {"already set", true, true, {"Shutdown requested, stopping QUIC alert consumer"}},
        {"during the handshake", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QuicTestServer::Options o;
        o.drop_all = !c.server_answers;
        QuicTestServer server(o);
        LogCapture logs;
        auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
        auto [stop_tx, stop_rx] = rt::make_watch(c.set_before_start);
        auto task = rt::spawn(
            QuicConsumer::run(QuicConsumer(server.url(), "k", testing_settings()), std::move(tx), std::move(stop_rx)));
        if (!c.set_before_start) {
            ASSERT_TRUE(test::wait_until([&] { return server.datagrams() > 0; }));
            stop_tx.send(true);
        }
        ASSERT_TRUE(task.wait_done(10s));
        std::vector<std::string> lines;
        for (auto& l : logs.matching("tallyvane_core::quic_consumer: "))
            lines.push_back(l.substr(l.find("quic_consumer: ") + 15));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(server.logins().size(), 0u);
        EXPECT_EQ(rx.try_recv().has_value(), false);
    }
}

// A client whose task is cancelled while it connects or logs in, without
// the stop flag (the alert feed task cancels a client it replaces), ends
// without a line after those of the steps it had done and without an event.
TEST(QuicConsumer, CancelledWhileConnectingOrLoggingInEndsWithoutALineOrEvent) {
    struct Case {
        const char* what;
        bool server_answers;  // else it drops every packet: the handshake never ends
    };
    for (const Case& c : {Case{"during the handshake", false}, Case{"during the login", true}}) {
        SCOPED_TRACE(c.what);
        QuicTestSession no_reply;
        no_reply.reply = std::nullopt;  // the login line is never answered
        QuicTestServer::Options o;
        o.drop_all = !c.server_answers;
        o.sessions = {no_reply};
        QuicTestServer server(o);
        LogCapture logs;
        auto [rx, stop_tx, task] = run_consumer(server.url());
        if (c.server_answers) {
            ASSERT_TRUE(test::wait_until([&] { return !server.logins().empty(); }));
        } else {
            ASSERT_TRUE(test::wait_until([&] { return server.datagrams() > 0; }));
        }
        task.abort();
        ASSERT_TRUE(task.wait_done(10s));
        std::vector<std::string> lines;
        for (auto& l : logs.matching("tallyvane_core::quic_consumer: "))
            lines.push_back(l.substr(l.find("quic_consumer: ") + 15));
        std::vector<std::string> want;
        if (c.server_answers) want.push_back("QUIC alerts: connected to 127.0.0.1:" + std::to_string(server.port()));
        EXPECT_EQ(lines, want);
        EXPECT_FALSE(rx.try_recv().has_value());
        EXPECT_TRUE(server.closes().empty()) << "released without a close";
    }
}

TEST(QuicConsumer, IdleServerFailsTheSessionAndTheRunGoesOn) {
    rt::ManualClock clock;  // holds the pause: nothing real is waited for
    QuicTestServer server;
    LogCapture logs;
    auto testing = testing_settings();
    testing.idle_timeout = 300ms;
    auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
    auto [stop_tx, stop_rx] = rt::make_watch(false);
    auto task =
        rt::spawn(QuicConsumer::run(QuicConsumer(server.url(), "k", testing), std::move(tx), std::move(stop_rx)));
    EXPECT_EQ(receive(rx, 2), (std::vector<std::string>{"Connected", "Disconnected"}));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(
        logs.matching("ERROR tallyvane_core::quic_consumer: QUIC alert: uni stream accept error: timed out").size(),
        1u);
    EXPECT_EQ(
        logs.matching("ERROR tallyvane_core::quic_consumer: QUIC alert error: QUIC uni stream error: timed out").size(),
        1u);
    clock.advance(5s);
    EXPECT_EQ(receive(rx, 1), std::vector<std::string>{"Connected"});
    EXPECT_EQ(server.connections(), 2);
    stop_tx.send(true);
    ASSERT_TRUE(task.wait_done(10s));
}

}  // namespace
}  // namespace tallyvane
