// Material, behaviour, reference and extension definitions and their JSON form.

#include <algorithm>
#include <array>
#include <cmath>

#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/stringlist.h"
#include "rtl/sysutils.h"

namespace vantrel {

VANTREL_DEFINE_DEF_CLASS(TExtensionDef)
VANTREL_DEFINE_DEF_CLASS(TBehaviourDef)
VANTREL_DEFINE_DEF_CLASS(TMaterialBehaviourDef)
VANTREL_DEFINE_DEF_CLASS(TBehaviourRefDef)
VANTREL_DEFINE_DEF_CLASS(TMaterialDef)

namespace {

constexpr const char* AddLayeredError =
    "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" "
    "at first to \"TMaterialDefKind.Layered\"";
constexpr const char* GetLayeredError =
    "cannot get submaterial of none layered material - set \"<TMaterialDef>.Kind\" "
    "at first to \"TMaterialDefKind.Layered\"";

// Writes the colour as one vector string in R, G, B, A order, which is the same order ReadColor
// maps back from X, Y, Z, W. The true flag is passed to Vector3DToString unchanged.
TJSONObject& AddColor(TJSONObject& AJSON, std::string_view AName, const TAlphaColorF& AColor) {
  return AJSON.AddPair(AName, Vector3DToString({AColor.R, AColor.G, AColor.B, AColor.A}, true));
}

// The fallback colour is handed to GetJSONVector3D as a four-part vector. Every caller in FromJSON
// passes the field's current value, so a colour the JSON lacks keeps whatever the material already
// held instead of being reset.
TAlphaColorF ReadColor(const TJSONObject& AJSON, std::string_view AName, const TAlphaColorF& ADefault) {
  const TVector3D value =
      TCustomDef::GetJSONVector3D(AJSON, AName, TVector3D{ADefault.R, ADefault.G, ADefault.B, ADefault.A});
  return TAlphaColorF::Create(value.X, value.Y, value.Z, value.W);
}

// A number beyond the Single range is refused: it would be written back as no JSON number.
float ReadSingle(const TJSONObject& AJSON, std::string_view AName, float ADefault) {
  // GetJSONFloat's result is narrowed to float. A stored number too large for float, such as 1e39,
  // does not come through as a finite value, and a NaN stays NaN. Either case fails isfinite and
  // throws ERangeError naming the key.
  const float value = static_cast<float>(TCustomDef::GetJSONFloat(AJSON, AName, ADefault));
  if (!std::isfinite(value))
    throw ERangeError(Format("%s out of range in material definition", {AName}));
  return value;
}

// Enumerations are stored as ordinals in one byte; a number outside them is refused rather than
// cast into a value no enumerator has.
template <class E> E ReadOrdinal(const TJSONObject& AJSON, std::string_view AName, E ADefault, E AMax) {
  // The accepted range is 0 through AMax inclusive, so callers pass the highest enumerator as
  // AMax. For example, with AMax at ordinal 3, a stored 3 is accepted, while 4 or -1 throws
  // ERangeError. A missing key yields the default's ordinal, which passes the check.
  const int32_t value = TCustomDef::GetJSONInteger(AJSON, AName, int32_t(ADefault));
  if (value < 0 || value > int32_t(AMax))
    throw ERangeError(Format("%s %d out of range in material definition", {AName, value}));
  return E(value);
}

// Every element of a list array must be a JSON object. A number, string or null element throws
// EInvalidCast, which stops ReadLists partway through with the elements before it already added.
const TJSONObject& ElementObject(const TJSONValue* AElement) {
  const auto* object = dynamic_cast<const TJSONObject*>(AElement);
  if (!object)
    throw EInvalidCast(rtl::messages::InvalidCast);
  return *object;
}

// A list that was never created writes no key at all, while an existing but empty list writes an
// empty array. ReadLists creates a list only when its key is present, so whether a list is null
// survives a write and read.
template <class TListT> void AddListJSON(TJSONObject& AJSON, std::string_view AName, const TListT* AList) {
  if (!AList)
    return;
  auto array = TJSONArray::Create();
  for (const auto* item : *AList)
    array->Add(item->ToJSON());
  AJSON.AddPair(AName, std::move(array));
}

// Counts the list object's own sizeof plus each item's GetSize, and a null list counts 0. For
// example, two items reporting 40 and 60 add sizeof(list) + 100.
template <class TListT> int64_t ListSize(const TListT* AList) {
  if (!AList)
    return 0;
  int64_t size = int64_t(sizeof(*AList));
  for (const auto* item : *AList)
    size += item->GetSize();
  return size;
}

// Every list member starts null and is created here on first need. The unique_ptr member keeps
// ownership, and callers only get the raw pointer.
template <class T> T* MakeOnFirstUse(std::unique_ptr<T>& AList) {
  if (!AList)
    AList = std::make_unique<T>();
  return AList.get();
}

// Removes (and frees) every item for which APredicate holds.
template <class T, class TPred> void RemoveWhere(rtl::TObjectList<T>* AList, TPred APredicate) {
  if (!AList)
    return;
  // Walks from the end, so Delete(i) only shifts items already visited. A forward walk would skip
  // the item that follows each removed one.
  for (int i = AList->Count() - 1; i >= 0; --i)
    if (APredicate((*AList)[i]))
      AList->Delete(i);
}

// Returns the earliest match in list order, or nullptr when the list was never created or nothing
// matches.
template <class T, class TPred> T* FindFirst(const rtl::TObjectList<T>* AList, TPred APredicate) {
  if (!AList)
    return nullptr;
  for (T* item : *AList)
    if (APredicate(item))
      return item;
  return nullptr;
}

// Returns the latest match, so when several items share a key, the one added most recently wins.
// Behaviour references and extensions are looked up this way, while textures, shaders and
// sub-materials use FindFirst.
template <class T, class TPred> T* FindLast(const rtl::TObjectList<T>* AList, TPred APredicate) {
  if (!AList)
    return nullptr;
  for (int i = AList->Count() - 1; i >= 0; --i)
    if (APredicate((*AList)[i]))
      return (*AList)[i];
  return nullptr;
}

} // namespace

// ---- TExtensionDef -------------------------------------------------------------------------------

TExtensionDef::TExtensionDef() : FProperties(std::make_unique<TProperties>()) {}
TExtensionDef::~TExtensionDef() = default;

// Adds the property bag's size to the common definition size.
int64_t TExtensionDef::GetSize() const {
  return TCustomDef::GetSize() + FProperties->GetSize();
}

// The properties are written as pairs straight into the same object rather than as a nested
// object, and FromJSON reads them from that same level.
std::unique_ptr<TJSONObject> TExtensionDef::ToJSON() const {
  auto result = TCustomDef::ToJSON();
  FProperties->ToJSON(*result);
  return result;
}

void TExtensionDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  FProperties->FromJSON(AValue);
}

