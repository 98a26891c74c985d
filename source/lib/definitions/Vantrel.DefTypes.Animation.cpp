// Key-frame tracks, animation stages and animations of the definitions, and the merging of a
// stage's position, rotation and scale tracks into one matrix track.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/log.h"
#include "rtl/sysutils.h"
#include "utils/Vantrel.Utils.Math.h"
#include "utils/Vantrel.Utils.Quaternions.h"

namespace vantrel {

// Provides key-frame tracks templated on a value type, the animation stages that own them, and the
// animations that own the stages. Each track gets a pair of text codecs when it is built: `ToJSON`
// writes values through one, and `FromJSON` reads values through the other, key by key. Sampling a
// track goes through `FindKeys`, which finds the two keys around a time, and `BlendFactor`, which
// turns that time into a fraction that each track class blends in its own way. An animation takes
// its duration and frame count from the largest track duration across its stages. `UnifyStage`
// samples a stage's rotation, position and scale tracks at each key of a driving track, appends a
// matrix track built from those samples, and then removes the source tracks.
VANTREL_DEFINE_DEF_CLASS(TPoint3DInterpolatorDef)
VANTREL_DEFINE_DEF_CLASS(TVector3DInterpolatorDef)
VANTREL_DEFINE_DEF_CLASS(TQuaternion3DInterpolatorDef)
VANTREL_DEFINE_DEF_CLASS(TTransformationInterpolatorDef)
VANTREL_DEFINE_DEF_CLASS(TMeshInterpolatorDef)
VANTREL_DEFINE_DEF_CLASS(TAnimationStageDef)
VANTREL_DEFINE_DEF_CLASS(TAnimationDef)

namespace {

constexpr const char* KeyValueMissing = "failed to load interpolator key - key value not found";
constexpr const char* KeyInterpolationMissing =
    "failed to load interpolator key - key interpolation method not found";
constexpr const char* PathMissing = "failed to load interpolator path - property path value not found";
constexpr const char* KeysLengthDiffer = "failed to add multiple interpolator keys - array length differs";
constexpr const char* StageLoadFailed = "failed to load animation stage %s - %s";
constexpr const char* ReferenceNotFound = "referenced joint or transform #%s not found";
constexpr const char* InvalidTrackType = "invalid interpolator type found: %s";
constexpr const char* StagesNotAssigned = "TAnimationDef: Stages-List not assigned";
constexpr const char* StageExists = "TAnimationDef: Stage with id %s already exists";
constexpr const char* UnifyFailed = "failed to unify stage interpolators: %s\r\n%s";
constexpr std::string_view UnitPrefix = "Vantrel.DefTypes.";

// The value codecs of the five track classes, with blanks as separators.
std::string WritePoint(const TPoint3D& AValue) {
  return Point3DToString(AValue);
}
TPoint3D ReadPoint(std::string_view AText) {
  return StringToPoint3D(AText);
}
// Written with W at four decimals, as stored files hold it.
std::string WriteVector(const TVector3D& AValue) {
  return Vector3DToString(AValue, true);
}
TVector3D ReadVector(std::string_view AText) {
  return StringToVector3D(AText);
}
std::string WriteQuaternion(const TQuaternion3D& AValue) {
  return QuaternionToString(AValue);
}
TQuaternion3D ReadQuaternion(std::string_view AText) {
  return StringToQuaternion(AText);
}
std::string WriteMatrix(const TMatrix3D& AValue) {
  return Matrix3DToString(AValue);
}
TMatrix3D ReadMatrix(std::string_view AText) {
  return StringToMatrix3D(AText);
}
// The point-array codecs serve the mesh tracks, which store a whole list of points per key.
std::string WritePoints(const std::vector<TPoint3D>& AValue) {
  return Point3DArrayToString(AValue);
}
std::vector<TPoint3D> ReadPoints(std::string_view AText) {
  return StringToPoint3DArray(AText);
}

// AValue as a JSON node of class T, or nullptr. Compares the class records, which costs less than
// a dynamic_cast in the per-key path.
template <class T> const T* AsJSON(const TJSONValue* AValue) {
  // The static_cast is reached only after InheritsFrom has confirmed T's class record, so a null
  // or foreign node gives nullptr rather than a wrong pointer.
  return AValue && AValue->InheritsFrom(T::StaticClass()) ? static_cast<const T*>(AValue) : nullptr;
}

// A number read into a Single field: plain short decimals (every key time the writer puts) by the
// codecs' own reader, the rest of the JSON grammar by from_chars, other text through the general
// reader; the first two give the same correctly rounded double. Text none reads, and a value beyond
// the Single range, raise EConvertError, as typed values do: an infinity could not be written back
// as a JSON number.
float NumberSingle(const TJSONNumber& ANumber) {
  const std::string_view text = ANumber.Value();
  double value = 0;
  const auto fromChars = [&] {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
  };
  // The readers are tried in order of cost, and the first one that reads the whole text wins;
  // from_chars counts only when it consumes every character, so "1.5x" falls through to
  // TryStrToFloat.
  const bool read = TryReadShortDecimal(text, value) || fromChars() || TryStrToFloat(text, value);
  if (!read)
    throw EConvertError(Format(rtl::messages::InvalidFloat, {text}));
  // The test is written as "not within range" so that a NaN, which fails every comparison, is
  // rejected too; for example "1e39" reads as a double but exceeds the float maximum of about
  // 3.4e38.
  if (!(std::fabs(value) <= std::numeric_limits<float>::max()))
    throw EConvertError(Format(rtl::messages::FloatOutOfRange, {text, "Single"}));
  return static_cast<float>(value);
}

// An ordinal as the base's integer reader gives it; plain short decimal text is read directly.
int32_t NumberOrdinal(const TJSONNumber& ANumber) {
  const std::string_view text = ANumber.Value();
  int32_t result = 0;
  // Nine characters are at most 999999999, which is below the int32 maximum of 2147483647, so
  // from_chars cannot overflow here; longer or non-decimal text goes to the general reader.
  if (text.size() <= 9) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (error == std::errc() && end == text.data() + text.size())
      return result;
  }
  return TCustomDef::JSONNumberToInteger(ANumber);
}

// AName == AWanted with the length known when compiling, so the comparison is a few loads in place
// rather than a call: the key reader compares three names per key.
template <size_t N> bool NameIs(std::string_view AName, const char (&AWanted)[N]) {
  // N counts the literal's terminating NUL, so for "Key" N is 4 and three bytes are compared.
  return AName.size() == N - 1 && std::memcmp(AName.data(), AWanted, N - 1) == 0;
}

const TJSONNumber* NumberMember(const TJSONObject& AValue, std::string_view AName) {
  return dynamic_cast<const TJSONNumber*>(AValue.GetValue(AName));
}

// A factor of 0 gives A and a factor of 1 gives B; for example, A=(0,0,0), B=(2,4,6) and a factor
// of 0.25 give (0.5,1,1.5).
TPoint3D Lerp(const TPoint3D& A, const TPoint3D& B, float AFactor) {
  return A + (B - A) * AFactor;
}

} // namespace

