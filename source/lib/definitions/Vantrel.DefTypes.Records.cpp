// The vertex records of the mesh definitions: the identity key of an imported corner, one full
// vertex with its JSON form and hash, the vertex index map and the joints of one vertex.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "rtl/zlib_streams.h"

namespace vantrel {

namespace {

// The used entries of a fixed index array, with a count from file data clamped to its size.
template <size_t N> std::string IndexText(int8_t ACount, const std::array<int32_t, N>& AIndices) {
  // A count below zero gives no entries and one above N gives N, so file data never reads past the
  // array; indices {3, 7} with count 2 give "3;7;".
  const int count = std::clamp<int>(ACount, 0, int(N));
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += std::to_string(AIndices[size_t(i)]);
    text += ';';
  }
  return text;
}

[[noreturn]] void RaiseVertexData(const char* AWhat) {
  throw Exception(std::string("failed to load vertexdata from json - ") + AWhat);
}

// The member's text as the readers take it; raises AMissing when the member is absent.
std::string RequiredText(const TJSONObject& AValue, std::string_view AName, const char* AMissing) {
  // Only presence is checked here; a member of the wrong type is left to GetJSONValueText.
  if (!AValue.GetValue(AName))
    RaiseVertexData(AMissing);
  return TCustomDef::GetJSONValueText(AValue, AName);
}

// The member as an array: null when absent, EInvalidCast for another JSON type.
bool Near(float A, float B, double ATolerance) {
  return std::abs(double(A) - double(B)) <= ATolerance;
}

bool NearPoint(const TPoint3D& A, const TPoint3D& B) {
  // An absolute tolerance per axis, so Equals treats positions and direction vectors as equal
  // within 0.0001 on each coordinate.
  constexpr double tolerance = 0.0001;
  return Near(A.X, B.X, tolerance) && Near(A.Y, B.Y, tolerance) && Near(A.Z, B.Z, tolerance);
}

// Relative closeness of texture coordinates: within max(|a|, |b|) x 1.25e-6.
bool SameTexValue(float A, float B) {
  const double scale = std::max(std::abs(double(A)), std::abs(double(B)));
  // Two zeros are compared with a tiny fixed tolerance; for 100 and 100.0001 the tolerance is
  // about 1.25e-4, so they match.
  const double tolerance = scale == 0 ? 6.25e-37 : scale * 1.25e-6;
  return std::abs(double(A) - double(B)) <= tolerance;
}

} // namespace

// ---- TVertexID ----

uint64_t VertexKeyTextHash(std::string_view AText) {
  uint64_t hash = 0;
  for (const char c : AText) {
    // Each character is lowered before mixing, so keys that differ only in letter case hash alike.
    hash ^= uint64_t(static_cast<unsigned char>(rtl::AsciiLower(c)));
    hash = (hash >> 27) | (hash << 5);
  }
  return hash;
}

uint64_t TVertexID::GetHash() const {
  // For example position 5, normal 2, binormal 0, tangent 0, smooth group 1 gives "5;2;0;0;1;"
  // before the texture and colour indices.
  std::string text = std::to_string(Position) + ';' + std::to_string(Normal) + ';' +
                     std::to_string(Binormal) + ';' + std::to_string(Tangent) + ';' +
                     std::to_string(SmoothGroup) + ';';
  text += IndexText(Textures.Count, Textures.Indices);
  text += IndexText(Colors.Count, Colors.Indices);
  return VertexKeyTextHash(text);
}

// ---- TVertexData ----

std::unique_ptr<TJSONObject> TVertexData::ToJSON() const {
  auto result = TJSONObject::Create();
  result->AddPair("Position", Point3DToString(Position));
  result->AddPair("Normal", Point3DToString(Normal));
  result->AddPair("Binormal", Point3DToString(Binormal));
  result->AddPair("Tangent", Point3DToString(Tangent));
  // TexCoords and Colors are written only when non-empty; FromJSON reads an absent array as empty,
  // so the round trip keeps them.
  if (!TexCoords.empty()) {
    auto array = TJSONArray::Create();
    for (const TPointF& coordinate : TexCoords)
      array->Add(PointFToString(coordinate));
    result->AddPair("TexCoords", std::move(array));
  }
  if (!Colors.empty()) {
    auto array = TJSONArray::Create();
    for (const TAlphaColorF& color : Colors)
      array->Add(Vector3DToString({color.R, color.G, color.B, color.A}, true));
    result->AddPair("Colors", std::move(array));
  }
  result->AddPair("SmoothGroup", SmoothGroup);
  return result;
}

