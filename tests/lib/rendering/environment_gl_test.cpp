// The environment pass on llvmpipe through whole frames: each face holds what the scene shows in
// GL's direction for it (with both renderers), mipmaps are made, a sampler reads the capture by
// direction, the embedded light is in the list only during the capture, and the static mode,
// offsets, target, sizes and cube-map texture behave as set.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pass_frame.h"
#include "pass_textures.h"
#include "rendering/Vantrel.Controller.Passes.Environment.h"
#include "ui/messages.h"

namespace {

using namespace rtest;

// Faces are 32 by 32, so level 1 is 16 by 16, and the sample coordinates 0.25 and 0.75 land on
// texels 8 and 24.
constexpr int MapSize = 32;

// GL's direction of the texel at (s, t) of face AFace.
TPoint3D FaceDirection(int AFace, float AS, float AT) {
  // Maps s and t from [0, 1] to [-1, 1], so 0.25 becomes -0.5. The cases follow GL's face order
  // +X, -X, +Y, -Y, +Z, -Z. For example, face 0 at s 0.25, t 0.75 gives (1, -0.5, 0.5).
  const float sc = 2 * AS - 1, tc = 2 * AT - 1;
  switch (AFace) {
  case 0:
    return {1, -tc, -sc};
  case 1:
    return {-1, -tc, sc};
  case 2:
    return {sc, 1, tc};
  case 3:
    return {sc, -1, -tc};
  case 4:
    return {sc, -tc, 1};
  default:
    return {-sc, -tc, -1};
  }
}

::testing::AssertionResult TexelNear(const std::vector<float>& ATexels, int AWidth, int AX, int AY,
                                     const TAlphaColorF& AExpected) {
  // All four channels, alpha included, must be within 2.5/255, about two and a half 8-bit steps. A
  // failure prints every channel that was read.
  const float expected[4] = {AExpected.R, AExpected.G, AExpected.B, AExpected.A};
  for (int channel = 0; channel < 4; ++channel)
    if (std::fabs(Texel(ATexels, AWidth, AX, AY, channel) - expected[channel]) > 2.5f / 255)
      return ::testing::AssertionFailure()
             << "texel (" << AX << ", " << AY << ") = (" << Texel(ATexels, AWidth, AX, AY, 0) << ", "
             << Texel(ATexels, AWidth, AX, AY, 1) << ", " << Texel(ATexels, AWidth, AX, AY, 2) << ", "
             << Texel(ATexels, AWidth, AX, AY, 3) << "), expected (" << expected[0] << ", " << expected[1]
             << ", " << expected[2] << ", " << expected[3] << ")";
  return ::testing::AssertionSuccess();
}

// The camera's position and the cube map's face when each iteration ends.
struct TFaceLog : TObject {
  // Must be set before EndRender is hooked, since EndRender dereferences it without a check.
  TVantrelRenderPassEnvironment* Pass = nullptr;
  std::vector<std::pair<TPoint3D, TVantrelCubeMapFace>> Entries;
  // Called once per iteration, so the entries come in render order, each holding the camera and
  // attached face as they stand when that iteration ends.
  void EndRender(TObject*, TContext3D*, int32_t, TRenderPass*) {
    Entries.emplace_back(Pass->Camera()->AbsolutePosition(), Pass->CubeMap()->GetAttachedCubeMapFace());
  }
};

// Saves and restores the cube-map binding around the query. It returns -1 if any GL error is
// pending, including one raised before this call.
GLint CubeMaxLevel(const TTexture* ATexture) {
  GLint previous = 0, level = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &previous);
  glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(ATexture->Handle()));
  glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, &level);
  glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(previous));
  return glGetError() == GL_NO_ERROR ? level : -1;
}

bool SameLight(const TVantrelShaderLight& A, const TVantrelShaderLight& B) {
  // Compares every byte of the struct, padding included, so two lights match only if all bytes
  // agree.
  return std::memcmp(&A, &B, sizeof(TVantrelShaderLight)) == 0;
}

