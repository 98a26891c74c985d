/*
 * Implements a full-target blur render pass with three blur types: a radial blur, a fixed 19-tap
 * kernel called fast, and a 35-tap Gaussian. TBlurMaterial generates the GLSL texts and registers
 * them per instance on initialisation. On apply it picks the pixel shader from the type, the mode
 * and, under ping-pong, the iteration's parity, then sets the input texture and a radius or width
 * uniform derived from the blur amount. TBlurMaterialSource makes that material.
 * TVantrelRenderPassBlur forwards type, mode, amount and exposure to it, and in each iteration
 * records the iteration number on the source before its targets begin, so the material reads that
 * number while it applies.
 */
#include "rendering/Vantrel.Controller.Passes.CustomBlur.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "context/Vantrel.Context.h"
#include "rendering/Vantrel.Controller.Passes.FXAA.h"
#include "rendering/Vantrel.Renderer.h"
#include "rendering/Vantrel.Viewport.h"
#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "ui/shaders.h"

namespace vantrel {

RTL_DEFINE_CLASS(TBlurMaterial, "Vantrel.Controller.Passes.CustomBlur")
RTL_DEFINE_CLASS(TBlurMaterialSource, "Vantrel.Controller.Passes.CustomBlur")
RTL_DEFINE_CLASS(TVantrelRenderPassBlur, "Vantrel.Controller.Passes.CustomBlur")

std::string FormatKernelNumber(double AValue) {
  // Scientific notation with eight fractional digits matches the precision of the weights table,
  // and the buffer is large enough for any double in that form.
  char buffer[48];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), AValue, std::chars_format::scientific, 8);
  std::string text(buffer, result.ptr);
  // to_chars writes "3.88725400e-02"; the kernel texts carry "E", a sign and three digits.
  const size_t e = text.find('e');
  const std::string mantissa = text.substr(0, e);
  const char sign = text[e + 1];
  const int exponent = std::atoi(text.c_str() + e + 2);
  char digits[8];
  std::snprintf(digits, sizeof(digits), "%03d", exponent);
  return mantissa + "E" + sign + digits;
}

