// NewsContext and NewsContextArticle: both readers (same texts, one
// difference for extra array values), the UTC times and the compact writer.
#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <string>

#include "tests/support/test_env.hpp"
#include "types/json.hpp"
#include "types/news_context.hpp"

namespace tallyvane {
namespace {

// One article object carrying all five article fields; the default context built below holds it as
// its only article, so the written expectations repeat it word for word.
const char* kArticle =
    R"({"provider":"bz","article_id":"n1","headline":"Approval","article_time":"2024-03-05T14:00:00Z",)"
    R"("matched_keywords":["fda"]})";

// A context object with one key's text replaced (or, with value == nullptr, removed).
std::string context_with(const std::string& key, const char* value) {
    // The members are emitted in this order, which is also the writer's key order, so the first
    // write case below can compare output to text. The +02:00 timestamp is 14:30Z once shifted:
    // 16:30 minus two hours.
    const std::pair<std::string, std::string> fields[] = {
        {"symbol", R"("ABCD")"},       {"timestamp", R"("2024-03-05T16:30:00+02:00")"},
        {"has_breaking_news", "true"}, {"articles", std::string("[") + kArticle + "]"},
        {"lookback_minutes", "60"},    {"keywords", R"(["fda","approval"])"},
        {"news_sentiment", "0.6"},
    };
    // The object is built by hand as text, so every case stays well-formed JSON and each reader
    // error comes from the NewsContext reader rather than the JSON parser.
    std::string s = "{";
    for (const auto& [k, v] : fields) {
        std::string text = v;
        // A key that matches no field, such as "", leaves all seven members as they are, which
        // gives the default context.
        if (k == key) {
            // A null value drops the member entirely, which produces the "missing field" cases.
            if (value == nullptr) continue;
            text = value;
        }
        // A comma is written only once something beyond "{" is present, so dropping the first
        // member still leaves no leading comma.
        if (s.size() > 1) s += ',';
        s += '"' + k + "\":" + text;
    }
    return s + "}";
}

// Each case is read twice, once straight from text and once from an already parsed json::Value.
// Both reads must agree: the same result on success, or the same message on failure.
TEST(NewsContextRead, BothPathsGiveTheSameTexts) {
    struct Case {
        std::string text;
        std::string error;  // "" when it reads
    } cases[] = {
        {context_with("", nullptr), ""},
        {context_with("news_sentiment", nullptr), ""},
        {context_with("news_sentiment", "null"), ""},
        {context_with("news_sentiment", "1e39"), ""},
        {context_with("news_sentiment", "-3"), ""},
        {context_with("lookback_minutes", "4294967295"), ""},
        {context_with("lookback_minutes", "0"), ""},
        {context_with("articles", "[]"), ""},
        {context_with("keywords", "[]"), ""},
        {R"({"source":{"a":[1,{"b":null}]},)" + context_with("", nullptr).substr(1), ""},
        {context_with("lookback_minutes", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {context_with("lookback_minutes", "-1"), "invalid value: integer `-1`, expected u32"},
        {context_with("lookback_minutes", "-5"), "invalid value: integer `-5`, expected u32"},
        {context_with("lookback_minutes", "60.0"), "invalid type: floating point `60.0`, expected u32"},
        {context_with("lookback_minutes", "2.5"), "invalid type: floating point `2.5`, expected u32"},
        {context_with("lookback_minutes", "\"60\""), "invalid type: string \"60\", expected u32"},
        {R"({"symbol":"X",)" + context_with("", nullptr).substr(1), "duplicate field `symbol`"},
        {context_with("articles", nullptr), "missing field `articles`"},
        {context_with("has_breaking_news", nullptr), "missing field `has_breaking_news`"},
        {R"({"timestamp":"2024-03-05T14:30:00Z","has_breaking_news":false,"articles":[],"lookback_minutes":1})",
         "missing field `symbol`"},
        {context_with("has_breaking_news", "\"yes\""), "invalid type: string \"yes\", expected a boolean"},
        {context_with("has_breaking_news", "1"), "invalid type: integer `1`, expected a boolean"},
        {context_with("keywords", "null"), "invalid type: null, expected a sequence"},
        {context_with("keywords", "[1]"), "invalid type: integer `1`, expected a string"},
        {context_with("symbol", "null"), "invalid type: null, expected a string"},
        {context_with("timestamp", "5"),
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {context_with("timestamp", R"("2024-03-05T14:30:00")"), "premature end of input"},
        {context_with("timestamp", R"("2024-13-05T14:30:00Z")"), "input is out of range"},
        {context_with("timestamp", R"("yesterday")"), "input contains invalid characters"},
        {context_with("timestamp", R"("2024-03-05T14:30:00Z+")"), "trailing input"},
        {context_with("news_sentiment", "\"0.6\""), "invalid type: string \"0.6\", expected f32"},
        {context_with("articles",
                      R"([{"provider":"bz","article_id":"n1","headline":"H","article_time":"2024-03-05T14:00:00Z"}])"),
         "missing field `matched_keywords`"},
        {context_with("articles", R"([{"provider":"bz"}])"), "missing field `article_id`"},
        {context_with("articles", R"([null])"), "invalid type: null, expected struct NewsContextArticle"},
        {context_with("articles", R"([["bz","n1","H","2024-03-05T14:00:00Z",[]]])"), ""},
        {context_with("articles", R"([["bz","n1","H","2024-03-05T14:00:00Z"]])"),
         "invalid length 4, expected struct NewsContextArticle with 5 elements"},
        {"null", "invalid type: null, expected struct NewsContext"},
        {"\"x\"", "invalid type: string \"x\", expected struct NewsContext"},
        {"7", "invalid type: integer `7`, expected struct NewsContext"},
        // The array form: all seven values, the sentiment as null for none.
        {R"(["ABCD","2024-03-05T14:30:00Z",true,[],60,["k"],0.5])", ""},
        {R"(["ABCD","2024-03-05T14:30:00Z",true,[],60,["k"],null])", ""},
        {R"(["ABCD","2024-03-05T14:30:00Z",true,[],60,["k"]])",
         "invalid length 6, expected struct NewsContext with 7 elements"},
        {"[]", "invalid length 0, expected struct NewsContext with 7 elements"},
    };
    // Whether it is a success or a failure, a case is checked on both paths, so the two readers
    // cannot drift apart.
    for (const auto& c : cases) {
        auto from_text = NewsContext::deserialize(c.text);
        // The text is parsed on its own first. This must always succeed, since every case here is
        // valid JSON.
        auto tree = json::Value::parse(c.text);
        ASSERT_TRUE(tree) << c.text << ": " << tree.error();
        auto from_value = NewsContext::deserialize(*tree);
        if (c.error.empty()) {
            ASSERT_TRUE(from_text) << c.text << ": " << from_text.error();
            ASSERT_TRUE(from_value) << c.text << ": " << from_value.error();
            EXPECT_EQ(*from_text, *from_value) << c.text;
        } else {
            ASSERT_FALSE(from_text) << c.text;
            ASSERT_FALSE(from_value) << c.text;
            // The text path's error carries a position, so test::message_of is applied before
            // comparing. The value path's error has no position and is compared as it stands.
            EXPECT_EQ(test::message_of(from_text.error()), c.error) << c.text;
            EXPECT_EQ(from_value.error(), c.error) << c.text;
        }
    }
}

// Extra values at the end of an array are the one place where the two paths differ. The text
// reader stops at the eighth value and reports trailing characters, while the value reader counts
// the length. In the first case, the eighth value "1" begins at column 51: "[" is 1, "ABCD" with
// its quotes is 2–7, the 22-character time is 9–30, and the remaining values and commas bring
// "null" to 46–49 and the comma to 50.
TEST(NewsContextRead, ExtraArrayValuesAndPositions) {
    struct Case {
        const char* text;
        const char* text_error;   // from text, with position
        const char* value_error;  // from the parsed value, no position
    } cases[] = {
        {R"(["ABCD","2024-03-05T14:30:00Z",true,[],60,[],null,1])", "trailing characters at line 1 column 51",
         "invalid length 8, expected 7 elements in sequence"},
        {R"(["ABCD","2024-03-05T14:30:00Z",true,[],60,[],null,1,2])", "trailing characters at line 1 column 51",
         "invalid length 9, expected 7 elements in sequence"},
        {R"({"symbol":"ABCD","articles":[["bz","n1","H","2024-03-05T14:00:00Z",[],"x"]]})",
         "trailing characters at line 1 column 71", "invalid length 6, expected 5 elements in sequence"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NewsContext::deserialize(c.text).error(), c.text_error) << c.text;
        auto tree = json::Value::parse(c.text);
        ASSERT_TRUE(tree);
        EXPECT_EQ(NewsContext::deserialize(*tree).error(), c.value_error) << c.text;
    }
    // A comma with nothing after it is the JSON reader's own fault.
    EXPECT_EQ(NewsContext::deserialize(R"(["ABCD","2024-03-05T14:30:00Z",true,[],60,[],null,])").error(),
              "trailing comma at line 1 column 51");
    // Positions of a duplicate key and of a missing field on a second line.
    EXPECT_EQ(NewsContext::deserialize(R"({"symbol":"A","symbol":"B"})").error(),
              "duplicate field `symbol` at line 1 column 22");
    EXPECT_EQ(NewsContext::deserialize("{\"symbol\":\"A\"\n}").error(), "missing field `timestamp` at line 2 column 1");
    // For a context of n characters, the space lands at column n+1 and the "x" at n+2, which is
    // where the error points.
    EXPECT_EQ(NewsContext::deserialize(context_with("", nullptr) + " x").error(),
              "trailing characters at line 1 column " + std::to_string(context_with("", nullptr).size() + 2));
}

// The writer always converts times to UTC with a Z suffix. It prints the fraction at millisecond,
// microsecond or nanosecond width: .5 becomes .500, .000123 stays as it is. It also leaves out
// news_sentiment when there is none. A -05:00 leap second, 18:59:60, is written as 23:59:60Z,
// keeping the 60. A sentiment of 1e39 is beyond float range, so it is read as infinity and written
// as null.
TEST(NewsContextWrite, CompactUtcAndSentimentOnlyWhenPresent) {
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {context_with("", nullptr),
         R"({"symbol":"ABCD","timestamp":"2024-03-05T14:30:00Z","has_breaking_news":true,"articles":[)"
         R"({"provider":"bz","article_id":"n1","headline":"Approval","article_time":"2024-03-05T14:00:00Z",)"
         R"("matched_keywords":["fda"]}],"lookback_minutes":60,"keywords":["fda","approval"],"news_sentiment":0.6})"},
        {R"({"symbol":"A","timestamp":"2024-03-05 14:30:05.5Z","has_breaking_news":false,"articles":[],)"
         R"("lookback_minutes":4294967295,"keywords":[],"news_sentiment":null})",
         R"({"symbol":"A","timestamp":"2024-03-05T14:30:05.500Z","has_breaking_news":false,"articles":[],)"
         R"("lookback_minutes":4294967295,"keywords":[]})"},
        {R"({"symbol":"A","timestamp":"2016-12-31T18:59:60.000123-05:00","has_breaking_news":false,)"
         R"("articles":[],"lookback_minutes":0,"keywords":[]})",
         R"({"symbol":"A","timestamp":"2016-12-31T23:59:60.000123Z","has_breaking_news":false,"articles":[],)"
         R"("lookback_minutes":0,"keywords":[]})"},
        {R"({"symbol":"A\"\n\u0001/é","timestamp":"2024-03-05t14:30:00.000000001 UTC","has_breaking_news":false,)"
         R"("articles":[],"lookback_minutes":0,"keywords":[],"news_sentiment":1e39})",
         R"({"symbol":"A\"\n\u0001/é","timestamp":"2024-03-05T14:30:00.000000001Z","has_breaking_news":false,)"
         R"("articles":[],"lookback_minutes":0,"keywords":[],"news_sentiment":null})"},
        {context_with("news_sentiment", "-0.25"), ""},
    };
    // Times are held in UTC whatever the machine's zone.
    test::ScopedEnv tz("TZ", "XST-1");
    // tzset makes the TZ change take effect for the C time functions. Under a zone one hour from
    // UTC, any use of local time would shift these results.
    tzset();
    for (const auto& c : cases) {
        auto ctx = NewsContext::deserialize(c.text);
        ASSERT_TRUE(ctx) << c.text << ": " << ctx.error();
        // The last case has no written text. It only checks that a negative sentiment reads and
        // that the offset is zero.
        if (!c.written.empty()) {
            EXPECT_EQ(ctx->serialize(), c.written) << c.text;
        }
        // The offset is 0 for every case, including inputs written with +02:00 and -05:00.
        EXPECT_EQ(ctx->timestamp.offset_seconds, 0);
    }
    auto inf = NewsContext::deserialize(context_with("news_sentiment", "1e39"));
    ASSERT_TRUE(inf);
    EXPECT_TRUE(std::isinf(*inf->news_sentiment));
    // Infinity is written as null, so reading the text back gives no sentiment. The infinite value
    // does not survive a round trip.
    auto back = NewsContext::deserialize(inf->serialize());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->news_sentiment.has_value());
}

// A value built in code must come back equal after serialize and then deserialize. The full value
// covers the edge cases and the bare one covers the defaults.
TEST(NewsContextWrite, RoundTrips) {
    NewsContext full;
    full.symbol = "ABCD";
    // The last argument is nanoseconds: 250'000'000 is .25 of a second, which the writer prints as
    // .250.
    full.timestamp = make_utc(2025, 1, 15, 14, 31, 5, 250'000'000);
    full.has_breaking_news = true;
    // The second article has an empty headline, a leap second and no keywords, so these must read
    // back as empty values, not as missing fields.
    full.articles = {
        {"bz", "n1", "Head \"line\"", make_utc(2025, 1, 15, 14, 0, 0, 1), {"fda", "approval"}},
        {"dj", "n2", "", make_utc(2016, 12, 31, 23, 59, 60), {}},
    };
    // This is the largest u32. One more is refused by the reader, as the first test shows.
    full.lookback_minutes = 4294967295u;
    full.keywords = {"fda"};
    // EXPECT_EQ compares floats exactly, so 0.6f must be written with enough digits to read back
    // as the same float.
    full.news_sentiment = 0.6f;
    // Only symbol is set here. Every other member keeps NewsContext's default, and that default
    // must also write and read back equal.
    NewsContext bare;
    bare.symbol = "";
    for (const NewsContext& c : {full, bare}) {
        auto back = NewsContext::deserialize(c.serialize());
        ASSERT_TRUE(back) << c.serialize() << ": " << back.error();
        EXPECT_EQ(*back, c) << c.serialize();
    }
}

}  // namespace
}  // namespace tallyvane
