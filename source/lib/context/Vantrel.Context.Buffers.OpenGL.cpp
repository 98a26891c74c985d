/*
 * Gives the OpenGL bodies of the frame buffer, its texture map and the buffer object, installed
 * into the class references of the buffer unit by a nested init/finalize count. Enumeration-to-GL
 * tables are read by ordinal, and a swappable resolver tells frame buffers how to bind and attach
 * each texture. Depth render buffers made by frame buffers go into a process-wide registry of weak
 * references keyed by GL name, so a frame buffer that attaches another's depth buffer by name
 * holds a share of it. Frame-buffer methods bind themselves and save the render-buffer and texture
 * bindings through guards, so the caller's GL bindings come back when they return.
 */
#include "context/Vantrel.Context.Buffers.OpenGL.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "context/Vantrel.Context.GLState.OpenGL.h"
#include "context/Vantrel.Context.Types.OpenGL.h"
#include "context/Vantrel.Context.h"
#include "gl/egl_context.h"
#include "rtl/sysutils.h"

namespace vantrel {

RTL_DEFINE_CLASS_META(TOpenGLFBOTextureMap, "Vantrel.Context.Buffers.OpenGL", TFBOTextureMapClass)
RTL_DEFINE_CLASS_META(TOpenGLFrameBufferObject, "Vantrel.Context.Buffers.OpenGL", TFrameBufferObjectClass)
RTL_DEFINE_CLASS_META(TOpenGLBufferObject, "Vantrel.Context.Buffers.OpenGL", TBufferObjectClass)

namespace {

// Installation runs on the UI thread, at start-up and shut-down.
int GInitCount = 0;

// Indexed by the ordinal of TBufferUsage through Lookup, so the order here has to follow that
// enumeration's order.
constexpr std::array<GLenum, 9> BufferUsages = {GL_STREAM_DRAW,  GL_STREAM_READ,  GL_STREAM_COPY,
                                                GL_STATIC_DRAW,  GL_STATIC_READ,  GL_STATIC_COPY,
                                                GL_DYNAMIC_DRAW, GL_DYNAMIC_READ, GL_DYNAMIC_COPY};
// Indexed by the ordinal of TBufferBindingTarget; entry i of BufferBindings is the binding query
// for entry i of this table, so the two lists must stay in step.
constexpr std::array<GLenum, 10> BufferTargets = {
    GL_ARRAY_BUFFER,         GL_COPY_READ_BUFFER,     GL_COPY_WRITE_BUFFER,
    GL_DRAW_INDIRECT_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER,
    GL_PIXEL_UNPACK_BUFFER,  GL_TEXTURE_BUFFER,       GL_TRANSFORM_FEEDBACK_BUFFER,
    GL_UNIFORM_BUFFER};
constexpr std::array<GLenum, 10> BufferBindings = {
    GL_ARRAY_BUFFER_BINDING,         GL_COPY_READ_BUFFER_BINDING,     GL_COPY_WRITE_BUFFER_BINDING,
    GL_DRAW_INDIRECT_BUFFER_BINDING, GL_ELEMENT_ARRAY_BUFFER_BINDING, GL_PIXEL_PACK_BUFFER_BINDING,
    GL_PIXEL_UNPACK_BUFFER_BINDING,  GL_TEXTURE_BUFFER_BINDING,       GL_TRANSFORM_FEEDBACK_BUFFER_BINDING,
    GL_UNIFORM_BUFFER_BINDING};
// Indexed by the ordinal of TBufferAccessMode.
constexpr std::array<GLenum, 3> BufferAccesses = {GL_READ_ONLY, GL_WRITE_ONLY, GL_READ_WRITE};

// A negative ordinal cast to size_t wraps to a huge index, so it also gives 0, the same as an
// ordinal of N or more; for example usage ordinal 9 on the 9-entry table gives 0.
template <size_t N, class E> uint32_t Lookup(const std::array<GLenum, N>& ATable, E AValue) {
  const auto index = static_cast<size_t>(AValue);
  return index < N ? ATable[index] : 0;
}

// The default resolver ignores the texture: bound, queried and attached as GL_TEXTURE_2D, with one
// layer.
TGLTextureTarget Plain2D(const ui::TTexture*) {
  return {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, GL_TEXTURE_2D, false};
}

// Never null: SetTextureTargetResolver puts Plain2D back when given nullptr.
TGLTextureTargetResolver GResolver = &Plain2D;

// Formatted by AttachDepthBuffer with the GL name it could not find in the registry.
constexpr std::string_view SUnknownDepthBuffer = "render buffer %d is no frame buffer's depth buffer";

// The depth buffers frame buffers made, by GL name, so another frame buffer that attaches one by
// name shares it instead of borrowing a name its maker may delete.
struct TDepthBuffers {
  // Guards ByName; the registry is touched from ShareDepthBuffer, FindSharedDepthBuffer and every
  // shared name's deleter.
  std::mutex Lock;
  // Weak references, so the registry alone never keeps a depth buffer alive; the frame buffers'
  // shared pointers do.
  std::unordered_map<uint32_t, std::weak_ptr<gl::TRenderBufferName>> ByName;
};

TDepthBuffers& DepthBuffers() {
  // Never destroyed: frame buffers may go during static destruction.
  static auto* buffers = new TDepthBuffers;
  return *buffers;
}

// Wraps AName in a shared pointer whose deleter first drops the registry entry and then deletes
// the handle, and registers that pointer under the GL name.
gl::TSharedRenderBufferName ShareDepthBuffer(gl::TRenderBufferName AName) {
  // Read before AName is moved into the handle, for the deleter and the registry key.
  const uint32_t name = AName.Get();
  gl::TSharedRenderBufferName shared(new gl::TRenderBufferName(std::move(AName)),
                                     [name](gl::TRenderBufferName* AHandle) {
                                       {
                                         auto& buffers = DepthBuffers();
                                         std::lock_guard guard(buffers.Lock);
                                         auto it = buffers.ByName.find(name);
                                         // The entry is erased only if it has expired: when GL has
                                         // handed the same name to a newer depth buffer that is
                                         // registered and still alive, that entry stays.
                                         if (it != buffers.ByName.end() && it->second.expired())
                                           buffers.ByName.erase(it);
                                       }
                                       delete AHandle;
                                     });
  auto& buffers = DepthBuffers();
  std::lock_guard guard(buffers.Lock);
  // Overwrites any older entry under the same name.
  buffers.ByName[name] = shared;
  return shared;
}

// Gives nullptr both for a name never registered and for one whose last owner is already gone.
gl::TSharedRenderBufferName FindSharedDepthBuffer(uint32_t AName) {
  auto& buffers = DepthBuffers();
  std::lock_guard guard(buffers.Lock);
  auto it = buffers.ByName.find(AName);
  return it == buffers.ByName.end() ? nullptr : it->second.lock();
}

// A texture gets its GL object from the context's class when a context is given, otherwise from
// its own Initialize.
void InitializeTextureObject(ui::TContext3D* AContext, ui::TTexture* ATexture) {
  if (AContext)
    AContext->ContextClass().InitializeTexture(ATexture);
  else
    ATexture->Initialize();
}

} // namespace

// ---- Installation ---------------------------------------------------------------------------------

void InitializeBuffersOpenGL() {
  // The count goes down from 0: the first initialisation takes it to -1 and installs, a second
  // takes it to -2 and returns. Finalisation counts back up, so -2 goes to -1 and returns, and -1
  // goes to 0 and restores.
  if (--GInitCount != -1)
    return;
  TFBOTextureMap::SetTextureMapClass(&TOpenGLFBOTextureMap::StaticClass());
  TFrameBufferObject::SetFrameBufferClass(&TOpenGLFrameBufferObject::StaticClass());
  TBufferObject::SetBufferObjectClass(&TOpenGLBufferObject::StaticClass());
}

void FinalizeBuffersOpenGL() {
  // A finalisation without its initialisation changes nothing.
  if (GInitCount == 0 || ++GInitCount != 0)
    return;
  TFBOTextureMap::SetTextureMapClass(nullptr);
  TFrameBufferObject::SetFrameBufferClass(nullptr);
  TBufferObject::SetBufferObjectClass(nullptr);
}

// ---- Tables ---------------------------------------------------------------------------------------

uint32_t BufferUsageToGL(TBufferUsage AUsage) {
  return Lookup(BufferUsages, AUsage);
}

uint32_t BufferTargetToGL(TBufferBindingTarget ATarget) {
  return Lookup(BufferTargets, ATarget);
}

uint32_t BufferAccessToGL(TBufferAccessMode AMode) {
  return Lookup(BufferAccesses, AMode);
}

uint32_t BufferTargetBindingToGL(TBufferBindingTarget ATarget) {
  return Lookup(BufferBindings, ATarget);
}

// Returns the resolver being replaced, which is never null, so it can be passed back later to
// restore it.
TGLTextureTargetResolver SetTextureTargetResolver(TGLTextureTargetResolver AResolver) {
  return std::exchange(GResolver, AResolver ? AResolver : &Plain2D);
}

TGLTextureTarget TextureTargetOf(const ui::TTexture* ATexture) {
  return GResolver(ATexture);
}

// ---- TOpenGLFBOTextureMap -------------------------------------------------------------------------

void TOpenGLFBOTextureMap::RemoveTexture(TRenderTarget ATarget) {
  // The GL detach happens only for an occupied colour entry, with a layered or a 2D call depending
  // on what the resolver says of the texture; the entry and its attach target are cleared in every
  // case.
  const ui::TTexture* texture = GetTextureByTarget(ATarget);
  if (texture && ColorIndexOf(ATarget) >= 0) {
    const GLenum attachment = TFrameBufferObject::RenderTargetToValue(ATarget);
    const TGLTextureTarget target = TextureTargetOf(texture);
    if (target.Layered)
      glFramebufferTexture(GL_FRAMEBUFFER, attachment, 0, 0);
    else
      glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, target.AttachTarget, 0, 0);
  }
  FTargets[static_cast<size_t>(ATarget)] = nullptr;
  // at throws std::out_of_range for an ordinal past RenderTargetCount.
  FAttachTargets.at(static_cast<size_t>(ATarget)) = 0;
}

