// Reference scenes of the classic shading models: a sphere with a Lambert, Phong or Blinn source
// made in code (no bitmap), or a normal-map source with a flat map or none, lit by one point light,
// against Lambert's cosine and the Phong or Blinn-Phong highlight computed on the CPU through the
// same camera rays; and a standard tangent-space normal map on a quad, against Lambert's cosine of
// the normals the map encodes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "materials/Vantrel.Material.Blinn.h"
#include "materials/Vantrel.Material.BumpMap.h"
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
float NoHighlight(const TPoint3D&, const TPoint3D&, const TPoint3D&) {
  return 0;
}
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
    // Without a map the normal function keeps the surface normal.
    {"Normal map (none)", New<TVantrelNormalMapMaterialSource, TComponent*>, BlinnHighlight},
};

class LightingReferenceGL : public vtest::ReferenceSceneGL {
protected:
  // One model's source on the mesh AMake adds, lit by one point light, seen from (0, 0, -4), against
  // diffuse * (N . L) + specular * highlight through the same camera rays.
  // Metric: the mean of the largest channel error over the mesh's interior pixels (away from its
  // silhouette) below 0.03, and over the highlight's pixels (highlight term above 0.25) below
  // 0.05; away from the silhouette, the drawn pixels (not the backdrop) are the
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
      // A standard flat map, as tools write it: every texel (128, 128, 255).
      TBitmap flat(4, 4);
      flat.Clear(0xFF8080FF);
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
      return TAlphaColorF::Create(Orange.R * diffuse + Highlight.R * highlight,
                                  Orange.G * diffuse + Highlight.G * highlight,
                                  Orange.B * diffuse + Highlight.B * highlight);
    });
    const std::vector<int> labels = HitLabels({mesh});
    const vtest::TMask interior = vtest::Interior(labels, 64, 64);
    // The highlight's own pixels, where the expected highlight term passes 0.25: a mean over the
    // whole mesh would dilute a highlight of the wrong width.
    vtest::TMask highlight(labels.size(), false);
    int highlightPixels = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const size_t i = size_t(y) * 64 + size_t(x);
        TPoint3D origin, direction;
        CameraRay(x, y, origin, direction);
        const TRayHit hit = Rays().Cast(origin, direction);
        if (!interior[i] || !hit.Hit)
          continue;
        highlight[i] =
            AModel.HighlightTerm(hit.Normal, (LightAt - hit.Point).Normalize(), direction * -1) > 0.25f;
        highlightPixels += highlight[i];
      }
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
    if (highlightPixels > 0) {
      EXPECT_LT(vtest::MeanError(picture, clamped, highlight), 0.05)
          << "over the highlight's " << highlightPixels << " pixels";
    }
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

// A tangent-space normal map as tools write it: x in red, y in green, z in blue, each as
// round((n * 0.5 + 0.5) * 255), so a flat texel is (128, 128, 255). Stripes across u, each of one
// normal: flat, tilted towards +u, towards -u, towards +v and towards -v.
const TPoint3D StripeNormals[] = {
    {0, 0, 1}, {0.6f, 0, 0.8f}, {-0.6f, 0, 0.8f}, {0, 0.6f, 0.8f}, {0, -0.6f, 0.8f}};
constexpr int Stripes = int(std::size(StripeNormals));
constexpr int StripeTexels = 16;

uint8_t Encoded(float AComponent) {
  return uint8_t(std::lround((AComponent * 0.5f + 0.5f) * 255));
}

float Decoded(uint8_t AByte) {
  return float(AByte) / 255 * 2 - 1;
}

TAlphaColor StripeTexel(int AStripe) {
  const TPoint3D& n = StripeNormals[AStripe];
  return 0xFF000000u | uint32_t(Encoded(n.X)) << 16 | uint32_t(Encoded(n.Y)) << 8 | Encoded(n.Z);
}

