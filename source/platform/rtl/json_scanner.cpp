#include "rtl/json_scanner.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rtl/sysutils.h"
#include "rtl/utf8.h"

namespace rtl {

TJsonScanner::TJsonScanner(std::string_view AText)
    : FBegin(AText.data()), FCursor(AText.data()), FEnd(AText.data() + AText.size()) {
  if (AText.substr(0, 3) == "\xEF\xBB\xBF")
    FCursor += 3;
}

void TJsonScanner::FailUnexpected() const {
  if (FCursor >= FEnd)
    Fail("Unexpected end of JSON text", FEnd);
  const auto c = static_cast<unsigned char>(*FCursor);
  if (c >= 0x20 && c < 0x7F)
    Fail(std::string("Unexpected character '") + static_cast<char>(c) + "'");
  constexpr char hex[] = "0123456789ABCDEF";
  Fail(std::string("Unexpected byte 0x") + hex[c >> 4] + hex[c & 0xF]);
}

void TJsonScanner::Fail(std::string_view AReason, const char* AAt) const {
  const size_t offset = static_cast<size_t>(AAt - FBegin);
  size_t line = 1;
  const char* lineStart = FBegin;
  for (const char* p = FBegin; p < AAt; ++p)
    if (*p == '\n') {
      ++line;
      lineStart = p + 1;
    }
  const size_t column = static_cast<size_t>(AAt - lineStart) + 1;
  throw EJSONParseException(std::string(AReason) + " at line " + std::to_string(line) + ", column " +
                                std::to_string(column) + " (offset " + std::to_string(offset) + ")",
                            offset, line, column);
}

const char* TJsonScanner::SkipPlain(const char* AText, const char* AEnd) {
  const char* p = AText;
#if defined(__SSE2__)
  // Signed bytes below 0x20 are the control characters and every byte from 0x80 on.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (AEnd - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                     _mm_cmplt_epi8(block, space));
    if (const int mask = _mm_movemask_epi8(special))
      return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (AEnd - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      // A byte's high bit marks it: for x ^ c it is set by "x - 1 & ~x" exactly when the byte is
      // c, for x by "x - 0x20 & ~x" when it is below 0x20, and by x itself from 0x80 on. A borrow
      // out of a byte only disturbs the bytes after it, past the first special one.
      constexpr uint64_t Ones = 0x0101010101010101, High = 0x8080808080808080;
      const uint64_t quotes = word ^ (Ones * '"'), backslashes = word ^ (Ones * '\\');
      const uint64_t special = (((quotes - Ones) & ~quotes) | ((backslashes - Ones) & ~backslashes) |
                                ((word - Ones * 0x20) & ~word) | word) &
                               High;
      if (special)
        return p + (std::countr_zero(special) >> 3);
      p += 8;
    }
  }
  while (p < AEnd && !IsSpecial(static_cast<unsigned char>(*p)))
    ++p;
  return p;
}

const char* TJsonScanner::SkipPlainText(const char* AText, const char* AEnd) {
  const char* p = SkipPlain(AText, AEnd);
  while (p < AEnd && static_cast<unsigned char>(*p) >= 0x80) {
    const int length = Utf8SequenceLength(p, AEnd);
    if (length < 0)
      return p;
    p = SkipPlain(p + length, AEnd);
  }
  return p;
}

TJsonScanner::TRawString TJsonScanner::MeasureEscapedString(const char* AStart, const char* AAt) {
  TUtf8CountingSink sink{static_cast<size_t>(AAt - AStart)};
  const char* quote = DecodeText(AAt, sink);
  FCursor = quote + 1;
  return {std::string_view(AStart, static_cast<size_t>(quote - AStart)), sink.Size, true};
}

void TJsonScanner::Decode(const TRawString& AString, char* AOut) const {
  TUtf8WritingSink sink{AOut};
  DecodeText(AString.Text.data(), sink);
}

template <class TSink> const char* TJsonScanner::DecodeText(const char* AText, TSink& ASink) const {
  const char* p = AText;
  for (;;) {
    // Everything up to the next escape, control character or ill-formed sequence goes in one move.
    const char* run = p;
    p = SkipPlainText(p, FEnd);
    ASink.Append(run, static_cast<size_t>(p - run));
    if (p == FEnd)
      Fail("Unterminated string", FEnd);
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"')
      return p;
    if (c == '\\') {
      p = DecodeEscape(p, ASink);
    } else if (c < 0x20) {
      Fail("Control character in string", p);
    } else {
      // SkipPlainText stops at a non-ASCII byte only where its sequence is ill-formed.
      ASink.AppendCode(ReplacementCharacter);
      p -= Utf8SequenceLength(p, FEnd);
    }
  }
}

unsigned TJsonScanner::ReadHex4(const char* AAt) const {
  if (FEnd - AAt < 4)
    Fail("Invalid escape sequence", AAt);
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = HexDigitValue(AAt[i]);
    if (digit < 0)
      Fail("Invalid escape sequence", AAt + i);
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// At a backslash: decodes the escape into ASink and gives the place after it.
template <class TSink> const char* TJsonScanner::DecodeEscape(const char* AEscape, TSink& ASink) const {
  const char* p = AEscape + 1;
  if (p == FEnd)
    Fail("Unterminated string", FEnd);
  switch (*p++) {
  case '"':
    ASink.Append('"');
    return p;
  case '\\':
    ASink.Append('\\');
    return p;
  case '/':
    ASink.Append('/');
    return p;
  case 'b':
    ASink.Append('\b');
    return p;
  case 'f':
    ASink.Append('\f');
    return p;
  case 'n':
    ASink.Append('\n');
    return p;
  case 'r':
    ASink.Append('\r');
    return p;
  case 't':
    ASink.Append('\t');
    return p;
  case 'u':
    break;
  default:
    Fail("Invalid escape sequence", AEscape);
  }
  char32_t code = ReadHex4(p);
  p += 4;
  // A high surrogate pairs with an immediately following low one; any lone half is U+FFFD.
  if (code >= 0xD800 && code <= 0xDBFF && FEnd - p >= 6 && p[0] == '\\' && p[1] == 'u') {
    const unsigned low = ReadHex4(p + 2);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      p += 6;
    }
  }
  ASink.AppendCode(code);
  return p;
}

} // namespace rtl
