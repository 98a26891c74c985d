// Animation: a model's key-frame animations are played through its animation manager. The house's
// "Hop" lifts it by one unit and sets it down within a second; the picture is taken half-way,
// at the top of the hop, beside a second house standing still.

#include "definitions/Vantrel.Exporter.h"
#include "example_scene.h"
#include "house_model.h"
#include "scene/Vantrel.Animation.h"
#include "scene/Vantrel.Model.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "animation.png", [](const std::string& AFile, const auto&) {
    TOwned<TModelDef> house = example::MakeHouseModel();
    // Written beside the picture, as the picture is.
    const std::string houseFile = example::Beside(AFile, "house.v3d");
    TVantrelExporter::GetExporter(".v3d")->SaveToFile(house.get(), houseFile);

    example::TExampleScene scene(0xFF203040);
    TVantrelModel* still = TVantrelModel::LoadNewModelFromFile(scene.Owner(), nullptr, houseFile, {});
    still->SetParent(scene.Viewport());
    still->Position()->SetX(-0.9f);
    TVantrelModel* hopping = TVantrelModel::LoadNewModelFromFile(scene.Owner(), nullptr, houseFile, {});
    hopping->SetParent(scene.Viewport());
    hopping->Position()->SetX(0.9f);

    // Started, an animation runs on the application's clock, and each frame shows where it is.
    // A single picture steps it by hand instead: half a second from its start.
    TVantrelAnimation* hop = hopping->AnimationManager()->GetAnimation("Hop");
    if (!hop)
      throw Exception("the model has no animation \"Hop\"");
    hop->Start();
    hop->Skeleton()->ProcessAnimationRemote(0.5f, 0.5f);

    scene.AddPointLight({1, -3, -5});
    auto* target = scene.Add<TDummy>();
    target->Position()->SetPoint({0, -0.2f, 0});
    scene.LookFrom({0, -1.5f, -4.5f}, target);
    scene.Save(AFile);
  });
}
