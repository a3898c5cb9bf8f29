// tallyvane-demo-server: the loopback feed server of the tests, sending
// generated alerts, pattern alerts and news articles so that the program can
// be watched receiving live data on one machine.
//   tallyvane-demo-server [PORT] [INTERVAL_MS]
// Listens on 127.0.0.1 only.
//
// The alerts are rows as the alert server sends them: stamped now, of all
// eight kinds and the three tiers ("A", "B", "C"), with floats, countries,
// reverse splits, the HOD break details and, now and then, breaking news with
// keywords (some of it older than half an hour).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tests/support/generated_feed.hpp"
#include "tests/support/ws_test_server.hpp"

namespace {
volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

using Clock = std::chrono::system_clock;
using tallyvane::test::rfc3339_ms;

std::string pattern_message(const std::string& symbol, const char* pattern, char tier) {
    return fmt::format(
        R"({{"type":"Pattern","data":{{"symbol":"{}","pattern_type":"{}","direction":"long","entry_price":12.5,)"
        R"("stop_loss":11.9,"target":13.8,"tier":"{}","confidence":0.7,"timestamp":"{}","timeframe":"5m","notes":null}}}})",
        symbol, pattern, tier, rfc3339_ms(Clock::now()));
}

std::string news_message(const std::string& article_id, const std::string& symbol) {
    return fmt::format(
        R"({{"type":"Article","data":{{"article_id":"{}","source":"Benzinga","symbols":["{}"],)"
        R"("headline":"{} in the news","summary":null,"url":null,"author":null,"timestamp":"{}","created_at":null}}}})",
        article_id, symbol, symbol, rfc3339_ms(Clock::now()));
}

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

    static const char* patterns[] = {"bull_flag", "cup_and_handle", "ascending_triangle"};
    std::mt19937 rng(std::random_device{}());
    for (unsigned n = 0; !stop; ++n) {
        const std::string message = generated_alert_message(rng, n);
        if (server.push(kAlertsPath, {ServerStep::text(message)})) std::printf("alert %u\n", n);
        const std::string symbol = generated_symbol(rng());
        if (n % 5 == 0) server.push(kPatternsPath, {ServerStep::text(pattern_message(symbol, patterns[n % 3], "ABC"[n % 3]))});
        if (n % 7 == 0) server.push(kNewsPath, {ServerStep::text(news_message("demo-" + std::to_string(n), symbol))});
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
    return 0;
}
