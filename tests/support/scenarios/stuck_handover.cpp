/*
 * Runs the stuck-hand-over case and measures it. AlertClock is an emitter shared by the three feed
 * consumers that records when each alert arrives, and longest_gap turns those times into the worst
 * silence. run_stuck_pattern_handover sets up a configuration folder of its own and a bus address
 * nothing listens on, scripts the loopback server, and spawns the consumers on the harness's
 * state. It then makes the five commands from separate threads, collects their answers, durations
 * and the alerts that follow, and aborts the tasks.
 */
#include "tests/support/scenarios/stuck_handover.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "app/feeds/alert_feed.hpp"
#include "app/feeds/ws_feeds.hpp"
#include "app/settings/server_addresses.hpp"
#include "tests/support/servers/feed_samples.hpp"
#include "tests/support/servers/ws_test_server.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/wait.hpp"

namespace tallyvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records when each alert reached the page.
class AlertClock final : public host::EventEmitter {
public:
    // Only "new-alert" is timed. The time is read under the lock, so times_ never goes backwards.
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
    // Times before from are skipped. For example, from 0 with alerts at 0.2, 0.4 and 1.5 s and to
    // at 2.0 gives gaps 0.2, 0.2, 1.1 and a tail of 0.5, so the result is 1.1.
    Clock::duration gap{};
    auto last = from;
    for (auto t : times) {
        if (t < from) continue;
        gap = std::max(gap, t - last);
        last = t;
    }
    // The tail up to to also counts, so a feed that stops entirely shows up as one long gap.
    return std::max(gap, to - last);
}

}  // namespace

HandOverRun run_stuck_pattern_handover(bool stuck_pattern) {
    HandOverRun run;
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    // A socket path inside the temp folder that nothing creates, so the secret-store step fails
    // without reaching any keyring.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "nobody-listens").string()).c_str());

    WsTestServer server;
    ConnectionScript alerts;
    // 1000 alerts 0.2 s apart is about 200 s of alerts, more than the run lasts.
    for (int i = 0; i < 1000; ++i) {
        alerts.steps.push_back(ServerStep::text(alert_message("S" + std::to_string(i))));
        alerts.steps.push_back(ServerStep::sleep(200ms));
    }
    server.set_scripts(kAlertsPath, {alerts});
    if (stuck_pattern) {
        ConnectionScript stuck;
        stuck.never_answer = true;
        server.set_scripts(kPatternsPath, {stuck});
    }
    // The news feed's connections (and the pattern feed's, when it is not
    // stuck) are upgraded and held open.

    RuntimeSettings settings;
    settings.api_url = server.http_base();
    settings.protocol = "ws";
    StateHarness h(settings, dir.path() / "alert_cache.json");
    AppState& state = *h.state;
    auto clock = std::make_shared<AlertClock>();
    const std::string base = settings.api_url_or_default();
    std::vector<rt::TaskHandle> tasks;
    // Alerts, patterns and news all report to the same clock; only the alert consumer runs on
    // feed_executor.
    AlertFeedContext context{clock, state.alerts, state.settings, state.cache_notify, state.alert_status, {}};
    ReconnectConfig first{derive_ws_url(base, kAlertFeedPath), std::nullopt, "ws", settings.quic_url};
    // The reconnect receivers are moved out of the harness, and the reconnect and update_settings
    // commands reach the consumers through them.
    tasks.push_back(rt::spawn(rt::feed_executor(), start_consumer(std::move(context), std::move(first),
                                                                  std::move(h.receivers.reconnect_rx))));
    tasks.push_back(
        rt::spawn(start_pattern_consumer(clock, derive_ws_url(base, kPatternFeedPath), std::nullopt,
                                         state.pattern_status, std::move(h.receivers.pattern_reconnect_rx))));
    tasks.push_back(rt::spawn(start_news_consumer(clock, derive_ws_url(base, kNewsFeedPath), std::nullopt,
                                                  state.news_status, std::move(h.receivers.news_reconnect_rx))));
    // All tasks are aborted first, then each is waited on for up to 5 s.
    auto stop = [&] {
        for (auto& t : tasks) t.abort();
        for (auto& t : tasks) t.wait_done(5s);
    };

    // Needs three alerts within 10 s and then exactly one pattern connection.
    run.started = wait_until([&] { return clock->times().size() >= 3; }, 10s) &&
                  wait_until([&] { return server.connections(kPatternsPath).size() == 1; });
    if (!run.started) {
        stop();
        return run;
    }

    struct Call {
        std::string name, args;
        std::future<std::pair<CommandOutcome, Clock::duration>> answer;
    };
    RuntimeSettings filtered = settings;
    // Flipping show_tier_c makes the save change a setting without changing any connection.
    filtered.show_tier_c = !settings.show_tier_c;
    std::vector<Call> calls;
    for (int i = 0; i < 3; ++i) calls.push_back({"reconnect", "{}", {}});
    calls.push_back({"update_settings", R"({"settings":)" + filtered.to_json() + "}", {}});
    calls.push_back({"get_settings", "{}", {}});
    // Taken before the first call, so longest_gap covers every call.
    const auto start = Clock::now();
    for (auto& c : calls) {
        // Each call runs on its own thread with name and args copied. The 100 ms spacing lets
        // calls overlap when answers are slow. h outlives the threads because every future is read
        // before return.
        c.answer = std::async(std::launch::async, [&h, name = c.name, args = c.args] {
            const auto t0 = Clock::now();
            auto outcome = h.call(name, args);
            return std::make_pair(outcome, Clock::now() - t0);
        });
        std::this_thread::sleep_for(100ms);
    }
    for (auto& c : calls) {
        auto [outcome, took] = c.answer.get();
        run.answers.push_back({c.name, outcome, took});
        run.slowest_answer = std::max(run.slowest_answer, took);
    }
    // The count when the last answer came in. The wait for ten more alerts is bounded at 10 s, and
    // its result is not checked; alerts_after_answers records how many arrived.
    const auto after = clock->times().size();
    (void)wait_until([&] { return clock->times().size() >= after + 10; }, 10s);
    const auto times = clock->times();
    run.alerts_after_answers = times.size() - after;
    run.longest_alert_gap = longest_gap(times, start, Clock::now());
    run.pattern_connections = server.connections(kPatternsPath).size();
    // Ends the tasks before h, the server and the environment overrides are destroyed at return.
    stop();
    return run;
}

}  // namespace tallyvane::test
