#include "present/presenter.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <unistd.h>

#include "rtl/sysutils.h"

namespace present {

namespace {

// --- window ----------------------------------------------------------------------------------------

uint32_t ModifierFlags() {
  const SDL_Keymod mods = SDL_GetModState();
  uint32_t flags = 0;
  if (mods & KMOD_SHIFT)
    flags |= ShiftFlag;
  if (mods & KMOD_ALT)
    flags |= AltFlag;
  if (mods & KMOD_CTRL)
    flags |= CtrlFlag;
  return flags;
}

uint32_t ButtonFlags(uint32_t AState) {
  uint32_t flags = 0;
  if (AState & SDL_BUTTON_LMASK)
    flags |= LeftFlag;
  if (AState & SDL_BUTTON_RMASK)
    flags |= RightFlag;
  if (AState & SDL_BUTTON_MMASK)
    flags |= MiddleFlag;
  return flags;
}

// The virtual key code of an SDL key; 0 for keys the framework has no code for.
uint16_t VirtualKeyOf(SDL_Keycode AKey) {
  if (AKey >= SDLK_a && AKey <= SDLK_z)
    return static_cast<uint16_t>('A' + (AKey - SDLK_a));
  if (AKey >= SDLK_0 && AKey <= SDLK_9)
    return static_cast<uint16_t>(AKey);
  if (AKey >= SDLK_F1 && AKey <= SDLK_F12)
    return static_cast<uint16_t>(VkF1 + (AKey - SDLK_F1));
  switch (AKey) {
  case SDLK_BACKSPACE:
    return VkBack;
  case SDLK_TAB:
    return VkTab;
  case SDLK_RETURN:
  case SDLK_KP_ENTER:
    return VkReturn;
  case SDLK_LSHIFT:
  case SDLK_RSHIFT:
    return VkShift;
  case SDLK_LCTRL:
  case SDLK_RCTRL:
    return VkControl;
  case SDLK_LALT:
  case SDLK_RALT:
    return VkMenu;
  case SDLK_ESCAPE:
    return VkEscape;
  case SDLK_SPACE:
    return VkSpace;
  case SDLK_PAGEUP:
    return VkPrior;
  case SDLK_PAGEDOWN:
    return VkNext;
  case SDLK_END:
    return VkEnd;
  case SDLK_HOME:
    return VkHome;
  case SDLK_LEFT:
    return VkLeft;
  case SDLK_UP:
    return VkUp;
  case SDLK_RIGHT:
    return VkRight;
  case SDLK_DOWN:
    return VkDown;
  case SDLK_INSERT:
    return VkInsert;
  case SDLK_DELETE:
    return VkDelete;
  default:
    return 0;
  }
}

// Appends one KeyDown per character of AText (UTF-8); malformed bytes are skipped.
void AppendTypedText(const char* AText, uint32_t AShift, std::vector<TPresentEvent>& AEvents) {
  const auto* p = reinterpret_cast<const unsigned char*>(AText);
  while (*p) {
    int length = 0;
    char32_t code = 0;
    if (*p < 0x80) {
      length = 1;
      code = *p;
    } else if ((*p & 0xE0) == 0xC0) {
      length = 2;
      code = *p & 0x1F;
    } else if ((*p & 0xF0) == 0xE0) {
      length = 3;
      code = *p & 0x0F;
    } else if ((*p & 0xF8) == 0xF0) {
      length = 4;
      code = *p & 0x07;
    } else {
      ++p;
      continue;
    }
    int i = 1;
    for (; i < length && (p[i] & 0xC0) == 0x80; ++i)
      code = (code << 6) | (p[i] & 0x3F);
    p += i;
    if (i < length)
      continue;
    TPresentEvent event;
    event.Kind = TEventKind::KeyDown;
    event.Shift = AShift;
    event.KeyChar = code;
    AEvents.push_back(event);
  }
}

TMouseButton ButtonOf(uint8_t AButton) {
  if (AButton == SDL_BUTTON_RIGHT)
    return TMouseButton::Right;
  if (AButton == SDL_BUTTON_MIDDLE)
    return TMouseButton::Middle;
  return TMouseButton::Left;
}

class TWindowPresenter final : public TPresenter {
public:
  TWindowPresenter() : FWakeEvent(SDL_RegisterEvents(1)) {}
  ~TWindowPresenter() override {
    if (FWrapper)
      SDL_FreeSurface(FWrapper);
    if (FWindow)
      SDL_DestroyWindow(FWindow);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool IsWindowed() const override { return true; }

  void Show(const std::string& ACaption, int AClientWidth, int AClientHeight) override {
    FWindow = SDL_CreateWindow(ACaption.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               AClientWidth, AClientHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    if (!FWindow)
      throw EPresentError(std::string("cannot create the window: ") + SDL_GetError());
    // The surface is asked for now, so a video driver that offers no software surface (SDL's
    // Wayland driver has none without GL) fails here with a reason, not silently later.
    FSurface = SDL_GetWindowSurface(FWindow);
    if (!FSurface) {
      const std::string reason = SDL_GetError();
      SDL_DestroyWindow(FWindow);
      FWindow = nullptr;
      const char* driver = SDL_GetCurrentVideoDriver();
      throw EPresentError(std::string("cannot show the window: SDL's '") + (driver ? driver : "?") +
                          "' video driver gives it no software surface (" + reason +
                          "); run with SDL_VIDEODRIVER=x11 on a desktop with an X server, or "
                          "VANTREL_HEADLESS=1 to render off screen");
    }
    FSurfaceStale = false;
  }

  void Present(const TPixels& APixels) override {
    if (!FWindow || APixels.Width <= 0 || APixels.Height <= 0)
      return;
    // The window surface is freed by SDL when the size changes, so it is fetched again then.
    if (FSurfaceStale) {
      FSurface = SDL_GetWindowSurface(FWindow);
      FSurfaceStale = false;
    }
    if (!FSurface)
      return;
    SDL_BlitSurface(Wrap(APixels), nullptr, FSurface, nullptr);
    SDL_UpdateWindowSurface(FWindow);
  }

  void PollEvents(std::vector<TPresentEvent>& AEvents) override {
    SDL_Event event;
    while (SDL_PollEvent(&event))
      Translate(event, AEvents);
  }

  void Wait(int ATimeoutMs) override {
    if (ATimeoutMs < 0)
      SDL_WaitEvent(nullptr);
    else
      SDL_WaitEventTimeout(nullptr, ATimeoutMs);
  }

  void Wake() override {
    SDL_Event event{};
    event.type = FWakeEvent;
    SDL_PushEvent(&event);
  }

  SDL_Window* Window() const { return FWindow; }

private:
  uint32_t FWakeEvent;
  SDL_Window* FWindow = nullptr;
  SDL_Surface* FSurface = nullptr;
  bool FSurfaceStale = true;
  // The canvas wrapped without copying; made again only when the canvas moves or changes size.
  SDL_Surface* FWrapper = nullptr;
  TPixels FWrapped;

  SDL_Surface* Wrap(const TPixels& APixels) {
    if (!FWrapper || FWrapped.Data != APixels.Data || FWrapped.Width != APixels.Width ||
        FWrapped.Height != APixels.Height || FWrapped.Stride != APixels.Stride) {
      if (FWrapper)
        SDL_FreeSurface(FWrapper);
      FWrapper =
          SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(APixels.Data), APixels.Width, APixels.Height,
                                             32, APixels.Stride, SDL_PIXELFORMAT_BGRA32);
      if (!FWrapper)
        throw EPresentError(std::string("cannot wrap the canvas: ") + SDL_GetError());
      SDL_SetSurfaceBlendMode(FWrapper, SDL_BLENDMODE_NONE);
      FWrapped = APixels;
    }
    return FWrapper;
  }

  void Translate(const SDL_Event& AEvent, std::vector<TPresentEvent>& AEvents) {
    TPresentEvent out;
    switch (AEvent.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      out.Kind = AEvent.type == SDL_MOUSEBUTTONDOWN ? TEventKind::MouseDown : TEventKind::MouseUp;
      out.Button = ButtonOf(AEvent.button.button);
      out.Shift = ModifierFlags() | ButtonFlags(SDL_BUTTON(AEvent.button.button)) |
                  (AEvent.type == SDL_MOUSEBUTTONDOWN && AEvent.button.clicks == 2 ? DoubleFlag : 0);
      out.X = static_cast<float>(AEvent.button.x);
      out.Y = static_cast<float>(AEvent.button.y);
      break;
    case SDL_MOUSEMOTION:
      out.Kind = TEventKind::MouseMove;
      out.Shift = ModifierFlags() | ButtonFlags(AEvent.motion.state);
      out.X = static_cast<float>(AEvent.motion.x);
      out.Y = static_cast<float>(AEvent.motion.y);
      break;
    case SDL_MOUSEWHEEL: {
      out.Kind = TEventKind::MouseWheel;
      out.Shift = ModifierFlags() | ButtonFlags(SDL_GetMouseState(nullptr, nullptr));
      // The pointer's position when the wheel turned, which the event itself carries.
      out.X = static_cast<float>(AEvent.wheel.mouseX);
      out.Y = static_cast<float>(AEvent.wheel.mouseY);
      out.WheelDelta = AEvent.wheel.y * 120 * (AEvent.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1);
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      out.Kind = AEvent.type == SDL_KEYDOWN ? TEventKind::KeyDown : TEventKind::KeyUp;
      out.Key = VirtualKeyOf(AEvent.key.keysym.sym);
      if (out.Key == 0)
        return;
      out.Shift = ModifierFlags();
      break;
    case SDL_TEXTINPUT:
      AppendTypedText(AEvent.text.text, ModifierFlags(), AEvents);
      return;
    case SDL_WINDOWEVENT:
      if (AEvent.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        FSurfaceStale = true;
        out.Kind = TEventKind::Resize;
        out.ClientWidth = AEvent.window.data1;
        out.ClientHeight = AEvent.window.data2;
      } else if (AEvent.window.event == SDL_WINDOWEVENT_CLOSE) {
        out.Kind = TEventKind::Close;
      } else {
        return;
      }
      break;
    case SDL_QUIT:
      out.Kind = TEventKind::Close;
      break;
    default:
      return;
    }
    AEvents.push_back(out);
  }
};

// --- off screen ------------------------------------------------------------------------------------

// The self-pipe and flag the signal handler reaches; only async-signal-safe calls touch them.
int SignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t SignalSeen = 0;

extern "C" void OnTerminateSignal(int) {
  SignalSeen = 1;
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(SignalPipe[1], &byte, 1);
  errno = saved;
}

class TOffscreenPresenter final : public TPresenter {
public:
  TOffscreenPresenter() {
    if (SignalPipe[0] >= 0)
      throw EPresentError("an off-screen presenter exists already");
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
      throw EPresentError("cannot create the wake pipe");
    SignalSeen = 0;
    struct sigaction action {};
    action.sa_handler = &OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &FOldInt);
    sigaction(SIGTERM, &action, &FOldTerm);
  }
  ~TOffscreenPresenter() override {
    sigaction(SIGINT, &FOldInt, nullptr);
    sigaction(SIGTERM, &FOldTerm, nullptr);
    close(SignalPipe[0]);
    close(SignalPipe[1]);
    SignalPipe[0] = SignalPipe[1] = -1;
  }

  bool IsWindowed() const override { return false; }
  void Show(const std::string&, int, int) override {}
  void Present(const TPixels&) override {}

  void PollEvents(std::vector<TPresentEvent>& AEvents) override {
    Drain();
    if (SignalSeen && !FCloseSent) {
      FCloseSent = true;
      AEvents.push_back(TPresentEvent{TEventKind::Close});
    }
  }

  void Wait(int ATimeoutMs) override {
    pollfd fd{SignalPipe[0], POLLIN, 0};
    poll(&fd, 1, ATimeoutMs);
  }

  void Wake() override {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(SignalPipe[1], &byte, 1);
  }

private:
  struct sigaction FOldInt {};
  struct sigaction FOldTerm {};
  bool FCloseSent = false;

  static void Drain() {
    char buffer[64];
    while (read(SignalPipe[0], buffer, sizeof(buffer)) > 0) {
    }
  }
};

// --- choosing and watching the display ---------------------------------------------------------

std::string EnvironmentValue(const char* AName) {
  const char* value = std::getenv(AName);
  return value ? value : "";
}

// SDL's drivers that open windows nobody sees.
bool IsInvisibleDriver(std::string_view ADriver) {
  auto same = [ADriver](std::string_view AName) {
    return std::ranges::equal(ADriver, AName, [](char A, char B) { return rtl::AsciiLower(A) == B; });
  };
  return same("dummy") || same("offscreen");
}

// The video driver to start and, when there is none to try, why. SDL_VIDEODRIVER, when set, is
// the user's choice and is taken as it is, except that SDL's invisible drivers (the usual way to
// run an SDL program without a display) mean no display: a window there would run unseen and
// never end. Otherwise the driver follows the display variables: X when DISPLAY names a server
// (also under Wayland, whose X server gives the window a software surface), else Wayland, else
// none. SDL is never left to pick for itself: with no display it falls back to its invisible
// "offscreen" driver, and on the way its Wayland probe complains about XDG_RUNTIME_DIR.
struct TDisplayChoice {
  std::string Driver;
  bool ChosenByUser = false;
  std::string NoDisplayReason;
};

TDisplayChoice ChooseDisplay(bool AWindowOnInvisibleDriver) {
  TDisplayChoice choice;
  choice.Driver = EnvironmentValue("SDL_VIDEODRIVER");
  if (!choice.Driver.empty()) {
    choice.ChosenByUser = true;
    if (IsInvisibleDriver(choice.Driver) && !AWindowOnInvisibleDriver)
      choice.NoDisplayReason = "SDL_VIDEODRIVER=" + choice.Driver + " shows no window";
    return choice;
  }
  if (!EnvironmentValue("DISPLAY").empty())
    choice.Driver = "x11";
  else if (!EnvironmentValue("WAYLAND_DISPLAY").empty())
    choice.Driver = "wayland";
  else
    choice.NoDisplayReason = "no DISPLAY or WAYLAND_DISPLAY set";
  return choice;
}

// Why the chosen driver did not start, for the one line that says so.
std::string DriverFailure(const TDisplayChoice& AChoice, const char* ASdlError) {
  if (AChoice.ChosenByUser)
    return "SDL_VIDEODRIVER=" + AChoice.Driver + " does not start: " + ASdlError;
  if (AChoice.Driver == "x11")
    return "no X server at DISPLAY=" + EnvironmentValue("DISPLAY");
  return "no Wayland compositor at WAYLAND_DISPLAY=" + EnvironmentValue("WAYLAND_DISPLAY");
}

// Written by the handler below, prepared beforehand: the handler only writes and exits.
char LostDisplayLine[512];

// Xlib calls this when the connection to the X server breaks, and ends the process when it
// returns. Its own handler prints its message and exits through the exit handlers, whose
// clean-up talks to the dead server again (a second message) and counts the GL names of a
// context that went with it as leaked. The process ends here instead, with one line and status 1.
extern "C" int OnDisplayLost(void*) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, LostDisplayLine, std::strlen(LostDisplayLine));
  _exit(1);
}

// Installs OnDisplayLost when the window runs on X. SDL opens Xlib itself, so the handler is set
// through the library already loaded; without it (SDL linked to X differently) Xlib's own applies.
void WatchForLostDisplay() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0)
    return;
  std::snprintf(LostDisplayLine, sizeof(LostDisplayLine),
                "lost the display: the X server at DISPLAY=%s closed the connection; ending\n",
                EnvironmentValue("DISPLAY").c_str());
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!xlib)
    return;
  using THandler = int (*)(void*);
  using TSetHandler = THandler (*)(THandler);
  if (auto set = reinterpret_cast<TSetHandler>(dlsym(xlib, "XSetIOErrorHandler")))
    set(&OnDisplayLost);
  dlclose(xlib);
}

} // namespace

