// What the benchmarks that run whole programs share: a free loopback port for
// a server of their own, a process's CPU time, the render environment of the
// floor, and generated alert rows to start the program (its alert cache) and
// the page's floor (its feed) with.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/servers/generated_feed.hpp"

namespace tallyvane::bench {

// The render environment the program sets for itself on a machine without a
// GPU render node; the floor gets it from here.
inline const std::map<std::string, std::optional<std::string>> kRenderEnv = {
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"GDK_GL", "disable"}, {"NO_COLOR", "1"}};

// A loopback port that nothing listened on a moment ago.
inline int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

// CPU seconds (user and system) a process has used, or -1.
inline double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// count generated alert rows, newest first, a second apart up to now: as a
// JSON array (the program's alert cache) and as JSON lines (the floor's
// feed). The same seed each time, so every side of a run starts alike.
struct Rows {
    std::string array;
    std::string lines;
};
inline Rows generated_rows(unsigned count) {
    std::mt19937 rng(5);
    Rows r;
    r.array = "[";
    const auto now = test::GeneratedClock::now();
    for (unsigned n = 0; n < count; ++n) {
        const std::string row = test::generated_alert(rng, n, now - std::chrono::seconds(count - n)).serialize();
        r.array += (n ? "," : "") + row;
        r.lines += row + "\n";
    }
    r.array += "]";
    return r;
}

}  // namespace tallyvane::bench
