/*
 * Renders the scene around a point into a cube map. It is a pre pass of six iterations, and each
 * call of DoOnRenderPass turns an owned camera to one face, attaches the cube map as the colour
 * target and sets the context's matrices. Begin stores the camera position and the capture centre
 * and lists an embedded point light that the camera owns. End restores the camera, removes that
 * light while its entry is unchanged, raises memory barriers and rebuilds the cube map's mip maps.
 * A non-dynamic pass disables itself after its sixth face, and InvalidateEnvironment enables it
 * again when the position changes or the renderer is created or resized.
 */
#include "rendering/Vantrel.Controller.Passes.Environment.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "context/Vantrel.Context.h"
#include "materials/Vantrel.Material.Default.h"
#include "rendering/Vantrel.Viewport.h"
#include "rtl/filer.h"
#include "rtl/properties.h"
#include "rtl/scope_exit.h"
#include "scene/Vantrel.Control.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelRenderPassEnvironment, "Vantrel.Controller.Passes.Environment",
                 &TVantrelRenderPassEnvironment::RegisterProperties)

namespace {

// A 90 degree angle of view with the square aspect used below makes each face's frustum cover
// exactly one side of the cube.
constexpr float CaptureAngle = 90;
constexpr float CaptureNear = 0.1f;
constexpr float CaptureFar = 1000;

// The next power of two at or above AValue, within 1 .. 2^30.
int32_t PowerOfTwo(int32_t AValue) {
  // Example: 100 gives 128, 128 stays 128, and 0 or a negative value gives 1; values above
  // EnvironmentMaxMapSize are capped before bit_ceil is reached.
  if (AValue < 1)
    return 1;
  if (AValue > EnvironmentMaxMapSize)
    return EnvironmentMaxMapSize;
  return int32_t(std::bit_ceil(uint32_t(AValue)));
}

// One face of the capture: the camera's turn, the face it renders and the offset added to the
// capture centre, as a direction and the index of the centre offset that scales it.
struct TFaceStep {
  TPoint3D Axis;
  float Degrees;
  TVantrelCubeMapFace Face;
  TPoint3D OffsetDirection;
  int OffsetIndex;
};

// Indexed by the iteration count. Each entry turns the camera about Y, or about X for the two
// vertical faces, and OffsetIndex follows the order of the CenterOffset properties: front, back,
// left, right, top, bottom.
constexpr TFaceStep FaceSteps[6] = {
    {{0, 1, 0}, 180, TVantrelCubeMapFace::NegativeZ, {0, 0, -1}, 0},
    {{0, 1, 0}, 0, TVantrelCubeMapFace::PositiveZ, {0, 0, 1}, 1},
    {{0, 1, 0}, -90, TVantrelCubeMapFace::NegativeX, {-1, 0, 0}, 2},
    {{0, 1, 0}, 90, TVantrelCubeMapFace::PositiveX, {1, 0, 0}, 3},
    {{1, 0, 0}, 90, TVantrelCubeMapFace::NegativeY, {0, -1, 0}, 4},
    {{1, 0, 0}, -90, TVantrelCubeMapFace::PositiveY, {0, 1, 0}, 5},
};

// Compares the whole struct byte for byte, so the embedded light's entry is recognised only when
// every byte matches the copy taken in Begin.
bool SameLight(const TVantrelShaderLight& A, const TVantrelShaderLight& B) {
  return std::memcmp(&A, &B, sizeof(TVantrelShaderLight)) == 0;
}

} // namespace

