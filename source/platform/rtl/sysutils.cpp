/*
 * String and number helpers: a Format engine, float-to-text conversion, integer and float parsing,
 * case-insensitive comparison, trimming, splitting and replacing. Float output first turns the
 * double into a TDecimal of 17 significant digits with ToDecimal, then RoundDigits cuts it to the
 * requested length, and FormatFixed, FormatExponent or FormatGeneral lays the digits out. Format
 * builds a TFormatter that walks the pattern once, taking arguments in order unless an index
 * specifier moves the argument cursor. Parsers come in pairs: a Try form that returns false, and a
 * form that throws EConvertError quoting the text. Overloads without settings use the
 * default-constructed FormatSettingsEnUS rather than the global FormatSettings.
 */
#include "rtl/sysutils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>

#include "rtl/exceptions.h"

namespace rtl {

namespace {

// ---- Decimal digits of a double ------------------------------------------------------------------

// Value = 0.D1D2D3... x 10^Exponent; Digits has no trailing zeros and is empty for zero.
struct TDecimal {
  bool Negative = false;
  // ASCII digits with a nonzero first digit; for example 123.4 is "1234" with Exponent 3, and 0.05
  // is "5" with Exponent -1.
  std::string Digits;
  int Exponent = 0;
};

// The 17 significant digits that identify every double, then rounded half away from zero to
// the requested length in decimal, so that ties such as 0.125 -> "0.13" round as written.
TDecimal ToDecimal(double AValue) {
  TDecimal result;
  // signbit rather than a comparison, so -0.0 still records Negative even though it returns with
  // no digits.
  result.Negative = std::signbit(AValue);
  if (AValue == 0)
    return result;
  char buffer[40];
  // Precision 16 after the point gives 17 significant digits, already correctly rounded by
  // to_chars; 0.1 becomes "1.0000000000000001e-01".
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(AValue), std::chars_format::scientific, 16).ptr;
  const std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t ePos = text.find('e');
  int exponent = 0;
  const char* expBegin = text.data() + ePos + 1;
  // from_chars takes no leading "+", so a positive exponent's sign is skipped.
  if (*expBegin == '+')
    ++expBegin;
  std::from_chars(expBegin, text.data() + text.size(), exponent);
  for (char c : text.substr(0, ePos))
    if (c != '.')
      result.Digits += c;
  // Scientific d.ddd x 10^e equals 0.dddd x 10^(e+1); 1.5 arrives as exponent 0 and is stored with
  // Exponent 1 and Digits "15" once zeros are trimmed.
  result.Exponent = exponent + 1;
  while (!result.Digits.empty() && result.Digits.back() == '0')
    result.Digits.pop_back();
  return result;
}

// Keeps ACount significant digits (ACount <= 0 keeps none: the value rounds to 0 or to one unit
// of the first dropped position).
void RoundDigits(TDecimal& ADecimal, int ACount) {
  std::string& digits = ADecimal.Digits;
  // Nothing to drop: the digits already fit.
  if (ACount >= static_cast<int>(digits.size()))
    return;
  if (ACount < 0) {
    digits.clear();
    return;
  }
  // Only the first dropped digit decides. ACount 0 falls through here, so 0.7 kept to zero digits
  // becomes "1" with Exponent 1, that is 1.
  const bool up = digits[static_cast<size_t>(ACount)] >= '5';
  digits.resize(static_cast<size_t>(ACount));
  if (up) {
    int i = ACount - 1;
    // A carry through nines turns them to zeros; when every kept digit was 9, a new leading 1
    // raises the exponent: 0.96 kept to one digit becomes "10", Exponent 1, trimmed to "1", which
    // is 1.
    while (i >= 0 && digits[static_cast<size_t>(i)] == '9')
      digits[static_cast<size_t>(i--)] = '0';
    if (i < 0) {
      digits.insert(digits.begin(), '1');
      ++ADecimal.Exponent;
    } else {
      ++digits[static_cast<size_t>(i)];
    }
  }
  // Zeros left by a carry are trimmed so Digits keeps its no-trailing-zeros rule.
  while (!digits.empty() && digits.back() == '0')
    digits.pop_back();
}

char DigitAt(const TDecimal& ADecimal, int AIndex) {
  // Any index left of the first digit or past the last reads as '0', so callers can lay out
  // leading and trailing zeros without bounds checks.
  return AIndex >= 0 && AIndex < static_cast<int>(ADecimal.Digits.size())
             ? ADecimal.Digits[static_cast<size_t>(AIndex)]
             : '0';
}

std::string SpecialText(double AValue) {
  // Callers pass only non-finite values, so whatever is neither NaN nor positive is negative
  // infinity.
  if (std::isnan(AValue))
    return "NAN";
  return AValue > 0 ? "INF" : "-INF";
}

// Fixed notation with ADecimals decimals; AGroup inserts the thousand separator. A value that
// rounds to zero loses its sign.
std::string FormatFixed(double AValue, int ADecimals, const TFormatSettings& ASettings, bool AGroup) {
  TDecimal decimal = ToDecimal(AValue);
  // Exponent + ADecimals counts the significant digits up to the last decimal: 1234.5678 with 2
  // decimals keeps 6 digits and rounds "12345678" to "123457".
  RoundDigits(decimal, decimal.Exponent + ADecimals);
  // The sign is written only when digits survive rounding, so -0.001 with 2 decimals prints
  // "0.00".
  std::string result = decimal.Negative && !decimal.Digits.empty() ? "-" : "";
  // Values below 1 and zero still get one integer digit, read as '0' through DigitAt's padding.
  const int whole = decimal.Digits.empty() ? 1 : std::max(decimal.Exponent, 1);
  for (int i = 0; i < whole; ++i) {
    // A separator goes before each digit whose remaining count is a multiple of three: with 7
    // integer digits it lands before indexes 1 and 4, giving 1,234,567.
    if (AGroup && ASettings.ThousandSeparator != '\0' && i > 0 && (whole - i) % 3 == 0)
      result += ASettings.ThousandSeparator;
    // With Exponent >= 1 whole equals Exponent and the index is just i; with Exponent <= 0 the
    // index is negative and DigitAt yields '0'.
    result += DigitAt(decimal, i + decimal.Exponent - whole);
  }
  if (ADecimals > 0) {
    result += ASettings.DecimalSeparator;
    for (int i = 0; i < ADecimals; ++i)
      result += DigitAt(decimal, decimal.Exponent + i);
  }
  return result;
}

// "E" with sign and at least AMinDigits exponent digits; APlus writes "+" for positive exponents.
std::string ExponentText(int AExponent, int AMinDigits, bool APlus) {
  // The sign is written separately below, so only the magnitude is turned into digits.
  std::string digits = IntToStr(AExponent < 0 ? -AExponent : AExponent);
  if (static_cast<int>(digits.size()) < AMinDigits)
    digits.insert(0, static_cast<size_t>(AMinDigits) - digits.size(), '0');
  return std::string("E") + (AExponent < 0 ? "-" : APlus ? "+" : "") + digits;
}

// "-d.dddE+ddd" with APrecision significant digits.
std::string FormatExponent(double AValue, int APrecision, const TFormatSettings& ASettings) {
  TDecimal decimal = ToDecimal(AValue);
  // APrecision is at least 1 from the Float caller, so rounding leaves digits for any nonzero
  // value; 1234.5 at 4 digits becomes "1235".
  RoundDigits(decimal, APrecision);
  std::string result = decimal.Negative ? "-" : "";
  result += DigitAt(decimal, 0);
  if (APrecision > 1) {
    result += ASettings.DecimalSeparator;
    for (int i = 1; i < APrecision; ++i)
      result += DigitAt(decimal, i);
  }
  // TDecimal's 0.ddd form puts the exponent one above the d.ddd form shown here, so 1234.5 at
  // precision 4 prints 1.235E+003; zero gets exponent 0.
  return result + ExponentText(decimal.Digits.empty() ? 0 : decimal.Exponent - 1, 3, true);
}

// The shortest text with APrecision significant digits: fixed notation unless the value is
// below 0.00001 or has more than APrecision digits before the point.
std::string FormatGeneral(double AValue, int APrecision, const TFormatSettings& ASettings) {
  TDecimal decimal = ToDecimal(AValue);
  RoundDigits(decimal, APrecision);
  // Digits are empty only for zero here, and zero prints as "0" with no sign or separator.
  if (decimal.Digits.empty())
    return "0";
  const int digitCount = static_cast<int>(decimal.Digits.size());
  std::string result = decimal.Negative ? "-" : "";
  // Scientific when there are more integer digits than the precision or the value is below
  // 0.00001: 0.00001 has Exponent -4 and stays fixed, 0.000001 has Exponent -5 and switches.
  if (decimal.Exponent > APrecision || decimal.Exponent < -4) {
    result += decimal.Digits[0];
    if (digitCount > 1) {
      result += ASettings.DecimalSeparator;
      result.append(decimal.Digits, 1);
    }
    // For example 1.5e20 at precision 15 has Exponent 21 and prints 1.5E20.
    return result + ExponentText(decimal.Exponent - 1, 0, false);
  }
  // No integer digits: a "0", the separator, then -Exponent zeros before the digits, so 0.0012
  // (Digits "12", Exponent -2) prints 0.0012.
  if (decimal.Exponent <= 0) {
    result += '0';
    result += ASettings.DecimalSeparator;
    result.append(static_cast<size_t>(-decimal.Exponent), '0');
    return result + decimal.Digits;
  }
  // DigitAt pads with zeros past the digits, so 1200 (Digits "12", Exponent 4) prints all four
  // integer digits.
  for (int i = 0; i < decimal.Exponent; ++i)
    result += DigitAt(decimal, i);
  if (digitCount > decimal.Exponent) {
    result += ASettings.DecimalSeparator;
    result.append(decimal.Digits, static_cast<size_t>(decimal.Exponent));
  }
  return result;
}

// ---- Format ---------------------------------------------------------------------------------------

constexpr int DefaultFloatPrecision = 15;
// Seventeen matches the digits ToDecimal produces; more would only add zeros.
constexpr int MaxFloatPrecision = 17;
constexpr int DefaultFixedDecimals = 2;
constexpr int MaxFixedDecimals = 18;
// Fixed notation is used up to this many digits before the point, as the general format does.
constexpr int MaxFixedWholeDigits = 18;

[[noreturn]] void RaiseInvalidFormat(std::string_view AFormat) {
  // The message must contain "%s"; the whole format string replaces it.
  std::string message = messages::InvalidFormat;
  message.replace(message.find("%s"), 2, AFormat);
  throw EConvertError(message);
}

size_t Utf8Length(std::string_view AText) {
  // Counts every byte that is not a 10xxxxxx continuation byte, so "é" (two bytes) counts as one
  // and padding widths are measured in code points.
  return static_cast<size_t>(std::count_if(
      AText.begin(), AText.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first ACount code points of AText.
std::string_view Utf8Prefix(std::string_view AText, size_t ACount) {
  size_t seen = 0;
  for (size_t i = 0; i < AText.size(); ++i)
    if ((static_cast<unsigned char>(AText[i]) & 0xC0) != 0x80 && seen++ == ACount)
      return AText.substr(0, i);
  return AText;
}

// Keeps views of the format and arguments and a reference to the settings, so all must outlive it;
// Run moves out the result, so each instance runs once.
class TFormatter {
public:
  TFormatter(std::string_view AFormat, std::span<const TFormatArg> AArgs, const TFormatSettings& ASettings)
      : FFormat(AFormat), FArgs(AArgs), FSettings(ASettings) {}

  std::string Run() {
    while (FPos < FFormat.size()) {
      // Plain characters are copied, "%%" writes one "%", and anything else after "%" is a
      // specifier; a lone "%" at the end fails in Specifier.
      const char c = FFormat[FPos++];
      if (c != '%')
        FResult += c;
      else if (Peek() == '%') {
        ++FPos;
        FResult += '%';
      } else
        Specifier();
    }
    return std::move(FResult);
  }

private:
  struct TSpec {
    bool LeftAlign = false;
    int Width = 0;
    // -1 means no precision was given.
    int Precision = -1;
  };

  // '\0' past the end matches no digit or flag, so every scan stops there.
  char Peek() const { return FPos < FFormat.size() ? FFormat[FPos] : '\0'; }
  [[noreturn]] void Fail() const { RaiseInvalidFormat(FFormat); }

  const TFormatArg& NextArg() {
    // Running out of arguments is a format error, not an empty substitution.
    if (FArgIndex >= FArgs.size())
      Fail();
    return FArgs[FArgIndex++];
  }

  // Digits, or "*" taking the next integer argument; empty when neither is there.
  std::optional<int64_t> Number() {
    if (Peek() == '*') {
      ++FPos;
      const TFormatArg& arg = NextArg();
      // The lower bound stops at INT_MIN + 1 so that Specifier can negate a negative width without
      // overflowing int.
      if (arg.Kind == TFormatArg::TKind::Signed && arg.Int >= std::numeric_limits<int>::min() + 1 &&
          arg.Int <= std::numeric_limits<int>::max())
        return arg.Int;
      if (arg.Kind == TFormatArg::TKind::Unsigned && arg.UInt <= std::numeric_limits<int>::max())
        return static_cast<int64_t>(arg.UInt);
      // Any other argument kind, or a value out of int range, is a format error.
      Fail();
    }
    if (Peek() < '0' || Peek() > '9')
      return std::nullopt;
    int64_t value = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      value = value * 10 + (FFormat[FPos++] - '0');
      // Checked after each digit, the value stays below INT_MAX * 10 + 9, far inside int64, so the
      // check itself cannot overflow.
      if (value > std::numeric_limits<int>::max())
        Fail();
    }
    return value;
  }

  void Specifier() {
    TSpec spec;
    std::optional<int64_t> width = Number();
    // A number followed by ':' is an argument index: "%1:s" takes argument 1, and later specifiers
    // continue from argument 2.
    if (Peek() == ':') {
      ++FPos;
      if (!width || *width < 0)
        Fail();
      FArgIndex = static_cast<size_t>(*width);
      width.reset();
    }
    // The "-" flag and width come after an index or in place of the leading number; "%5d" already
    // read its width above.
    if (!width) {
      if (Peek() == '-') {
        ++FPos;
        spec.LeftAlign = true;
      }
      width = Number();
    }
    // A negative width from "*" aligns left, as "-" does.
    if (width && *width < 0) {
      spec.LeftAlign = true;
      width = -*width;
    }
    spec.Width = static_cast<int>(width.value_or(0));
    if (Peek() == '.') {
      ++FPos;
      // A missing or negative precision means the type's default.
      spec.Precision = static_cast<int>(std::max<int64_t>(Number().value_or(-1), -1));
    }
    // A specifier cut off before its type letter fails.
    if (FPos >= FFormat.size())
      Fail();
    // Setting bit 0x20 folds ASCII capitals, so "%D" works as "%d"; unknown letters fail in
    // Convert.
    const char type = static_cast<char>(FFormat[FPos++] | 0x20);
    // Arguments for "*" width and precision were taken above, so they come before the value in the
    // argument list.
    Pad(Convert(type, NextArg(), spec.Precision), spec);
  }

  void Pad(const std::string& AText, const TSpec& ASpec) {
    const size_t length = Utf8Length(AText);
    // Width counts code points; longer text is never cut, only shorter text is filled with spaces.
    const size_t fill =
        static_cast<size_t>(ASpec.Width) > length ? static_cast<size_t>(ASpec.Width) - length : 0;
    if (!ASpec.LeftAlign)
      FResult.append(fill, ' ');
    FResult += AText;
    if (ASpec.LeftAlign)
      FResult.append(fill, ' ');
  }

  std::string Convert(char AType, const TFormatArg& AArg, int APrecision) const {
    switch (AType) {
    case 'd':
    case 'u':
    case 'x':
      return Integer(AType, AArg, APrecision);
    case 'f':
    case 'n':
    case 'e':
    case 'g':
      return Float(AType, AArg, APrecision);
    case 's':
      return String(AArg, APrecision);
    case 'p':
      // "%p" takes only a pointer argument and writes its address as hex.
      if (AArg.Kind != TFormatArg::TKind::Pointer)
        Fail();
      return IntToHex(reinterpret_cast<uintptr_t>(AArg.Pointer), 16);
    default:
      Fail();
    }
  }

  std::string Integer(char AType, const TFormatArg& AArg, int APrecision) const {
    using TKind = TFormatArg::TKind;
    // Integer conversions accept only integer arguments; a float argument fails rather than being
    // truncated.
    if (AArg.Kind != TKind::Signed && AArg.Kind != TKind::Unsigned)
      Fail();
    const bool negative = AArg.Kind == TKind::Signed && AArg.Int < 0;
    std::string digits;
    if (AType == 'd' && negative)
      digits = IntToStr(AArg.Int).substr(1);
    else {
      uint64_t bits = AArg.Kind == TKind::Signed ? static_cast<uint64_t>(AArg.Int) : AArg.UInt;
      // %u and %x show a negative integer as its two's complement in the argument's width.
      if (negative && !AArg.Wide)
        bits = static_cast<uint32_t>(bits);
      // %u and %x take a signed argument's bit pattern, so a 32-bit -1 shows as 4294967295 in %u.
      digits = AType == 'x' ? IntToHex(bits, 1) : IntToStr(bits);
    }
    // Precision pads with zeros before the sign is added: "%.5d" of -42 gives -00042.
    if (APrecision > static_cast<int>(digits.size()))
      digits.insert(0, static_cast<size_t>(APrecision) - digits.size(), '0');
    return AType == 'd' && negative ? "-" + digits : digits;
  }

  std::string Float(char AType, const TFormatArg& AArg, int APrecision) const {
    using TKind = TFormatArg::TKind;
    double value = 0;
    // Integer arguments are accepted and converted to double, so values beyond 2^53 may lose low
    // digits.
    if (AArg.Kind == TKind::Float)
      value = AArg.Float;
    else if (AArg.Kind == TKind::Signed)
      value = static_cast<double>(AArg.Int);
    else if (AArg.Kind == TKind::Unsigned)
      value = static_cast<double>(AArg.UInt);
    else
      Fail();
    if (!std::isfinite(value))
      return SpecialText(value);
    if (AType == 'e' || AType == 'g') {
      // No precision means 15 digits, and any precision is clamped to 1..17, so "%.0g" uses one
      // digit.
      const int precision =
          std::clamp(APrecision < 0 ? DefaultFloatPrecision : APrecision, 1, MaxFloatPrecision);
      return AType == 'e' ? FormatExponent(value, precision, FSettings)
                          : FormatGeneral(value, precision, FSettings);
    }
    // At 1e18 and above, fixed notation would need more than 18 integer digits, so general format
    // with 18 digits is used instead: 1e20 prints 1E20.
    if (std::fabs(value) >= 1e18)
      return FormatGeneral(value, MaxFixedWholeDigits, FSettings);
    // Two decimals by default, at most 18; "%.0f" writes no separator at all.
    const int decimals = std::min(APrecision < 0 ? DefaultFixedDecimals : APrecision, MaxFixedDecimals);
    return FormatFixed(value, decimals, FSettings, AType == 'n');
  }

  std::string String(const TFormatArg& AArg, int APrecision) const {
    std::string_view text;
    // Strings, single characters and booleans are accepted; any other kind fails.
    switch (AArg.Kind) {
    case TFormatArg::TKind::String:
      text = AArg.Text;
      break;
    case TFormatArg::TKind::Char:
      text = std::string_view(&AArg.Character, 1);
      break;
    case TFormatArg::TKind::Boolean:
      text = AArg.Boolean ? "True" : "False";
      break;
    default:
      Fail();
    }
    // A precision truncates to that many code points, never splitting a multibyte character.
    return std::string(APrecision < 0 ? text : Utf8Prefix(text, static_cast<size_t>(APrecision)));
  }

  std::string_view FFormat;
  std::span<const TFormatArg> FArgs;
  const TFormatSettings& FSettings;
  std::string FResult;
  size_t FPos = 0;
  // Index specifiers reset this, so arguments may be reused or skipped.
  size_t FArgIndex = 0;
};

// ---- Parsing --------------------------------------------------------------------------------------

bool IsBlankChar(char c) {
  // Space and every control character, tab and newline included, count as blank; bytes of 0x80 and
  // above do not.
  return static_cast<unsigned char>(c) <= ' ';
}

[[noreturn]] void RaiseConvert(const char* AMessage, std::string_view AText) {
  std::string message = AMessage;
  // The message must contain "%s"; the rejected text replaces it.
  message.replace(message.find("%s"), 2, AText);
  throw EConvertError(message);
}

// Decimal or hex digits into a 64-bit magnitude; false on no digits, a stray character or overflow.
bool ParseMagnitude(std::string_view AText, uint64_t& AValue, bool& AHex) {
  int base = 10;
  AHex = false;
  // "$" and "0x"/"0X" both select hex; the prefix is removed before the digits are read.
  if (!AText.empty() && AText.front() == '$') {
    AText.remove_prefix(1);
    AHex = true;
  } else if (AText.size() > 1 && AText[0] == '0' && (AText[1] == 'x' || AText[1] == 'X')) {
    AText.remove_prefix(2);
    AHex = true;
  }
  if (AHex)
    base = 16;
  // The caller already consumed one sign, so a second one, as in "--5" or "$-5", is refused.
  if (AText.empty() || AText.front() == '+' || AText.front() == '-')
    return false;
  const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), AValue, base);
  // from_chars reports overflow as an error, and the whole text must be digits, so "12 " fails
  // because only leading blanks are trimmed.
  return error == std::errc() && end == AText.data() + AText.size();
}

// Leading blanks, a sign, then the magnitude; hex may use the whole unsigned range of the type.
template <class T> bool TryParseInteger(std::string_view AText, T& AValue) {
  using TUnsigned = std::make_unsigned_t<T>;
  while (!AText.empty() && IsBlankChar(AText.front()))
    AText.remove_prefix(1);
  bool negative = false;
  if (!AText.empty() && (AText.front() == '-' || AText.front() == '+')) {
    negative = AText.front() == '-';
    AText.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  bool hex = false;
  if (!ParseMagnitude(AText, magnitude, hex))
    return false;
  // Hex may fill the unsigned range, so "$FFFFFFFF" parsed as int is -1; decimal allows one more
  // when negative, so "-2147483648" fits.
  const uint64_t limit = hex ? std::numeric_limits<TUnsigned>::max()
                             : static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
  if (magnitude > limit)
    return false;
  const TUnsigned bits = static_cast<TUnsigned>(magnitude);
  // Negating in unsigned arithmetic keeps the minimum value well defined: 0 - 0x80000000 is
  // 0x80000000, which converts to INT_MIN.
  AValue = static_cast<T>(negative ? static_cast<TUnsigned>(0 - bits) : bits);
  return true;
}

std::string_view TrimView(std::string_view AText) {
  while (!AText.empty() && IsBlankChar(AText.front()))
    AText.remove_prefix(1);
  while (!AText.empty() && IsBlankChar(AText.back()))
    AText.remove_suffix(1);
  return AText;
}

} // namespace

// A mutable global; the overloads in this file without a settings argument use FormatSettingsEnUS
// instead.
TFormatSettings FormatSettings;

const TFormatSettings& FormatSettingsEnUS() {
  // A default-constructed TFormatSettings, built once on first use.
  static const TFormatSettings settings;
  return settings;
}

std::string Format(std::string_view AFormat, std::span<const TFormatArg> AArgs,
                   const TFormatSettings& ASettings) {
  return TFormatter(AFormat, AArgs, ASettings).Run();
}

std::string Format(std::string_view AFormat, std::span<const TFormatArg> AArgs) {
  return Format(AFormat, AArgs, FormatSettingsEnUS());
}

std::string FloatToStr(double AValue) {
  return FloatToStr(AValue, FormatSettingsEnUS());
}

// General format with 15 digits hides the binary noise of the 17-digit form: 0.1's
// "10000000000000001" rounds to "1", so it prints 0.1.
std::string FloatToStr(double AValue, const TFormatSettings& ASettings) {
  if (!std::isfinite(AValue))
    return SpecialText(AValue);
  return FormatGeneral(AValue, DefaultFloatPrecision, ASettings);
}

bool TryStrToFloat(std::string_view AText, double& AValue) {
  return TryStrToFloat(AText, AValue, FormatSettingsEnUS());
}

bool TryStrToFloat(std::string_view AText, double& AValue, const TFormatSettings& ASettings) {
  const std::string_view trimmed = TrimView(AText);
  const std::string upper = UpperCase(trimmed);
  // The special words are matched after trimming and in any case.
  if (upper == "NAN" || upper == "INF" || upper == "+INF" || upper == "-INF") {
    AValue = upper == "NAN" ? std::numeric_limits<double>::quiet_NaN()
                            : (upper[0] == '-' ? -1 : 1) * std::numeric_limits<double>::infinity();
    return true;
  }
  // Only the characters of a decimal number, with the settings' separator read as ".".
  std::string text;
  // Every character must be a digit, e/E, a sign or the settings' decimal separator; a '.' that is
  // not the separator and any thousand separator make the text invalid.
  for (size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c == ASettings.DecimalSeparator)
      text += '.';
    else if ((c >= '0' && c <= '9') || c == 'e' || c == 'E' || c == '-' || c == '+')
      text += c;
    else
      return false;
  }
  // from_chars takes no leading "+".
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
    text.erase(0, 1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, a partial number such as "1e", or an out-of-range one such as "1e999" all fail.
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return false;
  AValue = value;
  return true;
}

std::string ExtractFilePath(std::string_view AFileName) {
  const size_t slash = AFileName.rfind('/');
  // Only '/' separates; the result keeps its trailing slash: "a/b.txt" gives "a/", "b.txt" gives
  // "".
  return slash == std::string_view::npos ? std::string() : std::string(AFileName.substr(0, slash + 1));
}

bool TryStrToBool(std::string_view AText, bool& AValue) {
  // Only "true" and "false" in any case; unlike ParseSwitch, digits and on/off are refused, and no
  // blanks are trimmed.
  if (SameText(AText, "true"))
    AValue = true;
  else if (SameText(AText, "false"))
    AValue = false;
  else
    return false;
  return true;
}

namespace {

// Adds one unit in the last place of the decimal digits in ADigits, carrying to the left; returns
// whether a new leading digit was needed.
bool IncrementDigits(std::string& ADigits) {
  // "199" becomes "200" and returns false; "99" becomes "00", then a leading 1 makes "100" and
  // returns true.
  for (size_t i = ADigits.size(); i-- > 0;) {
    if (ADigits[i] != '9') {
      ++ADigits[i];
      return false;
    }
    ADigits[i] = '0';
  }
  ADigits.insert(ADigits.begin(), '1');
  return true;
}

} // namespace

std::string FormatFloat(std::string_view APattern, double AValue) {
  return FormatFloat(APattern, AValue, FormatSettingsEnUS());
}

std::string FormatFloat(std::string_view APattern, double AValue, const TFormatSettings& ASettings) {
  if (!std::isfinite(AValue))
    return SpecialText(AValue);
  // '0' in the integer part sets the minimum integer digits; '0' and '#' in the decimal part set
  // the minimum and maximum decimals; other characters are ignored, so a ',' does not group.
  const size_t point = APattern.find('.');
  const std::string_view integerPart = APattern.substr(0, point);
  const std::string_view decimalPart =
      point == std::string_view::npos ? std::string_view() : APattern.substr(point + 1);
  const auto minInteger = static_cast<size_t>(std::count(integerPart.begin(), integerPart.end(), '0'));
  const auto minDecimals = static_cast<size_t>(std::count(decimalPart.begin(), decimalPart.end(), '0'));
  const size_t maxDecimals =
      minDecimals + static_cast<size_t>(std::count(decimalPart.begin(), decimalPart.end(), '#'));

  // The shortest round-trip digits as a plain decimal: integer digits and decimals.
  char buffer[400];
  // Fixed notation without a precision gives the shortest round-trip digits in plain form; 400
  // bytes hold the largest double's 309 integer digits and the smallest subnormal's decimals.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(AValue), std::chars_format::fixed);
  const std::string_view plain(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t dot = plain.find('.');
  std::string integer(plain.substr(0, dot));
  std::string decimals(dot == std::string_view::npos ? std::string_view() : plain.substr(dot + 1));
  // 3.14159 with "0.00" keeps "14" since the third decimal is 1; maxDecimals 0 still rounds: 2.5
  // with "0" gives "1" from an empty decimals string and carries into 3.
  if (decimals.size() > maxDecimals) {
    const bool roundUp = decimals[maxDecimals] >= '5';
    decimals.resize(maxDecimals);
    // A carry out of the decimals moves into the integer part: 0.996 with "0.00" turns "99" into
    // "100", drops the "1" and makes the integer 1, giving 1.00.
    if (roundUp && IncrementDigits(decimals)) {
      decimals.erase(0, 1);
      IncrementDigits(integer);
    }
  }
  // Zeros beyond the '0' decimals are dropped, since '#' decimals are optional.
  while (decimals.size() > minDecimals && decimals.back() == '0')
    decimals.pop_back();
  while (decimals.size() < minDecimals)
    decimals += '0';
  // All leading zeros go, so "#.##" formats 0.5 as ".5" until '0' placeholders restore them.
  integer.erase(0, integer.find_first_not_of('0'));
  if (integer.size() < minInteger)
    integer.insert(0, minInteger - integer.size(), '0');
  std::string text = integer;
  if (!decimals.empty())
    text += ASettings.DecimalSeparator + decimals;
  // Text made only of zeros and '.' or ',' counts as zero and gets no sign: -0.001 with "0.00"
  // gives 0.00.
  const bool isZero = text.find_first_not_of("0.,") == std::string::npos;
  return AValue < 0 && !isZero ? "-" + text : text;
}

double StrToFloat(std::string_view AText) {
  return StrToFloat(AText, FormatSettingsEnUS());
}

double StrToFloat(std::string_view AText, const TFormatSettings& ASettings) {
  double value = 0;
  // The raising forms quote the original, untrimmed text in the message.
  if (!TryStrToFloat(AText, value, ASettings))
    RaiseConvert(messages::InvalidFloat, AText);
  return value;
}

bool TryStrToInt(std::string_view AText, int& AValue) {
  return TryParseInteger(AText, AValue);
}

bool TryStrToInt64(std::string_view AText, int64_t& AValue) {
  return TryParseInteger(AText, AValue);
}

int StrToInt(std::string_view AText) {
  int value = 0;
  if (!TryStrToInt(AText, value))
    RaiseConvert(messages::InvalidInteger, AText);
  return value;
}

int64_t StrToInt64(std::string_view AText) {
  int64_t value = 0;
  if (!TryStrToInt64(AText, value))
    RaiseConvert(messages::InvalidInteger, AText);
  return value;
}

int StrToIntDef(std::string_view AText, int ADefault) {
  int value = 0;
  // Any invalid text, overflow included, yields ADefault.
  return TryStrToInt(AText, value) ? value : ADefault;
}

int64_t Round(double AValue) {
  double whole = std::floor(AValue);
  const double fraction = AValue - whole;
  // Ties go to the even neighbor: 2.5 gives 2, 3.5 gives 4, and -2.5 (floor -3, odd) gives -2.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0))
    whole += 1;
  // 2^63 is exactly representable; every double below it fits in int64.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
    throw ERangeError(messages::RangeError);
  return static_cast<int64_t>(whole);
}

std::string UpperCase(std::string_view AText) {
  // Case is changed one byte at a time, so the length never changes, which StringReplace relies
  // on.
  std::string result(AText);
  for (char& c : result)
    c = AsciiUpper(c);
  return result;
}

std::string LowerCase(std::string_view AText) {
  std::string result(AText);
  for (char& c : result)
    c = AsciiLower(c);
  return result;
}

int CompareStr(std::string_view A, std::string_view B) {
  const int result = A.compare(B);
  // string_view compares bytes as unsigned char; the result is reduced to -1, 0 or 1.
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

int CompareText(std::string_view A, std::string_view B) {
  const size_t common = std::min(A.size(), B.size());
  for (size_t i = 0; i < common; ++i) {
    // Bytes are compared after upper-casing, as unsigned values; a shorter text that is a prefix
    // of the other sorts first, so "ab" precedes "ABC".
    const auto a = static_cast<unsigned char>(AsciiUpper(A[i]));
    const auto b = static_cast<unsigned char>(AsciiUpper(B[i]));
    if (a != b)
      return a < b ? -1 : 1;
  }
  return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

bool SameText(std::string_view A, std::string_view B) {
  // Differing lengths answer at once without comparing bytes.
  return A.size() == B.size() && CompareText(A, B) == 0;
}

// The subtext comes first, then the text it is looked for in.
bool StartsText(std::string_view ASubText, std::string_view AText) {
  return AText.size() >= ASubText.size() && SameText(AText.substr(0, ASubText.size()), ASubText);
}

bool EndsText(std::string_view ASubText, std::string_view AText) {
  return AText.size() >= ASubText.size() && SameText(AText.substr(AText.size() - ASubText.size()), ASubText);
}

std::string Trim(std::string_view AText) {
  return std::string(TrimView(AText));
}

std::string TrimLeft(std::string_view AText) {
  while (!AText.empty() && IsBlankChar(AText.front()))
    AText.remove_prefix(1);
  return std::string(AText);
}

std::string TrimRight(std::string_view AText) {
  while (!AText.empty() && IsBlankChar(AText.back()))
    AText.remove_suffix(1);
  return std::string(AText);
}

std::vector<std::string> SplitString(std::string_view AText, std::string_view ADelimiters) {
  std::vector<std::string> parts;
  // Empty text gives no parts at all, not one empty part.
  if (AText.empty())
    return parts;
  size_t start = 0;
  for (;;) {
    // Each character of ADelimiters is a delimiter on its own; empty parts are kept, so "a,,b"
    // gives "a", "", "b" and "a," gives "a", "".
    const size_t end = AText.find_first_of(ADelimiters, start);
    // On the last part end is npos, and substr clamps the huge length to the rest of the text.
    parts.emplace_back(AText.substr(start, end - start));
    if (end == std::string_view::npos)
      return parts;
    start = end + 1;
  }
}

std::string StringReplace(std::string_view AText, std::string_view AOldPattern, std::string_view ANewPattern,
                          std::initializer_list<TReplaceFlag> AFlags) {
  const bool all = std::find(AFlags.begin(), AFlags.end(), TReplaceFlag::rfReplaceAll) != AFlags.end();
  const bool ignoreCase = std::find(AFlags.begin(), AFlags.end(), TReplaceFlag::rfIgnoreCase) != AFlags.end();
  // An empty pattern would match at every position, so the text is returned unchanged.
  if (AOldPattern.empty())
    return std::string(AText);
  // Case-insensitive search runs on upper-cased copies of equal length, while the output is copied
  // from the original text so its case is kept.
  const std::string haystack = ignoreCase ? UpperCase(AText) : std::string(AText);
  const std::string needle = ignoreCase ? UpperCase(AOldPattern) : std::string(AOldPattern);
  std::string result;
  size_t start = 0;
  for (;;) {
    const size_t found = haystack.find(needle, start);
    if (found == std::string::npos)
      break;
    result.append(AText.substr(start, found - start));
    result.append(ANewPattern);
    // The search resumes after the match, so inserted text is never searched again: replacing
    // every "aa" in "aaa" with "b" gives "ba".
    start = found + needle.size();
    if (!all)
      break;
  }
  result.append(AText.substr(start));
  return result;
}

std::string QuotedStr(std::string_view AText, char AQuote) {
  std::string result(1, AQuote);
  for (char c : AText) {
    result += c;
    // Each quote inside is doubled: it's quoted with a single quote becomes 'it''s'.
    if (c == AQuote)
      result += AQuote;
  }
  result += AQuote;
  return result;
}

} // namespace rtl
