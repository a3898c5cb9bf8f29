// The login of the QUIC alert feed without its I/O: the line the client
// sends on the control stream, and the server's reply line read and judged.
//
// ReplyLine is fed the reply's bytes one at a time (the session reads one
// byte at a time, so that nothing after the line is read) and says when the
// line is complete; reply_verdict then says whether the login was accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.hpp"

namespace tallyvane::quic_feed {

// The longest reply line accepted, in bytes before its line feed.
inline constexpr std::size_t kMaxReplyLine = 4096;

// "{"action":"auth","api_key":"KEY"}" and a line feed, written by the JSON
// writer (the key escaped as a JSON string's content; no key: "").
std::string login_line(const std::optional<std::string>& api_key);

// The reply line: bytes up to the first line feed, at most kMaxReplyLine of
// them, UTF-8.
class ReplyLine {
public:
    enum class State {
        NeedMore,  // no line feed yet
        Line,      // the line feed came: take()
        TooLarge,  // more than kMaxReplyLine bytes before a line feed; nothing more is taken
    };

    // One byte of the reply; the bytes after a Line or TooLarge are not
    // taken.
    State push(std::uint8_t byte);
    State state() const { return state_; }
    // Line: the line without its line feed (a carriage return before it is
    // kept), or the text of its first UTF-8 fault (utf8_error). TooLarge:
    // the error "Response too large".
    Result<std::string> take();

private:
    State state_ = State::NeedMore;
    std::string line_;
};

// Whether the reply line accepts the login: it holds "ok" in double quotes
// anywhere ({"status":"ok"}); else the error "QUIC auth failed: <line>".
Result<void> reply_verdict(std::string_view line);

}  // namespace tallyvane::quic_feed
