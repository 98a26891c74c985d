// Pixel routines, half floats, conversions between formats, block decoding, flips and swaps.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "image_test_support.h"

namespace {

using namespace vantrel;
namespace F = ImageFormatId;
using vtest::Hex;

// --- Conversion table ---------------------------------------------------------------------------------

struct TConversionCase {
  const char* Name;
  TImageFormat From;
  // Hex string whose byte count, divided by the source format's PixelBytes, gives the width of a
  // one-row image; for example, "11 22 33 44 55 66 77 88" in A8R8G8B8 is two pixels.
  const char* Pixels;
  const char* Palette; // entries from index 0, 4 bytes each (B, G, R, A)
  // Each step is applied in order to the same image and must succeed; the last step is the format
  // the result is checked against.
  std::vector<TImageFormat> Steps;
  const char* Expected;
  // Left empty, the palette is not checked; otherwise only as many leading palette bytes as given
  // are compared.
  const char* ExpectedPalette = "";
};

// Worked cases: R5G6B5 "00 F8" is the word 0xF800, with red field 31 giving 255. A4R4G4B4 "21 84"
// is 0x8421, with nibbles A8 R4 G2 B1 each doubled into a byte. Red 255 alone gives grey 0x4C = 76
// and Gray16 0x4C8B = 19595, both about 0.299 of full scale. R3G3B2 0xE3 splits as red 7, green 0,
// blue 3. The NaN float case clamps 1.5 to 255 and -0.5 to 0, and maps NaN to 0.
const TConversionCase ConversionCases[] = {
    {"Gray8 to 88", F::Gray8, "80", "", {F::A8R8G8B8}, "80 80 80 FF"},
    {"R8G8B8 red to Gray8", F::R8G8B8, "00 00 FF", "", {F::Gray8}, "4C"},
    {"R5G6B5 white keeps 255", F::R5G6B5, "FF FF", "", {F::A8R8G8B8}, "FF FF FF FF"},
    {"R5G6B5 red", F::R5G6B5, "00 F8", "", {F::A8R8G8B8}, "00 00 FF FF"},
    {"A4R4G4B4", F::A4R4G4B4, "21 84", "", {F::A8R8G8B8}, "11 22 44 88"},
    {"A1R5G5B5 without alpha bit", F::A1R5G5B5, "FF 7F", "", {F::A8R8G8B8}, "FF FF FF 00"},
    {"Index8 white to X8R8G8B8", F::Index8, "00", "FF FF FF FF", {F::X8R8G8B8}, "FF FF FF FF"},
    {"Gray8 255 through Gray16", F::Gray8, "FF", "", {F::Gray16, F::A8R8G8B8}, "FF FF FF FF"},
    {"88 red 128 to R5G6B5", F::A8R8G8B8, "00 00 80 FF", "", {F::R5G6B5}, "00 80"},
    {"floats with NaN to 88",
     F::A32R32G32B32F,
     "0000C03F 000000BF 0000C07F 0000003F",
     "",
     {F::A8R8G8B8},
     "FF 00 00 80"},
    {"A16B16G16R16 to its twin",
     F::A16B16G16R16,
     "0100 0200 0300 0400",
     "",
     {F::A16R16G16B16},
     "0300 0200 0100 0400"},
    {"88 through R8G8B8",
     F::A8R8G8B8,
     "11 22 33 44 55 66 77 88",
     "",
     {F::R8G8B8, F::A8R8G8B8},
     "11 22 33 FF 55 66 77 FF"},
    {"Gray16 to Gray8 takes the high byte", F::Gray16, "AB 12", "", {F::Gray8}, "12"},
    {"A8Gray8 to 88", F::A8Gray8, "40 80", "", {F::A8R8G8B8}, "40 40 40 80"},
    // Paletted to every class.
    {"Index8 to Gray8", F::Index8, "00", "00 00 FF FF", {F::Gray8}, "4C"},
    {"Index8 to Gray16", F::Index8, "00", "00 00 FF FF", {F::Gray16}, "8B 4C"},
    {"Index8 to floats",
     F::Index8,
     "00",
     "FF 00 33 FF",
     {F::A32R32G32B32F},
     "0000803F 00000000 CDCC4C3E 0000803F"},
    {"Index8 to R8G8B8", F::Index8, "01", "00000000 11 22 33 44", {F::R8G8B8}, "11 22 33"},
    {"Index8 to 88", F::Index8, "01", "00000000 11 22 33 44", {F::A8R8G8B8}, "11 22 33 44"},
    {"Index8 to R5G6B5", F::Index8, "01", "00000000 11 22 33 44", {F::R5G6B5}, "02 31"},
    // Grey to every class.
    {"Gray8 to Index8", F::Gray8, "80", "", {F::Index8}, "80", "00 00 00 FF 01 01 01 FF 02 02 02 FF"},
    {"Gray16 to Index8", F::Gray16, "23 81", "", {F::Index8}, "81"},
    {"Gray8 to Gray16", F::Gray8, "12", "", {F::Gray16}, "12 12"},
    {"Gray16 to A16Gray16", F::Gray16, "34 12", "", {F::A16Gray16}, "34 12 FF FF"},
    {"Gray8 to Gray32", F::Gray8, "80", "", {F::Gray32}, "80 80 80 80"},
    {"Gray32 reads its high word", F::Gray32, "00 00 34 12", "", {F::Gray16}, "34 12"},
    {"Gray64 reads its high word", F::Gray64, "0000 0000 0000 3412", "", {F::Gray8}, "12"},
    {"Gray8 to R32F", F::Gray8, "33", "", {F::R32F}, "CDCC4C3E"},
    {"Gray8 to R8G8B8", F::Gray8, "80", "", {F::R8G8B8}, "80 80 80"},
    {"Gray16 to R16G16B16", F::Gray16, "34 12", "", {F::R16G16B16}, "3412 3412 3412"},
    // Floating point to every class.
    {"R32F to Index8", F::R32F, "0000803F", "", {F::Index8}, "00", "00 00 FF FF 00 00 00 FF"},
    {"floats to Gray8", F::A32R32G32B32F, "00000000 00000000 0000803F 0000803F", "", {F::Gray8}, "4C"},
    {"floats to halves",
     F::A32R32G32B32F,
     "0000803F 0000803F 0000803F 0000803F",
     "",
     {F::A16R16G16B16F},
     "003C 003C 003C 003C"},
    {"R16F to R8G8B8", F::R16F, "0038", "", {F::R8G8B8}, "00 00 80"},
    {"halves to floats, swapped",
     F::A16B16G16R16F,
     "003C 0000 0038 003C",
     "",
     {F::A32R32G32B32F},
     "0000003F 00000000 0000803F 0000803F"},
    // Plain to every class.
    {"R5G6B5 to Gray16", F::R5G6B5, "FF FF", "", {F::Gray16}, "FF FF"},
    {"88 to Gray8", F::A8R8G8B8, "00 00 FF 00", "", {F::Gray8}, "4C"},
    {"R8G8B8 to floats",
     F::R8G8B8,
     "FF 00 33",
     "",
     {F::A32R32G32B32F},
     "0000803F 00000000 CDCC4C3E 0000803F"},
    {"R8G8B8 to X8R8G8B8", F::R8G8B8, "11 22 33", "", {F::X8R8G8B8}, "11 22 33 00"},
    {"88 to R8G8B8", F::A8R8G8B8, "11 22 33 44", "", {F::R8G8B8}, "11 22 33"},
    {"R5G6B5 to A1R5G5B5", F::R5G6B5, "00 F8", "", {F::A1R5G5B5}, "00 FC"},
    {"X1R5G5B5 to A16R16G16B16", F::X1R5G5B5, "FF 7F", "", {F::A16R16G16B16}, "FFFF FFFF FFFF FFFF"},
    {"R3G3B2 to 88", F::R3G3B2, "E3", "", {F::A8R8G8B8}, "FF 00 FF FF"},
    {"X5R1G1B1 to 88", F::X5R1G1B1, "FE", "", {F::A8R8G8B8}, "00 FF FF FF"},
};

// Runs every table case under a trace carrying its name, so a failure reports which conversion
// broke.
TEST(ImageConvert, ConversionTable) {
  for (const TConversionCase& c : ConversionCases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> pixels = Hex(c.Pixels), expected = Hex(c.Expected);
    // Width comes from the source format's pixel size, so each case's pixel string must hold a
    // whole number of pixels.
    const int32_t bytes = FindFormatDescriptor(c.From)->PixelBytes;
    TOwnedImageData image = vtest::MakeImage(static_cast<int32_t>(pixels.size()) / bytes, 1, c.From, pixels);
    const std::vector<uint8_t> palette = Hex(c.Palette);
    // Copies the given entries over the image's existing palette before any conversion, so
    // paletted sources read these colours.
    if (!palette.empty())
      std::memcpy(image->Palette, palette.data(), palette.size());
    // ASSERT leaves the test at the first failed step, so later steps never run on a
    // half-converted image.
    for (const TImageFormat step : c.Steps)
      ASSERT_TRUE(ConvertImageData(image.Get(), step));
    EXPECT_EQ(image->Format, c.Steps.back());
    EXPECT_TRUE(IsImageDataValid(image.Get()));
    EXPECT_EQ(vtest::Bytes(image.Get()), expected);
    const std::vector<uint8_t> expectedPalette = Hex(c.ExpectedPalette);
    if (!expectedPalette.empty()) {
      ASSERT_NE(image->Palette, nullptr);
      // Palette entries are read as raw bytes (B, G, R, A each), the same layout as the table
      // strings.
      const auto* entries = reinterpret_cast<const uint8_t*>(image->Palette);
      EXPECT_EQ(std::vector<uint8_t>(entries, entries + expectedPalette.size()), expectedPalette);
    }
  }
}

TEST(ImageConvert, SameFormatAndInvalidImages) {
  TOwnedImageData image = vtest::MakeImage(1, 1, F::A8R8G8B8, {1, 2, 3, 4});
  // Keeps the pixel pointer to show that converting to F::Default leaves the buffer in place
  // rather than reallocating it.
  void* bits = image->Bits;
  EXPECT_TRUE(ConvertImageData(image.Get(), F::Default));
  EXPECT_EQ(image->Bits, bits);
  // Passing format id 2 is expected to trip an assertion and throw EAssertionFailed, not to return
  // false.
  EXPECT_THROW(ConvertImageData(image.Get(), 2), EAssertionFailed);
  TImageData invalid{};
  // A zero-initialised image is rejected with false rather than an exception.
  EXPECT_FALSE(ConvertImageData(invalid, F::Gray8));
}

// Every conversion into A8R8G8B8 takes a loop of its own; each must give what the format's own
// 32-bit read gives.
TEST(ImageConvert, IntoA8R8G8B8EqualsThePixelRead) {
  // A fixed seed makes the random pixel and palette bytes the same on every run.
  std::mt19937 random(20);
  for (TImageFormat id = 0; id < F::SlotCount; ++id) {
    const TImageFormatDescriptor* info = FindFormatDescriptor(id);
    // Skips empty slots, slots whose descriptor carries another id (so each descriptor is tested
    // once), and block-compressed formats, which have no per-pixel read.
    if (!info || info->FormatId != id || info->IsBlockCompressed)
      continue;
    SCOPED_TRACE(info->DisplayName);
    TOwnedImageData image = vtest::MakeImage(64, 1, id);
    for (int32_t i = 0; i < image->Size; ++i)
      static_cast<uint8_t*>(image->Bits)[i] = static_cast<uint8_t>(random());
    // Paletted formats also get a random palette, so conversion must look colours up through it.
    for (int i = 0; image->Palette && i < 256; ++i)
      image->Palette[i].Color = static_cast<uint32_t>(random());
    // Expected colours are taken from the descriptor's own ReadPixel32 before converting, since
    // conversion replaces the buffer.
    std::vector<TColor32Rec> expected;
    for (int32_t x = 0; x < 64; ++x)
      expected.push_back(info->ReadPixel32(static_cast<const uint8_t*>(image->Bits) + x * info->PixelBytes,
                                           *info, image->Palette));
    ASSERT_TRUE(ConvertImageData(image.Get(), F::A8R8G8B8));
    const auto* converted = static_cast<const TColor32Rec*>(image->Bits);
    // ASSERT ends the whole test at the first mismatching pixel of any format.
    for (int32_t x = 0; x < 64; ++x)
      ASSERT_EQ(converted[x].Color, expected[x].Color) << "pixel " << x;
  }
}

TEST(ImagePixels, EightBitValuesSurviveTheWideColour) {
  // Every 8-bit value written through the generic routines reads back unchanged.
  for (const TImageFormat id :
       {F::A16R16G16B16, F::R16G16B16, F::B16G16R16, F::Gray16, F::A16Gray16, F::Gray64}) {
    SCOPED_TRACE(id);
    const TImageFormatDescriptor& info = *FindFormatDescriptor(id);
    // Eight bytes cover the widest listed format, 16 bits by four channels.
    uint8_t pixel[8] = {};
    for (int v = 0; v < 256; ++v) {
      const auto value = static_cast<uint8_t>(v);
      const TColor32Rec color{{{value, value, value, value}}};
      info.WritePixel32(pixel, info, nullptr, color);
      const TColor32Rec back = info.ReadPixel32(pixel, info, nullptr);
      ASSERT_EQ(back.R, value);
      // Formats without an alpha channel must read back 255 whatever alpha was written.
      ASSERT_EQ(back.A, info.HasAlpha ? value : 255);
    }
  }
}

TEST(ImagePixels, X8R8G8B8KeepsItsFourthByte) {
  const TImageFormatDescriptor& info = *FindFormatDescriptor(F::X8R8G8B8);
  // The fourth byte starts as 0x5A; both write paths must leave it untouched.
  uint8_t pixel[4] = {0, 0, 0, 0x5A};
  info.WritePixel32(pixel, info, nullptr, TColor32Rec{{{1, 2, 3, 4}}});
  EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{1, 2, 3, 0x5A}));
  info.WritePixelFloat(pixel, info, nullptr, TColorFPRec{{{1, 0, 0.5f, 0}}});
  // The float write scales 1 to 255 and 0.5 to 128, so 127.5 rounds up.
  EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{255, 0, 128, 0x5A}));
}

