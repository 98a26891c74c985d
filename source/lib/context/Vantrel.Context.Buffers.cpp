/*
 * Packs single vertex attributes out of interleaved vertex buffers, maps frame-buffer statuses and
 * render targets to error texts and attachment points, and implements the API-neutral parts of
 * frame buffers, their texture maps, buffer objects and per-mesh buffer caches. Frame buffers,
 * texture maps and buffer objects are made through class references that fall back to the abstract
 * bases, and Make frees any instance whose creation body raises. A mesh buffer object creates one
 * buffer object per component on first access under its own monitor. It uploads attributes through
 * a scratch stream it reuses and inflates its zlib-compressed component copies on request. Its
 * static-buffer calls lock the static buffer's monitor rather than its own. The GPU members of the
 * frame buffer raise EAbstractError here until a subclass overrides them.
 */
#include "context/Vantrel.Context.Buffers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "rtl/sync.h"
#include "rtl/zlib_streams.h"

namespace vantrel {

// PushData casts a TMeshBufferComponent straight to a TVertexFormat, so these checks keep the two
// enumerations' ordinals in step at the first, middle and last shared entries.
static_assert(static_cast<int>(TMeshBufferComponent::Tangent) == static_cast<int>(TVertexFormat::Tangent));
static_assert(static_cast<int>(TMeshBufferComponent::ColorF0) == static_cast<int>(TVertexFormat::ColorF0));
static_assert(static_cast<int>(TMeshBufferComponent::TexCoord0) ==
              static_cast<int>(TVertexFormat::TexCoord0));

RTL_DEFINE_CLASS_META(TFBOTextureMap, "Vantrel.Context.Buffers", TFBOTextureMapClass)
RTL_DEFINE_CLASS_META(TFrameBufferObject, "Vantrel.Context.Buffers", TFrameBufferObjectClass)
RTL_DEFINE_CLASS_META(TBufferObject, "Vantrel.Context.Buffers", TBufferObjectClass)
RTL_DEFINE_CLASS(TMeshBufferObject, "Vantrel.Context.Buffers")

// ---- Vertex attributes ------------------------------------------------------------------------------

namespace {

// Covers the four byte colours and the four float colours, which are contiguous in TVertexFormat.
bool IsColor(TVertexFormat AFormat) {
  return AFormat >= TVertexFormat::Color0 && AFormat <= TVertexFormat::ColorF3;
}

// Copies ASize bytes at AOffset of every vertex; the whole buffer at once when a vertex holds
// nothing else.
// A copy of a constant length compiles to a few moves; a run-time length to a generic loop.
template <size_t N> void CopyEach(const uint8_t* ASource, int32_t AStride, int32_t ACount, uint8_t* ADest) {
  // The stride advances the source pointer and the fixed N advances the destination pointer, so
  // the output has no gaps between vertices.
  for (int32_t vertex = 0; vertex < ACount; ++vertex, ASource += AStride, ADest += N)
    std::memcpy(ADest, ASource, N);
}

// Example: with a 32-byte stride and texture coordinates at offset 24, ASize 8 takes CopyEach<8>
// and reads bytes 24 to 31 of each vertex. With a 12-byte stride holding only positions, stride
// equals ASize and one memcpy copies the whole buffer.
void CopyStrided(const TVertexBuffer& ABuffer, int32_t AOffset, int32_t ASize, uint8_t* ADest) {
  const int32_t stride = ABuffer.VertexSize();
  const uint8_t* source = ABuffer.Buffer() + AOffset;
  const int32_t count = ABuffer.Length();
  // Equal sizes mean the attribute is the vertex's only content, so the buffer is already tightly
  // packed.
  if (stride == ASize) {
    std::memcpy(ADest, source, size_t(ABuffer.Size()));
    return;
  }
  switch (ASize) {
  case 4:
    return CopyEach<4>(source, stride, count, ADest);
  case 8:
    return CopyEach<8>(source, stride, count, ADest);
  case 12:
    return CopyEach<12>(source, stride, count, ADest);
  // Sizes other than 4, 8 or 12 fall back to a copy whose length is only known at run time.
  default:
    for (int32_t vertex = 0; vertex < count; ++vertex, source += stride, ADest += ASize)
      std::memcpy(ADest, source, size_t(ASize));
  }
}

// ASlot picks one of the four colour slots. Float colours share the slot of the byte colour with
// the same number, and the output is always 32-bit colours.
void WriteColor(const TVertexBuffer& ABuffer, int32_t ASlot, uint8_t* ADest) {
  const int32_t offset = ABuffer.OffsetOf(static_cast<TVertexFormat>(int(TVertexFormat::Color0) + ASlot));
  // A stored byte colour is copied as is. Otherwise GetColor supplies each vertex's colour one at
  // a time.
  if (offset >= 0) {
    CopyStrided(ABuffer, offset, sizeof(TAlphaColor), ADest);
    return;
  }
  for (int32_t vertex = 0; vertex < ABuffer.Length(); ++vertex, ADest += sizeof(TAlphaColor)) {
    const TAlphaColor color = ABuffer.GetColor(ASlot, vertex);
    std::memcpy(ADest, &color, sizeof color);
  }
}

void WriteAttribute(TVertexFormat AFormat, const TVertexBuffer& ABuffer, int32_t ASize, uint8_t* ADest) {
  if (IsColor(AFormat)) {
    // The remainder folds ColorF0 to ColorF3 onto slots 0 to 3. Example: ColorF2 lies 6 after
    // Color0, and 6 % 4 = 2 gives slot 2.
    WriteColor(ABuffer, (int(AFormat) - int(TVertexFormat::Color0)) % 4, ADest);
    return;
  }
  const int32_t offset = ABuffer.OffsetOf(AFormat);
  if (offset >= 0)
    CopyStrided(ABuffer, offset, ASize, ADest);
  else
    std::memset(ADest, 0, size_t(ABuffer.Length()) * size_t(ASize));
}

} // namespace

// These sizes also decide how many bytes PushData uploads per vertex.
int32_t VertexAttributeSize(TVertexFormat AFormat) {
  if (IsColor(AFormat))
    return 4;
  switch (AFormat) {
  case TVertexFormat::Vertex:
  case TVertexFormat::Normal:
  case TVertexFormat::BiNormal:
  case TVertexFormat::Tangent:
    return 12;
  case TVertexFormat::TexCoord0:
  case TVertexFormat::TexCoord1:
  case TVertexFormat::TexCoord2:
  case TVertexFormat::TexCoord3:
    return 8;
  default:
    return 0;
  }
}

void WriteVertexAttribute(TVertexFormat AFormat, const TVertexBuffer* ABuffer, rtl::TMemoryStream* AStream) {
  if (!AStream)
    return;
  const int32_t size = VertexAttributeSize(AFormat);
  // A nil buffer, a zero-size format or an empty buffer writes nothing, but the stream is still
  // rewound.
  if (ABuffer && size > 0 && ABuffer->Length() > 0) {
    const int64_t start = AStream->GetPosition();
    // Example: positions of 100 vertices give end = start + 12 * 100 = start + 1200.
    const int64_t end = start + int64_t(size) * ABuffer->Length();
    // The stream only grows and is never shrunk, so bytes past end from an earlier, larger write
    // remain in it.
    if (AStream->GetSize() < end)
      AStream->SetSize(end);
    // Memory() is read after SetSize, because growing the stream can move its storage.
    WriteAttribute(AFormat, *ABuffer, size, AStream->Memory() + start);
  }
  // The rewind leaves the stream ready to be read from the start, whatever position it had before.
  AStream->SetPosition(0);
}

namespace {

// The installed classes; nullptr stands for the abstract bases, so nothing depends on the order
// in which static objects come into being.
TFBOTextureMapClass* GTextureMapClass = nullptr;
TFrameBufferObjectClass* GFrameBufferClass = nullptr;
TBufferObjectClass* GBufferObjectClass = nullptr;

// Runs a creation body on a fresh instance of AClass; a failure frees the partly built object.
template <class T, class TBody> T* Make(const rtl::TClass& AClass, TBody ABody) {
  // The instance comes from the class reference, so an installed subclass is what gets built.
  rtl::TObject* object = AClass.NewInstance();
  auto* result = dynamic_cast<T*>(object);
  // The object is freed as a bare TObject before raising, because the creation body never ran on
  // it.
  if (!result) {
    object->Free();
    throw rtl::EInvalidCast(rtl::messages::InvalidCast);
  }
  try {
    // AfterConstruction runs only after the body succeeds. Any exception from either one frees the
    // object and is rethrown, so the caller never receives a half-built instance.
    ABody(*result);
    result->AfterConstruction();
  } catch (...) {
    result->Free();
    throw;
  }
  return result;
}

constexpr uint32_t FramebufferIncompleteAttachment = 0x8CD6;
constexpr uint32_t FramebufferMissingAttachment = 0x8CD7;
constexpr uint32_t FramebufferUnsupported = 0x8CDD;
constexpr uint32_t FramebufferComplete = 0x8CD5;

constexpr std::string_view SIncompleteAttachment =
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
constexpr std::string_view SMissingAttachment = "error #%d: failed to use framebuffer-object #%d\r\nNot all "
                                                "attached images have the same width and height.";
constexpr std::string_view SUnsupported = "error #%d: failed to use framebuffer-object #%d\r\nThe "
                                          "combination of internal formats of the attached images "
                                          "violates an implementation-dependent set of restrictions.";
constexpr std::string_view SUnexpected =
    "error #%d: failed to use framebuffer-object #%d\r\nunexpected error";

// RenderTargetToValue adds a colour number to ColorAttachment0 to get the attachment point of that
// colour.
constexpr uint32_t ColorAttachment0 = 0x8CE0;
constexpr uint32_t DepthAttachment = 0x8D00;
constexpr uint32_t StencilAttachment = 0x8D20;

} // namespace

std::optional<std::string_view> FrameBufferStatusText(uint32_t AStatus, bool AAnyTexture) {
  switch (AStatus) {
  // A complete frame buffer produces no text, so CheckStatus raises nothing for it.
  case FramebufferComplete:
    return std::nullopt;
  case FramebufferIncompleteAttachment:
    // Without any texture attached, these two incomplete statuses are not errors, and nullopt lets
    // CheckStatus answer False instead of raising.
    return AAnyTexture ? std::optional(SIncompleteAttachment) : std::nullopt;
  case FramebufferMissingAttachment:
    return AAnyTexture ? std::optional(SMissingAttachment) : std::nullopt;
  case FramebufferUnsupported:
    return SUnsupported;
  default:
    // Any status not named above, including unknown values, gets the generic text.
    return SUnexpected;
  }
}

// ---- Class references -----------------------------------------------------------------------------

TFrameBufferObject* TFrameBufferObjectClass::Create(ui::TContext3D* AContext, bool AIsMultisampleBuffer,
                                                    ui::TMultisample AMultisample,
                                                    void* AOwnerContext) const {
  return Make<TFrameBufferObject>(*this, [&](TFrameBufferObject& AFBO) {
    AFBO.Create(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext);
  });
}

TFBOTextureMap* TFBOTextureMapClass::Create(TFrameBufferObject* AFBO) const {
  return Make<TFBOTextureMap>(*this, [&](TFBOTextureMap& AMap) { AMap.Create(AFBO); });
}

TBufferObject* TBufferObjectClass::Create(TBufferUsage AUsage, TBufferBindingTarget ATarget,
                                          ui::TContext3D* AContext) const {
  return Make<TBufferObject>(*this,
                             [&](TBufferObject& ABuffer) { ABuffer.Create(AUsage, ATarget, AContext); });
}

TFBOTextureMapClass& TFBOTextureMap::TextureMapClass() {
  // A null reference falls back to StaticClass, the abstract base, so this never returns a
  // dangling reference.
  return GTextureMapClass ? *GTextureMapClass : StaticClass();
}

void TFBOTextureMap::SetTextureMapClass(TFBOTextureMapClass* AClass) {
  GTextureMapClass = AClass;
}

TFrameBufferObjectClass& TFrameBufferObject::FrameBufferClass() {
  return GFrameBufferClass ? *GFrameBufferClass : StaticClass();
}

void TFrameBufferObject::SetFrameBufferClass(TFrameBufferObjectClass* AClass) {
  GFrameBufferClass = AClass;
}

TBufferObjectClass& TBufferObject::BufferObjectClass() {
  return GBufferObjectClass ? *GBufferObjectClass : StaticClass();
}

void TBufferObject::SetBufferObjectClass(TBufferObjectClass* AClass) {
  GBufferObjectClass = AClass;
}

// ---- TFBOTextureMap -------------------------------------------------------------------------------

void TFBOTextureMap::Create(TFrameBufferObject* AFBO) {
  FFBO = AFBO;
}

void TFBOTextureMap::AddTexture(ui::TTexture* ATexture, TRenderTarget ATarget) {
  // at() raises std::out_of_range for an ordinal of RenderTargetCount (18) or more, instead of
  // writing past the array.
  FTargets.at(static_cast<size_t>(ATarget)) = ATexture;
}

void TFBOTextureMap::RemoveTexture(ui::TTexture* ATexture) {
  // The search goes in ordinal order, so Depth and Stencil are checked before Color_1. A nil
  // ATexture matches the first empty target.
  for (size_t index = 0; index < FTargets.size(); ++index)
    if (FTargets[index] == ATexture) {
      // The removal is delegated to the target overload, so the detach is done by the subclass.
      RemoveTexture(static_cast<TRenderTarget>(index));
      return;
    }
}

bool TFBOTextureMap::TextureExists(TRenderTarget ATarget, const ui::TTexture* ATexture) const {
  return GetTextureByTarget(ATarget) == ATexture;
}

ui::TTexture* TFBOTextureMap::GetTextureByTarget(TRenderTarget ATarget) const {
  return FTargets.at(static_cast<size_t>(ATarget));
}

void TFBOTextureMap::Clear() {
  RemoveAll();
}

int32_t TFBOTextureMap::Count() const {
  int32_t result = 0;
  // Only non-null entries count. Example: textures at Color_0 and Depth give 2.
  for (const ui::TTexture* texture : FTargets)
    result += texture ? 1 : 0;
  return result;
}

void TFBOTextureMap::RemoveAll() {
  for (size_t index = 0; index < FTargets.size(); ++index)
    if (FTargets[index])
      RemoveTexture(static_cast<TRenderTarget>(index));
}

// ---- TFrameBufferObject ---------------------------------------------------------------------------

void TFrameBufferObject::Create(ui::TContext3D* AContext, bool AIsMultisampleBuffer,
                                ui::TMultisample AMultisample, void*) {
  FOwnerContext = AContext;
  FContext = AContext;
  FIsMultisampleBuffer = AIsMultisampleBuffer;
  // Any multisample value other than two or four samples stores 0, which means no multisampling.
  switch (AMultisample) {
  case ui::TMultisample::TwoSamples:
    FMSValue = 2;
    break;
  case ui::TMultisample::FourSamples:
    FMSValue = 4;
    break;
  default:
    FMSValue = 0;
  }
  // The texture map is made before CreateHandle, so a handle implementation can already use
  // Textures(). If either step raises, Make frees this object.
  FTextures.reset(TFBOTextureMap::TextureMapClass().Create(this));
  CreateHandle();
}

uint32_t TFrameBufferObject::RenderTargetToValue(TRenderTarget ATarget) {
  switch (ATarget) {
  case TRenderTarget::Depth:
    return DepthAttachment;
  case TRenderTarget::Stencil:
    return StencilAttachment;
  default: {
    // Example: Color_3 has ordinal 5, ColorIndexOf gives 3, and the result is ColorAttachment0 +
    // 3. An out-of-range ordinal gives -1 and falls back to the first colour.
    const int color = ColorIndexOf(ATarget);
    return color < 0 ? ColorAttachment0 : ColorAttachment0 + uint32_t(color);
  }
  }
}

void TFrameBufferObject::DetachTexture(ui::TTexture* ATexture) {
  // The frame buffer is bound for the whole scope, so the map's RemoveTexture detaches from this
  // frame buffer and Unbind runs even if the removal raises. The bind happens even when ATexture
  // is nil.
  TFrameBufferBinding binding(*this);
  if (ATexture && FTextures)
    FTextures->RemoveTexture(ATexture);
}

ui::TTexture* TFrameBufferObject::GetTextureByRenderTarget(TRenderTarget ATarget) {
  return FTextures ? FTextures->GetTextureByTarget(ATarget) : nullptr;
}

bool TFrameBufferObject::CheckStatus() {
  rtl::RaiseAbstractError();
}
void TFrameBufferObject::CreateHandle() {
  rtl::RaiseAbstractError();
}
void TFrameBufferObject::DestroyHandle() {
  rtl::RaiseAbstractError();
}
void TFrameBufferObject::Reset() {
  rtl::RaiseAbstractError();
}
void TFrameBufferObject::CheckMaxAttachments(TRenderTarget) {
  rtl::RaiseAbstractError();
}
void TFrameBufferObject::CreateRenderBuffer(int32_t, int32_t) {
  rtl::RaiseAbstractError();
}
void TFrameBufferObject::DestroyRenderBuffer() {
  rtl::RaiseAbstractError();
}
void TFrameBufferObject::CreateDepthBuffer(int32_t, int32_t) {
  rtl::RaiseAbstractError();
}
void TFrameBufferObject::DestroyDepthBuffer() {
  rtl::RaiseAbstractError();
}
void TFrameBufferObject::Prepare(TRenderTargets) {
  rtl::RaiseAbstractError();
}
void TFrameBufferObject::Clear(TRenderTargets, const rtl::TAlphaColorF&, float, uint32_t, bool) {
  rtl::RaiseAbstractError();
}

void TFrameBufferObject::Clear(TRenderTarget ATarget, const rtl::TAlphaColorF& AColor, float ADepth,
                               uint32_t AStencil, bool AForceDraw) {
  // The single target is wrapped in a one-element set, so subclasses only need to override the set
  // overload.
  Clear(TRenderTargets{ATarget}, AColor, ADepth, AStencil, AForceDraw);
}

// ---- TBufferObject --------------------------------------------------------------------------------

void TBufferObject::Create(TBufferUsage AUsage, TBufferBindingTarget ATarget, ui::TContext3D* AContext) {
  FContext = AContext;
  FUsage = AUsage;
  FTarget = ATarget;
  // No storage exists yet, and Size stays 0 until the first Push.
  FSize = 0;
}

void TBufferObject::PushToBindingPoint(uint32_t ABindingPoint, const void* AData, intptr_t ASize) {
  // The link happens before the binding scope opens, and its error check is skipped as the header
  // describes.
  LinkWithBindingPoint(ABindingPoint, false);
  // The scope unbinds even when Push raises, so the Bind/Unbind pairing survives a failed upload.
  TBufferObjectBinding binding(*this);
  Push(AData, ASize);
}

// ---- TMeshBufferObject ----------------------------------------------------------------------------

TMeshBufferObject::TMeshBufferObject(TMeshBufferObject* AStaticBuffer) : FStaticBuffer(AStaticBuffer) {}

TMeshBufferObject::~TMeshBufferObject() {
  // ClearAll frees the owned components and compressed streams. The static buffer is only
  // forgotten, not freed, since this object does not own it.
  ClearAll();
  FStaticBuffer = nullptr;
  rtl::FreeAndNil(FTempMemStream);
}

size_t TMeshBufferObject::Slot(TMeshBufferComponent AIndex) {
  const auto slot = static_cast<size_t>(AIndex);
  // Both arrays have MeshBufferComponentCount entries, so this check guards every index into them.
  if (slot >= MeshBufferComponentCount)
    throw rtl::ERangeError(rtl::messages::RangeError);
  return slot;
}

TBufferObject* TMeshBufferObject::GetComponent(TMeshBufferComponent AIndex) {
  rtl::TMonitorLock lock(this);
  return ComponentLocked(AIndex);
}

TBufferObject* TMeshBufferObject::ComponentLocked(TMeshBufferComponent AIndex) {
  // A reference into the array lets the newly made buffer be stored in its slot, so later calls
  // return the same object.
  TBufferObject*& buffer = FComponents[Slot(AIndex)];
  if (!buffer) {
    const auto target = AIndex == TMeshBufferComponent::Indices ? TBufferBindingTarget::ElementArray
                                                                : TBufferBindingTarget::_Array;
    // The buffer is made with no context.
    buffer = TBufferObject::BufferObjectClass().Create(TBufferUsage::StaticDraw, target, nullptr);
  }
  return buffer;
}

bool TMeshBufferObject::ComponentAvailable(TMeshBufferComponent AIndex) const {
  // This reads the slot without taking the monitor and never creates a buffer.
  return FComponents[Slot(AIndex)] != nullptr;
}

void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const void* AData, intptr_t ASize) {
  rtl::TMonitorLock lock(this);
  // GetComponent takes the same monitor again inside this scope and creates the buffer on first
  // use.
  TBufferObject& buffer = *GetComponent(AIndex);
  TBufferObjectBinding binding(buffer);
  buffer.Push(AData, ASize);
}

