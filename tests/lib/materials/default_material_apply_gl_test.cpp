// The apply steps of the default material: the block read back after an apply inside a scene, and
// the textures bound by name.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "context/Vantrel.Context.GLES.Windows.h"
#include "materials/Vantrel.Material.Default.h"
#include "pass_doubles.h"
#include "rtl/stopwatch.h"
#include "support/gl_fixture.h"
#include "ui/mesh_buffers.h"
#include "ui/texture.h"

namespace materialapplytest {

using namespace vantrel;

// Records every texture bound by name, then binds it.
class TRecordingContext : public vtest::TGLTestContext {
  // Declares the class metadata under TContextOpenGLWindowsClass; MakeRecording relies on
  // StaticClass() creating this recording type, which the CheckedCast then confirms.
  RTL_CLASS_META(TRecordingContext, vtest::TGLTestContext, vantrel::TContextOpenGLWindowsClass)
public:
  TRecordingContext() = default;
  // Creates the context on the given texture with no multisampling through the class's
  // CreateFromTexture, casts it to the recording type and hands ownership to the caller.
  static TOwned<TRecordingContext> MakeRecording(TTexture* ATexture) {
    return TOwned<TRecordingContext>(
        CheckedCast<TRecordingContext>(StaticClass().CreateFromTexture(ATexture, TMultisample::None, true)));
  }
  // One pair per texture bind, in call order and with duplicates kept, so a name bound twice
  // appears twice; the depth tests count these entries.
  std::vector<std::pair<std::string, TTexture*>> Bindings;

protected:
  // Appends before forwarding, so the record matches the order of the requests and the binding
  // itself still goes through the base context.
  void DoSetShaderVariable(const std::string& AName, TTexture* ATexture) override {
    Bindings.emplace_back(AName, ATexture);
    inherited::DoSetShaderVariable(AName, ATexture);
  }
  using inherited::DoSetShaderVariable;
};
RTL_DEFINE_CLASS_META(TRecordingContext, "Test.MaterialApply", vantrel::TContextOpenGLWindowsClass)

using vtest::TDepthPassDouble;
using vtest::TEnvironmentPassDouble;
using vtest::TPassDouble;
using vtest::TReflectionDouble;
using vtest::TRefractionDouble;
using vtest::TSMStoreDouble;
using vtest::TVSMBlurDouble;
using vtest::TVSMStoreDouble;

// Builds a diagonal matrix with m11, m22 and m33 set to AValue and m44 set to 1; each pass double
// gets its own value, so a test can tell whose matrix reached which slot (e.g. Filled(3) from the
// store versus Filled(9) from the blur).
TMatrix3D Filled(float AValue) {
  TMatrix3D result;
  result.m11 = result.m22 = result.m33 = AValue;
  result.m44 = 1;
  return result;
}

class MaterialApplyGL : public vtest::ContextGLTest {
protected:
  // The 64 by 64 render target sets the context size, which the size test reads back as ViewSize
  // 64 by 64; Material is a raw pointer taken from Source and is used only while Source lives.
  void SetUp() override {
    ContextGLTest::SetUp();
    FTexture = MakeOwned<TTexture>();
    FTexture->SetSize(64, 64);
    FTexture->SetStyle({TTextureStyle::RenderTarget});
    Context = TRecordingContext::MakeRecording(FTexture.get());
    Source = MakeOwned<TVantrelDefaultMaterialSource>(nullptr);
    Material = Source->DefaultMaterial();
  }
  // Pass classes and the replaced clock are reset first so no test leaks them into the next;
  // Source goes before the programs and shaders are freed, and the context goes before the texture
  // it was created on.
  void TearDown() override {
    vtest::ClearPassClasses();
    TStopwatch::SetClock(nullptr);
    Source.reset();
    TVantrelContext::FreePrograms();
    TShaderManager::Clear();
    Context.reset();
    FTexture.reset();
    ContextGLTest::TearDown();
  }

