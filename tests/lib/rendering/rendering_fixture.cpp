/*
 * Shared pieces for the rendering tests. TTestPass is a post pass whose material samples the
 * previous render texture and, depending on its rule, inverts it, halves it or writes a constant.
 * The chain runs in order: InitPassDefaults creates the source, the source's material Setup
 * registers shaders once, and DoApply sets the uniforms on every draw. TColorClearCount swaps
 * epoxy's glClearBufferfv pointer to count colour clears. The fixtures build units and a 64x64
 * viewport, then run a post or composite frame on the main renderer.
 */
#include "rendering_fixture.h"

#include <epoxy/gl.h>

#include <cstdlib>
#include <string>

#include "Vantrel.Units.h"
#include "context/Vantrel.Context.h"
#include "rtl/exceptions.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "ui/shaders.h"

namespace rtest {

RTL_DEFINE_CLASS(TTestPassMaterial, "Tests.Rendering")
RTL_DEFINE_CLASS(TTestPassSource, "Tests.Rendering")
RTL_DEFINE_CLASS(TTestPass, "Tests.Rendering")
RTL_DEFINE_CLASS(TPlainPass, "Tests.Rendering")

namespace {

// _MVPMatrix arrives as four row vectors, and each output coordinate is one row dotted with the
// position. The variable is registered as "MVPMatrix", without the underscore.
constexpr const char* VertexCode = R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 6) in vec2 a_TexCoord0;
uniform vec4 _MVPMatrix[4];
out vec2 v_TexCoord;
void main() {
  vec4 p = vec4(a_Position, 1.0);
  gl_Position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), dot(_MVPMatrix[3], p));
  v_TexCoord = a_TexCoord0;
}
)";

// The rule is chosen by _Rule.x: 0 invert, 1 half, 2 the constant _Constant.
constexpr const char* PixelCode = R"(#version 430
in vec2 v_TexCoord;
uniform sampler2D _Input;
uniform vec4 _Rule;
uniform vec4 _Constant;
out vec4 o_Color;
void main() {
  vec3 c = texture(_Input, v_TexCoord).rgb;
  if (_Rule.x < 0.5) o_Color = vec4(1.0 - c, 1.0);
  else if (_Rule.x < 1.5) o_Color = vec4(c * 0.5, 1.0);
  else o_Color = _Constant;
}
)";

// Copies only the characters of the code into the byte vector, so no terminating zero is stored.
TContextShaderSource ShaderSource(const char* ACode, std::vector<TContextShaderVariable> AVariables) {
  const std::string code(ACode);
  return {TContextShaderArch::GLSL, std::vector<uint8_t>(code.begin(), code.end()), std::move(AVariables)};
}

int GColorClears = 0;
PFNGLCLEARBUFFERFVPROC GClearBufferfv = nullptr;

// Counts only GL_COLOR clears. Every call, including depth and stencil clears, is still forwarded
// to the saved function.
void CountingClearBufferfv(GLenum ABuffer, GLint ADrawBuffer, const GLfloat* AValue) {
  if (ABuffer == GL_COLOR)
    ++GColorClears;
  GClearBufferfv(ABuffer, ADrawBuffer, AValue);
}

} // namespace

// Resets the count, saves epoxy's current pointer and installs the counter. The destructor puts
// the saved pointer back.
TColorClearCount::TColorClearCount() {
  GColorClears = 0;
  GClearBufferfv = epoxy_glClearBufferfv;
  epoxy_glClearBufferfv = &CountingClearBufferfv;
}

TColorClearCount::~TColorClearCount() {
  epoxy_glClearBufferfv = GClearBufferfv;
}

int TColorClearCount::Count() const {
  return GColorClears;
}

::testing::AssertionResult Near(const vtest::TRGBA8& AActual, const vtest::TRGBA8& AExpected) {
  // Allows 2 in each channel, so 126 against 128 passes and 125 against 128 fails.
  const auto close = [](uint8_t A, uint8_t B) { return std::abs(int(A) - int(B)) <= 2; };
  if (close(AActual.R, AExpected.R) && close(AActual.G, AExpected.G) && close(AActual.B, AExpected.B) &&
      close(AActual.A, AExpected.A))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << int(AActual.R) << ", " << int(AActual.G) << ", "
                                       << int(AActual.B) << ", " << int(AActual.A) << ") is not near ("
                                       << int(AExpected.R) << ", " << int(AExpected.G) << ", "
                                       << int(AExpected.B) << ", " << int(AExpected.A) << ")";
}

// ---- Test pass --------------------------------------------------------------------------------------

