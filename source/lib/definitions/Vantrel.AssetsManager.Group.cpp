// Asset groups and group collections, and the helpers the unit's sources share.

#include "definitions/Vantrel.AssetsManager.Internal.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "rtl/log.h"
#include "rtl/sysutils.h"

namespace vantrel {

// Provides the asset group, which keeps a dictionary of assets of one asset class keyed by id, and
// the collection that holds groups under either a package or an asset, plus path, JSON and
// archive-entry helpers the unit's sources share. A group finds its package through its
// collection's owner and sends every add, remove, clear and assign to that package as a
// before/after event pair. Removing an asset from the dictionary frees it through the dictionary's
// notify callback, so clearing the dictionary also destroys the assets. Groups are read from and
// written to an archive as a JSON descriptor under the group path, followed by each asset's own
// entries.
RTL_DEFINE_CLASS(TVantrelAssetDictionary, "Vantrel.AssetsManager")
RTL_DEFINE_CLASS(TVantrelAssetsGroup, "Vantrel.AssetsManager", &TVantrelAssetsGroup::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelAssetsGroupCollection, "Vantrel.AssetsManager")

// ---- shared helpers ----

namespace detail {

// Treats both '/' and '\\' as separators and drops empty parts, so "a//b\\c/" gives ["a","b","c"].
std::vector<std::string> SplitPath(const std::string& APath) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : APath) {
    if (c == '/' || c == '\\') {
      if (!part.empty())
        parts.push_back(std::move(part));
      // The moved-from string is left in an unspecified state, so it is cleared before new
      // characters are appended.
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty())
    parts.push_back(std::move(part));
  return parts;
}

// Joins at most ACount parts with '/', stopping early if there are fewer parts; for ["a","b","c"]
// and 2 it gives "a/b", and a count of 0 gives "".
std::string JoinPath(const std::vector<std::string>& AParts, size_t ACount) {
  std::string result;
  for (size_t i = 0; i < ACount && i < AParts.size(); ++i) {
    if (i > 0)
      result += '/';
    result += AParts[i];
  }
  return result;
}

// Keeps the text after the last '/' or '\\', so "tex/wood.png" gives "wood.png"; a name with no
// separator comes back unchanged.
std::string BareName(const std::string& AFilename) {
  const size_t slash = AFilename.find_last_of("/\\");
  return slash == std::string::npos ? AFilename : AFilename.substr(slash + 1);
}

// The extension is lowercased before each group's class is asked about it, and the first group in
// collection order that supports it wins; groups with no asset class are skipped.
TVantrelAssetsGroup* GroupByExtension(const TVantrelAssetsGroupCollection& ACollection, const std::string& AExt) {
  const std::string ext = LowerCase(AExt);
  for (int i = 0; i < ACollection.Count(); ++i) {
    TVantrelAssetsGroup* group = ACollection.Items(i);
    if (group->AssetClass() && group->AssetClass()->IsExtensionSupported(ext))
      return group;
  }
  return nullptr;
}

// Gives nullptr both for an unregistered name and for a registered class that does not derive from
// TVantrelAsset.
const TVantrelAssetClass* AssetClassByName(const std::string& AName) {
  rtl::TClass* found = rtl::GetClass(AName);
  if (!found || !found->InheritsFrom(TVantrelAsset::StaticClass()))
    return nullptr;
  return dynamic_cast<const TVantrelAssetClass*>(found);
}

std::string ReadEntryText(TVantrelArchiveReference& AArchive, const std::string& APath) {
  rtl::TBytesStream stream;
  rtl::TZipHeader header;
  AArchive.ReadToStream(APath, &stream, header);
  // Copies only GetSize() bytes rather than the whole byte buffer.
  return std::string(stream.Bytes().begin(), stream.Bytes().begin() + stream.GetSize());
}

std::unique_ptr<rtl::TJSONObject> ReadEntryObject(TVantrelArchiveReference& AArchive, const std::string& APath) {
  std::unique_ptr<rtl::TJSONValue> value = rtl::TJSONValue::ParseJSONValue(ReadEntryText(AArchive, APath));
  if (!value || !dynamic_cast<rtl::TJSONObject*>(value.get()))
    return nullptr;
  // The parsed value is released into a pointer to the object type only after the dynamic_cast has
  // shown it is one; arrays, numbers and parse failures all give nullptr.
  return std::unique_ptr<rtl::TJSONObject>(static_cast<rtl::TJSONObject*>(value.release()));
}

std::unique_ptr<rtl::TJSONObject> ReadDescriptor(TVantrelArchiveReference& AArchive, const std::string& APath) {
  const std::string text = ReadEntryText(AArchive, APath);
  std::unique_ptr<rtl::TJSONValue> value = rtl::TJSONValue::ParseJSONValue(text);
  if (!value || !dynamic_cast<rtl::TJSONObject*>(value.get()))
    return nullptr;
  std::unique_ptr<rtl::TJSONObject> object(static_cast<rtl::TJSONObject*>(value.release()));
  // Unlike ReadEntryObject, this reports the raw text and the parsed object to the archive, which
  // is why the text is kept in a local.
  AArchive.DescriptorRead(APath, text, *object);
  return object;
}

void ReplaceEntryText(TVantrelArchiveReference& AArchive, const std::string& APath, const std::string& AText) {
  rtl::TBytesStream stream(rtl::TBytes(AText.begin(), AText.end()));
  AArchive.ReplaceFromStream(stream, APath);
}

// Keeps the names in their given order and builds a separate index array sorted by name, so prefix
// lookups can binary-search without reordering the caller's list.
TEntryNames::TEntryNames(std::vector<std::string> ANames) : FNames(std::move(ANames)) {
  FSorted.resize(FNames.size());
  for (uint32_t i = 0; i < FSorted.size(); ++i)
    FSorted[i] = i;
  std::sort(FSorted.begin(), FSorted.end(), [this](uint32_t A, uint32_t B) { return FNames[A] < FNames[B]; });
}

// Binary-searches the sorted indices for the first name not less than the prefix, then walks
// forward while names still start with it. The result is then put back into the original order:
// for names ["b/x","a/y","b/a"] and prefix "b/", the walk finds indices [2,0], which are returned
// as "b/x","b/a".
std::vector<const std::string*> TEntryNames::WithPrefix(const std::string& APrefix) const {
  auto first = std::lower_bound(FSorted.begin(), FSorted.end(), APrefix,
                                [this](uint32_t AIndex, const std::string& AKey) { return FNames[AIndex] < AKey; });
  std::vector<uint32_t> found;
  for (auto it = first; it != FSorted.end() && FNames[*it].compare(0, APrefix.size(), APrefix) == 0; ++it)
    found.push_back(*it);
  std::sort(found.begin(), found.end());
  std::vector<const std::string*> result;
  result.reserve(found.size());
  for (uint32_t index : found)
    result.push_back(&FNames[index]);
  return result;
}

} // namespace detail

