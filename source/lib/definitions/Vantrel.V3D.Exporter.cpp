#include "definitions/Vantrel.V3D.Exporter.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.PictureNames.h"
#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.V3D.Loader.h"
#include "formats/v3d/Vantrel.BSON.Writer.h"
#include "rtl/json.h"
#include "rtl/json_stream.h"
#include "rtl/replacing_file_stream.h"
#include "rtl/sysutils.h"
#include "rtl/zlib_streams.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelV3DExporter, "Vantrel.V3D.Exporter")

namespace {

constexpr int64_t ExportChunkSize = 1048576;
// A body must stay below 2 GiB: the reader refuses anything larger.
constexpr int64_t ExportBodyLimit = int64_t{0x7FFFFFFF};

int V3DExporterInitCount = 0;

// Copies ASize bytes to AStream in chunks of 1 MiB.
void WriteChunked(const uint8_t* AData, int64_t ASize, TStream& AStream) {
  for (int64_t done = 0; done < ASize;) {
    const int64_t count = std::min(ExportChunkSize, ASize - done);
    AStream.WriteBuffer(AData + done, count);
    done += count;
  }
}

// Calls AVisit with each texture asset of the model's materials.
template <class TVisit> void ForEachTextureAsset(const TModelDef& AModel, TVisit AVisit) {
  for (const auto& pair : AModel.GetMaterials()) {
    const TMaterialDef* material = pair.Value.Material;
    if (!material || !material->GetTextures())
      continue;
    for (const TTextureDef* texture : *material->GetTextures())
      if (const TVantrelTextureAsset* asset = texture->GetAssetRef())
        AVisit(*asset);
  }
}

// The names a .v3d saved as AFileName stores for the model's pictures, so that it loads back there
// and wherever it is copied with its folders (Vantrel.DefTypes.PictureNames.h).
TStoredPictureNames StoredNamesFor(const TModelDef& AModel, std::string_view AFileName) {
  TStoredPictureNames names;
  const std::string folder = ModelFolderOf(AFileName);
  ForEachTextureAsset(AModel, [&](const TVantrelTextureAsset& AAsset) {
    if (!names.contains(&AAsset))
      names.emplace(&AAsset, StoredPictureName(AAsset, folder));
  });
  return names;
}

// Whether two texture assets stored under one name hold one picture: two groupless assets that
// name one file do; two assets of a package are two entries, so two pictures.
bool HoldOnePicture(const TVantrelTextureAsset& AFirst, const TVantrelTextureAsset& ASecond) {
  return !AFirst.Group() && !ASecond.Group() &&
         TVantrelTextureAsset::NameOneFile(AFirst.OriginalFilename(), ASecond.OriginalFilename());
}

// A .v3d holds each texture's name (ANames, else the asset's own), and a load finds the picture by
// that name: two different pictures stored under one name would load as one. Such a model is
// refused before anything is written, naming both pictures.
void CheckPicturesKeepTheirNames(const TModelDef& AModel, const TStoredPictureNames& ANames) {
  std::vector<std::pair<const TVantrelTextureAsset*, std::string>> seen;
  ForEachTextureAsset(AModel, [&](const TVantrelTextureAsset& AAsset) {
    const auto stored = ANames.find(&AAsset);
    const std::string name = stored == ANames.end() ? AAsset.Filename() : stored->second;
    for (const auto& [other, otherName] : seen)
      if (other != &AAsset && otherName == name && !HoldOnePicture(*other, AAsset))
        throw Exception(
            Format("The model is not saved: the pictures \"%s\" and \"%s\" would both be stored as "
                   "\"%s\", and a .v3d finds a picture by that name only; give one of them another name, "
                   "or save the model in a folder that holds both",
                   {other->OriginalFilename(), AAsset.OriginalFilename(), name}));
    seen.emplace_back(&AAsset, name);
  });
}

} // namespace

TVantrelV3DExporter::TVantrelV3DExporter()
    : FHeader(TVantrelV3DHeader::Create(false, TVantrelV3DFormat::JSONFormat)) {
  FHeader.SetOptions({TVantrelV3DOption::Beautified});
}

void TVantrelV3DExporter::SetOption(TVantrelV3DOption AOption, bool AValue) {
  TVantrelV3DOptions options = GetOptions();
  if (AValue)
    options.Include(AOption);
  else
    options.Exclude(AOption);
  SetOptions(options);
}

int TVantrelV3DExporter::CompressionLevel() const {
  const TVantrelV3DOptions options = GetOptions();
  if (options.Contains(TVantrelV3DOption::FastestCompression))
    return 1;
  if (options.Contains(TVantrelV3DOption::MaxCompression))
    return 9;
  return -1;
}