namespace {

// Declares the three uniforms that DoInitialize registers the radial shader with: _Input, _Radius
// and _Exposure.
constexpr const char* RadialDeclarations = "uniform sampler2D _Input;\r\n"
                                           "uniform vec2 _Radius;\r\n"
                                           "uniform float _Exposure;\r\n"
                                           "\r\n"
                                           "in vec4 v_Position;\r\n"
                                           "in vec4 TEX0;\r\n"
                                           "layout (location = 0) out vec4 o_FragColor;\r\n";

// Shared by the fast and Gauss shaders; _Width is the input size along the blur axis divided by
// the blur amount, set in DoApply.
constexpr const char* KernelDeclarations = "uniform sampler2D _Input;\r\n"
                                           "uniform float _Width;\r\n"
                                           "\r\n"
                                           "in vec4 v_Position;\r\n"
                                           "in vec4 TEX0;\r\n"
                                           "layout (location = 0) out vec4 o_FragColor;\r\n";

// toneMap scales the colour by the exposure, passes it through the Narkowicz curve clamped to
// 0..1, and converts it to display gamma with the power 1/2.2; the radial shader applies it to its
// averaged colour.
constexpr const char* ToneMapping =
    "const float GAMMA = 2.2;\r\n"
    "const float INV_GAMMA = 1.0 / GAMMA;\r\n"
    "const mat3 ACESInputMat = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, "
    "0.83777);\r\n"
    "const mat3 ACESOutputMat = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, "
    "-0.00605, 1.07602);\r\n"
    "vec3 linearTosRGB(vec3 color){ return pow(color, vec3(INV_GAMMA)); }\r\n"
    "vec3 sRGBToLinear(vec3 srgbIn){ return vec3(pow(srgbIn.xyz, vec3(GAMMA))); }\r\n"
    "vec4 sRGBToLinear(vec4 srgbIn){ return vec4(sRGBToLinear(srgbIn.xyz), srgbIn.w); }\r\n"
    "float sFloatToLinear(float x){ return pow(x, GAMMA); }\r\n"
    "vec3 toneMapACES_Narkowicz(vec3 color){\r\n"
    "  const float A = 2.51;\r\n"
    "  const float B = 0.03;\r\n"
    "  const float C = 2.43;\r\n"
    "  const float D = 0.59;\r\n"
    "  const float E = 0.14;\r\n"
    "  return clamp((color * (A * color + B)) / (color * (C * color + D) + E), 0.0, 1.0);\r\n"
    "}\r\n"
    "vec3 RRTAndODTFit(vec3 color){\r\n"
    "  vec3 a = color * (color + 0.0245786) - 0.000090537;\r\n"
    "  vec3 b = color * (0.983729 * color + 0.4329510) + 0.238081;\r\n"
    "  return a / b;\r\n"
    "}\r\n"
    "vec3 toneMapACES_Hill(vec3 color){\r\n"
    "  color = ACESInputMat * color;\r\n"
    "  color = RRTAndODTFit(color);\r\n"
    "  color = ACESOutputMat * color;\r\n"
    "  return clamp(color, 0.0, 1.0);\r\n"
    "}\r\n"
    "vec3 toneMap(vec3 color, float exposure){\r\n"
    "  color *= exposure;\r\n"
    "  color = toneMapACES_Narkowicz(color);\r\n"
    "  return linearTosRGB(color);\r\n"
    "}\r\n";

// Integer loops, so every compiler takes exactly the 257 samples the divisor 241 assumes.
constexpr const char* RadialMain =
    "void main(){\r\n"
    "  float Pi = 6.28318530718;\r\n"
    "  float l_Directions = 32.0;\r\n"
    "  float l_Quality = 8.0;\r\n"
    "  vec4 l_Color = tex2D(_Input, TEX0.xy);\r\n"
    "  for (int n = 0; n < 32; ++n){\r\n"
    "    float d = float(n) * Pi / l_Directions;\r\n"
    "    for (int q = 1; q <= 8; ++q){\r\n"
    "      float i = float(q) / l_Quality;\r\n"
    "      l_Color += tex2D(_Input, TEX0.xy + vec2(cos(d), sin(d)) * _Radius * i);\r\n"
    "    }\r\n"
    "  }\r\n"
    "  l_Color /= l_Quality * l_Directions - 15.0;\r\n"
    "  l_Color.rgb = toneMap(l_Color.rgb, _Exposure);\r\n"
    "  o_FragColor = l_Color;\r\n"
    "}\r\n";

// The published weights in their published order, on the centred offsets -9..9.
constexpr double FastWeights[19] = {0.0388725400, 0.0431734808, 0.0473619401, 0.0513192490, 0.0549249202,
                                    0.0580626540, 0.0606265292, 0.0625268966, 0.0636955872, 0.0388725400,
                                    0.0636955872, 0.0625268966, 0.0606265292, 0.0580626540, 0.0549249202,
                                    0.0513192490, 0.0473619401, 0.0431734808, 0.0388725400};

// KERNEL_SIZE / 2 is 17 in integer division, so GaussianBlur takes 35 taps from -17 to 17;
// dividing by the weight sum cancels gauss's constant factor and makes the weights add up to 1.
constexpr const char* GaussFunctions =
    "#define PI 3.14159265\r\n"
    "#define KERNEL_SIZE 35\r\n"
    "float gauss(float x, float sigma){\r\n"
    "  return 1.0 / (2.0 * PI * sigma * sigma) * exp(-(x * x) / (2.0 * sigma * sigma));\r\n"
    "}\r\n"
    "float gauss(float x, float y, float sigma){\r\n"
    "  return 1.0 / (2.0 * PI * sigma * sigma) * exp(-(x * x + y * y) / (2.0 * sigma * sigma));\r\n"
    "}\r\n"
    "struct pixel_info {\r\n"
    "  vec2 uv;\r\n"
    "  vec2 texelSize;\r\n"
    "};\r\n"
    // The weight of a step integrates the bell over the step's own width, centred on the step.
    "vec4 GaussianBlur(sampler2D tex, pixel_info pinfo, float sigma, vec2 dir){\r\n"
    "  vec4 o_Col = vec4(0.0);\r\n"
    "  float o_WeightSum = 0.0;\r\n"
    "  for (int kernelStep = -KERNEL_SIZE / 2; kernelStep <= KERNEL_SIZE / 2; ++kernelStep){\r\n"
    "    vec2 uv = pinfo.uv;\r\n"
    "    uv.x += float(kernelStep) * pinfo.texelSize.x * dir.x;\r\n"
    "    uv.y += float(kernelStep) * pinfo.texelSize.y * dir.y;\r\n"
    "    float weight = gauss(float(kernelStep) - 0.5, sigma) + gauss(float(kernelStep) + 0.5, sigma);\r\n"
    "    o_Col += tex2D(tex, uv) * weight;\r\n"
    "    o_WeightSum += weight;\r\n"
    "  }\r\n"
    "  o_Col *= (1.0 / o_WeightSum);\r\n"
    "  return o_Col;\r\n"
    "}\r\n"
    "vec4 GaussianBlurLinearSampling(sampler2D tex, pixel_info pinfo, float sigma, vec2 dir){\r\n"
    "  vec4 o_Col = vec4(0.0);\r\n"
    "  float o_WeightSum = 0.0;\r\n"
    "  for (int kernelStep = -KERNEL_SIZE / 2; kernelStep <= KERNEL_SIZE / 2; kernelStep += 2){\r\n"
    "    vec2 uv = pinfo.uv;\r\n"
    "    uv.x += (float(kernelStep) + 0.5) * pinfo.texelSize.x * dir.x;\r\n"
    "    uv.y += (float(kernelStep) + 0.5) * pinfo.texelSize.y * dir.y;\r\n"
    "    float weight = gauss(float(kernelStep), sigma) + gauss(float(kernelStep) + 1.0, sigma);\r\n"
    "    o_Col += tex2D(tex, uv) * weight;\r\n"
    "    o_WeightSum += weight;\r\n"
    "  }\r\n"
    "  o_Col *= (1.0 / o_WeightSum);\r\n"
    "  return o_Col;\r\n"
    "}\r\n";

// The two uniforms of KernelDeclarations, registered with each of the four kernel shaders.
std::vector<TContextShaderVariable> KernelVariables() {
  using K = TContextShaderVariableKind;
  return {{"Input", K::Texture, 0, 0, 0, TContextShaderKind::PixelShader},
          {"Width", K::Float, 1, 1, 0, TContextShaderKind::PixelShader}};
}

// Includes each flag whose ordinal lies between 0 and ShaderStorageBarrierBit; the pass sets all
// of them before each iteration's frame begins.
TMemoryBarrierFlags AllBarriers() {
  TMemoryBarrierFlags flags;
  for (int bit = 0; bit <= int(TMemoryBarrierFlag::ShaderStorageBarrierBit); ++bit)
    flags.Include(TMemoryBarrierFlag(bit));
  return flags;
}

} // namespace

