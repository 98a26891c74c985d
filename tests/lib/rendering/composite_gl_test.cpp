// The composite renderer's frame on a real viewport: the G-buffer merge of the deferred
// composite, FXAA, the internal-pass registry, settings, resizes and the lifetime of what the
// renderer creates.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "rendering/Vantrel.Controller.Passes.Deferred.Composite.h"
#include "rendering/Vantrel.Controller.Passes.FXAA.h"
#include "rendering_fixture.h"
#include "rtl/exceptions.h"
#include "rtl/messaging.h"
#include "rtl/properties.h"
#include "ui/messages.h"
#include "ui/shaders.h"

namespace {

using namespace rtest;
using vtest::FillTexture;
using vtest::TRGBA8;

// Fixture helpers over the main composite renderer. Each accessor reads the renderer's current
// objects on every call, so it sees controllers that a resize or a type change has re-made.
class CompositeGL : public CompositeRenderingGL {
protected:
  // dynamic_cast yields null when the registry holds no controller of this kind, or one of another
  // class; tests use that null to detect a missing pass.
  TVantrelRenderPassDeferredComposite* DeferredComposite() {
    return dynamic_cast<TVantrelRenderPassDeferredComposite*>(
        Main().GetInternalController(TInternalPassKind::DeferredComposite));
  }
  TVantrelRenderPassFXAA* FXAA() {
    return dynamic_cast<TVantrelRenderPassFXAA*>(Main().GetInternalController(TInternalPassKind::FXAA));
  }
  // The deferred composite's colour target. With FXAA at 0, the tests read the frame's image back
  // from it.
  TTexture* Output() { return Main().GetCompositeTexture()->Texture(); }
  // Writes one uniform value into every texel of four G-buffer layers and leaves position and
  // normals as they are. The alpha of the emissive value is always 1.
  void FillGBuffer(std::array<float, 4> AAlbedo, std::array<float, 4> AAccum, float AAlpha,
                   std::array<float, 3> AEmissive) {
    FillTexture(Main().GetAlbedoTexture(), AAlbedo);
    FillTexture(Main().GetTranslucentAlbedoTexture(), AAccum);
    FillTexture(Main().GetAlphaTexture(), {AAlpha, 0, 0, 0});
    FillTexture(Main().GetEmissiveTexture(), {AEmissive[0], AEmissive[1], AEmissive[2], 1});
  }
};

// Every G-buffer layer must have its expected internal format at the fixture's 64x64 size, and
// both framebuffers built over those layers must be complete.
TEST_F(CompositeGL, GBufferFormatsAndFrameBuffers) {
  struct TCase {
    const char* Name;
    TVantrelTexture* Texture;
    GLint Format;
  } cases[] = {{"albedo", Main().GetAlbedoTexture(), GL_RGBA8},
               {"translucent albedo", Main().GetTranslucentAlbedoTexture(), GL_RGBA16F},
               {"alpha", Main().GetAlphaTexture(), GL_R16F},
               {"position", Main().GetPositionTexture(), GL_RGBA16F},
               {"normals", Main().GetNormalsTexture(), GL_RGB16F},
               {"emissive", Main().GetEmissiveTexture(), GL_RGB8}};
  for (const TCase& c : cases) {
    // SCOPED_TRACE labels a failure with the layer's name, since all six layers are checked in one
    // loop.
    SCOPED_TRACE(c.Name);
    ASSERT_NE(c.Texture, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(c.Texture->Handle()));
    GLint format = 0, width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(format, c.Format);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 64);
  }
  // Only the horizontal wrap of the position texture is checked; clamping stops edge samples from
  // wrapping to the opposite side.
  glBindTexture(GL_TEXTURE_2D, GLuint(Main().GetPositionTexture()->Handle()));
  GLint wrap = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
  EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The default and translucent framebuffers are bound in turn. A framebuffer that is not complete
  // would make draws into it fail.
  for (TFrameBufferObject* buffer : {Main().GetDefaultFrameBuf(), Main().GetTranslucentBuf()}) {
    glBindFramebuffer(GL_FRAMEBUFFER, buffer->Handle());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// What the composite pass and the viewport publish reaches the values it names; the pass's six
// textures read back the renderer's own and are never written to a form.
TEST_F(CompositeGL, PublishedPropertiesReachWhatTheyName) {
  CompositeFrame(); // gives the pass its inputs
  TVantrelRenderPassDeferredComposite* composite = DeferredComposite();
  const std::pair<const char*, TTexture*> textures[] = {
      {"Albedo", Main().GetAlbedoTexture()},   {"TranslucentAlbedo", Main().GetTranslucentAlbedoTexture()},
      {"Alpha", Main().GetAlphaTexture()},     {"Position", Main().GetPositionTexture()},
      {"Normals", Main().GetNormalsTexture()}, {"Emissive", Main().GetEmissiveTexture()}};
  for (const auto& [name, texture] : textures) {
    SCOPED_TRACE(name);
    // Looks the property up by its published name. A null means the pass's class does not publish
    // that name.
    const rtl::TPropInfo* prop = rtl::GetPropInfo(composite->ClassType(), name);
    ASSERT_NE(prop, nullptr);
    ASSERT_NE(texture, nullptr);
    // The getter must hand back the very object the renderer holds, compared by pointer.
    EXPECT_EQ(rtl::GetPropValue(composite, name).AsObject(), texture);
    // IsStored returning false keeps these runtime textures out of what is saved for the pass.
    EXPECT_FALSE(prop->IsStored(composite));
  }
  const rtl::TPropInfo* gi = rtl::GetPropInfo(composite->ClassType(), "GlobalIllumPass");
  ASSERT_NE(gi, nullptr);
  // GlobalIllumPass is published as a reference to another object rather than as an owned value.
  EXPECT_EQ(gi->Style, rtl::TPropStyle::Reference);

  // Each row writes a published property through the generic property API, then checks with its
  // own lambda what the typed getter now returns.
  struct TRow {
    const char* Name;
    rtl::TObject* Instance;
    rtl::TValue Value;
    std::function<bool()> Reached;
  };
  // Worked clamp: EmissiveBlur written as 20 reads back as 15. FogColorF given as float RGBA
  // (0,0,1,1) reaches the viewport as the packed colour 0xFF0000FF, with alpha in the top byte and
  // blue in the lowest.
  const TRow rows[] = {
      {"Saturation", composite, rtl::TValue::From(TPoint3D{0.25f, 0.5f, 0.75f}),
       [&] {
         return composite->GetSaturation() == TPoint3D{0.25f, 0.5f, 0.75f};
       }},
      {"EmissiveBlur", composite, rtl::TValue::From<int32_t>(20),
       [&] { return composite->GetEmissiveBlur() == 15; }},
      {"FogColorF", &Viewport(), rtl::TValue::From(TAlphaColorF{0, 0, 1, 1}),
       [&] { return Viewport().GetFogColor() == TAlphaColor(0xFF0000FF); }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    rtl::SetPropValue(row.Instance, row.Name, row.Value);
    EXPECT_TRUE(row.Reached());
  }
}

TEST_F(CompositeGL, TheMergeOfTheGBuffer) {
  // With FXAA at 0, the deferred composite's target holds the final image, so pixels are read
  // straight from Output().
  Viewport().SetFXAA(0);
  // Albedo is fixed at (0.8,0.4,0.2,1) in every case. The cases vary the translucent accumulation,
  // alpha, emissive, saturation and blur. In "translucent weight 0" the opaque albedo comes
  // through as 0.8*255=204, 0.4*255=102 and 0.2*255=51. "emissive without blur" gives the same
  // pixel, so with blur 0 the emissive adds nothing.
  struct TCase {
    const char* Name;
    std::array<float, 4> Accum;
    float Alpha;
    std::array<float, 3> Emissive;
    TPoint3D Saturation;
    int32_t EmissiveBlur;
    TRGBA8 Expected;
  } cases[] = {
      {"translucent weight 0", {0, 0, 0, 0}, 0, {0, 0, 0}, {0, 1.5f, 0}, 0, {204, 102, 51, 255}},
      {"opaque saturation 1.5", {0, 0, 0, 0}, 0, {0, 0, 0}, {1.5f, 1.5f, 0}, 0, {246, 93, 17, 255}},
      {"translucent accum", {0.1f, 0.2f, 0.1f, 0.5f}, 0.25f, {0, 0, 0}, {0, 1.5f, 0}, 0, {161, 104, 46, 255}},
      {"composite saturation 0.5",
       {0.1f, 0.2f, 0.1f, 0.5f},
       0.25f,
       {0, 0, 0},
       {0, 1.5f, 0.5f},
       0,
       {137, 108, 79, 255}},
      {"emissive without blur", {0, 0, 0, 0}, 0, {0.1f, 0.2f, 0.3f}, {0, 1.5f, 0}, 0, {204, 102, 51, 255}},
      // The emissive blur adds toneMap(e * 257 / 241) of the uniform emissive image.
      {"emissive with blur 1", {0, 0, 0, 0}, 0, {0.1f, 0.2f, 0.3f}, {0, 1.5f, 0}, 1, {255, 254, 231, 255}},
  };
  // The settings go to the viewport before the G-buffer is filled and a frame is composed. Because
  // the inputs are uniform, the centre pixel and the corner (0,63) must both match.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Viewport().SetSaturation(c.Saturation);
    Viewport().SetEmissiveBlur(c.EmissiveBlur);
    FillGBuffer({0.8f, 0.4f, 0.2f, 1}, c.Accum, c.Alpha, c.Emissive);
    CompositeFrame();
    EXPECT_TRUE(Near(TexturePixel(Output(), 32, 32), c.Expected));
    EXPECT_TRUE(Near(TexturePixel(Output(), 0, 63), c.Expected));
  }
  // Without FXAA the deferred composite attached the main renderer to itself.
  EXPECT_EQ(Main().GetAttachedRenderer(), &Main());
}

TEST_F(CompositeGL, AFlatImageComesBackFromFXAAUnchanged) {
  // One FXAA iteration over a flat image has no edges to blend, so every pixel keeps the
  // composite's 204,102,51.
  Viewport().SetFXAA(1);
  FillGBuffer({0.8f, 0.4f, 0.2f, 1}, {0, 0, 0, 0}, 0, {0, 0, 0});
  CompositeFrame();
  ASSERT_NE(FXAA(), nullptr);
  // With FXAA on, the main renderer is attached to the FXAA pass's renderer instead of to itself.
  EXPECT_EQ(Main().GetAttachedRenderer(), FXAA()->GetRenderer());
  const auto pixels = ReadTexture(FXAA()->GetFinalOutputTexture());
  for (const TRGBA8& pixel : pixels)
    ASSERT_EQ(pixel, (TRGBA8{204, 102, 51, 255}));

  // Its blending, once enabled, adds the image onto its target, which the frame then clears to
  // opaque black first: the same image comes back.
  TBlendSettings blendings = FXAA()->GetBlendings();
  blendings[0].Enabled = true;
  FXAA()->SetBlendings(blendings);
  // Asserts that enabling blending on target 0 turned DrawReplacesTarget false before the
  // cleared-target path is relied on.
  ASSERT_FALSE(FXAA()->DrawReplacesTarget());
  CompositeFrame();
  for (const TRGBA8& pixel : ReadTexture(FXAA()->GetFinalOutputTexture()))
    ASSERT_EQ(pixel, (TRGBA8{204, 102, 51, 255}));
}

// The deferred composite and FXAA draw every pixel of their targets without blending, so neither
// clears its target first: targets filled with another colour come out whole.
TEST_F(CompositeGL, FullTargetPassesDrawEveryPixelWithoutAClear) {
  Viewport().SetFXAA(1);
  FillGBuffer({0.8f, 0.4f, 0.2f, 1}, {0, 0, 0, 0}, 0, {0, 0, 0});
  CompositeFrame();
  ASSERT_NE(FXAA(), nullptr);
  // Both passes report that their draw replaces the whole target, and that report is what lets the
  // frame skip the clear.
  ASSERT_TRUE(DeferredComposite()->DrawReplacesTarget());
  ASSERT_TRUE(FXAA()->DrawReplacesTarget());
  // Magenta is written into both targets, so any pixel a pass skipped would show through.
  for (TTexture* target : {Output(), FXAA()->GetFinalOutputTexture()})
    FillTexture(target, {1, 0, 1, 1});
  {
    // TColorClearCount counts colour clears while it lives, and the block limits that to this
    // single frame.
    TColorClearCount clears;
    CompositeFrame();
    EXPECT_EQ(clears.Count(), 0);
  }
  for (TTexture* target : {Output(), FXAA()->GetFinalOutputTexture()})
    for (const TRGBA8& pixel : ReadTexture(target))
      ASSERT_EQ(pixel, (TRGBA8{204, 102, 51, 255}));
}

TEST_F(CompositeGL, FXAAIterationsAlternateTargets) {
  // Three iterations must alternate between textures. A draw into the material's own input texture
  // would read and write the same image.
  Viewport().SetFXAA(3);
  FillGBuffer({0.8f, 0.4f, 0.2f, 1}, {0, 0, 0, 0}, 0, {0, 0, 0});
  CompositeFrame(); // makes the pass runtime object
  TVantrelRenderPassFXAA* fxaa = FXAA();
  ASSERT_NE(fxaa, nullptr);
  EXPECT_EQ(fxaa->GetIterations(), 3);
  // Records each FXAA draw through OnEndRender: how many draws ran, how many had the material's
  // input texture as their current target, and the last target drawn.
  struct TRecorder : TObject {
    TVantrelRenderPassFXAA* Pass = nullptr;
    int Draws = 0;
    int SelfReads = 0;
    TTexture* LastTarget = nullptr;
    void EndRender(TObject*, TContext3D* AContext, int32_t, TRenderPass*) {
      ++Draws;
      // The event passes the base context type, so it is cast to reach GetCurrentTexture.
      auto* context = dynamic_cast<TVantrelContext*>(AContext);
      TTexture* target = context->GetCurrentTexture();
      if (target == Pass->Material()->InputTexture())
        ++SelfReads;
      LastTarget = target;
    }
  } recorder;
  recorder.Pass = fxaa;
  fxaa->OnEndRender = TRenderPassEvent(&recorder, &TRecorder::EndRender);
  CompositeFrame();
  EXPECT_EQ(recorder.Draws, 3);
  EXPECT_EQ(recorder.SelfReads, 0);
  // The last of the three draws must land in the texture the pass publishes as its final output.
  EXPECT_EQ(recorder.LastTarget, fxaa->GetFinalOutputTexture());
  // The handler is cleared before recorder leaves scope, so later frames do not call into a
  // destroyed object.
  fxaa->OnEndRender = {};

  // Setting FXAA back to 0 attaches the main renderer to itself again.
  Viewport().SetFXAA(0);
  CompositeFrame();
  EXPECT_EQ(Main().GetAttachedRenderer(), &Main());
}

TEST_F(CompositeGL, FXAAWithoutInputRaises) {
  // A material with neither an input texture nor a source has nothing to filter.
  auto material = MakeOwned<TFXAAMaterial>();
  auto* context = dynamic_cast<TVantrelContext*>(Main().GetSharedContext());
  // Apply runs inside a begun scene, so the exception must come from the missing input and not
  // from a context that has no scene.
  ASSERT_TRUE(context->BeginSceneRendering());
  try {
    material->Apply(context);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "fxaa pass - input texture empty");
  }
  // EndSceneRendering runs after the catch, so the shared context leaves the scene for the tests
  // that follow.
  context->EndSceneRendering();
}

TEST_F(CompositeGL, SettingsReachTheInternalPasses) {
  // Clamps seen here: translucent distance 0 becomes 1 and 20000 becomes 10000, and the value also
  // reaches the shared context. Emissive blur 20 becomes 15 on the composite material.
  Main().SetTranslucentDistance(0);
  EXPECT_EQ(Main().GetTranslucentDistance(), 1);
  EXPECT_EQ(dynamic_cast<TVantrelContext*>(Main().GetSharedContext())->GetTranslucentDistance(), 1);
  Main().SetTranslucentDistance(20000);
  EXPECT_EQ(Main().GetTranslucentDistance(), 10000);
  Main().SetEmissiveBlur(20);
  EXPECT_EQ(DeferredComposite()->Material()->EmissiveBlur(), 15);
  // FXAA iterations stay within 0..8. A setting of 9 reads 8 on both the renderer and the pass,
  // and -1 gives 0.
  Main().SetFXAA(9);
  EXPECT_EQ(Main().GetFXAA(), 8);
  EXPECT_EQ(FXAA()->GetIterations(), 8);
  Main().SetFXAA(-1);
  EXPECT_EQ(FXAA()->GetIterations(), 0);
  // Clamped to 7, then lowered to the largest volume the 3D texture limit holds (5 on llvmpipe's
  // 2048), which the renderer keeps.
  Main().SetGlobalIllumDetail(9);
  EXPECT_EQ(Main().GetGlobalIllumDetail(), 5);
  // Softness 6 reads back as 5 and shadow strength 12 as 10, the upper bounds these setters keep.
  Main().SetGlobalIllumSoftness(6);
  EXPECT_EQ(Main().GetGlobalIllumSoftness(), 5);
  Main().SetShadowStrength(12);
  EXPECT_EQ(Main().GetShadowStrength(), 10);
  // Saturation is not clamped: a component of 2 reaches the material as given.
  Main().SetSaturation({0.5f, 1, 2});
  EXPECT_EQ(DeferredComposite()->Material()->Saturation(), (TPoint3D{0.5f, 1, 2}));
}

TEST_F(CompositeGL, WithoutTheCompositeControllerThereIsNoFXAAAndCompositeRaises) {
  // IgnoreCompositeCtrl builds a forward renderer without the composite controller. The callback
  // for creating a composite texture is empty.
  auto renderer =
      MakeOwned<TForwardRenderer>("R", &Viewport(), TRendererFlags{TRendererFlag::IgnoreCompositeCtrl},
                                  TOnRendererCreateCompositeTexture{});
  // Resize, then Apply, build the renderer so the registry lookups below see its final set of
  // controllers.
  renderer->Resize({64, 64}, 1);
  renderer->Apply();
  EXPECT_EQ(renderer->GetInternalController(TInternalPassKind::DeferredComposite), nullptr);
  EXPECT_EQ(renderer->GetInternalController(TInternalPassKind::FXAA), nullptr);
  TRenderContext context = TRenderContext::Create(renderer->GetSharedContext(), &Viewport(), {}, {});
  try {
    // Compositing without the composite pass must raise instead of quietly drawing nothing.
    renderer->Composite(&context);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "renderer do not contain composite render-pass");
  }
}

