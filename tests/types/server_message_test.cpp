// The feed message envelopes of the alert, pattern and news feeds: every key
// order, the array form, the one-member-object variant name, "Ping" without
// "data", and each error text with the position where reading stopped.
#include <gtest/gtest.h>

#include <string>

#include "types/server_message.hpp"

namespace tallyvane {
namespace {

enum class Feed { alert, pattern, news };

// The error text of decoding text on a feed, or "" when it decodes.
std::string error_of(Feed feed, const std::string& text) {
    switch (feed) {
        case Feed::alert: {
            auto r = decode_server_message(text);
            return r ? "" : r.error();
        }
        case Feed::pattern: {
            auto r = decode_pattern_server_message(text);
            return r ? "" : r.error();
        }
        case Feed::news: {
            auto r = decode_news_server_message(text);
            return r ? "" : r.error();
        }
    }
    return "?";
}

// The variant index of a decoded message, -1 on failure.
int index_of(Feed feed, const std::string& text) {
    switch (feed) {
        case Feed::alert: {
            auto r = decode_server_message(text);
            return r ? static_cast<int>(r->index()) : -1;
        }
        case Feed::pattern: {
            auto r = decode_pattern_server_message(text);
            return r ? static_cast<int>(r->index()) : -1;
        }
        case Feed::news: {
            auto r = decode_news_server_message(text);
            return r ? static_cast<int>(r->index()) : -1;
        }
    }
    return -1;
}

const char* kRow =
    R"({"timestamp":"2025-01-15T14:31:05Z","symbol":"ABCD","alert_type":"hod_break","alert_type_code":"H",)"
    R"("alert_type_display":"HOD Break","price":12.5,"move_amount":0.5,"move_percent":4.2,"volume":1500000,)"
    R"("volume_display":"1.5M","volume_ratio":3.2,"tier":"A","tier_display":"Tier A","details":"d",)"
    R"("recommendation":"TAKE","confidence_score":0.8,"reasoning":["r"]})";

const char* kContext =
    R"({"symbol":"ABCD","timestamp":"2024-03-05T16:30:00+02:00","has_breaking_news":true,"articles":[],)"
    R"("lookback_minutes":60,"keywords":["fda"],"news_sentiment":0.6})";

const char* kArticle = R"({"article_id":"a1","source":"wire","symbols":["ABCD"],"headline":"H","summary":null,)"
                       R"("url":"https://news.example/a1","author":null,"timestamp":"t","created_at":null})";

const char* kPattern = R"({"symbol":"ABCD","pattern_type":"flag","direction":"long","entry_price":12,"stop_loss":null,)"
                       R"("tier":"fade","confidence":0.7,"timestamp":"t"})";

TEST(Envelope, AcceptedFormsGiveTheirVariant) {
    const std::string row = kRow, ctx = kContext, art = kArticle, pat = kPattern;
    struct Case {
        Feed feed;
        std::string text;
        int index;
    } cases[] = {
        // "Ping": with or without data, either order, array and object name forms.
        {Feed::news, R"({"type":"Ping"})", 2},
        {Feed::news, R"({"type":"Ping","data":null})", 2},
        {Feed::news, R"({"data":null,"type":"Ping"})", 2},
        {Feed::news, R"(["Ping",null])", 2},
        {Feed::news, R"({"type":{"Ping":null}})", 2},
        {Feed::news, R"({"type":{ "Ping" : null }})", 2},
        {Feed::news, R"({"id":7,"type":"Ping","extra":[1,2]})", 2},
        {Feed::news, R"({"type":"P\u0069ng"})", 2},
        {Feed::news, " \n\t{\"type\":\"Ping\"}\r\n ", 2},
        {Feed::alert, R"({"type":"Ping"})", 3},
        {Feed::pattern, R"(["Ping",null])", 2},
        // "Status", other keys inside skipped.
        {Feed::news, R"({"type":"Status","data":{"connected":false,"since":5}})", 1},
        {Feed::news, R"({"data":{"connected":true},"type":"Status"})", 1},
        {Feed::alert, R"(["Status",{"connected":true}])", 2},
        {Feed::pattern, R"({"type":"Status","data":{"connected":true},"note":{"a":[]}})", 1},
        // Contents, type first, data first, array form.
        {Feed::alert, R"({"type":"Alert","data":)" + row + "}", 0},
        {Feed::alert, R"({"data":)" + row + R"(,"type":"Alert"})", 0},
        {Feed::alert, R"(["Alert",)" + row + "]", 0},
        {Feed::alert, R"({"type":"NewsContext","data":)" + ctx + "}", 1},
        {Feed::alert, R"({"data":)" + ctx + R"(,"type":"NewsContext"})", 1},
        {Feed::news, R"({"type":"Article","data":)" + art + "}", 0},
        {Feed::news, R"({"data":)" + art + R"(,"seq":1,"type":"Article"})", 0},
        {Feed::pattern, R"({"type":"Pattern","data":)" + pat + "}", 0},
        {Feed::pattern, R"({"data":)" + pat + R"(,"type":"Pattern"})", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.feed, c.text), "") << c.text;
        EXPECT_EQ(index_of(c.feed, c.text), c.index) << c.text;
    }
}

TEST(Envelope, ErrorTextsWithPositions) {
    const std::string row = kRow;
    struct Case {
        Feed feed;
        std::string text;
        std::string error;
    } cases[] = {
        // Not an object or array.
        {Feed::news, "", "EOF while parsing a value at line 1 column 0"},
        {Feed::news, "   ", "EOF while parsing a value at line 1 column 3"},
        {Feed::news, "null",
         "invalid type: null, expected adjacently tagged enum NewsServerMessage at line 1 column 4"},
        {Feed::pattern, "true",
         "invalid type: boolean `true`, expected adjacently tagged enum PatternServerMessage at line 1 column 4"},
        {Feed::alert, "5",
         "invalid type: integer `5`, expected adjacently tagged enum ServerMessage at line 1 column 1"},
        {Feed::alert, "1.5",
         "invalid type: floating point `1.5`, expected adjacently tagged enum ServerMessage at line 1 column 3"},
        {Feed::alert, R"("Ping")",
         "invalid type: string \"Ping\", expected adjacently tagged enum ServerMessage at line 1 column 6"},
        // Missing and duplicate keys.
        {Feed::news, "{}", "missing field `type` at line 1 column 2"},
        {Feed::news, R"({"data":{}})", "missing field `type` at line 1 column 11"},
        {Feed::news, R"({"type":"Status"})", "missing field `data` at line 1 column 17"},
        {Feed::news, "{\n\"type\":\"Status\"\n}", "missing field `data` at line 3 column 1"},
        {Feed::news, R"({"type":"Ping","type":"Ping"})", "duplicate field `type` at line 1 column 21"},
        {Feed::news, R"({"data":null,"data":null})", "duplicate field `data` at line 1 column 19"},
        {Feed::news, R"({"type":"Status","data":{"connected":true},"data":{}})",
         "duplicate field `data` at line 1 column 49"},
        {Feed::news, R"({"data":null,"type":"Ping","type":"Ping"})", "duplicate field `type` at line 1 column 33"},
        // Variant names.
        {Feed::news, R"({"type":"ping"})",
         "unknown variant `ping`, expected one of `Article`, `Status`, `Ping` at line 1 column 14"},
        {Feed::news, R"({"type":"Pattern","data":{}})",
         "unknown variant `Pattern`, expected one of `Article`, `Status`, `Ping` at line 1 column 17"},
        {Feed::pattern, R"({"type":"Article"})",
         "unknown variant `Article`, expected one of `Pattern`, `Status`, `Ping` at line 1 column 17"},
        {Feed::alert, R"({"type":"Ping "})",
         "unknown variant `Ping `, expected one of `Alert`, `NewsContext`, `Status`, `Ping` at line 1 column 15"},
        {Feed::news, R"({"type":5})", "expected value at line 1 column 9"},
        {Feed::news, R"({"type":null})", "expected value at line 1 column 9"},
        {Feed::news, R"({"type":["Ping"]})", "expected value at line 1 column 9"},
        {Feed::news, R"({"type":)", "EOF while parsing a value at line 1 column 8"},
        {Feed::news, R"({"type":{"Ping":1}})", "invalid type: integer `1`, expected unit at line 1 column 17"},
        {Feed::news, R"({"type":{"Ping":null,"Ping":null}})", "expected value at line 1 column 20"},
        {Feed::news, R"({"type":{"Ping":null)", "EOF while parsing an object at line 1 column 20"},
        {Feed::news, R"({"type":{"Pong":null}})",
         "unknown variant `Pong`, expected one of `Article`, `Status`, `Ping` at line 1 column 15"},
        // Contents read from the text ("type" first).
        {Feed::news, R"({"type":"Ping","data":{}})",
         "invalid type: map, expected unit variant NewsServerMessage::Ping at line 1 column 24"},
        // A container offered for a unit or struct variant is entered: refused
        // after its closing bracket when empty, else after its opening one.
        {Feed::news, R"({"type":"Ping","data":{"a":1}})",
         "invalid type: map, expected unit variant NewsServerMessage::Ping at line 1 column 23"},
        {Feed::news, R"({"type":"Ping","data":[ 1]})",
         "invalid type: sequence, expected unit variant NewsServerMessage::Ping at line 1 column 24"},
        {Feed::news, R"(["Ping",{}])",
         "invalid type: map, expected unit variant NewsServerMessage::Ping at line 1 column 10"},
        {Feed::news, R"({"type":"Status","data":[ ]})",
         "invalid type: sequence, expected struct variant NewsServerMessage::Status at line 1 column 27"},
        {Feed::pattern, R"({"type":"Ping","data":{}})",
         "invalid type: map, expected unit variant PatternServerMessage::Ping at line 1 column 24"},
        {Feed::news, R"({"type":"Status","data":{}})", "missing field `connected` at line 1 column 26"},
        {Feed::news, R"({"type":"Status","data":[true]})",
         "invalid type: sequence, expected struct variant NewsServerMessage::Status at line 1 column 25"},
        {Feed::alert, R"({"type":"Status","data":[true]})",
         "invalid type: sequence, expected struct variant ServerMessage::Status at line 1 column 25"},
        {Feed::news, R"({"type":"Status","data":{"connected":1}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 38"},
        {Feed::news, R"({"type":"Status","data":{"connected":true,"connected":true}})",
         "duplicate field `connected` at line 1 column 53"},
        {Feed::alert, R"({"type":"Alert","data":[]})",
         "invalid type: sequence, expected struct AlertRowWrapper at line 1 column 23"},
        {Feed::alert, R"({"type":"Alert","data":null})",
         "invalid type: null, expected struct AlertRowWrapper at line 1 column 27"},
        {Feed::alert, R"({"type":"Alert","data":{"symbol":"X"}})", "missing field `timestamp` at line 1 column 37"},
        // A faulty row value is reported once the data object is parsed, at its end.
        {Feed::alert, R"({"type":"Alert","data":{"price":"x","symbol":"A"}})",
         "invalid type: string \"x\", expected f64 at line 1 column 49"},
        {Feed::alert, R"({"type":"Alert","data":{"symbol":"A","symbol":"A","price":[}})",
         "expected value at line 1 column 60"},
        // Contents read from the kept value ("data" first): the position is
        // where the message's reading had got to, after "type"'s value.
        {Feed::news, R"({"data":{},"type":"Status"})", "missing field `connected` at line 1 column 27"},
        {Feed::news, R"({"data":{"connected":1},"type":"Status","x":0})",
         "invalid type: integer `1`, expected a boolean at line 1 column 39"},
        {Feed::news, R"({"data":{},"type":"Ping"})",
         "invalid type: map, expected unit variant NewsServerMessage::Ping at line 1 column 25"},
        {Feed::news, R"({"data":[true],"type":"Status"})",
         "invalid type: sequence, expected struct variant NewsServerMessage::Status at line 1 column 31"},
        {Feed::alert, R"({"data":{"symbol":"X"},"type":"Alert"})", "missing field `timestamp` at line 1 column 38"},
        {Feed::alert, R"({"data":[],"type":"Alert"})",
         "invalid type: sequence, expected struct AlertRowWrapper at line 1 column 26"},
        // Array form.
        {Feed::news, "[]", "invalid length 0, expected adjacently tagged enum NewsServerMessage at line 1 column 2"},
        {Feed::news, R"(["Ping"])",
         "invalid length 1, expected adjacently tagged enum NewsServerMessage at line 1 column 8"},
        {Feed::alert, R"(["Status"])",
         "invalid length 1, expected adjacently tagged enum ServerMessage at line 1 column 10"},
        {Feed::news, R"([5,null])", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        {Feed::news, R"([{"Ping":null},null])", "invalid type: map, expected variant identifier at line 1 column 1"},
        {Feed::news, R"(["Nope",null])",
         "unknown variant `Nope`, expected one of `Article`, `Status`, `Ping` at line 1 column 7"},
        {Feed::news, R"(["Ping",null,1])", "trailing characters at line 1 column 14"},
        {Feed::news, R"(["Ping",null,])", "trailing comma at line 1 column 14"},
        {Feed::news, R"(["Status",[true]])",
         "invalid type: sequence, expected struct variant NewsServerMessage::Status at line 1 column 11"},
        // Text that is not well-formed JSON, and text after the value.
        {Feed::news, R"({"type":"Ping"} {"type":"Ping"})", "trailing characters at line 1 column 17"},
        {Feed::news, R"({"type":"Ping"}x)", "trailing characters at line 1 column 16"},
        {Feed::news, R"({"type":"Ping",})", "trailing comma at line 1 column 16"},
        {Feed::news, R"({"type":"Ping")", "EOF while parsing an object at line 1 column 14"},
        {Feed::news, R"({"type" "Ping"})", "expected `:` at line 1 column 9"},
        {Feed::news, R"({1:2})", "key must be a string at line 1 column 2"},
        {Feed::news, R"({"type":"Ping" "data":null})", "expected `,` or `}` at line 1 column 16"},
        {Feed::news, R"({"x":[1,2,}], "type":"Ping"})", "expected value at line 1 column 11"},
        // Inside a skipped value a comma before a closing bracket leaves the
        // bracket where a value or a key is due.
        {Feed::news, R"({"x":[1,],"type":"Ping"})", "expected value at line 1 column 9"},
        {Feed::news, R"({"x":{"a":1,},"type":"Ping"})", "key must be a string at line 1 column 13"},
        {Feed::news, R"({"t\ype":"Ping"})", "invalid escape at line 1 column 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.feed, c.text), c.error) << c.text;
}

TEST(Envelope, ContentIsTheSameWhicheverKeyComesFirst) {
    const std::string art = kArticle, pat = kPattern, ctx = kContext, row = kRow;
    {
        auto a = decode_news_server_message(R"({"type":"Article","data":)" + art + "}");
        auto b = decode_news_server_message(R"({"data":)" + art + R"(,"type":"Article"})");
        auto c = decode_news_server_message(R"(["Article",)" + art + "]");
        ASSERT_TRUE(a && b && c);
        auto direct = NewsArticleMessage::deserialize(art);
        ASSERT_TRUE(direct);
        EXPECT_EQ(std::get<NewsArticleMessage>(*a), *direct);
        EXPECT_EQ(*a, *b);
        EXPECT_EQ(*a, *c);
    }
    {
        auto a = decode_pattern_server_message(R"({"type":"Pattern","data":)" + pat + "}");
        auto b = decode_pattern_server_message(R"({"data":)" + pat + R"(,"type":"Pattern"})");
        ASSERT_TRUE(a && b);
        const auto& p = std::get<PatternAlertMessage>(*a);
        EXPECT_EQ(p.entry_price, 12.0);
        EXPECT_EQ(p.tier, "fade");
        EXPECT_FALSE(p.stop_loss.has_value());
        EXPECT_EQ(*a, *b);
    }
    {
        auto a = decode_server_message(R"({"type":"NewsContext","data":)" + ctx + "}");
        auto b = decode_server_message(R"({"data":)" + ctx + R"(,"type":"NewsContext"})");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(std::get<NewsContext>(*a).serialize(),
                  R"({"symbol":"ABCD","timestamp":"2024-03-05T14:30:00Z","has_breaking_news":true,"articles":[],)"
                  R"("lookback_minutes":60,"keywords":["fda"],"news_sentiment":0.6})");
        EXPECT_EQ(*a, *b);
    }
    {
        auto a = decode_server_message(R"({"type":"Alert","data":)" + row + "}");
        auto b = decode_server_message(R"({"data":)" + row + R"(,"type":"Alert"})");
        auto direct = AlertRow::deserialize(row);
        ASSERT_TRUE(a && b && direct);
        EXPECT_EQ(std::get<AlertRow>(*a), *direct);
        EXPECT_EQ(*a, *b);
    }
    {
        auto a = decode_server_message(R"({"type":"Status","data":{"connected":true}})");
        auto b = decode_pattern_server_message(R"({"data":{"connected":false},"type":"Status"})");
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(std::get<FeedStatus>(*a).connected);
        EXPECT_FALSE(std::get<FeedStatus>(*b).connected);
    }
}

// The "Alert" content is the row laid flat: its members are read as from a
// parsed value, whether the envelope came with "type" first or not.
TEST(Envelope, AlertContentFollowsTheParsedValueRules) {
    std::string row = kRow;
    row.pop_back();
    struct Case {
        std::string extra;  // members appended to the row
        std::string error;  // "" when it reads
    } cases[] = {
        // Members that are no field are ignored, whatever they hold.
        {R"(,"alert_id":{"deep":[1,{"x":null}]})", ""},
        // A key that only starts like a field name is no field.
        {R"(,"alert_type_code_extra":1,"Symbol":2)", ""},
        // A field given twice fails, even with the same value; the position
        // is the end of the data object.
        {R"(,"symbol":"ABCD")", "duplicate field `symbol`"},
        {R"(,"news_sentiment":1e39)", ""},
        // A number beyond the float range or nesting past the depth limit
        // fails while the object is parsed, even in a member that is no field.
        {R"(,"junk":1e400)", "number out of range"},
        {R"(,"junk":)" + std::string(130, '[') + std::string(130, ']'), "recursion limit exceeded"},
        // Its members are parsed, not skipped: a comma before a closing
        // bracket is a trailing comma there.
        {R"(,"junk":[1,])", "trailing comma"},
        {R"(,"junk":{"a":1,})", "trailing comma"},
    };
    for (const auto& c : cases) {
        const std::string data = row + c.extra + "}";
        for (const std::string& text :
             {R"({"type":"Alert","data":)" + data + "}", R"({"data":)" + data + R"(,"type":"Alert"})"}) {
            auto r = decode_server_message(text);
            if (c.error.empty()) {
                EXPECT_TRUE(r) << text << ": " << r.error();
            } else {
                ASSERT_FALSE(r) << text;
                EXPECT_EQ(r.error().substr(0, r.error().find(" at line")), c.error) << text;
            }
        }
    }

    // {"B": {}} as a tier reads inside an envelope.
    std::string tiered = kRow;
    tiered.replace(tiered.find(R"("tier":"A")"), 10, R"("tier":{"B":{}})");
    auto r = decode_server_message(R"({"type":"Alert","data":)" + tiered + "}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::get<AlertRow>(*r).tier, QualityTier::B);
}

// The reader can go back to a saved position (failure cleared), and can
// check skipped values as strictly as parsed ones.
TEST(JsonReader, MarkResetAndCheckedSkip) {
    json::Reader r(R"([1, "x"] {"a":1e400})");
    ASSERT_EQ(r.peek_ws(), '[');
    const auto start = r.mark();
    std::string s;
    EXPECT_FALSE(r.read_string(s));
    EXPECT_TRUE(r.failed());
    r.reset(start);
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.error(), "");
    json::Value v;
    ASSERT_TRUE(r.read_value(v));
    EXPECT_EQ(v.to_string(), R"([1,"x"])");

    const auto obj = r.mark();
    EXPECT_TRUE(r.skip_value());  // the number is not converted when skipped
    r.reset(obj);
    r.check_skipped(true);
    EXPECT_FALSE(r.skip_value());
    EXPECT_EQ(r.error().substr(0, r.error().find(" at line")), "number out of range");
}

TEST(Envelope, NewsContextExtraArrayValuesDependOnThePath) {
    const std::string eight = R"(["ABCD","2024-03-05T14:30:00Z",false,[],60,[],null,1])";
    const std::string seven = R"(["ABCD","2024-03-05T14:30:00Z",false,[],60,[],null])";
    EXPECT_TRUE(decode_server_message(R"({"type":"NewsContext","data":)" + seven + "}"));
    EXPECT_TRUE(decode_server_message(R"({"data":)" + seven + R"(,"type":"NewsContext"})"));
    // From the text the JSON reader stops at the eighth value; from the kept
    // value the length is counted.
    EXPECT_EQ(decode_server_message(R"({"type":"NewsContext","data":)" + eight + "}").error(),
              "trailing characters at line 1 column 81");
    EXPECT_EQ(decode_server_message(R"({"data":)" + eight + R"(,"type":"NewsContext"})").error(),
              "invalid length 8, expected 7 elements in sequence at line 1 column 83");
}

}  // namespace
}  // namespace tallyvane