void TVantrelV3DExporter::WriteBody(const void* AData, int64_t ASize, TStream& AStream) const {
  const auto* data = static_cast<const uint8_t*>(AData);
  if (!GetZipped()) {
    FHeader.WriteTo(AStream);
    WriteChunked(data, ASize, AStream);
    return;
  }
  TMemoryStream compressed;
  {
    TZCompressionStream deflater(&compressed, CompressionLevel(), 15, 8);
    deflater.WriteBuffer(data, ASize);
    deflater.Finish();
  }
  FHeader.WriteTo(AStream);
  WriteChunked(compressed.Memory(), compressed.GetSize(), AStream);
}

void TVantrelV3DExporter::SaveToStream(const TCustomDef* AModelDef, TStream* AStream) {
  Save(AModelDef, *AStream, {});
}

void TVantrelV3DExporter::SaveToFile(const TCustomDef* AModelDef, const std::string& AFileName) {
  TReplacingFileStream stream(AFileName);
  Save(AModelDef, stream, AFileName);
  stream.Commit();
}

void TVantrelV3DExporter::Save(const TCustomDef* AModelDef, TStream& AStream, std::string_view AName) {
  const TVantrelV3DFormat format = GetFormat();
  if (format != TVantrelV3DFormat::BSONFormat && format != TVantrelV3DFormat::JSONFormat)
    throw Exception("invalid V3D format set");
  // A package's own copy of its model finds each texture by its asset's id, not by its name. A
  // save to a file stores each picture by its name from the file's folder; a stream knows no folder.
  const auto* model = dynamic_cast<const TModelDef*>(AModelDef);
  TStoredPictureNames names;
  if (model && !AName.empty())
    names = StoredNamesFor(*model, AName);
  if (model && !(AName.empty() && model->GetAsset()))
    CheckPicturesKeepTheirNames(*model, names);
  std::optional<TModelFileScope> modelFile;
  if (!names.empty())
    modelFile.emplace(ModelFolderOf(AName), std::move(names));
  std::unique_ptr<TJSONObject> json = AModelDef->ToJSON();
  modelFile.reset();
  TBytesStream bson;
  if (format == TVantrelV3DFormat::BSONFormat) {
    TVantrelBSONWriter writer(&bson);
    try {
      writer.WriteJsonObject(json.get());
    } catch (const EJsonWriterException& error) {
      // Too deep for the writer is too deep for the reader: refused as the text form refuses it.
      if (error.Message() != Format("Nesting deeper than %d levels", {int(JsonMaxDepth)}))
        throw;
      const std::string where = AName.empty() ? std::string() : Format(" in \"%s\"", {std::string(AName)});
      throw Exception(
          Format("The model is not saved, as it would not load again: %s%s", {error.Message(), where}));
    }
  } else {
    FBuffer.Clear();
    FBuffer.Append(GetBeautified() ? BeautifyJson(*json) : json->ToString());
  }
  // The model's tree goes before the body is read back, so the check holds no more than a load.
  json.reset();
  const bool isBson = format == TVantrelV3DFormat::BSONFormat;
  const void* body = isBson ? static_cast<const void*>(bson.Bytes().data()) : FBuffer.Data();
  const int64_t size = isBson ? bson.GetSize() : int64_t(FBuffer.Size());
  CheckReadsBack(body, size, AName);
  WriteBody(body, size, AStream);
}

void TVantrelV3DExporter::CheckReadsBack(const void* AData, int64_t ASize, std::string_view AName) const {
  if (ASize > ExportBodyLimit)
    throw Exception(Format("V3D body too large (%d bytes)", {ASize}));
  try {
    CheckV3DBodyReadsBack(AData, ASize, GetFormat(), AName);
  } catch (const Exception& error) {
    throw Exception(Format("The model is not saved, as it would not load again: %s", {error.Message()}));
  }
}

void TVantrelV3DExporter::SaveModelDefToFile(const TCustomDef* AModelDef, const std::string& AFileName,
                                             TVantrelV3DFormat AFormat, TVantrelV3DOptions AOptions) {
  TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
  exporter->SetFormat(AFormat);
  exporter->SetOptions(AOptions);
  exporter->SaveToFile(AModelDef, AFileName);
}

void InitializeV3DExporter() {
  if (V3DExporterInitCount++ > 0)
    return;
  TVantrelExporter::RegisterExporter(".v3d", TVantrelV3DExporter::StaticClass());
}

void FinalizeV3DExporter() {
  if (V3DExporterInitCount == 0 || --V3DExporterInitCount > 0)
    return;
  TVantrelExporter::UnregisterExporter(".v3d", TVantrelV3DExporter::StaticClass());
}

} // namespace vantrel
