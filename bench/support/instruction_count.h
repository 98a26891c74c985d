#pragma once
// One side of a pair run alone for an instruction count. tools/bench-instructions starts a program
// with --count=<side> under callgrind (instrumentation off at the start, LP_NUM_THREADS=0 so that
// the software rasteriser works on the calling thread); the program runs that side once untimed,
// so that what a first call does once (the driver's compiles, caches filled, the first pages of the
// heap) stays out of the count, and then once more inside CountedRun, which switches callgrind's
// instrumentation and collection on around it and off again. Instruction counts do not move with the load of
// the machine: the ratio of two sides' counts is the same from one run to the next, which the ratio of their
// times on a shared machine is not.

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace vbench {

// A side's work; false when what it did is not what it should have done.
using TCountedSide = std::function<bool()>;

// The side named by --count=<side> on the command line, or an empty string.
inline std::string CountedSideName(int AArgc, char** AArgv) {
  for (int i = 1; i < AArgc; ++i)
    if (std::strncmp(AArgv[i], "--count=", 8) == 0)
      return AArgv[i] + 8;
  return {};
}

// Runs ASide with callgrind instrumenting and collecting (outside callgrind the requests do
// nothing); false when its work failed.
[[gnu::noinline]] inline bool CountedRun(const TCountedSide& ASide) {
  CALLGRIND_START_INSTRUMENTATION;
  CALLGRIND_TOGGLE_COLLECT;
  const bool done = ASide();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_STOP_INSTRUMENTATION;
  return done;
}

// Runs the side named AName from ASides once untimed and once counted. The program's exit code:
// 0 when both runs did their work, 1 when one failed, 2 for an unknown side.
inline int RunCountedSide(const std::string& AName, const std::map<std::string, TCountedSide>& ASides) {
  const auto found = ASides.find(AName);
  if (found == ASides.end()) {
    std::printf("unknown --count=%s; sides:", AName.c_str());
    for (const auto& [name, side] : ASides)
      std::printf(" %s", name.c_str());
    std::printf("\n");
    return 2;
  }
  if (!found->second() || !CountedRun(found->second)) {
    std::printf("%s: the side's work failed\n", AName.c_str());
    return 1;
  }
  return 0;
}

} // namespace vbench
