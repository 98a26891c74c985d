// The model asset: one owned model definition, read through the loaders and stored in the package
// as compact .v3d JSON, with the ten standard sub-groups for the media the model uses.

#include <cstddef>
#include <cstring>
#include <new>

#include "definitions/Vantrel.AssetsManager.Internal.h"
#include "definitions/Vantrel.Loader.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "rtl/scope_exit.h"

namespace vantrel {

RTL_DEFINE_CLASS_META(TVantrelModelAsset, "Vantrel.AssetsManager", TVantrelModelAssetMeta)

namespace {

constexpr const char* ModelFilenameEmpty = "AssetsManager.ModelAsset - filename empty";
constexpr const char* ModelInvalidExtension = "AssetsManager.ModelAsset exception - invalid file extension `%s`";

// The options of a payload load: this asset's name and stored extension in its package, or the
// package's user options with the file name and extension filled in where they are empty. The
// package and the asset are filled in likewise, so that the reader hands the definition to this
// asset instead of adding another one for the file.
TVantrelLoadOptions PayloadOptions(TVantrelModelAsset& AAsset) {
  TVantrelAssetsPackage* package = AAsset.Package();
  if (!package || !package->UserLoadOptionsActive())
    return TVantrelLoadOptions::Create(AAsset.Filename(), AAsset.Extension(), package, &AAsset);
  TVantrelLoadOptions options = package->UserLoadOptions();
  if (options.FileInfo.PathOrUID.empty())
    options.FileInfo.PathOrUID = AAsset.Filename();
  if (options.FileInfo.Ext.empty())
    options.FileInfo.Ext = AAsset.Extension();
  if (!options.Package)
    options.Package = package;
  if (!options.Asset)
    options.Asset = &AAsset;
  return options;
}

} // namespace

const std::vector<std::string>& TVantrelModelAsset::ClassExtensions() {
  static const std::vector<std::string> extensions{".obj", ".v3d",  ".dae", ".stl", ".x3d",     ".x3dvz", ".x3dz",
                                                   ".fbx", ".gltf", ".glb", ".babylon", ".ply", ".skp"};
  return extensions;
}

// ---- class-level import ----

TVantrelAsset* TVantrelModelAssetClass::ImportFromStream(TVantrelAssetsGroup* AGroup, const std::string& AFilename,
                                                         rtl::TStream* AStream, TAssetImportFlags AFlags) const {
  if (!AGroup || !AStream)
    return nullptr;
  auto* collection = static_cast<TVantrelAssetsGroupCollection*>(AGroup->Collection());
  TVantrelAssetsPackage* package = collection ? collection->TryPackage() : nullptr;
  // The reader adds an asset for the file to the package's model group and hands it the
  // definition; one that no asset took is this import's to free.
  TModelDef* def = TVantrelLoader::LoadUndefinedModelDefFromStream(AStream, package, AFilename, "");
  const rtl::TOwned<TModelDef> orphan(def && !def->GetAsset() ? def : nullptr);
  const bool strict = AFlags.Contains(TAssetImportFlag::StrictFileName);
  TVantrelAsset* asset = AGroup->FindAssetByFilename(detail::BareName(AFilename), strict);
  if (!asset)
    throw rtl::Exception(rtl::Format("autocreated asset not found for %s", {AFilename}));
  // The model's descriptors, payload and pictures as one change of the package.
  if (package && package->Manager()) {
    TVantrelArchiveReference::TChange change(package->GetArchive(), package);
    asset->SaveToArchive(package->GetArchive(), AGroup->GetGroupPath());
    change.Commit();
  }
  return asset;
}

// ---- TVantrelModelAsset ----

TVantrelModelAsset::TVantrelModelAsset(TVantrelAssetsGroup* AGroup) : TVantrelAsset(AGroup) {
  for (const TVantrelAssetClass* assetClass : TVantrelAssetClass::StandardClasses())
    AddSubGroup(*assetClass);
}

void TVantrelModelAsset::FreeModel() {
  FreeDefinition(FModel);
}

void TVantrelModelAsset::FreeDefinition(rtl::TOwned<TModelDef>& ADef) {
  if (!ADef)
    return;
  // Whatever shows the definition lets go of it first.
  if (auto* package = dynamic_cast<TVantrelAssetsPackage*>(ADef->GetPackage()))
    package->DefinitionFreeing(ADef.get());
  ADef.reset();
}

void TVantrelModelAsset::BeforeDestruction() {
  FreeModel();
  inherited::BeforeDestruction();
}

TVantrelModelAsset::~TVantrelModelAsset() = default;

void TVantrelModelAsset::SetModel(rtl::TOwned<TModelDef> AValue) {
  // A reader that handed this asset its definition already gives the same object again.
  if (AValue && AValue.get() == FModel.get())
    (void)AValue.release();
  else {
    if (FModel && AValue.get() != FModel.get())
      FreeModel();
    FModel = std::move(AValue);
  }
  if (!FModel)
    return;
  ClearPayloadError();
  FModel->SetAsset(this);
  // A definition made in code is the package's as one read from it is: a model control built from
  // it then leaves it to this asset and watches the package for its going.
  if (!FModel->GetPackage())
    FModel->SetPackage(Package());
  if (!ReadingFromArchive())
    UpdateInArchive();
}

// Memory running out anywhere in the import is the system's exception, raised once the guard has
// undone it.
void TVantrelModelAsset::ImportFromStream(const std::string& AFilename, rtl::TStream* AStream, TAssetImportFlags) try {
  if (AFilename.empty())
    throw EVantrelAssetsException(ModelFilenameEmpty);
  const std::string name = detail::BareName(AFilename);
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  if (ext.size() < 2 || ext[0] != '.')
    throw EVantrelAssetsException(rtl::Format(ModelInvalidExtension, {ext}));
  // The new name and model stay only when the read and the save that follows succeed: a file that
  // cannot be read, or a failed save, leaves the asset with its old name and model.
  TImportGuard guard(*this);
  SetFilename(name);
  SetExtension(LowerCase(ext));
  if (!AStream) {
    guard.Commit();
    return;
  }
  // The loader answers an asset that owns a definition with that one, so a re-import would keep
  // the old model under the new name: the guard keeps the old definition while the new one is read.
  // A failed import frees what was read and gets the old one back; a kept one frees the old one.
  guard.KeepPayload(
      std::move(FModel),
      [this](rtl::TOwned<TModelDef>& AOld) {
        FreeModel();
        FModel = std::move(AOld);
      },
      [](rtl::TOwned<TModelDef>& AOld) { FreeDefinition(AOld); });
  ClearPayloadError();
  // The source is read and parsed, and its definition written as .v3d, before the import's change
  // locks the package: the package is locked only while its file is written, never for a parse.
  TakeRead(TVantrelLoader::LoadUndefinedModelDefFromStream(AStream, PayloadOptions(*this)));
  TVantrelAssetsPackage* package = Package();
  if (package && package->Manager()) {
    if (FModel)
      FPreparedBody = ExportBody();
    const TScopeExit unprepared([this] { FPreparedBody.reset(); });
    guard.BeginWrites();
    SaveToArchive(package->GetArchive(), Group()->GetGroupPath());
    guard.DropOldPayload();
  }
  guard.Commit();
} catch (const std::bad_alloc&) {
  detail::RaiseImportOutOfMemory(AFilename);
}

void TVantrelModelAsset::LoadPayload(TVantrelArchiveReference* AArchive, const std::string& APath) {
  const std::string path = PayloadPath(APath);
  if (!AArchive || !AArchive->FileExists(path))
    return;
  rtl::TMemoryStream payload;
  rtl::TZipHeader header;
  AArchive->ReadToStream(path, &payload, header);
  FreeModel();
  FBaseTime = TimeOf(payload);
  TakeRead(TVantrelLoader::LoadUndefinedModelDefFromStream(&payload, PayloadOptions(*this)));
  if (FModel)
    FModel->SetPackage(Package());
}

void TVantrelModelAsset::TakeRead(TModelDef* ADef) {
  // With a package the reader has handed the definition over already.
  if (!ADef || ADef == FModel.get() || (ADef->GetAsset() && ADef->GetAsset() != this))
    return;
  SetModel(rtl::TOwned<TModelDef>(ADef));
}

void TVantrelModelAsset::SaveToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupPath) {
  TStoreGuard guard(*this);
  if (!guard.Active() || !AArchive)
    return;
  SetExtension(".v3d");
  TVantrelAsset::SaveToArchive(AArchive, AGroupPath);
  if (FPreparedBody) {
    WritePayload(*AArchive, AGroupPath, *FPreparedBody);
    NoteBaseTime(*AArchive, *FPreparedBody);
  } else if (FModel) {
    const rtl::TOwned<rtl::TMemoryStream> body = ExportBody();
    KeepBaseTime(*AArchive, PayloadPath(AGroupPath + "/" + Id().ToString()), *body);
    WritePayload(*AArchive, AGroupPath, *body);
    NoteBaseTime(*AArchive, *body);
  }
  GroupNeeded(*AArchive);
  guard.Stored();
}

