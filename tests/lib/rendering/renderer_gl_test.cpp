/*
 * These tests drive renderers against a live GL context and check the result pixel by pixel. Each
 * renderer is built by Make, then runs a frame through BeginMainRenderPass, a phase, and the
 * matching End calls. Its textures are then read back with ReadTexture and indexed by
 * ReadBackPixel. Further cases cover the translucent blend table, resizing, clamped settings,
 * renderers with no context, the composite texture event, and TRendererRef becoming nil when its
 * renderer is destroyed.
 */
#include <epoxy/gl.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rendering/Vantrel.Renderer.h"
#include "rtl/exceptions.h"
#include "support/gl_fixture.h"

namespace {

using namespace vantrel;
using vtest::ReadTexture;
using vtest::TRGBA8;

// Width and height of every target that Make creates. Pixel (2,2) lies inside the 8x8 patch
// DrawFrame clears, while (12,12) and (12,2) lie outside it because x = 12 ≥ 8.
constexpr int RendererTargetSize = 16;
const TAlphaColorF OpaqueRed = TAlphaColorF::Create(1, 0, 0, 1);
const TAlphaColorF Blue = TAlphaColorF::Create(0, 0, 1, 1);
constexpr TRGBA8 RedPixel{255, 0, 0, 255};
constexpr TRGBA8 BluePixel{0, 0, 255, 255};
constexpr TRGBA8 GreenPixel{0, 255, 0, 255};
// Transparent black, which is what an untouched translucent target is expected to read back as.
constexpr TRGBA8 Clear{0, 0, 0, 0};

TRGBA8 ReadBackPixel(const std::vector<TRGBA8>& APixels, int AX, int AY) {
  // Row-major lookup with a row length of RendererTargetSize. For example, (12,2) gives index
  // 2*16+12 = 44. The size_t casts do the arithmetic unsigned.
  return APixels[size_t(AY) * RendererTargetSize + size_t(AX)];
}

class RendererGL : public vtest::ContextGLTest {
protected:
  // Builds a renderer with no owner and an empty composite texture event. Multisampling is turned
  // off so readback gives exact pixels. Resize to 16x16 at scale 1 is what creates the shared
  // context and targets; without it the context stays null, as WithoutContextThePhasesDoNothing
  // shows.
  template <class TKind> TOwned<TKind> Make(TRendererFlags AFlags = {}) {
    TOwned<TKind> renderer = MakeOwned<TKind>("Test", nullptr, AFlags, TOnRendererCreateCompositeTexture{});
    renderer->SetMultisample(TMultisample::None);
    renderer->Resize(TPoint{RendererTargetSize, RendererTargetSize}, 1);
    renderer->Apply();
    return renderer;
  }

