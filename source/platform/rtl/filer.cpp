/*
 * Reads and writes a binary component stream: a tagged value format that begins with the TPF0
 * signature and holds a tree of components, each with its class name, its name, its properties and
 * its children. TBinaryCursor walks an in-memory byte buffer, checks each tag, length and nesting
 * depth, and throws EReadError with the stream offset. TReader loads the whole rest of the stream
 * into that buffer and rebuilds the tree onto an existing root. It creates child components by
 * class name, defers component references as fixups until every component exists, and frees what
 * it created if any step throws. TWriter assembles the bytes in a TValueWriter and hands them to
 * the stream in one write.
 */
#include "rtl/filer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "rtl/colors.h"
#include "rtl/encoding.h"
#include "rtl/methods.h"
#include "rtl/properties.h"
#include "rtl/scope_exit.h"
#include "rtl/stringlist.h"
#include "rtl/sysutils.h"
#include "rtl/utf8.h"

namespace rtl {

RTL_DEFINE_CLASS(TReader, "Rtl.Classes")
RTL_DEFINE_CLASS(TWriter, "Rtl.Classes")

namespace {

// Names indexed by the numeric value of TValueType, so the order must match the tag numbering;
// vaDouble, the last entry, is also the highest tag ReadValue accepts.
constexpr std::array<std::string_view, 22> ValueTypeNames{
    "Null",     "List", "Int8",    "Int16", "Int32",      "Extended", "String",     "Ident",
    "False",    "True", "Binary",  "Set",   "LString",    "Nil",      "Collection", "Single",
    "Currency", "Date", "WString", "Int64", "UTF8String", "Double"};

// Turns a tag into a name for error messages; a tag outside the table shows as "tag N" rather than
// indexing past the array.
std::string ValueTypeName(TValueType AType) {
  const auto index = static_cast<size_t>(AType);
  return index < ValueTypeNames.size() ? std::string(ValueTypeNames[index]) : "tag " + IntToStr(index);
}

// Only bytes below 0x80 count as ASCII, so any UTF-8 multibyte sequence makes this false and
// WriteString picks the UTF-8 tag.
bool IsAscii(std::string_view AText) {
  for (const char c : AText)
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

// Each byte is taken as one Latin-1 code point and appended as UTF-8, so ASCII text comes out
// unchanged and a byte such as 0xE9 becomes a two-byte sequence.
std::string Latin1ToUtf8(const uint8_t* AData, size_t ACount) {
  std::string result;
  result.reserve(ACount);
  for (size_t i = 0; i < ACount; ++i)
    AppendUtf8(result, AData[i]);
  return result;
}

// Widens through the shortest decimal text of the value rather than by a plain cast, so 0.1f is
// stored as the long double nearest to 0.1 and not as 0.100000001490116...; the parsed value is
// used only if it parses cleanly and converts back to exactly AValue, otherwise the exact widening
// is returned.
template <class T> long double Widen(T AValue) {
  char buffer[64];
  const auto text = std::to_chars(buffer, buffer + sizeof(buffer), AValue);
  long double wide = 0;
  const auto parsed = std::from_chars(buffer, text.ptr, wide);
  if (parsed.ec == std::errc() && static_cast<T>(wide) == AValue)
    return wide;
  return AValue;
}

// The inclusive range of an integer property type.
void IntegerRange(const TTypeInfo& AType, int64_t& ALow, int64_t& AHigh) {
  // Int64 types keep the signed 64-bit top even when unsigned, because the stream holds at most a
  // signed Int64.
  if (AType.Kind == TTypeKind::tkInt64) {
    ALow = AType.IsUnsigned ? 0 : std::numeric_limits<int64_t>::min();
    AHigh = std::numeric_limits<int64_t>::max();
    return;
  }
  // Size is in bytes, so a 2-byte type gives bits = 16: signed -32768..32767, unsigned 0..65535.
  const int bits = static_cast<int>(AType.Size) * 8;
  ALow = AType.IsUnsigned ? 0 : -(int64_t{1} << (bits - 1));
  AHigh = AType.IsUnsigned ? (int64_t{1} << bits) - 1 : (int64_t{1} << (bits - 1)) - 1;
}

// Colour properties are told apart by the identity of their type info record, not by kind, since
// they are stored as plain integers.
bool IsColorType(const TTypeInfo& AType) {
  return &AType == &TypeInfoAlphaColor();
}

} // namespace

bool IsIntegerValue(TValueType AType) {
  return AType == TValueType::vaInt8 || AType == TValueType::vaInt16 || AType == TValueType::vaInt32 ||
         AType == TValueType::vaInt64;
}

bool IsFloatValue(TValueType AType) {
  return AType == TValueType::vaExtended || AType == TValueType::vaSingle || AType == TValueType::vaDouble ||
         AType == TValueType::vaCurrency || AType == TValueType::vaDate;
}

bool IsStringValue(TValueType AType) {
  return AType == TValueType::vaString || AType == TValueType::vaLString || AType == TValueType::vaWString ||
         AType == TValueType::vaUTF8String;
}

// Copies the 10 stored bytes into the start of a zeroed long double, so the result depends on long
// double holding the 80-bit extended layout in its first 10 bytes.
long double ExtendedFromBytes(const uint8_t* ABytes) {
  long double value = 0;
  std::memcpy(&value, ABytes, 10);
  return value;
}

void ExtendedToBytes(long double AValue, uint8_t* ABytes) {
  std::memcpy(ABytes, &AValue, 10);
}

long double WideningForStream(double AValue) {
  return Widen(AValue);
}
long double WideningForStream(float AValue) {
  return Widen(AValue);
}

// --- TBinaryCursor -------------------------------------------------------------------------------

TBinaryCursor::TBinaryCursor(const uint8_t* AData, size_t ASize, int64_t ABase)
    : FData(AData), FSize(ASize), FBase(ABase) {}

// Uses the installed position formatter when there is one, else falls back to a plain byte offset.
std::string TBinaryCursor::PositionText(int64_t APosition) const {
  return FPositionText ? FPositionText(APosition) : "offset " + IntToStr(APosition);
}

void TBinaryCursor::Error(const std::string& AMessage) const {
  ErrorAt(Position(), AMessage);
}

void TBinaryCursor::ErrorAt(int64_t APosition, const std::string& AMessage) const {
  throw EReadError(AMessage + " at " + PositionText(APosition));
}

// Throws at the end of the data instead of reading past the buffer; every other read goes through
// this or Take.
uint8_t TBinaryCursor::PeekByte() const {
  if (AtEnd())
    Error("Unexpected end of stream");
  return FData[FOffset];
}

uint8_t TBinaryCursor::ReadByte() {
  const uint8_t value = PeekByte();
  ++FOffset;
  return value;
}

// The tag is checked before the offset moves, so an error reports the position of the bad tag
// itself.
TValueType TBinaryCursor::ReadValue() {
  const uint8_t tag = PeekByte();
  if (tag > static_cast<uint8_t>(TValueType::vaDouble))
    Error("Invalid value tag " + IntToStr(tag));
  ++FOffset;
  return static_cast<TValueType>(tag);
}

// Returns a pointer into the buffer, which stays valid as long as the buffer does, and advances
// past the bytes; a request larger than what remains throws before anything moves.
const uint8_t* TBinaryCursor::Take(size_t ACount) {
  if (ACount > Remaining())
    Error("Unexpected end of stream: " + IntToStr(ACount) + " bytes needed, " + IntToStr(Remaining()) +
          " left");
  const uint8_t* data = FData + FOffset;
  FOffset += ACount;
  return data;
}

// A one-byte length limits the text to 255 bytes; the bytes are returned as they are, with no
// encoding conversion.
std::string TBinaryCursor::ReadShortStr() {
  const uint8_t length = ReadByte();
  const uint8_t* data = Take(length);
  return std::string(reinterpret_cast<const char*>(data), length);
}

// The count is checked against Remaining() / AUnit before any multiplication, so a huge count
// cannot overflow count * AUnit; with 3 bytes left and AUnit 2, a count of 2 fails because 2 > 1.
// The error points at the start of the length field.
uint32_t TBinaryCursor::ReadCount(size_t AUnit) {
  const int64_t start = Position();
  const auto count = ReadLE<uint32_t>();
  if (count > Remaining() / AUnit)
    ErrorAt(start, "Length " + IntToStr(count) + " exceeds the " + IntToStr(Remaining()) + " bytes left");
  return count;
}

// Each width is cast through the signed type of the same size to sign-extend, so a vaInt8 byte
// 0xFF gives -1 and a vaInt16 0x8000 gives -32768.
int64_t TBinaryCursor::ReadIntegerBody(TValueType AType) {
  switch (AType) {
  case TValueType::vaInt8:
    return static_cast<int8_t>(ReadLE<uint8_t>());
  case TValueType::vaInt16:
    return static_cast<int16_t>(ReadLE<uint16_t>());
  case TValueType::vaInt32:
    return static_cast<int32_t>(ReadLE<uint32_t>());
  case TValueType::vaInt64:
    return static_cast<int64_t>(ReadLE<uint64_t>());
  default:
    Error("Integer expected, " + ValueTypeName(AType) + " found");
  }
}

// All float tags widen to long double, and the result must be finite whatever the tag, so
// infinities and NaNs are refused by the check at the end.
long double TBinaryCursor::ReadFloatBody(TValueType AType) {
  const int64_t start = Position();
  long double value = 0;
  switch (AType) {
  case TValueType::vaExtended: {
    const uint8_t* bytes = Take(10);
    // The exponent is the low 15 bits of bytes 8 and 9, and the explicit integer bit is the top
    // bit of byte 7.
    const unsigned exponent = (bytes[8] | bytes[9] << 8) & 0x7FFF;
    const bool integerBit = bytes[7] & 0x80;
    // Unnormals and pseudo-denormals are not numbers on this hardware.
    if (exponent != 0x7FFF && (exponent == 0) == integerBit)
      ErrorAt(start, "Invalid extended value");
    // An exponent of 0x7FFF passes the layout check and is left to the isfinite test below.
    value = ExtendedFromBytes(bytes);
    break;
  }
  case TValueType::vaSingle:
    value = std::bit_cast<float>(ReadLE<uint32_t>());
    break;
  case TValueType::vaDouble:
  case TValueType::vaDate:
    value = std::bit_cast<double>(ReadLE<uint64_t>());
    break;
  case TValueType::vaCurrency:
    // Currency is a signed 64-bit count of ten-thousandths, so a raw value of 12345 reads as
    // 1.2345.
    value = static_cast<long double>(static_cast<int64_t>(ReadLE<uint64_t>())) / 10000;
    break;
  default:
    Error("Float expected, " + ValueTypeName(AType) + " found");
  }
  if (!std::isfinite(value))
    ErrorAt(start, "Invalid floating point value (not finite)");
  return value;
}

// Every string tag ends up as UTF-8: vaString and vaLString as Latin-1, vaUTF8String sanitized,
// and vaWString as little-endian UTF-16 code units.
std::string TBinaryCursor::ReadStringBody(TValueType AType) {
  switch (AType) {
  case TValueType::vaString: {
    const uint8_t length = ReadByte();
    return Latin1ToUtf8(Take(length), length);
  }
  case TValueType::vaLString: {
    const uint32_t count = ReadCount(1);
    return Latin1ToUtf8(Take(count), count);
  }
  case TValueType::vaUTF8String: {
    const uint32_t count = ReadCount(1);
    return SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(Take(count)), count));
  }
  case TValueType::vaWString: {
    const uint32_t count = ReadCount(2);
    // ReadCount(2) has already made sure count * 2 bytes are left, so this Take cannot fail.
    const uint8_t* data = Take(size_t{count} * 2);
    std::u16string text(count, u'\0');
    for (uint32_t i = 0; i < count; ++i)
      text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    return Utf16ToUtf8(text);
  }
  default:
    Error("String expected, " + ValueTypeName(AType) + " found");
  }
}

