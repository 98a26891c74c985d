/*
 * Implements the render-pass controller that ties one pass to a viewport, owns or borrows a
 * renderer, and keeps an entry for the pass in the viewport context's render-pass table.
 * AfterConstruction sets the defaults and makes the renderer; SetViewport and SetId clear stale
 * table entries; UpdateRenderPass makes or refreshes the entry and points its rendering events at
 * HandleBeginRendering and HandleEndRendering. Those call DoOnRenderPass and
 * DoOnRenderPassFinished, which save the context's camera matrix and later restore it. RectToFBO
 * passes draw one full-target rectangle in RenderToContext, and a clear may be held back until
 * that draw. The file also holds the allowed and ignored control lists, pass-material cleanup and
 * counted class registration.
 */
#include "rendering/Vantrel.Controller.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "context/Vantrel.Context.h"
#include "rendering/Vantrel.Viewport.h"
#include "rtl/exceptions.h"
#include "rtl/log.h"
#include "rtl/properties.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "scene/Vantrel.Control.h"
#include "scene/Vantrel.Mesh.h"
#include "ui/shaders.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelController, "Vantrel.Controller", &TVantrelController::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelManagedControl, "Vantrel.Controller")
RTL_DEFINE_CLASS(TVantrelManagedControls, "Vantrel.Controller")
RTL_DEFINE_CLASS(TVantrelRenderPassController, "Vantrel.Controller",
                 &TVantrelRenderPassController::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelRenderPassMaterial, "Vantrel.Controller")
RTL_DEFINE_CLASS(TVantrelRenderPassMaterialSource, "Vantrel.Controller")

namespace {

// Narrows the rtl Round result to int32_t; it is used for sizes taken from the viewport's float
// width and height, and for sizes multiplied by a scale.
int32_t Rounded(double AValue) { return static_cast<int32_t>(Round(AValue)); }

// While this flag is set, DrawFullTarget returns false for a missing method, texture or material
// instead of raising.
bool ContextDesignTime() {
  return ContextShared().DesignTime;
}

// Scale 0.5 and translation 0.5 on x, y and z: maps clip space [-1, 1] to texture space [0, 1].
TMatrix3D BiasMatrix() {
  TMatrix3D result = TMatrix3D::Identity();
  result.m11 = result.m22 = result.m33 = 0.5f;
  // The translation sits in the fourth row, so x = -1 gives -1 * 0.5 + 0.5 = 0, x = 0 gives 0.5
  // and x = 1 gives 1; y and z map the same way.
  result.m41 = result.m42 = result.m43 = 0.5f;
  return result;
}

} // namespace

// ---- TVantrelController -----------------------------------------------------------------------------

void TVantrelController::RegisterProperties(TPropertyList& AList) {
  AList.Add("Enabled", &TVantrelController::GetEnabled, &TVantrelController::SetEnabled).WithDefault(true);
}

// ---- Managed controls -------------------------------------------------------------------------------

void TVantrelManagedControl::Assign(const TPersistent* ASource) {
  // Only the control pointer is copied from another managed control; a source of any other class
  // goes to the inherited Assign.
  if (const auto* source = dynamic_cast<const TVantrelManagedControl*>(ASource)) {
    FControl = source->FControl;
    return;
  }
  inherited::Assign(ASource);
}

// The collection's item class is TVantrelManagedControl, so items made by TCollection::Add are of
// that class, which is why Item and Add can static_cast.
TVantrelManagedControls::TVantrelManagedControls(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TVantrelManagedControl::StaticClass()) {}

TVantrelManagedControl* TVantrelManagedControls::Item(int AIndex) const {
  return static_cast<TVantrelManagedControl*>(Items(AIndex));
}

// Linear search that returns the first match or -1. A null ACtrl matches items whose control
// Notification has cleared.
int TVantrelManagedControls::IndexOf(const TControl3D* ACtrl) const {
  for (int index = 0; index < Count(); ++index)
    if (Item(index)->Control() == ACtrl)
      return index;
  return -1;
}

TVantrelManagedControl* TVantrelManagedControls::GetManagedControl(const TControl3D* ACtrl) const {
  const int index = IndexOf(ACtrl);
  return index >= 0 ? Item(index) : nullptr;
}

// No duplicate check here; AddControl tests Contains before it calls Add.
TVantrelManagedControl* TVantrelManagedControls::Add(TControl3D* ACtrl) {
  auto* item = static_cast<TVantrelManagedControl*>(TCollection::Add());
  item->SetControl(ACtrl);
  return item;
}

// Deletes only the first item that holds ACtrl.
void TVantrelManagedControls::Remove(const TControl3D* ACtrl) {
  const int index = IndexOf(ACtrl);
  if (index >= 0)
    Delete(index);
}

// A removed control leaves its item in the list with a nil control, so Count is unchanged: a list
// whose only allowed control was freed still counts one item.
void TVantrelManagedControls::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation != TOperation::opRemove)
    return;
  for (int index = 0; index < Count(); ++index)
    if (Item(index)->Control() == AComponent)
      Item(index)->SetControl(nullptr);
}

// ---- TVantrelRenderPassController: creation ---------------------------------------------------------

TVantrelRenderPassController::TVantrelRenderPassController(TComponent* AOwner, std::string AId)
    : TVantrelController(AOwner), FId(std::move(AId)) {}

// Nothing is freed here; the lists, renderer and rectangle buffers are released in
// BeforeDestruction.
TVantrelRenderPassController::~TVantrelRenderPassController() = default;

// The class makes the object; if it is not a render-pass controller it is deleted and EInvalidCast
// is raised, so the caller never gets an object of the wrong class.
TVantrelRenderPassController* TVantrelRenderPassController::CreateController(
    const TVantrelRenderPassControllerClass& AClass, TComponent* AOwner, const std::string& AId) {
  TObject* object = AClass.NewInstance(AOwner);
  auto* controller = dynamic_cast<TVantrelRenderPassController*>(object);
  if (!controller) {
    delete object;
    throw EInvalidCast(rtl::messages::InvalidCast);
  }
  // The Id is assigned before Construct is called, so whatever Construct runs already sees it.
  controller->FId = AId;
  return Construct(controller);
}

