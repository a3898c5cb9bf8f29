/*
 * Builds demo feed data from a seeded std::mt19937: alert rows, alert history rows and pattern
 * alerts as the program's own types, plus their JSON envelopes. Companies come from a fixed table,
 * and any other symbol gets figures derived from a stable hash of its text. Each generator draws
 * from the engine in a fixed order, so the same seed, n and time give the same records.
 */
#include "tests/support/servers/generated_feed.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/formatter.hpp"
#include "types/json.hpp"

namespace tallyvane::test {
namespace {

using Clock = GeneratedClock;

// One alert kind: its enum value, the one-letter code the row carries and its display name.
struct Kind {
    AlertType type;
    char32_t code;
    const char* display;
};
// Eight kinds, which generated_alert picks with rng() % 8; adding one needs that modulus changed
// too.
constexpr Kind kKinds[] = {
    {AlertType::HodBreak, U'H', "HOD Break"},           {AlertType::LodBreak, U'L', "LOD Break"},
    {AlertType::VolumeAcceleration, U'V', "Vol Accel"}, {AlertType::TopReversal, U'T', "Top Rev"},
    {AlertType::BottomReversal, U'B', "Bot Rev"},       {AlertType::Squeeze, U'S', "Squeeze"},
    {AlertType::MicroSqueeze, U'M', "Micro Squeeze"},   {AlertType::OpenMomentum, U'O', "Open Momentum"},
};

struct Company {
    const char* symbol;
    const char* name;
    const char* sector;
    const char* industry;
    const char* country;  // alpha-3 or alpha-2 as the server has it, or null
    std::int64_t float_shares;
    std::int64_t shares_outstanding;
    double market_cap;
};
// generated_symbol, generated_alert and the fallback in generated_company all index this table
// modulo its size, so its order decides which symbol a given number or hash yields.
constexpr Company kCompanies[] = {
    {"ABCD", "Abcd Holdings Inc", "Healthcare", "Biotechnology", "USA", 4'200'000, 6'900'000, 38'500'000},
    {"QRST", "Qrst Therapeutics", "Healthcare", "Drug Manufacturers", "CAN", 12'800'000, 15'100'000, 120'400'000},
    {"MNOP", "Mnop Mining Corp", "Basic Materials", "Gold", "AUS", 61'000'000, 74'500'000, 96'000'000},
    {"WXYZ", "Wxyz Semiconductor", "Technology", "Semiconductors", "TWN", 88'300'000, 102'000'000, 1'850'000'000},
    {"EFGH", "Efgh Digital Assets", "Financial Services", "Capital Markets", "CYM", 1'900'000, 2'400'000, 9'700'000},
    {"IJKL", "Ijkl Energy Ltd", "Energy", "Oil & Gas E&P", "GB", 33'000'000, 41'200'000, 210'000'000},
    {"UVWX", "Uvwx Robotics", "Technology", "Software - Application", "ISR", 7'600'000, 9'800'000, 64'300'000},
    {"GHIJ", "Ghij Shipping", "Industrials", "Marine Shipping", nullptr, 21'500'000, 23'000'000, 47'800'000},
};
constexpr unsigned kCompanyCount = sizeof kCompanies / sizeof kCompanies[0];

// Round to two and to one decimal, so cents(4.256) is 4.26 and tenths(7.26) is 7.3.
double cents(double x) { return std::round(x * 100.0) / 100.0; }
double tenths(double x) { return std::round(x * 10.0) / 10.0; }

constexpr const char* kKeywords[] = {"FDA", "AI", "Crypto", "Prediction Market", "Merger", "Offering"};

// Writes the content through the program's JSON writer inside an object whose type key comes first
// and whose data key holds the content.
template <class T>
std::string envelope(std::string_view type, const T& content) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("type");
    w.string_value(type);
    w.key("data");
    json::write(w, content);
    w.end_object();
    return out;
}

}  // namespace

// Floors to the millisecond, then splits into whole seconds and nanoseconds. For negative times
// the seconds round down so the fraction stays non-negative: -1500 ms gives -2 s and 500,000,000
// ns, while 1500 ms gives 1 s and 500,000,000 ns.
DateTime generated_time(Clock::time_point t) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const auto seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    return DateTime{seconds, static_cast<std::uint32_t>((ms - seconds * 1000) * 1'000'000), 0};
}

