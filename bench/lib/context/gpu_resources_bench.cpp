// Uploads and inflation of the GPU resource classes against the plain calls they wrap, on the
// shared EGL context (llvmpipe), each pair measured in the same run:
//   Push        a buffer object's Bind/Push/Unbind   vs glBindBuffer + glBufferData + unbind, both
//               of the same bytes into the same buffer object
//   PushData    a mesh's Normal stream from 48-byte vertices (position, normal, texture coordinate,
//               float colour) vs a strided copy into a reused vector + glBufferData
//   UpdateBuffer a 1024 x 1024 2D texture bitmap vs glTexSubImage2D, both of the same pixels into the
//               bitmap's texture
//   Decompress  a mesh's compressed stream vs zlib's uncompress into a preallocated buffer
// How the goals are judged: the library's benchmarks run first, and each case's throughput as a
// fraction of its peer's (the medians of its repetitions) is printed for scale only; on this shared
// machine those medians flipped from run to run (the 16 MiB push read 0.938 in one idle run and
// 1.046 in another against its 0.9). Then each case with a goal (all but the 64 KiB push) makes
// both sides again as its library benchmark does, warms them and times them in alternating rounds
// (support/paired_rounds.h, through JudgeRounds in gpu_resources.h), a batch of a few calls per
// side where one call is too short to time alone; the goal is judged on the median of the rounds'
// ratios, printed with the lowest and highest round. The program fails when a case misses its goal
// or a check. The driver's rasteriser threads play no part in these calls; LP_NUM_THREADS=0 keeps
// them out of the way all the same.
//
// Memory: sources, textures and GL buffers are made before timing; the source bytes, vertices and
// deflated streams once per argument for every run of either side. glBufferData gives each upload
// new driver storage on both sides alike (for Push, the storage the other side freed). The
// framework's Decompress returns a new memory stream per call, freed inside the timed calls, while
// the peer inflates into one buffer sized beforehand. Allocations of 64 KiB or more through
// operator new inside the timed calls are counted (the driver allocates with malloc and is not
// counted): per iteration in the library's counter, per call in the rounds' lines. PushData must
// make none in steady state, which shows that the mesh's scratch stream keeps its storage; the
// rounds fail it otherwise.

#include <benchmark/benchmark.h>

#include "support/bench_setup.h"
#include "support/counting_new.h"
#include "support/pair_reporter.h"
#include <epoxy/gl.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "context/Vantrel.Context.Buffers.OpenGL.h"
#include "context/Vantrel.Context.Buffers.h"
#include "gl/egl_context.h"
#include "gpu_resources.h"
#include "rtl/zlib_streams.h"

