// Physically based materials with and without an environment map: a gold and a red plastic cube
// on the left, the same two on the right reading an environment pass. Without an environment map
// a physically based material takes its base reflectance (F0: about 4 % grey for a dielectric,
// the base colour itself for a metal) as the light all round: metals look flat, and a dielectric
// gets only its direct light, about a third as bright as a Lambert surface of the same colour
// under the same light. With an environment map the surroundings are that light; each cube on
// the right has its own capture, centred on it.

#include "example_scene.h"
#include "materials/Vantrel.Material.PBR.h"
#include "materials/Vantrel.Material.Phong.h"
#include "rendering/Vantrel.Controller.Passes.Environment.h"
#include "scene/Vantrel.Cube.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "pbr.png", [](const std::string& AFile, const auto&) {
    example::TExampleScene scene(0xFF203040);

    // Metallic 1 and roughness 0.25 for gold, metallic 0 and roughness 0.4 for the plastic.
    const struct {
      TAlphaColor Colour;
      float Metallic, Roughness;
    } kinds[] = {{0xFFFFD700, 1, 0.25f}, {0xFFC0392B, 0, 0.4f}};
    for (const bool withEnvironment : {false, true})
      for (int i = 0; i < 2; ++i) {
        auto* material = New<TVantrelPBRMaterialSource>(scene.Owner());
        material->SetDiffuse(kinds[i].Colour);
        material->SetMetallicBias(kinds[i].Metallic);
        material->SetRoughnessBias(kinds[i].Roughness);
        auto* cube = scene.Add<TVantrelCube>();
        if (withEnvironment) {
          // Each cube has its own capture, centred on it and leaving it out of its picture: a
          // capture shows the surroundings as seen from its centre, not from the surface.
          auto* environment =
              static_cast<TVantrelRenderPassEnvironment*>(TVantrelRenderPassController::CreateController(
                  TVantrelRenderPassEnvironment::StaticClass(), scene.Owner(), i == 0 ? "Gold" : "Red"));
          environment->SetTarget(cube);
          environment->SetMapSize(128);
          environment->SetViewport(scene.Viewport());
          material->SetEnvironment(true);
          material->SetEnvironmentPass(environment);
          material->SetReflectionPower(1); // how much of the environment reaches the surface
        }
        cube->SetMaterialSource(material);
        cube->Position()->SetPoint({(withEnvironment ? 1.6f : -1.6f) + (i == 0 ? -0.7f : 0.7f), 0, 0});
        cube->SetWidth(0.9f);
        cube->SetHeight(0.9f);
        cube->SetDepth(0.9f);
        cube->RotationAngle()->SetPoint({20, 35, 0});
      }

    // A room of coloured, self-lit walls: the environment the right-hand cubes reflect, in
    // every direction (the wall behind the camera included).
    const struct {
      TPoint3D Position, Size;
      TAlphaColor Colour;
    } walls[] = {{{0, 0, 7}, {24, 16, 1}, 0xFF87CEEB},  {{0, 0, -12}, {24, 16, 1}, 0xFF9932CC},
                 {{-9, 0, 0}, {1, 16, 40}, 0xFFFF8C00}, {{9, 0, 0}, {1, 16, 40}, 0xFF2E8B57},
                 {{0, 3, 0}, {24, 1, 40}, 0xFFD3D3D3},  {{0, -7, 0}, {24, 1, 40}, 0xFFF5F5F5}};
    for (const auto& wall : walls) {
      auto* material = New<TVantrelPhongMaterialSource>(scene.Owner());
      material->SetDiffuse(claBlack);
      material->SetSpecular(claBlack);
      material->SetEmissive(wall.Colour);
      auto* block = scene.Add<TVantrelCube>();
      block->SetMaterialSource(material);
      block->Position()->SetPoint(wall.Position);
      block->SetWidth(wall.Size.X);
      block->SetHeight(wall.Size.Y);
      block->SetDepth(wall.Size.Z);
    }

    scene.AddPointLight({-1, -3, -5});
    auto* target = scene.Add<TDummy>();
    scene.LookFrom({0, -1, -5.5f}, target);
    scene.Save(AFile);
  });
}