class EnvironmentGL : public PassFrameGL {
protected:
  // Each call makes a new pass, so tests that make several free each one before making the next.
  TVantrelRenderPassEnvironment* MakeEnvironment() {
    auto* pass = MakePass<TVantrelRenderPassEnvironment>("Environment");
    pass->SetMapSize(MapSize);
    return pass;
  }
  vtest::TDirectionBox* AddBox() {
    auto* box = New<vtest::TDirectionBox>(FScene.get());
    box->SetParent(FViewport);
    return box;
  }
};

// Runs the same checks under both renderers, making a fresh pass for each. The box's colour in
// each direction is expected to equal vtest::DirectionColor of that direction.
TEST_F(EnvironmentGL, EachFaceHoldsTheSceneInGLsDirection) {
  UseCamera({0, -5, -10});
  AddBox();
  for (const TRendererType type : {TRendererType::ForwardRenderer, TRendererType::LegacyRenderer}) {
    SCOPED_TRACE(type == TRendererType::ForwardRenderer ? "forward" : "legacy");
    auto* pass = MakeEnvironment();
    // Sets the renderer type only when it differs from the pass's current type.
    if (type != pass->GetRendererType())
      pass->SetRendererType(type);
    Frame();
    TTexture* cube = pass->GetOutputTexture();
    ASSERT_NE(cube, nullptr);
    for (int face = 0; face < 6; ++face) {
      SCOPED_TRACE(face);
      const std::vector<float> level0 = ReadTexels(cube, 0, face);
      // Reading level 1 at all, and finding the right colour there, is what shows mipmaps were
      // made.
      const std::vector<float> level1 = ReadTexels(cube, 1, face);
      for (const float s : {0.25f, 0.75f})
        for (const float t : {0.25f, 0.75f}) {
          SCOPED_TRACE(testing::Message() << "s " << s << ", t " << t);
          const TAlphaColorF expected = vtest::DirectionColor(FaceDirection(face, s, t));
          EXPECT_TRUE(TexelNear(level0, MapSize, int(s * MapSize), int(t * MapSize), expected));
          if (s == 0.25f && t == 0.25f) {
            // Texel (4, 4) of the 16-wide level 1 covers level-0 texels 8 and 9 on each axis, the
            // same spot as (8, 8). It should therefore show the same colour if mipmaps were
            // generated.
            EXPECT_TRUE(TexelNear(level1, MapSize / 2, 4, 4, expected)) << "level 1";
          }
        }
    }
    // Freed before the next renderer's pass is made, so only one environment pass exists per
    // frame.
    pass->Free();
  }
}

