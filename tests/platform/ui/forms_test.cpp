// Forms and the application around them: creation from an embedded resource, alignment, mouse
// dispatch with capture, the loop's exception handling and deferred freeing, and presentation off
// screen (screenshot) and in a window (SDL's dummy video driver).

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "present/presenter.h"
#include "rtl/exceptions.h"
#include "rtl/form_text.h"
#include "rtl/properties.h"
#include "rtl/resources.h"
#include "support/scratch_folder.h"
#include "ui/application.h"
#include "ui/bitmap.h"
#include "ui/fmx_object.h"
#include "ui/forms.h"
#include "ui/timers.h"

namespace formstest {

// Records the mouse calls it receives, in local coordinates.
class TRecordingControl : public ui::TControl {
  RTL_CLASS(TRecordingControl, ui::TControl)
public:
  using TControl::TControl;
  // One text line per call received, so a test compares the whole ordered sequence.
  std::vector<std::string> Calls;

  // Example: a left press with the left button held at (50.7, 50.2) records "down left +left
  // 50,50".
  void MouseDown(ui::TMouseButton AButton, ui::TShiftState AShift, float AX, float AY) override {
    Calls.push_back("down " + Button(AButton) + Shift(AShift) + At(AX, AY));
  }
  void MouseMove(ui::TShiftState AShift, float AX, float AY) override {
    Calls.push_back("move" + Shift(AShift) + At(AX, AY));
  }
  void MouseUp(ui::TMouseButton AButton, ui::TShiftState AShift, float AX, float AY) override {
    Calls.push_back("up " + Button(AButton) + Shift(AShift) + At(AX, AY));
  }
  // Shift state and the handled flag are ignored; only the wheel delta is recorded.
  void MouseWheel(ui::TShiftState, int AWheelDelta, bool&) override {
    Calls.push_back("wheel " + std::to_string(AWheelDelta));
  }

private:
  static std::string Button(ui::TMouseButton AButton) {
    // Any button other than left or right reads as "middle".
    return AButton == ui::TMouseButton::mbLeft ? "left" : AButton == ui::TMouseButton::mbRight ? "right" : "middle";
  }
  // Only shift, ctrl and a held left button are spelled out, in that order, each with a leading
  // space; other items leave no trace.
  static std::string Shift(ui::TShiftState AShift) {
    std::string text;
    if (AShift.Contains(ui::TShiftStateItem::ssShift))
      text += " shift";
    if (AShift.Contains(ui::TShiftStateItem::ssCtrl))
      text += " ctrl";
    if (AShift.Contains(ui::TShiftStateItem::ssLeft))
      text += " +left";
    return text;
  }
  static std::string At(float AX, float AY) {
    // Coordinates are truncated toward zero, so a release left of the control prints as a negative
    // number such as "-50,50".
    return " " + std::to_string(static_cast<int>(AX)) + "," + std::to_string(static_cast<int>(AY));
  }
};
RTL_DEFINE_CLASS(TRecordingControl, "Test.Forms")

// Records the clicks, hovering and keys the form derives from the raw input as well.
class TInputControl : public TRecordingControl {
  RTL_CLASS(TInputControl, TRecordingControl)
public:
  using TRecordingControl::TRecordingControl;
  // These derived events go into the same list as the raw mouse calls, so their order relative to
  // presses and releases is checked too.
  void Click() override { Calls.push_back("click"); }
  void DblClick() override { Calls.push_back("double"); }
  void MouseEnter() override { Calls.push_back("enter"); }
  void MouseLeave() override { Calls.push_back("leave"); }
  void KeyDown(uint16_t& AKey, char32_t& AKeyChar, ui::TShiftState) override {
    // Key and character are printed as numbers, e.g. Return as 13 and U+00E9 as 233.
    Calls.push_back("key down " + std::to_string(AKey) + "," +
                    std::to_string(static_cast<uint32_t>(AKeyChar)));
  }
  void KeyUp(uint16_t& AKey, char32_t&, ui::TShiftState) override {
    Calls.push_back("key up " + std::to_string(AKey));
  }
};
RTL_DEFINE_CLASS(TInputControl, "Test.Forms")

class TFixtureForm : public ui::TForm {
  RTL_CLASS(TFixtureForm, ui::TForm)
public:
  using TForm::TForm;
  // Publishes Panel1 as a field, so reading the form sets it to the component of that name.
  static void RegisterProperties(rtl::TPropertyList& AList) { AList.AddField("Panel1", &TFixtureForm::Panel1); }
  // Stays null until the form's resource is read.
  TRecordingControl* Panel1 = nullptr;
};
RTL_DEFINE_CLASS(TFixtureForm, "Test.Forms", &TFixtureForm::RegisterProperties)

// A form class without a resource.
class TFormX : public ui::TForm {
  RTL_CLASS(TFormX, ui::TForm)
public:
  using TForm::TForm;
};
// No resource is registered for this class, so CreateForm fails on it.
RTL_DEFINE_CLASS(TFormX, "Test.Forms")

} // namespace formstest

