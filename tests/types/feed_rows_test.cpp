// The news article and pattern alert messages (both readers, writer) and the
// REST answer rows (list and article bodies, article writer).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_env.hpp"
#include "types/feed_messages.hpp"
#include "types/json.hpp"
#include "types/rest_rows.hpp"

namespace tallyvane {
namespace {

// Reads text as T on both paths; "" when both read (and agree), else the
// text path's message, which must equal the value path's.
template <class T>
std::string both_paths(const std::string& text) {
    // Reads the same text twice: straight from the characters, and from a json::Value tree parsed
    // first. Comparing the two holds the text reader and the tree reader to the same acceptance,
    // the same records and the same messages.
    auto a = T::deserialize(std::string_view(text));
    auto tree = json::Value::parse(text);
    // Text that is not JSON at all stops here with the tree parser's message. That is why the
    // trailing-comma and empty inputs below are checked outside this helper.
    if (!tree) return "does not parse: " + tree.error();
    auto b = T::deserialize(*tree);
    // If exactly one path succeeded, report the other one's error. When a succeeded, the error
    // lives in b.
    if (a.ok() != b.ok()) return "paths differ: " + (a ? b.error() : a.error());
    // Both succeeded, so only equality of the two records decides.
    if (a) return *a == *b ? "" : "paths give different records";
    // The text path's errors end in a line and column, as in ErrorPositions, while the tree path's
    // errors do not. So the text message goes through test::message_of before the comparison.
    if (test::message_of(a.error()) != b.error()) return "texts differ: " + a.error() + " / " + b.error();
    // Returns the tree path's message, which has no position, so the Errors tables below list bare
    // messages.
    return b.error();
}

// Each case pairs an input with the exact text serialize must give. The input is either an object
// in any key order, possibly with an unknown key such as signal_type, or an array in declaration
// order. The written text always has keys in declaration order, absent optional strings as null
// and an absent symbols list as [].
TEST(NewsArticleMessage, ReadsAndWritesEveryKey) {
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {R"({"article_id":"a1","source":"wire","headline":"H","timestamp":"t"})",
         R"({"article_id":"a1","source":"wire","symbols":[],"headline":"H","summary":null,"url":null,)"
         R"("author":null,"timestamp":"t","created_at":null})"},
        {R"({"timestamp":"not a date","created_at":"c","author":"Ann","url":"u","summary":"","headline":"",)"
         R"("symbols":["A","B"],"source":"s","article_id":"x","signal_type":{"k":[1]}})",
         R"({"article_id":"x","source":"s","symbols":["A","B"],"headline":"","summary":"","url":"u",)"
         R"("author":"Ann","timestamp":"not a date","created_at":"c"})"},
        {R"(["a1","wire",["Z"],"H",null,null,null,"t"])",
         R"({"article_id":"a1","source":"wire","symbols":["Z"],"headline":"H","summary":null,"url":null,)"
         R"("author":null,"timestamp":"t","created_at":null})"},
        {R"(["a1","wire",[],"H","s","u","a","t","c"])",
         R"({"article_id":"a1","source":"wire","symbols":[],"headline":"H","summary":"s","url":"u",)"
         R"("author":"a","timestamp":"t","created_at":"c"})"},
    };
    // Three checks per case: both read paths agree, serialize gives the exact expected text, and
    // reading that text back gives an equal record.
    for (const auto& c : cases) {
        EXPECT_EQ(both_paths<NewsArticleMessage>(c.text), "") << c.text;
        auto m = NewsArticleMessage::deserialize(c.text);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->serialize(), c.written);
        // The round trip shows the written form loses nothing the reader keeps.
        auto back = NewsArticleMessage::deserialize(m->serialize());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, *m);
    }
}

