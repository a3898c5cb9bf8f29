// The TCP options the WebSocket transport sets on a connected socket.
#pragma once

#include <string>

namespace tallyvane {

// TCP_NODELAY; a failure is ignored.
void set_no_delay(int fd);

// SO_KEEPALIVE, TCP_KEEPIDLE 30 s and TCP_KEEPINTVL 10 s: "enabled" when all
// three took effect; a failing step leaves out the ones after it and gives
// "unavailable".
std::string set_keepalive(int fd);

}  // namespace tallyvane
