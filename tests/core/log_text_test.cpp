#include <string>
#include <thread>
#include <vector>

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
        {"x\n2099-01-01T00:00:00.000000Z  INFO tallyvane_gui: FORGED",
         "x\\n2099-01-01T00:00:00.000000Z  INFO tallyvane_gui: FORGED"},
        {"\x1b[31mred\x1b[0m", "\\u{1b}[31mred\\u{1b}[0m"},
        {std::string("nul\0end", 7), "nul\\u{00}end"},
        {"del\x7f", "del\\u{7f}"},
        {"c1 \xc2\x9b"
         "2J",
         "c1 \\u{9b}2J"},
        {"caf\xc3\xa9 \xce\xbcSQZ \xf0\x9f\x93\xb0", "caf\xc3\xa9 \xce\xbcSQZ \xf0\x9f\x93\xb0"},
        {"bad \xff\xc3", "bad \\xFF\\xC3"},
        {"overlong \xc0\xaf surrogate \xed\xa0\x80", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80"},
        // Line and paragraph separators break the line in viewers; the
        // bidirectional controls reorder what follows them.
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "a\\u{2028}b\\u{2029}c"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae"
         "fdp.exe",
         "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}fdp.exe"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
        // Their neighbours stay: U+2027, U+202F, U+2065 and U+206A.
        {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"cut \xe2\x80", "cut \\xE2\\x80"},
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

// The held keys never reach a log line through outside text: a close reason
// holding the request target, an error text, a body cut to its limit. The
// secrets are the process's from then on, so each case names its own.
TEST(LogText, HiddenSecretsAreMaskedWhereverOutsideTextCarriesThem) {
    hide_secret("K1-sekret-0123456789");
    hide_secret("");  // hides nothing
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"/api/ws/news?api_key=K1-sekret-0123456789", "/api/ws/news?api_key=[redacted]"},
        {"K1-sekret-0123456789K1-sekret-0123456789 and K1-sekret-0123456789", "[redacted][redacted] and [redacted]"},
        {"K1-sekret-012345678 is not it", "K1-sekret-012345678 is not it"},
        // Masked before the escaping: a key next to a control is still found.
        {"bad\nK1-sekret-0123456789\x1b[0m", "bad\\n[redacted]\\u{1b}[0m"},
        {"nothing here", "nothing here"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
    EXPECT_EQ(url_for_log("wss://h/api/ws/alerts?x=K1-sekret-0123456789"), "wss://h/api/ws/alerts?x=[redacted]");
    EXPECT_EQ(without_secrets("a K1-sekret-0123456789 b"), "a [redacted] b");

    // Masked before the cut: a key across the limit shows no part of it.
    const std::string body = std::string(1010, 'a') + "K1-sekret-0123456789" + std::string(100, 'b');
    const std::string clipped = clip_payload(body);
    EXPECT_EQ(clipped.find("K1-sekret"), std::string::npos) << clipped;
    EXPECT_EQ(clipped, std::string(1010, 'a') + "[redacted]bbbb ... [1120 bytes in all]");

    // Marks shorter than their key move later text into what is shown: a
    // key that the first kilobyte and a key's length would cut is masked too.
    const std::string long_key = "K3-a-long-key-of-thirty-chars!";
    ASSERT_EQ(long_key.size(), 30u);
    hide_secret(long_key);
    const std::string twice = long_key + std::string(1000, 'a') + long_key + std::string(100, 'b');
    EXPECT_EQ(clip_payload(twice), "[redacted]" + std::string(1000, 'a') + "[redacted]bbbb ... [1120 bytes in all]");
    // A megabyte of text is cut as before.
    EXPECT_EQ(clip_payload(std::string(1 << 20, 'c')), std::string(1024, 'c') + " ... [1048576 bytes in all]");

    // A key that holds another is masked whole; the shorter is masked too.
    hide_secret("zz-short-key");
    hide_secret("xx-zz-short-key-xx");
    EXPECT_EQ(escape_controls("1 xx-zz-short-key-xx 2 zz-short-key"), "1 [redacted] 2 [redacted]");
}

TEST(LogText, TheNewestSecretsStayHidden) {
    for (std::size_t i = 0; i < kMaxHiddenSecrets + 5; ++i) hide_secret("rolling-secret-" + std::to_string(1000 + i));
    EXPECT_EQ(escape_controls("rolling-secret-1000"), "rolling-secret-1000");
    EXPECT_EQ(escape_controls("rolling-secret-" + std::to_string(1000 + kMaxHiddenSecrets + 4)), "[redacted]");
    // A secret hidden again counts as the newest.
    hide_secret("rolling-secret-1005");
    for (int i = 0; i < 3; ++i) hide_secret("rolling-secret-extra-" + std::to_string(i));
    EXPECT_EQ(escape_controls("rolling-secret-1005"), "[redacted]");
}

// Lines are masked on many threads while keys are hidden on another.
TEST(LogText, MaskingAndHidingRunOnManyThreadsAtOnce) {
    hide_secret("threads-key-000");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i)
                EXPECT_EQ(escape_controls("reason threads-key-000 end"), "reason [redacted] end");
        });
    threads.emplace_back([] {
        for (int i = 0; i < 200; ++i) hide_secret("threads-other-" + std::to_string(i % 10));
    });
    for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace tallyvane::log
