// The generated effect functions evaluated on the GPU through the harness, against the CPU model
// and the worked values.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "effect_probe.h"
#include "node_harness.h"
#include "shading_reference.h"

namespace {

using namespace vantrel;
using vtest::BiasMatrix;
using vtest::TFloat4;

// 1e-5 absolute, or 1e-4 relative above 0.1.
::testing::AssertionResult Near(double AActual, double AExpected) {
  // Non-finite results are rejected first with their own message, so a NaN or infinity never
  // reaches the tolerance test and always fails, even against an infinite expectation.
  if (!std::isfinite(AActual))
    return ::testing::AssertionFailure() << "not finite: " << AActual;
  // The relative bound applies only above 0.1 in magnitude: expected 0.478532 allows about 4.8e-5,
  // while 0.04 or -0.05 allow the flat 1e-5.
  const double tolerance = std::abs(AExpected) > 0.1 ? 1e-4 * std::abs(AExpected) : 1e-5;
  if (std::abs(AActual - AExpected) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << AActual << " is not " << AExpected;
}

// A power of 1 / 2.2 just above 0 turns float rounding of about 1e-8 into about 2e-4.
::testing::AssertionResult NearAfterPower(double AActual, double AExpected) {
  // The wider 5e-4 window applies only when the expected value is below 1e-3, so a result of 2e-4
  // against 0 passes here but would fail Near; anything else falls through to Near unchanged.
  if (std::isfinite(AActual) && AExpected < 1e-3 && std::abs(AActual - AExpected) <= 5e-4)
    return ::testing::AssertionSuccess();
  return Near(AActual, AExpected);
}

// Has no members of its own: Program, RunHarness and the GL context all come from
// vtest::EffectGLTest.
class EffectFunctionsGL : public vtest::EffectGLTest {};

// ---- Physically based functions -----------------------------------------------------------------

// Case c calls function _In[c].x with the arguments _In[16 + c].
constexpr std::string_view PBRHarness = R"(  int l_Fn = int(_In[l_Case].x);
  vec4 l_P = _In[16 + l_Case];
  vec3 l_R = vec3(-1.0);
  if (l_Fn == 0)
    l_R = F_Schlick(vec3(l_P.x), vec3(l_P.y), l_P.z);
  else if (l_Fn == 1)
    l_R = vec3(F_Schlick(l_P.x, l_P.y, l_P.z));
  else if (l_Fn == 2)
    l_R = vec3(F_Schlick(l_P.x, l_P.z));
  else if (l_Fn == 3)
    l_R = F_Schlick(vec3(l_P.x), l_P.y, l_P.z);
  else if (l_Fn == 4)
    l_R = F_Schlick(vec3(l_P.x), l_P.z);
  else if (l_Fn == 5)
    l_R = Schlick_to_F0(vec3(l_P.x), vec3(l_P.y), l_P.z);
  else if (l_Fn == 6)
    l_R = vec3(Schlick_to_F0(l_P.x, l_P.y, l_P.z));
  else if (l_Fn == 7)
    l_R = Schlick_to_F0(vec3(l_P.x), l_P.z);
  else if (l_Fn == 8)
    l_R = vec3(Schlick_to_F0(l_P.x, l_P.z));
  else if (l_Fn == 9)
    l_R = vec3(V_GGX(l_P.x, l_P.y, l_P.z));
  else if (l_Fn == 10)
    l_R = vec3(D_GGX(l_P.x, l_P.y));
  else if (l_Fn == 11)
    l_R = vec3(applyIorToRoughness(l_P.x, l_P.y));
  else if (l_Fn == 12)
    l_R = getIBLRadianceGGX(vec3(l_P.w), l_P.x, l_P.y, vec3(l_P.z), 1.0);
  else if (l_Fn == 13)
    l_R = getIBLRadianceLambertian(vec3(1.0), l_P.x, l_P.y, vec3(l_P.w), vec3(l_P.z), 1.0);
  else if (l_Fn == 14)
    l_R = vec3(lambdaSheen(l_P.x, l_P.y));
  else if (l_Fn == 15)
    l_R = vec3(V_Sheen(l_P.x, l_P.y, l_P.z));
  else if (l_Fn == 16)
    l_R = vec3(D_Charlie(l_P.x, l_P.y));
  else if (l_Fn == 17)
    l_R = BRDF_lambertian(vec3(l_P.x), vec3(1.0), vec3(l_P.y), 1.0, l_P.z);
  else if (l_Fn == 18)
    l_R = BRDF_specularSheen(vec3(1.0), l_P.x, l_P.y, l_P.z, l_P.w);
  else if (l_Fn == 19){
    vec3 l_N = vec3(0.0, 0.0, 1.0);
    vec3 l_L = vec3(sin(radians(60.0)), 0.0, cos(radians(60.0)));
    vec3 l_H = normalize(l_N + l_L);
    float l_VdotH = dot(l_N, l_H);
    float l_NdotL = dot(l_N, l_L);
    float l_NdotH = dot(l_N, l_H);
    o_Albedo = vec4(F_Schlick(vec3(0.04), vec3(1.0), l_VdotH).x, V_GGX(l_NdotL, 1.0, 0.25), D_GGX(l_NdotH, 0.25), BRDF_specularGGX(vec3(0.04), vec3(1.0), 0.25, 1.0, l_VdotH, l_NdotL, 1.0, l_NdotH).y);
    return;
  }
  o_Albedo = vec4(l_R, 0.0);
)";

// One GPU case: Function picks the branch of PBRHarness, Args becomes that case's _In[16 + c], and
// Expected is compared with channel 0 of the result only.
struct TPBRCase {
  const char* Name;
  int Function;
  TFloat4 Args;
  double Expected;
};

TEST_F(EffectFunctionsGL, PhysicallyBasedFunctionsMatchTheModel) {
  using namespace vref;
  // Nine overloads at three VdotH values give 27 cases; the overloads without an F90 argument
  // leave Args.y at 0 and are expected to behave as F90 = 1.
  std::vector<TPBRCase> cases;
  for (const double vdoth : {0.0, 0.5, 1.0}) {
    // 0, 0.5 and 1 are exact in float, so the GPU and the double model see the same VdotH.
    const float v = static_cast<float>(vdoth);
    cases.push_back({"F_Schlick vec3 vec3", 0, {0.04f, 0.8f, v, 0}, FSchlick(0.04, 0.8, vdoth)});
    cases.push_back({"F_Schlick float float", 1, {0.04f, 0.8f, v, 0}, FSchlick(0.04, 0.8, vdoth)});
    cases.push_back({"F_Schlick float", 2, {0.04f, 0, v, 0}, FSchlick(0.04, 1, vdoth)});
    cases.push_back({"F_Schlick vec3 float", 3, {0.04f, 0.8f, v, 0}, FSchlick(0.04, 0.8, vdoth)});
    cases.push_back({"F_Schlick vec3", 4, {0.04f, 0, v, 0}, FSchlick(0.04, 1, vdoth)});
    cases.push_back({"Schlick_to_F0 vec3 vec3", 5, {0.3f, 0.8f, v, 0}, SchlickToF0(0.3, 0.8, vdoth)});
    cases.push_back({"Schlick_to_F0 float float", 6, {0.3f, 0.8f, v, 0}, SchlickToF0(0.3, 0.8, vdoth)});
    cases.push_back({"Schlick_to_F0 vec3", 7, {0.3f, 0, v, 0}, SchlickToF0(0.3, 1, vdoth)});
    cases.push_back({"Schlick_to_F0 float", 8, {0.3f, 0, v, 0}, SchlickToF0(0.3, 1, vdoth)});
  }
  // These 19 cases follow the 27 above, 46 in all. V_GGX at (0.5, 1, 0.25) and D_GGX at 0.866025
  // are the same terms as the worked check's N.L = cos 60 and N.H = cos 30.
  const TPBRCase more[] = {
      {"V_GGX", 9, {0.5f, 1, 0.25f, 0}, 0.478532},
      {"V_GGX grazing", 9, {0.1f, 0.7f, 0.6f, 0}, VGGX(0.1f, 0.7f, 0.6f)},
      {"V_GGX zero denominator", 9, {0, 0, 0.25f, 0}, 0},
      {"D_GGX", 10, {0.866025f, 0.25f, 0, 0}, DGGX(0.866025f, 0.25)},
      {"D_GGX head-on", 10, {1, 0.5f, 0, 0}, DGGX(1, 0.5)},
      {"applyIorToRoughness 1.5", 11, {0.6f, 1.5f, 0, 0}, 0.6},
      {"applyIorToRoughness 1.2", 11, {0.6f, 1.2f, 0, 0}, 0.6 * 0.4},
      {"getIBLRadianceGGX",
       12,
       {0.5f, 0.3f, 0.04f, 0.8f},
       IBLRadianceGGX({0.8, 0.8, 0.8}, 0.5, 0.3, {0.04, 0.04, 0.04}, 1).X},
      {"getIBLRadianceGGX head-on",
       12,
       {1, 0.9f, 0.5f, 1},
       IBLRadianceGGX({1, 1, 1}, 1, 0.9f, {0.5, 0.5, 0.5}, 1).X},
      {"getIBLRadianceLambertian",
       13,
       {0.5f, 0.3f, 0.04f, 0.8f},
       IBLRadianceLambertian({1, 1, 1}, 0.5, 0.3, {0.8, 0.8, 0.8}, {0.04, 0.04, 0.04}, 1).X},
      {"getIBLRadianceLambertian rough",
       13,
       {0.9f, 1, 0.2f, 0.5f},
       IBLRadianceLambertian({1, 1, 1}, 0.9f, 1, {0.5, 0.5, 0.5}, {0.2f, 0.2f, 0.2f}, 1).X},
      {"lambdaSheen below 0.5", 14, {0.3f, 0.25f, 0, 0}, LambdaSheen(0.3f, 0.25)},
      {"lambdaSheen above 0.5", 14, {0.8f, 0.25f, 0, 0}, LambdaSheen(0.8f, 0.25)},
      {"V_Sheen", 15, {0.6f, 0.8f, 0.5f, 0}, VSheen(0.6f, 0.8f, 0.5)},
      {"V_Sheen smooth", 15, {0.9f, 0.4f, 0.1f, 0}, VSheen(0.9f, 0.4f, 0.1f)},
      {"D_Charlie", 16, {0.5f, 0.7f, 0, 0}, DCharlie(0.5, 0.7f)},
      {"D_Charlie rough", 16, {0.9f, 0.2f, 0, 0}, DCharlie(0.9f, 0.2f)},
      {"BRDF_lambertian",
       17,
       {0.04f, 0.8f, 0.7f, 0},
       BRDFLambertian({0.04, 0.04, 0.04}, {1, 1, 1}, {0.8, 0.8, 0.8}, 1, 0.7f).X},
      {"BRDF_specularSheen", 18, {0.5f, 0.6f, 0.8f, 0.7f}, DCharlie(0.5, 0.7f) * VSheen(0.6f, 0.8f, 0.5)},
  };
  // Appended after the loop cases, so the batch split below runs over one list.
  cases.insert(cases.end(), std::begin(more), std::end(more));

  // Built once for the PBR row and reused for every batch and for the worked check.
  vtest::TEffectProgram& program = Program("harness PBR", vtest::ShaderVariantRow("PBR"), PBRHarness);
  // The harness reads function ids from _In[0..15] and arguments from _In[16..31], so at most 16
  // cases fit one run: 46 cases go as 16, 16 and 14.
  for (size_t first = 0; first < cases.size(); first += 16) {
    const size_t count = std::min<size_t>(16, cases.size() - first);
    // Sized 32 and rebuilt per batch, so the slots a short last batch leaves unused stay zero
    // rather than holding the previous batch's cases.
    std::vector<TFloat4> inputs(32);
    for (size_t i = 0; i < count; ++i) {
      // The id travels as a float in x; the harness turns it back with int(), exact for these
      // small integers.
      inputs[i] = {static_cast<float>(cases[first + i].Function), 0, 0, 0};
      inputs[16 + i] = cases[first + i].Args;
    }
    // Runs count fragments, one per case, with result i belonging to cases[first + i].
    const std::vector<TFloat4> results = RunHarness(program, inputs, static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) {
      const TPBRCase& c = cases[first + i];
      // The trace names the case and its four arguments, so a failure points to one row among 46.
      SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(c.Args[0]) + ", " +
                   std::to_string(c.Args[1]) + ", " + std::to_string(c.Args[2]) + ", " +
                   std::to_string(c.Args[3]));
      // Only channel 0 is checked; the vec3 branches are fed broadcast scalars, so one channel
      // stands for the rest.
      EXPECT_TRUE(Near(results[i][0], c.Expected));
    }
  }

