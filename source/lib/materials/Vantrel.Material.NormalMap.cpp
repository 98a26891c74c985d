/*
 * Defines the normal-map material kind and its source. The material is preset to Blinn-Phong with
 * lighting and specular. Its vertex and fragment builders each get the same six defines after the
 * parent builds them. The source makes such materials and publishes the lit variant, the normal
 * and displacement maps, and the four displacement components.
 */
#include "materials/Vantrel.Material.NormalMap.h"

#include "materials/Vantrel.Material.Default.GLSL.h"
#include "materials/Vantrel.Material.Variant.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelNormalMapMaterial, "Vantrel.Material.NormalMap")
RTL_DEFINE_CLASS(TVantrelNormalMapMaterialSource, "Vantrel.Material.NormalMap", &TVantrelNormalMapMaterialSource::RegisterProperties)

namespace {
TUnitInitCount MaterialNormalMapInitCount;
} // namespace

void TVantrelNormalMapMaterial::AfterConstruction() {
  inherited::AfterConstruction();
  // One Batched call sets the shading model and the lit preset together; texturing takes the
  // default of SetLitPreset's third argument.
  Batched([&] {
    SetShadingModel(TVantrelShadingModel::smBlinnPhong);
    SetLitPreset(*this, true);
  });
}

void TVantrelNormalMapMaterial::CreateVertexShaderBuilder() {
  inherited::CreateVertexShaderBuilder();
  // The defines are added only after the parent has created the builder, because they go into its
  // node.
  for (const char* name : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"})
    GetVertexShaderNode()->AddDefine(name);
}

void TVantrelNormalMapMaterial::CreateFragmentShaderBuilder() {
  inherited::CreateFragmentShaderBuilder();
  for (const char* name : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"})
    GetFragmentShaderNode()->AddDefine(name);
}

TOwned<TMaterial> TVantrelNormalMapMaterialSource::CreateMaterial() {
  return MakeOwned<TVantrelNormalMapMaterial>(this);
}

void TVantrelNormalMapMaterialSource::RegisterProperties(TPropertyList& AList) {
  using T = TVantrelNormalMapMaterialSource;
  PublishLitVariant<T>(AList);
  // The two maps are not stored with the source; the four displacement numbers are.
  AList.Add("NormalMap", &T::GetNormalMap, &T::SetNormalMap).Stored(false);
  AList.Add("DisplacementMap", &T::GetDisplacementMap, &T::SetDisplacementMap).Stored(false);
  AList.Add("DisplacementX", &T::GetDisplacementX, &T::SetDisplacementX);
  AList.Add("DisplacementY", &T::GetDisplacementY, &T::SetDisplacementY);
  AList.Add("DisplacementZ", &T::GetDisplacementZ, &T::SetDisplacementZ);
  AList.Add("DisplacementDir", &T::GetDisplacementDir, &T::SetDisplacementDir);
}

void InitializeMaterialNormalMap() {
  InitializeClassUnit(MaterialNormalMapInitCount, TVantrelNormalMapMaterialSource::StaticClass());
}

void FinalizeMaterialNormalMap() {
  FinalizeClassUnit(MaterialNormalMapInitCount, TVantrelNormalMapMaterialSource::StaticClass());
}

} // namespace vantrel