unsigned stable_hash(std::string_view s) {
    // Each byte is XORed into the state, which is then multiplied with unsigned wrap-around; the
    // result depends only on the bytes, so a symbol hashes the same in every run.
    unsigned h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// Six keywords, so n and n + 6 give the same one.
const char* generated_keyword(unsigned n) { return kKeywords[n % 6]; }

std::string rfc3339_ms(Clock::time_point t) {
    // The milliseconds past the second; the whole seconds go through to_time_t and gmtime, so 1234
    // ms past a second prints as .234Z.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", fmt::gmtime(Clock::to_time_t(t)), static_cast<int>(ms));
}

const char* generated_symbol(unsigned n) { return kCompanies[n % kCompanyCount].symbol; }
unsigned generated_symbol_count() { return kCompanyCount; }

// Exact symbol match against the table first; a null country becomes an empty optional.
GeneratedCompany generated_company(std::string_view symbol) {
    for (const Company& c : kCompanies) {
        if (symbol == c.symbol)
            return {c.symbol,
                    c.name,
                    c.sector,
                    c.industry,
                    c.country ? std::optional<std::string>(c.country) : std::nullopt,
                    c.float_shares,
                    c.shares_outstanding,
                    c.market_cap};
    }
    // Any other symbol: a small company whose figures follow from the symbol.
    const unsigned h = stable_hash(symbol);
    // The hash picks a table company for sector and industry and sets the figures. Float is
    // 2,000,000 plus (h % 50,000) thousand, outstanding adds up to 6,999,000 more, and market cap
    // is outstanding times a price from 1.00 to 9.99. With h % 50,000 = 1234 the float is
    // 3,234,000.
    const Company& like = kCompanies[h % kCompanyCount];
    GeneratedCompany c;
    c.symbol = std::string(symbol);
    c.name = std::string(symbol) + " Corp";
    c.sector = like.sector;
    c.industry = like.industry;
    c.country = "USA";
    c.float_shares = 2'000'000 + static_cast<std::int64_t>(h % 50'000) * 1'000;
    c.shares_outstanding = c.float_shares + static_cast<std::int64_t>(h % 7'000) * 1'000;
    c.market_cap = static_cast<double>(c.shares_outstanding) * (1.0 + static_cast<double>(h % 900) / 100.0);
    return c;
}

// Draws happen in a fixed order, so the same seed, n and at give the same row; inserting or
// reordering a draw changes every later alert of that engine.
AlertRow generated_alert(std::mt19937& rng, unsigned n, Clock::time_point at, std::optional<std::string_view> symbol) {
    const Kind& kind = kKinds[rng() % 8];
    // Drawn even when a symbol is given, so passing a symbol leaves the later draws unchanged.
    const unsigned pick = rng() % kCompanyCount;
    const GeneratedCompany co = generated_company(symbol ? *symbol : std::string_view(kCompanies[pick].symbol));
    const QualityTier tier = static_cast<QualityTier>(rng() % 3);
    // Price 0.50 to 30.49, move -8.0 % to 31.9 %, volume 20,000 to 3,019,999 and relative volume
    // 0.5 to 9.4.
    const double price = cents(0.5 + static_cast<double>(rng() % 3000) / 100.0);
    const double move_percent = tenths((static_cast<double>(rng() % 400) - 80.0) / 10.0);
    const std::int64_t volume = 20000 + static_cast<std::int64_t>(rng() % 3000000);
    const double ratio = tenths(static_cast<double>(rng() % 90) / 10.0 + 0.5);

    AlertRow row;
    row.timestamp = generated_time(at);
    // The bar time is 30 seconds before the alert.
    row.bar_timestamp = generated_time(at - std::chrono::seconds(30));
    row.symbol = co.symbol;
    row.alert_type = kind.type;
    row.alert_type_code = kind.code;
    row.alert_type_display = kind.display;
    row.price = price;
    row.move_amount = cents(price * move_percent / 100.0);
    row.move_percent = move_percent;
    row.volume = volume;
    row.volume_display = format_volume(volume);
    row.volume_ratio = ratio;
    row.tier = tier;
    row.tier_display = std::string(wire_name(tier));
    row.details = fmt::format("{} at ${:.2f} on {:.1f}x relative volume", kind.display, price, ratio);
    fill_company_fields(row, co);
    row.float_display = format_float(co.float_shares);
    row.short_percent = 12.5;
    // About one alert in six gets a reverse split 0 to 119 days back; the second draw happens only
    // then, so later draws shift with this outcome.
    if (rng() % 6 == 0) row.reverse_split_date = generated_time(at - std::chrono::hours(24 * (rng() % 120)));
    row.market_cap_display = format_market_cap(co.market_cap);
    row.data_source = "demo";
    row.recommendation = TradeRecommendation::Caution;
    row.confidence_score = 0.7;
    row.historical_win_rate = 0.55;
    row.sample_size = 120;
    row.reasoning = {"relative volume"};
    if (kind.code == U'T' || kind.code == U'B') row.reversal_signals = {"rsi_divergence", "volume_climax"};
    // Only HOD breaks get a break count of 1 to 7, acceleration 1.0 to 6.9, velocity 0.0 to 3.9
    // and a move from close 3 points above the move.
    if (kind.code == U'H') {
        row.break_count = 1 + rng() % 7;
        row.acceleration_ratio = tenths(1.0 + static_cast<double>(rng() % 60) / 10.0);
        row.break_velocity = tenths(static_cast<double>(rng() % 40) / 10.0);
        row.move_from_close = tenths(move_percent + 3.0);
    }
    // About one alert in four carries news: 1 to 5 keywords taken in turn from n, a sentiment from
    // -1.00 to 0.99, and a news time 45 or 3 minutes before at.
    if (rng() % 4 == 0) {
        const unsigned count = 1 + rng() % 5;
        for (unsigned i = 0; i < count; ++i) row.breaking_news_keywords.push_back(generated_keyword(n + i));
        row.has_breaking_news = true;
        row.news_sentiment = static_cast<float>(static_cast<int>(rng() % 200) - 100) / 100.0f;
        // Every third piece of news is more than half an hour old.
        row.latest_news_ts = rfc3339_ms(at - std::chrono::minutes(rng() % 3 == 0 ? 45 : 3));
        row.news_headline = co.name + " announces results ahead of expectations and raises guidance";
    }
    row.subscription_type = "pro";
    return row;
}

// Stamped with the current time, so its timestamps differ between runs even with the same seed.
std::string generated_alert_message(std::mt19937& rng, unsigned n) {
    return feed_message(generated_alert(rng, n, Clock::now()));
}

RecentAlertApiResponse generated_history_alert(std::mt19937& rng, unsigned n, Clock::time_point at,
                                               std::optional<std::string_view> symbol) {
    // Makes the same draws as generated_alert, so history and live rows from equal seeds share
    // symbols and prices.
    const AlertRow alert = generated_alert(rng, n, at, symbol);
    const GeneratedCompany co = generated_company(alert.symbol);
    RecentAlertApiResponse row;
    // The id joins the symbol and the alert's Unix seconds, so ABCD at 1000 s gives ha-ABCD-1000.
    row.alert_id = fmt::format("ha-{}-{}", alert.symbol, generated_time(at).unix_seconds);
    row.symbol = alert.symbol;
    row.alert_type = std::string(wire_name(alert.alert_type));
    row.timestamp = format_rfc3339(alert.timestamp);
    row.price = alert.price;
    row.volume = alert.volume;
    row.volume_ratio = alert.volume_ratio;
    row.percent_move = alert.move_percent;
    fill_company_fields(row, co);
    row.quality_tier = std::string(wire_name(alert.tier));
    // Every fifth n, including 0, is a Take; the others keep the alert's Caution.
    row.recommendation = std::string(wire_name(n % 5 == 0 ? TradeRecommendation::Take : alert.recommendation));
    row.confidence = alert.confidence_score;
    // No data source: the program names history rows "historical" itself.
    return row;
}

// Pattern and tier cycle with n, so n = 4 gives cup_and_handle and B. Entry is 2.00 to 21.99, with
// the stop at 95 % and the target at 110 % of it: an entry of 10.00 gives 9.50 and 11.00.
PatternAlertMessage generated_pattern(std::mt19937& rng, unsigned n, Clock::time_point at) {
    static constexpr const char* kPatterns[] = {"bull_flag", "cup_and_handle", "ascending_triangle"};
    PatternAlertMessage p;
    // The raw draw goes to generated_symbol, which takes it modulo the company count.
    p.symbol = generated_symbol(rng());
    p.pattern_type = kPatterns[n % 3];
    p.direction = "long";
    p.entry_price = cents(2.0 + static_cast<double>(rng() % 2000) / 100.0);
    p.stop_loss = cents(p.entry_price * 0.95);
    p.target = cents(p.entry_price * 1.1);
    p.tier = std::string(1, "ABC"[n % 3]);
    p.confidence = cents(0.5 + static_cast<double>(rng() % 50) / 100.0);
    p.timestamp = rfc3339_ms(at);
    p.timeframe = "5m";
    return p;
}

// Each overload sets the type name the feed uses for that record.
std::string feed_message(const AlertRow& row) { return envelope("Alert", row); }
std::string feed_message(const NewsContext& context) { return envelope("NewsContext", context); }
std::string feed_message(const PatternAlertMessage& pattern) { return envelope("Pattern", pattern); }
std::string feed_message(const NewsArticleMessage& article) { return envelope("Article", article); }

}  // namespace tallyvane::test
