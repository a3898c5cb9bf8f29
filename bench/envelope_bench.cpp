// Decode of whole feed messages: an "Alert" envelope against the bare row it
// carries (same row text as the alert row benchmark), and a "NewsContext"
// envelope.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/sample_alert_row.hpp"
#include "types/alert_row.hpp"
#include "types/server_message.hpp"

namespace {

// This is the same row text as the alert row benchmark, so the bare decode and the wrapped decode
// work on identical data.
const std::string& kRow = tallyvane::bench::kSampleAlertRow;

// The envelope is the unchanged row with a fixed wrapper around it. The gap between
// BM_AlertEnvelopeDecode and BM_BareAlertRowDecode is therefore the cost of the wrapper and of
// choosing by "type".
const std::string kAlertEnvelope = R"({"type":"Alert","data":)" + kRow + "}";

// This envelope holds two articles. One timestamp has fractional seconds and the others have none,
// and there are string arrays at two levels.
const std::string kNewsContextEnvelope =
    R"({"type":"NewsContext","data":{"symbol":"ABCD","timestamp":"2025-01-15T14:31:05Z","has_breaking_news":true,)"
    R"("articles":[{"provider":"bz","article_id":"41234567","headline":"Abcd Holdings receives approval for its )"
    R"(flagship product","article_time":"2025-01-15T14:00:00Z","matched_keywords":["fda","approval"]},)"
    R"({"provider":"dj","article_id":"98765","headline":"Abcd shares jump on approval news",)"
    R"("article_time":"2025-01-15T14:05:30.5Z","matched_keywords":["approval"]}],"lookback_minutes":60,)"
    R"("keywords":["fda","approval"],"news_sentiment":0.6}})";

// This repeats the row decode of the alert row benchmark so that it sits beside the envelope
// figure in the same run.
void BM_BareAlertRowDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto row = tallyvane::AlertRow::deserialize(kRow);
        benchmark::DoNotOptimize(row);
    }
}
BENCHMARK(BM_BareAlertRowDecode);

void BM_AlertEnvelopeDecode(benchmark::State& state) {
    for (auto _ : state) {
        // The whole envelope, type and data together, is decoded through this single call.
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
