// Reference scenes of the frame as a whole: what picking answers under each pixel, the FXAA pass
// against the filter computed on the CPU from the unfiltered frame, and the emissive blur's glow
// around an emissive box against the radial sum computed on the CPU.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "materials/Vantrel.Material.Default.h"
#include "rendering/Vantrel.Viewport.h"
#include "scene/Vantrel.Cube.h"
#include "scene/Vantrel.Light.h"
#include "scene/Vantrel.Mesh.h"
#include "support/reference_scene.h"

// The folder's files compile together: each keeps its names in a namespace of its own.
namespace frame_scenes {
namespace {

using namespace vantrel;
using vtest::TPicture;
using vtest::TRayHit;

class FrameReferenceGL : public vtest::ReferenceSceneGL {
protected:
  // Two boxes and a sphere at different depths, overlapping on screen.
  std::vector<TVantrelMesh*> Objects() {
    return {AddCube({-0.8f, 0.2f, 1}, {1.6f, 1.6f, 1.6f}, FlatColour(0xFFFF0000)),
            AddCube({0.9f, -0.4f, 0}, {1.2f, 1.2f, 1.2f}, FlatColour(0xFF00FF00)),
            AddSphere({0.2f, 0.6f, -1}, 0.7f, FlatColour(0xFF0000FF))};
  }
  // A unit box at the origin that is white emissive and nothing else.
  TVantrelCube* EmissiveBox() {
    auto* source = Make<TVantrelDefaultMaterialSource>();
    source->SetUseLighting(false);
    source->SetDiffuse(0xFF000000);
    source->SetAmbient(0xFF000000);
    source->SetSpecular(0xFF000000);
    source->SetEmissive(0xFFFFFFFF);
    return AddCube({0, 0, 0}, {1, 1, 1}, source);
  }
};

// AInput read as a texture at (AU, AV) in pixels: bilinear between the texel centres at
// (i + 0.5), clamped to the edges. The picture's rows run from the top as the texture's do from
// the bottom; the filters below are symmetric in y, so that flip changes nothing.
TAlphaColorF Tap(const TPicture& AInput, float AU, float AV) {
  const float fx = std::clamp(AU - 0.5f, 0.0f, float(AInput.Width - 1));
  const float fy = std::clamp(AV - 0.5f, 0.0f, float(AInput.Height - 1));
  const int x0 = int(fx), y0 = int(fy);
  const int x1 = std::min(x0 + 1, AInput.Width - 1), y1 = std::min(y0 + 1, AInput.Height - 1);
  const float tx = fx - float(x0), ty = fy - float(y0);
  const auto mix = [](const TAlphaColorF& A, const TAlphaColorF& B, float T) {
    return TAlphaColorF::Create(A.R + (B.R - A.R) * T, A.G + (B.G - A.G) * T, A.B + (B.B - A.B) * T,
                                A.A + (B.A - A.A) * T);
  };
  return mix(mix(AInput.At(x0, y0), AInput.At(x1, y0), tx), mix(AInput.At(x0, y1), AInput.At(x1, y1), tx),
             ty);
}

// The FXAA filter of one pixel of AInput.
TAlphaColorF Fxaa(const TPicture& AInput, int AX, int AY) {
  const auto tap = [&](float AU, float AV) { return Tap(AInput, AU, AV); };
  const auto luma = [](const TAlphaColorF& C) { return C.R * 0.299f + C.G * 0.587f + C.B * 0.114f; };
  const float u = float(AX) + 0.5f, v = float(AY) + 0.5f;
  const TAlphaColorF nw = tap(u - 1, v - 1), ne = tap(u + 1, v - 1), sw = tap(u - 1, v + 1),
                     se = tap(u + 1, v + 1), m = tap(u, v);
  const float lNW = luma(nw), lNE = luma(ne), lSW = luma(sw), lSE = luma(se), lM = luma(m);
  const float lMin = std::min({lM, lNW, lNE, lSW, lSE}), lMax = std::max({lM, lNW, lNE, lSW, lSE});
  // The texture's y runs upwards: its NW/NE are the picture's lower row, which flips dir.y.
  float dx = -((lNW + lNE) - (lSW + lSE)), dy = (lNW + lSW) - (lNE + lSE);
  const float reduce = std::max((lNW + lNE + lSW + lSE) * (0.25f / 8), 1.0f / 128);
  const float rcp = 1.0f / (std::min(std::abs(dx), std::abs(dy)) + reduce);
  dx = std::clamp(dx * rcp, -8.0f, 8.0f);
  dy = std::clamp(dy * rcp, -8.0f, 8.0f);
  const auto along = [&](float AT) { return tap(u + dx * AT, v + dy * AT); };
  const auto add = [](const TAlphaColorF& A, const TAlphaColorF& B, float S) {
    return TAlphaColorF::Create((A.R + B.R) * S, (A.G + B.G) * S, (A.B + B.B) * S, (A.A + B.A) * S);
  };
  const TAlphaColorF a = add(along(1.0f / 3 - 0.5f), along(2.0f / 3 - 0.5f), 0.5f);
  const TAlphaColorF outer = add(along(-0.5f), along(0.5f), 0.25f);
  const TAlphaColorF b = TAlphaColorF::Create(a.R * 0.5f + outer.R, a.G * 0.5f + outer.G,
                                              a.B * 0.5f + outer.B, a.A * 0.5f + outer.A);
  const float lB = luma(b);
  return lB < lMin || lB > lMax ? a : b;
}

// Metric: ObjectAtPoint at each pixel centre names the object the camera ray hits first (or the
// viewport) on all interior pixels, away from the silhouettes.
TEST_F(FrameReferenceGL, PickingNamesTheFirstObjectUnderEachPixel) {
  MakeViewport(48, 48);
  LookAt({0, 0, -6}, {0, 0, 0});
  const std::vector<TVantrelMesh*> objects = Objects();
  // Meshes answer picking once their hit test is on.
  for (TVantrelMesh* object : objects)
    object->SetHitTest(true);
  SavePicture(Render(), "Picking scene");
  const std::vector<int> labels = HitLabels(objects);
  const vtest::TMask interior = vtest::Interior(labels, 48, 48);
  int wrong = 0, checked = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      const size_t i = size_t(y) * 48 + size_t(x);
      if (!interior[i])
        continue;
      ++checked;
      IControl* picked = FViewport->ObjectAtPoint({float(x) + 0.5f, float(y) + 0.5f});
      IControl* expected = labels[i] < 0 ? static_cast<IControl*>(FViewport)
                                         : static_cast<IControl*>(objects[size_t(labels[i])]);
      wrong += picked != expected;
    }
  EXPECT_GT(checked, 1000);
  EXPECT_EQ(wrong, 0);
}

// Metric, per scene: the frame with FXAA 1 against the filter applied on the CPU to the frame with
// FXAA 0: the mean of the largest channel error below 0.01 over the whole frame and over the
// pixels the filter moves by more than 0.02 (measured 0.0012 there). Pure blue is dark to the
// filter (luma 0.114): around a blue box turned off the pixel grid the smallest direction
// reduction decides how far along each shallow edge the filter reaches.
TEST_F(FrameReferenceGL, FxaaSmoothsTheFrameAsItsFilterSays) {
  const struct {
    const char* Name;
    const char* Picture; // the label on the contact sheet, if any
    std::function<void()> Build;
  } scenes[] = {
      {"bright objects", "FXAA", [&] { Objects(); }},
      {"a blue box turned off the grid", nullptr,
       [&] {
         AddCube({0, 0, 0}, {2.6f, 1.6f, 1}, FlatColour(0xFF0000FF))
             ->SetQuaternion(TQuaternion3D::Create({0, 0, 1}, 0.15f));
       }},
  };
  for (const auto& scene : scenes) {
    SCOPED_TRACE(scene.Name);
    MakeViewport(48, 48);
    LookAt({0, 0, -6}, {0, 0, 0});
    scene.Build();
    FViewport->SetFXAA(0);
    const TPicture sharp = Render();
    FViewport->SetFXAA(1);
    const TPicture smooth = Render();
    if (scene.Picture)
      SavePicture(smooth, scene.Picture);
    TPicture expected = sharp;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x)
        expected.At(x, y) = Fxaa(sharp, x, y);
    const vtest::TMask all(sharp.Pixels.size(), true);
    vtest::TMask moved(sharp.Pixels.size());
    for (size_t i = 0; i < moved.size(); ++i) {
      const TAlphaColorF &a = sharp.Pixels[i], &b = expected.Pixels[i];
      moved[i] = std::max({std::abs(a.R - b.R), std::abs(a.G - b.G), std::abs(a.B - b.B)}) > 0.02f;
    }
    EXPECT_GT(vtest::MeanError(sharp, smooth, all), 0.002) << "the filter changed nothing";
    EXPECT_LT(vtest::MeanError(smooth, expected, all), 0.01);
    EXPECT_LT(vtest::MeanError(smooth, expected, moved), 0.01);
  }
}

