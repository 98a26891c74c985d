#include "definitions/Vantrel.V3D.Loader.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

#include "definitions/Vantrel.AssetsManager.h"
#include "formats/v3d/Vantrel.JSON.BSON.h"
#include "rtl/json_pool.h"
#include "rtl/json_stream.h"
#include "rtl/sysutils.h"
#include "rtl/zlib_streams.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelLoaderV3D, "Vantrel.V3D.Loader")

namespace {

constexpr int64_t FormatBodyLimit = int64_t{0x7FFFFFFF};
constexpr int64_t DefaultBodyLimit = int64_t{256} << 20;
constexpr int64_t CopyChunkSize = 1048576;

std::atomic<int64_t> MaxBodySize{DefaultBodyLimit};
// The models read since the unit started; they are named after it.
std::atomic<int32_t> ModelCounter{0};

int V3DLoaderInitCount = 0;
TOwned<TVantrelLoaderV3D> Instance;

// What a message says the body belongs to: the file when its name is known.
std::string BodyOf(std::string_view AName) {
  return AName.empty() ? std::string("V3D body") : Format("V3D body of \"%s\"", {std::string(AName)});
}

std::string BodyLimitText(int64_t ALimit) {
  return SizeLimitText(ALimit, "a .v3d body", "SetV3DMaxBodySize");
}

[[noreturn]] void RefuseBody(std::string_view AName, const std::string& AWhat, int64_t ALimit) {
  throw EZDecompressionError(Format("%s %s %s", {BodyOf(AName), AWhat, BodyLimitText(ALimit)}));
}

// Reads from the inflater; its own failures (corrupt or truncated data) name the file.
int64_t ReadInflated(TZDecompressionStream& AInflater, uint8_t* ABuffer, int64_t ACount,
                     std::string_view AName) {
  try {
    return AInflater.Read(ABuffer, ACount);
  } catch (const EZDecompressionError& error) {
    throw EZDecompressionError(Format("%s: %s", {BodyOf(AName), error.Message()}));
  }
}

// A body in one buffer of the JSON pool's large kind, which grows and shrinks by moving pages
// rather than by copying, so that a body is never held twice, as chunks and a joined copy: a
// 200 MiB body took 420 MB before its tree began. A plain body in a memory stream is not copied
// at all: the body then views the stream's bytes.
class TBody {
public:
  TBody() = default;
  TBody(const TBody&) = delete;
  TBody& operator=(const TBody&) = delete;
  ~TBody() {
    if (FData && FOwned)
      rtl::json_pool::ReleaseLarge(FData);
  }

  // Views ASize bytes at AData, which outlive the body; only an empty body may take a view.
  void View(const uint8_t* AData, int64_t ASize) {
    FData = const_cast<uint8_t*>(AData);
    FSize = ASize;
    FCapacity = ASize;
    FOwned = false;
  }

  const uint8_t* Data() const { return FData; }
  int64_t Size() const { return FSize; }
  std::string_view Text() const { return {reinterpret_cast<const char*>(FData), static_cast<size_t>(FSize)}; }
  // Room for ACount more bytes after the content, in a buffer of at most AMost bytes (at least the
  // content and ACount); Grown then counts what was written there. Once the content has filled
  // as much, the room's pages are made present at once (the body is large and will fill it).
  uint8_t* Room(int64_t ACount, int64_t AMost) {
    if (FCapacity - FSize < ACount) {
      const int64_t least = FSize + ACount;
      Reserve(std::clamp(std::max(FCapacity * 2, FirstCapacity), least, std::max(AMost, least)));
    }
    if (FSize >= ACount)
      rtl::json_pool::Populate(FData + FSize, static_cast<size_t>(ACount));
    return FData + FSize;
  }
  void Grown(int64_t ACount) { FSize += ACount; }

private:
  static constexpr int64_t FirstCapacity = int64_t(1) << 16;
  uint8_t* FData = nullptr;
  int64_t FSize = 0;
  int64_t FCapacity = 0;
  bool FOwned = true;

