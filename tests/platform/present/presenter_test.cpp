/*
 * Tests the presentation layer: reading the VANTREL_* environment into TPresentSettings, saving
 * frames as PNG or BMP, the frame-counted screenshot, and the off-screen and SDL window
 * presenters. Pixels are passed as TPixels views of B, G, R, A bytes with an explicit row stride.
 * The pattern from Pattern is compared byte for byte with what SDL_image loads back or what the
 * window surface holds. Window tests force SDL's dummy video driver through the environment, which
 * then stays set for the rest of the process. The X test runs in a forked child so that losing the
 * display ends only that child.
 */
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "present/image_file.h"
#include "present/presenter.h"
#include "present/screenshot.h"
#include "present/settings.h"

#include "support/failed_save.h"
#include "support/scratch_folder.h"
#include "support/xvfb.h"

namespace {

using namespace present;

// An opaque test image: every pixel differs from its neighbours.
std::vector<uint8_t> Pattern(int AWidth, int AHeight) {
  std::vector<uint8_t> pixels(static_cast<size_t>(AWidth * AHeight * 4));
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(i * 7 + i / 13);
  return pixels;
}

// AImage converted to B, G, R, A bytes.
std::vector<uint8_t> BgraBytes(SDL_Surface* AImage) {
  // The conversion yields a separate surface in a known byte order, whatever format IMG_Load or
  // the window used. That copy is freed below; the input surface stays the caller's to free.
  SDL_Surface* converted = SDL_ConvertSurfaceFormat(AImage, SDL_PIXELFORMAT_BGRA32, 0);
  std::vector<uint8_t> bytes;
  // Only w * 4 bytes of each row are copied, so any padding that pitch adds past a row is left
  // out. The result then has the same tight layout as Pattern.
  for (int y = 0; y < converted->h; ++y) {
    const auto* row = static_cast<const uint8_t*>(converted->pixels) + y * converted->pitch;
    bytes.insert(bytes.end(), row, row + converted->w * 4);
  }
  SDL_FreeSurface(converted);
  return bytes;
}

TEST(PresentSettings, EnvironmentVariablesAreReadAndBadValuesRefused) {
  struct TCase {
    std::map<std::string, std::string> Env;
    bool Headless;
    std::string Path;
    int Frames;
  };
  // Each case is a complete environment, and names missing from its map read as unset. Headless
  // accepts 1, yes, true and on in any letter case, and takes 0, off and the empty string as
  // false. The frame count is 60 when not given.
  const TCase cases[] = {
      {{}, false, "", 60},
      {{{"VANTREL_HEADLESS", "1"}}, true, "", 60},
      {{{"VANTREL_HEADLESS", "Yes"}}, true, "", 60},
      {{{"VANTREL_HEADLESS", "TRUE"}}, true, "", 60},
      {{{"VANTREL_HEADLESS", "on"}}, true, "", 60},
      {{{"VANTREL_HEADLESS", "0"}}, false, "", 60},
      {{{"VANTREL_HEADLESS", "off"}}, false, "", 60},
      {{{"VANTREL_HEADLESS", ""}}, false, "", 60},
      {{{"VANTREL_SCREENSHOT", "/tmp/h.png"}, {"VANTREL_SCREENSHOT_FRAMES", "30"}}, false, "/tmp/h.png", 30},
      {{{"VANTREL_SCREENSHOT", "shot.BMP"}}, false, "shot.BMP", 60},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.Env));
    // The lambda stands in for getenv, so the process environment is never touched. It returns
    // nullptr for names the case does not set.
    const TPresentSettings settings = ReadPresentSettings([&](const char* AName) -> const char* {
      const auto found = test.Env.find(AName);
      return found == test.Env.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(settings.Headless, test.Headless);
    EXPECT_EQ(settings.ScreenshotPath, test.Path);
    EXPECT_EQ(settings.ScreenshotFrames, test.Frames);
    // An off-screen run without a file of its own saves into the current folder, by program name.
    EXPECT_EQ(settings.OffscreenPath,
              (std::filesystem::current_path() / "test_platform_present.png").string());
  }
  // Each pair is the only variable set. Frame counts must be positive whole numbers in range, so
  // 0, -3, words, trailing text and 99999999999 all fail. Headless takes no other words, and a
  // screenshot name needs a .png or .bmp ending.
  const std::pair<const char*, const char*> bad[] = {
      {"VANTREL_SCREENSHOT_FRAMES", "0"},  {"VANTREL_SCREENSHOT_FRAMES", "-3"},
      {"VANTREL_SCREENSHOT_FRAMES", "ten"}, {"VANTREL_SCREENSHOT_FRAMES", "5x"},
      {"VANTREL_SCREENSHOT_FRAMES", "99999999999"},
      {"VANTREL_HEADLESS", "2"}, {"VANTREL_HEADLESS", "maybe"},
      {"VANTREL_SCREENSHOT", "x.jpg"}, {"VANTREL_SCREENSHOT", "picture"},
  };
  for (const auto& [name, value] : bad) {
    SCOPED_TRACE(std::string(name) + "=" + value);
    try {
      ReadPresentSettings([&](const char* AName) -> const char* {
        return std::string(AName) == name ? value : nullptr;
      });
      // Reached only when ReadPresentSettings threw nothing.
      ADD_FAILURE();
    } catch (const EPresentError& E) {
      // The message must name the variable followed by " must be" and quote the refused value in
      // single quotes, as in VANTREL_HEADLESS must be ... 'maybe'.
      EXPECT_NE(E.Message().find(std::string(name) + " must be"), std::string::npos) << E.Message();
      EXPECT_NE(E.Message().find(std::string("'") + value + "'"), std::string::npos) << E.Message();
    }
  }
}

TEST(PresentImageFile, EachExtensionGetsItsFormatAndLoadsBackEqual) {
  const vtest::TScratchFolder scratch("present");
  const std::vector<uint8_t> pixels = Pattern(7, 5);
  // Upper- and mixed-case extensions must pick the same format as lower case. magic holds the
  // leading bytes that files of the format start with.
  for (const auto& [name, magic] : {std::pair{"pattern.png", "\x89PNG"}, std::pair{"pattern.Png", "\x89PNG"},
                                    std::pair{"pattern.bmp", "BM"}, std::pair{"pattern.BMP", "BM"}}) {
    SCOPED_TRACE(name);
    const std::string path = scratch.File(name);
    // The stride of 28 is 7 pixels times 4 bytes, with no padding.
    SaveImageFile(TPixels{pixels.data(), 7, 5, 28}, path);
    std::ifstream in(path, std::ios::binary);
    // Reads exactly as many bytes as the marker has.
    std::string head(std::string_view(magic).size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, magic) << "the bytes of the format the name asks for";
    SDL_Surface* loaded = IMG_Load(path.c_str());
    ASSERT_NE(loaded, nullptr) << IMG_GetError();
    EXPECT_EQ(loaded->w, 7);
    EXPECT_EQ(loaded->h, 5);
    // Loaded back, the file must give the very bytes written, so saving keeps the B, G, R, A order
    // of TPixels and loses nothing.
    EXPECT_EQ(BgraBytes(loaded), pixels);
    SDL_FreeSurface(loaded);
    // A successful save must leave no temporary file beside the target.
    EXPECT_FALSE(vtest::TemporaryBeside(path));
  }
}

TEST(PresentImageFile, TargetsThatCannotBeSavedAreRefusedBeforeAndAtTheSave) {
  const std::vector<uint8_t> pixels = Pattern(7, 5);
  const vtest::TScratchFolder scratch("present");
  const std::string file = scratch.File("plain_file");
  std::ofstream(file) << "x";
  // Each target fails for a different reason: a missing parent folder, a parent that is a plain
  // file, and an extension other than .png or .bmp.
  const std::pair<std::string, std::string> refused[] = {
      {scratch.File("no_such_dir") + "/x.png", "does not exist"},
      {file + "/x.bmp", "is not a folder"},
      {scratch.File("shot.jpg"), "neither in .png nor in .bmp"},
  };
  for (const auto& [path, reason] : refused) {
    SCOPED_TRACE(path);
    // Both the early check and the save itself must refuse. Both messages start with "cannot save"
    // and the path, but only the early check's message is required to carry the reason.
    for (const bool atSave : {false, true}) {
      try {
        if (atSave)
          SaveImageFile(TPixels{pixels.data(), 7, 5, 28}, path);
        else
          CheckImageFileTarget(path);
        ADD_FAILURE();
      } catch (const EPresentError& E) {
        EXPECT_NE(E.Message().find("cannot save " + path), std::string::npos) << E.Message();
        if (!atSave) {
          EXPECT_NE(E.Message().find(reason), std::string::npos) << E.Message();
        }
      }
    }
    // Neither refusal may leave a file at the target.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // A bare name goes into the current folder, which the test may write.
  EXPECT_NO_THROW(CheckImageFileTarget("bare.png"));
}

TEST(PresentScreenshot, SavesOnTheConfiguredFrameAndSaysSo) {
  TPresentSettings settings;
  const vtest::TScratchFolder scratch("present");
  settings.ScreenshotPath = scratch.File("shot.png");
  // With ScreenshotFrames at 3, the first two frames return false. The third saves the file,
  // returns true and writes one stderr line with the path, the size and the frame count.
  settings.ScreenshotFrames = 3;
  TScreenshot screenshot(settings);
  const std::vector<uint8_t> pixels = Pattern(4, 2);
  const TPixels view{pixels.data(), 4, 2, 16};
  EXPECT_FALSE(screenshot.Presented(view));
  EXPECT_FALSE(screenshot.Presented(view));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(screenshot.Presented(view));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "saved " + settings.ScreenshotPath + " (4x2) after 3 frames\n");
  EXPECT_TRUE(std::filesystem::exists(settings.ScreenshotPath));
  // Default settings have no screenshot path, so no frame is saved and Presented returns false.
  EXPECT_FALSE(TScreenshot(TPresentSettings{}).Presented(view));
}

TEST(OffscreenPresenter, WakeEndsAWaitAndASignalBecomesOneClose) {
  auto presenter = CreateOffscreenPresenter();
  EXPECT_FALSE(presenter->IsWindowed());
  // A second off-screen presenter cannot be created while the first one is alive.
  EXPECT_THROW(CreateOffscreenPresenter(), EPresentError);
  std::thread waker([&] { presenter->Wake(); });
  // Wait(-1) returns here only because Wake, called on the other thread, ends it. The poll
  // afterwards finds no event, so a wake is not reported as one.
  presenter->Wait(-1);
  waker.join();
  std::vector<TPresentEvent> events;
  presenter->PollEvents(events);
  EXPECT_TRUE(events.empty());

  // The presenter turns SIGTERM into a Close event rather than letting the signal end the process.
  // Two polls must still leave exactly one Close in the vector.
  std::raise(SIGTERM);
  presenter->Wait(-1);
  presenter->PollEvents(events);
  presenter->PollEvents(events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, TEventKind::Close);
}

// Opens a real SDL window on the dummy video driver. WindowOnInvisibleDriver makes CreatePresenter
// open a window even though that driver shows nothing. TearDown resets the presenter, so each test
// starts with a fresh window.
class WindowPresenter : public ::testing::Test {
protected:
  void SetUp() override {
    // Set with overwrite for the whole process and never restored, so later tests and forked
    // children inherit it.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    TPresentSettings settings;
    settings.WindowOnInvisibleDriver = true;
    FPresenter = CreatePresenter(settings);
    ASSERT_TRUE(FPresenter->IsWindowed());
    FPresenter->Show("Form1", 640, 480);
    FWindow = SDL_GetWindowFromID(FindWindowId());
    ASSERT_NE(FWindow, nullptr);
  }
  void TearDown() override { FPresenter.reset(); }

