// Picture names read from a package or a .v3d never make the library read or write a file outside
// what its caller chose: a package's pictures come from the package only, and a .v3d's from under
// the folder of the file read. The hostile names are an absolute and a climbing name of a real
// picture outside, and an absolute one cut by a NUL; the working folder is one from which the
// climbing name reaches that picture too.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "assets_fixture.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.Loader.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "definitions/Vantrel.V3D.Loader.h"
#include "rtl/net_encoding.h"
#include "rtl/scope_exit.h"
#include "support/error_of.h"

using namespace vantrel;

// The program's files compile together: this one keeps its names in a namespace of its own.
namespace stored_picture_names {
namespace {

namespace fs = std::filesystem;

constexpr const char* NotLoaded =
    "failed to request bitmap instance of texture asset - texture was not loaded physically yet: picture \"";

class StoredPictureNames : public vtest::TAssetsTest {
protected:
  void SetUp() override {
    vtest::TAssetsTest::SetUp();
    Paint("secret/secret.png", 0xFFFF0000);
    fs::create_directories(Scratch("run/deep"));
  }

  // The hostile names, each as the message shows it.
  std::vector<std::pair<std::string, std::string>> HostileNames() const {
    const std::string secret = Scratch("secret/secret.png");
    return {{secret, secret},
            {"../../secret/secret.png", "../../secret/secret.png"},
            {secret + std::string(1, '\0') + ".png", secret + "\\0.png"}};
  }
  // AText with every JSON string "wood.png" made AName (URL-encoded as stored names are).
  static std::string Renamed(std::string AText, const std::string& AName) {
    const std::string from = "\"wood.png\"", to = "\"" + rtl::TNetEncoding::URL().Encode(AName) + "\"";
    for (size_t at = 0; (at = AText.find(from, at)) != std::string::npos; at += to.size())
      AText.replace(at, from.size(), to);
    return AText;
  }
  static TTextureDef& Texture(TModelDef& AModel) {
    return *AModel.GetMaterial("M")->GetTexture(TColorChannelDef::Diffuse);
  }
};

// Makes AFolder (inside the scratch folder) the working folder until the guard goes.
auto WorkingFolder(const std::string& AFolder) {
  const fs::path old = fs::current_path();
  fs::current_path(AFolder);
  return rtl::TScopeExit([old] { fs::current_path(old); });
}

// A package whose texture names a file outside and holds no picture entry, with the texture's
// descriptor or only the model's reference to it: opening it writes nothing, reading every asset
// finds no picture (the failure names the stored name and the package), and a save adds none.
TEST_F(StoredPictureNames, APackageReadsItsPicturesFromItselfOnly) {
  rtl::TGUID textureId;
  {
    TVantrelAssetsPackage* made = NewPackage("made");
    auto* owner = static_cast<TVantrelModelAsset*>(made->GetGroup(0)->AddEmptyAsset("m.v3d", false));
    auto* texture = static_cast<TVantrelTextureAsset*>(
        owner->GetSubGroup("TEXTURE")->GetAssetFromFile(Paint("pictures/wood.png", 0xFF0000FF), false));
    textureId = texture->Id();
    rtl::TOwned<TModelDef> model = rtl::MakeOwned<TModelDef>();
    rtl::New<TMaterialDef>(model.get(), std::string("M"))->AddTexture(TColorChannelDef::Diffuse, texture, false);
    owner->SetModel(std::move(model));
    made->SaveToFile(Scratch("made.pak"));
  }
  rtl::TFileStream madeFile(Scratch("made.pak"), rtl::fmOpenRead);
  const std::map<std::string, std::string> entries = EntriesOf(madeFile);
  const std::string textureFolder = "/" + textureId.ToString() + "/";
  int files = 0;

  for (const auto& [name, shown] : HostileNames())
    for (const bool descriptor : {true, false}) {
      SCOPED_TRACE(shown + (descriptor ? ", with its descriptor" : ", the model's reference only"));
      std::vector<std::pair<std::string, std::string>> hostile;
      for (const auto& [entry, content] : entries) {
        const bool ofTexture = entry.find(textureFolder) != std::string::npos;
        if (ofTexture && (entry.ends_with("/wood.png") || !descriptor))
          continue;
        hostile.emplace_back(entry, Renamed(content, name));
      }
      const std::string file = Scratch("hostile" + std::to_string(++files) + ".pak");
      const rtl::TBytes bytes = MakeZip(hostile);
      rtl::TFile::WriteAllBytes(file, bytes);

      const auto working = WorkingFolder(Scratch("run/deep"));
      TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
      EXPECT_EQ(rtl::TFile::ReadAllBytes(file), bytes) << "opening wrote the file";
      auto* owner = static_cast<TVantrelModelAsset*>(package->FindAsset("m.v3d", false));
      ASSERT_NE(owner, nullptr);
      TVantrelTextureAsset* texture = package->GetOwnerTextureAssetFromId(owner, textureId);
      ASSERT_NE(texture, nullptr);
      EXPECT_EQ(texture->Bitmap(), nullptr);
      EXPECT_EQ(vtest::ErrorOf([&] { Texture(*owner->Model()).GetAssetBitmapInstance(false); }),
                NotLoaded + shown + "\" looked for in package \"" + package->GetDisplayName() + "\"");

      package->SaveToFile(file);
      rtl::TFileStream saved(file, rtl::fmOpenRead);
      for (const auto& [entry, content] : EntriesOf(saved))
        EXPECT_EQ(entry.find(".png"), std::string::npos) << "the package gained " << entry;
      Manager().RemovePackage(package->GUID());
    }
}

// A .v3d whose picture name climbs out of its folder or is absolute is not read where the name
// points: only its bare name is looked for beside the file (a name cut by a NUL nowhere).
TEST_F(StoredPictureNames, AV3DReadsItsPicturesFromUnderItsFolderOnly) {
  const std::string target = Scratch("run/model/m.v3d");
  {
    rtl::TOwned<TModelDef> model = rtl::MakeOwned<TModelDef>();
    auto* asset = TVantrelTextureAsset::Create(nullptr);
    asset->ImportFromFile(Paint("run/model/wood.png", 0xFF0000FF), {});
    rtl::New<TMaterialDef>(model.get(), std::string("M"))->AddTexture(TColorChannelDef::Diffuse, asset, true);
    TVantrelV3DExporter::SaveModelDefToFile(model.get(), target, TVantrelV3DFormat::JSONFormat, {});
  }
  const std::string saved = rtl::TFile::ReadAllText(target);
  for (const auto& [name, shown] : HostileNames()) {
    SCOPED_TRACE(shown);
    rtl::TFile::WriteAllText(target, Renamed(saved, name));
    const auto working = WorkingFolder(Scratch("run/deep"));
    rtl::TOwned<TModelDef> loaded(TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, target));
    const std::string where = name.find('\0') == std::string::npos
                                  ? "\" looked for in " + Scratch("run/model/")
                                  : "\" looked for nowhere, as its name leaves the model's folder";
    EXPECT_EQ(vtest::ErrorOf([&] { Texture(*loaded).GetAssetBitmapInstance(false); }), NotLoaded + shown + where);
  }
}

// A .v3d's pictures are looked for under the folder of the file its caller named, never the one
// the model's own stored "Filename" names (here a folder holding a red picture of the stored name,
// as does the working folder), whether a loader reads it or the definition itself; with no file
// named, nowhere on disk: only the load options' bitmap cache gives a picture then.
TEST_F(StoredPictureNames, AV3DTakesItsPicturesFolderFromItsCallerNeverFromItsText) {
  constexpr rtl::TAlphaColor Red = 0xFFFF0000, Blue = 0xFF0000FF, Green = 0xFF00FF00;
  const std::string textFolder = Scratch("other/m.v3d");
  {
    rtl::TOwned<TModelDef> model = rtl::MakeOwned<TModelDef>();
    model->SetFilename(textFolder);
    auto* asset = TVantrelTextureAsset::Create(nullptr);
    asset->ImportFromFile(Paint("other/wood.png", Red), {});
    rtl::New<TMaterialDef>(model.get(), std::string("M"))->AddTexture(TColorChannelDef::Diffuse, asset, true);
    TVantrelV3DExporter::SaveModelDefToFile(model.get(), textFolder, TVantrelV3DFormat::JSONFormat, {});
  }
  const rtl::TBytes body = rtl::TFile::ReadAllBytes(textFolder);
  ASSERT_NE(std::string(body.begin(), body.end()).find(rtl::TNetEncoding::URL().Encode(textFolder)),
            std::string::npos);
  Paint("run/deep/wood.png", Red);
  Paint("named/wood.png", Blue);
  ui::TBitmap cached(2, 2);
  cached.Clear(Green);
  TVantrelBitmapCache cache(nullptr);
  TVantrelBitmapCacheEntry* entry = cache.Add();
  entry->SetFilename("wood.png");
  entry->SetBitmap(&cached);

  // A stream the loader reads with PathOrUID and Cache in its options; else (Loader false) the
  // definition named PathOrUID by its caller reads the file's JSON itself.
  struct TRow {
    const char* Name;
    bool Loader;
    std::string PathOrUID;
    TVantrelBitmapCache* Cache;
    // The colour drawn, or 0 for the failure below.
    rtl::TAlphaColor Drawn;
  };
  const TRow rows[] = {
      {"a stream with no file named", true, "", nullptr, 0},
      {"a stream with no file named, the picture in the options' cache", true, "", &cache, Green},
      {"a stream named beside its picture", true, Scratch("named/m.v3d"), nullptr, Blue},
      {"a definition its caller named, reading the JSON", false, Scratch("named/m.v3d"), nullptr, Blue}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const auto working = WorkingFolder(Scratch("run/deep"));
    rtl::TBytesStream stream(body);
    rtl::TOwned<TModelDef> loaded;
    if (row.Loader) {
      TVantrelLoadOptions options = TVantrelLoadOptions::Create(row.PathOrUID, ".v3d");
      options.BitmapCache = row.Cache;
      loaded.reset(TVantrelLoader::LoadUndefinedModelDefFromStream(&stream, options));
    } else {
      loaded = rtl::MakeOwned<TModelDef>();
      loaded->SetFilename(row.PathOrUID);
      loaded->FromJSON(loaded.get(), *ReadV3DModelJSON(stream));
    }
    ASSERT_NE(loaded, nullptr);
    if (!row.Drawn) {
      EXPECT_EQ(Texture(*loaded).GetAssetRef()->Bitmap(), nullptr);
      EXPECT_EQ(vtest::ErrorOf([&] { Texture(*loaded).GetAssetBitmapInstance(false); }),
                NotLoaded +
                    std::string("wood.png\" looked for nowhere, as the model was read with no file named "
                                "(its pictures then come from the load options' bitmap cache only)"));
      continue;
    }
    TBitmapInstance instance = Texture(*loaded).GetAssetBitmapInstance(true);
    ASSERT_TRUE(instance);
    ui::TBitmapData data;
    ASSERT_TRUE(instance.Bitmap->Map(ui::TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(0, 0), row.Drawn);
    instance.Bitmap->Unmap(data);
  }
}

} // namespace
} // namespace stored_picture_names