// ---- Material ---------------------------------------------------------------------------------------

std::string TBlurMaterial::VertexShaderText() {
  // All blur types share this vertex shader, which is registered with a single ModelViewProjMatrix
  // uniform.
  return std::string(SPassShaderHeader) + SPassVertexBody;
}

std::string TBlurMaterial::RadialShaderText() {
  // The declarations, helpers and tone-mapping functions must precede RadialMain, because GLSL
  // requires them to be declared before RadialMain uses them.
  return std::string(SPassShaderHeader) + RadialDeclarations + SPassTextureHelpers + ToneMapping + RadialMain;
}

std::string TBlurMaterial::FastShaderText(TPassBlurMode AMode) {
  std::string text = std::string(SPassShaderHeader) + KernelDeclarations + SPassTextureHelpers;
  text += "void main(){\r\n";
  text += "  o_FragColor = vec4(0.0);\r\n";
  // Emits 19 unrolled taps. Tap t samples at offset t - 9 divided by _Width, clamped into 0..1 so
  // edge taps repeat the border, and is weighted by FastWeights[t]. With a 1024-wide input and
  // blur amount 3, _Width is about 341.3, so one offset step spans 3 texels.
  for (int tap = 0; tap < 19; ++tap) {
    const std::string offset = FormatKernelNumber(double(tap - 9)) + " / _Width";
    const std::string step =
        AMode == TPassBlurMode::Horizontal ? "vec2(" + offset + ", 0.0)" : "vec2(0.0, " + offset + ")";
    text += "  o_FragColor += tex2D(_Input, max(min(TEX0.xy + " + step + ", 1.0), 0.0)) * " +
            FormatKernelNumber(FastWeights[tap]) + ";\r\n";
  }
  text += "}\r\n";
  return text;
}

