// The short cuts of the JSON module against its general paths, on both sides
// of each short cut's limits: short number literals, plain string copies,
// short float texts, lists gathered on a shared stack and the in-order
// record steps.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "types/json.hpp"

using namespace tallyvane;

namespace {

// The outcome of one number read: the kind and bits of the value, where the
// reader stopped, or the error text.
std::string number_outcome(const std::string& text, bool general_only) {
    json::Reader r(text);
    json::Number n;
    bool ok = general_only ? r.parse_number_at(n) : r.read_number(n, "f64");
    if (!ok) return "error: " + r.error();
    std::string out = std::to_string(static_cast<int>(n.kind)) + ":";
    out += std::to_string(n.u) + "@" + std::to_string(r.offset());
    return out;
}

// The text the float writers must give, built from the shortest scientific
// digits of std::to_chars and the plain-notation exponent range.
template <class F>
std::string reference_float_text(F v, int min_exp, int max_exp) {
    if (!std::isfinite(v)) return "null";
    std::string out;
    if (std::signbit(v)) {
        out += '-';
        v = -v;
    }
    if (v == 0) return out + "0.0";
    char sci[64];
    char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    std::string digits;
    char* p = sci;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    int exp = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int n = static_cast<int>(digits.size());
    if (exp < min_exp || exp > max_exp) {
        out += digits[0];
        if (n > 1) out += "." + digits.substr(1);
        out += exp < 0 ? "e-" : "e+";
        out += std::to_string(exp < 0 ? -exp : exp);
        return out;
    }
    if (exp >= 0) {
        for (int k = 0; k <= exp; ++k) out += k < n ? digits[k] : '0';
        out += '.';
        out += n > exp + 1 ? digits.substr(static_cast<size_t>(exp + 1)) : "0";
    } else {
        out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    }
    return out;
}

std::string f64_text(double v) {
    std::string s;
    json::append_f64(s, v);
    return s;
}

std::string f32_text(float v) {
    std::string s;
    json::append_f32(s, v);
    return s;
}

struct Tags {
    std::vector<std::string> tags;
    std::vector<std::vector<std::string>> groups;
    friend bool operator==(const Tags&, const Tags&) = default;
};

struct Steps {
    std::string a;
    double b = 0;
    std::optional<int32_t> c;
    bool d = false;
    std::vector<std::string> e;
};

}  // namespace

template <>
struct json::Record<Tags> {
    static constexpr std::string_view name = "Tags";
    static constexpr auto fields = std::array{
        json::field<&Tags::tags>("tags"),
        json::field<&Tags::groups>("groups", json::defaulted),
    };
};

template <>
struct json::Record<Steps> {
    static constexpr std::string_view name = "Steps";
    static constexpr auto fields = std::array{
        json::field<&Steps::a>("a"),
        json::field<&Steps::b>("b"),
        json::field<&Steps::c>("c"),
        json::field<&Steps::d>("d", json::defaulted),
        json::field<&Steps::e>("e", json::defaulted),
    };
};

// Literals read by the short-number path must give exactly what the general
// path gives (kind, bits, end position, error text and position); the limits
// are 15 digits in all, a lone leading zero and no exponent.
TEST(JsonFastPaths, ShortNumbersMatchTheGeneralReader) {
    const std::vector<std::string> literals = {
        "0",
        "-0",
        "0.0",
        "-0.0",
        "7",
        "-7",
        "12.34",
        "-12.34",
        "0.85",
        "0.000001",
        "123456789012345",
        "1234567890123456",
        "-123456789012345",
        "-1234567890123456",
        "12345678901234.5",
        "1234567890123.45",
        "123456789012345.6",
        "99999999999999.9",
        "999999999999999.9",
        "0.00000000000001",
        "0.000000000000001",
        "0.123456789012345",
        "9007199254740993",
        "9007199254740993.5",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e2",
        "1E2",
        "1.5e-3",
        "12.5E+1",
        "0e0",
        "01",
        "-01",
        "00",
        "1.",
        "-",
        "-a",
        "1.x",
        "1.5.",
        "1,",
        "2]",
        "3}",
        "4 ",
        "5\n",
        "0.1e",
        "1e",
        "1e+",
        "-0.000000000000001",
        "0.30000000000000004",
        "2.2250738585072014e-308",
    };
    for (const std::string& text : literals) {
        EXPECT_EQ(number_outcome(text, false), number_outcome(text, true)) << text;
    }
    // Random decimals of 1 to 17 digits with the point anywhere.
    std::mt19937_64 rng(11);
    for (int i = 0; i < 100000; ++i) {
        const int digits = 1 + static_cast<int>(rng() % 17);
        std::string text = rng() % 2 ? "-" : "";
        text += static_cast<char>('1' + rng() % 9);
        for (int k = 1; k < digits; ++k) text += static_cast<char>('0' + rng() % 10);
        const size_t point = rng() % static_cast<size_t>(digits + 1);
        const size_t at = text.size() - static_cast<size_t>(digits) + point;
        if (point > 0 && point < static_cast<size_t>(digits)) text.insert(at, ".");
        ASSERT_EQ(number_outcome(text, false), number_outcome(text, true)) << text;
        json::Reader r(text);
        json::Number n;
        ASSERT_TRUE(r.read_number(n, "f64")) << text;
        double want = 0;
        std::from_chars(text.data(), text.data() + text.size(), want);
        ASSERT_EQ(n.as_double(), want) << text;
    }
}

