/*
 * Defines the Blinn-Phong material and its source. The source creates one material that it owns
 * and publishes the lit-variant properties. The material applies the Blinn-Phong shading preset
 * once construction finishes. The initialize and finalize pair registers and unregisters the
 * source class through a shared unit counter.
 */
#include "materials/Vantrel.Material.Blinn.h"

#include "materials/Vantrel.Material.Default.GLSL.h"
#include "materials/Vantrel.Material.Variant.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelBlinnMaterial, "Vantrel.Material.Blinn")
RTL_DEFINE_CLASS(TVantrelBlinnMaterialSource, "Vantrel.Material.Blinn", &TVantrelBlinnMaterialSource::RegisterProperties)

namespace {
TUnitInitCount MaterialBlinnInitCount;
} // namespace

void TVantrelBlinnMaterial::AfterConstruction() {
  inherited::AfterConstruction();
  // Runs after the inherited step, so the preset's values replace whatever the base construction
  // set.
  ApplyShadingModelPreset(*this, TVantrelShadingModel::smBlinnPhong, 50.0f, true);
}

TOwned<TMaterial> TVantrelBlinnMaterialSource::CreateMaterial() {
  return MakeOwned<TVantrelBlinnMaterial>(this);
}

void TVantrelBlinnMaterialSource::RegisterProperties(TPropertyList& AList) {
  PublishLitVariant<TVantrelBlinnMaterialSource>(AList);
}

void InitializeMaterialBlinn() {
  InitializeClassUnit(MaterialBlinnInitCount, TVantrelBlinnMaterialSource::StaticClass());
}

void FinalizeMaterialBlinn() {
  FinalizeClassUnit(MaterialBlinnInitCount, TVantrelBlinnMaterialSource::StaticClass());
}

} // namespace vantrel