  // One apply inside a scene; the block is then read through the material.
  const TVantrelShaderData& Apply(float AOpacity = 1) {
    // Clearing here makes Bindings, and so Bound and the binding counts, reflect only this one
    // apply.
    Context->Bindings.clear();
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, 1);
    const uint16_t index = 0;
    // The draw below applies the material, which happens only between BeginScene and EndScene; a
    // single point with index 0 is enough to trigger it.
    EXPECT_TRUE(Context->BeginScene());
    Context->DrawPrimitives(TPrimitivesKind::Points, vertices.Buffer(), &index, vertices.GetVertexDeclarations(),
                            vertices.VertexSize(), 1, 2, 1, Material, AOpacity);
    Context->EndScene();
    // Each test reads the returned block before its next Apply.
    return Material->GetShaderData();
  }

  // Scans every binding and keeps the last match, so a name bound twice (once as an input, once by
  // a branch) yields the later texture; returns nullptr if the name was never bound.
  TTexture* Bound(const std::string& AName) const {
    TTexture* result = nullptr;
    for (const auto& [name, texture] : Context->Bindings)
      if (name == AName)
        result = texture;
    return result;
  }

  TOwned<TTexture> FTexture;
  TOwned<TRecordingContext> Context;
  TOwned<TVantrelDefaultMaterialSource> Source;
  TVantrelDefaultMaterial* Material = nullptr;
};

// Trace of the capped pattern: 40 lights, with index 3 off; indices 0 to 2 give three enabled
// lights and 4 to 32 give 29 more, so the 32nd is index 32 and indices 33 to 39 are dropped.
TEST_F(MaterialApplyGL, OnlyEnabledLightsAreCopiedInOrderUpToThirtyTwo) {
  // Which lights are on, one character each: single lights, runs broken by gaps, and the 32nd
  // light that is on falling inside a run after a gap.
  const std::string capped = "1110" + std::string(36, '1');
  for (const std::string& pattern : {std::string("10101"), std::string("0111001101"), capped}) {
    SCOPED_TRACE(pattern);
    // Clears between patterns so each pattern's lights do not pile onto the previous ones.
    Context->ClearLights();
    std::vector<float> want;
    for (size_t i = 0; i < pattern.size(); ++i) {
      TLightDescription light;
      light.LightType = TLightType::Point;
      // Position.X carries the light's index, so the copied block shows which lights were taken
      // and in what order.
      light.Position = {float(i), 0, 0};
      light.Enabled = pattern[i] == '1';
      Context->AddLight(light);
      // Mirrors the rule under test: only enabled lights, and only the first 32 of them.
      if (light.Enabled && want.size() < 32)
        want.push_back(float(i));
    }
    const TVantrelShaderData& data = Apply();
    ASSERT_EQ(data.LightsCount, int32_t(want.size()));
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(data.Lights[i].Position.X, want[i]) << i;
  }
}

// The block keeps the lights it copied until the context's list changes: removing a light shows at
// the next apply, and the same material applied in another context shows that context's lights.
TEST_F(MaterialApplyGL, LightsFollowTheListOfTheContextAppliedIn) {
  const auto addLights = [](TVantrelContext& AContext, std::initializer_list<float> AXs) {
    for (float x : AXs) {
      TLightDescription light;
      light.LightType = TLightType::Point;
      light.Position = {x, 0, 0};
      AContext.AddLight(light);
    }
  };
  const auto positions = [](const TVantrelShaderData& AData) {
    std::vector<float> result;
    for (int32_t i = 0; i < AData.LightsCount; ++i)
      result.push_back(AData.Lights[size_t(i)].Position.X);
    return result;
  };
  // The second identical apply checks that the block does not change when the list has not
  // changed.
  addLights(*Context, {1, 2});
  EXPECT_EQ(positions(Apply()), (std::vector<float>{1, 2}));
  EXPECT_EQ(positions(Apply()), (std::vector<float>{1, 2}));
  // Removes the first light (x = 1), so the next apply must drop it and keep only x = 2.
  Context->RemoveLight(0);
  EXPECT_EQ(positions(Apply()), (std::vector<float>{2}));

  auto otherTexture = MakeOwned<TTexture>();
  otherTexture->SetSize(16, 16);
  otherTexture->SetStyle({TTextureStyle::RenderTarget});
  auto other = TRecordingContext::MakeRecording(otherTexture.get());
  addLights(*other, {7, 8, 9});
  TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, 1);
  const uint16_t index = 0;
  // Applying the same material in a second context must replace its lights with that context's
  // three.
  ASSERT_TRUE(other->BeginScene());
  other->DrawPrimitives(TPrimitivesKind::Points, vertices.Buffer(), &index, vertices.GetVertexDeclarations(),
                        vertices.VertexSize(), 1, 2, 1, Material, 1);
  other->EndScene();
  EXPECT_EQ(positions(Material->GetShaderData()), (std::vector<float>{7, 8, 9}));
  // Once the other context is gone, applying in the original context restores that context's
  // single remaining light.
  other.reset();
  EXPECT_EQ(positions(Apply()), (std::vector<float>{2}));
  // An empty list must give LightsCount 0 rather than leaving the last lights in the block.
  Context->ClearLights();
  EXPECT_EQ(positions(Apply()), (std::vector<float>{}));
}

