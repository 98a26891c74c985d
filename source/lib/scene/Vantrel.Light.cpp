// The framework's light.

#include "scene/Vantrel.Light.h"

#include <algorithm>

#include "rtl/properties.h"
#include "scene/Vantrel.Control.h"
#include "ui/context3d.h"
#include "utils/Vantrel.Utils.Math.h"

namespace vantrel {

// Registers the class under the name "Vantrel.Light", with RegisterProperties as the hook that
// publishes its properties.
RTL_DEFINE_CLASS(TVantrelLight, "Vantrel.Light", &TVantrelLight::RegisterProperties)

namespace {

// Counts InitializeLight calls that FinalizeLight has not yet matched; only the first call
// registers the class and fields, and only the call that brings the count back to zero unregisters
// them.
int LightInitCount = 0;

// The upper bounds of the scattering components (intensity, exposure, decay, density).
constexpr float ScatteringMax[] = {10, 1, 2, 10};

} // namespace

// When the owner is a TVantrelControl whose Def() is a TTransformDef, that definition is passed to
// CreateDef; otherwise CreateDef gets nullptr. AStandalone comes back true only when the new
// definition is not listed anywhere, which tells the caller it must free the definition itself.
template <class TDef> TDef* MakeOwnDefinition(TComponent* AOwner, bool& AStandalone) {
  TCustomDef* ownerDef = nullptr;
  if (auto* control = dynamic_cast<TVantrelControl*>(AOwner))
    ownerDef = dynamic_cast<TTransformDef*>(control->Def());
  auto* def = static_cast<TDef*>(TDef::StaticClass().CreateDef(ownerDef));
  // A model's list owns what it registered; everything else is the light's or camera's own.
  AStandalone = def->GetListedIn() == nullptr;
  return def;
}

// Explicit instantiations for lights and cameras, so other files can call the template without
// seeing its body.
template TLightDef* MakeOwnDefinition<TLightDef>(TComponent*, bool&);
template TCameraDef* MakeOwnDefinition<TCameraDef>(TComponent*, bool&);

void TVantrelLight::RegisterProperties(TPropertyList& AList) {
  AList.Add("Ambient", &TVantrelLight::GetAmbient, &TVantrelLight::SetAmbient);
  AList.Add("Specular", &TVantrelLight::GetSpecular, &TVantrelLight::SetSpecular);
  AList.Add("Intensity", &TVantrelLight::GetIntensity, &TVantrelLight::SetIntensity);
  AList.Add("ConstantAttenuation", &TVantrelLight::GetConstantAttenuation, &TVantrelLight::SetConstantAttenuation);
  AList.Add("LinearAttenuation", &TVantrelLight::GetLinearAttenuation, &TVantrelLight::SetLinearAttenuation);
  AList.Add("QuadraticAttenuation", &TVantrelLight::GetQuadraticAttenuation,
            &TVantrelLight::SetQuadraticAttenuation);
  AList.Add("ScatteringIntensity", &TVantrelLight::GetScatteringIntensity, &TVantrelLight::SetScatteringIntensity);
  AList.Add("ScatteringExposure", &TVantrelLight::GetScatteringExposure, &TVantrelLight::SetScatteringExposure);
  AList.Add("ScatteringDecay", &TVantrelLight::GetScatteringDecay, &TVantrelLight::SetScatteringDecay);
  AList.Add("ScatteringDensity", &TVantrelLight::GetScatteringDensity, &TVantrelLight::SetScatteringDensity);
}

// FSelfDef and FDefIsStandalone are skipped, so a copy never takes over the source's own
// definition or its duty to free it. FDef is shared only when source->OwnsDefinition() is false.
void TVantrelLight::RegisterFields() {
  // The definition is shared with a copy unless the light frees its own.
  TCopyField def;
  def.Name = "FDef";
  def.CopyValue = [](TObject* ADest, const TObject* ASource) {
    const auto* source = static_cast<const TVantrelLight*>(ASource);
    if (!source->OwnsDefinition())
      static_cast<TVantrelLight*>(ADest)->FDef = source->FDef;
  };
  // The colour, intensity, attenuation and scattering fields are copied as plain values.
  rtl::RegisterFields(StaticClass(), {def, SkippedField("FSelfDef", TFieldKind::NoTypeInfo),
                                      SkippedField("FDefIsStandalone", TFieldKind::NoTypeInfo),
                                      ValueField<&TVantrelLight::FAmbient>("FAmbient"),
                                      ValueField<&TVantrelLight::FSpecular>("FSpecular"),
                                      ValueField<&TVantrelLight::FIntensity>("FIntensity"),
                                      ValueField<&TVantrelLight::FConstantAttenuation>("FConstantAttenuation"),
                                      ValueField<&TVantrelLight::FLinearAttenuation>("FLinearAttenuation"),
                                      ValueField<&TVantrelLight::FQuadraticAttenuation>("FQuadraticAttenuation"),
                                      ValueField<&TVantrelLight::FScattering>("FScattering")});
}

// A definition is created only when none was assigned before this point, for example by a copy.
// The defaults are opaque black ambient, white specular, intensity 1 and attenuation factors 1, 0,
// 0.
void TVantrelLight::AfterConstruction() {
  inherited::AfterConstruction();
  if (!FDef) {
    FSelfDef = MakeOwnDefinition<TLightDef>(Owner(), FDefIsStandalone);
    FDef = FSelfDef;
  }
  FAmbient = {0, 0, 0, 1};
  FSpecular = {1, 1, 1, 1};
  FIntensity = 1;
  FConstantAttenuation = 1;
  FLinearAttenuation = 0;
  FQuadraticAttenuation = 0;
  // The order is intensity, exposure, decay, density, and each default lies under its
  // ScatteringMax bound.
  FScattering = {0.1f, 0.0034f, 1.0f, 0.84f};
}

// FDef is cleared first. The light's own definition is freed only when it is standalone, because a
// listed definition belongs to its list. std::exchange nulls FSelfDef before Free runs.
void TVantrelLight::BeforeDestruction() {
  FDef = nullptr;
  if (FDefIsStandalone && FSelfDef)
    std::exchange(FSelfDef, nullptr)->Free();
  inherited::BeforeDestruction();
}

void TVantrelLight::SetIntensity(float AValue) {
  // Clamps to [0, 10]: 12 becomes 10 and -1 becomes 0.
  FIntensity = std::min(10.0f, std::max(0.0f, AValue));
}

// An index outside 0..3 reads as 0 instead of failing.
float TVantrelLight::GetScattering(int AIndex) const {
  if (AIndex < 0 || AIndex > 3)
    return 0;
  return Component(FScattering, AIndex);
}

// An index outside 0..3 is ignored. Otherwise the value is limited by 0 and ScatteringMax[AIndex],
// so SetScattering(1, 5) stores 1 for exposure while SetScattering(0, 5) stores 5.
void TVantrelLight::SetScattering(int AIndex, float AValue) {
  if (AIndex < 0 || AIndex > 3)
    return;
  Component(FScattering, AIndex) = LimitF(AValue, 0, ScatteringMax[AIndex]);
}

// Starts from the base LightDescription and adds the attenuation, scattering, ambient, specular
// and intensity values that only this class holds.
TVantrelShaderLight TVantrelLight::GetLightDescriptionEx() {
  TVantrelShaderLight result = TVantrelShaderLight::Create(LightDescription());
  result.Ambient = FAmbient;
  result.Specular = FSpecular;
  result.Scattering = FScattering;
  result.ConstantAttenuation = FConstantAttenuation;
  result.LinearAttenuation = FLinearAttenuation;
  result.QuadraticAttenuation = FQuadraticAttenuation;
  result.Intensity = FIntensity;
  return result;
}

// FDef is replaced even by nullptr, and in that case nothing else changes. A light that already
// has a name keeps it. Values go through the setters, so intensity and scattering are clamped as
// described above.
void TVantrelLight::LoadFromDefinition(TLightDef* ADef) {
  FDef = ADef;
  if (!ADef)
    return;
  if (Name().empty())
    SetName(ADef->GetQualifiedComponentName());
  SetLightType(ADef->LightType);
  SetColor(ADef->Diffuse.ToAlphaColor());
  SetAmbient(ADef->Ambient);
  SetSpecular(ADef->Specular);
  SetIntensity(ADef->Intensity);
  SetConstantAttenuation(ADef->ConstantAttenuation);
  SetLinearAttenuation(ADef->LinearAttenuation);
  SetQuadraticAttenuation(ADef->QuadraticAttenuation);
  SetScattering(0, ADef->ScatteringIntensity);
  SetScattering(1, ADef->ScatteringExposure);
  SetScattering(2, ADef->ScatteringDecay);
  SetScattering(3, ADef->ScatteringDensity);
  // Only the translation row (m41..m43) is taken from the matrix, as the position.
  const TMatrix3D& transform = ADef->GetTransform();
  Position()->SetPoint({transform.m41, transform.m42, transform.m43});
  // The definition's direction vector is taken as rotation angles, as files expect.
  RotationAngle()->SetPoint(ADef->Direction);
}

void TVantrelLight::Render() {
  ui::TContext3D* context = Context();
  // Draws only when there is a context and its class reports Valid.
  if (context && static_cast<const ui::TContext3DClass&>(context->ClassType()).Valid())
    inherited::Render();
}

void InitializeLight() {
  // Later calls only raise the count, so nested initialisation registers the class once.
  if (LightInitCount++ > 0)
    return;
  RegisterClass(TVantrelLight::StaticClass());
  TVantrelLight::RegisterFields();
}

void FinalizeLight() {
  // Checking for zero keeps an unmatched FinalizeLight from driving the count negative. Fields are
  // unregistered before the class, the reverse of the registration order.
  if (LightInitCount == 0 || --LightInitCount > 0)
    return;
  UnRegisterFields(TVantrelLight::StaticClass());
  UnRegisterClass(TVantrelLight::StaticClass());
}

} // namespace vantrel
