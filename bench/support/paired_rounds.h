#pragma once
// Our side and its peer timed in alternation, for pairs whose whole-run medians this shared
// virtual machine moves more than the goal allows. Each round times one call of each side back to
// back, the order swapping from round to round, and the pair is judged on the median of the
// rounds' ratios (peer time / our time): a load change that slows one round slows both of its
// sides, and the ratio of that round stays put, whereas the medians of separate runs of each side
// each catch their own share of the load. The medians of each side's times are printed for scale,
// the lowest and highest round ratio beside the median.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace vbench {

struct TPairedRounds {
  std::vector<double> Ours; // milliseconds per round
  std::vector<double> Peer;
  std::vector<double> Ratios; // peer / ours, per round

  static double Median(std::vector<double> AValues) {
    std::ranges::sort(AValues);
    const size_t middle = AValues.size() / 2;
    return AValues.size() % 2 ? AValues[middle] : (AValues[middle - 1] + AValues[middle]) / 2;
  }
  double Ratio() const { return Median(Ratios); }

  // Prints the pair; false when the median ratio stays below ATarget.
  bool Print(const char* AWhat, const char* APeer, double ATarget) const {
    const double ratio = Ratio();
    std::printf("%s: ours %.4g ms, peer %s %.4g ms (medians of %zu alternating rounds), ratio %.3fx (median of "
                "the rounds' ratios; lowest %.3fx, highest %.3fx; target >= %.2fx)%s\n",
                AWhat, Median(Ours), APeer, Median(Peer), Ratios.size(), ratio,
                *std::ranges::min_element(Ratios), *std::ranges::max_element(Ratios), ATarget,
                ratio >= ATarget ? "" : "  BELOW TARGET");
    return ratio >= ATarget;
  }
};

// One untimed call of each side, then ARounds rounds of one timed call each.
template <class TOurs, class TPeer> TPairedRounds RunPairedRounds(int ARounds, TOurs&& AOurs, TPeer&& APeer) {
  using Clock = std::chrono::steady_clock;
  auto time = [](auto& ASide) {
    const auto start = Clock::now();
    ASide();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  AOurs();
  APeer();
  TPairedRounds rounds;
  for (int round = 0; round < ARounds; ++round) {
    double ours, peer;
    if (round % 2 == 0) {
      ours = time(AOurs);
      peer = time(APeer);
    } else {
      peer = time(APeer);
      ours = time(AOurs);
    }
    rounds.Ours.push_back(ours);
    rounds.Peer.push_back(peer);
    rounds.Ratios.push_back(peer / ours);
  }
  return rounds;
}

} // namespace vbench
