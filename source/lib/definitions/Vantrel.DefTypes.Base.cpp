// The definition base: the metaclass, TCustomDef with its typed JSON readers, the conversion
// between typed values and JSON, and TProperties.

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/colors.h"
#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "rtl/types2d.h"
#include "rtl/utf8.h"

namespace vantrel {

// Converts definitions and their typed values to and from JSON. TCustomDef::ToJSON writes "Type"
// and "Id", but FromJSON reads only "Id" back. The static GetJSON* readers mostly fall back to a
// default when a member is absent or of another JSON kind. RttiValueToJSON switches on a TValue's
// kind and turns the records RecordToJSON knows into {"RecordType", "Value"} objects.
// JSONToRttiValue reverses this by testing the JSON kind, and RecordFromJSON checks each record's
// array through TRecordReader. TProperties stores its name/value pairs as a "Properties" array of
// {Name, Value} objects through these two converters.
VANTREL_DEFINE_DEF_CLASS(TCustomDef)

namespace {

// A fixed per-entry estimate used by TProperties::GetSize, not a measured size: ten properties add
// 440 bytes to sizeof(TProperties).
constexpr int64_t PropertyEntrySize = 44;

namespace messages {
constexpr const char* AssetsPackageNotOverridden = "TODO: override TCustomDef.GetAssetsPackage() in %s";
// Format fills the %s markers in order: the record type first, then the context class given to
// JSONToRttiValue.
constexpr const char* MissingRecordValue = "Missing value in RecordType \"%s\" in JSONToRttiValue of %s";
constexpr const char* UnexpectedRecordValue =
    "Unexpected value type in RecordType \"%s\" found in JSONToRttiValue of %s";
// The point and colour messages get the whole "Value" array's text from TRecordReader::Integers,
// not the single failing element.
constexpr const char* UnexpectedPointValue =
    "TCustomDef.JSONToRttiValue(TPoint) - unexpected value found \"%s\"";
constexpr const char* UnexpectedColorValue =
    "TCustomDef.JSONToRttiValue(TAlphaColor) - unexpected value found \"%s\"";
constexpr const char* UnsupportedRecordType = "Unsupported RecordType \"%s\" found in JSONToRttiValue of %s";
} // namespace messages

// Gives nullptr both for a missing member and for one of another JSON class, so callers treat a
// wrong-typed member like an absent one.
template <class T> const T* MemberAs(const TJSONObject& AValue, std::string_view AName) {
  return dynamic_cast<const T*>(AValue.GetValue(AName));
}

// Only '.' and ',' count here, unlike NumberFromJSON: "1E3" gives false, so JSONNumberToInteger
// sends it to StrToInt.
bool HasFractionText(std::string_view AText) {
  return AText.find_first_of(".,") != std::string_view::npos;
}

// ---- records and JSON ----

// {"RecordType": name, "Value": [numbers]}: floats with their shortest digits, or integers.
template <class T>
std::unique_ptr<TJSONObject> RecordObject(std::string_view ARecordType, std::initializer_list<T> AValues) {
  // Values are appended in list order, and RecordFromJSON reads them back by position: TPoint{3,
  // 4} becomes {"RecordType":"TPoint","Value":[3,4]}.
  auto array = TJSONArray::Create();
  for (const T value : AValues)
    array->Add(value);
  auto result = TJSONObject::Create();
  result->AddPair("RecordType", ARecordType);
  result->AddPair("Value", std::move(array));
  return result;
}

// Writes named members instead of a "Value" array, which is why RecordFromJSON handles this record
// type before its "Value" check.
std::unique_ptr<TJSONValue> UniformToJSON(const TUBOUniformDef& AUniform) {
  auto result = TJSONObject::Create();
  result->AddPair("RecordType", "TUBOUniformDef");
  result->AddPair("Name", AUniform.Name);
  result->AddPair("DataType", AUniform.DataType);
  result->AddPair("Layout", AUniform.Layout);
  result->AddPair("ArrayLength", AUniform.ArrayLength);
  result->AddPair("ValueAsString", AUniform.ValueAsString);
  return result;
}

// The JSON form of the records that have one; nullptr for other records.
std::unique_ptr<TJSONValue> RecordToJSON(const TValue& AValue) {
  // Types are matched by type-info identity, so only these exact record types get an object;
  // RttiValueToJSON writes any other record as its ToString text.
  const TTypeInfo* type = AValue.TypeInfo();
  if (type == &TypeInfoOf<TPoint>()) {
    const auto p = AValue.AsType<TPoint>();
    return RecordObject<int32_t>("TPoint", {p.X, p.Y});
  }
  if (type == &TypeInfoOf<TPointF>()) {
    const auto p = AValue.AsType<TPointF>();
    return RecordObject<float>("TPointF", {p.X, p.Y});
  }
  if (type == &TypeInfoOf<TPoint3D>()) {
    const auto p = AValue.AsType<TPoint3D>();
    return RecordObject<float>("TPoint3D", {p.X, p.Y, p.Z});
  }
  if (type == &TypeInfoOf<TVector3D>()) {
    const auto v = AValue.AsType<TVector3D>();
    return RecordObject<float>("TVector3D", {v.X, v.Y, v.Z, v.W});
  }
  if (type == &TypeInfoOf<TMatrix>()) {
    const auto m = AValue.AsType<TMatrix>();
    // Row by row, m11 first and m33 last; RecordFromJSON passes the nine floats to the TMatrix
    // initializer in this same order.
    return RecordObject<float>("TMatrix", {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33});
  }
  if (type == &TypeInfoOf<TMatrix3D>()) {
    const auto m = AValue.AsType<TMatrix3D>();
    // Row-major, m11 to m44; RecordFromJSON places element i at (i / 4, i % 4).
    return RecordObject<float>("TMatrix3D", {m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24, m.m31,
                                             m.m32, m.m33, m.m34, m.m41, m.m42, m.m43, m.m44});
  }
  if (type == &TypeInfoOf<TAlphaColorF>()) {
    const auto c = AValue.AsType<TAlphaColorF>();
    // Channel order R, G, B, A, the same order TAlphaColorF is built from when read back.
    return RecordObject<float>("TAlphaColorF", {c.R, c.G, c.B, c.A});
  }
  if (type == &TypeInfoOf<TUBOUniformDef>())
    return UniformToJSON(AValue.AsType<TUBOUniformDef>());
  return nullptr;
}

// NaN and infinities have no JSON number form, so they are written as the value's text. A 4-byte
// float is passed as a Single rather than as the widened double.
std::unique_ptr<TJSONValue> FloatToJSON(const TValue& AValue) {
  const double value = AValue.AsDouble();
  if (!std::isfinite(value))
    return TJSONString::Create(AValue.AsString());
  if (AValue.TypeInfo()->Size == 4)
    return TJSONNumber::Create(AValue.AsSingle());
  return TJSONNumber::Create(value);
}

// Unsigned 64-bit values go through their decimal text, because AsInt64 cannot hold values above
// 2^63-1; 2^64-1 is written as 18446744073709551615.
std::unique_ptr<TJSONValue> Int64ToJSON(const TValue& AValue) {
  if (AValue.TypeInfo()->IsUnsigned)
    return TJSONNumber::FromText(rtl::IntToStr(AValue.AsUInt64()));
  return TJSONNumber::Create(AValue.AsInt64());
}

// Reads the elements of a record's "Value" array.
class TRecordReader {
public:
  // Keeps views and a reference without copying, so the reader must not outlive the strings and
  // object it was built from; RecordFromJSON uses it only within one call.
  TRecordReader(std::string_view AContextClass, std::string_view ARecordType, const TJSONObject& AObject)
      : FContextClass(AContextClass), FRecordType(ARecordType), FObject(AObject) {}

