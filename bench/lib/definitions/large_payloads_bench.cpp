// Whatever the project saves, it loads, at sizes the sanitizer test build cannot afford: a package
// holding an 8192 x 8192 black texture (256 MiB of pixels, the largest texture the caps are sized
// for, and deflate's densest data), and a .v3d of a 4,000,000-vertex mesh of zeros in each body
// kind (JSON, zipped JSON, BSON), with and without indices: saved and loaded back, or refused by
// the writer before it writes, naming the limit a load would pass. The times and the process's peak
// resident set are printed. The run fails when a load fails or gives back other data.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "Vantrel.Units.h"
#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "definitions/Vantrel.V3D.Loader.h"
#include "rtl/ioutils.h"
#include "rtl/streams.h"
#include "support/process_memory.h"
#include "ui/bitmap.h"

namespace {

using namespace vantrel;
using vbench::ResetPeak;
using vbench::StatusMiB;

constexpr int32_t TextureSide = 8192;
constexpr int32_t MeshVertices = 4000000;

bool Failed = false;

void Check(bool ACondition, const char* AWhat) {
  if (!ACondition) {
    std::printf("FAILED: %s\n", AWhat);
    Failed = true;
  }
}

double PeakMiB() {
  return StatusMiB("VmHWM:");
}

// Runs AStep once and prints its wall time.
void Timed(const char* AName, const std::function<void()>& AStep) {
  const auto start = std::chrono::steady_clock::now();
  try {
    AStep();
  } catch (const rtl::Exception& error) {
    std::printf("FAILED: %s: %s: %s\n", AName, error.ClassName(), error.Message().c_str());
    Failed = true;
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%s: %.0f ms (peak resident set so far %.0f MiB)\n", AName, took.count(), PeakMiB());
}

void TexturePackage(const std::string& AFolder) {
  const std::string file = rtl::TPath::Combine(AFolder, "black.pak");
  rtl::TGUID id;
  Timed("8192 x 8192 black texture: import and save the package", [&] {
    rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("textures");
    rtl::TBytesStream png;
    {
      ui::TBitmap picture(TextureSide, TextureSide);
      picture.Clear(0xFF000000u);
      picture.SaveToStream(png);
    }
    png.SetPosition(0);
    id = package->GetAssetFromStream(1, "black.png", &png)->Id();
    package->SaveToFile(file);
  });
  std::printf("  package file: %lld bytes\n", static_cast<long long>(rtl::TFile::GetSize(file)));
  Timed("8192 x 8192 black texture: load the package and decode the texture", [&] {
    rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->LoadPackageFromFile(file);
    auto* texture = dynamic_cast<TVantrelTextureAsset*>(package->GetGroup(1)->GetAssetFromId(id));
    Check(texture != nullptr, "the texture asset is in the loaded package");
    ui::TBitmap* bitmap = texture ? texture->Bitmap() : nullptr;
    Check(bitmap && bitmap->Width() == TextureSide && bitmap->Height() == TextureSide,
          "the texture decodes at its size");
  });
}

// The 4,000,000-vertex mesh of zeros in each body kind, with and without 4,000,000 32-bit indices.
// The writer refuses, before writing, a body that a load at the default limits would refuse, and
// names the limit; whatever it saves must load back whole. The peak is taken per load.
void ZeroMeshFiles(const std::string& AFolder) {
  struct TForm {
    const char* Name;
    TVantrelV3DFormat Format;
    TVantrelV3DOptions Options;
  };
  const TForm forms[] = {{"JSON", TVantrelV3DFormat::JSONFormat, {}},
                         {"zipped JSON", TVantrelV3DFormat::JSONFormat, {TVantrelV3DOption::Zipped}},
                         {"BSON", TVantrelV3DFormat::BSONFormat, {}}};
  for (const bool indices : {false, true})
    for (const TForm& form : forms) {
      const std::string label =
          std::string("4,000,000-vertex mesh of zeros") + (indices ? " with indices" : "") + ", " + form.Name;
      const std::string file = rtl::TPath::Combine(AFolder, "zeros.v3d");
      rtl::TFile::Delete(file);
      bool saved = false;
      Timed((label + ": save").c_str(), [&] {
        rtl::TOwned<TModelDef> model = rtl::MakeOwned<TModelDef>();
        auto* mesh = rtl::New<TMeshDef>(model.get());
        mesh->SetId("Flat");
        mesh->CreateVertexSource({TVertexFormat::Vertex});
        mesh->GetVertexSource()->SetLength(MeshVertices);
        if (indices) {
          mesh->CreateIndexSource(TIndexFormat::UInt32);
          TIndexBuffer& buffer = *mesh->GetIndexSource();
          buffer.SetLength(MeshVertices);
          for (int32_t i = 0; i < MeshVertices; ++i)
            buffer.SetIndices(i, uint32_t(i));
        }
        model->AddMesh(mesh);
        try {
          TVantrelV3DExporter::SaveModelDefToFile(model.get(), file, form.Format, form.Options);
          saved = true;
        } catch (const rtl::Exception& error) {
          const std::string message = error.Message();
          std::printf("  refused before writing: %s\n", message.c_str());
          Check(message.find("limit for") != std::string::npos &&
                    message.find("raise it with") != std::string::npos,
                "the refusal names the limit and its setter");
          Check(!rtl::TFile::Exists(file), "a refused save writes nothing");
        }
      });
      if (!saved)
        continue;
      std::printf("  .v3d file: %lld bytes\n", static_cast<long long>(rtl::TFile::GetSize(file)));
      ResetPeak();
      Timed((label + ": load at the default limits").c_str(), [&] {
        rtl::TFileStream stream(file, rtl::fmOpenRead);
        auto* reader = TVantrelLoader::GetLoaderByExtension(".v3d");
        rtl::TOwned<TModelDef> model(
            reader->LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create(file)));
        const TMeshDef* mesh = model->FindMeshById("Flat", true);
        Check(mesh->GetVertexSource()->Length() == MeshVertices, "the mesh reads back with all its vertices");
        Check(!indices || mesh->GetIndexSource()->GetIndices(MeshVertices - 1) == uint32_t(MeshVertices - 1),
              "the indices read back");
      });
    }
}

} // namespace

int main() {
  InitializeUnits();
  const std::string folder =
      rtl::TPath::Combine(rtl::TPath::GetTempPath(), "bench-payloads-" + rtl::TPath::GetRandomFileName());
  rtl::TDirectory::CreateDirectory(folder);
  TexturePackage(folder);
  ZeroMeshFiles(folder);
  rtl::TDirectory::Delete(folder, true);
  FinalizeUnits();
  return Failed ? 1 : 0;
}
