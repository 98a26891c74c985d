/*
 * Defines the PBR material kind and its source. In one Batched call, the material sets a dark
 * ambient, halves the displacement and selects the PBR shading model with lighting and specular.
 * It also turns on the albedo, metallic, roughness and AO texture switches. Its vertex builder
 * adds "PBR", while its fragment builder adds the "PBR_TEX" family, each on top of the shared
 * mapping defines. The source adds five bitmap entries after the inherited ones and publishes the
 * PBR textures and switches.
 */
#include "materials/Vantrel.Material.PBR.h"

#include "materials/Vantrel.Material.Default.GLSL.h"
#include "materials/Vantrel.Material.Variant.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelPBRMaterial, "Vantrel.Material.PBR")
RTL_DEFINE_CLASS(TVantrelPBRMaterialSource, "Vantrel.Material.PBR", &TVantrelPBRMaterialSource::RegisterProperties)

namespace {
TUnitInitCount MaterialPBRInitCount;
} // namespace

void TVantrelPBRMaterial::AfterConstruction() {
  inherited::AfterConstruction();
  Batched([&] {
    // A dark grey of 0.03 in each colour channel, at full alpha.
    FShaderData.Material[0].Ambient = TAlphaColorF::Create(0.03f, 0.03f, 0.03f, 1.0f);
    TVector3D& displacement = FShaderData.Material[0].Displacement;
    // Every component, W included, is halved: for example, a displacement of (0.2, 0.2, 0.2, 1)
    // becomes (0.1, 0.1, 0.1, 0.5).
    displacement = {displacement.X * 0.5f, displacement.Y * 0.5f, displacement.Z * 0.5f, displacement.W * 0.5f};
    // The shading model is written into the shader data directly rather than through a setter.
    FShaderData.ShadingModel = static_cast<int32_t>(TVantrelShadingModel::smPBR);
    SetNormalIntensity(0.1f);
    SetLitPreset(*this, true);
    // The emissive and specular texture switches stay as the parent left them.
    SetUsePBRAlbedoTexture(true);
    SetUsePBRMetallicTexture(true);
    SetUsePBRRoughnessTexture(true);
    SetUsePBRAOTexture(true);
  });
}

void TVantrelPBRMaterial::CreateVertexShaderBuilder() {
  inherited::CreateVertexShaderBuilder();
  for (const char* name : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "PBR"})
    GetVertexShaderNode()->AddDefine(name);
}

void TVantrelPBRMaterial::CreateFragmentShaderBuilder() {
  inherited::CreateFragmentShaderBuilder();
  // Only the fragment builder gets the per-texture switches; the vertex builder gets just "PBR".
  for (const char* name : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"})
    GetFragmentShaderNode()->AddDefine(name);
}

TOwned<TMaterial> TVantrelPBRMaterialSource::CreateMaterial() {
  return MakeOwned<TVantrelPBRMaterial>(this);
}

void TVantrelPBRMaterialSource::UpdateBitmapEntries() {
  // The inherited entries come first and the five new ones follow, all inside one Batched call on
  // the default material.
  DefaultMaterial()->Batched([&] {
    inherited::UpdateBitmapEntries();
    AddBitmap("MetalnessTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedByte,
              false, true, false, TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
    AddBitmap("RoughnessTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedByte,
              false, true, false, TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
    AddBitmap("AmbientOcclusionTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedByte,
              false, true, false, TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
    AddBitmap("EmissiveTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedByte,
              false, true, false, TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
    AddBitmap("SpecularMapTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedByte,
              false, true, false, TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
  });
}

void TVantrelPBRMaterialSource::RegisterProperties(TPropertyList& AList) {
  using T = TVantrelPBRMaterialSource;
  // The five textures are not stored with the source; the seven boolean switches are.
  AList.Add("MetalnessTexture", &T::GetMetalnessTexture, &T::SetMetalnessTexture).Stored(false);
  AList.Add("RoughnessTexture", &T::GetRoughnessTexture, &T::SetRoughnessTexture).Stored(false);
  AList.Add("AmbientOcclusionTexture", &T::GetAmbientOcclusionTexture, &T::SetAmbientOcclusionTexture).Stored(false);
  AList.Add("EmissiveTexture", &T::GetEmissiveTexture, &T::SetEmissiveTexture).Stored(false);
  AList.Add("SpecularMap", &T::GetSpecularMap, &T::SetSpecularMap).Stored(false);
  AList.Add("UseParallaxOcclusion", &T::GetUseParallaxOcclusion, &T::SetUseParallaxOcclusion);
  AList.Add("UsePBRAlbedoTexture", &T::GetUsePBRAlbedoTexture, &T::SetUsePBRAlbedoTexture);
  AList.Add("UsePBRMetallicTexture", &T::GetUsePBRMetallicTexture, &T::SetUsePBRMetallicTexture);
  AList.Add("UsePBRRoughnessTexture", &T::GetUsePBRRoughnessTexture, &T::SetUsePBRRoughnessTexture);
  AList.Add("UsePBRAOTexture", &T::GetUsePBRAOTexture, &T::SetUsePBRAOTexture);
  AList.Add("UsePBREmissiveTexture", &T::GetUsePBREmissiveTexture, &T::SetUsePBREmissiveTexture);
  AList.Add("UsePBRSpecularTexture", &T::GetUsePBRSpecularTexture, &T::SetUsePBRSpecularTexture);
}

void InitializeMaterialPBR() {
  InitializeClassUnit(MaterialPBRInitCount, TVantrelPBRMaterialSource::StaticClass());
}

void FinalizeMaterialPBR() {
  FinalizeClassUnit(MaterialPBRInitCount, TVantrelPBRMaterialSource::StaticClass());
}

} // namespace vantrel
