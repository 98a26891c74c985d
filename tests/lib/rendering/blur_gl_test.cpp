// The blur pass on llvmpipe: its three filters on uniform and single-texel inputs, the ping-pong
// iterations and their targets, the uniforms it sets, its settings, its shader texts and the
// resources it keeps; the emissive blur inside the composite renderer's frame.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "context/Vantrel.Context.h"
#include "pass_textures.h"
#include "rendering/Vantrel.Controller.Passes.CustomBlur.h"
#include "rendering/Vantrel.Controller.Passes.Deferred.Composite.h"
#include "rendering/Vantrel.Controller.Passes.EmissiveBlur.h"
#include "rendering_fixture.h"
#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "ui/shaders.h"

namespace rtest {

// A blur pass drawing into RGBA16F targets, so the tests read unquantised values.
class TFloatBlurPass : public TVantrelRenderPassBlur {
  RTL_CLASS(TFloatBlurPass, TVantrelRenderPassBlur)
public:
  // Hands the owner and the id straight to the base pass; the class adds nothing but the kind of
  // its targets.
  explicit TFloatBlurPass(TComponent* AOwner, std::string AId = {})
      : TVantrelRenderPassBlur(AOwner, std::move(AId)) {}

protected:
  // Each target is a float texture of the size asked for; the other arguments are ignored, and
  // release() hands the new texture out through ATexture so the owning pointer no longer holds it.
  void DoCreateCompositeTexture(TObject*, const TPoint& ASize, float,
                                TVantrelTextureBitmap*& ATexture) override {
    ATexture = MakeFloatTexture(ASize.X, ASize.Y, TPixelFormatEx::RGBA16F, {}).release();
  }
};
// Registers the class under "Tests.Rendering", which gives the StaticClass that MakeBlur asks
// CreateController for.
RTL_DEFINE_CLASS(TFloatBlurPass, "Tests.Rendering")

} // namespace rtest

