/*
 * Tests the frame-buffer wrapper against a live GL context, checking the GL state it leaves rather
 * than only its own answers. Each test builds an object with MakeFBO, attaches test-owned textures
 * or creates render buffers, then queries the bound framebuffer directly through Attachment.
 * Clearing, Prepare and the attachment queries run between Bind and Unbind. Texture-target
 * resolvers are swapped in through globals and put back at the end of their test. Depth-buffer
 * sharing is checked by counting live render-buffer names around the objects' lifetimes.
 */
#include <epoxy/gl.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/Vantrel.Context.Buffers.OpenGL.h"
#include "context/Vantrel.Context.Buffers.h"
#include "gl/names.h"
#include "rtl/sysutils.h"
#include "support/gl_fixture.h"
#include "support/recording_context.h"

namespace {

using namespace vantrel;
using vtest::GetInt;
using vtest::TRGBA8;

// Reads one attachment parameter of whatever framebuffer is bound at the moment of the call, so
// callers bind the object under test first.
GLint Attachment(GLenum AAttachment, GLenum AParameter) {
  GLint value = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, AAttachment, AParameter, &value);
  return value;
}

// A plain UI texture over a GL texture of the test's own; both go together.
class TTestTexture {
public:
  // Cube maps take the 2D storage call, which allocates all six faces at the given size; every
  // other target gets 3D storage with ADepth layers.
  TTestTexture(int AWidth, int AHeight, GLenum AFormat = GL_RGBA8, GLenum ATarget = GL_TEXTURE_2D,
               int ADepth = 1)
      : FTarget(ATarget) {
    glGenTextures(1, &FName);
    glBindTexture(ATarget, FName);
    if (ATarget == GL_TEXTURE_2D || ATarget == GL_TEXTURE_CUBE_MAP)
      glTexStorage2D(ATarget, 1, AFormat, AWidth, AHeight);
    else
      glTexStorage3D(ATarget, 1, AFormat, AWidth, AHeight, ADepth);
    // Leaves the target bound to 0, not to what was bound before, so tests that check a restored
    // binding set their sentinel after building textures.
    glBindTexture(ATarget, 0);
    FTexture = MakeOwned<TTexture>();
    FTexture->SetSize(AWidth, AHeight);
    // The UI texture carries the GL name only through this handle; the GL texture itself stays
    // owned by this object.
    static_cast<ITextureAccess&>(*FTexture).SetHandle(FName);
  }
  ~TTestTexture() {
    // The handle is cleared before the UI texture goes, so that texture no longer refers to the
    // name that is deleted two lines later.
    static_cast<ITextureAccess&>(*FTexture).SetHandle(0);
    FTexture.reset();
    glDeleteTextures(1, &FName);
  }
  TTestTexture(const TTestTexture&) = delete;
  TTestTexture& operator=(const TTestTexture&) = delete;

  TTexture* get() const { return FTexture.get(); }
  GLuint Name() const { return FName; }

  // Compares every read-back pixel exactly; an empty read-back has no pixel to fail and yields
  // true.
  bool IsFilledWith(const TRGBA8& AColor) const {
    for (const TRGBA8& pixel : vtest::ReadTexture(FTexture.get()))
      if (!(pixel == AColor))
        return false;
    return true;
  }

private:
  GLenum FTarget;
  GLuint FName = 0;
  TOwned<TTexture> FTexture;
};

constexpr TRGBA8 Black{0, 0, 0, 255};
constexpr TRGBA8 Red{255, 0, 0, 255};
constexpr TRGBA8 Green{0, 255, 0, 255};
constexpr TRGBA8 Blue{0, 0, 255, 255};

// Maps each byte to 0..1 by dividing by 255, so Red becomes (1, 0, 0, 1).
TAlphaColorF ColorOf(const TRGBA8& AColor) {
  return TAlphaColorF::Create(AColor.R / 255.0f, AColor.G / 255.0f, AColor.B / 255.0f, AColor.A / 255.0f);
}

