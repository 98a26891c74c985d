/*
 * Renders cameras and the smooth camera controller through a real GL context and checks the
 * read-back pixels. The fixture builds a test viewport whose context looks from (0, 0, -3) at the
 * origin, hangs a root dummy on it, and tears everything down in reverse, including compiled
 * programs and registered shaders. Draw clears, sets face and depth state, renders one control (or
 * a plain green cube) and copies the frame into a bitmap, which the tests probe by single pixels
 * or by counting near-matching colours.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "context/Vantrel.Context.h"
#include "rtl/colors.h"
#include "scene/Vantrel.Camera.h"
#include "support/color_probe.h"
#include "support/gl_fixture.h"
#include "support/test_viewport.h"
#include "ui/bitmap.h"
#include "ui/shaders.h"

namespace {

using namespace vantrel;
using vtest::BitmapPixel;
using vtest::ChannelsNear;
using vtest::ViewportClearColor;
using vtest::ViewportSize;

// The design-time drawing of cameras and their controller, seen from (0, 0, -3).
class CameraDesignGL : public vtest::ContextGLTest {
protected:
  // The base GL context must exist before the viewport creates its own, and the root dummy is
  // attached to the viewport so that controls parented to it render there.
  void SetUp() override {
    ContextGLTest::SetUp();
    InitializeDefTypes();
    FViewport = MakeOwned<vtest::TTestViewport3D>();
    FViewport->CreateContext(ViewportSize, ViewportSize);
    FRoot = MakeOwned<TDummy>(nullptr);
    FRoot->SetNewViewport(FViewport.get());
    Context()->SetCameraMatrix(TMatrix3D::CreateLookAtRH({0, 0, -3}, {0, 0, 0}, {0, 1, 0}));
    Context()->SetCameraAngleOfView(45);
  }
  void TearDown() override {
    FRoot.reset();
    FViewport.reset();
    TVantrelContext::FreePrograms();
    TShaderManager::Clear();
    FinalizeDefTypes();
    ContextGLTest::TearDown();
  }

  TContext3D* Context() { return FViewport->GetContext(); }

  // Draws AControl alone and reads the image back.
  TOwned<TBitmap> Draw(TControl3D* AControl) {
    auto* context = CheckedCast<TVantrelContext>(Context());
    EXPECT_TRUE(context->BeginSceneRendering());
    Context()->Clear({TClearTarget::Color, TClearTarget::Depth}, ViewportClearColor, 1, 0);
    Context()->SetContextState(TContextState::csFrontFace);
    Context()->SetContextState(TContextState::csZTestOn);
    Context()->SetContextState(TContextState::csZWriteOn);
    // With no control, a green unit cube at the origin is drawn, so the winding can be checked
    // without any camera code.
    if (AControl)
      AControl->RenderInternal();
    else
      Context()->FillCube({0, 0, 0}, {1, 1, 1}, 1, 0xFF00FF00);
    context->EndSceneRendering();
    auto bitmap = MakeOwned<TBitmap>(ViewportSize, ViewportSize);
    Context()->CopyToBitmap(bitmap.get(), TRect(0, 0, ViewportSize, ViewportSize));
    return bitmap;
  }

  // Scans every pixel, so the count lies between 0 and ViewportSize squared.
  static int CountNear(TBitmap& ABitmap, TAlphaColor AColor) {
    int count = 0;
    for (int32_t y = 0; y < ViewportSize; ++y)
      for (int32_t x = 0; x < ViewportSize; ++x)
        count += ChannelsNear(BitmapPixel(ABitmap, x, y), AColor);
    return count;
  }

  TOwned<vtest::TTestViewport3D> FViewport;
  TOwned<TDummy> FRoot;
};

// A solid box is wound like the cube: seen from outside it fills, from inside it is culled.
TEST_F(CameraDesignGL, FillCubeShowsItsOutsideOnly) {
  // The cube's front face is 2.5 from the eye, and a 45-degree view spans about 2.5 · tan 22.5° ≈
  // 1.04 up from the centre there, more than the cube's half-size of 0.5, so the centre is covered
  // and the corner is not.
  Context()->SetMatrix(TMatrix3D::Identity());
  TOwned<TBitmap> outside = Draw(nullptr);
  EXPECT_TRUE(ChannelsNear(BitmapPixel(*outside, ViewportSize / 2, ViewportSize / 2), 0xFF00FF00));
  EXPECT_TRUE(ChannelsNear(BitmapPixel(*outside, 0, 0), ViewportClearColor));
  // From the origin, inside the cube, every face is seen from its back, so the centre shows the
  // clear colour.
  Context()->SetCameraMatrix(TMatrix3D::CreateLookAtRH({0, 0, 0}, {0, 0, 1}, {0, 1, 0}));
  TOwned<TBitmap> inside = Draw(nullptr);
  EXPECT_TRUE(ChannelsNear(BitmapPixel(*inside, ViewportSize / 2, ViewportSize / 2), ViewportClearColor));
}

TEST_F(CameraDesignGL, TheCameraDrawsItsBodyOnlyAtDesignTime) {
  auto* camera = New<TVantrelCamera>(FRoot.get());
  camera->SetParent(FRoot.get());
  struct TCase {
    const char* Name;
    bool Designing;
    NativeInt Tag;
    TAlphaColor Centre;
  };
  // Only the designing camera with tag 0 shows its body colour at the centre; tag 65534 or a
  // running camera leave the clear colour.
  for (const TCase& test :
       {TCase{"designing", true, 0, 0xFF60A799}, TCase{"hidden tag", true, 65534, ViewportClearColor},
        TCase{"running", false, 0, ViewportClearColor}}) {
    SCOPED_TRACE(test.Name);
    camera->SetDesigning(test.Designing);
    camera->SetTag(test.Tag);
    TOwned<TBitmap> image = Draw(camera);
    const TAlphaColor centre = BitmapPixel(*image, ViewportSize / 2, ViewportSize / 2);
    EXPECT_TRUE(ChannelsNear(centre, test.Centre)) << std::hex << centre;
  }

  // With a target behind it the body turns, and the camera's matrix is the context's again after.
  auto* target = New<TDummy>(FRoot.get());
  target->SetParent(FRoot.get());
  target->Position()->SetPoint({0, 0, -5});
  camera->SetTarget(target);
  camera->SetDesigning(true);
  camera->SetTag(0);
  TOwned<TBitmap> turned = Draw(camera);
  // Once turned toward the target, either of two face colours is accepted at the centre.
  EXPECT_TRUE(ChannelsNear(BitmapPixel(*turned, ViewportSize / 2, ViewportSize / 2), 0xFF60A799) ||
              ChannelsNear(BitmapPixel(*turned, ViewportSize / 2, ViewportSize / 2), 0xFF9C60A7));
  EXPECT_EQ(Context()->CurrentMatrix(), camera->AbsoluteMatrix());
}

TEST_F(CameraDesignGL, TheControllerDrawsTwoWireCubesAndSwallowsDrawingErrors) {
  auto* controller = New<TVantrelSmoothCameraController>(FRoot.get());
  controller->SetParent(FRoot.get());
  // The controller spans 8 units and is disabled, so no timer step changes it between draws; with
  // ShowController unset it leaves no white or red pixels.
  controller->SetWidth(8);
  controller->SetHeight(8);
  controller->SetDepth(8);
  controller->SetEnabled(false);
  TOwned<TBitmap> hidden = Draw(controller);
  EXPECT_EQ(CountNear(*hidden, 0xFFFFFFFF) + CountNear(*hidden, 0xFFFF0000), 0);

  controller->SetShowController(true);
  TOwned<TBitmap> shown = Draw(controller);
  EXPECT_GT(CountNear(*shown, 0xFFFFFFFF), 10);
  EXPECT_GT(CountNear(*shown, 0xFFFF0000), 10);
  // Only edges are drawn, so the centre still shows the clear colour.
  EXPECT_TRUE(ChannelsNear(BitmapPixel(*shown, ViewportSize / 2, ViewportSize / 2), ViewportClearColor));

  // A colour material that cannot compile: the controller's drawing fails inside and the frame
  // goes on.
  FViewport.reset();
  TVantrelContext::FreePrograms();
  TShaderManager::Clear();
  TContextShaderSource broken;
  broken.Arch = TContextShaderArch::GLSL;
  const std::string code = "#version 430\nthis is no shader\n";
  broken.Code.assign(code.begin(), code.end());
  TShaderManager::RegisterShaderFromData("color.fvs", TContextShaderKind::VertexShader, "", {broken});
  FViewport = MakeOwned<vtest::TTestViewport3D>();
  FViewport->CreateContext(ViewportSize, ViewportSize);
  FRoot->SetNewViewport(FViewport.get());
  TOwned<TBitmap> failed;
  EXPECT_NO_THROW(failed = Draw(controller));
  // ASSERT stops the test before a null bitmap would be read.
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(CountNear(*failed, 0xFFFFFFFF), 0); // the drawing did fail
}

} // namespace