void TVantrelRenderPassEnvironment::RegisterProperties(TPropertyList& AList) {
  using C = TVantrelRenderPassEnvironment;
  // Declared again with the pass's own defaults: a fresh pass stores nothing.
  AList.Add("Iterations", &C::GetIterations, &C::SetIterations).WithDefault(int32_t(6));
  AList.Add("OverwriteViewportSize", &C::GetOverwriteViewportSize, &C::SetOverwriteViewportSize).WithDefault(true);
  // Streamed as "PositionPoint" instead.
  AList.Add("Position", &C::GetPosition, &C::SetPosition).Stored(false);
  AList.Add("IsDynamic", &C::GetIsDynamic, &C::SetIsDynamic).WithDefault(true);
  AList.Add("Target", &C::GetTarget, &C::SetTarget).AsReference();
  AList.Add("UseEmbeddedLight", &C::GetUseEmbeddedLight, &C::SetUseEmbeddedLight).WithDefault(true);
  // The template index picks the FCenterOffset entry, in the same order as FaceSteps' OffsetIndex.
  AList.Add("CenterOffsetFront", &C::GetCenterOffset<0>, &C::SetCenterOffset<0>).WithDefault(0.0f);
  AList.Add("CenterOffsetBack", &C::GetCenterOffset<1>, &C::SetCenterOffset<1>).WithDefault(0.0f);
  AList.Add("CenterOffsetLeft", &C::GetCenterOffset<2>, &C::SetCenterOffset<2>).WithDefault(0.0f);
  AList.Add("CenterOffsetRight", &C::GetCenterOffset<3>, &C::SetCenterOffset<3>).WithDefault(0.0f);
  AList.Add("CenterOffsetTop", &C::GetCenterOffset<4>, &C::SetCenterOffset<4>).WithDefault(0.0f);
  AList.Add("CenterOffsetBottom", &C::GetCenterOffset<5>, &C::SetCenterOffset<5>).WithDefault(0.0f);
}

// ---- Creation ---------------------------------------------------------------------------------------

void TVantrelRenderPassEnvironment::AfterConstruction() {
  // The map size is set before the base call as well as after, so it is already 128 whatever the
  // base reads during construction.
  FMapSize = 128;
  TVantrelRenderPassController::AfterConstruction();
  FIsDynamic = true;
  FUseEmbeddedLight = true;
}

void TVantrelRenderPassEnvironment::InitPassDefaults() {
  FMapSize = 128;
  TVantrelRenderPassController::InitPassDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRenderProc = TRenderPassRenderingProc::DefaultRendering;
  // The capture renderer skips emissive blur and global illumination; CreatePassRenderer sets the
  // same flags again before it builds the renderer.
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  FIterations = 6;
  FlagMatrices();
  // The camera and its light are made only once and are not streamed: a repeated InitPassDefaults
  // keeps the existing ones. The pass owns the camera, and the camera owns the light.
  if (!FCamera) {
    FCamera = New<TVantrelCamera>(this);
    FCamera->SetAngleOfView(CaptureAngle);
    FCamera->SetStored(false);
    FCamera->Position()->SetPoint({0, 0, 0});
  }
  // -1 means the embedded light has no entry in the context's light list.
  FLightIndex = -1;
  if (!FLight) {
    FLight = New<TVantrelLight>(FCamera);
    FLight->SetParent(FCamera);
    FLight->SetStored(false);
    // Disabled until BeginRenderPassRendering, so the light is on only during a capture.
    FLight->SetEnabled(false);
    FLight->SetLightType(TLightType::Point);
    FLight->Position()->SetPoint({0, 0, 0});
  }
}

void TVantrelRenderPassEnvironment::BeforeDestruction() {
  // Clearing the target first takes it, and every control it owns, out of the allowed and ignored
  // lists.
  SetTarget(nullptr);
  TVantrelRenderPassController::BeforeDestruction();
  // Component ownership frees the camera and its light, the renderer frees the cube map.
  FLight = nullptr;
  FCamera = nullptr;
}

void TVantrelRenderPassEnvironment::Notification(TComponent* AComponent, TOperation AOperation) {
  TVantrelRenderPassController::Notification(AComponent, AOperation);
  // Only removals matter: the pass keeps plain pointers to the target, the camera and the light,
  // and must drop any of them that is being freed.
  if (AOperation != TOperation::opRemove || !AComponent)
    return;
  if (AComponent == FTarget)
    FTarget = nullptr;
  if (AComponent == FLight)
    FLight = nullptr;
  // The light is owned by the camera, so losing the camera loses the light too.
  if (AComponent == FCamera) {
    FCamera = nullptr;
    FLight = nullptr;
  }
}

