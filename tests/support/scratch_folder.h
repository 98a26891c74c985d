#pragma once
// A folder of a test's own in the temporary folder, with a name no other test or run shares, and
// removed with everything in it when the test is done: the place for every file a test writes.

#include <filesystem>
#include <string>

#include "rtl/ioutils.h"

namespace vtest {

class TScratchFolder {
public:
  explicit TScratchFolder(const std::string& APrefix = "scratch")
      : FPath(
            rtl::TPath::Combine(rtl::TPath::GetTempPath(), APrefix + "-" + rtl::TPath::GetRandomFileName())) {
    std::filesystem::create_directories(FPath);
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::string& Path() const { return FPath; }
  // AName inside the folder.
  std::string File(const std::string& AName) const { return rtl::TPath::Combine(FPath, AName); }

private:
  std::string FPath;
};

} // namespace vtest