uint32_t TOpenGLFBOTextureMap::AttachTargetOf(TRenderTarget ATarget) const {
  return FAttachTargets.at(static_cast<size_t>(ATarget));
}

void TOpenGLFBOTextureMap::SetAttachTarget(TRenderTarget ATarget, uint32_t AAttachTarget) {
  FAttachTargets.at(static_cast<size_t>(ATarget)) = AAttachTarget;
}

// Both must match: the base's record of the texture at ATarget, and the attach target stored by
// SetAttachTarget.
bool TOpenGLFBOTextureMap::AttachmentExists(TRenderTarget ATarget, const ui::TTexture* ATexture,
                                            uint32_t AAttachTarget) const {
  return TextureExists(ATarget, ATexture) && AttachTargetOf(ATarget) == AAttachTarget;
}

// ---- TOpenGLFrameBufferObject ---------------------------------------------------------------------

bool TOpenGLFrameBufferObject::CheckStatus() {
  // Returns true for a complete frame buffer. For any other status it raises when
  // FrameBufferStatusText has a message for it, and returns false when it has none, which Prepare
  // and Clear take as a reason to do nothing.
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE)
    return true;
  if (const auto text = FrameBufferStatusText(status, FTextures && FTextures->Count() > 0))
    throw rtl::Exception(rtl::Format(*text, {status, FHandle.Get()}));
  return false;
}

