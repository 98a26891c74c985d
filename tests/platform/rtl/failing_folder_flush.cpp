#include "platform/rtl/failing_folder_flush.h"

#include <atomic>
#include <cerrno>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> Failing{0};
std::atomic<int> Failed{0};

} // namespace

// The program's own fsync, which every call in the process reaches: the system's, except a
// folder's while a TFailingFolderFlush lives.
extern "C" int fsync(int AHandle) {
  struct stat status;
  if (Failing.load() > 0 && ::fstat(AHandle, &status) == 0 && S_ISDIR(status.st_mode)) {
    ++Failed;
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, AHandle));
}

namespace vtest {

TFailingFolderFlush::TFailingFolderFlush() {
  ++Failing;
}

TFailingFolderFlush::~TFailingFolderFlush() {
  --Failing;
}

int FailedFolderFlushes() {
  return Failed.load();
}

} // namespace vtest
