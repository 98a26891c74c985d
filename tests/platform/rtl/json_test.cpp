/*
 * Tests the JSON library through its public calls: parsing text into trees of TJSONValue nodes,
 * reading and editing those trees, writing them back, and the number and string codecs underneath.
 * Most tests parse a text, reach typed nodes through As, and compare ToString with the input, so a
 * round trip must keep member order, repeated names and the exact number text. The float-text and
 * float-reading tests check the library's codecs against std::to_chars and std::from_chars over
 * fixed lists, edge sweeps and seeded random values. The pool tests change the tree limit through
 * TJSONValue::SetMaxTreeBytes and put the saved value back at their end.
 */
#include "rtl/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <thread>
#include <type_traits>
#include <vector>

#include "rtl/json_format.h"
#include "rtl/json_pool.h"
#include "rtl/json_stream.h"

namespace rtl {
namespace {

// The file is read in binary mode so line endings stay exactly as stored, because the round trip
// compares bytes. If the file cannot be opened, no bytes are copied and the result is empty, which
// the first test catches with ASSERT_FALSE.
std::string ReadFixture() {
  // From the source root, not __FILE__: a compiler cache may record the file name relative to the
  // build directory.
  const auto path = std::filesystem::path(VANTREL_SOURCE_ROOT) / "tests/platform/rtl/data/definition.json";
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Dereferences the result of CheckedCast, which throws EInvalidCast for a node of the wrong kind,
// so a test fails at the cast rather than on a null reference.
template <class T> T& As(TJSONValue* AValue) {
  return *CheckedCast<T>(AValue);
}

TEST(Json, FixtureRoundTripKeepsOrderRepeatsAndNumberText) {
  const std::string text = ReadFixture();
  ASSERT_FALSE(text.empty());
  // Passing true makes a malformed fixture raise with its offset instead of returning null, which
  // would crash the checks below.
  auto root = TJSONValue::ParseJSONValue(text, true);
  EXPECT_EQ(root->ToString(), text);
  // A second parse of the written text must give the same bytes again, so writing is stable and
  // not only a copy of the input.
  EXPECT_EQ(TJSONValue::ParseJSONValue(root->ToString())->ToString(), text);

  auto& object = As<TJSONObject>(root.get());
  // GetValue returns the first pair with a repeated name and GetLastValue the last; neither
  // collapses duplicates.
  EXPECT_EQ(object.GetValue("Type")->Value(), "Vantrel.DefTypes.TMaterialDef");
  EXPECT_EQ(object.GetLastValue("Type")->Value(), "Vantrel.Materials.TLitMaterial");
  // Pairs counts from zero, so index 2 is the third pair, which is where the repeated name sits in
  // the fixture.
  EXPECT_EQ(object.Pairs(2)->Name(), "Type");
  // Escapes in the fixture decode into raw bytes here, including a control byte, while ToString
  // above still wrote them back exactly as they appeared.
  EXPECT_EQ(object.GetValue("Name")->Value(), "Brücke \"Nord\"\\Süd\n\tLinie\x01");
  EXPECT_EQ(object.GetValue("Emoji")->Value(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(object.GetValue("Missing"), nullptr);
  EXPECT_EQ(object.GetLastValue("Missing"), nullptr);

  auto& params = As<TJSONObject>(object.GetValue("Params"));
  // Number text is kept as read rather than normalised: "1.50" keeps its trailing zero, "-0" keeps
  // its sign and "1E3" keeps its exponent form.
  const std::pair<const char*, const char*> numbers[] = {
      {"Opacity", "1.50"}, {"Count", "3"}, {"Zero", "-0"}, {"Scale", "1E3"}, {"Factor", "0.1234567"}};
  for (const auto& [name, number] : numbers)
    EXPECT_EQ(As<TJSONNumber>(params.GetValue(name)).Value(), number) << name;
  EXPECT_EQ(As<TJSONObject>(params.GetValue("Empty")).Count(), 0);
  EXPECT_EQ(As<TJSONArray>(params.GetValue("None")).Count(), 0);
  auto& child = As<TJSONObject>(As<TJSONArray>(object.GetValue("Children")).Items(0));
  EXPECT_EQ(child.GetValue("Owner")->Value(), "root");
  EXPECT_EQ(child.GetLastValue("Owner")->Value(), "parent");

  // Clone must copy the kept number text and pair order as well, not only the values.
  EXPECT_EQ(root->Clone()->ToString(), text);
}

TEST(Json, KindsByClassAndCheckedCast) {
  // The array holds one literal of each kind in a fixed order, so names[i] and values[i] line up
  // with Items(i).
  auto root = TJSONValue::ParseJSONValue(R"([1,"a",true,false,null,{},[]])", true);
  const auto& array = As<TJSONArray>(root.get());
  const char* names[] = {"TJSONNumber", "TJSONString", "TJSONTrue", "TJSONFalse",
                         "TJSONNull",   "TJSONObject", "TJSONArray"};
  for (int i = 0; i < array.Count(); ++i)
    EXPECT_EQ(array.Items(i)->ClassName(), names[i]);
  // TJSONTrue counts as a TJSONBool for both Is and the checked cast, so a caller can test for
  // either literal with one type.
  EXPECT_TRUE(array.Items(2)->Is<TJSONBool>());
  EXPECT_TRUE(As<TJSONBool>(array.Items(2)).AsBoolean());
  EXPECT_THROW(As<TJSONString>(array.Items(0)), EInvalidCast);
  // Items checks both ends: 7 equals Count and -1 is below zero, and both raise instead of reading
  // outside the list.
  EXPECT_THROW(array.Items(7), EArgumentOutOfRangeException);
  EXPECT_THROW(array.Items(-1), EArgumentOutOfRangeException);
  // An object or an array gives an empty Value; only scalars have a text value.
  const char* values[] = {"1", "a", "true", "false", "null", "", ""};
  for (int i = 0; i < array.Count(); ++i)
    EXPECT_EQ(array.Items(i)->Value(), values[i]);
}

TEST(Json, OwnershipRemoveAndClone) {
  auto object = TJSONObject::Create();
  // AddPair returns the object, so calls chain. A second "a" is appended rather than replacing the
  // first, and the float 0.1f is written with the float's shortest digits, "0.1".
  object->AddPair("a", 1).AddPair("b", "x").AddPair("a", true).AddPair("c", 2.5).AddPair("d", 0.1f);
  EXPECT_EQ(object->ToString(), R"({"a":1,"b":"x","a":true,"c":2.5,"d":0.1})");
  // The copy is taken before the removal and must keep all five pairs, so Clone shares no pair
  // list with its source.
  auto copy = object->Clone();
  // RemovePair takes out only the first pair with that name and hands it to the caller, who now
  // owns it; the later "a" stays in place.
  auto removed = object->RemovePair("a");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->JsonValue()->Value(), "1");
  EXPECT_EQ(object->ToString(), R"({"b":"x","a":true,"c":2.5,"d":0.1})");
  // A name that does not exist gives null rather than raising.
  EXPECT_EQ(object->RemovePair("zz"), nullptr);
  EXPECT_EQ(copy->ToString(), R"({"a":1,"b":"x","a":true,"c":2.5,"d":0.1})");

  auto array = TJSONArray::Create();
  // The 64-bit value 1 << 40 is written in full as 1099511627776, and the double 1.0 is written as
  // "1" with no point.
  array->Add("s").Add(int32_t(-7)).Add(int64_t(1) << 40).Add(1.0).Add(false).Add(TJSONNull::Create());
  EXPECT_EQ(array->ToString(), R"(["s",-7,1099511627776,1,false,null])");
  // Remove returns the item it took out and shifts the later items down, leaving five.
  auto item = array->Remove(1);
  EXPECT_EQ(item->Value(), "-7");
  EXPECT_EQ(array->Count(), 5);
  // After the removal the valid indexes are 0 to 4, so index 5 is now out of range.
  EXPECT_THROW(array->Remove(5), EArgumentOutOfRangeException);
  // Adding 100 items grows the list to 105, so index 104 is the last one added, 99.
  for (int i = 0; i < 100; ++i)
    array->Add(i);
  EXPECT_EQ(array->Items(104)->Value(), "99");
}

TEST(Json, AsciiWriterEscapesOutsidePrintableAscii) {
  auto value = TJSONString::Create("\xC3\xBC \xF0\x9F\x98\x80 \x01 / \" \\ \b\f\n\r\t \x1F");
  EXPECT_EQ(value->ToJSON(), R"("\u00FC \uD83D\uDE00 \u0001 / \" \\ \b\f\n\r\t \u001F")");
  // ToString keeps the UTF-8 bytes as they are but still escapes control characters, the quote and
  // the backslash, so its output is valid JSON but not pure ASCII.
  EXPECT_EQ(value->ToString(), "\"\xC3\xBC \xF0\x9F\x98\x80 \\u0001 / \\\" \\\\ \\b\\f\\n\\r\\t \\u001F\"");
  const auto bytes = value->ToBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), value->ToJSON());
  // The escaped ASCII text must decode back to the same UTF-8 bytes.
  EXPECT_EQ(TJSONValue::ParseJSONValue(value->ToJSON())->Value(), value->Value());
}

TEST(Json, ParseFailuresGiveNullOrTheOffset) {
  // 4097 nested lists are one level more than the parser accepts; the error falls on the last
  // opening bracket, at offset 4096.
  const std::string deep = std::string(4097, '[') + std::string(4097, ']');
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},         {"{", 1},           {R"({"a":})", 5}, {"[1,]", 3},       {"{'a':1}", 1},
      {"01", 1},       {".5", 0},          {"1.", 2},        {"NaN", 0},        {R"("\x")", 1},
      {"\"a\tb\"", 2}, {"{} x", 3},        {deep, 4096},     {"[1 2]", 3},      {R"({"a" 1})", 5},
      {"-", 1},        {"1e", 2},          {"tru", 0},       {"\"abc", 4},      {R"("\u12G4")", 5},
      {"[1,2,]", 5},   {R"({"a":1,})", 7}, {"\x01", 0},      {"[\"a\" , ]", 7},
  };
  for (const auto& [text, offset] : cases) {
    // Without ARaiseExc every bad text gives null, and none of them may throw.
    EXPECT_EQ(TJSONValue::ParseJSONValue(text), nullptr) << text;
    try {
      TJSONValue::ParseJSONValue(text, true);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const EJSONParseException& e) {
      EXPECT_EQ(e.Offset(), offset) << text << ": " << e.Message();
      // Every case is on one line, so the line is 1 and the column is the zero-based offset plus
      // one.
      EXPECT_EQ(e.Line(), 1u);
      EXPECT_EQ(e.Column(), offset + 1);
    }
  }
}

