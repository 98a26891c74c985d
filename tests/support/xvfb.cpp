/*
 * Starts a private Xvfb in a forked child, learns its display number through a pipe, and ends it
 * with SIGTERM plus a wait in Kill or the destructor.
 */
#include "support/xvfb.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace vtest {

TXvfb::TXvfb() {
  int fds[2];
  if (pipe(fds) != 0)
    return;
  FPid = fork();
  if (FPid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // Closing the parent's write end lets the read below see end-of-file if the child exits without
  // writing, as after a failed exec.
  close(fds[1]);
  std::string display;
  char c;
  // Xvfb writes the display number and a newline, so "99\n" gives ":99".
  while (read(fds[0], &c, 1) == 1 && c != '\n')
    display += c;
  close(fds[0]);
  if (!display.empty())
    FDisplay = ":" + display;
}

TXvfb::~TXvfb() {
  Kill();
}

void TXvfb::Kill() {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    // Makes later Kill calls, including the destructor's, do nothing.
    FPid = -1;
  }
}

bool XvfbInstalled() {
  return std::system("command -v Xvfb >/dev/null 2>&1") == 0;
}

} // namespace vtest
