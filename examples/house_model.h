#pragma once
// A small model made in code for the model, animation and package recipes: a house of two meshes
// (a white box and a red pyramid roof on it), each with its own material, and one animation,
// "Hop", that lifts the house by one unit and sets it down again within one second. In a real
// program the model comes from a file or a package; this one is written out first.

#include <array>
#include <span>
#include <vector>

#include "definitions/Vantrel.DefTypes.h"

namespace example {

using namespace vantrel;

// Fills AMesh with triangles (three corners each, flat normals, texture coordinates 0 to 1).
inline void FillTriangles(TMeshDef& AMesh, std::span<const TPoint3D> ACorners) {
  AMesh.CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
  TVertexBuffer& vertices = *AMesh.GetVertexSource();
  vertices.SetLength(static_cast<int32_t>(ACorners.size()));
  AMesh.CreateIndexSource(TIndexFormat::UInt32);
  TIndexBuffer& indices = *AMesh.GetIndexSource();
  indices.SetLength(static_cast<int32_t>(ACorners.size()));
  const std::array<TPointF, 3> uv = {{{0, 0}, {1, 0}, {0.5f, 1}}};
  for (size_t i = 0; i < ACorners.size(); i += 3) {
    const TPoint3D a = ACorners[i], b = ACorners[i + 1], c = ACorners[i + 2];
    const TPoint3D normal = (c - a).CrossProduct(b - a).Normalize();
    for (size_t k = 0; k < 3; ++k) {
      const auto index = static_cast<int32_t>(i + k);
      vertices.SetVertices(index, ACorners[i + k]);
      vertices.SetNormals(index, normal);
      vertices.SetTexCoord(0, index, uv[k]);
      indices.SetIndices(index, static_cast<uint32_t>(index));
    }
  }
}

// The box from (-0.5, 0, -0.5) to (0.5, 1, 0.5) and the roof's apex at Y = -0.8 (Y points down,
// so the roof is on top), with every triangle wound to face outwards.
inline TOwned<TModelDef> MakeHouseModel() {
  TOwned<TModelDef> model = MakeOwned<TModelDef>();
  model->SetId("House");
  auto* wallMaterial = New<TMaterialDef>(model.get(), std::string("Walls"));
  wallMaterial->Kind = TMaterialDefKind::mkLambert;
  wallMaterial->Diffuse = TAlphaColorF::Create(0.9f, 0.88f, 0.8f, 1);
  auto* roofMaterial = New<TMaterialDef>(model.get(), std::string("Roof"));
  roofMaterial->Kind = TMaterialDefKind::mkLambert;
  roofMaterial->Diffuse = TAlphaColorF::Create(0.75f, 0.2f, 0.15f, 1);
  // Neither samples a texture: each shows its diffuse colour.
  for (TMaterialDef* material : {wallMaterial, roofMaterial}) {
    material->UseTexturing = false;
    material->UseTexture0 = false;
  }

  const float h = 0.5f;
  const std::array<TPoint3D, 8> p = {{{-h, 0, -h}, {h, 0, -h}, {h, 1, -h}, {-h, 1, -h},
                                      {-h, 0, h}, {h, 0, h}, {h, 1, h}, {-h, 1, h}}};
  const std::array<int, 4> quads[] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
  std::vector<TPoint3D> box;
  for (const auto& q : quads)
    for (int k : {0, 1, 2, 0, 2, 3})
      box.push_back(p[q[k]]);
  auto* walls = New<TMeshDef>(model.get());
  walls->SetId("Walls");
  FillTriangles(*walls, box);
  walls->SetMaterialReference(wallMaterial);
  model->AddMesh(walls);

  const TPoint3D apex{0, -0.8f, 0};
  std::vector<TPoint3D> roof;
  for (const auto& [a, b] : {std::pair{0, 1}, {1, 5}, {5, 4}, {4, 0}})
    for (const TPoint3D& corner : {p[a], apex, p[b]})
      roof.push_back(corner);
  auto* roofMesh = New<TMeshDef>(model.get());
  roofMesh->SetId("Roof");
  FillTriangles(*roofMesh, roof);
  roofMesh->SetMaterialReference(roofMaterial);
  model->AddMesh(roofMesh);

  // "Hop": both meshes' positions keyed at 0, 0.5 and 1 of a one-second animation.
  TAnimationDef* hop = model->AddEmptyAnimation("Hop");
  for (TMeshDef* mesh : {walls, roofMesh}) {
    auto* stage = New<TAnimationStageDef>(hop);
    stage->SetId(mesh->GetId() + "Stage");
    stage->SetReference(mesh);
    hop->AddStage(stage);
    auto* track = New<TPoint3DInterpolatorDef>(stage);
    track->SetId(mesh->GetId() + "Position");
    track->SetPath("Position.Point");
    track->SetDuration(1);
    const std::array<float, 3> times = {0, 0.5f, 1};
    const std::array<TPoint3D, 3> points = {{{0, 0, 0}, {0, -1, 0}, {0, 0, 0}}};
    track->AddKeys(times, points, {});
    stage->AddInterpolator(track);
  }
  return model;
}

} // namespace example
