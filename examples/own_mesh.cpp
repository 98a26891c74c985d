// A mesh from your own triangles: an L-shaped block (an upright stem with a foot reaching out
// towards the viewer) given as most modelling tools and file formats give it (Y up, Z towards the
// viewer, each face's corners counter-clockwise seen from outside, one normal per face), turned
// into the framework's frame and winding and drawn through a mesh definition.

#include <array>
#include <cstdint>
#include <vector>

#include "definitions/Vantrel.DefTypes.h"
#include "example_scene.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "scene/Vantrel.Mesh.h"
#include "ui/controls3d.h"

using namespace vantrel;

namespace {

// A face as a tool writes it: its outward normal and its corners, counter-clockwise seen from
// outside.
struct TFace {
  TPoint3D Normal;
  std::vector<int> Corners;
};

} // namespace

int main(int argc, char** argv) {
  return example::Run(argc, argv, "own_mesh.png", [](const std::string& AFile, const auto&) {
    // Y up, Z towards the viewer. The block's side profile A B C D E F (A the heel at the back, B
    // and C the toe, D the inner corner, E and F the top of the stem) at the left side x = -0.6
    // (corners 0 to 5) and at the right side x = 0.6 (corners 6 to 11).
    const std::array<TPoint3D, 12> corners = {{{-0.6f, 0, -1},
                                               {-0.6f, 0, 1},
                                               {-0.6f, 0.6f, 1},
                                               {-0.6f, 0.6f, -0.4f},
                                               {-0.6f, 2, -0.4f},
                                               {-0.6f, 2, -1},
                                               {0.6f, 0, -1},
                                               {0.6f, 0, 1},
                                               {0.6f, 0.6f, 1},
                                               {0.6f, 0.6f, -0.4f},
                                               {0.6f, 2, -0.4f},
                                               {0.6f, 2, -1}}};
    // The two L-shaped sides start at the inner corner D, so that a fan from the first corner stays
    // inside them.
    const std::array<TFace, 8> faces = {{{{-1, 0, 0}, {3, 4, 5, 0, 1, 2}},
                                         {{1, 0, 0}, {9, 8, 7, 6, 11, 10}},
                                         {{0, -1, 0}, {0, 6, 7, 1}},
                                         {{0, 0, -1}, {0, 5, 11, 6}},
                                         {{0, 0, 1}, {1, 7, 8, 2}},
                                         {{0, 1, 0}, {2, 8, 9, 3}},
                                         {{0, 0, 1}, {3, 9, 10, 4}},
                                         {{0, 1, 0}, {4, 10, 11, 5}}}};

    // The framework's frame is the tool's turned half a turn about X: negating Y and Z turns the
    // block without mirroring it. A turn keeps each face counter-clockwise seen from outside, and
    // the framework's front faces are clockwise, so each triangle's corners go in reverse order.
    const auto turn = [](const TPoint3D& p) { return TPoint3D{p.X, -p.Y, -p.Z}; };
    auto* def = New<TMeshDef>();
    def->SetId("LBlock");
    def->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
    def->CreateIndexSource(TIndexFormat::UInt32);
    TVertexBuffer& vertices = *def->GetVertexSource();
    TIndexBuffer& indices = *def->GetIndexSource();
    int32_t vertexCount = 0, indexCount = 0;
    for (const TFace& face : faces) {
      vertexCount += int32_t(face.Corners.size());
      indexCount += 3 * int32_t(face.Corners.size() - 2);
    }
    vertices.SetLength(vertexCount);
    indices.SetLength(indexCount);
    uint32_t vertex = 0;
    int32_t index = 0;
    for (const TFace& face : faces) {
      // One vertex per corner of each face, so that each face keeps its own (flat) normal.
      const uint32_t first = vertex;
      for (int corner : face.Corners) {
        vertices.SetVertices(int32_t(vertex), turn(corners[corner]));
        vertices.SetNormals(int32_t(vertex), turn(face.Normal));
        ++vertex;
      }
      // A fan from the first corner: (0, k, k + 1) counter-clockwise becomes (0, k + 1, k).
      for (uint32_t k = 1; k + 1 < face.Corners.size(); ++k)
        for (uint32_t corner : {first, first + k + 1, first + k})
          indices.SetIndices(index++, corner);
    }

    example::TExampleScene scene(0xFF203040);
    auto* material = New<TVantrelLambertMaterialSource>(scene.Owner());
    material->SetDiffuse(0xFFF4A460); // sandy brown
    // The mesh draws from its definition; a mesh without one (only its GetMeshData() filled)
    // draws nothing. A definition without an owner is the mesh's to free.
    auto* block = scene.Add<TVantrelMesh>();
    block->LoadFromDefinition(def);
    block->SetMaterialSource(material);
    block->RotationAngle()->SetY(30);

    // The camera stands where the tool's viewer stood (on the tool's +Z, now -Z), a little above:
    // the foot reaches out towards it, on the lower left of the picture.
    scene.AddPointLight({2, -4, -4});
    auto* target = scene.Add<TDummy>();
    target->Position()->SetPoint({0, -0.7f, 0});
    scene.LookFrom({0, -2.2f, -4.8f}, target);
    scene.Save(AFile);
  });
}
