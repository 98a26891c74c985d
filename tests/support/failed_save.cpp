/*
 * Helpers that check a save cut off part-way leaves the old file as it was. TFileSizeLimit lowers
 * the process's file size limit while it lives. ExpectFailedSaveKeepsOldFile saves once to a probe
 * to learn the full size, then to the target under a limit of half that, then once more without a
 * limit. After each save it compares the target's bytes and the folder listing.
 */
#include "support/failed_save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vtest {

TFileSizeLimit::TFileSizeLimit(uint64_t ABytes) {
  if (::getrlimit(RLIMIT_FSIZE, &FPrevious) != 0)
    ADD_FAILURE() << "cannot read the file size limit";
  // Past the limit the system sends SIGXFSZ, which ends the process unless ignored; ignored, the
  // write fails with EFBIG as a full disk fails with ENOSPC.
  FPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit drops; the hard limit stays as it was, so the destructor may raise the
  // soft limit back.
  const rlimit limit{static_cast<rlim_t>(ABytes), FPrevious.rlim_max};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
    ADD_FAILURE() << "cannot set the file size limit";
}

TFileSizeLimit::~TFileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &FPrevious);
  // The old limit returns before the previous handler does, so no write meets the small limit once
  // SIGXFSZ is no longer ignored.
  std::signal(SIGXFSZ, FPreviousHandler);
}

std::vector<uint8_t> FileBytes(const std::string& APath) {
  std::ifstream file(APath, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& APath, const std::vector<uint8_t>& ABytes) {
  std::ofstream file(APath, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

std::vector<std::string> FolderNames(const std::string& AFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(AFolder))
    names.push_back(entry.path().filename().string());
  // Sorted, so two listings compare equal whatever order the directory yields.
  std::sort(names.begin(), names.end());
  return names;
}

void ExpectFailedSaveKeepsOldFile(const std::string& AFolder, const std::string& AName,
                                  const std::vector<uint8_t>& AOld,
                                  const std::function<void(const std::string&)>& ASave) {
  const std::string probe = (std::filesystem::path(AFolder) / ("probe-" + AName)).string();
  WriteFileBytes(probe, AOld);
  ASave(probe);
  const uint64_t size = std::filesystem::file_size(probe);
  std::filesystem::remove(probe);
  // A limit of size / 2 must let some bytes through and stop the rest: a 2-byte save gets a 1-byte
  // limit, while a 1-byte save would get 0.
  ASSERT_GE(size, 2u) << "the save wrote too little to fail half-way";

  const std::string target = (std::filesystem::path(AFolder) / AName).string();
  WriteFileBytes(target, AOld);
  // Listed once the target exists, so any extra file, such as a leftover temporary, shows up as a
  // difference.
  const std::vector<std::string> names = FolderNames(AFolder);
  {
    // For example, a 1000-byte save runs with a 500-byte limit. The block ends before the checks,
    // so the limit is gone for the reads and for the last save.
    TFileSizeLimit limit(size / 2);
    EXPECT_ANY_THROW(ASave(target)) << "a save cut off after " << size / 2 << " of " << size << " bytes";
  }
  EXPECT_TRUE(FileBytes(target) == AOld) << "the old file changed";
  EXPECT_EQ(FolderNames(AFolder), names) << "a temporary file was left behind";

  EXPECT_NO_THROW(ASave(target));
  EXPECT_EQ(std::filesystem::file_size(target), size);
  EXPECT_EQ(FolderNames(AFolder), names);
}

bool TemporaryBeside(const std::string& APath) {
  const std::filesystem::path path(APath);
  const std::string prefix = "." + path.filename().string() + ".";
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
    if (entry.path().filename().string().starts_with(prefix))
      return true;
  return false;
}

} // namespace vtest
