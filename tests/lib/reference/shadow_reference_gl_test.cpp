// Reference scenes of shadows: a cube on a floor under one light, the viewport's default near and
// far planes, a shadow-map or variance shadow-map pass owned by the scene host as a form owns it.
// The CPU reference casts a ray from each floor point the camera sees towards the point the map
// sees the scene from, which the test computes itself from the light and the camera: the light's
// position, moved along its viewing direction onto the camera's view frustum when it lies outside
// it. The floor point is in the cube's shadow when that ray hits the cube.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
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
const TPoint3D CameraAt{0, -7, -8};
const TAlphaColorF Grey = TAlphaColorF::Create(0.8f, 0.8f, 0.8f);
constexpr int Size = 96;
constexpr float CameraAngle = 45;

// One scene: the camera, the floor's and the cube's sizes, and the light.
struct TShadowScene {
  const char* Name;
  TPoint3D Camera = CameraAt;
  float FloorSize = 8;
  float CubeSize = 1.5f;
  ui::TLightType LightType = ui::TLightType::Directional;
  TPoint3D Light = LightAt;
  float CubeLift = 0;   // the gap between the box and the floor
  float CubeHeight = 0; // the box's height; 0: its width
};

class ShadowReferenceGL : public vtest::ReferenceSceneGL {
protected:
  TVantrelLambertMaterialSource* LitSource() {
    auto* source = Make<TVantrelLambertMaterialSource>();
    source->SetDiffuse(Grey.ToAlphaColor());
    source->SetAmbient(0xFF000000);
    return source;
  }
  // The scene; the floor's material (Receiver) reads a shadow map by AMethod once a pass is linked
  // to it. Spot lights get a cone of 40 degrees.
  void BuildScene(TVantrelShadowMethod AMethod, const TShadowScene& AScene = {"standard"}) {
    MakeViewport(Size, Size, 0xFF000000);
    FSetting = AScene;
    LookAt(AScene.Camera, LightTarget, CameraAngle);
    Receiver = LitSource();
    Receiver->SetShadows(true);
    Receiver->SetShadowMethod(AMethod);
    // A flat square in the plane y = 0, facing up.
    Floor = AddQuad({0, 0, 0}, {0, -1, 0}, AScene.FloorSize, Receiver);
    const float height = AScene.CubeHeight > 0 ? AScene.CubeHeight : AScene.CubeSize;
    Cube = AddCube({0, -height / 2 - AScene.CubeLift, 0}, {AScene.CubeSize, height, AScene.CubeSize},
                   LitSource());
    Light = AddLight(AScene.LightType, AScene.Light, LightTarget);
    if (AScene.LightType == ui::TLightType::Spot)
      Light->SetSpotCutOff(40);
  }
  // The point the map is drawn from, by the placement rule: the light's position when the camera's
  // view frustum holds it; otherwise where the ray from it along its viewing direction (a directed
  // light's direction, a point light's way to the origin) crosses the first side of the frustum it
  // lies outside of (sides in the order top, bottom, left, right, near, far); the position itself
  // when the ray does not cross that side ahead.
  TPoint3D MapEye() const {
    const TPoint3D position = FSetting.Light;
    const TPoint3D ray = FSetting.LightType == ui::TLightType::Point
                             ? (TPoint3D{0, 0, 0} - position).Normalize()
                             : (LightTarget - position).Normalize();
    const TPoint3D eye = FSetting.Camera, d = (LightTarget - eye).Normalize();
    const TPoint3D worldUp{0, -1, 0};
    const TPoint3D up = (worldUp - d * worldUp.DotProduct(d)).Normalize();
    const TPoint3D right = d.CrossProduct(up).Normalize();
    const float t = std::tan(CameraAngle * float(std::numbers::pi) / 360);
    const float nearPlane = FViewport->GetNearPlane(), farPlane = FViewport->GetFarPlane();
    // Each side as an inward normal and a point on it.
    const std::pair<TPoint3D, TPoint3D> sides[] = {{d * t - up, eye},        {d * t + up, eye},
                                                   {d * t + right, eye},     {d * t - right, eye},
                                                   {d, eye + d * nearPlane}, {d * -1, eye + d * farPlane}};
    for (const auto& [normal, point] : sides) {
      if ((position - point).DotProduct(normal) > 0)
        continue;
      const float along = ray.DotProduct(normal);
      if (std::abs(along) < 1e-6f)
        return position;
      const float s = (point - position).DotProduct(normal) / along;
      return s > 0 ? position + ray * s : position;
    }
    return position;
  }
  // The floor pixels the camera sees away from every silhouette (OnFloor), and for every floor
  // pixel whether the ray from its floor point towards AEye hits the cube (Shadowed).
  void CastShadows(const TPoint3D& AEye) {
    const std::vector<int> labels = HitLabels({Floor, Cube});
    const vtest::TMask interior = vtest::Interior(labels, Size, Size);
    OnFloor.assign(labels.size(), false);
    Shadowed.assign(labels.size(), false);
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x) {
        const size_t i = size_t(y) * Size + size_t(x);
        if (labels[i] != 0)
          continue;
        TPoint3D origin, direction;
        CameraRay(x, y, origin, direction);
        const TRayHit hit = Rays().Cast(origin, direction);
        if (!hit.Hit)
          continue;
        OnFloor[i] = interior[i];
        Shadowed[i] = Rays().Cast(hit.Point, (AEye - hit.Point).Normalize(), 1e-3f).Mesh == Cube;
      }
  }
  // The lit floor's colour under the standard scene's directional light: the diffuse colour times
  // Lambert's cosine of the light.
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
  // The scene with a pass of AMethod linked to the floor, rendered with and without the shadow.
  // The passes have no Id, which a program need not give them.
  void RenderWithAndWithout(TVantrelShadowMethod AMethod, TPicture& AWith, TPicture& AWithout) {
    if (AMethod == TVantrelShadowMethod::ShadowMapping) {
      auto* store = Make<TVantrelRenderPassSMStoreDepth>();
      store->SetViewport(FViewport);
      store->SetLight(Light);
      Receiver->SetShadowMapPass(0, store);
    } else {
      auto* store = Make<TVantrelRenderPassVSMStoreDepth>();
      store->SetViewport(FViewport);
      store->SetLight(Light);
      auto* blur = Make<TVantrelRenderPassVSMBlur>();
      blur->SetViewport(FViewport);
      blur->SetVSMStoreDepth(store);
      Receiver->SetShadowMapPass(0, blur);
    }
    AWith = Render();
    Receiver->SetShadows(false);
    AWithout = Render();
    Receiver->SetShadows(true);
  }

  TShadowScene FSetting{"standard"};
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

  CastShadows(MapEye());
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

