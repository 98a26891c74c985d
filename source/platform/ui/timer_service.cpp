/*
 * Fires due timers on each ProcessTimers pass over a copy of the entry list and reports the
 * earliest due tick through NextDue; entries are shared, so a pass keeps using one its callback
 * destroys.
 */
#include "ui/timer_service.h"

#include <algorithm>

#include "rtl/scope_exit.h"
#include "rtl/stopwatch.h"

namespace ui {

TTimerHandle TProcessClockTimerService::CreateTimer(int AInterval, TTimerProc AProc) {
  auto entry = std::make_shared<TEntry>();
  entry->Handle = ++FLastHandle;
  // Intervals below 1 become 1, so Due always moves forward.
  entry->Interval = std::max(AInterval, 1);
  entry->Due = rtl::GetTickCount64() + entry->Interval;
  entry->Proc = std::move(AProc);
  FEntries.push_back(entry);
  return entry->Handle;
}

bool TProcessClockTimerService::DestroyTimer(TTimerHandle ATimer) {
  auto it = std::find_if(FEntries.begin(), FEntries.end(),
                         [ATimer](const auto& AEntry) { return AEntry->Handle == ATimer; });
  if (it == FEntries.end())
    return false;
  (*it)->Alive = false;
  FEntries.erase(it);
  return true;
}

double TProcessClockTimerService::GetTick() const {
  return static_cast<double>(rtl::TStopwatch::GetProcessTimeStamp()) / rtl::TStopwatch::Frequency;
}

bool TProcessClockTimerService::ProcessTimers(const TErrorHandler& AOnError) {
  // A copy, so timers created or destroyed by callbacks do not disturb this pass.
  const auto pass = FEntries;
  bool fired = false;
  std::exception_ptr firstError;
  for (const auto& entry : pass) {
    const int64_t now = rtl::GetTickCount64();
    if (!entry->Alive || entry->Running || entry->Due > now)
      continue;
    entry->Due += entry->Interval;
    // Missed periods are skipped: interval 10, due 100, now 135 gives 110, still past, so 145.
    if (entry->Due <= now)
      entry->Due = now + entry->Interval;
    fired = true;
    // A copy: the call may destroy its own timer and with it the entry's procedure. The entry
    // itself lives on in this pass's list.
    const TTimerProc proc = entry->Proc;
    entry->Running = true;
    rtl::TScopeExit running([&flag = entry->Running] { flag = false; });
    try {
      proc();
    } catch (...) {
      // Without a handler the first error is kept, later ones dropped, and it is rethrown after
      // the pass.
      if (!AOnError) {
        if (!firstError)
          firstError = std::current_exception();
        continue;
      }
      AOnError(std::current_exception());
    }
  }
  if (firstError)
    std::rethrow_exception(firstError);
  return fired;
}

int64_t TProcessClockTimerService::NextDue() const {
  // No timers leave the largest int64_t.
  int64_t result = std::numeric_limits<int64_t>::max();
  for (const auto& entry : FEntries)
    result = std::min(result, entry->Due);
  return result;
}

} // namespace ui
