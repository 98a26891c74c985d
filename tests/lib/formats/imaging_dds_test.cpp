// DDS files: header bytes, the format rules, image counts, pitched rows, round trips and hostile
// headers.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "formats/Vantrel.Imaging.DDS.h"
#include "image_test_support.h"
#include "rtl/log.h"

namespace {

using namespace vantrel;
namespace F = ImageFormatId;
using vtest::Hex;

// Four characters are packed little-endian, with the first in the low byte, so the file bytes read
// back as the text. AText needs at least four characters.
uint32_t Code(const char* AText) {
  return static_cast<uint32_t>(AText[0]) | static_cast<uint32_t>(AText[1]) << 8 |
         static_cast<uint32_t>(AText[2]) << 16 | static_cast<uint32_t>(AText[3]) << 24;
}

// The fields of a DDS header, made into its 128 bytes.
struct TDDSFields {
  // The defaults describe a 1 x 1 32-bit image with red, green and blue masks at bits 16, 8 and 0
  // and no alpha flag, which loads as X8R8G8B8.
  uint32_t Flags = 0x1007, Height = 1, Width = 1, Pitch = 0, Depth = 0, MipMaps = 0;
  uint32_t PixelFlags = 0x40, FourCC = 0, BitCount = 32, R = 0xFF0000, G = 0xFF00, B = 0xFF, A = 0;
  uint32_t Caps = 0x1000, Caps2 = 0;

  // The result is the 128-byte header followed by APayload bytes of AFill. The header is zeroed
  // first so the fill reaches only the payload, and then each word is written little-endian at its
  // offset, so Width 4 becomes 04 00 00 00 at offset 16. The words at offsets 0, 4 and 76 are the
  // same in every header.
  TBytes Bytes(size_t APayload = 0, uint8_t AFill = 0) const {
    TBytes bytes(128 + APayload, AFill);
    const uint32_t values[][2] = {
        {0, 0x20534444}, {4, 124},      {8, Flags}, {12, Height},     {16, Width},  {20, Pitch},
        {24, Depth},     {28, MipMaps}, {76, 32},   {80, PixelFlags}, {84, FourCC}, {88, BitCount},
        {92, R},         {96, G},       {100, B},   {104, A},         {108, Caps},  {112, Caps2}};
    std::fill(bytes.begin(), bytes.begin() + 128, uint8_t{0});
    for (const auto& [offset, value] : values)
      for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
  }
};

uint32_t Field(const TBytes& ABytes, size_t AOffset) {
  // This is the inverse of the write loop in Bytes. The top byte is widened to uint32_t before the
  // 24-bit shift, so a byte of 0x80 or more does not shift into the sign of an int.
  return ABytes[AOffset] | ABytes[AOffset + 1] << 8 | ABytes[AOffset + 2] << 16 |
         uint32_t{ABytes[AOffset + 3]} << 24;
}

class DDSTest : public testing::Test {
protected:
  // Each test gets a fresh format object, and its Save settings carry over to later saves within
  // the same test.
  TOwned<TDDSFileFormat> FDDS{New<TDDSFileFormat>()};