  // One frame: the opaque phase clears to the renderer's colour, and the scene is a green patch
  // over the lower left quarter drawn into whatever the phase bound.
  static void DrawFrame(TRenderer& ARenderer) {
    ARenderer.BeginMainRenderPass(TMatrix3D::Identity(), 45);
    // A fatal assertion inside this void helper only returns from DrawFrame. The calling test
    // keeps running, and its pixel checks then report the failure.
    ASSERT_TRUE(ARenderer.BeginOpaqueRendering());
    glEnable(GL_SCISSOR_TEST);
    // The scissor box starts at GL's window origin and covers 8x8 pixels, so only that quarter
    // receives the green clear.
    glScissor(0, 0, RendererTargetSize / 2, RendererTargetSize / 2);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Disabled again so that later clears issued by the renderer are not clipped to the quarter.
    glDisable(GL_SCISSOR_TEST);
    ARenderer.EndOpaqueRendering();
    ARenderer.EndMainRenderPass();
  }
};

TEST_F(RendererGL, LegacyRendererDrawsIntoItsCompositeTexture) {
  auto renderer = Make<TLegacyRenderer>();
  renderer->SetColor(OpaqueRed);
  DrawFrame(*renderer);
  const auto pixels = ReadTexture(renderer->GetCompositeTexture()->Texture());
  EXPECT_EQ(ReadBackPixel(pixels, 2, 2), GreenPixel);
  // Outside the patch, the phase's clear to the renderer colour shows through.
  EXPECT_EQ(ReadBackPixel(pixels, 12, 12), RedPixel);
  EXPECT_EQ(ReadBackPixel(pixels, 12, 2), RedPixel);
}

TEST_F(RendererGL, ForwardRendererDrawsIntoTheGBuffer) {
  auto renderer = Make<TForwardRenderer>();
  renderer->SetColor(Blue);
  DrawFrame(*renderer);
  // With a G-buffer, the opaque phase binds the albedo target, so the clear colour and the patch
  // land there.
  const auto albedo = ReadTexture(renderer->GetAlbedoTexture());
  EXPECT_EQ(ReadBackPixel(albedo, 2, 2), GreenPixel);
  EXPECT_EQ(ReadBackPixel(albedo, 12, 12), BluePixel);
  // Outside the scene the position, normals and emissive targets stay transparent black, not the
  // clear colour; the scene reaches every target the phase prepared.
  for (TVantrelTexture* texture :
       {renderer->GetPositionTexture(), renderer->GetNormalsTexture(), renderer->GetEmissiveTexture()}) {
    const auto pixels = ReadTexture(texture);
    // Summing R, G and B means any nonzero colour channel fails. Alpha is not checked here.
    EXPECT_EQ(ReadBackPixel(pixels, 12, 12).R + ReadBackPixel(pixels, 12, 12).G +
                  ReadBackPixel(pixels, 12, 12).B,
              0);
    // Green = 255 inside the patch in every target shows that the one scissored clear reached all
    // the bound draw buffers.
    EXPECT_EQ(ReadBackPixel(pixels, 2, 2).G, 255);
  }
  // The composite texture is left for the composite step.
  EXPECT_NE(ReadBackPixel(ReadTexture(renderer->GetCompositeTexture()->Texture()), 2, 2), GreenPixel);
}

TEST_F(RendererGL, TranslucentPhaseDrawsIntoTheTranslucentAlbedo) {
  auto renderer = Make<TForwardRenderer>();
  renderer->SetColor(Blue);
  DrawFrame(*renderer);
  // The cast reaches the context's translucent flag, which is only exposed on TVantrelContext.
  auto* context = dynamic_cast<TVantrelContext*>(renderer->GetSharedContext());
  renderer->BeginMainRenderPass(TMatrix3D::Identity(), 45);
  ASSERT_TRUE(renderer->BeginTranslucentRendering());
  EXPECT_TRUE(context->GetTranslucentRendering());
  glEnable(GL_SCISSOR_TEST);
  // Origin (8,8) and size 8x8 select the upper-right quarter, which does not overlap the opaque
  // patch.
  glScissor(RendererTargetSize / 2, RendererTargetSize / 2, RendererTargetSize / 2, RendererTargetSize / 2);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  renderer->EndTranslucentRendering();
  renderer->EndMainRenderPass();
  EXPECT_FALSE(context->GetTranslucentRendering());

  const auto translucent = ReadTexture(renderer->GetTranslucentAlbedoTexture());
  EXPECT_EQ(ReadBackPixel(translucent, 12, 12), GreenPixel);
  EXPECT_EQ(ReadBackPixel(translucent, 2, 2), Clear);
  // The opaque result stays where the opaque phase left it.
  const auto albedo = ReadTexture(renderer->GetAlbedoTexture());
  EXPECT_EQ(ReadBackPixel(albedo, 2, 2), GreenPixel);
  EXPECT_EQ(ReadBackPixel(albedo, 12, 12), BluePixel);
}

TEST_F(RendererGL, TranslucentPhaseSetsThePerBufferBlendTable) {
  auto renderer = Make<TForwardRenderer>();
  auto* context = dynamic_cast<TVantrelContext*>(renderer->GetSharedContext());
  renderer->BeginMainRenderPass(TMatrix3D::Identity(), 45);
  ASSERT_TRUE(renderer->BeginTranslucentRendering());
  struct TRow {
    GLint SrcRGB, DstRGB, SrcAlpha, DstAlpha;
  };
  const TRow sum{GL_ONE, GL_ONE, GL_ONE, GL_ONE};
  // Draw buffer 1 uses ONE / ONE_MINUS_SRC_COLOR for colour and ONE / ONE_MINUS_SRC_ALPHA for
  // alpha. Buffers 0 and 2 to 4 add source and destination.
  const TRow rows[5] = {sum, {GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, sum, sum, sum};
  for (GLuint index = 0; index < 5; ++index) {
    SCOPED_TRACE(index);
    TRow actual{};
    // The indexed query reads the blend state for one draw buffer. The plain glGetIntegerv would
    // return only buffer 0's state.
    glGetIntegeri_v(GL_BLEND_SRC_RGB, index, &actual.SrcRGB);
    glGetIntegeri_v(GL_BLEND_DST_RGB, index, &actual.DstRGB);
    glGetIntegeri_v(GL_BLEND_SRC_ALPHA, index, &actual.SrcAlpha);
    glGetIntegeri_v(GL_BLEND_DST_ALPHA, index, &actual.DstAlpha);
    EXPECT_EQ(actual.SrcRGB, rows[index].SrcRGB);
    EXPECT_EQ(actual.DstRGB, rows[index].DstRGB);
    EXPECT_EQ(actual.SrcAlpha, rows[index].SrcAlpha);
    EXPECT_EQ(actual.DstAlpha, rows[index].DstAlpha);
    EXPECT_TRUE(glIsEnabledi(GL_BLEND, index));
  }
  renderer->EndTranslucentRendering();
  renderer->EndMainRenderPass();
  EXPECT_FALSE(context->GetTranslucentRendering());
  // Ending the phase turns blending off again, checked here on buffer 0.
  EXPECT_FALSE(glIsEnabledi(GL_BLEND, 0));
}

TEST_F(RendererGL, ForwardRendererWithoutGBufferDrawsIntoTheCompositeTexture) {
  // With IgnoreRenderTargets no G-buffer textures are created, so albedo is null. Selecting
  // Color_0 alone makes the frame draw straight into the composite texture.
  auto renderer =
      Make<TForwardRenderer>({TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl});
  EXPECT_EQ(renderer->GetAlbedoTexture(), nullptr);
  renderer->SetRenderTargets({TRenderTarget::Color_0});
  renderer->SetColor(OpaqueRed);
  DrawFrame(*renderer);
  const auto pixels = ReadTexture(renderer->GetCompositeTexture()->Texture());
  EXPECT_EQ(ReadBackPixel(pixels, 2, 2), GreenPixel);
  EXPECT_EQ(ReadBackPixel(pixels, 12, 12), RedPixel);
}

TEST_F(RendererGL, ResizeRecreatesOnlyOnAChange) {
  auto renderer = Make<TForwardRenderer>();
  TContext3D* context = renderer->GetSharedContext();
  TVantrelTexture* albedo = renderer->GetAlbedoTexture();
  // Resize and SetSize with the current size and scale must keep both the context and the albedo
  // texture by identity.
  renderer->Resize(TPoint{RendererTargetSize, RendererTargetSize}, 1);
  renderer->SetSize(TPoint{RendererTargetSize, RendererTargetSize});
  EXPECT_EQ(renderer->GetSharedContext(), context);
  EXPECT_EQ(renderer->GetAlbedoTexture(), albedo);

  // A real size change rebuilds the context and all six G-buffer textures at 8x4.
  renderer->SetSize(TPoint{8, 4});
  ASSERT_NE(renderer->GetSharedContext(), nullptr);
  EXPECT_EQ(renderer->GetSharedContext()->Width(), 8);
  EXPECT_EQ(renderer->GetSharedContext()->Height(), 4);
  for (TVantrelTexture* texture :
       {renderer->GetAlbedoTexture(), renderer->GetTranslucentAlbedoTexture(), renderer->GetAlphaTexture(),
        renderer->GetPositionTexture(), renderer->GetNormalsTexture(), renderer->GetEmissiveTexture()}) {
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Width(), 8);
    EXPECT_EQ(texture->Height(), 4);
  }
  EXPECT_EQ(renderer->GetEmissiveTexture()->TextureScale(), 0.25f);

  // The new scale reaches the context and the composite texture. Setting the same scale again must
  // keep the same context.
  renderer->SetScale(2);
  EXPECT_EQ(renderer->GetSharedContext()->Scale(), 2);
  EXPECT_EQ(renderer->GetCompositeTexture()->Texture()->TextureScale(), 2);
  context = renderer->GetSharedContext();
  renderer->SetScale(2);
  EXPECT_EQ(renderer->GetSharedContext(), context);
}

// These checks pin down the clamps. Translucent distance runs from 1 to 10000 with a default of
// 10, so 20000 becomes 10000. FXAA is capped at 8, emissive blur at 0..15, GI detail at 7 and
// softness at 5. Shadow strength cannot go below 0, and reflection strength is capped at 10.
TEST_F(RendererGL, SettingsClampAndReachTheContext) {
  auto renderer = Make<TCompositeRenderer>();
  auto* context = dynamic_cast<TVantrelContext*>(renderer->GetSharedContext());
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->GetTranslucentDistance(), 10);
  EXPECT_EQ(renderer->GetRenderTargets(),
            (TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2,
                            TRenderTarget::Color_3, TRenderTarget::Color_4}));
  renderer->SetTranslucentDistance(0);
  EXPECT_EQ(renderer->GetTranslucentDistance(), 1);
  EXPECT_EQ(context->GetTranslucentDistance(), 1);
  renderer->SetTranslucentDistance(20000);
  EXPECT_EQ(renderer->GetTranslucentDistance(), 10000);
  renderer->SetFXAA(9);
  EXPECT_EQ(renderer->GetFXAA(), 8);
  renderer->SetEmissiveBlur(-1);
  EXPECT_EQ(renderer->GetEmissiveBlur(), 0);
  renderer->SetEmissiveBlur(16);
  EXPECT_EQ(renderer->GetEmissiveBlur(), 15);
  renderer->SetGlobalIllumDetail(8);
  EXPECT_EQ(renderer->GetGlobalIllumDetail(), 7);
  renderer->SetGlobalIllumSoftness(6);
  EXPECT_EQ(renderer->GetGlobalIllumSoftness(), 5);
  renderer->SetShadowStrength(-1);
  EXPECT_EQ(renderer->GetShadowStrength(), 0);
  renderer->SetReflectionStrength(11);
  EXPECT_EQ(renderer->GetReflectionStrength(), 10);
}

