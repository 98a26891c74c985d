// Stream assets: raw bytes kept in memory and stored unchanged; the eight kinds, three of which
// build a game-data component from their bytes on first use.

#include <algorithm>
#include <new>
#include <vector>

#include "definitions/Vantrel.AssetsManager.Internal.h"
#include "rtl/zip.h"
#include "rtl/zlib_streams.h"
#include "utils/Vantrel.Utils.Dialogue.System.h"
#include "utils/Vantrel.Utils.Inventory.h"
#include "utils/Vantrel.Utils.SkillSystem.h"

namespace vantrel {

RTL_DEFINE_CLASS_META(TVantrelStreamAsset, "Vantrel.AssetsManager", TVantrelStreamAssetClass)

#define VANTREL_DEFINE_STREAM_KIND(TName, ...)                                                                \
  RTL_DEFINE_CLASS_META(TName, "Vantrel.AssetsManager", TName::TMetaClass)                                   \
  const std::vector<std::string>& TName::ClassExtensions() {                                                 \
    static const std::vector<std::string> extensions{__VA_ARGS__};                                           \
    return extensions;                                                                                       \
  }

VANTREL_DEFINE_STREAM_KIND(TVantrelAudioAsset, ".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it", ".m3u",
                           ".midi", ".mod", ".mp2", ".mp3", ".ogg", ".pls", ".s3m", ".vag", ".wav", ".wax", ".wma",
                           ".xm", ".xma")
VANTREL_DEFINE_STREAM_KIND(TVantrelVideoAsset, ".mp4", ".mpg", ".mpeg")
VANTREL_DEFINE_STREAM_KIND(TVantrelMiscAsset, ".txt", ".json", ".xml", ".pdf")
VANTREL_DEFINE_STREAM_KIND(TVantrelDialogueAsset, ".dlg", ".dia")
VANTREL_DEFINE_STREAM_KIND(TVantrelInventoryAsset, ".iff")
VANTREL_DEFINE_STREAM_KIND(TVantrelScriptAsset, ".pas")
VANTREL_DEFINE_STREAM_KIND(TVantrelPrefabAsset, ".prefab", ".prefabz")
VANTREL_DEFINE_STREAM_KIND(TVantrelSkillsAsset, ".ssf")

#undef VANTREL_DEFINE_STREAM_KIND

// ---- the kinds' class-level import ----

TVantrelAsset* TVantrelStreamAssetClass::ImportFromStream(TVantrelAssetsGroup* AGroup, const std::string& AFilename,
                                                          rtl::TStream* AStream, TAssetImportFlags AFlags) const {
  return AGroup && AStream ? ImportNewAsset(*AGroup, AFilename, AStream, AFlags) : nullptr;
}

// ---- TVantrelStreamAsset ----

TVantrelStreamAsset::TVantrelStreamAsset(TVantrelAssetsGroup* AGroup)
    : TVantrelAsset(AGroup), FStream(rtl::New<rtl::TMemoryStream>()) {}

TVantrelStreamAsset::~TVantrelStreamAsset() = default;

// Memory running out anywhere in the import is the system's exception, raised once the guard has
// undone it.
void TVantrelStreamAsset::ImportFromStream(const std::string& AFilename, rtl::TStream* AStream, TAssetImportFlags) try {
  if (AFilename.empty())
    throw EVantrelAssetsException("AssetsManager.AudioAsset - filename empty");
  const std::string name = detail::BareName(AFilename);
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  if (ext.size() < 2 || ext[0] != '.')
    throw EVantrelAssetsException("AssetsManager.AudioAsset exception - invalid file extension");
  const std::string lower = LowerCase(ext);
  if (!AssetClass().IsExtensionSupported(lower))
    throw EVantrelAssetsException(rtl::Format("AssetsManager.AudioAsset - unsupported file format \"%s\"", {lower}));
  // The new bytes are read aside, before the package is locked, and take the old ones' place only
  // when the save that follows succeeds: a refused or failed import leaves the asset, and what its
  // package stored, as they were.
  TImportGuard guard(*this);
  SetFilename(name);
  SetExtension(lower);
  if (AStream) {
    // Afterwards the guard keeps the old bytes, until the import has ended.
    guard.KeepPayload(std::exchange(FStream, ReadPayloadSource(*AStream, PayloadPath(GetArchivePath()))),
                      [this](rtl::TOwned<rtl::TMemoryStream>& AOld) { std::swap(FStream, AOld); });
    ClearPayloadError();
  }
  SetCached(true);
  TVantrelAssetsPackage* package = Package();
  if (package && package->Manager()) {
    // The source is read: only now does the import lock the package.
    guard.BeginWrites();
    SaveToArchive(package->GetArchive(), Group()->GetGroupPath());
    if (PayloadError().empty())
      guard.DropOldPayload();
  }
  guard.Commit();
} catch (const std::bad_alloc&) {
  detail::RaiseImportOutOfMemory(AFilename);
}

// The source from its position to its end. Beyond the zip-entry cap, which the save would refuse,
// it is refused before anything is copied when the source knows its size, else as soon as the copy
// passes the cap; a known size is reserved at once, so the bytes are kept once.
rtl::TOwned<rtl::TMemoryStream> TVantrelStreamAsset::ReadPayloadSource(rtl::TStream& ASource,
                                                                       const std::string& APath) {
  constexpr int64_t Chunk = 1'048'576;
  const int64_t limit = rtl::GetMaxZipEntrySize();
  const int64_t size = ASource.GetSize();
  const int64_t left = size < 0 ? -1 : std::max<int64_t>(0, size - ASource.GetPosition());
  CheckPayloadFits(APath, left);
  rtl::TOwned<rtl::TMemoryStream> bytes(rtl::New<rtl::TMemoryStream>());
  if (left >= 0)
    bytes->SetCapacity(left);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(left, 1, Chunk)));
  for (int64_t count; (count = ASource.Read(buffer.data(), static_cast<int64_t>(buffer.size()))) > 0;) {
    if (bytes->GetSize() + count > limit)
      throw EVantrelAssetsException(
          rtl::Format("Asset entry '%s' of more than %d bytes is not saved: it exceeds %s",
                      {APath, limit, rtl::SizeLimitText(limit, "a zip entry", "rtl::SetMaxZipEntrySize")}));
    bytes->WriteBuffer(buffer.data(), count);
  }
  bytes->SetPosition(0);
  return bytes;
}

