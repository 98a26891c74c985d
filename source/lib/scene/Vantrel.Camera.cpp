/*
 * Two 3D scene controls. TVantrelCamera is a camera loaded from a camera definition; it makes and
 * may free its own definition when none is given, and at design time it draws a body turned
 * towards its target. TVantrelSmoothCameraController is a dummy that parents and targets a camera,
 * takes over a framework viewport's mouse handlers and turns drags and wheel turns into impulses.
 * A timer calls UpdateStep, which inside update brackets runs Step. Step decays each impulse
 * through AxisStep into a change of the controller's Y angle, the camera's height or depth, or a
 * shift along the camera's axes, and the OnBeforeModify and OnAfterModify events can see or change
 * each value.
 */
#include "scene/Vantrel.Camera.h"

#include <cmath>
#include <utility>

#include "rtl/exceptions.h"
#include "rtl/fields.h"
#include "rtl/filer.h"
#include "rtl/properties.h"
#include "rtl/scope_exit.h"
#include "scene/Vantrel.Control.h"
#include "scene/Vantrel.Light.h"
#include "ui/context3d.h"
#include "ui/timers.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelCamera, "Vantrel.Camera", &TVantrelCamera::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelSmoothCameraController, "Vantrel.Camera",
                 &TVantrelSmoothCameraController::RegisterProperties)

namespace {

// AtOrigin takes a point as the origin when each coordinate is within 1e-7 of zero.
constexpr float OriginEpsilon = 1e-7f;
// The timer's interval at construction, which is also the Interval default.
constexpr int StepInterval = 33;

bool AtOrigin(const TPoint3D& APoint) {
  return std::fabs(APoint.X) <= OriginEpsilon && std::fabs(APoint.Y) <= OriginEpsilon &&
         std::fabs(APoint.Z) <= OriginEpsilon;
}

// Framework viewports are recognised through the class registry: this unit sits below the
// rendering layer that defines them.
bool IsFrameworkViewport(const TObject* AObject) {
  // When no class of that name is registered, no object counts as a viewport.
  const TClass* cls = GetClass(SViewportClassName);
  return cls && AObject->InheritsFrom(*cls);
}

float Sign(float AValue) {
  // Zero, and also NaN, give 0, which AxisStep takes as no impulse.
  return AValue > 0 ? 1.0f : (AValue < 0 ? -1.0f : 0.0f);
}

} // namespace

// TVantrelCamera

void TVantrelCamera::RegisterProperties(TPropertyList& AList) {
  AList.Add("FOV", &TVantrelCamera::GetFOV, &TVantrelCamera::SetFOV).WithDefault(45.0f);
}

void TVantrelCamera::RegisterFields() {
  // The definition is shared with a copy unless the camera frees its own.
  TCopyField def;
  def.Name = "FDef";
  def.CopyValue = [](TObject* ADest, const TObject* ASource) {
    const auto* source = static_cast<const TVantrelCamera*>(ASource);
    if (!source->OwnsDefinition())
      static_cast<TVantrelCamera*>(ADest)->FDef = source->FDef;
  };
  // A copy never takes over the camera's own definition or its standalone flag; FUpdateNeeded is
  // copied by value.
  rtl::RegisterFields(StaticClass(), {def, SkippedField("FSelfDef", TFieldKind::NoTypeInfo),
                                      SkippedField("FDefIsStandalone", TFieldKind::NoTypeInfo),
                                      ValueField<&TVantrelCamera::FUpdateNeeded>("FUpdateNeeded")});
}

void TVantrelCamera::AfterConstruction() {
  inherited::AfterConstruction();
  // A definition is made only when none was set during construction; FDefIsStandalone, passed
  // along, decides in BeforeDestruction whether the camera frees it.
  if (!FDef) {
    FSelfDef = MakeOwnDefinition<TCameraDef>(Owner(), FDefIsStandalone);
    FDef = FSelfDef;
  }
}

