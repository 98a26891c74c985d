/*
 * Renders the scene as seen in a mirror into a frame buffer before the main pass (a pre pass over
 * the render list). Each rendering copies the viewport's camera into the pass's own camera and
 * shows the viewport through it. It sets a clip plane from the mirror and computes view,
 * projection and texture matrices. After rendering it gives the viewport its original camera back.
 * The mirror's position can follow a target control, and the links to the camera and target are
 * cleared when those components are removed. GetViewMatrix keeps its result until
 * FRecalcViewMatrix is set again.
 */
#include "rendering/Vantrel.Controller.Passes.Reflection.h"

#include <cmath>
#include <numbers>

#include "context/Vantrel.Context.h"
#include "materials/Vantrel.Material.Default.h"
#include "rendering/Vantrel.Viewport.h"
#include "rtl/properties.h"
#include "scene/Vantrel.Control.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelRenderPassReflection, "Vantrel.Controller.Passes.Reflection",
                 &TVantrelRenderPassReflection::RegisterProperties)

namespace {

// The mirror flips the saved camera's y axis.
TMatrix3D MirrorScaling() { return TMatrix3D::CreateScaling(TPoint3D{1, -1, 1}); }

} // namespace

void TVantrelRenderPassReflection::RegisterProperties(TPropertyList& AList) {
  using C = TVantrelRenderPassReflection;
  AList.Add("Camera", &C::GetCamera, &C::SetCamera).AsReference();
  AList.Add("Target", &C::GetTarget, &C::SetTarget).AsReference();
  AList.Add("MirrorPosition", &C::GetMirrorPosition, &C::SetMirrorPosition);
  AList.Add("MirrorNormal", &C::GetMirrorNormal, &C::SetMirrorNormal);
  AList.Add("MirrorSize", &C::GetMirrorSize, &C::SetMirrorSize).WithDefault(10.0f);
}

void TVantrelRenderPassReflection::InitPassDefaults() {
  TVantrelRenderPassController::InitPassDefaults();
  // The pass camera has no owner and is not stored: the pass releases it itself in
  // BeforeDestruction.
  FPassCamera = MakeOwned<TVantrelCamera>(nullptr);
  FPassCamera->SetStored(false);
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FMirrorSize = 10;
  FAngleOfView = 45;
}

void TVantrelRenderPassReflection::BeforeDestruction() {
  // The viewport must not keep rendering through the pass camera that goes with the pass.
  if (FViewport && FPassCamera && FViewport->Camera() == FPassCamera.get())
    FViewport->SetCamera(FOrigCamera);
  TVantrelRenderPassController::BeforeDestruction();
  // Unlinking after the base teardown drops the watches on the camera and target, so later
  // removals no longer reach this pass.
  SetCamera(nullptr);
  SetTarget(nullptr);
  FPassCamera.reset();
}

// ---- Properties -------------------------------------------------------------------------------------

void TVantrelRenderPassReflection::SetCamera(TCamera* AValue) {
  // The target may be the same component: its link stays for that field.
  RelinkWatched(*this, FOrigCamera, AValue, FOrigCamera == FTarget);
}

void TVantrelRenderPassReflection::SetTarget(TControl3D* AValue) {
  // The flag keeps the shared link when the camera and the target are the same component, so
  // replacing one does not unwatch the other.
  RelinkWatched(*this, FTarget, AValue, FTarget == FOrigCamera);
}

void TVantrelRenderPassReflection::DefineProperties(TFiler* AFiler) {
  TVantrelRenderPassController::DefineProperties(AFiler);
  // Reads the mirror's position and normal from streams that still use the older property names.
  FMirror.DefineOlderProperties(AFiler, "MirrorPositionPoint", "MirrorNormalVector");
}

void TVantrelRenderPassReflection::Notification(TComponent* AComponent, TOperation AOperation) {
  TVantrelRenderPassController::Notification(AComponent, AOperation);
  if (AOperation != TOperation::opRemove || !AComponent)
    return;
  if (AComponent == FOrigCamera)
    FOrigCamera = nullptr;
  if (AComponent == FTarget)
    FTarget = nullptr;
}

// ---- One rendering ----------------------------------------------------------------------------------

