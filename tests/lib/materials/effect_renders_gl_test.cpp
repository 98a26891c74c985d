// The effect nodes through the whole fragment tree: the quad drawn into a 64 x 64 target (or the
// float targets of the translucency outputs) and probed against the CPU model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "effect_probe.h"
#include "node_harness.h"
#include "shading_reference.h"

namespace {

using namespace vantrel;
using vtest::BiasMatrix;
using vtest::DirectionalLight;
using vtest::RGBNear;
using vtest::TFloat4;
using vtest::ToRGBA8;

// A material that shows its base colour unlit: only the diffuse colour, white.
void ShowBaseColor(TVantrelShaderData& AData) {
  // Only slot 0 of the material array is set; emissive, ambient and specular are zeroed so the
  // white diffuse colour is the only colour left to reach the pixel.
  TVantrelShaderMaterial& m = AData.Material[0];
  m.Emissive = m.Ambient = m.Specular = {0, 0, 0, 0};
  m.Diffuse = {1, 1, 1, 1};
  m.Features = {1, 0, 0, 0};
  m.Texture[0].Tiling = {1, 1};
}

// Fixture over the 64 x 64 target: each probe is the centre of a quarter-width column in the
// middle row, x = 16 for the left half and x = 48 for the right, so a 2 x 1 texture stretched over
// the quad gives its first texel at Left and its second at Right.
class EffectRendersGL : public vtest::EffectGLTest {
protected:
  // The row name serves twice, as the key of the program and as the shader variant row it is built
  // from.
  static vtest::TEffectProgram& Row(const char* AName) {
    return Program(AName, vtest::ShaderVariantRow(AName));
  }

  // Clearing to opaque black before each draw keeps the image of an earlier draw in the same test
  // from surviving where the quad leaves a pixel untouched.
  void Draw(const vtest::TEffectProgram& AProgram) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    DrawQuad(AProgram);
  }
  vtest::TRGBA8 Left() { return FrameBuffer()->Pixel(16, 32); }
  vtest::TRGBA8 Right() { return FrameBuffer()->Pixel(48, 32); }
  vtest::TRGBA8 Centre() { return FrameBuffer()->Pixel(32, 32); }
};

// ---- Shadows ------------------------------------------------------------------------------------

TEST_F(EffectRendersGL, OneShadowMapHalvesTheLitColour) {
  // The left texel holds depth 0.3 and the right one 0.9; with the bias matrix built from 0.6 the
  // cases expect the left half halved and the right half lit in full.
  const vtest::TRawTexture depth(2, 1, GL_R32F, {0.3f, 0.9f});
  // Both texels hold the moments (0.5, 0.26), a variance of 0.26 - 0.25 = 0.01, and the cases
  // expect both halves at half the lit colour.
  const vtest::TRawTexture moments(2, 1, GL_RG32F, {0.5f, 0.26f, 0.5f, 0.26f});
  struct TCase {
    const char* Name;
    const char* Row;
    const vtest::TRawTexture* Map;
    int Lights;
    double LeftFactor, RightFactor;
  };
  // Rows with 2 or 3 lights split the power evenly, so their expectations match the single-light
  // row of the same method.
  const TCase cases[] = {
      {"depth comparison", "Shadow_SHADOWMAPPING_Lambert", &depth, 1, 0.5, 1},
      {"two lights keep the one light's shadow", "Shadow_SHADOWMAPPING_Lambert", &depth, 2, 0.5, 1},
      {"variance", "Shadow_VARIANCESHADOWMAPPING_Lambert", &moments, 1, 0.5, 0.5},
      {"variance, three lights", "Shadow_VARIANCESHADOWMAPPING_Lambert", &moments, 3, 0.5, 0.5},
  };
  const vref::TVec3 diffuse{0.8, 0.6, 0.4};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The same row name appears in more than one case, so every field the draw depends on is
    // written again on each pass rather than left from the last one.
    vtest::TEffectProgram& program = Program(c.Row, vtest::ShaderVariantRow(c.Row));
    TVantrelShaderData& data = *program.Data;
    ShowBaseColor(data);
    data.Material[0].Diffuse = {0.8f, 0.6f, 0.4f, 1};
    data.EyePos = {0, 0, 5, 1};
    // Lights along -N; two lights of half the power give the same lit colour as one.
    data.LightsCount = c.Lights;
    // Each light gets 1 / Lights of the power, for example 0.5 each for two lights, so the summed
    // light stays that of one full light.
    for (int i = 0; i < c.Lights; ++i)
      data.Lights[i] = DirectionalLight(0, 1.0f / c.Lights);
    // Only the first shadow-map matrix slot is set, whatever the light count.
    data.PassData[0].ShadowMapMatrix[0] = BiasMatrix(0.6f);
    program.BindTexture("_ShadowMapTexture0", GL_TEXTURE_2D, c.Map->Handle(), 1);
    Draw(program);
    // Lit Lambert: the diffuse colour counts twice, in the light sum and as the base colour.
    const vref::TVec3 lit = diffuse * diffuse;
    // lit is (0.64, 0.36, 0.16); a factor of 0.5 expects (0.32, 0.18, 0.08) at the left probe.
    EXPECT_TRUE(RGBNear(Left(), ToRGBA8(lit * c.LeftFactor))) << "left";
    EXPECT_TRUE(RGBNear(Right(), ToRGBA8(lit * c.RightFactor))) << "right";
  }
}