TEST(ImagePixels, IndexWritesPickTheNearestEntry) {
  TOwnedImageData image = vtest::MakeImage(1, 1, F::Index8);
  // Entry 3 is opaque green and entry 7 opaque red; the expectations hold only if no other entry
  // is closer to the written colours.
  image->Palette[3].Color = 0xFF00FF00;
  image->Palette[7].Color = 0xFFFF0000;
  const TImageFormatDescriptor& info = *FindFormatDescriptor(F::Index8);
  auto* pixel = static_cast<uint8_t*>(image->Bits);
  // The colour is B 10, G 10, R 240, closest to red, so index 7 is stored.
  info.WritePixel32(pixel, info, image->Palette, TColor32Rec{{{10, 10, 240, 255}}});
  EXPECT_EQ(pixel[0], 7);
  // The float colour has only green at 1, so index 3 is stored.
  info.WritePixelFloat(pixel, info, image->Palette, TColorFPRec{{{0, 1, 0, 1}}});
  EXPECT_EQ(pixel[0], 3);
}

// --- Half floats -----------------------------------------------------------------------------------

TEST(HalfFloat, Conversions) {
  struct TCase {
    float Value;
    uint16_t Half;
  };
  // 65504 is the largest finite half; 65520 lies halfway to the next step and rounds to infinity.
  // Halfway cases round to even: 2^-25 gives 0, 1023.5*2^-24 gives 0x0400, 1+2^-11 gives 0x3C00
  // and 1+3*2^-11 gives 0x3C02. 3*2^-26 is above the halfway point, so it gives 1.
  const TCase toHalf[] = {
      {1.0f, 0x3C00},
      {65504.0f, 0x7BFF},
      {65520.0f, 0x7C00},
      {1.0e6f, 0x7C00},
      {-65520.0f, 0xFC00},
      {std::ldexp(1.0f, -24), 1},
      {std::ldexp(1.0f, -25), 0},
      {std::ldexp(3.0f, -26), 1},
      {-0.0f, 0x8000},
      {std::ldexp(1.0f, -14), 0x0400},
      {std::ldexp(1023.5f, -24), 0x0400},
      {1.0f + std::ldexp(1.0f, -11), 0x3C00},
      {1.0f + std::ldexp(3.0f, -11), 0x3C02},
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {std::numeric_limits<float>::denorm_min(), 0},
  };
  for (const TCase& c : toHalf) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(FloatToHalf(c.Value), c.Half);
  }
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(HalfToFloat(0x7C00), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
  // A negative quiet NaN with a payload: the half must keep the sign, an all-ones exponent and the
  // quiet bit, and take its low nine bits from float mantissa bits 13 to 21.
  const uint16_t nan = FloatToHalf(std::bit_cast<float>(0xFFC12345u));
  EXPECT_EQ(nan & 0xFE00, 0xFE00); // sign, exponent and quiet bit
  EXPECT_EQ(nan & 0x1FF, 0x12345u >> 13 & 0x1FF);
  // A signalling NaN whose payload lies wholly below bit 13 must still come out as a quiet NaN,
  // not as infinity.
  EXPECT_EQ(FloatToHalf(std::bit_cast<float>(0x7F800001u)) & 0x7E00, 0x7E00);
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
}

