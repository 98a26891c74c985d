/*
 * Defines the Lambert material kind and its source. Once constructed, the material switches to the
 * Lambert shading model with lighting on and specular off. The source makes such materials and
 * publishes the shared lit-variant properties. The Initialize and Finalize functions register and
 * unregister the source class through one counter.
 */
#include "materials/Vantrel.Material.Lambert.h"

#include "materials/Vantrel.Material.Default.GLSL.h"
#include "materials/Vantrel.Material.Variant.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelLambertMaterial, "Vantrel.Material.Lambert")
RTL_DEFINE_CLASS(TVantrelLambertMaterialSource, "Vantrel.Material.Lambert", &TVantrelLambertMaterialSource::RegisterProperties)

namespace {
TUnitInitCount MaterialLambertInitCount;
} // namespace

void TVantrelLambertMaterial::AfterConstruction() {
  inherited::AfterConstruction();
  // Passing std::nullopt leaves the shininess as the parent set it.
  ApplyShadingModelPreset(*this, TVantrelShadingModel::smLambert, std::nullopt, false);
}

TOwned<TMaterial> TVantrelLambertMaterialSource::CreateMaterial() {
  return MakeOwned<TVantrelLambertMaterial>(this);
}

void TVantrelLambertMaterialSource::RegisterProperties(TPropertyList& AList) {
  PublishLitVariant<TVantrelLambertMaterialSource>(AList);
}

void InitializeMaterialLambert() {
  InitializeClassUnit(MaterialLambertInitCount, TVantrelLambertMaterialSource::StaticClass());
}

void FinalizeMaterialLambert() {
  FinalizeClassUnit(MaterialLambertInitCount, TVantrelLambertMaterialSource::StaticClass());
}

} // namespace vantrel
