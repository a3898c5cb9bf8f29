// Generated feed data, as the alert server sends it: for the demo feed
// server and the benchmarks that run the program against the loopback feed.
// Every record is one of the program's own types, written through its JSON
// field table.
//
// The news articles are named by ids that carry their symbol and time
// ("dn-ABCD-1765891200"), so that the article behind an id of any list (the
// live feed, a news context, the REST lists) can be made again from the id.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "types/alert_row.hpp"
#include "types/feed_messages.hpp"
#include "types/news_context.hpp"
#include "types/rest_rows.hpp"

namespace tallyvane::test {

using GeneratedClock = std::chrono::system_clock;

// RFC 3339 in UTC with milliseconds.
std::string rfc3339_ms(GeneratedClock::time_point t);
// The instant of t, to the millisecond, in UTC.
DateTime generated_time(GeneratedClock::time_point t);
// A small number made from a text, the same in every run: what the
// generated figures of a symbol follow from.
unsigned stable_hash(std::string_view text);
// One of the news keywords of the generated alerts.
const char* generated_keyword(unsigned n);

// One of the symbols of the generated alerts.
const char* generated_symbol(unsigned n);
// How many symbols the generated alerts use.
unsigned generated_symbol_count();

// The company behind a symbol: one of the generated alerts' companies, or
// for any other symbol one made up from the symbol itself.
struct GeneratedCompany {
    std::string symbol;
    std::string name;
    std::string sector;
    std::string industry;
    std::optional<std::string> country;  // alpha-3 or alpha-2 as the server has it
    std::int64_t float_shares = 0;
    std::int64_t shares_outstanding = 0;
    double market_cap = 0;
};
GeneratedCompany generated_company(std::string_view symbol);

// Fills the company fields of a row (an alert, a history row, a symbol
// profile) from co: the name, sector, industry, country and float, and the
// market capitalisation and shares outstanding where the row has them.
template <class Row>
void fill_company_fields(Row& row, const GeneratedCompany& co) {
    row.company_name = co.name;
    row.sector = co.sector;
    row.industry = co.industry;
    row.country = co.country;
    row.float_shares = co.float_shares;
    if constexpr (requires { row.market_cap; }) row.market_cap = co.market_cap;
    if constexpr (requires { row.shares_outstanding; }) row.shares_outstanding = co.shares_outstanding;
}

// An alert row stamped at `at`, of all eight kinds and the three tiers, with
// floats, countries, reverse splits, the HOD break details and, now and
// then, breaking news with keywords (some of it older than half an hour); n
// numbers the alert. With a symbol, the row is that symbol's; else one of
// the generated companies'.
AlertRow generated_alert(std::mt19937& rng, unsigned n, GeneratedClock::time_point at,
                         std::optional<std::string_view> symbol = std::nullopt);
// {"type":"Alert","data":<row>}: generated_alert stamped now.
std::string generated_alert_message(std::mt19937& rng, unsigned n);

// A row of the server's alert history, made from a generated alert.
RecentAlertApiResponse generated_history_alert(std::mt19937& rng, unsigned n, GeneratedClock::time_point at,
                                               std::optional<std::string_view> symbol = std::nullopt);

// A pattern alert of the pattern feed stamped at `at`.
PatternAlertMessage generated_pattern(std::mt19937& rng, unsigned n, GeneratedClock::time_point at);
// The envelope {"type":<name>,"data":<content>} of one feed message.
std::string feed_message(const AlertRow& row);
std::string feed_message(const NewsContext& context);
std::string feed_message(const PatternAlertMessage& pattern);
std::string feed_message(const NewsArticleMessage& article);

}  // namespace tallyvane::test