  bool Load(const TBytes& ABytes, TDynImageDataArray& AImages) {
    TBytesStream stream(ABytes);
    return FDDS->LoadFromStream(stream, AImages);
  }
  TBytes Save(const TDynImageDataArray& AImages) {
    TBytesStream stream;
    // A failed save is reported without stopping the test, and whatever the stream holds is still
    // returned.
    EXPECT_TRUE(FDDS->SaveToStream(stream, AImages));
    return stream.Bytes();
  }
};

// A mip chain of AFormat from ASide down to 1 x 1 (at most ALevels levels), with seeded bytes.
TDynImageDataArray Chain(TImageFormat AFormat, int32_t ASide, int32_t ALevels, int32_t ARepeat = 1) {
  // The generator is seeded with the format id, so the same format always gets the same bytes.
  std::mt19937 random(static_cast<uint32_t>(AFormat));
  TDynImageDataArray images;
  // ARepeat lays out whole chains one after another, face by face as the cube tests expect.
  for (int32_t r = 0; r < ARepeat; ++r)
    for (int32_t l = 0; l < ALevels; ++l) {
      TImageData image{};
      // Each level halves the side but never goes below 1.
      CreateImageData(std::max(1, ASide >> l), std::max(1, ASide >> l), AFormat, image);
      for (int32_t i = 0; i < image.Size; ++i)
        static_cast<uint8_t*>(image.Bits)[i] = static_cast<uint8_t>(random());
      images.push_back(image);
    }
  return images;
}

TEST_F(DDSTest, HeaderBytesOfOneImageAndOfAChain) {
  // A 4 x 4 A8R8G8B8 image is 64 bytes, so the file is 128 + 64 = 192 bytes.
  const TBytes file = Save(Chain(F::A8R8G8B8, 4, 1));
  ASSERT_EQ(file.size(), 192u);
  EXPECT_EQ(TBytes(file.begin() + 8, file.begin() + 12), Hex("07100800"));
  EXPECT_EQ(Field(file, 12), 4u);
  EXPECT_EQ(Field(file, 16), 4u);
  // Offset 20 holds 64, the size of the whole 4 x 4 level, and not the 16 bytes of one row.
  EXPECT_EQ(Field(file, 20), 64u);
  EXPECT_EQ(Field(file, 28), 0u);
  // The pixel-format size of 32 is followed by flags 0x41, the same flags the A8R8G8B8 rows of
  // FormatRules load from.
  EXPECT_EQ(TBytes(file.begin() + 76, file.begin() + 84), Hex("20000000 41000000"));
  EXPECT_EQ(Field(file, 88), 32u);
  // Masks are written as R, G, B, A (0xFF0000, 0xFF00, 0xFF, 0xFF000000), each little-endian,
  // followed by the caps word.
  EXPECT_EQ(TBytes(file.begin() + 92, file.begin() + 112),
            Hex("0000FF00 00FF0000 FF000000 000000FF 00100000"));
  EXPECT_EQ(TBytes(file.begin() + 32, file.begin() + 76), TBytes(44, 0));
  EXPECT_EQ(TBytes(file.begin() + 112, file.begin() + 128), TBytes(16, 0));

  // The chain is 4 x 4, 2 x 2 and 1 x 1, that is 64 + 16 + 4 = 84 bytes, for a file of 212 bytes.
  // Compared with one image, it adds bits to the words at offsets 8 and 108 and stores the count
  // 3.
  const TBytes chain = Save(Chain(F::A8R8G8B8, 4, 3));
  EXPECT_EQ(chain.size(), 212u);
  EXPECT_EQ(Field(chain, 8), 0xA1007u);
  EXPECT_EQ(Field(chain, 28), 3u);
  EXPECT_EQ(Field(chain, 108), 0x401008u);
}

TEST_F(DDSTest, FormatRules) {
  struct TCase {
    const char* Name;
    uint32_t PixelFlags, FourCC, Bits, R, G, B, A;
    TImageFormat Expected; // Unknown: the load returns False
    bool Swapped;
  };
  // An alpha mask only counts with flag 0x1: the A1R5G5B5 masks load under 0x41 and fail under
  // 0x40. For the 0x40000 and 0x80000 rows the bit count picks the format.
  const TCase cases[] = {
      {"DXT1", 0x4, Code("DXT1"), 0, 0, 0, 0, 0, F::DXT1, false},
      {"ATI2", 0x4, Code("ATI2"), 0, 0, 0, 0, 0, F::ATI2N, false},
      {"D3D 36", 0x4, 36, 0, 0, 0, 0, 0, F::A16B16G16R16, false},
      {"D3D 116", 0x4, 116, 0, 0, 0, 0, 0, F::A32B32G32R32F, false},
      {"unknown FourCC", 0x4, Code("XYZW"), 0, 0, 0, 0, 0, F::Unknown, false},
      {"A1R5G5B5", 0x41, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, F::A1R5G5B5, false},
      {"A4R4G4B4", 0x41, 0, 16, 0xF00, 0xF0, 0xF, 0xF000, F::A4R4G4B4, false},
      {"32-bit alpha, blue high", 0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, F::A8R8G8B8, true},
      {"32-bit alpha", 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, F::A8R8G8B8, false},
      {"R3G3B2", 0x40, 0, 8, 0xE0, 0x1C, 0x3, 0, F::R3G3B2, false},
      {"R5G6B5", 0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0, F::R5G6B5, false},
      {"X1R5G5B5", 0x40, 0, 16, 0x7C00, 0x3E0, 0x1F, 0, F::X1R5G5B5, false},
      {"X4R4G4B4", 0x40, 0, 16, 0xF00, 0xF0, 0xF, 0, F::X4R4G4B4, false},
      {"24-bit", 0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, F::R8G8B8, false},
      {"32-bit, blue high", 0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0, F::X8R8G8B8, true},
      {"32-bit", 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, F::X8R8G8B8, false},
      {"luminance with alpha", 0x20001, 0, 16, 0xFF, 0, 0, 0xFF00, F::A8Gray8, false},
      {"luminance 8", 0x20000, 0, 8, 0xFF, 0, 0, 0, F::Gray8, false},
      {"luminance 16", 0x20000, 0, 16, 0xFFFF, 0, 0, 0, F::Gray16, false},
      {"0x40000", 0x40000, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0, F::X8R8G8B8, true},
      {"0x80000 16", 0x80000, 0, 16, 0, 0, 0, 0, F::A8Gray8, false},
      {"0x80000 32", 0x80000, 0, 32, 0, 0, 0, 0xFF000000, F::A8R8G8B8, true},
      {"0x80000 64", 0x80000, 0, 64, 0, 0, 0, 0, F::A16B16G16R16, false},
      {"masks of nothing", 0x40, 0, 16, 0xF000, 0xF00, 0xF0, 0, F::Unknown, false},
      {"alpha mask without alpha flag", 0x40, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, F::Unknown, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDDSFields fields;
    fields.PixelFlags = c.PixelFlags;
    fields.FourCC = c.FourCC;
    fields.BitCount = c.Bits;
    fields.R = c.R, fields.G = c.G, fields.B = c.B, fields.A = c.A;
    // Rows that are meant to fail still get 16 payload bytes, so the refusal comes from the format
    // and not from short data. Known rows get the size of one pixel.
    const int32_t size =
        c.Expected == F::Unknown
            ? 16
            : static_cast<int32_t>(FindFormatDescriptor(c.Expected)->PixelsSize(c.Expected, 1, 1));
    TBytes file = fields.Bytes(static_cast<size_t>(size));
    // The payload bytes run 0x11, 0x22, 0x33 and so on, so the check below can see whether red and
    // blue were swapped.
    for (int32_t i = 0; i < size; ++i)
      file[128 + static_cast<size_t>(i)] = static_cast<uint8_t>(0x11 * (i + 1));
    TDynImageDataArray images;
    const bool loaded = Load(file, images);
    ASSERT_EQ(loaded, c.Expected != F::Unknown);
    if (!loaded)
      continue;
    EXPECT_EQ(images[0].Format, c.Expected);
    // When red sits in the low byte ("blue high"), the loaded bytes come out reversed as 33 22 11,
    // because these formats keep blue in the first byte.
    if (c.Expected == F::A8R8G8B8 || c.Expected == F::X8R8G8B8) {
      const TBytes bytes = vtest::Bytes(images[0]);
      EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + 3), c.Swapped ? Hex("33 22 11") : Hex("11 22 33"));
    }
  }
}

