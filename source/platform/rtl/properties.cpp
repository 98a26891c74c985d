/*
 * Looks up published properties, fields and events and gives typed access to them. Each metaclass
 * builds its own TPropertyList lazily, and every lookup walks from the class up through its
 * parents, matching names without regard to case. Reads and writes by name first resolve a dotted
 * path through class-typed properties to the object that holds the last segment. Writes go through
 * ConvertForProperty, which checks integer ranges, maps enumeration and set element names to
 * ordinals and bits, and passes other kinds through unchanged. Writes from text parse integer and
 * float text here and hand any other text on as a string. IsStored compares a value with its
 * default by kind to decide whether the streamer writes it.
 */
#include <algorithm>
#include "rtl/properties.h"

#include "rtl/sysutils.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>

namespace rtl {

const TPropertyList& TClass::OwnProperties() const {
  // Metaclasses are made on first use from any thread; each table is filled once.
  static std::recursive_mutex lock;
  // One lock serves all classes. It is recursive, so a registration callback that reads property
  // tables on the same thread does not deadlock.
  std::lock_guard guard(lock);
  if (!FProperties) {
    auto list = std::make_unique<TPropertyList>(*this);
    if (FRegisterProperties)
      FRegisterProperties(*list);
    // The table is published only after the callback has filled it. If the callback throws,
    // FProperties stays empty and the next call tries again.
    FProperties = std::move(list);
  }
  return *FProperties;
}

namespace {

// A property's text as an integer: a number beyond T's range is a range error, other text that is
// not wholly one a convert error.
template <class T> T ParsePropertyInteger(const std::string& AText) {
  T value = 0;
  // std::from_chars takes no leading spaces and no '+', so " 42" and "+42" are convert errors, as
  // is empty text. For uint64_t a leading '-' is a convert error too.
  auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (ec == std::errc::result_out_of_range)
    throw ERangeError(messages::RangeError);
  // Text with a valid prefix, such as "12px", parses 12 but stops short of the end, so it is
  // rejected.
  if (ec != std::errc() || end != AText.data() + AText.size())
    throw EConvertError("'" + AText + "' is not a valid integer value");
  return value;
}

[[noreturn]] void UnknownProperty(std::string_view AName) {
  throw EPropertyError("Property " + std::string(AName) + " does not exist");
}

const TPropInfo& RequireProp(const TObject* AInstance, std::string_view AName) {
  if (!AInstance)
    throw EArgumentNilException("property access on nil object");
  const TPropInfo* info = GetPropInfo(AInstance->ClassType(), AName);
  if (!info)
    UnknownProperty(AName);
  return *info;
}

// Walks a dotted path to the object that holds its last segment.
const TObject* ResolvePath(const TObject* AInstance, std::string_view& APath) {
  size_t dot;
  // For "Position.X", "Position" is looked up on AInstance, must be a class-typed property with a
  // non-nil value, and APath is left as "X". The caller reads the last segment from APath, which
  // is changed in place.
  while ((dot = APath.find('.')) != std::string_view::npos) {
    const TPropInfo& info = RequireProp(AInstance, APath.substr(0, dot));
    // A segment that is not an object reports the whole remaining path as the unknown property.
    if (info.Type->Kind != TTypeKind::tkClass)
      UnknownProperty(APath);
    AInstance = info.Get(AInstance).AsObject();
    if (!AInstance)
      throw EPropertyError("Property " + std::string(APath.substr(0, dot)) + " is nil");
    APath.remove_prefix(dot + 1);
  }
  return AInstance;
}

} // namespace

bool TPropInfo::IsStored(const TObject* AInstance) const {
  // The order matters: a predicate overrides the flag, and a default is compared only when the
  // flag allows storing.
  if (StoredPredicate)
    return StoredPredicate(AInstance);
  if (!StoredFlag)
    return false;
  // A property with no default, or one in Reference or Nested style, is always written when its
  // flag is set.
  if (!Default || Style != TPropStyle::Value)
    return true;
  const TValue current = Get(AInstance);
  switch (Type->Kind) {
  case TTypeKind::tkFloat:
    return current.AsDouble() != Default->AsDouble();
  case TTypeKind::tkString:
    return current.AsString() != Default->AsString();
  case TTypeKind::tkInt64:
  case TTypeKind::tkInteger:
    return current.AsInt64() != Default->AsInt64();
  case TTypeKind::tkRecord:
    return !current.RecordEquals(*Default);
  default:
    // Enumerations, sets, Booleans and other kinds are compared by ordinal, so two sets are equal
    // when their bit masks are.
    return current.AsOrdinal() != Default->AsOrdinal();
  }
}

std::vector<const TPropInfo*> GetPropList(const TClass& AClass) {
  std::vector<const TClass*> chain;
  // The chain runs from root to class, so ancestors' properties are listed first.
  for (const TClass* c = &AClass; c; c = c->Parent())
    chain.insert(chain.begin(), c);
  // A descendant that declares a property again (with its own default) replaces the ancestor's in
  // place, so the property is listed, and written, once.
  std::vector<const TPropInfo*> result;
  for (const TClass* c : chain)
    for (const auto& item : c->OwnProperties().Items()) {
      auto same = std::find_if(result.begin(), result.end(),
                               [&](const TPropInfo* AKnown) { return SameText(AKnown->Name, item->Name); });
      // The replacement keeps the ancestor's position, so the declaration order of the first
      // declarer is preserved.
      if (same != result.end())
        *same = item.get();
      else
        result.push_back(item.get());
    }
  return result;
}

const TPropInfo* GetPropInfo(const TClass& AClass, std::string_view AName) {
  // Searching upward from the class finds a descendant's redeclaration before the ancestor's.
  for (const TClass* c = &AClass; c; c = c->Parent())
    for (const auto& item : c->OwnProperties().Items())
      if (SameText(item->Name, AName))
        return item.get();
  return nullptr;
}

const TFieldInfo* GetFieldInfo(const TClass& AClass, std::string_view AName) {
  for (const TClass* c = &AClass; c; c = c->Parent())
    for (const TFieldInfo& field : c->OwnProperties().Fields())
      if (SameText(field.Name, AName))
        return &field;
  return nullptr;
}

std::vector<const TFieldInfo*> GetFieldList(const TClass& AClass) {
  std::vector<const TFieldInfo*> result;
  for (const TClass* c = &AClass; c; c = c->Parent()) {
    const auto& fields = c->OwnProperties().Fields();
    std::vector<const TFieldInfo*> own;
    for (const TFieldInfo& field : fields)
      own.push_back(&field);
    // Each class's own fields go in front, so after walking up to the root, the root's fields come
    // first and each class's fields stay in declaration order.
    result.insert(result.begin(), own.begin(), own.end());
  }
  return result;
}

const TEventInfo* GetEventInfo(const TClass& AClass, std::string_view AName) {
  for (const TClass* c = &AClass; c; c = c->Parent())
    for (const TEventInfo& event : c->OwnProperties().Events())
      if (SameText(event.Name, AName))
        return &event;
  return nullptr;
}

std::vector<const TEventInfo*> GetEventList(const TClass& AClass) {
  std::vector<const TEventInfo*> result;
  for (const TClass* c = &AClass; c; c = c->Parent()) {
    std::vector<const TEventInfo*> own;
    for (const TEventInfo& event : c->OwnProperties().Events())
      own.push_back(&event);
    result.insert(result.begin(), own.begin(), own.end());
  }
  return result;
}

namespace {

[[noreturn]] void InvalidValue(const TPropInfo& AProp, std::string_view AText) {
  throw EPropertyError("Invalid property value " + std::string(AText) + " for " + AProp.Name);
}

// AValue as an integer of AType, raising ERangeError when it does not fit.
int64_t IntegerFor(const TTypeInfo& AType, const TValue& AValue) {
  const bool targetUInt64 = AType.Kind == TTypeKind::tkInt64 && AType.IsUnsigned;
  const TTypeInfo* source = AValue.TypeInfo();
  // An unsigned 64-bit source passes unchanged to an unsigned 64-bit target. For any other target
  // it must fit in int64 and is then checked again as signed, so 2^63 given to a signed Int64
  // raises.
  if (source && source->Kind == TTypeKind::tkInt64 && source->IsUnsigned) {
    const uint64_t value = AValue.AsUInt64();
    if (targetUInt64)
      return static_cast<int64_t>(value);
    if (value > uint64_t(std::numeric_limits<int64_t>::max()))
      throw ERangeError(messages::RangeError);
    return IntegerFor(AType, TValue::From(static_cast<int64_t>(value)));
  }
  // Only integers convert: a float, Boolean or enumeration given to an integer property raises.
  // An Int64 given to an Integer property converts as TValue::AsInteger does (EInvalidCast when
  // out of range); narrower targets report a range error.
  const bool toInteger = AType.Kind == TTypeKind::tkInteger && AType.Size == 4 && !AType.IsUnsigned &&
                         AValue.Kind() == TTypeKind::tkInt64;
  const int64_t value = toInteger ? AValue.AsInteger() : AValue.AsInt64();
  if (AType.Kind == TTypeKind::tkInt64) {
    // A negative value cannot go into an unsigned 64-bit target.
    if (targetUInt64 && value < 0)
      throw ERangeError(messages::RangeError);
    return value;
  }
  const int bits = static_cast<int>(AType.Size) * 8;
  // A 1-byte signed type gives -128..127, and a 2-byte unsigned type gives 0..65535.
  const int64_t low = AType.IsUnsigned ? 0 : -(int64_t{1} << (bits - 1));
  const int64_t high = AType.IsUnsigned ? (int64_t{1} << bits) - 1 : (int64_t{1} << (bits - 1)) - 1;
  if (value < low || value > high)
    throw ERangeError(messages::RangeError);
  return value;
}

std::string_view TrimSpaces(std::string_view AText) {
  while (!AText.empty() && AText.front() == ' ')
    AText.remove_prefix(1);
  while (!AText.empty() && AText.back() == ' ')
    AText.remove_suffix(1);
  return AText;
}

// "[a, b]" or "a,b" (element names, any case) as set bits.
uint64_t SetBitsFromText(const TPropInfo& AProp, std::string_view AText) {
  std::string_view rest = TrimSpaces(AText);
  // Brackets are stripped only when both are present; "[]" or "" gives no bits. Errors quote the
  // original AText.
  if (rest.size() >= 2 && rest.front() == '[' && rest.back() == ']')
    rest = TrimSpaces(rest.substr(1, rest.size() - 2));
  uint64_t bits = 0;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view name = TrimSpaces(rest.substr(0, comma));
    const int ordinal = AProp.Type->IndexOfName(name);
    // An ordinal of 64 or more has no bit in the 64-bit mask.
    if (ordinal < 0 || ordinal >= 64)
      InvalidValue(AProp, AText);
    bits |= uint64_t{1} << ordinal;
    // After the last name, find returns npos and the loop ends.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return bits;
}

uint64_t SetBitsFor(const TPropInfo& AProp, const TValue& AValue) {
  if (AValue.Kind() == TTypeKind::tkString)
    return SetBitsFromText(AProp, AValue.AsString());
  const auto bits = static_cast<uint64_t>(AValue.AsOrdinal());
  // With no names list, any 64-bit mask is accepted. With 3 names, any bit from 3 upward raises
  // ERangeError.
  const size_t elements = AProp.Type->Names ? AProp.Type->Names->size() : 64;
  if (elements < 64 && (bits >> elements) != 0)
    throw ERangeError(messages::RangeError);
  return bits;
}

int64_t EnumOrdinalFor(const TPropInfo& AProp, const TValue& AValue) {
  const TTypeInfo& type = *AProp.Type;
  if (AValue.Kind() == TTypeKind::tkString) {
    const int ordinal = type.IndexOfName(AValue.AsString());
    if (ordinal < 0)
      InvalidValue(AProp, AValue.AsString());
    return ordinal;
  }
  const int64_t ordinal = AValue.AsOrdinal();
  if (type.Kind == TTypeKind::tkBoolean)
    return ordinal != 0;
  // The range is checked only when the type has a names list.
  if (type.Names && (ordinal < 0 || ordinal >= static_cast<int64_t>(type.Names->size())))
    throw ERangeError(messages::RangeError);
  return ordinal;
}

} // namespace

TValue ConvertForProperty(const TPropInfo& AProp, const TValue& AValue) {
  const TTypeInfo& type = *AProp.Type;
  switch (type.Kind) {
  case TTypeKind::tkFloat:
    return TValue::From(AValue.AsDouble(), type);
  case TTypeKind::tkInteger:
  case TTypeKind::tkInt64:
    return TValue::FromOrdinal(type, IntegerFor(type, AValue));
  case TTypeKind::tkBoolean:
  case TTypeKind::tkEnumeration:
    return TValue::FromOrdinal(type, EnumOrdinalFor(AProp, AValue));
  case TTypeKind::tkSet:
    return TValue::FromOrdinal(type, static_cast<int64_t>(SetBitsFor(AProp, AValue)));
  default:
    // Strings, records, objects and other kinds are passed through unconverted.
    return AValue;
  }
}

TValue GetPropValue(const TObject* AInstance, std::string_view APath) {
  const TObject* holder = ResolvePath(AInstance, APath);
  return RequireProp(holder, APath).Get(holder);
}

void SetPropValue(TObject* AInstance, std::string_view APath, const TValue& AValue) {
  // ResolvePath works on const objects; the holder was reached from the non-const AInstance.
  TObject* holder = const_cast<TObject*>(ResolvePath(AInstance, APath));
  const TPropInfo& info = RequireProp(holder, APath);
  // The read-only check comes before conversion, so a read-only property raises even when the
  // value is also invalid.
  if (info.IsReadOnly())
    throw EPropertyError("Property " + info.Name + " is read-only");
  info.Set(holder, ConvertForProperty(info, AValue));
}

void SetPropValueFromString(TObject* AInstance, std::string_view APath, std::string_view AText) {
  // Resolving into a copy keeps APath whole for SetPropValue, which resolves the path again.
  std::string_view last = APath;
  const TObject* holder = ResolvePath(AInstance, last);
  const TPropInfo& info = RequireProp(holder, last);
  const std::string text(AText);
  switch (info.Type->Kind) {
  case TTypeKind::tkInteger:
  case TTypeKind::tkInt64:
    // Unsigned text is parsed as uint64_t so that values above the int64 maximum still fit.
    if (info.Type->Kind == TTypeKind::tkInt64 && info.Type->IsUnsigned)
      SetPropValue(AInstance, APath, TValue::From(ParsePropertyInteger<uint64_t>(text)));
    else
      SetPropValue(AInstance, APath, TValue::From(ParsePropertyInteger<int64_t>(text)));
    return;
  case TTypeKind::tkFloat: {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars ignores the locale and needs the whole text to be a number, so "1,5" fails at the
    // comma.
    if (ec != std::errc() || end != text.data() + text.size())
      throw EConvertError("'" + text + "' is not a valid floating point value");
    SetPropValue(AInstance, APath, TValue::From(value));
    return;
  }
  default:
    // Enumeration, set, Boolean and string properties receive the text, and ConvertForProperty
    // maps element names from it.
    SetPropValue(AInstance, APath, TValue::From(text));
  }
}

bool IsPublishedProp(const TObject* AInstance, std::string_view APath) {
  try {
    const TObject* holder = ResolvePath(AInstance, APath);
    return GetPropInfo(holder->ClassType(), APath) != nullptr;
  } catch (const EPropertyError&) {
    return false;
  }
}

} // namespace rtl
