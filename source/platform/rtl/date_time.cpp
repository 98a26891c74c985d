/*
 * Converts TDateTime values to and from calendar fields, Unix time, packed DOS stamps and text.
 * Every conversion goes through a linear millisecond count. ToLinearMilliseconds turns the
 * day-and-fraction value into one integer and checks the year 1..9999 range, and
 * FromLinearMilliseconds goes back. DaysFromCivil and CivilFromDays translate day numbers to and
 * from year, month and day. Local time enters only at the Unix-millisecond boundary, through the C
 * library's time zone rules. The raising ISO 8601 parser, the settings-driven TryStrToDateTime and
 * the fixed-layout strict form all end in TryEncodeDateTime, which validates the fields.
 */
#include "rtl/date_time.h"

#include <cctype>
#include <cmath>
#include <ctime>

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"

namespace rtl {

namespace {

constexpr int64_t MSecsPerDay = 86'400'000;
// Day number of 1970-01-01 on the TDateTime scale; adding it to a DaysFromCivil result turns Unix
// days into TDateTime days.
constexpr int64_t UnixEpochDay = static_cast<int64_t>(UnixDateDelta);
// Day numbers of 0001-01-01 and 9999-12-31.
constexpr int64_t MinDay = -693'593;
constexpr int64_t MaxDay = 2'958'465;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Hinnant's algorithms).
int64_t DaysFromCivil(int64_t AYear, int AMonth, int ADay) {
  // Years are counted from March so the leap day falls at the end of a year; January and February
  // belong to the previous year.
  AYear -= AMonth <= 2;
  // Floor division by 400, since C++ division truncates toward zero for negative years.
  const int64_t era = (AYear >= 0 ? AYear : AYear - 399) / 400;
  const int64_t yearOfEra = AYear - era * 400;
  // Day of the March-based year: the 153/5 step yields month lengths 31, 30, 31, 30, 31 repeating,
  // e.g. March starts at day 0, April at 155/5 = 31 and May at 308/5 = 61.
  const int64_t dayOfYear = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Worked example, 1970-01-01: AYear becomes 1969, era 4, yearOfEra 369, dayOfYear 306 and
  // dayOfEra 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146'097 + dayOfEra - 719'468;
}

void CivilFromDays(int64_t ADays, TDateTimeParts& AParts) {
  // Day 0 traces to era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and monthIndex 10, which
  // gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
  ADays += 719'468;
  const int64_t era = (ADays >= 0 ? ADays : ADays - 146'096) / 146'097;
  const int64_t dayOfEra = ADays - era * 146'097;
  // Removes the cycle leap days before dividing by 365, so the last day of a 4-, 100- or 400-year
  // cycle stays in its own year.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  AParts.Day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  // monthIndex 0 is March; indices 10 and 11 are January and February, whose year is one higher,
  // hence the added 1 below.
  AParts.Month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  AParts.Year = static_cast<int>(yearOfEra + era * 400 + (AParts.Month <= 2));
}

bool IsLeapYear(int AYear) {
  return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0);
}

int DaysInMonth(int AYear, int AMonth) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // AMonth must be 1..12 because it indexes Days; TryEncodeDateTime tests the month first, so its
  // short-circuit never passes a bad one.
  return AMonth == 2 && IsLeapYear(AYear) ? 29 : Days[AMonth - 1];
}

[[noreturn]] void RangeFailure() {
  throw EConvertError("Date-time out of the range 0001-01-01 to 9999-12-31");
}

// Milliseconds since 1899-12-30 00:00 on one straight time line.
int64_t ToLinearMilliseconds(TDateTime ADateTime) {
  const double value = ADateTime.Value;
  // This coarse bounds test runs before any integer conversion, so infinities, NaN and huge values
  // never reach the int64 cast.
  if (!std::isfinite(value) || value < MinDay - 1 || value > MaxDay + 1)
    RangeFailure();
  // The fraction's magnitude is the time of day whatever the sign: -1.25 truncates to -1 with 0.25
  // of a day, giving -86400000 + 21600000 = -64800000, which is day -1 at 06:00.
  const double whole = std::trunc(value);
  // Rounding to the millisecond can yield a full day, which simply carries into the next day on
  // this line; -0.5 truncates to zero and so reads as the same instant as 0.5.
  const auto timeOfDay = static_cast<int64_t>(std::round(std::fabs(value - whole) * MSecsPerDay));
  const int64_t result = static_cast<int64_t>(whole) * MSecsPerDay + timeOfDay;
  // The exact test admits every millisecond from the start of the first day through the last
  // millisecond of the last day.
  if (result < MinDay * MSecsPerDay || result >= (MaxDay + 1) * MSecsPerDay)
    RangeFailure();
  return result;
}

int64_t FloorDiv(int64_t A, int64_t B) {
  // Rounds toward negative infinity for a positive B: FloorDiv(-1, 1000) is -1, where -1 / 1000 is
  // 0.
  return A / B - (A % B < 0);
}

TDateTime FromLinearMilliseconds(int64_t AMilliseconds) {
  // Floor division keeps the remainder in 0..MSecsPerDay-1; e.g. -64800000 gives day -1 and a
  // fraction of 0.25.
  const int64_t day = FloorDiv(AMilliseconds, MSecsPerDay);
  const double timeOfDay = static_cast<double>(AMilliseconds - day * MSecsPerDay) / MSecsPerDay;
  // The fraction takes the day's sign, so that example rebuilds as -1.25, the inverse of
  // ToLinearMilliseconds.
  return {day >= 0 ? day + timeOfDay : day - timeOfDay};
}

// The offset of local time from UTC at the UTC instant, in milliseconds.
int64_t LocalOffsetAtUtc(int64_t AUnixMilliseconds) {
  // Floor division keeps instants before 1970 inside the second that contains them.
  const time_t seconds = FloorDiv(AUnixMilliseconds, 1000);
  tm local{};
  localtime_r(&seconds, &local);
  // tm_gmtoff is the offset in seconds east of UTC that localtime_r found for that instant,
  // daylight saving included.
  return static_cast<int64_t>(local.tm_gmtoff) * 1000;
}

// UTC milliseconds of a local wall-clock time given as milliseconds since 1970 on the local clock.
int64_t LocalToUtc(int64_t ALocalMilliseconds) {
  const time_t wallSeconds = FloorDiv(ALocalMilliseconds, 1000);
  tm fields{};
  // The wall-clock seconds are broken into fields as if they were UTC, and mktime then reads those
  // same fields as local time.
  gmtime_r(&wallSeconds, &fields);
  // -1 lets mktime decide whether daylight saving applies to that wall-clock time instead of
  // forcing either answer.
  fields.tm_isdst = -1;
  const time_t utcSeconds = mktime(&fields);
  // The sub-second part was dropped by the division and is added back unchanged.
  return static_cast<int64_t>(utcSeconds) * 1000 + (ALocalMilliseconds - wallSeconds * 1000);
}

std::string Digits(int AValue, int AWidth) {
  // Zero-pads on the left to AWidth and leaves wider text as it is, so Digits(7, 2) is "07" and
  // Digits(123, 2) is "123".
  std::string text = IntToStr(AValue);
  if (static_cast<int>(text.size()) < AWidth)
    text.insert(0, static_cast<size_t>(AWidth - static_cast<int>(text.size())), '0');
  return text;
}

// A small cursor over ISO 8601 text; every failure is the same conversion error.
class TIsoParser {
public:
  explicit TIsoParser(std::string_view AText) : FText(AText) {}

