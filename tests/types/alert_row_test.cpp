// The alert row and its enumerations: JSON writing, both readers, the array
// form and the copy.
#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_env.hpp"
#include "types/alert_enums.hpp"
#include "types/alert_row.hpp"
#include "types/json.hpp"

using namespace tallyvane;
using json::Value;

namespace {

// The 41 keys in declaration order with the JSON text of a full row.
std::vector<std::pair<std::string, std::string>> full_fields() {
    // Each value is already in the form the writer produces, so the object built from these pairs
    // equals the row's serialized text; the positions also fix the array form's element order.
    return {
        {"timestamp", R"("2025-01-15T14:31:05.250Z")"},
        {"bar_timestamp", R"("2025-01-15T14:31:00Z")"},
        {"symbol", R"("ABCD")"},
        {"alert_type", R"("hod_break")"},
        {"alert_type_code", R"("H")"},
        {"alert_type_display", R"("HOD Break")"},
        {"price", "12.34"},
        {"move_amount", "0.56"},
        {"move_percent", "-4.75"},
        {"volume", "1500000"},
        {"volume_display", R"("1.50M")"},
        {"volume_ratio", "3.2"},
        {"tier", R"("A")"},
        {"tier_display", R"("Tier A")"},
        {"details", R"("Broke \"HOD\" at 12.34\n")"},
        {"country", R"("US")"},
        {"float_display", R"("12.5M")"},
        {"float_shares", "12500000"},
        {"short_percent", "18.5"},
        {"reverse_split_date", R"("2025-02-03T05:00:00Z")"},
        {"market_cap_display", R"("$150.2M")"},
        {"company_name", R"("Abcd Holdings")"},
        {"sector", R"("Technology")"},
        {"industry", R"("Software")"},
        {"data_source", R"("feed")"},
        {"recommendation", R"("TAKE")"},
        {"confidence_score", "0.85"},
        {"historical_win_rate", "0.62"},
        {"sample_size", "140"},
        {"reasoning", R"(["volume","trend"])"},
        {"reversal_signals", R"(["rsi"])"},
        {"breaking_news_keywords", R"(["fda"])"},
        {"has_breaking_news", "true"},
        {"news_sentiment", "0.6"},
        {"latest_news_ts", R"("2025-01-15T14:00:00Z")"},
        {"news_headline", R"("Abcd wins approval")"},
        {"subscription_type", R"("pro")"},
        {"break_count", "3"},
        {"acceleration_ratio", "1.5"},
        {"break_velocity", "0.25"},
        {"move_from_close", "7.5"},
    };
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Joins the pairs into compact JSON with no spaces, keeping their order; keys are inserted
// unescaped.
std::string object_of(const Fields& fields) {
    std::string s = "{";
    for (const auto& [k, v] : fields) {
        if (s.size() > 1) s += ',';
        s += '"' + k + "\":" + v;
    }
    return s + "}";
}

// Takes the first count values in declaration order and drops their keys; count must not exceed
// fields.size().
std::string array_of(const Fields& fields, size_t count) {
    std::string s = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i) s += ',';
        s += fields[i].second;
    }
    return s + "]";
}

// Removes every pair with a listed key; keys that are not present are ignored.
Fields without(Fields fields, const std::vector<std::string>& keys) {
    for (const auto& k : keys) std::erase_if(fields, [&](const auto& f) { return f.first == k; });
    return fields;
}

// Changes every pair with that key; a key that is absent leaves the fields unchanged, so the case
// then tests the unmodified row.
Fields replaced(Fields fields, const std::string& key, const std::string& value) {
    for (auto& f : fields)
        if (f.first == key) f.second = value;
    return fields;
}

// The 17 required keys only.
Fields required_fields() {
    // Removing these 24 of the 41 keys leaves the 17 the reader requires.
    return without(full_fields(), {"bar_timestamp",      "country",           "float_display",
                                   "float_shares",       "short_percent",     "reverse_split_date",
                                   "market_cap_display", "company_name",      "sector",
                                   "industry",           "data_source",       "historical_win_rate",
                                   "sample_size",        "reversal_signals",  "breaking_news_keywords",
                                   "has_breaking_news",  "news_sentiment",    "latest_news_ts",
                                   "news_headline",      "subscription_type", "break_count",
                                   "acceleration_ratio", "break_velocity",    "move_from_close"});
}

