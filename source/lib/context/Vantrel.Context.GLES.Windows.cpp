/*
 * Manages one process-wide shared GL context on Windows and the shutdown that tears it down. A
 * hidden TSharedContextWindows instance owns the context: AcquireShared creates it lazily from the
 * stored window handle and configuration, and records it both in GState and in a thread-safe
 * instance list. Most class-level queries call PlatformIsContextAvailable, which acquires the
 * shared instance on first use. An atexit routine runs FinalizeContextWindows, which frees
 * programs, shaders and subsystem state while the context still exists, reports GL names still
 * alive, and only then releases the shared context and any instances left. CompileShader compiles
 * one stage against that context, inserting a precision line into fragment sources.
 */
#include "context/Vantrel.Context.GLES.Windows.h"

#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>

#include "context/Vantrel.Context.Buffers.OpenGL.h"
#include "context/Vantrel.Context.Extension.OpenGL.h"
#include "context/Vantrel.Context.GLState.OpenGL.h"
#include "context/Vantrel.Context.Memory.OpenGL.h"
#include "context/Vantrel.Context.Shader.OpenGL.h"
#include "context/Vantrel.Context.Texturing.OpenGL.h"
#include "context/Vantrel.Context.Types.OpenGL.h"
#include "gl/egl_context.h"
#include "gl/names.h"
#include "rtl/generics.h"
#include "rtl/log.h"
#include "ui/shaders.h"