// ---- TVantrelAssetsGroup ----

TVantrelAssetsGroup::TVantrelAssetsGroup() {
  // The dictionary exists from construction so that every later lookup, add and clear has a notify
  // callback already attached.
  CreateDictionary();
}

void TVantrelAssetsGroup::BeforeDestruction() {
  // Clears without deleting in the archive: destroying a group in memory must not remove its
  // stored entries, but its assets still get freed through the dictionary notification.
  Clear(false);
  inherited::BeforeDestruction();
}

TVantrelAssetsGroup::~TVantrelAssetsGroup() = default;

void TVantrelAssetsGroup::RegisterProperties(rtl::TPropertyList& AList) {
  using T = TVantrelAssetsGroup;
  AList.Add("DisplayName", &T::GetDisplayName, &T::SetDisplayName);
  AList.Add("AssetClassName", &T::GetAssetClassName, &T::SetAssetClassName);
}

void TVantrelAssetsGroup::CreateDictionary() {
  FAssets.reset(rtl::New<TVantrelAssetDictionary>());
  // Every removal from the dictionary, including the removals done by Clear, goes through
  // AssetNotify, which is where assets get freed.
  FAssets->SetOnValueNotify([this](TVantrelAsset* const& AAsset, rtl::TCollectionNotification AAction) {
    AssetNotify(AAsset, AAction);
  });
}

