// The reference scene of a textured model: one picture of four different quarters on a quad facing
// the camera, drawn unlit through the ways a model reaches the screen (made in code; a .v3d read
// with its picture beside it; a package saved, copied alone into an empty folder and loaded from
// there; a package picture drawn once and then re-imported from another file, in the same run and
// after the package is saved and reopened; a picture re-imported under a new name into a package
// opened from its file, and the package opened again), each judged against the picture itself sampled where
// the camera rays hit the quad. The texture's Flipping draws the same on every route: the default
// as the file holds the picture, without Vertical upside down, with Horizontal mirrored.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.Loader.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "scene/Vantrel.Model.h"
#include "support/reference_scene.h"
#include "support/scratch_folder.h"

// The folder's files compile together: each keeps its names in a namespace of its own.
namespace texture_routes {
namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using vtest::TPicture;

constexpr int Side = 64;
constexpr float HalfQuad = 1.0f;
// The picture's quarters, top left, top right, bottom left, bottom right: channels of 0 or 1, which
// the unlit material draws exactly; flipped top to bottom every quarter changes colour.
constexpr std::array<TAlphaColor, 4> Quarters = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};

int QuarterAt(float AU, float AV) {
  return (AV < 0.5f ? 0 : 2) + (AU < 0.5f ? 0 : 1);
}

// The quarters' picture; AShift > 0 paints each quarter in the colour of the quarter AShift places
// on, another picture than any turn of the quarters'.
void PaintQuarters(const fs::path& AFile, size_t AShift = 0) {
  ui::TBitmap picture(Side, Side);
  ui::TBitmapData data;
  picture.Map(ui::TMapAccess::Write, data);
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x) {
      const size_t quarter = size_t(QuarterAt((float(x) + 0.5f) / Side, (float(y) + 0.5f) / Side));
      data.SetPixel(x, y, Quarters[(quarter + AShift) % Quarters.size()]);
    }
  picture.Unmap(data);
  picture.SaveToFile(AFile.string());
}

// A square of side 2 at the origin facing the camera on -Z, the picture's top left corner at
// (-1, -1, 0) and its rows running along +Y, under an unlit white material that reads ATexture.
TOwned<TModelDef> QuadModel(TVantrelTextureAsset* ATexture, bool AOwnsTexture, TTextureFlippings AFlipping) {
  TOwned<TModelDef> model = MakeOwned<TModelDef>();
  model->SetId("Quad");
  auto* material = New<TMaterialDef>(model.get(), std::string("Picture"));
  material->Kind = TMaterialDefKind::mkCustom;
  material->UseLighting = false;
  material->Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
  material->Ambient = TAlphaColorF::Create(0, 0, 0, 1);
  material->AddTexture(TColorChannelDef::Diffuse, ATexture, AOwnsTexture)->Flipping = AFlipping;
  auto* mesh = New<TMeshDef>(model.get());
  mesh->SetId("Quad");
  mesh->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
  mesh->CreateIndexSource(TIndexFormat::UInt32);
  TVertexBuffer& vertices = *mesh->GetVertexSource();
  TIndexBuffer& indices = *mesh->GetIndexSource();
  vertices.SetLength(4);
  indices.SetLength(6);
  const std::array<TPointF, 4> uv = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  for (int32_t k = 0; k < 4; ++k) {
    const TPointF at = uv[size_t(k)];
    vertices.SetVertices(k, {(at.X * 2 - 1) * HalfQuad, (at.Y * 2 - 1) * HalfQuad, 0});
    vertices.SetNormals(k, {0, 0, -1});
    vertices.SetTexCoord(0, k, at);
  }
  int32_t at = 0;
  for (int32_t k : {0, 1, 2, 0, 2, 3})
    indices.SetIndices(at++, uint32_t(k));
  mesh->SetMaterialReference(material);
  model->AddMesh(mesh);
  return model;
}

