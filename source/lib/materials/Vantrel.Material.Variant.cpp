/*
 * Provides shared presets for the material kinds. One switches lighting on, with specular and
 * texturing chosen by the caller; the other also sets the shading model and an optional shininess,
 * all in one Batched call.
 */
#include "materials/Vantrel.Material.Variant.h"

namespace vantrel {

void SetLitPreset(TVantrelDefaultMaterial& AMaterial, bool ASpecular, bool ATextured) {
  AMaterial.SetUseLighting(true);
  AMaterial.SetUseSpecular(ASpecular);
  AMaterial.SetUseTexturing(ATextured);
  AMaterial.SetUseTexture0(ATextured);
}

void ApplyShadingModelPreset(TVantrelDefaultMaterial& AMaterial, TVantrelShadingModel AModel,
                             std::optional<float> AShininess, bool ASpecular) {
  AMaterial.Batched([&] {
    AMaterial.ShaderDataForPresets().ShadingModel = static_cast<int32_t>(AModel);
    // An empty AShininess keeps the current shininess.
    if (AShininess)
      AMaterial.SetShininess(*AShininess);
    SetLitPreset(AMaterial, ASpecular);
  });
}

} // namespace vantrel
