// tallyvane-demo-server: the loopback feed server of the tests, sending a few
// generated alerts, pattern alerts and news articles so that the program can
// be watched receiving live data on one machine.
//   tallyvane-demo-server [PORT] [INTERVAL_MS]
// Listens on 127.0.0.1 only.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "tests/support/feed_samples.hpp"
#include "tests/support/ws_test_server.hpp"

namespace {
volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    using namespace tallyvane::test;
    const int port = argc > 1 ? std::atoi(argv[1]) : 9100;
    const int interval_ms = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (port <= 0 || port > 65535 || interval_ms <= 0) {
        std::fprintf(stderr, "usage: %s [PORT] [INTERVAL_MS]\n", argv[0]);
        return 2;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    WsTestServer server({.tls = false, .port = static_cast<std::uint16_t>(port)});
    std::printf("demo feeds on %s (API base URL %s), one alert every %d ms; Ctrl-C ends\n", server.ws_base().c_str(),
                server.http_base().c_str(), interval_ms);
    std::fflush(stdout);

    const char* symbols[] = {"ABCD", "QRST", "MNOP", "WXYZ", "EFGH"};
    const char tiers[] = {'A', 'B', 'C'};
    std::mt19937 rng(std::random_device{}());
    for (unsigned n = 0; !stop; ++n) {
        const std::string symbol = symbols[rng() % 5];
        const double price = 1.0 + static_cast<double>(rng() % 2000) / 100.0;
        if (server.push(kAlertsPath, {ServerStep::text(alert_message(symbol, tiers[rng() % 3], price))}))
            std::printf("alert %u: %s\n", n, symbol.c_str());
        if (n % 5 == 0) server.push(kPatternsPath, {ServerStep::text(pattern_message(symbol, "bull_flag"))});
        if (n % 7 == 0)
            server.push(kNewsPath, {ServerStep::text(news_message("demo-" + std::to_string(n), symbol + " in the news"))});
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
    return 0;
}