  // The worked check: N = V = +z, L at 60 degrees, F0 0.04, alpha 0.25.
  std::vector<TFloat4> inputs(32);
  // Function 19 ignores _In[16]: its geometry and parameters are fixed inside the shader.
  inputs[0] = {19, 0, 0, 0};
  const TFloat4 worked = RunHarness(program, inputs, 1)[0];
  // F_Schlick at VdotH = cos 30 = 0.866025: 0.04 + 0.96 * 0.133975^5 = 0.04 + 4.14e-5 = 0.0400414.
  EXPECT_TRUE(Near(worked[0], 0.0400414));
  // The same V_GGX value as the case at (0.5, 1, 0.25) above.
  EXPECT_TRUE(Near(worked[1], 0.478532));
  EXPECT_TRUE(Near(worked[2], 0.225727));
  // Equals 0.0400414 * 0.478532 * 0.225727 = 0.0043252, the product of the three terms checked
  // above, with a specular weight of 1.
  EXPECT_TRUE(Near(worked[3], 0.0043252));
}

// ---- Tone-map operators -------------------------------------------------------------------------

TEST_F(EffectFunctionsGL, ToneOperatorsMatchTheModelAndNeverGiveNaN) {
  // Each entry is a colour in xyz and an exposure in w; black at exposure 1 and 0, and grey at
  // exposure 0, catch operators that divide by zero or give NaN there.
  const std::vector<TFloat4> inputs = {
      {0.004f, 0.004f, 0.004f, 1},
      {0.25f, 0.25f, 0.25f, 1},
      {2, 2, 2, 1},
      {0.5f, 0.5f, 0.5f, 1},
      {0.004f, 0.004f, 0.004f, 2},
      {0.25f, 0.25f, 0.25f, 2},
      {2, 2, 2, 2},
      {0.8f, 0.3f, 0.1f, 1},
      {0, 0, 0, 1},
      {0, 0, 0, 0},
      {0.5f, 0.5f, 0.5f, 0},
  };
  // Every operator runs both without and with the PBR suffix, one program per row.
  for (size_t op = 0; op < vtest::ToneMapDefines.size(); ++op)
    for (const bool pbr : {false, true}) {
      // SCOPED_TRACE on this name tells which of the rows failed.
      const std::string row = "ToneMap_" + std::string(vtest::ToneMapDefines[op]) + (pbr ? "_PBR" : "");
      SCOPED_TRACE(row);
      vtest::TEffectProgram& program =
          Program("harness " + row, vtest::ShaderVariantRow(row),
                  "  o_Albedo = vec4(toneMap(_In[l_Case].xyz, _In[l_Case].w), 0.0);\n");
      // The 11 inputs fit the 16 slots, so one run covers a whole row.
      const std::vector<TFloat4> results = RunHarness(program, inputs, static_cast<int>(inputs.size()));
      for (size_t i = 0; i < inputs.size(); ++i) {
        const TFloat4& in = inputs[i];
        SCOPED_TRACE("input " + std::to_string(in[0]) + ", " + std::to_string(in[1]) + ", " +
                     std::to_string(in[2]) + " exposure " + std::to_string(in[3]));
        // The index op into ToneMapDefines is passed as the model's operator number, so that
        // list's order must match the model's numbering.
        const vref::TVec3 expected = vref::ToneMap(static_cast<int>(op), {in[0], in[1], in[2]}, in[3], pbr);
        // The PBR rows raise the result to about 1/2.2, so the near-black inputs need
        // NearAfterPower's wider window.
        EXPECT_TRUE(NearAfterPower(results[i][0], expected.X));
        EXPECT_TRUE(NearAfterPower(results[i][1], expected.Y));
        EXPECT_TRUE(NearAfterPower(results[i][2], expected.Z));
      }
    }
}

