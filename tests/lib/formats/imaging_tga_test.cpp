// TGA files: orientation, relabelling, colour maps, run-length packets both ways, trailers, sizes,
// and stb_image as an oracle in both directions.

#include <gtest/gtest.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <random>

#include "formats/Vantrel.Imaging.TGA.h"
#include "image_test_support.h"

namespace {

using namespace vantrel;
namespace F = ImageFormatId;
using vtest::Hex;

// The 18 header bytes of a TGA file.
struct TTargaFields {
  // Defaults describe an uncompressed true-colour file (type 2) of one 24-bit pixel with
  // descriptor 0x20, the top-to-bottom row order bit, and no colour map; each test changes only
  // the fields it needs.
  uint8_t ColorMapType = 0, ImageType = 2, MapEntrySize = 0, PixelSize = 24, Descriptor = 0x20;
  uint16_t MapLength = 0;
  int32_t Width = 1, Height = 1;

  // Packs the fields little-endian at their TGA offsets. The image ID length, the map's first
  // index and the origin stay zero, so pixel or map data may follow byte 18 directly. Width and
  // height are cut to 16 bits, so a height of -5 is written as FB FF, that is 65531.
  TBytes Bytes() const {
    TBytes bytes(18, 0);
    bytes[1] = ColorMapType;
    bytes[2] = ImageType;
    bytes[5] = static_cast<uint8_t>(MapLength);
    bytes[6] = static_cast<uint8_t>(MapLength >> 8);
    bytes[7] = MapEntrySize;
    bytes[12] = static_cast<uint8_t>(Width);
    bytes[13] = static_cast<uint8_t>(Width >> 8);
    bytes[14] = static_cast<uint8_t>(Height);
    bytes[15] = static_cast<uint8_t>(Height >> 8);
    bytes[16] = PixelSize;
    bytes[17] = Descriptor;
    return bytes;
  }
};

// Takes the left side by value and appends the right, so fixtures can be built as header + map +
// pixels without changing either operand.
TBytes operator+(TBytes AA, const TBytes& AB) {
  AA.insert(AA.end(), AB.begin(), AB.end());
  return AA;
}

class TGATest : public testing::Test {
protected:
  // One format object serves every Load and Save of a test, so settings such as the run-length
  // switch carry over between calls; Save sets it each time for that reason.
  TOwned<TTargaFileFormat> FTGA{New<TTargaFileFormat>()};

  // Decodes into FImages and hands back its first image, so the reference is only good until the
  // next Load. APosition, when given, receives where the decoder left the stream, which the tests
  // use to prove it read exactly the image and nothing after it.
  TImageData& Load(const TBytes& ABytes, int64_t* APosition = nullptr) {
    TBytesStream stream(ABytes);
    EXPECT_TRUE(FTGA->LoadFromStream(stream, FImages));
    if (APosition)
      *APosition = stream.GetPosition();
    return FImages[0];
  }
  // Gives the format a clone inside a fresh array, so the caller's image stays as it was and can
  // be compared with what comes back.
  TBytes Save(const TImageData& AImage, bool ARle) {
    FTGA->SetUseRLE(ARle);
    TDynImageDataArray images;
    TImageData clone{};
    CloneImageData(AImage, clone);
    images.push_back(clone);
    TBytesStream stream;
    EXPECT_TRUE(FTGA->SaveToStream(stream, images));
    return stream.Bytes();
  }