// Sets the class before anything is loaded into the group; the dictionary is only recreated if it
// is missing.
void TVantrelAssetsGroup::Initialize(const TVantrelAssetClass* AAssetClass) {
  FAssetClass = AAssetClass;
  if (!FAssets)
    CreateDictionary();
}

void TVantrelAssetsGroup::SetDisplayName(const std::string& AValue) {
  // FDescr mirrors the display name and serves as the group's key for GroupIndex, GetGroupPath and
  // the JSON "Descr".
  FDescr = AValue;
  inherited::SetDisplayName(AValue);
}

void TVantrelAssetsGroup::AssetNotify(TVantrelAsset* AAsset, rtl::TCollectionNotification AAction) {
  // Only removals matter; additions are announced by the methods that perform them.
  if (AAction != rtl::TCollectionNotification::cnRemoved)
    return;
  // The before event carries the asset while it is still alive; the after event passes nullptr
  // because the asset has already been freed by then.
  Fire(TVantrelPackageEvent::AssetRemove, true, AAsset);
  AAsset->Free();
  Fire(TVantrelPackageEvent::AssetRemove, false, nullptr);
}

TVantrelAssetsPackage* TVantrelAssetsGroup::Package() const {
  // Package throws when the group has no collection, while TryPackage returns nullptr for callers
  // that can do without one.
  auto* collection = static_cast<TVantrelAssetsGroupCollection*>(Collection());
  if (!collection)
    throw rtl::Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
  return collection->Package();
}

TVantrelAssetsPackage* TVantrelAssetsGroup::TryPackage() const {
  auto* collection = static_cast<TVantrelAssetsGroupCollection*>(Collection());
  return collection ? collection->TryPackage() : nullptr;
}

int TVantrelAssetsGroup::GroupIndex() const {
  TVantrelAssetsPackage* package = TryPackage();
  // -1 when the group has no package; otherwise the package's index for this group's description.
  return package ? package->GetGroupIndex(FDescr) : -1;
}

void TVantrelAssetsGroup::Fire(TVantrelPackageEvent AEvent, bool ABefore, rtl::TObject* AItem) const {
  if (TVantrelAssetsPackage* package = TryPackage())
    package->Fire(AEvent, ABefore, AItem);
}

// Resolves the class lazily. With no class set, a group whose package index falls inside the
// standard class list takes and caches that entry; otherwise the base asset class name is returned
// without being cached.
std::string TVantrelAssetsGroup::GetAssetClassName() const {
  if (FAssetClass)
    return FAssetClass->Name();
  const int index = GroupIndex();
  const auto& standard = TVantrelAssetClass::StandardClasses();
  if (index >= 0 && index < static_cast<int>(standard.size())) {
    FAssetClass = standard[static_cast<size_t>(index)];
    return FAssetClass->Name();
  }
  return TVantrelAsset::StaticClass().Name();
}

// An unregistered name falls back to the base asset class. A registered name that is not an asset
// class leaves the current class unchanged.
void TVantrelAssetsGroup::SetAssetClassName(const std::string& AValue) {
  rtl::TClass* found = rtl::GetClass(AValue);
  if (!found) {
    FAssetClass = &TVantrelAsset::StaticClass();
    return;
  }
  if (const TVantrelAssetClass* assetClass = detail::AssetClassByName(AValue))
    FAssetClass = assetClass;
}

TVantrelAsset* TVantrelAssetsGroup::GetAssetFromId(const rtl::TGUID& AId) const {
  if (!FAssets)
    return nullptr;
  TVantrelAsset* const* found = FAssets->Find(AId);
  return found ? *found : nullptr;
}

