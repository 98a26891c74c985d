// Reference scenes of shadows: a cube on a floor under one directional light, the viewport's default
// near and far planes, a shadow-map or variance shadow-map pass owned by the scene host as a form
// owns it. The CPU reference casts a ray from each floor point the camera sees towards the point the
// map sees the scene from: the light, moved along its direction onto the camera's view frustum when
// it lies outside it. The floor point is in the cube's shadow when that ray hits the cube.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "materials/Vantrel.Material.Lambert.h"
#include "rendering/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "rendering/Vantrel.Controller.Passes.VSMBlur.h"
#include "rendering/Vantrel.Controller.Passes.VSMStoreDepth.h"
#include "rendering/Vantrel.Viewport.h"
#include "scene/Vantrel.Cube.h"
#include "scene/Vantrel.Light.h"
#include "scene/Vantrel.Mesh.h"
#include "support/reference_scene.h"

namespace shadowreference {

using namespace vantrel;
using vtest::TPicture;
using vtest::TRayHit;

// Y points down: the floor lies at y = 0 with its normal up, the cube stands on it.
const TPoint3D LightAt{-6, -7, 2};
const TPoint3D LightTarget{0, 0, 0};
const TAlphaColorF Grey = TAlphaColorF::Create(0.8f, 0.8f, 0.8f);
constexpr int Size = 96;

class ShadowReferenceGL : public vtest::ReferenceSceneGL {
protected:
  TVantrelLambertMaterialSource* LitSource() {
    auto* source = Make<TVantrelLambertMaterialSource>();
    source->SetDiffuse(Grey.ToAlphaColor());
    source->SetAmbient(0xFF000000);
    return source;
  }
  // The standard scene; the floor's material (Receiver) reads a shadow map by AMethod once a pass
  // is linked to it.
  void BuildScene(TVantrelShadowMethod AMethod) {
    MakeViewport(Size, Size, 0xFF000000);
    LookAt({0, -7, -8}, {0, 0, 0});
    Receiver = LitSource();
    Receiver->SetShadows(true);
    Receiver->SetShadowMethod(AMethod);
    // A flat square in the plane y = 0, facing up.
    Floor = AddQuad({0, 0, 0}, {0, -1, 0}, 8, Receiver);
    Cube = AddCube({0, -0.75f, 0}, {1.5f, 1.5f, 1.5f}, LitSource());
    Light = AddLight(ui::TLightType::Directional, LightAt, LightTarget);
  }
  // The floor pixels the camera sees away from every silhouette, and for each whether the ray
  // from its floor point towards the light view's eye, ALightView's, hits the cube.
  void CastShadows(const TMatrix3D& ALightView) {
    const std::vector<int> labels = HitLabels({Floor, Cube});
    const vtest::TMask interior = vtest::Interior(labels, Size, Size);
    const TPoint3D eye = ALightView.EyePosition();
    OnFloor.assign(labels.size(), false);
    Shadowed.assign(labels.size(), false);
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x) {
        const size_t i = size_t(y) * Size + size_t(x);
        if (labels[i] != 0 || !interior[i])
          continue;
        TPoint3D origin, direction;
        CameraRay(x, y, origin, direction);
        const TRayHit hit = Rays().Cast(origin, direction);
        if (!hit.Hit)
          continue;
        OnFloor[i] = true;
        Shadowed[i] = Rays().Cast(hit.Point, (eye - hit.Point).Normalize(), 1e-3f).Mesh == Cube;
      }
  }
  // The lit floor's colour: the diffuse colour times Lambert's cosine of the light.
  float LitLuma() const {
    return vtest::Luma(Grey) * vtest::LambertTerm({0, -1, 0}, (LightAt - LightTarget).Normalize());
  }
  // Whether any, or all, floor pixels within AReach of (AX, AY) are in the cast shadow (pixels off
  // the picture count as unshadowed).
  bool AnyShadowed(int AX, int AY, int AReach) const {
    for (int dy = -AReach; dy <= AReach; ++dy)
      for (int dx = -AReach; dx <= AReach; ++dx) {
        const int x = AX + dx, y = AY + dy;
        if (x >= 0 && y >= 0 && x < Size && y < Size && Shadowed[size_t(y) * Size + size_t(x)])
          return true;
      }
    return false;
  }
  bool AllShadowed(int AX, int AY, int AReach) const {
    for (int dy = -AReach; dy <= AReach; ++dy)
      for (int dx = -AReach; dx <= AReach; ++dx) {
        const int x = AX + dx, y = AY + dy;
        if (x < 0 || y < 0 || x >= Size || y >= Size || !Shadowed[size_t(y) * Size + size_t(x)])
          return false;
      }
    return true;
  }
  int Count(const vtest::TMask& AMask) const {
    int n = 0;
    for (const bool b : AMask)
      n += b;
    return n;
  }

