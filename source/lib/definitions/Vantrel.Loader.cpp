/*
 * Implements the loader base: a registry of readers keyed by extension and made on first use, the
 * thread-local record of the running load, and the entry points that pick a reader. The
 * "undefined" entry points first ask FindExistingAssetInPackage for a model asset. An asset that
 * already holds a definition means no reader runs; otherwise the reader chosen by extension runs
 * on a copy of the options that carries that extension, and HandToAsset gives the asset the
 * result. File forms open a stream through OpenSource or OpenExclusive that lives only for the
 * call, then continue with the matching stream form. InitializeLoader and FinalizeLoader keep a
 * nesting count, so the registry is freed only at the last finalize.
 */
#include "definitions/Vantrel.Loader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "definitions/Vantrel.AssetsManager.h"
#include "rtl/ioutils.h"
#include "rtl/sysutils.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelLoader, "Vantrel.Loader")

namespace {

// Nesting count of InitializeLoader calls. FinalizeLoader frees Registry only when the count drops
// back to zero, and a finalize without a matching initialize changes nothing.
int InitCount = 0;
// Made by GetLoaderRegistry on first use and reset by the last FinalizeLoader. It holds loader
// pointers without freeing them, so a reset leaves the loaders alive.
std::unique_ptr<TVantrelLoaderRegistry> Registry;
// The load that runs on this thread; zero at thread start.
thread_local TVantrelLoaderThreadInfo ThreadInfo;

// Floor(ALimit x ARatio), the ratio computed in double and rounded to single precision first.
// The scaled side keeps at least one pixel: a very thin bitmap (10000 x 1 at 512) would otherwise
// round down to an empty one.
int32_t Scaled(int32_t ALimit, int32_t ANumerator, int32_t ADenominator) {
  // Example: a 2000 x 1000 bitmap limited to width 512 gives ratio 1000/2000 = 0.5, and floor(512
  // x 0.5) = 256 for the new height. Both callers pass a denominator larger than a positive limit,
  // so it is never zero.
  const auto ratio = static_cast<float>(static_cast<double>(ANumerator) / static_cast<double>(ADenominator));
  return std::max(1, static_cast<int32_t>(std::floor(static_cast<double>(ALimit) * static_cast<double>(ratio))));
}

bool MatchesPictureMask(const std::string& AName) {
  static constexpr std::string_view Masks = "*.jpg;*.jpeg;*.png";
  // The patterns are taken in turn: start is 0, 6 and 13. After the last pattern, end is
  // Masks.size(), so start becomes size + 1 and the loop stops.
  for (size_t start = 0; start <= Masks.size();) {
    // find gives npos for the last pattern; clamping it to size() makes that substring run to the
    // end of the list.
    const size_t end = std::min(Masks.find(';', start), Masks.size());
    if (MatchesMask(AName, Masks.substr(start, end - start)))
      return true;
    start = end + 1;
  }
  return false;
}

// The source the options name: the file PathOrUID (read-only, others may read and write it
// meanwhile), or an empty memory stream for a download, whose data nobody fetches. Another open
// format raises "<AOperation> : open format not supported".
TOwned<TStream> OpenSource(const TVantrelLoadOptions& AOptions, const char* AOperation) {
  switch (AOptions.FileInfo.OpenFormat) {
  case TVantrelFileOpenFormat::fofLocal:
    return MakeOwned<TFileStream>(AOptions.FileInfo.PathOrUID, fmOpenRead | fmShareDenyNone);
  case TVantrelFileOpenFormat::fofDownload:
    return MakeOwned<TMemoryStream>();
  }
  // Reached only for an OpenFormat value the switch does not list, since both listed cases return.
  throw Exception(std::string(AOperation) + " : open format not supported");
}

// The file the options name, opened read-only and exclusively, or the empty stream of a download.
TOwned<TStream> OpenExclusive(const TVantrelLoadOptions& AOptions) {
  switch (AOptions.FileInfo.OpenFormat) {
  case TVantrelFileOpenFormat::fofLocal:
    // Unlike OpenSource, this uses exclusive sharing, which keeps other openers out for as long as
    // the returned stream lives.
    return MakeOwned<TFileStream>(AOptions.FileInfo.PathOrUID, fmOpenRead | fmShareExclusive);
  case TVantrelFileOpenFormat::fofDownload:
    return MakeOwned<TMemoryStream>();
  }
  // The message names LoadExistingModelFromFile, which is the only caller.
  throw Exception("TVantrelLoader.LoadExistingModelFromFile : open format not supported");
}

// The loader of the options' extension; none raises "model format not supported: <path>".
TVantrelLoader* RequireLoader(const std::string& AExt, const TVantrelLoadOptions& AOptions) {
  // GetLoaderByExtension lower-cases the extension before the lookup. The error names the path,
  // not the extension.
  TVantrelLoader* loader = TVantrelLoader::GetLoaderByExtension(AExt);
  if (!loader)
    throw EVantrelLoaderException(Format("model format not supported: %s", {AOptions.FileInfo.PathOrUID}));
  return loader;
}

// Hands a definition that a reader made to the asset the load is for, unless an asset holds it
// already. The definition joins the asset's package first, so that the model control that shows
// it does not take it for its own.
void HandToAsset(TVantrelModelAsset* AAsset, TModelDef* ADef) {
  // Returns early when there is no asset or no definition, or when the asset already holds this
  // very definition. So SetModel is never given the pointer it already owns.
  if (!AAsset || !ADef || AAsset->Model() == ADef)
    return;
  // One that another asset holds stays there: two owners would free it twice.
  if (ADef->GetAsset() && ADef->GetAsset() != AAsset)
    return;
  // A definition that already has a package keeps it; only one without a package is placed in the
  // asset's.
  if (!ADef->GetPackage())
    ADef->SetPackage(AAsset->Package());
  // From here the asset owns ADef. The pointer the caller gets back stays valid, but the caller no
  // longer frees it.
  AAsset->SetModel(TOwned<TModelDef>(ADef));
}

// A copy of the options whose FileInfo.Ext is the extension the loader was chosen by.
TVantrelLoadOptions WithExtension(const TVantrelLoadOptions& AOptions, const std::string& AExt) {
  // Copies rather than edits, so the caller's options keep their own Ext while the reader sees the
  // extension its lookup used.
  TVantrelLoadOptions result = AOptions;
  result.FileInfo.Ext = AExt;
  return result;
}

// Shared body of the two index-list overloads of LoadDefFromData; TIndex is the element type of
// the caller's index list.
template <class TIndex>
void FillDef(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
             const std::vector<TIndex>& AIndices) {
  // An empty vertex list stops before anything is added, so no default material is made either. An
  // empty index list with vertices still goes through every step.
  if (!ADef || !ACache || AVertices.empty())
    return;
  ADef->AddVertices(AVertices, 0, static_cast<int32_t>(AVertices.size()));
  ADef->AddIndices(AIndices, 0, static_cast<int32_t>(AIndices.size()), 0);
  TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
  ACache->DoOnCreateMaterialRef(ADef, material);
  // Runs last because it returns early while ADef has no vertex source or an empty one. Called
  // before AddVertices, it would compute nothing.
  TVantrelLoader::AutoCalculateVertexData(ADef, ACache);
}

} // namespace

