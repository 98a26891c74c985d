/*
 * Renders meshes and cubes on a real GL context and reads pixels back. Set-up registers the
 * definition and control classes, creates a TTestViewport3D context of ViewportSize, attaches a
 * TDummy root to it, and makes a vertex-colour source. LookFrom places the camera, Draw wraps
 * RenderInternal in begin, clear and end scene, and Probe reads the pixel where a world point
 * lands. The meshgl helpers give a constant-colour source, a material whose application throws,
 * and a pass and a behaviour that do nothing. The tests that set up shaders or material sources
 * end by freeing the context's programs and clearing the shader manager.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include <epoxy/gl.h>

#include "context/Vantrel.Context.Buffers.h"
#include "context/Vantrel.Context.h"
#include "definitions/Vantrel.DefTypes.h"
#include "materials/Vantrel.Material.Default.h"
#include "rendering/Vantrel.Controller.h"
#include "rtl/properties.h"
#include "scene/Vantrel.Cube.h"
#include "scene/Vantrel.Mesh.h"
#include "support/color_probe.h"
#include "support/constant_material.h"
#include "support/gl_fixture.h"
#include "support/test_viewport.h"
#include "support/vertex_color_material.h"
#include "ui/bitmap.h"

namespace meshgl {

// One constant colour for everything it draws.
class TColorSource : public ui::TMaterialSource {
  // Registers the class under the "Test.MeshGL" group that RTL_DEFINE_CLASS names below.
  RTL_CLASS(TColorSource, ui::TMaterialSource)
public:
  // The colour and tag are kept and handed to every material this source creates.
  TColorSource(rtl::TComponent* AOwner, rtl::TAlphaColorF AColor, std::string ATag)
      : TMaterialSource(AOwner), FColor(AColor), FTag(std::move(ATag)) {}

protected:
  // Each material is a constant-colour material built from the stored colour and tag.
  rtl::TOwned<ui::TMaterial> CreateMaterial() override {
    return rtl::MakeOwned<vtest::TConstantColorMaterial>(FColor, FTag);
  }

private:
  rtl::TAlphaColorF FColor;
  std::string FTag;
};
RTL_DEFINE_CLASS(TColorSource, "Test.MeshGL")

// A material whose application fails, so a draw raises after the mesh set its cache.
class TFailingMaterial : public ui::TCustomMaterial {
protected:
  // Throws on every application, so any draw that applies this material raises.
  void DoApply(ui::TContext3D*) override { throw rtl::Exception("no program"); }
};

class TFailingSource : public ui::TMaterialSource {
  RTL_CLASS(TFailingSource, ui::TMaterialSource)
public:
  using TMaterialSource::TMaterialSource;

protected:
  rtl::TOwned<ui::TMaterial> CreateMaterial() override { return rtl::MakeOwned<TFailingMaterial>(); }
};
RTL_DEFINE_CLASS(TFailingSource, "Test.MeshGL")

// A render pass that draws nothing: the environment forwarding only compares it.
class TIdlePass : public vantrel::TVantrelRenderPassController {
  RTL_CLASS(TIdlePass, vantrel::TVantrelRenderPassController)
public:
  using TVantrelRenderPassController::TVantrelRenderPassController;

protected:
  // Returning no shader keeps the pass inert; it exists only to be told apart from other
  // components.
  rtl::TOwned<vantrel::TVantrelRenderPassMaterialSource> CreateShader() override { return nullptr; }
};
RTL_DEFINE_CLASS(TIdlePass, "Test.MeshGL")

// A behaviour that adds nothing to the shaders it is attached to.
class TIdleBehaviour : public vantrel::TVantrelMaterialBehaviour {
  RTL_CLASS(TIdleBehaviour, vantrel::TVantrelMaterialBehaviour)
public:
  using TVantrelMaterialBehaviour::TVantrelMaterialBehaviour;
  // Returning false registers no uniform buffer.
  bool DoOnRegisterUniformBuffer(std::string&, void*&, int32_t&) override { return false; }
  void DoOnCreateShader(vantrel::TVantrelNodeBuilder*, ui::TContextShaderKind) override {}
  void DoOnUpdateShader(vantrel::TVantrelNodeBuilder*, ui::TContextShaderKind) override {}
  void DoOnRemoveShader(vantrel::TVantrelNodeBuilder*, ui::TContextShaderKind) override {}
  void Apply(ui::TMaterial*, ui::TContext3D*, vantrel::TVantrelMaterialBehaviourItem*) override {}
};
RTL_DEFINE_CLASS(TIdleBehaviour, "Test.MeshGL")

} // namespace meshgl

namespace {

using namespace vantrel;
using vtest::ViewportClearColor;
using vtest::ViewportSize;

class MeshGL : public vtest::ContextGLTest {
protected:
  // Classes are initialised before any object of them is created, and finalised in reverse order
  // in TearDown.
  void SetUp() override {
    ContextGLTest::SetUp();
    InitializeDefTypes();
    InitializeControl();
    InitializeTransform();
    InitializeMesh();
    InitializeCube();
    FViewport = MakeOwned<vtest::TTestViewport3D>();
    FViewport->CreateContext(ViewportSize, ViewportSize);
    FRoot = MakeOwned<TDummy>(nullptr);
    FRoot->SetNewViewport(FViewport.get());
    FSource = MakeOwned<vtest::TVertexColorSource>(nullptr);
  }
  void TearDown() override {
    // Objects are released before the Finalize calls: first the root with the cubes and meshes it
    // owns, then the source they use, then the viewport and its context.
    FRoot.reset();
    FSource.reset();
    FViewport.reset();
    FinalizeCube();
    FinalizeMesh();
    FinalizeTransform();
    FinalizeControl();
    FinalizeDefTypes();
    ContextGLTest::TearDown();
  }

  // CheckedCast enforces that the viewport's context is a TVantrelContext.
  TVantrelContext* Context() { return CheckedCast<TVantrelContext>(FViewport->GetContext()); }

  // A right-handed look-at towards the origin with Y up and a 45-degree angle of view.
  void LookFrom(const TPoint3D& AEye) {
    Context()->SetCameraMatrix(TMatrix3D::CreateLookAtRH(AEye, {0, 0, 0}, {0, 1, 0}));
    Context()->SetCameraAngleOfView(45);
  }

  // Begin must succeed before drawing; the colour is cleared to ViewportClearColor and the depth
  // to 1.
  void Draw(TVantrelMesh* AMesh) {
    ASSERT_TRUE(Context()->BeginSceneRendering());
    Context()->Clear({TClearTarget::Color, TClearTarget::Depth}, ViewportClearColor, 1, 0);
    AMesh->RenderInternal();
    Context()->EndSceneRendering();
  }

  TAlphaColor PixelAt(int32_t AX, int32_t AY) { return vtest::ContextPixel(*Context(), AX, AY); }
  // The pixel where the point lands on the screen.
  TAlphaColor Probe(const TPoint3D& APoint) { return vtest::CameraPixel(*Context(), APoint); }

  // Each of the four bytes may differ by up to 2, which allows for rounding in blending and
  // conversion.
  static void ExpectColor(TAlphaColor AActual, TAlphaColor AExpected) {
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_LE(std::abs(int((AActual >> shift) & 0xFF) - int((AExpected >> shift) & 0xFF)), 2)
          << std::hex << AActual << " vs " << AExpected;
  }

  // The cube is owned and parented by the root and uses vertex colours: the +Z face is blue, +X
  // magenta and +Y green.
  TVantrelCube* MakeCube() {
    auto* cube = New<TVantrelCube>(FRoot.get());
    cube->SetParent(FRoot.get());
    cube->SetMaterialSource(FSource.get());
    return cube;
  }

  TOwned<vtest::TTestViewport3D> FViewport;
  TOwned<TDummy> FRoot;
  TOwned<vtest::TVertexColorSource> FSource;
};

TEST_F(MeshGL, CubeSeenFromOutside) {
  TVantrelCube* cube = MakeCube();
  LookFrom({1.5f, 1.2f, 2.0f});
  const auto expectFaces = [&](const char* ATrace) {
    SCOPED_TRACE(ATrace);
    ExpectColor(Probe({0, 0, 0.5f}), 0xFF0000FF);
    ExpectColor(Probe({0.5f, 0, 0}), 0xFFFF00FF);
    ExpectColor(Probe({0, 0.5f, 0}), 0xFF00FF00);
    ExpectColor(PixelAt(0, 0), ViewportClearColor);
  };
  // The first draw runs the cube's pending static build.
  Draw(cube);
  auto* def = dynamic_cast<TMeshDef*>(cube->Def());
  ASSERT_NE(def->GetBufferObject(), nullptr); // the pending build ran in the first draw
  // No cache is left current once the draw has finished.
  EXPECT_EQ(Context()->GetCurrentCache(), nullptr);
  expectFaces("static 1x1x1");

  // Subdividing the faces 2×3×4 must not change the picture.
  cube->SetSubdivisionsWidth(2);
  cube->SetSubdivisionsHeight(3);
  cube->SetSubdivisionsDepth(4);
  Draw(cube);
  expectFaces("static 2x3x4");

  // From the inside every face is culled.
  LookFrom({0, 0, 0.001f});
  Draw(cube);
  ExpectColor(PixelAt(ViewportSize / 2, ViewportSize / 2), ViewportClearColor);

  // A non-static mesh loaded from the cube's definition gives the same image.
  LookFrom({1.5f, 1.2f, 2.0f});
  // The cube's definition is copied into a fresh one that a plain mesh loads; that mesh is not
  // static.
  auto* copy = New<TMeshDef>();
  def->ApplyToMeshDef(copy, {});
  auto* mesh = New<TVantrelMesh>(FRoot.get());
  mesh->SetParent(FRoot.get());
  mesh->SetMaterialSource(FSource.get());
  mesh->LoadFromDefinition(copy);
  EXPECT_FALSE(mesh->GetIsStatic());
  // Hides the cube so that only the mesh's faces can supply the probed colours.
  cube->SetVisible(false);
  Draw(mesh);
  expectFaces("mesh data");
}

// Every instance draws in its own place: with the cube's material (its front face blue), and
// without a material in flat white.
TEST_F(MeshGL, InstancesDrawTheWholeGrid) {
  struct TCase {
    const char* Name;
    bool WithMaterial;
    TAlphaColor Front;
  };
  // With a material the front face shows vertex blue; with none the cube draws flat white.
  const TCase cases[] = {{"vertex colours", true, 0xFF0000FF}, {"no material", false, 0xFFFFFFFF}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TVantrelCube* cube = MakeCube();
    if (!test.WithMaterial)
      cube->SetMaterialSource(nullptr);
    cube->SetWidth(0.05f);
    cube->SetHeight(0.05f);
    cube->SetDepth(0.05f);
    // A 10×10 grid with a spacing of 0.2 centred on the origin: i = 0 gives -0.9 and i = 9 gives
    // 0.9.
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j)
        cube->AddInstance(TMatrix3D::CreateTranslation({(i - 4.5f) * 0.2f, (j - 4.5f) * 0.2f, 0}));
    LookFrom({0, 0, 4});
    // The draw counters are shared across the context, so only their growth during this draw is
    // checked.
    const int64_t drawsBefore = ContextShared().DrawCalls;
    const int64_t instancesBefore = ContextShared().DrawInstances;
    Draw(cube);
    // The whole grid goes out in a single draw call, and the instance counter grows by 101 for the
    // 100 added matrices.
    EXPECT_EQ(ContextShared().DrawCalls - drawsBefore, 1);
    EXPECT_EQ(ContextShared().DrawInstances - instancesBefore, 101);
    // Samples i and j in {0, 3, 6, 9}. z = 0.025 is the front face of a cube of depth 0.05, and an
    // offset of 0.1 lies halfway to the next cube, where only the clear colour should show.
    for (int i = 0; i < 10; i += 3)
      for (int j = 0; j < 10; j += 3) {
        SCOPED_TRACE(testing::Message() << i << ", " << j);
        const float x = (i - 4.5f) * 0.2f, y = (j - 4.5f) * 0.2f;
        ExpectColor(Probe({x, y, 0.025f}), test.Front);
        ExpectColor(Probe({x + 0.1f, y + 0.1f, 0}), ViewportClearColor);
      }
    // Freed before the next case so that the two grids never overlap.
    cube->Free();
  }
}

TEST_F(MeshGL, VertexGroupsColourTheirHalvesAndTheParentDrawsNothing) {
  auto* def = New<TMeshDef>();
  def->SetId("halves");
  // Two unit quads side by side, x from -1 to 0 and from 0 to 1.
  def->AddPolygon(T3DPolygon{{-1, -0.5f, 0}, {-1, 0.5f, 0}, {0, 0.5f, 0}, {0, -0.5f, 0}});
  def->AddPolygon(T3DPolygon{{0, -0.5f, 0}, {0, 0.5f, 0}, {1, 0.5f, 0}, {1, -0.5f, 0}});
  // The groups take indices 0 to 5 and 6 to 11 respectively.
  for (const auto& [id, first] : {std::pair{"left", 0u}, std::pair{"right", 6u}}) {
    auto* group = New<TVertexGroupDef>(def);
    group->SetId(id);
    group->AddIndices(std::vector<uint32_t>{first, first + 1, first + 2, first + 3, first + 4, first + 5}, 0, 6, 0);
    def->AddMesh(group);
  }
  auto* mesh = New<TVantrelMesh>(FRoot.get());
  mesh->SetParent(FRoot.get());
  mesh->LoadFromDefinition(def);
  // Loading makes one sub-mesh per vertex group.
  ASSERT_EQ(mesh->Meshes().size(), 2u);
  auto red = MakeOwned<meshgl::TColorSource>(nullptr, TAlphaColorF{1, 0, 0, 1}, "grouped.red");
  auto green = MakeOwned<meshgl::TColorSource>(nullptr, TAlphaColorF{0, 1, 0, 1}, "grouped.green");
  mesh->SetMaterialSource(FSource.get());
  mesh->Meshes()[0]->SetMaterialSource(red.get());
  mesh->Meshes()[1]->SetMaterialSource(green.get());
  // The sub-meshes share the parent's vertex buffer, not a copy of it.
  EXPECT_EQ(&mesh->Meshes()[0]->GetMeshData()->VertexBuffer(), &mesh->GetMeshData()->VertexBuffer());
  LookFrom({0, 0, 3});
  ASSERT_TRUE(Context()->BeginSceneRendering());
  Context()->Clear({TClearTarget::Color, TClearTarget::Depth}, ViewportClearColor, 1, 0);
  // The parent draws first but adds nothing, so each half shows its group's colour.
  mesh->RenderInternal();
  for (TVantrelMesh* group : mesh->Meshes())
    group->RenderInternal();
  Context()->EndSceneRendering();
  ExpectColor(Probe({-0.5f, 0, 0}), 0xFFFF0000);
  ExpectColor(Probe({0.5f, 0, 0}), 0xFF00FF00);
  // The mesh goes before the colour sources it points at.
  mesh->Free();
  red.reset();
  green.reset();
}

// The throwing material makes RenderInternal raise with a message naming the object, and no cache
// may be left current afterwards.
TEST_F(MeshGL, AFailedDrawLeavesNoCacheBehind) {
  TVantrelCube* cube = MakeCube();
  auto failing = MakeOwned<meshgl::TFailingSource>(nullptr);
  cube->SetMaterialSource(failing.get());
  LookFrom({1.5f, 1.2f, 2.0f});
  ASSERT_TRUE(Context()->BeginSceneRendering());
  try {
    cube->RenderInternal();
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message().rfind("TVantrelMesh.Render(): failed to render object \"", 0), 0u) << error.Message();
  }
  Context()->EndSceneRendering();
  EXPECT_EQ(Context()->GetCurrentCache(), nullptr);
  // Drops the reference before the failing source leaves scope.
  cube->SetMaterialSource(nullptr);
}

} // namespace

namespace {

using namespace vantrel;

// Index slot 2 is set to 99 while there are only 3 vertices: the draw raises with a message naming
// the definition and its vertex count, and no draw call is counted.
TEST_F(MeshGL, MeshDataDrawsRefuseIndicesBeyondTheVertices) {
  auto* def = New<TMeshDef>();
  def->SetId("broken");
  def->AddPolygon(T3DPolygon{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  def->GetIndexSource()->SetIndices(2, 99);
  auto* mesh = New<TVantrelMesh>(FRoot.get());
  mesh->SetParent(FRoot.get());
  mesh->SetMaterialSource(FSource.get());
  mesh->LoadFromDefinition(def);
  const int64_t drawsBefore = ContextShared().DrawCalls;
  ASSERT_TRUE(Context()->BeginSceneRendering());
  try {
    mesh->RenderInternal();
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(error.Message().find("invalid index 99 in mesh definition \"broken\" - vertex count 3"),
              std::string::npos)
        << error.Message();
  }
  Context()->EndSceneRendering();
  EXPECT_EQ(ContextShared().DrawCalls, drawsBefore);
  mesh->Free();
}

TEST_F(MeshGL, FlatShadingRefreshesAStaticDefinitionsGPUCopy) {
  TVantrelCube* cube = MakeCube();
  LookFrom({1.5f, 1.2f, 2.0f});
  Draw(cube); // builds the GPU copy
  auto* def = dynamic_cast<TMeshDef*>(cube->Def());
  TMeshBufferObject* object = def->GetBufferObject();
  ASSERT_NE(object, nullptr);
  // Scramble the definition's tangents; the refresh after the shading change must upload the new
  // ones the definition computes.
  for (int32_t v = 0; v < def->GetVertexSource()->Length(); ++v)
    def->GetVertexSource()->SetTangents(v, {9, 9, 9});
  // Switching to flat shading on a static definition re-uploads its vertices at once, before any
  // draw.
  cube->SetFlatShading(true);
  const TVertexBuffer& vertices = *def->GetVertexSource();
  std::vector<uint8_t> uploaded(size_t(vertices.Size()));
  TBufferObject* buffer = object->GetComponent(TMeshBufferComponent::All);
  // The buffer is read straight from GL and compared byte for byte with the definition's vertices,
  // whose first tangent is no longer (9, 9, 9).
  glBindBuffer(GL_ARRAY_BUFFER, buffer->Handle());
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(uploaded.size()), uploaded.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_EQ(std::memcmp(uploaded.data(), vertices.Buffer(), uploaded.size()), 0);
  EXPECT_NE(vertices.GetTangents(0), (TPoint3D{9, 9, 9}));
  Draw(cube);
  ExpectColor(Probe({0, 0, 0.5f}), 0xFF0000FF);
}

TEST_F(MeshGL, ByteAndFloatColoursReadBackRed) {
  // A quad whose vertices carry the byte colour red reads back red, as does one with float red.
  for (const TVertexFormat colorSlot : {TVertexFormat::Color0, TVertexFormat::ColorF0}) {
    SCOPED_TRACE(int(colorSlot));
    auto* def = New<TMeshDef>();
    def->SetVertexFormat({TVertexFormat::Vertex, colorSlot});
    def->AddPolygon(T3DPolygon{{-0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}});
    for (int32_t v = 0; v < def->GetVertexSource()->Length(); ++v)
      def->GetVertexSource()->SetColor(0, v, 0xFFFF0000);
    auto* mesh = New<TVantrelMesh>(FRoot.get());
    mesh->SetParent(FRoot.get());
    mesh->SetMaterialSource(FSource.get());
    mesh->LoadFromDefinition(def);
    LookFrom({0, 0, 3});
    Draw(mesh);
    ExpectColor(Probe({0, 0, 0}), 0xFFFF0000);
    mesh->Free();
  }
}

} // namespace

TEST_F(MeshGL, DefaultMaterialSettingsReachEverySubMesh) {
  {
    TOwned<TComponent> owner = MakeOwned<TComponent>(nullptr);
    auto* parent = New<TVantrelMesh>(owner.get());
    auto* child = New<TVantrelMesh>(owner.get());
    child->SetParent(parent);
    // Parenting a mesh to another mesh adds it to the parent's sub-mesh list.
    ASSERT_EQ(parent->Meshes().size(), 1u);
    auto* parentSource = New<TVantrelDefaultMaterialSource>(owner.get());
    parentSource->SetName("ParentSrc");
    auto* childSource = New<TVantrelDefaultMaterialSource>(owner.get());
    childSource->SetName("ChildSrc");
    parent->SetMaterialSource(parentSource);
    child->SetMaterialSource(childSource);
    const std::vector<TVantrelDefaultMaterialSource*> sources{parentSource, childSource};

    // The five values reach both sources in the order reflection, refraction, AO bias, roughness
    // bias and metallic bias.
    parent->SetPBRProperties(0.25f, 0.5f, 0.1f, 0.2f, 0.3f);
    for (TVantrelDefaultMaterialSource* source : sources) {
      SCOPED_TRACE(source->Name());
      EXPECT_FLOAT_EQ(source->GetReflectionPower(), 0.25f);
      EXPECT_FLOAT_EQ(source->GetRefractionPower(), 0.5f);
      EXPECT_FLOAT_EQ(source->GetAOBias(), 0.1f);
      EXPECT_FLOAT_EQ(source->GetRoughnessBias(), 0.2f);
      EXPECT_FLOAT_EQ(source->GetMetallicBias(), 0.3f);
    }

    // Only a render-pass controller is taken as the environment pass.
    auto* pass = New<meshgl::TIdlePass>(owner.get());
    auto* other = New<meshgl::TIdlePass>(owner.get());
    // A plain component is no render-pass controller, so environment mapping stays off.
    parent->SetEnvironmentMapping(owner.get(), 1, 1);
    EXPECT_FALSE(childSource->GetEnvironment());
    // A pass sets its powers (reflection 0.75) and leaves Reflections off.
    parent->SetEnvironmentMapping(pass, 0.75f, 0.5f);
    for (TVantrelDefaultMaterialSource* source : sources) {
      SCOPED_TRACE(source->Name());
      EXPECT_EQ(source->GetEnvironmentPass(), pass);
      EXPECT_TRUE(source->GetEnvironment());
      EXPECT_FLOAT_EQ(source->GetReflectionPower(), 0.75f);
      EXPECT_FALSE(source->GetReflections());
    }
    parent->UnsetEnvironmentMapping(other); // another pass leaves the mapping alone
    EXPECT_EQ(childSource->GetEnvironmentPass(), pass);
    // Unsetting the pass also sets both powers back to 0.
    parent->UnsetEnvironmentMapping(pass);
    for (TVantrelDefaultMaterialSource* source : sources) {
      SCOPED_TRACE(source->Name());
      EXPECT_EQ(source->GetEnvironmentPass(), nullptr);
      EXPECT_FALSE(source->GetEnvironment());
      EXPECT_FLOAT_EQ(source->GetReflectionPower(), 0);
      EXPECT_FLOAT_EQ(source->GetRefractionPower(), 0);
    }
    parent->SetEnvironmentMapping(pass, 0.75f, 0.5f);
    // Clears the mapping without naming a pass.
    parent->UnsetAllEnvironmentMappings();
    EXPECT_EQ(childSource->GetEnvironmentPass(), nullptr);

    // A behaviour attached through the parent reaches the child, which alone answers for it
    // once the parent's source lets it go.
    auto* behaviour = New<meshgl::TIdleBehaviour>(owner.get());
    behaviour->SetName("Beh");
    EXPECT_FALSE(parent->MaterialBehaviourAttached(behaviour));
    parent->AttachMaterialBehaviour(behaviour);
    EXPECT_TRUE(childSource->MaterialBehaviourAttached(behaviour));
    // Detaching from the parent's source alone leaves the mesh attached through its child.
    parentSource->DetachMaterialBehaviour(behaviour);
    EXPECT_TRUE(parent->MaterialBehaviourAttached(behaviour));
    parent->DetachMaterialBehaviour(behaviour);
    EXPECT_FALSE(parent->MaterialBehaviourAttached(behaviour));

    // The source is published as a reference.
    const TPropInfo* info = GetPropInfo(TVantrelMesh::StaticClass(), "MaterialSource");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Style, TPropStyle::Reference);
  }
  TVantrelContext::FreePrograms();
  TShaderManager::Clear();
}

// The read-only lists: material sources (recursive, each once), behaviours of default sources,
// and the direct sub-meshes; removals leave nothing dangling.
TEST_F(MeshGL, ReadOnlyCollectionsListWhatTheMeshUses) {
  {
    TOwned<TComponent> owner = MakeOwned<TComponent>(nullptr);
    // Parent, child and grandchild, with the grandchild reusing the parent's source.
    auto* parent = New<TVantrelMesh>(owner.get());
    auto* child = New<TVantrelMesh>(owner.get());
    child->SetParent(parent);
    child->SetQualifiedName("child-key");
    auto* grandchild = New<TVantrelMesh>(owner.get());
    grandchild->SetParent(child);
    grandchild->SetName("Grand");
    auto* parentSource = New<TVantrelDefaultMaterialSource>(owner.get());
    parentSource->SetName("ParentSrc");
    auto* childSource = New<TVantrelDefaultMaterialSource>(owner.get());
    childSource->SetName("ChildSrc");
    parent->SetMaterialSource(parentSource);
    child->SetMaterialSource(childSource);
    grandchild->SetMaterialSource(parentSource);

    // Sources are listed once each in the order first met: parentSource, which serves both parent
    // and grandchild, then childSource, giving 2.
    TVantrelMeshMaterialCollection* materials = parent->Materials();
    ASSERT_EQ(materials->Count(), 2);
    EXPECT_EQ(materials->Item(0)->Material(), parentSource);
    EXPECT_EQ(materials->Item(1)->GetDisplayName(), "ChildSrc");
    // The display name follows the source's name; setting it has no effect.
    materials->Item(1)->SetDisplayName("ignored");
    EXPECT_EQ(materials->Item(1)->GetDisplayName(), "ChildSrc");
    EXPECT_TRUE(materials->MaterialExists(childSource));

    // Only the direct sub-meshes; an unnamed one shows its qualified name.
    ASSERT_EQ(parent->MeshCollection()->Count(), 1);
    EXPECT_EQ(parent->MeshCollection()->Item(0)->GetDisplayName(), "child-key");
    EXPECT_EQ(child->MeshCollection()->Item(0)->GetDisplayName(), "Grand");
    EXPECT_TRUE(child->MeshCollection()->MeshExists(grandchild));

    auto* behaviour = New<meshgl::TIdleBehaviour>(owner.get());
    parent->AttachMaterialBehaviour(behaviour);
    ASSERT_EQ(parent->Behaviours()->Count(), 1);
    TVantrelMeshBehaviourCollectionItem* item = parent->Behaviours()->Item(0);
    // Until the behaviour has a name, its item shows its unique ID.
    EXPECT_EQ(item->GetDisplayName(), behaviour->GetUniqueID());
    behaviour->SetName("Beh");
    EXPECT_EQ(item->GetDisplayName(), "Beh");
    // The item's setter detaches from, and attaches to, the whole mesh.
    item->SetBehaviour(nullptr);
    EXPECT_FALSE(parent->MaterialBehaviourAttached(behaviour));
    item->SetBehaviour(behaviour);
    EXPECT_TRUE(childSource->MaterialBehaviourAttached(behaviour));

    // An item takes another item's reference; an item of another class is refused.
    TVantrelMeshCollectionItem* meshItem = parent->MeshCollection()->Item(0);
    // Add returns a base item, which is cast to the mesh item type.
    auto* added = static_cast<TVantrelMeshCollectionItem*>(parent->MeshCollection()->Add());
    added->Assign(meshItem);
    EXPECT_EQ(added->Mesh(), child);
    // Assigning a behaviour item to a mesh item raises EConvertError.
    EXPECT_THROW(added->Assign(item), EConvertError);

    // A freed source or sub-mesh leaves the lists when they are next read.
    childSource->Free();
    EXPECT_EQ(parent->Materials()->Count(), 1);
    EXPECT_FALSE(parent->Materials()->MaterialExists(childSource));
    child->Free();
    EXPECT_EQ(parent->MeshCollection()->Count(), 0);
    parent->DetachMaterialBehaviour(behaviour);
  }
  // Frees the context programs and clears the shader manager once all objects are gone.
  TVantrelContext::FreePrograms();
  TShaderManager::Clear();
}

TEST_F(MeshGL, DrawCubeDrawsGreenEdgesAroundAClearCentre) {
  LookFrom({0, 0, 3});
  ASSERT_TRUE(Context()->BeginSceneRendering());
  Context()->Clear({TClearTarget::Color, TClearTarget::Depth}, ViewportClearColor, 1, 0);
  // Identity model matrix, so the cube and the line are placed in world coordinates.
  Context()->SetMatrix(TMatrix3D::Identity());
  Context()->DrawCube({0, 0, 0}, {1, 1, 1}, 1, 0xFF00FF00);
  Context()->DrawLine({-0.25f, -0.25f, 0.5f}, {0.25f, -0.25f, 0.5f}, 1, 0xFF0000FF);
  Context()->EndSceneRendering();
  const struct {
    const char* Name;
    TPoint3D Point;
    TAlphaColor Color;
  } probes[] = {
      {"front top edge", {0, 0.5f, 0.5f}, 0xFF00FF00},
      {"front left edge", {-0.5f, 0, 0.5f}, 0xFF00FF00},
      {"back right edge", {0.5f, 0.1f, -0.5f}, 0xFF00FF00},
      {"line", {0, -0.25f, 0.5f}, 0xFF0000FF},
  };
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe.Name);
    // A tolerance of 0 requires the exact colour near each point.
    EXPECT_TRUE(vtest::ColorAround(*Context(), probe.Point, probe.Color, 0));
  }
  // The centre stays clear, so DrawCube drew only the edges.
  ExpectColor(Probe({0, 0, 0}), ViewportClearColor);
  {
    // The source hands its colour to its material, before and after the material exists.
    TOwned<TColorMaterialSource> source = MakeOwned<TColorMaterialSource>(nullptr);
    source->SetColor(0xFF123456);
    EXPECT_EQ(CheckedCast<TColorMaterial>(source->GetMaterial())->GetColor(), 0xFF123456u);
  }
  // The colour material's shader pair is the manager's for the process; the test gives it back.
  TVantrelContext::FreePrograms();
  TShaderManager::Clear();
}

// A single vertex at the origin with its normal along +X and its tangent along +Y.
TEST_F(MeshGL, ShowNormalsDrawsNormalAndTangentLines) {
  auto* mesh = New<TVantrelMesh>(FRoot.get());
  mesh->SetParent(FRoot.get());
  TVertexBuffer& vertices = mesh->GetMeshData()->VertexBuffer();
  vertices.SetLength(1);
  vertices.SetNormals(0, {1, 0, 0});
  vertices.SetTangents(0, {0, 1, 0});
  mesh->SetNormalsColor(0xFFFF0000);
  LookFrom({0, 0, 3});
  Draw(mesh);
  // 0.15 along X lies on the normal's line.
  EXPECT_FALSE(vtest::ColorAround(*Context(), {0.15f, 0, 0}, 0xFFFF0000, 0)) << "nothing without ShowNormals";
  mesh->SetShowNormals(true);
  Draw(mesh);
  EXPECT_TRUE(vtest::ColorAround(*Context(), {0.15f, 0, 0}, 0xFFFF0000, 0)) << "the normal in NormalsColor";
  EXPECT_TRUE(vtest::ColorAround(*Context(), {0, 0.15f, 0}, 0xFF0000FF, 0))
      << "the tangent with red and blue exchanged";
  // (0.3, 0.3) is off both lines and must stay clear.
  EXPECT_TRUE(vtest::ColorAround(*Context(), {0.3f, 0.3f, 0}, ViewportClearColor, 0));
  TVantrelContext::FreePrograms();
  TShaderManager::Clear();
}
