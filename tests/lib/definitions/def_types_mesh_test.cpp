/*
 * Checks the mesh definition types with gtest. It covers vertex keys and vertex records (their
 * hashes, tolerant equality and JSON form), index maps and per-vertex joint lists. It then builds
 * mesh definitions in code, writes them to JSON and reads them back, including malformed or
 * oversized input and the conversion of number texts to floats and to 16- or 32-bit indices. Tests
 * that create definitions use the MeshDefs fixture, which sets up the definition types before each
 * test and tears them down after. MemberText and MessageOfCaught reduce JSON members and thrown
 * errors to strings, so expectations compare plain text.
 */
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <cstdio>
#include <cmath>
#include <charconv>
#include <string>
#include <vector>

#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "gl/egl_context.h"
#include "gl/names.h"
#include "rtl/exceptions.h"
#include "support/json_object.h"

namespace {

using namespace vantrel;

using vtest::MemberNames;
using vtest::ParseObject;

// Returns the member's JSON text, where a string keeps its quotes (a string member reads as
// "\"x\""), or "(missing)" when the object has no such member. An absent member then fails the
// comparison with a readable value instead of dereferencing null.
std::string MemberText(const TJSONObject& AObject, std::string_view AName) {
  const TJSONValue* value = AObject.GetValue(AName);
  return value ? value->ToString() : "(missing)";
}

// Runs the action and returns the message of an exception of type E thrown from it, or "(none)"
// when the action returns normally. Exceptions of other types are not caught and reach gtest. E
// must be given explicitly; F is deduced from the lambda.
template <class E, class F> std::string MessageOfCaught(F&& AAction) {
  try {
    AAction();
  } catch (const E& error) {
    return error.Message();
  }
  return "(none)";
}

// Only tests that build definitions need the type registry, so the record tests below use plain
// TEST and skip this fixture.
class MeshDefs : public ::testing::Test {
protected:
  // Paired with TearDown: every TEST_F runs between InitializeDefTypes and FinalizeDefTypes.
  void SetUp() override { InitializeDefTypes(); }
  void TearDown() override { FinalizeDefTypes(); }
};

// ---- records ----

TEST(VertexID, HashFoldsCapitalsAndShiftsWithoutRotation) {
  // The same value for "abc" and "ABC" shows that letters are folded to one case before hashing.
  EXPECT_EQ(VertexKeyTextHash("abc"), 0x310460u);
  EXPECT_EQ(VertexKeyTextHash("ABC"), 0x310460u);
  // Matches the key built below: each of the five fields followed by ";".
  EXPECT_EQ(VertexKeyTextHash("1;2;3;4;5;"), 0x00C353D4B5DF53F4ull);

  TVertexID id;
  // The comma operator runs these assignments left to right, like separate statements.
  id.Position = 1, id.Normal = 2, id.Binormal = 3, id.Tangent = 4, id.SmoothGroup = 5;
  // With no texture or colour entries the key ends with the fifth ";".
  EXPECT_EQ(id.GetHash(), 0x00C353D4B5DF53F4ull);
  // Count decides how many texture entries join the key: with Count 1 the key gains "7;", as the
  // next expectation spells out.
  id.Textures.Count = 1;
  id.Textures.Indices[0] = 7;
  const uint64_t oneTexture = id.GetHash();
  EXPECT_EQ(oneTexture, VertexKeyTextHash("1;2;3;4;5;7;"));
  // A stored entry past Count must not change the hash.
  id.Textures.Indices[1] = 99; // beyond Count
  EXPECT_EQ(id.GetHash(), oneTexture);
  // Counts from files are clamped to the arrays, so nothing reads past them.
  id.Textures.Count = 40;
  id.Colors.Count = 40;
  // With both counts at 40, the entries up to the array size enter the key, including the 99 in
  // slot 1, so the hash differs from the one-texture key.
  EXPECT_NE(id.GetHash(), oneTexture);
  // A negative count acts like zero, so the hash falls back to the plain five-field key.
  id.Textures.Count = -3;
  id.Colors.Count = -1;
  EXPECT_EQ(id.GetHash(), 0x00C353D4B5DF53F4ull);
}

// Known baseline vertex with one tex coord and one colour. Each case below changes a single field
// of a fresh copy and compares it with this baseline.
TVertexData SampleVertex() {
  TVertexData vertex;
  vertex.Position = {1, 2, 3};
  vertex.Normal = {0, 0, 1};
  vertex.Binormal = {0, 1, 0};
  vertex.Tangent = {1, 0, 0};
  vertex.TexCoords = {{0.5f, 0.25f}};
  vertex.Colors = {{1, 0, 0, 1}};
  vertex.SmoothGroup = 7;
  return vertex;
}

TEST(VertexData, HashCoversTwoTexCoordsTwoColoursGroupAndFlags) {
  TVertexData vertex = SampleVertex();
  EXPECT_EQ(vertex.GetHash(), 0x2D2FB3ACu);
  // Including a flag changes the hash, so flags take part in it.
  vertex.Flags.Include(TVertexDataFlag::CalcNormals);
  EXPECT_EQ(vertex.GetHash(), 0x2C9A4EB1u);

  TVertexData three = SampleVertex();
  // Only the first two tex coords enter the hash, so two vertices that differ only in the third
  // hash alike.
  three.TexCoords = {{0.5f, 0.25f}, {0.1f, 0.2f}, {0.3f, 0.4f}};
  TVertexData otherThird = three;
  otherThird.TexCoords[2] = {0.9f, 0.9f};
  EXPECT_EQ(three.GetHash(), otherThird.GetHash());
  TVertexData alpha = SampleVertex();
  // The alpha channel takes part in the colour hash.
  alpha.Colors[0].A = 0.5f;
  EXPECT_NE(alpha.GetHash(), SampleVertex().GetHash());
}

TEST(VertexData, EqualsUsesItsThreeTolerances) {
  // Each case names a tolerance: positions and other vectors within 0.0001 absolute, tex coords
  // relative, colours within 1.5e-5. For example, 0.5 * (1 + 1e-6) differs from 0.5 by 5e-7 and
  // still counts as equal, while 0.5 * (1 + 1e-5) differs by 5e-6 and does not.
  struct TCase {
    const char* Name;
    void (*Change)(TVertexData&);
    bool Equal;
  };
  const TCase cases[] = {
      {"position within 0.0001", [](TVertexData& V) { V.Position.X += 0.00005f; }, true},
      {"position beyond 0.0001", [](TVertexData& V) { V.Position.X += 0.0002f; }, false},
      {"tangent beyond 0.0001", [](TVertexData& V) { V.Tangent.Z = 0.001f; }, false},
      {"tex coord relative 1e-6", [](TVertexData& V) { V.TexCoords[0].X = 0.5f * (1 + 1e-6f); }, true},
      {"tex coord relative 1e-5", [](TVertexData& V) { V.TexCoords[0].X = 0.5f * (1 + 1e-5f); }, false},
      {"colour within 1.5e-5", [](TVertexData& V) { V.Colors[0].G = 1e-5f; }, true},
      {"colour beyond 1.5e-5", [](TVertexData& V) { V.Colors[0].G = 3e-5f; }, false},
      {"smooth group", [](TVertexData& V) { V.SmoothGroup = 8; }, false},
      {"flags", [](TVertexData& V) { V.Flags.Include(TVertexDataFlag::CalcTangents); }, false},
      {"texture count", [](TVertexData& V) { V.TexCoords.push_back({}); }, false},
      {"colour count", [](TVertexData& V) { V.Colors.clear(); }, false},
  };
  // Every case is checked in both directions, so Equals must give the same answer whichever vertex
  // is the receiver.
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TVertexData changed = SampleVertex();
    test.Change(changed);
    EXPECT_EQ(SampleVertex().Equals(changed), test.Equal);
    EXPECT_EQ(changed.Equals(SampleVertex()), test.Equal);
  }
}