TEST(Json, ParseErrorReportsLineAndColumn) {
  try {
    TJSONValue::ParseJSONValue("{\n  \"a\": 1,\n  \"b\": ?\n}", true);
    FAIL();
  } catch (const EJSONParseException& e) {
    EXPECT_EQ(e.Line(), 3u);
    EXPECT_EQ(e.Column(), 8u);
    EXPECT_EQ(e.Offset(), 19u);
    EXPECT_EQ(e.Message(), "Unexpected character '?' at line 3, column 8 (offset 19)");
  }
}

TEST(Json, DeepestNestingParsesWritesAndFrees) {
  // 4096 nested lists is the deepest text accepted, and writing it and freeing it must also handle
  // that depth.
  const std::string text = std::string(4096, '[') + std::string(4096, ']');
  auto root = TJSONValue::ParseJSONValue(text, true);
  EXPECT_EQ(root->ToString(), text);
  // 4095 wrapping objects around an empty one also reach 4096 levels; one more wrapper is refused,
  // so objects and arrays share a single depth count.
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 4095; ++i)
      s += "{\"a\":";
    s += "{}";
    for (int i = 0; i < 4095; ++i)
      s += '}';
    return s;
  }();
  EXPECT_EQ(TJSONValue::ParseJSONValue(objects, true)->ToString(), objects);
  EXPECT_EQ(TJSONValue::ParseJSONValue("{\"a\":" + objects + "}"), nullptr);
}

