// The reader's quick paths and the general steps behind them must agree:
// strings scanned in 16- and 8-byte blocks with the special byte (escape,
// control byte, multi-byte or broken UTF-8) at every place of a block and its
// tail, record keys matched on the raw text when they come in table order,
// and the strict date-time form read by fixed positions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "types/datetime.hpp"
#include "types/json.hpp"

using namespace tallyvane;
using json::Value;

namespace {

// Plain ASCII of length n with `middle` put in at position k.
std::string around(size_t n, size_t k, const std::string& middle) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s.substr(0, k) + middle + s.substr(k);
}

std::string quoted(const std::string& body) { return "\"" + body + "\""; }

std::string position(size_t column) { return " at line 1 column " + std::to_string(column); }

// Every way a string is read: into a value, as a typed string, as an object
// key and skipped; all give the same outcome ("=" + content, or the error).
void expect_string_reads(const std::string& body, const std::string& outcome) {
    const std::string text = quoted(body);
    auto v = Value::parse(text);
    EXPECT_EQ(v ? "=" + v->as_string() : v.error(), outcome) << text;
    auto s = json::from_text<std::string>(text);
    EXPECT_EQ(s ? "=" + *s : s.error(), outcome) << text;
    // Skipping checks the syntax only, not the UTF-8 of the bytes passed.
    json::Reader r(text);
    const bool skipped = r.skip_value() && r.finish();
    const bool skip_passes = outcome[0] == '=' || outcome.starts_with("invalid unicode");
    EXPECT_EQ(skipped ? "skipped" : r.error(), skip_passes ? "skipped" : outcome) << text;
    // As a key the positions move by the one byte of the brace.
    auto obj = Value::parse("{" + text + ":1}");
    if (outcome[0] == '=') {
        ASSERT_TRUE(obj) << obj.error();
        EXPECT_EQ("=" + obj->as_object().at(0).key, outcome) << text;
    } else {
        EXPECT_FALSE(obj) << text;
    }
}

}  // namespace

TEST(JsonStringPaths, SpecialBytesAtEveryBlockPlace) {
    for (size_t n = 0; n <= 40; ++n) {
        for (size_t k = 0; k <= n; ++k) {
            const std::string plain = around(n, 0, "");
            expect_string_reads(plain, "=" + plain);
            // Escapes: the decoded byte lands at k.
            expect_string_reads(around(n, k, "\\n"), "=" + around(n, k, "\n"));
            expect_string_reads(around(n, k, "\\\""), "=" + around(n, k, "\""));
            expect_string_reads(around(n, k, "\\u20ac"), "=" + around(n, k, "\xE2\x82\xAC"));
            // A raw control byte fails just after it.
            const std::string ctl = "control character (\\u0000-\\u001F) found while parsing a string";
            expect_string_reads(around(n, k, "\x01"), ctl + position(k + 2));
            expect_string_reads(around(n, k, "\x1F"), ctl + position(k + 2));
            // Multi-byte characters crossing block edges pass unchanged.
            for (const char* ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F"})
                expect_string_reads(around(n, k, ch), "=" + around(n, k, ch));
            // Broken UTF-8 fails after the closing quote, also when an escape
            // sent the string down the slow path first.
            for (const char* bad : {"\x80", "\xC3x", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
                const std::string body = around(n, k, bad);
                expect_string_reads(body, "invalid unicode code point" + position(body.size() + 2));
                const std::string escaped = "\\t" + body;
                expect_string_reads(escaped, "invalid unicode code point" + position(escaped.size() + 2));
            }
        }
        // The end of the text inside the string, with and without high bytes.
        for (const std::string& body : {around(n, 0, ""), around(n, n / 2, "\xC3\xA9")}) {
            auto v = Value::parse("\"" + body);
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error(), "EOF while parsing a string" + position(body.size() + 1));
        }
    }
}

TEST(JsonStringPaths, WriterEscapesAtEveryBlockPlace) {
    for (size_t n = 0; n <= 40; ++n) {
        for (size_t k = 0; k <= n; ++k) {
            const struct {
                std::string raw, written;
            } cases[] = {
                {"\"", "\\\""},   {"\\", "\\\\"},           {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\x1F", "\\u001f"},
                {"\x7F", "\x7F"}, {"\xC3\xA9", "\xC3\xA9"}, {"/", "/"},
            };
            for (const auto& c : cases) {
                std::string out = "[";
                json::append_quoted(out, around(n, k, c.raw));
                EXPECT_EQ(out, "[" + quoted(around(n, k, c.written))) << n << " " << k;
                auto back = json::from_text<std::string>(out.substr(1));
                ASSERT_TRUE(back) << back.error();
                EXPECT_EQ(*back, around(n, k, c.raw));
            }
        }
    }
}

// ---------------------------------------------------------------- record keys

namespace {

struct Quote {
    int64_t id = 0;
    double price = 0;
    std::optional<double> price_max;
    std::string note = "none";
    friend bool operator==(const Quote&, const Quote&) = default;
};

}  // namespace

template <>
struct tallyvane::json::Record<Quote> {
    static constexpr std::string_view name = "Quote";
    static constexpr auto fields = std::array{
        json::field<&Quote::id>("id"),
        json::field<&Quote::price>("price"),
        json::field<&Quote::price_max>("price_max"),
        json::field<&Quote::note>("note", json::defaulted),
    };
};

TEST(JsonRecordKeys, ExpectedKeyGuessKeepsTheRules) {
    struct Case {
        std::string text;
        std::string outcome;     // "OK" or the error read from the text
        std::string from_value;  // the error read from the parsed tree ("" = as outcome without position)
        Quote want{};
    };
    const Quote q{1, 2.5, 3.0, "n"};
    const std::vector<Case> cases = {
        {R"({"id":1,"price":2.5,"price_max":3,"note":"n"})", "OK", "", q},
        {R"({"note":"n","price_max":3,"price":2.5,"id":1})", "OK", "", q},
        {R"({"id":1,"price_max":3,"price":2.5,"note":"n"})", "OK", "", q},
        {R"({"price":2.5,"id":1,"note":"n","price_max":3})", "OK", "", q},
        {R"({ "id" : 1 ,"price":2.5 , "price_max"	:3,"note"
:"n"})",
         "OK", "", q},
        {R"({"\u0069d":1,"pr\u0069ce":2.5,"price_max":3,"note":"n"})", "OK", "", q},
        {R"({"id":1,"zz":{"price":1},"price":2.5,"pri":[],"price_max":3,"note":"n","price_maxx":0})", "OK", "", q},
        {R"({"id":1,"price":2.5})", "OK", "", Quote{1, 2.5, std::nullopt, "none"}},
        {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12", "duplicate field `id`"},
        {R"({"price":2.5,"id":1,"price":3})", "duplicate field `price` at line 1 column 27", "duplicate field `price`"},
        {R"({"id":1,"price":2.5,"price_max":3,"price_max":4})", "duplicate field `price_max` at line 1 column 45",
         "duplicate field `price_max`"},
        {R"({"id":1,"price_max":3})", "missing field `price` at line 1 column 22", "missing field `price`"},
        {R"({"id":1,"price":"x"})", "invalid type: string \"x\", expected f64 at line 1 column 19",
         "invalid type: string \"x\", expected f64"},
        {R"({"id":1,"price")", "EOF while parsing an object at line 1 column 15", "-"},
        {R"({"id":1,"price":)", "EOF while parsing a value at line 1 column 16", "-"},
        {R"({"id":1,"price"2})", "expected `:` at line 1 column 16", "-"},
        {R"({"id":1,"pri)", "EOF while parsing a string at line 1 column 12", "-"},
        {R"({"id":1,"price:2})", "EOF while parsing a string at line 1 column 17", "-"},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<Quote>(c.text);
        EXPECT_EQ(r ? "OK" : r.error(), c.outcome) << c.text;
        if (r) {
            EXPECT_EQ(*r, c.want) << c.text;
        }
        if (c.from_value == "-") continue;
        auto v = Value::parse(c.text);
        ASSERT_TRUE(v) << v.error();
        auto fv = json::from_value<Quote>(*v);
        EXPECT_EQ(fv ? "OK" : fv.error(), c.from_value.empty() ? c.outcome : c.from_value) << c.text;
        if (fv) {
            EXPECT_EQ(*fv, c.want) << c.text;
        }
    }
    Quote written{7, 0.25, std::nullopt, "x"};
    EXPECT_EQ(json::to_text(written), R"({"id":7,"price":0.25,"price_max":null,"note":"x"})");
}

