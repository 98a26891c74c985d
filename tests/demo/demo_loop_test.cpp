// The demo's form in the application's loop. Off screen: each presented frame costs one render of
// the scene, and the first presented frame already holds the picture. In a window on an X server
// of the test's own (Xvfb): mouse and key events pushed into SDL's queue reach the cube through
// the viewport's picking and fire its published events.

#include <gtest/gtest.h>

#include <SDL.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Unit1.h"
#include "Vantrel.Units.h"
#include "present/presenter.h"
#include "support/gl_fixture.h"
#include "support/scratch_folder.h"
#include "support/xvfb.h"
#include "ui/application.h"

namespace demolooptest {

using namespace vantrel;

// Records the cube's events in arrival order.
class TCubeEvents : public TObject {
  RTL_CLASS(TCubeEvents, TObject)
public:
  std::vector<std::string> Trace;
  TVector3D DownRayDir;

  void MouseDown(TObject*, TMouseButton, TShiftState, float, float, const TVector3D&,
                 const TVector3D& ARayDir) {
    Trace.push_back("down");
    DownRayDir = ARayDir;
  }
  void MouseUp(TObject*, TMouseButton, TShiftState, float, float, const TVector3D&, const TVector3D&) {
    Trace.push_back("up");
  }
  void MouseMove(TObject*, TShiftState, float, float, const TVector3D&, const TVector3D&) {
    Trace.push_back("move");
  }
  void MouseWheel(TObject*, TShiftState, int AWheelDelta, bool&) {
    Trace.push_back("wheel " + std::to_string(AWheelDelta));
  }
  void Click(TObject*) { Trace.push_back("click"); }
  void Enter(TObject*) { Trace.push_back("enter"); }
  void Leave(TObject*) { Trace.push_back("leave"); }
  void KeyDown(TObject*, uint16_t& AKey, char32_t& AKeyChar, TShiftState) {
    Trace.push_back("key " + std::to_string(AKey) + "," + std::to_string(static_cast<uint32_t>(AKeyChar)));
  }
  void KeyUp(TObject*, uint16_t& AKey, char32_t&, TShiftState) {
    Trace.push_back("key up " + std::to_string(AKey));
  }
};
RTL_DEFINE_CLASS(TCubeEvents, "Test.DemoLoop")

} // namespace demolooptest

namespace {

using namespace vantrel;
using demolooptest::TCubeEvents;

using vtest::TXvfb;
using vtest::XvfbInstalled;


class DemoLoop : public vtest::ContextGLTest {
protected:
  void SetUp() override {
    ContextGLTest::SetUp();
    InitializeUnits();
    InitializeUnit1();
  }
  void TearDown() override {
    ui::Application().DestroyForms();
    // The window is gone before its X server.
    FXvfb.reset();
    Form1 = nullptr;
    FinalizeUnit1();
    FinalizeUnits();
    ContextGLTest::TearDown();
  }
  TForm1* Create(const present::TPresentSettings& ASettings) {
    ui::Application().SetPresentSettings(ASettings);
    ui::Application().CreateForm(TForm1::StaticClass(), Form1);
    return Form1;
  }
  std::unique_ptr<TXvfb> FXvfb;

  vtest::TScratchFolder FScratch{"demo_loop"};
};

TEST_F(DemoLoop, OffScreenEachPresentedFrameCostsOneRender) {
  present::TPresentSettings settings;
  settings.Headless = true;
  settings.ScreenshotPath = FScratch.File("shot.png");
  settings.ScreenshotFrames = 1000;
  TForm1* form = Create(settings);
  // A small client keeps the thousand frames cheap; the frame step is as short as it goes.
  form->SetClientWidth(64);
  form->SetClientHeight(48);
  form->VantrelViewport1->SetFixedFrameRate(1000);
  ui::Application().Run();
  EXPECT_EQ(ui::Application().PresentedFrames(), 1000);
  EXPECT_EQ(form->VantrelViewport1->RenderedFrames(), ui::Application().PresentedFrames());
  EXPECT_EQ(form->VantrelViewport1->Paints(), ui::Application().PresentedFrames());
}

// With the frame timer running and its frame shown, a repaint request (an update's end, as the
// smooth camera controller makes at every step) has nothing new to present: the pass of the loop
// that serves it renders nothing and presents nothing.
TEST_F(DemoLoop, ARepaintWithNothingNewCostsNoRenderAndNoPresent) {
  present::TPresentSettings settings;
  settings.Headless = true;
  TForm1* form = Create(settings);
  TVantrelViewport* viewport = form->VantrelViewport1;
  // The timer runs but never comes due within the test.
  viewport->FrameTimer()->SetInterval(INT32_MAX);
  ui::Application().ShowMainForm();
  ui::Application().ProcessMessages();
  ASSERT_EQ(ui::Application().PresentedFrames(), 1);
  ASSERT_TRUE(viewport->FrameTimer()->GetActive());
  const int64_t rendered = viewport->RenderedFrames(), paints = viewport->Paints();
  for (int step = 0; step < 3; ++step) {
    viewport->BeginUpdate();
    viewport->EndUpdate();
    EXPECT_TRUE(form->PaintPending()) << "the repaint is asked for";
    ui::Application().ProcessMessages();
  }
  EXPECT_EQ(ui::Application().PresentedFrames(), 1);
  EXPECT_EQ(viewport->RenderedFrames(), rendered);
  EXPECT_EQ(viewport->Paints(), paints);
}

TEST_F(DemoLoop, TheFirstPresentedFrameHoldsThePicture) {
  present::TPresentSettings settings;
  settings.Headless = true;
  settings.ScreenshotPath = FScratch.File("shot.png");
  settings.ScreenshotFrames = 1;
  TForm1* form = Create(settings);
  ui::Application().Run();
  ASSERT_EQ(ui::Application().PresentedFrames(), 1);
  // What was presented is the form's canvas: the sky at the top, the cube in the middle (the post
  // pass may shift rows sideways, so the cube is looked for along the centre row).
  const present::TPixels pixels = form->GetPixels();
  ASSERT_EQ(pixels.Width, 640);
  auto pixel = [&](int AX, int AY) {
    return static_cast<const uint8_t*>(pixels.Data) + AY * pixels.Stride + AX * 4;
  };
  const uint8_t* sky = pixel(320, 20);
  EXPECT_FALSE(sky[0] > 250 && sky[1] > 250 && sky[2] > 250) << "the sky, not the form's white";
  bool cube = false;
  for (int x = 320; x < 640 && !cube; ++x) {
    const uint8_t* bgra = pixel(x, 240);
    cube = bgra[2] > bgra[1] + 20 && bgra[2] > bgra[0] + 20;
  }
  EXPECT_TRUE(cube) << "the red cube on the centre row";
}

void PushMouseButton(uint32_t AType, uint32_t AWindow, int AX, int AY) {
  SDL_Event event{};
  event.type = AType;
  event.button.windowID = AWindow;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = AType == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.button.clicks = 1;
  event.button.x = AX;
  event.button.y = AY;
  SDL_PushEvent(&event);
}

void PushMotion(uint32_t AWindow, int AX, int AY) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.windowID = AWindow;
  event.motion.x = AX;
  event.motion.y = AY;
  SDL_PushEvent(&event);
}

