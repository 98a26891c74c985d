// The post-processing pass on the real context: its images, chaining, resizing, the time values,
// shader rebuilds and the design-time failure path.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <string>

#include "context/Vantrel.Context.h"
#include "rendering/Vantrel.Controller.Passes.PostFX.h"
#include "rendering_fixture.h"
#include "rtl/scope_exit.h"
#include "rtl/stringlist.h"
#include "support/fake_clock.h"
#include "support/logging_form_recorder.h"

namespace {

using namespace rtest;
using vtest::TRGBA8;

// On the main image (51, 102, 153) this gives (255 - 51, 255 - 102, 255 - 153) = (204, 153, 102),
// the colour the inverting tests expect.
constexpr const char* InvertShader =
    "vec3 SurfaceShader(inout TLocals DATA){\n"
    "return vec3(1.0)-tex2D(_RenderedTexture, DATA.TexCoord0.xy).rgb;\n"
    "}";
// The same length as InvertShader: only the content tells them apart.
constexpr const char* CopyShaderSameLength =
    "vec3 SurfaceShader(inout TLocals DATA){\n"
    "return vec3(0.0)+tex2D(_RenderedTexture, DATA.TexCoord0.xy).rgb;\n"
    "}";
// Keeps red, halves green and drops blue of whatever it reads.
constexpr const char* HalfGreenNoBlueShader =
    "vec3 SurfaceShader(inout TLocals DATA){\n"
    "return tex2D(_RenderedTexture, DATA.TexCoord0.xy).rgb * vec3(1.0, 0.5, 0.0);\n"
    "}";
// Keeps the right half of the input and discards the left half.
constexpr const char* DiscardLeftShader = "vec3 SurfaceShader(inout TLocals DATA){\n"
                                          "if (DATA.TexCoord0.x < 0.5) discard;\n"
                                          "return tex2D(_RenderedTexture, DATA.TexCoord0.xy).rgb;\n"
                                          "}";
// Refers to an undeclared name, so the pixel stage cannot compile.
constexpr const char* BrokenShader = "vec3 SurfaceShader(inout TLocals DATA){ return nonsense; }";

// The main image: the legacy renderer clears to (0.2, 0.4, 0.6).
constexpr TRGBA8 MainColor{51, 102, 153, 255};

// Post-FX passes over a 64 x 64 legacy-renderer viewport whose clear colour is the main image;
// each test makes its passes through MakePass and reads their outputs back.
class PostFXGL : public RenderingGL {
protected:
  void SetUp() override {
    RenderingGL::SetUp();
    Viewport().SetRendererType(TRendererType::LegacyRenderer);
    // Passing through 63 makes the following SetSize(64, 64) a change of size even when the
    // viewport already was 64 x 64.
    Viewport().SetSize(63, 63);
    Viewport().SetSize(64, 64);
    // Alpha 0xFF with 0x33, 0x66, 0x99 as red, green and blue: 51, 102, 153, the MainColor the
    // tests compare with.
    Viewport().SetColor(0xFF336699);
  }

  // Creates a post-FX pass owned by Root under AId, gives it a surface function when one is
  // passed, and only then attaches it to the viewport.
  TVantrelRenderPassPostFX* MakePass(const std::string& AId, const char* AShader = nullptr) {
    auto* pass = static_cast<TVantrelRenderPassPostFX*>(
        TVantrelRenderPassController::CreateController(TVantrelRenderPassPostFX::StaticClass(), &Root(), AId));
    if (AShader)
      SetShader(pass, AShader);
    pass->SetViewport(&Viewport());
    return pass;
  }
  // SetSurfaceShader takes a string list, so the text is split into its lines first.
  static void SetShader(TVantrelRenderPassPostFX* APass, const char* AText) {
    TStringList lines;
    lines.SetText(AText);
    APass->SetSurfaceShader(&lines);
  }
  // The cast result is dereferenced unchecked: the tests that call this require the pass's
  // material to be a TPostFXMaterial.
  static TPostFXMaterial& Material(TVantrelRenderPassPostFX* APass) {
    return *dynamic_cast<TPostFXMaterial*>(APass->Shader()->GetMaterial());
  }
  // Compares the four corner pixels only; the last row is taken from Width, so the texture is
  // treated as square, and a null texture stops the check before any read.
  static void ExpectCorners(TTexture* ATexture, TRGBA8 AExpected) {
    ASSERT_NE(ATexture, nullptr);
    const int last = ATexture->Width() - 1;
    for (auto [x, y] : {std::pair{0, 0}, std::pair{last, 0}, std::pair{0, last}, std::pair{last, last}}) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      EXPECT_TRUE(Near(TexturePixel(ATexture, x, y), AExpected));
    }
  }
};

