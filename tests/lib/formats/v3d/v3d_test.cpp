#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Vantrel.Units.h"
#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "definitions/Vantrel.V3D.Loader.h"
#include "formats/v3d/Vantrel.JSON.h"
#include "rtl/ioutils.h"
#include "rtl/net_encoding.h"
#include "rtl/scope_exit.h"
#include "rtl/zlib_streams.h"
#include "support/error_of.h"
#include "support/model_fixture.h"
#include "support/plain_stream.h"
#include "support/scratch_folder.h"

namespace vantrel {
namespace {

using vtest::ClassAndErrorOf;
using TOpts = TVantrelV3DOptions;
using enum TVantrelV3DOption;
using vtest::DefinitionText;

TVantrelLoaderV3D& Reader() {
  return *CheckedCast<TVantrelLoaderV3D>(TVantrelLoader::GetLoaderByExtension(".v3d"));
}

// Reads ABytes with the registered reader as the file "m.v3d".
TOwned<TModelDef> Load(const TBytes& ABytes) {
  TBytesStream stream(ABytes);
  return TOwned<TModelDef>(Reader().LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create("m.v3d")));
}

// A header of AFormat and AOptions, then ABody as it is.
TBytes Container(uint8_t AFormat, std::string_view ABody, uint8_t AOptions = 0) {
  TBytes bytes(32, 0);
  bytes[24] = AFormat;
  bytes[28] = AOptions;
  bytes.insert(bytes.end(), ABody.begin(), ABody.end());
  return bytes;
}

// The fixture model, saved and read back through the registered exporter and reader.
class V3DTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeUnits();
    FDef = vtest::MakeFixtureModel();
  }
  void TearDown() override {
    FDef.reset();
    FinalizeUnits();
  }

  TBytes Save(TVantrelV3DExporter& AExporter, const TCustomDef* ADef = nullptr) {
    TBytesStream stream;
    AExporter.SaveToStream(ADef ? ADef : FDef.get(), &stream);
    return stream.Bytes();
  }
  TBytes Save(TVantrelV3DFormat AFormat, TOpts AOptions) {
    TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
    exporter->SetFormat(AFormat);
    exporter->SetOptions(AOptions);
    return Save(*exporter);
  }
  std::string Expected() const { return DefinitionText(*FDef); }

  TOwned<TModelDef> FDef;
};

TEST_F(V3DTest, GoldenHeaderAndBeautifiedBody) {
  const double before = TDateTime::Now().Value;
  TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
  const double after = TDateTime::Now().Value;
  const TBytes first = Save(*exporter);
  ASSERT_GT(first.size(), 32u);
  const TBytes signature = {0x56, 0x61, 0x6E, 0x74, 0x72, 0x65, 0x6C, 0x33, 0x44, 0x20, 0, 0, 4, 0, 0, 0};
  EXPECT_EQ(TBytes(first.begin(), first.begin() + 16), signature);
  double stamp = 0;
  std::memcpy(&stamp, first.data() + 16, 8);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(TBytes(first.begin() + 24, first.begin() + 32), (TBytes{1, 0, 0, 0, 4, 0, 0, 0}));
  const std::string body(first.begin() + 32, first.end());
  EXPECT_EQ(body.rfind("{\n    \"Type\": \"Vantrel.DefTypes.TModelDef\",", 0), 0u) << body.substr(0, 80);
  // Raw UTF-8 in the beautified body.
  EXPECT_NE(body.find(vtest::FixtureChildId), std::string::npos);

  const TBytes second = Save(*exporter);
  EXPECT_EQ(std::memcmp(first.data() + 16, second.data() + 16, 8), 0);
}

TEST_F(V3DTest, RoundTripsThroughTheReader) {
  struct TCase {
    TOpts Options;
    int Level; // the zlib level of a zipped body
  };
  const TVantrelV3DFormat formats[] = {TVantrelV3DFormat::JSONFormat, TVantrelV3DFormat::BSONFormat};
  const TCase cases[] = {
      {TOpts{}, 0},
      {TOpts{Zipped}, -1},
      {TOpts{Zipped, MaxCompression}, 9},
      {TOpts{Zipped, FastestCompression}, 1},
      {TOpts{Zipped, FastestCompression, MaxCompression}, 1},
  };
  const std::string expected = Expected();
  for (TVantrelV3DFormat format : formats) {
    for (const TCase& test : cases) {
      SCOPED_TRACE(testing::Message()
                   << "format " << static_cast<int>(format) << " options " << test.Options.Bits());
      const TBytes bytes = Save(format, test.Options);
      EXPECT_EQ(DefinitionText(*Load(bytes)), expected);
      EXPECT_EQ(bytes[28], test.Options.Bits());
      if (!test.Options.Contains(Zipped))
        continue;
      const TBytes plain = Save(format, test.Options - TOpts{Zipped});
      const TBytes deflated =
          ZCompress(std::span(plain).subspan(32), static_cast<TZCompressionLevel>(test.Level));
      EXPECT_EQ(TBytes(bytes.begin() + 32, bytes.end()), deflated);
    }
  }
  EXPECT_EQ(Save(TVantrelV3DFormat::JSONFormat, {Zipped, FastestCompression, MaxCompression})[28], 0x1A);
  EXPECT_EQ(DefinitionText(*Load(Save(TVantrelV3DFormat::JSONFormat, {Beautified}))), expected);
  // The compact JSON body holds the non-ASCII text byte for byte.
  const TBytes compact = Save(TVantrelV3DFormat::JSONFormat, {});
  EXPECT_EQ(std::string(compact.begin() + 32, compact.end()), expected);
  // The fixture's parts are all in the compared text.
  for (const std::string& part :
       {std::string("\"Name\":\"") + vtest::FixtureTagText, std::string("\"Hop\""),
        std::string("\"CubeMaterial\""), std::string("\"Lamp\""), std::string("\"Eye\"")})
    EXPECT_NE(expected.find(part), std::string::npos) << part;
}