TEST_F(MaterialApplyGL, FogClampsItsRangeAndCombinesItsMode) {
  struct TCase {
    bool Enabled;
    uint8_t Mode;
    float Start, End;
    int32_t FogMode;
    float WantStart, WantEnd;
  };
  // Enabled adds 1 to Mode (2 gives 3, 8 gives 9; disabled 4 stays 4). Each end is clamped into
  // 0.1 to 1000 on its own and not reordered: start 2000 and end 0.01 become 1000 and 0.1.
  for (const TCase& row : {TCase{true, 2, 0, 2000, 3, 0.1f, 1000}, TCase{false, 4, 5, 50, 4, 5, 50},
                           TCase{true, 8, 2000, 0.01f, 9, 1000, 0.1f}}) {
    // The expected modes 3, 4 and 9 differ, so the trace names the failing row.
    SCOPED_TRACE(row.FogMode);
    TVantrelFogSettings fog;
    fog.Enabled = row.Enabled;
    fog.Mode = row.Mode;
    fog.Density = 0.5f;
    fog.FogStart = row.Start;
    fog.FogEnd = row.End;
    Context->SetFog(fog);
    const TVantrelShaderData& data = Apply();
    EXPECT_EQ(data.FogMode, row.FogMode);
    EXPECT_FLOAT_EQ(data.FogStart, row.WantStart);
    EXPECT_FLOAT_EQ(data.FogEnd, row.WantEnd);
    EXPECT_FLOAT_EQ(data.FogDensity, 0.5f);
  }
}

TEST_F(MaterialApplyGL, OptionsClipPlaneNormalsAndOpacity) {
  Context->ActivateClipPlane(0, TPlaneF{0, 1, 0, -2});
  Context->SetTranslucentRendering(true);
  Context->SetTranslucentDistance(7);
  Material->SetNormalIntensity(2);
  Material->SetInverseNormalMapping(true);
  const TVantrelShaderData& data = Apply(0.5f);
  // A clip plane plus translucent rendering gives 3 and both off gives 0; this test does not tell
  // which bit comes from which.
  EXPECT_EQ(data.Options, 3);
  EXPECT_EQ(data.ClippingPlane.Y, 1);
  EXPECT_EQ(data.ClippingPlane.W, -2);
  // Inverse normal mapping flips the sign of the intensity, so 2 becomes -2.
  EXPECT_FLOAT_EQ(data.PassData[0].NormalIntensity, -2);
  // Features.X carries the opacity passed to the draw, here 0.5.
  EXPECT_FLOAT_EQ(data.Material[0].Features.X, 0.5f);
  EXPECT_FLOAT_EQ(data.PassData[0].TranslucentDistance, 7);

  Context->DeactivateClipPlane(0);
  Context->SetTranslucentRendering(false);
  const TVantrelShaderData& plain = Apply();
  EXPECT_EQ(plain.Options, 0);
  // A deactivated plane must zero the block's plane rather than keep the last one.
  EXPECT_EQ(plain.ClippingPlane.Y, 0);
  EXPECT_EQ(plain.ClippingPlane.W, 0);
}

