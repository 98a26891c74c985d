// The model control on a real context: the loaded fixture draws, the model's wireframe switch
// draws its meshes' lines in the wireframe material, and a copy of a model draws in a viewport's
// frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <epoxy/gl.h>

#include "Vantrel.Units.h"
#include "context/Vantrel.Context.h"
#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rendering/Vantrel.Viewport.h"
#include "scene/Vantrel.Camera.h"
#include "scene/Vantrel.Model.h"
#include "support/color_probe.h"
#include "support/gl_fixture.h"
#include "support/model_fixture.h"
#include "support/reference_scene.h"
#include "support/test_viewport.h"
#include "ui/animations.h"
#include "ui/bitmap.h"
#include "ui/color_material.h"
#include "ui/shaders.h"

namespace {

using namespace vantrel;
using vtest::ViewportClearColor;
using vtest::ViewportSize;

constexpr TAlphaColor Yellow = 0xFFFFFF00;
// The design-time outline of a control without focus.
constexpr TAlphaColor Cornflower = 0xFF6495ED;

class ModelControlGL : public vtest::ContextGLTest {
protected:
  void SetUp() override {
    ContextGLTest::SetUp();
    ui::FreeAniThread();
    InitializeUnits();
    FViewport = MakeOwned<vtest::TTestViewport3D>();
    FViewport->CreateContext(ViewportSize, ViewportSize);
  }
  void TearDown() override {
    FModel.reset();
    FViewport.reset();
    TVantrelContext::FreePrograms();
    TShaderManager::Clear();
    ui::FreeAniThread();
    FinalizeUnits();
    ContextGLTest::TearDown();
  }

  TVantrelContext* Context() { return CheckedCast<TVantrelContext>(FViewport->GetContext()); }

  void LoadFixture() {
    FModel = MakeOwned<TVantrelModel>(nullptr);
    FModel->LoadFromDefinition(vtest::MakeFixtureModel().release());
    FModel->SetNewViewport(FViewport.get());
  }

  static void Collect(TFmxObject* AObject, std::vector<TControl3D*>& AControls) {
    if (auto* control = dynamic_cast<TControl3D*>(AObject))
      AControls.push_back(control);
    for (TFmxObject* child : AObject->Children())
      Collect(child, AControls);
  }

  // The model and everything below it, without depth test, so lines drawn after a face show.
  void Draw() {
    std::vector<TControl3D*> controls;
    Collect(FModel.get(), controls);
    DrawOnly(controls);
  }
  void DrawOnly(const std::vector<TControl3D*>& controls) {
    ASSERT_TRUE(Context()->BeginSceneRendering());
    Context()->Clear({TClearTarget::Color, TClearTarget::Depth}, ViewportClearColor, 1, 0);
    Context()->SetCameraMatrix(TMatrix3D::CreateLookAtRH({2, 2, 3}, {0, 0, 0}, {0, 1, 0}));
    Context()->SetCameraAngleOfView(45);
    Context()->SetContextState(TContextState::csZTestOff);
    for (TControl3D* control : controls)
      control->RenderInternal();
    Context()->EndSceneRendering();
  }