  // The presenter does not hand out its window, so the first window ID from 1 to 63 that SDL knows
  // is taken. Returning 0 when none is found makes SDL_GetWindowFromID give null, and SetUp then
  // fails.
  static uint32_t FindWindowId() {
    for (uint32_t id = 1; id < 64; ++id)
      if (SDL_GetWindowFromID(id))
        return id;
    return 0;
  }
  // SDL_PushEvent returns 1 when the event was queued; any other result fails the test with SDL's
  // error text.
  void Push(SDL_Event AEvent) { ASSERT_EQ(SDL_PushEvent(&AEvent), 1) << SDL_GetError(); }
  std::vector<TPresentEvent> Poll() {
    std::vector<TPresentEvent> events;
    FPresenter->PollEvents(events);
    return events;
  }

  std::unique_ptr<TPresenter> FPresenter;
  SDL_Window* FWindow = nullptr;
};

TEST_F(WindowPresenter, ShowsTheCanvasInACaptionedWindowAndRefetchesItsSurfaceAfterResize) {
  EXPECT_STREQ(SDL_GetWindowTitle(FWindow), "Form1");
  // Drains the events that opening the window produced, so the resize poll below sees only what
  // the resize caused.
  Poll();
  for (auto [width, height] : {std::pair{640, 480}, std::pair{320, 240}}) {
    SCOPED_TRACE(width);
    // The second pass first resizes to 320x240. The last event must then be a Resize with the new
    // client size, and Present must draw into the resized surface, not one still 640x480.
    if (width == 320) {
      SDL_SetWindowSize(FWindow, width, height);
      const auto events = Poll();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().Kind, TEventKind::Resize);
      EXPECT_EQ(events.back().ClientWidth, 320);
      EXPECT_EQ(events.back().ClientHeight, 240);
    }
    const std::vector<uint8_t> pixels = Pattern(width, height);
    FPresenter->Present(TPixels{pixels.data(), width, height, width * 4});
    SDL_Surface* surface = SDL_GetWindowSurface(FWindow);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->w, width);
    EXPECT_EQ(surface->h, height);
    EXPECT_EQ(BgraBytes(surface), pixels);
  }
  // A frame with no pixels and zero height is presented last; the test only requires that the call
  // returns.
  FPresenter->Present(TPixels{nullptr, 320, 0, 0});
}

