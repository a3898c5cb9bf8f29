// The program's one UTF-8 check: shortest forms up to U+10FFFF without
// surrogates, the same answer from each entry point, and the JSON reader,
// which checks strings with it, agreeing.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "types/json.hpp"
#include "types/utf8.hpp"

using namespace tallyvane;

namespace {

struct Case {
    std::string bytes;
    bool valid;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"", true},
        {"plain ASCII text, long enough to be read eight bytes at a time", true},
        {std::string("a\0b", 3), true},
        {"\xC2\x80", true},                  // U+0080, the first two-byte form
        {"caf\xC3\xA9", true},               // é
        {"\xDF\xBF", true},                  // U+07FF
        {"\xE0\xA0\x80", true},              // U+0800, the first three-byte form
        {"\xE2\x82\xAC", true},              // €
        {"\xED\x9F\xBF", true},              // U+D7FF, just below the surrogates
        {"\xEE\x80\x80", true},              // U+E000, just above them
        {"\xEF\xBF\xBF", true},              // U+FFFF
        {"\xF0\x90\x80\x80", true},          // U+10000, the first four-byte form
        {"\xF0\x9F\x98\x80 smile", true},    // 😀
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF, the last code point
        {"0123456789abcdef\xC3\xA9", true},  // after a run of ASCII
        // Overlong forms.
        {"\xC0\xAF", false},
        {"\xC1\xBF", false},
        {"\xE0\x80\xAF", false},
        {"\xE0\x9F\xBF", false},
        {"\xF0\x8F\xBF\xBF", false},
        // Surrogates.
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},
        // Past U+10FFFF.
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xF8\x88\x80\x80\x80", false},
        // Lone, missing or wrong continuation bytes; bytes that start nothing.
        {"\x80", false},
        {"ab\xBF", false},
        {"\xC3", false},
        {"\xE2\x82", false},
        {"\xF0\x9F\x98", false},
        {"\xC3(", false},
        {"\xE2(\xA1", false},
        {"\xE2\x82(", false},
        {"\xFE", false},
        {"\xFF", false},
        {"0123456789abcdef\xFF", false},
    };
    return all;
}

}  // namespace

TEST(Utf8, AcceptsShortestFormsOnly) {
    for (const auto& c : cases()) {
        EXPECT_EQ(utf8::valid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(!utf8::first_fault(c.bytes).has_value(), c.valid) << testing::PrintToString(c.bytes);
        // Walking the text by sequence lengths reaches its end exactly when
        // it is well-formed.
        size_t i = 0;
        while (i < c.bytes.size()) {
            const size_t n = utf8::sequence_length(c.bytes, i);
            if (n == 0) break;
            i += n;
        }
        EXPECT_EQ(i == c.bytes.size(), c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, FaultsSayWhereAndHow) {
    struct FaultCase {
        std::string bytes;
        size_t index, length;
        bool incomplete;
    };
    const std::vector<FaultCase> faults = {
        {"\xFF", 0, 1, false},      {"ab\x80", 2, 1, false},          {"x\xE2(\xA1", 1, 1, false},
        {"\xE2\x82(", 0, 2, false}, {"\xF0\x9F\x98(", 0, 3, false},   {"\xED\xA0\x80", 0, 1, false},
        {"\xC0\xAF", 0, 1, false},  {"ok \xC3\xA9 \xC3", 6, 1, true}, {"ab\xE2\x82", 2, 2, true},
    };
    for (const auto& f : faults) {
        const auto got = utf8::first_fault(f.bytes);
        ASSERT_TRUE(got) << testing::PrintToString(f.bytes);
        EXPECT_EQ(got->index, f.index) << testing::PrintToString(f.bytes);
        EXPECT_EQ(got->length, f.length) << testing::PrintToString(f.bytes);
        EXPECT_EQ(got->incomplete, f.incomplete) << testing::PrintToString(f.bytes);
    }
    EXPECT_EQ(utf8::replace_invalid("a\xFF"
                                    "b\xC3\xA9\xE2\x82"),
              "a\xEF\xBF\xBD"
              "b\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8::replace_invalid("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// A cut keeps whole characters only, and all of a text that is short enough.
TEST(Utf8, CutsFallBetweenCharacters) {
    struct Cut {
        std::string text;
        size_t max_bytes;
        size_t kept;
    };
    const Cut cuts[] = {
        {"abc", 5, 3},
        {"abc", 3, 3},
        {"abcdef", 3, 3},
        {"caf\xC3\xA9!", 4, 3},  // not inside the é
        {"caf\xC3\xA9!", 5, 5},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, 3},  // €€
        {"\xF0\x9F\x98\x80x", 3, 0},         // U+1F600 does not fit at all
        {"abc", 0, 0},
    };
    for (const auto& c : cuts)
        EXPECT_EQ(utf8::cut_point(c.text, c.max_bytes), c.kept) << c.text << " / " << c.max_bytes;
}

// A JSON string is refused for its bytes exactly when the check refuses them,
// and the entry points agree on random bytes.
TEST(Utf8, JsonStringsAndEntryPointsAgree) {
    std::vector<std::string> texts;
    for (const auto& c : cases())
        if (c.bytes.find('\0') == std::string::npos) texts.push_back(c.bytes);
    std::mt19937 rng(3);
    const unsigned char pool[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                  0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        const size_t n = rng() % 9;
        for (size_t k = 0; k < n; ++k) s += static_cast<char>(pool[rng() % sizeof pool]);
        texts.push_back(s);
    }
    for (const std::string& s : texts) {
        const bool ok = utf8::valid(s);
        ASSERT_EQ(!utf8::first_fault(s).has_value(), ok) << testing::PrintToString(s);
        ASSERT_EQ(utf8::valid(utf8::replace_invalid(s)), true) << testing::PrintToString(s);
        ASSERT_EQ(utf8::replace_invalid(s) == s, ok) << testing::PrintToString(s);
        auto v = json::Value::parse("\"" + s + "\"");
        ASSERT_EQ(v.ok(), ok) << testing::PrintToString(s);
        if (!ok) {
            ASSERT_EQ(v.error().rfind("invalid unicode code point", 0), 0u) << v.error();
        }
    }
}
