#pragma once
// Character devices a test makes in its own scratch folder, so that a save written through a
// device is tried on a node of the test's own and never on the machine's /dev files: if the save
// under test wrongly replaced its target, only the test's node is lost. Making a node needs the
// right to (root); a folder on a file system mounted without devices refuses to open it.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vtest {

// The numbers of the devices that take every byte written (null) and refuse every write with "No
// space left on device" (full), the same on every Linux system.
struct TDeviceNumbers {
  unsigned Major, Minor;
};
inline constexpr TDeviceNumbers NullDevice{1, 3};
inline constexpr TDeviceNumbers FullDevice{1, 7};

// Makes the character device APath with ANumbers and checks that it opens for writing. Returns an
// empty string when it does, else why not (for the test to say it is skipped); a node that was
// made but cannot be used is removed again.
inline std::string MakeDeviceNode(const std::string& APath, TDeviceNumbers ANumbers) {
  const auto reason = [&](const char* AStep, int AError) {
    return std::string("cannot ") + AStep + " a character device at \"" + APath +
           "\": " + std::system_category().message(AError);
  };
  if (::mknod(APath.c_str(), S_IFCHR | 0600, makedev(ANumbers.Major, ANumbers.Minor)) != 0)
    return reason("make", errno);
  const int handle = ::open(APath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (handle < 0) {
    const int error = errno;
    ::unlink(APath.c_str());
    return reason("open", error);
  }
  ::close(handle);
  return {};
}

// Whether APath is still a character device with ANumbers.
inline bool IsDeviceNode(const std::string& APath, TDeviceNumbers ANumbers) {
  struct stat status;
  return ::lstat(APath.c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
         major(status.st_rdev) == ANumbers.Major && minor(status.st_rdev) == ANumbers.Minor;
}

} // namespace vtest
