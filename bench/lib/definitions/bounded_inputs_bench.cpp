// What small hostile inputs cost the readers: each is built in code, read once in a forked child
// (peak resident set reset before the read, VmHWM after it) and must end within 2 s of CPU time
// (the wall time, which a loaded machine stretches, is printed beside it) and 600 MB,
// refused with the message of its limit or read whole.
//
// - JSON tree: zipped .v3d files (JSON body) of empty lists, {"Z":[[],[],...]}, with bodies of
//   60 MiB and 200 MiB deflated at the fastest level; the tree's limit refuses them.
// - Zero fill: zipped .v3d files of 1,000 and 4,000 meshes, each claiming "VertexCount" 87381 and
//   "IndexCount" 262144 with one value; the model's zero-fill limit refuses them.
// - Lights: a model whose "Lights" list holds 4,000 elements without Id; it reads whole.
// - Bitmap: a PNG of 16384 x 16384 one-bit pixels (some 35 KB); the pixel limit refuses it.
// - Octree: a mesh of 174,762 point-sized triangles in one point (the most a 1 MiB zero fill of
//   16-bit indices makes); the tree builds.
// - Legitimate: the text of the benchmark's 1M-triangle grid written as values parses within the
//   tree's default limit; its time and memory are the yardstick, without goals.
//
// Each input is made in the child before its peak is reset, so "before" includes the input.
//
// Memory: the allocator regime of bench_setup.h. The run fails when a case misses its outcome or
// a goal.

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Vantrel.Units.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.V3D.Loader.h"
#include "rtl/json.h"
#include "rtl/streams.h"
#include "rtl/zlib_streams.h"
#include "support/bench_setup.h"
#include "support/black_png.h"
#include "ui/bitmap.h"
#include "utils/Vantrel.Utils.BVH.h"

namespace {

using namespace vantrel;

constexpr double TimeGoalS = 2;
constexpr double MemoryGoalMB = 600;
bool Failed = false;

// ACount copies of AElement, comma-separated, streamed through deflate at ALevel as zlib data
// behind a zipped JSON .v3d header.
rtl::TBytes ZippedV3D(const std::string& AHead, const std::string& AElement, int64_t ACount,
                      const std::string& ATail, int ALevel = 9) {
  rtl::TBytesStream stream;
  TVantrelV3DHeader::Create(true, TVantrelV3DFormat::JSONFormat).WriteTo(stream);
  z_stream z{};
  deflateInit(&z, ALevel);
  std::vector<Bytef> buffer(1 << 16);
  const auto feed = [&](const std::string& AText, bool ALast) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AText.data()));
    z.avail_in = static_cast<uInt>(AText.size());
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, ALast ? Z_FINISH : Z_NO_FLUSH);
      stream.WriteBuffer(buffer.data(), static_cast<int64_t>(buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  };
  feed(AHead, false);
  std::string block;
  for (int i = 0; i < 4096; ++i)
    block += "," + AElement;
  int64_t done = 0;
  if (ACount > 0) {
    feed(AElement, false);
    done = 1;
  }
  for (; done + 4096 <= ACount; done += 4096)
    feed(block, false);
  for (; done < ACount; ++done)
    feed("," + AElement, false);
  feed(ATail, true);
  deflateEnd(&z);
  return stream.Bytes();
}

// The text of the benchmark's 1M-triangle grid written as values: 708 x 708 vertices with
// position, normal and one texture coordinate, and 999,698 triangles of 32-bit indices.
std::string GridMeshText() {
  constexpr int Side = 708;
  std::string positions, normals, texCoords, indices;
  char number[32];
  const auto add = [&](std::string& AList, double AValue) {
    std::snprintf(number, sizeof number, "%.9g", AValue);
    if (!AList.empty())
      AList += ',';
    AList += number;
  };
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x) {
      const double jitter = ((x * 7919 + y * 104729) % 1000) / 1e5;
      add(positions, x / double(Side) + jitter);
      add(positions, y / double(Side) - jitter);
      add(positions, jitter * 3);
      add(normals, jitter);
      add(normals, -jitter);
      add(normals, 1 - jitter);
      add(texCoords, x / double(Side - 1));
      add(texCoords, y / double(Side - 1));
    }
  for (int y = 0; y + 1 < Side; ++y)
    for (int x = 0; x + 1 < Side; ++x) {
      const int a = y * Side + x;
      for (const int index : {a, a + 1, a + Side, a + 1, a + Side + 1, a + Side})
        add(indices, index);
    }
  return R"({"Type":"Vantrel.DefTypes.TModelDef","Children":[{"Type":"Vantrel.DefTypes.TMeshDef",)"
         R"("VertexFormat":"Vertex,Normal,TexCoord0","VertexCount":501264,"VerticesDataType":"Values",)"
         R"("Vertices":{"Positions":[)" +
         positions + R"(],"Normals":[)" + normals + R"(],"TexCoord0":[)" + texCoords +
         R"(]},"IndexFormat":1,"IndexCount":2999094,"IndicesDataType":"Values","Indices":[)" + indices + "]}]}";
}

