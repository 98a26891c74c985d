// Shader programs: compiling stages, the process-wide list of linked programs, finding, activating
// and removing them.

#include <memory>
#include <vector>

#include "context/Vantrel.Context.Internal.h"
#include "context/Vantrel.Context.h"

namespace vantrel {

// A function-local static, built on first use and shared by every context in the process.
detail::TProgramRegistry& detail::Programs() {
  static TProgramRegistry registry;
  return registry;
}

namespace {

// A null shader reads as handle 0, the same as a shader that is not yet compiled.
THandle HandleOf(const TContextShader* AShader) {
  return AShader ? AShader->Handle() : 0;
}

bool IsCompiled(const TContextShader* AShader) {
  return HandleOf(AShader) != 0;
}

// The listed program whose five stages are these; a missing stage matches a program without it.
TShaderProgram* FindProgram(const TContextShader* AVS, const TContextShader* AGS, const TContextShader* ATES,
                            const TContextShader* ATCS, const TContextShader* APS) {
  const detail::TProgramRegistry& registry = detail::Programs();
  if (!registry.List)
    return nullptr;
  // Searches linearly in creation order, and the first program whose five handles all match wins.
  for (const TOwned<TShaderProgram>& program : *registry.List)
    if (program->VS() == HandleOf(AVS) && program->PS() == HandleOf(APS) && program->GS() == HandleOf(AGS) &&
        program->TSE() == HandleOf(ATES) && program->TSC() == HandleOf(ATCS))
      return program.get();
  return nullptr;
}

} // namespace

// ---- Shader programs ------------------------------------------------------------------------------------

uint32_t TVantrelContext::CompileShaderStage(uint32_t AKind, std::span<const uint8_t> ACode) {
  // An invalid context class throws, while a merely missing GL context yields 0 without raising.
  if (!VantrelClass().Valid())
    throw Exception(detail::SInvalidContext);
  if (!IsContextAvailable())
    return 0;
  const bool designTime = ContextShared().DesignTime;
  const uint32_t handle = ShaderProgramClass().BuildShader(AKind, ACode, designTime);
  // Errors pending after the build raise with the shader text attached as source; the handle is
  // returned only when no error is pending.
  if (HasAnyErrors()) {
    const std::string source(ACode.begin(), ACode.end());
    RaiseShaderCompileException(this, designTime, ui::messages::CannotCreateShader, ClassName(), "", source);
  }
  return handle;
}

TShaderProgram* TVantrelContext::FindOrCreateProgram(TContextShader* AVS, TContextShader* AGS,
                                                     TContextShader* ATES, TContextShader* ATCS,
                                                     TContextShader* APS) {
  // The vertex and pixel stages are required; without both, or without a context, no program is
  // looked up or made.
  if (!IsContextAvailable() || !IsCompiled(AVS) || !IsCompiled(APS))
    return nullptr;
  if (TShaderProgram* found = FindProgram(AVS, AGS, ATES, ATCS, APS))
    return found;
  // This is nullptr when the class is not a TContext3DClass, and it is passed on to Create as it
  // is.
  auto* contextClass = dynamic_cast<TContext3DClass*>(&ClassType());
  TOwned<TShaderProgram> program(ShaderProgramClass().Create(contextClass, AVS, AGS, ATES, ATCS, APS));
  // A program the GPU objected to is never listed, so the next attempt links afresh.
  if (HasAnyErrors()) {
    program.reset();
    RaiseContextException(nullptr, ui::messages::CannotActivateShaderProgram, ClassName());
  }
  // The list is created lazily, the first time a program is added; the returned pointer stays
  // owned by the list.
  detail::TProgramRegistry& registry = detail::Programs();
  if (!registry.List)
    registry.List = std::make_unique<std::vector<TOwned<TShaderProgram>>>();
  registry.List->push_back(std::move(program));
  return registry.List->back().get();
}

void TVantrelContext::ActivateProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* ATES,
                                      TContextShader* ATCS, TContextShader* APS) {
  if (!IsContextAvailable() || !IsCompiled(AVS) || !IsCompiled(APS))
    return;
  TShaderProgram* program = FindOrCreateProgram(AVS, AGS, ATES, ATCS, APS);
  // Current is set before activation, so it becomes nullptr whenever no program could be had, and
  // the default program is bound instead.
  detail::Programs().Current = program;
  if (program)
    program->Use();
  else
    ShaderProgramClass().ActivateDefault();
}

