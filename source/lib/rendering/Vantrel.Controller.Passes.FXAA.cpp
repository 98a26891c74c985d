/*
 * Builds the FXAA post pass. It has three parts: a material whose GLSL pixel shader smooths the
 * edges of one input texture, a source that creates that material, and a pass controller that runs
 * it a number of times over the renderer's composite texture. Each frame, DoOnRenderPass sets up
 * the iterated frame and asks the shared ping-pong targets which texture iteration ACount draws
 * into and which texture it reads. DoApply then binds the matrix and that input to the shader. The
 * input comes first from SetCompositeInputTexture, then from the source's input pass, then from
 * the context. InitializeFXAAPass registers the class as the composite renderer's internal FXAA
 * pass, which reads the deferred composite.
 */
#include "rendering/Vantrel.Controller.Passes.FXAA.h"

#include "context/Vantrel.Context.h"
#include "rendering/Vantrel.Renderer.h"
#include "rendering/Vantrel.Viewport.h"
#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "ui/shaders.h"

namespace vantrel {

RTL_DEFINE_CLASS(TFXAAMaterial, "Vantrel.Controller.Passes.FXAA")
RTL_DEFINE_CLASS(TFXAAMaterialSource, "Vantrel.Controller.Passes.FXAA")
RTL_DEFINE_CLASS(TVantrelRenderPassFXAA, "Vantrel.Controller.Passes.FXAA")

const char* const SPassShaderHeader = "#version 430\r\n\r\n\r\n";

// Passes the vertex position through unchanged as v_Position and the first texture coordinate as
// TEX0.xy, and projects the position by the matrix that DoApply supplies.
const char* const SPassVertexBody =
    "in vec3 a_Position;\r\n"
    "in vec2 a_TexCoord0;\r\n"
    "uniform mat4 _ModelViewProjMatrix;\r\n"
    "out vec4 v_Position;\r\n"
    "out vec4 TEX0;\r\n"
    "void main(){\r\n"
    "  vec4 fvPosition = vec4(a_Position.x, a_Position.y, a_Position.z, 1.0);\r\n"
    "  v_Position = fvPosition;\r\n"
    "  TEX0.xy = a_TexCoord0;\r\n"
    "  gl_Position = _ModelViewProjMatrix * fvPosition;\r\n"
    "}\r\n";

// Maps the tex2D-style names onto GLSL 4.30's texture and textureProj, so the FXAA function below
// can call tex2D.
const char* const SPassTextureHelpers =
    "vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){ return texture(p_Texture, p_TexCoord); }\r\n"
    "\r\n"
    "vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){ return textureProj(p_Texture, p_TexCoord); "
    "}\r\n"
    "\r\n"
    "vec4 tex3D(in sampler3D p_Texture, in vec3 p_TexCoord){ return texture(p_Texture, p_TexCoord); }\r\n"
    "\r\n"
    "vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){ return texture(p_Texture, p_TexCoord); }\r\n"
    "\r\n";

namespace {

// _Input is the texture bound as "Input" in DoApply; the one colour output goes to location 0, the
// colour target the pass draws into.
constexpr const char* FxaaDeclarations = "uniform sampler2D _Input;"
                                         "in vec4 v_Position;\r\n"
                                         "in vec4 TEX0;\r\n"
                                         "layout (location = 0) out vec4 o_FragColor;\r\n";

// Blurs along the edge found from the lumas of the four diagonal neighbours and the centre: dir
// runs perpendicular to the luma gradient, is divided by its smaller component plus dirReduce, and
// is clamped to 8 texels. With all lumas at 0.5, dirReduce = 2.0 * 0.25 / 8 = 0.0625, above the
// 1/128 floor. rgbA averages taps at -1/6 and +1/6 of dir, and rgbB adds taps at -1/2 and +1/2; if
// rgbB's luma leaves the local range it has crossed the edge, so rgbA is returned.
constexpr const char* FXAAFunction =
    "#define FXAA_REDUCE_MIN (1.0 / 128.0)\r\n"
    "#define FXAA_REDUCE_MUL (1.0 / 8.0)\r\n"
    "#define FXAA_SPAN_MAX 8.0\r\n"
    "vec4 fxaa(sampler2D tex, vec2 uv){\r\n"
    "  vec2 inverseVP = vec2(1.0) / vec2(textureSize(tex, 0));\r\n"
    "  vec3 rgbNW = tex2D(tex, uv + vec2(-1.0, -1.0) * inverseVP).rgb;\r\n"
    "  vec3 rgbNE = tex2D(tex, uv + vec2(1.0, -1.0) * inverseVP).rgb;\r\n"
    "  vec3 rgbSW = tex2D(tex, uv + vec2(-1.0, 1.0) * inverseVP).rgb;\r\n"
    "  vec3 rgbSE = tex2D(tex, uv + vec2(1.0, 1.0) * inverseVP).rgb;\r\n"
    "  vec4 texColor = tex2D(tex, uv);\r\n"
    "  vec3 rgbM = texColor.rgb;\r\n"
    "  vec3 luma = vec3(0.299, 0.587, 0.114);\r\n"
    "  float lumaNW = dot(rgbNW, luma);\r\n"
    "  float lumaNE = dot(rgbNE, luma);\r\n"
    "  float lumaSW = dot(rgbSW, luma);\r\n"
    "  float lumaSE = dot(rgbSE, luma);\r\n"
    "  float lumaM = dot(rgbM, luma);\r\n"
    "  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));\r\n"
    "  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));\r\n"
    "  vec2 dir;\r\n"
    "  dir.x = -((lumaNW + lumaNE) - (lumaSW + lumaSE));\r\n"
    "  dir.y = ((lumaNW + lumaSW) - (lumaNE + lumaSE));\r\n"
    "  float dirReduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * FXAA_REDUCE_MUL), "
    "FXAA_REDUCE_MIN);\r\n"
    "  float rcpDirMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + dirReduce);\r\n"
    "  dir = min(vec2(FXAA_SPAN_MAX, FXAA_SPAN_MAX), max(vec2(-FXAA_SPAN_MAX, -FXAA_SPAN_MAX), dir * "
    "rcpDirMin)) * inverseVP;\r\n"
    "  vec4 rgbA = 0.5 * (tex2D(tex, uv + dir * (1.0 / 3.0 - 0.5)) + tex2D(tex, uv + dir * (2.0 / 3.0 - "
    "0.5)));\r\n"
    "  vec4 rgbB = rgbA * 0.5 + 0.25 * (tex2D(tex, uv + dir * (0.0 / 3.0 - 0.5)) + tex2D(tex, uv + dir * "
    "(3.0 / 3.0 - 0.5)));\r\n"
    "  float lumaB = dot(rgbB.rgb, luma);\r\n"
    "  if ((lumaB < lumaMin) || (lumaB > lumaMax)) return rgbA;\r\n"
    "  return rgbB;\r\n"
    "}\r\n";

// Samples at the interpolated coordinate, so each fragment of the full-target rectangle reads its
// matching texel.
constexpr const char* FxaaMainBody = "void main(){    o_FragColor = fxaa(_Input, TEX0.xy);    return;}";

} // namespace

// ---- Material ---------------------------------------------------------------------------------------

std::string TFXAAMaterial::VertexShaderText() {
  // The header carries the version line, which must come first in a GLSL text.
  return std::string(SPassShaderHeader) + SPassVertexBody;
}

std::string TFXAAMaterial::PixelShaderText() {
  // Order matters: the declarations and helpers must precede fxaa, which must precede the main
  // that calls it.
  return std::string(SPassShaderHeader) + FxaaDeclarations + SPassTextureHelpers + FXAAFunction +
         FxaaMainBody;
}

void TFXAAMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  // Built from the material's address, so each material registers its shaders under names of its
  // own.
  const std::string tag = Format("FXAA-%d", reinterpret_cast<intptr_t>(this));
  // The vertex stage declares the one matrix variable that DoApply fills on each apply.
  FVertexShader = TShaderManager::RegisterShaderFromData(
      tag + ".fvs", TContextShaderKind::VertexShader, "",
      {PassGLSLSource(VertexShaderText(),
                      {{"ModelViewProjMatrix", K::Matrix, 0, 4, 0, TContextShaderKind::VertexShader}})});
  // The pixel stage declares a single texture variable, Input, matching the _Input sampler.
  FPixelShader = TShaderManager::RegisterShaderFromData(
      tag + ".fps", TContextShaderKind::PixelShader, "",
      {PassGLSLSource(PixelShaderText(), {{"Input", K::Texture, 0, 0, 0, TContextShaderKind::PixelShader}})});
}

