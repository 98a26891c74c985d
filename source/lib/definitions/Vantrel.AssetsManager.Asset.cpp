// The asset base: its metaclass, identity, sub-groups, descriptor and the generic archive read and
// write; and the unit's start-up.

#include <algorithm>
#include <new>

#include "definitions/Vantrel.AssetsManager.Internal.h"
#include "rtl/log.h"
#include "rtl/net_encoding.h"
#include "rtl/scope_exit.h"
#include "rtl/zip.h"
#include "rtl/zlib_streams.h"

namespace vantrel {

RTL_DEFINE_CLASS_META(TVantrelAsset, "Vantrel.AssetsManager", TVantrelAssetClass,
                      &TVantrelAsset::RegisterProperties)

namespace {

int AssetsManagerInitCount = 0;

[[noreturn]] void RaiseAbstract() {
  throw rtl::EAbstractError("Abstract Error");
}

} // namespace

// ---- the metaclass ----

int TVantrelAssetClass::GetGroupId() const {
  RaiseAbstract();
}

std::string TVantrelAssetClass::GetGroupDescr() const {
  RaiseAbstract();
}

const std::vector<std::string>& TVantrelAssetClass::GetSupportedExtensions() const {
  RaiseAbstract();
}

bool TVantrelAssetClass::IsExtensionSupported(const std::string& AExt) const {
  const std::vector<std::string>& list = GetSupportedExtensions();
  return std::find(list.begin(), list.end(), AExt) != list.end();
}

std::string TVantrelAssetClass::GetDescriptorPath(const std::string& APath) const {
  return APath + "/asset.json";
}

TVantrelAsset* TVantrelAssetClass::ImportFromFile(TVantrelAssetsGroup* AGroup, const std::string& AFilename,
                                                  TAssetImportFlags AFlags) const {
  // Reading needs no write access: a read-only media file imports too.
  rtl::TFileStream stream(AFilename, rtl::fmOpenRead | rtl::fmShareDenyNone);
  return ImportFromStream(AGroup, AFilename, &stream, AFlags);
}

TVantrelAsset* TVantrelAssetClass::ImportFromStream(TVantrelAssetsGroup*, const std::string&, rtl::TStream*,
                                                    TAssetImportFlags) const {
  RaiseAbstract();
}

TVantrelAsset* TVantrelAssetClass::ImportNewAsset(TVantrelAssetsGroup& AGroup, const std::string& AFilename,
                                                  rtl::TStream* AStream, TAssetImportFlags AFlags) const {
  rtl::TOwned<TVantrelAsset> asset(CreateAsset(&AGroup));
  asset->ImportFromStream(AFilename, AStream, AFlags);
  AGroup.Assets().Add(asset->Id(), asset.get());
  return asset.release();
}

TVantrelAsset* TVantrelAssetClass::LoadFromArchive(TVantrelArchiveReference* AArchive,
                                                   TVantrelAssetsGroup* AGroup,
                                                   const std::string& APath) const {
  return TVantrelAsset::LoadFromArchive(AArchive, AGroup, APath);
}

TVantrelAsset* TVantrelAssetClass::CreateAsset(TVantrelAssetsGroup* AGroup) const {
  auto* asset = rtl::CheckedCast<TVantrelAsset>(NewInstance());
  asset->FGroup = AGroup;
  return rtl::Construct(asset);
}

const std::vector<const TVantrelAssetClass*>& TVantrelAssetClass::StandardClasses() {
  static const std::vector<const TVantrelAssetClass*> classes{
      &TVantrelModelAsset::StaticClass(),     &TVantrelTextureAsset::StaticClass(),
      &TVantrelAudioAsset::StaticClass(),     &TVantrelVideoAsset::StaticClass(),
      &TVantrelMiscAsset::StaticClass(),      &TVantrelDialogueAsset::StaticClass(),
      &TVantrelInventoryAsset::StaticClass(), &TVantrelScriptAsset::StaticClass(),
      &TVantrelPrefabAsset::StaticClass(),    &TVantrelSkillsAsset::StaticClass()};
  return classes;
}

const TVantrelAssetClass* TVantrelAssetClass::GetSupportedAssetClass(const std::string& AExt) {
  for (const TVantrelAssetClass* assetClass : StandardClasses())
    if (assetClass->IsExtensionSupported(AExt))
      return assetClass;
  return nullptr;
}

// ---- TVantrelAsset ----

TVantrelAsset::TVantrelAsset(TVantrelAssetsGroup* AGroup)
    : FGroup(AGroup), FSubGroups(rtl::New<TVantrelAssetsGroupCollection>(this)), FId(rtl::TGUID::NewGuid()) {}

void TVantrelAsset::BeforeDestruction() {
  FSubGroups.reset();
  inherited::BeforeDestruction();
}

TVantrelAsset::~TVantrelAsset() = default;

void TVantrelAsset::RegisterProperties(rtl::TPropertyList& AList) {
  AList.Add("SubGroups", &TVantrelAsset::SubGroups, &TVantrelAsset::SetSubGroups);
}

void TVantrelAsset::SetSubGroups(const TVantrelAssetsGroupCollection* AValue) {
  FSubGroups->Assign(AValue);
}

TVantrelAssetsPackage* TVantrelAsset::Package() const {
  if (!FGroup || !FGroup->Collection())
    return nullptr;
  return static_cast<TVantrelAssetsGroupCollection*>(FGroup->Collection())->TryPackage();
}

TVantrelAssetsGroup* TVantrelAsset::AddSubGroup(const TVantrelAssetClass& AClass) {
  if (!FSubGroups)
    return nullptr;
  const std::string descr = AClass.GetGroupDescr();
  if (TVantrelAssetsGroup* found = FSubGroups->Find(descr))
    return found;
  auto* group = static_cast<TVantrelAssetsGroup*>(FSubGroups->Add());
  group->SetOwnerAsset(this);
  group->Initialize(&AClass);
  group->SetDisplayName(descr);
  return group;
}

void TVantrelAsset::RemoveSubGroup(int AIdx) {
  if (TVantrelAssetsGroup* group = GetSubGroup(AIdx))
    group->Free();
}

void TVantrelAsset::RemoveSubGroup(const std::string& ADescr) {
  if (TVantrelAssetsGroup* group = GetSubGroup(ADescr))
    group->Free();
}

void TVantrelAsset::ClearSubGroup(int AIdx) {
  if (TVantrelAssetsGroup* group = GetSubGroup(AIdx))
    group->Clear(false);
}

TVantrelAssetsGroup* TVantrelAsset::GetSubGroup(int AIdx) const {
  if (!FSubGroups || AIdx < 0 || AIdx >= FSubGroups->Count())
    return nullptr;
  return FSubGroups->Items(AIdx);
}

TVantrelAssetsGroup* TVantrelAsset::GetSubGroup(const std::string& ADescr) const {
  return FSubGroups ? FSubGroups->Find(ADescr) : nullptr;
}

int TVantrelAsset::GetSubGroupIndex(const std::string& ADescr) const {
  return FSubGroups ? FSubGroups->IndexOf(ADescr) : -1;
}

int TVantrelAsset::GetSubGroupIndex(const TVantrelAssetsGroup* ASubGroup) const {
  if (!FSubGroups)
    return -1;
  for (int i = 0; i < FSubGroups->Count(); ++i)
    if (FSubGroups->Items(i) == ASubGroup)
      return i;
  return -1;
}

TVantrelAssetsGroup* TVantrelAsset::GetSubGroupByExtension(const std::string& AExt) const {
  return FSubGroups ? detail::GroupByExtension(*FSubGroups, AExt) : nullptr;
}

TVantrelAsset* TVantrelAsset::FindSubAsset(const std::string& AFilename, bool AStrictFilename) const {
  TVantrelAssetsGroup* group = GetSubGroupByExtension(rtl::TPath::GetExtension(AFilename));
  return group ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

TVantrelAsset* TVantrelAsset::AddSubAssetFromFile(const std::string& AFilename) {
  if (!FSubGroups)
    return nullptr;
  const std::string ext = rtl::TPath::GetExtension(AFilename);
  TVantrelAssetsGroup* group = GetSubGroupByExtension(ext);
  if (!group) {
    const TVantrelAssetClass* assetClass = TVantrelAssetClass::GetSupportedAssetClass(LowerCase(ext));
    if (!assetClass)
      throw EVantrelAssetsException(
          rtl::Format("no valid asset subgroup for this media type found: %s [\"%s\"]", {AFilename, ext}));
    group = AddSubGroup(*assetClass);
    if (!group)
      throw EVantrelAssetsException(
          rtl::Format("no valid asset subgroup for this media type added: %s [\"%s\"]", {AFilename, ext}));
  }
  return group->GetAssetFromFile(AFilename, false);
}

TVantrelAssetsGroup* TVantrelAsset::RequireSubGroup(int AIdx, const std::string& AWhat) const {
  TVantrelAssetsGroup* group = GetSubGroup(AIdx);
  if (!group)
    throw EVantrelAssetsException(rtl::Format("invalid group name \"%d\" for asset \"%s\"", {AIdx, AWhat}));
  return group;
}

TVantrelAsset* TVantrelAsset::GetSubAssetFromId(int ASubGroup, const rtl::TGUID& AId) {
  return RequireSubGroup(ASubGroup, AId.ToString())->GetAssetFromId(AId);
}

TVantrelAsset* TVantrelAsset::GetSubAssetFromFile(int ASubGroup, const std::string& AFilename) {
  return RequireSubGroup(ASubGroup, AFilename)->GetAssetFromFile(AFilename, false);
}

TVantrelAsset* TVantrelAsset::GetSubAssetFromStream(int ASubGroup, const std::string& AFilename,
                                                    rtl::TStream* AStream) {
  return RequireSubGroup(ASubGroup, AFilename)->GetAssetFromStream(AFilename, AStream, false);
}

// ---- archive ----

std::string TVantrelAsset::GetArchivePath() const {
  return (FGroup ? FGroup->GetGroupPath() : std::string()) + "/" + FId.ToString();
}

std::string TVantrelAsset::PayloadPath(const std::string& APath) const {
  return APath + "/" + detail::BareName(FFilename);
}

std::string TVantrelAsset::WriteSubject() const {
  return rtl::Format("asset \"%s\"", {FFilename});
}

std::string TVantrelAsset::NameInArchive(TVantrelArchiveReference& AArchive) const {
  try {
    const std::string path = AssetClass().GetDescriptorPath(GetArchivePath());
    if (!AArchive.FileExists(path))
      return {};
    const std::unique_ptr<rtl::TJSONObject> json = detail::ReadEntryObject(AArchive, path);
    return json && TCustomDef::HasJSONValue(*json, "Filename")
               ? rtl::TNetEncoding::URL().Decode(TCustomDef::GetJSONString(*json, "Filename"))
               : std::string();
  } catch (const std::exception&) {
    // A descriptor that cannot be read names nothing: the refusal names the asset one way.
    return {};
  }
}

void TVantrelAsset::WriteDescriptor(TVantrelArchiveReference& AArchive) {
  const TWriteSubject subject(WriteSubject(), [this, &AArchive] { return NameInArchive(AArchive); });
  const std::string path = AssetClass().GetDescriptorPath(GetArchivePath());
  detail::ReplaceEntryText(AArchive, path, DescriptorText(path));
}

bool TVantrelAsset::DescriptorAsBase(TVantrelArchiveReference& AArchive) const {
  const std::string path = AssetClass().GetDescriptorPath(GetArchivePath());
  const std::string text = DescriptorText(path);
  rtl::TBytesStream stream(rtl::TBytes(text.begin(), text.end()));
  return AArchive.IsAsBase(stream, path);
}

void TVantrelAsset::GroupNeeded(TVantrelArchiveReference& AArchive) {
  if (FGroup && AArchive.ChangeWroteUnder(GetArchivePath() + "/"))
    FGroup->WriteDescriptor(AArchive, true);
}

bool TVantrelAsset::PayloadAtHand() {
  return FPayloadError.empty();
}

std::string TVantrelAsset::DescriptorText(const std::string& APath) const {
  std::unique_ptr<rtl::TJSONObject> json = ToJSON();
  json->AddPair("path", APath);
  return json->ToJSON();
}

void TVantrelAsset::CheckPayloadFits(const std::string& APath, int64_t ASize) {
  const int64_t limit = rtl::GetMaxZipEntrySize();
  if (ASize > limit)
    throw EVantrelAssetsException(
        rtl::Format("Asset entry '%s' of %d bytes is not saved: it exceeds %s",
                    {APath, ASize, rtl::SizeLimitText(limit, "a zip entry", "rtl::SetMaxZipEntrySize")}));
}

void TVantrelAsset::WritePayload(TVantrelArchiveReference& AArchive, const std::string& AGroupPath,
                                 rtl::TStream& AData) {
  const std::string path = PayloadPath(AGroupPath + "/" + FId.ToString());
  CheckPayloadFits(path, AData.GetSize());
  const TWriteSubject subject(WriteSubject(), [this, &AArchive] { return NameInArchive(AArchive); });
  AArchive.ReplaceFromStream(AData, path);
}

void TVantrelAsset::SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& /*AGroupPath*/) {
  if (!AArchive)
    return;
  // Each entry by the archive's decision: one the package did not change stays as the file contains
  // it; where anything of the asset is written, the kind's GroupNeeded asks for its group.
  WriteDescriptor(*AArchive);
  for (int i = 0; i < FSubGroups->Count(); ++i)
    FSubGroups->Items(i)->SaveToArchive(AArchive);
}

void TVantrelAsset::CheckSavable(const std::string& /*AGroupPath*/) const {
  for (int i = 0; i < FSubGroups->Count(); ++i)
    FSubGroups->Items(i)->CheckSavable();
}

void TVantrelAsset::LoadPayload(TVantrelArchiveReference*, const std::string&) {}

void TVantrelAsset::UpdateInArchive() {
  TVantrelAssetsPackage* package = Package();
  if (!package || !package->Manager() || !package->Manager()->ArchiveReferences())
    return;
  if (Importing())
    return;
  TVantrelArchiveReference* archive = package->GetArchive();
  // The descriptor and the payload are one change: a kill between them never leaves the asset
  // described without its payload. The package writes itself whole where its file is gone.
  TVantrelArchiveReference::TChange change(archive, package);
  SaveToArchive(archive, FGroup->GetGroupPath());
  change.Commit();
}

void TVantrelAsset::CheckPayload() const {
  if (!FPayloadError.empty())
    throw EVantrelAssetPayloadError(FPayloadError);
}

TVantrelAsset* TVantrelAsset::LoadFromArchive(TVantrelArchiveReference* AArchive, TVantrelAssetsGroup* AGroup,
                                              const std::string& APath, const detail::TEntryNames* ANames) {
  if (!AArchive || !AGroup)
    return nullptr;
  const std::string descriptorPath = APath + "/asset.json";
  if (!AArchive->FileExists(descriptorPath))
    return nullptr;
  std::unique_ptr<rtl::TJSONObject> json = detail::ReadDescriptor(*AArchive, descriptorPath);
  // A descriptor that is no JSON object, or names no asset class, describes no asset.
  if (!json || !json->GetValue("Type"))
    return nullptr;
  const TVantrelAssetClass* assetClass = detail::AssetClassByName(TCustomDef::GetJSONString(*json, "Type"));
  if (!assetClass)
    return nullptr;

  rtl::TOwned<TVantrelAsset> created(assetClass->CreateAsset(AGroup));
  created->FState = TAssetState::asLoading;
  created->FromJSON(*json);
  TVantrelAsset* asset = nullptr;
  // A refused class raises here; the new asset is freed by its owner on the way out.
  if (AGroup->AddAsset(created.get()))
    asset = created.release();
  else
    asset = TakeOwnDescriptor(AGroup->GetAssetFromId(created->Id()), *json);
  created.reset();
  if (!asset)
    return nullptr;
  if (asset->FState == TAssetState::asLoading) {
    ++asset->FReadingFromArchive;
    TScopeExit loadEnd([asset] {
      --asset->FReadingFromArchive;
      asset->FState = TAssetState::asLoaded;
    });
    // A payload the archive cannot give (a refused or corrupt entry) fails only this asset: the
    // package opens, and the asset raises the error when its payload is asked for.
    try {
      asset->LoadPayload(AArchive, APath);
    } catch (const rtl::Exception& error) {
      asset->FPayloadError = rtl::Format("The payload of asset \"%s\" in \"%s\" cannot be read: %s",
                                         {asset->Filename(), APath, error.Message()});
      rtl::Log::d(asset->FPayloadError);
    }
  }
  if (ANames) {
    asset->LoadSubAssets(*AArchive, APath, *ANames);
  } else {
    const detail::TEntryNames names(AArchive->GetFileNames());
    asset->LoadSubAssets(*AArchive, APath, names);
  }
  return asset;
}

TVantrelAsset* TVantrelAsset::TakeOwnDescriptor(TVantrelAsset* AInGroup,
                                                const rtl::TJSONObject& ADescriptor) {
  if (!AInGroup)
    return nullptr;
  // An asset a reference made by its id before its descriptor was read (a model's payload reads
  // ahead of its own sub-groups) knows only what the reference stored, which may be an older name:
  // its descriptor is what the asset is now, and the payload lies under that name.
  if (AInGroup->FState == TAssetState::asUndef) {
    AInGroup->FState = TAssetState::asLoading;
    AInGroup->FromJSON(ADescriptor);
    return AInGroup;
  }
  // A second descriptor of one id: the asset read first stays.
  AInGroup->FState = TAssetState::asLoaded;
  return AInGroup;
}

void TVantrelAsset::LoadSubAssets(TVantrelArchiveReference& AArchive, const std::string& APath,
                                  const detail::TEntryNames& ANames) {
  // The sub-groups the asset made itself (a model's standard ones) are not made from the file, yet
  // the file contains their descriptors, which the package writes again: each is read here, as every
  // other group's is, so that a later write compares it by its value (another writer's layout is
  // no change) and not by the bytes the file happened to contain.
  for (int i = 0; FSubGroups && i < FSubGroups->Count(); ++i) {
    const std::string descriptorPath =
        TVantrelAssetsGroup::GetDescriptorPath(APath + "/" + FSubGroups->Items(i)->GetDisplayName());
    if (!AArchive.FileExists(descriptorPath))
      continue;
    // One that cannot be read fails no open (the package needs nothing from it): its writes then
    // compare its bytes.
    try {
      detail::ReadDescriptor(AArchive, descriptorPath);
    } catch (const rtl::Exception& error) {
      rtl::Log::d(rtl::Format("The descriptor \"%s\" cannot be read: %s", {descriptorPath, error.Message()}));
    }
  }
  const size_t depth = detail::SplitPath(APath).size();
  for (const std::string* name : ANames.WithPrefix(APath)) {
    const std::vector<std::string> parts = detail::SplitPath(*name);
    if (parts.size() != depth + 3 || parts.back() != "asset.json")
      continue;
    const std::string& subName = parts[depth];
    const std::string subPath = APath + "/" + subName;
    TVantrelAssetsGroup* group = GetSubGroup(subName);
    if (!group && AArchive.FileExists(TVantrelAssetsGroup::GetDescriptorPath(subPath))) {
      group = TVantrelAssetsGroup::LoadFromArchive(FSubGroups.get(), &AArchive, subPath);
      if (group)
        group->SetOwnerAsset(this);
    }
    if (group)
      LoadFromArchive(&AArchive, group, detail::JoinPath(parts, parts.size() - 1), &ANames);
  }
}

// ---- import ----

void TVantrelAsset::ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags) {
  rtl::TFileStream stream(AFilename, rtl::fmOpenRead | rtl::fmShareDenyNone);
  ImportFromStream(AFilename, &stream, AFlags);
}