namespace {

using namespace rtest;

// The tests' inputs are 64 × 64, so the impulse sits on texel (32, 32), whose centre is at 32.5.
constexpr int InputSize = 64;

// The fast kernel's weights on the offsets -9..9.
constexpr double FastWeight[19] = {0.0388725400, 0.0431734808, 0.0473619401, 0.0513192490, 0.0549249202,
                                   0.0580626540, 0.0606265292, 0.0625268966, 0.0636955872, 0.0388725400,
                                   0.0636955872, 0.0625268966, 0.0606265292, 0.0580626540, 0.0549249202,
                                   0.0513192490, 0.0473619401, 0.0431734808, 0.0388725400};

// The Gaussian weights on the offsets -17..17, normalised.
std::array<double, 35> GaussWeights() {
  // A Gaussian of variance 49 (σ = 7, the 7.0 the Gaussian shader texts pass).
  const auto gauss = [](double x) { return std::exp(-(x * x) / (2.0 * 49.0)); };
  std::array<double, 35> weights{};
  double sum = 0;
  // Each weight adds the Gaussian half a texel either side of its offset; at offset 0 that is
  // 2·exp(−0.25 / 98), before the division below.
  for (int k = -17; k <= 17; ++k)
    sum += weights[size_t(k + 17)] = gauss(k - 0.5) + gauss(k + 0.5);
  // Dividing by the sum makes the 35 weights add to 1, which is why the single-texel test expects
  // mass 1.
  for (double& weight : weights)
    weight /= sum;
  return weights;
}

// A 64 × 64 RGBA image with every colour channel at AValue and alpha at 1.
std::vector<float> Uniform(float AValue) {
  std::vector<float> data(size_t(InputSize) * InputSize * 4);
  for (size_t index = 0; index < data.size(); index += 4)
    data[index] = data[index + 1] = data[index + 2] = AValue, data[index + 3] = 1;
  return data;
}

// Every channel, alpha included, is zero except the red of one texel.
std::vector<float> Impulse() {
  std::vector<float> data(size_t(InputSize) * InputSize * 4, 0.0f);
  // Texel (32, 32) starts at float (32 × 64 + 32) × 4 = 8320; only its red is set.
  data[(size_t(32) * InputSize + 32) * 4] = 1;
  return data;
}

struct TMoments {
  double Mass = 0, X = 0, Y = 0;
};

// Mass and centroid of the red channel, texel centres at i + 0.5.
TMoments MomentsOf(const std::vector<float>& ATexels) {
  TMoments result;
  for (int y = 0; y < InputSize; ++y)
    for (int x = 0; x < InputSize; ++x) {
      const double value = Texel(ATexels, InputSize, x, y, 0);
      result.Mass += value;
      // Each texel counts at its centre, so a lone texel at (32, 32) gives a centroid of (32.5,
      // 32.5).
      result.X += value * (x + 0.5);
      result.Y += value * (y + 0.5);
    }
  // An all-zero image has mass 0, and 0 / 0 leaves X and Y NaN, which fails every EXPECT_NEAR on
  // them.
  result.X /= result.Mass;
  result.Y /= result.Mass;
  return result;
}

// Each blur reads FInput's Output, which SetInput points at a float texture the fixture holds.
class BlurGL : public RenderingGL {
protected:
  void SetUp() override {
    RenderingGL::SetUp();
    // The input controller is made in the viewport before any blur, so MakeBlur can hand it to
    // each pass.
    FInput = static_cast<TInputPassDouble*>(
        TVantrelRenderPassController::CreateController(TInputPassDouble::StaticClass(), &Viewport(), ""));
  }
  void TearDown() override {
    // The input texture goes before the base fixture's tear-down runs.
    FInputTexture.reset();
    RenderingGL::TearDown();
  }
  TVantrelContext& MainContext() { return *dynamic_cast<TVantrelContext*>(Viewport().Context()); }
  // The type is set before the amount; the settings test shows that setting the type also resets
  // the iteration count.
  TFloatBlurPass* MakeBlur(TPassBlurType AType, float AAmount, const std::string& AId = {}) {
    auto* pass = static_cast<TFloatBlurPass*>(
        TVantrelRenderPassController::CreateController(TFloatBlurPass::StaticClass(), &Viewport(), AId));
    pass->SetBlurType(AType);
    pass->SetBlurAmount(AAmount);
    pass->SetInputPass(FInput);
    return pass;
  }
  // Replaces any earlier input texture; the input pass then offers the new texture's GL name.
  void SetInput(const std::vector<float>& AData, int32_t AWidth = InputSize, int32_t AHeight = InputSize) {
    FInputTexture = MakeFloatTexture(AWidth, AHeight, TPixelFormatEx::RGBA16F, AData);
    FInput->Output = FInputTexture->Texture();
  }
  // One run of the pass's entry through the viewport context.
  void Run(TVantrelRenderPassController& APass) {
    TRenderContext context = TRenderContext::Create(&MainContext(), &Viewport(), {}, {});
    // ASSERT_NE returns from Run on a null instance, so the pass is then not executed.
    auto instance = APass.CreateRenderPassInstance();
    ASSERT_NE(instance, nullptr);
    MainContext().ExecuteRenderPass(instance.get(), &context);
  }
  // The texels of the pass's final output, read back as floats.
  std::vector<float> Output(TVantrelRenderPassBlur& APass) {
    return ReadTexels(APass.GetFinalOutputTexture());
  }

  TInputPassDouble* FInput = nullptr;
  TOwned<TVantrelTextureBitmap> FInputTexture;
};

TEST_F(BlurGL, AUniformInputStaysUniformOrComesOutToneMapped) {
  SetInput(Uniform(0.5f));
  struct TCase {
    TPassBlurType Type;
    float Rgb, Alpha, Tolerance;
  } cases[] = {{TPassBlurType::FastBlur, 0.5f, 1.0f, 1e-3f},
               {TPassBlurType::GaussianBlur, 0.5f, 1.0f, 1e-3f},
               // toneMap(0.5 * 257 / 241); alpha 257 / 241, not tone-mapped.
               {TPassBlurType::RadialBlur, 0.8146f, 1.0664f, 2e-3f}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Type));
    // Amount 3 on all three filters, on a uniform grey of 0.5.
    TFloatBlurPass* pass = MakeBlur(c.Type, 3);
    Run(*pass);
    const std::vector<float> texels = Output(*pass);
    // Counts every channel of every texel that misses the case's value by more than its tolerance.
    int wrong = 0;
    for (int y = 0; y < InputSize; ++y)
      for (int x = 0; x < InputSize; ++x)
        for (int channel = 0; channel < 4; ++channel)
          if (std::fabs(Texel(texels, InputSize, x, y, channel) - (channel == 3 ? c.Alpha : c.Rgb)) >
              c.Tolerance)
            ++wrong;
    // On failure the message shows the corner's red and the centre's alpha.
    EXPECT_EQ(wrong, 0) << Texel(texels, InputSize, 0, 0, 0) << " " << Texel(texels, InputSize, 32, 32, 3);
    // Freed so the next case starts with no blur controller left in the viewport.
    pass->Free();
  }
}

