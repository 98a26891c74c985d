#pragma once
// Our side and its peer timed in alternation, for pairs whose whole-run medians this shared
// virtual machine moves more than the goal allows. Each round times one call of each side back to
// back, the order swapping from round to round, and the pair is judged on the median of the
// rounds' ratios (peer time / our time): a load change that slows one round slows both of its
// sides, and the ratio of that round stays put, whereas the medians of separate runs of each side
// each catch their own share of the load. The medians of each side's times are printed for scale,
// the lowest and highest round ratio beside the median.
//
// Sides that work through the same input in chunks can alternate chunk by chunk instead
// (RunInterleavedRounds): a round's ratio then compares the two sides over the same few
// milliseconds again and again, which a load change lasting less than a whole pass of one side
// cannot tip the way it tips a round of two whole passes.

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
  // Our time over the peer's, per round: for goals stated as a cost limit (at most N times the
  // peer's time), judged on the median of these.
  std::vector<double> CostRatios() const {
    std::vector<double> result;
    for (size_t i = 0; i < Ours.size(); ++i)
      result.push_back(Ours[i] / Peer[i]);
    return result;
  }

  // Prints the pair; false when the median ratio stays below ATarget.
  bool Print(const char* AWhat, const char* APeer, double ATarget) const {
    const bool met = Ratio() >= ATarget;
    PrintLine(AWhat, APeer);
    std::printf("; target >= %.2fx)%s\n", ATarget, met ? "" : "  BELOW TARGET");
    return met;
  }
  // Prints our time over the peer's, for a goal stated as a cost limit: the median of the rounds'
  // cost ratios (CostRatios) with the lowest and highest beside it; false when the median is above
  // ALimit.
  bool PrintCost(const char* AWhat, double ALimit) const {
    std::vector<double> costs = CostRatios();
    const double cost = Median(costs);
    const bool met = cost <= ALimit;
    std::printf("%s: framework %.4g ms / raw %.4g ms (medians of %zu alternating rounds) = %.3f (median of the "
                "rounds' ratios; lowest %.3f, highest %.3f; expected at most %.2f)%s\n",
                AWhat, Median(Ours), Median(Peer), costs.size(), cost, *std::ranges::min_element(costs),
                *std::ranges::max_element(costs), ALimit, met ? "" : "  OVER THE GOAL");
    return met;
  }
  // Prints the pair for scale, for a goal judged on instruction counts (tools/bench-instructions).
  void PrintFigure(const char* AWhat, const char* APeer) const {
    PrintLine(AWhat, APeer);
    std::printf("), for scale: the goal is judged on instructions\n");
  }

private:
  void PrintLine(const char* AWhat, const char* APeer) const {
    std::printf(
        "%s: ours %.4g ms, peer %s %.4g ms (medians of %zu alternating rounds), ratio %.3fx (median of "
        "the rounds' ratios; lowest %.3fx, highest %.3fx",
        AWhat, Median(Ours), APeer, Median(Peer), Ratios.size(), Ratio(), *std::ranges::min_element(Ratios),
        *std::ranges::max_element(Ratios));
  }
};

// ARounds rounds of one call of each side, where a side returns the milliseconds it measured
// itself (for sides that time only part of their call); the side going first swaps each round,
// ours first in the first.
template <class TOurs, class TPeer>
TPairedRounds RunSelfTimedRounds(int ARounds, TOurs&& AOurs, TPeer&& APeer) {
  TPairedRounds rounds;
  for (int round = 0; round < ARounds; ++round) {
    double ours, peer;
    if (round % 2 == 0) {
      ours = AOurs();
      peer = APeer();
    } else {
      peer = APeer();
      ours = AOurs();
    }
    rounds.Ours.push_back(ours);
    rounds.Peer.push_back(peer);
    rounds.Ratios.push_back(peer / ours);
  }
  return rounds;
}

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
  return RunSelfTimedRounds(
      ARounds, [&] { return time(AOurs); }, [&] { return time(APeer); });
}

// Each round makes a fresh side of each kind (AMakeOurs(), AMakePeer()): a callable that does its
// next step and returns whether more remain; its first step includes its set-up. The steps of the
// two sides alternate, each timed, the side going first swapping from step to step and from round
// to round; a side that has finished leaves the other to go on alone. A round's time for a side is
// the sum of its steps. One round first, untimed.
template <class TMakeOurs, class TMakePeer>
TPairedRounds RunInterleavedRounds(int ARounds, TMakeOurs&& AMakeOurs, TMakePeer&& AMakePeer) {
  using Clock = std::chrono::steady_clock;
  auto step = [](auto& ASide, bool& AMore, double& ATotal) {
    if (!AMore)
      return;
    const auto start = Clock::now();
    AMore = ASide();
    ATotal += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  TPairedRounds rounds;
  for (int round = -1; round < ARounds; ++round) {
    auto ours = AMakeOurs();
    auto peer = AMakePeer();
    bool oursMore = true, peerMore = true;
    double oursTime = 0, peerTime = 0;
    for (int index = 0; oursMore || peerMore; ++index)
      if ((index + round) % 2 == 0) {
        step(ours, oursMore, oursTime);
        step(peer, peerMore, peerTime);
      } else {
        step(peer, peerMore, peerTime);
        step(ours, oursMore, oursTime);
      }
    if (round < 0)
      continue;
    rounds.Ours.push_back(oursTime);
    rounds.Peer.push_back(peerTime);
    rounds.Ratios.push_back(peerTime / oursTime);
  }
  return rounds;
}

} // namespace vbench