// Keeps an existing name, so calling it twice creates one frame buffer.
void TOpenGLFrameBufferObject::CreateHandle() {
  if (!FHandle)
    FHandle = gl::TFrameBufferName::Generate();
}

void TOpenGLFrameBufferObject::DestroyHandle() {
  FHandle.Reset();
}

void TOpenGLFrameBufferObject::Reset() {
  // With no handle or no attached textures there is nothing to detach, and the frame buffer is not
  // bound.
  if (!HasHandle() || FTextures->Count() == 0)
    return;
  TFrameBufferBinding binding(*this);
  FTextures->RemoveAll();
  // Depth and stencil are detached here by hand because the GL texture map's RemoveTexture makes
  // no GL call for them.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  // The detach also took the depth-stencil render buffer off; the frame buffer keeps its depth.
  if (FDepthBuf)
    AttachDepthStencil(FDepthBuf->Get());
  FTextures->Clear();
}

// Non-colour targets (negative index) and colour index 0 need no query; index n needs n + 1
// attachments, so index 3 needs GL_MAX_COLOR_ATTACHMENTS of at least 4.
void TOpenGLFrameBufferObject::CheckMaxAttachments(TRenderTarget ATarget) {
  const int color = ColorIndexOf(ATarget);
  if (color < 1)
    return;
  GLint available = 0;
  glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &available);
  if (available < color + 1)
    throw rtl::Exception(std::string(SNotEnoughAttachments));
}

