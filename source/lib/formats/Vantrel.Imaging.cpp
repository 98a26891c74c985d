/*
 * Creates, checks, frees and clones image records and answers format queries, all through the
 * format table's descriptors. CreateImage sizes the pixel buffer with the descriptor's
 * AdjustDimensions and PixelsSize, and a palette from PaletteSize. Free and clone lean on
 * IsImageDataValid, so only records that pass it get their buffers released. New buffers sit in a
 * TOwnedImageData until every allocation succeeds, so an exception frees them before the caller's
 * record is touched. Failures are rethrown as EImagingError through RaiseImagingError, which
 * appends the caught exception's message.
 */
#include "formats/Vantrel.Imaging.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vantrel {

int32_t ImagingColorReductionMask = 255;
int32_t ImagingLoadOverrideFormat = 0;
int32_t ImagingSaveOverrideFormat = 0;
int32_t ImagingReservedOption = 1;

namespace detail {

// Rethrows the current exception only to sort it: rtl::Exception gives its Message, std::exception
// its what, anything else a fixed text. AHandling tells an empty message from being outside a
// handler.
std::string CurrentExceptionMessage(bool& AHandling) {
  const std::exception_ptr current = std::current_exception();
  AHandling = current != nullptr;
  if (!current)
    return {};
  try {
    std::rethrow_exception(current);
  } catch (const rtl::Exception& E) {
    return E.Message();
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "unknown exception";
  }
}

} // namespace detail

namespace {

// Only for records already known to be valid, whose format is therefore in the table.
const TImageFormatDescriptor& DescriptorOf(const TImageData& AImage) {
  const TImageFormatDescriptor* info = FindFormatDescriptor(AImage.Format);
  Assert(info != nullptr);
  return *info;
}

// Memory of ASize bytes (at least one byte, so an empty palette is never a null pointer), zeroed
// unless AZeroed is false.
void* Allocate(int64_t ASize, bool AZeroed) {
  const auto size = static_cast<size_t>(std::max<int64_t>(ASize, 1));
  void* memory = AZeroed ? std::calloc(size, 1) : std::malloc(size);
  if (!memory)
    throw EImagingError(Format("cannot allocate %d bytes", ASize));
  return memory;
}

void* AllocateZeroed(int64_t ASize) {
  return Allocate(ASize, true);
}

bool CreateImage(int32_t AWidth, int32_t AHeight, TImageFormat AFormat, bool AZeroPixels,
                 TImageData& AImage) {
  const TImageFormatDescriptor* info = FindFormatDescriptor(AFormat);
  // This check sits outside the try, so a failed assertion is not wrapped in the CreateFailed
  // message.
  Assert(AWidth >= 1 && AHeight >= 1 && info != nullptr);
  // The old buffers go first, so AImage is empty on every path that fails.
  FreeImageData(AImage);
  try {
    TOwnedImageData image(TImageData{AWidth, AHeight, info->FormatId, 0, nullptr, nullptr});
    info->AdjustDimensions(image->Format, image->Width, image->Height);
    const int64_t size = info->PixelsSize(image->Format, image->Width, image->Height);
    // Size is an int32_t, so a larger pixel count raises here; the catch below wraps that in
    // CreateFailed.
    if (size > INT32_MAX)
      throw EImagingError(Format(ImagingMessages::SizeLimit, size));
    // A format that reports no pixels yields False with AImage already cleared; the owner holds no
    // buffers yet.
    if (size <= 0)
      return false;
    image->Size = static_cast<int32_t>(size);
    image->Bits = Allocate(size, AZeroPixels);
    if (info->PaletteSize > 0)
      image->Palette = static_cast<TColor32Rec*>(AllocateZeroed(int64_t{info->PaletteSize} * 4));
    // AImage receives the buffers only after all allocations succeeded.
    AImage = image.Release();
    return IsImageDataValid(AImage);
  } catch (...) {
    // Clears rather than frees, because AImage holds nothing new before the hand-over above.
    ClearImageData(AImage);
    RaiseImagingError(ImagingMessages::CreateFailed, AWidth, AHeight, GetFormatName(AFormat));
  }
}

} // namespace

// --- Life cycle ----------------------------------------------------------------------------------

void ClearImageData(TImageData& AImage) {
  AImage = TImageData{};
}

bool CreateImageData(int32_t AWidth, int32_t AHeight, TImageFormat AFormat, TImageData& AImage) {
  return CreateImage(AWidth, AHeight, AFormat, true, AImage);
}

