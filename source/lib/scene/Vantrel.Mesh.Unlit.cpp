#include "scene/Vantrel.Mesh.Unlit.h"

#include <string_view>
#include <utility>
#include <vector>

#include "ui/context3d.h"
#include "ui/shaders.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelUnlitMaterial, "Vantrel.Mesh.Unlit")

namespace {

// Every mesh draw is instanced: the instance buffer hands each instance's model matrix in at
// locations 12 to 15, its rows arriving as the columns of a_ModelMatrix, so a_ModelMatrix * p is
// the row-vector product p x M. Clip coordinate j is dot(_ViewProj[j], world): the matrix arrives
// as its four transposed rows.
constexpr std::string_view VertexCode = R"(#version 430
layout(location = 0) in vec3 a_Vertex;
layout(location = 12) in mat4 a_ModelMatrix;
uniform vec4 _ViewProj[4];
void main() {
  vec4 world = a_ModelMatrix * vec4(a_Vertex, 1.0);
  gl_Position = vec4(dot(_ViewProj[0], world), dot(_ViewProj[1], world), dot(_ViewProj[2], world),
                     dot(_ViewProj[3], world));
}
)";

constexpr std::string_view PixelCode = R"(#version 430
out vec4 o_Color;
void main() {
  o_Color = vec4(1.0);
}
)";

ui::TContextShader* RegisterStage(const char* AName, ui::TContextShaderKind AKind, std::string_view ACode,
                                  std::vector<ui::TContextShaderVariable> AVariables) {
  ui::TContextShaderSource source;
  source.Arch = ui::TContextShaderArch::GLSL;
  source.Code.assign(ACode.begin(), ACode.end());
  source.Variables = std::move(AVariables);
  return ui::TShaderManager::RegisterShaderFromData(AName, AKind, "", {source});
}

} // namespace

TVantrelUnlitMaterial::TVantrelUnlitMaterial() {
  FVertexShader = RegisterStage(
      "vantrel.unlit.fvs", ui::TContextShaderKind::VertexShader, VertexCode,
      {{"ViewProj", ui::TContextShaderVariableKind::Matrix, 0, 4, 0, ui::TContextShaderKind::VertexShader}});
  FPixelShader = RegisterStage("vantrel.unlit.fps", ui::TContextShaderKind::PixelShader, PixelCode, {});
}

// The shaders are shared by every unlit mesh through the shader manager; the last one's unregister
// finalises them, which removes the program linked from them, so a mesh freed before the others
// leaves their program linked.
void TVantrelUnlitMaterial::BeforeDestruction() {
  for (ui::TContextShader** shader : {&FVertexShader, &FPixelShader})
    ui::TShaderManager::UnregisterShader(std::exchange(*shader, nullptr));
  inherited::BeforeDestruction();
}

void TVantrelUnlitMaterial::DoApply(ui::TContext3D* AContext) {
  TCustomMaterial::DoApply(AContext);
  AContext->SetShaderVariable("ViewProj",
                              AContext->CurrentCameraMatrix() * AContext->CurrentProjectionMatrix());
}

} // namespace vantrel
