// Loading a .v3d model: TVantrelModel reads the file through the loader registered for its
// extension and builds meshes, materials, lights, cameras and animations as its children. Without
// a file argument the program first writes house.v3d, beside its picture, from the model in
// house_model.h.

#include "definitions/Vantrel.Exporter.h"
#include "example_scene.h"
#include "house_model.h"
#include "scene/Vantrel.Model.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "model.png", [](const std::string& AFile, const auto& AArguments) {
    std::string modelFile = AArguments.empty() ? "" : AArguments[0];
    if (modelFile.empty()) {
      modelFile = example::Beside(AFile, "house.v3d");
      TOwned<TModelDef> house = example::MakeHouseModel();
      TVantrelExporter::GetExporter(".v3d")->SaveToFile(house.get(), modelFile);
    }

    example::TExampleScene scene(0xFF203040);
    // The model is owned by the scene; no package, no animation caching.
    TVantrelModel* model = TVantrelModel::LoadNewModelFromFile(scene.Owner(), nullptr, modelFile, {});
    model->SetParent(scene.Viewport());
    model->RotationAngle()->SetY(30);
    std::printf("%s: %d children\n", modelFile.c_str(), int(model->ChildrenCount()));

    scene.AddPointLight({1, -3, -5});
    auto* target = scene.Add<TDummy>();
    target->Position()->SetPoint({0, 0.1f, 0});
    scene.LookFrom({0, -1.2f, -3.2f}, target);
    scene.Save(AFile);
  });
}