TEST(VertexData, JsonRoundTripAndRequiredMembers) {
  const TVertexData vertex = SampleVertex();
  TVertexData read;
  // A vertex written by ToJSON and read by FromJSON must compare equal to the original within the
  // tolerances.
  read.FromJSON(*vertex.ToJSON());
  EXPECT_TRUE(read.Equals(vertex));
  // Members come out in this fixed order. The sample has no flags set, and no Flags member
  // appears.
  EXPECT_EQ(MemberNames(*vertex.ToJSON()),
            (std::vector<std::string>{"Position", "Normal", "Binormal", "Tangent", "TexCoords", "Colors",
                                      "SmoothGroup"}));

  // Required members are checked in the order Position, Normal, Binormal, Tangent, SmoothGroup,
  // and the first one missing names the error. An empty string counts as present for the vectors.
  // TexCoords and Colors may be absent. A SmoothGroup given as the string "3" is refused as an
  // invalid value rather than converted.
  const struct {
    const char* Json;
    const char* Message;
  } failures[] = {
      {R"({})", "failed to load vertexdata from json - position not found"},
      {R"({"Position": "0 0 0", "Binormal": "", "Tangent": ""})", "failed to load vertexdata from json - normal not found"},
      {R"({"Position": "", "Normal": "", "Tangent": ""})", "failed to load vertexdata from json - binormal not found"},
      {R"({"Position": "", "Normal": "", "Binormal": ""})", "failed to load vertexdata from json - tangent not found"},
      {R"({"Position": "", "Normal": "", "Binormal": "", "Tangent": ""})",
       "failed to load vertexdata from json - smoothgroup not found"},
      {R"({"Position": "", "Normal": "", "Binormal": "", "Tangent": "", "SmoothGroup": "3"})",
       "failed to load vertexdata from json - smoothgroup contains invalid value"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.Json);
    TVertexData target;
    EXPECT_EQ(MessageOfCaught<Exception>([&] { target.FromJSON(*ParseObject(failure.Json)); }),
              failure.Message);
  }
  TVertexData target;
  // TexCoords given as a string instead of an array fails with EInvalidCast, not with a
  // message-bearing load error.
  EXPECT_THROW(target.FromJSON(*ParseObject(
                   R"({"Position": "", "Normal": "", "Binormal": "", "Tangent": "", "TexCoords": "1 2", "SmoothGroup": 1})")),
               EInvalidCast);
}

