// The voxelisation pass on llvmpipe: which texels a scene writes (cascades, dominant-axis
// projection, the far-face clamp, objects drawn without instances), world-space lighting, the
// focus, the cascade table, design-time skipping, when the volume is made, the setters, the block
// layout on the GPU and the texture units of a program with a geometry stage. Volumes stay at
// 32 x 32 x 256.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "materials/Vantrel.Material.Lambert.h"
#include "materials/Vantrel.Material.Phong.h"
#include "pass_frame.h"
#include "rendering/Vantrel.Controller.Passes.Voxelize.h"
#include "rtl/sysutils.h"
#include "scene/Vantrel.Light.h"
#include "support/log_capture.h"
#include "support/triangle_soup.h"
#include "ui/shaders.h"

namespace {

using namespace rtest;
using vtest::TRGBA8;
using vtest::TVolume;

// The 1 x 1 centre triangle that covers exactly one pixel of cascade 0.
const std::vector<TPoint3D> CentreTriangle = {{0.0125f, 0.0125f, 0}, {0.175f, 0.0125f, 0}, {0.0125f, 0.175f, 0}};

// Each test puts the camera at (0, 0, -5) and voxelises the scene's triangle soups into the pass's
// 3D texture during Frame.
class VoxelGL : public PassFrameGL {
public:
  void SetUp() override {
    PassFrameGL::SetUp();
    Camera = UseCamera({0, 0, -5});
  }
  // A voxel size of 32 gives a volume of 32 x 32 x 256. That is eight cascades of 32 layers each,
  // stacked along z, with cascade n at z = 32n..32n+31.
  TVantrelRenderPassVoxelize* MakeVoxelPass() {
    auto* pass = MakePass<TVantrelRenderPassVoxelize>("vox");
    pass->SetVoxelSize(32);
    return pass;
  }
  // Soups are owned by the scene but parented to the viewport, which is how the tests later find
  // them and free them among the viewport's children. Missing normals default to -Z for every
  // vertex.
  vtest::TTriangleSoup* AddSoup(std::vector<TPoint3D> APositions, std::vector<TPoint3D> ANormals = {}) {
    auto* soup = New<vtest::TTriangleSoup>(FScene.get());
    soup->SetParent(FViewport);
    if (ANormals.empty())
      ANormals.assign(APositions.size(), TPoint3D{0, 0, -1});
    soup->SetTriangles(std::move(APositions), std::move(ANormals));
    return soup;
  }
  // Scales every point about the origin, so a triangle keeps its corner at the origin side and
  // grows away from it.
  static std::vector<TPoint3D> Scaled(const std::vector<TPoint3D>& APoints, float AFactor) {
    std::vector<TPoint3D> result;
    for (const TPoint3D& p : APoints)
      result.push_back(p * AFactor);
    return result;
  }
  // Counts the written texels whose coordinates satisfy the predicate; the colours are ignored.
  static int CountWhere(const std::vector<TVolume::TTexel>& ATexels, const std::function<bool(int, int, int)>& AIf) {
    return int(std::count_if(ATexels.begin(), ATexels.end(),
                             [&](const TVolume::TTexel& t) { return AIf(t.X, t.Y, t.Z); }));
  }

  TCamera* Camera = nullptr;
};

// Cascade 0 spans 4 world units over 32 texels, which is 0.125 per texel, so the centre triangle
// lands in texel (16, 16, 16). With no lights, 26 is 255 x 0.1, the emissive share of white.
TEST_F(VoxelGL, OneTriangleWritesOneTexelWithTheEmissiveColour) {
  auto* pass = MakeVoxelPass();
  AddSoup(CentreTriangle);
  Frame();
  const TVolume volume = vtest::ReadVolume(pass->GetTexture3D());
  ASSERT_EQ(volume.Width, 32);
  ASSERT_EQ(volume.Depth, 256);
  const auto written = volume.Written();
  // Drawn without instances: the pass gives the draw one instance with the object's matrix.
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].X, 16);
  EXPECT_EQ(written[0].Y, 16);
  EXPECT_EQ(written[0].Z, 16);
  EXPECT_TRUE(vtest::ColorNear(written[0].Color, {26, 26, 26, 255}));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Every case runs on the same pass. After each case its soups are freed, so the next scene starts