std::optional<double> TVantrelModelAsset::TimeOf(rtl::TMemoryStream& ABody) {
  constexpr int64_t TimeAt = offsetof(TVantrelV3DHeader, DateTime);
  double time = 0;
  if (ABody.GetSize() < TimeAt + int64_t{sizeof time})
    return std::nullopt;
  std::memcpy(&time, static_cast<const uint8_t*>(ABody.Memory()) + TimeAt, sizeof time);
  return time;
}

// Only the package's own archive contains what the package read or wrote: a save to another name
// writes an archive of its own.
void TVantrelModelAsset::NoteBaseTime(TVantrelArchiveReference& AArchive, rtl::TMemoryStream& ABody) {
  TVantrelAssetsPackage* package = Package();
  if (package && package->HasArchive() && package->GetArchive() == &AArchive)
    FBaseTime = TimeOf(ABody);
}

// A body's header contains the time it was written, so an export of a definition left as the package
// read or wrote it differs from those bytes in that time alone. With the base's time the body is
// the base, and the write's decision sees no change of the package's; a changed definition keeps
// the time of this export.
bool TVantrelModelAsset::KeepBaseTime(TVantrelArchiveReference& AArchive, const std::string& APath,
                                      rtl::TMemoryStream& ABody) const {
  constexpr int64_t TimeAt = offsetof(TVantrelV3DHeader, DateTime);
  const std::optional<double> own = TimeOf(ABody);
  if (!FBaseTime || !own)
    return false;
  uint8_t* time = static_cast<uint8_t*>(ABody.Memory()) + TimeAt;
  std::memcpy(time, &*FBaseTime, sizeof(double));
  if (AArchive.IsAsBase(ABody, APath))
    return true;
  std::memcpy(time, &*own, sizeof(double));
  return false;
}

rtl::TOwned<rtl::TMemoryStream> TVantrelModelAsset::ExportBody() const {
  rtl::TOwned<rtl::TMemoryStream> body(rtl::New<rtl::TMemoryStream>());
  TOwned<TVantrelV3DExporter> exporter = rtl::MakeOwned<TVantrelV3DExporter>();
  exporter->SetFormat(TVantrelV3DFormat::JSONFormat);
  exporter->SetOptions({});
  exporter->SaveToStream(FModel.get(), body.get());
  return body;
}

int64_t TVantrelModelAsset::GetSize() const {
  return TVantrelAsset::GetSize() + (FModel ? FModel->GetSize() : 0);
}

} // namespace vantrel