// A CPU-only check of the model against literals, tighter (2e-6) than the GPU comparisons, so the
// model itself is pinned before the shaders are compared to it.
TEST(ShadingReference, ToneOperatorsGiveTheWorkedValues) {
  struct TCase {
    const char* Name;
    int Operator;
    double Input, Exposure;
    bool PBR;
    double Expected;
  };
  // For example exposure 2 on 0.25 gives 0.5, and with the PBR power 0.5^(1/2.2) = 0.72974;
  // Reinhard at exposure 0 must give 0, not NaN.
  const TCase cases[] = {
      {"exposure", 0, 0.25, 2, false, 0.5},          {"exposure with gamma", 0, 0.25, 2, true, 0.72974},
      {"filmic toe", 8, 0.004, 1, false, 0.0},       {"filmic", 8, 0.5, 1, false, 0.730204},
      {"Narkowicz", 1, 0.5, 1, false, 0.616307},     {"Narkowicz with gamma", 1, 0.5, 1, true, 0.802515},
      {"Reinhard", 4, 0.5, 1, false, 0.769873},      {"Uncharted2", 9, 0.5, 1, false, 0.582288},
      {"RomBinDaHouse", 7, 0.5, 1, false, 0.740060}, {"luma Reinhard black", 5, 0, 1, false, 0},
      {"white-preserving black", 6, 0, 1, false, 0}, {"Reinhard at exposure 0", 4, 0.5, 0, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Inputs are grey, so checking X alone covers the colour.
    EXPECT_NEAR(vref::ToneMap(c.Operator, {c.Input, c.Input, c.Input}, c.Exposure, c.PBR).X, c.Expected,
                2e-6);
  }
}

// ---- Fog ----------------------------------------------------------------------------------------

TEST_F(EffectFunctionsGL, FogFunctionWithTheEqualRangeGuard) {
  struct TCase {
    const char* Name;
    int Mode;
    float Start, End, Density, Distance;
    double Expected;
  };
  // Linear 100 to 500 at 300 gives (500 - 300) / 400 = 0.5; density 0.01 at 100 gives exp(-1) for
  // both exponential modes, and at 150 the squared mode gives exp(-1.5^2) = exp(-2.25). The
  // equal-range rows expect 1 before the end and 0 at or beyond it.
  const TCase cases[] = {
      {"linear", 3, 100, 500, 0, 300, 0.5},
      {"linear before the start", 3, 100, 500, 0, 50, 1},
      {"linear reversed", 3, 500, 100, 0, 200, vref::ComputeFog(3, 500, 100, 0, 200)},
      {"exponential", 5, 0, 0, 0.01f, 100, 0.367879},
      {"squared exponential", 9, 0, 0, 0.01f, 100, 0.367879},
      {"squared exponential far", 9, 0, 0, 0.01f, 150, std::exp(-2.25)},
      {"disabled", 2, 100, 500, 0.01f, 300, 1},
      {"disabled far away", 4, 100, 500, 0.01f, 1e5f, 1},
      {"equal range before the end", 3, 1000, 1000, 0, 999, 1},
      {"equal range at the end", 3, 1000, 1000, 0, 1000, 0},
      {"equal range beyond the end", 3, 1000, 1000, 0, 1001, 0},
  };
  // The case's Distance enters as the x of the first point, with the second point at the origin,
  // so the distance between them is that value.
  vtest::TEffectProgram& program = Program(
      "harness fog", vtest::ShaderVariantRow("Lambert"),
      "  vec4 l_P = _In[l_Case];\n"
      "  o_Albedo = vec4(computeFog(int(l_P.x), l_P.y, l_P.z, l_P.w, vec3(_In[16 + l_Case].x, 0.0, 0.0), "
      "vec3(0.0)), 0.0, 0.0, 0.0);\n");
  // All 11 cases fit one run: mode, start, end and density in _In[i], the distance in _In[16 + i].
  std::vector<TFloat4> inputs(32);
  const int count = static_cast<int>(std::size(cases));
  for (int i = 0; i < count; ++i) {
    inputs[i] = {static_cast<float>(cases[i].Mode), cases[i].Start, cases[i].End, cases[i].Density};
    inputs[16 + i] = {cases[i].Distance, 0, 0, 0};
  }
  const std::vector<TFloat4> results = RunHarness(program, inputs, count);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_TRUE(Near(results[i][0], cases[i].Expected));
    // The model is held to the same literals, so the GPU and CPU versions cannot drift together.
    EXPECT_NEAR(
        vref::ComputeFog(cases[i].Mode, cases[i].Start, cases[i].End, cases[i].Density, cases[i].Distance),
        cases[i].Expected, 1e-5);
  }
}

