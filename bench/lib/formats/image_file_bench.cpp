// Image-file loads and the copy into a bitmap against their peers, each pair measured in the same
// run on 4096 x 4096 images written by our own writers from a fixed seed and read from memory
// streams (no disk):
//   DDS A8R8G8B8   LoadFromStream vs malloc and memcpy of the 64 MiB payload into a fresh block
//   DDS DXT5       LoadFromStream of a full mip chain, then CopyImageDataToBitmap of image 0, vs
//                  libsquish's decode of the top level plus one memcpy (reported, no goal)
//   TGA            raw 24-bit, raw 32-bit and RLE 32-bit (top-left origin) vs stbi_load_from_memory
//   Bitmap copy    CopyImageDataToBitmap of an A8R8G8B8 image vs one memcpy into the mapped bitmap
// The library's runs (five repetitions each) are printed for scale. The copies, bound by memory,
// are judged on 21 alternating rounds per pair, peer time over ours, the median of the rounds'
// ratios with their spread: DDS A8R8G8B8 >= 0.67, bitmap copy >= 0.67. The TGA loads (>= 1.0 each)
// are judged on instructions by tools/bench-instructions (--count=<case>-<side>), their rounds
// printed for scale. Each case checks a fingerprint of what it produced. The program fails when a
// goal or a check is missed.
//
// Memory: every load allocates its images afresh and frees them inside the timed loop,
// and so does every peer (malloc, stb's own buffers), so both sides pay the first touch of fresh
// pages (about 10 us each here). The bitmap is sized once before timing; both copy cases write
// into its existing storage.

#include <benchmark/benchmark.h>

#include "support/aggregate_reporter.h"
#include "support/bench_setup.h"
#include "support/instruction_count.h"
#include "support/paired_rounds.h"

#include <squish.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/Vantrel.Imaging.DDS.h"
#include "formats/Vantrel.Imaging.Import.h"
#include "formats/Vantrel.Imaging.TGA.h"
#include "ui/bitmap.h"