void TVantrelRenderPassReflection::DoOnRenderPass(TContext3D* AContext, int32_t ACount, TRenderPass* APass) {
  TVantrelRenderPassController::DoOnRenderPass(AContext, ACount, APass);
  auto* context = dynamic_cast<TVantrelContext*>(GetRenderPassContext());
  if (!context)
    return;
  // The mirror plane moves to the target's position on every rendering, before the view is
  // computed from it.
  if (FTarget)
    FMirror.Position()->SetPoint(FTarget->Position()->Point());
  if (FViewport) {
    // Without a chosen camera the viewport's current camera is adopted and linked, so later
    // renderings reuse it.
    if (!FOrigCamera)
      SetCamera(FViewport->CurrentCamera());
    if (FOrigCamera) {
      FPassCamera->AssignFrom(FOrigCamera);
      FViewport->SetCamera(FPassCamera.get());
    }
  }
  // These camera values are provisional: SetupMatrices, called last, sets the computed view matrix
  // and angle of view over them.
  context->SetCameraMatrix(FPassCamera->CameraMatrix());
  context->SetCameraAngleOfView(FPassCamera->AngleOfView());
  // These states only reach a custom rendering procedure: the forward renderer's opaque phase,
  // which the default procedure runs next, sets depth test, depth write and front faces again.
  context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csBackFace});
  context->ActivateClipPlane(0, FMirror.ClipPlane());
  SetupMatrices(context);
}

void TVantrelRenderPassReflection::DoOnRenderPassFinished(TContext3D* AContext, int32_t ACount,
                                                          TRenderPass* APass) {
  if (auto* context = dynamic_cast<TVantrelContext*>(GetRenderPassContext())) {
    context->DeactivateClipPlane(0);
    context->SetContextState(TContextState::csFrontFace);
    // Undoes the camera swap of DoOnRenderPass, so the main pass renders through the original
    // camera again.
    if (FViewport)
      FViewport->SetCamera(FOrigCamera);
  }
  TVantrelRenderPassController::DoOnRenderPassFinished(AContext, ACount, APass);
}

// ---- Matrices ---------------------------------------------------------------------------------------

void TVantrelRenderPassReflection::SetupMatrices(TContext3D* AContext) {
  TContext3D* context = GetRenderPassContext();
  if (!context)
    return;
  FViewMatrix = GetViewMatrix(AContext ? AContext : context);
  FProjMatrix = GetProjectionMatrix(context);
  context->SetCameraMatrix(FViewMatrix);
  context->SetCameraAngleOfView(FAngleOfView);
  // With points multiplied on the left, as elsewhere in this code, the texture matrix applies the
  // view first and then the projection.
  FTextureMatrix = FViewMatrix * FProjMatrix;
}

TMatrix3D TVantrelRenderPassReflection::OriginalCameraMatrix(TContext3D* AContext) const {
  if (FViewport) {
    // With a viewport, the matrix comes only from the main pass's shared context: if there is
    // none, the result is the identity and AContext is not consulted.
    TRenderer* main = FViewport->MainPassRenderer();
    auto* context = main ? dynamic_cast<TVantrelContext*>(main->GetSharedContext()) : nullptr;
    return context ? context->GetOriginalCameraMatrix() : TMatrix3D::Identity();
  }
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  return context ? context->GetOriginalCameraMatrix() : TMatrix3D::Identity();
}

float TVantrelRenderPassReflection::ViewportCameraAngle() const {
  TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr;
  // Without a viewport camera the stored angle stays as it is.
  return camera ? camera->AngleOfView() : FAngleOfView;
}

void TVantrelRenderPassReflection::StoreProjection(TContext3D* AContext) {
  TContext3D* context = GetRenderPassContext();
  if (!context)
    context = AContext;
  if (!context)
    return;
  // The angle first: the projection read afterwards is the one the image is rendered with.
  context->SetCameraAngleOfView(FAngleOfView);
  FProjMatrix = context->CurrentProjectionMatrix();
}

