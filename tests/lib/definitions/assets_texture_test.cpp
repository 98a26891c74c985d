// Texture and model assets: importing a DDS picture, storing it as PNG and decoding it back,
// old descriptors, missing sources, and model definitions stored as .v3d JSON.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assets_fixture.h"
#include "formats/Vantrel.Imaging.DDS.h"
#include "formats/Vantrel.Imaging.Import.h"
#include "formats/Vantrel.Imaging.h"
#include "support/log_capture.h"
#include "support/model_fixture.h"

using namespace vantrel;

namespace {

// Fixture helpers that write source pictures to files and compare decoded bitmaps pixel by pixel.
class AssetsTexture : public vtest::TAssetsTest {
protected:
  // A 6 x 4 DDS picture of distinct opaque colours, written to AFile; returns it decoded.
  static rtl::TOwned<ui::TBitmap> WriteDDS(const std::string& AFile) {
    TDynImageDataArray images;
    TImageData image{};
    CreateImageData(6, 4, ImageFormatId::A8R8G8B8, image);
    auto* bytes = static_cast<uint8_t*>(image.Bits);
    for (int32_t i = 0; i < image.Size; ++i)
      bytes[i] = (i % 4 == 3) ? 0xFF : static_cast<uint8_t>(i * 11);
    images.push_back(image);
    rtl::TOwned<TDDSFileFormat> dds(rtl::New<TDDSFileFormat>());
    EXPECT_TRUE(dds->SaveToFile(AFile, images));
    rtl::TOwned<ui::TBitmap> expected(rtl::New<ui::TBitmap>());
    // The expected bitmap comes from the image data in memory, not from the DDS file, so a decode
    // of the file is compared with a picture that never went through DDS.
    CopyImageDataToBitmap(images[0], *expected);
    return expected;
  }
  // A PNG of AWidth x AHeight pixels of AColor, written to AFile.
  static void WritePNG(const std::string& AFile, int32_t AWidth, int32_t AHeight, rtl::TAlphaColor AColor) {
    rtl::TOwned<ui::TBitmap> picture(rtl::New<ui::TBitmap>());
    picture->SetSize(AWidth, AHeight);
    picture->Clear(AColor);
    picture->SaveToFile(AFile);
  }
  // Maps the bitmap for reading, reads one pixel and unmaps again, so each call stands alone.
  static rtl::TAlphaColor PixelAt(ui::TBitmap& ABitmap, int32_t AX, int32_t AY) {
    ui::TBitmapData data;
    EXPECT_TRUE(ABitmap.Map(ui::TMapAccess::Read, data));
    const rtl::TAlphaColor color = data.GetPixel(AX, AY);
    ABitmap.Unmap(data);
    return color;
  }
  static void ExpectSamePixels(ui::TBitmap& AActual, ui::TBitmap& AExpected) {
    // Sizes are compared first, so the pixel loop stays inside both bitmaps; a mismatch reports
    // its x,y.
    ASSERT_EQ(AActual.Width(), AExpected.Width());
    ASSERT_EQ(AActual.Height(), AExpected.Height());
    for (int32_t y = 0; y < AExpected.Height(); ++y)
      for (int32_t x = 0; x < AExpected.Width(); ++x)
        ASSERT_EQ(PixelAt(AActual, x, y), PixelAt(AExpected, x, y)) << x << "," << y;
  }
};

TEST_F(AssetsTexture, ADDSImportIsStoredAsPNGAndDecodedFromThePackage) {
  const std::string file = Scratch("sky.dds");
  rtl::TOwned<ui::TBitmap> expected = WriteDDS(file);
  TVantrelAssetsPackage* package = NewPackage();
  // Group 1 holds textures; importing from the file path stores the picture at once.
  auto* asset = static_cast<TVantrelTextureAsset*>(package->GetGroup(1)->GetAssetFromFile(file, false));
  ASSERT_NE(asset, nullptr);
  // OriginalFilename holds the full source path here, while Filename is just the name.
  EXPECT_EQ(asset->OriginalFilename(), file);
  EXPECT_EQ(asset->Filename(), "sky.dds");
  EXPECT_EQ(asset->State(), TAssetState::asStored);

  const auto entries = Entries(*package);
  // The payload keeps the .dds name, but its bytes begin with the PNG signature, so the picture is
  // stored converted to PNG.
  const std::string payload = entries.at(asset->GetArchivePath() + "/sky.dds");
  EXPECT_EQ(payload.substr(0, 4), "\x89PNG");
  // The descriptor stores only the name as OriginalFilename, which is why the loaded copy reports
  // "sky.dds" instead of the scratch path.
  EXPECT_NE(entries.at(asset->GetArchivePath() + "/asset.json").find(R"("OriginalFilename":"sky.dds")"),
            std::string::npos);

  const std::string saved = Scratch("textures.pak");
  package->SaveToFile(saved);
  // The source is deleted before loading, so the bitmap can only come from the package.
  rtl::TFile::Delete(file);
  TVantrelAssetsPackage* loaded = Manager().LoadPackageFromFile(saved);
  auto* copy = static_cast<TVantrelTextureAsset*>(loaded->GetGroup(1)->GetAssetFromId(asset->Id()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->OriginalFilename(), "sky.dds");
  ui::TBitmap* bitmap = copy->Bitmap();
  ASSERT_NE(bitmap, nullptr);
  ExpectSamePixels(*bitmap, *expected);
  EXPECT_EQ(copy->Bitmap(), bitmap) << "cached after the first load";
}

// A cached re-import of bytes that are no picture raises and keeps the asset's names and picture.
TEST_F(AssetsTexture, AnUnreadablePictureKeepsTheOldNamesAndBitmap) {
  const std::string file = Scratch("sky.png");
  WritePNG(file, 5, 3, 0xFF4080C0);
  auto* asset = static_cast<TVantrelTextureAsset*>(NewPackage()->GetGroup(1)->GetAssetFromFile(file, false));
  ASSERT_NE(asset, nullptr);
  rtl::TFileStream picture(file, rtl::fmOpenRead);
  // Re-imported with Cached, so the asset keeps a decoded bitmap that CachedBitmap returns.
  asset->ImportFromStream(file, &picture, TAssetImportFlags{TAssetImportFlag::Cached});
  ui::TBitmap* bitmap = asset->CachedBitmap();
  ASSERT_NE(bitmap, nullptr);
  rtl::TStringStream garbage("no picture at all");
  // The failing import carries another name; afterwards the names and the cached bitmap pointer
  // are those of the earlier import.
  EXPECT_ANY_THROW(
      asset->ImportFromStream(Scratch("other.png"), &garbage, TAssetImportFlags{TAssetImportFlag::Cached}));
  EXPECT_EQ(asset->Filename(), "sky.png");
  EXPECT_EQ(asset->OriginalFilename(), file);
  EXPECT_EQ(asset->CachedBitmap(), bitmap);
}

// A re-import into a stored texture replaces the stored picture: the asset draws the new picture,
// the archive holds it as the one payload, under the new name, and a saved and reopened package
// draws it. The old picture is held in memory first, and stays in the file under the old name.
TEST_F(AssetsTexture, AReImportReplacesTheStoredPicture) {
  // Eight cases, every combination of package in memory or reopened from a file, same or new name,
  // and cached or not.
  struct TCase {
    const char* Name;
    bool InFile;
    const char* NewName;
    bool Cached;
  } cases[] = {{"in memory, same name", false, "sky.png", false},
               {"in memory, same name, cached", false, "sky.png", true},
               {"in memory, new name", false, "sea.png", false},
               {"in memory, new name, cached", false, "sea.png", true},
               {"file, same name", true, "sky.png", false},
               {"file, same name, cached", true, "sky.png", true},
               {"file, new name", true, "sea.png", false},
               {"file, new name, cached", true, "sea.png", true}};
  const std::string old = Scratch("sky.png");
  WritePNG(old, 4, 3, 0xFF336699);
  const std::string fresh = Scratch("fresh.png");
  WritePNG(fresh, 5, 2, 0xFFC04020);
  rtl::TOwned<ui::TBitmap> expected(rtl::New<ui::TBitmap>());
  expected->LoadFromFile(fresh);
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A distinct package name per case, "pkg0" to "pkg7", also used for the scratch .pak names.
    const std::string name = "pkg" + std::to_string(index++);
    TVantrelAssetsPackage* package = NewPackage(name);
    const rtl::TGUID id = package->GetGroup(1)->GetAssetFromFile(old, false)->Id();
    // Saving and reopening makes the asset one read from a package file instead of one kept in
    // memory.
    if (c.InFile) {
      package->SaveToFile(Scratch(name + ".pak"));
      package = Manager().LoadPackageFromFile(Scratch(name + ".pak"));
    }
    auto* asset = static_cast<TVantrelTextureAsset*>(package->GetGroup(1)->GetAssetFromId(id));
    ASSERT_NE(asset, nullptr);
    // The old picture is drawn before the re-import, so it is held in memory when the new one
    // replaces it.
    ASSERT_NE(asset->Bitmap(), nullptr);

    rtl::TFileStream source(fresh, rtl::fmOpenRead | rtl::fmShareDenyNone);
    asset->ImportFromStream(Scratch(c.NewName), &source,
                            c.Cached ? TAssetImportFlags{TAssetImportFlag::Cached} : TAssetImportFlags{});
    ASSERT_NE(asset->Bitmap(), nullptr);
    ExpectSamePixels(*asset->Bitmap(), *expected);

    const std::string folder = asset->GetArchivePath() + "/";
    std::vector<std::string> payloads;
    // Every entry in the asset's folder except its descriptor counts as a payload and must decode
    // to the new picture.
    for (const auto& [entry, content] : Entries(*package))
      if (entry.starts_with(folder) && entry != folder + "asset.json") {
        payloads.push_back(entry.substr(folder.size()));
        rtl::TBytesStream bytes(rtl::TBytes(content.begin(), content.end()));
        rtl::TOwned<ui::TBitmap> stored(rtl::New<ui::TBitmap>());
        stored->LoadFromStream(bytes);
        ExpectSamePixels(*stored, *expected);
      }
    // Exactly one payload, under the new name, so a rename leaves no entry under the old name in
    // the archive.
    EXPECT_EQ(payloads, std::vector<std::string>{c.NewName});

    package->SaveToFile(Scratch(name + "-saved.pak"));
    TVantrelAssetsPackage* reopened = Manager().LoadPackageFromFile(Scratch(name + "-saved.pak"));
    auto* copy = static_cast<TVantrelTextureAsset*>(reopened->GetGroup(1)->GetAssetFromId(id));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Filename(), c.NewName);
    ASSERT_NE(copy->Bitmap(), nullptr);
    ExpectSamePixels(*copy->Bitmap(), *expected);
  }
}

