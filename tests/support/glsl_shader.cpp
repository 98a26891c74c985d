/*
 * Builds test shaders from GLSL text. MakeGlslShader wraps the code and variables into one GLSL
 * source and returns a new owned context shader with that single source. ShaderVariable fills only
 * a variable's name, kind and size, so its other fields keep their defaults.
 */
#include "support/glsl_shader.h"

namespace vtest {

rtl::TOwned<ui::TContextShader> MakeGlslShader(const std::string& AName, ui::TContextShaderKind AKind,
                                               std::string_view ACode,
                                               std::vector<ui::TContextShaderVariable> AVariables) {
  ui::TContextShaderSource source;
  source.Arch = ui::TContextShaderArch::GLSL;
  source.Code.assign(ACode.begin(), ACode.end());
  source.Variables = std::move(AVariables);
  // The shader gets exactly this one source, so it carries no code for any other architecture.
  return rtl::MakeOwned<ui::TContextShader>(AName, AKind, std::vector<ui::TContextShaderSource>{source});
}

ui::TContextShaderVariable ShaderVariable(std::string AName, ui::TContextShaderVariableKind AKind,
                                          int32_t ASize) {
  return {.Name = std::move(AName), .Kind = AKind, .Size = ASize};
}

} // namespace vtest