// ---- Shadow lookups -----------------------------------------------------------------------------

TEST_F(EffectFunctionsGL, ShadowLookupsOfBothMethods) {
  // Three fragments sample the centres of the middle row of a 3 x 3 map, texels 0, 1 and 2. Each
  // texel they read differs in its result from every texel beside, above and below it, so a
  // lookup one texel off in any direction changes a result.
  const float n = 0.3f, f = 0.9f; // depths: near casts a shadow on the cases between, far does not
  // A checkerboard: the middle row is near, far, near, so at depth 0.6 fragments 0 and 2 are
  // shadowed (0.5) and fragment 1 is lit.
  const vtest::TRawTexture depth(3, 3, GL_R32F, {f, n, f, n, f, n, f, n, f});
  // Both kinds of texel have variance 0.01: 0.26 - 0.5^2 and 0.5 - 0.7^2.
  const float nm = 0.5f, nv = 0.26f, fm = 0.7f, fv = 0.5f; // moments: mean and mean square
  // RG32F texels interleave mean and mean square, in the same checkerboard as the depth map.
  const vtest::TRawTexture moments(3, 3, GL_RG32F,
                                   {fm, fv, nm, nv, fm, fv, nm, nv, fm, fv, nm, nv, fm, fv, nm, nv, fm, fv});
  // The comparison program takes an extra light direction, +z; the variance program does not.
  vtest::TEffectProgram& comparison = Program(
      "harness depth shadow", vtest::ShaderVariantRow("Shadow_SHADOWMAPPING_Lambert"),
      "  o_Albedo = vec4(ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], mat4(1.0), "
      "vec4(0.0, 0.0, 1.0, 0.0)), 0.0, 0.0, 0.0);\n");
  vtest::TEffectProgram& variance =
      Program("harness variance shadow", vtest::ShaderVariantRow("Shadow_VARIANCESHADOWMAPPING_Lambert"),
              "  o_Albedo = vec4(ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
              "mat4(1.0)), 0.0, "
              "0.0, 0.0);\n");
  // Unit 1 carries the shadow map; the loop below rebinds it per case.
  comparison.BindTexture("_ShadowMapTexture0", GL_TEXTURE_2D, depth.Handle(), 1);
  variance.BindTexture("_ShadowMapTexture0", GL_TEXTURE_2D, moments.Handle(), 1);
  // A map of a light's usual size, where a lookup off by a fraction of a texel reads a point a
  // centre-sampled small map cannot tell apart: one near texel in the middle of far ones. The
  // fragments read it a quarter texel inside its lower left corner, at its centre and a quarter
  // texel inside its upper right corner, so a lookup shifted by more than a quarter texel in
  // either direction of either axis leaves it for a far texel.
  constexpr int Large = 2048, Middle = Large / 2;
  // AFar and ANear hold one texel's components: one float for depth, two for moments.
  const auto oneNearTexel = [](std::initializer_list<float> AFar, std::initializer_list<float> ANear) {
    // One row of far texels, then copies of it (a texel at a time costs seconds in this build).
    std::vector<float> row;
    for (int i = 0; i < Large; ++i)
      row.insert(row.end(), AFar);
    std::vector<float> texels(row.size() * Large);
    for (int i = 0; i < Large; ++i)
      std::copy(row.begin(), row.end(), texels.begin() + static_cast<ptrdiff_t>(row.size()) * i);
    // Component offset of texel (1024, 1024): (1024 * 2048 + 1024) times the component count,
    // which is doubled for the moments map.
    const size_t middle = (size_t(Middle) * Large + Middle) * ANear.size();
    std::copy(ANear.begin(), ANear.end(), texels.begin() + static_cast<ptrdiff_t>(middle));
    return texels;
  };
  // 2048 x 2048 floats: 16 MiB for depth, 32 MiB for moments.
  const vtest::TRawTexture largeDepth(Large, Large, GL_R32F, oneNearTexel({f}, {n}));
  const vtest::TRawTexture largeMoments(Large, Large, GL_RG32F, oneNearTexel({fm, fv}, {nm, nv}));
  // The three fragments stand at clip x -2/3, 0 and 2/3: the map coordinates step by a quarter
  // texel per 2/3 on both axes from the middle texel's centre.
  const auto subTexel = [](float AZ) {
    TMatrix3D m = BiasMatrix(AZ);
    // Clip x of 2/3 times 0.375 / 2048 is 0.25 / 2048, a quarter texel; setting m12 as well moves
    // the v coordinate with x, so the fragments step diagonally.
    m.m11 = m.m12 = 0.375f / Large;
    // Clip y then has no effect on v.
    m.m22 = 0;
    // Places clip x 0 at the centre of texel 1024 on both axes.
    m.m41 = m.m42 = (Middle + 0.5f) / Large;
    return m;
  };
  // Where the map does not cover a point (outside its square or depth range, or behind the light,
  // where w < 0 and the division would mirror it into the map), the point is lit.
  const auto beside = [](float AZ) {
    TMatrix3D m = BiasMatrix(AZ);
    // Moves the x translation to 1.5, so every fragment's x lands outside the map, as the case
    // name says.
    m.m41 = 1.5f;
    return m;
  };
  const auto behind = [](float AZ) {
    TMatrix3D m = BiasMatrix(AZ);
    // With w = -1, x maps to (-0.5 x - 0.5) / -1 = 0.5 x + 0.5 and z to -AZ / -1 = AZ, so the
    // division puts the point back inside the map at the shadowed depth; only the w < 0 check can
    // keep it lit.
    m.m11 = m.m22 = m.m41 = m.m42 = -0.5f;
    m.m43 = -AZ;
    m.m44 = -1;
    return m;
  };
  struct TCase {
    const char* Name;
    vtest::TEffectProgram* Program;
    TMatrix3D Matrix;
    std::array<double, 3> Expected;
    // The 3 x 3 map of its method when null.
    const vtest::TRawTexture* Map = nullptr;
  };
  // At 0.302, just 0.002 behind the near depth 0.3, the point is still lit; at 0.45 it lies in
  // front of both means.
  const TCase cases[] = {
      {"depth, between the two", &comparison, BiasMatrix(0.6f), {0.5, 1.0, 0.5}},
      {"depth, beyond the far plane", &comparison, BiasMatrix(1.2f), {1.0, 1.0, 1.0}},
      {"depth, within the bias", &comparison, BiasMatrix(0.302f), {1.0, 1.0, 1.0}},
      {"depth, beside the map", &comparison, beside(0.6f), {1.0, 1.0, 1.0}},
      {"depth, behind the light", &comparison, behind(0.6f), {1.0, 1.0, 1.0}},
      {"variance, behind the mean", &variance, BiasMatrix(0.6f), {0.5, 1.0, 0.5}},
      {"variance, in front of the mean", &variance, BiasMatrix(0.45f), {1.0, 1.0, 1.0}},
      {"variance, beside the map", &variance, beside(0.6f), {1.0, 1.0, 1.0}},
      {"variance, behind the light", &variance, behind(0.6f), {1.0, 1.0, 1.0}},
      {"depth, quarter texels of a large map", &comparison, subTexel(0.6f), {0.5, 0.5, 0.5}, &largeDepth},
      {"variance, quarter texels of a large map", &variance, subTexel(0.6f), {0.5, 0.5, 0.5}, &largeMoments},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each method's cases share one program, so the matrix is written before every run.
    c.Program->Data->PassData[0].ShadowMapMatrix[0] = c.Matrix;
    glActiveTexture(GL_TEXTURE1);
    // Unit 1 gets the case's own map, or the 3 x 3 map of its method; unit 0 is left active
    // afterwards.
    glBindTexture(GL_TEXTURE_2D, (c.Map ? *c.Map : c.Program == &comparison ? depth : moments).Handle());
    glActiveTexture(GL_TEXTURE0);
    // No inputs: the three fragments differ only in clip x.
    const std::vector<TFloat4> results = RunHarness(*c.Program, {}, 3);
    for (size_t i = 0; i < c.Expected.size(); ++i)
      EXPECT_TRUE(Near(results[i][0], c.Expected[i])) << "fragment " << i;
  }
  // Exact equality holds because the model returns exactly 0.5 or 1.0.
  EXPECT_EQ(vref::ShadowDepthComparison(0.6, 0.3, 1), 0.5);
  EXPECT_EQ(vref::ShadowDepthComparison(0.302, 0.3, 1), 1.0);
  EXPECT_EQ(vref::ShadowDepthComparison(1.2, 0.3, 1), 1.0);
  // A depth of 0.6 lies 0.1 behind the mean 0.5, with variance 0.01.
  EXPECT_NEAR(vref::ShadowVariance(0.6, 0.5, 0.26), 0.5, 1e-12);
}

