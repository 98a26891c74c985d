// The texture asset: importing a picture, loading its bitmap on first use from the cache, the
// package archive or its file (DDS and TGA through the image codecs), and storing it as PNG.

#include <algorithm>
#include <new>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>

#include "context/Vantrel.Context.Texturing.h"
#include "definitions/Vantrel.AssetsManager.Internal.h"
#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.Loader.h"
#include "formats/Vantrel.Imaging.DDS.h"
#include "formats/Vantrel.Imaging.Import.h"
#include "formats/Vantrel.Imaging.TGA.h"
#include "formats/Vantrel.Imaging.Types.h"
#include "rtl/log.h"
#include "rtl/net_encoding.h"
#include "rtl/scope_exit.h"
#include "rtl/zip.h"
#include "rtl/zlib_streams.h"

namespace vantrel {

RTL_DEFINE_CLASS_META(TVantrelTextureAsset, "Vantrel.AssetsManager", TVantrelTextureAssetMeta)

namespace {

constexpr const char* FilenameEmpty = "AssetsManager.TextureAsset - filename empty";

// The extension of a file name written on any OS, with its dot; empty without one.
std::string ForeignExtractFileExt(std::string_view AFileName) {
  const std::string name = ForeignExtractFileName(AFileName);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The texture size limit of the model load running on this thread, when it sets one.
void ApplyRunningLoadLimit(ui::TBitmap& ABitmap) {
  const TVantrelLoaderThreadInfo info = TVantrelLoader::GetCurrentLoaderThreadInfo();
  const rtl::TPoint limits = info.Options.TextureLimits;
  if (info.Loader && (limits.X != 0 || limits.Y != 0))
    TVantrelLoader::LimitTextureSize(&ABitmap, limits);
}

// Where a DDS or TGA header keeps the size of the first image: little-endian fields of Bytes
// bytes at these offsets from the start of the file.
struct TImageSizeFields {
  size_t Width, Height, Bytes;
};
constexpr TImageSizeFields DDSSizeFields{16, 12, 4};
constexpr TImageSizeFields TGASizeFields{12, 14, 2};

uint64_t LittleEndianField(const uint8_t* AData, size_t ABytes) {
  uint64_t value = 0;
  for (size_t i = ABytes; i-- > 0;)
    value = value << 8 | AData[i];
  return value;
}

// A picture whose header declares a first image beyond the bitmap's pixel limit is refused before
// the codec allocates anything (the limit and its setter named), as the bitmap's own decoders
// refuse theirs. A header cut short is left to the codec to refuse.
void CheckDeclaredPixels(rtl::TStream& AStream, const TImageSizeFields& AFields,
                         const std::string& AFileName) {
  uint8_t header[20] = {};
  const size_t needed = std::max(AFields.Width, AFields.Height) + AFields.Bytes;
  const int64_t position = AStream.GetPosition();
  const int64_t read = AStream.Read(header, static_cast<int64_t>(needed));
  AStream.SetPosition(position);
  if (read < static_cast<int64_t>(needed))
    return;
  const uint64_t pixels = LittleEndianField(header + AFields.Width, AFields.Bytes) *
                          LittleEndianField(header + AFields.Height, AFields.Bytes);
  if (const std::string tooLarge = ui::TBitmap::PixelLimitFailure(pixels); !tooLarge.empty())
    throw rtl::EReadError(rtl::Format("Cannot load bitmap from '%s': %s", {AFileName, tooLarge}));
}

// Decodes a DDS or TGA picture from AStream; image 0 goes into ABitmap. A picture cut short or
// malformed fails with the codecs' own exception, EImagingError, its message naming the file the
// caller gave: the codec alone knows neither the file nor that a texture asked.
void DecodeImageFile(TImageFileFormat& AFormat, const TImageSizeFields& AFields, rtl::TStream& AStream,
                     ui::TBitmap& ABitmap, const std::string& AFileName) {
  CheckDeclaredPixels(AStream, AFields, AFileName);
  TDynImageDataArray images;
  bool loaded = false;
  try {
    loaded = AFormat.LoadFromStream(AStream, images, true);
  } catch (const EImagingError& error) {
    throw EImagingError(rtl::Format("Cannot load bitmap from '%s': %s", {AFileName, error.Message()}));
  }
  if (!loaded || images.empty())
    throw EImagingError(rtl::Format("Cannot load bitmap from '%s': not a readable picture", {AFileName}));
  // The other levels and faces go first, and image 0 is converted where it lies, so that its
  // pixels are kept at most twice: converted, and in the bitmap.
  for (size_t i = 1; i < images.size(); ++i)
    FreeImageData(images[i]);
  ConvertImageData(images[0], ImageFormatId::A8R8G8B8);
  CopyImageDataToBitmap(images[0], ABitmap);
}

// Decodes the picture AStream contains in the format its lower-case extension AExt names; AFileName
// names it in messages.
rtl::TOwned<ui::TBitmap> DecodePicture(rtl::TStream& AStream, const std::string& AExt,
                                       const std::string& AFileName) {
  rtl::TOwned<ui::TBitmap> bitmap(TVantrelTextureBitmap::Create());
  if (AExt == ".bmp" || AExt == ".gif" || AExt == ".jpg" || AExt == ".jpeg" || AExt == ".png" || AExt == ".tif" ||
      AExt == ".tiff") {
    bitmap->LoadFromStream(AStream);
  } else if (AExt == ".dds") {
    TDDSFileFormat format;
    DecodeImageFile(format, DDSSizeFields, AStream, *bitmap, AFileName);
  } else if (AExt == ".tga") {
    TTargaFileFormat format;
    DecodeImageFile(format, TGASizeFields, AStream, *bitmap, AFileName);
  } else {
    throw EVantrelAssetsException(rtl::Format("AssetsManager.TextureAsset - unsupported file format \"%s\"", {AExt}));
  }
  return bitmap;
}

// Whether two bitmaps have the same pixels.
bool SamePixels(ui::TBitmap& AFirst, ui::TBitmap& ASecond) {
  if (AFirst.Width() != ASecond.Width() || AFirst.Height() != ASecond.Height())
    return false;
  ui::TBitmapData first, second;
  if (!AFirst.Map(ui::TMapAccess::Read, first))
    return false;
  if (!ASecond.Map(ui::TMapAccess::Read, second)) {
    AFirst.Unmap(first);
    return false;
  }
  const size_t rowBytes = size_t(first.Width) * ui::TBitmap::BytesPerPixel;
  bool same = true;
  for (int32_t y = 0; same && y < first.Height; ++y)
    same = std::memcmp(first.GetScanline(y), second.GetScanline(y), rowBytes) == 0;
  ASecond.Unmap(second);
  AFirst.Unmap(first);
  return same;
}

// A comparison with a picture that cannot be read or decoded (a damaged stored one, or the file's)
// answers "another picture": one that decodes and one that does not are not the same, and a lookup
// never fails on a picture it only compares. Other failures (memory running out) go on.
bool UnreadablePicture(const std::string& AAsset, const std::string& AFilename, const rtl::Exception& AError) {
  rtl::Log::d(rtl::Format("Texture \"%s\" is taken for another picture than \"%s\": %s",
                          {AAsset, AFilename, AError.Message()}));
  return false;
}

} // namespace

const std::vector<std::string>& TVantrelTextureAsset::ClassExtensions() {
  static const std::vector<std::string> extensions{".bmp", ".jpg", ".jpeg", ".dds", ".gif",
                                                   ".png", ".tif", ".tiff", ".tga"};
  return extensions;
}

// ---- class-level import ----

TVantrelAsset* TVantrelTextureAssetClass::ImportFromFile(TVantrelAssetsGroup* AGroup, const std::string& AFilename,
                                                         TAssetImportFlags AFlags) const {
  return ImportFromStream(AGroup, AFilename, nullptr, AFlags);
}

TVantrelAsset* TVantrelTextureAssetClass::ImportFromStream(TVantrelAssetsGroup* AGroup, const std::string& AFilename,
                                                           rtl::TStream* AStream, TAssetImportFlags AFlags) const {
  return AGroup ? ImportNewAsset(*AGroup, AFilename, AStream, AFlags) : nullptr;
}

// ---- TVantrelTextureAsset ----

TVantrelTextureAsset::~TVantrelTextureAsset() = default;

void TVantrelTextureAsset::ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags) {
  rtl::TFileStream stream(AFilename, rtl::fmOpenRead | rtl::fmShareDenyNone);
  ImportFromStream(AFilename, &stream, AFlags);
}

// Memory running out anywhere in the import is the system's exception, raised once the guard has
// undone it.
void TVantrelTextureAsset::ImportFromStream(const std::string& AFilename, rtl::TStream* AStream,
                                            TAssetImportFlags AFlags) try {
  if (AFilename.empty())
    throw EVantrelAssetsException(FilenameEmpty);
  // A cached import decodes the stream now, before anything changes; given no stream it loads no
  // bitmap. The new name and picture stay only when the save that follows succeeds: a picture that
  // cannot be read, or a failed save, leaves the asset as it was.
  const bool cached = AFlags.Contains(TAssetImportFlag::Cached);
  FPreparedPicture.reset();
  rtl::TOwned<ui::TBitmap> bitmap;
  if (cached && AStream) {
    bitmap.reset(TVantrelTextureBitmap::Create());
    bitmap->LoadFromStream(*AStream);
    ApplyRunningLoadLimit(*bitmap);
  }
  TImportGuard guard(*this);
  TVantrelArchiveReference* archive = ReplacedArchive();
  // What the import replaces, kept by the guard until it ends: the imported name and, when the
  // picture is replaced, the kept bitmap with the flips it carries.
  struct TOldPicture {
    std::string OriginalFilename;
    bool Replaced;
    rtl::TOwned<ui::TBitmap> Bitmap;
    TBitmapFlips Flips;
    TPictureFiles Files;
  };
  // The caller chose this name: the save that follows may read it. Copied first, so that running
  // out of memory cannot leave the asset with neither name.
  std::string imported = AFilename;
  TOldPicture old{std::exchange(FOriginalFilename, std::move(imported)), cached || archive, nullptr, FBitmapFlips,
                  std::exchange(FPictureFiles, TPictureFiles::Imported)};
  SetFilename(ForeignExtractFileName(AFilename));
  // A re-import into a package that is not cached lets go of the old picture too, so that Bitmap
  // reads the new one. The new picture carries no flips yet: the next bitmap instance brings it to
  // its definition's Flipping as it would a picture read for the first time.
  if (old.Replaced) {
    old.Bitmap = std::exchange(FCachedBitmap, std::move(bitmap));
    FBitmapFlips = {};
    if (FCachedBitmap)
      SetCached(true);
  }
  guard.KeepPayload(std::move(old), [this](TOldPicture& AOld) {
    FOriginalFilename = std::move(AOld.OriginalFilename);
    FPictureFiles = AOld.Files;
    if (AOld.Replaced) {
      FCachedBitmap = std::move(AOld.Bitmap);
      FBitmapFlips = AOld.Flips;
    }
  });
  if (archive)
    ReplaceStored(*archive, AFilename, AStream, guard);
  else
    SaveImported(AFilename, AStream, guard);
  guard.Commit();
} catch (const std::bad_alloc&) {
  detail::RaiseImportOutOfMemory(AFilename);
}

void TVantrelTextureAsset::SaveImported(const std::string& AFilename, rtl::TStream* AStream, TImportGuard& AGuard) {
  if (!Group()) {
    if (Extension().empty())
      SetExtension(ForeignExtractFileExt(AFilename));
    return;
  }
  TVantrelAssetsPackage* package = Package();
  if (!package || !package->Manager())
    return;
  TVantrelArchiveReference* archive = package->GetArchive();
  // A picture a model's import brings is stored by that import's own save, in its one change, as
  // the model's definitions leave the kept bitmap.
  const TVantrelAsset* owner = Group()->OwnerAsset();
  const bool ownersImport = owner && owner->Importing();
  // The picture is decoded before the import's change locks the package: the stream the caller
  // gave (never a file that happens to bear its name), else what Bitmap finds (the lookup and
  // Bitmap's own share one read of the archive). A picture already stored under the asset's id is
  // kept (see SaveToArchive), so nothing is decoded then. Whether one may be stored is the one
  // question asked before any read: under an id this asset made nothing is, so no route of a new
  // picture (a stream, a file, a kept bitmap) reads the package before its change.
  const bool fromStream = AStream && !FCachedBitmap && !ownersImport;
  const bool mayBeStored = archive && !IdMadeHere();
  bool stored = !archive;
  ui::TBitmap* picture = nullptr;
  if (mayBeStored) {
    detail::TArchiveReadScope reading(*archive);
    stored = archive->FileExists(PayloadPath(GetArchivePath()));
    if (!stored && !fromStream)
      picture = Bitmap();
  } else if (archive && !fromStream) {
    picture = LoadBitmap(false);
  }
  rtl::TOwned<ui::TBitmap> decoded;
  if (!stored && fromStream) {
    decoded = DecodePicture(*AStream, LowerCase(ForeignExtractFileExt(AFilename)), AFilename);
    ApplyRunningLoadLimit(*decoded);
    picture = decoded.get();
  }
  if (ownersImport)
    return;
  if (picture)
    PreparePicture(*picture);
  const TScopeExit unprepared([this] { FPreparedPicture.reset(); });
  AGuard.BeginWrites();
  SaveToArchive(archive, Group()->GetGroupPath());
}

void TVantrelTextureAsset::PreparePicture(ui::TBitmap& APicture) {
  rtl::TOwned<rtl::TMemoryStream> png(rtl::New<rtl::TMemoryStream>());
  APicture.SaveToStream(*png);
  FPreparedPicture = std::move(png);
}

TVantrelArchiveReference* TVantrelTextureAsset::ReplacedArchive() const {
  // An asset neither stored nor read from the package yet (made empty for a model's texture
  // reference while the package opens) is bound to the picture stored under its id: it keeps it.
  if (State() != TAssetState::asStored && State() != TAssetState::asLoaded)
    return nullptr;
  TVantrelAssetsPackage* package = Group() ? Package() : nullptr;
  if (!package || !package->Manager())
    return nullptr;
  TVantrelArchiveReference* archive = package->GetArchive();
  // The package knew the descriptor also where its file went since: the picture the file contained is
  // replaced, never stored again under the new name.
  const std::string descriptor = AssetClass().GetDescriptorPath(GetArchivePath());
  return archive && (archive->FileExists(descriptor) || archive->KnowsEntry(descriptor)) ? archive : nullptr;
}

void TVantrelTextureAsset::ReplaceStored(TVantrelArchiveReference& AArchive, const std::string& AFilename,
                                         rtl::TStream* AStream, TImportGuard& AGuard) {
  // The stored picture is the new source's, never the entry under the old name.
  SetExtension(LowerCase(ForeignExtractFileExt(AFilename)));
  rtl::TOwned<ui::TBitmap> decoded;
  ui::TBitmap* picture = FCachedBitmap.get();
  if (!picture) {
    decoded = AStream ? DecodePicture(*AStream, Extension(), AFilename) : DecodeFile(AFilename);
    ApplyRunningLoadLimit(*decoded);
    picture = decoded.get();
  }
  // Decoded and encoded before the import's change locks the package.
  PreparePicture(*picture);
  const TScopeExit unprepared([this] { FPreparedPicture.reset(); });
  AGuard.BeginWrites();
  TStoreGuard store(*this);
  const std::string groupPath = Group()->GetGroupPath();
  TVantrelAsset::SaveToArchive(&AArchive, groupPath);
  WritePicture(AArchive, groupPath, *picture);
  store.Stored();
  AGuard.DropOldPayload();
}

void TVantrelTextureAsset::WritePicture(TVantrelArchiveReference& AArchive, const std::string& AGroupPath,
                                        ui::TBitmap& APicture) {
  if (!FPreparedPicture)
    PreparePicture(APicture);
  const TScopeExit used([this] { FPreparedPicture.reset(); });
  WritePayload(AArchive, AGroupPath, *FPreparedPicture);
}

void TVantrelTextureAsset::ImportFromCachedBitmap(const std::string& AFilename, rtl::TOwned<ui::TBitmap> ABitmap) {
  if (AFilename.empty())
    throw EVantrelAssetsException(FilenameEmpty);
  FOriginalFilename = AFilename;
  SetFilename(ForeignExtractFileName(AFilename));
  SetExtension(ForeignExtractFileExt(AFilename));
  SetCached(true);
  SetIsStandalone(true);
  FPreparedPicture.reset();
  FCachedBitmap = std::move(ABitmap);
  FBitmapFlips = {};
  FPictureFiles = TPictureFiles::Imported;
}

void TVantrelTextureAsset::BindToFile(const std::string& AFilename) {
  FOriginalFilename = AFilename;
  SetFilename(ForeignExtractFileName(AFilename));
  if (Extension().empty())
    SetExtension(ForeignExtractFileExt(AFilename));
  FPictureFiles = TPictureFiles::RecordedOnly;
}

std::string TVantrelTextureAsset::CheckedExtension() const {
  const std::string extension = Extension().empty() ? ForeignExtractFileExt(Filename()) : Extension();
  if (extension.empty())
    throw EVantrelAssetsException(
        rtl::Format("AssetsManager.TextureAsset exception - missing file extension `%s`", {extension}));
  if (extension[0] != '.' || extension.size() < 2)
    throw EVantrelAssetsException(
        rtl::Format("AssetsManager.TextureAsset exception - invalid file extension `%s`", {extension}));
  return extension;
}

ui::TBitmap* TVantrelTextureAsset::Bitmap() {
  ui::TBitmap* bitmap = LoadBitmap(true);
  if (!bitmap)
    RequireInPackageFile();
  return bitmap;
}

void TVantrelTextureAsset::RequireInPackageFile() {
  // Only a name read from the package is the package's to find; an imported or bound name may
  // simply be missing.
  if (FPictureFiles != TPictureFiles::None || !Group())
    return;
  TVantrelAssetsPackage* package = Package();
  if (!package || !package->Manager() || !package->HasArchive() || package->GetFilename().empty())
    return;
  TVantrelArchiveReference* archive = package->GetArchive();
  const std::string descriptor = AssetClass().GetDescriptorPath(GetArchivePath());
  if (!archive->KnowsEntry(descriptor) || archive->FileExists(descriptor))
    return;
  throw EVantrelAssetsException(rtl::Format(
      "Texture \"%s\" is no longer in package file \"%s\": another program replaced or changed "
      "the file since this package read it, and the picture was never read before; opening the "
      "package again shows what the file holds now",
      {Filename(), archive->Id()}));
}

// Memory running out while the picture is read or decoded is the assets' exception, never
// std::bad_alloc; nothing is cached then.
ui::TBitmap* TVantrelTextureAsset::LoadBitmap(bool AFromPackage) try {
  // An asset that was never named has no source to load from.
  if (Filename().empty() && FOriginalFilename.empty() && !FCachedBitmap)
    return nullptr;
  // A kept picture needs no decoding, whatever its name says.
  if (FCachedBitmap && !FCachedBitmap->IsEmpty())
    return FCachedBitmap.get();
  const std::string extension = CheckedExtension();
  TVantrelAssetsPackage* package = AFromPackage ? Package() : nullptr;
  if (package && package->Manager()) {
    if (ui::TBitmap* read = ReadBitmapFromArchive(package->GetArchive())) {
      FCachedBitmap.reset(read);
      SetCached(true);
      // A picture read from the package has the extension of its name (the descriptor may store
      // none); the descriptor stays as read.
      if (Extension().empty()) {
        SetExtension(extension);
        FExtensionOfRead = extension;
      }
      return read;
    }
  }
  // A name read from a package or a model file is never looked up on disk: only a name a caller
  // imported, or the one file a model's reader bound, is read.
  if (FPictureFiles == TPictureFiles::None)
    return nullptr;
  std::string source = FOriginalFilename.empty() ? Filename() : FOriginalFilename;
  if (FPictureFiles == TPictureFiles::RecordedOnly && !rtl::TFile::Exists(source))
    return nullptr;
  if (!rtl::TFile::Exists(source)) {
    const std::string line = rtl::Format("failed to load texture %s (\"%s\") [%s]", {source, Filename(), Id().ToString()});
    rtl::Log::d(line);
    source = ForeignExtractFileName(source);
    if (!rtl::TFile::Exists(source)) {
      rtl::Log::d(line);
      return nullptr;
    }
  }
  // A picture decoded from a file takes the extension it was decoded by.
  if (Extension().empty())
    SetExtension(extension);
  rtl::TOwned<ui::TBitmap> bitmap = DecodeFile(source);
  ApplyRunningLoadLimit(*bitmap);
  FCachedBitmap = std::move(bitmap);
  SetCached(true);
  return FCachedBitmap.get();
} catch (const std::bad_alloc&) {
  throw EVantrelAssetsException(rtl::Format("Texture \"%s\" does not fit in memory", {Filename()}));
}

bool TVantrelTextureAsset::NameOneFile(const std::string& AFirst, const std::string& ASecond) {
  if (AFirst == ASecond)
    return true;
  std::error_code error;
  return std::filesystem::equivalent(AFirst, ASecond, error) && !error;
}

bool TVantrelTextureAsset::IsPictureOf(const std::string& AFilename) {
  if (FOriginalFilename.empty() || NameOneFile(FOriginalFilename, AFilename))
    return true;
  if (!ForeignExtractFilePath(FOriginalFilename).empty())
    return false;
  if (!rtl::TFile::Exists(AFilename))
    return true;
  return SamePixelsAsFile(AFilename);
}

bool TVantrelTextureAsset::SamePixelsAsFile(const std::string& AFilename) try {
  ui::TBitmap* kept = Bitmap();
  if (!kept)
    return false;
  rtl::TOwned<TVantrelTextureAsset> other(Create(nullptr));
  other->ImportFromFile(AFilename, {});
  ui::TBitmap* read = other->Bitmap();
  if (!read)
    return false;
  // The kept bitmap may carry flips of the definitions sharing it; the file carries none.
  rtl::TOwned<ui::TBitmap> asStored(TVantrelTextureBitmap::Create());
  asStored->Assign(kept);
  if (FBitmapFlips.UpsideDown)
    asStored->FlipVertical();
  if (FBitmapFlips.Mirrored)
    asStored->FlipHorizontal();
  return SamePixels(*asStored, *read);
} catch (const rtl::EStreamError& error) {
  return UnreadablePicture(Filename(), AFilename, error);
} catch (const rtl::EZipException& error) {
  return UnreadablePicture(Filename(), AFilename, error);
} catch (const rtl::EZLibError& error) {
  return UnreadablePicture(Filename(), AFilename, error);
} catch (const EImagingError& error) {
  return UnreadablePicture(Filename(), AFilename, error);
}

std::vector<std::string> TVantrelTextureAsset::PlacesLookedIn() const {
  std::vector<std::string> places;
  const TVantrelAssetsPackage* package = Package();
  if (package && package->Manager())
    places.push_back(rtl::Format("package \"%s\"", {package->GetDisplayName()}));
  if (FPictureFiles != TPictureFiles::Imported)
    return places;
  std::error_code error;
  const std::string working = std::filesystem::current_path(error).string() + "/";
  const std::string folder =
      ForeignExtractFilePath(FOriginalFilename.empty() ? Filename() : FOriginalFilename);
  if (!folder.empty() && folder != working)
    places.push_back(folder);
  places.push_back("the working folder " + working);
  return places;
}

rtl::TOwned<ui::TBitmap> TVantrelTextureAsset::DecodeFile(const std::string& AFileName) {
  rtl::TFileStream stream(AFileName, rtl::fmOpenRead | rtl::fmShareDenyNone);
  SetExtension(LowerCase(Extension()));
  return DecodePicture(stream, Extension(), AFileName);
}

ui::TBitmap* TVantrelTextureAsset::ReadBitmapFromArchive(TVantrelArchiveReference* AArchive) {
  if (!AArchive)
    return nullptr;
  std::string path = PayloadPath(GetArchivePath());
  // The lookup and the read share one open of the zip.
  detail::TArchiveReadScope scope(*AArchive);
  if (!AArchive->FileExists(path))
    path = StoredPayloadPath(*AArchive);
  if (path.empty())
    return nullptr;
  rtl::TMemoryStream payload;
  rtl::TZipHeader header;
  AArchive->ReadToStream(path, &payload, header);
  rtl::TOwned<ui::TBitmap> bitmap(TVantrelTextureBitmap::Create());
  bitmap->LoadFromStream(payload);
  return bitmap.release();
}

// Another program that re-imported the picture under another name stored it under the asset's id
// with its descriptor naming it: a package that read the old name then draws the picture the
// file contains for the asset now. Only a name of the asset's own folder is read, never a file's.
std::string TVantrelTextureAsset::StoredPayloadPath(TVantrelArchiveReference& AArchive) const {
  const std::string folder = GetArchivePath();
  const std::string descriptor = AssetClass().GetDescriptorPath(folder);
  if (!AArchive.FileExists(descriptor))
    return {};
  std::string name;
  try {
    const std::unique_ptr<rtl::TJSONObject> json = detail::ReadEntryObject(AArchive, descriptor);
    if (!json || !TCustomDef::HasJSONValue(*json, "Filename"))
      return {};
    name = detail::BareName(rtl::TNetEncoding::URL().Decode(TCustomDef::GetJSONString(*json, "Filename")));
  } catch (const rtl::Exception& error) {
    // A descriptor that cannot be read names no picture: the picture is found nowhere.
    rtl::Log::d(rtl::Format("Texture \"%s\" finds no picture through %s: %s",
                            {Filename(), descriptor, error.Message()}));
    return {};
  }
  const std::string path = folder + "/" + name;
  return !name.empty() && path != descriptor && AArchive.FileExists(path) ? path : std::string();
}

void TVantrelTextureAsset::SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) {
  TStoreGuard guard(*this);
  if (!guard.Active() || !AArchive)
    return;
  TVantrelAsset::SaveToArchive(AArchive, AGroupPath);
  const TScopeExit used([this] { FPreparedPicture.reset(); });
  // An import's picture, encoded before its change: stored whatever the file contains.
  if (FPreparedPicture) {
    WritePayload(*AArchive, AGroupPath, *FPreparedPicture);
    GroupNeeded(*AArchive);
    guard.Stored();
    return;
  }
  // An asset's id names one picture: a payload already stored under it is this texture's, so the
  // save keeps it instead of encoding the picture to PNG again. So is the one the file's descriptor
  // names under another name (another program re-imported it so) while this package has not
  // changed the descriptor since it read it: the save keeps both, as that program left them.
  ui::TBitmap* bitmap = nullptr;
  if (!AArchive->FileExists(PayloadPath(AGroupPath + "/" + Id().ToString())) &&
      !(DescriptorAsBase(*AArchive) && !StoredPayloadPath(*AArchive).empty()))
    bitmap = LoadBitmap(true);
  if (bitmap) {
    WritePicture(*AArchive, AGroupPath, *bitmap);
    guard.Stored();
  }
  GroupNeeded(*AArchive);
}