namespace gpubench {

TAllocationCount::TAllocationCount(benchmark::State& AState)
    : FState(AState), FStart(vbench::LargeAllocations()) {}

TAllocationCount::~TAllocationCount() {
  const auto iterations = double(FState.iterations() ? FState.iterations() : 1);
  FState.counters["large_allocs/iter"] = double(vbench::LargeAllocations() - FStart) / iterations;
}

void RegisterPair(const char* ACase, void (*AOurs)(benchmark::State&), void (*APeer)(benchmark::State&),
                  const std::vector<int64_t>& AArguments) {
  for (int64_t argument : AArguments)
    for (auto [suffix, function] : {std::pair{"_Framework", AOurs}, std::pair{"_Raw", APeer}})
      benchmark::RegisterBenchmark((std::string("BM_") + ACase + suffix).c_str(), function)
          ->Arg(argument)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
}

namespace {

using namespace vantrel;
using TBytes = std::vector<uint8_t>;

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

// Bytes that look like mesh data: smooth float values on a 1/1024 grid, which deflate to about
// a third, as vertex streams do.
TBytes MeshLikeBytes(int64_t ASize) {
  TBytes bytes(static_cast<size_t>(ASize));
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const float value = std::round(std::sin(float(i) * 1e-4f) * 1024.0f) / 1024.0f + float(i % 48) / 4;
    std::memcpy(&bytes[i], &value, 4);
  }
  return bytes;
}

// ---- Push -------------------------------------------------------------------------------------------

// Both sides push the same bytes into the same buffer object, one per size: a 16 MiB copy's speed
// depends on where its source and the driver's new storage lie (each side with its own read 0.83
// to 1.05 from one run to the next, its minima near 1), and with one buffer the driver gives either
// side the storage the other has just freed.
struct TPushTarget {
  TBytes Data;
  TOwned<TBufferObject> Buffer;
  GLuint Name = 0; // the buffer object's GL name, for the raw side's calls
};

TSharedTargets<TPushTarget>& PushTargets() {
  static TSharedTargets<TPushTarget> targets;
  return targets;
}

TPushTarget& PushTarget(int64_t ASize) {
  return PushTargets().Get(ASize, [](int64_t ASize) {
    auto target = std::make_unique<TPushTarget>();
    target->Data = MeshLikeBytes(ASize);
    target->Buffer.reset(TBufferObject::BufferObjectClass().Create(TBufferUsage::StaticDraw,
                                                                   TBufferBindingTarget::_Array, nullptr));
    TBufferObjectBinding binding(*target->Buffer);
    GLint name = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &name);
    target->Name = GLuint(name);
    return target;
  });
}

struct TPushFramework : TSide {
  TPushTarget& Target;
  explicit TPushFramework(int64_t ASize) : Target(PushTarget(ASize)) {}
  int64_t Bytes() const { return int64_t(Target.Data.size()); }
  void Run() {
    TBufferObjectBinding binding(*Target.Buffer);
    Target.Buffer->Push(Target.Data.data(), int64_t(Target.Data.size()));
  }
};

struct TPushRaw : TSide {
  TPushTarget& Target;
  explicit TPushRaw(int64_t ASize) : Target(PushTarget(ASize)) {}
  int64_t Bytes() const { return int64_t(Target.Data.size()); }
  void Run() {
    glBindBuffer(GL_ARRAY_BUFFER, Target.Name);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(Target.Data.size()), Target.Data.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
};

// ---- PushData ---------------------------------------------------------------------------------------

const TVertexFormats MeshFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                TVertexFormat::ColorF0};

// The vertices both sides read, one set per count, made once for every run of either side.
struct TVertexSource {
  TOwned<TVertexBuffer> Vertices;
};

TSharedTargets<TVertexSource>& VertexSources() {
  static TSharedTargets<TVertexSource> sources;
  return sources;
}

TVertexBuffer& SharedVertices(int64_t ACount) {
  return *VertexSources()
              .Get(ACount,
                   [](int64_t ACount) {
                     auto source = std::make_unique<TVertexSource>();
                     source->Vertices = MakeOwned<TVertexBuffer>(MeshFormat, int32_t(ACount));
                     const TBytes bytes = MeshLikeBytes(source->Vertices->Size());
                     std::memcpy(source->Vertices->Buffer(), bytes.data(), bytes.size());
                     return source;
                   })
              .Vertices;
}

struct TPushDataFramework : TSide {
  // The mesh's scratch stream keeps its storage from one push to the next.
  static constexpr bool NoLargeAllocations = true;
  TVertexBuffer& Vertices;
  TOwned<TMeshBufferObject> Mesh = MakeOwned<TMeshBufferObject>();
  explicit TPushDataFramework(int64_t ACount) : Vertices(SharedVertices(ACount)) {
    // The first push sizes the scratch stream; the timed calls measure the steady state.
    Run();
  }
  int64_t Bytes() const { return Vertices.Size(); }
  void Run() { Mesh->PushData(TMeshBufferComponent::Normal, &Vertices); }
};