// ---- Reflection, refraction, environment --------------------------------------------------------

TEST_F(EffectRendersGL, ReflectionMixesTheProjectedImage) {
  vtest::TEffectProgram& program = Row("ReflectionRefraction");
  // Texel 0 is red and texel 1 blue, so the left probe sees red and the right probe blue.
  const vtest::TRawTexture image(2, 1, GL_RGBA8, {1, 0, 0, 1, 0, 0, 1, 1});
  program.BindTexture("_ReflectionTexture", GL_TEXTURE_2D, image.Handle(), 1);
  program.BindTexture("_RefractionTexture", GL_TEXTURE_2D, image.Handle(), 1);
  TVantrelShaderData& data = *program.Data;
  ShowBaseColor(data);
  data.PassData[0].ReflectTextureMatrix = BiasMatrix(0);
  // Refraction power 0 leaves the reflection as the only image mixed into the white base.
  data.PassData[0].RefractionPower = 0;
  for (const float power : {1.0f, 0.5f, 0.0f}) {
    SCOPED_TRACE(power);
    data.PassData[0].ReflectionPower = power;
    Draw(program);
    // The base is mixed toward the image by the power: at 0.5 the left probe expects (1, 0.5,
    // 0.5); at 0 it expects plain white.
    EXPECT_TRUE(RGBNear(Left(), ToRGBA8(1, 1 - power, 1 - power)));
    EXPECT_TRUE(RGBNear(Right(), ToRGBA8(1 - power, 1 - power, 1)));
  }
}

// The refraction image is read at the fragment's position on the screen (its coordinates over
// the view size), not at the quad's texture coordinates: with the view twice the target's size
// the whole target reads the image's lower-left quarter.
TEST_F(EffectRendersGL, RefractionReadsTheFragmentsScreenPosition) {
  vtest::TEffectProgram& program = Row("ReflectionRefraction");
  // Bottom row red | green, top row blue | white.
  const vtest::TRawTexture image(2, 2, GL_RGBA8, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1});
  program.BindTexture("_ReflectionTexture", GL_TEXTURE_2D, image.Handle(), 1);
  program.BindTexture("_RefractionTexture", GL_TEXTURE_2D, image.Handle(), 1);
  TVantrelShaderData& data = *program.Data;
  ShowBaseColor(data);
  data.PassData[0].ReflectionPower = 0;
  data.PassData[0].RefractionPower = 1;
  // A view size equal to the target maps each quadrant of the quad onto its own texel of the 2 x 2
  // image.
  data.ViewSize = {64, 64, 1, 1000};
  Draw(program);
  EXPECT_TRUE(RGBNear(FrameBuffer()->Pixel(16, 16), ToRGBA8(1, 0, 0)));
  EXPECT_TRUE(RGBNear(FrameBuffer()->Pixel(48, 16), ToRGBA8(0, 1, 0)));
  EXPECT_TRUE(RGBNear(FrameBuffer()->Pixel(16, 48), ToRGBA8(0, 0, 1)));
  EXPECT_TRUE(RGBNear(FrameBuffer()->Pixel(48, 48), ToRGBA8(1, 1, 1)));
  // With the view at 128 the probe at (48, 48) reads 48 / 128 = 0.375, below 0.5 in both axes, so
  // all four probes fall in the red texel.
  data.ViewSize = {128, 128, 1, 1000};
  Draw(program);
  for (const auto& [x, y] : {std::pair{16, 16}, {48, 16}, {16, 48}, {48, 48}})
    EXPECT_TRUE(RGBNear(FrameBuffer()->Pixel(x, y), ToRGBA8(1, 0, 0))) << x << ", " << y;
}