// Metric: with EmissiveBlur 4 on a 64-pixel frame the glow reaches 4 * 4 / 64 of the width: the
// backdrop pixels within 3 pixels outside the emissive box's silhouette all brighten by at least
// 0.05, and those more than 20 pixels away stay within 0.01 of the unblurred frame.
TEST_F(FrameReferenceGL, EmissiveBlurGlowsAroundAnEmissiveBox) {
  MakeViewport(64, 64);
  LookAt({0, 0, -6}, {0, 0, 0});
  TVantrelCube* box = EmissiveBox();
  FViewport->SetEmissiveBlur(0);
  const TPicture plain = Render();
  FViewport->SetEmissiveBlur(4);
  const TPicture glowing = Render();
  SavePicture(glowing, "Emissive blur");
  const std::vector<int> labels = HitLabels({box});
  int nearChecked = 0, farChecked = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      if (labels[size_t(y) * 64 + size_t(x)] == 0)
        continue;
      int distance = 99;
      for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u)
          if (labels[size_t(v) * 64 + size_t(u)] == 0)
            distance = std::min(distance, std::max(std::abs(u - x), std::abs(v - y)));
      const float gain = vtest::Luma(glowing.At(x, y)) - vtest::Luma(plain.At(x, y));
      if (distance <= 3) {
        ++nearChecked;
        EXPECT_GT(gain, 0.05f) << x << ", " << y;
      } else if (distance > 20) {
        ++farChecked;
        EXPECT_LT(std::abs(gain), 0.01f) << x << ", " << y;
      }
    }
  EXPECT_GT(nearChecked, 20);
  EXPECT_GT(farChecked, 20);
}