  bool AtEnd() const { return FPosition == FText.size(); }
  bool Accept(char AChar) {
    if (AtEnd() || FText[FPosition] != AChar)
      return false;
    ++FPosition;
    return true;
  }
  void Expect(char AChar) {
    if (!Accept(AChar))
      Fail();
  }
  // Reads exactly ADigits digits; running short, or meeting any non-digit, fails through Digit().
  int Number(size_t ADigits) {
    int value = 0;
    for (size_t i = 0; i < ADigits; ++i)
      value = value * 10 + Digit();
    return value;
  }
  // 1 to 9 digits of a fraction of a second, rounded to the millisecond.
  int Milliseconds() {
    double fraction = 0, scale = 0.1;
    size_t count = 0;
    // Stops at nine digits, leaving any further digit unread so the zone parser rejects it;
    // ".9996" gives 999.6, which rounds to 1000, a full second.
    while (!AtEnd() && FText[FPosition] >= '0' && FText[FPosition] <= '9' && count < 9) {
      fraction += Digit() * scale;
      scale /= 10;
      ++count;
    }
    // A '.' with no digit after it is an error.
    if (count == 0)
      Fail();
    return static_cast<int>(std::round(fraction * 1000));
  }
  [[noreturn]] void Fail() const {
    // The message quotes the whole input text, not the position reached.
    throw EConvertError(Format("'%s' is not a valid ISO 8601 date-time", FText));
  }

private:
  int Digit() {
    if (AtEnd() || FText[FPosition] < '0' || FText[FPosition] > '9')
      Fail();
    return FText[FPosition++] - '0';
  }

