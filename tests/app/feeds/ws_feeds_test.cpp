// The pattern and news feed tasks against the loopback feed server.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "app/settings/server_addresses.hpp"
#include "app/feeds/ws_feeds.hpp"
#include "core/log_text.hpp"
#include "core/src/ws_consumer.hpp"
#include "tests/support/servers/feed_samples.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using test::ServerStep;
using test::WsTestServer;

// One row per feed task, so each test runs the same checks against the pattern feed and the news
// feed. The start field's type is taken from start_pattern_consumer, so start_news_consumer must
// share its signature for kinds() to compile.
struct FeedKind {
    const char* name;
    const char* path;
    const char* item_event;
    const char* status_event;
    const char* prefix;  // "Pattern" / "News"
    std::string item;    // a valid item message
    // Called by Running with the emitter, address, key, shared flag, reconfiguration receiver and
    // options; its result is what Running spawns.
    decltype(&start_pattern_consumer) start;
};

// Builds a new vector on each call. HostileAddressesReachNoSocket indexes kinds()[i] alongside
// feeds[i], so feeds must be created in this same order, pattern first and then news.
std::vector<FeedKind> kinds() {
    return {{"pattern", test::kPatternsPath, "new-pattern", "pattern-connection-status", "Pattern",
             test::pattern_message("ABC", "bull_flag"), &start_pattern_consumer},
            {"news", test::kNewsPath, "new-news", "news-connection-status", "News",
             test::news_message("n1", "Big news"), &start_news_consumer}};
}

// Owns one running feed task for the length of a scope. Tests declare their servers before it, so
// the task is aborted in the destructor before any server it talks to goes away.
struct Running {
    std::shared_ptr<test::RecordingEmitter> app = std::make_shared<test::RecordingEmitter>();
    // Shared with the feed task under an async mutex. It starts false and is read through
    // flag_value.
    SharedFlag flag = std::make_shared<rt::AsyncMutex<bool>>(false);
    // The sender half of the reconfiguration channel. The feed task holds the only receiver.
    rt::Sender<WsReconnectConfig> reconnect;
    rt::TaskHandle task;

    Running(const FeedKind& k, std::string url, std::optional<std::string> key, std::chrono::milliseconds delay) {
        // Capacity 1: a send waits only while an earlier configuration is still untaken.
        // AReconfigurationDuringAnAttemptIsTakenAtOnce relies on this, since each of its
        // hand-overs must find the slot empty.
        auto [tx, rx] = rt::make_channel<WsReconnectConfig>(1);
        reconnect = std::move(tx);
        WsFeedOptions options;
        options.reconnect_delay = delay;
        task = rt::spawn(k.start(app, std::move(url), std::move(key), flag, std::move(rx), options));
    }
    // Aborting alone could leave the task running past the end of the test. wait_done bounds the
    // wait for it to finish at 5 s.
    ~Running() {
        task.abort();
        task.wait_done(5s);
    }
    // Blocks the calling thread until the lock is taken, then returns a copy of the value. The
    // lambda captures nothing and takes the flag by value, so the coroutine frame holds its own
    // shared_ptr.
    bool flag_value() {
        return rt::block_on([](SharedFlag f) -> rt::Task<bool> {
            auto g = co_await f->lock();
            co_return *g;
        }(flag));
    }
};