TEST_F(CompositeGL, ResizesAndTypeChangesLeaveNothingBehind) {
  // A plain pass on the same viewport gets a renderer of its own, so its component count is
  // tracked too.
  TPlainPass* pass = static_cast<TPlainPass*>(
      TVantrelRenderPassController::CreateController(TPlainPass::StaticClass(), &Root(), "P"));
  pass->SetViewport(&Viewport());
  CompositeFrame();
  // Baselines are taken after one frame, once the lazily made objects exist: components of the
  // viewport and of the pass, linked programs and managed shaders.
  const int viewportComponents = Viewport().ComponentCount();
  const int passComponents = pass->ComponentCount();
  const int programs = TVantrelContext::ProgramCount();
  const int shaders = TShaderManager::Count();
  // Ten resizes alternate between 48x40 and 64x64, each followed by a frame, so textures and
  // controllers are re-made again and again.
  for (int step = 0; step < 10; ++step) {
    Viewport().SetSize(step % 2 ? 64 : 48, step % 2 ? 64 : 40);
    CompositeFrame();
  }
  // Switching the renderer type away and back, then resizing off 64x64 and back, rebuilds the
  // renderer. Every count must return to its baseline, so nothing made along the way is left over.
  Viewport().SetRendererType(TRendererType::LegacyRenderer);
  Viewport().SetRendererType(TRendererType::ForwardRenderer);
  Viewport().SetSize(63, 63);
  Viewport().SetSize(64, 64);
  CompositeFrame();
  EXPECT_EQ(Viewport().ComponentCount(), viewportComponents);
  EXPECT_EQ(pass->ComponentCount(), passComponents);
  EXPECT_EQ(TVantrelContext::ProgramCount(), programs);
  EXPECT_EQ(TShaderManager::Count(), shaders);
  // Sources that listen for context resets hear it safely after all of that.
  TContextResetMessage message;
  // The message is sent to the listeners synchronously; the frame after it checks that the
  // renderer still composes.
  TMessageManager::DefaultManager().SendMessage(nullptr, &message, false);
  CompositeFrame();
}