// from an empty viewport.
TEST_F(VoxelGL, ScenesWriteTheirTexels) {
  using TTexels = std::vector<TVolume::TTexel>;
  struct TCase {
    const char* Name;
    std::function<void(VoxelGL&)> Build;
    std::function<void(const TTexels&)> Check;
  };
  std::vector<TPoint3D> quadFar, quadFarNormals;
  // A quad centred on z = 2, which is the far face of cascade 0, facing -Z.
  vtest::AddQuad(quadFar, quadFarNormals, {0, 0, 2}, {0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, -1});
  const TCase cases[] = {
      {"two instances",
       [](VoxelGL& ATest) {
         auto* soup = ATest.AddSoup(CentreTriangle);
         soup->Instances = {TMatrix3D::CreateTranslation(TPoint3D{1, 0, 0}),
                            TMatrix3D::CreateTranslation(TPoint3D{-1, 0, 0})};
       },
       [](const TTexels& AWritten) {
         ASSERT_EQ(AWritten.size(), 2u);
         // A shift of ±1 world unit is 8 texels in cascade 0, so the two instances land at x = 16
         // + 8 = 24 and x = 16 - 8 = 8.
         EXPECT_EQ(CountWhere(AWritten, [](int x, int y, int z) { return x == 24 && y == 16 && z == 16; }), 1);
         EXPECT_EQ(CountWhere(AWritten, [](int x, int y, int z) { return x == 8 && y == 16 && z == 16; }), 1);
       }},
      {"scaled by four",
       [](VoxelGL& ATest) { ATest.AddSoup(Scaled(CentreTriangle, 4)); },
       [](const TTexels& AWritten) {
         // Cascade 1 texels are twice as large as cascade 0 texels, so the same triangle covers
         // fewer of them: 15, then 3, then 1. The one texel of cascade 2 sits at z = 80, which is
         // 2 x 32 + 16. Nothing is written from z = 96 on.
         EXPECT_EQ(CountWhere(AWritten, [](int, int, int z) { return z < 32; }), 15);
         EXPECT_EQ(CountWhere(AWritten, [](int, int, int z) { return z >= 32 && z < 64; }), 3);
         EXPECT_EQ(CountWhere(AWritten, [](int, int, int z) { return z >= 64 && z < 96; }), 1);
         EXPECT_EQ(CountWhere(AWritten, [](int x, int y, int z) { return x == 16 && y == 16 && z == 80; }), 1);
         EXPECT_EQ(CountWhere(AWritten, [](int, int, int z) { return z >= 96; }), 0);
       }},
      {"projected along y",
       [](VoxelGL& ATest) { ATest.AddSoup({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}}); },
       [](const TTexels& AWritten) {
         EXPECT_EQ(CountWhere(AWritten, [](int, int, int z) { return z < 32; }), 28);
         EXPECT_EQ(CountWhere(AWritten, [](int, int, int z) { return z < 32 && (z < 16 || z > 22); }), 0);
         EXPECT_EQ(CountWhere(AWritten, [](int, int, int z) { return z >= 32 && z < 64; }), 6);
         EXPECT_EQ(CountWhere(AWritten, [](int, int, int z) { return z >= 64 && z < 96; }), 1);
         EXPECT_EQ(CountWhere(AWritten, [](int, int y, int) { return y != 16; }), 0);
       }},
      {"the far face of cascade 0",
       [&](VoxelGL& ATest) { ATest.AddSoup(quadFar, quadFarNormals); },
       [](const TTexels& AWritten) {
         // The quad covers 8 x 8 = 64 texels of cascade 0. They are clamped to the last layer, 31,
         // instead of spilling into layer 32. In cascade 1, at 0.25 per texel, it covers 4 x 4 =
         // 16 texels at z = 32 + 16 + 2 / 0.25 = 56.
         EXPECT_EQ(CountWhere(AWritten, [](int, int, int z) { return z == 31; }), 64);
         EXPECT_EQ(CountWhere(AWritten, [](int, int, int z) { return z == 32; }), 0);
         EXPECT_EQ(CountWhere(AWritten, [](int, int, int z) { return z == 56; }), 16);
       }},
      // Cascade 0 spans world -2..2: a triangle across its x face is written there, one wholly
      // beyond it only from cascade 1 on.
      {"across and beyond a face of cascade 0",
       [](VoxelGL& ATest) {
         // The first triangle crosses x = 2 at y >= 0. The second lies wholly at x >= 2.5 and y <=
         // -0.5, beyond cascade 0.
         ATest.AddSoup({{1.5f, 0, 0}, {3, 0, 0}, {1.5f, 0.5f, 0}, {2.5f, -1, 0}, {3, -1, 0}, {2.5f, -0.5f, 0}});
       },
       [](const TTexels& AWritten) {
         // The first triangle reaches cascade 0's x edge (x >= 28). The second appears only in
         // cascade 1, as the texels there with y < 16.
         EXPECT_GT(CountWhere(AWritten, [](int x, int y, int z) { return z < 32 && y >= 16 && x >= 28; }), 0);
         EXPECT_EQ(CountWhere(AWritten, [](int, int y, int z) { return z < 32 && y < 16; }), 0);
         EXPECT_GT(CountWhere(AWritten, [](int, int y, int z) { return z >= 32 && z < 64 && y < 16; }), 0);
       }},
      {"lines",
       [](VoxelGL& ATest) { ATest.AddSoup(CentreTriangle)->Kind = TPrimitivesKind::Lines; },
       [](const TTexels& AWritten) { EXPECT_TRUE(AWritten.empty()); }},
      {"points",
       [](VoxelGL& ATest) { ATest.AddSoup(CentreTriangle)->Kind = TPrimitivesKind::Points; },
       [](const TTexels& AWritten) { EXPECT_TRUE(AWritten.empty()); }},
  };
  auto* pass = MakeVoxelPass();
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    row.Build(*this);
    Frame();
    row.Check(vtest::ReadVolume(pass->GetTexture3D()).Written());
    // The next scene starts from an empty viewport.
    for (int index = FViewport->ChildrenCount() - 1; index >= 0; --index)
      if (auto* soup = dynamic_cast<vtest::TTriangleSoup*>(FViewport->Children()[size_t(index)]))
        soup->Free();
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A controller made with no owner has no viewport and so no renderer. Both textures stay null, and
// asking for them logs nothing.
TEST_F(VoxelGL, APassWithoutViewportHasNoVolumeAndLogsNothing) {
  vtest::TLogCapture log;
  TOwned<TVantrelRenderPassVoxelize> pass(static_cast<TVantrelRenderPassVoxelize*>(
      TVantrelRenderPassController::CreateController(TVantrelRenderPassVoxelize::StaticClass(), nullptr, "lone")));
  EXPECT_EQ(pass->GetOutputTexture(), nullptr);
  EXPECT_EQ(pass->GetTexture3D(), nullptr);
  EXPECT_TRUE(log.Lines().empty());
}

