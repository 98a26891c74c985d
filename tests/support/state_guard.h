#pragma once
// The process-wide state that the tests of one program share: the process clock, the default
// context class, the framework contexts' shared settings, the animation list, the installed timer
// service, the log sink, the main thread's wake hook and the file layer's two test hooks (the lock's
// wait hook and the journal's step hook). After each test the guard puts back what
// the test found, so the next test (in any order) starts from the same state, and fails the test
// that left a replaced hook behind, naming what it left; the default context class, the contexts'
// settings and the absence of an animation list are put back silently (fixtures register the
// class they need and reset the settings, and the first animation started makes the list).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "context/Vantrel.Context.Types.h"

namespace ui {
class ITimerService;
class TContext3DClass;
} // namespace ui

namespace vtest {

class TStateGuard : public ::testing::EmptyTestEventListener {
public:
  void OnTestStart(const ::testing::TestInfo& ATest) override;
  void OnTestEnd(const ::testing::TestInfo& ATest) override;

private:
  struct TState {
    bool ClockReplaced = false;
    ui::TContext3DClass* DefaultContextClass = nullptr;
    bool AnimationList = false;
    std::shared_ptr<ui::ITimerService> TimerService;
    bool LogSink = false;
    void (*WakeHook)() = nullptr;
    bool FileLockWaitHook = false;
    bool JournalStepHook = false;
    // The settings of the framework's contexts (vantrel::ContextShared()) that tests change or
    // reset; the draw buffers and the default blending are what the GL context's start-up read.
    float DefaultNearPlane = 0;
    float DefaultFarPlane = 0;
    bool DesignTime = false;
    int32_t DrawBufferCount = 0;
    bool DefaultBlendingMade = false;
    vantrel::TBlendSetting DefaultBlending;
  };
  static TState Capture();

  TState FBefore;
};

} // namespace vtest
