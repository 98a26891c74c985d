/*
 * Reads and writes TBitmap pixels as PNG through SDL_image. Writing maps the bitmap for reading,
 * wraps the mapped rows in an SDL surface that borrows them, and encodes through a stream wrapper
 * that keeps the write failures the encoder would otherwise swallow. Reading takes the rest of the
 * stream into memory and checks, in order, the signature, the IHDR chunk, the declared pixel count
 * against TBitmap's limit and the chunk chain, before the decoder sees any byte. It then converts
 * the decoded picture to BGRA and copies it row by row into the resized bitmap.
 */
#include "ui/bitmap_png.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>
#include <memory>

#include "present/sdl_output.h"
#include "ui/bitmap.h"

namespace ui {

namespace {

using TSurface = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

// Passes the encoder's writes on to a stream and keeps the first that failed: the encoder goes on
// past a failed write and reports success, so its result alone would pass a cut picture as whole.
class TWriteFailureKeeper : public rtl::TStream {
public:
  explicit TWriteFailureKeeper(rtl::TStream& ATarget) : FTarget(ATarget) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    try {
      return FTarget.Write(ABuffer, ACount);
    } catch (...) {
      // Only the first failure is kept, so a later one cannot hide the cause; the exception still
      // propagates to the caller of Write.
      if (!FFailure)
        FFailure = std::current_exception();
      throw;
    }
  }
  int64_t Seek(int64_t AOffset, rtl::TSeekOrigin AOrigin) override { return FTarget.Seek(AOffset, AOrigin); }
  // Raises the first failed write's exception again, when there was one.
  void RaiseFailure() const {
    if (FFailure)
      std::rethrow_exception(FFailure);
  }

private:
  rtl::TStream& FTarget;
  std::exception_ptr FFailure;
};

constexpr uint8_t PngFileSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The signature, then the IHDR chunk's length and type, then its width and height.
constexpr size_t PngSizeEnd = sizeof PngFileSignature + 16;
// The IHDR chunk's length, and the largest width or height the format allows.
constexpr uint32_t IhdrLength = 13;
constexpr uint64_t MaxPngSide = 0x7FFFFFFF;

// The big-endian word at AOffset, widened to 64 bits so that width times height cannot overflow:
// 2147483647 squared still fits.
uint64_t PngHeaderWord(const std::vector<uint8_t>& ABytes, size_t AOffset) {
  return uint64_t(ABytes[AOffset]) << 24 | uint64_t(ABytes[AOffset + 1]) << 16 | uint64_t(ABytes[AOffset + 2]) << 8 |
         uint64_t(ABytes[AOffset + 3]);
}

// A chunk's length field, its type and its CRC: the bytes around its data.
constexpr size_t ChunkFrame = 12;
constexpr size_t SignatureSize = 8;
// The largest chunk length the format allows.
constexpr uint32_t MaxChunkLength = 0x7FFFFFFF;

uint32_t BigEndian32(const uint8_t* AAt) {
  return uint32_t(AAt[0]) << 24 | uint32_t(AAt[1]) << 16 | uint32_t(AAt[2]) << 8 | uint32_t(AAt[3]);
}

bool IsChunkTypeByte(uint8_t AByte) {
  return (AByte >= 'A' && AByte <= 'Z') || (AByte >= 'a' && AByte <= 'z');
}

} // namespace

// Needs at least PngSizeEnd bytes, because it reads the chunk's length, type, width and height at
// offsets 8 to 23; ReadBitmapPng checks this first.
std::string PngHeaderFailure(std::span<const uint8_t> ABytes) {
  const uint8_t* chunk = ABytes.data() + SignatureSize;
  const std::string type(chunk + 4, chunk + 8);
  if (type != "IHDR") {
    // A type is quoted in the message only when all four bytes are letters.
    if (!std::all_of(chunk + 4, chunk + 8, IsChunkTypeByte))
      return "malformed PNG header: the first chunk has no valid type; IHDR must come first";
    return "malformed PNG header: the first chunk is '" + type + "'; IHDR must come first";
  }
  if (const uint32_t length = BigEndian32(chunk); length != IhdrLength)
    return "malformed PNG header: the IHDR chunk has " + std::to_string(length) + " bytes instead of 13";
  // Each side is read unsigned, 0 to 4294967295, so anything above 2147483647 is refused here.
  const uint64_t width = BigEndian32(chunk + 8), height = BigEndian32(chunk + 12);
  if (width == 0 || height == 0 || width > MaxPngSide || height > MaxPngSide)
    return "malformed PNG header: a size of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels (each side must be 1 to 2147483647)";
  return {};
}