// Light positions are world positions; the texel of each cascade gets the light of its own world
// point: 255 x (0.1 + 1 / |L - p|) at the texel's pixel-centre point.
TEST_F(VoxelGL, LightingUsesTheWorldPosition) {
  auto* pass = MakeVoxelPass();
  std::vector<TPoint3D> positions, normals;
  vtest::AddQuad(positions, normals, {0, 0, 0}, {1.5f, 0, 0}, {0, 1.5f, 0}, {0, 0, -1});
  AddSoup(positions, normals);
  auto* light = New<TVantrelLight>(FScene.get());
  light->SetParent(FViewport);
  light->SetLightType(TLightType::Point);
  light->SetColor(0xFFFFFFFF);
  light->SetConstantAttenuation(1);
  light->SetLinearAttenuation(0);
  light->SetQuadraticAttenuation(0);
  light->Position()->SetPoint({3, 0, -1});
  Frame();
  const TVolume volume = vtest::ReadVolume(pass->GetTexture3D());
  // The same formula the texels are checked against, evaluated here on the CPU.
  const auto expected = [](const TPoint3D& APoint) {
    return int(std::lround(255 * (0.1 + 1 / (TPoint3D{3, 0, -1} - APoint).Length())));
  };
  // Texel (24, 16, 16) of cascade 0 has its pixel centre at x = 8.5 x 0.125 = 1.0625 and y =
  // 0.0625. Its distance to the light is about 2.181, so 255 x (0.1 + 0.459) rounds to 142.
  EXPECT_EQ(expected({1.0625f, 0.0625f, 0}), 142);
  EXPECT_NEAR(volume.At(24, 16, 16).R, 142, 2);
  // Texel (20, 16, 48) is in cascade 1 at 0.25 per texel, with its point at (1.125, 0.125, 0). Its
  // distance to the light is about 2.129, so the value is about 145.
  EXPECT_NEAR(volume.At(20, 16, 48).R, 145, 2);
}

