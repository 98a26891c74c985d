/*
 * Builds the viewport, stores its published settings and moves them into the main renderer and the
 * renderers' contexts, keeps the render-pass list and runs the resize path. Setters store their
 * value, often clamped, then push it either into the contexts through UpdateRenderSettings or into
 * a composite main renderer; with no renderer the stored value waits for CreateRenderer, which
 * passes every setting to each new renderer and makes it current. The main renderer is made lazily
 * by the first resize after AfterConstruction and sized together with the output bitmap and the
 * passes; a resize while loading waits for Loaded. FLock guards the render-pass list and light
 * removal.
 */
#include "rendering/Vantrel.Viewport.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "context/Vantrel.Context.h"
#include "rendering/Vantrel.Controller.h"
#include "rtl/exceptions.h"
#include "rtl/messaging.h"
#include "ui/messages.h"
#include "rtl/log.h"
#include "rtl/properties.h"
#include "rtl/sysutils.h"
#include "scene/Vantrel.Light.h"

namespace vantrel {

// Registers the class under its streaming name, with RegisterProperties as its property source.
RTL_DEFINE_CLASS(TVantrelViewport, "Vantrel.Viewport", &TVantrelViewport::RegisterProperties)

namespace {

// Runs inside the base-class initializer, so a null owner raises before the control is built.
TComponent* RequireOwner(TComponent* AOwner) {
  if (!AOwner)
    throw Exception(SViewportOwnerNotSet);
  return AOwner;
}

// Rounds to the nearest whole pixel: 99.6 gives 100.
int32_t RoundedExtent(float AValue) { return static_cast<int32_t>(Round(double(AValue))); }

} // namespace

// FConstructed is still false, so SetSize here reaches no renderer code; fog starts disabled with
// mode 2, density 0.001, start 100 and end 500, matching the published defaults.
TVantrelViewport::TVantrelViewport(TComponent* AOwner)
    : TControl(RequireOwner(AOwner)), FNearPlane(ContextShared().DefaultNearPlane),
      FFarPlane(ContextShared().DefaultFarPlane),
      FFog(TVantrelFogSettings::Create(false, 2, 0.001f, 100, 500)) {
  SetSize(100, 100);
  if (auto* parent = dynamic_cast<TFmxObject*>(AOwner))
    SetParent(parent);
  FDepthStencil = true;
  // No renderer exists yet, so this only stores the fill for CreateRenderer to apply.
  SetColor(0xFF000000);
  Invalidate();
}

TVantrelViewport::~TVantrelViewport() = default;

// The defaults given here should match the member initializers and the constructor's values (fog
// density 0.001, start 100, end 500), or a fresh viewport would not read back its declared
// defaults.
void TVantrelViewport::RegisterProperties(TPropertyList& AList) {
  using V = TVantrelViewport;
  AList.Add("RendererType", &V::GetRendererType, &V::SetRendererType).WithDefault(TRendererType::ForwardRenderer);
  // Colours stream as colour identifiers ("claBlack"), so they carry the colour type.
  AList.Add("Color", &V::GetColor, &V::SetColor)
      .AsType(TypeInfoAlphaColor())
      .WithDefault(TValue::From(TAlphaColor(0xFF000000), TypeInfoAlphaColor()));
  AList.Add("NearPlane", &V::GetNearPlane, &V::SetNearPlane).WithDefault(TVantrelContextShared::StartNearPlane);
  AList.Add("FarPlane", &V::GetFarPlane, &V::SetFarPlane).WithDefault(TVantrelContextShared::StartFarPlane);
  AList.Add("Fog", &V::GetFog, &V::SetFog).WithDefault(false);
  AList.Add("FogDensity", &V::GetFogDensity, &V::SetFogDensity).WithDefault(0.001f);
  AList.Add("FogStart", &V::GetFogStart, &V::SetFogStart).WithDefault(100.0f);
  AList.Add("FogEnd", &V::GetFogEnd, &V::SetFogEnd).WithDefault(500.0f);
  // FogColorF and FogColor write the same fog colour, and neither declares a default.
  AList.Add("FogColorF", &V::GetFogColorF, &V::SetFogColorF);
  AList.Add("FogColor", &V::GetFogColor, &V::SetFogColor).AsType(TypeInfoAlphaColor());
  AList.Add("OpaqueSaturation", &V::GetOpaqueSaturation, &V::SetOpaqueSaturation).WithDefault(0.0f);
  AList.Add("TranslucentSaturation", &V::GetTranslucentSaturation, &V::SetTranslucentSaturation)
      .WithDefault(1.5f);
  AList.Add("CompositeSaturation", &V::GetCompositeSaturation, &V::SetCompositeSaturation).WithDefault(0.0f);
  AList.Add("EmissiveBlur", &V::GetEmissiveBlur, &V::SetEmissiveBlur).WithDefault(int32_t(0));
  AList.Add("GlobalIllumDetail", &V::GetGlobalIllumDetail, &V::SetGlobalIllumDetail).WithDefault(int32_t(0));
  AList.Add("GlobalIllumSoftness", &V::GetGlobalIllumSoftness, &V::SetGlobalIllumSoftness).WithDefault(1.0f);
  AList.Add("ShadowStrength", &V::GetShadowStrength, &V::SetShadowStrength).WithDefault(0.4f);
  AList.Add("ReflectionStrength", &V::GetReflectionStrength, &V::SetReflectionStrength).WithDefault(0.0f);
  AList.Add("FXAA", &V::GetFXAA, &V::SetFXAA).WithDefault(int32_t(1));
  // Camera is streamed as a reference to another component, not as a value.
  AList.Add("Camera", &V::GetCameraProperty, &V::SetCameraProperty).AsReference();
  AList.Add("UsingDesignCamera", &V::UsingDesignCamera, &V::SetUsingDesignCamera).WithDefault(true);
  // These two have getters only: no setter can replace the owned position objects.
  AList.Add("DesignPosition", &V::DesignPosition);
  AList.Add("DesignRotationAngle", &V::DesignRotationAngle);
  AList.Add("ManualRendering", &V::GetManualRendering, &V::SetManualRendering).WithDefault(false);
  AList.Add("UseFixedFrameRate", &V::GetUseFixedFrameRate, &V::SetUseFixedFrameRate).WithDefault(true);
  AList.Add("FixedFrameRate", &V::GetFixedFrameRate, &V::SetFixedFrameRate).WithDefault(int32_t(60));
  AList.Add("FrustumCulling", &V::GetFrustumCulling, &V::SetFrustumCulling).WithDefault(true);
  AList.Add("HighRes", &V::GetHighRes, &V::SetHighRes).WithDefault(false);
  AList.Add("VSync", &V::GetVSync, &V::SetVSync).WithDefault(false);
  AList.Add("DiagnosticsActive", &V::GetDiagnosticsActive, &V::SetDiagnosticsActive).WithDefault(false);
  // The setter ignores its argument, so Multisample always reads back TwoSamples.
  AList.Add("Multisample", &V::GetMultisample, &V::SetMultisample).WithDefault(TMultisample::TwoSamples);
}

// The inherited step comes first, then FConstructed, so every resize from here on, including any
// made by CompleteCreation, reaches ResizeRendererAndBitmap.
void TVantrelViewport::AfterConstruction() {
  inherited::AfterConstruction();
  FConstructed = true;
  CompleteCreation();
}

void TVantrelViewport::BeforeDestruction() {
  // Marked first, so the main renderer leaves its internal controllers to the owner's own
  // destruction. The passes stay alive: the inherited step tells each linked one, which unlinks
  // itself.
  Destroying();
  // A tick serviced while the frame timer is waited for finds the viewport destroying and returns.
  StopFrameTimer();
  FreeDesignCamera();
  // Both message subscriptions end with the ids saved when subscribing, so no scale or display
  // message reaches the viewport during the inherited destruction.
  TMessageManager::DefaultManager().Unsubscribe(typeid(TScaleChangedMessage), FScaleChangedId);
  TMessageManager::DefaultManager().Unsubscribe(typeid(TDisplayChangedMessage), FDisplayChangedId);
  // The current-renderer reference is cleared before the main renderer it may point to is freed.
  FCurrentRenderer = nullptr;
  FRenderer.reset();
  FBitmap.reset();
  FLights.clear();
  inherited::BeforeDestruction();
}

// ---- Settings ---------------------------------------------------------------------------------------

// Every call makes the renderer afresh, the same type included: what the renderer keeps of its own
// (GlobalIllumSoftness, which CreateRenderer leaves at the renderer's default) starts anew. A form
// that names the type makes its renderer once: the resize that would make one first waits while
// the viewport is loading.
void TVantrelViewport::SetRendererType(TRendererType AValue) {
  FRendererType = AValue;
  CreateRenderer();
  // A viewport that was sized already sizes the new renderer now: a renderer made without its
  // targets and passes would fail its first frame.
  if (FConstructed && FBitmap)
    Resize();
}

// With no renderer only the stored fill changes; CreateRenderer applies it to each new renderer.
void TVantrelViewport::SetColor(TAlphaColor AValue) {
  FFill = AValue;
  if (FRenderer)
    FRenderer->SetColor(TAlphaColorF::Create(AValue));
  Repaint();
}

// Each plane and fog setter stores its field and then re-applies all planes and fog, not just the
// changed field, to the current and main contexts.
void TVantrelViewport::SetNearPlane(float AValue) {
  FNearPlane = AValue;
  UpdateRenderSettings();
}

void TVantrelViewport::SetFarPlane(float AValue) {
  FFarPlane = AValue;
  UpdateRenderSettings();
}

void TVantrelViewport::SetFog(bool AValue) {
  FFog.Enabled = AValue;
  UpdateRenderSettings();
}

void TVantrelViewport::SetFogMode(uint8_t AValue) {
  FFog.Mode = AValue;
  UpdateRenderSettings();
}

void TVantrelViewport::SetFogDensity(float AValue) {
  FFog.Density = AValue;
  UpdateRenderSettings();
}

void TVantrelViewport::SetFogStart(float AValue) {
  FFog.FogStart = AValue;
  UpdateRenderSettings();
}

void TVantrelViewport::SetFogEnd(float AValue) {
  FFog.FogEnd = AValue;
  UpdateRenderSettings();
}

TAlphaColor TVantrelViewport::GetFogColor() const { return FFog.Color.ToAlphaColor(); }

// Both colour properties end in FFog.Color through the same update.
void TVantrelViewport::SetFogColor(TAlphaColor AValue) { SetFogColorF(TAlphaColorF::Create(AValue)); }

void TVantrelViewport::SetFogColorF(const TAlphaColorF& AValue) {
  FFog.Color = AValue;
  UpdateRenderSettings();
}

// Null when the main renderer is missing or not composite; the composite setters then only store.
TCompositeRenderer* TVantrelViewport::CompositeMainRenderer() const {
  return dynamic_cast<TCompositeRenderer*>(FRenderer.get());
}

void TVantrelViewport::SetSaturation(const TPoint3D& AValue) {
  FSaturation = AValue;
  if (TCompositeRenderer* renderer = CompositeMainRenderer())
    renderer->SetSaturation(FSaturation);
}

float TVantrelViewport::GetSaturationComponent(int AIndex) const {
  return Component(FSaturation, AIndex);
}

// Copies the vector, changes one component and sets the whole: SetSaturationComponent(1, 2) turns
// (0, 1.5, 0) into (0, 2, 0) and passes it to a composite renderer.
void TVantrelViewport::SetSaturationComponent(int AIndex, float AValue) {
  TPoint3D saturation = FSaturation;
  Component(saturation, AIndex) = AValue;
  SetSaturation(saturation);
}

void TVantrelViewport::SetEmissiveBlur(int32_t AValue) {
  // Clamped before storing, so the getter reads back the clamped value: 20 reads back as 15.
  FEmissiveBlur = std::clamp(AValue, 0, 15);
  if (TCompositeRenderer* renderer = CompositeMainRenderer())
    renderer->SetEmissiveBlur(FEmissiveBlur);
}

// Stored unclamped: the renderer clamps.
void TVantrelViewport::SetGlobalIllumDetail(int32_t AValue) {
  FGlobalIllumDetail = AValue;
  if (TCompositeRenderer* renderer = CompositeMainRenderer())
    renderer->SetGlobalIllumDetail(FGlobalIllumDetail);
}

void TVantrelViewport::SetGlobalIllumSoftness(float AValue) {
  // Softness is kept within 0 to 5; shadow and reflection strength below are kept within 0 to 10,
  // FXAA steps within 0 to 8.
  FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
  if (TCompositeRenderer* renderer = CompositeMainRenderer())
    renderer->SetGlobalIllumSoftness(FGlobalIllumSoftness);
}

void TVantrelViewport::SetShadowStrength(float AValue) {
  FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
  if (TCompositeRenderer* renderer = CompositeMainRenderer())
    renderer->SetShadowStrength(FShadowStrength);
}

void TVantrelViewport::SetReflectionStrength(float AValue) {
  FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
  if (TCompositeRenderer* renderer = CompositeMainRenderer())
    renderer->SetReflectionStrength(FReflectionStrength);
}

void TVantrelViewport::SetFXAA(int32_t AValue) {
  FXAASteps = std::clamp(AValue, 0, 8);
  if (TCompositeRenderer* renderer = CompositeMainRenderer())
    renderer->SetFXAA(FXAASteps);
}

// ---- Renderers --------------------------------------------------------------------------------------

TContext3D* TVantrelViewport::Context() const {
  // Null before the first resize made a renderer, and after destruction dropped it.
  TRenderer* renderer = CurrentRenderer();
  return renderer ? renderer->GetSharedContext() : nullptr;
}

// An empty current reference falls back to the main renderer, itself null before the first resize.
TRenderer* TVantrelViewport::CurrentRenderer() const {
  if (TRenderer* current = FCurrentRenderer.Get())
    return current;
  return FRenderer.get();
}

// The early return keeps a repeated set from copying context state again.
void TVantrelViewport::SetCurrentRenderer(TRenderer* AValue) {
  if (FCurrentRenderer.Get() == AValue)
    return;
  FCurrentRenderer = AValue;
  if (AValue && AValue == FRenderer.get()) {
    UpdateMainLightSettings();
  } else if (AValue && FRenderer) {
    TContext3D* context = AValue->GetSharedContext();
    TContext3D* mainContext = FRenderer->GetSharedContext();
    if (context && mainContext && context != mainContext)
      context->SetStateFromContext(*mainContext);
  }
  // Either way planes and fog then go to the new current context and the main one.
  UpdateRenderSettings();
}

TCamera* TVantrelViewport::CurrentCamera() const {
  // Falls back to the design camera when no camera is assigned, UsingDesignCamera is on or the
  // viewport is designing; that may still be null before the design camera exists.
  if (!FCamera || FUsingDesignCamera || ComponentState().Contains(TComponentStateItem::csDesigning))
    return GetDesignCamera();
  return FCamera;
}

// With AWithSoftness false the renderer keeps its own softness default, as CreateRenderer wants.
void TVantrelViewport::PassCompositeSettings(bool AWithSoftness) {
  TCompositeRenderer* renderer = CompositeMainRenderer();
  if (!renderer)
    return;
  renderer->SetSaturation(FSaturation);
  renderer->SetEmissiveBlur(FEmissiveBlur);
  renderer->SetGlobalIllumDetail(FGlobalIllumDetail);
  if (AWithSoftness)
    renderer->SetGlobalIllumSoftness(FGlobalIllumSoftness);
  renderer->SetShadowStrength(FShadowStrength);
  renderer->SetReflectionStrength(FReflectionStrength);
  renderer->SetFXAA(FXAASteps);
}

// The current reference is cleared before the old main renderer is freed. The id embeds this
// viewport's address, so each viewport's renderer gets its own name. An unknown type raises and
// leaves the viewport with no renderer. After colour, planes and fog, lights and composite
// settings, the new renderer is made current, which applies lights, planes and fog once more.
void TVantrelViewport::CreateRenderer() {
  FCurrentRenderer = nullptr;
  FRenderer.reset();
  const std::string id = Format("Viewport@%d", reinterpret_cast<intptr_t>(this));
  switch (FRendererType) {
  case TRendererType::ForwardRenderer:
    FRenderer = MakeOwned<TForwardRenderer>(id, this, TRendererFlags{}, TOnRendererCreateCompositeTexture{});
    break;
  case TRendererType::LegacyRenderer:
    FRenderer = MakeOwned<TLegacyRenderer>(id, this, TRendererFlags{}, TOnRendererCreateCompositeTexture{});
    break;
  default:
    throw Exception(SViewportUnsupportedRendererType);
  }
  FRenderer->SetColor(TAlphaColorF::Create(FFill));
  UpdateMainRenderSettings();
  UpdateMainLightSettings();
  // The softness keeps the renderer's own default.
  PassCompositeSettings(false);
  SetCurrentRenderer(FRenderer.get());
}

// ---- Settings into contexts -------------------------------------------------------------------------

void TVantrelViewport::ApplyRenderSettings(TContext3D* AContext) {
  // Null and non-framework contexts are skipped, so calling this before any renderer exists does
  // nothing.
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  if (!context)
    return;
  context->SetNearPlane(FNearPlane);
  context->SetFarPlane(FFarPlane);
  context->SetFog(FFog);
}

void TVantrelViewport::UpdateRenderSettings() {
  TContext3D* context = Context();
  ApplyRenderSettings(context);
  // The main context is written a second time only when it differs from the current one.
  if (FRenderer && FRenderer->GetSharedContext() != context)
    ApplyRenderSettings(FRenderer->GetSharedContext());
}

void TVantrelViewport::UpdateMainRenderSettings() {
  if (FRenderer)
    ApplyRenderSettings(FRenderer->GetSharedContext());
}

void TVantrelViewport::ApplyLightSettings(TContext3D* AContext) {
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  if (!context)
    return;
  // Lights are cleared first, so a light removed from FLights leaves the context at the next
  // apply.
  context->ClearLights();
  // The framework's lights bring their own ambient, specular, intensity, attenuations and
  // scattering.
  for (TLight* light : FLights)
    if (auto* vantrelLight = dynamic_cast<TVantrelLight*>(light))
      context->AddLight(vantrelLight->GetLightDescriptionEx());
    else
      context->AddLight(light->LightDescription());
}

void TVantrelViewport::UpdateMainLightSettings() {
  if (FRenderer)
    ApplyLightSettings(FRenderer->GetSharedContext());
}

// ---- Render passes ----------------------------------------------------------------------------------

void TVantrelViewport::AddRenderPass(TComponent* AController) {
  // Null is ignored. The check and append run under FLock; FreeNotification is asked only for a
  // newly listed controller. The lock is released before UpdateRenderPasses, which takes it again.
  if (!AController)
    return;
  {
    std::scoped_lock lock(FLock);
    if (std::find(FRenderPasses.begin(), FRenderPasses.end(), AController) == FRenderPasses.end()) {
      FRenderPasses.push_back(AController);
      FreeNotification(AController);
    }
  }
  UpdateRenderPasses();
}

// Removing an unlisted controller does nothing.
void TVantrelViewport::RemoveRenderPass(TComponent* AController) {
  std::scoped_lock lock(FLock);
  auto it = std::find(FRenderPasses.begin(), FRenderPasses.end(), AController);
  if (it == FRenderPasses.end())
    return;
  // The free-notification link is shared with the controller's own link to this viewport, so it
  // stays; a notice about a controller that is no longer listed changes nothing.
  FRenderPasses.erase(it);
}

void TVantrelViewport::CleanupRenderPasses(TComponent* AController) {
  std::scoped_lock lock(FLock);
  if (!FRenderPasses.empty())
    RemoveRenderPass(AController);
}

void TVantrelViewport::UpdateRenderPasses() {
  std::scoped_lock lock(FLock);
  // Loops over a copy, so a controller that adds or removes passes during its update cannot break
  // the iteration.
  for (TComponent* item : std::vector<TComponent*>(FRenderPasses))
    if (auto* controller = dynamic_cast<TVantrelRenderPassController*>(item))
      controller->UpdateRenderPass();
}

void TVantrelViewport::UpdateRenderPassesOnResize() {
  std::scoped_lock lock(FLock);
  for (TComponent* item : std::vector<TComponent*>(FRenderPasses))
    if (auto* controller = dynamic_cast<TVantrelRenderPassController*>(item))
      controller->UpdateOnResize();
}

// A controller is at size when its stored size equals the rounded unscaled control size and its
// scale equals ViewportScale: a 200.4 x 100 control at scale 2 matches (200, 100) at scale 2.
void TVantrelViewport::UpdateRenderPassesNotAtSize() {
  std::scoped_lock lock(FLock);
  const TPoint size{RoundedExtent(Width()), RoundedExtent(Height())};
  const float scale = ViewportScale();
  for (TComponent* item : std::vector<TComponent*>(FRenderPasses))
    if (auto* controller = dynamic_cast<TVantrelRenderPassController*>(item))
      if (controller->GetViewportSize() != size || controller->GetViewportScale() != scale)
        controller->UpdateOnResize();
}

// ---- Resize and notification ------------------------------------------------------------------------

void TVantrelViewport::Resize() {
  // The inherited resize always runs; the renderer path only after AfterConstruction, and while
  // loading it is postponed to Loaded.
  inherited::Resize();
  if (!FConstructed)
    return;
  if (ComponentState().Contains(TComponentStateItem::csLoading)) {
    FResizeAfterLoading = true;
    return;
  }
  ResizeRendererAndBitmap(false);
}

// A pass linked while loading took the viewport's size then: the waiting resize leaves a pass
// already at the size alone, where a resize would make its renderer a second time.
void TVantrelViewport::Loaded() {
  inherited::Loaded();
  // exchange clears the flag before resizing, so the waiting resize runs once.
  if (std::exchange(FResizeAfterLoading, false))
    ResizeRendererAndBitmap(true);
}

// The pixel size is the control size times the scale, rounded: 100.3 x 50 at scale 2 gives 201 x
// 100. A width of 0.2 at scale 1 rounds to 0 and is logged; renderer and bitmap stay as they were.
void TVantrelViewport::ResizeRendererAndBitmap(bool AAfterLoading) {
  const float scale = ViewportScale();
  const TPoint size{RoundedExtent(Width() * scale), RoundedExtent(Height() * scale)};
  if (size.X < 1 || size.Y < 1) {
    Log::d(Format(SViewportIllegalResize, size.X, size.Y));
    return;
  }
  // Cleared directly rather than through SetCurrentRenderer, so the main renderer draws next and
  // no context state is copied here.
  FCurrentRenderer = nullptr;
  if (!FRenderer)
    CreateRenderer();
  // Lights, then planes and fog, go into the resized renderer's context before Apply.
  FRenderer->Resize(size, scale);
  UpdateMainLightSettings();
  ApplyRenderSettings(FRenderer->GetSharedContext());
  FRenderer->Apply();

  // Each resize replaces the bitmap; its setup between BeginSetup and EndSetup gives it the new
  // pixel size and scale.
  FBitmap.reset(TVantrelTextureBitmap::Create());
  FBitmap->BeginSetup();
  FBitmap->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
  FBitmap->SetComponents(TPixelFormatEx::RGBA8);
  FBitmap->SetFormat(TPixelFormatEx::BGRA);
  FBitmap->SetDataType(TVantrelTextureDataType::dtUnsignedByte);
  FBitmap->SetSize(size.X, size.Y);
  FBitmap->SetBitmapScale(scale);
  FBitmap->EndSetup();

  if (AAfterLoading)
    UpdateRenderPassesNotAtSize();
  else
    UpdateRenderPassesOnResize();
  // The filter context and repaint come after the passes have followed the new size.
  ResizeFilterContext();
  Invalidate();
}

void TVantrelViewport::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != TOperation::opRemove)
    return;
  // A removed camera is forgotten, so CurrentCamera falls back to the design camera.
  if (AComponent == FCamera)
    FCamera = nullptr;
  // Cleanup runs for any render-pass controller, listed or not, and for any listed component; an
  // unlisted one changes nothing.
  if (dynamic_cast<TVantrelRenderPassController*>(AComponent) ||
      std::find(FRenderPasses.begin(), FRenderPasses.end(), AComponent) != FRenderPasses.end())
    CleanupRenderPasses(AComponent);
}