  // Reused by every Load; each load fills it again.
  TDynImageDataArray FImages;
};

// Two rows of one 24-bit pixel each show the row order, then two 16-bit pixels show how alpha is
// recognised.
TEST_F(TGATest, OrientationAndRelabelling) {
  TTargaFields fields;
  fields.Height = 2;
  fields.Descriptor = 0;
  // Descriptor 0 stores rows bottom-up, so the decoder swaps them: the file's second row, 040506,
  // becomes the first.
  EXPECT_EQ(vtest::Bytes(Load(fields.Bytes() + Hex("010203 040506"))), Hex("040506 010203"));
  fields.Descriptor = 0x20;
  EXPECT_EQ(vtest::Bytes(Load(fields.Bytes() + Hex("010203 040506"))), Hex("010203 040506"));
  fields.Height = 1;
  fields.Width = 2;
  fields.PixelSize = 16;
  // The two loads differ only in the second pixel's high bit (0x8000 little-endian): with it clear
  // the data reads as X1R5G5B5, with it set as A1R5G5B5.
  EXPECT_EQ(Load(fields.Bytes() + Hex("FF7F 0000")).Format, F::X1R5G5B5);
  EXPECT_EQ(Load(fields.Bytes() + Hex("FF7F 0080")).Format, F::A1R5G5B5);
}

TEST_F(TGATest, ColourMaps) {
  TBytes sixteen, full;
  // Entry i holds the bytes i, i+1, i+2 in blue, green, red order, so entry 5 is 05 06 07 and
  // reads as 0xFF070605, opaque ARGB.
  for (uint8_t i = 0; i < 16; ++i)
    sixteen.insert(sixteen.end(), {i, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 2)});
  // 255 black entries followed by 10 20 30 put a distinct colour in the very last slot, index 255.
  for (int i = 0; i < 255; ++i)
    full.insert(full.end(), {0, 0, 0});
  full = full + Hex("102030");
  struct TCase {
    const char* Name;
    uint8_t EntrySize;
    uint16_t Length;
    TBytes Map;
    uint8_t Pixel;
    uint32_t Color;
  };
  // 16-bit entries expand each 5-bit channel as c x 255 div 31: 0x4101 gives red 16, green 8, blue
  // 1, that is 0x83, 0x41 and 0x08; 0x7FFF gives 31 everywhere and so white. The 32-bit entry 10
  // 20 30 80 carries alpha 0x80.
  const TCase cases[] = {
      {"24-bit entries", 24, 16, sixteen, 5, 0xFF070605},
      {"24-bit, the last of 16", 24, 16, sixteen, 15, 0xFF11100F},
      {"16-bit, every bit", 16, 1, Hex("FF7F"), 0, 0xFFFFFFFF},
      {"16-bit, green 1", 16, 1, Hex("2000"), 0, 0xFF000800},
      {"16-bit, red 16, green 8, blue 1", 16, 1, Hex("0141"), 0, 0xFF834108},
      {"32-bit, alpha 80", 32, 2, Hex("01020304 10203080"), 1, 0x80302010},
      {"24-bit, the 256th of 256", 24, 256, full, 255, 0xFF302010},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTargaFields fields;
    fields.ColorMapType = 1;
    fields.ImageType = 1;
    fields.MapEntrySize = c.EntrySize;
    fields.MapLength = c.Length;
    fields.PixelSize = 8;
    const TImageData& paletted = Load(fields.Bytes() + c.Map + TBytes{c.Pixel});
    EXPECT_EQ(paletted.Format, F::Index8);
    EXPECT_EQ(vtest::Bytes(paletted), TBytes{c.Pixel});
    EXPECT_EQ(paletted.Palette[c.Pixel].Color, c.Color);
    // Palette slots past the map's length read as 0, so nothing is left over from an earlier load
    // or from the map's bytes.
    if (c.Length < 256) {
      EXPECT_EQ(paletted.Palette[c.Length].Color, 0u);
    }
  }

  // A true-colour file with a map present: the map's bytes are skipped.
  TTargaFields trueColour;
  trueColour.ColorMapType = 1;
  trueColour.MapEntrySize = 32;
  trueColour.MapLength = 4;
  // A map of 4 entries at 32 bits is 16 bytes of 0xAA; the decoder must step over exactly those to
  // reach the pixel 112233.
  EXPECT_EQ(vtest::Bytes(Load(trueColour.Bytes() + TBytes(16, 0xAA) + Hex("112233"))), Hex("112233"));
}

