/*
 * Checks a BSON writer and reader against libbson in both directions, down to the bytes. OurBson
 * turns a JSON tree into bytes through TVantrelBSONWriter, and AppendJson builds the libbson
 * document the same tree should become, so the two byte strings can be compared directly. On the
 * reading side OurToken and IterTokens describe the tokens of TBsonReader and of a bson_iter walk
 * as identical text, so whole token sequences compare as string vectors. ReadTree and
 * ReadAllTokens drive the reader to its end, and later tests damage the bytes, cut them, grow the
 * stream while reading, or pass it through a stream without memory, expecting the same tokens
 * every way.
 */
#include "formats/v3d/Vantrel.BSON.Writer.h"
#include "formats/v3d/Vantrel.JSON.BSON.h"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "rtl/json_format.h"
#include "rtl/sysutils.h"
#include "support/plain_stream.h"
#include "support/scratch_folder.h"

namespace vantrel {
namespace {

// Reads the whole fixture file as bytes, with no newline conversion, so the text can be compared
// with what the round trip prints.
std::string ReadFixture() {
  // From the source root, not __FILE__: a compiler cache may record the file name relative to the
  // build directory.
  const auto path = std::filesystem::path(VANTREL_SOURCE_ROOT) / "tests/platform/rtl/data/definition.json";
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The value is cast and checked as an object before ownership moves from the parsed value to a
// TJSONObject pointer.
std::unique_ptr<TJSONObject> ParseObject(const std::string& AJson) {
  std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(AJson, true);
  CheckedCast<TJSONObject>(value.get());
  return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

// Writes one JSON object as a BSON document into a fresh byte stream and returns every byte
// written.
TBytes OurBson(const TJSONObject& AObject) {
  TBytesStream stream;
  TVantrelBSONWriter writer(&stream);
  writer.WriteJsonObject(&AObject);
  return stream.Bytes();
}

TBytes OurBson(const std::string& AJson) {
  return OurBson(*ParseObject(AJson));
}

// Copies exactly len bytes, the document's own length, out of libbson's buffer.
TBytes BytesOf(const bson_t* ADocument) {
  const uint8_t* data = bson_get_data(ADocument);
  return TBytes(data, data + ADocument->len);
}

// Each byte becomes two upper-case hex digits and a space, so every non-empty result ends in a
// space, as the expected strings do.
std::string Hex(std::span<const uint8_t> ABytes) {
  std::string text;
  for (uint8_t b : ABytes)
    text += Format("%.2X ", b);
  return text;
}

// The tree the reader's tokens build, or null.
std::unique_ptr<TJSONValue> ReadTree(const TBytes& ABytes) {
  // Each token the reader yields is handed to the object writer, which builds the tree.
  TBytesStream stream(ABytes);
  TBsonReader reader(&stream);
  TJsonObjectWriter writer(false);
  while (reader.Read())
    writer.WriteToken(reader);
  return writer.ExtractJSON();
}

// A stream that keeps no bytes: it only counts them, for documents too large to hold.
class TDiscardStream : public TStream {
public:
  // Reads never yield bytes; only writing and seeking are used.
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t ACount) override {
    FPosition += ACount;
    // The size is the furthest point ever written, so a seek back and rewrite does not shrink it.
    FSize = std::max(FSize, FPosition);
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    // Adds the offset to the current position, to the size, or to 0, by origin.
    FPosition = AOffset + (AOrigin == TSeekOrigin::soCurrent ? FPosition : AOrigin == TSeekOrigin::soEnd ? FSize : 0);
    return FPosition;
  }
  int64_t GetSize() override { return FSize; }

private:
  int64_t FPosition = 0, FSize = 0;
};

// Token descriptions, made alike from our reader and from a libbson walk.

std::string OurToken(const TBsonReader& AReader) {
  // Each case prints as IterTokens prints the matching libbson type, so the two sequences can be
  // compared line by line.
  const TValue& v = AReader.Value();
  switch (AReader.TokenType()) {
  case TJsonToken::PropertyName:
    return "Name " + v.AsString();
  case TJsonToken::Integer:
    return "Integer " + v.AsString();
  case TJsonToken::Float:
    // Both sides print doubles through JsonFloatText, so formatting cannot make equal values
    // differ.
    return "Float " + JsonFloatText(v.AsDouble());
  case TJsonToken::String:
    return "String " + v.AsString();
  case TJsonToken::Boolean:
    return std::string("Boolean ") + (v.AsBoolean() ? "true" : "false");
  case TJsonToken::Date:
    // Whole Unix seconds, like the libbson side, which divides milliseconds by 1000.
    return "Date " + std::to_string(DateTimeToUnix(TDateTime{v.AsDouble()}));
  case TJsonToken::Bytes:
    return "Bytes " + Hex(v.AsType<TBytes>());
  case TJsonToken::Oid:
    return "Oid " + v.AsType<TJsonOid>().AsString();
  case TJsonToken::RegEx:
    return "RegEx /" + v.AsType<TJsonRegEx>().RegEx + "/" + v.AsType<TJsonRegEx>().Options;
  case TJsonToken::DBRef:
    return "DBRef " + v.AsType<TJsonDBRef>().Ref + " " + v.AsType<TJsonDBRef>().Id.AsString();
  case TJsonToken::CodeWScope: {
    const auto code = v.AsType<TJsonCodeWScope>();
    std::string text = "CodeWScope " + code.Code;
    for (const auto& item : code.Scope)
      text += " " + item.Ident + "=" + item.Value;
    return text;
  }
  // Tokens without a payload, such as StartObject, EndArray, Null or MinKey, print as their token
  // name only.
  default:
    return std::string(JsonTokenName(AReader.TokenType()));
  }
}

std::string OidText(const bson_oid_t* AOid) {
  // 24 hex digits plus the terminating NUL.
  char text[25];
  bson_oid_to_string(AOid, text);
  return text;
}

// Walks one container and appends a line per token in the reader's order: a name, then the value,
// with nested containers recursed between Start and End lines.
void IterTokens(bson_iter_t& AIter, bool AInArray, std::vector<std::string>& AOut) {
  while (bson_iter_next(&AIter)) {
    // Array elements carry their index as a key, yet the reader gives them no name token, so names
    // are printed only inside documents.
    if (!AInArray)
      AOut.push_back(std::string("Name ") + bson_iter_key(&AIter));
    switch (bson_iter_type(&AIter)) {
    case BSON_TYPE_DOUBLE:
      AOut.push_back("Float " + JsonFloatText(bson_iter_double(&AIter)));
      break;
    case BSON_TYPE_UTF8:
    case BSON_TYPE_CODE:
    // JavaScript code and symbols are printed as plain strings, which is how the reader is
    // expected to report them.
    case BSON_TYPE_SYMBOL: {
      uint32_t length = 0;
      const char* text = bson_iter_type(&AIter) == BSON_TYPE_UTF8   ? bson_iter_utf8(&AIter, &length)
                         : bson_iter_type(&AIter) == BSON_TYPE_CODE ? bson_iter_code(&AIter, &length)
                                                                    : bson_iter_symbol(&AIter, &length);
      AOut.push_back("String " + std::string(text, length));
      break;
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      const bool array = bson_iter_type(&AIter) == BSON_TYPE_ARRAY;
      bson_iter_t child;
      // The child iterator walks only the nested document, and the array flag decides whether its
      // elements get names.
      bson_iter_recurse(&AIter, &child);
      AOut.push_back(array ? "StartArray" : "StartObject");
      IterTokens(child, array, AOut);
      AOut.push_back(array ? "EndArray" : "EndObject");
      break;
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t subtype;
      uint32_t length = 0;
      const uint8_t* data = nullptr;
      bson_iter_binary(&AIter, &subtype, &length, &data);
      AOut.push_back("Bytes " + Hex({data, length}));
      break;
    }
    case BSON_TYPE_UNDEFINED:
      AOut.push_back("Undefined");
      break;
    case BSON_TYPE_OID:
      AOut.push_back("Oid " + OidText(bson_iter_oid(&AIter)));
      break;
    case BSON_TYPE_BOOL:
      AOut.push_back(std::string("Boolean ") + (bson_iter_bool(&AIter) ? "true" : "false"));
      break;
    case BSON_TYPE_DATE_TIME:
      // Milliseconds divided by 1000, truncating: a date of 1500 ms prints as 1.
      AOut.push_back("Date " + std::to_string(bson_iter_date_time(&AIter) / 1000));
      break;
    case BSON_TYPE_NULL:
      AOut.push_back("Null");
      break;
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(&AIter, &options);
      AOut.push_back(std::string("RegEx /") + pattern + "/" + options);
      break;
    }
    // A DBPointer's collection and id print as a DBRef.
    case BSON_TYPE_DBPOINTER: {
      uint32_t length = 0;
      const char* collection = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(&AIter, &length, &collection, &oid);
      AOut.push_back("DBRef " + std::string(collection, length) + " " + OidText(oid));
      break;
    }
    // The scope is walked as its own document; its values are read as UTF-8 strings and printed as
    // ident=value after the code.
    case BSON_TYPE_CODEWSCOPE: {
      uint32_t length = 0, scopeLength = 0;
      const uint8_t* scopeData = nullptr;
      const char* code = bson_iter_codewscope(&AIter, &length, &scopeLength, &scopeData);
      std::string text = "CodeWScope " + std::string(code, length);
      bson_t scope;
      bson_init_static(&scope, scopeData, scopeLength);
      bson_iter_t item;
      bson_iter_init(&item, &scope);
      while (bson_iter_next(&item)) {
        uint32_t valueLength = 0;
        const char* value = bson_iter_utf8(&item, &valueLength);
        text += std::string(" ") + bson_iter_key(&item) + "=" + std::string(value, valueLength);
      }
      AOut.push_back(text);
      break;
    }
    case BSON_TYPE_INT32:
      AOut.push_back("Integer " + std::to_string(bson_iter_int32(&AIter)));
      break;
    case BSON_TYPE_TIMESTAMP: {
      uint32_t timestamp = 0, increment = 0;
      bson_iter_timestamp(&AIter, &timestamp, &increment);
      // A timestamp prints as one integer with the timestamp in the high 32 bits: 5 and 6 give 5 x
      // 2^32 + 6 = 21474836486.
      AOut.push_back("Integer " + std::to_string((uint64_t(timestamp) << 32) | increment));
      break;
    }
    case BSON_TYPE_INT64:
      AOut.push_back("Integer " + std::to_string(bson_iter_int64(&AIter)));
      break;
    case BSON_TYPE_MAXKEY:
      AOut.push_back("MaxKey");
      break;
    case BSON_TYPE_MINKEY:
      AOut.push_back("MinKey");
      break;
    default:
      AOut.push_back("unexpected");
    }
  }
}

// The libbson document of a JSON tree, every number a double as our writer makes it.
void AppendJson(bson_t* ADocument, const std::string& AKey, const TJSONValue* AValue) {
  // libbson takes the key with an explicit length, so keys are passed with their byte size.
  const char* key = AKey.c_str();
  const int keyLength = static_cast<int>(AKey.size());
  if (const auto* object = dynamic_cast<const TJSONObject*>(AValue)) {
    bson_t child;
    bson_append_document_begin(ADocument, key, keyLength, &child);
    for (const TJSONPair* pair : *object)
      AppendJson(&child, std::string(pair->Name()), pair->JsonValue());
    bson_append_document_end(ADocument, &child);
  } else if (const auto* array = dynamic_cast<const TJSONArray*>(AValue)) {
    bson_t child;
    bson_append_array_begin(ADocument, key, keyLength, &child);
    int index = 0;
    for (const TJSONValue* item : *array)
      AppendJson(&child, std::to_string(index++), item);
    bson_append_array_end(ADocument, &child);
  } else if (const auto* number = dynamic_cast<const TJSONNumber*>(AValue)) {
    // Every number goes in as a double, whatever its text.
    bson_append_double(ADocument, key, keyLength, number->AsDouble());
  } else if (const auto* text = dynamic_cast<const TJSONString*>(AValue)) {
    bson_append_utf8(ADocument, key, keyLength, text->Value().data(), static_cast<int>(text->Value().size()));
  } else if (const auto* boolean = dynamic_cast<const TJSONBool*>(AValue)) {
    bson_append_bool(ADocument, key, keyLength, boolean->AsBoolean());
  } else {
    bson_append_null(ADocument, key, keyLength);
  }
}

// {"a":3} is 16 bytes: length 0x10, type 01 (double), "a" and NUL, 3.0 as a little-endian double,
// terminator. In the third case the array of 12 bytes holds a bool 01 keyed "0" and a null (0A)
// keyed "1".
TEST(BsonWriter, ExactBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":3})", "10 00 00 00 01 61 00 00 00 00 00 00 00 08 40 00 "},
      {"{}", "05 00 00 00 00 "},
      {R"({"x":[true,null]})", "14 00 00 00 04 78 00 0C 00 00 00 08 30 00 01 0A 31 00 00 00 "},
  };
  for (auto [json, bytes] : cases)
    EXPECT_EQ(Hex(OurBson(json)), bytes) << json;
}

