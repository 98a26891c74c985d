// The static build of a mesh definition on the UI thread: 1M vertices of the default 72-byte
// format (72 MB) and 6M 32-bit indices (24 MB), against raw glGenBuffers + glBufferData of the
// same two blocks. Both sides make fresh GL buffers each iteration and free the previous ones
// (the framework when the definition leaves the static state, the raw side with glDeleteBuffers),
// and both finish with glFinish, so the upload is inside the time. The sources are made once. The
// goal (at least 0.9 of the raw side's speed) is judged on instruction counts: `--count=framework`
// or `--count=raw` runs one side for tools/bench-instructions. The times depend on what ran just
// before, not on the work: in alternating rounds the framework's build takes 6-8 ms after its own
// build and 11-13 ms after the raw side's, while the raw side takes 9-10 ms either way, with no
// page faults on either side, and two raw sides alternating are even (0.98x). Where the driver puts
// its new storage decides it, so the median of 21 rounds' ratios moves between 0.74x and 1.04x
// from one idle run to the next; the library's repetitions and the rounds are printed for scale.

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "context/Vantrel.Context.Buffers.h"
#include "definitions/Vantrel.DefTypes.h"
#include "support/bench_setup.h"
#include "support/gl_start.h"
#include "support/instruction_count.h"
#include "support/paired_rounds.h"
#include "support/ratio_reporter.h"

namespace {

using namespace vantrel;

constexpr int32_t VertexCount = 1'000'000;
constexpr int32_t IndexCount = 6'000'000;

TMeshDef& Mesh() {
  static TMeshDef* mesh = [] {
    auto* result = New<TMeshDef>();
    result->SetId("upload");
    result->CreateVertexSource(TCustomMeshDef::DefaultVertexFormat());
    result->GetVertexSource()->SetLength(VertexCount);
    for (int32_t v = 0; v < VertexCount; ++v)
      result->GetVertexSource()->SetVertices(v, {float(v), 1, 2});
    result->CreateIndexSource(TIndexFormat::UInt32);
    result->GetIndexSource()->SetLength(IndexCount);
    for (int32_t i = 0; i < IndexCount; ++i)
      result->GetIndexSource()->SetIndices(i, uint32_t(i % VertexCount));
    return result;
  }();
  return *mesh;
}

// One build of each side; the framework's is false when it did not upload both blocks.
bool BuildFramework() {
  TMeshDef& mesh = Mesh();
  mesh.SetIsStatic(false);
  mesh.SetIsStatic(true);
  glFinish();
  TMeshBufferObject* object = mesh.GetBufferObject();
  return object &&
         object->GetComponent(TMeshBufferComponent::All)->Size() == mesh.GetVertexSource()->Size() &&
         object->GetComponent(TMeshBufferComponent::Indices)->Size() == mesh.GetIndexSource()->Size();
}

// Frees the last build's buffers (ANames) and makes new ones.
void BuildRaw(GLuint (&ANames)[2]) {
  TMeshDef& mesh = Mesh();
  if (ANames[0])
    glDeleteBuffers(2, ANames);
  glGenBuffers(2, ANames);
  glBindBuffer(GL_ARRAY_BUFFER, ANames[0]);
  glBufferData(GL_ARRAY_BUFFER, mesh.GetVertexSource()->Size(), mesh.GetVertexSource()->Buffer(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ANames[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, mesh.GetIndexSource()->Size(), mesh.GetIndexSource()->Buffer(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glFinish();
}

int64_t UploadBytes() {
  return Mesh().GetVertexSource()->Size() + Mesh().GetIndexSource()->Size();
}

void BM_BuildFramework(benchmark::State& AState) {
  for (auto _ : AState)
    if (!BuildFramework())
      AState.SkipWithError("the build did not upload both blocks");
  Mesh().SetIsStatic(false);
  AState.SetBytesProcessed(int64_t(AState.iterations()) * UploadBytes());
}

void BM_BuildRaw(benchmark::State& AState) {
  GLuint names[2] = {};
  for (auto _ : AState)
    BuildRaw(names);
  glDeleteBuffers(2, names);
  AState.SetBytesProcessed(int64_t(AState.iterations()) * UploadBytes());
}

// Alternating rounds (support/paired_rounds.h), printed for scale.
constexpr int Rounds = 21;

} // namespace

int main(int argc, char** argv) {
  // Read before the benchmark library takes the command line over.
  const std::string countedSide = vbench::CountedSideName(argc, argv);
  // Interleaved repetitions: both sides of a ratio see the same machine (see bench_setup.h).
  vbench::Initialize(&argc, argv, true);
  if (!vbench::StartDefaultGLContext())
    return 1;
  InitializeDefTypes();
  Mesh();
  if (!countedSide.empty()) {
    GLuint names[2] = {};
    const int result = vbench::RunCountedSide(countedSide, {{"framework", [] { return BuildFramework(); }},
                                                     {"raw", [&names] {
                                                        BuildRaw(names);
                                                        return glGetError() == GL_NO_ERROR;
                                                      }}});
    glDeleteBuffers(2, names);
    Mesh().SetIsStatic(false);
    return result;
  }
  for (auto* bench : {benchmark::RegisterBenchmark("BM_BuildFramework", BM_BuildFramework),
                      benchmark::RegisterBenchmark("BM_BuildRaw", BM_BuildRaw)})
    bench->Unit(benchmark::kMillisecond);
  vbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintFigure("BM_BuildFramework", "BM_BuildRaw",
                       "static build of 1M vertices + 6M indices against glBufferData, separate runs",
                       "for scale: the goal is judged on rounds");
  bool built = true;
  GLuint names[2] = {};
  // Minor page faults of one build of each side, alternating: the driver's new storage either
  // lands on pages the heap kept from the last build or on fresh pages the kernel must clear.
  const auto faults = [](auto&& ASide) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    ASide();
    getrusage(RUSAGE_SELF, &after);
    return after.ru_minflt - before.ru_minflt;
  };
  std::vector<long> oursFaults, rawFaults;
  for (int i = 0; i < 9; ++i) {
    oursFaults.push_back(faults([&built] { built &= BuildFramework(); }));
    rawFaults.push_back(faults([&names] { BuildRaw(names); }));
  }
  std::ranges::sort(oursFaults);
  std::ranges::sort(rawFaults);
  std::printf("minor page faults per build (median of 9, lowest and highest): ours %ld (%ld-%ld), raw %ld (%ld-%ld)\n",
              oursFaults[4], oursFaults.front(), oursFaults.back(), rawFaults[4], rawFaults.front(),
              rawFaults.back());
  const vbench::TPairedRounds rounds = vbench::RunPairedRounds(
      Rounds, [&built] { built &= BuildFramework(); }, [&names] { BuildRaw(names); });
  glDeleteBuffers(2, names);
  Mesh().SetIsStatic(false);
  rounds.PrintFigure("static build of 1M vertices + 6M indices against glBufferData", "glBufferData");
  bool met = true;
  if (!built || glGetError() != GL_NO_ERROR) {
    std::printf("FAILED: a framework build did not upload both blocks, or a GL error is pending\n");
    met = false;
  }
  return met ? 0 : 1;
}