TEST_F(MaterialApplyGL, EyePositionAndViewDirectionComeFromTheCameraMatrix) {
  const TMatrix3D view = TMatrix3D::CreateRotationYawPitchRoll(float(M_PI / 2), 0, 0) *
                         TMatrix3D::CreateTranslation({1, 2, 3});
  Context->SetCameraMatrix(view);
  const TVantrelShaderData& data = Apply();
  // The expected values come from the matrix the context holds, not from the local view.
  const TMatrix3D V = Context->CurrentCameraMatrix();
  for (int i = 0; i < 3; ++i) {
    // The eye position is minus the dot product of row i of the rotation part with row 3, the
    // translation row.
    const float eye = -(V(i, 0) * V(3, 0) + V(i, 1) * V(3, 1) + V(i, 2) * V(3, 2));
    const float* got = &data.EyePos.X;
    EXPECT_NEAR(got[i], eye, 1e-5f) << i;
  }
  EXPECT_EQ(data.EyePos.W, 1);
  // The view direction is the negated third column of the upper 3 by 3 block.
  EXPECT_NEAR(data.ViewDir.X, -V(0, 2), 1e-6f);
  EXPECT_NEAR(data.ViewDir.Y, -V(1, 2), 1e-6f);
  EXPECT_NEAR(data.ViewDir.Z, -V(2, 2), 1e-6f);
  // The formula reads rows, not columns: the transposed reading differs for this camera.
  EXPECT_GT(std::fabs(data.EyePos.X + (V(0, 0) * V(0, 3) + V(1, 0) * V(1, 3) + V(2, 0) * V(2, 3))) +
                std::fabs(data.EyePos.Z + (V(0, 2) * V(3, 0) + V(1, 2) * V(3, 1) + V(2, 2) * V(3, 2))),
            0.5f);
}

TEST_F(MaterialApplyGL, SizeBoundaryAndInstances) {
  Context->SetNearPlane(0.5f);
  Context->SetFarPlane(200);
  Context->SetSceneBoundary(TBoundingBox::Create(TPoint3D{-1, -2, -3}, TPoint3D{4, 5, 6}));
  // The frustum is written back from its own value before its boundary is read, so the box
  // compared below is the one the context holds at apply.
  TVantrelFrustum frustum = Context->GetFrustum();
  Context->SetFrustum(frustum);
  const TBoundingBox box = Context->GetFrustumBoundary();
  const TVantrelShaderData& data = Apply();
  EXPECT_EQ(data.ViewSize.X, 64);
  EXPECT_EQ(data.ViewSize.Y, 64);
  EXPECT_FLOAT_EQ(data.ViewSize.Z, 0.5f);
  EXPECT_FLOAT_EQ(data.ViewSize.W, 200);
  // The boundary is the scene box cut by the frustum box: the larger of the minima and the smaller
  // of the maxima.
  EXPECT_FLOAT_EQ(data.BoundaryMin.X, std::max(-1.0f, box.Left));
  EXPECT_FLOAT_EQ(data.BoundaryMax.Z, std::min(6.0f, box.Far));
  EXPECT_EQ(data.BoundaryMin.W, 1);
  // SceneMax keeps the uncut scene box, so its Y stays 5.
  EXPECT_FLOAT_EQ(data.SceneMax.Y, 5);

  // Applies the material directly inside a scene to read the instance count: 1 with instances
  // unset and 3 after three matrices are set.
  Context->UnsetInstances();
  EXPECT_TRUE(Context->BeginScene());
  Material->Apply(Context.get());
  EXPECT_EQ(Context->GetInstanceCount(), 1);
  const TMatrix3D three[3] = {TMatrix3D::Identity(), TMatrix3D::Identity(), TMatrix3D::Identity()};
  Context->SetInstances(3, three);
  Material->Apply(Context.get());
  EXPECT_EQ(Context->GetInstanceCount(), 3);
  // Reset is paired with the direct applies before the scene ends.
  Material->Reset(Context.get());
  Context->EndScene();
  Context->UnsetInstances();
}

