// The close frame of a WebSocket connection without its I/O: how a close is
// shown in log lines, and which close codes break the protocol.
#pragma once

#include <cstdint>
#include <string>

#include "core/src/ws/protocol/ws_frame.hpp"

namespace tallyvane::ws {

// How a close frame is shown in log lines: `code 1000, reason "bye"` (a
// double quote or backslash in the reason escaped with a backslash), or
// "no close code" for a close frame that carried none.
std::string describe_close(const Frame& close);

// True for a close code that RFC 6455 (section 7.4) does not define: 5000
// and above. A peer's close with such a code fails the connection; the
// reserved codes below 5000 the WebSocket library refuses itself.
bool close_code_breaks_protocol(std::uint16_t code);

}  // namespace tallyvane::ws
