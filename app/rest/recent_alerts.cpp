/*
 * Turns one row of the server's recent alert history into an AlertRow. The wire texts of kind,
 * tier and recommendation map onto enums with fallbacks. The timestamp goes through a small
 * fixed-width reader: Cursor walks the text once, read_date_time and read_offset consume its
 * fields, and read_form checks that nothing is left before instant builds the DateTime.
 * read_server_timestamp tries the RFC 3339 form first and the server's form without an offset
 * second.
 */
#include "app/rest/recent_alerts.hpp"

#include <chrono>

#include "core/formatter.hpp"

namespace tallyvane {
namespace {

struct Kind {
    AlertType type;
    char32_t code;
    std::string_view caption;
};

// In the order the wire names are compared; a text that is none of them
// takes the first row.
constexpr Kind kKinds[] = {
    {AlertType::HodBreak, U'H', "HOD Break"},
    {AlertType::LodBreak, U'L', "LOD Break"},
    {AlertType::VolumeAcceleration, U'V', "Volume Accel"},
    {AlertType::TopReversal, U'T', "Top Reversal"},
    {AlertType::BottomReversal, U'B', "Bottom Reversal"},
    {AlertType::Squeeze, U'S', "Squeeze"},
    {AlertType::MicroSqueeze, U'M', "Micro Squeeze"},
    {AlertType::OpenMomentum, U'O', "Open Momentum"},
};

const Kind& kind_of(std::string_view text) {
    for (const auto& k : kKinds)
        if (wire_name(k.type) == text) return k;
    return kKinds[0];
}

// No character but the ASCII letter upper-cases to "A" or "B" alone.
QualityTier tier_of(std::string_view text) {
    if (text == "A" || text == "a") return QualityTier::A;
    if (text == "B" || text == "b") return QualityTier::B;
    return QualityTier::C;
}

// Only the exact upper-case texts match; a lower-case one, any other text or none gives Caution.
TradeRecommendation recommendation_of(const std::optional<std::string>& text) {
    if (text && *text == "TAKE") return TradeRecommendation::Take;
    if (text && *text == "PASS") return TradeRecommendation::Pass;
    return TradeRecommendation::Caution;
}

bool is_leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must lie in 1..12, which read_date_time checks before calling it. For example, (2024, 2) gives
// 29, (1900, 2) gives 28 and (2000, 2) gives 29.
unsigned days_in(unsigned y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads fixed-width fields left to right.
class Cursor {
public:
    explicit Cursor(std::string_view text) : s_(text) {}
    bool digits(int width, unsigned& out) {
        if (s_.size() - i_ < static_cast<size_t>(width)) return false;
        unsigned v = 0;
        for (int k = 0; k < width; ++k) {
            const char c = s_[i_ + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        i_ += width;
        out = v;
        return true;
    }
    bool accept(std::string_view what) {
        if (s_.substr(i_).starts_with(what)) {
            i_ += what.size();
            return true;
        }
        return false;
    }
    bool accept_any(char a, char b) { return accept(std::string_view(&a, 1)) || accept(std::string_view(&b, 1)); }
    bool at_end() const { return i_ == s_.size(); }
    // One or more digits as nanoseconds; digits past the ninth count for nothing.
    bool fraction(uint32_t& nanos, size_t& count) {
        nanos = 0;
        count = 0;
        // Each digit is worth a tenth of the one before it: ".25" gives 2*100000000 + 5*10000000 =
        // 250000000 nanoseconds.
        uint32_t scale = 100'000'000;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            nanos += static_cast<uint32_t>(s_[i_] - '0') * scale;
            scale /= 10;
            ++i_;
            ++count;
        }
        return count > 0;
    }

private:
    std::string_view s_;
    size_t i_ = 0;
};

struct Civil {
    unsigned year, month, day, hour, minute, second;
    uint32_t nanos = 0;
};

bool read_date_time(Cursor& c, Civil& t, bool any_separator) {
    if (!c.digits(4, t.year) || !c.accept("-") || !c.digits(2, t.month) || !c.accept("-") || !c.digits(2, t.day))
        return false;
    // RFC 3339 allows "T", "t" or a blank between date and time; the server's own form allows only
    // a blank.
    if (!(any_separator ? (c.accept_any('T', 't') || c.accept(" ")) : c.accept(" "))) return false;
    if (!c.digits(2, t.hour) || !c.accept(":") || !c.digits(2, t.minute) || !c.accept(":") || !c.digits(2, t.second))
        return false;
    // The month is checked before days_in is called, because && stops early and days_in indexes
    // its table by month - 1.
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= days_in(t.year, t.month) && t.hour <= 23 &&
           t.minute <= 59 && t.second <= 60;
}

// The civil fields are first read as if they were UTC, then the offset is taken off.
// "10:00:00+02:00" gives 10:00 UTC minus 7200 seconds, so 08:00 UTC, and the offset 7200 is kept.
DateTime instant(const Civil& t, int32_t offset) {
    DateTime utc = make_utc(static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second, t.nanos);
    return DateTime{utc.unix_seconds - offset, utc.nanos, offset};
}

// "Z", "z", or a sign ("+", "-", U+2212) with "HH:MM" below 24 hours.
bool read_offset(Cursor& c, int32_t& offset) {
    if (c.accept_any('Z', 'z')) {
        offset = 0;
        return true;
    }
    int sign;
    if (c.accept("+")) sign = 1;
    else if (c.accept("-") || c.accept("\u2212")) sign = -1;
    else return false;
    unsigned oh, om;
    if (!c.digits(2, oh) || !c.accept(":") || !c.digits(2, om) || oh > 23 || om > 59) return false;
    // "-05:30" gives -(5*3600 + 30*60) = -19800 seconds.
    offset = sign * static_cast<int32_t>(oh * 3600 + om * 60);
    return true;
}

// RFC 3339 (rfc3339), or the server's own form without an offset, read as UTC.
std::optional<DateTime> read_form(std::string_view text, bool rfc3339) {
    Cursor c(text);
    Civil t{};
    if (!read_date_time(c, t, rfc3339)) return std::nullopt;
    if (c.accept(".")) {
        size_t count;
        // A "." must be followed by digits. In the server's own form there must be exactly six, so
        // ".123456" passes and ".123" fails.
        if (!c.fraction(t.nanos, count) || (!rfc3339 && count != 6)) return std::nullopt;
    }
    int32_t offset = 0;
    if (rfc3339 && !read_offset(c, offset)) return std::nullopt;
    if (!c.at_end()) return std::nullopt;
    return instant(t, offset);
}

DateTime now_utc() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // floor rather than truncation keeps the nanosecond part in 0..999999999, also for instants
    // before 1970.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return DateTime{
        seconds.count(),
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()), 0};
}

}  // namespace