// Registers TFixtureForm's resource; SetUp calls it, and a test calls it again to undo a
// replacement.
void RegisterFixtureFormResource();

namespace {

using namespace formstest;
using ui::Application;

// The timer has no owner, so callers wrap it in TOwned; the handler is moved into the closure and
// the sender is ignored.
ui::TTimer* NewCallbackTimer(int AInterval, std::function<void()> AHandler) {
  auto* timer = rtl::New<ui::TTimer>(nullptr);
  timer->SetInterval(AInterval);
  timer->SetOnTimer([AHandler = std::move(AHandler)](rtl::TObject*) { AHandler(); });
  return timer;
}

// The form's client image as B, G, R, A bytes, top row first.
std::vector<uint8_t> CanvasBytes(ui::TCustomForm& AForm) {
  // Rows can be wider than Width * 4 bytes, so each row is copied separately and its padding
  // dropped; at width 640 that is 2560 bytes a row.
  const present::TPixels pixels = AForm.GetPixels();
  std::vector<uint8_t> bytes;
  for (int y = 0; y < pixels.Height; ++y) {
    const auto* row = static_cast<const uint8_t*>(pixels.Data) + y * pixels.Stride;
    bytes.insert(bytes.end(), row, row + pixels.Width * 4);
  }
  return bytes;
}

std::vector<uint8_t> SurfaceBytes(SDL_Surface* AImage) {
  // Converting to BGRA32 gives any loaded image the canvas's byte order; pitch is handled like
  // stride, and only the converted copy is freed.
  SDL_Surface* converted = SDL_ConvertSurfaceFormat(AImage, SDL_PIXELFORMAT_BGRA32, 0);
  std::vector<uint8_t> bytes;
  for (int y = 0; y < converted->h; ++y) {
    const auto* row = static_cast<const uint8_t*>(converted->pixels) + y * converted->pitch;
    bytes.insert(bytes.end(), row, row + converted->w * 4);
  }
  SDL_FreeSurface(converted);
  return bytes;
}

class Forms : public ::testing::Test {
protected:
  // The classes must be registered before a form resource naming them can be read; headless
  // settings keep every test off screen unless it changes them.
  void SetUp() override {
    ui::RegisterFmxClasses();
    for (rtl::TClass* cls : {&TRecordingControl::StaticClass(), &TFixtureForm::StaticClass()})
      rtl::RegisterClass(*cls);
    RegisterFixtureFormResource();
    present::TPresentSettings settings;
    settings.Headless = true;
    Application().SetPresentSettings(settings);
  }
  void TearDown() override {
    // Frees the forms while their classes are still registered.
    Application().DestroyForms();
    // A test's screenshot path must not reach the forms of later tests in the same process.
    Application().SetPresentSettings(present::TPresentSettings{});
    // The handler a test installs captures its locals, so it must not outlive the test.
    Application().SetOnException(nullptr);
    rtl::UnRegisterClass(TFixtureForm::StaticClass());
    rtl::UnRegisterClass(TRecordingControl::StaticClass());
    ui::UnregisterFmxClasses();
  }