TEST_F(DDSTest, ImageCountsOfChainsCubesAndVolumes) {
  TDDSFields fields;
  fields.Width = fields.Height = 256;
  fields.PixelFlags = 0x4;
  fields.FourCC = Code("DXT1");
  // 256 x 256 DXT1 with 9 levels takes 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8 = 43704
  // bytes, since the 2 x 2 and 1 x 1 levels still take one 8-byte block each.
  fields.MipMaps = 9;
  fields.Flags = 0xA1007;
  TDynImageDataArray images;
  ASSERT_TRUE(Load(fields.Bytes(43704), images));
  ASSERT_EQ(images.size(), 9u);
  // Widths stop at 4 because block formats round the smallest levels up to one block.
  const int32_t widths[] = {256, 128, 64, 32, 16, 8, 4, 4, 4};
  for (size_t i = 0; i < 9; ++i)
    EXPECT_EQ(images[i].Width, widths[i]) << i;
  EXPECT_EQ(FDDS->GetLoadedMipMapCount(), 9);
  // Lower levels cut short read as zeros (the images are not cleared before the read, so the
  // zeros are the reader's); a cut top level is refused.
  ASSERT_TRUE(Load(fields.Bytes(43703, 0x5A), images));
  const auto* last = static_cast<const uint8_t*>(images[8].Bits);
  // With the payload one byte short, the next-to-last byte is the file's 0x5A fill and the missing
  // last byte reads as 0.
  EXPECT_EQ(last[images[8].Size - 2], 0x5A);
  EXPECT_EQ(last[images[8].Size - 1], 0);
  // 32767 bytes cannot hold the 32768-byte top level, so the load throws instead of returning
  // false.
  EXPECT_THROW(Load(fields.Bytes(32767), images), EImagingError);

  // The cube bit together with all six face bits asks for six chains of 43704 bytes each.
  fields.Caps2 = 0x200 | 0xFC00;
  ASSERT_TRUE(Load(fields.Bytes(6 * 43704), images));
  // Every face's top level must be present: the last face's ends 32,768 bytes into its chain.
  EXPECT_TRUE(Load(fields.Bytes(5 * 43704 + 32768), images));
  EXPECT_THROW(Load(fields.Bytes(5 * 43704 + 32767), images), EImagingError);
  ASSERT_TRUE(Load(fields.Bytes(6 * 43704), images));
  // Six faces of nine levels give 54 images, and images[9] is the top level of the second face.
  EXPECT_EQ(images.size(), 54u);
  EXPECT_EQ(images[9].Width, 256);
  EXPECT_EQ(FDDS->GetLoadedDepth(), 6);
  // The load also reports the cube through the global option DDSLoadedCubeMap, which reads -1
  // here.
  EXPECT_EQ(GetImageOption(ImagingOption::DDSLoadedCubeMap), -1);

  TDDSFields volume;
  volume.Width = volume.Height = 4;
  volume.Depth = 4;
  volume.MipMaps = 3;
  volume.Flags = 0x8A1007;
  volume.Caps2 = 0x200000;
  // For 4 x 4 x 4 with 3 levels the slice count halves with each level: 4 slices of 64 bytes, 2 of
  // 16 and 1 of 4, which is 7 images, the same as DDSVolumeImageCount(4, 3).
  ASSERT_TRUE(Load(volume.Bytes(4 * 64 + 2 * 16 + 4), images));
  ASSERT_EQ(images.size(), 7u);
  EXPECT_EQ(images[3].Width, 4);
  EXPECT_EQ(images[4].Width, 2);
  EXPECT_EQ(images[6].Width, 1);
  EXPECT_TRUE(FDDS->GetLoadedVolume());
  EXPECT_EQ(DDSVolumeImageCount(4, 3), 7);
}

