// Reference scenes of the classic shading models: a sphere with a Lambert, Phong or Blinn source
// made in code (no bitmap), or a normal-map source with a flat map, lit by one point light,
// against Lambert's cosine and the Phong or Blinn-Phong highlight computed on the CPU through the
// same camera rays.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "materials/Vantrel.Material.Blinn.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "materials/Vantrel.Material.NormalMap.h"
#include "materials/Vantrel.Material.Phong.h"
#include "scene/Vantrel.Light.h"
#include "scene/Vantrel.Mesh.h"
#include "support/reference_scene.h"

// The folder's files compile together: each keeps its names in a namespace of its own.
namespace lighting_scenes {
namespace {

using namespace vantrel;
using vtest::TPicture;
using vtest::TRayHit;

const TPoint3D LightAt{-3, -3, -4};
const TAlphaColorF Orange = TAlphaColorF::Create(1.0f, 0.5f, 0.125f);
const TAlphaColorF Highlight = TAlphaColorF::Create(0.5f, 0.5f, 0.5f);
constexpr float Shininess = 50; // the Phong and Blinn presets'
// A backdrop no shaded pixel of the sphere matches: the unlit side is black.
constexpr TAlphaColor Backdrop = 0xFF203060;

// The highlight term of each model, for unit N, L (towards the light) and V (towards the eye).
float NoHighlight(const TPoint3D&, const TPoint3D&, const TPoint3D&) { return 0; }
float PhongHighlight(const TPoint3D& N, const TPoint3D& L, const TPoint3D& V) {
  const TPoint3D r = N * (2 * N.DotProduct(L)) - L;
  return std::pow(std::max(0.0f, r.DotProduct(V)), Shininess);
}
float BlinnHighlight(const TPoint3D& N, const TPoint3D& L, const TPoint3D& V) {
  return std::pow(std::max(0.0f, (L + V).Normalize().DotProduct(N)), Shininess);
}

struct TModelCase {
  const char* Label;
  std::function<TVantrelDefaultMaterialSource*(TComponent*)> Source;
  float (*HighlightTerm)(const TPoint3D&, const TPoint3D&, const TPoint3D&);
  // A flat normal map (every texel the tangent-space normal (0, 0, 1)) shades as no map does.
  bool FlatNormalMap = false;
};

const TModelCase ModelCases[] = {
    {"Lambert", New<TVantrelLambertMaterialSource, TComponent*>, NoHighlight},
    {"Phong", New<TVantrelPhongMaterialSource, TComponent*>, PhongHighlight},
    {"Blinn-Phong", New<TVantrelBlinnMaterialSource, TComponent*>, BlinnHighlight},
    {"Normal map (flat)", New<TVantrelNormalMapMaterialSource, TComponent*>, BlinnHighlight, true},
};

class LightingReferenceGL : public vtest::ReferenceSceneGL {
protected:
  // One model's source on the mesh AMake adds, lit by one point light, seen from (0, 0, -4), against
  // diffuse * (N . L) + specular * highlight through the same camera rays.
  // Metric: the mean of the largest channel error over the mesh's interior pixels (away from its
  // silhouette) below 0.03; away from the silhouette, the drawn pixels (not the backdrop) are the
  // pixels whose ray hits the mesh on 99.5 % of the frame.
  void ExpectLit(const TModelCase& AModel, const std::string& ALabel,
                 const std::function<TVantrelMesh*(TVantrelDefaultMaterialSource*)>& AMake) {
    MakeViewport(64, 64, Backdrop);
    LookAt({0, 0, -4}, {0, 0, 0});
    TVantrelDefaultMaterialSource* source = AModel.Source(FScene.get());
    source->SetDiffuse(Orange.ToAlphaColor());
    source->SetAmbient(0xFF000000);
    source->SetSpecular(Highlight.ToAlphaColor());
    source->SetShininess(Shininess);
    if (AModel.FlatNormalMap) {
      // The normal map's pool entry uploads the bitmap's bytes as RGBA: the colour's red byte
      // reaches the map's blue channel. This is the texel (0.5, 0.5, 1).
      TBitmap flat(4, 4);
      flat.Clear(0xFFFF8080);
      source->SetNormalMap(&flat);
    }
    TVantrelMesh* mesh = AMake(source);
    AddLight(ui::TLightType::Point, LightAt);

    const TPicture picture = Render();
    SavePicture(picture, ALabel);
    const TPicture expected = Trace([&](const TRayHit& AHit, const TPoint3D& ADirection) {
      if (!AHit.Hit)
        return TAlphaColorF::Create(Backdrop);
      const TPoint3D toLight = (LightAt - AHit.Point).Normalize();
      const float diffuse = vtest::LambertTerm(AHit.Normal, toLight);
      const float highlight = AModel.HighlightTerm(AHit.Normal, toLight, ADirection * -1);
      return TAlphaColorF::Create(Orange.R * diffuse + Highlight.R * highlight, Orange.G * diffuse + Highlight.G * highlight,
                                  Orange.B * diffuse + Highlight.B * highlight);
    });
    const std::vector<int> labels = HitLabels({mesh});
    const vtest::TMask interior = vtest::Interior(labels, 64, 64);
    vtest::TMask drawn, cast;
    for (size_t i = 0; i < labels.size(); ++i)
      if (interior[i]) {
        cast.push_back(labels[i] == 0);
        drawn.push_back(picture.Pixels[i].ToAlphaColor() != Backdrop);
      }
    EXPECT_GT(vtest::MaskAgreement(drawn, cast), 0.995);
    TPicture clamped = expected;
    for (TAlphaColorF& pixel : clamped.Pixels)
      pixel = TAlphaColorF::Create(pixel.ToAlphaColor());
    EXPECT_LT(vtest::MeanError(picture, clamped, interior), 0.03);
  }
};

TEST_F(LightingReferenceGL, AnUntexturedSphereShowsItsColourLit) {
  for (const TModelCase& model : ModelCases) {
    SCOPED_TRACE(model.Label);
    ExpectLit(model, model.Label, [&](TVantrelDefaultMaterialSource* ASource) {
      return AddSphere({0, 0, 0}, 1, ASource, 32);
    });
  }
}

// A flat mesh has size 0 along its normal, so its model matrix has no inverse: its normals must
// still come out of the model matrix whole, not as 0 or NaN (which drew it black).
TEST_F(LightingReferenceGL, AFlatQuadIsLitAsAnySurface) {
  for (const TModelCase& model : ModelCases) {
    SCOPED_TRACE(model.Label);
    ExpectLit(model, std::string("Flat quad, ") + model.Label, [&](TVantrelDefaultMaterialSource* ASource) {
      return AddQuad({0, 0, 0}, {0, 0, -1}, 2, ASource);
    });
  }
}

} // namespace
} // namespace lighting_scenes
