#include "core/formatter.hpp"

#include <charconv>
#include <cmath>

namespace tallyvane {
namespace {

// x with exactly `decimals` digits after the point (none for 0), rounded from
// its exact binary value with ties to even; std::to_chars does not depend on
// the locale, unlike printf.
void append_fixed(std::string& out, double x, int decimals) {
    if (std::isnan(x)) {
        out += "NaN";
        return;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
        return;
    }
    char buf[400];  // enough for any double in fixed notation
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    out.append(buf, r.ptr);
}

std::string scaled(double x, double divisor, int decimals, const char* unit, const char* prefix = "") {
    std::string s = prefix;
    append_fixed(s, x / divisor, decimals);
    s += unit;
    return s;
}

}  // namespace

std::string format_float(int64_t v) {
    if (v > 999'999'999) return scaled(static_cast<double>(v), 1e9, 1, "B");
    if (v > 999'999) return scaled(static_cast<double>(v), 1e6, 1, "M");
    if (v > 999) return scaled(static_cast<double>(v), 1e3, 0, "K");
    return std::to_string(v);
}

std::string format_volume(int64_t v) {
    if (v > 999'999) return scaled(static_cast<double>(v), 1e6, 1, "M");
    if (v > 999) return scaled(static_cast<double>(v), 1e3, 0, "K");
    return std::to_string(v);
}

std::string format_market_cap(double x) {
    if (x >= 1e9) return scaled(x, 1e9, 1, "B", "$");
    if (x >= 1e6) return scaled(x, 1e6, 0, "M", "$");
    if (x >= 1e3) return scaled(x, 1e3, 0, "K", "$");
    return scaled(x, 1, 0, "", "$");
}

}  // namespace tallyvane