// DoChange runs even when the pointer is unchanged, so setting the same texture again still
// signals a change.
void TFXAAMaterial::SetInputTexture(TTexture* AValue) {
  if (FInputTexture != AValue)
    FInputTexture = AValue;
  DoChange();
}

// Resolves the input lazily and keeps it: once FInputTexture is set, later calls return it without
// asking the input pass again.
TTexture* TFXAAMaterial::GetInputTexture(TContext3D* AContext) {
  // Without a source there is no input pass to fall back on, so a null input stays null.
  if (FInputTexture || !Source())
    return FInputTexture;
  // The input pass's output comes first; the context's own texture is used only when there is no
  // input pass.
  if (TVantrelRenderPassController* input = Source()->InputPass())
    FInputTexture = input->GetOutputTexture();
  else if (AContext)
    FInputTexture = AContext->Texture();
  return FInputTexture;
}

// Runs the base apply first, then fills the two variables that DoInitialize declared; a context
// that is not a TVantrelContext gets no variables.
void TFXAAMaterial::DoApply(TContext3D* AContext) {
  TCustomMaterial::DoApply(AContext);
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  if (!context)
    return;
  // Without an owner pass the matrix variable is left as it was.
  if (Source() && Source()->OwnerPass())
    context->SetShaderVariable("ModelViewProjMatrix",
                               Source()->OwnerPass()->GetCurrentModelViewProjectionMatrix(), true);
  TTexture* input = GetInputTexture(AContext);
  // A missing input is an error, except while the source is in design state, where the shader is
  // applied with no texture.
  if (!input && !(Source() && Source()->ComponentState().Contains(TComponentStateItem::csDesigning)))
    throw Exception(SFXAAInputEmpty);
  context->SetShaderVariable("Input", input);
}

