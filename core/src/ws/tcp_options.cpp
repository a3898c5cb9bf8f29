/*
 * Sets socket options on a raw descriptor; only set_keepalive reports a failure, through its
 * returned text.
 */
#include "core/src/ws/tcp_options.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tallyvane {

void set_no_delay(int fd) {
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string set_keepalive(int fd) {
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) return "unavailable";
    // TCP_KEEPCNT is not set here, so the probe count stays at the system's default.
    int idle = 30;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0) return "unavailable";
    int interval = 10;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) return "unavailable";
    return "enabled";
}

}  // namespace tallyvane
