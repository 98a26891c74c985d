#pragma once
// Asset packages: zip archives of models, textures and raw data, reached through shared archive
// references. One public header for the unit; its sources are split by topic
// (Vantrel.AssetsManager.Archive.cpp: the archive references, declared in
// Vantrel.AssetsManager.Archive.h, which this header includes).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "definitions/Vantrel.AssetsManager.Archive.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/classes.h"
#include "rtl/properties.h"
#include "rtl/generics.h"
#include "rtl/guid.h"
#include "rtl/json.h"
#include "rtl/method.h"
#include "rtl/object.h"
#include "rtl/set.h"
#include "rtl/streams.h"
#include "rtl/zip.h"
#include "ui/bitmap.h"

namespace vantrel {

class TVantrelAssetsManager;
class TVantrelArchiveReference;
class TVantrelArchiveReferences;
namespace detail {
class TEntryNames;
}

// ---- Assets ----------------------------------------------------------------------------------------
//
// A package owns groups; a group owns the assets of one asset class by id and frees them; an
// asset may own sub-groups of further assets (a model its textures). A groupless asset (Group
// nullptr) belongs to whoever made it.

RTL_DECLARE_EXCEPTION(EVantrelAssetsException, EAbort);
// An asset whose payload the package could not read (a refused or corrupt entry) is asked for it.
RTL_DECLARE_EXCEPTION(EVantrelAssetPayloadError, EReadError);

class TVantrelAsset;
class TVantrelAssetsGroup;
class TVantrelAssetsGroupCollection;
class TVantrelAssetsPackage;

class TVantrelTextureAsset;

// What a texture definition asks of the package its model belongs to. Both act on group 1 (the
// textures) of AOwnerAsset's sub-groups, or of the package without an owner asset. The package
// class implements it; a package object without it is refused with EInvalidCast.
class IVantrelAssetsPackage {
public:
  // The texture asset of that id, or nullptr.
  virtual TVantrelTextureAsset* GetOwnerTextureAssetFromId(rtl::TObject* AOwnerAsset, const rtl::TGUID& AId) = 0;
  // A new empty texture asset with that id, owned by the group.
  virtual TVantrelTextureAsset* AddEmptyTextureAsset(rtl::TObject* AOwnerAsset, const rtl::TGUID& AId) = 0;

protected:
  ~IVantrelAssetsPackage() = default;
};

enum class TVantrelLevelOfDetail : uint8_t { LowQuality, MediumQuality, HighQuality, ExcellentQuality };
RTL_ENUM_TYPEINFO(TVantrelLevelOfDetail, "LowQuality", "MediumQuality", "HighQuality", "ExcellentQuality")

enum class TVantrelPackageEvent : uint8_t {
  PackageModified = 0,
  PackageInitialize = 1,
  PackageClear = 2,
  PackageName = 3,
  PackageLoad = 4,
  PackageAssign = 5,
  GroupsModified = 6,
  GroupAssign = 7,
  GroupAdd = 8,
  GroupRemove = 9,
  GroupClear = 10,
  AssetsModified = 11,
  AssetAdd = 12,
  AssetRemove = 13,
  AssetClear = 14
};
RTL_ENUM_TYPEINFO(TVantrelPackageEvent, "PackageModified", "PackageInitialize", "PackageClear", "PackageName",
                  "PackageLoad", "PackageAssign", "GroupsModified", "GroupAssign", "GroupAdd", "GroupRemove",
                  "GroupClear", "AssetsModified", "AssetAdd", "AssetRemove", "AssetClear")

// A method event, so a form binds a handler of its root by name.
using TOnPackageEvent = rtl::TMethodEvent<TVantrelAssetsPackage*, TVantrelPackageEvent, rtl::TObject*>;

enum class TAssetImportFlag : uint8_t { StrictFileName, Cached };
RTL_ENUM_TYPEINFO(TAssetImportFlag, "StrictFileName", "Cached")
using TAssetImportFlags = rtl::TSet<TAssetImportFlag>;

enum class TAssetState : uint8_t { asUndef = 0, asLoading = 1, asLoaded = 2, asStoring = 3, asStored = 4 };

// The metaclass of the asset classes: what a kind answers without an instance. Each kind
// overrides these in its own metaclass; the base raises EAbstractError for the abstract ones.
class TVantrelAssetClass : public rtl::TClass {
public:
  using rtl::TClass::TClass;

  // The kind's standard group index and name, and its lower-case extensions with dots.
  virtual int GetGroupId() const;
  virtual std::string GetGroupDescr() const;
  virtual const std::vector<std::string>& GetSupportedExtensions() const;
  // AExt equals one of the kind's extensions exactly (no case folding).
  virtual bool IsExtensionSupported(const std::string& AExt) const;
  // APath + "/asset.json".
  virtual std::string GetDescriptorPath(const std::string& APath) const;
  // Opens AFilename read-only and shared and imports it through ImportFromStream; the file is
  // closed afterwards.
  virtual TVantrelAsset* ImportFromFile(TVantrelAssetsGroup* AGroup, const std::string& AFilename,
                                        TAssetImportFlags AFlags) const;
  // Makes an asset of the kind in AGroup from AStream and puts it into the group's dictionary.
  virtual TVantrelAsset* ImportFromStream(TVantrelAssetsGroup* AGroup, const std::string& AFilename,
                                          rtl::TStream* AStream, TAssetImportFlags AFlags) const;
  // Reads the asset in the archive folder APath into AGroup (see the asset's LoadFromArchive).
  virtual TVantrelAsset* LoadFromArchive(TVantrelArchiveReference* AArchive, TVantrelAssetsGroup* AGroup,
                                         const std::string& APath) const;
  // A new asset of this class for AGroup, not yet in any dictionary.
  virtual TVantrelAsset* CreateAsset(TVantrelAssetsGroup* AGroup) const;

protected:
  // The kinds' class-level import: a new asset of this class for AGroup imports AStream (nullptr:
  // the name only) and then goes into the group's dictionary; a failed import frees it again.
  TVantrelAsset* ImportNewAsset(TVantrelAssetsGroup& AGroup, const std::string& AFilename, rtl::TStream* AStream,
                                TAssetImportFlags AFlags) const;

public:

  bool InheritsFromAsset(const TVantrelAssetClass& AClass) const { return InheritsFrom(AClass); }
  // The first of the ten standard classes, in group order, that supports AExt; nullptr for none.
  static const TVantrelAssetClass* GetSupportedAssetClass(const std::string& AExt);
  // The ten standard classes in group order (index = group id).
  static const std::vector<const TVantrelAssetClass*>& StandardClasses();
};

// The metaclass of a kind T (TBase: the metaclass of its parent) answering the kind questions
// from T's ClassGroupId, ClassGroupDescr and ClassExtensions().
template <class T, class TBase = TVantrelAssetClass> class TVantrelAssetClassOf : public TBase {
public:
  using TBase::TBase;
  int GetGroupId() const override { return T::ClassGroupId; }
  std::string GetGroupDescr() const override { return T::ClassGroupDescr; }
  const std::vector<std::string>& GetSupportedExtensions() const override { return T::ClassExtensions(); }
};

// The base of every asset: identity, file name, state, sub-groups, descriptor and the generic
// part of writing to and reading from the package archive.
class TVantrelAsset : public rtl::TPersistent {
  RTL_CLASS_META(TVantrelAsset, rtl::TPersistent, TVantrelAssetClass)
public:
  // A new GUID as Id and an empty sub-group collection.
  explicit TVantrelAsset(TVantrelAssetsGroup* AGroup = nullptr);
  // Frees the sub-groups with their assets while the asset is whole.
  void BeforeDestruction() override;
  ~TVantrelAsset() override;
  static void RegisterProperties(rtl::TPropertyList& AList);