void TVantrelCamera::BeforeDestruction() {
  // FDef is cleared first, so nothing reaches the definition through it once it has been freed.
  FDef = nullptr;
  // std::exchange nulls FSelfDef before Free runs.
  if (FDefIsStandalone && FSelfDef)
    std::exchange(FSelfDef, nullptr)->Free();
  inherited::BeforeDestruction();
}

void TVantrelCamera::LoadFromDefinition(TCameraDef* ADef) {
  // Set even to null, so a null load detaches the definition.
  FDef = ADef;
  if (!ADef)
    return;
  if (Name().empty())
    SetName(ADef->GetQualifiedComponentName());
  // A component that is not a TControl3D, or none at all, leaves the camera without a target.
  SetTarget(dynamic_cast<TControl3D*>(FindGlobalComponent(ADef->Target)));
  SetFOV(ADef->FOV);
  SetLocalMatrix(this, ADef->GetTransform(), true, true, true, true);
}

namespace {

constexpr TAlphaColor CameraBodyColor = 0xFF60A799;
constexpr TAlphaColor CameraLensColor = 0xFF9C60A7;
constexpr float SightLength = 1000;

bool Designing(const TComponent& AComponent) {
  return AComponent.ComponentState().Contains(TComponentStateItem::csDesigning);
}

} // namespace

void TVantrelCamera::Render() {
  TContext3D* context = Context();
  // The body is drawn only at design time, and not for a camera tagged HiddenDesignTag.
  if (!context || !Designing(*this) || Tag() == HiddenDesignTag)
    return;
  const auto drawBody = [context] {
    context->FillCube({0, 0, 0}, {0.8f, 0.8f, 0.8f}, 1, CameraBodyColor);
    context->FillCube({0, 0, 0.5f}, {0.3f, 0.3f, 1.4f}, 1, CameraLensColor);
  };
  TControl3D* target = Target();
  if (!target) {
    drawBody();
    // Without a target, the sight line runs 1000 units along the camera's local +Z.
    context->DrawLine({0, 0, 0}, {0, 0, SightLength}, 1, CameraLensColor);
    return;
  }
  // The body turns towards the target: the inverse look-at from the origin towards the target
  // (in the camera's frame), on top of the camera's matrix, which is restored afterwards.
  const TMatrix3D saved = context->CurrentMatrix();
  const TPoint3D position = AbsolutePosition();
  const TPoint3D towards = target->AbsolutePosition() - position;
  // The target's position in the camera's own frame, which is what the look-at needs.
  const TPoint3D local = target->AbsolutePosition() * AbsoluteMatrix().Inverse();
  // Restores the matrix on every exit, including a drawing call that raises.
  TScopeExit restore([context, &saved] { context->SetMatrix(saved); });
  context->SetMatrix(TMatrix3D::CreateLookAtRH({0, 0, 0}, local, {0, -1, 0}).Inverse() * saved);
  drawBody();
  // The line of sight in world space.
  context->SetMatrix(TMatrix3D::Identity());
  context->DrawLine(position, position + towards * SightLength, 1, CameraLensColor);
}

TMatrix3D TVantrelCamera::PerspectiveMatrix() const {
  throw Exception("");
}

void TVantrelCamera::AssignFrom(const TPersistent* ASource) {
  // Any TCamera is accepted; anything else is ignored.
  auto* source = const_cast<TCamera*>(dynamic_cast<const TCamera*>(ASource));
  if (!source)
    return;
  SetAbsolutePosition(source->AbsolutePosition());
  // The rotation is reset before the source's angles are set.
  ResetRotationAngle();
  RotationAngle()->SetPoint(source->RotationAngle()->Point());
  SetTarget(source->Target());
  SetAngleOfView(source->AngleOfView());
  // Only a source that is a TVantrelCamera sets the update flag.
  if (dynamic_cast<const TVantrelCamera*>(ASource))
    FUpdateNeeded = true;
}

