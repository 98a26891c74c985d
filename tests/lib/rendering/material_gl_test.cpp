// The draw's material handling on a real context: the draw hands the material the matrices it
// names, and a 2D scene maps target pixels onto the target.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>

#include "context/Vantrel.Context.GLES.Windows.h"
#include "support/constant_material.h"
#include "support/gl_fixture.h"
#include "ui/bitmap.h"
#include "ui/texture.h"

namespace {

using namespace vantrel;

// Side of the square render target in pixels; the quad's corners and every probed pixel in the 2D
// test are derived from it, so the test stays consistent if it changes.
constexpr int32_t MaterialTargetSize = 64;

// Each test gets a fresh 64 x 64 render-target texture and a context drawing into it, made in
// SetUp and released in TearDown.
class MaterialMatrices : public vtest::ContextGLTest {
protected:
  void SetUp() override {
    ContextGLTest::SetUp();
    FTexture = MakeOwned<TTexture>();
    FTexture->SetSize(MaterialTargetSize, MaterialTargetSize);
    FTexture->SetStyle({TTextureStyle::RenderTarget});
    // The context is created over FTexture, so FTexture has to outlive FContext; TearDown releases
    // them in that order.
    FContext.reset(TContextManager::CreateFromTexture(FTexture.get(), TMultisample::None, true));
  }
  void TearDown() override {
    FContext.reset();
    FTexture.reset();
    ContextGLTest::TearDown();
  }

  // Copies the whole target into a bitmap and returns one pixel, so every call reads back the full
  // 64 x 64 image. EXPECT_TRUE rather than ASSERT_TRUE is used because gtest's ASSERT macros can
  // only appear in functions returning void.
  TAlphaColor PixelAt(int32_t AX, int32_t AY) {
    TBitmap bitmap(MaterialTargetSize, MaterialTargetSize);
    FContext->CopyToBitmap(&bitmap, TRect(0, 0, MaterialTargetSize, MaterialTargetSize));
    TBitmapData data;
    EXPECT_TRUE(bitmap.Map(TMapAccess::Read, data));
    const TAlphaColor color = data.GetPixel(AX, AY);
    bitmap.Unmap(data);
    return color;
  }

  TOwned<TTexture> FTexture;
  TOwned<TContext3D> FContext;
};

// The quad spans (0, 0) to (64, 64) in target pixels. Under cs2DScene the screen matrix must map
// those onto the whole target, so that all four corner pixels and the centre come out green.
TEST_F(MaterialMatrices, A2DSceneRectangleInTargetPixelsCoversTheTarget) {
  vtest::TConstantColorMaterial material(TAlphaColorF::Create(0, 1, 0, 1), "constant2d");
  const std::array<TPoint3D, 4> vertices{{{0, 0, 0},
                                          {MaterialTargetSize, 0, 0},
                                          {MaterialTargetSize, MaterialTargetSize, 0},
                                          {0, MaterialTargetSize, 0}}};
  // Triangles 0-1-2 and 0-2-3 cover the quad; csAllFace keeps either winding from being culled.
  const std::array<uint16_t, 6> indices{0, 1, 2, 0, 2, 3};
  // Each vertex carries a position only, at offset 0, with stride sizeof(TPoint3D).
  const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}};
  ASSERT_TRUE(FContext->BeginScene());
  // Cleared to opaque black so that any pixel the quad misses fails the green check.
  FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1, 0);
  FContext->SetContextState(TContextState::csZTestOff);
  FContext->SetContextState(TContextState::csAllFace);
  FContext->SetContextState(TContextState::cs2DScene);
  FContext->DrawPrimitives(TPrimitivesKind::Triangles, vertices.data(), indices.data(), declaration,
                           sizeof(TPoint3D), 4, 2, 6, &material, 1);
  FContext->EndScene();
  // Probes (0, 0), (63, 0), (0, 63), (63, 63) and (32, 32); a mapping off by one pixel or a
  // flipped axis would leave an edge pixel black.
  for (auto [x, y] :
       {std::pair{0, 0}, std::pair{MaterialTargetSize - 1, 0}, std::pair{0, MaterialTargetSize - 1},
        std::pair{MaterialTargetSize - 1, MaterialTargetSize - 1},
        std::pair{MaterialTargetSize / 2, MaterialTargetSize / 2}}) {
    SCOPED_TRACE(testing::Message() << x << ", " << y);
    // Opaque green, the colour the constant material was given as (0, 1, 0, 1).
    EXPECT_EQ(PixelAt(x, y), 0xFF00FF00u);
  }
  // Drops the program the draw linked for this material's vertex and pixel shader pair from the
  // context class's static program store, so it does not outlive the test.
  TVantrelContext::RemoveProgram(material.VertexShader(), material.PixelShader());
}

// No draw: only the matrices the context derives from the model and camera matrices it was handed
// are compared.
TEST_F(MaterialMatrices, A3DSceneKeepsModelCameraProjection) {
  const TMatrix3D model = TMatrix3D::CreateTranslation(TPoint3D{1, 2, 3});
  const TMatrix3D camera = TMatrix3D::CreateTranslation(TPoint3D{0, 0, -10});
  FContext->SetMatrix(model);
  FContext->SetCameraMatrix(camera);
  FContext->SetContextState(TContextState::cs3DScene);
  // The expected value uses the context's own current projection, so what is checked is the
  // composition model, then camera, then projection, not the projection's contents.
  const TMatrix3D expected = model * camera * FContext->CurrentProjectionMatrix();
  const TMatrix3D actual = FContext->CurrentModelViewProjectionMatrix();
  EXPECT_EQ(actual, expected);
  // In cs2DScene the camera and projection drop out: the product becomes the model matrix set
  // above times the screen matrix.
  FContext->SetContextState(TContextState::cs2DScene);
  EXPECT_EQ(FContext->CurrentModelViewProjectionMatrix(), model * FContext->CurrentScreenMatrix());
}

} // namespace