TEST(HalfFloat, EveryHalfSurvivesTheRoundTrip) {
  // Walks all 65536 half patterns through float and back.
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    const auto half = static_cast<uint16_t>(h);
    // NaN halves come back with the quiet bit 0x0200 set; every other pattern, including
    // infinities and subnormals, must return bit for bit.
    if ((half & 0x7C00) == 0x7C00 && (half & 0x3FF) != 0)
      ASSERT_EQ(FloatToHalf(HalfToFloat(half)), half | 0x0200) << h;
    else
      ASSERT_EQ(FloatToHalf(HalfToFloat(half)), half) << h;
  }
}

// --- Block decoders ---------------------------------------------------------------------------------

struct TBlockCase {
  const char* Name;
  TImageFormat Format;
  const char* Block;
  // Each string is one pixel in the bytes of the format's NearestPlainFormat; for example,
  // A8R8G8B8 pixels are given as B, G, R, A.
  std::vector<const char*> Pixels; // 16 pixels, or one that every pixel has
};

// In the first DXT1 case the endpoints are 0xF800 (red) and 0x001F (blue). Red is the larger word,
// so four colours apply, and index 2 is (2*255+0)/3 = 170 red and 85 blue. With the words swapped,
// three-colour mode applies and index 2 is the average, 127. Index byte E4 gives pixels 0 to 3 the
// indices 0, 1, 2, 3, lowest bits first. In DXT5, alphas 200 > 100 give seven-step interpolation,
// (6*200+100)/7 = 186 (0xBA). With 100 <= 200, or equal ends, four steps plus 0 and 255 apply, so
// (4*100+200)/5 = 120.
const TBlockCase BlockCases[] = {
    {"DXT1 four colours, index 2", F::DXT1, "00 F8 1F 00 AA AA AA AA", {"55 00 AA FF"}},
    {"DXT1 three colours, index 3", F::DXT1, "1F 00 00 F8 FF FF FF FF", {"55 00 AA 00"}},
    {"DXT1 three colours, index 2", F::DXT1, "1F 00 00 F8 AA AA AA AA", {"7F 00 7F FF"}},
    {"DXT1 index bit order",
     F::DXT1,
     "00 F8 1F 00 E4 00 00 00",
     {"00 00 FF FF", "FF 00 00 FF", "55 00 AA FF", "AA 00 55 FF", "00 00 FF FF", "00 00 FF FF", "00 00 FF FF",
      "00 00 FF FF", "00 00 FF FF", "00 00 FF FF", "00 00 FF FF", "00 00 FF FF", "00 00 FF FF", "00 00 FF FF",
      "00 00 FF FF", "00 00 FF FF"}},
    {"DXT3 alpha nibbles",
     F::DXT3,
     "10 32 54 76 98 BA DC FE 00 F8 00 F8 00 00 00 00",
     {"00 00 FF 00", "00 00 FF 11", "00 00 FF 22", "00 00 FF 33", "00 00 FF 44", "00 00 FF 55", "00 00 FF 66",
      "00 00 FF 77", "00 00 FF 88", "00 00 FF 99", "00 00 FF AA", "00 00 FF BB", "00 00 FF CC", "00 00 FF DD",
      "00 00 FF EE", "00 00 FF FF"}},
    {"DXT5 eight alphas",
     F::DXT5,
     "C8 64 88 C6 FA 88 C6 FA 1F 00 1F 00 00 00 00 00",
     {"FF 00 00 C8", "FF 00 00 64", "FF 00 00 BA", "FF 00 00 AB", "FF 00 00 9D", "FF 00 00 8F", "FF 00 00 81",
      "FF 00 00 72", "FF 00 00 C8", "FF 00 00 64", "FF 00 00 BA", "FF 00 00 AB", "FF 00 00 9D", "FF 00 00 8F",
      "FF 00 00 81", "FF 00 00 72"}},
    {"DXT5 six alphas",
     F::DXT5,
     "64 C8 88 C6 FA 88 C6 FA 1F 00 1F 00 00 00 00 00",
     {"FF 00 00 64", "FF 00 00 C8", "FF 00 00 78", "FF 00 00 8C", "FF 00 00 A0", "FF 00 00 B4", "FF 00 00 00",
      "FF 00 00 FF", "FF 00 00 64", "FF 00 00 C8", "FF 00 00 78", "FF 00 00 8C", "FF 00 00 A0", "FF 00 00 B4",
      "FF 00 00 00", "FF 00 00 FF"}},
    {"DXT5 equal end alphas take the six-value mode",
     F::DXT5,
     "80 80 88 C6 FA 88 C6 FA 1F 00 1F 00 00 00 00 00",
     {"FF 00 00 80", "FF 00 00 80", "FF 00 00 80", "FF 00 00 80", "FF 00 00 80", "FF 00 00 80", "FF 00 00 00",
      "FF 00 00 FF", "FF 00 00 80", "FF 00 00 80", "FF 00 00 80", "FF 00 00 80", "FF 00 00 80", "FF 00 00 80",
      "FF 00 00 00", "FF 00 00 FF"}},
    {"ATI1N",
     F::ATI1N,
     "C8 64 88 C6 FA 88 C6 FA",
     {"C8", "64", "BA", "AB", "9D", "8F", "81", "72", "C8", "64", "BA", "AB", "9D", "8F", "81", "72"}},
    {"ATI2N",
     F::ATI2N,
     "C8 64 88 C6 FA 88 C6 FA 40 40 00 00 00 00 00 00",
     {"00 40 C8 FF", "00 40 64 FF", "00 40 BA FF", "00 40 AB FF", "00 40 9D FF", "00 40 8F FF", "00 40 81 FF",
      "00 40 72 FF", "00 40 C8 FF", "00 40 64 FF", "00 40 BA FF", "00 40 AB FF", "00 40 9D FF", "00 40 8F FF",
      "00 40 81 FF", "00 40 72 FF"}},
    {"BTC",
     F::BTC,
     "10 F0 0F 00",
     {"F0", "F0", "F0", "F0", "10", "10", "10", "10", "10", "10", "10", "10", "10", "10", "10", "10"}},
};