void TVantrelRenderPassController::RegisterProperties(TPropertyList& AList) {
  using C = TVantrelRenderPassController;
  AList.Add("Id", &C::GetId, &C::SetId).WithDefault(std::string());
  // Each pass kind has its own type and method, so both are always written.
  AList.Add("_Type", &C::Get_Type, &C::Set_Type);
  AList.Add("Method", &C::GetMethod, &C::SetMethod);
  AList.Add("RenderProc", &C::GetRenderProc, &C::SetRenderProc)
      .WithDefault(TRenderPassRenderingProc::DefaultRendering);
  AList.Add("Viewport", &C::GetViewport, &C::SetViewport).AsReference();
  AList.Add("Iterations", &C::GetIterations, &C::SetIterations).WithDefault(int32_t(1));
  // Written from the stored size: writing a form leaves the renderer alone.
  AList.Add("ViewportWidth", &C::StoredViewportWidth, &C::SetViewportWidth);
  AList.Add("ViewportHeight", &C::StoredViewportHeight, &C::SetViewportHeight);
  AList.Add("OverwriteViewportSize", &C::GetOverwriteViewportSize, &C::SetOverwriteViewportSize)
      .WithDefault(false);
  AList.Add("ScaleViewportSize", &C::GetScaleViewportSize, &C::SetScaleViewportSize).WithDefault(false);
  AList.Add("ViewportScale", &C::GetViewportScale, &C::SetViewportScale);
  AList.Add("OverwriteColor", &C::GetOverwriteColor, &C::SetOverwriteColor).WithDefault(false);
  // Streams as a colour identifier ("claNull").
  AList.Add("BackgroundColor", &C::GetBackgroundColor, &C::SetBackgroundColor)
      .AsType(TypeInfoAlphaColor())
      .WithDefault(TValue::From(TAlphaColor(0), TypeInfoAlphaColor()));
  AList.Add("AllowedControls", &C::AllowedControlsList, &C::SetAllowedControls);
  AList.Add("IgnoredControls", &C::IgnoredControlsList, &C::SetIgnoredControls);
  AList.AddEvent("OnBeginSetup", &C::OnBeginSetup);
  AList.AddEvent("OnEndSetup", &C::OnEndSetup);
  AList.AddEvent("OnBeginRender", &C::OnBeginRender);
  AList.AddEvent("OnEndRender", &C::OnEndRender);
}

// Order matters: InitPassDefaults sets the renderer type and flags and may find the viewport, and
// CreatePassRenderer does nothing without a viewport.
void TVantrelRenderPassController::AfterConstruction() {
  inherited::AfterConstruction();
  InitPassDefaults();
  // The renderer is made once and applied: a reset would make it again, and the driver clears
  // every new render target.
  CreatePassRenderer();
  // Applying the renderer also needs the viewport; a pass with none gets its renderer later
  // through SetViewport.
  if (FViewport)
    ApplyRenderer();
  FlagMatrices();
  FTextureMatrix = TMatrix3D::Identity();
  // The clip-to-texture matrix that GetTextureMatrix appends when it is asked for the bias.
  FBiasMatrix = BiasMatrix();
  // Both calls run only for their side effect: they create the allowed and ignored control lists.
  GetAllowedControls();
  GetIgnoredControls();
}

// The pass is disabled and unlinked before the inherited teardown; the lists, the renderer and the
// rectangle buffers are released after it.
void TVantrelRenderPassController::BeforeDestruction() {
  SetEnabled(false);
  // Unlinking removes the pass's entry from the viewport context's table while this object is
  // whole: the entry's runtime object goes before its controller.
  if (FViewport)
    SetViewport(nullptr);
  // Drops the free notification that SetInputPass set up on the input pass.
  if (FShader && FShader->InputPass())
    RemoveFreeNotification(FShader->InputPass());
  inherited::BeforeDestruction();
  FAllowedControls.reset();
  FIgnoredControls.reset();
  // Frees the renderer only if the pass owns it; a borrowed one is just forgotten.
  ReleaseRenderer();
  FRectVBuffer.reset();
  FRectIBuffer.reset();
}

// Defaults for a plain pass: a Pre pass that renders the render list into a forward renderer, with
// emissive blur and global illumination left out. Subclasses override this.
void TVantrelRenderPassController::InitPassDefaults() {
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FBlendings = TBlendSettings{};
  FRendererType = TRendererType::ForwardRenderer;
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  FIterations = 1;
  // A viewport found here is linked directly rather than through SetViewport, so there is no table
  // cleanup, renderer reset or AddRenderPass at this point; only its size and scale are copied,
  // and the free notification lets Notification learn when the viewport goes.
  if (auto* viewport = dynamic_cast<TVantrelViewport*>(FindViewport(this))) {
    FViewport = viewport;
    FreeNotification(viewport);
    FViewportSize = {Rounded(viewport->Width()), Rounded(viewport->Height())};
    FViewportScale = viewport->ViewportScale();
  }
}

// ---- Renderer ---------------------------------------------------------------------------------------

void TVantrelRenderPassController::ReleaseRenderer() {
  // FRenderer is cleared before the owned renderer is freed, so it never points at a freed object.
  FRenderer = nullptr;
  FOwnedRenderer.reset();
  FOwnsRenderer = false;
}

void TVantrelRenderPassController::SetRenderer(TRenderer* ARenderer) {
  // Setting the current renderer again returns early; otherwise ReleaseRenderer would free an
  // owned renderer and then store the freed pointer.
  if (ARenderer == GetRenderer())
    return;
  ReleaseRenderer();
  FRenderer = ARenderer;
}