void TVantrelContext::SetShaders(TContextShader* AVS, TContextShader* AGS, TContextShader* ATES,
                                 TContextShader* ATCS, TContextShader* APS) {
  if (!AVS || !APS)
    return;
  // Only shaders with handle 0 are initialized, so stages that are already compiled are left alone
  // and absent optional stages are skipped.
  for (TContextShader* shader : {AVS, APS, AGS, ATES, ATCS})
    if (shader && shader->Handle() == 0)
      TContextManager::InitializeShader(shader);
  // Without a context the shaders are still initialized, but nothing is activated.
  if (IsContextAvailable())
    ActivateProgram(AVS, AGS, ATES, ATCS, APS);
}

void TVantrelContext::DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {
  SetShaders(AVertexShader, nullptr, nullptr, nullptr, APixelShader);
}

TShaderProgram* TVantrelContext::GetCurrentProgram() {
  return detail::Programs().Current;
}

TShaderProgram* TVantrelContext::GetProgram(const TContextShader* AVS, const TContextShader* APS) {
  if (!IsContextAvailable() || !IsCompiled(AVS) || !IsCompiled(APS))
    return nullptr;
  // Matches only a program that has no geometry or tessellation stages.
  return FindProgram(AVS, nullptr, nullptr, nullptr, APS);
}

void TVantrelContext::RemoveProgram(TShaderProgram* AShaderProgram) {
  detail::TProgramRegistry& registry = detail::Programs();
  if (!AShaderProgram || !registry.List)
    return;
  auto& list = *registry.List;
  const auto found = std::find_if(list.begin(), list.end(), [&](const TOwned<TShaderProgram>& AProgram) {
    return AProgram.get() == AShaderProgram;
  });
  if (found == list.end())
    return;
  // Current is cleared before the erase destroys the program, so it never points at a freed
  // program.
  if (registry.Current == AShaderProgram)
    registry.Current = nullptr;
  list.erase(found);
}

void TVantrelContext::RemoveProgram(const TContextShader* AVS, const TContextShader* APS) {
  RemoveProgram(GetProgram(AVS, APS));
}

void TVantrelContext::RemoveProgramsUsing(THandle AStage) {
  detail::TProgramRegistry& registry = detail::Programs();
  if (AStage == 0 || !registry.List)
    return;
  const auto uses = [AStage](const TShaderProgram& AProgram) {
    return AProgram.VS() == AStage || AProgram.PS() == AStage || AProgram.GS() == AStage ||
           AProgram.TSE() == AStage || AProgram.TSC() == AStage;
  };
  // Current is tested before any program is destroyed, while *Current is still valid.
  if (registry.Current && uses(*registry.Current))
    registry.Current = nullptr;
  // Out of the list first, freed afterwards, as in FreePrograms.
  std::vector<TOwned<TShaderProgram>> dropped;
  auto& list = *registry.List;
  for (auto it = list.begin(); it != list.end();)
    if (uses(**it)) {
      // The programs are moved into dropped, so they are destroyed together when the function
      // returns, after the loop has finished with the list.
      dropped.push_back(std::move(*it));
      it = list.erase(it);
    } else {
      ++it;
    }
}

void TVantrelContext::FreePrograms() {
  detail::TProgramRegistry& registry = detail::Programs();
  // Current is cleared even when no list exists.
  registry.Current = nullptr;
  if (!registry.List)
    return;
  // Emptied before it goes, so that nothing a program's destruction reaches finds it half freed.
  std::unique_ptr<std::vector<TOwned<TShaderProgram>>> list = std::move(registry.List);
  list->clear();
}

int32_t TVantrelContext::ProgramCount() {
  const detail::TProgramRegistry& registry = detail::Programs();
  return registry.List ? static_cast<int32_t>(registry.List->size()) : 0;
}

TShaderProgram* TVantrelContext::ProgramAt(int32_t AIndex) {
  const detail::TProgramRegistry& registry = detail::Programs();
  // at() throws std::out_of_range for an index outside 0 to ProgramCount() - 1; a negative AIndex
  // becomes a huge size_t and throws too.
  return registry.List->at(size_t(AIndex)).get();
}

} // namespace vantrel