void TVantrelRenderPassEnvironment::DefineProperties(TFiler* AFiler) {
  TVantrelRenderPassController::DefineProperties(AFiler);
  // PositionPoint carries the camera's absolute position as one string, in place of the unstored
  // Position property; reading starts from the current position.
  AFiler->DefineProperty(
      "PositionPoint",
      [this](TReader& AReader) {
        TPoint3D point = GetPosition();
        ReadPoint3DField(point, AReader.ReadString());
        SetPosition(point);
      },
      [this](TWriter& AWriter) { AWriter.WriteString(WritePoint3DField(GetPosition())); }, true);
}

// ---- Properties -------------------------------------------------------------------------------------

TPoint3D TVantrelRenderPassEnvironment::GetPosition() const {
  // Without a camera the position reads as the origin, and SetPosition only invalidates.
  return FCamera ? FCamera->AbsolutePosition() : TPoint3D{};
}

void TVantrelRenderPassEnvironment::SetPosition(TPoint3D AValue) {
  if (FCamera)
    FCamera->SetAbsolutePosition(AValue);
  InvalidateEnvironment();
}

// Removes the control and, recursively, every TControl3D among the components it owns, so the
// target's children leave the list with it.
void TVantrelRenderPassEnvironment::ForgetControl(TVantrelManagedControls* AList, TControl3D* ACtrl) {
  if (!AList || !ACtrl)
    return;
  AList->Remove(ACtrl);
  for (int index = 0; index < ACtrl->ComponentCount(); ++index)
    if (auto* owned = dynamic_cast<TControl3D*>(ACtrl->Components(index)))
      ForgetControl(AList, owned);
}

void TVantrelRenderPassEnvironment::SetTarget(TControl3D* AValue) {
  // A same-value call returns here, so an unchanged target is never forgotten and then ignored
  // again.
  if (AValue == FTarget)
    return;
  if (FTarget) {
    // The previous target is handled as removed: it leaves both control lists.
    ForgetControl(AllowedControlsList(), FTarget);
    ForgetControl(IgnoredControlsList(), FTarget);
  }
  RelinkWatched(*this, FTarget, AValue);
  if (AValue)
    IgnoreControl(AValue);
}

void TVantrelRenderPassEnvironment::SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop,
                                                     float ABottom) {
  // The order is front, back, left, right, top, bottom, matching the property indices 0 to 5.
  FCenterOffset = {AFront, ABack, ALeft, ARight, ATop, ABottom};
}

void TVantrelRenderPassEnvironment::SetCenterOffsets(float AOffset) { FCenterOffset.fill(AOffset); }

// ---- Sizes ------------------------------------------------------------------------------------------

void TVantrelRenderPassEnvironment::SetMapSize(int32_t AValue) {
  // Example: 200 becomes 256, the viewport becomes 256 by 256, and the projection is rebuilt the
  // next time it is requested.
  FMapSize = PowerOfTwo(AValue);
  SetViewportSize(TPoint{FMapSize, FMapSize});
  FRecalcProjMatrix = true;
}

void TVantrelRenderPassEnvironment::SetViewportSize(const TPoint& AValue) {
  // The larger side decides: 300 by 100 becomes 512 by 512, which keeps every face square.
  const int32_t side = PowerOfTwo(std::max(AValue.X, AValue.Y));
  TVantrelRenderPassController::SetViewportSize(TPoint{side, side});
}

// Width and height each set both sides, so the capture viewport stays square.
void TVantrelRenderPassEnvironment::SetViewportWidth(int32_t AValue) { SetViewportSize(TPoint{AValue, AValue}); }

void TVantrelRenderPassEnvironment::SetViewportHeight(int32_t AValue) { SetViewportSize(TPoint{AValue, AValue}); }

// ---- Renderer ---------------------------------------------------------------------------------------

void TVantrelRenderPassEnvironment::CreatePassRenderer() {
  // These settings are forced again here, over anything set since InitPassDefaults, so the
  // renderer is built with a square viewport of the map size.
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  FViewportSize = TPoint{FMapSize, FMapSize};
  FOverwriteViewportSize = true;
  FlagMatrices();
  TVantrelRenderPassController::CreatePassRenderer();
  // The anti-aliasing step would sample the cube map through a 2D sampler, and its result is never
  // read: the pass's output is the cube map.
  if (auto* composite = dynamic_cast<TCompositeRenderer*>(GetRenderer()))
    composite->SetFXAA(0);
  // A static environment is enabled again so that the new renderer captures once.
  if (!FIsDynamic)
    InvalidateEnvironment();
}

