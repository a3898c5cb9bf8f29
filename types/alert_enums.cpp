#include "types/alert_enums.hpp"

namespace tallyvane {

std::string_view wire_name(AlertType v) { return json::Enum<AlertType>::names[static_cast<size_t>(v)]; }
std::string_view wire_name(QualityTier v) { return json::Enum<QualityTier>::names[static_cast<size_t>(v)]; }
std::string_view wire_name(TradeRecommendation v) {
    return json::Enum<TradeRecommendation>::names[static_cast<size_t>(v)];
}

}  // namespace tallyvane