// Metric, per scene: among the floor's interior pixels lit without the shadow (luma above 0.05)
// and away from the cast shadow's outline (2 pixels), a pixel counts as shadowed when its luma is
// below 3/4 of its luma without the shadow; that mask agrees with the cast shadow on 97 %, 90 % of
// the cast shadow is drawn and 90 % of the drawn one is cast, and the cast shadow covers at least
// 20 of the pixels. The viewport keeps its default planes (0.1 and 10000).
TEST_F(ShadowReferenceGL, ShadowsAtTheDefaultPlanesFallWhereTheRaysSay) {
  using ui::TLightType;
  // The large scene: a floor 100 units wide seen from 30 units away, a cube of 4, the light farther.
  const TPoint3D far{0, -15, -26}, farLight{-12, -14, 4};
  const TShadowScene scenes[] = {
      {"standard, directional"},
      {"standard, spot", CameraAt, 8, 1.5f, TLightType::Spot},
      {"standard, point", CameraAt, 8, 1.5f, TLightType::Point},
      {"large, directional", far, 100, 4, TLightType::Directional, farLight},
      {"large, spot", far, 100, 4, TLightType::Spot, farLight},
      {"large, point", far, 100, 4, TLightType::Point, farLight},
  };
  for (const TShadowScene& scene : scenes) {
    SCOPED_TRACE(scene.Name);
    BuildScene(TVantrelShadowMethod::ShadowMapping, scene);
    TPicture with, without;
    RenderWithAndWithout(TVantrelShadowMethod::ShadowMapping, with, without);
    SavePicture(with, std::string("Shadow map, ") + scene.Name);
    ASSERT_EQ(FViewport->GetNearPlane(), 0.1f);
    ASSERT_EQ(FViewport->GetFarPlane(), 10000.0f);
    CastShadows(MapEye());
    vtest::TMask drawn, cast;
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x) {
        const size_t i = size_t(y) * Size + size_t(x);
        const float lit = vtest::Luma(without.Pixels[i]);
        if (!OnFloor[i] || lit < 0.05f || (AnyShadowed(x, y, 2) && !AllShadowed(x, y, 2)))
          continue;
        drawn.push_back(vtest::Luma(with.Pixels[i]) < 0.75f * lit);
        cast.push_back(Shadowed[i]);
      }
    EXPECT_GE(Count(cast), 20) << "the scene casts a shadow to judge";
    EXPECT_GT(vtest::MaskAgreement(drawn, cast), 0.97);
    int both = 0;
    for (size_t i = 0; i < drawn.size(); ++i)
      both += drawn[i] && cast[i];
    EXPECT_GT(double(both), 0.9 * Count(cast)) << "the cast shadow is drawn";
    EXPECT_GE(double(both), 0.9 * Count(drawn)) << "the drawn shadow is cast";
  }
}