  // How many pixels are within 8 per channel of AColor, and how many are not the clear colour.
  std::pair<int, int> Count(TAlphaColor AColor) {
    TBitmap bitmap(ViewportSize, ViewportSize);
    Context()->CopyToBitmap(&bitmap, TRect(0, 0, ViewportSize, ViewportSize));
    TBitmapData data;
    EXPECT_TRUE(bitmap.Map(TMapAccess::Read, data));
    int matching = 0, drawn = 0;
    for (int32_t y = 0; y < ViewportSize; ++y)
      for (int32_t x = 0; x < ViewportSize; ++x) {
        const TAlphaColor pixel = data.GetPixel(x, y);
        matching += vtest::ChannelsNear(pixel, AColor, 8);
        drawn += pixel != ViewportClearColor;
      }
    bitmap.Unmap(data);
    return {matching, drawn};
  }
  TOwned<vtest::TTestViewport3D> FViewport;
  TOwned<TVantrelModel> FModel;
};

TEST_F(ModelControlGL, TheFixtureDrawsAndTheWireframeSwitchAddsYellowLines) {
  LoadFixture();
  Draw();
  const auto [yellowOff, drawnOff] = Count(Yellow);
  EXPECT_GT(drawnOff, 0);
  EXPECT_EQ(yellowOff, 0);

  FModel->SetWireframe(true);
  // Loading freed the material; a new one is the yellow default.
  FModel->CreateWireframeMaterial();
  Draw();
  const auto [yellowOn, drawnOn] = Count(Yellow);
  EXPECT_GT(yellowOn, 0);
  EXPECT_GE(drawnOn, drawnOff);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// At design time the model outlines the box of all its meshes and draws nothing else itself; the
// meshes inside it draw their faces but leave the outline to the model.
TEST_F(ModelControlGL, AtDesignTimeOnlyTheModelOutlinesItsMeshes) {
  LoadFixture();
  FModel->SetDesigning(true);
  std::vector<TControl3D*> controls;
  Collect(FModel.get(), controls);
  ASSERT_GT(controls.size(), 2u);
  ASSERT_EQ(controls.front(), FModel.get());

  DrawOnly({FModel.get()});
  const auto [outline, drawnByModel] = Count(Cornflower);
  EXPECT_GT(outline, 0);
  EXPECT_EQ(drawnByModel, outline);

  const std::vector<TControl3D*> inside(controls.begin() + 1, controls.end());
  for (TControl3D* control : inside)
    ASSERT_TRUE(control->ComponentState().Contains(TComponentStateItem::csDesigning));
  DrawOnly(inside);
  const auto [outlineInside, drawnInside] = Count(Cornflower);
  EXPECT_GT(drawnInside, 0);
  EXPECT_EQ(outlineInside, 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A definition handed to LoadNewModelFromDef goes with the model unless it is marked standalone,
// and a kept one goes in either order with it under the sanitizers: the scene that owns the model
// first, then the definition (which the model left whole); or the definition first, which empties
// the model, so that its next frame draws nothing and the scene then frees it. With caching, the
// definition holds the model's caches.
TEST_F(ModelControlGL, AModelAndTheDefinitionHandedToItGoInEitherOrder) {
  struct TCase {
    const char* Name;
    bool Kept;
    bool DefinitionFirst;
    TAnimationCachingFlags Caching;
  };
  const TCase cases[] = {
      {"kept, scene first", true, false, {}},
      {"kept, definition first", true, true, {}},
      {"kept, scene first, cached", true, false, {TAnimationCachingFlag::VertexPosition}},
      {"kept, definition first, cached", true, true, {TAnimationCachingFlag::VertexPosition}},
      {"handed over, cached", false, false, {TAnimationCachingFlag::VertexPosition}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TOwned<TComponent> scene = MakeOwned<TComponent>(nullptr);
    TOwned<TModelDef> def = vtest::MakeFixtureModel();
    def->SetIsStandalone(test.Kept);
    TVantrelModel* model = TVantrelModel::LoadNewModelFromDef(scene.get(), def.get(), test.Caching);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->OwnsDefinition(), !test.Kept);
    if (!test.Kept)
      (void)def.release();
    model->SetNewViewport(FViewport.get());
    const auto drawn = [&] {
      std::vector<TControl3D*> controls;
      Collect(model, controls);
      DrawOnly(controls);
      return Count(Yellow).second;
    };
    EXPECT_GT(drawn(), 0);
    if (test.DefinitionFirst) {
      def.reset();
      EXPECT_EQ(model->Def(), nullptr);
      EXPECT_EQ(drawn(), 0);
      scene.reset();
    } else {
      scene.reset();
      if (test.Kept) {
        EXPECT_EQ(def->GetMeshes()->Count(), 1);
      }
      def.reset();
    }
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A copy of a model (Duplicate) parented to the viewport draws in a frame as its model does: its
// meshes with their material sources, which the copy shares with the model. In the model's place
// it draws the model's very pixels, and beside it as many again.
class ModelCopyGL : public vtest::ReferenceSceneGL {
protected:
  static constexpr TAlphaColor Background = 0xFF202020;

  static bool IsDrawn(const TAlphaColorF& APixel) {
    const TAlphaColorF background = TAlphaColorF::Create(Background);
    return std::abs(APixel.R - background.R) + std::abs(APixel.G - background.G) +
               std::abs(APixel.B - background.B) >
           1.5f / 255;
  }
  static int Drawn(const vtest::TPicture& APicture) {
    int drawn = 0;
    for (const TAlphaColorF& pixel : APicture.Pixels)
      drawn += IsDrawn(pixel);
    return drawn;
  }
  // The darkest channel of the drawn pixels, on average.
  static float DarkestMeanChannel(const vtest::TPicture& APicture) {
    float r = 0, g = 0, b = 0;
    int drawn = 0;
    for (const TAlphaColorF& pixel : APicture.Pixels)
      if (IsDrawn(pixel)) {
        r += pixel.R;
        g += pixel.G;
        b += pixel.B;
        ++drawn;
      }
    return drawn ? std::min({r, g, b}) / float(drawn) : 0;
  }
  static float LargestDifference(const vtest::TPicture& A, const vtest::TPicture& B) {
    float largest = 0;
    for (size_t i = 0; i < A.Pixels.size(); ++i)
      largest = std::max({largest, std::abs(A.Pixels[i].R - B.Pixels[i].R), std::abs(A.Pixels[i].G - B.Pixels[i].G),
                          std::abs(A.Pixels[i].B - B.Pixels[i].B)});
    return largest;
  }
};

TEST_F(ModelCopyGL, ACopyDrawsItsModelsMeshesWithTheirMaterials) {
  enum TWhose { TheModels, TheCallers, APackages };
  struct TCase {
    const char* Name;
    TWhose Whose;
  };
  const TCase cases[] = {
      {"the model's own definition", TheModels},
      {"a definition its caller keeps", TheCallers},
      {"a package's definition", APackages},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    MakeViewport(64, 64, Background);
    LookAt({0, 1.5f, -4.5f}, {0, 0, 0});
    AddLight(ui::TLightType::Point, {0, 3, -4});
    TOwned<TModelDef> kept;
    TOwned<TVantrelAssetsManager> manager;
    TModelDef* def = vtest::MakeFixtureModel().release();
    if (test.Whose == TheCallers) {
      def->SetIsStandalone(true);
      kept.reset(def);
    } else if (test.Whose == APackages) {
      manager.reset(New<TVantrelAssetsManager>(nullptr));
      static_cast<TVantrelModelAsset*>(
          manager->AddEmptyPackage("models")->GetGroup("MODEL")->AddEmptyAsset("fixture.v3d", false))
          ->SetModel(TOwned<TModelDef>(def));
    }
    TVantrelModel* model = TVantrelModel::LoadNewModelFromDef(FScene.get(), def, TAnimationCachingFlags{});
    ASSERT_NE(model, nullptr);
    model->SetParent(FViewport);
    const vtest::TPicture alone = Render();
    ASSERT_GT(Drawn(alone), 100);

    auto* copy = CheckedCast<TVantrelModel>(model->Duplicate(FScene.get(), false));
    ASSERT_NE(copy, nullptr);
    copy->SetParent(FViewport);
    model->SetVisible(false);
    EXPECT_LT(LargestDifference(Render(), alone), 2.0f / 255) << "the copy in its model's place";
    model->SetVisible(true);
    copy->Position()->SetX(-1.6f);
    EXPECT_GT(Drawn(Render()), Drawn(alone) * 3 / 2) << "the copy beside its model";
    copy->Position()->SetX(0);

    // Its materials went with the model: a copy of the model's own definition is emptied and draws
    // nothing; any other keeps its meshes, which let go of the freed material sources and draw
    // unlit, in flat white, not as the model did (what the guide tells the user).
    model->Free();
    const vtest::TPicture freed = Render();
    if (test.Whose == TheModels) {
      EXPECT_EQ(Drawn(freed), 0);
    } else {
      EXPECT_GT(Drawn(freed), Drawn(alone) / 2);
      EXPECT_GT(DarkestMeanChannel(freed), 0.9f) << "not flat white";
      EXPECT_GT(LargestDifference(freed, alone), 0.5f);
    }
    ASSERT_EQ(copy->Meshes().size(), test.Whose == TheModels ? 0u : 1u);
    for (TVantrelMesh* mesh : copy->Meshes())
      EXPECT_EQ(mesh->GetMaterialSource(), nullptr);
    MakeViewport();
    manager.reset();
    kept.reset();
  }
}

// A panel of side 2 in the plane z = 0, its normal towards -z, as a model definition: one mesh of
// four corners whose two triangles are wound so that a one-sided draw shows the panel to an eye on
// the -z side (AWoundTowardsMinusZ) or on the +z side, and a Lambert material, double sided or not.
TOwned<TModelDef> MakePanel(bool AWoundTowardsMinusZ, bool ATwoSided) {
  TOwned<TModelDef> model = MakeOwned<TModelDef>();
  model->SetId("Panel");
  auto* material = New<TMaterialDef>(model.get(), std::string("Paint"));
  material->Kind = TMaterialDefKind::mkLambert;
  material->Diffuse = TAlphaColorF::Create(0.25f, 0.5f, 0.75f, 1);
  material->DoubleSided = ATwoSided;
  auto* mesh = New<TMeshDef>(model.get());
  mesh->SetId("Panel");
  mesh->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
  mesh->CreateIndexSource(TIndexFormat::UInt32);
  TVertexBuffer& vertices = *mesh->GetVertexSource();
  vertices.SetLength(4);
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int32_t i = 0; i < 4; ++i) {
    vertices.SetVertices(i, {corners[i][0], corners[i][1], 0});
    vertices.SetNormals(i, {0, 0, -1});
    vertices.SetTexCoord(0, i, {(corners[i][0] + 1) / 2, (corners[i][1] + 1) / 2});
  }
  TIndexBuffer& indices = *mesh->GetIndexSource();
  indices.SetLength(6);
  const std::array<uint32_t, 6> towards = {0, 1, 2, 0, 2, 3}, away = {0, 2, 1, 0, 3, 2};
  int32_t k = 0;
  for (uint32_t index : AWoundTowardsMinusZ ? towards : away)
    indices.SetIndices(k++, index);
  mesh->SetMaterialReference(material);
  model->AddMesh(mesh);
  return model;
}

// A copy of a panel whose model was freed draws where the copy stands, seen through the camera, in
// flat white, and nothing anywhere else: the pixels it paints are those whose camera ray meets the
// copy's panel on the CPU (one pixel of slack at its edges), and none when only the panel's undrawn
// side faces the camera. The copy stands to one side of its model, so a drawing that left out the
// copy's place or the camera lands elsewhere.
TEST_F(ModelCopyGL, ACopyWhoseModelWasFreedDrawsOnlyWhereItStands) {
  struct TCase {
    const char* Name;
    bool TwoSided;
    bool WoundTowardsCamera;
    bool KeptByAPackage;
  };
  const TCase cases[] = {
      {"one-sided, wound towards the camera, a definition its caller keeps", false, true, false},
      {"one-sided, wound away from the camera, a package's definition", false, false, true},
      {"two-sided, wound away from the camera, a definition its caller keeps", true, false, false},
      {"two-sided, wound towards the camera, a package's definition", true, true, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    MakeViewport(64, 64, Background);
    LookAt({0, 0, -6}, {0, 0, 0});
    AddLight(ui::TLightType::Directional, {0, 0, -5}, {0, 0, 0});
    TOwned<TModelDef> kept;
    TOwned<TVantrelAssetsManager> manager;
    TModelDef* def = MakePanel(test.WoundTowardsCamera, test.TwoSided).release();
    if (test.KeptByAPackage) {
      manager.reset(New<TVantrelAssetsManager>(nullptr));
      static_cast<TVantrelModelAsset*>(
          manager->AddEmptyPackage("models")->GetGroup("MODEL")->AddEmptyAsset("panel.v3d", false))
          ->SetModel(TOwned<TModelDef>(def));
    } else {
      def->SetIsStandalone(true);
      kept.reset(def);
    }
    TVantrelModel* model = TVantrelModel::LoadNewModelFromDef(FScene.get(), def, TAnimationCachingFlags{});
    ASSERT_NE(model, nullptr);
    model->SetParent(FViewport);
    model->Position()->SetX(-1.2f);
    auto* copy = CheckedCast<TVantrelModel>(model->Duplicate(FScene.get(), false));
    ASSERT_NE(copy, nullptr);
    copy->SetParent(FViewport);
    copy->Position()->SetX(1.2f);
    const bool shows = test.TwoSided || test.WoundTowardsCamera;
    // With the model's material, the panel and its copy show only their drawn side.
    ASSERT_EQ(Drawn(Render()) > 0, shows);

    model->Free();
    const vtest::TPicture freed = Render();
    ASSERT_EQ(copy->Meshes().size(), 1u);
    const std::vector<int> labels = HitLabels({copy->Meshes()[0]});
    const vtest::TMask interior = vtest::Interior(labels, freed.Width, freed.Height);
    const auto onPanel = [&](int AX, int AY) {
      return AX >= 0 && AY >= 0 && AX < freed.Width && AY < freed.Height &&
             labels[size_t(AY * freed.Width + AX)] == 0;
    };
    int panel = 0, stray = 0, missed = 0;
    for (int y = 0; y < freed.Height; ++y)
      for (int x = 0; x < freed.Width; ++x) {
        const TAlphaColorF& pixel = freed.At(x, y);
        bool nearPanel = false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            nearPanel = nearPanel || onPanel(x + dx, y + dy);
        panel += onPanel(x, y);
        stray += IsDrawn(pixel) && !(shows && nearPanel);
        const bool white = std::min({pixel.R, pixel.G, pixel.B}) > 0.95f;
        missed += shows && onPanel(x, y) && interior[size_t(y * freed.Width + x)] && !white;
      }
    EXPECT_GT(panel, 200) << "the copy's panel lies in the frame";
    EXPECT_EQ(stray, 0) << "pixels drawn outside the copy's panel";
    EXPECT_EQ(missed, 0) << "pixels of the copy's panel not drawn in flat white";
    MakeViewport();
    manager.reset();
    kept.reset();
  }
}

} // namespace
