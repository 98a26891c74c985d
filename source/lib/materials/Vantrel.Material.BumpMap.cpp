/*
 * Defines the bump-map material and its source. The material adds the SPECULARMAP define to its
 * vertex and fragment shader nodes, after the inherited builder step has run. The source adds a
 * specular-map bitmap entry ahead of the inherited entries, inside one batched update. It also
 * publishes a SpecularMap property that is not stored. Initialize and finalize register and
 * unregister the source class through a unit counter.
 */
#include "materials/Vantrel.Material.BumpMap.h"

#include "materials/Vantrel.Material.Default.GLSL.h"
#include "materials/Vantrel.Material.Variant.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelBumpMapMaterial, "Vantrel.Material.BumpMap")
RTL_DEFINE_CLASS(TVantrelBumpMapMaterialSource, "Vantrel.Material.BumpMap", &TVantrelBumpMapMaterialSource::RegisterProperties)

namespace {
TUnitInitCount MaterialBumpMapInitCount;
} // namespace

void TVantrelBumpMapMaterial::CreateVertexShaderBuilder() {
  inherited::CreateVertexShaderBuilder();
  // The inherited builder step runs first, so the define is added to the node that step leaves in
  // place.
  for (const char* name : {"SPECULARMAP"})
    GetVertexShaderNode()->AddDefine(name);
}

void TVantrelBumpMapMaterial::CreateFragmentShaderBuilder() {
  inherited::CreateFragmentShaderBuilder();
  for (const char* name : {"SPECULARMAP"})
    GetFragmentShaderNode()->AddDefine(name);
}

TOwned<TMaterial> TVantrelBumpMapMaterialSource::CreateMaterial() {
  return MakeOwned<TVantrelBumpMapMaterial>(this);
}

void TVantrelBumpMapMaterialSource::UpdateBitmapEntries() {
  DefaultMaterial()->Batched([&] {
    // Added inside the batch and before the inherited entries, so the pool is rebuilt once with
    // this entry already present.
    AddBitmap("SpecularMapTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedByte,
              false, true, true, TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
    inherited::UpdateBitmapEntries();
  });
}

void TVantrelBumpMapMaterialSource::RegisterProperties(TPropertyList& AList) {
  using T = TVantrelBumpMapMaterialSource;
  // Stored(false) keeps the property out of the component's stored data.
  AList.Add("SpecularMap", &T::GetSpecularMap, &T::SetSpecularMap).Stored(false);
}

void InitializeMaterialBumpMap() {
  InitializeClassUnit(MaterialBumpMapInitCount, TVantrelBumpMapMaterialSource::StaticClass());
}

void FinalizeMaterialBumpMap() {
  FinalizeClassUnit(MaterialBumpMapInitCount, TVantrelBumpMapMaterialSource::StaticClass());
}

} // namespace vantrel