// ---- TInterpolatorKeyDef<T> ----

template <class T>
std::unique_ptr<TJSONObject> TInterpolatorKeyDef<T>::ToJSON(TSerializeFunc ASerialize) const {
  // The value is stored as codec text under "Value", and the interpolation method as its integer
  // ordinal, which `FromJSON` reads back through `NumberOrdinal`.
  auto result = TJSONObject::Create();
  result->AddPair("Key", FKey);
  result->AddPair("Interpolation", static_cast<int32_t>(FInterpolation));
  result->AddPair("Value", ASerialize(FValue));
  return result;
}

// Reads one key object: "Key" and "Interpolation" must both be JSON numbers, otherwise an
// Exception is raised before any field changes; "Value" is optional.
template <class T>
void TInterpolatorKeyDef<T>::FromJSON(TModelDef*, const TJSONObject& AValue, TUnserializeFunc AUnserialize) {
  // One pass over the members, keeping the first of each name as a lookup would: keys are read by
  // the hundred thousand, and three lookups per key cost more than the walk.
  const TJSONValue *keyValue = nullptr, *interpolationValue = nullptr, *textValue = nullptr;
  // Each name is taken only while its slot is still empty, so a repeated "Key" keeps its first
  // value and later copies are ignored.
  for (const TJSONPair* pair : AValue) {
    const std::string_view name = pair->Name();
    if (!keyValue && NameIs(name, "Key"))
      keyValue = pair->JsonValue();
    else if (!interpolationValue && NameIs(name, "Interpolation"))
      interpolationValue = pair->JsonValue();
    else if (!textValue && NameIs(name, "Value"))
      textValue = pair->JsonValue();
  }
  const auto* key = AsJSON<TJSONNumber>(keyValue);
  if (!key)
    throw Exception(KeyValueMissing);
  const auto* interpolation = AsJSON<TJSONNumber>(interpolationValue);
  if (!interpolation)
    throw Exception(KeyInterpolationMissing);
  FKey = NumberSingle(*key);
  // The ordinal is cast without a range check, so the stored enum holds whatever integer the file
  // gave.
  FInterpolation = static_cast<TInterpolationType>(NumberOrdinal(*interpolation));
  // A key without a text value keeps its default value.
  if (const auto* text = AsJSON<TJSONString>(textValue))
    FValue = AUnserialize(text->Value());
}

// ---- TInterpolatorDef<T> ----

template <class T>
TInterpolatorDef<T>::TInterpolatorDef(TAnimationStageDef* AStage, typename TKeyDef::TSerializeFunc ASerialize,
                                      typename TKeyDef::TUnserializeFunc AUnserialize)
    : FStage(AStage), FKeys(std::make_unique<TKeyList>()), FSerialize(ASerialize),
      FUnserialize(AUnserialize) {}

template <class T> TInterpolatorDef<T>::~TInterpolatorDef() {
  FStage = nullptr;
}

// The new key is appended at the end without sorting; `FindKeys` and `NormalizeKeyTimeValues`
// depend on callers adding keys in ascending time order.
template <class T>
typename TInterpolatorDef<T>::TKeyDef* TInterpolatorDef<T>::AddKey(float AKey, T AValue,
                                                                   TInterpolationType AInterpolation) {
  // Held until listed: a list that cannot grow must not lose the key.
  TOwned<TKeyDef> key(New<TKeyDef>(AKey, std::move(AValue), AInterpolation));
  // If Add throws, the TOwned still holds the key and frees it; release comes only after the list
  // has taken it.
  FKeys->Add(key.get());
  return key.release();
}

template <class T> typename TInterpolatorDef<T>::TKeyDef* TInterpolatorDef<T>::AddEmptyKey() {
  TOwned<TKeyDef> key(New<TKeyDef>());
  FKeys->Add(key.get());
  return key.release();
}