void TVantrelAsset::ImportFromStream(const std::string&, rtl::TStream*, TAssetImportFlags) {
  RaiseAbstract();
}

int64_t TVantrelAsset::GetSize() const {
  return InstanceSize() + 2 * static_cast<int64_t>(FFilename.size());
}

std::string TVantrelAsset::Log(const std::string& AIndent) const {
  std::string result = AIndent + FFilename + " (" + FExtension + ")\r\n";
  for (int i = 0; i < FSubGroups->Count(); ++i)
    result += FSubGroups->Items(i)->Log(AIndent + AIndent);
  return result;
}

std::unique_ptr<rtl::TJSONObject> TVantrelAsset::ToJSON() const {
  auto result = rtl::TJSONObject::Create();
  result->AddPair("Type", ClassType().QualifiedName());
  result->AddPair("Id", FId.ToString());
  result->AddPair("Version", "1.3");
  result->AddPair("Filename", rtl::TNetEncoding::URL().Encode(FFilename));
  result->AddPair("Extension", DescriptorExtension());
  return result;
}

void TVantrelAsset::FromJSON(const rtl::TJSONObject& AValue) {
  if (!AValue.GetValue("Id"))
    throw EVantrelAssetsException("failed to load asset - id not set");
  // A malformed id is an error, not the empty id: two corrupt descriptors of a group would
  // otherwise read as one asset and the second would be dropped as a duplicate.
  FId = rtl::TGUID::Create(TCustomDef::GetJSONValueText(AValue, "Id"));
  FIdMadeHere = false;
  if (TCustomDef::HasJSONValue(AValue, "Filename"))
    FFilename = rtl::TNetEncoding::URL().Decode(TCustomDef::GetJSONString(AValue, "Filename"));
  if (TCustomDef::HasJSONValue(AValue, "Extension"))
    FExtension = TCustomDef::GetJSONString(AValue, "Extension");
}

