#include "support/state_guard.h"

#include <string>

#include "context/Vantrel.Context.h"
#include "rtl/file_lock.h"
#include "rtl/log.h"
#include "rtl/stopwatch.h"
#include "rtl/threads.h"
#include "ui/animations.h"
#include "ui/context3d.h"
#include "ui/platform_services.h"
#include "ui/timer_service.h"

namespace vtest {

TStateGuard::TState TStateGuard::Capture() {
  TState state;
  state.ClockReplaced = rtl::TStopwatch::ClockReplaced();
  state.DefaultContextClass = ui::TContextManager::DefaultContextClass();
  state.AnimationList = ui::AniThread() != nullptr;
  const vantrel::TVantrelContextShared& shared = vantrel::ContextShared();
  state.DefaultNearPlane = shared.DefaultNearPlane;
  state.DefaultFarPlane = shared.DefaultFarPlane;
  state.DesignTime = shared.DesignTime;
  state.DrawBufferCount = shared.DrawBufferCount;
  state.DefaultBlendingMade = shared.DefaultBlendingMade;
  state.DefaultBlending = shared.DefaultBlending;
  auto& services = ui::TPlatformServices::Current();
  if (services.Supports<ui::ITimerService>())
    state.TimerService = services.TimerService();
  // The hooks are read by swapping them out and back: nothing logs or wakes in between.
  rtl::TLogSink sink = rtl::Log::SetSink(nullptr);
  state.LogSink = static_cast<bool>(sink);
  rtl::Log::SetSink(std::move(sink));
  const rtl::TWakeMainThread wake = rtl::SetWakeMainThread(nullptr);
  state.WakeHook = wake;
  rtl::SetWakeMainThread(wake);
  // No test thread takes a lock or a step between the tests.
  rtl::TFileLockWaitHook waitHook = rtl::SetFileLockWaitHook(nullptr);
  state.FileLockWaitHook = static_cast<bool>(waitHook);
  rtl::SetFileLockWaitHook(std::move(waitHook));
  rtl::TJournalStepHook stepHook = rtl::SetJournalStepHook(nullptr);
  state.JournalStepHook = static_cast<bool>(stepHook);
  rtl::SetJournalStepHook(std::move(stepHook));
  return state;
}

void TStateGuard::OnTestStart(const ::testing::TestInfo&) {
  FBefore = Capture();
}

void TStateGuard::OnTestEnd(const ::testing::TestInfo&) {
  // This runs before the result printer's OnTestEnd (end events go to the listeners in reverse
  // order), so a failure added here counts for the test that just ended and is printed with it.
  const TState after = Capture();
  std::string left;
  const auto note = [&left](const char* AWhat) { left += left.empty() ? AWhat : std::string(", ") + AWhat; };
  // A clock or log sink the test found in place cannot be put back once replaced; the failure
  // names it.
  if (after.ClockReplaced != FBefore.ClockReplaced) {
    note("the process clock replaced");
    if (!FBefore.ClockReplaced)
      rtl::TStopwatch::SetClock(nullptr);
  }
  // Fixtures register the context class they need or none; the class the test found comes back.
  // A test that found none may leave one: the context's start-up registers the OpenGL class once
  // for the rest of the process, as the first GL test of a program does.
  if (FBefore.DefaultContextClass && after.DefaultContextClass != FBefore.DefaultContextClass)
    ui::TContextManager::RegisterContext(*FBefore.DefaultContextClass, true);
  // Fixtures reset the contexts' settings to the process's start; what the GL context's start-up
  // read (once per process) comes back, as do the planes and the design-time flag. A test that
  // found them unread may leave them read: it started the GL context.
  vantrel::TVantrelContextShared& shared = vantrel::ContextShared();
  shared.DefaultNearPlane = FBefore.DefaultNearPlane;
  shared.DefaultFarPlane = FBefore.DefaultFarPlane;
  shared.DesignTime = FBefore.DesignTime;
  if (FBefore.DrawBufferCount != 0)
    shared.DrawBufferCount = FBefore.DrawBufferCount;
  if (FBefore.DefaultBlendingMade) {
    shared.DefaultBlendingMade = true;
    shared.DefaultBlending = FBefore.DefaultBlending;
  }
  // The first animation started makes the process's animation list, whose timer runs on the timer
  // service of that moment; a list the test made goes with it, so the next test finds none and its
  // first animation makes one on the service then installed.
  if (!FBefore.AnimationList && after.AnimationList)
    ui::FreeAniThread();
  if (after.TimerService != FBefore.TimerService) {
    note("another timer service installed");
    ui::TPlatformServices::Current().SetTimerService(FBefore.TimerService);
  }
  if (after.LogSink != FBefore.LogSink) {
    note("the log sink replaced");
    if (!FBefore.LogSink)
      rtl::Log::SetSink(nullptr);
  }
  // The application installs its wake hook when it starts, for the rest of the process.
  if (FBefore.WakeHook && after.WakeHook != FBefore.WakeHook) {
    note("the main thread's wake hook replaced");
    rtl::SetWakeMainThread(FBefore.WakeHook);
  }
  // The file layer's hooks are the test's own: a test puts back the hook it found (none).
  if (after.FileLockWaitHook != FBefore.FileLockWaitHook) {
    note("the file lock's wait hook replaced");
    if (!FBefore.FileLockWaitHook)
      rtl::SetFileLockWaitHook(nullptr);
  }
  if (after.JournalStepHook != FBefore.JournalStepHook) {
    note("the journal's step hook replaced");
    if (!FBefore.JournalStepHook)
      rtl::SetJournalStepHook(nullptr);
  }
  if (!left.empty())
    ADD_FAILURE() << "the test left process-wide state behind: " << left;
}

} // namespace vtest
