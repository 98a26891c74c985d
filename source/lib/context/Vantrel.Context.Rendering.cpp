/*
 * Defines render passes, where each TRenderPass wraps a controller object that must implement
 * IRenderPassController and forwards enabled state, iterations, shader and context queries to it.
 * BeginScene saves the target context's viewport, lets the controller begin and resize the
 * viewport, and pushes the pass onto the context. EndScene undoes these steps through CloseScene
 * and RestoreScene. TRenderPasses is a dictionary of passes that frees a removed pass with a
 * non-empty id and picks the enabled passes of a type. The file also holds the TRenderContext and
 * fog-settings factories.
 */
#include "context/Vantrel.Context.Rendering.h"

#include <utility>

#include "context/Vantrel.Context.h"
#include "rtl/exceptions.h"
#include "rtl/scope_exit.h"

namespace vantrel {

RTL_DEFINE_CLASS(TRenderPass, "Vantrel.Context.Rendering")
RTL_DEFINE_CLASS(TRenderPasses, "Vantrel.Context.Rendering")

namespace {

constexpr std::string_view SCannotBeginWithRenderingScene = "Cannot begin with rendering scene: %s";
constexpr std::string_view SFailedToEndRenderingScene = "Failed to end rendering scene: %s";
// The colour, depth and stencil a pass's frame buffer is cleared to.
constexpr TAlphaColor PassFill = 0xFF0000FF;
constexpr float PassDepth = 1.0f;
constexpr uint32_t PassStencil = 0;

// nullptr stays nullptr, but a controller that does not implement IRenderPassController throws
// EInvalidCast, so a pass can never be constructed with one.
IRenderPassController* ControlOf(TObject* AController) {
  if (!AController)
    return nullptr;
  auto* control = dynamic_cast<IRenderPassController*>(AController);
  if (!control)
    throw EInvalidCast(rtl::messages::InvalidCast);
  return control;
}

} // namespace

// ---- TRenderContext -----------------------------------------------------------------------------------

TRenderContext TRenderContext::Create(TContext3D*, TObject* AViewport, TRenderListProc ADefaultRenderingProc,
                                      TRenderListProc AListRenderingProc) {
  // The context argument is not stored; only the viewport and the two procedures go into the
  // result.
  return {AViewport, std::move(ADefaultRenderingProc), std::move(AListRenderingProc)};
}

// ---- TRenderPass ----------------------------------------------------------------------------------------

TRenderPass::TRenderPass(TContext3D* AContext, TObject* AController)
    : FContext(AContext), FController(AController), FControl(ControlOf(AController)) {}

TOwned<TRenderPass> TRenderPass::Create(TContext3D* AContext, TObject* AController) {
  return TOwned<TRenderPass>(Construct(new TRenderPass(AContext, AController)));
}

TContext3D* TRenderPass::GetContext() const {
  // Whenever there is a controller, its context wins, even if that context is nullptr; FContext is
  // used only when there is no controller.
  return FControl ? FControl->GetRenderPassContext() : FContext;
}

bool TRenderPass::GetEnabled() const {
  // Returns false without a controller, so a pass without one never runs.
  return FControl && FControl->GetEnabled();
}

void TRenderPass::SetEnabled(bool AValue) {
  if (FControl)
    FControl->SetEnabled(AValue);
}

int32_t TRenderPass::GetIterations() const {
  return FControl ? FControl->GetIterations() : 0;
}

bool TRenderPass::IsPrimitivesKindSupported(TPrimitivesKind AKind) const {
  // Without a controller, every primitive kind is accepted.
  return !FControl || FControl->IsPrimitivesKindSupported(AKind);
}

TObject* TRenderPass::GetControllerShader() const {
  return FControl ? FControl->GetShader() : nullptr;
}

bool TRenderPass::BeginScene() {
  TContext3D* target = GetContext();
  // A controller without a context right now (its renderer is being re-created, or it has none)
  // skips the frame; only a pass with neither controller nor context is an error.
  if (!target && FControl)
    return false;
  if (!target)
    RaiseContextException(this, SCannotBeginWithRenderingScene, ClassName());
  auto* context = dynamic_cast<TVantrelContext*>(target);
  // Enabled implies a controller.
  if (!context || !GetEnabled())
    return false;
  // The frame is counted before the skip check, so a skipped frame still counts; the skip request
  // is then consumed and this frame is not rendered.
  FControl->IncFrameCount();
  if (FControl->RenderingSkipped()) {
    FControl->ResetSkippedRendering();
    return false;
  }
  // The viewport is saved before the controller changes anything, so that RestoreScene can put it
  // back.
  context->GetContextSize(FOldViewport);
  FControl->BeginRenderPassRendering(context, PassFill, PassDepth, PassStencil);
  // This is set before the try so that CloseScene in the handler has a context to close.
  FSceneContext = context;
  try {
    const TPoint size = FControl->ComputeRenderingSize(context, context->Width(), context->Height());
    context->SetContextSize(0, 0, size.X, size.Y);
    if (TVantrelContext::HasAnyErrors())
      RaiseContextException(this, SCannotBeginWithRenderingScene, ClassName());
  } catch (...) {
    // Passes false because the pass was not yet pushed, so RestoreScene restores the viewport but
    // pops nothing.
    CloseScene(false);
    throw;
  }
  context->BeginRenderPass(this);
  return true;
}

void TRenderPass::EndScene() {
  if (!FSceneContext)
    return;
  // Errors are read before closing, so the scene is closed even on failure and the error is raised
  // only afterwards.
  const bool failed = TVantrelContext::HasAnyErrors();
  CloseScene(true);
  if (failed)
    RaiseContextException(this, SFailedToEndRenderingScene, ClassName());
}

void TRenderPass::CloseScene(bool APushed) {
  // FSceneContext is cleared first, so a second EndScene returns at once.
  TVantrelContext& context = *std::exchange(FSceneContext, nullptr);
  // The viewport is restored and the pass popped even if the controller's end throws.
  rtl::TScopeExit restore([this, &context, APushed] { RestoreScene(context, APushed); });
  FControl->EndRenderPassRendering(&context);
}

void TRenderPass::RestoreScene(TVantrelContext& AContext, bool APushed) {
  AContext.SetContextSize(FOldViewport);
  if (APushed)
    AContext.EndRenderPass();
}

// ---- TRenderPasses ------------------------------------------------------------------------------------

TOwned<TRenderPasses> TRenderPasses::Create(TContext3D* AContext) {
  return TOwned<TRenderPasses>(Construct(new TRenderPasses(AContext)));
}

TRenderPasses::~TRenderPasses() {
  // Here, while ValueNotify still reaches this class.
  Clear();
}

// Only passes with a non-empty id are freed on removal; any other pass is left to whoever owns it.
void TRenderPasses::ValueNotify(TRenderPass* const& AValue, TCollectionNotification AAction) {
  TDictionary::ValueNotify(AValue, AAction);
  if (AAction == TCollectionNotification::cnRemoved && AValue && !AValue->GetId().empty())
    AValue->Free();
}

std::vector<TRenderPass*> TRenderPasses::GetPreProcessingPasses() const {
  return EnabledPasses(TRenderPassType::Pre);
}

std::vector<TRenderPass*> TRenderPasses::GetPostProcessingPasses() const {
  return EnabledPasses(TRenderPassType::Post);
}

// The order follows the dictionary's Values, and null and disabled passes are left out.
std::vector<TRenderPass*> TRenderPasses::EnabledPasses(TRenderPassType AType) const {
  std::vector<TRenderPass*> result;
  for (TRenderPass* pass : Values())
    if (pass && pass->Get_Type() == AType && pass->GetEnabled())
      result.push_back(pass);
  return result;
}

// ---- TVantrelFogSettings ------------------------------------------------------------------------------

TVantrelFogSettings TVantrelFogSettings::Create(bool AEnabled, uint8_t AMode, float ADensity, float AStart,
                                                float AEnd) {
  // The fog colour starts as opaque black.
  return {AEnabled, AMode, ADensity, AStart, AEnd, TAlphaColorF::Create(0, 0, 0, 1)};
}

} // namespace vantrel