namespace vantrel {

// Both classes are registered under the same unit name string.
RTL_DEFINE_CLASS_META(TCustomContextWindows, "Vantrel.Context.GLES.Windows", TCustomContextWindowsClass)
RTL_DEFINE_CLASS_META(TContextOpenGLWindows, "Vantrel.Context.GLES.Windows", TContextOpenGLWindowsClass)

namespace {

// FragmentSource inserts this line into every fragment stage, after any leading #version line.
constexpr std::string_view PrecisionLine = "precision highp   float;\r\n";
constexpr std::string_view SLeakedNamesAtShutdown = "leaked GL names at shutdown: ";

// Process-wide state behind the static members; the three bool guards make initialisation,
// shutdown registration and finalisation each run at most once.
struct TWindowsState {
  // Set by SetWindowHandle and copied into a new shared instance only when AcquireShared creates
  // it.
  TWindowHandle WindowHandle = 0;
  // Null until AcquireShared succeeds; the instance's own BeforeDestruction sets it back to null.
  TCustomContextWindows* SharedInstance = nullptr;
  // Owns its entries: every shared instance ever made until it is freed.
  std::unique_ptr<TThreadList<TCustomContextWindows*>> Instances;
  // Set by the BeforeDestruction of any instance and never cleared here; once set, AcquireShared
  // does nothing, so no new context can be made during teardown.
  bool Closing = false;
  // Read only when AcquireShared builds the context request, so later changes apply to the next
  // acquire.
  TContextConfiguration Configuration;
  bool Initialized = false;
  bool ShutdownRegistered = false;
  bool Finalized = false;
};

// Initialised before main, so it outlives the shutdown routine registered while the program runs.
TWindowsState GState;

// The shared instance owns the GL context and never draws.
class TSharedContextWindows final : public TCustomContextWindows {};

// ES takes precedence over ForwardCompatible; when neither is set, the request keeps its default
// profile.
gl::TContextRequest RequestOf(const TContextConfiguration& AConfiguration) {
  gl::TContextRequest request;
  request.MajorVersion = AConfiguration.MajorVersion;
  request.MinorVersion = AConfiguration.MinorVersion;
  if (AConfiguration.ESProfile)
    request.Profile = gl::TContextProfile::ES;
  else if (AConfiguration.ForwardCompatible) {
    request.Profile = gl::TContextProfile::Core;
    request.ForwardCompatible = true;
  }
  return request;
}

// Adapter with the signature std::atexit needs; FinalizeContextWindows checks its own Finalized
// flag, so an earlier explicit call makes this a no-op.
void ShutdownAtExit() {
  FinalizeContextWindows();
}

// The platform layer's state and the context's program list are made before the routine is
// registered, so they are destroyed after the routine has run.
void EnsureShutdownRegistered() {
  if (GState.ShutdownRegistered)
    return;
  // Set before the steps below, so any call that reaches this function again while they run
  // returns at once.
  GState.ShutdownRegistered = true;
  gl::CreationCount();
  ContextShared();
  TVantrelContext::ProgramCount();
  // The shader registry too: the shutdown clears it, so it must be made before the handler is
  // registered and thus be destroyed after it runs.
  TShaderManager::Count();
  std::atexit(ShutdownAtExit);
}

// Freeing the shared instance clears it and destroys the GL context.
void FreeInstance(TCustomContextWindows* AInstance) {
  // Instances is null after finalisation has reset it; removing the entry first keeps the
  // finalisation loop from freeing the same instance twice.
  if (GState.Instances)
    GState.Instances->Remove(AInstance);
  AInstance->Free();
}

// Reports a failed start-up with the half-made instance as sender, then frees it.
[[noreturn]] void FailStartUp(TCustomContextWindows* AInstance, const std::string& AReason) {
  // The raise is expected to throw; the catch-all frees the instance and rethrows the same
  // exception, so the caller sees the initialisation error.
  try {
    RaiseInitializationException(AInstance, SFailedToInitializeContext, AReason);
  } catch (...) {
    FreeInstance(AInstance);
    throw;
  }
}

// One line naming every kind of GL name still alive, after the names other threads handed over
// are gone; nothing when all are deleted.
void ReportLeakedNames() {
  // Draining first deletes names that were queued by other threads, so they are not counted as
  // leaks.
  gl::DrainDeferredNames();
  // Compared against a default-constructed baseline, so every kind with live names appears in the
  // text.
  const std::string leaked = gl::DescribeNameSurplus(gl::TNameCounts{}, gl::LiveNameCounts());
  if (!leaked.empty())
    Log::d(std::string_view(std::string(SLeakedNamesAtShutdown) + leaked));
}

// Runs right after the context is acquired and inside AcquireShared's try block, so a throw here
// also goes through FailStartUp.
void StartSharedContext(TCustomContextWindows& AInstance) {
  const TVantrelContextClass& platform = AInstance.VantrelClass();
  Log::d(platform.PlatformGetVendorName());
  Log::d(platform.PlatformGetRendererName());
  Log::d(platform.PlatformGetVersion());
  Log::d(platform.PlatformGetExtensionString());
  GLint drawBuffers = 0;
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
  // Cached for the blending code, which sizes its per-buffer loops from this count.
  ContextShared().DrawBufferCount = drawBuffers;
}

// A fragment stage gets the precision line after a leading #version line, which must stay first.
// Built into a new string from a view: editing a moved-in string in place made GCC 12 report a
// false use of uninitialised memory.
std::string FragmentSource(std::string_view ASource) {
  std::string result;
  // The extra byte covers the newline added when a #version line has none. Example: "#version
  // 330\nvoid main(){}" becomes "#version 330\n", then the precision line, then "void main(){}";
  // "#version 330" alone becomes "#version 330\n" plus the precision line.
  result.reserve(ASource.size() + PrecisionLine.size() + 1);
  if (ASource.starts_with("#version")) {
    const size_t lineEnd = ASource.find('\n');
    const size_t split = lineEnd == std::string_view::npos ? ASource.size() : lineEnd + 1;
    result.append(ASource.substr(0, split));
    if (lineEnd == std::string_view::npos)
      result += '\n';
    ASource.remove_prefix(split);
  }
  result.append(PrecisionLine);
  result.append(ASource);
  return result;
}

} // namespace

// ---- TCustomContextWindowsClass ---------------------------------------------------------------------

bool TCustomContextWindowsClass::Valid() const {
  // Throws on every call; TContextOpenGLWindowsClass overrides it.
  throw Exception(std::string(SMissingValidMethod));
}

// A query with side effects: the first call creates the shared instance and context. AcquireShared
// may throw through FailStartUp, and it does nothing while closing, so false is returned then.
bool TCustomContextWindowsClass::PlatformIsContextAvailable() const {
  const TCustomContextWindows* shared = TCustomContextWindows::SharedInstance();
  if (shared)
    return shared->GetContext() != 0;
  TCustomContextWindows::AcquireShared();
  shared = TCustomContextWindows::SharedInstance();
  return shared && shared->GetContext() != 0;
}

bool TCustomContextWindowsClass::PlatformTextureCompressionAllowed() const {
  const TExtensions* extensions = TVantrelContext::ExtensionList();
  // The extension list can be null before it is built; the answer is then false.
  return extensions && extensions->GetExtension("GL_ARB_texture_compression");
}

// The height parameter is unused. The push recorded in ClientAttribDepth is what
// PlatformUnsetPixelState later checks before popping. A DSA level of 2000 means the EXT extension
// was found and selects its push variant.
void TCustomContextWindowsClass::PlatformSetPixelState(int32_t AWidth, int32_t, int32_t ADepth,
                                                       int32_t ABytesPerPixel, int32_t APitch) const {
  if (!PlatformIsContextAvailable())
    return;
  if (PlatformDirectStateAccess() == 2000)
    glPushClientAttribDefaultEXT(GL_CLIENT_PIXEL_STORE_BIT);
  else
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &OpenGLESShared().ClientAttribDepth);
  GLint alignment = 1;
  GLint rowLength = 0;
  // Only padded 4-byte rows get a row length. Example: width 100 with pitch 512 gives 400 != 512,
  // so alignment 4 and a row length of 128 pixels. Every other case uses alignment 1 and row
  // length 0, so rows are taken as tightly packed at the upload width.
  if (ADepth <= 0 && APitch != AWidth * ABytesPerPixel && ABytesPerPixel == 4) {
    alignment = 4;
    rowLength = APitch / 4;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
}

TContextShaderDefinesPtr TCustomContextWindowsClass::PlatformShaderDefines() const {
  // Without a context, returns the base class defines instead of querying the driver.
  if (!PlatformIsContextAvailable())
    return TVantrelContextOpenGLESClass::PlatformShaderDefines();
  return TCustomContextWindows::SharedInstance()->ShaderDefines();
}

// Validity is checked by trying to create the shared instance, so this call can build the context.
bool TContextOpenGLWindowsClass::Valid() const {
  TCustomContextWindows::AcquireShared();
  return TCustomContextWindows::SharedInstance() != nullptr;
}

// ---- TCustomContextWindows --------------------------------------------------------------------------

TCustomContextWindows* TCustomContextWindows::Create() {
  // Always builds the internal shared subclass; this is the only type AcquireShared stores.
  return New<TSharedContextWindows>();
}

void TCustomContextWindows::BeforeDestruction() {
  inherited::BeforeDestruction();
  // Set for any instance being destroyed, not only the shared one.
  GState.Closing = true;
  if (GState.SharedInstance != this)
    return;
  GState.SharedInstance = nullptr;
  // The cached defines are dropped before the context is released; FContext is zeroed afterwards,
  // so availability checks report no context from then on.
  FShaderDefines.reset();
  if (FContext != 0)
    gl::ReleaseContext();
  FContext = 0;
}

TContextShaderDefinesPtr TCustomContextWindows::ShaderDefines() {
  // Built once on first request from the driver strings, which are empty if there is no context at
  // that moment.
  if (!FShaderDefines) {
    const TVantrelContextClass& platform = VantrelClass();
    FShaderDefines = std::make_shared<const TContextShaderDefines>(
        platform.PlatformGetVendorName(), platform.PlatformGetRendererName(), platform.PlatformGetVersion(),
        platform.PlatformGetExtensionString());
  }
  return FShaderDefines;
}

void TCustomContextWindows::SetWindowHandle(TWindowHandle AHandle) {
  GState.WindowHandle = AHandle;
}

TWindowHandle TCustomContextWindows::GetWindowHandle() {
  return GState.WindowHandle;
}

TCustomContextWindows* TCustomContextWindows::SharedInstance() {
  return GState.SharedInstance;
}

TContextConfiguration& TCustomContextWindows::Configuration() {
  return GState.Configuration;
}

bool TCustomContextWindows::IsClosing() {
  return GState.Closing;
}

void TCustomContextWindows::AcquireShared() {
  // Returns without work while closing or when a shared instance already exists; a failed attempt
  // leaves both unset, so the next call retries.
  if (GState.Closing || GState.SharedInstance)
    return;
  // Registered before any context exists, so the exit routine is always in place to destroy it.
  EnsureShutdownRegistered();
  if (!GState.Instances)
    GState.Instances = std::make_unique<TThreadList<TCustomContextWindows*>>();
  TCustomContextWindows* instance = Create();
  GState.Instances->Add(instance);
  // Published before the context is acquired: StartSharedContext's string queries test
  // SharedInstance and its FContext, and FailStartUp's Free relies on BeforeDestruction
  // recognising this instance as shared.
  GState.SharedInstance = instance;
  try {
    instance->FHWND = GState.WindowHandle;
    // The context pointer is stored as an integer; 0 means no context.
    instance->FContext = reinterpret_cast<uintptr_t>(gl::AcquireContext(RequestOf(GState.Configuration)));
    StartSharedContext(*instance);
  } catch (const gl::EGLContextRefused& AError) {
    // The driver's own message is only logged; the exception carries a generic reason.
    Log::d(AError.what());
    FailStartUp(instance, std::string(SCouldNotCreateRenderingContext));
  } catch (const gl::EGLError& AError) {
    FailStartUp(instance, AError.what());
  } catch (const Exception& AError) {
    FailStartUp(instance, AError.Message());
  }
}

void TCustomContextWindows::ReleaseShared() {
  if (TCustomContextWindows* shared = GState.SharedInstance)
    FreeInstance(shared);
}

// Returns the compiler info log on success and an empty string when no context is available; a
// failed compile raises after logging.
std::string TCustomContextWindows::CompileShader(uint32_t AType, std::span<const uint8_t> ACode) {
  AcquireShared();
  if (!VantrelClass().PlatformIsContextAvailable())
    return {};
  // The bytes are not null-terminated; the explicit length passed to glShaderSource keeps GL from
  // reading past them.
  const std::string_view code(reinterpret_cast<const char*>(ACode.data()), ACode.size());
  const std::string source = AType == GL_FRAGMENT_SHADER ? FragmentSource(code) : std::string(code);
  std::string log;
  GLint status = 0;
  {
    // The shader name is adopted and deleted when this block ends, before any exception is raised
    // below.
    const gl::TShaderName shader(gl::AdoptName, gl::CreateShaderName(AType));
    const GLchar* text = source.c_str();
    const auto length = static_cast<GLint>(source.size());
    glShaderSource(shader.Get(), 1, &text, &length);
    glCompileShader(shader.Get());
    glGetShaderiv(shader.Get(), GL_COMPILE_STATUS, &status);
    log = ShaderInfoLog(shader.Get());
  }
  if (status == 0) {
    Log::d(log);
    // Every stage other than vertex is reported as a pixel shader failure.
    RaiseContextException(SharedInstance(),
                          AType == GL_VERTEX_SHADER ? ui::messages::CannotCreateVertexShader
                                                    : ui::messages::CannotCreatePixelShader,
                          ClassName());
  }
  return log;
}

// ---- TContextOpenGLWindows --------------------------------------------------------------------------

void TContextOpenGLWindows::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                              bool ADepthStencil) {
  // Cleared before the inherited creation so that it runs with multisample support off.
  FSupportMS = false;
  inherited::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

void TContextOpenGLWindows::CreateFromWindow(TWindowHandle AParent, int32_t AWidth, int32_t AHeight,
                                             TMultisample AMultisample, bool ADepthStencil) {
  FSupportMS = false;
  // Stored before the inherited creation so that an acquire triggered during it uses this window;
  // the AcquireShared afterwards makes sure the shared context exists either way.
  SetWindowHandle(AParent);
  inherited::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
  AcquireShared();
}

void TContextOpenGLWindows::DoCreateBuffer() {
  const TCustomContextWindows* shared = SharedInstance();
  // Does nothing when there is no context or no target texture.
  if (!shared || shared->GetContext() == 0 || !FTexture)
    return;
  const TFrameBufferObjectClass& frameBufferClass = TFrameBufferObject::FrameBufferClass();
  // Replacing the pointer frees any framebuffer from an earlier call.
  FDefaultFrameBuf.reset(frameBufferClass.Create(this, false, TMultisample::None, this));
  FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
  if (FDepthStencil)
    FDefaultFrameBuf->CreateDepthBuffer(FWidth, FHeight);
  FTranslucentBuf.reset(frameBufferClass.Create(this, false, TMultisample::None, this));
  // GL errors are checked once, after all three buffers are set up.
  if (HasGLErrors())
    RaiseContextException(this, SCannotCreateRenderBuffers, ClassName());
}

// ---- Registration and shutdown ----------------------------------------------------------------------

void RegisterContextClass() {
  Log::d("Registering Vantrel3D TContextOpenGLWindows context ...");
  TContextManager::RegisterContext(TContextOpenGLWindows::StaticClass(), true);
  Log::d("Vantrel3D TContextOpenGLWindows context registered");
}

void UnregisterContextClass() {
  Log::d("Unregistering Vantrel3D TContextOpenGLWindows context...");
  // Releasing the shared instance destroys the GL context, so finalisation does this only after
  // all GL objects are gone.
  TCustomContextWindows::ReleaseShared();
  Log::d("Vantrel3D TContextOpenGLWindows context unregistered");
}

void InitializeContextWindows() {
  if (GState.Initialized)
    return;
  GState.Initialized = true;
  // Subsystems are initialised and the class registered before the shutdown routine; AcquireShared
  // may already have registered the routine.
  InitializeExtensionOpenGL();
  InitializeMemoryOpenGL();
  InitializeBuffersOpenGL();
  InitializeTexturingOpenGL();
  InitializeShaderOpenGL();
  RegisterContextClass();
  EnsureShutdownRegistered();
}

void FinalizeContextWindows() {
  if (GState.Finalized)
    return;
  // Set first, so that a second call, from the exit routine or elsewhere, returns at once.
  GState.Finalized = true;
  // Programs skip their GL deletes when the context is already gone.
  TVantrelContext::FreePrograms();
  // Shaders finalise their GPU stages through the context class, which is still registered here.
  TShaderManager::Clear();
  TVantrelContext::FreeExtensionList();
  // Swapping with an empty vector releases the capacity, which clear() would keep.
  std::vector<uint8_t>().swap(OpenGLESShared().ReadBackBuffer);
  // Subsystem finalisers run only if InitializeContextWindows ran.
  if (GState.Initialized) {
    FinalizeExtensionOpenGL();
    FinalizeMemoryOpenGL();
    FinalizeShaderOpenGL();
    FinalizeTexturingOpenGL();
    FinalizeBuffersOpenGL();
  }
  // Names are counted while the context still exists, before the unregister below destroys it.
  ReportLeakedNames();
  UnregisterContextClass();
  if (!GState.Instances)
    return;
  {
    // The list stays locked during the loop. Each entry is taken out before Free, newest first, so
    // the list never holds a freed pointer.
    auto list = GState.Instances->Locked();
    while (!list->IsEmpty())
      list->ExtractAt(list->Count() - 1)->Free();
  }
  // Resetting makes FreeInstance skip the list removal for any later free.
  GState.Instances.reset();
}

} // namespace vantrel
