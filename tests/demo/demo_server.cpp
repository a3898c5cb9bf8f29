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

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "tests/support/ws_test_server.hpp"

namespace {
volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

using Clock = std::chrono::system_clock;

// RFC 3339 in UTC with milliseconds.
std::string rfc3339(Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", fmt::gmtime(Clock::to_time_t(t)), static_cast<int>(ms));
}

struct Kind {
    const char* wire;
    char code;
    const char* display;
};
constexpr Kind kKinds[] = {
    {"hod_break", 'H', "HOD Break"},          {"lod_break", 'L', "LOD Break"},
    {"volume_acceleration", 'V', "Vol Accel"}, {"top_reversal", 'T', "Top Rev"},
    {"bottom_reversal", 'B', "Bot Rev"},       {"squeeze", 'S', "Squeeze"},
    {"micro_squeeze", 'M', "Micro Squeeze"},   {"open_momentum", 'O', "Open Momentum"},
};

struct Company {
    const char* symbol;
    const char* name;
    const char* sector;
    const char* industry;
    const char* country;  // alpha-3 or alpha-2 as the server has it, or null
};
constexpr Company kCompanies[] = {
    {"ABCD", "Abcd Holdings Inc", "Healthcare", "Biotechnology", "USA"},
    {"QRST", "Qrst Therapeutics", "Healthcare", "Drug Manufacturers", "CAN"},
    {"MNOP", "Mnop Mining Corp", "Basic Materials", "Gold", "AUS"},
    {"WXYZ", "Wxyz Semiconductor", "Technology", "Semiconductors", "TWN"},
    {"EFGH", "Efgh Digital Assets", "Financial Services", "Capital Markets", "CYM"},
    {"IJKL", "Ijkl Energy Ltd", "Energy", "Oil & Gas E&P", "GB"},
    {"UVWX", "Uvwx Robotics", "Technology", "Software - Application", "ISR"},
    {"GHIJ", "Ghij Shipping", "Industrials", "Marine Shipping", nullptr},
};

// A JSON string, or null.
std::string text_or_null(const char* s) { return s ? fmt::format("\"{}\"", s) : "null"; }

std::string volume_text(long long v) {
    if (v >= 1000000) return fmt::format("{:.1f}M", static_cast<double>(v) / 1e6);
    if (v >= 1000) return fmt::format("{:.0f}K", static_cast<double>(v) / 1e3);
    return std::to_string(v);
}

std::string alert_message(std::mt19937& rng, unsigned n) {
    const Kind& kind = kKinds[rng() % 8];
    const Company& co = kCompanies[rng() % 8];
    const char tier = "ABC"[rng() % 3];
    const auto now = Clock::now();
    const double price = 0.5 + static_cast<double>(rng() % 3000) / 100.0;
    const double move_percent = (static_cast<double>(rng() % 400) - 80.0) / 10.0;
    const long long volume = 20000 + static_cast<long long>(rng() % 3000000);
    const double ratio = static_cast<double>(rng() % 90) / 10.0 + 0.5;
    const long long float_shares = 400000 + static_cast<long long>(rng() % 90000000);
    const bool news = rng() % 4 == 0;

    std::string extra;
    if (kind.code == 'H') {
        const unsigned breaks = 1 + rng() % 7;
        extra += fmt::format(R"(,"break_count":{},"acceleration_ratio":{:.1f},"break_velocity":{:.1f},"move_from_close":{:.1f})",
                             breaks, 1.0 + static_cast<double>(rng() % 60) / 10.0,
                             static_cast<double>(rng() % 40) / 10.0, move_percent + 3.0);
    }
    if (news) {
        static const char* keywords[] = {"FDA", "AI", "Crypto", "Prediction Market", "Merger", "Offering"};
        const unsigned count = 1 + rng() % 5;
        std::string list;
        for (unsigned i = 0; i < count; ++i) list += fmt::format("{}\"{}\"", i ? "," : "", keywords[(n + i) % 6]);
        // Every third piece of news is more than half an hour old.
        const auto news_time = now - std::chrono::minutes(rng() % 3 == 0 ? 45 : 3);
        extra += fmt::format(
            R"(,"breaking_news_keywords":[{}],"has_breaking_news":true,"news_sentiment":{:.2f},"latest_news_ts":"{}",)"
            R"("news_headline":"{} announces results ahead of expectations and raises guidance")",
            list, (static_cast<double>(rng() % 200) - 100.0) / 100.0, rfc3339(news_time), co.name);
    } else {
        extra += R"(,"has_breaking_news":false)";
    }
    const std::string signals = kind.code == 'T' || kind.code == 'B' ? R"(["rsi_divergence","volume_climax"])" : "[]";
    const std::string split =
        rng() % 6 == 0 ? "\"" + rfc3339(now - std::chrono::hours(24 * (rng() % 120))) + "\"" : "null";
    return fmt::format(
        R"({{"type":"Alert","data":{{"timestamp":"{}","bar_timestamp":"{}","symbol":"{}","alert_type":"{}",)"
        R"("alert_type_code":"{}","alert_type_display":"{}","price":{:.2f},"move_amount":{:.2f},"move_percent":{:.1f},)"
        R"("volume":{},"volume_display":"{}","volume_ratio":{:.1f},"tier":"{}","tier_display":"{}",)"
        R"("details":"{} at ${:.2f} on {:.1f}x relative volume","country":{},"float_display":"{}","float_shares":{},)"
        R"("short_percent":12.5,"reverse_split_date":{},"market_cap_display":"$120M","company_name":"{}",)"
        R"("sector":"{}","industry":"{}","data_source":"demo","recommendation":"CAUTION","confidence_score":0.7,)"
        R"("historical_win_rate":0.55,"sample_size":120,"reasoning":["relative volume"],"reversal_signals":{},)"
        R"("subscription_type":"pro"{}}}}})",
        rfc3339(now), rfc3339(now - std::chrono::seconds(30)), co.symbol, kind.wire, kind.code, kind.display, price,
        price * move_percent / 100.0, move_percent, volume, volume_text(volume), ratio, tier, tier, kind.display,
        price, ratio, text_or_null(co.country), volume_text(float_shares), float_shares, split, co.name, co.sector,
        co.industry, signals, extra);
}

std::string pattern_message(const std::string& symbol, const char* pattern, char tier) {
    return fmt::format(
        R"({{"type":"Pattern","data":{{"symbol":"{}","pattern_type":"{}","direction":"long","entry_price":12.5,)"
        R"("stop_loss":11.9,"target":13.8,"tier":"{}","confidence":0.7,"timestamp":"{}","timeframe":"5m","notes":null}}}})",
        symbol, pattern, tier, rfc3339(Clock::now()));
}

std::string news_message(const std::string& article_id, const std::string& symbol) {
    return fmt::format(
        R"({{"type":"Article","data":{{"article_id":"{}","source":"Benzinga","symbols":["{}"],)"
        R"("headline":"{} in the news","summary":null,"url":null,"author":null,"timestamp":"{}","created_at":null}}}})",
        article_id, symbol, symbol, rfc3339(Clock::now()));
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
        const std::string message = alert_message(rng, n);
        if (server.push(kAlertsPath, {ServerStep::text(message)})) std::printf("alert %u\n", n);
        const std::string symbol = kCompanies[rng() % 8].symbol;
        if (n % 5 == 0) server.push(kPatternsPath, {ServerStep::text(pattern_message(symbol, patterns[n % 3], "ABC"[n % 3]))});
        if (n % 7 == 0) server.push(kNewsPath, {ServerStep::text(news_message("demo-" + std::to_string(n), symbol))});
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
    return 0;
}
