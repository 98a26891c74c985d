// Memory running out anywhere in a .v3d load (the body, the tree built from it, the definitions
// read from the tree) gives the reader's own exception, never std::bad_alloc. The program replaces
// the global operator new (support/failing_new.h) so that the test can make one chosen allocation
// of its thread fail; it runs alone, as the replacement holds for the whole process.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "Vantrel.Units.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "definitions/Vantrel.V3D.Loader.h"
#include "support/failing_new.h"
#include "support/model_fixture.h"
#include "support/skinned_model.h"

namespace vantrel {
namespace {

using enum TVantrelV3DOption;

class V3DOutOfMemory : public ::testing::Test {
protected:
  void SetUp() override { InitializeUnits(); }
  void TearDown() override { FinalizeUnits(); }
};

// A model of one mesh of 20,000 vertices (positions and normals) and 60,000 indices: its buffers,
// its JSON text and the tree built from it all take large allocations.
TOwned<TModelDef> MeshModel() {
  constexpr int32_t Vertices = 20000;
  TOwned<TModelDef> model = MakeOwned<TModelDef>();
  model->SetId("Model");
  auto* mesh = New<TMeshDef>(model.get());
  mesh->SetId("Mesh");
  mesh->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal});
  TVertexBuffer& vertices = *mesh->GetVertexSource();
  vertices.SetLength(Vertices);
  for (int32_t i = 0; i < Vertices; ++i) {
    vertices.SetVertices(i, {float(i % 100) * 0.5f, float(i / 100) * 0.25f, float(i % 7) / 3});
    vertices.SetNormals(i, {0, 0, 1});
  }
  mesh->CreateIndexSource(TIndexFormat::UInt32);
  TIndexBuffer& indices = *mesh->GetIndexSource();
  indices.SetLength(3 * Vertices);
  for (int32_t i = 0; i < 3 * Vertices; ++i)
    indices.SetIndices(i, uint32_t(i * 7 % Vertices));
  model->AddMesh(mesh);
  return model;
}

// The saved bytes of AModel in AForm.
TBytes Saved(const TModelDef& AModel, TVantrelV3DFormat AFormat, TVantrelV3DOptions AOptions) {
  TBytesStream saved;
  TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
  exporter->SetFormat(AFormat);
  exporter->SetOptions(AOptions);
  exporter->SaveToStream(&AModel, &saved);
  return TBytes(saved.Bytes().begin(), saved.Bytes().begin() + saved.GetSize());
}

struct TSweep {
  long Loads = 0;       // loads in which one allocation failed
  int OutOfMemory = 0;  // of them, those that said the body does not fit in memory
};

// Loads ASaved again and again, the next allocation of those from AFailingFrom bytes on failing
// each time, until a load runs through without reaching the failing one. Each load either
// succeeds (the failure was absorbed) or raises the system's exception; no std::bad_alloc leaves
// it.
TSweep SweepFailedAllocations(const TBytes& ASaved, std::size_t AFailingFrom) {
  TSweep sweep;
  for (;; ++sweep.Loads) {
    TBytesStream stream(ASaved);
    std::string error;
    TOwned<TModelDef> read;
    tFailingFrom = AFailingFrom;
    tAllocationsBeforeFailure = sweep.Loads;
    try {
      read.reset(TVantrelLoader::GetLoaderByExtension(".v3d")->LoadModelDefFromStream(
          &stream, TVantrelLoadOptions::Create("m.v3d")));
    } catch (const Exception& E) {
      error = E.Message();
    } catch (const std::bad_alloc&) {
      error = "std::bad_alloc";
    }
    // Only the load's own allocations may fail, not those of freeing what it read.
    const bool failed = tAllocationsBeforeFailure < 0;
    tAllocationsBeforeFailure = -1;
    tFailingFrom = LargeAllocation;
    read.reset();
    if (!failed) {
      EXPECT_EQ(error, "") << "the load that no failure reached";
      return sweep;
    }
    EXPECT_NE(error, "std::bad_alloc") << "allocation " << sweep.Loads;
    if (error == "std::bad_alloc")
      return sweep;
    sweep.OutOfMemory += error.find("does not fit in memory") != std::string::npos;
  }
}

struct TForm {
  TVantrelV3DFormat Format;
  TVantrelV3DOptions Options;
};
const TForm Forms[] = {{TVantrelV3DFormat::JSONFormat, {}},
                           {TVantrelV3DFormat::JSONFormat, {Zipped}},
                           {TVantrelV3DFormat::BSONFormat, {}}};

// Each large allocation of a load fails in turn, in every body kind: the load either succeeds (the
// failure was absorbed) or raises the system's exception; no std::bad_alloc leaves it, and what the
// load made before the failure is freed.
TEST_F(V3DOutOfMemory, EveryFailedLargeAllocationOfALoadIsTheReadersException) {
  const TOwned<TModelDef> model = MeshModel();
  for (const TForm& form : Forms) {
    SCOPED_TRACE(testing::Message() << "format " << int(form.Format) << " options " << form.Options.Bits());
    const TSweep sweep = SweepFailedAllocations(Saved(*model, form.Format, form.Options), LargeAllocation);
    EXPECT_GT(sweep.Loads, 5);
    EXPECT_GT(sweep.OutOfMemory, 0);
  }
}