void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const ui::TVertexBuffer* ABuffer) {
  if (!ABuffer)
    return;
  rtl::TMonitorLock lock(this);
  switch (AIndex) {
  case TMeshBufferComponent::All:
    // All uploads the interleaved bytes unchanged, Size() bytes in total.
    PushData(AIndex, ABuffer->Buffer(), ABuffer->Size());
    return;
  case TMeshBufferComponent::Indices:
    // Index data cannot come from a vertex buffer, so this raises.
    throw rtl::Exception(std::string(SPushIndexData));
  default:
    // Positions too are extracted: the draw reads them tightly packed, whatever else the vertex
    // buffer interleaves.
    const auto format = static_cast<TVertexFormat>(AIndex);
    rtl::TMemoryStream& scratch = Scratch();
    WriteVertexAttribute(format, ABuffer, &scratch);
    // Only size * Length bytes are sent, even when the scratch stream is larger from an earlier
    // upload. Example: 100 normals send 1200 bytes.
    PushData(AIndex, scratch.Memory(), intptr_t(VertexAttributeSize(format)) * ABuffer->Length());
  }
}

rtl::TMemoryStream& TMeshBufferObject::Scratch() {
  if (!FTempMemStream)
    FTempMemStream = rtl::New<rtl::TMemoryStream>();
  // The scratch keeps its size from the last upload: growing it zero-fills only the new part, and
  // each upload sends just the bytes it wrote, so repeated uploads neither reallocate nor clear it.
  FTempMemStream->SetPosition(0);
  // The stream is created on first use and owned until the destructor frees it.
  return *FTempMemStream;
}