// Nothing happens without a viewport. Otherwise the old renderer is released first, so an
// unsupported type leaves the pass with no renderer when it raises.
void TVantrelRenderPassController::CreatePassRenderer() {
  if (!FViewport)
    return;
  ReleaseRenderer();
  // The supplier forwards to the virtual DoCreateCompositeTexture, so a subclass can hand the new
  // renderer a target of its own.
  TOnRendererCreateCompositeTexture supplier = [this](TObject* ASender, const TPoint& ASize, float AScale,
                                                      TVantrelTextureBitmap*& ATexture) {
    DoCreateCompositeTexture(ASender, ASize, AScale, ATexture);
  };
  switch (FRendererType) {
  case TRendererType::ForwardRenderer:
    FOwnedRenderer = MakeOwned<TForwardRenderer>(FId, this, FRendererFlags, std::move(supplier));
    break;
  case TRendererType::LegacyRenderer:
    FOwnedRenderer = MakeOwned<TLegacyRenderer>(FId, this, FRendererFlags, std::move(supplier));
    break;
  default:
    throw Exception(SControllerRendererTypeNotSupported + FId);
  }
  // Set last: after a successful make, FOwnsRenderer and FRenderer both describe the owned
  // renderer.
  FOwnsRenderer = true;
  FRenderer = FOwnedRenderer.get();
}

void TVantrelRenderPassController::SetRendererType(TRendererType AValue) {
  FRendererType = AValue;
  // A borrowed renderer belongs to someone else (the deferred composite borrows the viewport's
  // main renderer): it is only forgotten.
  ReleaseRenderer();
  // The new renderer is installed as a rebuild installs one: made, then applied, which binds its
  // targets and makes a composite renderer's internal passes. Made without the apply, a forward
  // renderer had no deferred composite and the next frame raised.
  RebuildRenderer();
}

void TVantrelRenderPassController::ApplyRenderer() {
  if (TRenderer* renderer = GetRenderer())
    renderer->Apply();
}

// Does nothing while the pass has no renderer; SetViewportSize and GetViewportWidth rely on that.
void TVantrelRenderPassController::ResizeRenderer(const TPoint& ASize, float AScale) {
  if (TRenderer* renderer = GetRenderer())
    renderer->Resize(ASize, AScale);
}

void TVantrelRenderPassController::SetRendererColor(const TAlphaColorF& AValue) {
  if (TRenderer* renderer = GetRenderer())
    renderer->SetColor(AValue);
}

// The base supplies no texture and leaves ATexture as the renderer passed it.
void TVantrelRenderPassController::DoCreateCompositeTexture(TObject*, const TPoint&, float,
                                                            TVantrelTextureBitmap*&) {}

// A missing or owned renderer is made anew; a borrowed one is kept. Either way the result is
// applied. For example, after SetRenderer with the viewport's main renderer, a rebuild only
// applies that renderer.
void TVantrelRenderPassController::RebuildRenderer() {
  if (!GetRenderer() || FOwnsRenderer)
    CreatePassRenderer();
  ApplyRenderer();
}

// Without a viewport nothing is reset. With one, an owned renderer is Reset and then replaced by
// the rebuild.
void TVantrelRenderPassController::ResetRenderer() {
  if (!FViewport)
    return;
  if (TRenderer* renderer = GetRenderer())
    renderer->Reset();
  RebuildRenderer();
}

// Matrices are flagged even without a viewport, so the next read recomputes them.
void TVantrelRenderPassController::UpdateOnResize() {
  FlagMatrices();
  if (!FViewport)
    return;
  // A pass that renders at its own size (OverwriteViewportSize) keeps it through the viewport's
  // resizes; only its scale follows.
  if (!FOverwriteViewportSize)
    FViewportSize = {Rounded(FViewport->Width()), Rounded(FViewport->Height())};
  FViewportScale = FViewport->ViewportScale();
  ResetRenderer();
}

// Both getters return nil while the pass has no renderer.
TFrameBufferObject* TVantrelRenderPassController::GetFBO() const {
  TRenderer* renderer = GetRenderer();
  return renderer ? renderer->GetDefaultFrameBuf() : nullptr;
}

TVantrelTextureBitmap* TVantrelRenderPassController::GetFBOTexture() const {
  TRenderer* renderer = GetRenderer();
  return renderer ? renderer->GetCompositeTexture() : nullptr;
}

void TVantrelRenderPassController::SetShader(TOwned<TVantrelRenderPassMaterialSource> AValue) {
  FShader = std::move(AValue);
}

TObject* TVantrelRenderPassController::GetShader() const { return FShader.get(); }

// The pass context is its renderer's shared context; every method here that goes through it
// becomes a no-op, or returns nil or identity, while there is no renderer.
TContext3D* TVantrelRenderPassController::GetRenderPassContext() const {
  TRenderer* renderer = GetRenderer();
  return renderer ? renderer->GetSharedContext() : nullptr;
}

// ---- Viewport link and registration -----------------------------------------------------------------

void TVantrelRenderPassController::SetViewport(TVantrelViewport* AValue) {
  // The table cleanup must see the old viewport, so it runs before the link moves to AValue. Old
  // and new keys are the same here: only the current key's entry is removed.
  TVantrelViewport* old = FViewport;
  if (old && old != AValue)
    old->RemoveRenderPass(this);
  RemoveFromViewportPasses(TableKey(), TableKey());
  RelinkWatched(*this, FViewport, AValue);
  if (!AValue)
    return;
  // A pass with a size of its own (a 1024 x 1024 shadow map) keeps it: only a missing size is
  // taken from the viewport, and a missing scale on its own. Taking both whenever the scale was
  // missing gave a pass made before its viewport link (owned by the scene, as a form owns it) the
  // viewport's size instead of its own.
  if (FViewportSize.X == 0 || FViewportSize.Y == 0)
    FViewportSize = {Rounded(AValue->Width()), Rounded(AValue->Height())};
  if (FViewportScale == 0)
    FViewportScale = AValue->ViewportScale();
  // The reset makes an owned renderer (or the first one) at the size just taken; only a borrowed
  // renderer is resized, so no renderer's targets are made only to be thrown away.
  if (GetRenderer() && !FOwnsRenderer)
    ResizeRenderer(FViewportSize, FViewportScale);
  // The renderer is reset before the viewport learns of the pass, so the viewport never lists a
  // pass whose renderer is still at its old size.
  ResetRenderer();
  AValue->AddRenderPass(this);
}