std::string TBlurMaterial::GaussShaderText(TPassBlurMode AMode) {
  // Sigma is fixed at 7 kernel steps and a step is 1/_Width in texture coordinates, so the blur
  // amount widens the spacing between taps rather than sigma.
  const char* direction = AMode == TPassBlurMode::Horizontal ? "vec2(1.0, 0.0)" : "vec2(0.0, 1.0)";
  return std::string(SPassShaderHeader) + KernelDeclarations + SPassTextureHelpers + GaussFunctions +
         "void main(){\r\n"
         "  pixel_info pinfo;\r\n"
         "  pinfo.uv = TEX0.xy;\r\n"
         "  pinfo.texelSize = 1.0 / vec2(_Width);\r\n"
         "  o_FragColor = GaussianBlur(_Input, pinfo, 7.0, " +
         direction + ");\r\n}\r\n";
}

void TBlurMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  // The object's address makes the shader names unique per material, so two blur passes register
  // separate shaders.
  const std::string address = Format("%d", reinterpret_cast<intptr_t>(this));
  const auto pixel = [&](const std::string& AName, const std::string& AText,
                         std::vector<TContextShaderVariable> AVariables) {
    return TShaderManager::RegisterShaderFromData(AName + "-" + address + ".fps",
                                                  TContextShaderKind::PixelShader, "",
                                                  {PassGLSLSource(AText, std::move(AVariables))});
  };
  // The vertex shader is registered first and later paired with each pixel shader; the pixel
  // shaders differ only in their text and uniform list.
  FVertexShader = TShaderManager::RegisterShaderFromData(
      "CustomBlur-" + address + ".fvs", TContextShaderKind::VertexShader, "",
      {PassGLSLSource(VertexShaderText(),
                      {{"ModelViewProjMatrix", K::Matrix, 0, 4, 0, TContextShaderKind::VertexShader}})});
  // FPixelShader holds the radial shader, which serves RadialBlur whatever the mode.
  FPixelShader = pixel("CustomRadialBlurH", RadialShaderText(),
                       {{"Input", K::Texture, 0, 0, 0, TContextShaderKind::PixelShader},
                        {"Radius", K::Float2, 1, 1, 0, TContextShaderKind::PixelShader},
                        {"Exposure", K::Float, 2, 1, 0, TContextShaderKind::PixelShader}});
  FFastBlurH = pixel("CustomFastBlurH", FastShaderText(TPassBlurMode::Horizontal), KernelVariables());
  FFastBlurV = pixel("CustomFastBlurV", FastShaderText(TPassBlurMode::Vertical), KernelVariables());
  FGaussBlurH = pixel("CustomGaussBlurH", GaussShaderText(TPassBlurMode::Horizontal), KernelVariables());
  FGaussBlurV = pixel("CustomGaussBlurV", GaussShaderText(TPassBlurMode::Vertical), KernelVariables());
}

