// Picking: which object is under a point of the viewport. Three cubes stand in a row; the one
// under the point (240, 120), right of the middle, turns white. A mesh takes part in picking only
// with HitTest on, which is off by default.

#include "example_scene.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "scene/Vantrel.Cube.h"
#include "ui/controls3d.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "picking.png", [](const std::string& AFile, const auto&) {
    example::TExampleScene scene(0xFF203040);
    auto* plain = New<TVantrelLambertMaterialSource>(scene.Owner());
    plain->SetUseTexturing(false);
    plain->SetDiffuse(claTomato);
    auto* picked = New<TVantrelLambertMaterialSource>(scene.Owner());
    picked->SetUseTexturing(false);
    picked->SetDiffuse(claWhite);
    for (const float x : {-1.8f, 0.0f, 1.8f}) {
      auto* cube = scene.Add<TVantrelCube>();
      cube->SetMaterialSource(plain);
      cube->Position()->SetPoint({x, 0, 0});
      cube->RotationAngle()->SetPoint({20, 35, 0});
      cube->SetHitTest(true);
    }
    scene.AddPointLight({1, -3, -5});
    scene.LookFrom({0, 0, -6}, scene.Add<TDummy>());
    // Picking looks through the camera of the last frame. The point is in the viewport's own
    // coordinates, in pixels from its top left corner.
    scene.Viewport()->RenderFrame();
    ui::IControl* hit = scene.Viewport()->ObjectAtPoint({240, 120});
    auto* cube = hit ? dynamic_cast<TVantrelCube*>(hit->GetObject()) : nullptr;
    if (!cube)
      throw Exception("no cube under (240, 120)");
    std::printf("picked the cube at x = %g\n", cube->Position()->X());
    cube->SetMaterialSource(picked);
    scene.Save(AFile);
  });
}