TEST_F(VoxelGL, TheFocusLiesAheadOfTheCamera) {
  struct TCase {
    TPoint3D Eye, Target;
    float FocalLength;
    TPoint3D Centre;
  };
  // From (0, 0, 5) towards the origin, a focal length of 2 puts the centre 2 units ahead, at (0,
  // 0, 3). A focal length of 10, and an eye at the origin, both leave the centre at the origin.
  const TCase cases[] = {
      {{0, 0, 5}, {0, 0, 0}, 10, {0, 0, 0}},
      {{0, 0, 5}, {0, 0, 0}, 2, {0, 0, 3}},
      {{0, 0, 0}, {0, 0, 1}, 10, {0, 0, 0}},
  };
  auto* pass = MakeVoxelPass();
  AddSoup(CentreTriangle);
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.FocalLength);
    Camera->Position()->SetPoint(row.Eye);
    Camera->Target()->Position()->SetPoint(row.Target);
    pass->SetFocalLength(row.FocalLength);
    Frame();
    EXPECT_TRUE(PointNear(pass->VoxelCenter(), row.Centre, 1e-5f));
  }
}

// Nine iterations each report the scene scale and texture offset in use at EndRender. The scale
// grows 2, 4, 8, 16, 32, 48, 64, 128. The offset's z is 32 times the cascade index, capped at 7,
// so the ninth iteration reuses the last block.
TEST_F(VoxelGL, EachIterationTakesItsCascade) {
  auto* pass = MakeVoxelPass();
  pass->SetIterations(9);
  struct TRecorder : TObject {
    TVantrelRenderPassVoxelize* Pass = nullptr;
    std::vector<std::pair<float, TPoint3D>> Seen;
    void EndRender(TObject*, TContext3D*, int32_t, TRenderPass*) {
      Seen.push_back({Pass->Material()->SceneScale(), Pass->Material()->TextureOffset()});
    }
  } recorder;
  recorder.Pass = pass;
  // The handler points at a local recorder, so it is cleared before the recorder goes out of scope
  // while the pass lives on.
  pass->OnEndRender = TRenderPassEvent(&recorder, &TRecorder::EndRender);
  Frame();
  pass->OnEndRender = {};
  const float scales[9] = {2, 4, 8, 16, 32, 48, 64, 128, 128};
  ASSERT_EQ(recorder.Seen.size(), 9u);
  for (int index = 0; index < 9; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(recorder.Seen[size_t(index)].first, scales[index]);
    EXPECT_TRUE(PointNear(recorder.Seen[size_t(index)].second, {0, 0, float(std::min(index, 7) * 32)}));
  }
}

TEST_F(VoxelGL, AtDesignTimeThePassRunsEverySecondFrame) {
  auto* pass = MakeVoxelPass();
  struct TRecorder : TObject {
    TVantrelRenderPassVoxelize* Pass = nullptr;
    std::vector<uint64_t> Counts;
    // An ACount of 0 is the first iteration, so one frame count is recorded per run of the pass
    // rather than per cascade.
    void BeginRender(TObject*, TContext3D*, int32_t ACount, TRenderPass*) {
      if (ACount == 0)
        Counts.push_back(Pass->GetFrameCount());
    }
  } recorder;
  recorder.Pass = pass;
  pass->OnBeginRender = TRenderPassEvent(&recorder, &TRecorder::BeginRender);
  pass->SetDesigning(true, false);
  for (int frame = 1; frame <= 6; ++frame)
    Frame();
  pass->OnBeginRender = {};
  // Six frames at design time give runs at frame counts 1, 3 and 5 only.
  EXPECT_EQ(recorder.Counts, (std::vector<uint64_t>{1, 3, 5}));
}

