// .v3d load and save of a model holding one 1M-triangle mesh (a 708 x 708 vertex grid, 501,264
// vertices, 999,698 triangles, {Vertex, Normal, TexCoord0}, 32-bit indices, positions jittered
// with a fixed seed, one material), saved once by the exporter into three bodies: compact JSON,
// BSON, and BSON deflated at the default level.
//
// Load: the reader against the raw parse of the same body by our own layer (ParseJSONValue for
// JSON; TBsonReader into the tree builder for BSON; inflate first for the zipped body), and for
// the JSON body RapidJSON's DOM parse. The difference is the definition mapping.
// Save: the exporter (compact JSON, plain BSON) against the raw serialisation of the definition's
// already built JSON tree by our own layer (ToString, TVantrelBSONWriter), and for JSON RapidJSON's
// Writer over a DOM of the same text. The exporter reads each body back before it writes it (a save
// never writes what a load would refuse), so every save side parses what it wrote too: our own
// parse for the raw serialisation, RapidJSON's DOM parse for its Writer. The difference is ToJSON
// building the tree. That tree holds the vertex floats as values, so both sides make their number
// texts (or doubles) while writing.
//
// The repetitions of all cases run in a random order, and their ratios are printed for scale. The
// goals are judged on instructions by tools/bench-instructions (--count=<side> runs one load or
// save of a side on a smaller grid): all of this work is bound by the processor, and the JSON
// save's ratio of medians read 2.18 and 1.95 in two runs of the same build on an idle machine.
// Memory: the allocator regime of bench_setup.h (freed memory stays mapped). Every iteration frees
// the tree and the definition it made; the JSON parser's slab cache is reused between iterations,
// on both sides of a ratio. Each case checks that what it timed happened (a definition with the
// grid's vertex count, a tree, a body of the expected size) and fails the run otherwise.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Vantrel.Units.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "definitions/Vantrel.V3D.Loader.h"
#include "formats/v3d/Vantrel.BSON.Writer.h"
#include "formats/v3d/Vantrel.JSON.BSON.h"
#include "rtl/json_stream.h"
#include "rtl/zlib_streams.h"
#include "support/bench_setup.h"
#include "support/instruction_count.h"
#include "support/pair_reporter.h"

namespace {

using namespace vantrel;

// The grid's side: 708 for the timed runs; a counted side (--count) takes a 250 x 250 grid, an
// eighth of the vertices with the same per-vertex work, so that callgrind (some fifty times slower
// than the processor) counts each side in seconds.
int32_t GridSide = 708;
int32_t VertexCount() {
  return GridSide * GridSide;
}
int32_t TriangleCount() {
  return (GridSide - 1) * (GridSide - 1) * 2;
}

// The bodies, by benchmark argument.
enum TBody { bJSON, bBSON, bBSONZipped, bCount };
const char* const BodyNames[bCount] = {"JSON compact", "BSON", "BSON zipped"};

TOwned<TModelDef> MakeGridModel() {
  TOwned<TModelDef> model = MakeOwned<TModelDef>();
  model->SetId("Grid");
  auto* material = New<TMaterialDef>(model.get(), std::string("GridMaterial"));
  auto* mesh = New<TMeshDef>(model.get());
  mesh->SetId("GridMesh");
  mesh->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
  TVertexBuffer& vertices = *mesh->GetVertexSource();
  vertices.SetLength(VertexCount());
  std::mt19937 random(20261211);
  std::uniform_real_distribution<float> jitter(-0.25f, 0.25f);
  for (int32_t y = 0; y < GridSide; ++y)
    for (int32_t x = 0; x < GridSide; ++x) {
      const int32_t v = y * GridSide + x;
      vertices.SetVertices(v, {x + jitter(random), y + jitter(random), jitter(random)});
      vertices.SetNormals(v, {0, 0, 1});
      vertices.SetTexCoord(0, v, {float(x) / (GridSide - 1), float(y) / (GridSide - 1)});
    }
  mesh->CreateIndexSource(TIndexFormat::UInt32);
  TIndexBuffer& indices = *mesh->GetIndexSource();
  indices.SetLength(TriangleCount() * 3);
  int32_t at = 0;
  for (int32_t y = 0; y + 1 < GridSide; ++y)
    for (int32_t x = 0; x + 1 < GridSide; ++x) {
      const auto corner = uint32_t(y * GridSide + x);
      for (uint32_t index : {corner, corner + 1, corner + GridSide, corner + 1, corner + GridSide + 1, corner + GridSide})
        indices.SetIndices(at++, index);
    }
  mesh->SetMaterialReference(material);
  model->AddMesh(mesh);
  return model;
}

struct TFixture {
  TOwned<TModelDef> Model = MakeGridModel();
  std::unique_ptr<TJSONObject> Tree = Model->ToJSON();
  std::string JsonText = Tree->ToString();
  TBytes Files[bCount];
  TBytes BsonBody;

