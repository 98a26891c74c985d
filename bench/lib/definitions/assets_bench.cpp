// Opening a 1,000-asset package (990 misc assets of 1 KiB, 10 textures of 64 x 64 PNG) and
// decoding one texture, against two peers on the same zip layer: (a) open the archive and decode
// that texture's entry alone, the raw directory parse the asset layer stands on; (b) open once
// and read every entry, the floor of the work a package scan does.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "Vantrel.Units.h"
#include "definitions/Vantrel.AssetsManager.h"
#include "rtl/ioutils.h"
#include "rtl/zip.h"
#include "support/bench_setup.h"
#include "support/ratio_reporter.h"
#include "ui/bitmap.h"

namespace {

using namespace vantrel;

// 990 misc assets and 10 textures make 1,000 assets, the count BM_ZipEveryEntry measures the
// archive's entries against.
constexpr int MiscCount = 990;
constexpr int TextureCount = 10;

struct TFixture {
  std::string File;
  std::string TextureEntry;
  rtl::TGUID TextureId;
};

// Made once with the package code itself and saved to a temporary file.
const TFixture& Fixture() {
  // The lambda runs once, when the static is first initialized; main calls Fixture() before
  // registering, so the file is written before any timing.
  static const TFixture fixture = [] {
    TFixture result;
    result.File = rtl::TPath::Combine(rtl::TPath::GetTempPath(), "bench-assets-" + rtl::TPath::GetRandomFileName());
    rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("bench");
    for (int i = 0; i < MiscCount; ++i) {
      std::string text;
      // Appends numbered lines until there are at least 1024 bytes, then cuts to exactly 1024.
      while (text.size() < 1024)
        text += "asset " + std::to_string(i) + " line " + std::to_string(text.size()) + "\n";
      text.resize(1024);
      rtl::TBytesStream stream(rtl::TBytes(text.begin(), text.end()));
      package->GetAssetFromStream(4, "misc" + std::to_string(i) + ".txt", &stream);
    }
    for (int i = 0; i < TextureCount; ++i) {
      ui::TBitmap picture(64, 64);
      // Alpha 0xFF plus i times 0x102030 gives each texture its own colour, e.g. i = 1 gives
      // 0xFF102030.
      picture.Clear(0xFF000000u | static_cast<uint32_t>(i * 0x102030));
      rtl::TBytesStream png;
      picture.SaveToStream(png);
      // SaveToStream leaves the position at the end; rewinding lets GetAssetFromStream read the
      // PNG from its start.
      png.SetPosition(0);
      TVantrelAsset* asset = package->GetAssetFromStream(1, "tex" + std::to_string(i) + ".png", &png);
      // Overwritten on every pass, so the fixture names the last texture made, tex9.png.
      result.TextureId = asset->Id();
      result.TextureEntry = asset->GetArchivePath() + "/" + asset->Filename();
    }
    package->SaveToFile(result.File);
    return result;
  }();
  return fixture;
}

// Written inside the timed loop and printed by main after the runs, so they hold the last
// iteration's counts.
int32_t GLastZipOpens = 0;
int32_t GLastTextureOpens = 0;

void BM_PackageLoad(benchmark::State& AState) {
  const TFixture& fixture = Fixture();
  for (auto _ : AState) {
    rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->LoadPackageFromFile(fixture.File);
    // Counted right after the load, before any asset is fetched; main requires exactly 1.
    GLastZipOpens = package->GetArchive()->GetZipOpenCount();
    auto* texture = dynamic_cast<TVantrelTextureAsset*>(package->GetAssetFromId(1, fixture.TextureId));
    ui::TBitmap* bitmap = texture ? texture->Bitmap() : nullptr;
    // A missing bitmap, a width other than 64 or fewer than 990 assets in group 4 ends the run
    // with an error rather than timing a partial load.
    if (!bitmap || bitmap->Width() != 64 || package->GetGroup(4)->Count() != MiscCount) {
      AState.SkipWithError("the package did not load");
      return;
    }
    // The opens made while fetching the texture and taking its bitmap: the count now less the
    // count after the load.
    GLastTextureOpens = package->GetArchive()->GetZipOpenCount() - GLastZipOpens;
    benchmark::DoNotOptimize(bitmap);
  }
}

void BM_ZipOneTexture(benchmark::State& AState) {
  const TFixture& fixture = Fixture();
  for (auto _ : AState) {
    // The archive is opened in every iteration, so its directory parse is timed here as it is in
    // the package load.
    rtl::TZipFile zip;
    zip.Open(fixture.File, rtl::TZipMode::zmRead);
    rtl::TBytes bytes;
    zip.Read(fixture.TextureEntry, bytes);
    rtl::TBytesStream stream(bytes);
    ui::TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    if (bitmap.Width() != 64) {
      AState.SkipWithError("the texture did not decode");
      return;
    }
    benchmark::DoNotOptimize(bitmap);
  }
}

void BM_ZipEveryEntry(benchmark::State& AState) {
  const TFixture& fixture = Fixture();
  for (auto _ : AState) {
    rtl::TZipFile zip;
    zip.Open(fixture.File, rtl::TZipMode::zmRead);
    int64_t total = 0;
    rtl::TBytes bytes;
    // Every entry is read into one reused buffer; the summed sizes go to DoNotOptimize so the
    // reads are kept.
    for (int i = 0; i < zip.GetFileCount(); ++i) {
      zip.Read(i, bytes);
      total += static_cast<int64_t>(bytes.size());
    }
    // Fewer entries than twice the 1,000 assets counts as a broken fixture.
    if (zip.GetFileCount() < 2 * (MiscCount + TextureCount)) {
      AState.SkipWithError("entries missing");
      return;
    }
    benchmark::DoNotOptimize(total);
  }
}

} // namespace

int main(int argc, char** argv) {
  vbench::Initialize(&argc, argv);
  InitializeUnits();
  // Makes the package file before registration, so its making is outside every benchmark.
  Fixture();
  for (auto* bench : {benchmark::RegisterBenchmark("BM_PackageLoad", BM_PackageLoad),
                      benchmark::RegisterBenchmark("BM_ZipOneTexture", BM_ZipOneTexture),
                      benchmark::RegisterBenchmark("BM_ZipEveryEntry", BM_ZipEveryEntry)})
    bench->Unit(benchmark::kMillisecond)->UseRealTime();
  vbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("zip opens per package load: %d (expected 1), then %d for the texture's bitmap\n", GLastZipOpens,
              GLastTextureOpens);
  // For scale: the package load parses all 1,000 entries' records, the peer opens one entry.
  const bool measured = reporter.PrintFigure("BM_PackageLoad/real_time", "BM_ZipOneTexture/real_time",
                                             "package load vs one texture entry");
  // With the goal 1/3, the package load may take at most three times as long as opening the
  // archive and reading each entry once.
  const bool floor = reporter.PrintRatio("BM_PackageLoad/real_time", "BM_ZipEveryEntry/real_time",
                                         "package load vs reading every entry once", 1.0 / 3.0);
  // The temporary package file is removed only after all runs and reports.
  rtl::TFile::Delete(Fixture().File);
  FinalizeUnits();
  // Exit 0 only when both reports pass and the package load opened its zip exactly once.
  return measured && floor && GLastZipOpens == 1 ? 0 : 1;
}