TModelDef* TVantrelLoader::LoadModelDefFromStream(TStream*, const TVantrelLoadOptions&) {
  throw EAbstractError("Abstract Error");
}

// The stream lives only until this call returns, so the reader must be done with it by then. A
// fofDownload source hands the reader an empty stream.
TModelDef* TVantrelLoader::LoadModelDefFromFile(const TVantrelLoadOptions& AOptions) {
  const TOwned<TStream> stream = OpenSource(AOptions, "TVantrelLoader.LoadModelDefFromFile");
  return LoadModelDefFromStream(stream.get(), AOptions);
}

// Builds options with no asset and calls the virtual options form, so a reader that overrides only
// that form also serves this one.
TModelDef* TVantrelLoader::LoadModelDefFromStream(TStream* AStream, rtl::TObject* APackage, const std::string& APath) {
  return LoadModelDefFromStream(AStream, TVantrelLoadOptions::Create(APath, APackage, nullptr));
}

TModelDef* TVantrelLoader::LoadModelDefFromFile(rtl::TObject* APackage, const std::string& AFilename) {
  return LoadModelDefFromFile(TVantrelLoadOptions::Create(AFilename, APackage, nullptr));
}

// Writes only the calling thread's record, so loads on other threads are unaffected. The options
// are copied, so the caller's options may go out of scope afterwards.
void TVantrelLoader::SetCurrentThreadLoader(TVantrelLoader* ALoader, const TVantrelLoadOptions& AOptions) {
  ThreadInfo.Loader = ALoader;
  ThreadInfo.Options = AOptions;
}