// A zipped body is inflated into a buffer that moves to pages of its own at 32 MiB and then grows
// by moving those pages, made present as the data arrives: a 40 MiB name reads whole, in both
// formats, from a memory stream and from any other stream.
TEST_F(V3DTest, ABodyGrowingPastItsBuffersOwnPagesReadsWhole) {
  std::string name(size_t{40} << 20, 'a');
  for (size_t at = 0; at < name.size(); at += 4093)
    name[at] = static_cast<char>('b' + at % 23);
  FDef->SetFilename(name);
  for (TVantrelV3DFormat format : {TVantrelV3DFormat::JSONFormat, TVantrelV3DFormat::BSONFormat}) {
    const TBytes bytes = Save(format, {Zipped, FastestCompression});
    TBytesStream memory(bytes);
    vtest::TPlainStream plain(bytes);
    for (TStream* source : {static_cast<TStream*>(&memory), static_cast<TStream*>(&plain)}) {
      SCOPED_TRACE(testing::Message()
                   << "format " << static_cast<int>(format) << ", memory " << (source == &memory));
      const TOwned<TModelDef> model(
          Reader().LoadModelDefFromStream(source, TVantrelLoadOptions::Create("m.v3d")));
      EXPECT_TRUE(model->GetFilename() == name);
    }
  }
}

// What is read back saves the very bytes it was read from, in both formats, so a file that is
// opened and saved again does not drift.
TEST_F(V3DTest, ReadBackDefinitionsSaveTheSameBytes) {
  for (TVantrelV3DFormat format : {TVantrelV3DFormat::JSONFormat, TVantrelV3DFormat::BSONFormat}) {
    SCOPED_TRACE(static_cast<int>(format));
    TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
    exporter->SetFormat(format);
    exporter->SetOptions({});
    const TBytes first = Save(*exporter);
    const TOwned<TModelDef> read = Load(first);
    EXPECT_EQ(Save(*exporter, read.get()), first);
  }
}

TEST_F(V3DTest, GzipBodiesAndForeignHeadersStillRead) {
  TBytes bytes = Save(TVantrelV3DFormat::JSONFormat, {});
  TBytes gzipped(bytes.begin(), bytes.begin() + 32);
  gzipped[28] = 0x02;
  const TBytes body = ZCompress(std::span(bytes).subspan(32), TZCompressionLevel::clDefault, ZGzip);
  gzipped.insert(gzipped.end(), body.begin(), body.end());
  EXPECT_EQ(DefinitionText(*Load(gzipped)), Expected());

  std::memcpy(bytes.data(), "XXXXXXXXXXXX", 12);
  bytes[12] = 9;
  EXPECT_EQ(DefinitionText(*Load(bytes)), Expected());
}

// The reader works from the stream's position: a file inside a larger stream reads as well, and
// the stream is left at its end. A memory stream's plain body is read where it lies, any other
// stream's is copied: both read the same.
TEST_F(V3DTest, ReadsFromTheStreamPosition) {
  for (TVantrelV3DFormat format : {TVantrelV3DFormat::JSONFormat, TVantrelV3DFormat::BSONFormat}) {
    TBytes bytes = {'p', 'r', 'e'};
    const TBytes file = Save(format, {});
    bytes.insert(bytes.end(), file.begin(), file.end());
    TBytesStream memory(bytes);
    vtest::TPlainStream plain(bytes);
    for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&plain)}) {
      SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << (stream == &memory ? " memory" : " plain"));
      stream->SetPosition(3);
      TOwned<TModelDef> def(Reader().LoadModelDefFromStream(stream, TVantrelLoadOptions::Create("m.v3d")));
      EXPECT_EQ(DefinitionText(*def), Expected());
      EXPECT_EQ(stream->GetPosition(), int64_t(bytes.size()));
    }
  }
}

