/*
 * Defines the parallax occlusion material kind and its source. The material is preset to a normal
 * intensity of 0.1 with lighting and specular. Its builders add the mapping defines, including
 * "POM" and "POM_DISCARD", so edge discarding starts on. The source forwards ParallaxDiscardEdges
 * to its default material and adds a "POMTexture" bitmap entry after the inherited ones. It
 * publishes the lit switches, the texture maps, the discard switch and the displacement
 * components.
 */
#include "materials/Vantrel.Material.POM.h"

#include "materials/Vantrel.Material.Default.GLSL.h"
#include "materials/Vantrel.Material.Variant.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelPOMMaterial, "Vantrel.Material.POM")
RTL_DEFINE_CLASS(TVantrelPOMMaterialSource, "Vantrel.Material.POM",
                 &TVantrelPOMMaterialSource::RegisterProperties)

namespace {
TUnitInitCount MaterialPOMInitCount;
} // namespace

void TVantrelPOMMaterial::AfterConstruction() {
  inherited::AfterConstruction();
  // The depth scale 0.1 goes through the setter: every apply writes the block's value from it, so
  // a value stored into the block alone was overwritten by the default 1.0 at the first draw (a
  // relief a whole texture deep). Test: EffectSourcesGL.ParallaxSourceDrawsWithItsPresetDepthScale.
  Batched([&] {
    SetNormalIntensity(0.1f);
    SetLitPreset(*this, true);
  });
}

void TVantrelPOMMaterial::CreateVertexShaderBuilder() {
  inherited::CreateVertexShaderBuilder();
  // "POM_DISCARD" is among the defaults, so GetParallaxDiscardEdges starts out true.
  for (const char* name :
       {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"})
    GetVertexShaderNode()->AddDefine(name);
}

void TVantrelPOMMaterial::CreateFragmentShaderBuilder() {
  inherited::CreateFragmentShaderBuilder();
  for (const char* name :
       {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"})
    GetFragmentShaderNode()->AddDefine(name);
}

bool TVantrelPOMMaterial::GetParallaxDiscardEdges() const {
  // Only the fragment builder is read; the setter keeps both builders in step.
  return DefinedFragment("POM_DISCARD");
}

void TVantrelPOMMaterial::SetParallaxDiscardEdges(bool AValue) {
  // Changed is called on either branch, even when the define was already in the requested state.
  AValue ? AddDefineBoth("POM_DISCARD") : RemoveDefineBoth("POM_DISCARD");
  Changed();
}

bool TVantrelPOMMaterialSource::GetParallaxDiscardEdges() const {
  // The cast assumes the default material is the TVantrelPOMMaterial that CreateMaterial makes.
  return static_cast<TVantrelPOMMaterial*>(DefaultMaterial())->GetParallaxDiscardEdges();
}

void TVantrelPOMMaterialSource::SetParallaxDiscardEdges(bool AValue) {
  static_cast<TVantrelPOMMaterial*>(DefaultMaterial())->SetParallaxDiscardEdges(AValue);
}

TOwned<TMaterial> TVantrelPOMMaterialSource::CreateMaterial() {
  return MakeOwned<TVantrelPOMMaterial>(this);
}

void TVantrelPOMMaterialSource::UpdateBitmapEntries() {
  DefaultMaterial()->Batched([&] {
    // The inherited entries come first and "POMTexture" follows, inside one Batched call on the
    // default material.
    inherited::UpdateBitmapEntries();
    AddBitmap("POMTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
              TVantrelTextureDataType::dtUnsignedByte, false, true, true, TContextShaderKind::PixelShader,
              TVantrelTextureKind::Texture2D);
  });
}

void TVantrelPOMMaterialSource::RegisterProperties(TPropertyList& AList) {
  using T = TVantrelPOMMaterialSource;
  PublishLitSwitches<T>(AList);
  AList.Add("Texture", &T::GetTexture, &T::SetTexture).Stored(false);
  AList.Add("NormalMap", &T::GetNormalMap, &T::SetNormalMap).Stored(false);
  AList.Add("ParallaxOcclusionMap", &T::GetParallaxOcclusionMap, &T::SetParallaxOcclusionMap).Stored(false);
  // The discard switch is stored, and its value is read back from the material's fragment define.
  AList.Add("ParallaxDiscardEdges", &T::GetParallaxDiscardEdges, &T::SetParallaxDiscardEdges);
  AList.Add("DisplacementMap", &T::GetDisplacementMap, &T::SetDisplacementMap).Stored(false);
  AList.Add("DisplacementX", &T::GetDisplacementX, &T::SetDisplacementX);
  AList.Add("DisplacementY", &T::GetDisplacementY, &T::SetDisplacementY);
  AList.Add("DisplacementZ", &T::GetDisplacementZ, &T::SetDisplacementZ);
  AList.Add("DisplacementDir", &T::GetDisplacementDir, &T::SetDisplacementDir);
}

void InitializeMaterialPOM() {
  InitializeClassUnit(MaterialPOMInitCount, TVantrelPOMMaterialSource::StaticClass());
}

void FinalizeMaterialPOM() {
  FinalizeClassUnit(MaterialPOMInitCount, TVantrelPOMMaterialSource::StaticClass());
}

} // namespace vantrel