// A picture imported from a stream into a package is the stream's, cached or not: the package
// stores it and draws it once reopened, whether a file of the imported name is missing or holds
// another picture (never read). Into an asset given (SetId) the id a picture is already stored
// under, as an asset made for a model's texture reference while its package opens is, the
// stored picture is kept.
TEST_F(AssetsTexture, AStreamImportStoresTheStreamsPicture) {
  struct TCase {
    const char* Name;
    TAssetImportFlags Flags;
    bool FileOfTheName;
    bool StoredUnderTheId;
  };
  // FileOfTheName puts a different 2 x 2 picture where the imported path points; StoredUnderTheId
  // first stores a 2 x 2 picture under the id the asset will get.
  const TCase cases[] = {
      {"not cached, no file of its name", {}, false, false},
      {"not cached, another picture in a file of its name", {}, true, false},
      {"cached, another picture in a file of its name", TAssetImportFlags{TAssetImportFlag::Cached}, true,
       false},
      {"not cached, an asset given the id a picture is stored under", {}, false, true},
      {"cached, an asset given the id a picture is stored under", TAssetImportFlags{TAssetImportFlag::Cached},
       false, true},
  };
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = Scratch("case" + std::to_string(index++));
    // Each case gets its own folder, so the file written for one case cannot be seen by another.
    std::filesystem::create_directories(folder);
    const std::string named = folder + "/wood.png";
    if (c.FileOfTheName)
      WritePNG(named, 2, 2, 0xFFFF0000);
    // The stream's picture is 3 x 2, a size no other picture here has, so the width tells which
    // one was stored.
    rtl::TBytesStream stream(PictureBytes(3, 2, 0xFF336699));
    TVantrelAssetsPackage* package = NewPackage("streamed");
    TVantrelAssetsGroup* group = package->GetGroup(1);
    TVantrelAsset* asset = nullptr;
    if (c.StoredUnderTheId) {
      rtl::TBytesStream stored(PictureBytes(2, 2, 0xFF00FF00));
      const rtl::TGUID id = group->AddEmptyAsset("wood.png", false)->Id();
      group->GetAssetFromId(id)->ImportFromStream(named, &stored, {});
      // The first asset is removed from the group's list and an empty one made with the same id,
      // while its picture stays stored under that id.
      group->Assets().Remove(id);
      asset = group->AddEmptyAsset(id);
    } else {
      asset = group->AddEmptyAsset("wood.png", false);
    }
    asset->ImportFromStream(named, &stream, c.Flags);
    const rtl::TGUID id = asset->Id();
    package->SaveToFile(folder + "/streamed.pak");
    // Clears the manager so the package is read back from the file, not found already open.
    Manager().ClearPackages();
    auto* stored = static_cast<TVantrelTextureAsset*>(
        Manager().LoadPackageFromFile(folder + "/streamed.pak")->GetGroup(1)->GetAssetFromId(id));
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(stored->Bitmap(), nullptr) << "no picture stored";
    // Width 2 means the picture stored earlier under the id was kept; width 3 means the stream's
    // picture was stored.
    EXPECT_EQ(stored->Bitmap()->Width(), c.StoredUnderTheId ? 2 : 3);
    EXPECT_EQ(PixelAt(*stored->Bitmap(), 1, 1), c.StoredUnderTheId ? 0xFF00FF00u : 0xFF336699u);
    Manager().ClearPackages();
  }
}

