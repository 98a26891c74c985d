#pragma once
// The .v3d writer: the header, then the definition's JSON as BSON or as text (compact or
// indented), optionally deflated. Registered under ".v3d" at unit start-up.

#include <string>
#include <string_view>

#include "Vantrel.Prelude.h"
#include "definitions/Vantrel.Exporter.h"
#include "formats/v3d/Vantrel.JSON.h"
#include "formats/v3d/Vantrel.V3D.Types.h"

namespace vantrel {

class TVantrelV3DExporter : public TVantrelExporter {
  RTL_CLASS(TVantrelV3DExporter, TVantrelExporter)
public:
  // The header is made once here, so every file this exporter writes carries its construction
  // time: JSON format, options {Beautified}.
  TVantrelV3DExporter();

  TVantrelV3DFormat GetFormat() const { return FHeader.Format; }
  void SetFormat(TVantrelV3DFormat AValue) { FHeader.Format = AValue; }
  TVantrelV3DOptions GetOptions() const { return FHeader.GetOptions(); }
  void SetOptions(TVantrelV3DOptions AValue) { FHeader.SetOptions(AValue); }
  bool GetZipped() const { return GetOptions().Contains(TVantrelV3DOption::Zipped); }
  void SetZipped(bool AValue) { SetOption(TVantrelV3DOption::Zipped, AValue); }
  bool GetBeautified() const { return GetOptions().Contains(TVantrelV3DOption::Beautified); }
  void SetBeautified(bool AValue) { SetOption(TVantrelV3DOption::Beautified, AValue); }

  // Writes through a sibling temporary that replaces the file only once the last byte is
  // written; a failure leaves an existing file as it was. Each picture of a model of no package is
  // stored by its path relative to AFileName's folder when its file lies under it, else by its bare
  // name (Vantrel.DefTypes.PictureNames.h), so the file loads back where it is saved and wherever
  // it is copied with those folders.
  void SaveToFile(const TCustomDef* AModelDef, const std::string& AFileName) override;
  // Writes at the stream's position. An unknown format raises "invalid V3D format set" and a body
  // of 2 GiB or more "V3D body too large (%d bytes)", both before anything is written. So does a
  // body that a load at this process's limits would refuse (CheckV3DBodyReadsBack): "The model is
  // not saved, as it would not load again: " and the reader's message, which names the limit and
  // its setter. What this writes therefore loads, at the default limits unless they were changed.
  // A model whose textures would store two different pictures under one name is refused as well,
  // naming both ("The model is not saved: the pictures ..."), since a .v3d keeps names only; a
  // package's own copy of its model (a stream save of a model a model asset holds) finds them by id
  // instead. A stream save stores the assets' own names.
  void SaveToStream(const TCustomDef* AModelDef, TStream* AStream) override;

  // A new exporter with AFormat and AOptions saves AModelDef to AFileName.
  static void SaveModelDefToFile(const TCustomDef* AModelDef, const std::string& AFileName,
                                 TVantrelV3DFormat AFormat, TVantrelV3DOptions AOptions);

private:
  void SetOption(TVantrelV3DOption AOption, bool AValue);
  // The zlib level the options choose: 1 for FastestCompression, else 9 for MaxCompression,
  // else -1.
  int CompressionLevel() const;
  void Save(const TCustomDef* AModelDef, TStream& AStream, std::string_view AName);
  // Refuses a body the format cannot hold or a load would refuse; AName names the file.
  void CheckReadsBack(const void* AData, int64_t ASize, std::string_view AName) const;
  void WriteBody(const void* AData, int64_t ASize, TStream& AStream) const;

  TLargeStringBuilder FBuffer;
  TVantrelV3DHeader FHeader;
};

void InitializeV3DExporter();
void FinalizeV3DExporter();

} // namespace vantrel