// A null texture is ignored. A texture without a GL object is created first, so it has a handle to
// attach.
void TOpenGLFrameBufferObject::AttachTexture(ui::TContext3D* AContext, ui::TTexture* ATexture,
                                             TRenderTarget ATarget) {
  if (!ATexture)
    return;
  CheckMaxAttachments(ATarget);
  if (ATexture->Handle() == 0)
    InitializeTextureObject(AContext, ATexture);
  // The same texture at the same target is attached already only when it was attached at the same
  // GL attach target: a cube map whose face changed must be attached again.
  const TGLTextureTarget target = TextureTargetOf(ATexture);
  // When the map is another TFBOTextureMap class, only the texture is compared, and the attach
  // target is neither checked nor stored.
  auto* map = dynamic_cast<TOpenGLFBOTextureMap*>(FTextures.get());
  if (map ? map->AttachmentExists(ATarget, ATexture, target.AttachTarget) : FTextures->TextureExists(ATarget, ATexture))
    return;
  // The first context that attaches a texture is kept.
  if (!FContext)
    FContext = AContext;
  const auto name = GLuint(ATexture->Handle());
  // The guard binds the texture at its target and uses BindingQuery to put back the texture that
  // was bound there.
  TTextureBindingGuard texture(target.Target, target.BindingQuery, name);
  TFrameBufferBinding binding(*this);
  const GLenum attachment = RenderTargetToValue(ATarget);
  if (target.Layered)
    glFramebufferTexture(GL_FRAMEBUFFER, attachment, name, 0);
  else
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, target.AttachTarget, name, 0);
  FTextures->AddTexture(ATexture, ATarget);
  if (map)
    map->SetAttachTarget(ATarget, target.AttachTarget);
  // The size follows the texture attached last.
  FSize = {ATexture->Width(), ATexture->Height()};
  // Raises after the texture is already recorded in the map; a status without a message passes
  // silently.
  CheckStatus();
}

void TOpenGLFrameBufferObject::CreateRenderBuffer(int32_t AWidth, int32_t AHeight) {
  TFrameBufferBinding binding(*this);
  // MakeRenderBuffer needs the frame buffer and a render buffer bound; the guard restores the
  // caller's render buffer afterwards.
  TRenderbufferBindingGuard renderbuffer;
  MakeRenderBuffer(AWidth, AHeight);
}

void TOpenGLFrameBufferObject::MakeRenderBuffer(int32_t AWidth, int32_t AHeight) {
  // The old colour render buffer goes before the new name is made.
  DestroyRenderBuffer();
  FRenderBuf = gl::TRenderBufferName::Generate();
  glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf.Get());
  StoreColor(AWidth, AHeight);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FRenderBuf.Get());
  CheckStatus();
  // Set after CheckStatus, so a raised status leaves the old size.
  FSize = {AWidth, AHeight};
}

void TOpenGLFrameBufferObject::DestroyRenderBuffer() {
  FRenderBuf.Reset();
}

void TOpenGLFrameBufferObject::CreateDepthBuffer(int32_t AWidth, int32_t AHeight) {
  TFrameBufferBinding binding(*this);
  TRenderbufferBindingGuard renderbuffer;
  MakeDepthBuffer(AWidth, AHeight);
}

void TOpenGLFrameBufferObject::MakeDepthBuffer(int32_t AWidth, int32_t AHeight) {
  // This drops only this frame buffer's share; others that attached the same depth buffer keep it
  // alive.
  DestroyDepthBuffer();
  // Registered so that other frame buffers can attach it by name through AttachDepthBuffer.
  FDepthBuf = ShareDepthBuffer(gl::TRenderBufferName::Generate());
  glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf->Get());
  StoreDepth(AWidth, AHeight);
  AttachDepthStencil(FDepthBuf->Get());
  CheckStatus();
  FSize = {AWidth, AHeight};
}

void TOpenGLFrameBufferObject::DestroyDepthBuffer() {
  FDepthBuf.reset();
}