  // CreateForm stores the new form through the reference it is passed, which is how the form comes
  // back here.
  TFixtureForm* CreateFixtureForm() {
    TFixtureForm* form = nullptr;
    Application().CreateForm(TFixtureForm::StaticClass(), form);
    return form;
  }
};

TEST_F(Forms, CreateFormReadsTheResourceSetsTheReferenceAndAlignsClientChildren) {
  TFixtureForm* form = CreateFixtureForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Application().MainForm(), form);
  EXPECT_EQ(form->Caption(), "Fixture");
  EXPECT_NE(form->Handle(), 0u);
  EXPECT_EQ(form->WindowHandle(), form->Handle());
  EXPECT_TRUE(form->FormFactor()->Devices().Contains(ui::TDeviceKind::Desktop));
  ASSERT_NE(form->Panel1, nullptr);
  EXPECT_EQ(form->Panel1->Owner(), form);
  EXPECT_EQ(form->Panel1->Parent(), form);
  // Panel1 follows the client area, 640x480 at first and then every resize below.
  EXPECT_EQ(form->Panel1->Size(), (rtl::TSizeF{640, 480}));
  form->SetClientWidth(320);
  form->SetClientHeight(240);
  EXPECT_EQ(form->Panel1->Size(), (rtl::TSizeF{320, 240}));
  // The last two fields are the new size, 100x50; the panel and the form's bitmap both follow it.
  form->HandleEvent({present::TEventKind::Resize, {}, 0, 0, 0, 0, 100, 50});
  EXPECT_EQ(form->Panel1->Size(), (rtl::TSizeF{100, 50}));
  EXPECT_EQ(form->Bitmap()->Width(), 100);

  // A second form is not the main form; a missing resource leaves no reference and no form.
  TFixtureForm* second = CreateFixtureForm();
  EXPECT_NE(second, form);
  EXPECT_EQ(Application().MainForm(), form);
  // Seeded with a non-null value so the test can see CreateForm reset the reference on failure.
  TFormX* missing = reinterpret_cast<TFormX*>(1);
  try {
    Application().CreateForm(TFormX::StaticClass(), missing);
    ADD_FAILURE();
  } catch (const rtl::EResNotFound& E) {
    // The resource name is the class name in upper case.
    EXPECT_EQ(E.Message(), "resource TFORMX not found");
  }
  EXPECT_EQ(missing, nullptr);
  // A form its program frees is not freed again.
  second->Free();
  // Only the remaining forms are freed, and the main form reference is cleared.
  Application().DestroyForms();
  EXPECT_EQ(Application().MainForm(), nullptr);
}

TEST_F(Forms, AFormWhoseResourceFailsMidwayIsFreedWithEverythingItMadeAndTheNextLoads) {
  // TFixtureForm's own resource, replaced by one that fails in its fifth component.
  static const rtl::TBytes broken = rtl::ObjectTextToBinary("object FixtureForm: TFixtureForm\n"
                                                            "  object Panel1: TRecordingControl\n  end\n"
                                                            "  object A: TRecordingControl\n  end\n"
                                                            "  object B: TRecordingControl\n  end\n"
                                                            "  object C: TRecordingControl\n  end\n"
                                                            "  object D: TRecordingControl\n"
                                                            "    Align = Sideways\n"
                                                            "  end\n"
                                                            "end\n");
  // Registering under the existing name replaces the fixture resource; reading stops at D's Align
  // value.
  rtl::RegisterResource("TFIXTUREFORM", broken.data(), broken.size());
  // Seeded non-null so the reset to nullptr on failure is visible.
  TFixtureForm* form = reinterpret_cast<TFixtureForm*>(1);
  try {
    Application().CreateForm(TFixtureForm::StaticClass(), form);
    ADD_FAILURE();
  } catch (const rtl::EReadError& E) {
    EXPECT_NE(E.Message().find("D.Align"), std::string::npos) << E.Message();
    EXPECT_NE(E.Message().find("Sideways"), std::string::npos) << E.Message();
  }
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(Application().MainForm(), nullptr);
  // After restoring the real resource, the new form holds only Panel1, so none of A to D from the
  // failed read is left over.
  RegisterFixtureFormResource();
  form = CreateFixtureForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->ComponentCount(), 1);
  EXPECT_EQ(Application().MainForm(), form);
}