// ---- the save bracket ----

TVantrelAsset::TStoreGuard::TStoreGuard(TVantrelAsset& AAsset)
    : FAsset(AAsset), FPrevious(AAsset.FState), FActive(AAsset.FState != TAssetState::asStoring) {
  if (FActive)
    FAsset.FState = TAssetState::asStoring;
}

TVantrelAsset::TStoreGuard::~TStoreGuard() {
  if (FActive)
    FAsset.FState = FStored ? TAssetState::asStored : FPrevious;
}

// ---- the import bracket ----

[[noreturn]] void detail::RaiseImportOutOfMemory(const std::string& AName) {
  std::string message;
  try {
    message = rtl::Format("Asset \"%s\" is not imported: out of memory", {AName});
  } catch (const std::bad_alloc&) {
    // Short enough to be kept without an allocation.
    message = "Out of memory";
  }
  throw rtl::EOutOfMemory(std::move(message));
}

namespace {

// The archive an import into the asset's package saves to; nullptr outside a package.
TVantrelArchiveReference* ImportArchive(const TVantrelAsset& AAsset) {
  TVantrelAssetsPackage* package = AAsset.Package();
  return package && package->Manager() ? package->GetArchive() : nullptr;
}

} // namespace

TVantrelAsset::TImportGuard::TImportGuard(TVantrelAsset& AAsset)
    : FAsset(AAsset), FFilename(AAsset.FFilename), FExtension(AAsset.FExtension),
      FPayloadError(AAsset.FPayloadError), FCached(AAsset.FCached), FArchive(ImportArchive(AAsset)) {
  ++FAsset.FImporting;
}