std::unique_ptr<TPresenter> CreateOffscreenPresenter() {
  return std::make_unique<TOffscreenPresenter>();
}

std::unique_ptr<TPresenter> CreatePresenter(const TPresentSettings& ASettings) {
  if (!ASettings.Headless) {
    const TDisplayChoice choice = ChooseDisplay(ASettings.WindowOnInvisibleDriver);
    std::string reason = choice.NoDisplayReason;
    if (reason.empty()) {
      // The window surface is plain memory that SDL blits to the display. Left to itself SDL may
      // put a GL renderer of its own behind it, whose context collides with the framework's one
      // on this thread (on X the driver refuses to make it current: BadAccess in
      // X_GLXMakeCurrent).
      SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
      if (!choice.ChosenByUser)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, choice.Driver.c_str());
      const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
      const std::string error = started ? "" : SDL_GetError();
      if (!choice.ChosenByUser)
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
      if (started) {
        WatchForLostDisplay();
        return std::make_unique<TWindowPresenter>();
      }
      reason = DriverFailure(choice, error.c_str());
    }
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      const std::string& image = ASettings.OffscreenScreenshotPath();
      const std::string does = image.empty() ? "rendering off screen"
                                             : "rendering " + std::to_string(ASettings.ScreenshotFrames) +
                                                   " frames off screen, then saving " + image + " and ending";
      std::fputs(("no display (" + reason + "): " + does + "\n").c_str(), stderr);
    }
  }
  return CreateOffscreenPresenter();
}

} // namespace present
