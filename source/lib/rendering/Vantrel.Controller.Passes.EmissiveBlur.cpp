/*
 * Connects the emissive blur pass to the composite renderer. The material source creates the blur
 * material, and the pass shows that material's input texture as its emissive texture. A
 * reference-counted unit registers an internal pass binding whose callbacks copy the renderer's
 * emissive blur amount, and before rendering its emissive texture, into the pass.
 */
#include "rendering/Vantrel.Controller.Passes.EmissiveBlur.h"

#include "rendering/Vantrel.Renderer.h"

namespace vantrel {

RTL_DEFINE_CLASS(TEmissiveBlurMaterial, "Vantrel.Controller.Passes.EmissiveBlur")
RTL_DEFINE_CLASS(TEmissiveBlurMaterialSource, "Vantrel.Controller.Passes.EmissiveBlur")
RTL_DEFINE_CLASS(TVantrelRenderPassEmissiveBlur, "Vantrel.Controller.Passes.EmissiveBlur")

TOwned<TMaterial> TEmissiveBlurMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TVantrelRenderPassMaterial::Create<TEmissiveBlurMaterial>(this);
}

TOwned<TVantrelRenderPassMaterialSource> TVantrelRenderPassEmissiveBlur::CreateShader() {
  return TVantrelRenderPassMaterialSource::Create<TEmissiveBlurMaterialSource>(this);
}

TTexture* TVantrelRenderPassEmissiveBlur::GetEmissiveTexture() const {
  return Material() ? Material()->InputTexture() : nullptr;
}

void TVantrelRenderPassEmissiveBlur::SetEmissiveTexture(TTexture* AValue) {
  // Without a material there is nowhere to keep the texture, so the call does nothing and FTargets
  // keeps its base.
  if (!Material())
    return;
  FTargets.ForgetBase();
  Material()->SetInputTexture(AValue);
}

// ---- Unit -------------------------------------------------------------------------------------------

namespace {
int EmissiveBlurInitCount = 0;
}

void InitializeEmissiveBlurPass() {
  // Only the first of nested calls registers the binding; later calls only raise the count, which
  // FinalizeEmissiveBlurPass lowers again.
  if (EmissiveBlurInitCount++ > 0)
    return;
  TInternalPassBinding binding;
  binding.Class = &TVantrelRenderPassEmissiveBlur::StaticClass();
  binding.Configure = [](TVantrelRenderPassController& AController, TCompositeRenderer& ARenderer) {
    static_cast<TVantrelRenderPassEmissiveBlur&>(AController)
        .SetBlurAmount(float(ARenderer.GetEmissiveBlur()));
  };
  // Prepare refreshes both the blur amount and the emissive texture, while Configure sets only the
  // amount; the bool argument is not read.
  binding.Prepare = [](TVantrelRenderPassController& AController, TCompositeRenderer& ARenderer, bool) {
    auto& pass = static_cast<TVantrelRenderPassEmissiveBlur&>(AController);
    pass.SetBlurAmount(float(ARenderer.GetEmissiveBlur()));
    pass.SetEmissiveTexture(ARenderer.GetEmissiveTexture());
  };
  RegisterInternalPass(TInternalPassKind::EmissiveBlur, std::move(binding));
}

void FinalizeEmissiveBlurPass() {
  // A finalize at count zero does nothing; the binding is unregistered only when the count falls
  // from one to zero.
  if (EmissiveBlurInitCount == 0 || --EmissiveBlurInitCount > 0)
    return;
  UnregisterInternalPass(TInternalPassKind::EmissiveBlur);
}

} // namespace vantrel
