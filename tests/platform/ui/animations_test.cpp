/*
 * Tests the animation layer: the easing curves, how one animation's time moves per tick under
 * loop, auto-reverse, inverse and delay, the shared list that the first start creates and its
 * timer steps, key-pair lookup, and resolution of property paths against a parent. The recording
 * subclass logs the time seen at each process step along with counts of first frames and finishes.
 * Tests either drive ticks by hand or move the fake clock, then compare those logs. The fixture
 * frees the shared list before and after each test, so every test starts with AniThread() null.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/properties.h"
#include "support/fake_clock.h"
#include "ui/animations.h"
#include "ui/controls3d.h"
#include "ui/platform_services.h"

using ui::TAnimation;
using ui::TAnimationType;
using ui::TInterpolationType;

namespace {

// Records what the hooks saw: the time of every process step, first frames, finishes.
class TRecordingAnimation : public TAnimation {
  RTL_CLASS(TRecordingAnimation, TAnimation)
public:
  explicit TRecordingAnimation(rtl::TComponent* AOwner) : TAnimation(AOwner) {
    // Binding OnFinish here makes every finish notification count, including the one from
    // SetEnabled(false) or Stop on a running animation.
    OnFinish = rtl::TNotifyEvent(this, &TRecordingAnimation::Finished);
  }

  // The Time() seen at each ProcessAnimation call, in order. Start itself records one entry unless
  // a delay holds it back, so tests clear this after Start when they index by tick.
  std::vector<double> Times;
  int FirstFrames = 0;
  int Finishes = 0;
  // Called on every process step, for tests that act from inside a tick.
  std::function<void()> OnStep;

  void FirstFrame() override { ++FirstFrames; }
  void ProcessAnimation() override {
    Times.push_back(Time());
    if (OnStep)
      OnStep();
  }
  // The tick a caching run gives: whatever the running state.
  void CachingTick(float ADeltaTime) { AdvanceTick(0, ADeltaTime, false); }

private:
  void Finished(rtl::TObject*) { ++Finishes; }
};
RTL_DEFINE_CLASS(TRecordingAnimation, "Test.Ani")

rtl::TOwned<TRecordingAnimation> NewAnimation(float ADuration = 1) {
  rtl::TOwned<TRecordingAnimation> animation(rtl::New<TRecordingAnimation>(nullptr));
  animation->SetDuration(ADuration);
  return animation;
}

class AnimationsTest : public ::testing::Test {
protected:
  // Freeing first lets tests assert that no list exists yet. Freeing after stops a leftover list
  // from stepping the next test's animations.
  void SetUp() override { ui::FreeAniThread(); }
  void TearDown() override { ui::FreeAniThread(); }

  // A fixture member, so the fake clock is in place for the whole test; Advance moves time and
  // fires due timers, including the list's.
  vtest::TFakeClock FClock;
};

// Every interpolation; with the three directions below, the endpoint test covers 33
// curve/direction pairs.
constexpr TInterpolationType AllInterpolations[] = {
    TInterpolationType::Linear,      TInterpolationType::Quadratic, TInterpolationType::Cubic,
    TInterpolationType::Quartic,     TInterpolationType::Quintic,   TInterpolationType::Sinusoidal,
    TInterpolationType::Exponential, TInterpolationType::Circular,  TInterpolationType::Elastic,
    TInterpolationType::Back,        TInterpolationType::Bounce};
constexpr TAnimationType AllTypes[] = {TAnimationType::In, TAnimationType::Out, TAnimationType::InOut};

} // namespace

// Each pair must give exactly 0 at t=0 and 1 at t=1. Elastic and Back leave [0, 1] in between, as
// the pinned values show, so only the ends are fixed.
TEST(AnimationEase, EveryCurveRunsFromZeroToOne) {
  for (TInterpolationType interpolation : AllInterpolations)
    for (TAnimationType type : AllTypes) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(interpolation) << "/" << static_cast<int>(type));
      EXPECT_NEAR(ui::AnimationEase(0, interpolation, type), 0, 1e-12);
      EXPECT_NEAR(ui::AnimationEase(1, interpolation, type), 1, 1e-12);
    }
}

TEST(AnimationEase, PinnedValues) {
  struct TCase {
    TInterpolationType Interpolation;
    TAnimationType Type;
    double Time;
    double Expected;
  };
  // Worked values. Quadratic In squares the time: 0.25² = 0.0625. Out mirrors it: 1 − 0.75² =
  // 0.4375. InOut halves the In curve on doubled time, 0.5·0.5² = 0.125, and at 0.75 it is 1 −
  // 0.125. Bounce Out at 0.25 is 7.5625·0.0625. Exponential In at 0.5 is 2⁻⁵.
  const TCase cases[] = {
      {TInterpolationType::Quadratic, TAnimationType::In, 0.25, 0.0625},
      {TInterpolationType::Quadratic, TAnimationType::Out, 0.25, 0.4375},
      {TInterpolationType::Quadratic, TAnimationType::InOut, 0.25, 0.125},
      {TInterpolationType::Quadratic, TAnimationType::InOut, 0.75, 0.875},
      {TInterpolationType::Bounce, TAnimationType::Out, 0.25, 0.47265625},
      {TInterpolationType::Elastic, TAnimationType::In, 0.5, -0.015625},
      {TInterpolationType::Exponential, TAnimationType::In, 0.5, 0.03125},
      {TInterpolationType::Back, TAnimationType::In, 0.5, 0.25 * (2.70158 * 0.5 - 1.70158)},
      // An ordinal outside the enumeration eases as Linear.
      {static_cast<TInterpolationType>(42), TAnimationType::Out, 0.3, 0.3},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(test.Interpolation) << " at " << test.Time);
    EXPECT_NEAR(ui::AnimationEase(test.Time, test.Interpolation, test.Type), test.Expected, 1e-9);
  }
}

TEST_F(AnimationsTest, DefaultsArePublished) {
  auto animation = NewAnimation();
  // A plain TAnimation rather than the recording subclass, so the defaults checked are the base
  // class's own.
  rtl::TOwned<TAnimation> fresh(rtl::New<TAnimation>(nullptr));
  EXPECT_FALSE(fresh->Enabled());
  EXPECT_FLOAT_EQ(fresh->Duration(), 0.2f);
  EXPECT_EQ(fresh->Delay(), 0);
  EXPECT_FALSE(fresh->Loop() || fresh->AutoReverse() || fresh->Inverse() || fresh->Running());
  // Read by name through the property system rather than a getter, so the check needs
  // Interpolation to be reachable as a property.
  EXPECT_EQ(rtl::GetPropValue(fresh.get(), "Interpolation").AsOrdinal(), 0);
  rtl::SetPropValueFromString(fresh.get(), "AnimationType", "InOut");
  EXPECT_EQ(fresh->AnimationType(), TAnimationType::InOut);
  EXPECT_NE(rtl::GetEventInfo(TAnimation::StaticClass(), "OnFinish"), nullptr);
}

// Duration 1 and ticks of 0.4: the time after each tick, and whether the run ends.
TEST_F(AnimationsTest, TickTable) {
  struct TCase {
    const char* Name;
    bool Loop, AutoReverse, Inverse;
    std::vector<double> Times;
    std::vector<bool> InverseAfter; // empty: not checked
    bool Stops;
  };
  // Trace of "loop, auto-reverse": 0.4 and 0.8, then 1.2 clamps to 1 and Inverse turns on. Going
  // back gives 0.6 and 0.2, then −0.2 clamps to 0 and Inverse turns off, and time climbs again to
  // 0.4. A plain loop drops the overshoot instead, restarting at 0 after 0.8. "inverse" starts at
  // 1 and counts down.
  const TCase cases[] = {
      {"loop", true, false, false, {0.4, 0.8, 0, 0.4}, {}, false},
      {"loop, auto-reverse",
       true,
       true,
       false,
       {0.4, 0.8, 1, 0.6, 0.2, 0, 0.4},
       {false, false, true, true, true, false, false},
       false},
      {"auto-reverse once", false, true, false, {0.4, 0.8, 1, 0.6, 0.2, 0}, {}, true},
      {"plain", false, false, false, {0.4, 0.8, 1}, {}, true},
      {"inverse", false, false, true, {0.6, 0.2, 0}, {}, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    auto animation = NewAnimation();
    animation->SetLoop(test.Loop);
    animation->SetAutoReverse(test.AutoReverse);
    animation->SetInverse(test.Inverse);
    // Start runs FirstFrame once and records one step; the clear below drops that step so index i
    // matches tick i.
    animation->Start();
    ASSERT_TRUE(animation->Running());
    EXPECT_EQ(animation->FirstFrames, 1);
    animation->Times.clear();
    for (size_t i = 0; i < test.Times.size(); ++i) {
      animation->ProcessTick(0, 0.4f);
      ASSERT_EQ(animation->Times.size(), i + 1);
      EXPECT_NEAR(animation->Times[i], test.Times[i], 1e-6) << "tick " << i;
      if (!test.InverseAfter.empty()) {
        EXPECT_EQ(animation->Inverse(), test.InverseAfter[i]) << "tick " << i;
      }
      // Only the last tick of a stopping case may end the run; every earlier tick must leave it
      // running.
      if (i + 1 < test.Times.size()) {
        EXPECT_TRUE(animation->Running()) << "tick " << i;
      }
    }
    EXPECT_EQ(animation->Running(), !test.Stops);
    EXPECT_EQ(animation->Finishes, test.Stops ? 1 : 0);
    // A finished run has left the shared list; a looping one is still its single entry.
    EXPECT_EQ(ui::AniThread()->Animations().size(), test.Stops ? 0u : 1u);
    // A stopped animation ignores further ticks; a stop writes nothing.
    const size_t steps = animation->Times.size();
    // On a finished run, Stop fires no second finish and the tick after it records nothing. On a
    // looping run, this Stop gives the first and only finish.
    animation->Stop();
    animation->ProcessTick(0, 0.4f);
    EXPECT_EQ(animation->Times.size(), steps);
    EXPECT_EQ(animation->Finishes, 1);
  }
}

// Delay 0.5 with ticks of 0.4: the first tick reaches only 0.4 of delay, so nothing happens. The
// second reaches 0.8, and the first frame runs at time 0 without carrying the 0.3 overshoot. The
// third tick then gives 0.4.
TEST_F(AnimationsTest, DelayHoldsTheFirstFrameBack) {
  auto animation = NewAnimation();
  animation->SetDelay(0.5f);
  animation->Start();
  EXPECT_EQ(animation->FirstFrames, 0);
  EXPECT_TRUE(animation->Times.empty());
  animation->ProcessTick(0, 0.4f);
  EXPECT_EQ(animation->FirstFrames, 0);
  EXPECT_TRUE(animation->Times.empty());
  animation->ProcessTick(0, 0.4f);
  EXPECT_EQ(animation->FirstFrames, 1);
  EXPECT_EQ(animation->Times, std::vector<double>{0});
  animation->ProcessTick(0, 0.4f);
  EXPECT_NEAR(animation->Times.back(), 0.4, 1e-6);
}

// CachingTick bypasses Start: the animation never counts as running and no shared list is created.
// It still yields the same loop/auto-reverse times as the tick table.
TEST_F(AnimationsTest, CachingTickRunsWithoutStartAndGivesTheSameTimes) {
  auto animation = NewAnimation();
  animation->SetLoop(true);
  animation->SetAutoReverse(true);
  for (int i = 0; i < 7; ++i)
    animation->CachingTick(0.4f);
  EXPECT_FALSE(animation->Running());
  const std::vector<double> expected{0.4, 0.8, 1, 0.6, 0.2, 0, 0.4};
  ASSERT_EQ(animation->Times.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(animation->Times[i], expected[i], 1e-6);
  EXPECT_EQ(ui::AniThread(), nullptr);
}

// The single entry comes from Start; neither the paused tick nor the designing tick adds a step.
TEST_F(AnimationsTest, PausedAndDesignedAnimationsDoNotTick) {
  auto animation = NewAnimation();
  animation->Start();
  animation->SetPause(true);
  animation->ProcessTick(0, 0.4f);
  EXPECT_EQ(animation->Times.size(), 1u);
  animation->SetPause(false);
  animation->SetDesigning(true);
  animation->ProcessTick(0, 0.4f);
  EXPECT_EQ(animation->Times.size(), 1u);
}

// Duration 2 with time 0.5 gives a ratio of 0.25, eased to 0.0625, which is the Quadratic In value
// pinned above. 3/2 clamps to 1 and −1/2 clamps to 0. A zero duration yields 1 rather than
// dividing by zero.
TEST_F(AnimationsTest, NormalizedTimeEasesTheClampedRatio) {
  auto animation = NewAnimation(2);
  animation->SetInterpolation(TInterpolationType::Quadratic);
  animation->SetTime(0.5);
  EXPECT_FLOAT_EQ(animation->NormalizedTime(), 0.0625f);
  animation->SetTime(3);
  EXPECT_FLOAT_EQ(animation->NormalizedTime(), 1);
  animation->SetTime(-1);
  EXPECT_FLOAT_EQ(animation->NormalizedTime(), 0);
  animation->SetDuration(0);
  EXPECT_FLOAT_EQ(animation->NormalizedTime(), 1);
}

TEST_F(AnimationsTest, EnabledStartsAndStopsExceptWhileLoading) {
  auto animation = NewAnimation();
  animation->SetEnabled(true);
  EXPECT_TRUE(animation->Running());
  animation->SetEnabled(false);
  EXPECT_FALSE(animation->Running());
  EXPECT_EQ(animation->Finishes, 1);

  // Between Loading and Loaded, enabling is held back; Loaded then starts the animation.
  animation->Loading();
  animation->SetEnabled(true);
  EXPECT_FALSE(animation->Running());
  animation->Loaded();
  EXPECT_TRUE(animation->Running());
}

// An invisible parent blocks Start before any first frame. Once running, a parent turning
// invisible ends the run on the next tick without a process step: Times keeps only Start's entry,
// and OnFinish fires once.
TEST_F(AnimationsTest, AnInvisibleParentBlocksTheStartAndStopsATick) {
  rtl::TOwned<ui::TDummy> parent(rtl::New<ui::TDummy>(nullptr));
  auto animation = NewAnimation();
  animation->SetParent(parent.get());
  parent->SetVisible(false);
  animation->Start();
  EXPECT_FALSE(animation->Running());
  EXPECT_EQ(animation->FirstFrames, 0);

  parent->SetVisible(true);
  animation->Start();
  ASSERT_TRUE(animation->Running());
  parent->SetVisible(false);
  animation->ProcessTick(0, 0.1f);
  EXPECT_FALSE(animation->Running());
  EXPECT_EQ(animation->Finishes, 1);
  EXPECT_EQ(animation->Times.size(), 1u);
}

TEST_F(AnimationsTest, TheListIsMadeByTheFirstStartAndSteppedByItsTimer) {
  EXPECT_EQ(ui::AniThread(), nullptr);
  auto animation = NewAnimation();
  animation->SetLoop(true);
  animation->Start();
  ui::TAniThread* thread = ui::AniThread();
  ASSERT_NE(thread, nullptr);
  // The list's clock is the timer service's, from the list's creation.
  EXPECT_DOUBLE_EQ(thread->Time(), ui::TPlatformServices::Current().TimerService()->GetTick());
  EXPECT_TRUE(thread->TimerEnabled());

  // One TimerInterval on the fake clock gives exactly one list step, and the animation's time
  // becomes 0.016 seconds.
  FClock.Advance(ui::TAniThread::TimerInterval);
  ASSERT_EQ(animation->Times.size(), 2u);
  EXPECT_NEAR(animation->Times[1], 0.016, 1e-6);
  EXPECT_NEAR(thread->DeltaTime(), 0.016, 1e-9);

  // With the timer off, 100 ms pass unseen. The manual step below then takes all of it, moving
  // time from 0.016 to 0.116.
  thread->SetTimerEnabled(false);
  FClock.Advance(100);
  EXPECT_EQ(animation->Times.size(), 2u);
  // A step picks up all the time that passed.
  thread->StepAnimations();
  EXPECT_NEAR(animation->Times.back(), 0.116, 1e-6);
  // No time passed: nothing steps.
  thread->StepAnimations();
  EXPECT_EQ(animation->Times.size(), 3u);
  EXPECT_EQ(thread->DeltaTime(), 0);

  // A freed running animation leaves the list.
  animation.reset();
  EXPECT_TRUE(thread->Animations().empty());
}

TEST_F(AnimationsTest, StepsSurviveRemovalsAndSlowCarets) {
  auto first = NewAnimation(100);
  auto second = NewAnimation(100);
  auto third = NewAnimation(100);
  first->Start();
  second->Start();
  third->Start();
  ui::TAniThread* thread = ui::AniThread();
  // The last is stepped first; it frees the other two. The walk goes on from the new end of the
  // list, which is the same animation, so it is stepped twice.
  third->OnStep = [&] {
    first.reset();
    second.reset();
  };
  FClock.Advance(1);
  thread->StepAnimations();
  EXPECT_EQ(thread->Animations(), std::vector<TAnimation*>{third.get()});
  // Three entries for third: one from Start and two from the repeated walk.
  EXPECT_EQ(third->Times.size(), 3u);

  third->OnStep = nullptr;
  // An animation whose style name is "Caret" gets a process step on only 2 of the 24 passes, yet
  // its Tag ends at 24.
  auto caret = NewAnimation(100);
  caret->SetStyleName("Caret");
  caret->Start();
  caret->Times.clear();
  third->Times.clear();
  for (int i = 0; i < 24; ++i) {
    FClock.Advance(1);
    thread->StepAnimations();
  }
  EXPECT_EQ(third->Times.size(), 24u);
  EXPECT_EQ(caret->Times.size(), 2u);
  EXPECT_EQ(caret->Tag(), 24);
}

TEST_F(AnimationsTest, KeysFindTheFirstEnclosingPair) {
  rtl::TOwned<ui::TKeys> keys(rtl::New<ui::TKeys>(ui::TKey::StaticClass()));
  ui::TKey* k0 = nullptr;
  ui::TKey* k1 = nullptr;
  EXPECT_FALSE(keys->FindKeys(0, k0, k1));
  static_cast<ui::TKey*>(keys->Add())->SetKey(0);
  EXPECT_FALSE(keys->FindKeys(0, k0, k1));
  for (float key : {0.5f, 0.5f, 1.0f})
    static_cast<ui::TKey*>(keys->Add())->SetKey(key);

  struct TCase {
    double Time;
    int First; // -1: none
  };
  const TCase cases[] = {{-0.1, -1}, {0, 0}, {0.25, 0}, {0.5, 0}, {0.75, 2}, {1, 2}, {1.01, -1}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Time);
    const bool found = keys->FindKeys(test.Time, k0, k1);
    EXPECT_EQ(found, test.First >= 0);
    if (found) {
      EXPECT_EQ(k0, keys->Keys(test.First));
      EXPECT_EQ(k1, keys->Keys(test.First + 1));
    }
  }
  // A collection built for an item class that is not a key throws EInvalidCast.
  EXPECT_THROW(ui::TKeys(TAnimation::StaticClass()), rtl::EInvalidCast);
}

// Paths are resolved on the parent, and segment names match regardless of case ("position.x").
// PropertyPath keeps the last segment even when resolution fails. On failure, both PropertyInfo
// and PropertyInstance are null.
TEST_F(AnimationsTest, PropertyPathsResolveOnTheParent) {
  rtl::TOwned<ui::TDummy> parent(rtl::New<ui::TDummy>(nullptr));
  rtl::TOwned<ui::TCustomPropertyAnimation> animation(rtl::New<ui::TCustomPropertyAnimation>(nullptr));
  animation->SetParent(parent.get());

  struct TCase {
    const char* Path;
    bool Resolves;
    const char* LastSegment;
  };
  const TCase cases[] = {
      {"Position.Point", true, "Point"}, {"position.x", true, "x"},
      {"Opacity", true, "Opacity"},      {"Nope.X", false, "X"},
      {"Opacity.X", false, "X"},         {"Position.Nope", false, "Nope"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Path);
    animation->SetPropertyName(test.Path);
    EXPECT_EQ(animation->ResolvePropertyPath(), test.Resolves);
    EXPECT_EQ(animation->PropertyPath(), test.LastSegment);
    EXPECT_EQ(animation->PropertyInfo() != nullptr, test.Resolves);
    EXPECT_EQ(animation->PropertyInstance() != nullptr, test.Resolves);
  }

  animation->SetPropertyName("Position.Point");
  animation->Start();
  // Through "Position.Point", the instance is the parent's Position object, not the parent itself.
  EXPECT_EQ(animation->PropertyInstance(), parent->Position());
  EXPECT_EQ(animation->PropertyInfo()->Name, "Point");
  // A new parent forgets the old one's property.
  animation->SetParent(nullptr);
  EXPECT_EQ(animation->PropertyInstance(), nullptr);
  EXPECT_FALSE(animation->ResolvePropertyPath());
}

// A path through a reference (the camera's Target) reaches another component, which may be freed
// first: the animation forgets it.
TEST_F(AnimationsTest, AFreedTargetOfAPathIsForgotten) {
  rtl::TOwned<ui::TCamera> camera(rtl::New<ui::TCamera>(nullptr));
  // Held as a raw pointer because the test frees it with Free while the camera still refers to it.
  auto* target = rtl::New<ui::TDummy>(nullptr);
  camera->SetTarget(target);
  rtl::TOwned<ui::TCustomPropertyAnimation> animation(rtl::New<ui::TCustomPropertyAnimation>(nullptr));
  animation->SetParent(camera.get());
  animation->SetPropertyName("Target.Opacity");
  ASSERT_TRUE(animation->ResolvePropertyPath());
  EXPECT_EQ(animation->PropertyInstance(), target);
  // The position object goes with its control.
  animation->SetPropertyName("Target.Position.X");
  ASSERT_TRUE(animation->ResolvePropertyPath());
  EXPECT_EQ(animation->PropertyInstance(), target->Position());
  // The instance is the target's Position object, yet freeing the target clears both the instance
  // and the info.
  target->Free();
  EXPECT_EQ(animation->PropertyInstance(), nullptr);
  EXPECT_EQ(animation->PropertyInfo(), nullptr);
  EXPECT_FALSE(animation->ResolvePropertyPath()) << "the camera's target is nil now";
}
