// The real window under a burst of back-end events, and when its web process
// ends: a burst far larger than the page's alert cap leaves the page
// answering, holding the newest alerts, with every other event delivered in
// order; a web process that dies is replaced and the page loads again with
// the held alerts.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_session.hpp"
#include "tests/support/servers/feed_samples.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

// Lets the page's own scripts run up to two minutes.
void allow_long_scripts(test::AppSession& app) { app.request("POST", "/timeouts", R"({"script":120000})"); }

class BurstEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session_.start([](const std::filesystem::path& config_home) {
            test::write_settings(config_home, R"({"min_tier":"C","max_alerts":1000,"audio_alerts":true})");
        });
    }
    static void TearDownTestSuite() { session_.stop(); }
    static test::AppSession& app() { return session_.app(); }
    static inline test::SuiteSession session_;
};

// 50,000 alerts emitted at once, with an audio alert after every third and an
// event of another name after every hundredth (each event carrying its place
// in the list; the page's sound handler does not read its payload): the page answers throughout,
// every other event arrives, all in the order emitted, and the page ends
// holding the newest 1,000 alerts (its cap), the newest at the top.
TEST_F(BurstEndToEnd, PageKeepsUpAndEndsWithTheNewestAlerts) {
    ASSERT_TRUE(app().wait_until_page_wired(15000ms));
    allow_long_scripts(app());
    const std::string summary = app().execute_async(R"JS(
        var done = arguments[arguments.length - 1];
        var total = 50000;
        // Each event's place in the emitted list, in the order received.
        var seen = [];
        var alerts = 0, audio = 0, others = 0, lastAlert = -1;
        var place = function (text) { return Number(text.slice(1)); };
        var listen = __HOST__.event.listen;
        Promise.all([
            listen('new-alert', function (e) { alerts++; lastAlert = Number(e.payload.symbol.slice(1)); seen.push(place(e.payload.details)); }),
            listen('audio-alert', function (e) { audio++; seen.push(e.payload); }),
            listen('x-burst-mark', function (e) { others++; seen.push(e.payload); })
        ]).then(function () {
            var base = Date.now() - 60000;
            var events = [];
            for (var i = 0; i < total; i++) {
                events.push({ event: 'new-alert', payload: {
                    timestamp: new Date(base + i).toISOString(), symbol: 'B' + i, alert_type: 'hod_break',
                    alert_type_code: 'H', alert_type_display: 'HOD Break', price: 4.5, move_amount: 0.5,
                    move_percent: 12.5, volume: 250000, volume_display: '250K', volume_ratio: 5.5, tier: 'A',
                    tier_display: 'A', details: 'g' + events.length, has_breaking_news: false } });
                if (i % 3 === 0) events.push({ event: 'audio-alert', payload: events.length });
                if (i % 100 === 0) events.push({ event: 'x-burst-mark', payload: events.length });
            }
            // The page's own timers keep running while the burst comes in.
            var ticks = 0;
            var ticker = setInterval(function () { ticks++; }, 50);
            return __HOST__.core.invoke('test:emit', { events: events }).then(function () {
                var poll = function () {
                    if (lastAlert !== total - 1 || others < total / 100) return setTimeout(poll, 20);
                    clearInterval(ticker);
                    window.__burstDelivered = alerts;
                    var ordered = seen.every(function (p, k) { return k === 0 || seen[k - 1] < p; });
                    done(JSON.stringify({ ordered: ordered, alertsAtLeastCap: alerts >= 1000, audio: audio,
                                          others: others, lastAlert: lastAlert, ticked: ticks > 0 }));
                };
                poll();
            });
        });
    )JS");
    EXPECT_EQ(summary, R"("{\"ordered\":true,\"alertsAtLeastCap\":true,\"audio\":16667,\"others\":500,)"
                       R"(\"lastAlert\":49999,\"ticked\":true}")")
        << app().log_text();
    // How many alerts the shell handed over (the rest were dropped while
    // more than the page holds waited).
    const std::string delivered = app().execute("return window.__burstDelivered");
    RecordProperty("alerts_delivered", delivered);
    std::printf("alerts delivered to the page: %s of 50000\n", delivered.c_str());

    // Held: the newest 1,000. Newest first at the top; oldest first, the
    // 1,000th newest leads.
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute("return document.getElementById('stat-total-count').textContent") == "\"1000\"";
    })) << app().execute("return document.getElementById('stat-total-count').textContent");
    EXPECT_EQ(app().execute("return document.querySelector('#alert-tbody tr.alert-row-1').dataset.symbol"),
              "\"B49999\"");
    EXPECT_EQ(app().execute(R"JS(
        document.querySelector('th[data-sort="time"]').click();
        var first = document.querySelector('#alert-tbody tr.alert-row-1').dataset.symbol;
        document.querySelector('th[data-sort="time"]').click();
        return first;
    )JS"),
              "\"B49000\"");
}