void TVantrelRenderPassEnvironment::ResizeRenderer(const TPoint& ASize, float AScale) {
  TVantrelRenderPassController::ResizeRenderer(ASize, AScale);
  if (!FIsDynamic)
    InvalidateEnvironment();
}

void TVantrelRenderPassEnvironment::DoCreateCompositeTexture(TObject*, const TPoint& ASize, float AScale,
                                                             TVantrelTextureBitmap*& ATexture) {
  TVantrelTextureBitmap* cube = TVantrelTextureBitmap::Create(ASize.X, ASize.Y);
  cube->BeginSetup();
  // The composite texture becomes a render-target cube map with 9 mip levels and linear filters;
  // EndRenderPassRendering rebuilds its mip chain after each capture.
  cube->SetKind(TVantrelTextureKind::CubeMap);
  cube->SetMipMapLevels(9);
  cube->SetStyle(TTextureStyles{TTextureStyle::MipMaps, TTextureStyle::RenderTarget});
  cube->SetMinFilter(TTextureFilter::Linear);
  cube->SetMagFilter(TTextureFilter::Linear);
  cube->SetBitmapScale(AScale);
  cube->EndSetup();
  // The renderer keeps the bitmap handed back here, and CubeMap reads it back through
  // GetCompositeTexture.
  ATexture = cube;
  if (TTexture* texture = cube->Texture())
    texture->SetTextureScale(AScale);
}

TVantrelTextureBitmap* TVantrelRenderPassEnvironment::CubeMap() const {
  TRenderer* renderer = GetRenderer();
  return renderer ? renderer->GetCompositeTexture() : nullptr;
}

TTexture* TVantrelRenderPassEnvironment::GetOutputTexture() {
  TVantrelTextureBitmap* cube = CubeMap();
  return cube ? cube->Texture() : nullptr;
}

void TVantrelRenderPassEnvironment::InvalidateEnvironment() {
  // Only a disabled pass that has a renderer and a viewport is switched on; a static pass turns
  // itself off again after its sixth face.
  if (GetRenderer() && FViewport && !GetEnabled())
    SetEnabled(true);
}

// ---- Capture ----------------------------------------------------------------------------------------

// The embedded light is added after the controller's begin: that begin gives the context the
// viewport's lights anew, which would drop a light added before it.
void TVantrelRenderPassEnvironment::BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AFill, float ADepth,
                                                            uint32_t AStencil) {
  if (!GetRenderPassContext())
    return;
  // The camera's local position is saved for End to restore. The capture centre is that position
  // plus the target's absolute position, or the position alone when there is no target.
  FStoredCameraPos = FCamera ? FCamera->Position()->Point() : TPoint3D{};
  FStoredTargetPos = FTarget ? FStoredCameraPos + FTarget->AbsolutePosition() : FStoredCameraPos;
  TVantrelRenderPassController::BeginRenderPassRendering(AContext, AFill, ADepth, AStencil);
  if (FUseEmbeddedLight && FLight) {
    FLight->SetEnabled(true);
    // A copy of the description is kept so that EmbeddedLightListed can later tell whether the
    // list entry is still this light.
    FAddedLight = FLight->GetLightDescriptionEx();
    FLightIndex = -1;
    ListEmbeddedLight();
  }
}

bool TVantrelRenderPassEnvironment::EmbeddedLightListed() const {
  auto* context = dynamic_cast<TVantrelContext*>(GetRenderPassContext());
  // All the checks must hold: a context exists, the index lies inside the current list, and the
  // entry there matches the copy byte for byte.
  return context && FLightIndex >= 0 && FLightIndex < context->GetShaderLights().Count() &&
         SameLight(context->GetShaderLights()[FLightIndex], FAddedLight);
}

