#include <string>

#include <gtest/gtest.h>

#include "core/log_text.hpp"

namespace tallyvane::log {
namespace {

TEST(LogText, EscapesWhatCouldForgeALineOrDriveTheTerminal) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text, \\ and \"quotes\"", "plain text, \\ and \"quotes\""},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"x\n2099-01-01T00:00:00.000000Z  INFO tallyvane_gui: FORGED", "x\\n2099-01-01T00:00:00.000000Z  INFO tallyvane_gui: FORGED"},
        {"\x1b[31mred\x1b[0m", "\\u{1b}[31mred\\u{1b}[0m"},
        {std::string("nul\0end", 7), "nul\\u{00}end"},
        {"del\x7f", "del\\u{7f}"},
        {"c1 \xc2\x9b" "2J", "c1 \\u{9b}2J"},
        {"caf\xc3\xa9 \xce\xbcSQZ \xf0\x9f\x93\xb0", "caf\xc3\xa9 \xce\xbcSQZ \xf0\x9f\x93\xb0"},
        {"bad \xff\xc3", "bad \\xFF\\xC3"},
        {"overlong \xc0\xaf surrogate \xed\xa0\x80", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

TEST(LogText, ClipsLongPayloadsAtAWholeCharacterWithTheirLength) {
    EXPECT_EQ(clip_payload(std::string(1024, 'a')), std::string(1024, 'a'));
    EXPECT_EQ(clip_payload(std::string(1025, 'a')), std::string(1024, 'a') + " ... [1025 bytes in all]");
    // A two-byte character straddling the limit is left out whole.
    const std::string text = std::string(1023, 'a') + "\xc3\xa9" + "tail";
    EXPECT_EQ(clip_payload(text), std::string(1023, 'a') + " ... [1029 bytes in all]");
    EXPECT_EQ(clip_payload("ab\ncd", 3), "ab\\n ... [5 bytes in all]");
}

TEST(LogText, UrlsLoseTheirKeyAndPasswordAndControls) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://h.example/api/x", "https://h.example/api/x"},
        {"https://user:secret@h.example:8443/api?x=1", "https://***@h.example:8443/api?x=1"},
        {"wss://user@h/api/ws/news?api_key=KEY", "wss://***@h/api/ws/news"},
        {"http://h/p?q=a@b", "http://h/p?q=a@b"},
        {"http://a:b@c@h/", "http://***@h/"},
        {"http://h/\r\nforged", "http://h/\\r\\nforged"},
        {"no scheme user:pw@h", "no scheme user:pw@h"},
    };
    for (const auto& c : cases) EXPECT_EQ(url_for_log(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tallyvane::log