TEST(BlockDecoders, GoldenBlocks) {
  for (const TBlockCase& c : BlockCases) {
    SCOPED_TRACE(c.Name);
    TOwnedImageData image = vtest::MakeImage(4, 4, c.Format, Hex(c.Block));
    // Each block is decoded by converting the 4x4 image to its descriptor's nearest plain format.
    ASSERT_TRUE(ConvertImageData(image.Get(), FindFormatDescriptor(c.Format)->NearestPlainFormat));
    const std::vector<uint8_t> pixels = vtest::Bytes(image.Get());
    // Bytes per pixel come from the decoded size, since the plain formats differ (one byte for
    // ATI1N and BTC, four for the rest).
    const size_t bytes = pixels.size() / 16;
    for (size_t p = 0; p < 16; ++p) {
      // A case with a single pixel string uses it for all 16 pixels.
      const std::vector<uint8_t> expected = Hex(c.Pixels[c.Pixels.size() == 1 ? 0 : p]);
      EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + static_cast<ptrdiff_t>(p * bytes),
                                     pixels.begin() + static_cast<ptrdiff_t>((p + 1) * bytes)),
                expected)
          << "pixel " << p;
    }
  }
}

TEST(BlockDecoders, BlocksLieInRowsOfBlocks) {
  // An 8x8 DXT1 image of four one-colour blocks: red, blue / green, white.
  TOwnedImageData image = vtest::MakeImage(8, 8, F::DXT1,
                                           Hex("00F8 00F8 00000000 1F00 1F00 00000000 E007 E007 00000000 "
                                               "FFFF FFFF 00000000"));
  ASSERT_TRUE(ConvertImageData(image.Get(), F::A8R8G8B8));
  EXPECT_EQ(vtest::PixelBGRA(image.Get(), 3, 3), Hex("00 00 FF FF"));
  // Pixel (4,0) lies in the second block, so blocks follow one another across a row of blocks
  // before the next row starts.
  EXPECT_EQ(vtest::PixelBGRA(image.Get(), 4, 0), Hex("FF 00 00 FF"));
  EXPECT_EQ(vtest::PixelBGRA(image.Get(), 0, 4), Hex("00 FF 00 FF"));
  EXPECT_EQ(vtest::PixelBGRA(image.Get(), 7, 7), Hex("FF FF FF FF"));
}

