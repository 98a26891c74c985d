// A textured .v3d without a package: a model made in code whose materials read a picture file,
// saved as a .v3d beside the picture and drawn from that file. Two square panels show the same
// picture of four quarters, the left one with the texture's Flipping as it comes (Vertical), the
// right one with no flipping (upside down), so the picture shows which way texture coordinates run
// and what Flipping does.

#include <array>
#include <filesystem>

#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.Exporter.h"
#include "example_scene.h"
#include "scene/Vantrel.Model.h"

using namespace vantrel;

namespace {

// A picture of four quarters, each its own colour: white at the top left, red at the top right,
// blue at the bottom left and green at the bottom right (rows counted from the top, as the file
// stores them).
void PaintQuarters(const std::string& AFile) {
  TBitmap picture(64, 64);
  TBitmapData data;
  picture.Map(TMapAccess::Write, data);
  const std::array<TAlphaColor, 4> quarters = {0xFFF0F0F0, 0xFF8C2D19, 0xFF1F4E8C, 0xFF2E6B30};
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x)
      data.SetPixel(x, y, quarters[size_t((y < 32 ? 0 : 2) + (x < 32 ? 0 : 1))]);
  picture.Unmap(data);
  picture.SaveToFile(AFile);
}

// A square panel of side 2 facing the camera (-Z), centred on ACentre, whose texture coordinates
// run from (0, 0) at its top left corner to (1, 1) at its bottom right.
TMeshDef* AddPanel(TModelDef& AModel, const std::string& AId, float ACentre, TMaterialDef* AMaterial) {
  auto* mesh = New<TMeshDef>(&AModel);
  mesh->SetId(AId);
  mesh->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
  mesh->CreateIndexSource(TIndexFormat::UInt32);
  TVertexBuffer& vertices = *mesh->GetVertexSource();
  TIndexBuffer& indices = *mesh->GetIndexSource();
  vertices.SetLength(4);
  indices.SetLength(6);
  // Top left, top right, bottom right, bottom left: clockwise as the camera sees them (Y down).
  const std::array<TPoint3D, 4> corners = {
      {{ACentre - 1, -1, 0}, {ACentre + 1, -1, 0}, {ACentre + 1, 1, 0}, {ACentre - 1, 1, 0}}};
  const std::array<TPointF, 4> uv = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  for (int32_t k = 0; k < 4; ++k) {
    vertices.SetVertices(k, corners[size_t(k)]);
    vertices.SetNormals(k, {0, 0, -1});
    vertices.SetTexCoord(0, k, uv[size_t(k)]);
  }
  int32_t at = 0;
  for (int32_t k : {0, 1, 2, 0, 2, 3})
    indices.SetIndices(at++, uint32_t(k));
  mesh->SetMaterialReference(AMaterial);
  AModel.AddMesh(mesh);
  return mesh;
}

// A white Lambert material reading APicture as its diffuse texture with AFlipping.
TMaterialDef* AddPictureMaterial(TModelDef& AModel, const std::string& AId, const std::string& APicture,
                                 TTextureFlippings AFlipping) {
  auto* material = New<TMaterialDef>(&AModel, AId);
  material->Kind = TMaterialDefKind::mkLambert;
  material->Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
  // The asset holds the picture read from the file; the texture definition owns it.
  TOwned<TVantrelTextureAsset> asset(TVantrelTextureAsset::Create(nullptr));
  asset->ImportFromFile(APicture, {});
  TTextureDef* texture = material->AddTexture(TColorChannelDef::Diffuse, asset.release(), true);
  texture->Flipping = AFlipping;
  return material;
}

} // namespace

int main(int argc, char** argv) {
  return example::Run(argc, argv, "textured_v3d.png", [](const std::string& AFile, const auto&) {
    const std::string picture = example::Beside(AFile, "quarters.png");
    const std::string file = example::Beside(AFile, "panels.v3d");
    PaintQuarters(picture);

    // The model made in code, saved beside its picture: the .v3d stores the picture's name only.
    {
      TOwned<TModelDef> model = MakeOwned<TModelDef>();
      model->SetId("Panels");
      AddPanel(*model, "AsItComes", -1.1f,
               AddPictureMaterial(*model, "Flipped", picture, TTextureFlippings{TTextureFlipping::Vertical}));
      AddPanel(*model, "Unflipped", 1.1f, AddPictureMaterial(*model, "Unflipped", picture, TTextureFlippings{}));
      TVantrelExporter::GetExporter(".v3d")->SaveToFile(model.get(), file);
    }

    // Read from the file, the model finds its picture beside the .v3d.
    example::TExampleScene scene(0xFF203040);
    TVantrelModel* panels = TVantrelModel::LoadNewModelFromFile(scene.Owner(), nullptr, file, {});
    panels->SetParent(scene.Viewport());
    scene.AddPointLight({0, 0, -5});
    scene.LookFrom({0, 0, -5.5f}, panels);
    scene.Save(AFile);
  });
}