// ---- Parallax occlusion -------------------------------------------------------------------------

TEST_F(EffectFunctionsGL, ParallaxOcclusionWalksTheLayers) {
  // 1 x 1 maps give the same height everywhere, matching the constant-depth lambda the model
  // receives.
  const vtest::TRawTexture half(1, 1, GL_R32F, {0.5f});
  const vtest::TRawTexture black(1, 1, GL_R32F, {0.0f});
  // The harness passes height scale 0.1 and 16 layers, the same values as the model call below.
  vtest::TEffectProgram& program = Program("harness parallax", vtest::ShaderVariantRow("POMMaterial"),
                                           "  o_Albedo = vec4(ParallaxOcclusionMapping(0.1, 16, _POMTexture, "
                                           "_In[l_Case].xy, _In[16 + l_Case].xyz, "
                                           "0.0), 0.0, 0.0);\n");
  struct TCase {
    const char* Name;
    const vtest::TRawTexture* Map;
    double Depth;
    TFloat4 Uv, View;
    double ExpectedU, ExpectedV;
  };
  // Grazing moves u from 0.5 to 0.4625, a shift of 0.0375, which equals 0.1 * 0.5 * 0.6 / 0.8; the
  // diagonal row has no literal (-1) and is only compared with the model.
  const TCase cases[] = {
      {"grazing", &half, 0.5, {0.5f, 0.5f, 0, 0}, {0.6f, 0, 0.8f, 0}, 0.4625, 0.5},
      {"head-on", &half, 0.5, {0.5f, 0.5f, 0, 0}, {0, 0, 1, 0}, 0.5, 0.5},
      {"diagonal", &half, 0.5, {0.3f, 0.7f, 0, 0}, {0.48f, 0.36f, 0.8f, 0}, -1, -1},
      {"black map", &black, 0, {0.5f, 0.5f, 0, 0}, {0.6f, 0, 0.8f, 0}, 0.5, 0.5},
  };
  // The layer count depends on the view: 6.4 for the grazing view and 4 for head-on.
  EXPECT_DOUBLE_EQ(vref::ParallaxLayers(16, {0.6, 0, 0.8}), 6.4);
  EXPECT_DOUBLE_EQ(vref::ParallaxLayers(16, {0, 0, 1}), 4);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Rebound per case, since the map differs between rows.
    program.BindTexture("_POMTexture", GL_TEXTURE_2D, c.Map->Handle(), 1);
    std::vector<TFloat4> inputs(32);
    inputs[0] = c.Uv;
    inputs[16] = c.View;
    const TFloat4 result = RunHarness(program, inputs, 1)[0];
    // The lambda ignores its position and returns the case's Depth, like the 1 x 1 map.
    const vref::TVec2 model = vref::ParallaxOcclusion(
        0.1, 16, [&](vref::TVec2) { return c.Depth; }, {c.Uv[0], c.Uv[1]}, {c.View[0], c.View[1], c.View[2]},
        0);
    EXPECT_TRUE(Near(result[0], model.X));
    EXPECT_TRUE(Near(result[1], model.Y));
    // Only rows with literal values pin the model down.
    if (c.ExpectedU >= 0) {
      EXPECT_NEAR(model.X, c.ExpectedU, 1e-9);
      EXPECT_NEAR(model.Y, c.ExpectedV, 1e-9);
    }
  }
}