// A small program of the test's own reads the capture by direction with textureLod into two pixels.
std::array<TAlphaColorF, 2> SampleCube(const TTexture* ACube, const TPoint3D& AFirst,
                                       const TPoint3D& ASecond) {
  // Builds a triangle from gl_VertexID alone: ids 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3),
  // which covers the whole viewport without a vertex buffer.
  const char* vertex =
      "#version 430\nvoid main() {\n"
      "  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));\n"
      "  gl_Position = vec4(p, 0.0, 1.0);\n}\n";
  // Pixel 0 has gl_FragCoord.x 0.5 and samples u_First; pixel 1 has 1.5 and samples u_Second.
  // textureLod at level 0 keeps mip selection out of the result.
  const char* fragment =
      "#version 430\nuniform samplerCube u_Cube;\nuniform vec3 u_First;\nuniform vec3 u_Second;\n"
      "out vec4 o_Color;\nvoid main() {\n"
      "  o_Color = textureLod(u_Cube, gl_FragCoord.x < 1.0 ? u_First : u_Second, 0.0);\n}\n";
  auto compile = [](GLenum AKind, const char* ACode) {
    const GLuint shader = glCreateShader(AKind);
    glShaderSource(shader, 1, &ACode, nullptr);
    glCompileShader(shader);
    return shader;
  };
  const GLuint vs = compile(GL_VERTEX_SHADER, vertex), fs = compile(GL_FRAGMENT_SHADER, fragment);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  // Compile status is never checked, so a failed compile shows up only as this failed link.
  EXPECT_EQ(linked, GL_TRUE);
  GLuint target = 0, framebuffer = 0, vao = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  // A float target, 2 by 1, lets the samples be read back without 8-bit rounding.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, 2, 1);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glViewport(0, 0, 2, 1);
  // Turns off depth, culling and blending left on by the frame, which could otherwise drop or
  // blend the triangle.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glUseProgram(program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(ACube->Handle()));
  glUniform1i(glGetUniformLocation(program, "u_Cube"), 0);
  glUniform3f(glGetUniformLocation(program, "u_First"), AFirst.X, AFirst.Y, AFirst.Z);
  glUniform3f(glGetUniformLocation(program, "u_Second"), ASecond.X, ASecond.Y, ASecond.Z);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  std::array<float, 8> pixels{};
  // Reads while the test's framebuffer is still bound.
  glReadPixels(0, 0, 2, 1, GL_RGBA, GL_FLOAT, pixels.data());
  // Bindings are reset to 0 rather than to their earlier values.
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteVertexArrays(1, &vao);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  return {TAlphaColorF{pixels[0], pixels[1], pixels[2], pixels[3]},
          TAlphaColorF{pixels[4], pixels[5], pixels[6], pixels[7]}};
}

TEST_F(EnvironmentGL, ASamplerReadsTheCaptureByDirection) {
  UseCamera({0, -5, -10});
  AddBox();
  auto* pass = MakeEnvironment();
  Frame();
  // Neither direction is normalised or on a face centre. The first points mostly along +X, the
  // second mostly along -Y.
  const TPoint3D first{1, 0.4f, -0.4f}, second{0.3f, -1, 0.4f};
  const auto colors = SampleCube(pass->GetOutputTexture(), first, second);
  const TPoint3D directions[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TAlphaColorF expected = vtest::DirectionColor(directions[i]);
    // Only RGB is compared here, not alpha.
    EXPECT_NEAR(colors[size_t(i)].R, expected.R, 2.5 / 255);
    EXPECT_NEAR(colors[size_t(i)].G, expected.G, 2.5 / 255);
    EXPECT_NEAR(colors[size_t(i)].B, expected.B, 2.5 / 255);
  }
}

TEST_F(EnvironmentGL, TheEmbeddedLightIsListedDuringTheCaptureOnly) {
  UseCamera({0, -5, -10});
  // With culling off, the probe is drawn in all six faces, one record each.
  FViewport->SetFrustumCulling(false);
  auto* sun = New<TLight>(FScene.get());
  sun->SetLightType(TLightType::Directional);
  sun->SetParent(FViewport);
  AddBox();
  vtest::TPassProbe* probe = AddProbe({0, 0, 3});
  for (const bool embedded : {true, false}) {
    SCOPED_TRACE(embedded);
    auto* pass = MakeEnvironment();
    pass->SetUseEmbeddedLight(embedded);
    pass->SetPosition({1, 2, -1});
    probe->Records.clear();
    // Three frames at six faces each give the 18 draws checked below, so the pass captures on
    // every frame here.
    for (int frame = 0; frame < 3; ++frame)
      EXPECT_NO_THROW(Frame()) << frame;
    const auto draws = probe->RecordsOf(EntryOf(*pass));
    ASSERT_EQ(draws.size(), 18u);
    for (const vtest::TProbeRecord& record : draws) {
      // The sun appears in every draw. The embedded light, when on, is the second entry, a point
      // light at the pass position.
      ASSERT_EQ(record.Lights.size(), embedded ? 2u : 1u);
      if (!embedded)
        continue;
      const TVantrelShaderLight& light = record.Lights[1];
      EXPECT_EQ(light.LightType, int32_t(TLightType::Point));
      EXPECT_EQ(light.Enabled, 1);
      EXPECT_TRUE(PointNear(light.Position.ToPoint3D(), {1, 2, -1}));
    }
    auto* context = dynamic_cast<TVantrelContext*>(pass->GetRenderPassContext());
    // After the frame, the pass context lists only the sun, byte-identical to the main context's.
    // The embedded light is disabled and LightIndex is back to -1.
    ASSERT_EQ(context->GetShaderLights().Count(), 1);
    EXPECT_TRUE(SameLight(context->GetShaderLights()[0], MainContext().GetShaderLights()[0]));
    EXPECT_FALSE(pass->EmbeddedLight()->Enabled());
    EXPECT_EQ(pass->LightIndex(), -1);
    pass->Free();
  }
}

