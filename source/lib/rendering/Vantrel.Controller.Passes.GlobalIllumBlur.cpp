/*
 * Builds the global illumination blur from three parts: a blur material that starts with a blur
 * amount of 1 and keeps its input as set, a source that creates that material, and a blur pass
 * linked to one global illumination pass whose output it hands to the material. SetGlobalIllumPass
 * links the pass and refreshes the input at once, while UpdateTexture defers the refresh to the
 * next DoOnRenderPass. InitializeGlobalIllumBlurPass registers the pass as the composite
 * renderer's internal pass, enabled only while the renderer's detail is above zero.
 */
#include "rendering/Vantrel.Controller.Passes.GlobalIllumBlur.h"

#include "rendering/Vantrel.Renderer.h"

namespace vantrel {

RTL_DEFINE_CLASS(TGlobalIllumBlurMaterial, "Vantrel.Controller.Passes.GlobalIllumBlur")
RTL_DEFINE_CLASS(TGlobalIllumBlurMaterialSource, "Vantrel.Controller.Passes.GlobalIllumBlur")
RTL_DEFINE_CLASS(TVantrelRenderPassGlobalIllumBlur, "Vantrel.Controller.Passes.GlobalIllumBlur")

void TGlobalIllumBlurMaterial::AfterConstruction() {
  inherited::AfterConstruction();
  // Runs after the base construction so that it overrides the blur material's default amount.
  FBlurAmount = 1.0f;
}

TOwned<TMaterial> TGlobalIllumBlurMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TVantrelRenderPassMaterial::Create<TGlobalIllumBlurMaterial>(this);
}

TOwned<TVantrelRenderPassMaterialSource> TVantrelRenderPassGlobalIllumBlur::CreateShader() {
  return TVantrelRenderPassMaterialSource::Create<TGlobalIllumBlurMaterialSource>(this);
}

void TVantrelRenderPassGlobalIllumBlur::Link(TVantrelRenderPassController* AValue) {
  // Every change to the link goes through here, so BeforeDestruction's Link(nullptr) releases
  // whatever SetGlobalIllumPass linked.
  RelinkWatched(*this, FGlobalIllumPass, AValue);
}

void TVantrelRenderPassGlobalIllumBlur::SetGlobalIllumPass(TVantrelRenderPassController* AValue) {
  Link(AValue);
  RefreshInput();
}

void TVantrelRenderPassGlobalIllumBlur::RefreshInput() {
  // Cleared first, so a pending request is consumed even when there is no material or pass to
  // refresh from.
  FDoUpdateTexture = false;
  TBlurMaterial* material = Material();
  if (!material || !FGlobalIllumPass)
    return;
  // Forgetting the base lets the blur's next first iteration take the new input instead of
  // restoring the one it kept.
  FTargets.ForgetBase();
  material->SetInputTexture(FGlobalIllumPass->GetOutputTexture());
}

void TVantrelRenderPassGlobalIllumBlur::DoOnRenderPass(TContext3D* AContext, int32_t ACount, TRenderPass* APass) {
  // The blur's own per-iteration work runs before the refresh, so a refresh takes effect on the
  // next iteration.
  TVantrelRenderPassBlur::DoOnRenderPass(AContext, ACount, APass);
  if (FDoUpdateTexture)
    RefreshInput();
}

void TVantrelRenderPassGlobalIllumBlur::Notification(TComponent* AComponent, TOperation AOperation) {
  TVantrelRenderPassBlur::Notification(AComponent, AOperation);
  // Only the pointer is cleared; the material keeps the input texture it last received.
  if (AOperation == TOperation::opRemove && AComponent && AComponent == FGlobalIllumPass)
    FGlobalIllumPass = nullptr;
}

void TVantrelRenderPassGlobalIllumBlur::BeforeDestruction() {
  Link(nullptr);
  TVantrelRenderPassBlur::BeforeDestruction();
}

// ---- Unit -------------------------------------------------------------------------------------------

namespace {
TUnitInitCount GlobalIllumBlurInitCount;
}

void InitializeGlobalIllumBlurPass() {
  TInternalPassBinding binding;
  binding.Class = &TVantrelRenderPassGlobalIllumBlur::StaticClass();
  binding.Configure = [](TVantrelRenderPassController& AController, TCompositeRenderer& ARenderer) {
    auto& pass = static_cast<TVantrelRenderPassGlobalIllumBlur&>(AController);
    // A detail of zero disables the pass, and the renderer's softness becomes the blur amount.
    pass.SetEnabled(ARenderer.GetGlobalIllumDetail() > 0);
    pass.SetBlurAmount(ARenderer.GetGlobalIllumSoftness());
    pass.SetGlobalIllumPass(ARenderer.GetInternalController(TInternalPassKind::GlobalIllum));
  };
  binding.Prepare = [](TVantrelRenderPassController& AController, TCompositeRenderer& ARenderer, bool AFirstRun) {
    // Only the first run relinks, and relinking also refreshes the input from the global
    // illumination pass's current output.
    if (AFirstRun)
      static_cast<TVantrelRenderPassGlobalIllumBlur&>(AController)
          .SetGlobalIllumPass(ARenderer.GetInternalController(TInternalPassKind::GlobalIllum));
  };
  // Counted like the other pass units, so only the first call registers.
  InitializeInternalPassUnit(GlobalIllumBlurInitCount, TVantrelRenderPassGlobalIllumBlur::StaticClass(),
                             TInternalPassKind::GlobalIllumBlur, std::move(binding));
}

void FinalizeGlobalIllumBlurPass() {
  FinalizeInternalPassUnit(GlobalIllumBlurInitCount, TVantrelRenderPassGlobalIllumBlur::StaticClass(),
                           TInternalPassKind::GlobalIllumBlur);
}

} // namespace vantrel
