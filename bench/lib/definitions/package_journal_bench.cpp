// An import into a 300 MiB package file costs about its own bytes: the file is changed in place
// under its rollback journal, which holds only the old bytes the import overwrites (the old
// directory) and the old size. Measured against the peer of the same run, the same entry added in
// place with no journal (as every package file change was written before the journal), and beside
// it a whole copy of the package per change (what a sibling temporary would cost): CPU time and
// bytes handed to write(2) (/proc/self/io "wchar"). Goals: the journaled import writes at most 5%
// + 256 KiB more than the peer and uses at most 1.5 x its CPU time + 50 ms. The run checks that
// the entry it timed reads back from the file, and fails at the end naming a missed goal.

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "rtl/ioutils.h"
#include "rtl/journaled_file_stream.h"
#include "rtl/streams.h"
#include "rtl/zip.h"

namespace {

constexpr int64_t PackageBytes = int64_t{300} << 20;
constexpr int64_t EntryBytes = int64_t{1} << 20;

bool Failed = false;

void Check(bool ACondition, const std::string& AWhat) {
  if (!ACondition) {
    std::printf("FAILED: %s\n", AWhat.c_str());
    Failed = true;
  }
}

// Bytes this process handed to write(2) so far.
int64_t WrittenBytes() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.starts_with("wchar:"))
      return std::atoll(line.c_str() + 6);
  return -1;
}

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct TCost {
  double Cpu = 0;
  int64_t Written = 0;
};

TCost Measure(const std::function<void()>& AStep) {
  const double cpu = CpuSeconds();
  const int64_t written = WrittenBytes();
  AStep();
  return {CpuSeconds() - cpu, WrittenBytes() - written};
}

rtl::TBytes Noise(int64_t ACount, uint32_t ASeed) {
  rtl::TBytes bytes(static_cast<size_t>(ACount));
  uint32_t state = ASeed;
  for (uint8_t& byte : bytes) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    byte = static_cast<uint8_t>(state);
  }
  return bytes;
}

// A package-sized archive: 300 entries of 1 MiB of noise, stored.
void MakeArchive(const std::string& AFile) {
  rtl::TFileStream file(AFile, rtl::fmCreate);
  rtl::TZipFile zip;
  zip.Open(&file, rtl::TZipMode::zmWrite);
  for (int i = 0; i < PackageBytes / EntryBytes; ++i)
    zip.Add(Noise(EntryBytes, 17u + static_cast<uint32_t>(i)), "MISC/" + std::to_string(i) + "/payload.bin",
            rtl::TZipCompression::zcStored);
  zip.Close();
}

// Adds the new entry to the archive on AStream in place, as an import does.
void AddEntry(rtl::TStream& AStream, const rtl::TBytes& AEntry) {
  rtl::TZipFile zip;
  zip.Open(&AStream, rtl::TZipMode::zmReadWrite);
  zip.Add(AEntry, "MISC/new/payload.bin");
  zip.Close();
}

void CheckEntry(const std::string& AFile, const rtl::TBytes& AEntry, const char* AWho) {
  rtl::TFileStream file(AFile, rtl::fmOpenRead);
  rtl::TZipFile zip;
  zip.Open(&file, rtl::TZipMode::zmRead);
  rtl::TBytes content;
  zip.Read("MISC/new/payload.bin", content);
  Check(content == AEntry && zip.GetFileCount() == PackageBytes / EntryBytes + 1,
        std::string(AWho) + ": the imported entry does not read back");
}

} // namespace

int main() {
  const std::string folder = rtl::TPath::Combine(rtl::TPath::GetTempPath(), "package-journal-" + rtl::TPath::GetRandomFileName());
  rtl::TDirectory::CreateDirectory(folder);
  const std::string base = rtl::TPath::Combine(folder, "base.pak");
  MakeArchive(base);
  const rtl::TBytes entry = Noise(EntryBytes, 99u);
  const std::string inPlace = rtl::TPath::Combine(folder, "in-place.pak");
  const std::string journaled = rtl::TPath::Combine(folder, "journaled.pak");
  const std::string copied = rtl::TPath::Combine(folder, "copied.pak");
  rtl::TFile::Copy(base, inPlace);
  rtl::TFile::Copy(base, journaled);

  const TCost peer = Measure([&] {
    rtl::TFileStream file(inPlace, rtl::fmOpenReadWrite);
    AddEntry(file, entry);
  });
  const TCost journal = Measure([&] {
    rtl::TJournaledFileStream file(journaled);
    AddEntry(file, entry);
    file.Commit();
  });
  const TCost copy = Measure([&] {
    rtl::TFile::Copy(base, copied);
    rtl::TFileStream file(copied, rtl::fmOpenReadWrite);
    AddEntry(file, entry);
  });
  CheckEntry(inPlace, entry, "in place");
  CheckEntry(journaled, entry, "journaled");
  CheckEntry(copied, entry, "copied");
  Check(!rtl::FileJournalExists(journaled), "the journal outlived its commit");

  std::printf("import of a 1 MiB entry into a 300 MiB package file\n");
  std::printf("  in place, no journal (peer): %8.1f ms CPU, %10lld bytes written\n", peer.Cpu * 1e3,
              static_cast<long long>(peer.Written));
  std::printf("  in place, journaled:         %8.1f ms CPU, %10lld bytes written (%.3f x the peer's bytes, %.2f x its CPU)\n",
              journal.Cpu * 1e3, static_cast<long long>(journal.Written),
              static_cast<double>(journal.Written) / static_cast<double>(peer.Written), journal.Cpu / peer.Cpu);
  std::printf("  whole copy per change:       %8.1f ms CPU, %10lld bytes written (%.1f x the peer's bytes)\n",
              copy.Cpu * 1e3, static_cast<long long>(copy.Written),
              static_cast<double>(copy.Written) / static_cast<double>(peer.Written));
  Check(journal.Written <= peer.Written + peer.Written / 20 + (256 << 10),
        "the journaled import writes more than 5% + 256 KiB beyond its own bytes");
  Check(journal.Cpu <= 1.5 * peer.Cpu + 0.05, "the journaled import takes more than 1.5 x the CPU time + 50 ms");
  rtl::TDirectory::Delete(folder, true);
  return Failed ? 1 : 0;
}
