// Memory running out anywhere in a .v3d load (the body, the tree built from it, the definitions
// read from the tree) gives the reader's own exception, never std::bad_alloc. The program replaces
// the global operator new so that the test can make one chosen allocation of its thread fail; it
// runs alone, as the replacement holds for the whole process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "Vantrel.Units.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "definitions/Vantrel.V3D.Loader.h"

namespace {

// Allocations from this size on are the large ones that may be made to fail.
constexpr std::size_t LargeAllocation = 4096;
// Large allocations of this thread still to pass before one fails; negative: none fails.
thread_local long tAllocationsBeforeFailure = -1;

void* Allocate(std::size_t ASize) {
  if (ASize >= LargeAllocation && tAllocationsBeforeFailure >= 0 && tAllocationsBeforeFailure-- == 0)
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

// Each large allocation of a load fails in turn, in every body kind: the load either succeeds (the
// failure was absorbed) or raises the system's exception; no std::bad_alloc leaves it, and what the
// load made before the failure is freed.
TEST_F(V3DOutOfMemory, EveryFailedLargeAllocationOfALoadIsTheReadersException) {
  const TOwned<TModelDef> model = MeshModel();
  struct TForm {
    TVantrelV3DFormat Format;
    TVantrelV3DOptions Options;
  };
  for (const TForm& form :
       {TForm{TVantrelV3DFormat::JSONFormat, {}}, TForm{TVantrelV3DFormat::JSONFormat, {Zipped}},
        TForm{TVantrelV3DFormat::BSONFormat, {}}}) {
    SCOPED_TRACE(testing::Message() << "format " << int(form.Format) << " options " << form.Options.Bits());
    TBytesStream saved;
    TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
    exporter->SetFormat(form.Format);
    exporter->SetOptions(form.Options);
    exporter->SaveToStream(model.get(), &saved);
    int outOfMemory = 0;
    long failing = 0;
    for (;; ++failing) {
      TBytesStream stream(saved.Bytes());
      std::string error;
      TOwned<TModelDef> read;
      tAllocationsBeforeFailure = failing;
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
      read.reset();
      if (!failed)
        break;
      ASSERT_NE(error, "std::bad_alloc") << "allocation " << failing;
      outOfMemory += error.find("does not fit in memory") != std::string::npos;
    }
    EXPECT_GT(failing, 5);
    EXPECT_GT(outOfMemory, 0);
  }
}

} // namespace
} // namespace vantrel
