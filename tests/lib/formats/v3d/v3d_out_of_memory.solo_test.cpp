// Memory running out anywhere in a .v3d load (the body, the tree built from it, the definitions
// read from the tree) gives the reader's own exception, never std::bad_alloc. The program replaces
// the global operator new so that the test can make one chosen allocation of its thread fail; it
// runs alone, as the replacement holds for the whole process.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>
#include <string>

#include "Vantrel.Units.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "definitions/Vantrel.V3D.Loader.h"
#include "support/model_fixture.h"
#include "support/skinned_model.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_TEST_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_TEST_LEAK_CHECK 1
#endif
#ifdef VANTREL_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Allocations from this size on are the large ones that may be made to fail.
constexpr std::size_t LargeAllocation = 4096;
// Allocations of this thread from this size on may be made to fail: LargeAllocation, or 1 when
// every allocation may fail.
thread_local std::size_t tFailingFrom = LargeAllocation;
// Allocations that may fail still to pass before one fails; negative: none fails.
thread_local long tAllocationsBeforeFailure = -1;

void* Allocate(std::size_t ASize) {
  if (ASize >= tFailingFrom && tAllocationsBeforeFailure >= 0 && tAllocationsBeforeFailure-- == 0)
    throw std::bad_alloc();
  if (void* memory = std::malloc(ASize ? ASize : 1))
    return memory;
  throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t ASize) noexcept {
  try {
    return Allocate(ASize);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

} // namespace

void* operator new(std::size_t ASize) {
  return Allocate(ASize);
}
void* operator new[](std::size_t ASize) {
  return Allocate(ASize);
}
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
  return AllocateOrNull(ASize);
}
void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept {
  return AllocateOrNull(ASize);
}
void operator delete(void* AMemory) noexcept {
  std::free(AMemory);
}
void operator delete[](void* AMemory) noexcept {
  std::free(AMemory);
}
void operator delete(void* AMemory, std::size_t) noexcept {
  std::free(AMemory);
}
void operator delete[](void* AMemory, std::size_t) noexcept {
  std::free(AMemory);
}
void operator delete(void* AMemory, const std::nothrow_t&) noexcept {
  std::free(AMemory);
}
void operator delete[](void* AMemory, const std::nothrow_t&) noexcept {
  std::free(AMemory);
}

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
    if (!failed)
      return sweep;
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

// Every allocation, however small, fails in turn while models of every kind of definition load (a
// mesh with a child mesh, a material, a light, a camera, tags, an animation with a stage and keyed
// track; an armature of two joints, a skin controller and a second animation): each load raises
// the system's exception or succeeds, and leaves no definition, list or key behind.
TEST_F(V3DOutOfMemory, EveryFailedAllocationOfALoadLeavesNothingBehind) {
  const TOwned<TModelDef> fixture = vtest::MakeFixtureModel();
  vtest::TSkinnedModel skinned;
  skinned.BuildDefinitions();
  const std::array<const TModelDef*, 2> models = {fixture.get(), skinned.ModelDef};
  for (const TModelDef* model : models)
    for (const TForm& form : Forms) {
      SCOPED_TRACE(testing::Message() << model->GetId() << " format " << int(form.Format) << " options "
                                      << form.Options.Bits());
      const TSweep sweep = SweepFailedAllocations(Saved(*model, form.Format, form.Options), 1);
      EXPECT_GT(sweep.Loads, 100);
    }
#ifdef VANTREL_TEST_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the loads above left memory behind (see the report)";
#endif
}

} // namespace
} // namespace vantrel
