// The viewport as a component beyond its renderers: creation and teardown of the frame timer and
// the design camera, the fixed frame step, children and updates, edit mode, coordinate
// conversion and screenshots.
#include "rendering/Vantrel.Viewport.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "context/Vantrel.Context.GLES.Windows.h"
#include "context/Vantrel.Context.h"
#include "rtl/messaging.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "scene/Vantrel.Camera.h"
#include "ui/display.h"
#include "ui/filters.h"
#include "ui/messages.h"
#include "ui/platform_services.h"
#include "ui/scene.h"
#include "ui/timers.h"

namespace vantrel {

namespace {

// Marks the design camera and its controller; DoAddObject skips any camera carrying this tag, so
// the viewport's own design objects are never picked as the scene camera.
constexpr NativeInt DesignTag = 0xFFFE;
// The interval given to the design-time timer created in CreateDesignCamera.
constexpr int DesignTimerInterval = 250;

// The nearest owner that is a scene (forms derive from scenes).
TCustomScene* FindScene(TComponent* AOwner) {
  // Walks up the owner chain and returns the first scene found, or nullptr when no owner is a
  // scene.
  for (TComponent* owner = AOwner; owner; owner = owner->Owner())
    if (auto* scene = dynamic_cast<TCustomScene*>(owner))
      return scene;
  return nullptr;
}

// Keeps the two lock flags equal, so an object is either locked both ways or neither.
void LockDesignObject(TControl3D* AObject, bool ALocked) {
  AObject->SetLocked(ALocked);
  AObject->SetDesignLocked(ALocked);
}

} // namespace

// ---- Creation ------------------------------------------------------------------------------------

void TVantrelViewport::CompleteCreation() {
  // The window handle is set only when the viewport has a scene among its owners; otherwise it is
  // left as it was.
  if (TCustomScene* scene = FindScene(Owner()))
    TContextOpenGLWindows::SetWindowHandle(scene->WindowHandle());
  ContextShared().DesignTime = Designing();
  SetAutoCapture(true);
  SetShowHint(true);
  // The design camera and its controller must exist before the frame timer and before
  // LinkDesignCameraController at the end, which dereferences the controller.
  CreateDesignCamera();
  // The subscription ids are kept in fields. A scale change resizes the viewport, while a display
  // change only refreshes the stored refresh rate and leaves the frame step as it is.
  FScaleChangedId = TMessageManager::DefaultManager().SubscribeToMessage<TScaleChangedMessage>(
      [this](TObject*, TMessageBase*) { DoScaleChanged(); });
  FDisplayChangedId = TMessageManager::DefaultManager().SubscribeToMessage<TDisplayChangedMessage>(
      [this](TObject*, TMessageBase*) { UpdateDisplayRefreshRate(); });
  SetAlign(TAlignLayout::Client);
  FUseFixedFrameRate = true;
  // The timer is created before SetFixedFrameRate so that UpdateFixedFrameStep finds it and passes
  // the step on as its interval.
  FFixedInterval.reset(New<TVantrelTimer>());
  FFixedInterval->SetOnTimer({this, &TVantrelViewport::OnFixedIntervalTick});
  // With 60 the step becomes 1000 / 60 = 16 in integer division.
  SetFixedFrameRate(60);
  FDiagnostics.DisplayRefreshRate = GetDisplayRefreshRate();
  FTimerService = TPlatformServices::Current().TimerService();
  Invalidate();
  LinkDesignCameraController();
}

void TVantrelViewport::CreateDesignCamera() {
  FDesignPosition = MakeOwned<TPosition3D>();
  FDesignPosition->OnChange = {this, &TVantrelViewport::DesignPositionChanged};
  FDesignRotationAngle = MakeOwned<TPosition3D>();
  FDesignRotationAngle->OnChange = {this, &TVantrelViewport::DesignRotationChanged};
  FDesignRotationAngle->OnChangeX = {this, &TVantrelViewport::DesignRotationXChanged};
  FDesignRotationAngle->OnChangeY = {this, &TVantrelViewport::DesignRotationYChanged};
  FDesignRotationAngle->OnChangeZ = {this, &TVantrelViewport::DesignRotationZChanged};

  // The controller is owned and parented by the viewport and is not stored. It starts disabled and
  // is enabled only by LinkDesignCameraController.
  FDesignCameraX = New<TVantrelSmoothCameraController>(this);
  FDesignCameraX->SetName("DesignCameraTarget");
  FDesignCameraX->SetTag(DesignTag);
  FDesignCameraX->SetStored(false);
  FDesignCameraX->SetParent(this);
  FDesignCameraX->Position()->SetPoint(FDesignPosition->Point());
  FDesignCameraX->RotationAngle()->SetPoint(FDesignRotationAngle->Point());
  FDesignCameraX->SetEnabled(false);

  // The camera is owned and parented by the controller, which is also its target; the controller
  // then refers back to it, so the two point at each other.
  FDesignCamera = New<TCamera>(FDesignCameraX);
  FDesignCamera->SetName("DesignCamera");
  FDesignCamera->SetTag(DesignTag);
  FDesignCamera->SetStored(false);
  FDesignCamera->SetParent(FDesignCameraX);
  FDesignCamera->SetTarget(FDesignCameraX);
  FDesignCameraX->SetCamera(FDesignCamera);
  // Both objects start locked and are unlocked only while edit mode is on.
  LockDesignObject(FDesignCamera, true);
  LockDesignObject(FDesignCameraX, true);

  if (Designing()) {
    // This timer exists only in design mode; at runtime FDesignTimer stays unset.
    FDesignTimer = New<ui::TTimer>(this);
    FDesignTimer->SetStored(false);
    FDesignTimer->SetInterval(DesignTimerInterval);
    FDesignTimer->SetOnTimer([this](TObject*) {
      // It repaints only when the viewport and all its parents are visible.
      if (ParentedVisible())
        Invalidate();
    });
    FDesignTimer->SetEnabled(true);
  }
}

void TVantrelViewport::LinkDesignCameraController() {
  // The controller is enabled either way, but it drives this viewport only while the design camera
  // is in use.
  FDesignCameraX->SetViewport(FUsingDesignCamera ? this : nullptr);
  FDesignCameraX->SetEnabled(true);
}

void TVantrelViewport::DesignPositionChanged(TObject*) {
  FDesignCameraX->Position()->SetPoint(FDesignPosition->Point());
}

void TVantrelViewport::DesignRotationChanged(TObject*) {
  // A change of the whole point resets the controller's rotation before setting all three angles;
  // the per-axis handlers below copy a single component.
  FDesignCameraX->ResetRotationAngle();
  FDesignCameraX->RotationAngle()->SetPoint(FDesignRotationAngle->Point());
}

void TVantrelViewport::DesignRotationXChanged(TObject*) {
  FDesignCameraX->RotationAngle()->SetX(FDesignRotationAngle->X());
}

void TVantrelViewport::DesignRotationYChanged(TObject*) {
  FDesignCameraX->RotationAngle()->SetY(FDesignRotationAngle->Y());
}

void TVantrelViewport::DesignRotationZChanged(TObject*) {
  FDesignCameraX->RotationAngle()->SetZ(FDesignRotationAngle->Z());
}

// ---- Teardown ------------------------------------------------------------------------------------

void TVantrelViewport::FreeDesignCamera() {
  // The camera was created with the controller as its owner, so only the controller is freed here,
  // and then both pointers are cleared.
  FDesignTimer = nullptr;
  if (FDesignCameraX) {
    // The controller is detached from the viewport before it is freed.
    FDesignCameraX->SetViewport(nullptr);
    FDesignCameraX->Free();
  }
  FDesignCameraX = nullptr;
  FDesignCamera = nullptr;
}

void TVantrelViewport::StopFrameTimer() {
  if (!FFixedInterval)
    return;
  // A tick serviced while waiting finds the viewport marked destroying and returns at once.
  FFixedInterval->Terminate();
  if (FFixedInterval->Started())
    FFixedInterval->WaitFor();
  FFixedInterval.reset();
}

// ---- Frame step and display ----------------------------------------------------------------------

void TVantrelViewport::SetUseFixedFrameRate(bool AValue) {
  FUseFixedFrameRate = AValue;
  // The flag is always stored, but the timer is switched only at runtime.
  if (!Designing() && FFixedInterval)
    FFixedInterval->SetActive(AValue);
}

void TVantrelViewport::SetFixedFrameRate(int32_t AValue) {
  // A rate below 1 has no step: it is taken as 1.
  FFixedFrameRate = std::max(1, AValue);
  UpdateFixedFrameStep();
}

void TVantrelViewport::SetVSync(bool AValue) {
  FVSync = AValue;
  UpdateFixedFrameStep();
}

// With VSync at runtime the rate is capped by the display. A 144 Hz display and a rate of 60 give
// 1000 / 60 = 16; a 30 Hz display gives 1000 / 30 = 33. A refresh rate of 0 or less falls back to
// the fixed rate.
void TVantrelViewport::UpdateFixedFrameStep() {
  int32_t rate = FFixedFrameRate;
  if (!Designing() && FVSync)
    rate = std::min(FDiagnostics.DisplayRefreshRate, FFixedFrameRate);
  FFrameRateStep = rate > 0 ? 1000 / rate : 1000 / FFixedFrameRate;
  if (FFixedInterval)
    FFixedInterval->SetInterval(FFrameRateStep);
}

int32_t TVantrelViewport::GetDisplayRefreshRate() {
  return ui::GetDisplayRefreshRate();
}

void TVantrelViewport::UpdateDisplayRefreshRate() {
  FDiagnostics.DisplayRefreshRate = GetDisplayRefreshRate();
}

void TVantrelViewport::SetHighRes(bool AValue) {
  FHighRes = AValue;
  Resize();
}

float TVantrelViewport::ViewportScale() const {
  // The scene's scale is used only in high-resolution mode with a scene present; otherwise the
  // scale is 1.
  if (FHighRes)
    if (IScene* scene = Scene())
      return scene->GetSceneScale();
  return 1;
}

void TVantrelViewport::DoScaleChanged() {
  Resize();
}

void TVantrelViewport::ForceUpdateEffects() {
  Resize();
}

void TVantrelViewport::ResizeFilterContext() {
  // The filter contexts follow the composite texture's size; the effect bitmap is painted anew.
  TRenderer* renderer = CurrentRenderer();
  // Without a renderer or a composite texture, the filter context is sized 0 by 0.
  TVantrelTextureBitmap* composite = renderer ? renderer->GetCompositeTexture() : nullptr;
  FFilterContextSize = composite ? TPoint(composite->Width(), composite->Height()) : TPoint(0, 0);
  FreeEffectBitmap();
  ui::TFilterManager::ResetContext();
  ui::TFilterManager::ResizeContext(FFilterContextSize.X, FFilterContextSize.Y);
}

bool TVantrelViewport::GetSmooth() const {
  auto* context = dynamic_cast<TVantrelContext*>(Context());
  // Returns false when there is no context of this type or it has no smooth targets; otherwise the
  // first blending entry decides.
  if (!context || context->GetSmoothTargets().IsEmpty())
    return false;
  return context->GetBlendings()[0].Enabled;
}

void TVantrelViewport::SetSmooth(bool) {
  // Whatever the value: the settled behaviour asks for smoothing of all targets.
  if (auto* context = dynamic_cast<TVantrelContext*>(Context())) {
    TSmoothSetting setting = TSmoothSetting::Create();
    setting.Targets = TSmoothTargets{TSmoothTarget::stPoints, TSmoothTarget::stLines, TSmoothTarget::stPolygons};
    context->SetSmoothMode(setting);
  }
}

// ---- Children and updates ------------------------------------------------------------------------

void TVantrelViewport::DoAddObject(TFmxObject* AObject) {
  // The base class runs first. Only 3D controls are bound to this viewport and trigger a rebuild
  // of the list.
  inherited::DoAddObject(AObject);
  if (auto* control = dynamic_cast<TControl3D*>(AObject)) {
    control->SetNewViewport(this);
    RebuildRenderingList();
  }
  if (Designing())
    if (auto* camera = dynamic_cast<TCamera*>(AObject); camera && camera->Tag() != DesignTag)
      SetCamera(camera);
}

void TVantrelViewport::DoRemoveObject(TFmxObject* AObject) {
  inherited::DoRemoveObject(AObject);
  if (auto* control = dynamic_cast<TControl3D*>(AObject)) {
    control->SetNewViewport(nullptr);
    // Marking the list stale makes RenderingList build it anew instead of returning a list that
    // may still hold the removed control.
    FRenderingListFresh = false;
    RebuildRenderingList();
    Repaint();
  }
}

void TVantrelViewport::BeginUpdate() {
  inherited::BeginUpdate();
}

// Ends the update without the camera update and the repaint that EndUpdate adds.
void TVantrelViewport::EndUpdateWithoutInvalidate() {
  inherited::EndUpdate();
}

void TVantrelViewport::EndUpdate() {
  inherited::EndUpdate();
  // The camera asked for its pending changes: apply them once, then clear the request.
  if (auto* camera = dynamic_cast<TVantrelCamera*>(FCamera); camera && camera->UpdateNeeded()) {
    camera->Update();
    camera->SetUpdateNeeded(false);
  }
  // The smooth camera controller ends an update at every step of its own timer; while the frame
  // timer runs, the repaint this asks for keeps the shown frame (see PaintIsCurrent).
  Invalidate();
}

TRectF TVantrelViewport::DoGetUpdateRect() {
  // With a fixed frame rate the whole absolute rectangle is always repainted.
  if (FUseFixedFrameRate)
    return AbsoluteRect();
  return inherited::DoGetUpdateRect();
}

// ---- Design camera and edit mode -----------------------------------------------------------------

void TVantrelViewport::SetUsingDesignCamera(bool AValue) {
  // Returning on an unchanged value avoids relinking the controller and rendering again.
  if (FUsingDesignCamera == AValue)
    return;
  FUsingDesignCamera = AValue;
  if (FDesignCameraX) {
    FDesignCameraX->SetViewport(AValue ? this : nullptr);
    FDesignCameraX->SetEnabled(AValue);
  }
  // A render is requested only once a context exists.
  if (Context())
    NeedRender();
}

void TVantrelViewport::SetEditMode(bool AValue) {
  // Setting the current value again would save the edit-mode settings over the user's own.
  if (FEditMode == AValue)
    return;
  // Leaving edit mode restores the saved camera choice and culling. Entering saves both, forces
  // the design camera and turns culling off; for example, with culling on before, it is off in
  // edit mode and on again afterwards.
  if (FEditMode) {
    SetUsingDesignCamera(FStoredUsingDesignCamera);
    FFrustumCulling = FStoredFrustumCulling;
  } else {
    FStoredUsingDesignCamera = FUsingDesignCamera;
    FStoredFrustumCulling = FFrustumCulling;
    SetUsingDesignCamera(true);
    FFrustumCulling = false;
  }
  FEditMode = AValue;
  // The design objects are unlocked only inside edit mode.
  LockDesignObject(FDesignCamera, !FEditMode);
  LockDesignObject(FDesignCameraX, !FEditMode);
  // This runs after the restore as well, so the controller is enabled again even when the design
  // camera is no longer in use, with its viewport left unset in that case.
  LinkDesignCameraController();
  Invalidate();
}

void TVantrelViewport::ToggleEditMode() {
  SetEditMode(!FEditMode);
  Invalidate();
}

void TVantrelViewport::ResetDesignCamera() {
  // Only available in edit mode.
  if (!FEditMode)
    return;
  BeginUpdate();
  {
    // EndUpdate runs through the scope guard even if a setter raises; it applies any pending
    // camera update and repaints.
    TScopeExit end([this] { EndUpdate(); });
    FDesignCameraX->SetAbsolutePosition({0, 0, 0});
    FDesignCameraX->ResetRotationAngle();
    FDesignCameraX->RotationAngle()->SetPoint({0, 0, 0});
    FDesignCamera->ResetRotationAngle();
    FDesignCamera->RotationAngle()->SetPoint({0, 0, 0});
    // The controller sits at the origin with no rotation, and the camera sits at (0, -5, -20)
    // inside it.
    FDesignCamera->Position()->SetPoint({0, -5, -20});
  }
  Invalidate();
}

bool TVantrelViewport::CheckHitTest(bool AHitTest) {
  // In edit mode the viewport never takes hits. At design time, holding left Alt also makes it
  // refuse hits.
  if (FEditMode)
    return false;
  if (Designing() && IsKeyDown(vkLMenu))
    return false;
  return inherited::CheckHitTest(AHitTest);
}

// ---- Coordinates and screenshots -----------------------------------------------------------------

TPoint3D TVantrelViewport::ScreenToWorld(const TPointF& APoint2D) {
  // Uses the design camera while it is in use. Without a camera or a context of this type, the
  // result is a default point.
  TCamera* camera = FUsingDesignCamera ? FDesignCamera : FCamera;
  auto* context = dynamic_cast<TVantrelContext*>(Context());
  if (!camera || !context)
    return {};
  return context->ScreenToWorld(APoint2D, camera->Projection());
}

TPointF TVantrelViewport::WorldToScreen(const TPoint3D& APoint3D) {
  TCamera* camera = FUsingDesignCamera ? FDesignCamera : FCamera;
  auto* context = dynamic_cast<TVantrelContext*>(Context());
  if (!camera || !context)
    return {};
  const TPoint3D screen = context->WorldToScreen(camera->Projection(), APoint3D);
  // The depth component is dropped.
  return {screen.X, screen.Y};
}

TBitmap* TVantrelViewport::MakeScreenshot() {
  // Holds the same lock the frame code takes, so the bitmap is not read while a frame is drawn
  // into it.
  std::scoped_lock lock(FLock);
  IScene* scene = Scene();
  const float scale = scene ? scene->GetSceneScale() : 1;
  float width = Width() * scale;
  float height = Height() * scale;
  const float limit = float(TCanvas::GetAttribute(TCanvasAttribute::MaxBitmapSize));
  // The size is fitted into the largest bitmap while keeping its aspect. For example, a 3000 by
  // 1000 viewport at scale 2 is 6000 by 2000; with a limit of 4096 the fit is 0.683, giving 4096
  // by 1365 after rounding.
  if (width > limit || height > limit) {
    const float fit = std::min(limit / width, limit / height);
    width *= fit;
    height *= fit;
  }
  const int32_t pixelWidth = int32_t(std::lround(width)), pixelHeight = int32_t(std::lround(height));
  // When the frame already has the target pixel size, it is copied over transparency in one pass.
  // The caller owns the returned bitmap in both paths.
  if (FBitmap && !FBitmap->IsEmpty() && pixelWidth == FBitmap->Width() && pixelHeight == FBitmap->Height()) {
    // The frame maps 1:1: the transparent clear and the draw are one pass over the pixels, with
    // the same result as clearing and drawing.
    TOwned<TBitmap> bitmap = MakeOwned<TBitmap>();
    bitmap->AssignOverTransparent(*FBitmap, scale);
    return bitmap.release();
  }
  auto* bitmap = New<TBitmap>(pixelWidth, pixelHeight);
  // A new bitmap is transparent.
  bitmap->SetBitmapScale(scale);
  // If there is no frame or the scene cannot begin, the result is a transparent bitmap of the
  // computed size.
  if (FBitmap && !FBitmap->IsEmpty() && bitmap->Canvas()->BeginScene()) {
    // The whole frame into the whole new bitmap: when it was fitted into the largest bitmap size,
    // or the frame holds the scene's scale, the frame is scaled into it, never cut.
    const TRectF source(0, 0, float(FBitmap->Width()), float(FBitmap->Height()));
    // The target is in the bitmap's logical units: dividing by the scale cancels the bitmap scale
    // set above, so the draw fills every pixel.
    const TRectF target(0, 0, bitmap->Width() / scale, bitmap->Height() / scale);
    bitmap->Canvas()->DrawBitmap(*FBitmap, source, target, 1, false);
    bitmap->Canvas()->EndScene();
  }
  return bitmap;
}

} // namespace vantrel
