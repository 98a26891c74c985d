// Reference scene of voxel global illumination: a box room open towards the camera, grey floor and
// back wall, a red wall on the left, a green one on the right, lit by a point light inside it. The
// criterion is qualitative, as a coarse one-bounce estimate puts it: light bounced off a coloured
// wall takes its colour, so the floor beside the red wall turns reddish and beside the green wall
// greenish, while without global illumination both stay grey; and the flat back wall stays even.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "materials/Vantrel.Material.Lambert.h"
#include "rendering/Vantrel.Viewport.h"
#include "scene/Vantrel.Cube.h"
#include "scene/Vantrel.Light.h"
#include "scene/Vantrel.Mesh.h"
#include "support/reference_scene.h"

namespace globalillumreference {

using namespace vantrel;
using vtest::TPicture;
using vtest::TRayHit;

constexpr int Size = 96;

class GlobalIllumReferenceGL : public vtest::ReferenceSceneGL {
protected:
  TVantrelLambertMaterialSource* Matte(const TAlphaColorF& AColour) {
    auto* source = Make<TVantrelLambertMaterialSource>();
    source->SetDiffuse(AColour.ToAlphaColor());
    source->SetAmbient(0xFF000000);
    return source;
  }
  // Y points down: the floor at y = 0, the walls 4 high, the room 4 wide and 4 deep.
  void BuildRoom() {
    MakeViewport(Size, Size, 0xFF000000);
    LookAt({0, -2, -6}, {0, -1, 1});
    const TAlphaColorF grey = TAlphaColorF::Create(0.7f, 0.7f, 0.7f);
    // Thin slabs whose inner faces bound the room: floor y = 0, back wall z = 2, side walls
    // x = -2.125 and 2.125, the floor stopping short of them. The side walls' inner faces lie in
    // the middle of a voxel of the cascade that holds them (64 voxels over 16 units around the
    // camera's x), so both walls are voxelised alike; on a voxel boundary one wall would reach a
    // voxel further into the room than the other.
    Floor = AddCube({0, 0.05f, 0}, {4.1f, 0.1f, 3.9f}, Matte(grey));
    Back = AddCube({0, -2, 2.05f}, {4.25f, 4, 0.1f}, Matte(grey));
    AddCube({-2.175f, -2, 0}, {0.1f, 4, 4}, Matte(TAlphaColorF::Create(0.9f, 0.05f, 0.05f)));
    AddCube({2.175f, -2, 0}, {0.1f, 4, 4}, Matte(TAlphaColorF::Create(0.05f, 0.9f, 0.05f)));
    AddLight(ui::TLightType::Point, {0, -3, 0});
  }
  // The mean colour of the pixels whose camera ray hits the floor with ALeft <= x <= ARight and
  // z >= 0 (the back half, away from the open front).
  TAlphaColorF FloorMean(const TPicture& APicture, float ALeft, float ARight) {
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x) {
        TPoint3D origin, direction;
        CameraRay(x, y, origin, direction);
        const TRayHit hit = Rays().Cast(origin, direction);
        if (hit.Mesh != Floor || hit.Point.X < ALeft || hit.Point.X > ARight || hit.Point.Z < 0)
          continue;
        const TAlphaColorF& c = APicture.At(x, y);
        r += c.R, g += c.G, b += c.B, ++n;
      }
    EXPECT_GE(n, 20) << "floor pixels between " << ALeft << " and " << ARight;
    return n ? TAlphaColorF::Create(float(r / n), float(g / n), float(b / n)) : TAlphaColorF{};
  }
  // The standard deviation of the luma over the back wall's interior pixels.
  double BackWallSpread(const TPicture& APicture) {
    const std::vector<int> labels = HitLabels({Back});
    const vtest::TMask interior = vtest::Interior(labels, Size, Size);
    std::vector<float> lumas;
    for (size_t i = 0; i < labels.size(); ++i)
      if (labels[i] == 0 && interior[i])
        lumas.push_back(vtest::Luma(APicture.Pixels[i]));
    EXPECT_GE(lumas.size(), 100u);
    double mean = 0, spread = 0;
    for (const float v : lumas)
      mean += v;
    mean /= double(std::max<size_t>(lumas.size(), 1));
    for (const float v : lumas)
      spread += (v - mean) * (v - mean);
    return std::sqrt(spread / double(std::max<size_t>(lumas.size(), 1)));
  }

  TVantrelMesh* Floor = nullptr;
  TVantrelMesh* Back = nullptr;
};

// Metric: without global illumination both floor strips are grey (|R - G| < 0.02); with it, the
// strip beside the red wall has R - G > 0.008 and the strip beside the green wall G - R > 0.008; the
// back wall's luma spreads (standard deviation) less with it than 0.05 above its spread without.
TEST_F(GlobalIllumReferenceGL, TheFloorTakesTheColourOfTheWallBesideIt) {
  BuildRoom();
  Render();
  const TPicture plain = Render();
  SavePicture(plain, "Room without GI");
  const TAlphaColorF plainRed = FloorMean(plain, -2.0f, -1.3f), plainGreen = FloorMean(plain, 1.3f, 2.0f);
  EXPECT_LT(std::fabs(plainRed.R - plainRed.G), 0.02f);
  EXPECT_LT(std::fabs(plainGreen.R - plainGreen.G), 0.02f);

  FViewport->SetGlobalIllumDetail(2);
  FViewport->SetGlobalIllumSoftness(0);
  Render();
  const TPicture lit = Render();
  SavePicture(lit, "Room with GI");
  const TAlphaColorF red = FloorMean(lit, -2.0f, -1.3f), green = FloorMean(lit, 1.3f, 2.0f);
  EXPECT_GT(red.R - red.G, 0.008f) << "beside the red wall: " << red.R << ", " << red.G << ", " << red.B;
  EXPECT_GT(green.G - green.R, 0.008f) << "beside the green wall: " << green.R << ", " << green.G << ", "
                                       << green.B;
  EXPECT_LT(BackWallSpread(lit), BackWallSpread(plain) + 0.05) << "no blotches on the back wall";
}

} // namespace globalillumreference
