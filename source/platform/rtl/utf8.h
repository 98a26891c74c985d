#pragma once
// UTF-8 checks and conversions. An ill-formed sequence is replaced by one U+FFFD per maximal
// ill-formed subpart, so damaged text never loses the characters around the damage.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace rtl {

inline constexpr char32_t ReplacementCharacter = 0xFFFD;

// The length of the well-formed sequence at the start of [AText, AEnd) (1 to 4), or minus the
// length of its maximal ill-formed subpart (-1 to -3). AText < AEnd.
int Utf8SequenceLength(const char* AText, const char* AEnd);

// Writes the UTF-8 form of ACodePoint (1 to 4 bytes) at AOut and gives its length; surrogates and
// values past U+10FFFF become U+FFFD.
size_t EncodeUtf8(char32_t ACodePoint, char* AOut);
// Appends the UTF-8 form of ACodePoint, as EncodeUtf8 writes it.
void AppendUtf8(std::string& AText, char32_t ACodePoint);

// Sinks for decoders that measure a text in a first pass and write it in a second, into storage of
// exactly its size: one counts the bytes, the other writes them.
struct TUtf8CountingSink {
  size_t Size = 0;
  void Append(const char*, size_t ACount) { Size += ACount; }
  void Append(char) { ++Size; }
  void AppendCode(char32_t ACode) {
    char bytes[4];
    Size += EncodeUtf8(ACode, bytes);
  }
};

struct TUtf8WritingSink {
  char* Out;
  void Append(const char* AText, size_t ACount) {
    // An empty text may have no storage at all.
    if (ACount == 0)
      return;
    std::memcpy(Out, AText, ACount);
    Out += ACount;
  }
  void Append(char AChar) { *Out++ = AChar; }
  void AppendCode(char32_t ACode) { Out += EncodeUtf8(ACode, Out); }
};

// Decodes the character at ACursor and advances past it; an ill-formed subpart gives U+FFFD.
char32_t NextUtf8(const char*& ACursor, const char* AEnd);

// Whether AText is well-formed UTF-8 throughout.
bool IsWellFormedUtf8(std::string_view AText);

// AText with every ill-formed subpart replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view AText);

// AText as ASCII: each code point above U+007F, and each ill-formed subpart, becomes one "?".
std::string Utf8ToAscii(std::string_view AText);

} // namespace rtl
