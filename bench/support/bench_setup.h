#pragma once
// What every benchmark program does before it measures: one allocator regime, printed, and its
// run defaults (five repetitions of each benchmark) for what the command line does not name.
//
// The regime: glibc's malloc keeps freed memory mapped (no trimming at the top of the heap, no
// separate mapping for large blocks), so a program that frees and allocates again reuses warm
// pages on both sides of a ratio. With the default trimming a 10 MB parse was bound by page faults
// (about 6,800 per parse), and a ratio measured the kernel instead of the code.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vbench {

inline constexpr int TrimThreshold = 512 << 20;
inline constexpr int MmapThreshold = 512 << 20;

inline void SetAllocatorRegime() {
  mallopt(M_TRIM_THRESHOLD, TrimThreshold);
  mallopt(M_MMAP_THRESHOLD, MmapThreshold);
  std::printf("allocator: glibc malloc, M_TRIM_THRESHOLD %d MiB, M_MMAP_THRESHOLD %d MiB (freed memory stays "
              "mapped)\n",
              TrimThreshold >> 20, MmapThreshold >> 20);
}

// How a program's benchmarks run unless its command line says otherwise.
struct TRunDefaults {
  // The repetitions of all benchmarks run in a random order, so that the two sides of a ratio share
  // whatever load the machine had during the run, instead of each side's block of repetitions
  // catching its own.
  bool Interleave = false;
  int Repetitions = 5;
  // Seconds each repetition runs at least; 0 keeps the library's own.
  double MinTime = 0;
};

// Sets the regime, then initialises the benchmark library with ADefaults for what the command line
// names none of.
inline void Initialize(int* AArgc, char** AArgv, const TRunDefaults& ADefaults) {
  SetAllocatorRegime();
  static std::vector<char*> arguments(AArgv, AArgv + *AArgc);
  static std::vector<std::string> added;
  auto named = [&](const char* AFlag) {
    for (char* argument : arguments)
      if (std::strncmp(argument, AFlag, std::strlen(AFlag)) == 0)
        return true;
    return false;
  };
  if (!named("--benchmark_repetitions"))
    added.push_back("--benchmark_repetitions=" + std::to_string(ADefaults.Repetitions));
  if (ADefaults.Interleave && !named("--benchmark_enable_random_interleaving"))
    added.push_back("--benchmark_enable_random_interleaving=true");
  if (ADefaults.MinTime > 0 && !named("--benchmark_min_time"))
    added.push_back("--benchmark_min_time=" + std::to_string(ADefaults.MinTime));
  for (std::string& flag : added)
    arguments.push_back(flag.data());
  int count = int(arguments.size());
  arguments.push_back(nullptr);
  benchmark::Initialize(&count, arguments.data());
  *AArgc = 1;
}

// Five repetitions, in a random order with AInterleave.
inline void Initialize(int* AArgc, char** AArgv, bool AInterleave = false) {
  Initialize(AArgc, AArgv, TRunDefaults{.Interleave = AInterleave});
}

// Runs the program again with one OpenMP thread, unless the caller chose a count. A peer library
// built with OpenMP (libsquish) spreads its image calls over every core, and its thread count is
// read when the library loads, before main: comparing it per thread needs the count set before the
// program starts. Returns only when the count is set (or the new start failed).
inline void RunWithOneOpenMPThread(char** AArgv) {
  if (std::getenv("OMP_NUM_THREADS"))
    return;
  setenv("OMP_NUM_THREADS", "1", 1);
  execv("/proc/self/exe", AArgv);
  std::perror("could not start again with OMP_NUM_THREADS=1");
}

} // namespace vbench
