#pragma once
// An X server of the test's own (Xvfb), on a display number it picks itself; gone with the object
// or at Kill. Display() is empty when Xvfb could not start (not installed).

#include <string>
#include <sys/types.h>

namespace vtest {

class TXvfb {
public:
  TXvfb();
  ~TXvfb();
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  const std::string& Display() const { return FDisplay; }
  // Ends the server now, as a display that goes away under its clients.
  void Kill();

private:
  pid_t FPid = -1;
  std::string FDisplay;
};

// Whether the Xvfb program is on the PATH.
bool XvfbInstalled();

} // namespace vtest
