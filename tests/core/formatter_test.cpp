/*
 * Tests three number formatters by table: each case pairs an input with the exact expected string,
 * and a mismatch reports the input. The cases fix where the K, M and B units start and how many
 * decimals each unit shows. They also show that a rounding carry stays in the current unit, as
 * 999,500 gives 1000K. Negative values, and -inf for market cap, are printed unscaled with no
 * unit.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "core/formatter.hpp"

namespace tallyvane {
namespace {

// Ties round to even, so 1.5K and 2.5K both give 2K. Even the int64 maximum still scales to B with
// one decimal.
TEST(FormatFloat, ThresholdsRoundingAndCarry) {
    struct Case {
        int64_t v;
        const char* out;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1K"},
        {1500, "2K"},  // 1.5 -> ties to even
        {2500, "2K"},  // 2.5 -> ties to even
        {3500, "4K"},
        {999499, "999K"},
        {999500, "1000K"},  // the carry keeps the unit
        {999999, "1000K"},
        {1000000, "1.0M"},
        {1250000, "1.2M"},  // 1.25 is exact: tie to even
        {1350000, "1.4M"},  // 1.35 lies above the half as a float
        {999950000, "1000.0M"},
        {999999999, "1000.0M"},
        {1000000000, "1.0B"},
        {12345678901, "12.3B"},
        {std::numeric_limits<int64_t>::max(), "9223372036.9B"},
        {-1, "-1"},
        {-5000000, "-5000000"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_float(c.v), c.out) << c.v;
}

// Values above a million stay in M, so 2,500,000,000 gives 2500.0M.
TEST(FormatVolume, HasNoBillionsStep) {
    struct Case {
        int64_t v;
        const char* out;
    } cases[] = {
        {999, "999"},
        {1000, "1K"},
        {3500, "4K"},
        {999999, "1000K"},
        {1000000, "1.0M"},
        {1250000000, "1250.0M"},
        {2500000000, "2500.0M"},
        {-2500000000, "-2500000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_volume(c.v), c.out) << c.v;
}

// Inputs are doubles and take a dollar prefix. NaN of either sign gives $NaN, while +inf comes out
// with the B unit.
TEST(FormatMarketCap, UnitsDecimalsAndSpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        const char* out;
    } cases[] = {
        {0.0, "$0"},
        {999.4, "$999"},
        {999.5, "$1000"},  // exact tie -> even
        {1000.0, "$1K"},
        {2500.0, "$2K"},
        {2500000, "$2M"},  // no decimal for millions
        {3500000, "$4M"},
        {999999999, "$1000M"},
        {1e9, "$1.0B"},
        {1250000000, "$1.2B"},
        {2050000000, "$2.0B"},  // 2.05 lies below the half as a float
        {-5000000000, "$-5000000000"},
        {-0.4, "$-0"},
        {std::nan(""), "$NaN"},
        {-std::nan(""), "$NaN"},
        {inf, "$infB"},
        {-inf, "$-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_market_cap(c.x), c.out) << c.x;
}

}  // namespace
}  // namespace tallyvane