  std::string_view FText;
  size_t FPosition = 0;
};

// Minutes east of UTC from "Z", "+hh", "+hh:nn" or "+hhnn"; no zone counts as UTC.
int ZoneMinutes(TIsoParser& AParser) {
  // A zone may be absent only at the end of the text; any character other than 'Z', '+' or '-'
  // fails in Expect.
  if (AParser.AtEnd() || AParser.Accept('Z'))
    return 0;
  int sign = 1;
  if (AParser.Accept('-'))
    sign = -1;
  else
    AParser.Expect('+');
  const int hours = AParser.Number(2);
  int minutes = 0;
  // Minutes are read whenever text remains after the hours, with the colon optional, so "-05:30"
  // and "-0530" both give -330.
  if (!AParser.AtEnd()) {
    AParser.Accept(':');
    minutes = AParser.Number(2);
  }
  if (hours > 23 || minutes > 59)
    AParser.Fail();
  return sign * (hours * 60 + minutes);
}

// The value of a field letter of FormatDateTime, written with or without a leading zero.
int FieldValue(char ALetter, const TDateTimeParts& AParts) {
  // 'm' is always the month here and minutes use 'n'; the default branch is reached only for 's',
  // the last letter callers pass.
  switch (ALetter) {
  case 'm':
    return AParts.Month;
  case 'd':
    return AParts.Day;
  case 'h':
    return AParts.Hour;
  case 'n':
    return AParts.Minute;
  default:
    return AParts.Second;
  }
}

// A cursor over date-time text whose reads report failure instead of raising.
class TDateTextReader {
public:
  explicit TDateTextReader(std::string_view AText) : FText(AText) {}

