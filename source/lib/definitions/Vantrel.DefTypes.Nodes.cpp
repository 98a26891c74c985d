// Light, camera and meta definitions.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/sysutils.h"

namespace vantrel {

VANTREL_DEFINE_DEF_CLASS(TLightDef)
VANTREL_DEFINE_DEF_CLASS(TCameraDef)
VANTREL_DEFINE_DEF_CLASS(TMetaDef)
VANTREL_DEFINE_DEF_CLASS(TModelMetaDef)

namespace {

// The message SetTag raises for a value of any kind other than string, char, integer, 64-bit
// integer, float or boolean; the tag table is left unchanged then.
constexpr const char* InvalidMetaTagType =
    "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed";

// nullptr when the node has no model, or when its model is not a TModelDef, because the pointer
// dynamic_cast fails to nullptr.
TModelDef* ModelOf(const TTransformDef& ANode) {
  return dynamic_cast<TModelDef*>(ANode.GetModel());
}

// A node without an owner object yields an empty text, so ToJSON then writes "Owner" as "".
std::string OwnerIdOf(const TTransformDef& ANode) {
  const TCustomDef* owner = ANode.GetOwnerRef();
  return owner ? owner->GetId() : std::string();
}

// The first "Owner" of a light or camera. A text other than the current owner's Id drops the
// owner and keeps the text for late resolution; the same text keeps the owner (a tree child read
// under its parent). Without a text, ADropWhenAbsent drops the owner and its Id.
void ReadNodeOwner(TTransformDef& ANode, const TJSONObject& AValue, bool ADropWhenAbsent) {
  // An "Owner" member that is not a JSON string counts as absent, the same as a missing member.
  const auto* owner = dynamic_cast<const TJSONString*>(AValue.GetValue("Owner"));
  const std::string text = owner ? std::string(owner->Value()) : std::string();
  if (text.empty()) {
    if (ADropWhenAbsent)
      ANode.AssignOwner(nullptr);
    return;
  }
  // The owner is kept when its Id equals the text, as for a child read under its parent; a
  // different text is resolved later instead.
  if (ANode.GetOwnerRef() && ANode.GetOwnerRef()->GetId() == text)
    return;
  // The owner is dropped before the text is stored, because dropping the owner also drops its Id;
  // in the reverse order the stored text would be lost.
  ANode.AssignOwner(nullptr);
  ANode.SetOwnerId(text);
}

// Only a node that has an owner Id but no owner object is resolved. It always answers True, so the
// model drops it from the late-resolve list even when the Id names nothing.
bool LateResolveNodeOwner(TTransformDef& ANode, TModelDef* AModel) {
  if (!ANode.GetOwnerId().empty() && !ANode.GetOwnerRef() && AModel) {
    // The Id is copied first because AssignOwner clears it, and it must be restored when the
    // lookup fails.
    const std::string id = ANode.GetOwnerId();
    ANode.AssignOwner(AModel->FindDefById(id));
    // An id that names nothing stays for the next save.
    if (!ANode.GetOwnerRef())
      ANode.SetOwnerId(id);
  }
  return true;
}

// Gives the prefix followed by the object's address in decimal; an object at address 4096 with
// prefix "Light_" is named "Light_4096".
std::string AddressName(const char* APrefix, const void* AObject) {
  return std::string(APrefix) + std::to_string(static_cast<int64_t>(reinterpret_cast<intptr_t>(AObject)));
}

// The colour text of materials and samplers: four components with four decimals each.
std::string ColorToString(const TAlphaColorF& AColor) {
  return Vector3DToString({AColor.R, AColor.G, AColor.B, AColor.A}, true);
}

// An absent or empty text gives ADefault. Otherwise the parse writes into a copy of ADefault, and
// only that copy is returned.
TAlphaColorF ReadLightColor(const TJSONObject& AValue, std::string_view AName, const TAlphaColorF& ADefault) {
  const std::string text = TCustomDef::GetJSONString(AValue, AName);
  if (text.empty())
    return ADefault;
  TAlphaColorF result = ADefault;
  StringToVector4(text, result.R, result.G, result.B, result.A);
  return result;
}

// A number beyond the Single range reads as absent, like a member of another type.
float ReadNodeSingle(const TJSONObject& AValue, std::string_view AName, float ADefault) {
  const double value = TCustomDef::GetJSONFloat(AValue, AName, ADefault);
  // The negated test also sends NaN to ADefault, since every comparison with NaN is false. For
  // example, 1e39 is beyond the float maximum of about 3.4e38, so it reads as ADefault.
  if (!(std::fabs(value) <= std::numeric_limits<float>::max()))
    return ADefault;
  return static_cast<float>(value);
}

// Every light type other than Directional and Spot is written as "Point", and FromJSON reads any
// unknown text as Point, so the saved type is read back the same way.
const char* LightTypeName(ui::TLightType AType) {
  switch (AType) {
  case ui::TLightType::Directional:
    return "Directional";
  case ui::TLightType::Spot:
    return "Spot";
  default:
    return "Point";
  }
}

} // namespace

// ---- TLightDef ----

TLightDef::~TLightDef() {
  // FListedIn is the model whose list holds this light. Leaving that list here means the list
  // keeps no pointer to a freed light.
  if (FListedIn)
    FListedIn->RemoveLight(this);
}

void TLightDef::AfterConstruction() {
  inherited::AfterConstruction();
  // The light registers with its model only once it is fully constructed. A light without a
  // TModelDef model is never listed.
  if (TModelDef* model = ModelOf(*this))
    model->AddLight(this);
}

std::string TLightDef::GetQualifiedComponentName() const {
  // An Id that yields no valid component name falls back to "Light_" followed by the light's
  // address.
  std::string name = ToValidComponentName(GetId());
  return name.empty() ? AddressName("Light_", this) : name;
}

int64_t TLightDef::GetSize() const {
  // Reports only the TCustomDef size, so any size added by the classes between TCustomDef and
  // TLightDef is not counted.
  return TCustomDef::GetSize();
}

std::unique_ptr<TJSONObject> TLightDef::ToJSON() const {
  auto result = inherited::ToJSON();
  result->AddPair("Owner", OwnerIdOf(*this));
  result->AddPair("LightType", LightTypeName(LightType));
  result->AddPair("Direction", Point3DToString(Direction));
  result->AddPair("Diffuse", ColorToString(Diffuse));
  result->AddPair("Ambient", ColorToString(Ambient));
  result->AddPair("Specular", ColorToString(Specular));
  // The scalar fields are written as plain numbers in this fixed order after the colours.
  for (const auto& [name, value] : {std::pair<const char*, float>{"Intensity", Intensity},
                                    {"ConstantAttenuation", ConstantAttenuation},
                                    {"LinearAttenuation", LinearAttenuation},
                                    {"QuadraticAttenuation", QuadraticAttenuation},
                                    {"ScatteringIntensity", ScatteringIntensity},
                                    {"ScatteringExposure", ScatteringExposure},
                                    {"ScatteringDecay", ScatteringDecay},
                                    {"ScatteringDensity", ScatteringDensity},
                                    {"SpotCutOff", SpotCutOff},
                                    {"SpotExponent", SpotExponent}})
    result->AddPair(name, value);
  return result;
}

void TLightDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  inherited::FromJSON(AModel, AValue);
  // False keeps the current owner when "Owner" is absent. A camera passes True and drops its owner
  // in that case.
  ReadNodeOwner(*this, AValue, false);
  const std::string type = GetJSONString(AValue, "LightType");
  // Any other text, or a missing member, reads as Point, which matches LightTypeName.
  LightType = type == "Directional" ? ui::TLightType::Directional
              : type == "Spot"      ? ui::TLightType::Spot
                                    : ui::TLightType::Point;
  Direction = GetJSONPoint3D(AValue, "Direction", Direction);
  Diffuse = ReadLightColor(AValue, "Diffuse", Diffuse);
  Ambient = ReadLightColor(AValue, "Ambient", Ambient);
  Specular = ReadLightColor(AValue, "Specular", Specular);
  // A member that is absent, not a number, or beyond the float range keeps the field's current
  // value.
  Intensity = ReadNodeSingle(AValue, "Intensity", Intensity);
  ConstantAttenuation = ReadNodeSingle(AValue, "ConstantAttenuation", ConstantAttenuation);
  LinearAttenuation = ReadNodeSingle(AValue, "LinearAttenuation", LinearAttenuation);
  QuadraticAttenuation = ReadNodeSingle(AValue, "QuadraticAttenuation", QuadraticAttenuation);
  ScatteringIntensity = ReadNodeSingle(AValue, "ScatteringIntensity", ScatteringIntensity);
  ScatteringExposure = ReadNodeSingle(AValue, "ScatteringExposure", ScatteringExposure);
  ScatteringDecay = ReadNodeSingle(AValue, "ScatteringDecay", ScatteringDecay);
  ScatteringDensity = ReadNodeSingle(AValue, "ScatteringDensity", ScatteringDensity);
  SpotCutOff = ReadNodeSingle(AValue, "SpotCutOff", SpotCutOff);
  SpotExponent = ReadNodeSingle(AValue, "SpotExponent", SpotExponent);
}

