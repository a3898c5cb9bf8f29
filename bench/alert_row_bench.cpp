// Decode and encode of a typical full alert row (about 1 KB of JSON).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/sample_alert_row.hpp"
#include "types/alert_row.hpp"
#include "types/datetime.hpp"
#include "types/json.hpp"

namespace {

// A reference to the one shared sample row, so every benchmark in this file works on the same text
// that the envelope benchmarks wrap.
const std::string& kRow = tallyvane::bench::kSampleAlertRow;

void BM_AlertRowDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto row = tallyvane::AlertRow::deserialize(kRow);
        benchmark::DoNotOptimize(row);
    }
    // Bytes processed are iterations times the row length, so the report shows a throughput: for
    // example, 1,000 iterations of a 1,000-byte row count as 1,000,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRow.size()));
}
BENCHMARK(BM_AlertRowDecode);

void BM_AlertRowDecodeFromValue(benchmark::State& state) {
    // The text is parsed into a tree once, outside the timed loop. The loop then times only
    // building a row from the parsed value, which separates that step from the text parsing timed
    // in BM_AlertRowDecode.
    auto tree = tallyvane::json::Value::parse(kRow);
    for (auto _ : state) {
        auto row = tallyvane::AlertRow::deserialize(*tree);
        benchmark::DoNotOptimize(row);
    }
}
BENCHMARK(BM_AlertRowDecodeFromValue);

void BM_AlertRowEncode(benchmark::State& state) {
    // The row is decoded once before the loop, so only serialize is timed.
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
        // Each iteration builds a fresh reader that starts at the beginning of the row, so each
        // pass skips the whole text.
        tallyvane::json::Reader r(kRow);
        bool ok = r.skip_value();
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_SkipValue);
void BM_DateTimeLocal(benchmark::State& state) {
    for (auto _ : state) {
        // The parse is inside the loop, so this figure covers both reading the timestamp and
        // converting it to local time.
        auto t = tallyvane::parse_rfc3339("2025-01-15T14:31:05.250Z");
        auto l = tallyvane::to_local(*t);
        benchmark::DoNotOptimize(l);
    }
}
BENCHMARK(BM_DateTimeLocal);
void BM_DateTimeWrite(benchmark::State& state) {
    // The timestamp is parsed once; the loop times appending into a new empty string, including
    // that string's growth.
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
        // The row is decoded once; each iteration times only a full copy through clone.
        tallyvane::AlertRow copy = row->clone();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_AlertRowClone);
}  // namespace
