/*
 * Builds the shared fixture model in code and turns models into bytes and text that tests can
 * compare. Fill writes one mesh's vertex buffer and 32-bit index buffer from parallel spans, and
 * FillCube lays out the cube's faces for it. MakeFixtureModel assembles the model from its cube
 * and child triangle, material, light, camera, metadata tag and animation. CompactV3DOf writes a
 * model through the V3D exporter into memory, and DefinitionText serialises a definition to its
 * JSON text.
 */
#include "support/model_fixture.h"

#include <array>

#include "definitions/Vantrel.V3D.Exporter.h"
#include "rtl/streams.h"

namespace vtest {

using namespace vantrel;

namespace {

// A mesh with the format {Vertex, Normal, TexCoord0} and the given data.
void Fill(TMeshDef& AMesh, std::span<const TPoint3D> APositions, std::span<const TPoint3D> ANormals,
          std::span<const TPointF> ATexCoords, std::span<const uint32_t> AIndices) {
  // ANormals and ATexCoords are indexed by each position's index, so each needs at least as many
  // entries as APositions.
  AMesh.CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
  TVertexBuffer& vertices = *AMesh.GetVertexSource();
  vertices.SetLength(static_cast<int32_t>(APositions.size()));
  for (size_t v = 0; v < APositions.size(); ++v) {
    const auto index = static_cast<int32_t>(v);
    vertices.SetVertices(index, APositions[v]);
    vertices.SetNormals(index, ANormals[v]);
    vertices.SetTexCoord(0, index, ATexCoords[v]);
  }
  // The index buffer always uses 32-bit indices, whatever the vertex count.
  AMesh.CreateIndexSource(TIndexFormat::UInt32);
  TIndexBuffer& indices = *AMesh.GetIndexSource();
  indices.SetLength(static_cast<int32_t>(AIndices.size()));
  for (size_t i = 0; i < AIndices.size(); ++i)
    indices.SetIndices(static_cast<int32_t>(i), AIndices[i]);
}

// Four corners per face, so each face has its own normal: 24 vertices, 36 indices.
void FillCube(TMeshDef& AMesh) {
  struct TFace {
    TPoint3D Normal, U, V;
  };
  // Each face holds its outward normal and two in-plane axes U and V. A corner sits at Normal*0.5
  // + U*u + V*v with u and v in {-0.5, 0.5}, so the cube spans -0.5 to 0.5 on each axis. For
  // example, the +X face's corner (0,0) gives u = v = -0.5 and the point (0.5, -0.5, 0.5).
  const std::array<TFace, 6> faces = {{
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
      {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
  }};
  const std::array<TPointF, 4> corners = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  std::vector<TPoint3D> positions, normals;
  std::vector<TPointF> texCoords;
  std::vector<uint32_t> indices;
  for (const TFace& face : faces) {
    const auto first = static_cast<uint32_t>(positions.size());
    for (const TPointF& corner : corners) {
      const float u = corner.X - 0.5f, v = corner.Y - 0.5f;
      positions.push_back(face.Normal * 0.5f + face.U * u + face.V * v);
      normals.push_back(face.Normal);
      texCoords.push_back(corner);
    }
    // Two triangles are built over the face's four new vertices. The third face starts at 8, which
    // gives 8,9,10,8,10,11.
    for (uint32_t offset : {0u, 1u, 2u, 0u, 2u, 3u})
      indices.push_back(first + offset);
  }
  Fill(AMesh, positions, normals, texCoords, indices);
}

} // namespace

TOwned<TModelDef> MakeFixtureModel() {
  TOwned<TModelDef> model = MakeOwned<TModelDef>();
  model->SetId("Fixture");
  // The material, cube, light and camera all take the model as their owner, while the child mesh
  // takes the cube.
  auto* material = New<TMaterialDef>(model.get(), std::string("CubeMaterial"));
  material->Diffuse = TAlphaColorF::Create(0.25f, 0.5f, 0.75f, 1);

  auto* cube = New<TMeshDef>(model.get());
  cube->SetId("Cube");
  FillCube(*cube);
  cube->SetMaterialReference(material);
  model->AddMesh(cube);

  // The child is one triangle in the plane z = 1, facing +Z. It is nested under the cube by
  // cube->AddMesh and is not added to the model directly.
  auto* child = New<TMeshDef>(cube);
  child->SetId(FixtureChildId);
  const std::array<TPoint3D, 3> positions = {{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}};
  const std::array<TPoint3D, 3> normals = {{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}};
  const std::array<TPointF, 3> texCoords = {{{0, 0}, {1, 0}, {0, 1}}};
  const std::array<uint32_t, 3> indices = {0, 1, 2};
  Fill(*child, positions, normals, texCoords, indices);
  child->SetMaterialReference(material);
  cube->AddMesh(child);

  // The light and the camera come from their class's CreateDef with the model as owner, not from
  // New.
  auto* light = static_cast<TLightDef*>(TLightDef::StaticClass().CreateDef(model.get()));
  light->SetId("Lamp");
  light->LightType = ui::TLightType::Point;
  light->Intensity = 250;
  auto* camera = static_cast<TCameraDef*>(TCameraDef::StaticClass().CreateDef(model.get()));
  camera->SetId("Eye");
  camera->FOV = 60;

  model->GetMetaData()->SetTagAsString("Name", FixtureTagText);

  // The stage moves the cube's Position.Point from (0,0,0) to (0,1,0) and back, at key times 0,
  // 0.5 and 1, with a track duration of 2.
  TAnimationDef* animation = model->AddEmptyAnimation("Hop");
  auto* stage = New<TAnimationStageDef>(animation);
  stage->SetId("CubeStage");
  stage->SetReference(cube);
  animation->AddStage(stage);
  auto* track = New<TPoint3DInterpolatorDef>(stage);
  track->SetId("CubePosition");
  track->SetPath("Position.Point");
  track->SetDuration(2);
  const std::array<float, 3> times = {0, 0.5f, 1};
  const std::array<TPoint3D, 3> points = {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}};
  track->AddKeys(times, points, {});
  stage->AddInterpolator(track);
  return model;
}

rtl::TBytes CompactV3DOf(const TModelDef& AModel) {
  rtl::TOwned<TVantrelV3DExporter> exporter = rtl::MakeOwned<TVantrelV3DExporter>();
  exporter->SetOptions({});
  rtl::TBytesStream stream;
  exporter->SaveToStream(&AModel, &stream);
  // Only the first GetSize() bytes of the stream's buffer, the length written, are copied out.
  return rtl::TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.GetSize());
}

// Two definitions are compared through this serialised JSON text.
std::string DefinitionText(const TCustomDef& ADef) { return ADef.ToJSON()->ToString(); }

} // namespace vtest
