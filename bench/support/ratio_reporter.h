#pragma once
// A reporter that prints peer time / our time for pairs of benchmarks of this very run: the ratio
// of the medians over the repetitions, with the ratio of the minima beside it.

#include <cstdio>

#include "support/sample_reporter.h"

namespace vbench {

class TRatioReporter : public TSampleReporter {
public:
  // False when the median ratio stays below ATarget (or a side did not run). With ACpuTime the
  // medians are of the program's CPU time (single-threaded sides whose real time a loaded machine
  // stretches unevenly); the real-time ratio is printed beside it.
  bool PrintRatio(const char* AOurs, const char* APeer, const char* AWhat, double ATarget,
                  bool ACpuTime = false) const {
    const auto ours = MedianTime(AOurs), peer = MedianTime(APeer);
    if (!ours || !peer) {
      std::printf("%s: not measured\n", AWhat);
      return false;
    }
    const double minRatio = *MinTime(APeer) / *MinTime(AOurs);
    if (ACpuTime) {
      const double cpuRatio = *MedianCpuTime(APeer) / *MedianCpuTime(AOurs);
      std::printf(
          "%s: ours %.4g, peer %s %.4g (CPU time per iteration), ratio %.3fx (real time %.3fx, min %.3fx; "
          "target >= %.2fx)%s\n",
          AWhat, *MedianCpuTime(AOurs), APeer, *MedianCpuTime(APeer), cpuRatio, *peer / *ours, minRatio,
          ATarget, cpuRatio >= ATarget ? "" : "  BELOW TARGET");
      return cpuRatio >= ATarget;
    }
    const double ratio = *peer / *ours;
    std::printf(
        "%s: ours %.4g, peer %s %.4g (time per iteration), ratio %.3fx (min %.3fx, target >= %.2fx)%s\n",
        AWhat, *ours, APeer, *peer, ratio, minRatio, ATarget, ratio >= ATarget ? "" : "  BELOW TARGET");
    return ratio >= ATarget;
  }

  // The same figure for scale, with no goal here: for pairs whose sides do different work, where no
  // ratio would tell a fault from the difference, or whose goal is judged elsewhere (ANote says
  // where). False when a side did not run.
  bool PrintFigure(const char* AOurs, const char* APeer, const char* AWhat,
                   const char* ANote = "no goal") const {
    const auto ours = MedianTime(AOurs), peer = MedianTime(APeer);
    if (!ours || !peer) {
      std::printf("%s: not measured\n", AWhat);
      return false;
    }
    std::printf("%s: ours %.4g, peer %s %.4g (time per iteration), ratio %.3fx (min %.3fx), %s\n", AWhat,
                *ours, APeer, *peer, *peer / *ours, *MinTime(APeer) / *MinTime(AOurs), ANote);
    return true;
  }
};

} // namespace vbench