TEST_F(AssetsTexture, AnUpperCaseExtensionFromAnOlderDescriptorLoads) {
  const std::string file = Scratch("old.png");
  WritePNG(file, 3, 2, 0xFF336699);
  rtl::TOwned<TVantrelTextureAsset> asset(TVantrelTextureAsset::Create(nullptr));
  // A null stream records only the file path; Bitmap later reads the picture from that file.
  asset->ImportFromStream(file, nullptr, {});
  // An upper-case extension, as an older descriptor can hold; Bitmap still loads and Extension
  // reads back lower-cased.
  asset->SetExtension(".PNG");
  ui::TBitmap* bitmap = asset->Bitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 3);
  EXPECT_EQ(PixelAt(*bitmap, 2, 1), 0xFF336699u);
  EXPECT_EQ(asset->Extension(), ".png");

  rtl::TOwned<TVantrelTextureAsset> unsupported(TVantrelTextureAsset::Create(nullptr));
  unsupported->ImportFromStream(file, nullptr, {});
  // An extension no texture format handles makes Bitmap throw, naming the extension in the
  // message.
  unsupported->SetExtension(".webp");
  try {
    unsupported->Bitmap();
    ADD_FAILURE() << "no exception";
  } catch (const EVantrelAssetsException& e) {
    EXPECT_EQ(e.Message(), "AssetsManager.TextureAsset - unsupported file format \".webp\"");
  }
}

