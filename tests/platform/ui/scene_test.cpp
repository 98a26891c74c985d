/*
 * Checks how controls are laid out and painted in an off-screen scene. It covers client alignment
 * with margins and padding, repaints deferred to the next pass of the application loop and drawn
 * at the scene scale, and dropped repaints of controls whose last paint still holds. It also
 * covers paint exceptions reported through the application, scale messages, point mapping, hit
 * testing and mouse events. TSwatch is the probe: each paint fills its local rectangle with Color
 * and is counted, each resize is counted, and hit testing and paint failure can be switched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/messaging.h"
#include "support/color_probe.h"
#include "support/scene_host.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/messages.h"
#include "ui/scene.h"

namespace {

using ui::Application;
using ui::TControl;

// A control that fills itself with one colour and counts its paints and resizes.
class TSwatch : public TControl {
  RTL_CLASS(TSwatch, TControl)
public:
  using TControl::TControl;
  rtl::TAlphaColor Color = 0xFFFF0000;
  int Paints = 0;
  int Resizes = 0;
  bool HitTestAnswer = true;
  bool FailPaint = false;

protected:
  // Counts before it can throw, so Paints includes a failed paint.
  void Paint() override {
    ++Paints;
    if (FailPaint)
      throw rtl::EInvalidOperation("paint failed");
    Canvas()->Fill().Color = Color;
    Canvas()->FillRect(LocalRect(), AbsoluteOpacity());
  }
  void Resize() override {
    ++Resizes;
    inherited::Resize();
  }
  // The control is hit only when the caller asks for hit testing and HitTestAnswer allows it.
  bool CheckHitTest(bool AHitTest) override { return AHitTest && HitTestAnswer; }
};
RTL_DEFINE_CLASS(TSwatch, "Test.Scene")

TSwatch* AddSwatch(rtl::TComponent* AOwner, ui::TFmxObject* AParent) {
  auto* swatch = rtl::New<TSwatch>(AOwner);
  swatch->SetParent(AParent);
  return swatch;
}

TEST(Scene, ClientAlignedControlsFollowTheSizeWithOneResizePerChange) {
  auto scene = vtest::MakeScene(64, 48);
  TSwatch* client = AddSwatch(scene.get(), scene.get());
  // Margins are left 2, top 3, right 4 and bottom 5: in 64 x 48 the client sits at (2, 3) and is
  // 64 - 2 - 4 = 58 wide and 48 - 3 - 5 = 40 high.
  client->Margins()->SetRect({2, 3, 4, 5});
  client->SetAlign(ui::TAlignLayout::Client);
  EXPECT_EQ(client->Position()->Point(), (rtl::TPointF{2, 3}));
  EXPECT_EQ(client->Size(), (rtl::TSizeF{58, 40}));
  EXPECT_EQ(client->Resizes, 1);
  // Setting the same size again causes no resize; widening to 100 gives 100 - 6 = 94 and exactly
  // one more resize.
  scene->SetSize(64, 48);
  EXPECT_EQ(client->Resizes, 1);
  scene->SetSize(100, 48);
  EXPECT_EQ(client->Size(), (rtl::TSizeF{94, 40}));
  EXPECT_EQ(client->Resizes, 2);

  // Nested: the parent's padding and the child's margins both count.
  TSwatch* inner = AddSwatch(scene.get(), client);
  client->Padding()->SetRect({1, 1, 1, 1});
  inner->SetAlign(ui::TAlignLayout::Client);
  // Inner takes the client's 94 x 40 less a padding of 1 on each side, giving 92 x 38; at scene
  // size 50 x 30 the client is 44 x 22 and inner 42 x 20.
  EXPECT_EQ(inner->Size(), (rtl::TSizeF{92, 38}));
  scene->SetSize(50, 30);
  EXPECT_EQ(inner->Size(), (rtl::TSizeF{42, 20}));
  // Without alignment the inner control keeps its last size when the scene changes.
  inner->SetAlign(ui::TAlignLayout::None);
  scene->SetSize(60, 30);
  EXPECT_EQ(inner->Size(), (rtl::TSizeF{42, 20}));
}

TEST(Scene, RepaintPaintsAtTheNextPassOfTheLoopWithScaleAndOffset) {
  // Scale 2 doubles the bitmap: 16 x 8 scene units become 32 x 16 pixels.
  auto scene = vtest::MakeScene(16, 8, 2);
  ASSERT_EQ(scene->Bitmap()->Width(), 32);
  ASSERT_EQ(scene->Bitmap()->Height(), 16);
  TSwatch* outer = AddSwatch(scene.get(), scene.get());
  outer->Position()->SetPoint({4, 0});
  outer->SetSize(8, 8);
  outer->Color = 0xFF00FF00;
  TSwatch* inner = AddSwatch(scene.get(), outer);
  inner->Position()->SetPoint({2, 2});
  inner->SetSize(2, 2);
  // Adding the controls left a paint pending, which this pass performs once for each of them.
  Application().ProcessMessages();
  EXPECT_EQ(outer->Paints, 1);
  EXPECT_EQ(inner->Paints, 1);
  ui::TBitmap& image = *scene->Bitmap();
  EXPECT_EQ(vtest::BitmapPixel(image, 7, 4), 0xFF000000u); // the scene's fill
  EXPECT_EQ(vtest::BitmapPixel(image, 8, 4), 0xFF00FF00u); // outer at 4 x 2
  EXPECT_EQ(vtest::BitmapPixel(image, 12, 3), 0xFF00FF00u);
  EXPECT_EQ(vtest::BitmapPixel(image, 12, 4), 0xFFFF0000u); // inner starts at ((4 + 2) x 2, 2 x 2)
  EXPECT_EQ(vtest::BitmapPixel(image, 15, 7), 0xFFFF0000u);
  EXPECT_EQ(vtest::BitmapPixel(image, 16, 8), 0xFF00FF00u);

  inner->Color = 0xFF0000FF;
  // Repaint only marks the area: the pixel keeps its old colour until the next pass paints it.
  inner->Repaint();
  EXPECT_EQ(vtest::BitmapPixel(image, 12, 5), 0xFFFF0000u);
  Application().ProcessMessages();
  EXPECT_EQ(vtest::BitmapPixel(image, 12, 5), 0xFF0000FFu);
  // A pass with nothing pending paints nothing, so inner's count stays at 2.
  Application().ProcessMessages();
  EXPECT_EQ(inner->Paints, 2);

  // Hidden controls do not paint; their area shows the fill.
  outer->SetVisible(false);
  Application().ProcessMessages();
  // The scene fills the area again, now without outer or inner on it.
  EXPECT_EQ(vtest::BitmapPixel(image, 12, 5), 0xFF000000u);
  EXPECT_FALSE(outer->ParentedVisible());
  EXPECT_FALSE(inner->ParentedVisible());
  // Inner keeps its own Visible flag; only its parented visibility follows outer.
  EXPECT_TRUE(inner->Visible());
}

// A swatch that can say its last paint is still what it would paint.
class THoldingSwatch : public TSwatch {
  RTL_CLASS(THoldingSwatch, TSwatch)
public:
  using TSwatch::TSwatch;
  bool Current = false;

protected:
  bool PaintIsCurrent() const override { return Current; }
};
RTL_DEFINE_CLASS(THoldingSwatch, "Test.Scene")

// A repaint of a control whose last paint holds is dropped: nothing is cleared or painted. Any
// other control in the rectangle, a control that is not current, or a canvas not wholly painted
// yet (a new size) paints as always.
TEST(Scene, ARepaintOfAControlWhoseLastPaintHoldsPaintsNothing) {
  auto scene = vtest::MakeScene(16, 8);
  auto* holding = rtl::New<THoldingSwatch>(scene.get());
  holding->SetParent(scene.get());
  holding->SetSize(8, 8);
  TSwatch* other = AddSwatch(scene.get(), scene.get());
  other->Position()->SetPoint({8, 0});
  other->SetSize(8, 8);
  Application().ProcessMessages();
  ASSERT_EQ(holding->Paints, 1);
  // From here the held control reports its paint as current, so a repaint of it alone is dropped,
  // though it stays pending until the pass.
  holding->Current = true;
  holding->Color = 0xFF0000FF; // what a paint would show now; the kept pixels stay red
  holding->Repaint();
  EXPECT_TRUE(scene->PaintPending());
  Application().ProcessMessages();
  EXPECT_FALSE(scene->PaintPending());
  EXPECT_EQ(holding->Paints, 1);
  EXPECT_EQ(vtest::BitmapPixel(*scene->Bitmap(), 2, 2), 0xFFFF0000u);

  // A rectangle across both controls paints both.
  scene->AddUpdateRect({4, 0, 12, 8});
  Application().ProcessMessages();
  EXPECT_EQ(holding->Paints, 2);
  EXPECT_EQ(other->Paints, 2);
  // Not current: painted.
  holding->Current = false;
  holding->Repaint();
  Application().ProcessMessages();
  EXPECT_EQ(holding->Paints, 3);
  // A new canvas bitmap holds nothing painted until a paint covers it whole.
  holding->Current = true;
  // Resizing the scene makes a new bitmap, so holding paints although it is current; only after
  // that full paint are its repaints dropped again.
  scene->SetSize(16, 9);
  Application().ProcessMessages();
  EXPECT_EQ(holding->Paints, 4);
  holding->Repaint();
  Application().ProcessMessages();
  EXPECT_EQ(holding->Paints, 4);
}

TEST(Scene, APaintThatRaisesReachesHandleExceptionAndLaterPaintsGoOn) {
  auto scene = vtest::MakeScene(4, 4);
  TSwatch* control = AddSwatch(scene.get(), scene.get());
  control->SetSize(4, 4);
  control->FailPaint = true;
  std::vector<std::string> reports;
  // The handler gets the exception's class name and message; it is removed right after the pass
  // because it captures a local vector.
  Application().SetOnException(
      [&](rtl::TObject*, const std::string& AClassName, const std::string& AMessage) {
        reports.push_back(AClassName + ": " + AMessage);
      });
  Application().ProcessMessages();
  Application().SetOnException(nullptr);
  EXPECT_EQ(reports, std::vector<std::string>{"EInvalidOperation: paint failed"});
  // No scene is left open on the canvas: the scene was ended even though the paint raised.
  EXPECT_EQ(scene->GetCanvas()->BeginSceneCount(), 0);
  control->FailPaint = false;
  control->Repaint();
  Application().ProcessMessages();
  EXPECT_EQ(vtest::BitmapPixel(*scene->Bitmap(), 1, 1), 0xFFFF0000u);
}

TEST(Scene, ScaleSendsTheMessageAndControlsMapPointsAndHitTests) {
  auto scene = vtest::MakeScene(10, 10);
  std::vector<float> scales;
  auto& manager = rtl::TMessageManager::DefaultManager();
  const int id = manager.SubscribeToMessage<ui::TScaleChangedMessage>(
      [&](rtl::TObject* ASender, rtl::TMessageBase* AMessage) {
        EXPECT_EQ(ASender, scene.get());
        scales.push_back(static_cast<ui::TScaleChangedMessage*>(AMessage)->Value());
      });
  // The second call with the same scale sends no message.
  scene->SetSceneScale(1.5f);
  scene->SetSceneScale(1.5f);
  manager.Unsubscribe<ui::TScaleChangedMessage>(id);
  EXPECT_EQ(scales, std::vector<float>{1.5f});
  // 10 units at scale 1.5 make 15 pixels.
  EXPECT_EQ(scene->Bitmap()->Width(), 15);
  EXPECT_EQ(scene->Bitmap()->BitmapScale(), 1.5f);
  EXPECT_EQ(scene->WindowHandle(), 0u);
  // A zero scale is refused.
  EXPECT_THROW(scene->SetSceneScale(0), rtl::EArgumentOutOfRangeException);

  TSwatch* control = AddSwatch(scene.get(), scene.get());
  control->Position()->SetPoint({3, 4});
  control->SetSize(5, 5);
  EXPECT_EQ(control->Scene(), static_cast<ui::IScene*>(scene.get()));
  EXPECT_EQ(control->Canvas(), scene->GetCanvas());
  // Points are in scene units, not pixels: local (1, 1) at position (3, 4) is (4, 5) despite the
  // scale of 1.5.
  EXPECT_EQ(control->LocalToScreen({1, 1}), (rtl::TPointF{4, 5}));
  EXPECT_EQ(control->ScreenToLocal({4, 5}), (rtl::TPointF{1, 1}));
  EXPECT_EQ(control->ObjectAtPoint({4, 5}), static_cast<ui::IControl*>(control));
  control->HitTestAnswer = false;
  // With HitTestAnswer false the control is passed over, and nothing is found at the point.
  EXPECT_EQ(control->ObjectAtPoint({4, 5}), nullptr);

  auto orphan = rtl::MakeOwned<TSwatch>(nullptr);
  EXPECT_EQ(orphan->Scene(), nullptr);
  EXPECT_EQ(orphan->Canvas(), nullptr);
  orphan->Repaint(); // nothing to add to

  // PaintTo draws into any canvas at the given place.
  rtl::TOwned<ui::TBitmap> target(rtl::New<ui::TBitmap>(8, 8));
  orphan->SetSize(2, 2);
  // The 2 x 2 control is painted into pixels 5 and 6 of the target; pixel 4 to its left keeps the
  // bitmap's initial 0, and the canvas ends its scene afterwards.
  orphan->PaintTo(target->Canvas(), {5, 5, 7, 7});
  EXPECT_EQ(vtest::BitmapPixel(*target, 5, 5), 0xFFFF0000u);
  EXPECT_EQ(vtest::BitmapPixel(*target, 4, 5), 0u);
  EXPECT_EQ(target->Canvas()->BeginSceneCount(), 0);
}

TEST(Scene, MouseEventsReachTheirHandlers) {
  auto control = rtl::MakeOwned<TSwatch>(nullptr);
  struct TListener : rtl::TObject {
    std::vector<std::string> Calls;
    void Down(rtl::TObject*, ui::TMouseButton AButton, ui::TShiftState AShift, float AX, float AY) {
      // mbRight is written as its integer value, which the expected text shows is 1.
      Calls.push_back("down " + std::to_string(int(AButton)) +
                      (AShift.Contains(ui::TShiftStateItem::ssShift) ? " shift " : " ") +
                      std::to_string(int(AX)) + "," + std::to_string(int(AY)));
    }
    void Wheel(rtl::TObject*, ui::TShiftState, int ADelta, bool& AHandled) {
      Calls.push_back("wheel " + std::to_string(ADelta));
      // The handler reports the wheel as handled through the caller's flag.
      AHandled = true;
    }
  } listener;
  control->OnMouseDown = ui::TMouseEvent(&listener, &TListener::Down);
  control->OnMouseWheel = ui::TMouseWheelEvent(&listener, &TListener::Wheel);
  control->MouseDown(ui::TMouseButton::mbRight, {ui::TShiftStateItem::ssShift}, 3, 4);
  bool handled = false;
  control->MouseWheel({}, 120, handled);
  control->MouseUp(ui::TMouseButton::mbLeft, {}, 0, 0); // no handler: nothing happens
  EXPECT_TRUE(handled);
  EXPECT_EQ(listener.Calls, (std::vector<std::string>{"down 1 shift 3,4", "wheel 120"}));
  // Two events compare equal when they bind the same object and method.
  EXPECT_TRUE(control->OnMouseDown == ui::TMouseEvent(&listener, &TListener::Down));
}

} // namespace