// Each nested list, collection or component raises the depth, so a deep or cyclic-looking stream
// ends in an error instead of exhausting the call stack; every Enter must be paired with Leave.
void TBinaryCursor::Enter() {
  if (++FDepth > MaxStreamNesting)
    Error("Nesting deeper than " + IntToStr(MaxStreamNesting) + " levels");
}

// Consumes one value of the given tag without keeping it, and reads numbers through the same
// checked paths so a skipped value is validated just like a read one.
void TBinaryCursor::SkipValueBody(TValueType AType) {
  switch (AType) {
  case TValueType::vaNull:
  case TValueType::vaFalse:
  case TValueType::vaTrue:
  case TValueType::vaNil:
    return;
  case TValueType::vaList:
    Enter();
    // A list ends at a vaNull tag, which the following ReadByte consumes.
    while (PeekValue() != TValueType::vaNull)
      SkipValueBody(ReadValue());
    ReadByte();
    Leave();
    return;
  case TValueType::vaInt8:
  case TValueType::vaInt16:
  case TValueType::vaInt32:
  case TValueType::vaInt64:
    ReadIntegerBody(AType);
    return;
  case TValueType::vaExtended:
  case TValueType::vaSingle:
  case TValueType::vaDouble:
  case TValueType::vaDate:
  case TValueType::vaCurrency:
    ReadFloatBody(AType);
    return;
  case TValueType::vaString:
  case TValueType::vaIdent:
    ReadShortStr();
    return;
  case TValueType::vaLString:
  case TValueType::vaUTF8String:
  case TValueType::vaBinary:
    Take(ReadCount(1));
    return;
  case TValueType::vaWString:
    Take(size_t{ReadCount(2)} * 2);
    return;
  case TValueType::vaSet:
    // A set is a run of short strings closed by an empty one.
    while (!ReadShortStr().empty()) {
    }
    return;
  case TValueType::vaCollection:
    Enter();
    while (PeekValue() != TValueType::vaNull) {
      // Each collection item may start with an integer, which is read and dropped, before its list
      // of name/value pairs.
      if (IsIntegerValue(PeekValue()))
        ReadIntegerBody(ReadValue());
      if (ReadValue() != TValueType::vaList)
        Error("List expected in collection");
      while (PeekValue() != TValueType::vaNull) {
        ReadShortStr();
        SkipValueBody(ReadValue());
      }
      ReadByte();
    }
    ReadByte();
    Leave();
    return;
  }
}