// The required keys here are article_id, source, headline and timestamp. symbols may be left out,
// but when present it must be a sequence, so null is rejected. A repeated key fails even when both
// values are the same.
TEST(NewsArticleMessage, Errors) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {R"({"article_id":"a1","source":"wire"})", "missing field `headline`"},
        {R"({"headline":"H","timestamp":"t"})", "missing field `article_id`"},
        {R"({"article_id":"a1","source":"wire","headline":"H"})", "missing field `timestamp`"},
        {R"({"article_id":"a1","source":"wire","headline":"H","timestamp":"t","headline":"H"})",
         "duplicate field `headline`"},
        {R"({"article_id":"a1","source":"wire","headline":"H","timestamp":"t","symbols":null})",
         "invalid type: null, expected a sequence"},
        {R"({"article_id":"a1","source":"wire","headline":"H","timestamp":"t","symbols":"A"})",
         "invalid type: string \"A\", expected a sequence"},
        {R"({"article_id":"a1","source":"wire","headline":null,"timestamp":"t"})",
         "invalid type: null, expected a string"},
        {R"({"article_id":1,"source":"wire","headline":"H","timestamp":"t"})",
         "invalid type: integer `1`, expected a string"},
        {R"({"article_id":"a1","source":"wire","headline":"H","timestamp":"t","url":false})",
         "invalid type: boolean `false`, expected a string"},
        {"null", "invalid type: null, expected struct NewsArticleMessage"},
        {"[]", "invalid length 0, expected struct NewsArticleMessage with 9 elements"},
        {R"(["a"])", "invalid length 1, expected struct NewsArticleMessage with 9 elements"},
        {R"(["a","s"])", "invalid length 3, expected struct NewsArticleMessage with 9 elements"},
        {R"(["a","s",[]])", "invalid length 3, expected struct NewsArticleMessage with 9 elements"},
        {R"(["a","s",[],"H"])", "invalid length 7, expected struct NewsArticleMessage with 9 elements"},
        {R"(["a","s",[],"H",null,null,null])", "invalid length 7, expected struct NewsArticleMessage with 9 elements"},
    };
    // Every case here is valid JSON, so both_paths can hold the two readers to one bare message.
    for (const auto& c : cases) EXPECT_EQ(both_paths<NewsArticleMessage>(c.text), c.error) << c.text;

    // Ten elements are accepted by neither path, but the messages differ. The text reader stops
    // after nine and reports the tenth element, the `1` at column 41, as trailing characters. The
    // tree reader sees the whole array and reports its length, 10.
    const std::string ten = R"(["a","s",[],"H",null,null,null,"t",null,1])";
    EXPECT_EQ(NewsArticleMessage::deserialize(ten).error(), "trailing characters at line 1 column 41");
    EXPECT_EQ(NewsArticleMessage::deserialize(*json::Value::parse(ten)).error(),
              "invalid length 10, expected 9 elements in sequence");
    // Column 41 is the `]` right after the comma. The tree parser would reject this text itself,
    // so only the text path is checked.
    EXPECT_EQ(NewsArticleMessage::deserialize(R"(["a","s",[],"H",null,null,null,"t",null,])").error(),
              "trailing comma at line 1 column 41");
    // Empty input fails before any byte is read, hence column 0.
    EXPECT_EQ(NewsArticleMessage::deserialize("").error(), "EOF while parsing a value at line 1 column 0");
}

