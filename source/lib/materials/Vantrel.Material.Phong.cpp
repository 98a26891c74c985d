/*
 * Defines the Phong material kind and its source. The material switches to the Phong shading model
 * with shininess 50, lighting and specular. The source makes such materials and publishes the
 * lit-variant properties, with its class registration kept by a counter.
 */
#include "materials/Vantrel.Material.Phong.h"

#include "materials/Vantrel.Material.Default.GLSL.h"
#include "materials/Vantrel.Material.Variant.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelPhongMaterial, "Vantrel.Material.Phong")
RTL_DEFINE_CLASS(TVantrelPhongMaterialSource, "Vantrel.Material.Phong", &TVantrelPhongMaterialSource::RegisterProperties)

namespace {
TUnitInitCount MaterialPhongInitCount;
} // namespace

void TVantrelPhongMaterial::AfterConstruction() {
  inherited::AfterConstruction();
  // Unlike the Lambert preset, this one sets a shininess and turns specular on.
  ApplyShadingModelPreset(*this, TVantrelShadingModel::smPhong, 50.0f, true);
}

TOwned<TMaterial> TVantrelPhongMaterialSource::CreateMaterial() {
  return MakeOwned<TVantrelPhongMaterial>(this);
}

void TVantrelPhongMaterialSource::RegisterProperties(TPropertyList& AList) {
  PublishLitVariant<TVantrelPhongMaterialSource>(AList);
}

void InitializeMaterialPhong() {
  InitializeClassUnit(MaterialPhongInitCount, TVantrelPhongMaterialSource::StaticClass());
}

void FinalizeMaterialPhong() {
  FinalizeClassUnit(MaterialPhongInitCount, TVantrelPhongMaterialSource::StaticClass());
}

} // namespace vantrel
