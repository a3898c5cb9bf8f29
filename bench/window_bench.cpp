// The real window fed by the tests' loopback feed server over the real road
// (WebSocket feed client, alert task, page events, page), measured from
// outside the program. Run under scripts/with-session.sh.
//
//   BM_WindowMemoryAtSteadyRate: the program (tallyvane-gui, max_alerts
//     1000) takes 1,000 alerts a second for 5 minutes; the resident memory
//     (RSS) of the program and of its web process before the feed, every
//     30 s, and 30 s after the feed stopped. The spread counters are
//     (largest - smallest) / smallest of the samples taken while the feed
//     ran, once max_alerts was reached (all of them: it is reached after one
//     second); the growth counters compare the last of those samples with
//     the first. TALLYVANE_WINDOW_BENCH_SECONDS shortens the feed for a quick
//     look (samples then every tenth of it); the figures to report are those
//     of the full 5 minutes.
//   BM_WindowBurst/<max_alerts>: the test host (the program with automation
//     allowed, so that a WebDriver session can watch the page), holding at
//     most max_alerts alerts (1,000, 10,000, 100,000), takes a 10-second burst
//     of 500,000 alerts (50,000 a second, a third of them tier A with audio
//     alerts on); how far behind the page fell (the age of each alert when
//     the page's handler saw it, from its send time stamped in the row), the
//     age of the last alert sent when the page had it, the longest stall of the
//     page's timers, how many alerts the page was handed in how many
//     batches, the longest handling of one batch, the largest age of a
//     batch's first alert when the batch began (the lag that arose before
//     the page: in the feed, the alert task and the shell's queue), and the
//     largest RSS of both processes during the burst and 10 s after it.
//   BM_WindowLongTexts: the test host takes 50 alerts at once whose details
//     are 100 KB long each (see there).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_session.hpp"
#include "tests/support/servers/generated_feed.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The programs under test are found beside this benchmark's build.
const bool kBinaryDirSet = setenv("TALLYVANE_BINARY_DIR", TALLYVANE_BUILD_DIR, 0) == 0;

std::string settings_for(const test::WsTestServer& server, bool audio, long max_alerts = 1000) {
    return std::string(R"({"min_tier":"C","max_alerts":)") + std::to_string(max_alerts) + R"(,"audio_alerts":)" +
           (audio ? "true" : "false") + R"(,"api_url":")" + server.http_base() + R"("})";
}

// Sends generated alerts, each stamped when it is made, at `rate` a second
// for `span` on the alert feed's newest connection, from a thread of its own.
class Feed {
public:
    Feed(test::WsTestServer& server, int rate, Clock::duration span)
        : thread_([this, &server, rate, span] { run(server, rate, span); }) {}
    ~Feed() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t sent() const { return sent_.load(); }
    // Once joined: no alert sent is stamped earlier than this (ms since the
    // epoch) but the last, which is stamped at it or just after.
    double last_stamp_ms() const { return last_stamp_ms_; }

private:
    void run(test::WsTestServer& server, int rate, Clock::duration span) {
        std::mt19937 rng(7);
        const auto start = Clock::now();
        for (;;) {
            const auto elapsed = Clock::now() - start;
            const bool last = elapsed >= span;
            const auto due =
                static_cast<std::uint64_t>(std::chrono::duration<double>(std::min(elapsed, span)).count() * rate);
            std::vector<test::ServerStep> steps;
            for (std::uint64_t n = sent_.load(); n < due; ++n) {
                if (last && n + 1 == due)
                    last_stamp_ms_ = std::floor(
                        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
                            .count());
                steps.push_back(test::ServerStep::text(test::generated_alert_message(rng, static_cast<unsigned>(n))));
            }
            if (!steps.empty()) {
                server.push(test::kAlertsPath, std::move(steps));
                sent_.store(due);
            }
            if (last) return;
            std::this_thread::sleep_for(10ms);
        }
    }
    std::atomic<std::uint64_t> sent_{0};
    double last_stamp_ms_ = 0;
    std::thread thread_;
};