// Every failure raises, frees what was read and leaves the thread without a current loader.
TEST_F(V3DTest, ReaderFailures) {
  TBytes zipped = Save(TVantrelV3DFormat::BSONFormat, {Zipped});
  zipped[zipped.size() / 2 + 16] ^= 0xFF;
  TBytes bomb = Container(1, "", 0x02);
  const TBytes zeros = ZCompress(TBytes(65536, 0));
  bomb.insert(bomb.end(), zeros.begin(), zeros.end());
  // A BSON document declaring 2 GiB - 1 bytes, and one declaring less than a document's least.
  const auto zippedBson = [](std::initializer_list<uint8_t> ABody) {
    TBytes bytes = Container(0, "", 0x02);
    const TBytes body = ZCompress(TBytes(ABody));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  };
  const TBytes hugeBson = zippedBson({0xFF, 0xFF, 0xFF, 0x7F, 0x10, 0x61, 0, 1, 0, 0, 0, 0});
  const TBytes tinyBson = zippedBson({4, 0, 0, 0, 0});
  struct TCase {
    const char* Name;
    TBytes Input;
    std::string Expect;
    int64_t Limit = 0; // the body limit while it reads, 0 for the default
  };
  const TCase cases[] = {
      {"31 bytes", TBytes(31, 0),
       "EReadError: The header of V3D file \"m.v3d\" is cut short: a header has 32 bytes"},
      {"bson header only", Container(0, ""), "Exception: failed to read bson data"},
      {"json header only", Container(1, ""),
       "Exception: failed to read json data: Unexpected end of JSON text at line 1, column 1 (offset 0)"},
      {"json array", Container(1, "[1,2]"), "EInvalidCast: Invalid class typecast"},
      {"json cut", Container(1, "{\"Type\":"),
       "Exception: failed to read json data: Unexpected end of JSON text at line 1, column 9 (offset 8)"},
      {"format 7", Container(7, "{}"), "Exception: invalid V3D format set"},
      {"flipped deflate byte", zipped, "EZDecompressionError: "},
      {"inflation beyond the cap", bomb,
       "EZDecompressionError: V3D body of \"m.v3d\" exceeds the 1 KiB limit for a .v3d body; raise it with "
       "SetV3DMaxBodySize",
       1024},
      {"stored body beyond the cap", Container(1, "{\"Name\":\"" + std::string(2000, 'a') + "\"}"),
       "EZDecompressionError: V3D body of \"m.v3d\" of 2011 bytes exceeds the 1 KiB limit for a .v3d body",
       1024},
      {"bson size beyond the default cap", hugeBson,
       "EZDecompressionError: V3D body of \"m.v3d\" declares 2147483647 bytes, beyond the 256 MiB limit for a "
       ".v3d body; raise it with SetV3DMaxBodySize"},
      {"bson size below a document", tinyBson, "Exception: failed to read bson data"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    if (test.Limit)
      TVantrelLoaderV3D::SetMaxBodySize(test.Limit);
    const std::string error = ClassAndErrorOf([&] { Load(test.Input); });
    TVantrelLoaderV3D::SetMaxBodySize(int64_t{256} << 20);
    EXPECT_EQ(error.substr(0, test.Expect.size()), test.Expect) << error;
    const TVantrelLoaderThreadInfo info = TVantrelLoader::GetCurrentLoaderThreadInfo();
    EXPECT_EQ(info.Loader, nullptr);
    EXPECT_EQ(info.Options.FileInfo.PathOrUID, "m.v3d");
  }
  EXPECT_EQ(TVantrelLoaderV3D::GetMaxBodySize(), int64_t{256} << 20);
}

// A body of empty lists builds a tree of some 18 bytes per byte of text; the tree's limit, which
// counts the body held beside it, refuses it while it grows, and the message names the file, for a
// plain body and a zipped one alike.
TEST_F(V3DTest, BodiesWhoseTreePassesItsLimitAreRefusedNamingTheFile) {
  std::string lists = R"({"Z":[[])";
  for (int i = 0; i < 200000; ++i)
    lists += ",[]";
  lists += "]}";
  TBytes zipped = Container(1, "", 0x02);
  const TBytes body = ZCompress(TBytes(lists.begin(), lists.end()));
  zipped.insert(zipped.end(), body.begin(), body.end());
  const int64_t saved = TJSONValue::GetMaxTreeBytes();
  TJSONValue::SetMaxTreeBytes(1 << 20);
  for (const TBytes& file : {Container(1, lists), zipped})
    EXPECT_EQ(ClassAndErrorOf([&] { Load(file); }),
              "EJSONTreeLimitError: V3D body of \"m.v3d\": JSON tree and the 600010 bytes it is built from "
              "exceed the 1 MiB limit for a JSON tree; "
              "raise it with TJSONValue::SetMaxTreeBytes");
  TJSONValue::SetMaxTreeBytes(saved);
  // Within the default limit the same body reads.
  TBytesStream stream(Container(1, lists));
  EXPECT_EQ(ReadV3DModelJSON(stream, nullptr, "m.v3d")->Count(), 1);
}

TEST_F(V3DTest, EveryCutOfABsonBodyFailsWithoutADefinition) {
  const TBytes bytes = Save(TVantrelV3DFormat::BSONFormat, {});
  for (size_t size = 32; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    const std::string error = ClassAndErrorOf([&] { Load(TBytes(bytes.begin(), bytes.begin() + size)); });
    EXPECT_TRUE(error == "Exception: failed to read bson data" || error.starts_with("EJsonReaderException: "))
        << error;
  }
  EXPECT_EQ(TVantrelLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
}

// The reader names the model after the file and reads the options' bitmap cache into it.
TEST_F(V3DTest, ReaderSetsFilenameAndAppliesTheBitmapCache) {
  TBytes bytes = Container(1, R"({"Type":"Vantrel.DefTypes.TModelDef"})");
  TOwned<TVantrelBitmapCache> cache = MakeOwned<TVantrelBitmapCache>();
  cache->Add()->SetFilename("wood.png");
  TVantrelLoadOptions options = TVantrelLoadOptions::Create("dir/m.v3d");
  options.BitmapCache = cache.get();
  TBytesStream stream(bytes);
  TOwned<TModelDef> def(Reader().LoadModelDefFromStream(&stream, options));
  EXPECT_EQ(def->GetTextureAssets().size(), 1u);
  EXPECT_TRUE(cache->Entry(0)->IsOnlyRef());
  EXPECT_TRUE(def->GetId().starts_with("V3DModel")) << def->GetId();
}

TEST_F(V3DTest, WriterRefusesAnUnknownFormatBeforeWriting) {
  TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
  exporter->SetFormat(static_cast<TVantrelV3DFormat>(7));
  TBytesStream stream;
  EXPECT_EQ(ClassAndErrorOf([&] { exporter->SaveToStream(FDef.get(), &stream); }),
            "Exception: invalid V3D format set");
  EXPECT_EQ(stream.GetSize(), 0);
}

// A model of one mesh of AVertices vertices (a grid of distinct positions) and, when AIndices, as
// many 32-bit indices.
TOwned<TModelDef> GridModel(int32_t AVertices, bool AIndices) {
  TOwned<TModelDef> model = MakeOwned<TModelDef>();
  model->SetId("Grid");
  auto* mesh = New<TMeshDef>(model.get());
  mesh->SetId("Mesh");
  mesh->CreateVertexSource({TVertexFormat::Vertex});
  TVertexBuffer& vertices = *mesh->GetVertexSource();
  vertices.SetLength(AVertices);
  for (int32_t i = 0; i < AVertices; ++i)
    vertices.SetVertices(i, {float(i % 1024) * 0.25f, float(i / 1024) * 0.5f, float(i % 7) / 3});
  if (AIndices) {
    mesh->CreateIndexSource(TIndexFormat::UInt32);
    TIndexBuffer& indices = *mesh->GetIndexSource();
    indices.SetLength(AVertices);
    for (int32_t i = 0; i < AVertices; ++i)
      indices.SetIndices(i, uint32_t(AVertices - 1 - i));
  }
  model->AddMesh(mesh);
  return model;
}

// Indices are unsigned 32-bit values: a mesh whose UInt32 indices reach 2^31 and beyond
// (0xFFFFFFFF is the usual restart index), and whose vertex map holds such keys and entries,
// saves and loads back equal in every body kind. A stored -1 still reads as 0xFFFFFFFF; a value
// beyond 32 bits, either way, is refused.
TEST_F(V3DTest, IndicesAtAndAbove2To31RoundTrip) {
  TOwned<TModelDef> model = GridModel(3, false);
  TMeshDef* mesh = model->FindMeshById("Mesh", true);
  mesh->CreateIndexSource(TIndexFormat::UInt32);
  const std::vector<uint32_t> indices = {0, 1, 2, 4294967295u, 0, 2, 1, 2147483648u};
  TIndexBuffer& buffer = *mesh->GetIndexSource();
  buffer.SetLength(int32_t(indices.size()));
  for (size_t i = 0; i < indices.size(); ++i)
    buffer.SetIndices(int32_t(i), indices[i]);
  TVertexIndexMap map;
  map.Add(4294967295u, {2147483648u, 7});
  mesh->AddVertexIndexMap(map, 0);
  const std::string expected = DefinitionText(*model);
  const struct {
    TVantrelV3DFormat Format;
    TOpts Options;
  } forms[] = {{TVantrelV3DFormat::JSONFormat, {}},
               {TVantrelV3DFormat::BSONFormat, {}},
               {TVantrelV3DFormat::JSONFormat, {Zipped}}};
  for (const auto& form : forms) {
    SCOPED_TRACE(testing::Message() << "format " << int(form.Format) << " options " << form.Options.Bits());
    TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
    exporter->SetFormat(form.Format);
    exporter->SetOptions(form.Options);
    const TOwned<TModelDef> read = Load(Save(*exporter, model.get()));
    EXPECT_EQ(DefinitionText(*read), expected);
    const TIndexBuffer& readIndices = *read->FindMeshById("Mesh", true)->GetIndexSource();
    ASSERT_EQ(readIndices.Length(), int32_t(indices.size()));
    EXPECT_EQ(readIndices.GetIndices(3), 4294967295u);
    EXPECT_EQ(readIndices.GetIndices(7), 2147483648u);
  }
  const auto meshOf = [](std::string_view AIndices) {
    return Container(
        1, std::string(R"({"Children":[{"Type":"Vantrel.DefTypes.TMeshDef","Id":"M","IndexFormat":1,)"
                       R"("IndexCount":2,"IndicesDataType":"Values","Indices":[)") +
               std::string(AIndices) + "]}]}");
  };
  // A stored negative index is its 32-bit pattern, down to -2^31; beyond either end it is refused.
  const struct {
    const char* Stored;
    uint32_t Read;
  } readable[] = {{"-1", 4294967295u}, {"-2147483648", 2147483648u}};
  for (const auto& index : readable)
    EXPECT_EQ(Load(meshOf(std::string(index.Stored) + ",0"))->FindMeshById("M", true)->GetIndexSource()->GetIndices(0),
              index.Read)
        << index.Stored;
  for (const char* refused : {"4294967296", "-2147483649"})
    EXPECT_EQ(ClassAndErrorOf([&] { Load(meshOf(std::string(refused) + ",0")); }),
              std::string("EConvertError: '") + refused + "' is not a valid integer value");
}

// A model nested deeper than the JSON reader takes (2,048 meshes, each in the one before: two
// levels of JSON each) is refused before a byte is written, naming the nesting limit, in either
// body kind; one level less saves and loads back.
TEST_F(V3DTest, ASaveRefusesNestingDeeperThanTheReaderTakesNamingTheLimit) {
  TOwned<TModelDef> model = MakeOwned<TModelDef>();
  model->SetId("Deep");
  TMeshDef* parent = model.get();
  for (int i = 0; i < 2047; ++i) {
    auto* child = New<TMeshDef>(parent);
    child->SetId(Format("M%d", {i}));
    parent->AddMesh(child);
    parent = child;
  }
  TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
  exporter->SetOptions({});
  const TOwned<TModelDef> read = Load(Save(*exporter, model.get()));
  EXPECT_NE(read->FindMeshById("M2046", false), nullptr);
  auto* deepest = New<TMeshDef>(parent);
  deepest->SetId("M2047");
  parent->AddMesh(deepest);
  TBytesStream stream;
  const std::string error = ClassAndErrorOf([&] { exporter->SaveToStream(model.get(), &stream); });
  EXPECT_TRUE(
      error.starts_with("Exception: The model is not saved, as it would not load again: failed to read "
                        "json data: Nesting deeper than 4096 levels at line 1, column "))
      << error;
  EXPECT_EQ(stream.GetSize(), 0);
  // The binary form refuses it alike, naming the file it was to replace, which stays as it was.
  const vtest::TScratchFolder scratch("v3d_deep");
  const std::string file = scratch.File("deep.v3d");
  TFile::WriteAllText(file, "old");
  exporter->SetFormat(TVantrelV3DFormat::BSONFormat);
  EXPECT_EQ(
      ClassAndErrorOf([&] { exporter->SaveToFile(model.get(), file); }),
      "Exception: The model is not saved, as it would not load again: Nesting deeper than 4096 levels in \"" +
          file + "\"");
  EXPECT_EQ(TFile::ReadAllText(file), "old");
}

// Whatever the writer saves loads at the same limits: under lowered limits (a JSON tree of 1 MiB
// with the default body cap, then a body cap of 32 KiB with the default tree limit), the largest
// grid each body kind saves loads back and saves the same bytes again, and one vertex more is
// refused before a byte is written, naming the limit and its setter. The default limits work the
// same at full size; bench_large_payloads saves and loads the 4,000,000-vertex forms.
TEST_F(V3DTest, TheLargestModelTheWriterSavesLoadsBack) {
  const int64_t savedTree = TJSONValue::GetMaxTreeBytes(), savedBody = GetV3DMaxBodySize();
  struct TLimits {
    int64_t Tree, Body;
    const char* Refusal;
  };
  const TLimits limits[] = {
      {1 << 20, savedBody,
       "exceed the 1 MiB limit for a JSON tree; raise it with TJSONValue::SetMaxTreeBytes"},
      {savedTree, 32 << 10, "exceeds the 32 KiB limit for a .v3d body; raise it with SetV3DMaxBodySize"},
  };
  const std::pair<TVantrelV3DFormat, TOpts> forms[] = {{TVantrelV3DFormat::JSONFormat, TOpts{}},
                                                       {TVantrelV3DFormat::JSONFormat, TOpts{Zipped}},
                                                       {TVantrelV3DFormat::BSONFormat, TOpts{}}};
  for (const TLimits& limit : limits)
    for (const auto& [format, options] : forms)
      for (const bool indices : {false, true}) {
        SCOPED_TRACE(testing::Message() << limit.Refusal << ", format " << int(format) << ", options "
                                        << options.Bits() << (indices ? ", indices" : ""));
        TJSONValue::SetMaxTreeBytes(limit.Tree);
        SetV3DMaxBodySize(limit.Body);
        TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
        exporter->SetFormat(format);
        exporter->SetOptions(options);
        // The bytes saved for a grid of AVertices, or the refusal's message.
        std::string refusal;
        const auto save = [&](int32_t AVertices) {
          TBytesStream stream;
          refusal.clear();
          try {
            exporter->SaveToStream(GridModel(AVertices, indices).get(), &stream);
          } catch (const Exception& error) {
            refusal = error.Message();
            EXPECT_EQ(stream.GetSize(), 0);
          }
          return stream.Bytes();
        };
        // The largest grid that saves: doubled until refused, then halved in between.
        int32_t saves = 1, refused = 2;
        while (save(refused).size() > 0)
          saves = std::exchange(refused, refused * 2);
        while (refused - saves > 1) {
          const int32_t middle = saves + (refused - saves) / 2;
          (save(middle).size() > 0 ? saves : refused) = middle;
        }
        save(refused);
        EXPECT_NE(refusal.find(limit.Refusal), std::string::npos) << refusal;
        EXPECT_EQ(refusal.rfind("The model is not saved, as it would not load again: V3D body", 0), 0u)
            << refusal;
        const TBytes largest = save(saves);
        ASSERT_TRUE(refusal.empty()) << refusal;
        // In the program's XML report: the largest grid per case, and its file size (header included).
        RecordProperty(
            Format("largest_%s_format%d_options%d%s", {limit.Tree == savedTree ? "body" : "tree", int(format),
                                                       int(options.Bits()), indices ? "_indices" : ""}),
            Format("%d vertices, a %d-byte file", {saves, int64_t(largest.size())}));
        TOwned<TModelDef> read = Load(largest);
        EXPECT_EQ(read->FindMeshById("Mesh", true)->GetVertexSource()->Length(), saves);
        EXPECT_EQ(Save(*exporter, read.get()), largest);
      }
  TJSONValue::SetMaxTreeBytes(savedTree);
  SetV3DMaxBodySize(savedBody);
}

TEST_F(V3DTest, PropertiesSetOnlyTheirOwnBit) {
  TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
  EXPECT_EQ(exporter->GetFormat(), TVantrelV3DFormat::JSONFormat);
  EXPECT_TRUE(exporter->GetBeautified());
  exporter->SetOptions({Beautified, MaxCompression});
  exporter->SetZipped(true);
  EXPECT_EQ(exporter->GetOptions(), (TOpts{Zipped, Beautified, MaxCompression}));
  exporter->SetBeautified(false);
  EXPECT_EQ(exporter->GetOptions(), (TOpts{Zipped, MaxCompression}));
}

TEST_F(V3DTest, TheRegisteredExporterAndReaderAreTheV3DOnes) {
  EXPECT_NE(dynamic_cast<TVantrelV3DExporter*>(TVantrelExporter::GetExporter(".v3d")), nullptr);
  EXPECT_EQ(TVantrelExporter::GetExporter(".V3D"), nullptr);
  EXPECT_NE(dynamic_cast<TVantrelLoaderV3D*>(TVantrelLoader::GetLoaderByExtension(".V3D")), nullptr);
  EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".v3d "), nullptr);
  // Units that start again register again without a duplicate.
  FinalizeUnits();
  InitializeUnits();
  EXPECT_NE(TVantrelLoader::GetLoaderByExtension(".v3d"), nullptr);
}

