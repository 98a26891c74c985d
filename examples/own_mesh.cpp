// A mesh from your own triangles: a square pyramid given as most modelling tools and file formats
// give it (Y up, each triangle's corners counter-clockwise seen from outside), turned into the
// framework's convention (Y down, front faces clockwise) and drawn through a mesh definition.

#include <array>
#include <cstdint>

#include "definitions/Vantrel.DefTypes.h"
#include "example_scene.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "scene/Vantrel.Mesh.h"
#include "ui/controls3d.h"

using namespace vantrel;

int main(int argc, char** argv) {
  return example::Run(argc, argv, "own_mesh.png", [](const std::string& AFile, const auto&) {
    // Y up, counter-clockwise: four sides and the two triangles of the base.
    const std::array<TPoint3D, 5> corners = {{{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}, {0, 1.4f, 0}}};
    const std::array<uint32_t, 18> triangles = {1, 0, 4, 2, 1, 4, 3, 2, 4, 0, 3, 4, 0, 1, 2, 0, 2, 3};

    // One vertex per triangle corner, so that each face gets its own (flat) normal. Negating Y
    // mirrors the shape, which also turns each counter-clockwise triangle clockwise: the index
    // order stays as it was.
    auto* def = New<TMeshDef>();
    def->SetId("Pyramid");
    def->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
    def->CreateIndexSource(TIndexFormat::UInt32);
    TVertexBuffer& vertices = *def->GetVertexSource();
    TIndexBuffer& indices = *def->GetIndexSource();
    vertices.SetLength(int32_t(triangles.size()));
    indices.SetLength(int32_t(triangles.size()));
    for (size_t i = 0; i < triangles.size(); i += 3) {
      std::array<TPoint3D, 3> p;
      for (size_t k = 0; k < 3; ++k) {
        const TPoint3D& q = corners[triangles[i + k]];
        p[k] = {q.X, -q.Y, q.Z};
      }
      // The outward normal of a clockwise triangle (a, b, c): (c - a) x (b - a).
      const TPoint3D normal = (p[2] - p[0]).CrossProduct(p[1] - p[0]).Normalize();
      for (size_t k = 0; k < 3; ++k) {
        const auto index = int32_t(i + k);
        vertices.SetVertices(index, p[k]);
        vertices.SetNormals(index, normal);
        indices.SetIndices(index, uint32_t(index));
      }
    }

    example::TExampleScene scene(0xFF203040);
    auto* material = New<TVantrelLambertMaterialSource>(scene.Owner());
    material->SetDiffuse(0xFFF4A460); // sandy brown
    // The mesh draws from its definition; a mesh without one (only its GetMeshData() filled)
    // draws nothing. A definition without an owner is the mesh's to free.
    auto* pyramid = scene.Add<TVantrelMesh>();
    pyramid->LoadFromDefinition(def);
    pyramid->SetMaterialSource(material);
    pyramid->RotationAngle()->SetY(30);

    scene.AddPointLight({2, -4, -4});
    auto* target = scene.Add<TDummy>();
    target->Position()->SetPoint({0, -0.5f, 0});
    scene.LookFrom({0, -2, -4.5f}, target);
    scene.Save(AFile);
  });
}
