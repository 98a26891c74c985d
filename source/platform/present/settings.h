#pragma once
// The platform environment variables that steer presentation:
//   VANTREL_HEADLESS=<on/off>          on renders off screen even when a display is present;
//   VANTREL_SCREENSHOT=<file.png|bmp>  saves the main form's image after it was presented
//                                      VANTREL_SCREENSHOT_FRAMES times (default 60), then quits.
// An off-screen run that asked for no screenshot saves one into the current folder, named after
// the program in lower case, so that it ends and shows what it rendered.

#include <functional>
#include <string>

#include "rtl/exceptions.h"

namespace present {

class EPresentError : public rtl::Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EPresentError"; }
};

struct TPresentSettings {
  bool Headless = false;
  // Empty: no screenshot asked for.
  std::string ScreenshotPath;
  int ScreenshotFrames = 60;
  // Where an off-screen run without ScreenshotPath saves its image, after ScreenshotFrames frames,
  // and then ends: a program without a display never runs unseen until it is killed. Empty: such
  // a run goes on until it is closed (programs and tests that drive the loop themselves).
  std::string OffscreenPath;
  // SDL's invisible video drivers ("dummy", "offscreen") named by SDL_VIDEODRIVER open a window
  // that nobody sees, so they normally count as no display. On, they run the window path (tests
  // of that path without an X server); never read from the environment.
  bool WindowOnInvisibleDriver = false;

  // The image an off-screen run saves: ScreenshotPath, else OffscreenPath (empty: none).
  const std::string& OffscreenScreenshotPath() const {
    return ScreenshotPath.empty() ? OffscreenPath : ScreenshotPath;
  }
};

using TGetEnv = std::function<const char*(const char* AName)>;

// Reads the variables through AGetEnv (the process environment by default); OffscreenPath becomes
// "<current folder>/<program name in lower case>.png". A value that is not a switch (rtl::ParseSwitch; empty is off), a
// screenshot name that ends neither in .png nor in .bmp, and a frame count that is not a
// positive integer raise EPresentError naming the variable and the value.
TPresentSettings ReadPresentSettings(const TGetEnv& AGetEnv = {});

} // namespace present
