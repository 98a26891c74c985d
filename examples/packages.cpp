// Asset packages: models, textures and data stored together in one zip archive. The program
// first writes town.pak holding the house model (unless a package file is given), then opens the
// package with an assets manager and builds a model control from the definition it holds.

#include "definitions/Vantrel.AssetsManager.h"
#include "example_scene.h"
#include "house_model.h"
#include "scene/Vantrel.Model.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "packages.png", [](const std::string& AFile, const auto& AArguments) {
    std::string packageFile = AArguments.empty() ? "" : AArguments[0];
    if (packageFile.empty()) {
      packageFile = example::Beside(AFile, "town.pak");
      TOwned<TVantrelAssetsManager> manager(New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* package = manager->AddEmptyPackage("town");
      // Each asset kind has its group: "MODEL" contains model definitions.
      auto* house = static_cast<TVantrelModelAsset*>(package->GetGroup("MODEL")->AddEmptyAsset("house.v3d", false));
      house->SetModel(example::MakeHouseModel());
      package->SaveToFile(packageFile);
    }

    example::TExampleScene scene(0xFF304020);
    // The manager owns the packages it opens; the definitions stay with their package.
    auto* manager = New<TVantrelAssetsManager>(scene.Owner());
    TVantrelAssetsPackage* package = manager->LoadPackageFromFile(packageFile);
    auto* house = dynamic_cast<TVantrelModelAsset*>(package->FindAsset("house.v3d", false));
    if (!house || !house->Model())
      throw Exception(packageFile + " holds no house.v3d model");
    for (const float x : {-0.8f, 0.8f}) {
      TVantrelModel* model = TVantrelModel::LoadNewModelFromDef(scene.Owner(), house->Model(), TAnimationCachingFlags{});
      model->SetParent(scene.Viewport());
      model->Position()->SetX(x);
      model->RotationAngle()->SetY(x * 40);
    }

    scene.AddPointLight({1, -3, -5});
    auto* target = scene.Add<TDummy>();
    target->Position()->SetPoint({0, 0.1f, 0});
    scene.LookFrom({0, -1.5f, -4}, target);
    scene.Save(AFile);
  });
}
