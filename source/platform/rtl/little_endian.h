#pragma once
// Little-endian loads and stores of 16, 32 and 64-bit unsigned values at a byte address: the byte
// order of zip archives, journals and the picture formats that store least significant byte
// first, whatever the machine's own order is. No alignment is needed.

#include <cstdint>

namespace rtl {

inline uint16_t LoadLE16(const uint8_t* AAt) {
  return static_cast<uint16_t>(AAt[0] | AAt[1] << 8);
}

inline uint32_t LoadLE32(const uint8_t* AAt) {
  return uint32_t{AAt[0]} | uint32_t{AAt[1]} << 8 | uint32_t{AAt[2]} << 16 | uint32_t{AAt[3]} << 24;
}

inline uint64_t LoadLE64(const uint8_t* AAt) {
  return uint64_t{LoadLE32(AAt)} | uint64_t{LoadLE32(AAt + 4)} << 32;
}

inline void StoreLE16(uint8_t* AAt, uint16_t AValue) {
  AAt[0] = static_cast<uint8_t>(AValue);
  AAt[1] = static_cast<uint8_t>(AValue >> 8);
}

inline void StoreLE32(uint8_t* AAt, uint32_t AValue) {
  for (int i = 0; i < 4; ++i)
    AAt[i] = static_cast<uint8_t>(AValue >> (8 * i));
}

inline void StoreLE64(uint8_t* AAt, uint64_t AValue) {
  for (int i = 0; i < 8; ++i)
    AAt[i] = static_cast<uint8_t>(AValue >> (8 * i));
}

} // namespace rtl