  const TVantrelAssetClass& AssetClass() const { return static_cast<const TVantrelAssetClass&>(ClassType()); }
  TVantrelAssetsGroup* Group() const { return FGroup; }
  // The group's package, or nullptr (groupless, or a group outside any package).
  TVantrelAssetsPackage* Package() const;
  const rtl::TGUID& Id() const { return FId; }
  void SetId(const rtl::TGUID& AValue) {
    FId = AValue;
    FIdMadeHere = false;
  }
  // The file name (normally without folders) and the extension with its dot.
  const std::string& Filename() const { return FFilename; }
  void SetFilename(std::string AValue) { FFilename = std::move(AValue); }
  const std::string& Extension() const { return FExtension; }
  void SetExtension(std::string AValue) { FExtension = std::move(AValue); }
  // The payload is kept in memory.
  bool Cached() const { return FCached; }
  void SetCached(bool AValue) { FCached = AValue; }
  // The asset belongs to no package's lifetime: its user frees it.
  bool IsStandalone() const { return FIsStandalone; }
  void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }
  TAssetState State() const { return FState; }
  void SetState(TAssetState AValue) { FState = AValue; }
  // True while the payload is being read from an archive.
  bool ReadingFromArchive() const { return FReadingFromArchive > 0; }
  // True while an import of this asset runs: it reads and parses its source before its change
  // takes the package's lock, and its own save then writes what the read made (a model handed
  // over, the pictures it brought), so nothing it makes meanwhile writes to the package alone.
  bool Importing() const { return FImporting > 0; }
  // Why the payload could not be read when the package was read ("" when it was read): the package
  // opens without it, and the asset raises it (EVantrelAssetPayloadError) when its payload is asked
  // for. A new payload (an import, a model handed over) clears it.
  const std::string& PayloadError() const { return FPayloadError; }
  void CheckPayload() const;
  TVantrelAssetsGroupCollection* SubGroups() const { return FSubGroups.get(); }
  void SetSubGroups(const TVantrelAssetsGroupCollection* AValue);

  // ---- sub-groups ----
  // The sub-group named by AClass's group name, or a new one for AClass.
  TVantrelAssetsGroup* AddSubGroup(const TVantrelAssetClass& AClass);
  void RemoveSubGroup(int AIdx);
  void RemoveSubGroup(const std::string& ADescr);
  void ClearSubGroup(int AIdx);
  TVantrelAssetsGroup* GetSubGroup(int AIdx) const;
  TVantrelAssetsGroup* GetSubGroup(const std::string& ADescr) const;
  int GetSubGroupIndex(const std::string& ADescr) const;
  int GetSubGroupIndex(const TVantrelAssetsGroup* ASubGroup) const;
  // The first sub-group whose class lists the lower-case AExt.
  TVantrelAssetsGroup* GetSubGroupByExtension(const std::string& AExt) const;
  TVantrelAsset* FindSubAsset(const std::string& AFilename, bool AStrictFilename) const;
  bool SubAssetExists(const std::string& AFilename) const { return FindSubAsset(AFilename, false) != nullptr; }
  TVantrelAsset* AddSubAssetFromFile(const std::string& AFilename);
  // The sub-group at that index and its operation (not strict); no sub-group raises "invalid
  // group name".
  TVantrelAsset* GetSubAssetFromId(int ASubGroup, const rtl::TGUID& AId);
  TVantrelAsset* GetSubAssetFromFile(int ASubGroup, const std::string& AFilename);
  TVantrelAsset* GetSubAssetFromStream(int ASubGroup, const std::string& AFilename, rtl::TStream* AStream);

  // ---- archive ----
  // The group's path, "/", and the id in braces (38 upper-case characters).
  virtual std::string GetArchivePath() const;
  // The base part of a kind's save: this descriptor, then every sub-group, each entry by the
  // archive's decision. Nothing without an archive. A kind ends its save with GroupNeeded.
  virtual void SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath);
  // Whether the asset can write its payload with no read of its package's file (it keeps it in
  // memory, or can read it from its own source): a package whose file is gone can write it.
  virtual bool PayloadAtHand();
  // Raises what a save would raise before it writes anything: a payload whose size is known
  // ahead that the package's reader would refuse (CheckPayloadFits). The base checks every
  // sub-group; a kind with such a payload checks it too.
  virtual void CheckSavable(const std::string& AGroupPath) const;
  // The kind reads its payload from the folder APath; the base reads nothing.
  virtual void LoadPayload(TVantrelArchiveReference* AArchive, const std::string& APath);
  // Saves this asset into its package's archive (opened around the save), when it has one, as one
  // change; refused (nothing written) when it would replace an entry another program changed since
  // the package read or wrote it (TPackageView). Nothing while the asset's import runs: the
  // import's own save writes it.
  virtual void UpdateInArchive();
  // How a refusal of a write of this asset's entries names it (TWriteSubject).
  std::string WriteSubject() const;
  // The file name AArchive's descriptor of this asset gives it now; "" where none can be read.
  std::string NameInArchive(TVantrelArchiveReference& AArchive) const;
  // Reads the descriptor in APath, makes the asset of its "Type" for AGroup and its payload and
  // sub-assets; nullptr without a descriptor or a known type. A refused duplicate yields the
  // group's asset of that id; a descriptor of the wrong class raises (the new asset is freed).
  // ANames: the archive's entry names when the caller has them (a package scan), else read here.
  static TVantrelAsset* LoadFromArchive(TVantrelArchiveReference* AArchive, TVantrelAssetsGroup* AGroup,
                                        const std::string& APath, const detail::TEntryNames* ANames = nullptr);

  // ---- import ----
  // Opens AFilename read-only, not shared, and imports it through ImportFromStream.
  virtual void ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags);
  // The kind reads its payload; the base raises EAbstractError.
  virtual void ImportFromStream(const std::string& AFilename, rtl::TStream* AStream, TAssetImportFlags AFlags);

  // The object's own size plus two bytes per character of Filename.
  virtual int64_t GetSize() const;
  // "<indent><Filename> (<Extension>)\r\n", then each sub-group's Log with the indent doubled.
  std::string Log(const std::string& AIndent) const;

  // "Type" (the unit-qualified class name), "Id", "Version" "1.3", "Filename" (URL-encoded),
  // "Extension".
  virtual std::unique_ptr<rtl::TJSONObject> ToJSON() const;
  // "Id" is required (EVantrelAssetsException "failed to load asset - id not set") and read as a
  // GUID (a malformed one reads empty); "Filename" (URL-decoded) and "Extension" when present.
  virtual void FromJSON(const rtl::TJSONObject& AValue);

