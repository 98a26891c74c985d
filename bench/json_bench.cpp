// JSON parse: our document parse and free against two peers, RapidJSON's Document::Parse (default
// flags) and free, and simdjson's DOM parser (one parser reused across parses, as simdjson
// intends), on the same generated text of about 10 MB: definition-like objects with mesh arrays of
// 7-digit floats and integer indices. Prints the ratio of our throughput to each peer's, for
// scale: the goal against RapidJSON (at least its speed) is judged on instruction counts by
// tools/bench-instructions (--count=ours|rapidjson runs one parse of a side), which the load of a
// shared machine does not move; the wall-clock ratio read 0.996 and 1.095 in two runs of the same
// build on an idle machine.
// Memory: our trees come from 64 KiB slabs, and freed slabs stay in a process-wide cache (up to
// 64 MiB) for the next parse; RapidJSON's pool allocator takes its chunks from the heap and gives
// them back with each document.

#include <benchmark/benchmark.h>

#include "support/bench_setup.h"
#include "support/definition_text.h"
#include "support/instruction_count.h"
#include "support/ratio_reporter.h"
#include <rapidjson/document.h>
#include <simdjson.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>

#include "rtl/json.h"

namespace {

const std::string& Document() {
  static const std::string text = vbench::MakeDefinitionText(10 << 20);
  return text;
}

// One parse and free by each side; false when it failed.
bool ParseOurs() {
  const auto root = rtl::TJSONValue::ParseJSONValue(Document());
  benchmark::DoNotOptimize(root.get());
  return root != nullptr;
}

bool ParseRapidJSON() {
  rapidjson::Document document;
  document.Parse(Document().c_str());
  benchmark::DoNotOptimize(&document);
  return !document.HasParseError();
}

void TimeParse(benchmark::State& AState, bool (*AParse)()) {
  for (auto _ : AState)
    if (!AParse())
      AState.SkipWithError("parse failed");
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * Document().size()));
}

void BM_JsonParse_Ours(benchmark::State& AState) {
  TimeParse(AState, ParseOurs);
}
BENCHMARK(BM_JsonParse_Ours)->Unit(benchmark::kMillisecond);

void BM_JsonParse_RapidJSON(benchmark::State& AState) {
  TimeParse(AState, ParseRapidJSON);
}
BENCHMARK(BM_JsonParse_RapidJSON)->Unit(benchmark::kMillisecond);

void BM_JsonParse_simdjson(benchmark::State& AState) {
  const simdjson::padded_string text(Document());
  simdjson::dom::parser parser;
  for (auto _ : AState) {
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS)
      AState.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * Document().size()));
}
BENCHMARK(BM_JsonParse_simdjson)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  if (const std::string side = vbench::CountedSideName(argc, argv); !side.empty())
    return vbench::RunCountedSide(side, {{"ours", ParseOurs}, {"rapidjson", ParseRapidJSON}});
  // Interleaved repetitions: both sides of a ratio see the same machine (see bench_setup.h).
  vbench::Initialize(&argc, argv, true);
  std::printf("JSON document: %zu bytes\n", Document().size());
  vbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool met = reporter.PrintFigure("BM_JsonParse_Ours", "BM_JsonParse_RapidJSON",
                                  "JSON parse (DOM, parse + free) against RapidJSON",
                                  "for scale: the goal (>= 1.0x) is judged on instructions");
  // simdjson is printed for information: its DOM is a read-only tape, ours an editable tree.
  met &=
      reporter.PrintFigure("BM_JsonParse_Ours", "BM_JsonParse_simdjson", "JSON parse against simdjson (DOM)");
  benchmark::Shutdown();
  return met ? 0 : 1;
}