TEST_F(Forms, ClicksHoverAndKeysFollowTheRawInput) {
  // CreateNew builds a form without reading any resource; TOwned frees it at the end.
  rtl::TOwned<ui::TCustomForm> form(ui::TCustomForm::CreateNew(ui::TForm::StaticClass(), nullptr));
  form->SetSize(200, 100);
  auto* left = rtl::New<TInputControl>(form.get());
  left->SetParent(form.get());
  left->SetSize(100, 100);
  auto* right = rtl::New<TInputControl>(form.get());
  right->SetParent(form.get());
  // The right control starts at x 100, so form point (150, 50) is its local (50, 50).
  right->Position()->SetPoint({100, 0});
  right->SetSize(100, 100);
  using present::TEventKind;
  // Marks the left button as held, which the recorder prints as "+left".
  const uint32_t pressed = present::LeftFlag;
  // Builds a key event with only its kind, key and character set.
  auto key = [](TEventKind AKind, uint16_t AKey, char32_t AChar) {
    present::TPresentEvent event{AKind};
    event.Key = AKey;
    event.KeyChar = AChar;
    return event;
  };
  for (const present::TPresentEvent& event : std::vector<present::TPresentEvent>{
           {TEventKind::MouseMove, {}, 0, 50, 50},
           {TEventKind::MouseMove, {}, 0, 150, 50},
           // Pressed and released on the same control: a click, which also gives it the keys.
           {TEventKind::MouseDown, present::TMouseButton::Left, pressed, 150, 50},
           {TEventKind::MouseUp, present::TMouseButton::Left, 0, 160, 60},
           key(TEventKind::KeyDown, present::VkReturn, 0),
           key(TEventKind::KeyDown, 0, U'\u00e9'),
           key(TEventKind::KeyUp, present::VkReturn, 0),
           // Released over another control: no click; the captured control hears the release.
           {TEventKind::MouseDown, present::TMouseButton::Left, pressed, 150, 50},
           {TEventKind::MouseUp, present::TMouseButton::Left, 0, 50, 50},
           // A right press and release is no click.
           {TEventKind::MouseDown, present::TMouseButton::Right, present::RightFlag, 150, 50},
           {TEventKind::MouseUp, present::TMouseButton::Right, 0, 150, 50},
           {TEventKind::MouseDown, present::TMouseButton::Left, pressed | present::DoubleFlag, 150, 50},
       })
    form->HandleEvent(event);
  // The pointer crosses from left to right, so left sees only enter, one move and leave.
  EXPECT_EQ(left->Calls, (std::vector<std::string>{"enter", "move 50,50", "leave"}));
  // Trace: the release at (160, 60) reaches right as (60, 60); the release at form (50, 50) still
  // reaches the captured right control, as (-50, 50); the press with the double flag records a
  // down and then "double".
  EXPECT_EQ(right->Calls,
            (std::vector<std::string>{"enter", "move 50,50", "down left +left 50,50", "up left 60,60",
                                      "click", "key down 13,0", "key down 0,233", "key up 13",
                                      "down left +left 50,50", "up left -50,50", "down right 50,50",
                                      "up right 50,50", "down left +left 50,50", "double"}));
  // The click gave right the focus, which is why it heard the keys.
  EXPECT_EQ(form->Focused(), right);

  // A focused, hovered control that is freed leaves no slot behind.
  form->HandleEvent({TEventKind::MouseUp, present::TMouseButton::Left, 0, 150, 50});
  right->Free();
  EXPECT_EQ(form->Focused(), nullptr);
  EXPECT_EQ(form->Hovered(), nullptr);
  // After the free, a key and a move must not reach the freed control; the move goes to left.
  form->HandleEvent(key(TEventKind::KeyDown, present::VkReturn, 0));
  form->HandleEvent({TEventKind::MouseMove, {}, 0, 50, 50});
  EXPECT_EQ(left->Calls.back(), "move 50,50");
}

