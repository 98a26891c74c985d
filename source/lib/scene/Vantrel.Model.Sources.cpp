// TVantrelModel: where a model comes from. Source with the embedded copy (BinaryData, TextureCache)
// and its form streaming, the assets manager and package, and the loading operations by code.

#include <algorithm>

#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.Loader.OptionsForm.h"
#include "definitions/Vantrel.Loader.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "scene/Vantrel.Model.h"
#include "rtl/exceptions.h"
#include "rtl/filer.h"
#include "rtl/sysutils.h"
#include "scene/Vantrel.Animation.h"
#include "ui/dialogs.h"
#include "utils/Vantrel.Utils.Dialogs.h"

namespace vantrel {

namespace {

// Embedded bytes move in blocks of this size, so a large model never needs a second whole copy.
constexpr int64_t BinaryChunkSize = 1048576;

// Replaces ADest's content with all of ASource's bytes, read from its start; ASource's position is
// kept.
void CopyWholeStream(TStream& ASource, TStream& ADest) {
  // Whatever position the caller left in ASource, the copy always starts from byte 0 of it.
  const int64_t kept = ASource.GetPosition();
  // Truncating ADest first matters when it already held a longer model: without this, the old tail
  // bytes would remain after the new ones.
  ADest.SetSize(0);
  ADest.SetPosition(0);
  ASource.SetPosition(0);
  std::vector<uint8_t> chunk;
  for (;;) {
    chunk.resize(size_t(BinaryChunkSize));
    // Read returns the number of bytes it actually read, and only that many are written. For
    // example, a 2,500,000-byte source is copied in blocks of 1048576, 1048576 and 402848 bytes,
    // and the next read of 0 ends the loop.
    const int64_t read = ASource.Read(chunk.data(), BinaryChunkSize);
    if (read <= 0)
      break;
    ADest.WriteBuffer(chunk.data(), read);
  }
  ASource.SetPosition(kept);
}

// A cache whose entries own copies of ASource's bitmaps (nothing for no source).
void CopyBitmapsInto(const TVantrelBitmapCache* ASource, TVantrelBitmapCache& ADest) {
  // Clearing first means entries from an earlier fill do not remain beside the new ones. With no
  // source, ADest ends up empty.
  ADest.Clear();
  if (!ASource)
    return;
  for (int i = 0; i < ASource->Count(); ++i) {
    const TVantrelBitmapCacheEntry* entry = ASource->Entry(i);
    TVantrelBitmapCacheEntry* copy = ADest.Add();
    copy->SetFilename(entry->GetFilename());
    // An entry without a bitmap is still added with its filename, so ADest keeps the same count
    // and order of entries as ASource.
    if (entry->GetBitmap())
      copy->SetBitmap(entry->GetBitmap());
  }
}

// Messages of the library's own Exception type come from Message(); any other std::exception falls
// back to what().
std::string MessageOf(const std::exception& AError) {
  if (const auto* known = dynamic_cast<const Exception*>(&AError))
    return known->Message();
  return AError.what();
}

} // namespace

// ---- form streaming ----

void TVantrelModel::DefineProperties(TFiler* AFiler) {
  TVantrelMesh::DefineProperties(AFiler);
  // The cache comes first, so that the reload that reading BinaryData starts finds the textures.
  AFiler->DefineProperty(
      "TextureCache", [this](TReader& AReader) { ReadTextureCache(AReader); },
      [this](TWriter& AWriter) { AWriter.WriteCollection(FTextureCache.get()); }, FTextureCache != nullptr);
  // The last argument of each definition decides whether the property is written at all, so a
  // model with no embedded bytes or no cache stores neither of them.
  AFiler->DefineBinaryProperty(
      "BinaryData", [this](TStream& AStream) { ReadBinaryData(AStream); },
      [this](TStream& AStream) { CopyWholeStream(*FBinaryData, AStream); }, FBinaryData != nullptr);
}

// The cache is made on the first read. It is owned by the model through its pointer and has no
// owner component.
void TVantrelModel::ReadTextureCache(TReader& AReader) {
  if (!FTextureCache)
    FTextureCache = MakeOwned<TVantrelBitmapCache>(nullptr);
  AReader.ReadCollection(FTextureCache.get());
}

// Reading the embedded bytes rebuilds the model at once: the copy is rewound and reloaded, so a
// form read shows the model without opening its source file.
void TVantrelModel::ReadBinaryData(TStream& AStream) {
  if (!FBinaryData)
    FBinaryData = MakeOwned<TBytesStream>();
  CopyWholeStream(AStream, *FBinaryData);
  FBinaryData->SetPosition(0);
  ReloadFromBinaryData();
}

// ---- embedded model ----

bool TVantrelModel::HasBinaryData() const { return FBinaryData && FBinaryData->GetSize() > 0; }

// Both csReading and csLoading count. As a result, a model that is being streamed in from a form
// does not open its Source file while the form is still applying properties.
bool TVantrelModel::IsBeingRead() const {
  return ComponentState().Contains(TComponentStateItem::csReading) ||
         ComponentState().Contains(TComponentStateItem::csLoading);
}

bool TVantrelModel::IsDesigning() const { return ComponentState().Contains(TComponentStateItem::csDesigning); }

// A null or empty stream leaves the embedded bytes empty. The model reloads only when a Source is
// set, and a reload with no bytes just empties the model.
void TVantrelModel::SetBinaryData(TStream* AStream) {
  if (!FBinaryData)
    FBinaryData = MakeOwned<TBytesStream>();
  else
    FBinaryData->SetSize(0);
  if (AStream && AStream->GetSize() > 0)
    CopyWholeStream(*AStream, *FBinaryData);
  FBinaryData->SetPosition(0);
  if (!FSource.empty())
    ReloadFromBinaryData();
}

// Clear runs before the check, so a model without embedded bytes ends up empty instead of keeping
// what it showed before.
void TVantrelModel::ReloadFromBinaryData() {
  Clear();
  if (!HasBinaryData())
    return;
  FBinaryData->SetPosition(0);
  // The options name FSource together with ".v3d", the format that UpdateBinaryData exports the
  // bytes in.
  TVantrelLoadOptions options = TVantrelLoadOptions::Create(FSource, std::string(".v3d"));
  // The load takes the bitmaps of the cache it is given into the definition's texture assets,
  // which the definition frees with itself; the model's own cache must outlive that.
  TVantrelBitmapCache copies(nullptr);
  // Copies are made even when the model has no cache; CopyBitmapsInto then leaves them empty.
  CopyBitmapsInto(FTextureCache.get(), copies);
  options.BitmapCache = &copies;
  // Going through LoadFromStream means the package watch is updated after the load as well.
  LoadFromStream(FBinaryData.get(), options);
}

// The embedded copy is rebuilt from the definition the model shows. When it shows no model
// definition, neither the cache nor the bytes change.
void TVantrelModel::UpdateBinaryData() {
  auto* def = dynamic_cast<TModelDef*>(Def());
  if (!def)
    return;
  if (!FTextureCache)
    FTextureCache = MakeOwned<TVantrelBitmapCache>(nullptr);
  // The definition hands out references to its assets' bitmaps; the cache keeps copies of them.
  TVantrelBitmapCache references(nullptr);
  // RequestBitmapCache fills references with entries that point at bitmaps the definition's assets
  // still own; these are the source of the cache's copies.
  def->RequestBitmapCache(&references);
  CopyBitmapsInto(&references, *FTextureCache);
  if (!FBinaryData)
    FBinaryData = MakeOwned<TBytesStream>();
  FBinaryData->SetSize(0);
  FBinaryData->SetPosition(0);
  // The bytes are a zipped, unbeautified BSON export. This is compact, and it is what
  // ReloadFromBinaryData reads back under ".v3d".
  TVantrelV3DExporter exporter;
  exporter.SetFormat(TVantrelV3DFormat::BSONFormat);
  exporter.SetBeautified(false);
  exporter.SetZipped(true);
  exporter.SaveToStream(def, FBinaryData.get());
  // The stream is rewound so that the next reader of the bytes starts at the first one.
  FBinaryData->SetPosition(0);
}

// ---- Source ----

void TVantrelModel::SetSource(const std::string& AValue) {
  // The model is emptied on every set, even to the same value, so setting Source again reloads it.
  Clear();
  // Only a different source drops the embedded bytes and the cache. Setting the same source keeps
  // them, so the model reloads from them instead of from the file.
  if (AValue != FSource) {
    FBinaryData.reset();
    FTextureCache.reset();
  }
  FSource = AValue;
  // Without a package name, embedded bytes take precedence over the file. A file is never opened
  // while a form is being read, because reading BinaryData reloads the model then.
  if (FPackageName.empty()) {
    if (HasBinaryData())
      ReloadFromBinaryData();
    else if (!IsBeingRead() && !FSource.empty())
      LoadSourceFile();
    return;
  }
  // With a package name, the model loads only through an assets manager and only when GetPackage
  // resolves a package; otherwise it stays empty.
  if (!FAssetsManager || FSource.empty())
    return;
  if (TVantrelAssetsPackage* package = GetPackage())
    LoadSourceFromPackage(package);
}

void TVantrelModel::LoadSourceFile() {
  TVantrelLoadOptions options = TVantrelLoadOptions::Create(FSource, TAnimationCachingFlags{}, TVantrelLoadingStatus{});
  // At design time the options go through the options form first, and whatever it returns replaces
  // them.
  if (IsDesigning())
    options = TLoadOptionsForm::Execute(options);
  // A load error inside the progress form is shown, not raised, so the embedded copy below is
  // still refreshed. UpdateBinaryData exports whatever model definition is shown and leaves the
  // bytes alone when none is.
  TProgressForm::Open(SLoadingModel, [this, &options](TProgressForm*) {
    try {
      LoadFromFile(options);
    } catch (const std::exception& error) {
      ui::ShowMessage(SFailedToLoadModelData + MessageOf(error));
    }
  });
  try {
    // Storing the bytes right after the load lets a saved form carry the model without its file.
    UpdateBinaryData();
  } catch (const std::exception& error) {
    ui::ShowMessage(SFailedToStoreModelData + MessageOf(error));
  }
}

void TVantrelModel::LoadSourceFromPackage(TVantrelAssetsPackage* APackage) {
  TVantrelLoadOptions options = TVantrelLoadOptions::Create(FSource, TAnimationCachingFlags{}, APackage);
  options.FileInfo.Ext = ".v3d";
  // An asset that is already in the package is used as it is; at design time the options form is
  // shown only when there is none.
  options.Asset = TVantrelLoader::FindExistingAssetInPackage(options);
  if (!options.Asset && IsDesigning())
    options = TLoadOptionsForm::Execute(options);
  // Loading through Source never raises: a failure is shown as for a file.
  try {
    LoadFromFile(options);
  } catch (const std::exception& error) {
    ui::ShowMessage(SFailedToLoadModelData + MessageOf(error));
  }
}

// ---- assets manager and package ----

void TVantrelModel::AssignAssetsManager(TVantrelAssetsManager* AValue) {
  RelinkWatched(*this, FAssetsManager, AValue);
}

// The package to watch is the one of the shown definition if it has one, otherwise FPackage. The
// watcher moves only when this choice changes, so repeated calls register nothing twice.
void TVantrelModel::UpdatePackageWatch() {
  // Every step that changes the definition shown ends here, so the definition's watch follows too.
  UpdateDefinitionWatch();
  TVantrelAssetsPackage* package = nullptr;
  if (const auto* def = dynamic_cast<const TModelDef*>(Def()); def && def->GetPackage())
    package = dynamic_cast<TVantrelAssetsPackage*>(def->GetPackage());
  if (!package)
    package = FPackage;
  if (package == FWatchedPackage)
    return;
  // The old package's watch is removed before the new one is added, so this model watches at most
  // one package through this path.
  StopWatchingPackage();
  FWatchedPackage = package;
  if (package)
    package->AddWatcher(this,
                        [this](TVantrelAssetsPackage* APackage, bool AWhole, const TModelDef* ADefinition) {
                          // The package reports freed content with itself, whether all of it is
                          // going, and the definition being freed, if any.
                          PackageContentFreeing(APackage, AWhole, ADefinition);
                        });
}

void TVantrelModel::StopWatchingPackage() {
  if (FWatchedPackage)
    FWatchedPackage->RemoveWatcher(this);
  FWatchedPackage = nullptr;
}

void TVantrelModel::UpdateDefinitionWatch() {
  WatchDefinition(dynamic_cast<TModelDef*>(Def()));
}

void TVantrelModel::WatchDefinition(TModelDef* ADefinition) {
  // Null definitions and ones already in FWatchedDefinitions are skipped, so each definition gets
  // this watcher once and StopWatchingDefinitions removes it once.
  if (!ADefinition || std::ranges::find(FWatchedDefinitions, ADefinition) != FWatchedDefinitions.end())
    return;
  ADefinition->AddWatcher(this, [this](TModelDef* AFreeing) { DefinitionFreeing(AFreeing); });
  FWatchedDefinitions.push_back(ADefinition);
}

void TVantrelModel::StopWatchingDefinitions() {
  for (TModelDef* definition : FWatchedDefinitions)
    definition->RemoveWatcher(this);
  FWatchedDefinitions.clear();
}

void TVantrelModel::DefinitionFreeing(TModelDef* ADefinition) {
  // The definition has dropped this watcher already, and it is no longer the model's to free.
  std::erase(FWatchedDefinitions, ADefinition);
  // Dropping the definition from FFormerDefinitions keeps FreeOwnedDefinitions from freeing it a
  // second time.
  std::erase(FFormerDefinitions, ADefinition);
  // Parts of it are in the model, which is emptied. The one shown is unlinked first, so that
  // emptying the model does not free it too; one shown before, or the source's of a copy, is
  // unlinked by Clear, which still frees a definition the model shows and owns.
  if (Def() == ADefinition)
    ForgetDefinitions(this);
  // A model that is being destroyed is not emptied here; its destructor unlinks and frees what is
  // left.
  if (!ComponentState().Contains(TComponentStateItem::csDestroying))
    Clear();
}

void TVantrelModel::PackageContentFreeing(TVantrelAssetsPackage* APackage, bool AWhole,
                                          const TModelDef* ADefinition) {
  // A notice about one particular definition matters only when that definition is the one shown. A
  // notice without a definition is always handled.
  if (ADefinition && ADefinition != Def())
    return;
  // The model forgets its own package and the package name only when the whole package goes.
  if (AWhole && APackage == FPackage) {
    FPackage = nullptr;
    FPackageName.clear();
  }
  const auto* def = dynamic_cast<const TModelDef*>(Def());
  if (def && def->GetPackage() == APackage) {
    // The definition, its textures and everything built from them go with the package's assets.
    if (ComponentState().Contains(TComponentStateItem::csDestroying))
      ForgetDefinitions(this);
    else
      Clear();
  }
  // After the watch on a freed package is dropped, UpdatePackageWatch picks another package to
  // watch, if there is one.
  if (AWhole && APackage == FWatchedPackage)
    StopWatchingPackage();
  UpdatePackageWatch();
}

void TVantrelModel::SetAssetsManager(TVantrelAssetsManager* AValue) {
  // Removing the manager forgets the package and its name and empties the model, since packages
  // were only reachable through that manager.
  if (FAssetsManager && !AValue) {
    AssignAssetsManager(nullptr);
    FPackageName.clear();
    FPackage = nullptr;
    Clear();
    return;
  }
  // A different manager makes the package found through the old one invalid; GetPackage then looks
  // it up again by name.
  if (AValue != FAssetsManager)
    FPackage = nullptr;
  AssignAssetsManager(AValue);
  GetPackage();
  ReloadOrClear();
}

void TVantrelModel::SetPackageName(const std::string& AValue) {
  // Clearing the name empties the model. Any other name drops the current package, looks one up
  // under the new name, and reloads or empties through ReloadOrClear.
  if (!FPackageName.empty() && AValue.empty()) {
    FPackage = nullptr;
    FPackageName.clear();
    Clear();
    return;
  }
  FPackage = nullptr;
  FPackageName = AValue;
  GetPackage();
  ReloadOrClear();
}

void TVantrelModel::ReloadOrClear() {
  // With no package found, the model is emptied. Otherwise Source is set again, which loads the
  // model from the package.
  if (!FPackage) {
    Clear();
    return;
  }
  if (FAssetsManager && !FSource.empty())
    SetSource(FSource);
}

TVantrelAssetsPackage* TVantrelModel::GetPackage() {
  // The shown definition's package takes precedence. A lookup by name happens only when no package
  // is known yet and both a manager and a name are present. Every path updates the watch.
  if (auto* def = dynamic_cast<TModelDef*>(Def()); def && def->GetPackage())
    FPackage = dynamic_cast<TVantrelAssetsPackage*>(def->GetPackage());
  if (FPackage || !FAssetsManager || FPackageName.empty()) {
    UpdatePackageWatch();
    return FPackage;
  }
  FPackage = FAssetsManager->GetPackage(FPackageName);
  UpdatePackageWatch();
  return FPackage;
}

// ---- loading by code ----

void TVantrelModel::LoadFromFile(rtl::TObject* APackage, const std::string& AFilename,
                                 TAnimationCachingFlags ACaching) {
  // Each load by code ends by updating the package watch, because the load may change the
  // definition shown and so the package it belongs to.
  TVantrelLoader::LoadUndefinedExistingModelFromFile(this, APackage, AFilename, ACaching);
  UpdatePackageWatch();
}

void TVantrelModel::LoadFromFile(const TVantrelLoadOptions& AOptions) {
  TVantrelLoader::LoadUndefinedExistingModelFromFile(this, AOptions);
  UpdatePackageWatch();
}

void TVantrelModel::LoadFromStream(rtl::TObject* APackage, TStream* AStream, const std::string& APath,
                                   TAnimationCachingFlags ACaching) {
  TVantrelLoader::LoadUndefinedExistingModelFromStream(this, APackage, AStream, APath, ACaching);
  UpdatePackageWatch();
}

void TVantrelModel::LoadFromStream(TStream* AStream, const TVantrelLoadOptions& AOptions) {
  TVantrelLoader::LoadUndefinedExistingModelFromStream(this, AStream, AOptions);
  UpdatePackageWatch();
}

TVantrelModel* TVantrelModel::LoadNewModelFromFile(TComponent* AOwner, rtl::TObject* APackage,
                                                   const std::string& AFilename, TAnimationCachingFlags ACaching) {
  // A new model gets its watch updated only when the loader returned one.
  TVantrelModel* model = TVantrelLoader::LoadUndefinedModelFromFile(AOwner, APackage, AFilename, ACaching);
  if (model)
    model->UpdatePackageWatch();
  return model;
}

TVantrelModel* TVantrelModel::LoadNewModelFromFile(TComponent* AOwner, const TVantrelLoadOptions& AOptions) {
  TVantrelModel* model = TVantrelLoader::LoadUndefinedModelFromFile(AOwner, AOptions);
  if (model)
    model->UpdatePackageWatch();
  return model;
}

TVantrelModel* TVantrelModel::LoadNewModelFromStream(TComponent* AOwner, rtl::TObject* APackage, TStream* AStream,
                                                     const std::string& APath, TAnimationCachingFlags ACaching) {
  TVantrelModel* model =
      TVantrelLoader::LoadUndefinedModelFromStream(AOwner, APackage, AStream, APath, ACaching);
  if (model)
    model->UpdatePackageWatch();
  return model;
}

TVantrelModel* TVantrelModel::LoadNewModelFromStream(TComponent* AOwner, TStream* AStream,
                                                     const TVantrelLoadOptions& AOptions) {
  TVantrelModel* model = TVantrelLoader::LoadUndefinedModelFromStream(AOwner, AStream, AOptions);
  if (model)
    model->UpdatePackageWatch();
  return model;
}

TVantrelModel* TVantrelModel::LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef,
                                                  TAnimationCachingFlags ACaching) {
  TVantrelModel* model = TVantrelLoader::LoadModelFromDef(AOwner, ADef, ACaching);
  if (model)
    model->UpdatePackageWatch();
  return model;
}

