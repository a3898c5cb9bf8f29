// The news list and article commands through the program's dispatcher
// against our loopback REST server: the request each call sends (symbols
// encoded as query values, limits, the article id as one path segment), the
// conversion of the server's rows into news feed records, the strict reading
// of the answers (one bad row fails the call with the fixed decoding text),
// the article written back in its own key order, and the log lines.
#include <gtest/gtest.h>

#include "app/rest/news_articles.hpp"
#include "tests/support/server_commands.hpp"

namespace tallyvane {
namespace {

using test::CommandOutcome;
using test::HttpReply;
using Strings = std::vector<std::string>;

// The one text every refused body yields, whatever in it was wrong.
const std::string kDecode = "Failed to parse response: error decoding response body";

// A row as the server sends it, ending with _has_content.
constexpr const char* kRow =
    R"({"article_id":"n1","source":"wire","symbols":["AAPL","MSFT"],"headline":"H1","summary":"S","url":"u",)"
    R"("author":"A","timestamp":"2024-01-15T14:30:00Z","_has_content":true})";
// The record the page gets for kRow: _has_content is gone and created_at is added as null.
constexpr const char* kMessage =
    R"({"article_id":"n1","source":"wire","symbols":["AAPL","MSFT"],"headline":"H1","summary":"S","url":"u",)"
    R"("author":"A","timestamp":"2024-01-15T14:30:00Z","created_at":null})";

// The text with one piece of it replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced; a piece not found fails the test and the text comes back
    // unchanged.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}
std::string row_with(const std::string& from, const std::string& to) { return replaced(kRow, from, to); }

// The text as a JSON string literal, so any id can be put into the arguments.
std::string quoted(const std::string& text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

// Empty summary and author become nullopt while a single space stays, repeated symbols and their
// order stay, the timestamp is not checked as a date, and the last field is nullopt.
TEST(NewsArticleFromApi, EmptyTextsBecomeNoneAndNothingElseChanges) {
    ApiNewsArticle row{"id", "src", {"B", "A", "B"}, "head", "", " ", "", "not a date", true};
    const NewsArticleMessage m = news_article_from_api(row);
    EXPECT_EQ(m,
              (NewsArticleMessage{
                  "id", "src", {"B", "A", "B"}, "head", std::nullopt, " ", std::nullopt, "not a date", std::nullopt}));
}

// The fixture supplies the loopback server, the key, and the call and request helpers used below.
class NewsCommands : public test::ServerCommandFixture {};

TEST_F(NewsCommands, SymbolsAreJoinedAndEachEncodedAsAQueryValue) {
    struct Case {
        std::string args;
        std::string target;
        std::string joined;  // as the log shows it
    };
    const Case cases[] = {
        {R"({"symbols":["AAPL","TSLA"]})", "/api/news?symbols=AAPL,TSLA&limit=50", "AAPL,TSLA"},
        {R"({"symbols":[],"limit":null})", "/api/news?symbols=&limit=50", ""},
        {R"({"symbols":["aapl","AAPL","aapl"],"limit":0})", "/api/news?symbols=aapl,AAPL,aapl&limit=0",
         "aapl,AAPL,aapl"},
        {R"({"symbols":["A&limit=1","#x y","a,b","\u00e9"],"limit":-5})",
         "/api/news?symbols=A%26limit%3D1,%23x%20y,a%2Cb,%C3%A9&limit=-5", "A&limit=1,#x y,a,b,\xC3\xA9"},
        {R"({"symbols":["X\nY"],"limit":7,"extra":true})", "/api/news?symbols=X%0AY&limit=7", "X\\nY"},
    };
    // Each case registers the reply again and checks the target, the API key header and both log
    // lines.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        server_.on("/api/news", HttpReply::json(std::string("[") + kRow + "]"));
        test::LogCapture log;
        // The server's row reaches the page as the kMessage record.
        EXPECT_EQ(call("fetch_news_for_symbols", c.args), (CommandOutcome{true, std::string("[") + kMessage + "]"}));
        EXPECT_EQ(last_target(), c.target);
        EXPECT_EQ(last_request().header("X-API-Key"), kKey);
        EXPECT_EQ(messages(log), (Strings{"Fetching news for symbols: " + c.joined + " from: " + url(c.target),
                                          "Fetched 1 news articles for " + c.joined}));
        EXPECT_TRUE(log.unescaped().empty());
    }
}

// The limit comes from startup_news_limit as read when the call is made: 33 at first, -1 after the
// change; a null limit falls back to it while an explicit 500 overrides it.
TEST_F(NewsCommands, RecentNewsTakesTheSettingAtTheMomentOfTheCall) {
    server_.on("/api/news/recent", HttpReply::json("[]"));
    test::LogCapture log;
    EXPECT_EQ(call("fetch_recent_news"), (CommandOutcome{true, "[]"}));
    EXPECT_EQ(last_target(), "/api/news/recent?limit=33");
    EXPECT_EQ(messages(log), (Strings{"Fetching recent news from: " + url("/api/news/recent?limit=33"),
                                      "Fetched 0 recent news articles"}));
    {
        // The braces end the write guard before the next call reads the settings.
        auto held = rt::block_on(harness_.state->settings->write());
        held->startup_news_limit = -1;
    }
    EXPECT_TRUE(call("fetch_recent_news", R"({"limit":null})").ok);
    EXPECT_EQ(last_target(), "/api/news/recent?limit=-1");
    EXPECT_TRUE(call("fetch_recent_news", R"({"limit":500})").ok);
    EXPECT_EQ(last_target(), "/api/news/recent?limit=500");
}

TEST_F(NewsCommands, RowsBecomeFeedRecordsInTheServersOrder) {
    // The second row has its keys in another order, lacks summary, url and author (answered as
    // null) and carries keys that are dropped; the third shows empty texts becoming null and
    // blanks staying; the fourth is the eight-element array form.
    const std::string rows =
        std::string("[") + kRow + "," +
        // No summary, url or author; "created_at" and "has_content" are not fields of the row.
        R"({"headline":"H2","timestamp":"t2","symbols":[],"source":"s2","article_id":"n2","created_at":"c",)"
        R"("has_content":"yes","_extra":{"deep":[null,{"x":[]}]}},)" +
        // Empty texts become null; blanks stay.
        R"({"article_id":"n3","source":"","symbols":["Z"],"headline":"","summary":"","url":" ","author":"",)"
        R"("timestamp":"","_has_content":false},)" +
        // The array form, without the trailing _has_content.
        R"(["n4","s4",["Q"],"H4","sum","","auth","t4"]])";
    const std::string answer =
        std::string("[") + kMessage + "," +
        R"({"article_id":"n2","source":"s2","symbols":[],"headline":"H2","summary":null,"url":null,"author":null,)"
        R"("timestamp":"t2","created_at":null},)" +
        R"({"article_id":"n3","source":"","symbols":["Z"],"headline":"","summary":null,"url":" ","author":null,)"
        R"("timestamp":"","created_at":null},)" +
        R"({"article_id":"n4","source":"s4","symbols":["Q"],"headline":"H4","summary":"sum","url":null,)"
        R"("author":"auth","timestamp":"t4","created_at":null}])";
    // Whitespace around the body is accepted, and the four records come back in the server's
    // order.
    server_.on("/api/news/recent", HttpReply::json(" \n" + rows + "\n"));
    test::LogCapture log;
    EXPECT_EQ(call("fetch_recent_news"), (CommandOutcome{true, answer}));
    EXPECT_EQ(messages(log).back(), "Fetched 4 recent news articles");
}

TEST_F(NewsCommands, OneRowTheReaderRefusesFailsTheWholeCall) {
    // Each body has one fault: a null, wrong type or missing key, a duplicate key even with the
    // same value, a refused row after a good one, an array row with 4 or 10 elements, a wrapped
    // list, trailing text or comma, or no list at all.
    const std::string bodies[] = {
        "[" + row_with(R"("summary":"S")", R"("summary":null)") + "]",
        "[" + row_with(R"("author":"A")", R"("author":7)") + "]",
        "[" + row_with(R"(,"timestamp":"2024-01-15T14:30:00Z")", "") + "]",
        "[" + row_with(R"("symbols":["AAPL","MSFT"])", R"("symbols":null)") + "]",
        "[" + row_with(R"("symbols":["AAPL","MSFT"])", R"("symbols":["AAPL",1])") + "]",
        "[" + row_with(R"("_has_content":true)", R"("_has_content":"true")") + "]",
        "[" + row_with(R"("_has_content":true)", R"("_has_content":null)") + "]",
        // A key twice, even with the same value (a reader that built a tree
        // first and then looked keys up would take one of them).
        "[" + row_with(R"("headline":"H1")", R"("headline":"H1","headline":"H1")") + "]",
        "[" + row_with(R"("_has_content":true)", R"("_has_content":true,"_has_content":false)") + "]",
        // A good row before the bad one changes nothing.
        std::string("[") + kRow + "," + row_with(R"("source":"wire")", R"("source":false)") + "]",
        std::string("[") + kRow + ",\"row\"]",
        R"([["n4","s4",["Q"],"H4"]])",
        R"([["n4","s4",["Q"],"H4","","","","t",true,"extra"]])",
        std::string(R"({"articles":[)") + kRow + "]}",
        std::string("[") + kRow + "] x",
        std::string("[") + kRow + ",]",
        "",
        "null",
    };
    // Both list commands read with the same rules, and a refused body logs no Fetched line.
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        server_.on("/api/news", HttpReply::json(body));
        server_.on("/api/news/recent", HttpReply::json(body));
        test::LogCapture log;
        EXPECT_EQ(call("fetch_news_for_symbols", R"({"symbols":["AAPL"]})"), (CommandOutcome{false, kDecode}));
        EXPECT_EQ(call("fetch_recent_news"), (CommandOutcome{false, kDecode}));
        EXPECT_TRUE(log.matching("Fetched").empty()) << log.joined();
    }
    // An error status is reported as the status with its reason phrase, not as the decoding text.
    server_.on("/api/news", HttpReply::json("[]", 503));
    EXPECT_EQ(call("fetch_news_for_symbols", R"({"symbols":["AAPL"]})"),
              (CommandOutcome{false, "API returned status 503 Service Unavailable"}));
}

TEST_F(NewsCommands, WrongArgumentsSendNothing) {
    // Each argument error is answered without a request or any log line; the key is articleId, so
    // article_id counts as missing.
    const std::pair<const char*, std::string> cases[] = {
        {"fetch_news_for_symbols", "{}"},
        {"fetch_news_for_symbols", R"({"symbols":"AAPL"})"},
        {"fetch_news_for_symbols", R"({"symbols":["AAPL",null]})"},
        {"fetch_news_for_symbols", R"({"symbols":["AAPL"],"limit":"5"})"},
        {"fetch_recent_news", R"({"limit":1.5})"},
        {"fetch_article_content", R"({"article_id":"1"})"},
        {"fetch_article_content", R"({"articleId":12345})"},
    };
    const std::string texts[] = {
        "invalid args `symbols` for command `fetch_news_for_symbols`: command fetch_news_for_symbols missing required "
        "key symbols",
        "invalid args `symbols` for command `fetch_news_for_symbols`: invalid type: string \"AAPL\", expected a "
        "sequence",
        "invalid args `symbols` for command `fetch_news_for_symbols`: invalid type: null, expected a string",
        "invalid args `limit` for command `fetch_news_for_symbols`: invalid type: string \"5\", expected i64",
        "invalid args `limit` for command `fetch_recent_news`: invalid type: floating point `1.5`, expected i64",
        "invalid args `articleId` for command `fetch_article_content`: command fetch_article_content missing required "
        "key articleId",
        "invalid args `articleId` for command `fetch_article_content`: invalid type: integer `12345`, expected a "
        "string",
    };
    // cases and texts are paired by index.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].second);
        test::LogCapture log;
        EXPECT_EQ(call(cases[i].first, cases[i].second), (CommandOutcome{false, texts[i]}));
        EXPECT_TRUE(log.lines().empty()) << log.joined();
    }
    // No case reached the server.
    EXPECT_EQ(request_count(), 0u);
}

