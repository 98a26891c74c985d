/*
 * Tests, against a real GL driver, how the OpenGL context uploads shader variables and reads back
 * its frame buffer. Each uniform test builds one program from a trivial vertex stage and a
 * fragment stage whose declared variables map to GLSL uniforms of the same name with a leading
 * underscore. It then compares what the context sent with what glGetUniform and the texture and
 * image bindings report. The read-back tests paint the default 64 x 64 buffer in two halves and
 * check row order, channel order, pitch handling, reuse of the shared scratch buffer, and the log
 * lines for refused copies.
 */
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "context/Vantrel.Context.GLES.Windows.h"
#include "context/Vantrel.Context.Shader.h"
#include "context/Vantrel.Context.Texturing.h"
#include "gl/egl_context.h"
#include "support/gl_fixture.h"
#include "support/glsl_shader.h"
#include "support/log_capture.h"
#include "ui/bitmap.h"
#include "ui/shaders.h"
#include "ui/texture.h"

namespace {

using namespace vantrel;
using vtest::ShaderVariable;
using VarKind = TContextShaderVariableKind;

// Passes the position straight through; the vertex stage has no uniforms, so every variable under
// test lives in the fragment stage.
constexpr std::string_view Vertex = R"(#version 430
in vec4 a_Position;
void main() { gl_Position = a_Position; }
)";

// Every uniform takes part in the result, so that none is optimised away.
constexpr std::string_view Fragment = R"(#version 430
uniform float _F;
uniform vec2 _F2;
uniform vec3 _F3;
uniform vec4 _V[6];
uniform mat4 _M[4];
uniform int _I;
uniform int _IA[3];
uniform vec4 _Wrong;
uniform sampler2D _Tex;
uniform sampler3D _Vol;
layout(rgba8) uniform image3D _Img;
out vec4 o_Color;
void main() {
  vec4 sum = vec4(_F) + vec4(_F2, 0.0, 0.0) + vec4(_F3, 0.0) + _V[0] + _V[5] + _M[0][0] + _M[3][0] + _Wrong;
  sum += vec4(float(_I + _IA[0] + _IA[2]));
  sum += texture(_Tex, vec2(0.5)) + texture(_Vol, vec3(0.5)) + imageLoad(_Img, ivec3(0));
  o_Color = sum;
}
)";

// Wraps ACode as the shader's single GLSL source, with its variable declarations, and initialises
// it through the context manager before returning it.
TOwned<TContextShader> Stage(TContextShaderKind AKind, std::string_view ACode,
                             std::vector<TContextShaderVariable> AVariables = {}) {
  TContextShaderSource source{TContextShaderArch::GLSL, {ACode.begin(), ACode.end()}, std::move(AVariables)};
  TOwned<TContextShader> shader(New<TContextShader>("uniforms", AKind, std::vector{std::move(source)}));
  TContextManager::InitializeShader(shader.get());
  return shader;
}

// SetUp gives every test a 64 x 64 texture and a GL test context drawing into it; UseProgram must
// run before any uniform helper, since they all read FProgram.
class OpenGLUniforms : public vtest::ContextGLTest {
protected:
  void SetUp() override {
    ContextGLTest::SetUp();
    FTexture = std::make_unique<vtest::TTestTexture>(64, 64);
    FContext = vtest::TGLTestContext::Make(FTexture->get());
  }
  void TearDown() override {
    // Design time is reset here so that a test which turns it on cannot silence GL errors in later
    // tests.
    ContextShared().DesignTime = false;
    // The program is unbound before it is removed from the list, then the shaders, the context and
    // the texture are released in that order.
    glUseProgram(0);
    if (FProgram)
      TVantrelContext::RemoveProgram(FVertexShader.get(), FPixelShader.get());
    FPixelShader.reset();
    FVertexShader.reset();
    FContext.reset();
    FTexture.reset();
    ContextGLTest::TearDown();
  }

  void UseProgram() {
    FVertexShader = Stage(TContextShaderKind::VertexShader, Vertex);
    FPixelShader = Stage(TContextShaderKind::PixelShader, Fragment,
                         {ShaderVariable("F", VarKind::Float), ShaderVariable("F2", VarKind::Float2),
                          ShaderVariable("F3", VarKind::Float3), ShaderVariable("V", VarKind::Vector, 4),
                          ShaderVariable("M", VarKind::Matrix), ShaderVariable("I", VarKind::Int),
                          ShaderVariable("IA", VarKind::IntArray, 3), ShaderVariable("Wrong", VarKind::Float),
                          ShaderVariable("Tex", VarKind::Texture), ShaderVariable("Vol", VarKind::Texture),
                          ShaderVariable("Img", VarKind::Texture)});
    // Setting both stages links or looks up their program, which then becomes the context's
    // current program and is read back right after.
    FContext->SetShaders(FVertexShader.get(), FPixelShader.get());
    FProgram = TVantrelContext::GetCurrentProgram();
    ASSERT_NE(FProgram, nullptr);
  }

