// The reference scene of the physically based material: ten orange spheres made in code, rough
// to smooth from left to right, dielectric above and metal below, lit by one point light from the
// upper left, judged against the CPU's normals and the GGX highlight through the same rays.

#include <gtest/gtest.h>

#include <algorithm>

#include "materials/Vantrel.Material.PBR.h"
#include "scene/Vantrel.Light.h"
#include "scene/Vantrel.Mesh.h"
#include "support/reference_scene.h"

// The folder's files compile together: each keeps its names in a namespace of its own.
namespace pbr_scene {
namespace {

using namespace vantrel;
using vtest::TPicture;
using vtest::TRayHit;

constexpr int Width = 160, Height = 64;
constexpr TAlphaColor Backdrop = 0xFF101010;
const TAlphaColorF Orange = TAlphaColorF::Create(1.0f, 0.45f, 0.1f);
const float Roughness[5] = {1.0f, 0.7f, 0.5f, 0.35f, 0.2f};
const TPoint3D LightAt{-6, -6, -8};

class PBRReferenceGL : public vtest::ReferenceSceneGL {};

// Metrics: on every sphere the pixels facing the light (N . L > 0.6 by the rays' normals) are
// brighter in luma than those facing away (N . L < 0), by at least 0.15 on the dielectrics and
// 0.04 on the metals (whose constant stand-in for the environment's light adds evenly), and the brightest lit
// pixel's hue is within 25 degrees of the diffuse orange's, on the metals with a chroma above 0.2 (not a
// grey); on the smoothest dielectric the brightest pixel lies within 3 pixels of where the GGX highlight
// peaks; moving the light from the left to the right moves every sphere's brightness with it.
TEST_F(PBRReferenceGL, OrangeSpheresLitFromTheLightsSide) {
  MakeViewport(Width, Height, Backdrop);
  LookAt({0, 0, -9}, {0, 0, 0}, 30);
  std::vector<TVantrelMesh*> spheres;
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 5; ++column) {
      auto* source = Make<TVantrelPBRMaterialSource>();
      source->SetDiffuse(Orange.ToAlphaColor());
      source->SetRoughnessBias(Roughness[column]);
      source->SetMetallicBias(row == 0 ? 0.0f : 1.0f);
      spheres.push_back(
          AddSphere({(float(column) - 2) * 2.2f, (float(row) - 0.5f) * 2.2f, 0}, 0.9f, source, 32));
    }
  TVantrelLight* light = AddLight(ui::TLightType::Point, LightAt);

  const TPicture picture = Render();
  SavePicture(picture, "Physically based (metal below)");

  const float orangeHue = vtest::Hue(Orange);
  for (size_t s = 0; s < spheres.size(); ++s) {
    SCOPED_TRACE("sphere " + std::to_string(s));
    double litSum = 0, darkSum = 0;
    int lit = 0, dark = 0;
    float brightest = -1;
    TAlphaColorF brightestColor;
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        TPoint3D origin, direction;
        CameraRay(x, y, origin, direction);
        const TRayHit hit = Rays().Cast(origin, direction);
        if (!hit.Hit || hit.Mesh != spheres[s])
          continue;
        const float facing = hit.Normal.DotProduct((LightAt - hit.Point).Normalize());
        const float luma = vtest::Luma(picture.At(x, y));
        if (facing > 0.6f) {
          litSum += luma;
          ++lit;
          if (luma > brightest) {
            brightest = luma;
            brightestColor = picture.At(x, y);
          }
        } else if (facing < 0) {
          darkSum += luma;
          ++dark;
        }
      }
    ASSERT_GT(lit, 5);
    ASSERT_GT(dark, 5);
    EXPECT_GT(litSum / lit - darkSum / dark, s < 5 ? 0.15 : 0.04);
    const float hue = vtest::Hue(brightestColor);
    EXPECT_LT(std::min(std::abs(hue - orangeHue), 360 - std::abs(hue - orangeHue)), 25)
        << brightestColor.R << " " << brightestColor.G << " " << brightestColor.B;
    // A grey's hue reads 0, within reach of orange's: a metal's reflection takes its colour.
    if (s >= 5) {
      EXPECT_GT(vtest::Chroma(brightestColor), 0.2f)
          << brightestColor.R << " " << brightestColor.G << " " << brightestColor.B;
    }
  }

  // The smoothest dielectric's highlight, where the GGX term times N . L peaks.
  TVantrelMesh* smooth = spheres[4];
  int peakX = -1, peakY = -1, shotX = -1, shotY = -1;
  float peak = -1, shot = -1;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      TPoint3D origin, direction;
      CameraRay(x, y, origin, direction);
      const TRayHit hit = Rays().Cast(origin, direction);
      if (!hit.Hit || hit.Mesh != smooth)
        continue;
      const TPoint3D toLight = LightAt - hit.Point;
      const float term = vtest::GGXSpecular(hit.Normal, toLight, origin - hit.Point, Roughness[4]) *
                         vtest::LambertTerm(hit.Normal, toLight);
      if (term > peak) {
        peak = term;
        peakX = x;
        peakY = y;
      }
      const float luma = vtest::Luma(picture.At(x, y));
      if (luma > shot) {
        shot = luma;
        shotX = x;
        shotY = y;
      }
    }
  EXPECT_LE(std::max(std::abs(peakX - shotX), std::abs(peakY - shotY)), 3)
      << "GGX peak at " << peakX << ", " << peakY << "; brightest pixel at " << shotX << ", " << shotY;

  // The light moved to the right: every sphere's brightness leans the other way (the sum of
  // luma times the offset from the sphere's centre column changes sign).
  light->Position()->SetPoint({-LightAt.X, LightAt.Y, LightAt.Z});
  const TPicture mirrored = Render();
  const std::vector<int> labels = HitLabels(spheres);
  for (size_t s = 0; s < spheres.size(); ++s) {
    SCOPED_TRACE("sphere " + std::to_string(s) + " with the light moved");
    double columns = 0;
    int count = 0;
    for (size_t i = 0; i < labels.size(); ++i)
      if (labels[i] == int(s)) {
        columns += double(i % Width);
        ++count;
      }
    ASSERT_GT(count, 0);
    const double centre = columns / count;
    double before = 0, after = 0;
    for (size_t i = 0; i < labels.size(); ++i)
      if (labels[i] == int(s)) {
        before += (double(i % Width) - centre) * vtest::Luma(picture.Pixels[i]);
        after += (double(i % Width) - centre) * vtest::Luma(mirrored.Pixels[i]);
      }
    EXPECT_LT(before, 0) << "lit from the left";
    EXPECT_GT(after, 0) << "lit from the right";
  }
}

} // namespace
} // namespace pbr_scene