  TFixture() {
    const TVantrelV3DOptions options[bCount] = {{}, {}, {TVantrelV3DOption::Zipped}};
    const TVantrelV3DFormat formats[bCount] = {TVantrelV3DFormat::JSONFormat, TVantrelV3DFormat::BSONFormat,
                                               TVantrelV3DFormat::BSONFormat};
    for (int body = 0; body < bCount; ++body) {
      TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
      exporter->SetFormat(formats[body]);
      exporter->SetOptions(options[body]);
      TBytesStream stream;
      exporter->SaveToStream(Model.get(), &stream);
      Files[body] = stream.Bytes();
    }
    BsonBody.assign(Files[bBSON].begin() + 32, Files[bBSON].end());
  }
};

// Made after the units start and freed before they stop.
std::unique_ptr<TFixture> TheFixture;

TFixture& Fixture() { return *TheFixture; }

// The mesh a loaded grid model holds, or null.
const TMeshDef* GridMesh(const TModelDef& AModel) {
  const auto* meshes = AModel.GetMeshes();
  return meshes && meshes->Count() == 1 ? dynamic_cast<const TMeshDef*>(meshes->Items(0)) : nullptr;
}

// One step of each side on body ABody (the RapidJSON sides take the JSON text); false when what it
// made is not what it should be: a definition with the grid's vertex count, a tree, a body or
// text of the expected size.

bool LoadFramework(int ABody) {
  TBytesStream stream(Fixture().Files[ABody]);
  TVantrelLoader* reader = TVantrelLoader::GetLoaderByExtension(".v3d");
  TOwned<TModelDef> def(reader->LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create("grid.v3d")));
  const TMeshDef* mesh = GridMesh(*def);
  return mesh && mesh->GetVertexSource() && mesh->GetVertexSource()->Length() == VertexCount();
}

// The tree of a BSON body, read from its start by our own layer (the reader into the tree builder).
std::unique_ptr<TJSONValue> BsonTree(TBytesStream& ABody) {
  ABody.SetPosition(0);
  TBsonReader reader(&ABody);
  TJsonObjectWriter writer(false);
  while (reader.Read())
    writer.WriteToken(reader);
  return writer.ExtractJSON();
}

// The body's tree by our own layer, from the same bytes the reader gets (the stream copy included).
bool LoadRaw(int ABody) {
  const TBytes& file = Fixture().Files[ABody];
  TBytesStream stream(file);
  stream.SetPosition(32);
  std::unique_ptr<TJSONValue> tree;
  if (ABody == bJSON) {
    tree = TJSONValue::ParseJSONValue(
        std::string_view(reinterpret_cast<const char*>(file.data()) + 32, file.size() - 32), false);
  } else {
    TBytesStream body;
    if (ABody == bBSONZipped) {
      TZDecompressionStream inflater(&stream, ZAutoDetect);
      body.CopyFrom(inflater, 0);
    } else {
      body.CopyFrom(stream, int64_t(file.size() - 32));
    }
    tree = BsonTree(body);
  }
  return dynamic_cast<TJSONObject*>(tree.get()) != nullptr;
}

bool LoadRapidJSON(int) {
  const std::string& text = Fixture().JsonText;
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  benchmark::DoNotOptimize(&document);
  return !document.HasParseError() && document.IsObject();
}