  // Reads ACount floats of the named GLSL uniform straight from GL, bypassing the context. For
  // example, "_V[3]" with 4 returns the fourth vec4 of _V.
  std::vector<float> Floats(const char* AUniform, size_t ACount) const {
    std::vector<float> values(ACount);
    glGetUniformfv(FProgram->Prog(), glGetUniformLocation(FProgram->Prog(), AUniform), values.data());
    return values;
  }
  // Starts at -1, so a read that writes nothing cannot pass for a real value of 0.
  GLint Int(const char* AUniform) const {
    GLint value = -1;
    glGetUniformiv(FProgram->Prog(), glGetUniformLocation(FProgram->Prog(), AUniform), &value);
    return value;
  }
  // AName must be one of the program's declared variables, because the Find result is dereferenced
  // without a check.
  int32_t UnitOf(const char* AName) const {
    return FProgram->Variables().Find(std::string(AName))->TextureUnit;
  }

  std::unique_ptr<vtest::TTestTexture> FTexture;
  TOwned<vtest::TGLTestContext> FContext;
  TOwned<TContextShader> FVertexShader;
  TOwned<TContextShader> FPixelShader;
  // The context's current program, owned by the program list.
  TShaderProgram* FProgram = nullptr;
};

// Four consecutive values, so each component shows where it landed. For example, Vec(2) is 2, 3,
// 4, 5, of which the vec2 _F2 keeps 2, 3.
TVector3D Vec(float AValue) {
  return {AValue, AValue + 1, AValue + 2, AValue + 3};
}