// The text reader's error keeps its " at line L column C" position; "OK" stands for success.
std::string text_error(const std::string& text) {
    auto r = AlertRow::deserialize(text);
    if (r) return "OK";
    return r.error();
}

// The "parse: " prefix separates a failure of the JSON parser from a failure of the row reader on
// an already parsed tree.
std::string value_error(const std::string& text) {
    auto v = Value::parse(text);
    if (!v) return "parse: " + v.error();
    auto r = AlertRow::deserialize(*v);
    return r ? "OK" : r.error();
}

// Cuts at the first " at line "; when it is absent, find gives npos and the whole text is kept.
std::string strip_position(const std::string& e) { return e.substr(0, e.find(" at line ")); }

// Assumes the text parses as an object; the keys come back in written order, which the writer test
// compares to a fixed list.
std::vector<std::string> keys_of(const std::string& json_text) {
    auto v = Value::parse(json_text);
    std::vector<std::string> keys;
    for (const auto& m : v->as_object()) keys.push_back(m.key);
    return keys;
}

}  // namespace

TEST(AlertEnums, WireNamesAndReading) {
    EXPECT_EQ(wire_name(AlertType::HodBreak), "hod_break");
    EXPECT_EQ(wire_name(AlertType::OpenMomentum), "open_momentum");
    EXPECT_EQ(wire_name(QualityTier::B), "B");
    EXPECT_EQ(wire_name(TradeRecommendation::Caution), "CAUTION");
    EXPECT_EQ(*json::from_text<AlertType>("\"squeeze\""), AlertType::Squeeze);
    EXPECT_EQ(*json::from_text<AlertType>("\"micro_squeeze\""), AlertType::MicroSqueeze);
    EXPECT_EQ(*json::from_text<TradeRecommendation>("\"CAUTION\""), TradeRecommendation::Caution);
    EXPECT_EQ(*json::from_text<QualityTier>("\"\\u0041\""), QualityTier::A);
    // An externally tagged object with a null unit value also reads as its variant.
    EXPECT_EQ(*json::from_text<QualityTier>("{\"B\": null}"), QualityTier::B);
    // The parsed-value reader also accepts {} as the unit, which the text reader rejects below.
    EXPECT_EQ(*json::from_value<QualityTier>(*Value::parse("{\"B\":{}}")), QualityTier::B);

    const std::string kinds =
        "expected one of `hod_break`, `lod_break`, `volume_acceleration`, `top_reversal`, `bottom_reversal`, "
        "`squeeze`, `micro_squeeze`, `open_momentum`";
    // Matching is case-sensitive, whitespace is not trimmed, and a digit is no index into the
    // variants.
    for (std::string name : {"HOD_BREAK", "Hod_break", " hod_break", "hod_break ", "0"}) {
        auto r = json::from_text<AlertType>("\"" + name + "\"");
        ASSERT_FALSE(r);
        EXPECT_EQ(strip_position(r.error()), "unknown variant `" + name + "`, " + kinds);
    }
    // from_value has no text to point into, so its errors carry no position and need no stripping.
    for (std::string name : {"a", "AA", ""}) {
        auto r = json::from_value<QualityTier>(Value(name));
        EXPECT_EQ(r.error(), "unknown variant `" + name + "`, expected one of `A`, `B`, `C`");
    }
    for (std::string name : {"Take", "caution"}) {
        auto r = json::from_text<TradeRecommendation>("\"" + name + "\"");
        EXPECT_EQ(strip_position(r.error()),
                  "unknown variant `" + name + "`, expected one of `TAKE`, `CAUTION`, `PASS`");
    }
    // The error stands after the string, not after the byte that follows.
    EXPECT_EQ(json::from_text<QualityTier>("\"a\" ").error(),
              "unknown variant `a`, expected one of `A`, `B`, `C` at line 1 column 3");
    // Column 8 is the closing brace of the inner {}, where the text reader finds a map instead of
    // a unit.
    EXPECT_EQ(json::from_text<QualityTier>("{\"B\": {}}").error(),
              "invalid type: map, expected unit at line 1 column 8");
    // A map with more than one key is rejected, even when every value is null.
    EXPECT_EQ(json::from_value<QualityTier>(*Value::parse(R"({"B":null,"C":null})")).error(),
              "invalid value: map, expected map with a single key");
    // From text, null fails as the parser's "expected value", not as the "invalid type: null"
    // error of the parsed-value reader.
    EXPECT_EQ(json::from_text<QualityTier>("null").error(), "expected value at line 1 column 1");
    EXPECT_EQ(json::from_value<QualityTier>(Value()).error(), "invalid type: null, expected string or map");
    EXPECT_EQ(json::from_value<QualityTier>(Value(3)).error(), "invalid type: integer `3`, expected string or map");

    // The casts 0 to 7 cover the eight AlertType variants named in kinds, each written and read
    // back.
    for (size_t i = 0; i < 8; ++i) {
        auto t = static_cast<AlertType>(i);
        EXPECT_EQ(*json::from_text<AlertType>(json::to_text(t)), t);
    }
    // QualityTier and TradeRecommendation both have three variants, so one loop round-trips both.
    for (size_t i = 0; i < 3; ++i) {
        auto t = static_cast<QualityTier>(i);
        EXPECT_EQ(*json::from_text<QualityTier>(json::to_text(t)), t);
        auto r = static_cast<TradeRecommendation>(i);
        EXPECT_EQ(*json::from_value<TradeRecommendation>(*Value::parse(json::to_text(r))), r);
    }
}

