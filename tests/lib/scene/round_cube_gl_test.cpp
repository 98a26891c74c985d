// The rounded cube control on a real context: it draws its own mesh scaled to its size through
// its material source, and its silhouette is the rounded square.

#include <gtest/gtest.h>

#include "context/Vantrel.Context.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "scene/Vantrel.Control.h"
#include "support/constant_material.h"
#include "support/gl_fixture.h"
#include "support/test_viewport.h"
#include "ui/bitmap.h"
#include "ui/objects3d.h"

namespace roundcubegl {

// A source whose material fills with one colour.
class TConstantSource : public ui::TMaterialSource {
  // The class is registered under the name "Test.RoundCubeGL".
  RTL_CLASS(TConstantSource, ui::TMaterialSource)
public:
  using TMaterialSource::TMaterialSource;

protected:
  // Each call builds a new constant material filled with opaque (1, 0, 0, 1). The tests below read
  // its covered pixels back as 0xFFFF0000.
  rtl::TOwned<ui::TMaterial> CreateMaterial() override {
    return rtl::TOwned<ui::TMaterial>(
        new vtest::TConstantColorMaterial(rtl::TAlphaColorF::Create(1, 0, 0, 1), "roundcube"));
  }
};
RTL_DEFINE_CLASS(TConstantSource, "Test.RoundCubeGL")

} // namespace roundcubegl

namespace {

using namespace vantrel;
using roundcubegl::TConstantSource;
using vtest::ViewportSize;

// Each test gets a fresh offscreen viewport, ViewportSize pixels square, and a dummy root attached
// to it. Controls created under the root draw into that viewport's context.
class RoundCubeGL : public vtest::ContextGLTest {
protected:
  void SetUp() override {
    ContextGLTest::SetUp();
    // Controls are initialised before any control is made. TearDown finalises them only after the
    // root and viewport are gone.
    InitializeControl();
    FViewport = MakeOwned<vtest::TTestViewport3D>();
    FViewport->CreateContext(ViewportSize, ViewportSize);
    FRoot = MakeOwned<TDummy>(nullptr);
    FRoot->SetNewViewport(FViewport.get());
  }
  void TearDown() override {
    // The root is released before the viewport because it was handed the viewport's raw pointer.
    FRoot.reset();
    FViewport.reset();
    FinalizeControl();
    ContextGLTest::TearDown();
  }

  TVantrelContext* Context() { return CheckedCast<TVantrelContext>(FViewport->GetContext()); }

  // Draws AControl face-on (looking down -Z) with a projection that maps the unit box onto the
  // whole target, and reads the target back, top row first.
  TOwned<TBitmap> Draw(TControl3D* AControl, TAlphaColor ABackground = 0xFF000000) {
    TVantrelContext* context = Context();
    EXPECT_TRUE(context->BeginScene());
    // Colour is cleared to the background, depth to 1 and stencil to 0.
    context->Clear({TClearTarget::Color, TClearTarget::Depth}, ABackground, 1, 0);
    context->SetContextState(TContextState::cs3DScene);
    context->SetContextState(TContextState::csZTestOn);
    // With an identity camera, the projection maps X and Y of ±0.5 onto the target edges, since
    // 0.5 × 2 = 1. The negative Y factor mirrors the image vertically. Z from -0.5 to 0.5 becomes
    // 0.25 to -0.25, inside the clip range.
    context->SetCameraMatrix(TMatrix3D::Identity());
    context->SetProjectionMatrix(TMatrix3D::CreateScaling({2, -2, -0.5f}));
    // RenderInternal draws the control on its own, without a scene walk from the root.
    AControl->RenderInternal();
    context->EndScene();
    auto bitmap = MakeOwned<TBitmap>(ViewportSize, ViewportSize);
    // The read-back comes after EndScene, so the copy holds the finished frame.
    context->CopyToBitmap(bitmap.get(), TRect(0, 0, ViewportSize, ViewportSize));
    return bitmap;
  }

  // The bitmap is mapped for each pixel and unmapped before returning. EXPECT is used rather than
  // ASSERT because gtest's ASSERT needs a void function.
  static TAlphaColor Pixel(const TOwned<TBitmap>& ABitmap, int32_t AX, int32_t AY) {
    TBitmapData data;
    EXPECT_TRUE(ABitmap->Map(TMapAccess::Read, data));
    const TAlphaColor color = data.GetPixel(AX, AY);
    ABitmap->Unmap(data);
    return color;
  }

