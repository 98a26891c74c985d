// Refraction through a pane: a refraction pass renders, before the main pass, what lies beyond a
// surface, and a material that reads the pass shows that picture on the pane. The pass cuts the
// scene at its surface, which is the plane y = 0 (keeping y > 0) until it is set: for an upright
// pane the surface is the pane's own plane, its normal pointing away from the camera.

#include "example_scene.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "rendering/Vantrel.Controller.Passes.Refraction.h"
#include "scene/Vantrel.Cube.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "refraction.png", [](const std::string& AFile, const auto&) {
    example::TExampleScene scene(0xFF203040);

    // Two blocks behind the pane.
    const std::pair<TPoint3D, TAlphaColor> blocks[] = {{{-0.9f, 0, 2.5f}, claTomato},
                                                       {{0.9f, 0.3f, 3}, 0xFF2E8B57}};
    for (const auto& [position, colour] : blocks) {
      auto* material = New<TVantrelLambertMaterialSource>(scene.Owner());
      material->SetDiffuse(colour);
      auto* block = scene.Add<TVantrelCube>();
      block->SetMaterialSource(material);
      block->Position()->SetPoint(position);
    }

    // The pane: upright at z = 0, facing the camera.
    auto* glass = New<TVantrelLambertMaterialSource>(scene.Owner());
    glass->SetDiffuse(0xFFB0C4DE); // light steel blue
    auto* pane = scene.Add<TVantrelCube>();
    pane->SetMaterialSource(glass);
    pane->SetWidth(3);
    pane->SetHeight(2.2f);
    pane->SetDepth(0.05f);

    auto* behind = static_cast<TVantrelRenderPassRefraction*>(TVantrelRenderPassController::CreateController(
        TVantrelRenderPassRefraction::StaticClass(), scene.Owner(), "Behind"));
    TPosition3D surface(TPoint3D{0, 0, 0}), normal(TPoint3D{0, 0, 1});
    behind->SetSurfacePosition(&surface); // a point of the pane's plane
    behind->SetSurfaceNormal(&normal);    // the side that is kept: beyond the pane
    // The pane lies on its own surface: the cut-off moves the cut a little beyond it, so that the
    // pane stays out of its own picture.
    behind->SetSurfaceCutOff(-0.05f);
    behind->SetViewport(scene.Viewport());
    glass->SetRefractions(true);
    glass->SetRefractionPass(behind);
    glass->SetRefractionPower(0.8f); // how much of the pane's colour the picture behind replaces

    scene.AddPointLight({1, -3, -5});
    auto* target = scene.Add<TDummy>();
    target->Position()->SetPoint({0, 0, 1});
    scene.LookFrom({0.5f, -1, -4.5f}, target);
    scene.Save(AFile);
  });
}
