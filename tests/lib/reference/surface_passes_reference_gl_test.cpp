// Reference scenes of the passes whose image a material shows on its surface: a mirror ball
// sampling the environment cube map, a pane showing the refraction image, and a floor showing the
// planar mirror's image. Each scene is made of unlit boxes of pure colours, so every pixel names
// what it shows; the CPU side casts the ray each surface should show and names what it hits.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "materials/Vantrel.Material.Default.h"
#include "materials/Vantrel.Material.PBR.h"
#include "rendering/Vantrel.Controller.Passes.Environment.h"
#include "rendering/Vantrel.Controller.Passes.Reflection.h"
#include "rendering/Vantrel.Controller.Passes.Refraction.h"
#include "scene/Vantrel.Cube.h"
#include "scene/Vantrel.Light.h"
#include "scene/Vantrel.Mesh.h"
#include "support/reference_scene.h"
#include "support/viewport_setup.h"

// The folder's files compile together: each keeps its names in a namespace of its own.
namespace surface_pass_scenes {
namespace {

using namespace vantrel;
using vtest::TPicture;
using vtest::TRayHit;

constexpr TAlphaColor Backdrop = 0xFF000000;

// The pure colours of the boxes; a pixel is named by the nearest of them (or the backdrop).
const TAlphaColor Palette[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00,
                               0xFF00FFFF, 0xFFFF00FF, 0xFFFFFFFF, 0xFF808080};

int NameOf(const TAlphaColorF& AColor) {
  int best = -1;
  float bestDistance = std::abs(AColor.R) + std::abs(AColor.G) + std::abs(AColor.B);
  for (int i = 0; i < int(std::size(Palette)); ++i) {
    const TAlphaColorF p = TAlphaColorF::Create(Palette[i]);
    const float d = std::abs(AColor.R - p.R) + std::abs(AColor.G - p.G) + std::abs(AColor.B - p.B);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

class SurfacePassReference : public vtest::ReferenceSceneGL {
protected:
  // A box of palette colour AIndex at APosition.
  TVantrelCube* Box(int AIndex, const TPoint3D& APosition, float ASize = 1) {
    TVantrelCube* cube = AddCube(APosition, {ASize, ASize, ASize}, FlatColour(Palette[AIndex]));
    FNames[cube] = AIndex;
    return cube;
  }
  // An unlit white surface, so that what a pass puts on it shows as it is.
  TVantrelDefaultMaterialSource* UnlitWhiteSource() {
    auto* source = Make<TVantrelDefaultMaterialSource>();
    source->SetUseLighting(false);
    source->SetDiffuse(0xFFFFFFFF);
    source->SetAmbient(0xFF000000);
    source->SetSpecular(0xFF000000);
    source->SetEmissive(0x00000000);
    return source;
  }
  int NameOfHit(const TRayHit& AHit) const {
    const auto found = AHit.Hit ? FNames.find(AHit.Mesh) : FNames.end();
    return found == FNames.end() ? -1 : found->second;
  }
  // The share of the pixels of AMask whose colour names the same box as AExpected does.
  double Agreement(const TPicture& APicture, const std::vector<int>& AExpected, const vtest::TMask& AMask) {
    size_t same = 0, count = 0;
    for (size_t i = 0; i < AMask.size(); ++i)
      if (AMask[i]) {
        ++count;
        same += NameOf(APicture.Pixels[i]) == AExpected[i];
      }
    EXPECT_GT(count, 20u) << "the surface covers too few pixels to judge";
    return count ? double(same) / double(count) : 0;
  }

  std::map<TVantrelMesh*, int> FNames;
};

// The direction a ray along AIncident takes into a surface of normal ANormal, index ratio AEta;
// the mirrored direction on total internal reflection.
TPoint3D Refracted(const TPoint3D& AIncident, const TPoint3D& ANormal, float AEta) {
  const float cosine = ANormal.DotProduct(AIncident);
  const float k = 1 - AEta * AEta * (1 - cosine * cosine);
  if (k < 0)
    return AIncident - ANormal * (2 * cosine);
  return AIncident * AEta - ANormal * (AEta * cosine + std::sqrt(k));
}

TPoint3D Reflected(const TPoint3D& AIncident, const TPoint3D& ANormal) {
  return AIncident - ANormal * (2 * AIncident.DotProduct(ANormal));
}

// Metric, per lookup: over the ball's interior pixels, the box (or backdrop) each shows is the one
// the camera ray bent at the ball (reflected, or refracted into glass of index 1.52), cast from
// the ball's centre where the cube map was captured, hits first: at least 90 % agree, over at
// least 300 pixels that show a box. The
// classic mirror's centre pixel shows the box behind the viewer.
TEST_F(SurfacePassReference, AMirrorBallReflectsItsSurroundings) {
  const struct {
    const char* Label;
    bool PhysicallyBased;
    bool Refraction;
  } lookups[] = {{"Environment map (mirror ball)", false, false},
                 {"Environment map (glass ball)", false, true},
                 {"Environment map (physically based mirror ball)", true, false},
                 {"Environment map (physically based glass ball)", true, true}};
  for (const auto& lookup : lookups) {
    SCOPED_TRACE(lookup.Label);
    FNames.clear();
    MakeViewport(64, 64, Backdrop);
    LookAt({0, 0, -3}, {0, 0, 0});
    // A ring of six boxes around the ball; the one behind the viewer is yellow.
    const TPoint3D ring[] = {{0, 0, 5},  {4.3f, 0, 2.5f},   {4.3f, 0, -2.5f},
                             {0, 0, -5}, {-4.3f, 0, -2.5f}, {-4.3f, 0, 2.5f}};
    for (int i = 0; i < 6; ++i)
      Box(i, ring[i], 2);
    Box(6, {0, -4, 0}, 2);
    TVantrelDefaultMaterialSource* source = UnlitWhiteSource();
    if (lookup.PhysicallyBased) {
      // A smooth white metal without lights: what it shows is the environment's light alone.
      auto* pbr = Make<TVantrelPBRMaterialSource>();
      pbr->SetDiffuse(0xFFFFFFFF);
      pbr->SetSpecular(0xFFFFFFFF);
      pbr->SetShininess(100);
      pbr->SetAmbient(0xFF000000);
      pbr->SetEmissive(0x00000000);
      pbr->SetMetallicBias(lookup.Refraction ? 0.0f : 1.0f);
      pbr->SetRoughnessBias(0);
      source = pbr;
      // A physically based surface is scaled by the sum of its lights' attenuations: one light
      // without colour (attenuation 1) adds nothing else.
      AddLight(ui::TLightType::Directional, {0, 0, -5}, {0, 0, 0}, 0xFF000000);
    }
    TVantrelMesh* ball = AddSphere({0, 0, 0}, 1, source, 32);
    auto* pass = vtest::MakeViewportPass<TVantrelRenderPassEnvironment>(*FViewport, "Surroundings");
    pass->SetTarget(ball);
    ball->SetEnvironmentMapping(pass, lookup.Refraction ? 0.0f : 1.0f, lookup.Refraction ? 1.0f : 0.0f);

    const TPicture picture = Render();
    SavePicture(picture, lookup.Label);

    vtest::TRayScene around;
    around.AddMeshesUnder(FViewport, {ball});
    std::vector<int> expected(picture.Pixels.size(), -1);
    const std::vector<int> labels = HitLabels({ball});
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        TPoint3D origin, direction;
        CameraRay(x, y, origin, direction);
        const TRayHit hit = Rays().Cast(origin, direction);
        if (!hit.Hit || hit.Mesh != ball)
          continue;
        const TPoint3D bent = lookup.Refraction ? Refracted(direction, hit.Normal, 1 / 1.52f)
                                                : Reflected(direction, hit.Normal);
        expected[size_t(y) * 64 + size_t(x)] = NameOfHit(around.Cast({0, 0, 0}, bent.Normalize()));
      }
    const vtest::TMask interior = vtest::Interior(labels, 64, 64);
    int boxes = 0;
    for (size_t i = 0; i < expected.size(); ++i)
      boxes += interior[i] && expected[i] >= 0;
    EXPECT_GT(boxes, 300) << "the ball shows the boxes";
    EXPECT_GT(Agreement(picture, expected, interior), 0.9);
    if (!lookup.PhysicallyBased && !lookup.Refraction) {
      EXPECT_EQ(NameOf(picture.At(32, 32)), 3) << "the centre shows the box behind the viewer";
    }
  }
}

// Metric: over the pane's interior pixels, the box (or backdrop) each shows is the one the camera
// ray hits first behind the pane: at least 90 % agree.
TEST_F(SurfacePassReference, APaneShowsWhatLiesBehindIt) {
  MakeViewport(64, 64, Backdrop);
  LookAt({0, 0, -5}, {0, 0, 0});
  Box(0, {-1.2f, 0, 3}, 1.5f);
  Box(1, {1.2f, 0, 3}, 1.5f);
  Box(2, {0, -1.5f, 2}, 1);
  auto* source = UnlitWhiteSource();
  TVantrelMesh* pane = AddQuad({0, 0, 0}, {0, 0, -1}, 2.4f, source);
  auto* pass = vtest::MakeViewportPass<TVantrelRenderPassRefraction>(*FViewport, "Behind");
  TPosition3D surface(TPoint3D{0, 0, 0}), normal(TPoint3D{0, 0, 1});
  pass->SetSurfacePosition(&surface);
  pass->SetSurfaceNormal(&normal);
  // The pane itself lies on the surface: the cut-off keeps it out of its own image.
  pass->SetSurfaceCutOff(-0.01f);
  source->SetRefractions(true);
  source->SetRefractionPass(pass);
  source->SetRefractionPower(1);

  const TPicture picture = Render();
  SavePicture(picture, "Refraction pass (pane)");

  vtest::TRayScene behind;
  behind.AddMeshesUnder(FViewport, {pane});
  std::vector<int> expected(picture.Pixels.size(), -1);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      TPoint3D origin, direction;
      CameraRay(x, y, origin, direction);
      expected[size_t(y) * 64 + size_t(x)] = NameOfHit(behind.Cast(origin, direction));
    }
  EXPECT_GT(Agreement(picture, expected, vtest::Interior(HitLabels({pane}), 64, 64)), 0.9);
}

// Metric: over the floor's pixels (one pixel in from its outline and from the boxes in front of
// it), the box (or backdrop) each shows is the one the camera ray, mirrored at the floor, hits
// first: at least 99 % agree, and 99.9 % away from the reflected edges (every pixel within 2
// names the same); each box's image on the floor has its centre within half a pixel of where the
// rays put it.
TEST_F(SurfacePassReference, AFloorMirrorShowsTheBoxesAboveIt) {
  // At 128 pixels a mirror 0.3 units off moves each image by one to two pixels.
  constexpr int Size = 128;
  MakeViewport(Size, Size, Backdrop);
  LookAt({0, -5, -10}, {0, 0, 0});
  Box(0, {-1.5f, -1, 0}, 1.5f);
  Box(1, {1.5f, -1, 1}, 1.5f);
  Box(2, {0, -1.5f, 3}, 2);
  auto* source = UnlitWhiteSource();
  TVantrelMesh* floor = AddQuad({0, 0, 0}, {0, -1, 0}, 12, source);
  auto* pass = vtest::MakeViewportPass<TVantrelRenderPassReflection>(*FViewport, "Mirror");
  source->SetReflections(true);
  source->SetReflectionPass(pass);
  source->SetReflectionPower(1);

  const TPicture picture = Render();
  SavePicture(picture, "Planar mirror (floor)");

  vtest::TRayScene above;
  above.AddMeshesUnder(FViewport, {floor});
  std::vector<int> expected(picture.Pixels.size(), -1);
  for (int y = 0; y < Size; ++y)
    for (int x = 0; x < Size; ++x) {
      TPoint3D origin, direction;
      CameraRay(x, y, origin, direction);
      const TRayHit hit = Rays().Cast(origin, direction);
      if (hit.Hit && hit.Mesh == floor)
        expected[size_t(y) * Size + size_t(x)] =
            NameOfHit(above.Cast(hit.Point, {direction.X, -direction.Y, direction.Z}, 1e-3f));
    }
  // The interior of the labelling also holds the backdrop and the boxes seen directly: keep the
  // floor's own pixels.
  const std::vector<int> labels = HitLabels({floor});
  vtest::TMask onFloor = vtest::Interior(labels, Size, Size);
  for (size_t i = 0; i < onFloor.size(); ++i)
    onFloor[i] = onFloor[i] && labels[i] == 0;
  EXPECT_GT(Agreement(picture, expected, onFloor), 0.99);
  // Away from the reflected edges no rasterised edge can differ.
  vtest::TMask steady = onFloor;
  for (int y = 0; y < Size; ++y)
    for (int x = 0; x < Size; ++x)
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int nx = std::clamp(x + dx, 0, Size - 1), ny = std::clamp(y + dy, 0, Size - 1);
          if (expected[size_t(ny) * Size + size_t(nx)] != expected[size_t(y) * Size + size_t(x)])
            steady[size_t(y) * Size + size_t(x)] = false;
        }
  EXPECT_GT(Agreement(picture, expected, steady), 0.999);
  // A mirror plane a little off moves each image by a pixel or two, which the edge margin above
  // hides: the centre of each image over the floor's pixels shows it.
  // The pixel count and the mean column and row of the floor pixels that AIsBox picks.
  const auto imageOf = [&](const auto& AIsBox) {
    double count = 0, x = 0, y = 0;
    for (int row = 0; row < Size; ++row)
      for (int column = 0; column < Size; ++column) {
        const size_t i = size_t(row) * Size + size_t(column);
        if (onFloor[i] && AIsBox(i)) {
          count += 1;
          x += column;
          y += row;
        }
      }
    return std::array<double, 3>{count, count > 0 ? x / count : 0, count > 0 ? y / count : 0};
  };
  for (int box = 0; box < 3; ++box) {
    SCOPED_TRACE(box);
    const auto drawn = imageOf([&](size_t i) { return NameOf(picture.Pixels[i]) == box; });
    const auto cast = imageOf([&](size_t i) { return expected[i] == box; });
    ASSERT_GT(cast[0], 100) << "the floor shows the box's image";
    ASSERT_GT(drawn[0], 0) << "the picture shows the box's image";
    EXPECT_NEAR(drawn[1], cast[1], 0.5) << "image centre, column";
    EXPECT_NEAR(drawn[2], cast[2], 0.5) << "image centre, row";
  }
}

} // namespace
} // namespace surface_pass_scenes
