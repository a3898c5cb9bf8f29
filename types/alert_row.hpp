// AlertRow: the display-ready alert record shared by the whole program, with
// its one JSON form (one writer, readers from text, from a parsed value and
// from the kept members of a parsed object).
//
// alert_type_code is held as one Unicode scalar value (char32_t), so a row can
// never hold an empty or multi-character code; it is written as a JSON string
// of that character.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/alert_enums.hpp"
#include "types/datetime.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"
#include "types/result.hpp"

namespace tallyvane {

struct AlertRow {
    DateTime timestamp;                     // local zone
    std::optional<DateTime> bar_timestamp;  // local zone
    std::string symbol;
    AlertType alert_type = AlertType::HodBreak;
    char32_t alert_type_code = U'?';
    std::string alert_type_display;
    double price = 0;
    double move_amount = 0;
    double move_percent = 0;
    int64_t volume = 0;
    std::string volume_display;
    double volume_ratio = 0;
    QualityTier tier = QualityTier::C;
    std::string tier_display;
    std::string details;
    std::optional<std::string> country;
    std::optional<std::string> float_display;
    std::optional<int64_t> float_shares;
    std::optional<double> short_percent;
    std::optional<DateTime> reverse_split_date;  // UTC
    std::optional<std::string> market_cap_display;
    std::optional<std::string> company_name;
    std::optional<std::string> sector;
    std::optional<std::string> industry;
    std::optional<std::string> data_source;
    TradeRecommendation recommendation = TradeRecommendation::Pass;
    double confidence_score = 0;
    std::optional<double> historical_win_rate;
    std::optional<int32_t> sample_size;
    std::vector<std::string> reasoning;
    std::vector<std::string> reversal_signals;        // left out when empty
    std::vector<std::string> breaking_news_keywords;  // left out when empty
    bool has_breaking_news = false;
    std::optional<float> news_sentiment;  // this and below: left out when none
    std::optional<std::string> latest_news_ts;
    std::optional<std::string> news_headline;
    std::optional<std::string> subscription_type;
    std::optional<uint32_t> break_count;
    std::optional<double> acceleration_ratio;
    std::optional<double> break_velocity;
    std::optional<double> move_from_close;

    // Every member starts from its initial value above. The constructor is
    // our own so that a row built in place (AlertRow(), as the readers do)
    // is not first zeroed byte by byte, as a class without one would be.
    AlertRow() noexcept {}

    // Compact JSON object, keys in declaration order.
    std::string serialize() const;
    void serialize(json::Writer& w) const;

    // From JSON text (object or array form); the whole text must be the row.
    static Result<AlertRow> deserialize(std::string_view text);
    // From an already parsed object (members in their order; keys that are
    // no field are ignored). Any other value fails with its invalid-type text.
    static Result<AlertRow> deserialize(const json::Value& value);
    static Result<AlertRow> deserialize(std::span<const json::Member> members);

    // A deep copy that shares nothing with this row.
    AlertRow clone() const { return *this; }

    friend bool operator==(const AlertRow&, const AlertRow&) = default;
};

// Codec hooks: let AlertRow be a field, a list element or a top-level value of
// the json_record machinery (json::from_text<std::vector<AlertRow>>(...)).
// The value reader here also accepts the array form.
bool json_read(json::Reader& r, AlertRow& out);
bool json_read(const json::Value& v, AlertRow& out, std::string& err);
bool json_read_members(std::span<const json::Member> members, AlertRow& out, std::string& err);
void json_write(json::Writer& w, const AlertRow& row);

}  // namespace tallyvane