// Making a pass builds several renderers and the size is set after: no volume is made until the
// first use, which makes it at the size then set; a new renderer at that size keeps it.
TEST_F(VoxelGL, TheVolumeWaitsForItsFirstUse) {
  // Made without the fixture's helper, so the size is set only after the pass and its renderers
  // exist.
  auto* pass = MakePass<TVantrelRenderPassVoxelize>("vox");
  EXPECT_EQ(pass->Voxels(), nullptr);
  pass->SetVoxelSize(32);
  EXPECT_EQ(pass->Voxels(), nullptr);
  AddSoup(CentreTriangle);
  Frame();
  TVantrelTextureBitmap* volume = pass->Voxels();
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->Width(), 32);
  EXPECT_EQ(volume->GetDepth(), 256);
  // A resize at the unchanged size keeps the same volume, and the next frame still writes into it.
  pass->UpdateOnResize();
  EXPECT_EQ(pass->Voxels(), volume);
  Frame();
  EXPECT_EQ(vtest::ReadVolume(pass->GetTexture3D()).Written().size(), 1u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VoxelGL, SettersKeepTheirRanges) {
  // Without a viewport the pass makes no renderer, so no volume of the sizes above detail 2.
  TOwned<TVantrelRenderPassVoxelize> lone(static_cast<TVantrelRenderPassVoxelize*>(
      TVantrelRenderPassController::CreateController(TVantrelRenderPassVoxelize::StaticClass(), nullptr, "lone")));
  // Sizes are clamped to 32..512 and rounded down to a multiple of 32. For example, 100 becomes
  // 96, 511 becomes 480, 600 becomes 512, and 31 or -40 become 32.
  const std::pair<int32_t, int32_t> sizes[] = {{100, 96}, {600, 512}, {511, 480}, {31, 32}, {-40, 32}};
  for (const auto& [value, stored] : sizes) {
    SCOPED_TRACE(value);
    lone->SetVoxelSize(value);
    EXPECT_EQ(lone->GetVoxelSize(), stored);
  }
  // Linked, each change frees the old volume at once and the next use makes one of the new size
  // (the sanitizer sees a stale use).
  auto* pass = MakeVoxelPass();
  // On a linked pass, changing the size drops the volume at once. GetTexture3D then makes a new
  // one that is size x size x 8·size, with border clamping along r.
  for (int32_t size : {64, 32}) {
    SCOPED_TRACE(size);
    pass->SetVoxelSize(size);
    EXPECT_EQ(pass->Voxels(), nullptr);
    ASSERT_NE(pass->GetTexture3D(), nullptr);
    ASSERT_NE(pass->Voxels(), nullptr);
    EXPECT_EQ(pass->Voxels()->Width(), size);
    EXPECT_EQ(pass->Voxels()->Height(), size);
    EXPECT_EQ(pass->Voxels()->GetDepth(), size * 8);
    EXPECT_EQ(pass->Voxels()->GetKind(), TVantrelTextureKind::ImageTexture3D);
    EXPECT_EQ(pass->Voxels()->GetWrapR(), TVantrelTextureWrap::ClampToBorder);
    EXPECT_EQ(vtest::ReadVolume(pass->GetTexture3D()).Depth, size * 8);
  }
  // The focal length is clamped to 1..50.
  pass->SetFocalLength(0.5f);
  EXPECT_EQ(pass->GetFocalLength(), 1.0f);
  pass->SetFocalLength(80);
  EXPECT_EQ(pass->GetFocalLength(), 50.0f);
  int32_t detail = 1;
  // Detail 1 asks for 32. Detail 7 gives 512 only when the context allows 3D textures of at least
  // 4096, and 256 otherwise.
  EXPECT_EQ(TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(pass->GetRenderPassContext(), detail), 32);
  detail = 7;
  EXPECT_EQ(TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(pass->GetRenderPassContext(), detail),
            TVantrelContext::MaxTexture3DSize() >= 4096 ? 512 : 256);
  // The pass's own bias matrix stays all zeros.
  EXPECT_TRUE(MatrixNear(pass->BiasMatrix(), TMatrix3D{}));
}