protected:
  // The in-memory size of the object itself (each kind answers sizeof itself).
  virtual int64_t InstanceSize() const { return sizeof(*this); }
  // What the descriptor stores as "Extension": Extension, unless a kind took it from a read.
  virtual std::string DescriptorExtension() const { return FExtension; }
  // The id is the new GUID the asset was made with (neither given nor read from a descriptor):
  // nothing can be stored under it before the asset's own save.
  bool IdMadeHere() const { return FIdMadeHere; }
  // Writes the descriptor entry for AArchive: ToJSON with "path", compact ASCII text.
  void WriteDescriptor(TVantrelArchiveReference& AArchive);
  // That text, for the descriptor's entry APath.
  std::string DescriptorText(const std::string& APath) const;
  // The descriptor as the asset would write it now is what the package last read or wrote of it:
  // the package did not change it.
  bool DescriptorAsBase(TVantrelArchiveReference& AArchive) const;
  // The end of a kind's save: where the running change wrote anything of this asset, its group's
  // descriptor must be in the file (written where missing; refused where another program deleted
  // the group since the package read it).
  void GroupNeeded(TVantrelArchiveReference& AArchive);
  // A kind's save bracket: returns false (nothing to do) while a save runs; otherwise the state
  // is asStoring until the guard ends, then asStored when Stored() was called, else the state
  // from before (a no-op or a failure leaves the asset savable).
  class TStoreGuard {
  public:
    explicit TStoreGuard(TVantrelAsset& AAsset);
    ~TStoreGuard();
    bool Active() const { return FActive; }
    void Stored() { FStored = true; }
    TStoreGuard(const TStoreGuard&) = delete;
    TStoreGuard& operator=(const TStoreGuard&) = delete;

  private:
    TVantrelAsset& FAsset;
    TAssetState FPrevious;
    bool FActive;
    bool FStored = false;
  };
  // The one undo of an import. It keeps everything a failed import must put back: the kind's old
  // payload (bytes, bitmap, definition) with how it goes back, the file name, extension, cached flag
  // and payload error, and, in a package, the import's writes as one change of its archive, begun
  // by BeginWrites once the source is read, parsed, decoded and encoded, so that the package is
  // locked only while its file is written (and stays locked until the import ends). A re-import of an
  // asset the package stored writes that asset's descriptor and payload from memory, so it is
  // refused there when another program changed those entries too since the package read them
  // (TPackageView). Commit keeps the import: the
  // change stands, the archive's lock goes, then the old payload is let go. An import that ends
  // without Commit is undone in this order: the kind's payload, then names and flags, then the
  // archive change rolled back and its lock released last, so that no other thread sees the
  // archive as it was before the asset is.
  class TImportGuard {
  public:
    explicit TImportGuard(TVantrelAsset& AAsset);
    ~TImportGuard();
    // Keeps AOld, the kind's payload the import replaces, until the import ends: APutBack(AOld)
    // gives it back to the asset when the import fails; ALetGo(AOld) runs after Commit (AOld
    // itself is freed after either). Neither may raise. Once per import.
    template <class TOld, class FPutBack, class FLetGo>
    void KeepPayload(TOld AOld, FPutBack APutBack, FLetGo ALetGo) {
      try {
        FPayload = std::make_unique<TKeptPayload<TOld, FPutBack, FLetGo>>(std::move(AOld), std::move(APutBack),
                                                                          std::move(ALetGo));
      } catch (...) {
        // No room to keep it: the old payload goes back to the asset at once.
        APutBack(AOld);
        throw;
      }
    }
    template <class TOld, class FPutBack> void KeepPayload(TOld AOld, FPutBack APutBack) {
      KeepPayload(std::move(AOld), std::move(APutBack), [](TOld&) {});
    }
    // The import's writes begin: its change of the package's archive takes the archive's lock.
    // Once; nothing outside a package.
    void BeginWrites();
    // The save stored the payload under the new name: one stored under the old name goes.
    void DropOldPayload();
    void Commit();
    TImportGuard(const TImportGuard&) = delete;
    TImportGuard& operator=(const TImportGuard&) = delete;

  private:
    struct TPayload {
      virtual ~TPayload() = default;
      virtual void PutBack() = 0;
      virtual void LetGo() = 0;
    };
    template <class TOld, class FPutBack, class FLetGo> struct TKeptPayload final : TPayload {
      TKeptPayload(TOld AOld, FPutBack APutBack, FLetGo ALetGo)
          : Old(std::move(AOld)), PutBackTo(std::move(APutBack)), LetGoOf(std::move(ALetGo)) {}
      void PutBack() override { PutBackTo(Old); }
      void LetGo() override { LetGoOf(Old); }
      TOld Old;
      FPutBack PutBackTo;
      FLetGo LetGoOf;
    };

    TVantrelAsset& FAsset;
    std::string FFilename, FExtension, FPayloadError;
    bool FCached;
    bool FCommitted = false;
    // The package's archive the import saves to (nullptr outside a package).
    TVantrelArchiveReference* FArchive;
    std::unique_ptr<TPayload> FPayload;
    // Ended by hand in the stated order, never by member order.
    std::optional<TVantrelArchiveReference::TChange> FChange;
  };
  void ClearPayloadError() { FPayloadError.clear(); }
  // EVantrelAssetsException for a payload entry APath of ASize bytes beyond the zip-entry cap
  // (rtl::GetMaxZipEntrySize), which reopening the package would refuse; names the cap and its
  // setter.
  static void CheckPayloadFits(const std::string& APath, int64_t ASize);
  // Replaces the payload entry (the archive folder, "/", Filename without folders) with AData
  // (from its start); a payload CheckPayloadFits refuses leaves the old entry as it was.
  void WritePayload(TVantrelArchiveReference& AArchive, const std::string& AGroupPath, rtl::TStream& AData);
  // The payload entry name for the archive folder APath.
  std::string PayloadPath(const std::string& APath) const;

private:
  friend class TVantrelAssetClass;
  TVantrelAssetsGroup* FGroup;
  rtl::TOwned<TVantrelAssetsGroupCollection> FSubGroups;
  rtl::TGUID FId;
  bool FIdMadeHere = true;
  std::string FFilename;
  std::string FExtension;
  bool FCached = false;
  bool FIsStandalone = false;
  int FReadingFromArchive = 0;
  int FImporting = 0;
  TAssetState FState = TAssetState::asUndef;
  std::string FPayloadError;

  void LoadSubAssets(TVantrelArchiveReference& AArchive, const std::string& APath, const detail::TEntryNames& ANames);
  // The group's asset AInGroup of a descriptor's id, when AddAsset refused the one read: an asset a
  // reference made by that id takes the descriptor (left asLoading, to read its payload).
  static TVantrelAsset* TakeOwnDescriptor(TVantrelAsset* AInGroup, const rtl::TJSONObject& ADescriptor);
  TVantrelAssetsGroup* RequireSubGroup(int AIdx, const std::string& AWhat) const;
};

// The asset dictionary of a group, an object so that package events can name it.
class TVantrelAssetDictionary : public rtl::TObject, public rtl::TDictionary<rtl::TGUID, TVantrelAsset*> {
  RTL_CLASS(TVantrelAssetDictionary, rtl::TObject)
public:
  TVantrelAssetDictionary() = default;
};

// A group of assets of one class, keyed by id; it owns them.
class TVantrelAssetsGroup : public rtl::TCollectionItem {
  RTL_CLASS(TVantrelAssetsGroup, rtl::TCollectionItem)
public:
  TVantrelAssetsGroup();
  // Clear(false) while still whole.
  void BeforeDestruction() override;
  ~TVantrelAssetsGroup() override;
  static void RegisterProperties(rtl::TPropertyList& AList);