// --- TValueWriter --------------------------------------------------------------------------------

void TValueWriter::WriteRaw(const void* AData, size_t ACount) {
  // Appends to the growing buffer; nothing reaches the target stream until TWriter flushes it.
  const auto* bytes = static_cast<const uint8_t*>(AData);
  FBytes.insert(FBytes.end(), bytes, bytes + ACount);
}

void TValueWriter::WriteShortStr(std::string_view AText) {
  // Names that do not fit the one-byte length throw, and the message shows at most the first 40
  // bytes.
  if (AText.size() > 255)
    throw EWriteError("Name too long for the stream (" + IntToStr(AText.size()) +
                      " bytes): " + std::string(AText.substr(0, 40)));
  FBytes.push_back(static_cast<uint8_t>(AText.size()));
  WriteRaw(AText.data(), AText.size());
}

// Picks the narrowest tag that holds the value: 100 becomes vaInt8, 200 and -129 become vaInt16,
// 70000 becomes vaInt32.
void TValueWriter::WriteInteger(int64_t AValue) {
  if (AValue >= INT8_MIN && AValue <= INT8_MAX) {
    WriteValue(TValueType::vaInt8);
    WriteLE(static_cast<uint8_t>(AValue));
  } else if (AValue >= INT16_MIN && AValue <= INT16_MAX) {
    WriteValue(TValueType::vaInt16);
    WriteLE(static_cast<uint16_t>(AValue));
  } else if (AValue >= INT32_MIN && AValue <= INT32_MAX) {
    WriteValue(TValueType::vaInt32);
    WriteLE(static_cast<uint32_t>(AValue));
  } else {
    WriteValue(TValueType::vaInt64);
    WriteLE(static_cast<uint64_t>(AValue));
  }
}

void TValueWriter::WriteExtended(long double AValue) {
  uint8_t bytes[10];
  ExtendedToBytes(AValue, bytes);
  WriteValue(TValueType::vaExtended);
  WriteRaw(bytes, sizeof(bytes));
}

// Non-ASCII text goes out as vaUTF8String; ASCII up to 255 bytes as vaString, which reading as
// Latin-1 leaves unchanged; longer ASCII as vaLString. Both long forms share the 4-byte length
// written below.
void TValueWriter::WriteString(std::string_view AText) {
  if (!IsAscii(AText)) {
    WriteValue(TValueType::vaUTF8String);
  } else if (AText.size() <= 255) {
    WriteValue(TValueType::vaString);
    WriteShortStr(AText);
    return;
  } else {
    WriteValue(TValueType::vaLString);
  }
  WriteLE(static_cast<uint32_t>(AText.size()));
  WriteRaw(AText.data(), AText.size());
}

void TValueWriter::WriteIdent(std::string_view AIdent) {
  WriteValue(TValueType::vaIdent);
  WriteShortStr(AIdent);
}

void TValueWriter::WriteBinary(const uint8_t* AData, size_t ACount) {
  WriteValue(TValueType::vaBinary);
  WriteLE(static_cast<uint32_t>(ACount));
  WriteRaw(AData, ACount);
}

// Lets the reader and writer reach DefineProperties on either TPersistent or TStrings; the const
// is cast away because the writer holds const pointers while the method takes a non-const object.
// Other objects define nothing.
void DefinePropertiesOf(const TObject* AInstance, TFiler* AFiler) {
  if (auto* persistent = dynamic_cast<const TPersistent*>(AInstance))
    const_cast<TPersistent*>(persistent)->DefineProperties(AFiler);
  else if (auto* strings = dynamic_cast<const TStrings*>(AInstance))
    const_cast<TStrings*>(strings)->DefineProperties(AFiler);
}

// --- TReader -------------------------------------------------------------------------------------

namespace {

// Reads in 64 KiB chunks until Read returns zero or less, so the rest of the stream is held in
// memory for the cursor.
TBytes ReadRest(TStream& AStream) {
  TBytes data;
  uint8_t buffer[65536];
  for (;;) {
    const int64_t count = AStream.Read(buffer, sizeof(buffer));
    if (count <= 0)
      return data;
    data.insert(data.end(), buffer, buffer + count);
  }
}

} // namespace

// The cursor is given the stream's starting position as its base, so error offsets are positions
// in the stream, not in the copied buffer.
TReader::TReader(TStream& AStream)
    : FStream(AStream), FStart(AStream.GetPosition()), FData(ReadRest(AStream)),
      FCursor(FData.data(), FData.size(), FStart) {}

TReader::~TReader() = default;

// Names the current component, or its class name when unnamed, joined with the property path, for
// example "Form1.Font.Size".
std::string TReader::PropName() const {
  const TComponent* component = FComponent ? FComponent : FRoot;
  std::string name =
      component ? (component->Name().empty() ? component->ClassName() : component->Name()) : "";
  return FPath.empty() ? name : name + "." + FPath;
}

// Reports the position where the current property's name began, not where the cursor now stands.
void TReader::PropError(const std::string& AMessage) const {
  throw EReadError("error reading " + PropName() + " at " + FCursor.PositionText(FPropPosition) + ": " +
                   AMessage);
}

void TReader::KindError(std::string_view AExpected, TValueType AFound) const {
  PropError("Invalid property value: " + std::string(AExpected) + " expected, " + ValueTypeName(AFound) +
            " found");
}