// Ten keys, with has_content spelled without the underscore of the list rows.
constexpr const char* kArticle =
    R"({"article_id":"12345","source":"wire","symbols":["AAPL"],"headline":"H","summary":"S","content":"<p>C</p>",)"
    R"("url":"https://example.invalid/a","author":"A","timestamp":"2024-01-15T14:30:00Z","has_content":true})";

TEST_F(NewsCommands, ArticleIdIsOnePathSegment) {
    // The id is percent-encoded into one segment: /, ?, = and # are encoded, an empty id leaves
    // the trailing slash, and . and .. become %2E and %2E%2E.
    const std::pair<std::string, std::string> cases[] = {
        {"12345", "/api/news/12345"},
        {"", "/api/news/"},
        {"a/b?c=d#e", "/api/news/a%2Fb%3Fc%3Dd%23e"},
        {"../alerts/recent", "/api/news/..%2Falerts%2Frecent"},
        // Dot segments would be resolved to /api/news/ and /api/.
        {".", "/api/news/%2E"},
        {"..", "/api/news/%2E%2E"},
    };
    // Each case registers the reply under the expected target and checks the one Fetching log
    // line.
    for (const auto& [id, target] : cases) {
        SCOPED_TRACE(id);
        server_.on(target, HttpReply::json(kArticle));
        test::LogCapture log;
        EXPECT_EQ(call("fetch_article_content", R"({"articleId":)" + quoted(id) + "}"),
                  (CommandOutcome{true, kArticle}));
        EXPECT_EQ(last_target(), target);
        EXPECT_EQ(last_request().header("X-API-Key"), kKey);
        EXPECT_EQ(messages(log), Strings{"Fetching article content from: " + url(target)});
    }
}