TEST_F(Forms, MouseGoesToTheControlUnderThePointWhichKeepsTheCaptureUntilRelease) {
  rtl::TOwned<ui::TCustomForm> form(ui::TCustomForm::CreateNew(ui::TForm::StaticClass(), nullptr));
  form->SetSize(200, 100);
  auto* back = rtl::New<TRecordingControl>(form.get());
  back->SetParent(form.get());
  back->SetSize(200, 100);
  auto* front = rtl::New<TRecordingControl>(form.get());
  front->SetParent(form.get());
  front->Position()->SetPoint({50, 20});
  // The front control covers x 50 to 90 and y 20 to 50, over the back control that fills the form.
  front->SetSize(40, 30);

  const uint32_t left = present::LeftFlag;
  // (60, 30) lies inside front, which records it at its local (10, 10) with shift held.
  form->HandleEvent({present::TEventKind::MouseDown, present::TMouseButton::Left, left | present::ShiftFlag, 60, 30});
  // (150, 90) lies outside front, but the capture sends the move there anyway, as local (100, 70).
  form->HandleEvent({present::TEventKind::MouseMove, {}, left, 150, 90});
  EXPECT_EQ(form->Captured(), front);
  form->HandleEvent({present::TEventKind::MouseUp, present::TMouseButton::Left, 0, 150, 90});
  EXPECT_EQ(form->Captured(), nullptr);
  // With the capture released, the move goes to the back control, whose origin is the form's.
  form->HandleEvent({present::TEventKind::MouseMove, {}, 0, 150, 90});
  // (55, 25) lies over front, so it gets the 120 wheel delta; the ctrl flag is not recorded by the
  // wheel override.
  form->HandleEvent({present::TEventKind::MouseWheel, {}, present::CtrlFlag, 55, 25, 120});
  EXPECT_EQ(front->Calls, (std::vector<std::string>{"down left shift +left 10,10", "move +left 100,70",
                                                   "up left 100,70", "wheel 120"}));
  EXPECT_EQ(back->Calls, (std::vector<std::string>{"move 150,90"}));

  // A captured control that is freed releases the capture.
  form->MouseDown(ui::TMouseButton::mbLeft, {}, 60, 30);
  front->Free();
  EXPECT_EQ(form->Captured(), nullptr);
  // With front freed, the move reaches back.
  form->MouseMove({}, 60, 30);
  EXPECT_EQ(back->Calls.back(), "move 60,30");
}

TEST_F(Forms, RunPresentsOffScreenSavesTheScreenshotAndEndsWithItsImage) {
  present::TPresentSettings settings;
  settings.Headless = true;
  const vtest::TScratchFolder scratch("forms");
  // The screenshot goes into a scratch folder; one frame is enough to end Run.
  settings.ScreenshotPath = scratch.File("shot.png");
  settings.ScreenshotFrames = 1;
  Application().SetPresentSettings(settings);
  TFixtureForm* form = CreateFixtureForm();
  testing::internal::CaptureStderr();
  Application().Run();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "saved " + settings.ScreenshotPath + " (640x480) after 1 frames\n");
  SDL_Surface* image = IMG_Load(settings.ScreenshotPath.c_str());
  ASSERT_NE(image, nullptr) << IMG_GetError();
  EXPECT_EQ(image->w, 640);
  EXPECT_EQ(image->h, 480);
  const std::vector<uint8_t> canvas = CanvasBytes(*form);
  // The loaded image must match the canvas byte for byte once both are in BGRA order.
  EXPECT_EQ(SurfaceBytes(image), canvas);
  // The first byte is the blue of the top-left pixel.
  EXPECT_EQ(canvas[0], 0xFF) << "the white fill";
  SDL_FreeSurface(image);
}