  // The "Value" array, which must hold exactly ACount elements.
  const TJSONArray& Values(int ACount) const {
    const auto* array = MemberAs<TJSONArray>(FObject, "Value");
    // A missing "Value", a non-array or a wrong element count raises UnexpectedRecordValue: a
    // TPoint3D with two numbers fails here.
    if (!array || array->Count() != ACount)
      throw EConvertError(Format(messages::UnexpectedRecordValue, {FRecordType, FContextClass}));
    return *array;
  }

  template <size_t N> std::array<float, N> Floats() const {
    const TJSONArray& array = Values(static_cast<int>(N));
    std::array<float, N> result{};
    for (size_t i = 0; i < N; ++i) {
      // An element that is not a JSON number, such as a string "1.5", raises EInvalidCast.
      const auto* number = dynamic_cast<const TJSONNumber*>(array.Items(static_cast<int>(i)));
      if (!number)
        throw EInvalidCast(rtl::messages::InvalidCast);
      // A Single that does not hold the value could not be written back as a number.
      const double value = StrToFloat(number->Value());
      // For example, 1e39 exceeds the largest float (about 3.4e38) and is rejected instead of
      // becoming infinity.
      if (std::fabs(value) > std::numeric_limits<float>::max())
        throw EConvertError(Format(rtl::messages::FloatOutOfRange, {number->Value(), "Single"}));
      result[i] = static_cast<float>(value);
    }
    return result;
  }

