#include "rtl/net_encoding.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rtl/exceptions.h"
#include "rtl/json_pool.h"
#include "rtl/sysutils.h"
#include "rtl/utf8.h"

namespace rtl {

namespace {

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char UrlHexDigits[] = "0123456789ABCDEF";

std::span<const uint8_t> BytesOf(std::string_view AText) {
  return {reinterpret_cast<const uint8_t*>(AText.data()), AText.size()};
}

std::string TextOf(const std::vector<uint8_t>& ABytes) {
  return std::string(ABytes.begin(), ABytes.end());
}

// Room for a text of ACount bytes whose pages are present: a long decoded text is then written
// without a page fault per page.
std::string PresentRoom(size_t ACount) {
  std::string room;
  room.reserve(ACount);
  if (ACount >= (size_t(1) << 20))
    json_pool::Populate(room.data(), ACount);
  return room;
}

// Where the run from AFrom that stands for itself and is ASCII ends: at the first '%', '+' or byte
// of 0x80 and above, sixteen bytes a step. A stored name is mostly such a run, and a huge one is
// read once here rather than once per kind of byte.
size_t PlainAsciiEnd(std::string_view AText, size_t AFrom) {
  size_t at = AFrom;
#if defined(__SSE2__)
  const __m128i percent = _mm_set1_epi8('%'), plus = _mm_set1_epi8('+');
  for (; at + 16 <= AText.size(); at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AText.data() + at));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, percent), _mm_cmpeq_epi8(block, plus)), block);
    if (const int mask = _mm_movemask_epi8(special))
      return at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (at < AText.size() && AText[at] != '%' && AText[at] != '+' &&
         static_cast<unsigned char>(AText[at]) < 0x80)
    ++at;
  return at;
}

// The bytes a URL-encoded text stands for: '+' is a space, "%XX" the byte XX, anything else itself.
class TUrlBytes {
public:
  explicit TUrlBytes(std::string_view AText) : FText(AText) {}
  bool AtEnd() const { return FAt == FText.size(); }
  // The run of text from here that stands for itself and is ASCII, and moves past it.
  std::string_view PlainRun() {
    const size_t start = FAt;
    FAt = PlainAsciiEnd(FText, FAt);
    return FText.substr(start, FAt - start);
  }
  char Next() {
    const char c = FText[FAt];
    if (c == '+') {
      ++FAt;
      return ' ';
    }
    if (c == '%' && FAt + 2 < FText.size() && HexDigitValue(FText[FAt + 1]) >= 0 &&
        HexDigitValue(FText[FAt + 2]) >= 0) {
      FAt += 3;
      return static_cast<char>(HexDigitValue(FText[FAt - 2]) * 16 + HexDigitValue(FText[FAt - 1]));
    }
    ++FAt;
    return c;
  }

private:
  std::string_view FText;
  size_t FAt = 0;
};

// The text AText stands for, as UTF-8 with every ill-formed subpart made U+FFFD, into ASink. A
// character takes at most four bytes, so a window of four decoded bytes sees each one whole.
template <class TSink> void DecodeUrlText(std::string_view AText, TSink& ASink) {
  TUrlBytes bytes(AText);
  char window[4];
  int count = 0;
  for (;;) {
    if (count == 0) {
      const std::string_view run = bytes.PlainRun();
      ASink.Append(run.data(), run.size());
    }
    while (count < 4 && !bytes.AtEnd())
      window[count++] = bytes.Next();
    if (count == 0)
      return;
    const int length = Utf8SequenceLength(window, window + count);
    if (length > 0)
      ASink.Append(window, static_cast<size_t>(length));
    else
      ASink.AppendCode(ReplacementCharacter);
    const int used = length > 0 ? length : -length;
    std::memmove(window, window + used, static_cast<size_t>(count - used));
    count -= used;
  }
}