TEST_F(CompositeGL, FreedControllersAndRenderersAreNotReadAgain) {
  CompositeFrame();
  // Freeing the composite controller removes it from the renderer's registry. The next frame then
  // raises the same missing-pass error as a renderer built without it.
  DeferredComposite()->Free();
  try {
    CompositeFrame();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "renderer do not contain composite render-pass");
  }

  TTestPass* pass = static_cast<TTestPass*>(
      TVantrelRenderPassController::CreateController(TTestPass::StaticClass(), &Root(), "P"));
  pass->SetViewport(&Viewport());
  // One post frame lets the pass record the main renderer as its previous renderer.
  RunPostFrame();
  ASSERT_EQ(pass->GetPreviousRenderer(), &Main());
  // The current renderer, an attached renderer and a previous renderer read nil once freed.
  Viewport().SetCurrentRenderer(pass->GetRenderer());
  Main().SetAttachedRenderer(pass->GetRenderer());
  TRenderer* passRenderer = pass->GetRenderer();
  pass->SetRendererType(TRendererType::LegacyRenderer);
  EXPECT_NE(pass->GetRenderer(), passRenderer);
  // Both references to the freed renderer recover: the attached renderer becomes null, and the
  // viewport's current renderer falls back to Main.
  EXPECT_EQ(Main().GetAttachedRenderer(), nullptr);
  EXPECT_EQ(Viewport().CurrentRenderer(), &Main());
  // Changing the viewport's renderer type replaces the main renderer, so the pass's stored
  // previous renderer reads null.
  Viewport().SetRendererType(TRendererType::LegacyRenderer);
  EXPECT_EQ(pass->GetPreviousRenderer(), nullptr);
}