// Value errors stand after what the reader consumed: a byte it only looked
// at, to see that a value ends or what comes next, is not counted.
TEST(NewsArticleMessage, ErrorPositions) {
    // Worked example: in {"article_id":1} the `1` sits at column 15 and the error points there,
    // not at the `}` the reader only peeked at. Likewise the duplicate error at column 30 is the
    // closing quote of the second key; the space and colon after it are not counted.
    const struct {
        std::string text, error;
    } cases[] = {
        {R"({"article_id":1})", "invalid type: integer `1`, expected a string at line 1 column 15"},
        {R"({"source":"w"} )", "missing field `article_id` at line 1 column 14"},
        {R"({"article_id":"a","article_id" :"b"})", "duplicate field `article_id` at line 1 column 30"},
        {R"(["a"] )", "invalid length 1, expected struct NewsArticleMessage with 9 elements at line 1 column 5"},
        {R"({"symbols":["A",2]})", "invalid type: integer `2`, expected a string at line 1 column 17"},
        {R"({"symbols":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
        {"\n\"wire\" ", "invalid type: string \"wire\", expected struct NewsArticleMessage at line 2 column 6"},
    };
    // Only the text path is checked, because positions exist only in its messages.
    for (const auto& c : cases) EXPECT_EQ(NewsArticleMessage::deserialize(c.text).error(), c.error) << c.text;
}

// Numbers are always written with a fraction or an exponent: 12 becomes 12.0, 0.000001 becomes
// 1e-6 and 1e16 becomes 1e+16. The sign of -0.0 survives. Array input of nine or ten elements is
// accepted, and timeframe and notes stay null when absent.
TEST(PatternAlertMessage, ReadsAndWritesEveryKey) {
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {R"({"symbol":"ABCD","pattern_type":"bull_flag","direction":"long","entry_price":12,"stop_loss":null,)"
         R"("tier":"fade","confidence":0.7,"timestamp":"t","signal_type":"x"})",
         R"({"symbol":"ABCD","pattern_type":"bull_flag","direction":"long","entry_price":12.0,"stop_loss":null,)"
         R"("target":null,"tier":"fade","confidence":0.7,"timestamp":"t","timeframe":null,"notes":null})"},
        {R"({"notes":"n","timeframe":"5m","timestamp":"","confidence":1e16,"tier":"","target":13.25,)"
         R"("stop_loss":-0.0,"entry_price":0.000001,"direction":"SHORT","pattern_type":"","symbol":""})",
         R"({"symbol":"","pattern_type":"","direction":"SHORT","entry_price":1e-6,"stop_loss":-0.0,)"
         R"("target":13.25,"tier":"","confidence":1e+16,"timestamp":"","timeframe":"5m","notes":"n"})"},
        {R"(["A","p","long",1.5,null,null,"A",0.5,"t"])",
         R"({"symbol":"A","pattern_type":"p","direction":"long","entry_price":1.5,"stop_loss":null,)"
         R"("target":null,"tier":"A","confidence":0.5,"timestamp":"t","timeframe":null,"notes":null})"},
        {R"(["A","p","long",1.5,1,2,"A",0.5,"t","1h"])",
         R"({"symbol":"A","pattern_type":"p","direction":"long","entry_price":1.5,"stop_loss":1.0,)"
         R"("target":2.0,"tier":"A","confidence":0.5,"timestamp":"t","timeframe":"1h","notes":null})"},
    };
    // The same three checks as for news articles: both paths agree, the exact written text, and an
    // equal record after reading it back.
    for (const auto& c : cases) {
        EXPECT_EQ(both_paths<PatternAlertMessage>(c.text), "") << c.text;
        auto m = PatternAlertMessage::deserialize(c.text);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->serialize(), c.written);
        auto back = PatternAlertMessage::deserialize(m->serialize());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, *m);
    }
}

// base holds every required key except entry_price, so each case adds or repeats a single key.
// entry_price rejects null, while stop_loss accepts it. A key first given as null still counts as
// present, so repeating it fails.
TEST(PatternAlertMessage, Errors) {
    const std::string base =
        R"("symbol":"A","pattern_type":"p","direction":"long","tier":"A","confidence":0.5,"timestamp":"t")";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"{" + base + R"(,"entry_price":"12.5"})", "invalid type: string \"12.5\", expected f64"},
        {"{" + base + R"(,"entry_price":null})", "invalid type: null, expected f64"},
        {"{" + base + R"(,"entry_price":1,"target":true})", "invalid type: boolean `true`, expected f64"},
        {"{" + base + "}", "missing field `entry_price`"},
        {R"({"direction":"long"})", "missing field `symbol`"},
        {"{" + base + R"(,"entry_price":1,"tier":"B"})", "duplicate field `tier`"},
        {"{" + base + R"(,"entry_price":1,"stop_loss":null,"stop_loss":1})", "duplicate field `stop_loss`"},
        {"true", "invalid type: boolean `true`, expected struct PatternAlertMessage"},
        {R"(["A","p","long",1.5,null,null,"A",0.5])",
         "invalid length 8, expected struct PatternAlertMessage with 11 elements"},
        {R"(["A","p","long",1.5])", "invalid length 4, expected struct PatternAlertMessage with 11 elements"},
        {R"(["A","p","long",1.5,null])", "invalid length 5, expected struct PatternAlertMessage with 11 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(both_paths<PatternAlertMessage>(c.text), c.error) << c.text;

    // A literal too large for a double fails as a number error on the text path.
    EXPECT_EQ(test::message_of(PatternAlertMessage::deserialize("{" + base + R"(,"entry_price":1e400})").error()),
              "number out of range");
    // As with ten news elements: the text reader calls the twelfth element trailing characters,
    // while the tree reader reports the array's length.
    const std::string twelve = R"(["A","p","long",1.5,null,null,"A",0.5,"t",null,null,null])";
    EXPECT_EQ(test::message_of(PatternAlertMessage::deserialize(twelve).error()), "trailing characters");
    EXPECT_EQ(PatternAlertMessage::deserialize(*json::Value::parse(twelve)).error(),
              "invalid length 12, expected 11 elements in sequence");
}