// Adds one key per entry of AKeyTimes. A shorter value list repeats its last value, and missing
// interpolations default to Linear; no values at all with some times raises KeysLengthDiffer.
template <class T>
void TInterpolatorDef<T>::AddKeys(std::span<const float> AKeyTimes, std::span<const T> AKeyValues,
                                  std::span<const TInterpolationType> AIntVals) {
  if (AKeyValues.empty() && !AKeyTimes.empty())
    throw Exception(KeysLengthDiffer);
  for (size_t i = 0; i < AKeyTimes.size(); ++i) {
    // For example, with 4 times and 2 values, keys 2 and 3 both take value index 1, because
    // `AKeyValues.size() - 1` caps the index.
    const T& value = AKeyValues[std::min(i, AKeyValues.size() - 1)];
    const TInterpolationType interpolation = i < AIntVals.size() ? AIntVals[i] : TInterpolationType::Linear;
    AddKey(AKeyTimes[i], value, interpolation);
  }
}

// Rescales key times into the 0..1 range and records the original end time as the duration.
template <class T> void TInterpolatorDef<T>::NormalizeKeyTimeValues() {
  const int count = FKeys->Count();
  if (count == 0)
    return;
  // A single key is duplicated at time 1.0, so the track has a span to sample; an existing
  // positive duration is kept.
  if (count == 1) {
    const TKeyDef* only = FKeys->Items(0);
    AddKey(1.0f, only->GetValue(), only->GetInterpolation());
    if (FDuration <= 0)
      FDuration = 1;
    return;
  }
  // With two or more keys, the last key's time becomes the duration even when it is 0 or negative,
  // and in that case no rescaling follows.
  FDuration = FKeys->Last()->GetKey();
  const double duration = FDuration;
  // A duration already within 1e-6 of 1 is left alone. Otherwise, keys at 0, 0.5 and 2 become 0,
  // 0.25 and 1.
  if (duration <= 0 || std::abs(duration - 1.0) <= 1e-6)
    return;
  for (TKeyDef* key : *FKeys)
    key->SetKey(static_cast<float>(static_cast<double>(key->GetKey()) / duration));
}

// Returns the first neighbouring pair whose times enclose ADelta, with both ends inclusive. It
// gives false, with both outputs null, for fewer than two keys or for a time outside the
// first-to-last range.
template <class T>
bool TInterpolatorDef<T>::FindKeys(float ADelta, TKeyDef*& AKeyStart, TKeyDef*& AKeyStop) const {
  AKeyStart = nullptr;
  AKeyStop = nullptr;
  const int count = FKeys->Count();
  const double delta = ADelta;
  for (int i = 0; i + 1 < count; ++i) {
    TKeyDef* start = FKeys->Items(i);
    TKeyDef* stop = FKeys->Items(i + 1);
    if (static_cast<double>(start->GetKey()) <= delta && delta <= static_cast<double>(stop->GetKey())) {
      AKeyStart = start;
      AKeyStop = stop;
      return true;
    }
  }
  return false;
}

// The fraction of the way from AKey0 to AKey1 at ADelta, computed in double; for example, keys at
// 1 and 3 with a delta of 2 give 0.5.
template <class T>
float TInterpolatorDef<T>::BlendFactor(float ADelta, const TKeyDef& AKey0, const TKeyDef& AKey1) {
  const double span = static_cast<double>(AKey1.GetKey()) - AKey0.GetKey();
  // Keys of one time: the later key's value, so a sample at that time gives the key it reaches.
  if (span == 0)
    return 1;
  return f32((static_cast<double>(ADelta) - AKey0.GetKey()) / span);
}

// The total counts the list record and each key's own size on top of the base definition.
template <class T> int64_t TInterpolatorDef<T>::GetSize() const {
  int64_t size = TCustomDef::GetSize() + static_cast<int64_t>(sizeof(TKeyList));
  for (const TKeyDef* key : *FKeys)
    size += key->GetSize();
  return size;
}

// The stage is written by id only, and a detached track writes JSON null there.
template <class T> std::unique_ptr<TJSONObject> TInterpolatorDef<T>::ToJSON() const {
  auto result = TCustomDef::ToJSON();
  result->AddPair("Type", ClassName());
  if (FStage)
    result->AddPair("Stage", FStage->GetId());
  else
    result->AddPair("Stage", TJSONNull::Create());
  result->AddPair("Duration", FDuration);
  result->AddPair("Loop", FLoop);
  result->AddPair("Path", FPath);
  auto keys = TJSONArray::Create();
  for (const TKeyDef* key : *FKeys)
    keys->Add(key->ToJSON(FSerialize));
  result->AddPair("Keys", std::move(keys));
  return result;
}

// Keys read here are appended after any keys the track already holds.
template <class T> void TInterpolatorDef<T>::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  const TJSONNumber* duration = NumberMember(AValue, "Duration");
  // A missing or non-numeric "Duration" falls back to 1, which matches a track whose key times
  // were normalised to the 0..1 range.
  FDuration = duration ? NumberSingle(*duration) : 1.0f;
  FLoop = GetJSONBoolean(AValue, "Loop", false);
  // "Path" must be a JSON string: a missing path or a path of another type fails the whole track.
  if (!HasJSONValueOfClass(AValue, "Path", TJSONString::StaticClass()))
    throw Exception(PathMissing);
  FPath = GetJSONString(AValue, "Path");
  const auto* keys = dynamic_cast<const TJSONArray*>(AValue.GetValue("Keys"));
  if (!keys)
    return;
  // Room for every key at once: the list then never moves while it fills.
  FKeys->SetCapacity(FKeys->Count() + keys->Count());
  // Array elements that are not objects are skipped silently, while a malformed key object raises
  // from the key's `FromJSON`.
  for (const TJSONValue* element : *keys)
    if (const auto* object = AsJSON<TJSONObject>(element))
      AddEmptyKey()->FromJSON(AModel, *object, FUnserialize);
}