  // Sets the asset class and makes the dictionary when missing.
  void Initialize(const TVantrelAssetClass* AAssetClass);

  std::string GetDisplayName() const override { return FDescr; }
  void SetDisplayName(const std::string& AValue) override;
  // The collection's package; raises the collection's owner messages.
  virtual TVantrelAssetsPackage* Package() const;
  // This group's DisplayName among its package's top-level groups; -1 without a package.
  virtual int GroupIndex() const;
  TVantrelAsset* OwnerAsset() const { return FOwnerAsset; }
  void SetOwnerAsset(TVantrelAsset* AValue) { FOwnerAsset = AValue; }
  const TVantrelAssetClass* AssetClass() const { return FAssetClass; }
  TVantrelAssetDictionary& Assets() { return *FAssets; }
  const TVantrelAssetDictionary& Assets() const { return *FAssets; }
  int Count() const { return FAssets ? FAssets->Count() : 0; }
  // The short class name; without a class, the standard class of GroupIndex 0..9 (then kept),
  // else "TVantrelAsset".
  virtual std::string GetAssetClassName() const;
  // The registered class of that (plain or qualified) name when it is an asset class; an
  // unregistered name sets TVantrelAsset; other classes are ignored.
  virtual void SetAssetClassName(const std::string& AValue);

  TVantrelAsset* GetAssetFromId(const rtl::TGUID& AId) const;
  TVantrelAsset* FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const;
  TVantrelAsset* GetAssetFromFile(const std::string& AFilename, bool AStrictFilename);
  TVantrelAsset* GetAssetFromStream(const std::string& AFilename, rtl::TStream* AStream, bool AStrictFilename);
  // False for nullptr and for an id present (logged); raises for an asset not exactly of the
  // group's class.
  virtual bool AddAsset(TVantrelAsset* AAsset);
  TVantrelAsset* AddEmptyAsset(const std::string& AFileName, bool AStrictFileName);
  TVantrelAsset* AddEmptyAsset(const rtl::TGUID& AId);
  // Frees every asset; with ADeleteInArchive also removes their entries (recursively) and the
  // group's descriptor from the package's archive.
  void Clear(bool ADeleteInArchive);
  void Delete() { Clear(true); }
  void Assign(const rtl::TPersistent* ASource) override;

  virtual std::string GetGroupPath() const;
  // How a refusal of a write of the group's descriptor names it (TWriteSubject).
  std::string WriteSubject() const;
  static std::string GetDescriptorPath(const std::string& APath) { return APath + "/group.json"; }
  virtual std::unique_ptr<rtl::TJSONObject> ToJSON() const;
  virtual void FromJSON(const rtl::TJSONObject& AValue);
  virtual void SaveToArchive(TVantrelArchiveReference* AArchive);
  // Writes the group's descriptor by the archive's decision (its number counts only where the
  // caller moved or added groups: NumberGroupsInOrder). ANeeded: an asset written into the group
  // needs the descriptor in the file: written where missing, refused where another program
  // deleted it since the package read it, left where the file contains it.
  void WriteDescriptor(TVantrelArchiveReference& AArchive, bool ANeeded);
  // Every asset's CheckSavable.
  void CheckSavable() const;
  // The group described by APath + "/group.json" made in ACollection; nullptr without that
  // entry or without a known "AssetClass".
  static TVantrelAssetsGroup* LoadFromArchive(rtl::TCollection* ACollection, TVantrelArchiveReference* AArchive,
                                              const std::string& APath);
  virtual int64_t GetSize() const;
  std::string Log(const std::string& AIndent) const;

  // Fires the package's event before (ABefore) or after a change; nothing without a package.
  void Fire(TVantrelPackageEvent AEvent, bool ABefore, rtl::TObject* AItem) const;

protected:
  // Fires AssetRemove around freeing an asset that leaves the dictionary.
  virtual void AssetNotify(TVantrelAsset* AAsset, rtl::TCollectionNotification AAction);

public:
  // The number the group's descriptor stored, when it was read from a package.
  std::optional<int32_t> StoredId() const { return FStoredId; }
  // The number the group's descriptor is written with: the stored one, else the collection's.
  int32_t WrittenNumber() const;
  // Writes AValue from now on (the package numbers its groups in the order they stand).
  void SetStoredId(int32_t AValue) { FStoredId = AValue; }

private:
  // The number a descriptor read from the package gave the group, written back as it was: the
  // collection's own numbers differ from one load to the next, and a save rewrites only what changed.
  std::optional<int32_t> FStoredId;
  // The descriptor's text for the archive path APath.
  std::string DescriptorText(const std::string& APath) const;
  std::string FDescr;
  TVantrelAsset* FOwnerAsset = nullptr;
  mutable const TVantrelAssetClass* FAssetClass = nullptr;
  rtl::TOwned<TVantrelAssetDictionary> FAssets;

  // The package, or nullptr where Package() would raise.
  TVantrelAssetsPackage* TryPackage() const;
  // FindAssetByFilename for an add: a texture found under the bare name of a non-strict
  // AFilename must be that file's picture (TVantrelTextureAsset::IsPictureOf).
  TVantrelAsset* FindAssetOfFile(const std::string& AFilename, bool AStrictFilename) const;
  void CreateDictionary();
  void DeleteInArchive(TVantrelArchiveReference& AArchive);
};

// The groups of a package (its owner) or of an asset (its sub-groups).
class TVantrelAssetsGroupCollection : public rtl::TOwnedCollection {
  RTL_CLASS(TVantrelAssetsGroupCollection, rtl::TOwnedCollection)
public:
  explicit TVantrelAssetsGroupCollection(rtl::TPersistent* AOwner);
  TVantrelAssetsGroup* Items(int AIndex) const;
  // The owning package, or the owning asset's group's package; raises Exception for any other
  // owner, no owner, or an owning asset without group.
  TVantrelAssetsPackage* Package() const;
  // As Package, nullptr where it would raise.
  TVantrelAssetsPackage* TryPackage() const;
  int IndexOf(const std::string& ADescr) const;
  TVantrelAssetsGroup* Find(const std::string& ADescr) const;
};

// ---- Packages and the manager ------------------------------------------------------------------