// Stores the size and scale without resizing the renderer; the viewport is linked only when
// AViewport is a TVantrelViewport, and no table or renderer work happens.
void TVantrelRenderPassController::SetViewportSizeAndScaleWithoutResize(TComponent* AViewport, const TPoint& ASize,
                                                                        float AScale) {
  FViewportSize = ASize;
  FViewportScale = AScale;
  if (auto* viewport = dynamic_cast<TVantrelViewport*>(AViewport))
    RelinkWatched(*this, FViewport, viewport);
  FlagMatrices();
}

void TVantrelRenderPassController::UpdateRenderPass() {
  // An unlinked pass only links here and returns; its table entry is made on a later call.
  if (!FViewport) {
    if (auto* viewport = dynamic_cast<TVantrelViewport*>(FindViewport(this)))
      SetViewport(viewport);
    return;
  }
  auto* viewportContext = dynamic_cast<TVantrelContext*>(FViewport->Context());
  TContext3D* passContext = GetRenderPassContext();
  // Internal passes and passes without a context get no entry in the viewport's table.
  if (!viewportContext || !passContext || IsInternalRenderPass())
    return;
  const std::string key = TableKey();
  TRenderPasses* table = viewportContext->GetRenderPasses();
  TRenderPass* entry = nullptr;
  // A missing key or a nil entry gets a new entry; release hands ownership to the table.
  if (!table->TryGetValue(key, entry) || !entry) {
    entry = TRenderPass::Create(passContext, this).release();
    entry->SetId(key);
    table->AddOrSetValue(key, entry);
  }
  // Done for existing entries too, so an entry found under the key carries the current Id, type
  // and method.
  entry->SetId(key);
  entry->Set_Type(FType);
  entry->SetMethod(FMethod);
  // The intermediate list follows the entry's type.
  if (FType == TRenderPassType::Intermediate)
    viewportContext->AddIntermediatePass(entry);
  else
    viewportContext->RemoveIntermediatePass(entry);
  // The handlers capture this; BeforeDestruction unlinks the viewport, which removes the entry
  // before the controller goes.
  entry->SetOnBeginRendering(
      [this](TContext3D* AContext, int32_t ACount, TRenderPass* APass) { HandleBeginRendering(AContext, ACount, APass); });
  entry->SetOnEndRendering(
      [this](TContext3D* AContext, int32_t ACount, TRenderPass* APass) { HandleEndRendering(AContext, ACount, APass); });
  // Lets a subclass finish the entry once it is fully set up; the voxelize pass binds its material
  // event here.
  DoOnRenderPassUpdated(entry);
}

// Unlike UpdateRenderPass, this entry uses FId rather than TableKey, goes into no table and
// belongs to the caller; it is nil without a context.
TOwned<TRenderPass> TVantrelRenderPassController::CreateRenderPassInstance() {
  TContext3D* context = GetRenderPassContext();
  if (!context)
    return nullptr;
  TOwned<TRenderPass> entry = TRenderPass::Create(context, this);
  entry->SetId(FId);
  entry->Set_Type(FType);
  entry->SetMethod(FMethod);
  entry->SetOnBeginRendering(
      [this](TContext3D* AContext, int32_t ACount, TRenderPass* APass) { HandleBeginRendering(AContext, ACount, APass); });
  entry->SetOnEndRendering(
      [this](TContext3D* AContext, int32_t ACount, TRenderPass* APass) { HandleEndRendering(AContext, ACount, APass); });
  return entry;
}

// Both keys are removed; when they are the same, the second lookup finds nothing after the first
// removal. A nil entry is removed from the table without touching the intermediate list.
void TVantrelRenderPassController::RemoveFromContextPasses(TContext3D* AContext, const std::string& AOldKey,
                                                           const std::string& ANewKey) {
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  if (!context)
    return;
  TRenderPasses* table = context->GetRenderPasses();
  for (const std::string& key : {AOldKey, ANewKey}) {
    TRenderPass* entry = nullptr;
    if (!table->TryGetValue(key, entry))
      continue;
    if (entry)
      context->RemoveIntermediatePass(entry);
    table->Remove(key);
  }
}

// The viewport's context is its current renderer's; while a pass renders that is the pass's, so
// the main renderer's table is cleaned as well: an entry must never outlive its controller.
void TVantrelRenderPassController::RemoveFromViewportPasses(const std::string& AOldKey, const std::string& ANewKey) {
  if (!FViewport)
    return;
  TContext3D* current = FViewport->Context();
  RemoveFromContextPasses(current, AOldKey, ANewKey);
  TRenderer* main = FViewport->MainPassRenderer();
  // The comparison keeps the same table from being cleaned twice when the pass is not rendering.
  if (main && main->GetSharedContext() != current)
    RemoveFromContextPasses(main->GetSharedContext(), AOldKey, ANewKey);
}

// A pass without Id is entered in the table like any other, under a key of its own. Under the one
// empty Id, a second pass without Id would replace the first's entry, and the first would never run
// again; the table does not free an entry under the empty Id either, so the replaced one leaked.
std::string TVantrelRenderPassController::TableKey() const {
  if (!FId.empty())
    return FId;
  // The control character keeps the key apart from any Id a program would choose.
  return "\x01" + ClassName() + Format("@%d", reinterpret_cast<intptr_t>(this));
}

