// The demo feed server's REST API and feed messages, read by the program's
// own commands and decoders: every server command the page calls at start,
// from the news pane, the news dialog, the dossier and the context menu gets
// an answer it accepts, with the content the page shows (history older than
// the live feed, pages to the last one, article markup); the generated feed
// messages decode as the feeds' messages; and a taken port is reported by
// the server program.
#include <gtest/gtest.h>

#include <set>

#include "app/rest/news_articles.hpp"
#include "tests/demo/demo_api.hpp"
#include "tests/support/app_session.hpp"
#include "tests/support/command_runner.hpp"
#include "tests/support/servers/http_test_server.hpp"
#include "tests/support/test_env.hpp"
#include "types/json.hpp"
#include "types/server_message.hpp"

namespace tallyvane {
namespace {

using test::CommandOutcome;
using test::GeneratedClock;
using namespace std::chrono_literals;

// Each test runs a fresh server on which DemoApi answers HTTP, and drives the program's commands
// through a StateHarness pointed at that server.
class DemoApiTest : public ::testing::Test {
protected:
    // Members start in declaration order, so start_ and server_ exist before api_ reads them, and
    // dir_ and server_ exist before harness_ does. Moving a member above one it uses breaks the
    // fixture.
    DemoApiTest()
        : api_(std::make_shared<test::DemoApi>(server_.http_base(), start_)),
          harness_(settings(server_.http_base()), dir_.path() / "alert_cache.json") {
        // The handler holds its own shared_ptr to the api, so the api stays alive as long as the
        // server keeps the handler.
        server_.serve_http([api = api_](std::string_view method, std::string_view target, std::string_view body) {
            return api->answer(method, target, body);
        });
    }
    static RuntimeSettings settings(const std::string& base) {
        RuntimeSettings s;
        s.api_url = base;
        return s;
    }
    // The command's JSON answer, parsed; fails the test on an error answer.
    json::Value call(const std::string& name, const std::string& args_json = "{}") const {
        // A failed call marks the test failed but lets it go on; the null value returned then
        // makes later lookups give their fallbacks.
        const CommandOutcome out = harness_.call(name, args_json);
        EXPECT_TRUE(out.ok) << name << " " << args_json << ": " << out.text;
        auto v = json::Value::parse(out.text);
        return v ? *v : json::Value();
    }
    static std::string text(const json::Value& v, std::string_view key) {
        const json::Value* m = v.find(key);
        // A missing or non-string key yields <missing key>, which puts the key name into the
        // failure message.
        return m && m->is_string() ? m->as_string() : std::string("<missing ") + std::string(key) + ">";
    }
    static std::int64_t integer(const json::Value& v, std::string_view key) {
        const json::Value* m = v.find(key);
        // -1 stands for a missing or non-integer value.
        return m && m->is_integer() ? static_cast<std::int64_t>(m->as_double()) : -1;
    }
    static Result<DateTime> time_of(const json::Value& v, std::string_view key) { return parse_rfc3339(text(v, key)); }

