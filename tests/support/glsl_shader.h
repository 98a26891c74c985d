#pragma once
// A context shader made from one GLSL text, for the test materials that bring their own shaders.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/object.h"
#include "ui/shaders.h"

namespace vtest {

// The shader AName of kind AKind whose only source is the GLSL ACode with the variables AVariables.
rtl::TOwned<ui::TContextShader> MakeGlslShader(const std::string& AName, ui::TContextShaderKind AKind,
                                               std::string_view ACode,
                                               std::vector<ui::TContextShaderVariable> AVariables);

// A shader variable of kind AKind named AName with ASize elements, at the index and offset the
// program's link gives it.
ui::TContextShaderVariable ShaderVariable(std::string AName, ui::TContextShaderVariableKind AKind,
                                          int32_t ASize = 1);

} // namespace vtest