// Checks only the chunk framing, from the signature up to IEND: each chunk's 12 framing bytes and
// its declared data must fit in what remains. CRCs are not verified, and bytes after IEND are not
// looked at. For example, a 13-byte IHDR at offset 8 moves the walk to 8 + 12 + 13 = 33.
std::string PngChunkFailure(std::span<const uint8_t> ABytes) {
  size_t at = SignatureSize;
  while (true) {
    // at is tested first so that the subtraction cannot wrap when a length has carried it past the
    // end.
    if (at > ABytes.size() || ABytes.size() - at < ChunkFrame)
      return "truncated PNG: the data ends before the IEND chunk";
    const uint8_t* chunk = ABytes.data() + at;
    if (!std::all_of(chunk + 4, chunk + 8, IsChunkTypeByte))
      return "invalid PNG chunk type at offset " + std::to_string(at);
    const std::string type(chunk + 4, chunk + 8);
    const uint32_t length = BigEndian32(chunk);
    // The subtraction cannot wrap, because the check above keeps at least ChunkFrame bytes after
    // at.
    if (length > MaxChunkLength || ABytes.size() - at - ChunkFrame < length)
      return "truncated PNG: chunk '" + type + "' of " + std::to_string(length) + " bytes at offset " +
             std::to_string(at) + " runs past the end of the data";
    at += ChunkFrame + length;
    if (type == "IEND")
      return {};
  }
}

// An empty or unmappable bitmap writes nothing and raises nothing. The const_cast exists only
// because Map is non-const; the view is mapped for reading.
void WriteBitmapPng(const TBitmap& ABitmap, rtl::TStream& AStream) {
  if (ABitmap.IsEmpty())
    return;
  TBitmap& bitmap = const_cast<TBitmap&>(ABitmap);
  TBitmapData data;
  if (!bitmap.Map(TMapAccess::Read, data))
    return;
  TSurface surface(SDL_CreateRGBSurfaceWithFormatFrom(data.Data, data.Width, data.Height, 32, data.Pitch,
                                                      SDL_PIXELFORMAT_BGRA32),
                   &SDL_FreeSurface);
  TWriteFailureKeeper output(AStream);
  const int result = surface ? IMG_SavePNG_RW(surface.get(), present::StreamOutput(output), 1) : -1;
  // The surface borrows the mapped pixels, so it is encoded before Unmap. Unmapping comes before
  // either raise, and a recorded write failure wins over the encoder's result.
  bitmap.Unmap(data);
  output.RaiseFailure();
  if (result != 0)
    throw rtl::EWriteError(std::string("cannot encode the bitmap as PNG: ") + IMG_GetError());
}

void ReadBitmapPng(TBitmap& ABitmap, rtl::TStream& AStream) {
  // A negative remainder reads zero bytes, which then fail the header check.
  const int64_t size = AStream.GetSize() - AStream.GetPosition();
  std::vector<uint8_t> bytes(static_cast<size_t>(size > 0 ? size : 0));
  AStream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // The size the header declares is checked before the decoder allocates it.
  if (bytes.size() < PngSizeEnd || !std::equal(std::begin(PngFileSignature), std::end(PngFileSignature), bytes.begin()))
    throw rtl::EReadError("invalid PNG data: no PNG header");
  if (const std::string malformed = PngHeaderFailure(bytes); !malformed.empty())
    throw rtl::EReadError("invalid PNG data: " + malformed);
  // Width sits at offset 16 and height at offset 20. For example, 8192 x 8192 gives 67,108,864
  // pixels, within the initial limit of 100,663,296.
  const uint64_t pixels = PngHeaderWord(bytes, PngSizeEnd - 8) * PngHeaderWord(bytes, PngSizeEnd - 4);
  if (const std::string tooLarge = TBitmap::PixelLimitFailure(pixels); !tooLarge.empty())
    throw rtl::EReadError("invalid PNG data: " + tooLarge);
  if (const std::string failure = PngChunkFailure(bytes); !failure.empty())
    throw rtl::EReadError("invalid PNG data: " + failure);
  // The bytes vector must outlive the RWops; the load is told to close it.
  SDL_RWops* input = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  TSurface image(input ? IMG_LoadTyped_RW(input, 1, "PNG") : nullptr, &SDL_FreeSurface);
  if (!image)
    throw rtl::EReadError(std::string("invalid PNG data: ") + IMG_GetError());
  // The converted surface's pitch can exceed w * 4, so the rows are copied one by one.
  TSurface converted(SDL_ConvertSurfaceFormat(image.get(), SDL_PIXELFORMAT_BGRA32, 0), &SDL_FreeSurface);
  if (!converted)
    throw rtl::EReadError(std::string("invalid PNG data: ") + SDL_GetError());
  // SetSize raises if the bitmap is mapped. Unmapping a view mapped for writing fires OnChange.
  ABitmap.SetSize(converted->w, converted->h);
  TBitmapData data;
  if (!ABitmap.Map(TMapAccess::Write, data))
    return;
  for (int y = 0; y < converted->h; ++y)
    std::memcpy(data.GetScanline(y), static_cast<const uint8_t*>(converted->pixels) + y * converted->pitch,
                static_cast<size_t>(converted->w) * 4);
  ABitmap.Unmap(data);
}

} // namespace ui