// One package: a zip archive of groups, on disk or in memory.
class TVantrelAssetsPackage : public rtl::TCollectionItem,
                              public IVantrelAssetsPackage,
                              public IVantrelArchiveContent {
  RTL_CLASS(TVantrelAssetsPackage, rtl::TCollectionItem)
public:
  TVantrelAssetsPackage();
  // Initialize, now that the package is in its collection.
  void AfterConstruction() override;
  // Close, then the groups are freed.
  void BeforeDestruction() override;
  ~TVantrelAssetsPackage() override;
  static void RegisterProperties(rtl::TPropertyList& AList);

  TVantrelAssetsManager* Manager() const;
  const rtl::TGUID& GUID() const { return FGUID; }
  std::string GetDisplayName() const override { return FDescr; }
  void SetDisplayName(const std::string& AValue) override;
  TVantrelAssetsGroupCollection* GetGroups() const { return FGroups.get(); }
  void SetGroups(const TVantrelAssetsGroupCollection* AValue);
  const std::string& GetFilename() const { return FFilename; }
  // Expands placeholders, resolves a relative folder against the executable's, probes the folder
  // for write access and loads (or creates) the package file.
  void SetFilename(const std::string& AValue);
  const TOnPackageEvent& OnModifyBefore() const { return FOnModifyBefore; }
  void SetOnModifyBefore(const TOnPackageEvent& AValue) { FOnModifyBefore = AValue; }
  const TOnPackageEvent& OnModifyAfter() const { return FOnModifyAfter; }
  void SetOnModifyAfter(const TOnPackageEvent& AValue) { FOnModifyAfter = AValue; }

  // Fires OnModifyBefore or OnModifyAfter, when set.
  void Fire(TVantrelPackageEvent AEvent, bool ABefore, rtl::TObject* AItem);

  // Told before the package frees model definitions: all of them with its groups and assets
  // (ADefinition nullptr; AWhole when the package itself goes: removed, cleared with the others,
  // freed with its manager), or the one definition a model asset frees (removed, re-imported or
  // reloaded). Packages are collection items and send no component notification, so a control
  // that shows a definition kept here watches the package through this.
  using TOnContentFreeing =
      std::function<void(TVantrelAssetsPackage* APackage, bool AWhole, const TModelDef* ADefinition)>;
  // One handler per key; a second call with the same key replaces it.
  void AddWatcher(const void* AKey, TOnContentFreeing AHandler);
  void RemoveWatcher(const void* AKey);
  // Tells the watchers that a model asset is about to free ADefinition.
  void DefinitionFreeing(const TModelDef* ADefinition) { NotifyWatchers(false, ADefinition); }

  void Initialize();
  // Releases the archive reference.
  void Close();
  virtual void Clear(bool ADeleteInArchive);
  virtual void Delete() { Clear(true); }

  TVantrelAssetsGroup* AddGroup(const TVantrelAssetClass& AClass);
  void RemoveGroup(int AIdx);
  void RemoveGroup(const std::string& ADescr);
  void ClearGroup(int AIdx, bool ADeleteInArchive);
  // The group at AIdx; for 0..9 it must carry that index's standard or legacy name, else the
  // correlation line is logged and the group of that name is taken.
  TVantrelAssetsGroup* GetGroup(int AIdx) const;
  TVantrelAssetsGroup* GetGroup(const std::string& ADescr) const;
  int GetGroupIndex(const std::string& ADescr) const;
  int GetGroupIndex(const TVantrelAssetsGroup* AGroup) const;
  TVantrelAssetsGroup* GetGroupByExtension(const std::string& AExt) const;

  TVantrelAsset* FindAsset(const std::string& AFilename, bool AStrictFilename) const;
  bool AssetExists(const std::string& AFilename) const { return FindAsset(AFilename, false) != nullptr; }
  // The asset whose descriptor or folder APath names, nested to any depth; nullptr for none.
  TVantrelAsset* FindAssetByArchivePath(const std::string& APath) const;
  TVantrelAsset* AddAssetFromFile(const std::string& AFilename);
  TVantrelAsset* GetAssetFromId(int AGroup, const rtl::TGUID& AId);
  TVantrelAsset* GetAssetFromFile(int AGroup, const std::string& AFilename);
  TVantrelAsset* GetAssetFromFile(const std::string& AGroupName, const std::string& AFilename);
  TVantrelAsset* GetAssetFromStream(int AGroup, const std::string& AFilename, rtl::TStream* AStream);
  TVantrelAsset* GetOwnerAssetFromId(TVantrelAsset* AOwner, int AGroup, const rtl::TGUID& AId);
  TVantrelAsset* GetOwnerAssetFromFile(TVantrelAsset* AOwner, int AGroup, const std::string& AFilename);
  TVantrelAsset* GetOwnerAssetFromStream(TVantrelAsset* AOwner, int AGroup, const std::string& AFilename,
                                         rtl::TStream* AStream);

  bool HasArchive() const { return FArchive != nullptr; }
  // The archive reference, made on first use: in memory under DisplayName without Filename,
  // else for the file.
  TVantrelArchiveReference* GetArchive();

  // Memory running out while either reads is RaiseOutOfMemory's exception.
  virtual void LoadFromFile(const std::string& AFilename);
  virtual void LoadFromStream(rtl::TStream* AStream);
  // Nothing without an archive. Refuses, before writing anything, what CheckSavable refuses.
  virtual void SaveToFile(const std::string& AFilename, bool AAutoReopen = false);
  virtual void SaveToStream(rtl::TStream* AStream);

  void SetUserLoadOptions(const TVantrelLoadOptions& AOpts);
  void UnsetUserLoadOptions();
  bool UserLoadOptionsActive() const { return FUserOptionsSet; }
  const TVantrelLoadOptions& UserLoadOptions() const { return FUserOptions; }

  // Reloads the file when Filename is set.
  void Refresh();
  void Assign(const rtl::TPersistent* ASource) override;
  virtual int64_t GetSize() const;
  std::string Log() const;

  // IVantrelAssetsPackage: group 1 of the owner asset's sub-groups, or of the package.
  TVantrelTextureAsset* GetOwnerTextureAssetFromId(rtl::TObject* AOwnerAsset, const rtl::TGUID& AId) override;
  TVantrelTextureAsset* AddEmptyTextureAsset(rtl::TObject* AOwnerAsset, const rtl::TGUID& AId) override;
  // IVantrelArchiveContent: every top-level group saves itself.
  void SaveToArchive(TVantrelArchiveReference& AArchive) override;
  // IVantrelArchiveContent: the package's file is gone and a change made a new one: refuses, naming
  // them, where assets cannot write their payloads (PayloadAtHand), else saves itself whole. Nothing
  // while Clear(true) runs, which deletes what the package kept.
  void WriteWhole(TVantrelArchiveReference& AArchive) override;
  // The running save numbered the groups anew (the caller moved or added groups): a group
  // descriptor's "Id" counts in the write's decision.
  bool GroupNumbersMatter() const { return FGroupNumbersMatter; }
  // Every group's CheckSavable: what a save would refuse, before it writes anything.
  void CheckSavable() const;
  // EVantrelAssetsException "Package \"<AName>\" does not fit in memory": what a std::bad_alloc
  // while a package is made or opened becomes.
  [[noreturn]] static void RaiseOutOfMemory(const std::string& AName);

  // The placeholder expansion of a package file name ("{HOME}" and the others, case ignored;
  // every "\" becomes "/").
  static std::string ExpandPlaceholders(const std::string& AText);

private:
  TVantrelArchiveReference* FArchive = nullptr;
  std::string FFilename;
  rtl::TGUID FGUID;
  std::string FDescr;
  rtl::TOwned<TVantrelAssetsGroupCollection> FGroups;
  bool FUserOptionsSet = false;
  TVantrelLoadOptions FUserOptions;
  TOnPackageEvent FOnModifyBefore;
  TOnPackageEvent FOnModifyAfter;
  std::vector<std::pair<const void*, TOnContentFreeing>> FWatchers;

  // Calls every watcher, each at most once, while any may remove itself or another.
  void NotifyWatchers(bool AWhole, const TModelDef* ADefinition = nullptr);
  TVantrelArchiveReferences& RequireReferences(const char* ANoManager, const char* ANoReferences) const;
  // Reads every asset folder of the archive into the groups, in one read scope.
  void ScanArchive();
  // Renumbers the groups by their places when their numbers no longer rise in that order; true
  // where it did.
  bool NumberGroupsInOrder();
  bool FGroupNumbersMatter = false;
  bool FClearing = false;
  TVantrelAssetsGroup* GroupOf(TVantrelAsset* AOwner, int AGroup, const std::string& AWhat);
  TVantrelAssetsGroup* TextureGroupOf(rtl::TObject* AOwnerAsset) const;
};