void TVantrelCamera::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // NearPlane and FarPlane in a stream are read and thrown away, so such streams still load; they
  // are never written.
  for (const char* name : {"NearPlane", "FarPlane"})
    AFiler->DefineProperty(
        name, [](TReader& AReader) { AReader.ReadFloat(); }, nullptr, false);
}

void TVantrelCamera::MatrixChanged() {
  // The flag is set before the inherited change runs.
  FUpdateNeeded = true;
  inherited::MatrixChanged();
}

// TVantrelSmoothCameraController

TVantrelSmoothCameraController::TVantrelSmoothCameraController(TComponent* AOwner)
    : TDummy(AOwner),
      FOnInternalMouseUp(this, &TVantrelSmoothCameraController::InternalMouseUp),
      FOnInternalMouseDown(this, &TVantrelSmoothCameraController::InternalMouseDown),
      FOnInternalMouseMove(this, &TVantrelSmoothCameraController::InternalMouseMove),
      FOnInternalMouseWheel(this, &TVantrelSmoothCameraController::InternalMouseWheel) {
  // The timer is owned by the controller and runs from construction, which makes stepping start at
  // once.
  FTimer = New<ui::TTimer>(this);
  FTimer->SetInterval(StepInterval);
  FTimer->SetOnTimer([this](TObject* ASender) { UpdateStep(ASender); });
  FTimer->SetEnabled(true);
}

void TVantrelSmoothCameraController::RegisterProperties(TPropertyList& AList) {
  using C = TVantrelSmoothCameraController;
  AList.Add("Camera", &C::GetCamera, &C::SetCamera).AsReference();
  AList.Add("Viewport", &C::GetViewport, &C::SetViewport).AsReference();
  AList.Add("ShowController", &C::GetShowController, &C::SetShowController).WithDefault(false);
  AList.Add("Types", &C::GetTypes, &C::SetTypes)
      .WithDefault(TVantrelSmoothCameraControlTypes{
          TVantrelSmoothCameraControlType::scctRotateY, TVantrelSmoothCameraControlType::scctMoveY,
          TVantrelSmoothCameraControlType::scctZoom, TVantrelSmoothCameraControlType::scctShiftX,
          TVantrelSmoothCameraControlType::scctShiftY, TVantrelSmoothCameraControlType::scctShiftZ});
  AList.Add("ImpulseLimitRotate", &C::GetImpulseLimitRotate, &C::SetImpulseLimitRotate).WithDefault(75.0f);
  AList.Add("ImpulseLimitUpAndDown", &C::GetImpulseLimitUpAndDown, &C::SetImpulseLimitUpAndDown)
      .WithDefault(50.0f);
  AList.Add("ImpulseLimitZoom", &C::GetImpulseLimitZoom, &C::SetImpulseLimitZoom).WithDefault(50.0f);
  AList.Add("IntensityRotate", &C::GetIntensityRotate, &C::SetIntensityRotate).WithDefault(15.0f);
  AList.Add("IntensityUpAndDown", &C::GetIntensityUpAndDown, &C::SetIntensityUpAndDown).WithDefault(1.0f);
  AList.Add("IntensityZoom", &C::GetIntensityZoom, &C::SetIntensityZoom).WithDefault(1.0f);
  AList.Add("DampingRotate", &C::GetDampingRotate, &C::SetDampingRotate).WithDefault(1.5f);
  AList.Add("DampingUpAndDown", &C::GetDampingUpAndDown, &C::SetDampingUpAndDown).WithDefault(1.5f);
  AList.Add("DampingZoom", &C::GetDampingZoom, &C::SetDampingZoom).WithDefault(1.0f);
  AList.Add("LimitRotationMin", &C::GetLimitRotationMin, &C::SetLimitRotationMin).WithDefault(0.0f);
  AList.Add("LimitRotationMax", &C::GetLimitRotationMax, &C::SetLimitRotationMax).WithDefault(360.0f);
  AList.Add("LimitUpAndDownMin", &C::GetLimitUpAndDownMin, &C::SetLimitUpAndDownMin).WithDefault(-10.0f);
  AList.Add("LimitUpAndDownMax", &C::GetLimitUpAndDownMax, &C::SetLimitUpAndDownMax).WithDefault(10.0f);
  AList.Add("LimitZoomMin", &C::GetLimitZoomMin, &C::SetLimitZoomMin).WithDefault(-100.0f);
  AList.Add("LimitZoomMax", &C::GetLimitZoomMax, &C::SetLimitZoomMax).WithDefault(-1.0f);
  AList.Add("ShiftImpulseLimit", &C::GetShiftImpulseLimit, &C::SetShiftImpulseLimit).WithDefault(65.0f);
  AList.Add("ShiftDamping", &C::GetShiftDamping, &C::SetShiftDamping).WithDefault(1.5f);
  AList.Add("ShiftIntensity", &C::GetShiftIntensity, &C::SetShiftIntensity).WithDefault(0.5f);
  AList.Add("Interval", &C::GetInterval, &C::SetInterval).WithDefault(StepInterval);
  AList.Add("Enabled", &C::GetEnabled, &C::SetEnabled).WithDefault(true);
  AList.AddEvent("OnBeforeModify", &C::OnBeforeModify);
  AList.AddEvent("OnAfterModify", &C::OnAfterModify);
}

