/*
 * Implements the token reader's value bookkeeping, a writer base class that checks token order and
 * then calls virtual Do* hooks, and a writer that builds a TJSONValue tree. The reader holds
 * numbers, Booleans and text as pending raw bits until MakeValue turns them into a TValue, and
 * WriteCurrentToken copies pending tokens without making that value. Each public Write* method
 * runs BeginValue, BeginContainer or EndContainer before its hook, so a token out of order throws
 * before anything is written. TJsonObjectWriter allocates nodes from a json_pool document while a
 * TDocumentScope is open, and hands the finished root to that document once the tree's depth is
 * back to zero.
 */
#include "rtl/json_stream.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "rtl/json_format.h"
#include "rtl/json_pool.h"
#include "rtl/json_tree.h"
#include "rtl/net_encoding.h"
#include "rtl/sysutils.h"
#include "rtl/utf8.h"

namespace rtl {

RTL_DEFINE_CLASS(TJsonReader, "Rtl.Json.Stream")
RTL_DEFINE_CLASS(TJsonWriter, "Rtl.Json.Stream")
RTL_DEFINE_CLASS(TJsonObjectWriter, "Rtl.Json.Stream")

std::string_view JsonTokenName(TJsonToken AToken) {
  // Names come from the enum's type info; an index beyond that list gives "?" rather than reading
  // past its end.
  const auto& names = *RtlTypeInfo(static_cast<TJsonToken*>(nullptr)).Names;
  const auto index = static_cast<size_t>(AToken);
  return index < names.size() ? names[index] : std::string_view("?");
}

std::string TJsonOid::AsString() const {
  // Each byte becomes two lowercase hex digits, high nibble first; for example the byte 0x3F gives
  // "3f".
  constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(24);
  for (uint8_t b : Bytes) {
    text += hex[b >> 4];
    text += hex[b & 0xF];
  }
  return text;
}

// TJsonReader

void TJsonReader::MakeValue() const {
  // The kind is read and cleared before the value is made, so a second call finds None and leaves
  // FValue untouched.
  const TPending kind = FPending;
  FPending = TPending::None;
  switch (kind) {
  case TPending::None:
    return;
  case TPending::Double:
    // Double and Int32 live in the same 64-bit field: the double by its bit pattern, the Int32
    // narrowed back from it.
    EmplaceValue(FValue, std::bit_cast<double>(FPendingBits));
    return;
  case TPending::Int32:
    EmplaceValue(FValue, static_cast<int32_t>(FPendingBits));
    return;
  case TPending::Int64:
    EmplaceValue(FValue, FPendingBits);
    return;
  case TPending::Boolean:
    EmplaceValue(FValue, FPendingBits != 0);
    return;
  case TPending::Text:
    // The pending text becomes a string that FValue owns.
    EmplaceValue(FValue, std::string(PendingText()));
    return;
  }
}

// FOpen counts open containers: a start token adds one and an end token takes one away.
void TJsonReader::SetToken(TJsonToken AToken) {
  FPending = TPending::None;
  // The assignment is skipped when FValue is already empty.
  if (!FValue.IsEmpty())
    FValue = TValue();
  FToken = AToken;
  if (IsStartToken(AToken))
    ++FOpen;
  else if (IsEndToken(AToken))
    --FOpen;
}

void TJsonReader::SetToken(TJsonToken AToken, TValue&& AValue) {
  FPending = TPending::None;
  FValue = std::move(AValue);
  SetTokenKeepingValue(AToken);
}

// The value already in FValue is left as it is; only the token and the open count change.
void TJsonReader::SetTokenKeepingValue(TJsonToken AToken) {
  FToken = AToken;
  if (IsStartToken(AToken))
    ++FOpen;
  else if (IsEndToken(AToken))
    --FOpen;
}

// Unlike SetToken, this leaves FOpen unchanged.
void TJsonReader::SetTokenValueless(TJsonToken AToken) {
  FPending = TPending::None;
  FToken = AToken;
  if (!FValue.IsEmpty())
    FValue = TValue();
}

// From a property name, moves on to its value. For a container, reads on to the end token that
// brings Depth() back to its level. A scalar is left as the current token.
void TJsonReader::Skip() {
  if (FToken == TJsonToken::PropertyName)
    Read();
  if (!IsStartToken(FToken))
    return;
  const int depth = Depth();
  while (Read() && !(IsEndToken(FToken) && Depth() == depth)) {
  }
}

void TJsonReader::Close() {
  FPending = TPending::None;
  FToken = TJsonToken::None;
  FValue = TValue();
}

// Unlike Close, this also resets the open-container count.
void TJsonReader::Rewind() {
  FPending = TPending::None;
  FToken = TJsonToken::None;
  FValue = TValue();
  FOpen = 0;
}

// TJsonWriter: the order check

namespace {

std::string_view StateName(int AState) {
  // Indexed by TState's underlying value, so the order here must follow TState's enumerators.
  static constexpr std::string_view names[] = {"Start", "Object", "Property", "Array", "Done"};
  return names[AState];
}

} // namespace

void TJsonWriter::InvalidToken(std::string_view AToken) const {
  throw EJsonWriterException(Format("Token %s in state %s would result in an invalid JSON document", AToken,
                                    StateName(int(FState))));
}

void TJsonWriter::BeginValue(std::string_view AToken) {
  // Start goes to Done, since one top-level value completes the document. Property goes back to
  // Object, since the value completes the pair. An array stays as it is. A value directly in an
  // object (no name) or after Done throws.
  switch (FState) {
  case TState::Start:
    FState = TState::Done;
    return;
  case TState::Property:
    FState = TState::Object;
    return;
  case TState::Array:
    return;
  case TState::Object:
  case TState::Done:
    InvalidToken(AToken);
  }
}

void TJsonWriter::BeginContainer(std::string_view AToken, TContainer AKind) {
  // The depth is checked before any state changes, so a refused container leaves the writer as it
  // was.
  if (FStack.size() >= JsonMaxDepth)
    throw EJsonWriterException(Format("Nesting deeper than %d levels", int(JsonMaxDepth)));
  const TState before = FState;
  BeginValue(AToken);
  // If the push throws (for example, out of memory), the state BeginValue changed is restored.
  try {
    FStack.push_back(AKind);
  } catch (...) {
    FState = before;
    throw;
  }
  FState = AKind == TContainer::Object ? TState::Object : TState::Array;
}

void TJsonWriter::EndContainer(std::string_view AToken, TContainer AKind) {
  const TState expected = AKind == TContainer::Object ? TState::Object : TState::Array;
  // An object still waiting for a property's value is in state Property, so ending it here fails,
  // as does ending a container of the other kind.
  if (FState != expected || FStack.empty() || FStack.back() != AKind)
    InvalidToken(AToken);
  FStack.pop_back();
  // After the pop, the state follows the enclosing container, or is Done at the top level.
  if (FStack.empty())
    FState = TState::Done;
  else
    FState = FStack.back() == TContainer::Object ? TState::Object : TState::Array;
}

void TJsonWriter::WriteStartObject() {
  BeginContainer("StartObject", TContainer::Object);
  DoWriteStartObject();
}

void TJsonWriter::WriteEndObject() {
  EndContainer("EndObject", TContainer::Object);
  DoWriteEndObject();
}

void TJsonWriter::WriteStartArray() {
  BeginContainer("StartArray", TContainer::Array);
  DoWriteStartArray();
}

void TJsonWriter::WriteEndArray() {
  EndContainer("EndArray", TContainer::Array);
  DoWriteEndArray();
}

void TJsonWriter::WritePropertyName(std::string_view AName) {
  if (FState != TState::Object)
    InvalidToken("PropertyName");
  FState = TState::Property;
  DoWritePropertyName(AName);
}

void TJsonWriter::WriteValue(std::string_view AValue) {
  BeginValue("String");
  // With Null handling, an empty string goes to DoWriteEmpty instead of DoWriteString.
  if (AValue.empty() && FEmptyValueHandling == TJsonEmptyValueHandling::Null)
    DoWriteEmpty();
  else
    DoWriteString(AValue);
}

void TJsonWriter::WriteValue(char32_t AValue) {
  BeginValue("String");
  std::string text;
  // The code point is written as a one-character UTF-8 string.
  AppendUtf8(text, AValue);
  DoWriteString(text);
}

void TJsonWriter::WriteValue(int32_t AValue) {
  BeginValue("Integer");
  DoWriteInt32(AValue);
}

void TJsonWriter::WriteValue(uint32_t AValue) {
  BeginValue("Integer");
  DoWriteCardinal(AValue);
}

void TJsonWriter::WriteValue(uint8_t AValue) {
  BeginValue("Integer");
  // A byte value is widened and goes through the Int32 hook.
  DoWriteInt32(AValue);
}

void TJsonWriter::WriteValue(int64_t AValue) {
  BeginValue("Integer");
  DoWriteInt64(AValue);
}

void TJsonWriter::WriteValue(uint64_t AValue) {
  BeginValue("Integer");
  DoWriteUInt64(AValue);
}

void TJsonWriter::WriteValue(float AValue) {
  BeginValue("Float");
  DoWriteSingle(AValue);
}

void TJsonWriter::WriteValue(double AValue) {
  BeginValue("Float");
  DoWriteDouble(AValue);
}

void TJsonWriter::WriteValue(bool AValue) {
  BeginValue("Boolean");
  DoWriteBoolean(AValue);
}

void TJsonWriter::WriteValue(std::span<const uint8_t> AValue, TJsonBinaryType ABinaryType) {
  BeginValue("Bytes");
  if (AValue.empty() && FEmptyValueHandling == TJsonEmptyValueHandling::Null)
    DoWriteEmpty();
  else
    DoWriteBytes(AValue, ABinaryType);
}

void TJsonWriter::WriteValue(const TGUID& AValue) {
  BeginValue("Bytes");
  DoWriteGuid(AValue);
}

void TJsonWriter::WriteValue(TDateTime AValue) {
  BeginValue("Date");
  DoWriteDate(AValue);
}

void TJsonWriter::WriteValue(const TJsonOid& AValue) {
  BeginValue("Oid");
  DoWriteOid(AValue);
}

void TJsonWriter::WriteValue(const TJsonRegEx& AValue) {
  BeginValue("RegEx");
  DoWriteRegEx(AValue);
}

void TJsonWriter::WriteValue(const TJsonDBRef& AValue) {
  BeginValue("DBRef");
  DoWriteDBRef(AValue);
}

void TJsonWriter::WriteValue(const TJsonCodeWScope& AValue) {
  BeginValue("CodeWScope");
  DoWriteCodeWScope(AValue);
}

void TJsonWriter::WriteNull() {
  BeginValue("Null");
  DoWriteNull();
}

void TJsonWriter::WriteUndefined() {
  BeginValue("Undefined");
  DoWriteUndefined();
}

void TJsonWriter::WriteMinKey() {
  BeginValue("MinKey");
  DoWriteMinKey();
}

void TJsonWriter::WriteMaxKey() {
  BeginValue("MaxKey");
  DoWriteMaxKey();
}

void TJsonWriter::WriteCode(std::string_view ACode) {
  BeginValue("String");
  DoWriteCode(ACode);
}

// Comments, constructors and raw JSON bypass the order check; the base hooks for them throw.
void TJsonWriter::WriteComment(std::string_view AComment) {
  DoWriteComment(AComment);
}

void TJsonWriter::WriteStartConstructor(std::string_view AName) {
  DoWriteStartConstructor(AName);
}

void TJsonWriter::WriteRaw(std::string_view AJson) {
  DoWriteRaw(AJson);
}

void TJsonWriter::WriteRawValue(std::string_view AJson) {
  // Raw value text counts as one value in the order check.
  BeginValue("Raw");
  DoWriteRawValue(AJson);
}

void TJsonWriter::Close() {
  // A property name still waiting for a value gets null, so its object can be closed.
  if (FState == TState::Property)
    WriteNull();
  // Each WriteEnd* pops FStack, so this closes every open container from the innermost out and the
  // loop ends.
  while (!FStack.empty()) {
    if (FStack.back() == TContainer::Object)
      WriteEndObject();
    else
      WriteEndArray();
  }
}

void TJsonWriter::Rewind() {
  // Resets only the order check; subclasses reset their own output.
  FState = TState::Start;
  FStack.clear();
}

// TJsonWriter: the JSON forms of the other tokens

void TJsonWriter::DoWriteBytes(std::span<const uint8_t> AValue, TJsonBinaryType) {
  // Bytes are written as a Base64 string; the binary type is ignored.
  DoWriteString(TNetEncoding::Base64().EncodeBytesToString(AValue));
}

void TJsonWriter::DoWriteDate(TDateTime AValue) {
  DoWriteString(DateToISO8601(AValue, true));
}

void TJsonWriter::DoWriteRegEx(const TJsonRegEx& AValue) {
  // For example, RegEx "a+" with Options "i" is written as "/a+/i".
  DoWriteString("/" + AValue.RegEx + "/" + AValue.Options);
}

void TJsonWriter::DoWriteDBRef(const TJsonDBRef& AValue) {
  // Written through the Do* hooks directly, so the order check counts the whole object as the one
  // value WriteValue began.
  DoWriteStartObject();
  DoWritePropertyName("$ref");
  DoWriteString(AValue.Ref);
  DoWritePropertyName("$id");
  DoWriteString(AValue.Id.AsString());
  DoWriteEndObject();
}

void TJsonWriter::DoWriteCodeWScope(const TJsonCodeWScope& AValue) {
  DoWriteStartObject();
  DoWritePropertyName("$code");
  DoWriteString(AValue.Code);
  DoWritePropertyName("$scope");
  DoWriteStartObject();
  for (const auto& item : AValue.Scope) {
    DoWritePropertyName(item.Ident);
    DoWriteString(item.Value);
  }
  DoWriteEndObject();
  DoWriteEndObject();
}

void TJsonWriter::DoWriteComment(std::string_view) {
  throw EJsonWriterException(Format("%s cannot write comments", ClassName()));
}

void TJsonWriter::DoWriteStartConstructor(std::string_view) {
  throw EJsonWriterException(Format("%s cannot write constructors", ClassName()));
}

void TJsonWriter::DoWriteRaw(std::string_view) {
  throw EJsonWriterException(Format("%s cannot write raw JSON", ClassName()));
}

void TJsonWriter::DoWriteRawValue(std::string_view) {
  throw EJsonWriterException(Format("%s cannot write raw JSON", ClassName()));
}

// TJsonWriter: copying tokens

void TJsonWriter::WriteCurrentToken(TJsonReader& AReader) {
  // Numbers and Booleans the reader has not made a TValue of yet are copied as they are.
  switch (AReader.FPending) {
  case TJsonReader::TPending::None:
    break;
  case TJsonReader::TPending::Double:
    WriteValue(std::bit_cast<double>(AReader.FPendingBits));
    return;
  case TJsonReader::TPending::Int32:
    WriteValue(static_cast<int32_t>(AReader.FPendingBits));
    return;
  case TJsonReader::TPending::Int64:
    WriteValue(AReader.FPendingBits);
    return;
  case TJsonReader::TPending::Boolean:
    WriteValue(AReader.FPendingBits != 0);
    return;
  case TJsonReader::TPending::Text:
    WriteValue(AReader.PendingText());
    return;
  }
  // No pending value: the token's TValue has been made and is read from here.
  const TValue& value = AReader.Value();
  switch (AReader.TokenType()) {
  case TJsonToken::None:
    return;
  case TJsonToken::StartObject:
    WriteStartObject();
    return;
  case TJsonToken::StartArray:
    WriteStartArray();
    return;
  case TJsonToken::PropertyName:
    WritePropertyName(value.AsStringRef());
    return;
  case TJsonToken::Integer:
    // Int64 values whose type is unsigned take the uint64 overload; smaller integer kinds are
    // written as 32-bit.
    if (value.Kind() == TTypeKind::tkInt64) {
      if (value.TypeInfo()->IsUnsigned)
        WriteValue(value.AsUInt64());
      else
        WriteValue(value.AsInt64());
    } else {
      WriteValue(value.AsInteger());
    }
    return;
  case TJsonToken::Float:
    WriteValue(value.AsDouble());
    return;
  case TJsonToken::String:
    // An empty value becomes an empty view, so the writer's empty-value handling applies to it.
    WriteValue(value.IsEmpty() ? std::string_view() : std::string_view(value.AsStringRef()));
    return;
  case TJsonToken::Boolean:
    WriteValue(value.AsBoolean());
    return;
  case TJsonToken::Null:
    WriteNull();
    return;
  case TJsonToken::Undefined:
    WriteUndefined();
    return;
  case TJsonToken::EndObject:
    WriteEndObject();
    return;
  case TJsonToken::EndArray:
    WriteEndArray();
    return;
  case TJsonToken::Date:
    // A Date token's value is held as a double.
    WriteValue(TDateTime{value.AsDouble()});
    return;
  case TJsonToken::Bytes:
    WriteValue(value.AsType<TBytes>());
    return;
  case TJsonToken::Oid:
    WriteValue(value.AsType<TJsonOid>());
    return;
  case TJsonToken::RegEx:
    WriteValue(value.AsType<TJsonRegEx>());
    return;
  case TJsonToken::DBRef:
    WriteValue(value.AsType<TJsonDBRef>());
    return;
  case TJsonToken::CodeWScope:
    WriteValue(value.AsType<TJsonCodeWScope>());
    return;
  case TJsonToken::MinKey:
    WriteMinKey();
    return;
  case TJsonToken::MaxKey:
    WriteMaxKey();
    return;
  }
}

void TJsonWriter::WriteToken(TJsonReader& AReader, bool AWriteChildren) {
  // A reader that has not read yet is advanced once first; nothing is written if it has no token.
  if (AReader.TokenType() == TJsonToken::None && !AReader.Read())
    return;
  WriteCurrentToken(AReader);
  if (!AWriteChildren)
    return;
  // With children, a property name's value is copied too, and a container is copied through the
  // end token that returns the reader to its depth.
  if (AReader.TokenType() == TJsonToken::PropertyName) {
    if (!AReader.Read())
      return;
    WriteCurrentToken(AReader);
  }
  if (!TJsonReader::IsStartToken(AReader.TokenType()))
    return;
  const int depth = AReader.Depth();
  while (AReader.Read()) {
    WriteCurrentToken(AReader);
    if (TJsonReader::IsEndToken(AReader.TokenType()) && AReader.Depth() == depth)
      return;
  }
}

// TJsonObjectWriter

TJsonObjectWriter::TJsonObjectWriter(bool AOwnValue)
    : FOwnValue(AOwnValue), FTree(std::make_unique<TJsonTreeStack>()) {}

TJsonObjectWriter::~TJsonObjectWriter() {
  // An unfinished tree and its document are freed here.
  Discard();
}

// An unfinished tree's document dissolves before its values are freed as ordinary ones.
void TJsonObjectWriter::Discard() {
  if (FDocument) {
    json_pool::Dissolve(FDocument);
    // Cleared so that the next value starts a new document in Document().
    FDocument = nullptr;
  }
  FTree->Clear();
}

json_pool::TDocument* TJsonObjectWriter::Document() {
  // The document is created lazily, when the first node needs it.
  if (!FDocument)
    FDocument = json_pool::NewDocument();
  return FDocument;
}

void TJsonObjectWriter::Settle() {
  // Only a complete tree at depth zero settles. Its document then owns it, so freeing the root
  // frees the whole document, and the writer forgets the document so the next tree starts a new
  // one.
  if (FTree->Depth() != 0 || !FDocument)
    return;
  json_pool::SetRoot(FDocument, FTree->Root());
  FDocument = nullptr;
}

TJSONValue* TJsonObjectWriter::GetJSON() const {
  // Null while containers are still open.
  return FTree->Depth() == 0 ? FTree->Root() : nullptr;
}

std::unique_ptr<TJSONValue> TJsonObjectWriter::ExtractJSON() {
  if (FTree->Depth() != 0)
    return nullptr;
  // The caller takes ownership of the completed root.
  return FTree->TakeRoot();
}

void TJsonObjectWriter::Rewind() {
  // Resets the order check, then frees any tree built so far.
  TJsonWriter::Rewind();
  Discard();
}

void TJsonObjectWriter::DoWriteStartObject() {
  FTree->Open(true);
}

void TJsonObjectWriter::DoWriteEndObject() {
  {
    // Closing the container allocates under the document, and the scope ends before Settle runs.
    json_pool::TDocumentScope scope(Document());
    FTree->Close();
  }
  Settle();
}

void TJsonObjectWriter::DoWriteStartArray() {
  FTree->Open(false);
}

void TJsonObjectWriter::DoWriteEndArray() {
  // Arrays end through the same tree path as objects.
  DoWriteEndObject();
}

void TJsonObjectWriter::DoWritePropertyName(std::string_view AName) {
  json_pool::TDocumentScope scope(Document());
  FTree->AddName(AName);
}

void TJsonObjectWriter::DoWriteString(std::string_view AValue) {
  {
    json_pool::TDocumentScope scope(Document());
    FTree->Add(new TJSONString(AValue), json_detail::TText::FitsInline(AValue.size()));
  }
  Settle();
}

void TJsonObjectWriter::AddNumberText(std::string_view AText) {
  {
    json_pool::TDocumentScope scope(Document());
    FTree->Add(json_detail::NewTextNumber(AText), json_detail::IsPlainNumberText(AText.size()));
  }
  Settle();
}

void TJsonObjectWriter::DoWriteInt64(int64_t AValue) {
  // 24 bytes hold any 64-bit integer: at most 20 digits plus a sign, so to_chars always fits.
  char text[24];
  AddNumberText(std::string_view(
      text, static_cast<size_t>(std::to_chars(text, text + sizeof text, AValue).ptr - text)));
}

void TJsonObjectWriter::DoWriteUInt64(uint64_t AValue) {
  char text[24];
  AddNumberText(std::string_view(
      text, static_cast<size_t>(std::to_chars(text, text + sizeof text, AValue).ptr - text)));
}

void TJsonObjectWriter::DoWriteSingle(float AValue) {
  // Non-finite values such as NaN or infinity become null, since JSON has no number for them.
  if (std::isfinite(AValue))
    AddNumberText(JsonFloatText(AValue));
  else
    DoWriteNull();
}

void TJsonObjectWriter::DoWriteDouble(double AValue) {
  if (!std::isfinite(AValue)) {
    DoWriteNull();
    return;
  }
  {
    json_pool::TDocumentScope scope(Document());
    // A finite double is stored as a binary number node rather than as text.
    FTree->Add(new json_detail::TDoubleNumber(AValue), true);
  }
  Settle();
}

void TJsonObjectWriter::DoWriteBoolean(bool AValue) {
  {
    json_pool::TDocumentScope scope(Document());
    FTree->Add(AValue ? static_cast<TJSONValue*>(new TJSONTrue()) : new TJSONFalse(), true);
  }
  Settle();
}

void TJsonObjectWriter::DoWriteNull() {
  {
    json_pool::TDocumentScope scope(Document());
    FTree->Add(new TJSONNull(), true);
  }
  Settle();
}

} // namespace rtl
