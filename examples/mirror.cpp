// A mirror: a reflection pass renders the scene as a plane mirrors it, and a floor whose material
// reads that pass shows the reflection. The floor lies at Y = 1 facing up (-Y, since Y points
// down), under a cube.

#include "example_scene.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "rendering/Vantrel.Controller.Passes.Reflection.h"
#include "scene/Vantrel.Cube.h"
#include "ui/controls3d.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "mirror.png", [](const std::string& AFile, const auto&) {
    example::TExampleScene scene(0xFF203040);

    auto* mirror = static_cast<TVantrelRenderPassReflection*>(TVantrelRenderPassController::CreateController(
        TVantrelRenderPassReflection::StaticClass(), scene.Owner(), "Mirror"));
    TPosition3D plane;
    plane.SetPoint({0, 1, 0});
    mirror->SetMirrorPosition(&plane);
    plane.SetPoint({0, -1, 0});
    mirror->SetMirrorNormal(&plane);
    mirror->SetViewport(scene.Viewport());

    auto* floorMaterial = New<TVantrelLambertMaterialSource>(scene.Owner());
    floorMaterial->SetUseTexturing(false);
    floorMaterial->SetDiffuse(0xFF606070);
    floorMaterial->SetReflections(true);
    floorMaterial->SetReflectionPass(mirror);
    floorMaterial->SetReflectionPower(0.7f);
    auto* floor = scene.Add<TVantrelCube>();
    floor->SetMaterialSource(floorMaterial);
    floor->SetWidth(8);
    floor->SetHeight(0.02f);
    floor->SetDepth(8);
    floor->Position()->SetPoint({0, 1, 0});

    auto* cubeMaterial = New<TVantrelLambertMaterialSource>(scene.Owner());
    cubeMaterial->SetUseTexturing(false);
    cubeMaterial->SetDiffuse(claTomato);
    auto* cube = scene.Add<TVantrelCube>();
    cube->SetMaterialSource(cubeMaterial);
    cube->RotationAngle()->SetPoint({0, 35, 0});
    // The floor is not drawn into its own reflection.
    mirror->IgnoreControl(floor);

    scene.AddPointLight({1, -3, -5});
    auto* target = scene.Add<TDummy>();
    target->Position()->SetPoint({0, 0.5f, 0});
    scene.LookFrom({0, -2.5f, -6}, target);
    scene.Save(AFile);
  });
}