bool SaveFramework(int ABody) {
  TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
  exporter->SetFormat(ABody == bJSON ? TVantrelV3DFormat::JSONFormat : TVantrelV3DFormat::BSONFormat);
  exporter->SetOptions({});
  TBytesStream stream;
  exporter->SaveToStream(Fixture().Model.get(), &stream);
  return size_t(stream.GetSize()) == Fixture().Files[ABody].size();
}

bool SaveRaw(int ABody) {
  const TJSONObject* tree = Fixture().Tree.get();
  size_t size = 0;
  std::unique_ptr<TJSONValue> readBack;
  if (ABody == bJSON) {
    const std::string text = tree->ToString();
    size = text.size();
    readBack = TJSONValue::ParseJSONValue(text, false);
  } else {
    TBytesStream stream;
    TVantrelBSONWriter writer(&stream);
    writer.WriteJsonObject(tree);
    size = size_t(stream.GetSize());
    readBack = BsonTree(stream);
  }
  return size == Fixture().Files[ABody].size() - 32 && dynamic_cast<TJSONObject*>(readBack.get()) != nullptr;
}

// RapidJSON's writer over a DOM of the JSON text (made once), and its parse of what it wrote.
bool SaveRapidJSON(int) {
  static const auto document = [] {
    auto result = std::make_unique<rapidjson::Document>();
    result->Parse(Fixture().JsonText.c_str(), Fixture().JsonText.size());
    return result;
  }();
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  if (!document->Accept(writer) || buffer.GetSize() < Fixture().JsonText.size() / 2)
    return false;
  rapidjson::Document readBack;
  readBack.Parse(buffer.GetString(), buffer.GetSize());
  benchmark::DoNotOptimize(&readBack);
  return !readBack.HasParseError() && readBack.IsObject();
}

using TSide = bool (*)(int);

// Times ASide on the benchmark's argument (the body).
void TimeSide(benchmark::State& AState, TSide ASide, size_t ABytes) {
  const auto body = int(AState.range(0));
  for (auto _ : AState)
    if (!ASide(body))
      AState.SkipWithError("the side did not do its work");
  AState.SetBytesProcessed(int64_t(AState.iterations() * ABytes));
}

class TReporter : public vbench::TPairReporter {
public:
  // Prints our time / the peer's for scale, beside the goal that tools/bench-instructions judges on
  // instruction counts; false when a side did not run.
  bool PrintRatio(const std::string& AWhat, std::optional<vbench::TPairTimes> ATimes, double AGoal) const {
    if (!ATimes) {
      std::printf("%s: not measured\n", AWhat.c_str());
      return false;
    }
    std::printf("%s: ours %.1f ms, peer %.1f ms, ratio %.2fx (min %.2fx), for scale: goal <= %.1fx judged on "
                "instructions\n",
                AWhat.c_str(), ATimes->Ours, ATimes->Peer, ATimes->Ours / ATimes->Peer,
                ATimes->OursMin / ATimes->PeerMin, AGoal);
    return true;
  }
  std::optional<vbench::TPairTimes> Against(const std::string& AOurs, const std::string& APeer) const {
    const auto ours = MedianTime(AOurs), peer = MedianTime(APeer);
    if (!ours || !peer)
      return std::nullopt;
    return vbench::TPairTimes{*ours, *peer, *MinTime(AOurs), *MinTime(APeer)};
  }
};

// The sides tools/bench-instructions counts, by name.
std::map<std::string, vbench::TCountedSide> CountedSides() {
  const auto on = [](TSide ASide, int ABody) { return [ASide, ABody] { return ASide(ABody); }; };
  return {{"load-json", on(LoadFramework, bJSON)},
          {"load-bson", on(LoadFramework, bBSON)},
          {"load-bson-zipped", on(LoadFramework, bBSONZipped)},
          {"raw-load-json", on(LoadRaw, bJSON)},
          {"raw-load-bson", on(LoadRaw, bBSON)},
          {"raw-load-bson-zipped", on(LoadRaw, bBSONZipped)},
          {"rapidjson-load", on(LoadRapidJSON, bJSON)},
          {"save-json", on(SaveFramework, bJSON)},
          {"save-bson", on(SaveFramework, bBSON)},
          {"raw-save-json", on(SaveRaw, bJSON)},
          {"raw-save-bson", on(SaveRaw, bBSON)},
          {"rapidjson-save", on(SaveRapidJSON, bJSON)}};
}

} // namespace