TVantrelTextureAsset* PictureAsset(const fs::path& AFile) {
  TVantrelTextureAsset* asset = TVantrelTextureAsset::Create(nullptr);
  asset->ImportFromFile(AFile.string(), {});
  return asset;
}

class TextureRoutesReferenceGL : public vtest::ReferenceSceneGL {
protected:
  // A new empty folder under the test's own.
  fs::path Folder(const std::string& AName) {
    const fs::path folder = FRoot / AName;
    fs::create_directories(folder);
    return folder;
  }

public:
  // The routes, public so that the test can list them by member pointer.
  // The definition drawn straight from code; the test keeps it (see Kept).
  TModelDef* MadeInCode() {
    const fs::path picture = Folder("code") / "quarters.png";
    PaintQuarters(picture);
    return Kept(QuadModel(PictureAsset(picture), true, FFlipping));
  }
  // Saved as a .v3d beside its picture and read back from there; kept by the test.
  TModelDef* FromV3D() {
    const fs::path folder = Folder("v3d");
    PaintQuarters(folder / "quarters.png");
    const std::string file = (folder / "quad.v3d").string();
    TOwned<TModelDef> made = QuadModel(PictureAsset(folder / "quarters.png"), true, FFlipping);
    TVantrelV3DExporter::SaveModelDefToFile(made.get(), file, TVantrelV3DFormat::JSONFormat, {});
    return Kept(TOwned<TModelDef>(TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, file)));
  }
  // The package's model, saved with its picture in one folder, copied alone into another and
  // loaded from there by a manager of the scene, once the first folder is gone.
  TModelDef* FromPackage() {
    const fs::path made = Folder("packed"), moved = Folder("moved");
    PaintQuarters(made / "quarters.png");
    {
      TOwned<TVantrelAssetsManager> manager(New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* package = manager->AddEmptyPackage("quads");
      auto* asset =
          static_cast<TVantrelModelAsset*>(package->GetGroup("MODEL")->AddEmptyAsset("quad.v3d", false));
      auto* texture = static_cast<TVantrelTextureAsset*>(
          asset->GetSubGroup("TEXTURE")->GetAssetFromFile((made / "quarters.png").string(), false));
      asset->SetModel(QuadModel(texture, false, FFlipping));
      package->SaveToFile((made / "quads.pak").string());
    }
    fs::copy_file(made / "quads.pak", moved / "quads.pak");
    fs::remove_all(made);
    auto* manager = Make<TVantrelAssetsManager>();
    TVantrelAssetsPackage* package = manager->LoadPackageFromFile((moved / "quads.pak").string());
    auto* asset = dynamic_cast<TVantrelModelAsset*>(package->FindAsset("quad.v3d", false));
    return asset ? asset->Model() : nullptr;
  }
  // The package's model with another picture, drawn once (which turns the shared bitmap as its
  // Flipping asks); then the texture re-imports the quarters from a file of another name.
  TModelDef* ReimportedInPackage() {
    const fs::path folder = Folder("reimported");
    PaintQuarters(folder / "before.png", 1);
    PaintQuarters(folder / "quarters.png");
    auto* manager = Make<TVantrelAssetsManager>();
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("quads");
    auto* asset = static_cast<TVantrelModelAsset*>(package->GetGroup("MODEL")->AddEmptyAsset("quad.v3d", false));
    auto* texture = static_cast<TVantrelTextureAsset*>(
        asset->GetSubGroup("TEXTURE")->GetAssetFromFile((folder / "before.png").string(), false));
    asset->SetModel(QuadModel(texture, false, FFlipping));
    TVantrelModel* before = TVantrelModel::LoadNewModelFromDef(FScene.get(), asset->Model(), TAnimationCachingFlags{});
    before->SetParent(FViewport);
    Render();
    before->Free();
    texture->ImportFromFile((folder / "quarters.png").string(), {});
    FPackage = package;
    return asset->Model();
  }
  // The re-imported package saved, its pictures gone, and loaded again by another manager.
  TModelDef* ReimportedAndReopened() {
    if (!ReimportedInPackage())
      return nullptr;
    const fs::path saved = Folder("reopened") / "quads.pak";
    FPackage->SaveToFile(saved.string());
    fs::remove_all(FRoot / "reimported");
    TVantrelAssetsPackage* package = Make<TVantrelAssetsManager>()->LoadPackageFromFile(saved.string());
    auto* asset = dynamic_cast<TVantrelModelAsset*>(package->FindAsset("quad.v3d", false));
    return asset ? asset->Model() : nullptr;
  }

  // A package saved with another picture and opened from its file, whose texture then re-imports
  // the quarters from a file of another name: the change goes into the file at once and the
  // model's entry, which stored the old name, stays as it was. The program ends; the package is
  // opened again by another manager, its pictures gone.
  TModelDef* ReimportedUnderANewName() {
    const fs::path folder = Folder("renamed");
    PaintQuarters(folder / "board.png", 1);
    PaintQuarters(folder / "pier.png");
    const std::string file = (Folder("renamed-package") / "p.pak").string();
    {
      TOwned<TVantrelAssetsManager> manager(New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* package = manager->AddEmptyPackage("quads");
      auto* asset =
          static_cast<TVantrelModelAsset*>(package->GetGroup("MODEL")->AddEmptyAsset("quad.v3d", false));
      auto* texture = static_cast<TVantrelTextureAsset*>(
          asset->GetSubGroup("TEXTURE")->GetAssetFromFile((folder / "board.png").string(), false));
      asset->SetModel(QuadModel(texture, false, FFlipping));
      package->SaveToFile(file);
    }
    {
      TOwned<TVantrelAssetsManager> manager(New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* package = manager->LoadPackageFromFile(file);
      auto* asset = dynamic_cast<TVantrelModelAsset*>(package->FindAsset("quad.v3d", false));
      if (!asset || !asset->Model())
        return nullptr;
      TTextureDef* texture = asset->Model()->GetMaterial("Picture")->GetTexture(TColorChannelDef::Diffuse);
      texture->GetAssetRef()->ImportFromFile((folder / "pier.png").string(), {});
    }
    fs::remove_all(folder);
    TVantrelAssetsPackage* package = Make<TVantrelAssetsManager>()->LoadPackageFromFile(file);
    auto* asset = dynamic_cast<TVantrelModelAsset*>(package->FindAsset("quad.v3d", false));
    return asset ? asset->Model() : nullptr;
  }

protected:
  // The picture sampled where each camera ray hits the quad (the backdrop elsewhere), turned top
  // to bottom and mirrored left to right when asked; ALabels receives each pixel's quarter (-1 off
  // the quad).
  TPicture Expected(bool AUpsideDown, bool AMirrored, std::vector<int>& ALabels) {
    TPicture picture = TPicture::Filled(Side, Side, TAlphaColorF::Create(0, 0, 0, 1));
    ALabels.assign(size_t(Side) * Side, -1);
    for (int y = 0; y < Side; ++y)
      for (int x = 0; x < Side; ++x) {
        TPoint3D origin, direction;
        CameraRay(x, y, origin, direction);
        const vtest::TRayHit hit = Rays().Cast(origin, direction);
        if (!hit.Hit)
          continue;
        const float u = (hit.Point.X / HalfQuad + 1) / 2, v = (hit.Point.Y / HalfQuad + 1) / 2;
        const int quarter = QuarterAt(AMirrored ? 1 - u : u, AUpsideDown ? 1 - v : v);
        ALabels[size_t(y) * Side + size_t(x)] = quarter;
        picture.At(x, y) = TAlphaColorF::Create(Quarters[size_t(quarter)]);
      }
    return picture;
  }

  // ADef, kept until the test ends: marked standalone, so that the model drawing it leaves it.
  TModelDef* Kept(TOwned<TModelDef> ADef) {
    ADef->SetIsStandalone(true);
    FKept.push_back(std::move(ADef));
    return FKept.back().get();
  }

  vtest::TScratchFolder FScratch{"texture_routes"};
  const fs::path FRoot{FScratch.Path()};
  std::vector<TOwned<TModelDef>> FKept;
  // The Flipping of the quad's texture.
  TTextureFlippings FFlipping{TTextureFlipping::Vertical};
  // The package the re-import routes made.
  TVantrelAssetsPackage* FPackage = nullptr;
};

// Metric: the mean of the largest channel difference over the quad's pixels away from the
// quarters' borders and the quad's edges (where the texture's filter blends neighbours): within
// 3/255 of the picture turned as its Flipping asks on every route, and above 0.5 against each of
// the three other turns (upside down, mirrored, both), on every route alike.
TEST_F(TextureRoutesReferenceGL, OnePictureDrawsTheSameWayUpOnEveryRoute) {
  struct TRoute {
    const char* Name;
    TModelDef* (TextureRoutesReferenceGL::*Def)();
  };
  const TRoute routes[] = {
      {"made in code", &TextureRoutesReferenceGL::MadeInCode},
      {"from a .v3d beside its picture", &TextureRoutesReferenceGL::FromV3D},
      {"from a copied package", &TextureRoutesReferenceGL::FromPackage},
      {"re-imported into a package", &TextureRoutesReferenceGL::ReimportedInPackage},
      {"re-imported, saved and reopened", &TextureRoutesReferenceGL::ReimportedAndReopened},
      {"re-imported under a new name, saved and reopened",
       &TextureRoutesReferenceGL::ReimportedUnderANewName}};
  struct TTurn {
    const char* Name;
    TTextureFlippings Flipping;
    bool UpsideDown, Mirrored;
  };
  const TTurn turns[] = {{"Flipping [Vertical]", {TTextureFlipping::Vertical}, false, false},
                         {"Flipping []", {}, true, false},
                         {"Flipping [Vertical, Horizontal]", {TTextureFlipping::Vertical, TTextureFlipping::Horizontal}, false, true},
                         {"Flipping [Horizontal]", {TTextureFlipping::Horizontal}, true, true}};
  for (const TTurn& turn : turns)
  for (const TRoute& route : routes) {
    SCOPED_TRACE(std::string(route.Name) + ", " + turn.Name);
    FFlipping = turn.Flipping;
    fs::remove_all(FRoot);
    MakeViewport(Side, Side);
    LookAt({0, 0, -3}, {0, 0, 0});
    TModelDef* def = (this->*route.Def)();
    ASSERT_NE(def, nullptr);
    TVantrelModel* model = TVantrelModel::LoadNewModelFromDef(FScene.get(), def, TAnimationCachingFlags{});
    ASSERT_NE(model, nullptr);
    model->SetParent(FViewport);
    const TPicture picture = Render();
    if (route.Def == &TextureRoutesReferenceGL::FromPackage && !turn.UpsideDown && !turn.Mirrored)
      SavePicture(picture, "Texture from a copied package");

    std::vector<int> labels;
    const TPicture expected = Expected(turn.UpsideDown, turn.Mirrored, labels);
    const vtest::TMask judged = vtest::Interior(labels, Side, Side);
    vtest::TMask onQuad(judged);
    for (size_t i = 0; i < labels.size(); ++i)
      onQuad[i] = judged[i] && labels[i] >= 0;
    EXPECT_LT(vtest::MeanError(picture, expected, onQuad), 3.0 / 255);
    for (const bool upsideDown : {false, true})
      for (const bool mirrored : {false, true}) {
        if (upsideDown == turn.UpsideDown && mirrored == turn.Mirrored)
          continue;
        std::vector<int> otherLabels;
        EXPECT_GT(vtest::MeanError(picture, Expected(upsideDown, mirrored, otherLabels), onQuad), 0.5)
            << "drawn " << (upsideDown ? "upside down" : "upright") << (mirrored ? " and mirrored" : "");
      }
  }
}

} // namespace
} // namespace texture_routes