void TVantrelStreamAsset::SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) {
  TStoreGuard guard(*this);
  if (!guard.Active() || !AArchive)
    return;
  TVantrelAsset::SaveToArchive(AArchive, AGroupPath);
  // Bytes the package could not read are not replaced by the empty stream that stands for them.
  if (PayloadError().empty())
    WritePayload(*AArchive, AGroupPath, *FStream);
  GroupNeeded(*AArchive);
  guard.Stored();
}

void TVantrelStreamAsset::CheckSavable(const std::string& AGroupPath) const {
  TVantrelAsset::CheckSavable(AGroupPath);
  if (PayloadError().empty())
    CheckPayloadFits(PayloadPath(AGroupPath + "/" + Id().ToString()), FStream->GetSize());
}

void TVantrelStreamAsset::LoadPayload(TVantrelArchiveReference* AArchive, const std::string& APath) {
  const std::string path = PayloadPath(APath);
  if (!AArchive || !AArchive->FileExists(path))
    return;
  // Read straight into the asset's bytes: a copy in between would keep the payload twice.
  rtl::TZipHeader header;
  FStream->Clear();
  AArchive->ReadToStream(path, FStream.get(), header);
}

int64_t TVantrelStreamAsset::GetSize() const {
  return TVantrelAsset::GetSize() + FStream->GetSize();
}

rtl::TMemoryStream* TVantrelStreamAsset::Stream() const {
  CheckPayload();
  return FStream.get();
}

rtl::TMemoryStream* TVantrelStreamAsset::RewoundBytes() const {
  CheckPayload();
  if (FStream->GetSize() == 0)
    return nullptr;
  FStream->SetPosition(0);
  return FStream.get();
}

// ---- game data ----

template <class TComponentKind> TVantrelGameDataAsset<TComponentKind>::~TVantrelGameDataAsset() {
  rtl::FreeAndNil(FComponent);
}

// Made once, from the bytes the asset keeps then, and kept also when reading them fails (the error
// reaches the caller). Later bytes (a re-import, a payload read) never reach it: callers keep the
// component and what it made (a dialogue, an item template), which must stay valid and unchanged
// for as long as the asset lives. A caller wanting the new content reads the bytes into a
// component of its own, or through a new asset.
template <class TComponentKind> TComponentKind* TVantrelGameDataAsset<TComponentKind>::Built() {
  rtl::TMemoryStream* bytes = RewoundBytes();
  if (!FComponent && bytes) {
    FComponent = rtl::New<TComponentKind>(nullptr);
    FComponent->LoadFromStream(bytes);
  }
  return FComponent;
}

template class TVantrelGameDataAsset<TVantrelDialogueSystem>;
template class TVantrelGameDataAsset<TVantrelInventory>;
template class TVantrelGameDataAsset<TVantrelSkillSystem>;

} // namespace vantrel
