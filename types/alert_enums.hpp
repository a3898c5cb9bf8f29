// The three closed enumerations of an alert: its kind, its quality tier and
// the trade recommendation. Each value has one wire string; JSON reading and
// writing go through the name tables below (json::from_text<QualityTier>,
// json::from_value<QualityTier>, json::to_text(tier), or as record fields).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "types/json/json_enum.hpp"

namespace tallyvane {

enum class AlertType : uint8_t {
    HodBreak,            // "hod_break"
    LodBreak,            // "lod_break"
    VolumeAcceleration,  // "volume_acceleration"
    TopReversal,         // "top_reversal"
    BottomReversal,      // "bottom_reversal"
    Squeeze,             // "squeeze"
    MicroSqueeze,        // "micro_squeeze"
    OpenMomentum,        // "open_momentum"
};

// A is the best tier; the order A < B < C is relied on by the tier filter.
enum class QualityTier : uint8_t { A, B, C };

enum class TradeRecommendation : uint8_t { Take, Caution, Pass };

std::string_view wire_name(AlertType v);
std::string_view wire_name(QualityTier v);
std::string_view wire_name(TradeRecommendation v);

}  // namespace tallyvane

namespace tallyvane::json {

template <>
struct Enum<AlertType> {
    static constexpr std::array<std::string_view, 8> names = {"hod_break",     "lod_break",       "volume_acceleration",
                                                              "top_reversal",  "bottom_reversal", "squeeze",
                                                              "micro_squeeze", "open_momentum"};
};

template <>
struct Enum<QualityTier> {
    static constexpr std::array<std::string_view, 3> names = {"A", "B", "C"};
};

template <>
struct Enum<TradeRecommendation> {
    static constexpr std::array<std::string_view, 3> names = {"TAKE", "CAUTION", "PASS"};
};

}  // namespace tallyvane::json