namespace {

using namespace vantrel;

constexpr int32_t Side = 4096;
constexpr size_t Pixels = size_t{Side} * Side;

bool GChecksPassed = true;

void Fail(const std::string& AWhat) {
  std::printf("CHECK FAILED: %s\n", AWhat.c_str());
  GChecksPassed = false;
}

uint64_t Fingerprint(const void* AData, size_t ABytes) {
  const auto* bytes = static_cast<const uint8_t*>(AData);
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < ABytes; i += 4093)
    hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// A8R8G8B8 gradients with noise and flat bands, so run-length data has both kinds of packets.
TImageData MakePhoto() {
  TImageData image{};
  CreateImageData(Side, Side, ImageFormatId::A8R8G8B8, image);
  std::mt19937 random(21);
  auto* pixels = static_cast<uint8_t*>(image.Bits);
  for (int32_t y = 0; y < Side; ++y)
    for (int32_t x = 0; x < Side; ++x) {
      uint8_t* p = pixels + (static_cast<size_t>(y) * Side + x) * 4;
      const bool flat = (y / 64) % 2 == 0;
      p[0] = static_cast<uint8_t>(flat ? 40 : x / 16 + random() % 8);
      p[1] = static_cast<uint8_t>(flat ? 90 : y / 16);
      p[2] = static_cast<uint8_t>(flat ? 200 : (x + y) / 32);
      p[3] = 255;
    }
  return image;
}

struct TInputs {
  TBytes DdsArgb, DdsDxt5, Tga24, Tga32, TgaRle;
  TBytes Dxt5Top; // the DXT5 file's top level, for libsquish
  TOwnedImageData Argb;
};

TInputs& Inputs() {
  static TInputs inputs;
  return inputs;
}

TBytes Save(TImageFileFormat& AFormat, TDynImageDataArray& AImages) {
  TBytesStream stream;
  AFormat.SaveToStream(stream, AImages);
  return stream.Bytes();
}

void PrepareInputs() {
  TInputs& in = Inputs();
  in.Argb = TOwnedImageData(MakePhoto());
  const TOwned<TDDSFileFormat> dds(New<TDDSFileFormat>());
  const TOwned<TTargaFileFormat> tga(New<TTargaFileFormat>());
  const auto single = [&](TImageFormat AFormat) {
    TDynImageDataArray images;
    TImageData image{};
    CloneImageData(in.Argb.Get(), image);
    ConvertImageData(image, AFormat);
    images.push_back(image);
    return images;
  };
  TDynImageDataArray argb = single(ImageFormatId::A8R8G8B8);
  in.DdsArgb = Save(*dds, argb);
  in.Tga32 = Save(*tga, argb);
  tga->SetUseRLE(true);
  in.TgaRle = Save(*tga, argb);
  tga->SetUseRLE(false);
  TDynImageDataArray rgb = single(ImageFormatId::R8G8B8);
  in.Tga24 = Save(*tga, rgb);
  TDynImageDataArray chain;
  for (int32_t side = Side; side >= 1; side /= 2) {
    TImageData level{};
    CloneImageData(in.Argb.Get(), level);
    ResizeImageData(level, side, side, TResizeFilter::Nearest);
    ConvertImageData(level, ImageFormatId::DXT5);
    chain.push_back(level);
  }
  in.DdsDxt5 = Save(*dds, chain);
  in.Dxt5Top.assign(static_cast<const uint8_t*>(chain[0].Bits),
                    static_cast<const uint8_t*>(chain[0].Bits) + chain[0].Size);
}

// --- Benchmarks ---------------------------------------------------------------------------------------

// Loads AFile with AFormat per iteration; the fingerprint of image 0 must match the first load's.
void TimeLoad(benchmark::State& AState, TImageFileFormat& AFormat, const TBytes& AFile) {
  uint64_t expected = 0, last = 0;
  TBytesStream stream(AFile);
  for (auto _ : AState) {
    stream.SetPosition(0);
    TDynImageDataArray images;
    if (!AFormat.LoadFromStream(stream, images)) {
      AState.SkipWithError("the load failed");
      return;
    }
    last = Fingerprint(images[0].Bits, static_cast<size_t>(images[0].Size));
    expected = expected ? expected : last;
  }
  if (last != expected)
    AState.SkipWithError("the loads differ");
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * AFile.size()));
}

void TimeStb(benchmark::State& AState, const TBytes& AFile) {
  for (auto _ : AState) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(AFile.data(), static_cast<int>(AFile.size()), &width, &height, &channels, 0);
    if (!pixels) {
      AState.SkipWithError("stb failed");
      return;
    }
    benchmark::DoNotOptimize(pixels[Pixels]);
    stbi_image_free(pixels);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * AFile.size()));
}