// Takes the first extension in list order whose id matches.
TExtensionDef* TExtensionDefList::FindExtensionById(std::string_view AId) const {
  return FindFirst<TExtensionDef>(this, [&](const TExtensionDef* AItem) { return AItem->GetId() == AId; });
}

// ---- TBehaviourDef -------------------------------------------------------------------------------

TBehaviourDef::TBehaviourDef() : FProperties(std::make_unique<TProperties>()) {
  // Each behaviour created here gets a fresh GUID as its id, so two behaviours made in code start
  // with different ids.
  SetId(TGUID::NewGuid().ToString());
}

TBehaviourDef::~TBehaviourDef() = default;

int64_t TBehaviourDef::GetSize() const {
  return TCustomDef::GetSize() + StringByteSize(FPrefabClass) + FProperties->GetSize();
}

std::unique_ptr<TJSONObject> TBehaviourDef::ToJSON() const {
  auto result = TCustomDef::ToJSON();
  result->AddPair("Type", ClassName());
  result->AddPair("PrefabClass", FPrefabClass);
  FProperties->ToJSON(*result);
  return result;
}

void TBehaviourDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  FPrefabClass = GetJSONString(AValue, "PrefabClass");
  FProperties->FromJSON(AValue);
}

// ---- References ----------------------------------------------------------------------------------