TEST_F(AssetsTexture, AMissingSourceLogsTwiceAndGivesNoBitmap) {
  rtl::TOwned<TVantrelTextureAsset> asset(TVantrelTextureAsset::Create(nullptr));
  const std::string file = Scratch("gone/wood.png");
  asset->ImportFromStream(file, nullptr, {});
  // The capture starts after the import, so only lines logged during Bitmap are seen.
  vtest::TLogCapture log;
  EXPECT_EQ(asset->Bitmap(), nullptr);
  // The line holds the full path, the bare name and the asset id; the same line is expected twice.
  const std::string line = "failed to load texture " + file + " (\"wood.png\") [" + asset->Id().ToString() + "]";
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{line, line}));
}

TEST_F(AssetsTexture, TexturesWithoutABitmapStaySavable) {
  TVantrelAssetsPackage* package = NewPackage();
  TVantrelAsset* asset = package->GetGroup(1)->AddEmptyAsset("missing.png", false);
  vtest::TLogCapture log;
  // No picture exists for "missing.png"; updating does not throw, stores nothing and leaves the
  // state asUndef.
  asset->UpdateInArchive();
  EXPECT_EQ(asset->State(), TAssetState::asUndef) << "nothing was stored";
  EXPECT_FALSE(package->GetArchive()->FileExists(asset->GetArchivePath() + "/missing.png"));
}