TEST_F(OpenGLUniforms, VectorsMatricesAndIntsReadBack) {
  ASSERT_NO_FATAL_FAILURE(UseProgram());
  FContext->SetShaderVariable("F", std::array{Vec(1.5f)});
  // An empty span must leave _F at the 1.5 set just before it; the check below relies on that.
  FContext->SetShaderVariable("F", std::span<const TVector3D>());
  FContext->SetShaderVariable("F2", std::array{Vec(2)});
  FContext->SetShaderVariable("F3", std::array{Vec(3)});
  EXPECT_EQ(Floats("_F", 1), std::vector<float>{1.5f});
  EXPECT_EQ(Floats("_F2", 2), (std::vector<float>{2, 3}));
  EXPECT_EQ(Floats("_F3", 3), (std::vector<float>{3, 4, 5}));

  // Size 4 of a six-element array: ten vectors given, four uploaded.
  std::vector<TVector3D> ten;
  // Vector i holds Vec(10 * (i + 1)), so _V[3] must read 40, 41, 42, 43, and _V[4], past the
  // declared size of 4, must stay at its initial zeros.
  for (int i = 0; i < 10; ++i)
    ten.push_back(Vec(float(10 * (i + 1))));
  FContext->SetShaderVariable("V", ten);
  EXPECT_EQ(Floats("_V[3]", 4), (std::vector<float>{40, 41, 42, 43}));
  EXPECT_EQ(Floats("_V[4]", 4), (std::vector<float>{0, 0, 0, 0}));

  // One matrix for a mat4 array sets element 0 only, as it is.
  TMatrix3D matrix;
  // Fills the sixteen cells in memory order with 1 .. 16, so the check below proves that they
  // arrive in that same order.
  float* cells = &matrix.m11;
  for (int i = 0; i < 16; ++i)
    cells[i] = float(i + 1);
  FContext->SetShaderVariable("M", matrix, true);
  EXPECT_EQ(Floats("_M[0]", 16), std::vector<float>(cells, cells + 16));
  EXPECT_EQ(Floats("_M[1]", 16), std::vector<float>(16, 0.0f));

  FContext->SetShaderVariableInt("I", 7);
  // A single integer for an IntArray variable sets only element 0; element 1 keeps its initial 0.
  FContext->SetShaderVariableInt("IA", 9);
  EXPECT_EQ(Int("_I"), 7);
  EXPECT_EQ(Int("_IA[0]"), 9);
  EXPECT_EQ(Int("_IA[1]"), 0);
  // An array fills the int[3] uniform; values beyond its size are not sent.
  FContext->SetShaderVariableInt("IA", std::array{4, 5, 6, 7});
  EXPECT_EQ(Int("_IA[0]"), 4);
  EXPECT_EQ(Int("_IA[1]"), 5);
  EXPECT_EQ(Int("_IA[2]"), 6);
  // A single integer takes the first of several.
  FContext->SetShaderVariableInt("I", std::array{3, 8});
  EXPECT_EQ(Int("_I"), 3);

  // Unknown names are skipped without raising and without leaving a GL error behind.
  FContext->SetShaderVariable("Unknown", std::array{Vec(1)});
  FContext->SetShaderVariableInt("Unknown", 1);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OpenGLUniforms, AGLErrorRaisesAtRunTimeAndIsSilentAtDesignTime) {
  ASSERT_NO_FATAL_FAILURE(UseProgram());
  // A Float variable whose uniform is a vec4: GL refuses the upload.
  EXPECT_THROW(
      {
        try {
          // The upload of a Float into the vec4 _Wrong fails in GL and comes back as a context
          // exception whose message names the variable.
          FContext->SetShaderVariable("Wrong", std::array{Vec(1)});
        } catch (const EContext3DException& E) {
          EXPECT_EQ(E.Message(), "Schattierervariable \"Wrong\" nicht gefunden.");
          throw;
        }
      },
      EContext3DException);
  ContextShared().DesignTime = true;
  // At design time the same failure is swallowed, and the GL error is consumed too, since
  // glGetError reports none afterwards.
  EXPECT_NO_THROW(FContext->SetShaderVariable("Wrong", std::array{Vec(1)}));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OpenGLUniforms, TexturesBindOnTheVariablesUnitWithTheirTarget) {
  ASSERT_NO_FATAL_FAILURE(UseProgram());
  TOwned<TTexture> plain(New<TTexture>());
  plain->SetSize(4, 4);
  plain->Initialize();
  FContext->SetShaderVariable("Tex", plain.get());
  // The sampler uniform holds the variable's texture unit, that unit is left active, and the
  // texture is bound to its 2D target there.
  EXPECT_EQ(Int("_Tex"), UnitOf("Tex"));
  GLint value = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
  EXPECT_EQ(value, GL_TEXTURE0 + UnitOf("Tex"));
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
  EXPECT_EQ(value, GLint(plain->Handle()));

  TOwned<TVantrelTexture> volume(TVantrelTexture::Create());
  volume->SetKind(TVantrelTextureKind::Texture3D);
  volume->SetSize(4, 4);
  volume->SetDepth(4);
  volume->Initialize();
  // A 3D texture binds to GL_TEXTURE_3D on the Vol variable's unit, and the texture object records
  // that unit.
  FContext->SetShaderVariable("Vol", volume.get());
  EXPECT_EQ(volume->GetTextureUnit(), UnitOf("Vol"));
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &value);
  EXPECT_EQ(value, GLint(volume->Handle()));

  TOwned<TVantrelTexture> image(TVantrelTexture::Create());
  image->SetKind(TVantrelTextureKind::ImageTexture3D);
  image->SetSize(4, 4);
  image->SetDepth(4);
  // An image texture is bound as an image rather than a sampler; the expected state below is image
  // unit 0 at level 0, layered because it is 3D, read-write, in RGBA8.
  image->SetStyle({});
  image->Initialize();
  FContext->SetShaderVariable("Img", image.get());
  const std::vector<std::pair<GLenum, GLint>> binding = {{GL_IMAGE_BINDING_NAME, GLint(image->Handle())},
                                                         {GL_IMAGE_BINDING_LEVEL, 0},
                                                         {GL_IMAGE_BINDING_LAYERED, GL_TRUE},
                                                         {GL_IMAGE_BINDING_ACCESS, GL_READ_WRITE},
                                                         {GL_IMAGE_BINDING_FORMAT, GL_RGBA8}};
  for (const auto& [name, expected] : binding) {
    glGetIntegeri_v(name, 0, &value);
    EXPECT_EQ(value, expected) << std::hex << name;
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  // Every unit and the image unit are unbound so that no later test starts with these textures
  // bound.
  glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
  for (const char* name : {"Tex", "Vol", "Img"}) {
    glActiveTexture(GL_TEXTURE0 + UnitOf(name));
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_3D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
}

// ---- Read-back -------------------------------------------------------------------------------------

constexpr int Size = 64;

// The context's default buffer holds orange in its upper half (GL rows 32 .. 63) and blue below.
void PaintHalves(vtest::TGLTestContext& AContext) {
  // The binding object keeps the default frame buffer bound while the scissored clears run. GL
  // rows 0 .. 31 are the lower half (blue) and rows 32 .. 63 are the upper half (orange).
  TFrameBufferBinding binding(*AContext.GetDefaultFrameBuf());
  glViewport(0, 0, Size, Size);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, Size, Size / 2);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(0, Size / 2, Size, Size / 2);
  glClearColor(1, 0.5f, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

TEST_F(OpenGLUniforms, CopyToBitsPutsTheTopRowFirstAndKeepsItsBuffer) {
  gl::SetPackInvertOverride(0);
  PaintHalves(*FContext);
  // Each destination row carries 8 bytes of padding past its 256 pixel bytes, and all bytes start
  // as 0xAB so untouched bytes stay visible.
  const int32_t pitch = Size * 4 + 8;
  std::vector<uint8_t> bits(size_t(pitch) * Size, 0xAB);
  FContext->CopyToBits(bits.data(), pitch, {0, 0, Size, Size});
  // Bytes come out as B, G, R, A: orange (R 1, G 0.5, B 0) becomes 0, 128, 255, 255. The first
  // pixel is orange because the top GL row is copied first, and the last pixel of the last row is
  // blue.
  const std::vector<uint8_t> orange = {0, 128, 255, 255}, blue = {255, 0, 0, 255};
  EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.begin() + 4), orange);
  const size_t last = size_t(pitch) * (Size - 1);
  EXPECT_EQ(std::vector<uint8_t>(bits.begin() + last + (Size - 1) * 4, bits.begin() + last + Size * 4), blue);
  // Byte 256 is the first padding byte of row 0.
  EXPECT_EQ(bits[Size * 4], 0xAB) << "row padding is left alone";

  // The scratch buffer holds one tight 64 x 64 RGBA copy; a second copy of the same size must
  // reuse it rather than reallocate.
  const uint8_t* scratch = OpenGLESShared().ReadBackBuffer.data();
  EXPECT_EQ(OpenGLESShared().ReadBackBuffer.size(), size_t(Size * Size * 4));
  FContext->CopyToBits(bits.data(), pitch, {0, 0, Size, Size});
  EXPECT_EQ(OpenGLESShared().ReadBackBuffer.data(), scratch);

  TOwned<TBitmap> bitmap(New<TBitmap>(Size, Size));
  FContext->CopyToBitmap(bitmap.get(), {0, 0, Size, Size});
  TBitmapData data;
  ASSERT_TRUE(bitmap->Map(TMapAccess::Read, data));
  // Through a bitmap, row 5 is near the top (orange, 0xFFFF8000) and row 59 near the bottom
  // (blue).
  EXPECT_EQ(data.GetPixel(5, 5), TAlphaColor(0xFFFF8000));
  EXPECT_EQ(data.GetPixel(5, Size - 5), TAlphaColor(0xFF0000FF));
  bitmap->Unmap(data);
}

