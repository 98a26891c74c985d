/*
 * Encodes a JSON writer's token stream as a BSON document, and decodes a BSON document back into
 * JSON reader tokens. The writer keeps a tree of containers and writes a zero length placeholder
 * for each one. It counts every byte it writes into the innermost open container, and Flush seeks
 * back to patch every length from those counts. The reader keeps a stack of container contexts
 * whose declared lengths bound every read. A document element comes back as a PropertyName token
 * with its value on the next Read, while an array element comes back as a bare value. Over a
 * memory stream the reader reads through a pointer window into the stream's memory, and moves the
 * stream's position only when the window is synced.
 */
#include "formats/v3d/Vantrel.JSON.BSON.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "rtl/utf8.h"

namespace vantrel {

RTL_DEFINE_CLASS(TBsonWriter, "Vantrel.JSON.BSON")
RTL_DEFINE_CLASS(TBsonReader, "Vantrel.JSON.BSON")

namespace {

// The largest value an int32 length field can hold; container, string, binary and code lengths are
// checked against it.
constexpr int64_t MaxLength = std::numeric_limits<int32_t>::max();

constexpr const char* CommentMessage = "JSON-Kommentar kann nicht als BSON geschrieben werden";
constexpr const char* ConstructorMessage = "JSON-Konstruktor kann nicht als BSON geschrieben werden";
constexpr const char* RawMessage = "Roh-JSON kann nicht als BSON geschrieben werden";
constexpr const char* BadTerminatorMessage = "Unerwartetes Ende des Objekt-Byte-Wertes";
constexpr const char* PastContainerMessage = "Nach Ende des aktuellen Container-Kontexts gelesen";
constexpr const char* CodeWScopeMessage =
    "Fehler beim Lesen von Code mit G\xC3\xBCltigkeitsbereich. Unerwartetes Token: %s";

// Raised by PatchLengths, WriteStringPayload, DoWriteBytes and DoWriteCodeWScope when a length
// would not fit the int32 field.
[[noreturn]] void TooLarge() {
  throw EJsonWriterException("BSON value or document larger than 2 GiB");
}

// Reads a T from possibly unaligned bytes: memcpy avoids an aligned load, and on a big-endian host
// the bytes are reversed into native order.
template <class T> T LittleEndian(const uint8_t* ABytes) {
  T value;
  std::memcpy(&value, ABytes, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    auto* bytes = reinterpret_cast<uint8_t*>(&value);
    std::reverse(bytes, bytes + sizeof(T));
  }
  return value;
}

// The inverse of LittleEndian: AValue's bytes in little-endian order, ready to follow an element's
// name in WriteElement.
template <class T> std::array<uint8_t, sizeof(T)> LittleEndianBytes(T AValue) {
  std::array<uint8_t, sizeof(T)> bytes;
  std::memcpy(bytes.data(), &AValue, sizeof(T));
  if constexpr (std::endian::native == std::endian::big)
    std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

} // namespace

// TBsonWriter

TBsonWriter::TBsonWriter(TBinaryWriter* ABinaryWriter) : FWriter(ABinaryWriter), FWriterOwner(false) {
  // A null writer is refused at once rather than failing on the first token.
  if (!ABinaryWriter)
    throw EArgumentNilException("TBsonWriter needs a binary writer");
}

TBsonWriter::TBsonWriter(TStream* AStream) : FWriter(new TBinaryWriter(AStream)), FWriterOwner(true) {}

// Close runs while the container tree still exists. The explicit FreeContainers afterwards still
// releases the tree when Close threw before reaching its own.
TBsonWriter::~TBsonWriter() {
  try {
    Close();
  } catch (const Exception&) {
    // A destructor must not throw; an explicit Close reports the error.
  }
  FreeContainers();
  if (FWriterOwner)
    FWriter->Free();
}

void TBsonWriter::FreeContainers() {
  // FParent points into the tree, so it is cleared before FRoot, which owns every container
  // through FChildren, is released.
  FParent = nullptr;
  FRoot.reset();
}

void TBsonWriter::Close() {
  TJsonWriter::Close();
  FreeContainers();
}

void TBsonWriter::Rewind() {
  TJsonWriter::Rewind();
  FreeContainers();
  // The pending name is dropped so that the next document does not inherit it.
  FPropertyName.clear();
}

// A document element is named by the pending property name, and an array element by its index in
// decimal. Example: an array's 13th double has index 12, so its name is "12" and its size is 1 + 2
// + 1 + 8 = 12. That fits the 64-byte buffer and goes out in one write; a longer name or payload
// falls back to separate writes. Only the type byte, the name and its NUL are counted here, and
// the index advances only after the bytes are written.
void TBsonWriter::WriteElement(uint8_t AType, const void* APayload, size_t ASize) {
  // With no open container there is nowhere to count the element, as for a scalar before the first
  // StartObject or after the root has closed.
  if (!FParent)
    throw EJsonWriterException("A BSON value needs an open document or array");
  // Large enough for any int in decimal, sign included.
  char digits[16];
  std::string_view name = FPropertyName;
  if (FParent->FIsArray) {
    const auto* array = static_cast<TBsonArray*>(FParent);
    name = std::string_view(digits, static_cast<size_t>(
                                        std::to_chars(digits, digits + sizeof digits, array->FIndex).ptr - digits));
  }
  uint8_t element[64];
  const size_t size = 1 + name.size() + 1 + ASize;
  if (size <= sizeof element) {
    element[0] = AType;
    std::memcpy(element + 1, name.data(), name.size());
    element[1 + name.size()] = 0;
    if (ASize)
      std::memcpy(element + 2 + name.size(), APayload, ASize);
    FWriter->WriteBytes({element, size});
  } else {
    FWriter->WriteByte(AType);
    FWriter->WriteBytes({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
    FWriter->WriteByte(0);
    if (ASize)
      FWriter->WriteBytes({static_cast<const uint8_t*>(APayload), ASize});
  }
  if (FParent->FIsArray)
    ++static_cast<TBsonArray*>(FParent)->FIndex;
  Count(1 + static_cast<int64_t>(name.size()) + 1);
}

void TBsonWriter::OpenContainer(std::unique_ptr<TBsonContainer> AContainer, uint8_t AType) {
  // A nested container first becomes an element of its parent, with its type byte and name counted
  // there; the root has no element header.
  if (FParent) {
    BeginElement(AType);
    // Room is reserved before the child is linked in, so the push_back below cannot fail once the
    // child's position has been taken.
    FParent->FChildren.reserve(FParent->FChildren.size() + 1);
  }
  AContainer->FParent = FParent;
  // The position of the placeholder written below, which PatchLengths returns to.
  AContainer->FPosition = Stream().GetPosition();
  TBsonContainer* container = AContainer.get();
  if (FParent)
    FParent->FChildren.push_back(std::move(AContainer));
  else
    FRoot = std::move(AContainer);
  // From here on every count goes to the new container until its end token.
  FParent = container;
  FWriter->WriteInt32(0);
}

void TBsonWriter::CloseContainer() {
  // The terminator is not counted: PatchLengths adds 5 for the length field and the terminator.
  FWriter->WriteByte(0);
  FParent = FParent->FParent;
  // Closing the root patches every length, leaving a complete document on the stream.
  if (!FParent)
    Flush();
}

void TBsonWriter::DoWriteStartObject() {
  OpenContainer(std::make_unique<TBsonObject>(nullptr, 0), 0x03);
}

void TBsonWriter::DoWriteStartArray() {
  OpenContainer(std::make_unique<TBsonArray>(nullptr, 0), 0x04);
}

void TBsonWriter::DoWritePropertyName(std::string_view AName) {
  // Names go out NUL-terminated, so an embedded NUL would cut the name short and shift every byte
  // after it.
  if (AName.find('\0') != std::string_view::npos)
    throw EJsonWriterException("A BSON element name cannot contain a NUL character");
  FPropertyName.assign(AName);
}

// Sums depth first: a container's length is its own counted bytes, plus 5, plus each child's
// patched length. Example: {"a": 1} counts 3 for the type, name and NUL and 4 for the int32, so
// FValuesSize is 7 and the length is 12; an empty document is 5. Each length is written at its
// container's FPosition, and the stream is left wherever the last write ended, which Flush then
// restores.
int64_t TBsonWriter::PatchLengths(TBsonContainer& AContainer) {
  int64_t length = AContainer.FValuesSize + 5;
  for (const auto& child : AContainer.FChildren)
    length += PatchLengths(*child);
  if (length > MaxLength)
    TooLarge();
  Stream().Seek(AContainer.FPosition, TSeekOrigin::soBeginning);
  FWriter->WriteInt32(static_cast<int32_t>(length));
  return length;
}

void TBsonWriter::Flush() {
  // Before a root is opened there is nothing to patch.
  if (!FRoot)
    return;
  const int64_t position = Stream().GetPosition();
  // A name without its value would leave the document unreadable, so a null element stands in for
  // the value; restoring FValuesSize afterwards takes back the bytes it counted.
  TBsonContainer* const pendingIn = PropertyPending() ? FParent : nullptr;
  const int64_t valuesSize = pendingIn ? pendingIn->FValuesSize : 0;
  // The restore also runs when PatchLengths throws. The counts and the position return to what
  // they were, so the next token overwrites the provisional null and the terminators.
  rtl::TScopeExit restore([this, pendingIn, valuesSize, position] {
    if (pendingIn)
      pendingIn->FValuesSize = valuesSize;
    Stream().Seek(position, TSeekOrigin::soBeginning);
  });
  if (pendingIn)
    BeginElement(0x0A);
  // One terminator for each open container, innermost first, matching the 5 bytes that each
  // patched length includes.
  for (TBsonContainer* open = FParent; open; open = open->FParent)
    FWriter->WriteByte(0);
  PatchLengths(*FRoot);
}

void TBsonWriter::WriteStringPayload(std::string_view AValue) {
  // The length field also counts the terminator, so a text of MaxLength bytes would need MaxLength
  // + 1 and is refused. The count covers 4 bytes of field and 1 byte of NUL.
  if (static_cast<int64_t>(AValue.size()) >= MaxLength)
    TooLarge();
  FWriter->WriteInt32(static_cast<int32_t>(AValue.size() + 1));
  FWriter->WriteBytes({reinterpret_cast<const uint8_t*>(AValue.data()), AValue.size()});
  FWriter->WriteByte(0);
  Count(static_cast<int64_t>(AValue.size()) + 5);
}

void TBsonWriter::WriteCString(std::string_view AText) {
  FWriter->WriteBytes({reinterpret_cast<const uint8_t*>(AText.data()), AText.size()});
  FWriter->WriteByte(0);
  Count(static_cast<int64_t>(AText.size()) + 1);
}

void TBsonWriter::DoWriteString(std::string_view AValue) {
  BeginElement(0x02);
  WriteStringPayload(AValue);
}

void TBsonWriter::DoWriteCode(std::string_view ACode) {
  BeginElement(0x0D);
  WriteStringPayload(ACode);
}

void TBsonWriter::DoWriteInt32(int32_t AValue) {
  // The header and the four bytes go out together through WriteElement, which leaves the counting
  // of the payload to this method.
  const auto bytes = LittleEndianBytes(AValue);
  WriteElement(0x10, bytes.data(), bytes.size());
  Count(4);
}

// Above the int32 range a Cardinal goes as int64, so that it reads back as the same number.
void TBsonWriter::DoWriteCardinal(uint32_t AValue) {
  // Example: 3000000000 exceeds 2147483647 and goes as an int64, while 5 goes as an int32.
  if (AValue > static_cast<uint32_t>(MaxLength))
    DoWriteInt64(AValue);
  else
    DoWriteInt32(static_cast<int32_t>(AValue));
}

void TBsonWriter::DoWriteInt64(int64_t AValue) {
  const auto bytes = LittleEndianBytes(AValue);
  WriteElement(0x12, bytes.data(), bytes.size());
  Count(8);
}

void TBsonWriter::DoWriteDouble(double AValue) {
  const auto bytes = LittleEndianBytes(AValue);
  WriteElement(0x01, bytes.data(), bytes.size());
  Count(8);
}

void TBsonWriter::DoWriteBoolean(bool AValue) {
  BeginElement(0x08);
  FWriter->WriteBoolean(AValue);
  Count(1);
}

// Old binary data (subtype 2) carries a second count inside: the outer count covers it.
void TBsonWriter::DoWriteBytes(std::span<const uint8_t> AValue, TJsonBinaryType ABinaryType) {
  // The layout is an int32 count, the subtype byte, an inner int32 count for the old subtype only,
  // and then the bytes. The MaxLength - 9 limit keeps both the outer count and the counted total
  // within int32. Example: 10 bytes of the old subtype write an outer count of 14 and an inner
  // count of 10, and count 19 bytes.
  const bool old = ABinaryType == TJsonBinaryType::BinaryOld;
  const int64_t size = static_cast<int64_t>(AValue.size());
  if (size > MaxLength - 9)
    TooLarge();
  BeginElement(0x05);
  FWriter->WriteInt32(static_cast<int32_t>(old ? size + 4 : size));
  FWriter->WriteByte(static_cast<uint8_t>(ABinaryType));
  if (old)
    FWriter->WriteInt32(static_cast<int32_t>(size));
  FWriter->WriteBytes(AValue);
  Count(size + (old ? 9 : 5));
}

void TBsonWriter::DoWriteGuid(const TGUID& AValue) {
  // A GUID goes as binary data of the UUID subtype, in the byte order that ToByteArray gives.
  const TBytes bytes = AValue.ToByteArray();
  DoWriteBytes(bytes, TJsonBinaryType::UUID);
}

void TBsonWriter::DoWriteDate(TDateTime AValue) {
  // Written as int64 milliseconds since the Unix epoch, which the reader divides by 1000 when it
  // reads the value back.
  const int64_t milliseconds = DateTimeToUnix(AValue, true) * 1000;
  BeginElement(0x09);
  FWriter->WriteInt64(milliseconds);
  Count(8);
}

void TBsonWriter::DoWriteOid(const TJsonOid& AValue) {
  BeginElement(0x07);
  FWriter->WriteBytes(AValue.Bytes);
  Count(12);
}

void TBsonWriter::DoWriteRegEx(const TJsonRegEx& AValue) {
  // Both parts go out as NUL-terminated texts, so an embedded NUL is refused before any byte is
  // written.
  if (AValue.RegEx.find('\0') != std::string::npos || AValue.Options.find('\0') != std::string::npos)
    throw EJsonWriterException("A BSON regular expression cannot contain a NUL character");
  BeginElement(0x0B);
  WriteCString(AValue.RegEx);
  WriteCString(AValue.Options);
}

void TBsonWriter::DoWriteDBRef(const TJsonDBRef& AValue) {
  // A DB pointer is a string payload followed by the 12 id bytes.
  BeginElement(0x0C);
  WriteStringPayload(AValue.Ref);
  FWriter->WriteBytes(AValue.Id.Bytes);
  Count(12);
}

// The scope is a document of string elements; its size is known up front, so the total length
// goes out directly rather than as a placeholder patched later.
void TBsonWriter::DoWriteCodeWScope(const TJsonCodeWScope& AValue) {
  // Each scope item takes 7 bytes beyond its name and text: the type byte, the name's NUL, the
  // length field and the text's NUL. Example: code "f" with scope {x: "1"} gives scopeSize = 5 + 1
  // + 1 + 1 + 5 + 1 = 14 and total = 4 + 5 + 1 + 14 = 24. Count(4), WriteStringPayload's 6 and
  // Count(14) add up to the same 24.
  int64_t scopeSize = 5;
  for (const auto& item : AValue.Scope) {
    if (item.Ident.find('\0') != std::string::npos)
      throw EJsonWriterException("A BSON element name cannot contain a NUL character");
    scopeSize +=
        1 + static_cast<int64_t>(item.Ident.size()) + 1 + 5 + static_cast<int64_t>(item.Value.size());
  }
  const int64_t total = 4 + 5 + static_cast<int64_t>(AValue.Code.size()) + scopeSize;
  if (total > MaxLength)
    TooLarge();
  BeginElement(0x0F);
  FWriter->WriteInt32(static_cast<int32_t>(total));
  Count(4);
  WriteStringPayload(AValue.Code);
  FWriter->WriteInt32(static_cast<int32_t>(scopeSize));
  // The scope's elements are written directly, not through WriteElement, which would name them
  // after the outer container. They are counted once, as scopeSize.
  for (const auto& item : AValue.Scope) {
    FWriter->WriteByte(0x02);
    FWriter->WriteBytes({reinterpret_cast<const uint8_t*>(item.Ident.data()), item.Ident.size()});
    FWriter->WriteByte(0);
    FWriter->WriteInt32(static_cast<int32_t>(item.Value.size() + 1));
    FWriter->WriteBytes({reinterpret_cast<const uint8_t*>(item.Value.data()), item.Value.size()});
    FWriter->WriteByte(0);
  }
  FWriter->WriteByte(0);
  Count(scopeSize);
}

void TBsonWriter::DoWriteComment(std::string_view) {
  // Comments, constructors and raw JSON have no BSON element type, so writing them raises.
  throw EJsonWriterException(CommentMessage);
}

void TBsonWriter::DoWriteStartConstructor(std::string_view) {
  throw EJsonWriterException(ConstructorMessage);
}

void TBsonWriter::DoWriteRaw(std::string_view) {
  throw EJsonWriterException(RawMessage);
}

void TBsonWriter::DoWriteRawValue(std::string_view) {
  throw EJsonWriterException(RawMessage);
}

// TBsonReader

// The small readers come first so that the token code inlines them.

inline uint8_t TBsonReader::NextByte() {
  // Over a memory stream every read comes from the window: once it is used up, or shut, the data
  // has ended and the stream is not asked. Other streams have no window, since FNext and FEnd are
  // both null, and go through FReader.
  if (FNext != FEnd)
    return *FNext++;
  if (FMemory)
    DataEnds();
  return FReader->ReadByte();
}

inline int32_t TBsonReader::NextInt32() {
  if (FEnd - FNext >= 4) {
    // The pointer moves first, and the value is then read from the four bytes behind it.
    FNext += 4;
    return LittleEndian<int32_t>(FNext - 4);
  }
  if (FMemory)
    DataEnds();
  return FReader->ReadInt32();
}

inline int64_t TBsonReader::NextInt64() {
  if (FEnd - FNext >= 8) {
    FNext += 8;
    return LittleEndian<int64_t>(FNext - 8);
  }
  if (FMemory)
    DataEnds();
  return FReader->ReadInt64();
}

inline double TBsonReader::NextDouble() {
  if (FEnd - FNext >= 8) {
    FNext += 8;
    return LittleEndian<double>(FNext - 8);
  }
  if (FMemory)
    DataEnds();
  return FReader->ReadDouble();
}

inline void TBsonReader::Consume(int64_t ACount) {
  // This is bookkeeping only: the Next functions read the bytes after the check passes. Example: a
  // container of length 12 at Position 11 accepts Consume(1) and refuses Consume(2).
  TContainerContext& context = Current();
  if (ACount > context.Length - context.Position)
    throw EJsonReaderException(PastContainerMessage);
  context.Position += ACount;
}

void TBsonReader::DataEnds() {
  throw EReadError(messages::ReadError);
}

// dynamic_cast gives null for any stream that is not a memory stream, which selects the stream
// path throughout. The starting position is kept for Rewind, and the scratch buffer starts at 128
// bytes.
TBsonReader::TBsonReader(TStream* AStream, bool AReadRootValueAsArray)
    : FReader(std::make_unique<TBinaryReader>(AStream)), FMemory(dynamic_cast<TCustomMemoryStream*>(AStream)),
      FReadRootValueAsArray(AReadRootValueAsArray), FByteBuffer(128), FStartPosition(AStream->GetPosition()) {
}

TBsonReader::~TBsonReader() {
  // Leaves the stream positioned just after the bytes the reader has consumed.
  SyncStream();
}

// A position outside the memory leaves the window shut: every read then meets the end of data.
void TBsonReader::OpenInput() {
  const int64_t size = FMemory->GetSize();
  const int64_t position = FMemory->GetPosition();
  if (position < 0 || position >= size)
    return;
  FBase = FMemory->Memory();
  // The window starts at the stream's own position, so reading continues exactly where the stream
  // stood.
  FNext = FBase + position;
  FEnd = FBase + size;
  FInputOpen = true;
}

void TBsonReader::SyncStream() noexcept {
  // The bytes consumed from the window become the stream's position, and the window stays shut
  // until the next OpenInput.
  if (!FInputOpen)
    return;
  FInputOpen = false;
  FMemory->Seek(FNext - FBase, TSeekOrigin::soBeginning);
  FNext = FEnd = nullptr;
}

// Whether the reader gives the token a value (the others have the empty value).
bool TBsonReader::HasValue(TJsonToken AToken) {
  switch (AToken) {
  case TJsonToken::None:
  case TJsonToken::StartObject:
  case TJsonToken::StartArray:
  case TJsonToken::Null:
  case TJsonToken::Undefined:
  case TJsonToken::EndObject:
  case TJsonToken::EndArray:
  case TJsonToken::MinKey:
  case TJsonToken::MaxKey:
    return false;
  default:
    return true;
  }
}

void TBsonReader::EndOnStreamError() {
  SyncStream();
  FStack.clear();
  FValuePending = false;
  // FStarted stays set, so later Reads find an empty stack and return None instead of reading a
  // root length again.
  FStarted = true;
  SetToken(TJsonToken::None);
}

bool TBsonReader::Read() {
  try {
    if (FMemory) {
      // Memory that moved since the last Read (the stream grew) is read afresh.
      if (FInputOpen && FMemory->Memory() != FBase)
        SyncStream();
      if (!FInputOpen)
        OpenInput();
    }
    const TJsonToken token = ReadCurrent();
    SetTokenKeepingValue(token);
    // An empty stack means the root has closed, so the stream is synced to stand just past the
    // document.
    if (FStack.empty())
      SyncStream();
    return token != TJsonToken::None;
  } catch (const EStreamError&) {
    EndOnStreamError();
    return false;
  }
}

void TBsonReader::Close() {
  SyncStream();
  TJsonReader::Close();
  FStack.clear();
  FValuePending = false;
  // With FStarted set and an empty stack, every later Read returns None.
  FStarted = true;
}

void TBsonReader::Rewind() {
  SyncStream();
  TJsonReader::Rewind();
  FStack.clear();
  FValuePending = false;
  // With FStarted cleared, the next Read reads the root length again, starting from the position
  // the reader began at.
  FStarted = false;
  FReader->BaseStream()->Seek(FStartPosition, TSeekOrigin::soBeginning);
}

// Doubles and int32s make up the bulk of a model's data; they take the short way.
inline TJsonToken TBsonReader::ReadValue() {
  // The type byte and name have already been read and FCurrentElementType holds the type. Each
  // payload is consumed against the container before its bytes are read.
  switch (FCurrentElementType) {
  case 0x01:
    Consume(8);
    SetPendingValue(NextDouble());
    return TJsonToken::Float;
  case 0x10:
    Consume(4);
    SetPendingValue(NextInt32());
    return TJsonToken::Integer;
  default:
    return ReadOtherValue();
  }
}

TJsonToken TBsonReader::ReadOtherValue() {
  // Types 0x06, 0x0A, 0x7F and 0xFF have no payload. Types 0x0D and 0x0E come back as plain
  // strings, and 0x11 as an int64 Integer.
  switch (FCurrentElementType) {
  case 0x02:
  case 0x0D:
  case 0x0E:
    ReadStringValue();
    return TJsonToken::String;
  case 0x03:
  case 0x04:
    return PushContainer(FCurrentElementType);
  case 0x05: {
    // Covers the count field and the subtype byte. For the old subtype the outer count includes
    // the inner count's field, so the inner count must equal the outer count minus 4. Example: an
    // outer count of 14 with an inner count of 10 reads 10 bytes.
    Consume(5);
    int32_t count = NextInt32();
    const auto subtype = static_cast<TJsonBinaryType>(NextByte());
    if (subtype == TJsonBinaryType::BinaryOld) {
      Consume(4);
      const int32_t inner = NextInt32();
      if (count < 4 || inner != count - 4)
        throw EJsonReaderException("Invalid length of old binary data");
      count = inner;
    }
    CheckPayload(count);
    Consume(count);
    EmplaceValue(MutableValue(), NextByteArray(count));
    return TJsonToken::Bytes;
  }
  case 0x06:
    return TJsonToken::Undefined;
  case 0x07: {
    Consume(12);
    TJsonOid oid;
    const std::string_view bytes = NextBytes(12);
    std::copy(bytes.begin(), bytes.end(), oid.Bytes.begin());
    EmplaceValue(MutableValue(), oid);
    return TJsonToken::Oid;
  }
  case 0x08:
    Consume(1);
    SetPendingValue(NextByte() != 0);
    return TJsonToken::Boolean;
  case 0x09: {
    Consume(8);
    const int64_t milliseconds = NextInt64();
    try {
      // Integer division drops any fraction of a second, and a conversion failure is raised again
      // as a reader error.
      EmplaceValue(MutableValue(), UnixToDateTime(milliseconds / 1000, true).Value, TypeInfoDateTime());
    } catch (const EConvertError& e) {
      throw EJsonReaderException(e.Message());
    }
    return TJsonToken::Date;
  }
  case 0x0A:
    return TJsonToken::Null;
  case 0x0B: {
    TJsonRegEx regEx;
    regEx.RegEx = ReadCString();
    regEx.Options = ReadCString();
    EmplaceValue(MutableValue(), regEx);
    return TJsonToken::RegEx;
  }
  case 0x0C: {
    TJsonDBRef ref;
    ref.Ref = ReadString();
    Consume(12);
    const std::string_view bytes = NextBytes(12);
    std::copy(bytes.begin(), bytes.end(), ref.Id.Bytes.begin());
    EmplaceValue(MutableValue(), ref);
    return TJsonToken::DBRef;
  }
  case 0x0F:
    EmplaceValue(MutableValue(), ReadCodeWScope());
    return TJsonToken::CodeWScope;
  case 0x11:
  case 0x12:
    Consume(8);
    SetPendingValue(NextInt64());
    return TJsonToken::Integer;
  case 0x7F:
    return TJsonToken::MaxKey;
  case 0xFF:
    return TJsonToken::MinKey;
  default:
    throw EJsonReaderException(Format("unsupported BSON element type 0x%.2X", FCurrentElementType));
  }
}

TJsonToken TBsonReader::ReadToken() {
  // On the first call the root length must be at least 5, for the length field and the terminator,
  // and the root context starts at Position 4, having read that field. Example: a root of length 5
  // is then at Position 4 == Length - 1, so the next call reads its terminator and returns the end
  // token.
  if (!FStarted) {
    FStarted = true;
    const int32_t length = NextInt32();
    if (length < 5)
      throw EJsonReaderException(PastContainerMessage);
    const uint8_t type = FReadRootValueAsArray ? 0x04 : 0x03;
    FStack.push_back({type, length, 4});
    return type == 0x03 ? TJsonToken::StartObject : TJsonToken::StartArray;
  }
  if (FValuePending) {
    FValuePending = false;
    return ReadValue();
  }
  if (FStack.empty())
    return TJsonToken::None;
  const TContainerContext& context = Current();
  // Any position before the container's last byte starts an element; the last byte must be the
  // terminator.
  if (context.Position < context.Length - 1)
    return ReadElementStart();
  if (context.Position == context.Length - 1)
    return ReadContainerEnd();
  throw EJsonReaderException(PastContainerMessage);
}

// An array element over memory that is a double or an int32 with a short index name, all of it
// inside the array and the data: the whole element is consumed with one check, and its name,
// which an array does not give, is only skipped. A model's arrays hold little else. Anything
// else, or an element that does not fit, is nothing here and takes the general way, which raises
// what it should.
inline std::optional<TJsonToken> TBsonReader::ReadArrayNumber() {
  // The name scan reads at most up to the byte at type + 8, so names of up to 7 characters
  // qualify, and the 9-byte minimum keeps every read inside the window. Example: a double named
  // "3" has size 1 + 1 + 1 + 8 = 11. Only the window and the container's Position move here, with
  // no Consume call, since the size check below covers both.
  const uint8_t* const type = FNext;
  if (FEnd - type < 9 || (*type != 0x01 && *type != 0x10))
    return std::nullopt;
  const uint8_t* nul = type + 1;
  while (nul < type + 8 && *nul != 0)
    ++nul;
  if (*nul != 0)
    return std::nullopt;
  const uint8_t* const value = nul + 1;
  const bool isDouble = *type == 0x01;
  const int64_t size = value - type + (isDouble ? 8 : 4);
  TContainerContext& context = Current();
  if (size > FEnd - type || size > context.Length - context.Position)
    return std::nullopt;
  const uint8_t* const next = type + size;
  context.Position += size;
  FCurrentElementType = *type;
  FNext = next;
  if (isDouble) {
    SetPendingValue(LittleEndian<double>(value));
    return TJsonToken::Float;
  }
  SetPendingValue(LittleEndian<int32_t>(value));
  return TJsonToken::Integer;
}

TJsonToken TBsonReader::ReadElementStart() {
  // The fast path runs only over an open window and only inside an array.
  if (FInputOpen && Current().Type == 0x04)
    if (const std::optional<TJsonToken> token = ReadArrayNumber())
      return *token;
  // The type byte counts against the container before it is read.
  Consume(1);
  FCurrentElementType = NextByte();
  // The name comes first: a document whose declared length runs past the data ends in the
  // name with a stream error, so the token stream simply ends there.
  const std::string_view name = NextCString();
  const uint8_t type = FCurrentElementType;
  if ((type < 0x01 || type > 0x12) && type != 0x7F && type != 0xFF)
    throw EJsonReaderException(Format("unsupported BSON element type 0x%.2X", type));
  // Array elements have no PropertyName token, so their value is read at once.
  if (Current().Type == 0x04)
    return ReadValue();
  // In a document the name becomes the PropertyName token's value, and the payload waits for the
  // next Read through FValuePending.
  EmplaceValue(MutableValue(), Utf8Text(name));
  FValuePending = true;
  return TJsonToken::PropertyName;
}

TJsonToken TBsonReader::ReadContainerEnd() {
  Consume(1);
  if (NextByte() != 0)
    throw EJsonReaderException(BadTerminatorMessage);
  // The context is copied because pop_back destroys it. The parent never consumed the child's
  // bytes, so it takes the child's whole length now. Example: closing a child of length 12 moves
  // the parent's Position on by 12.
  const TContainerContext closed = Current();
  FStack.pop_back();
  if (!FStack.empty())
    Current().Position += closed.Length;
  return closed.Type == 0x03 ? TJsonToken::EndObject : TJsonToken::EndArray;
}

TJsonToken TBsonReader::PushContainer(uint8_t AType) {
  // Nesting is bounded by JsonMaxDepth contexts, and a child's declared length must fit within
  // what remains of its parent.
  if (FStack.size() >= JsonMaxDepth)
    throw EJsonReaderException("BSON nesting deeper than 4096 levels");
  const int32_t length = NextInt32();
  const TContainerContext& parent = Current();
  // The child's length field counts in the child; the parent takes the whole length at its end.
  if (length < 5 || length > parent.Length - parent.Position)
    throw EJsonReaderException(PastContainerMessage);
  FStack.push_back({AType, length, 4});
  return AType == 0x03 ? TJsonToken::StartObject : TJsonToken::StartArray;
}

// Reads the next token into the current value, leaving that empty for a token without one.
TJsonToken TBsonReader::ReadCurrent() {
  // A token without a value clears whatever the previous token left, so a Null read after a String
  // has an empty value.
  TValue& value = MutableValue();
  const TJsonToken token = ReadToken();
  if (!HasValue(token) && !value.IsEmpty())
    value = TValue();
  return token;
}

// The scope is read through the reader's own tokens: names, each followed by a scalar.
TJsonCodeWScope TBsonReader::ReadCodeWScope() {
  // These four bytes are the total length field, which is not used: the code string and the scope
  // document carry lengths of their own.
  Consume(4);
  NextInt32();
  TJsonCodeWScope result;
  result.Code = ReadString();
  // The scope ends at the EndObject that brings the stack back to this depth.
  const size_t depth = FStack.size();
  PushContainer(0x03);
  for (;;) {
    const TJsonToken token = ReadCurrent();
    if (token == TJsonToken::EndObject && FStack.size() == depth)
      return result;
    const std::string name =
        token == TJsonToken::PropertyName ? Value().AsType<std::string>() : std::string();
    const TJsonToken valueToken = token == TJsonToken::PropertyName ? ReadCurrent() : token;
    // Only a name followed by a scalar is accepted; a nested container, an end token or None
    // raises with that token's name.
    if (token != TJsonToken::PropertyName || IsStartToken(valueToken) || IsEndToken(valueToken) ||
        valueToken == TJsonToken::None)
      throw EJsonReaderException(Format(CodeWScopeMessage, JsonTokenName(valueToken)));
    const TValue& value = Value();
    // A value that is empty or of record kind gives an empty text.
    const bool hasText = !value.IsEmpty() && value.Kind() != TTypeKind::tkRecord;
    result.Scope.push_back({name, hasText ? value.AsString() : std::string()});
  }
}

int64_t TBsonReader::BytesLeft() const {
  // Over memory this is the window's remainder, which is 0 when the window is shut; for other
  // streams it is the size minus the position, never below 0.
  if (FMemory)
    return FEnd - FNext;
  TStream& stream = *FReader->BaseStream();
  const int64_t size = stream.GetSize();
  return size < 0 ? -1 : std::max<int64_t>(0, size - stream.GetPosition());
}

void TBsonReader::CheckPayload(int64_t ACount) {
  // Example: a string that claims 100 bytes in a window of 40 raises here, before anything is
  // allocated or read. The check against the stream applies only to streams that report a size.
  if (ACount < 0)
    throw EJsonReaderException("");
  const TContainerContext& context = Current();
  if (ACount > context.Length - context.Position)
    throw EJsonReaderException(PastContainerMessage);
  const int64_t left = BytesLeft();
  if (left >= 0 && ACount > left)
    throw EJsonReaderException("");
}

std::string_view TBsonReader::NextBytes(int64_t ACount) {
  // The view points into the stream's memory or into FByteBuffer, and lasts only until the scratch
  // buffer is next used or the window moves.
  if (FEnd - FNext >= ACount) {
    const auto* bytes = reinterpret_cast<const char*>(FNext);
    FNext += ACount;
    return {bytes, static_cast<size_t>(ACount)};
  }
  if (FMemory)
    DataEnds();
  if (static_cast<int64_t>(FByteBuffer.size()) < ACount)
    FByteBuffer.resize(std::bit_ceil(static_cast<uint64_t>(ACount)));
  FReader->BaseStream()->ReadBuffer(FByteBuffer.data(), ACount);
  return {reinterpret_cast<const char*>(FByteBuffer.data()), static_cast<size_t>(ACount)};
}

// A stream of unknown size gives its bytes as they arrive rather than up to a count from the data.
TBytes TBsonReader::NextByteArray(int64_t ACount) {
  // Over memory the bytes are copied out of the window.
  if (!FMemory)
    return FReader->ReadBytes(ACount);
  const std::string_view bytes = NextBytes(ACount);
  return TBytes(bytes.begin(), bytes.end());
}

// Over a memory stream the terminator is found by scanning in place; else the text goes byte by
// byte into the scratch buffer, which doubles as it fills. Data that ends before the terminator
// is a stream error, as a byte-by-byte read would meet it.
std::string_view TBsonReader::NextCString() {
  if (FMemory) {
    // Names are short (array indices most of all): a plain loop finds their end before a
    // library call would have started.
    const uint8_t* nul = FNext;
    const uint8_t* quick = FEnd - FNext > 16 ? FNext + 16 : FEnd;
    while (nul < quick && *nul != 0)
      ++nul;
    if (nul == quick)
      nul = nul == FEnd ? nullptr
                        : static_cast<const uint8_t*>(std::memchr(nul, 0, static_cast<size_t>(FEnd - nul)));
    if (!nul)
      DataEnds();
    const int64_t size = nul - FNext;
    // Consume comes after the scan, so a name that runs past its container raises here. The text
    // stays in the window, and FNext moves past its NUL.
    Consume(size + 1);
    const auto* text = reinterpret_cast<const char*>(FNext);
    FNext = nul + 1;
    return {text, static_cast<size_t>(size)};
  }
  const TContainerContext& context = Current();
  // Without a window, the container's remainder bounds the scan, so the NUL must lie within that
  // many bytes; a missing terminator raises instead of reading on.
  const int64_t limit = context.Length - context.Position;
  size_t size = 0;
  for (;;) {
    if (static_cast<int64_t>(size) >= limit)
      throw EJsonReaderException(PastContainerMessage);
    const uint8_t byte = FReader->ReadByte();
    if (byte == 0)
      break;
    if (size == FByteBuffer.size())
      FByteBuffer.resize(FByteBuffer.size() * 2);
    FByteBuffer[size++] = byte;
  }
  Consume(static_cast<int64_t>(size) + 1);
  return {reinterpret_cast<const char*>(FByteBuffer.data()), size};
}

void TBsonReader::SkipBytes(int64_t ACount) {
  // The bytes are checked and then passed by moving the window pointer or seeking the stream,
  // without being read.
  CheckPayload(ACount);
  Consume(ACount);
  if (FMemory)
    FNext += ACount;
  else
    FReader->BaseStream()->Seek(ACount, TSeekOrigin::soCurrent);
}

// Names and texts reach the reader as UTF-8; damaged sequences become U+FFFD.
std::string TBsonReader::Utf8Text(std::string_view AText) {
  // Pure ASCII is copied as it stands; only text with a byte of 0x80 or above goes through
  // SanitizeUtf8.
  for (const char c : AText)
    if (static_cast<unsigned char>(c) >= 0x80)
      return SanitizeUtf8(AText);
  return std::string(AText);
}

std::string_view TBsonReader::NextString() {
  // The length counts the terminator: "ab" is stored as length 3, two bytes and a NUL. The
  // terminator byte is read past and is not part of the view.
  Consume(4);
  const int32_t length = NextInt32();
  if (length <= 0)
    throw EJsonReaderException("");
  CheckPayload(length);
  Consume(length);
  const std::string_view text = NextBytes(length - 1);
  NextByte();
  return text;
}

std::string TBsonReader::ReadString() {
  return Utf8Text(NextString());
}

// Over a memory stream a well-formed text stays where it lies as the token's value: a writer
// copying tokens then takes it from the input, and a huge string is not held by the reader too.
void TBsonReader::ReadStringValue() {
  const std::string_view text = NextString();
  // Text that needs repair is copied into a new value instead.
  if (FMemory && IsWellFormedUtf8(text))
    SetPendingText(text);
  else
    EmplaceValue(MutableValue(), Utf8Text(text));
}

// Moves past the payload of a string, binary or code-with-scope element without reading it.
void TBsonReader::SkipPayload() {
  // The name has already been read, so the pending value is cleared here. A binary count excludes
  // the subtype byte, hence the + 1; a code-with-scope count includes its own 4 bytes, hence the -
  // 4; a string's count includes its NUL. Example: binary data of 10 bytes skips 11 bytes.
  FValuePending = false;
  Consume(4);
  const int32_t count = NextInt32();
  switch (FCurrentElementType) {
  case 0x05:
    if (count < 0)
      throw EJsonReaderException("");
    SkipBytes(int64_t(count) + 1);
    SetTokenValueless(TJsonToken::Bytes);
    return;
  case 0x0F:
    if (count < 4)
      throw EJsonReaderException("");
    SkipBytes(int64_t(count) - 4);
    SetTokenValueless(TJsonToken::CodeWScope);
    return;
  default:
    if (count <= 0)
      throw EJsonReaderException("");
    SkipBytes(count);
    SetTokenValueless(TJsonToken::String);
    return;
  }
}

void TBsonReader::Skip() {
  try {
    // A pending string, binary or code value is stepped over without being decoded. Any other
    // pending value is read, so a container value turns the token into its start token.
    if (TokenType() == TJsonToken::PropertyName && FValuePending) {
      switch (FCurrentElementType) {
      case 0x02:
      case 0x05:
      case 0x0D:
      case 0x0E:
      case 0x0F:
        // An earlier Skip leaves the window shut, and SkipPayload's reads over memory need it
        // open.
        if (FMemory && !FInputOpen)
          OpenInput();
        SkipPayload();
        break;
      default:
        Read();
      }
    }
    // The stream must hold the true position before the seek below, which goes through the stream.
    SyncStream();
    if (!IsStartToken(TokenType()))
      return;
    TContainerContext& context = Current();
    // The seek stops just before the container's terminator, which the closing Read consumes to
    // give the end token. Example: a container of length 20 at Position 4 seeks 15 bytes, to
    // Position 19.
    const int64_t rest = context.Length - 1 - context.Position;
    FReader->BaseStream()->Seek(rest, TSeekOrigin::soCurrent);
    context.Position += rest;
    Read();
  } catch (const EStreamError&) {
    EndOnStreamError();
  }
}

} // namespace vantrel