TEST_F(MaterialApplyGL, ThePoolBindsItsStaticEntriesByNameWithTheirTiling) {
  Source->SetUseTexture0(true);
  Source->SetShadows(true);
  TVantrelBitmapPoolEntry* texture0 = Source->FindBitmapEntryByName("Texture0");
  texture0->GetBitmap()->SetSize(8, 8);
  Source->SetTextureTiling(0, {2, 3});
  const TVantrelShaderData& data = Apply();
  // Texture0 in use together with shadows gives 9 in this field.
  EXPECT_EQ(data.Material[0].Textures, 9);
  EXPECT_EQ(data.Material[0].Texture[0].Tiling, (TPointF{2, 3}));
  ASSERT_NE(Bound("Texture0"), nullptr);
  // The name must resolve to the texture of pool item 0, the entry behind Texture0.
  EXPECT_EQ(Bound("Texture0"), Material->GetTextures()->GetItem(0)->GetTexture());
  // Dynamic entries are declared but left to the pass inputs.
  EXPECT_EQ(Bound("ShadowMapTexture0"), nullptr);
  // Shadows are on, yet no shadow map name is bound, because those entries are dynamic.
  for (const auto& [name, texture] : Context->Bindings)
    EXPECT_FALSE(name.starts_with("ShadowMapTexture")) << name;
}