// The default surface function copies the input, so the output shows the main image unchanged and
// the frame leaves no GL error.
TEST_F(PostFXGL, DefaultsAndTheDefaultSurfaceCopiesTheInput) {
  TVantrelRenderPassPostFX* pass = MakePass("copy");
  EXPECT_EQ(pass->Get_Type(), TRenderPassType::Post);
  EXPECT_EQ(pass->GetMethod(), TRenderPassMethod::RectToFBO);
  EXPECT_EQ(pass->GetRendererFlags(),
            (TRendererFlags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                            TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum}));
  EXPECT_EQ(pass->GetSurfaceShader()->GetText(), std::string(SPostFXDefaultSurfaceShader));
  EXPECT_FALSE(pass->Shader()->Stored());
  EXPECT_EQ(pass->GetBlendings()[0], TBlendSetting{});
  RunPostFrame();
  ExpectCorners(pass->GetOutputTexture(), MainColor);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A blend table changed on the shared context outside the pass survives a frame, so the pass's own
// blend state is put back after its iteration.
TEST_F(PostFXGL, TheBlendTableIsRestoredAfterEachIteration) {
  TVantrelRenderPassPostFX* pass = MakePass("blend", InvertShader);
  RunPostFrame();
  auto* context = dynamic_cast<TVantrelContext*>(pass->GetRenderer()->GetSharedContext());
  ASSERT_NE(context, nullptr);
  TBlendSettings table = context->GetBlendings();
  // Slot 3 turned on here must still be on after the frame, and slot 0 as it was, while the pass
  // still draws its inverted image.
  table[3] = TBlendSetting::Create(true);
  context->SetBlendings(table);
  RunPostFrame();
  EXPECT_EQ(context->GetBlendings()[3].Enabled, true);
  EXPECT_EQ(context->GetBlendings()[0].Enabled, table[0].Enabled);
  ExpectCorners(pass->GetOutputTexture(), {204, 153, 102, 255});
}

