/*
 * Maps each alert enumeration value to its wire string through the json::Enum name tables.
 */
#include "types/alert_enums.hpp"

namespace tallyvane {

std::string_view wire_name(AlertType v) { return json::enum_name(v); }
std::string_view wire_name(QualityTier v) { return json::enum_name(v); }
std::string_view wire_name(TradeRecommendation v) { return json::enum_name(v); }

}  // namespace tallyvane