TEST_F(CompositeGL, TheDeferredCompositeNeverFreesTheRendererItBorrows) {
  // The composite controller uses the viewport's main renderer without owning it. Changing its own
  // renderer type must leave that renderer and its shared context in place.
  DeferredComposite()->SetRendererType(TRendererType::LegacyRenderer);
  ASSERT_NE(Viewport().MainPassRenderer(), nullptr);
  EXPECT_NE(Main().GetSharedContext(), nullptr);
}

TEST_F(CompositeGL, CompositeBlockLayoutOnTheGPU) {
  Viewport().SetFXAA(0);
  CompositeFrame();
  // Looks up the linked program for the material's vertex and pixel shaders. Null means the pair
  // was never linked.
  TShaderProgram* program = TVantrelContext::GetProgram(DeferredComposite()->Material()->VertexShader(),
                                                        DeferredComposite()->Material()->PixelShader());
  ASSERT_NE(program, nullptr);
  GLint handle = 0;
  // The program's GL name: the current program right after the context applied the material.
  {
    auto* context = dynamic_cast<TVantrelContext*>(Main().GetSharedContext());
    // SetShaders makes the program current, so GL_CURRENT_PROGRAM then gives its GL name for the
    // reflection queries.
    context->SetShaders(DeferredComposite()->Material()->VertexShader(),
                        DeferredComposite()->Material()->PixelShader());
    glGetIntegerv(GL_CURRENT_PROGRAM, &handle);
  }
  ASSERT_NE(handle, 0);
  EXPECT_EQ(vtest::UniformBlockSize(GLuint(handle), "CompositeShaderData"), 1200);
  // Worked layout: the light array starts at 48 and each Light element takes 144 bytes, so
  // _Lights[1] begins at 192 and its _Position, 16 bytes in, sits at 208. _Enabled lies at byte
  // 140 of an element.
  const std::pair<const char*, GLint> members[] = {{"_VoxelCenter", 0},
                                                   {"_GlobalIllum", 12},
                                                   {"_Saturation", 16},
                                                   {"_EmissiveBlur", 28},
                                                   {"_VoxelSize", 32},
                                                   {"_ShadowLimit", 36},
                                                   {"_Reflection", 40},
                                                   {"_NumberOfLights", 44},
                                                   {"_Lights[0]._LightType", 48},
                                                   {"_Lights[1]._Position", 48 + 144 + 16},
                                                   {"_Lights[0]._Enabled", 48 + 140}};
  for (const auto& [name, offset] : members)
    EXPECT_EQ(vtest::UniformOffset(GLuint(handle), name), offset) << name;
  // Resets the context's draw-call diagnostics after the direct SetShaders call.
  TVantrelContext::ResetDrawCallDiagnostics();
}