TEST(Json, StringDecoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF\"bom\"", "bom"},
      {R"("a\/b")", "a/b"},
      {R"("\u00fc\u00FC")", "\xC3\xBC\xC3\xBC"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83Dx")", "\xEF\xBF\xBDx"},
      {R"("\uDE00\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\uD83D\u0041")", "\xEF\xBF\xBD"
                            "A"},
      {"\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"" + std::string(40, 'x') + "\\n\"", std::string(40, 'x') + "\n"},
      {"\"\\n" + std::string(40, 'x') + "\\n\"", "\n" + std::string(40, 'x') + "\n"},
      {"\"\\t\xC3\xBC\\u0041\xF0\x9F\x98\x80\xFF\\\"\"", "\t\xC3\xBC"
                                                         "A\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
  };
  // Decoded strings are measured first and written straight into their node, as values and as
  // member names alike.
  for (const auto& [text, value] : cases) {
    auto parsed = TJSONValue::ParseJSONValue(text, true);
    EXPECT_EQ(As<TJSONString>(parsed.get()).Value(), value) << text;
    // The byte order mark is removed because inside the object it would no longer be at the start
    // of the text.
    const std::string member = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
    auto object = TJSONValue::ParseJSONValue("{" + member + ":" + member + "}", true);
    const TJSONPair& pair = *As<TJSONObject>(object.get()).Pairs(0);
    EXPECT_EQ(pair.Name(), value) << text;
    EXPECT_EQ(As<TJSONString>(pair.JsonValue()).Value(), value) << text;
  }
  const uint8_t bytes[] = {'x', '[', '1', ']', 'y'};
  // The overload with an offset and a length reads bytes 1 to 3, "[1]", and ignores the bytes
  // around them.
  EXPECT_EQ(TJSONValue::ParseJSONValue(bytes, 1, 3, true)->ToString(), "[1]");
  // Offset 3 with length 3 would reach past the end of the 5-byte array, so it raises instead of
  // reading beyond it.
  EXPECT_THROW(TJSONValue::ParseJSONValue(bytes, 3, 3), EArgumentOutOfRangeException);
}

