// The settings and history commands from the real page in the real program
// under Xvfb: at start the page reads the settings and the server's recent
// alerts (from our loopback REST server) into its table; the dossier,
// watchlist, news list and article commands answer the page from the same
// server; a settings save from the page rewrites "settings.json" and moves
// the three feeds to the new server; settings the reader refuses change
// nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/support/app_session.hpp"
#include "tests/support/servers/http_test_server.hpp"
#include "tests/support/servers/rest_samples.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;

// Runs the real program once for the whole suite against a loopback REST server and drives it from
// its page. The server and the app session are shared by every test, so routes and recorded
// requests pile up across tests, and compared request counts must be taken inside a test. Settings
// saved by one test stay in effect for the tests after it: the save test moves `api_url` to
// another server, and any later test would see the new URL. The recent-alerts route is set before
// the app starts, so that the startup fetch finds it.
class RestEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rest_ = std::make_unique<test::HttpTestServer>();
        rest_->on("/api/alerts/recent", HttpReply::json(test::kRecentAlertsHistory));
        // The lambda gets the session's config home and builds options whose `api_url` is this
        // server's base, so every REST call from the app lands here.
        session_.start_with(
            [](const auto& config_home) { return test::rest_session_options(config_home, rest_->base()); });
    }
    // Stops the app before destroying the server it still talks to.
    static void TearDownTestSuite() {
        session_.stop();
        rest_.reset();
    }
    static test::AppSession& app() { return session_.app(); }
    // Reads the file the app writes under its config home, so a test can compare it byte for byte
    // before and after an update.
    static std::string settings_file() {
        return test::read_file(test::app_config_dir(session_.config_home()) / "settings.json");
    }

    static inline std::unique_ptr<test::HttpTestServer> rest_;
    static inline test::SuiteSession session_;
};

// Both history rows must reach the table from the startup fetch alone, with no alert feed
// involved.
TEST_F(RestEndToEnd, HistoryFromTheServerIsInTheTableAtStart) {
    // `execute` answers a JSON-encoded value, hence the quotes in the expected string. The symbols
    // are sorted so that the order of the rows does not matter.
    ASSERT_TRUE(test::wait_until(
        [&] {
            return app().execute(
                       "return Array.from(document.querySelectorAll('#alert-tbody tr.alert-row-1'))"
                       ".map(function (r) { return r.getAttribute('data-symbol'); }).sort().join(',')") ==
                   "\"HISTA,HISTB\"";
        },
        20000ms))
        << app().log_text();
    const auto asked = rest_->requests("/api/alerts/recent");
    ASSERT_FALSE(asked.empty());
    // The first request is the one made at start, with the default limit of 50.
    EXPECT_EQ(asked.front().target, "/api/alerts/recent?limit=50");
    const std::string log = app().log_text();
    EXPECT_NE(log.find("Fetching recent alerts from: " + rest_->base() + "/api/alerts/recent?limit=50"),
              std::string::npos);
    EXPECT_NE(log.find("Fetched 2 recent alerts"), std::string::npos);

    // The page's own call, with a limit, answers the converted rows.
    const std::string answer = app().invoke("fetch_recent_alerts", R"({"limit":2})");
    EXPECT_NE(answer.find(R"("symbol":"HISTA","alert_type":"squeeze","alert_type_code":"S")"), std::string::npos)
        << answer;
    EXPECT_NE(answer.find(R"("tier":"B","tier_display":"B")"), std::string::npos) << answer;
    // The page's limit of 2 replaces the default in the query.
    EXPECT_EQ(rest_->requests("/api/alerts/recent").back().target, "/api/alerts/recent?limit=2");
    // A string where an integer is expected is refused before any request, with the argument name
    // in the error.
    EXPECT_EQ(
        app().invoke("fetch_recent_alerts", R"({"limit":"2"})"),
        R"({"error":"invalid args `limit` for command `fetch_recent_alerts`: invalid type: string \"2\", expected i64"})");
    app().screenshot("rest_history");
}