TEST_F(CompositeGL, GoldenShaderTexts) {
  // The generated shader texts use CRLF line ends. The checks pin the start, fixed pieces of the
  // middle and the end of each text.
  const std::string pixel = TDeferredCompositeMaterial::PixelShaderText();
  EXPECT_EQ(pixel.rfind("#version 430\r\n\r\n\r\nstruct Light{\r\n  int _LightType;\r\n", 0), 0u);
  EXPECT_NE(pixel.find("  int   _Enabled;\r\n};\r\n#define MAX_LIGHTS 8\r\n"), std::string::npos);
  EXPECT_NE(pixel.find("uniform sampler2D _GlobalIllumination;\r\nin vec4 TEX0;\r\n"), std::string::npos);
  // The last 14 characters are the closing return and brace with their CRLFs.
  EXPECT_EQ(pixel.substr(pixel.size() - 14), "  return;\r\n}\r\n");
  const std::string fxaa = TFXAAMaterial::PixelShaderText();
  EXPECT_NE(fxaa.find("uniform sampler2D _Input;in vec4 v_Position;\r\nin vec4 TEX0;\r\n"),
            std::string::npos);
  EXPECT_EQ(fxaa.substr(fxaa.size() - 64),
            "void main(){    o_FragColor = fxaa(_Input, TEX0.xy);    return;}");
  TDeferredCompositeMaterial* material = DeferredComposite()->Material();
  // Shader names embed the material's address in decimal, so each material instance gets its own
  // shader names.
  const std::string address = std::to_string(reinterpret_cast<intptr_t>(material));
  EXPECT_EQ(material->VertexShader()->Name(), "deferred.composite-" + address + ".fvs");
  EXPECT_EQ(material->PixelShader()->Name(), "deferred.composite-" + address + ".fps");
  const auto& variables = material->PixelShader()->GetSourceByArch(TContextShaderArch::GLSL)->Variables;
  // There are seven source variables. The seventh is GlobalIllumination at index 6, the sampler
  // declared in the pixel text.
  ASSERT_EQ(variables.size(), 7u);
  EXPECT_EQ(variables[6].Name, "GlobalIllumination");
  EXPECT_EQ(variables[6].Index, 6);
  EXPECT_EQ(FXAA()->Material()->PixelShader()->Name(),
            "FXAA-" + std::to_string(reinterpret_cast<intptr_t>(FXAA()->Material())) + ".fps");
  // The controller's id joins the renderer's id, a kind tag and the renderer's address, while its
  // Name stays empty.
  EXPECT_EQ(DeferredComposite()->GetId(),
            Main().GetId() + "_DeferredComposite_" + std::to_string(reinterpret_cast<intptr_t>(&Main())));
  EXPECT_EQ(DeferredComposite()->Name(), "");
}