// Colour n's render target.
TRenderTarget ColorTarget(int AIndex) {
  // Colour 1 and up sit two ordinals further on in TRenderTarget, so index 3 gives ordinal 5, and
  // 15 gives 17, one below the out-of-range 18 used later.
  return AIndex == 0 ? TRenderTarget::Color_0 : static_cast<TRenderTarget>(AIndex + 2);
}

class FrameBufferGL : public vtest::ContextGLTest {
protected:
  // The buffer backend is initialised only after the base fixture has made the GL context current.
  void SetUp() override {
    ContextGLTest::SetUp();
    InitializeBuffersOpenGL();
  }
  void TearDown() override {
    // The framebuffer binding goes back to 0 before the backend is finalised and the context is
    // torn down, in the reverse order of SetUp.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    FinalizeBuffersOpenGL();
    ContextGLTest::TearDown();
  }

  // The second argument turns multisampling on for any level but None; the caller owns the result
  // through TOwned.
  static TOwned<TFrameBufferObject> MakeFBO(TMultisample AMultisample = TMultisample::None) {
    return TOwned<TFrameBufferObject>(TFrameBufferObject::FrameBufferClass().Create(
        nullptr, AMultisample != TMultisample::None, AMultisample, nullptr));
  }
};

// ---- Construction and clearing --------------------------------------------------------------------

TEST_F(FrameBufferGL, CreationTakesTheSampleCountAndMakesAName) {
  // Each multisample level is paired with the sample count the object must report: 0, 2 or 4.
  const struct {
    TMultisample Multisample;
    int32_t Samples;
  } cases[] = {{TMultisample::None, 0}, {TMultisample::TwoSamples, 2}, {TMultisample::FourSamples, 4}};
  for (const auto& test : cases) {
    auto fbo = MakeFBO(test.Multisample);
    EXPECT_EQ(fbo->SampleCount(), test.Samples);
    EXPECT_NE(fbo->Handle(), 0u);
    EXPECT_TRUE(fbo->HasHandle());
    // The texture map points back at its owner and starts empty.
    EXPECT_EQ(fbo->Textures().FBO(), fbo.get());
    EXPECT_EQ(fbo->Textures().Count(), 0);
  }
  // Colour targets map to consecutive values, Color_15 lying 15 past Color_0, and an ordinal
  // beyond the enum falls back to the Color_0 value.
  EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(TRenderTarget::Color_0), 0x8CE0u);
  EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(TRenderTarget::Depth), 0x8D00u);
  EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(TRenderTarget::Stencil), 0x8D20u);
  EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(TRenderTarget::Color_15), 0x8CEFu);
  EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(static_cast<TRenderTarget>(18)), 0x8CE0u);
}

TEST_F(FrameBufferGL, ClearingColor0ToRedReadsBackRed) {
  TTestTexture texture(4, 4);
  auto fbo = MakeFBO();
  fbo->AttachTexture(nullptr, texture.get(), TRenderTarget::Color_0);
  // Attaching the first texture gives the object that texture's 4x4 size.
  EXPECT_EQ(fbo->Size(), (TSize{4, 4}));
  EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_0), texture.get());
  fbo->Bind(nullptr);
  fbo->Prepare({TRenderTarget::Color_0});
  fbo->Clear(TRenderTarget::Color_0, ColorOf(Red), 1, 0, false);
  fbo->Unbind(nullptr);
  EXPECT_TRUE(texture.IsFilledWith(Red));
}