TEST(VertexRecords, IndexMapAndJoints) {
  TVertexIndexMap map;
  // Adding the same pair twice keeps one entry. A new value for the same key is appended after the
  // existing ones.
  map.AddIndex(5, 9);
  map.AddIndex(5, 9);
  EXPECT_EQ(map.Items(5u), (std::vector<uint32_t>{9}));
  map.AddIndex(5, 12);
  EXPECT_EQ(map.Items(5u), (std::vector<uint32_t>{9, 12}));

  TVertexJoints joints = TVertexJoints::Create(3);
  // The 17 bytes give 17 distinct addresses that stand for 17 different joints.
  std::vector<char> storage(17);
  auto* first = reinterpret_cast<TJointDef*>(&storage[0]);
  joints.Add(first, 0.25f);
  // Adding a joint that is already present keeps the first weight, 0.25, and does not raise the
  // count.
  joints.Add(first, 0.75f);
  EXPECT_EQ(joints.JointsCount, 1);
  EXPECT_EQ(joints.WeightsArray[0], 0.25f);
  // Fills the list to 16 joints. The 17th address is refused with the message below, and the count
  // stays at 16.
  for (int i = 1; i < 16; ++i)
    joints.Add(reinterpret_cast<TJointDef*>(&storage[size_t(i)]), 0.1f);
  EXPECT_EQ(
      MessageOfCaught<Exception>([&] { joints.Add(reinterpret_cast<TJointDef*>(&storage[16]), 1); }),
      "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single "
      "vertex");
  EXPECT_EQ(joints.JointsCount, 16);
  // Free empties the list, so the count returns to zero and the earlier joint is no longer found.
  joints.Free();
  EXPECT_EQ(joints.JointsCount, 0);
  EXPECT_FALSE(joints.JointExists(first));
}

// ---- definitions: sources ----

