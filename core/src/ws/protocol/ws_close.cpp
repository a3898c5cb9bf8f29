/*
 * Turns a close frame into text for log lines, and picks out the close codes that make a peer's
 * close fail the connection.
 */
#include "core/src/ws/protocol/ws_close.hpp"

namespace tallyvane::ws {

std::string describe_close(const Frame& close) {
    if (!close.close_code) return "no close code";
    std::string out = "code " + std::to_string(*close.close_code) + ", reason \"";
    for (char c : close.close_reason) {
        // A reason a"b shows as "a\"b", so the closing quote stays the last one.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool close_code_breaks_protocol(std::uint16_t code) { return code >= 5000; }

}  // namespace tallyvane::ws