TMatrix3D TVantrelRenderPassReflection::GetViewMatrix(TContext3D* AContext) {
  // The cached matrix is returned until FRecalcViewMatrix is set again.
  if (!FRecalcViewMatrix)
    return FViewMatrix;
  if (FPassCamera) {
    const TPoint3D camera = FPassCamera->AbsolutePosition();
    // The pass camera looks at its target if it has one, otherwise along its own direction.
    const TPoint3D direction =
        FPassCamera->Target() ? FPassCamera->Target()->AbsolutePosition() - camera : FPassCamera->AbsoluteDirection();
    TPoint3D eye;
    if (ComputeMirrorCamera(AContext, camera, direction, FMirror.Position()->Point(),
                            FMirror.Normal()->Point(), FMirrorSize, eye)) {
      // On success FViewMatrix, FAngleOfView and the projection have already been set by
      // ComputeMirrorCamera.
      FPassCamera->SetAbsolutePosition(eye);
    } else {
      // Fallback when the camera does not face the mirror: the original view with its y axis
      // flipped.
      FViewMatrix = OriginalCameraMatrix(AContext) * MirrorScaling();
      FAngleOfView = ViewportCameraAngle();
      StoreProjection(AContext);
    }
  } else {
    FViewMatrix = MirrorScaling() * OriginalCameraMatrix(AContext);
    FAngleOfView = ViewportCameraAngle();
    StoreProjection(AContext);
  }
  FRecalcViewMatrix = false;
  return FViewMatrix;
}

bool TVantrelRenderPassReflection::ComputeMirrorCamera(TContext3D* AContext, const TPoint3D& ACameraPos,
                                                       const TPoint3D& ADirection, const TPoint3D& AMirrorPos,
                                                       const TPoint3D& AMirrorNormal, float AMirrorSize,
                                                       TPoint3D& AEye) {
  const TPoint3D ray = SafeNormalize(ADirection);
  TPoint3D hit;
  // A ray parallel to the plane, or pointing away from it, aims at the mirror's position instead.
  if (!ui::RayCastPlaneIntersect(ACameraPos, ray, AMirrorPos, AMirrorNormal, hit))
    hit = AMirrorPos;
  TPoint3D view = hit - ACameraPos;
  const float distance = view.Length();
  view = SafeNormalize(view);
  const TPoint3D facing = -SafeNormalize(AMirrorNormal);
  const float cosine = view.DotProduct(facing);
  // A cosine of zero or less means the view does not head into the mirror's front side, so there
  // is no mirror image to place.
  if (cosine <= 0)
    return false;
  // This flips the view's component along the normal. Example: mirror at the origin with normal
  // (0,1,0), camera at (0,5,-5) looking at the origin: view (0,-0.707,0.707), facing (0,-1,0),
  // cosine 0.707, reflected (0,0.707,0.707).
  const TPoint3D reflected = view - facing * (2 * cosine);
  // Continuing the example: distance 7.07 gives the eye (0,-5,-5), the camera mirrored through the
  // plane y = 0.
  AEye = hit - reflected * distance;
  // The angle makes the mirror's size fill the view at the hit distance: size 10 at distance 7.07
  // gives 2·atan(5/7.07) ≈ 70.5 degrees.
  FAngleOfView = float(2 * std::atan((double(AMirrorSize) / 2) / double(distance)) * 180 / std::numbers::pi);
  StoreProjection(AContext);
  FViewMatrix = TMatrix3D::CreateLookAtRH(AEye, hit, TPoint3D{0, 1, 0});
  return true;
}

// ---- Unit -------------------------------------------------------------------------------------------

namespace {
int ReflectionInitCount = 0;
}

void InitializeReflectionPass() {
  // Counted so that nested initializations register the class only once.
  if (ReflectionInitCount++ > 0)
    return;
  RegisterClass(TVantrelRenderPassReflection::StaticClass());
  SetPassClass(TVantrelPassClassRef::Reflection, &TVantrelRenderPassReflection::StaticClass());
}

void FinalizeReflectionPass() {
  // Calls beyond the count do nothing; only the last finalization clears the pass slot and then
  // unregisters the class, in the reverse order of registration.
  if (ReflectionInitCount == 0 || --ReflectionInitCount > 0)
    return;
  SetPassClass(TVantrelPassClassRef::Reflection, nullptr);
  UnRegisterClass(TVantrelRenderPassReflection::StaticClass());
}

} // namespace vantrel
