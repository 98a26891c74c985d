/*
 * Checks the path on construction, then Presented counts each frame and saves via SaveImageFile on
 * the target frame.
 */
#include "present/screenshot.h"

#include <cstdio>

#include "present/image_file.h"

namespace present {

TScreenshot::TScreenshot(const TPresentSettings& ASettings)
    : FPath(ASettings.ScreenshotPath), FTarget(ASettings.ScreenshotFrames) {
  if (Enabled())
    CheckImageFileTarget(FPath);
}

bool TScreenshot::Presented(const TPixels& APixels) {
  ++FFrames;
  // Equality means one save at most: with a target of 3, only the third call saves.
  if (!Enabled() || FFrames != FTarget)
    return false;
  SaveImageFile(APixels, FPath);
  std::fprintf(stderr, "saved %s (%dx%d) after %d frames\n", FPath.c_str(), APixels.Width, APixels.Height,
               FFrames);
  return true;
}

} // namespace present
