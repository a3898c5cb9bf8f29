// Rows of the server's alert history, as the recent alert command reads
// them, for the REST benchmarks' answers.
#pragma once

#include <string>

#include <fmt/format.h>

namespace tallyvane::bench {

// The i-th row: symbols, kinds, times, tiers and numbers vary with i.
inline std::string history_row(int i) {
    return fmt::format(
        R"({{"alert_id":"a{0}","symbol":"SYM{1}","alert_type":"{2}","timestamp":"2026-12-15T14:{3:02}:{4:02}.123456Z",)"
        R"("price":{5}.25,"volume":{6},"volume_ratio":3.5,"percent_move":12.75,"float_shares":{7},)"
        R"("market_cap":2500000000.0,"sector":"Technology","industry":"Software","country":"US",)"
        R"("quality_tier":"{8}","recommendation":"TAKE","confidence":0.82,"company_name":"Company {1} Inc",)"
        R"("data_source":"scanner"}})",
        i, i % 97, i % 2 ? "hod_break" : "volume_acceleration", i / 60 % 60, i % 60, 1 + i % 40, 150000 + i * 17,
        4200000 + i * 1000, "ABC"[i % 3]);
}

}  // namespace tallyvane::bench