class TVantrelAssetsPackageCollection : public rtl::TOwnedCollection {
  RTL_CLASS(TVantrelAssetsPackageCollection, rtl::TOwnedCollection)
public:
  explicit TVantrelAssetsPackageCollection(TVantrelAssetsManager* AOwner);
  TVantrelAssetsPackage* Items(int AIndex) const;
  TVantrelAssetsManager* Manager() const;
};

// The component placed on forms: packages and the archive references they share.
class TVantrelAssetsManager : public rtl::TComponent {
  RTL_CLASS(TVantrelAssetsManager, rtl::TComponent)
public:
  explicit TVantrelAssetsManager(rtl::TComponent* AOwner);
  // Frees the packages, then the archive references.
  ~TVantrelAssetsManager() override;
  static void RegisterProperties(rtl::TPropertyList& AList);

  TVantrelArchiveReferences* ArchiveReferences() const { return FArchiveReferences.get(); }
  TVantrelLevelOfDetail GetLOD() const { return FLOD; }
  void SetLOD(TVantrelLevelOfDetail AValue) { FLOD = AValue; }
  TVantrelAssetsPackageCollection* GetPackages() const { return FPackages.get(); }
  void SetPackages(const TVantrelAssetsPackageCollection* AValue);

  void Refresh();
  int64_t GetSize() const;
  // A package that cannot be made whole leaves the collection again; running out of memory is the
  // package's exception (TVantrelAssetsPackage::RaiseOutOfMemory).
  TVantrelAssetsPackage* AddEmptyPackage(const std::string& ADescr);
  int GetPackageIndex(const rtl::TGUID& AGUID) const;
  int GetPackageIndex(const std::string& ADescr) const;
  TVantrelAssetsPackage* GetPackage(const rtl::TGUID& AGUID) const;
  TVantrelAssetsPackage* GetPackage(const std::string& ADescr) const;
  void RemovePackage(const rtl::TGUID& AGUID);
  void RemovePackage(const std::string& ADescr);
  void ClearPackages();
  // A new package read from AFilename; a failed read frees the package again and raises.
  TVantrelAssetsPackage* LoadPackageFromFile(const std::string& AFilename);

private:
  rtl::TOwned<TVantrelArchiveReferences> FArchiveReferences;
  TVantrelLevelOfDetail FLOD = TVantrelLevelOfDetail::LowQuality;
  rtl::TOwned<TVantrelAssetsPackageCollection> FPackages;
};

// ---- Asset kinds ------------------------------------------------------------------------------------

class TVantrelTextureAssetClass : public TVantrelAssetClass {
public:
  using TVantrelAssetClass::TVantrelAssetClass;
  // Records the name only; the picture is read on first use of Bitmap.
  TVantrelAsset* ImportFromFile(TVantrelAssetsGroup* AGroup, const std::string& AFilename,
                                TAssetImportFlags AFlags) const override;
  TVantrelAsset* ImportFromStream(TVantrelAssetsGroup* AGroup, const std::string& AFilename, rtl::TStream* AStream,
                                  TAssetImportFlags AFlags) const override;
};

using TVantrelTextureAssetMeta = TVantrelAssetClassOf<TVantrelTextureAsset, TVantrelTextureAssetClass>;

// Which files a texture asset's Bitmap may read its picture from when neither a kept picture nor
// its package's entry gives it.
enum class TPictureFiles : uint8_t {
  // The imported name, then its bare name in the working folder: a name its caller chose.
  Imported,
  // The recorded name only: a model file's picture, placed under the model's folder by its reader.
  RecordedOnly,
  // None: names read from a package's descriptor or a model's texture reference, which never make
  // the library read outside what its caller chose.
  None
};

// A texture: its original file name and, once loaded, its bitmap (owned).
class TVantrelTextureAsset : public TVantrelAsset {
  RTL_CLASS_META(TVantrelTextureAsset, TVantrelAsset, TVantrelTextureAssetMeta)
public:
  static constexpr int ClassGroupId = 1;
  static constexpr const char* ClassGroupDescr = "TEXTURE";
  static const std::vector<std::string>& ClassExtensions();

  explicit TVantrelTextureAsset(TVantrelAssetsGroup* AGroup = nullptr) : TVantrelAsset(AGroup) {}
  // A new asset of AGroup (nullptr: groupless, owned by the caller).
  static TVantrelTextureAsset* Create(TVantrelAssetsGroup* AGroup) { return rtl::New<TVantrelTextureAsset>(AGroup); }
  ~TVantrelTextureAsset() override;

  // The file name as imported, with its folders.
  const std::string& OriginalFilename() const { return FOriginalFilename; }
  void SetOriginalFilename(std::string AValue) { FOriginalFilename = std::move(AValue); }
  // The image, loaded on first use from the cache, the package archive or the files PictureFiles
  // allows; nullptr when no source is found. Running out of memory raises EVantrelAssetsException.
  virtual ui::TBitmap* Bitmap();
  // Whether the file AFilename, asked for under this asset's bare name, is this asset's picture:
  // the name it was imported from, or another name of that existing file, is; a different name
  // with folders is another picture. An asset that recorded no folder (read from a package)
  // compares the pixels, when AFilename can be read; a picture either side cannot decode is
  // another picture (never an exception).
  bool IsPictureOf(const std::string& AFilename);
  // Whether two picture names name one file: equal texts, or two names of one existing file.
  static bool NameOneFile(const std::string& AFirst, const std::string& ASecond);
  // Where Bitmap looks for the picture, in its order, for messages: the package, then for an
  // imported name the folder of that name and the working folder (for the bare name).
  std::vector<std::string> PlacesLookedIn() const;
  TPictureFiles PictureFiles() const { return FPictureFiles; }
  // Records AFilename, a file a model's reader placed under the model's folder (found there or
  // expected there), as the one file Bitmap may read: OriginalFilename, its bare name as Filename,
  // and its extension when the asset has none.
  void BindToFile(const std::string& AFilename);
  // The kept bitmap without loading, or nullptr.
  ui::TBitmap* CachedBitmap() const { return FCachedBitmap.get(); }
  // The payload entry decoded into a new texture bitmap (the caller frees it): the one under
  // Filename, else the one the asset's descriptor in the archive names now (another program
  // re-imported the picture under another name); nullptr without either.
  virtual ui::TBitmap* ReadBitmapFromArchive(TVantrelArchiveReference* AArchive);
  // The flips the kept bitmap carries against its file, given it by the texture definitions that
  // share it; none for a bitmap as decoded. A picture that replaces the kept one starts with none.
  TBitmapFlips BitmapFlips() const { return FBitmapFlips; }
  void SetBitmapFlips(TBitmapFlips AValue) { FBitmapFlips = AValue; }

