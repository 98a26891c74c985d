#pragma once
// The variance shadow-map store pass: a custom depth pass with the shadow-map pass's light view
// that stores, per texel, the first two moments of the light-space depth (m1, m2) in a two-channel
// half-float texture.

#include <string>

#include "rendering/Vantrel.Controller.Passes.SMStoreDepth.h"

namespace vantrel {

class TVSMStoreDepthMaterial : public TCustomDepthMaterial {
  RTL_CLASS(TVSMStoreDepthMaterial, TCustomDepthMaterial)
public:
  TVSMStoreDepthMaterial() = default;
  static std::string VertexMomentsText();
  static std::string PixelMomentsText();

protected:
  // Registers its own two shaders (the depth material's five are not made).
  void DoInitialize() override;
  // Raises the invalid-type error on a context that is not the framework's.
  void DoApply(TContext3D* AContext) override;
};

class TVSMStoreDepthMaterialSource : public TLightDepthMaterialSource {
  RTL_CLASS(TVSMStoreDepthMaterialSource, TLightDepthMaterialSource)
public:
  TVSMStoreDepthMaterialSource() = default;

protected:
  TOwned<TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassVSMStoreDepth : public TLightDepthPass {
  RTL_CLASS(TVantrelRenderPassVSMStoreDepth, TLightDepthPass)
public:
  explicit TVantrelRenderPassVSMStoreDepth(TComponent* AOwner, std::string AId = {})
      : TLightDepthPass(AOwner, std::move(AId)) {}

protected:
  TOwned<TVantrelRenderPassMaterialSource> CreateShader() override;
  void DoOnRenderPass(TContext3D* AContext, int32_t ACount, TRenderPass* APass) override;
  void DoOnRenderPassFinished(TContext3D* AContext, int32_t ACount, TRenderPass* APass) override;
  TPixelFormatEx DepthComponents() const override { return TPixelFormatEx::RG16F; }
  TPixelFormatEx DepthFormat() const override { return TPixelFormatEx::RG; }
};

void InitializeVSMStoreDepthPass();
void FinalizeVSMStoreDepthPass();

} // namespace vantrel
