// Pictures of one file name in different folders: a package keeps them as two assets that each
// draw their own picture, a .v3d either keeps them apart or is refused before it writes, and a
// picture found nowhere is reported with its name and the folders looked in.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets_fixture.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.Loader.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "support/error_of.h"

using namespace vantrel;

// The program's files compile together: this one keeps its names in a namespace of its own.
namespace same_named_pictures {
namespace {

namespace fs = std::filesystem;

class SameNamedPictures : public vtest::TAssetsTest {
protected:
  // A 2 x 2 picture of one colour at AFile (its folder made).
  std::string Paint(const std::string& AFile, rtl::TAlphaColor AColor) {
    const std::string path = Scratch(AFile);
    fs::create_directories(fs::path(path).parent_path());
    ui::TBitmap picture(2, 2);
    picture.Clear(AColor);
    picture.SaveToFile(path);
    return path;
  }
  // A model whose material "M<i>" has the i-th asset as its diffuse texture.
  static rtl::TOwned<TModelDef> Model(const std::vector<TVantrelTextureAsset*>& AAssets, bool AOwned) {
    rtl::TOwned<TModelDef> model = rtl::MakeOwned<TModelDef>();
    for (size_t i = 0; i < AAssets.size(); ++i) {
      auto* material = rtl::New<TMaterialDef>(model.get(), "M" + std::to_string(i));
      material->AddTexture(TColorChannelDef::Diffuse, AAssets[i], AOwned);
    }
    return model;
  }
  // The colour material "M<i>" of AModel draws.
  static rtl::TAlphaColor Drawn(TModelDef& AModel, size_t AIndex) {
    TBitmapInstance instance = AModel.GetMaterial("M" + std::to_string(AIndex))
                                   ->GetTexture(TColorChannelDef::Diffuse)
                                   ->GetAssetBitmapInstance(false);
    ui::TBitmapData data;
    EXPECT_TRUE(instance.Bitmap->Map(ui::TMapAccess::Read, data));
    const rtl::TAlphaColor color = data.GetPixel(0, 0);
    instance.Bitmap->Unmap(data);
    return color;
  }
  static TVantrelTextureAsset* Groupless(const std::string& AFile) {
    TVantrelTextureAsset* asset = TVantrelTextureAsset::Create(nullptr);
    asset->ImportFromFile(AFile, {});
    return asset;
  }
};

constexpr rtl::TAlphaColor Red = 0xFFFF0000, Blue = 0xFF0000FF, Green = 0xFF00FF00;

// Two non-strict adds of a/wood.png and b/wood.png are two assets, each in its own archive folder;
// after the package is saved and reopened with the pictures gone, each material draws its own. A
// second add of a file already added, under any spelling, finds its asset; in the reopened
// package, whose assets know no folder, the pixels decide.
TEST_F(SameNamedPictures, APackageKeepsTwoPicturesOfOneNameApart) {
  const std::string a = Paint("a/wood.png", Red), b = Paint("b/wood.png", Blue);
  TVantrelAssetsPackage* package = NewPackage();
  auto* owner = static_cast<TVantrelModelAsset*>(package->GetGroup(0)->AddEmptyAsset("two.v3d", false));
  TVantrelAssetsGroup* textures = owner->GetSubGroup("TEXTURE");
  auto* first = static_cast<TVantrelTextureAsset*>(textures->GetAssetFromFile(a, false));
  auto* second = static_cast<TVantrelTextureAsset*>(textures->GetAssetFromFile(b, false));
  ASSERT_NE(first, second);
  EXPECT_EQ(textures->GetAssetFromFile(Scratch("b/../a/wood.png"), false), first);
  EXPECT_EQ(textures->GetAssetFromFile(b, false), second);
  owner->SetModel(Model({first, second}, false));

  const std::string saved = Scratch("two.pak");
  package->SaveToFile(saved);
  fs::remove_all(Scratch("a"));
  fs::remove_all(Scratch("b"));
  TVantrelAssetsPackage* loaded = Manager().LoadPackageFromFile(saved);
  auto* copy = static_cast<TVantrelModelAsset*>(loaded->GetGroup(0)->GetAssetFromId(owner->Id()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Drawn(*copy->Model(), 0), Red);
  EXPECT_EQ(Drawn(*copy->Model(), 1), Blue);

  TVantrelAssetsGroup* reopened = copy->GetSubGroup("TEXTURE");
  ASSERT_EQ(reopened->Count(), 2);
  EXPECT_EQ(reopened->GetAssetFromFile(Paint("again/wood.png", Blue), false)->Id(), second->Id());
  TVantrelAsset* third = reopened->GetAssetFromFile(Paint("c/wood.png", Green), false);
  EXPECT_NE(third->Id(), first->Id());
  EXPECT_NE(third->Id(), second->Id());
  EXPECT_EQ(reopened->Count(), 3);
}

// A package whose stored wood.png is damaged: a non-strict add of another wood.png compares it
// with a picture that cannot be decoded, and takes it for another picture (a new asset that draws
// the file's), never an exception from the lookup.
TEST_F(SameNamedPictures, AStoredPictureThatCannotBeDecodedIsAnotherPicture) {
  TVantrelAssetsPackage* package = NewPackage();
  auto* owner = static_cast<TVantrelModelAsset*>(package->GetGroup(0)->AddEmptyAsset("one.v3d", false));
  TVantrelAsset* stored = owner->GetSubGroup("TEXTURE")->GetAssetFromFile(Paint("a/wood.png", Red), false);
  std::vector<std::pair<std::string, std::string>> entries;
  for (auto& [name, content] : Entries(*package))
    entries.emplace_back(name, name.ends_with("/wood.png") ? "not a picture" : content);
  const std::string damaged = Scratch("damaged.pak");
  const rtl::TBytes zip = MakeZip(entries);
  rtl::TFile::WriteAllBytes(damaged, zip);

  TVantrelAssetsPackage* loaded = Manager().LoadPackageFromFile(damaged);
  TVantrelAssetsGroup* textures =
      static_cast<TVantrelModelAsset*>(loaded->GetGroup(0)->GetAssetFromId(owner->Id()))->GetSubGroup("TEXTURE");
  const std::string other = Paint("b/wood.png", Blue);
  auto* added = static_cast<TVantrelTextureAsset*>(textures->GetAssetFromFile(other, false));
  ASSERT_NE(added, nullptr);
  EXPECT_NE(added->Id(), stored->Id());
  EXPECT_EQ(textures->Count(), 2);
  EXPECT_EQ(textures->GetAssetFromFile(other, false), added);
}

// A .v3d saved beside its pictures (or above the folders its stored names keep) and loaded from
// there: each material draws its own picture, or the save is refused before a byte is written,
// naming both pictures, and the old file stays.
TEST_F(SameNamedPictures, AV3DKeepsEachPictureOrRefusesTheSave) {
  struct TRow {
    const char* Name;
    // The two textures' sources (relative to the row's folder, which holds the .v3d) and stored
    // names ("" keeps the bare name the import records).
    const char* Sources[2];
    const char* Stored[2];
    bool Refused;
  };
  const TRow rows[] = {
      {"one name in two folders", {"a/wood.png", "b/wood.png"}, {"", ""}, true},
      {"one file added twice", {"wood.png", "wood.png"}, {"", ""}, false},
      {"two names", {"wood.png", "oak.png"}, {"", ""}, false},
      {"stored with their folders", {"a/wood.png", "b/wood.png"}, {"a/wood.png", "b/wood.png"}, false},
  };
  const rtl::TAlphaColor colours[] = {Red, Blue};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string folder = std::string(row.Name) + "/";
    std::vector<TVantrelTextureAsset*> assets;
    std::vector<rtl::TAlphaColor> expected;
    for (int i = 0; i < 2; ++i) {
      const bool again = i == 1 && std::string(row.Sources[0]) == row.Sources[1];
      const std::string source = folder + row.Sources[i];
      const std::string file = again ? Scratch(source) : Paint(source, colours[i]);
      assets.push_back(Groupless(file));
      if (*row.Stored[i])
        assets.back()->SetFilename(row.Stored[i]);
      expected.push_back(again ? colours[0] : colours[i]);
    }
    rtl::TOwned<TModelDef> model = Model(assets, true);
    const std::string target = Scratch(folder + "m.v3d");
    rtl::TFile::WriteAllText(target, "old");
    const std::string error = vtest::ErrorOf([&] {
      TVantrelV3DExporter::SaveModelDefToFile(model.get(), target, TVantrelV3DFormat::JSONFormat, {});
    });
    if (row.Refused) {
      EXPECT_EQ(error,
                "The model is not saved: the pictures \"" + Scratch(folder + "a/wood.png") + "\" and \"" +
                    Scratch(folder + "b/wood.png") +
                    "\" would both be stored as \"wood.png\", and a .v3d finds a picture by that name only; "
                    "give one of them another name");
      EXPECT_EQ(rtl::TFile::ReadAllText(target), "old");
      continue;
    }
    ASSERT_EQ(error, "(none)");
    rtl::TOwned<TModelDef> loaded(TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, target));
    for (size_t i = 0; i < 2; ++i)
      EXPECT_EQ(Drawn(*loaded, i), expected[i]) << "material " << i;
  }
}

} // namespace
} // namespace same_named_pictures