// The template members are defined in this file, so each value type used by a track class is
// instantiated here for the other units to link against.
template class TInterpolatorDef<TPoint3D>;
template class TInterpolatorDef<TVector3D>;
template class TInterpolatorDef<TQuaternion3D>;
template class TInterpolatorDef<TMatrix3D>;
template class TInterpolatorDef<std::vector<TPoint3D>>;

// ---- the five track classes ----

TPoint3DInterpolatorDef::TPoint3DInterpolatorDef(TAnimationStageDef* AStage)
    : inherited(AStage, &WritePoint, &ReadPoint) {}

// Each track class's `ComputeInterpolatedKey` reports false outside the key range; otherwise it
// stores ADelta as the key time and Linear as the interpolation, whatever the surrounding keys
// hold.
bool TPoint3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                     TInterpolationType& AInterpolation,
                                                     TPoint3D& AValue) const {
  TKeyDef *key0, *key1;
  if (!FindKeys(ADelta, key0, key1))
    return false;
  // Position-like points are blended component by component.
  AValue = Lerp(key0->GetValue(), key1->GetValue(), BlendFactor(ADelta, *key0, *key1));
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  return true;
}

TVector3DInterpolatorDef::TVector3DInterpolatorDef(TAnimationStageDef* AStage)
    : inherited(AStage, &WriteVector, &ReadVector) {}

bool TVector3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                      TInterpolationType& AInterpolation,
                                                      TVector3D& AValue) const {
  TKeyDef *key0, *key1;
  if (!FindKeys(ADelta, key0, key1))
    return false;
  // The four components of each vector key are blended through the `QuaternionSlerp` overload that
  // takes TVector3D values.
  AValue = QuaternionSlerp(BlendFactor(ADelta, *key0, *key1), key0->GetValue(), key1->GetValue());
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  return true;
}

TQuaternion3DInterpolatorDef::TQuaternion3DInterpolatorDef(TAnimationStageDef* AStage)
    : inherited(AStage, &WriteQuaternion, &ReadQuaternion) {}

// The quaternion keys are converted to matrices and back before the spherical blend, and the
// result is converted back to TQuaternion3D.
bool TQuaternion3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                          TInterpolationType& AInterpolation,
                                                          TQuaternion3D& AValue) const {
  TKeyDef *key0, *key1;
  if (!FindKeys(ADelta, key0, key1))
    return false;
  // Through the rotation matrices, which normalise the keys.
  const TQuaternion from = QuaternionFromMatrix(key0->GetValue().ToMatrix());
  const TQuaternion to = QuaternionFromMatrix(key1->GetValue().ToMatrix());
  AValue = QuaternionToQuaternion3D(QuaternionSlerp(BlendFactor(ADelta, *key0, *key1), from, to));
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  return true;
}

TTransformationInterpolatorDef::TTransformationInterpolatorDef(TAnimationStageDef* AStage)
    : inherited(AStage, &WriteMatrix, &ReadMatrix) {}

// Splits each matrix key into translation, scale and rotation, blends each part on its own, and
// rebuilds the matrix.
bool TTransformationInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                            TInterpolationType& AInterpolation,
                                                            TMatrix3D& AValue) const {
  TKeyDef *key0, *key1;
  if (!FindKeys(ADelta, key0, key1))
    return false;
  // One factor drives all three parts, so they stay in step at each sample.
  const float factor = BlendFactor(ADelta, *key0, *key1);
  const TMatrix3D& m0 = key0->GetValue();
  const TMatrix3D& m1 = key1->GetValue();
  const TPoint3D translation = Lerp(MatrixGetTranslation(m0), MatrixGetTranslation(m1), factor);
  const TPoint3D scale = Lerp(MatrixGetScale(m0), MatrixGetScale(m1), factor);
  // The rotations with the scale divided out: a scaled key's whole 3x3 is no rotation, and its
  // quaternion would be another angle. ToMatrix is the exact inverse of the quaternion taken from
  // a rotation matrix here, so no transpose: sampling at a key gives that key back.
  const TQuaternion q0 = Quaternion3DToQuaternion(MatrixGetRotation(m0));
  const TQuaternion q1 = Quaternion3DToQuaternion(MatrixGetRotation(m1));
  const TMatrix3D rotation = QuaternionToQuaternion3D(QuaternionSlerp(factor, q0, q1)).ToMatrix();
  // The product is scaling, then rotation, then translation, the same order `UnifyStage` uses when
  // it builds its keys.
  AValue = TMatrix3D::CreateScaling(scale) * rotation * TMatrix3D::CreateTranslation(translation);
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  return true;
}

TMeshInterpolatorDef::TMeshInterpolatorDef(TAnimationStageDef* AStage)
    : inherited(AStage, &WritePoints, &ReadPoints) {}

