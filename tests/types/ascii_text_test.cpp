// ASCII case and white space of protocol texts (types/ascii_text.hpp): only A
// to Z change case, and trimming takes exactly the characters it is given.
#include <gtest/gtest.h>

#include <string>

#include "types/ascii_text.hpp"

namespace tallyvane {
namespace {

TEST(AsciiText, CaseOfTheLettersAToZAlone) {
    struct Case {
        std::string in, lower;
    };
    const Case cases[] = {
        {"", ""},
        {"HTTPS", "https"},
        {"Content-Type", "content-type"},
        {"ISO-8859-1", "iso-8859-1"},
        {"AZaz09@[`{", "azaz09@[`{"},                // the neighbours of A-Z and a-z stay
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // "ÉTÉ": bytes above 0x7F stay
        {"\xC0\xDE", "\xC0\xDE"},                    // Latin-1 capitals stay
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(text::lower(c.in), c.lower) << c.in;

    EXPECT_TRUE(text::iequals("Location", "LOCATION"));
    EXPECT_TRUE(text::iequals("", ""));
    EXPECT_FALSE(text::iequals("Location", "Locatio"));
    EXPECT_FALSE(text::iequals("\xC3\xA9", "\xC3\x89"));  // é and É are other bytes
    EXPECT_FALSE(text::iequals("[", "{"));
    EXPECT_TRUE(text::istarts_with("HTTPS://h", "https://"));
    EXPECT_TRUE(text::istarts_with("http", ""));
    EXPECT_FALSE(text::istarts_with("http", "http://"));
    EXPECT_FALSE(text::istarts_with(" https://h", "https://"));
}

TEST(AsciiText, TrimTakesTheCharactersGiven) {
    struct Case {
        std::string in, chars, front, back, both;
    };
    const std::string web(text::kWebSpace);
    const Case cases[] = {
        {"", web, "", "", ""},
        {" \t\r\n\f", web, "", "", ""},
        {"\t utf-8 \r\n", web, "utf-8 \r\n", "\t utf-8", "utf-8"},
        {"\vx\v", web, "\vx\v", "\vx\v", "\vx\v"},  // the vertical tab is no web space
        {"a b", web, "a b", "a b", "a b"},
        {" \tv\r\n", " \t", "v\r\n", " \tv\r\n", "v\r\n"},
        {"\r v", " \t", "\r v", "\r v", "\r v"},
        {"xxaxx", "x", "axx", "xxa", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trim_front(c.in, c.chars), c.front) << c.in;
        EXPECT_EQ(text::trim_back(c.in, c.chars), c.back) << c.in;
        EXPECT_EQ(text::trim(c.in, c.chars), c.both) << c.in;
    }
    EXPECT_EQ(text::trim(" \f x \n"), "x");
    static_assert(text::trim("  a  ") == "a");
    static_assert(text::lower('Q') == 'q' && text::lower('@') == '@');
}

}  // namespace
}  // namespace tallyvane