// A colour target is cleared whether or not the last Prepare put it at its own slot; targets
// cleared together keep the draw-buffer list, or with AForceDraw leave the last the only one.
TEST_F(FrameBufferGL, MultipleTargetsAreSetAndClearedByAttachment) {
  TTestTexture first(4, 4), third(4, 4);
  auto fbo = MakeFBO();
  fbo->AttachTexture(nullptr, first.get(), TRenderTarget::Color_0);
  fbo->AttachTexture(nullptr, third.get(), TRenderTarget::Color_2);
  fbo->Bind(nullptr);
  // Depth is skipped in the draw-buffer list, so Color_2 lands in slot 1 and slot 2 stays empty.
  fbo->Prepare({TRenderTarget::Color_0, TRenderTarget::Depth, TRenderTarget::Color_2});
  EXPECT_EQ(GetInt(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
  EXPECT_EQ(GetInt(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT2);
  EXPECT_EQ(GetInt(GL_DRAW_BUFFER2), GL_NONE);
  fbo->Clear({TRenderTarget::Color_0, TRenderTarget::Color_2}, ColorOf(Black), 1, 0, false);
  EXPECT_TRUE(first.IsFilledWith(Black));
  EXPECT_TRUE(third.IsFilledWith(Black));
  // Clearing two colour targets together leaves the Prepare list in place.
  EXPECT_EQ(GetInt(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
  EXPECT_EQ(GetInt(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT2);

  // Clearing only Color_2 without forcing still writes only that texture and keeps both slots.
  fbo->Clear(TRenderTarget::Color_2, ColorOf(Green), 1, 0, false);
  EXPECT_TRUE(third.IsFilledWith(Green));
  EXPECT_TRUE(first.IsFilledWith(Black));
  EXPECT_EQ(GetInt(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
  EXPECT_EQ(GetInt(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT2);

  fbo->Clear(TRenderTarget::Color_2, ColorOf(Blue), 1, 0, true);
  EXPECT_TRUE(third.IsFilledWith(Blue));
  EXPECT_TRUE(first.IsFilledWith(Black));
  // With AForceDraw set, Color_2 becomes draw buffer 0.
  EXPECT_EQ(GetInt(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT2);

  // Forcing with two targets leaves the last one, Color_2, as the only draw buffer; slot 1 reads
  // none.
  fbo->Clear({TRenderTarget::Color_0, TRenderTarget::Color_2}, ColorOf(Red), 1, 0, true);
  EXPECT_TRUE(first.IsFilledWith(Red));
  EXPECT_TRUE(third.IsFilledWith(Red));
  EXPECT_EQ(GetInt(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT2);
  EXPECT_EQ(GetInt(GL_DRAW_BUFFER1), GL_NONE);
  fbo->Unbind(nullptr);
}

TEST_F(FrameBufferGL, PrepareReportsAGLError) {
  const GLint colors = GetInt(GL_MAX_COLOR_ATTACHMENTS);
  // With 16 or more attachments no TRenderTarget lies beyond the driver, so there is nothing to
  // provoke.
  if (colors >= 16)
    GTEST_SKIP() << "the driver has every colour attachment";
  TTestTexture texture(4, 4);
  auto fbo = MakeFBO();
  fbo->AttachTexture(nullptr, texture.get(), TRenderTarget::Color_0);
  fbo->Bind(nullptr);
  try {
    // ColorTarget(colors) is the first colour index the driver lacks, so naming it as a draw
    // buffer makes GL fail, and Prepare turns that into a context exception.
    fbo->Prepare({TRenderTarget::Color_0, ColorTarget(colors)});
    FAIL() << "a draw buffer beyond the attachments must raise";
  } catch (const EContext3DException& E) {
    EXPECT_EQ(E.Message(), "Error in context method \"TFrameBufferObject.Prepare()\".");
  }
  fbo->Unbind(nullptr);
}

// ---- Attaching --------------------------------------------------------------------------------------

TEST_F(FrameBufferGL, ColourTargetsBeyondTheDriverRaise) {
  const GLint colors = GetInt(GL_MAX_COLOR_ATTACHMENTS);
  auto fbo = MakeFBO();
  for (TRenderTarget target : {TRenderTarget::Color_0, TRenderTarget::Depth, TRenderTarget::Stencil})
    EXPECT_NO_THROW(fbo->CheckMaxAttachments(target));
  // The last colour index the driver has is still accepted.
  EXPECT_NO_THROW(fbo->CheckMaxAttachments(ColorTarget(colors - 1)));
  if (colors >= 16)
    GTEST_SKIP() << "the driver has every colour attachment";
  TTestTexture texture(4, 4);
  try {
    fbo->AttachTexture(nullptr, texture.get(), ColorTarget(colors));
    FAIL() << "colour " << colors << " must raise";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "failed to attach texture to FBO - not enough attachments available");
  }
  // A refused attach leaves no map entry, unlike the status failure further down, which keeps one.
  EXPECT_EQ(fbo->Textures().Count(), 0);
}

TEST_F(FrameBufferGL, AttachingTheSameTextureAgainMakesNoGLCall) {
  TTestTexture texture(4, 4);
  auto fbo = MakeFBO();
  fbo->AttachTexture(nullptr, texture.get(), TRenderTarget::Color_0);
  fbo->Bind(nullptr);
  EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), GLint(texture.Name()));
  // Detaching behind the object's back shows whether the second attach reaches GL at all.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  fbo->AttachTexture(nullptr, texture.get(), TRenderTarget::Color_0);
  fbo->Bind(nullptr);
  // The attachment is still none, so an attach of the same texture at the same target is skipped
  // entirely.
  EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
  fbo->Unbind(nullptr);
}

TEST_F(FrameBufferGL, TextureMapRemovesByTargetAndByTexture) {
  TTestTexture color(4, 4), depth(4, 4, GL_DEPTH_COMPONENT24), other(4, 4);
  auto fbo = MakeFBO();
  // The same texture is mapped at two targets.
  fbo->AttachTexture(nullptr, color.get(), TRenderTarget::Color_1);
  fbo->AttachTexture(nullptr, color.get(), TRenderTarget::Color_3);
  fbo->Bind(nullptr);
  // RemoveTexture drops one entry, the one at Color_1, and detaches it from the bound framebuffer;
  // Color_3 keeps both its map entry and its GL attachment.
  fbo->Textures().RemoveTexture(color.get());
  EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_1), nullptr);
  EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_3), color.get());
  EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
  EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT3, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), GLint(color.Name()));
  fbo->Unbind(nullptr);

  // DetachTexture clears the remaining Color_3 entry, so the three attaches that follow start from
  // an empty map.
  fbo->DetachTexture(color.get());
  fbo->AttachTexture(nullptr, other.get(), TRenderTarget::Color_0);
  fbo->AttachTexture(nullptr, depth.get(), TRenderTarget::Depth);
  fbo->AttachTexture(nullptr, color.get(), TRenderTarget::Color_2);
  EXPECT_EQ(fbo->Textures().Count(), 3);
  EXPECT_TRUE(fbo->Textures().TextureExists(TRenderTarget::Depth, depth.get()));
  fbo->Bind(nullptr);
  // RemoveAll empties the map and also detaches in GL, as the Color_2 query shows.
  fbo->Textures().RemoveAll();
  EXPECT_EQ(fbo->Textures().Count(), 0);
  EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT2, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
  fbo->Unbind(nullptr);
}

TEST_F(FrameBufferGL, AttachingRestoresTheTextureBindingAlsoWhenItRaises) {
  TTestTexture sentinel(4, 4), color(4, 4), depth(4, 4, GL_DEPTH_COMPONENT24);
  // A 2D texture left bound by the caller must still be bound after each attach.
  glBindTexture(GL_TEXTURE_2D, sentinel.Name());
  auto fbo = MakeFBO();
  fbo->AttachTexture(nullptr, color.get(), TRenderTarget::Color_1);
  EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), GLint(sentinel.Name()));
  // A depth texture at a colour target makes the framebuffer incomplete; the attach raises, yet
  // both the texture binding and the framebuffer binding 0 are restored.
  EXPECT_THROW(fbo->AttachTexture(nullptr, depth.get(), TRenderTarget::Color_0), Exception);
  EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), GLint(sentinel.Name()));
  EXPECT_EQ(GetInt(GL_FRAMEBUFFER_BINDING), 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Names the texture LayeredResolver treats as a volume; each test sets it before installing the
// resolver.
GLuint GLayeredTexture = 0;

// For the chosen texture it gives a 3D target, the 3D binding query that the attach restores, and
// a layered attachment; every other texture is treated as a plain 2D one.
TGLTextureTarget LayeredResolver(const TTexture* ATexture) {
  if (ATexture->Handle() == GLayeredTexture)
    return {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, GL_TEXTURE_3D, true};
  return {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, GL_TEXTURE_2D, false};
}

TEST_F(FrameBufferGL, VolumeTexturesAttachLayered) {
  TTestTexture volume(4, 4, GL_RGBA8, GL_TEXTURE_3D, 3), sentinel(2, 2, GL_RGBA8, GL_TEXTURE_3D, 2);
  GLayeredTexture = volume.Name();
  // The previous resolver is kept so the last line can put it back for later tests.
  const TGLTextureTargetResolver previous = SetTextureTargetResolver(&LayeredResolver);
  glBindTexture(GL_TEXTURE_3D, sentinel.Name());
  auto fbo = MakeFBO();
  EXPECT_NO_THROW(fbo->AttachTexture(nullptr, volume.get(), TRenderTarget::Color_0));
  // The 3D binding set before the attach survives it.
  EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_3D), GLint(sentinel.Name()));
  fbo->Bind(nullptr);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  // A layered attachment covers all three layers of the volume rather than a single slice.
  EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_LAYERED), GL_TRUE);
  fbo->Unbind(nullptr);
  fbo->DetachTexture(volume.get());
  fbo->Bind(nullptr);
  EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
  fbo->Unbind(nullptr);
  glBindTexture(GL_TEXTURE_3D, 0);
  SetTextureTargetResolver(previous);
}

