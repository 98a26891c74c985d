// Shadows: a shadow-map pass stores the scene's depth as the light sees it, and a material that
// reads that pass darkens what the light cannot reach. A directional light shines along +Z onto a
// wall; the cube between them casts its shadow there.

#include "example_scene.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "rendering/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "scene/Vantrel.Cube.h"
#include "ui/controls3d.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "shadows.png", [](const std::string& AFile, const auto&) {
    example::TExampleScene scene(0xFF203040);
    // The depths are stored at half precision between the near and the far plane: planes that
    // hug the scene keep them apart.
    scene.Viewport()->SetNearPlane(1);
    scene.Viewport()->SetFarPlane(30);

    // A directional light shines along its Direction, which its RotationAngle turns: unturned it
    // is +Z. Its position places the shadow map's camera.
    auto* light = scene.Add<TVantrelLight>();
    light->SetLightType(TLightType::Directional);
    light->Position()->SetPoint({0, 0, -6});

    // The pass runs before the main pass each frame.
    auto* shadowMap = static_cast<TVantrelRenderPassSMStoreDepth*>(TVantrelRenderPassController::CreateController(
        TVantrelRenderPassSMStoreDepth::StaticClass(), scene.Owner(), "Shadow"));
    shadowMap->SetLight(light);
    shadowMap->SetViewport(scene.Viewport());

    auto* wallMaterial = New<TVantrelLambertMaterialSource>(scene.Owner());
    wallMaterial->SetUseTexturing(false);
    wallMaterial->SetDiffuse(claWhite);
    wallMaterial->SetShadows(true);
    wallMaterial->SetShadowMapPass(0, shadowMap);
    auto* wall = scene.Add<TVantrelCube>();
    wall->SetMaterialSource(wallMaterial);
    wall->SetWidth(10);
    wall->SetHeight(8);
    wall->SetDepth(0.1f);
    wall->Position()->SetPoint({0, 0, 2});

    auto* cubeMaterial = New<TVantrelLambertMaterialSource>(scene.Owner());
    cubeMaterial->SetUseTexturing(false);
    cubeMaterial->SetDiffuse(claTomato);
    auto* cube = scene.Add<TVantrelCube>();
    cube->SetMaterialSource(cubeMaterial);
    cube->RotationAngle()->SetPoint({0, 0, 30});

    auto* target = scene.Add<TDummy>();
    target->Position()->SetPoint({0, 0, 1});
    scene.LookFrom({3, -2, -5}, target);
    // The light's view is fitted to the view frustum of the frame before: the first frame sets it
    // up, the second has the shadow in place.
    scene.Viewport()->RenderFrame();
    scene.Save(AFile);
  });
}