TEST_F(TGATest, RunLengthPacketsOfTheWriter) {
  struct TCase {
    const char* Name;
    TBytes Row;
    TBytes Packets;
  };
  // 130 distinct bytes fill one raw packet of 128 (header 7F); the last two pixels, 0x80 and 0x81,
  // follow as two raw packets of one.
  TBytes distinct, distinctPackets = Hex("7F");
  for (int i = 0; i < 130; ++i)
    distinct.push_back(static_cast<uint8_t>(i));
  distinctPackets.insert(distinctPackets.end(), distinct.begin(), distinct.begin() + 128);
  distinctPackets = distinctPackets + Hex("00 80 00 81");
  // A packet header with the high bit set is a run of (low 7 bits + 1) copies of the one pixel
  // after it; otherwise (header + 1) raw pixels follow. For 300 equal pixels that is 128 + 128 +
  // 44, the last header being 0x80 | 43 = 0xAB.
  const TCase cases[] = {
      {"A A A B", Hex("0A0A0A0B"), Hex("82 0A 00 0B")},
      {"A B C", Hex("0A0B0C"), Hex("01 0A 0B 00 0C")},
      {"300 x A", TBytes(300, 0x0A), Hex("FF 0A FF 0A AB 0A")},
      {"130 distinct", distinct, distinctPackets},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes packets;
    // Every row here holds one byte per pixel; the packets are appended to the empty vector.
    EncodeTargaRow(c.Row.data(), static_cast<int32_t>(c.Row.size()), 1, packets);
    EXPECT_EQ(packets, c.Packets);
  }
}

// Widths 1 to 3 over two rows put runs and raw pixels across row ends, for a greyscale and a
// paletted format, written with run-length packets and read back.
TEST_F(TGATest, NarrowRowsRoundTripWithRunLengths) {
  for (const TImageFormat format : {F::Gray8, F::Index8})
    for (int32_t width = 1; width <= 3; ++width) {
      SCOPED_TRACE(testing::Message() << format << " width " << width);
      TBytes pixels = Hex("010202 040506");
      // Keeps the first width x 2 bytes: width 1 gives 01 02, width 2 gives 01 02 02 04, width 3
      // uses all six.
      pixels.resize(static_cast<size_t>(width) * 2);
      TOwnedImageData image = vtest::MakeImage(width, 2, format, pixels);
      // Only the paletted image has a palette; a non-zero entry 2 makes the colour table part of
      // what must come back.
      if (image->Palette)
        image->Palette[2].Color = 0xFF102030;
      const TImageData& loaded = Load(Save(image.Get(), true));
      EXPECT_EQ(loaded.Format, format);
      EXPECT_EQ(vtest::Bytes(loaded), vtest::Bytes(image.Get()));
    }
}

TEST_F(TGATest, RunLengthReaderCutsAndStops) {
  TTargaFields fields;
  // Type 11 is run-length greyscale; the 8-bit image is 3 pixels wide and 1 high.
  fields.ImageType = 11;
  fields.PixelSize = 8;
  fields.Width = 3;
  // A run of 5 over a 3-pixel image is cut; the position stands after the packet.
  int64_t position = 0;
  // Header 84 is a run of 5 of 07, cut to 3 pixels; the position is 18 + 2 = 20, just after the
  // packet.
  EXPECT_EQ(vtest::Bytes(Load(fields.Bytes() + Hex("84 07"), &position)), Hex("070707"));
  EXPECT_EQ(position, 20);
  // A raw packet of 4 over 3 pixels skips its last pixel.
  EXPECT_EQ(vtest::Bytes(Load(fields.Bytes() + Hex("03 01020304"), &position)), Hex("010203"));
  // Header 03 announces 4 raw pixels, so 5 bytes are consumed and the position is 18 + 5 = 23.
  EXPECT_EQ(position, 23);
  // What follows the image in the stream stays unread: the decoder gives back what it read ahead,
  // also when the packets run past one read-ahead of 64 KiB.
  const TBytes following(40, 0x5A);
  EXPECT_EQ(vtest::Bytes(Load(fields.Bytes() + Hex("84 07") + following, &position)), Hex("070707"));
  EXPECT_EQ(position, 20);
  // 300 x 300 = 90000 pixels as raw packets of at most 128: 703 full packets and one of 16, so 704
  // headers plus 90000 pixels, more than one 64 KiB read-ahead.
  TTargaFields large = fields;
  large.Width = large.Height = 300;
  TBytes packets, pixels;
  // Each pixel takes the low byte of left + i, so values vary and no packet repeats the one before
  // it.
  for (int32_t left = 300 * 300; left > 0; left -= 128) {
    const int32_t count = std::min(left, 128);
    packets.push_back(static_cast<uint8_t>(count - 1));
    for (int32_t i = 0; i < count; ++i) {
      packets.push_back(static_cast<uint8_t>(left + i));
      pixels.push_back(static_cast<uint8_t>(left + i));
    }
  }
  ASSERT_GT(packets.size(), 65536u);
  EXPECT_EQ(vtest::Bytes(Load(large.Bytes() + packets + following, &position)), pixels);
  EXPECT_EQ(position, static_cast<int64_t>(18 + packets.size()));
  // A raw packet of two pixels for a three-pixel image leaves the third unread, which the loader
  // reports with the pixel index reached.
  TBytesStream cut(fields.Bytes() + Hex("01 0102"));
  TDynImageDataArray images;
  try {
    FTGA->LoadFromStream(cut, images);
    FAIL() << "no exception";
  } catch (const EImagingError& E) {
    EXPECT_NE(E.Message().find("TGA run-length data ends at pixel 2 of 3"), std::string::npos) << E.Message();
  }
}