void TVantrelViewport::SetCamera(TCamera* ACamera) {
  if (ACamera == FCamera)
    return;
  // Assigning the design camera stores null, so it is reached only through CurrentCamera's
  // fallback.
  RelinkWatched(*this, FCamera, (ACamera && ACamera == GetDesignCamera()) ? nullptr : ACamera);
  // A render is asked for only at run time, with a context, and when the assigned camera is the
  // one in use.
  if (!ComponentState().Contains(TComponentStateItem::csDesigning) && Context() && !FUsingDesignCamera)
    NeedRender();
}

// ---- Lights -----------------------------------------------------------------------------------------

TLight* TVantrelViewport::GetLight(int AIndex) {
  // An index outside 0 to count minus 1 raises EListError; reads take no lock.
  if (AIndex < 0 || AIndex >= GetLightCount())
    throw EListError(Format(rtl::messages::ListIndexError, AIndex));
  return FLights[size_t(AIndex)];
}

void TVantrelViewport::AddLight(TLight* ALight) { FLights.push_back(ALight); }

void TVantrelViewport::RemoveLight(TLight* ALight) {
  std::scoped_lock lock(FLock);
  // Every occurrence is removed, so a light added twice goes entirely; contexts keep it until the
  // next light apply.
  FLights.erase(std::remove(FLights.begin(), FLights.end(), ALight), FLights.end());
}

// ---- Unit -------------------------------------------------------------------------------------------

namespace {
// Counts Initialize calls; only the first registers the class and only the matching last Finalize
// unregisters it.
int ViewportInitCount = 0;
}

void InitializeViewport() {
  if (ViewportInitCount++ > 0)
    return;
  RegisterClass(TVantrelViewport::StaticClass());
}

void FinalizeViewport() {
  // A Finalize at zero returns without letting the count go negative.
  if (ViewportInitCount == 0 || --ViewportInitCount > 0)
    return;
  UnRegisterClass(TVantrelViewport::StaticClass());
}

} // namespace vantrel