bool TLightDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject&) {
  return LateResolveNodeOwner(*this, AModel);
}

// ---- TCameraDef ----

TCameraDef::~TCameraDef() {
  if (FListedIn)
    FListedIn->RemoveCamera(this);
}

void TCameraDef::AfterConstruction() {
  inherited::AfterConstruction();
  if (TModelDef* model = ModelOf(*this))
    model->AddCamera(this);
}

std::string TCameraDef::GetQualifiedComponentName() const {
  std::string name = ToValidComponentName(GetId());
  return name.empty() ? AddressName("Camera_", this) : name;
}

int64_t TCameraDef::GetSize() const {
  return TCustomDef::GetSize();
}

std::unique_ptr<TJSONObject> TCameraDef::ToJSON() const {
  auto result = inherited::ToJSON();
  result->AddPair("Owner", OwnerIdOf(*this));
  // Only the orthographic type is written as "Orthographic"; every other type is written as
  // "Perspective".
  result->AddPair("Type", Type == TCameraType::OrthographicCamera ? "Orthographic" : "Perspective");
  result->AddPair("Target", Target);
  result->AddPair("FOV", FOV);
  result->AddPair("AspectRatio", AspectRatio);
  result->AddPair("NearPlane", NearPlane);
  result->AddPair("FarPlane", FarPlane);
  return result;
}

void TCameraDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  inherited::FromJSON(AModel, AValue);
  ReadNodeOwner(*this, AValue, true);
  // When "Type" appears more than once, the last occurrence decides. A non-string value, or any
  // text other than "Orthographic", reads as a perspective camera.
  const auto* type = dynamic_cast<const TJSONString*>(AValue.GetLastValue("Type"));
  Type = type && type->Value() == "Orthographic" ? TCameraType::OrthographicCamera
                                                 : TCameraType::PerspectiveCamera;
  Target = GetJSONString(AValue, "Target", Target);
  FOV = ReadNodeSingle(AValue, "FOV", FOV);
  AspectRatio = ReadNodeSingle(AValue, "AspectRatio", AspectRatio);
  NearPlane = ReadNodeSingle(AValue, "NearPlane", NearPlane);
  FarPlane = ReadNodeSingle(AValue, "FarPlane", FarPlane);
}

bool TCameraDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject&) {
  return LateResolveNodeOwner(*this, AModel);
}

// ---- TMetaDef ----

TValue TMetaDef::GetTag(const std::string& AIndex) const {
  // A tag that is not present yields an empty TValue, not an error.
  const TValue* found = FTags.Find(AIndex);
  return found ? *found : TValue();
}

void TMetaDef::SetTag(const std::string& AIndex, const TValue& AValue) {
  // Only scalar kinds are stored, and AddOrSetValue replaces an existing tag under the same name.
  switch (AValue.Kind()) {
  case TTypeKind::tkString:
  case TTypeKind::tkChar:
  case TTypeKind::tkInteger:
  case TTypeKind::tkInt64:
  case TTypeKind::tkFloat:
  case TTypeKind::tkBoolean:
    FTags.AddOrSetValue(AIndex, AValue);
    return;
  default:
    throw Exception(InvalidMetaTagType);
  }
}

std::string TMetaDef::GetTagAsString(const std::string& AIndex) const {
  return GetTag(AIndex).AsString();
}