void TVantrelRenderPassController::SetId(const std::string& AValue) {
  // The old key is taken before FId changes. Changing Id from empty to Blur removes the
  // address-based key and Blur; setting the same Id removes nothing but still has the viewport
  // update its passes.
  const std::string oldKey = TableKey();
  const bool changed = FId != AValue;
  FId = AValue;
  if (changed)
    RemoveFromViewportPasses(oldKey, TableKey());
  if (FViewport)
    FViewport->UpdateRenderPasses();
}

// The entry is not touched here; the viewport's UpdateRenderPasses carries the new type into it.
void TVantrelRenderPassController::Set_Type(TRenderPassType AValue) {
  FType = AValue;
  if (FViewport)
    FViewport->UpdateRenderPasses();
}

void TVantrelRenderPassController::SetName(const std::string& AName) {
  inherited::SetName(AName);
  // At design time the Id follows the component name, so renaming the pass moves its table entry.
  if (ComponentState().Contains(TComponentStateItem::csDesigning))
    SetId(AName);
}

void TVantrelRenderPassController::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation == TOperation::opRemove) {
    // While the pass itself is being destroyed only the pointer is cleared; SetViewport would
    // reset a renderer that is about to be released.
    if (AComponent == FViewport) {
      if (ComponentState().Contains(TComponentStateItem::csDestroying))
        FViewport = nullptr;
      else
        SetViewport(nullptr);
    }
    if (FShader && AComponent == FShader->InputPass())
      FShader->SetInputPass(nullptr);
  }
  // The lists receive every notification and act only on removals.
  if (FAllowedControls)
    FAllowedControls->Notification(AComponent, AOperation);
  if (FIgnoredControls)
    FIgnoredControls->Notification(AComponent, AOperation);
}

// ---- Sizes ------------------------------------------------------------------------------------------

void TVantrelRenderPassController::SetViewportSize(const TPoint& AValue) {
  // Unlike the separate width and height setters, this setter resizes the renderer at once.
  FViewportSize = AValue;
  FlagMatrices();
  ResizeRenderer(FViewportSize, FViewportScale);
}

// Reading the width also resizes the renderer to the stored size and scale; reading the height
// does not.
int32_t TVantrelRenderPassController::GetViewportWidth() {
  FlagMatrices();
  ResizeRenderer(FViewportSize, FViewportScale);
  return FViewportSize.X;
}

void TVantrelRenderPassController::SetViewportWidth(int32_t AValue) {
  FViewportSize.X = AValue;
  FlagMatrices();
}

int32_t TVantrelRenderPassController::GetViewportHeight() {
  FlagMatrices();
  return FViewportSize.Y;
}

void TVantrelRenderPassController::SetViewportHeight(int32_t AValue) {
  FViewportSize.Y = AValue;
  FlagMatrices();
}

// Size precedence: the pass's own size, then the caller's size when both sides are positive, then
// the context's size. For example, with no own size, AWidth 0, a context of 800 x 600 at scale 2,
// and ScaleViewportSize with scale 0.5: 800 x 600 becomes 400 x 300, then 800 x 600.
TPoint TVantrelRenderPassController::ComputeRenderingSize(TContext3D*, int32_t AWidth, int32_t AHeight) {
  TContext3D* context = GetRenderPassContext();
  if (!context)
    return {0, 0};
  TPoint size;
  if (FOverwriteViewportSize)
    size = FViewportSize;
  else if (AWidth > 0 && AHeight > 0)
    size = {AWidth, AHeight};
  else
    size = {context->Width(), context->Height()};
  if (FScaleViewportSize)
    size = {Rounded(double(size.X) * FViewportScale), Rounded(double(size.Y) * FViewportScale)};
  return {Rounded(double(size.X) * context->Scale()), Rounded(double(size.Y) * context->Scale())};
}

// ---- Colour -----------------------------------------------------------------------------------------

void TVantrelRenderPassController::SetOverwriteColor(bool AValue) { FOverwriteColor = AValue; }

void TVantrelRenderPassController::SetBackgroundColor(TAlphaColor AValue) { FBackgroundColor = AValue; }

// The colour is the pass's own when OverwriteColor is set, else the viewport's, else opaque black;
// nothing is set without a renderer.
void TVantrelRenderPassController::ApplyBackgroundColor() {
  if (!GetRenderer())
    return;
  if (FOverwriteColor)
    SetRendererColor(TAlphaColorF::Create(FBackgroundColor));
  else if (FViewport)
    SetRendererColor(TAlphaColorF::Create(FViewport->GetColor()));
  else
    SetRendererColor(TAlphaColorF::Create(0, 0, 0, 1));
}

// ---- One frame --------------------------------------------------------------------------------------

void TVantrelRenderPassController::BindRenderer() {
  // Binding comes before the scene begins; UnbindRenderer ends the scene before it unbinds, in the
  // reverse order.
  if (auto* context = dynamic_cast<TVantrelContext*>(GetRenderPassContext())) {
    context->BindDefaultBuffer();
    context->BeginSceneRendering();
  }
}

void TVantrelRenderPassController::UnbindRenderer() {
  if (auto* context = dynamic_cast<TVantrelContext*>(GetRenderPassContext())) {
    context->EndSceneRendering();
    context->UnbindDefaultBuffer();
  }
}

void TVantrelRenderPassController::BeginRenderPassRendering(TContext3D*, TAlphaColor, float, uint32_t) {
  TContext3D* context = GetRenderPassContext();
  if (!FViewport || !context)
    return;
  // The viewport's current renderer is saved and replaced by the pass's, so the viewport context
  // is the pass's while the pass renders, and lights are applied to that context.
  FPreviousRenderer = FViewport->CurrentRenderer();
  FViewport->SetCurrentRenderer(GetRenderer());
  FViewport->ApplyLightSettings(context);
  BindRenderer();
}