TVantrelAsset* TVantrelAssetsGroup::FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const {
  if (!FAssets)
    return nullptr;
  // In non-strict mode both sides are reduced to bare names, so "textures/wood.png" matches an
  // asset stored as "other/wood.png". The first match in dictionary iteration order is returned.
  const std::string key = AStrictFilename ? AFilename : detail::BareName(AFilename);
  for (TVantrelAsset* asset : FAssets->Values()) {
    if (asset->Filename() == key)
      return asset;
    if (!AStrictFilename && detail::BareName(asset->Filename()) == key)
      return asset;
  }
  return nullptr;
}

// Two pictures of one file name in different folders are two assets: each keeps its own archive
// folder, and a model's texture refers to its asset by id, so both draw as themselves.
TVantrelAsset* TVantrelAssetsGroup::FindAssetOfFile(const std::string& AFilename,
                                                    bool AStrictFilename) const {
  // Strict lookups and a group without a dictionary use the plain filename search; only the
  // non-strict case needs the texture check below.
  if (AStrictFilename || !FAssets)
    return FindAssetByFilename(AFilename, AStrictFilename);
  const std::string key = detail::BareName(AFilename);
  for (TVantrelAsset* asset : FAssets->Values()) {
    if (detail::BareName(asset->Filename()) != key)
      continue;
    auto* texture = dynamic_cast<TVantrelTextureAsset*>(asset);
    // A non-texture asset matches on bare name alone, while a texture must also confirm that it is
    // the picture of the full given path.
    if (!texture || texture->IsPictureOf(AFilename))
      return asset;
  }
  return nullptr;
}

TVantrelAsset* TVantrelAssetsGroup::GetAssetFromFile(const std::string& AFilename, bool AStrictFilename) {
  if (TVantrelAsset* found = FindAssetOfFile(AFilename, AStrictFilename))
    return found;
  if (!FAssetClass)
    return nullptr;
  // The before event has no asset yet because it has not been created; the after event carries
  // whatever the import returned, which may be nullptr.
  Fire(TVantrelPackageEvent::AssetAdd, true, nullptr);
  TAssetImportFlags flags;
  if (AStrictFilename)
    flags.Include(TAssetImportFlag::StrictFileName);
  TVantrelAsset* result = FAssetClass->ImportFromFile(this, AFilename, flags);
  Fire(TVantrelPackageEvent::AssetAdd, false, result);
  return result;
}

TVantrelAsset* TVantrelAssetsGroup::GetAssetFromStream(const std::string& AFilename, rtl::TStream* AStream,
                                                       bool AStrictFilename) {
  if (TVantrelAsset* found = FindAssetOfFile(AFilename, AStrictFilename))
    return found;
  if (!FAssetClass)
    return nullptr;
  Fire(TVantrelPackageEvent::AssetAdd, true, nullptr);
  // The asset stays under TOwned until it is in the dictionary, so an exception from
  // ImportFromStream never leaves a half-imported asset among the group's assets.
  rtl::TOwned<TVantrelAsset> asset(FAssetClass->CreateAsset(this));
  TAssetImportFlags flags;
  // Only texture classes get the Cached import flag.
  if (FAssetClass->InheritsFrom(TVantrelTextureAsset::StaticClass()))
    flags.Include(TAssetImportFlag::Cached);
  if (AStrictFilename)
    flags.Include(TAssetImportFlag::StrictFileName);
  asset->ImportFromStream(AFilename, AStream, flags);
  TVantrelAsset* result = asset.get();
  FAssets->Add(result->Id(), result);
  (void)asset.release();
  Fire(TVantrelPackageEvent::AssetAdd, false, result);
  return result;
}