void TVantrelSmoothCameraController::BeforeDestruction() {
  // The viewport is given its handlers back and the camera unlinked before destruction goes on;
  // the timer is stopped so that no step runs during it.
  SetViewport(nullptr);
  RelinkWatched<TCamera>(*this, FCamera, nullptr);
  if (FTimer)
    FTimer->SetEnabled(false);
  inherited::BeforeDestruction();
}

void TVantrelSmoothCameraController::Render() {
  TContext3D* context = Context();
  // Drawn when ShowController is set or at design time.
  if (!context || !(FShowController || Designing(*this)))
    return;
  try {
    context->DrawCube({0, 0, 0}, {Width() / 8, Height() / 8, Depth() / 8}, 1, 0xFFFFFFFF);
    context->DrawCube({0, 0, 0}, {Width() / 4, Height() / 4, Depth() / 4}, 1, 0xFFFF0000);
  } catch (const std::exception&) {
    // A drawing aid: its failure must not stop the frame.
  }
}

void TVantrelSmoothCameraController::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != TOperation::opRemove)
    return;
  if (AComponent == FCamera)
    FCamera = nullptr;
  // Goes through SetViewport so that the removed viewport gets its own handlers back.
  if (AComponent == FViewport)
    SetViewport(nullptr);
  // Without the timer, Interval reads 0 and Enabled reads false.
  if (AComponent == FTimer)
    FTimer = nullptr;
}

void TVantrelSmoothCameraController::SetCamera(TCamera* AValue) {
  // Nothing happens unless the camera changes to a non-null one; the camera is then parented to
  // and aimed at the controller.
  if (!RelinkWatched(*this, FCamera, AValue) || !FCamera)
    return;
  FCamera->SetParent(this);
  FCamera->SetTarget(this);
  // A camera at the origin is moved to (0, -10, -25).
  if (AtOrigin(FCamera->Position()->Point()))
    FCamera->Position()->SetPoint({0, -10, -25});
}

void TVantrelSmoothCameraController::SetViewport(TControl* AValue) {
  // The same viewport, or one that is not a framework viewport, is ignored without notice.
  if (AValue == FViewport || (AValue && !IsFrameworkViewport(AValue)))
    return;
  // The old viewport's handlers are given back before it is replaced.
  if (FViewport)
    UnhookViewport();
  RelinkWatched(*this, FViewport, AValue);
  if (FViewport)
    HookViewport();
}