// The script sends one valid item and one malformed text ("[1,2"), then two status messages, a
// binary frame, a pong, an app-level ping and a WS ping. It then waits until the server has
// received two frames before closing with 1000.
TEST(WsFeeds, SessionForwardsItemsStatusAndAnswersPings) {
    for (const auto& k : kinds()) {
        SCOPED_TRACE(k.name);
        test::LogCapture logs;
        WsTestServer server;
        server.set_scripts(
            k.path, {{0,
                      {ServerStep::text(k.item), ServerStep::text("[1,2"),
                       ServerStep::text(test::status_message(false)), ServerStep::binary("b"), ServerStep::pong("p"),
                       ServerStep::text(test::status_message(true)), ServerStep::text(test::ping_message()),
                       ServerStep::ping("wsp"), ServerStep::await_received(2), ServerStep::close(1000, "done")}}});
        Running feed(k, server.url(k.path), std::string("key&=+ value"), 5s);
        // Four statuses are expected: the connect's true, false and true from the two status
        // messages, and false from the close. The binary and pong frames add no event.
        ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads(k.status_event).size() >= 4; }));
        EXPECT_EQ(feed.app->payloads(k.status_event), (std::vector<std::string>{"true", "false", "true", "false"}));
        // Only the first text is a valid item. "[1,2" yields the single parse warning checked
        // below.
        ASSERT_EQ(feed.app->payloads(k.item_event).size(), 1u);
        EXPECT_FALSE(feed.flag_value());
        auto rec = server.connections().at(0);
        EXPECT_EQ(rec.api_key, "key&=+ value");
        std::vector<std::string> got;
        for (auto& f : rec.received)
            got.push_back((f.kind == test::ReceivedFrame::Kind::Pong ? "pong " : "text ") + f.data);
        // The replies to the two pings can arrive in either order, so they are sorted before being
        // compared.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::string>{"pong wsp", R"(text {"type":"Pong"})"}));
        const std::string p = k.prefix;
        EXPECT_EQ(logs.matching(p + " WebSocket connected (status: 101 Switching Protocols)").size(), 1u);
        EXPECT_EQ(logs.matching(p + " WebSocket closed by server: code 1000, reason \"done\"").size(), 1u);
        EXPECT_EQ(logs.matching("WARN tallyvane_gui: Failed to parse " + std::string(k.name) + " message: ").size(),
                  1u);
        EXPECT_EQ(logs.matching(p + ": WS ping received, sending WS pong").size(), 1u);
        EXPECT_EQ(logs.matching(p + ": app-level ping received, sending text pong").size(), 1u);
        EXPECT_EQ(logs.joined().find("value"), std::string::npos) << logs.joined();
    }
}