// ---------------------------------------------------------------- date-times

TEST(DateTimeStrictForm, AgreesWithTheGeneralReader) {
    struct Case {
        const char* in;
        const char* outcome;  // written back with the text's offset, or the error
    } cases[] = {
        {"2025-01-15T14:31:05Z", "2025-01-15T14:31:05Z"},
        {"2025-01-15T14:31:05.250Z", "2025-01-15T14:31:05.250Z"},
        {"2025-01-15T14:31:05.1234567891234Z", "2025-01-15T14:31:05.123456789Z"},
        {"2025-01-15T14:31:05.000001+05:30", "2025-01-15T14:31:05.000001+05:30"},
        {"2025-01-15T14:31:05-00:00", "2025-01-15T14:31:05Z"},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
        {"2025-01-15T14:31:05+0100", "2025-01-15T14:31:05+01:00"},
        {"2025-01-15T14:31:05z", "2025-01-15T14:31:05Z"},
        {"2025-01-15T14:31:05Z ", "2025-01-15T14:31:05Z"},
        {"2025-02-29T00:00:00Z", "input is out of range"},
        {"2025-13-01T00:00:00Z", "input is out of range"},
        {"2025-00-01T00:00:00Z", "input is out of range"},
        {"2025-01-15T24:00:00Z", "input is out of range"},
        {"2025-01-15T14:60:00Z", "input is out of range"},
        {"2025-01-15T14:31:61Z", "input is out of range"},
        {"2025-01-15T14:31:05+24:00", "input is out of range"},
        {"2025-01-15T14:31:05+01:60", "input is out of range"},
        {"2025-01-15T14:31:05.Z", "input contains invalid characters"},
        {"2025-01-15T14:31:05Zx", "trailing input"},
        {"2025-01-15T14:31:05+01:00x", "trailing input"},
        {"2025-01-15T14:31:05+01:0", "premature end of input"},
        {"2025-01-15T14:31:05.25", "premature end of input"},
        {"2025-01-15T14:31:0xZ", "input contains invalid characters"},
        {"2025-01-15X14:31:05Z", "input contains invalid characters"},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.in);
        EXPECT_EQ(t ? format_rfc3339(*t) : t.error(), c.outcome) << c.in;
    }
    auto t = parse_rfc3339("2025-01-15T14:31:05.250-05:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, (DateTime{make_utc(2025, 1, 15, 19, 31, 5).unix_seconds, 250'000'000, -5 * 3600}));
}