TEST_F(DDSTest, PitchedRowsDropTheirPadding) {
  TDDSFields fields;
  fields.Width = 5;
  fields.Height = 2;
  fields.Flags = 0x100F; // the pitch flag alone
  fields.Pitch = 16;
  fields.BitCount = 24;
  // A row of 5 RGB24 pixels is 15 bytes stored at a pitch of 16, so each row ends in one 0xEE byte
  // that the loaded image must not hold.
  TBytes file = fields.Bytes(32, 0xEE);
  for (size_t i = 0; i < 15; ++i)
    file[128 + i] = file[144 + i] = static_cast<uint8_t>(i);
  TDynImageDataArray images;
  ASSERT_TRUE(Load(file, images));
  TBytes expected;
  for (int row = 0; row < 2; ++row)
    for (uint8_t i = 0; i < 15; ++i)
      expected.push_back(i);
  EXPECT_EQ(vtest::Bytes(images[0]), expected);
}

// The levels of a pitched RGB24 mip chain in AData (zeros past its end): the top level's rows at
// ATopPitch, the lower levels' rows padded to 4 bytes or, without APadLower, packed.
std::vector<TBytes> PitchedLevels(const TBytes& AData, size_t ASide, size_t ALevels, size_t ATopPitch,
                                  bool APadLower) {
  std::vector<TBytes> levels;
  size_t offset = 0;
  for (size_t l = 0; l < ALevels; ++l) {
    const size_t side = std::max<size_t>(ASide >> l, 1), row = side * 3;
    // With side 5, pitch 16 and APadLower, level 1 is 2 x 2 with rows of 6 bytes padded to 8, and
    // level 2 has one row of 3 bytes padded to 4.
    const size_t pitch = l == 0 ? ATopPitch : APadLower ? (row + 3) / 4 * 4 : row;
    TBytes level;
    for (size_t y = 0; y < side; ++y)
      for (size_t x = 0; x < row; ++x) {
        const size_t at = offset + y * pitch + x;
        // Bytes past the data come back as 0, the same as the loader's fill for short lower
        // levels.
        level.push_back(at < AData.size() ? AData[at] : 0);
      }
    levels.push_back(level);
    offset += side * pitch;
  }
  return levels;
}

