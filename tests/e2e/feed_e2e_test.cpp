// The real program against the loopback feed server: live alerts reach the
// alert list and the page, the connection events arrive, and the alert cache
// is written about 5 seconds after the first alert.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/app_session.hpp"
#include "tests/support/servers/feed_samples.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using test::ServerStep;
using test::WsTestServer;

TEST(FeedEndToEnd, LiveAlertsReachTheListThePageAndTheCache) {
    WsTestServer server;
    test::TempDir config;
    const auto dir = test::app_config_dir(config.path());
    // The settings point api_url at the loopback server; the test later expects both the 'A' alert
    // and the 'C' alert in the list under these settings.
    test::write_settings(config.path(), R"({"min_tier":"C","max_alerts":1000,"audio_alerts":true,"api_url":")" +
                                            server.http_base() + R"("})");
    test::AppSessionOptions options;
    options.config_home = config.path();
    test::AppSession app(options);

    // Listen from the page, then wait for the three feeds to be connected.
    app.execute(
        "window.__seen = [];"
        "['new-alert','audio-alert','connection-status','pattern-connection-status','news-connection-status',"
        " 'new-pattern','new-news'].forEach(function (n) {"
        "  __HOST__.event.listen(n, function (e) { window.__seen.push(n + ' ' + JSON.stringify(e.payload)); });"
        "});");
    // Nothing is pushed until all three feeds report connected, so no message is sent before the
    // program is listening.
    ASSERT_TRUE(test::wait_until([&] {
        return app.invoke("get_connection_status") == R"({"ok":{"connected":true,"protocol":"WebSocket"}})" &&
               app.invoke("get_pattern_connection_status") == R"({"ok":true})" &&
               app.invoke("get_news_connection_status") == R"({"ok":true})";
    }));
    // The push is retried until it reports success, so the alerts are delivered exactly once and
    // only after the alert feed is ready.
    ASSERT_TRUE(test::wait_until([&] {
        return server.push(test::kAlertsPath, {ServerStep::text(test::alert_message("LIVE1", 'A')),
                                               ServerStep::text(test::alert_message("LIVE2", 'C'))});
    }));
    // The clock starts only once the alerts have been handed over, so the wait measured below
    // cannot be longer than the writer's real delay.
    const auto first_alert = std::chrono::steady_clock::now();
    server.push(test::kPatternsPath, {ServerStep::text(test::pattern_message("PAT", "bull_flag"))});
    server.push(test::kNewsPath, {ServerStep::text(test::news_message("n9", "Headline"))});

    // The script's last argument is the completion callback; the returned string is JSON-encoded,
    // hence the quotes in "\"LIVE2 LIVE1\"".
    auto symbols = [&] {
        return app.execute_async(
            "var done = arguments[arguments.length - 1];"
            "__HOST__.core.invoke('get_alerts').then(function (rows) {"
            "  done(rows.map(function (r) { return r.symbol; }).join(' '));"
            "});");
    };
    // LIVE2 was pushed after LIVE1 but is listed first, which shows the list is newest first.
    ASSERT_TRUE(test::wait_until([&] { return symbols() == "\"LIVE2 LIVE1\""; }));
    std::string seen;
    ASSERT_TRUE(test::wait_until([&] {
        seen = app.execute("return window.__seen.join('\\n')");
        return seen.find("new-news") != std::string::npos && seen.find("new-pattern") != std::string::npos &&
               seen.find("LIVE2") != std::string::npos;
    })) << seen;
    // Each payload was stringified and then serialised again on return, so its quotes appear
    // escaped.
    EXPECT_NE(seen.find(R"(new-alert {\"timestamp\")"), std::string::npos) << seen;
    // JSON.stringify of a missing payload gives null, so audio-alert carries no data.
    EXPECT_NE(seen.find("audio-alert null"), std::string::npos) << seen;

    // The cache writer: nothing at first, the two rows about 5 s later.
    EXPECT_FALSE(std::filesystem::exists(dir / "alert_cache.json"));
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(dir / "alert_cache.json"); }, 15s));
    const auto waited = std::chrono::steady_clock::now() - first_alert;
    // The check uses 4 s rather than 5 to allow for delay between the push and the program's
    // receipt.
    EXPECT_GE(waited, 4s);
    std::ifstream in(dir / "alert_cache.json");
    std::string cache((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_LT(cache.find("LIVE2"), cache.find("LIVE1"));  // newest first

    const std::string log = app.log_text();
    // The log shows each consumer was started with the exact URL of the test server's path.
    EXPECT_NE(log.find("Starting pattern WebSocket consumer: " + server.url(test::kPatternsPath)), std::string::npos);
    EXPECT_NE(log.find("Starting news WebSocket consumer: " + server.url(test::kNewsPath)), std::string::npos);
    EXPECT_NE(log.find("Connected via WebSocket"), std::string::npos);
}

}  // namespace
}  // namespace tallyvane
