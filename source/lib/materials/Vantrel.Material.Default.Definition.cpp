// The definition half of the default material source and its parts: loading a source from a
// material definition and storing it into one, the channel table, the bitmap entry's and the
// behaviour's definition operations, and the parallax and physically based extensions.

#include <algorithm>
#include <array>
#include <cmath>

#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.h"
#include "materials/Vantrel.Material.Default.h"
#include "materials/Vantrel.Material.PBR.h"
#include "materials/Vantrel.Material.POM.h"
#include "rtl/log.h"
#include "utils/Vantrel.Utils.Components.h"

namespace vantrel {

namespace {

// Indexed by the texture channel's ordinal.
constexpr std::array<std::string_view, 18> ChannelEntryNames{
    "Texture0",           "AmbientTexture",    "EmissiveTexture",         "SpecularMapTexture",
    "NormalMapTexture",   "OpacityTexture",    "ReflectionTexture",       "RefractionTexture",
    "EnvironmentTexture", "LightMap",          "DisplacementMapTexture",  "MetalnessTexture",
    "RoughnessTexture",   "AmbientOcclusionTexture", "HeightMap",        "POMTexture",
    "DepthTexture",       "UserTexture"};

// The eleven map switches of the "Maps" extension, in their order.
struct TSwitchRow {
  // The property key under the "Maps" extension. For the last six rows it is also the key under
  // the "PBR" extension.
  const char* Name;
  // Member-function pointers, called as (this->*Get)() and (this->*Set)(value). Load and store
  // walk the table with them instead of naming each switch.
  bool (TVantrelDefaultMaterialSource::*Get)() const;
  void (TVantrelDefaultMaterialSource::*Set)(bool);
};
using S = TVantrelDefaultMaterialSource;
// Row order matters. Rows from FirstPBRSwitch (index 5) to index 10 are the physically based
// switches that LoadTextures resets and that the PBR source reads and writes under its own
// extension.
const std::array<TSwitchRow, 11> MapSwitches{{
    {"UseNormalMapping", &S::GetUseNormalMapping, &S::SetUseNormalMapping},
    {"UseSpecularMapping", &S::GetUseSpecularMapping, &S::SetUseSpecularMapping},
    {"UseEmissiveTexture", &S::GetUseEmissiveTexture, &S::SetUseEmissiveTexture},
    {"UseDepthMap", &S::GetUseDepthMap, &S::SetUseDepthMap},
    {"UseDisplacementMapping", &S::GetUseDisplacementMapping, &S::SetUseDisplacementMapping},
    {"UsePBRAlbedoTexture", &S::GetUsePBRAlbedoTexture, &S::SetUsePBRAlbedoTexture},
    {"UsePBRMetallicTexture", &S::GetUsePBRMetallicTexture, &S::SetUsePBRMetallicTexture},
    {"UsePBRRoughnessTexture", &S::GetUsePBRRoughnessTexture, &S::SetUsePBRRoughnessTexture},
    {"UsePBRAOTexture", &S::GetUsePBRAOTexture, &S::SetUsePBRAOTexture},
    {"UsePBREmissiveTexture", &S::GetUsePBREmissiveTexture, &S::SetUsePBREmissiveTexture},
    {"UsePBRSpecularTexture", &S::GetUsePBRSpecularTexture, &S::SetUsePBRSpecularTexture},
}};
// The six physically based switches are the last six rows.
constexpr size_t FirstPBRSwitch = 5;

// The value of AName in the extension, or nullptr.
const TValue* PropertyOf(const TExtensionDef* AExtension, std::string_view AName) {
  // A null extension yields nullptr. Callers can therefore pass GetExtension's result unchecked,
  // as the POM and PBR loads do.
  return AExtension ? AExtension->GetProperties().Find(std::string(AName)) : nullptr;
}

TExtensionDef* TakeOrAddExtension(TMaterialDef& ADef, const std::string& AId) {
  TExtensionDef* extension = ADef.GetExtension(AId);
  // Reuses an extension already on the definition, so a second store updates it rather than adding
  // another with the same id.
  return extension ? extension : ADef.AddExtension(AId);
}

void Put(TExtensionDef* AExtension, const std::string& AName, TValue AValue) {
  // AddOrSetValue overwrites a property of the same name, so repeated stores replace values
  // instead of adding keys.
  AExtension->GetProperties().AddOrSetValue(AName, std::move(AValue));
}

// Whether the source has an entry of that name whose bitmap holds an image; no raise without one.
bool BitmapPresent(const TVantrelDefaultMaterialSource& ASource, const std::string& AName) {
  const TBitmap* bitmap = ASource.FindBitmapByName(AName);
  // An entry whose bitmap is empty counts as absent, so an entry without an image stores false.
  return bitmap && !bitmap->IsEmpty();
}

void FillLines(TStringList& ALines, const TShaderDef& AShader) {
  for (const std::string& line : AShader.GetSourceCode())
    ALines.Add(line);
}

std::vector<std::string> LinesOf(const TStrings& AStrings) {
  std::vector<std::string> lines;
  for (int i = 0; i < AStrings.GetCount(); ++i)
    lines.push_back(AStrings.GetStrings(i));
  return lines;
}

// SpecPow below 1 is taken as it is; above, it is rounded up and limited to 1 .. 100.
float ShininessOf(float ASpecPow) {
  // Example: 0.5 stays 0.5, 1 stays 1, 12.3 becomes 13 and 250 becomes 100.
  if (ASpecPow < 1)
    return ASpecPow;
  return std::clamp(std::ceil(ASpecPow), 1.0f, 100.0f);
}

} // namespace

std::string_view ChannelEntryName(int AChannelOrdinal) {
  // Ordinals outside 0 .. 17 give an empty view instead of indexing past the table.
  if (AChannelOrdinal < 0 || AChannelOrdinal >= int(ChannelEntryNames.size()))
    return {};
  return ChannelEntryNames[size_t(AChannelOrdinal)];
}

int ChannelOfEntryName(std::string_view AName) {
  for (size_t i = 0; i < ChannelEntryNames.size(); ++i)
    if (ChannelEntryNames[i] == AName)
      return int(i);
  // Any name not in the table maps to UserSpecific, for example "Texture3" made by LoadTextures
  // for a user texture in a list of three.
  return int(TColorChannelDef::UserSpecific);
}

// ---- the bitmap entry and the behaviour ----------------------------------------------------------

void TVantrelBitmapPoolEntry::StoreToDefinition(TCustomDef* ADef) const {
  // Only a texture definition can take the entry's settings; any other kind raises EInvalidCast.
  auto* texture = dynamic_cast<TTextureDef*>(ADef);
  if (!texture)
    throw EInvalidCast(rtl::messages::InvalidCast);
  texture->Tiling = GetTiling();
  texture->IsDynamic = GetIsDynamic();
  texture->IgnoreInArray = GetIgnoreInArray();
  texture->Destination = GetShaderKind();
  TSamplerDef& sampler = texture->GetSampler();
  sampler.TextureKind = GetTextureKind();
  sampler.InternalFormat = GetInternalFormat();
  sampler.Format = GetFormat();
  sampler.DataType = GetDataType();
  sampler.WrapS = GetWrapS();
  sampler.WrapT = GetWrapT();
  sampler.WrapR = GetWrapR();
  sampler.MinFilter = GetMinFilter();
  sampler.MagFilter = GetMagFilter();
  // The border colour is converted into the floating-point colour type the sampler holds.
  sampler.BorderColor = TAlphaColorF::Create(GetBorderColor());
}

// Does nothing. An entry's settings therefore come only from the AddBitmap arguments in
// LoadTextures, and the wrap, filter, tiling and border colour that StoreToDefinition writes are
// not read back.
void TVantrelBitmapPoolEntry::LoadFromDefinition(const TCustomDef*) {}

void TVantrelMaterialBehaviour::LoadFromDefinition(const TCustomDef* ADef) {
  const auto* def = dynamic_cast<const TMaterialBehaviourDef*>(ADef);
  if (!def)
    throw EInvalidCast(rtl::messages::InvalidCast);
  // Only the id is taken from the definition, and StoreToDefinition writes that same field back.
  FUniqueID = def->GetId();
}

void TVantrelMaterialBehaviour::StoreToDefinition(TCustomDef* ADef) const {
  auto* def = dynamic_cast<TMaterialBehaviourDef*>(ADef);
  if (!def)
    throw EInvalidCast(rtl::messages::InvalidCast);
  def->SetId(FUniqueID);
}

// ---- the default source ------------------------------------------------------------------------

TFmxObject* TVantrelDefaultMaterialSource::FindModel() const {
  // Searches upward from this source for a component named by ModelClassName. LoadBehaviours
  // searches below that component for the behaviours to attach.
  return FindComponentUpwards(this, ModelClassName);
}

TVantrelDefaultMaterialSource* TVantrelDefaultMaterialSource::CreateFromDefinition(TComponent* AOwner,
                                                                                  const TCustomDef* ADef) {
  // Any definition that is not a material definition returns nullptr before a source is created.
  if (!dynamic_cast<const TMaterialDef*>(ADef))
    return nullptr;
  // Owned by AOwner when there is one; the local owner hands it over otherwise.
  TOwned<TVantrelDefaultMaterialSource> source(New<TVantrelDefaultMaterialSource>(AOwner));
  source->LoadFromDefinition(ADef);
  // The pointer goes to the caller only after LoadFromDefinition has returned.
  return source.release();
}

void TVantrelDefaultMaterialSource::LoadFromDefinition(const TCustomDef* ADef) {
  const auto* def = dynamic_cast<const TMaterialDef*>(ADef);
  // Other definition kinds are ignored silently here, whereas the bitmap entry and behaviour loads
  // raise.
  if (!def)
    return;
  SetTagObject(const_cast<TMaterialDef*>(def));
  // One text rebuild and one pool rebuild for the whole load.
  DefaultMaterial()->Batched([&] { DoLoadFromDefinition(*def); });
}

void TVantrelDefaultMaterialSource::DoLoadFromDefinition(const TMaterialDef& ADef) {
  const TMaterialDef* def = &ADef;
  {
    // The steps run in a fixed order: scalar settings, then shaders, textures, behaviours and
    // extensions. Later steps can therefore override earlier ones: LoadTextures clears and sets
    // map switches, and LoadExtensions then sets them again from "Maps".
    SetShadingModel(def->ShadingModel);
    SetUseTexturing(def->UseTexturing);
    SetUseTexture0(def->UseTexture0);
    SetUseLighting(def->UseLighting);
    SetUseVertexColor(def->UseVertexColor);
    SetUseSpecular(def->UseSpecular);
    SetUseColorClipping(def->UseClipping);
    SetClippingColorF(def->Clipping);
    SetUseAlphaCutoff(def->UseAlphaCutoff);
    SetAlphaCutoff(def->AlphaCutoff);
    // The POM source may replace this value with its extension's "ParallaxLevels" after the whole
    // base load.
    SetParallaxLevels(def->ParallaxLevels);
    // A definition without the value (NaN) leaves the kind its preset; a stored one, 0 included,
    // is kept.
    SetNormalIntensity(std::isnan(def->NormalIntensity) ? PresetNormalIntensity() : def->NormalIntensity);
    SetTonemapping(def->Tonemapping);
    SetTonemappingExposure(def->TonemappingExposure);
    SetDiffuseF(def->Diffuse);
    SetAmbientF(def->Ambient);
    SetEmissiveF(def->Emissive);
    SetSpecularF(def->Specular);
    // DoStoreToDefinition writes the shininess back as SpecPow unchanged, so a SpecPow of 12.3
    // round-trips as 13.
    SetShininess(ShininessOf(def->SpecPow));
    SetBrightness(def->Brightness);
    SetReflectionPower(def->ReflectionPower);
    SetReflections(def->UseReflection);
    SetRefractionPower(def->RefractionPower);
    SetRefractions(def->UseRefraction);
    SetMetallicBias(def->Metallic);
    SetRoughnessBias(def->Roughness);
    SetAOBias(def->AO);
    LoadShaders(*def);
    LoadTextures(*def);
    LoadBehaviours(*def);
    LoadExtensions(*def);
  }
}

void TVantrelDefaultMaterialSource::LoadShaders(const TMaterialDef& ADef) {
  // A definition without a shader list leaves the current vertex and surface shaders untouched.
  if (!ADef.GetShaders())
    return;
  for (const TShaderDef* shader : *ADef.GetShaders()) {
    // Only the two stages the source has user functions for.
    TStringList lines;
    FillLines(lines, *shader);
    // Shaders of other kinds are read into lines and then dropped. A second shader of the same
    // kind replaces the first.
    if (shader->Kind == TContextShaderKindEx::VertexShader)
      SetVertexShader(&lines);
    else if (shader->Kind == TContextShaderKindEx::PixelShader)
      SetSurfaceShader(&lines);
  }
}

void TVantrelDefaultMaterialSource::LoadTextures(const TMaterialDef& ADef) {
  const rtl::TObjectList<TTextureDef>* textures = ADef.GetTextures();
  // Without textures, the texturing and map switches keep the values set so far.
  if (!textures || textures->IsEmpty())
    return;
  SetUseTexturing(true);
  // Every map switch is cleared before the loop, so only the channels present turn their maps back
  // on. LoadExtensions may still change them afterwards.
  SetUseDisplacementMapping(false);
  SetUseNormalMapping(false);
  SetUseSpecularMapping(false);
  SetUseEmissiveTexture(false);
  SetUseDepthMap(false);
  SetUseParallaxOcclusion(false);
  for (size_t i = FirstPBRSwitch; i < MapSwitches.size(); ++i)
    (this->*MapSwitches[i].Set)(false);
  // The same channel can set a different switch depending on the model. For example, an emissive
  // texture sets UsePBREmissiveTexture under smPBR and UseEmissiveTexture otherwise.
  const bool pbr = ADef.ShadingModel == TVantrelShadingModel::smPBR;
  for (const TTextureDef* texture : *textures) {
    if (!texture)
      continue;
    // Example: in a list of 3 textures, every user-specific one is named "Texture3", so they all
    // reach AddBitmap under that one name.
    const int channel = int(texture->Channel);
    // Every user-specific texture of one definition shares one name made from the list's count.
    const std::string name = channel < int(TColorChannelDef::UserSpecific)
                                 ? std::string(ChannelEntryName(channel))
                                 : Format("Texture%d", {textures->Count()});
    const TSamplerDef& sampler = texture->GetSampler();
    TVantrelBitmapPoolEntry* entry =
        AddBitmap(name, sampler.InternalFormat, sampler.Format, sampler.DataType, texture->IsDynamic,
                  texture->IgnoreInArray, true, texture->Destination, sampler.TextureKind);
    switch (texture->Channel) {
    case TColorChannelDef::Diffuse:
      // Under any other model, a diffuse texture sets no switch and only adds its entry.
      if (pbr)
        SetUsePBRAlbedoTexture(true);
      break;
    case TColorChannelDef::Emissive:
      // Under smPBR, a specular texture sets only the PBR switch; otherwise it turns on both
      // UseSpecular and UseSpecularMapping.
      pbr ? SetUsePBREmissiveTexture(true) : SetUseEmissiveTexture(true);
      break;
    case TColorChannelDef::Specular:
      if (pbr) {
        SetUsePBRSpecularTexture(true);
      } else {
        SetUseSpecular(true);
        SetUseSpecularMapping(true);
      }
      break;
    case TColorChannelDef::Normal:
      SetUseNormalMapping(true);
      break;
    case TColorChannelDef::Environment:
      SetEnvironment(true);
      break;
    case TColorChannelDef::Displacement:
      SetUseDisplacementMapping(true);
      break;
    case TColorChannelDef::Metalness:
      SetUsePBRMetallicTexture(true);
      break;
    case TColorChannelDef::Roughness:
      SetUsePBRRoughnessTexture(true);
      break;
    case TColorChannelDef::AO:
      SetUsePBRAOTexture(true);
      break;
    case TColorChannelDef::POM:
      SetUseParallaxOcclusion(true);
      break;
    case TColorChannelDef::Depth:
      SetUseDepthMap(true);
      break;
    default:
      break;
    }
    // AddBitmap may return no entry. The switch set above then stays on, but the entry step is
    // skipped for this texture.
    if (entry)
      entry->LoadFromDefinition(texture);
  }
  // Called once after the loop, so the default bitmaps are refreshed for the final set of entries.
  UpdateDefaultBitmaps();
}

void TVantrelDefaultMaterialSource::LoadBehaviours(const TMaterialDef& ADef) {
  const rtl::TObjectList<TBehaviourRefDef>* references = ADef.GetBehaviourRefs();
  // The model is looked up only when there is a reference list. Without a list or a model, nothing
  // is attached.
  TFmxObject* model = references ? FindModel() : nullptr;
  if (!model)
    return;
  for (const TBehaviourRefDef* reference : *references) {
    if (!reference)
      continue;
    // An unresolved reference is only logged; it is still searched for by id below.
    if (!reference->GetReference())
      Log::d("failed to find material behaviour reference \"%s\" (\"%s\") on loading material from definition",
             reference->GetId(), reference->GetDisplayName());
    const std::string& id = reference->GetId();
    // Deep-searches the model for a behaviour whose own definition id equals the reference id. The
    // component returned is attached, and nothing is attached when no match is found.
    TComponent* found = FindComponentDeepSearchByFilter(model, [&](TComponent* AComponent) {
      const auto* behaviour = dynamic_cast<const TVantrelMaterialBehaviour*>(AComponent);
      return behaviour && behaviour->GetDef() && behaviour->GetDef()->GetId() == id;
    });
    if (found)
      AttachMaterialBehaviour(static_cast<TVantrelMaterialBehaviour*>(found));
  }
}

void TVantrelDefaultMaterialSource::LoadExtensions(const TMaterialDef& ADef) {
  if (const TExtensionDef* shading = ADef.GetExtension("Shading")) {
    if (const TValue* value = PropertyOf(shading, "ShadingIntensity"))
      SetShadingIntensity(value->AsSingle());
    if (const TValue* value = PropertyOf(shading, "Shadows"))
      SetShadows(value->AsBoolean());
    if (const TValue* value = PropertyOf(shading, "ShadowMethod")) {
      const int64_t method = value->AsOrdinal();
      // Ordinals outside 0 .. VarianceShadowMapping raise ERangeError before the cast to the enum.
      // ShadingIntensity and Shadows from this extension are already applied by then.
      if (method < 0 || method > int64_t(TVantrelShadowMethod::VarianceShadowMapping))
        throw ERangeError(rtl::messages::RangeError);
      SetShadowMethod(TVantrelShadowMethod(method));
    }
  }
  // Only the keys present are applied; an absent key leaves its switch as LoadTextures left it.
  if (const TExtensionDef* maps = ADef.GetExtension("Maps"))
    for (const TSwitchRow& row : MapSwitches)
      if (const TValue* value = PropertyOf(maps, row.Name))
        (this->*row.Set)(value->AsBoolean());
  // Read after "Maps", so UseDisplacementMapping here overrides the same switch set from "Maps".
  if (const TExtensionDef* displacement = ADef.GetExtension("Displacement")) {
    if (const TValue* value = PropertyOf(displacement, "UseDisplacementMapping"))
      SetUseDisplacementMapping(value->AsBoolean());
    if (const TValue* value = PropertyOf(displacement, "Displacement"))
      SetDisplacement(value->AsType<TVector3D>());
  }
}

void TVantrelDefaultMaterialSource::StoreToDefinition(TCustomDef* ADef) {
  // Non-material definitions are ignored without raising.
  if (auto* def = dynamic_cast<TMaterialDef*>(ADef))
    DoStoreToDefinition(*def);
}

void TVantrelDefaultMaterialSource::DoStoreToDefinition(TMaterialDef& ADef) {
  TMaterialDef* def = &ADef;
  // Uses the class of the actual object, so a POM or PBR source records its own type name.
  def->TypeName = ClassType().QualifiedName();
  def->ShadingModel = GetShadingModel();
  def->UseTexturing = GetUseTexturing();
  def->UseTexture0 = GetUseTexture0();
  def->UseLighting = GetUseLighting();
  def->UseVertexColor = GetUseVertexColor();
  def->UseSpecular = GetUseSpecular();
  def->UseClipping = GetUseColorClipping();
  def->Clipping = GetClippingColorF();
  def->UseAlphaCutoff = GetUseAlphaCutoff();
  def->AlphaCutoff = GetAlphaCutoff();
  def->ParallaxLevels = GetParallaxLevels();
  def->NormalIntensity = GetNormalIntensity();
  def->Tonemapping = GetTonemapping();
  def->TonemappingExposure = GetTonemappingExposure();
  def->Diffuse = GetDiffuseF();
  def->Ambient = GetAmbientF();
  def->Emissive = GetEmissiveF();
  def->Specular = GetSpecularF();
  // Shininess goes out as SpecPow without the rounding that ShininessOf applies on load.
  def->SpecPow = GetShininess();
  def->Brightness = GetBrightness();
  def->ReflectionPower = GetReflectionPower();
  def->UseReflection = GetReflections();
  def->RefractionPower = GetRefractionPower();
  def->UseRefraction = GetRefractions();
  def->Metallic = GetMetallicBias();
  def->Roughness = GetRoughnessBias();
  def->AO = GetAOBias();
  // Both getters must return a list, since the results are dereferenced here.
  StoreShader(*def, TContextShaderKindEx::VertexShader, "VertexShader", *GetVertexShader());
  StoreShader(*def, TContextShaderKindEx::PixelShader, "PixelShader", *GetSurfaceShader());
  StoreTextures(*def);
  if (const TVantrelMaterialBehaviourCollection* behaviours = GetBehaviours())
    for (int i = 0; i < behaviours->Count(); ++i) {
      const auto* item = static_cast<const TVantrelMaterialBehaviourItem*>(behaviours->Items(i));
      // Items without a behaviour are skipped. Each other item adds a reference under the item's
      // display name to the behaviour's definition.
      if (item->GetBehaviour())
        def->AddMaterialBehaviourRef(item->GetDisplayName(), item->GetBehaviour()->GetDef());
    }
  // Extensions go through TakeOrAddExtension, so storing into the same definition twice updates
  // them rather than duplicating them.
  TExtensionDef* shading = TakeOrAddExtension(*def, "Shading");
  Put(shading, "ShadingIntensity", TValue::From(GetShadingIntensity()));
  Put(shading, "Shadows", TValue::From(GetShadows()));
  Put(shading, "ShadowMethod", TValue::From(int32_t(GetShadowMethod())));
  TExtensionDef* maps = TakeOrAddExtension(*def, "Maps");
  // All eleven switches are written here, the six physically based ones included.
  for (const TSwitchRow& row : MapSwitches)
    Put(maps, row.Name, TValue::From((this->*row.Get)()));
  TExtensionDef* displacement = TakeOrAddExtension(*def, "Displacement");
  Put(displacement, "UseDisplacementMapping", TValue::From(GetUseDisplacementMapping()));
  Put(displacement, "Displacement", TValue::From(GetDisplacement()));
  // Read without raising: most sources have no displacement entry.
  Put(displacement, "DisplacementMap", TValue::From(BitmapPresent(*this, "DisplacementMapTexture")));
}

void TVantrelDefaultMaterialSource::StoreShader(TMaterialDef& ADef, TContextShaderKindEx AKind, const char* AId,
                                                const TStrings& ALines) {
  // An empty list writes nothing and leaves any existing shader of that kind as it was.
  if (ALines.GetCount() == 0)
    return;
  // An existing shader of the kind keeps its id and only gets new code; otherwise a GLSL shader is
  // added under AId.
  if (TShaderDef* shader = ADef.GetShader(AKind)) {
    shader->SetSourceCode(LinesOf(ALines));
    return;
  }
  TShaderDef* shader = ADef.AddShader(AId, AKind, "", TShaderLanguage::GLSL);
  shader->SetSourceCode(LinesOf(ALines));
}

void TVantrelDefaultMaterialSource::StoreTextures(TMaterialDef& ADef) {
  // Cleared first, so after each store the definition lists exactly the pool's current entries.
  ADef.ClearTextures();
  const TVantrelBitmapPool* pool = GetBitmaps();
  // With no pool, the definition is left with no textures.
  if (!pool)
    return;
  for (int i = 0; i < pool->Count(); ++i) {
    const auto* entry = static_cast<const TVantrelBitmapPoolEntry*>(pool->Items(i));
    // The channel is recovered from the entry name, so a name outside the table is stored as
    // UserSpecific.
    const auto channel = TColorChannelDef(ChannelOfEntryName(entry->GetName()));
    // The asset owns what it is given, and the entry keeps its own bitmap: hand over a copy.
    rtl::TOwned<TBitmap> copy(TVantrelTextureBitmap::Create());
    copy->Assign(entry->GetBitmap());
    TOwned<TVantrelTextureAsset> asset(TVantrelTextureAsset::Create(nullptr));
    asset->ImportFromCachedBitmap(entry->GetName(), std::move(copy));
    asset->SetIsStandalone(true);
    TTextureDef* texture = ADef.AddTexture(channel, asset.release(), true);
    // Runs after AddTexture, so the entry's sampler and placement settings land on the texture
    // definition just created.
    entry->StoreToDefinition(texture);
  }
}

// ---- the parallax and physically based extensions ------------------------------------------------

void TVantrelPOMMaterialSource::DoLoadFromDefinition(const TMaterialDef& ADef) {
  // The base load runs first, so this extension overrides ParallaxLevels from the main definition
  // and the UseParallaxOcclusion switch set from a POM texture.
  inherited::DoLoadFromDefinition(ADef);
  // A missing extension is allowed: PropertyOf returns nullptr for it and nothing changes.
  const TExtensionDef* extension = ADef.GetExtension("ParallaxOcclusionMapping");
  if (const TValue* value = PropertyOf(extension, "ParallaxLevels"))
    SetParallaxLevels(value->AsInteger());
  if (const TValue* value = PropertyOf(extension, "UseParallaxOcclusion"))
    SetUseParallaxOcclusion(value->AsBoolean());
}

void TVantrelPOMMaterialSource::DoStoreToDefinition(TMaterialDef& ADef) {
  inherited::DoStoreToDefinition(ADef);
  TExtensionDef* extension = TakeOrAddExtension(ADef, "ParallaxOcclusionMapping");
  Put(extension, "UseParallaxOcclusion", TValue::From(GetUseParallaxOcclusion()));
  Put(extension, "ParallaxLevels", TValue::From(GetParallaxLevels()));
  // The flag is written only when the pool has a POMTexture entry; BitmapPresent then tells
  // whether that entry holds an image.
  if (FindBitmapByName("POMTexture"))
    Put(extension, "ParallaxOcclusionMap", TValue::From(BitmapPresent(*this, "POMTexture")));
}

void TVantrelPBRMaterialSource::DoLoadFromDefinition(const TMaterialDef& ADef) {
  inherited::DoLoadFromDefinition(ADef);
  const TExtensionDef* extension = ADef.GetExtension("PBR");
  // Reads only the six physically based switches. The base load has already read them from "Maps",
  // so a key under "PBR" wins when both extensions hold it.
  for (size_t i = FirstPBRSwitch; i < MapSwitches.size(); ++i)
    if (const TValue* value = PropertyOf(extension, MapSwitches[i].Name))
      (this->*MapSwitches[i].Set)(value->AsBoolean());
}

void TVantrelPBRMaterialSource::DoStoreToDefinition(TMaterialDef& ADef) {
  inherited::DoStoreToDefinition(ADef);
  TExtensionDef* extension = TakeOrAddExtension(ADef, "PBR");
  for (size_t i = FirstPBRSwitch; i < MapSwitches.size(); ++i)
    Put(extension, MapSwitches[i].Name, TValue::From((this->*MapSwitches[i].Get)()));
  // Each only when its entry exists, read without raising.
  const std::array<std::pair<const char*, const char*>, 6> bitmaps{{{"NormalMap", "NormalMapTexture"},
                                                                    {"SpecularMap", "SpecularMapTexture"},
                                                                    {"MetalnessTexture", "MetalnessTexture"},
                                                                    {"RoughnessTexture", "RoughnessTexture"},
                                                                    {"AmbientOcclusionTexture", "AmbientOcclusionTexture"},
                                                                    {"EmissiveTexture", "EmissiveTexture"}}};
  // The keys differ from the entry names for the first two pairs: "NormalMap" comes from the
  // "NormalMapTexture" entry and "SpecularMap" from "SpecularMapTexture".
  for (const auto& [key, entry] : bitmaps)
    if (FindBitmapByName(entry))
      Put(extension, key, TValue::From(BitmapPresent(*this, entry)));
}

} // namespace vantrel