// No emissive-blur binding while it lives; the unit's binding is put back after.
struct TNoEmissiveBindingScope {
  // Copies any binding for the emissive-blur kind, then removes it. The destructor re-registers
  // only when a class was saved, so a kind that started unbound stays unbound.
  TNoEmissiveBindingScope() {
    if (const TInternalPassBinding* held = FindInternalPass(TInternalPassKind::EmissiveBlur))
      Saved = *held;
    UnregisterInternalPass(TInternalPassKind::EmissiveBlur);
  }
  ~TNoEmissiveBindingScope() {
    if (Saved.Class)
      RegisterInternalPass(TInternalPassKind::EmissiveBlur, Saved);
  }
  // Copy of the registry entry. A null Class means there is nothing to restore.
  TInternalPassBinding Saved;
};

// A test binding for the emissive blur: its controller's output is a constant colour.
struct TEmissiveBindingScope {
  // Registers TTestPass for the emissive-blur kind. Configure runs on each controller made from
  // the binding and sets its source material to a constant output.
  TEmissiveBindingScope() {
    TInternalPassBinding binding;
    binding.Class = &TTestPass::StaticClass();
    binding.Configure = [](TVantrelRenderPassController& AController, TCompositeRenderer&) {
      static_cast<TTestPass&>(AController).Source().Material().Setup(TPassRule::Constant);
    };
    RegisterInternalPass(TInternalPassKind::EmissiveBlur, std::move(binding));
  }
  // Removes the binding outright without restoring an earlier one, which is why the test nests
  // this scope inside TNoEmissiveBindingScope.
  ~TEmissiveBindingScope() { UnregisterInternalPass(TInternalPassKind::EmissiveBlur); }
};

TEST_F(CompositeGL, AKindRunsThroughItsBindingOrIsSkipped) {
  TNoEmissiveBindingScope unbound;
  Viewport().SetSize(63, 63); // the renderer is re-made without the unit's controller
  Viewport().SetSize(64, 64);
  // EmissiveBlur 3 and GlobalIllumDetail 2 ask for steps whose kinds have no bound controller, and
  // the frame must still succeed.
  Viewport().SetFXAA(0);
  // Only the deferred composite and FXAA are bound: the other steps are skipped silently.
  Viewport().SetEmissiveBlur(3);
  Viewport().SetGlobalIllumDetail(2);
  FillGBuffer({0.8f, 0.4f, 0.2f, 1}, {0, 0, 0, 0}, 0, {0.2f, 0.2f, 0.2f});
  EXPECT_NO_THROW(CompositeFrame());
  Viewport().SetGlobalIllumDetail(0);
  Viewport().SetEmissiveBlur(1);
  // With blur 1 and no blur controller, the raw emissive 0.2*255=51 is added to the albedo:
  // 204+51=255, 102+51=153, 51+51=102.
  EXPECT_TRUE(Near(TexturePixel(Output(), 32, 32), {255, 153, 102, 255})) << "the raw emissive is added";
  {
    TEmissiveBindingScope scope;
    Viewport().SetSize(63, 63); // the next resize makes the bound controller
    Viewport().SetSize(64, 64);
    TVantrelRenderPassController* blur = Main().GetInternalController(TInternalPassKind::EmissiveBlur);
    ASSERT_NE(blur, nullptr);
    Viewport().SetEmissiveBlur(0);
    FillGBuffer({0.8f, 0.4f, 0.2f, 1}, {0, 0, 0, 0}, 0, {0.2f, 0.2f, 0.2f});
    CompositeFrame();
    // Blur 0 leaves the bound controller idle and adds no emissive, so the output is the plain
    // albedo 204,102,51.
    EXPECT_EQ(blur->GetFrameCount(), 0u) << "no blur below 1";
    EXPECT_TRUE(Near(TexturePixel(Output(), 32, 32), {204, 102, 51, 255}));
    Viewport().SetEmissiveBlur(1);
    CompositeFrame();
    // With blur 1 the bound controller runs exactly once, and its constant output is added instead
    // of the raw emissive.
    EXPECT_EQ(blur->GetFrameCount(), 1u);
    EXPECT_TRUE(Near(TexturePixel(Output(), 32, 32), {230, 153, 128, 255})) << "the blur output is added";
  }
  // The binding ended with the scope, so this rebuild makes no blur controller and the raw
  // emissive is added again.
  Viewport().SetSize(63, 63);
  Viewport().SetSize(64, 64);
  EXPECT_EQ(Main().GetInternalController(TInternalPassKind::EmissiveBlur), nullptr);
  FillGBuffer({0.8f, 0.4f, 0.2f, 1}, {0, 0, 0, 0}, 0, {0.2f, 0.2f, 0.2f});
  CompositeFrame();
  EXPECT_TRUE(Near(TexturePixel(Output(), 32, 32), {255, 153, 102, 255}));
}