bool TMeshInterpolatorDef::ComputeInterpolatedKey(float, float&, TInterpolationType&,
                                                  std::vector<TPoint3D>&) const {
  throw Exception("TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

// ---- TAnimationStageDef ----

namespace {

// The class of a track "Type" text: the qualified or the plain name of one of the five classes.
TCustomDef* CreateTrack(std::string_view AType, TAnimationStageDef* AStage) {
  std::string_view name = AType;
  // For example, "Vantrel.DefTypes.TPoint3DInterpolatorDef" and "TPoint3DInterpolatorDef" both
  // select the point track.
  if (name.starts_with(UnitPrefix))
    name.remove_prefix(UnitPrefix.size());
  if (name == "TTransformationInterpolatorDef")
    return New<TTransformationInterpolatorDef>(AStage);
  if (name == "TPoint3DInterpolatorDef")
    return New<TPoint3DInterpolatorDef>(AStage);
  if (name == "TVector3DInterpolatorDef")
    return New<TVector3DInterpolatorDef>(AStage);
  if (name == "TQuaternion3DInterpolatorDef")
    return New<TQuaternion3DInterpolatorDef>(AStage);
  if (name == "TMeshInterpolatorDef")
    return New<TMeshInterpolatorDef>(AStage);
  // The error message quotes the original text, prefix included.
  throw Exception(Format(InvalidTrackType, {AType}));
}

// The Duration of a track of one of the five classes; nullopt for anything else.
std::optional<float> TrackDuration(const TCustomDef* ATrack) {
  // Each class is tried by its template base, so any subclass of one of the five instantiations
  // reports its duration.
  if (const auto* t = dynamic_cast<const TInterpolatorDef<TPoint3D>*>(ATrack))
    return t->GetDuration();
  if (const auto* t = dynamic_cast<const TInterpolatorDef<TVector3D>*>(ATrack))
    return t->GetDuration();
  if (const auto* t = dynamic_cast<const TInterpolatorDef<TQuaternion3D>*>(ATrack))
    return t->GetDuration();
  if (const auto* t = dynamic_cast<const TInterpolatorDef<TMatrix3D>*>(ATrack))
    return t->GetDuration();
  if (const auto* t = dynamic_cast<const TInterpolatorDef<std::vector<TPoint3D>>*>(ATrack))
    return t->GetDuration();
  return std::nullopt;
}

} // namespace

// The stage keeps a back pointer to its animation, which `ReadReference` uses to reach the model.
TAnimationStageDef::TAnimationStageDef(TAnimationDef* AAnimation)
    : FAnimation(AAnimation), FInterpolators(std::make_unique<TObjectList<TCustomDef>>()) {}

TAnimationStageDef::~TAnimationStageDef() {
  FAnimation = nullptr;
}

void TAnimationStageDef::AddInterpolator(TCustomDef* AInter) {
  FInterpolators->Add(AInter);
}

TCustomDef* TAnimationStageDef::FindInterpolatorById(std::string_view AName) const {
  for (TCustomDef* track : *FInterpolators)
    if (track->GetId() == AName)
      return track;
  return nullptr;
}

// The longest stored track duration, or 0 for a stage without tracks; tracks of other classes add
// nothing.
float TAnimationStageDef::GetDurationInSeconds() const {
  float result = 0;
  for (const TCustomDef* track : *FInterpolators)
    if (const std::optional<float> duration = TrackDuration(track))
      result = std::max(result, *duration);
  return result;
}

int64_t TAnimationStageDef::GetSize() const {
  int64_t size = inherited::GetSize() + static_cast<int64_t>(sizeof(TObjectList<TCustomDef>));
  for (const TCustomDef* track : *FInterpolators)
    size += track->GetSize();
  return size;
}

std::unique_ptr<TJSONObject> TAnimationStageDef::ToJSON() const {
  auto result = inherited::ToJSON();
  // A stage without an animation writes an empty string here, whereas a stage without a reference
  // writes null.
  result->AddPair("Animation", FAnimation ? FAnimation->GetId() : std::string());
  if (FReference)
    result->AddPair("Reference", FReference->GetId());
  else
    result->AddPair("Reference", TJSONNull::Create());
  auto tracks = TJSONArray::Create();
  for (const TCustomDef* track : *FInterpolators)
    tracks->Add(track->ToJSON());
  result->AddPair("Interpolators", std::move(tracks));
  return result;
}

// The base fields are read before the reference and tracks, so the stage's id is known when an
// error message is built.
void TAnimationStageDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  inherited::FromJSON(AModel, AValue);
  try {
    ReadReference(AValue);
    ReadInterpolators(AModel, AValue);
  } catch (const Exception& error) {
    // Any Exception from reading the reference or tracks is raised again with the stage id in
    // front of its message.
    throw Exception(Format(StageLoadFailed, {GetId(), error.Message()}));
  }
}

void TAnimationStageDef::ReadReference(const TJSONObject& AValue) {
  // A stage written without reference (null) reads back without one.
  const std::string id = GetJSONString(AValue, "Reference");
  // The old reference is cleared first, so a stage read again without an id ends up with no
  // reference.
  FReference = nullptr;
  if (id.empty())
    return;
  // Without an animation or model, or without a lookup hook, nothing is found, and a non-empty id
  // then raises ReferenceNotFound.
  TModelDef* model = FAnimation ? FAnimation->GetModel() : nullptr;
  const TModelDefSeams& seams = ModelDefSeams();
  TCustomDef* reference = nullptr;
  // Joints are searched before child transforms, so a joint wins when both share the id.
  if (model && seams.FindJointById)
    reference = seams.FindJointById(model, id);
  if (!reference && model && seams.FindChildById)
    reference = seams.FindChildById(model, id);
  if (!reference)
    throw Exception(Format(ReferenceNotFound, {id}));
  SetReference(reference);
}

void TAnimationStageDef::ReadInterpolators(TModelDef* AModel, const TJSONObject& AValue) {
  const auto* tracks = dynamic_cast<const TJSONArray*>(AValue.GetValue("Interpolators"));
  if (!tracks)
    return;
  for (const TJSONValue* element : *tracks) {
    const auto* object = dynamic_cast<const TJSONObject*>(element);
    if (!object)
      continue;
    // Listed before it reads, so that what a failing read made stays owned.
    TOwned<TCustomDef> track(CreateTrack(GetJSONString(*object, "Type"), this));
    // If CreateTrack throws for an unknown "Type", nothing is listed and the stage's tracks are
    // unchanged.
    AddInterpolator(track.get());
    track.release()->FromJSON(AModel, *object);
  }
}

// ---- TAnimationDef ----

TAnimationDef::TAnimationDef(TModelDef* AModel)
    : FModel(AModel), FStages(std::make_unique<TObjectList<TAnimationStageDef>>()) {}

TAnimationDef::~TAnimationDef() = default;

// Setting the same rate does nothing; a new rate recomputes the cached duration and frame count.
void TAnimationDef::SetFrameRate(int32_t AValue) {
  if (AValue == FFrameRate)
    return;
  FFrameRate = AValue;
  PrepareAnimationData();
}

// A null stage is ignored. A different stage with the same id raises StageExists, and a stage
// already in the list is not added twice.
void TAnimationDef::AddStage(TAnimationStageDef* AStage) {
  if (!AStage)
    return;
  if (!FStages)
    throw Exception(StagesNotAssigned);
  for (const TAnimationStageDef* stage : *FStages)
    if (stage != AStage && stage->GetId() == AStage->GetId())
      throw Exception(Format(StageExists, {AStage->GetId()}));
  if (!FStages->Contains(AStage))
    FStages->Add(AStage);
}

TAnimationStageDef* TAnimationDef::FindStageById(std::string_view AId) const {
  for (TAnimationStageDef* stage : *FStages)
    if (stage->GetId() == AId)
      return stage;
  return nullptr;
}

// The longest stage duration, or 0 when there are no stages.
double TAnimationDef::GetDurationInSeconds() const {
  double result = 0;
  for (const TAnimationStageDef* stage : *FStages)
    result = std::max(result, static_cast<double>(stage->GetDurationInSeconds()));
  return result;
}

namespace {

// The integer part, plus 1 when the fraction is above 0. A value outside the int32 range (a
// duration of weeks read from a file) saturates instead of overflowing the conversion; NaN is 0.
int32_t CeilOf(double AValue) {
  constexpr double Lowest = std::numeric_limits<int32_t>::min();
  constexpr double Highest = std::numeric_limits<int32_t>::max();
  if (std::isnan(AValue))
    return 0;
  if (AValue <= Lowest)
    return std::numeric_limits<int32_t>::min();
  if (AValue >= Highest)
    return std::numeric_limits<int32_t>::max();
  const double whole = std::trunc(AValue);
  // For example, 2.3 gives 2 + 1 = 3, and -2.3 truncates to -2 with a fraction of -0.3, which is
  // not above 0, so the result is -2, matching a ceiling.
  return static_cast<int32_t>(whole) + (AValue - whole > 0 ? 1 : 0);
}

} // namespace

// For example, 1.2345 seconds become 1234.5 ms, which rounds up to 1235.
int32_t TAnimationDef::GetDurationInMilliseconds() const {
  return CeilOf(GetDurationInSeconds() * 1000);
}

// For example, 2.5 seconds at 30 frames per second give 75 frames, and any fraction of a frame
// rounds up to one more.
int32_t TAnimationDef::ComputeFrameCount(double ADurationInSeconds) const {
  return CeilOf(ADurationInSeconds * FFrameRate);
}

// For example, 1500 ms become 1.5 seconds before the count is taken.
int32_t TAnimationDef::ComputeFrameCount(int64_t ADurationInMS) const {
  return ComputeFrameCount(static_cast<double>(ADurationInMS) / 1000);
}

int32_t TAnimationDef::ComputeFrameCount() const {
  return ComputeFrameCount(GetDurationInSeconds());
}

void TAnimationDef::PrepareAnimationData() {
  FDuration = GetDurationInSeconds();
  // The duration is stored first because the frame count is computed from the stored value.
  FFrameCount = ComputeFrameCount(FDuration);
  // Re-sized buffers hold no frames: claiming Ready then would draw empty frames for ever.
  if (FBuffers && ResizeBuffers())
    ClearCache();
}

// The total counts the stage list record and each stage's size, tracks included.
int64_t TAnimationDef::GetSize() const {
  int64_t size = inherited::GetSize() + static_cast<int64_t>(sizeof(TObjectList<TAnimationStageDef>));
  for (const TAnimationStageDef* stage : *FStages)
    size += stage->GetSize();
  return size;
}

std::unique_ptr<TJSONObject> TAnimationDef::ToJSON() const {
  auto result = inherited::ToJSON();
  auto stages = TJSONArray::Create();
  for (const TAnimationStageDef* stage : *FStages)
    stages->Add(stage->ToJSON());
  result->AddPair("Stages", std::move(stages));
  return result;
}

// Each stage is read before it is listed, so a stage that fails to read, or whose id clashes in
// `AddStage`, is freed by its TOwned and the exception propagates.
void TAnimationDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
  inherited::FromJSON(AModel, AValue);
  const auto* stages = dynamic_cast<const TJSONArray*>(AValue.GetValue("Stages"));
  if (!stages)
    return;
  for (const TJSONValue* element : *stages) {
    const auto* object = dynamic_cast<const TJSONObject*>(element);
    // Unlike the track and key arrays, a non-object entry here aborts the read.
    if (!object)
      throw EInvalidCast(rtl::messages::InvalidCast);
    TOwned<TAnimationStageDef> stage(New<TAnimationStageDef>(this));
    stage->FromJSON(AModel, *object);
    AddStage(stage.get());
    stage.release();
  }
}