// A definition whose JSON cannot be made.
class TFailingModelDef : public TModelDef {
public:
  std::unique_ptr<TJSONObject> ToJSON() const override { throw EConvertError("NaN cannot be written"); }
};

// Saving to a file: the whole options set, and a failed save over a good file leaves it alone.
TEST_F(V3DTest, FileSaveIsAtomic) {
  const vtest::TScratchFolder scratch("v3d_save");
  const std::filesystem::path folder = scratch.Path();
  const std::string file = scratch.File("m.v3d");
  TVantrelV3DExporter::SaveModelDefToFile(FDef.get(), file, TVantrelV3DFormat::BSONFormat, {Zipped});
  const TBytes good = TFile::ReadAllBytes(file);
  EXPECT_EQ(good[24], 0);
  EXPECT_EQ(good[28], 0x02);
  EXPECT_EQ(DefinitionText(*Load(good)), Expected());

  TOwned<TFailingModelDef> failing = MakeOwned<TFailingModelDef>();
  TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
  EXPECT_EQ(ClassAndErrorOf([&] { exporter->SaveToFile(failing.get(), file); }),
            "EConvertError: NaN cannot be written");
  EXPECT_EQ(TFile::ReadAllBytes(file), good);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1); // no temporary left
}

// A .v3d stores each picture by its path from the file's folder (by its bare name when it lies
// elsewhere) and finds it from the file it is read from: where it was saved, and in a copy made
// with its folders, it draws its own picture whatever the working folder holds (here a picture of
// another colour under every name tried). Names other writers store (an absolute name of a gone
// folder, folders the copy does not keep) are found beside the file by their bare name. A copy
// without its pictures names the stored name and every folder looked in.
TEST_F(V3DTest, PicturesBesideTheModelFileTravelWithIt) {
  namespace fs = std::filesystem;
  const vtest::TScratchFolder scratch("v3d_pictures");
  const fs::path root = scratch.Path();
  const fs::path made = root / "made", moved = root / "moved", alone = root / "alone", decoy = root / "decoy";
  const fs::path working = fs::current_path();
  const rtl::TScopeExit restore([&] {
    fs::current_path(working);
  });
  constexpr TAlphaColor Own = 0xFF336699, Other = 0xFFCC0000;
  auto paint = [](const fs::path& AFile, TAlphaColor AColor) {
    fs::create_directories(AFile.parent_path());
    ui::TBitmap picture(2, 2);
    picture.Clear(AColor);
    picture.SaveToFile(AFile.string());
  };
  const struct {
    const char* Name;
    // Where the picture lies, from the model's folder, when the model is saved and in the copy.
    std::string Picture, Copied;
    // The name the file stores: as the save writes it, or (Written empty) rewritten to Stored.
    std::string Written, Stored;
    // The folders a copy without the picture looks in, from its folder.
    std::vector<std::string> Folders;
  } cases[] = {
      {"beside the file", "wood.png", "wood.png", "wood.png", "", {""}},
      {"in a sub-folder", "pictures/pier.png", "pictures/pier.png", "pictures/pier.png", "", {"pictures/", ""}},
      {"an absolute name of a gone folder", "wood.png", "wood.png", "wood.png", (root / "gone" / "wood.png").string(),
       {""}},
      {"folders the copy does not keep", "textures/wood.png", "wood.png", "textures/wood.png", "", {"textures/", ""}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    fs::current_path(working);
    fs::remove_all(root);
    paint(made / row.Picture, Own);
    paint(moved / row.Copied, Own);
    for (const std::string& name : {row.Picture, row.Copied, std::string("wood.png"), std::string("pier.png")})
      paint(decoy / name, Other);
    fs::create_directories(alone);
    fs::current_path(made);
    {
      TOwned<TModelDef> model = MakeOwned<TModelDef>();
      auto* material = New<TMaterialDef>(model.get(), std::string("Wood"));
      auto* asset = TVantrelTextureAsset::Create(nullptr);
      asset->ImportFromFile(row.Picture, {});
      material->AddTexture(TColorChannelDef::Diffuse, asset, true);
      TVantrelV3DExporter::SaveModelDefToFile(model.get(), "m.v3d", TVantrelV3DFormat::JSONFormat, {});
    }
    std::string text = TFile::ReadAllText((made / "m.v3d").string());
    const std::string written = "\"" + TNetEncoding::URL().Encode(row.Written) + "\"";
    ASSERT_NE(text.find("\"Filename\":" + written), std::string::npos) << text;
    if (!row.Stored.empty()) {
      const std::string stored = "\"" + TNetEncoding::URL().Encode(row.Stored) + "\"";
      for (size_t at; (at = text.find(written)) != std::string::npos;)
        text.replace(at, written.size(), stored);
      TFile::WriteAllText((made / "m.v3d").string(), text);
    }
    fs::copy_file(made / "m.v3d", moved / "m.v3d");
    fs::copy_file(made / "m.v3d", alone / "m.v3d");
    fs::current_path(decoy);

    for (const fs::path& folder : {made, moved}) {
      SCOPED_TRACE(folder.string());
      TOwned<TModelDef> loaded(TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, (folder / "m.v3d").string()));
      TBitmapInstance instance;
      EXPECT_EQ(ClassAndErrorOf([&] {
                  instance = loaded->GetMaterial("Wood")->GetTexture(TColorChannelDef::Diffuse)->GetAssetBitmapInstance(true);
                }),
                "no exception");
      ASSERT_TRUE(instance);
      ui::TBitmapData data;
      ASSERT_TRUE(instance.Bitmap->Map(ui::TMapAccess::Read, data));
      EXPECT_EQ(data.GetPixel(0, 0), Own);
      instance.Bitmap->Unmap(data);
    }
    std::string folders;
    for (const std::string& folder : row.Folders)
      folders += (folders.empty() ? "" : ", ") + (alone / "").string() + folder;
    TOwned<TModelDef> lonely(TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, (alone / "m.v3d").string()));
    EXPECT_EQ(ClassAndErrorOf([&] {
                lonely->GetMaterial("Wood")->GetTexture(TColorChannelDef::Diffuse)->GetAssetBitmapInstance(true);
              }),
              "Exception: failed to request bitmap instance of texture asset - texture was not loaded physically "
              "yet: picture \"" +
                  (row.Stored.empty() ? row.Written : row.Stored) + "\" looked for in " + folders);
  }
}

