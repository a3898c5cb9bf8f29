// Decode of whole feed messages: an "Alert" envelope against the bare row it
// carries (same row text as the alert row benchmark), and a "NewsContext"
// envelope.
#include <benchmark/benchmark.h>

#include <string>

#include "types/alert_row.hpp"
#include "types/server_message.hpp"

namespace {

const std::string kRow =
    R"({"timestamp":"2025-01-15T14:31:05.250Z","bar_timestamp":"2025-01-15T14:31:00Z","symbol":"ABCD",)"
    R"("alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break","price":12.34,)"
    R"("move_amount":0.56,"move_percent":4.75,"volume":1500000,"volume_display":"1.50M","volume_ratio":3.2,)"
    R"("tier":"A","tier_display":"Tier A","details":"New high of day at $12.34 on 3.2x relative volume, )"
    R"(breaking the 12.10 resistance from the morning session","country":"US","float_display":"12.5M",)"
    R"("float_shares":12500000,"short_percent":18.5,"reverse_split_date":null,"market_cap_display":"$150.2M",)"
    R"("company_name":"Abcd Holdings Incorporated","sector":"Technology","industry":"Software - Application",)"
    R"("data_source":"consolidated","recommendation":"TAKE","confidence_score":0.85,"historical_win_rate":0.62,)"
    R"("sample_size":140,"reasoning":["Strong relative volume","Clean break above resistance",)"
    R"("Sector momentum positive"],"reversal_signals":["rsi_divergence"],"breaking_news_keywords":["fda","approval"],)"
    R"("has_breaking_news":true,"news_sentiment":0.6,"latest_news_ts":"2025-01-15T14:00:00Z",)"
    R"("news_headline":"Abcd Holdings receives approval for its flagship product","subscription_type":"pro",)"
    R"("break_count":3,"acceleration_ratio":1.5,"break_velocity":0.25,"move_from_close":7.5})";

const std::string kAlertEnvelope = R"({"type":"Alert","data":)" + kRow + "}";

const std::string kNewsContextEnvelope =
    R"({"type":"NewsContext","data":{"symbol":"ABCD","timestamp":"2025-01-15T14:31:05Z","has_breaking_news":true,)"
    R"("articles":[{"provider":"bz","article_id":"41234567","headline":"Abcd Holdings receives approval for its )"
    R"(flagship product","article_time":"2025-01-15T14:00:00Z","matched_keywords":["fda","approval"]},)"
    R"({"provider":"dj","article_id":"98765","headline":"Abcd shares jump on approval news",)"
    R"("article_time":"2025-01-15T14:05:30.5Z","matched_keywords":["approval"]}],"lookback_minutes":60,)"
    R"("keywords":["fda","approval"],"news_sentiment":0.6}})";

void BM_BareAlertRowDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto row = tallyvane::AlertRow::deserialize(kRow);
        benchmark::DoNotOptimize(row);
    }
}
BENCHMARK(BM_BareAlertRowDecode);

void BM_AlertEnvelopeDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto m = tallyvane::decode_server_message(kAlertEnvelope);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_AlertEnvelopeDecode);

void BM_NewsContextEnvelopeDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto m = tallyvane::decode_server_message(kNewsContextEnvelope);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_NewsContextEnvelopeDecode);

}  // namespace
