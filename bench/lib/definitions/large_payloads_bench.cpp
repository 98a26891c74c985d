// Whatever the project saves, it loads, at sizes the sanitizer test build cannot afford: a package
// holding an 8192 x 8192 black texture (256 MiB of pixels, the largest texture the caps are sized
// for, and deflate's densest data), and a zipped .v3d (JSON body) of a 4,000,000-vertex mesh of
// zeros. Each is saved, loaded back and checked once; the times and the process's peak resident set
// are printed. The run fails when a load fails or gives back other data.

#include <malloc.h>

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
#include "ui/bitmap.h"

namespace {

using namespace vantrel;

constexpr int32_t TextureSide = 8192;
constexpr int32_t MeshVertices = 4000000;

bool Failed = false;

void Check(bool ACondition, const char* AWhat) {
  if (!ACondition) {
    std::printf("FAILED: %s\n", AWhat);
    Failed = true;
  }
}

// A figure of /proc/self/status in MiB: "VmHWM:" the peak resident set, "VmRSS:" the current one.
double StatusMiB(std::string_view AKey) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(AKey))
      return std::atof(line.c_str() + AKey.size()) / 1024;
  return -1;
}

double PeakMiB() {
  return StatusMiB("VmHWM:");
}

// Starts the peak resident set again from the current one (Linux: VmHWM), after handing the
// memory the allocator keeps from earlier steps back, so the peak is the next step's own.
void ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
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

void ZeroMeshFile(const std::string& AFolder) {
  const std::string file = rtl::TPath::Combine(AFolder, "zeros.v3d");
  Timed("4,000,000-vertex mesh of zeros: save as a zipped .v3d", [&] {
    rtl::TOwned<TModelDef> model = rtl::MakeOwned<TModelDef>();
    auto* mesh = rtl::New<TMeshDef>(model.get());
    mesh->SetId("Flat");
    mesh->CreateVertexSource({TVertexFormat::Vertex});
    mesh->GetVertexSource()->SetLength(MeshVertices);
    model->AddMesh(mesh);
    TVantrelV3DExporter::SaveModelDefToFile(model.get(), file, TVantrelV3DFormat::JSONFormat,
                                            {TVantrelV3DOption::Zipped});
  });
  std::printf("  .v3d file: %lld bytes\n", static_cast<long long>(rtl::TFile::GetSize(file)));
  // Written as values, the mesh's 12,000,000 numbers build a tree of some 390 MB from a 24 MB body;
  // it loads at the tree's default limit. The peak is taken from here, so it is the load's own.
  ResetPeak();
  std::printf("  resident set before the load: %.0f MiB\n", StatusMiB("VmRSS:"));
  Timed("4,000,000-vertex mesh of zeros: load the .v3d (default JSON tree limit)", [&] {
    rtl::TFileStream stream(file, rtl::fmOpenRead);
    auto* reader = TVantrelLoader::GetLoaderByExtension(".v3d");
    rtl::TOwned<TModelDef> model(reader->LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create(file)));
    Check(model->FindMeshById("Flat", true)->GetVertexSource()->Length() == MeshVertices,
          "the mesh reads back with all its vertices");
  });
}

} // namespace

int main() {
  InitializeUnits();
  const std::string folder =
      rtl::TPath::Combine(rtl::TPath::GetTempPath(), "bench-payloads-" + rtl::TPath::GetRandomFileName());
  rtl::TDirectory::CreateDirectory(folder);
  TexturePackage(folder);
  ZeroMeshFile(folder);
  rtl::TDirectory::Delete(folder, true);
  FinalizeUnits();
  return Failed ? 1 : 0;
}