int32_t TMetaDef::GetTagAsInt(const std::string& AIndex) const {
  return GetTag(AIndex).AsInteger();
}

double TMetaDef::GetTagAsFloat(const std::string& AIndex) const {
  return GetTag(AIndex).AsDouble();
}

bool TMetaDef::GetTagAsBool(const std::string& AIndex) const {
  return GetTag(AIndex).AsBoolean();
}

void TMetaDef::SetTagAsString(const std::string& AIndex, const std::string& AValue) {
  SetTag(AIndex, TValue::From(AValue));
}

void TMetaDef::SetTagAsInt(const std::string& AIndex, int64_t AValue) {
  SetTag(AIndex, TValue::From(AValue));
}

void TMetaDef::SetTagAsFloat(const std::string& AIndex, double AValue) {
  SetTag(AIndex, TValue::From(AValue));
}

void TMetaDef::SetTagAsBool(const std::string& AIndex, bool AValue) {
  SetTag(AIndex, TValue::From(AValue));
}

std::unique_ptr<TJSONObject> TMetaDef::ToJSON() const {
  auto result = inherited::ToJSON();
  // Tags are written after the base members. Kinds other than the six scalar ones are skipped, and
  // SetTag never stores such kinds anyway.
  for (const auto& tag : FTags) {
    const TValue& value = tag.Value;
    switch (value.Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64:
      // The whole 64-bit value: a 32-bit conversion would change large counts.
      result->AddPair(tag.Key, value.AsInt64());
      break;
    case TTypeKind::tkString:
    case TTypeKind::tkChar:
      result->AddPair(tag.Key, value.AsString());
      break;
    case TTypeKind::tkBoolean:
      result->AddPair(tag.Key, value.AsBoolean());
      break;
    case TTypeKind::tkFloat:
      result->AddPair(tag.Key, value.AsDouble());
      break;
    default:
      break;
    }
  }
  return result;
}

namespace {

// Trims the text and strips one pair of surrounding quotes, then trims again, so ' "a b" ' becomes
// "a b".
std::string TagName(std::string_view AName) {
  std::string name = Trim(AName);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
    name = Trim(std::string_view(name).substr(1, name.size() - 2));
  return name;
}

// "3" gives the integer 3. Text containing a point, a comma, or an exponent such as "2.5" or
// "1E20" is parsed as a float.
TValue NumberTag(std::string_view AText) {
  std::string text = TagName(AText);
  // An exponent marks a float too: our writer makes "1E20" for large and tiny values.
  if (text.find_first_of(".,eE") != std::string::npos)
    return TValue::From(StrToFloat(text));
  int64_t value = 0;
  // Text that does not fit in 64 bits, such as "99999999999999999999", fails the parse and is
  // stored as the integer 0.
  if (!TryStrToInt64(text, value))
    value = 0;
  return TValue::From(value);
}

} // namespace

void TMetaDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  // The tags are cleared first, so tags from an earlier read or from SetTag do not survive a new
  // read.
  FTags.Clear();
  inherited::FromJSON(AModel, AValue);
  // A name given twice is read as the later member, in the later member's place: the writer puts
  // a tag after the base members, so a tag named like one of them reads back where it was written.
  const auto take = [this](const std::string& AName, TValue AValue) {
    // Removing the name before adding it moves a repeated name to the later member's position
    // instead of keeping its first position.
    FTags.Remove(AName);
    FTags.Add(AName, std::move(AValue));
  };
  // Every member of the object, including the base members, becomes a tag when it is a number, a
  // boolean or a string. Arrays, objects and nulls are skipped.
  for (const TJSONPair* pair : AValue) {
    const std::string name = TagName(pair->Name());
    const TJSONValue* value = pair->JsonValue();
    if (const auto* number = dynamic_cast<const TJSONNumber*>(value))
      take(name, NumberTag(number->Value()));
    else if (const auto* boolean = dynamic_cast<const TJSONBool*>(value))
      take(name, TValue::From(boolean->AsBoolean()));
    else if (const auto* text = dynamic_cast<const TJSONString*>(value))
      take(name, TValue::From(std::string(text->Value())));
  }
}

} // namespace vantrel