// Reading is all or nothing: the signature is checked, the component tree is read, trailing bytes
// are refused, references are resolved and published fields are checked, and only then are the
// csReading flags cleared and Loaded called on the root and then on each created component in
// creation order. Any exception rolls back what was made and is rethrown.
void TReader::ReadRootComponent(TComponent* ARoot) {
  FRoot = ARoot;
  FComponent = ARoot;
  try {
    if (FCursor.Remaining() < 4 || std::memcmp(FCursor.Take(4), FilerSignature, 4) != 0)
      FCursor.ErrorAt(FStart, "Invalid stream format: missing signature TPF0");
    ARoot->Loading();
    ARoot->FComponentState.Include(TComponentStateItem::csReading);
    ReadComponent(nullptr);
    if (!FCursor.AtEnd())
      FCursor.Error(IntToStr(FCursor.Remaining()) + " bytes after the root component");
    // Fixups run only after the whole tree is read, so a property may name a component that
    // appears later in the stream.
    ResolveFixups();
    CheckFields();
    ARoot->FComponentState.Exclude(TComponentStateItem::csReading);
    for (TComponent* component : FCreated)
      component->FComponentState.Exclude(TComponentStateItem::csReading);
    ARoot->Loaded();
    for (TComponent* component : FCreated)
      component->Loaded();
  } catch (...) {
    Rollback();
    throw;
  }
  FCreated.clear();
  FFixups.clear();
}

// Frees the created components newest first, so a child made after its parent is freed first; a
// throwing Free is swallowed so the rest can still be freed, and the root's csReading and
// csLoading flags are cleared.
void TReader::Rollback() noexcept {
  FFixups.clear();
  while (!FCreated.empty()) {
    TComponent* component = FCreated.back();
    FCreated.pop_back();
    try {
      component->Free();
    } catch (...) {
      // A destructor that fails leaves nothing more to undo here.
    }
  }
  FRoot->FComponentState.Exclude(TComponentStateItem::csReading);
  FRoot->FComponentState.Exclude(TComponentStateItem::csLoading);
}

// A component record is: an optional flags byte with high nibble 0xF, a child-position integer if
// that flag is set (read and dropped), the class name, the name, properties up to vaNull, then
// child components up to vaNull. With no parent the record is the root and must match FRoot's
// class; ffInherited looks up an existing component by name; otherwise a new one is created by
// class name.
void TReader::ReadComponent(TComponent* AParent) {
  const int64_t start = FCursor.Position();
  FCursor.Enter();
  uint8_t flags = 0;
  if ((FCursor.PeekByte() & 0xF0) == 0xF0) {
    flags = FCursor.ReadByte() & 0x0F;
    if (flags & ffChildPos) {
      const TValueType type = FCursor.ReadValue();
      FCursor.ReadIntegerBody(type);
    }
  }
  const std::string className = FCursor.ReadShortStr();
  const std::string name = FCursor.ReadShortStr();
  // Clears the property path so errors raised while naming the component do not carry the last
  // property's path.
  FPath.clear();
  TComponent* component = nullptr;
  if (!AParent) {
    if (!SameText(className, FRoot->ClassName()))
      FCursor.ErrorAt(start, "Root class " + className + " does not match " + FRoot->ClassName());
    component = FRoot;
    // The root is renamed only when the stream gives a different non-empty name.
    if (!name.empty() && name != FRoot->Name()) {
      FComponent = FRoot;
      FPropPosition = start;
      try {
        FRoot->SetName(name);
      } catch (const Exception& E) {
        PropError(std::string(E.ClassName()) + ": " + E.Message());
      }
    }
  } else if (flags & ffInherited) {
    component = FRoot->FindComponent(name);
    if (!component)
      FCursor.ErrorAt(start, "Inherited component " + name + " not found");
  } else {
    TClass* cls = GetClass(className);
    if (!cls)
      throw EClassNotFound(Format(messages::ClassNotFound, className) + " (component " + name + " at " +
                           FCursor.PositionText(start) + ")");
    if (!cls->InheritsFrom(TComponent::StaticClass()) || cls->IsAbstract())
      FCursor.ErrorAt(start, className + " is not a component class that can be created");
    // The new component is made with FRoot as the NewInstance argument, and is marked loading and
    // reading before its properties are set.
    auto* made = static_cast<TComponent*>(cls->NewInstance(FRoot));
    made->Loading();
    made->FComponentState.Include(TComponentStateItem::csReading);
    FComponent = made;
    FPropPosition = start;
    try {
      Construct(made);
    } catch (const Exception& E) {
      // The message is built against the parent, since the failed component never got a name.
      FComponent = AParent;
      PropError("creating " + name + ": " + className + ": " + E.ClassName() + ": " + E.Message());
    }
    // Added to FCreated only after Construct succeeds; from here Rollback frees it on any later
    // failure.
    FCreated.push_back(made);
    component = made;
    try {
      made->SetParentComponent(AParent);
      made->SetName(name);
    } catch (const Exception& E) {
      PropError(std::string(E.ClassName()) + ": " + E.Message());
    }
    // Binding happens after SetName because the field is looked up by the component's name.
    BindField(made, start);
  }
  FComponent = component;
  FPathPrefix.clear();
  ReadProperties(component);
  while (FCursor.PeekValue() != TValueType::vaNull)
    ReadComponent(component);
  // Consumes the vaNull that closes this component's children.
  FCursor.ReadByte();
  FComponent = AParent;
  FCursor.Leave();
}

// A root published field with the same name as the component receives it, after its class is
// checked; unnamed components and names with no field are left alone.
void TReader::BindField(TComponent* AComponent, int64_t APosition) {
  if (AComponent->Name().empty())
    return;
  const TFieldInfo* field = GetFieldInfo(FRoot->ClassType(), AComponent->Name());
  if (!field)
    return;
  if (!AComponent->InheritsFrom(*field->FieldClass))
    FCursor.ErrorAt(APosition, "Published field " + field->Name + " of " + FRoot->ClassName() + " is a " +
                                   field->FieldClass->Name() + ", but the component is a " +
                                   AComponent->ClassName());
  field->Set(FRoot, AComponent);
}

// Every published field of the root must have been set by BindField, either now or before reading.
void TReader::CheckFields() {
  for (const TFieldInfo* field : GetFieldList(FRoot->ClassType()))
    if (!field->Get(FRoot))
      throw EReadError("Published field " + field->Name + " of " + FRoot->ClassName() +
                       " has no component in the stream");
}

// Reads name/value pairs until vaNull, then consumes that tag.
void TReader::ReadProperties(TObject* AInstance) {
  while (FCursor.PeekValue() != TValueType::vaNull)
    ReadProperty(AInstance);
  FCursor.ReadByte();
}

