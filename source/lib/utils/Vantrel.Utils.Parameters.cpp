/*
 * Converts a parameter map of string keys and TValue entries into JSON and back. Each value is
 * written by its type kind: integers and ordinals as numbers, text as strings, the two plain
 * boolean types as JSON booleans, floats as numbers, and a fixed table of float-based records as
 * an object naming the record type with its fields as a float array; anything else becomes null.
 * Reading goes the other way, picking an integer or a double from the number's text and finding
 * the record form by its type name, so records round-trip only for types in the table.
 */
#include "utils/Vantrel.Utils.Parameters.h"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "rtl/colors.h"
#include "rtl/math3d.h"
#include "rtl/sysutils.h"
#include "rtl/types2d.h"

namespace vantrel {

namespace {

// A record written as its single-precision fields in order.
struct TRecordForm {
  const TTypeInfo& (*Type)();
  // How many floats a record reads back from JSON; RecordFromJSON pads a short array with zeros up
  // to this count.
  size_t Count;
  std::vector<float> (*ToFloats)(const TValue&);
  TValue (*FromFloats)(const std::vector<float>&);
};

// Copies the record's bytes straight into floats, one per field; the static_assert keeps the size
// a whole number of floats, so a 12-byte record gives 3 elements.
template <class T> std::vector<float> FloatsOf(const TValue& AValue) {
  const T record = AValue.AsType<T>();
  static_assert(sizeof(T) % sizeof(float) == 0);
  std::vector<float> floats(sizeof(T) / sizeof(float));
  std::memcpy(floats.data(), &record, sizeof(T));
  return floats;
}

template <class T> TValue FromFloats(const std::vector<float>& AFloats) {
  static_assert(std::is_trivially_copyable_v<T>);
  // No more bytes are copied than both sides hold: with fewer floats than fields, the remaining
  // fields keep the values from T record{}, and extra floats are ignored.
  T record{};
  // Through void*: the records have default member values, but their bytes are plain floats.
  std::memcpy(static_cast<void*>(&record), AFloats.data(),
              std::min(sizeof(T), AFloats.size() * sizeof(float)));
  return TValue::From(record);
}

// TPoint holds integers, so unlike the other records it is converted field by field and not copied
// as bytes.
std::vector<float> PointFloats(const TValue& AValue) {
  const TPoint point = AValue.AsType<TPoint>();
  return {static_cast<float>(point.X), static_cast<float>(point.Y)};
}

TValue PointFromFloats(const std::vector<float>& AFloats) {
  // Rounds each coordinate back to an integer; NaN, infinities and magnitudes at or beyond the
  // int32 limit become 0 so the conversion cannot overflow.
  const auto rounded = [](float AValue) {
    return std::isfinite(AValue) && std::fabs(AValue) < 2147483647.0f ? static_cast<int32_t>(Round(AValue))
                                                                      : 0;
  };
  // AFloats always has two elements here, as RecordFromJSON sizes the vector by the form's Count
  // of 2.
  return TValue::From(TPoint{rounded(AFloats[0]), rounded(AFloats[1])});
}

template <class T> const TTypeInfo& TypeOf() {
  return TypeInfoOf<T>();
}

// Every field of these records is a float in the order the JSON lists them (TQuaternion3D: the
// imaginary part's X, Y, Z, then the real part; matrices row by row).
const std::array<TRecordForm, 8>& RecordForms() {
  static const std::array<TRecordForm, 8> forms = {{
      {&TypeOf<TPoint>, 2, &PointFloats, &PointFromFloats},
      {&TypeOf<TPointF>, 2, &FloatsOf<TPointF>, &FromFloats<TPointF>},
      {&TypeOf<TPoint3D>, 3, &FloatsOf<TPoint3D>, &FromFloats<TPoint3D>},
      {&TypeOf<TVector3D>, 4, &FloatsOf<TVector3D>, &FromFloats<TVector3D>},
      {&TypeOf<TQuaternion3D>, 4, &FloatsOf<TQuaternion3D>, &FromFloats<TQuaternion3D>},
      {&TypeOf<TMatrix>, 9, &FloatsOf<TMatrix>, &FromFloats<TMatrix>},
      {&TypeOf<TMatrix3D>, 16, &FloatsOf<TMatrix3D>, &FromFloats<TMatrix3D>},
      {&TypeOf<TAlphaColorF>, 4, &FloatsOf<TAlphaColorF>, &FromFloats<TAlphaColorF>},
  }};
  return forms;
}

// Matches by the type info's address, so only the exact listed type is found, not another type
// with the same layout.
const TRecordForm* FormOfType(const TTypeInfo* AType) {
  for (const TRecordForm& form : RecordForms())
    if (&form.Type() == AType)
      return &form;
  return nullptr;
}

// Matches the type name as written in the "Class" pair; an unknown name gives nullptr.
const TRecordForm* FormOfName(std::string_view AName) {
  for (const TRecordForm& form : RecordForms())
    if (form.Type().Name == AName)
      return &form;
  return nullptr;
}

// Non-finite fields are written as null, since JSON has no NaN or infinity; they read back as 0
// because RecordFromJSON keeps only number elements.
std::unique_ptr<TJSONValue> RecordToJSON(const TValue& AValue) {
  const TRecordForm* form = FormOfType(AValue.TypeInfo());
  if (!form)
    return TJSONNull::Create();
  auto floats = TJSONArray::Create();
  for (float element : form->ToFloats(AValue)) {
    if (!std::isfinite(element))
      floats->Add(TJSONNull::Create());
    else
      floats->Add(element);
  }
  auto result = TJSONObject::Create();
  result->AddPair("Class", AValue.TypeName());
  result->AddPair("FloatArrayValue", std::move(floats));
  return result;
}

std::unique_ptr<TJSONValue> FloatToJSON(const TValue& AValue) {
  const double value = AValue.AsDouble();
  if (!std::isfinite(value))
    return TJSONNull::Create();
  // A 4-byte float type goes through the float overload of TJSONNumber::Create; wider floats use
  // the double one.
  if (AValue.TypeInfo()->Size == sizeof(float))
    return TJSONNumber::Create(static_cast<float>(value));
  return TJSONNumber::Create(value);
}

std::unique_ptr<TJSONValue> ValueToJSON(const TValue& AValue) {
  switch (AValue.Kind()) {
  case TTypeKind::tkInteger:
  case TTypeKind::tkInt64:
    return TJSONNumber::Create(AValue.AsInteger());
  case TTypeKind::tkChar:
  case TTypeKind::tkString:
    return TJSONString::Create(AValue.AsString());
  case TTypeKind::tkBoolean:
    // Only Boolean and LongBool become JSON booleans; other boolean types are written as their
    // ordinal and so read back as integers.
    if (AValue.TypeInfo() == &TypeInfoBoolean() || AValue.TypeInfo() == &TypeInfoLongBool())
      return TJSONBool::Create(AValue.AsBoolean());
    return TJSONNumber::Create(AValue.AsOrdinal());
  case TTypeKind::tkEnumeration:
    return TJSONNumber::Create(AValue.AsOrdinal());
  case TTypeKind::tkFloat:
    return FloatToJSON(AValue);
  case TTypeKind::tkRecord:
    return RecordToJSON(AValue);
  default:
    return TJSONNull::Create();
  }
}

TValue NumberFromJSON(const TJSONNumber& ANumber) {
  const std::string_view text = ANumber.Value();
  int32_t integer = 0;
  // Example: "42" gives the int32 42; "42.0" or "4e1" gives the double 42; "3000000000" has none
  // of these characters but fails TryStrToInt, so it also becomes a double.
  if (text.find_first_of(".,eE") == std::string_view::npos && TryStrToInt(text, integer))
    return TValue::From(integer);
  return TValue::From(ANumber.AsDouble());
}

TValue RecordFromJSON(const TJSONObject& AObject) {
  const auto* name = dynamic_cast<const TJSONString*>(AObject.GetValue("Class"));
  const TRecordForm* form = name ? FormOfName(name->Value()) : nullptr;
  const auto* elements = dynamic_cast<const TJSONArray*>(AObject.GetValue("FloatArrayValue"));
  if (!form || !elements)
    return {};
  // Fields start at 0, so a short array or elements that are not numbers, such as null, leave
  // zeros; elements past Count are ignored.
  std::vector<float> floats(form->Count, 0.0f);
  for (size_t i = 0; i < form->Count && static_cast<int>(i) < elements->Count(); ++i)
    if (const auto* number = dynamic_cast<const TJSONNumber*>(elements->Items(static_cast<int>(i))))
      floats[i] = static_cast<float>(number->AsDouble());
  return form->FromFloats(floats);
}

TValue ValueFromJSON(const TJSONValue* AValue) {
  if (const auto* number = dynamic_cast<const TJSONNumber*>(AValue))
    return NumberFromJSON(*number);
  if (const auto* boolean = dynamic_cast<const TJSONBool*>(AValue))
    return TValue::From(boolean->AsBoolean());
  if (const auto* object = dynamic_cast<const TJSONObject*>(AValue))
    return object->GetValue("Class") ? RecordFromJSON(*object) : TValue();
  if (const auto* text = dynamic_cast<const TJSONString*>(AValue))
    return TValue::From(std::string(text->Value()));
  return {};
}

} // namespace

void TVantrelParametersMap::Assign(const TVantrelParametersMap* ASource) {
  Clear();
  std::scoped_lock lock(FLock);
  if (!ASource || ASource == this)
    return;
  for (const auto& entry : *ASource)
    AddOrSetValue(entry.Key, entry.Value);
}

std::unique_ptr<TJSONObject> TVantrelParametersMap::ToJSON() const {
  auto values = TJSONArray::Create();
  for (const auto& entry : *this) {
    auto item = TJSONObject::Create();
    item->AddPair("Key", std::string_view(entry.Key));
    item->AddPair("Value", ValueToJSON(entry.Value));
    values->Add(std::move(item));
  }
  auto result = TJSONObject::Create();
  result->AddPair("Values", std::move(values));
  return result;
}

// Clears first, so a null object or a missing "Values" array leaves the map empty; entries that
// are not objects or lack a string "Key" or a "Value" are skipped, and a repeated key keeps its
// last value.
void TVantrelParametersMap::FromJSON(const TJSONObject* AData) {
  Clear();
  const auto* values = AData ? dynamic_cast<const TJSONArray*>(AData->GetValue("Values")) : nullptr;
  if (!values)
    return;
  for (const TJSONValue* item : *values) {
    const auto* entry = dynamic_cast<const TJSONObject*>(item);
    if (!entry)
      continue;
    const auto* key = dynamic_cast<const TJSONString*>(entry->GetValue("Key"));
    const TJSONValue* value = entry->GetValue("Value");
    if (key && value)
      AddOrSetValue(std::string(key->Value()), ValueFromJSON(value));
  }
}

} // namespace vantrel