bool TVantrelAssetsGroup::AddAsset(TVantrelAsset* AAsset) {
  if (!AAsset)
    return false;
  // Called only for its side effect of settling FAssetClass in a standard group before the
  // comparison below.
  GetAssetClassName(); // a standard group takes its class from its index
  // The asset's class must be exactly the group's class, so a subclass instance is rejected as
  // well; a group whose class is still unset rejects every asset.
  if (&AAsset->ClassType() != FAssetClass)
    throw EVantrelAssetsException(
        rtl::Format("failed to add existing asset - invalid group class %s <> %s",
                    {FAssetClass ? FAssetClass->QualifiedName() : std::string(), AAsset->ClassType().QualifiedName()}));
  // A duplicate id is reported to the log and returns false instead of throwing, because an asset
  // may already have been loaded as a dependency of another asset.
  if (FAssets->ContainsKey(AAsset->Id())) {
    rtl::Log::d(rtl::Format("asset \"%s\" already exists in group \"%s\" - could be an asset loaded implicitly by "
                            "another asset (maybe a texture autoloaded by a model)",
                            {AAsset->Filename(), FDescr}));
    return false;
  }
  Fire(TVantrelPackageEvent::AssetAdd, true, AAsset);
  FAssets->Add(AAsset->Id(), AAsset);
  Fire(TVantrelPackageEvent::AssetAdd, false, AAsset);
  return true;
}

TVantrelAsset* TVantrelAssetsGroup::AddEmptyAsset(const std::string& AFileName, bool AStrictFileName) {
  if (!FAssetClass)
    return nullptr;
  Fire(TVantrelPackageEvent::AssetAdd, true, nullptr);
  rtl::TOwned<TVantrelAsset> asset(FAssetClass->CreateAsset(this));
  // The non-strict form stores only the bare name, so "dir/a.obj" becomes "a.obj".
  asset->SetFilename(AStrictFileName ? AFileName : detail::BareName(AFileName));
  TVantrelAsset* result = asset.get();
  FAssets->Add(result->Id(), result);
  (void)asset.release();
  Fire(TVantrelPackageEvent::AssetAdd, false, result);
  return result;
}

TVantrelAsset* TVantrelAssetsGroup::AddEmptyAsset(const rtl::TGUID& AId) {
  if (!FAssetClass)
    return nullptr;
  Fire(TVantrelPackageEvent::AssetAdd, true, nullptr);
  rtl::TOwned<TVantrelAsset> asset(FAssetClass->CreateAsset(this));
  asset->SetId(AId);
  TVantrelAsset* result = asset.get();
  // Uses AddOrSetValue, so an existing entry with the same id is replaced rather than raising a
  // duplicate-key error.
  FAssets->AddOrSetValue(AId, result);
  (void)asset.release();
  Fire(TVantrelPackageEvent::AssetAdd, false, result);
  return result;
}

void TVantrelAssetsGroup::DeleteInArchive(TVantrelArchiveReference& AArchive) {
  // The group's entries go in one change, its sub-groups' with them; the package writes itself
  // whole first where its file is gone.
  TVantrelArchiveReference::TChange change(&AArchive, TryPackage());
  const std::string groupPath = GetGroupPath();
  {
    // First, before anything of the group goes from memory: an entry of its folder another
    // program put there since this package read the file (its new asset of the group) refuses the
    // delete, which would leave it without its group. The folder ends at its slash: a group whose
    // path only begins alike ("MISC2" beside "MISC") is not this one's.
    // A refusal names the asset the entry belongs to, where the group owns one.
    std::map<std::string, const TVantrelAsset*> owners;
    for (const TVantrelAsset* asset : FAssets->Values())
      owners.emplace(rtl::LowerCase(asset->GetArchivePath() + "/"), asset);
    const std::string folder = rtl::LowerCase(groupPath + "/");
    // Each existing entry under the group folder is checked with RequireUnchanged before any
    // sub-group, descriptor or payload is deleted.
    for (const std::string& name : AArchive.GetFileNames()) {
      const std::string key = rtl::LowerCase(name);
      if (!key.starts_with(folder))
        continue;
      const auto owner = owners.find(key.substr(0, key.find('/', folder.size()) + 1));
      const TWriteSubject subject(owner == owners.end() ? WriteSubject() : owner->second->WriteSubject());
      AArchive.RequireUnchanged(name, WriteSubject());
    }
  }
  // For each of its assets the sub-groups, the descriptor and the payload, then the group's own
  // descriptor. Whatever else its folder contains is not this package's to delete (an asset of a kind
  // this program does not know, another tool's file) and stays.
  for (TVantrelAsset* asset : FAssets->Values()) {
    TVantrelAssetsGroupCollection* subGroups = asset->SubGroups();
    // Each sub-group is cleared with archive deletion, so nested groups remove their entries
    // within the same change, and then the sub-group list itself is emptied.
    for (int i = 0; i < subGroups->Count(); ++i)
      subGroups->Items(i)->Clear(true);
    subGroups->Clear();
    const std::string folder = asset->GetArchivePath();
    const TWriteSubject subject(asset->WriteSubject(),
                                [asset, &AArchive] { return asset->NameInArchive(AArchive); });
    AArchive.DeleteFile(asset->AssetClass().GetDescriptorPath(folder));
    // The payload is stored under the asset folder by its bare file name, matching how it was
    // written.
    AArchive.DeleteFile(folder + "/" + detail::BareName(asset->Filename()));
  }
  const TWriteSubject subject(WriteSubject());
  AArchive.DeleteFile(GetDescriptorPath(groupPath));
  // The group's own descriptor is deleted last, after every asset entry, and only then is the
  // change committed.
  change.Commit();
}