class TBase64Encoding final : public TNetEncoding {
public:
  std::string Encode(std::string_view AText) const override { return EncodeBytes(BytesOf(AText)); }
  std::string Decode(std::string_view AText) const override { return TextOf(DecodeBytes(AText)); }

protected:
  std::string EncodeBytes(std::span<const uint8_t> ABytes) const override {
    std::string result;
    result.reserve((ABytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= ABytes.size(); i += 3) {
      const uint32_t group = (uint32_t(ABytes[i]) << 16) | (uint32_t(ABytes[i + 1]) << 8) | ABytes[i + 2];
      for (int shift = 18; shift >= 0; shift -= 6)
        result += Base64Alphabet[(group >> shift) & 0x3F];
    }
    const size_t rest = ABytes.size() - i;
    if (rest > 0) {
      uint32_t group = uint32_t(ABytes[i]) << 16;
      if (rest == 2)
        group |= uint32_t(ABytes[i + 1]) << 8;
      result += Base64Alphabet[(group >> 18) & 0x3F];
      result += Base64Alphabet[(group >> 12) & 0x3F];
      result += rest == 2 ? Base64Alphabet[(group >> 6) & 0x3F] : '=';
      result += '=';
    }
    return result;
  }

  std::vector<uint8_t> DecodeBytes(std::string_view AText) const override {
    std::vector<uint8_t> result;
    result.reserve(AText.size() / 4 * 3);
    uint32_t group = 0;
    int count = 0;   // sextets in the current group
    int padding = 0; // '=' seen so far
    for (const char c : AText) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        continue;
      if (c == '=') {
        // Padding fills the last one or two places of the final group.
        if (count < 2 || count + padding >= 4)
          BadPadding();
        ++padding;
        continue;
      }
      const int value = SextetOf(c);
      if (value < 0)
        throw EConvertError(std::string("Invalid character '") + c + "' in Base64 text");
      if (padding > 0)
        BadPadding();
      group = (group << 6) | static_cast<uint32_t>(value);
      if (++count == 4) {
        result.push_back(static_cast<uint8_t>(group >> 16));
        result.push_back(static_cast<uint8_t>(group >> 8));
        result.push_back(static_cast<uint8_t>(group));
        group = 0;
        count = 0;
      }
    }
    if (count == 0)
      return result;
    if (count + padding != 4)
      BadPadding();
    group <<= 6 * (4 - count);
    result.push_back(static_cast<uint8_t>(group >> 16));
    if (count == 3)
      result.push_back(static_cast<uint8_t>(group >> 8));
    return result;
  }

private:
  static int SextetOf(char AChar) {
    if (AChar >= 'A' && AChar <= 'Z')
      return AChar - 'A';
    if (AChar >= 'a' && AChar <= 'z')
      return AChar - 'a' + 26;
    if (AChar >= '0' && AChar <= '9')
      return AChar - '0' + 52;
    if (AChar == '+')
      return 62;
    if (AChar == '/')
      return 63;
    return -1;
  }
  [[noreturn]] static void BadPadding() { throw EConvertError("Invalid padding in Base64 text"); }
};

class TURLEncoding final : public TNetEncoding {
public:
  std::string Encode(std::string_view AText) const override { return EncodeBytes(BytesOf(AText)); }
  // Measured first, then written into a string of exactly its size: a huge text is decoded into
  // the one string, not through a byte copy and a sanitized copy.
  std::string Decode(std::string_view AText) const override {
    // Most texts have nothing to decode and are well-formed: they stand for themselves. Most are
    // ASCII too, and then one scan tells.
    const std::string_view rest = AText.substr(PlainAsciiEnd(AText, 0));
    if (rest.empty() || (!std::memchr(rest.data(), '%', rest.size()) &&
                         !std::memchr(rest.data(), '+', rest.size()) && IsWellFormedUtf8(rest))) {
      std::string same = PresentRoom(AText.size());
      same.append(AText);
      return same;
    }
    TUtf8CountingSink measure;
    DecodeUrlText(AText, measure);
    std::string result = PresentRoom(measure.Size);
    result.resize(measure.Size);
    TUtf8WritingSink write{result.data()};
    DecodeUrlText(AText, write);
    return result;
  }

protected:
  std::string EncodeBytes(std::span<const uint8_t> ABytes) const override {
    std::string result;
    result.reserve(ABytes.size());
    for (const uint8_t b : ABytes) {
      if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
          b == '.' || b == '_' || b == '~') {
        result += static_cast<char>(b);
      } else {
        result += '%';
        result += UrlHexDigits[b >> 4];
        result += UrlHexDigits[b & 0xF];
      }
    }
    return result;
  }

  std::vector<uint8_t> DecodeBytes(std::string_view AText) const override {
    std::vector<uint8_t> result;
    result.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
      const char c = AText[i];
      if (c == '+') {
        result.push_back(' ');
        continue;
      }
      if (c == '%' && i + 2 < AText.size() && HexDigitValue(AText[i + 1]) >= 0 &&
          HexDigitValue(AText[i + 2]) >= 0) {
        result.push_back(
            static_cast<uint8_t>(HexDigitValue(AText[i + 1]) * 16 + HexDigitValue(AText[i + 2])));
        i += 2;
        continue;
      }
      result.push_back(static_cast<uint8_t>(c));
    }
    return result;
  }
};

} // namespace

const TNetEncoding& TNetEncoding::Base64() {
  static const TBase64Encoding encoding;
  return encoding;
}

const TNetEncoding& TNetEncoding::URL() {
  static const TURLEncoding encoding;
  return encoding;
}

std::string TNetEncoding::EncodeBytesToString(std::span<const uint8_t> ABytes) const {
  return EncodeBytes(ABytes);
}

std::vector<uint8_t> TNetEncoding::DecodeStringToBytes(std::string_view AText) const {
  return DecodeBytes(AText);
}

} // namespace rtl