std::unique_ptr<TJSONObject> TBehaviourRefDef::ToJSON() const {
  auto result = TCustomDef::ToJSON();
  // The target behaviour is written only as its id. The key is left out while the reference is
  // unresolved.
  result->AddPair("Name", FDisplayName);
  if (GetReference())
    result->AddPair("Reference", GetReference()->GetId());
  return result;
}

void TBehaviourRefDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  FDisplayName = GetJSONString(AValue, "Name");
  // The behaviour is looked up by this reference's own id, not by the written "Reference" key,
  // because AddMaterialBehaviourRef gives a reference the id of its behaviour. If the model does
  // not yet know that id, the reference stays null for the late pass.
  SetReference(AModel ? AModel->FindBehaviourById(GetId()) : nullptr);
}

bool TBehaviourRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  // Retries the lookup only when the reference is still unset and a model exists, then continues
  // with the common late step.
  if (!GetReference() && AModel)
    SetReference(AModel->FindBehaviourById(GetId()));
  return TCustomDef::LateResolveFromJSON(AModel, AValue);
}

std::unique_ptr<TJSONObject> TMaterialRefDef::ToJSON() const {
  auto result = TCustomDef::ToJSON();
  if (GetReference())
    result->AddPair("Reference", GetReference()->GetId());
  return result;
}

// Material references resolve only in this late pass, through GetMaterial with the reference's own
// id.
bool TMaterialRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  if (!GetReference() && AModel)
    SetReference(AModel->GetMaterial(GetId()));
  return TCustomDef::LateResolveFromJSON(AModel, AValue);
}

// ---- TMaterialDef: life and lists ----------------------------------------------------------------

TMaterialDef::TMaterialDef(TModelDef* AModel, std::string AId) : FModel(AModel) {
  SetId(std::move(AId));
  RegisterInModel();
}

TMaterialDef::~TMaterialDef() {
  // The table drops an entry before it frees the material, so only an entry that still maps here
  // is left when somebody else frees it.
  if (FModel)
    FModel->UnregisterMaterial(this);
  // Textures first: they look at the material's model while they let go of their assets.
  FTextures.reset();
  // Shaders, behaviour references and extensions go next. Sub-materials are freed last, and each
  // one runs this same destructor for its own lists.
  FShaders.reset();
  FBehaviourRefs.reset();
  FExtensions.reset();
  FMaterials.reset();
}

// Registration needs both a model and a non-empty id. A material built with an empty id registers
// nothing until FromJSON has read an id and calls this again.
void TMaterialDef::RegisterInModel() {
  if (FModel && !GetId().empty())
    FModel->RegisterMaterial(GetId(), this);
}

// The texture passes into the lazily created list, which holds it from then on. The same pointer
// is returned for convenience.
TTextureDef* TMaterialDef::AddTexture(TTextureDef* ATexDef) {
  MakeOnFirstUse(FTextures)->Add(ATexDef);
  return ATexDef;
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, TVantrelTextureAsset* AAsset,
                                      bool AIsAssetOwner) {
  // The new texture is kept in MakeOwned until the list has taken it, so it is freed if Add
  // throws. Release happens only after the add succeeds.
  auto texture = MakeOwned<TTextureDef>(this, AChannel, AAsset, AIsAssetOwner);
  AddTexture(texture.get());
  return texture.release();
}

// Returns the first texture on that channel. A later texture added on the same channel is never
// returned here.
TTextureDef* TMaterialDef::GetTexture(TColorChannelDef AChannel) const {
  return FindFirst<TTextureDef>(FTextures.get(),
                                [&](const TTextureDef* AItem) { return AItem->Channel == AChannel; });
}

bool TMaterialDef::TextureChannelExists(TColorChannelDef AChannel) const {
  return GetTexture(AChannel) != nullptr;
}

