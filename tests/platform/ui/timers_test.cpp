/*
 * Tests of TTimer driven by a fake clock, where each timer's handler appends a name to a trace
 * vector. The tests check which timers fired, how often and in what order as time advances. They
 * cover a plain periodic timer, timers due at the same moment, one catch-up tick after a long gap,
 * re-enabling, and handlers that free or disable timers mid-pass. The last test takes the
 * platform's timer service away and puts it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/stopwatch.h"
#include "support/fake_clock.h"
#include "ui/application.h"
#include "ui/platform_services.h"
#include "ui/timers.h"

using ui::TTimer;

namespace {

// Makes an ownerless timer whose handler records AName; the handler holds ATrace by reference, so
// the vector must outlive the timer.
TTimer* NewTracingTimer(int AInterval, std::vector<std::string>& ATrace, const std::string& AName) {
  auto* timer = rtl::New<TTimer>(nullptr);
  timer->SetInterval(AInterval);
  timer->SetOnTimer([&ATrace, AName](rtl::TObject*) { ATrace.push_back(AName); });
  return timer;
}

} // namespace

TEST(TimersTest, DefaultsAndTicksOnTheFakeClock) {
  vtest::TFakeClock clock;
  std::vector<std::string> trace;
  rtl::TOwned<TTimer> timer(NewTracingTimer(1000, trace, "a"));
  EXPECT_TRUE(timer->GetEnabled());
  clock.Advance(999);
  EXPECT_TRUE(trace.empty());
  clock.Advance(1);
  clock.Advance(2500);
  // The first tick comes at 1000; the next 2500 reach 3500, crossing 2000 and 3000, so three ticks
  // in all.
  EXPECT_EQ(trace.size(), 3u);
}

TEST(TimersTest, DueTimersFireInCreationOrderOncePerPass) {
  vtest::TFakeClock clock;
  std::vector<std::string> trace;
  rtl::TOwned<TTimer> slow(NewTracingTimer(300, trace, "slow"));
  rtl::TOwned<TTimer> fast(NewTracingTimer(100, trace, "fast"));
  clock.Advance(300);
  // At 300 both are due: creation order.
  EXPECT_EQ(trace, (std::vector<std::string>{"fast", "fast", "slow", "fast"}));
  trace.clear();
  // A pump far behind fires each timer once; it is then due one interval from now.
  rtl::TStopwatch::SetClock([] { return int64_t(2'000'000) * 10'000; });
  ui::Application().ProcessMessages();
  // Slow comes before fast because slow was created first, as in the pass at 300.
  EXPECT_EQ(trace, (std::vector<std::string>{"slow", "fast"}));
}

TEST(TimersTest, DisablingRestartsFromTheFullInterval) {
  vtest::TFakeClock clock;
  std::vector<std::string> trace;
  rtl::TOwned<TTimer> timer(NewTracingTimer(1000, trace, "a"));
  clock.Advance(800);
  timer->SetEnabled(false);
  clock.Advance(5000);
  // Nothing fires while disabled, and the 800 already elapsed do not count: the first tick comes a
  // full 1000 after re-enabling.
  timer->SetEnabled(true);
  clock.Advance(999);
  EXPECT_TRUE(trace.empty());
  clock.Advance(1);
  EXPECT_EQ(trace.size(), 1u);
}

TEST(TimersTest, ATimerMayFreeOrDisableItselfAndOthersInItsCall) {
  vtest::TFakeClock clock;
  std::vector<std::string> trace;
  // Held raw, not in TOwned, because the first timer's handler frees both.
  TTimer* first = rtl::New<TTimer>(nullptr);
  TTimer* second = rtl::New<TTimer>(nullptr);
  rtl::TOwned<TTimer> third(NewTracingTimer(100, trace, "third"));
  first->SetInterval(100);
  second->SetInterval(100);
  first->SetOnTimer([&](rtl::TObject* ASender) {
    trace.push_back("first");
    static_cast<TTimer*>(ASender)->Free();
    // The second timer was due at the same tick but is freed before its turn, so it never appears
    // in the trace.
    second->Free();
  });
  second->SetOnTimer([&](rtl::TObject*) { trace.push_back("second"); });
  clock.Advance(100);
  third->SetOnTimer([&](rtl::TObject* ASender) {
    trace.push_back("third off");
    // Fires once at 200 and disables itself, so the ticks at 300 and 400 never come.
    static_cast<TTimer*>(ASender)->SetEnabled(false);
  });
  clock.Advance(300);
  // The service knows a timer from the moment it has a handler: "third" came first.
  EXPECT_EQ(trace, (std::vector<std::string>{"third", "first", "third off"}));
}

TEST(TimersTest, WithoutAServiceNoTimerCanBeMade) {
  auto& services = ui::TPlatformServices::Current();
  const auto previous = services.TimerService();
  services.SetTimerService(nullptr);
  try {
    // The timer is not kept: reaching the next line means construction did not throw.
    rtl::New<TTimer>(nullptr);
    ADD_FAILURE();
  } catch (const ui::EUnsupportedPlatformService& e) {
    EXPECT_EQ(e.Message(), "Unsupported platform service: IFMXTimerService");
  }
  services.SetTimerService(previous);
}