void TVantrelAsset::TImportGuard::BeginWrites() {
  if (FChange)
    return;
  // The package making the change writes itself whole where its file is gone.
  FChange.emplace(FArchive, FArchive ? FAsset.Package() : nullptr);
}

void TVantrelAsset::TImportGuard::DropOldPayload() {
  BeginWrites();
  TVantrelArchiveReference* archive = FChange->Archive();
  if (!archive || FFilename.empty())
    return;
  const std::string folder = FAsset.GetArchivePath();
  const std::string old = folder + "/" + detail::BareName(FFilename);
  // The archive matches names ignoring ASCII case: the old name in another case names the new entry.
  if (rtl::LowerCase(old) != rtl::LowerCase(FAsset.PayloadPath(folder))) {
    const TWriteSubject subject(FAsset.WriteSubject(),
                                [this, archive] { return FAsset.NameInArchive(*archive); });
    archive->DeleteFile(old);
  }
}

void TVantrelAsset::TImportGuard::Commit() {
  if (FChange)
    FChange->Commit();
  FCommitted = true;
  // The change is over: the archive's lock goes before the old payload, whose letting go may tell
  // the package's watchers. The import stands from here on, so nothing after raises: an old payload
  // that cannot be let go for want of memory is only freed.
  FChange.reset();
  if (FPayload) {
    try {
      FPayload->LetGo();
    } catch (const std::bad_alloc&) {
    }
  }
}

