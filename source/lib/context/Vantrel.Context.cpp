// The context base: its class's defaults, the static forwarders to the default class, the
// process-wide state, creation, buffers and bitmaps. Siblings: .Scene (scene begin/end, frame
// buffers, render passes), .Drawing (materials, clearing, drawing, GPU state, blending, lights),
// .Programs (shader programs), .Variables (shader variables and arrays of records) and .View
// (matrices, picking, clip planes, frustum).

#include <memory>

#include "context/Vantrel.Context.Extension.h"
#include "context/Vantrel.Context.Internal.h"
#include "context/Vantrel.Context.Texturing.h"
#include "context/Vantrel.Context.h"
#include "rtl/exceptions.h"
#include "rtl/ioutils.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "ui/bitmap.h"
#include "ui/texture.h"

namespace vantrel {

RTL_DEFINE_CLASS_META(TVantrelContext, "Vantrel.Context", TVantrelContextClass)

namespace {

// The default class's answer to AQuery, or ANoContext when there is no framework context class.
template <class TResult, class TQuery> TResult AskPlatform(TResult ANoContext, TQuery AQuery) {
  // With no framework default class the fallback comes back untouched, so MaxLightCount answers 0
  // and IsContextAvailable answers false.
  const TVantrelContextClass* platform = TVantrelContext::PlatformClass();
  return platform ? AQuery(*platform) : ANoContext;
}

// Holds the extension list, owned here, and whether IndexBufferSupport has already read the 32-bit
// index entry from that list.
struct TExtensionListState {
  TOwned<TExtensions> List;
  bool IndexQueryAsked = false;
  bool IndexUintListed = false;
};

// Constant-initialised, so it outlives every shutdown routine registered while the program runs.
TExtensionListState GExtensionListState;

TExtensionListState& ExtensionListState() {
  return GExtensionListState;
}

} // namespace

// ---- Process-wide state ----------------------------------------------------------------------------

TVantrelContextShared& ContextShared() {
  // Made on the first call; every later call returns the same object.
  static TVantrelContextShared shared;
  return shared;
}

void TVantrelContextShared::Reset() {
  // The atomic counters are set to 0 just like the plain fields.
  DefaultNearPlane = StartNearPlane;
  DefaultFarPlane = StartFarPlane;
  DesignTime = false;
  DrawBufferCount = 0;
  DefaultBlendingMade = false;
  DefaultBlending = TBlendSetting{};
  DrawCalls = 0;
  DrawInstances = 0;
  TotalVertexCount = 0;
  TotalIndexCount = 0;
  SceneCount = 0;
}

// ---- TVantrelContextClass ----------------------------------------------------------------------------

TContextStyles TVantrelContextClass::Style() const {
  // Asks the default class, not this one, so every framework class reports the default class's
  // style.
  return AskPlatform(TContextStyles{},
                     [](const TVantrelContextClass& AClass) { return AClass.PlatformStyle(); });
}

int32_t TVantrelContextClass::MaxLightCount() const {
  return AskPlatform(0, [](const TVantrelContextClass& AClass) { return AClass.PlatformMaxLightCount(); });
}

int32_t TVantrelContextClass::MaxTextureSize() const {
  return AskPlatform(0, [](const TVantrelContextClass& AClass) { return AClass.PlatformMaxTextureSize(); });
}

TIndexBufferSupport TVantrelContextClass::IndexBufferSupport() const {
  // The flag is set only once the list exists, so calls made before a context is available try
  // again on later calls.
  TExtensionListState& state = ExtensionListState();
  if (!state.IndexQueryAsked)
    if (const TExtensions* list = TVantrelContext::ExtensionList()) {
      state.IndexQueryAsked = true;
      state.IndexUintListed = list->GetExtension("GL_OES_element_index_uint");
    }
  return TIndexBufferSupport::Int32;
}

int32_t TVantrelContextClass::GetTextureByTextureIndex(int32_t) const {
  rtl::RaiseAbstractError();
}
TBlendSetting TVantrelContextClass::GetDefaultBlending() const {
  rtl::RaiseAbstractError();
}
int32_t TVantrelContextClass::PlatformDirectStateAccess() const {
  rtl::RaiseAbstractError();
}
void TVantrelContextClass::PlatformSetTextureFiltering(TTexture*, TTextureStyles, uint32_t, uint32_t) const {
  rtl::RaiseAbstractError();
}
void TVantrelContextClass::PlatformSetPixelState(int32_t, int32_t, int32_t, int32_t, int32_t) const {
  rtl::RaiseAbstractError();
}
void TVantrelContextClass::PlatformUnsetPixelState() const {
  rtl::RaiseAbstractError();
}
bool TVantrelContextClass::PlatformIsContextAvailable() const {
  rtl::RaiseAbstractError();
}
std::string TVantrelContextClass::PlatformGetVendorName() const {
  rtl::RaiseAbstractError();
}
std::string TVantrelContextClass::PlatformGetRendererName() const {
  rtl::RaiseAbstractError();
}
std::string TVantrelContextClass::PlatformGetVersion() const {
  rtl::RaiseAbstractError();
}
std::string TVantrelContextClass::PlatformGetExtensionString() const {
  rtl::RaiseAbstractError();
}
TContextShaderDefinesPtr TVantrelContextClass::PlatformShaderDefines() const {
  // Builds the table from the four identity getters, which raise on this base class unless a
  // subclass overrides them.
  return std::make_shared<const TContextShaderDefines>(PlatformGetVendorName(), PlatformGetRendererName(),
                                                       PlatformGetVersion(), PlatformGetExtensionString());
}
bool TVantrelContextClass::PlatformHasAnyErrors() const {
  rtl::RaiseAbstractError();
}
bool TVantrelContextClass::PlatformHasAnyErrors(intptr_t&) const {
  rtl::RaiseAbstractError();
}
TContextShaderArch TVantrelContextClass::PlatformGetShaderArch() const {
  rtl::RaiseAbstractError();
}
int32_t TVantrelContextClass::PlatformMaxTextureSize() const {
  rtl::RaiseAbstractError();
}
int32_t TVantrelContextClass::PlatformMaxTexture3DSize() const {
  rtl::RaiseAbstractError();
}
int32_t TVantrelContextClass::PlatformTextureUnitCount() const {
  rtl::RaiseAbstractError();
}
int32_t TVantrelContextClass::PlatformMaxTextureImageUnits() const {
  rtl::RaiseAbstractError();
}
int32_t TVantrelContextClass::PlatformMaxVertexShaderUniformBlocks() const {
  rtl::RaiseAbstractError();
}
int32_t TVantrelContextClass::PlatformMaxFragmentShaderUniformBlocks() const {
  rtl::RaiseAbstractError();
}
int32_t TVantrelContextClass::PlatformMaxUniformBlockSize() const {
  rtl::RaiseAbstractError();
}
int32_t TVantrelContextClass::PlatformMaxDrawBuffers() const {
  rtl::RaiseAbstractError();
}
int32_t TVantrelContextClass::PlatformMaxLightCount() const {
  rtl::RaiseAbstractError();
}
TContextStyles TVantrelContextClass::PlatformStyle() const {
  rtl::RaiseAbstractError();
}
bool TVantrelContextClass::PlatformTextureCompressionAllowed() const {
  rtl::RaiseAbstractError();
}

// ---- Static forwarders ---------------------------------------------------------------------------------

// The checked cast runs once per default class a thread sees, not on every draw: the answer
// changes only when another class becomes the default.
TVantrelContextClass* TVantrelContext::PlatformClass() {
  // Each thread keeps its own pair. With no default class both pointers stay nullptr and the
  // answer is nullptr. A default class that is not a framework class is cast once and yields
  // nullptr until the default changes.
  thread_local TContext3DClass* resolvedFor = nullptr;
  thread_local TVantrelContextClass* resolved = nullptr;
  TContext3DClass* current = TContextManager::DefaultContextClass();
  if (current != resolvedFor) {
    resolved = dynamic_cast<TVantrelContextClass*>(current);
    resolvedFor = current;
  }
  return resolved;
}

int32_t TVantrelContext::DirectStateAccess() {
  return AskPlatform(0,
                     [](const TVantrelContextClass& AClass) { return AClass.PlatformDirectStateAccess(); });
}

void TVantrelContext::DoSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles, uint32_t ATextureKind,
                                            uint32_t AInternalFormat) {
  // Without a framework default class the call is dropped with no error.
  if (const TVantrelContextClass* platform = PlatformClass())
    platform->PlatformSetTextureFiltering(ATexture, AStyles, ATextureKind, AInternalFormat);
}