TEST(BlockDecoders, ConversionsFromBlocks) {
  const std::vector<uint8_t> dxt5 = Hex("C8 64 88 C6 FA 88 C6 FA 1F 00 00 F8 E4 E4 E4 E4");
  TOwnedImageData image = vtest::MakeImage(4, 4, F::DXT5, dxt5);
  std::vector<uint8_t> decoded(64);
  // Decoding straight into a buffer must give the same bytes as converting the image to A8R8G8B8.
  DecodeDXT5(dxt5.data(), 4, 4, decoded.data());
  ASSERT_TRUE(ConvertImageData(image.Get(), F::A8R8G8B8));
  EXPECT_EQ(vtest::Bytes(image.Get()), decoded);

  TOwnedImageData grey = vtest::MakeImage(4, 4, F::DXT1, Hex("00 F8 1F 00 AA AA AA AA"));
  ASSERT_TRUE(ConvertImageData(grey.Get(), F::Gray8));
  EXPECT_EQ(grey->Format, F::Gray8);
  // The expected grey is computed from the decoded index-2 colour (red 170, blue 85) and rounded
  // to nearest.
  const auto expected = static_cast<uint8_t>(std::nearbyint(GrayOf(170, 0, 85)));
  EXPECT_EQ(vtest::Bytes(grey.Get()), std::vector<uint8_t>(16, expected));

  // A 5x3 DXT1 image is stored padded; after conversion its sides are 8 and 4, rounded up to
  // multiples of four.
  TOwnedImageData odd = vtest::MakeImage(5, 3, F::DXT1);
  ASSERT_TRUE(ConvertImageData(odd.Get(), F::A8R8G8B8));
  EXPECT_EQ(odd->Width, 8);
  EXPECT_EQ(odd->Height, 4);
  EXPECT_TRUE(IsImageDataValid(odd.Get()));
}