TEST(AlertRow, FullRowReadsAndRoundTrips) {
    const std::string text = object_of(full_fields());
    auto row = AlertRow::deserialize(text);
    ASSERT_TRUE(row) << row.error();
    // 250'000'000 nanoseconds is the .250 fraction of the timestamp.
    EXPECT_EQ(row->timestamp, make_utc(2025, 1, 15, 14, 31, 5, 250'000'000));
    // The one-character code string is read into a single char32_t.
    EXPECT_EQ(row->alert_type_code, U'H');
    EXPECT_EQ(row->details, "Broke \"HOD\" at 12.34\n");
    EXPECT_EQ(row->tier, QualityTier::A);
    EXPECT_EQ(row->recommendation, TradeRecommendation::Take);
    EXPECT_EQ(row->news_sentiment, std::optional<float>(0.6f));
    EXPECT_EQ(row->break_count, std::optional<uint32_t>(3));
    EXPECT_EQ(row->reasoning, (std::vector<std::string>{"volume", "trend"}));

    // Written compact, in declaration order, and equal to the input text here
    // (every value above is already in its written form).
    EXPECT_EQ(row->serialize(), text);
    auto again = AlertRow::deserialize(row->serialize());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *row);
    // The parsed-value reader gives the same row.
    auto from_tree = AlertRow::deserialize(*Value::parse(text));
    ASSERT_TRUE(from_tree) << from_tree.error();
    EXPECT_EQ(*from_tree, *row);
    // The array of the 41 values reads like the object.
    auto from_array = AlertRow::deserialize(array_of(full_fields(), 41));
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(*from_array, *row);

    // The clone is deep: growing its list and appending to its optional string leave the
    // original's values unchanged.
    AlertRow copy = row->clone();
    EXPECT_EQ(copy, *row);
    copy.reasoning.push_back("x");
    copy.company_name->append("!");
    EXPECT_EQ(row->reasoning.size(), 2u);
    EXPECT_EQ(*row->company_name, "Abcd Holdings");
}