// A dotted name walks nested object properties: "Font.Style" sets holder to the Font object and
// leaves "Style". The last part is tried as a published property, then as a defined property, then
// as an event.
void TReader::ReadProperty(TObject* AInstance) {
  FPropPosition = FCursor.Position();
  const std::string name = FCursor.ReadShortStr();
  FPath = FPathPrefix + name;
  TObject* holder = AInstance;
  std::string_view rest = name;
  size_t dot;
  while ((dot = rest.find('.')) != std::string_view::npos) {
    const std::string_view segment = rest.substr(0, dot);
    const TPropInfo* prop = GetPropInfo(holder->ClassType(), segment);
    if (!prop || prop->Style != TPropStyle::Nested)
      PropError("Property " + std::string(segment) + " does not exist in class " + holder->ClassName());
    holder = prop->Get(holder).AsObject();
    if (!holder)
      PropError("Property " + std::string(segment) + " is nil");
    rest.remove_prefix(dot + 1);
  }
  const std::string last(rest);
  if (const TPropInfo* prop = GetPropInfo(holder->ClassType(), last)) {
    ReadPropValue(holder, *prop);
    return;
  }
  if (ReadDefined(holder, last))
    return;
  if (const TEventInfo* event = GetEventInfo(holder->ClassType(), last)) {
    ReadEvent(holder, *event);
    return;
  }
  // A name of the form On plus a capital letter with an identifier value is taken to be an event
  // handler, which gets its own message instead of "unknown property".
  if (last.size() > 2 && StartsText("On", last) && last[2] >= 'A' && last[2] <= 'Z' &&
      FCursor.PeekValue() == TValueType::vaIdent)
    PropError("event handlers in forms are not supported");
  PropError(Format(messages::UnknownProperty, last) + " in class " + holder->ClassName());
}

// An event's value names a method of the root, which becomes the handler; nil unbinds it.
void TReader::ReadEvent(TObject* AInstance, const TEventInfo& AEvent) {
  // The handler must be a method of the root class that can make a handler, and its signature must
  // match the event's.
  const TValueType type = FCursor.ReadValue();
  if (type == TValueType::vaNil) {
    AEvent.Set(AInstance, TMethod());
    return;
  }
  if (type != TValueType::vaIdent)
    KindError("a method name", type);
  const std::string name = FCursor.ReadShortStr();
  const TMethodInfo* method = GetMethodInfo(FRoot->ClassType(), name);
  if (!method || !method->MakeHandler)
    PropError("Method " + name + " does not exist in class " + FRoot->ClassName());
  if (*method->EventSignature != *AEvent.Signature)
    PropError("Method " + name + " does not match event " + AEvent.Name);
  AEvent.Set(AInstance, method->MakeHandler(FRoot));
}

// Names the wanted property, then lets the object's DefineProperties offer all its defined
// properties; the matching DefineProperty call reads the value and sets FDefineFound.
bool TReader::ReadDefined(TObject* AInstance, const std::string& AName) {
  FDefineName = AName;
  FDefineFound = false;
  DefinePropertiesOf(AInstance, this);
  FDefineName.clear();
  return FDefineFound;
}

void TReader::DefineProperty(const std::string& AName, TReaderProc AReadData, TWriterProc, bool) {
  // Only the first name that matches case-insensitively reads; clearing FDefineName makes later
  // calls in the same pass return at once.
  if (FDefineName.empty() || !SameText(AName, FDefineName))
    return;
  FDefineName.clear();
  FDefineFound = true;
  if (!AReadData) {
    // With no read callback the value is still skipped, so the cursor stays aligned on the next
    // property.
    SkipValue();
    return;
  }
  try {
    AReadData(*this);
  } catch (const EReadError&) {
    throw;
  } catch (const Exception& E) {
    PropError(std::string(E.ClassName()) + ": " + E.Message());
  }
}

void TReader::DefineBinaryProperty(const std::string& AName, TStreamProc AReadData, TStreamProc, bool) {
  if (FDefineName.empty() || !SameText(AName, FDefineName))
    return;
  FDefineName.clear();
  FDefineFound = true;
  // The binary value is consumed even when there is no read callback, keeping the cursor aligned.
  const TValueType type = FCursor.ReadValue();
  if (type != TValueType::vaBinary)
    KindError("Binary", type);
  const uint32_t count = FCursor.ReadCount(1);
  const uint8_t* data = FCursor.Take(count);
  if (!AReadData)
    return;
  // The callback gets its own stream over a copy of the bytes, so it cannot read past the value.
  TBytesStream stream(TBytes(data, data + count));
  try {
    AReadData(stream);
  } catch (const Exception& E) {
    PropError(std::string(E.ClassName()) + ": " + E.Message());
  }
}

void TReader::ReadPropValue(TObject* AInstance, const TPropInfo& AProp) {
  // A nested object property can only hold a collection directly; any other nested object must be
  // set through dotted names.
  if (AProp.Style == TPropStyle::Nested) {
    if (auto* collection = dynamic_cast<TCollection*>(AProp.Get(AInstance).AsObject())) {
      ReadCollection(collection);
      return;
    }
    PropError("Property " + AProp.Name + " is an object; its properties are given as " + AProp.Name +
              ".<name>");
  }
  if (AProp.IsReadOnly())
    PropError("Property " + AProp.Name + " is read-only");
  if (AProp.Style == TPropStyle::Reference) {
    const TValueType type = FCursor.ReadValue();
    // nil clears the reference at once; a name is saved as a fixup with its path and position,
    // since the target may not be read yet.
    if (type == TValueType::vaNil) {
      SetValue(AInstance, AProp, TValue::From<TObject*>(nullptr));
      return;
    }
    if (type != TValueType::vaIdent)
      KindError("a component name", type);
    const std::string name = FCursor.ReadShortStr();
    if (name.find('.') != std::string::npos)
      PropError("references to other forms are not supported: " + name);
    FFixups.push_back(TFixup{AInstance, &AProp, name, PropName(), FPropPosition});
    return;
  }
  SetValue(AInstance, AProp, ReadValueFor(AProp));
}

