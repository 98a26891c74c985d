// Reading an animation definition: 60 stages of 3 tracks (position, quaternion, scale) of 100 keys
// each, written by the definitions' own ToJSON. Ours is FromJSON of the parsed tree into a fresh
// animation (then freed); the peer is parsing the same text into a tree (then freed). The value
// codecs should dominate the read.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "definitions/Vantrel.DefTypes.h"
#include "support/bench_setup.h"
#include "support/ratio_reporter.h"

namespace {

using namespace vantrel;

// 60 stages of 3 tracks of 100 keys make 18,000 keys, the count BM_AnimationFromJSON checks after
// its reads.
constexpr int StageCount = 60;
constexpr int KeyCount = 100;

// Builds the animation through the definitions' own API and writes it with their ToJSON, so the
// text is in the form FromJSON reads back.
std::string AnimationText() {
  TOwned<TAnimationDef> animation(New<TAnimationDef>());
  animation->SetId("Walk");
  for (int s = 0; s < StageCount; ++s) {
    auto* stage = New<TAnimationStageDef>(animation.get());
    stage->SetId("Stage" + std::to_string(s));
    animation->AddStage(stage);
    auto* position = New<TPoint3DInterpolatorDef>(stage);
    position->SetPath("Position.Point");
    auto* rotation = New<TQuaternion3DInterpolatorDef>(stage);
    rotation->SetPath("Quaternion");
    auto* scale = New<TPoint3DInterpolatorDef>(stage);
    scale->SetPath("Scale.Point");
    for (int k = 0; k < KeyCount; ++k) {
      // t runs from 0 at k = 0 to exactly 1 at k = 99, so every track has the same evenly spaced
      // key times.
      const float t = float(k) / float(KeyCount - 1);
      position->AddKey(t, {t * 3.1f, -t * 1.7f, float(s) * 0.013f + t}, ui::TInterpolationType::Linear);
      rotation->AddKey(t, TQuaternion3D::Create({0.3f, 0.9f, 0.1f}, t * 2.5f),
                       ui::TInterpolationType::Linear);
      scale->AddKey(t, {1 + t, 1 - t * 0.5f, 1.25f}, ui::TInterpolationType::Linear);
    }
    // The casts give the initializer list a single element type, TCustomDef*, which the two
    // interpolator classes would not share.
    for (TCustomDef* track : {static_cast<TCustomDef*>(position), static_cast<TCustomDef*>(rotation),
                              static_cast<TCustomDef*>(scale)})
      stage->AddInterpolator(track);
  }
  // The inner ToJSON gives the animation's JSON value and the outer one turns that value into
  // text.
  return animation->ToJSON()->ToJSON();
}

const std::string& Text() {
  // A function-local static makes the text once, on first use; main asks for its size before any
  // benchmark runs, so no timed loop builds it.
  static const std::string text = AnimationText();
  return text;
}

std::unique_ptr<TJSONObject> Parse(const std::string& AText) {
  // release moves ownership from the value's pointer to the object's, so the tree is freed once,
  // by the returned pointer.
  std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(AText, true);
  return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

void BM_AnimationFromJSON(benchmark::State& AState) {
  // The tree is parsed once, outside the timed loop, so each iteration times only FromJSON into a
  // fresh animation and its freeing.
  const std::unique_ptr<TJSONObject> tree = Parse(Text());
  int keys = 0;
  for (auto _ : AState) {
    TOwned<TAnimationDef> animation(New<TAnimationDef>());
    animation->FromJSON(nullptr, *tree);
    // Reset every iteration, so after the loop keys holds the last read's count; a track that is
    // not a point interpolator is counted as a quaternion one.
    keys = 0;
    for (const TAnimationStageDef* stage : animation->GetStages())
      for (const TCustomDef* track : stage->GetInterpolators())
        keys += track->Is<TPoint3DInterpolatorDef>()
                    ? static_cast<const TPoint3DInterpolatorDef*>(track)->GetKeys().Count()
                    : static_cast<const TQuaternion3DInterpolatorDef*>(track)->GetKeys().Count();
  }
  // Checked once after the loop; any count other than 18,000 marks the run as an error.
  if (keys != StageCount * 3 * KeyCount)
    AState.SkipWithError("the animation read back another number of keys");
  // Both benchmarks report bytes of the same text per iteration, so their throughputs compare
  // directly.
  AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(Text().size()));
}

void BM_ParseJSON(benchmark::State& AState) {
  size_t members = 0;
  for (auto _ : AState) {
    const std::unique_ptr<TJSONObject> tree = Parse(Text());
    // Zero top-level members after the last iteration means the text did not parse.
    members = size_t(tree->Count());
  }
  if (members == 0)
    AState.SkipWithError("the text did not parse");
  AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(Text().size()));
}

} // namespace

int main(int argc, char** argv) {
  InitializeDefTypes();
  // Interleaved repetitions: both sides of a ratio see the same machine (see bench_setup.h).
  vbench::Initialize(&argc, argv, true);
  std::printf("animation text: %zu bytes, %d stages x 3 tracks x %d keys\n", Text().size(), StageCount,
              KeyCount);
  // Both run in milliseconds of real time, and the reporter reads their "/real_time" results by
  // name.
  for (auto* bench : {benchmark::RegisterBenchmark("BM_AnimationFromJSON", BM_AnimationFromJSON),
                      benchmark::RegisterBenchmark("BM_ParseJSON", BM_ParseJSON)})
    bench->Unit(benchmark::kMillisecond)->UseRealTime();
  vbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The median is in milliseconds, so /1e3 gives seconds; e.g. 4 MB of text read in 40 ms gives 4
  // / 0.04 = 100 MB/s.
  if (const auto ours = reporter.MedianTime("BM_AnimationFromJSON/real_time"))
    std::printf("animation FromJSON: %.1f MB/s of definition text\n",
                double(Text().size()) / 1e6 / (*ours / 1e3));
  // FromJSON time / parse time <= 2, that is parse / FromJSON >= 0.5.
  const bool met = reporter.PrintRatio("BM_AnimationFromJSON/real_time", "BM_ParseJSON/real_time",
                                       "animation FromJSON against parsing its text", 0.5);
  FinalizeDefTypes();
  // Exit code 1 when parse time over FromJSON time falls below 0.5.
  return met ? 0 : 1;
}
