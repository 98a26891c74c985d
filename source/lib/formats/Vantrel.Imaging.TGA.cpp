/*
 * Loads and saves single Targa images through TImageIOHandle. ReadImages parses the 18-byte
 * header, checks the declared size against the bitmap pixel limit and the declared data against
 * the bytes left, then reads the colour map and the raw or run-length pixels, skips trailing
 * blocks and flips some images. WriteImages converts the image to a supported format and writes
 * the header, an optional 24-bit palette and the pixels, raw or as per-row run-length packets
 * depending on GetUseRLE. Both sides use the same packet header: count minus one in the low seven
 * bits, and bit 7 set for a repeated pixel.
 */
#include "formats/Vantrel.Imaging.TGA.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "rtl/little_endian.h"
#include "rtl/properties.h"
#include "ui/bitmap.h"

namespace vantrel {

RTL_DEFINE_CLASS(TTargaFileFormat, "Vantrel.Imaging.TGA", &TTargaFileFormat::RegisterProperties)

namespace {

using rtl::LoadLE16;
using rtl::StoreLE16;

// Fixed header size that ParseTargaHeader expects.
constexpr int64_t TargaHeaderSize = 18;
// Bytes the run-length decoder reads per refill; whatever it leaves unused is sought back at the
// end.
constexpr int64_t ReadAheadSize = 65536;

struct TTargaHeader {
  uint8_t IdLength = 0;
  uint8_t ColorMapType = 0;
  uint8_t ImageType = 0;
  uint16_t ColorMapFirst = 0;
  uint16_t ColorMapLength = 0;
  uint8_t ColorMapEntrySize = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t PixelSize = 0;
  uint8_t Descriptor = 0;
};

// ABytes must hold TargaHeaderSize bytes; bytes 8 to 11 are not read. Width and height are taken
// as signed 16-bit, so a stored 40000 comes back as -25536 and fails the dimension check in
// ReadImages.
TTargaHeader ParseTargaHeader(const uint8_t* ABytes) {
  TTargaHeader header;
  header.IdLength = ABytes[0];
  header.ColorMapType = ABytes[1];
  header.ImageType = ABytes[2];
  header.ColorMapFirst = LoadLE16(ABytes + 3);
  header.ColorMapLength = LoadLE16(ABytes + 5);
  header.ColorMapEntrySize = ABytes[7];
  header.Width = static_cast<int16_t>(LoadLE16(ABytes + 12));
  header.Height = static_cast<int16_t>(LoadLE16(ABytes + 14));
  header.PixelSize = ABytes[16];
  header.Descriptor = ABytes[17];
  return header;
}

// Reads exactly ACount bytes or raises the truncation message.
void ReadTargaBytes(TImageIOHandle* AHandle, void* ABuffer, int64_t ACount) {
  // A failing read's negative count is reported as 0 bytes available.
  const int64_t read = AHandle->Read(ABuffer, ACount);
  if (read != ACount)
    throw EImagingError(
        Format("TGA data too short: %d bytes needed, %d available", ACount, std::max<int64_t>(read, 0)));
}

// The bytes left after the position, or -1 when the size is unknown.
int64_t Remaining(TImageIOHandle* AHandle) {
  const int64_t size = AHandle->Size();
  // Never negative when the size is known: a position past the end gives 0.
  return size < 0 ? -1 : std::max<int64_t>(size - AHandle->Position(), 0);
}

void RequireTargaBytes(TImageIOHandle* AHandle, int64_t ANeeded) {
  const int64_t remaining = Remaining(AHandle);
  // An unknown size (-1) passes here; short data then raises while reading.
  if (remaining >= 0 && remaining < ANeeded)
    throw EImagingError(Format("TGA data too short: %d bytes needed, %d available", ANeeded, remaining));
}

TImageFormat FormatOf(const TTargaHeader& AHeader) {
  using namespace ImageFormatId;
  const auto byPixelSize = [](uint8_t ASize) -> TImageFormat {
    switch (ASize) {
    case 8:
      return Gray8;
    case 15:
      return X1R5G5B5;
    case 16:
      return A1R5G5B5;
    case 24:
      return R8G8B8;
    case 32:
      return A8R8G8B8;
    default:
      return Unknown;
    }
  };
  // Types 1 and 9 are Index8 and types 3 and 11 Gray8, whatever PixelSize says; other types go by
  // pixel size, where 16 gives A1R5G5B5 that ReadImages may relabel, and unlisted sizes give
  // Unknown, which ReadImages rejects.
  switch (AHeader.ImageType) {
  case 1:
  case 9:
    return Index8;
  case 3:
  case 11:
    return Gray8;
  default:
    return byPixelSize(AHeader.PixelSize);
  }
}

// Colour-mapped types read the map into the palette; every other type skips its bytes.
void ReadColorMap(TImageIOHandle* AHandle, const TTargaHeader& AHeader, TImageData& AImage) {
  if (AHeader.ColorMapType != 1)
    return;
  // Entry size in whole bytes: 24 bits gives 3, 16 gives 2.
  const int32_t entryBytes = AHeader.ColorMapEntrySize / 8;
  std::vector<uint8_t> map(static_cast<size_t>(entryBytes) * AHeader.ColorMapLength);
  // The map is read even when the image has no palette, so the position reaches the pixel data.
  ReadTargaBytes(AHandle, map.data(), static_cast<int64_t>(map.size()));
  if (!AImage.Palette || entryBytes == 0)
    return;
  // Only the first 256 entries are kept.
  const int32_t entries = std::min<int32_t>(AHeader.ColorMapLength, 256);
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = &map[static_cast<size_t>(i * entryBytes)];
    TColor32Rec& color = AImage.Palette[i];
    if (entryBytes == 2) {
      const uint16_t w = LoadLE16(entry);
      // Each 5-bit field is scaled to 0..255: 31 gives 255, 16 gives 16 * 255 / 31 = 131.
      color.B = static_cast<uint8_t>((w & 0x1F) * 255 / 31);
      color.G = static_cast<uint8_t>(((w >> 5) & 0x1F) * 255 / 31);
      color.R = static_cast<uint8_t>(((w >> 10) & 0x1F) * 255 / 31);
      color.A = 255;
    } else {
      color.B = entry[0];
      color.G = entry[1];
      color.R = entry[2];
      color.A = entryBytes == 4 ? entry[3] : 255;
    }
  }
}

// Decodes run-length packets from the handle through a read-ahead buffer until the image is full.
// The packet that crosses the image's end is cut, and the rest of it skipped as far as the data
// goes; the unread read-ahead is given back, so the position stands after the last packet.
class TRunLengthDecoder {
public:
  TRunLengthDecoder(TImageIOHandle* AHandle, int32_t APixelBytes)
      : FHandle(AHandle), FPixelBytes(APixelBytes) {}

