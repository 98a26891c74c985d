// The file-format base: loads and saves through I/O handles, with the system's messages.

#include <algorithm>

#include "formats/Vantrel.Imaging.h"
#include "rtl/ioutils.h"
#include "rtl/replacing_file_stream.h"

namespace vantrel {

RTL_DEFINE_CLASS(TImageFileFormat, "Vantrel.Imaging")

namespace {

// A stream as the messages name it: by its file when it has one. Its address would tell a reader
// nothing.
std::string DescribeStream(const TStream& AStream) {
  // Only the two file stream types yield a file name; every other stream, whatever it wraps, is
  // described by the bare word.
  if (const auto* file = dynamic_cast<const TFileStream*>(&AStream))
    return "stream of file \"" + file->FileName() + "\"";
  if (const auto* file = dynamic_cast<const TReplacingFileStream*>(&AStream))
    return "stream of file \"" + file->FileName() + "\"";
  return "stream";
}

} // namespace

// The name starts as the unknown-format message; a derived format overwrites it in its own
// constructor, as the DDS one does along with its masks and flags.
TImageFileFormat::TImageFileFormat()
    : FName(ImagingMessages::UnknownFormat), FExtensions(New<TStringList>()), FMasks(New<TStringList>()) {}

// Drops the options this format registered through RegisterOwnOption, whose variables are fields
// of this object.
TImageFileFormat::~TImageFileFormat() {
  detail::UnregisterOptions(this);
}

// Binds an option id to the address of one of this format's int32 fields; the DDS format registers
// eight consecutive ids this way.
void TImageFileFormat::RegisterOwnOption(int32_t AId, int32_t* AVariable) {
  detail::RegisterOwnedOption(this, AId, AVariable);
}

// A short write throws instead of returning, so a WriteImages built on this never goes on after a
// partial write; the message carries the bytes written and the bytes wanted.
void TImageFileFormat::WriteChecked(TImageIOHandle* AHandle, const void* ABuffer, int64_t ACount) {
  const int64_t written = AHandle->Write(ABuffer, ACount);
  if (written != ACount)
    throw EImagingError(Format(ImagingMessages::ShortWrite, written, ACount));
}

// The base recognizes nothing, so Load raises its invalid-data error for a format that does not
// override this.
bool TImageFileFormat::TestFormat(TImageIOHandle*) {
  return false;
}

// Formats that cannot load or save keep these defaults, which raise an error naming the format.
bool TImageFileFormat::ReadImages(TImageIOHandle*, TDynImageDataArray&, bool) {
  RaiseImagingError(ImagingMessages::CannotLoad, FName);
}

bool TImageFileFormat::WriteImages(TImageIOHandle*, const TDynImageDataArray&, int32_t) {
  RaiseImagingError(ImagingMessages::CannotSave, FName);
}

bool TImageFileFormat::IsFormatSupported(const TImageData& AImage) {
  // Ids above 231 are rejected before the supported set is consulted.
  return AImage.Format <= 231 && GetSupportedFormats().Contains(AImage.Format);
}

// Masks are split as comma text and trimmed; each one's extension, without its dot, joins the
// extension list unless it is empty or "*". For example, "*.dds" gives "dds" and "*.*" gives
// nothing.
void TImageFileFormat::SetMasks(std::string_view AMasks) {
  FExtensions->Clear();
  FMasks->SetCommaText(AMasks);
  FMasks->SetDelimiter(';');
  for (int i = 0; i < FMasks->GetCount(); ++i) {
    const std::string mask = Trim((*FMasks)[i]);
    FMasks->SetStrings(i, mask);
    std::string extension = TPath::GetExtension(mask);
    if (!extension.empty())
      extension.erase(0, 1);
    if (!extension.empty() && extension != "*")
      FExtensions->Add(extension);
  }
}

bool TImageFileFormat::TestFileName(const std::string& AFileName) const {
  // Only the name part is matched against the masks, so directories never affect the test.
  const std::string name = TPath::GetFileName(AFileName);
  for (int i = 0; i < FMasks->GetCount(); ++i)
    if (MatchesMask(name, (*FMasks)[i]))
      return true;
  return false;
}

TImageFormatDescriptor TImageFileFormat::DescribeFormat(TImageFormat AFormat) const {
  TImageFormatDescriptor info;
  GetFormatDescriptor(AFormat, info);
  return info;
}

std::string TImageFileFormat::FirstExtension() const {
  // An empty string when no mask gave an extension; the failure messages below use it.
  return FExtensions->GetCount() > 0 ? (*FExtensions)[0] : "";
}

// --- Loading ---------------------------------------------------------------------------------------

bool TImageFileFormat::BeforeLoad(TImageIOHandle* AHandle, TDynImageDataArray& AImages) {
  // The array is cleared even when there is no handle to read from.
  AImages.clear();
  return AHandle != nullptr;
}

bool TImageFileFormat::AfterLoad(TDynImageDataArray& AImages) {
  if (!AllImagesValid(AImages))
    return false;
  // A nonzero load override converts every loaded image after the reader has finished.
  if (ImagingLoadOverrideFormat != 0)
    for (TImageData& image : AImages)
      ConvertImageData(image, ImagingLoadOverrideFormat);
  return true;
}

template <class TRaise>
bool TImageFileFormat::Load(TImageIOHandle& AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel,
                            TRaise ARaiseInvalid) {
  // TestFormat runs before anything is read and must leave the handle's position where it found
  // it, as the DDS test does by seeking back. The steps after it short-circuit: a false from
  // BeforeLoad skips ReadImages, and a false from either skips AfterLoad.
  if (!TestFormat(&AHandle))
    ARaiseInvalid();
  bool result = BeforeLoad(&AHandle, AImages) && ReadImages(&AHandle, AImages, AOnlyFirstLevel);
  result = result && AfterLoad(AImages);
  AHandle.Close();
  return result;
}

bool TImageFileFormat::LoadFromFile(const std::string& AFileName, TDynImageDataArray& AImages,
                                    bool AOnlyFirstLevel) {
  if (!FCanLoad)
    return false;
  // Every exception inside the try, including the one ARaiseInvalid raises, ends as the
  // FileLoadFailed error naming the file and the first extension.
  try {
    TOwned<TFileIOHandle> handle(New<TFileIOHandle>(AFileName, false));
    return Load(*handle, AImages, AOnlyFirstLevel,
                [&] { RaiseImagingError(ImagingMessages::FileInvalid, AFileName, FName); });
  } catch (...) {
    RaiseImagingError(ImagingMessages::FileLoadFailed, AFileName, FirstExtension());
  }
}

bool TImageFileFormat::LoadFromStream(TStream& AStream, TDynImageDataArray& AImages, bool AOnlyFirstLevel) {
  // The position is taken before anything is read, so a failure can put the stream back where the
  // caller had it.
  const int64_t position = AStream.GetPosition();
  if (!FCanLoad)
    return false;
  const std::string stream = DescribeStream(AStream);
  try {
    TStreamIOHandle handle(AStream);
    return Load(handle, AImages, AOnlyFirstLevel,
                [&] { RaiseImagingError(ImagingMessages::StreamInvalid, stream, FName); });
  } catch (...) {
    AStream.SetPosition(position);
    RaiseImagingError(ImagingMessages::StreamLoadFailed, stream, FirstExtension());
  }
}

bool TImageFileFormat::LoadFromMemory(const void* AData, int32_t ASize, TDynImageDataArray& AImages,
                                      bool AOnlyFirstLevel) {
  // A negative size is treated as an empty block.
  if (!FCanLoad)
    return false;
  try {
    // The handle only reads: loads never write to the block.
    TMemoryIOHandle handle(const_cast<void*>(AData), std::max(ASize, 0));
    return Load(handle, AImages, AOnlyFirstLevel,
                [&] { RaiseImagingError(ImagingMessages::MemoryInvalid, AData, ASize, FName); });
  } catch (...) {
    RaiseImagingError(ImagingMessages::MemoryLoadFailed, AData, ASize, FirstExtension());
  }
}

// --- Saving ----------------------------------------------------------------------------------------

bool TImageFileFormat::BeforeSave(TImageIOHandle* AHandle, const TDynImageDataArray& AImages,
                                  int32_t& AIndex) {
  // Option checks run first, even when the save is then refused. Index rules: for a single-image
  // format an out-of-range index becomes 0; for a multi-image format a negative index selects the
  // whole array, so with 3 images FFirstIdx is 0 and FLastIdx is 2; any other index selects that
  // image alone, with an out-of-range one becoming 0.
  CheckOptionsValidity();
  if (!FCanSave || AImages.empty() || !AHandle)
    return false;
  const auto count = static_cast<int32_t>(AImages.size());
  if (!FIsMultiImageFormat) {
    if (AIndex < 0 || AIndex >= count)
      AIndex = 0;
  } else if (AIndex < 0) {
    AIndex = 0;
    FFirstIdx = 0;
    FLastIdx = count - 1;
  } else {
    if (AIndex >= count)
      AIndex = 0;
    FFirstIdx = FLastIdx = AIndex;
  }
  return true;
}

bool TImageFileFormat::SaveImages(TImageIOHandle& AHandle, const TDynImageDataArray& AImages,
                                  int32_t AIndex) {
  const bool result = BeforeSave(&AHandle, AImages, AIndex) && WriteImages(&AHandle, AImages, AIndex);
  // The handle is closed whether or not the save succeeded.
  AHandle.Close();
  return result;
}

bool TImageFileFormat::SaveOneFile(const std::string& AFileName, const TDynImageDataArray& AImages,
                                   int32_t AIndex) {
  // The handle writes a sibling temporary; freed uncommitted (a refusal or an error), it deletes
  // that and leaves the file as it was.
  TOwned<TFileIOHandle> handle(New<TFileIOHandle>(AFileName, true));
  const bool result = SaveImages(*handle, AImages, AIndex);
  // Only a successful save commits; otherwise the handle is freed uncommitted.
  if (result)
    handle->Commit();
  return result;
}

bool TImageFileFormat::SaveToFile(const std::string& AFileName, const TDynImageDataArray& AImages,
                                  bool AOnlyFirstLevel) {
  if (!FCanSave || !AllImagesValid(AImages))
    return false;
  try {
    // Index 0 saves just the first image; -1 lets a multi-image format take the whole array. For a
    // single-image format with several images, each goes to its own file: "a.png" with two images
    // gives "a000.png" and "a001.png".
    if (FIsMultiImageFormat || AImages.size() == 1 || AOnlyFirstLevel)
      return SaveOneFile(AFileName, AImages, AOnlyFirstLevel ? 0 : -1);
    const std::string stem =
        TPath::Combine(TPath::GetDirectoryName(AFileName), TPath::GetFileNameWithoutExtension(AFileName));
    const std::string extension = TPath::GetExtension(AFileName);
    for (size_t i = 0; i < AImages.size(); ++i)
      if (!SaveOneFile(stem + Format("%.3d", static_cast<int32_t>(i)) + extension, AImages,
                       static_cast<int32_t>(i)))
        return false;
    return true;
  } catch (...) {
    RaiseImagingError(ImagingMessages::FileSaveFailed, AFileName, FirstExtension());
  }
}

bool TImageFileFormat::SaveToStream(TStream& AStream, const TDynImageDataArray& AImages,
                                    bool AOnlyFirstLevel) {
  const int64_t position = AStream.GetPosition();
  if (!FCanSave || !AllImagesValid(AImages))
    return false;
  const std::string stream = DescribeStream(AStream);
  try {
    TStreamIOHandle handle(AStream);
    // Without a multi-image format, the images are written one after another into the same stream.
    if (FIsMultiImageFormat || AImages.size() == 1 || AOnlyFirstLevel)
      return SaveImages(handle, AImages, AOnlyFirstLevel ? 0 : -1);
    for (size_t i = 0; i < AImages.size(); ++i)
      if (!SaveImages(handle, AImages, static_cast<int32_t>(i)))
        return false;
    return true;
  } catch (...) {
    AStream.SetPosition(position);
    RaiseImagingError(ImagingMessages::StreamSaveFailed, stream, FirstExtension());
  }
}

bool TImageFileFormat::SaveToMemory(void* AData, int32_t& ASize, const TDynImageDataArray& AImages,
                                    bool AOnlyFirstLevel) {
  if (!FCanSave || !AllImagesValid(AImages))
    return false;
  try {
    // On entry ASize is the block's capacity; after a successful save it becomes the highest byte
    // written, and on failure it keeps its old value.
    TMemoryIOHandle handle(AData, std::max(ASize, 0));
    bool result = true;
    if (FIsMultiImageFormat || AImages.size() == 1 || AOnlyFirstLevel)
      result = SaveImages(handle, AImages, AOnlyFirstLevel ? 0 : -1);
    else
      for (size_t i = 0; i < AImages.size() && result; ++i)
        result = SaveImages(handle, AImages, static_cast<int32_t>(i));
    if (result)
      ASize = static_cast<int32_t>(handle.HighestWritten());
    return result;
  } catch (...) {
    RaiseImagingError(ImagingMessages::MemorySaveFailed, AData, ASize, FirstExtension());
  }
}

bool TImageFileFormat::MakeCompatible(const TImageData& AImage, TImageData& ACompatible, bool& AMustBeFreed) {
  ClearImageData(ACompatible);
  AMustBeFreed = false;
  // On the fast path, AMustBeFreed stays false, telling the caller not to free ACompatible.
  if (ImagingSaveOverrideFormat == 0 && IsFormatSupported(AImage)) {
    ACompatible = AImage;
    return true;
  }
  TOwnedImageData clone;
  CloneImageData(AImage, clone.Get());
  // The save override is applied first, and ConvertToSupportedFormat runs only if the result is
  // still unsupported.
  if (ImagingSaveOverrideFormat != 0)
    ConvertImageData(clone.Get(), ImagingSaveOverrideFormat);
  if (!IsFormatSupported(clone.Get()))
    ConvertToSupportedFormat(clone.Get(), DescribeFormat(clone->Format));
  // The caller frees the result only when the clone holds pixels; Release hands ownership of the
  // clone to ACompatible.
  AMustBeFreed = clone->Bits != nullptr;
  ACompatible = clone.Release();
  // False when even the converted image is not supported.
  return IsFormatSupported(ACompatible);
}

} // namespace vantrel