TEST_F(EnvironmentGL, MapSizesRoundUpToPowersOfTwo) {
  auto* pass = MakeEnvironment();
  const struct {
    int32_t Given, Stored;
  } sizes[] = {{100, 128}, {256, 256}, {0, 1}, {-5, 1}, {EnvironmentMaxMapSize + 1, EnvironmentMaxMapSize}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.Given);
    // Sizes above 4096 go to a standalone controller with no owner, held by TOwned, so no frame
    // ever uses it.
    if (size.Stored > 4096) {
      // Only the rounding: a map of that size is never made.
      TOwned<TVantrelRenderPassController> standalone(TVantrelRenderPassController::CreateController(
          TVantrelRenderPassEnvironment::StaticClass(), nullptr, ""));
      auto& environment = static_cast<TVantrelRenderPassEnvironment&>(*standalone);
      environment.SetMapSize(size.Given);
      EXPECT_EQ(environment.GetMapSize(), size.Stored);
      continue;
    }
    pass->SetMapSize(size.Given);
    EXPECT_EQ(pass->GetMapSize(), size.Stored);
    // A map-size change also makes the viewport square at that size.
    EXPECT_EQ(pass->GetViewportSize(), (TPoint{size.Stored, size.Stored}));
  }
  pass->SetMapSize(MapSize);
  // Width 300 rounds up to 512 and the viewport stays square, while the map size stays 32. Height
  // 3 then gives 4 by 4, and (100, 300) takes the larger side, 512.
  pass->SetViewportWidth(300);
  EXPECT_EQ(pass->GetViewportSize(), (TPoint{512, 512}));
  EXPECT_EQ(pass->GetMapSize(), MapSize);
  pass->SetViewportHeight(3);
  EXPECT_EQ(pass->GetViewportSize(), (TPoint{4, 4}));
  pass->SetViewportSize(TPoint{100, 300});
  EXPECT_EQ(pass->GetViewportSize(), (TPoint{512, 512}));
  EXPECT_EQ(pass->GetMapSize(), MapSize);
}

TEST_F(EnvironmentGL, AStaticPassCapturesOnceUntilInvalidated) {
  UseCamera({0, -5, -10});
  FViewport->SetFrustumCulling(false);
  vtest::TPassProbe* probe = AddProbe({0, 0, 3});
  auto* pass = MakeEnvironment();
  pass->SetIsDynamic(false);
  // Six draws on the first frame, none on the second, and six again on the third, after
  // SetPosition invalidates the capture.
  const int expected[] = {6, 0, 6};
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    if (frame == 2)
      pass->SetPosition({1, 0, 0});
    probe->Records.clear();
    Frame();
    EXPECT_EQ(int(probe->RecordsOf(EntryOf(*pass)).size()), expected[frame]);
    // The pass reports disabled after every frame, even the frames that captured.
    EXPECT_FALSE(pass->GetEnabled());
  }
}

