/*
 * Tests the application's loop services: timer scheduling and re-entry on a fake clock, routing of
 * exceptions from timers and queued calls into HandleException, the tick in seconds, delivery of
 * worker Queue and Synchronize calls onto the test thread, and Run with Terminate. It also covers
 * lookup of platform services by name and the hooks for display refresh rate and key state. Timer
 * cases build their timers, move the clock and compare an ordered trace of handler runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/messaging.h"
#include "rtl/threads.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "ui/application.h"
#include "ui/display.h"
#include "ui/messages.h"
#include "ui/platform_services.h"
#include "ui/timers.h"

namespace {

using ui::Application;
using ui::TTimer;

// Records what reaches Application().HandleException while it lives.
class TExceptionRecorder {
public:
  TExceptionRecorder() {
    // Each report reads "Class: message". The destructor removes the handler again, so later
    // reports take the logging path checked at the end of the exception test.
    Application().SetOnException(
        [this](rtl::TObject*, const std::string& AClassName, const std::string& AMessage) {
          Reports.push_back(AClassName + ": " + AMessage);
        });
  }
  ~TExceptionRecorder() { Application().SetOnException(nullptr); }
  std::vector<std::string> Reports;
};

// No SetEnabled call is made; the first case shows a new timer firing on its interval without one.
// The caller owns the returned timer.
TTimer* NewTimer(int AInterval, std::function<void()> AHandler) {
  auto* timer = rtl::New<TTimer>(nullptr);
  timer->SetInterval(AInterval);
  timer->SetOnTimer([AHandler = std::move(AHandler)](rtl::TObject*) { AHandler(); });
  return timer;
}

class TWorker : public rtl::TThread {
  RTL_CLASS(TWorker, rtl::TThread)
public:
  // The worker starts its body on construction; no test starts it explicitly before waiting on it.
  explicit TWorker(std::function<void(TWorker&)> ABody) : TThread(false), FBody(std::move(ABody)) {}
  using TThread::Queue;
  using TThread::Synchronize;

protected:
  void Execute() override { FBody(*this); }

private:
  std::function<void(TWorker&)> FBody;
};
RTL_DEFINE_CLASS(TWorker, "Test.Application")

TEST(Application, TimersOnTheFakeClock) {
  vtest::TFakeClock clock;
  struct TCase {
    const char* Name;
    std::function<void(std::vector<std::string>& ATrace)> Run;
    std::vector<std::string> Expected;
  };
  // In the stall case, 350 ms is worth three intervals, yet the pump gives a single "t". The next
  // firing then comes 100 ms later, not 99. In the re-entry case, the handler's own pump runs
  // "other" but not itself again.
  const TCase cases[] = {
      {"fires at +100, not at +99",
       [&](auto& ATrace) {
         rtl::TOwned<TTimer> t(NewTimer(100, [&] { ATrace.push_back("t"); }));
         clock.Advance(99);
         ATrace.push_back("99");
         clock.Advance(1);
       },
       {"99", "t"}},
      {"disabled stops; a new interval reschedules from now",
       [&](auto& ATrace) {
         rtl::TOwned<TTimer> t(NewTimer(100, [&] { ATrace.push_back("t"); }));
         clock.Advance(50);
         t->SetEnabled(false);
         clock.Advance(200);
         t->SetEnabled(true);
         t->SetInterval(30);
         clock.Advance(29);
         ATrace.push_back("29");
         clock.Advance(1);
       },
       {"29", "t"}},
      {"a +350 ms stall fires once, then one interval from now",
       [&](auto& ATrace) {
         rtl::TOwned<TTimer> t(NewTimer(100, [&] { ATrace.push_back("t"); }));
         clock.Jump(350);
         clock.Pump();
         ATrace.push_back("|");
         clock.Advance(99);
         ATrace.push_back("|");
         clock.Advance(1);
       },
       {"t", "|", "|", "t"}},
      {"two due timers fire in creation order",
       [&](auto& ATrace) {
         rtl::TOwned<TTimer> a(NewTimer(50, [&] { ATrace.push_back("a"); }));
         rtl::TOwned<TTimer> b(NewTimer(50, [&] { ATrace.push_back("b"); }));
         clock.Advance(50);
       },
       {"a", "b"}},
      {"a handler that pumps does not re-enter itself",
       [&](auto& ATrace) {
         rtl::TOwned<TTimer> other;
         rtl::TOwned<TTimer> t(NewTimer(10, [&] {
           ATrace.push_back("enter");
           clock.Jump(10); // due again while still running
           Application().ProcessMessages();
           ATrace.push_back("leave");
         }));
         other.reset(NewTimer(10, [&] { ATrace.push_back("other"); }));
         clock.Advance(10);
       },
       // The inner pass runs the other timer; the outer pass finds it no longer due.
       {"enter", "other", "leave"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> trace;
    c.Run(trace);
    EXPECT_EQ(trace, c.Expected);
  }
}

// On the first Advance, the queued calls run before the timers. EAbort produces no report,
// EListError is reported, and "queued" is traced; then the raising timer reports and "after" is
// traced. The second Advance runs only the two timers.
TEST(Application, ExceptionsOfTimersAndQueuedCallsGoToHandleExceptionAndTheLoopGoesOn) {
  vtest::TFakeClock clock;
  std::vector<std::string> trace;
  {
    TExceptionRecorder recorder;
    rtl::TOwned<TTimer> raising(NewTimer(10, [] { throw rtl::EConvertError("bad tick"); }));
    rtl::TOwned<TTimer> after(NewTimer(10, [&] { trace.push_back("after"); }));
    rtl::TOwned<TWorker> worker(rtl::New<TWorker>([&](TWorker&) {
      rtl::TThread::Queue(nullptr, [] { throw rtl::EAbort("silent"); });
      rtl::TThread::Queue(nullptr, [] { throw rtl::EListError("bad call"); });
      rtl::TThread::Queue(nullptr, [&] { trace.push_back("queued"); });
    }));
    // Not WaitFor, which would serve the calls: they wait for the loop.
    ASSERT_TRUE(vtest::WaitUntil([&] { return worker->Finished(); }));
    // All three calls are still pending, which shows that WaitUntil only polls and never serves
    // them.
    ASSERT_EQ(rtl::PendingCalls().Queued, 3);
    clock.Advance(10);
    clock.Advance(10);
    EXPECT_EQ(trace, (std::vector<std::string>{"queued", "after", "after"}));
    EXPECT_EQ(recorder.Reports, (std::vector<std::string>{"EListError: bad call", "EConvertError: bad tick",
                                                          "EConvertError: bad tick"}));
  }
  // Without a handler the report is logged.
  vtest::TLogCapture log;
  // With no handler, only the message is logged, as "<ERROR> disk gone"; the class name is
  // dropped.
  Application().HandleException(nullptr, "EInOutError", "disk gone");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"<ERROR> disk gone"});
}

TEST(Application, GetTickIsSecondsSinceProcessStart) {
  // Under a fresh fake clock, GetTick starts at 0 and counts seconds: advancing 1500 ms gives 1.5.
  vtest::TFakeClock clock;
  const auto service = ui::TPlatformServices::Current().TimerService();
  EXPECT_DOUBLE_EQ(service->GetTick(), 0.0);
  clock.Advance(1500);
  EXPECT_DOUBLE_EQ(service->GetTick(), 1.5);
}

TEST(Application, AWorkersSynchronizeWakesWaitAndProcessAndRunsOnTheUIThread) {
  std::thread::id ranOn;
  std::vector<std::string> order;
  rtl::TOwned<TWorker> worker(rtl::New<TWorker>([&](TWorker& self) {
    self.Queue([&] { order.push_back("queued"); });
    self.Synchronize([&] {
      ranOn = std::this_thread::get_id();
      // A call that pumps runs the others, never itself.
      Application().ProcessMessages();
      order.push_back("synchronized");
    });
  }));
  // The loop ends when the synchronized call has run: the worker's end that follows posts
  // nothing, so waiting for it here could sleep the whole bound.
  while (order.size() < 2)
    Application().WaitAndProcess(10'000);
  worker->WaitFor();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(order, (std::vector<std::string>{"queued", "synchronized"}));

  // Run returns at Terminate, and clears the request.
  rtl::TOwned<TWorker> stopper(
      rtl::New<TWorker>([](TWorker& self) { self.Synchronize([] { Application().Terminate(); }); }));
  Application().Run();
  // Terminate, sent through the stopper's Synchronize, makes Run return, and the request is
  // cleared afterwards.
  EXPECT_FALSE(Application().Terminated());
}

struct ITestService {
  // The service is looked up by this string; both the error message and SupportsPlatformService
  // use it.
  static constexpr const char* ServiceName = "ITestService";
  int Answer = 42;
};

TEST(PlatformServices, ServicesByNameAndTheUnsupportedError) {
  auto& services = ui::TPlatformServices::Current();
  EXPECT_FALSE(services.Supports<ITestService>());
  try {
    services.GetPlatformService<ITestService>();
    ADD_FAILURE();
  } catch (const ui::EUnsupportedPlatformService& e) {
    EXPECT_EQ(e.Message(), "Unsupported platform service: ITestService");
  }
  services.Add(std::make_shared<ITestService>());
  EXPECT_TRUE(services.Supports<ITestService>());
  EXPECT_EQ(services.GetPlatformService<ITestService>()->Answer, 42);
  services.Remove<ITestService>();
  EXPECT_FALSE(services.SupportsPlatformService("ITestService"));
  // The timer service is present without any Add, since the timer tests depend on it.
  EXPECT_TRUE(services.Supports<ui::ITimerService>());
}

TEST(Display, RefreshRateProviderAnnouncesItselfAndKeysDefaultToUp) {
  std::vector<int32_t> announced;
  auto& manager = rtl::TMessageManager::DefaultManager();
  const int id =
      manager.SubscribeToMessage<ui::TDisplayChangedMessage>([&](rtl::TObject*, rtl::TMessageBase* AMessage) {
        announced.push_back(static_cast<ui::TDisplayChangedMessage*>(AMessage)->Value());
      });
  EXPECT_EQ(ui::GetDisplayRefreshRate(), 0);
  // Setting the provider returns the previous one so it can be restored. Each swap announces the
  // new rate: 144 on set, then 0 on restore.
  const auto previous = ui::SetDisplayRefreshRateProvider([] { return 144; });
  EXPECT_EQ(ui::GetDisplayRefreshRate(), 144);
  ui::SetDisplayRefreshRateProvider(previous);
  EXPECT_EQ(ui::GetDisplayRefreshRate(), 0);
  manager.Unsubscribe<ui::TDisplayChangedMessage>(id);
  EXPECT_EQ(announced, (std::vector<int32_t>{144, 0}));

  EXPECT_FALSE(ui::IsKeyDown(ui::vkLMenu));
  ui::SetKeyStateQuery([](uint16_t AKey) { return AKey == ui::vkLMenu; });
  EXPECT_TRUE(ui::IsKeyDown(ui::vkLMenu));
  EXPECT_FALSE(ui::IsKeyDown(ui::vkShift));
  // A null query brings back the default, in which every key reads as up.
  ui::SetKeyStateQuery(nullptr);
  EXPECT_FALSE(ui::IsKeyDown(ui::vkLMenu));
}

} // namespace
