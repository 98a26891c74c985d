#pragma once
// Saves that fail part-way, as on a full disk. While a TFileSizeLimit lives, the process cannot
// grow any file beyond a size (the system's file size limit): a write past it fails with EFBIG,
// after the bytes below the limit went to the disk. ExpectFailedSaveKeepsOldFile runs one save
// entry point against an existing file under such a limit and checks what a failed save leaves.

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vtest {

class TFileSizeLimit {
public:
  explicit TFileSizeLimit(uint64_t ABytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
  rlimit FPrevious{};
  void (*FPreviousHandler)(int) = nullptr;
};

// The file's bytes, or an empty vector when it cannot be read.
std::vector<uint8_t> FileBytes(const std::string& APath);
void WriteFileBytes(const std::string& APath, const std::vector<uint8_t>& ABytes);
// Whether a file named ".<name>.<anything>" (a save's temporary) lies beside APath.
bool TemporaryBeside(const std::string& APath);
// The names in the folder, sorted.
std::vector<std::string> FolderNames(const std::string& AFolder);

// ASave writes AName in AFolder, which holds AOld first. Saved once without a limit to learn its
// size, it is then run with the file size limited to half of that: it must raise, leave AOld's
// bytes in place and no other file in the folder. A last save without limit must succeed.
void ExpectFailedSaveKeepsOldFile(const std::string& AFolder, const std::string& AName,
                                  const std::vector<uint8_t>& AOld,
                                  const std::function<void(const std::string&)>& ASave);

} // namespace vtest
