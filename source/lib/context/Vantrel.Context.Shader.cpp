/*
 * Holds the platform-independent half of shader programs: metaclass creation that runs
 * CreateProgram on a fresh instance before construction completes, and a registry of uniform
 * blocks kept by name. Registration checks the platform's block limits through the default context
 * class, uploads the data into a new uniform buffer object and marks the registry modified.
 * Removal and clearing hand each entry to ReleaseUniformBuffer first. PushUniformBuffers then
 * uploads every block to the binding point equal to its list position and links it to FProg,
 * unlinking first whenever the registry changed since the last push. The registry methods take the
 * program's monitor lock; the lookups they call do not.
 */
#include "context/Vantrel.Context.Shader.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "rtl/exceptions.h"
#include "rtl/sync.h"

namespace vantrel {

RTL_DEFINE_CLASS_META(TShaderProgram, "Vantrel.Context.Shader", TShaderProgramClass)

namespace {

// Set by SetShaderProgramClass; while it is null, ShaderProgramClass falls back to
// TShaderProgram's own class.
TShaderProgramClass* InstalledProgramClass = nullptr;

// Runs the creation body on an instance that has not seen AfterConstruction yet; a raise frees it.
template <class TBody> TShaderProgram* CreateProgramOf(const TShaderProgramClass& AClass, TBody&& ABody) {
  TOwned<TShaderProgram> program(CheckedCast<TShaderProgram>(AClass.NewInstance()));
  ABody(*program);
  // The owner gives the instance up only after the body has returned, so Construct never receives
  // a half-built program.
  return Construct(program.release());
}

} // namespace

// Platform limits come from the default context class, which must also implement
// IShaderPlatformQueries: having no default class raises the context error, and a class without
// the interface raises the abstract error.
const IShaderPlatformQueries& ShaderPlatformQueries() {
  TContext3DClass* contextClass = TContextManager::DefaultContextClass();
  if (!contextClass)
    throw EContext3DException(ui::messages::NoDefaultContextClass);
  const auto* queries = dynamic_cast<const IShaderPlatformQueries*>(contextClass);
  if (!queries)
    throw EAbstractError(rtl::messages::AbstractError);
  return *queries;
}

// ---- TShaderProgramClass ------------------------------------------------------------------------

TShaderProgram* TShaderProgramClass::Create(TContext3DClass* AContextClass, TContextShader* AVS,
                                            TContextShader* APS) const {
  // Both overloads set FContextClass before CreateProgram runs, so a platform override of
  // CreateProgram can rely on it.
  return CreateProgramOf(*this, [&](TShaderProgram& AProgram) {
    AProgram.FContextClass = AContextClass;
    AProgram.CreateProgram(AVS, APS);
  });
}

TShaderProgram* TShaderProgramClass::Create(TContext3DClass* AContextClass, TContextShader* AVS,
                                            TContextShader* AGS, TContextShader* ATSE, TContextShader* ATSC,
                                            TContextShader* APS) const {
  return CreateProgramOf(*this, [&](TShaderProgram& AProgram) {
    AProgram.FContextClass = AContextClass;
    AProgram.CreateProgram(AVS, AGS, ATSE, ATSC, APS);
  });
}

// The base metaclass builds no shaders and activates nothing; a platform metaclass overrides both
// methods.
uint32_t TShaderProgramClass::BuildShader(uint32_t, std::span<const uint8_t>, bool) const {
  throw EAbstractError(rtl::messages::AbstractError);
}

void TShaderProgramClass::ActivateDefault() const {
  throw EAbstractError(rtl::messages::AbstractError);
}

// ---- TShaderProgram -----------------------------------------------------------------------------

TShaderProgram::TShaderProgram() : FVariables(std::make_unique<TVariables>()) {}

// The two-stage form passes null for the geometry stage and both tessellation stages.
void TShaderProgram::CreateProgram(TContextShader* AVS, TContextShader* APS) {
  CreateProgram(AVS, nullptr, nullptr, nullptr, APS);
}

PUniformBufferStruct TShaderProgram::RegisterUniformBuffer(std::string_view AName, const void* AData,
                                                           int64_t ASize) {
  TMonitorLock lock(this);
  // A name that is already registered returns its existing entry unchanged: the new data pointer
  // and size are ignored.
  if (PUniformBufferStruct existing = GetUniformBufferByName(AName))
    return existing;
  const IShaderPlatformQueries& platform = ShaderPlatformQueries();
  const int32_t maxVertexBlocks = platform.PlatformMaxVertexShaderUniformBlocks();
  const int32_t maxFragmentBlocks = platform.PlatformMaxFragmentShaderUniformBlocks();
  // If either stage allows fewer than two blocks, uniform blocks are not used at all: the caller
  // gets null and nothing is registered.
  if (maxVertexBlocks <= 1 || maxFragmentBlocks <= 1)
    return nullptr;
  // The count is checked against both stage limits. With 12 vertex and 16 fragment blocks, the
  // thirteenth registration raises the vertex-limit message.
  const auto count = static_cast<int64_t>(FUniformBuffers.size());
  if (count >= maxVertexBlocks)
    throw Exception(std::string(SUniformBufferVertexBlocksExceeded));
  if (count >= maxFragmentBlocks)
    throw Exception(std::string(SUniformBufferFragmentBlocksExceeded));
  if (ASize > platform.PlatformMaxUniformBlockSize())
    throw Exception(std::string(SUniformBufferSizeExceeded));

  auto entry = std::make_unique<TUniformBufferStruct>();
  entry->Name = AName;
  entry->Data = AData;
  entry->Size = ASize;
  // PushUniformBuffers binds by the entry's current list position, not by this field.
  entry->Binding = static_cast<int32_t>(count);
  entry->Buffer.reset(TBufferObject::BufferObjectClass().Create(TBufferUsage::DynamicDraw,
                                                                TBufferBindingTarget::Uniform, nullptr));
  {
    // The buffer stays bound only while the initial data is pushed.
    TBufferObjectBinding binding(*entry->Buffer);
    entry->Buffer->Push(AData, static_cast<intptr_t>(ASize));
  }
  // Appended only once its buffer is filled, so a raise leaves the list as it was.
  FUniformBuffers.push_back(std::move(entry));
  // Makes the next PushUniformBuffers unlink and relink every block.
  FUniformBuffersModified = true;
  return FUniformBuffers.back().get();
}

void TShaderProgram::RemoveUniformBuffer(size_t AIndex) {
  // The entry is moved out before erasing, so ReleaseUniformBuffer still gets a live object. The
  // index is not checked here; both callers check it.
  std::unique_ptr<TUniformBufferStruct> entry = std::move(FUniformBuffers[AIndex]);
  FUniformBuffers.erase(FUniformBuffers.begin() + static_cast<std::ptrdiff_t>(AIndex));
  ReleaseUniformBuffer(*entry);
  FUniformBuffersModified = true;
}

void TShaderProgram::UnregisterUniformBufferByName(std::string_view AName) {
  TMonitorLock lock(this);
  // Names compare exactly, and the first entry with that name is removed; an unknown name does
  // nothing.
  const int32_t index = IndexOfUniformBuffer(AName);
  if (index >= 0)
    RemoveUniformBuffer(static_cast<size_t>(index));
}

void TShaderProgram::UnregisterUniformBufferByIdx(int32_t AIdx) {
  TMonitorLock lock(this);
  // Out-of-range indexes, negative ones included, are ignored.
  if (AIdx >= 0 && static_cast<size_t>(AIdx) < FUniformBuffers.size())
    RemoveUniformBuffer(static_cast<size_t>(AIdx));
}

void TShaderProgram::ClearUniformBuffers() {
  TMonitorLock lock(this);
  for (const std::unique_ptr<TUniformBufferStruct>& entry : FUniformBuffers)
    ReleaseUniformBuffer(*entry);
  FUniformBuffers.clear();
  FUniformBuffersModified = true;
}

// Takes no lock of its own: the callers in this file already hold the monitor.
int32_t TShaderProgram::IndexOfUniformBuffer(std::string_view AName) const {
  for (size_t i = 0; i < FUniformBuffers.size(); ++i)
    if (FUniformBuffers[i]->Name == AName)
      return static_cast<int32_t>(i);
  return -1;
}

PUniformBufferStruct TShaderProgram::GetUniformBufferByName(std::string_view AName) const {
  const int32_t index = IndexOfUniformBuffer(AName);
  return index < 0 ? nullptr : FUniformBuffers[static_cast<size_t>(index)].get();
}

void TShaderProgram::PushUniformBuffers() {
  TMonitorLock lock(this);
  for (size_t i = 0; i < FUniformBuffers.size(); ++i) {
    TUniformBufferStruct& entry = *FUniformBuffers[i];
    // Entries without a buffer object are skipped.
    if (!entry.Buffer)
      continue;
    TBufferObject& buffer = *entry.Buffer;
    // Positions shift when the list changes, so every block is looked up again.
    if (FUniformBuffersModified)
      buffer.Unlink();
    // The upload first: the block's link reads the binding point that it sets.
    buffer.PushToBindingPoint(static_cast<uint32_t>(i), entry.Data, static_cast<intptr_t>(entry.Size));
    buffer.LinkWithShaderProgram(FProg.Get(), entry.Name, nullptr, 0, false);
  }
  // Cleared only after the loop, so a raise partway through makes the next push unlink every block
  // again.
  FUniformBuffersModified = false;
}

// ---- Class reference and helpers ----------------------------------------------------------------

TShaderProgramClass& ShaderProgramClass() {
  return InstalledProgramClass ? *InstalledProgramClass : TShaderProgram::StaticClass();
}

void SetShaderProgramClass(TShaderProgramClass* AClass) {
  InstalledProgramClass = AClass;
}

void AddVariables(TContextShaderSource& ASource, std::span<const TContextShaderVariable> AVariables) {
  // Appends in order; variables the source already holds are not checked, so duplicates are kept.
  ASource.Variables.insert(ASource.Variables.end(), AVariables.begin(), AVariables.end());
}

} // namespace vantrel