// The feed's socket has the alert feed's TCP keepalive (on, idle 30 s,
// interval 10 s), so that a server gone without a word (a half-open
// connection) ends the session; no-delay stays off. It is close-on-exec.
TEST(WsFeeds, SocketHasTcpKeepaliveAndIsCloseOnExec) {
    // The server has no script for this path, so the connection stays up while the socket's
    // options are read.
    for (const auto& k : kinds()) {
        SCOPED_TRACE(k.name);
        WsTestServer server;  // no script: the connection is held open
        Running feed(k, server.url(k.path), std::nullopt, 5s);
        ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads(k.status_event).size() >= 1; }));
        ASSERT_EQ(feed.app->payloads(k.status_event), std::vector<std::string>{"true"});
        // Exactly one socket connected to the server's port is expected. That socket is the
        // feed's.
        const auto fds = test::sockets_connected_to(server.port());
        ASSERT_EQ(fds.size(), 1u);
        const int fd = fds[0];
        EXPECT_TRUE(test::is_close_on_exec(fd));
        EXPECT_EQ(test::socket_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(test::socket_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
        EXPECT_EQ(test::socket_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
        EXPECT_EQ(test::socket_option(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    }
}

// A server that closes, or breaks the protocol, and then holds the TCP
// connection open: the feed leaves it within the close wait, shows the feed
// disconnected with its log line, and connects again after the delay.
TEST(WsFeeds, ServerThatHoldsTheConnectionAfterItsCloseIsLeftAndTriedAgain) {
    using test::close_payload;
    using test::server_frame;
    // Each case's frame is followed by the server holding the TCP connection open. The feed must
    // leave on its own, and each case's expected last log line names the close or the protocol
    // error.
    for (const auto& k : kinds()) {
        const std::string p = k.prefix;
        struct Case {
            const char* name;
            std::string frame;
            std::string line;  // the session's last line
        } cases[] = {
            {"close 1000", server_frame(0x8, close_payload(1000, "bye")),
             "INFO tallyvane_gui: " + p + " WebSocket closed by server: code 1000, reason \"bye\""},
            {"text that is not UTF-8", server_frame(0x1, "\xff"),
             "ERROR tallyvane_gui: " + p + " WebSocket error: The WebSocket frame payload was not valid utf8"},
            {"close 65535", server_frame(0x8, close_payload(65535, "")),
             "ERROR tallyvane_gui: " + p + " WebSocket error: The WebSocket close frame reason code was invalid"},
        };
        // Two scripts per server: the hostile one for the first connection and an empty one for
        // the reconnection.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(k.name) + ": " + c.name);
            test::LogCapture logs;
            WsTestServer server;
            test::ConnectionScript hostile;
            hostile.hold = true;
            hostile.steps = {ServerStep::raw(c.frame)};
            server.set_scripts(k.path, {hostile, {}});
            // The 200 ms reconnect delay keeps the third status within the default wait.
            Running feed(k, server.url(k.path), std::nullopt, 200ms);
            ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads(k.status_event).size() >= 1; }));
            const auto up = std::chrono::steady_clock::now();
            // The second status (false) must come within 3.5 s of the first. That bounds how long
            // the feed waits for a close before leaving, and the 5 s wait leaves room to measure
            // an overrun.
            ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads(k.status_event).size() >= 2; }, 5s));
            EXPECT_LT(std::chrono::steady_clock::now() - up, 3500ms);
            ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads(k.status_event).size() >= 3; }));
            EXPECT_EQ(feed.app->payloads(k.status_event), (std::vector<std::string>{"true", "false", "true"}));
            // The server held the connection, so its end was the feed's doing.
            EXPECT_TRUE(server.connections().at(0).ended);
            EXPECT_EQ(logs.matching(c.line).size(), 1u) << logs.joined();
            EXPECT_EQ(logs.matching("Reconnecting to " + std::string(k.name) + " WebSocket...").size(), 1u);
        }
    }
}

// Text from the server reaches the log escaped and a long frame cut; the
// address's password stays out.
TEST(WsFeeds, ServerTextReachesTheLogEscapedAndCut) {
    for (const auto& k : kinds()) {
        SCOPED_TRACE(k.name);
        test::LogCapture logs;
        WsTestServer server;
        const std::string forged = "x\n2099-01-01T00:00:00.000000Z  INFO tallyvane_gui: FORGED LINE \x1b[31m";
        // A 100000-byte frame: the warning keeps the first 1024 characters, adds " ... [100000
        // bytes in all]", and stays under 1300 characters.
        const std::string junk(100000, '[');
        server.set_scripts(k.path, {{0, {ServerStep::text(forged), ServerStep::text(junk), ServerStep::close()}}});
        std::string url = server.url(k.path);
        url.replace(url.find("127.0.0.1"), 0, "me:s3cret@");
        Running feed(k, url, std::nullopt, 5s);
        // Two statuses: the connect's true and the close's false.
        ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads(k.status_event).size() == 2; }));
        EXPECT_TRUE(logs.unescaped().empty()) << logs.joined();
        const auto warnings = logs.matching("Failed to parse " + std::string(k.name) + " message: ");
        ASSERT_EQ(warnings.size(), 2u) << logs.joined();
        EXPECT_NE(warnings[0].find(" - x\\n2099-01-01T00:00:00.000000Z  INFO tallyvane_gui: FORGED LINE \\u{1b}[31m"),
                  std::string::npos)
            << warnings[0];
        EXPECT_NE(warnings[1].find(std::string(1024, '[') + " ... [100000 bytes in all]"), std::string::npos);
        EXPECT_LT(warnings[1].size(), 1300u);
        EXPECT_EQ(logs.matching("Connecting to " + std::string(k.name) + " WebSocket: ws://***@127.0.0.1:").size(), 1u);
        EXPECT_EQ(logs.joined().find("s3cret"), std::string::npos);
    }
}