  // Opens AFilename read-only and shared and imports it through ImportFromStream.
  void ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags) override;
  // Records AFilename as OriginalFilename and its bare name as Filename; with Cached decodes
  // AStream (when given) into the cached bitmap; with a group saves itself when its descriptor
  // is missing, and when it exists replaces the stored picture (see ReplaceStored); without one
  // takes AFilename's extension when it has none. A picture that cannot be read, or a failed
  // save, leaves the asset, its package's entries and file as they were.
  void ImportFromStream(const std::string& AFilename, rtl::TStream* AStream, TAssetImportFlags AFlags) override;
  // Takes ownership of ABitmap as the cached bitmap under AFilename, flagged cached and
  // standalone (the same error for an empty name; ABitmap is then freed).
  virtual void ImportFromCachedBitmap(const std::string& AFilename, rtl::TOwned<ui::TBitmap> ABitmap);

  // Stores the bitmap as PNG under Filename, unless the payload exists (a stored texture is not
  // encoded again).
  void SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) override;
  // A picture is kept or prepared, or decodes from the asset's own file.
  bool PayloadAtHand() override;

  // The base members, then "OriginalFilename" (URL-encoded Filename).
  std::unique_ptr<rtl::TJSONObject> ToJSON() const override;
  // The base members, then "OriginalFilename" (URL-decoded) when present. Names read so are
  // never read from disk (PictureFiles None) until an import or BindToFile names a file.
  void FromJSON(const rtl::TJSONObject& AValue) override;

protected:
  int64_t InstanceSize() const override { return sizeof(*this); }

private:
  // An import's save when no stored picture is replaced: with a group saves the asset with the
  // picture of AStream (else what Bitmap finds), decoded and encoded before AGuard's change begins
  // (left to the owner model's import when one runs); without one the extension of AFilename when
  // the asset has none.
  void SaveImported(const std::string& AFilename, rtl::TStream* AStream, TImportGuard& AGuard);
  // The archive of the asset's package when the asset was stored or read from it and the archive
  // contains its descriptor, or contained it when the package last read or wrote it (an import then
  // replaces the stored picture); nullptr otherwise.
  TVantrelArchiveReference* ReplacedArchive() const;
  // A re-import's save: takes AFilename's lower-case extension, writes the descriptor again and
  // the new picture as PNG (the kept bitmap, else decoded from AStream, or from the file AFilename
  // without a stream) under the new name, and drops the payload under the old name.
  void ReplaceStored(TVantrelArchiveReference& AArchive, const std::string& AFilename, rtl::TStream* AStream,
                     TImportGuard& AGuard);
  // Replaces the payload entry with APicture encoded as PNG (the encoding prepared before the
  // change, when there is one).
  void WritePicture(TVantrelArchiveReference& AArchive, const std::string& AGroupPath, ui::TBitmap& APicture);
  // Decodes and encodes the picture an import stores, before its change locks the package.
  void PreparePicture(ui::TBitmap& APicture);

  std::string FOriginalFilename;
  // The PNG encoding of the picture an import is about to store, made before the import's change;
  // null otherwise.
  rtl::TOwned<rtl::TMemoryStream> FPreparedPicture;
  rtl::TOwned<ui::TBitmap> FCachedBitmap;
  TBitmapFlips FBitmapFlips;
  TPictureFiles FPictureFiles = TPictureFiles::Imported;
  // The extension a read of the picture from the package gave an asset that had none: reading is
  // no edit, so the descriptor keeps storing none while Extension is still this one.
  std::string FExtensionOfRead;
  std::string DescriptorExtension() const override;

  // The extension a picture is decoded by: the asset's own, else its file name's; raises where
  // there is none, or it is no extension. Stores nothing (a picture read from the package then
  // gives an asset without an extension this one, LoadBitmap).
  std::string CheckedExtension() const;
  // Whether the kept picture, as its file stores it, has the pixels of the file AFilename; false
  // when either cannot be decoded.
  bool SamePixelsAsFile(const std::string& AFilename);
  rtl::TOwned<ui::TBitmap> DecodeFile(const std::string& AFileName);
  // Bitmap, from the package's archive too when AFromPackage.
  ui::TBitmap* LoadBitmap(bool AFromPackage);
  // A texture read from its package whose picture is found nowhere, where the package's file no
  // longer contains the asset (another program replaced or changed it): raises saying so, and that
  // opening the package again shows what the file contains now.
  void RequireInPackageFile();
  // The payload entry of the asset's folder that its descriptor in AArchive names, when both
  // exist; "" otherwise.
  std::string StoredPayloadPath(TVantrelArchiveReference& AArchive) const;
};

class TVantrelModelAssetClass : public TVantrelAssetClass {
public:
  using TVantrelAssetClass::TVantrelAssetClass;
  TVantrelAsset* ImportFromStream(TVantrelAssetsGroup* AGroup, const std::string& AFilename, rtl::TStream* AStream,
                                  TAssetImportFlags AFlags) const override;
};

class TVantrelModelAsset;
using TVantrelModelAssetMeta = TVantrelAssetClassOf<TVantrelModelAsset, TVantrelModelAssetClass>;

// A model: one owned definition and the ten standard sub-groups for the media it uses.
class TVantrelModelAsset : public TVantrelAsset {
  RTL_CLASS_META(TVantrelModelAsset, TVantrelAsset, TVantrelModelAssetMeta)
public:
  static constexpr int ClassGroupId = 0;
  static constexpr const char* ClassGroupDescr = "MODEL";
  static const std::vector<std::string>& ClassExtensions();

  explicit TVantrelModelAsset(TVantrelAssetsGroup* AGroup = nullptr);
  // Frees the definition before the sub-groups: its texture registry refers to their assets.
  void BeforeDestruction() override;
  ~TVantrelModelAsset() override;

  TModelDef* Model() const { return FModel.get(); }
  // Takes ownership (the definition it owns already is kept); points the definition back at this
  // asset and, when it names no package, at this asset's package; unless reading from an archive,
  // updates the asset in the archive.
  virtual void SetModel(rtl::TOwned<TModelDef> AValue);

  // Reads AStream through the loader chosen by AFilename's extension (lower-cased); with a
  // package the asset then saves itself. A read or save that fails leaves the asset with its old
  // name and model. An empty name raises
  // "AssetsManager.ModelAsset - filename empty", an extension shorter than two characters or
  // without its dot "AssetsManager.ModelAsset exception - invalid file extension `<ext>`".
  void ImportFromStream(const std::string& AFilename, rtl::TStream* AStream, TAssetImportFlags AFlags) override;
  // Reads the payload through the loader of Extension, with the package's user load options when
  // set; the definition belongs to the package.
  void LoadPayload(TVantrelArchiveReference* AArchive, const std::string& APath) override;
  // The definition as compact .v3d JSON under Filename; Extension becomes ".v3d". Without a
  // definition only the descriptors are written.
  void SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) override;
  int64_t GetSize() const override;

protected:
  int64_t InstanceSize() const override { return sizeof(*this); }

