// Answers of the alert server's REST API for the tests' loopback REST server.
#pragma once

namespace tallyvane::test {

// The server's recent alerts (/api/alerts/recent): HISTA as an object (with
// a lower-case tier and a company name) and HISTB as the server's positional
// row.
inline constexpr const char* kRecentAlertsHistory =
    R"([{"alert_id":"h1","symbol":"HISTA","alert_type":"squeeze","timestamp":"2024-01-15T14:30:00Z","price":2.5,)"
    R"("volume":1500000,"volume_ratio":4.0,"percent_move":10.0,"quality_tier":"a","company_name":"History A"},)"
    R"(["h2","HISTB","lod_break","2024-01-15 14:31:00",3.25,20000,1.5,-2.5,4200000,null,null,null,"US","B",)"
    R"("TAKE",0.7,"History B","scanner"]])";

}  // namespace tallyvane::test
