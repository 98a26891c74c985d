// The material factory.

#include "materials/Vantrel.Material.h"

#include <cmath>

#include "materials/Vantrel.Material.Blinn.h"
#include "materials/Vantrel.Material.BumpMap.h"
#include "materials/Vantrel.Material.Default.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "materials/Vantrel.Material.Layered.h"
#include "materials/Vantrel.Material.NormalMap.h"
#include "materials/Vantrel.Material.PBR.h"
#include "materials/Vantrel.Material.Phong.h"
#include "materials/Vantrel.Material.VertexColor.h"
#include "rtl/scope_exit.h"
#include "utils/Vantrel.Utils.Components.h"

namespace vantrel {

namespace {

using TSource = TVantrelDefaultMaterialSource;

// The model AOwner is a mesh of, found as TVantrelMesh::GetModel finds it: up through the parent
// meshes to the first model (a model is a mesh itself); nullptr when AOwner is no mesh or the
// chain leaves the meshes first.
TFmxObject* ModelOfMesh(const TFmxObject* AOwner) {
  // The walk starts at the parent, so an AOwner that is itself a model yields an enclosing model
  // or nullptr, never itself.
  if (!InheritsFromClassNamed(AOwner, MeshClassName))
    return nullptr;
  for (TFmxObject* parent = AOwner->Parent(); InheritsFromClassNamed(parent, MeshClassName);
       parent = parent->Parent())
    if (InheritsFromClassNamed(parent, ModelClassName))
      return parent;
  return nullptr;
}

// The texture of AChannel as a bitmap to copy from; a clone made for the call is freed with the
// instance.
TBitmapInstance BitmapOf(const TMaterialDef& ADef, TColorChannelDef AChannel) {
  // In each caller the instance is a temporary within one full expression, so a clone stays alive
  // through the setter call and is freed right after it; every caller here checks the channel
  // first.
  TTextureDef* texture = ADef.GetTexture(AChannel);
  return texture ? texture->GetAssetBitmapInstance(false) : TBitmapInstance{};
}

// Clipping, alpha cutoff and tonemapping are the settings every builder below copies, PBR
// included.
void CopySurface(TSource& S, const TMaterialDef& D) {
  S.SetUseColorClipping(D.UseClipping);
  S.SetClippingColorF(D.Clipping);
  S.SetUseAlphaCutoff(D.UseAlphaCutoff);
  S.SetAlphaCutoff(D.AlphaCutoff);
  S.SetTonemapping(D.Tonemapping);
}

void CopyColours(TSource& S, const TMaterialDef& D) {
  S.SetDiffuseF(D.Diffuse);
  S.SetAmbientF(D.Ambient);
}

void CopySpecular(TSource& S, const TMaterialDef& D) {
  S.SetSpecularF(D.Specular);
  // Shininess comes from the definition's specular power through ShininessOf, so a fractional
  // power such as 0.32 becomes 32.
  S.SetShininess(TVantrelMaterial::ShininessOf(D.SpecPow));
}

void CopyLightingExtras(TSource& S, const TMaterialDef& D) {
  S.SetBrightness(D.Brightness);
  S.SetReflectionPower(D.ReflectionPower);
  S.SetReflections(D.UseReflection);
  S.SetRefractionPower(D.RefractionPower);
  S.SetRefractions(D.UseRefraction);
}

void CopyAllSettings(TSource& S, const TMaterialDef& D) {
  CopySurface(S, D);
  CopyColours(S, D);
  S.SetEmissiveF(D.Emissive);
  CopySpecular(S, D);
  CopyLightingExtras(S, D);
}

// With a diffuse texture both texturing switches go on before the bitmap is set and the default
// bitmaps are refreshed; without one only the switches change.
void CopyDiffuseTexture(TSource& S, const TMaterialDef& D) {
  if (D.TextureChannelExists(TColorChannelDef::Diffuse)) {
    S.SetUseTexturing(true);
    S.SetUseTexture0(true);
    S.SetTexture(BitmapOf(D, TColorChannelDef::Diffuse).Bitmap);
    S.UpdateDefaultBitmaps();
  } else {
    S.SetUseTexturing(false);
    S.SetUseTexture0(false);
  }
}

void CopyNormalTexture(TSource& S, const TMaterialDef& D) {
  if (D.TextureChannelExists(TColorChannelDef::Normal))
    S.SetNormalMap(BitmapOf(D, TColorChannelDef::Normal).Bitmap);
}

// The kinds that use one lit source class with all settings and the diffuse texture.
void BuildLit(TSource& S, const TMaterialDef& D) {
  // Lighting is switched on before the settings are copied; Lambert, Phong and Blinn share this
  // builder and differ only in the source class RowOf pairs with them.
  S.SetUseLighting(true);
  CopyAllSettings(S, D);
  CopyDiffuseTexture(S, D);
}

// Colour-only kind: texturing and vertex colour are forced off, and no texture is read even when
// the definition has a diffuse channel.
void BuildColor(TSource& S, const TMaterialDef& D) {
  S.SetUseTexturing(false);
  S.SetUseTexture0(false);
  S.SetUseVertexColor(false);
  S.SetUseLighting(true);
  CopyAllSettings(S, D);
}

// Same as BuildColor except that vertex colour is on; RowOf pairs it with the vertex-colour
// source, whose material also adds the vertex-colour define.
void BuildVertexColor(TSource& S, const TMaterialDef& D) {
  S.SetUseTexturing(false);
  S.SetUseTexture0(false);
  S.SetUseVertexColor(true);
  S.SetUseLighting(true);
  CopyAllSettings(S, D);
}

// Copies the groups of CopyAllSettings one by one, without the emissive colour, then sets the
// diffuse and normal bitmaps before a single UpdateDefaultBitmaps call.
void BuildNormalMap(TSource& S, const TMaterialDef& D) {
  S.SetUseTexturing(true);
  S.SetUseLighting(true);
  CopySurface(S, D);
  CopyColours(S, D);
  CopySpecular(S, D);
  CopyLightingExtras(S, D);
  if (D.TextureChannelExists(TColorChannelDef::Diffuse)) {
    S.SetUseTexture0(true);
    S.SetTexture(BitmapOf(D, TColorChannelDef::Diffuse).Bitmap);
  } else {
    S.SetUseTexture0(false);
  }
  CopyNormalTexture(S, D);
  S.UpdateDefaultBitmaps();
}

void BuildBumpMap(TSource& S, const TMaterialDef& D) {
  S.SetUseTexturing(true);
  S.SetUseLighting(true);
  CopyAllSettings(S, D);
  if (D.TextureChannelExists(TColorChannelDef::Diffuse)) {
    S.SetUseTexture0(true);
    S.SetTexture(BitmapOf(D, TColorChannelDef::Diffuse).Bitmap);
  } else {
    // Without a diffuse texture texturing is switched back off; the normal and specular maps below
    // are still set when their channels exist.
    S.SetUseTexturing(false);
  }
  CopyNormalTexture(S, D);
  if (D.TextureChannelExists(TColorChannelDef::Specular))
    static_cast<TVantrelBumpMapMaterialSource&>(S).SetSpecularMap(BitmapOf(D, TColorChannelDef::Specular).Bitmap);
  S.UpdateDefaultBitmaps();
}

// The definition's own switches and shading model are applied first; a diffuse texture, when
// present, then forces texturing and the first texture on regardless of D.UseTexturing and
// D.UseTexture0.
void BuildCustom(TSource& S, const TMaterialDef& D) {
  S.SetShadingModel(D.ShadingModel);
  S.SetUseTexturing(D.UseTexturing);
  S.SetUseTexture0(D.UseTexture0);
  S.SetUseLighting(D.UseLighting);
  S.SetUseVertexColor(D.UseVertexColor);
  S.SetUseSpecular(D.UseSpecular);
  CopyAllSettings(S, D);
  if (D.TextureChannelExists(TColorChannelDef::Diffuse)) {
    S.SetUseTexturing(true);
    S.SetUseTexture0(true);
    S.SetTexture(BitmapOf(D, TColorChannelDef::Diffuse).Bitmap);
    S.UpdateDefaultBitmaps();
  }
}

void BuildPBR(TSource& ASource, const TMaterialDef& D) {
  // Valid because RowOf pairs BuildPBR only with TVantrelPBRMaterialSource and NewSourceOf makes
  // an instance of that class.
  auto& S = static_cast<TVantrelPBRMaterialSource&>(ASource);
  S.SetUseTexturing(true);
  S.SetUseTexture0(true);
  S.SetUseLighting(D.UseLighting);
  CopySurface(S, D);
  S.SetUseParallaxOcclusion(false);
  S.SetNormalIntensity(1.0f);
  CopyColours(S, D);
  S.SetEmissiveF(D.Emissive);
  CopySpecular(S, D);
  CopyLightingExtras(S, D);
  S.SetMetallicBias(D.Metallic);
  S.SetRoughnessBias(D.Roughness);
  S.SetAOBias(D.AO);
  const bool albedo = D.TextureChannelExists(TColorChannelDef::Diffuse);
  S.SetUsePBRAlbedoTexture(albedo);
  if (albedo)
    S.SetTexture(BitmapOf(D, TColorChannelDef::Diffuse).Bitmap);
  CopyNormalTexture(S, D);
  // Sets a PBR map switch to whether the channel exists, sets the bitmap only when it does, and
  // returns the presence so the caller can react to it, as the emissive case does.
  const auto channel = [&](TColorChannelDef AChannel, void (TVantrelPBRMaterialSource::*ASwitch)(bool),
                           void (TVantrelPBRMaterialSource::*ASetBitmap)(TBitmap*)) {
    const bool present = D.TextureChannelExists(AChannel);
    (S.*ASwitch)(present);
    if (present)
      (S.*ASetBitmap)(BitmapOf(D, AChannel).Bitmap);
    return present;
  };
  using P = TVantrelPBRMaterialSource;
  channel(TColorChannelDef::Metalness, &P::SetUsePBRMetallicTexture, &P::SetMetalnessTexture);
  channel(TColorChannelDef::Roughness, &P::SetUsePBRRoughnessTexture, &P::SetRoughnessTexture);
  channel(TColorChannelDef::AO, &P::SetUsePBRAOTexture, &P::SetAmbientOcclusionTexture);
  // With an emissive texture, the emissive colour copied from D.Emissive above is replaced by
  // opaque white.
  if (channel(TColorChannelDef::Emissive, &P::SetUsePBREmissiveTexture, &P::SetEmissiveTexture))
    S.SetEmissiveF(TAlphaColorF::Create(1, 1, 1, 1));
  channel(TColorChannelDef::Specular, &P::SetUsePBRSpecularTexture, &P::SetSpecularMap);
  // The displacement map has no switch of its own here; it is set only when the channel exists.
  if (D.TextureChannelExists(TColorChannelDef::Displacement))
    S.SetDisplacementMap(BitmapOf(D, TColorChannelDef::Displacement).Bitmap);
  S.UpdateDefaultBitmaps();
}

// Serves every kind RowOf does not list; the two branches differ in whether the diffuse texture is
// set and whether the emissive colour is copied.
void BuildDefault(TSource& S, const TMaterialDef& D) {
  if (D.TextureChannelExists(TColorChannelDef::Diffuse)) {
    S.SetUseTexturing(true);
    S.SetUseTexture0(true);
    S.SetUseLighting(true);
    S.SetUseVertexColor(false);
    CopySurface(S, D);
    CopyColours(S, D);
    CopySpecular(S, D);
    CopyLightingExtras(S, D);
    S.SetTexture(BitmapOf(D, TColorChannelDef::Diffuse).Bitmap);
  } else {
    S.SetUseLighting(true);
    S.SetUseVertexColor(false);
    S.SetUseTexturing(false);
    S.SetUseTexture0(false);
    CopySurface(S, D);
    CopyColours(S, D);
    S.SetEmissiveF(D.Emissive);
    CopySpecular(S, D);
    CopyLightingExtras(S, D);
  }
}

// Pairs the source class to instantiate with the builder that fills it from the definition; the
// class is fetched through a function, so StaticClass is only called when the row is used.
struct TKindRow {
  TClass* (*Class)();
  void (*Build)(TSource&, const TMaterialDef&);
};

template <class T> TClass* ClassOf() {
  return &T::StaticClass();
}

// Indexed by the kind's ordinal; the layered kind is built apart.
TKindRow RowOf(TMaterialDefKind AKind) {
  // mkColor and the default case share the Lambert class with different builders; mkCustom uses
  // the plain default source.
  switch (AKind) {
  case TMaterialDefKind::mkColor:
    return {&ClassOf<TVantrelLambertMaterialSource>, &BuildColor};
  case TMaterialDefKind::mkLambert:
    return {&ClassOf<TVantrelLambertMaterialSource>, &BuildLit};
  case TMaterialDefKind::mkPhong:
    return {&ClassOf<TVantrelPhongMaterialSource>, &BuildLit};
  case TMaterialDefKind::mkBlinnPhong:
    return {&ClassOf<TVantrelBlinnMaterialSource>, &BuildLit};
  case TMaterialDefKind::mkNormalMap:
    return {&ClassOf<TVantrelNormalMapMaterialSource>, &BuildNormalMap};
  case TMaterialDefKind::mkBumpMap:
    return {&ClassOf<TVantrelBumpMapMaterialSource>, &BuildBumpMap};
  case TMaterialDefKind::mkVertexColor:
    return {&ClassOf<TVantrelVertexColorMaterialSource>, &BuildVertexColor};
  case TMaterialDefKind::mkCustom:
    return {&ClassOf<TVantrelDefaultMaterialSource>, &BuildCustom};
  case TMaterialDefKind::mkPBR:
    return {&ClassOf<TVantrelPBRMaterialSource>, &BuildPBR};
  // mkLayered would also land here, but CreateMaterial handles that kind before it calls RowOf.
  default:
    return {&ClassOf<TVantrelLambertMaterialSource>, &BuildDefault};
  }
}

// Made through the metaclass, so that the registered class is the one made, and constructed
// inside a build that the caller ends.
template <class T> T* NewSourceOf(TClass& AClass, TComponent* AOwner) {
  // NewInstance returns a TObject; when it is not a T, the object is freed before EInvalidCast is
  // raised, so a mismatched row leaves nothing behind.
  TObject* object = AClass.NewInstance(AOwner);
  auto* source = dynamic_cast<T*>(object);
  if (!source) {
    object->Free();
    throw EInvalidCast(rtl::messages::InvalidCast);
  }
  // BeginBuild comes before Construct, so the construction's rebuilds wait for the EndBuild the
  // caller runs after filling in the settings.
  source->BeginBuild();
  return Construct(source);
}

} // namespace

float TVantrelMaterial::ShininessOf(float ASpecPow) {
  // Kept in single precision: 0.07f x 100 is 7 as a float, but just above 7 as a double.
  const float scaled = ASpecPow < 1 ? ASpecPow * 100.0f : ASpecPow;
  return std::ceil(scaled);
}

TMaterialSource* TVantrelMaterial::CreateMaterial(TControl3D* AOwner, TModelDef* AModel,
                                                  const TMaterialRefDef* ADef) {
  // Both the model and the reference are required; a null owner only skips the search for an
  // existing source.
  if (!AModel || !ADef)
    return nullptr;
  // A resolved reference is first matched, through the definition stored as tag object, against
  // sources already under the owner's model (or under the owner when it belongs to no model), so
  // meshes that share a definition share one source.
  const TMaterialDef* def = ADef->GetReference();
  if (def && AOwner) {
    TComponent* root = AOwner;
    if (TFmxObject* model = ModelOfMesh(AOwner))
      root = model;
    TComponent* found = FindComponentDeepSearchByFilter(root, [&](TComponent* AComponent) {
      auto* source = dynamic_cast<TMaterialSource*>(AComponent);
      return source && source->TagObject() == def;
    });
    if (found)
      return static_cast<TMaterialSource*>(found);
  }
  // An unresolved reference is looked up in the model by id, and in that case no existing source
  // is searched for.
  if (!def)
    def = AModel->GetMaterial(ADef->GetId());
  return def ? CreateMaterial(AOwner, def) : nullptr;
}

TMaterialSource* TVantrelMaterial::CreateMaterial(TControl3D* AOwner, const TMaterialDef* ADef) {
  if (!ADef)
    return nullptr;
  TMaterialSource* result = nullptr;
  // Layered materials recurse: each sub-definition becomes its own source under the same owner and
  // is added as an unnamed layer, without the build bracket the other kinds use.
  if (ADef->Kind == TMaterialDefKind::mkLayered) {
    auto* layered = New<TVantrelLayeredMaterialSource>(AOwner);
    layered->SetTagObject(const_cast<TMaterialDef*>(ADef));
    if (const rtl::TObjectList<TMaterialDef>* subs = ADef->GetMaterials())
      for (const TMaterialDef* sub : *subs)
        layered->AddLayer("", CreateMaterial(AOwner, sub));
    result = layered;
  } else {
    const TKindRow row = RowOf(ADef->Kind);
    TOwned<TSource> owned;
    TSource* source = NewSourceOf<TSource>(*row.Class(), AOwner);
    // Without an owner nothing else would free the source if a setting raised, so owned holds it
    // until the build has succeeded.
    if (!AOwner)
      owned.reset(source);
    // The construction's build is still open: the texts are made once, after the definition's
    // settings, by EndBuild (also when a setting raises).
    {
      // Declared in an inner block so that EndBuild runs before owned frees the source when Build
      // raises.
      rtl::TScopeExit endBuild([source] { source->EndBuild(); });
      source->SetTagObject(const_cast<TMaterialDef*>(ADef));
      row.Build(*source, *ADef);
    }
    // Ownership passes to the caller, or stays with the owner, only once the build has succeeded.
    owned.release();
    result = source;
  }
  // Generated sources are marked not stored and are parented to the owner.
  result->SetStored(false);
  result->SetParent(AOwner);
  return result;
}

} // namespace vantrel