// The cube map is looked up by direction alone: the quad, facing the eye on +Z, reflects the
// face behind the viewer (+Z) and refracts the one behind itself (-Z).
TEST_F(EffectRendersGL, EnvironmentReflectsTowardsTheViewerAndRefractsThrough) {
  // +X, -X, +Y, -Y, +Z, -Z
  const vtest::TRawTexture cube(std::array<TFloat4, 6>{
      TFloat4{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {0.2f, 0.4f, 0.6f, 1}});
  vtest::TEffectProgram& program = Row("EnvironmentUnlit");
  program.BindTexture("_EnvironmentTexture", GL_TEXTURE_CUBE_MAP, cube.Handle(), 1);
  TVantrelShaderData& data = *program.Data;
  ShowBaseColor(data);
  data.EyePos = {0, 0, 2, 1};
  for (const bool reflection : {true, false}) {
    SCOPED_TRACE(reflection ? "reflection" : "refraction");
    // The two powers are set as opposites, so each pass shows one cube face alone.
    data.PassData[0].ReflectionPower = reflection ? 1.0f : 0.0f;
    data.PassData[0].RefractionPower = reflection ? 0.0f : 1.0f;
    Draw(program);
    EXPECT_TRUE(RGBNear(Centre(), reflection ? ToRGBA8(0, 1, 1) : ToRGBA8(0.2, 0.4, 0.6)));
  }
}

// ---- Physically based ---------------------------------------------------------------------------

void SetPBRMaterial(TVantrelShaderData& AData) {
  TVantrelShaderMaterial& m = AData.Material[0];
  m.Diffuse = {0.8f, 0.6f, 0.4f, 1};
  m.Specular = {0.5f, 0.5f, 0.5f, 1};
  m.Ambient = {0.1f, 0.1f, 0.1f, 1};
  m.Emissive = {0, 0, 0, 1};
  m.Shininess = 32;
  m.Features = {1, 0, 0, 0};
  m.Texture[0].Tiling = {1, 1};
  // Metallic and roughness are both 0.2 in the block; the model takes them through PBRGreyValue
  // rather than as raw values.
  AData.PassData[0].PBRMetallic = AData.PassData[0].PBRRoughness = 0.2f;
  AData.PassData[0].PBRAO = 1;
  AData.EyePos = {0, 0, 2, 1};
  AData.LightsCount = 1;
  // CentreFragment models this light as unit white along (sin 60°, 0, cos 60°).
  AData.Lights[0] = DirectionalLight(60);
}

// The model of the centre probe's pixel centre, with the albedo and metallic the preparation takes.
vref::TPBRFragment CentreFragment(const vref::TVec3& AAlbedo, double AMetallic, double ARoughness) {
  vref::TPBRFragment f;
  // A pixel spans 2 / 64 = 1 / 32 of the quad's -1..1 extent, so the centre probe at (32, 32) sits
  // half a pixel, 0.015625, off the middle in x and y.
  const double centre = 0.5 / 32.0;
  f.View = (vref::TVec3{0, 0, 2} - vref::TVec3{centre, centre, 0}).Normalized();
  f.Albedo = AAlbedo;
  f.Metallic = AMetallic;
  f.Roughness = ARoughness;
  f.MaterialDiffuse = {0.8, 0.6, 0.4};
  f.MaterialSpecular = {0.5, 0.5, 0.5};
  f.MaterialAmbient = {0.1, 0.1, 0.1};
  f.Shininess = 32;
  // The sine and cosine are taken of the float angle, giving about (0.866, 0, 0.5).
  const double r = 60 * M_PI / 180;
  f.Lights = {{{std::sin(static_cast<float>(r)), 0, std::cos(static_cast<float>(r))}, {1, 1, 1}, 1, 1}};
  return f;
}

TEST_F(EffectRendersGL, PhysicallyBasedProbeMatchesTheModel) {
  const vref::TVec3 white{1, 1, 1};
  const double grey = vref::PBRGreyValue(white, 0.2);
  vtest::TEffectProgram& program = Row("PBR");
  SetPBRMaterial(*program.Data);
  Draw(program);
  const vref::TVec3 expected = vref::ShadePBR(CentreFragment(white, grey, grey));
  EXPECT_TRUE(RGBNear(Centre(), ToRGBA8(expected)));
  // Pinning the model's own output to (140, 137, 135) within 2 catches a change in the CPU model
  // that the GPU comparison alone would follow.
  EXPECT_TRUE(vtest::ColorNear(ToRGBA8(expected), {140, 137, 135, 255}, 2));

  // No light and no scene attenuation: the emissive colour times the emissive factor alone.
  program.Data->LightsCount = 0;
  program.Data->Material[0].Emissive = {0.5f, 0.8f, 1, 1};
  Draw(program);
  // Every channel is the emissive colour times 0.3: 0.5, 0.8 and 1 give 0.15, 0.24 and 0.3.
  EXPECT_TRUE(RGBNear(Centre(), ToRGBA8(0.15, 0.24, 0.3)));
}

TEST_F(EffectRendersGL, MetalnessNextToZeroIsRaisedNotScaled) {
  const vtest::TRawTexture metalness(1, 1, GL_RGBA8, {1, 1, 0, 1});
  vtest::TEffectProgram& program = Row("PBR_TexMetallic");
  program.BindTexture("_MetalnessTexture", GL_TEXTURE_2D, metalness.Handle(), 1);
  SetPBRMaterial(*program.Data);
  Draw(program);
  // Textures without an albedo map take the diffuse colour as the albedo.
  const vref::TVec3 albedo{0.8, 0.6, 0.4};
  // Metallic is modelled as 0.002 rather than the texel value times the block's 0.2, and roughness
  // as the grey value of the albedo.
  const vref::TVec3 expected = vref::ShadePBR(CentreFragment(albedo, 0.002, vref::PBRGreyValue(albedo, 0.2)));
  EXPECT_TRUE(RGBNear(Centre(), ToRGBA8(expected)));
}

TEST_F(EffectRendersGL, EnvironmentReplacesTheConstantRadiance) {
  // The six faces are value-initialised, so every face of the cube is zero.
  const vtest::TRawTexture cube(std::array<TFloat4, 6>{});
  vtest::TEffectProgram& program = Row("EnvironmentPBR");
  program.BindTexture("_EnvironmentTexture", GL_TEXTURE_CUBE_MAP, cube.Handle(), 1);
  SetPBRMaterial(*program.Data);
  // Both powers at 0 keep the reflection and refraction mixes out, so the cube only enters as
  // radiance.
  program.Data->PassData[0].ReflectionPower = program.Data->PassData[0].RefractionPower = 0;
  Draw(program);
  const double grey = vref::PBRGreyValue({1, 1, 1}, 0.2);
  vref::TPBRFragment fragment = CentreFragment({1, 1, 1}, grey, grey);
  fragment.ConstantRadiance = false;
  EXPECT_TRUE(RGBNear(Centre(), ToRGBA8(vref::ShadePBR(fragment))));
}

// ---- Tone mapping and fog -----------------------------------------------------------------------

TEST_F(EffectRendersGL, ToneMappingInTheTree) {
  vtest::TEffectProgram& program = Row("ToneMapUnlit");
  TVantrelShaderData& data = *program.Data;
  ShowBaseColor(data);
  data.Material[0].Diffuse = {0.5f, 0.5f, 0.5f, 1};
  data.Material[0].ToneMapExp = 2;
  Draw(program);
  // Diffuse 0.5 with exposure 2 is expected to come out unchanged as 128.
  EXPECT_TRUE(RGBNear(Centre(), {128, 128, 128, 255}));
}

TEST_F(EffectRendersGL, FogBlendsTowardsTheFogColour) {
  vtest::TEffectProgram& program = Row("Unlit");
  TVantrelShaderData& data = *program.Data;
  ShowBaseColor(data);
  data.Material[0].Diffuse = {1, 0, 0, 1};
  data.FogColor = {0, 0, 1, 1};
  data.EyePos = {0, 0, 300, 1};
  data.FogStart = 100;
  data.FogEnd = 500;
  // Linear fog from 100 to 500 at a distance of about 300 gives a visibility of (500 - 300) / (500
  // - 100) = 0.5.
  data.FogDensity = 1.0f / 300;
  const double centre = 0.5 / 32.0;
  // The centre probe is half a pixel off the axis in x and y, so the distance is just over 300.
  const double distance = std::sqrt(300.0 * 300 + 2 * centre * centre);
  struct TCase {
    const char* Name;
    int Mode;
    double Visibility;
  };
  // Modes 3 and 5 carry the bit that mode 2 lacks, and mode 2 expects no fog, a visibility of 1.
  const TCase cases[] = {
      {"linear", 3, 0.5},
      {"enabled bit clear", 2, 1},
      {"exponential", 5, vref::ComputeFog(5, 100, 500, 1.0 / 300, distance)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    data.FogMode = c.Mode;
    Draw(program);
    // The expected colour is the visibility times red plus the rest times the blue fog colour.
    EXPECT_TRUE(RGBNear(Centre(), ToRGBA8(c.Visibility, 0, 1 - c.Visibility)));
  }
  data.FogMode = 0;
}

// ---- Translucency outputs -----------------------------------------------------------------------

TEST_F(EffectRendersGL, TranslucencyOutputs) {
  vtest::TEffectProgram& program = Row("Unlit_VertexColor");
  TVantrelShaderData& data = *program.Data;
  ShowBaseColor(data);
  // The quad at clip z 0.5 with the eye at z -0.5: l_FragVertDist is 1.
  data.ProjectionMatrix.m43 = 0.5f;
  data.EyePos = {0, 0, -0.5f, 1};
  // Target 0 takes the albedo, 1 the alpha and 2 the position, and index 10 is texel (2, 2) of the
  // 4 x 4 grid, row by row.
  vtest::TFloatTargets targets(4, 4, {GL_RGBA32F, GL_R32F, GL_RGBA32F, GL_RGB32F, GL_RGB32F});
  // -1 cannot come from a draw of these colours, so a texel still at -1 shows the output was never
  // written.
  const TFloat4 cleared{-1, -1, -1, -1};
  struct TCase {
    const char* Name;
    int Options;
    float Alpha;
    bool Written;
  };
  const TCase cases[] = {
      {"translucent, too little alpha", 2, 0.002f, false},
      {"translucent", 2, 0.5f, true},
      {"opaque", 0, 0.5f, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    data.Options = c.Options;
    // A constant generic attribute stands in for the vertex colour array; its alpha is the case's
    // alpha.
    glVertexAttrib4f(2, 0.8f, 0.4f, 0.2f, c.Alpha);
    targets.Clear(cleared);
    DrawQuad(program);
    const TFloat4 albedo = targets.Read(0)[10];
    const TFloat4 alpha = targets.Read(1)[10];
    const TFloat4 position = targets.Read(2)[10];
    if (!c.Written) {
      EXPECT_EQ(albedo, cleared);
      EXPECT_EQ(alpha[0], -1.0f);
      continue;
    }
    if (c.Options == 2) {
      // The translucent albedo is the premultiplied colour (0.4, 0.2, 0.1, 0.5) scaled by this
      // weight.
      const double weight = vref::TranslucencyWeight({0.8, 0.4, 0.2}, 0.5, 1);
      EXPECT_NEAR(weight, 0.5 * 0.0299997, 1e-7);
      const TFloat4 expected{0.4f, 0.2f, 0.1f, 0.5f};
      for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(albedo[i], expected[i] * weight, 1e-6) << i;
      EXPECT_NEAR(alpha[0], 0.5, 1e-6);
      // The default depth range maps clip z 0.5 to 0.5 * 0.5 + 0.5 = 0.75.
      EXPECT_NEAR(position[3], 0.75, 1e-6) << "the window depth of clip z 0.5";
    } else {
      EXPECT_NEAR(albedo[0], 0.8, 1e-6);
      EXPECT_NEAR(albedo[3], 0.5, 1e-6);
      EXPECT_EQ(alpha[0], 1.0f);
      EXPECT_NEAR(position[3], 0.5, 1e-6) << "the clip z";
    }
  }
  // The options, projection and vertex colour go back to their plain values, and the fixture's
  // target is bound again, so later draws are not affected by this test.
  data.Options = 0;
  data.ProjectionMatrix = TMatrix3D::Identity();
  glVertexAttrib4f(2, 1, 1, 1, 1);
  FrameBuffer()->Bind();
}

} // namespace