// Only the second server has a script. The first holds its connection open, so the feed is still
// in a session when the new configuration arrives.
TEST(WsFeeds, ReconfigurationInASessionGivesTwoFalseEventsAndUsesTheNewAddress) {
    for (const auto& k : kinds()) {
        SCOPED_TRACE(k.name);
        test::LogCapture logs;
        WsTestServer first;
        WsTestServer second;
        second.set_scripts(k.path, {{0, {ServerStep::text(k.item)}}});
        Running feed(k, first.url(k.path), std::nullopt, 300ms);
        ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads(k.status_event).size() == 1; }));
        // block_on waits for the send. The channel has capacity 1 and is empty here, so the send
        // does not wait on the session.
        auto r = rt::block_on(feed.reconnect.send(WsReconnectConfig{second.url(k.path), std::string("new")}));
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads(k.item_event).size() == 1; }));
        // Connect true, then the two false events named in the test's title, then true from the
        // second server.
        EXPECT_EQ(feed.app->payloads(k.status_event), (std::vector<std::string>{"true", "false", "false", "true"}));
        ASSERT_TRUE(test::wait_until([&] { return first.connections().at(0).ended; }));
        auto old = first.connections().at(0);
        // The only frame the old server got is a Close: the feed ends the first session with a
        // close handshake before switching.
        ASSERT_EQ(old.received.size(), 1u);
        EXPECT_EQ(old.received[0].kind, test::ReceivedFrame::Kind::Close);
        EXPECT_EQ(second.connections().at(0).api_key, "new");
        EXPECT_EQ(logs.matching(std::string(k.prefix) + " consumer: reconnect requested with new config").size(), 1u);
        EXPECT_EQ(logs.matching("Reconnecting to " + std::string(k.name) + " WebSocket...").size(), 1u);
    }
}

// A server that takes the connection and never answers the upgrade holds
// an attempt for as long as the connect is allowed (30 s). A
// reconfiguration meanwhile is taken at once: the attempt is left (its
// connection closed) and the new address tried at once, so that whoever
// hands the configuration over never waits for the attempt.
TEST(WsFeeds, AReconfigurationDuringAnAttemptIsTakenAtOnce) {
    // Each attempt against the silent server waits for an upgrade that never comes. Only a
    // reconfiguration can move the feed on within the test's waits.
    for (const auto& k : kinds()) {
        SCOPED_TRACE(k.name);
        test::LogCapture logs;
        WsTestServer stuck;
        test::ConnectionScript silent;
        silent.never_answer = true;
        stuck.set_scripts(k.path, {silent});
        WsTestServer live;
        live.set_scripts(k.path, {{0, {ServerStep::text(k.item)}}});
        // With a 60 s delay, a failed attempt would not be retried within the test, so each new
        // connection seen here comes from a hand-over.
        Running feed(k, stuck.url(k.path), std::nullopt, 60s);
        ASSERT_TRUE(test::wait_until([&] { return stuck.connections(k.path).size() == 1; }));
        // Each hand-over finds the channel empty (taken at once), so three
        // in a row do not wait; the last one leads to the live server.
        for (int i = 0; i < 2; ++i) {
            // Points the feed at the same silent server again. The new attempt opens its own
            // connection, bringing the count to i + 2.
            WsReconnectConfig again{stuck.url(k.path), std::nullopt};
            ASSERT_TRUE(rt::block_on(feed.reconnect.send(std::move(again))).ok());
            ASSERT_TRUE(test::wait_until(
                [&] { return stuck.connections(k.path).size() == static_cast<std::size_t>(i + 2); }, 5s));
        }
        WsReconnectConfig to_live{live.url(k.path), std::string("new")};
        ASSERT_TRUE(rt::block_on(feed.reconnect.send(std::move(to_live))).ok());
        // Five seconds is well under the 30 s connect allowance, so the item arriving shows that
        // the attempts were abandoned and did not time out.
        ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads(k.item_event).size() == 1; }, 5s))
            << logs.joined();
        // No attempt failed: the page only hears of the connection.
        EXPECT_EQ(feed.app->payloads(k.status_event), std::vector<std::string>{"true"});
        EXPECT_EQ(live.connections(k.path).at(0).api_key, "new");
        // The abandoned attempts' connections are closed.
        ASSERT_TRUE(test::wait_until([&] {
            const auto held = stuck.connections(k.path);
            // Every connection to the silent server ended without an upgrade: the feed closed each
            // one when it left that attempt.
            return std::all_of(held.begin(), held.end(), [](const auto& c) { return c.ended && !c.upgraded; });
        }));
        const std::string n = k.name;
        EXPECT_EQ(logs.matching(std::string(k.prefix) + " consumer: reconnect requested with new config").size(), 3u);
        // Four connects: the first attempt plus one for each of the three hand-overs.
        EXPECT_EQ(logs.matching("Connecting to " + n + " WebSocket: ").size(), 4u);
        EXPECT_TRUE(logs.matching("Failed to connect to " + n + " WebSocket").empty()) << logs.joined();
    }
}