private:
  rtl::TOwned<TModelDef> FModel;
  // The definition's .v3d body, written by an import before its change locks the package; the
  // save that follows stores it rather than exporting the definition again. Null otherwise.
  rtl::TOwned<rtl::TMemoryStream> FPreparedBody;

  // The definition as compact .v3d JSON.
  rtl::TOwned<rtl::TMemoryStream> ExportBody() const;
  // The time of writing that the body's header contained when the package last read or wrote it. A
  // body exported from a definition left as read is, with that time, the bytes read: the export
  // takes it where the result is the payload's base (KeepBaseTime), so that the write's decision
  // sees no change.
  std::optional<double> FBaseTime;
  bool KeepBaseTime(TVantrelArchiveReference& AArchive, const std::string& APath,
                    rtl::TMemoryStream& ABody) const;
  static std::optional<double> TimeOf(rtl::TMemoryStream& ABody);
  void NoteBaseTime(TVantrelArchiveReference& AArchive, rtl::TMemoryStream& ABody);
  // Makes a definition a loader read for this asset its Model, unless another asset owns it.
  void TakeRead(TModelDef* ADef);
  // Tells the definition's package's watchers, then frees the definition.
  void FreeModel();
  static void FreeDefinition(rtl::TOwned<TModelDef>& ADef);
};

class TVantrelStreamAssetClass : public TVantrelAssetClass {
public:
  using TVantrelAssetClass::TVantrelAssetClass;
  // Nothing without AGroup or AStream; else a new asset of the kind, imported, in the group.
  TVantrelAsset* ImportFromStream(TVantrelAssetsGroup* AGroup, const std::string& AFilename, rtl::TStream* AStream,
                                  TAssetImportFlags AFlags) const override;
};

// Raw bytes kept in memory and written unchanged into the archive.
class TVantrelStreamAsset : public TVantrelAsset {
  RTL_CLASS_META(TVantrelStreamAsset, TVantrelAsset, TVantrelStreamAssetClass)
public:
  explicit TVantrelStreamAsset(TVantrelAssetsGroup* AGroup = nullptr);
  ~TVantrelStreamAsset() override;

  // The bytes; raises the payload error when the package could not read them.
  rtl::TMemoryStream* Stream() const;

  // Replaces the bytes with AStream's from its position to its end (the kind must list the
  // lower-cased extension); with a package the asset saves itself. Bytes beyond the zip-entry cap
  // are refused before they are copied; a refused or failed import leaves the asset as it was.
  void ImportFromStream(const std::string& AFilename, rtl::TStream* AStream, TAssetImportFlags AFlags) override;
  void SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) override;
  // The bytes against the zip-entry cap, unless they stand for a payload the package could not read.
  void CheckSavable(const std::string& AGroupPath) const override;
  // Replaces the bytes with the payload entry's. After a payload error the entry stays in the
  // archive as it was: a save writes the descriptor, not the empty bytes in its place.
  void LoadPayload(TVantrelArchiveReference* AArchive, const std::string& APath) override;
  int64_t GetSize() const override;

protected:
  int64_t InstanceSize() const override { return sizeof(*this); }
  // The bytes rewound, for the game-data kinds; nullptr when empty.
  rtl::TMemoryStream* RewoundBytes() const;

private:
  static rtl::TOwned<rtl::TMemoryStream> ReadPayloadSource(rtl::TStream& ASource, const std::string& APath);

  rtl::TOwned<rtl::TMemoryStream> FStream;
};

// The metaclass of a stream kind.
template <class T> using TVantrelStreamKindMeta = TVantrelAssetClassOf<T, TVantrelStreamAssetClass>;

#define VANTREL_STREAM_ASSET_KIND(TName, AId, ADescr)                                                         \
  class TName : public TVantrelStreamAsset {                                                                 \
    RTL_CLASS_META(TName, TVantrelStreamAsset, TVantrelStreamKindMeta<TName>)                               \
  public:                                                                                                    \
    static constexpr int ClassGroupId = AId;                                                                 \
    static constexpr const char* ClassGroupDescr = ADescr;                                                   \
    static const std::vector<std::string>& ClassExtensions();                                                \
    explicit TName(TVantrelAssetsGroup* AGroup = nullptr) : TVantrelStreamAsset(AGroup) {}                  \
                                                                                                             \
  protected:                                                                                                 \
    int64_t InstanceSize() const override { return sizeof(*this); }                                        \
  };

VANTREL_STREAM_ASSET_KIND(TVantrelAudioAsset, 2, "AUDIO")
VANTREL_STREAM_ASSET_KIND(TVantrelVideoAsset, 3, "VIDEO")
VANTREL_STREAM_ASSET_KIND(TVantrelMiscAsset, 4, "MISC")
VANTREL_STREAM_ASSET_KIND(TVantrelScriptAsset, 7, "SCRIPT")
VANTREL_STREAM_ASSET_KIND(TVantrelPrefabAsset, 8, "PREFAB")

class TVantrelDialogueSystem;
class TVantrelInventory;
class TVantrelSkillSystem;

// The body the game-data kinds share: a component built once, on first use, from the bytes kept
// then (none for an empty stream), owned by the asset and freed with it. A caller may keep it, and
// what it made, for as long as the asset lives: a later import changes the asset's bytes (what a
// save stores, what a new asset reads) and never the component. Only the three instantiations
// below exist (Vantrel.AssetsManager.Stream.cpp).
template <class TComponentKind> class TVantrelGameDataAsset : public TVantrelStreamAsset {
public:
  explicit TVantrelGameDataAsset(TVantrelAssetsGroup* AGroup) : TVantrelStreamAsset(AGroup) {}
  ~TVantrelGameDataAsset() override;

protected:
  TComponentKind* Built();

private:
  TComponentKind* FComponent = nullptr;
};

extern template class TVantrelGameDataAsset<TVantrelDialogueSystem>;
extern template class TVantrelGameDataAsset<TVantrelInventory>;
extern template class TVantrelGameDataAsset<TVantrelSkillSystem>;

// A game-data kind: a stream kind (its metaclass parent is the stream asset's, as for the plain
// kinds) whose component AAccessor() gives.
#define VANTREL_GAME_DATA_ASSET_KIND(TName, TComponentKind, AAccessor, AId, ADescr)                          \
  class TName : public TVantrelGameDataAsset<TComponentKind> {                                               \
    RTL_CLASS_META(TName, TVantrelStreamAsset, TVantrelStreamKindMeta<TName>)                               \
  public:                                                                                                    \
    static constexpr int ClassGroupId = AId;                                                                 \
    static constexpr const char* ClassGroupDescr = ADescr;                                                   \
    static const std::vector<std::string>& ClassExtensions();                                                \
    explicit TName(TVantrelAssetsGroup* AGroup = nullptr) : TVantrelGameDataAsset(AGroup) {}                \
    TComponentKind* AAccessor() { return Built(); }                                                          \
                                                                                                             \
  protected:                                                                                                 \
    int64_t InstanceSize() const override { return sizeof(*this); }                                        \
  };

VANTREL_GAME_DATA_ASSET_KIND(TVantrelDialogueAsset, TVantrelDialogueSystem, DialogueSystem, 5, "DIALOGUE")
VANTREL_GAME_DATA_ASSET_KIND(TVantrelInventoryAsset, TVantrelInventory, Inventory, 6, "INVENTORY")
VANTREL_GAME_DATA_ASSET_KIND(TVantrelSkillsAsset, TVantrelSkillSystem, SkillSystem, 9, "SKILLS")

// Registers the unit's twelve asset classes and the manager for form streaming. Counted.
void InitializeAssetsManager();
void FinalizeAssetsManager();

} // namespace vantrel