// ---- The physically based light terms -----------------------------------------------------------

// The light term of the lights loop, as generated, inside a harness main that sets what the
// preparation would: a view from _In, one directional light from the block.
std::string LightTermHarness() {
  // Builds the fragment code of the PBR row, to lift the generated light-shading node out of it.
  auto builders = vtest::MakeVariantBuilders(vtest::ShaderVariantRow("PBR"));
  const auto* node = builders.Fragment->SourceCode()->FindNode<TVantrelGLSLGetLightShadingNode>("", true);
  // Sets the locals and variables the node's text reads, then opens a loop of exactly one light
  // around it.
  std::string text = R"(  LOCALS.Attenuation = 1.0;
  LOCALS.SceneAttenuation = 0.0;
  LOCALS.Diffuse = vec3(0.0);
  LOCALS.Specular = vec3(0.0);
  LOCALS.Shading = vec2(1.0);
  vec3 l_N = vec3(0.0, 0.0, 1.0);
  vec3 l_V = _In[l_Case].xyz;
  float l_NdotV = max(0.0, dot(l_N, l_V));
  float l_LightIntensity = 0.0;
  float l_SpecularWeight = 1.0;
  vec3 F90 = vec3(1.0);
  vec3 F0 = vec3(0.04);
  vec3 l_CDiff = vec3(0.5);
  float l_AlphaRoughness = 0.25;
  vec3 l_HalfVector = vec3(-1.0);
  for(int i = 0; i < 1; i++){
)";
  // Carriage returns are dropped so line endings from the generated text never reach the GLSL
  // string.
  for (const char c : node->ToString())
    if (c != '\r')
      text += c;
  // The node's text must declare l_H for this to compile; copying it out of the loop makes the
  // half vector readable after it.
  text += "    l_HalfVector = l_H;\n  }\n";
  // x packs diffuse, specular, shading and intensity into one sum; yzw carry the half vector.
  text += "  o_Albedo = vec4(LOCALS.Diffuse.x + LOCALS.Specular.x + LOCALS.Shading.x + l_LightIntensity, "
          "l_HalfVector);\n";
  return text;
}