// Numbers made in code hold their value; written as BSON they must give the bytes their text gives,
// which is what a tree read from that text writes. A float's double is its shortest text's (0.1f
// goes as the double nearest 0.1), and only integer text beyond a double's reach goes as int64.
TEST(BsonWriter, NumbersHoldingValuesWriteAsTheirText) {
  // A tree built from values in code is written and compared with the bytes of its own printed
  // text parsed again.
  auto made = TJSONObject::Create();
  auto floats = TJSONArray::Create();
  auto doubles = TJSONArray::Create();
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::uniform_real_distribution<double> wide(-1e6, 1e6);
  for (int i = 0; i < 2000; ++i) {
    floats->Add(unit(random)).Add(float(wide(random)));
    doubles->Add(wide(random));
  }
  // Negative zero, 2^24, large, subnormal and tiny floats, besides 0.1f whose shortest text
  // decides its double.
  for (const float value : {0.1f, -0.0f, 16777216.0f, 123456792.0f, 3e38f, 1e-40f, 1e-5f, 1e20f})
    floats->Add(value);
  // Values just past what a float holds, 2^53 + 1 as a double literal, and values on both sides of
  // the int32 range.
  for (const double value : {1.0 + 0x1p-24, 9007199254740993.0, 1e15, 2147483648.0, -2147483649.0})
    doubles->Add(value);
  made->AddPair("Floats", std::move(floats)).AddPair("Doubles", std::move(doubles));
  made->AddPair("Integers", TJSONArray::Create());
  auto& integers = *CheckedCast<TJSONArray>(made->GetValue("Integers"));
  // The array was moved into the object, so it is reached again through the object before integers
  // are added.
  for (const int64_t value : {int64_t(0), int64_t(-7), int64_t(2147483648), int64_t(9007199254740993), INT64_MIN})
    integers.Add(value);
  EXPECT_EQ(Hex(OurBson(*made)), Hex(OurBson(made->ToString())));
}