// Only the required fields are given, so every optional field is absent and every list but
// reasoning is empty.
TEST(AlertRow, WriterLeavesOutEmptyListsAndAbsentTail) {
    auto row = AlertRow::deserialize(object_of(required_fields()));
    ASSERT_TRUE(row) << row.error();
    EXPECT_FALSE(row->has_breaking_news);
    EXPECT_TRUE(row->reversal_signals.empty());
    EXPECT_FALSE(row->bar_timestamp.has_value());
    const std::string written = row->serialize();
    const std::vector<std::string> want = {"timestamp",
                                           "bar_timestamp",
                                           "symbol",
                                           "alert_type",
                                           "alert_type_code",
                                           "alert_type_display",
                                           "price",
                                           "move_amount",
                                           "move_percent",
                                           "volume",
                                           "volume_display",
                                           "volume_ratio",
                                           "tier",
                                           "tier_display",
                                           "details",
                                           "country",
                                           "float_display",
                                           "float_shares",
                                           "short_percent",
                                           "reverse_split_date",
                                           "market_cap_display",
                                           "company_name",
                                           "sector",
                                           "industry",
                                           "data_source",
                                           "recommendation",
                                           "confidence_score",
                                           "historical_win_rate",
                                           "sample_size",
                                           "reasoning",
                                           "has_breaking_news"};
    // The expected keys show that absent options before has_breaking_news are written as null,
    // while empty lists and the absent fields after has_breaking_news are omitted.
    EXPECT_EQ(keys_of(written), want);
    EXPECT_NE(written.find(R"("bar_timestamp":null,)"), std::string::npos);
    EXPECT_NE(written.find(R"("sample_size":null,"reasoning":["volume","trend"],"has_breaking_news":false})"),
              std::string::npos);

    // A list that is no longer empty is written again in its place between reasoning and
    // has_breaking_news.
    row->reversal_signals = {"rsi"};
    EXPECT_NE(row->serialize().find(R"("reasoning":["volume","trend"],"reversal_signals":["rsi"],"has_)"),
              std::string::npos);
}

