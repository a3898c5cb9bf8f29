// The close frame of a WebSocket connection without its I/O: its text in log
// lines, and the close codes that break the protocol.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/src/ws/protocol/ws_close.hpp"

namespace tallyvane::ws {
namespace {

TEST(WsClose, DescribesTheCloseFrame) {
    struct Case {
        std::optional<std::uint16_t> code;
        std::string reason;
        std::string text;
    } cases[] = {
        {std::nullopt, "", "no close code"},
        {std::nullopt, "ignored without a code", "no close code"},
        {1000, "bye", "code 1000, reason \"bye\""},
        {1001, "", "code 1001, reason \"\""},
        {4999, "say \"hi\"", "code 4999, reason \"say \\\"hi\\\"\""},
        {1011, "a\\b", "code 1011, reason \"a\\\\b\""},
        // Control characters are the log's to escape (log::escape_controls).
        {1000, "two\nlines", "code 1000, reason \"two\nlines\""},
    };
    for (const auto& c : cases) {
        Frame close;
        close.kind = Frame::Kind::Close;
        close.close_code = c.code;
        close.close_reason = c.reason;
        EXPECT_EQ(describe_close(close), c.text);
    }
}

TEST(WsClose, CodesFromFiveThousandUpBreakTheProtocol) {
    struct Case {
        std::uint16_t code;
        bool breaks;
    } cases[] = {
        {1000, false}, {1005, false}, {2999, false}, {3000, false}, {4999, false}, {5000, true}, {65535, true},
    };
    for (const auto& c : cases) EXPECT_EQ(close_code_breaks_protocol(c.code), c.breaks) << c.code;
}

}  // namespace
}  // namespace tallyvane::ws
