// The JSON module: reader texts and positions, value tree, writer forms, and
// the field-table record machinery on a test record that uses every kind.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "types/json.hpp"

using namespace tallyvane;
using json::Value;

namespace {

struct Case {
    std::string input;
    std::string expected;  // "OK" or the full error text
};

std::string parse_outcome(const std::string& text) {
    auto v = Value::parse(text);
    return v ? "OK" : v.error();
}

}  // namespace

TEST(JsonReader, SyntaxErrorsCarryTextAndPosition) {
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\n\n", "EOF while parsing a value at line 3 column 0"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"]", "expected value at line 1 column 1"},
        {"[}", "expected value at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[\n  1,\n  -1e999]", "number out of range at line 3 column 8"},
        {"{\n\"a\":\n  x}", "expected value at line 3 column 3"},
        {"1e-400", "OK"},
        {"\"\\ud83d\\ude00\"", "OK"},
        {" {\"a\" : [1, 2.5, -3, true, false, null, \"s\", {}]} \n", "OK"},
    };
    // The input is streamed along with any failure, so a case holding newlines or control bytes
    // can still be told apart in the output.
    for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.input), c.expected) << "input: " << c.input;
}

TEST(JsonReader, RecursionLimit) {
    // Builds depth opening brackets followed by as many closing ones, so every level is entered
    // before any level is left.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(parse_outcome(nested(127)), "OK");
    // 127 levels parse. The 128th '[' sits at column 128, and that is where the limit is reported.
    EXPECT_EQ(parse_outcome(nested(128)), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    // Each `{"a":` is five bytes and opens one level. 127 of them take 635 bytes, so the 128th
    // brace is at column 636. The error is reported there, long before the unclosed text runs out.
    for (int i = 0; i < 200; ++i) objects += "{\"a\":";
    EXPECT_EQ(parse_outcome(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, SkippedValuesAreCheckedButNotLimited) {
    // Unknown keys of a record are skipped whatever they hold, at any depth.
    json::Reader deep("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]");
    // skip_value has no depth limit: a 40-level array passes here and a 100000-level one passes
    // below.
    EXPECT_TRUE(deep.skip_value());
    std::string very_deep = std::string(100000, '[') + std::string(100000, ']');
    json::Reader r(very_deep);
    EXPECT_TRUE(r.skip_value());
    // finish is needed after skip_value because skipping alone would accept bytes left after the
    // value.
    EXPECT_TRUE(r.finish());

    // The skipper checks the same syntax as the parser, but a comma before a closing bracket
    // becomes the bracket standing where a value or key is due. "[1,]" therefore gives "expected
    // value" at column 4. Skipping does not range-check numbers, so "1e999" passes.
    const std::vector<Case> cases = {
        {"[1,]", "expected value at line 1 column 4"},
        {"{\"a\":1,}", "key must be a string at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":{\"b\" 1}}", "expected `:` at line 1 column 11"},
        {"[\"\\q\"]", "invalid escape at line 1 column 4"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"1e999", "OK"},
        {"{\"a\":[{},[],\"\\u0041\",-0.5e3]}", "OK"},
    };
    for (const auto& c : cases) {
        json::Reader s(c.input);
        // skip_value and finish both report through the same reader, so error() holds whichever
        // step failed.
        bool ok = s.skip_value() && s.finish();
        EXPECT_EQ(ok ? "OK" : s.error(), c.expected) << "input: " << c.input;
    }
}

TEST(JsonValue, KeepsOrderDuplicatesAndNumberKinds) {
    // Keys come back in text order, and the repeated "b" is kept as a separate member.
    // Non-negative integers become uint64 and negative ones int64. Anything with a fraction
    // becomes float64, and so does 2^64 ("huge"), which fits neither integer kind.
    auto v =
        Value::parse(R"({"b":1,"a":-2,"b":2.5,"big":18446744073709551615,"huge":18446744073709551616,"s":"\u00e9\n"})");
    ASSERT_TRUE(v) << v.error();
    const auto& m = v->as_object();
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0].key, "b");
    EXPECT_EQ(m[1].key, "a");
    EXPECT_EQ(m[2].key, "b");
    // A non-negative integer such as 1 is typed uint64, not int64.
    EXPECT_EQ(m[0].value.type(), Value::Type::uint64);
    EXPECT_EQ(m[1].value.type(), Value::Type::int64);
    EXPECT_EQ(m[1].value.as_int64(), -2);
    EXPECT_EQ(m[2].value.type(), Value::Type::float64);
    EXPECT_EQ(m[3].value.as_uint64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(m[4].value.type(), Value::Type::float64);
    EXPECT_EQ(m[5].value.as_string(), "\xc3\xa9\n");
    // find returns the first member with the key, so "b" yields 1 rather than the later 2.5. An
    // absent key yields nullptr.
    EXPECT_EQ(*v->find("b"), Value(1));
    EXPECT_EQ(v->find("zz"), nullptr);
    EXPECT_EQ(v->to_string(),
              R"({"b":1,"a":-2,"b":2.5,"big":18446744073709551615,"huge":1.8446744073709552e+19,"s":"é\n"})");
    // A tree written and parsed again is the same tree.
    auto again = Value::parse(v->to_pretty_string());
    ASSERT_TRUE(again);
    // The pretty text reads back to an equal tree, so the whitespace of that layout carries no
    // meaning.
    EXPECT_EQ(*again, *v);
}

TEST(JsonValue, IntegersBeyondSixtyFourBitsKeepTheirLiteral) {
    struct BigCase {
        std::string text;
        double value;
        std::string written;
    };
    // Each case gives the literal, the double it rounds to and the writer's form of that double.
    // -9223372036854775809 is one below the int64 minimum and rounds to -2^63.
    const std::vector<BigCase> cases = {
        {"18446744073709551616", 18446744073709551616.0, "1.8446744073709552e+19"},
        {"-9223372036854775809", -9223372036854775808.0, "-9.223372036854776e+18"},
        {"123456789012345678901234567890", 1.2345678901234568e29, "1.2345678901234568e+29"},
    };
    for (const auto& c : cases) {
        auto v = Value::parse(c.text);
        ASSERT_TRUE(v) << v.error();
        // It stands for its nearest float everywhere a float is wanted...
        EXPECT_EQ(v->type(), Value::Type::float64) << c.text;
        EXPECT_TRUE(v->is_number());
        EXPECT_FALSE(v->is_integer());
        // as_float64 and as_double agree, and the value compares equal to a plain float Value of
        // the rounded number.
        EXPECT_EQ(v->as_float64(), c.value);
        EXPECT_EQ(v->as_double(), c.value);
        EXPECT_EQ(*v, Value(c.value));
        EXPECT_EQ(v->to_string(), c.written);
        EXPECT_EQ(*json::from_value<double>(*v), c.value);
        // ...but keeps the literal for the texts of integer readers.
        ASSERT_TRUE(v->is_big_integer());
        // big_integer_digits returns the literal exactly as written, so integer readers can quote
        // it in errors instead of the rounded float.
        EXPECT_EQ(v->big_integer_digits(), c.text);
        EXPECT_EQ(json::describe(*v), "integer `" + c.text + "`");
        EXPECT_EQ(json::from_value<int64_t>(*v).error(), "invalid value: integer `" + c.text + "`, expected i64");
        // Read from text, the position is the one after the literal. For a lone literal that
        // equals its length, for example column 20 for the 20-digit 2^64.
        EXPECT_EQ(
            json::from_text<int64_t>(c.text).error(),
            "invalid value: integer `" + c.text + "`, expected i64 at line 1 column " + std::to_string(c.text.size()));
        EXPECT_EQ(json::from_value<uint8_t>(*v).error(), "invalid value: integer `" + c.text + "`, expected u8");
        // A copy keeps the literal too.
        Value copy = *v;
        // The copy is read as u32 and must quote the same literal, so copying a Value carries the
        // kept digits with it.
        EXPECT_EQ(json::from_value<uint32_t>(copy).error(), "invalid value: integer `" + c.text + "`, expected u32");
    }
    // Numbers written with a fraction or exponent stay plain floats.
    for (const char* text : {"1e19", "18446744073709551616.0", "-9223372036854775809e0"}) {
        // A fraction or exponent makes a plain float without kept digits, even when the number is
        // integral, so describe calls it floating point.
        auto v = Value::parse(text);
        ASSERT_TRUE(v) << text;
        EXPECT_FALSE(v->is_big_integer()) << text;
        // rfind(prefix, 0) == 0 checks only that the description starts with "floating point `".
        EXPECT_EQ(json::describe(*v).rfind("floating point `", 0), 0u) << text;
    }
}

TEST(JsonValue, FailedParseLeavesNothingBehind) {
    // Partial levels of a failed parse must not leak into the next tree.
    for (const char* bad : {R"({"a":[1,{"b":[2,3)", R"([{"x":1},{"y":[4,5,)", R"({"k":{"k":{"k":tru}}})"}) {
        // Each bad text stops at a different nesting depth inside arrays and objects. The clean
        // parse that follows must write out exactly its own text, so no partial level of the
        // failed tree may survive.
        EXPECT_FALSE(Value::parse(bad)) << bad;
        auto good = Value::parse(R"({"c":[7],"d":{}})");
        ASSERT_TRUE(good);
        EXPECT_EQ(good->to_string(), R"({"c":[7],"d":{}})");
    }
}

TEST(JsonValue, DescribesValuesForInvalidTypeTexts) {
    // describe writes floats in plain decimal with at least one fractional digit and never an
    // exponent. 1e21 becomes 22 digits plus ".0" and 1e-7 becomes 0.0000001, unlike the writer's
    // forms. Strings are described quoted with their escapes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"2.5", "floating point `2.5`"},
        {"1500.0", "floating point `1500.0`"},
        {"1e21", "floating point `1000000000000000000000.0`"},
        {"1e-7", "floating point `0.0000001`"},
        {"-0.0", "floating point `-0.0`"},
        {R"("abc")", R"(string "abc")"},
        {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& [text, want] : cases) {
        auto v = Value::parse(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(json::describe(*v), want) << text;
    }
}

// The quoted form of error texts and log lines (one helper for both): every
// escape, control bytes and DEL, valid UTF-8 kept, each invalid byte alone.
TEST(JsonValue, DebugQuotedTexts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"plain /text", R"("plain /text")"},
        {"q\" b\\ \n\r\t", R"("q\" b\\ \n\r\t")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"\x01\x1f\x7f\b\f", R"("\u{1}\u{1f}\u{7f}\u{8}\u{c}")"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"\xff\xc3(\xe2\x82", R"("\xff\xc3(\xe2\x82")"},
        {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80", R"("\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80")"},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(json::debug_quoted(text), want);
        // describe_string must equal "string " plus debug_quoted, so error texts and the quoted
        // helper share one form.
        EXPECT_EQ(json::describe_string(text), "string " + want);
    }
}

TEST(JsonWriter, FloatForms) {
    // Doubles switch between fixed and exponent form by magnitude. 1e15 stays fixed with ".0"
    // while 1e16 becomes 1e+16, and 0.00001 stays fixed while 0.000001 becomes 1e-6. Positive
    // exponents carry '+'. Infinities and NaN have no JSON form and are written as null.
    const std::vector<std::pair<double, std::string>> f64 = {
        {12.0, "12.0"},
        {1234.5, "1234.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {123456789.5, "123456789.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-1.25, "-1.25"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& [v, want] : f64) {
        std::string out;
        json::append_f64(out, v);
        EXPECT_EQ(out, want) << want;
    }
    // Floats have their own limits: 1e12f is fixed and 1e13f uses an exponent, 0.000001f is fixed
    // and 1e-7f uses an exponent. 0.6f prints as "0.6", the shortest digits for a float, not the
    // longer digits of its value widened to double.
    const std::vector<std::pair<float, std::string>> f32 = {
        {0.6f, "0.6"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e+13"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {-3.5f, "-3.5"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& [v, want] : f32) {
        std::string out;
        json::append_f32(out, v);
        EXPECT_EQ(out, want) << want;
    }
}

TEST(JsonWriter, FloatsAreShortestAndReadBack) {
    // Compared with the shortest digits of std::to_chars for prices, ratios
    // and arbitrary bit patterns.
    std::mt19937_64 rng(7);
    // 200000 values cycle through three sources, chosen by i % 3, from a generator with a fixed
    // seed so every run sees the same values.
    for (int i = 0; i < 200000; ++i) {
        double v;
        switch (i % 3) {
            // Price-like values: an integer below 10^8 divided by a power of ten from 10^0 to
            // 10^9.
            case 0: v = static_cast<double>(rng() % 100000000) / std::pow(10.0, static_cast<int>(rng() % 10)); break;
            // rng() >> 11 leaves 53 bits, a full double mantissa. That integer is scaled by a
            // power of two from 2^-60 to 2^19, so every value is an exact binary fraction.
            case 1: v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 80) - 60); break;
            default: {
                // Arbitrary bit patterns reach subnormals, extreme magnitudes and minus zero. NaNs
                // and infinities are dropped with continue, which applies to the for loop because
                // a switch does not capture continue.
                uint64_t bits = rng();
                std::memcpy(&v, &bits, sizeof v);
                if (!std::isfinite(v)) continue;
            }
        }
        std::string out;
        json::append_f64(out, v);
        double back = 0;
        auto res = std::from_chars(out.data(), out.data() + out.size(), back);
        ASSERT_EQ(res.ec, std::errc()) << out;
        // memcmp is used rather than == so that minus zero must read back as minus zero, not as
        // plus zero.
        ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << out;
        // The significant digits are those of the shortest form.
        char sci[64];
        // to_chars given only a format yields the shortest digits that round-trip, which serve as
        // the reference for the writer's digits.
        auto end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
        std::string want;
        // Collects the digits ahead of the exponent, dropping the sign and the decimal point.
        for (char* p = sci; p < end && *p != 'e'; ++p)
            if (*p >= '0' && *p <= '9') want += *p;
        std::string got;
        // When there is no 'e', find gives npos and substr takes the whole text, because npos as a
        // count means to the end.
        for (char c : out.substr(0, out.find('e')))
            if (c >= '0' && c <= '9') got += c;
        // The two forms pad differently, so both digit strings are stripped. "0.00001" yields
        // "000001" and "1e-05" yields "1", and both become "1". If every digit is zero,
        // find_first_not_of gives npos, and min with size erases the lot.
        auto strip = [](std::string d) {
            d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
            while (!d.empty() && d.back() == '0') d.pop_back();
            return d;
        };
        ASSERT_EQ(strip(got), strip(want)) << out;
    }
}

TEST(JsonWriter, StringEscapesAndLayout) {
    std::string s;
    json::append_quoted(s, "q\" b\\ \b\t\n\f\r \x01\x1f\x7f /\xc3\xa9");
    EXPECT_EQ(s, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f /\xc3\xa9\"");

    auto v = Value::parse(R"({"a":1,"b":[],"c":{},"d":[true,null],"e":{"f":"g"}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->to_string(), R"({"a":1,"b":[],"c":{},"d":[true,null],"e":{"f":"g"}})");
    // The pretty form indents two spaces per level and puts ": " after each key. Empty containers
    // stay on one line as [] and {}, both nested and at the top level.
    EXPECT_EQ(v->to_pretty_string(),
              "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": {},\n  \"d\": [\n    true,\n    null\n  ],\n"
              "  \"e\": {\n    \"f\": \"g\"\n  }\n}");
    EXPECT_EQ(Value(json::Array{}).to_pretty_string(), "[]");
    EXPECT_EQ(Value(json::Object{}).to_pretty_string(), "{}");
}

// The writer stages text in a buffer of its own: values that end on, cross
// or exceed its edge, escaped and plain strings and keys next to staged text,
// and the text seen through out() in the middle of a value.
TEST(JsonWriter, LongOutputsAcrossTheStagingBuffer) {
    // kStage is the size of the writer's own staging buffer. The lengths sit around 16 and 32 and
    // just below, on and above that size, so values end before, on or across its edge, and 3 *
    // stage exceeds it outright.
    const size_t stage = json::Writer::kStage;
    for (size_t len : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{32}, size_t{33},
                       stage - 4, stage - 3, stage - 2, stage - 1, stage, stage + 1, 3 * stage}) {
        SCOPED_TRACE(len);
        const std::string plain(len, 'a');
        std::string escaped(len, 'b');
        // The newline goes at the middle so the escape falls inside the value. The expected text
        // replaces byte 1 + len / 2 because the opening quote shifts everything by one.
        if (len > 0) escaped[len / 2] = '\n';
        std::string expected_escaped = "\"" + escaped + "\"";
        if (len > 0) expected_escaped.replace(1 + len / 2, 1, "\\n");
        const std::string key(len, 'k');

        std::string out;
        std::string expected = "[";
        {
            json::Writer w(out);
            w.begin_array();
            // Five rounds make the output outgrow the stage even for short values. Each round
            // appends its expected text, with a leading comma from the second round on.
            for (int i = 0; i < 5; ++i) {
                w.string_value(plain);
                w.string_value(escaped);
                w.f64_value(12.34);
                w.i64_value(-1234567890123);
                w.begin_object();
                w.key(key);
                w.bool_value(true);
                // An escaped string used as a key checks that key escaping works next to text
                // already staged.
                w.key(escaped);
                w.null_value();
                w.end_object();
                expected += std::string(i ? "," : "") + "\"" + plain + "\"," + expected_escaped +
                            ",12.34,-1234567890123,{\"" + key + "\":true," + expected_escaped + ":null}";
            }
            // Mid-value, out() holds everything written so far.
            EXPECT_EQ(w.out(), expected);
            // raw_value inserts the text as given, so it must itself be valid JSON for the parse
            // below to succeed; here it is a quoted run of 'c'.
            w.raw_value("\"" + std::string(len, 'c') + "\"");
            w.end_array();
            expected += ",\"" + std::string(len, 'c') + "\"]";
            // A completed top-level value is in out while the writer lives.
            EXPECT_EQ(out, expected);
        }
        // Once the writer is destroyed, out still holds exactly the same text, so destruction adds
        // nothing.
        EXPECT_EQ(out, expected);

        // The expected text also parses, writes back byte for byte and survives a pretty round
        // trip.
        auto v = Value::parse(expected);
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(v->to_string(), expected);
        auto back = Value::parse(v->to_pretty_string());
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, *v);
    }
}

TEST(JsonReader, LargeStringsRoundTrip) {
    std::string big(1 << 20, 'x');
    // A quote every 997 bytes, starting at byte 0, spreads escapes across the 1 MiB string.
    // Reading it back has to alternate between plain runs and escapes many times.
    for (size_t i = 0; i < big.size(); i += 997) big[i] = '"';
    std::string text;
    json::append_quoted(text, big);
    json::Reader r(text);
    std::string out;
    // read_string decodes straight into out, and finish then confirms nothing follows the closing
    // quote.
    ASSERT_TRUE(r.read_string(out)) << r.error();
    EXPECT_TRUE(r.finish());
    EXPECT_EQ(out, big);
    // An unescaped string of 1 << 20 bytes is read as a typed string, its whole length kept.
    auto plain = json::from_text<std::string>("\"" + std::string(1 << 20, 'y') + "\"");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), size_t{1} << 20);
}