// ---- REST rows

const char* kRecentRow =
    R"({"alert_id":"1","symbol":"ABCD","alert_type":"hod_break","timestamp":"2025-01-15T14:31:05Z",)"
    R"("price":12.5,"volume":1500000,"volume_ratio":3.2,"percent_move":4.5,"float_shares":null,)"
    R"("sector":"Tech","industry":null,"country":"US","quality_tier":"A","recommendation":"take",)"
    R"("company_name":"Abcd"})";

// Drops kRecentRow's closing brace and appends extra, then closes the object again, so a case can
// repeat a key the row already has. extra must start with a comma.
std::string recent_row_with(const std::string& extra) {
    std::string row = kRecentRow;
    row.pop_back();
    return row + extra + "}";
}

// A body must be an array of rows. Whitespace around it is accepted, and object rows and array
// rows may be mixed in one body.
TEST(RestRows, RecentAlertsBody) {
    auto empty = read_recent_alerts_body(" [ ] \n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // Array rows fill fields in declaration order. In the 16-element row, 5 and 6 land in
    // float_shares and market_cap and 0.5 in confidence, while company_name and data_source stay
    // empty. The 18-element row fills data_source from its last element. volume is signed, so -2
    // is accepted.
    auto rows = read_recent_alerts_body(
        std::string("[") + kRecentRow + "," + R"(["2","B","lod_break","t",1,2,3,4,5,6,"s","i","c","B","PASS",0.5])" +
        "," + R"(["3","C","x","t",1,-2,3,4,null,null,null,null,null,"C",null,null,"n","d"])" + "]");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 3u);
    const auto& a = (*rows)[0];
    EXPECT_EQ(a.volume, 1500000);
    // The object row has no market_cap, confidence or data_source key, so those stay empty. The
    // explicit null for float_shares is read as empty too.
    EXPECT_FALSE(a.market_cap.has_value());
    EXPECT_FALSE(a.confidence.has_value());
    EXPECT_FALSE(a.data_source.has_value());
    EXPECT_FALSE(a.float_shares.has_value());
    EXPECT_EQ(a.sector, "Tech");
    EXPECT_EQ(a.recommendation, "take");
    EXPECT_EQ(a.company_name, "Abcd");
    const auto& b = (*rows)[1];
    EXPECT_EQ(b.float_shares, 5);
    EXPECT_EQ(b.market_cap, 6.0);
    EXPECT_EQ(b.confidence, 0.5);
    EXPECT_FALSE(b.company_name.has_value());
    EXPECT_FALSE(b.data_source.has_value());
    EXPECT_EQ((*rows)[2].volume, -2);
    EXPECT_EQ((*rows)[2].data_source, "d");

    // volume must be an integer literal within i64. 1500000.0 is rejected although it is whole,
    // and 9223372036854775808 is one past the i64 maximum. A wrapping object such as {"rows":[]}
    // is rejected like any other map. price is required and rejects null.
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"{}", "invalid type: map, expected a sequence"},
        {R"({"rows":[]})", "invalid type: map, expected a sequence"},
        {"null", "invalid type: null, expected a sequence"},
        {"[] []", "trailing characters"},
        {"[5]", "invalid type: integer `5`, expected struct RecentAlertApiResponse"},
        {"[" + recent_row_with(R"(,"volume":1500000.0)") + "]", "duplicate field `volume`"},
        {R"([{"alert_id":"1","symbol":"A","alert_type":"x","timestamp":"t","price":1,"volume":1500000.0}])",
         "invalid type: floating point `1500000.0`, expected i64"},
        {R"([{"alert_id":"1","symbol":"A","alert_type":"x","timestamp":"t","price":1,"volume":9223372036854775808}])",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"([{"alert_id":"1","symbol":"A","alert_type":"x","price":1,"volume":1,"volume_ratio":1,"percent_move":1}])",
         "missing field `timestamp`"},
        {R"([{"alert_id":"1","symbol":"A","alert_type":"x","timestamp":"t","price":null}])",
         "invalid type: null, expected f64"},
        {"[" + recent_row_with(R"(,"float_shares":2.5)") + "]", "duplicate field `float_shares`"},
        {"[" + std::string(kRecentRow) + "," + R"({"alert_id":"2"})" + "]", "missing field `symbol`"},
        {R"([["1","A","x","t",1,2,3,4,null,null,null,null,null,"A",null]])",
         "invalid length 15, expected struct RecentAlertApiResponse with 18 elements"},
        {R"([["1","A","x","t",1,2,3,4,null,null,null,null,null,"A",null,null,null,null,null]])", "trailing characters"},
        {R"([["1","A","x","t",1,2.5,3,4,null,null,null,null,null,"A",null,null]])",
         "invalid type: floating point `2.5`, expected i64"},
        {R"([["1","A","x","t",1,2,3,4,"big",null,null,null,null,"A",null,null]])",
         "invalid type: string \"big\", expected i64"},
        {R"([{"alert_id":"1","symbol":"A","alert_type":"x","timestamp":"t","price":1e999}])", "number out of range"},
    };
    // Positions are stripped by message_of, so only the message text is compared.
    for (const auto& c : cases) {
        auto r = read_recent_alerts_body(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(test::message_of(r.error()), c.error) << c.body;
    }
    // A key repeated after a null is still a repeat.
    EXPECT_EQ(test::message_of(read_recent_alerts_body("[" + recent_row_with(R"(,"industry":"x")") + "]").error()),
              "duplicate field `industry`");
}