TEST_F(RendererGL, WithoutContextThePhasesDoNothing) {
  // No Resize is called, so neither a context nor a default framebuffer exists. The Begin calls
  // must return false, and the End and Reset calls must still run without raising.
  TOwned<TForwardRenderer> renderer =
      MakeOwned<TForwardRenderer>("Bare", nullptr, TRendererFlags{}, TOnRendererCreateCompositeTexture{});
  EXPECT_EQ(renderer->GetSharedContext(), nullptr);
  EXPECT_EQ(renderer->GetDefaultFrameBuf(), nullptr);
  renderer->BeginMainRenderPass(TMatrix3D::Identity(), 45);
  EXPECT_FALSE(renderer->BeginOpaqueRendering());
  EXPECT_FALSE(renderer->BeginTranslucentRendering());
  renderer->EndTranslucentRendering();
  renderer->EndOpaqueRendering();
  renderer->EndMainRenderPass();
  renderer->Reset();
}

TEST_F(RendererGL, CompositeTextureComesFromTheEventOrFailsWithThePrefix) {
  TPoint askedSize{};
  TOwned<TLegacyRenderer> supplied =
      MakeOwned<TLegacyRenderer>("Supplied", nullptr, TRendererFlags{},
                                 [&](TObject*, const TPoint& ASize, float, TVantrelTextureBitmap*& ATexture) {
                                   askedSize = ASize;
                                   ATexture = TVantrelTextureBitmap::Create(ASize.X, ASize.Y);
                                 });
  supplied->Resize(TPoint{4, 4}, 1);
  EXPECT_EQ(askedSize, (TPoint{4, 4}));
  ASSERT_NE(supplied->GetCompositeTexture(), nullptr);
  EXPECT_EQ(supplied->GetSharedContext()->Texture(), supplied->GetCompositeTexture()->Texture());

  TOwned<TLegacyRenderer> failing = MakeOwned<TLegacyRenderer>(
      "Failing", nullptr, TRendererFlags{},
      [](TObject*, const TPoint&, float, TVantrelTextureBitmap*&) { throw Exception("no memory"); });
  try {
    failing->Resize(TPoint{4, 4}, 1);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& AError) {
    EXPECT_EQ(AError.Message(), "Failed to create renderer composite texture - no memory");
  }
  EXPECT_EQ(failing->GetSharedContext(), nullptr);
}

} // namespace

namespace {

using namespace vantrel;

// Both a TRendererRef and its copy read null once the renderer is destroyed. The post renderer's
// attached renderer also reads null.
TEST(RendererRef, ReadsNilOnceTheRendererGoes) {
  auto make = [](const char* AId) {
    return MakeOwned<TLegacyRenderer>(AId, nullptr, TRendererFlags{}, TOnRendererCreateCompositeTexture{});
  };
  TOwned<TLegacyRenderer> post = make("Post");
  TOwned<TLegacyRenderer> attached = make("Attached");
  post->SetAttachedRenderer(attached.get());
  const TRendererRef ref(attached.get());
  const TRendererRef copy = ref;
  EXPECT_EQ(post->GetAttachedRenderer(), attached.get());
  EXPECT_EQ(copy.Get(), attached.get());
  // A default-constructed ref and a null ref both read as empty.
  EXPECT_FALSE(TRendererRef().Get());
  EXPECT_FALSE(TRendererRef(nullptr).Get());

  attached.reset();
  EXPECT_EQ(post->GetAttachedRenderer(), nullptr);
  EXPECT_EQ(ref.Get(), nullptr);
  // The bool conversion agrees with Get() returning null.
  EXPECT_FALSE(copy);
}

} // namespace
