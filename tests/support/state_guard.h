#pragma once
// The process-wide state that the tests of one program share: the process clock, the default
// context class, the installed timer service, the log sink and the main thread's wake hook. After
// each test the guard puts back what the test found, so the next test (in any order) starts from
// the same state, and fails the test that left a replaced hook behind, naming what it left; the default
// context class a test found is put back silently (fixtures register the class they need).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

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
    std::shared_ptr<ui::ITimerService> TimerService;
    bool LogSink = false;
    void (*WakeHook)() = nullptr;
  };
  static TState Capture();

  TState FBefore;
};

} // namespace vtest
