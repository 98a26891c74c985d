#pragma once
// Runs a test's body in a child process, after a step that makes the child what the test needs
// (a user without root's rights, disks of its own). The parent's state (its files, its locks, its
// mounts) stays untouched by whatever the child does; the child tells its result by its exit code.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace vtest {

// Forks; in the child runs APrepare, which returns 0 or the exit code to end the child with at
// once, then ABody, and exits with what it returns (an exception leaving ABody is exit code 1).
// Returns the child's exit code, or -1 when it did not exit on its own.
inline int RunInChild(const std::function<int()>& APrepare, const std::function<int()>& ABody) {
  const pid_t child = ::fork();
  if (child < 0)
    return -1;
  if (child == 0) {
    if (const int refused = APrepare(); refused != 0)
      ::_exit(refused);
    int code = 1;
    try {
      code = ABody();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

} // namespace vtest
