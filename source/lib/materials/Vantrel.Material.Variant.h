#pragma once
// What the shading-model variants (Blinn, Phong, Lambert, NormalMap, BumpMap, POM, PBR,
// VertexColor) share: each is a preset of the default material and its source. The variants keep
// their own classes, since files store their class names and published properties; the preset
// each applies and the properties each publishes are said once here.

#include <optional>

#include "utils/Vantrel.Utils.UnitStart.h"
#include "materials/Vantrel.Material.Default.h"
#include "rtl/properties.h"

namespace vantrel {

// Lighting on, specular as ASpecular, texturing and the first texture as ATextured, in this order.
void SetLitPreset(TVantrelDefaultMaterial& AMaterial, bool ASpecular, bool ATextured = true);

// The preset of a plain shading-model variant, inside one rebuild: AModel written to the shader data
// (no change notification of its own: the rebuild follows), the shininess when given, then the lit
// switches with the first texture.
void ApplyShadingModelPreset(TVantrelDefaultMaterial& AMaterial, TVantrelShadingModel AModel,
                             std::optional<float> AShininess, bool ASpecular);

// Publishes UseLighting, UseSpecular, UseTexturing and UseTexture0 of the variant source T.
template <class T> void PublishLitSwitches(TPropertyList& AList) {
  AList.Add("UseLighting", &T::GetUseLighting, &T::SetUseLighting);
  AList.Add("UseSpecular", &T::GetUseSpecular, &T::SetUseSpecular);
  AList.Add("UseTexturing", &T::GetUseTexturing, &T::SetUseTexturing);
  AList.Add("UseTexture0", &T::GetUseTexture0, &T::SetUseTexture0);
}

// Publishes UseVertexColor and UseColorClipping of the variant source T.
template <class T> void PublishColorSwitches(TPropertyList& AList) {
  AList.Add("UseVertexColor", &T::GetUseVertexColor, &T::SetUseVertexColor);
  AList.Add("UseColorClipping", &T::GetUseColorClipping, &T::SetUseColorClipping);
}

// The published properties of a lit, textured variant: the lit switches, the colour switches and
// the texture, which the texture pool stores.
template <class T> void PublishLitVariant(TPropertyList& AList) {
  PublishLitSwitches<T>(AList);
  PublishColorSwitches<T>(AList);
  AList.Add("Texture", &T::GetTexture, &T::SetTexture).Stored(false);
}

} // namespace vantrel