bool CreateImageDataToFill(int32_t AWidth, int32_t AHeight, TImageFormat AFormat, TImageData& AImage) {
  return CreateImage(AWidth, AHeight, AFormat, false, AImage);
}

bool IsImageDataValid(const TImageData& AImage) {
  const TImageFormatDescriptor* info = FindFormatDescriptor(AImage.Format);
  if (!info || !info->PixelsSize || AImage.Width < 1 || AImage.Height < 1 || !AImage.Bits)
    return false;
  if (info->PaletteSize > 0 && !AImage.Palette)
    return false;
  // Size must match the format's computed size exactly; a record that differs is invalid, and
  // FreeImageData then only zeroes it.
  return info->PixelsSize(AImage.Format, AImage.Width, AImage.Height) == AImage.Size;
}

void FreeImageData(TImageData& AImage) {
  try {
    if (IsImageDataValid(AImage))
      ReleaseImageBuffers(AImage);
    ClearImageData(AImage);
  } catch (...) {
    RaiseImagingError(ImagingMessages::FreeFailed, ImageDataToText(AImage));
  }
}

void FreeImagesInArray(TDynImageDataArray& AImages) {
  AImages.clear();
}

bool AllImagesValid(const TDynImageDataArray& AImages) {
  // An empty array counts as not valid.
  return !AImages.empty() && std::all_of(AImages.begin(), AImages.end(), IsImageDataValid);
}

bool CloneImageData(const TImageData& AImage, TImageData& AClone) {
  if (!IsImageDataValid(AImage))
    return false;
  // A record cloned onto itself already holds a copy of itself.
  if (&AImage == &AClone)
    return true;
  try {
    // A clone that shares AImage's pixels, such as a plain copy of the record, is only zeroed, so
    // freeing it never frees the source's buffers.
    if (!IsImageDataValid(AClone) || AClone.Bits == AImage.Bits)
      ClearImageData(AClone);
    else
      FreeImageData(AClone);
    const TImageFormatDescriptor& info = DescriptorOf(AImage);
    TOwnedImageData clone(
        TImageData{AImage.Width, AImage.Height, AImage.Format, AImage.Size, nullptr, nullptr});
    if (info.PaletteSize > 0) {
      clone->Palette = static_cast<TColor32Rec*>(AllocateZeroed(int64_t{info.PaletteSize} * 4));
      std::memcpy(clone->Palette, AImage.Palette, static_cast<size_t>(info.PaletteSize) * 4);
    }
    clone->Bits = AllocateZeroed(AImage.Size);
    std::memcpy(clone->Bits, AImage.Bits, static_cast<size_t>(AImage.Size));
    AClone = clone.Release();
    return true;
  } catch (...) {
    RaiseImagingError(ImagingMessages::CloneFailed, ImageDataToText(AImage));
  }
}

// --- Queries -------------------------------------------------------------------------------------

bool IsFormatIdKnown(TImageFormat AFormat) {
  return FindFormatDescriptor(AFormat) != nullptr;
}

bool GetFormatDescriptor(TImageFormat AFormat, TImageFormatDescriptor& AInfo) {
  const TImageFormatDescriptor* info = FindFormatDescriptor(AFormat);
  // An empty slot gives a zeroed descriptor, not stale data from an earlier call.
  AInfo = info ? *info : TImageFormatDescriptor{};
  return info != nullptr;
}

std::string GetFormatName(TImageFormat AFormat) {
  const TImageFormatDescriptor* info = FindFormatDescriptor(AFormat);
  return info ? std::string(info->DisplayName) : std::string(ImagingMessages::UnknownFormat);
}

std::string ImageDataToText(const TImageData& AImage) {
  if (!IsImageDataValid(AImage))
    return Format(ImagingMessages::AccessViolation, static_cast<const void*>(&AImage));
  // Sizes above 8192 bytes are shown in KiB: 16384 bytes prints as 16 KiB, while 8192 stays 8192
  // B.
  const bool kibibytes = AImage.Size > 8192;
  const double size = kibibytes ? AImage.Size / 1024.0 : AImage.Size;
  return Format(ImagingMessages::ImageInfo, static_cast<const void*>(&AImage), AImage.Width, AImage.Height,
                GetFormatName(AImage.Format), size, kibibytes ? "KiB" : "B",
                static_cast<const void*>(AImage.Bits), static_cast<const void*>(AImage.Palette));
}

} // namespace vantrel