// ---- stage unification ----

namespace {

// The tracks of a stage that take part in the merge; the last of each kind wins.
struct TStageTracks {
  // Each slot points to a track the stage still owns, and it is only valid until `UnifyStage`
  // removes that track.
  TVector3DInterpolatorDef* Vector = nullptr;
  TQuaternion3DInterpolatorDef* Quaternion = nullptr;
  TPoint3DInterpolatorDef* Euler = nullptr;
  TPoint3DInterpolatorDef* Position = nullptr;
  TPoint3DInterpolatorDef* Scale = nullptr;
  // Starts at 1, so the merged track lasts at least 1 even when every source track is shorter.
  float Duration = 1;

  // Only tracks with one of the five listed paths are picked up; a track of a matching class with
  // any other path stays as it is.
  explicit TStageTracks(const TAnimationStageDef& AStage) {
    for (TCustomDef* track : AStage.GetInterpolators()) {
      if (auto* vector = dynamic_cast<TVector3DInterpolatorDef*>(track)) {
        if (vector->GetPath() == "RotationAngle.Vector")
          Take(Vector, vector);
      } else if (auto* quaternion = dynamic_cast<TQuaternion3DInterpolatorDef*>(track)) {
        if (quaternion->GetPath() == "Quaternion")
          Take(Quaternion, quaternion);
      } else if (auto* point = dynamic_cast<TPoint3DInterpolatorDef*>(track)) {
        if (point->GetPath() == "RotationAngle.Point")
          Take(Euler, point);
        else if (point->GetPath() == "Position.Point")
          Take(Position, point);
        else if (point->GetPath() == "Scale.Point")
          Take(Scale, point);
      }
    }
  }