  bool AtEnd() const { return FPosition == FText.size(); }
  bool Accept(char AChar) {
    if (AtEnd() || FText[FPosition] != AChar)
      return false;
    ++FPosition;
    return true;
  }
  bool SkipBlanks() {
    const size_t start = FPosition;
    while (Accept(' '))
      ;
    return FPosition > start;
  }
  // AMinDigits..AMaxDigits decimal digits; ACount tells how many were read.
  bool Number(size_t AMinDigits, size_t AMaxDigits, int& AValue, size_t* ACount = nullptr) {
    size_t count = 0;
    AValue = 0;
    // Stops after AMaxDigits, leaving further digits for the next read; AValue keeps the partial
    // value even when fewer than AMinDigits were found.
    while (count < AMaxDigits && !AtEnd() && FText[FPosition] >= '0' && FText[FPosition] <= '9') {
      AValue = AValue * 10 + (FText[FPosition++] - '0');
      ++count;
    }
    if (ACount)
      *ACount = count;
    return count >= AMinDigits;
  }

private:
  std::string_view FText;
  size_t FPosition = 0;
};

// The order of the day, month and year fields in a short date format, as the letters 'd', 'm',
// 'y'; empty when the format lacks one of them.
std::string DateFieldOrder(std::string_view AShortDateFormat) {
  std::string order;
  for (char c : AShortDateFormat) {
    c = AsciiLower(c);
    // Keeps the first occurrence of each letter, case-insensitively: "dd/MM/yyyy" gives "dmy" and
    // "yyyy-mm-dd" gives "ymd".
    if ((c == 'd' || c == 'm' || c == 'y') && order.find(c) == std::string::npos)
      order += c;
  }
  return order.size() == 3 ? order : std::string();
}

bool ReadDate(TDateTextReader& AReader, const TFormatSettings& ASettings, TDateTimeParts& AParts) {
  // Only the field order comes from the format; its own separator characters are ignored in favour
  // of ASettings.DateSeparator.
  const std::string order = DateFieldOrder(ASettings.ShortDateFormat);
  if (order.empty())
    return false;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && !AReader.Accept(ASettings.DateSeparator))
      return false;
    if (order[i] != 'y') {
      // Day and month take one or two digits; their ranges are left to TryEncodeDateTime.
      if (!AReader.Number(1, 2, order[i] == 'm' ? AParts.Month : AParts.Day))
        return false;
      continue;
    }
    size_t digits = 0;
    if (!AReader.Number(1, 4, AParts.Year, &digits))
      return false;
    // Years of two digits or fewer pivot at 50, so "49" becomes 2049 and "50" becomes 1950; three-
    // and four-digit years are taken as written.
    if (digits <= 2)
      AParts.Year += AParts.Year < 50 ? 2000 : 1900;
  }
  return true;
}

// " AM" or " PM" in either case after a 12-hour time: the hour 1..12 becomes 0..23.
bool ReadHalfDay(TDateTextReader& AReader, TDateTimeParts& AParts) {
  const bool blanks = AReader.SkipBlanks();
  const bool am = AReader.Accept('A') || AReader.Accept('a');
  const bool pm = !am && (AReader.Accept('P') || AReader.Accept('p'));
  // Without an AM/PM marker the time passes only if no blank was skipped or the blanks end the
  // text, so a 24-hour time such as 13:05 is accepted unchanged.
  if (!am && !pm)
    return !blanks || AReader.AtEnd();
  if (!(AReader.Accept('M') || AReader.Accept('m')) || AParts.Hour < 1 || AParts.Hour > 12)
    return false;
  // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
  AParts.Hour = AParts.Hour % 12 + (pm ? 12 : 0);
  return true;
}

bool ReadTime(TDateTextReader& AReader, char ASeparator, TDateTimeParts& AParts) {
  // Hour and minute are required and seconds optional, but a second separator must be followed by
  // digits.
  if (!AReader.Number(1, 2, AParts.Hour) || !AReader.Accept(ASeparator) ||
      !AReader.Number(1, 2, AParts.Minute))
    return false;
  if (AReader.Accept(ASeparator) && !AReader.Number(1, 2, AParts.Second))
    return false;
  return ReadHalfDay(AReader, AParts);
}

} // namespace

TDateTime TDateTime::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Truncates the clock's nanoseconds to whole milliseconds and asks for local time.
  return UnixMillisecondsToDateTime(static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000, false);
}