// Leaves Options as they were, so GetCurrentLoaderThreadInfo after a finished load still shows
// that load's options, with a null Loader.
void TVantrelLoader::UnsetCurrentThreadLoader() { ThreadInfo.Loader = nullptr; }

// Returns a copy; later changes to the record do not reach it.
TVantrelLoaderThreadInfo TVantrelLoader::GetCurrentLoaderThreadInfo() { return ThreadInfo; }

TModelDef* TVantrelLoader::LoadUndefinedModelDefFromFile(rtl::TObject* APackage, const std::string& AFilename) {
  return LoadUndefinedModelDefFromFile(TVantrelLoadOptions::Create(AFilename, APackage, nullptr));
}

namespace {

// The definition forms name the loader unit that may be missing; the file form continues with the
// stream form, so both give this text.
[[noreturn]] void DefinitionFormatNotSupported(const TVantrelLoadOptions& AOptions, const std::string& AExt) {
  throw EVantrelLoaderException(Format("model format not supported: %s - check if unit is included \"Vantrel%s.Loader",
                                       {AOptions.FileInfo.PathOrUID, AExt}));
}

} // namespace

// Steps in order: reader lookup, early failure without package or asset, opening the source,
// package lookup, then the reader. The file is opened even when the asset's definition is returned
// and the stream goes unused.
TModelDef* TVantrelLoader::LoadUndefinedModelDefFromFile(const TVantrelLoadOptions& AOptions) {
  const std::string ext = AOptions.GetExtension();
  TVantrelLoader* loader = GetLoaderByExtension(ext);
  // Without a package or an asset nothing could stand in for a reader, so an unknown format fails
  // before the file is opened.
  if (!loader && !AOptions.Package && !AOptions.Asset)
    DefinitionFormatNotSupported(AOptions, ext);
  const TOwned<TStream> stream = OpenSource(AOptions, "TVantrelLoader.LoadUndefinedModelDefFromFile");
  TVantrelModelAsset* asset = FindExistingAssetInPackage(AOptions);
  // A definition the asset already holds is returned as it is, and the asset keeps owning it.
  if (asset && asset->Model())
    return asset->Model();
  // With a package or an asset but no reader, the failure comes only after the package offered no
  // definition.
  if (!loader)
    DefinitionFormatNotSupported(AOptions, ext);
  // The stream is freed when this function returns, after the reader has finished with it.
  TModelDef* def = loader->LoadModelDefFromStream(stream.get(), WithExtension(AOptions, ext));
  HandToAsset(asset, def);
  return def;
}

TModelDef* TVantrelLoader::LoadUndefinedModelDefFromStream(TStream* AStream, rtl::TObject* APackage,
                                                           const std::string& APath, const std::string& AExt) {
  return LoadUndefinedModelDefFromStream(AStream, TVantrelLoadOptions::Create(APath, AExt, APackage, nullptr));
}

