// Pictures of one file name in different folders: a package keeps them as two assets that each
// draw their own picture, a .v3d either keeps them apart or is refused before it writes, and a
// picture found nowhere is reported with its stored name and the folders looked in, never replaced
// by another picture of its bare name.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets_fixture.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.Loader.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "formats/Vantrel.Imaging.DDS.h"
#include "formats/Vantrel.Imaging.TGA.h"
#include "formats/Vantrel.Imaging.h"
#include "support/error_of.h"

using namespace vantrel;

// The program's files compile together: this one keeps its names in a namespace of its own.
namespace same_named_pictures {
namespace {

namespace fs = std::filesystem;

class SameNamedPictures : public vtest::TAssetsTest {
protected:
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
  // A 2 x 2 picture of one colour at AFile in the scratch folder, in the format its extension
  // names (PNG, TGA or DDS); returns its full name.
  std::string PaintAny(const std::string& AFile, rtl::TAlphaColor AColor) const {
    if (AFile.ends_with(".png"))
      return Paint(AFile, AColor);
    const std::string path = Scratch(AFile);
    fs::create_directories(fs::path(path).parent_path());
    TImageData image{};
    EXPECT_TRUE(CreateImageData(2, 2, ImageFormatId::A8R8G8B8, image));
    std::fill_n(static_cast<uint32_t*>(image.Bits), 4, uint32_t(AColor));
    TDynImageDataArray images;
    images.push_back(image);
    const bool saved =
        AFile.ends_with(".tga")
            ? rtl::TOwned<TTargaFileFormat>(rtl::New<TTargaFileFormat>())->SaveToFile(path, images)
            : rtl::TOwned<TDDSFileFormat>(rtl::New<TDDSFileFormat>())->SaveToFile(path, images);
    FreeImagesInArray(images);
    EXPECT_TRUE(saved);
    return path;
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

// A package holding a wood picture, and a non-strict add of another picture of that name, where
// either is damaged (not a picture, or cut short), in each format a texture reads. The comparison
// takes a picture it cannot decode for another picture, never an exception of its own: a damaged
// stored picture gives a new asset that draws the file's; a damaged file is refused by its import
// with its decoder's exception naming the file (the bitmap's EReadError, the codecs'
// EImagingError), and the group stays as it was.
TEST_F(SameNamedPictures, AStoredPictureThatCannotBeDecodedIsAnotherPicture) {
  struct TRow {
    const char* Name;
    const char* Picture;
    bool StoredDamaged;
    std::function<std::string(const std::string&)> Damage;
    // The exception class that refuses a damaged added file.
    const char* Refusal;
  };
  const auto cutShort = [](const std::string& AContent) { return AContent.substr(0, AContent.size() / 2); };
  const auto notAPicture = [](const std::string&) { return std::string("not a picture"); };
  const TRow rows[] = {{"a stored PNG that is not a picture", "wood.png", true, notAPicture, ""},
                       {"a stored TGA cut short", "wood.tga", true, cutShort, ""},
                       {"a stored DDS cut short", "wood.dds", true, cutShort, ""},
                       {"an added PNG cut short", "wood.png", false, cutShort, "EReadError"},
                       {"an added TGA cut short", "wood.tga", false, cutShort, "EImagingError"},
                       {"an added DDS cut short", "wood.dds", false, cutShort, "EImagingError"}};
  int packages = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string picture = row.Picture, folder = "row" + std::to_string(++packages) + "/";
    TVantrelAssetsPackage* package = NewPackage("made" + std::to_string(packages));
    auto* owner = static_cast<TVantrelModelAsset*>(package->GetGroup(0)->AddEmptyAsset("one.v3d", false));
    TVantrelAsset* stored =
        owner->GetSubGroup("TEXTURE")->GetAssetFromFile(PaintAny(folder + "a/" + picture, Red), false);
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto& [name, content] : Entries(*package))
      entries.emplace_back(name, row.StoredDamaged && name.ends_with("/" + picture) ? row.Damage(content)
                                                                                    : content);
    const std::string damaged = Scratch(folder + "damaged.pak");
    rtl::TFile::WriteAllBytes(damaged, MakeZip(entries));
    const std::string other = PaintAny(folder + "b/" + picture, Blue);
    if (!row.StoredDamaged) {
      const rtl::TBytes bytes = rtl::TFile::ReadAllBytes(other);
      const std::string cut = row.Damage(std::string(bytes.begin(), bytes.end()));
      rtl::TFile::WriteAllBytes(other, rtl::TBytes(cut.begin(), cut.end()));
    }

    TVantrelAssetsPackage* loaded = Manager().LoadPackageFromFile(damaged);
    TVantrelAssetsGroup* textures =
        static_cast<TVantrelModelAsset*>(loaded->GetGroup(0)->GetAssetFromId(owner->Id()))
            ->GetSubGroup("TEXTURE");
    if (!row.StoredDamaged) {
      const std::string error = vtest::ClassAndErrorOf([&] { textures->GetAssetFromFile(other, false); });
      // The codecs' refusal names the file; the bitmap's PNG decoder reads a stream, which has no name.
      const std::string refusal = row.Refusal;
      EXPECT_TRUE(error.starts_with(refusal + ": Cannot load bitmap from " +
                                    (refusal == "EImagingError" ? "'" + other + "': " : "")))
          << error;
      EXPECT_EQ(textures->Count(), 1);
      continue;
    }
    TVantrelTextureAsset* added = nullptr;
    ASSERT_NO_THROW(added = static_cast<TVantrelTextureAsset*>(textures->GetAssetFromFile(other, false)));
    ASSERT_NE(added, nullptr);
    EXPECT_NE(added->Id(), stored->Id());
    EXPECT_EQ(textures->Count(), 2);
    EXPECT_EQ(textures->GetAssetFromFile(other, false), added);
  }
}

// A .v3d stores each picture by its path from the file's folder: saved above the folders of two
// pictures of one name, it keeps them apart and each material draws its own; saved where they would
// both be stored by their bare name, the save is refused before a byte is written, naming both
// pictures, and the old file stays.
TEST_F(SameNamedPictures, AV3DKeepsEachPictureOrRefusesTheSave) {
  struct TRow {
    const char* Name;
    // The two textures' sources and the .v3d, relative to the row's folder.
    const char* Sources[2];
    const char* Model;
    bool Refused;
  };
  const TRow rows[] = {
      {"one name in two folders under the model's folder", {"a/wood.png", "b/wood.png"}, "m.v3d", false},
      {"one beside the model, one in a folder", {"wood.png", "a/wood.png"}, "m.v3d", false},
      {"one name in two folders outside the model's folder", {"a/wood.png", "b/wood.png"}, "model/m.v3d", true},
      {"one file added twice", {"wood.png", "wood.png"}, "m.v3d", false},
      {"two names", {"wood.png", "oak.png"}, "m.v3d", false},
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
      expected.push_back(again ? colours[0] : colours[i]);
    }
    rtl::TOwned<TModelDef> model = Model(assets, true);
    const std::string target = Scratch(folder + row.Model);
    fs::create_directories(fs::path(target).parent_path());
    rtl::TFile::WriteAllText(target, "old");
    const std::string error = vtest::ErrorOf([&] {
      TVantrelV3DExporter::SaveModelDefToFile(model.get(), target, TVantrelV3DFormat::JSONFormat, {});
    });
    if (row.Refused) {
      EXPECT_EQ(error, "The model is not saved: the pictures \"" + Scratch(folder + "a/wood.png") + "\" and \"" +
                           Scratch(folder + "b/wood.png") +
                           "\" would both be stored as \"wood.png\", and a .v3d finds a picture by that name "
                           "only; give one of them another name, or save the model in a folder that holds both");
      EXPECT_EQ(rtl::TFile::ReadAllText(target), "old");
      continue;
    }
    ASSERT_EQ(error, "(none)");
    rtl::TOwned<TModelDef> loaded(TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, target));
    for (size_t i = 0; i < 2; ++i)
      EXPECT_EQ(Drawn(*loaded, i), expected[i]) << "material " << i;
  }
}

// Stored names that keep their folders and share a bare name never fall back to a picture of that
// bare name beside the file, which would draw one picture for both: a copy holding only that
// picture, or only one of the two folders, reports each missing picture by its stored name and the
// one folder it was looked for in.
TEST_F(SameNamedPictures, FoldersOfOneBareNameNeverFallBackToIt) {
  Paint("saved/a/wood.png", Red);
  Paint("saved/b/wood.png", Blue);
  rtl::TOwned<TModelDef> model =
      Model({Groupless(Scratch("saved/a/wood.png")), Groupless(Scratch("saved/b/wood.png"))}, true);
  TVantrelV3DExporter::SaveModelDefToFile(model.get(), Scratch("saved/m.v3d"), TVantrelV3DFormat::JSONFormat, {});
  auto missing = [&](const std::string& ACopy, const char* AStored, const char* AFolder) {
    return "failed to request bitmap instance of texture asset - texture was not loaded physically yet: picture "
           "\"" + std::string(AStored) + "\" looked for in " + Scratch(ACopy + "/" + AFolder);
  };
  struct TRow {
    const char* Copy;
    // The pictures beside the copy: a/wood.png is red, wood.png green.
    std::vector<std::string> Pictures;
    // Per material: the colour drawn, or (0) the missing picture's stored name and folder.
    rtl::TAlphaColor Drawn[2];
  };
  const TRow rows[] = {
      {"bare name only", {"wood.png"}, {0, 0}},
      {"one folder and the bare name", {"a/wood.png", "wood.png"}, {Red, 0}},
  };
  const char* stored[] = {"a/wood.png", "b/wood.png"};
  const char* folders[] = {"a/", "b/"};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Copy);
    for (const std::string& picture : row.Pictures)
      Paint(std::string(row.Copy) + "/" + picture, picture == "wood.png" ? Green : Red);
    fs::copy_file(Scratch("saved/m.v3d"), Scratch(std::string(row.Copy) + "/m.v3d"));
    rtl::TOwned<TModelDef> loaded(
        TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, Scratch(std::string(row.Copy) + "/m.v3d")));
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(stored[i]);
      if (row.Drawn[i] != 0) {
        EXPECT_EQ(Drawn(*loaded, i), row.Drawn[i]);
        continue;
      }
      EXPECT_EQ(vtest::ErrorOf([&] {
                  loaded->GetMaterial("M" + std::to_string(i))
                      ->GetTexture(TColorChannelDef::Diffuse)
                      ->GetAssetBitmapInstance(false);
                }),
                missing(row.Copy, stored[i], folders[i]));
    }
  }
}

} // namespace
} // namespace same_named_pictures