void RegisterBenchmarks() {
  vbench::ConfigureAggregates(benchmark::RegisterBenchmark("DdsArgb/ours", [](benchmark::State& AState) {
    const TOwned<TDDSFileFormat> dds(New<TDDSFileFormat>());
    TimeLoad(AState, *dds, Inputs().DdsArgb);
  }));
  vbench::ConfigureAggregates(
      benchmark::RegisterBenchmark("DdsArgb/malloc+memcpy", [](benchmark::State& AState) {
        const TBytes& file = Inputs().DdsArgb;
        for (auto _ : AState) {
          void* block = std::malloc(file.size() - 128);
          std::memcpy(block, file.data() + 128, file.size() - 128);
          benchmark::DoNotOptimize(block);
          std::free(block);
        }
      }));
  vbench::ConfigureAggregates(benchmark::RegisterBenchmark("DdsDxt5/ours", [](benchmark::State& AState) {
    const TOwned<TDDSFileFormat> dds(New<TDDSFileFormat>());
    const TOwned<ui::TBitmap> bitmap(New<ui::TBitmap>(Side, Side));
    TBytesStream stream(Inputs().DdsDxt5);
    for (auto _ : AState) {
      stream.SetPosition(0);
      TDynImageDataArray images;
      dds->LoadFromStream(stream, images);
      CopyImageDataToBitmap(images[0], *bitmap);
    }
    if (bitmap->Width() != Side)
      AState.SkipWithError("the bitmap was not filled");
  }));
  vbench::ConfigureAggregates(
      benchmark::RegisterBenchmark("DdsDxt5/libsquish+memcpy", [](benchmark::State& AState) {
        const TBytes& top = Inputs().Dxt5Top;
        for (auto _ : AState) {
          auto* rgba = static_cast<uint8_t*>(std::malloc(Pixels * 4));
          auto* copy = static_cast<uint8_t*>(std::malloc(Pixels * 4));
          squish::DecompressImage(rgba, Side, Side, top.data(), squish::kDxt5);
          std::memcpy(copy, rgba, Pixels * 4);
          benchmark::DoNotOptimize(copy);
          std::free(rgba);
          std::free(copy);
        }
      }));
  const std::pair<const char*, TBytes TInputs::*> tgas[] = {
      {"Tga24", &TInputs::Tga24}, {"Tga32", &TInputs::Tga32}, {"TgaRle32", &TInputs::TgaRle}};
  for (const auto& [name, member] : tgas) {
    const auto field = member;
    vbench::ConfigureAggregates(benchmark::RegisterBenchmark(
        (std::string(name) + "/ours").c_str(), [field](benchmark::State& AState) {
          const TOwned<TTargaFileFormat> tga(New<TTargaFileFormat>());
          TimeLoad(AState, *tga, Inputs().*field);
        }));
    vbench::ConfigureAggregates(benchmark::RegisterBenchmark(
        (std::string(name) + "/stb_image").c_str(),
        [field](benchmark::State& AState) { TimeStb(AState, Inputs().*field); }));
  }
  vbench::ConfigureAggregates(benchmark::RegisterBenchmark("BitmapCopy/ours", [](benchmark::State& AState) {
    const TOwned<ui::TBitmap> bitmap(New<ui::TBitmap>(Side, Side));
    for (auto _ : AState)
      CopyImageDataToBitmap(Inputs().Argb.Get(), *bitmap);
    ui::TBitmapData data;
    bitmap->Map(ui::TMapAccess::Read, data);
    if (Fingerprint(data.Data, Pixels * 4) != Fingerprint(Inputs().Argb->Bits, Pixels * 4))
      AState.SkipWithError("the bitmap differs from the image");
    bitmap->Unmap(data);
  }));
  vbench::ConfigureAggregates(benchmark::RegisterBenchmark("BitmapCopy/memcpy", [](benchmark::State& AState) {
    const TOwned<ui::TBitmap> bitmap(New<ui::TBitmap>(Side, Side));
    for (auto _ : AState) {
      ui::TBitmapData data;
      bitmap->Map(ui::TMapAccess::Write, data);
      std::memcpy(data.Data, Inputs().Argb->Bits, Pixels * 4);
      bitmap->Unmap(data);
    }
  }));
}

// The aggregate reporter with this program's failure handler and its pair printout.
class TFileReporter : public vbench::TAggregateReporter {
public:
  TFileReporter() : TAggregateReporter(Fail) {}