TEST_F(WindowPresenter, TranslatesMouseWheelAndQuitEvents) {
  Poll();
  // The five pushed events must come back in order: a left press at 10,20; a move with the left
  // button held to 700,25, past the 640 pixel width and not clipped; the release; one wheel notch;
  // and a quit.
  SDL_Event event{};
  event.type = SDL_MOUSEBUTTONDOWN;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.x = 10;
  event.button.y = 20;
  Push(event);
  event = {};
  event.type = SDL_MOUSEMOTION;
  event.motion.state = SDL_BUTTON_LMASK;
  event.motion.x = 700;
  event.motion.y = 25;
  Push(event);
  event = {};
  event.type = SDL_MOUSEBUTTONUP;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.x = 700;
  event.button.y = 25;
  Push(event);
  event = {};
  event.type = SDL_MOUSEWHEEL;
  event.wheel.y = 1;
  Push(event);
  event = {};
  event.type = SDL_QUIT;
  Push(event);
  const auto events = Poll();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].Kind, TEventKind::MouseDown);
  EXPECT_EQ(events[0].X, 10);
  EXPECT_EQ(events[0].Y, 20);
  // The held left button shows as LeftFlag in Shift, both for the press and for moves made while
  // it is down.
  EXPECT_TRUE(events[0].Shift & LeftFlag);
  EXPECT_EQ(events[1].Kind, TEventKind::MouseMove);
  EXPECT_EQ(events[1].X, 700);
  EXPECT_TRUE(events[1].Shift & LeftFlag);
  EXPECT_EQ(events[2].Kind, TEventKind::MouseUp);
  EXPECT_EQ(events[3].Kind, TEventKind::MouseWheel);
  // One notch, wheel.y = 1, becomes a WheelDelta of 120.
  EXPECT_EQ(events[3].WheelDelta, 120);
  EXPECT_EQ(events[4].Kind, TEventKind::Close);
}