// ---------------------------------------------------------------- records

namespace {

// In JSON the variants appear by the names given in json::Enum below; the uint8_t underlying
// values do not appear.
enum class Color : uint8_t { Red, Green, Blue };

struct Inner {
    std::string id;
    std::vector<std::string> tags;
    friend bool operator==(const Inner&, const Inner&) = default;
};

// Fields that may be left out ahead of the first one always written.
struct Lead {
    // a and d are left out when they hold no value, b when it is empty, and c is always written.
    // So a, b or both may come before the first member that is written.
    std::optional<int32_t> a;
    std::vector<std::string> b;
    std::string c;
    std::optional<int32_t> d;
    friend bool operator==(const Lead&, const Lead&) = default;
};

// Sample has one field for each kind the record machinery handles, 18 in all. That count is the
// element count quoted by the array-form length errors.
struct Sample {
    std::string name;
    bool flag = false;
    double f64 = 0;
    float f32 = 0;
    int64_t i64 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    uint8_t u8 = 0;
    uint64_t size = 0;
    // code is read from a JSON string that must hold exactly one character; "" and "HL" are
    // refused.
    char32_t code = U'?';
    Color color = Color::Red;
    // at is declared with json::UtcTime, so it is written in UTC. The input
    // "2025-02-03T00:00:00-05:00" comes back as 05:00:00Z.
    DateTime at;
    std::optional<double> maybe;
    std::vector<Inner> items;
    Inner inner;
    std::string note = "none";         // defaulted
    std::optional<std::string> extra;  // optional, left out when none
    std::vector<std::string> labels;   // defaulted, left out when empty
    friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace

template <>
struct tallyvane::json::Enum<Color> {
    // The names pair with the variants in declaration order as the tests read them: "green" reads
    // as Color::Green and Color::Blue writes as "blue".
    static constexpr std::array<std::string_view, 3> names = {"red", "green", "blue"};
};

template <>
struct tallyvane::json::Record<Lead> {
    static constexpr std::string_view name = "Lead";
    // omit_none drops an optional that holds no value when writing, and omit_empty drops an empty
    // container. defaulted lets the key be absent when reading, so b then stays empty.
    static constexpr auto fields = std::array{
        json::field<&Lead::a>("a", json::omit_none),
        json::field<&Lead::b>("b", json::defaulted | json::omit_empty),
        json::field<&Lead::c>("c"),
        json::field<&Lead::d>("d", json::omit_none),
    };
};

template <>
struct tallyvane::json::Record<Inner> {
    static constexpr std::string_view name = "Inner";
    // Both fields are required: an item with only "id" fails with missing field `tags`.
    static constexpr auto fields = std::array{
        json::field<&Inner::id>("id"),
        json::field<&Inner::tags>("tags"),
    };
};

template <>
struct tallyvane::json::Record<Sample> {
    static constexpr std::string_view name = "Sample";
    // Table order is the order members are written, the order of the array form, and the order
    // that decides which missing field is named first. json::Usize makes size report "usize" in
    // its errors.
    static constexpr auto fields = std::array{
        json::field<&Sample::name>("name"),
        json::field<&Sample::flag>("flag"),
        json::field<&Sample::f64>("f64"),
        json::field<&Sample::f32>("f32"),
        json::field<&Sample::i64>("i64"),
        json::field<&Sample::i32>("i32"),
        json::field<&Sample::u32>("u32"),
        json::field<&Sample::u8>("u8"),
        json::field<&Sample::size, json::Usize>("size"),
        json::field<&Sample::code>("code"),
        json::field<&Sample::color>("color"),
        json::field<&Sample::at, json::UtcTime>("at"),
        json::field<&Sample::maybe>("maybe"),
        json::field<&Sample::items>("items"),
        json::field<&Sample::inner>("inner"),
        json::field<&Sample::note>("note", json::defaulted),
        json::field<&Sample::extra>("extra", json::defaulted | json::omit_none),
        json::field<&Sample::labels>("labels", json::defaulted | json::omit_empty),
    };
};

namespace {

// Every required field appears once, note is absent so its default shows, and inner lists its keys
// out of table order. i64 sits at its minimum, and u32, u8 and size sit at their maxima.
const std::string kSampleObject =
    R"({"name":"n","flag":true,"f64":1,"f32":0.6,"i64":-9223372036854775808,"i32":-5,"u32":4294967295,)"
    R"("u8":255,"size":18446744073709551615,"code":"é","color":"green","at":"2025-02-03T00:00:00-05:00",)"
    R"("maybe":null,"items":[{"id":"x","tags":["t"]}],"inner":{"tags":[],"id":"y"}})";

// The sample object with one key's value replaced (the key must exist).
std::string with(const std::string& key, const std::string& value) {
    std::string s = kSampleObject;
    // pos skips the quote, the key, the quote and the colon, key.size() + 3 bytes in all; for
    // "flag" that is 7 bytes.
    auto pos = s.find("\"" + key + "\":");
    pos += key.size() + 3;
    size_t end = pos;
    int depth = 0;
    bool in_str = false;
    // Scans to the end of the old value: a comma at depth zero, or the closing bracket of the
    // enclosing object.
    for (; end < s.size(); ++end) {
        char c = s[end];
        if (in_str) {
            // Inside a string, a backslash skips the byte after it, so an escaped quote does not
            // end the string.
            if (c == '\\') ++end;
            else if (c == '"') in_str = false;
            continue;
        }
        if (c == '"') in_str = true;
        else if (c == '[' || c == '{') ++depth;
        else if ((c == ']' || c == '}') && depth-- == 0) break;
        else if (c == ',' && depth == 0) break;
    }
    // The new value is spliced between the prefix and whatever followed the old value, so the rest
    // of the object stays as it was.
    return s.substr(0, pos) + value + s.substr(end);
}

std::string text_outcome(const std::string& text) {
    auto r = json::from_text<Sample>(text);
    // Reading straight from text gives errors that carry a line and column.
    return r ? "OK" : r.error();
}

// Parses to a tree first and then reads the record from the tree, whose errors carry no position.
// A failed parse is tagged "parse: " so it cannot pass for a record error.
std::string value_outcome(const std::string& text) {
    auto v = Value::parse(text);
    if (!v) return "parse: " + v.error();
    auto r = json::from_value<Sample>(*v);
    return r ? "OK" : r.error();
}

}  // namespace

namespace {

// The error of the skipper where read_value gives `error` for text: the same,
// but that a comma before a closing bracket, a trailing comma to
// read_value, is to the skipper the bracket standing where a value (in an
// array) or a key (in an object) is due.
std::string as_skipped(const std::string& text, const std::string& error) {
    const std::string trailing = "trailing comma at line ";
    // Only "trailing comma" errors are rewritten; every other error is returned unchanged.
    if (error.rfind(trailing, 0) != 0) return error;
    size_t line = 0, column = 0;
    // sscanf reads the line and column numbers that follow the prefix.
    std::sscanf(error.c_str() + trailing.size(), "%zu column %zu", &line, &column);
    size_t at = 0;
    // Lines count from 1: the loop steps past line - 1 newlines to reach the start of the reported
    // line.
    for (size_t l = 1; l < line; ++l) at = text.find('\n', at) + 1;
    // Columns count from 1, so at + column - 1 is the byte at the reported place, the bracket
    // after the comma. For "[1,]", column 4 gives ']'.
    const char bracket = text[at + column - 1];
    return (bracket == ']' ? "expected value" : "key must be a string") + error.substr(14);
}

}  // namespace

TEST(JsonReader, SkippedValuesFailLikeReadValues) {
    // A malformed value fails at the same place whether it is read or
    // skipped, alone or as the value of an unknown record key, and with the
    // same text but for a comma before a closing bracket (as_skipped).
    const std::vector<std::string> malformed = {
        "[1,]",
        "{\"a\":1,}",
        "[",
        "[1",
        "[1,",
        "[1 2]",
        "[1}",
        "[,1]",
        "[1,,2]",
        "[{},]",
        "[[],\n ]",
        "{",
        "{\"a\"",
        "{\"a\":",
        "{\"a\":1",
        "{\"a\":1,",
        "{1:2}",
        "{\"a\" 1}",
        "{\"a\":}",
        "{\"a\":1 \"b\":2}",
        "{\"a\":{},}",
        "{\"a\":[1,2,]}",
        "{,}",
        "{\"a\":1]",
        "]",
        "}",
        ":",
        ",",
        "-",
        "-x",
        "01",
        "1.",
        "1.x",
        "1e",
        "1e+",
        "1ex",
        "[-]",
        "[1.]",
        "[1e]",
        "{\"a\":1.}",
        "tru",
        "nul",
        "fals",
        "[tx]",
        "\"abc",
        "\"\\q\"",
        "\"a\tb\"",
        "\"\\u12\"",
        "[\n {\"k\": [true, fals]}]",
        "{\n  \"k\": [1,\n  ]\n}",
    };
    for (const auto& text : malformed) {
        auto parsed = Value::parse(text);
        ASSERT_FALSE(parsed) << text;
        json::Reader alone(text);
        // Skipping alone must fail too, and its error must match the parse error once as_skipped
        // has rewritten it.
        EXPECT_FALSE(alone.skip_value() && alone.finish()) << text;
        EXPECT_EQ(alone.error(), as_skipped(text, parsed.error())) << "skipped: " << text;

        // Wrapping the text in {"zz": shifts every column on the first line by six. as_skipped is
        // given the wrapped text, so its bracket lookup uses the shifted column.
        const std::string in_record = "{\"zz\":" + text + "}";
        auto parsed_record = Value::parse(in_record);
        ASSERT_FALSE(parsed_record) << in_record;
        // zz is not a field of Sample, so from_text skips its value, and that skip must fail with
        // the tree parser's error for the same wrapped text.
        auto read = json::from_text<Sample>(in_record);
        ASSERT_FALSE(read) << in_record;
        EXPECT_EQ(read.error(), as_skipped(in_record, parsed_record.error())) << "unknown key: " << in_record;
    }
}

// compact_in_place takes exactly what Value::parse takes, and what it gives
// reads as the same value: only the white space between tokens is gone, the
// tokens stay as written.
TEST(JsonCompact, TakesWhatTheTreeTakesAndKeepsEveryToken) {
    struct Compacted {
        std::string input;
        std::string compact;
    };
    const Compacted good[] = {
        {" {\"a\" : [1, 2.50 ,-0, 1E5 ],\n \"b\":\t{ } }\r\n", R"({"a":[1,2.50,-0,1E5],"b":{}})"},
        {R"(["a b", "\u00e9\n", "caf\u00E9 \"q\" \/"])", R"(["a b","\u00e9\n","caf\u00E9 \"q\" \/"])"},
        {R"({"k":1, "k" : 2})", R"({"k":1,"k":2})"},
        {" 123456789012345678901234567890 ", "123456789012345678901234567890"},
        {"\"caf\xC3\xA9 \xF0\x9F\x93\xB0\"", "\"caf\xC3\xA9 \xF0\x9F\x93\xB0\""},
        {"[ [ [ ] , { \"x\" : null } ] , true , false ]", R"([[[],{"x":null}],true,false])"},
        {"\"\\ud83d\\udcf0\"", "\"\\ud83d\\udcf0\""},
        {std::string(127, '[') + std::string(127, ']'), std::string(127, '[') + std::string(127, ']')},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.input);
        ASSERT_TRUE(Value::parse(c.input));
        std::string text = c.input;
        ASSERT_TRUE(json::compact_in_place(text));
        EXPECT_EQ(text, c.compact);
        // The compacted text parses to a tree equal to that of the input.
        EXPECT_EQ(Value::parse(text).value(), Value::parse(c.input).value());
    }
    // Each rejected text is one Value::parse also rejects: empty or blank text, a second value,
    // bad literals and commas, numbers out of range, lone surrogates, broken UTF-8, raw control
    // bytes, bad escapes, leading zeros, a missing colon, a non-string key and 128 levels.
    const std::string bad[] = {
        "",         " ",        "{",           "[1] [2]",
        "nul",      "[1,]",     "{\"a\":1,}",  "{\"a\" 1}",
        "1e400",    "-1e400",   "\"\\ud800\"", "\"\\udc00x\"",
        "\"\xFF\"", "\"\xC3\"", "\"a\tb\"",    "\"\\q\"",
        "01",       "[1 2]",    "{1:2}",       std::string(128, '[') + std::string(128, ']'),
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        ASSERT_FALSE(Value::parse(text));
        std::string copy = text;
        // Compaction runs on a copy; what the copy holds after a failure is not checked.
        EXPECT_FALSE(json::compact_in_place(copy));
    }
}