TVantrelModel* TVantrelModel::LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef,
                                                  const TVantrelLoadOptions& AOptions) {
  TVantrelModel* model = TVantrelLoader::LoadModelFromDef(AOwner, ADef, AOptions);
  if (model)
    model->UpdatePackageWatch();
  return model;
}

namespace {

// Caches the one new animation for AModel unless it is cached already or no caching is asked for.
void CacheAddedAnimation(TModelDef* AModelDef, TAnimationDef* AAnimation, TAnimationCachingFlags ACaching,
                         TVantrelModel* AModel) {
  // Nothing is cached when the model shows no model definition, no animation was read, the
  // animation is cached already, or no caching flag is set.
  if (!AModelDef || !AAnimation || AAnimation->IsCached() || ACaching.IsEmpty())
    return;
  // Only this animation's id is selected, so animations that are already in the definition are not
  // cached again.
  const TValue selected[] = {TValue::From<std::string>(AAnimation->GetId())};
  AModelDef->CacheAnimations(selected, ACaching, AModel);
}

} // namespace

TVantrelAnimation* TVantrelModel::AddAnimationFromFile(const std::string& AFilename,
                                                       TAnimationCachingFlags ACaching) {
  auto* def = dynamic_cast<TModelDef*>(Def());
  // The animation that was read is added to the model's animations first and cached afterwards;
  // with no model definition shown, caching is skipped.
  TAnimationDef* animation = TVantrelLoader::LoadUndefinedAnimationDefFromFile(def, AFilename);
  TVantrelAnimation* result = AddAnimationFromDef(animation);
  CacheAddedAnimation(def, animation, ACaching, this);
  return result;
}

TVantrelAnimation* TVantrelModel::AddAnimationFromStream(TStream* AStream, const std::string& AFileName,
                                                         TAnimationCachingFlags ACaching) {
  auto* def = dynamic_cast<TModelDef*>(Def());
  TAnimationDef* animation = TVantrelLoader::LoadUndefinedAnimationDefFromStream(def, AStream, AFileName);
  TVantrelAnimation* result = AddAnimationFromDef(animation);
  CacheAddedAnimation(def, animation, ACaching, this);
  return result;
}

} // namespace vantrel