rtl::TStream* TMeshBufferObject::GetCompressed(TMeshBufferComponent AIndex) const {
  return FCompressed[Slot(AIndex)];
}

void TMeshBufferObject::SetCompressed(TMeshBufferComponent AIndex, rtl::TOwned<rtl::TStream> AValue) {
  rtl::TMonitorLock lock(this);
  rtl::TStream*& stream = FCompressed[Slot(AIndex)];
  // Setting the stream already held must not free it. Releasing AValue keeps the owning wrapper
  // from freeing it as well.
  if (stream == AValue.get()) {
    AValue.release();
    return;
  }
  // The old stream is freed before the new one is stored, so the slot never holds a freed pointer.
  rtl::FreeAndNil(stream);
  stream = AValue.release();
}

bool TMeshBufferObject::GetIsCompressed(TMeshBufferComponent AIndex) const {
  return GetCompressed(AIndex) != nullptr;
}

rtl::TOwned<rtl::TMemoryStream> TMeshBufferObject::Decompress(TMeshBufferComponent AIndex) {
  constexpr int64_t ChunkSize = 0x100000;
  // Vertex streams deflate to between a half and a quarter of their size. Reserving four times the
  // compressed size up front usually makes the result's only allocation: growing it again would
  // copy the content and, for large results, touch fresh pages each time. The reservation is
  // bounded, so a large corrupt stream claims no more before it fails.
  constexpr int64_t ExpectedRatio = 4;
  constexpr int64_t MaxReserve = 256 * ChunkSize;
  rtl::TMonitorLock lock(this);
  rtl::TStream* source = FCompressed[Slot(AIndex)];
  if (!source)
    throw rtl::Exception(std::string(SNoCompressedStream));
  // Each decompression starts again from the beginning of the compressed stream.
  source->SetPosition(0);
  auto inflater = rtl::MakeOwned<rtl::TZDecompressionStream>(source);
  auto result = rtl::MakeOwned<rtl::TMemoryStream>();
  // Example: a 100 KiB compressed stream asks for 400 KiB, which is raised to ChunkSize (1 MiB).
  // The largest possible reservation is 256 MiB.
  result->SetCapacity(std::clamp(ExpectedRatio * source->GetSize(), ChunkSize, MaxReserve));
  int64_t size = 0;
  for (;;) {
    // Reads into the reserved room first; only a full stream grows. A short read is the end.
    const int64_t room = result->GetCapacity() - size;
    // While reserved room is left, reads fill at most that room. Once it is full, each pass grows
    // the stream by one chunk.
    const int64_t count = room > 0 ? std::min(room, ChunkSize) : ChunkSize;
    result->SetSize(size + count);
    const int64_t read = inflater->Read(result->Memory() + size, count);
    size += read;
    // A short read ends the loop. Output that ends exactly on a boundary takes one more pass,
    // whose read returns 0.
    if (read < count)
      break;
  }
  // Cutting the stream back to the bytes actually read removes the unused tail of the last chunk.
  result->SetSize(size);
  result->SetPosition(0);
  return result;
}