// Both shadow methods, each with its reach: how far from the cast shadow's outline its picture may
// differ (2 pixels; 13 for the variance blur).
struct TShadowMethodRow {
  const char* Name;
  TVantrelShadowMethod Method;
  int Reach;
};
constexpr TShadowMethodRow ShadowMethods[] = {{"depth comparison", TVantrelShadowMethod::ShadowMapping, 2},
                                              {"variance", TVantrelShadowMethod::VarianceShadowMapping, 13}};

// Metric, per light placement and shadow method: no floor pixel lit without the shadow (luma above
// 0.05) and farther than the method's reach (2 pixels; 13 for the variance blur) from the cast
// shadow is drawn darker than 0.9 of its luma without the shadow.
TEST_F(ShadowReferenceGL, NoFloorPixelIsDarkenedWhereNothingCastsAShadow) {
  using ui::TLightType;
  const TShadowScene scenes[] = {
      {"above", CameraAt, 8, 1.5f, TLightType::Directional, {1, -12, 1}},
      {"beside", CameraAt, 8, 1.5f, TLightType::Directional, {12, -3, 0}},
      {"behind the camera", CameraAt, 8, 1.5f, TLightType::Directional, {0, -9, -14}},
      {"spot behind the camera", CameraAt, 8, 1.5f, TLightType::Spot, {0, -9, -14}},
  };
  for (const TShadowMethodRow& method : ShadowMethods)
    for (const TShadowScene& scene : scenes) {
      SCOPED_TRACE(std::string(method.Name) + ", light " + scene.Name);
      BuildScene(method.Method, scene);
      TPicture with, without;
      RenderWithAndWithout(method.Method, with, without);
      CastShadows(MapEye());
      int judged = 0, darkened = 0;
      for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) {
          const size_t i = size_t(y) * Size + size_t(x);
          const float lit = vtest::Luma(without.Pixels[i]);
          if (!OnFloor[i] || lit < 0.05f || AnyShadowed(x, y, method.Reach))
            continue;
          ++judged;
          darkened += vtest::Luma(with.Pixels[i]) < 0.9f * lit;
        }
      EXPECT_GT(judged, 500);
      EXPECT_EQ(darkened, 0) << "of " << judged << " floor pixels where nothing casts a shadow";
    }
}

