/*
 * Reads TPresentSettings from environment variables through AGetEnv, or the process environment
 * when AGetEnv is empty, rejecting a malformed value with an EPresentError that names the variable
 * and the form it must take. OffscreenPath is then filled from the program name and current
 * folder.
 */
#include "present/settings.h"

#include <charconv>
#include <cstdlib>
#include <errno.h>
#include <filesystem>
#include <optional>
#include <string_view>

#include "present/image_file.h"
#include "rtl/switches.h"
#include "rtl/sysutils.h"

namespace present {

namespace {

// "<current folder>/<program name in lower case>.png", whole, so that the line announcing it
// says where the file goes.
std::string DefaultOffscreenPath() {
  // The C library's record of the program name without its folder, lowered.
  const std::string name = rtl::LowerCase(program_invocation_short_name);
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  // If the current folder cannot be read, the bare name is returned, such as "app.png" instead of
  // "/work/app.png".
  return (error ? std::filesystem::path(name + ".png") : folder / (name + ".png")).string();
}

} // namespace

TPresentSettings ReadPresentSettings(const TGetEnv& AGetEnv) {
  auto get = [&AGetEnv](const char* AName) -> std::string_view {
    const char* value = AGetEnv ? AGetEnv(AName) : std::getenv(AName);
    return value ? value : "";
  };
  auto refuse = [](const char* AName, std::string_view AValue, const char* AExpected) {
    throw EPresentError(std::string(AName) + " must be " + AExpected + ", not '" + std::string(AValue) + "'");
  };
  TPresentSettings settings;
  const std::string_view headless = get("VANTREL_HEADLESS");
  // An unset or empty value keeps the default Headless; any other value must parse as a switch.
  if (!headless.empty()) {
    const std::optional<bool> on = rtl::ParseSwitch(headless);
    if (!on)
      refuse("VANTREL_HEADLESS", headless, rtl::SwitchSpellings);
    settings.Headless = *on;
  }
  settings.ScreenshotPath = get("VANTREL_SCREENSHOT");
  if (!settings.ScreenshotPath.empty() && !ImageFileFormatOf(settings.ScreenshotPath))
    refuse("VANTREL_SCREENSHOT", settings.ScreenshotPath, "a file name ending in .png or .bmp");
  const std::string_view frames = get("VANTREL_SCREENSHOT_FRAMES");
  if (!frames.empty()) {
    int count = 0;
    const auto result = std::from_chars(frames.data(), frames.data() + frames.size(), count);
    // Rejects trailing characters, overflow, zero and negatives: "12x", "0" and "-3" are refused,
    // while "12" gives 12.
    if (result.ec != std::errc() || result.ptr != frames.data() + frames.size() || count <= 0)
      refuse("VANTREL_SCREENSHOT_FRAMES", frames, "a positive integer");
    settings.ScreenshotFrames = count;
  }
  settings.OffscreenPath = DefaultOffscreenPath();
  return settings;
}

} // namespace present