void TOpenGLFrameBufferObject::AttachDepthBuffer(uint32_t ABufId, const rtl::TPoint& ASize) {
  // A name other than the frame buffer's own must be a live registered depth buffer, which this
  // frame buffer then shares instead of its own.
  if (ABufId != DepthBuf()) {
    gl::TSharedRenderBufferName shared = FindSharedDepthBuffer(ABufId);
    if (!shared)
      throw rtl::EInvalidOperation(rtl::Format(SUnknownDepthBuffer, {ABufId}));
    FDepthBuf = std::move(shared);
  }
  TFrameBufferBinding binding(*this);
  TRenderbufferBindingGuard renderbuffer;
  glBindRenderbuffer(GL_RENDERBUFFER, ABufId);
  // The storage is given ASize, single-sampled, here whether or not the name was already this
  // frame buffer's own.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, ASize.X, ASize.Y);
  AttachDepthStencil(ABufId);
  CheckStatus();
}

// One GL_DEPTH24_STENCIL8 render buffer serves both the depth and the stencil attachment points.
void TOpenGLFrameBufferObject::AttachDepthStencil(uint32_t ABuffer) const {
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ABuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ABuffer);
}

void TOpenGLFrameBufferObject::StoreColor(int32_t AWidth, int32_t AHeight) const {
  // A sample count of 0 gives the same storage as the single-sampled call.
  const GLsizei samples = FIsMultisampleBuffer ? FMSValue : 0;
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA, AWidth, AHeight);
}

void TOpenGLFrameBufferObject::StoreDepth(int32_t AWidth, int32_t AHeight) const {
  if (FIsMultisampleBuffer)
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, AWidth, AHeight);
  else
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
}

void TOpenGLFrameBufferObject::Bind(ui::TContext3D* AContext) {
  // Without a handle nothing is bound and nothing is pushed, so a matching Unbind must not pop
  // either.
  if (!HasHandle())
    return;
  glBindFramebuffer(GL_FRAMEBUFFER, FHandle.Get());
  if (auto* context = dynamic_cast<TVantrelContext*>(AContext))
    context->PushFBO(this);
}

// The frame buffer popped is bound again, not the one beneath it: a Bind/Unbind pair leaves this
// frame buffer bound, and the context's stack alone keeps the nesting.
void TOpenGLFrameBufferObject::Unbind(ui::TContext3D* AContext) {
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  // Without a TVantrelContext, or with nothing popped, the default frame buffer 0 is bound.
  const TFrameBufferObject* popped = context ? context->PopFBO() : nullptr;
  glBindFramebuffer(GL_FRAMEBUFFER, popped ? popped->Handle() : 0);
}

void TOpenGLFrameBufferObject::Resize(int AWidth, int AHeight) {
  TFrameBufferBinding binding(*this);
  TRenderbufferBindingGuard renderbuffer;
  // Existing render buffers keep their names and get new storage; a missing one is made at the new
  // size.
  FSize = {AWidth, AHeight};
  if (FRenderBuf) {
    glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf.Get());
    StoreColor(AWidth, AHeight);
  } else {
    MakeRenderBuffer(AWidth, AHeight);
  }
  if (FDepthBuf) {
    glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf->Get());
    StoreDepth(AWidth, AHeight);
  } else {
    MakeDepthBuffer(AWidth, AHeight);
  }
  CheckStatus();
}

void TOpenGLFrameBufferObject::Prepare(TRenderTargets ATargets) {
  // An incomplete frame buffer without a status message gets no draw-buffer change.
  if (!CheckStatus())
    return;
  std::array<GLenum, RenderTargetCount> buffers{};
  GLsizei count = 0;
  for (int ordinal = 0; ordinal < RenderTargetCount; ++ordinal) {
    const auto target = static_cast<TRenderTarget>(ordinal);
    // Depth and Stencil have a negative colour index and are left out; colour attachments go in
    // ordinal order.
    if (ATargets.Contains(target) && ColorIndexOf(target) >= 0)
      buffers[size_t(count++)] = RenderTargetToValue(target);
  }
  // Errors from earlier calls are drained, so CheckGLError reports only what glDrawBuffers raised.
  DrainGLErrors();
  // With no colour target the draw buffers stay as they were.
  if (count > 0)
    glDrawBuffers(count, buffers.data());
  CheckGLError("TFrameBufferObject.Prepare()");
}