// Converts the stream value to the property's type, with checks per kind. Integers must fit the
// type's range; colours accept an identifier or any 32-bit number; floats accept integers and must
// fit float or double; a char must be exactly one UTF-8 code point.
TValue TReader::ReadValueFor(const TPropInfo& AProp) {
  const TTypeInfo& type = *AProp.Type;
  const TValueType value = FCursor.ReadValue();
  switch (type.Kind) {
  case TTypeKind::tkInteger:
  case TTypeKind::tkInt64: {
    if (IsColorType(type) && value == TValueType::vaIdent) {
      const std::string name = FCursor.ReadShortStr();
      TAlphaColor color = 0;
      if (!IdentToAlphaColor(name, color))
        PropError("Invalid colour " + name);
      return TValue::FromOrdinal(type, color);
    }
    if (!IsIntegerValue(value))
      KindError("Integer", value);
    const int64_t number = FCursor.ReadIntegerBody(value);
    if (IsColorType(type))
      return TValue::FromOrdinal(type, static_cast<uint32_t>(number));
    int64_t low = 0, high = 0;
    IntegerRange(type, low, high);
    // For example, 300 on a signed 1-byte type is outside -128..127 and is refused.
    if (number < low || number > high)
      PropError(Format("Range check error: %d is outside %d..%d", number, low, high));
    return TValue::FromOrdinal(type, number);
  }
  case TTypeKind::tkFloat: {
    long double number = 0;
    if (IsIntegerValue(value))
      number = static_cast<long double>(FCursor.ReadIntegerBody(value));
    else if (IsFloatValue(value))
      number = FCursor.ReadFloatBody(value);
    else
      KindError("Float", value);
    const bool single = &type == &TypeInfoSingle();
    const long double limit = single ? std::numeric_limits<float>::max() : std::numeric_limits<double>::max();
    if (std::fabs(number) > limit)
      PropError("Range check error: float value out of range for " + std::string(type.Name));
    // A Single value is rounded to float and then stored as double.
    return TValue::From(
        single ? static_cast<double>(static_cast<float>(number)) : static_cast<double>(number), type);
  }
  case TTypeKind::tkString:
    if (!IsStringValue(value))
      KindError("String", value);
    return TValue::From(FCursor.ReadStringBody(value), type);
  case TTypeKind::tkChar: {
    if (!IsStringValue(value))
      KindError("String", value);
    const std::string text = FCursor.ReadStringBody(value);
    const char* cursor = text.data();
    const char32_t code = text.empty() ? 0 : NextUtf8(cursor, text.data() + text.size());
    // Refuses empty text and anything left after the first code point, so "ab" fails for a char
    // property.
    if (text.empty() || cursor != text.data() + text.size())
      PropError("Invalid character value '" + text + "'");
    return TValue::FromOrdinal(type, code);
  }
  case TTypeKind::tkBoolean:
    if (value == TValueType::vaTrue || value == TValueType::vaFalse)
      return TValue::FromOrdinal(type, value == TValueType::vaTrue);
    // A Boolean also accepts an identifier, looked up in the type's names as for an enumeration.
    [[fallthrough]];
  case TTypeKind::tkEnumeration: {
    if (value != TValueType::vaIdent)
      KindError("Identifier", value);
    const std::string name = FCursor.ReadShortStr();
    const int ordinal = type.IndexOfName(name);
    if (ordinal < 0)
      PropError("Invalid property value " + name + " for type " + std::string(type.Name));
    return TValue::FromOrdinal(type, ordinal);
  }
  case TTypeKind::tkSet: {
    if (value != TValueType::vaSet)
      KindError("Set", value);
    uint64_t bits = 0;
    for (std::string name = FCursor.ReadShortStr(); !name.empty(); name = FCursor.ReadShortStr()) {
      const int ordinal = type.IndexOfName(name);
      // Only ordinals below 64 fit the 64-bit mask; element 3 sets bit 3, value 8.
      if (ordinal < 0 || ordinal >= 64)
        PropError("Invalid set element " + name + " for type " + std::string(type.Name));
      bits |= uint64_t{1} << ordinal;
    }
    return TValue::FromOrdinal(type, static_cast<int64_t>(bits));
  }
  default:
    PropError("Property type " + std::string(type.Name) + " cannot be read from a stream");
  }
}

// Exceptions from the setter are reported against the current property.
void TReader::SetValue(TObject* AInstance, const TPropInfo& AProp, const TValue& AValue) {
  try {
    AProp.Set(AInstance, AValue);
  } catch (const Exception& E) {
    PropError(std::string(E.ClassName()) + ": " + E.Message());
  }
}

// Clears the collection and adds one item per list inside BeginUpdate/EndUpdate; the scope guard
// ends the update even when reading throws. Item errors get paths such as "Items[2].Caption", and
// the saved prefix and path are restored afterwards.
void TReader::ReadCollection(TCollection* ACollection) {
  const TValueType type = FCursor.ReadValue();
  if (type != TValueType::vaCollection)
    KindError("Collection", type);
  FCursor.Enter();
  const std::string prefix = FPathPrefix;
  const std::string path = FPath;
  {
    ACollection->BeginUpdate();
    TScopeExit end([ACollection] { ACollection->EndUpdate(); });
    ACollection->Clear();
    while (FCursor.PeekValue() != TValueType::vaNull) {
      if (IsIntegerValue(FCursor.PeekValue()))
        FCursor.ReadIntegerBody(FCursor.ReadValue());
      const TValueType item = FCursor.ReadValue();
      if (item != TValueType::vaList)
        KindError("List", item);
      FPathPrefix = path + "[" + IntToStr(ACollection->Count()) + "].";
      ReadProperties(ACollection->Add());
    }
    FCursor.ReadByte();
  }
  FPathPrefix = prefix;
  FPath = path;
  FCursor.Leave();
}

void TReader::ResolveFixups() {
  for (const TFixup& fixup : FFixups) {
    // A name equal to the root's name, compared case-insensitively, refers to the root itself;
    // other names are looked up among the root's components.
    TComponent* target = SameText(fixup.Name, FRoot->Name()) ? FRoot : FRoot->FindComponent(fixup.Name);
    // Errors use the path and position saved with the fixup, since FPath has since moved on.
    const std::string where =
        "error reading " + fixup.Path + " at " + FCursor.PositionText(fixup.Position) + ": ";
    if (!target)
      throw EReadError(where + "unresolved reference " + fixup.Name);
    try {
      fixup.Prop->Set(fixup.Instance, TValue::From<TObject*>(target));
    } catch (const Exception& E) {
      throw EReadError(where + "reference " + fixup.Name + " is a " + target->ClassName() + ": " +
                       E.ClassName() + ": " + E.Message());
    }
  }
}

// Accepts any integer tag but refuses values outside the 32-bit range.
int32_t TReader::ReadInteger() {
  const int64_t value = ReadInt64();
  if (value < INT32_MIN || value > INT32_MAX)
    PropError(Format("Range check error: %d is outside the Integer range", value));
  return static_cast<int32_t>(value);
}

int64_t TReader::ReadInt64() {
  const TValueType type = FCursor.ReadValue();
  if (!IsIntegerValue(type))
    KindError("Integer", type);
  return FCursor.ReadIntegerBody(type);
}

long double TReader::ReadFloat() {
  const TValueType type = FCursor.ReadValue();
  if (IsIntegerValue(type))
    return static_cast<long double>(FCursor.ReadIntegerBody(type));
  if (!IsFloatValue(type))
    KindError("Float", type);
  return FCursor.ReadFloatBody(type);
}

float TReader::ReadSingle() {
  const long double value = ReadFloat();
  if (std::fabs(value) > std::numeric_limits<float>::max())
    PropError("Range check error: float value out of range for Single");
  return static_cast<float>(value);
}