// GCubeTexture and GCubeFace steer CubeResolver; the test changes the face between two attaches.
GLuint GCubeTexture = 0;
GLenum GCubeFace = GL_TEXTURE_CUBE_MAP_POSITIVE_X;

TGLTextureTarget CubeResolver(const TTexture* ATexture) {
  if (ATexture->Handle() == GCubeTexture)
    return {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, GCubeFace, false};
  return {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, GL_TEXTURE_2D, false};
}

// The map must compare the face too: the same cube at the same target but on another face is not
// skipped.
TEST_F(FrameBufferGL, ACubeMapAttachedAtAnotherFaceIsAttachedAgain) {
  TTestTexture cube(4, 4, GL_RGBA8, GL_TEXTURE_CUBE_MAP);
  GCubeTexture = cube.Name();
  GCubeFace = GL_TEXTURE_CUBE_MAP_POSITIVE_X;
  const TGLTextureTargetResolver previous = SetTextureTargetResolver(&CubeResolver);
  auto fbo = MakeFBO();
  fbo->AttachTexture(nullptr, cube.get(), TRenderTarget::Color_0);
  fbo->Bind(nullptr);
  EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE),
            GLint(GL_TEXTURE_CUBE_MAP_POSITIVE_X));
  fbo->Unbind(nullptr);
  GCubeFace = GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
  fbo->AttachTexture(nullptr, cube.get(), TRenderTarget::Color_0);
  fbo->Bind(nullptr);
  EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE),
            GLint(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z));
  fbo->Unbind(nullptr);
  SetTextureTargetResolver(previous);
}