void TVantrelRenderPassController::EndRenderPassRendering(TContext3D*) {
  if (!GetRenderPassContext())
    return;
  UnbindRenderer();
  TRenderer* previous = GetPreviousRenderer();
  if (FViewport)
    FViewport->SetCurrentRenderer(previous);
  // A Post pass attaches its renderer to the one it follows; GetPreviousRenderTexture then reads
  // the attached renderer's composite texture.
  if (FType == TRenderPassType::Post && previous)
    previous->SetAttachedRenderer(GetRenderer());
}

void TVantrelRenderPassController::HandleBeginRendering(TContext3D*, int32_t ACount, TRenderPass* APass) {
  // A clear held back by an iteration that never reached its draw is not this iteration's.
  FHeldClear.reset();
  if (OnBeginRender && GetRenderer())
    OnBeginRender(this, GetRenderPassContext(), ACount, APass);
  DoOnRenderPass(GetRenderPassContext(), ACount, APass);
}

void TVantrelRenderPassController::DoOnRenderPass(TContext3D*, int32_t ACount, TRenderPass* APass) {
  // Makes the next GetViewMatrix read the camera again; the camera and projection matrices are
  // saved so the camera matrix can be restored when the pass finishes.
  FRecalcViewMatrix = true;
  if (TContext3D* context = GetRenderPassContext()) {
    FPrevViewMatrix = context->CurrentCameraMatrix();
    FPrevProjMatrix = context->CurrentProjectionMatrix();
  }
  // The background colour is applied before OnBeginSetup, so a handler can still change the
  // renderer's colour.
  ApplyBackgroundColor();
  if (OnBeginSetup)
    OnBeginSetup(this, GetRenderPassContext(), ACount, APass);
}

void TVantrelRenderPassController::HandleEndRendering(TContext3D*, int32_t ACount, TRenderPass* APass) {
  DoOnRenderPassFinished(GetRenderPassContext(), ACount, APass);
  if (OnEndRender && GetRenderer())
    OnEndRender(this, GetRenderPassContext(), ACount, APass);
}

void TVantrelRenderPassController::DoOnRenderPassFinished(TContext3D*, int32_t ACount, TRenderPass* APass) {
  if (OnEndSetup && GetRenderer())
    OnEndSetup(this, GetRenderPassContext(), ACount, APass);
  FRecalcViewMatrix = true;
  // Restores the camera matrix saved in DoOnRenderPass; the projection matrix is not restored
  // here.
  if (TContext3D* context = GetRenderPassContext())
    context->SetCameraMatrix(FPrevViewMatrix);
}

// ---- RectToFBO drawing ------------------------------------------------------------------------------

void TVantrelRenderPassController::DrawRectangle(TVantrelContext& AContext, const TRect& ARect) {
  const TPoint size{ARect.Width(), ARect.Height()};
  // The buffers are rebuilt only when the rectangle's size changes, so a target of constant size
  // reuses them every frame.
  if (!FRectVBuffer || !FRectIBuffer || size != FRectLastSize) {
    FRectVBuffer = MakeOwned<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
    const float left = float(ARect.Left), top = float(ARect.Top);
    const float right = float(ARect.Right), bottom = float(ARect.Bottom);
    // Strip order is top-left, top-right, bottom-left, bottom-right; the v coordinate runs from 1
    // at the top to 0 at the bottom.
    const TPoint3D corners[4] = {{left, top, 0}, {right, top, 0}, {left, bottom, 0}, {right, bottom, 0}};
    const TPointF coords[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int index = 0; index < 4; ++index) {
      FRectVBuffer->SetVertices(index, corners[index]);
      FRectVBuffer->SetTexCoord(0, index, coords[index]);
    }
    FRectIBuffer = MakeOwned<TIndexBuffer>(0, TIndexFormat::UInt16);
    FRectLastSize = size;
  }
  AContext.DirectDrawPrimitives(TVantrelPrimitivesKind::TriangleStrip, FRectVBuffer->Buffer(),
                                FRectIBuffer->Buffer(), FRectVBuffer->GetVertexDeclarations(),
                                FRectVBuffer->VertexSize(), FRectVBuffer->Length(), FRectIBuffer->IndexSize(),
                                FRectIBuffer->Length());
}

// RenderToContext draws the rectangle over the context's full size (cs2DScene, identity matrix)
// with no depth or scissor test, and the pass materials of this library discard no fragment.
bool TVantrelRenderPassController::DrawReplacesTarget() const {
  return FMethod == TRenderPassMethod::RectToFBO && !FBlendings[0].Enabled;
}

void TVantrelRenderPassController::ClearBeforeDraw(TVantrelContext& AContext, TRenderTargets ATargets,
                                                   const TAlphaColorF& AColor, float ADepth, uint32_t AStencil,
                                                   bool AForceDraw) {
  // When the draw will replace the whole target, the clear is only kept for RenderToContext; any
  // other method clears at once and drops an older held clear.
  if (DrawReplacesTarget()) {
    FHeldClear = THeldClear{ATargets, AColor, ADepth, AStencil, AForceDraw};
    return;
  }
  FHeldClear.reset();
  if (TFrameBufferObject* buffer = AContext.GetDefaultFrameBuf())
    buffer->Clear(ATargets, AColor, ADepth, AStencil, AForceDraw);
}