    test::NoProxyEnv no_proxy_;
    test::TempDir dir_;
    // Floored to the second, the precision of the answers' timestamps, so the order checks compare
    // exact seconds.
    const GeneratedClock::time_point start_ = std::chrono::floor<std::chrono::seconds>(GeneratedClock::now());
    test::WsTestServer server_;
    std::shared_ptr<test::DemoApi> api_;
    test::StateHarness harness_;
};

std::int64_t seconds_of(GeneratedClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The page's start-up: the alert and news history, older than the server's
// start, newest first, of several symbols, kinds and tiers.
TEST_F(DemoApiTest, StartUpHistoryIsOlderThanTheLiveFeedAndMixed) {
    const json::Value alerts = call("fetch_recent_alerts");
    ASSERT_TRUE(alerts.is_array());
    EXPECT_EQ(alerts.as_array().size(), 50u);  // the default start-up limit
    std::set<std::string> symbols, kinds, tiers;
    // Starting from the server's start, each row must be no newer than the one before it: newest
    // first, and none after the start.
    std::int64_t previous = seconds_of(start_);
    for (const auto& row : alerts.as_array()) {
        auto at = time_of(row, "timestamp");
        ASSERT_TRUE(at) << text(row, "timestamp");
        EXPECT_LE(at->unix_seconds, previous);
        previous = at->unix_seconds;
        symbols.insert(text(row, "symbol"));
        kinds.insert(text(row, "alert_type"));
        tiers.insert(text(row, "tier"));
        EXPECT_EQ(text(row, "data_source"), "historical");
    }
    EXPECT_GE(symbols.size(), 6u);
    EXPECT_GE(kinds.size(), 5u);
    EXPECT_EQ(tiers, (std::set<std::string>{"A", "B", "C"}));
    EXPECT_LT(previous, seconds_of(start_ - 1h));

    const json::Value news = call("fetch_recent_news", R"({"limit":12})");
    ASSERT_TRUE(news.is_array());
    EXPECT_EQ(news.as_array().size(), 12u);
    symbols.clear();
    for (const auto& article : news.as_array()) {
        // Each article's first symbol names it; at() throws if that list is empty.
        symbols.insert(article.find("symbols")->as_array().at(0).as_string());
        EXPECT_LT(time_of(article, "timestamp")->unix_seconds, seconds_of(start_));
        EXPECT_FALSE(text(article, "headline").empty());
    }
    EXPECT_GE(symbols.size(), 3u);
}

// Every list's article ids open in the news dialog, with markup that has
// paragraphs, a list and a web link back to the server.
TEST_F(DemoApiTest, ArticlesOfEveryListOpenWithTheirMarkup) {
    std::vector<std::pair<std::string, std::string>> listed;  // id, headline
    const auto take_first = [&](const json::Value& list) {
        ASSERT_TRUE(list.is_array());
        ASSERT_FALSE(list.as_array().empty());
        listed.emplace_back(text(list.as_array()[0], "article_id"), text(list.as_array()[0], "headline"));
    };
    take_first(call("fetch_recent_news"));
    // A symbol with a space and a lower-case one are asked for too; their articles must open like
    // any other.
    take_first(call("fetch_news_for_symbols", R"({"symbols":["QRST","new co"]})"));
    take_first(*call("fetch_symbol_news", R"({"symbol":"wxyz"})").find("articles"));
    std::mt19937 rng(7);
    // The context uses the current time rather than start_, yet its ids still open, because the id
    // alone rebuilds the article.
    for (const auto& a : test::generated_news_context(rng, "ABCD", GeneratedClock::now(), server_.http_base()).articles)
        listed.emplace_back(a.article_id, a.headline);

    for (const auto& [id, headline] : listed) {
        SCOPED_TRACE(id);
        const json::Value article = call("fetch_article_content", "{\"articleId\":" + test::json_string(id) + "}");
        EXPECT_EQ(text(article, "headline"), headline);
        const std::string content = text(article, "content");
        EXPECT_NE(content.find("<p>"), std::string::npos) << content;
        EXPECT_NE(content.find("<ul><li>"), std::string::npos) << content;
        EXPECT_NE(content.find("<a href=\"" + server_.http_base() + "/articles/"), std::string::npos) << content;
        EXPECT_EQ(text(article, "url").rfind(server_.http_base() + "/articles/", 0), 0u);
    }
    // An id without the dn- prefix gets the server's 404, which the command reports as its error
    // text.
    EXPECT_EQ(harness_.call("fetch_article_content", R"({"articleId":"12345"})"),
              (CommandOutcome{false, "API returned status 404 Not Found"}));
}

TEST_F(DemoApiTest, SymbolNewsAreOfTheAskedSymbolsOnly) {
    // Each symbol has 60 or more articles, so 30 rows fill the limit. Both symbols appear because
    // each has an article every 193 minutes.
    const json::Value news = call("fetch_news_for_symbols", R"({"symbols":["ABCD","brk.b"],"limit":30})");
    ASSERT_TRUE(news.is_array());
    EXPECT_EQ(news.as_array().size(), 30u);
    std::set<std::string> seen;
    for (const auto& article : news.as_array()) seen.insert(article.find("symbols")->as_array().at(0).as_string());
    EXPECT_EQ(seen, (std::set<std::string>{"ABCD", "brk.b"}));
}

// The dossier: the profile the panel shows, and both histories paged with
// Load More to their last page, each item once, the counts as the profile
// says.
TEST_F(DemoApiTest, DossierProfileAndBothHistoriesToTheLastPage) {
    for (const std::string symbol : {"ABCD", "zzz"}) {
        SCOPED_TRACE(symbol);
        // arg is left open so each call can append its own fields before the closing brace.
        const std::string arg = "{\"symbol\":" + test::json_string(symbol);
        const json::Value profile = call("fetch_symbol_profile", arg + "}");
        for (const char* key : {"company_name", "sector", "industry"}) EXPECT_FALSE(text(profile, key).empty()) << key;
        for (const char* key : {"float_shares", "shares_outstanding", "shortable_shares"})
            EXPECT_GT(integer(profile, key), 0) << key;
        EXPECT_TRUE(profile.find("market_cap")->is_number());

        struct History {
            const char* command;
            const char* list;
            const char* total_key;
            const char* id_key;
        };
        for (const History h : {History{"fetch_symbol_alerts", "alerts", "total_alerts", "alert_id"},
                                History{"fetch_symbol_news", "articles", "total_news", "article_id"}}) {
            SCOPED_TRACE(h.command);
            std::set<std::string> ids;
            std::int64_t pages = 0, page = 0;
            std::string oldest;
            // Pages are loaded one by one, as Load More does, up to the page that reports itself
            // as the last. The bound of 10 ends the loop if pages is never reached.
            do {
                ++page;
                const json::Value answer = call(h.command, arg + ",\"page\":" + std::to_string(page) + "}");
                EXPECT_EQ(integer(answer, "page"), page);
                EXPECT_EQ(integer(answer, "total"), integer(profile, h.total_key));
                pages = integer(answer, "pages");
                const auto& items = answer.find(h.list)->as_array();
                // Full pages hold 50 rows and the last page holds the rest: 130 alerts make pages
                // of 50, 50 and 130 - 50 * 2 = 30.
                EXPECT_EQ(items.size(),
                          page < pages ? 50u : static_cast<std::size_t>(integer(answer, "total") - 50 * (pages - 1)));
                for (const auto& item : items) {
                    ids.insert(text(item, h.id_key));
                    oldest = text(item, "timestamp");
                }
            } while (page < pages && page < 10);
            // Every history has at least 60 items, more than one page of 50.
            EXPECT_GE(pages, 2);
            // Ids are collected in a set, so equal counts mean each item came once and none was
            // skipped.
            EXPECT_EQ(static_cast<std::int64_t>(ids.size()), integer(profile, h.total_key));
            if (std::string(h.list) == "alerts") {
                // After the loop, oldest holds the last row of the last page, which must be the
                // profile's first alert.
                EXPECT_EQ(oldest, text(profile, "first_alert"));
            }
        }
        // A page past the last one is empty.
        const json::Value past = call("fetch_symbol_alerts", arg + ",\"page\":99}");
        EXPECT_TRUE(past.find("alerts")->as_array().empty());
    }
}

TEST_F(DemoApiTest, WatchlistAddAndRemove) {
    EXPECT_EQ(harness_.call("add_to_pattern_watchlist", R"({"symbol":"MNOP"})"),
              (CommandOutcome{true, R"("Added MNOP to pattern watchlist")"}));
    // For the lower-case symbol only the command's success is checked; its reply text is not
    // compared.
    EXPECT_EQ(harness_.call("add_to_pattern_watchlist", R"({"symbol":"abcd"})").ok, true);
    // The server keeps symbols as sent, case included.
    EXPECT_EQ(api_->watchlist(), (std::set<std::string>{"MNOP", "abcd"}));
    EXPECT_EQ(harness_.call("remove_from_pattern_watchlist", R"({"symbol":"MNOP"})"),
              (CommandOutcome{true, R"("Removed MNOP from pattern watchlist")"}));
    EXPECT_EQ(api_->watchlist(), (std::set<std::string>{"abcd"}));
}

// What the demo server sends on its feeds reads as the feeds' messages.
TEST(DemoFeedMessages, DecodeAsTheFeedsMessages) {
    std::mt19937 rng(3);
    const auto now = GeneratedClock::now();
    std::set<AlertType> kinds;
    // Each decoded row must equal the generated one field for field, and the 64 rows drawn with
    // seed 3 must cover eight alert kinds.
    for (unsigned n = 0; n < 64; ++n) {
        const AlertRow row = test::generated_alert(rng, n, now);
        auto decoded = decode_server_message(test::feed_message(row));
        ASSERT_TRUE(decoded) << decoded.error();
        // Index 0 is the AlertRow alternative of the decoded variant.
        ASSERT_EQ(decoded->index(), 0u);
        EXPECT_EQ(std::get<AlertRow>(*decoded), row);
        kinds.insert(row.alert_type);
    }
    EXPECT_EQ(kinds.size(), 8u);
    auto message = decode_server_message(test::generated_alert_message(rng, 1));
    ASSERT_TRUE(message) << message.error();

    const NewsContext context = test::generated_news_context(rng, "ABCD", now, "http://127.0.0.1:1");
    auto decoded_context = decode_server_message(test::feed_message(context));
    ASSERT_TRUE(decoded_context) << decoded_context.error();
    EXPECT_EQ(std::get<NewsContext>(*decoded_context), context);
    EXPECT_TRUE(context.has_breaking_news);
    EXPECT_FALSE(context.articles.empty());

    const PatternAlertMessage pattern = test::generated_pattern(rng, 2, now);
    // Pattern alerts and news articles have decoders of their own.
    auto decoded_pattern = decode_pattern_server_message(test::feed_message(pattern));
    ASSERT_TRUE(decoded_pattern) << decoded_pattern.error();
    EXPECT_EQ(std::get<PatternAlertMessage>(*decoded_pattern), pattern);

    // The feed article is built from the REST row, as the header describes, so the feed and the
    // lists show the same article.
    const NewsArticleMessage article = news_article_from_api(
        test::news_row_of(test::generated_article("QRST", std::chrono::floor<std::chrono::seconds>(now), "http://h")));
    auto decoded_article = decode_news_server_message(test::feed_message(article));
    ASSERT_TRUE(decoded_article) << decoded_article.error();
    EXPECT_EQ(std::get<NewsArticleMessage>(*decoded_article), article);
}

// The server program on a port where something listens already: it names
// the port and ends with its own status.
TEST(DemoServerProgram, TakenPortIsNamed) {
    // holder takes a port first, so the demo server's attempt to bind it must fail.
    test::WsTestServer holder;
    test::TempDir out;
    test::Program server(test::binary_dir() / "tests" / "tallyvane-demo-server", {std::to_string(holder.port())}, {},
                         out.path());
    // The program must exit with status 3 within ten seconds, and its stderr must hold only the
    // one line naming the port.
    EXPECT_EQ(server.wait_exit(10s), std::optional<int>(3));
    EXPECT_EQ(server.stderr_text(),
              "tallyvane-demo-server: port " + std::to_string(holder.port()) + " on 127.0.0.1 is taken\n");
    // The test server itself refuses the taken port with PortInUse.
    EXPECT_THROW(test::WsTestServer({.port = holder.port()}), test::PortInUse);
}

}  // namespace
}  // namespace tallyvane