int feed_seconds() {
    if (const char* s = std::getenv("TALLYVANE_WINDOW_BENCH_SECONDS"); s && std::atoi(s) > 0) return std::atoi(s);
    return 300;
}

void BM_WindowMemoryAtSteadyRate(benchmark::State& state) {
    const int seconds = feed_seconds();
    const int period = std::max(1, std::min(30, seconds / 10));
    for (auto _ : state) {
        test::WsTestServer server;
        test::TempDir config;
        test::write_settings(config.path(), settings_for(server, false));
        test::Program gui(test::gui_path(), {}, {{"XDG_CONFIG_HOME", config.path().string()}, {"NO_COLOR", "1"}},
                          config.path());
        if (!test::wait_until([&] { return gui.stdout_text().find("Connected via WebSocket") != std::string::npos; },
                              20s)) {
            state.SkipWithError("the program did not connect to the feed");
            return;
        }
        pid_t web = 0;
        test::wait_until([&] { return (web = test::web_process_of(gui.pid())) != 0; }, 20s);
        // The page's start-up is done well within this.
        std::this_thread::sleep_for(5s);
        std::vector<std::pair<int, std::pair<double, double>>> samples;  // second, (ui, web)
        auto sample = [&](int at) { samples.push_back({at, {test::rss_mb(gui.pid()), test::rss_mb(web)}}); };
        sample(0);
        {
            Feed feed(server, 1000, std::chrono::seconds(seconds));
            const auto start = Clock::now();
            for (int at = period; at <= seconds; at += period) {
                std::this_thread::sleep_until(start + std::chrono::seconds(at));
                sample(at);
            }
            feed.join();
            state.counters["alerts_sent"] = static_cast<double>(feed.sent());
        }
        std::this_thread::sleep_for(std::chrono::seconds(period));
        samples.push_back({-1, {test::rss_mb(gui.pid()), test::rss_mb(web)}});

        double ui_min = 1e18, ui_max = 0, web_min = 1e18, web_max = 0;
        std::fprintf(stderr, "  second   UI MB   web MB\n");
        for (const auto& [at, mb] : samples) {
            if (at < 0) std::fprintf(stderr, "  after %ds stopped: %7.1f  %7.1f\n", period, mb.first, mb.second);
            else std::fprintf(stderr, "  %6d %7.1f  %7.1f\n", at, mb.first, mb.second);
            char key[32];
            std::snprintf(key, sizeof key, "%03d", at);
            const std::string suffix = at < 0 ? "after_stop" : std::string("s") + key;
            state.counters["ui_mb_" + suffix] = mb.first;
            state.counters["web_mb_" + suffix] = mb.second;
            if (at > 0) {
                ui_min = std::min(ui_min, mb.first);
                ui_max = std::max(ui_max, mb.first);
                web_min = std::min(web_min, mb.second);
                web_max = std::max(web_max, mb.second);
            }
        }
        state.counters["ui_spread_pct"] = 100.0 * (ui_max - ui_min) / ui_min;
        state.counters["web_spread_pct"] = 100.0 * (web_max - web_min) / web_min;
        // From the first sample of the feed to its last: growth, unlike the
        // spread, which also takes in the ups and downs between collections.
        const auto& first = samples[1].second;
        const auto& last = samples[samples.size() - 2].second;
        state.counters["ui_growth_pct"] = 100.0 * (last.first - first.first) / first.first;
        state.counters["web_growth_pct"] = 100.0 * (last.second - first.second) / first.second;
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_WindowMemoryAtSteadyRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// What the watching script keeps in the page: the age of each alert when the
// page's handler saw it (from the send time in its row), the newest send time
// seen with the age it had then, the longest gap between the page's timer
// ticks, and per batch (the events handled in one task) its handling time and
// the age its first alert had when the batch began: the part of the lag that
// arose before the page (in the feed, the alert task and the shell's queue).
constexpr const char* kWatch = R"JS(
    var w = window.__burst = { maxLag: 0, newest: 0, newestLag: 0, count: 0, maxGap: 0, last: performance.now(),
                               batches: 0, maxBatchMs: 0, maxLagBeforePage: 0 };
    setInterval(function () {
        var now = performance.now();
        w.maxGap = Math.max(w.maxGap, now - w.last);
        w.last = now;
    }, 50);
    var batchStart = null;
    var done = arguments[arguments.length - 1];
    __HOST__.event.listen('new-alert', function (e) {
        var sent = Date.parse(e.payload.timestamp);
        var lag = Date.now() - sent;
        if (batchStart === null) {
            batchStart = performance.now();
            w.batches++;
            w.maxLagBeforePage = Math.max(w.maxLagBeforePage, lag);
            queueMicrotask(function () {
                w.maxBatchMs = Math.max(w.maxBatchMs, performance.now() - batchStart);
                batchStart = null;
            });
        }
        w.maxLag = Math.max(w.maxLag, lag);
        if (sent >= w.newest) {
            w.newest = sent;
            w.newestLag = lag;
        }
        w.count++;
    }).then(function () { done(true); });
)JS";

// The program in the test host on a loopback feed, connected, its page
// wired and watched by kWatch (window.__burst).
struct WatchedWindow {
    test::WsTestServer server;
    test::TempDir config;
    test::AppSession app;

    explicit WatchedWindow(bool audio, long max_alerts = 1000) : app(options(config, server, audio, max_alerts)) {}

    // False (and the benchmark skipped) when the program did not connect.
    bool ready(benchmark::State& state) {
        if (!test::wait_until([&] { return app.log_text().find("Connected via WebSocket") != std::string::npos; },
                              20s)) {
            state.SkipWithError("the program did not connect to the feed");
            return false;
        }
        app.request("POST", "/timeouts", R"({"script":60000})");
        app.wait_until_page_wired(10s);
        app.execute_async(kWatch);
        return true;
    }
    // What kWatch has kept so far, as JSON.
    std::string report() { return app.execute("return window.__burst"); }

private:
    static test::AppSessionOptions options(const test::TempDir& config, const test::WsTestServer& server, bool audio,
                                           long max_alerts) {
        test::write_settings(config.path(), settings_for(server, audio, max_alerts));
        test::AppSessionOptions o;
        o.config_home = config.path();
        o.env["NO_COLOR"] = "1";
        return o;
    }
};

double number_in(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::stod(json.substr(at + key.size() + 3));
}

// The counters of kWatch's report that every watched window gives: the
// alerts the page was handed, the longest stall of its timers and the
// longest handling of one batch.
void count_page_report(benchmark::State& state, const std::string& report) {
    state.counters["alerts_to_page"] = number_in(report, "count");
    state.counters["max_timer_gap_ms"] = number_in(report, "maxGap");
    state.counters["max_batch_ms"] = number_in(report, "maxBatchMs");
}

void BM_WindowBurst(benchmark::State& state) {
    constexpr int kRate = 50000;
    constexpr auto kSpan = 10s;
    for (auto _ : state) {
        WatchedWindow window(true, state.range(0));
        if (!window.ready(state)) return;
        test::WsTestServer& server = window.server;
        test::AppSession& app = window.app;
        const pid_t ui = app.host_pid();
        const pid_t web = test::web_process_of(ui);
        double ui_peak = 0, web_peak = 0;
        auto sample_peaks = [&] {
            ui_peak = std::max(ui_peak, test::rss_mb(ui));
            web_peak = std::max(web_peak, test::rss_mb(web));
        };

        const auto start = Clock::now();
        Feed feed(server, kRate, kSpan);
        while (Clock::now() - start < kSpan) {
            std::this_thread::sleep_for(250ms);
            sample_peaks();
        }
        feed.join();
        // Until the page has seen the last alert sent (2 min at most).
        std::string report;
        const bool caught_up = test::wait_until(
            [&] {
                sample_peaks();
                report = window.report();
                return number_in(report, "newest") >= feed.last_stamp_ms();
            },
            120s);
        const auto after = Clock::now();
        while (Clock::now() - after < 10s) {
            std::this_thread::sleep_for(500ms);
            sample_peaks();
        }
        report = window.report();
        const double ui_after = test::rss_mb(ui), web_after = test::rss_mb(web);
        std::fprintf(stderr, "  page: %s\n", report.c_str());
        if (!caught_up) state.SkipWithError("the page did not see the last alerts within 2 minutes");

        count_page_report(state, report);
        state.counters["alerts_sent"] = static_cast<double>(feed.sent());
        state.counters["max_lag_ms"] = number_in(report, "maxLag");
        state.counters["last_alert_lag_ms"] = number_in(report, "newestLag");
        state.counters["max_lag_before_page_ms"] = number_in(report, "maxLagBeforePage");
        state.counters["batches"] = number_in(report, "batches");
        state.counters["ui_peak_mb"] = ui_peak;
        state.counters["web_peak_mb"] = web_peak;
        state.counters["ui_mb_10s_after"] = ui_after;
        state.counters["web_mb_10s_after"] = web_after;
        state.SetIterationTime(std::chrono::duration<double>(kSpan).count());
    }
}
BENCHMARK(BM_WindowBurst)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A generated alert whose details are `length` characters long.
std::string alert_with_long_details(std::mt19937& rng, unsigned n, std::size_t length) {
    AlertRow row = test::generated_alert(rng, n, test::GeneratedClock::now());
    row.details.insert(0, length, 'x');
    return test::feed_message(row);
}

// The test host takes 50 alerts at once whose details are 100 KB long each:
// how long until the page had handled them all (from their send time
// stamped in the rows), the longest stall of the page's timers, how long a
// script call that lays the page out took once the last of them was handled
// and 2 s later, and the largest RSS of the web process.
void BM_WindowLongTexts(benchmark::State& state) {
    constexpr int kAlerts = 50;
    constexpr std::size_t kDetails = 100000;
    for (auto _ : state) {
        WatchedWindow window(false);
        if (!window.ready(state)) return;
        test::WsTestServer& server = window.server;
        test::AppSession& app = window.app;
        const pid_t web = test::web_process_of(app.host_pid());
        std::mt19937 rng(11);
        std::vector<test::ServerStep> steps;
        for (int n = 0; n < kAlerts; ++n)
            steps.push_back(test::ServerStep::text(alert_with_long_details(rng, static_cast<unsigned>(n), kDetails)));
        double web_peak = test::rss_mb(web);
        server.push(test::kAlertsPath, std::move(steps));
        std::string report;
        const bool handled = test::wait_until(
            [&] {
                web_peak = std::max(web_peak, test::rss_mb(web));
                report = window.report();
                return number_in(report, "count") >= kAlerts;
            },
            60s);
        auto layout_call_ms = [&] {
            const auto t0 = Clock::now();
            app.execute("return document.body.offsetHeight + document.getElementById('alert-tbody').rows.length");
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        };
        const double answer_ms = layout_call_ms();
        std::this_thread::sleep_for(2s);
        const double answer_later_ms = layout_call_ms();
        web_peak = std::max(web_peak, test::rss_mb(web));
        report = window.report();
        std::fprintf(stderr, "  page: %s\n", report.c_str());
        if (!handled) state.SkipWithError("the page did not see the alerts within a minute");
        count_page_report(state, report);
        state.counters["handled_after_ms"] = number_in(report, "maxLag");
        state.counters["layout_call_ms"] = answer_ms;
        state.counters["layout_call_2s_later_ms"] = answer_later_ms;
        state.counters["web_peak_mb"] = web_peak;
        state.SetIterationTime(number_in(report, "maxLag") / 1000.0);
    }
}
BENCHMARK(BM_WindowLongTexts)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallyvane
