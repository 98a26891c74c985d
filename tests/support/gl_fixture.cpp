/*
 * GL test support built on one shared context. TTestFrameBuffer owns a colour texture, a
 * depth-stencil render buffer and the frame buffer joining them. GLTest brings the context up,
 * clears stale GL errors, installs the OpenGL texturing classes and registers the OpenGL context
 * class as the default. Its TearDown undoes all of that and fails the test on any GL error left
 * behind. ContextGLTest counts live GL names in SetUp and compares in its destructor, leaving out
 * the names the context's program list holds. The texture helpers restore the bindings they
 * change.
 */
#include "support/gl_fixture.h"

#include <epoxy/gl.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "context/Vantrel.Context.Shader.h"
#include "context/Vantrel.Context.Texturing.OpenGL.h"
#include "context/Vantrel.Context.h"
#include "gl/egl_context.h"

namespace vtest {

TTestFrameBuffer::TTestFrameBuffer(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight) {
  glGenTextures(1, &FColor);
  glBindTexture(GL_TEXTURE_2D, FColor);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, AWidth, AHeight);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenRenderbuffers(1, &FDepthStencil);
  glBindRenderbuffer(GL_RENDERBUFFER, FDepthStencil);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glGenFramebuffers(1, &FFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FColor, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthStencil);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  // The frame buffer stays bound after construction, with a matching viewport, so drawing goes to
  // it at once.
  glViewport(0, 0, AWidth, AHeight);
}

TTestFrameBuffer::~TTestFrameBuffer() {
  // When gl::HasContext() is false the GL calls are skipped and the names are not deleted.
  if (!gl::HasContext())
    return;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &FFramebuffer);
  glDeleteRenderbuffers(1, &FDepthStencil);
  glDeleteTextures(1, &FColor);
}

void TTestFrameBuffer::Bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
  glViewport(0, 0, FWidth, FHeight);
}

std::vector<TRGBA8> TTestFrameBuffer::ReadPixels() const {
  std::vector<TRGBA8> pixels(static_cast<size_t>(FWidth) * FHeight);
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, FFramebuffer);
  // Alignment 1 packs rows with no padding, in step with the FWidth * FHeight vector; the read
  // binding found on entry is restored after the read.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return pixels;
}

TRGBA8 TTestFrameBuffer::Pixel(int AX, int AY) const {
  TRGBA8 pixel{};
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, FFramebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // AY counts from the bottom row, as GL window coordinates do.
  glReadPixels(AX, AY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return pixel;
}

void GLTest::SetUpTestSuite() {
  // A static function cannot call the virtual AcquireContext, so it brings the platform context up
  // directly.
  gl::AcquireContext();
}

void GLTest::AcquireContext() {
  gl::AcquireContext();
}

void GLTest::SetUp() {
  // Virtual call: ContextGLTest's override brings the context up through the framework's class
  // instead.
  AcquireContext();
  // Empties the error flags earlier code left, one per glGetError call, so the check in TearDown
  // sees only this test's errors.
  while (glGetError() != GL_NO_ERROR) {
  }
  vantrel::InitializeTexturingOpenGL();
  // Kept so TearDown can register it again, or unregister all contexts when it is null.
  FPreviousContextClass = ui::TContextManager::DefaultContextClass();
  ui::TContextManager::RegisterContext(vantrel::TContextOpenGLWindows::StaticClass(), true);
}

void ContextGLTest::SetUpTestSuite() {
  vantrel::InitializeContextWindows();
  vantrel::TContextOpenGLWindows::StaticClass().Valid();
}

void ContextGLTest::SetUp() {
  GLTest::SetUp();
  // Taken after GLTest::SetUp, so names its texturing set-up made count as the baseline, not as
  // leaks.
  FNamesBefore = LiveNamesOutsideProgramList();
}

ContextGLTest::~ContextGLTest() {
  if (!FCheckLeaks || !gl::HasContext())
    return;
  // Names waiting for deferred deletion are freed first, so they are not counted as alive.
  gl::DrainDeferredNames();
  gl::TNameCounts now = LiveNamesOutsideProgramList();
  // Counts of these kinds are reset to the baseline, so they can never show a surplus.
  if (FKeepsPrograms)
    for (const gl::TNameKind kind : {gl::TNameKind::Program, gl::TNameKind::Shader, gl::TNameKind::Buffer})
      now[size_t(kind)] = FNamesBefore[size_t(kind)];
  const std::string leaked = gl::DescribeNameSurplus(FNamesBefore, now);
  EXPECT_TRUE(leaked.empty()) << "the test left GL names alive: " << leaked;
}

// For example, live counts of 5 programs and 7 buffers, with two listed programs each holding a
// program name and one uniform buffer, become 3 and 5.
gl::TNameCounts LiveNamesOutsideProgramList() {
  gl::TNameCounts counts = gl::LiveNameCounts();
  for (int32_t index = 0; index < vantrel::TVantrelContext::ProgramCount(); ++index) {
    const vantrel::TShaderProgram* program = vantrel::TVantrelContext::ProgramAt(index);
    counts[size_t(gl::TNameKind::Program)] -= program->Prog() != 0 ? 1 : 0;
    counts[size_t(gl::TNameKind::Buffer)] -= program->UniformBufferCount();
  }
  return counts;
}

void ContextGLTest::AcquireContext() {
  vantrel::InitializeContextWindows();
  ASSERT_TRUE(vantrel::TContextOpenGLWindows::StaticClass().Valid());
  gl::MakeCurrent();
}

TTestTexture::TTestTexture(int32_t AWidth, int32_t AHeight) : FTexture(rtl::New<ui::TTexture>()) {
  FTexture->SetSize(AWidth, AHeight);
  vantrel::TContextOpenGLWindows::StaticClass().InitializeTexture(FTexture.get());
}

TTestTexture::~TTestTexture() {
  if (FTexture->Handle() != 0)
    vantrel::TContextOpenGLWindows::StaticClass().DoFinalizeTexture(FTexture.get());
}

RTL_DEFINE_CLASS_META(TGLTestContext, "vtest", vantrel::TContextOpenGLWindowsClass)

rtl::TOwned<TGLTestContext> TGLTestContext::Make(ui::TTexture* ATexture, bool ADepthStencil,
                                                 ui::TMultisample AMultisample) {
  // Made through this class's StaticClass(); CheckedCast checks that the result is a
  // TGLTestContext before ownership passes to the caller.
  return rtl::TOwned<TGLTestContext>(rtl::CheckedCast<TGLTestContext>(
      StaticClass().CreateFromTexture(ATexture, AMultisample, ADepthStencil)));
}

void GLTest::TearDown() {
  // The frame buffer goes first, while the context is still current, so errors from its deletion
  // are caught by the check that follows.
  FFrameBuffer.reset();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  if (FPreviousContextClass)
    ui::TContextManager::RegisterContext(*FPreviousContextClass, true);
  else
    ui::TContextManager::UnregisterContexts();
  // Any clear-texture or pack-invert override a test set is replaced here, so the next test starts
  // from the same setting.
  gl::SetClearTextureOverride(-1);
  gl::SetPackInvertOverride(-1);
  vantrel::FinalizeTexturingOpenGL();
}

TTestFrameBuffer& GLTest::UseFrameBuffer(int AWidth, int AHeight) {
  // The old frame buffer is freed before the new one is made, so at most one set of its GL names
  // is alive.
  FFrameBuffer.reset();
  FFrameBuffer = std::make_unique<TTestFrameBuffer>(AWidth, AHeight);
  FFrameBuffer->Bind();
  return *FFrameBuffer;
}

static GLuint CompileStage(GLenum AStage, const char* ASource) {
  GLuint shader = glCreateShader(AStage);
  glShaderSource(shader, 1, &ASource, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  // A failed compile is recorded with up to 2047 characters of the log, and the shader is still
  // returned.
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    ADD_FAILURE() << "shader compile failed: " << log;
  }
  return shader;
}

unsigned BuildProgram(const char* AVertexSource, const char* AFragmentSource) {
  GLuint vs = CompileStage(GL_VERTEX_SHADER, AVertexSource);
  GLuint fs = CompileStage(GL_FRAGMENT_SHADER, AFragmentSource);
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Deleting attached shaders only flags them; GL frees them with the program, so no shader names
  // outlive it.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    ADD_FAILURE() << "program link failed: " << log;
  }
  return program;
}

