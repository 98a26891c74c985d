/*
 * A test material that colours each pixel with the interpolated vertex colour, and the material
 * source that creates it with its Tag. The constructor makes both GLSL shaders, keeps ownership of
 * them, and points the base material's shader fields at them. DoApply hands the camera and
 * projection product to the vertex shader each time the material is applied. The destructor
 * removes the context's program for that shader pair.
 */
#include "support/vertex_color_material.h"

#include <string_view>
#include <vector>

#include "context/Vantrel.Context.h"
#include "support/glsl_shader.h"
#include "ui/context3d.h"

namespace vtest {

namespace {

// The instance matrix arrives row by row as columns, so a_ModelMatrix * p is the row-vector
// product p x M; clip coordinate j is dot(_ViewProj[j], world) (transposed rows).
constexpr std::string_view InstancedColorVertexCode = R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 2) in vec4 a_Color;
layout(location = 12) in mat4 a_ModelMatrix;
uniform vec4 _ViewProj[4];
out vec4 v_Color;
void main() {
  vec4 world = a_ModelMatrix * vec4(a_Position, 1.0);
  gl_Position = vec4(dot(_ViewProj[0], world), dot(_ViewProj[1], world), dot(_ViewProj[2], world),
                     dot(_ViewProj[3], world));
  v_Color = a_Color;
}
)";

constexpr std::string_view InterpolatedColorPixelCode = R"(#version 430
in vec4 v_Color;
out vec4 o_Color;
void main() {
  o_Color = v_Color;
}
)";

} // namespace

TVertexColorMaterial::TVertexColorMaterial(const std::string& ATag) {
  using ui::TContextShaderKind;
  using ui::TContextShaderVariableKind;
  // The vertex shader declares the single variable "ViewProj", which DoApply fills. Each shader's
  // name is the tag with its own suffix.
  FOwnedVertex = MakeGlslShader(
      ATag + ".fvs", TContextShaderKind::VertexShader, InstancedColorVertexCode,
      {{"ViewProj", TContextShaderVariableKind::Matrix, 0, 4, 0, TContextShaderKind::VertexShader}});
  FOwnedPixel =
      MakeGlslShader(ATag + ".fps", TContextShaderKind::PixelShader, InterpolatedColorPixelCode, {});
  // The base material uses these plain pointers, while the owned members keep the shaders alive
  // for the material's lifetime.
  FVertexShader = FOwnedVertex.get();
  FPixelShader = FOwnedPixel.get();
}

TVertexColorMaterial::~TVertexColorMaterial() {
  // Called while the owned shaders still exist, so the program made from this pair is removed
  // before they go.
  vantrel::TVantrelContext::RemoveProgram(FVertexShader, FPixelShader);
}

void TVertexColorMaterial::DoApply(ui::TContext3D* AContext) {
  TCustomMaterial::DoApply(AContext);
  // Camera times projection, in the row-vector order that the vertex code expects in _ViewProj.
  AContext->SetShaderVariable("ViewProj", AContext->CurrentCameraMatrix() * AContext->CurrentProjectionMatrix());
}

RTL_DEFINE_CLASS(TVertexColorSource, "Test.VertexColor")

rtl::TOwned<ui::TMaterial> TVertexColorSource::CreateMaterial() {
  return rtl::MakeOwned<TVertexColorMaterial>(Tag);
}

} // namespace vtest