// The centred kernels: the product of the weights around the texel, centroid on the texel, mass 1.
TEST_F(BlurGL, ASingleTexelSpreadsByTheCentredKernels) {
  SetInput(Impulse());
  const std::array<double, 35> gauss = GaussWeights();
  struct TCase {
    TPassBlurType Type;
    // The radial case has no weight, so only its centroid is checked.
    std::function<double(int)> Weight;
  } cases[] = {{TPassBlurType::FastBlur, [](int i) { return FastWeight[i + 9]; }},
               {TPassBlurType::GaussianBlur, [&](int i) { return gauss[size_t(i + 17)]; }},
               {TPassBlurType::RadialBlur, nullptr}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Type));
    TFloatBlurPass* pass = MakeBlur(c.Type, 1);
    Run(*pass);
    const std::vector<float> texels = Output(*pass);
    const TMoments moments = MomentsOf(texels);
    // A centred kernel leaves the centroid on the texel's centre, within 0.02 of a texel.
    EXPECT_NEAR(moments.X, 32.5, 0.02);
    EXPECT_NEAR(moments.Y, 32.5, 0.02);
    if (c.Weight) {
      // Normalised weights keep the single texel's mass of 1 within 1e-3.
      EXPECT_NEAR(moments.Mass, 1.0, 1e-3);
      for (int j = -3; j <= 3; ++j)
        for (int i = -3; i <= 3; ++i) {
          // The two passes multiply: the texel at (i, j) carries W(i)·W(j); at (0, 0) for Gauss
          // that is 0.0575701² ≈ 0.003314.
          const double expected = c.Weight(i) * c.Weight(j);
          // Each of the 7 × 7 texels may be off by 2 % of its expected value.
          EXPECT_NEAR(Texel(texels, InputSize, 32 + i, 32 + j, 0), expected, expected * 0.02)
              << i << "," << j;
        }
    }
    pass->Free();
  }
  // The Gaussian's centre weight, pinned so that a change to GaussWeights shows here.
  EXPECT_NEAR(gauss[17], 0.0575701, 1e-6);
}

// Iteration i draws into the composite texture when (N - 1 - i) is even; none samples its target.
TEST_F(BlurGL, PingPongIterationsAlternateShadersAndTargets) {
  SetInput(Impulse());
  TFloatBlurPass* pass = MakeBlur(TPassBlurType::FastBlur, 1);
  // After each iteration the recorder notes the pixel shader that ran and counts the steps for
  // which DrawsInto holds on the material's input texture.
  struct TRecorder : TObject {
    TFloatBlurPass* Pass = nullptr;
    std::vector<std::string> Shaders;
    int SelfReads = 0;
    void EndRender(TObject*, TContext3D*, int32_t, TRenderPass*) {
      Shaders.push_back(Pass->Material()->LastPixelShader()->Name());
      if (DrawsInto(Pass->Material()->InputTexture()))
        ++SelfReads;
    }
  } recorder;
  recorder.Pass = pass;
  // The event points at the local recorder, so it is cleared again before the recorder goes out of
  // scope.
  pass->OnEndRender = TRenderPassEvent(&recorder, &TRecorder::EndRender);
  // Shader names end in the material's address in decimal, so each material's shaders have names
  // of their own.
  const std::string address = Format("%d", reinterpret_cast<intptr_t>(pass->Material()));
  std::vector<std::vector<float>> images;
  for (int count = 1; count <= 4; ++count) {
    SCOPED_TRACE(count);
    recorder.Shaders.clear();
    // The fast blur takes any count; with 3 the steps run H, V, H.
    pass->SetIterations(count);
    Run(*pass);
    ASSERT_EQ(int(recorder.Shaders.size()), count);
    // Even steps use the horizontal shader and odd steps the vertical one.
    for (int index = 0; index < count; ++index)
      EXPECT_EQ(recorder.Shaders[size_t(index)],
                (index % 2 == 0 ? "CustomFastBlurH-" : "CustomFastBlurV-") + address + ".fps");
    images.push_back(Output(*pass));
  }
  // No step, over all counts from 1 to 4, samples the texture it draws into.
  EXPECT_EQ(recorder.SelfReads, 0);
  pass->OnEndRender = {};
  // Three iterations end with the horizontal step of the base input alone, like one iteration.
  EXPECT_EQ(images[2], images[0]);
  // Two iterations blur both ways: the vertical neighbour carries W(0) * W(1).
  EXPECT_NEAR(Texel(images[1], InputSize, 32, 33, 0), FastWeight[9] * FastWeight[10], 1e-4);
  // One iteration blurs only along rows, so the texel below the impulse stays 0.
  EXPECT_NEAR(Texel(images[0], InputSize, 32, 33, 0), 0.0, 1e-6);
}