// Only the key _has_content sets the flag. In the first row "has_content":true is ignored as
// unknown, so the flag stays false. Absent summary, url and author read as "", and an explicit
// null for them is rejected below. Array rows of eight and nine elements are accepted, and the
// ninth element sets _has_content.
TEST(RestRows, NewsListBody) {
    auto rows = read_news_list_body(
        R"([{"article_id":"a","source":"s","symbols":["X"],"headline":"h","timestamp":"t","has_content":true},)"
        R"({"article_id":"b","source":"s","symbols":[],"headline":"h","summary":" ","url":"u","author":"",)"
        R"("timestamp":"t","_has_content":false,"created_at":"c"},)"
        R"(["c","s",[],"h","","","","t"],["d","s",[],"h","","","","t",true]])");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[0].summary, "");
    EXPECT_EQ((*rows)[0].url, "");
    EXPECT_EQ((*rows)[0].author, "");
    EXPECT_FALSE((*rows)[0]._has_content);
    EXPECT_EQ((*rows)[1].summary, " ");
    EXPECT_EQ((*rows)[3]._has_content, true);
    // An empty array gives an empty list rather than an error.
    ASSERT_TRUE(read_news_list_body("[]"));
    EXPECT_TRUE(read_news_list_body("[]")->empty());

    // ok_row holds every required key, and symbols is required here, unlike in NewsArticleMessage.
    // Each case appends one key to it. The duplicate check is per row: the second row repeats
    // source, while the first row's source does not count against it.
    const std::string ok_row = R"("article_id":"a","source":"s","symbols":[],"headline":"h","timestamp":"t")";
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"[{" + ok_row + R"(,"summary":null}])", "invalid type: null, expected a string"},
        {"[{" + ok_row + R"(,"author":7}])", "invalid type: integer `7`, expected a string"},
        {"[{" + ok_row + R"(,"_has_content":null}])", "invalid type: null, expected a boolean"},
        {"[{" + ok_row + R"(,"_has_content":"yes"}])", "invalid type: string \"yes\", expected a boolean"},
        {R"([{"article_id":"a","source":"s","headline":"h","timestamp":"t"}])", "missing field `symbols`"},
        {R"([{"article_id":"a","source":"s","symbols":null,"headline":"h","timestamp":"t"}])",
         "invalid type: null, expected a sequence"},
        {"[{" + ok_row + "},{" + ok_row + R"(,"source":"t"}])", "duplicate field `source`"},
        {R"({"articles":[]})", "invalid type: map, expected a sequence"},
        {"[[]]", "invalid length 0, expected struct ApiNewsArticle with 9 elements"},
        {R"([["a","s"]])", "invalid length 2, expected struct ApiNewsArticle with 9 elements"},
        {R"([["a","s",[]]])", "invalid length 3, expected struct ApiNewsArticle with 9 elements"},
        {R"([["a","s",[],"h"]])", "invalid length 7, expected struct ApiNewsArticle with 9 elements"},
        {R"([["a","s",[],"h","","",""]])", "invalid length 7, expected struct ApiNewsArticle with 9 elements"},
        {R"([["a","s",[],"h","","","","t",true,1]])", "trailing characters"},
        {R"([["a","s",[],"h","","","","t",true,]])", "trailing comma"},
    };
    for (const auto& c : cases) {
        auto r = read_news_list_body(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(test::message_of(r.error()), c.error) << c.body;
    }
}