int UniformBlockSize(unsigned AProgram, const char* ABlock) {
  const GLuint block = glGetUniformBlockIndex(AProgram, ABlock);
  GLint size = 0;
  // For a block the program lacks, the index is GL_INVALID_INDEX, the query raises a GL error and
  // 0 comes back.
  glGetActiveUniformBlockiv(AProgram, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
  return size;
}

int UniformOffset(unsigned AProgram, const char* AName) {
  GLuint index = GL_INVALID_INDEX;
  glGetUniformIndices(AProgram, 1, &AName, &index);
  if (index == GL_INVALID_INDEX)
    return -1;
  GLint offset = -1;
  // GL reports -1 as the offset of a uniform that lies outside any block.
  glGetActiveUniformsiv(AProgram, 1, &index, GL_UNIFORM_OFFSET, &offset);
  return offset;
}

::testing::AssertionResult ColorNear(const TRGBA8& AActual, const TRGBA8& AExpected, int ATolerance) {
  // Each channel may differ by at most ATolerance: with a tolerance of 1, 127 against 128 passes
  // and 126 does not.
  auto near = [&](uint8_t a, uint8_t e) { return std::abs(int(a) - int(e)) <= ATolerance; };
  if (near(AActual.R, AExpected.R) && near(AActual.G, AExpected.G) && near(AActual.B, AExpected.B) &&
      near(AActual.A, AExpected.A))
    return ::testing::AssertionSuccess();
  std::ostringstream text;
  text << "colour (" << int(AActual.R) << ", " << int(AActual.G) << ", " << int(AActual.B) << ", "
       << int(AActual.A) << ") is not within " << ATolerance << " of (" << int(AExpected.R) << ", "
       << int(AExpected.G) << ", " << int(AExpected.B) << ", " << int(AExpected.A) << ")";
  return ::testing::AssertionFailure() << text.str();
}

int GetInt(unsigned AName) {
  GLint value = 0;
  glGetIntegerv(AName, &value);
  return value;
}

void FillTexture(const ui::TTexture* ATexture, std::array<float, 4> AColor) {
  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  // A frame buffer made only for this clear, so the texture is written without passing through an
  // upload format.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GLuint(ATexture->Handle()),
                         0);
  const GLenum buffer = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &buffer);
  glClearBufferfv(GL_COLOR, 0, AColor.data());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previous));
  glDeleteFramebuffers(1, &fbo);
}

std::vector<TRGBA8> ReadTexture(const ui::TTexture* ATexture) {
  // Width * Height RGBA texels, read with alignment 1 so rows carry no padding; alignment then
  // goes back to 4, the GL default.
  std::vector<TRGBA8> pixels(size_t(ATexture->Width()) * size_t(ATexture->Height()));
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, GLuint(ATexture->Handle()));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
  return pixels;
}

TRGBA8 TexturePixel(const ui::TTexture* ATexture, int AX, int AY) {
  // Row-major from the bottom row: in a 64-wide texture, (3, 2) is element 2 * 64 + 3 = 131. The
  // whole level is read to get this one texel.
  return ReadTexture(ATexture)[size_t(AY) * size_t(ATexture->Width()) + size_t(AX)];
}

} // namespace vtest
