// Starts the real Halcyrendo binary with the screenshot variables and checks what it leaves: its
// exit code, the saved image and its standard error (a few short lines unless the debug log is
// asked for, no X error, no GL name left alive).

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "support/scratch_folder.h"

namespace {

struct TRun {
  int ExitCode = -1;
  std::string Stderr;
};

// Runs the program through a shell, with AEnvironment in front, within 120 s, in ADir and with ADir
// as its temporary folder (so that whatever it or APrefix writes by a relative name or into the
// temporary folder lands there); standard error goes to a file in ADir.
TRun RunProgram(const std::filesystem::path& ADir, const std::string& APrefix, const std::string& AEnvironment) {
  const std::filesystem::path log = ADir / "stderr.txt";
  const std::string command = "cd '" + ADir.string() + "' && TMPDIR='" + ADir.string() + "' " + AEnvironment + " " +
                              APrefix + " timeout 120 '" + HALCYRENDO_PATH + "' 2>'" + log.string() + "' >/dev/null";
  TRun run;
  const int status = std::system(command.c_str());
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  run.Stderr = text.str();
  return run;
}

float Channel(const SDL_Surface* AImage, int AX, int AY, int AChannel) {
  const auto* row = static_cast<const uint8_t*>(AImage->pixels) + AY * AImage->pitch;
  return row[AX * 4 + AChannel] / 255.0f;
}

void CheckRun(const TRun& ARun, const std::filesystem::path& AImagePath, int AFrames = 30) {
  ASSERT_EQ(ARun.ExitCode, 0) << ARun.Stderr;
  EXPECT_NE(ARun.Stderr.find("saved " + AImagePath.string() + " (640x480) after " + std::to_string(AFrames) +
                             " frames"),
            std::string::npos)
      << ARun.Stderr;
  for (const char* fault : {"<ERROR>", "ERROR:", "X Error", "leaked GL names"}) {
    SCOPED_TRACE(fault);
    EXPECT_EQ(ARun.Stderr.find(fault), std::string::npos) << ARun.Stderr;
  }
  EXPECT_FALSE(std::regex_search(ARun.Stderr, std::regex("(^|\n)E[A-Za-z]+: "))) << ARun.Stderr;
  // A quiet start: the line the user asked for and little else, none of it long.
  std::istringstream lines(ARun.Stderr);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_LT(line.size(), 200u) << line;
  EXPECT_LE(count, 4) << ARun.Stderr;

  SDL_Surface* loaded = IMG_Load(AImagePath.c_str());
  ASSERT_NE(loaded, nullptr) << IMG_GetError();
  SDL_Surface* image = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(loaded);
  ASSERT_EQ(image->w, 640);
  ASSERT_EQ(image->h, 480);
  // The post pass runs on the program's own clock, so the moment of the image is not ours to pick:
  // its distortion shifts whole rows to the right by up to a quarter of the width. The cube is
  // therefore looked for on the centre row from the middle rightwards, not at the centre alone.
  bool redFound = false;
  for (int x = 320; x < 640 && !redFound; ++x) {
    const float r = Channel(image, x, 240, 0), g = Channel(image, x, 240, 1), b = Channel(image, x, 240, 2);
    redFound = r - g > 0.08f && r - b > 0.08f;
  }
  EXPECT_TRUE(redFound) << "the red cube on the centre row";
  float mean[3] = {0, 0, 0};
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 640; ++x)
      for (int c = 0; c < 3; ++c)
        mean[c] += Channel(image, x, y, c) / (40 * 640);
  EXPECT_TRUE(mean[0] > 0.1f || mean[1] > 0.1f || mean[2] > 0.1f) << "the top is sky, not the clear colour";
  SDL_FreeSurface(image);
}

class HalcyrendoSmoke : public ::testing::Test {
protected:
  vtest::TScratchFolder FScratch{"halcyrendo_smoke"};
  const std::filesystem::path FDir = FScratch.Path();
};