TEST(BlockDecoders, SidesMustBeMultiplesOfFour) {
  uint8_t block[16] = {}, pixels[64] = {};
  // Height 3 and width 6 are not multiples of four, so both calls must throw.
  EXPECT_THROW(DecodeDXT1(block, 4, 3, pixels), EAssertionFailed);
  EXPECT_THROW(EncodeBTC(pixels, 6, 4, block), EAssertionFailed);
}

TEST(BlockDecoders, VectorDXT1WritesThePortablePixels) {
  if (!DecodeDXT1IsVectorized())
    GTEST_SKIP() << "this processor has no AVX2: DecodeDXT1 runs the portable routine";
  // Colour words built from 0..63 in every field (red and blue from its low five bits) give every
  // pair of field values, in both modes where the pair allows it; random blocks follow. Each row
  // of indices names all four colours, in a different order per block.
  const auto word = [](uint32_t AI) { return (AI & 31) << 11 | AI << 5 | (AI & 31); };
  std::vector<uint8_t> blocks;
  std::mt19937 random(7);
  for (uint32_t i = 0; i < 64; ++i)
    for (uint32_t j = 0; j < 64; ++j) {
      // i and j take each ordered pair, so unequal words are tried in both orders, which reaches
      // both DXT1 modes.
      const uint32_t colors = word(i) | word(j) << 16;
      uint32_t indices = 0;
      for (int row = 0; row < 4; ++row)
        indices |= (0xE4 ^ 0x55 * (random() & 3)) << (8 * row);
      for (int b = 0; b < 4; ++b)
        blocks.push_back(static_cast<uint8_t>(colors >> (8 * b)));
      for (int b = 0; b < 4; ++b)
        blocks.push_back(static_cast<uint8_t>(indices >> (8 * b)));
    }
  // 4096 random blocks of 8 bytes follow the 4096 built ones, filling the 64x128 blocks of a
  // 256x512 image.
  for (int b = 0; b < 4096 * 8; ++b)
    blocks.push_back(static_cast<uint8_t>(random()));
  // 64 x 128 blocks; the destination starts off any 16-byte boundary.
  const int32_t width = 256, height = 512;
  // Both buffers are 4 bytes longer and are written from offset 4, so the output is not 16-byte
  // aligned; the untouched leading bytes are compared too.
  std::vector<uint8_t> vector(size_t{width} * height * 4 + 4), portable(vector.size());
  DecodeDXT1(blocks.data(), width, height, vector.data() + 4);
  DecodeDXT1Portable(blocks.data(), width, height, portable.data() + 4);
  const auto differ = std::mismatch(vector.begin(), vector.end(), portable.begin());
  EXPECT_TRUE(differ.first == vector.end()) << "first difference at byte " << (differ.first - vector.begin());
}

