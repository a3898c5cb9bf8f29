/*
 * Hand-written feed messages as JSON text. Each function fills fixed sample values around its
 * arguments with fmt::format, and the *_message functions wrap their data in the
 * {"type":...,"data":...} envelope the feed uses. alert_message reuses alert_row_json for its
 * data.
 */
#include "tests/support/servers/feed_samples.hpp"

#include <fmt/format.h>

namespace tallyvane::test {

std::string alert_row_json(const std::string& symbol, char tier, double price) {
    // Doubled braces print as literal braces. The tier character fills both tier and tier_display,
    // and the price prints in fmt's shortest form, so the default 4.25 appears as 4.25.
    return fmt::format(
        R"({{"timestamp":"2024-03-05T14:30:00Z","symbol":"{}","alert_type":"hod_break","alert_type_code":"H",)"
        R"("alert_type_display":"HOD Break","price":{},"move_amount":0.35,"move_percent":8.97,"volume":1250000,)"
        R"("volume_display":"1.25M","volume_ratio":3.4,"tier":"{}","tier_display":"{}","details":"New high",)"
        R"("recommendation":"TAKE","confidence_score":0.82,"reasoning":["volume surge"]}})",
        symbol, price, tier, tier);
}

std::string alert_message(const std::string& symbol, char tier, double price) {
    return R"({"type":"Alert","data":)" + alert_row_json(symbol, tier, price) + "}";
}

std::string status_message(bool connected) {
    // The flag is written as a bare JSON true or false, not as a string.
    return std::string(R"({"type":"Status","data":{"connected":)") + (connected ? "true" : "false") + "}}";
}

std::string ping_message() { return R"({"type":"Ping"})"; }

std::string news_context_message(const std::string& symbol) {
    return fmt::format(R"({{"type":"NewsContext","data":{{"symbol":"{}","timestamp":"2024-03-05T14:30:00Z",)"
                       R"("has_breaking_news":false,"articles":[],"lookback_minutes":60,"keywords":["fda"]}}}})",
                       symbol);
}

std::string pattern_message(const std::string& symbol, const std::string& pattern_type) {
    return fmt::format(
        R"({{"type":"Pattern","data":{{"symbol":"{}","pattern_type":"{}","direction":"long","entry_price":12.5,)"
        R"("tier":"A","confidence":0.7,"timestamp":"2024-03-05T14:30:00Z"}}}})",
        symbol, pattern_type);
}

std::string news_message(const std::string& article_id, const std::string& headline) {
    return fmt::format(
        R"({{"type":"Article","data":{{"article_id":"{}","source":"Wire","symbols":["ABC"],"headline":"{}",)"
        R"("timestamp":"2024-03-05T14:30:00Z"}}}})",
        article_id, headline);
}

}  // namespace tallyvane::test