// ---- Source -----------------------------------------------------------------------------------------

TOwned<TMaterial> TFXAAMaterialSource::CreateMaterial() {
  // Records that this source has made a material before handing it out.
  FHasMaterial = true;
  return TVantrelRenderPassMaterial::Create<TFXAAMaterial>(this);
}

// ---- Pass -------------------------------------------------------------------------------------------

void TVantrelRenderPassFXAA::InitPassDefaults() {
  // The base defaults run first; the full-target defaults then override the type, method, flags
  // and shader, with additive blending prepared.
  TVantrelRenderPassController::InitPassDefaults();
  InitFullTargetPassDefaults(*this, true);
}

TOwned<TVantrelRenderPassMaterialSource> TVantrelRenderPassFXAA::CreateShader() {
  return TVantrelRenderPassMaterialSource::Create<TFXAAMaterialSource>(this);
}

void TVantrelRenderPassFXAA::CreatePassRenderer() {
  // The renderer always gets the full-target flags, whatever InitPassDefaults set.
  CreateFullTargetRenderer(*this);
}

TFXAAMaterial* TVantrelRenderPassFXAA::Material() const {
  // CreateShader always makes a TFXAAMaterialSource, so the static cast holds; with no shader the
  // material is null.
  auto* source = static_cast<TFXAAMaterialSource*>(Shader());
  return source ? source->Material() : nullptr;
}

void TVantrelRenderPassFXAA::SetCompositeInputTexture(TTexture* ATexture) {
  if (!Shader())
    return;
  // Must come before setting the texture: otherwise the next first iteration would replace the new
  // texture with the base it captured earlier.
  FTargets.ForgetBase();
  Material()->SetInputTexture(ATexture);
}