TEST(V3DJsonTest, BuilderGrowthAndBeautifier) {
  TLargeStringBuilder builder;
  builder.Append(std::string(5000, 'a'));
  EXPECT_EQ(builder.Capacity(), 8192);
  builder.Append(std::string(4000, 'b'));
  EXPECT_EQ(builder.Capacity(), 20480);
  EXPECT_EQ(builder.Size(), 9000);
  EXPECT_EQ(builder.ToString(), std::string(5000, 'a') + std::string(4000, 'b'));
  builder.Clear();
  EXPECT_EQ(builder.Capacity(), 0);
  EXPECT_EQ(builder.Data(), nullptr);
  builder.Append("c");
  EXPECT_EQ(builder.ToString(), "c");

  std::unique_ptr<TJSONValue> value =
      TJSONValue::ParseJSONValue(R"({"a":[1,{}],"b":"ü","c":1.50,"d":1E3})", true);
  EXPECT_EQ(BeautifyJson(dynamic_cast<TJSONObject&>(*value)),
            "{\n    \"a\": [\n        1,\n        {}\n    ],\n    \"b\": \"ü\",\n    \"c\": 1.5,\n    \"d\": "
            "1000\n}");
}

TEST(V3DHeaderTest, ShortReadLeavesTheHeaderAlone) {
  TVantrelV3DHeader header = TVantrelV3DHeader::Create(true, TVantrelV3DFormat::BSONFormat);
  const TVantrelV3DHeader copy = header;
  TBytesStream stream(TBytes(31, 0xAB));
  EXPECT_THROW(header.ReadFrom(stream), EReadError);
  EXPECT_EQ(std::memcmp(&header, &copy, sizeof(header)), 0);
  EXPECT_EQ(header.GetOptions(), TOpts{Zipped});
}