// The fixture tree written by us must equal libbson's document for the same tree byte for byte,
// and then pass libbson's UTF-8 validation.
TEST(BsonWriter, FixtureEqualsLibbsonDocumentAndValidates) {
  const auto tree = ParseObject(ReadFixture());
  bson_t* expected = bson_new();
  for (const TJSONPair* pair : *tree)
    AppendJson(expected, std::string(pair->Name()), pair->JsonValue());
  const TBytes ours = OurBson(*tree);
  EXPECT_EQ(Hex(ours), Hex(BytesOf(expected)));
  bson_t* document = bson_new_from_data(ours.data(), ours.size());
  ASSERT_NE(document, nullptr);
  size_t offset = 0;
  // On failure the offset names the first bad byte.
  EXPECT_TRUE(bson_validate(document, BSON_VALIDATE_UTF8, &offset)) << offset;
  bson_destroy(document);
  bson_destroy(expected);
}

// A JSON value of no kind the writer knows; it exists to make the writer raise.
class TOddValue : public TJSONValue {
public:
  std::unique_ptr<TJSONValue> Clone() const override { return nullptr; }
  void AppendTo(std::string&, bool) const override {}
};

TEST(BsonWriter, JsonTreeFailuresRaiseAndStillCloseTheDocument) {
  // 1e400 overflows a double and 400 sevens exceed every integer type; both raise the same message
  // partway through the object.
  for (const std::string& json : {std::string(R"({"a":1,"b":[2,1e400]})"), R"({"b":)" + std::string(400, '7') + "}"}) {
    TBytesStream stream;
    {
      // The writer lives in its own scope, and the bytes are only checked after it ends.
      TVantrelBSONWriter writer(&stream);
      try {
        writer.WriteJsonObject(ParseObject(json).get());
        ADD_FAILURE() << "no exception for " << json;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "failed to read number value");
      }
    }
    const TBytes& bytes = stream.Bytes();
    ASSERT_GE(bytes.size(), 5u);
    // The first four bytes, little-endian, must equal the whole length, so the document was closed
    // despite the failure, and libbson must accept it.
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, int(bytes.size()));
    bson_t* document = bson_new_from_data(bytes.data(), bytes.size());
    EXPECT_NE(document, nullptr) << Hex(bytes);
    bson_destroy(document);
  }

  TBytesStream stream;
  TVantrelBSONWriter writer(&stream);
  // An array is open first, so the only fault the value can cause is its unknown type.
  TOddValue odd;
  writer.WriteStartArray();
  try {
    writer.WriteJsonValue(&odd);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "unexpected json value type \"TJSONValue\" found");
  }
}

// A raw value is its payload alone, with no type byte or name: null is empty, a bool one byte, 3
// an 8-byte double, 2^53 + 1 an 8-byte int64, and "ab" a length of 3 (NUL included), the text,
// then NUL.
TEST(BsonWriter, RawValuesArePayloadsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"[null]", ""},
      {"[true]", "01 "},
      {"[false]", "00 "},
      {"[3]", "00 00 00 00 00 00 08 40 "},
      {"[9007199254740993]", "01 00 00 00 00 00 20 00 "},
      {R"(["ab"])", "03 00 00 00 61 62 00 "},
  };
  for (auto [json, bytes] : cases) {
    TBytesStream stream;
    TVantrelBSONWriter writer(&stream);
    // Each case's JSON is an array of one element, and that element is written.
    writer.WriteRawJsonValue(CheckedCast<TJSONArray>(TJSONValue::ParseJSONValue(json).get())->Items(0));
    EXPECT_EQ(Hex(stream.Bytes()), bytes) << json;
  }
  TBytesStream stream;
  TVantrelBSONWriter writer(&stream);
  // One writer serves both checks, since each call must raise before writing.
  const auto check = [&](const char* AJson, const char* AMessage) {
    try {
      writer.WriteRawJsonValue(TJSONValue::ParseJSONValue(AJson).get());
      ADD_FAILURE() << AJson;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), AMessage);
    }
  };
  // Containers have no raw form.
  check("{}", "raw bson for json-object not supported");
  check("[]", "raw bson for json-array not supported");
}

