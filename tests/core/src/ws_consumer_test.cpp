// The WebSocket alert client against the loopback feed server: events in
// order, answers to pings, the run loop after failures, the stop flag.
#include <algorithm>
#include <atomic>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include "core/src/ws_consumer.hpp"
#include "tests/support/servers/feed_samples.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using test::ServerStep;
using test::WsTestServer;

constexpr const char* kSecret = "S3cr3tK3y";

// What the client handed over, as short texts ("connected", "row ABC", ...).
std::string describe(const AlertEvent& e) {
    if (auto* r = std::get_if<AlertRow>(&e)) return "row " + r->symbol;
    if (auto* c = std::get_if<NewsContext>(&e)) return "context " + c->symbol;
    if (std::holds_alternative<AlertConnected>(e)) return "connected";
    return "disconnected";
}

// Receives events on a task of its own and collects them.
struct Collector {
    std::mutex mu;
    std::vector<std::string> seen;
    rt::TaskHandle task;

    explicit Collector(AlertEventReceiver rx) {
        task = rt::spawn([](Collector* self, AlertEventReceiver rx) -> rt::Task<void> {
            for (;;) {
                auto e = co_await rx.recv();
                if (!e) co_return;
                std::lock_guard lock(self->mu);
                self->seen.push_back(describe(*e));
            }
        }(this, std::move(rx)));
    }
    ~Collector() {
        task.abort();
        task.wait_done(5s);
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mu);
        return seen;
    }
    std::size_t count(const std::string& what) {
        auto all = events();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), what));
    }
};

struct Client {
    std::optional<rt::WatchSender> stop;
    rt::TaskHandle task;
};

Client start(const std::string& url, AlertEventSender tx, std::chrono::milliseconds pause = 5s) {
    auto [stop_tx, stop_rx] = rt::make_watch(false);
    WebSocketConsumer consumer{url, std::move(tx), std::move(stop_rx), "", pause};
    Client c;
    c.task = rt::spawn(WebSocketConsumer::run(std::move(consumer)));
    c.stop.emplace(std::move(stop_tx));
    return c;
}

TEST(WsConsumer, HandsOverEventsInOrderAndAnswersBothKindsOfPing) {
    test::LogCapture logs;
    WsTestServer server;
    server.set_scripts(
        test::kAlertsPath,
        {{0,
          {ServerStep::text(test::alert_message("AAA")), ServerStep::text("not json"),
           ServerStep::text(R"({"type":"Nope","data":1})"), ServerStep::binary("\x01"),
           ServerStep::text(test::status_message(false)), ServerStep::text(test::status_message(true)),
           ServerStep::text(test::ping_message()), ServerStep::ping("pp"),
           ServerStep::text(R"({"type":"Ping","data":5})"), ServerStep::pong("x"),
           ServerStep::text(test::news_context_message("CTX")), ServerStep::text(test::alert_message("BBB"))}}});
    auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
    Collector events(std::move(rx));
    auto client = start(server.url(test::kAlertsPath) + "?api_key=" + kSecret, std::move(tx));

    const std::vector<std::string> want = {"connected", "row AAA",     "disconnected",
                                           "connected", "context CTX", "row BBB"};
    ASSERT_TRUE(test::wait_until([&] { return events.events().size() >= want.size(); }));
    EXPECT_EQ(events.events(), want);

    using K = test::ReceivedFrame::Kind;
    ASSERT_TRUE(test::wait_until([&] { return server.connections().at(0).received.size() >= 2; }));
    client.stop->send(true);
    ASSERT_TRUE(client.task.wait_done(5s));
    ASSERT_TRUE(test::wait_until([&] { return server.connections().at(0).ended; }));
    auto rec = server.connections().at(0);
    EXPECT_EQ(rec.api_key, kSecret);
    ASSERT_EQ(rec.received.size(), 3u);
    // The text pong and the pong of the WebSocket ping, in either order (the
    // ping may be answered while the app-level ping is being handled).
    std::vector<std::pair<K, std::string>> answers = {{rec.received[0].kind, rec.received[0].data},
                                                      {rec.received[1].kind, rec.received[1].data}};
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::pair<K, std::string>>{{K::Text, R"({"type":"Pong"})"}, {K::Pong, "pp"}}));
    EXPECT_EQ(rec.received[2].kind, K::Close);  // sent on the stop flag
    EXPECT_FALSE(rec.received[2].code.has_value());

    // Undecodable frames: one WARN line each, with the decoder's text and the frame.
    EXPECT_EQ(logs.matching("WARN tallyvane_core::ws_consumer: Failed to parse WebSocket message: ").size(), 3u);
    EXPECT_EQ(logs.matching(" - not json").size(), 1u);
    EXPECT_EQ(logs.matching("unknown variant `Nope`, expected one of `Alert`, `NewsContext`, `Status`, `Ping`").size(),
              1u);
    EXPECT_EQ(logs.matching("Received app-level ping, sending text pong").size(), 1u);
    EXPECT_EQ(logs.matching("INFO tallyvane_core::ws_consumer: Received WS ping, sending WS pong").size(), 1u);
    EXPECT_EQ(logs.matching("WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)").size(),
              1u);
    EXPECT_EQ(logs.matching("Connecting to WebSocket: " + server.url(test::kAlertsPath)).size(), 1u);
    EXPECT_EQ(logs.matching("Shutdown signal received, closing WebSocket").size(), 1u);
    EXPECT_TRUE(logs.matching("ERROR").empty()) << logs.joined();
    EXPECT_EQ(logs.joined().find(kSecret), std::string::npos) << logs.joined();
}