// Pitched mip levels pad their rows to 4 bytes, below a top level at the header's pitch (padded as
// well when that is 0). A file whose data is exactly as long as packed lower levels, and not as
// long as padded ones, is read packed: the 128 x 128 RGB24 file of 8 levels and 65,535 bytes that
// common tools write. Lower levels cut short read as zeros and say so in the log; a cut top level
// is refused.
TEST_F(DDSTest, PitchedMipLevelsPadTheirRowsUnlessTheDataFitsOnlyPackedRows) {
  struct TCase {
    const char* Name;
    uint32_t Side, Pitch, Levels;
    size_t Payload;
    bool PadLower;
    size_t Missing;
    const char* Error; // nullptr: loads
  };
  // For side 128 the top level is 128 * 384 = 49152 bytes, and padded lower levels bring the total
  // to 65540. Packed rows differ only at 2 x 2 and 1 x 1 (rows of 6 and 3 bytes, not 8 and 4),
  // giving 65535. Missing is the padded total minus the payload, for example 65540 - 65530 = 10.
  // Any other length, 65536 included, is read padded.
  const TCase cases[] = {
      {"padded", 128, 384, 8, 65540, true, 0, nullptr},
      {"packed lower levels", 128, 384, 8, 65535, false, 0, nullptr},
      {"padded, cut short", 128, 384, 8, 65530, true, 10, nullptr},
      {"longer than packed", 128, 384, 8, 65536, true, 4, nullptr},
      {"only the top level", 128, 384, 8, 49152, true, 16388, nullptr},
      {"top level short", 128, 384, 8, 49151, true, 0, "DDS data too short: 49152 bytes needed, 49151 available"},
      // 5 x 5, 2 x 2, 1 x 1: padded 5 * 16 + 2 * 8 + 4 bytes, packed below the top 5 * 16 + 2 * 6 + 3.
      {"pitch 0, padded", 5, 0, 3, 100, true, 0, nullptr},
      {"pitch 0, packed lower levels", 5, 0, 3, 95, false, 0, nullptr},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TDDSFields fields;
    fields.Width = fields.Height = test.Side;
    fields.Flags = 0x2100F; // the pitch and mip-map count flags
    fields.Pitch = test.Pitch;
    fields.MipMaps = test.Levels;
    fields.BitCount = 24;
    TBytes file = fields.Bytes(test.Payload);
    for (size_t i = 128; i < file.size(); ++i)
      file[i] = static_cast<uint8_t>(i % 251 + 1);
    std::vector<std::string> lines;
    const rtl::TLogSink previous =
        rtl::Log::SetSink([&](std::string_view ALine) { lines.emplace_back(ALine); });
    TDynImageDataArray images;
    std::string error;
    try {
      EXPECT_TRUE(Load(file, images));
    } catch (const EImagingError& failure) {
      // The load's message ends with the reader's.
      const std::string message = failure.Message();
      error = message.substr(message.rfind("DDS data"));
    }
    rtl::Log::SetSink(previous);
    if (test.Error) {
      EXPECT_EQ(error, test.Error);
      continue;
    }
    ASSERT_EQ(error, "");
    ASSERT_EQ(images.size(), test.Levels);
    const std::vector<TBytes> expected =
        PitchedLevels(TBytes(file.begin() + 128, file.end()), test.Side, test.Levels,
                      test.Pitch ? test.Pitch : (test.Side * 3 + 3) / 4 * 4, test.PadLower);
    for (size_t l = 0; l < test.Levels; ++l) {
      EXPECT_EQ(images[l].Width, static_cast<int32_t>(std::max(test.Side >> l, 1u)));
      EXPECT_EQ(vtest::Bytes(images[l]), expected[l]) << "level " << l;
    }
    // Exactly one log line is expected when the lower levels are short, and none otherwise.
    EXPECT_EQ(lines, test.Missing ? std::vector<std::string>{"DDS data short by " + std::to_string(test.Missing) +
                                                             " bytes in its lower mip levels, read as zeros"}
                                  : std::vector<std::string>{});
  }
}