TEST_F(PostFXGL, PassesChainInRegistrationOrder) {
  struct TCase {
    const char* Name;
    const char* First;
    const char* Second;
    TRGBA8 Expected;
  };
  const TCase cases[] = {
      {"invert", InvertShader, nullptr, {204, 153, 102, 255}},
      // Each pass reads the one before it: (1 - r, (1 - g) / 2, 0).
      {"invert, then (1, 0.5, 0)", InvertShader, HalfGreenNoBlueShader, {204, 77, 0, 255}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVantrelRenderPassPostFX* first = MakePass("first", c.First);
    TVantrelRenderPassPostFX* second = c.Second ? MakePass("second", c.Second) : nullptr;
    RunPostFrame();
    // The renderer of the last registered pass ends the chain, so it is the one attached to the
    // main pass renderer.
    TVantrelRenderPassPostFX* last = second ? second : first;
    EXPECT_EQ(Viewport().MainPassRenderer()->GetAttachedRenderer(), last->GetRenderer());
    ExpectCorners(last->GetOutputTexture(), c.Expected);
    if (second) {
      // Smaller targets, then a frame (which registers the passes in the new main context): the
      // chain still holds.
      Viewport().SetSize(32, 32);
      Viewport().UpdateRenderPasses();
      RunPostFrame();
      ExpectCorners(second->GetOutputTexture(), c.Expected);
      // The outputs follow the viewport's new size.
      EXPECT_EQ(second->GetOutputTexture()->Width(), 32);
      second->Free();
    }
    first->Free();
    // Each case frees its passes and restores the 64 x 64 size, so the next case starts from the
    // fixture's state.
    Viewport().SetSize(64, 64);
  }
}

// The target is cleared only where the draw may leave pixels alone: a surface that may discard, or
// blending. A discarded pixel is the clear's opaque black, not the previous frame's image.
TEST_F(PostFXGL, OnlyADrawThatMayLeavePixelsAloneHasItsTargetCleared) {
  TVantrelRenderPassPostFX* pass = MakePass("discard", InvertShader);
  // An inverting surface that never discards and has no blending covers every pixel, so its target
  // needs no clear.
  EXPECT_TRUE(pass->DrawReplacesTarget());
  RunPostFrame();
  ExpectCorners(pass->GetOutputTexture(), {204, 153, 102, 255});

  // The left half is discarded: column 0 shows the clear's opaque black, the last column the
  // copied main image.
  SetShader(pass, DiscardLeftShader);
  EXPECT_FALSE(pass->DrawReplacesTarget());
  RunPostFrame();
  TTexture* output = pass->GetOutputTexture();
  const int last = output->Width() - 1;
  for (int y : {0, last}) {
    SCOPED_TRACE(y);
    EXPECT_TRUE(Near(TexturePixel(output, 0, y), {0, 0, 0, 255}));
    EXPECT_TRUE(Near(TexturePixel(output, last, y), MainColor));
  }

  SetShader(pass, InvertShader);
  // Blending on slot 0 alone makes the draw one that may leave pixels alone, even with a surface
  // that never discards.
  TBlendSettings blendings{};
  blendings[0] = TBlendSetting::Create(true);
  pass->SetBlendings(blendings);
  EXPECT_FALSE(pass->DrawReplacesTarget());
}

// A draw that replaces the target goes without a clear only when it happens: at design time without
// a material the pass draws nothing, and its target shows the clear's opaque black, not the image
// the frame before left in it.
TEST_F(PostFXGL, ATargetWhoseDrawDoesNotHappenIsCleared) {
  TVantrelRenderPassPostFX* pass = MakePass("undrawn", InvertShader);
  RunPostFrame();
  ExpectCorners(pass->GetOutputTexture(), {204, 153, 102, 255});
  ContextShared().DesignTime = true;
  // The guard turns design time off again even if the ASSERT below returns early, so later tests
  // do not run at design time.
  rtl::TScopeExit reset([] { ContextShared().DesignTime = false; });
  // With no shader source the pass has no material, and at design time it then draws nothing.
  pass->SetShader(nullptr);
  ASSERT_TRUE(pass->DrawReplacesTarget());
  RunPostFrame();
  ExpectCorners(pass->GetOutputTexture(), {0, 0, 0, 255});
}

// The edited text has the same length as the first, so the image can change to the plain copy only
// if the pass compares the content.
TEST_F(PostFXGL, AnEditOfTheSameLengthChangesTheImage) {
  TVantrelRenderPassPostFX* pass = MakePass("edit", InvertShader);
  RunPostFrame();
  ExpectCorners(pass->GetOutputTexture(), {204, 153, 102, 255});
  SetShader(pass, CopyShaderSameLength);
  RunPostFrame();
  ExpectCorners(pass->GetOutputTexture(), MainColor);
}

TEST_F(PostFXGL, NonAsciiReachesTheCompilerAsAQuestionMark) {
  TVantrelRenderPassPostFX* pass =
      MakePass("comment", "// caf\xC3\xA9\nvec3 SurfaceShader(inout TLocals DATA){ return vec3(1.0, 0.0, 0.0); }");
  const auto* source = Material(pass).PixelShader()->GetSourceByArch(TContextShaderArch::GLSL);
  const std::string code(source->Code.begin(), source->Code.end());
  EXPECT_NE(code.find("// caf?\r\n"), std::string::npos);
  RunPostFrame();
  ExpectCorners(pass->GetOutputTexture(), {255, 0, 0, 255});
}

// PostFXShaderName builds the names from the material's address, so the names differ between
// materials. The vertex stage declares just the 4-row MVP matrix; the pixel stage declares the
// rendered texture at unit 0 and the mask at unit 1.
TEST_F(PostFXGL, ShaderNamesCarryTheMaterialsAddress) {
  TVantrelRenderPassPostFX* pass = MakePass("names");
  TPostFXMaterial& material = Material(pass);
  EXPECT_EQ(material.VertexShader()->Name(), PostFXShaderName(&material, ".fvs"));
  EXPECT_EQ(material.PixelShader()->Name(), PostFXShaderName(&material, ".fps"));
  const auto* vertex = material.VertexShader()->GetSourceByArch(TContextShaderArch::GLSL);
  EXPECT_EQ(vertex->Variables.size(), 1u);
  EXPECT_EQ(vertex->Variables[0].Name, "MVPMatrix");
  EXPECT_EQ(vertex->Variables[0].Kind, TContextShaderVariableKind::Matrix);
  EXPECT_EQ(vertex->Variables[0].Size, 4);
  const auto* pixel = material.PixelShader()->GetSourceByArch(TContextShaderArch::GLSL);
  ASSERT_EQ(pixel->Variables.size(), 2u);
  EXPECT_EQ(pixel->Variables[0].Name, "RenderedTexture");
  EXPECT_EQ(pixel->Variables[0].Index, 0);
  EXPECT_EQ(pixel->Variables[1].Name, "MaskTexture");
  EXPECT_EQ(pixel->Variables[1].Index, 1);
}

// Read from the assertions: X is the time of the last reset, Y the current time, Z the time of the
// frame before and W the seconds since the reset. A reset makes X, Y and Z equal and W 0; a 1.5 s
// jump then a frame moves Y on by 1.5, moves the old Y into Z and gives W 1.5.
TEST_F(PostFXGL, TimeInfo) {
  vtest::TFakeClock clock;
  TVantrelRenderPassPostFX* pass = MakePass("time");
  TPostFXMaterial& material = Material(pass);
  pass->ResetTime();
  const TVector3D created = material.ShaderData().TimeInfo;
  EXPECT_EQ(created.X, created.Y);
  EXPECT_EQ(created.Y, created.Z);
  EXPECT_EQ(created.W, 0);

  clock.Jump(1500);
  RunPostFrame();
  const TVector3D applied = material.ShaderData().TimeInfo;
  EXPECT_EQ(applied.X, created.X);
  EXPECT_EQ(applied.Z, created.Y);
  EXPECT_NEAR(applied.Y - created.Y, 1.5, 1e-5);
  EXPECT_NEAR(applied.W, 1.5, 1e-6);

  pass->ResetTime();
  const TVector3D reset = material.ShaderData().TimeInfo;
  // After the reset all three times take the Y of the last frame.
  EXPECT_EQ(reset.X, applied.Y);
  EXPECT_EQ(reset.Y, reset.X);
  EXPECT_EQ(reset.Z, reset.X);
  EXPECT_EQ(reset.W, 0);
}

// Ten days is 864,000 s, where single-precision floats lie 0.0625 s apart, so a 16 ms step within
// 1e-6 cannot hold if the times are floats counted from the raw counter.
TEST_F(PostFXGL, TimeStepsStayExactLongAfterBoot) {
  // The raw counter reads ten days, the process started five seconds ago.
  vtest::TFakeClock clock(int64_t(10) * 24 * 3600 * 1000);
  clock.Jump(5000);
  TVantrelRenderPassPostFX* pass = MakePass("uptime");
  RunPostFrame();
  clock.Jump(16);
  RunPostFrame();
  const TVector3D time = Material(pass).ShaderData().TimeInfo;
  EXPECT_NEAR(time.Y - time.Z, 0.016, 1e-6);
}

TEST_F(PostFXGL, DesignTimeCompileFailure) {
  vtest::TLoggingFormRecorder windows;
  ContextShared().DesignTime = true;
  rtl::TScopeExit reset([] { ContextShared().DesignTime = false; });

  // The pass's own source is never in design state: no window, and frames go on.
  TVantrelRenderPassPostFX* own = MakePass("own", BrokenShader);
  // Two frames with a broken own source raise no error window.
  RunPostFrame();
  RunPostFrame();
  EXPECT_TRUE(windows.Calls().empty());
  own->Free();

  // A design-state source given through Shader opens one shared window and stops applying.
  TVantrelRenderPassPostFX* pass = MakePass("designed");
  // A source made here and marked as designing replaces the pass's own one; the broken surface
  // function is set after, on that source.
  auto source = TVantrelRenderPassMaterialSource::Create<TPostFXMaterialSource>(pass);
  source->SetDesigning(true);
  pass->SetShader(std::move(source));
  SetShader(pass, BrokenShader);
  RunPostFrame();
  RunPostFrame();
  // Two failing frames open exactly one window, so the failure is reported once, not per frame.
  ASSERT_EQ(windows.Calls().size(), 1u);
  EXPECT_EQ(windows.Calls()[0].Title, "? (TPostFXMaterialSource) - failed to compile post-fx shader ...");
  EXPECT_FALSE(windows.Calls()[0].Message.empty());
  // Reuse is set, so repeated failures go to the same window.
  EXPECT_TRUE(windows.Calls()[0].Reuse);
  EXPECT_TRUE(Material(pass).ErrorOnBuildingShader());
  // A new surface function leaves the failed state.
  SetShader(pass, InvertShader);
  RunPostFrame();
  EXPECT_FALSE(Material(pass).ErrorOnBuildingShader());
  ExpectCorners(pass->GetOutputTexture(), {204, 153, 102, 255});
}

// A typo in the user's function: the frame raises with the compiler's first error, its line
// counted in the user's own text, not the link's "uncompiled shader".
TEST_F(PostFXGL, ACompileErrorNamesTheLineOfTheUsersFunction) {
  MakePass("typo", "vec3 SurfaceShader(inout TLocals DATA){\n"
                   "  vec3 c = tex2D(_RenderedTexture, DATA.TexCoord0.xy).rgb;\n"
                   "  return colour;\n"
                   "}");
  // A frame that does not raise records a failure; an exception of another type escapes and fails
  // the test through gtest.
  try {
    RunPostFrame();
    ADD_FAILURE() << "no error";
  } catch (const EContext3DException& E) {
    EXPECT_NE(E.Message().find("the pixel shader does not compile: surface function line 3: error: "),
              std::string::npos)
        << E.Message();
    EXPECT_NE(E.Message().find("colour"), std::string::npos) << E.Message();
  }
}

// The surface samples the mask texture although no mask was assigned.
TEST_F(PostFXGL, AnUnassignedMaskBindsWithoutError) {
  TVantrelRenderPassPostFX* pass = MakePass("mask",
                                            "vec3 SurfaceShader(inout TLocals DATA){\n"
                                            "return tex2D(_RenderedTexture, DATA.TexCoord0.xy).rgb + "
                                            "tex2D(_MaskTexture, DATA.TexCoord0.xy).rgb;\n"
                                            "}");
  // Drains the GL errors left pending, so the check after the frame sees only errors the frame
  // raised.
  while (glGetError() != GL_NO_ERROR) {
  }
  RunPostFrame();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  ASSERT_NE(pass->GetMaskTexture(), nullptr);
  // The pass still has a mask texture, an empty one.
  EXPECT_TRUE(pass->GetMaskTexture()->IsEmpty());
}

} // namespace