TMeshBufferObject& TMeshBufferObject::RequireStatic(std::string_view AMessage) const {
  if (!FStaticBuffer)
    throw rtl::Exception(std::string(AMessage));
  return *FStaticBuffer;
}

// Each takes the static buffer's monitor once: it guards the component array read here.
intptr_t TMeshBufferObject::BindStaticVertices() {
  // This raises with the given message when no static buffer is assigned. The lock below is on the
  // static buffer, not on this object.
  TMeshBufferObject& source = RequireStatic(SBindVerticesNoStatic);
  rtl::TMonitorLock lock(&source);
  // The buffer is created on first bind if it is missing, and Bind answers its Size.
  return source.ComponentLocked(TMeshBufferComponent::All)->Bind();
}

intptr_t TMeshBufferObject::BindStaticIndices() {
  TMeshBufferObject& source = RequireStatic(SBindIndicesNoStatic);
  rtl::TMonitorLock lock(&source);
  return source.ComponentLocked(TMeshBufferComponent::Indices)->Bind();
}

void TMeshBufferObject::UnbindStaticVertices() {
  TMeshBufferObject& source = RequireStatic(SUnbindVerticesNoStatic);
  rtl::TMonitorLock lock(&source);
  source.ComponentLocked(TMeshBufferComponent::All)->Unbind();
}