TEST_F(BlurGL, UniformsFollowTheAmountAndTheInput) {
  struct TCase {
    const char* Name;
    TPassBlurType Type;
    float Amount;
    int32_t Width, Height;
    const char* Uniform;
    std::array<float, 2> Expected;
  } cases[] = {
      {"fast, amount 0", TPassBlurType::FastBlur, 0, InputSize, InputSize, "_Width", {32, 0}},
      {"radial, amount 0", TPassBlurType::RadialBlur, 0, InputSize, InputSize, "_Radius", {0, 0}},
      {"fast 640 x 480", TPassBlurType::FastBlur, 3, 640, 480, "_Width", {640.0f / 3, 0}},
      {"Gauss 640 x 480", TPassBlurType::GaussianBlur, 3, 640, 480, "_Width", {640.0f / 3, 0}},
      {"radial 640 x 480", TPassBlurType::RadialBlur, 4, 640, 480, "_Radius", {16.0f / 640, 16.0f / 480}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A uniform 0.5 input of the case's size, so the uniforms depend on width and height.
    SetInput(std::vector<float>(size_t(c.Width) * size_t(c.Height) * 4, 0.5f), c.Width, c.Height);
    // The targets have the input's size, so the odd step's input (the even step's target) has it too.
    Viewport().SetSize(float(c.Width), float(c.Height));
    TFloatBlurPass* pass = MakeBlur(c.Type, c.Amount);
    // Reads the case's uniform from the program that ran each iteration, recording one pair per
    // step.
    struct TRecorder : TObject {
      const char* Uniform = nullptr;
      TBlurMaterial* Material = nullptr;
      std::vector<std::array<float, 2>> Values;
      void EndRender(TObject*, TContext3D*, int32_t, TRenderPass*) {
        // The program linked from the material's vertex shader and the pixel shader last used.
        TShaderProgram* used =
            TVantrelContext::GetProgram(Material->VertexShader(), Material->LastPixelShader());
        const GLuint program = used ? GLuint(used->Prog()) : 0;
        // glGetUniformLocation gives −1 for a name the program lacks, and no read then happens.
        const GLint location = program ? glGetUniformLocation(program, Uniform) : -1;
        // −1 stays in place when the uniform cannot be read, so a missing uniform fails the check.
        float values[4] = {-1, 0, 0, 0};
        if (location >= 0)
          glGetUniformfv(program, location, values);
        Values.push_back({values[0], values[1]});
      }
    } recorder;
    recorder.Uniform = c.Uniform;
    recorder.Material = pass->Material();
    pass->OnEndRender = TRenderPassEvent(&recorder, &TRecorder::EndRender);
    Run(*pass);
    pass->OnEndRender = {};
    // Both ping-pong steps take the dimension of BlurMode.
    ASSERT_EQ(int(recorder.Values.size()), pass->GetIterations());
    for (const auto& values : recorder.Values) {
      // For example, the fast blur at amount 3 on 640 × 480 expects _Width 640 / 3 ≈ 213.3, and
      // the radial blur at amount 4 expects _Radius (0.025, 0.0333), that is 16 / 640 and 16 /
      // 480.
      EXPECT_NEAR(values[0], c.Expected[0], 1e-4);
      EXPECT_NEAR(values[1], c.Expected[1], 1e-6);
    }
    pass->Free();
  }
}

TEST_F(BlurGL, SettingsTable) {
  TFloatBlurPass* pass = MakeBlur(TPassBlurType::RadialBlur, 3);
  // A fresh radial pass: a Post pass drawn as a rectangle into a frame buffer, ping-ponging,
  // shader not stored, exposure 1.
  EXPECT_EQ(pass->Get_Type(), TRenderPassType::Post);
  EXPECT_EQ(pass->GetMethod(), TRenderPassMethod::RectToFBO);
  EXPECT_TRUE(pass->GetPingPongMode());
  EXPECT_FALSE(pass->Shader()->Stored());
  EXPECT_EQ(pass->GetExposure(), 1.0f);
  struct TCase {
    const char* Name;
    std::function<void()> Act;
    int32_t Iterations;
  } cases[] = {
      {"fast sets 2", [&] { pass->SetBlurType(TPassBlurType::FastBlur); }, 2},
      {"fast takes 5", [&] { pass->SetIterations(5); }, 5},
      {"radial sets 1", [&] { pass->SetBlurType(TPassBlurType::RadialBlur); }, 1},
      {"radial keeps 1", [&] { pass->SetIterations(5); }, 1},
      {"Gauss sets 2", [&] { pass->SetBlurType(TPassBlurType::GaussianBlur); }, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases act on one pass in order: the fast blur resets the count to 2 and then keeps 5;
    // the radial blur forces 1 and ignores a later 5; the Gaussian blur resets to 2.
    c.Act();
    EXPECT_EQ(pass->GetIterations(), c.Iterations);
  }
  // The amount is held to 0..15: 20 becomes 15, −1 becomes 0, 7.5 stays.
  for (const auto& [value, expected] :
       {std::pair{20.0f, 15.0f}, std::pair{-1.0f, 0.0f}, std::pair{7.5f, 7.5f}}) {
    pass->SetBlurAmount(value);
    EXPECT_EQ(pass->GetBlurAmount(), expected) << value;
  }
}

TEST_F(BlurGL, AnEmptyInputRaisesAtRunTimeOnly) {
  TFloatBlurPass* pass = MakeBlur(TPassBlurType::FastBlur, 3);
  // The input pass now offers no texture.
  FInput->Output = nullptr;
  try {
    Run(*pass);
    FAIL() << "no exception";
  } catch (const Exception& E) {
    // The error's message must hold the SBlurInputEmpty text.
    EXPECT_NE(E.Message().find(SBlurInputEmpty), std::string::npos) << E.Message();
  }
  // At design time the same run raises nothing; the shared flag is set back so later tests run
  // with it off.
  ContextShared().DesignTime = true;
  EXPECT_NO_THROW(Run(*pass));
  ContextShared().DesignTime = false;
}

// Without an input pass a Post blur reads the previous renderer's image, not its own target.
TEST_F(BlurGL, WithoutAnInputPassThePreviousRendererIsBlurred) {
  Viewport().SetRendererType(TRendererType::LegacyRenderer);
  Viewport().SetSize(63, 63);
  Viewport().SetSize(64, 64);
  // A grey of 128 per channel, which the blur must pass through as 128 / 255.
  Viewport().SetColor(0xFF808080);
  TFloatBlurPass* pass = MakeBlur(TPassBlurType::FastBlur, 3, "Blur");
  // With no input pass the blur takes its input from the renderer before it.
  pass->SetInputPass(nullptr);
  pass->UpdateRenderPass();
  RunPostFrame();
  const std::vector<float> texels = Output(*pass);
  // Both the centre and the bottom-left corner keep the uniform grey, so the whole image came from
  // the previous renderer.
  EXPECT_NEAR(Texel(texels, InputSize, 32, 32, 0), 128.0 / 255.0, 2e-3);
  EXPECT_NEAR(Texel(texels, InputSize, 0, 63, 1), 128.0 / 255.0, 2e-3);
}

TEST_F(BlurGL, GoldenShaderTexts) {
  // Kernel numbers print as eight decimals and a signed three-digit exponent: 123.5 becomes
  // 1.23500000E+002.
  EXPECT_EQ(FormatKernelNumber(-9), "-9.00000000E+000");
  EXPECT_EQ(FormatKernelNumber(0), "0.00000000E+000");
  EXPECT_EQ(FormatKernelNumber(0.03887254), "3.88725400E-002");
  EXPECT_EQ(FormatKernelNumber(123.5), "1.23500000E+002");
  const std::string texts[] = {TBlurMaterial::VertexShaderText(),
                               TBlurMaterial::RadialShaderText(),
                               TBlurMaterial::FastShaderText(TPassBlurMode::Horizontal),
                               TBlurMaterial::FastShaderText(TPassBlurMode::Vertical),
                               TBlurMaterial::GaussShaderText(TPassBlurMode::Horizontal),
                               TBlurMaterial::GaussShaderText(TPassBlurMode::Vertical)};
  for (const std::string& text : texts) {
    // rfind at position 0 is 0 only when the text starts with the version line and its CRLF blank
    // lines.
    EXPECT_EQ(text.rfind("#version 430\r\n\r\n\r\n", 0), 0u);
    // Every character of every shader text must be ASCII.
    for (char c : text)
      ASSERT_LT(static_cast<unsigned char>(c), 128);
  }
  // The radial shader declares its input, radius and exposure and its in and out variables in this
  // order.
  EXPECT_NE(texts[1].find(
                "uniform sampler2D _Input;\r\nuniform vec2 _Radius;\r\nuniform float _Exposure;\r\n\r\n"
                "in vec4 v_Position;\r\nin vec4 TEX0;\r\nlayout (location = 0) out vec4 o_FragColor;\r\n"),
            std::string::npos);
  for (const char* line :
       {"float Pi = 6.28318530718;", "float l_Directions = 32.0;", "float l_Quality = 8.0;"})
    EXPECT_NE(texts[1].find(line), std::string::npos) << line;
  const std::string fast = texts[2];
  EXPECT_NE(fast.find("uniform sampler2D _Input;\r\nuniform float _Width;\r\n\r\nin vec4 v_Position;\r\n"),
            std::string::npos);
  // The first tap, offset −9, clamps its coordinate to [0, 1] and takes the weight
  // 3.88725400E-002, FastWeight[0].
  EXPECT_NE(
      fast.find(
          "  o_FragColor = vec4(0.0);\r\n"
          "  o_FragColor += tex2D(_Input, max(min(TEX0.xy + vec2(-9.00000000E+000 / _Width, 0.0), 1.0), "
          "0.0)) * 3.88725400E-002;\r\n"),
      std::string::npos);
  // The centre tap carries the same weight as the outer taps, as FastWeight[9] does.
  EXPECT_NE(fast.find("vec2(0.00000000E+000 / _Width, 0.0), 1.0), 0.0)) * 3.88725400E-002;"),
            std::string::npos);
  // The vertical fast shader moves the offset into the second coordinate.
  EXPECT_NE(texts[3].find("vec2(0.0, 9.00000000E+000 / _Width)"), std::string::npos);
  // The Gaussian shaders pass 7.0 and the direction of their step to GaussianBlur.
  EXPECT_NE(texts[4].find("GaussianBlur(_Input, pinfo, 7.0, vec2(1.0, 0.0))"), std::string::npos);
  EXPECT_NE(texts[5].find("GaussianBlur(_Input, pinfo, 7.0, vec2(0.0, 1.0))"), std::string::npos);

  TFloatBlurPass* pass = MakeBlur(TPassBlurType::RadialBlur, 3);
  TBlurMaterial* material = pass->Material();
  const std::string address = Format("%d", reinterpret_cast<intptr_t>(material));
  EXPECT_EQ(material->VertexShader()->Name(), "CustomBlur-" + address + ".fvs");
  // The radial pixel shader carries the H suffix although it has no vertical partner.
  EXPECT_EQ(material->PixelShader()->Name(), "CustomRadialBlurH-" + address + ".fps");
  EXPECT_EQ(material->FastBlurH()->Name(), "CustomFastBlurH-" + address + ".fps");
  EXPECT_EQ(material->FastBlurV()->Name(), "CustomFastBlurV-" + address + ".fps");
  EXPECT_EQ(material->GaussBlurH()->Name(), "CustomGaussBlurH-" + address + ".fps");
  EXPECT_EQ(material->GaussBlurV()->Name(), "CustomGaussBlurV-" + address + ".fps");
  // The names of a shader's GLSL variables, listed without the underscore their uniforms have in
  // the text.
  const auto names = [](const TContextShader* AShader) {
    std::vector<std::string> result;
    for (const auto& variable : AShader->GetSourceByArch(TContextShaderArch::GLSL)->Variables)
      result.push_back(variable.Name);
    return result;
  };
  EXPECT_EQ(names(material->PixelShader()), (std::vector<std::string>{"Input", "Radius", "Exposure"}));
  EXPECT_EQ(names(material->GaussBlurV()), (std::vector<std::string>{"Input", "Width"}));
  EXPECT_EQ(names(material->VertexShader()), (std::vector<std::string>{"ModelViewProjMatrix"}));
}

// ---- Emissive blur ------------------------------------------------------------------------------------

using vtest::FillTexture;

class EmissiveBlurGL : public CompositeRenderingGL {
protected:
  // The renderer's own emissive blur; null when there is none or it has another class.
  TVantrelRenderPassEmissiveBlur* Blur() {
    return dynamic_cast<TVantrelRenderPassEmissiveBlur*>(
        Main().GetInternalController(TInternalPassKind::EmissiveBlur));
  }
  // Albedo and emissive are a 0.2 grey, and translucent albedo and alpha are empty, so only these
  // two add to the frame.
  void FillGBuffer() {
    FillTexture(Main().GetAlbedoTexture(), {0.2f, 0.2f, 0.2f, 1});
    FillTexture(Main().GetTranslucentAlbedoTexture(), {0, 0, 0, 0});
    FillTexture(Main().GetAlphaTexture(), {0, 0, 0, 0});
    FillTexture(Main().GetEmissiveTexture(), {0.2f, 0.2f, 0.2f, 1});
  }
};

TEST_F(EmissiveBlurGL, TheBlurredEmissiveIsAddedByTheComposite) {
  Viewport().SetFXAA(0);
  // At amount 0 every pixel is 51 (0.2 × 255); at amount 2 the blurred emissive lifts every pixel
  // to 203.
  for (const auto& [amount, expected] : {std::pair{0, uint8_t(51)}, std::pair{2, uint8_t(203)}}) {
    SCOPED_TRACE(amount);
    Viewport().SetEmissiveBlur(amount);
    FillGBuffer();
    CompositeFrame();
    // Reads the whole composite texture; every pixel must lie Near the expected grey.
    const auto pixels = ReadTexture(Main().GetCompositeTexture()->Texture());
    int wrong = 0;
    for (const auto& pixel : pixels)
      if (!Near(pixel, {expected, expected, expected, 255}))
        ++wrong;
    EXPECT_EQ(wrong, 0) << int(pixels[0].R);
  }
  TVantrelRenderPassEmissiveBlur* blur = Blur();
  ASSERT_NE(blur, nullptr);
  EXPECT_TRUE(blur->IsInternalRenderPass());
  // The renderer's blur is radial with one iteration, takes the viewport's amount and reads the
  // renderer's emissive texture.
  EXPECT_EQ(blur->GetBlurType(), TPassBlurType::RadialBlur);
  EXPECT_EQ(blur->GetIterations(), 1);
  EXPECT_EQ(blur->GetBlurAmount(), 2.0f);
  EXPECT_EQ(blur->GetEmissiveTexture(), Main().GetEmissiveTexture());
  Viewport().SetEmissiveBlur(5);
  // Changing the viewport setting updates the existing blur at once, with no frame in between.
  EXPECT_EQ(blur->GetBlurAmount(), 5.0f) << "the renderer reruns the binding's configuration";
  auto* context = dynamic_cast<TVantrelContext*>(Main().GetSharedContext());
  TRenderPass* entry = nullptr;
  // The internal blur is never registered in the context's render passes; a null list counts as
  // not registered.
  EXPECT_FALSE(context->GetRenderPasses() && context->GetRenderPasses()->TryGetValue(blur->GetId(), entry));
}

// Run on its own, a newly written texture is what the next frame blurs.
TEST_F(EmissiveBlurGL, ANewEmissiveTextureIsBlurredNext) {
  Viewport().SetFXAA(0);
  Viewport().SetEmissiveBlur(1);
  FillGBuffer();
  CompositeFrame();
  TVantrelRenderPassEmissiveBlur* blur = Blur();
  ASSERT_NE(blur, nullptr);
  // Texture contents: 0 everywhere in the first, 0.5 in every channel in the second.
  const std::vector<float> dark(size_t(InputSize) * InputSize * 4, 0.0f);
  const std::vector<float> bright(size_t(InputSize) * InputSize * 4, 0.5f);
  auto first = MakeFloatTexture(InputSize, InputSize, TPixelFormatEx::RGBA16F, dark);
  auto second = MakeFloatTexture(InputSize, InputSize, TPixelFormatEx::RGBA16F, bright);
  auto* context = dynamic_cast<TVantrelContext*>(Main().GetSharedContext());
  TRenderContext renderContext = TRenderContext::Create(context, &Viewport(), {}, {});
  // One instance serves both runs; only the emissive texture changes between them.
  auto instance = blur->CreateRenderPassInstance();
  for (auto* texture : {first.get(), second.get()}) {
    blur->SetEmissiveTexture(texture->Texture());
    context->ExecuteRenderPass(instance.get(), &renderContext);
  }
  const auto pixel = TexturePixel(blur->GetFinalOutputTexture(), 32, 32);
  // The dark texture alone would leave the centre black, so a bright centre shows the second
  // texture was read.
  EXPECT_GT(pixel.R, 150) << "the second texture was blurred";
}

TEST_F(EmissiveBlurGL, RadiusFollowsTheRendererSetting) {
  Viewport().SetFXAA(0);
  Viewport().SetSize(640, 480);
  // As in the uniform test, amount 4 on 640 × 480 gives a radius of 16 / 640 by 16 / 480.
  Viewport().SetEmissiveBlur(4);
  FillGBuffer();
  CompositeFrame();
  TVantrelRenderPassEmissiveBlur* blur = Blur();
  ASSERT_NE(blur, nullptr);
  TShaderProgram* program =
      TVantrelContext::GetProgram(blur->Material()->VertexShader(), blur->Material()->PixelShader());
  ASSERT_NE(program, nullptr);
  float values[2] = {};
  // The value the frame left in the program's _Radius uniform.
  glGetUniformfv(GLuint(program->Prog()), glGetUniformLocation(GLuint(program->Prog()), "_Radius"), values);
  EXPECT_NEAR(values[0], 16.0f / 640, 1e-6);
  EXPECT_NEAR(values[1], 16.0f / 480, 1e-6);
}

// Resizes re-create the internal controllers and the pass renderers: programs and shaders stay.
TEST_F(EmissiveBlurGL, ResizesLeaveNoProgramsBehind) {
  Viewport().SetFXAA(0);
  Viewport().SetEmissiveBlur(2);
  // An extra fast blur in the viewport, so its programs are counted along with the renderer's own
  // passes.
  auto* blur =
      TVantrelRenderPassController::CreateController(TVantrelRenderPassBlur::StaticClass(), &Viewport(), "");
  static_cast<TVantrelRenderPassBlur*>(blur)->SetBlurType(TPassBlurType::FastBlur);
  FillGBuffer();
  CompositeFrame();
  // The counts after the first frame are the baseline that ten resizes must not raise.
  const int programs = TVantrelContext::ProgramCount();
  const int shaders = TShaderManager::Count();
  for (int step = 0; step < 10; ++step) {
    // Widths 60 to 69, each a new size, each followed by a full frame.
    Viewport().SetSize(float(60 + step), 64);
    FillGBuffer();
    CompositeFrame();
  }
  EXPECT_EQ(TVantrelContext::ProgramCount(), programs);
  EXPECT_EQ(TShaderManager::Count(), shaders);
}

} // namespace
