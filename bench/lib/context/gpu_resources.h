#pragma once
// What the two sources of the GPU-resource benchmark share. The texture cases live in their own
// source because the OpenGL buffer and texture units cannot be included in one file.
//
// Each side of a case is a small type: its constructor makes the side's state from the case's
// argument (untimed), Run() is one timed call, Bytes() what a call moves, Failure() what went
// wrong in the calls so far. The library's benchmark (BM_Side) and the alternating rounds that
// judge the goal (JudgeRounds) time the same type.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/counting_new.h"
#include "support/paired_rounds.h"

namespace gpubench {

// Counts the allocations of 64 KiB or more made through operator new while it lives and stores
// them per iteration as the benchmark's "large_allocs/iter" counter.
class TAllocationCount {
public:
  explicit TAllocationCount(benchmark::State& AState);
  ~TAllocationCount();
  TAllocationCount(const TAllocationCount&) = delete;
  TAllocationCount& operator=(const TAllocationCount&) = delete;

private:
  benchmark::State& FState;
  int64_t FStart;
};

// What both sides of a case work on (the same source bytes, the same GL object), one per case
// argument, made by AMake(argument) on first use; Clear() frees them while the context is current.
template <class T> class TSharedTargets {
public:
  template <class TMake> T& Get(int64_t AArgument, TMake AMake) {
    std::unique_ptr<T>& target = FTargets[AArgument];
    if (!target)
      target = AMake(AArgument);
    return *target;
  }
  void Clear() { FTargets.clear(); }

private:
  std::map<int64_t, std::unique_ptr<T>> FTargets;
};

// The defaults of a side: nothing to check, and large allocations allowed in its calls.
struct TSide {
  // A side that must make no allocation of 64 KiB or more per call in steady state.
  static constexpr bool NoLargeAllocations = false;
  const char* Failure() { return nullptr; }
};

// One side of a case in the library's timed loop, with its large allocations per iteration.
template <class TCaseSide> void BM_Side(benchmark::State& AState) {
  TCaseSide side(AState.range(0));
  if (!side.Failure()) {
    TAllocationCount allocations(AState);
    for (auto _ : AState)
      side.Run();
  }
  if (const char* failure = side.Failure())
    AState.SkipWithError(failure);
  AState.SetBytesProcessed(AState.iterations() * side.Bytes());
}

// Registers BM_<case>_Framework and BM_<case>_Raw for each argument, side by side, in real time.
void RegisterPair(const char* ACase, void (*AOurs)(benchmark::State&), void (*APeer)(benchmark::State&),
                  const std::vector<int64_t>& AArguments);

// A goal case judged on alternating rounds: the case's argument, the calls of each side that make
// one timed batch (both sides alike; more than one where a single call takes under half a
// millisecond, whose round ratios spread twice as wide as those of a batch near one millisecond),
// the rounds, and the goal on the peer's time over ours.
struct TRoundsCase {
  std::string What;
  int64_t Argument;
  int Batch;
  int Rounds;
  double Goal;
};

// Rounds per case: enough that the median ratio holds from run to run. The 16 MiB inflation takes
// about 50 ms a call; 41 of its rounds keep the program's run time.
inline constexpr int Rounds = 101;
inline constexpr int LongRounds = 41;

// Untimed batches of each side before the rounds: their first calls give the fresh state its
// storage (the driver's buffer, the mesh's scratch stream) and warm what the calls read.
inline constexpr int WarmUpBatches = 3;

// Makes both sides as the library's benchmarks make them, warms them, times them in alternating
// rounds (support/paired_rounds.h) and prints the median of the rounds' ratios with its spread and
// each side's large allocations per call. False when the median stays below the goal, a side's
// check fails, or a side that must keep its storage allocated.
template <class TOurs, class TPeer> bool JudgeRounds(const char* APeer, const TRoundsCase& ACase) {
  TOurs ours(ACase.Argument);
  TPeer peer(ACase.Argument);
  int64_t oursLarge = 0, peerLarge = 0;
  auto batch = [&ACase](auto& ASide, int64_t& ALarge) {
    const int64_t start = vbench::LargeAllocations();
    for (int call = 0; call < ACase.Batch; ++call)
      ASide.Run();
    ALarge += vbench::LargeAllocations() - start;
  };
  for (int warm = 0; warm < WarmUpBatches; ++warm) {
    batch(ours, oursLarge);
    batch(peer, peerLarge);
  }
  oursLarge = peerLarge = 0;
  const vbench::TPairedRounds rounds = vbench::RunPairedRounds(
      ACase.Rounds, [&] { batch(ours, oursLarge); }, [&] { batch(peer, peerLarge); });
  const std::string what =
      ACase.What + (ACase.Batch > 1 ? ", " + std::to_string(ACase.Batch) + " calls a side per round" : "");
  bool met = rounds.Print(what.c_str(), APeer, ACase.Goal);
  // RunPairedRounds makes one untimed call of each side before its rounds.
  const double calls = double(ACase.Batch) * (ACase.Rounds + 1);
  std::printf("    allocations of 64 KiB or more per call: framework %.2f, raw %.2f\n",
              double(oursLarge) / calls, double(peerLarge) / calls);
  if (TOurs::NoLargeAllocations && oursLarge != 0) {
    std::printf("    FAILED: the framework's calls allocated; they must reuse their storage\n");
    met = false;
  }
  for (const char* failure : {ours.Failure(), peer.Failure()})
    if (failure) {
      std::printf("    FAILED: %s\n", failure);
      met = false;
    }
  return met;
}

// Installs the OpenGL texture classes and registers the GL test context as the default context
// class, whose pixel state and filtering texture uploads use; then registers the texture cases.
void RegisterTextureBenchmarks();
// Judges the texture cases on alternating rounds; false when one misses its goal or its checks.
bool JudgeTextureRounds();
// Frees the texture cases' bitmaps; called while the context is current.
void ReleaseTextureTargets();

} // namespace gpubench