  void Reserve(int64_t ACapacity) {
    const auto capacity = static_cast<size_t>(ACapacity);
    FData = static_cast<uint8_t*>(FData ? rtl::json_pool::ResizeLarge(FData, static_cast<size_t>(FCapacity), capacity)
                                        : rtl::json_pool::AllocateLarge(capacity));
    FCapacity = ACapacity;
  }
};

// A read-only stream over a body, so the BSON reader reads it in place.
class TBodyView final : public TCustomMemoryStream {
public:
  explicit TBodyView(const TBody& ABody) {
    SetPointer(const_cast<uint8_t*>(ABody.Data()), ABody.Size());
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("the stream is read-only"); }
};

// A BSON document declares its size in its first four bytes (little-endian). The body is
// inflated to that size and no further, and a size beyond the cap is refused before anything
// more is inflated. A declared size below the smallest document gives no tree: the body is
// refused as BSON data.
int64_t DeclaredBSONSize(TZDecompressionStream& AInflater, TBody& ABody, int64_t ALimit, std::string_view AName) {
  uint8_t* head = ABody.Room(4, 4);
  if (ReadInflated(AInflater, head, 4, AName) < 4)
    throw Exception("failed to read bson data");
  ABody.Grown(4);
  const int64_t declared = int64_t{head[0]} | int64_t{head[1]} << 8 | int64_t{head[2]} << 16 |
                           int64_t{static_cast<int8_t>(head[3])} * 16777216;
  if (declared < 5)
    throw Exception("failed to read bson data");
  if (declared > ALimit)
    RefuseBody(AName, Format("declares %d bytes, beyond", {declared}), ALimit);
  return declared;
}

// The inflated body, at most the cap (and a BSON body at most its declared size), inflated
// straight into its buffer.
void InflateBody(TStream& AStream, TVantrelV3DFormat AFormat, std::string_view AName, TBody& ABody) {
  const bool bson = AFormat == TVantrelV3DFormat::BSONFormat;
  const int64_t cap = MaxBodySize.load();
  int64_t limit = cap;
  TZDecompressionStream inflater(&AStream, ZAutoDetect);
  if (bson)
    limit = DeclaredBSONSize(inflater, ABody, cap, AName);
  for (;;) {
    // One byte beyond the cap is asked for, so a body just over it is seen. A BSON body stops
    // at its declared size, as what follows is no part of its document; the rest of the data is
    // still inflated (and dropped), so that its checksum is verified, but never more than the
    // cap of it.
    const int64_t most = bson ? limit : limit + 1;
    const int64_t count = std::min(CopyChunkSize, most - ABody.Size());
    if (count == 0) {
      uint8_t rest[4096];
      int64_t dropped = 0;
      for (int64_t read; (read = ReadInflated(inflater, rest, sizeof rest, AName)) > 0;)
        if ((dropped += read) > cap)
          RefuseBody(AName, "continues after its document beyond", cap);
      break;
    }
    const int64_t read = ReadInflated(inflater, ABody.Room(count, most), count, AName);
    ABody.Grown(read);
    if (ABody.Size() > limit)
      RefuseBody(AName, "exceeds", limit);
    if (read == 0)
      break;
  }
}

void PlainBody(TStream& AStream, std::string_view AName, TBody& ABody) {
  const int64_t size = AStream.GetSize() - AStream.GetPosition();
  const int64_t limit = MaxBodySize.load();
  if (size > limit)
    RefuseBody(AName, Format("of %d bytes exceeds", {size}), limit);
  if (size <= 0)
    return;
  // A memory stream already holds the body: parsing it where it lies spares a copy and, for a
  // large body, the fresh pages the copy would fault in (a third of the parse's time).
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&AStream)) {
    ABody.View(memory->Memory() + memory->GetPosition(), size);
    memory->Seek(size, TSeekOrigin::soCurrent);
    return;
  }
  AStream.ReadBuffer(ABody.Room(size, size), size);
  ABody.Grown(size);
}

std::unique_ptr<TJSONObject> AsObject(std::unique_ptr<TJSONValue> AValue, const char* AFailure) {
  if (!AValue)
    throw Exception(AFailure);
  auto* object = dynamic_cast<TJSONObject*>(AValue.get());
  if (!object)
    throw EInvalidCast(rtl::messages::InvalidCast);
  (void)AValue.release();
  return std::unique_ptr<TJSONObject>(object);
}

std::unique_ptr<TJSONObject> DecodeBSON(const TBody& ABody) {
  if (ABody.Size() == 0)
    throw Exception("failed to read bson data");
  TBodyView stream(ABody);
  TBsonReader reader(&stream);
  TJsonObjectWriter writer(false);
  while (reader.Read())
    writer.WriteToken(reader);
  std::unique_ptr<TJSONValue> tree = writer.ExtractJSON();
  // A truncated body never closes its root, so it gives no tree at all.
  if (!tree || !dynamic_cast<TJSONObject*>(tree.get()))
    throw Exception("failed to read bson data");
  return AsObject(std::move(tree), "failed to read bson data");
}

