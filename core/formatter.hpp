// Short texts of the numbers an alert row shows: free float, volume and
// market capitalisation ("12.3B", "4K", "$1.2B").
//
// The quotient is computed in 64-bit floating point and printed with a fixed
// number of decimals from the float's exact value, an exact tie going to the
// even digit ("2.5" -> "2", "1.25" -> "1.2", "1.35" -> "1.4"). A carry keeps
// the unit that the threshold chose ("1000K"). No grouping, no plus sign, a
// negative value keeps its "-"; NaN prints as "NaN", infinities as "inf" /
// "-inf". Independent of the process locale.
#pragma once

#include <cstdint>
#include <string>

namespace tallyvane {

// From 1e9 "N.NB", from 1e6 "N.NM", from 1e3 "NK", else the plain integer
// (every negative value is written plainly).
std::string format_float(int64_t v);

// As format_float without the billions step ("2500.0M").
std::string format_volume(int64_t v);

// "$" then: from 1e9 "N.NB", from 1e6 "NM", from 1e3 "NK", else the value
// with no decimal (negative values and NaN included).
std::string format_market_cap(double x);

}  // namespace tallyvane