TEST_F(WindowPresenter, WakeFromAnotherThreadEndsAWait) {
  Poll();
  // As with the off-screen presenter, a Wake from another thread ends the endless Wait and leaves
  // no event behind.
  std::thread waker([&] { FPresenter->Wake(); });
  FPresenter->Wait(-1);
  waker.join();
  EXPECT_TRUE(Poll().empty());
}

// On X, a display that goes away under the window ends the process with one line of its own and
// status 1: not Xlib's message (twice over, as the exit handlers talk to the dead server again),
// nor a report of GL names the lost session took with it. The window runs in a child process,
// which that ending takes down.
TEST(WindowPresenterOnX, LosingTheDisplayEndsTheProcessWithOneLineAndStatusOne) {
  // Skips rather than fails where no Xvfb is found.
  if (!vtest::XvfbInstalled())
    GTEST_SKIP() << "Xvfb is not installed (tools/install-deps installs xvfb)";
  vtest::TXvfb server;
  ASSERT_FALSE(server.Display().empty());
  const vtest::TScratchFolder scratch("present");
  const std::string log = scratch.File("lost_display.txt");
  // The pipe tells the parent that the window is shown, so the server is killed only once the
  // child is connected to it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    // The child's stderr goes into the log file, which the parent reads after the child has ended.
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    setenv("DISPLAY", server.Display().c_str(), 1);
    // The fixture above sets the dummy driver for the whole process, and fork passes it on.
    // Unsetting it lets SDL use the X server named by DISPLAY.
    unsetenv("SDL_VIDEODRIVER");
    try {
      auto presenter = CreatePresenter(TPresentSettings{});
      // Each failing path in the child ends with its own status: 2 for no window, 3 when the loop
      // ran out, 4 for an exception. None of them is 1, which only the lost-display ending may
      // give.
      if (!presenter->IsWindowed())
        _exit(2);
      presenter->Show("Lost", 64, 48);
      const std::vector<uint8_t> pixels = Pattern(64, 48);
      std::vector<TPresentEvent> events;
      [[maybe_unused]] const ssize_t told = write(ready[1], "1", 1);
      // At 10 ms waits this is about 30 seconds of frames, so the display should be gone long
      // before the loop ends. _exit(3) marks a loss that never ended the process.
      for (int i = 0; i < 3000; ++i) {
        presenter->Present(TPixels{pixels.data(), 64, 48, 64 * 4});
        presenter->PollEvents(events);
        presenter->Wait(10);
      }
      _exit(3);
    } catch (...) {
      _exit(4);
    }
  }
  // Closing the parent's copy of the write end lets read return 0, instead of blocking, if the
  // child exits before writing.
  close(ready[1]);
  char byte = 0;
  const bool shown = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  // The server is killed only after the window is shown; the child meets the closed connection in
  // its next Present, poll or wait.
  server.Kill();
  int status = 0;
  waitpid(child, &status, 0);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(shown) << "the child opened no window: " << text;
  ASSERT_TRUE(WIFEXITED(status));
  // Status 1 and exactly the one line naming DISPLAY, with nothing from Xlib or from the GL
  // teardown.
  EXPECT_EQ(WEXITSTATUS(status), 1) << text;
  EXPECT_EQ(text, "lost the display: the X server at DISPLAY=" + server.Display() +
                      " closed the connection; ending\n");
}

} // namespace