TEST_F(Forms, AScreenshotThatCannotBeWrittenEndsRunWithTheReasonBeforeTheFirstFrame) {
  present::TPresentSettings settings;
  settings.Headless = true;
  const vtest::TScratchFolder scratch("forms");
  // The folder is named but never created, so saving into it must fail.
  const std::string missing = scratch.File("no_such_dir");
  settings.ScreenshotPath = missing + "/shot.png";
  settings.ScreenshotFrames = 1;
  Application().SetPresentSettings(settings);
  // Run raises it; RunApplication turns it into exit code 1 with the reason on standard error.
  testing::internal::CaptureStderr();
  bool finalised = false;
  // The first closure is the program, the second runs after the forms are freed; an exception
  // escaping the first gives exit code 1.
  EXPECT_EQ(ui::RunApplication(
                [this] {
                  CreateFixtureForm();
                  Application().Run();
                },
                [&] { finalised = Application().MainForm() == nullptr; }),
            1);
  // Found when the form is shown, before a frame renders: the reason is the folder check's.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("EPresentError: cannot save " + settings.ScreenshotPath +
                                                        ": the folder " + missing +
                                                        " does not exist"),
            std::string::npos);
  EXPECT_TRUE(finalised) << "the forms are freed before the finalisation";
}

TEST_F(Forms, TimerExceptionsReachOnExceptionAndACloseInsideANestedPassFreesNothing) {
  std::vector<std::string> reports;
  // Receives the exception's class name and message; other arguments are ignored.
  Application().SetOnException([&](rtl::TObject*, const std::string& AClassName, const std::string& AMessage) {
    reports.push_back(AClassName + ": " + AMessage);
  });
  TFixtureForm* form = CreateFixtureForm();
  int raised = 0;
  // Throws on its first tick only; raised also tells the closing timer that the failure has
  // happened.
  rtl::TOwned<ui::TTimer> failing(NewCallbackTimer(1, [&] {
    if (raised++ == 0)
      throw rtl::EArgumentException("timer failed");
  }));
  bool closed = false;
  // Once the failure has happened, closes the form once and runs a nested message pass, in which
  // the form must still be alive.
  rtl::TOwned<ui::TTimer> closing(NewCallbackTimer(1, [&] {
    if (raised == 0 || closed)
      return;
    closed = true;
    form->HandleEvent({present::TEventKind::Close});
    Application().ProcessMessages();
    EXPECT_EQ(form->Caption(), "Fixture") << "still alive inside the pass";
  }));
  // Returns after the close; the test then checks the form is still the main form.
  Application().Run();
  EXPECT_TRUE(closed);
  EXPECT_EQ(reports, (std::vector<std::string>{"EArgumentException: timer failed"}));
  EXPECT_EQ(Application().MainForm(), form) << "freed only by DestroyForms";
  EXPECT_EQ(form->Caption(), "Fixture");
}

