// Resizing, rectangle copies and stretches between images.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "formats/Vantrel.Imaging.Bytes.h"
#include "formats/Vantrel.Imaging.h"

namespace vantrel {

namespace {

using detail::DescriptorOf;

// Clips a copy along one axis: the source span [AS, AS + ALength) and the destination span at AD
// move together.
void ClipCopyAxis(int64_t& AS, int64_t& AD, int64_t& ALength, int64_t ASrcSize, int64_t ADstSize) {
  // A source span starting before 0 loses its first -AS pixels, and the destination start moves on
  // by the same amount: AS = -3, AD = 5, ALength = 10 gives 0, 8, 7.
  if (AS < 0) {
    ALength += AS;
    AD -= AS;
    AS = 0;
  }
  // The same trim for a destination before 0; because it runs after the source trim, a span cut on
  // both sides loses the larger overhang (AS = -3, AD = -5 removes 5).
  if (AD < 0) {
    ALength += AD;
    AS -= AD;
    AD = 0;
  }
  // The length stops at whichever image edge is nearer; it may end zero or negative, which callers
  // treat as nothing to copy.
  ALength = std::min({ALength, ASrcSize - AS, ADstSize - AD});
}

// Clips a stretch along one axis: what is cut from one span cuts the other in proportion, rounded.
void ClipStretchAxis(int64_t& AS, int64_t& ASLength, int64_t ASrcSize, int64_t& AD, int64_t& ADLength,
                     int64_t ADstSize) {
  // Empty or negative spans are left as they are; the caller rejects them after clipping.
  if (ASLength <= 0 || ADLength <= 0)
    return;
  // Destination pixels per source pixel; source-side cuts scale by it and destination-side cuts by
  // its inverse. For 10 source pixels stretched to 25 the ratio is 2.5, so AS = -2 moves AD on by
  // 5 and shortens ADLength by 5.
  const double ratio = static_cast<double>(ADLength) / static_cast<double>(ASLength);
  // Rounds with std::nearbyint, so the current rounding mode decides halves (to nearest even by
  // default).
  const auto scaled = [](int64_t ACut, double AFactor) {
    return static_cast<int64_t>(std::nearbyint(ACut * AFactor));
  };
  if (AS < 0) {
    AD += scaled(-AS, ratio);
    ADLength -= scaled(-AS, ratio);
    ASLength += AS;
    AS = 0;
  }
  // The source end past ASrcSize is cut using the already shifted AS, so both source overhangs are
  // trimmed before any destination trim.
  if (AS + ASLength > ASrcSize) {
    ADLength -= scaled(AS + ASLength - ASrcSize, ratio);
    ASLength = ASrcSize - AS;
  }
  // Destination trims can shorten the source again; with rounding on each cut the two lengths may
  // end slightly out of exact proportion.
  if (AD < 0) {
    AS += scaled(-AD, 1 / ratio);
    ASLength -= scaled(-AD, 1 / ratio);
    ADLength += AD;
    AD = 0;
  }
  if (AD + ADLength > ADstSize) {
    ASLength -= scaled(AD + ADLength - ADstSize, 1 / ratio);
    ADLength = ADstSize - AD;
  }
}

// Converts a paletted copy of other colours to the destination's own palette, so indices mean the
// destination's colours.
void MapToPalette(TImageData& AImage, const TImageData& APaletted) {
  const TImageFormatDescriptor& info = DescriptorOf(APaletted.Format);
  // AImage becomes 32-bit colour first, so each pixel can be written through the paletted format's
  // WritePixel32 against APaletted's palette.
  ConvertImageData(AImage, ImageFormatId::A8R8G8B8);
  TOwnedImageData mapped;
  CreateImageData(AImage.Width, AImage.Height, info.FormatId, mapped.Get());
  // The destination palette is copied whole, 4 bytes per entry, so the new image carries the
  // colours its indices refer to.
  std::memcpy(mapped->Palette, APaletted.Palette, static_cast<size_t>(info.PaletteSize) * 4);
  const auto* source = static_cast<const TColor32Rec*>(AImage.Bits);
  auto* target = static_cast<uint8_t*>(mapped->Bits);
  const size_t count = static_cast<size_t>(AImage.Width) * static_cast<size_t>(AImage.Height);
  for (size_t i = 0; i < count; ++i, target += info.PixelBytes)
    info.WritePixel32(target, info, APaletted.Palette, source[i]);
  // The converted buffers are freed before AImage takes over the mapped image, which Release hands
  // over without freeing.
  ReleaseImageBuffers(AImage);
  AImage = mapped.Release();
}

// The source in the destination's format: the source itself, or a converted clone in AHolder.
const TImageData& SourceInFormatOf(const TImageData& ASrc, const TImageData& ADst, TOwnedImageData& AHolder) {
  const TImageFormatDescriptor& target = DescriptorOf(ADst.Format);
  // Formats are compared by descriptor identity; a match returns ASrc itself, uncopied, and
  // AHolder stays empty.
  if (&DescriptorOf(ASrc.Format) == &target)
    return ASrc;
  // From here the returned reference points into AHolder, so it is valid only while AHolder lives.
  CloneImageData(ASrc, AHolder.Get());
  if (target.IsPaletted)
    MapToPalette(AHolder.Get(), ADst);
  else
    ConvertImageData(AHolder.Get(), target.FormatId);
  return AHolder.Get();
}

// Runs AWork on the destination; a block-compressed one is decoded to A8R8G8B8 for it and encoded
// again afterwards.
template <class TWork> void WithPlainDestination(TImageData& ADst, TWork AWork) {
  // The original format is kept because ADst.Format changes during the decode; re-encoding runs
  // only when AWork returns normally.
  const TImageFormat format = ADst.Format;
  const bool block = DescriptorOf(format).IsBlockCompressed;
  if (block)
    ConvertImageData(ADst, ImageFormatId::A8R8G8B8);
  AWork();
  if (block)
    ConvertImageData(ADst, format);
}

} // namespace

bool ResizeImageData(TImageData& AImage, int32_t ANewWidth, int32_t ANewHeight, TResizeFilter AFilter) {
  Assert(ANewWidth >= 1 && ANewHeight >= 1);
  // An invalid image or an unchanged size returns false with AImage untouched.
  if (!IsImageDataValid(AImage) || (AImage.Width == ANewWidth && AImage.Height == ANewHeight))
    return false;
  try {
    TOwnedImageData resized;
    // The new image has the same format and the whole source is stretched into it.
    CreateImageData(ANewWidth, ANewHeight, AImage.Format, resized.Get());
    StretchImageRect(AImage, 0, 0, AImage.Width, AImage.Height, resized.Get(), 0, 0, ANewWidth, ANewHeight,
                     AFilter);
    // A paletted image keeps its palette: the one made for the new image is freed and replaced by
    // this pointer, and AImage's is cleared so ReleaseImageBuffers leaves it alone.
    if (AImage.Palette) {
      std::free(resized->Palette);
      resized->Palette = AImage.Palette;
      AImage.Palette = nullptr;
    }
    ReleaseImageBuffers(AImage);
    AImage = resized.Release();
  } catch (...) {
    // Any failure, from allocation or the stretch, becomes one imaging error naming the source
    // image; resized frees itself on the way out.
    RaiseImagingError(ImagingMessages::ResizeFailed, ImageDataToText(AImage));
  }
  return true;
}

bool CopyImageRect(const TImageData& ASrc, int32_t ASrcX, int32_t ASrcY, int32_t AWidth, int32_t AHeight,
                   TImageData& ADst, int32_t ADstX, int32_t ADstY) {
  if (!IsImageDataValid(ASrc) || !IsImageDataValid(ADst))
    return false;
  // Clipping works in 64 bits, so sums such as ASrcX + AWidth cannot overflow int32.
  int64_t sx = ASrcX, sy = ASrcY, dx = ADstX, dy = ADstY, width = AWidth, height = AHeight;
  ClipCopyAxis(sx, dx, width, ASrc.Width, ADst.Width);
  ClipCopyAxis(sy, dy, height, ASrc.Height, ADst.Height);
  if (width <= 0 || height <= 0)
    return false;
  try {
    // Inside the lambda a block-compressed ADst is already decoded, so the source is converted to
    // that decoded format and PixelBytes is its size.
    WithPlainDestination(ADst, [&] {
      TOwnedImageData holder;
      const TImageData& source = SourceInFormatOf(ASrc, ADst, holder);
      const auto bytes = static_cast<size_t>(DescriptorOf(ADst.Format).PixelBytes);
      for (int64_t y = 0; y < height; ++y) {
        // Byte offset of each row start: for a 4-byte format, sx = 2 in row 3 of a 10-wide image
        // gives (3 * 10 + 2) * 4 = 128.
        const size_t from =
            (static_cast<size_t>(sy + y) * static_cast<size_t>(source.Width) + static_cast<size_t>(sx)) *
            bytes;
        const size_t to =
            (static_cast<size_t>(dy + y) * static_cast<size_t>(ADst.Width) + static_cast<size_t>(dx)) * bytes;
        // memmove keeps the copy correct when ASrc and ADst are the same image and the rectangles
        // overlap.
        std::memmove(static_cast<uint8_t*>(ADst.Bits) + to, static_cast<const uint8_t*>(source.Bits) + from,
                     static_cast<size_t>(width) * bytes);
      }
    });
  } catch (...) {
    RaiseImagingError(ImagingMessages::CopyRectFailed, ImageDataToText(ASrc), ImageDataToText(ADst));
  }
  return true;
}

bool StretchImageRect(const TImageData& ASrc, int32_t ASrcX, int32_t ASrcY, int32_t ASrcWidth,
                      int32_t ASrcHeight, TImageData& ADst, int32_t ADstX, int32_t ADstY, int32_t ADstWidth,
                      int32_t ADstHeight, TResizeFilter AFilter) {
  if (!IsImageDataValid(ASrc) || !IsImageDataValid(ADst))
    return false;
  int64_t sx = ASrcX, sy = ASrcY, sw = ASrcWidth, sh = ASrcHeight;
  int64_t dx = ADstX, dy = ADstY, dw = ADstWidth, dh = ADstHeight;
  ClipStretchAxis(sx, sw, ASrc.Width, dx, dw, ADst.Width);
  ClipStretchAxis(sy, sh, ASrc.Height, dy, dh, ADst.Height);
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
    return false;
  // Equal sizes need no scaling and go to CopyImageRect, which clips again but finds nothing left
  // to cut.
  if (sw == dw && sh == dh)
    return CopyImageRect(ASrc, static_cast<int32_t>(sx), static_cast<int32_t>(sy), static_cast<int32_t>(sw),
                         static_cast<int32_t>(sh), ADst, static_cast<int32_t>(dx), static_cast<int32_t>(dy));
  const TImageRect sourceRect{static_cast<int32_t>(sx), static_cast<int32_t>(sy), static_cast<int32_t>(sw),
                              static_cast<int32_t>(sh)};
  const TImageRect targetRect{static_cast<int32_t>(dx), static_cast<int32_t>(dy), static_cast<int32_t>(dw),
                              static_cast<int32_t>(dh)};
  try {
    WithPlainDestination(ADst, [&] {
      TOwnedImageData holder;
      const TImageData& source = SourceInFormatOf(ASrc, ADst, holder);
      // Paletted destinations always take nearest sampling, since blending index values would not
      // give palette colours.
      if (AFilter == TResizeFilter::Nearest || DescriptorOf(ADst.Format).IsPaletted)
        StretchNearest(source, sourceRect, ADst, targetRect);
      else
        StretchResample(source, sourceRect, ADst, targetRect, AFilter == TResizeFilter::Bilinear ? 1 : 9);
    });
  } catch (...) {
    RaiseImagingError(ImagingMessages::StretchRectFailed, ImageDataToText(ASrc), ImageDataToText(ADst));
  }
  return true;
}

} // namespace vantrel