// The fixture model whose material also holds each of a material's lists: a shader, an extension
// with a property, and a reference to a behaviour of the model.
TOwned<TModelDef> ListedMaterialModel() {
  TOwned<TModelDef> model = vtest::MakeFixtureModel();
  model->SetId("ListedMaterial");
  TMaterialDef* material = model->GetMaterials().Values().begin()->Material;
  material->AddShader("Tint", TContextShaderKindEx::PixelShader, "void main() {}\n");
  material->AddExtension("Shading")->GetProperties().Add("ShadingIntensity", TValue::From(2.0f));
  TMaterialBehaviourDef* behaviour = model->AddNewMaterialBehaviour();
  behaviour->SetId("Glow");
  material->AddMaterialBehaviourRef("Glow", behaviour);
  return model;
}

// The fixture model whose cube mesh is drawn three times over by instances, and whose second
// material is layered: twenty sub-materials, the first with a texture that holds an extension.
TOwned<TModelDef> LayeredInstancedModel() {
  TOwned<TModelDef> model = vtest::MakeFixtureModel();
  model->SetId("LayeredInstanced");
  auto* cube = static_cast<TCustomMeshDef*>(model->GetMeshes()->Items(0));
  for (float x : {1.0f, 2.0f, 3.0f}) {
    auto instance = MakeOwned<TMeshInstanceDef>(cube);
    instance->Position = {x, 0, 0};
    cube->GetInstances().Add(instance.release());
  }
  auto* layered = New<TMaterialDef>(model.get(), std::string("Layered"));
  layered->Kind = TMaterialDefKind::mkLayered;
  auto textured = MakeOwned<TMaterialDef>(model.get(), "Sub1");
  textured->AddTexture(TColorChannelDef::Diffuse, nullptr, false)->AddExtension("Scroll");
  layered->AddLayeredMaterial(std::move(textured));
  // Enough sub-materials that freeing the table leaves more removed entries than live ones, and
  // the table compacts on the way.
  for (int i = 2; i <= 20; ++i)
    layered->AddLayeredMaterial(MakeOwned<TMaterialDef>(model.get(), Format("Sub%d", {i})));
  return model;
}

// Every allocation, however small, fails in turn while models of every kind of definition load (a
// mesh with a child mesh, a material, a light, a camera, tags, an animation with a stage and keyed
// track; an armature of two joints, a skin controller and a second animation; a material with
// each of its lists; a mesh with instances and a layered material whose sub-material's texture
// holds an extension): each load raises the system's exception or succeeds, and leaves no
// definition, list or key behind.
TEST_F(V3DOutOfMemory, EveryFailedAllocationOfALoadLeavesNothingBehind) {
  const TOwned<TModelDef> fixture = vtest::MakeFixtureModel();
  const TOwned<TModelDef> listed = ListedMaterialModel();
  const TOwned<TModelDef> layered = LayeredInstancedModel();
  vtest::TSkinnedModel skinned;
  skinned.BuildDefinitions();
  const std::array<const TModelDef*, 4> models = {fixture.get(), listed.get(), layered.get(),
                                                  skinned.ModelDef};
  for (const TModelDef* model : models)
    for (const TForm& form : Forms) {
      SCOPED_TRACE(testing::Message()
                   << model->GetId() << " format " << int(form.Format) << " options " << form.Options.Bits());
      const TSweep sweep = SweepFailedAllocations(Saved(*model, form.Format, form.Options), 1);
      EXPECT_GT(sweep.Loads, 100);
    }
#ifdef VANTREL_TEST_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the loads above left memory behind (see the report)";
#endif
}

// Freeing a loaded model (with a listed light and camera; with a layered material) goes on
// whichever of its allocations fails: a destructor that let std::bad_alloc out would end the process here.
TEST_F(V3DOutOfMemory, FreeingAModelSurvivesEveryFailedAllocation) {
  const TOwned<TModelDef> fixture = vtest::MakeFixtureModel();
  // A listed light the model's tree holds too, and a listed camera with a node of its own: without
  // the set of held nodes, the light must still be found in the tree (and left to it) although the
  // camera's subtree is walked after it.
  fixture->AddChild(fixture->GetLight(0));
  auto* lens = static_cast<TLightDef*>(TLightDef::StaticClass().CreateDef(nullptr));
  lens->SetId("Lens");
  fixture->GetCamera(0)->AddChild(lens);
  // A layered material's sub-materials leave the model's table as they are freed.
  const TOwned<TModelDef> layered = LayeredInstancedModel();
  for (const TModelDef* model : {fixture.get(), layered.get()}) {
    SCOPED_TRACE(model->GetId());
    const TBytes saved = Saved(*model, TVantrelV3DFormat::JSONFormat, {});
    long frees = 0;
    for (bool failed = true; failed; ++frees) {
      TBytesStream stream(saved);
      TOwned<TModelDef> read(TVantrelLoader::GetLoaderByExtension(".v3d")->LoadModelDefFromStream(
          &stream, TVantrelLoadOptions::Create("m.v3d")));
      ASSERT_EQ(read->GetLight(0)->GetId(), "Lamp");
      tFailingFrom = 1;
      tAllocationsBeforeFailure = frees;
      read.reset();
      failed = tAllocationsBeforeFailure < 0;
      tAllocationsBeforeFailure = -1;
      tFailingFrom = LargeAllocation;
    }
    EXPECT_GT(frees, 1) << "the free allocates nothing, so nothing was made to fail";
  }
#ifdef VANTREL_TEST_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the frees above left memory behind (see the report)";
#endif
}

} // namespace
} // namespace vantrel