// Metric: the mean of the largest channel error over the quad's pixels away from the stripes'
// borders below 12/255, against the diffuse colour times Lambert's cosine of the texel's normal
// (decoded from its bytes) through the quad's frame (tangent along +u, binormal along +v).
TEST_F(LightingReferenceGL, AStandardNormalMapShadesAsItsNormalsSay) {
  const struct {
    const char* Label;
    std::function<TVantrelDefaultMaterialSource*(TComponent*)> Source;
  } kinds[] = {{"Normal map (standard)", New<TVantrelNormalMapMaterialSource, TComponent*>},
               {"Bump map (standard)", New<TVantrelBumpMapMaterialSource, TComponent*>}};
  const TPoint3D centre{0, 0, 0}, facing{0, 0, -1};
  constexpr float Side = 2.8f;
  const TPoint3D lightAt{-3, -1, -2};
  TBitmap map(Stripes * StripeTexels, 4);
  TBitmapData data;
  ASSERT_TRUE(map.Map(TMapAccess::Write, data));
  for (int y = 0; y < map.Height(); ++y)
    for (int x = 0; x < map.Width(); ++x)
      data.SetPixel(x, y, StripeTexel(x / StripeTexels));
  map.Unmap(data);
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.Label);
    MakeViewport(64, 64, Backdrop);
    LookAt({0, 0, -4}, centre);
    TVantrelDefaultMaterialSource* source = kind.Source(FScene.get());
    source->SetDiffuse(Orange.ToAlphaColor());
    source->SetAmbient(0xFF000000);
    source->SetSpecular(0xFF000000);
    source->SetNormalMap(&map);
    TVantrelMesh* quad = AddQuad(centre, facing, Side, source);
    AddLight(ui::TLightType::Directional, lightAt, centre);
    const TPicture picture = Render();
    SavePicture(picture, kind.Label);

    // The quad's axes as the harness lays it out: texture u along tangent, v along binormal.
    const TPoint3D tangent = TPoint3D{0, 1, 0}.CrossProduct(facing).Normalize();
    const TPoint3D binormal = facing.CrossProduct(tangent).Normalize();
    const auto stripeOf = [&](const TRayHit& AHit) {
      const float u = (AHit.Point - centre).DotProduct(tangent) / Side + 0.5f;
      return std::clamp(int(u * Stripes), 0, Stripes - 1);
    };
    const TPoint3D toLight = lightAt.Normalize();
    const TPicture expected = Trace([&](const TRayHit& AHit, const TPoint3D&) {
      if (!AHit.Hit)
        return TAlphaColorF::Create(Backdrop);
      const TAlphaColor texel = StripeTexel(stripeOf(AHit));
      const TPoint3D n =
          TPoint3D{Decoded(uint8_t(texel >> 16)), Decoded(uint8_t(texel >> 8)), Decoded(uint8_t(texel))}
              .Normalize();
      const TPoint3D normal = tangent * n.X + binormal * n.Y + facing * n.Z;
      const float diffuse = vtest::LambertTerm(normal, toLight);
      return TAlphaColorF::Create(
          TAlphaColorF::Create(Orange.R * diffuse, Orange.G * diffuse, Orange.B * diffuse).ToAlphaColor());
    });
    std::vector<int> labels(picture.Pixels.size(), -1);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        TPoint3D origin, direction;
        CameraRay(x, y, origin, direction);
        const TRayHit hit = Rays().Cast(origin, direction);
        if (hit.Hit && hit.Mesh == quad)
          labels[size_t(y) * 64 + size_t(x)] = stripeOf(hit);
      }
    vtest::TMask judged = vtest::Interior(labels, 64, 64);
    for (size_t i = 0; i < labels.size(); ++i)
      judged[i] = judged[i] && labels[i] >= 0;
    EXPECT_LT(vtest::MeanError(picture, expected, judged), 12.0 / 255);
  }
}

} // namespace
} // namespace lighting_scenes