// The page reports of the test host's log so far (SIGUSR2 asks for one).
std::vector<std::string> page_reports(const std::string& log) {
    std::vector<std::string> out;
    const std::string mark = "page report: ";
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        out.push_back(log.substr(at + mark.size(), log.find('\n', at) - at - mark.size()));
    return out;
}

// The member "page" of a report.
std::string page_id(const std::string& report) {
    const auto at = report.find("\"page\":\"");
    return at == std::string::npos ? "" : report.substr(at + 8, report.find('"', at + 8) - at - 8);
}

// The web process is killed: the window logs it and loads the page again in
// a new web process; the new page reads the held alerts and shows the
// alerts that arrive later. (WebDriver ends its session when the web process
// ends, so the page is read through the test host's page reports.)
TEST(WebProcessEndToEnd, PageComesBackWithTheHeldAlertsWhenItsProcessDies) {
    test::WsTestServer server;
    test::TempDir config;
    test::write_alert_cache(config.path(), {"NEWEST", "MIDDLE", "OLDEST"}, "A");
    test::write_settings(config.path(), R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_url":")" +
                                            server.http_base() + R"("})");
    test::Program host(test::test_host_path(), {}, {{"XDG_CONFIG_HOME", config.path().string()}, {"NO_COLOR", "1"}},
                       config.path());
    // Asks for reports until one satisfies want; the last report seen.
    std::string report;
    auto report_until = [&](auto want, std::chrono::milliseconds timeout) {
        return test::wait_until(
            [&] {
                ::kill(host.pid(), SIGUSR2);
                std::this_thread::sleep_for(50ms);
                auto reports = page_reports(host.stdout_text());
                if (reports.empty()) return false;
                report = reports.back();
                return want(report);
            },
            timeout);
    };
    ASSERT_TRUE(test::wait_until(
        [&] { return host.stdout_text().find("Connected via WebSocket") != std::string::npos; }, 15000ms))
        << host.stdout_text();
    const std::string held = R"("wired":true,"rows":["NEWEST","MIDDLE","OLDEST"]})";
    ASSERT_TRUE(report_until([&](const std::string& r) { return r.find(held) != std::string::npos; }, 15000ms))
        << report << "\n"
        << host.stdout_text() << host.stderr_text();
    const std::string first_page = page_id(report);

    const pid_t web = test::web_process_of(host.pid());
    ASSERT_GT(web, 0);
    ASSERT_EQ(::kill(web, SIGKILL), 0);

    ASSERT_TRUE(report_until(
        [&](const std::string& r) { return page_id(r) != first_page && r.find(held) != std::string::npos; }, 20000ms))
        << report << "\n"
        << host.stdout_text();
    const pid_t replacement = test::web_process_of(host.pid());
    EXPECT_GT(replacement, 0);
    EXPECT_NE(replacement, web);
    EXPECT_NE(host.stdout_text().find(" WARN tallyvane_gui: The web process of window main ended (it crashed); "
                                      "reloading the page"),
              std::string::npos)
        << host.stdout_text();

    // Alerts that come afterwards reach the new page.
    ASSERT_TRUE(server.push(test::kAlertsPath, {test::ServerStep::text(test::alert_message("LATER", 'A'))}));
    EXPECT_TRUE(report_until(
        [&](const std::string& r) {
            return r.find(R"("rows":["LATER","NEWEST","MIDDLE","OLDEST"])") != std::string::npos;
        },
        10000ms))
        << report;
}

}  // namespace
}  // namespace tallyvane