  void Decode(uint8_t* APixels, int64_t APixelCount) {
    int64_t produced = 0;
    uint8_t pixel[4] = {};
    while (produced < APixelCount) {
      uint8_t header;
      if (!Take(&header, 1))
        throw EImagingError(Format("TGA run-length data ends at pixel %d of %d", produced, APixelCount));
      // A packet carries 1 to 128 pixels: header 0x85 is six copies of one pixel, 0x05 six raw
      // pixels.
      const int64_t count = (header & 0x7F) + 1;
      const bool run = (header & 0x80) != 0;
      for (int64_t i = 0; i < count; ++i) {
        // A run reads its pixel once, at i == 0; a raw packet reads every pixel.
        if ((i == 0 || !run) && !Take(pixel, FPixelBytes)) {
          // Pixels past APixelCount are read and dropped, which skips the rest of a crossing
          // packet; data running out there only ends the loop.
          if (produced < APixelCount)
            throw EImagingError(Format("TGA run-length data ends at pixel %d of %d", produced, APixelCount));
          break;
        }
        if (produced < APixelCount)
          std::memcpy(APixels + produced * FPixelBytes, pixel, static_cast<size_t>(FPixelBytes));
        ++produced;
      }
    }
    // Gives back the read-ahead not consumed: after a 65536-byte refill of which 1000 were used,
    // it seeks back 64536, leaving the handle just after the last packet.
    FHandle->Seek(-(FEnd - FNext), SeekFromCurrent);
  }

private:
  // Copies ACount bytes from the read-ahead, refilling it; false when the data ends first.
  bool Take(uint8_t* ATarget, int64_t ACount) {
    for (int64_t i = 0; i < ACount; ++i) {
      // Refills only once the read-ahead is empty.
      if (FNext == FEnd && !Refill())
        return false;
      ATarget[i] = FBuffer[static_cast<size_t>(FNext++)];
    }
    return true;
  }