bool TryEncodeDateTime(const TDateTimeParts& AParts, TDateTime& AResult) {
  const TDateTimeParts& p = AParts;
  // Ranges are tested left to right, so DaysInMonth only sees a month already checked to be 1..12,
  // and day 29 of February passes only in leap years.
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 ||
      p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999)
    return false;
  const int64_t day = DaysFromCivil(p.Year, p.Month, p.Day) + UnixEpochDay;
  // At most 86399999 milliseconds, which fits an int.
  const int64_t time = ((p.Hour * 60 + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond;
  AResult = FromLinearMilliseconds(day * MSecsPerDay + time);
  return true;
}

TDateTime EncodeDateTime(const TDateTimeParts& AParts) {
  TDateTime result;
  if (!TryEncodeDateTime(AParts, result))
    throw EConvertError(Format("Invalid date-time %d-%d-%d %d:%d:%d.%d", AParts.Year, AParts.Month,
                               AParts.Day, AParts.Hour, AParts.Minute, AParts.Second, AParts.Millisecond));
  return result;
}

TDateTimeParts DecodeDateTime(TDateTime ADateTime) {
  const int64_t linear = ToLinearMilliseconds(ADateTime);
  // Floor division keeps the time of day in 0..86399999 even for negative days, so every field
  // below is non-negative; e.g. 1.5 splits into day 1 and 43200000 ms, 12:00:00.000.
  const int64_t day = FloorDiv(linear, MSecsPerDay);
  int64_t time = linear - day * MSecsPerDay;
  TDateTimeParts parts;
  CivilFromDays(day - UnixEpochDay, parts);
  parts.Millisecond = static_cast<int>(time % 1000);
  time /= 1000;
  parts.Second = static_cast<int>(time % 60);
  time /= 60;
  parts.Minute = static_cast<int>(time % 60);
  parts.Hour = static_cast<int>(time / 60);
  return parts;
}

int64_t DateTimeToUnixMilliseconds(TDateTime ADateTime, bool AInputIsUTC) {
  // Local input is treated as wall-clock milliseconds and mapped to UTC by LocalToUtc; UTC input
  // needs only the epoch shift.
  const int64_t milliseconds = ToLinearMilliseconds(ADateTime) - UnixEpochDay * MSecsPerDay;
  return AInputIsUTC ? milliseconds : LocalToUtc(milliseconds);
}

TDateTime UnixMillisecondsToDateTime(int64_t AMilliseconds, bool AReturnUTC) {
  int64_t linear;
  // Overflow and range are tested on the UTC value, before any local offset is added.
  if (__builtin_add_overflow(AMilliseconds, UnixEpochDay * MSecsPerDay, &linear) ||
      linear < MinDay * MSecsPerDay || linear >= (MaxDay + 1) * MSecsPerDay)
    RangeFailure();
  if (!AReturnUTC)
    linear += LocalOffsetAtUtc(AMilliseconds);
  return FromLinearMilliseconds(linear);
}

int64_t DateTimeToUnix(TDateTime ADateTime, bool AInputIsUTC) {
  // Integer division truncates toward zero, so -1500 ms gives -1 second, not -2.
  return DateTimeToUnixMilliseconds(ADateTime, AInputIsUTC) / 1000;
}

TDateTime UnixToDateTime(int64_t ASeconds, bool AReturnUTC) {
  int64_t milliseconds;
  // Seconds beyond the int64 millisecond range raise the range error instead of wrapping.
  if (__builtin_mul_overflow(ASeconds, int64_t{1000}, &milliseconds))
    RangeFailure();
  return UnixMillisecondsToDateTime(milliseconds, AReturnUTC);
}

std::string DateToISO8601(TDateTime ADateTime, bool AInputIsUTC) {
  // The value goes to Unix milliseconds, honouring AInputIsUTC, and back before decoding; the text
  // always has four year digits, milliseconds and a 'Z', e.g. year 1 is written 0001.
  const TDateTimeParts p =
      DecodeDateTime(UnixMillisecondsToDateTime(DateTimeToUnixMilliseconds(ADateTime, AInputIsUTC)));
  return Digits(p.Year, 4) + '-' + Digits(p.Month, 2) + '-' + Digits(p.Day, 2) + 'T' + Digits(p.Hour, 2) +
         ':' + Digits(p.Minute, 2) + ':' + Digits(p.Second, 2) + '.' + Digits(p.Millisecond, 3) + 'Z';
}

TDateTime ISO8601ToDate(std::string_view AText, bool AReturnUTC) {
  TIsoParser parser(AText);
  TDateTimeParts p;
  p.Year = parser.Number(4);
  parser.Expect('-');
  p.Month = parser.Number(2);
  parser.Expect('-');
  p.Day = parser.Number(2);
  int millisecond = 0;
  // The time may follow a 'T' or a space; seconds are optional, and a fraction is read only after
  // seconds.
  if (parser.Accept('T') || parser.Accept(' ')) {
    p.Hour = parser.Number(2);
    parser.Expect(':');
    p.Minute = parser.Number(2);
    if (parser.Accept(':')) {
      p.Second = parser.Number(2);
      if (parser.Accept('.'))
        millisecond = parser.Milliseconds();
    }
  } else {
    // A date alone means midnight.
    p.Hour = p.Minute = p.Second = 0;
  }
  const int zoneMinutes = ZoneMinutes(parser);
  TDateTime wallClock;
  // Text left after the zone and fields out of range fail with the same message.
  if (!parser.AtEnd() || !TryEncodeDateTime(p, wallClock))
    parser.Fail();
  // The rounded fraction may reach a whole second, so it is added on the time line.
  const int64_t utc = DateTimeToUnixMilliseconds(wallClock) + millisecond - zoneMinutes * int64_t{60'000};
  return UnixMillisecondsToDateTime(utc, AReturnUTC);
}

uint32_t DateTimeToDosDateTime(TDateTime ADateTime) {
  const TDateTimeParts p = DecodeDateTime(ADateTime);
  // Years before the DOS range give a fixed stamp instead of raising.
  if (p.Year < 1980)
    return 0x0021'0000;
  if (p.Year > 2107)
    return uint32_t{(127u << 9) | (12u << 5) | 31u} << 16 | (23u << 11) | (59u << 5) | 29u;
  // The date word holds the year offset from 1980 in 7 bits, month in 4 and day in 5; the time
  // word holds hour in 5, minute in 6 and halved seconds in 5, so odd seconds lose one.
  const auto date = static_cast<uint32_t>(((p.Year - 1980) << 9) | (p.Month << 5) | p.Day);
  const auto time = static_cast<uint32_t>((p.Hour << 11) | (p.Minute << 5) | (p.Second / 2));
  return date << 16 | time;
}

TDateTime DosDateTimeToDateTime(uint32_t ADosDateTime) {
  const uint32_t date = ADosDateTime >> 16, time = ADosDateTime & 0xFFFF;
  // Unpacks with the same layout; a zero month or day, or a seconds field above 29, fails
  // TryEncodeDateTime and raises.
  const TDateTimeParts parts{static_cast<int>(1980 + (date >> 9)),
                             static_cast<int>((date >> 5) & 15),
                             static_cast<int>(date & 31),
                             static_cast<int>(time >> 11),
                             static_cast<int>((time >> 5) & 63),
                             static_cast<int>((time & 31) * 2),
                             0};
  TDateTime result;
  if (!TryEncodeDateTime(parts, result))
    throw EConvertError(Format("Invalid DOS date-time $%.8x", ADosDateTime));
  return result;
}

std::string FormatDateTime(std::string_view AFormat, TDateTime ADateTime) {
  const TDateTimeParts parts = DecodeDateTime(ADateTime);
  std::string result;
  for (size_t i = 0; i < AFormat.size();) {
    const char letter = AsciiLower(AFormat[i]);
    // A run of up to four 'y' letters is one field: three or four print the full year, one or two
    // its last two digits, and "yyyyy" prints the full year followed by two more digits.
    if (letter == 'y') {
      size_t run = 0;
      while (i + run < AFormat.size() && run < 4 && AsciiLower(AFormat[i + run]) == 'y')
        ++run;
      result += run > 2 ? Digits(parts.Year, 4) : Digits(parts.Year % 100, 2);
      i += run;
    } else if (std::string_view("mdhns").find(letter) != std::string_view::npos) {
      // Other field letters pad to two digits only when doubled, so "mmm" prints a padded month
      // and then an unpadded one.
      const bool padded = i + 1 < AFormat.size() && AsciiLower(AFormat[i + 1]) == letter;
      result += Digits(FieldValue(letter, parts), padded ? 2 : 1);
      i += padded ? 2 : 1;
    } else {
      // Every other character, quotes included, is copied verbatim.
      result += AFormat[i++];
    }
  }
  return result;
}

std::string DateTimeToStr(TDateTime ADateTime, const TFormatSettings& ASettings) {
  // The short date form with the settings' date separator between its fields.
  std::string pattern = ASettings.ShortDateFormat;
  // Each non-letter in ShortDateFormat becomes DateSeparator, so "d/m/yyyy" with '.' turns into
  // "d.m.yyyy".
  for (char& c : pattern)
    if (!std::isalpha(static_cast<unsigned char>(c)))
      c = ASettings.DateSeparator;
  std::string text = FormatDateTime(pattern, ADateTime);
  const TDateTimeParts parts = DecodeDateTime(ADateTime);
  // An exact midnight prints the date alone; any other time, even one of only milliseconds, adds a
  // time part that never shows milliseconds.
  if (parts.Hour == 0 && parts.Minute == 0 && parts.Second == 0 && parts.Millisecond == 0)
    return text;
  // Hours 0 and 12 both print as 12, so 00:30 becomes 12:30:00 AM and 13:05 becomes 1:05:00 PM.
  const int hour12 = parts.Hour % 12 == 0 ? 12 : parts.Hour % 12;
  // Appended piece by piece: GCC 12 reports a false overlap (-Wrestrict) in the string concatenations
  // that prepend to a temporary.
  const auto appendTwoDigits = [&text](int AValue) {
    if (AValue < 10)
      text += '0';
    text += IntToStr(AValue);
  };
  text += ' ';
  text += IntToStr(hour12);
  text += ASettings.TimeSeparator;
  appendTwoDigits(parts.Minute);
  text += ASettings.TimeSeparator;
  appendTwoDigits(parts.Second);
  text += parts.Hour < 12 ? " AM" : " PM";
  return text;
}

bool TryStrToDateTime(std::string_view AText, TDateTime& AResult, const TFormatSettings& ASettings) {
  // The text is trimmed first; a date must lead, optionally followed by blanks and a time, and
  // nothing may remain after them.
  const std::string text = Trim(AText);
  TDateTextReader reader(text);
  TDateTimeParts parts;
  if (!ReadDate(reader, ASettings, parts))
    return false;
  // Blanks after the date commit to a time: blanks with no valid time after them fail.
  if (reader.SkipBlanks() && !ReadTime(reader, ASettings.TimeSeparator, parts))
    return false;
  return reader.AtEnd() && TryEncodeDateTime(parts, AResult);
}

bool TryStrToDateTime(std::string_view AText, TDateTime& AResult) {
  // Reads with the global FormatSettings.
  return TryStrToDateTime(AText, AResult, FormatSettings);
}

bool TryStrToDateTimeStrict(std::string_view AText, TDateTime& AResult) {
  TDateTextReader reader(AText);
  TDateTimeParts parts;
  // Accepts only "yyyy-mm-dd hh:nn:ss" with fixed digit counts and one space, and no fraction,
  // zone or surrounding blanks; TryEncodeDateTime then checks the values.
  const bool wellFormed =
      reader.Number(4, 4, parts.Year) && reader.Accept('-') && reader.Number(2, 2, parts.Month) &&
      reader.Accept('-') && reader.Number(2, 2, parts.Day) && reader.Accept(' ') &&
      reader.Number(2, 2, parts.Hour) && reader.Accept(':') && reader.Number(2, 2, parts.Minute) &&
      reader.Accept(':') && reader.Number(2, 2, parts.Second) && reader.AtEnd();
  return wellFormed && TryEncodeDateTime(parts, AResult);
}

} // namespace rtl