// A clear held back for the draw is made when the draw does not happen (design time without a
// material, a scene that cannot begin): the target then shows the cleared colour, not the image an
// earlier frame left in it. A failure that raises leaves it: the frame fails with it.
// The rectangle is the full size of the pass's own context, which it draws into: the caller's is
// the size of the context running the pass table (the viewport's), and a pass of its own size (a
// 1024 x 1024 variance blur in a small viewport) drew only that much of its target.
void TVantrelRenderPassController::RenderToContext(TContext3D*, TTexture* ATexture, const TRect&,
                                                   const TPoint&) {
  // The held clear is taken out at once, so it is used at most once, whether or not the draw
  // happens.
  const std::optional<THeldClear> held = std::exchange(FHeldClear, std::nullopt);
  auto* context = dynamic_cast<TVantrelContext*>(GetRenderPassContext());
  if (!context)
    return;
  // The clear runs only when the draw did not happen and a clear was held.
  if (DrawFullTarget(*context, ATexture, TRect{0, 0, context->Width(), context->Height()}) || !held)
    return;
  if (TFrameBufferObject* buffer = context->GetDefaultFrameBuf())
    buffer->Clear(held->Targets, held->Color, held->Depth, held->Stencil, held->ForceDraw);
}

// Returns true only when a material drew the rectangle. At design time a wrong method, a missing
// texture or a missing material gives false; otherwise they raise, and a scene that cannot begin
// gives false.
bool TVantrelRenderPassController::DrawFullTarget(TVantrelContext& AContext, TTexture* ATexture,
                                                  const TRect& ARect) {
  if (FMethod != TRenderPassMethod::RectToFBO) {
    if (ContextDesignTime())
      return false;
    throw Exception(FMethod == TRenderPassMethod::RenderListToFBO ? SControllerRenderListUnsupported
                                                                  : SControllerUnknownMethodUnsupported);
  }
  if (!ATexture) {
    if (ContextDesignTime())
      return false;
    throw Exception(SControllerInvalidDestination);
  }
  if (!AContext.BeginSceneRendering())
    return false;
  // The scene ends and the context's blend table comes back also when the draw raises: a frame
  // that fails must not keep the scene (and with it the canvas lock) open.
  auto* material = dynamic_cast<TVantrelRenderPassMaterial*>(TMaterialSource::ValidMaterial(FShader.get()));
  // The guard exists only once the scene has begun, so EndSceneRendering always pairs a successful
  // begin.
  rtl::TScopeExit end([&AContext] { AContext.EndSceneRendering(); });
  if (!material) {
    if (!ContextDesignTime())
      throw Exception(SControllerMissingMaterial);
  } else {
    AContext.SetMatrix(TMatrix3D::Identity());
    AContext.SetContextStates({TContextState::cs2DScene, TContextState::csZTestOff,
                               TContextState::csZWriteOff, TContextState::csScissorOff,
                               TContextState::csFrontFace});
    const TBlendSettings saved = AContext.GetBlendings();
    AContext.SetBlendings(FBlendings);
    // Declared after the end guard, this one runs first on exit: blendings come back before the
    // scene ends.
    rtl::TScopeExit restore([&AContext, &saved] { AContext.SetBlendings(saved); });
    DrawRectangle(AContext, ARect);
  }
  return material != nullptr;
}

// ---- Matrices ---------------------------------------------------------------------------------------

TMatrix3D TVantrelRenderPassController::GetViewMatrix() {
  TContext3D* context = GetRenderPassContext();
  return context ? GetViewMatrix(context) : TMatrix3D::Identity();
}

// Cached until FRecalcViewMatrix is set. Sources in order: the viewport's camera, the pass
// context, the given context, then identity.
TMatrix3D TVantrelRenderPassController::GetViewMatrix(TContext3D* AContext) {
  if (FRecalcViewMatrix) {
    TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr;
    if (camera)
      FViewMatrix = camera->CameraMatrix();
    else if (TContext3D* context = GetRenderPassContext())
      FViewMatrix = context->CurrentCameraMatrix();
    else if (AContext)
      FViewMatrix = AContext->CurrentCameraMatrix();
    else
      FViewMatrix = TMatrix3D::Identity();
    FRecalcViewMatrix = false;
  }
  return FViewMatrix;
}

TMatrix3D TVantrelRenderPassController::GetProjectionMatrix() {
  TContext3D* context = GetRenderPassContext();
  return context ? GetProjectionMatrix(context) : TMatrix3D::Identity();
}

TMatrix3D TVantrelRenderPassController::GetProjectionMatrix(TContext3D*) {
  if (!FRecalcProjMatrix)
    return FProjMatrix;
  TContext3D* context = GetRenderPassContext();
  // A pass with its own size builds a perspective from the camera's angle, in degrees and 45
  // without a camera, and its own aspect: 1024 x 512 gives 2, and a height of 0 gives 1.
  if (FOverwriteViewportSize) {
    TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr;
    const double angle = camera ? camera->AngleOfView() : 45.0;
    const float aspect = FViewportSize.Y == 0 ? 1.0f : float(FViewportSize.X) / float(FViewportSize.Y);
    float nearPlane = TVantrelContextShared::StartNearPlane;
    float farPlane = TVantrelContextShared::StartFarPlane;
    if (auto* framework = dynamic_cast<TVantrelContext*>(context)) {
      nearPlane = framework->GetNearPlane();
      farPlane = framework->GetFarPlane();
    }
    FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(float(angle * std::numbers::pi / 180.0), aspect, nearPlane,
                                                    farPlane);
  } else {
    // Without a context the cache stays flagged.
    if (!context)
      return FProjMatrix;
    FProjMatrix = context->CurrentProjectionMatrix();
  }
  FRecalcProjMatrix = false;
  return FProjMatrix;
}