  // Integers through JSONNumberToInteger; any failing element raises AMessage with the array's text.
  template <size_t N> std::array<int32_t, N> Integers(const char* AMessage) const {
    const TJSONArray& array = Values(static_cast<int>(N));
    std::array<int32_t, N> result{};
    // Every rtl::Exception raised inside, including the EInvalidCast below and
    // JSONNumberToInteger's errors, becomes an EConvertError with AMessage. The count check in
    // Values runs outside the try and keeps its own message.
    try {
      for (size_t i = 0; i < N; ++i) {
        const auto* number = dynamic_cast<const TJSONNumber*>(array.Items(static_cast<int>(i)));
        if (!number)
          throw EInvalidCast(rtl::messages::InvalidCast);
        // Fractional numbers are accepted here and rounded by JSONNumberToInteger, so [2.4, 3]
        // reads as a point (2, 3).
        result[i] = TCustomDef::JSONNumberToInteger(*number);
      }
    } catch (const rtl::Exception&) {
      throw EConvertError(Format(AMessage, {array.ToString()}));
    }
    return result;
  }

private:
  // Borrowed, not owned: both names and the object belong to the caller.
  std::string_view FContextClass;
  std::string_view FRecordType;
  const TJSONObject& FObject;
};

// The string members are copied only when present as JSON strings; the integers default to 0, but
// a number that cannot become an int32 still throws from JSONNumberToInteger.
TValue UniformFromJSON(const TJSONObject& AObject) {
  TUBOUniformDef uniform;
  if (const auto* name = MemberAs<TJSONString>(AObject, "Name"))
    uniform.Name = name->Value();
  if (const auto* text = MemberAs<TJSONString>(AObject, "ValueAsString"))
    uniform.ValueAsString = text->Value();
  uniform.DataType = TCustomDef::GetJSONInteger(AObject, "DataType", 0);
  uniform.Layout = TCustomDef::GetJSONInteger(AObject, "Layout", 0);
  uniform.ArrayLength = TCustomDef::GetJSONInteger(AObject, "ArrayLength", 0);
  return TValue::From(uniform);
}

TValue RecordFromJSON(std::string_view AContextClass, std::string_view ARecordType,
                      const TJSONObject& AObject) {
  // Tested before the "Value" check, because the uniform form has no "Value" member.
  if (ARecordType == "TUBOUniformDef")
    return UniformFromJSON(AObject);
  // A missing "Value" reports MissingRecordValue; a present but malformed one reports
  // UnexpectedRecordValue from the reader.
  if (!AObject.GetValue("Value"))
    throw EConvertError(Format(messages::MissingRecordValue, {ARecordType, AContextClass}));
  const TRecordReader reader(AContextClass, ARecordType, AObject);
  if (ARecordType == "TPoint") {
    const auto v = reader.Integers<2>(messages::UnexpectedPointValue);
    return TValue::From(TPoint{v[0], v[1]});
  }
  if (ARecordType == "TPointF") {
    const auto v = reader.Floats<2>();
    return TValue::From(TPointF{v[0], v[1]});
  }
  if (ARecordType == "TPoint3D") {
    const auto v = reader.Floats<3>();
    return TValue::From(TPoint3D{v[0], v[1], v[2]});
  }
  if (ARecordType == "TVector3D") {
    const auto v = reader.Floats<4>();
    return TValue::From(TVector3D{v[0], v[1], v[2], v[3]});
  }
  if (ARecordType == "TMatrix") {
    const auto v = reader.Floats<9>();
    return TValue::From(TMatrix{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]});
  }
  if (ARecordType == "TMatrix3D") {
    const auto v = reader.Floats<16>();
    TMatrix3D m;
    for (int i = 0; i < 16; ++i)
      m(i / 4, i % 4) = v[static_cast<size_t>(i)];
    return TValue::From(m);
  }
  if (ARecordType == "TAlphaColor") {
    const auto v = reader.Integers<4>(messages::UnexpectedColorValue);
    // Elements 2, 1, 0 and 3 fill the record's fields in that order. The uint8_t casts keep only
    // the low 8 bits, so 256 becomes 0.
    const TAlphaColorRec channels{uint8_t(v[2]), uint8_t(v[1]), uint8_t(v[0]), uint8_t(v[3])};
    // The colour type info is passed so the value carries that type rather than a plain integer
    // type.
    return TValue::From(channels.Color(), rtl::TypeInfoAlphaColor());
  }
  if (ARecordType == "TAlphaColorF") {
    const auto v = reader.Floats<4>();
    return TValue::From(TAlphaColorF{v[0], v[1], v[2], v[3]});
  }
  // Any RecordType name not listed above is rejected, naming the context class.
  throw EConvertError(Format(messages::UnsupportedRecordType, {ARecordType, AContextClass}));
}

TValue NumberFromJSON(const TJSONNumber& ANumber) {
  // An exponent marks a float as much as a decimal point does: "1E-7" is no integer.
  const std::string_view text = ANumber.Value();
  if (text.find_first_of(".,eE") != std::string_view::npos)
    return TValue::From(StrToFloat(text));
  // Digits-only text becomes an int32 TValue, so a number written for tkInteger reads back with
  // that kind.
  return TValue::From(static_cast<int32_t>(StrToInt(text)));
}

} // namespace