// Strings are scanned a block of bytes at a time (16, 8, then one by one near the end of the text):
// a byte of each kind at every place of a block, behind an escape or not, and sequences that
// straddle a block's end, read as they would one byte at a time.
TEST(Json, StringBytesAtEveryPlaceOfABlock) {
  const std::string replacement = "\xEF\xBF\xBD";
  // The leading escape shifts every later byte by two and makes the scan start again after an
  // escape, so both starting states are covered.
  for (const std::string lead : {"", "\\n"}) {
    const std::string decodedLead = lead.empty() ? "" : "\n";
    // Up to 40 plain bytes move the tested byte through every place of the 16- and 8-byte blocks.
    // One byte after it puts it near the end of the text, where the scan goes one byte at a time,
    // and 20 bytes after it keep it in the middle.
    for (size_t before = 0; before <= 40; ++before)
      for (const size_t after : {1, 20}) {
        const std::string head = "\"" + lead + std::string(before, 'a'), tail = std::string(after, 'z');
        // at is the offset of the tested byte within the text.
        const size_t at = head.size();
        const std::string where = "lead " + lead + ", " + std::to_string(before) + " before, " +
                                  std::to_string(after) + " after, byte ";
        for (const int byte : {0x00, 0x01, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x5B, 0x5C, 0x5D, 0x7F, 0x80, 0xBF,
                               0xC3, 0xF4, 0xFF}) {
          const std::string text = head + char(byte) + tail + "\"";
          SCOPED_TRACE(where + std::to_string(byte));
          const std::unique_ptr<TJSONValue> parsed = TJSONValue::ParseJSONValue(text);
          const std::string value = decodedLead + std::string(before, 'a');
          if (byte == '"' || byte == '\\' || byte < 0x20) {
            // The quote ends the string early, "\z" is no escape, a control character is refused.
            EXPECT_EQ(parsed, nullptr);
            try {
              TJSONValue::ParseJSONValue(text, true);
            } catch (const EJSONParseException& E) {
              // A quote ends the string at the byte itself, so the error is the 'z' at at + 1. A
              // backslash followed by 'z' and a control byte are both reported at the byte itself.
              EXPECT_EQ(E.Offset(), byte == '"' ? at + 1 : at) << E.Message();
            }
          } else {
            ASSERT_NE(parsed, nullptr);
            // Every byte from 0x80 on is ill-formed before 'z'.
            const std::string middle = byte >= 0x80 ? replacement : std::string(1, char(byte));
            EXPECT_EQ(As<TJSONString>(parsed.get()).Value(), value + middle + tail);
          }
        }
        // Well-formed sequences and escapes of every length, across the block's end.
        const std::pair<std::string, std::string> sequences[] = {
            {"\xC3\xBC", "\xC3\xBC"},
            {"\xE2\x82\xAC", "\xE2\x82\xAC"},
            {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
            {"\xF0\x9F\x98", replacement},
            {"\\u00fc", "\xC3\xBC"},
            {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
            {"\\\"", "\""},
        };
        for (const auto& [sequence, decoded] : sequences) {
          const std::unique_ptr<TJSONValue> parsed =
              TJSONValue::ParseJSONValue(head + sequence + tail + "\"");
          ASSERT_NE(parsed, nullptr) << where << sequence;
          EXPECT_EQ(As<TJSONString>(parsed.get()).Value(),
                    decodedLead + std::string(before, 'a') + decoded + tail)
              << where << sequence;
        }
        // Cut short anywhere, the string is unterminated at the end of the text.
        try {
          // Without the tested byte and the closing quote the string runs to the end of the text,
          // which is where the error must be reported whatever the alignment.
          TJSONValue::ParseJSONValue(head + tail, true);
          ADD_FAILURE() << where << "no exception";
        } catch (const EJSONParseException& E) {
          EXPECT_EQ(E.Offset(), head.size() + tail.size()) << where << E.Message();
          EXPECT_TRUE(E.Message().starts_with("Unterminated string")) << where << E.Message();
        }
      }
  }
}

TEST(Json, NumberTextOfValuesMadeInCode) {
  // Exponents from 15 up or below -5 are written in E form: 1e-5 is "0.00001" but 1e-6 is "1E-6",
  // and 999999999999999 stays plain while 1e15 becomes "1E15". The float 0.1f widened to a double
  // needs 17 digits to round-trip.
  const std::pair<double, const char*> doubles[] = {
      {3.0, "3"},
      {-12.0, "-12"},
      {0.5, "0.5"},
      {1e-5, "0.00001"},
      {1e-6, "1E-6"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {999999999999999.0, "999999999999999"},
      {0.0, "0"},
      {123.456, "123.456"},
      {0.1f, "0.10000000149011612"},
      {-2.5e-300, "-2.5E-300"},
  };
  for (const auto& [value, text] : doubles)
    EXPECT_EQ(TJSONNumber::Create(value)->Value(), text) << text;
  // A float keeps the float's shortest digits: 16777216 stays plain with exponent 7, and the
  // smallest subnormal is written "1E-45" because one digit is enough to read it back.
  const std::pair<float, const char*> floats[] = {
      {0.1f, "0.1"},
      {1e-5f, "0.00001"},
      {3e38f, "3E38"},
      {-0.0f, "-0"},
      {1.0f, "1"},
      {-16777215.0f, "-16777215"},
      {16777216.0f, "16777216"},
      {3e10f, "30000000000"},
      {1234.5677f, "1234.5677"},
      {0.000012345f, "0.000012345"},
      {1e14f, "100000000000000"},
      {1e15f, "1E15"},
      {-1.5e-6f, "-1.5E-6"},
      {1.4e-45f, "1E-45"},
      {0.75f, "0.75"},
  };
  for (const auto& [value, text] : floats)
    EXPECT_EQ(TJSONNumber::Create(value)->Value(), text) << text;
  // This integer cannot be held exactly in a double, and all of its digits must still be kept.
  EXPECT_EQ(TJSONNumber::Create(int64_t(-9007199254740993))->Value(), "-9007199254740993");
  // NaN and the infinities have no JSON text, so building a number from them raises.
  EXPECT_THROW(TJSONNumber::Create(std::nan("")), EJSONException);
  EXPECT_THROW(TJSONNumber::Create(std::numeric_limits<double>::infinity()), EJSONException);
  EXPECT_THROW(TJSONNumber::Create(-std::numeric_limits<float>::infinity()), EJSONException);

  auto vector = TJSONObject::Create();
  auto values = TJSONArray::Create();
  // A float array of whole values is written without points, in the form of the serialised vector
  // below.
  values->Add(1.0f).Add(2.0f).Add(3.0f).Add(1.0f);
  vector->AddPair("Class", "TVector3D").AddPair("FloatArrayValue", std::move(values));
  EXPECT_EQ(vector->ToString(), R"({"Class":"TVector3D","FloatArrayValue":[1,2,3,1]})");
}

TEST(Json, NumberConversions) {
  struct TCase {
    const char* Text;
    bool IntOk, Int64Ok, DoubleOk;
  };
  // AsInt accepts only texts that are whole numbers within int32: "1E3" is refused even though it
  // equals 1000. "3000000000" fits only in int64, one past the int64 maximum fits only in a
  // double, and 1e400 fits nowhere.
  const TCase cases[] = {
      {"42", true, true, true},
      {"-0", true, true, true},
      {"1.5", false, false, true},
      {"1E3", false, false, true},
      {"3000000000", false, true, true},
      {"-2147483648", true, true, true},
      {"9223372036854775808", false, false, true},
      {"1e400", false, false, false},
  };
  for (const auto& c : cases) {
    auto number = TJSONNumber::FromText(c.Text);
    EXPECT_EQ(number->Value(), c.Text);
    if (c.IntOk)
      EXPECT_NO_THROW(number->AsInt()) << c.Text;
    else
      EXPECT_THROW(number->AsInt(), EConvertError) << c.Text;
    if (c.Int64Ok)
      EXPECT_NO_THROW(number->AsInt64()) << c.Text;
    else
      EXPECT_THROW(number->AsInt64(), EConvertError) << c.Text;
    if (c.DoubleOk)
      EXPECT_NO_THROW(number->AsDouble()) << c.Text;
    else
      EXPECT_THROW(number->AsDouble(), EConvertError) << c.Text;
  }
  EXPECT_EQ(TJSONNumber::FromText("1E3")->AsDouble(), 1000.0);
  EXPECT_EQ(TJSONNumber::FromText("3000000000")->AsInt64(), 3000000000);
  // FromText accepts only JSON number grammar, so a plus sign, hex, leading whitespace, a leading
  // zero and a bare point all raise EJSONException rather than the EConvertError raised by the
  // conversions.
  for (const char* bad : {"", "01", ".5", "1.", "+1", "1e", "NaN", "0x10", " 1"})
    EXPECT_THROW(TJSONNumber::FromText(bad), EJSONException) << bad;
}

// A conversion's result as text, or the message it raises.
template <class TConvert> std::string Outcome(TConvert AConvert) {
  try {
    const auto value = AConvert();
    if constexpr (std::is_floating_point_v<decltype(value)>) {
      // Bit for bit, so -0 and 0 differ.
      uint64_t bits = 0;
      std::memcpy(&bits, &value, sizeof value);
      // The bits are written as a decimal integer, so NaN payloads and the sign of zero must match
      // exactly.
      return std::to_string(bits);
    } else {
      return std::to_string(value);
    }
  } catch (const EConvertError& e) {
    return "raises " + e.Message();
  }
}

std::string PlainInt32(const TJSONNumber& ANumber) {
  int32_t value = 0;
  // "no" stands for a refusal, so a refused text and a real result never compare equal.
  return ANumber.TryAsPlainInt32(value) ? std::to_string(value) : "no";
}

// A number made from a value holds it and makes its text on first use; it must write and convert
// exactly as the number read from that text does.
void ExpectSameAsItsText(const TJSONNumber& AMade) {
  // The reference number is read back from the made number's own written text.
  const auto read = TJSONNumber::FromText(AMade.ToString());
  const std::string name(read->Value());
  EXPECT_EQ(AMade.Value(), read->Value()) << name;
  EXPECT_EQ(AMade.ToString(), read->Value()) << name;
  EXPECT_EQ(AMade.Clone()->Value(), read->Value()) << name;
  EXPECT_EQ(Outcome([&] { return AMade.AsDouble(); }), Outcome([&] { return read->AsDouble(); })) << name;
  EXPECT_EQ(Outcome([&] { return AMade.AsSingle(); }), Outcome([&] { return read->AsSingle(); })) << name;
  EXPECT_EQ(Outcome([&] { return AMade.AsInt(); }), Outcome([&] { return read->AsInt(); })) << name;
  EXPECT_EQ(Outcome([&] { return AMade.AsInt64(); }), Outcome([&] { return read->AsInt64(); })) << name;
  EXPECT_EQ(PlainInt32(AMade), PlainInt32(*read)) << name;
  // HoldsValue tells the two apart: the made number keeps its binary value, while the read one
  // holds only text. Every result above must still agree.
  EXPECT_TRUE(AMade.HoldsValue()) << name;
  EXPECT_FALSE(read->HoldsValue()) << name;
}

TEST(Json, NumbersFromDoublesAndFloatsBehaveAsTheirText) {
  // 1 + 2^-24 lies halfway between two floats: its text reads as the float above it.
  const double doubles[] = {3.0,          -0.0,   2147483647.0, 2147483648.0, -2147483648.0, 1.5,
                            999999999999999.0, 1e15, 1e20,        0.1,          0.1 + 0.2,
                            1.2345678901234567e-5, -1.2345678901234567e-5, -1.2345678901234567e-300,
                            1.0 + 0x1p-24, 16777217.0, 3.5e38, 1e-40, 1e300};
  for (const double value : doubles)
    ExpectSameAsItsText(*TJSONNumber::Create(value));
  // 123456792 writes as "123456790", so its integer is that of its text.
  const float floats[] = {3.0f, -0.0f, 0.1f, 1e-5f, 3e38f, 1e-40f, 16777216.0f, 123456792.0f, -2147483648.0f,
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
  for (const float value : floats)
    ExpectSameAsItsText(*TJSONNumber::Create(value));
  // A sign, 17 digits, a point and "E-300" make 24 characters, the longest text a double can
  // produce, and it must equal JsonFloatTextMax.
  EXPECT_EQ(TJSONNumber::Create(-1.2345678901234567e-300)->Value().size(), JsonFloatTextMax);
  // The double's text reads as the float one step above 1, not as 1, in line with the comment
  // above.
  EXPECT_EQ(TJSONNumber::Create(1.0 + 0x1p-24)->AsSingle(), 1.0f + 0x1p-23f);
}

// The shortest digits laid out by the rules of JsonFloatText, by plain string work on the library's
// scientific text: the reference for the writer's own layout.
template <class T> std::string ReferenceFloatText(T AValue) {
  char scientific[64];
  const std::string text(scientific, std::to_chars(scientific, scientific + sizeof scientific, AValue,
                                                   std::chars_format::scientific).ptr);
  // For example, 1.5e-7 comes out of to_chars as "1.5e-07": the digits become "15" and the
  // exponent -7, which lays out as "1.5E-7".
  const size_t e = text.find('e');
  const bool negative = text[0] == '-';
  std::string digits = text.substr(negative, e - negative);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::stoi(text.substr(e + 1));
  std::string laid;
  // E form is used from exponent 15 upward and below -5, the same thresholds the writer tests
  // above expect.
  if (exponent >= 15 || exponent < -5) {
    laid = digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + "E" +
           std::to_string(exponent);
  } else if (exponent < 0) {
    // Small values get zeros after the point: exponent -5 with digits "1" gives "0." plus four
    // zeros plus "1", "0.00001".
    laid = "0." + std::string(size_t(-exponent - 1), '0') + digits;
  } else if (digits.size() <= size_t(exponent) + 1) {
    // Whole numbers are padded with zeros: 3e10 has digits "3" and exponent 10, so ten zeros
    // follow the digit.
    laid = digits + std::string(size_t(exponent) + 1 - digits.size(), '0');
  } else {
    // Otherwise the point goes after exponent + 1 digits: 123.456 has digits "123456" and exponent
    // 2, giving "123.456".
    laid = digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
  }
  return (negative ? "-" : "") + laid;
}

// Every kind of layout (whole numbers below and above the plain-integer limits, plain decimals
// around 0.00001, exponents of one to three digits, subnormals) over a sweep of float bit patterns
// and doubles of every magnitude.
TEST(Json, FloatTextsAreTheShortestDigitsLaidOutByTheRules) {
  // Steps through float bit patterns across the whole 32-bit range, both signs and every exponent
  // included, and skips the infinities and NaNs.
  for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 65521) {
    const float value = std::bit_cast<float>(uint32_t(bits));
    if (std::isfinite(value)) {
      ASSERT_EQ(JsonFloatText(value), ReferenceFloatText(value)) << bits;
    }
  }
  std::vector<float> floats;
  // From each edge value, v steps upward and w steps downward one float at a time until v is 0.1%
  // above the edge. The added 1e-40 lets the edge 0 walk through the subnormals.
  for (float edge : {16777216.0f, 1e-5f, 1e14f, 1e15f, 1.0f, 0.0f, 8388608.0f})
    for (float v = edge, w = edge; v < edge * 1.001f + 1e-40f;
         v = std::nextafter(v, 1e38f), w = std::nextafter(w, -1e38f))
      floats.insert(floats.end(), {v, -v, w});
  for (const float value : floats)
    ASSERT_EQ(JsonFloatText(value), ReferenceFloatText(value)) << value;
  // The fixed seed makes every run test the same values.
  std::mt19937_64 random(5);
  for (int i = 0; i < 30000; ++i) {
    const double any = std::bit_cast<double>(random());
    // Whole values up to 2e15 in size fall on both sides of the 1e15 threshold; dividing them by
    // 1000 gives three decimals.
    const double whole = double(int64_t(random() % 4000000000000000) - 2000000000000000);
    // ldexp shifts the random double down by up to 999 binary places, which produces many
    // subnormals and values near zero.
    for (const double value : {any, whole, whole / 1000, std::ldexp(any, -int(random() % 1000))})
      if (std::isfinite(value)) {
        ASSERT_EQ(JsonFloatText(value), ReferenceFloatText(value)) << value;
      }
  }
}

// The quick reading of short texts must give std::from_chars's float for every text, around float
// midpoints and beyond the float range included, and raise where it does.
TEST(Json, SingleOfTextIsTheLibrarysReading) {
  std::vector<std::string> texts = {"0", "-0", "1", "0.1", "-0.29723597", "16777217", "16777217.0000001",
                                    "1.0000000596046448", "1.000000059604644775390625", "3.4028235E38",
                                    "3.4028236E38", "1E39", "1e-46", "1.4E-45", "1E-38", "1.17549435E-38",
                                    "12345678901234567890", "0.000000000000000000001", "1E22", "1E-22",
                                    "9007199254740993", "2.5E+3", "-7e-0005", "-0.0", "0.00000000000",
                                    "99999999999999", "-9999999999999", "0.0000000000001", "-16777217",
                                    "33554434", "16777217.5", "1.5e3", "-1E-7", "120"};
  // Forms of the short reading: the point in the second word of the text (at its first and last
  // place), none in a text of full length, texts of at most 8 bytes (held in a word of their own
  // node), and an exponent or its sign in the second word.
  for (const char* text : {"12345678.9", "-1234567.8", "123456789.12345", "-1234567890123.4", "1234567890123.4",
                           "0.1234567890123", "-0.123456789012", "123456789012345", "-12345678901234",
                           "99999999.999999", "0.00000000000000", "-0.000000000000", "0.5", "-0.25", "12345678",
                           "-1234567", "-1.5E-7", "1E5", "-9.5", "7", "1.2345678901e-5", "-123456789e+10",
                           "1234567.8E-3"})
    texts.emplace_back(text);
  std::mt19937_64 random(11);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    texts.push_back(JsonFloatText(unit(random)));
    const double any = std::bit_cast<double>(bits(random));
    if (std::isfinite(any))
      texts.push_back(JsonFloatText(any));
    // A float midpoint and its shortest double text.
    const float low = std::bit_cast<float>(uint32_t(bits(random)) & 0x7F7FFFFFu);
    const float high = std::nextafter(low, std::numeric_limits<float>::infinity());
    if (std::isfinite(high))
      texts.push_back(JsonFloatText((double(low) + double(high)) / 2));
    // The same kind of midpoint written in plain digits of at most 15 characters (the short
    // reading's texts): so near it that a reading rounded twice would often land on the wrong
    // side.
    const float mantissa = std::bit_cast<float>((uint32_t(bits(random)) & 0x007FFFFFu) | 0x3F800000u);
    const float near = std::ldexp(mantissa, int(bits(random) % 33) - 10); // 2^-10 to 2^23
    const double midpoint = (double(near) + double(std::nextafter(near, 1e30f))) / 2;
    // whole counts the digits before the point, so the decimal count below keeps the text at about
    // 15 characters.
    const int whole = midpoint >= 1 ? int(std::floor(std::log10(midpoint))) + 1 : 1;
    char plain[32];
    const int length = std::snprintf(plain, sizeof plain, "%.*f", std::max(0, 14 - whole), midpoint);
    // Longer texts are dropped because only texts of at most 15 bytes take the short reading.
    if (length > 0 && length <= 15)
      texts.emplace_back(plain, size_t(length));
  }
  for (const std::string& text : texts) {
    const auto number = TJSONNumber::FromText(text);
    // The expected outcome mirrors the library's conversion: overflow raises the range message,
    // and anything not read in full raises the invalid-value message.
    const std::string expected = Outcome([&] {
      float value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc::result_out_of_range)
        throw EConvertError("'" + text + "' is out of range for the type Single");
      if (error != std::errc() || end != text.data() + text.size())
        throw EConvertError("'" + text + "' is not a valid floating point value");
      return value;
    });
    ASSERT_EQ(Outcome([&] { return number->AsSingle(); }), expected) << text;
    // Both the number node and the free JsonTextToSingle must match the library's reading.
    ASSERT_EQ(Outcome([&] { return JsonTextToSingle(text); }), expected) << text;
    // The short reading ignores whatever follows the text in its 16 bytes: digits, points, an
    // exponent or a sign there would all change the value if read.
    if (text.size() <= 15)
      for (const char tail : {'9', '.', 'e', '-', '\0'}) {
        char bytes[16];
        std::memset(bytes, tail, sizeof bytes);
        std::memcpy(bytes, text.data(), text.size());
        ASSERT_EQ(Outcome([&] { return JsonShortNumberToSingle(bytes, text.size()); }), expected)
            << text << " followed by " << tail;
      }
  }
}

TEST(Json, PlainInt32Texts) {
  // PlainInt32 accepts only integer text within int32: "-0" gives 0, and "1.0", "0.5" and "1E3"
  // are refused even where the value is whole.
  const std::pair<const char*, const char*> cases[] = {
      {"42", "42"},           {"-0", "0"},      {"-2147483648", "-2147483648"}, {"2147483647", "2147483647"},
      {"2147483648", "no"},   {"1.0", "no"},    {"1E3", "no"},                 {"12345678901", "no"},
      {"-12345678901", "no"}, {"0.5", "no"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(PlainInt32(*TJSONNumber::FromText(text)), expected) << text;
}

TEST(Json, NumberTextMadeOnceForReadersOnManyThreads) {
  auto array = TJSONArray::Create();
  // Each number is made from a double, so its text does not exist until the first reader asks for
  // it.
  for (int i = 0; i < 1000; ++i)
    array->Add(i * 0.37);
  std::vector<std::string> texts(8);
  std::vector<std::thread> readers;
  for (std::string& text : texts)
    readers.emplace_back([&] {
      for (const TJSONValue* item : *array) {
        text += item->Value();
        text += ',';
      }
    });
  for (std::thread& reader : readers)
    reader.join();
  std::string expected;
  for (int i = 0; i < 1000; ++i)
    expected += JsonFloatText(i * 0.37) + ",";
  for (const std::string& text : texts)
    EXPECT_EQ(text, expected);
}

TEST(Json, LongRunsOfDigits) {
  // Runs of 8 or more digits in the integer, fraction and exponent must all be kept as written.
  const std::string numbers = "[12345678901234567890,-0.000000001234,1.234567890123E+100,123456789,0.12345678]";
  EXPECT_EQ(TJSONValue::ParseJSONValue(numbers, true)->ToString(), numbers);
  // Each bad text breaks just after a long run of digits: a letter, a leading zero, a point with
  // no digits, a lone minus sign, or text after a complete number.
  for (const char* bad : {"[123456789x]", "[0123456789]", "[1.e12345678]", "[12345678.]", "[-]", "12345678901-"})
    EXPECT_EQ(TJSONValue::ParseJSONValue(bad), nullptr) << bad;
}

TEST(Json, NumbersKeepTheirTextAtEveryLength) {
  // Texts of up to 8 bytes live in a smaller node than longer ones; both must read and write alike.
  const char* texts[] = {"0", "-1", "1234567", "12345678", "-1234567", "123456789", "-12345678", "0.1234567",
                         "0.12345678", "-0.123456", "1.5E-7", "1.25E+10", "123456789012345", "0.1234567890123456"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The text is listed twice so Items(1) is a node that follows another, not the first one
    // built.
    const std::string list = std::string("[") + text + "," + text + "]";
    const auto parsed = TJSONValue::ParseJSONValue(list, true);
    EXPECT_EQ(parsed->ToString(), list);
    const TJSONValue* item = As<TJSONArray>(parsed.get()).Items(1);
    EXPECT_EQ(item->Value(), text);
    EXPECT_EQ(item->Clone()->ToString(), text);
    const auto made = TJSONNumber::FromText(text);
    EXPECT_EQ(made->Value(), text);
    EXPECT_EQ(made->AsDouble(), std::strtod(text, nullptr));
    EXPECT_EQ(made->AsSingle(), std::strtof(text, nullptr));
  }
  // 99999999 and -9999999 are 8 bytes of text, while 100000000 and -99999999 are 9, so the values
  // fall on both sides of the node-size boundary.
  for (const int64_t value : {int64_t(99999999), int64_t(-9999999), int64_t(100000000), int64_t(-99999999)}) {
    auto array = TJSONArray::Create();
    array->Add(value);
    EXPECT_EQ(array->Items(0)->Value(), std::to_string(value));
    EXPECT_EQ(TJSONNumber::Create(value)->AsInt64(), value);
  }
}

// Large pool buffers move between the heap and pages of their own (from 32 MiB) as they grow and
// shrink: their bytes stay, and a document counts each step against its limit.
TEST(Json, LargeBuffersKeepTheirBytesAndTheirCountWhenResized) {
  constexpr size_t MiB = size_t(1) << 20;
  // The pattern fills the first MiB, which every size in the list below keeps, so after each
  // resize the bytes can be checked.
  const auto holdsPattern = [](const void* ABuffer) {
    const auto* words = static_cast<const uint32_t*>(ABuffer);
    for (size_t i = 0; i < MiB / 4; ++i)
      if (words[i] != uint32_t(i * 2654435761u))
        return false;
    return true;
  };
  // The limit is set to 64 MiB for this test, and the saved value is put back at the end so later
  // tests are not affected.
  const int64_t saved = TJSONValue::GetMaxTreeBytes();
  TJSONValue::SetMaxTreeBytes(64 * MiB);
  json_pool::TDocument* document = json_pool::NewDocument();
  {
    // While the scope lives, large allocations count against this document's Bytes.
    json_pool::TDocumentScope scope(document);
    size_t size = MiB;
    void* buffer = json_pool::AllocateLarge(size);
    auto* words = static_cast<uint32_t*>(buffer);
    for (size_t i = 0; i < MiB / 4; ++i)
      words[i] = uint32_t(i * 2654435761u);
    const int64_t first = document->Bytes;
    // The sizes cross 32 MiB upward (1 to 40), grow above it (48), fall back below it (2), and
    // cross upward and downward once more.
    for (const size_t next : {40 * MiB, 48 * MiB, 2 * MiB, 36 * MiB, 3 * MiB}) {
      buffer = json_pool::ResizeLarge(buffer, size, next);
      size = next;
      // Writing the last byte checks that the whole new size can be used.
      static_cast<char*>(buffer)[size - 1] = 1;
      EXPECT_TRUE(holdsPattern(buffer)) << next;
      // Only the change in size is counted: at 40 MiB, Bytes is first plus 39 MiB.
      EXPECT_EQ(document->Bytes, first + int64_t(size) - int64_t(MiB)) << next;
    }
    // 80 MiB passes the 64 MiB limit. The resize raises, and the buffer, its bytes and the count
    // stay as they were.
    EXPECT_THROW(buffer = json_pool::ResizeLarge(buffer, size, 80 * MiB), json_pool::EJSONTreeLimitError);
    EXPECT_TRUE(holdsPattern(buffer));
    EXPECT_EQ(document->Bytes, first + int64_t(size) - int64_t(MiB));
    // The buffer is released before the document is discarded, and the document is discarded only
    // after its scope has closed.
    json_pool::ReleaseLarge(buffer);
  }
  json_pool::DiscardDocument(document);
  TJSONValue::SetMaxTreeBytes(saved);
}

// Lists from 65,536 items are built in blocks of their own; they read, write, change and free as
// any other.
TEST(Json, LongListsBuildWholeAndStayEditable) {
  constexpr int Count = 70000;
  const auto item = [](int AIndex) {
    // Every third item is a fraction longer than 8 bytes and the rest are short integers, so both
    // node sizes appear in the long list.
    return AIndex % 3 ? std::to_string(AIndex - 5000) : "0.12345678" + std::to_string(AIndex);
  };
  std::string numbers = "[", members = "{";
  for (int i = 0; i < Count; ++i) {
    numbers += (i ? "," : "") + item(i);
    members += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":") + std::to_string(i);
  }
  const std::string text = R"({"N":)" + numbers + R"(],"M":)" + members + "}}";
  auto root = TJSONValue::ParseJSONValue(text, true);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->ToString(), text);
  auto& object = As<TJSONObject>(root.get());
  auto& list = As<TJSONArray>(object.GetValue("N"));
  ASSERT_EQ(list.Count(), Count);
  // 65535 and 65536 sit on either side of the block boundary, and the last index is checked too.
  for (const int i : {0, 65535, 65536, Count - 1})
    EXPECT_EQ(list.Items(i)->Value(), item(i)) << i;
  EXPECT_EQ(As<TJSONObject>(object.GetValue("M")).GetValue("k69999")->Value(), "69999");
  // The clone is taken before the edits below and must still write the original text afterwards.
  const std::unique_ptr<TJSONValue> copy = root->Clone();
  list.Add(int32_t(7));
  // Adding one item and removing the first brings the count back to 70000, so the last index now
  // holds the added 7.
  EXPECT_EQ(list.Remove(0)->Value(), item(0));
  EXPECT_EQ(list.Count(), Count);
  EXPECT_EQ(list.Items(Count - 1)->Value(), "7");
  EXPECT_EQ(copy->ToString(), text);
}

// Texts from 16 KiB on parse into documents that free their slabs at once while unchanged; every
// change turns them into ordinary trees. Leaks show under the sanitizers.
std::string LargeText() {
  std::string text = "[";
  // 2000 small objects make a text well over the 16 KiB size that a document needs, which the test
  // asserts.
  for (int i = 0; i < 2000; ++i)
    text += std::string(i ? "," : "") + R"({"Id":"item)" + std::to_string(i) + R"(","Values":[1.5,2,-3E-7]})";
  return text + "]";
}

TEST(Json, LargeDocumentsSurviveChangesAndPartsTakenOut) {
  const std::string text = LargeText();
  ASSERT_GE(text.size(), 16u * 1024);
  {
    // Parsed and freed with no change, this is the document path that frees its slabs all at once.
    auto root = TJSONValue::ParseJSONValue(text, true);
    EXPECT_EQ(root->ToString(), text);
  }
  std::unique_ptr<TJSONValue> taken;
  std::unique_ptr<TJSONPair> pair;
  {
    auto root = TJSONValue::ParseJSONValue(text, true);
    auto& array = As<TJSONArray>(root.get());
    // The removed item and the removed pair must outlive the root they came from, which is freed
    // at the end of this block.
    taken = array.Remove(5);
    pair = As<TJSONObject>(array.Items(7)).RemovePair("Values");
    // Adding a second large tree as a pair's value is a change that turns this document into an
    // ordinary tree.
    As<TJSONObject>(array.Items(0)).AddPair("Extra", TJSONValue::ParseJSONValue(text, true));
  }
  EXPECT_EQ(taken->ToString(), R"({"Id":"item5","Values":[1.5,2,-3E-7]})");
  EXPECT_EQ(pair->JsonValue()->ToString(), "[1.5,2,-3E-7]");
  // The item taken out is freed on a thread other than the one that parsed it.
  std::thread freer([&] { taken.reset(); });
  freer.join();
  pair.reset();
  // The trailing comma is only found after the whole large text has been scanned, and it still
  // gives null.
  EXPECT_EQ(TJSONValue::ParseJSONValue(text + ",", false), nullptr);
  try {
    TJSONValue::ParseJSONValue(text.substr(0, text.size() - 1), true);
    ADD_FAILURE() << "a cut document parsed";
  } catch (const EJSONParseException& e) {
    // Dropping the final ']' leaves the error at the end of the cut text.
    EXPECT_EQ(e.Offset(), text.size() - 1);
  }
}

TEST(Json, TreeFreedOnAnotherThread) {
  std::unique_ptr<TJSONValue> root;
  // The tree is built on one thread, written on the main thread and freed on a third.
  std::thread builder([&] { root = TJSONValue::ParseJSONValue(ReadFixture(), true); });
  builder.join();
  const std::string text = root->ToString();
  std::thread freer([&] { root.reset(); });
  freer.join();
  EXPECT_EQ(text, ReadFixture());
}

// A text of empty lists costs some 18 bytes of tree per byte of text. A tree that would pass the
// limit is refused while it grows (its text parser or token builder raising, with or without
// ARaiseExc), naming the limit; what was built is freed, and the next tree builds as before.
TEST(Json, TreesAreRefusedBeforeTheyPassTheirLimit) {
  const int64_t saved = TJSONValue::GetMaxTreeBytes();
  // The default limit is 512 MiB.
  EXPECT_EQ(saved, int64_t(512) << 20);
  // 400000 empty lists make about 1.2 MB of text, so roughly 21 MB of tree at the rate given
  // above: over 4 MiB but under 64 MiB.
  std::string lists = R"({"Z":[)";
  for (int i = 0; i < 400000; ++i)
    lists += i ? ",[]" : "[]";
  lists += "]}";
  // Builds the same bare list through TJsonObjectWriter rather than from text, so the limit is
  // also checked on the token path.
  const auto buildTokens = [](int ACount) {
    TJsonObjectWriter writer;
    writer.WriteStartArray();
    for (int i = 0; i < ACount; ++i) {
      writer.WriteStartArray();
      writer.WriteEndArray();
    }
    writer.WriteEndArray();
    return writer.ExtractJSON();
  };
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TJSONValue>()> Build;
    size_t TextSize;
  };
  // The token tree is the bare list, without the object around it.
  const TCase cases[] = {
      {"text", [&] { return TJSONValue::ParseJSONValue(lists, false); }, lists.size()},
      {"text raising", [&] { return TJSONValue::ParseJSONValue(lists, true); }, lists.size()},
      {"tokens", [&] { return buildTokens(400000); }, lists.size() - 6},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // At 4 MiB every path must raise EJSONTreeLimitError, even the parse without ARaiseExc, which
    // would otherwise return null.
    TJSONValue::SetMaxTreeBytes(4 << 20);
    try {
      test.Build();
      ADD_FAILURE() << "no exception";
    } catch (const json_pool::EJSONTreeLimitError& E) {
      EXPECT_EQ(E.Message(), "JSON tree exceeds the 4 MiB limit for a JSON tree; raise it with "
                             "TJSONValue::SetMaxTreeBytes");
    }
    // Raised, and lifted, the same tree builds.
    for (const int64_t limit : {int64_t(64) << 20, int64_t(0)}) {
      // The limit 0 lifts the limit altogether, so the same tree must build both at 64 MiB and
      // with no limit at all.
      TJSONValue::SetMaxTreeBytes(limit);
      const std::unique_ptr<TJSONValue> tree = test.Build();
      ASSERT_NE(tree, nullptr);
      EXPECT_EQ(tree->ToString().size(), test.TextSize);
    }
  }
  // Input held beside the tree counts against the same limit: a tree that fits alone is refused
  // when the text it is built from leaves it too little room.
  TJSONValue::SetMaxTreeBytes(64 << 20);
  {
    // 63 MiB of held input, 66060288 bytes as named in the message, leaves 1 MiB of the 64 MiB
    // limit, less than the tree needs.
    const json_pool::TInputHeldScope held(63 << 20);
    try {
      TJSONValue::ParseJSONValue(lists, false);
      ADD_FAILURE() << "no exception";
    } catch (const json_pool::EJSONTreeLimitError& E) {
      EXPECT_EQ(E.Message(), "JSON tree and the 66060288 bytes it is built from exceed the 64 MiB limit for a "
                             "JSON tree; raise it with TJSONValue::SetMaxTreeBytes");
    }
  }
  // Once the scope has ended the held bytes no longer count, and the same text parses again under
  // the same limit.
  EXPECT_NE(TJSONValue::ParseJSONValue(lists, false), nullptr);
  TJSONValue::SetMaxTreeBytes(saved);
}

} // namespace
} // namespace rtl