struct TPushDataRaw : TSide {
  static constexpr size_t NormalSize = 12;
  TVertexBuffer& Vertices;
  int32_t Stride, Offset;
  TBytes Scratch;
  GLuint Buffer = 0;
  explicit TPushDataRaw(int64_t ACount)
      : Vertices(SharedVertices(ACount)), Stride(Vertices.VertexSize()),
        Offset(Vertices.OffsetOf(TVertexFormat::Normal)), Scratch(size_t(Vertices.Length()) * NormalSize) {
    glGenBuffers(1, &Buffer);
  }
  ~TPushDataRaw() { glDeleteBuffers(1, &Buffer); }
  int64_t Bytes() const { return Vertices.Size(); }
  void Run() {
    const uint8_t* source = Vertices.Buffer() + Offset;
    uint8_t* dest = Scratch.data();
    for (int32_t vertex = 0; vertex < Vertices.Length(); ++vertex, source += Stride, dest += NormalSize)
      std::memcpy(dest, source, NormalSize);
    glBindBuffer(GL_ARRAY_BUFFER, Buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(Scratch.size()), Scratch.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
};

// ---- Decompress -------------------------------------------------------------------------------------

// The plain bytes and their deflated stream, one pair per size, made once for every run of either
// side.
struct TPacked {
  TBytes Plain;
  TBytes Packed;
};

TSharedTargets<TPacked>& PackedSources() {
  static TSharedTargets<TPacked> sources;
  return sources;
}

const TPacked& Packed(int64_t ASize) {
  return PackedSources().Get(ASize, [](int64_t ASize) {
    auto result = std::make_unique<TPacked>(TPacked{MeshLikeBytes(ASize), {}});
    result->Packed = rtl::ZCompress(result->Plain);
    return result;
  });
}

struct TDecompressFramework : TSide {
  int64_t Size;
  TOwned<TMeshBufferObject> Mesh = MakeOwned<TMeshBufferObject>();
  const char* Failed = nullptr;
  explicit TDecompressFramework(int64_t ASize) : Size(ASize) {
    const TPacked& data = Packed(ASize);
    auto stream = MakeOwned<TMemoryStream>();
    stream->WriteBuffer(data.Packed.data(), int64_t(data.Packed.size()));
    Mesh->SetCompressed(TMeshBufferComponent::Normal, TOwned<TStream>(stream.release()));
    const auto first = Mesh->Decompress(TMeshBufferComponent::Normal);
    if (first->GetSize() != int64_t(data.Plain.size()) ||
        std::memcmp(first->Memory(), data.Plain.data(), data.Plain.size()) != 0)
      Failed = "Decompress returned other bytes";
  }
  int64_t Bytes() const { return Size; }
  const char* Failure() const { return Failed; }
  void Run() {
    auto inflated = Mesh->Decompress(TMeshBufferComponent::Normal);
    benchmark::DoNotOptimize(inflated->Memory());
  }
};

struct TDecompressRaw : TSide {
  const TPacked& Data;
  TBytes Output;
  const char* Failed = nullptr;
  explicit TDecompressRaw(int64_t ASize) : Data(Packed(ASize)), Output(Data.Plain.size()) {}
  int64_t Bytes() const { return int64_t(Output.size()); }
  const char* Failure() const { return Failed; }
  void Run() {
    uLongf size = Output.size();
    if (uncompress(Output.data(), &size, Data.Packed.data(), uLong(Data.Packed.size())) != Z_OK)
      Failed = "uncompress failed";
    benchmark::DoNotOptimize(Output.data());
  }
};

// ---- Report -----------------------------------------------------------------------------------------

class TRatioReporter : public vbench::TPairReporter {
public:
  // Prints the framework's throughput over the peer's from the library's medians, for scale.
  void PrintRatio(const std::string& ACase, const std::string& AArgument) const {
    const auto times = Times(ACase, AArgument);
    if (!times) {
      std::printf("  %-12s %-9s not measured\n", ACase.c_str(), AArgument.c_str());
      return;
    }
    std::printf("  %-12s %-9s %10.1f us / %10.1f us = %.3f (min %.3f)\n", ACase.c_str(), AArgument.c_str(),
                times->Peer, times->Ours, times->Peer / times->Ours, times->PeerMin / times->OursMin);
  }
};

// ---- Goals ------------------------------------------------------------------------------------------

bool JudgeBufferRounds() {
  bool met = true;
  for (const TRoundsCase& push : {TRoundsCase{"Push 1 MiB", 1 * MiB, 32, Rounds, 0.9},
                                  TRoundsCase{"Push 16 MiB", 16 * MiB, 1, Rounds, 0.9}})
    met &= JudgeRounds<TPushFramework, TPushRaw>("glBufferData", push);
  for (const TRoundsCase& pushData : {TRoundsCase{"PushData 100,000 vertices", 100'000, 8, Rounds, 0.67},
                                      TRoundsCase{"PushData 1,000,000 vertices", 1'000'000, 1, Rounds, 0.67}})
    met &= JudgeRounds<TPushDataFramework, TPushDataRaw>("strided copy + glBufferData", pushData);
  return met;
}

bool JudgeDecompressRounds() {
  bool met = true;
  for (const TRoundsCase& inflate : {TRoundsCase{"Decompress 1 MiB", 1 * MiB, 1, Rounds, 0.85},
                                     TRoundsCase{"Decompress 16 MiB", 16 * MiB, 1, LongRounds, 0.85}})
    met &= JudgeRounds<TDecompressFramework, TDecompressRaw>("uncompress", inflate);
  return met;
}

} // namespace
} // namespace gpubench

int main(int argc, char** argv) {
  using namespace gpubench;
  gl::AcquireContext();
  vantrel::InitializeBuffersOpenGL();
  RegisterPair("Push", BM_Side<TPushFramework>, BM_Side<TPushRaw>, {64 * KiB, 1 * MiB, 16 * MiB});
  RegisterPair("PushData", BM_Side<TPushDataFramework>, BM_Side<TPushDataRaw>, {100'000, 1'000'000});
  RegisterTextureBenchmarks();
  RegisterPair("Decompress", BM_Side<TDecompressFramework>, BM_Side<TDecompressRaw>, {1 * MiB, 16 * MiB});
  // Nine shorter repetitions in a random order instead of five longer ones in blocks: each side's
  // block caught its own load of the shared machine (the 16 MiB push read 1.00 and 0.88 in two runs
  // of the same build), and the median of more samples is less likely to be a disturbed one. Their
  // ratios are printed for scale; the goals are judged on the rounds after them.
  vbench::Initialize(&argc, argv, {.Interleave = true, .Repetitions = 9, .MinTime = 0.2});
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nThroughput of the framework call / its raw peer, library medians (peer time / framework "
              "time), for scale: the goal is judged on rounds\n");
  reporter.PrintRatio("Push", std::to_string(64 * KiB));
  for (int64_t size : {1 * MiB, 16 * MiB})
    reporter.PrintRatio("Push", std::to_string(size));
  for (int64_t count : {100'000, 1'000'000})
    reporter.PrintRatio("PushData", std::to_string(count));
  for (const char* format : {"0", "1"})
    reporter.PrintRatio("UpdateBuffer", format);
  for (int64_t size : {1 * MiB, 16 * MiB})
    reporter.PrintRatio("Decompress", std::to_string(size));
  std::printf("  (UpdateBuffer 0 is RGBA8/BGRA bytes, 1 is RGBA16F/half floats, both 1024 x 1024)\n");

  std::printf("\nJudged: alternating rounds of the framework call and its raw peer (ratio = peer time / "
              "framework time; the 64 KiB push has no goal):\n");
  bool met = JudgeBufferRounds();
  met &= JudgeTextureRounds();
  met &= JudgeDecompressRounds();

  PushTargets().Clear(); // while the context is current
  ReleaseTextureTargets();
  VertexSources().Clear();
  PackedSources().Clear();
  return met ? 0 : 1;
}