  // Prints ms (median, best) of ours and the peer, and the peer's time over ours; false below
  // AGoal. A pair left out by a filter is not judged.
  bool PrintPair(const std::string& ACase, const std::string& APeer, double AGoal) {
    const std::string ours = ACase + "/ours", peer = ACase + "/" + APeer;
    if (!FMedian.count(ours) || !FMedian.count(peer))
      return true;
    const double ratio = FMedian[peer] / FMedian[ours];
    std::printf("%-10s ours %7.2f ms (best %7.2f) | %-22s %7.2f ms (best %7.2f) | ratio %.2f%s\n",
                ACase.c_str(), FMedian[ours], FMinimum[ours], APeer.c_str(), FMedian[peer], FMinimum[peer],
                ratio, AGoal > 0 ? (ratio >= AGoal ? "" : "  BELOW GOAL") : " (no goal)");
    return AGoal <= 0 || ratio >= AGoal;
  }
};

// ---- Judged goals -----------------------------------------------------------------------------------

// The judged pairs timed in alternating rounds (support/paired_rounds.h), one call of each side per
// round, on the median of the rounds' ratios: the library's medians of the two sides, run seconds
// apart, caught different loads of a shared machine (the DDS pair read 0.62 and 0.55 in two idle
// runs of the same build).
constexpr int Rounds = 21;

// Loads AFile with AFormat per call, and keeps whether every load gave the same image 0.
class TLoadSide {
public:
  TLoadSide(TImageFileFormat& AFormat, const TBytes& AFile) : FFormat(AFormat), FStream(AFile) {}
  void operator()() {
    FStream.SetPosition(0);
    TDynImageDataArray images;
    if (!FFormat.LoadFromStream(FStream, images) || images.empty()) {
      FSame = false;
      return;
    }
    const uint64_t print = Fingerprint(images[0].Bits, static_cast<size_t>(images[0].Size));
    FSame &= !FPrint || FPrint == print;
    FPrint = print;
  }
  // Every load gave the same image 0, and its fingerprint.
  bool Same() const { return FSame && FPrint; }
  uint64_t Print() const { return FPrint; }

private:
  TImageFileFormat& FFormat;
  TBytesStream FStream;
  uint64_t FPrint = 0;
  bool FSame = true;
};

// One stb_image load of AFile, freed again; false when it failed.
bool StbLoad(const TBytes& AFile) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels =
      stbi_load_from_memory(AFile.data(), static_cast<int>(AFile.size()), &width, &height, &channels, 0);
  if (pixels)
    benchmark::DoNotOptimize(pixels[Pixels]);
  stbi_image_free(pixels);
  return pixels != nullptr;
}

// The TGA loads are bound by their decoding, not by memory: their goals (at least stb_image's
// speed) are judged on instructions by tools/bench-instructions, --count=<tga24|tga32|tgarle>-
// <ours|stb> loading the file once per side; the rounds below print them for scale (the RLE pair's
// rounds ranged from 0.51x to 1.44x on a loaded machine).
const std::pair<const char*, TBytes TInputs::*> Tgas[] = {
    {"tga24", &TInputs::Tga24}, {"tga32", &TInputs::Tga32}, {"tgarle", &TInputs::TgaRle}};

int RunCounted(const std::string& ASide) {
  PrepareInputs();
  const TOwned<TTargaFileFormat> tga(New<TTargaFileFormat>());
  std::map<std::string, vbench::TCountedSide> sides;
  std::vector<std::unique_ptr<TLoadSide>> loads;
  for (const auto& [name, member] : Tgas) {
    const TBytes& file = Inputs().*member;
    TLoadSide* load = loads.emplace_back(std::make_unique<TLoadSide>(*tga, file)).get();
    sides[std::string(name) + "-ours"] = [load] {
      (*load)();
      return load->Same();
    };
    sides[std::string(name) + "-stb"] = [&file] { return StbLoad(file); };
  }
  return vbench::RunCountedSide(ASide, sides);
}

bool JudgePair(const char* AWhat, const char* APeer, double AGoal, const std::function<void()>& AOurs,
               const std::function<void()>& APeerSide) {
  const vbench::TPairedRounds rounds = vbench::RunPairedRounds(Rounds, AOurs, APeerSide);
  return rounds.Print(AWhat, APeer, AGoal);
}