// Every object's voxels take the one voxel material, whatever the object's own: a red Lambert
// triangle and a blue Phong one, unlit, both store the emissive share of white (0.1), and the
// pass's material keeps its white diffuse and grey specular colour.
TEST_F(VoxelGL, EveryObjectTakesTheOneVoxelMaterial) {
  auto* pass = MakeVoxelPass();
  TOwned<TVantrelLambertMaterialSource> lambert = MakeOwned<TVantrelLambertMaterialSource>(nullptr);
  lambert->SetDiffuseF(TAlphaColorF::Create(0.9f, 0.05f, 0.05f, 1));
  TOwned<TVantrelPhongMaterialSource> phong = MakeOwned<TVantrelPhongMaterialSource>(nullptr);
  phong->SetDiffuseF(TAlphaColorF::Create(0.05f, 0.05f, 0.9f, 1));
  // The soups take materials owned by this test's scope; this is why they are freed before the
  // test returns.
  AddSoup(CentreTriangle)->Material = lambert->GetMaterial();
  auto* second = AddSoup(CentreTriangle);
  second->Material = phong->GetMaterial();
  second->Instances = {TMatrix3D::CreateTranslation(TPoint3D{1, 0, 0})};
  Frame();
  const auto written = vtest::ReadVolume(pass->GetTexture3D()).Written();
  ASSERT_EQ(written.size(), 2u);
  // Both the red Lambert triangle and the blue Phong one store the same grey 26, so neither
  // object's material colour reaches the volume.
  for (const auto& texel : written)
    EXPECT_TRUE(vtest::ColorNear(texel.Color, {26, 26, 26, 255}))
        << texel.X << ", " << texel.Y << ", " << texel.Z;
  const TVoxelMaterial& material = pass->Material()->ShaderData().Material;
  const TVoxelMaterial defaults;
  // Member pointers let one loop compare the X, Y and Z channels of both colours.
  for (float TVector3D::*channel : {&TVector3D::X, &TVector3D::Y, &TVector3D::Z}) {
    EXPECT_EQ(material.DiffuseColor.*channel, defaults.DiffuseColor.*channel);
    EXPECT_EQ(material.SpecularColor.*channel, defaults.SpecularColor.*channel);
  }
  // Both triangles go first: the materials they borrow go with this scope.
  for (int index = FViewport->ChildrenCount() - 1; index >= 0; --index)
    if (auto* soup = dynamic_cast<vtest::TTriangleSoup*>(FViewport->Children()[size_t(index)]))
      soup->Free();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VoxelGL, ProgramLayoutNamesAndUnits) {
  auto* pass = MakeVoxelPass();
  AddSoup(CentreTriangle);
  Frame();
  TVoxelizeMaterial* material = pass->Material();
  // The shader names embed the material's address, so each material instance gets shaders of its
  // own.
  const std::string address = Format("%d", reinterpret_cast<intptr_t>(material));
  EXPECT_EQ(material->VertexShader()->Name(), "Voxelize-" + address + ".fvs");
  EXPECT_EQ(material->GeometryShader()->Name(), "Voxelize-" + address + ".fgs");
  EXPECT_EQ(material->PixelShader()->Name(), "Voxelize-" + address + ".fps");
  EXPECT_EQ(int(material->GeometryShader()->Kind()), int(TContextShaderKindEx::GeometryShader));
  EXPECT_EQ(TVoxelizeMaterial::GeometryShaderText().rfind("#version 430\r\n\r\n\r\n\r\n", 0), 0u);
  // The vertex stage declares the model-view-projection matrix, the scale and the centre, in that
  // order, and writes its clip position (which the geometry stage replaces).
  using K = TContextShaderVariableKind;
  const TContextShaderSource* vertex = material->VertexShader()->GetSourceByArch(TContextShaderArch::GLSL);
  ASSERT_NE(vertex, nullptr);
  const std::vector<TContextShaderVariable> variables = {
      {"ModelViewProjectionMatrix", K::Matrix, 0, 4, 0, TContextShaderKind::VertexShader},
      {"SceneScale", K::Float, 1, 1, 0, TContextShaderKind::VertexShader},
      {"VoxelCenter", K::Float3, 2, 1, 0, TContextShaderKind::VertexShader}};
  EXPECT_EQ(vertex->Variables, variables);
  const std::string vertexText(vertex->Code.begin(), vertex->Code.end());
  for (const char* line : {"uniform mat4 _ModelViewProjectionMatrix;\r\n", "uniform float _SceneScale;\r\n",
                           "uniform vec3 _VoxelCenter;\r\n",
                           "gl_Position = _ModelViewProjectionMatrix * vec4(a_Position, 1.0);\r\n"})
    EXPECT_NE(vertexText.find(line), std::string::npos) << line;

  auto* context = dynamic_cast<TVantrelContext*>(pass->GetRenderPassContext());
  // Binding the three stages links the program and makes it current, so the GL queries below read
  // that program.
  context->SetShaders(material->VertexShader(), material->GeometryShader(), nullptr, nullptr,
                      material->PixelShader());
  TShaderProgram* program = TVantrelContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  // Image variables take no texture unit of their own.
  EXPECT_EQ(program->Variables().Items("Texture3D").TextureUnit, 0);
  GLint handle = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &handle);
  ASSERT_NE(handle, 0);
  // The GPU block's size and member offsets must match the C++ struct, so that the struct can be
  // uploaded byte for byte.
  const GLuint block = glGetUniformBlockIndex(GLuint(handle), "VoxelizeShaderData");
  GLint size = 0;
  glGetActiveUniformBlockiv(GLuint(handle), block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
  EXPECT_EQ(size, int(sizeof(TVoxelizeShaderData)));
  // The later material members give offsets within TVoxelMaterial alone. These match block offsets
  // only while Material sits first in TVoxelizeShaderData. Lights[1]'s position is one 144-byte
  // light past the array's start, plus 16 bytes inside the light.
  const std::pair<const char*, size_t> members[] = {
      {"_Material._DiffuseColor", offsetof(TVoxelizeShaderData, Material) + offsetof(TVoxelMaterial, DiffuseColor)},
      {"_Material._SpecularColor", offsetof(TVoxelMaterial, SpecularColor)},
      {"_Material._DiffuseReflectivity", offsetof(TVoxelMaterial, DiffuseReflectivity)},
      {"_Material._SpecularReflectivity", offsetof(TVoxelMaterial, SpecularReflectivity)},
      {"_Material._Emissivity", offsetof(TVoxelMaterial, Emissivity)},
      {"_Material._Transparency", offsetof(TVoxelMaterial, Transparency)},
      {"_TextureOffset", offsetof(TVoxelizeShaderData, TextureOffset)},
      {"_NumberOfLights", offsetof(TVoxelizeShaderData, NumberOfLights)},
      {"_Lights[0]._LightType", offsetof(TVoxelizeShaderData, Lights)},
      {"_Lights[1]._Position", offsetof(TVoxelizeShaderData, Lights) + 144 + 16},
  };
  for (const auto& [name, offset] : members) {
    SCOPED_TRACE(name);
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(GLuint(handle), 1, &name, &index);
    ASSERT_NE(index, GL_INVALID_INDEX);
    GLint actual = -1;
    glGetActiveUniformsiv(GLuint(handle), 1, &index, GL_UNIFORM_OFFSET, &actual);
    EXPECT_EQ(actual, GLint(offset));
  }
}

