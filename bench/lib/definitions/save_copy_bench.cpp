// A save under another name of a held, unchanged package with a 128 MiB payload that does not
// compress: the package's own file is saved first (nothing changed, so nothing is written), then
// its bytes are copied to the other name a piece at a time. The run prints the resident set before
// the save, the save's peak and its CPU time beside those of a plain copy of the file's bytes, and
// fails where the save's peak passes the resident set before it by more than 64 MiB or the copy
// differs from the package file.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "Vantrel.Units.h"
#include "definitions/Vantrel.AssetsManager.h"
#include "rtl/ioutils.h"
#include "rtl/streams.h"
#include "support/process_memory.h"

namespace {

using namespace vantrel;
using vbench::ResetPeak;
using vbench::StatusMiB;

constexpr int64_t PayloadBytes = int64_t{128} << 20;
constexpr double PeakAllowanceMiB = 64;

bool Failed = false;

void Check(bool ACondition, const char* AWhat) {
  if (!ACondition) {
    std::printf("FAILED: %s\n", AWhat);
    Failed = true;
  }
}

// The process's CPU seconds spent in AStep.
double CpuSeconds(const std::function<void()>& AStep) {
  const std::clock_t start = std::clock();
  AStep();
  return double(std::clock() - start) / CLOCKS_PER_SEC;
}

// A package file at AFile holding one MISC asset of APayloadBytes random bytes.
void MakePackage(const std::string& AFile) {
  rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
  TVantrelAssetsPackage* package = manager->AddEmptyPackage("large");
  rtl::TMemoryStream bytes;
  bytes.SetSize(PayloadBytes);
  std::mt19937_64 random(42);
  auto* words = reinterpret_cast<uint64_t*>(bytes.Memory());
  for (int64_t i = 0; i < PayloadBytes / 8; ++i)
    words[i] = random();
  bytes.SetPosition(0);
  package->GetAssetFromStream(4, "noise.txt", &bytes);
  package->SaveToFile(AFile);
}

} // namespace

int main() {
  InitializeUnits();
  const std::string folder =
      rtl::TPath::Combine(rtl::TPath::GetTempPath(), "bench-save-copy-" + rtl::TPath::GetRandomFileName());
  rtl::TDirectory::CreateDirectory(folder);
  const std::string file = rtl::TPath::Combine(folder, "large.pak");
  const std::string copy = rtl::TPath::Combine(folder, "copy.pak");
  const std::string plain = rtl::TPath::Combine(folder, "plain.pak");
  try {
    MakePackage(file);
    std::printf("package file: %lld bytes\n", static_cast<long long>(rtl::TFile::GetSize(file)));
    rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->LoadPackageFromFile(file);
    ResetPeak();
    const double before = StatusMiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const double saveCpu = CpuSeconds([&] { package->SaveToFile(copy); });
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    const double peak = StatusMiB("VmHWM:");
    std::printf(
        "save under another name: %.0f ms, %.2f CPU-s; resident set before %.0f MiB, peak %.0f MiB (+%.0f)\n",
        took.count(), saveCpu, before, peak, peak - before);
    const double copyCpu = CpuSeconds([&] {
      rtl::TFileStream source(file, rtl::fmOpenRead);
      rtl::TFileStream target(plain, rtl::fmCreate);
      target.CopyFrom(source, source.GetSize());
    });
    std::printf("plain copy of the file's bytes: %.2f CPU-s\n", copyCpu);
    Check(peak - before <= PeakAllowanceMiB,
          "the save's peak stays within 64 MiB of the resident set before it");
    Check(rtl::TFile::ReadAllBytes(copy) == rtl::TFile::ReadAllBytes(file),
          "the copy holds the package file's bytes");
  } catch (const rtl::Exception& error) {
    std::printf("FAILED: %s: %s\n", error.ClassName(), error.Message().c_str());
    Failed = true;
  }
  rtl::TDirectory::Delete(folder, true);
  FinalizeUnits();
  return Failed ? 1 : 0;
}