void TVantrelSmoothCameraController::HookViewport() {
  // The viewport's handlers are kept so that each internal handler can forward to them.
  FOnStoredMouseDown = FViewport->OnMouseDown;
  FOnStoredMouseUp = FViewport->OnMouseUp;
  FOnStoredMouseMove = FViewport->OnMouseMove;
  FOnStoredMouseWheel = FViewport->OnMouseWheel;
  FViewport->OnMouseDown = FOnInternalMouseDown;
  FViewport->OnMouseUp = FOnInternalMouseUp;
  FViewport->OnMouseMove = FOnInternalMouseMove;
  FViewport->OnMouseWheel = FOnInternalMouseWheel;
}

void TVantrelSmoothCameraController::UnhookViewport() {
  // A handler someone else installed after us stays: only our own are given back.
  if (FViewport->OnMouseDown == FOnInternalMouseDown)
    FViewport->OnMouseDown = FOnStoredMouseDown;
  if (FViewport->OnMouseUp == FOnInternalMouseUp)
    FViewport->OnMouseUp = FOnStoredMouseUp;
  if (FViewport->OnMouseMove == FOnInternalMouseMove)
    FViewport->OnMouseMove = FOnStoredMouseMove;
  if (FViewport->OnMouseWheel == FOnInternalMouseWheel)
    FViewport->OnMouseWheel = FOnStoredMouseWheel;
  // Cleared so that a later hook starts from the next viewport's handlers.
  FOnStoredMouseDown = nullptr;
  FOnStoredMouseUp = nullptr;
  FOnStoredMouseMove = nullptr;
  FOnStoredMouseWheel = nullptr;
}

int TVantrelSmoothCameraController::GetInterval() const {
  return FTimer ? FTimer->GetInterval() : 0;
}

void TVantrelSmoothCameraController::SetInterval(int AValue) {
  if (FTimer)
    FTimer->SetInterval(AValue);
}

bool TVantrelSmoothCameraController::GetEnabled() const {
  return FTimer && FTimer->GetEnabled();
}

void TVantrelSmoothCameraController::SetEnabled(bool AValue) {
  // No change means no restart of the stopwatch.
  if (!FTimer || FTimer->GetEnabled() == AValue)
    return;
  FTimer->SetEnabled(AValue);
  if (AValue) {
    // Restarted so that the first step after enabling does not count the time spent disabled.
    FStopWatch.Reset();
    FStopWatch.Start();
  }
}

void TVantrelSmoothCameraController::AddImpulse(const TPointF& AOfs) {
  FImpulse.X += AOfs.X;
  // Y is negated, so a downward drag gives a negative height impulse.
  FImpulse.Y -= AOfs.Y;
}

void TVantrelSmoothCameraController::AddXImpulse(float AAngle) {
  FImpulse.X += AAngle;
}

void TVantrelSmoothCameraController::AddYImpulse(float AAngle) {
  FImpulse.Y -= AAngle;
}

void TVantrelSmoothCameraController::Zoom(float AStrength) {
  FImpulse.Z += AStrength;
}

void TVantrelSmoothCameraController::Shift(const TPoint3D& AOfs) {
  FShiftImpulse = FShiftImpulse + AOfs;
}

void TVantrelSmoothCameraController::InternalMouseDown(TObject* ASender, TMouseButton AButton, TShiftState AShift,
                                                       float AX, float AY) {
  // A drag starts here; the move handler uses FLastMousePos as its start.
  FMouseMove = true;
  FLastMousePos = {AX, AY};
  FOnStoredMouseDown(ASender, AButton, AShift, AX, AY);
}

void TVantrelSmoothCameraController::InternalMouseUp(TObject* ASender, TMouseButton AButton, TShiftState AShift,
                                                     float AX, float AY) {
  FMouseMove = false;
  FOnStoredMouseUp(ASender, AButton, AShift, AX, AY);
}