  // Later tracks of the same kind replace the slot, but every one of them still counts towards
  // Duration.
  template <class T> void Take(T*& ASlot, T* ATrack) {
    ASlot = ATrack;
    Duration = std::max(Duration, ATrack->GetDuration());
  }

  // The driving track's key count; -1 without any track.
  int DriverKeyCount() const {
    // The driver is the first present slot in the order vector, quaternion, Euler, position,
    // scale, and the merged track gets exactly that many keys.
    if (Vector)
      return Vector->GetKeys().Count();
    if (Quaternion)
      return Quaternion->GetKeys().Count();
    if (Euler)
      return Euler->GetKeys().Count();
    if (Position)
      return Position->GetKeys().Count();
    if (Scale)
      return Scale->GetKeys().Count();
    return -1;
  }
};

// One component of key i: the track's own key i when it has N keys, else its sample at ATime.
// False leaves AValue, ATime and AInterpolation as they were.
template <class T>
bool SampleTrack(const TInterpolatorDef<T>& ATrack, int AIndex, int ACount, float ASampleTime, float& ATime,
                 TInterpolationType& AInterpolation, T& AValue) {
  // A track with as many keys as the driver is taken key for key, with its own time and
  // interpolation; any other track is sampled at ASampleTime.
  if (ATrack.GetKeys().Count() == ACount) {
    const auto* key = ATrack.GetKeys().Items(AIndex);
    AValue = key->GetValue();
    ATime = key->GetKey();
    AInterpolation = key->GetInterpolation();
    return true;
  }
  return ATrack.ComputeInterpolatedKey(ASampleTime, ATime, AInterpolation, AValue);
}

// Element-wise comparison with an absolute tolerance over all sixteen entries.
bool MatricesEqual(const TMatrix3D& A, const TMatrix3D& B, float ATolerance) {
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      if (std::abs(A(row, col) - B(row, col)) > ATolerance)
        return false;
  return true;
}

// The first member of AOptions in enumeration order; 0 for none.
uint8_t EulerOrderOf(TUnifyInterpolatorOptions AOptions) {
  // Only the values 0 to 5 are checked, so options with higher ordinals never select an Euler
  // order.
  for (uint8_t order = 0; order < 6; ++order)
    if (AOptions.Contains(static_cast<TUnifyInterpolatorOption>(order)))
      return order;
  return 0;
}

} // namespace

// Merges the tracks of every stage, one stage at a time.
void TAnimationDef::UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                       const TUnifyInterpolatorTransformationProc& ACallback) {
  if (!FStages)
    return;
  const uint8_t eulerOrder = EulerOrderOf(AOptions);
  for (TAnimationStageDef* stage : *FStages) {
    // A failure is logged and the next stage still runs. In the failed stage, a merged track that
    // was already listed keeps the keys made so far, and the source tracks stay.
    try {
      UnifyStage(stage, eulerOrder, ACallback);
    } catch (const Exception& error) {
      Log::d(Format(UnifyFailed, {stage->GetId(), error.Message()}));
    }
  }
}

