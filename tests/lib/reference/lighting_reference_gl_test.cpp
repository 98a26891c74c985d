// Reference scenes of the classic shading models: a sphere with a Lambert, Phong or Blinn source
// made in code (no bitmap), lit by one point light, against Lambert's cosine and the Blinn-Phong
// highlight computed on the CPU through the same camera rays.

#include <gtest/gtest.h>

#include <cmath>

#include "materials/Vantrel.Material.Blinn.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "materials/Vantrel.Material.Phong.h"
#include "scene/Vantrel.Light.h"
#include "scene/Vantrel.Mesh.h"
#include "support/reference_scene.h"

namespace {

using namespace vantrel;
using vtest::TPicture;
using vtest::TRayHit;

class LightingReferenceGL : public vtest::ReferenceSceneGL {};

const TPoint3D LightAt{-3, -3, -4};
const TAlphaColorF Orange = TAlphaColorF::Create(1.0f, 0.5f, 0.125f);
// A backdrop no shaded pixel of the sphere matches: the unlit side is black.
constexpr TAlphaColor Backdrop = 0xFF203060;

// Metric: the mean of the largest channel error over the sphere's interior pixels (away from its
// silhouette) below 0.03; the sphere's mask agrees with the rays' on 98 % of the pixels.
TEST_F(LightingReferenceGL, AnUntexturedLambertSphereShowsItsColourLit) {
  MakeViewport(64, 64, Backdrop);
  LookAt({0, 0, -4}, {0, 0, 0});
  auto* source = Make<TVantrelLambertMaterialSource>();
  source->SetDiffuse(Orange.ToAlphaColor());
  source->SetAmbient(0xFF000000);
  TVantrelMesh* sphere = AddSphere({0, 0, 0}, 1, source, 32);
  AddLight(ui::TLightType::Point, LightAt);

  const TPicture picture = Render();
  SavePicture(picture, "Lambert");
  const TPicture expected = Trace([&](const TRayHit& AHit, const TPoint3D&) {
    if (!AHit.Hit)
      return TAlphaColorF::Create(Backdrop);
    const float shade = vtest::LambertTerm(AHit.Normal, LightAt - AHit.Point);
    return TAlphaColorF::Create(Orange.R * shade, Orange.G * shade, Orange.B * shade);
  });
  const std::vector<int> labels = HitLabels({sphere});
  vtest::TMask drawn(labels.size()), cast(labels.size());
  for (size_t i = 0; i < labels.size(); ++i) {
    cast[i] = labels[i] == 0;
    drawn[i] = picture.Pixels[i].ToAlphaColor() != Backdrop;
  }
  EXPECT_GT(vtest::MaskAgreement(drawn, cast), 0.98);
  EXPECT_LT(vtest::MeanError(picture, expected, vtest::Interior(labels, 64, 64)), 0.03);
}

} // namespace