TEST_F(Forms, AWindowShowsTheCanvasAndDeliversMouseResizeAndQuit) {
  // SDL's dummy video driver needs no display; the variable is removed at the end of the test.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  present::TPresentSettings settings;
  // Asks for a real window even though the driver shows nothing.
  settings.WindowOnInvisibleDriver = true;
  Application().SetPresentSettings(settings);
  TFixtureForm* form = CreateFixtureForm();
  bool pushed = false;
  std::string title;
  bool surfaceEqual = false;
  rtl::TOwned<ui::TTimer> driver(NewCallbackTimer(1, [&] {
    // Once the window exists and the form painted into it.
    if (pushed || !Application().Presenter() || form->PaintPending())
      return;
    pushed = true;
    SDL_Window* window = nullptr;
    // Window IDs are scanned from 1 to 63 and the first existing window is taken.
    for (uint32_t id = 1; id < 64 && !window; ++id)
      window = SDL_GetWindowFromID(id);
    ASSERT_NE(window, nullptr);
    title = SDL_GetWindowTitle(window);
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    // Size is checked before bytes, so a surface of the wrong size fails without a byte
    // comparison.
    surfaceEqual = surface && surface->w == 640 && surface->h == 480 && SurfaceBytes(surface) == CanvasBytes(*form);
    auto push = [](SDL_Event AEvent) { SDL_PushEvent(&AEvent); };
    SDL_Event down{};
    // Fields in order: type, timestamp, window, mouse, button, state, clicks 1, padding, then the
    // point (10, 20).
    down.button = {SDL_MOUSEBUTTONDOWN, 0, SDL_GetWindowID(window), 0, SDL_BUTTON_LEFT, SDL_PRESSED, 1, 0, 10, 20};
    push(down);
    SDL_Event motion{};
    // Fields in order: type, timestamp, window, mouse, left button held, point (30, 25), relative
    // move (20, 5).
    motion.motion = {SDL_MOUSEMOTION, 0, SDL_GetWindowID(window), 0, SDL_BUTTON_LMASK, 30, 25, 20, 5};
    push(motion);
    // The release copies the press and changes only its type, state and point.
    SDL_Event up = down;
    up.button.type = SDL_MOUSEBUTTONUP;
    up.button.state = SDL_RELEASED;
    up.button.x = 30;
    up.button.y = 25;
    push(up);
    SDL_Event wheel{};
    wheel.wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = SDL_GetWindowID(window);
    // One wheel notch upward reaches the panel as a delta of 120.
    wheel.wheel.y = 1;
    push(wheel);
    // The resize is queued before the quit, so the pass that ends Run still sees it.
    SDL_SetWindowSize(window, 320, 240);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
  }));
  Application().Run();
  EXPECT_EQ(title, "Fixture");
  EXPECT_TRUE(surfaceEqual);
  EXPECT_EQ(form->Panel1->Calls,
            (std::vector<std::string>{"down left +left 10,20", "move +left 30,25", "up left +left 30,25", "wheel 120"}));
  EXPECT_EQ(form->ClientWidth(), 320);
  EXPECT_EQ(form->Panel1->Size(), (rtl::TSizeF{320, 240}));
  // The pass that saw the resize painted the smaller canvas into the window's new surface.
  SDL_Window* window = nullptr;
  for (uint32_t id = 1; id < 64 && !window; ++id)
    window = SDL_GetWindowFromID(id);
  ASSERT_NE(window, nullptr);
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->w, 320);
  EXPECT_EQ(SurfaceBytes(surface), CanvasBytes(*form));
  // Removes the driver choice so later tests pick their own.
  unsetenv("SDL_VIDEODRIVER");
}

} // namespace

namespace {

TEST(ControlSize, AControlStoresItsSizeOnceAsTheNestedSize) {
  ui::RegisterFmxClasses();
  rtl::TOwned<ui::TControl> control(rtl::New<ui::TControl>(nullptr));
  control->SetName("Panel1");
  // Width and height are set through the nested size object, not the control's own setters.
  control->ControlSize()->SetWidth(640);
  control->ControlSize()->SetHeight(480);
  EXPECT_EQ(control->Size(), (rtl::TSizeF{640, 480}));
  const std::string text = rtl::WriteComponentToText(control.get());
  // The size is written once as nested Size values, with no flat Width line.
  EXPECT_NE(text.find("  Size.Width = 640.0\n  Size.Height = 480.0\n  Size.PlatformDefault = False\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("  Width ="), std::string::npos) << text;
  // The scale (1, 1) and rotation centre (0.5, 0.5) a control starts with are not written.
  EXPECT_EQ(text.find("Scale."), std::string::npos) << text;
  EXPECT_EQ(text.find("RotationCenter."), std::string::npos) << text;
  rtl::TOwned<ui::TControl> copy(rtl::New<ui::TControl>(nullptr));
  // Reading the text back into a fresh control restores the same size.
  rtl::ReadComponentFromText(text, copy.get());
  EXPECT_EQ(copy->Size(), (rtl::TSizeF{640, 480}));
  ui::UnregisterFmxClasses();
}

} // namespace