// ---- Binding through the framework's context ---------------------------------------------------

TEST_F(FrameBufferGL, UnbindRebindsTheFrameBufferThatWasPopped) {
  // The recording context keeps an FBO stack, unlike the null context used elsewhere.
  vtest::TRecordingContext::Register();
  auto target = MakeOwned<TTexture>();
  target->SetSize(8, 8);
  {
    auto context = vtest::TRecordingContext::Create(target.get());
    const int depth = context->FBOStackCount();
    auto first = MakeFBO(), second = MakeFBO();
    first->Bind(context.get());
    second->Bind(context.get());
    EXPECT_EQ(context->GetCurrentlyBoundBuffer(), second.get());
    // Unbinding the top object pops it and binds the popped framebuffer, which here is that object
    // itself.
    second->Unbind(context.get());
    EXPECT_EQ(GetInt(GL_FRAMEBUFFER_BINDING), GLint(second->Handle()));
    first->Unbind(context.get());
    EXPECT_EQ(GetInt(GL_FRAMEBUFFER_BINDING), GLint(first->Handle()));
    // Each Bind pushed once and each Unbind popped once, so the stack is back to its starting
    // depth.
    EXPECT_EQ(context->FBOStackCount(), depth);
    // Another kind of context keeps no stack: unbinding binds 0.
    first->Bind(nullptr);
    first->Unbind(nullptr);
    EXPECT_EQ(GetInt(GL_FRAMEBUFFER_BINDING), 0);
  }
  // The target goes only after the context that drew into it, and the shared state is reset so
  // later tests start without the registered recording class.
  target.reset();
  TContextManager::UnregisterContexts();
  ContextShared().Reset();
}

