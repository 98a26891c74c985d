// A textured model that travels: a .v3d holds each texture's file name, not its picture, so the
// picture must travel with it. An asset package holds both. The program saves a textured crate
// and its picture into a package in one folder, copies the package into another, empty folder,
// removes the first, and draws the crate loaded from the copy.

#include <array>
#include <filesystem>

#include "definitions/Vantrel.AssetsManager.h"
#include "example_scene.h"
#include "scene/Vantrel.Model.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// A picture of four quarters, dark ones at the top left and the bottom right: large enough areas
// that a probe of the drawn crate sees which quarter it is on.
void PaintQuarters(const std::string& AFile) {
  TBitmap picture(64, 64);
  TBitmapData data;
  picture.Map(TMapAccess::Write, data);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x)
      data.SetPixel(x, y, (x < 32) == (y < 32) ? 0xFF202020 : 0xFFF0E0B0);
  picture.Unmap(data);
  picture.SaveToFile(AFile);
}

// A crate: a cube of side 1 whose six faces each show the whole texture, with a white Lambert
// material reading ATexture as its diffuse texture.
TOwned<TModelDef> MakeCrate(TVantrelTextureAsset* ATexture) {
  TOwned<TModelDef> model = MakeOwned<TModelDef>();
  model->SetId("Crate");
  auto* material = New<TMaterialDef>(model.get(), std::string("Wood"));
  material->Kind = TMaterialDefKind::mkLambert;
  material->Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
  // The definition refers to the asset, which its package owns.
  material->AddTexture(TColorChannelDef::Diffuse, ATexture, false);

  // Each face: a corner and the two edges along which the texture's width and height run, in the
  // framework's frame, clockwise seen from outside.
  struct TFace {
    TPoint3D Corner, Across, Down;
  };
  const std::array<TFace, 6> faces = {{{{-0.5f, -0.5f, -0.5f}, {1, 0, 0}, {0, 1, 0}},
                                       {{0.5f, -0.5f, 0.5f}, {-1, 0, 0}, {0, 1, 0}},
                                       {{-0.5f, -0.5f, 0.5f}, {0, 0, -1}, {0, 1, 0}},
                                       {{0.5f, -0.5f, -0.5f}, {0, 0, 1}, {0, 1, 0}},
                                       {{-0.5f, -0.5f, 0.5f}, {1, 0, 0}, {0, 0, -1}},
                                       {{-0.5f, 0.5f, -0.5f}, {1, 0, 0}, {0, 0, 1}}}};
  auto* mesh = New<TMeshDef>(model.get());
  mesh->SetId("Crate");
  mesh->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
  mesh->CreateIndexSource(TIndexFormat::UInt32);
  TVertexBuffer& vertices = *mesh->GetVertexSource();
  TIndexBuffer& indices = *mesh->GetIndexSource();
  vertices.SetLength(4 * int32_t(faces.size()));
  indices.SetLength(6 * int32_t(faces.size()));
  const std::array<TPointF, 4> uv = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  for (int32_t f = 0; f < int32_t(faces.size()); ++f) {
    const TFace& face = faces[size_t(f)];
    const std::array<TPoint3D, 4> quad = {face.Corner, face.Corner + face.Across,
                                          face.Corner + face.Across + face.Down, face.Corner + face.Down};
    const TPoint3D normal = face.Down.CrossProduct(face.Across);
    for (int32_t k = 0; k < 4; ++k) {
      vertices.SetVertices(4 * f + k, quad[size_t(k)]);
      vertices.SetNormals(4 * f + k, normal);
      vertices.SetTexCoord(0, 4 * f + k, uv[size_t(k)]);
    }
    int32_t at = 6 * f;
    for (int32_t k : {0, 1, 2, 0, 2, 3})
      indices.SetIndices(at++, uint32_t(4 * f + k));
  }
  mesh->SetMaterialReference(material);
  model->AddMesh(mesh);
  return model;
}

} // namespace

int main(int argc, char** argv) {
  return example::Run(argc, argv, "textured_model.png", [](const std::string& AFile, const auto&) {
    const fs::path saved = example::Beside(AFile, "textured-saved");
    const fs::path moved = example::Beside(AFile, "textured-moved");
    fs::remove_all(saved);
    fs::remove_all(moved);
    fs::create_directories(saved);
    fs::create_directories(moved);
    const std::string picture = (saved / "quarters.png").string();
    PaintQuarters(picture);

    // The picture goes into the model's TEXTURE group, the model into the package's MODEL group.
    {
      TOwned<TVantrelAssetsManager> manager(New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* package = manager->AddEmptyPackage("crates");
      auto* asset =
          static_cast<TVantrelModelAsset*>(package->GetGroup("MODEL")->AddEmptyAsset("crate.v3d", false));
      auto* texture =
          static_cast<TVantrelTextureAsset*>(asset->GetSubGroup("TEXTURE")->GetAssetFromFile(picture, false));
      asset->SetModel(MakeCrate(texture));
      package->SaveToFile((saved / "crates.pak").string());
    }

    // The package travels alone. The first folder goes, so that nothing can be read from where the
    // crate was made.
    fs::copy_file(saved / "crates.pak", moved / "crates.pak");
    fs::remove_all(saved);

    example::TExampleScene scene(0xFF203040);
    auto* manager = New<TVantrelAssetsManager>(scene.Owner());
    TVantrelAssetsPackage* package = manager->LoadPackageFromFile((moved / "crates.pak").string());
    auto* asset = dynamic_cast<TVantrelModelAsset*>(package->FindAsset("crate.v3d", false));
    if (!asset || !asset->Model())
      throw Exception("crates.pak holds no crate.v3d model");
    TVantrelModel* crate =
        TVantrelModel::LoadNewModelFromDef(scene.Owner(), asset->Model(), TAnimationCachingFlags{});
    crate->SetParent(scene.Viewport());
    crate->RotationAngle()->SetPoint({20, 30, 0});

    scene.AddPointLight({1, -2, -5});
    scene.LookFrom({0, 0, -2.6f}, crate);
    scene.Save(AFile);
  });
}