TEST(AlertRow, ObjectFormRules) {
    struct RowCase {
        std::string text;
        std::string error;  // without position; "OK" when it reads
    };
    const Fields full = full_fields();
    // Several checks per row: missing fields are named in declaration order (symbol before
    // details, timestamp before confidence_score), a duplicate key fails before any missing field,
    // unknown keys with nested values are skipped, and each integer field checks its own width.
    const std::vector<RowCase> cases = {
        {object_of(without(full, {"reasoning"})), "missing field `reasoning`"},
        {object_of(without(full, {"details", "symbol"})), "missing field `symbol`"},
        {object_of(without(full, {"timestamp", "confidence_score"})), "missing field `timestamp`"},
        {R"({"symbol":"A","symbol":"A"})", "duplicate field `symbol`"},
        {"{\"alert_id\":{\"x\":[1,{\"y\":null}]}," + object_of(full).substr(1), "OK"},
        {object_of(full).substr(0, object_of(full).size() - 1) + ",\"alert_id\":[[],{}]}", "OK"},
        {object_of(replaced(full, "volume", "1500.0")), "invalid type: floating point `1500.0`, expected i64"},
        {object_of(replaced(full, "volume", "9223372036854775808")),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {object_of(replaced(full, "break_count", "-1")), "invalid value: integer `-1`, expected u32"},
        {object_of(replaced(full, "volume", "-9223372036854775809")),
         "invalid value: integer `-9223372036854775809`, expected i64"},
        {object_of(replaced(full, "float_shares", "18446744073709551616")),
         "invalid value: integer `18446744073709551616`, expected i64"},
        {object_of(replaced(full, "sample_size", "99999999999999999999")),
         "invalid value: integer `99999999999999999999`, expected i32"},
        {object_of(replaced(full, "break_count", "18446744073709551616")),
         "invalid value: integer `18446744073709551616`, expected u32"},
        {object_of(replaced(full, "price", "18446744073709551616")), "OK"},
        {object_of(replaced(full, "sample_size", "2.5")), "invalid type: floating point `2.5`, expected i32"},
        {object_of(replaced(full, "sample_size", "2147483648")), "invalid value: integer `2147483648`, expected i32"},
        {object_of(replaced(full, "alert_type_code", R"("")")), "invalid value: string \"\", expected a character"},
        {object_of(replaced(full, "alert_type_code", R"("HL")")), "invalid value: string \"HL\", expected a character"},
        {object_of(replaced(full, "alert_type_code", R"("é")")), "OK"},
        {object_of(replaced(full, "price", "null")), "invalid type: null, expected f64"},
        {object_of(replaced(full, "price", R"("12.5")")), "invalid type: string \"12.5\", expected f64"},
        {object_of(replaced(full, "price", "1e999")), "number out of range"},
        {object_of(replaced(full, "symbol", "null")), "invalid type: null, expected a string"},
        {object_of(replaced(full, "country", "null")), "OK"},
        {object_of(replaced(full, "has_breaking_news", "1")), "invalid type: integer `1`, expected a boolean"},
        {object_of(replaced(full, "has_breaking_news", "null")), "invalid type: null, expected a boolean"},
        {object_of(replaced(full, "reasoning", "null")), "invalid type: null, expected a sequence"},
        {object_of(replaced(full, "reasoning", "[1]")), "invalid type: integer `1`, expected a string"},
        {object_of(replaced(full, "tier", R"("a")")), "unknown variant `a`, expected one of `A`, `B`, `C`"},
        {object_of(replaced(full, "tier", R"({"B":null})")), "OK"},
        {object_of(replaced(full, "timestamp", R"("2025-01-15T14:31:05")")), "premature end of input"},
        {object_of(replaced(full, "timestamp", "5")),
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {object_of(replaced(full, "news_sentiment", "null")), "OK"},
        {"null", "invalid type: null, expected struct AlertRow"},
        {"5", "invalid type: integer `5`, expected struct AlertRow"},
    };
    // Every case also runs through the parsed-value reader, whose errors carry no position.
    for (const auto& c : cases) {
        EXPECT_EQ(strip_position(text_error(c.text)), c.error) << c.text;
        // Only texts that are objects go through the parsed-value reader here.
        if (c.text.front() != '{') continue;
        // 1e999 already fails in Value::parse, so that path yields the parser's message with its
        // position under the "parse: " prefix, matching the text reader's full error.
        std::string want = c.error == "number out of range" ? "parse: " + text_error(c.text) : c.error;
        EXPECT_EQ(value_error(c.text), want) << c.text;
    }
}

TEST(AlertRow, ParsedValueReaderSpecifics) {
    // An enumeration object may carry {} there; only objects are rows.
    Fields f = replaced(full_fields(), "tier", R"({"B":{}})");
    // The tree reader accepts {} as the tier's unit value, while the text reader rejects the same
    // text.
    auto row = AlertRow::deserialize(*Value::parse(object_of(f)));
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(row->tier, QualityTier::B);
    EXPECT_EQ(strip_position(text_error(object_of(f))), "invalid type: map, expected unit");
    EXPECT_EQ(value_error(array_of(full_fields(), 41)), "invalid type: sequence, expected struct AlertRow");
    EXPECT_EQ(value_error("null"), "invalid type: null, expected struct AlertRow");
    // Members kept by an envelope reader.
    auto tree = Value::parse(object_of(required_fields()));
    // A span of members, as an envelope reader keeps them, is read like an object: required fields
    // only, with duplicates still found across an unknown key between them.
    auto from_members = AlertRow::deserialize(std::span<const json::Member>(tree->as_object()));
    ASSERT_TRUE(from_members) << from_members.error();
    EXPECT_EQ(from_members->symbol, "ABCD");
    EXPECT_EQ(value_error(R"({"symbol":"A","alert_id":1,"symbol":"A"})"), "duplicate field `symbol`");
    // An integer beyond 64 bits among kept members names its literal.
    auto big = Value::parse(object_of(replaced(required_fields(), "volume", "-9223372036854775809")));
    ASSERT_TRUE(big) << big.error();
    // The literal of an integer beyond 64 bits is kept, so the error can quote it.
    auto big_row = AlertRow::deserialize(std::span<const json::Member>(big->as_object()));
    ASSERT_FALSE(big_row);
    EXPECT_EQ(big_row.error(), "invalid value: integer `-9223372036854775809`, expected i64");
}

TEST(AlertRow, MalformedUnknownValuesFailAsWhenParsed) {
    // The value of a key that is no field is skipped, but a malformed one
    // fails with the text and position the parser gives for the same row...
    const std::string rest = object_of(full_fields()).substr(1);
    // Each fragment is a malformed value placed under the unknown key alert_id, before the valid
    // fields.
    for (const char* bad : {"[1 2]", "{\"a\" 1}", "[1,\n", "{\"a\":1,\n", "-", "1e+", "[tru]"}) {
        const std::string text = "{\"alert_id\":" + std::string(bad) + "," + rest;
        auto parsed = Value::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(text_error(text), parsed.error()) << text;
    }
    // ...but for a comma before a closing bracket: the parser calls it a
    // trailing comma, the skipper meets the bracket where a value or a key
    // is due. The row's own arrays keep the trailing-comma text.
    const struct {
        std::string text, error;
    } trailing[] = {
        {"{\"alert_id\":[1,]," + rest, "expected value at line 1 column 16"},
        {"{\"alert_id\":{\"a\":1,}," + rest, "key must be a string at line 1 column 20"},
        {"{\"alert_id\":[[],{\"b\":[]},\n]," + rest, "expected value at line 2 column 1"},
        {"{\"reasoning\":[\"a\",]," + rest, "trailing comma at line 1 column 19"},
    };
    for (const auto& c : trailing) {
        EXPECT_EQ(text_error(c.text), c.error) << c.text;
        // The parser's message is "trailing comma" with the same position as the skipper's error.
        EXPECT_EQ(Value::parse(c.text).error(), "trailing comma" + c.error.substr(c.error.find(" at line"))) << c.text;
    }
}

TEST(AlertRow, ArrayFormLengths) {
    const Fields full = full_fields();
    struct LenCase {
        size_t count;
        std::string error;
    };
    // Counts of 30 to 33 are all reported as length 33, while 29, 34 and 40 report their own
    // count; only 41 reads.
    const std::vector<LenCase> cases = {
        {0, "invalid length 0, expected struct AlertRow with 41 elements"},
        {29, "invalid length 29, expected struct AlertRow with 41 elements"},
        {30, "invalid length 33, expected struct AlertRow with 41 elements"},
        {31, "invalid length 33, expected struct AlertRow with 41 elements"},
        {32, "invalid length 33, expected struct AlertRow with 41 elements"},
        {33, "invalid length 33, expected struct AlertRow with 41 elements"},
        {34, "invalid length 34, expected struct AlertRow with 41 elements"},
        {40, "invalid length 40, expected struct AlertRow with 41 elements"},
        {41, "OK"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_position(text_error(array_of(full, c.count))), c.error) << c.count;

    // A 42nd value fails on the text path where it stands.
    std::string too_many = array_of(full, 41);
    // The inserted ",1" puts a 42nd value just before the closing bracket.
    too_many.insert(too_many.size() - 1, ",1");
    // Column size - 1 is the 1 of the 42nd value, the character just before the bracket.
    EXPECT_EQ(text_error(too_many), "trailing characters at line 1 column " + std::to_string(too_many.size() - 1));
    std::string trailing_comma = array_of(full, 41);
    trailing_comma.insert(trailing_comma.size() - 1, ",");
    // Column size is the closing bracket that follows the extra comma.
    EXPECT_EQ(text_error(trailing_comma), "trailing comma at line 1 column " + std::to_string(trailing_comma.size()));
    // Positions: after the closing bracket for a short array.
    EXPECT_EQ(text_error(array_of(full, 29) + " "),
              "invalid length 29, expected struct AlertRow with 41 elements at line 1 column " +
                  std::to_string(array_of(full, 29).size()));
}

TEST(AlertRow, NumberForms) {
    struct NumCase {
        std::string key, in, out;
    };
    // f64 fields are written with a fraction or an exponent (12 becomes 12.0, 1e16 becomes 1e+16,
    // 0.000001 becomes 1e-6, 0.00001 stays plain), integers stay plain, and f32 values are written
    // in their shortest f32 form, so 0.1234567891 becomes 0.12345679.
    const std::vector<NumCase> cases = {
        {"price", "12", "12.0"},
        {"price", "1e16", "1e+16"},
        {"price", "0.000001", "1e-6"},
        {"price", "0.00001", "0.00001"},
        {"price", "123456789.5", "123456789.5"},
        {"price", "-0.0", "-0.0"},
        {"move_percent", "-4", "-4.0"},
        {"volume", "-5", "-5"},
        {"float_shares", "9223372036854775807", "9223372036854775807"},
        {"news_sentiment", "0.6", "0.6"},
        {"news_sentiment", "1", "1.0"},
        {"news_sentiment", "0.1234567891", "0.12345679"},
        {"break_count", "4294967295", "4294967295"},
        {"price", "18446744073709551616", "1.8446744073709552e+19"},
        {"move_percent", "-9223372036854775809", "-9.223372036854776e+18"},
    };
    for (const auto& c : cases) {
        auto row = AlertRow::deserialize(object_of(replaced(full_fields(), c.key, c.in)));
        ASSERT_TRUE(row) << c.key << " " << row.error();
        std::string want = "\"" + c.key + "\":" + c.out;
        // The trailing comma in the search keeps a longer number from matching as a prefix; no
        // case uses the last field, so every key is followed by a comma.
        EXPECT_NE(row->serialize().find(want + ","), std::string::npos) << want << " in " << row->serialize();
    }

    // A sentiment beyond the f32 range is an infinity, written as null, read
    // back as none.
    auto row = AlertRow::deserialize(object_of(replaced(full_fields(), "news_sentiment", "1e39")));
    ASSERT_TRUE(row);
    EXPECT_TRUE(std::isinf(*row->news_sentiment));
    EXPECT_NE(row->serialize().find(R"("news_sentiment":null,)"), std::string::npos);
    auto back = AlertRow::deserialize(row->serialize());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->news_sentiment.has_value());
    // A non-finite required float is written as null and does not read back.
    row->price = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(strip_position(text_error(row->serialize())), "invalid type: null, expected f64");
}

TEST(AlertRow, DateTimesInTheLocalZone) {
    // The holder lives on the heap so that it can be reset before the test ends and tzset can
    // reread the restored zone.
    auto tz = std::make_unique<test::ScopedEnv>("TZ", "XXX-1");  // a fixed zone at +01:00
    // tzset makes the C library reread TZ before any time is converted to local.
    tzset();
    struct TimeCase {
        std::string key, in, out;
    };
    // A space may stand for the T, fractions are written with 3, 6 or 9 digits (.1 becomes .100),
    // other offsets are shown in the local zone, and reverse_split_date is written in UTC with Z.
    const std::vector<TimeCase> cases = {
        {"timestamp", "2025-01-15 14:31:05Z", "2025-01-15T15:31:05+01:00"},
        {"timestamp", "2025-01-15T14:31:05.1Z", "2025-01-15T15:31:05.100+01:00"},
        {"timestamp", "2025-01-15T14:31:05.000123Z", "2025-01-15T15:31:05.000123+01:00"},
        {"timestamp", "2025-01-15T14:31:05.000000001Z", "2025-01-15T15:31:05.000000001+01:00"},
        {"bar_timestamp", "2025-01-15T09:31:05-05:00", "2025-01-15T15:31:05+01:00"},
        {"reverse_split_date", "2025-02-03T00:00:00-05:00", "2025-02-03T05:00:00Z"},
    };
    for (const auto& c : cases) {
        auto row = AlertRow::deserialize(object_of(replaced(full_fields(), c.key, "\"" + c.in + "\"")));
        ASSERT_TRUE(row) << c.in << ": " << row.error();
        std::string want = "\"" + c.key + "\":\"" + c.out + "\"";
        EXPECT_NE(row->serialize().find(want), std::string::npos) << want << " in " << row->serialize();
        auto again = AlertRow::deserialize(row->serialize());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *row);
    }
    // Restores TZ first and only then rereads it, so later tests see the original zone.
    tz.reset();
    tzset();
}

TEST(AlertRow, ListsOfRows) {
    const std::string one = object_of(full_fields());
    const std::string two = object_of(required_fields());
    auto rows = json::from_text<std::vector<AlertRow>>("[" + one + ",\n" + two + "]");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    // A list is written as its rows' serialized texts joined by commas with no spaces.
    EXPECT_EQ(json::to_text(*rows), "[" + rows->at(0).serialize() + "," + rows->at(1).serialize() + "]");
    // A fault in the second row fails the list, with its position.
    auto bad = json::from_text<std::vector<AlertRow>>("[" + one + ",\n" +
                                                      object_of(without(required_fields(), {"tier"})) + "]");
    ASSERT_FALSE(bad);
    // The column equals the length of the second row's text, which is its closing brace, where the
    // missing field is found.
    EXPECT_EQ(bad.error(), "missing field `tier` at line 2 column " +
                               std::to_string(object_of(without(required_fields(), {"tier"})).size()));
    // A map where a list is due fails with column 0.
    EXPECT_EQ(json::from_text<std::vector<AlertRow>>("{}").error(),
              "invalid type: map, expected a sequence at line 1 column 0");
    // Whitespace around an empty array is allowed.
    EXPECT_TRUE(json::from_text<std::vector<AlertRow>>(" [] ")->empty());
}