// A text that does not parse names the parser's reason (a cut text, a nesting deeper than the
// parser's limit) and where it stopped.
std::unique_ptr<TJSONObject> DecodeJSON(const TBody& ABody) {
  try {
    return AsObject(TJSONValue::ParseJSONValue(ABody.Text(), true), "failed to read json data");
  } catch (const EJSONParseException& error) {
    throw Exception(Format("failed to read json data: %s", {error.Message()}));
  }
}

// The body's tree, built as a load builds it: the body stays in memory while its tree is built, so
// the tree's limit bounds the two together. The tree's refusal names the file, as the body's do;
// running out of memory while it is built is the reader's exception too.
std::unique_ptr<TJSONObject> DecodeBody(const TBody& ABody, TVantrelV3DFormat AFormat,
                                        std::string_view AName) {
  try {
    const rtl::json_pool::TInputHeldScope held(ABody.Size());
    if (AFormat == TVantrelV3DFormat::BSONFormat)
      return DecodeBSON(ABody);
    return DecodeJSON(ABody);
  } catch (const rtl::json_pool::EJSONTreeLimitError& error) {
    throw rtl::json_pool::EJSONTreeLimitError(Format("%s: %s", {BodyOf(AName), error.Message()}));
  } catch (const std::bad_alloc&) {
    throw EReadError(Format("%s does not fit in memory as a JSON tree", {BodyOf(AName)}));
  }
}

// The options' package as an assets package; another kind of object raises EInvalidCast.
TVantrelAssetsPackage* PackageOf(const TVantrelLoadOptions& AOptions) {
  if (!AOptions.Package)
    return nullptr;
  auto* package = dynamic_cast<TVantrelAssetsPackage*>(AOptions.Package);
  if (!package)
    throw EInvalidCast(rtl::messages::InvalidCast);
  return package;
}

// An asset of the package's model group taken as a model asset; another class raises EInvalidCast.
TVantrelModelAsset* AsModelAsset(TVantrelAsset* AAsset) {
  if (!AAsset)
    return nullptr;
  auto* asset = dynamic_cast<TVantrelModelAsset*>(AAsset);
  if (!asset)
    throw EInvalidCast(rtl::messages::InvalidCast);
  return asset;
}