TEST_F(CompositeGL, IndirectLightIsAddedAndItsOcclusionLimited) {
  Viewport().SetFXAA(0);
  CompositeFrame(); // gives the pass its inputs
  auto* gi = static_cast<TTestPass*>(
      TVantrelRenderPassController::CreateController(TTestPass::StaticClass(), &Viewport(), "GI"));
  ASSERT_NE(gi->GetOutputTexture(), nullptr);
  TVantrelRenderPassDeferredComposite* composite = DeferredComposite();
  auto* context = dynamic_cast<TVantrelContext*>(Main().GetSharedContext());
  TRenderContext renderContext = TRenderContext::Create(context, &Viewport(), {}, {});
  // The GI output adds rgb 0.1, and its alpha darkens the albedo more as it rises: alpha 0.95
  // gives 23,13,8 while 0.5 gives 115,64,38.
  for (const auto& [alpha, expected] :
       {std::pair{0.95f, TRGBA8{23, 13, 8, 255}}, std::pair{0.5f, TRGBA8{115, 64, 38, 255}}}) {
    SCOPED_TRACE(alpha);
    FillGBuffer({0.8f, 0.4f, 0.2f, 1}, {0, 0, 0, 0}, 0, {0, 0, 0});
    FillTexture(gi->GetOutputTexture(), {0.1f, 0.1f, 0.1f, alpha});
    composite->SetGlobalIllumPass(gi);
    // The pass runs the way a frame would run it: inside the main render pass, with the composite
    // output attached as colour target 0.
    Main().BeginMainRenderPass(TMatrix3D::Identity(), 45);
    context->AttachTextureToDefaultBuffer(Output(), TRenderTarget::Color_0);
    auto pass = composite->CreateRenderPassInstance();
    context->ExecuteRenderPass(pass.get(), &renderContext);
    Main().EndMainRenderPass();
    // GlobalIllum 1 in the shader data shows that a GI input was bound for this draw.
    EXPECT_EQ(composite->Material()->ShaderData().GlobalIllum, 1);
    EXPECT_TRUE(Near(TexturePixel(Output(), 32, 32), expected));
  }
  // Freeing the GI pass nulls the composite's reference. The next frame resets GlobalIllum to 0
  // and the voxel centre to the origin.
  gi->Free();
  EXPECT_EQ(composite->GetGlobalIllumPass(), nullptr);
  CompositeFrame();
  EXPECT_EQ(composite->Material()->ShaderData().GlobalIllum, 0);
  EXPECT_EQ(composite->Material()->ShaderData().VoxelCenter, (TPoint3D{0, 0, 0}));
}

TEST_F(CompositeGL, AtMostEightEnabledLightsAreCopiedInOrder) {
  // Ten lights with the third disabled. The blue byte of each colour holds its 1-based index, so
  // the copied order can be read back.
  std::vector<TLight*> lights;
  for (int index = 0; index < 10; ++index) {
    TLight* light = New<TLight>(&Root());
    light->SetColor(0xFF000000u | uint32_t(index + 1));
    light->SetEnabled(index != 2);
    Viewport().AddLight(light);
    lights.push_back(light);
  }
  CompositeFrame();
  const TCompositeShaderData& data = DeferredComposite()->Material()->ShaderData();
  // Only eight slots exist. The disabled third light is skipped and the tenth falls off the end,
  // which gives the order 1,2,4..9.
  EXPECT_EQ(data.NumberOfLights, 8);
  const int expectedOrder[] = {1, 2, 4, 5, 6, 7, 8, 9};
  for (int index = 0; index < 8; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(data.Lights[index].Enabled, 1);
    // Diffuse.B is the blue channel as a float, so multiplying by 255 recovers the index.
    EXPECT_NEAR(data.Lights[index].Diffuse.B * 255, expectedOrder[index], 0.01);
  }
  // The lights are removed so later frames on this viewport do not see them.
  for (TLight* light : lights)
    Viewport().RemoveLight(light);
}

// White above the line y = 16 + x / 3 (rows counted from the bottom), black below.
bool EdgeWhite(int AX, int AY) {
  // Example: at x=0 the first white row is y=17. At x=62 it is y=37, since 3*(37-16)=63>62.
  return 3 * (AY - 16) > AX;
}