// The standard scene lit by two or three lights of different kinds, the map drawn from one of
// them; each light is a third as bright, so the floor stays below white. Metric, per scene and
// method, over the floor's interior pixels lit without the shadow (luma above 0.05):
// - away from the cast shadow's outline (2 pixels), a pixel counts as shadowed when its luma is
//   below 3/4 of its luma without the shadow; 90 % of the cast shadow is drawn and 90 % of the
//   drawn one is cast;
// - no pixel farther than the method's reach (2 pixels; 13 for the variance blur) from the cast
//   shadow is darker than 0.9 of its luma without it;
// - the share of its light each pixel keeps (luma with the shadow over luma without) is, on
//   average within 0.005, the share it keeps under the map's light alone;
// - the pixels keeping less than 3/4 of their light are those that do so under the map's light
//   alone (intersection over union at least 0.9), and at most 5 % of the latter keep 0.1 more.
// A light below the floor, or grazing it, lights little or none of the floor, yet the depth bias
// its direction gives (near 0.1 or 0.05) took the shadow of a plate hovering just above the floor.
// The map's light is listed first, or after the others. Two unturned point lights share type and
// direction: the one below the floor, listed first, is told from the map's by its place.
TEST_F(ShadowReferenceGL, SeveralLightsKeepTheMapsShadow) {
  using ui::TLightType;
  struct TOtherLight {
    TLightType Type;
    TPoint3D At;
    bool Unturned = false; // not turned (shining along +Z), else aimed at the light target
  };
  const TPoint3D directionalAt = LightAt, spotAt{5, -8, 1}, pointAt{-2, -6, 4};
  const TOtherLight directional{TLightType::Directional, directionalAt}, spot{TLightType::Spot, spotAt},
      point{TLightType::Point, pointAt}, pointBelow{TLightType::Point, {-2, 3, 1}},
      grazing{TLightType::Directional, {-12, -0.6f, 2}},
      unturnedPointBelow{TLightType::Point, {6, 3, 1}, true};
  // A plate 3 wide and 0.1 thick hovering 0.2 above the floor, under a low spot (or point light):
  // its shadow lies a short way below the plate's top, where a depth bias near 0.1 (a light below
  // the floor) or 0.05 (a grazing one) loses it.
  const auto plate = [](const char* AName, TLightType AType = TLightType::Spot) {
    return TShadowScene{AName, CameraAt, 8, 3, AType, {6, -3, 1}, 0.2f, 0.1f};
  };
  const struct {
    TShadowScene Scene;
    std::vector<TOtherLight> Others;
    bool MapLightLast = false;
    bool MapLightUnturned = false;
  } scenes[] = {
      {plate("plate, spot's map, with a point light below the floor"), {pointBelow}},
      {plate("plate, spot's map, with a grazing directional light"), {grazing}},
      {plate("plate, spot's map listed last, with a point light below the floor"), {pointBelow}, true},
      {plate("plate, spot's map listed last, with a grazing directional light"), {grazing}, true},
      {plate("plate, unturned point light's map listed last, with an unturned point light below the floor",
             TLightType::Point),
       {unturnedPointBelow},
       true,
       true},
      {{"spot's map, with a directional light", CameraAt, 8, 1.5f, TLightType::Spot, spotAt}, {directional}},
      {{"spot's map, with a directional and a point light", CameraAt, 8, 1.5f, TLightType::Spot, spotAt},
       {directional, point}},
      {{"directional light's map, with a spot and a point light"}, {spot, point}},
      {{"point light's map, with a directional and a spot light", CameraAt, 8, 1.5f, TLightType::Point,
        pointAt},
       {directional, spot}},
  };
  for (const TShadowMethodRow& method : ShadowMethods)
    for (const auto& [scene, others, mapLightLast, mapLightUnturned] : scenes) {
      SCOPED_TRACE(std::string(method.Name) + ", " + scene.Name);
      BuildScene(method.Method, scene);
      const TAlphaColor third = 0xFF555555;
      Light->SetColor(third);
      std::vector<TVantrelLight*> added;
      for (const TOtherLight& other : others) {
        const TPoint3D target = other.Unturned ? other.At + TPoint3D{0, 0, 1} : LightTarget;
        added.push_back(AddLight(other.Type, other.At, target, third));
        if (other.Type == TLightType::Spot)
          added.back()->SetSpotCutOff(40);
      }
      if (mapLightUnturned)
        Light->ResetRotationAngle();
      if (mapLightLast) {
        Light->SetParent(nullptr);
        Light->SetParent(FViewport);
      }
      TPicture with, without;
      RenderWithAndWithout(method.Method, with, without);
      // The same map under its light alone, at full brightness.
      for (TVantrelLight* light : added)
        light->SetEnabled(false);
      Light->SetColor(0xFFFFFFFF);
      const TPicture alone = Render();
      Receiver->SetShadows(false);
      const TPicture aloneWithout = Render();
      Receiver->SetShadows(true);

      CastShadows(MapEye());
      vtest::TMask drawn, cast;
      int judged = 0, falselyDarkened = 0, shadowedAlone = 0, shadowedBoth = 0, shadowedEither = 0,
          lighter = 0;
      double shareError = 0;
      for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) {
          const size_t i = size_t(y) * Size + size_t(x);
          const float lit = vtest::Luma(without.Pixels[i]), luma = vtest::Luma(with.Pixels[i]);
          const float litAlone = vtest::Luma(aloneWithout.Pixels[i]);
          if (!OnFloor[i] || lit < 0.05f || litAlone < 0.05f)
            continue;
          ++judged;
          const float share = luma / lit, shareAlone = vtest::Luma(alone.Pixels[i]) / litAlone;
          shareError += std::abs(share - shareAlone);
          shadowedAlone += shareAlone < 0.75f;
          shadowedBoth += shareAlone < 0.75f && share < 0.75f;
          shadowedEither += shareAlone < 0.75f || share < 0.75f;
          lighter += shareAlone < 0.75f && share > shareAlone + 0.1f;
          if (!AnyShadowed(x, y, method.Reach))
            falselyDarkened += luma < 0.9f * lit;
          if (AnyShadowed(x, y, 2) && !AllShadowed(x, y, 2))
            continue;
          drawn.push_back(luma < 0.75f * lit);
          cast.push_back(Shadowed[i]);
        }
      ASSERT_GE(Count(cast), 20) << "the scene casts a shadow to judge";
      int both = 0;
      for (size_t i = 0; i < drawn.size(); ++i)
        both += drawn[i] && cast[i];
      EXPECT_GE(double(both), 0.9 * Count(cast)) << "the cast shadow is drawn";
      EXPECT_GE(double(both), 0.9 * Count(drawn)) << "the drawn shadow is cast";
      EXPECT_EQ(falselyDarkened, 0) << "floor pixels darkened where nothing casts a shadow";
      EXPECT_LT(shareError / judged, 0.005) << "the shadow is the one the map's light alone gives";
      EXPECT_GE(shadowedBoth, 0.9 * shadowedEither) << "the shadow is where the map's light alone puts it";
      EXPECT_LE(lighter, 0.05 * shadowedAlone)
          << "of " << shadowedAlone << " pixels the map's light alone shadows";
    }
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
// of the floor 2 pixels away from the outline; at least 300 penumbra pixels (0.1 to 0.9 of lit:
// measured 518; a blur one fifth as wide gives 135).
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

  CastShadows(MapEye());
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
  EXPECT_GE(penumbra, 300) << "the edge is as soft as the blur's width";
}

} // namespace shadowreference
