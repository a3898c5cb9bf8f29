// tallyvane-demo-server: the loopback feed server of the tests, sending
// generated alerts, pattern alerts, news articles and news contexts, and
// answering the REST API with generated history (tests/demo/demo_api.hpp),
// so that every pane and dialog of the program can be watched at work on
// one machine.
//   tallyvane-demo-server [PORT] [INTERVAL_MS]
// Listens on 127.0.0.1 only. Ends with status 3 when the port is taken.
//
// The alerts are rows as the alert server sends them: stamped now, of all
// eight kinds and the three tiers ("A", "B", "C"), with floats, countries,
// reverse splits, the HOD break details and, now and then, breaking news with
// keywords (some of it older than half an hour).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "app/rest/news_articles.hpp"
#include "tests/demo/demo_api.hpp"
#include "tests/support/servers/generated_feed.hpp"
#include "tests/support/servers/ws_test_server.hpp"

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
    std::unique_ptr<WsTestServer> server;
    try {
        server = std::make_unique<WsTestServer>(
            WsTestServer::Options{.tls = false, .port = static_cast<std::uint16_t>(port)});
    } catch (const PortInUse& e) {
        std::fprintf(stderr, "tallyvane-demo-server: %s\n", e.what());
        return 3;
    }
    const std::string base = server->http_base();
    auto api = std::make_shared<DemoApi>(base);
    server->serve_http([api](std::string_view method, std::string_view target, std::string_view body) {
        auto answer = api->answer(method, target, body);
        std::printf("%.*s %.*s -> %d\n", static_cast<int>(method.size()), method.data(),
                    static_cast<int>(target.size()), target.data(), answer ? answer->status : 404);
        std::fflush(stdout);
        return answer;
    });
    std::printf("demo feeds on %s (API base URL %s), one alert every %d ms; Ctrl-C ends\n", server->ws_base().c_str(),
                base.c_str(), interval_ms);
    std::fflush(stdout);

    std::mt19937 rng(std::random_device{}());
    for (unsigned n = 0; !stop; ++n) {
        const auto now = GeneratedClock::now();
        const tallyvane::AlertRow alert = generated_alert(rng, n, now);
        if (server->push(kAlertsPath, {ServerStep::text(feed_message(alert))})) std::printf("alert %u\n", n);
        if (n % 9 == 4)
            server->push(kAlertsPath,
                         {ServerStep::text(feed_message(generated_news_context(rng, alert.symbol, now, base)))});
        if (n % 5 == 0) server->push(kPatternsPath, {ServerStep::text(feed_message(generated_pattern(rng, n, now)))});
        if (n % 7 == 0) {
            const auto published = std::chrono::floor<std::chrono::seconds>(now);
            const auto article = generated_article(generated_symbol(rng()), published, base);
            server->push(kNewsPath,
                         {ServerStep::text(feed_message(tallyvane::news_article_from_api(news_row_of(article))))});
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
    return 0;
}
