#pragma once
// Runs a test's body in a child process with disks of its own: each a tmpfs of the size the test
// asks, mounted on a folder inside the test's scratch folder. A small disk, two disks whose files
// share inode numbers, a file system whose files are limited in size: what the machine's own disks
// cannot be made to show. The mounts live in the child's own mount namespace (inside a user
// namespace of its own where the process may not mount), so nothing outside the child sees them,
// and they go with it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vtest {

// The exit code of a child that could not mount its disks: the test skips, saying so.
inline constexpr int CouldNotMount = 2;

struct TPrivateDisk {
  std::string Folder;  // made when missing; inside the test's scratch folder
  std::string Options; // tmpfs options, "size=1m"
};

namespace private_disks_detail {
inline bool WriteProcFile(const char* AName, const std::string& AText) {
  const int handle = ::open(AName, O_WRONLY | O_CLOEXEC);
  if (handle < 0)
    return false;
  const bool written = ::write(handle, AText.data(), AText.size()) == static_cast<ssize_t>(AText.size());
  ::close(handle);
  return written;
}
} // namespace private_disks_detail

// Forks, mounts ADisks in the child (none: a child process alone), runs ABody there and exits with what it returns (an exception
// leaving ABody is exit code 1). Returns the child's exit code, or -1 when it did not exit on its
// own. ABody's own codes other than 0 should start at 3.
inline int RunWithPrivateDisks(const std::vector<TPrivateDisk>& ADisks, const std::function<int()>& ABody) {
  return RunInChild(
      [&ADisks] {
        using private_disks_detail::WriteProcFile;
        // Without disks the child is only a process of its own (its limits its own).
        if (ADisks.empty())
          return 0;
        const uid_t user = ::geteuid();
        const gid_t group = ::getegid();
        if (::unshare(CLONE_NEWNS) != 0) {
          // A process that may not mount gets a user namespace of its own, where it may, mapped to
          // itself.
          if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteProcFile("/proc/self/setgroups", "deny") ||
              !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(user) + " 1") ||
              !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(group) + " 1"))
            return CouldNotMount;
        }
        // The namespace's mounts stop sharing with the machine's before anything is mounted.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
          return CouldNotMount;
        for (const TPrivateDisk& disk : ADisks) {
          ::mkdir(disk.Folder.c_str(), 0755);
          if (::mount("tmpfs", disk.Folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, disk.Options.c_str()) != 0)
            return CouldNotMount;
        }
        return 0;
      },
      ABody);
}

} // namespace vtest
