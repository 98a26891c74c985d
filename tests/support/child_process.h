#pragma once
// Runs a test's body in a child process, after a step that makes the child what the test needs
// (a user without root's rights, disks of its own). The parent's state (its files, its locks, its
// mounts) stays untouched by whatever the child does; the child tells its result by its exit code.

#include <signal.h>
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

// A child process that changes something again and again, each change beginning as the last one
// ended, until the object ends and kills it. In the child APrepare runs once (an exception ends
// the child before any change), then AChange(n) for n = 0, 1, ...; a change that raises (a reader
// kept the file past the lock wait) is followed by the next. Started() waits until the first
// change ended, false when the child ended before it.
class TBackToBackWriter {
public:
  TBackToBackWriter(const std::function<void()>& APrepare, const std::function<void(int)>& AChange) {
    int started[2];
    if (::pipe(started) != 0)
      return;
    FChild = ::fork();
    if (FChild == 0) {
      ::close(started[0]);
      try {
        APrepare();
      } catch (...) {
        ::_exit(3);
      }
      for (int change = 0;; ++change) {
        try {
          AChange(change);
        } catch (...) {
        }
        if (change == 0)
          (void)!::write(started[1], "s", 1);
      }
    }
    // The writer's end is closed here, so that a child that ends before its first change ends the
    // wait of Started().
    ::close(started[1]);
    FStarted = started[0];
  }
  TBackToBackWriter(const TBackToBackWriter&) = delete;
  TBackToBackWriter& operator=(const TBackToBackWriter&) = delete;
  ~TBackToBackWriter() {
    if (FChild > 0) {
      ::kill(FChild, SIGKILL);
      ::waitpid(FChild, nullptr, 0);
    }
    if (FStarted >= 0)
      ::close(FStarted);
  }
  bool Started() const {
    char byte = 0;
    return FChild > 0 && FStarted >= 0 && ::read(FStarted, &byte, 1) == 1;
  }

private:
  pid_t FChild = -1;
  int FStarted = -1;
};

} // namespace vtest