TEST_F(RestEndToEnd, DossierWatchlistNewsAndArticleCommandsFromThePage) {
    rest_->on("/api/symbols/STRASSE/profile", HttpReply::json(R"({"symbol":"STRASSE","company_name":"S AG"})"));
    rest_->on("/api/watchlist/symbols/patterns", HttpReply::status_only(204));
    rest_->on("/api/news", HttpReply::json(R"([{"article_id":"n1","source":"wire","symbols":["AAPL"],)"
                                           R"("headline":"H","summary":"","timestamp":"t"}])"));
    // The article id "n/1" is percent-encoded into one path segment, so the slash becomes %2F.
    rest_->on("/api/news/n%2F1", HttpReply::json(R"({"has_content":true,"timestamp":"t","author":"A","url":"u",)"
                                                 R"("content":"C","summary":"S","headline":"H","symbols":["AAPL"],)"
                                                 R"("source":"wire","article_id":"n/1"})"));

    // The symbol is upper-cased before it goes into the path: "straße" becomes "STRASSE".
    EXPECT_EQ(app().invoke("fetch_symbol_profile", R"({"symbol":"straße"})"),
              R"({"ok":{"symbol":"STRASSE","company_name":"S AG"}})");
    EXPECT_EQ(rest_->requests("/api/symbols/STRASSE/profile").size(), 1u);

    // The symbol is sent as given, in lower case, and the server's empty 204 reply still gives an
    // `ok` message.
    EXPECT_EQ(app().invoke("add_to_pattern_watchlist", R"({"symbol":"aapl"})"),
              R"({"ok":"Added aapl to pattern watchlist"})");
    const auto edits = rest_->requests("/api/watchlist/symbols/patterns");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].method, "POST");
    EXPECT_EQ(edits[0].body, R"({"symbols":["aapl"]})");

    // Fields the server leaves out come back as null, and the empty summary "" also becomes null.
    EXPECT_EQ(app().invoke("fetch_news_for_symbols", R"({"symbols":["AAPL","TSLA"]})"),
              R"({"ok":[{"article_id":"n1","source":"wire","symbols":["AAPL"],"headline":"H","summary":null,)"
              R"("url":null,"author":null,"timestamp":"t","created_at":null}]})");
    // The symbols are joined with commas, and a limit of 50 is added.
    EXPECT_EQ(rest_->requests("/api/news").back().target, "/api/news?symbols=AAPL,TSLA&limit=50");

    EXPECT_EQ(app().invoke("fetch_article_content", R"({"articleId":"n/1"})"),
              R"({"ok":{"article_id":"n/1","source":"wire","symbols":["AAPL"],"headline":"H","summary":"S",)"
              R"("content":"C","url":"u","author":"A","timestamp":"t","has_content":true}})");

    // Refused arguments send nothing.
    const std::size_t before = rest_->requests().size();
    EXPECT_EQ(
        app().invoke("fetch_symbol_alerts", R"({"symbol":"AAPL","page":"2"})"),
        R"({"error":"invalid args `page` for command `fetch_symbol_alerts`: invalid type: string \"2\", expected i64"})");
    // The request count is unchanged, so the refused call sent nothing.
    EXPECT_EQ(rest_->requests().size(), before);

    const std::string log = app().log_text();
    for (const std::string& line :
         {"Fetching symbol profile from: " + rest_->base() + "/api/symbols/STRASSE/profile",
          "Adding symbol aapl to pattern watchlist via: " + rest_->base() + "/api/watchlist/symbols/patterns",
          std::string("Successfully added aapl to pattern watchlist"),
          "Fetching news for symbols: AAPL,TSLA from: " + rest_->base() + "/api/news?symbols=AAPL,TSLA&limit=50",
          std::string("Fetched 1 news articles for AAPL,TSLA"),
          "Fetching article content from: " + rest_->base() + "/api/news/n%2F1"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(RestEndToEnd, ASaveFromThePageRewritesTheFileAndMovesTheFeeds) {
    // At start, `api_url` is this suite's server, and no API key is set.
    const std::string before = app().invoke("get_settings");
    EXPECT_NE(before.find(R"("api_url":")" + rest_->base() + "\""), std::string::npos) << before;
    EXPECT_NE(before.find(R"("api_key":null)"), std::string::npos) << before;

    // Refused settings change nothing.
    const std::string file_before = settings_file();
    // Without `min_tier` the whole settings object is refused, and the file keeps its exact bytes.
    EXPECT_EQ(app().invoke("update_settings", R"({"settings":{"max_alerts":5,"audio_alerts":true}})"),
              R"({"error":"invalid args `settings` for command `update_settings`: missing field `min_tier`"})");
    EXPECT_EQ(settings_file(), file_before);

    // A second server that serves all three feed paths; its HTTP base becomes the new `api_url`.
    test::WsTestServer feeds;
    const std::string args =
        R"({"settings":{"min_tier":"B","max_alerts":300,"audio_alerts":false,"show_squeeze":false,)"
        R"("api_url":")" +
        feeds.http_base() + R"("}})";
    EXPECT_EQ(app().invoke("update_settings", args), R"({"ok":null})");
    const std::string file = settings_file();
    // The file is written with a space after each colon, unlike the compact JSON that the commands
    // return.
    EXPECT_NE(file.find("\"api_url\": \"" + feeds.http_base() + "\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"min_tier\": \"B\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"show_squeeze\": false"), std::string::npos) << file;
    // All three feeds connect to the new server.
    EXPECT_TRUE(test::wait_until(
        [&] {
            // The alerts, patterns and news feeds each open a connection to the new server.
            return !feeds.connections(test::kAlertsPath).empty() && !feeds.connections(test::kPatternsPath).empty() &&
                   !feeds.connections(test::kNewsPath).empty();
        },
        20000ms))
        << app().log_text();
    const std::string log = app().log_text();
    // The alerts WebSocket URL is the new server's ws base plus "/api/ws/alerts".
    EXPECT_NE(
        log.find("Connection settings changed, triggering reconnection (ws: " + feeds.ws_base() + "/api/ws/alerts)"),
        std::string::npos)
        << log;
    // The saved `max_alerts` of 300 is also what the running program now reports.
    const std::string after = app().invoke("get_settings");
    EXPECT_NE(after.find(R"("max_alerts":300)"), std::string::npos) << after;
}

}  // namespace
}  // namespace tallyvane