TEST_F(MeshDefs, AddingVerticesAndIndices) {
  auto mesh = MakeOwned<TMeshDef>();
  // Adding a count of zero from an empty list creates no vertex source at all.
  mesh->AddVertices({}, 0, 0);
  EXPECT_EQ(mesh->GetVertexSource(), nullptr);

  TVertexData vertex = SampleVertex();
  vertex.TexCoords = {{0.1f, 0.2f}, {0.3f, 0.4f}};
  vertex.Colors = {{0, 0, 1, 1}};
  mesh->AddVertices({vertex, vertex}, 0, 2);
  // The format is derived from the data. Two tex coords give TexCoord0 and TexCoord1, the float
  // colour gives ColorF0, and the entries follow the order Vertex, Normal, colours, tex coords,
  // BiNormal, Tangent.
  EXPECT_EQ(VertexFormatsToString(mesh->GetVertexFormat()), "Vertex,Normal,ColorF0,TexCoord0,TexCoord1,BiNormal,Tangent");
  ASSERT_NE(mesh->GetVertexSource(), nullptr);
  // The first argument selects the colour or tex-coord set and the second the vertex. Here that is
  // colour 0 of vertex 1, and below tex coord set 1 of vertex 0.
  EXPECT_EQ(mesh->GetVertexSource()->GetColorF(0, 1), (TAlphaColorF{0, 0, 1, 1}));
  EXPECT_EQ(mesh->GetVertexSource()->GetTexCoord(1, 0), (TPointF{0.3f, 0.4f}));
  // Append keeps the two vertices already present and adds one, giving three.
  mesh->AppendVertices({vertex}, 0, 1);
  EXPECT_EQ(mesh->GetVertexSource()->Length(), 3);

  auto indexed = MakeOwned<TMeshDef>();
  indexed->CreateIndexSource(TIndexFormat::UInt16);
  // The last argument is subtracted from each value: 3, 4, 5 minus 3 become 0, 1, 2, and the
  // appended 6, 7, 8 become 3, 4, 5.
  indexed->AddIndices(std::vector<uint32_t>{3, 4, 5}, 0, 3, 3);
  indexed->AppendIndices(std::vector<uint32_t>{6, 7, 8}, 0, 3, 3);
  const TIndexBuffer& indices = *indexed->GetIndexSource();
  ASSERT_EQ(indices.Length(), 6);
  for (int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(indices.GetIndices(i), uint32_t(i));
  // Triangles are flattened into three indices each and shifted the same way: 7, 8, 9 minus 1 give
  // 6, 7, 8 at positions 6 to 8.
  indexed->AppendIndices(std::vector<TTriangleIndex>{{7, 8, 9}}, 0, 1, 1);
  EXPECT_EQ(indexed->GetIndexSource()->GetIndices(8), 8u);
}

TEST_F(MeshDefs, BoxIncludesTransformButRawBoxDoesNot) {
  auto mesh = MakeOwned<TMeshDef>();
  mesh->CreateVertexSource(TCustomMeshDef::DefaultVertexFormat());
  // The new vertices start at the origin, so vertex 0 supplies the box's minimum and vertex 1 its
  // maximum.
  mesh->GetVertexSource()->SetLength(2);
  mesh->GetVertexSource()->SetVertices(1, {1, 1, 1});
  mesh->SetTransform(TMatrix3D::CreateTranslation({10, 0, 0}));
  // Called after the vertex and transform changes and before the boxes are read.
  mesh->BoundingBoxChanged();
  // The translation moves the raw box from 0..1 to 10..11 on X only. The raw box below keeps the
  // untransformed extent.
  EXPECT_EQ(mesh->GetBoundingBox(), (TBoundingBox{10, 0, 0, 11, 1, 1}));
  EXPECT_EQ(mesh->GetRawBoundingBox(), (TBoundingBox{0, 0, 0, 1, 1, 1}));
}

// ---- definitions: JSON ----

TEST_F(MeshDefs, NewDefinitionWritesEveryMemberInOrder) {
  auto mesh = MakeOwned<TMeshDef>();
  mesh->SetId("m");
  const auto json = mesh->ToJSON();
  // A new definition writes every member even when it is empty, in this fixed order.
  EXPECT_EQ(MemberNames(*json),
            (std::vector<std::string>{"Type", "Id", "Owner", "Properties", "Transform", "IsStatic", "VertexFormat",
                                      "VertexCount", "VerticesDataType", "Vertices", "IndexFormat", "IndexCount",
                                      "IndicesDataType", "Indices", "VertexIndexMap", "FaceOrientation", "Material",
                                      "Instances"}));
  EXPECT_EQ(MemberText(*json, "Type"), "\"Vantrel.DefTypes.TMeshDef\"");
  EXPECT_EQ(MemberText(*json, "VertexFormat"), "\"Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent\"");
  EXPECT_EQ(MemberText(*json, "VertexCount"), "0");
  EXPECT_EQ(MemberText(*json, "Vertices"), "{}");
  EXPECT_EQ(MemberText(*json, "IndexFormat"), "1");
  EXPECT_EQ(MemberText(*json, "Indices"), "[]");
  EXPECT_EQ(MemberText(*json, "VertexIndexMap"), "{}");
  EXPECT_EQ(MemberText(*json, "FaceOrientation"), "0");
  EXPECT_EQ(MemberText(*json, "Material"), "null");
  EXPECT_EQ(MemberText(*json, "Instances"), "[]");

  auto read = MakeOwned<TMeshDef>();
  // Reading back a definition with VertexCount 0 and no indices creates neither a vertex nor an
  // index source.
  read->FromJSON(nullptr, *json);
  EXPECT_EQ(read->GetVertexSource(), nullptr);
  EXPECT_EQ(read->GetIndexSource(), nullptr);
}

// The round-trip fixture: every kind of member, a child mesh and a vertex group.
TOwned<TMeshDef> RoundTripFixture() {
  auto mesh = MakeOwned<TMeshDef>();
  mesh->SetId("fixture");
  // Mixes a byte colour (Color0) with a float colour (ColorF1) and two tex-coord sets, so every
  // member kind is written.
  const TVertexFormats format{TVertexFormat::Vertex,    TVertexFormat::Normal,    TVertexFormat::Color0,
                              TVertexFormat::TexCoord0, TVertexFormat::TexCoord1, TVertexFormat::BiNormal,
                              TVertexFormat::Tangent,   TVertexFormat::ColorF1};
  mesh->CreateVertexSource(format);
  TVertexBuffer& vertices = *mesh->GetVertexSource();
  vertices.SetLength(5);
  for (int32_t i = 0; i < 5; ++i) {
    const float f = float(i) + 0.1f;
    // Values such as 1e-7 * f, 1.0f / 3 and f * 1e5 need every bit of the float. The round trip
    // below checks that the text form keeps them exactly.
    vertices.SetVertices(i, {f, -f / 3, 1e-7f * f});
    vertices.SetNormals(i, {0.6f, 0.8f, f / 7});
    vertices.SetBiNormals(i, {1.0f / 3, 0, -f});
    vertices.SetTangents(i, {f * 1e5f, 2, 3});
    vertices.SetTexCoord(0, i, {f / 9, 0.3f});
    vertices.SetTexCoord(1, i, {-f, 0.7f});
    // Gives each vertex a distinct byte colour, so a shifted or swapped vertex would show.
    vertices.SetColor(0, i, 0xFF102030u + uint32_t(i));
    vertices.SetColorF(1, i, {1, 0.5f, 0.25f, 1});
  }
  mesh->CreateIndexSource(TIndexFormat::UInt16);
  // Nine indices form three triangles. An offset of 0 keeps the values as given.
  mesh->AddIndices(std::vector<uint32_t>{0, 1, 2, 2, 3, 4, 4, 0, 2}, 0, 9, 0);
  TVertexIndexMap map;
  // Key 7 holds two indices in insertion order, and key 2 holds one.
  map.AddIndex(7, 0);
  map.AddIndex(7, 3);
  map.AddIndex(2, 1);
  mesh->AddVertexIndexMap(map, 0);
  for (int i = 0; i < 2; ++i) {
    // Each instance is constructed with the mesh as its owner. After reading, GetMeshRef must
    // point at the definition that read it.
    auto* instance = New<TMeshInstanceDef>(mesh.get());
    instance->SetId("instance" + std::to_string(i));
    instance->Position = {float(i), 2, 3};
    instance->Scale = {1, 1, 1};
    mesh->GetInstances().Add(instance);
  }
  auto* material = New<TMaterialRefDef>();
  material->SetId("steel");
  mesh->SetMaterial(material);
  // The child polygon mesh is added before the group, so the group is child 1 after reading.
  auto* child = New<TMeshDef>(mesh.get());
  child->SetId("child");
  child->AddPolygon(T3DPolygon{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  mesh->AddMesh(child);
  auto* group = New<TVertexGroupDef>(mesh.get());
  group->SetId("group");
  // The group's indices point into the parent's vertices. After reading, the group shares the
  // parent's vertex source.
  group->AddIndices(std::vector<uint32_t>{2, 3, 4}, 0, 3, 0);
  mesh->AddMesh(group);
  return mesh;
}

TEST_F(MeshDefs, RoundTripIsByteIdenticalAndBitExact) {
  const auto mesh = RoundTripFixture();
  // A vertex-group child makes the mesh render by vertex groups, and this must survive the round
  // trip.
  EXPECT_TRUE(mesh->GetRenderByVertexGroups());
  const std::string first = mesh->ToJSON()->ToString();
  auto read = MakeOwned<TMeshDef>();
  read->FromJSON(nullptr, *ParseObject(first));
  // Writing the read-back definition must reproduce the first text exactly, byte for byte.
  EXPECT_EQ(read->ToJSON()->ToString(), first);
  EXPECT_TRUE(read->GetRenderByVertexGroups());

  const TVertexBuffer& a = *mesh->GetVertexSource();
  const TVertexBuffer& b = *read->GetVertexSource();
  ASSERT_EQ(b.Length(), 5);
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    using TBits = std::array<uint32_t, 3>;
    // Positions are compared as raw bits, so a sign change of zero or drift in the last bit of a
    // tiny Z value would fail where float equality might not.
    EXPECT_EQ(std::bit_cast<TBits>(b.GetVertices(i)), std::bit_cast<TBits>(a.GetVertices(i)));
    EXPECT_EQ(b.GetNormals(i), a.GetNormals(i));
    EXPECT_EQ(b.GetTangents(i), a.GetTangents(i));
    EXPECT_EQ(b.GetTexCoord(0, i), a.GetTexCoord(0, i));
    EXPECT_EQ(b.GetTexCoord(1, i), a.GetTexCoord(1, i));
    EXPECT_EQ(b.GetColor(0, i), a.GetColor(0, i));
    // Float colours are not written.
    EXPECT_EQ(b.GetColorF(1, i), (TAlphaColorF{}));
  }
  EXPECT_EQ(read->GetMaterial()->GetId(), "steel");
  EXPECT_EQ(read->GetInstances().Count(), 2);
  // Instances read from JSON are linked back to the reading definition, not to the one that wrote
  // them.
  EXPECT_EQ(read->GetInstances()[1]->GetMeshRef(), read.get());
  EXPECT_EQ(read->GetVertexIndexMap()->Items(7u), (std::vector<uint32_t>{0, 3}));
  const auto* group = dynamic_cast<TVertexGroupDef*>((*read->GetChildren())[1]);
  ASSERT_NE(group, nullptr);
  // The group reads no vertices of its own and uses the parent's vertex source.
  EXPECT_EQ(group->GetVertexSource(), read->GetVertexSource());
  EXPECT_EQ(group->GetIndexSource()->Format(), TIndexFormat::UInt16);
  EXPECT_EQ(group->GetIndexSource()->GetIndices(2), 4u);
  // A group writes its own empty vertex data, not its parent's.
  const auto groupJson = group->ToJSON();
  EXPECT_EQ(MemberText(*groupJson, "VertexCount"), "0");
  EXPECT_EQ(MemberText(*groupJson, "Vertices"), "{}");
}

// Each case either expects an exact error message or reports the lengths of the sources it read,
// with -1 meaning that no source was created.
TEST_F(MeshDefs, ReadTable) {
  struct TCase {
    const char* Name;
    const char* Json;
    const char* Error;        // expected message, or nullptr
    int32_t Vertices, Indices; // counts after reading, -1 for no source
  };
  // Short data is accepted only while the zero-filled buffer stays small. For example, 1000
  // Vertex-only vertices take 12000 bytes and read, while 100000 take 1,200,000 bytes and are
  // refused. 300000 indices of 4 bytes each (IndexFormat 1) are refused the same way.
  const TCase cases[] = {
      {"no format, indices without format", R"({"VertexCount": 1, "Vertices": "", "IndexCount": 3, "Indices": [0, 0, 0], "IndicesDataType": "Values"})",
       nullptr, 1, 3},
      {"zero vertices keep their indices", R"({"VertexCount": 0, "IndexCount": 3, "IndicesDataType": "Values", "Indices": [0, 1, 2], "VertexIndexMap": {"1": [0]}})",
       nullptr, -1, 3},
      {"vertices array as values", R"({"VertexFormat": "Vertex", "VertexCount": 2, "VerticesDataType": "Values", "Vertices": []})",
       "invalid json data type for \"Vertices\"", -1, -1},
      {"indices object as values", R"({"VertexFormat": "Vertex", "VertexCount": 1, "IndexCount": 1, "IndicesDataType": "Values", "Indices": {}})",
       "invalid json data type for \"Indices\"", -1, -1},
      {"map key", R"({"VertexFormat": "Vertex", "VertexCount": 1, "IndexCount": 1, "Indices": "", "VertexIndexMap": {"x": [1]}})",
       "unexpected value in VertexIndexMap - ordinal values expected, but \"x\" found", -1, -1},
      {"negative counts read as zero", R"({"VertexFormat": "Vertex", "VertexCount": -5, "Vertices": ""})", nullptr, -1, -1},
      {"index beyond the vertices reads", R"({"VertexFormat": "Vertex", "VertexCount": 3, "VerticesDataType": "Values", "Vertices": {}, "IndexCount": 3, "IndicesDataType": "Values", "Indices": [0, 1, 99]})",
       nullptr, 3, 3},
      // Counts are checked against the data present: short data reads as zeros up to 1 MiB of them.
      {"short data reads as zeros",
       R"({"VertexFormat": "Vertex", "VertexCount": 1000, "VerticesDataType": "Values", "Vertices": {"Positions": [1, 2, 3]}, "IndexCount": 1000, "IndicesDataType": "Values", "Indices": [0]})",
       nullptr, 1000, 1000},
      {"vertex count without values",
       R"({"VertexFormat": "Vertex,Normal", "VertexCount": 50000000, "VerticesDataType": "Values", "Vertices": {"Normals": [0, 0, 1]}})",
       "\"VertexCount\" 50000000 of mesh definition \"\" is beyond its data, which holds 1 vertices", -1, -1},
      {"vertex count without bytes", R"({"VertexFormat": "Vertex", "VertexCount": 100000, "Vertices": "1 2 3"})",
       "\"VertexCount\" 100000 of mesh definition \"\" is beyond its data, which holds 1 vertices", -1, -1},
      {"index count beyond its values", R"({"IndexCount": 1000000, "IndicesDataType": "Values", "Indices": [0]})",
       "\"IndexCount\" 1000000 of mesh definition \"\" is beyond its data, which holds 1 indices", -1, -1},
      {"index count beyond its bytes", R"({"IndexFormat": 1, "IndexCount": 300000, "Indices": "1 0 0 0"})",
       "\"IndexCount\" 300000 of mesh definition \"\" is beyond its data, which holds 1 indices", -1, -1},
      {"indices beyond the index count", R"({"IndexCount": 2, "IndicesDataType": "Values", "Indices": [0, 1, 2]})",
       "\"Indices\" of mesh definition \"\" holds 3 elements, more than \"IndexCount\" 2", -1, -1},
      {"positions beyond the vertex count",
       R"({"VertexFormat": "Vertex", "VertexCount": 1, "VerticesDataType": "Values", "Vertices": {"Positions": [1, 2, 3, 4, 5, 6]}})",
       "\"Positions\" of mesh definition \"\" holds 2 elements, more than \"VertexCount\" 1", -1, -1},
      // Valid JSON numbers a float cannot hold: the message says so rather than blame the text.
      {"position below the float range",
       R"({"VertexFormat": "Vertex", "VertexCount": 1, "VerticesDataType": "Values", "Vertices": {"Positions": [1e-50, 0, 0]}})",
       "'1e-50' is out of range for the type Single", -1, -1},
      {"position beyond the float range",
       R"({"VertexFormat": "Vertex", "VertexCount": 1, "VerticesDataType": "Values", "Vertices": {"Positions": [0, 1e39, 0]}})",
       "'1e39' is out of range for the type Single", -1, -1},
  };
  // Every case starts from a new definition, so a failure in one case cannot leave a source behind
  // for the next.
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    auto mesh = MakeOwned<TMeshDef>();
    const auto json = ParseObject(test.Json);
    if (test.Error) {
      EXPECT_EQ(MessageOfCaught<Exception>([&] { mesh->FromJSON(nullptr, *json); }), test.Error);
      continue;
    }
    mesh->FromJSON(nullptr, *json);
    EXPECT_EQ(mesh->GetVertexSource() ? mesh->GetVertexSource()->Length() : -1, test.Vertices);
    EXPECT_EQ(mesh->GetIndexSource() ? mesh->GetIndexSource()->Length() : -1, test.Indices);
  }
  auto mesh = MakeOwned<TMeshDef>();
  // Without IndexFormat the reader uses UInt16. The six bytes form three 16-bit values with the
  // low byte first: 1, 2, 3.
  mesh->FromJSON(nullptr, *ParseObject(R"({"VertexCount": 1, "Vertices": "", "IndexCount": 3, "Indices": "1 0 2 0 3 0"})"));
  EXPECT_TRUE(mesh->GetVertexFormat().IsEmpty());
  EXPECT_EQ(mesh->GetIndexSource()->Format(), TIndexFormat::UInt16);
  EXPECT_EQ(mesh->GetIndexSource()->GetIndices(2), 3u);
}

// Index values go straight into the buffer's bytes: every kind of number text reads as an integer
// does elsewhere, and a 16-bit buffer refuses what does not fit it rather than wrapping.
TEST_F(MeshDefs, IndexValuesReadIntoTheirFormat) {
  // Indices are always declared as 3, so a shorter value list leaves the remaining slots at zero.
  // The 32-bit "-1" case relies on this.
  struct TCase {
    const char* Name;
    int Format; // 0: UInt16, 1: UInt32
    const char* Values;
    std::vector<uint32_t> Expected; // empty when Error is set
    const char* Error;
  };
  // Fractions round to the nearest integer (3.5 to 4, 100.25 to 100). A negative value wraps in 32
  // bits but is refused in 16 bits, as is 65536.
  const TCase cases[] = {
      {"16-bit range ends", 0, "[0, 65535, 7]", {0, 65535, 7}, nullptr},
      {"16-bit overflow", 0, "[1, 65536]", {}, "Range check error"},
      {"32-bit long texts", 1, "[123456789, 2147483647, 0]", {123456789, 2147483647, 0}, nullptr},
      {"32-bit negative wraps", 1, "[-1]", {0xFFFFFFFFu}, nullptr},
      {"16-bit negative refused", 0, "[-1]", {}, "Range check error"},
      {"fraction texts round", 1, "[2.0, 3.5, 100.25]", {2, 4, 100}, nullptr},
      {"exponent texts are no integers", 1, "[1E2]", {}, "'1E2' is not a valid integer value"},
      {"a string element", 1, "[1, \"2\"]", {}, "Invalid class typecast"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string json = std::string(R"({"IndexFormat": )") + std::to_string(test.Format) +
                             R"(, "IndexCount": 3, "IndicesDataType": "Values", "Indices": )" + test.Values + "}";
    auto mesh = MakeOwned<TMeshDef>();
    const auto object = ParseObject(json);
    if (test.Error) {
      EXPECT_EQ(MessageOfCaught<Exception>([&] { mesh->FromJSON(nullptr, *object); }), test.Error);
      continue;
    }
    mesh->FromJSON(nullptr, *object);
    const TIndexBuffer& indices = *mesh->GetIndexSource();
    ASSERT_EQ(indices.Length(), 3);
    // Slots past the listed expectations must read zero, matching the zero fill of a short value
    // list.
    for (size_t k = 0; k < 3; ++k)
      EXPECT_EQ(indices.GetIndices(int32_t(k)), k < test.Expected.size() ? test.Expected[k] : 0u) << k;
  }
}

TEST_F(MeshDefs, ValuesAndBinaryVertexData) {
  auto mesh = MakeOwned<TMeshDef>();
  // Binary bytes land in the buffer's layout, float colours last: Vertex 0..11, Color0 12..15,
  // ColorF0 16..31. Extra bytes beyond the buffer are dropped.
  std::string bytes;
  // Writes the 40 bytes as decimal texts separated by spaces. The vertex occupies bytes 0 to 31,
  // so the last eight are dropped.
  for (int i = 0; i < 40; ++i)
    bytes += std::to_string(i == 12 ? 0x11 : i == 16 ? 0 : i == 19 ? 0x3F : i == 18 ? 0x80 : 0) + " ";
  mesh->FromJSON(nullptr, *ParseObject(R"({"VertexFormat": "Vertex,Color0,ColorF0", "VertexCount": 1, "Vertices": ")" +
                                       bytes + "\"}"));
  // Byte 12 is the first byte of Color0, and the other three are zero, so the colour reads as
  // 0x11.
  EXPECT_EQ(mesh->GetVertexSource()->GetColor(0, 0), 0x11u);
  // Bytes 16 to 19 hold ColorF0's red channel, which must read as 1.0.
  EXPECT_EQ(mesh->GetVertexSource()->GetColorF(0, 0).R, 1.0f);

  // Each call reads a fresh two-vertex definition from the given Vertices value.
  const auto read = [](std::string_view AVertices) {
    auto result = MakeOwned<TMeshDef>();
    result->FromJSON(nullptr, *ParseObject(R"({"VertexFormat": "Vertex,Color0", "VertexCount": 2, "VerticesDataType": "Values", "Vertices": )" +
                                           std::string(AVertices) + "}"));
    return result;
  };
  // Color0 values are read as unsigned 32-bit integers: 4278190335 is 0xFF0000FF.
  EXPECT_EQ(read(R"({"Color0": [4278190335, 0]})")->GetVertexSource()->GetColor(0, 0), 0xFF0000FFu);
  // Seven numbers are not a whole number of positions. Nine give three positions for a count of 2,
  // which fails with ERangeError. A string instead of an array fails with EInvalidCast.
  EXPECT_THROW(read(R"({"Positions": [1, 2, 3, 4, 5, 6, 7]})"), EArgumentOutOfRangeException);
  EXPECT_THROW(read(R"({"Positions": [1, 2, 3, 4, 5, 6, 7, 8, 9]})"), ERangeError);
  EXPECT_THROW(read(R"({"Positions": "1 2 3"})"), EInvalidCast);
  // Counts from files never allocate blindly.
  auto huge = MakeOwned<TMeshDef>();
  // A count near the 32-bit limit is refused before any buffer exists, so the definition keeps no
  // vertex source.
  EXPECT_THROW(huge->FromJSON(nullptr, *ParseObject(R"({"VertexFormat": "Vertex,Normal", "VertexCount": 2147483647, "Vertices": {}, "VerticesDataType": "Values"})")),
               EArgumentOutOfRangeException);
  EXPECT_EQ(huge->GetVertexSource(), nullptr);
}

// Vertex numbers are read to the same float as the general conversion gives, also for texts next
// to the midpoint between two floats, long digit runs, exponents and values out of the float range.
TEST_F(MeshDefs, VertexNumbersReadToTheNearestFloat) {
  // The fixed texts cover signed zero, exactness limits and long digit runs that must round rather
  // than truncate.
  std::vector<std::string> texts{"0",      "-0",        "0.0",    "1",         "-1.5",         "0.1",
                                 "1e-5",   "1.5E+3",    "1e22",   "1e23",      "1e-22",        "1e-23",
                                 "3.4e38", "123456789012345678901234", "0.000000000000000000000000001",
                                 "16777217", "0.30000001192092896", "1.0000000596046448", "1.00000005960464477539",
                                 "9007199254740993", "2.5e-3"};
  // A fixed seed keeps the generated texts the same on every run.
  std::mt19937 random(1211);
  std::uniform_real_distribution<float> value(-1000, 1000);
  char buffer[64];
  for (int i = 0; i < 3000; ++i) {
    // Every third value is scaled by 1e-6 to add small magnitudes.
    const float f = value(random) * (i % 3 == 0 ? 1e-6f : 1);
    // The library's own number text is included, next to nine-digit round-trip, shorter
    // eight-digit and long seventeen-digit forms.
    texts.push_back(std::string(TJSONNumber::Create(f)->Value()));
    for (const char* format : {"%.9g", "%.8g", "%.17g"}) {
      std::snprintf(buffer, sizeof buffer, format, double(f));
      texts.emplace_back(buffer);
    }
    // Texts around the midpoint to the next float up.
    const double midpoint = (double(f) + double(std::nextafter(f, 2000.0f))) / 2;
    for (const char* format : {"%.17g", "%.16g", "%.15g"}) {
      std::snprintf(buffer, sizeof buffer, format, midpoint);
      texts.emplace_back(buffer);
    }
  }
  std::string array;
  for (const std::string& text : texts)
    for (int k = 0; k < 3; ++k)
      array += (array.empty() ? "" : ",") + text;
  auto mesh = MakeOwned<TMeshDef>();
  mesh->FromJSON(nullptr, *ParseObject(R"({"VertexFormat": "Vertex", "VerticesDataType": "Values", "VertexCount": )" +
                                       std::to_string(texts.size()) + R"(, "Vertices": {"Positions": [)" + array +
                                       "]}}"));
  const TVertexBuffer& vertices = *mesh->GetVertexSource();
  for (size_t i = 0; i < texts.size(); ++i) {
    float expected = 0;
    const std::string& text = texts[i];
    // std::from_chars to float rounds to the nearest float, which serves as the reference value.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(result.ec, std::errc()) << text;
    // A bit comparison also separates -0 from 0.
    ASSERT_EQ(std::bit_cast<uint32_t>(vertices.GetVertices(int32_t(i)).X), std::bit_cast<uint32_t>(expected))
        << text;
  }
  // Beyond the float range (and below its smallest subnormal) the general conversion's error.
  for (const char* text : {"1e39", "1e-50", "-7.006492321624085e-46"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(mesh->FromJSON(nullptr, *ParseObject(std::string(R"({"VertexFormat": "Vertex", "VerticesDataType": "Values", "VertexCount": 1, "Vertices": {"Positions": [)") +
                                                      text + ", 0, 0]}}")),
                 EConvertError);
  }
}

TEST_F(MeshDefs, InstancesReadWithoutScaleGiveZeroScale) {
  auto mesh = MakeOwned<TMeshDef>();
  // The number 5 in the array is skipped, so only the two object entries become instances.
  mesh->FromJSON(nullptr, *ParseObject(R"({"Instances": [{"Id": "a", "Position": "1 2 3"}, 5, {"Id": "b"}]})"));
  ASSERT_EQ(mesh->GetInstances().Count(), 2);
  EXPECT_EQ(mesh->GetInstances()[0]->Position, (TPoint3D{1, 2, 3}));
  // A missing Scale member leaves the scale at zero, not at one.
  EXPECT_EQ(mesh->GetInstances()[0]->Scale, (TPoint3D{0, 0, 0}));
  // The mesh here has no Id, and the instance's MeshRef is written as an empty string.
  EXPECT_EQ(MemberText(*mesh->GetInstances()[0]->ToJSON(), "MeshRef"), "\"\"");
}

TEST_F(MeshDefs, DirtyHackKeepsTheVertexBufferObject) {
  TMeshData data(TCustomMeshDef::DefaultVertexFormat(), 4, 0);
  // Keeps the address of the vertex buffer object to show later that the call reuses it.
  TVertexBuffer* identity = &data.VertexBuffer();
  TVertexBuffer source({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 3);
  source.SetVertices(2, {1, 2, 3});
  TIndexBuffer indices(3, TIndexFormat::UInt32);
  indices.SetIndices(1, 2);
  // The call copies the source's format and contents into the existing vertex buffer object, so
  // references taken before it stay valid. The index buffer takes UInt32 and the given values.
  DirtyHackApplyMeshDataBuffers(&data, &source, &indices);
  EXPECT_EQ(&data.VertexBuffer(), identity);
  EXPECT_EQ(data.VertexBuffer().Format(), source.Format());
  EXPECT_EQ(data.VertexBuffer().GetVertices(2), (TPoint3D{1, 2, 3}));
  EXPECT_EQ(data.IndexBuffer().Format(), TIndexFormat::UInt32);
  EXPECT_EQ(data.IndexBuffer().GetIndices(1), 2u);
  // A null mesh data must be tolerated: the call has to return without throwing.
  DirtyHackApplyMeshDataBuffers(nullptr, &source, &indices);
}

// ---- the buffer link without a context ----

// While no context is current on this thread: an earlier test of the process may have made the
// process's context current here; it counts as current elsewhere (as when another thread took it)
// until the scope ends.
class TNoCurrentContext {
public:
  // Records whether a context was current before detaching it from this thread, so the destructor
  // knows whether to make it current again.
  TNoCurrentContext() : FWasCurrent(gl::IsContextCurrent()) { gl::SetContextThread(false); }
  // Restores the context only when one was current at construction, so scopes nested in other
  // tests leave the thread as they found it.
  ~TNoCurrentContext() {
    if (FWasCurrent)
      gl::MakeCurrent();
  }
  // Copying would restore the context twice, so copies are not allowed.
  TNoCurrentContext(const TNoCurrentContext&) = delete;
  TNoCurrentContext& operator=(const TNoCurrentContext&) = delete;

private:
  // True when a context was current on this thread at construction.
  bool FWasCurrent;
};

TEST_F(MeshDefs, StaticBuildsWaitForAContext) {
  // For the whole test no context is current on this thread, so static builds cannot run.
  const TNoCurrentContext noContext;
  auto mesh = MakeOwned<TMeshDef>();
  mesh->SetIsStatic(true);
  // Without vertex data, asking for a static mesh has no effect.
  EXPECT_FALSE(mesh->GetIsStatic()); // no data
  mesh->AddPolygon(T3DPolygon{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  mesh->SetIsStatic(true);
  EXPECT_TRUE(mesh->GetIsStatic());
  // With data but no context, the static build is only queued, and no buffer object exists yet.
  EXPECT_TRUE(mesh->IsBuildPending());
  EXPECT_EQ(mesh->GetBufferObject(), nullptr);
  // Completing the build needs a current context, so the request stays queued.
  mesh->CompletePendingBuild(); // still no context: nothing happens
  EXPECT_TRUE(mesh->IsBuildPending());
  // Clearing IsStatic drops the queued build.
  mesh->SetIsStatic(false);
  EXPECT_FALSE(mesh->IsBuildPending());
  // "IsStatic" is written but not read back.
  mesh->SetIsStatic(true);
  auto read = MakeOwned<TMeshDef>();
  read->FromJSON(nullptr, *mesh->ToJSON());
  // The reader ignores the written "IsStatic" member, so the new definition is not static.
  EXPECT_FALSE(read->GetIsStatic());
}

} // namespace