  bool Refill() {
    FNext = 0;
    // A failing read counts as end of data.
    FEnd = std::max<int64_t>(FHandle->Read(FBuffer.data(), ReadAheadSize), 0);
    return FEnd > 0;
  }

  TImageIOHandle* FHandle;
  int32_t FPixelBytes;
  std::vector<uint8_t> FBuffer = std::vector<uint8_t>(static_cast<size_t>(ReadAheadSize));
  int64_t FNext = 0;
  int64_t FEnd = 0;
};

// 83 data whose pixels never set bit 15 is relabelled 85.
void RelabelWithoutAlpha(TImageData& AImage) {
  // Pixels are little-endian 16-bit, so bit 15 is bit 7 of every second byte; one set bit keeps
  // the format.
  const auto* pixels = static_cast<const uint8_t*>(AImage.Bits);
  for (int32_t i = 0; i < AImage.Size; i += 2)
    if (pixels[i + 1] & 0x80)
      return;
  AImage.Format = ImageFormatId::X1R5G5B5;
}

// Skips extension areas and footers after the data; the probes may fall short without error.
void SkipTrailer(TImageIOHandle* AHandle) {
  while (true) {
    uint8_t word[2];
    const int64_t read = AHandle->Read(word, 2);
    // A block whose first 16-bit word is 495 is skipped whole, 2 bytes read plus 493 sought, and
    // the loop probes again.
    if (read == 2 && LoadLE16(word) == 495) {
      AHandle->Seek(493, SeekFromCurrent);
      continue;
    }
    // A word that does not match is sought back so the footer probe starts where the block would
    // have.
    if (read == 2)
      AHandle->Seek(-2, SeekFromCurrent);
    uint8_t footer[26];
    const int64_t footerRead = AHandle->Read(footer, 26);
    // A footer is recognised by 16 bytes at offset 8 of its 26; a match is consumed and the loop
    // repeats, a miss is sought back and ends it.
    if (footerRead == 26 &&
        std::string_view(reinterpret_cast<const char*>(footer + 8), 16) == "TRUEVISION-XFILE")
      continue;
    if (footerRead == 26)
      AHandle->Seek(-26, SeekFromCurrent);
    return;
  }
}

} // namespace

TTargaFileFormat::TTargaFileFormat() {
  FName = "Truevision Targa Image";
  SetMasks("*.tga");
  FCanLoad = true;
  FCanSave = true;
  FIsMultiImageFormat = false;
  for (const TImageFormat id : {ImageFormatId::Index8, ImageFormatId::Gray8, ImageFormatId::A1R5G5B5,
                                ImageFormatId::R8G8B8, ImageFormatId::A8R8G8B8})
    FSupportedFormats.Include(id);
  RegisterOwnOption(ImagingOption::TGAUseRLE, &FUseRLE);
}

void TTargaFileFormat::RegisterProperties(TPropertyList& AList) {
  AList.Add("UseRLE", &TTargaFileFormat::GetUseRLE, &TTargaFileFormat::SetUseRLE);
}

bool TTargaFileFormat::TestFormat(TImageIOHandle* AHandle) {
  if (!AHandle)
    return false;
  uint8_t bytes[TargaHeaderSize];
  // Gives back exactly what was read, so the position is unchanged even on short input.
  const int64_t read = std::max<int64_t>(AHandle->Read(bytes, TargaHeaderSize), 0);
  AHandle->Seek(-read, SeekFromCurrent);
  if (read != TargaHeaderSize)
    return false;
  const TTargaHeader header = ParseTargaHeader(bytes);
  const auto among = [](uint8_t AValue, std::initializer_list<uint8_t> AValues) {
    return std::find(AValues.begin(), AValues.end(), AValue) != AValues.end();
  };
  // Only the listed values pass; a pixel size of 1 passes here but maps to no format, so
  // ReadImages then returns false.
  return among(header.ImageType, {0, 1, 2, 3, 9, 10, 11}) &&
         among(header.PixelSize, {1, 8, 15, 16, 24, 32}) && among(header.ColorMapEntrySize, {0, 16, 24, 32});
}

