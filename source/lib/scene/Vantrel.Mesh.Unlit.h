#pragma once
// The material a mesh draws with while it has no material source of its own (a copy whose model,
// and with it the shared material sources, was freed; a mesh made in code and not given one):
// flat white, unlit, placed by the mesh's instance matrices and seen through the context's camera
// and projection, as every other mesh draw is. Without it such a draw would run with no shader
// program, whose fixed stages take the stored positions as the frame's own coordinates.

#include "ui/material.h"

namespace vantrel {

class TVantrelUnlitMaterial : public ui::TCustomMaterial {
  RTL_CLASS(TVantrelUnlitMaterial, ui::TCustomMaterial)
public:
  // Registers its two shaders with the shader manager, which shares them (and so one program)
  // among every unlit material.
  TVantrelUnlitMaterial();
  // Removes the program of its shaders and lets go of its registrations: the last material to go
  // frees the shaders' GL names (a later one links the program again).
  void BeforeDestruction() override;

protected:
  // Sets the shaders and the camera's view and projection; the model matrix of each instance
  // comes from the draw's instance buffer.
  void DoApply(ui::TContext3D* AContext) override;
  // The shaders take no matrix from the context's single current matrix: that one is right for
  // the first instance only.
  std::string DoGetMaterialProperty(ui::TMaterialProperty) const override { return {}; }
};

} // namespace vantrel