// Builds one matrix key per driver key from the rotation, position and scale samples. It applies
// the stage's unify flags and the reference's base transform, then removes the tracks it merged.
void TAnimationDef::UnifyStage(TAnimationStageDef* AStage, uint8_t AEulerOrder,
                               const TUnifyInterpolatorTransformationProc& ACallback) {
  const TStageTracks tracks(*AStage);
  const TKeyUnifyFlags flags = AStage->GetKeyUnifyFlags();
  TMatrix3D base = TMatrix3D::Identity();
  // Without a transform reference, or with AbsoluteKeyTransform set, the base stays identity and
  // does not change the keys.
  const auto* reference = dynamic_cast<const TTransformDef*>(AStage->GetReference());
  if (reference && !flags.Contains(TKeyUnifyFlag::AbsoluteKeyTransform))
    base = flags.Contains(TKeyUnifyFlag::EvaluateGlobalTransform) ? reference->EvaluateGlobalTransformation()
                                                                  : reference->GetTransform();
  // A stage with none of the five tracks is left untouched, and no merged track is created.
  const int count = tracks.DriverKeyCount();
  if (count < 0)
    return;

  TOwned<TTransformationInterpolatorDef> owned(New<TTransformationInterpolatorDef>(AStage));
  // The id counts the tracks before the merged one is added; for example, stage "walk" with 3
  // tracks gives "walk_transform_merged_3".
  owned->SetId(Format("%s_transform_merged_%d", {AStage->GetId(), AStage->GetInterpolators().Count()}));
  owned->SetDuration(tracks.Duration);
  AStage->AddInterpolator(owned.get());
  TTransformationInterpolatorDef* merged = owned.release();

  // For example, with a driver of 5 keys, key i=2 samples the other tracks at t = 2/4 = 0.5.
  for (int i = 0; i < count; ++i) {
    // A driver of one key samples the other tracks at 0.
    const float t = count > 1 ? std::max(0.0f, f32(static_cast<double>(i) / (count - 1))) : 0.0f;
    // The time starts at -1 and keeps the largest time of any component, so the merged key takes
    // the latest source key time.
    float time = -1;
    TInterpolationType interpolation = TInterpolationType::Linear;
    // A component whose sampling fails keeps its preset value, so identity for a quaternion or
    // (1,1,1) for scale, and it contributes time 0.
    const auto component = [&](auto* ATrack, auto& AValue) {
      float keyTime = 0;
      TInterpolationType keyInterpolation = TInterpolationType::Linear;
      SampleTrack(*ATrack, i, count, t, keyTime, keyInterpolation, AValue);
      time = std::max(time, keyTime);
      // The interpolation is overwritten by each component in turn, so the last sampled one
      // (scale, then position, then rotation) decides it.
      interpolation = keyInterpolation;
    };

    TMatrix3D rotation = TMatrix3D::Identity();
    // Only one rotation source is used, in the same priority as the driver: vector, then
    // quaternion, then Euler angles.
    if (tracks.Vector) {
      TVector3D value;
      component(tracks.Vector, value);
      // The vector's X, Y and Z go to the TQuaternion3D constructor as its first argument and W as
      // its second.
      rotation = TQuaternion3D({value.X, value.Y, value.Z}, value.W).ToMatrix();
    } else if (tracks.Quaternion) {
      TQuaternion3D value = TQuaternion3D::Identity();
      component(tracks.Quaternion, value);
      rotation = value.ToMatrix();
    } else if (tracks.Euler) {
      TPoint3D value;
      component(tracks.Euler, value);
      // The Euler angles are turned into a matrix in the order chosen from the options, defaulting
      // to order 0.
      rotation = Matrix3x3To3D(EulerToMatrix(value, AEulerOrder));
    }
    TMatrix3D translation = TMatrix3D::Identity();
    if (tracks.Position) {
      TPoint3D value;
      component(tracks.Position, value);
      translation = TMatrix3D::CreateTranslation(value);
    }
    TMatrix3D scaling = TMatrix3D::Identity();
    if (tracks.Scale) {
      // Scale defaults to 1 on each axis, so a failed sample leaves the scale unchanged rather
      // than collapsing it.
      TPoint3D value{1, 1, 1};
      component(tracks.Scale, value);
      scaling = TMatrix3D::CreateScaling(value);
    }

    // The callback sees the raw local matrix before the inverse and the base transform are
    // applied.
    TMatrix3D matrix = scaling * rotation * translation;
    if (ACallback)
      ACallback(AStage, time, matrix, interpolation);
    if (flags.Contains(TKeyUnifyFlag::InverseTransform))
      matrix = matrix.Inverse();
    // This check runs only on the first key. When that key already equals the base, the base
    // becomes identity for this key and every later key of the stage.
    if (flags.Contains(TKeyUnifyFlag::EqualBaseTransformCheck) && i == 0 &&
        MatricesEqual(matrix, base, 1e-4f))
      base = TMatrix3D::Identity();
    // InverseBaseTransform puts the base on the left; otherwise the base multiplies from the
    // right.
    matrix = flags.Contains(TKeyUnifyFlag::InverseBaseTransform) ? base * matrix : matrix * base;
    merged->AddKey(time, matrix, interpolation);
  }

  // The source tracks are removed only after every key has been built, so sampling never reads a
  // track that is already gone.
  for (TCustomDef* track : std::array<TCustomDef*, 5>{tracks.Scale, tracks.Position, tracks.Vector,
                                                      tracks.Quaternion, tracks.Euler})
    if (track)
      AStage->RemoveInterpolator(track);
}

// ---- start-up rows ----

namespace detail {

// The same seven class records are registered or unregistered together, depending on ARegister.
void RegisterAnimationDefClasses(bool ARegister) {
  const std::array<TCustomDefClass*, 7> classes{&TPoint3DInterpolatorDef::StaticClass(),
                                                &TVector3DInterpolatorDef::StaticClass(),
                                                &TQuaternion3DInterpolatorDef::StaticClass(),
                                                &TTransformationInterpolatorDef::StaticClass(),
                                                &TMeshInterpolatorDef::StaticClass(),
                                                &TAnimationStageDef::StaticClass(),
                                                &TAnimationDef::StaticClass()};
  for (TCustomDefClass* defClass : classes) {
    if (ARegister)
      RegisterClass(*defClass);
    else
      UnRegisterClass(*defClass);
  }
}

} // namespace detail

} // namespace vantrel