TEST_F(TGATest, TrailerAfterTheLastPacketIsSkipped) {
  TTargaFields fields;
  // Type 10 is run-length true colour; header 81 repeats 112233 for both pixels.
  fields.ImageType = 10;
  fields.Width = 2;
  // A 495-byte extension area whose first two bytes, EF 01, read little-endian as 495, its own
  // size.
  TBytes extension(495, 0);
  extension[0] = 0xEF;
  extension[1] = 0x01;
  // A 26-byte footer: two zero offsets of 4 bytes each, then the signature at byte 8, followed by
  // the zero already in place.
  TBytes footer(26, 0);
  const std::string signature = "TRUEVISION-XFILE.";
  std::copy(signature.begin(), signature.end(), footer.begin() + 8);
  const TBytes file = fields.Bytes() + Hex("81 112233") + extension + footer;
  int64_t position = 0;
  EXPECT_EQ(vtest::Bytes(Load(file, &position)), Hex("112233 112233"));
  // The loader consumes the extension and footer, leaving the stream at the end of the file.
  EXPECT_EQ(position, static_cast<int64_t>(file.size()));
}

TEST_F(TGATest, WrittenHeaders) {
  // One pixel, grey 0x40 with alpha 0x80.
  TOwnedImageData grey = vtest::MakeImage(1, 1, F::A8Gray8, Hex("40 80"));
  const TBytes file = Save(grey.Get(), false);
  EXPECT_EQ(file[2], 2);
  EXPECT_EQ(file[16], 32);
  // 0x28 is the top-to-bottom bit 0x20 plus 8 alpha bits; the grey value is repeated into blue,
  // green and red, followed by alpha.
  EXPECT_EQ(file[17], 0x28);
  EXPECT_EQ(TBytes(file.begin() + 18, file.end()), Hex("40404080"));
  EXPECT_EQ(Save(grey.Get(), true)[2], 10);
}

TEST_F(TGATest, SizesAreChecked) {
  TDynImageDataArray images;
  // A width of 0 and a height of -5, which reaches the header as 65531, must both raise rather
  // than decode 3 bytes.
  for (const auto& [width, height] : {std::pair{0, 1}, std::pair{1, -5}}) {
    TTargaFields fields;
    fields.Width = width;
    fields.Height = height;
    TBytesStream stream(fields.Bytes() + TBytes(3, 0));
    EXPECT_THROW(FTGA->LoadFromStream(stream, images), EImagingError);
  }
  // Type 0 holds no image, so it describes nothing to bound: no load.
  TTargaFields empty;
  empty.ImageType = 0;
  // 30000 x 30000 would be far too large, yet type 0 makes the load return false without raising.
  empty.Width = empty.Height = 30000;
  TBytesStream none(empty.Bytes());
  EXPECT_FALSE(FTGA->LoadFromStream(none, images));
  // 1.2 GB described by a 118-byte file: refused before anything is allocated.
  TTargaFields large;
  // 20000 x 20000 x 3 bytes is 1.2 GB, while the stream holds 18 header bytes plus 100.
  large.Width = large.Height = 20000;
  TBytesStream stream(large.Bytes() + TBytes(100, 0));
  EXPECT_THROW(FTGA->LoadFromStream(stream, images), EImagingError);
}

// --- stb_image as the oracle ----------------------------------------------------------------------------

void AppendBytes(void* AContext, void* AData, int ASize) {
  // Callback for stbi_write_tga_to_func: the context is the TBytes that collects each chunk stb
  // writes.
  auto* bytes = static_cast<TBytes*>(AContext);
  bytes->insert(bytes->end(), static_cast<uint8_t*>(AData), static_cast<uint8_t*>(AData) + ASize);
}