TEST(WsFeeds, UnreachableServerRetriesAndAReconfigurationSkipsTheDelay) {
    for (const auto& k : kinds()) {
        SCOPED_TRACE(k.name);
        test::LogCapture logs;
        // closed_port gives a port with nothing listening, so each connect fails at once.
        const std::string dead = "ws://127.0.0.1:" + std::to_string(test::closed_port()) + k.path;
        Running feed(k, dead, std::string("hidden"), 150ms);
        // Each failure emits false. With a 150 ms delay, three arrive quickly, and each has its
        // own Connecting and Failed lines.
        ASSERT_TRUE(test::wait_until([&] { return feed.app->payloads(k.status_event).size() >= 3; }));
        for (auto& p : feed.app->payloads(k.status_event)) EXPECT_EQ(p, "false");
        const std::string n = k.name;
        EXPECT_GE(logs.matching("ERROR tallyvane_gui: Failed to connect to " + n + " WebSocket: ").size(), 3u);
        EXPECT_GE(logs.matching("INFO tallyvane_gui: Connecting to " + n + " WebSocket: " + dead).size(), 3u);

        // A long delay now; the reconfiguration ends it at once.
        WsTestServer server;
        // A 60 s delay after the first failure. Only the reconfiguration can end it within the 5 s
        // wait below.
        Running slow(k, dead, std::nullopt, 60s);
        // Exactly one status: the first failure, after which the long delay begins.
        ASSERT_TRUE(test::wait_until([&] { return slow.app->payloads(k.status_event).size() == 1; }));
        auto r = rt::block_on(slow.reconnect.send(WsReconnectConfig{server.url(k.path), std::nullopt}));
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(test::wait_until([&] { return slow.app->payloads(k.status_event).size() == 2; }, 5s));
        EXPECT_EQ(slow.app->payloads(k.status_event).back(), "true");
        // The configuration carried no key, so the new connection has none.
        EXPECT_FALSE(server.connections().at(0).api_key.has_value());
        EXPECT_EQ(logs.matching(std::string(k.prefix) + " consumer: reconnect with new config (skipping delay)").size(),
                  1u);
        // The first feed's key "hidden" appears in no log line, including its Connecting lines.
        EXPECT_EQ(logs.joined().find("hidden"), std::string::npos);
    }
}