// Strings without escapes are checked and copied a word at a time, with
// overlapping last words: a byte that needs escaping at any position of any
// length must still be escaped, and plain bytes (UTF-8, DEL) kept.
TEST(JsonFastPaths, PlainStringCopiesEscapeAtEveryPosition) {
    const std::vector<char> specials = {'"', '\\', '\x00', '\x01', '\x1f', '\n'};
    const std::vector<char> plains = {'\x7f', '\xc3', ' ', '/', '\x20'};
    for (size_t len = 0; len <= 40; ++len) {
        std::string base;
        for (size_t i = 0; i < len; ++i) base += static_cast<char>('a' + i % 26);
        std::vector<std::string> texts = {base};
        for (size_t pos = 0; pos < len; ++pos) {
            for (char c : specials) {
                std::string t = base;
                t[pos] = c;
                texts.push_back(t);
            }
            for (char c : plains) {
                std::string t = base;
                t[pos] = c;
                texts.push_back(t);
            }
        }
        for (const std::string& t : texts) {
            std::string want;
            json::append_quoted(want, t);
            std::string got;
            {
                json::Writer w(got);
                w.begin_array();
                w.string_value(t);
                w.end_array();
            }
            ASSERT_EQ(got, "[" + want + "]") << len;
        }
    }
}

// The short float path stands for values whose shortest form is a plain
// decimal: values on both sides of its range and of its precision limits
// give the text of the general shortest form.
TEST(JsonFastPaths, ShortFloatTextsMatchTheShortestForm) {
    // The values, and the neighbours of each limit on both sides.
    const auto check = [](auto values, auto edges, auto text, int min_exp, int max_exp) {
        using F = typename decltype(values)::value_type;
        for (F edge : edges) {
            values.push_back(std::nextafter(edge, F(0)));
            values.push_back(std::nextafter(edge, std::numeric_limits<F>::max()));
        }
        for (F v : values) {
            EXPECT_EQ(text(v), reference_float_text(v, min_exp, max_exp)) << v;
            EXPECT_EQ(text(-v), reference_float_text(-v, min_exp, max_exp)) << v;
        }
    };
    check(std::vector<double>{1e-5, 1e15, 12.34, 0.1, 123456789.123456789, 999999999999999.9, 0.000123456789, 1.0 / 3,
                              2.0 / 3, 9007199254740991.0, 4503599627370495.5, 1e14 + 0.5, 0.3},
          std::vector<double>{1e-5, 1e15, 1e14, 1.0, 1e9, 4503599627370496.0, 450359962737.0496, 9007199254740992.0},
          f64_text, -5, 15);
    check(std::vector<float>{1e-6f, 1e12f, 0.6f, 0.1f, 12.34f, 16777216.0f, 16777215.0f, 8388607.5f, 0.3f, 1.0f / 3,
                             123456.79f, 9999999.0f, 0.00001234f, 3.4028235e38f, 1e-45f},
          std::vector<float>{1e-6f, 1e12f, 1e11f, 1.0f, 1e7f, 16777216.0f}, f32_text, -6, 12);
    // Prices and ratios of few decimals, and arbitrary bit patterns.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 200000; ++i) {
        float v;
        if (i % 2) {
            v = static_cast<float>(static_cast<double>(rng() % 10000000) / std::pow(10.0, static_cast<int>(rng() % 9)));
        } else {
            const uint32_t bits = static_cast<uint32_t>(rng());
            std::memcpy(&v, &bits, sizeof v);
        }
        ASSERT_EQ(f32_text(v), reference_float_text(v, -6, 12)) << v;
    }
    for (int i = 0; i < 100000; ++i) {
        const double v = static_cast<double>(rng() % 1000000000000ull) / std::pow(10.0, static_cast<int>(rng() % 12));
        ASSERT_EQ(f64_text(v), reference_float_text(v, -5, 15)) << v;
    }
}