double TReader::ReadDouble() {
  const long double value = ReadFloat();
  if (std::fabs(value) > std::numeric_limits<double>::max())
    PropError("Range check error: float value out of range for Double");
  return static_cast<double>(value);
}

std::string TReader::ReadString() {
  const TValueType type = FCursor.ReadValue();
  if (!IsStringValue(type))
    KindError("String", type);
  return FCursor.ReadStringBody(type);
}

// The tags for False, True, nil and Null are returned as those words, so callers can treat them as
// identifiers.
std::string TReader::ReadIdent() {
  const TValueType type = FCursor.ReadValue();
  switch (type) {
  case TValueType::vaIdent:
    return FCursor.ReadShortStr();
  case TValueType::vaFalse:
    return "False";
  case TValueType::vaTrue:
    return "True";
  case TValueType::vaNil:
    return "nil";
  case TValueType::vaNull:
    return "Null";
  default:
    KindError("Identifier", type);
  }
}

bool TReader::ReadBoolean() {
  const TValueType type = FCursor.ReadValue();
  if (type != TValueType::vaTrue && type != TValueType::vaFalse)
    KindError("Boolean", type);
  return type == TValueType::vaTrue;
}

// Must be paired with ReadListEnd, which checks the closing vaNull and undoes the depth increase.
void TReader::ReadListBegin() {
  const TValueType type = FCursor.ReadValue();
  if (type != TValueType::vaList)
    KindError("List", type);
  FCursor.Enter();
}

void TReader::ReadListEnd() {
  const TValueType type = FCursor.ReadValue();
  if (type != TValueType::vaNull)
    KindError("End of list", type);
  FCursor.Leave();
}

// Reads the tag and skips its body, as with a defined property that has no read callback.
void TReader::SkipValue() {
  FCursor.SkipValueBody(FCursor.ReadValue());
}

// --- TWriter -------------------------------------------------------------------------------------

TWriter::TWriter(TStream& AStream) : FStream(AStream) {}

TWriter::~TWriter() = default;

// FPath names the component and property being written when the error happened.
void TWriter::Error(const std::string& AMessage) const {
  throw EWriteError("error writing " + FPath + ": " + AMessage);
}

// The stream is built fully in FOut and written in one call, so an exception while building leaves
// the target stream unchanged.
void TWriter::WriteRootComponent(TComponent* ARoot) {
  FRoot = ARoot;
  FOut.Bytes().clear();
  FOut.WriteRaw(FilerSignature, sizeof(FilerSignature));
  WriteComponent(ARoot);
  FStream.WriteBuffer(FOut.Bytes().data(), static_cast<int64_t>(FOut.Size()));
  FOut.Bytes().clear();
}

// Writes the class name, the name, the properties, vaNull, the children, then vaNull; no flags
// byte is written. Only children owned by the root are written, each in turn with the same layout.
void TWriter::WriteComponent(TComponent* AComponent) {
  if (AComponent->ClassName().size() >= MaxClassNameLength)
    throw EWriteError("Class name too long for the stream: " + AComponent->ClassName());
  FOut.WriteShortStr(AComponent->ClassName());
  FOut.WriteShortStr(AComponent->Name());
  // Unnamed components are shown by class name in error paths.
  FComponentName = AComponent->Name().empty() ? AComponent->ClassName() : AComponent->Name();
  WriteProperties(AComponent, "");
  FOut.WriteValue(TValueType::vaNull);
  AComponent->GetChildren(
      [this](TComponent* AChild) {
        if (AChild->Owner() == FRoot)
          WriteComponent(AChild);
      },
      FRoot);
  FOut.WriteValue(TValueType::vaNull);
}

void TWriter::WriteProperties(const TObject* AInstance, const std::string& APrefix) {
  for (const TPropInfo* prop : GetPropList(AInstance->ClassType()))
    WriteProperty(AInstance, *prop, APrefix);
  for (const TEventInfo* event : GetEventList(AInstance->ClassType()))
    WriteEvent(AInstance, *event, APrefix);
  WriteDefined(AInstance, APrefix);
}

// Only a handler that is a registered method of the root has a name a form can hold; any other
// handler is set up by code and is not written.
void TWriter::WriteEvent(const TObject* AInstance, const TEventInfo& AEvent, const std::string& APrefix) {
  // The handler is looked up through the root's class chain and written as the name of the first
  // method of matching signature whose handler equals the current one.
  if (!AEvent.Stored)
    return;
  const TMethod handler = AEvent.Get(AInstance);
  if (handler.Object() != FRoot)
    return;
  for (const TClass* c = &FRoot->ClassType(); c; c = c->Parent())
    for (const auto& method : c->OwnMethods().Items())
      if (method->MakeHandler && *method->EventSignature == *AEvent.Signature &&
          method->MakeHandler(FRoot) == handler) {
        FOut.WriteShortStr(APrefix + AEvent.Name);
        FOut.WriteIdent(method->Name);
        return;
      }
}

namespace {

// Int64 values are read as Int64 and all other ordinals as ordinals, so a large Int64 keeps its
// full width when compared.
int64_t OrdinalOf(const TValue& AValue) {
  return AValue.Kind() == TTypeKind::tkInt64 ? AValue.AsInt64() : AValue.AsOrdinal();
}

// With no declared default, floats are written unless 0, strings unless empty, and everything else
// always; with a default, only a value different from it is written.
bool DiffersFromDefault(const TPropInfo& AProp, const TValue& AValue) {
  const TTypeKind kind = AProp.Type->Kind;
  if (!AProp.Default) {
    if (kind == TTypeKind::tkFloat)
      return AValue.AsDouble() != 0;
    if (kind == TTypeKind::tkString)
      return !AValue.AsString().empty();
    return true;
  }
  switch (kind) {
  case TTypeKind::tkFloat:
    return AValue.AsDouble() != AProp.Default->AsDouble();
  case TTypeKind::tkString:
    return AValue.AsString() != AProp.Default->AsString();
  default:
    return OrdinalOf(AValue) != OrdinalOf(*AProp.Default);
  }
}

} // namespace