TEST_F(NewsCommands, ArticleIsWrittenWithItsTenKeysInOrder) {
    struct Case {
        std::string body;
        CommandOutcome out;
    };
    // The page always gets the same ten keys in the same order: the server's order and extra keys
    // are dropped, and a ten-element array is read by position. A missing or null key, a wrong
    // type, a duplicate, nine or eleven elements, a wrapping array, trailing text or an empty body
    // all give kDecode.
    const Case cases[] = {
        // The server's order and its extra keys do not reach the page.
        {R"({"has_content":false,"timestamp":"t","author":"","url":"","extra":[{"a":1}],"content":"text",)"
         R"("summary":"","headline":"h","symbols":[],"source":"s","article_id":"i","_has_content":true})",
         {true, R"({"article_id":"i","source":"s","symbols":[],"headline":"h","summary":"","content":"text",)"
                R"("url":"","author":"","timestamp":"t","has_content":false})"}},
        {R"(["i","s",["A","B"],"h","","","u","a","t",true])",
         {true, R"({"article_id":"i","source":"s","symbols":["A","B"],"headline":"h","summary":"","content":"",)"
                R"("url":"u","author":"a","timestamp":"t","has_content":true})"}},
        // Every key is required, with its own type.
        {replaced(kArticle, R"("content":"<p>C</p>",)", ""), {false, kDecode}},
        {replaced(kArticle, R"("content":"<p>C</p>")", R"("content":null)"), {false, kDecode}},
        {replaced(kArticle, R"("has_content":true)", R"("_has_content":true)"), {false, kDecode}},
        {replaced(kArticle, R"("has_content":true)", R"("has_content":1)"), {false, kDecode}},
        {replaced(kArticle, R"("summary":"S")", R"("summary":null)"), {false, kDecode}},
        {replaced(kArticle, R"("symbols":["AAPL"],)", ""), {false, kDecode}},
        {replaced(kArticle, R"("headline":"H")", R"("headline":"H","headline":"H")"), {false, kDecode}},
        {R"(["i","s",[],"h","","","u","a","t"])", {false, kDecode}},
        {R"(["i","s",[],"h","","","u","a","t",true,1])", {false, kDecode}},
        {std::string("[") + kArticle + "]", {false, kDecode}},
        {std::string(kArticle) + "{}", {false, kDecode}},
        {"", {false, kDecode}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server_.on("/api/news/i", HttpReply::json(c.body));
        test::LogCapture log;
        EXPECT_EQ(call("fetch_article_content", R"({"articleId":"i"})"), c.out);
        // Exactly one log line per call, whether the body was read or refused.
        EXPECT_EQ(messages(log).size(), 1u) << log.joined();
    }
    // A 404 gives the status text even though the body is a valid article.
    server_.on("/api/news/i", HttpReply::json(kArticle, 404));
    EXPECT_EQ(call("fetch_article_content", R"({"articleId":"i"})"),
              (CommandOutcome{false, "API returned status 404 Not Found"}));
}

}  // namespace
}  // namespace tallyvane
