#pragma once
// The lexical layer of JSON text (RFC 8259): one forward pass over a contiguous buffer. Errors
// raise EJSONParseException with the offset, line and column of the fault.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "rtl/json.h"

namespace rtl {

class TJsonScanner {
public:
  // A leading UTF-8 byte-order mark is skipped.
  explicit TJsonScanner(std::string_view AText);

  bool AtEnd() const { return FCursor == FEnd; }
  // The next character, or NUL at the end.
  char Peek() const { return FCursor < FEnd ? *FCursor : '\0'; }
  void Advance() { ++FCursor; }
  size_t Offset() const { return static_cast<size_t>(FCursor - FBegin); }

  // The hot loops work on local copies of the cursor: a char read may alias any member, so a
  // loop on FCursor itself would store it back on every step.
  void SkipWhitespace() {
    const char* p = FCursor;
    while (p < FEnd && IsWhitespace(*p))
      ++p;
    FCursor = p;
  }

  // Consumes AChar or fails.
  void Expect(char AChar) {
    if (FCursor < FEnd && *FCursor == AChar)
      ++FCursor;
    else
      FailUnexpected();
  }

  // A string as it lies between its quotes, checked. Escaped: it has escapes or ill-formed UTF-8,
  // and Decode turns its Text into DecodedSize bytes; else Text is the string itself.
  struct TRawString {
    std::string_view Text;
    size_t DecodedSize;
    bool Escaped;
  };

  // At an opening quote: the string, checked and measured but not decoded, so that a caller can
  // decode it once into storage of its own rather than through a copy.
  TRawString ReadRawString() {
    const char* start = FCursor + 1;
    const char* p = SkipPlainText(start, FEnd);
    if (p == FEnd)
      Fail("Unterminated string", FEnd);
    if (*p == '"') {
      FCursor = p + 1;
      const std::string_view text(start, static_cast<size_t>(p - start));
      return {text, text.size(), false};
    }
    // What lies before p is the string's own bytes, so the measure goes on from there.
    return MeasureEscapedString(start, p);
  }
  // Writes the AString.DecodedSize bytes of a string that ReadRawString found Escaped.
  void Decode(const TRawString& AString, char* AOut) const;

  // At an opening quote: the decoded string. The view is into the source when nothing needed
  // decoding, else into a buffer that the next string read replaces.
  std::string_view ReadString() {
    const TRawString raw = ReadRawString();
    if (!raw.Escaped)
      return raw.Text;
    FScratch.resize(raw.DecodedSize);
    Decode(raw, FScratch.data());
    return FScratch;
  }

  // At '-' or a digit: the number's text, checked against the grammar.
  std::string_view ReadNumber() {
    const char* start = FCursor;
    const char* end = FEnd;
    const char* p = start;
    if (*p == '-')
      ++p;
    if (p < end && *p == '0') {
      ++p;
    } else {
      p = Digits(p, end);
    }
    if (p < end && *p == '.')
      p = Digits(p + 1, end);
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-'))
        ++p;
      p = Digits(p, end);
    }
    FCursor = p;
    return std::string_view(start, static_cast<size_t>(p - start));
  }

  // Consumes the literal AWord ("true", "false", "null") or fails.
  void ReadLiteral(std::string_view AWord) {
    if (static_cast<size_t>(FEnd - FCursor) < AWord.size() ||
        std::memcmp(FCursor, AWord.data(), AWord.size()) != 0)
      FailUnexpected();
    FCursor += AWord.size();
  }

  [[noreturn]] void FailUnexpected() const;
  [[noreturn]] void Fail(std::string_view AReason, const char* AAt) const;
  [[noreturn]] void Fail(std::string_view AReason) const { Fail(AReason, FCursor); }

private:
  const char* FBegin;
  const char* FCursor;
  const char* FEnd;
  std::string FScratch;

  static bool IsWhitespace(char AChar) {
    return AChar == ' ' || AChar == '\n' || AChar == '\r' || AChar == '\t';
  }
  // A quote, a backslash, a control character or a non-ASCII byte.
  static bool IsSpecial(unsigned char AChar) {
    return AChar < 0x20 || AChar == '"' || AChar == '\\' || AChar >= 0x80;
  }
  // The first special byte from AText on, or AEnd. A long string is mostly bytes that stand for
  // themselves, so they are classified a block at a time and the first special one found by its
  // bit position: 16 bytes a step with SSE2, else 8 in a 64-bit word. Out of line: inlined, its
  // constants would be set up on every scalar the parser reads, numbers included.
  static const char* SkipPlain(const char* AText, const char* AEnd);
  // The first byte from AText on that ends a run of text taken as it lies: a quote, a backslash, a
  // control character or ill-formed UTF-8 (well-formed sequences belong to the run), or AEnd.
  static const char* SkipPlainText(const char* AText, const char* AEnd);
  static bool IsDigit(char AChar) { return static_cast<unsigned>(AChar - '0') < 10; }
  // Skips one or more digits from AText; none fails. Runs of digits end at unforeseeable places,
  // so eight bytes are classified at once and the first non-digit found by its bit position,
  // rather than with a branch per character.
  const char* Digits(const char* AText, const char* AEnd) const {
    const char* p = AText;
    if constexpr (std::endian::native == std::endian::little) {
      while (AEnd - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        // A byte is a digit exactly when it and the byte plus 6 both have the high nibble 3. A
        // carry out of a byte above 0xF9 only disturbs the bytes after it, past the first
        // non-digit.
        constexpr uint64_t High = 0xF0F0F0F0F0F0F0F0, Six = 0x0606060606060606, Threes = 0x3333333333333333;
        const uint64_t other = ((word & High) | (((word + Six) & High) >> 4)) ^ Threes;
        if (other) {
          p += std::countr_zero(other) >> 3;
          if (p == AText)
            Fail("Invalid number", p);
          return p;
        }
        p += 8;
      }
    }
    while (p < AEnd && IsDigit(*p))
      ++p;
    if (p == AText)
      Fail("Invalid number", p);
    return p;
  }
  // The rest of a string from AStart that has an escape, a control character or ill-formed UTF-8
  // at AAt (all before it stands for itself): checked (a fault raises at its place) and measured,
  // the cursor past its closing quote.
  TRawString MeasureEscapedString(const char* AStart, const char* AAt);
  // Decodes a string's text from AText up to its closing quote into ASink, and gives the quote's
  // place; a fault raises.
  template <class TSink> const char* DecodeText(const char* AText, TSink& ASink) const;
  template <class TSink> const char* DecodeEscape(const char* AEscape, TSink& ASink) const;
  unsigned ReadHex4(const char* AAt) const;
};

} // namespace rtl