// The emissive blur of one pixel of AEmissive: the pixel and 256 taps on 32 rays at every eighth
// of AReach pixels, their sum over 241, tone-mapped (ACES fit, then gamma 2.2) channel by channel.
TAlphaColorF RadialGlow(const TPicture& AEmissive, int AX, int AY, float AReach) {
  const float u = float(AX) + 0.5f, v = float(AY) + 0.5f;
  TAlphaColorF sum = AEmissive.At(AX, AY);
  for (int n = 0; n < 32; ++n) {
    const double angle = double(n) * 2 * std::numbers::pi / 32;
    for (int q = 1; q <= 8; ++q) {
      const float step = AReach * float(q) / 8;
      const TAlphaColorF tap =
          Tap(AEmissive, u + float(std::cos(angle)) * step, v + float(std::sin(angle)) * step);
      sum = TAlphaColorF::Create(sum.R + tap.R, sum.G + tap.G, sum.B + tap.B, 1);
    }
  }
  const auto tone = [](float AValue) {
    const float c = AValue / 241;
    return std::pow(std::clamp(c * (2.51f * c + 0.03f) / (c * (2.43f * c + 0.59f) + 0.14f), 0.0f, 1.0f),
                    1 / 2.2f);
  };
  return TAlphaColorF::Create(tone(sum.R), tone(sum.G), tone(sum.B), 1);
}

// Metric, per blur amount: the frame with the blur against the frame without it plus the CPU's
// radial sum of the emissive image (white where the camera rays hit the box, the reach 4 pixels
// per step of the amount): the mean luma error over the backdrop below 0.005, and no backdrop pixel
// off by more than 0.02 (measured 0.0006 and 0.002). FXAA is off, so the frame shows the composite
// as it is.
TEST_F(FrameReferenceGL, EmissiveBlurGlowsAsItsRadialSumSays) {
  for (const int amount : {2, 5}) {
    SCOPED_TRACE(amount);
    MakeViewport(64, 64);
    LookAt({0, 0, -6}, {0, 0, 0});
    TVantrelCube* box = EmissiveBox();
    FViewport->SetFXAA(0);
    FViewport->SetEmissiveBlur(0);
    const TPicture plain = Render();
    FViewport->SetEmissiveBlur(amount);
    const TPicture glowing = Render();
    const std::vector<int> labels = HitLabels({box});
    TPicture emissive = TPicture::Filled(64, 64, TAlphaColorF::Create(0, 0, 0, 1));
    for (size_t i = 0; i < labels.size(); ++i)
      if (labels[i] == 0)
        emissive.Pixels[i] = TAlphaColorF::Create(1, 1, 1, 1);
    double sum = 0, worst = 0;
    int backdrop = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        if (labels[size_t(y) * 64 + size_t(x)] == 0)
          continue;
        const float expected =
            std::min(1.0f, vtest::Luma(plain.At(x, y)) +
                               vtest::Luma(RadialGlow(emissive, x, y, 4.0f * float(amount))));
        const double error = std::abs(vtest::Luma(glowing.At(x, y)) - expected);
        sum += error;
        worst = std::max(worst, error);
        ++backdrop;
      }
    ASSERT_GT(backdrop, 1000);
    EXPECT_LT(sum / backdrop, 0.005);
    EXPECT_LT(worst, 0.02);
  }
}

} // namespace
} // namespace frame_scenes