void TVantrelAssetsGroup::Clear(bool ADeleteInArchive) {
  Fire(TVantrelPackageEvent::GroupClear, true, this);
  TVantrelAssetsPackage* package = TryPackage();
  // Archive deletion happens only on request and only when the group has assets, a package and an
  // archive; the in-memory clear below happens in every case.
  if (ADeleteInArchive && FAssets && package && package->HasArchive())
    DeleteInArchive(*package->GetArchive());
  if (FAssets) {
    Fire(TVantrelPackageEvent::AssetClear, true, FAssets.get());
    // Each removed asset goes through AssetNotify and is freed, raising its own remove events
    // inside the clear pair.
    FAssets->Clear();
    Fire(TVantrelPackageEvent::AssetClear, false, FAssets.get());
  }
  Fire(TVantrelPackageEvent::GroupClear, false, this);
}

// Copies the description, owner asset and class but no assets: the target's own assets are cleared
// and freed, so it ends up empty.
void TVantrelAssetsGroup::Assign(const rtl::TPersistent* ASource) {
  const auto* source = dynamic_cast<const TVantrelAssetsGroup*>(ASource);
  if (!source) {
    inherited::Assign(ASource);
    return;
  }
  Fire(TVantrelPackageEvent::GroupAssign, true, this);
  FDescr = source->FDescr;
  FOwnerAsset = source->FOwnerAsset;
  FAssetClass = source->FAssetClass;
  Fire(TVantrelPackageEvent::AssetClear, true, FAssets.get());
  FAssets->Clear();
  Fire(TVantrelPackageEvent::AssetClear, false, FAssets.get());
  Fire(TVantrelPackageEvent::GroupAssign, false, this);
}

std::string TVantrelAssetsGroup::WriteSubject() const {
  return rtl::Format("group \"%s\"", {GetGroupPath()});
}

std::string TVantrelAssetsGroup::GetGroupPath() const {
  // A sub-group's path is nested under its owner asset's folder, so owner path "MODELS/chair" and
  // description "TEXTURES" give "MODELS/chair/TEXTURES"; a package-level group's path is just its
  // description.
  return FOwnerAsset ? FOwnerAsset->GetArchivePath() + "/" + FDescr : FDescr;
}

std::unique_ptr<rtl::TJSONObject> TVantrelAssetsGroup::ToJSON() const {
  auto result = rtl::TJSONObject::Create();
  // "Id" is the number read from the file when it was usable, otherwise the collection item's ID.
  result->AddPair("Id", WrittenNumber());
  result->AddPair("Descr", FDescr);
  result->AddPair("Version", "1.3");
  if (FAssetClass)
    result->AddPair("AssetClass", FAssetClass->QualifiedName());
  return result;
}