// Declared as one array, the static entries bind to its elements in pool order, an entry kept out
// of the array by its own name; dynamic entries are left to the pass inputs.
TEST_F(MaterialApplyGL, AnArrayPoolBindsItsElementsInPoolOrder) {
  Source->SetUseTexture0(true);
  // Three extra bitmaps are added with the middle one dynamic, so the array slots must skip it.
  for (const auto& [name, dynamic] :
       {std::pair{"First", false}, std::pair{"Dynamic", true}, std::pair{"Second", false}})
    Source->AddBitmap(name, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                      TVantrelTextureDataType::dtUnsignedByte, dynamic, false, false,
                      TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
  TVantrelTexturePool* pool = Material->GetTextures();
  pool->SetDeclareAsArray(true);
  // Changed() after switching to array declaration makes the next apply use the array names.
  Material->Changed();
  std::vector<std::string> want;
  int slot = 0;
  // Rebuilds the expected names in pool order over at most 16 entries: dynamic ones are skipped,
  // entries ignored in the array keep their display name, and the others take the next array
  // index.
  for (int i = 0; i < std::min(pool->Count(), 16); ++i) {
    TVantrelTexturePoolEntry* entry = pool->GetItem(i);
    if (!entry->GetIsDynamic())
      want.push_back(entry->GetIgnoreInArray() ? entry->GetDisplayName()
                                               : "PoolTexture[" + std::to_string(slot++) + "]");
  }
  // At least two array elements are needed for the PoolTexture[1] check below to mean anything.
  ASSERT_GE(slot, 2);
  Apply();
  std::vector<std::string> got;
  for (const auto& [name, texture] : Context->Bindings)
    got.push_back(name);
  // The pool binds first; the pass inputs follow.
  got.resize(std::min(got.size(), want.size()));
  EXPECT_EQ(got, want);
  EXPECT_NE(Bound("PoolTexture[1]"), nullptr);
}

TEST_F(MaterialApplyGL, PassInputsBindOutputsAndTheBranchesWaitForTheirClasses) {
  auto depth = MakeOwned<TDepthPassDouble>(nullptr);
  auto environment = MakeOwned<TEnvironmentPassDouble>(nullptr);
  TTexture depthTexture, environmentTexture;
  depth->Output = &depthTexture;
  environment->Output = &environmentTexture;
  Source->SetDepthPass(depth.get());
  Source->SetEnvironment(true);
  Source->SetEnvironmentPass(environment.get());
  auto shadow = MakeOwned<TPassDouble>(nullptr);
  Source->SetShadowMapPass(3, shadow.get());

  // With all references nil, the inputs are bound and no branch writes.
  const TVantrelShaderData& before = Apply();
  EXPECT_EQ(Bound("DepthTexture"), &depthTexture);
  EXPECT_EQ(Bound("EnvironmentTexture"), &environmentTexture);
  EXPECT_EQ(before.PassData[0].ReflectTextureMatrix, TMatrix3D{});
  for (const auto& [name, texture] : Context->Bindings)
    EXPECT_FALSE(name.starts_with("ShadowMapTexture")) << name;
  // This baseline count is what the depth branch later adds one binding to, and what a disabled
  // depth pass returns to.
  const size_t inputsOnly = Context->Bindings.size();

  // Installed classes open the branches: the environment writes the bias matrix, the depth pass
  // binds its texture again.
  SetPassClass(TVantrelPassClassRef::CustomDepth, &TDepthPassDouble::StaticClass());
  SetPassClass(TVantrelPassClassRef::Environment, &TEnvironmentPassDouble::StaticClass());
  const TVantrelShaderData& after = Apply();
  // The one extra binding is the depth branch binding the same texture again, and it comes last.
  EXPECT_EQ(Context->Bindings.size(), inputsOnly + 1);
  EXPECT_EQ(Context->Bindings.back(), (std::pair<std::string, TTexture*>{"DepthTexture", &depthTexture}));
  const TMatrix3D& bias = after.PassData[0].ReflectTextureMatrix;
  // The environment branch writes a bias matrix with 0.5 at m11 and m41 and 1 at m44.
  EXPECT_EQ(bias.m11, 0.5f);
  EXPECT_EQ(bias.m41, 0.5f);
  EXPECT_EQ(bias.m44, 1.0f);

  // A disabled depth pass is left to the input binding.
  depth->SetEnabled(false);
  Apply();
  EXPECT_EQ(Context->Bindings.size(), inputsOnly);
  // Source outlives these local doubles, so its references are cleared before the doubles are
  // destroyed at the end of the test.
  Source->SetDepthPass(nullptr);
  Source->SetEnvironmentPass(nullptr);
  Source->SetShadowMapPass(3, nullptr);
}

// The branches read the fragment defines as they stand at each apply: switched between two
// applies, the depth branch follows at once.
TEST_F(MaterialApplyGL, TheDepthBranchFollowsItsDefineBetweenApplies) {
  SetPassClass(TVantrelPassClassRef::CustomDepth, &TDepthPassDouble::StaticClass());
  auto depth = MakeOwned<TDepthPassDouble>(nullptr);
  TTexture depthTexture;
  depth->Output = &depthTexture;
  Source->SetDepthPass(depth.get());
  // The on and off states alternate twice, so a branch that cached the define would fail on the
  // second change.
  for (const bool on : {true, false, true, false}) {
    SCOPED_TRACE(on);
    Material->SetUseDepthMap(on);
    Apply();
    // The input binding always, the branch's own only with the define.
    const auto bindings =
        std::count_if(Context->Bindings.begin(), Context->Bindings.end(),
                      [](const auto& ABinding) { return ABinding.first == "DepthTexture"; });
    // Two DepthTexture bindings with the define (input plus branch), one without it.
    EXPECT_EQ(bindings, on ? 2 : 1);
  }
  Source->SetDepthPass(nullptr);
}

TEST_F(MaterialApplyGL, ShadowMapsTakeTheStoreMatrixAndTheirOwnIndex) {
  SetPassClass(TVantrelPassClassRef::SMStoreDepth, &TSMStoreDouble::StaticClass());
  SetPassClass(TVantrelPassClassRef::VSMStoreDepth, &TVSMStoreDouble::StaticClass());
  SetPassClass(TVantrelPassClassRef::VSMBlur, &TVSMBlurDouble::StaticClass());
  auto store = MakeOwned<TVSMStoreDouble>(nullptr);
  store->Biased = Filled(3);
  auto blur = MakeOwned<TVSMBlurDouble>(nullptr);
  TTexture blurTexture;
  blur->Output = &blurTexture;
  blur->Biased = Filled(9);
  // The blur in slot 3 reads a VSM store, so slot 3 must take the store's Filled(3) and not the
  // blur's own Filled(9), while the texture bound is the blur's output.
  blur->Input = store.get();
  auto plain = MakeOwned<TPassDouble>(nullptr);
  auto otherBlur = MakeOwned<TVSMBlurDouble>(nullptr);
  // This blur reads a plain pass, so slot 4 gets no matrix.
  otherBlur->Input = plain.get();
  otherBlur->Biased = Filled(5);
  auto sm = MakeOwned<TSMStoreDouble>(nullptr);
  sm->Biased = Filled(7);
  Source->SetShadowMapPass(3, blur.get());
  Source->SetShadowMapPass(4, otherBlur.get());
  Source->SetShadowMapPass(8, sm.get());
  Source->SetInput("ShadowMapTextureX", sm.get());

  // Shadows off: no matrix.
  EXPECT_EQ(Apply().PassData[0].ShadowMapMatrix[3], TMatrix3D{});
  // Only with shadows on are the shadow map matrices written.
  Source->SetShadows(true);
  const TVantrelShaderData& data = Apply();
  EXPECT_EQ(data.PassData[0].ShadowMapMatrix[3], Filled(3));
  EXPECT_EQ(data.PassData[0].ShadowMapMatrix[4], TMatrix3D{});
  EXPECT_EQ(Bound("ShadowMapTexture3"), &blurTexture);
  for (const auto& [name, texture] : Context->Bindings) {
    // Slot 8, the extra input and slot 4 must not be bound as shadow map textures.
    EXPECT_NE(name, "ShadowMapTexture8");
    EXPECT_NE(name, "ShadowMapTextureX");
    EXPECT_NE(name, "ShadowMapTexture4");
  }
  // Clears every key set here so Source keeps no pointer to the local doubles.
  for (const std::string key : {"ShadowMapTexture3", "ShadowMapTexture4", "ShadowMapTexture8", "ShadowMapTextureX"})
    Source->SetInput(key, nullptr);
}

TEST_F(MaterialApplyGL, ReflectionAndRefractionTakeTheirMatricesUnderTheirConditions) {
  SetPassClass(TVantrelPassClassRef::Reflection, &TReflectionDouble::StaticClass());
  SetPassClass(TVantrelPassClassRef::Refraction, &TRefractionDouble::StaticClass());
  auto reflection = MakeOwned<TReflectionDouble>(nullptr);
  reflection->Biased = Filled(2);
  TTexture reflectionTexture;
  reflection->Output = &reflectionTexture;
  auto refraction = MakeOwned<TRefractionDouble>(nullptr);
  refraction->Biased = Filled(4);
  refraction->Unbiased = Filled(6);
  Source->SetReflections(true);
  Source->SetRefractions(true);
  Source->SetReflectionPass(reflection.get());
  Source->SetRefractionPass(refraction.get());

  // Power 0: the matrix stays, the texture is still bound by the inputs.
  EXPECT_EQ(Apply().PassData[0].ReflectTextureMatrix, TMatrix3D{});
  EXPECT_EQ(Bound("ReflectionTexture"), &reflectionTexture);
  Source->SetReflectionPower(0.5f);
  Source->SetRefractionPower(0.5f);
  const TVantrelShaderData& data = Apply();
  EXPECT_EQ(data.PassData[0].ReflectTextureMatrix, Filled(2));
  // Refraction takes its unbiased matrix, Filled(6), and not its biased Filled(4).
  EXPECT_EQ(data.PassData[0].RefractTextureMatrix, Filled(6));

  // A disabled reflection writes nothing.
  reflection->Biased = Filled(8);
  reflection->SetEnabled(false);
  // The block keeps the earlier Filled(2) and not the new Filled(8), so a disabled reflection
  // leaves the previous value in place.
  EXPECT_EQ(Apply().PassData[0].ReflectTextureMatrix, Filled(2));
  Source->SetReflectionPass(nullptr);
  Source->SetRefractionPass(nullptr);
}

TEST_F(MaterialApplyGL, TimingMeasuresTheReplacedClock) {
  int64_t now = 0;
  // The clock reads the local now by reference; TearDown removes it before that local goes out of
  // scope.
  TStopwatch::SetClock([&] { return now; });
  Material->SetMeasureTime(true);
  now = 2'500'000;
  Apply();
  now = 5'000'000;
  const TVantrelShaderData& data = Apply();
  // The step from 2'500'000 to 5'000'000 ticks reads as a delta of 0.5.
  EXPECT_NEAR(data.TimeInfo.W, 0.5, 1e-6);
  EXPECT_NEAR(data.TimeInfo.Z, 0.25, 1e-6);
  EXPECT_NEAR(data.TimeInfo.Y, 0.5, 1e-6);
  EXPECT_NEAR(Material->GetDeltaTime(), 0.5, 1e-6);
  Material->SetMeasureTime(false);
  now = 9'000'000;
  // Y stays 0.5 although the clock moved to 9'000'000, so with measuring off the time fields are
  // not updated.
  EXPECT_NEAR(Apply().TimeInfo.Y, 0.5, 1e-6);
}

} // namespace materialapplytest