void TMeshBufferObject::UnbindStaticIndices() {
  TMeshBufferObject& source = RequireStatic(SUnbindIndicesNoStatic);
  rtl::TMonitorLock lock(&source);
  source.ComponentLocked(TMeshBufferComponent::Indices)->Unbind();
}

void TMeshBufferObject::ClearAll() {
  rtl::TMonitorLock lock(this);
  // FreeAndNil leaves every slot null, so a later GetComponent builds a new buffer.
  for (TBufferObject*& buffer : FComponents)
    rtl::FreeAndNil(buffer);
  for (rtl::TStream*& stream : FCompressed)
    rtl::FreeAndNil(stream);
}

void TMeshBufferObject::AssignBufferObject(const TMeshBufferObject& ABuffer) {
  rtl::TMonitorLock lock(this);
  // The monitors are taken in a fixed order, this object first and then the source.
  rtl::TMonitorLock source(&ABuffer);
  FKind = ABuffer.FKind;
  FLineWidth = ABuffer.FLineWidth;
  // Only the pointers are copied. Both objects then refer to the same buffers, streams and scratch
  // stream.
  FComponents = ABuffer.FComponents;
  FCompressed = ABuffer.FCompressed;
  FStaticBuffer = ABuffer.FStaticBuffer;
  FTempMemStream = ABuffer.FTempMemStream;
}

void TMeshBufferObject::ClearAssignedBufferObject() {
  rtl::TMonitorLock lock(this);
  // The slots are nulled without freeing anything, because the shared objects belong to the buffer
  // they were assigned from.
  FComponents.fill(nullptr);
  FCompressed.fill(nullptr);
  FStaticBuffer = nullptr;
  FTempMemStream = nullptr;
}

} // namespace vantrel