TEST(JsonRecord, ReadsEveryKindAndWritesInTableOrder) {
    auto s = json::from_text<Sample>(kSampleObject);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->f64, 1.0);
    EXPECT_EQ(s->f32, 0.6f);
    EXPECT_EQ(s->i64, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(s->u8, 255);
    EXPECT_EQ(s->size, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(s->code, U'\u00e9');
    EXPECT_EQ(s->color, Color::Green);
    // The -05:00 time compares equal to 05:00 UTC on the same day.
    EXPECT_EQ(s->at, make_utc(2025, 2, 3, 5, 0, 0));
    EXPECT_FALSE(s->maybe.has_value());
    ASSERT_EQ(s->items.size(), 1u);
    EXPECT_EQ(s->items[0].tags, std::vector<std::string>{"t"});
    EXPECT_EQ(s->inner.id, "y");
    EXPECT_EQ(s->note, "none");
    // Output follows table order, so inner's keys come back as id then tags. f64 is written as
    // 1.0, at in UTC, and the defaulted note as "none" though it was absent. extra and labels are
    // left out.
    const std::string written = json::to_text(*s);
    EXPECT_EQ(written,
              R"({"name":"n","flag":true,"f64":1.0,"f32":0.6,"i64":-9223372036854775808,"i32":-5,"u32":4294967295,)"
              R"("u8":255,"size":18446744073709551615,"code":"é","color":"green","at":"2025-02-03T05:00:00Z",)"
              R"("maybe":null,"items":[{"id":"x","tags":["t"]}],"inner":{"id":"y","tags":[]},"note":"none"})");
    // Text, parsed-value and pretty forms all read back to the same record.
    auto again = json::from_text<Sample>(written);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *s);
    // The record read through a parsed tree must equal the one read from text.
    auto from_tree = json::from_value<Sample>(*Value::parse(written));
    ASSERT_TRUE(from_tree) << from_tree.error();
    EXPECT_EQ(*from_tree, *s);
    auto pretty = json::from_text<Sample>(json::to_pretty_text(*s));
    ASSERT_TRUE(pretty) << pretty.error();
    EXPECT_EQ(*pretty, *s);

    s->extra = "e";
    s->labels = {"l"};
    // Once set, extra and labels are written after note, in table order.
    EXPECT_NE(json::to_text(*s).find(R"("note":"none","extra":"e","labels":["l"]})"), std::string::npos);
}

