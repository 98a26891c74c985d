#include "rtl/json_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "rtl/exceptions.h"
#include "rtl/json.h"
#include "rtl/sysutils.h"
#include "rtl/utf8.h"

namespace rtl {

namespace {

// Plain integers below this magnitude are their own shortest digits: a float's or a double's
// neighbours there lie at most one apart, so no shorter text reads back as the value.
template <class T> constexpr T PlainIntegerLimit = 0;
template <> constexpr float PlainIntegerLimit<float> = 16777216.0f; // 2^24
template <> constexpr double PlainIntegerLimit<double> = 1e15;      // where the layout turns to "E"

// Lays out the shortest digits of a finite value by the rules of JsonFloatText.
//
// Meshes write millions of these, so the text is laid out in a local buffer with fixed-size
// copies (which may copy bytes past the text, zeros or digits; only the text's length counts) and
// handed over in one copy of JsonFloatTextMax bytes, the room every caller gives.
template <class T> char* LayOut(char* AOut, T AValue) {
  char laid[64] = {};
  char* out = laid;
  if (std::signbit(AValue)) {
    *out++ = '-';
    AValue = -AValue;
  }
  // Whole numbers (axis-aligned normals, grid positions, 0 and 1) skip the shortest-digits search.
  if (AValue < PlainIntegerLimit<T> && T(int64_t(AValue)) == AValue) {
    out = std::to_chars(out, out + 20, int64_t(AValue)).ptr;
  } else {
    // "d.ddde-XX": the first digit, the others after a point (none for one digit), and an exponent
    // with a sign and at least two digits.
    char scientific[64] = {};
    const char* end = std::to_chars(scientific, scientific + 32, AValue, std::chars_format::scientific).ptr;
    const bool threeDigits = end[-5] == 'e';
    const char* e = end - (threeDigits ? 5 : 4);
    int exponent = (e[2] - '0') * 10 + (e[3] - '0');
    if (threeDigits)
      exponent = exponent * 10 + (e[4] - '0');
    if (e[1] == '-')
      exponent = -exponent;
    const int count = e == scientific + 1 ? 1 : int(e - scientific) - 1;
    const char* rest = scientific + 2; // the digits after the first
    // The decision goes by the decimal exponent of the shortest digits, so a float and a double
    // with the same digits are laid out alike.
    if (exponent >= 0 && exponent < 15) {
      // Digits up to the units place, zeros for the places the digits do not reach, then the rest
      // after a point.
      *out = scientific[0];
      std::memcpy(out + 1, rest, 16);
      if (count <= exponent + 1) {
        std::memset(out + count, '0', 16);
        out += exponent + 1;
      } else {
        out[exponent + 1] = '.';
        std::memcpy(out + exponent + 2, rest + exponent, 16);
        out += count + 1;
      }
    } else if (exponent < 0 && exponent >= -5) {
      // "0." and the zeros before the first digit.
      std::memcpy(out, "0.00000", 8);
      out += 1 - exponent;
      *out = scientific[0];
      std::memcpy(out + 1, rest, 16);
      out += count;
    } else {
      *out++ = scientific[0];
      if (count > 1) {
        *out++ = '.';
        std::memcpy(out, rest, 16);
        out += count - 1;
      }
      *out++ = 'E';
      out = std::to_chars(out, out + 8, exponent).ptr;
    }
  }
  std::memcpy(AOut, laid, JsonFloatTextMax);
  return AOut + (out - laid);
}

template <class T> std::string ShortestFloatText(T AValue) {
  CheckJsonFloat(AValue);
  char buffer[JsonFloatTextMax];
  return std::string(buffer, LayOut(buffer, AValue));
}

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendUnit(std::string& AOut, unsigned AUnit) {
  char escape[6] = {'\\',
                    'u',
                    HexDigits[(AUnit >> 12) & 0xF],
                    HexDigits[(AUnit >> 8) & 0xF],
                    HexDigits[(AUnit >> 4) & 0xF],
                    HexDigits[AUnit & 0xF]};
  AOut.append(escape, sizeof escape);
}

// 0: copied as is; 1: escaped; 2: non-ASCII.
constexpr auto MakeClasses() {
  struct {
    unsigned char Of[256];
  } table{};
  for (int c = 0; c < 0x20; ++c)
    table.Of[c] = 1;
  table.Of[static_cast<unsigned char>('"')] = 1;
  table.Of[static_cast<unsigned char>('\\')] = 1;
  for (int c = 0x80; c < 0x100; ++c)
    table.Of[c] = 2;
  return table;
}
constexpr auto Classes = MakeClasses();

void AppendEscape(std::string& AOut, unsigned char AChar) {
  switch (AChar) {
  case '"':
    AOut += "\\\"";
    break;
  case '\\':
    AOut += "\\\\";
    break;
  case '\b':
    AOut += "\\b";
    break;
  case '\t':
    AOut += "\\t";
    break;
  case '\n':
    AOut += "\\n";
    break;
  case '\f':
    AOut += "\\f";
    break;
  case '\r':
    AOut += "\\r";
    break;
  default:
    AppendUnit(AOut, AChar);
  }
}

// ---- reading number texts ----

constexpr double PowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The doubles nearest 10^-Q, for the short texts' multiplication.
constexpr double InversePowersOfTen[] = {1e0,  1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                         1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};
inline bool IsJsonDigit(char AChar) {
  return static_cast<unsigned>(AChar - '0') < 10;
}

// A number text as sign, digits W and decimal exponent Q, so that its value is W x 10^Q.
struct TJsonDecimal {
  bool Negative = false;
  uint64_t Digits = 0;
  int Exponent = 0;
};

// Whether the eight bytes at AText are all decimal digits, and their value (the first byte the
// most significant digit), read as one little-endian word: a byte is a digit exactly when it and
// the byte plus 6 both have the high nibble 3.
inline bool EightDigits(const char* AText, uint64_t& AValue) {
  uint64_t word;
  std::memcpy(&word, AText, sizeof word);
  if constexpr (std::endian::native == std::endian::big)
    word = __builtin_bswap64(word);
  if (((word & 0xF0F0F0F0F0F0F0F0) | (((word + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) !=
      0x3333333333333333)
    return false;
  word -= 0x3030303030303030;
  word = word * 10 + (word >> 8);
  AValue = (((word & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
            (((word >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
           32;
  return true;
}

// Reads a JSON number text at AText..AEnd, reading nothing beyond it. False for anything else, for
// more than 19 digits (W could have wrapped) and for an exponent of more than 4 digits. Fractions,
// the long runs of vertex data, take eight digits at a time where they can. The text is read where
// it lies: a copy would make the word loads wait for the bytes just stored.
[[gnu::always_inline]] inline bool ReadDecimal(const char* AText, const char* AEnd, TJsonDecimal& ADecimal) {
  const char* p = AText;
  ADecimal.Negative = p < AEnd && *p == '-';
  p += ADecimal.Negative;
  const char* first = p;
  uint64_t digits = 0;
  while (p < AEnd && IsJsonDigit(*p))
    digits = digits * 10 + uint64_t(*p++ - '0');
  if (p == first)
    return false;
  ptrdiff_t count = p - first;
  if (p < AEnd && *p == '.') {
    const char* fraction = ++p;
    uint64_t eight = 0;
    if (AEnd - p >= 8 && EightDigits(p, eight)) {
      digits = digits * 100000000 + eight;
      p += 8;
    }
    while (p < AEnd && IsJsonDigit(*p))
      digits = digits * 10 + uint64_t(*p++ - '0');
    if (p == fraction)
      return false;
    ADecimal.Exponent = -int(p - fraction);
    count += p - fraction;
  }
  if (count > 19)
    return false;
  ADecimal.Digits = digits;
  if (p < AEnd && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = p < AEnd && *p == '-';
    if (p < AEnd && (*p == '-' || *p == '+'))
      ++p;
    const char* start = p;
    int value = 0;
    while (p < AEnd && IsJsonDigit(*p) && p - start < 5)
      value = value * 10 + (*p++ - '0');
    if (p == start || p - start > 4)
      return false;
    ADecimal.Exponent += negative ? -value : value;
  }
  return p == AEnd;
}

// The double nearest W x 10^Q when W and 10^|Q| are both exact doubles (W <= 2^53, |Q| <= 22):
// then one product or quotient of exact values, correctly rounded. False otherwise.
inline bool ExactDouble(const TJsonDecimal& ADecimal, double& AValue) {
  if (ADecimal.Digits > (uint64_t(1) << 53) || ADecimal.Exponent < -22 || ADecimal.Exponent > 22)
    return false;
  const double digits = double(ADecimal.Digits);
  const double value = ADecimal.Exponent < 0 ? digits / PowersOfTen[-ADecimal.Exponent]
                                             : digits * PowersOfTen[ADecimal.Exponent];
  AValue = ADecimal.Negative ? -value : value;
  return true;
}

// The float of the text through its nearest double, when that is safe: the double's magnitude lies
// in the normal float range (so W >= 1 with Q >= -22, and W <= 2^53 with Q <= 22, always does)
// and it is no float midpoint.
bool QuickSingle(const char* AText, const char* AEnd, float& AValue) {
  TJsonDecimal decimal;
  double value = 0;
  if (!ReadDecimal(AText, AEnd, decimal) || !ExactDouble(decimal, value))
    return false;
  if (decimal.Digits == 0) {
    AValue = decimal.Negative ? -0.0f : 0.0f;
    return true;
  }
  if (IsFloatMidpoint(value))
    return false;
  AValue = float(value);
  return true;
}

// Kept out of line so that the quick path needs no frame for the library call.
[[gnu::noinline]] float SlowSingle(std::string_view AText) {
  float value = 0;
  const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (error != std::errc() || end != AText.data() + AText.size())
    RaiseFloatTextError(AText, error, "Single");
  return value;
}

} // namespace

void RaiseFloatTextError(std::string_view AText, std::errc AError, const char* AType) {
  if (AError == std::errc::result_out_of_range)
    throw EConvertError(Format(messages::FloatOutOfRange, {std::string(AText), std::string(AType)}));
  throw EConvertError(Format(messages::InvalidFloat, {std::string(AText)}));
}

// Only then can a text and its nearest double round to different floats: no such midpoint lies
// strictly between a text and its nearest double, as it would be a nearer double itself.
bool IsFloatMidpoint(double AValue) {
  uint64_t bits;
  std::memcpy(&bits, &AValue, sizeof bits);
  return (bits & ((uint64_t(1) << 29) - 1)) == (uint64_t(1) << 28);
}

float JsonTextToSingle(std::string_view AText) {
  float value = 0;
  if (QuickSingle(AText.data(), AText.data() + AText.size(), value))
    return value;
  return SlowSingle(AText);
}

namespace {

// The value of eight digit bytes (less '0' each, the first byte the most significant digit) read
// as one little-endian word.
inline uint64_t EightDigitValues(uint64_t AWord) {
  AWord = AWord * 10 + (AWord >> 8);
  return (((AWord & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
          (((AWord >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
         32;
}

constexpr uint64_t ByteOnes = 0x0101010101010101;
constexpr uint64_t ByteHighBits = 0x8080808080808080;

// Bit 7 of exactly the bytes of AWord that are zero: no borrow runs between bytes, so the lowest
// flag is the first zero byte and no byte above it is flagged falsely.
inline uint64_t ZeroBytes(uint64_t AWord) {
  const uint64_t low7 = ~ByteHighBits;
  return ~(((AWord & low7) + low7) | AWord) & ByteHighBits;
}

// The first N bytes of a 16-byte word (N = 0..16) as two little-endian halves: a table, since the
// 128-bit shifts that make them cost a dozen instructions per number.
struct TLeadingBytes {
  uint64_t Low, High;
};
constexpr auto MakeLeadingBytes() {
  struct {
    TLeadingBytes Of[17];
  } table{};
  for (size_t n = 0; n <= 16; ++n) {
    table.Of[n].Low = n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
    table.Of[n].High = n >= 16 ? ~uint64_t(0) : n <= 8 ? 0 : (uint64_t(1) << (8 * (n - 8))) - 1;
  }
  return table;
}
constexpr auto LeadingBytes = MakeLeadingBytes();

// JsonTextToSingle for the text of JsonNumberWordsToSingle. Kept out of line, as the rare path.
[[gnu::noinline]] float WordsTextToSingle(uint64_t ALow, uint64_t AHigh, size_t ASize) {
  char text[16];
  for (size_t i = 0; i < 8; ++i) {
    text[i] = char(ALow >> (8 * i));
    text[8 + i] = char(AHigh >> (8 * i));
  }
  return JsonTextToSingle(std::string_view(text, ASize));
}

} // namespace

float JsonNumberWordsToSingle(uint64_t ALow, uint64_t AHigh, size_t ASize) {
  // The exact path reads the text itself, laid out again from the words as they came.
  const auto slow = [ALow, AHigh, ASize] { return WordsTextToSingle(ALow, AHigh, ASize); };
  // "-?D+(.D+)?" has at most 15 digits, read as 16 digits W from the left (the missing trailing
  // ones zero), so W x 10^-Q needs only where the point stood: the units digit is the last before
  // it, and Q = 16 - (the bytes before the point). W is an exact double (the digits of the text
  // times 10^k with at most 15 - k + 1 significant digits stay below 2^53).
  const TLeadingBytes& keep = LeadingBytes.Of[ASize];
  ALow &= keep.Low;
  AHigh &= keep.High;
  // The sign reads as a leading zero digit, and is put on the value at the end: without a branch,
  // as signs of coordinates are as good as random.
  const uint64_t negative = (ALow & 0xFF) == '-';
  ALow ^= negative * uint64_t('-' ^ '0');
  // The first point, or the end of the text when there is none; the bytes after it move one place
  // towards the front (which changes nothing when there is no point).
  const uint64_t dots = ByteOnes * '.';
  const uint64_t lowDots = ZeroBytes(ALow ^ dots);
  const uint64_t highDots = ZeroBytes(AHigh ^ dots);
  const size_t at = lowDots    ? size_t(std::countr_zero(lowDots)) / 8
                    : highDots ? 8 + size_t(std::countr_zero(highDots)) / 8
                               : ASize;
  const TLeadingBytes& before = LeadingBytes.Of[at];
  const uint64_t nextLow = (ALow >> 8) | (AHigh << 56);
  ALow = (ALow & before.Low) | (nextLow & ~before.Low);
  AHigh = (AHigh & before.High) | ((AHigh >> 8) & ~before.High);
  const TLeadingBytes& digitBytes = LeadingBytes.Of[ASize - (at < ASize)];
  ALow -= digitBytes.Low & ByteOnes * '0';
  AHigh -= digitBytes.High & ByteOnes * '0';
  // Every byte must now be a digit value (0..9): an exponent, a second point or sign, or any other
  // byte leaves one of 10 or more (a byte below '0' wraps to 0xD0 or more) and takes the exact
  // path.
  const uint64_t low7 = ~ByteHighBits;
  const uint64_t tens = ByteOnes * (0x80 - 10);
  if (((((ALow & low7) + tens) | ALow) | (((AHigh & low7) + tens) | AHigh)) & ByteHighBits || at == 0)
    return slow();
  const uint64_t digits = EightDigitValues(ALow) * 100000000 + EightDigitValues(AHigh);
  // W x 10^-Q by one multiplication instead of a division, whose latency was half the cost of a
  // conversion: 10^-Q is rounded once and the product once, so the product lies within two units
  // in its last place of the exact value (always in the normal float range here). Rounded to float
  // it gives the float of the text unless a float midpoint lies within those two units, where the
  // product's lower 29 bits are within two of the midpoint pattern: those take the exact path.
  // Zero digits give zero, whose lower bits are clear.
  const double value = double(int64_t(digits)) * InversePowersOfTen[16 - at];
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint64_t low = bits & ((uint64_t(1) << 29) - 1);
  if (low - ((uint64_t(1) << 28) - 4) <= 8)
    return slow();
  bits |= negative << 63;
  double signedValue;
  std::memcpy(&signedValue, &bits, sizeof signedValue);
  return float(signedValue);
}

float JsonShortNumberToSingle(const char* AText, size_t ASize) {
  uint64_t low, high;
  std::memcpy(&low, AText, sizeof low);
  std::memcpy(&high, AText + 8, sizeof high);
  if constexpr (std::endian::native == std::endian::big) {
    low = __builtin_bswap64(low);
    high = __builtin_bswap64(high);
  }
  return JsonNumberWordsToSingle(low, high, ASize);
}

double JsonFloatTextToDouble(float AValue) {
  CheckJsonFloat(AValue);
  char text[JsonFloatTextMax + 1] = {};
  const char* end = LayOut(text, AValue);
  TJsonDecimal decimal;
  double value = 0;
  if (ReadDecimal(text, end, decimal) && ExactDouble(decimal, value))
    return value;
  std::from_chars(text, end, value);
  return value;
}

bool JsonTextToPlainInt32(std::string_view AText, int32_t& AValue) {
  const char* p = AText.data();
  const char* end = p + AText.size();
  const bool negative = p != end && *p == '-';
  p += negative;
  if (p == end || end - p > 10)
    return false;
  int64_t value = 0;
  for (; p != end; ++p) {
    if (*p < '0' || *p > '9')
      return false;
    value = value * 10 + (*p - '0');
  }
  value = negative ? -value : value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return false;
  AValue = int32_t(value);
  return true;
}

std::string JsonIntegerText(int64_t AValue) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, AValue);
  return std::string(buffer, result.ptr);
}

void CheckJsonFloat(double AValue) {
  if (!std::isfinite(AValue))
    throw EJSONException("JSON has no number for " + std::string(std::isnan(AValue) ? "NaN" : "infinity"));
}

std::string JsonFloatText(double AValue) {
  return ShortestFloatText(AValue);
}
std::string JsonFloatText(float AValue) {
  return ShortestFloatText(AValue);
}

char* JsonFloatChars(char* AOut, double AValue) {
  return LayOut(AOut, AValue);
}
char* JsonFloatChars(char* AOut, float AValue) {
  return LayOut(AOut, AValue);
}

bool IsJsonNumberText(std::string_view AText) {
  const char* p = AText.data();
  const char* end = p + AText.size();
  auto digit = [&] { return p < end && *p >= '0' && *p <= '9'; };
  if (p < end && *p == '-')
    ++p;
  if (!digit())
    return false;
  if (*p++ != '0')
    while (digit())
      ++p;
  if (p < end && *p == '.') {
    ++p;
    if (!digit())
      return false;
    while (digit())
      ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-'))
      ++p;
    if (!digit())
      return false;
    while (digit())
      ++p;
  }
  return p == end;
}

void AppendJsonString(std::string& AOut, std::string_view AText, bool AAscii) {
  AOut += '"';
  const char* p = AText.data();
  const char* end = p + AText.size();
  while (p < end) {
    const char* run = p;
    while (p < end && (Classes.Of[static_cast<unsigned char>(*p)] == 0 ||
                       (!AAscii && Classes.Of[static_cast<unsigned char>(*p)] == 2)))
      ++p;
    AOut.append(run, static_cast<size_t>(p - run));
    if (p == end)
      break;
    const auto c = static_cast<unsigned char>(*p);
    if (Classes.Of[c] == 1) {
      AppendEscape(AOut, c);
      ++p;
      continue;
    }
    const char32_t code = NextUtf8(p, end);
    if (code >= 0x10000) {
      AppendUnit(AOut, 0xD800 + ((code - 0x10000) >> 10));
      AppendUnit(AOut, 0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      AppendUnit(AOut, code);
    }
  }
  AOut += '"';
}

} // namespace rtl