std::optional<DateTime> read_server_timestamp(std::string_view text) {
    // "2024-01-01 10:00:00.123456" fails the first form for lack of an offset, and the second form
    // then reads it as UTC.
    if (auto t = read_form(text, true)) return t;
    return read_form(text, false);
}

AlertRow recent_alert_to_row(RecentAlertApiResponse r) {
    AlertRow row;
    // A timestamp that cannot be read takes the current instant, so the row still gets a time.
    row.timestamp = to_local(read_server_timestamp(r.timestamp).value_or(now_utc()));
    row.bar_timestamp = std::nullopt;
    row.symbol = std::move(r.symbol);
    const Kind& kind = kind_of(r.alert_type);
    row.alert_type = kind.type;
    row.alert_type_code = kind.code;
    row.alert_type_display = kind.caption;
    row.price = r.price;
    // The server row carries no move amount, bar timestamp, details or news flag, so these get
    // fixed values.
    row.move_amount = 0.0;
    row.move_percent = r.percent_move;
    row.volume = r.volume;
    row.volume_display = format_volume(r.volume);
    row.volume_ratio = r.volume_ratio;
    row.tier = tier_of(r.quality_tier);
    row.tier_display = wire_name(row.tier);
    row.details.clear();
    row.country = std::move(r.country);
    // The float and market cap display texts are set only when the value is present; otherwise
    // they keep AlertRow's defaults.
    if (r.float_shares) row.float_display = format_float(*r.float_shares);
    row.float_shares = r.float_shares;
    if (r.market_cap) row.market_cap_display = format_market_cap(*r.market_cap);
    row.company_name = std::move(r.company_name);
    row.sector = std::move(r.sector);
    row.industry = std::move(r.industry);
    // A row without a data source is labelled "historical".
    row.data_source = r.data_source ? std::move(r.data_source) : std::optional<std::string>("historical");
    row.recommendation = recommendation_of(r.recommendation);
    row.confidence_score = r.confidence.value_or(0.0);
    row.has_breaking_news = false;
    return row;
}

}  // namespace tallyvane