void TVantrelSmoothCameraController::InternalMouseMove(TObject* ASender, TShiftState AShift, float AX, float AY) {
  // Drags count only between a mouse down and a mouse up of this viewport.
  if (FMouseMove) {
    const TPointF delta{AX - FLastMousePos.X, AY - FLastMousePos.Y};
    // A left drag drives rotation and height; a right drag shifts in X and Y with Shift, otherwise
    // in X and Z, where dragging up moves along +Z.
    if (AShift.Contains(TShiftStateItem::ssLeft))
      AddImpulse(delta);
    else if (AShift.Contains(TShiftStateItem::ssRight)) {
      if (AShift.Contains(TShiftStateItem::ssShift))
        Shift({delta.X, delta.Y, 0});
      else
        Shift({delta.X, 0, -delta.Y});
    }
  }
  // Updated on every move, so the next delta is measured from here.
  FLastMousePos = {AX, AY};
  FOnStoredMouseMove(ASender, AShift, AX, AY);
}

void TVantrelSmoothCameraController::InternalMouseWheel(TObject* ASender, TShiftState AShift, int AWheelDelta,
                                                        bool& AHandled) {
  // Shift makes each wheel unit worth 2 instead of 0.15: a delta of 120 zooms by 240 or by 18.
  Zoom(static_cast<float>(AWheelDelta * (AShift.Contains(TShiftStateItem::ssShift) ? 2.0 : 0.15)));
  // Set before forwarding, so the stored handler can still reset it.
  AHandled = true;
  FOnStoredMouseWheel(ASender, AShift, AWheelDelta, AHandled);
}

float TVantrelSmoothCameraController::AxisStep(const TAxis& AAxis, float& AImpulse, float AValue) {
  float value = AValue;
  // Runs even when there is no impulse, and a handler may change the value before the step.
  OnBeforeModify(this, AAxis.Type, value);
  const float sign = Sign(AImpulse);
  // The impulse is first held to the axis limit, keeping its sign.
  if (std::fabs(AImpulse) > AAxis.Limit)
    AImpulse = sign * AAxis.Limit;
  if (sign != 0) {
    // The impulse decays by ln|impulse| times the damping, and the value moves by intensity times
    // the square root of that decay; impulse 10, damping 1.5 and intensity 0.495 give a decay of
    // 3.45, an impulse of 6.55 and a move of 0.92.
    const double reduction = sign * std::log(std::fabs(double(AImpulse))) * AAxis.Damping;
    AImpulse = static_cast<float>(AImpulse - reduction);
    double next = value + sign * AAxis.Intensity * std::sqrt(std::fabs(reduction));
    // A wrapping axis is brought into 0..360 before the Min and Max clamp.
    if (AAxis.Wrap) {
      next = std::fmod(next, 360.0);
      if (next < 0)
        next += 360.0;
    }
    value = static_cast<float>(std::clamp(next, double(AAxis.Min), double(AAxis.Max)));
  } else {
    value = std::clamp(value, AAxis.Min, AAxis.Max);
  }
  OnAfterModify(this, AAxis.Type, value);
  return value;
}

float TVantrelSmoothCameraController::ShiftStep(TVantrelSmoothCameraControlType AType, float& AImpulse,
                                                float ASeconds) {
  // A disabled axis, or an impulse below the damping plus 0.01, gives no shift.
  if (!FTypes.Contains(AType) || std::fabs(AImpulse) < FShiftDamping + 0.01f)
    return 0;
  // Starts from 0, so the result is this step's shift offset, held to ±1000, with the intensity
  // scaled by the elapsed seconds.
  return AxisStep({AType, FShiftImpulseLimit, FShiftDamping, FShiftIntensity * ASeconds, -1000, 1000, false},
                  AImpulse, 0);
}