  TVantrelLambertMaterialSource* Receiver = nullptr;
  TVantrelMesh* Floor = nullptr;
  TVantrelCube* Cube = nullptr;
  TVantrelLight* Light = nullptr;
  vtest::TMask OnFloor, Shadowed;
};

// Metric: a floor pixel counts as shadowed when its luma is below 3/4 of the lit floor's; that
// mask agrees with the cast shadow on 97 % of the floor's interior pixels away from the shadow's
// outline (2 pixels, the map's aliasing), and the cast shadow covers at least 40 of them.
TEST_F(ShadowReferenceGL, TheCubesShadowMapShadowFallsWhereTheRaysSayWithTheDefaultPlanes) {
  BuildScene(TVantrelShadowMethod::ShadowMapping);
  // Owned by the scene host and linked afterwards, as a form links it.
  auto* store = Make<TVantrelRenderPassSMStoreDepth>();
  store->SetId("Shadow");
  store->SetViewport(FViewport);
  store->SetLight(Light);
  Receiver->SetShadowMapPass(0, store);
  ASSERT_EQ(FViewport->GetNearPlane(), 0.1f);
  ASSERT_EQ(FViewport->GetFarPlane(), 10000.0f);
  EXPECT_EQ(store->GetViewportSize(), (TPoint{1024, 1024})) << "the map keeps its size when linked later";

  // One render serves, and the next one is the same picture.
  const TPicture picture = Render();
  SavePicture(picture, "Shadow map");
  EXPECT_TRUE(Render().Pixels == picture.Pixels) << "the second frame shows what the first does";
  ASSERT_NE(store->GetOutputTexture(), nullptr);
  EXPECT_EQ(store->GetOutputTexture()->Width(), 1024);
  EXPECT_EQ(store->GetOutputTexture()->Height(), 1024);

  CastShadows(store->GetViewMatrix(store->GetRenderPassContext()));
  ASSERT_GE(Count(Shadowed), 40);
  vtest::TMask drawn(OnFloor.size()), cast(OnFloor.size());
  int floor = 0;
  for (int y = 0; y < Size; ++y)
    for (int x = 0; x < Size; ++x) {
      const size_t i = size_t(y) * Size + size_t(x);
      if (!OnFloor[i] || (AnyShadowed(x, y, 2) && !AllShadowed(x, y, 2)))
        continue;
      drawn[size_t(floor)] = vtest::Luma(picture.Pixels[i]) < 0.75f * LitLuma();
      cast[size_t(floor)] = Shadowed[i];
      ++floor;
    }
  drawn.resize(size_t(floor));
  cast.resize(size_t(floor));
  EXPECT_GT(vtest::MaskAgreement(drawn, cast), 0.97);
}