const std::filesystem::path& SeedFolder() {
  static const std::filesystem::path folder =
      std::filesystem::path(VANTREL_SOURCE_ROOT) / "fuzz/corpus/v3d_read";
  return folder;
}

// The fuzz seeds are real files: each but the bare header, the cut one and the one nested past the
// parser's depth loads. Most come from the writer below; "dense_body" (made with python's zlib)
// holds an object padded with 8 MiB of blanks, deflated as densely as deflate packs anything;
// "header_cut_short" is the first 20 bytes of "header_only"; "light_under_a_listed_camera",
// "indices_above_2_to_31", "material_normal_intensity_zero" and "nested_past_the_parser" (2,048
// "Children" levels around an empty object) are hand-made plain JSON bodies.
TEST_F(V3DTest, FuzzSeedsLoad) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SeedFolder())) {
    SCOPED_TRACE(entry.path().filename().string());
    const TBytes bytes = TFile::ReadAllBytes(entry.path().string());
    if (entry.path().filename() == "header_only")
      EXPECT_EQ(
          ClassAndErrorOf([&] { Load(bytes); }),
          "Exception: failed to read json data: Unexpected end of JSON text at line 1, column 1 (offset 0)");
    else if (entry.path().filename() == "header_cut_short")
      EXPECT_EQ(ClassAndErrorOf([&] { Load(bytes); }),
                "EReadError: The header of V3D file \"m.v3d\" is cut short: a header has 32 bytes");
    else if (entry.path().filename() == "nested_past_the_parser")
      EXPECT_EQ(ClassAndErrorOf([&] { Load(bytes); }),
                "Exception: failed to read json data: Nesting deeper than 4096 levels at line 1, column 26625 "
                "(offset 26624)");
    else
      EXPECT_NE(Load(bytes), nullptr);
    ++count;
  }
  EXPECT_EQ(count, 15);
}