TEST_F(OpenGLUniforms, CopyToBitsLogsWhatItCannotCopyAndCopiesNothing) {
  PaintHalves(*FContext);
  struct TCase {
    TRect Rect;
    int32_t Pitch;
    std::string Line;
  };
  // The first case asks for 32 x 32 from a 64 x 64 buffer; the second gives a pitch of 252 for a
  // 256-byte row. Each must log one line, raise nothing and write nothing.
  const std::vector<TCase> cases = {
      {{0, 0, 32, 32},
       32 * 4,
       "TVantrelContextOpenGLES.DoCopyToBits: context default framebuffer size is not equal to destination "
       "render "
       "size: width=64<>32, height=64<>32"},
      {{0, 0, Size, Size},
       Size * 4 - 4,
       "TVantrelContextOpenGLES.DoCopyToBits: destination pitch is smaller than a destination row: "
       "pitch=252<256"},
  };
  for (const TCase& row : cases) {
    std::vector<uint8_t> bits(size_t(Size) * Size * 4, 0xAB);
    vtest::TLogCapture log;
    EXPECT_NO_THROW(FContext->CopyToBits(bits.data(), row.Pitch, row.Rect));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{row.Line});
    EXPECT_EQ(bits, std::vector<uint8_t>(bits.size(), 0xAB));
  }
}

} // namespace