TEST_F(DDSTest, TestFormatLeavesThePosition) {
  TBytesStream stream(TBytes(100, 0x44));
  TStreamIOHandle handle(stream);
  // 100 bytes of 0x44 are not a header, but a default header is. Both probes must leave the stream
  // at position 0.
  EXPECT_FALSE(FDDS->TestFormat(&handle));
  EXPECT_EQ(stream.GetPosition(), 0);
  TBytesStream header(TDDSFields().Bytes(4));
  TStreamIOHandle headerHandle(header);
  EXPECT_TRUE(FDDS->TestFormat(&headerHandle));
  EXPECT_EQ(header.GetPosition(), 0);
}

TEST_F(DDSTest, RoundTripsOfEveryWrittenFormat) {
  for (const TImageFormat format :
       {40, 41, 42, 81, 82, 83, 84, 85, 86, 87, 88, 89, 93, 170, 172, 173, 175, 220, 221, 222, 224, 225}) {
    SCOPED_TRACE(format);
    // Each listed id is saved as a 4-level chain from 8 x 8 and must load back in the same format
    // with the same bytes.
    const TDynImageDataArray images = Chain(format, 8, 4);
    TDynImageDataArray loaded;
    ASSERT_TRUE(Load(Save(images), loaded));
    ASSERT_EQ(loaded.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(loaded[i].Format, format);
      EXPECT_EQ(vtest::Bytes(loaded[i]), vtest::Bytes(images[i])) << "level " << i;
    }
  }
  TDynImageDataArray converted;
  // X5R1G1B1 is not written in its own format and reads back as X8R8G8B8.
  ASSERT_TRUE(Load(Save(Chain(F::X5R1G1B1, 4, 1)), converted));
  EXPECT_EQ(converted[0].Format, F::X8R8G8B8);
}