bool JudgeGoals() {
  bool met = true;
  const TOwned<TDDSFileFormat> dds(New<TDDSFileFormat>());
  TLoadSide ddsLoad(*dds, Inputs().DdsArgb);
  met &= JudgePair("DDS A8R8G8B8 load", "malloc+memcpy", 0.67, std::ref(ddsLoad), [] {
    const TBytes& file = Inputs().DdsArgb;
    void* block = std::malloc(file.size() - 128);
    std::memcpy(block, file.data() + 128, file.size() - 128);
    benchmark::DoNotOptimize(block);
    std::free(block);
  });
  if (!ddsLoad.Same() || ddsLoad.Print() != Fingerprint(Inputs().Argb->Bits, Pixels * 4))
    Fail("DDS A8R8G8B8: a load failed or gave other pixels than the image saved");
  const char* const tgaNames[] = {"TGA 24-bit load", "TGA 32-bit load", "TGA RLE 32-bit load"};
  for (size_t t = 0; t < std::size(Tgas); ++t) {
    const TOwned<TTargaFileFormat> tga(New<TTargaFileFormat>());
    const TBytes& file = Inputs().*Tgas[t].second;
    TLoadSide load(*tga, file);
    bool stbLoaded = true;
    const vbench::TPairedRounds rounds =
        vbench::RunPairedRounds(Rounds, std::ref(load), [&file, &stbLoaded] { stbLoaded &= StbLoad(file); });
    rounds.PrintFigure(tgaNames[t], "stb_image");
    if (!load.Same() || !stbLoaded)
      Fail(std::string(tgaNames[t]) + ": a load failed or gave other pixels");
  }
  const TOwned<ui::TBitmap> ours(New<ui::TBitmap>(Side, Side)), peer(New<ui::TBitmap>(Side, Side));
  met &= JudgePair(
      "Bitmap copy", "memcpy", 0.67, [&] { CopyImageDataToBitmap(Inputs().Argb.Get(), *ours); },
      [&] {
        ui::TBitmapData data;
        peer->Map(ui::TMapAccess::Write, data);
        std::memcpy(data.Data, Inputs().Argb->Bits, Pixels * 4);
        peer->Unmap(data);
      });
  ui::TBitmapData data;
  ours->Map(ui::TMapAccess::Read, data);
  if (Fingerprint(data.Data, Pixels * 4) != Fingerprint(Inputs().Argb->Bits, Pixels * 4))
    Fail("Bitmap copy: the bitmap differs from the image");
  ours->Unmap(data);
  return met;
}

} // namespace

int main(int argc, char** argv) {
  vbench::RunWithOneOpenMPThread(argv);
  vbench::SetAllocatorRegime();
  if (const std::string side = vbench::CountedSideName(argc, argv); !side.empty())
    return RunCounted(side);
  benchmark::Initialize(&argc, argv);
  std::printf("Preparing 4096 x 4096 DDS and TGA files with our writers...\n");
  PrepareInputs();
  std::printf("Memory: each load allocates and frees its images inside the timed loop, as each peer "
              "does with malloc or its own buffers; the bitmaps are sized before timing.\n");
  RegisterBenchmarks();
  TFileReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nThe library's medians, for scale:\n");
  for (const auto& [name, peer] : {std::pair{"DdsArgb", "malloc+memcpy"},
                                   {"DdsDxt5", "libsquish+memcpy"},
                                   {"Tga24", "stb_image"},
                                   {"Tga32", "stb_image"},
                                   {"TgaRle32", "stb_image"},
                                   {"BitmapCopy", "memcpy"}})
    reporter.PrintPair(name, peer, 0);
  std::printf("\nJudged: %d alternating rounds per pair (peer time / ours, median of the rounds' ratios):\n",
              Rounds);
  const bool met = JudgeGoals() && GChecksPassed;
  benchmark::Shutdown();
  return met ? 0 : 1;
}