TVantrelAsset::TImportGuard::~TImportGuard() {
  --FAsset.FImporting;
  if (!FCommitted) {
    // 1. The kind's old payload goes back.
    if (FPayload)
      FPayload->PutBack();
    // 2. The names and flags that go with it.
    FAsset.FFilename = std::move(FFilename);
    FAsset.FExtension = std::move(FExtension);
    FAsset.FPayloadError = std::move(FPayloadError);
    FAsset.FCached = FCached;
  }
  // 3. The archive: an uncommitted change writes back what the archive contained; then its lock goes.
  FChange.reset();
}

// ---- unit start-up ----

namespace {

std::vector<rtl::TClass*> AssetUnitClasses() {
  return {&TVantrelAsset::StaticClass(),          &TVantrelTextureAsset::StaticClass(),
          &TVantrelModelAsset::StaticClass(),     &TVantrelStreamAsset::StaticClass(),
          &TVantrelAudioAsset::StaticClass(),     &TVantrelVideoAsset::StaticClass(),
          &TVantrelMiscAsset::StaticClass(),      &TVantrelDialogueAsset::StaticClass(),
          &TVantrelInventoryAsset::StaticClass(), &TVantrelScriptAsset::StaticClass(),
          &TVantrelPrefabAsset::StaticClass(),    &TVantrelSkillsAsset::StaticClass(),
          &TVantrelAssetsManager::StaticClass()};
}

} // namespace

void InitializeAssetsManager() {
  if (AssetsManagerInitCount++ > 0)
    return;
  for (rtl::TClass* assetClass : AssetUnitClasses())
    rtl::RegisterClass(*assetClass);
}

void FinalizeAssetsManager() {
  if (AssetsManagerInitCount == 0 || --AssetsManagerInitCount > 0)
    return;
  for (rtl::TClass* assetClass : AssetUnitClasses())
    rtl::UnRegisterClass(*assetClass);
}

} // namespace vantrel