TEST(JsonRecord, ValueErrorsFromTextAndFromTree) {
    struct RecordCase {
        std::string key, value, text_error, value_error;
    };
    // Positions: the column after the offending value plus the byte after it.
    const std::vector<RecordCase> cases = {
        {"name", "null", "invalid type: null, expected a string", ""},
        {"name", "5", "invalid type: integer `5`, expected a string", ""},
        {"flag", "1", "invalid type: integer `1`, expected a boolean", ""},
        {"flag", "\"true\"", "invalid type: string \"true\", expected a boolean", ""},
        {"f64", "\"12.5\"", "invalid type: string \"12.5\", expected f64", ""},
        {"f64", "null", "invalid type: null, expected f64", ""},
        {"i64", "1500.0", "invalid type: floating point `1500.0`, expected i64", ""},
        {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64", ""},
        {"i64", "-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected i64", ""},
        {"i64", "18446744073709551616", "invalid value: integer `18446744073709551616`, expected i64", ""},
        {"i32", "-123456789012345678901234567890",
         "invalid value: integer `-123456789012345678901234567890`, expected i32", ""},
        {"u32", "99999999999999999999", "invalid value: integer `99999999999999999999`, expected u32", ""},
        {"u8", "-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected u8", ""},
        {"f64", "-9223372036854775809", "OK", ""},
        {"f32", "18446744073709551616", "OK", ""},
        {"name", "18446744073709551616", "invalid type: integer `18446744073709551616`, expected a string", ""},
        {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32", ""},
        {"i32", "-2147483649", "invalid value: integer `-2147483649`, expected i32", ""},
        {"u32", "-1", "invalid value: integer `-1`, expected u32", ""},
        {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32", ""},
        {"u32", "2.5", "invalid type: floating point `2.5`, expected u32", ""},
        {"u8", "256", "invalid value: integer `256`, expected u8", ""},
        {"size", "-1", "invalid value: integer `-1`, expected usize", ""},
        {"size", "1.5", "invalid type: floating point `1.5`, expected usize", ""},
        {"size", "18446744073709551616", "invalid value: integer `18446744073709551616`, expected usize", ""},
        {"size", "-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected usize", ""},
        {"code", "\"\"", "invalid value: string \"\", expected a character", ""},
        {"code", "\"HL\"", "invalid value: string \"HL\", expected a character", ""},
        {"code", "7", "invalid type: integer `7`, expected a character", ""},
        {"color", "\"Green\"", "unknown variant `Green`, expected one of `red`, `green`, `blue`", ""},
        {"color", "null", "expected value", "invalid type: null, expected string or map"},
        {"color", "{\"blue\":{}}", "invalid type: map, expected unit", "OK"},
        {"color", "{\"blue\":null,\"red\":null}", "expected value",
         "invalid value: map, expected map with a single key"},
        {"at", "\"2025-01-15T14:31:05\"", "premature end of input", ""},
        {"at", "5", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string", ""},
        {"maybe", "\"x\"", "invalid type: string \"x\", expected f64", ""},
        {"items", "null", "invalid type: null, expected a sequence", ""},
        {"items", "[{\"id\":\"x\"}]", "missing field `tags`", ""},
        {"items", "[5]", "invalid type: integer `5`, expected struct Inner", ""},
        {"inner", "[\"a\"]", "invalid length 1, expected struct Inner with 2 elements", ""},
        {"inner", "[\"a\",[],3]", "trailing characters", "invalid length 3, expected 2 elements in sequence"},
        {"inner", "[\"a\",[],]", "trailing comma", "invalid length 3, expected 2 elements in sequence"},
    };
    for (const auto& c : cases) {
        const std::string text = with(c.key, c.value);
        std::string got = text_outcome(text);
        // Positions differ case by case, so only the text before " at line " is compared. When the
        // marker is absent, find gives npos and the whole "OK" is kept.
        EXPECT_EQ(got.substr(0, got.find(" at line ")), c.text_error) << text;
        if (c.text_error != "OK") {
            EXPECT_NE(got.find(" at line 1 column "), std::string::npos) << got;
        }
        // An empty value_error means the tree gives the same text as the reader, without its
        // position.
        std::string want_value = c.value_error.empty() ? c.text_error : c.value_error;
        // This value ends in a trailing comma, so Value::parse rejects it and there is no tree to
        // read from.
        if (c.value == "[\"a\",[],]") continue;  // not a well-formed tree
        EXPECT_EQ(value_outcome(text), want_value) << text;
    }
}

TEST(JsonRecord, ErrorPositions) {
    // Worked example: in with("flag", "1"), the prefix {"name":"n", is 12 bytes and "flag": fills
    // columns 13 to 19, so 1 is at column 20. With "null " the literal ends at 23, and the space
    // looked at after it is not counted.
    const std::vector<Case> cases = {
        // Value errors stand where reading stopped: after the bytes consumed,
        // not counting the byte looked at to end a number or literal or to
        // see what comes next.
        // invalid type and value: after the value
        {with("flag", "1"), "invalid type: integer `1`, expected a boolean at line 1 column 20"},
        {with("flag", "null "), "invalid type: null, expected a boolean at line 1 column 23"},
        {with("flag", "\"x\" "), "invalid type: string \"x\", expected a boolean at line 1 column 22"},
        {with("f64", "true"), "invalid type: boolean `true`, expected f64 at line 1 column 34"},
        {with("i64", "2.5e1"), "invalid type: floating point `25.0`, expected i64 at line 1 column 53"},
        {with("u8", "256 "), "invalid value: integer `256`, expected u8 at line 1 column 103"},
        // integers beyond 64 bits: the received literal, placed like other values
        {with("i64", "-9223372036854775809"),
         "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 68"},
        {"{\"i64\":\n  99999999999999999999}",
         "invalid value: integer `99999999999999999999`, expected i64 at line 2 column 22"},
        // one character, date-times and enumeration names: after the string
        {with("code", "\"ab\" "), "invalid value: string \"ab\", expected a character at line 1 column 143"},
        {with("at", "\"2025-01-15\" "), "input is not enough for unique date and time at line 1 column 177"},
        {with("color", "\"pink\" "),
         "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 158"},
        // an array or object that is not wanted: before its opening bracket
        {with("name", "[1]"), "invalid type: sequence, expected a string at line 1 column 8"},
        {with("flag", "{}"), "invalid type: map, expected a boolean at line 1 column 19"},
        // duplicate: right after the key, before the colon
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {"{\"name\":\"a\",\"name\"  :", "duplicate field `name` at line 1 column 18"},
        // missing and invalid length: after the closing bracket
        {R"({"name":"a"})", "missing field `flag` at line 1 column 12"},
        {"{\"name\":\"a\"}  ", "missing field `flag` at line 1 column 12"},
        {"{\"name\":\"a\" }", "missing field `flag` at line 1 column 13"},
        {"[]", "invalid length 0, expected struct Sample with 18 elements at line 1 column 2"},
        {"[\"n\" ] ", "invalid length 1, expected struct Sample with 18 elements at line 1 column 6"},
        {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        {"5 ", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        {"{\n\"name\":\n7}", "invalid type: integer `7`, expected a string at line 3 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {kSampleObject + " x", "trailing characters at line 1 column " + std::to_string(kSampleObject.size() + 2)},
    };
    // Here the whole error, position included, must match.
    for (const auto& c : cases) EXPECT_EQ(text_outcome(c.input), c.expected) << c.input;
}

TEST(JsonRecord, ObjectRules) {
    // Unknown keys skipped whatever they hold; the first missing required
    // field in declaration order is named; defaulted and optional fields may
    // be absent.
    std::string extra = kSampleObject;
    extra.insert(1, R"("zz":{"a":[1,{"b":null}],"c":"\u0041"},"yy":[],)");
    EXPECT_EQ(text_outcome(extra), "OK");
    EXPECT_EQ(value_outcome(extra), "OK");
    // An empty object names name, the first field in the table.
    EXPECT_EQ(value_outcome("{}"), "missing field `name`");
    EXPECT_EQ(value_outcome(R"({"name":"a","flag":true,"name":"a"})"), "duplicate field `name`");
    std::string no_i64_f64 = with("i64", "1");
    // Each removed span, such as `"i64":1,`, is 8 bytes. With both gone, f64 is named because it
    // comes before i64 in the table.
    no_i64_f64.replace(no_i64_f64.find("\"i64\":1,"), 8, "");
    no_i64_f64.replace(no_i64_f64.find("\"f64\":1,"), 8, "");
    EXPECT_EQ(value_outcome(no_i64_f64), "missing field `f64`");
    std::string no_maybe = kSampleObject;
    // `"maybe":null,` is 13 bytes. maybe is an optional with no flags, yet it may still be absent.
    no_maybe.replace(no_maybe.find("\"maybe\":null,"), 13, "");
    EXPECT_EQ(text_outcome(no_maybe), "OK");
}

TEST(JsonRecord, ArrayFormWithDefaultedTail) {
    // Fifteen values in table order, name through inner, for the fields that are not defaulted.
    const std::string values15 =
        R"("n",true,1,0.6,1,2,3,4,5,"c","red","2025-01-01T00:00:00Z",null,[],{"id":"i","tags":[]})";
    // Adding note, extra and labels fills all 18 places.
    auto full = json::from_text<Sample>("[" + values15 + ",\"note\",\"x\",[\"l\"]]");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->note, "note");
    EXPECT_EQ(full->extra, std::optional<std::string>("x"));
    // The short form leaves the defaulted tail at its initial values, and the tree path gives an
    // equal record.
    auto short_form = json::from_text<Sample>("[" + values15 + "]");
    ASSERT_TRUE(short_form) << short_form.error();
    EXPECT_EQ(short_form->note, "none");
    auto tree = json::from_value<Sample>(*Value::parse("[" + values15 + "]"));
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(*tree, *short_form);

    // Two elements fall short of the 15 required, and the error quotes the full count of 18.
    EXPECT_EQ(value_outcome("[\"n\",true]"), "invalid length 2, expected struct Sample with 18 elements");
    // With 19 elements the tree reports the whole length, while the text reader stops at the extra
    // element with "trailing characters", whose 19 bytes substr keeps.
    EXPECT_EQ(value_outcome("[" + values15 + ",\"a\",null,[],1]"),
              "invalid length 19, expected 18 elements in sequence");
    EXPECT_EQ(text_outcome("[" + values15 + ",\"a\",null,[],1]").substr(0, 19), "trailing characters");
}

TEST(JsonRecord, EnumsReadFromTextAndTree) {
    struct EnumCase {
        std::string input, text, tree;
    };
    // The text reader takes a name string or a map with one key whose value is null. Other starts
    // fail with "expected value" at column 1, while the tree names their type and asks for a
    // string or map.
    const std::vector<EnumCase> cases = {
        {"\"blue\"", "OK", "OK"},
        {"\"\\u0062lue\"", "OK", "OK"},
        {" \"blue\" ", "OK", "OK"},
        {"\"blu\"", "unknown variant `blu`, expected one of `red`, `green`, `blue` at line 1 column 5",
         "unknown variant `blu`, expected one of `red`, `green`, `blue`"},
        {"\"blues\"", "unknown variant `blues`, expected one of `red`, `green`, `blue` at line 1 column 7",
         "unknown variant `blues`, expected one of `red`, `green`, `blue`"},
        {"\"blue", "EOF while parsing a string at line 1 column 5", ""},
        {"{\"blue\":null}", "OK", "OK"},
        {"{ \"blue\" : null }", "OK", "OK"},
        // A container where the unit is due is entered: refused after its
        // closing bracket when empty, else after its opening one.
        {"{\"blue\":{}}", "invalid type: map, expected unit at line 1 column 10", "OK"},
        {"{\"blue\":[ ] }", "invalid type: sequence, expected unit at line 1 column 11",
         "invalid type: sequence, expected unit"},
        {"{\"blue\":{\"a\":1}}", "invalid type: map, expected unit at line 1 column 9",
         "invalid type: map, expected unit"},
        {"{\"blue\":1}", "invalid type: integer `1`, expected unit at line 1 column 9",
         "invalid type: integer `1`, expected unit"},
        {"{\"blue\":null,\"red\":null}", "expected value at line 1 column 12",
         "invalid value: map, expected map with a single key"},
        {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
        {"{\"blue\":null", "EOF while parsing an object at line 1 column 12", ""},
        {"{\"pink\":null}", "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 7",
         "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
        {"\" blue\"", "unknown variant ` blue`, expected one of `red`, `green`, `blue` at line 1 column 7",
         "unknown variant ` blue`, expected one of `red`, `green`, `blue`"},
        {"\"0\"", "unknown variant `0`, expected one of `red`, `green`, `blue` at line 1 column 3",
         "unknown variant `0`, expected one of `red`, `green`, `blue`"},
        {"0", "expected value at line 1 column 1", "invalid type: integer `0`, expected string or map"},
        {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
        {"[\"blue\"]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
        {"", "EOF while parsing a value at line 1 column 0", ""},
    };
    for (const auto& c : cases) {
        auto t = json::from_text<Color>(c.input);
        EXPECT_EQ(t ? "OK" : t.error(), c.text) << c.input;
        // An empty tree entry marks an input that does not parse to a tree.
        if (c.tree.empty()) continue;
        auto v = Value::parse(c.input);
        ASSERT_TRUE(v) << c.input;
        auto r = json::from_value<Color>(*v);
        EXPECT_EQ(r ? "OK" : r.error(), c.tree) << c.input;
        if (r) {
            // Every case that succeeds names blue.
            EXPECT_EQ(*r, Color::Blue);
        }
    }
    EXPECT_EQ(json::to_text(Color::Blue), "\"blue\"");
}

// JSON -0 is minus zero to a float field, which keeps the sign and writes
// it back as -0.0, and the integer 0 to an integer field: it has neither
// fraction nor exponent. With a fraction or an exponent it is a float, which
// integer fields refuse. Text and tree agree.
TEST(JsonRecord, MinusZero) {
    // -0, -0.0 and -0e0 all give minus zero in f64, both from text and from a tree, and each is
    // written back as -0.0.
    for (const std::string& text : {with("f64", "-0"), with("f64", "-0.0"), with("f64", "-0e0")}) {
        for (bool from_tree : {false, true}) {
            auto s = from_tree ? json::from_value<Sample>(*Value::parse(text)) : json::from_text<Sample>(text);
            ASSERT_TRUE(s) << s.error();
            EXPECT_TRUE(s->f64 == 0 && std::signbit(s->f64)) << text;
            EXPECT_NE(json::to_text(*s).find(R"("f64":-0.0,)"), std::string::npos) << text;
        }
    }
    for (const char* key : {"f32", "maybe"}) {
        auto s = json::from_text<Sample>(with(key, "-0"));
        ASSERT_TRUE(s) << s.error();
        // f32 widened to double keeps its sign, so one check serves both fields.
        const double v = key == std::string("f32") ? s->f32 : s->maybe.value();
        EXPECT_TRUE(v == 0 && std::signbit(v)) << key;
    }
    struct IntCase {
        std::string key, value, error;  // "" when it reads as 0
    };
    // A bare -0 reads as 0 into every integer kind. With a fraction or exponent it is a float and
    // is refused, described as -0.0. A string field refuses it as an integer.
    const std::vector<IntCase> cases = {
        {"i64", "-0", ""},
        {"i32", "-0", ""},
        {"u32", "-0", ""},
        {"u8", "-0", ""},
        {"size", "-0", ""},
        {"i64", "-0.0", "invalid type: floating point `-0.0`, expected i64"},
        {"u32", "-0e0", "invalid type: floating point `-0.0`, expected u32"},
        {"name", "-0", "invalid type: integer `-0`, expected a string"},
    };
    for (const auto& c : cases) {
        const std::string text = with(c.key, c.value);
        std::string got = text_outcome(text);
        EXPECT_EQ(got.substr(0, got.find(" at line ")), c.error.empty() ? "OK" : c.error) << text;
        EXPECT_EQ(value_outcome(text), c.error.empty() ? "OK" : c.error) << text;
    }
    auto zero = json::from_text<Sample>(with("u32", "-0"));
    ASSERT_TRUE(zero);
    // The u32 read from -0 is plain 0.
    EXPECT_EQ(zero->u32, 0u);
    // In a tree it is the float minus zero that keeps its literal.
    auto v = Value::parse("-0");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type(), Value::Type::float64);
    EXPECT_TRUE(std::signbit(v->as_double()));
    EXPECT_EQ(v->to_string(), "-0.0");
    // Although the tree holds a float, from_value<int64_t> still gives 0, since the tree keeps the
    // -0 literal for integer readers.
    EXPECT_EQ(*json::from_value<int64_t>(*v), 0);
}

TEST(JsonRecord, FloatRangesAndRounding) {
    // 1e39 is beyond the float maximum but within double range, so a float read gives infinity
    // with the input's sign rather than an error.
    auto f32 = json::from_text<float>("1e39");
    ASSERT_TRUE(f32);
    EXPECT_TRUE(std::isinf(*f32) && *f32 > 0);
    auto neg = json::from_text<float>("-1e39");
    ASSERT_TRUE(neg);
    EXPECT_TRUE(std::isinf(*neg) && *neg < 0);
    auto max = json::from_text<float>("3.4028235e38");
    ASSERT_TRUE(max);
    EXPECT_EQ(*max, std::numeric_limits<float>::max());
    // 16777217 is 2^24 + 1, the first integer a float cannot hold, so it rounds to 16777216.
    auto big_int = json::from_text<float>("16777217");
    ASSERT_TRUE(big_int);
    EXPECT_EQ(*big_int, 16777216.0f);
    // 1e309 is beyond double range and is an error at column 5, after the literal.
    EXPECT_EQ(json::from_text<double>("1e309").error(), "number out of range at line 1 column 5");
    // Underflow below the smallest double gives zero with the input's sign, not an error.
    auto tiny = json::from_text<double>("-1e-400");
    ASSERT_TRUE(tiny);
    EXPECT_TRUE(*tiny == 0 && std::signbit(*tiny));
    // An optional float holding infinity writes null, the same as a bare non-finite value.
    EXPECT_EQ(json::to_text(std::optional<float>(std::numeric_limits<float>::infinity())), "null");
}

// Commas stand only between the members written, whichever of the fields
// that may be left out are, before and after the first one always written.
TEST(JsonRecord, LeftOutFieldsLeaveNoStrayComma) {
    const struct {
        Lead lead;
        const char* text;
    } cases[] = {
        {Lead{std::nullopt, {}, "x", std::nullopt}, R"({"c":"x"})"},
        {Lead{1, {}, "x", std::nullopt}, R"({"a":1,"c":"x"})"},
        {Lead{std::nullopt, {"y"}, "x", std::nullopt}, R"({"b":["y"],"c":"x"})"},
        {Lead{std::nullopt, {}, "x", 2}, R"({"c":"x","d":2})"},
        {Lead{1, {"y"}, "x", 2}, R"({"a":1,"b":["y"],"c":"x","d":2})"},
    };
    // Each record is written alone and twice inside a vector, which also checks the commas between
    // records. It is then read back to the same record.
    for (const auto& c : cases) {
        EXPECT_EQ(json::to_text(c.lead), c.text);
        EXPECT_EQ(json::to_text(std::vector<Lead>{c.lead, c.lead}), "[" + std::string(c.text) + "," + c.text + "]");
        auto back = json::from_text<Lead>(c.text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, c.lead) << c.text;
    }
}

TEST(JsonRecord, PrettyForm) {
    Inner inner{"a", {"x", "y"}};
    // Pretty records use the same layout as pretty trees; empty tags stays on one line as [].
    EXPECT_EQ(json::to_pretty_text(inner), "{\n  \"id\": \"a\",\n  \"tags\": [\n    \"x\",\n    \"y\"\n  ]\n}");
    EXPECT_EQ(json::to_pretty_text(Inner{"b", {}}), "{\n  \"id\": \"b\",\n  \"tags\": []\n}");
    EXPECT_EQ(json::to_text(std::vector<Inner>{inner}), R"([{"id":"a","tags":["x","y"]}])");
}

TEST(JsonReader, WalkingAnObjectByHand) {
    // The way a reader of a tagged envelope walks its object: keep one
    // member's value as a tree, read another straight from the text.
    auto walk = [](std::string_view text, std::string& kind, Value& data) -> std::string {
        json::Reader r(text);
        // peek_ws looks at the next byte past whitespace without consuming it, since bump consumes
        // the brace later. The error text comes from invalid_type, which these cases expect to
        // fail; the "?" would show a call that succeeded.
        if (r.peek_ws() != '{') return r.invalid_type("an envelope") ? "?" : r.error();
        // enter can fail and its error is returned. leave, after the object's end, pairs with it.
        if (!r.enter()) return r.error();
        r.bump();
        bool first = true;
        bool more = false;
        // first starts true for the opening member and more tells whether another member follows.
        // The loop stops on an error or once more is false.
        while (r.object_next(first, more) && more) {
            std::string_view key;
            // Each key is read and then its colon; either step fails through the reader's error.
            if (!r.read_key(key) || !r.colon()) return r.error();
            if (key == "type") {
                // "type" is read straight from the text as a string, "data" is kept as a tree, and
                // every other key is skipped.
                if (!r.read_string(kind)) return r.error();
            } else if (key == "data") {
                if (!r.read_value(data)) return r.error();
            } else if (!r.skip_value()) {
                return r.error();
            }
        }
        // failed() tells a loop that stopped on an error from one that reached the closing brace.
        if (r.failed() || !r.object_end()) return r.error();
        r.leave();
        if (!r.finish()) return r.error();
        return "OK";
    };
    std::string kind;
    Value data;
    // Keys may come in any order, and the unknown "x" holding an array is skipped.
    EXPECT_EQ(walk(R"( {"data":{"connected":true},"x":[1],"type":"Status"} )", kind, data), "OK");
    EXPECT_EQ(kind, "Status");
    EXPECT_EQ(data.to_string(), R"({"connected":true})");
    // The first object is 15 bytes and the space is column 16, so the second brace at column 17 is
    // reported by finish.
    EXPECT_EQ(walk(R"({"type":"Ping"} {"type":"Ping"})", kind, data), "trailing characters at line 1 column 17");
    EXPECT_EQ(walk("null", kind, data), "invalid type: null, expected an envelope at line 1 column 4");
    EXPECT_EQ(walk(R"({"type":5})", kind, data), "invalid type: integer `5`, expected a string at line 1 column 9");
    // The text ends after a key, where a colon is due, so the object is unfinished at column 7.
    EXPECT_EQ(walk(R"({"type")", kind, data), "EOF while parsing an object at line 1 column 7");
}
