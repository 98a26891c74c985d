/*
 * Reads, checks and writes UTF-8. Utf8SequenceLength is the core check: a positive result is a
 * well-formed sequence, and a negative one is how many bytes to replace. NextUtf8,
 * IsWellFormedUtf8 and SanitizeUtf8 all advance by the size of that result. EncodeUtf8 is the
 * writing side, and AppendUtf8 and the sinks build on it.
 */
#include "rtl/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rtl {

int Utf8SequenceLength(const char* AText, const char* AEnd) {
  const auto* p = reinterpret_cast<const unsigned char*>(AText);
  const auto* end = reinterpret_cast<const unsigned char*>(AEnd);
  // The lead byte is read without a bounds check, so the caller must pass a non-empty range.
  const unsigned lead = p[0];
  if (lead < 0x80)
    return 1;
  int trail;
  unsigned low = 0x80, high = 0xBF;
  // Leads 0xC0 and 0xC1 are left out because they could only encode overlong forms of ASCII. Leads
  // 0x80 to 0xBF and 0xF5 and above also fall to the -1 case.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
  } else if (lead == 0xE0) {
    trail = 2;
    // Narrowing the second byte's range rejects overlong three-byte forms after 0xE0, surrogates
    // after 0xED, overlong four-byte forms after 0xF0 and code points past U+10FFFF after 0xF4.
    low = 0xA0;
  } else if (lead == 0xED) {
    trail = 2;
    high = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    trail = 2;
  } else if (lead == 0xF0) {
    trail = 3;
    low = 0x90;
  } else if (lead == 0xF4) {
    trail = 3;
    high = 0x8F;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    trail = 3;
  } else {
    return -1;
  }
  // Only the first trail byte uses the narrowed range. Failing at byte i gives -i, covering the
  // lead and the valid trail bytes before it. For example, E2 82 41 gives -2, so 0x41 ('A') is
  // decoded next rather than swallowed.
  for (int i = 1; i <= trail; ++i) {
    if (p + i >= end || p[i] < low || p[i] > high)
      return -i;
    low = 0x80;
    high = 0xBF;
  }
  return trail + 1;
}

size_t EncodeUtf8(char32_t ACodePoint, char* AOut) {
  char32_t c = ACodePoint;
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
    c = ReplacementCharacter;
  if (c < 0x80) {
    AOut[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    // For U+00E9 (233): 233 >> 6 = 3 gives C3, and 233 & 0x3F = 0x29 gives A9.
    AOut[0] = static_cast<char>(0xC0 | (c >> 6));
    AOut[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    AOut[0] = static_cast<char>(0xE0 | (c >> 12));
    AOut[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    AOut[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  AOut[0] = static_cast<char>(0xF0 | (c >> 18));
  AOut[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  AOut[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  AOut[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void AppendUtf8(std::string& AText, char32_t ACodePoint) {
  char bytes[4];
  AText.append(bytes, EncodeUtf8(ACodePoint, bytes));
}

char32_t NextUtf8(const char*& ACursor, const char* AEnd) {
  const int length = Utf8SequenceLength(ACursor, AEnd);
  const auto* p = reinterpret_cast<const unsigned char*>(ACursor);
  if (length < 0) {
    // The length is negative here, so subtracting it skips the whole ill-formed subpart.
    ACursor -= length;
    return ReplacementCharacter;
  }
  ACursor += length;
  switch (length) {
  case 1:
    return p[0];
  case 2:
    // No range check is needed while decoding, because Utf8SequenceLength has already rejected
    // overlong, surrogate and out-of-range forms.
    return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
  case 3:
    return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  default:
    return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
           (p[3] & 0x3F);
  }
}

// ASCII runs are checked sixteen (or eight) bytes at a time.
bool IsWellFormedUtf8(std::string_view AText) {
  const char* p = AText.data();
  const char* end = p + AText.size();
  while (p < end) {
#if defined(__SSE2__)
    // A zero movemask means no byte of the block has its high bit set, so all 16 bytes are ASCII.
    if (end - p >= 16 && !_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))) {
      p += 16;
      continue;
    }
#endif
    if (end - p >= 8) {
      uint64_t block;
      // memcpy reads the eight bytes without needing p to be aligned.
      std::memcpy(&block, p, 8);
      if (!(block & 0x8080808080808080ull)) {
        p += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const int length = Utf8SequenceLength(p, end);
    if (length < 0)
      return false;
    p += length;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view AText) {
  std::string result;
  result.reserve(AText.size());
  const char* p = AText.data();
  const char* end = p + AText.size();
  while (p < end) {
    const int length = Utf8SequenceLength(p, end);
    if (length > 0) {
      result.append(p, static_cast<size_t>(length));
      p += length;
    } else {
      AppendUtf8(result, ReplacementCharacter);
      // A negative length gives one U+FFFD for the subpart and advances past its bytes.
      p -= length;
    }
  }
  return result;
}

std::string Utf8ToAscii(std::string_view AText) {
  std::string result;
  result.reserve(AText.size());
  const char* cursor = AText.data();
  const char* const end = cursor + AText.size();
  while (cursor < end) {
    const char32_t c = NextUtf8(cursor, end);
    // Each decoded code point becomes one character, so a three-byte sequence, or U+FFFD for a bad
    // subpart, gives a single "?".
    result += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return result;
}

} // namespace rtl