// ---- Status -----------------------------------------------------------------------------------------

const std::string_view IncompleteText =
    "error #%d: failed to use framebuffer-object #%d\r\nNot all framebuffer attachment points are "
    "framebuffer "
    "attachment complete. This means that at least one attachment point with a renderbuffer or texture "
    "attached "
    "has its attached object no longer in existence or has an attached image with a width or height of zero, "
    "or "
    "the color attachment point has a non-color-renderable image attached, or the depth attachment point has "
    "a "
    "non-depth-renderable image attached, or the stencil attachment point has a non-stencil-renderable image "
    "attached.";

// A missing text means no message for that status and texture flag. The incomplete-attachment and
// size statuses give text only when a texture is attached; the formats status always does; any
// unknown status, 0 included, gives the unexpected text.
TEST(FrameBufferStatus, TextDependsOnStatusAndAttachedTextures) {
  const std::string_view sizes = "error #%d: failed to use framebuffer-object #%d\r\nNot all attached images "
                                 "have the same width and height.";
  const std::string_view formats = "error #%d: failed to use framebuffer-object #%d\r\nThe combination of "
                                   "internal formats of the attached "
                                   "images violates an implementation-dependent set of restrictions.";
  const std::string_view unexpected = "error #%d: failed to use framebuffer-object #%d\r\nunexpected error";
  const struct {
    uint32_t Status;
    bool AnyTexture;
    std::optional<std::string_view> Text;
  } cases[] = {
      {0x8CD5, true, std::nullopt}, {0x8CD6, true, IncompleteText}, {0x8CD6, false, std::nullopt},
      {0x8CD7, true, sizes},        {0x8CD7, false, std::nullopt},  {0x8CDD, true, formats},
      {0x8CDD, false, formats},     {0x8219, true, unexpected},     {0x8219, false, unexpected},
      {0, false, unexpected},
  };
  for (const auto& test : cases)
    EXPECT_EQ(FrameBufferStatusText(test.Status, test.AnyTexture), test.Text)
        << std::hex << test.Status << " " << test.AnyTexture;
}

TEST_F(FrameBufferGL, DepthTextureAtAColourTargetRaisesTheStatusText) {
  TTestTexture depth(4, 4, GL_DEPTH_COMPONENT24);
  auto fbo = MakeFBO();
  try {
    fbo->AttachTexture(nullptr, depth.get(), TRenderTarget::Color_0);
    FAIL() << "an incomplete frame buffer must raise";
  } catch (const Exception& E) {
    // Format fills the first %d with the status number and the second with the object's GL name.
    EXPECT_EQ(E.Message(), Format(IncompleteText, {36054, fbo->Handle()}));
  }
  // The failing attach still leaves its entry in the map.
  EXPECT_EQ(fbo->Textures().Count(), 1);
}