// The deferred composite that ends each face runs on this pass's renderer, and its begin gives the
// context the viewport's lights anew: the embedded light is listed again for the next face.
void TVantrelRenderPassEnvironment::ListEmbeddedLight() {
  auto* context = dynamic_cast<TVantrelContext*>(GetRenderPassContext());
  // The light is added only when no matching entry remains, so a list that kept its lights since
  // the last add does not get a duplicate.
  if (context && FUseEmbeddedLight && FLight && FLight->Enabled() && !EmbeddedLightListed())
    FLightIndex = context->AddLight(FAddedLight);
}

void TVantrelRenderPassEnvironment::TurnCamera(int32_t ACount) {
  // The count is clamped, so any iteration after the sixth repeats the last face, positive Y.
  const TFaceStep& step = FaceSteps[std::clamp(ACount, 0, 5)];
  TVantrelTextureBitmap* cube = CubeMap();
  {
    FCamera->BeginUpdate();
    rtl::TScopeExit end([this] { FCamera->EndUpdate(); });
    // The rotation is reset before the angles are set, so each face's turn starts from zero rather
    // than from the previous face.
    FCamera->ResetRotationAngle();
    TPoint3D angles{};
    // Example: step 4 has the X axis, so the angles become (90, 0, 0) for negative Y; the Y-axis
    // steps set only angles.Y.
    if (step.Axis.X != 0)
      angles.X = step.Degrees;
    else
      angles.Y = step.Degrees;
    FCamera->RotationAngle()->SetPoint(angles);
    if (cube)
      cube->SetAttachedCubeMapFace(step.Face);
    // Example: step 2 with a left offset of 0.5 places the camera at the capture centre plus
    // (-0.5, 0, 0).
    FCamera->Position()->SetPoint(FStoredTargetPos +
                                  step.OffsetDirection * FCenterOffset[size_t(step.OffsetIndex)]);
  }
  // The bracket holds back the rotation's turn and the matrix rebuild; both happen here, so the
  // camera matrix shows the new rotation and position.
  const TQuaternion3D turn =
      step.Degrees == 0 ? TQuaternion3D::Identity()
                        : TQuaternion3D::Identity() *
                              TQuaternion3D::Create(step.Axis, float(step.Degrees * std::numbers::pi / 180.0));
  FCamera->SetQuaternion(turn);
  FCamera->SetSavedRotationAngle(FCamera->RotationAngle()->Point());
}

void TVantrelRenderPassEnvironment::DoOnRenderPass(TContext3D* AContext, int32_t ACount, TRenderPass* APass) {
  TVantrelRenderPassController::DoOnRenderPass(AContext, ACount, APass);
  // Without a camera no face can be aimed, so only the base handling runs.
  if (!FCamera)
    return;
  TurnCamera(ACount);
  auto* context = dynamic_cast<TVantrelContext*>(GetRenderPassContext());
  if (!context)
    return;
  ListEmbeddedLight();
  // The face follows the change whatever the renderer attaches later.
  if (TVantrelTextureBitmap* cube = CubeMap())
    if (TTexture* texture = cube->Texture())
      context->AttachTextureToDefaultBuffer(texture, TRenderTarget::Color_0);
  // The matrices are set last, after the camera has been turned and moved for this face.
  SetupMatrices(context);
}

void TVantrelRenderPassEnvironment::DoOnRenderPassFinished(TContext3D* AContext, int32_t ACount,
                                                           TRenderPass* APass) {
  TVantrelRenderPassController::DoOnRenderPassFinished(AContext, ACount, APass);
  // Counts start at 0, so a static pass stops after count 5, its sixth face, having captured the
  // cube once.
  if (!FIsDynamic && ACount > 4)
    SetEnabled(false);
}