namespace {

// The number a group descriptor's "Id" contains, when it is an integer a group number can be (other
// writers may store anything there); nullopt for any other value.
std::optional<int32_t> StoredGroupNumber(const rtl::TJSONObject& AValue) {
  const auto* number = dynamic_cast<const rtl::TJSONNumber*>(AValue.GetValue("Id"));
  double value = 0;
  if (!number || !rtl::TryStrToFloat(number->Value(), value))
    return std::nullopt;
  // Accepts only whole numbers in int32 range: 3.0 gives 3, while 2.5 and 3e10 give nullopt. A
  // quoted "3" never gets here because it is not a JSON number.
  if (!(value >= double(INT32_MIN) && value <= double(INT32_MAX)) || value != std::floor(value))
    return std::nullopt;
  return static_cast<int32_t>(value);
}

} // namespace

void TVantrelAssetsGroup::FromJSON(const rtl::TJSONObject& AValue) {
  // Only the presence of "Id" is required; "Descr" is optional and leaves the name unchanged when
  // absent.
  if (!AValue.GetValue("Id"))
    throw EVantrelAssetsException("failed to read group from json - missing \"Id\" field");
  if (AValue.GetValue("Descr"))
    SetDisplayName(TCustomDef::GetJSONValueText(AValue, "Descr"));
  // The number only orders the package's groups: a group whose number is unusable is read all
  // the same, and goes after the groups that have one (its descriptor then gets its own number).
  FStoredId = StoredGroupNumber(AValue);
  if (!FStoredId)
    rtl::Log::d(
        rtl::Format("group \"%s\" stores no usable number: \"Id\" %s is not an integer from %d to %d",
                    {FDescr, AValue.GetValue("Id")->ToJSON(), int64_t(INT32_MIN), int64_t(INT32_MAX)}));
}

int32_t TVantrelAssetsGroup::WrittenNumber() const {
  // Reuses the stored number so a file written again keeps its group numbers; a group without one
  // falls back to its collection ID.
  return FStoredId.value_or(static_cast<int32_t>(ID()));
}

void TVantrelAssetsGroup::SaveToArchive(TVantrelArchiveReference* AArchive) {
  if (!AArchive)
    return;
  // The descriptor is written first as not needed, and then each asset writes its entries under
  // the group path.
  WriteDescriptor(*AArchive, false);
  const std::string groupPath = GetGroupPath();
  for (TVantrelAsset* asset : FAssets->Values())
    asset->SaveToArchive(AArchive, groupPath);
}

std::string TVantrelAssetsGroup::DescriptorText(const std::string& APath) const {
  std::unique_ptr<rtl::TJSONObject> json = ToJSON();
  // The descriptor records its own archive path in a "path" field alongside the ToJSON fields.
  json->AddPair("path", APath);
  return json->ToJSON();
}

void TVantrelAssetsGroup::WriteDescriptor(TVantrelArchiveReference& AArchive, bool ANeeded) {
  const std::string path = GetDescriptorPath(GetGroupPath());
  const TWriteSubject subject(WriteSubject());
  const std::string text = DescriptorText(path);
  rtl::TBytesStream stream(rtl::TBytes(text.begin(), text.end()));
  // Only the package's own groups are ordered by their numbers; a sub-group's number orders nothing.
  const TVantrelAssetsPackage* package = FOwnerAsset ? nullptr : TryPackage();
  // The second option asks the archive to respect group ordering only for package-level groups
  // whose package says group numbers matter.
  AArchive.ReplaceFromStream(stream, path, {ANeeded, package && package->GroupNumbersMatter()});
}

void TVantrelAssetsGroup::CheckSavable() const {
  const std::string groupPath = GetGroupPath();
  // Asks each asset whether it can be saved under this group's path; nothing is written here.
  for (const TVantrelAsset* asset : FAssets->Values())
    asset->CheckSavable(groupPath);
}