void TVantrelContext::SetPixelState(int32_t AWidth, int32_t AHeight, int32_t ADepth, int32_t ABytesPerPixel,
                                    int32_t APitch) {
  if (const TVantrelContextClass* platform = PlatformClass())
    platform->PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

void TVantrelContext::UnsetPixelState() {
  if (const TVantrelContextClass* platform = PlatformClass())
    platform->PlatformUnsetPixelState();
}

bool TVantrelContext::IsContextAvailable() {
  // False both when there is no framework class and when that class's own check says no.
  return AskPlatform(false,
                     [](const TVantrelContextClass& AClass) { return AClass.PlatformIsContextAvailable(); });
}

std::string TVantrelContext::GetVendorName() {
  return AskPlatform(std::string(),
                     [](const TVantrelContextClass& AClass) { return AClass.PlatformGetVendorName(); });
}

std::string TVantrelContext::GetRendererName() {
  return AskPlatform(std::string(),
                     [](const TVantrelContextClass& AClass) { return AClass.PlatformGetRendererName(); });
}

std::string TVantrelContext::GetVersion() {
  return AskPlatform(std::string(),
                     [](const TVantrelContextClass& AClass) { return AClass.PlatformGetVersion(); });
}

std::string TVantrelContext::GetExtensionString() {
  return AskPlatform(std::string(),
                     [](const TVantrelContextClass& AClass) { return AClass.PlatformGetExtensionString(); });
}

TContextShaderDefinesPtr TVantrelContext::ShaderDefines() {
  if (const TVantrelContextClass* platform = PlatformClass())
    return platform->PlatformShaderDefines();
  // Makes a fresh table of four empty strings on every call.
  return std::make_shared<const TContextShaderDefines>(std::string(), std::string(), std::string(),
                                                       std::string());
}

bool TVantrelContext::HasAnyErrors() {
  return AskPlatform(false, [](const TVantrelContextClass& AClass) { return AClass.PlatformHasAnyErrors(); });
}

bool TVantrelContext::HasAnyErrors(intptr_t& AError) {
  AError = 0;
  return AskPlatform(false,
                     [&](const TVantrelContextClass& AClass) { return AClass.PlatformHasAnyErrors(AError); });
}

TContextShaderArch TVantrelContext::GetShaderArch() {
  return AskPlatform(TContextShaderArch::Undefined,
                     [](const TVantrelContextClass& AClass) { return AClass.PlatformGetShaderArch(); });
}

int32_t TVantrelContext::MaxTexture3DSize() {
  return AskPlatform(0, [](const TVantrelContextClass& AClass) { return AClass.PlatformMaxTexture3DSize(); });
}

int32_t TVantrelContext::MaxTextureImageUnits() {
  return AskPlatform(
      0, [](const TVantrelContextClass& AClass) { return AClass.PlatformMaxTextureImageUnits(); });
}

int32_t TVantrelContext::MaxVertexShaderUniformBlocks() {
  return AskPlatform(
      0, [](const TVantrelContextClass& AClass) { return AClass.PlatformMaxVertexShaderUniformBlocks(); });
}

int32_t TVantrelContext::MaxFragmentShaderUniformBlocks() {
  return AskPlatform(
      0, [](const TVantrelContextClass& AClass) { return AClass.PlatformMaxFragmentShaderUniformBlocks(); });
}

int32_t TVantrelContext::MaxUniformBlockSize() {
  return AskPlatform(0,
                     [](const TVantrelContextClass& AClass) { return AClass.PlatformMaxUniformBlockSize(); });
}

int32_t TVantrelContext::MaxDrawBuffers() {
  return AskPlatform(0, [](const TVantrelContextClass& AClass) { return AClass.PlatformMaxDrawBuffers(); });
}

bool TVantrelContext::TextureCompressionAllowed() {
  return AskPlatform(
      false, [](const TVantrelContextClass& AClass) { return AClass.PlatformTextureCompressionAllowed(); });
}

void TVantrelContext::ResetDrawCallDiagnostics() {
  TVantrelContextShared& shared = ContextShared();
  // Each counter is reset on its own, so a draw counted by another thread between these lines can
  // remain in a counter reset earlier.
  shared.DrawCalls.exchange(0);
  shared.DrawInstances.exchange(0);
  shared.TotalVertexCount.exchange(0);
  shared.TotalIndexCount.exchange(0);
}

TExtensions* TVantrelContext::ExtensionList() {
  TExtensionListState& state = ExtensionListState();
  // Once made, the list is returned even if the context is gone. Before that, no context means
  // nullptr and no attempt to make the list.
  if (state.List || !IsContextAvailable())
    return state.List.get();
  // Without an extension class the list stays empty, and the next call tries again.
  if (TClass* extensionClass = ExtensionClass())
    state.List.reset(extensionClass->CreateAs<TExtensions>());
  return state.List.get();
}

void TVantrelContext::FreeExtensionList() {
  // The next ExtensionList call can make a new list; the index-query flags keep their values.
  ExtensionListState().List.reset();
}

// ---- Creation and buffers --------------------------------------------------------------------------------

// An object's class never changes, so the cast runs on the first call only.
const TVantrelContextClass& TVantrelContext::VantrelClass() const {
  // A failed cast leaves the cache empty, so every call on such an object raises EInvalidCast.
  if (!FVantrelClass) {
    FVantrelClass = dynamic_cast<const TVantrelContextClass*>(&ClassType());
    if (!FVantrelClass)
      throw EInvalidCast(rtl::messages::InvalidCast);
  }
  return *FVantrelClass;
}

void TVantrelContext::SetPointSpriteDefaults() {
  // Point sizes range from 1 to 512, with a threshold of 5.
  FPointThreshold = 5.0f;
  FPointSizeMin = 1.0f;
  FPointSizeMax = 512.0f;
}

void TVantrelContext::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
  // The inherited body runs first, so a failing validity check raises after the base context has
  // been made. The pass table is made before CreateBuffer.
  inherited::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
  FSmoothTargets = {};
  if (!VantrelClass().Valid())
    throw Exception(detail::SInvalidContext);
  SetPointSpriteDefaults();
  CreatePassTable();
  CreateBuffer();
}

