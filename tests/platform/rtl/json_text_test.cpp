/*
 * Tests a pull-style JSON tokenizer and the writers that take its tokens. The reader steps through
 * tokens with Read and reports each token's type, depth and typed value. On malformed text it
 * raises with a line and column. A tree builder and a text writer take tokens through WriteToken,
 * either one at a time in a loop or a whole subtree from a single call. A shared fixture file is
 * checked against its canonical rewrite. Parsing from streams is checked both for sized streams
 * read from their current position and for streams that cannot report a size.
 */
#include "rtl/json_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace rtl {
namespace {

std::string ReadDefinitionFixture() {
  // From the source root, not __FILE__: a compiler cache may record the file name relative to the
  // build directory.
  const auto path = std::filesystem::path(VANTREL_SOURCE_ROOT) / "tests/platform/rtl/data/definition.json";
  // Binary mode keeps the fixture's bytes, line endings included, so the comparisons against it
  // hold byte for byte.
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The fixture as a token copy writes it: numbers in the text of their value, "-0" being the
// integer 0.
std::string CanonicalFixture() {
  std::string text = ReadDefinitionFixture();
  // Each replacement changes only the first match. text.find must find it, since
  // std::string::replace throws std::out_of_range when the position is npos. The colon and comma
  // around "-0" limit that change to a property value of exactly -0.
  for (auto [from, to] : {std::pair{"1.50", "1.5"}, std::pair{"1E3", "1000"}, std::pair{":-0,", ":0,"}})
    text.replace(text.find(from), std::string_view(from).size(), to);
  return text;
}

// A stream that cannot tell its size, like a decompressor.
class TSizelessStream : public TStream {
public:
  explicit TSizelessStream(std::string AText) : FInner(AText) {}
  // Hands back at most 3 bytes per call, so a consumer must keep reading after short reads instead
  // of expecting the requested count.
  int64_t Read(void* ABuffer, int64_t ACount) override { return FInner.Read(ABuffer, std::min<int64_t>(ACount, 3)); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return FInner.Seek(AOffset, AOrigin); }
  // A size of -1 leaves a consumer no length to preallocate, so it must read until Read returns
  // nothing.
  int64_t GetSize() override { return -1; }

private:
  TStringStream FInner;
};

TEST(JsonTextReader, FeedsTheTreeBuilderTheSameTreeAsTheParser) {
  const std::string text = ReadDefinitionFixture();
  TJsonTextReader reader(text);
  TJsonObjectWriter writer;
  // Every token is fed, end tokens included, so the tree builder sees the same token sequence the
  // text writer would.
  while (reader.Read())
    writer.WriteToken(reader);
  ASSERT_NE(writer.GetJSON(), nullptr);
  // The parser is given the canonical text, so the trees agree only if the tree builder's value
  // for 1.50, 1E3 and -0 prints as the parser's does for 1.5, 1000 and 0.
  EXPECT_EQ(writer.GetJSON()->ToString(), TJSONValue::ParseJSONValue(CanonicalFixture(), true)->ToString());
}

TEST(JsonTextReader, TokensDepthsAndNumberKinds) {
  // 1 and 3000000000 both give Integer tokens, the second as Int64 because it exceeds the 32-bit
  // range. 9223372036854775808 is one past the largest Int64, so it falls back to a Double. Start
  // and end tokens sit at their container's outer depth, and names and elements one deeper: "b":{}
  // gives StartObject and EndObject both at depth 1.
  TJsonTextReader reader(R"({"a":[1,3000000000,1.5,9223372036854775808,"s",true,null],"b":{}})");
  struct TExpected {
    TJsonToken Token;
    int Depth;
    std::string Value;
  };
  const TExpected expected[] = {
      {TJsonToken::StartObject, 0, ""},          {TJsonToken::PropertyName, 1, "a"},
      {TJsonToken::StartArray, 1, ""},           {TJsonToken::Integer, 2, "Integer 1"},
      {TJsonToken::Integer, 2, "Int64 3000000000"}, {TJsonToken::Float, 2, "Double 1.5"},
      {TJsonToken::Float, 2, "Double 9.22337203685478E18"}, {TJsonToken::String, 2, "string s"},
      {TJsonToken::Boolean, 2, "Boolean True"},  {TJsonToken::Null, 2, ""},
      {TJsonToken::EndArray, 1, ""},             {TJsonToken::PropertyName, 1, "b"},
      {TJsonToken::StartObject, 1, ""},          {TJsonToken::EndObject, 1, ""},
      {TJsonToken::EndObject, 0, ""},
  };
  for (const TExpected& e : expected) {
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(reader.TokenType(), e.Token) << JsonTokenName(e.Token);
    EXPECT_EQ(reader.Depth(), e.Depth) << JsonTokenName(e.Token);
    const TValue& v = reader.Value();
    if (e.Token == TJsonToken::PropertyName) {
      EXPECT_EQ(v.AsString(), e.Value);
    } else if (!v.IsEmpty()) {
      EXPECT_EQ(std::string(v.TypeName()) + " " + v.AsString(), e.Value);
    }
  }
  EXPECT_FALSE(reader.Read());
  // Once the input is used up, Read returns false and the token type returns to None.
  EXPECT_EQ(reader.TokenType(), TJsonToken::None);
}

TEST(JsonTextReader, ErrorsRaiseWithLineAndColumn) {
  struct TCase {
    std::string Text;
    size_t Line, Column;
  };
  const TCase cases[] = {
      {"", 1, 1},          {"{", 1, 2},         {"{\"a\":}", 1, 6}, {"[1,]", 1, 4},  {"{'a':1}", 1, 2},
      {"01", 1, 2},        {".5", 1, 1},        {"1.", 1, 3},       {"NaN", 1, 1},   {"\"\\x\"", 1, 2},
      {"\"a\tb\"", 1, 3},  {"{} x", 1, 4},      {"[\n1\n2]", 3, 1}, {"1e400", 1, 1},
      {std::string(4097, '['), 1, 4097},
  };
  for (const TCase& c : cases) {
    // Only the first 12 characters are traced, so the 4097-bracket case does not flood the failure
    // output.
    SCOPED_TRACE(c.Text.substr(0, 12));
    TJsonTextReader reader(c.Text);
    try {
      while (reader.Read()) {
      }
      // Reached only when the whole text was read without raising.
      ADD_FAILURE() << "no exception";
    } catch (const EJsonReaderException& e) {
      EXPECT_EQ(e.LineNumber(), c.Line) << e.Message();
      EXPECT_EQ(e.LinePosition(), c.Column) << e.Message();
    }
  }
}

TEST(JsonTextReader, SkipPassesOverValuesAndRewindStartsOver) {
  TJsonTextReader reader(R"({"a":{"x":[1,{"y":2}]},"b":[3],"c":4})");
  reader.Read();
  reader.Read();
  // The reader is on the name "a". Skip passes over that name's value and stops on the value's
  // last token, the EndObject closing {"x":[1,{"y":2}]}.
  reader.Skip();
  EXPECT_EQ(reader.TokenType(), TJsonToken::EndObject);
  reader.Read();
  EXPECT_EQ(reader.Value().AsString(), "b");
  reader.Read();
  // On the StartArray of "b", Skip stops on the matching EndArray, and the next Read gives the
  // name "c".
  reader.Skip();
  EXPECT_EQ(reader.TokenType(), TJsonToken::EndArray);
  reader.Read();
  EXPECT_EQ(reader.Value().AsString(), "c");
  reader.Rewind();
  ASSERT_TRUE(reader.Read());
  EXPECT_EQ(reader.TokenType(), TJsonToken::StartObject);
  // After Rewind, Skip on the root StartObject consumes the whole document, so no token is left to
  // read.
  reader.Skip();
  EXPECT_EQ(reader.TokenType(), TJsonToken::EndObject);
  EXPECT_FALSE(reader.Read());
}

TEST(JsonWriteToken, BothFormsCopyTheDocumentExactly) {
  const std::string expected = CanonicalFixture();
  {
    TJsonTextReader reader(ReadDefinitionFixture());
    TJsonTextWriter writer;
    while (reader.Read())
      writer.WriteToken(reader);
    EXPECT_EQ(writer.Text(), expected);
  }
  {
    TJsonTextReader reader(ReadDefinitionFixture());
    TJsonTextWriter writer;
    reader.Read();
    // After one Read the reader is on the root StartObject. A single WriteToken copies the whole
    // subtree and leaves the reader on the matching EndObject.
    writer.WriteToken(reader);
    EXPECT_EQ(writer.Text(), expected);
    EXPECT_EQ(reader.TokenType(), TJsonToken::EndObject);
    EXPECT_FALSE(reader.Read());
  }
  {
    // A single call on a reader that has not started reads first.
    TJsonTextReader reader(ReadDefinitionFixture());
    TJsonTextWriter writer;
    writer.WriteToken(reader);
    EXPECT_EQ(writer.Text(), expected);
  }
}

TEST(JsonWriteToken, PropertyNameTakesItsValueAndNoChildrenCopiesOneToken) {
  TJsonTextReader reader(R"({"a":[1,2],"b":3})");
  TJsonTextWriter writer;
  reader.Read();
  // With children turned off, only the opening brace is written.
  writer.WriteToken(reader, false);
  reader.Read();
  // On the name "a", WriteToken writes the name and its whole array value. It leaves the reader on
  // the array's EndArray.
  writer.WriteToken(reader);
  EXPECT_EQ(reader.TokenType(), TJsonToken::EndArray);
  reader.Read();
  // On "b" it writes the name and the scalar 3, leaving the reader on that Integer token.
  writer.WriteToken(reader);
  EXPECT_EQ(reader.TokenType(), TJsonToken::Integer);
  reader.Read();
  // The final EndObject is copied alone and closes the object the first call opened.
  writer.WriteToken(reader);
  EXPECT_EQ(writer.Text(), R"({"a":[1,2],"b":3})");
}

TEST(JsonTextWriter, IndentedTextIsPinned) {
  TJsonTextWriter writer;
  writer.SetFormatting(TJsonFormatting::Indented);
  // The reader is never started, so WriteToken reads first and copies the whole document. The
  // temporary reader lives to the end of the full expression.
  writer.WriteToken(*std::make_unique<TJsonTextReader>(
      R"({"a":1,"b":[true,null,{"c":"x"}],"e":{},"f":[],"g":{"h":[[]]},"i":0.5})"));
  // Each level indents by four spaces, a colon is followed by one space, and an empty object or
  // array stays on one line as {} or [].
  EXPECT_EQ(writer.Text(), "{\n"
                           "    \"a\": 1,\n"
                           "    \"b\": [\n"
                           "        true,\n"
                           "        null,\n"
                           "        {\n"
                           "            \"c\": \"x\"\n"
                           "        }\n"
                           "    ],\n"
                           "    \"e\": {},\n"
                           "    \"f\": [],\n"
                           "    \"g\": {\n"
                           "        \"h\": [\n"
                           "            []\n"
                           "        ]\n"
                           "    },\n"
                           "    \"i\": 0.5\n"
                           "}");
}

TEST(JsonTextWriter, EscapesOnRequestAndWritesOntoAStream) {
  TStringStream stream;
  {
    TJsonTextWriter writer(stream);
    writer.SetStringEscapeHandling(TJsonStringEscapeHandling::EscapeNonAscii);
    writer.WriteStartObject();
    writer.WritePropertyName("\xC3\xBC");
    writer.WriteValue("\xF0\x9F\x98\x80/\x01");
    writer.WritePropertyName("raw");
    // Raw text is inserted verbatim, its spaces included, after the property name's colon.
    writer.WriteRawValue("[1, 2]");
    writer.WriteEndObject();
    writer.Flush();
    // The stream is checked after Flush, while the writer still exists.
    EXPECT_EQ(stream.DataString(), R"({"\u00FC":"\uD83D\uDE00/\u0001","raw":[1, 2]})");
  }
}

TEST(JsonParseStream, ReadsTheWholeStreamFromItsPosition) {
  TStringStream memory("xx[1,{\"a\":2}]");
  memory.SetPosition(2);
  // Parsing begins at position 2, past the "xx", and leaves the position at the stream's end.
  EXPECT_EQ(TJSONValue::ParseJSONValue(memory)->ToString(), R"([1,{"a":2}])");
  EXPECT_EQ(memory.GetPosition(), memory.GetSize());

  TSizelessStream sizeless(ReadDefinitionFixture());
  // This parse must print the raw fixture, with 1.50, 1E3 and -0 as written, whereas the token
  // copy at the top of this file gives the canonical spellings.
  EXPECT_EQ(TJSONValue::ParseJSONValue(sizeless, true)->ToString(), ReadDefinitionFixture());

  TSizelessStream bad("[1,");
  // Truncated input yields nullptr here rather than an exception.
  EXPECT_EQ(TJSONValue::ParseJSONValue(bad), nullptr);

  TSizelessStream forReader("{\"k\":[true]}");
  TJsonTextReader reader(forReader);
  TJsonObjectWriter writer;
  // The stream-backed reader is not started, so WriteToken reads it through the 3-byte chunks
  // first.
  writer.WriteToken(reader);
  EXPECT_EQ(writer.GetJSON()->ToString(), "{\"k\":[true]}");
}

} // namespace
} // namespace rtl