// ---- TCustomDefClass ----

TCustomDefClass::TCustomDefClass(std::string AName, std::string AUnitName, TClass* AParent,
                                 TObjectFactory AFactory, TRegisterProperties ARegisterProperties,
                                 TDefFactory ADefFactory, size_t AInstanceSize)
    : TClass(std::move(AName), std::move(AUnitName), AParent, AFactory, ARegisterProperties),
      FDefFactory(ADefFactory), FInstanceSize(AInstanceSize) {}

// Abstract metaclasses refuse to create instances; otherwise the registered factory builds the def
// for AOwner.
TCustomDef* TCustomDefClass::CreateDef(TCustomDef* AOwner) const {
  if (IsAbstract())
    throw EAbstractError(rtl::messages::AbstractError);
  return rtl::Construct(FDefFactory(AOwner));
}

// ---- TCustomDef ----

int64_t TCustomDef::GetSize() const {
  // A class declared without its own definition metaclass counts as its nearest ancestor that has
  // one.
  const TClass* type = &ClassType();
  // Walks up the parents until it reaches a class registered as a TCustomDefClass, whose
  // InstanceSize is then used.
  while (!dynamic_cast<const TCustomDefClass*>(type))
    type = type->Parent();
  // The instance size plus the UTF-16 byte size of the Id.
  return static_cast<int64_t>(static_cast<const TCustomDefClass*>(type)->InstanceSize()) +
         StringByteSize(FId);
}