// The embedded light leaves the list only when its entry is still the one added: the list may
// have been rebuilt since, and another index would remove a scene light or raise.
void TVantrelRenderPassEnvironment::EndRenderPassRendering(TContext3D* AContext) {
  TVantrelRenderPassController::EndRenderPassRendering(AContext);
  // Restores the position saved in Begin, undoing the per-face offsets.
  if (FCamera)
    FCamera->Position()->SetPoint(FStoredCameraPos);
  auto* context = dynamic_cast<TVantrelContext*>(GetRenderPassContext());
  if (FUseEmbeddedLight && FLight) {
    // EmbeddedLightListed is false without a context, so RemoveLight is reached only when one
    // exists.
    if (EmbeddedLightListed())
      context->RemoveLight(FLightIndex);
    FLightIndex = -1;
    FLight->SetEnabled(false);
  }
  if (!context)
    return;
  // Every barrier flag from bit 0 up to the shader storage bit is set, so the writes made while
  // rendering the faces are ordered before the mip maps are built from them.
  TMemoryBarrierFlags all;
  for (int bit = 0; bit <= int(TMemoryBarrierFlag::ShaderStorageBarrierBit); ++bit)
    all.Include(TMemoryBarrierFlag(bit));
  context->SetMemoryBarrierBits(all);
  if (TVantrelTextureBitmap* cube = CubeMap())
    if (TVantrelTexture* texture = cube->VantrelTexture())
      texture->GenerateMipMap();
}

// ---- Matrices ---------------------------------------------------------------------------------------

void TVantrelRenderPassEnvironment::SetupMatrices(TContext3D*) {
  auto* context = dynamic_cast<TVantrelContext*>(GetRenderPassContext());
  if (!context)
    return;
  // Both matrices are cached in the pass, and their product becomes the texture matrix.
  FViewMatrix = GetViewMatrix(context);
  FProjMatrix = GetProjectionMatrix(context);
  // The angle flags the context's projection for recalculation, so the stored one comes last.
  context->SetCameraMatrix(FViewMatrix);
  context->SetCameraAngleOfView(FCamera ? FCamera->AngleOfView() : CaptureAngle);
  context->SetProjectionMatrix(FProjMatrix);
  FTextureMatrix = FViewMatrix * FProjMatrix;
}

TMatrix3D TVantrelRenderPassEnvironment::GetViewMatrix(TContext3D*) {
  // The view matrix follows the camera on every call; only the projection is cached.
  FViewMatrix = FCamera ? FCamera->CameraMatrix() : TMatrix3D::Identity();
  FRecalcViewMatrix = false;
  return FViewMatrix;
}

TMatrix3D TVantrelRenderPassEnvironment::GetProjectionMatrix(TContext3D*) {
  // The projection is rebuilt only while it is flagged, for instance after SetMapSize.
  if (!FRecalcProjMatrix)
    return FProjMatrix;
  // With the size overwritten, the capture uses its own projection: the angle of view in radians,
  // aspect 1, near 0.1 and far 1000. Otherwise it copies the context's current projection, and
  // stays flagged while there is no context.
  if (FOverwriteViewportSize) {
    const double angle = FCamera ? FCamera->AngleOfView() : CaptureAngle;
    FProjMatrix =
        TMatrix3D::CreatePerspectiveFovRH(float(angle * std::numbers::pi / 180.0), 1, CaptureNear, CaptureFar);
    FRecalcProjMatrix = false;
  } else if (TContext3D* context = GetRenderPassContext()) {
    FProjMatrix = context->CurrentProjectionMatrix();
    FRecalcProjMatrix = false;
  }
  return FProjMatrix;
}

// ---- Unit -------------------------------------------------------------------------------------------

namespace {
int EnvironmentInitCount = 0;
}

void InitializeEnvironmentPass() {
  // Reference counted: only the first call registers the class and sets it as the environment pass
  // class.
  if (EnvironmentInitCount++ > 0)
    return;
  RegisterClass(TVantrelRenderPassEnvironment::StaticClass());
  SetPassClass(TVantrelPassClassRef::Environment, &TVantrelRenderPassEnvironment::StaticClass());
}

void FinalizeEnvironmentPass() {
  // The last matching finalize clears the pass class before unregistering the class, the reverse
  // of the registration order.
  if (EnvironmentInitCount == 0 || --EnvironmentInitCount > 0)
    return;
  SetPassClass(TVantrelPassClassRef::Environment, nullptr);
  UnRegisterClass(TVantrelRenderPassEnvironment::StaticClass());
}

} // namespace vantrel