// Lists gather their elements on a stack shared by every list of the same
// element type: a list that fails half-way leaves nothing there for the next
// one, and lists nested in lists keep their own elements.
TEST(JsonFastPaths, ListsGatheredOnASharedStack) {
    auto bad = json::from_text<Tags>(R"({"tags":["a","b",3]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid type: integer `3`, expected a string at line 1 column 18");
    auto bad_inner = json::from_text<Tags>(R"({"tags":[],"groups":[["x"],["y",null]]})");
    ASSERT_FALSE(bad_inner);
    EXPECT_EQ(bad_inner.error(), "invalid type: null, expected a string at line 1 column 36");
    auto good = json::from_text<Tags>(R"({"tags":["c"],"groups":[["d","e"],[],["f"]]})");
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->tags, std::vector<std::string>{"c"});
    EXPECT_EQ(good->groups, (std::vector<std::vector<std::string>>{{"d", "e"}, {}, {"f"}}));
    EXPECT_EQ(good->groups[0].capacity(), 2u);
    auto list = json::from_text<std::vector<Tags>>(R"([{"tags":["g"]},{"tags":["h","i"]}])");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].tags, (std::vector<std::string>{"h", "i"}));
    auto unclosed = json::from_text<std::vector<std::string>>(R"(["a","b")");
    ASSERT_FALSE(unclosed);
    EXPECT_EQ(unclosed.error(), "EOF while parsing a list at line 1 column 8");
    auto after = json::from_text<std::vector<std::string>>(R"(["z"])");
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, std::vector<std::string>{"z"});
    // A list longer than the room the stack keeps, then short ones again.
    std::string long_text = "[";
    for (int i = 0; i < 5000; ++i) long_text += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    long_text += "]";
    auto long_list = json::from_text<std::vector<std::string>>(long_text);
    ASSERT_TRUE(long_list);
    ASSERT_EQ(long_list->size(), 5000u);
    EXPECT_EQ((*long_list)[4999], "4999");
    EXPECT_EQ(long_list->capacity(), 5000u);
    auto numbers = json::from_text<std::vector<int32_t>>("[3,-4,5]");
    ASSERT_TRUE(numbers);
    EXPECT_EQ(*numbers, (std::vector<int32_t>{3, -4, 5}));
    auto short_again = json::from_text<std::vector<std::string>>(R"(["y","x"])");
    ASSERT_TRUE(short_again);
    EXPECT_EQ(*short_again, (std::vector<std::string>{"y", "x"}));
}

// The in-order steps hand over to the general loop wherever the text leaves
// declaration order or the exact key bytes: every hand-over point reads the
// same record, and errors at each point keep their text and position.
TEST(JsonFastPaths, InOrderStepsHandOverAnywhere) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"a":"x","b":1.5,"c":2,"d":true,"e":["y"]})", "x|1.5|2|1|y"},
        {R"({"a":"x","b":1.5,"c":2,"d":true,"e":["y"],"z":0})", "x|1.5|2|1|y"},
        {R"({"b":1.5,"a":"x","c":2})", "x|1.5|2|0|"},
        {R"({"a":"x","c":2,"b":1.5})", "x|1.5|2|0|"},
        {R"({"a":"x","b":1.5,"q":[1,{"r":2}],"c":null})", "x|1.5|none|0|"},
        {R"({ "a" : "x" , "b":1.5,"c":2})", "x|1.5|2|0|"},
        {R"({"\u0061":"x","b":1.5,"c":2})", "x|1.5|2|0|"},
        {R"({"a":"x","b":1.5,"c":2,"e":[],"d":false})", "x|1.5|2|0|"},
        {R"({"a":"x","b":1.5})", "x|1.5|none|0|"},
        {R"({"a":"x","c":2})", "missing field `b` at line 1 column 15"},
        {R"({"a":"x","a":"y","b":1,"c":2})", "duplicate field `a` at line 1 column 12"},
        {R"({"a":"x","b":1.5,"c":2,"b":3})", "duplicate field `b` at line 1 column 26"},
        {R"({"a":"x","b":"1.5","c":2})", "invalid type: string \"1.5\", expected f64 at line 1 column 18"},
        {R"({"a":"x","b":1.5,"c":2.5})", "invalid type: floating point `2.5`, expected i32 at line 1 column 24"},
        {R"({"a":"x","c":2.5,"b":1.5})", "invalid type: floating point `2.5`, expected i32 at line 1 column 16"},
        {R"({"a":"x","b":1.5,"c":2147483648 })",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 31"},
        {R"({"a":"x","b":-0,"c":-0})", "x|-0.0|0|0|"},
        {R"({"c":-0,"b":-0,"a":"x"})", "x|-0.0|0|0|"},
        {R"({"a":"x""b":1.5})", "expected `,` or `}` at line 1 column 9"},
        {R"({"a":"x","b":1.5,})", "trailing comma at line 1 column 18"},
        {R"({"a":"x","b":1.5,"c")", "EOF while parsing an object at line 1 column 20"},
        {R"({"a":"x",)", "EOF while parsing a value at line 1 column 9"},
    };
    for (const auto& [text, want] : cases) {
        auto s = json::from_text<Steps>(text);
        std::string got;
        if (!s) {
            got = s.error();
        } else {
            got = s->a + "|" + f64_text(s->b) + "|" + (s->c ? std::to_string(*s->c) : "none") + "|" +
                  (s->d ? "1" : "0") + "|";
            for (const auto& e : s->e) got += e;
        }
        EXPECT_EQ(got, want) << text;
    }
}
