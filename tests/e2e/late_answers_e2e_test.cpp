// Answers that settle long after their call, on the real window: two
// programs at once make runs of server commands whose server answers only
// after the calls' 10-second deadline, so every answer arrives late: after
// ten quiet seconds, while later calls wait, after the page that made the
// call was loaded again. Both programs stay alive and answer afterwards.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/app_session.hpp"
#include "tests/support/servers/http_test_server.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

// Fires count calls for the news of a symbol in the page without awaiting
// them, each with another symbol, and counts their outcomes in
// window.__late; window.__lateErrors keeps the first outcome.
void fire_calls(test::AppSession& app, int count) {
    app.execute(
        "window.__late = window.__late || 0;"
        "for (var i = 0; i < arguments[0]; i++) {"
        "  __HOST__.core.invoke('fetch_news_for_symbols', { symbols: ['S' + i] }).then("
        "    function () { window.__late++; },"
        "    function (e) { window.__late++; window.__lateFirst = window.__lateFirst || String(e); });"
        "}",
        "[" + std::to_string(count) + "]");
}

int settled(test::AppSession& app) { return std::stoi(app.execute("return window.__late || 0")); }

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

TEST(LateAnswersEndToEnd, TwoProgramsSurviveRunsOfAnswersAfterTheDeadline) {
    // The three feeds connect and stay quiet, so nothing but the calls
    // crosses between page and program.
    test::WsTestServer feeds;
    // The REST calls go through a proxy of ours, which answers the news of a
    // symbol only after the client's 10 s deadline, and the history of the
    // page's start at once.
    test::HttpTestServer proxy;
    test::HttpReply late = test::HttpReply::json("[]");
    late.head_pause = 10500ms;
    proxy.on("/api/news", late);
    proxy.on("/api/news/recent", test::HttpReply::json("[]"));
    proxy.on("/api/alerts/recent", test::HttpReply::json("[]"));

    std::vector<std::unique_ptr<test::TempDir>> configs;
    std::vector<std::unique_ptr<test::AppSession>> apps;
    for (int i = 0; i < 2; ++i) {
        configs.push_back(std::make_unique<test::TempDir>());
        // The driver reaches the program at 127.0.0.1 directly; the program
        // names the server "localhost", whose calls go through the proxy.
        auto options =
            test::rest_session_options(configs.back()->path(), "http://localhost:" + std::to_string(feeds.port()));
        options.env["http_proxy"] = proxy.base();
        options.env["no_proxy"] = "127.0.0.1";
        apps.push_back(std::make_unique<test::AppSession>(options));
    }
    std::vector<pid_t> pids;
    for (auto& app : apps) {
        ASSERT_TRUE(app->wait_until_page_wired(20000ms)) << app->log_text();
        pids.push_back(app->host_pid());
        ASSERT_TRUE(test::wait_until([&] { return app->invoke("get_news_connection_status") == R"({"ok":true})"; }));
    }

    // Rounds of calls a little more than their deadline apart: each round's
    // answers arrive after ten seconds in which the page called nothing
    // else, around the next round's calls. In the third round the page is
    // loaded again while its calls wait, so their answers find a page that
    // no longer waits for them.
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_until(start + round * 10300ms);
        for (auto& app : apps) fire_calls(*app, 8);
        if (round == 2) {
            std::this_thread::sleep_for(300ms);
            for (auto& app : apps) app->request("POST", "/refresh", "{}");
            for (auto& app : apps) ASSERT_TRUE(app->wait_until_page_wired(20000ms)) << app->log_text();
            for (auto& app : apps) fire_calls(*app, 8);
        }
    }

    // The page loaded last waits for its two rounds; every answer comes.
    for (auto& app : apps) {
        EXPECT_TRUE(test::wait_until([&] { return settled(*app) == 16; }, 30s)) << settled(*app);
        const std::string first = app->execute("return window.__lateFirst");
        EXPECT_NE(first.find("HTTP request failed: "), std::string::npos) << first;
    }
    for (std::size_t i = 0; i < apps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(alive(pids[i])) << apps[i]->log_text();
        EXPECT_EQ(apps[i]->invoke("get_version"), R"x({"ok":"0.9.139 (35d06695)"})x");
        EXPECT_EQ(apps[i]->invoke("get_pattern_connection_status"), R"({"ok":true})");
    }
}

}  // namespace
}  // namespace tallyvane