void TVantrelContext::CreatePassTable() {
  FPasses = TRenderPasses::Create(this);
  // Capturing this is sound because FPasses is declared after FIntermediatePasses and is destroyed
  // first, so a removal during teardown still finds the list alive.
  FPasses->SetOnValueNotify([this](TRenderPass* const& APass, TCollectionNotification AAction) {
    if (AAction == TCollectionNotification::cnRemoved)
      FIntermediatePasses.Remove(APass);
  });
}

void TVantrelContext::CreateFromWindow(TWindowHandle AParent, int32_t AWidth, int32_t AHeight,
                                       TMultisample AMultisample, bool ADepthStencil) {
  // Here the defaults are set before the inherited body, so they are in place while it runs.
  SetPointSpriteDefaults();
  inherited::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

void TVantrelContext::InitContext() {
  inherited::InitContext();
  // Copied once; changing the shared defaults later leaves this context's planes as they are.
  FNearPlane = ContextShared().DefaultNearPlane;
  FFarPlane = ContextShared().DefaultFarPlane;
}

void TVantrelContext::DropFromFBOStack(const TFrameBufferObject* AFBO) {
  // Ignores nullptr, which each of the three buffers is when it was never made.
  if (!AFBO)
    return;
  // Walking backwards keeps Delete from shifting entries not yet visited. Every occurrence is
  // removed, so dropping A from [A, B, A] leaves [B].
  for (int index = FFBOStack.Count() - 1; index >= 0; --index)
    if (FFBOStack[index] == AFBO)
      FFBOStack.Delete(index);
}

void TVantrelContext::BeforeDestruction() {
  // The instance buffer is freed before the inherited teardown runs.
  FreeInstanceBuffer();
  inherited::BeforeDestruction();
}

void TVantrelContext::CreateInstanceBuffer() {
  // Made once; later calls keep the existing buffer.
  if (!FInstanceVAO)
    FInstanceVAO.reset(TBufferObject::BufferObjectClass().Create(TBufferUsage::DynamicDraw,
                                                                 TBufferBindingTarget::_Array, this));
}

void TVantrelContext::FreeInstanceBuffer() {
  FInstanceVAO.reset();
}

void TVantrelContext::SetInstances(int32_t AInstances, const void* AData) {
  FInstanceCount = AInstances;
  // The count is stored even when it is below 1; in that case AData is ignored and no buffer is
  // made.
  if (AInstances < 1)
    return;
  CreateInstanceBuffer();
  TBufferObject& buffer = *FInstanceVAO;
  buffer.Bind();
  // Unbinds also when Push raises.
  rtl::TScopeExit unbind([&buffer] { buffer.Unbind(); });
  // Both operands are widened before multiplying, so large counts do not overflow 32 bits; 3
  // instances push 3 × sizeof(TMatrix3D) bytes.
  buffer.Push(AData, static_cast<intptr_t>(AInstances) * static_cast<intptr_t>(sizeof(TMatrix3D)));
}

void TVantrelContext::DoFreeBuffer() {
  // Each buffer leaves the stack before it is freed, so the stack keeps no pointer to a freed
  // buffer.
  DropFromFBOStack(FDefaultMSFrameBuf.get());
  DropFromFBOStack(FDefaultFrameBuf.get());
  DropFromFBOStack(FTranslucentBuf.get());
  FDefaultBufferFallbackBind = false;
  FDefaultMSFrameBuf.reset();
  FDefaultFrameBuf.reset();
  FTranslucentBuf.reset();
}

void TVantrelContext::DoResize() {
  if (!VantrelClass().Valid())
    return;
  // Only one default buffer is resized: when a multisample buffer exists, the plain default buffer
  // keeps its size.
  if (FDefaultMSFrameBuf)
    FDefaultMSFrameBuf->Resize(FWidth, FHeight);
  else if (FDefaultFrameBuf)
    FDefaultFrameBuf->Resize(FWidth, FHeight);
  // The translucent buffer is resized regardless of which default buffer exists.
  if (FTranslucentBuf)
    FTranslucentBuf->Resize(FWidth, FHeight);
}
// ---- Bitmaps ---------------------------------------------------------------------------------------------

void TVantrelContext::SaveBitmap(TBitmap* ABitmap, const std::string& APrefix) {
  // APrefix is prepended as it is, so a folder prefix must end with its own separator.
  if (ABitmap)
    ABitmap->SaveToFile(APrefix + TPath::GetRandomFileName() + ".bmp");
}

TTexture* TVantrelContextClass::BitmapToTexture(TBitmap* ABitmap) const {
  if (!ABitmap)
    return nullptr;
  // The owner frees the texture if Assign raises; release hands it to the caller.
  TOwned<TVantrelTexture> texture(TVantrelTexture::Create());
  texture->Assign(ABitmap);
  return texture.release();
}

} // namespace vantrel