TModelDef* TVantrelLoader::LoadUndefinedModelDefFromStream(TStream* AStream, const TVantrelLoadOptions& AOptions) {
  // Unlike the file form, the package is consulted first. An asset with a definition returns
  // without touching AStream or looking up a reader.
  TVantrelModelAsset* asset = FindExistingAssetInPackage(AOptions);
  if (asset && asset->Model())
    return asset->Model();
  const std::string ext = AOptions.GetExtension();
  TVantrelLoader* loader = GetLoaderByExtension(ext);
  if (!loader)
    DefinitionFormatNotSupported(AOptions, ext);
  TModelDef* def = loader->LoadModelDefFromStream(AStream, WithExtension(AOptions, ext));
  HandToAsset(asset, def);
  return def;
}

TVantrelModelAsset* TVantrelLoader::FindExistingAssetInPackage(const TVantrelLoadOptions& AOptions) {
  // An Asset that is not a model asset counts as absent, and the package is searched instead.
  auto* asset = dynamic_cast<TVantrelModelAsset*>(AOptions.Asset);
  if (!asset) {
    auto* package = dynamic_cast<TVantrelAssetsPackage*>(AOptions.Package);
    if (!package)
      return nullptr;
    // A package that has an archive is searched as it stands, without a refresh.
    if (!package->HasArchive())
      package->Refresh();
    // The result is null both when nothing matches and when the match is not a model asset.
    asset = dynamic_cast<TVantrelModelAsset*>(
        package->FindAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
  }
  // A model the package could not read is not read from elsewhere in its place.
  if (asset)
    asset->CheckPayload();
  return asset;
}

// ---- model-control forms (making and filling the control: scene/Vantrel.Model.Loading.cpp) ----

TVantrelModel* TVantrelLoader::LoadModelFromFile(rtl::TComponent* AOwner, const TVantrelLoadOptions& AOptions) {
  // With stream reading disallowed, a local file is never opened here: the reader gets a null
  // stream and reads PathOrUID its own way. A fofDownload source still gets its empty memory
  // stream.
  if (AOptions.FileInfo.OpenFormat == TVantrelFileOpenFormat::fofLocal && !FLoadFromStreamAllowed)
    return LoadModelFromStream(AOwner, nullptr, AOptions);
  const TOwned<TStream> stream = OpenSource(AOptions, "TVantrelLoader.LoadModelFromFile");
  return LoadModelFromStream(AOwner, stream.get(), AOptions);
}

// Ignores FLoadFromStreamAllowed: the reader always gets a stream, opened exclusively where
// LoadModelFromFile shares it.
void TVantrelLoader::LoadExistingModelFromFile(TVantrelModel* AModel, const TVantrelLoadOptions& AOptions) {
  const TOwned<TStream> stream = OpenExclusive(AOptions);
  LoadExistingModelFromStream(AModel, stream.get(), AOptions);
}

void TVantrelLoader::LoadExistingModelFromFile(TVantrelModel* AModel, rtl::TObject* APackage,
                                               const std::string& AFilename, TAnimationCachingFlags ACaching) {
  LoadExistingModelFromFile(AModel, TVantrelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TVantrelModel* TVantrelLoader::LoadModelFromFile(rtl::TComponent* AOwner, rtl::TObject* APackage,
                                                 const std::string& AFilename, TAnimationCachingFlags ACaching) {
  return LoadModelFromFile(AOwner, TVantrelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TVantrelModel* TVantrelLoader::LoadModelFromStream(rtl::TComponent* AOwner, rtl::TObject* APackage, TStream* AStream,
                                                   const std::string& APath, TAnimationCachingFlags ACaching) {
  return LoadModelFromStream(AOwner, AStream, TVantrelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TVantrelLoader::LoadExistingModelFromStream(TVantrelModel* AModel, rtl::TObject* APackage, TStream* AStream,
                                                 const std::string& APath, TAnimationCachingFlags ACaching) {
  LoadExistingModelFromStream(AModel, AStream, TVantrelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

TVantrelModel* TVantrelLoader::LoadUndefinedModelFromFile(rtl::TComponent* AOwner, rtl::TObject* APackage,
                                                          const std::string& AFilename,
                                                          TAnimationCachingFlags ACaching) {
  return LoadUndefinedModelFromFile(AOwner, TVantrelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TVantrelModel* TVantrelLoader::LoadUndefinedModelFromFile(rtl::TComponent* AOwner,
                                                          const TVantrelLoadOptions& AOptions) {
  TVantrelModelAsset* asset = FindExistingAssetInPackage(AOptions);
  // An asset with a definition builds the model from it, so no reader runs and nothing is opened.
  if (asset && asset->Model())
    return LoadModelFromDef(AOwner, asset->Model(), AOptions);
  const std::string ext = AOptions.GetExtension();
  // The chosen reader's own LoadModelFromFile runs, so its FLoadFromStreamAllowed applies.
  TVantrelModel* model = RequireLoader(ext, AOptions)->LoadModelFromFile(AOwner, WithExtension(AOptions, ext));
  // ModelDefOf gives null for a model without a model definition, and HandToAsset then does
  // nothing.
  HandToAsset(asset, ModelDefOf(model));
  return model;
}

void TVantrelLoader::LoadUndefinedExistingModelFromFile(TVantrelModel* AModel, rtl::TObject* APackage,
                                                        const std::string& AFilename,
                                                        TAnimationCachingFlags ACaching) {
  LoadUndefinedExistingModelFromFile(AModel, TVantrelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TVantrelLoader::LoadUndefinedExistingModelFromFile(TVantrelModel* AModel, const TVantrelLoadOptions& AOptions) {
  TVantrelModelAsset* asset = FindExistingAssetInPackage(AOptions);
  if (asset && asset->Model()) {
    LoadExistingModelFromDef(AModel, asset->Model(), AOptions);
    return;
  }
  // A package load names the stored format ".v3d"; the file's own extension decides here.
  TVantrelLoadOptions options = AOptions;
  // Only the copy changes; the asset lookup above has already used the caller's options.
  if (options.FileInfo.Ext == ".v3d")
    options.FileInfo.Ext.clear();
  const std::string ext = options.GetExtension();
  RequireLoader(ext, options)->LoadExistingModelFromFile(AModel, WithExtension(options, ext));
  // The definition handed over is whatever AModel holds after the reader filled it.
  HandToAsset(asset, ModelDefOf(AModel));
}

TVantrelModel* TVantrelLoader::LoadUndefinedModelFromStream(rtl::TComponent* AOwner, rtl::TObject* APackage,
                                                            TStream* AStream, const std::string& APath,
                                                            TAnimationCachingFlags ACaching) {
  return LoadUndefinedModelFromStream(AOwner, AStream, TVantrelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

TVantrelModel* TVantrelLoader::LoadUndefinedModelFromStream(rtl::TComponent* AOwner, TStream* AStream,
                                                            const TVantrelLoadOptions& AOptions) {
  TVantrelModelAsset* asset = FindExistingAssetInPackage(AOptions);
  if (asset && asset->Model())
    return LoadModelFromDef(AOwner, asset->Model(), AOptions);
  const std::string ext = AOptions.GetExtension();
  TVantrelModel* model =
      RequireLoader(ext, AOptions)->LoadModelFromStream(AOwner, AStream, WithExtension(AOptions, ext));
  HandToAsset(asset, ModelDefOf(model));
  return model;
}

void TVantrelLoader::LoadUndefinedExistingModelFromStream(TVantrelModel* AModel, rtl::TObject* APackage,
                                                          TStream* AStream, const std::string& APath,
                                                          TAnimationCachingFlags ACaching) {
  LoadUndefinedExistingModelFromStream(AModel, AStream, TVantrelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TVantrelLoader::LoadUndefinedExistingModelFromStream(TVantrelModel* AModel, TStream* AStream,
                                                          const TVantrelLoadOptions& AOptions) {
  TVantrelModelAsset* asset = FindExistingAssetInPackage(AOptions);
  if (asset && asset->Model()) {
    LoadExistingModelFromDef(AModel, asset->Model(), AOptions);
    return;
  }
  const std::string ext = AOptions.GetExtension();
  RequireLoader(ext, AOptions)->LoadExistingModelFromStream(AModel, AStream, WithExtension(AOptions, ext));
  HandToAsset(asset, ModelDefOf(AModel));
}

TVantrelModel* TVantrelLoader::LoadModelFromDef(rtl::TComponent* AOwner, TModelDef* ADef,
                                                TAnimationCachingFlags ACaching) {
  // Options with an empty path and null pointers, so the model is built from ADef alone.
  return LoadModelFromDef(AOwner, ADef, TVantrelLoadOptions::Create("", ACaching, nullptr, nullptr, nullptr));
}

void TVantrelLoader::LoadExistingModelFromDef(TVantrelModel* AModel, TModelDef* ADef, TAnimationCachingFlags ACaching) {
  LoadExistingModelFromDef(AModel, ADef, TVantrelLoadOptions::Create("", ACaching, nullptr, nullptr, nullptr));
}

// The stream lives on the stack and closes when this returns, so the reader must not keep it.
TAnimationDef* TVantrelLoader::LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
  TFileStream stream(AFilename, fmOpenRead | fmShareDenyNone);
  return LoadAnimationDefFromStream(AModel, &stream, AFilename);
}

// A loader without animation support inherits this; on such a loader, LoadAnimationDefFromFile
// still opens the file before null comes back.
TAnimationDef* TVantrelLoader::LoadAnimationDefFromStream(TModelDef*, TStream*, const std::string&) { return nullptr; }

// Each call returns the same dictionary until FinalizeLoader resets it; a call after that makes a
// new, empty one.
TVantrelLoaderRegistry& TVantrelLoader::GetLoaderRegistry() {
  if (!Registry)
    Registry = std::make_unique<TVantrelLoaderRegistry>();
  return *Registry;
}

TVantrelLoader* TVantrelLoader::GetLoaderByExtension(const std::string& AExt) {
  TVantrelLoader* result = nullptr;
  // Only the lookup key is lower-cased, so a loader must be added under a lower-case key to be
  // found here.
  GetLoaderRegistry().TryGetValue(LowerCase(AExt), result);
  return result;
}

TAnimationDef* TVantrelLoader::LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
  TVantrelLoader* loader = GetLoaderByExtension(TPath::GetExtension(AFilename));
  if (!loader)
    throw EVantrelLoaderException(Format("model format not supported: %s", {AFilename}));
  return loader->LoadAnimationDefFromFile(AModel, AFilename);
}

TAnimationDef* TVantrelLoader::LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                  const std::string& AFileName) {
  // A null model leaves no loader, which raises the same error as an unknown extension.
  TVantrelLoader* loader = AModel ? GetLoaderByExtension(TPath::GetExtension(AModel->GetFilename())) : nullptr;
  if (!loader)
    throw EVantrelLoaderException(Format("model format not supported: %s", {AFileName}));
  return loader->LoadAnimationDefFromStream(AModel, AStream, AFileName);
}

void TVantrelLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<TTriangleIndex>& AIndices) {
  FillDef(ADef, ACache, AVertices, AIndices);
}

void TVantrelLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<uint32_t>& AIndices) {
  FillDef(ADef, ACache, AVertices, AIndices);
}

void TVantrelLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache) {
  if (!ADef || !ACache)
    return;
  // IndexKind picks one list; the other is ignored, whatever it holds.
  if (ACache->IndexKind == TCacheIndexKind::ikPointIndex)
    LoadDefFromData(ADef, ACache, ACache->Vertices, ACache->PointIndices);
  else
    LoadDefFromData(ADef, ACache, ACache->Vertices, ACache->Indices);
}

void TVantrelLoader::AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache) {
  if (!ADef || !ACache || !ADef->GetVertexSource() || ADef->GetVertexSource()->Length() == 0)
    return;
  if (!ACache->NormalsAvailable)
    ADef->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, true);
  if (!ACache->TangentsAvailable)
    ADef->CalcTangentBinormals(false);
  if (!ACache->TexCoordsAvailable)
    ADef->CalcTextureCoordinates();
}

bool TVantrelLoader::LimitTextureSize(TBitmap* ABitmap, TPoint ALimits) {
  if (!ABitmap)
    return false;
  const int32_t width = ABitmap->Width();
  const int32_t height = ABitmap->Height();
  // Width is checked first. With limits 512 x 512, a 2000 x 3000 bitmap becomes 512 x 768 in one
  // call, still taller than the limit; a second call takes it to 341 x 512.
  if (ALimits.X > 0 && width > ALimits.X) {
    ABitmap->Resize(ALimits.X, Scaled(ALimits.X, height, width));
    return true;
  }
  // Reached only when the width is within its limit, so each call makes at most one Resize.
  if (ALimits.Y > 0 && height > ALimits.Y) {
    ABitmap->Resize(Scaled(ALimits.Y, width, height), ALimits.Y);
    return true;
  }
  return false;
}

bool TVantrelLoader::LimitTextureSize(const std::string& AFileName, TPoint ALimits) {
  // TOwned frees the bitmap when this returns, on failure as well.
  TOwned<TBitmap> bitmap = MakeOwned<TBitmap>();
  bitmap->LoadFromFile(AFileName);
  // A picture that needs no change is not written, so its file is left exactly as it was.
  if (!LimitTextureSize(bitmap.get(), ALimits))
    return false;
  // The bitmap's save goes through the replacing stream: the file keeps its mode, and a failed or
  // killed save leaves the old picture and only a temporary the next save clears.
  bitmap->SaveToFile(AFileName);
  return true;
}

void TVantrelLoader::LimitTextureSizes(const std::string& ADir, TPoint ALimits) {
  std::vector<std::string> files;
  // Every subfolder is walked. A directory that cannot be opened makes the iterator throw
  // filesystem_error, and by default symlinked directories are not followed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ADir))
    if (entry.is_regular_file() && MatchesPictureMask(entry.path().filename().string()))
      files.push_back(entry.path().string());
  // All files are collected before any is rewritten, so saving pictures never disturbs the
  // directory walk, and the sorted order is the same from run to run.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files)
    LimitTextureSize(file, ALimits);
}

TVantrelLoaderScope::TVantrelLoaderScope(TVantrelLoader* ALoader, const TVantrelLoadOptions& AOptions) {
  // Only a record with a loader belongs to a running outer load and is put back; the options of
  // a finished load are not worth keeping over this one's.
  if (ThreadInfo.Loader)
    FPrevious = ThreadInfo;
  // Called after the old record is saved, since this call overwrites it.
  TVantrelLoader::SetCurrentThreadLoader(ALoader, AOptions);
}

TVantrelLoaderScope::~TVantrelLoaderScope() {
  // Moves the whole saved record back, which restores the outer load's loader and its options
  // together.
  if (FPrevious.Loader)
    ThreadInfo = std::move(FPrevious);
  else
    TVantrelLoader::UnsetCurrentThreadLoader();
}

// Only counts; GetLoaderRegistry makes the registry itself on first use.
void InitializeLoader() { ++InitCount; }

// Example: after two initializes, the first finalize drops the count to 1 and returns, the second
// drops it to 0 and frees Registry, and a third sees 0 and returns.
void FinalizeLoader() {
  if (InitCount == 0 || --InitCount > 0)
    return;
  Registry.reset();
}

} // namespace vantrel
