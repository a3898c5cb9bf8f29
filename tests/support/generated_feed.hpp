// Generated feed data, as the alert server sends it: for the demo feed
// server and the benchmarks that run the program against the loopback feed.
#pragma once

#include <chrono>
#include <random>
#include <string>

namespace tallyvane::test {

// RFC 3339 in UTC with milliseconds.
std::string rfc3339_ms(std::chrono::system_clock::time_point t);

// One of the symbols of the generated alerts.
const char* generated_symbol(unsigned n);

// {"type":"Alert","data":<row>}: a row stamped now, of all eight kinds and
// the three tiers ("A", "B", "C"), with floats, countries, reverse splits,
// the HOD break details and, now and then, breaking news with keywords (some
// of it older than half an hour); n numbers the alert.
std::string generated_alert_message(std::mt19937& rng, unsigned n);

}  // namespace tallyvane::test