void PushKey(uint32_t AType, uint32_t AWindow, SDL_Keycode AKey) {
  SDL_Event event{};
  event.type = AType;
  event.key.windowID = AWindow;
  event.key.state = AType == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.sym = AKey;
  SDL_PushEvent(&event);
}

TEST_F(DemoLoop, InAWindowSdlInputReachesTheCubeThroughThePicking) {
  if (!XvfbInstalled())
    GTEST_SKIP() << "Xvfb is not installed (tools/install-deps installs it), so no window can be opened";
  FXvfb = std::make_unique<TXvfb>();
  const TXvfb& server = *FXvfb;
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", server.Display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  present::TPresentSettings settings;
  TForm1* form = Create(settings);
  TCubeEvents events;
  ui::TRoundCube* cube = form->RoundCube1;
  cube->OnMouseDown = {&events, &TCubeEvents::MouseDown};
  cube->OnMouseUp = {&events, &TCubeEvents::MouseUp};
  cube->OnMouseMove = {&events, &TCubeEvents::MouseMove};
  cube->OnMouseWheel = {&events, &TCubeEvents::MouseWheel};
  cube->OnClick = {&events, &TCubeEvents::Click};
  cube->OnMouseEnter = {&events, &TCubeEvents::Enter};
  cube->OnMouseLeave = {&events, &TCubeEvents::Leave};
  cube->OnKeyDown = {&events, &TCubeEvents::KeyDown};
  cube->OnKeyUp = {&events, &TCubeEvents::KeyUp};

  ui::Application().ShowMainForm();
  present::TPresenter* presenter = ui::Application().Presenter();
  ASSERT_NE(presenter, nullptr);
  ASSERT_TRUE(presenter->IsWindowed()) << "SDL could not open the X display " << server.Display();
  // The first pass presents the first frame, which the picking's matrices come from.
  ui::Application().ProcessMessages();
  ASSERT_EQ(ui::Application().PresentedFrames(), 1);
  SDL_Window* window = nullptr;
  for (uint32_t candidate = 1; candidate < 64 && !window; ++candidate)
    window = SDL_GetWindowFromID(candidate);
  ASSERT_NE(window, nullptr);
  const uint32_t id = SDL_GetWindowID(window);
  // The server's own pointer leaves the window, so only the pushed events move the mouse.
  SDL_SetWindowPosition(window, 0, 0);
  SDL_WarpMouseGlobal(799, 599);
  for (int pass = 0; pass < 3; ++pass)
    ui::Application().ProcessMessages();
  events.Trace.clear();

  // The sky above the cube does not take hits: the cube hears nothing of a click there.
  PushMotion(id, 320, 20);
  PushMouseButton(SDL_MOUSEBUTTONDOWN, id, 320, 20);
  PushMouseButton(SDL_MOUSEBUTTONUP, id, 320, 20);
  ui::Application().ProcessMessages();
  EXPECT_EQ(events.Trace, std::vector<std::string>{});

  PushMotion(id, 320, 240);
  PushMouseButton(SDL_MOUSEBUTTONDOWN, id, 320, 240);
  PushMouseButton(SDL_MOUSEBUTTONUP, id, 322, 242);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = id;
  wheel.wheel.y = 1;
  wheel.wheel.mouseX = 320;
  wheel.wheel.mouseY = 240;
  SDL_PushEvent(&wheel);
  PushKey(SDL_KEYDOWN, id, SDLK_RETURN);
  PushKey(SDL_KEYUP, id, SDLK_RETURN);
  PushMotion(id, 320, 20);
  ui::Application().ProcessMessages();
  EXPECT_EQ(events.Trace, (std::vector<std::string>{"enter", "move", "down", "up", "click", "wheel 120",
                                                    "key 13,0", "key up 13", "leave"}));
  // The ray of the press runs from the camera into the screen, towards the cube below it.
  EXPECT_GT(events.DownRayDir.Z, 0.5f);
}

} // namespace
