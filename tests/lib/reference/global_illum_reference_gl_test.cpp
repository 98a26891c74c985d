// Reference scene of voxel global illumination: a box room open towards the camera and at the top,
// grey floor and back wall, a red wall on the left, a green one on the right, lit by a point light
// inside it. The criteria are qualitative, as a coarse one-bounce estimate puts them: light bounced
// off a coloured wall takes its colour, so the floor beside the red wall turns reddish and beside
// the green wall greenish, while without global illumination both stay grey; the bounce is a slow
// wash of light over each flat face (no voxel grid, no blotches); and it adds light without washing
// the room out: the room gets brighter by a bounded share and the coloured walls keep their colour.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
// The normals of the faces towards the room (Y points down).
const TPoint3D Up{0, -1, 0}, Front{0, 0, -1}, Right{1, 0, 0}, Left{-1, 0, 0};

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
    GreenWall = AddCube({2.175f, -2, 0}, {0.1f, 4, 4}, Matte(TAlphaColorF::Create(0.05f, 0.9f, 0.05f)));
    // The light's screen-space scattering (on by default) is off: it lays a haze over the whole
    // picture, the background included, and this scene shows the bounce.
    AddLight(ui::TLightType::Point, {0, -3, 0})->SetScatteringIntensity(0);
  }
  // The room without global illumination, then with it (detail 2, unblurred): the second frame of
  // each, once the settings have taken effect.
  void RenderWithoutAndWith(TPicture& APlain, TPicture& ALit) {
    Render();
    APlain = Render();
    SavePicture(APlain, "Room without GI");
    ALit = RenderWithSoftness(0);
    SavePicture(ALit, "Room with GI");
  }
  // The room with global illumination at detail 2 and the given softness (0 unblurred, 1 the
  // viewport's default), once the settings have taken effect.
  TPicture RenderWithSoftness(float ASoftness) {
    FViewport->SetGlobalIllumDetail(2);
    FViewport->SetGlobalIllumSoftness(ASoftness);
    Render();
    return Render();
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
  // The pixels whose camera ray first hits the face of AMesh with normal AFaceNormal, AMargin
  // pixels or more away from anything else.
  vtest::TMask FacePixels(TVantrelMesh* AMesh, const TPoint3D& AFaceNormal, int AMargin) {
    std::vector<int> labels(size_t(Size) * Size, -1);
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x) {
        TPoint3D origin, direction;
        CameraRay(x, y, origin, direction);
        const TRayHit hit = Rays().Cast(origin, direction);
        if (hit.Mesh == AMesh && hit.Normal.DotProduct(AFaceNormal) > 0.99f)
          labels[size_t(y) * Size + size_t(x)] = 0;
      }
    for (int pass = 0; pass < AMargin; ++pass) {
      const vtest::TMask inner = vtest::Interior(labels, Size, Size);
      for (size_t i = 0; i < labels.size(); ++i)
        if (!inner[i])
          labels[i] = -1;
    }
    vtest::TMask mask(labels.size());
    for (size_t i = 0; i < labels.size(); ++i)
      mask[i] = labels[i] == 0;
    return mask;
  }
  // The light global illumination adds to a face (ALit - APlain, per channel) against the
  // least-squares cubic in the pixel's x and y fitted to it over the face's pixels four or more
  // pixels from its edges: the largest distance of a pixel from its fit, over the three channels.
  // The bounce over a flat face is a slow function of its place on screen; a grid of voxel lines
  // or a blotch stands far off it. Beside an edge the bounce off the neighbouring face rises
  // steeply, which a low-order fit over the whole face does not follow; hence the margin.
  double WorstOffSmoothFit(const TPicture& ALit, const TPicture& APlain, TVantrelMesh* AMesh,
                           const TPoint3D& AFaceNormal) {
    constexpr int Terms = 10;
    const vtest::TMask face = FacePixels(AMesh, AFaceNormal, 4);
    std::vector<std::array<double, Terms>> terms;
    std::vector<std::array<double, 3>> added;
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x) {
        const size_t i = size_t(y) * Size + size_t(x);
        if (!face[i])
          continue;
        const double u = (x - Size / 2.0) / Size, v = (y - Size / 2.0) / Size;
        terms.push_back({1, u, v, u * u, u * v, v * v, u * u * u, u * u * v, u * v * v, v * v * v});
        const TAlphaColorF &lit = ALit.Pixels[i], &plain = APlain.Pixels[i];
        added.push_back({lit.R - plain.R, lit.G - plain.G, lit.B - plain.B});
      }
    EXPECT_GE(terms.size(), 100u);
    double worst = 0;
    for (int channel = 0; channel < 3; ++channel) {
      // The normal equations, solved by Gauss-Jordan elimination with partial pivoting.
      std::array<std::array<double, Terms + 1>, Terms> system{};
      for (size_t k = 0; k < terms.size(); ++k)
        for (int r = 0; r < Terms; ++r) {
          for (int c = 0; c < Terms; ++c)
            system[r][c] += terms[k][r] * terms[k][c];
          system[r][Terms] += terms[k][r] * added[k][channel];
        }
      for (int c = 0; c < Terms; ++c) {
        int pivot = c;
        for (int r = c + 1; r < Terms; ++r)
          if (std::fabs(system[r][c]) > std::fabs(system[pivot][c]))
            pivot = r;
        std::swap(system[c], system[pivot]);
        for (int r = 0; r < Terms; ++r)
          if (r != c && system[c][c] != 0) {
            const double f = system[r][c] / system[c][c];
            for (int k = c; k <= Terms; ++k)
              system[r][k] -= f * system[c][k];
          }
      }
      for (size_t k = 0; k < terms.size(); ++k) {
        double fit = 0;
        for (int c = 0; c < Terms; ++c)
          fit += system[c][c] != 0 ? terms[k][c] * system[c][Terms] / system[c][c] : 0;
        worst = std::max(worst, std::fabs(added[k][channel] - fit));
      }
    }
    return worst;
  }
  // The mean luma of the pixels that show the room.
  double RoomMeanLuma(const TPicture& APicture) {
    const std::vector<int> labels = HitLabels({Floor, Back, RedWall, GreenWall});
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < labels.size(); ++i)
      if (labels[i] >= 0)
        sum += vtest::Luma(APicture.Pixels[i]), ++n;
    EXPECT_GE(n, Size * Size / 2);
    return n ? sum / n : 0;
  }
  // The chroma of the mean colour of a face (its pixels two or more pixels from anything else).
  float FaceChroma(const TPicture& APicture, TVantrelMesh* AMesh, const TPoint3D& AFaceNormal) {
    const vtest::TMask face = FacePixels(AMesh, AFaceNormal, 2);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (size_t i = 0; i < face.size(); ++i)
      if (face[i])
        r += APicture.Pixels[i].R, g += APicture.Pixels[i].G, b += APicture.Pixels[i].B, ++n;
    EXPECT_GE(n, 50);
    return n ? vtest::Chroma(TAlphaColorF::Create(float(r / n), float(g / n), float(b / n))) : 0;
  }

  TVantrelMesh* Floor = nullptr;
  TVantrelMesh* Back = nullptr;
  TVantrelMesh* RedWall = nullptr;
  TVantrelMesh* GreenWall = nullptr;
};

