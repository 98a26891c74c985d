// Environment: an environment pass captures the scene around a point into a cube map, and a
// material that reads the pass shows it on its surface. A grey cube in the middle reflects the
// coloured cubes around it.

#include "example_scene.h"
#include "materials/Vantrel.Material.Phong.h"
#include "rendering/Vantrel.Controller.Passes.Environment.h"
#include "scene/Vantrel.Cube.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "environment.png", [](const std::string& AFile, const auto&) {
    example::TExampleScene scene(0xFF203040);

    auto* shinyMaterial = New<TVantrelPhongMaterialSource>(scene.Owner());
    shinyMaterial->SetUseTexturing(false);
    shinyMaterial->SetDiffuse(0xFF808080);
    auto* shiny = scene.Add<TVantrelCube>();
    shiny->SetMaterialSource(shinyMaterial);
    shiny->RotationAngle()->SetPoint({20, 35, 0});

    // The capture is centred on its target, which it leaves out of its own picture. A static pass
    // captures once; SetIsDynamic(true) captures every frame, for a scene that moves.
    auto* environment = static_cast<TVantrelRenderPassEnvironment*>(TVantrelRenderPassController::CreateController(
        TVantrelRenderPassEnvironment::StaticClass(), scene.Owner(), "Environment"));
    environment->SetTarget(shiny);
    environment->SetMapSize(128);
    environment->SetViewport(scene.Viewport());
    shinyMaterial->SetEnvironment(true);
    shinyMaterial->SetEnvironmentPass(environment);
    shinyMaterial->SetReflectionPower(0.8f);

    // Big coloured blocks all round, two of them behind the camera: the faces turned towards
    // the camera mirror what is behind it.
    const std::pair<TPoint3D, TAlphaColor> around[] = {{{-3, 0, 0}, claTomato},      {{3, 0, 0}, 0xFF2E8B57},
                                                       {{0, -3, 0}, 0xFFFFD700},     {{0, 0, 4}, 0xFF4169E1},
                                                       {{-2.5f, 0, -9}, 0xFFFF8C00}, {{2.5f, 0, -9}, 0xFF9932CC}};
    for (const auto& [position, colour] : around) {
      auto* material = New<TVantrelPhongMaterialSource>(scene.Owner());
      material->SetUseTexturing(false);
      material->SetDiffuse(colour);
      material->SetEmissive(colour);
      auto* cube = scene.Add<TVantrelCube>();
      cube->SetMaterialSource(material);
      cube->Position()->SetPoint(position);
      cube->SetWidth(2.5f);
      cube->SetHeight(2.5f);
      cube->SetDepth(2.5f);
    }
    scene.AddPointLight({1, -3, -5});
    scene.LookFrom({0, -1, -4.5f}, shiny);
    scene.Save(AFile);
  });
}
