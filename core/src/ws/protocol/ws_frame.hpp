// One item read from a WebSocket connection (core/src/ws/ws_transport.hpp): a
// whole message, a control frame, or how the connection ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tallyvane::ws {

struct Frame {
    enum class Kind {
        Text,    // a whole text message; data holds its text
        Binary,  // a whole binary message; data holds its bytes
        Ping,    // a ping; data holds its payload
        Pong,    // a pong; data holds its payload
        Close,   // a close frame; code/reason when the frame carried them
        Error,   // the connection failed; data holds the error text
        End,     // the peer ended the stream without a close frame
    };
    Kind kind = Kind::End;
    std::string data;
    std::optional<std::uint16_t> close_code;  // Close only
    std::string close_reason;                 // Close only

    // A whole message (text or binary).
    bool is_message() const { return kind == Kind::Text || kind == Kind::Binary; }
    // A ping or a pong.
    bool is_control() const { return kind == Kind::Ping || kind == Kind::Pong; }
    // The last item of a connection: Close, Error or End.
    bool is_final() const { return kind == Kind::Close || kind == Kind::Error || kind == Kind::End; }
};

}  // namespace tallyvane::ws