TMatrix3D TVantrelRenderPassController::GetTextureMatrix(TContext3D*, bool AUseBias) {
  // The bias is applied after the texture matrix, so clip coordinates come out in the 0 .. 1
  // texture range.
  return AUseBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

TMatrix3D TVantrelRenderPassController::GetCurrentModelViewProjectionMatrix() {
  TContext3D* context = GetRenderPassContext();
  return context ? context->CurrentModelViewProjectionMatrix() : TMatrix3D::Identity();
}

// ---- Output and input -------------------------------------------------------------------------------

TTexture* TVantrelRenderPassController::GetOutputTexture() {
  if (!FViewport)
    return nullptr;
  if (TVantrelTextureBitmap* texture = GetFBOTexture())
    return texture->Texture();
  // A linked pass without a composite texture logs a debug message and returns nil.
  Log::d(Format(SControllerOutputNotAssigned, ClassName()));
  return nullptr;
}

void TVantrelRenderPassController::SetInputPass(TVantrelRenderPassController* APass) {
  // Nothing happens without a material source. Otherwise the free notification moves from the old
  // input pass to the new one.
  if (!FShader)
    return;
  TVantrelRenderPassController* input = FShader->InputPass();
  RelinkWatched(*this, input, APass);
  FShader->SetInputPass(APass);
}

TVantrelRenderPassController* TVantrelRenderPassController::GetInputPass() const {
  return FShader ? FShader->InputPass() : nullptr;
}

// ---- Controls ---------------------------------------------------------------------------------------

TVantrelManagedControls* TVantrelRenderPassController::GetAllowedControls() {
  if (!FAllowedControls)
    FAllowedControls = MakeOwned<TVantrelManagedControls>(this);
  return FAllowedControls.get();
}

void TVantrelRenderPassController::SetAllowedControls(const TVantrelManagedControls* AValue) {
  GetAllowedControls()->Assign(AValue);
}

TVantrelManagedControls* TVantrelRenderPassController::GetIgnoredControls() {
  if (!FIgnoredControls)
    FIgnoredControls = MakeOwned<TVantrelManagedControls>(this);
  return FIgnoredControls.get();
}

void TVantrelRenderPassController::SetIgnoredControls(const TVantrelManagedControls* AValue) {
  GetIgnoredControls()->Assign(AValue);
}

void TVantrelRenderPassController::AddControl(TVantrelManagedControls& AList, TControl3D* ACtrl) {
  // The Contains test skips nil, duplicate and already visited controls, which also ends the
  // recursion when sub-meshes or owned components lead back to a control already in the list.
  if (!ACtrl || AList.Contains(ACtrl))
    return;
  AList.Add(ACtrl);
  FreeNotification(ACtrl);
  // A mesh's sub-meshes go with it, also those it does not own.
  if (auto* mesh = dynamic_cast<TVantrelMesh*>(ACtrl))
    for (TVantrelMesh* subMesh : mesh->Meshes())
      AddControl(AList, subMesh);
  // Owned 3D controls are added as well, at every depth.
  for (int index = 0; index < ACtrl->ComponentCount(); ++index)
    if (auto* owned = dynamic_cast<TControl3D*>(ACtrl->Components(index)))
      AddControl(AList, owned);
}

void TVantrelRenderPassController::AllowControl(TControl3D* ACtrl) { AddControl(*GetAllowedControls(), ACtrl); }

void TVantrelRenderPassController::IgnoreControl(TControl3D* ACtrl) { AddControl(*GetIgnoredControls(), ACtrl); }

// A nil control is always ignored. With any allowed item, a control must be allowed and not
// ignored: allowed {A} and ignored {A} ignore both A and B. With no allowed items, only the
// ignored list counts.
bool TVantrelRenderPassController::IsControlIgnored(TControl3D* ACtrl) {
  if (!ACtrl)
    return true;
  const bool ignored = GetIgnoredControls()->Contains(ACtrl);
  if (GetAllowedControls()->Count() > 0)
    return !FAllowedControls->Contains(ACtrl) || ignored;
  return ignored;
}

// ---- Pass materials ---------------------------------------------------------------------------------

void TVantrelRenderPassMaterial::BeforeDestruction() {
  // The linked program is removed while both stage pointers are still set; the stages are then
  // unregistered and cleared before the inherited teardown.
  if (FVertexShader || FPixelShader)
    TVantrelContext::RemoveProgram(FVertexShader, FPixelShader);
  TShaderManager::UnregisterShader(FVertexShader);
  TShaderManager::UnregisterShader(FPixelShader);
  FVertexShader = nullptr;
  FPixelShader = nullptr;
  inherited::BeforeDestruction();
}

// With a viewport, the texture comes from the pass's previous renderer, or the main renderer when
// there is none, and from that renderer's attached renderer when a Post pass set one. Without a
// viewport it is the context's current texture.
TTexture* TVantrelRenderPassMaterial::GetPreviousRenderTexture(TContext3D* AContext) {
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  if (!context || !FSource || !FSource->OwnerPass())
    return nullptr;
  TVantrelRenderPassController* pass = FSource->OwnerPass();
  if (TVantrelViewport* viewport = pass->GetViewport()) {
    TRenderer* renderer = pass->GetPreviousRenderer();
    if (!renderer)
      renderer = viewport->MainPassRenderer();
    if (!renderer)
      return nullptr;
    TRenderer* source = renderer->GetAttachedRenderer() ? renderer->GetAttachedRenderer() : renderer;
    TVantrelTextureBitmap* texture = source->GetCompositeTexture();
    return texture ? texture->Texture() : nullptr;
  }
  return context->GetCurrentTexture();
}

void TVantrelRenderPassMaterialSource::SetInputPass(TVantrelRenderPassController* AValue) {
  // Setting the same pass again does not call DoChange.
  if (AValue == FInputPass)
    return;
  FInputPass = AValue;
  DoChange();
}

// ---- Unit -------------------------------------------------------------------------------------------

namespace {
int ControllerInitCount = 0;
}

// Counted: only the first call registers the classes. The last matching FinalizeController
// unregisters them in reverse order, and calls with a count of 0 are ignored.
void InitializeController() {
  if (ControllerInitCount++ > 0)
    return;
  RegisterClass(TVantrelController::StaticClass());
  RegisterClass(TVantrelRenderPassController::StaticClass());
}

void FinalizeController() {
  if (ControllerInitCount == 0 || --ControllerInitCount > 0)
    return;
  UnRegisterClass(TVantrelRenderPassController::StaticClass());
  UnRegisterClass(TVantrelController::StaticClass());
}

} // namespace vantrel