bool TVantrelTextureAsset::PayloadAtHand() {
  if (FPreparedPicture || (FCachedBitmap && !FCachedBitmap->IsEmpty()))
    return true;
  // The asset's own file, where a caller imported it or a model's reader bound it: never the
  // package's, which is gone.
  try {
    return LoadBitmap(false) != nullptr;
  } catch (const rtl::Exception&) {
    return false;
  }
}

std::string TVantrelTextureAsset::DescriptorExtension() const {
  return !FExtensionOfRead.empty() && Extension() == FExtensionOfRead ? std::string() : Extension();
}

std::unique_ptr<rtl::TJSONObject> TVantrelTextureAsset::ToJSON() const {
  auto result = TVantrelAsset::ToJSON();
  result->AddPair("OriginalFilename", rtl::TNetEncoding::URL().Encode(Filename()));
  return result;
}

void TVantrelTextureAsset::FromJSON(const rtl::TJSONObject& AValue) {
  TVantrelAsset::FromJSON(AValue);
  FExtensionOfRead.clear();
  if (TCustomDef::HasJSONValue(AValue, "OriginalFilename"))
    FOriginalFilename = rtl::TNetEncoding::URL().Decode(TCustomDef::GetJSONString(AValue, "OriginalFilename"));
  FPictureFiles = TPictureFiles::None;
}

} // namespace vantrel