// Metric: without global illumination both floor strips are grey (|R - G| < 0.02); with it, the
// strip beside the red wall has R - G > 0.08 and the strip beside the green wall G - R > 0.08; the
// back wall's luma spreads (standard deviation) less with it than 0.05 above its spread without.
TEST_F(GlobalIllumReferenceGL, TheFloorTakesTheColourOfTheWallBesideIt) {
  BuildRoom();
  TPicture plain, lit;
  RenderWithoutAndWith(plain, lit);
  const TAlphaColorF plainRed = FloorMean(plain, -2.0f, -1.3f), plainGreen = FloorMean(plain, 1.3f, 2.0f);
  EXPECT_LT(std::fabs(plainRed.R - plainRed.G), 0.02f);
  EXPECT_LT(std::fabs(plainGreen.R - plainGreen.G), 0.02f);
  const TAlphaColorF red = FloorMean(lit, -2.0f, -1.3f), green = FloorMean(lit, 1.3f, 2.0f);
  EXPECT_GT(red.R - red.G, 0.08f) << "beside the red wall: " << red.R << ", " << red.G << ", " << red.B;
  EXPECT_GT(green.G - green.R, 0.08f)
      << "beside the green wall: " << green.R << ", " << green.G << ", " << green.B;
  EXPECT_LT(BackWallSpread(lit), BackWallSpread(plain) + 0.05) << "no blotches on the back wall";
}

// Metric, unblurred and at the viewport's default softness 1: the light global illumination adds to
// the floor and to the back wall lies, at every pixel four or more pixels from the face's edges and
// in every channel, within 0.04 of its least-squares cubic over the screen (no voxel grid, no
// blotches); the room's mean luma with it is 1.0 to 1.45 times that without; each side wall's mean
// colour keeps at least 0.9 of its chroma without.
TEST_F(GlobalIllumReferenceGL, TheBounceIsSmoothAndDoesNotWashTheRoomOut) {
  BuildRoom();
  TPicture plain, unblurred;
  RenderWithoutAndWith(plain, unblurred);
  const TPicture blurred = RenderWithSoftness(1);
  for (const TPicture* lit : {static_cast<const TPicture*>(&unblurred), &blurred}) {
    SCOPED_TRACE(lit == &blurred ? "softness 1" : "softness 0");
    EXPECT_LT(WorstOffSmoothFit(*lit, plain, Floor, Up), 0.04) << "the floor";
    EXPECT_LT(WorstOffSmoothFit(*lit, plain, Back, Front), 0.04) << "the back wall";
    const double brighter = RoomMeanLuma(*lit) / RoomMeanLuma(plain);
    EXPECT_GE(brighter, 1.0);
    EXPECT_LE(brighter, 1.45);
    EXPECT_GE(FaceChroma(*lit, RedWall, Right), 0.9f * FaceChroma(plain, RedWall, Right)) << "the red wall";
    EXPECT_GE(FaceChroma(*lit, GreenWall, Left), 0.9f * FaceChroma(plain, GreenWall, Left))
        << "the green wall";
  }
}

} // namespace globalillumreference
