#pragma once
// What the effect tests compare drawn pixels with: the CPU model's colours as bytes, an RGB
// comparison that leaves alpha out, the shadow map's bias matrix and a directional light.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "context/Vantrel.Context.Types.h"
#include "rtl/math3d.h"
#include "shading_reference.h"
#include "support/gl_fixture.h"

namespace vtest {

inline TRGBA8 ToRGBA8(double AR, double AG, double AB) {
  auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return {byte(AR), byte(AG), byte(AB), 255};
}

inline TRGBA8 ToRGBA8(const vref::TVec3& AColor) {
  return ToRGBA8(AColor.X, AColor.Y, AColor.Z);
}

// The RGB of a probe, the alpha left out.
inline ::testing::AssertionResult RGBNear(TRGBA8 AActual, TRGBA8 AExpected) {
  AActual.A = AExpected.A = 255;
  return ColorNear(AActual, AExpected, 2);
}

// The matrix that takes clip coordinates to shadow map coordinates, with AZTranslation as the
// depth offset.
inline rtl::TMatrix3D BiasMatrix(float AZTranslation) {
  rtl::TMatrix3D m = rtl::TMatrix3D::Identity();
  m.m11 = m.m22 = 0.5f;
  m.m33 = 0;
  m.m41 = m.m42 = 0.5f;
  m.m43 = AZTranslation;
  return m;
}

// A light from ADegrees about the Y axis (0 shines down -Z) with a grey diffuse colour of ADiffuse.
inline vantrel::TVantrelShaderLight DirectionalLight(double ADegrees, float ADiffuse = 1) {
  vantrel::TVantrelShaderLight light{};
  const double r = ADegrees * M_PI / 180.0;
  light.LightType = 0;
  light.Direction = {static_cast<float>(-std::sin(r)), 0, static_cast<float>(-std::cos(r)), 0};
  light.Diffuse = {ADiffuse, ADiffuse, ADiffuse, 1};
  light.Intensity = 1;
  light.Enabled = 1;
  return light;
}

} // namespace vtest
