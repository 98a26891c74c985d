/*
 * Converts GUIDs between their fields, the hex text forms and two 16-byte layouts, and makes
 * random ones. Parsing and formatting both go through a 16-byte array in text order, which
 * TextOrder and FromTextOrder map to and from the fields. The byte-array constructor and
 * ToByteArray use their own layout, where D1, D2 and D3 are stored least significant byte first.
 */
#include "rtl/guid.h"

#include <cstring>

#include "rtl/random.h"
#include "rtl/sysutils.h"

namespace rtl {

namespace {

// The text form's fields: the digits of D1, D2, D3, D4[0..1] and D4[2..7], each group preceded
// by a dash except the first.
constexpr size_t GroupDigits[] = {8, 4, 4, 4, 12};

// The 16 values in text order: D1 and D2, D3 most significant byte first, then D4.
std::array<uint8_t, 16> TextOrder(const TGUID& AGuid) {
  // Index 0 gets D1's top byte: for D1 = 0x12345678 the first four bytes are 12 34 56 78.
  std::array<uint8_t, 16> bytes;
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(AGuid.D1 >> (24 - 8 * i));
  bytes[4] = static_cast<uint8_t>(AGuid.D2 >> 8);
  bytes[5] = static_cast<uint8_t>(AGuid.D2);
  bytes[6] = static_cast<uint8_t>(AGuid.D3 >> 8);
  bytes[7] = static_cast<uint8_t>(AGuid.D3);
  std::memcpy(&bytes[8], AGuid.D4.data(), 8);
  return bytes;
}

TGUID FromTextOrder(const std::array<uint8_t, 16>& ABytes) {
  TGUID guid;
  guid.D1 = uint32_t(ABytes[0]) << 24 | uint32_t(ABytes[1]) << 16 | uint32_t(ABytes[2]) << 8 | ABytes[3];
  guid.D2 = static_cast<uint16_t>(ABytes[4] << 8 | ABytes[5]);
  guid.D3 = static_cast<uint16_t>(ABytes[6] << 8 | ABytes[7]);
  std::memcpy(guid.D4.data(), &ABytes[8], 8);
  return guid;
}

// Each byte gives two digits from ADigits, which sets the letter case; ADashes decides whether the
// groups are joined by dashes.
std::string HexText(const TGUID& AGuid, const char* ADigits, bool ADashes) {
  const auto bytes = TextOrder(AGuid);
  std::string text;
  size_t index = 0;
  for (size_t group = 0; group < std::size(GroupDigits); ++group) {
    if (ADashes && group > 0)
      text += '-';
    // index keeps running across groups, so the five groups use 4, 2, 2, 2 and 6 bytes, all 16 in
    // turn; byte 0x3A gives '3' then 'A'.
    for (size_t i = 0; i < GroupDigits[group] / 2; ++i, ++index) {
      text += ADigits[bytes[index] >> 4];
      text += ADigits[bytes[index] & 15];
    }
  }
  return text;
}

} // namespace

TGUID TGUID::NewGuid() {
  std::array<uint8_t, 16> bytes;
  SystemRandomBytes(bytes.data(), bytes.size());
  TGUID guid = FromTextOrder(bytes);
  // Keeps the low 12 bits of D3 and sets its top four to 0100; the next line keeps the low six
  // bits of D4[0] and sets its top two to 10.
  guid.D3 = static_cast<uint16_t>((guid.D3 & 0x0FFF) | 0x4000);
  guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x3F) | 0x80);
  return guid;
}

TGUID TGUID::Create(std::string_view AText) {
  const auto invalid = [&] {
    // Appended rather than prepended to a temporary, which GCC 12 reports as a false overlap.
    std::string message = "'";
    message += AText;
    message += "' is not a valid GUID value";
    return EConvertError(message);
  };
  // Exactly 38 characters: two braces, 32 digits and four dashes.
  if (AText.size() != 38 || AText.front() != '{' || AText.back() != '}')
    throw invalid();
  std::array<uint8_t, 16> bytes;
  // position starts just after the brace and advances two per byte, plus one for each dash checked
  // before groups 2 to 5.
  size_t position = 1;
  size_t index = 0;
  for (size_t group = 0; group < std::size(GroupDigits); ++group) {
    if (group > 0 && AText[position++] != '-')
      throw invalid();
    for (size_t i = 0; i < GroupDigits[group] / 2; ++i, ++index, position += 2) {
      const int high = HexDigitValue(AText[position]);
      const int low = HexDigitValue(AText[position + 1]);
      if (high < 0 || low < 0)
        throw invalid();
      bytes[index] = static_cast<uint8_t>(high << 4 | low);
    }
  }
  return FromTextOrder(bytes);
}

TGUID TGUID::Create(std::span<const uint8_t> ABytes) {
  if (ABytes.size() != 16)
    throw EArgumentException("Byte array for GUID must be exactly 16 bytes long");
  TGUID guid;
  // Bytes 0 to 7 are read least significant first, the reverse of text order; ToByteArray writes
  // this same layout back.
  guid.D1 = uint32_t(ABytes[3]) << 24 | uint32_t(ABytes[2]) << 16 | uint32_t(ABytes[1]) << 8 | ABytes[0];
  guid.D2 = static_cast<uint16_t>(ABytes[5] << 8 | ABytes[4]);
  guid.D3 = static_cast<uint16_t>(ABytes[7] << 8 | ABytes[6]);
  std::memcpy(guid.D4.data(), &ABytes[8], 8);
  return guid;
}

std::string TGUID::ToString(bool ABraces) const {
  const std::string text = HexText(*this, "0123456789ABCDEF", true);
  return ABraces ? "{" + text + "}" : text;
}

TBytes TGUID::ToByteArray() const {
  TBytes bytes(16);
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(D1 >> (8 * i));
  bytes[4] = static_cast<uint8_t>(D2);
  bytes[5] = static_cast<uint8_t>(D2 >> 8);
  bytes[6] = static_cast<uint8_t>(D3);
  bytes[7] = static_cast<uint8_t>(D3 >> 8);
  std::memcpy(&bytes[8], D4.data(), 8);
  return bytes;
}

std::string GuidToHex32(const TGUID& AGuid) {
  return HexText(AGuid, "0123456789abcdef", false);
}

} // namespace rtl

size_t std::hash<rtl::TGUID>::operator()(const rtl::TGUID& AGuid) const noexcept {
  uint64_t halves[2];
  std::memcpy(halves, &AGuid, sizeof halves);
  // Multiplying the second half before the XOR makes the result depend on which half each bit came
  // from, unlike a plain XOR.
  return std::hash<uint64_t>()(halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ull));
}