TVantrelAssetsGroup* TVantrelAssetsGroup::LoadFromArchive(rtl::TCollection* ACollection,
                                                          TVantrelArchiveReference* AArchive, const std::string& APath) {
  if (!AArchive || !ACollection)
    return nullptr;
  // Returns nullptr for a missing descriptor, one that is not a JSON object, one without
  // "AssetClass", or one naming an unknown or non-asset class. Only after all those checks does
  // the group get added to the collection.
  const std::string path = GetDescriptorPath(APath);
  if (!AArchive->FileExists(path))
    return nullptr;
  std::unique_ptr<rtl::TJSONObject> json = detail::ReadDescriptor(*AArchive, path);
  if (!json || !json->GetValue("AssetClass"))
    return nullptr;
  const TVantrelAssetClass* assetClass = detail::AssetClassByName(TCustomDef::GetJSONValueText(*json, "AssetClass"));
  if (!assetClass)
    return nullptr;
  auto* group = static_cast<TVantrelAssetsGroup*>(ACollection->Add());
  try {
    group->Initialize(assetClass);
    group->FromJSON(*json);
  } catch (...) {
    // A group that fails to initialize or parse is freed before the exception continues, so the
    // caller never receives it.
    group->Free();
    throw;
  }
  return group;
}

int64_t TVantrelAssetsGroup::GetSize() const {
  // An estimate: the object's own size, plus the dictionary, plus each asset's reported size and a
  // fixed 16 per entry.
  int64_t result = sizeof(*this);
  if (FAssets) {
    result += sizeof(TVantrelAssetDictionary);
    for (const TVantrelAsset* asset : FAssets->Values())
      result += 16 + asset->GetSize();
  }
  return result;
}

std::string TVantrelAssetsGroup::Log(const std::string& AIndent) const {
  std::string result = AIndent + FDescr + " (" + GetAssetClassName() + ")\r\n";
  if (FAssets)
    for (const TVantrelAsset* asset : FAssets->Values())
      result += asset->Log(AIndent + AIndent);
  return result;
}

// ---- TVantrelAssetsGroupCollection ----

TVantrelAssetsGroupCollection::TVantrelAssetsGroupCollection(rtl::TPersistent* AOwner)
    : rtl::TOwnedCollection(AOwner, TVantrelAssetsGroup::StaticClass()) {}

TVantrelAssetsGroup* TVantrelAssetsGroupCollection::Items(int AIndex) const {
  // The cast holds because the collection is created with TVantrelAssetsGroup as its item class.
  return static_cast<TVantrelAssetsGroup*>(rtl::TOwnedCollection::Items(AIndex));
}

TVantrelAssetsPackage* TVantrelAssetsGroupCollection::Package() const {
  rtl::TPersistent* owner = GetOwner();
  if (!owner)
    throw rtl::Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
  if (auto* package = dynamic_cast<TVantrelAssetsPackage*>(owner))
    return package;
  // For a sub-group collection the package is found through the owning asset's group, which may
  // itself be a sub-group, until a package owner is reached.
  if (auto* asset = dynamic_cast<TVantrelAsset*>(owner)) {
    if (!asset->Group())
      throw rtl::Exception("Unexpected group collection owner. Asset owner set, but group not assigned");
    return asset->Group()->Package();
  }
  throw rtl::Exception(
      rtl::Format("Unexpected group collection owner. Only package or asset allowed, but %s found", {owner->ClassName()}));
}

TVantrelAssetsPackage* TVantrelAssetsGroupCollection::TryPackage() const {
  rtl::TPersistent* owner = GetOwner();
  if (auto* package = dynamic_cast<TVantrelAssetsPackage*>(owner))
    return package;
  if (auto* asset = dynamic_cast<TVantrelAsset*>(owner))
    return asset->Package();
  return nullptr;
}

int TVantrelAssetsGroupCollection::IndexOf(const std::string& ADescr) const {
  // A linear search by exact, case-sensitive display name that returns the first match, or -1 when
  // nothing matches.
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->GetDisplayName() == ADescr)
      return i;
  return -1;
}

TVantrelAssetsGroup* TVantrelAssetsGroupCollection::Find(const std::string& ADescr) const {
  const int index = IndexOf(ADescr);
  return index < 0 ? nullptr : Items(index);
}

} // namespace vantrel