TEST_F(AssetsTexture, ModelAssetsStoreTheirDefinitionAsV3D) {
  TVantrelAssetsPackage* package = NewPackage();
  auto* asset = static_cast<TVantrelModelAsset*>(package->GetGroup(0)->AddEmptyAsset("ship.fbx", false));
  // Setting a model links it back to the asset, switches the extension to .v3d and stores the
  // asset, while Filename keeps "ship.fbx".
  asset->SetModel(vtest::MakeFixtureModel());
  EXPECT_EQ(asset->Model()->GetAsset(), asset);
  EXPECT_EQ(asset->Extension(), ".v3d");
  EXPECT_EQ(asset->State(), TAssetState::asStored);
  // The definition text before saving, compared with the reloaded model's.
  const std::string expectedJSON = vtest::DefinitionText(*asset->Model());

  const std::string saved = Scratch("models.pak");
  package->SaveToFile(saved);
  TVantrelAssetsPackage* loaded = Manager().LoadPackageFromFile(saved);
  auto* copy = static_cast<TVantrelModelAsset*>(loaded->GetGroup(0)->GetAssetFromId(asset->Id()));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->Model(), nullptr);
  EXPECT_EQ(vtest::DefinitionText(*copy->Model()), expectedJSON);
  EXPECT_EQ(copy->Model()->GetPackage(), loaded);
  EXPECT_EQ(copy->Model()->GetAsset(), copy);
  EXPECT_EQ(copy->Filename(), "ship.fbx");
  // The model asset carries its own subgroups, while the loaded group 0 counts only the model
  // asset itself.
  EXPECT_EQ(copy->SubGroups()->Count(), 10);
  EXPECT_EQ(loaded->GetGroup(0)->Count(), 1);
}

TEST_F(AssetsTexture, TextureDefinitionsFindAndAddAssetsInTheRealPackage) {
  TVantrelAssetsPackage* package = NewPackage();
  // Called through the package interface, as a texture definition does.
  IVantrelAssetsPackage& asPackage = *package;
  const rtl::TGUID id = rtl::TGUID::NewGuid();
  // A fresh id is not found before anything is added.
  EXPECT_EQ(asPackage.GetOwnerTextureAssetFromId(nullptr, id), nullptr);
  TVantrelTextureAsset* added = asPackage.AddEmptyTextureAsset(nullptr, id);
  ASSERT_NE(added, nullptr);
  // With no owner the empty texture goes into the package's group 1.
  EXPECT_EQ(added->Group(), package->GetGroup(1));
  EXPECT_EQ(asPackage.GetOwnerTextureAssetFromId(nullptr, id), added);

  auto* model = static_cast<TVantrelModelAsset*>(package->GetGroup(0)->AddEmptyAsset("m.v3d", false));
  // The same id with a model as owner: the texture goes into the model's subgroup 1, and a lookup
  // with that owner returns it.
  TVantrelTextureAsset* owned = asPackage.AddEmptyTextureAsset(model, id);
  EXPECT_EQ(owned->Group(), model->GetSubGroup(1));
  EXPECT_EQ(asPackage.GetOwnerTextureAssetFromId(model, id), owned);
}

} // namespace