TEST_F(HalcyrendoSmoke, OffScreenItSavesItsImageAfterThirtyFramesAndExitsCleanly) {
  const std::filesystem::path image = FDir / "h.png";
  const TRun run = RunProgram(FDir, "",
                              "VANTREL_HEADLESS=1 VANTREL_SCREENSHOT='" + image.string() +
                                  "' VANTREL_SCREENSHOT_FRAMES=30");
  CheckRun(run, image);
}

TEST_F(HalcyrendoSmoke, ItsFirstPresentedFrameIsThePicture) {
  const std::filesystem::path image = FDir / "h.png";
  const TRun run = RunProgram(
      FDir, "", "VANTREL_HEADLESS=1 VANTREL_SCREENSHOT='" + image.string() + "' VANTREL_SCREENSHOT_FRAMES=1");
  CheckRun(run, image, 1);
}

TEST_F(HalcyrendoSmoke, TheDebugLogReachesTheTerminalWhenAskedFor) {
  const std::filesystem::path image = FDir / "h.png";
  const TRun run = RunProgram(FDir, "",
                              "VANTREL_DEBUG_LOG=1 VANTREL_HEADLESS=1 VANTREL_SCREENSHOT='" + image.string() +
                                  "' VANTREL_SCREENSHOT_FRAMES=1");
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stderr.find("context registered"), std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find("saved "), std::string::npos) << run.Stderr;
}

// Started by hand without a usable display and without a screenshot of its own, the program says
// so in one line, renders off screen, saves its image into the current folder and ends. SDL is
// never left to fall back on its invisible driver, nor to probe Wayland (whose library complains
// about XDG_RUNTIME_DIR); SDL_VIDEODRIVER naming an invisible driver means no display too.
TEST_F(HalcyrendoSmoke, WithoutAUsableDisplayItSaysSoSavesItsImageAndEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"-u DISPLAY", "no DISPLAY or WAYLAND_DISPLAY set"},
      {"DISPLAY=:4171", "no X server at DISPLAY=:4171"},
      // SDL's invisible drivers, the usual way to run an SDL program without a display.
      {"SDL_VIDEODRIVER=dummy", "SDL_VIDEODRIVER=dummy shows no window"},
      {"SDL_VIDEODRIVER=offscreen", "SDL_VIDEODRIVER=offscreen shows no window"},
  };
  for (const auto& [display, reason] : cases) {
    SCOPED_TRACE(display);
    const std::filesystem::path image = FDir / "halcyrendo.png";
    const TRun run = RunProgram(FDir, "",
                                "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u XDG_RUNTIME_DIR"
                                    " -u VANTREL_HEADLESS -u VANTREL_SCREENSHOT " +
                                    display + " VANTREL_SCREENSHOT_FRAMES=3");
    EXPECT_EQ(run.Stderr.substr(0, run.Stderr.find('\n')),
              "no display (" + reason + "): rendering 3 frames off screen, then saving " + image.string() +
                  " and ending");
    EXPECT_EQ(run.Stderr.find("XDG_RUNTIME_DIR"), std::string::npos) << run.Stderr;
    CheckRun(run, image, 3);
    std::filesystem::remove(image);
  }
}

TEST_F(HalcyrendoSmoke, InAnXvfbWindowItDoesTheSame) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xvfb-run is not installed (tools/install-deps installs xvfb and xauth), so there is no "
                    "display to open the window on";
  const std::filesystem::path image = FDir / "h.png";
  // SDL_VIDEODRIVER: the X server xvfb-run starts, whatever desktop the test runs on.
  const TRun run = RunProgram(FDir, "xvfb-run -a",
                              "SDL_VIDEODRIVER=x11 VANTREL_SCREENSHOT='" + image.string() +
                                  "' VANTREL_SCREENSHOT_FRAMES=30");
  EXPECT_EQ(run.Stderr.find("no display"), std::string::npos) << "the window, not the off-screen fallback";
  CheckRun(run, image);
}

} // namespace