TEST(WsConsumer, EveryFailedConnectionGivesOneErrorLineAndOneDisconnected) {
    struct Case {
        const char* name;
        std::vector<test::ConnectionScript> scripts;
        bool refused;
        std::string error_text;  // expected within the ERROR line
        bool connects;           // each attempt reaches Connected first
    };
    const std::string huge(16u * 1024u * 1024u + 1u, 'z');
    std::vector<Case> cases = {
        {"close frame",
         {{0, {ServerStep::close(1000, "bye")}}},
         false,
         "WebSocket error: Connection closed by server",
         true},
        {"dropped", {{0, {ServerStep::drop()}}}, false, "WebSocket error: WebSocket stream ended", true},
        {"refused", {}, true, "WebSocket error: Connection refused", false},
        {"upgrade refused", {{403, {}}}, false, "403 Forbidden", false},
        {"message over the size bound",
         {{0, {ServerStep::text(huge)}}},
         false,
         "WebSocket error: WebSocket receive error: The WebSocket message exceeded the locally configured limit",
         true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture logs;
        WsTestServer server;
        server.set_scripts(test::kAlertsPath, c.scripts);
        const std::string url = c.refused ? "ws://127.0.0.1:" + std::to_string(test::closed_port()) + "/api/ws/alerts"
                                          : server.url(test::kAlertsPath);
        auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
        Collector events(std::move(rx));
        auto client = start(url + "?api_key=" + kSecret, std::move(tx), 150ms);
        // Each attempt of the oversized case moves 16 MiB through loopback
        // before the client refuses it (about a second on a busy machine):
        // the waits allow for a machine that is busier still.
        ASSERT_TRUE(test::wait_until([&] { return events.count("disconnected") >= 3; }, 60s));
        client.stop->send(true);
        ASSERT_TRUE(client.task.wait_done(30s));

        const auto errors = logs.matching("ERROR tallyvane_core::ws_consumer: ");
        const auto disconnected = events.count("disconnected");
        EXPECT_EQ(errors.size(), disconnected);
        for (auto& line : errors) EXPECT_NE(line.find(c.error_text), std::string::npos) << line;
        EXPECT_GE(logs.matching("INFO tallyvane_core::ws_consumer: Reconnecting to WebSocket...").size(), 2u);
        if (c.connects) {
            // Connected before each Disconnected.
            auto all = events.events();
            for (size_t i = 0; i + 1 < all.size(); i += 2) {
                EXPECT_EQ(all[i], "connected") << i;
                EXPECT_EQ(all[i + 1], "disconnected") << i;
            }
        } else {
            EXPECT_EQ(events.count("connected"), 0u);
        }
        EXPECT_EQ(logs.joined().find(kSecret), std::string::npos);
    }
}

// A server that closes, or breaks the protocol, and then holds the TCP
// connection open: the client leaves it within the close wait, with the
// lines, the Disconnected and the pause of any other end, and connects again.
TEST(WsConsumer, ServerThatHoldsTheConnectionAfterItsCloseIsLeftAndTriedAgain) {
    using test::close_payload;
    using test::server_frame;
    struct Case {
        const char* name;
        std::string frame;
        std::string error;  // the ERROR line's message
        bool close_line;    // the INFO close line comes first
    };
    const Case cases[] = {
        {"close 1000", server_frame(0x8, close_payload(1000, "bye")), "WebSocket error: Connection closed by server",
         true},
        {"text that is not UTF-8", server_frame(0x1, "\xc3\x28"),
         "WebSocket error: WebSocket receive error: The WebSocket frame payload was not valid utf8", false},
        {"close 5000", server_frame(0x8, close_payload(5000, "")),
         "WebSocket error: WebSocket receive error: The WebSocket close frame reason code was invalid", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture logs;
        WsTestServer server;
        test::ConnectionScript hostile;
        hostile.hold = true;
        hostile.steps = {ServerStep::raw(c.frame)};
        server.set_scripts(test::kAlertsPath, {hostile, {}});
        auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
        Collector events(std::move(rx));
        auto client = start(server.url(test::kAlertsPath), std::move(tx), 200ms);
        ASSERT_TRUE(test::wait_until([&] { return events.count("connected") == 1; }));
        const auto up = std::chrono::steady_clock::now();
        ASSERT_TRUE(test::wait_until([&] { return events.count("disconnected") == 1; }, 5s));
        EXPECT_LT(std::chrono::steady_clock::now() - up, 3500ms);
        ASSERT_TRUE(test::wait_until([&] { return events.count("connected") == 2; }));
        client.stop->send(true);
        ASSERT_TRUE(client.task.wait_done(5s));
        EXPECT_EQ(events.events(), (std::vector<std::string>{"connected", "disconnected", "connected"}));
        EXPECT_TRUE(server.connections().at(0).ended);
        const auto errors = logs.matching("ERROR tallyvane_core::ws_consumer: ");
        ASSERT_EQ(errors.size(), 1u) << logs.joined();
        EXPECT_EQ(errors[0].substr(errors[0].find(": ") + 2), c.error);
        EXPECT_EQ(logs.matching("Alert WS: received Close frame from server: code 1000, reason \"bye\"").size(),
                  c.close_line ? 1u : 0u);
        EXPECT_EQ(logs.matching("INFO tallyvane_core::ws_consumer: Reconnecting to WebSocket...").size(), 1u);
    }
}

// Text from the server reaches the log escaped, one line per record, and a
// long payload (or an error text quoting one) is cut with its length; the
// URL's password and key stay out.
TEST(WsConsumer, ServerTextReachesTheLogEscapedAndCut) {
    test::LogCapture logs;
    WsTestServer server;
    const std::string forged =
        "{\"type\":\"Status\"}\n2099-01-01T00:00:00.000000Z  INFO tallyvane_gui: FORGED LINE \x1b[2J";
    const std::string junk(2u * 1024u * 1024u, 'j');
    const std::string long_type = "{\"type\":\"" + std::string(3000, 'T') + "\"}";
    server.set_scripts(test::kAlertsPath,
                       {{0,
                         {ServerStep::text(forged), ServerStep::text(junk), ServerStep::text(long_type),
                          ServerStep::close(4000, "bye\r\n2099-01-01 FORGED")}}});
    auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
    Collector events(std::move(rx));
    std::string url = server.url(test::kAlertsPath);
    url.replace(url.find("127.0.0.1"), 0, "user:pa55word@");
    auto client = start(url + "?api_key=" + kSecret, std::move(tx));
    ASSERT_TRUE(test::wait_until([&] { return events.count("disconnected") == 1; }));
    client.stop->send(true);
    ASSERT_TRUE(client.task.wait_done(5s));

    EXPECT_TRUE(logs.unescaped().empty()) << logs.joined();
    const auto warnings = logs.matching("WARN tallyvane_core::ws_consumer: Failed to parse WebSocket message: ");
    ASSERT_EQ(warnings.size(), 3u) << logs.joined();
    EXPECT_NE(warnings[0].find("- {\"type\":\"Status\"}\\n2099-01-01T00:00:00.000000Z  INFO tallyvane_gui: FORGED LINE "
                               "\\u{1b}[2J"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("expected value at line 1 column 1 - " + std::string(1024, 'j') +
                               " ... [2097152 bytes in all]"),
              std::string::npos);
    EXPECT_LT(warnings[1].size(), 1300u);
    EXPECT_NE(warnings[2].find("unknown variant `" + std::string(1000, 'T')), std::string::npos);
    EXPECT_LT(warnings[2].size(), 2500u);
    EXPECT_EQ(logs.matching(" ... [" + std::to_string(long_type.size()) + " bytes in all]").size(), 1u);
    EXPECT_EQ(
        logs.matching("received Close frame from server: code 4000, reason \"bye\\r\\n2099-01-01 FORGED\"").size(), 1u)
        << logs.joined();
    EXPECT_EQ(logs.matching("Connecting to WebSocket: ws://***@127.0.0.1:").size(), 1u) << logs.joined();
    EXPECT_EQ(logs.joined().find("pa55word"), std::string::npos);
    EXPECT_EQ(logs.joined().find(kSecret), std::string::npos);
}

TEST(WsConsumer, StopFlagWinsOverWaitingFrames) {
    test::LogCapture logs;
    WsTestServer server;
    std::vector<ServerStep> steps;
    for (int i = 0; i < 10; ++i) steps.push_back(ServerStep::text(test::alert_message("S" + std::to_string(i))));
    server.set_scripts(test::kAlertsPath, {{0, steps}});
    // Room for one event: the client stops in the send of the first row.
    auto [tx, rx] = rt::make_channel<AlertEvent>(1);
    auto client = start(server.url(test::kAlertsPath), std::move(tx));
    ASSERT_TRUE(test::wait_until([&] { return !server.connections().empty(); }));
    std::this_thread::sleep_for(200ms);  // all ten frames are on their way
    client.stop->send(true);
    Collector events(std::move(rx));
    ASSERT_TRUE(client.task.wait_done(5s));
    ASSERT_TRUE(test::wait_until([&] { return events.events().size() >= 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(events.events(), (std::vector<std::string>{"connected", "row S0"}));
    ASSERT_TRUE(test::wait_until([&] { return server.connections().at(0).ended; }));
    auto rec = server.connections().at(0);
    ASSERT_EQ(rec.received.size(), 1u);
    EXPECT_EQ(rec.received[0].kind, test::ReceivedFrame::Kind::Close);
    EXPECT_TRUE(logs.matching("ERROR").empty());
}

// A client whose task is cancelled while it connects (as the alert feed
// task does when it replaces the client) ends without a line after its
// first and without an event, whichever step of the connect it was in: a
// listener that takes the TCP connection and never answers holds a ws://
// client in the upgrade and a wss:// client in the TLS handshake.
TEST(WsConsumer, CancelledWhileConnectingEndsWithoutALineOrEvent) {
    for (const char* scheme : {"ws", "wss"}) {
        SCOPED_TRACE(scheme);
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        boost::asio::ip::tcp::socket held(io);
        std::atomic<bool> taken{false};
        std::thread taker([&] {
            boost::system::error_code ec;
            listener.accept(held, ec);
            taken = !ec;
        });
        test::LogCapture logs;
        const std::string url =
            std::string(scheme) + "://127.0.0.1:" + std::to_string(listener.local_endpoint().port()) + "/api/ws/alerts";
        auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
        auto client = start(url, std::move(tx), 150ms);
        taker.join();
        ASSERT_TRUE(taken);
        // The connect under way, with its upgrade request or TLS hello sent.
        ASSERT_TRUE(test::wait_until([&] { return held.available() > 0; }));
        client.task.abort();
        ASSERT_TRUE(client.task.wait_done(5s));
        std::vector<std::string> lines;
        for (auto& l : logs.matching("tallyvane_core::ws_consumer: "))
            lines.push_back(l.substr(l.find("ws_consumer: ") + 13));
        EXPECT_EQ(lines, std::vector<std::string>{"Connecting to WebSocket: " + url});
        EXPECT_FALSE(rx.try_recv().has_value());
    }
}

TEST(WsConsumer, StopFlagAlreadySetMeansNoConnection) {
    test::LogCapture logs;
    WsTestServer server;
    auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
    auto [stop_tx, stop_rx] = rt::make_watch(true);
    WebSocketConsumer consumer{server.url(test::kAlertsPath), std::move(tx), std::move(stop_rx), "", 5s};
    auto task = rt::spawn(WebSocketConsumer::run(std::move(consumer)));
    ASSERT_TRUE(task.wait_done(5s));
    EXPECT_EQ(logs.matching("INFO tallyvane_core::ws_consumer: Shutdown requested, stopping WebSocket consumer").size(),
              1u);
    EXPECT_TRUE(server.connections().empty());
    EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(WsConsumer, StopDuringThePauseEndsSilentlyAndIgnoresAGoneReceiver) {
    test::LogCapture logs;
    auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
    rx.close();  // every send fails; the client neither logs nor stops for it
    auto client = start("ws://127.0.0.1:" + std::to_string(test::closed_port()) + "/api/ws/alerts", std::move(tx), 10s);
    ASSERT_TRUE(test::wait_until([&] { return logs.matching("WebSocket error:").size() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(client.task.done());
    client.stop->send(true);
    ASSERT_TRUE(client.task.wait_done(2s));
    EXPECT_TRUE(logs.matching("Reconnecting").empty());
    EXPECT_TRUE(logs.matching("Shutdown requested").empty());
}

}  // namespace
}  // namespace tallyvane