// The last iteration always draws into the composite texture, so that texture holds the final
// image whenever the renderer has one.
TTexture* TVantrelRenderPassFXAA::GetFinalOutputTexture() {
  TRenderer* renderer = GetRenderer();
  if (renderer && renderer->GetCompositeTexture())
    return renderer->GetCompositeTexture()->Texture();
  return GetOutputTexture();
}

TTexture* TVantrelRenderPassFXAA::TargetOf(int32_t AIndex) {
  // With 3 iterations, indices 0 and 2 draw into the composite texture and index 1 draws into the
  // second target.
  return FTargets.TargetOf(GetRenderer(), FIterations, AIndex);
}

void TVantrelRenderPassFXAA::DoOnRenderPass(TContext3D* AContext, int32_t ACount, TRenderPass* APass) {
  TVantrelRenderPassController::DoOnRenderPass(AContext, ACount, APass);
  TRenderer* renderer = GetRenderer();
  auto* context = renderer ? renderer->FrameworkContext() : nullptr;
  // Without the renderer's framework context no frame or target is set up, and the material keeps
  // its previous input.
  if (!context)
    return;
  BeginIteratedTargetFrame(*context, FViewport);
  // Each later iteration filters the previous one's image.
  FTargets.BeginIteration(*this, *context, renderer, FIterations, ACount, *Material(), ACount == 0);
}

void TVantrelRenderPassFXAA::DoOnRenderPassFinished(TContext3D* AContext, int32_t ACount,
                                                    TRenderPass* APass) {
  TRenderer* renderer = GetRenderer();
  auto* context = renderer ? renderer->FrameworkContext() : nullptr;
  if (!context)
    return;
  // Restores the states before the base finishing step, the reverse of the order in
  // DoOnRenderPass.
  EndIteratedTargetFrame(*context);
  TVantrelRenderPassController::DoOnRenderPassFinished(AContext, ACount, APass);
}

void TVantrelRenderPassFXAA::BeforeDestruction() {
  TVantrelRenderPassController::BeforeDestruction();
  // The second target belongs to FTargets and is freed here, after the base's own teardown.
  FTargets.Release();
}

// ---- Unit -------------------------------------------------------------------------------------------

namespace {
// Counts initialize calls, so only the first call registers and only the matching finalize
// unregisters.
TUnitInitCount FXAAInitCount;
}

void InitializeFXAAPass() {
  TInternalPassBinding binding;
  binding.Class = &TVantrelRenderPassFXAA::StaticClass();
  binding.Configure = [](TVantrelRenderPassController& AController, TCompositeRenderer& ARenderer) {
    // Points the pass at the deferred composite and takes the iteration count from the renderer's
    // FXAA setting.
    AController.SetInputPass(ARenderer.GetInternalController(TInternalPassKind::DeferredComposite));
    AController.SetIterations(ARenderer.GetFXAA());
  };
  binding.Prepare = [](TVantrelRenderPassController& AController, TCompositeRenderer& ARenderer,
                       bool AFirstRun) {
    // Acts only on the first run; later runs keep the input and count set here.
    if (!AFirstRun)
      return;
    auto& pass = static_cast<TVantrelRenderPassFXAA&>(AController);
    pass.SetIterations(ARenderer.GetFXAA());
    TVantrelRenderPassController* input =
        ARenderer.GetInternalController(TInternalPassKind::DeferredComposite);
    // A missing deferred composite leaves the input null, so GetInputTexture later falls back to
    // the source's input pass or the context's texture.
    pass.SetCompositeInputTexture(input ? input->GetOutputTexture() : nullptr);
  };
  InitializeInternalPassUnit(FXAAInitCount, TVantrelRenderPassFXAA::StaticClass(), TInternalPassKind::FXAA,
                             std::move(binding));
}

void FinalizeFXAAPass() {
  // Undoes the registration only at the call that pairs the first InitializeFXAAPass.
  FinalizeInternalPassUnit(FXAAInitCount, TVantrelRenderPassFXAA::StaticClass(), TInternalPassKind::FXAA);
}

} // namespace vantrel
