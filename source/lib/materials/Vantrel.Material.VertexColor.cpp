/*
 * Defines the vertex-colour shading variant. On construction the material applies the lit preset
 * with specular on and texturing off, then switches vertex colour on, inside one batched change.
 * Its vertex and fragment builds first run the default material's build, then add the
 * USE_VERTEXCOLOR and LIGHTING defines and strip USE_TEXTURE and USE_TEXTURE0. The source makes
 * this material and publishes lighting, specular and the two colour switches, but not texturing or
 * the texture. The initialize and finalize pair counts registrations of the source class.
 */
#include "materials/Vantrel.Material.VertexColor.h"

#include "materials/Vantrel.Material.Default.GLSL.h"
#include "materials/Vantrel.Material.Variant.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelVertexColorMaterial, "Vantrel.Material.VertexColor")
RTL_DEFINE_CLASS(TVantrelVertexColorMaterialSource, "Vantrel.Material.VertexColor", &TVantrelVertexColorMaterialSource::RegisterProperties)

namespace {
TUnitInitCount MaterialVertexColorInitCount;
} // namespace

void TVantrelVertexColorMaterial::AfterConstruction() {
  inherited::AfterConstruction();
  Batched([&] {
    SetLitPreset(*this, true, false);
    SetUseVertexColor(true);
  });
}

void TVantrelVertexColorMaterial::BuildVertexShaderSource() {
  inherited::BuildVertexShaderSource();
  TVantrelNodeBuilder* builder = GetVertexShaderNode();
  builder->AddDefine("USE_VERTEXCOLOR");
  builder->AddDefine("LIGHTING");
  // These removals run after the inherited build, so the texture defines are absent whatever the
  // inherited build added from the source's switches.
  builder->RemoveDefine("USE_TEXTURE");
  builder->RemoveDefine("USE_TEXTURE0");
}

void TVantrelVertexColorMaterial::BuildFragmentShaderSource() {
  inherited::BuildFragmentShaderSource();
  TVantrelNodeBuilder* builder = GetFragmentShaderNode();
  builder->AddDefine("USE_VERTEXCOLOR");
  builder->AddDefine("LIGHTING");
  builder->RemoveDefine("USE_TEXTURE");
  builder->RemoveDefine("USE_TEXTURE0");
}

TOwned<TMaterial> TVantrelVertexColorMaterialSource::CreateMaterial() {
  return MakeOwned<TVantrelVertexColorMaterial>(this);
}

void TVantrelVertexColorMaterialSource::RegisterProperties(TPropertyList& AList) {
  using T = TVantrelVertexColorMaterialSource;
  AList.Add("UseLighting", &T::GetUseLighting, &T::SetUseLighting);
  AList.Add("UseSpecular", &T::GetUseSpecular, &T::SetUseSpecular);
  PublishColorSwitches<T>(AList);
}

void InitializeMaterialVertexColor() {
  InitializeClassUnit(MaterialVertexColorInitCount, TVantrelVertexColorMaterialSource::StaticClass());
}

void FinalizeMaterialVertexColor() {
  FinalizeClassUnit(MaterialVertexColorInitCount, TVantrelVertexColorMaterialSource::StaticClass());
}

} // namespace vantrel