TEST_F(FrameBufferGL, EmptyFrameBufferPreparesAndClearsSilently) {
  auto fbo = MakeFBO();
  fbo->Bind(nullptr);
  // With nothing attached, Prepare and a forced Clear of colour and depth raise nothing.
  EXPECT_NO_THROW(fbo->Prepare({TRenderTarget::Color_0}));
  EXPECT_NO_THROW(fbo->Clear({TRenderTarget::Color_0, TRenderTarget::Depth}, ColorOf(Red), 1, 0, true));
  fbo->Unbind(nullptr);
}

// ---- Render buffers ---------------------------------------------------------------------------------

TEST_F(FrameBufferGL, ResizeWithoutBuffersCreatesColourAndDepth) {
  GLuint sentinel = 0;
  glGenRenderbuffers(1, &sentinel);
  // A sentinel render buffer shows that Resize restores the render-buffer binding.
  glBindRenderbuffer(GL_RENDERBUFFER, sentinel);
  auto fbo = MakeFBO();
  // With no texture attached, Resize creates a colour render buffer and a depth buffer at the new
  // size.
  fbo->Resize(8, 4);
  EXPECT_EQ(GetInt(GL_RENDERBUFFER_BINDING), GLint(sentinel));
  EXPECT_NE(fbo->RenderBuf(), 0u);
  EXPECT_NE(fbo->DepthBuf(), 0u);
  EXPECT_EQ(fbo->Size(), (TSize{8, 4}));
  // A second Resize rebuilds the buffers at 16x8, as the width query below confirms.
  fbo->Resize(16, 8);
  fbo->Bind(nullptr);
  EXPECT_TRUE(fbo->CheckStatus());
  EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), GLint(fbo->RenderBuf()));
  EXPECT_EQ(Attachment(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), GLint(fbo->DepthBuf()));
  // The depth buffer also serves as the stencil attachment, so it is one combined depth-stencil
  // buffer.
  EXPECT_EQ(Attachment(GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), GLint(fbo->DepthBuf()));
  fbo->Unbind(nullptr);
  glBindRenderbuffer(GL_RENDERBUFFER, fbo->RenderBuf());
  EXPECT_EQ(([] {
              GLint width = 0;
              glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
              return width;
            }()),
            16);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glDeleteRenderbuffers(1, &sentinel);
}