TEST_F(TGATest, FilesOfTheOracleDecode) {
  std::mt19937 random(21);
  // Greyscale, RGB and RGBA files, each 9 x 5, written by stb with run-length packets.
  for (const int channels : {1, 3, 4}) {
    SCOPED_TRACE(channels);
    const int width = 9, height = 5;
    TBytes pixels(static_cast<size_t>(width * height * channels));
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<uint8_t>(i % 7 == 0 ? 0x55 : random());
    TBytes file;
    // A global of stb_image_write, read by the next write call, so it must be set before it.
    stbi_write_tga_with_rle = 1;
    ASSERT_NE(stbi_write_tga_to_func(AppendBytes, &file, width, height, channels, pixels.data()), 0);
    int w = 0, h = 0, n = 0;
    // stb decodes to 4 channels, RGBA, whatever the file holds, giving one common layout to
    // compare with.
    stbi_uc* expected = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
    ASSERT_NE(expected, nullptr);
    const TImageData& loaded = Load(file);
    TImageData converted{};
    CloneImageData(loaded, converted);
    TOwnedImageData owner(converted);
    // A clone is converted so the decoded image in FImages stays in its own format.
    ConvertImageData(owner.Get(), F::A8R8G8B8);
    const auto* ours = static_cast<const uint8_t*>(owner->Bits);
    for (int p = 0; p < w * h; ++p) {
      const uint8_t* theirs = expected + 4 * p;
      // A8R8G8B8 lies in memory as blue, green, red, alpha, so our bytes are reordered to RGBA
      // before comparing.
      ASSERT_EQ((TBytes{ours[4 * p + 2], ours[4 * p + 1], ours[4 * p], ours[4 * p + 3]}),
                (TBytes{theirs[0], theirs[1], theirs[2], theirs[3]}))
          << "pixel " << p;
    }
    stbi_image_free(expected);
  }
}

TEST_F(TGATest, OurFilesDecodeInTheOracle) {
  std::mt19937 random(22);
  // Each format is saved raw and with run-length packets, and stb must decode both.
  for (const TImageFormat format : {F::Index8, F::Gray8, F::A1R5G5B5, F::R8G8B8, F::A8R8G8B8})
    for (const bool rle : {false, true}) {
      SCOPED_TRACE(testing::Message() << format << (rle ? " rle" : " raw"));
      TOwnedImageData image = vtest::MakeImage(7, 3, format);
      // Every 5th byte is 0x80, giving runs of equal bytes between the random ones.
      for (int32_t i = 0; i < image->Size; ++i)
        static_cast<uint8_t*>(image->Bits)[i] = static_cast<uint8_t>(i % 5 == 0 ? 0x80 : random());
      // Only the paletted image has a palette; its 256 entries get random opaque colours.
      for (int i = 0; image->Palette && i < 256; ++i)
        image->Palette[i].Color = 0xFF000000 | static_cast<uint32_t>(random());
      const TBytes file = Save(image.Get(), rle);
      int w = 0, h = 0, n = 0;
      stbi_uc* theirs = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
      ASSERT_NE(theirs, nullptr) << stbi_failure_reason();
      TOwnedImageData ours;
      CloneImageData(image.Get(), ours.Get());
      ConvertImageData(ours.Get(), F::A8R8G8B8);
      // Our own image converted to A8R8G8B8 is the reference: blue, green, red, alpha per pixel
      // against stb's red, green, blue, alpha.
      const auto* bgra = static_cast<const uint8_t*>(ours->Bits);
      for (int p = 0; p < w * h; ++p) {
        // stb expands 5-bit channels by bit replication, which equals c x 255 div 31 up to 1.
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_NEAR(theirs[4 * p + ch], bgra[4 * p + 2 - ch], format == F::A1R5G5B5 ? 1 : 0)
              << "pixel " << p;
        // Only the A8R8G8B8 source holds real alpha to compare; the other formats are checked on
        // colour only.
        if (format == F::A8R8G8B8) {
          ASSERT_EQ(theirs[4 * p + 3], bgra[4 * p + 3]) << "pixel " << p;
        }
      }
      stbi_image_free(theirs);
    }
}

} // namespace
