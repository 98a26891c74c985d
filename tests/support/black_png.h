#pragma once
// A small PNG that declares a large picture: the test of the decoder's pixel limit and the
// benchmark of hostile inputs both make one in code.

#include <cstdint>
#include <functional>
#include <vector>

#include "rtl/streams.h"
#include "rtl/zlib_streams.h"

namespace vtest {

// A PNG picture of AWidth x AHeight one-bit grey pixels: byte AByte of row AY packs the eight
// pixels APixels(AY, AByte) gives, the first in the high bit, a set bit white.
inline rtl::TBytes OneBitPng(uint32_t AWidth, uint32_t AHeight,
                             const std::function<uint8_t(uint32_t AY, uint32_t AByte)>& APixels) {
  rtl::TBytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto put32 = [](rtl::TBytes& ABytes, uint32_t AValue) {
    for (int shift = 24; shift >= 0; shift -= 8)
      ABytes.push_back(uint8_t(AValue >> shift));
  };
  const auto chunk = [&](const char* AType, const rtl::TBytes& AData) {
    put32(png, uint32_t(AData.size()));
    rtl::TBytes typed(AType, AType + 4);
    typed.insert(typed.end(), AData.begin(), AData.end());
    png.insert(png.end(), typed.begin(), typed.end());
    put32(png, rtl::Crc32(0, typed));
  };
  rtl::TBytes header;
  put32(header, AWidth);
  put32(header, AHeight);
  header.insert(header.end(), {1, 0, 0, 0, 0}); // one bit of grey, no interlace
  chunk("IHDR", header);
  rtl::TBytesStream packed;
  {
    rtl::TZCompressionStream deflate(&packed, rtl::TZCompressionLevel::clMax);
    std::vector<uint8_t> row(1 + (AWidth + 7) / 8, 0); // filter byte, then the pixels
    for (uint32_t y = 0; y < AHeight; ++y) {
      for (uint32_t i = 1; i < row.size(); ++i)
        row[i] = APixels(y, i - 1);
      deflate.WriteBuffer(row.data(), int64_t(row.size()));
    }
  }
  chunk("IDAT", packed.Bytes());
  chunk("IEND", {});
  return png;
}

// The same, all black: 16384 x 16384 of them take some 35 KB.
inline rtl::TBytes BlackOneBitPng(uint32_t AWidth, uint32_t AHeight) {
  return OneBitPng(AWidth, AHeight, [](uint32_t, uint32_t) { return uint8_t(0); });
}

} // namespace vtest