// Depth and stencil are cleared as they are met; colour targets are gathered and cleared in one
// pass through ClearColors.
void TOpenGLFrameBufferObject::Clear(TRenderTargets ATargets, const rtl::TAlphaColorF& AColor, float ADepth,
                                     uint32_t AStencil, bool AForceDraw) {
  if (!CheckStatus())
    return;
  DrainGLErrors();
  std::array<uint32_t, RenderTargetCount> colors{};
  int32_t count = 0;
  for (int ordinal = 0; ordinal < RenderTargetCount; ++ordinal) {
    const auto target = static_cast<TRenderTarget>(ordinal);
    if (!ATargets.Contains(target))
      continue;
    if (target == TRenderTarget::Depth) {
      glClearBufferfv(GL_DEPTH, 0, &ADepth);
      CheckGLError("TFrameBufferObject.Clear() - clearing depth");
    } else if (target == TRenderTarget::Stencil) {
      const auto stencil = GLint(AStencil);
      glClearBufferiv(GL_STENCIL, 0, &stencil);
      CheckGLError("TFrameBufferObject.Clear() - clearing stencil");
    } else {
      colors[size_t(count++)] = RenderTargetToValue(target);
    }
  }
  if (count > 0) {
    ClearColors(colors.data(), count, AColor, AForceDraw);
    CheckGLError("TFrameBufferObject.Clear() - activating render target");
  }
}

