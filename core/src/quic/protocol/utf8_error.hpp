// The text of the first UTF-8 fault of received bytes, as the QUIC feed's
// errors name it (its reply line, its message payloads).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::quic_feed {

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte
// sequence from index I" for the first fault, or nullopt when bytes are
// UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace tallyvane::quic_feed