// The base class has no package and always throws with the concrete class name, so any subclass
// that is asked for one must override this.
TObject* TCustomDef::GetAssetsPackage() const {
  throw Exception(Format(messages::AssetsPackageNotOverridden, {ClassName()}));
}

std::unique_ptr<TJSONObject> TCustomDef::ToJSON() const {
  auto result = TJSONObject::Create();
  // "Type" holds the qualified class name; FromJSON below does not read it.
  result->AddPair("Type", ClassType().QualifiedName());
  result->AddPair("Id", FId);
  return result;
}

void TCustomDef::FromJSON(TModelDef*, const TJSONObject& AValue) {
  // An absent or non-string "Id" keeps the current FId.
  FId = GetJSONString(AValue, "Id", FId);
}

// The base has nothing to resolve late and reports success.
bool TCustomDef::LateResolveFromJSON(TModelDef*, const TJSONObject&) {
  return true;
}

// Counts UTF-16 code units: code points above 0xFFFF need a surrogate pair. "aé" plus one emoji
// gives 1 + 1 + 2 = 4 units, or 8 bytes.
int64_t TCustomDef::StringByteSize(std::string_view AText) {
  int64_t units = 0;
  const char* cursor = AText.data();
  const char* const end = cursor + AText.size();
  // NextUtf8 is relied on to move cursor forward on every call, so the loop ends at end.
  while (cursor < end)
    units += rtl::NextUtf8(cursor, end) > 0xFFFF ? 2 : 1;
  return units * 2;
}

// Unlike the other readers, this one tells the cases apart: an absent member gives nullptr, while
// a member of another kind throws EInvalidCast.
const TJSONArray* TCustomDef::GetJSONOptionalArray(const TJSONObject& AValue, std::string_view AName) {
  const TJSONValue* value = AValue.GetValue(AName);
  if (!value)
    return nullptr;
  const auto* array = dynamic_cast<const TJSONArray*>(value);
  if (!array)
    throw EInvalidCast(rtl::messages::InvalidCast);
  return array;
}

// The view points into the JSON string or into ADefault, so it is valid only while that storage
// lives; GetJSONString copies it.
std::string_view TCustomDef::GetJSONStringView(const TJSONObject& AValue, std::string_view AName,
                                               std::string_view ADefault) {
  const auto* text = MemberAs<TJSONString>(AValue, AName);
  return text ? text->Value() : ADefault;
}

// Takes Value() from any JSON kind, so a number member gives its digits, where GetJSONStringView
// would give ADefault.
std::string_view TCustomDef::GetJSONValueView(const TJSONObject& AValue, std::string_view AName,
                                              std::string_view ADefault) {
  const TJSONValue* value = AValue.GetValue(AName);
  return value ? value->Value() : ADefault;
}

std::string TCustomDef::GetJSONString(const TJSONObject& AValue, std::string_view AName,
                                      std::string_view ADefault) {
  return std::string(GetJSONStringView(AValue, AName, ADefault));
}

std::string TCustomDef::GetJSONValueText(const TJSONObject& AValue, std::string_view AName,
                                         std::string_view ADefault) {
  return std::string(GetJSONValueView(AValue, AName, ADefault));
}

// An absent member, a non-number, or text that TryStrToFloat rejects all give ADefault.
double TCustomDef::GetJSONFloat(const TJSONObject& AValue, std::string_view AName, double ADefault) {
  const auto* number = MemberAs<TJSONNumber>(AValue, AName);
  double result = 0;
  return number && TryStrToFloat(number->Value(), result) ? result : ADefault;
}

// A non-number gives ADefault, but a number that cannot become an int32 throws from
// JSONNumberToInteger instead of defaulting.
int32_t TCustomDef::GetJSONInteger(const TJSONObject& AValue, std::string_view AName, int32_t ADefault) {
  const auto* number = MemberAs<TJSONNumber>(AValue, AName);
  return number ? JSONNumberToInteger(*number) : ADefault;
}

