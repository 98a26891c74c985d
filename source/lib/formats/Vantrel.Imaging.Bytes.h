#pragma once
// Pixel-memory helpers shared by the imaging sources: channel values at any byte address (pixel
// rows need not be aligned), in the machine's own byte order, and the format table's entry.

#include <cstdint>
#include <cstring>

#include "formats/Vantrel.Imaging.Formats.h"
#include "rtl/exceptions.h"

namespace vantrel::detail {

inline uint16_t Load16(const uint8_t* AAt) {
  uint16_t value;
  std::memcpy(&value, AAt, sizeof value);
  return value;
}

inline uint32_t Load32(const uint8_t* AAt) {
  uint32_t value;
  std::memcpy(&value, AAt, sizeof value);
  return value;
}

inline float LoadFloat(const uint8_t* AAt) {
  float value;
  std::memcpy(&value, AAt, sizeof value);
  return value;
}

inline void Store16(uint8_t* AAt, uint16_t AValue) {
  std::memcpy(AAt, &AValue, sizeof AValue);
}

inline void Store32(uint8_t* AAt, uint32_t AValue) {
  std::memcpy(AAt, &AValue, sizeof AValue);
}

inline void StoreFloat(uint8_t* AAt, float AValue) {
  std::memcpy(AAt, &AValue, sizeof AValue);
}

// An 8-bit channel widened to 16 bits so that 255 becomes 65535.
inline uint16_t ByteToWord(uint8_t AValue) {
  return static_cast<uint16_t>(AValue * 257);
}

// The table entry of a format every caller has already checked exists.
inline const TImageFormatDescriptor& DescriptorOf(TImageFormat AFormat) {
  const TImageFormatDescriptor* info = FindFormatDescriptor(AFormat);
  rtl::Assert(info != nullptr);
  return *info;
}

} // namespace vantrel::detail