void TWriter::WriteProperty(const TObject* AInstance, const TPropInfo& AProp, const std::string& APrefix) {
  // A stored predicate, when present, decides over the stored flag.
  if (AProp.StoredPredicate ? !AProp.StoredPredicate(AInstance) : !AProp.StoredFlag)
    return;
  const std::string name = APrefix + AProp.Name;
  FPath = FComponentName + "." + name;
  // A nested object's properties are written with names like "Font.Size"; if it is a collection,
  // its items follow under the property's own name.
  if (AProp.Style == TPropStyle::Nested) {
    const TObject* nested = AProp.Get(AInstance).AsObject();
    if (!nested)
      return;
    WriteProperties(nested, name + ".");
    if (auto* collection = dynamic_cast<const TCollection*>(nested)) {
      FOut.WriteShortStr(name);
      WriteCollection(collection);
    }
    return;
  }
  if (AProp.IsReadOnly())
    return;
  const TValue value = AProp.Get(AInstance);
  if (AProp.Style == TPropStyle::Reference) {
    const auto* target = dynamic_cast<const TComponent*>(value.AsObject());
    if (!target)
      return;
    // A reference is written by name, so an unnamed target cannot be written.
    if (target->Name().empty())
      Error("reference to an unnamed " + target->ClassName());
    FOut.WriteShortStr(name);
    // A component of another root is written with its owner's name, which readers refuse
    // explicitly rather than binding a namesake of this root.
    const TComponent* owner = target->Owner();
    // The owner's name is prefixed only for a target that is neither the root nor owned by it, and
    // whose owner has a name.
    const bool foreign = target != FRoot && owner != FRoot && owner && !owner->Name().empty();
    FOut.WriteIdent(foreign ? owner->Name() + "." + target->Name() : target->Name());
    return;
  }
  const TTypeInfo& type = *AProp.Type;
  // Records and arrays have no form in the component stream; such properties are not stored.
  if (type.Kind == TTypeKind::tkRecord || type.Kind == TTypeKind::tkArray ||
      type.Kind == TTypeKind::tkUnknown || type.Kind == TTypeKind::tkClass)
    return;
  if (!DiffersFromDefault(AProp, value))
    return;
  FOut.WriteShortStr(name);
  switch (type.Kind) {
  case TTypeKind::tkInteger:
  case TTypeKind::tkInt64:
    if (IsColorType(type))
      FOut.WriteIdent(AlphaColorToIdent(static_cast<TAlphaColor>(value.AsOrdinal())));
    else if (type.Kind == TTypeKind::tkInt64 && type.IsUnsigned && value.AsUInt64() > INT64_MAX)
      Error("value out of the stream's Int64 range");
    else
      FOut.WriteInteger(OrdinalOf(value));
    break;
  case TTypeKind::tkFloat:
    if (!std::isfinite(value.AsDouble()))
      Error("non-finite float value");
    // Floats are widened through their shortest decimal text before they are stored as extended.
    FOut.WriteExtended(&type == &TypeInfoSingle() ? WideningForStream(value.AsSingle())
                                                  : WideningForStream(value.AsDouble()));
    break;
  case TTypeKind::tkString:
    FOut.WriteString(value.AsString());
    break;
  case TTypeKind::tkChar: {
    std::string text;
    AppendUtf8(text, static_cast<char32_t>(value.AsOrdinal()));
    FOut.WriteString(text);
    break;
  }
  case TTypeKind::tkBoolean:
    FOut.WriteValue(value.AsOrdinal() ? TValueType::vaTrue : TValueType::vaFalse);
    break;
  case TTypeKind::tkEnumeration: {
    const int64_t ordinal = value.AsOrdinal();
    // An ordinal with no matching name cannot be written as an identifier and throws.
    if (!type.Names || ordinal < 0 || ordinal >= static_cast<int64_t>(type.Names->size()))
      Error("enumeration value " + IntToStr(ordinal) + " has no name");
    FOut.WriteIdent((*type.Names)[static_cast<size_t>(ordinal)]);
    break;
  }
  case TTypeKind::tkSet: {
    FOut.WriteValue(TValueType::vaSet);
    const auto bits = static_cast<uint64_t>(value.AsOrdinal());
    // Names are written for each set bit up to the shorter of the name list and 64, then an empty
    // name closes the set.
    for (size_t i = 0; type.Names && i < type.Names->size() && i < 64; ++i)
      if (bits >> i & 1)
        FOut.WriteShortStr((*type.Names)[i]);
    FOut.WriteShortStr("");
    break;
  }
  default:
    Error("Property type " + std::string(type.Name) + " cannot be written to a stream");
  }
}

// FPrefix is saved and restored around the call because a defined property's writer may write
// nested values that change it.
void TWriter::WriteDefined(const TObject* AInstance, const std::string& APrefix) {
  const std::string saved = FPrefix;
  FPrefix = APrefix;
  DefinePropertiesOf(AInstance, this);
  FPrefix = saved;
}

void TWriter::DefineProperty(const std::string& AName, TReaderProc, TWriterProc AWriteData, bool AHasData) {
  // Nothing, not even the name, is written when there is no data or no writer.
  if (!AHasData || !AWriteData)
    return;
  const std::string prefix = FPrefix;
  FPath = FComponentName + "." + prefix + AName;
  FOut.WriteShortStr(prefix + AName);
  AWriteData(*this);
  FPrefix = prefix;
}

void TWriter::DefineBinaryProperty(const std::string& AName, TStreamProc, TStreamProc AWriteData,
                                   bool AHasData) {
  if (!AHasData || !AWriteData)
    return;
  // The data is written to its own stream first so that its length is known before the binary
  // value is written.
  TBytesStream stream;
  AWriteData(stream);
  FOut.WriteShortStr(FPrefix + AName);
  FOut.WriteBinary(stream.Bytes().data(), stream.Bytes().size());
}

void TWriter::WriteFloat(long double AValue) {
  if (!std::isfinite(AValue))
    Error("non-finite float value");
  FOut.WriteExtended(AValue);
}

void TWriter::WriteSingle(float AValue) {
  WriteFloat(WideningForStream(AValue));
}

void TWriter::WriteDouble(double AValue) {
  WriteFloat(WideningForStream(AValue));
}

// Each item is written as a list of its properties with an empty prefix, and no item index is
// written; a vaNull ends each item and the whole collection.
void TWriter::WriteCollection(const TCollection* ACollection) {
  const std::string prefix = FPrefix;
  FOut.WriteValue(TValueType::vaCollection);
  for (int i = 0; i < ACollection->Count(); ++i) {
    FOut.WriteValue(TValueType::vaList);
    WriteProperties(ACollection->Items(i), "");
    FOut.WriteValue(TValueType::vaNull);
  }
  FOut.WriteValue(TValueType::vaNull);
  FPrefix = prefix;
}

// Defines a text property whose value is written only when AText differs from AEmpty; reading
// hands the read string to ASet.
void DefineTextProperty(TFiler* AFiler, const std::string& AName, const std::string& AText,
                        std::string_view AEmpty, std::function<void(std::string_view)> ASet) {
  AFiler->DefineProperty(
      AName, [ASet = std::move(ASet)](TReader& AReader) { ASet(AReader.ReadString()); },
      [AText](TWriter& AWriter) { AWriter.WriteString(AText); }, AText != AEmpty);
}

} // namespace rtl
