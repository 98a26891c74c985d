#pragma once
// This process's resident memory as Linux reports it, for benchmarks whose goals are memory
// figures: the peak resident set is started again before a step, so the peak read after it is the
// step's own.

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace vbench {

// A figure of /proc/self/status in MiB: "VmHWM:" the peak resident set, "VmRSS:" the current one.
inline double StatusMiB(std::string_view AKey) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(AKey))
      return std::atof(line.c_str() + AKey.size()) / 1024;
  return -1;
}

// Starts the peak resident set again from the current one (Linux: VmHWM), after handing the
// memory the allocator keeps from earlier steps back, so the peak is the next step's own.
inline void ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace vbench