// The attachments are made the draw buffers, in order, and each is cleared through its slot, so a
// colour target is cleared wherever the last Prepare put it. One draw-buffer change serves them all:
// a change of draw buffers is a change of target, which a driver may flush. Without AForceDraw the
// draw-buffer list is kept; with it the last attachment is left the only draw buffer.
void TOpenGLFrameBufferObject::ClearColors(const uint32_t* AAttachments, int32_t ACount,
                                           const rtl::TAlphaColorF& AColor, bool AForceDraw) const {
  const GLfloat color[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
  std::optional<TDrawBuffersGuard> saved;
  if (!AForceDraw)
    saved.emplace();
  glDrawBuffers(ACount, AAttachments);
  // Slot i is draw buffer i, which is AAttachments[i], so three attachments are cleared through
  // slots 0, 1 and 2.
  for (GLint slot = 0; slot < ACount; ++slot)
    glClearBufferfv(GL_COLOR, slot, color);
  if (AForceDraw && ACount > 1)
    glDrawBuffers(1, &AAttachments[ACount - 1]);
}

void TOpenGLFrameBufferObject::CheckGLError(const char* AMethod) {
  if (HasGLErrors())
    RaiseContextException(this, SErrorInContextMethodResource, AMethod);
}

// ---- TOpenGLBufferObject --------------------------------------------------------------------------

void TOpenGLBufferObject::Create(TBufferUsage AUsage, TBufferBindingTarget ATarget,
                                 ui::TContext3D* AContext) {
  // The base records usage, target and context before the GL name is made.
  TBufferObject::Create(AUsage, ATarget, AContext);
  FHandle = gl::TBufferName::Generate();
}

TOpenGLBufferObject::~TOpenGLBufferObject() {
  // A name that was never bound has no buffer to invalidate; off the context's thread the handle
  // only queues the name for deletion.
  if (FHandle && gl::IsContextCurrent() && glIsBuffer(FHandle.Get()))
    glInvalidateBufferData(FHandle.Get());
}

intptr_t TOpenGLBufferObject::Bind() {
  // A second Bind without Unbind raises; Bind returns the size of the last push.
  if (FBinded)
    throw rtl::Exception(std::string(SBufferAlreadyBound));
  glBindBuffer(BufferTargetToGL(FTarget), FHandle.Get());
  FBinded = true;
  return FSize;
}

void TOpenGLBufferObject::Unbind() {
  if (!FBinded)
    throw rtl::Exception(std::string(SBufferNotBound));
  // The flag clears before the GL call.
  FBinded = false;
  glBindBuffer(BufferTargetToGL(FTarget), 0);
}

void TOpenGLBufferObject::Push(const void* AData, intptr_t ASize) {
  RequireContextThread("TBufferObject.Push");
  // Data goes to whatever buffer is bound at the target, so the buffer is bound first.
  glBufferData(BufferTargetToGL(FTarget), ASize, AData, BufferUsageToGL(FUsage));
  FSize = ASize;
}

void* TOpenGLBufferObject::SynchronizedMap(TBufferAccessMode AMode) {
  // Like Push, this maps the buffer bound at the target, so it needs this buffer bound.
  return glMapBuffer(BufferTargetToGL(FTarget), BufferAccessToGL(AMode));
}

void TOpenGLBufferObject::SynchronizedUnmap() {
  glUnmapBuffer(BufferTargetToGL(FTarget));
}

void TOpenGLBufferObject::Clear() {
  FSize = 0;
  Unlink();
  // The guard binds this buffer and restores the one bound before through the target's binding
  // query.
  TBufferBindingGuard binding(BufferTargetToGL(FTarget), BufferTargetBindingToGL(FTarget), FHandle.Get());
  // With null data GL fills the whole store with zeros.
  glClearBufferData(BufferTargetToGL(FTarget), GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
}

void TOpenGLBufferObject::LinkWithBindingPoint(uint32_t ABindingPoint, bool AErrorCheck) {
  if (AErrorCheck)
    DrainGLErrors();
  FBindingPoint = ABindingPoint;
  {
    // glBindBufferBase also binds the generic uniform target; the guard puts the previous generic
    // binding back when the block ends.
    TBufferBindingGuard generic(GL_UNIFORM_BUFFER, GL_UNIFORM_BUFFER_BINDING);
    glBindBufferBase(GL_UNIFORM_BUFFER, ABindingPoint, FHandle.Get());
  }
  // Errors are checked after the guard has restored the generic binding.
  CheckLinkError(AErrorCheck, SLinkWithBindingPointFailed);
}

// Binding the indexed point binds the generic uniform target too, so the upload goes there with no
// bind, unbind or saved binding of its own: two GL calls where the separate steps made six,
// on every push of every material's block.
void TOpenGLBufferObject::PushToBindingPoint(uint32_t ABindingPoint, const void* AData, intptr_t ASize) {
  // Only uniform buffers take the short path; other targets use the base's separate steps.
  if (FTarget != TBufferBindingTarget::Uniform) {
    TBufferObject::PushToBindingPoint(ABindingPoint, AData, ASize);
    return;
  }
  if (FBinded)
    throw rtl::Exception(std::string(SBufferAlreadyBound));
  RequireContextThread("TBufferObject.Push");
  FBindingPoint = ABindingPoint;
  // The generic uniform binding is left on this buffer afterwards.
  glBindBufferBase(GL_UNIFORM_BUFFER, ABindingPoint, FHandle.Get());
  glBufferData(GL_UNIFORM_BUFFER, ASize, AData, BufferUsageToGL(FUsage));
  FSize = ASize;
}

void TOpenGLBufferObject::LinkWithShaderProgram(uint32_t AProgram, std::string_view ABlockName,
                                                const void* AData, uint32_t ASize, bool AErrorCheck) {
  if (AErrorCheck)
    DrainGLErrors();
  // The block index is looked up on the first call only; later calls reuse FBlockIndex and bind it
  // again.
  if (!FLinked) {
    // Copied into a std::string to give GL a null-terminated name.
    FBlockIndex = glGetUniformBlockIndex(AProgram, std::string(ABlockName).c_str());
    if (FBlockIndex == GL_INVALID_INDEX)
      throw rtl::Exception(rtl::Format(SInvalidUniformBlockIndex, {AProgram, FBlockIndex, ABlockName}));
    CheckLinkError(AErrorCheck, SLinkWithShaderProgramFailed);
    FLinked = true;
  }
  // Binds the block to the point last set by LinkWithBindingPoint or PushToBindingPoint.
  glUniformBlockBinding(AProgram, FBlockIndex, FBindingPoint);
  CheckLinkError(AErrorCheck, SLinkWithShaderProgramFailed);
  // Data is uploaded only while the buffer is bound, with GL_DYNAMIC_DRAW whatever FUsage says.
  if (FBinded) {
    TBufferBindingGuard binding(GL_UNIFORM_BUFFER, GL_UNIFORM_BUFFER_BINDING, FHandle.Get());
    glBufferData(GL_UNIFORM_BUFFER, ASize, AData, GL_DYNAMIC_DRAW);
  }
  CheckLinkError(AErrorCheck, SLinkWithShaderProgramFailed);
}

void TOpenGLBufferObject::CheckLinkError(bool AErrorCheck, std::string_view AMessage) const {
  // Without error checking no GL errors are drained, so they stay pending for later checks.
  if (!AErrorCheck)
    return;
  const uint32_t error = DrainGLErrors();
  // The GL error and the class name go into the detail text, which is then formatted into
  // AMessage.
  if (error != GL_NO_ERROR)
    throw rtl::Exception(rtl::Format(AMessage, {rtl::Format(SBufferErrorDetail, {ClassName(), error})}));
}

} // namespace vantrel