void TMaterialDef::ClearTextures() {
  if (FTextures)
    FTextures->Clear();
}

// No check is made for an existing shader with that id, and GetShader by id returns the first one
// added.
TShaderDef* TMaterialDef::AddShader(std::string AId, TContextShaderKindEx AKind, std::string_view ASourceCode,
                                    TShaderLanguage ALanguage) {
  auto shader = MakeOwned<TShaderDef>();
  shader->SetId(std::move(AId));
  shader->Kind = AKind;
  shader->Language = ALanguage;
  // The source is split into lines by TStringList, so each line becomes its own entry without its
  // line break. For example, "a\nb" becomes {"a", "b"}.
  TStringList lines;
  lines.SetText(std::string(ASourceCode));
  std::vector<std::string> source;
  for (int i = 0; i < lines.GetCount(); ++i)
    source.push_back(lines.GetStrings(i));
  shader->SetSourceCode(source);
  // The shader is held by MakeOwned until the list has taken it, so a failed Add frees it.
  MakeOnFirstUse(FShaders)->Add(shader.get());
  return shader.release();
}

TShaderDef* TMaterialDef::GetShader(std::string_view AId) const {
  return FindFirst<TShaderDef>(FShaders.get(),
                               [&](const TShaderDef* AItem) { return AItem->GetId() == AId; });
}

// Returns the first shader of that kind, while RemoveShaders removes every shader of the kind.
TShaderDef* TMaterialDef::GetShader(TContextShaderKindEx AKind) const {
  return FindFirst<TShaderDef>(FShaders.get(), [&](const TShaderDef* AItem) { return AItem->Kind == AKind; });
}

void TMaterialDef::RemoveShader(std::string_view AId) {
  RemoveWhere(FShaders.get(), [&](const TShaderDef* AItem) { return AItem->GetId() == AId; });
}

void TMaterialDef::RemoveShaders(TContextShaderKindEx AKind) {
  RemoveWhere(FShaders.get(), [&](const TShaderDef* AItem) { return AItem->Kind == AKind; });
}

void TMaterialDef::ClearShaders() {
  if (FShaders)
    FShaders->Clear();
}

// Returns nullptr and adds nothing when the display name is empty or the behaviour is null. The
// reference takes the behaviour's id, which is what lets FromJSON and LateResolveFromJSON find the
// behaviour again.
TBehaviourRefDef* TMaterialDef::AddMaterialBehaviourRef(std::string ADisplayName, TBehaviourDef* ABehaviour) {
  if (ADisplayName.empty() || !ABehaviour)
    return nullptr;
  auto reference = MakeOwned<TBehaviourRefDef>();
  reference->SetId(ABehaviour->GetId());
  reference->SetDisplayName(std::move(ADisplayName));
  reference->SetReference(ABehaviour);
  MakeOnFirstUse(FBehaviourRefs)->Add(reference.get());
  return reference.release();
}