void TBlurMaterial::AfterConstruction() {
  inherited::AfterConstruction();
  // Defaults are a blur amount of 3 and an exposure of 1, which leaves toneMap's input unscaled.
  FBlurAmount = 3.0f;
  FExposure = 1.0f;
}

void TBlurMaterial::BeforeDestruction() {
  // For each kernel shader, the program it forms with the vertex shader is removed before the
  // shader is unregistered, and the pointer is then cleared.
  for (TContextShader** shader : {&FFastBlurH, &FFastBlurV, &FGaussBlurH, &FGaussBlurV}) {
    if (*shader && FVertexShader)
      TVantrelContext::RemoveProgram(FVertexShader, *shader);
    TShaderManager::UnregisterShader(*shader);
    *shader = nullptr;
  }
  inherited::BeforeDestruction();
}

void TBlurMaterial::SetBlurAmount(float AValue) {
  // Clamped to 0..15, so 20 is stored as 15 and a negative value as 0; 0 gives a zero radius for
  // the radial blur and the fixed width 32 for the kernels.
  FBlurAmount = std::clamp(AValue, 0.0f, 15.0f);
}

void TBlurMaterial::SetInputTexture(TTexture* AValue) {
  if (FInputTexture != AValue)
    FInputTexture = AValue;
  DoChange();
}

int32_t TBlurMaterial::CurrentIteration() const {
  // Returns 0 when the source is not a blur source, which ChooseShader and GetInputTexture treat
  // as an even step.
  auto* source = dynamic_cast<TBlurMaterialSource*>(Source());
  return source ? source->Iteration() : 0;
}

bool TBlurMaterial::PingPong() const {
  // Ping-pong applies only when the source belongs to a blur pass that has the mode on.
  auto* pass = Source() ? dynamic_cast<TVantrelRenderPassBlur*>(Source()->OwnerPass()) : nullptr;
  return pass && pass->GetPingPongMode();
}

TTexture* TBlurMaterial::GetInputTexture(TContext3D* AContext) {
  // Without a source, the texture last set through SetInputTexture is used.
  if (!Source())
    return FInputTexture;
  // The odd ping-pong step blurs the previous step's result, which the pass stored.
  if (PingPong() && CurrentIteration() % 2 == 1)
    return FInputTexture;
  // Other steps fetch the chained pass's output, or the previous render texture when no input pass
  // is set, and keep it in FInputTexture.
  if (TVantrelRenderPassController* input = Source()->InputPass())
    FInputTexture = input->GetOutputTexture();
  else
    FInputTexture = GetPreviousRenderTexture(AContext);
  return FInputTexture;
}

TContextShader* TBlurMaterial::ChooseShader() const {
  // Radial blur ignores both the mode and the iteration.
  if (FBlurType == TPassBlurType::RadialBlur)
    return FPixelShader;
  bool vertical = FBlurMode == TPassBlurMode::Vertical;
  // Under ping-pong the parity overrides the mode: iteration 0 is horizontal, 1 vertical and 2
  // horizontal again, so two iterations blur along both axes.
  if (PingPong())
    vertical = CurrentIteration() % 2 == 1;
  if (FBlurType == TPassBlurType::FastBlur)
    return vertical ? FFastBlurV : FFastBlurH;
  return vertical ? FGaussBlurV : FGaussBlurH;
}