void TVantrelSmoothCameraController::UpdateStep(TObject*) {
  // Skips a step while one is running, so a handler cannot start another step inside it.
  if (!FCamera || FIsUpdating)
    return;
  // Kept in locals so that the closing brackets match the opening ones even if the fields change
  // during the step.
  TControl* viewport = FViewport;
  TCamera* camera = FCamera;
  if (viewport)
    viewport->BeginUpdate();
  BeginUpdate();
  FIsUpdating = true;
  // The brackets end also when a step (or an event handler) raises.
  TScopeExit end([this, viewport, camera] {
    FIsUpdating = false;
    EndUpdate();
    // Matrix changes wait while a control updates: the turned angle and the moved positions are
    // applied now.
    if (!IsUpdating()) {
      RotationChanged(this);
      MatrixChanged();
      // Only a camera that is still linked is told of its change.
      if (FCamera == camera)
        camera->MatrixChanged();
    }
    if (viewport)
      viewport->EndUpdate();
  });
  // Seconds since the last step or since enabling: 33 ms gives 0.033.
  const float seconds = static_cast<float>(FStopWatch.ElapsedMilliseconds() / 1000.0);
  FStopWatch.Reset();
  FStopWatch.Start();
  Step(seconds);
}

void TVantrelSmoothCameraController::Step(float ASeconds) {
  using T = TVantrelSmoothCameraControlType;
  const float sx = ShiftStep(T::scctShiftX, FShiftImpulse.X, ASeconds);
  const float sy = ShiftStep(T::scctShiftY, FShiftImpulse.Y, ASeconds);
  const float sz = ShiftStep(T::scctShiftZ, FShiftImpulse.Z, ASeconds);
  // Shifts move the controller along the camera's absolute left, up and direction axes.
  if (sx != 0 || sy != 0 || sz != 0)
    Position()->SetPoint(Position()->Point() + FCamera->AbsoluteLeft() * sx + FCamera->AbsoluteDirection() * sz +
                         FCamera->AbsoluteUp() * sy);

  // Rotation needs an impulse of at least twice its damping plus 0.01; with the default damping
  // the impulse stays above 1, where the log in AxisStep is positive.
  if (FTypes.Contains(T::scctRotateY) && std::fabs(FImpulse.X) >= 2 * FDamping.X + 0.01f) {
    const float angle = AxisStep({T::scctRotateY, FImpulseLimit.X, FDamping.X, FIntensity.X * ASeconds, FLimitX.X,
                                  FLimitX.Y, true},
                                 FImpulse.X, RotationAngle()->Y());
    // Turning the controller moves the camera it parents around it.
    RotationAngle()->SetY(angle);
  }
  if (FTypes.Contains(T::scctMoveY) && std::fabs(FImpulse.Y) >= FDamping.Y + 0.01f) {
    const float height = AxisStep({T::scctMoveY, FImpulseLimit.Y, FDamping.Y, FIntensity.Y * ASeconds, FLimitY.X,
                                   FLimitY.Y, false},
                                  FImpulse.Y, FCamera->Position()->Y());
    // Height and zoom act on the camera's own position; the zoom defaults of -100 to -1 keep its Z
    // negative.
    FCamera->Position()->SetY(height);
  }
  if (FTypes.Contains(T::scctZoom) && std::fabs(FImpulse.Z) >= FDamping.Z + 0.01f) {
    const float distance = AxisStep({T::scctZoom, FImpulseLimit.Z, FDamping.Z, FIntensity.Z * ASeconds, FLimitZ.X,
                                     FLimitZ.Y, false},
                                    FImpulse.Z, FCamera->Position()->Z());
    FCamera->Position()->SetZ(distance);
  }
}

// Start-up.

namespace {

int CameraInitCount = 0;

} // namespace

void InitializeCamera() {
  // Reference counted: only the first call registers the classes and fields.
  if (CameraInitCount++ > 0)
    return;
  RegisterFmxClasses();
  RegisterClass(TVantrelCamera::StaticClass());
  RegisterClass(TVantrelSmoothCameraController::StaticClass());
  TVantrelCamera::RegisterFields();
}

void FinalizeCamera() {
  // Only the last matching call unregisters, in the reverse order of registration; a call at zero
  // does nothing.
  if (CameraInitCount == 0 || --CameraInitCount > 0)
    return;
  UnRegisterFields(TVantrelCamera::StaticClass());
  UnRegisterClass(TVantrelSmoothCameraController::StaticClass());
  UnRegisterClass(TVantrelCamera::StaticClass());
  UnregisterFmxClasses();
}

} // namespace vantrel
