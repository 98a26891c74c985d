/*
 * Tests two parts of the viewport helpers: how the rendering diagnostics average frame times, and
 * how the render list and the renderability test pick controls. The diagnostics cases step a fake
 * clock through 30 frames, so that the 30th AddFrame closes a measuring window. The render-list
 * fixture keeps a root dummy that owns every control made through Add. It also keeps a frustum
 * from a camera at (0, 0, 25) looking along -Z. SetUp and TearDown pair InitializeControl and
 * FinalizeControl around the root's lifetime.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rendering/Vantrel.Viewport.Helpers.h"
#include "rtl/classes.h"
#include "scene/Vantrel.Control.h"
#include "scene/Vantrel.SkyBox.h"
#include "support/fake_clock.h"

namespace helperstest {

// A concrete control of the framework's own base class. The renderability cases show that outside
// the frustum it behaves differently from a plain TControl3D or a TDummy.
class TBox : public vantrel::TVantrelControl {
  RTL_CLASS(TBox, vantrel::TVantrelControl)
public:
  using TVantrelControl::TVantrelControl;
};
RTL_DEFINE_CLASS(TBox, "Test.Helpers")

} // namespace helperstest

namespace {

using namespace vantrel;
using helperstest::TBox;

TEST(RenderingDiagnostics, AveragesEveryThirtyFramesAndNeverDividesByZero) {
  struct TCase {
    const char* Name;
    int64_t FrameMs;
    float Time, Fps;
  };
  // 30 frames of 2 ms make 60 ms in total, so the average is 60 / 30 = 2 ms and the rate is 1000 /
  // 2 = 500 frames a second.
  const TCase cases[] = {
      {"2 ms frames", 2, 2, 500},
      // Whole milliseconds are 0 and so are the ticks: the rate is 0, not infinite.
      {"frames of no measurable time", 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    vtest::TFakeClock clock;
    TRenderingDiagnostics diagnostics;
    // Each frame restarts the stopwatch and then moves the fake clock, so AddFrame reads exactly
    // FrameMs; only the 30th call reports a finished window.
    for (int frame = 1; frame <= 30; ++frame) {
      diagnostics.FrameTimeWatch = TStopwatch::StartNew();
      clock.Jump(c.FrameMs);
      EXPECT_EQ(diagnostics.AddFrame(), frame == 30);
    }
    EXPECT_FLOAT_EQ(diagnostics.AverageFrameTime, c.Time);
    EXPECT_FLOAT_EQ(diagnostics.AverageFramesPerSecond, c.Fps);
    EXPECT_EQ(diagnostics.TotalFrames, 30);
    EXPECT_EQ(diagnostics.TotalFrameTimeInMS, 30 * c.FrameMs);
    // The window's frame count goes back to zero once the 30th frame is added, so the next window
    // starts empty.
    EXPECT_EQ(diagnostics.MeasureFrameCount, 0);
  }
  // Frames under a millisecond: the rate comes from the ticks.
  TRenderingDiagnostics diagnostics;
  // Preloads 29 frames of 5,000 ticks each, so this one AddFrame closes the window of 30. At ten
  // million ticks a second, 145,000 ticks over 30 frames is about 4,833 ticks a frame, or about
  // 2,069 frames a second. The whole milliseconds stay 0.
  diagnostics.TotalFrames = 29;
  diagnostics.MeasureFrameCount = 29;
  diagnostics.MeasureFrameTicks = 29 * 5'000;
  ASSERT_TRUE(diagnostics.AddFrame());
  EXPECT_EQ(diagnostics.AverageFrameTime, 0);
  EXPECT_NEAR(diagnostics.AverageFramesPerSecond, 1e7 / (29 * 5'000 / 30.0), 1);
}

class RenderListTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeControl();
    // The root owns every control that Add makes, so resetting it in TearDown frees the whole tree
    // before FinalizeControl.
    FRoot.reset(New<TDummy>(nullptr));
    // A camera at (0, 0, 25) looking along -Z.
    FFrustum = TVantrelFrustum::Create(45, 1, 0.1f, 1000, {0, 0, 25}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
  }
  void TearDown() override {
    FRoot.reset();
    FinalizeControl();
  }

  // The owner is always the root, while the parent can be any control, so freeing a parent is
  // never what frees its children here.
  template <class T> T* Add(TFmxObject* AParent, const TPoint3D& APosition = {}) {
    T* control = New<T>(FRoot.get());
    control->Position()->SetPoint(APosition);
    control->SetParent(AParent);
    return control;
  }

  TOwned<TDummy> FRoot;
  TVantrelFrustum FFrustum;
};

TEST_F(RenderListTest, SkyBoxesFirstAndInvisibleGroupsHideTheirChildren) {
  // The real class: the helpers look the sky box up by name once and keep it for the process, so
  // a stand-in under its name would go unrecognised after any test that registered the real one.
  InitializeSkyBox();
  // The tree: a holds shown, group holds hidden, and the sky box is added last, directly under the
  // root.
  auto* a = Add<TBox>(FRoot.get());
  auto* group = Add<TBox>(FRoot.get());
  auto* hidden = Add<TBox>(group);
  auto* shown = Add<TBox>(a);
  auto* sky = Add<TVantrelSkyBox>(FRoot.get());
  group->SetVisible(false);
  std::vector<TControl3D*> list;
  BuildRenderList(FRoot.get(), list, true);
  // The sky box leads although it was added last. The hidden group is itself listed but its child
  // is not. The child of a is flattened into this list right after a, so a's own rendering list
  // stays empty.
  EXPECT_EQ(list, (std::vector<TControl3D*>{sky, a, shown, group}));
  EXPECT_TRUE(a->RenderingList().empty());
  (void)hidden;

  // The list is rebuilt rather than appended to, and with false it holds only the root's direct
  // children, so shown drops out.
  BuildRenderList(FRoot.get(), list, false);
  EXPECT_EQ(list, (std::vector<TControl3D*>{sky, a, group}));
  FinalizeSkyBox();
}

TEST_F(RenderListTest, RenderableByKindVisibilityAndCulling) {
  auto* near = Add<TBox>(FRoot.get());
  // x = 1000 lies far outside the 45-degree frustum seen from (0, 0, 25).
  auto* far = Add<TBox>(FRoot.get(), {1000, 0, 0});
  auto* plainFar = Add<TControl3D>(FRoot.get(), {1000, 0, 0});
  auto* dummyFar = Add<TDummy>(FRoot.get(), {1000, 0, 0});
  auto* hidden = Add<TBox>(FRoot.get());
  hidden->SetVisible(false);
  auto* hiddenLocked = Add<TBox>(FRoot.get());
  hiddenLocked->SetVisible(false);
  hiddenLocked->SetLocked(true);
  const TComponentState running;
  const TComponentState designing{TComponentStateItem::csDesigning};
  struct TCase {
    const char* Name;
    TControl3D* Control;
    TComponentState State;
    bool Culling, Expected;
  };
  // Designing overrides both culling and invisibility, except for a locked control. A plain
  // TControl3D far away is never renderable, even with culling off. A dummy always is.
  const TCase cases[] = {
      {"inside", near, running, true, true},
      {"outside, culling on", far, running, true, false},
      {"outside, culling off", far, running, false, true},
      {"outside, designing", far, designing, true, true},
      {"plain control outside, culling on", plainFar, running, true, false},
      {"plain control outside, culling off", plainFar, running, false, false},
      {"dummy outside", dummyFar, running, true, true},
      {"invisible", hidden, running, true, false},
      {"invisible, designing", hidden, designing, true, true},
      {"invisible and locked, designing", hiddenLocked, designing, true, false},
      {"nil", nullptr, running, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBoundingBox bounds;
    EXPECT_EQ(TVantrelRenderingHelper::Renderable(c.Control, FFrustum, c.State, bounds, c.Culling, true),
              c.Expected);
  }
  // A framework control that asks not to be tested is drawn wherever it is.
  far->SetFrustumCullingCheck(false);
  TBoundingBox bounds;
  EXPECT_TRUE(TVantrelRenderingHelper::Renderable(far, FFrustum, running, bounds, true, true));
  // The bounds are filled even when the test is skipped: a box at x = 1000 with a half extent of
  // 0.5 gives Right = 1000.5.
  EXPECT_FLOAT_EQ(bounds.Right, 1000.5f);
  // Helpers never grow the scene bounds.
  TBoundingBox sceneBounds;
  // Even a control that counts as renderable leaves the scene bounds at their default value.
  TVantrelRenderingHelper::UpdateSceneBounds(dummyFar, running, sceneBounds);
  EXPECT_EQ(sceneBounds, TBoundingBox());
}

} // namespace