bool TCustomDef::GetJSONBoolean(const TJSONObject& AValue, std::string_view AName, bool ADefault) {
  const auto* boolean = MemberAs<rtl::TJSONBool>(AValue, AName);
  return boolean ? boolean->AsBoolean() : ADefault;
}

TPoint3D TCustomDef::GetJSONPoint3D(const TJSONObject& AValue, std::string_view AName,
                                    const TPoint3D& ADefault) {
  // Reads the member's text of any JSON kind; empty text yields ADefault, and other text goes to
  // StringToPoint3D as it is.
  const std::string_view text = GetJSONValueView(AValue, AName);
  return text.empty() ? ADefault : StringToPoint3D(text);
}

TVector3D TCustomDef::GetJSONVector3D(const TJSONObject& AValue, std::string_view AName,
                                      const TVector3D& ADefault) {
  // Same pattern as GetJSONPoint3D.
  const std::string_view text = GetJSONValueView(AValue, AName);
  return text.empty() ? ADefault : StringToVector3D(text);
}

TMatrix3D TCustomDef::GetJSONMatrix3D(const TJSONObject& AValue, std::string_view AName,
                                      const TMatrix3D& ADefault) {
  // Same pattern as GetJSONPoint3D.
  const std::string_view text = GetJSONValueView(AValue, AName);
  return text.empty() ? ADefault : StringToMatrix3D(text);
}

TGUID TCustomDef::GetJSONGUID(const TJSONObject& AValue, std::string_view AName, const TGUID& ADefault) {
  const std::string_view text = GetJSONValueView(AValue, AName);
  if (text.empty())
    return ADefault;
  // Only EConvertError from the GUID parser falls back to ADefault; other exceptions pass through.
  try {
    return TGUID::Create(text);
  } catch (const EConvertError&) {
    return ADefault;
  }
}

bool TCustomDef::HasJSONValue(const TJSONObject& AValue, std::string_view AName) {
  return AValue.GetValue(AName) != nullptr;
}

bool TCustomDef::HasJSONValueOfClass(const TJSONObject& AValue, std::string_view AName,
                                     const TClass& AJSONClass) {
  const TJSONValue* value = AValue.GetValue(AName);
  // InheritsFrom also accepts subclasses of AJSONClass.
  return value && value->InheritsFrom(AJSONClass);
}

int32_t TCustomDef::JSONNumberToInteger(const TJSONNumber& ANumber) {
  // Plain digits, the common case, read as StrToInt would read them; a number read from binary
  // data answers without making its text.
  int32_t plain = 0;
  if (ANumber.TryAsPlainInt32(plain))
    return plain;
  const std::string_view text = ANumber.Value();
  // Without '.' or ',' the text goes to StrToInt unchanged, so its errors (for example on "1E3")
  // reach the caller.
  if (!HasFractionText(text))
    return StrToInt(text);
  double value = 0;
  constexpr double limit = 4'294'967'296.0;
  // Rejects unparsable text, NaN (the negated comparison fails for it) and magnitudes of 2^32 or
  // more before Round is called.
  if (!TryStrToFloat(text, value) || !(std::fabs(value) < limit))
    throw EConvertError(Format(rtl::messages::InvalidInteger, {text}));
  const int64_t rounded = Round(value);
  // Rounding first and range-checking after: 2147483647.4 rounds into range and is accepted, while
  // 3000000000.0 passes the 2^32 test but fails here.
  if (rounded < std::numeric_limits<int32_t>::min() || rounded > std::numeric_limits<int32_t>::max())
    throw EConvertError(Format(rtl::messages::InvalidInteger, {text}));
  return static_cast<int32_t>(rounded);
}