void TBlurMaterial::DoApply(TContext3D* AContext) {
  // The shader is chosen before anything is bound and is kept in FLastPixelShader.
  FLastPixelShader = ChooseShader();
  AContext->SetShaders(FVertexShader, FLastPixelShader);
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  if (context && Source() && Source()->OwnerPass())
    context->SetShaderVariable("ModelViewProjMatrix",
                               Source()->OwnerPass()->GetCurrentModelViewProjectionMatrix(), true);
  TTexture* input = GetInputTexture(AContext);
  // A missing input is tolerated only at design time, where the uniform is then set to null; at
  // run time it raises SBlurInputEmpty.
  if (!input && !(Source() && Source()->ComponentState().Contains(TComponentStateItem::csDesigning)))
    throw Exception(SBlurInputEmpty);
  AContext->SetShaderVariable("Input", input);
  // Scalars are passed in the x component of a one-element TVector3D array, as Width is below;
  // Radius uses the x and y components.
  const TVector3D exposure[1] = {TVector3D(FExposure, 0, 0, 0)};
  AContext->SetShaderVariable("Exposure", exposure);
  if (FBlurType == TPassBlurType::RadialBlur) {
    // The radius is four times the blur amount in texels, in texture coordinates: amount 3 on an
    // 800x600 input gives 12 texels, or (0.015, 0.02).
    const float r = FBlurAmount * 4.0f;
    float width = float(AContext->Width()), height = float(AContext->Height());
    if (input && FBlurAmount > 0) {
      width = float(input->Width());
      height = float(input->Height());
    }
    const TVector3D radius[1] = {TVector3D(r / width, r / height, 0, 0)};
    AContext->SetShaderVariable("Radius", radius);
  } else {
    // 32 is used when there is no input or the amount is 0; otherwise the width is the axis size
    // over the amount, so 1024 at amount 3 gives about 341.3.
    float width = 32.0f;
    if (input && FBlurAmount > 0)
      width = float(FBlurMode == TPassBlurMode::Horizontal ? input->Width() : input->Height()) / FBlurAmount;
    const TVector3D value[1] = {TVector3D(width, 0, 0, 0)};
    AContext->SetShaderVariable("Width", value);
  }
}

// ---- Source -----------------------------------------------------------------------------------------

TOwned<TMaterial> TBlurMaterialSource::CreateMaterial() {
  // Records that a material has been made for this source.
  FHasMaterial = true;
  return TVantrelRenderPassMaterial::Create<TBlurMaterial>(this);
}

// ---- Pass -------------------------------------------------------------------------------------------

void TVantrelRenderPassBlur::InitPassDefaults() {
  TVantrelRenderPassController::InitPassDefaults();
  // After the full-target defaults, the pass starts with one iteration and ping-pong on.
  InitFullTargetPassDefaults(*this, true);
  FIterations = 1;
  FPingPongMode = true;
}

TOwned<TVantrelRenderPassMaterialSource> TVantrelRenderPassBlur::CreateShader() {
  return TVantrelRenderPassMaterialSource::Create<TBlurMaterialSource>(this);
}

void TVantrelRenderPassBlur::CreatePassRenderer() {
  CreateFullTargetRenderer(*this);
}

TBlurMaterial* TVantrelRenderPassBlur::Material() const {
  TBlurMaterialSource* source = BlurSource();
  return source ? source->Material() : nullptr;
}

TPassBlurType TVantrelRenderPassBlur::GetBlurType() const {
  return Material() ? Material()->BlurType() : TPassBlurType::RadialBlur;
}

void TVantrelRenderPassBlur::SetBlurType(TPassBlurType AValue) {
  if (TBlurMaterial* material = Material())
    material->SetBlurType(AValue);
  // The material's type is set before SetIterations, so SetIterations reads the new type: radial
  // gets 1 iteration and the kernels 2, one per axis under ping-pong. Without a material,
  // GetBlurType reports RadialBlur and the count is forced to 1.
  SetIterations(AValue == TPassBlurType::RadialBlur ? 1 : 2);
}

TPassBlurMode TVantrelRenderPassBlur::GetBlurMode() const {
  return Material() ? Material()->BlurMode() : TPassBlurMode::Horizontal;
}

void TVantrelRenderPassBlur::SetBlurMode(TPassBlurMode AValue) {
  if (TBlurMaterial* material = Material())
    material->SetBlurMode(AValue);
}

float TVantrelRenderPassBlur::GetBlurAmount() const {
  return Material() ? Material()->BlurAmount() : 0.0f;
}