TEST_F(DDSTest, RoundTripsOfCubesAndVolumes) {
  for (const TImageFormat format : {F::A8R8G8B8, F::DXT1}) {
    SCOPED_TRACE(format);
    FDDS->SetSaveCubeMap(true);
    FDDS->SetSaveDepth(6);
    FDDS->SetSaveMipMapCount(3);
    // Six faces of three levels each give 18 images, laid out face by face.
    const TDynImageDataArray faces = Chain(format, 8, 3, 6);
    TDynImageDataArray loaded;
    ASSERT_TRUE(Load(Save(faces), loaded));
    ASSERT_EQ(loaded.size(), 18u);
    EXPECT_TRUE(FDDS->GetLoadedCubeMap());
    for (size_t i = 0; i < 18; ++i)
      EXPECT_EQ(vtest::Bytes(loaded[i]), vtest::Bytes(faces[i])) << i;

    FDDS->SetSaveCubeMap(false);
    FDDS->SetSaveVolume(true);
    FDDS->SetSaveDepth(4);
    TDynImageDataArray slices = Chain(format, 8, 1, 4);
    // The volume is built level by level: 4 slices of 8 x 8, then 2 of 4 x 4 and 1 of 2 x 2, which
    // is 7 images for depth 4.
    TDynImageDataArray level1 = Chain(format, 4, 1, 2), level2 = Chain(format, 2, 1, 1);
    for (TDynImageDataArray* more : {&level1, &level2})
      for (const TImageData& image : *more) {
        TImageData copy{};
        // The images are cloned so that slices holds copies with its own buffers, apart from
        // level1 and level2.
        CloneImageData(image, copy);
        slices.push_back(copy);
      }
    ASSERT_TRUE(Load(Save(slices), loaded));
    ASSERT_EQ(loaded.size(), 7u);
    EXPECT_EQ(FDDS->GetLoadedDepth(), 4);
    for (size_t i = 0; i < 7; ++i)
      EXPECT_EQ(vtest::Bytes(loaded[i]), vtest::Bytes(slices[i])) << i;
    // The next pass's cube save does not set the volume flag itself, so it is cleared here along
    // with the depth and mip count.
    FDDS->SetSaveVolume(false);
    FDDS->SetSaveDepth(1);
    FDDS->SetSaveMipMapCount(1);
  }
}

TEST_F(DDSTest, HostileHeadersFailCleanly) {
  struct TCase {
    const char* Name;
    void (*Change)(TDDSFields&);
    size_t Payload;
  };
  // Each case damages one field of a one-pixel A8R8G8B8 header. Examples: 4 x 4 needs 64 bytes and
  // gets 63, and a 5-pixel RGB24 row is 15 bytes, above a pitch of 8.
  const TCase cases[] = {
      {"width 0", [](TDDSFields& AF) { AF.Width = 0; }, 64},
      {"height 0x80000000", [](TDDSFields& AF) { AF.Height = 0x80000000; }, 64},
      {"volume of depth 0", [](TDDSFields& AF) { AF.Flags |= 0x800000, AF.Caps2 = 0x200000, AF.Depth = 0; },
       64},
      {"volume of depth 0x7FFFFFFF",
       [](TDDSFields& AF) { AF.Flags |= 0x800000, AF.Caps2 = 0x200000, AF.Depth = 0x7FFFFFFF; }, 64},
      {"mip count 0xFFFFFFFF", [](TDDSFields& AF) { AF.MipMaps = 0xFFFFFFFF; }, 16},
      {"4096 x 4096 over 1 KiB", [](TDDSFields& AF) { AF.Width = AF.Height = 4096; }, 1024},
      {"one byte short", [](TDDSFields& AF) { AF.Width = AF.Height = 4; }, 63},
      {"pitch below the row",
       [](TDDSFields& AF) { AF.Width = 5, AF.BitCount = 24, AF.Flags = 0x100F, AF.Pitch = 8; }, 64},
      {"cube without faces", [](TDDSFields& AF) { AF.Caps2 = 0x200; }, 64},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDDSFields fields;
    fields.A = 0xFF000000;
    fields.PixelFlags = 0x41;
    c.Change(fields);
    TDynImageDataArray images;
    try {
      // The load passes either by returning false or by throwing EImagingError; any other
      // exception fails the test.
      EXPECT_FALSE(Load(fields.Bytes(c.Payload), images));
    } catch (const EImagingError&) {
    }
  }
}