std::unique_ptr<TJSONValue> TCustomDef::RttiValueToJSON(const TValue& AValue) {
  switch (AValue.Kind()) {
  case TTypeKind::tkUnknown:
    return TJSONNull::Create();
  // For example, 0xFF000000 (4278190080) is written as -16777216.
  case TTypeKind::tkInteger:
    // Colours and other unsigned 32-bit values are written as their signed bit pattern.
    return TJSONNumber::Create(static_cast<int32_t>(static_cast<uint32_t>(AValue.AsInt64())));
  case TTypeKind::tkInt64:
    return Int64ToJSON(AValue);
  case TTypeKind::tkFloat:
    return FloatToJSON(AValue);
  case TTypeKind::tkBoolean:
    return rtl::TJSONBool::Create(AValue.AsBoolean());
  case TTypeKind::tkEnumeration:
  case TTypeKind::tkChar:
  case TTypeKind::tkString:
    // Enumerations and characters are written as their text, not as ordinals.
    return TJSONString::Create(AValue.AsString());
  case TTypeKind::tkRecord:
    if (auto record = RecordToJSON(AValue))
      return record;
    // Records without a JSON form fall back to their text, which JSONToRttiValue reads back as a
    // string.
    return TJSONString::Create(AValue.ToString());
  default:
    return TJSONString::Create(AValue.ToString());
  }
}

TValue TCustomDef::JSONToRttiValue(std::string_view AContextClass, const TJSONValue& AValue) {
  // The kind tests run in this order. A number becomes an int32 or a double depending on its text,
  // as in NumberFromJSON.
  if (const auto* number = dynamic_cast<const TJSONNumber*>(&AValue))
    return NumberFromJSON(*number);
  if (const auto* boolean = dynamic_cast<const rtl::TJSONBool*>(&AValue))
    return TValue::From(boolean->AsBoolean());
  if (dynamic_cast<const TJSONArray*>(&AValue))
    return TValue::From(AValue.ToString());
  if (const auto* object = dynamic_cast<const TJSONObject*>(&AValue)) {
    if (const auto* recordType = MemberAs<TJSONString>(*object, "RecordType"))
      return RecordFromJSON(AContextClass, recordType->Value(), *object);
    return TValue::From(AValue.ToString());
  }
  // Every other JSON kind, such as a string, gives its Value() text.
  return TValue::From(AValue.Value());
}

// ---- TProperties ----

int64_t TProperties::GetSize() const {
  // An estimate: the container's own size plus the fixed PropertyEntrySize per entry.
  return static_cast<int64_t>(sizeof(TProperties)) + PropertyEntrySize * Count();
}

void TProperties::ToJSON(TJSONObject& AJSON) const {
  auto array = TJSONArray::Create();
  // Entries are written in the container's iteration order, and FromJSON adds them back in array
  // order.
  for (const auto& [name, value] : *this) {
    auto entry = TJSONObject::Create();
    entry->AddPair("Name", name);
    entry->AddPair("Value", TCustomDef::RttiValueToJSON(value));
    array->Add(std::move(entry));
  }
  AJSON.AddPair("Properties", std::move(array));
}

void TProperties::FromJSON(const TJSONObject& AValue) {
  // Cleared first, so a missing or non-array "Properties" member leaves the set empty instead of
  // keeping old entries.
  Clear();
  const auto* array = MemberAs<TJSONArray>(AValue, "Properties");
  if (!array)
    return;
  for (const TJSONValue* element : *array) {
    const auto* entry = dynamic_cast<const TJSONObject*>(element);
    // Malformed entries (non-objects, a non-string Name, or a missing Value) are skipped without
    // an error.
    if (!entry)
      continue;
    const auto* name = MemberAs<TJSONString>(*entry, "Name");
    const TJSONValue* value = entry->GetValue("Value");
    if (!name || !value)
      continue;
    // Names are trimmed, and "TCustomDef" is the class named in any record conversion error.
    Add(Trim(name->Value()), TCustomDef::JSONToRttiValue("TCustomDef", *value));
  }
}

} // namespace vantrel