// The model asset a load into APackage is for: the options' Asset when it is a model asset (one of
// another class is not used), else the model group's asset for the file.
TVantrelModelAsset* AssetFor(TVantrelAssetsPackage* APackage, const TVantrelLoadOptions& AOptions) {
  if (!APackage)
    return nullptr;
  if (auto* asset = dynamic_cast<TVantrelModelAsset*>(AOptions.Asset))
    return asset;
  TVantrelAssetsGroup* group = APackage->GetGroup(0);
  if (!group)
    return nullptr;
  return AsModelAsset(
      group->FindAssetByFilename(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
}

// An empty model asset this load added for its file to the package's model group. Unless the load
// keeps it, it leaves the group again (its removal events fire), so a failed read leaves no empty
// asset behind to be saved with the package.
class TAddedAsset {
public:
  TAddedAsset(TVantrelAssetsPackage& APackage, const TVantrelFileInfo& AFile) {
    // A package that lost its model group gets it back, so the definition has an owner.
    FGroup = APackage.GetGroup(0);
    if (!FGroup)
      FGroup = APackage.AddGroup(TVantrelModelAsset::StaticClass());
    FAsset = AsModelAsset(FGroup->AddEmptyAsset(AFile.PathOrUID, AFile.StrictFilename));
    if (!FAsset)
      throw EInvalidCast(rtl::messages::InvalidCast);
  }
  ~TAddedAsset() {
    if (FAsset && !FKept)
      FGroup->Assets().Remove(FAsset->Id());
  }
  TAddedAsset(const TAddedAsset&) = delete;
  TAddedAsset& operator=(const TAddedAsset&) = delete;
  TVantrelModelAsset* Asset() const { return FAsset; }
  void Keep() { FKept = true; }

private:
  TVantrelAssetsGroup* FGroup = nullptr;
  TVantrelModelAsset* FAsset = nullptr;
  bool FKept = false;
};

} // namespace

int64_t GetV3DMaxBodySize() {
  return MaxBodySize.load();
}

void SetV3DMaxBodySize(int64_t AValue) {
  MaxBodySize.store(std::clamp<int64_t>(AValue, 0, FormatBodyLimit));
}

std::unique_ptr<TJSONObject> ReadV3DModelJSON(TStream& AStream, TVantrelV3DHeader* AHeader,
                                              std::string_view AName) {
  TVantrelV3DHeader header;
  try {
    header.ReadFrom(AStream);
  } catch (const EReadError&) {
    const std::string file =
        AName.empty() ? std::string("V3D data") : Format("V3D file \"%s\"", {std::string(AName)});
    throw EReadError(Format("The header of %s is cut short: a header has %d bytes",
                            {file, int64_t(sizeof(TVantrelV3DHeader))}));
  }
  if (AHeader)
    *AHeader = header;
  if (header.Format != TVantrelV3DFormat::BSONFormat && header.Format != TVantrelV3DFormat::JSONFormat)
    throw Exception("invalid V3D format set");
  TBody body;
  try {
    if (header.GetOptions().Contains(TVantrelV3DOption::Zipped))
      InflateBody(AStream, header.Format, AName, body);
    else
      PlainBody(AStream, AName, body);
  } catch (const std::bad_alloc&) {
    throw EReadError(Format("%s does not fit in memory", {BodyOf(AName)}));
  }
  return DecodeBody(body, header.Format, AName);
}

void CheckV3DBodyReadsBack(const void* AData, int64_t ASize, TVantrelV3DFormat AFormat,
                           std::string_view AName) {
  const int64_t limit = MaxBodySize.load();
  if (ASize > limit)
    RefuseBody(AName, Format("of %d bytes exceeds", {ASize}), limit);
  TBody body;
  body.View(static_cast<const uint8_t*>(AData), ASize);
  DecodeBody(body, AFormat, AName);
}

// Memory running out anywhere in the load (the body, its tree and the definitions read from it
// name their step) is the reader's exception, never std::bad_alloc.
TModelDef* TVantrelLoaderV3D::LoadModelDefFromStream(TStream* AStream,
                                                     const TVantrelLoadOptions& AOptions) try {
  const TVantrelLoaderScope scope(this, AOptions);
  TVantrelAssetsPackage* package = PackageOf(AOptions);
  TVantrelModelAsset* asset = AssetFor(package, AOptions);
  // A file the package already read is not read again, nor one it could not read.
  if (asset)
    asset->CheckPayload();
  if (asset && asset->Model())
    return asset->Model();
  if (!AStream)
    throw EReadError("V3D reader given no stream");
  const std::unique_ptr<TJSONObject> json = ReadV3DModelJSON(*AStream, nullptr, AOptions.FileInfo.PathOrUID);
  // Declared before the definition, so that a failed read frees the definition (whose texture
  // registry may refer to assets in the added asset's sub-groups) before it removes the asset.
  std::optional<TAddedAsset> added;
  // Held here until an asset takes it, so that a failure in FromJSON frees it.
  TOwned<TModelDef> def = MakeOwned<TModelDef>();
  def->SetPackage(package);
  def->ApplyBitmapCache(AOptions.BitmapCache);
  if (package && !asset) {
    added.emplace(*package, AOptions.FileInfo);
    asset = added->Asset();
  }
  def->SetAsset(asset);
  def->SetFilename(AOptions.FileInfo.PathOrUID);
  def->SetId(Format("V3DModel%d", {++ModelCounter}));
  def->FromJSON(def.get(), *json);
  if (!package)
    return def.release();
  TModelDef* result = def.get();
  asset->SetModel(std::move(def));
  if (added)
    added->Keep();
  return result;
} catch (const std::bad_alloc&) {
  throw EReadError(
      Format("%s does not fit in memory as a model definition", {BodyOf(AOptions.FileInfo.PathOrUID)}));
}

void InitializeV3DLoader() {
  if (V3DLoaderInitCount++ > 0)
    return;
  ModelCounter = 0;
  Instance = MakeOwned<TVantrelLoaderV3D>();
  TVantrelLoader::GetLoaderRegistry().Add(".v3d", Instance.get());
}

void FinalizeV3DLoader() {
  if (V3DLoaderInitCount == 0 || --V3DLoaderInitCount > 0)
    return;
  TVantrelLoader::GetLoaderRegistry().Remove(".v3d");
  Instance.reset();
}

} // namespace vantrel
