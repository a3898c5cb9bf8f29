// The login of the QUIC alert feed without I/O: the login line, the reply
// line fed byte by byte and its verdict, and the UTF-8 fault texts of the
// reply line and the message payloads.
#include "core/src/quic/protocol/quic_login.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/src/quic/protocol/utf8_error.hpp"

namespace tallyvane {
namespace {

TEST(QuicFeedLogin, LoginLineEscapesTheKey) {
    struct Case {
        std::optional<std::string> key;
        std::string line;
    };
    const Case cases[] = {
        {std::nullopt, "{\"action\":\"auth\",\"api_key\":\"\"}\n"},
        {std::string(""), "{\"action\":\"auth\",\"api_key\":\"\"}\n"},
        {std::string("abc-DEF_123"), "{\"action\":\"auth\",\"api_key\":\"abc-DEF_123\"}\n"},
        {std::string("a\"b\\c"), "{\"action\":\"auth\",\"api_key\":\"a\\\"b\\\\c\"}\n"},
        {std::string("\x01\x1f\n\t\r\b\f"), "{\"action\":\"auth\",\"api_key\":\"\\u0001\\u001f\\n\\t\\r\\b\\f\"}\n"},
        {std::string("caf\xc3\xa9/\x7f"), "{\"action\":\"auth\",\"api_key\":\"caf\xc3\xa9/\x7f\"}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(quic_feed::login_line(c.key), c.line);
}

// A sequence cut off by the end of the input is "incomplete"; a byte that cannot continue it is
// "invalid", counting the bytes taken so far, so the lead and one continuation before "(" give 2.
TEST(QuicFeedLogin, Utf8FaultTexts) {
    struct Case {
        std::string bytes;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"plain {\"ok\"}", std::nullopt},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", std::nullopt},
        {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xc3", "incomplete utf-8 byte sequence from index 0"},
        {"x\xe2(\xa1", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xe2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xf0\x9f\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(quic_feed::utf8_error(c.bytes), c.error) << c.bytes;
}

// Feeds bytes one at a time until the line is complete or refused; what
// came out: "line:<text>", "error:<text>", or "more" when the bytes ran out
// first; "+N" counts the bytes not taken.
std::string feed(const std::string& bytes) {
    // Pushed one byte at a time, as a reader that takes single bytes would.
    quic_feed::ReplyLine line;
    std::size_t used = 0;
    // The loop stops on the byte that completes or refuses the line, so used then indexes that
    // byte.
    while (used < bytes.size() &&
           line.push(static_cast<std::uint8_t>(bytes[used])) == quic_feed::ReplyLine::State::NeedMore)
        ++used;
    // The bytes ran out before a line feed or a refusal.
    if (line.state() == quic_feed::ReplyLine::State::NeedMore) return "more";
    // Counts the deciding byte as taken, so that only the bytes after it are reported.
    ++used;
    auto taken = line.take();
    // take() yields either the line or the fault text.
    std::string out = taken ? "line:" + *taken : "error:" + taken.error();
    // For "{\"ok\":false}\ntrailing", the first 13 bytes run through the line feed, leaving 8, so
    // the result ends in "+8".
    if (used < bytes.size()) out += "+" + std::to_string(bytes.size() - used);
    return out;
}

// The 4097th x is refused as it arrives, so its line feed stays untaken and shows as "+1"; UTF-8
// faults are reported once the line feed arrives, with their index in the line.
TEST(QuicFeedLogin, ReplyLineEndsAtTheFirstLineFeed) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string out;
    } cases[] = {
        {"ok", "{\"status\":\"ok\"}\n", "line:{\"status\":\"ok\"}"},
        {"bytes after the line are not taken", "{\"ok\":false}\ntrailing", "line:{\"ok\":false}+8"},
        {"empty line", "\n", "line:"},
        {"carriage return kept", "no\r\n", "line:no\r"},
        {"no line feed yet", "{\"status\":\"ok\"}", "more"},
        {"4096 bytes", std::string(4096, 'x') + "\n", "line:" + std::string(4096, 'x')},
        {"4097 bytes", std::string(4097, 'x') + "\n", "error:Response too large+1"},
        {"not UTF-8", "\"ok\"\xff\n", "error:invalid utf-8 sequence of 1 bytes from index 4"},
        {"incomplete UTF-8", "\"ok\"\xe2\x82\n", "error:incomplete utf-8 byte sequence from index 4"},
        {"UTF-8", "caf\xc3\xa9\n", "line:caf\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(feed(c.bytes), c.out) << c.what;
}

// The accepted cases show that the quoted "ok" is enough, even as a key whose value is false,
// while a bare ok in either case is refused with the whole line quoted.
TEST(QuicFeedLogin, ReplyVerdictWantsOkInQuotes) {
    struct Case {
        const char* line;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"{\"status\":\"ok\"}", nullptr},
        {"{\"ok\":false}", nullptr},
        {"\"ok\"", nullptr},
        {"OK", "QUIC auth failed: OK"},
        {"ok", "QUIC auth failed: ok"},
        {"{\"status\":\"denied\"}", "QUIC auth failed: {\"status\":\"denied\"}"},
        {"", "QUIC auth failed: "},
    };
    for (const auto& c : cases) {
        auto v = quic_feed::reply_verdict(c.line);
        if (!c.error) {
            EXPECT_TRUE(v.ok()) << c.line;
        } else {
            // ASSERT stops the test here, so error() is never read from an accepted verdict.
            ASSERT_FALSE(v.ok()) << c.line;
            EXPECT_EQ(v.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace tallyvane