TEST_F(DDSTest, LinearImagesReadTheirOwnSize) {
  // A 4 x 4 level and a 2 x 2 level of A8R8G8B8 whatever the header's linear size says.
  for (const uint32_t linearSize : {0u, 10u, 1000000u}) {
    SCOPED_TRACE(linearSize);
    TDDSFields fields;
    fields.Width = fields.Height = 4;
    // Under these flags the pitch field has no effect: the two levels of 64 + 16 = 80 bytes are
    // always read, and level 1 is the last 16 bytes.
    fields.Flags = 0xA1007;
    fields.MipMaps = 2;
    fields.Pitch = linearSize;
    fields.PixelFlags = 0x41;
    fields.A = 0xFF000000;
    TBytes file = fields.Bytes(80);
    for (size_t i = 128; i < file.size(); ++i)
      file[i] = static_cast<uint8_t>(i);
    TDynImageDataArray images;
    ASSERT_TRUE(Load(file, images));
    EXPECT_EQ(vtest::Bytes(images[1]), TBytes(file.begin() + 192, file.end()));
  }
  TDDSFields pitchOnly;
  pitchOnly.Width = pitchOnly.Height = 4;
  pitchOnly.Flags = 0x100F;
  pitchOnly.Pitch = 8;
  pitchOnly.PixelFlags = 0x4;
  pitchOnly.FourCC = Code("DXT1");
  // One 4 x 4 DXT1 block of 8 bytes, with the pitch field also holding 8, loads as exactly that
  // block.
  TBytes file = pitchOnly.Bytes(8);
  const TBytes block = Hex("00F8 1F00 AAAAAAAA");
  std::copy(block.begin(), block.end(), file.begin() + 128);
  TDynImageDataArray images;
  ASSERT_TRUE(Load(file, images));
  EXPECT_EQ(vtest::Bytes(images[0]), block);
}

TEST_F(DDSTest, WriterKeepsSmallBlocksAndClampsCubes) {
  // The 2 x 2 and 1 x 1 DXT1 levels are held as single blocks.
  TDynImageDataArray chain = Chain(F::DXT1, 4, 3);
  TDynImageDataArray loaded;
  ASSERT_TRUE(Load(Save(chain), loaded));
  EXPECT_EQ(vtest::Bytes(loaded[1]), vtest::Bytes(chain[1])); // 2 x 2, stored 4 x 4, not re-encoded
  EXPECT_EQ(vtest::Bytes(loaded[2]), vtest::Bytes(chain[2]));

  FDDS->SetSaveCubeMap(true);
  // Nine images saved as a cube keep only six faces: the file is 128 + 6 * 64 bytes, and offset
  // 112 holds the same Caps2 value the cube load above used.
  FDDS->SetSaveDepth(9);
  const TBytes cube = Save(Chain(F::A8R8G8B8, 4, 1, 9));
  EXPECT_EQ(Field(cube, 112), 0xFE00u);
  EXPECT_EQ(cube.size(), 128u + 6 * 64);
  FDDS->SetSaveDepth(6);
  // Two images cannot form a six-face cube, so Caps2 stays 0 and the save writes a 4 x 4 level and
  // a 2 x 2 level.
  const TBytes plain = Save(Chain(F::A8R8G8B8, 4, 1, 2));
  EXPECT_EQ(Field(plain, 112), 0u);
  EXPECT_EQ(plain.size(), 128u + 64 + 16); // two levels: the second image resized to 2 x 2
  FDDS->SetSaveCubeMap(false);
  // The cube setting and the depth go back to plain single-image saving for the rest of the
  // fixture.
  FDDS->SetSaveDepth(1);
}

} // namespace