// All three bodies must serialize to the same written text. The second one is reordered and padded
// with whitespace; its unknown keys _has_content and extra are ignored, so has_content keeps
// false. The third is an array of all ten fields.
TEST(RestRows, ArticleBodyReadAndWritten) {
    const std::string written =
        R"({"article_id":"a","source":"s","symbols":["X","Y"],"headline":"h","summary":"","content":"Full\ntext",)"
        R"("url":"u","author":"au","timestamp":"t","has_content":false})";
    const std::string bodies[] = {
        written,
        R"( {"has_content":false,"timestamp":"t","author":"au","url":"u","content":"Full\ntext","summary":"",)"
        R"("headline":"h","symbols":["X","Y"],"source":"s","article_id":"a","_has_content":true,"extra":{"k":1}} )",
        R"(["a","s",["X","Y"],"h","","Full\ntext","u","au","t",false])",
    };
    for (const auto& body : bodies) {
        auto a = read_article_body(body);
        ASSERT_TRUE(a) << body << ": " << a.error();
        EXPECT_EQ(a->serialize(), written);
    }

    // base lacks content and has_content, and both are required, so each case adds them or leaves
    // one out.
    const std::string base =
        R"("article_id":"a","source":"s","symbols":[],"headline":"h","summary":"","url":"u","author":"",)"
        R"("timestamp":"t")";
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"{" + base + R"(,"has_content":true})", "missing field `content`"},
        {"{" + base + R"(,"content":null,"has_content":true})", "invalid type: null, expected a string"},
        {"{" + base + R"(,"content":"","_has_content":true})", "missing field `has_content`"},
        {"{" + base + R"(,"content":"","has_content":"true"})", "invalid type: string \"true\", expected a boolean"},
        {"{" + base + R"(,"content":"","has_content":true,"url":"v"})", "duplicate field `url`"},
        {"{" + base + R"(,"content":"","has_content":true} {})", "trailing characters"},
        {R"(["a","s",[],"h","","","u","au","t"])",
         "invalid length 9, expected struct ArticleWithContent with 10 elements"},
        {R"(["a","s",[],"h","","","u","au","t",true,1])", "trailing characters"},
        {"[]", "invalid length 0, expected struct ArticleWithContent with 10 elements"},
        {"\"a\"", "invalid type: string \"a\", expected struct ArticleWithContent"},
    };
    for (const auto& c : cases) {
        auto r = read_article_body(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(test::message_of(r.error()), c.error) << c.body;
    }
    // An empty content string is a present value, not a missing field.
    auto empty_content = read_article_body("{" + base + R"(,"content":"","has_content":false})");
    ASSERT_TRUE(empty_content);
    EXPECT_EQ(empty_content->content, "");
}

}  // namespace
}  // namespace tallyvane