TEST_F(EffectFunctionsGL, LightAgainstTheViewGivesFiniteTerms) {
  vtest::TEffectProgram& program =
      Program("harness PBR light term", vtest::ShaderVariantRow("PBR"), LightTermHarness());
  // Reset to zero first so no field keeps a value from earlier use of the program.
  TVantrelShaderLight& light = program.Data->Lights[0];
  light = {};
  light.LightType = 0;
  light.Direction = {0, 0, 1, 0}; // shines along +z: L = (0, 0, -1)
  light.Diffuse = {1, 1, 1, 1};
  light.Intensity = 1;
  program.Data->LightsCount = 1;
  // V = -L exactly, a grazing view with N.L = 0 as well, and a view that sees the light's side.
  const std::vector<TFloat4> inputs = {{0, 0, 1, 0}, {1, 0, 0, 0}};
  const std::vector<TFloat4> results = RunHarness(program, inputs, 2);
  // Both lights give no radiance: the sums stay 0, the shading 1 and the intensity 1.
  EXPECT_EQ(results[0][0], 2.0f);
  EXPECT_EQ(results[1][0], 2.0f);
  // The half vector itself: the driver's max() may hide a NaN from the sums, so it is read out.
  const TFloat4 normal{2, 0, 0, 1};
  EXPECT_EQ(results[0], normal);
  // The grazing view has no fixed half vector to check, only that it is finite.
  for (const float component : results[1])
    EXPECT_TRUE(std::isfinite(component));
}

} // namespace