std::string LoadV3D(const rtl::TBytes& AFile) {
  rtl::TBytesStream stream(AFile);
  TVantrelLoader* loader = TVantrelLoader::GetLoaderByExtension(".v3d");
  const TOwned<TModelDef> model(loader->LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create("m.v3d")));
  return "read";
}

double StatusMB(const char* AField) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(AField))
      return std::atof(line.c_str() + std::string(AField).size()) / 1024;
  return -1;
}

struct TCase {
  std::string Name;
  // Makes the input, in the child before its peak is reset.
  std::function<rtl::TBytes()> Make;
  // Reads the input; returns what happened: "read", or the refusal's message.
  std::function<std::string(const rtl::TBytes&)> Run;
  // What the outcome contains.
  std::string Expected;
  // Whether the time and memory goals apply (not to the legitimate file, which is the yardstick).
  bool Goals = true;
};

// The process's CPU time (user and system, all threads) in seconds.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the case in a forked child; prints time, peak resident set and the outcome.
void Measure(const TCase& ACase) {
  int pipes[2];
  if (pipe(pipes) != 0)
    std::abort();
  const pid_t child = fork();
  if (child == 0) {
    close(pipes[0]);
    const rtl::TBytes input = ACase.Make();
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = StatusMB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    std::string outcome;
    try {
      outcome = ACase.Run(input);
    } catch (const rtl::Exception& E) {
      outcome = E.Message();
    } catch (const std::exception& E) {
      outcome = std::string("foreign exception: ") + E.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    const double peak = StatusMB("VmHWM:");
    char line[1024];
    std::snprintf(line, sizeof line, "%zu %.3f %.3f %.1f %.1f %s", input.size(), seconds, cpu, before, peak,
                  outcome.substr(0, 900).c_str());
    const ssize_t written = write(pipes[1], line, std::strlen(line));
    _exit(written > 0 ? 0 : 1);
  }
  close(pipes[1]);
  std::string report;
  char buffer[1024];
  for (ssize_t count; (count = ::read(pipes[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, size_t(count));
  close(pipes[0]);
  int status = 0;
  waitpid(child, &status, 0);
  size_t inputBytes = 0;
  double seconds = 0, cpu = 0, before = 0, peak = 0;
  int used = 0;
  if (std::sscanf(report.c_str(), "%zu %lf %lf %lf %lf %n", &inputBytes, &seconds, &cpu, &before, &peak,
                  &used) != 5) {
    std::printf("%s: the child reported nothing (status %d)\n", ACase.Name.c_str(), status);
    Failed = true;
    return;
  }
  const std::string outcome = report.substr(size_t(used));
  const bool expected = outcome.find(ACase.Expected) != std::string::npos;
  // The time goal is judged on the read's CPU time: it bounds the work a hostile input makes, which
  // the wall time of a loaded machine does not show (the 60 MiB body of empty lists took 18.7 s of
  // wall time at a load of 21 on 8 cores).
  const bool withinGoals = !ACase.Goals || (cpu < TimeGoalS && peak < MemoryGoalMB);
  std::printf(
      "%s (%zu bytes): %.3f s of CPU time (%.3f s wall), peak resident set %.1f MB (%.1f MB before)%s\n"
      "  -> %s\n",
      ACase.Name.c_str(), inputBytes, cpu, seconds, peak, before, withinGoals ? "" : "  ABOVE GOAL",
      outcome.c_str());
  if (!expected || !withinGoals) {
    std::printf("FAILED: %s\n", expected ? "goal" : ("expected \"" + ACase.Expected + "\"").c_str());
    Failed = true;
  }
}

} // namespace

int main(int argc, char** argv) {
  vbench::Initialize(&argc, argv);
  InitializeUnits();
  std::printf("limits: JSON tree %lld bytes, model zero fill %lld bytes, decoded picture %llu pixels\n",
              static_cast<long long>(rtl::TJSONValue::GetMaxTreeBytes()),
              static_cast<long long>(TModelDef::GetMaxZeroFillBytes()),
              static_cast<unsigned long long>(ui::TBitmap::GetMaxDecodedPixels()));
  const std::string treeLimit = "limit for a JSON tree";
  const std::string mesh = R"({"Type":"Vantrel.DefTypes.TMeshDef","VertexFormat":"Vertex","VertexCount":87381,)"
                           R"("VerticesDataType":"Values","Vertices":{"Positions":[0,0,0]},"IndexFormat":1,)"
                           R"("IndexCount":262144,"IndicesDataType":"Values","Indices":[0]})";
  const std::string model = R"({"Type":"Vantrel.DefTypes.TModelDef","Children":[)";
  std::vector<TCase> cases;
  const auto loadV3D = [](const rtl::TBytes& AFile) { return LoadV3D(AFile); };
  for (const int64_t mib : {60, 200})
    // The fastest level deflates these lists some 230 times; both bodies lie within the .v3d body
    // cap (256 MiB unless set), so what refuses them is the JSON tree's limit.
    cases.push_back({"JSON tree, " + std::to_string(mib) + " MiB body of empty lists",
                     [mib] { return ZippedV3D(R"({"Z":[)", "[]", mib * (1 << 20) / 3, "]}", 1); }, loadV3D,
                     treeLimit});
  for (const int meshes : {1000, 4000})
    cases.push_back({"zero fill, " + std::to_string(meshes) + " meshes",
                     [=] { return ZippedV3D(model, mesh, meshes, "]}"); }, loadV3D,
                     "limit for a model's zero-filled data"});
  cases.push_back({"lights, 4,000 without Id", [] { return ZippedV3D(R"({"Lights":[)", "{}", 4000, "]}"); }, loadV3D,
                   "read"});
  cases.push_back({"bitmap, 16384 x 16384 one-bit PNG", [] { return vtest::BlackOneBitPng(16384, 16384); },
                   [](const rtl::TBytes& APng) {
                     rtl::TBytesStream stream(APng);
                     ui::TBitmap bitmap;
                     bitmap.LoadFromStream(stream);
                     return std::string("read");
                   },
                   "picture too large"});
  cases.push_back({"octree, 174,762 triangles in one point",
                   [] {
                     const std::string text = R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values",)"
                                              R"("Vertices":{"Positions":[1,2,3]},"IndexFormat":0,"IndexCount":524286,)"
                                              R"("Indices":""})";
                     return rtl::TBytes(text.begin(), text.end());
                   },
                   [](const rtl::TBytes& AText) {
                     const auto json = rtl::TJSONValue::ParseJSONValue(
                         std::string_view(reinterpret_cast<const char*>(AText.data()), AText.size()), true);
                     TMeshDef mesh;
                     mesh.FromJSON(nullptr, *dynamic_cast<const rtl::TJSONObject*>(json.get()));
                     TBVHGeometry geometry(mesh.GetVertexSource(), mesh.GetIndexSource(), TMatrix3D::Identity());
                     BuildBVH(&geometry);
                     return std::string(geometry.NumTriangles == 174762 ? "read" : "wrong triangle count");
                   },
                   "read"});
  cases.push_back({"legitimate: the 1M-triangle grid as values, parsed",
                   [] {
                     const std::string text = GridMeshText();
                     return rtl::TBytes(text.begin(), text.end());
                   },
                   [](const rtl::TBytes& AText) {
                     const auto tree = rtl::TJSONValue::ParseJSONValue(
                         std::string_view(reinterpret_cast<const char*>(AText.data()), AText.size()), true);
                     return std::string(tree ? "read" : "no tree");
                   },
                   "read", false});
  for (const TCase& c : cases)
    Measure(c);
  return Failed ? 1 : 0;
}
