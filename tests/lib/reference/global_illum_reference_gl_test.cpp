// Reference scene of voxel global illumination: a box room open towards the camera and at the top,
// grey floor and back wall, a red wall on the left, a blue one on the right, a grey block on the
// floor, lit by a point light inside the room. Global illumination adds two things to the picture:
// occlusion, where the shadow cone towards the light passes through the voxels of the block (the
// floor the block hides from the light gets darker), and the light of the reflection cone, which
// gathers the voxels' light along the normal (the side walls, facing each other, get brighter).
// Every object's voxels hold the same white material, so the light added is grey: no wall's colour
// is carried onto the floor or onto the other wall.

#include <gtest/gtest.h>

#include <algorithm>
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
const TPoint3D LightPosition{-1.2f, -3, 0};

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
    // x = -2.125 and 2.125, the floor stopping short of them.
    Floor = AddCube({0, 0.05f, 0}, {4.1f, 0.1f, 3.9f}, Matte(grey));
    Back = AddCube({0, -2, 2.05f}, {4.25f, 4, 0.1f}, Matte(grey));
    RedWall = AddCube({-2.175f, -2, 0}, {0.1f, 4, 4}, Matte(TAlphaColorF::Create(0.9f, 0.05f, 0.05f)));
    BlueWall = AddCube({2.175f, -2, 0}, {0.1f, 4, 4}, Matte(TAlphaColorF::Create(0.05f, 0.05f, 0.9f)));
    Block = AddCube({0.2f, -0.5f, 0.3f}, {1, 1, 1}, Matte(grey));
    // The light's screen-space scattering (on by default) is off: it lays a haze over the whole
    // picture, the background included, and this scene shows the cones.
    AddLight(ui::TLightType::Point, LightPosition)->SetScatteringIntensity(0);
  }
  // The room without global illumination, then with it (detail 2, the reflection cone at strength
  // 1, unblurred): the second frame of each, once the settings have taken effect.
  void RenderWithoutAndWith(TPicture& APlain, TPicture& ALit) {
    Render();
    APlain = Render();
    SavePicture(APlain, "Room without GI");
    FViewport->SetGlobalIllumDetail(2);
    FViewport->SetGlobalIllumSoftness(0);
    FViewport->SetReflectionStrength(1);
    Render();
    ALit = Render();
    SavePicture(ALit, "Room with GI");
  }
  // The pixels whose camera ray first hits AMesh and pass AIf, with the hit.
  template <class F> std::vector<size_t> PixelsOf(TVantrelMesh* AMesh, F AIf) {
    std::vector<size_t> pixels;
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x) {
        TPoint3D origin, direction;
        CameraRay(x, y, origin, direction);
        const TRayHit hit = Rays().Cast(origin, direction);
        if (hit.Mesh == AMesh && AIf(hit))
          pixels.push_back(size_t(y) * Size + size_t(x));
      }
    return pixels;
  }
  // Whether the block stands between a floor point and the light.
  bool BlockHidesLight(const TPoint3D& APoint) {
    const TPoint3D toLight = LightPosition - APoint;
    const TRayHit hit = Rays().Cast(APoint, toLight.Normalize(), 1e-3f, toLight.Length());
    return hit.Mesh == Block;
  }
  // The mean of what global illumination adds (ALit - APlain) over the pixels, per channel.
  static TAlphaColorF MeanAdded(const TPicture& ALit, const TPicture& APlain,
                                const std::vector<size_t>& APixels) {
    double r = 0, g = 0, b = 0;
    for (const size_t i : APixels) {
      r += ALit.Pixels[i].R - APlain.Pixels[i].R;
      g += ALit.Pixels[i].G - APlain.Pixels[i].G;
      b += ALit.Pixels[i].B - APlain.Pixels[i].B;
    }
    const double n = double(std::max<size_t>(APixels.size(), 1));
    return TAlphaColorF::Create(float(r / n), float(g / n), float(b / n));
  }
  static float Mean(const TAlphaColorF& AColour) { return (AColour.R + AColour.G + AColour.B) / 3; }

  TVantrelMesh* Floor = nullptr;
  TVantrelMesh* Back = nullptr;
  TVantrelMesh* RedWall = nullptr;
  TVantrelMesh* BlueWall = nullptr;
  TVantrelMesh* Block = nullptr;
};

// Metric, as means per channel of the lit picture less the plain one over the named pixels:
// occlusion: the floor the block hides from the light loses at least 0.02, the floor in the
// light's view less than 0.01 (it does not shadow itself) and at least 0.015 less than the hidden
// floor; light: each side wall's inner face gains at least 0.02; colour: on the floor beside each
// side wall, and on each side wall, the red, green and blue gains differ by less than 0.015 (grey
// light, no wall's colour carried).
TEST_F(GlobalIllumReferenceGL, LightAndOcclusionAreAddedAndNoWallsColourIsCarried) {
  BuildRoom();
  TPicture plain, lit;
  RenderWithoutAndWith(plain, lit);
  const auto shadowed = PixelsOf(Floor, [this](const TRayHit& AHit) { return BlockHidesLight(AHit.Point); });
  const auto open = PixelsOf(Floor, [this](const TRayHit& AHit) { return !BlockHidesLight(AHit.Point); });
  ASSERT_GE(shadowed.size(), 30u);
  ASSERT_GE(open.size(), 200u);
  const float shadowedAdded = Mean(MeanAdded(lit, plain, shadowed)),
              openAdded = Mean(MeanAdded(lit, plain, open));
  EXPECT_LT(shadowedAdded, -0.02f) << "occlusion behind the block";
  EXPECT_GT(openAdded, -0.01f) << "the floor in the light's view does not shadow itself";
  EXPECT_LT(shadowedAdded, openAdded - 0.015f) << "the floor in the light's view: " << openAdded;

  const auto insideFace = [](float ANormalX) {
    return [ANormalX](const TRayHit& AHit) { return AHit.Normal.X * ANormalX > 0.99f; };
  };
  const auto redFace = PixelsOf(RedWall, insideFace(1)), blueFace = PixelsOf(BlueWall, insideFace(-1));
  ASSERT_GE(redFace.size(), 100u);
  ASSERT_GE(blueFace.size(), 100u);
  const auto besideRed =
      PixelsOf(Floor, [](const TRayHit& AHit) { return AHit.Point.X < -1.3f && AHit.Point.Z > 0; });
  const auto besideBlue =
      PixelsOf(Floor, [](const TRayHit& AHit) { return AHit.Point.X > 1.3f && AHit.Point.Z > 0; });
  ASSERT_GE(besideRed.size(), 20u);
  ASSERT_GE(besideBlue.size(), 20u);
  const struct {
    const char* Name;
    const std::vector<size_t>& Pixels;
    bool Lit;
  } areas[] = {{"the red wall", redFace, true},
               {"the blue wall", blueFace, true},
               {"the floor beside the red wall", besideRed, false},
               {"the floor beside the blue wall", besideBlue, false}};
  for (const auto& area : areas) {
    SCOPED_TRACE(area.Name);
    const TAlphaColorF added = MeanAdded(lit, plain, area.Pixels);
    if (area.Lit) {
      EXPECT_GT(Mean(added), 0.02f) << "light added";
    }
    EXPECT_LT(std::max({added.R, added.G, added.B}) - std::min({added.R, added.G, added.B}), 0.015f)
        << added.R << ", " << added.G << ", " << added.B;
  }
}

} // namespace globalillumreference
