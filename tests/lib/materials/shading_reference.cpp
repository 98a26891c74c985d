/*
 * Computes the material's shading formulas on the CPU in double precision, one free function per
 * effect. Nearly every function is a pure formula over its arguments: the Fresnel, GGX, sheen and
 * image-based lighting terms, an integer-selected tone-map operator, fog, two shadow tests, a
 * parallax search and a translucency weight. Helpers in the anonymous namespace, such as Clamp01,
 * Map, Gamma, Hill and LumaReinhard, serve ToneMap and ShadePBR. ShadePBR ties the pieces
 * together: it sums BRDFLambertian and BRDFSpecularGGX over the fragment's lights, adds ambient
 * and optional constant radiance, then tone-maps or gamma-corrects the result.
 */
#include "shading_reference.h"

#include <algorithm>
#include <cmath>

namespace vref {

namespace {

constexpr double Pi = 3.141592653589793;
constexpr double Epsilon = 0.002;
// Gamma raises each channel to this power, so 0.5 becomes about 0.73.
constexpr double InvGamma = 1.0 / 2.2;

double Clamp01(double AValue) {
  return std::clamp(AValue, 0.0, 1.0);
}

// Applies AFunction to each channel on its own, so every curve below acts per channel.
TVec3 Map(const TVec3& AValue, const std::function<double(double)>& AFunction) {
  return {AFunction(AValue.X), AFunction(AValue.Y), AFunction(AValue.Z)};
}

TVec3 Splat(double AValue) {
  return {AValue, AValue, AValue};
}

TVec3 Gamma(const TVec3& AValue) {
  return Map(AValue, [](double c) { return std::pow(c, InvGamma); });
}

// Clamped to 0 .. 1: c = 0 gives 0 and c = 1 gives 2.54 / 3.16 ≈ 0.80.
double Narkowicz(double c) {
  return Clamp01((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14));
}

// Not clamped: c = 0 gives about -0.00038, and Hill's final clamp removes it.
double RRTAndODTFit(double c) {
  return (c * (c + 0.0245786) - 0.000090537) / (c * (0.983729 * c + 0.4329510) + 0.238081);
}

// The two fitted matrices, row by row (the text's column-major constructor transposed).
TVec3 Multiply(const double AMatrix[3][3], const TVec3& AValue) {
  return {AMatrix[0][0] * AValue.X + AMatrix[0][1] * AValue.Y + AMatrix[0][2] * AValue.Z,
          AMatrix[1][0] * AValue.X + AMatrix[1][1] * AValue.Y + AMatrix[1][2] * AValue.Z,
          AMatrix[2][0] * AValue.X + AMatrix[2][1] * AValue.Y + AMatrix[2][2] * AValue.Z};
}

// The colour passes through the input matrix, the per-channel fit and the output matrix in turn.
// Only the final result is clamped, so negative intermediates carry through.
TVec3 Hill(const TVec3& AColor) {
  static const double input[3][3] = {
      {0.59719, 0.35458, 0.04823}, {0.07600, 0.90834, 0.01566}, {0.02840, 0.13383, 0.83777}};
  static const double output[3][3] = {
      {1.60475, -0.53108, -0.07367}, {-0.10208, 1.10813, -0.00605}, {-0.00327, -0.07276, 1.07602}};
  return Map(Multiply(output, Map(Multiply(input, AColor), RRTAndODTFit)), Clamp01);
}

// At x = 0 the first term equals E / F, so the curve starts at exactly 0.
double Uncharted2Curve(double x) {
  const double A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
  return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
}

// Maps the luma alone and scales the colour by mapped / luma, which keeps the ratios between
// channels. A luma of zero or below returns black instead of dividing by it.
TVec3 LumaReinhard(const TVec3& AColor, double AExposure, double AWhite) {
  const TVec3 color = AColor * AExposure;
  const double luma = color.Dot({0.2126, 0.7152, 0.0722});
  if (luma <= 0)
    return {};
  // With a white point, luma equal to AWhite maps to 1: luma 2 and white 2 give 2 · 1.5 / 3 = 1.
  // Without one, luma 1 maps to 0.5.
  const double mapped = AWhite > 0 ? luma * (1 + luma / (AWhite * AWhite)) / (1 + luma) : luma / (1 + luma);
  return Gamma(color * (mapped / luma));
}

} // namespace

double TVec3::Length() const {
  return std::sqrt(Dot(*this));
}

// Returns AF0 at VdotH 1 and AF90 at VdotH 0. VdotH 0.5 with F0 0.04 and F90 1 gives 0.04 + 0.96 ·
// 0.03125 = 0.07.
double FSchlick(double AF0, double AF90, double AVdotH) {
  return AF0 + (AF90 - AF0) * std::pow(Clamp01(1 - AVdotH), 5);
}

// The bound 0.9999 is a float literal in the shader; at VdotH 0 the result divides by 1 - bound, so
// the model takes the same float value.
double SchlickToF0(double AF, double AF90, double AVdotH) {
  const double x5 = std::clamp(std::pow(Clamp01(1 - AVdotH), 5), 0.0, static_cast<double>(0.9999f));
  // Solves F = F0 · (1 - x5) + F90 · x5 for F0, so it inverts FSchlick while x5 stays below the
  // bound.
  return (AF - AF90 * x5) / (1 - x5);
}

double VGGX(double ANdotL, double ANdotV, double AAlphaRoughness) {
  const double a2 = AAlphaRoughness * AAlphaRoughness;
  const double ggx = ANdotL * std::sqrt(ANdotV * ANdotV * (1 - a2) + a2) +
                     ANdotV * std::sqrt(ANdotL * ANdotL * (1 - a2) + a2);
  // Returns 0 when both cosines are 0, where the sum vanishes. With alpha 1 and both cosines 1,
  // the sum is 2 and the result is 0.25.
  return ggx > 0 ? 0.5 / ggx : 0.0;
}

double DGGX(double ANdotH, double AAlphaRoughness) {
  const double a2 = AAlphaRoughness * AAlphaRoughness;
  // At alpha 1, f is 1 for every NdotH, so the distribution is the uniform 1/π.
  const double f = ANdotH * ANdotH * (a2 - 1) + 1;
  return a2 / (Pi * f * f);
}

double ApplyIorToRoughness(double ARoughness, double AIor) {
  // The factor is 0 at IOR 1 and reaches 1 at IOR 1.5, which is what ShadePBR passes, so roughness
  // there is unchanged.
  return ARoughness * Clamp01(AIor * 2 - 2);
}

TVec3 IBLRadianceGGX(const TVec3& ASpecularLight, double ANdotV, double ARoughness, const TVec3& AF0,
                     double ASpecularWeight) {
  // Roughness 1 makes fr 0 for non-negative F0, leaving ks equal to F0.
  const TVec3 fr = Map(AF0, [&](double f0) { return std::max(1 - ARoughness, f0) - f0; });
  const TVec3 ks = AF0 + fr * std::pow(Clamp01(1 - ANdotV), 5);
  return ASpecularLight * ks * ASpecularWeight;
}

TVec3 IBLRadianceLambertian(const TVec3& AIrradiance, double ANdotV, double ARoughness, const TVec3& ADiffuse,
                            const TVec3& AF0, double ASpecularWeight) {
  const TVec3 fr = Map(AF0, [&](double f0) { return std::max(1 - ARoughness, f0) - f0; });
  const TVec3 ks = AF0 + fr * std::pow(Clamp01(1 - ANdotV), 5);
  const TVec3 fssEss = ks * ASpecularWeight;
  // The mean Fresnel F0 + (1 - F0) / 21: for F0 0.04 it is 0.04 + 0.96 / 21 ≈ 0.086.
  const TVec3 fAvg = (AF0 + (Splat(1) - AF0) / 21.0) * ASpecularWeight;
  const TVec3 fmsEms = {fssEss.X * fAvg.X / (1 - fAvg.X), fssEss.Y * fAvg.Y / (1 - fAvg.Y),
                        fssEss.Z * fAvg.Z / (1 - fAvg.Z)};
  // The diffuse term loses the single-scattered fraction and gains back the multiple-scattered
  // energy.
  const TVec3 kd = ADiffuse * (Splat(1) - fssEss + fmsEms);
  return (fmsEms + kd) * AIrradiance;
}

double LambdaSheenNumericHelper(double AX, double AAlphaG) {
  const double t = (1 - AAlphaG) * (1 - AAlphaG);
  // t = 0 when AAlphaG is 1, selecting the first fitted set, and t = 1 when AAlphaG is 0,
  // selecting the second.
  auto mix = [t](double a, double b) { return a + (b - a) * t; };
  const double a = mix(21.5473, 25.3245), b = mix(3.82987, 3.32435), c = mix(0.19823, 0.16801),
               d = mix(-1.97760, -1.27393), e = mix(-4.32054, -4.85967);
  return a / (1 + b * std::pow(AX, c)) + d * AX + e;
}

double LambdaSheen(double ACosTheta, double AAlphaG) {
  // Beyond |cos| 0.5 the curve is mirrored as 2·L(0.5) - L(1 - cos), which equals L(0.5) at cos
  // 0.5, so both branches meet there.
  if (std::abs(ACosTheta) < 0.5)
    return std::exp(LambdaSheenNumericHelper(ACosTheta, AAlphaG));
  return std::exp(2 * LambdaSheenNumericHelper(0.5, AAlphaG) -
                  LambdaSheenNumericHelper(1 - ACosTheta, AAlphaG));
}

double VSheen(double ANdotL, double ANdotV, double ASheenRoughness) {
  // The floor keeps alphaG above zero. If either cosine is 0, the divisor is 0, 1/0 is +inf in
  // double, and the clamp returns 1.
  const double r = std::max(ASheenRoughness, 0.000001);
  const double alphaG = r * r;
  return Clamp01(1 /
                 ((1 + LambdaSheen(ANdotV, alphaG) + LambdaSheen(ANdotL, alphaG)) * (4 * ANdotV * ANdotL)));
}

double DCharlie(double ASheenRoughness, double ANdotH) {
  const double r = std::max(ASheenRoughness, 0.000001);
  const double invR = 1 / (r * r);
  // Since 1 - NdotH² is sin²θ, this raises sinθ to 1/r². At NdotH 1 the power term is 0, so the
  // result is 0.
  return (2 + invR) * std::pow(1 - ANdotH * ANdotH, invR * 0.5) / (2 * Pi);
}

TVec3 BRDFLambertian(const TVec3& AF0, const TVec3& AF90, const TVec3& ADiffuse, double ASpecularWeight,
                     double AVdotH) {
  const TVec3 f = {FSchlick(AF0.X, AF90.X, AVdotH), FSchlick(AF0.Y, AF90.Y, AVdotH),
                   FSchlick(AF0.Z, AF90.Z, AVdotH)};
  return (Splat(1) - f * ASpecularWeight) * (ADiffuse / Pi);
}

TVec3 BRDFSpecularGGX(const TVec3& AF0, const TVec3& AF90, double AAlphaRoughness, double ASpecularWeight,
                      double AVdotH, double ANdotL, double ANdotV, double ANdotH) {
  const TVec3 f = {FSchlick(AF0.X, AF90.X, AVdotH), FSchlick(AF0.Y, AF90.Y, AVdotH),
                   FSchlick(AF0.Z, AF90.Z, AVdotH)};
  return f * (ASpecularWeight * VGGX(ANdotL, ANdotV, AAlphaRoughness) * DGGX(ANdotH, AAlphaRoughness));
}

// Operators 0 to 3 apply gamma only when APBR is set; 4 to 7 and the default always do; 8 never
// does. The default also catches every other value, negative ones included.
TVec3 ToneMap(int AOperator, const TVec3& AColor, double AExposure, bool APBR) {
  auto gammaWithPBR = [APBR](const TVec3& AValue) { return APBR ? Gamma(AValue) : AValue; };
  switch (AOperator) {
  case 0:
    return gammaWithPBR(AColor * AExposure);
  case 1:
    return gammaWithPBR(Map(AColor * AExposure, Narkowicz));
  case 2:
    return gammaWithPBR(Hill(AColor * AExposure));
  case 3:
    return gammaWithPBR(Hill(AColor * (AExposure / 0.6)));
  case 4: {
    // Exposure 1 gives e = 1.5, so c = 1 maps to 1.5 / (1 + 1 / 1.5) = 0.9. The e <= 0 guard
    // avoids dividing by e.
    const double e = AExposure * 1.5;
    if (e <= 0)
      return {};
    return Gamma(Map(AColor, [e](double c) { return c * e / (1 + c / e); }));
  }
  case 5:
    return LumaReinhard(AColor, AExposure, 0);
  case 6:
    return LumaReinhard(AColor, AExposure, 2.0);
  case 7:
    return Gamma(Map(AColor * AExposure, [](double c) { return std::exp(-1 / (2.72 * c + 0.15)); }));
  case 8:
    return Map(AColor * AExposure, [](double c) {
      c = std::max(0.0, c - 0.004);
      return (c * (6.2 * c + 0.5)) / (c * (6.2 * c + 1.7) + 0.06);
    });
  default:
    // Dividing by the curve at 11.2 sends 11.2 / (2 · exposure) to 1.
    return Gamma(Map(AColor * (2 * AExposure),
                     [](double c) { return std::max(0.0, Uncharted2Curve(c) / Uncharted2Curve(11.2)); }));
  }
}

double ComputeFog(int AMode, double AStart, double AEnd, double ADensity, double ADistance) {
  // Bit 0 turns fog on. Bit 1 (linear) takes priority over bit 2 (exponential); with neither set,
  // the fog is exponential squared.
  if ((AMode & 1) == 0)
    return 1;
  double f;
  if (AMode & 2)
    f = AEnd == AStart ? (ADistance < AEnd ? 1.0 : 0.0) : (AEnd - ADistance) / (AEnd - AStart);
  else if (AMode & 4)
    f = std::exp(-(ADistance * ADensity));
  else
    f = std::exp(-std::pow(ADistance * ADensity, 2));
  return Clamp01(f);
}

double ShadowDepthComparison(double AZ, double AClosest, double ANdotL) {
  if (AZ < 0 || AZ > 1)
    return 1;
  // The bias runs from 0.005 at NdotL 1 to 0.05 at NdotL 0. A shadowed sample returns 0.5, not 0.
  const double bias = std::max(0.05 * (1 - ANdotL), 0.005);
  return AZ - bias > AClosest ? 0.5 : 1.0;
}

double ShadowVariance(double AZ, double AMean, double AMeanOfSquares) {
  if (AZ <= AMean || AZ > 1)
    return 1;
  // With mean 0.5 and mean of squares 0.26, the variance is 0.01. Then z = 0.6 gives d = 0.1 and
  // 0.01 / 0.02 = 0.5.
  const double variance = std::max(AMeanOfSquares - AMean * AMean, 0.00002);
  const double d = AZ - AMean;
  return variance / (variance + d * d);
}

double ParallaxLayers(int ALevels, const TVec3& AView) {
  const double t = std::max(AView.Z, 0.0);
  // Runs linearly from ALevels at view z 0 to 4 at view z 1; levels 16 with z 0.5 give 10.
  return ALevels + (4.0 - ALevels) * t;
}

TVec2 ParallaxOcclusion(double ANormalIntensity, int ALevels, const std::function<double(TVec2)>& ADepth,
                        TVec2 AUv, const TVec3& AView, double APivot) {
  const double layers = ParallaxLayers(ALevels, AView);
  const double layerDepth = 1 / layers;
  double current = 0;
  const TVec2 delta = {AView.X / AView.Z / layers * ANormalIntensity,
                       AView.Y / AView.Z / layers * ANormalIntensity};
  // APivot shifts the start by that fraction of one step.
  TVec2 uv = {AUv.X + APivot * delta.X, AUv.Y + APivot * delta.Y};
  double depth = ADepth(uv);
  // The cast truncates, so 10.5 layers allow at most 10 steps. The loop stops early once the layer
  // depth passes the sampled depth.
  for (int i = 0; i < static_cast<int>(layers); ++i) {
    if (current > depth)
      break;
    uv = {uv.X - delta.X, uv.Y - delta.Y};
    depth = ADepth(uv);
    current += layerDepth;
  }
  const TVec2 prev = {uv.X + delta.X, uv.Y + delta.Y};
  const double end = depth - current;
  const double start = ADepth(prev) - current + layerDepth;
  // Interpolates between the last two samples where the depth difference crosses zero.
  const double w = end / (end - start);
  return {uv.X + (prev.X - uv.X) * w, uv.Y + (prev.Y - uv.Y) * w};
}

double TranslucencyWeight(const TVec3& AColor, double AAlpha, double AFragVertDist) {
  // The distance factor is clamped to 0.01 .. 3000: a distance of 1 gives about 0.03.
  const double distance = std::clamp(0.03 / (1e-5 + std::pow(AFragVertDist, 4)), 1e-2, 3e3);
  return std::max(std::min(1.0, std::max({AColor.X, AColor.Y, AColor.Z}) * AAlpha), AAlpha) * distance;
}

double PBRGreyValue(const TVec3& AAlbedo, double AFactor) {
  // White albedo with factor 1 gives 2.25, since there is no upper clamp; the lower floor is
  // Epsilon.
  return std::max(AAlbedo.Dot({0.299, 0.587, 0.114}) * 2.25 * AFactor, Epsilon);
}

TVec3 ShadePBR(const TPBRFragment& AFragment) {
  const TVec3 n = AFragment.Normal, v = AFragment.View;
  const double ndotv = std::max(0.0, n.Dot(v));
  // Values above 1 are taken as percentages: 50 becomes 0.5, while 0.5 stays 0.5.
  const double shininess = AFragment.Shininess > 1 ? AFragment.Shininess / 100 : AFragment.Shininess;
  const TVec3 f90 = Splat(1);
  const TVec3 cdiff = AFragment.Albedo * (1 - AFragment.Metallic);
  const double roughness = ApplyIorToRoughness(AFragment.Roughness, 1.5);
  // Blends F0 from 0.04 at metallic 0 to the albedo at metallic 1.
  const TVec3 f0 = Splat(0.04) + (AFragment.Albedo - Splat(0.04)) * AFragment.Metallic;
  const double alpha = roughness * roughness;
  TVec3 diffuse, specular;
  double shadingX = 1, shadingY = 1, intensity = 0, sceneAttenuation = 0;
  for (const TPBRLight& light : AFragment.Lights) {
    const TVec3 l = light.ToLight;
    const TVec3 sum = v + l;
    // Falls back to the normal when v and l cancel, since normalising a zero vector would divide
    // by zero.
    const TVec3 h = sum.Dot(sum) > 0 ? sum.Normalized() : n;
    intensity += light.Intensity;
    sceneAttenuation += light.Attenuation;
    const double ndotl = std::max(0.0, n.Dot(l)), ndoth = std::max(0.0, n.Dot(h)),
                 vdoth = std::max(0.0, v.Dot(h));
    const TVec3 radiance = light.Diffuse * (light.Attenuation * ndotl);
    diffuse = diffuse + radiance * BRDFLambertian(f0, f90, cdiff, 1, vdoth);
    specular = specular + radiance * BRDFSpecularGGX(f0, f90, alpha, 1, vdoth, ndotl, ndotv, ndoth);
    shadingX *= light.Attenuation;
    shadingY *= light.Attenuation;
  }
  diffuse = diffuse * AFragment.MaterialDiffuse * AFragment.AO;
  specular = specular * AFragment.MaterialSpecular * (shininess * AFragment.AO);
  const TVec3 ambient = diffuse * AFragment.MaterialAmbient * AFragment.AO;
  if (AFragment.ConstantRadiance)
    specular = specular + IBLRadianceGGX(f0, ndotv, roughness, f0, 1);
  // The mean light intensity; with no lights it is 1, but sceneAttenuation stays 0, so only the
  // emissive term survives the return.
  intensity = AFragment.Lights.empty() ? 1.0 : intensity / AFragment.Lights.size();
  diffuse = diffuse + specular + ambient * shadingY;
  TVec3 color = diffuse * (AFragment.ShadingIntensity * shadingX);
  color = AFragment.ToneMap >= 0 ? ToneMap(AFragment.ToneMap, color, AFragment.Exposure, true) : Gamma(color);
  // Emissive is added after tone mapping, at 0.3 and unclamped.
  return color * (intensity * Clamp01(sceneAttenuation)) + AFragment.Emissive * 0.3;
}

} // namespace vref