// --- Flip and swap -------------------------------------------------------------------------------------

TEST(ImageFlip, RowsAndBlocks) {
  TOwnedImageData column = vtest::MakeImage(1, 3, F::Gray8, {1, 2, 3});
  // Flipping reverses the row order; a one-pixel-wide column shows it directly.
  FlipImageData(column.Get());
  EXPECT_EQ(vtest::Bytes(column.Get()), (std::vector<uint8_t>{3, 2, 1}));

  TOwnedImageData rows = vtest::MakeImage(2, 2, F::R8G8B8, Hex("010203 040506 0708 09 0A0B0C"));
  FlipImageData(rows.Get());
  // Rows of two 3-byte pixels swap whole, and pixel order within a row stays.
  EXPECT_EQ(vtest::Bytes(rows.Get()), Hex("0708 09 0A0B0C 010203 040506"));

  TOwnedImageData block = vtest::MakeImage(4, 4, F::A8R8G8B8);
  for (int p = 0; p < 16; ++p)
    static_cast<TColor32Rec*>(block->Bits)[p].Color = 0xFF3366CC;
  ASSERT_TRUE(ConvertImageData(block.Get(), F::DXT1));
  const std::vector<uint8_t> before = vtest::Bytes(block.Get());
  // Flipping a DXT1 image twice must restore its bytes exactly and keep it compressed.
  FlipImageData(block.Get());
  FlipImageData(block.Get());
  EXPECT_EQ(block->Format, F::DXT1);
  EXPECT_EQ(vtest::Bytes(block.Get()), before);
}

