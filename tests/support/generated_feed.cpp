/*
 * Builds random alert messages in the JSON shape the alert server sends, from fixed tables of
 * alert kinds and companies. Every field except the timestamps is drawn from the caller's mt19937,
 * so one seed gives the same run of fields each time. rfc3339_ms stamps the times, and volume_text
 * writes the short volume and float strings. generated_alert_message joins all of it into one fmt
 * template, adding an extra tail for HOD breaks and for news.
 */
#include "tests/support/generated_feed.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace tallyvane::test {
namespace {

using Clock = std::chrono::system_clock;

// The code picks the extra fields: 'H' adds the break details, and 'T' and 'B' add the reversal
// signals.
struct Kind {
    const char* wire;
    char code;
    const char* display;
};
// Indexed with rng() % 8, so a ninth entry would never be picked unless that modulus changes too.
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
// Indexed with % 8 by generated_symbol and generated_alert_message. The last entry's null country
// comes out as JSON null through text_or_null.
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

// For example, 1,234,567 gives "1.2M", 45,300 gives "45K", and 999 gives "999".
std::string volume_text(long long v) {
    if (v >= 1000000) return fmt::format("{:.1f}M", static_cast<double>(v) / 1e6);
    if (v >= 1000) return fmt::format("{:.0f}K", static_cast<double>(v) / 1e3);
    return std::to_string(v);
}

}  // namespace

// The milliseconds are the epoch millisecond count mod 1000, written after the whole seconds that
// gmtime gives in UTC. A time 234 ms past a second ends in ".234Z".
std::string rfc3339_ms(Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", fmt::gmtime(Clock::to_time_t(t)), static_cast<int>(ms));
}

// Symbols repeat every eight: n = 9 gives kCompanies[1], "QRST".
const char* generated_symbol(unsigned n) { return kCompanies[n % 8].symbol; }

// Each rng() call takes the next number, so the order of the draws fixes which value each field
// gets for a seed. The draws made only for HOD breaks, news and splits shift every draw after
// them.
std::string generated_alert_message(std::mt19937& rng, unsigned n) {
    const Kind& kind = kKinds[rng() % 8];
    const Company& co = kCompanies[rng() % 8];
    const char tier = "ABC"[rng() % 3];
    const auto now = Clock::now();
    // 0.50 to 30.49 in cents: rng() % 3000 gives 0..2999, which divided by 100 and plus 0.5 lands
    // in that range.
    const double price = 0.5 + static_cast<double>(rng() % 3000) / 100.0;
    // -8.0 to 31.9: for example, 0 gives (0 - 80) / 10 = -8.0.
    const double move_percent = (static_cast<double>(rng() % 400) - 80.0) / 10.0;
    const long long volume = 20000 + static_cast<long long>(rng() % 3000000);
    // 0.5 to 9.4 times relative volume.
    const double ratio = static_cast<double>(rng() % 90) / 10.0 + 0.5;
    const long long float_shares = 400000 + static_cast<long long>(rng() % 90000000);
    // About one alert in four carries news.
    const bool news = rng() % 4 == 0;

    std::string extra;
    // break_count is 1..7, acceleration 1.0..6.9 and velocity 0.0..3.9; move_from_close is
    // move_percent plus 3.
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
        // The keywords come from n, not rng: they are count consecutive entries starting at n % 6,
        // wrapping round. For example, n = 5 with count 3 gives Offering, FDA, AI. The first one
        // gets no leading comma.
        for (unsigned i = 0; i < count; ++i) list += fmt::format("{}\"{}\"", i ? "," : "", keywords[(n + i) % 6]);
        // Every third piece of news is more than half an hour old.
        const auto news_time = now - std::chrono::minutes(rng() % 3 == 0 ? 45 : 3);
        // extra always starts with a comma, since it is placed after "subscription_type" inside
        // data.
        extra += fmt::format(
            R"(,"breaking_news_keywords":[{}],"has_breaking_news":true,"news_sentiment":{:.2f},"latest_news_ts":"{}",)"
            R"("news_headline":"{} announces results ahead of expectations and raises guidance")",
            list, (static_cast<double>(rng() % 200) - 100.0) / 100.0, rfc3339_ms(news_time), co.name);
    } else {
        extra += R"(,"has_breaking_news":false)";
    }
    const std::string signals = kind.code == 'T' || kind.code == 'B' ? R"(["rsi_divergence","volume_climax"])" : "[]";
    // One alert in six gets a quoted split date 0 to 119 days back; the day draw is made only
    // then.
    const std::string split =
        rng() % 6 == 0 ? "\"" + rfc3339_ms(now - std::chrono::hours(24 * (rng() % 120))) + "\"" : "null";
    // Doubled braces are literal braces in fmt, and the final four close data and the message.
    // bar_timestamp is 30 s before timestamp, and the tier letter fills both tier and
    // tier_display. move_amount is price × move_percent / 100: 10.00 at 5.0 gives 0.50. country
    // has no quotes in the template because text_or_null supplies them or null.
    return fmt::format(
        R"({{"type":"Alert","data":{{"timestamp":"{}","bar_timestamp":"{}","symbol":"{}","alert_type":"{}",)"
        R"("alert_type_code":"{}","alert_type_display":"{}","price":{:.2f},"move_amount":{:.2f},"move_percent":{:.1f},)"
        R"("volume":{},"volume_display":"{}","volume_ratio":{:.1f},"tier":"{}","tier_display":"{}",)"
        R"("details":"{} at ${:.2f} on {:.1f}x relative volume","country":{},"float_display":"{}","float_shares":{},)"
        R"("short_percent":12.5,"reverse_split_date":{},"market_cap_display":"$120M","company_name":"{}",)"
        R"("sector":"{}","industry":"{}","data_source":"demo","recommendation":"CAUTION","confidence_score":0.7,)"
        R"("historical_win_rate":0.55,"sample_size":120,"reasoning":["relative volume"],"reversal_signals":{},)"
        R"("subscription_type":"pro"{}}}}})",
        rfc3339_ms(now), rfc3339_ms(now - std::chrono::seconds(30)), co.symbol, kind.wire, kind.code, kind.display, price,
        price * move_percent / 100.0, move_percent, volume, volume_text(volume), ratio, tier, tier, kind.display,
        price, ratio, text_or_null(co.country), volume_text(float_shares), float_shares, split, co.name, co.sector,
        co.industry, signals, extra);
}

}  // namespace tallyvane::test