// API base addresses made to reach other headers or schemes, through all
// three feeds (the alert feed's WebSocket client and the pattern and news
// feeds): every attempt fails at once with the address's fault in its ERROR
// line, and nothing reaches the server, which records every connection and
// request line.
TEST(WsFeeds, HostileAddressesReachNoSocket) {
    WsTestServer server;
    const std::string base = server.http_base();
    // Where the part after the base begins in each feed's address.
    const std::size_t after = server.ws_base().size() + 1;
    auto at = [after](std::size_t k) { return " at character " + std::to_string(after + k) + ", which no address"; };
    struct Case {
        std::string base;
        std::string error;  // within the ERROR line
    };
    // The first seven bases add a control character or space after the base. The last three have
    // no ws or wss scheme to derive from.
    const Case cases[] = {
        {base + "/x\r\nX-Injected: yes\r\n", "URL error: the address holds a carriage return (U+000D)" + at(2)},
        {base + "\nX-Injected: yes", "URL error: the address holds a line feed (U+000A)" + at(0)},
        {base + "/a b", "URL error: the address holds a space (U+0020)" + at(2)},
        {base + "\t", "URL error: the address holds a tab (U+0009)" + at(0)},
        {base + std::string("/\0", 2), "URL error: the address holds a NUL character (U+0000)" + at(1)},
        {base + "/\x7F", "URL error: the address holds a control character (U+007F)" + at(1)},
        {base + "/\xC2\x9B", "URL error: the address holds a control character (U+009B)" + at(1)},
        {"javascript:alert(1)", "URL error: URL scheme not supported"},
        {"file:///etc/passwd", "URL error: URL scheme not supported"},
        {"localhost:" + std::to_string(server.port()), "URL error: URL scheme not supported"},
    };
    for (const auto& c : cases) {
        // Escaped so that the trace line itself carries no raw control characters.
        SCOPED_TRACE(log::escape_controls(c.base));
        test::LogCapture logs;
        // The alert feed's client, as the alert feed task starts it.
        auto [tx, rx] = rt::make_channel<AlertEvent>(kAlertEventCapacity);
        auto [stop_tx, stop_rx] = rt::make_watch(false);
        // The alert client is built with the same derive and auth steps as its feed task uses, on
        // the alert feed path.
        WebSocketConsumer alerts{build_ws_url_with_auth(derive_ws_url(c.base, kAlertFeedPath), "k"), std::move(tx),
                                 std::move(stop_rx), "", 60s};
        rt::TaskHandle alert_task = rt::spawn(WebSocketConsumer::run(std::move(alerts)));
        std::vector<std::unique_ptr<Running>> feeds;
        for (const auto& k : kinds())
            feeds.push_back(std::make_unique<Running>(k, derive_ws_url(c.base, k.path), "k", 60s));
        for (std::size_t i = 0; i < feeds.size(); ++i)
            ASSERT_TRUE(
                test::wait_until([&] { return feeds[i]->app->payloads(kinds()[i].status_event).size() == 1; }, 5s));
        // The alert client logs under its own target. Waiting for any WebSocket error line lets
        // the check below see its one line.
        ASSERT_TRUE(test::wait_until([&] { return !logs.matching("WebSocket error: ").empty(); }, 5s));

        const auto alert_errors = logs.matching("ERROR tallyvane_core::ws_consumer: WebSocket error: ");
        ASSERT_EQ(alert_errors.size(), 1u) << logs.joined();
        EXPECT_NE(alert_errors[0].find(c.error), std::string::npos) << alert_errors[0];
        for (const auto& k : kinds()) {
            const auto errors =
                logs.matching("ERROR tallyvane_gui: Failed to connect to " + std::string(k.name) + " WebSocket: ");
            ASSERT_EQ(errors.size(), 1u) << logs.joined();
            EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        }
        for (std::size_t i = 0; i < feeds.size(); ++i)
            EXPECT_EQ(feeds[i]->app->payloads(kinds()[i].status_event), std::vector<std::string>{"false"});
        EXPECT_TRUE(logs.unescaped().empty()) << logs.joined();
        // The server records every connection and request line. Both are empty, and no socket of
        // this process is connected to its port.
        EXPECT_TRUE(server.connections().empty());
        EXPECT_TRUE(test::sockets_connected_to(server.port()).empty());
        // The alert task is not owned by a Running, so it is stopped by hand. The feeds stop in
        // their destructors at the end of each iteration.
        alert_task.abort();
        alert_task.wait_done(5s);
    }
}

}  // namespace
}  // namespace tallyvane
