// A server that goes silent without a word: the network drops every packet
// both ways and nothing resets the connection (a half-open connection). The
// alert, pattern and news feeds each notice it through their TCP keepalive,
// show the feed disconnected, and connect again once the server can be
// reached.
//
// The program runs in a network namespace of its own (made in main, before
// any thread starts), where taking the loopback device down drops every
// packet while both ends keep their sockets. There one unanswered keepalive
// probe ends a connection (the system's default is nine), so the feeds' own
// idle time (30 s) and probe interval (10 s) end it after about 40 s.
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "app/feeds/alert_feed.hpp"
#include "app/feeds/ws_feeds.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

// CTest counts this exit status as a skipped test.
constexpr int kSkipped = 77;

bool write_proc(const char* path, const char* value) {
    std::ofstream out(path);
    out << value;
    out.flush();
    return static_cast<bool>(out);
}

// The three feeds on one server, their page events in one recorder.
struct Feeds {
    std::shared_ptr<test::RecordingEmitter> app = std::make_shared<test::RecordingEmitter>();
    rt::Sender<ReconnectConfig> alert_reconfig;
    rt::Sender<WsReconnectConfig> pattern_reconfig, news_reconfig;
    std::vector<rt::TaskHandle> tasks;

    explicit Feeds(const test::WsTestServer& server) {
        constexpr auto pause = 1s;
        auto [alert_tx, alert_rx] = rt::make_channel<ReconnectConfig>(1);
        alert_reconfig = std::move(alert_tx);
        AlertFeedContext context{app,
                                 std::make_shared<rt::AsyncMutex<AlertList>>(),
                                 std::make_shared<rt::AsyncRwLock<RuntimeSettings>>(),
                                 std::make_shared<rt::Notify>(),
                                 std::make_shared<rt::AsyncMutex<bool>>(false),
                                 {}};
        context.options.reconnect_pause = pause;
        ReconnectConfig config{server.url(test::kAlertsPath), std::nullopt, "ws", "quic://127.0.0.1:4433"};
        tasks.push_back(
            rt::spawn(rt::feed_executor(), start_consumer(std::move(context), std::move(config), std::move(alert_rx))));

        WsFeedOptions options;
        options.reconnect_delay = pause;
        auto [pattern_tx, pattern_rx] = rt::make_channel<WsReconnectConfig>(1);
        pattern_reconfig = std::move(pattern_tx);
        tasks.push_back(rt::spawn(start_pattern_consumer(app, server.url(test::kPatternsPath), std::nullopt,
                                                         std::make_shared<rt::AsyncMutex<bool>>(false),
                                                         std::move(pattern_rx), options)));
        auto [news_tx, news_rx] = rt::make_channel<WsReconnectConfig>(1);
        news_reconfig = std::move(news_tx);
        tasks.push_back(
            rt::spawn(start_news_consumer(app, server.url(test::kNewsPath), std::nullopt,
                                          std::make_shared<rt::AsyncMutex<bool>>(false), std::move(news_rx), options)));
    }
    ~Feeds() {
        for (auto& t : tasks) t.abort();
        for (auto& t : tasks) t.wait_done(5s);
    }
};

struct FeedKind {
    const char* path;
    const char* status_event;
    std::string connected, disconnected;  // its status payloads
    std::string timed_out;                // its log line when keepalive ends the connection
};

const FeedKind kKinds[] = {
    {test::kAlertsPath, "connection-status", R"({"connected":true,"protocol":"WebSocket"})", R"({"connected":false})",
     "ERROR tallyvane_core::ws_consumer: WebSocket error: WebSocket receive error: Connection timed out"},
    {test::kPatternsPath, "pattern-connection-status", "true", "false",
     "ERROR tallyvane_gui: Pattern WebSocket error: Connection timed out"},
    {test::kNewsPath, "news-connection-status", "true", "false",
     "ERROR tallyvane_gui: News WebSocket error: Connection timed out"},
};

TEST(HalfOpenFeeds, EveryFeedLeavesASilentConnectionAndConnectsAgainOnceTheServerIsBack) {
    test::LogCapture logs;
    test::WsTestServer server;  // no scripts: each connection is upgraded and held open
    Feeds feeds(server);
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.status_event);
        ASSERT_TRUE(test::wait_until([&] { return feeds.app->payloads(k.status_event).size() == 1; }));
        EXPECT_EQ(feeds.app->payloads(k.status_event).at(0), k.connected);
    }

    ASSERT_TRUE(test::set_loopback_up(false));
    // Keepalive ends each connection after about 40 s; the feeds then try
    // again every second and fail at once while the device is down.
    auto all_saw = [&](auto seen) { return std::all_of(std::begin(kKinds), std::end(kKinds), seen); };
    EXPECT_TRUE(test::wait_until(
        [&] { return all_saw([&](const FeedKind& k) { return feeds.app->payloads(k.status_event).size() >= 2; }); },
        90s));
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.status_event);
        const auto statuses = feeds.app->payloads(k.status_event);
        ASSERT_GE(statuses.size(), 2u) << logs.joined();
        EXPECT_EQ(statuses.at(1), k.disconnected);
        EXPECT_EQ(logs.matching(k.timed_out).size(), 1u) << logs.joined();
        // The feed left its connection on its own: the server still holds it.
        const auto held = server.connections(k.path);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_FALSE(held.at(0).ended);
    }

    ASSERT_TRUE(test::set_loopback_up(true));
    EXPECT_TRUE(test::wait_until(
        [&] {
            return all_saw([&](const FeedKind& k) {
                return feeds.app->payloads(k.status_event).back() == k.connected &&
                       server.connections(k.path).size() >= 2;
            });
        },
        30s))
        << logs.joined();
}

}  // namespace
}  // namespace tallyvane

int main(int argc, char** argv) {
    // First of all, while this is the only thread: every thread and socket
    // made later belongs to the new namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "half_open_test: no network namespace of its own (%s): skipped\n", std::strerror(errno));
        return tallyvane::kSkipped;
    }
    // A namespace whose loopback device or keepalive setting cannot be set
    // (a read-only /proc/sys, say) cannot run the test either.
    if (!tallyvane::test::set_loopback_up(true)) {
        std::fprintf(stderr, "half_open_test: cannot bring up the loopback device (%s): skipped\n",
                     std::strerror(errno));
        return tallyvane::kSkipped;
    }
    if (!tallyvane::write_proc("/proc/sys/net/ipv4/tcp_keepalive_probes", "1")) {
        std::fprintf(stderr, "half_open_test: cannot set the namespace's keepalive probes: skipped\n");
        return tallyvane::kSkipped;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