TEST(ImageSwap, ChannelsOfEveryKind) {
  struct TCase {
    const char* Name;
    TImageFormat Format;
    const char* Pixels;
    int32_t From, To;
    const char* Expected;
  };
  // Channel numbers follow byte order in A8R8G8B8: 0 is blue, 2 red, 3 alpha. R8G8B8 has no alpha
  // byte, so swapping channel 3 with 0 writes 255 into blue and leaves the next pixel unchanged.
  const TCase cases[] = {
      {"88 blue and red", F::A8R8G8B8, "11 22 33 44", 0, 2, "33 22 11 44"},
      {"88 blue and alpha", F::A8R8G8B8, "11 22 33 44", 0, 3, "44 22 33 11"},
      {"R8G8B8", F::R8G8B8, "11 22 33", 2, 0, "33 22 11"},
      {"R8G8B8 with alpha stays inside the pixel", F::R8G8B8, "11 22 33 44 55 66", 3, 0, "FF 22 33 FF 55 66"},
      {"A8Gray8 grey and alpha", F::A8Gray8, "40 80", 3, 1, "80 40"},
      {"A16Gray16 grey and alpha", F::A16Gray16, "3412 7856", 0, 3, "7856 3412"},
      {"A16R16G16B16", F::A16R16G16B16, "0100 0200 0300 0400", 1, 3, "0100 0400 0300 0200"},
      {"floats", F::A32R32G32B32F, "0000803F 00000000 0000003F 00000000", 0, 2,
       "0000003F 00000000 0000803F 00000000"},
      {"equal channels", F::A8R8G8B8, "11 22 33 44", 1, 1, "11 22 33 44"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> pixels = Hex(c.Pixels);
    // Width is again the byte count divided by the pixel size, giving a one-row image.
    const auto width = static_cast<int32_t>(pixels.size()) / FindFormatDescriptor(c.Format)->PixelBytes;
    TOwnedImageData image = vtest::MakeImage(width, 1, c.Format, pixels);
    SwapImageChannels(image.Get(), c.From, c.To);
    EXPECT_EQ(vtest::Bytes(image.Get()), Hex(c.Expected));
  }
}

TEST(ImageSwap, PalettesBlocksAndBadChannels) {
  TOwnedImageData paletted = vtest::MakeImage(1, 1, F::Index8, {5});
  paletted->Palette[5].Color = 0x44332211;
  // Swapping a paletted image changes its palette entries: 0x44332211 is bytes 11 22 33 44, and
  // swapping bytes 0 and 2 gives 0x44112233. The index byte stays 5.
  SwapImageChannels(paletted.Get(), 0, 2);
  EXPECT_EQ(paletted->Palette[5].Color, 0x44112233u);
  EXPECT_EQ(vtest::Bytes(paletted.Get()), std::vector<uint8_t>{5});

  TOwnedImageData block = vtest::MakeImage(4, 4, F::DXT1, Hex("00 F8 00 F8 00 00 00 00"));
  // On DXT1 the swap works on the endpoint colours: red 0xF800 becomes blue 0x001F and the format
  // is kept.
  SwapImageChannels(block.Get(), 2, 0);
  EXPECT_EQ(block->Format, F::DXT1);
  EXPECT_EQ(vtest::Bytes(block.Get()), Hex("1F 00 1F 00 00 00 00 00"));

  // Channel numbers outside 0..3 must throw, on either argument.
  EXPECT_THROW(SwapImageChannels(paletted.Get(), 4, 0), EAssertionFailed);
  EXPECT_THROW(SwapImageChannels(paletted.Get(), 0, -1), EAssertionFailed);
}

} // namespace