int main(int argc, char** argv) {
  const std::string counted = vbench::CountedSideName(argc, argv);
  if (!counted.empty())
    GridSide = 250;
  // The peers' runs come minutes after ours: interleaved, both sides see the same machine.
  vbench::Initialize(&argc, argv, true);
  InitializeUnits();
  TheFixture = std::make_unique<TFixture>();
  TFixture& fixture = Fixture();
  if (!counted.empty()) {
    const int result = vbench::RunCountedSide(counted, CountedSides());
    TheFixture.reset();
    FinalizeUnits();
    return result;
  }
  std::printf("grid model: %d vertices, %d triangles\n", VertexCount(), TriangleCount());
  for (int body = 0; body < bCount; ++body)
    std::printf("%s file: %.1f MB\n", BodyNames[body], fixture.Files[body].size() / 1e6);
  // Each side on its bodies; the RapidJSON sides take the JSON text (argument 0).
  const std::tuple<const char*, TSide, std::vector<int>> sides[] = {
      {"BM_Load_Framework", LoadFramework, {bJSON, bBSON, bBSONZipped}},
      {"BM_Load_Raw", LoadRaw, {bJSON, bBSON, bBSONZipped}},
      {"BM_Load_RapidJSON", LoadRapidJSON, {bJSON}},
      {"BM_Save_Framework", SaveFramework, {bJSON, bBSON}},
      {"BM_Save_Raw", SaveRaw, {bJSON, bBSON}},
      {"BM_Save_RapidJSON", SaveRapidJSON, {bJSON}}};
  for (const auto& [name, side, bodies] : sides)
    for (int body : bodies)
      benchmark::RegisterBenchmark(name, [side = side, bytes = fixture.Files[body].size()](
                                             benchmark::State& AState) { TimeSide(AState, side, bytes); })
          ->Arg(body)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  TReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (const auto& [name, peer] : {std::pair{"BM_Load_Framework", "BM_Load_Raw"}, {"BM_Save_Framework", "BM_Save_Raw"}})
    for (int body = 0; body < bCount; ++body)
      if (const auto time = reporter.MedianTime(std::string(name) + "/" + std::to_string(body) + "/real_time"))
        std::printf("%s %s: %.1f MB/s\n", name, BodyNames[body], fixture.Files[body].size() / 1e6 / (*time / 1e3));
  bool met = true;
  for (int body = 0; body < bCount; ++body)
    met &= reporter.PrintRatio(std::string("load against raw parse, ") + BodyNames[body],
                               reporter.Against("BM_Load_Framework/" + std::to_string(body) + "/real_time",
                                                "BM_Load_Raw/" + std::to_string(body) + "/real_time"),
                               3.0);
  met &= reporter.PrintRatio(
      "load against RapidJSON DOM parse, JSON compact",
      reporter.Against("BM_Load_Framework/0/real_time", "BM_Load_RapidJSON/0/real_time"), 3.0);
  for (int body : {bJSON, bBSON})
    met &= reporter.PrintRatio(std::string("save against raw serialisation, ") + BodyNames[body],
                               reporter.Against("BM_Save_Framework/" + std::to_string(body) + "/real_time",
                                                "BM_Save_Raw/" + std::to_string(body) + "/real_time"),
                               2.0);
  // RapidJSON's writer serialises a finished DOM and builds no tree; ours builds its tree and
  // writes it, so it is held to the raw serialisation's goal.
  met &= reporter.PrintRatio(
      "save against RapidJSON Writer, JSON compact",
      reporter.Against("BM_Save_Framework/0/real_time", "BM_Save_RapidJSON/0/real_time"), 2.0);
  TheFixture.reset();
  FinalizeUnits();
  return met ? 0 : 1;
}
