/*
 * Converts component data between a binary stream and an indented text form, in both directions.
 * TBinaryToText walks the binary with a cursor, checks the signature, then recursively writes each
 * object record, its properties, its child records and each value as text lines. TTextToBinary
 * scans the text one token at a time and writes the same layout through a value writer. While it
 * writes, it can log the text line and column of each record, property and value against the
 * output offset it starts at. ReadComponentFromText uses that log to turn a reader's stream offset
 * back into a text position for error messages.
 */
#include "rtl/form_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "rtl/classes.h"
#include "rtl/filer.h"
#include "rtl/sysutils.h"
#include "rtl/utf8.h"

namespace rtl {

namespace {

bool IsIdentStart(char AChar) {
  return (AChar >= 'A' && AChar <= 'Z') || (AChar >= 'a' && AChar <= 'z') || AChar == '_';
}
// "." counts as an identifier character, so a dotted name such as "Font.Size" is scanned as one
// identifier.
bool IsIdentChar(char AChar) {
  return IsIdentStart(AChar) || (AChar >= '0' && AChar <= '9') || AChar == '.';
}
bool IsDigit(char AChar) {
  return AChar >= '0' && AChar <= '9';
}

// Words that open or close records, so they cannot name a property.
bool IsKeyword(std::string_view AWord) {
  return SameText(AWord, "object") || SameText(AWord, "inherited") || SameText(AWord, "inline") ||
         SameText(AWord, "end");
}

// An identifier the text form can carry: a letter or "_" first, then letters, digits, "_" and ".".
bool IsFormIdent(std::string_view AText) {
  if (AText.empty() || !IsIdentStart(AText[0]))
    return false;
  return std::all_of(AText.begin(), AText.end(), IsIdentChar);
}

// --- float text ----------------------------------------------------------------------------------

// Turns the shortest scientific digits ("d.ddde+XX") into the form's text.
std::string LayoutFloat(const char* AFirst, const char* ALast, bool APlain) {
  std::string_view text(AFirst, static_cast<size_t>(ALast - AFirst));
  std::string sign;
  if (!text.empty() && text[0] == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  // The input always comes from to_chars in scientific form, so an "e" is present. The digits
  // before it are the mantissa with its point removed.
  const size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e))
    if (c != '.')
      digits += c;
  int exponent = 0;
  // from_chars does not accept a leading "+", so a "+" after "e" is stepped over. For example,
  // "e+03" parses from "03".
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  // Outside the plain range the form is d.dddE<exp>, with at least one fraction digit. For
  // example, 1e20 gives "1e+20", which becomes "1.0E20".
  if (!APlain)
    return sign + digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0") + "E" +
           IntToStr(exponent);
  // A negative exponent puts leading zeros after "0.". For example, "1.25e-03" has exponent -3, so
  // two zeros are added and the result is "0.00125".
  if (exponent < 0)
    return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  // There are exponent + 1 integer digits. For "1.2345e+03" that is 4 digits, giving "1234.5".
  const auto intDigits = static_cast<size_t>(exponent) + 1;
  if (digits.size() > intDigits)
    return sign + digits.substr(0, intDigits) + "." + digits.substr(intDigits);
  // When every digit is an integer digit, zeros pad it out and ".0" marks it as a float. For
  // example, "1e+02" gives "100.0".
  return sign + digits + std::string(intDigits - digits.size(), '0') + ".0";
}

// Uses the shortest text that parses back to the same value. Magnitudes from 1e-5 up to but not
// including 1e15 are written plainly, and all others in E notation.
template <class T> std::string FloatText(T AValue) {
  // A zero is handled here so that the sign of negative zero is kept as "-0.0".
  if (AValue == 0)
    return std::signbit(AValue) ? "-0.0" : "0.0";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), AValue, std::chars_format::scientific);
  const T magnitude = AValue < 0 ? -AValue : AValue;
  return LayoutFloat(buffer, result.ptr, magnitude >= T(1) / 100000 && magnitude < T(1e15));
}

