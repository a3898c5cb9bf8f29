// The three feed tasks and the settings commands on one application state,
// as the program runs them, against our loopback feed server: a pattern feed
// stuck in its connect holds up neither the commands nor the alerts.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "app/feeds/alert_feed.hpp"
#include "app/settings/server_addresses.hpp"
#include "app/feeds/ws_feeds.hpp"
#include "tests/support/command_runner.hpp"
#include "tests/support/servers/feed_samples.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ServerStep;

// Records when each alert reached the page.
class AlertClock final : public host::EventEmitter {
public:
    void emit(std::string_view event, std::string) override {
        if (event != "new-alert") return;
        std::lock_guard lock(mu_);
        times_.push_back(Clock::now());
    }
    std::vector<Clock::time_point> times() const {
        std::lock_guard lock(mu_);
        return times_;
    }

private:
    mutable std::mutex mu_;
    std::vector<Clock::time_point> times_;
};

// The longest time without an alert between from and to.
Clock::duration longest_gap(const std::vector<Clock::time_point>& times, Clock::time_point from, Clock::time_point to) {
    Clock::duration gap{};
    auto last = from;
    for (auto t : times) {
        if (t < from) continue;
        gap = std::max(gap, t - last);
        last = t;
    }
    return std::max(gap, to - last);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// With the pattern feed's server taking the connection and never answering
// the upgrade, and an alert every 0.2 s: three Reconnect presses and then a
// filter click (a save that changes no connection key). Each Reconnect hands
// the pattern feed its address while holding the settings read lock, the
// save's write lock queues behind it, and the alert feed reads the settings
// for every alert: a hand-over that waited for the stuck connect would stop
// the alerts until the connect gave up (30 s).
TEST(FeedHandOver, AStuckPatternConnectHoldsUpNeitherCommandsNorAlerts) {
    test::TempDir dir;
    test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    // The save's secret-store step fails at once: no session bus answers.
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "nobody-listens").string()).c_str());

    test::LogCapture logs;
    test::WsTestServer server;
    test::ConnectionScript alerts;
    for (int i = 0; i < 1000; ++i) {
        alerts.steps.push_back(ServerStep::text(test::alert_message("S" + std::to_string(i))));
        alerts.steps.push_back(ServerStep::sleep(200ms));
    }
    server.set_scripts(test::kAlertsPath, {alerts});
    test::ConnectionScript stuck;
    stuck.never_answer = true;
    server.set_scripts(test::kPatternsPath, {stuck});
    // The news feed's connections are upgraded and held open.

    RuntimeSettings settings;
    settings.api_url = server.http_base();
    settings.protocol = "ws";
    test::StateHarness h(settings, dir.path() / "alert_cache.json");
    AppState& state = *h.state;
    auto clock = std::make_shared<AlertClock>();
    const std::string base = settings.api_url_or_default();
    std::vector<rt::TaskHandle> tasks;
    AlertFeedContext context{clock, state.alerts, state.settings, state.cache_notify, state.alert_status, {}};
    ReconnectConfig first{derive_ws_url(base, kAlertFeedPath), std::nullopt, "ws", settings.quic_url};
    tasks.push_back(rt::spawn(rt::feed_executor(), start_consumer(std::move(context), std::move(first),
                                                                  std::move(h.receivers.reconnect_rx))));
    tasks.push_back(rt::spawn(start_pattern_consumer(clock, derive_ws_url(base, kPatternFeedPath), std::nullopt,
                                                     state.pattern_status, std::move(h.receivers.pattern_reconnect_rx))));
    tasks.push_back(rt::spawn(start_news_consumer(clock, derive_ws_url(base, kNewsFeedPath), std::nullopt,
                                                  state.news_status, std::move(h.receivers.news_reconnect_rx))));

    ASSERT_TRUE(test::wait_until([&] { return clock->times().size() >= 3; }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return server.connections(test::kPatternsPath).size() == 1; }));
    // The page does not wait for one answer before its next call: the
    // presses and the click come 0.1 s apart, each answered when it is.
    struct Call {
        std::string name, args;
        std::future<std::pair<test::CommandOutcome, Clock::duration>> answer;
    };
    RuntimeSettings filtered = settings;
    filtered.show_tier_c = !settings.show_tier_c;
    std::vector<Call> calls;
    for (int i = 0; i < 3; ++i) calls.push_back({"reconnect", "{}", {}});
    calls.push_back({"update_settings", R"({"settings":)" + filtered.to_json() + "}", {}});
    calls.push_back({"get_settings", "{}", {}});
    const auto start = Clock::now();
    for (auto& c : calls) {
        c.answer = std::async(std::launch::async, [&h, name = c.name, args = c.args] {
            const auto t0 = Clock::now();
            auto outcome = h.call(name, args);
            return std::make_pair(outcome, Clock::now() - t0);
        });
        std::this_thread::sleep_for(100ms);
    }
    Clock::duration slowest{};
    for (auto& c : calls) {
        auto [outcome, took] = c.answer.get();
        EXPECT_TRUE(outcome.ok) << c.name << ": " << outcome.text;
        slowest = std::max(slowest, took);
    }
    // And a few more alerts after them.
    const auto after = clock->times().size();
    (void)test::wait_until([&] { return clock->times().size() >= after + 10; }, 10s);
    const auto gap = longest_gap(clock->times(), start, Clock::now());
    std::printf("longest wait for a command: %.3f s; longest gap between alerts: %.3f s\n", seconds(slowest),
                seconds(gap));
    // The bounds leave room for a busy machine: a hand-over that waits for
    // the stuck connect takes tens of seconds.
    EXPECT_LT(slowest, 3s);
    EXPECT_LT(gap, 3s);
    // Each Reconnect left the pattern feed's attempt and started another.
    EXPECT_EQ(logs.matching("Pattern consumer: reconnect requested with new config").size(), 3u);
    EXPECT_EQ(logs.matching("Connecting to pattern WebSocket: ").size(), 4u);
    EXPECT_TRUE(logs.matching("Failed to connect to pattern WebSocket").empty()) << logs.joined();

    for (auto& t : tasks) t.abort();
    for (auto& t : tasks) t.wait_done(5s);
}

}  // namespace
}  // namespace tallyvane