// Writes the fuzz seeds from the fixture with the exporter. Run it by hand after a format change:
// test_lib_formats_v3d --gtest_filter='*WriteFuzzSeeds' --gtest_also_run_disabled_tests
TEST_F(V3DTest, DISABLED_WriteFuzzSeeds) {
  auto write = [](const std::string& AName, const TBytes& ABytes) {
    TFile::WriteAllBytes((SeedFolder() / AName).string(), ABytes);
  };
  write("json_compact", Save(TVantrelV3DFormat::JSONFormat, {}));
  write("json_beautified", Save(TVantrelV3DFormat::JSONFormat, {Beautified}));
  write("bson", Save(TVantrelV3DFormat::BSONFormat, {}));
  write("bson_zipped", Save(TVantrelV3DFormat::BSONFormat, {Zipped}));
  write("json_zipped", Save(TVantrelV3DFormat::JSONFormat, {Zipped}));
  const TBytes plain = Save(TVantrelV3DFormat::JSONFormat, {});
  TBytes gzipped(plain.begin(), plain.begin() + 32);
  gzipped[28] = 0x02;
  const TBytes body = ZCompress(std::span(plain).subspan(32), TZCompressionLevel::clDefault, ZGzip);
  gzipped.insert(gzipped.end(), body.begin(), body.end());
  write("json_gzip", gzipped);
  write("header_only", TBytes(plain.begin(), plain.begin() + 32));
  TOwned<TModelDef> empty = MakeOwned<TModelDef>();
  empty->SetId("Empty");
  TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
  exporter->SetOptions({});
  write("empty_model", Save(*exporter, empty.get()));
}

} // namespace
} // namespace vantrel