// A light behind the camera, outside its view, is moved along its direction onto the view before
// the map is drawn. Metric: the first frame's map matrix is every later frame's (within 1e-5), and
// later frames are the same picture.
TEST_F(ShadowReferenceGL, TheFirstFrameHasTheShadowOfEveryLaterFrame) {
  MakeViewport(Size, Size, 0xFF000000);
  auto* receiver = LitSource();
  receiver->SetShadows(true);
  LookAt({3, -2, -5}, {0, 0, 1});
  AddCube({0, 0, 2}, {10, 8, 0.1f}, receiver);
  AddCube({0, 0, 0}, {1, 1, 1}, LitSource());
  TVantrelLight* light = AddLight(ui::TLightType::Directional, {0, 0, -6}, {0, 0, 1});
  auto* store = Make<TVantrelRenderPassSMStoreDepth>();
  store->SetViewport(FViewport);
  store->SetLight(light);
  receiver->SetShadowMapPass(0, store);

  // The very first frame on its own (the harness's Render shows the form first, which paints one).
  FViewport->RenderFrame();
  const TMatrix3D firstMap = store->GetTextureMatrix(nullptr, false);
  const TPicture second = Render();
  const TMatrix3D laterMap = store->GetTextureMatrix(nullptr, false);
  EXPECT_TRUE(Render().Pixels == second.Pixels) << "every later frame is the same picture";
  const float* a = &firstMap.m11;
  const float* b = &laterMap.m11;
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(a[i], b[i], 1e-5f) << "the map's matrix, element " << i;
}

// Metric: every floor pixel with no cast-shadowed pixel within the blur's reach (13 pixels) within
// 0.06 of the lit luma; the shadow's core (11 x 11 all cast, clear of the penumbra's gradient)
// below half the lit luma, standard deviation under 0.03; drawn darker than half the lit luma
// where the rays cast the shadow on 95 %
// of the floor 2 pixels away from the outline; at least 100 penumbra pixels (0.1 to 0.9 of lit).
//
// The blur's Gaussian (sigma 7 steps of BlurAmount 5 texels, 35 texels of the 1024 map) spreads the
// outline over 2.5 sigma, about 0.6 floor units or 13 pixels here. Blurred moments mixing a share a
// of the occluder give the receiver 1 - a of the light, so half the lit luma falls on the outline.
TEST_F(ShadowReferenceGL, AVarianceShadowIsTheCubesSoftShadowAndNothingElse) {
  BuildScene(TVantrelShadowMethod::VarianceShadowMapping);
  auto* store = Make<TVantrelRenderPassVSMStoreDepth>();
  store->SetId("VSMStore");
  store->SetViewport(FViewport);
  store->SetLight(Light);
  auto* blur = Make<TVantrelRenderPassVSMBlur>();
  blur->SetId("VSMBlur");
  blur->SetViewport(FViewport);
  blur->SetVSMStoreDepth(store);
  Receiver->SetShadowMapPass(0, blur);

  Render();
  const TPicture picture = Render();
  SavePicture(picture, "Variance shadow map");

  CastShadows(store->GetViewMatrix(store->GetRenderPassContext()));
  constexpr int Reach = 13;
  double worstLit = 0;
  std::vector<float> core;
  vtest::TMask drawn, cast;
  int penumbra = 0;
  for (int y = 0; y < Size; ++y)
    for (int x = 0; x < Size; ++x) {
      const size_t i = size_t(y) * Size + size_t(x);
      if (!OnFloor[i])
        continue;
      const float luma = vtest::Luma(picture.Pixels[i]);
      if (!AnyShadowed(x, y, Reach))
        worstLit = std::max(worstLit, double(std::fabs(luma - LitLuma())));
      else if (AllShadowed(x, y, 5))
        core.push_back(luma);
      if (!AnyShadowed(x, y, 2) || AllShadowed(x, y, 2)) {
        drawn.push_back(luma < 0.5f * LitLuma());
        cast.push_back(Shadowed[i]);
      }
      penumbra += luma > 0.1f * LitLuma() && luma < 0.9f * LitLuma();
    }
  EXPECT_LT(worstLit, 0.06) << "the lit floor is even";
  ASSERT_GE(core.size(), 10u);
  double mean = 0;
  for (const float v : core)
    mean += v;
  mean /= double(core.size());
  double spread = 0;
  for (const float v : core)
    spread += (v - mean) * (v - mean);
  spread = std::sqrt(spread / double(core.size()));
  EXPECT_LT(mean, 0.5 * LitLuma()) << "the shadow's core is dark";
  EXPECT_LT(spread, 0.03) << "and even";
  EXPECT_GT(vtest::MaskAgreement(drawn, cast), 0.95) << "the half-lit outline is the cast one";
  EXPECT_GE(penumbra, 100) << "the edge is soft";
}

} // namespace shadowreference