  TOwned<vtest::TTestViewport3D> FViewport;
  TOwned<TDummy> FRoot;
};

// The default rounded cube fills the unit box. Face-on, its rounded corners leave the four target
// corners at the black clear colour, while the side midpoints and the centre are covered.
TEST_F(RoundCubeGL, FaceOnTheCornersOfTheBoundingSquareStayEmptyAndTheEdgeMidpointsAreCovered) {
  auto* source = New<TConstantSource>(FRoot.get());
  auto* cube = New<ui::TRoundCube>(FRoot.get());
  cube->SetParent(FRoot.get());
  cube->SetMaterialSource(source);
  TOwned<TBitmap> image = Draw(cube);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{ViewportSize - 1, 0}, std::pair{0, ViewportSize - 1},
                      std::pair{ViewportSize - 1, ViewportSize - 1}}) {
    SCOPED_TRACE(testing::Message() << "corner " << x << ", " << y);
    EXPECT_EQ(Pixel(image, x, y), 0xFF000000u);
  }
  for (auto [x, y] :
       {std::pair{ViewportSize / 2, 0}, std::pair{0, ViewportSize / 2},
        std::pair{ViewportSize / 2, ViewportSize - 1}, std::pair{ViewportSize - 1, ViewportSize / 2},
        std::pair{ViewportSize / 2, ViewportSize / 2}}) {
    SCOPED_TRACE(testing::Message() << "edge " << x << ", " << y);
    EXPECT_EQ(Pixel(image, x, y), 0xFFFF0000u);
  }
  // The context's program for this material's vertex and pixel shader pair is removed before the
  // source is freed with the root. The cast reaches the shader accessors on TCustomMaterial.
  TVantrelContext::RemoveProgram(
      static_cast<ui::TCustomMaterial*>(source->GetMaterial())->VertexShader(),
      static_cast<ui::TCustomMaterial*>(source->GetMaterial())->PixelShader());
}

TEST_F(RoundCubeGL, SizeScalesTheDrawAndTheBoxAndAFreedSourceIsForgotten) {
  auto* source = New<TConstantSource>(FRoot.get());
  auto* cube = New<ui::TRoundCube>(FRoot.get());
  cube->SetParent(FRoot.get());
  cube->SetMaterialSource(source);
  // Width and height of 0.5 shrink the silhouette to the middle half of the target. The pixel two
  // rows from the top stays background, while the centre is covered.
  cube->SetWidth(0.5f);
  cube->SetHeight(0.5f);
  cube->SetDepth(2);
  TOwned<TBitmap> image = Draw(cube);
  EXPECT_EQ(Pixel(image, ViewportSize / 2, 2), 0xFF000000u) << "half as tall";
  EXPECT_EQ(Pixel(image, ViewportSize / 2, ViewportSize / 2), 0xFFFF0000u);
  // The draw leaves the context's current matrix as the size scaling followed by the absolute
  // matrix.
  EXPECT_EQ(Context()->CurrentMatrix(), TMatrix3D::CreateScaling({0.5f, 0.5f, 2}) * cube->AbsoluteMatrix());
  cube->Position()->SetPoint({1, 0, 0});
  // At X = 1 with width 0.5, the box spans 1 ± 0.25, that is 0.75 to 1.25, and its depth spans the
  // full 2.
  const TBoundingBox box = cube->GetAbsoluteBoundingBox();
  EXPECT_FLOAT_EQ(box.Left, 0.75f);
  EXPECT_FLOAT_EQ(box.Right, 1.25f);
  EXPECT_FLOAT_EQ(box.Far - box.Near, 2);
  TVantrelContext::RemoveProgram(
      static_cast<ui::TCustomMaterial*>(source->GetMaterial())->VertexShader(),
      static_cast<ui::TCustomMaterial*>(source->GetMaterial())->PixelShader());
  // Freeing the source clears the cube's reference to it.
  source->Free();
  EXPECT_EQ(cube->MaterialSource(), nullptr);
}

// The default material's own apply gives the plain (non-instanced) draw its one instance from the
// context's current matrix, so a Lambert source covers the same silhouette.
TEST_F(RoundCubeGL, ALambertSourceDrawsTheSameSilhouetteWithoutInstancing) {
  auto* source = New<TVantrelLambertMaterialSource>(FRoot.get());
  source->SetUseTexturing(false);
  source->SetEmissive(0xFFFFFFFF);
  auto* cube = New<ui::TRoundCube>(FRoot.get());
  cube->SetParent(FRoot.get());
  cube->SetMaterialSource(source);
  // Only coverage is checked for this material. Corners must equal the blue background exactly,
  // and covered points need only differ from it, since the lit colour is not asserted.
  constexpr TAlphaColor background = 0xFF0000FF;
  TOwned<TBitmap> image = Draw(cube, background);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{ViewportSize - 1, 0}, std::pair{0, ViewportSize - 1},
                      std::pair{ViewportSize - 1, ViewportSize - 1}}) {
    SCOPED_TRACE(testing::Message() << "corner " << x << ", " << y);
    EXPECT_EQ(Pixel(image, x, y), background);
  }
  for (auto [x, y] :
       {std::pair{ViewportSize / 2, 0}, std::pair{0, ViewportSize / 2},
        std::pair{ViewportSize / 2, ViewportSize - 1}, std::pair{ViewportSize - 1, ViewportSize / 2},
        std::pair{ViewportSize / 2, ViewportSize / 2}}) {
    SCOPED_TRACE(testing::Message() << "edge " << x << ", " << y);
    EXPECT_NE(Pixel(image, x, y), background);
  }
  // The material forgets its program when freed, before the caches go.
  source->Free();
  // The context's program cache and the shader manager are emptied, so no program outlives this
  // test.
  TVantrelContext::FreePrograms();
  TShaderManager::Clear();
}

} // namespace
