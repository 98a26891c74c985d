// Re-aiming a light: a spot light above a floor is aimed at one marker, then at another. Each
// setting of RotationAngle turns the light from where it stands by the change of each angle, so a
// second setting does not give the angles set; the light is aimed from scratch instead: its rotation
// reset, then the angles set once.

#include <cmath>
#include <numbers>

#include "example_scene.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "scene/Vantrel.Cube.h"
#include "ui/controls3d.h"

using namespace vantrel;

namespace {

// The angles that turn a light's axis (+Z unturned) towards ATarget from AFrom: X lifts it out of
// the XZ plane, then Y turns it about the vertical. With Y down, X = -asin(dy) and Y = atan2(dx, dz).
TPoint3D AnglesTowards(const TPoint3D& AFrom, const TPoint3D& ATarget) {
  const TPoint3D d = (ATarget - AFrom).Normalize();
  const double degrees = 180 / std::numbers::pi;
  return {float(-std::asin(d.Y) * degrees), float(std::atan2(d.X, d.Z) * degrees), 0};
}

// Aims ALight at ATarget whatever it was aimed at before.
void AimAt(TVantrelLight* ALight, const TPoint3D& ATarget) {
  ALight->ResetRotationAngle();
  ALight->RotationAngle()->SetPoint(AnglesTowards(ALight->Position()->Point(), ATarget));
}

} // namespace

int main(int argc, char** argv) {
  return example::Run(argc, argv, "aiming.png", [](const std::string& AFile, const auto&) {
    example::TExampleScene scene(0xFF203040);
    auto* white = New<TVantrelLambertMaterialSource>(scene.Owner());
    white->SetDiffuse(claWhite);
    auto* floor = scene.Add<TVantrelCube>();
    floor->SetMaterialSource(white);
    floor->SetWidth(8);
    floor->SetHeight(0.1f);
    floor->SetDepth(8);
    floor->Position()->SetPoint({0, 1.05f, 2});

    // Two markers on the floor: the light is aimed at the first, then at the second.
    const TPoint3D first{-1.5f, 1, 1}, second{1.5f, 1, 3};
    auto* red = New<TVantrelLambertMaterialSource>(scene.Owner());
    red->SetDiffuse(claTomato);
    for (const TPoint3D& at : {first, second}) {
      auto* marker = scene.Add<TVantrelCube>();
      marker->SetMaterialSource(red);
      marker->SetWidth(0.2f);
      marker->SetHeight(0.2f);
      marker->SetDepth(0.2f);
      marker->Position()->SetPoint(at - TPoint3D{0, 0.1f, 0});
    }

    auto* spot = scene.Add<TVantrelLight>();
    spot->SetLightType(TLightType::Spot);
    spot->SetSpotCutOff(10);
    spot->Position()->SetPoint({0, -2, 0});
    scene.LookFrom({0, -3, -4}, floor);
    AimAt(spot, first);
    scene.Viewport()->RenderFrame();
    AimAt(spot, second);
    scene.Save(AFile);
  });
}