void TTestPassMaterial::Setup(TPassRule ARule) {
  using K = TContextShaderVariableKind;
  // Rule is stored before the early return, so calling Setup again only changes the rule.
  Rule = ARule;
  // The shaders do not depend on the rule; registering them again would hold them twice.
  if (FVertexShader)
    return;
  // The object's address makes the shader names distinct for each material instance.
  const std::string tag = Format("testpass-%d", reinterpret_cast<intptr_t>(this));
  FVertexShader = TShaderManager::RegisterShaderFromData(
      tag + ".fvs", TContextShaderKind::VertexShader, "",
      {ShaderSource(VertexCode, {{"MVPMatrix", K::Matrix, 0, 4, 0, TContextShaderKind::VertexShader}})});
  FPixelShader = TShaderManager::RegisterShaderFromData(
      tag + ".fps", TContextShaderKind::PixelShader, "",
      {ShaderSource(PixelCode, {{"Input", K::Texture, 0, 1, 0, TContextShaderKind::PixelShader},
                          {"Rule", K::Vector, 0, 1, 0, TContextShaderKind::PixelShader},
                          {"Constant", K::Vector, 0, 1, 0, TContextShaderKind::PixelShader}})});
  Rule = ARule;
}

void TTestPassMaterial::DoApply(TContext3D* AContext) {
  // Throws before the base class or any uniform touches the context.
  if (RaiseOnApply)
    throw Exception("test material refuses");
  TCustomMaterial::DoApply(AContext);
  // The previous pass's output is kept in LastInput so tests can inspect which texture was
  // sampled.
  LastInput = GetPreviousRenderTexture(AContext);
  AContext->SetShaderVariable("Input", LastInput);
  // The rule's enum value goes in x, where the shader compares it against 0.5 and 1.5. The other
  // three components are unused.
  const TVector3D rule{float(Rule), 0, 0, 0};
  AContext->SetShaderVariable("Rule", std::span<const TVector3D>(&rule, 1));
  const TVector3D constant{Constant.R, Constant.G, Constant.B, Constant.A};
  AContext->SetShaderVariable("Constant", std::span<const TVector3D>(&constant, 1));
}

TOwned<TMaterial> TTestPassSource::CreateMaterial() {
  // Records that the pass has asked for a material.
  FHasMaterial = true;
  return TVantrelRenderPassMaterial::Create<TTestPassMaterial>(this);
}

void TTestPass::InitPassDefaults() {
  TVantrelRenderPassController::InitPassDefaults();
  FType = TRenderPassType::Post;
  // A post pass that draws a rectangle into a framebuffer object. The flags make its renderer skip
  // render targets, the composite controller, emissive blur and global illumination.
  FMethod = TRenderPassMethod::RectToFBO;
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                                  TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  SetShader(CreateShader());
}

TOwned<TVantrelRenderPassMaterialSource> TTestPass::CreateShader() {
  auto source = TVantrelRenderPassMaterialSource::Create<TTestPassSource>(this);
  // Every new test pass starts with the invert rule.
  source->Material().Setup(TPassRule::Invert);
  return source;
}

// ---- Fixture ----------------------------------------------------------------------------------------

void RenderingGL::SetUp() {
  // Builds in order: the context first, then units, then a root object that parents a 64x64
  // viewport. TearDown undoes these steps in reverse.
  ContextGLTest::SetUp();
  InitializeUnits();
  FRoot = MakeOwned<TFmxObject>(nullptr);
  FViewport = New<TVantrelViewport>(FRoot.get());
  FViewport->SetSize(64, 64);
}

void RenderingGL::TearDown() {
  FRoot.reset();
  FViewport = nullptr;
  FinalizeUnits();
  ContextGLTest::TearDown();
}

void RenderingGL::RunPostFrame() {
  TRenderer* main = FViewport->MainPassRenderer();
  // Detaches any attached renderer, then runs an empty opaque phase so the main renderer's targets
  // exist before PostProcessing reads them.
  main->SetAttachedRenderer(nullptr);
  main->BeginMainRenderPass(TMatrix3D::Identity(), 45);
  main->BeginOpaqueRendering();
  main->EndOpaqueRendering();
  main->EndMainRenderPass();
  TRenderContext context = TRenderContext::Create(main->GetSharedContext(), FViewport, {}, {});
  dynamic_cast<TVantrelContext*>(main->GetSharedContext())->PostProcessing(&context);
}

void CompositeRenderingGL::CompositeFrame() {
  Main().SetAttachedRenderer(nullptr);
  TRenderContext context = TRenderContext::Create(Main().GetSharedContext(), &Viewport(), {}, {});
  Main().BeginMainRenderPass(TMatrix3D::Identity(), 45);
  // The scope guard ends the main pass even if Composite raises, so a failing test does not leave
  // the pass open.
  rtl::TScopeExit end([this] { Main().EndMainRenderPass(); });
  Main().Composite(&context);
}

} // namespace rtest