TEST_F(EnvironmentGL, OffsetsMoveTheCameraPerFaceAndItComesBack) {
  UseCamera({0, -5, -10});
  auto* pass = MakeEnvironment();
  auto* target = New<TDummy>(FScene.get());
  target->SetParent(FViewport);
  target->Position()->SetPoint({1, 0, 0});
  pass->SetTarget(target);
  // Zeroes all offsets, then sets offset 0 to 2. The first face, NegativeZ, is taken from (1, 0,
  // -2), the target's position shifted by 2 along -Z; the other faces are taken at the target
  // itself.
  pass->SetCenterOffsets(0);
  pass->SetCenterOffset<0>(2);
  TFaceLog log;
  log.Pass = pass;
  pass->OnEndRender = TRenderPassEvent(&log, &TFaceLog::EndRender);
  Frame();
  ASSERT_EQ(log.Entries.size(), 6u);
  EXPECT_EQ(log.Entries[0].second, TVantrelCubeMapFace::NegativeZ);
  EXPECT_TRUE(PointNear(log.Entries[0].first, {1, 0, -2}));
  // The expected iteration order is -Z, +Z, -X, +X, -Y, +Y.
  const TVantrelCubeMapFace faces[6] = {TVantrelCubeMapFace::NegativeZ, TVantrelCubeMapFace::PositiveZ,
                                        TVantrelCubeMapFace::NegativeX, TVantrelCubeMapFace::PositiveX,
                                        TVantrelCubeMapFace::NegativeY, TVantrelCubeMapFace::PositiveY};
  for (size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(log.Entries[i].second, faces[i]) << i;
    EXPECT_TRUE(PointNear(log.Entries[i].first, {1, 0, 0})) << i;
  }
  // After the frame, the camera is back at the origin, not at the target.
  EXPECT_TRUE(PointNear(pass->Camera()->AbsolutePosition(), {0, 0, 0}));
  // Unhooked because log is local and ends with the test.
  pass->OnEndRender = nullptr;
}

TEST_F(EnvironmentGL, TheTargetIsIgnoredInItsOwnCapture) {
  UseCamera({0, -5, -10});
  FViewport->SetFrustumCulling(false);
  vtest::TPassProbe* first = AddProbe({0, 0, 3});
  vtest::TPassProbe* second = AddProbe({0, 0, -3});
  auto* pass = MakeEnvironment();
  pass->SetTarget(first);
  // Setting a target adds it to the ignored list. Changing the target below moves that entry to
  // the new target, and freeing the target clears it.
  EXPECT_TRUE(pass->IgnoredControlsList()->Contains(first));
  Frame();
  EXPECT_TRUE(first->RecordsOf(EntryOf(*pass)).empty());
  EXPECT_EQ(second->RecordsOf(EntryOf(*pass)).size(), 6u);
  // Only the capture skips the target; the main pass still draws it.
  EXPECT_FALSE(first->Records.empty()) << "the main pass draws it";
  pass->SetTarget(second);
  EXPECT_FALSE(pass->IgnoredControlsList()->Contains(first));
  EXPECT_TRUE(pass->IgnoredControlsList()->Contains(second));
  second->Free();
  EXPECT_EQ(pass->GetTarget(), nullptr);
}

TEST_F(EnvironmentGL, TheOutputIsTheRenderersCurrentCubeMap) {
  UseCamera({0, -5, -10});
  AddBox();
  auto* pass = MakeEnvironment();
  Frame();
  TTexture* cube = pass->GetOutputTexture();
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(dynamic_cast<TVantrelTexture*>(cube)->GetKind(), TVantrelTextureKind::CubeMap);
  // The max level is 9 for both the 32 and 64 widths.
  EXPECT_EQ(CubeMaxLevel(cube), 9);
  EXPECT_EQ(cube->Width(), MapSize);
  pass->SetMapSize(64);
  Frame();
  TTexture* replaced = pass->GetOutputTexture();
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->Width(), 64);
  // After a size change, the next frame yields a new texture, which is the renderer's composite
  // cube map's texture.
  EXPECT_EQ(pass->CubeMap(), pass->GetRenderer()->GetCompositeTexture());
  EXPECT_EQ(pass->CubeMap()->Texture(), replaced);
  EXPECT_EQ(CubeMaxLevel(replaced), 9);
}

} // namespace
