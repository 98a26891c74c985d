#pragma once
// Runs a test's body in a child process that may not do what the test's own process may: when the
// tests run as root (as in CI), the child first becomes the unprivileged user 65534, so that file
// permissions hold for it as they would for a user. The parent's state (its files, its locks)
// stays untouched by whatever the body does.

#include <unistd.h>

#include <functional>

#include "support/child_process.h"

namespace vtest {

// The unprivileged user a child of a root test process becomes; files a test gives it belong to it.
inline constexpr uid_t UnprivilegedUser = 65534;
// The exit code of a child that could not give up root: the test skips, saying so.
inline constexpr int CouldNotDropRoot = 2;

// Forks, gives up root in the child when the process has it (becoming AUser), runs ABody there and
// exits with what it returns (an exception leaving ABody is exit code 1). Returns the child's exit
// code, or -1 when it did not exit on its own. ABody's own codes other than 0 should start at 3.
inline int RunInUnprivilegedChild(const std::function<int()>& ABody, uid_t AUser = UnprivilegedUser) {
  return RunInChild(
      [AUser] { return ::geteuid() == 0 && (::setgid(AUser) != 0 || ::setuid(AUser) != 0) ? CouldNotDropRoot : 0; },
      ABody);
}

} // namespace vtest
