// The message framing of the QUIC alert feed as a pure decoder: bytes fed in
// pieces of any size, several messages in one piece, the length limit, empty
// payloads, UTF-8 faults, and the room a reader is asked to fill.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/quic/protocol/quic_framing.hpp"

namespace tallyvane::quic_feed {
namespace {

using namespace std::string_literals;

// 4-byte big-endian length, then payload.
std::string framed_as(std::uint32_t length, std::string_view payload) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xff);
    out += payload;
    return out;
}
std::string framed(std::string_view payload) { return framed_as(static_cast<std::uint32_t>(payload.size()), payload); }

// Feeds the pieces in order and tells what came out: "msg:<payload>" for
// each message, then "too large:<n>", "not utf8:<text>" or, when the
// pieces ran out inside a message, "more"; "left:<n>" counts the bytes not
// taken after a fault.
std::vector<std::string> decode(const std::vector<std::string>& pieces, std::uint32_t max_payload = 8) {
    MessageDecoder decoder(max_payload);
    std::vector<std::string> out;
    std::size_t left = 0;
    bool stopped = false;
    for (const auto& piece : pieces) {
        std::string_view input = piece;
        if (stopped) {
            left += input.size();
            continue;
        }
        for (;;) {
            const auto state = decoder.feed(input);
            if (state == MessageDecoder::State::Message) {
                out.push_back("msg:" + decoder.take_message());
                continue;
            }
            if (state == MessageDecoder::State::TooLarge) {
                out.push_back("too large:" + std::to_string(decoder.announced()));
                stopped = true;
            } else if (state == MessageDecoder::State::NotUtf8) {
                out.push_back("not utf8:" + decoder.error());
                stopped = true;
            }
            break;
        }
        if (stopped) left += input.size();
    }
    if (decoder.in_message()) out.push_back("more");
    if (stopped) out.push_back("left:" + std::to_string(left));
    return out;
}

TEST(QuicFraming, DecodesPiecesOfAnySize) {
    const std::string two = framed("ab");
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> want;
    } cases[] = {
        {"whole", {two}, {"msg:ab"}},
        {"length split 1+3", {two.substr(0, 1), two.substr(1)}, {"msg:ab"}},
        {"length split 3+1", {two.substr(0, 3), two.substr(3)}, {"msg:ab"}},
        {"byte by byte", {"\0"s, "\0"s, "\0"s, "\x02", "a", "b"}, {"msg:ab"}},
        {"payload split", {two.substr(0, 5), two.substr(5)}, {"msg:ab"}},
        {"empty pieces between", {"", two.substr(0, 2), "", two.substr(2), ""}, {"msg:ab"}},
        {"zero length", {framed("")}, {"msg:"}},
        {"at the limit", {framed("12345678")}, {"msg:12345678"}},
        {"several in one piece", {framed("a") + framed("") + framed("bcd")}, {"msg:a", "msg:", "msg:bcd"}},
        {"second split across pieces", {framed("a") + two.substr(0, 3), two.substr(3)}, {"msg:a", "msg:ab"}},
        {"UTF-8 payload", {framed("\xc3\xa9\xe2\x82\xac")}, {"msg:\xc3\xa9\xe2\x82\xac"}},
        {"ends inside the length", {"\0\0"s}, {"more"}},
        {"ends inside the payload", {framed_as(5, "abc")}, {"more"}},
        {"after a message, inside the next length", {framed("a") + "\0"s}, {"msg:a", "more"}},
        {"over the limit", {framed_as(9, "123456789") + framed("a")}, {"too large:9", "left:14"}},
        {"largest length", {"\xff\xff\xff\xff" + std::string("xyz")}, {"too large:4294967295", "left:3"}},
        {"over the limit after a message", {framed("ok") + framed_as(100, "")}, {"msg:ok", "too large:100", "left:0"}},
        {"not UTF-8",
         {framed("\xff") + framed("a")},
         {"not utf8:invalid utf-8 sequence of 1 bytes from index 0", "left:5"}},
        {"cut sequence", {framed("ab\xc3"), "x"}, {"not utf8:incomplete utf-8 byte sequence from index 2", "left:1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.pieces), c.want) << c.name;
}

TEST(QuicFraming, TheProgramsLimitIsAMillionBytes) {
    EXPECT_EQ(decode({framed(std::string(1000000, 'x'))}, kMaxPayload).at(0).size(), 4u + 1000000u);
    EXPECT_EQ(decode({framed_as(1000001, "")}, kMaxPayload), (std::vector<std::string>{"too large:1000001", "left:0"}));
}

TEST(QuicFraming, RoomIsExactlyWhatTheMessageLacks) {
    // A reader that fills the room with exact reads takes the length, then
    // the payload, and nothing after it.
    MessageDecoder decoder;
    EXPECT_EQ(decoder.room().size(), 4u);
    EXPECT_FALSE(decoder.in_message());
    const std::string head = framed_as(300, "");
    std::copy(head.begin(), head.begin() + 3, decoder.room().begin());
    EXPECT_EQ(decoder.commit(3), MessageDecoder::State::NeedMore);
    EXPECT_TRUE(decoder.in_message());
    ASSERT_EQ(decoder.room().size(), 1u);
    decoder.room()[0] = static_cast<std::uint8_t>(head[3]);
    EXPECT_EQ(decoder.commit(1), MessageDecoder::State::NeedMore);
    EXPECT_EQ(decoder.announced(), 300u);
    ASSERT_EQ(decoder.room().size(), 300u);
    std::fill(decoder.room().begin(), decoder.room().end(), 'p');
    EXPECT_EQ(decoder.commit(300), MessageDecoder::State::Message);
    EXPECT_TRUE(decoder.room().empty()) << "no room until the message is taken";
    EXPECT_EQ(decoder.take_message(), std::string(300, 'p'));
    EXPECT_EQ(decoder.room().size(), 4u);
    EXPECT_FALSE(decoder.in_message());

    // A zero length completes with the length alone; a fault leaves no room.
    const std::string empty = framed("");
    std::copy(empty.begin(), empty.end(), decoder.room().begin());
    EXPECT_EQ(decoder.commit(4), MessageDecoder::State::Message);
    EXPECT_EQ(decoder.take_message(), "");
    const std::string huge = framed_as(kMaxPayload + 1, "");
    std::copy(huge.begin(), huge.end(), decoder.room().begin());
    EXPECT_EQ(decoder.commit(4), MessageDecoder::State::TooLarge);
    EXPECT_TRUE(decoder.room().empty());
    EXPECT_EQ(decoder.take_message(), "");
    EXPECT_EQ(decoder.state(), MessageDecoder::State::TooLarge);
}

}  // namespace
}  // namespace tallyvane::quic_feed