// Several references can share one behaviour's id under different display names. FindLast makes
// the most recently added one win.
TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(std::string_view AUniqueID) const {
  return FindLast<TBehaviourRefDef>(
      FBehaviourRefs.get(), [&](const TBehaviourRefDef* AItem) { return AItem->GetId() == AUniqueID; });
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(const TBehaviourDef* ABehaviour) const {
  return FindLast<TBehaviourRefDef>(FBehaviourRefs.get(), [&](const TBehaviourRefDef* AItem) {
    return AItem->GetReference() == ABehaviour;
  });
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRefByDisplayName(std::string_view ADisplayName) const {
  return FindLast<TBehaviourRefDef>(FBehaviourRefs.get(), [&](const TBehaviourRefDef* AItem) {
    return AItem->GetDisplayName() == ADisplayName;
  });
}

void TMaterialDef::RemoveMaterialBehaviourRef(std::string_view AId) {
  RemoveWhere(FBehaviourRefs.get(), [&](const TBehaviourRefDef* AItem) { return AItem->GetId() == AId; });
}

// Removes every reference that points at this behaviour object, whatever its id or display name.
void TMaterialDef::RemoveMaterialBehaviourRef(const TBehaviourDef* ABehaviour) {
  RemoveWhere(FBehaviourRefs.get(),
              [&](const TBehaviourRefDef* AItem) { return AItem->GetReference() == ABehaviour; });
}

void TMaterialDef::ClearMaterialBehaviourRefs() {
  if (FBehaviourRefs)
    FBehaviourRefs->Clear();
}

// Extension ids are not checked for duplicates. GetExtension returns the last one added with an
// id, and RemoveExtension removes all of them.
TExtensionDef* TMaterialDef::AddExtension(std::string AId) {
  auto extension = MakeOwned<TExtensionDef>();
  extension->SetId(std::move(AId));
  MakeOnFirstUse(FExtensions)->Add(extension.get());
  return extension.release();
}

TExtensionDef* TMaterialDef::GetExtension(std::string_view AId) const {
  return FindLast<TExtensionDef>(FExtensions.get(),
                                 [&](const TExtensionDef* AItem) { return AItem->GetId() == AId; });
}

void TMaterialDef::RemoveExtension(std::string_view AId) {
  RemoveWhere<TExtensionDef>(FExtensions.get(),
                             [&](const TExtensionDef* AItem) { return AItem->GetId() == AId; });
}

void TMaterialDef::ClearExtensions() {
  if (FExtensions)
    FExtensions->Clear();
}

// Adding and getting both throw when Kind is not layered. The flag only chooses which message is
// used.
void TMaterialDef::CheckLayered(bool AAdding) const {
  if (Kind != TMaterialDefKind::mkLayered)
    throw Exception(AAdding ? AddLayeredError : GetLayeredError);
}

// The kind check runs before the null test, so even a null material throws on a material that is
// not layered. The child joins the list before TOwned releases it, so a failing Add still frees
// it.
void TMaterialDef::AddLayeredMaterial(TOwned<TMaterialDef> AMaterial) {
  CheckLayered(true);
  if (!AMaterial)
    return;
  TMaterialDef* material = AMaterial.get();
  MakeOnFirstUse(FMaterials)->Add(material);
  AMaterial.release();
  // The child records this material as its parent, and its model is then told through
  // DisownMaterial, since the parent's list now holds the child.
  material->FParentMaterial = this;
  if (material->FModel)
    material->FModel->DisownMaterial(material);
}

TMaterialDef* TMaterialDef::GetLayeredMaterial(std::string_view AId) const {
  CheckLayered(false);
  return FindFirst<TMaterialDef>(FMaterials.get(),
                                 [&](const TMaterialDef* AItem) { return AItem->GetId() == AId; });
}

// A missing list or an index outside 0 to Count-1 gives nullptr rather than an error. A material
// that is not layered still throws first.
TMaterialDef* TMaterialDef::GetLayeredMaterialByIndex(int AIdx) const {
  CheckLayered(false);
  if (!FMaterials || AIdx < 0 || AIdx >= FMaterials->Count())
    return nullptr;
  return (*FMaterials)[AIdx];
}

// Unlike the other Clear methods, which keep an empty list, this resets the list to null. ToJSON
// then writes no "Materials" key instead of an empty array.
void TMaterialDef::ClearLayeredMaterials() {
  FMaterials.reset();
}

// The extension list is passed explicitly as rtl::TObjectList<TExtensionDef>, so ListSize works on
// that list type.
int64_t TMaterialDef::GetSize() const {
  return TCustomDef::GetSize() + StringByteSize(TypeName) + ListSize(FTextures.get()) +
         ListSize(FShaders.get()) + ListSize(FBehaviourRefs.get()) +
         ListSize<rtl::TObjectList<TExtensionDef>>(FExtensions.get()) + ListSize(FMaterials.get());
}

// ---- TMaterialDef: JSON --------------------------------------------------------------------------

std::unique_ptr<TJSONObject> TMaterialDef::ToJSON() const {
  auto result = TCustomDef::ToJSON();
  TJSONObject& json = *result;
  json.AddPair("Type", TypeName);
  // Writes the owning model's id, or an empty string for a material without a model.
  json.AddPair("Model", FModel ? FModel->GetId() : std::string());
  json.AddPair("Kind", int32_t(Kind));
  // The shading model and the five switches are written only for the custom kind, and FromJSON
  // reads them only for that kind, so other kinds leave those fields as they were.
  if (Kind == TMaterialDefKind::mkCustom) {
    json.AddPair("ShadingModel", int32_t(ShadingModel));
    json.AddPair("UseTexturing", UseTexturing);
    json.AddPair("UseTexture0", UseTexture0);
    json.AddPair("UseLighting", UseLighting);
    json.AddPair("UseVertexColor", UseVertexColor);
    json.AddPair("UseSpecular", UseSpecular);
  }
  json.AddPair("UseOpacity", UseOpacity);
  json.AddPair("Opacity", Opacity);
  json.AddPair("DoubleSided", DoubleSided);
  AddColor(json, "Diffuse", Diffuse);
  AddColor(json, "Ambient", Ambient);
  AddColor(json, "Emissive", Emissive);
  AddColor(json, "Specular", Specular);
  json.AddPair("SpecPow", SpecPow);
  json.AddPair("Brightness", Brightness);
  AddColor(json, "ReflectionColor", ReflectionColor);
  json.AddPair("ReflectionPower", ReflectionPower);
  json.AddPair("UseReflection", UseReflection);
  AddColor(json, "RefractionColor", RefractionColor);
  json.AddPair("RefractionPower", RefractionPower);
  json.AddPair("UseRefraction", UseRefraction);
  json.AddPair("Metallic", Metallic);
  json.AddPair("Roughness", Roughness);
  json.AddPair("AO", AO);
  json.AddPair("UseClipping", UseClipping);
  AddColor(json, "Clipping", Clipping);
  json.AddPair("UseAlphaCutoff", UseAlphaCutoff);
  json.AddPair("AlphaCutoff", AlphaCutoff);
  json.AddPair("ParallaxOcclusionMapping", ParallaxOcclusionMapping);
  json.AddPair("ParallaxLevels", ParallaxLevels);
  // NaN means the value is not set. The key is then omitted, and FromJSON turns a missing key back
  // into NaN.
  if (!std::isnan(NormalIntensity))
    json.AddPair("NormalIntensity", NormalIntensity);
  json.AddPair("Tonemapping", int32_t(Tonemapping));
  json.AddPair("TonemappingExposure", TonemappingExposure);
  AddListJSON(json, "Textures", FTextures.get());
  AddListJSON(json, "Shaders", FShaders.get());
  AddListJSON(json, "BehaviourRefs", FBehaviourRefs.get());
  AddListJSON<rtl::TObjectList<TExtensionDef>>(json, "Extensions", FExtensions.get());
  AddListJSON(json, "Materials", FMaterials.get());
  return result;
}

void TMaterialDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  // TypeName is taken only when the last "Type" value is a JSON string. Any other value, or no
  // value, gives an empty name.
  const auto* typeName = dynamic_cast<const TJSONString*>(AValue.GetLastValue("Type"));
  TypeName = typeName ? std::string(typeName->Value()) : std::string();
  // Registers right after the common fields supply the id, so the model can find this material by
  // id before its lists are read.
  RegisterInModel();

  // Kind must lie between mkDefault and mkPBR, and it is set here before ReadLists, whose
  // AddLayeredMaterial calls depend on it.
  Kind = ReadOrdinal(AValue, "Kind", TMaterialDefKind::mkDefault, TMaterialDefKind::mkPBR);
  if (Kind == TMaterialDefKind::mkCustom) {
    ShadingModel =
        ReadOrdinal(AValue, "ShadingModel", TVantrelShadingModel::smLambert, TVantrelShadingModel::smPBR);
    UseTexturing = GetJSONBoolean(AValue, "UseTexturing", false);
    UseTexture0 = GetJSONBoolean(AValue, "UseTexture0", false);
    UseLighting = GetJSONBoolean(AValue, "UseLighting", false);
    UseVertexColor = GetJSONBoolean(AValue, "UseVertexColor", false);
    UseSpecular = GetJSONBoolean(AValue, "UseSpecular", false);
  }
  UseOpacity = GetJSONBoolean(AValue, "UseOpacity", false);
  // Opacity, AlphaCutoff and TonemappingExposure fall back to fixed numbers when missing, while
  // the colours, powers and PBR values fall back to their current field values.
  Opacity = ReadSingle(AValue, "Opacity", 1);
  DoubleSided = GetJSONBoolean(AValue, "DoubleSided", false);

  Diffuse = ReadColor(AValue, "Diffuse", Diffuse);
  Ambient = ReadColor(AValue, "Ambient", Ambient);
  Emissive = ReadColor(AValue, "Emissive", Emissive);
  Specular = ReadColor(AValue, "Specular", Specular);
  SpecPow = ReadSingle(AValue, "SpecPow", SpecPow);
  Brightness = ReadSingle(AValue, "Brightness", Brightness);
  ReflectionColor = ReadColor(AValue, "ReflectionColor", ReflectionColor);
  ReflectionPower = ReadSingle(AValue, "ReflectionPower", ReflectionPower);
  UseReflection = GetJSONBoolean(AValue, "UseReflection", false);
  RefractionColor = ReadColor(AValue, "RefractionColor", RefractionColor);
  RefractionPower = ReadSingle(AValue, "RefractionPower", RefractionPower);
  UseRefraction = GetJSONBoolean(AValue, "UseRefraction", false);
  Metallic = ReadSingle(AValue, "Metallic", Metallic);
  Roughness = ReadSingle(AValue, "Roughness", Roughness);
  AO = ReadSingle(AValue, "AO", AO);
  // Clipping must be read before UseClipping, because a file without the switch falls back to its
  // fourth number. For example, a stored fourth number of 0.5 enables clipping, while 0 or a
  // negative number leaves it off.
  Clipping = ReadColor(AValue, "Clipping", Clipping);

  // Files without the switch enable clipping by the plane's fourth number.
  if (HasJSONValue(AValue, "UseClipping"))
    UseClipping = GetJSONBoolean(AValue, "UseClipping", false);
  else
    UseClipping = Clipping.A > 0;

  AlphaCutoff = ReadSingle(AValue, "AlphaCutoff", 0);
  UseAlphaCutoff = GetJSONBoolean(AValue, "UseAlphaCutoff", false);
  ParallaxOcclusionMapping = GetJSONBoolean(AValue, "ParallaxOcclusionMapping", false);
  // Defaults to 16 when missing. Unlike the enumerations, the value gets no range check.
  ParallaxLevels = GetJSONInteger(AValue, "ParallaxLevels", 16);
  // Presence decides the value. A stored number is checked as finite by ReadSingle, so its default
  // of 0 is never used, and a missing key yields NaN.
  NormalIntensity = HasJSONValue(AValue, "NormalIntensity") ? ReadSingle(AValue, "NormalIntensity", 0)
                                                            : std::numeric_limits<float>::quiet_NaN();
  Tonemapping =
      ReadOrdinal(AValue, "Tonemapping", TVantrelTonemapping::tmNone, TVantrelTonemapping::tmUncharted2);
  TonemappingExposure = ReadSingle(AValue, "TonemappingExposure", 0);
  // Lists are read last, after every scalar field and especially Kind, because sub-materials can
  // only be attached to a layered material.
  ReadLists(AModel, AValue);
}

// Each item stays held here until its list has taken it: a list that cannot grow frees it.
void TMaterialDef::ReadLists(TModelDef* AModel, const TJSONObject& AValue) {
  // The list is created before the loop, so a present but empty array still yields an empty list
  // that ToJSON writes back as an empty array.
  if (const TJSONArray* textures = TCustomDef::GetJSONOptionalArray(AValue, "Textures")) {
    MakeOnFirstUse(FTextures);
    for (const TJSONValue* element : *textures) {
      const TJSONObject& object = ElementObject(element);
      // The texture starts on the Diffuse channel with no asset, not owning one. Its FromJSON then
      // reads the stored fields over those values.
      auto texture = MakeOwned<TTextureDef>(this, TColorChannelDef::Diffuse, nullptr, false);
      texture->FromJSON(AModel, object);
      AddTexture(texture.get());
      (void)texture.release();
    }
  }
  if (const TJSONArray* shaders = TCustomDef::GetJSONOptionalArray(AValue, "Shaders")) {
    MakeOnFirstUse(FShaders);
    for (const TJSONValue* element : *shaders) {
      const TJSONObject& object = ElementObject(element);
      auto shader = MakeOwned<TShaderDef>();
      shader->FromJSON(AModel, object);
      FShaders->Add(shader.get());
      (void)shader.release();
    }
  }
  if (const TJSONArray* references = TCustomDef::GetJSONOptionalArray(AValue, "BehaviourRefs")) {
    MakeOnFirstUse(FBehaviourRefs);
    for (const TJSONValue* element : *references) {
      const TJSONObject& object = ElementObject(element);
      auto reference = MakeOwned<TBehaviourRefDef>();
      // Each reference tries to resolve its behaviour against AModel now. References the model
      // cannot yet resolve wait for LateResolveFromJSON.
      reference->FromJSON(AModel, object);
      FBehaviourRefs->Add(reference.get());
      (void)reference.release();
    }
  }
  if (const TJSONArray* extensions = TCustomDef::GetJSONOptionalArray(AValue, "Extensions")) {
    MakeOnFirstUse(FExtensions);
    for (const TJSONValue* element : *extensions) {
      const TJSONObject& object = ElementObject(element);
      auto extension = MakeOwned<TExtensionDef>();
      extension->FromJSON(AModel, object);
      FExtensions->Add(extension.get());
      (void)extension.release();
    }
  }
  if (const TJSONArray* materials = TCustomDef::GetJSONOptionalArray(AValue, "Materials")) {
    for (const TJSONValue* element : *materials) {
      const TJSONObject& object = ElementObject(element);
      // Held here until the parent accepts it: a refused sub-material is freed and leaves the
      // table again.
      auto material = MakeOwned<TMaterialDef>(FModel);
      // The child's FromJSON recurses, so nested "Materials" arrays build deeper layers before
      // this child is attached. The child is created with this material's model rather than
      // AModel.
      material->FromJSON(AModel, object);
      AddLayeredMaterial(std::move(material));
    }
    // An empty array makes the list of a layered material, which writes it back; other kinds
    // have none.
    if (Kind == TMaterialDefKind::mkLayered)
      MakeOnFirstUse(FMaterials);
  }
}

namespace detail {

// The same flag drives all seven classes: the five definition classes and the two bitmap cache
// classes. Passing false undoes a call made with true.
void RegisterMaterialDefClasses(bool ARegister) {
  const std::array<TCustomDefClass*, 5> classes{
      &TExtensionDef::StaticClass(), &TBehaviourDef::StaticClass(), &TMaterialBehaviourDef::StaticClass(),
      &TBehaviourRefDef::StaticClass(), &TMaterialDef::StaticClass()};
  for (TCustomDefClass* defClass : classes)
    ARegister ? RegisterClass(*defClass) : UnRegisterClass(*defClass);
  // The bitmap cache is streamed by the components that keep one.
  const std::array<TClass*, 2> cacheClasses{&TVantrelBitmapCacheEntry::StaticClass(),
                                            &TVantrelBitmapCache::StaticClass()};
  for (TClass* cacheClass : cacheClasses)
    ARegister ? RegisterClass(*cacheClass) : UnRegisterClass(*cacheClass);
}

} // namespace detail

} // namespace vantrel