void TVantrelRenderPassBlur::SetBlurAmount(float AValue) {
  if (TBlurMaterial* material = Material())
    material->SetBlurAmount(AValue);
}

float TVantrelRenderPassBlur::GetExposure() const {
  return BlurSource() ? BlurSource()->Exposure() : 1.0f;
}

void TVantrelRenderPassBlur::SetExposure(float AValue) {
  if (TBlurMaterialSource* source = BlurSource())
    source->SetExposure(AValue);
}

void TVantrelRenderPassBlur::SetIterations(int32_t AValue) {
  // Radial blur always has exactly one iteration; other counts go through the controller's setter.
  if (GetBlurType() == TPassBlurType::RadialBlur)
    FIterations = 1;
  else
    TVantrelRenderPassController::SetIterations(AValue);
}

TTexture* TVantrelRenderPassBlur::GetFinalOutputTexture() {
  TRenderer* renderer = GetRenderer();
  // With ping-pong on and a composite texture present, the pass's final output is the renderer's
  // composite texture rather than its own output texture.
  if (FPingPongMode && renderer && renderer->GetCompositeTexture())
    return renderer->GetCompositeTexture()->Texture();
  return GetOutputTexture();
}

TTexture* TVantrelRenderPassBlur::TargetOf(int32_t AIndex) {
  return FTargets.TargetOf(GetRenderer(), FIterations, AIndex);
}

void TVantrelRenderPassBlur::DoOnRenderPass(TContext3D* AContext, int32_t ACount, TRenderPass* APass) {
  // The controller's per-iteration work runs first; none of the blur's own work runs without the
  // renderer's framework context.
  TVantrelRenderPassController::DoOnRenderPass(AContext, ACount, APass);
  TRenderer* renderer = GetRenderer();
  auto* context = renderer ? renderer->FrameworkContext() : nullptr;
  if (!context)
    return;
  context->SetMemoryBarrierBits(AllBarriers());
  BeginIteratedTargetFrame(*context, FViewport);
  TBlurMaterialSource* source = BlurSource();
  if (!source)
    return;
  // The iteration is stored on the source before the targets begin, because the material reads it
  // through CurrentIteration while it applies.
  source->SetIteration(ACount);
  // The odd ping-pong step blurs what the previous step drew.
  const bool even = !FPingPongMode || ACount % 2 == 0;
  // even is true for every step without ping-pong, and for even counts with it; for example, count
  // 1 under ping-pong gives false.
  FTargets.BeginIteration(*this, *context, renderer, FIterations, ACount, *source->Material(), even);
}

void TVantrelRenderPassBlur::DoOnRenderPassFinished(TContext3D* AContext, int32_t ACount,
                                                    TRenderPass* APass) {
  TRenderer* renderer = GetRenderer();
  auto* context = renderer ? renderer->FrameworkContext() : nullptr;
  if (!context)
    return;
  // The iterated frame is closed before the controller's finishing work, the reverse of the order
  // used when the pass begins.
  EndIteratedTargetFrame(*context);
  TVantrelRenderPassController::DoOnRenderPassFinished(AContext, ACount, APass);
}

void TVantrelRenderPassBlur::BeforeDestruction() {
  // The controller's part unlinks the input pass through the source, so the source goes after it.
  TVantrelRenderPassController::BeforeDestruction();
  FShader.reset();
  FTargets.Release();
}

// ---- Unit -------------------------------------------------------------------------------------------

namespace {
TUnitInitCount CustomBlurInitCount;
}

void InitializeCustomBlurPass() {
  // The class is registered only when Enter reports true, and unregistered only when Leave reports
  // true.
  if (CustomBlurInitCount.Enter())
    RegisterClass(TVantrelRenderPassBlur::StaticClass());
}

void FinalizeCustomBlurPass() {
  if (CustomBlurInitCount.Leave())
    UnRegisterClass(TVantrelRenderPassBlur::StaticClass());
}

} // namespace vantrel
