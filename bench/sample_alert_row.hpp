// The typical full alert row (about 1 KB of JSON) the decode benchmarks read.
#pragma once

#include <string>

namespace tallyvane::bench {

// The adjacent raw literals join at compile time into one JSON object with no line breaks. A break
// may fall inside a value, as in the details text, where the trailing space before the closing
// delimiter keeps the words apart. The row holds every scalar kind a decoder meets: strings,
// integers, decimals, true and null, plus arrays of strings. Being inline, the one definition is
// shared by every file that includes this header.
inline const std::string kSampleAlertRow =
    R"({"timestamp":"2025-01-15T14:31:05.250Z","bar_timestamp":"2025-01-15T14:31:00Z","symbol":"ABCD",)"
    R"("alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break","price":12.34,)"
    R"("move_amount":0.56,"move_percent":4.75,"volume":1500000,"volume_display":"1.50M","volume_ratio":3.2,)"
    R"("tier":"A","tier_display":"Tier A","details":"New high of day at $12.34 on 3.2x relative volume, )"
    R"(breaking the 12.10 resistance from the morning session","country":"US","float_display":"12.5M",)"
    R"("float_shares":12500000,"short_percent":18.5,"reverse_split_date":null,"market_cap_display":"$150.2M",)"
    R"("company_name":"Abcd Holdings Incorporated","sector":"Technology","industry":"Software - Application",)"
    R"("data_source":"consolidated","recommendation":"TAKE","confidence_score":0.85,"historical_win_rate":0.62,)"
    R"("sample_size":140,"reasoning":["Strong relative volume","Clean break above resistance",)"
    R"("Sector momentum positive"],"reversal_signals":["rsi_divergence"],"breaking_news_keywords":["fda","approval"],)"
    R"("has_breaking_news":true,"news_sentiment":0.6,"latest_news_ts":"2025-01-15T14:00:00Z",)"
    R"("news_headline":"Abcd Holdings receives approval for its flagship product","subscription_type":"pro",)"
    R"("break_count":3,"acceleration_ratio":1.5,"break_velocity":0.25,"move_from_close":7.5})";

}  // namespace tallyvane::bench