TEST(BsonWriter, RefusalsRaiseWithTheirTexts) {
  struct TCase {
    bool OpenFirst;
    std::function<void(TBsonWriter&)> Steps;
    const char* Message;
  };
  // The expected texts are the writer's messages as given. A name or pattern with a NUL is passed
  // with an explicit length, so the NUL reaches the writer instead of ending the string.
  const TCase cases[] = {
      {true, [](TBsonWriter& w) { w.WriteComment("c"); }, "JSON-Kommentar kann nicht als BSON geschrieben werden"},
      {true, [](TBsonWriter& w) { w.WriteStartConstructor("D"); }, "JSON-Konstruktor kann nicht als BSON geschrieben werden"},
      {true, [](TBsonWriter& w) { w.WriteRaw("1"); }, "Roh-JSON kann nicht als BSON geschrieben werden"},
      {true, [](TBsonWriter& w) {
         w.WritePropertyName("r");
         w.WriteRawValue("1");
       }, "Roh-JSON kann nicht als BSON geschrieben werden"},
      {false, [](TBsonWriter& w) { w.WriteValue(1); }, "A BSON value needs an open document or array"},
      {true, [](TBsonWriter& w) { w.WritePropertyName(std::string_view("a\0b", 3)); },
       "A BSON element name cannot contain a NUL character"},
      {true, [](TBsonWriter& w) {
         w.WritePropertyName("r");
         w.WriteValue(TJsonRegEx{std::string("a\0", 2), "i"});
       },
       "A BSON regular expression cannot contain a NUL character"},
  };
  for (const TCase& c : cases) {
    TBytesStream stream;
    TBsonWriter writer(&stream);
    // For every case but one an object is open, so only the step under test can be refused.
    if (c.OpenFirst)
      writer.WriteStartObject();
    try {
      c.Steps(writer);
      ADD_FAILURE() << "no exception for " << c.Message;
    } catch (const EJsonWriterException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

// A flush with a name still waiting writes a complete document in which that name holds null.
TEST(BsonWriter, FlushWithPendingNameMakesAProvisionalDocument) {
  TBytesStream stream;
  TBsonWriter writer(&stream);
  writer.WriteStartObject();
  writer.WritePropertyName("a");
  writer.WriteValue(1);
  writer.WritePropertyName("b");
  writer.Flush();
  // WriteValue(1) is expected as an int32.
  bson_t* provisional = BCON_NEW("a", BCON_INT32(1), "b", BCON_NULL);
  EXPECT_EQ(Hex(stream.Bytes()), Hex(BytesOf(provisional)));
  // The stream stands after the length and the finished element "a" (type, "a", NUL, 4 bytes: 7
  // bytes), so later writes replace the provisional null and terminator.
  EXPECT_EQ(stream.GetPosition(), 4 + 7);

  // Opening an array under the waiting name and flushing again gives a document with the array
  // already in place.
  writer.WriteStartArray();
  writer.WriteValue(int64_t(2));
  writer.Flush();
  bson_t* nested = BCON_NEW("a", BCON_INT32(1), "b", "[", BCON_INT64(2), "]");
  EXPECT_EQ(Hex(stream.Bytes()), Hex(BytesOf(nested)));

  // Closing both containers gives the same bytes the second flush gave.
  writer.WriteEndArray();
  writer.WriteEndObject();
  EXPECT_EQ(Hex(stream.Bytes()), Hex(BytesOf(nested)));
  bson_destroy(provisional);
  bson_destroy(nested);
}

// With this setting an empty string and empty binary data leave out their whole element, name
// included.
TEST(BsonWriter, EmptyValueHandlingNullDropsEmptyElements) {
  TBytesStream stream;
  TBsonWriter writer(&stream);
  writer.SetEmptyValueHandling(TJsonEmptyValueHandling::Null);
  writer.WriteStartObject();
  writer.WritePropertyName("s");
  writer.WriteValue("");
  writer.WritePropertyName("b");
  writer.WriteValue(TBytes{});
  writer.WritePropertyName("t");
  writer.WriteValue("x");
  writer.WriteEndObject();
  bson_t* expected = BCON_NEW("t", BCON_UTF8("x"));
  EXPECT_EQ(Hex(stream.Bytes()), Hex(BytesOf(expected)));
  bson_destroy(expected);
}

// Every element type the reader knows, built by libbson, gives the tokens a bson_iter walk predicts.
TEST(BsonReader, TokensMatchALibbsonWalkForEveryType) {
  // The reader's Oid token is compared through the same 24-digit text.
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "00112233445566778899aabb");
  const uint8_t data[] = {1, 2, 3};
  bson_t* scope = BCON_NEW("x", BCON_UTF8("1"), "y", BCON_UTF8("two"));
  bson_t* document = bson_new();
  // A length of -1 tells libbson the key or string ends at its NUL.
  bson_append_double(document, "d", -1, 1.25);
  bson_append_utf8(document, "s", -1, "Gr\xC3\xBCn", -1);
  bson_t child;
  bson_append_document_begin(document, "o", -1, &child);
  bson_append_int32(&child, "i", -1, -7);
  bson_append_document_end(document, &child);
  bson_append_array_begin(document, "a", -1, &child);
  bson_append_bool(&child, "0", -1, true);
  bson_append_null(&child, "1", -1);
  bson_append_array_end(document, &child);
  bson_append_binary(document, "b", -1, BSON_SUBTYPE_BINARY, data, 3);
  // Old binary data, subtype 2, must read back as the same three bytes as ordinary binary.
  bson_append_binary(document, "old", -1, BSON_SUBTYPE_BINARY_DEPRECATED, data, 3);
  bson_append_undefined(document, "u", -1);
  bson_append_oid(document, "id", -1, &oid);
  bson_append_bool(document, "f", -1, false);
  bson_append_date_time(document, "t", -1, 1500);
  bson_append_null(document, "n", -1);
  bson_append_regex(document, "r", -1, "^a.*", "i");
  bson_append_dbpointer(document, "p", -1, "things", &oid);
  bson_append_code(document, "c", -1, "f()");
  bson_append_symbol(document, "y", -1, "sym", -1);
  bson_append_code_with_scope(document, "w", -1, "g(x, y)", scope);
  // Timestamp 5, increment 6.
  bson_append_timestamp(document, "ts", -1, 5, 6);
  bson_append_int64(document, "l", -1, -5000000000);
  bson_append_maxkey(document, "max", -1);
  bson_append_minkey(document, "min", -1);

  std::vector<std::string> expected{"StartObject"};
  bson_iter_t iter;
  bson_iter_init(&iter, document);
  IterTokens(iter, false, expected);
  expected.push_back("EndObject");

  TBytesStream stream(BytesOf(document));
  TBsonReader reader(&stream);
  std::vector<std::string> ours;
  while (reader.Read())
    ours.push_back(OurToken(reader));
  EXPECT_EQ(ours, expected);
  // After the document ends the reader reports no token.
  EXPECT_EQ(reader.TokenType(), TJsonToken::None);
  bson_destroy(document);
  bson_destroy(scope);
}

TEST(BsonReader, EdgeCases) {
  // {"a":3} as our writer writes it: 16 bytes.
  const TBytes sixteen = OurBson(R"({"a":3})");
  {
    TBytesStream stream(sixteen);
    TBsonReader reader(&stream);
    std::vector<std::string> tokens;
    while (reader.Read())
      tokens.push_back(OurToken(reader));
    EXPECT_EQ(tokens, (std::vector<std::string>{"StartObject", "Name a", "Float 3", "EndObject"}));
    EXPECT_FALSE(reader.Read());
    EXPECT_EQ(reader.TokenType(), TJsonToken::None);
    // Rewind puts the stream back at 0, and reading starts again with the opening token.
    reader.Rewind();
    EXPECT_EQ(stream.GetPosition(), 0);
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(reader.TokenType(), TJsonToken::StartObject);
  }
  {
    // Cutting 4 bytes ends the data inside the double: the reader yields StartObject and the name,
    // then stops without raising and reports no token.
    TBytes cut(sixteen.begin(), sixteen.end() - 4);
    TBytesStream stream(cut);
    TBsonReader reader(&stream);
    int count = 0;
    while (reader.Read())
      ++count;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(reader.TokenType(), TJsonToken::None);
  }
  {
    // The final terminator is replaced by 1, which the reader rejects with its end-of-object
    // message.
    TBytes bad = sixteen;
    bad.back() = 1;
    TBytesStream stream(bad);
    TBsonReader reader(&stream);
    try {
      while (reader.Read()) {
      }
      ADD_FAILURE() << "no exception";
    } catch (const EJsonReaderException& e) {
      EXPECT_EQ(e.Message(), "Unerwartetes Ende des Objekt-Byte-Wertes");
    }
  }
  // Names and strings 127, 128 and 300 bytes long must come back whole.
  for (size_t size : {127, 128, 300}) {
    const std::string name(size, 'n');
    const auto tree = ReadTree(OurBson("{\"" + name + "\":\"" + name + "\"}"));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(CheckedCast<TJSONObject>(tree.get())->Pairs(0)->Name(), name);
    EXPECT_EQ(CheckedCast<TJSONObject>(tree.get())->Pairs(0)->JsonValue()->Value(), name);
  }
  {
    // 1500 ms; after StartObject, the name and the date, the value is expected to be 1000 ms, the
    // half second dropped.
    bson_t* document = BCON_NEW("t", BCON_DATE_TIME(1500));
    TBytesStream stream(BytesOf(document));
    TBsonReader reader(&stream);
    reader.Read();
    reader.Read();
    reader.Read();
    EXPECT_EQ(DateTimeToUnixMilliseconds(TDateTime{reader.Value().AsDouble()}), 1000);
    bson_destroy(document);
  }
}

// One WriteToken on the first token is expected to build the whole tree, the reader being driven
// to the end of the root.
TEST(BsonReader, ReadsThroughAStreamWithoutMemory) {
  // A file stream takes the byte-by-byte name path.
  const std::string json = R"({")" + std::string(300, 'k') + R"(":[1.5,"x",{"y":true}]})";
  const TBytes bytes = OurBson(json);
  const vtest::TScratchFolder scratch("bson");
  const std::string path = scratch.File("reader.bson");
  {
    // The writing stream closes at the end of this scope, before the file is opened for reading.
    TFileStream file(path, fmCreate);
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  TFileStream file(path, fmOpenRead);
  TBsonReader reader(&file);
  TJsonObjectWriter writer;
  writer.WriteToken(reader);
  ASSERT_NE(writer.GetJSON(), nullptr);
  EXPECT_EQ(writer.GetJSON()->ToString(), json);
}

// Over a memory stream a well-formed string reaches the tree from where it lies (the reader holds
// no copy of it) and its token's value is made only when asked for; an ill-formed one is made
// UTF-8 first. Both give what the reader gives through a stream without memory.
TEST(BsonReader, StringsReadAlikeInPlaceAndThroughAStream) {
  // Four strings (plain, valid UTF-8, an invalid 0xFF byte, empty) and a code element, all but the
  // code under the same key "s".
  bson_t* document = bson_new();
  for (const char* text : {"plain", "\xC3\xBC ok",
                           "a\xFF"
                           "b",
                           ""})
    bson_append_utf8(document, "s", -1, text, -1);
  bson_append_code(document, "c", -1, "x=1");
  const TBytes bytes = BytesOf(document);
  bson_destroy(document);

  // The invalid 0xFF becomes U+FFFD (EF BF BD), duplicate keys stay, and the code reads as a
  // string.
  const std::string expected = "{\"s\":\"plain\",\"s\":\"\xC3\xBC ok\",\"s\":\"a\xEF\xBF\xBD"
                               "b\",\"s\":\"\",\"c\":\"x=1\"}";
  EXPECT_EQ(ReadTree(bytes)->ToString(), expected);
  vtest::TPlainStream plain(bytes);
  TBsonReader streamed(&plain);
  TJsonObjectWriter writer(false);
  while (streamed.Read())
    writer.WriteToken(streamed);
  EXPECT_EQ(writer.ExtractJSON()->ToString(), expected);

  // The same strings taken from each String token's value.
  TBytesStream memory(bytes);
  TBsonReader reader(&memory);
  std::vector<std::string> values;
  while (reader.Read())
    if (reader.TokenType() == TJsonToken::String)
      values.push_back(reader.Value().AsType<std::string>());
  EXPECT_EQ(values, (std::vector<std::string>{"plain", "\xC3\xBC ok",
                                              "a\xEF\xBF\xBD"
                                              "b",
                                              "", "x=1"}));
}

// Over a memory stream the reader reads in place; the stream's position catches up when the
// document ends, and memory that moves while reading (the stream grew) is followed.
TEST(BsonReader, MemoryStreamStandsAfterTheDocumentAndMayGrowMeanwhile) {
  const std::string json = R"({"a":[1.5,2,"x"],"b":{"c":true}})";
  const TBytes bytes = OurBson(json);
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Bytes after the document that the reader must not consume.
  stream.WriteBuffer("tail", 4);
  stream.SetPosition(0);
  TBsonReader reader(&stream);
  TJsonObjectWriter writer;
  ASSERT_TRUE(reader.Read());
  writer.WriteToken(reader, false);
  ASSERT_TRUE(reader.Read());
  writer.WriteToken(reader, false);
  // The position is saved because writing the filler at the end moves it.
  const int64_t position = stream.GetPosition();
  // 1 MiB more data can make the stream move its memory to a larger block while the reader is
  // partway through.
  const TBytes filler(1 << 20, 0);
  stream.Seek(0, TSeekOrigin::soEnd);
  stream.WriteBuffer(filler.data(), static_cast<int64_t>(filler.size()));
  stream.SetPosition(position);
  while (reader.Read())
    writer.WriteToken(reader, false);
  ASSERT_NE(writer.GetJSON(), nullptr);
  EXPECT_EQ(writer.GetJSON()->ToString(), json);
  // The reader leaves the stream at the document's end, just before "tail".
  EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(bytes.size()));
}

// The tokens of a whole read and how it ended: the end of the tokens, or the exception's text.
std::vector<std::string> ReadAllTokens(TStream& AStream, bool ARootAsArray) {
  // The second argument reads the root as an array.
  TBsonReader reader(&AStream, ARootAsArray);
  std::vector<std::string> tokens;
  try {
    while (reader.Read())
      tokens.push_back(OurToken(reader));
    // Reached only when no exception ended the reading.
    tokens.push_back("end");
  } catch (const EJsonReaderException& e) {
    tokens.push_back("raised: " + e.Message());
  }
  return tokens;
}

// Over memory an array's doubles and int32s are read a whole element at a time. Each case reads
// alike in place and through a stream without memory (the general way): names of up to 7
// characters and longer ones, other types between numbers, numbers at the root read as an
// array, an array's declared length ending inside or before its last number, and data cut inside
// a number.
TEST(BsonReader, ArrayNumbersReadAlikeInPlaceAndThroughAStream) {
  // The keys "1234567" and "12345678" give names of 7 and 8 characters among the array's numbers.
  bson_t* document = bson_new();
  bson_t array;
  bson_append_array_begin(document, "a", -1, &array);
  bson_append_double(&array, "0", -1, 1.5);
  bson_append_int32(&array, "1", -1, -7);
  bson_append_double(&array, "1234567", -1, 2.25);
  bson_append_int32(&array, "12345678", -1, 9);
  bson_append_utf8(&array, "4", -1, "x", -1);
  bson_append_double(&array, "5", -1, -0.5);
  bson_append_int64(&array, "6", -1, 5000000000);
  bson_append_int32(&array, "7", -1, 3);
  bson_append_array_end(document, &array);
  const TBytes whole = BytesOf(document);
  bson_destroy(document);
  const std::vector<std::string> arrayTokens{"Float 1.5", "Integer -7", "Float 2.25",        "Integer 9",
                                             "String x",  "Float -0.5", "Integer 5000000000", "Integer 3"};
  std::vector<std::string> tokens{"StartObject", "Name a", "StartArray"};
  tokens.insert(tokens.end(), arrayTokens.begin(), arrayTokens.end());
  const std::vector<std::string> wholeTokens = [&] {
    std::vector<std::string> all = tokens;
    all.insert(all.end(), {"EndArray", "EndObject", "end"});
    return all;
  }();
  // The array's declared length one byte short (its last int32 ends where its terminator should
  // be) and two bytes short (the int32 runs past it).
  TBytes oneShort = whole, twoShort = whole;
  // Byte 7 is the low byte of the array's length, after the 4-byte document length, the type byte
  // and "a" with its NUL.
  oneShort[7] -= 1;
  twoShort[7] -= 2;
  // The data ends inside the last int32.
  const TBytes cut(whole.begin(), whole.end() - 4);
  // The array alone, read as the root.
  const size_t arrayLength = size_t(whole[7]) | size_t(whole[8]) << 8;
  const TBytes root(whole.begin() + 7, whole.begin() + 7 + arrayLength);
  std::vector<std::string> rootTokens{"StartArray"};
  rootTokens.insert(rootTokens.end(), arrayTokens.begin(), arrayTokens.end());
  rootTokens.insert(rootTokens.end(), {"EndArray", "end"});

  struct TCase {
    const char* Name;
    TBytes Bytes;
    bool RootAsArray;
    std::vector<std::string> Expected; // the last entry stands for any exception's text when it is "raised"
  };
  // One short: every array token still reads, then the reader raises. Two short: the last int32 is
  // lost before it raises. Cut: the last int32 is lost and reading ends quietly.
  std::vector<std::string> oneShortTokens = tokens;
  oneShortTokens.push_back("raised");
  std::vector<std::string> twoShortTokens(tokens.begin(), tokens.end() - 1);
  twoShortTokens.push_back("raised");
  std::vector<std::string> cutTokens(tokens.begin(), tokens.end() - 1);
  cutTokens.push_back("end");
  const TCase cases[] = {{"whole", whole, false, wholeTokens},
                         {"root as array", root, true, rootTokens},
                         {"terminator inside a number", oneShort, false, oneShortTokens},
                         {"past the array", twoShort, false, twoShortTokens},
                         {"cut inside a number", cut, false, cutTokens}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream memory(c.Bytes);
    vtest::TPlainStream plain(c.Bytes);
    // The memory stream and the plain stream must agree exactly, message texts included, before
    // the tokens are checked against the case.
    const std::vector<std::string> inPlace = ReadAllTokens(memory, c.RootAsArray);
    EXPECT_EQ(inPlace, ReadAllTokens(plain, c.RootAsArray));
    ASSERT_EQ(inPlace.size(), c.Expected.size());
    for (size_t i = 0; i < inPlace.size(); ++i)
      if (c.Expected[i] == "raised")
        EXPECT_TRUE(inPlace[i].starts_with("raised: ")) << inPlace[i];
      else
        EXPECT_EQ(inPlace[i], c.Expected[i]);
  }
}

TEST(BsonReader, SkipMovesPastDocumentsStringsAndBinaryData) {
  bson_t* scope = BCON_NEW("v", BCON_UTF8("1"));
  // Nested containers, a string, binary data, code with scope, then a last int32 to show where
  // skipping lands.
  bson_t* document = BCON_NEW("o", "{", "x", "[", BCON_INT32(1), BCON_UTF8("deep"), "]", "}", "s", BCON_UTF8("text"),
                              "b", BCON_BIN(BSON_SUBTYPE_BINARY, (const uint8_t*)"abc", 3), "w",
                              BCON_CODEWSCOPE("f()", scope), "last", BCON_INT32(9));
  TBytesStream stream(BytesOf(document));
  TBsonReader reader(&stream);
  // Moves onto StartObject, so each later Read gives the next name.
  reader.Read();
  const std::pair<const char*, TJsonToken> skips[] = {{"o", TJsonToken::EndObject},
                                                        {"s", TJsonToken::String},
                                                        {"b", TJsonToken::Bytes},
                                                        {"w", TJsonToken::CodeWScope}};
  for (auto [name, token] : skips) {
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(reader.Value().AsString(), name);
    reader.Skip();
    EXPECT_EQ(reader.TokenType(), token) << name;
    // Skipping a container lands on its End token; skipping a scalar leaves the reader on that
    // value's token with no value kept.
    EXPECT_TRUE(reader.Value().IsEmpty() || token == TJsonToken::EndObject) << name;
  }
  reader.Read();
  EXPECT_EQ(reader.Value().AsString(), "last");
  reader.Read();
  EXPECT_EQ(reader.Value().AsInteger(), 9);
  reader.Read();
  EXPECT_EQ(reader.TokenType(), TJsonToken::EndObject);
  // Skipping the root right after Rewind goes to its EndObject, and nothing follows.
  reader.Rewind();
  reader.Read();
  reader.Skip();
  EXPECT_EQ(reader.TokenType(), TJsonToken::EndObject);
  EXPECT_FALSE(reader.Read());
  bson_destroy(document);
  bson_destroy(scope);
}

TEST(BsonRoundTrip, FixtureComesBackWithNumbersInTheirValueText) {
  std::string expected = ReadFixture();
  // Numbers come back as the text of their double value, so 1.50 returns as 1.5 and 1E3 as 1000;
  // only the first match of each is replaced.
  for (auto [from, to] : {std::pair{"1.50", "1.5"}, std::pair{"1E3", "1000"}})
    expected.replace(expected.find(from), std::string_view(from).size(), to);
  const auto tree = ReadTree(OurBson(ReadFixture()));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->ToString(), expected);
  // A string deep in the fixture must survive the trip exactly.
  EXPECT_EQ(CheckedCast<TJSONObject>(tree.get())->GetLastValue("Type")->Value(), "Vantrel.Materials.TLitMaterial");
}

TEST(BsonRoundTrip, TypedTokensComeBackThroughOurWriterAndReader) {
  TBytesStream stream;
  {
    TBsonWriter writer(&stream);
    writer.WriteStartArray();
    // A char is written as its UTF-8 string.
    writer.WriteValue(U'\u00FC');
    writer.WriteValue(uint8_t(200));
    // 2^63 as uint64 comes back as an int64 with the same bits, INT64_MIN.
    writer.WriteValue(uint64_t(1) << 63);
    writer.WriteValue(0.1f);
    // A GUID becomes 16 bytes with its first three fields in little-endian order, as the expected
    // token shows: 00112233 becomes 33 22 11 00.
    writer.WriteValue(TGUID::Create("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    writer.WriteValue(UnixToDateTime(1700000000));
    // A DBRef with an empty id reads back with an all-zero Oid.
    writer.WriteValue(TJsonDBRef{"c", {}});
    writer.WriteValue(TJsonCodeWScope{"f()", {{"a", "1"}}});
    writer.WriteCode("g()");
    writer.WriteUndefined();
    writer.WriteMinKey();
    writer.WriteMaxKey();
    writer.WriteEndArray();
  }
  TBytesStream input(stream.Bytes());
  // The array was written as the root, so the reader is told to expect one.
  TBsonReader reader(&input, true);
  std::vector<std::string> tokens;
  while (reader.Read())
    tokens.push_back(OurToken(reader));
  EXPECT_EQ(tokens, (std::vector<std::string>{"StartArray", "String \xC3\xBC", "Integer 200",
                                              "Integer -9223372036854775808", "Float 0.10000000149011612",
                                              "Bytes 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF ",
                                              "Date 1700000000", "DBRef c 000000000000000000000000",
                                              "CodeWScope f() a=1", "String g()", "Undefined", "MinKey", "MaxKey",
                                              "EndArray"}));
}

// The faults this codec does not repeat: each row builds bytes or writes values and checks the
// sound outcome.
TEST(BsonSound, Behaviours) {
  // 1. A body cut anywhere yields no tree.
  const TBytes body = OurBson(ReadFixture());
  // Every prefix shorter than the whole must give no tree, or at most a reader exception, never a
  // partial tree.
  for (size_t size = 0; size < body.size(); ++size) {
    const TBytes cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(size));
    try {
      EXPECT_EQ(ReadTree(cut), nullptr) << size;
    } catch (const EJsonReaderException&) {
    }
  }

  // 2. Lengths from the data are checked before use.
  struct TLengthCase {
    const char* Name;
    std::function<void(TBytes&)> Damage;
    const char* Message; // null: the token stream simply ends
  };
  const TBytes strings = OurBson(R"({"s":"abc","t":{"u":1}})");
  // Offsets: 0 length, 4 type, 5 "s", 7 string length, 11 "abc", 15 type 3, 16 "t", 18 length.
  const auto setInt32 = [](TBytes& ABytes, size_t AOffset, int32_t AValue) {
    for (int i = 0; i < 4; ++i)
      ABytes[AOffset + i] = static_cast<uint8_t>(uint32_t(AValue) >> (8 * i));
  };
  // A non-null message means an exception is expected whose text is exactly that, the empty text
  // for the first, second and fourth cases; null means reading must end quietly with no token.
  // Byte 15 is the type of "t", made unknown.
  const TLengthCase lengthCases[] = {
      {"string length 0", [&](TBytes& b) { setInt32(b, 7, 0); }, ""},
      {"string length negative", [&](TBytes& b) { setInt32(b, 7, -5); }, ""},
      {"string past its container", [&](TBytes& b) { setInt32(b, 7, 1000); }, "Nach Ende des aktuellen Container-Kontexts gelesen"},
      {"string past the stream", [&](TBytes& b) {
         setInt32(b, 0, 100000);
         setInt32(b, 7, 50000);
       }, ""},
      {"container length below 5", [&](TBytes& b) { setInt32(b, 18, 2); }, "Nach Ende des aktuellen Container-Kontexts gelesen"},
      {"container past its parent", [&](TBytes& b) { setInt32(b, 18, 200); }, "Nach Ende des aktuellen Container-Kontexts gelesen"},
      {"outermost length below 5", [&](TBytes& b) { setInt32(b, 0, 4); }, "Nach Ende des aktuellen Container-Kontexts gelesen"},
      {"outermost length beyond the data", [&](TBytes& b) { setInt32(b, 0, 100000); }, nullptr},
      {"unknown element type", [&](TBytes& b) { b[15] = 0x13; }, "unsupported BSON element type 0x13"},
  };
  for (const TLengthCase& c : lengthCases) {
    SCOPED_TRACE(c.Name);
    TBytes damaged = strings;
    c.Damage(damaged);
    TBytesStream stream(damaged);
    TBsonReader reader(&stream);
    try {
      while (reader.Read()) {
      }
      EXPECT_EQ(c.Message, nullptr);
      EXPECT_EQ(reader.TokenType(), TJsonToken::None);
    } catch (const EJsonReaderException& e) {
      ASSERT_NE(c.Message, nullptr) << e.Message();
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  {
    // Binary "b": the 4-byte length sits at offset 7, after the length, type and "b" with its NUL.
    bson_t* binary = BCON_NEW("b", BCON_BIN(BSON_SUBTYPE_BINARY, (const uint8_t*)"abcd", 4));
    TBytes damaged = BytesOf(binary);
    setInt32(damaged, 7, 0x7FFFFFF0);
    TBytesStream stream(damaged);
    TBsonReader reader(&stream);
    reader.Read();
    reader.Read();
    // The first two reads give StartObject and the name; the third meets the length of nearly 2^31
    // and must raise.
    EXPECT_THROW(reader.Read(), EJsonReaderException);
    bson_destroy(binary);
  }

  // 3. Old binary data is written in the standard layout.
  {
    // Our old-style binary must equal libbson's bytes for subtype 2.
    const uint8_t data[] = {9, 8, 7};
    bson_t* expected = bson_new();
    bson_append_binary(expected, "b", -1, BSON_SUBTYPE_BINARY_DEPRECATED, data, 3);
    TBytesStream stream;
    {
      TBsonWriter writer(&stream);
      writer.WriteStartObject();
      writer.WritePropertyName("b");
      writer.WriteValue(TBytes{9, 8, 7}, TJsonBinaryType::BinaryOld);
      writer.WriteEndObject();
    }
    EXPECT_EQ(Hex(stream.Bytes()), Hex(BytesOf(expected)));
    bson_destroy(expected);
  }

  // 4. A Cardinal above the int32 range keeps its value.
  {
    TBytesStream stream;
    {
      TBsonWriter writer(&stream);
      writer.WriteStartArray();
      // 3000000000 does not fit an int32, so it goes as int64, while 7 stays an int32.
      writer.WriteValue(uint32_t(3000000000u));
      writer.WriteValue(uint32_t(7));
      writer.WriteEndArray();
    }
    bson_t* expected = BCON_NEW("0", BCON_INT64(3000000000), "1", BCON_INT32(7));
    EXPECT_EQ(Hex(stream.Bytes()), Hex(BytesOf(expected)));
    bson_destroy(expected);
  }

  // 5. Integers a double cannot hold go as int64; everything else stays a double.
  {
    // 2^53 + 1 has no exact double, so it goes as int64; 2^53 itself and 3 are exact doubles.
    const TBytes bytes = OurBson(R"({"big":9007199254740993,"two53":9007199254740992,"x":3})");
    bson_t* expected = BCON_NEW("big", BCON_INT64(9007199254740993), "two53", BCON_DOUBLE(9007199254740992.0), "x",
                                BCON_DOUBLE(3));
    EXPECT_EQ(Hex(bytes), Hex(BytesOf(expected)));
    // Read back, the double 2^53 prints as 9.007199254740992E15, while the int64 keeps its integer
    // text.
    EXPECT_EQ(ReadTree(bytes)->ToString(), R"({"big":9007199254740993,"two53":9.007199254740992E15,"x":3})");
    bson_destroy(expected);
  }

  // 6. A document past 2 GiB raises rather than writing a wrapped length.
  {
    // Counts bytes without keeping them, so 2 GiB can be written with little memory.
    TDiscardStream stream;
    TBsonWriter writer(&stream);
    // 32 blocks of 64 MiB are 2^31 bytes of payload, one past the largest int32, before any
    // header.
    const TBytes block(64 << 20);
    writer.WriteStartArray();
    for (int i = 0; i < 32; ++i)
      writer.WriteValue(block);
    try {
      // The total is only known when the array closes, and that is where the exception is
      // expected.
      writer.WriteEndArray();
      ADD_FAILURE() << "no exception";
    } catch (const EJsonWriterException& e) {
      EXPECT_EQ(e.Message(), "BSON value or document larger than 2 GiB");
    }
  }
}

} // namespace
} // namespace vantrel
