// Decode and encode of a typical full alert row (about 1 KB of JSON).
#include <benchmark/benchmark.h>

#include <string>

#include "types/alert_row.hpp"
#include "types/datetime.hpp"
#include "types/json.hpp"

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

void BM_AlertRowDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto row = tallyvane::AlertRow::deserialize(kRow);
        benchmark::DoNotOptimize(row);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRow.size()));
}
BENCHMARK(BM_AlertRowDecode);

void BM_AlertRowDecodeFromValue(benchmark::State& state) {
    auto tree = tallyvane::json::Value::parse(kRow);
    for (auto _ : state) {
        auto row = tallyvane::AlertRow::deserialize(*tree);
        benchmark::DoNotOptimize(row);
    }
}
BENCHMARK(BM_AlertRowDecodeFromValue);

void BM_AlertRowEncode(benchmark::State& state) {
    auto row = tallyvane::AlertRow::deserialize(kRow);
    for (auto _ : state) {
        std::string out = row->serialize();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_AlertRowEncode);

void BM_ValueParse(benchmark::State& state) {
    for (auto _ : state) {
        auto v = tallyvane::json::Value::parse(kRow);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ValueParse);

}  // namespace

namespace {
void BM_SkipValue(benchmark::State& state) {
    for (auto _ : state) {
        tallyvane::json::Reader r(kRow);
        bool ok = r.skip_value();
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_SkipValue);
void BM_DateTimeLocal(benchmark::State& state) {
    for (auto _ : state) {
        auto t = tallyvane::parse_rfc3339("2025-01-15T14:31:05.250Z");
        auto l = tallyvane::to_local(*t);
        benchmark::DoNotOptimize(l);
    }
}
BENCHMARK(BM_DateTimeLocal);
void BM_DateTimeWrite(benchmark::State& state) {
    auto t = tallyvane::parse_rfc3339("2025-01-15T14:31:05.250Z");
    for (auto _ : state) {
        std::string s;
        tallyvane::append_rfc3339(s, *t);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_DateTimeWrite);
}  // namespace

namespace {
void BM_AlertRowClone(benchmark::State& state) {
    auto row = tallyvane::AlertRow::deserialize(kRow);
    for (auto _ : state) {
        tallyvane::AlertRow copy = row->clone();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_AlertRowClone);
}  // namespace