bool TTargaFileFormat::ReadImages(TImageIOHandle* AHandle, TDynImageDataArray& AImages, bool) {
  uint8_t bytes[TargaHeaderSize];
  ReadTargaBytes(AHandle, bytes, TargaHeaderSize);
  const TTargaHeader header = ParseTargaHeader(bytes);
  // The image id is read and discarded.
  std::vector<uint8_t> id(header.IdLength);
  ReadTargaBytes(AHandle, id.data(), header.IdLength);
  const TImageFormat format = FormatOf(header);
  // Type 0 holds no image: nothing would bound the size of an empty one.
  if (format == ImageFormatId::Unknown || header.ImageType == 0)
    return false;
  if (header.Width < 1 || header.Height < 1)
    throw EImagingError(Format("invalid TGA dimensions %dx%d", header.Width, header.Height));
  // The bitmap's pixel limit holds for every caller of the codec, checked from the header: a
  // 10 MB run-length file of 16384 x 16384 pixels decoded to 2 GB.
  const int64_t pixels = int64_t{header.Width} * header.Height;
  if (const std::string tooLarge = ui::TBitmap::PixelLimitFailure(static_cast<uint64_t>(pixels));
      !tooLarge.empty())
    throw EImagingError(tooLarge);
  // What the header describes must be in the input before anything is allocated for it.
  const int32_t pixelBytes = FindFormatDescriptor(format)->PixelBytes;
  // Colour map bytes, counted only for type 1 maps, the same way ReadColorMap reads them.
  const int64_t mapBytes =
      header.ColorMapType == 1 ? int64_t{header.ColorMapEntrySize / 8} * header.ColorMapLength : 0;
  // Raw types need every pixel byte. Run-length types need at least one header and one pixel per
  // 128 pixels: 256 x 256 at 1 byte gives 512 packets, 1024 bytes.
  if (header.ImageType >= 1 && header.ImageType <= 3)
    RequireTargaBytes(AHandle, mapBytes + pixels * pixelBytes);
  else if (header.ImageType >= 9)
    RequireTargaBytes(AHandle, mapBytes + (pixels + 127) / 128 * (1 + pixelBytes));
  AImages.resize(1);
  TImageData& image = AImages[0];
  // Allocation happens only after those checks.
  CreateImageData(header.Width, header.Height, format, image);
  // The map lies between the id and the pixels, so it is read first.
  ReadColorMap(AHandle, header, image);
  if (header.ImageType >= 1 && header.ImageType <= 3)
    ReadTargaBytes(AHandle, image.Bits, image.Size);
  else if (header.ImageType >= 9)
    TRunLengthDecoder(AHandle, pixelBytes).Decode(static_cast<uint8_t*>(image.Bits), pixels);
  // A 16-bit image with no alpha bit set in any pixel becomes X1R5G5B5.
  if (format == ImageFormatId::A1R5G5B5)
    RelabelWithoutAlpha(image);
  // Leaves the handle past any trailing blocks.
  SkipTrailer(AHandle);
  // Descriptors 0 to 30 are flipped; WriteImages writes 0x20, 0x21 or 0x28, all above 30, so files
  // it writes are not flipped on load.
  if (header.Descriptor <= 30)
    FlipImageData(image);
  return true;
}

void TTargaFileFormat::ConvertToSupportedFormat(TImageData& AImage, const TImageFormatDescriptor& AInfo) {
  using namespace ImageFormatId;
  // Checks run in order: grey with alpha becomes A8R8G8B8 before the alpha test, and a format
  // matching none of them becomes R8G8B8.
  TImageFormat target = R8G8B8;
  if (AInfo.IsGray)
    target = AInfo.HasAlpha ? A8R8G8B8 : Gray8;
  else if (AInfo.IsPaletted)
    target = Index8;
  else if (AInfo.HasAlpha)
    target = A8R8G8B8;
  else if (AInfo.HasBitFields)
    target = A1R5G5B5;
  ConvertImageData(AImage, target);
}