// Uploads a full 64x64 RGBA8 image into the albedo layer. Unpack alignment is 1 during the upload
// and is set back to 4 afterwards.
void UploadAlbedo(TCompositeRenderer& AMain, const std::vector<TRGBA8>& AImage) {
  glBindTexture(GL_TEXTURE_2D, GLuint(AMain.GetAlbedoTexture()->Handle()));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, AImage.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Row-major with row y at index y*64, the same row order glTexSubImage2D reads, so image row y
// becomes texture row y.
std::vector<TRGBA8> EdgeImage() {
  std::vector<TRGBA8> image(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      image[size_t(y) * 64 + size_t(x)] = EdgeWhite(x, y) ? TRGBA8{255, 255, 255, 255} : TRGBA8{0, 0, 0, 255};
  return image;
}

// Two iterations must match one iteration applied to the first iteration's output, within one
// 8-bit step in R, G and B; alpha is not compared.
TEST_F(CompositeGL, TwoIterationsFilterTheFirstIterationsImage) {
  // Zeros the other layers; the albedo is then overwritten with the uploaded edge image.
  FillGBuffer({0, 0, 0, 1}, {0, 0, 0, 0}, 0, {0, 0, 0});
  Viewport().SetFXAA(1);
  UploadAlbedo(Main(), EdgeImage());
  CompositeFrame();
  const std::vector<TRGBA8> once = ReadTexture(FXAA()->GetFinalOutputTexture());
  UploadAlbedo(Main(), once);
  CompositeFrame();
  const std::vector<TRGBA8> onceAgain = ReadTexture(FXAA()->GetFinalOutputTexture());
  Viewport().SetFXAA(2);
  UploadAlbedo(Main(), EdgeImage());
  CompositeFrame();
  const std::vector<TRGBA8> twice = ReadTexture(FXAA()->GetFinalOutputTexture());
  ASSERT_EQ(twice.size(), onceAgain.size());
  int worst = 0;
  for (size_t index = 0; index < twice.size(); ++index)
    for (auto [a, b] :
         {std::pair{twice[index].R, onceAgain[index].R}, std::pair{twice[index].G, onceAgain[index].G},
          std::pair{twice[index].B, onceAgain[index].B}})
      worst = std::max(worst, std::abs(int(a) - int(b)));
  EXPECT_LE(worst, 1);
  // The second iteration must have changed the image, so two iterations differ from one.
  EXPECT_NE(once, twice) << "the second iteration changed the image";
}

TEST_F(CompositeGL, FXAASoftensAHardEdge) {
  Viewport().SetFXAA(1);
  FillGBuffer({0, 0, 0, 1}, {0, 0, 0, 0}, 0, {0, 0, 0});
  const auto white = EdgeWhite;
  UploadAlbedo(Main(), EdgeImage());
  CompositeFrame();
  const auto pixels = ReadTexture(FXAA()->GetFinalOutputTexture());
  const auto at = [&](int AX, int AY) { return int(pixels[size_t(AY) * 64 + size_t(AX)].R); };
  int rows = 0;
  // Each inner row from 1 to 62 is scanned. Pixels whose 3x3 neighbourhood is all one side must
  // stay pure 255 or 0.
  for (int y = 1; y < 63; ++y) {
    SCOPED_TRACE(testing::Message() << "row " << y);
    int between = 0, largestStep = 0;
    bool crosses = false;
    for (int x = 1; x < 63; ++x) {
      bool flat = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          flat = flat && white(x + dx, y + dy) == white(x, y);
      if (flat) {
        EXPECT_EQ(at(x, y), white(x, y) ? 255 : 0) << "x " << x;
      }
      crosses = crosses || white(x, y) != white(x + 1, y);
      between += at(x, y) > 25 && at(x, y) < 230;
      largestStep = std::max(largestStep, std::abs(at(x + 1, y) - at(x, y)));
    }
    // The softening checks apply only to rows 18 to 35 that the line crosses, well inside the span
    // where it passes through the sampled columns.
    if (!crosses || y < 18 || y > 35)
      continue;
    ++rows;
    // At least two pixels strictly between 25 and 230, and no neighbour step of 128 or more, show
    // that the hard 0/255 edge was blended.
    EXPECT_GE(between, 2);
    EXPECT_LT(largestStep, 128);
  }
  // More than ten rows must have qualified for these checks.
  EXPECT_GT(rows, 10);
}

TEST_F(CompositeGL, APassRenderersFXAAHasNoRendererAndRaisesNothing) {
  // The plain pass gets its own composite renderer. Its FXAA controller is owned by the pass but
  // has no renderer of its own.
  TPlainPass* pass = static_cast<TPlainPass*>(
      TVantrelRenderPassController::CreateController(TPlainPass::StaticClass(), &Root(), "P"));
  pass->SetViewport(&Viewport());
  auto* renderer = dynamic_cast<TCompositeRenderer*>(pass->GetRenderer());
  ASSERT_NE(renderer, nullptr);
  TVantrelRenderPassController* fxaa = renderer->GetInternalController(TInternalPassKind::FXAA);
  ASSERT_NE(fxaa, nullptr);
  EXPECT_EQ(fxaa->GetRenderer(), nullptr);
  EXPECT_EQ(fxaa->Owner(), pass);
  TRenderContext context = TRenderContext::Create(renderer->GetSharedContext(), &Viewport(), {}, {});
  renderer->BeginMainRenderPass(TMatrix3D::Identity(), 45);
  // Composite must not raise. FXAA does not draw, so its frame count stays 0, and the shared
  // context reports a scene count of 0.
  EXPECT_NO_THROW(renderer->Composite(&context));
  renderer->EndMainRenderPass();
  EXPECT_EQ(fxaa->GetFrameCount(), 0u);
  EXPECT_EQ(ContextShared().SceneCount.load(), 0);
}

} // namespace

// The rectangle passes that end a frame draw in 2D; each scene phase of the next frame projects
// through the camera again, or every frame after the first would show only the background.
TEST_F(CompositeGL, TheNextFramesPhasesProjectThroughTheCamera) {
  // Each case pairs one phase's begin and end member functions, which are called through pointers
  // on Main().
  struct TCase {
    const char* Name;
    bool (TRenderer::*Begin)();
    void (TRenderer::*End)();
  } cases[] = {{"opaque", &TRenderer::BeginOpaqueRendering, &TRenderer::EndOpaqueRendering},
               {"translucent", &TRenderer::BeginTranslucentRendering, &TRenderer::EndTranslucentRendering}};
  TContext3D* context = Main().GetSharedContext();
  const TMatrix3D camera = TMatrix3D::CreateTranslation({0, 0, -10});
  for (int32_t fxaa : {0, 1}) {
    Viewport().SetFXAA(fxaa);
    for (const TCase& c : cases) {
      SCOPED_TRACE(Format("%s, FXAA %d", c.Name, fxaa));
      CompositeFrame();
      // CompositeFrame leaves the context in the 2D state of the rectangle passes; the assert
      // confirms it before a phase begins.
      ASSERT_TRUE(context->CurrentStates().Contains(TContextState::cs2DScene));
      Main().BeginMainRenderPass(camera, 45);
      // An identity model matrix reduces the MVP to the camera matrix times the projection.
      context->SetMatrix(TMatrix3D::Identity());
      ASSERT_TRUE((Main().*c.Begin)());
      EXPECT_TRUE(context->CurrentStates().Contains(TContextState::cs3DScene));
      // The phase must re-enter the 3D scene and apply the camera's -10 translation on z; a
      // projection left over from the 2D passes would fail this.
      EXPECT_EQ(context->CurrentModelViewProjectionMatrix(), camera * context->CurrentProjectionMatrix());
      (Main().*c.End)();
      Main().EndMainRenderPass();
    }
  }
}