TEST_F(FrameBufferGL, MultisampleResizeGivesMultisampledBuffers) {
  auto fbo = MakeFBO(TMultisample::FourSamples);
  fbo->Resize(8, 8);
  fbo->Resize(4, 4);
  for (GLuint buffer : {fbo->RenderBuf(), fbo->DepthBuf()}) {
    glBindRenderbuffer(GL_RENDERBUFFER, buffer);
    GLint samples = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    // At least four, because a driver may round a requested sample count up.
    EXPECT_GE(samples, 4);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

TEST_F(FrameBufferGL, SharedDepthBufferOutlivesTheReceiver) {
  auto owner = MakeFBO();
  owner->Resize(8, 8);
  const uint32_t depth = owner->DepthBuf();
  {
    TTestTexture color(8, 8);
    auto receiver = MakeFBO();
    receiver->AttachTexture(nullptr, color.get(), TRenderTarget::Color_0);
    // The receiver takes a depth buffer another object made; the size is passed along with the
    // name.
    receiver->AttachDepthBuffer(depth, {8, 8});
    EXPECT_EQ(receiver->DepthBuf(), depth);
    receiver->Bind(nullptr);
    EXPECT_EQ(Attachment(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), GLint(depth));
    receiver->Unbind(nullptr);
  }
  // Destroying the receiver did not delete the shared buffer, and the owner is still complete.
  EXPECT_TRUE(glIsRenderbuffer(depth));
  owner->Bind(nullptr);
  EXPECT_TRUE(owner->CheckStatus());
  owner->Unbind(nullptr);
}

// The maker goes first: the receiver keeps the depth buffer alive and still tests depth with it.
TEST_F(FrameBufferGL, SharedDepthBufferOutlivesItsMaker) {
  // Baseline of live render-buffer names, counted before any object exists.
  const int64_t renderBuffers = gl::LiveNames(gl::TNameKind::RenderBuffer);
  TTestTexture color(8, 8);
  auto receiver = MakeFBO();
  {
    auto maker = MakeFBO();
    maker->Resize(8, 8);
    receiver->AttachTexture(nullptr, color.get(), TRenderTarget::Color_0);
    receiver->AttachDepthBuffer(maker->DepthBuf(), {8, 8});
  }
  // The maker's colour buffer was freed with it, so only the depth buffer adds one name.
  EXPECT_EQ(gl::LiveNames(gl::TNameKind::RenderBuffer), renderBuffers + 1) << "only the depth buffer stays";
  ASSERT_TRUE(glIsRenderbuffer(receiver->DepthBuf()));

  receiver->Bind(nullptr);
  glViewport(0, 0, 8, 8);
  glClearColor(0, 0, 0, 1);
  glClearDepth(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glUseProgram(0);
  // A near red quad, then a farther green one that the depth test must reject.
  for (const auto& [z, green] : {std::pair{0.0f, 0.0f}, std::pair{0.5f, 1.0f}}) {
    glColor4f(1 - green, green, 0, 1);
    glBegin(GL_QUADS);
    glVertex3f(-1, -1, z);
    glVertex3f(1, -1, z);
    glVertex3f(1, 1, z);
    glVertex3f(-1, 1, z);
    glEnd();
  }
  glDisable(GL_DEPTH_TEST);
  receiver->Unbind(nullptr);
  EXPECT_TRUE(color.IsFilledWith(TRGBA8{255, 0, 0, 255}));

  // Dropping the last holder frees the depth buffer, bringing the count back to the baseline.
  receiver.reset();
  EXPECT_EQ(gl::LiveNames(gl::TNameKind::RenderBuffer), renderBuffers);
}

TEST_F(FrameBufferGL, AttachingANameNoFrameBufferMadeRaises) {
  GLuint foreign = 0;
  glGenRenderbuffers(1, &foreign);
  auto fbo = MakeFBO();
  // A render buffer that no frame buffer created is refused, and DepthBuf stays 0.
  EXPECT_THROW(fbo->AttachDepthBuffer(foreign, {8, 8}), rtl::EInvalidOperation);
  EXPECT_EQ(fbo->DepthBuf(), 0u);
  glDeleteRenderbuffers(1, &foreign);
}

TEST_F(FrameBufferGL, ResetDetachesTexturesAndKeepsTheDepthBuffer) {
  TTestTexture color(8, 8), extra(8, 8);
  auto fbo = MakeFBO();
  fbo->Resize(8, 8);
  fbo->AttachTexture(nullptr, color.get(), TRenderTarget::Color_0);
  fbo->AttachTexture(nullptr, extra.get(), TRenderTarget::Color_1);
  // Reset detaches every texture but keeps the depth-stencil buffer attached, as the queries below
  // check.
  fbo->Reset();
  EXPECT_EQ(fbo->Textures().Count(), 0);
  fbo->Bind(nullptr);
  EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
  EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
  EXPECT_EQ(Attachment(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), GLint(fbo->DepthBuf()));
  EXPECT_EQ(Attachment(GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), GLint(fbo->DepthBuf()));
  fbo->Unbind(nullptr);
}

} // namespace