// Appends packets for one row only, so no packet spans two rows.
void EncodeTargaRow(const uint8_t* APixels, int32_t AWidth, int32_t APixelBytes, std::vector<uint8_t>& AOut) {
  const auto bytes = static_cast<size_t>(APixelBytes);
  const auto equal = [&](int32_t AA, int32_t AB) {
    return std::memcmp(APixels + AA * APixelBytes, APixels + AB * APixelBytes, bytes) == 0;
  };
  for (int32_t x = 0; x < AWidth;) {
    const int32_t rest = AWidth - x;
    // raw counts the pixels before the first pair of equal neighbours from x; with no pair, all
    // but the last pixel go raw and the last becomes a one-pixel raw packet next round, so A B C
    // gives raw 2, then raw 1.
    int32_t raw = rest == 1 ? 1 : rest - 1;
    for (int32_t k = x; rest > 1 && k + 1 < AWidth; ++k)
      if (equal(k, k + 1)) {
        // A pair at x gives raw 0 and a run instead: A B B B C becomes raw A, a run of three B
        // (header 0x82), raw C.
        raw = k - x;
        break;
      }
    if (raw > 0) {
      // A longer raw stretch is split at 128 and the rest rescanned from the new x.
      const int32_t count = std::min(raw, 128);
      AOut.push_back(static_cast<uint8_t>(count - 1));
      AOut.insert(AOut.end(), APixels + x * APixelBytes, APixels + (x + count) * APixelBytes);
      x += count;
      continue;
    }
    int32_t run = 1;
    while (x + run < AWidth && run < 128 && equal(x, x + run))
      ++run;
    // Run header: count minus one with bit 7 set, followed by the pixel once.
    AOut.push_back(static_cast<uint8_t>((run - 1) | 0x80));
    AOut.insert(AOut.end(), APixels + x * APixelBytes, APixels + (x + 1) * APixelBytes);
    x += run;
  }
}

bool TTargaFileFormat::WriteImages(TImageIOHandle* AHandle, const TDynImageDataArray& AImages,
                                   int32_t AIndex) {
  TImageData compatible;
  bool mustBeFreed = false;
  // compatible may be a converted copy, which mustBeFreed reports.
  const bool supported = MakeCompatible(AImages[static_cast<size_t>(AIndex)], compatible, mustBeFreed);
  // The owner is built before the supported check, so a copy is freed on every return and raise.
  TOwnedImageData owner(mustBeFreed ? compatible : TImageData{});
  if (!supported)
    return false;
  // ParseTargaHeader reads sizes as signed 16-bit, so anything larger would load back negative.
  if (compatible.Width > 32767 || compatible.Height > 32767)
    throw EImagingError(Format("TGA cannot store a %dx%d image", compatible.Width, compatible.Height));
  const TImageFormatDescriptor& info = *FindFormatDescriptor(compatible.Format);
  const bool rle = GetUseRLE();
  uint8_t header[TargaHeaderSize] = {};
  header[1] = compatible.Palette ? 1 : 0;
  // Type 1, 3 or 2, plus 8 for run-length: 9, 11 or 10.
  header[2] = static_cast<uint8_t>((info.IsPaletted ? 1 : info.IsGray ? 3 : 2) + (rle ? 8 : 0));
  if (compatible.Palette) {
    // Entry count from the format's palette size, 24 bits per entry; ColorMapFirst stays 0.
    StoreLE16(header + 5, static_cast<uint16_t>(info.PaletteSize));
    header[7] = 24;
  }
  StoreLE16(header + 12, static_cast<uint16_t>(compatible.Width));
  StoreLE16(header + 14, static_cast<uint16_t>(compatible.Height));
  header[16] = static_cast<uint8_t>(8 * info.PixelBytes);
  // The low bits match the alpha bits per pixel, 8 or 1.
  header[17] = compatible.Format == ImageFormatId::A8R8G8B8   ? 0x28
               : compatible.Format == ImageFormatId::A1R5G5B5 ? 0x21
                                                              : 0x20;
  WriteChecked(AHandle, header, TargaHeaderSize);
  if (compatible.Palette) {
    std::vector<uint8_t> palette;
    // Only the first three channels of each entry are written, matching the 24-bit entry size in
    // the header.
    for (int32_t i = 0; i < info.PaletteSize; ++i)
      palette.insert(palette.end(), compatible.Palette[i].Channels, compatible.Palette[i].Channels + 3);
    WriteChecked(AHandle, palette.data(), static_cast<int64_t>(palette.size()));
  }
  if (!rle) {
    WriteChecked(AHandle, compatible.Bits, compatible.Size);
    return true;
  }
  // All rows are encoded into one buffer and written with a single checked write.
  std::vector<uint8_t> packets;
  const auto* pixels = static_cast<const uint8_t*>(compatible.Bits);
  const size_t rowBytes = static_cast<size_t>(compatible.Width) * static_cast<size_t>(info.PixelBytes);
  for (int32_t y = 0; y < compatible.Height; ++y)
    EncodeTargaRow(pixels + static_cast<size_t>(y) * rowBytes, compatible.Width, info.PixelBytes, packets);
  WriteChecked(AHandle, packets.data(), static_cast<int64_t>(packets.size()));
  return true;
}

} // namespace vantrel