// One counter from 1 across the stages: each stage's sampler reads its own texture.
TEST_F(VoxelGL, EveryStageSamplesItsOwnUnit) {
  using K = TContextShaderVariableKind;
  // Wraps one GLSL source and its declared variables in an owned shader of the given kind.
  const auto stage = [](const std::string& AName, TContextShaderKind AKind, const std::string& ACode,
                        std::vector<TContextShaderVariable> AVariables) {
    TContextShaderSource source{TContextShaderArch::GLSL, std::vector<uint8_t>(ACode.begin(), ACode.end()),
                                std::move(AVariables)};
    return MakeOwned<TContextShader>(AName, AKind, std::vector<TContextShaderSource>{source});
  };
  // The vertex stage builds a covering triangle from gl_VertexID, so the draw needs an empty
  // vertex array and no buffers.
  auto vs = stage("units.fvs", TContextShaderKind::VertexShader,
                  "#version 430\nuniform sampler2D _VertexTex;\nout float v_Red;\n"
                  "void main(){\n"
                  "  vec2 c[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));\n"
                  "  v_Red = textureLod(_VertexTex, vec2(0.5), 0.0).r;\n"
                  "  gl_Position = vec4(c[gl_VertexID], 0.0, 1.0);\n}\n",
                  {{"VertexTex", K::Texture, 0, 0, 0, TContextShaderKind::VertexShader}});
  auto gs = stage("units.fgs", static_cast<TContextShaderKind>(TContextShaderKindEx::GeometryShader),
                  "#version 430\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
                  "uniform sampler2D _GeometryTex;\nin float v_Red[];\nout float g_Red;\nout float g_Green;\n"
                  "void main(){\n  for (int i = 0; i < 3; ++i){\n"
                  "    g_Red = v_Red[i];\n    g_Green = textureLod(_GeometryTex, vec2(0.5), 0.0).g;\n"
                  "    gl_Position = gl_in[i].gl_Position;\n    EmitVertex();\n  }\n  EndPrimitive();\n}\n",
                  {{"GeometryTex", K::Texture, 0, 0, 0, TContextShaderKind::VertexShader}});
  auto ps = stage("units.fps", TContextShaderKind::PixelShader,
                  "#version 430\nuniform sampler2D _PixelTex;\nin float g_Red;\nin float g_Green;\n"
                  "layout(location = 0) out vec4 o_Color;\n"
                  "void main(){ o_Color = vec4(g_Red, g_Green, texture(_PixelTex, vec2(0.5)).b, 1.0); }\n",
                  {{"PixelTex", K::Texture, 0, 0, 0, TContextShaderKind::PixelShader}});
  const auto texture = [](TAlphaColor AColor) {
    TOwned<TVantrelTextureBitmap> bitmap(TVantrelTextureBitmap::Create(1, 1));
    bitmap->Clear(AColor);
    return bitmap;
  };
  // Each stage reads one channel from its own texture: red in the vertex stage, green in the
  // geometry stage, blue in the pixel stage. The pixel is white only if every sampler reads the
  // texture meant for it.
  auto red = texture(0xFFFF0000), green = texture(0xFF00FF00), blue = texture(0xFF0000FF);
  vtest::TTestTexture target(1, 1);
  auto context = vtest::TGLTestContext::Make(target.get());
  ASSERT_TRUE(context->BeginScene());
  // The draw goes into the test's own 1 x 1 frame buffer, made before the samplers are bound (its
  // colour texture is bound on the active unit when it is made).
  vtest::TTestFrameBuffer& buffer = UseFrameBuffer(1, 1);
  context->SetShaders(vs.get(), gs.get(), nullptr, nullptr, ps.get());
  TShaderProgram* program = TVantrelContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  // Units are numbered from 1, in stage order, across vertex, geometry and pixel.
  EXPECT_EQ(program->Variables().Items("VertexTex").TextureUnit, 1);
  EXPECT_EQ(program->Variables().Items("GeometryTex").TextureUnit, 2);
  EXPECT_EQ(program->Variables().Items("PixelTex").TextureUnit, 3);
  context->SetShaderVariable("VertexTex", red->Texture());
  context->SetShaderVariable("GeometryTex", green->Texture());
  context->SetShaderVariable("PixelTex", blue->Texture());
  // Turns off blending, depth, culling and scissoring, so the single draw writes its colour into
  // the pixel unchanged.
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  // Read back while the scene is still open, before EndScene.
  const TRGBA8 pixel = buffer.Pixel(0, 0);
  context->EndScene();
  EXPECT_TRUE(vtest::ColorNear(pixel, {255, 255, 255, 255}));
  // Drops the program built from this test's local shaders, which are freed when the test returns.
  TVantrelContext::RemoveProgram(program);
}

} // namespace