void TVertexData::FromJSON(const TJSONObject& AValue) {
  Position = StringToPoint3D(RequiredText(AValue, "Position", "position not found"));
  Normal = StringToPoint3D(RequiredText(AValue, "Normal", "normal not found"));
  Binormal = StringToPoint3D(RequiredText(AValue, "Binormal", "binormal not found"));
  Tangent = StringToPoint3D(RequiredText(AValue, "Tangent", "tangent not found"));
  TexCoords.clear();
  if (const TJSONArray* array = TCustomDef::GetJSONOptionalArray(AValue, "TexCoords"))
    for (const TJSONValue* element : *array)
      TexCoords.push_back(StringToPointF(element->Value()));
  Colors.clear();
  if (const TJSONArray* array = TCustomDef::GetJSONOptionalArray(AValue, "Colors"))
    for (const TJSONValue* element : *array) {
      const TVector3D color = StringToVector3D(element->Value());
      Colors.push_back({color.X, color.Y, color.Z, color.W});
    }
  // SmoothGroup is required and must be a JSON number; a string such as "1" raises.
  const TJSONValue* smoothGroup = AValue.GetValue("SmoothGroup");
  if (!smoothGroup)
    RaiseVertexData("smoothgroup not found");
  const auto* number = dynamic_cast<const TJSONNumber*>(smoothGroup);
  if (!number)
    RaiseVertexData("smoothgroup contains invalid value");
  SmoothGroup = TCustomDef::JSONNumberToInteger(*number);
}

uint64_t TVertexData::GetHash() const {
  // The key is zero-filled and the whole 104 bytes are hashed, so a vertex with fewer than two
  // texture coordinates or colours hashes its unused tail as zeros.
  std::array<uint8_t, 104> key{};
  size_t at = 0;
  const auto put = [&](const void* AData, size_t ASize) {
    std::memcpy(key.data() + at, AData, ASize);
    at += ASize;
  };
  put(&Position, 12);
  put(&Normal, 12);
  put(&Binormal, 12);
  put(&Tangent, 12);
  // Only the first two texture coordinates and the first two colours enter the hash; further
  // entries are compared only by Equals.
  for (size_t i = 0; i < std::min<size_t>(TexCoords.size(), 2); ++i)
    put(&TexCoords[i], 8);
  for (size_t i = 0; i < std::min<size_t>(Colors.size(), 2); ++i)
    put(&Colors[i], 16);
  put(&SmoothGroup, 4);
  // Only the low eight bits of Flags enter the hash.
  const auto flags = static_cast<uint8_t>(Flags.Bits());
  put(&flags, 1);
  return rtl::Crc32(0, key.data(), key.size());
}

bool TVertexData::Equals(const TVertexData& AOther) const {
  if (!NearPoint(Position, AOther.Position) || !NearPoint(Normal, AOther.Normal) ||
      !NearPoint(Binormal, AOther.Binormal) || !NearPoint(Tangent, AOther.Tangent))
    return false;
  if (SmoothGroup != AOther.SmoothGroup || Flags != AOther.Flags)
    return false;
  // Differing counts of texture coordinates or colours make vertices unequal, whatever their
  // values.
  if (TexCoords.size() != AOther.TexCoords.size() || Colors.size() != AOther.Colors.size())
    return false;
  for (size_t i = 0; i < TexCoords.size(); ++i)
    if (!SameTexValue(TexCoords[i].X, AOther.TexCoords[i].X) ||
        !SameTexValue(TexCoords[i].Y, AOther.TexCoords[i].Y))
      return false;
  // Colour channels use a fixed absolute tolerance per channel.
  constexpr double colorTolerance = 1.5259e-05;
  for (size_t i = 0; i < Colors.size(); ++i) {
    const TAlphaColorF& a = Colors[i];
    const TAlphaColorF& b = AOther.Colors[i];
    if (!Near(a.R, b.R, colorTolerance) || !Near(a.G, b.G, colorTolerance) ||
        !Near(a.B, b.B, colorTolerance) || !Near(a.A, b.A, colorTolerance))
      return false;
  }
  return true;
}

// ---- TVertexIndexMap ----

void TVertexIndexMap::AddIndex(uint32_t AOriginal, uint32_t ACurrent) {
  // Each original index keeps its distinct current indices in the order first added; adding a pair
  // again changes nothing.
  std::vector<uint32_t>* list = Find(AOriginal);
  if (!list) {
    Add(AOriginal, {ACurrent});
    return;
  }
  if (std::find(list->begin(), list->end(), ACurrent) == list->end())
    list->push_back(ACurrent);
}

void TVertexIndexMap::Assign(const TVertexIndexMap* AMap) {
  Clear();
  // A null map leaves this map cleared.
  if (!AMap)
    return;
  for (const auto& pair : *AMap)
    Add(pair.Key, pair.Value);
}

// ---- TVertexJoints ----

TVertexJoints TVertexJoints::Create(int32_t) {
  // The argument is ignored: the result holds no joints.
  return {};
}

void TVertexJoints::Free() {
  *this = {};
}

bool TVertexJoints::JointExists(const TJointDef* AJoint) const {
  return std::find(JointsArray.begin(), JointsArray.end(), AJoint) != JointsArray.end();
}

void TVertexJoints::Add(TJointDef* AJoint, float AWeight) {
  // A joint already present is ignored and keeps its first weight.
  if (JointExists(AJoint))
    return;
  // The vertex holds at most the array size of joints; one more raises and leaves the joints
  // unchanged.
  if (JointsCount >= JointsArray.size())
    throw Exception(
        "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a "
        "single vertex");
  JointsArray[JointsCount] = AJoint;
  WeightsArray[JointsCount] = AWeight;
  ++JointsCount;
}

} // namespace vantrel
