// Feed messages for the tests, the demo server and the benchmark.
#pragma once

#include <string>

namespace tallyvane::test {

// The JSON object of one valid alert row.
std::string alert_row_json(const std::string& symbol, char tier = 'A', double price = 4.25);
// {"type":"Alert","data":<row>}
std::string alert_message(const std::string& symbol, char tier = 'A', double price = 4.25);
std::string status_message(bool connected);
std::string ping_message();
std::string news_context_message(const std::string& symbol);
std::string pattern_message(const std::string& symbol, const std::string& pattern_type);
std::string news_message(const std::string& article_id, const std::string& headline);

}  // namespace tallyvane::test
