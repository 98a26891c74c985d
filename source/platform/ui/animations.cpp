/*
 * Drives time-based animations. Easing functions map a time in 0..1 to progress. TAnimation keeps
 * each animation's clock, delay, looping and reversing. One process-wide TAniThread owns a timer
 * whose ticks advance the running animations in its list. Start puts an animation on that list,
 * creating the list on first use; Stop or destruction takes it off. Property animations resolve a
 * dotted property path from their parent at each start and watch the components along it, dropping
 * the resolution when one is freed. TKeys holds keyframes and finds the pair around a time.
 */
#include "ui/animations.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "rtl/exceptions.h"
#include "rtl/fields.h"
#include "rtl/properties.h"
#include "rtl/sysutils.h"
#include "ui/controls.h"
#include "ui/platform_services.h"
#include "ui/timers.h"

namespace ui {

namespace {

// The four-parabola bounce, rising to 1 at u = 1.
double Bounce(double AU) {
  // Each of the four parabolas has curvature k and meets 1 at its segment's edges: at u = 1, (1 -
  // 2.625/2.75)^2 * 7.5625 = 0.015625, and adding 0.984375 gives exactly 1.
  constexpr double k = 7.5625;
  constexpr double d = 2.75;
  if (AU < 1 / d)
    return k * AU * AU;
  // The later segments dip only to 0.75, 0.9375 and 0.984375, so each bounce is lower than the one
  // before.
  if (AU < 2 / d) {
    const double u = AU - 1.5 / d;
    return k * u * u + 0.75;
  }
  if (AU < 2.5 / d) {
    const double u = AU - 2.25 / d;
    return k * u * u + 0.9375;
  }
  const double u = AU - 2.625 / d;
  return k * u * u + 0.984375;
}

// The "in" curve of each interpolation: 0 at 0, 1 at 1.
double EaseIn(double AT, TInterpolationType AInterpolation) {
  constexpr double pi = std::numbers::pi;
  switch (AInterpolation) {
  case TInterpolationType::Quadratic:
    return AT * AT;
  case TInterpolationType::Cubic:
    return AT * AT * AT;
  case TInterpolationType::Quartic:
    return AT * AT * AT * AT;
  case TInterpolationType::Quintic:
    return AT * AT * AT * AT * AT;
  case TInterpolationType::Sinusoidal:
    return 1 - std::cos(AT * pi / 2);
  case TInterpolationType::Exponential:
    // Without the special case, time 0 would give 2^-10 (about 0.001) instead of 0. At time 1 the
    // formula already gives 2^0 = 1.
    return AT == 0 ? 0 : std::pow(2.0, 10 * (AT - 1));
  case TInterpolationType::Circular:
    // The max keeps rounding from pushing the root's argument below zero at times at or just past
    // 1.
    return 1 - std::sqrt(std::max(0.0, 1 - AT * AT));
  case TInterpolationType::Elastic:
    // The endpoints are returned exactly because the oscillating formula does not land on 0 and 1
    // there.
    if (AT == 0 || AT == 1)
      return AT;
    return -std::pow(2.0, 10 * (AT - 1)) * std::sin((AT - 1.075) * 2 * pi / 0.3);
  case TInterpolationType::Back:
    // At time 1 this gives 2.70158 - 1.70158 = 1. Between 0 and about 0.63 the value is negative,
    // which is the back-swing below the start.
    return AT * AT * (2.70158 * AT - 1.70158);
  case TInterpolationType::Bounce:
    // The bounce is mirrored: time 0 gives 1 - Bounce(1) = 0, and the bounces gather near the
    // start.
    return 1 - Bounce(1 - AT);
  default:
    // Linear, and any ordinal outside the enumeration.
    return AT;
  }
}

TAniThread*& AniThreadSlot() {
  // Null until EnsureAniThread creates the list. FreeAniThread deletes it and sets the slot back
  // to null.
  static TAniThread* thread = nullptr;
  return thread;
}

} // namespace

double AnimationEase(double ATime, TInterpolationType AInterpolation, TAnimationType AType) {
  switch (AType) {
  case TAnimationType::Out:
    // Mirrors the in curve, so it starts fast and ends slow.
    return 1 - EaseIn(1 - ATime, AInterpolation);
  case TAnimationType::InOut:
    // Each half is the in curve squeezed into half the time. With Quadratic at time 0.25:
    // EaseIn(0.5) = 0.25, halved to 0.125. At time 0.75 the result is 1 - 0.125 = 0.875. Both
    // halves give 0.5 at time 0.5.
    if (ATime < 0.5)
      return EaseIn(2 * ATime, AInterpolation) / 2;
    return 1 - EaseIn(2 - 2 * ATime, AInterpolation) / 2;
  default:
    return EaseIn(ATime, AInterpolation);
  }
}

// --- TAnimation ----------------------------------------------------------------------------------

RTL_DEFINE_CLASS(TAnimation, "ui.Ani", &TAnimation::RegisterProperties)

TAnimation::TAnimation(rtl::TComponent* AOwner) : TFmxObject(AOwner) {}

void TAnimation::RegisterProperties(rtl::TPropertyList& AList) {
  AList.Add("AnimationType", &TAnimation::AnimationType, &TAnimation::SetAnimationType)
      .WithDefault(TAnimationType::In);
  AList.Add("AutoReverse", &TAnimation::AutoReverse, &TAnimation::SetAutoReverse).WithDefault(false);
  AList.Add("Enabled", &TAnimation::Enabled, &TAnimation::SetEnabled).WithDefault(false);
  AList.Add("Delay", &TAnimation::Delay, &TAnimation::SetDelay).WithDefault(0.0f);
  AList.Add("Duration", &TAnimation::Duration, &TAnimation::SetDuration).WithDefault(0.2f);
  AList.Add("Interpolation", &TAnimation::Interpolation, &TAnimation::SetInterpolation)
      .WithDefault(TInterpolationType::Linear);
  AList.Add("Inverse", &TAnimation::Inverse, &TAnimation::SetInverse).WithDefault(false);
  AList.Add("Loop", &TAnimation::Loop, &TAnimation::SetLoop).WithDefault(false);
  AList.Add("Trigger", &TAnimation::Trigger, &TAnimation::SetTrigger).WithDefault(std::string());
  AList.Add("TriggerInverse", &TAnimation::TriggerInverse, &TAnimation::SetTriggerInverse)
      .WithDefault(std::string());
  AList.AddEvent("OnProcess", &TAnimation::OnProcess);
  AList.AddEvent("OnFinish", &TAnimation::OnFinish);
}

void TAnimation::RegisterFields() {
  // A copy takes the settings and handlers; the running state is the source's own.
  rtl::RegisterFields(StaticClass(), {
                                         rtl::ValueField<&TAnimation::FEnabled>("FEnabled"),
                                         rtl::ValueField<&TAnimation::FDuration>("FDuration"),
                                         rtl::ValueField<&TAnimation::FDelay>("FDelay"),
                                         rtl::ValueField<&TAnimation::FLoop>("FLoop"),
                                         rtl::ValueField<&TAnimation::FAutoReverse>("FAutoReverse"),
                                         rtl::ValueField<&TAnimation::FInverse>("FInverse"),
                                         rtl::ValueField<&TAnimation::FInterpolation>("FInterpolation"),
                                         rtl::ValueField<&TAnimation::FAnimationType>("FAnimationType"),
                                         rtl::ValueField<&TAnimation::FTrigger>("FTrigger"),
                                         rtl::ValueField<&TAnimation::FTriggerInverse>("FTriggerInverse"),
                                         rtl::SkippedField("FRunning", rtl::TFieldKind::NoTypeInfo),
                                         rtl::SkippedField("FPause", rtl::TFieldKind::NoTypeInfo),
                                         rtl::SkippedField("FTime", rtl::TFieldKind::NoTypeInfo),
                                         rtl::SkippedField("FDelayTime", rtl::TFieldKind::NoTypeInfo),
                                         rtl::SkippedField("FTickCount", rtl::TFieldKind::NoTypeInfo),
                                         rtl::EventField<&TAnimation::OnProcess>("FOnProcess"),
                                         rtl::EventField<&TAnimation::OnFinish>("FOnFinish"),
                                     });
}

void TAnimation::BeforeDestruction() {
  // Only a running animation is on the list. Unlike Stop, this does not raise OnFinish while the
  // object is being destroyed.
  if (FRunning) {
    if (TAniThread* thread = AniThread())
      thread->RemoveAnimation(this);
    FRunning = false;
  }
  inherited::BeforeDestruction();
}

void TAnimation::Loaded() {
  inherited::Loaded();
  // SetEnabled only records the flag while loading, so an animation enabled in stored settings
  // starts here.
  if (FEnabled && !IsLoadingOrDesigning())
    Start();
}

bool TAnimation::IsLoadingOrDesigning() const {
  const rtl::TComponentState state = ComponentState();
  return state.Contains(rtl::TComponentStateItem::csLoading) ||
         state.Contains(rtl::TComponentStateItem::csDesigning);
}

void TAnimation::SetEnabled(bool AValue) {
  if (FEnabled == AValue)
    return;
  FEnabled = AValue;
  // While loading or designing the flag is only stored; Loaded starts the animation once loading
  // ends.
  if (IsLoadingOrDesigning())
    return;
  if (FEnabled)
    Start();
  else
    Stop();
}

bool TAnimation::ParentInvisible() const {
  // A parent that is not a control never counts as invisible.
  const auto* control = dynamic_cast<const IControl*>(Parent());
  return control && !control->GetVisible();
}

void TAnimation::Start() {
  if (ParentInvisible())
    return;
  // The list first: without a timer service it raises, and the animation stays stopped.
  TAniThread& thread = EnsureAniThread();
  // An inverse animation runs its clock down from the duration to 0.
  FTime = FInverse ? FDuration : 0;
  FDelayTime = FDelay;
  FTickCount = 0;
  FRunning = true;
  FPause = false;
  // AddAnimation ignores an animation already on the list, so starting a running animation again
  // does not make it tick twice.
  thread.AddAnimation(this);
  // With no delay the first frame is applied and reported at once. Otherwise AdvanceTick counts
  // the delay down and applies the first frame when it runs out.
  if (FDelay <= 0) {
    FirstFrame();
    ProcessAnimation();
    DoProcess();
  }
}

void TAnimation::Stop() {
  if (!FRunning)
    return;
  if (TAniThread* thread = AniThread())
    thread->RemoveAnimation(this);
  FRunning = false;
  FPause = false;
  // OnFinish fires only for an animation that was running; the early return keeps a repeated Stop
  // from firing it again.
  OnFinish(this);
}

void TAnimation::ProcessTick(double ATime, float ADeltaTime) {
  AdvanceTick(ATime, ADeltaTime, true);
}

void TAnimation::AdvanceTick(double /*ATime*/, float ADeltaTime, bool ARunningOnly) {
  const rtl::TComponentState state = ComponentState();
  if (state.Contains(rtl::TComponentStateItem::csDestroying) ||
      state.Contains(rtl::TComponentStateItem::csDesigning))
    return;
  // Stop clears FRunning, so when only running animations advance, the check below ends this tick.
  if (ParentInvisible())
    Stop();
  if (ARunningOnly && (!FRunning || FPause))
    return;

  // FDelayTime is 0 once the delay has passed, and later ticks skip this block. With a delay of
  // 0.5 and ticks of 0.2 it goes 0.3, 0.1, -0.1. The third tick resets it to 0 and applies the
  // first frame. The leftover 0.1 is not added to the clock.
  if (FDelay > 0 && FDelayTime != 0) {
    if (FDelayTime > 0) {
      FDelayTime -= ADeltaTime;
      if (FDelayTime <= 0) {
        FDelayTime = 0;
        FTime = FInverse ? FDuration : 0;
        FirstFrame();
        ProcessAnimation();
        DoProcess();
      }
    }
    return;
  }

  // Duration 1, going forward, time 0.9, delta 0.25: the time becomes 1.15, and the check below
  // clamps it to 1.
  FTime = FInverse ? FTime - ADeltaTime : FTime + ADeltaTime;
  if (FTime >= FDuration) {
    FTime = FDuration;
    // A looping animation with AutoReverse turns around at each end. Without AutoReverse it jumps
    // back to the start.
    if (FLoop) {
      if (FAutoReverse)
        FInverse = true;
      else
        FTime = 0;
    } else if (FAutoReverse && FTickCount == 0) {
      ++FTickCount;
      FInverse = true;
    }
  } else if (FTime <= 0) {
    FTime = 0;
    if (FLoop) {
      if (FAutoReverse)
        FInverse = false;
      else
        FTime = FDuration;
    } else if (FAutoReverse && FTickCount == 0) {
      ++FTickCount;
      FInverse = false;
    }
  }

  ProcessAnimation();
  DoProcess();
  // The last frame is applied and reported before DoFinish can stop the animation and raise
  // OnFinish.
  DoFinish();
}

void TAnimation::DoProcess() {
  OnProcess(this);
}

void TAnimation::DoFinish() {
  if (FLoop)
    return;
  const bool atEnd = FInverse ? FTime <= 0 : FTime >= FDuration;
  if (atEnd)
    Stop();
}

float TAnimation::NormalizedTime() const {
  // A duration of zero or less shows the end state and avoids dividing by zero.
  if (FDuration <= 0)
    return 1;
  // The clamp keeps overshoot out of the easing curves; for example, time 0.3 with duration 0.2
  // becomes 1.
  const double t = std::clamp(FTime / FDuration, 0.0, 1.0);
  return static_cast<float>(AnimationEase(t, FInterpolation, FAnimationType));
}

// --- TCustomPropertyAnimation --------------------------------------------------------------------

RTL_DEFINE_CLASS(TCustomPropertyAnimation, "ui.Ani", &TCustomPropertyAnimation::RegisterProperties)

void TCustomPropertyAnimation::RegisterProperties(rtl::TPropertyList& AList) {
  AList.Add("PropertyName", &TCustomPropertyAnimation::PropertyName, &TCustomPropertyAnimation::SetPropertyName)
      .WithDefault(std::string());
}

void TCustomPropertyAnimation::RegisterFields() {
  rtl::RegisterFields(StaticClass(),
                      {
                          rtl::ValueField<&TCustomPropertyAnimation::FPropertyName>("FPropertyName"),
                          rtl::SkippedField("FInstance", rtl::TFieldKind::NoTypeInfo),
                          rtl::SkippedField("FRttiProperty", rtl::TFieldKind::NoTypeInfo),
                          rtl::SkippedField("FPath", rtl::TFieldKind::NoTypeInfo),
                      });
}

void TCustomPropertyAnimation::SetPropertyName(const std::string& AValue) {
  if (AValue == FPropertyName)
    return;
  FPropertyName = AValue;
  // The new path is looked up at the next start.
  ClearResolution();
}

void TCustomPropertyAnimation::ClearResolution() {
  // Undoes the free notifications that ResolvePropertyPath asked for, so removed components no
  // longer report to this animation.
  for (rtl::TComponent* component : FWatched)
    RemoveFreeNotification(component);
  FWatched.clear();
  FInstance = nullptr;
  FRttiProperty = nullptr;
}

// Walks the path from the parent through properties of class type. "Margins.Left" reads the
// parent's Margins object, then looks up Left on it. FPath is set to the last name even when the
// lookup fails. A missing name or a property that is not of class type ends the walk and returns
// false, leaving FInstance null.
bool TCustomPropertyAnimation::ResolvePropertyPath() {
  ClearResolution();
  std::string_view path = FPropertyName;
  const size_t lastDot = path.rfind('.');
  FPath = std::string(lastDot == std::string_view::npos ? path : path.substr(lastDot + 1));
  rtl::TObject* instance = Parent();
  std::vector<rtl::TComponent*> reached;
  size_t dot;
  while (instance && (dot = path.find('.')) != std::string_view::npos) {
    const rtl::TPropInfo* info = rtl::GetPropInfo(instance->ClassType(), path.substr(0, dot));
    instance = info && info->Type->Kind == rtl::TTypeKind::tkClass ? info->Get(instance).AsObject() : nullptr;
    // Intermediate components other than the parent are collected. If one is freed, FInstance
    // could point into freed memory, so each is watched.
    if (auto* component = dynamic_cast<rtl::TComponent*>(instance); component && component != Parent())
      reached.push_back(component);
    path.remove_prefix(dot + 1);
  }
  const rtl::TPropInfo* info = instance ? rtl::GetPropInfo(instance->ClassType(), path) : nullptr;
  if (!info)
    return false;
  FInstance = instance;
  FRttiProperty = info;
  // The animation itself and repeated components are skipped, so each watched component gets a
  // single free notification.
  for (rtl::TComponent* component : reached)
    if (component != this && std::find(FWatched.begin(), FWatched.end(), component) == FWatched.end()) {
      FWatched.push_back(component);
      FreeNotification(component);
    }
  return true;
}

void TCustomPropertyAnimation::Start() {
  // The path is resolved again on every start, so a name or parent change takes effect. The result
  // is not checked before the base start.
  ResolvePropertyPath();
  inherited::Start();
}

void TCustomPropertyAnimation::ParentChanged() {
  inherited::ParentChanged();
  // The old path began at the former parent, so its resolution no longer holds.
  ClearResolution();
}

void TCustomPropertyAnimation::Notification(rtl::TComponent* AComponent, rtl::TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // Removing any one watched component drops the whole resolution.
  if (AOperation == rtl::TOperation::opRemove &&
      std::find(FWatched.begin(), FWatched.end(), AComponent) != FWatched.end())
    ClearResolution();
}

// --- Keys ----------------------------------------------------------------------------------------

RTL_DEFINE_CLASS(TKey, "ui.Ani", &TKey::RegisterProperties)

void TKey::RegisterProperties(rtl::TPropertyList& AList) {
  AList.Add("Key", &TKey::Key, &TKey::SetKey).WithDefault(0.0f);
}

RTL_DEFINE_CLASS(TKeys, "ui.Ani")

TKeys::TKeys(const rtl::TClass& AItemClass) : TCollection(AItemClass) {
  // Rejecting other item classes keeps the static_cast in Keys valid.
  if (!AItemClass.InheritsFrom(TKey::StaticClass()))
    throw rtl::EInvalidCast(rtl::messages::InvalidCast);
}

TKey* TKeys::Keys(int AIndex) const {
  return static_cast<TKey*>(Items(AIndex));
}

bool TKeys::FindKeys(double ATime, TKey*& AKey0, TKey*& AKey1) const {
  AKey0 = nullptr;
  AKey1 = nullptr;
  const int count = Count();
  if (count < 2)
    return false;
  // Each key is fetched once, as the second of one pair and then the first of the next: the scan
  // runs for every animated property in every frame.
  TKey* first = Keys(0);
  for (int i = 1; i < count; ++i) {
    TKey* second = Keys(i);
    // The first adjacent pair whose keys enclose the time is returned. With keys 0, 0.5 and 1 at
    // time 0.5, that is the pair (0, 0.5). A time outside all pairs gives false.
    if (static_cast<double>(first->Key()) <= ATime && ATime <= static_cast<double>(second->Key())) {
      AKey0 = first;
      AKey1 = second;
      return true;
    }
    first = second;
  }
  return false;
}

// --- The process-wide list -----------------------------------------------------------------------

TAniThread::TAniThread() : FService(TPlatformServices::Current().TimerService()) {
  // Starting from the current tick makes the first delta the time since creation.
  FTime = FService->GetTick();
  FTimer = rtl::New<TTimer>(nullptr);
  FTimer->SetInterval(TimerInterval);
  // The handler captures this. The destructor frees the timer, so the handler cannot outlive the
  // list.
  FTimer->SetOnTimer([this](rtl::TObject*) { StepAnimations(); });
}

TAniThread::~TAniThread() {
  FTimer->Free();
}

void TAniThread::AddAnimation(TAnimation* AAnimation) {
  if (std::find(FAnimations.begin(), FAnimations.end(), AAnimation) == FAnimations.end())
    FAnimations.push_back(AAnimation);
}

void TAniThread::RemoveAnimation(TAnimation* AAnimation) {
  auto it = std::find(FAnimations.begin(), FAnimations.end(), AAnimation);
  if (it != FAnimations.end())
    FAnimations.erase(it);
}

void TAniThread::StepAnimations() {
  const double now = FService->GetTick();
  const double delta = now - FTime;
  FDeltaTime = delta;
  FTime = now;
  // The clock is still advanced. A zero or backward step advances no animation.
  if (delta <= 0)
    return;
  // The list is walked from its end, so removals at or after the current index do not skip any
  // animation.
  int i = static_cast<int>(FAnimations.size()) - 1;
  while (i >= 0) {
    TAnimation* animation = FAnimations[static_cast<size_t>(i)];
    if (animation->Running()) {
      // A "caret" animation counts timer ticks in its Tag and advances only on every twelfth. The
      // delta it receives is the one of that tick alone.
      if (rtl::SameText(animation->StyleName(), "caret")) {
        animation->SetTag(animation->Tag() + 1);
        if (animation->Tag() % 12 == 0)
          animation->ProcessTick(FTime, static_cast<float>(FDeltaTime));
      } else {
        animation->ProcessTick(FTime, static_cast<float>(FDeltaTime));
      }
    }
    --i;
    // A tick may have removed animations (itself included): go on from the new end.
    if (i >= static_cast<int>(FAnimations.size()))
      i = static_cast<int>(FAnimations.size()) - 1;
  }
}

bool TAniThread::TimerEnabled() const {
  return FTimer->GetEnabled();
}

void TAniThread::SetTimerEnabled(bool AValue) {
  FTimer->SetEnabled(AValue);
}

TAniThread* AniThread() {
  return AniThreadSlot();
}

TAniThread& EnsureAniThread() {
  TAniThread*& slot = AniThreadSlot();
  // If the constructor raises, for example when there is no timer service, the slot stays null and
  // a later call tries again.
  if (!slot)
    slot = new TAniThread();
  return *slot;
}

void FreeAniThread() {
  TAniThread*& slot = AniThreadSlot();
  // AniThread returns null afterwards; BeforeDestruction and Stop check for that before removing
  // themselves.
  delete slot;
  slot = nullptr;
}

} // namespace ui