// The value counts ten-thousandths. For example, -125000 gives "-12.5C" and 10000 gives "1.0C":
// trailing zeros of the four-digit fraction are trimmed but one digit is kept.
std::string CurrencyText(int64_t AValue) {
  const bool negative = AValue < 0;
  // Negating in unsigned arithmetic also covers the most negative int64 value, whose magnitude a
  // signed negation cannot hold.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(AValue) : static_cast<uint64_t>(AValue);
  std::string fraction = std::to_string(magnitude % 10000);
  fraction.insert(0, 4 - fraction.size(), '0');
  while (fraction.size() > 1 && fraction.back() == '0')
    fraction.pop_back();
  return (negative ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction + "C";
}

// Reads a whole decimal float; a value too small for T rounds (to a subnormal or zero), a value
// too large fails.
template <class T> bool ParseFloat(const char* AFirst, const char* ALast, T& AValue) {
  const auto result = std::from_chars(AFirst, ALast, AValue);
  // The whole range must be consumed, so trailing characters such as a suffix make the parse fail.
  if (result.ptr != ALast)
    return false;
  if (result.ec == std::errc())
    return std::isfinite(AValue);
  // from_chars reports both overflow and underflow as out of range and leaves the value unset. The
  // strto* call below is what tells them apart.
  if (result.ec != std::errc::result_out_of_range)
    return false;
  // strtof, strtod and strtold need a null-terminated string, so the range is copied first. An
  // overflow then yields an infinity, which the isfinite check rejects.
  const std::string text(AFirst, ALast);
  if constexpr (std::is_same_v<T, float>)
    AValue = std::strtof(text.c_str(), nullptr);
  else if constexpr (std::is_same_v<T, double>)
    AValue = std::strtod(text.c_str(), nullptr);
  else
    AValue = std::strtold(text.c_str(), nullptr);
  return std::isfinite(AValue);
}

// --- binary to text ------------------------------------------------------------------------------

class TBinaryToText {
public:
  TBinaryToText(const uint8_t* AData, size_t ASize) : FCursor(AData, ASize) {}

  // Expects the signature, exactly one root record, and no bytes after it. The text is built in
  // FOut and moved out, so Convert is meant to run once per instance.
  std::string Convert() {
    if (FCursor.Remaining() < 4 || std::memcmp(FCursor.Take(4), FilerSignature, 4) != 0)
      FCursor.ErrorAt(0, "Invalid stream format: missing signature TPF0");
    ConvertObject(0);
    if (!FCursor.AtEnd())
      FCursor.Error(IntToStr(FCursor.Remaining()) + " bytes after the root component");
    return std::move(FOut);
  }

private:
  TBinaryCursor FCursor;
  std::string FOut;

  // Each nesting level adds two spaces.
  void Indent(int ALevel) { FOut.append(static_cast<size_t>(ALevel) * 2, ' '); }

  // Reads a short string and requires it to be a form identifier. Otherwise the text could not be
  // scanned back as a single identifier token. AAllowEmpty lets an unnamed record pass.
  std::string Ident(bool AAllowEmpty = false) {
    const int64_t start = FCursor.Position();
    std::string name = FCursor.ReadShortStr();
    if (!(AAllowEmpty && name.empty()) && !IsFormIdent(name))
      FCursor.ErrorAt(start, "Invalid identifier '" + SanitizeUtf8(name) + "'");
    return name;
  }

  // Writes "keyword [Name: ]Class[ [pos]]", then the properties one level deeper, then each child
  // record, then "end". The Null byte after the last child closes the record.
  void ConvertObject(int ALevel) {
    FCursor.Enter();
    std::string keyword = "object";
    std::string position;
    // A first byte with high nibble 0xF is a prefix whose low nibble holds flags. The text reader
    // writes this byte only when some flag is set.
    if ((FCursor.PeekByte() & 0xF0) == 0xF0) {
      const uint8_t flags = FCursor.ReadByte() & 0x0F;
      // "inherited" and "inline" are alternatives in the text form, so a prefix carrying both has
      // no text spelling.
      if ((flags & ffInherited) && (flags & ffInline))
        FCursor.Error("Unsupported record prefix " + IntToStr(flags));
      if (flags & ffInherited)
        keyword = "inherited";
      else if (flags & ffInline)
        keyword = "inline";
      // The child position is stored as an integer value of any width. It is written as " [n]"
      // after the class.
      if (flags & ffChildPos) {
        const TValueType type = FCursor.ReadValue();
        position = " [" + IntToStr(FCursor.ReadIntegerBody(type)) + "]";
      }
      // Bit 8 has no meaning in the text form and is rejected.
      if (flags & 8)
        FCursor.Error("Unsupported record prefix " + IntToStr(flags));
    }
    const std::string className = Ident();
    // An empty object name means the record is written with only its class, as "object TFoo".
    const std::string name = Ident(true);
    Indent(ALevel);
    FOut += keyword + " " + (name.empty() ? className : name + ": " + className) + position + "\n";
    ConvertProperties(ALevel + 1);
    // Children follow until the Null that ends the record. That byte is consumed right after the
    // loop.
    while (FCursor.PeekValue() != TValueType::vaNull)
      ConvertObject(ALevel + 1);
    FCursor.ReadByte();
    Indent(ALevel);
    FOut += "end\n";
    FCursor.Leave();
  }

  // Reads name/value pairs until a Null, and consumes that Null.
  void ConvertProperties(int ALevel) {
    while (FCursor.PeekValue() != TValueType::vaNull) {
      const int64_t start = FCursor.Position();
      const std::string name = Ident();
      // The text reader stops a property list at these words, so a property with such a name would
      // not read back as a property.
      if (IsKeyword(name))
        FCursor.ErrorAt(start, "A property cannot be named " + name);
      Indent(ALevel);
      FOut += name + " = ";
      ConvertValue(ALevel);
      FOut += "\n";
    }
    FCursor.ReadByte();
  }

  // Reads one type byte and writes the matching text. Floats carry their suffix: S for Single, D
  // for Double, T for Date, C for Currency, and none for Extended.
  void ConvertValue(int ALevel) {
    const int64_t start = FCursor.Position();
    const TValueType type = FCursor.ReadValue();
    switch (type) {
    case TValueType::vaNull:
      FCursor.ErrorAt(start, "Value expected, Null found");
    case TValueType::vaList:
      ConvertList(ALevel);
      return;
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
    case TValueType::vaInt64:
      FOut += IntToStr(FCursor.ReadIntegerBody(type));
      return;
    case TValueType::vaExtended:
      FOut += FloatToFormText(FCursor.ReadFloatBody(type));
      return;
    case TValueType::vaSingle:
      FOut += FloatText(static_cast<float>(FCursor.ReadFloatBody(type))) + "S";
      return;
    case TValueType::vaDouble:
      FOut += FloatText(static_cast<double>(FCursor.ReadFloatBody(type))) + "D";
      return;
    case TValueType::vaDate:
      FOut += FloatText(static_cast<double>(FCursor.ReadFloatBody(type))) + "T";
      return;
    case TValueType::vaCurrency:
      FOut += CurrencyText(static_cast<int64_t>(FCursor.ReadLE<uint64_t>()));
      return;
    case TValueType::vaString:
    case TValueType::vaLString:
    case TValueType::vaWString:
    case TValueType::vaUTF8String:
      WriteString(FCursor.ReadStringBody(type));
      return;
    case TValueType::vaIdent: {
      const std::string ident = Ident();
      // The text reader turns these three words into boolean and nil values, so an identifier
      // spelled this way would not come back as an identifier.
      if (SameText(ident, "True") || SameText(ident, "False") || SameText(ident, "nil"))
        FCursor.ErrorAt(start, "Identifier " + ident + " stored as a name");
      FOut += ident;
      return;
    }
    case TValueType::vaFalse:
      FOut += "False";
      return;
    case TValueType::vaTrue:
      FOut += "True";
      return;
    case TValueType::vaNil:
      FOut += "nil";
      return;
    case TValueType::vaBinary:
      ConvertBinary(ALevel);
      return;
    case TValueType::vaSet:
      ConvertSet();
      return;
    case TValueType::vaCollection:
      ConvertCollection(ALevel);
      return;
    }
  }

  // Characters below 32 become #n codes outside quotes. All others go inside quotes, with "'"
  // doubled. For example, "a\nb" becomes 'a'#10'b', and "it's" becomes 'it''s'.
  void WriteString(const std::string& AText) {
    if (AText.empty()) {
      FOut += "''";
      return;
    }
    bool quoted = false;
    for (const char c : AText) {
      if (static_cast<unsigned char>(c) < 32) {
        if (quoted)
          FOut += '\'';
        quoted = false;
        FOut += "#" + IntToStr(static_cast<int>(c));
        continue;
      }
      if (!quoted)
        FOut += '\'';
      quoted = true;
      FOut += c;
      if (c == '\'')
        FOut += '\'';
    }
    if (quoted)
      FOut += '\'';
  }

  // Each element goes on its own line one level deeper, and the closing ")" follows the last
  // element on the same line.
  void ConvertList(int ALevel) {
    FCursor.Enter();
    FOut += "(";
    while (FCursor.PeekValue() != TValueType::vaNull) {
      FOut += "\n";
      Indent(ALevel + 1);
      ConvertValue(ALevel + 1);
    }
    FCursor.ReadByte();
    FOut += ")";
    FCursor.Leave();
  }

  // Element names are read until an empty short string, which ends the set.
  void ConvertSet() {
    FOut += "[";
    bool first = true;
    for (;;) {
      const int64_t start = FCursor.Position();
      const std::string name = FCursor.ReadShortStr();
      if (name.empty())
        break;
      if (!IsFormIdent(name))
        FCursor.ErrorAt(start, "Invalid identifier '" + SanitizeUtf8(name) + "'");
      FOut += (first ? "" : ", ") + name;
      first = false;
    }
    FOut += "]";
  }

  // Bytes are written as uppercase hex, 32 bytes (64 digits) per line. For example, 40 bytes
  // produce one line of 64 digits and one line of 16.
  void ConvertBinary(int ALevel) {
    const uint32_t count = FCursor.ReadCount(1);
    const uint8_t* data = FCursor.Take(count);
    static constexpr char Digits[] = "0123456789ABCDEF";
    FOut += "{";
    for (uint32_t i = 0; i < count; ++i) {
      if (i % 32 == 0) {
        FOut += "\n";
        Indent(ALevel + 1);
      }
      FOut += Digits[data[i] >> 4];
      FOut += Digits[data[i] & 0xF];
    }
    FOut += "}";
  }

  // Each item may start with an integer index, written as "item [n]". It is followed by a list of
  // properties that ends with its own Null. A final Null ends the whole collection.
  void ConvertCollection(int ALevel) {
    FCursor.Enter();
    FOut += "<";
    while (FCursor.PeekValue() != TValueType::vaNull) {
      FOut += "\n";
      Indent(ALevel + 1);
      FOut += "item";
      // Only an integer value here counts as an index. Anything else must be the list that holds
      // the item's properties.
      if (IsIntegerValue(FCursor.PeekValue()))
        FOut += " [" + IntToStr(FCursor.ReadIntegerBody(FCursor.ReadValue())) + "]";
      FOut += "\n";
      if (FCursor.ReadValue() != TValueType::vaList)
        FCursor.Error("List expected in collection");
      ConvertProperties(ALevel + 2);
      Indent(ALevel + 1);
      FOut += "end";
    }
    FCursor.ReadByte();
    FOut += ">";
    FCursor.Leave();
  }
};

// --- text to binary ------------------------------------------------------------------------------

enum class TToken { Eof, Ident, Integer, Float, String, Symbol };

// Reads ahead one token and writes binary as each construct is recognised. Every error is thrown
// as EParserError with the line and column of the current token.
class TTextToBinary {
public:
  // The first token is scanned at construction, so every parse method starts with FToken already
  // set.
  TTextToBinary(std::string_view AText, TTextPositionMap* AMap) : FText(AText), FMap(AMap) { Next(); }

  // The signature goes first, then exactly one root record. Any token left after it is an error.
  TBytes Convert() {
    FOut.WriteRaw(FilerSignature, sizeof(FilerSignature));
    ConvertObject();
    if (FToken != TToken::Eof)
      Error("End of text expected after the root object, '" + FValue + "' found");
    return std::move(FOut.Bytes());
  }

private:
  std::string_view FText;
  // An optional log of output offsets and text positions. When it is null, Mark does nothing.
  TTextPositionMap* FMap;
  TValueWriter FOut;
  size_t FPos = 0;
  int FLine = 1;
  size_t FLineStart = 0;
  // Counts the open records, lists and collections. Each construct decrements it when it closes,
  // and errors need no decrement because they end the whole conversion.
  int FDepth = 0;
  // The current token, its text (the decoded value for strings) and where it starts.
  TToken FToken = TToken::Eof;
  std::string FValue;
  int FTokenLine = 1;
  int FTokenColumn = 1;

  [[noreturn]] void Error(const std::string& AMessage) const {
    throw EParserError(IntToStr(FTokenLine) + ":" + IntToStr(FTokenColumn) + ": " + AMessage);
  }

  // Called before the bytes of a record, property or value are written. Output only grows, so
  // entries are appended in non-decreasing offset order, which is what the binary search in
  // ReadComponentFromText relies on.
  void Mark() {
    if (FMap)
      FMap->push_back(TTextPosition{static_cast<int64_t>(FOut.Size()), FTokenLine, FTokenColumn});
  }

  void Enter() {
    if (++FDepth > MaxStreamNesting)
      Error("Nesting deeper than " + IntToStr(MaxStreamNesting) + " levels");
  }

  // Past the end of text this returns '\0'. That character fails every digit and identifier test,
  // so callers need no separate bounds check.
  char Peek(size_t AAhead = 0) const { return FPos + AAhead < FText.size() ? FText[FPos + AAhead] : '\0'; }

  // Skips spaces, tabs, CR and LF. Each LF advances the line count and records where the new line
  // starts, so a column is the byte offset from that point plus one.
  void SkipBlanks() {
    while (FPos < FText.size()) {
      const char c = FText[FPos];
      if (c == '\n') {
        ++FLine;
        FLineStart = FPos + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++FPos;
    }
  }

  // Scans one token. An identifier starts with a letter or "_". A string starts with "'" or "#". A
  // number starts with a digit or "$", or with a sign followed by one. Any other character is a
  // one-character Symbol whose text is FValue.
  void Next() {
    SkipBlanks();
    FTokenLine = FLine;
    FTokenColumn = static_cast<int>(FPos - FLineStart) + 1;
    FValue.clear();
    if (FPos >= FText.size()) {
      FToken = TToken::Eof;
      return;
    }
    const char c = FText[FPos];
    if (IsIdentStart(c)) {
      while (FPos < FText.size() && IsIdentChar(FText[FPos]))
        FValue += FText[FPos++];
      FToken = TToken::Ident;
    } else if (c == '\'' || c == '#') {
      ReadString();
    } else if (IsDigit(c) || c == '$' || ((c == '-' || c == '+') && (IsDigit(Peek(1)) || Peek(1) == '$'))) {
      ReadNumber();
    } else {
      FValue = std::string(1, c);
      ++FPos;
      FToken = TToken::Symbol;
    }
  }

  // "$" starts a hex integer. Otherwise the number is decimal, and a fraction or exponent makes it
  // a Float. Only a Float can carry a type suffix.
  void ReadNumber() {
    if (Peek() == '-' || Peek() == '+')
      FValue += FText[FPos++];
    FToken = TToken::Integer;
    if (Peek() == '$') {
      FValue += FText[FPos++];
      while (HexDigitValue(Peek()) >= 0)
        FValue += FText[FPos++];
    } else {
      while (IsDigit(Peek()))
        FValue += FText[FPos++];
      // A "." counts as part of the number only when a digit follows it.
      if (Peek() == '.' && IsDigit(Peek(1))) {
        FToken = TToken::Float;
        FValue += FText[FPos++];
        while (IsDigit(Peek()))
          FValue += FText[FPos++];
      }
      // An exponent needs a digit after "E", or a sign and then a digit. Otherwise the "E" is left
      // to the following check.
      if ((Peek() == 'E' || Peek() == 'e') &&
          (IsDigit(Peek(1)) || ((Peek(1) == '-' || Peek(1) == '+') && IsDigit(Peek(2))))) {
        FToken = TToken::Float;
        FValue += FText[FPos++];
        if (Peek() == '-' || Peek() == '+')
          FValue += FText[FPos++];
        while (IsDigit(Peek()))
          FValue += FText[FPos++];
      }
      // strchr also matches the string's terminating '\0', so the end of text has to be excluded
      // separately. A suffix is taken only when no identifier character follows it.
      const char suffix = Peek();
      if (FToken == TToken::Float && std::strchr("SDTCsdtc", suffix) && suffix != '\0' &&
          !IsIdentChar(Peek(1)))
        FValue += FText[FPos++];
    }
    // A number running straight into an identifier character is an error. For example, "12ab"
    // reports '12a', and "1." reports '1.', because "." is an identifier character.
    if (IsIdentChar(Peek()))
      Error("Invalid number '" + FValue + std::string(1, Peek()) + "'");
  }

  // A doubled "'" stands for one quote. The string must close on the same line, and the collected
  // bytes pass through SanitizeUtf8 before being added.
  void ReadQuoted() {
    ++FPos;
    std::string raw;
    for (;;) {
      if (FPos >= FText.size() || FText[FPos] == '\n' || FText[FPos] == '\r')
        Error("Unterminated string");
      const char c = FText[FPos++];
      if (c == '\'') {
        if (Peek() != '\'')
          break;
        ++FPos;
      }
      raw += c;
    }
    FValue += SanitizeUtf8(raw);
  }

  // Reads decimal or $hex digits and stops as soon as the code passes 0x10FFFF, so the accumulator
  // cannot overflow. The code is appended in UTF-8.
  void ReadCharCode() {
    ++FPos;
    uint64_t code = 0;
    const bool hex = Peek() == '$';
    if (hex)
      ++FPos;
    const size_t start = FPos;
    while (hex ? HexDigitValue(Peek()) >= 0 : IsDigit(Peek())) {
      // HexDigitValue gives '0' to '9' their decimal values, so the same call serves both bases.
      code = code * (hex ? 16 : 10) + static_cast<uint64_t>(HexDigitValue(FText[FPos++]));
      if (code > 0x10FFFF)
        Error("Invalid character code");
    }
    if (FPos == start)
      Error("Character code expected after #");
    AppendUtf8(FValue, static_cast<char32_t>(code));
  }

  // Adjacent parts such as 'a'#13#10'b' are joined into one String token. Parts separated by "+"
  // are joined too, even across lines.
  void ReadString() {
    FToken = TToken::String;
    for (;;) {
      if (Peek() == '\'')
        ReadQuoted();
      else
        ReadCharCode();
      if (Peek() == '\'' || Peek() == '#')
        continue;
      // A "+" joins the next string part, on this line or the next.
      const size_t pos = FPos;
      const int line = FLine;
      const size_t lineStart = FLineStart;
      SkipBlanks();
      if (Peek() == '+') {
        ++FPos;
        SkipBlanks();
        if (Peek() == '\'' || Peek() == '#')
          continue;
        Error("String expected after +");
      }
      // With no "+" after the blanks, the scanner is put back at the end of the string, so Next
      // starts from there.
      FPos = pos;
      FLine = line;
      FLineStart = lineStart;
      return;
    }
  }

  bool IsSymbol(char AChar) const { return FToken == TToken::Symbol && FValue[0] == AChar; }

  void Expect(char AChar) {
    if (!IsSymbol(AChar))
      Error(std::string("'") + AChar + "' expected, '" + FValue + "' found");
    Next();
  }

  // AWhat names the missing item in the error message. The 255-character limit matches what a
  // short string written for the name can hold.
  std::string ExpectIdent(const char* AWhat) {
    if (FToken != TToken::Ident)
      Error(std::string(AWhat) + " expected, '" + FValue + "' found");
    if (FValue.size() > 255)
      Error("Identifier longer than 255 characters");
    std::string ident = FValue;
    Next();
    return ident;
  }

  // Accepts an optional sign, an optional "$" and digits. For example, "-$8000000000000000" gives
  // a magnitude of 2^63, which is allowed only because the value is negative, and the result is
  // the lowest int64.
  int64_t ParseInteger(const std::string& AText) {
    std::string_view text = AText;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
      text.remove_prefix(1);
    const bool hex = !text.empty() && text[0] == '$';
    if (hex)
      text.remove_prefix(1);
    uint64_t magnitude = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, hex ? 16 : 10);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
      Error("Invalid integer '" + AText + "'");
    // A negative value may reach 2^63, and a positive value only 2^63 - 1.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit)
      Error("Integer out of range '" + AText + "'");
    // Unsigned negation gives the two's-complement bit pattern, so 2^63 maps to the lowest int64
    // without signed overflow.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  }

  // Parses "object|inherited|inline [Name:] Class [[n]]", then its properties, then child records
  // up to "end". It writes the record in the layout TBinaryToText reads.
  void ConvertObject() {
    Enter();
    uint8_t flags = 0;
    if (FToken == TToken::Ident && SameText(FValue, "inherited"))
      flags = ffInherited;
    else if (FToken == TToken::Ident && SameText(FValue, "inline"))
      flags = ffInline;
    else if (!(FToken == TToken::Ident && SameText(FValue, "object")))
      Error("'object' expected, '" + FValue + "' found");
    // The log entry for a record points at its keyword and is taken before any byte of the record
    // is written.
    Mark();
    Next();
    std::string name;
    std::string className = ExpectIdent("Class name");
    // With one identifier it is the class. With "A: B", A is the object name and B is the class.
    if (IsSymbol(':')) {
      Next();
      name = className;
      className = ExpectIdent("Class name");
    }
    // A length byte of 0xF0 or more would read as a record prefix.
    if (className.size() >= MaxClassNameLength)
      Error("Class name longer than " + IntToStr(MaxClassNameLength - 1) + " characters");
    bool hasPosition = false;
    int64_t position = 0;
    if (IsSymbol('[')) {
      Next();
      if (FToken != TToken::Integer)
        Error("Integer expected, '" + FValue + "' found");
      position = ParseInteger(FValue);
      Next();
      Expect(']');
      hasPosition = true;
    }
    if (hasPosition)
      flags |= ffChildPos;
    // A prefix byte is written only when a flag is set. The position follows it as an integer
    // value.
    if (flags) {
      FOut.Bytes().push_back(static_cast<uint8_t>(0xF0 | flags));
      if (hasPosition)
        FOut.WriteInteger(position);
    }
    FOut.WriteShortStr(className);
    FOut.WriteShortStr(name);
    ConvertProperties();
    // Properties stop at any record word. Words other than "end" start a child, and reaching the
    // end of text fails inside the recursive call at "'object' expected".
    while (!(FToken == TToken::Ident && SameText(FValue, "end")))
      ConvertObject();
    FOut.WriteValue(TValueType::vaNull);
    Next();
    --FDepth;
  }

  // These words end a property list, so they can never be used as property names.
  bool AtRecordWord() const {
    return FToken == TToken::Ident && (SameText(FValue, "end") || SameText(FValue, "object") ||
                                       SameText(FValue, "inherited") || SameText(FValue, "inline"));
  }

  // Properties up to the next "end" or child record; writes the Null that ends them.
  void ConvertProperties() {
    // A token that is neither an identifier nor a record word, for example at the end of text, is
    // reported here.
    while (!AtRecordWord()) {
      if (FToken != TToken::Ident)
        Error("Property name expected, '" + FValue + "' found");
      Mark();
      const std::string name = ExpectIdent("Property name");
      FOut.WriteShortStr(name);
      Expect('=');
      ConvertValue();
    }
    FOut.WriteValue(TValueType::vaNull);
  }

  // Scalars finish with a Next call here. Compound values consume their own closing symbol, which
  // is why the Symbol case returns instead of breaking.
  void ConvertValue() {
    Mark();
    switch (FToken) {
    case TToken::Integer:
      FOut.WriteInteger(ParseInteger(FValue));
      break;
    case TToken::Float:
      ConvertFloat();
      break;
    case TToken::String:
      FOut.WriteString(FValue);
      break;
    case TToken::Ident:
      if (SameText(FValue, "True"))
        FOut.WriteValue(TValueType::vaTrue);
      else if (SameText(FValue, "False"))
        FOut.WriteValue(TValueType::vaFalse);
      else if (SameText(FValue, "nil"))
        FOut.WriteValue(TValueType::vaNil);
      else if (FValue.size() > 255)
        Error("Identifier longer than 255 characters");
      else
        FOut.WriteIdent(FValue);
      break;
    case TToken::Symbol:
      ConvertCompound();
      return;
    case TToken::Eof:
      Error("Value expected, end of text found");
    }
    Next();
  }

  void ConvertCompound() {
    const char symbol = FValue[0];
    // The "{" token has already been consumed, and FPos sits just after it. Hex is read character
    // by character because token scanning would reject input such as "1F" as an invalid number.
    if (symbol == '{') {
      ConvertBinary();
      return;
    }
    if (symbol != '[' && symbol != '(' && symbol != '<')
      Error(std::string("Value expected, '") + symbol + "' found");
    Next();
    switch (symbol) {
    case '[':
      ConvertSet();
      return;
    case '(':
      Enter();
      FOut.WriteValue(TValueType::vaList);
      // List elements have no separators between them. Each element is any value, including a
      // nested list.
      while (!IsSymbol(')'))
        ConvertValue();
      FOut.WriteValue(TValueType::vaNull);
      Next();
      --FDepth;
      return;
    case '<':
      ConvertCollection();
      return;
    }
  }

  // Accepts "[]" or identifiers separated by commas. An empty short string ends the set in binary.
  void ConvertSet() {
    FOut.WriteValue(TValueType::vaSet);
    if (!IsSymbol(']')) {
      for (;;) {
        FOut.WriteShortStr(ExpectIdent("Set element"));
        if (IsSymbol(']'))
          break;
        Expect(',');
      }
    }
    // Next here consumes the closing "]".
    FOut.WriteShortStr("");
    Next();
  }

  // Each "item [n]" is written as an optional integer, then a list of properties that ends with
  // Null. The collection itself ends with one more Null.
  void ConvertCollection() {
    Enter();
    FOut.WriteValue(TValueType::vaCollection);
    while (!IsSymbol('>')) {
      if (!(FToken == TToken::Ident && SameText(FValue, "item")))
        Error("'item' expected, '" + FValue + "' found");
      Next();
      if (IsSymbol('[')) {
        Next();
        if (FToken != TToken::Integer)
          Error("Integer expected, '" + FValue + "' found");
        FOut.WriteInteger(ParseInteger(FValue));
        Next();
        Expect(']');
      }
      FOut.WriteValue(TValueType::vaList);
      while (!(FToken == TToken::Ident && SameText(FValue, "end"))) {
        // Record words are rejected here because the binary-to-text side would not accept them
        // back as property names.
        if (FToken != TToken::Ident || AtRecordWord())
          Error("Property name expected, '" + FValue + "' found");
        Mark();
        FOut.WriteShortStr(ExpectIdent("Property name"));
        Expect('=');
        ConvertValue();
      }
      FOut.WriteValue(TValueType::vaNull);
      Next();
    }
    FOut.WriteValue(TValueType::vaNull);
    Next();
    --FDepth;
  }

  // The hex digits are read straight from the text after "{", up to "}".
  void ConvertBinary() {
    // high holds a pending first nibble, or -1 when none is pending. Blanks, including line
    // breaks, may appear between any two digits.
    TBytes bytes;
    int high = -1;
    for (;;) {
      SkipBlanks();
      // The token position is updated for each character, so an error points at the offending
      // character and not at the "{".
      FTokenLine = FLine;
      FTokenColumn = static_cast<int>(FPos - FLineStart) + 1;
      if (FPos >= FText.size())
        Error("'}' expected, end of text found");
      const char c = FText[FPos++];
      if (c == '}')
        break;
      const int digit = HexDigitValue(c);
      if (digit < 0)
        Error(std::string("Hex digit expected, '") + c + "' found");
      if (high < 0) {
        high = digit;
      } else {
        bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
        high = -1;
      }
    }
    if (high >= 0)
      Error("Odd number of hex digits");
    FOut.WriteBinary(bytes.data(), bytes.size());
    Next();
  }

  // S writes Single, D writes Double, T writes Date (stored as a Double), C writes Currency, and
  // no suffix writes Extended.
  void ConvertFloat() {
    std::string text = FValue;
    char suffix = 0;
    // The scanner only lets a Float end in a suffix letter or a digit. The e/E test keeps an
    // exponent marker from being taken as a suffix.
    if (std::isalpha(static_cast<unsigned char>(text.back())) && text.back() != 'e' && text.back() != 'E') {
      suffix = AsciiUpper(text.back());
      text.pop_back();
    }
    // A leading "+" is skipped because from_chars does not accept it.
    const char* first = text.data() + (text[0] == '+');
    if (suffix == 'C') {
      ConvertCurrency(text);
      return;
    }
    const char* last = text.data() + text.size();
    switch (suffix) {
    case 'S': {
      float single = 0;
      if (!ParseFloat(first, last, single))
        Error("Invalid Single value '" + FValue + "'");
      FOut.WriteValue(TValueType::vaSingle);
      FOut.WriteLE(std::bit_cast<uint32_t>(single));
      return;
    }
    case 'D':
    case 'T': {
      double number = 0;
      if (!ParseFloat(first, last, number))
        Error("Invalid Double value '" + FValue + "'");
      FOut.WriteValue(suffix == 'D' ? TValueType::vaDouble : TValueType::vaDate);
      FOut.WriteLE(std::bit_cast<uint64_t>(number));
      return;
    }
    default: {
      long double value = 0;
      if (!ParseFloat(first, last, value))
        Error("Invalid floating point value '" + FValue + "'");
      FOut.WriteExtended(value);
    }
    }
  }
  // Exact decimal with at most four places.
  void ConvertCurrency(const std::string& AText) {
    std::string_view text = AText;
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+')
      text.remove_prefix(1);
    // Currency needs a point, no exponent, and at most four fraction digits.
    const size_t point = text.find('.');
    if (point == std::string_view::npos || text.find_first_of("eE") != std::string_view::npos ||
        text.size() - point - 1 > 4)
      Error("Invalid currency value '" + FValue + "'");
    std::string digits(text.substr(0, point));
    std::string fraction(text.substr(point + 1));
    // The fraction is padded to four digits and joined to the integer part, giving
    // ten-thousandths. For example, "-12.5" becomes 125000 and is written as -125000.
    fraction.append(4 - fraction.size(), '0');
    digits += fraction;
    uint64_t magnitude = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (result.ec != std::errc() || magnitude > limit)
      Error("Currency value out of range '" + FValue + "'");
    FOut.WriteValue(TValueType::vaCurrency);
    FOut.WriteLE(negative ? 0 - magnitude : magnitude);
  }
};

} // namespace

// Same layout as Extended property values: plain or E notation, with no suffix.
std::string FloatToFormText(long double AValue) {
  return FloatText(AValue);
}

// Any earlier contents of the map are cleared, so it describes only this conversion.
TBytes ObjectTextToBinary(std::string_view AText, TTextPositionMap* AMap) {
  if (AMap)
    AMap->clear();
  return TTextToBinary(AText, AMap).Convert();
}

std::string ObjectBinaryToText(const uint8_t* AData, size_t ASize) {
  return TBinaryToText(AData, ASize).Convert();
}

namespace {

// Reads 64 KiB chunks into memory until Read returns zero or less.
TBytes ReadAll(TStream& AInput) {
  TBytesStream buffer;
  uint8_t chunk[65536];
  for (int64_t count; (count = AInput.Read(chunk, sizeof(chunk))) > 0;)
    buffer.WriteBuffer(chunk, count);
  return buffer.Bytes();
}

} // namespace

void ObjectTextToBinary(TStream& AInput, TStream& AOutput) {
  const TBytes text = ReadAll(AInput);
  const TBytes binary =
      ObjectTextToBinary(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  AOutput.WriteBuffer(binary.data(), static_cast<int64_t>(binary.size()));
}

void ObjectBinaryToText(TStream& AInput, TStream& AOutput) {
  const TBytes binary = ReadAll(AInput);
  const std::string text = ObjectBinaryToText(binary);
  AOutput.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// The optional file name prefixes every reported position and parser error, as in
// "name:line:column".
void ReadComponentFromText(std::string_view AText, TComponent* ARoot, std::string_view AFileName) {
  const std::string prefix = AFileName.empty() ? std::string() : std::string(AFileName) + ":";
  TTextPositionMap map;
  TBytesStream stream;
  try {
    const TBytes binary = ObjectTextToBinary(AText, &map);
    stream.WriteBuffer(binary.data(), static_cast<int64_t>(binary.size()));
  } catch (const EParserError& E) {
    // Parse errors are rethrown with the prefix. Their message already starts with the token's
    // line and column.
    throw EParserError(prefix + E.Message());
  }
  stream.SetPosition(0);
  TReader reader(stream);
  // Maps a stream offset to the last logged token that starts at or before it. For entries at
  // offsets 4, 10 and 25, offset 12 selects the entry at 10.
  reader.SetPositionText([&map, &prefix](int64_t APosition) {
    auto found =
        std::upper_bound(map.begin(), map.end(), APosition, [](int64_t AOffset, const TTextPosition& AEntry) {
          return AOffset < AEntry.Offset;
        });
    if (found == map.begin())
      return prefix + "1:1";
    --found;
    return prefix + IntToStr(found->Line) + ":" + IntToStr(found->Column);
  });
  reader.ReadRootComponent(ARoot);
}

// The component is first written in binary and then converted, so the text always follows
// TBinaryToText's layout.
std::string WriteComponentToText(TComponent* ARoot) {
  TBytesStream stream;
  TWriter writer(stream);
  writer.WriteRootComponent(ARoot);
  return ObjectBinaryToText(stream.Bytes());
}

} // namespace rtl
