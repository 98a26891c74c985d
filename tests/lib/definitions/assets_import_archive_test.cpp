// What an import leaves in its package's archive: a save that fails part-way leaves the archive,
// and a file-backed package's file, byte for byte as they were; a renaming import leaves no entry
// under the old name and no dead bytes behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "assets_fixture.h"
#include "definitions/Vantrel.DefTypes.Texture.h"
#include "support/failed_save.h"
#include "support/model_fixture.h"

using namespace vantrel;

namespace {

class AssetsImportArchive : public vtest::TAssetsTest {
protected:
  // A package holding a.txt (miscellaneous), ship.v3d (model) and sky.png (texture, its picture
  // stored, held and drawn once upside down, so that it carries that flip): in memory, or saved to
  // a file and opened from it.
  TVantrelAssetsPackage* MakePackage(bool AInFile, const std::string& AName) {
    TVantrelAssetsPackage* package = NewPackage(AName);
    AddStreamAsset(*package, 4, "a.txt", "the old text");
    rtl::TBytesStream v3d(ModelV3D());
    package->GetGroup(0)->AddEmptyAsset("ship.v3d", false)->ImportFromStream("ship.v3d", &v3d, {});
    rtl::TBytesStream png(PictureBytes(4, 3, 0xFF336699));
    package->GetGroup(1)->AddEmptyAsset("sky.png", false)->ImportFromStream("sky.png", &png,
                                                                            {TAssetImportFlag::Cached});
    if (AInFile) {
      const std::string file = Scratch(AName + ".pak");
      package->SaveToFile(file);
      package = Manager().LoadPackageFromFile(file);
    }
    TTextureDef upsideDown(nullptr, TColorChannelDef::Diffuse, Picture(*package), false);
    upsideDown.Flipping = {};
    EXPECT_NE(upsideDown.GetAssetBitmapInstance(false).Bitmap, nullptr);
    EXPECT_EQ(Picture(*package)->BitmapFlips(), TBitmapFlips{.UpsideDown = true});
    return package;
  }
  static TVantrelTextureAsset* Picture(TVantrelAssetsPackage& APackage) {
    return static_cast<TVantrelTextureAsset*>(APackage.GetGroup(1)->FindAssetByFilename("sky.png", false));
  }
  static rtl::TBytes ModelV3D() { return vtest::CompactV3DOf(*vtest::MakeFixtureModel()); }
  // The archive's bytes: the package's file, or the in-memory archive.
  static std::string ArchiveBytes(TVantrelAssetsPackage& APackage) {
    TVantrelArchiveReference* archive = APackage.GetArchive();
    if (!APackage.GetFilename().empty()) {
      const rtl::TBytes bytes = rtl::TFile::ReadAllBytes(archive->Id());
      return std::string(bytes.begin(), bytes.end());
    }
    auto* memory = static_cast<rtl::TMemoryStream*>(archive->Stream());
    const auto* data = reinterpret_cast<const char*>(memory->Memory());
    return std::string(data, data + memory->GetSize());
  }
  // The archive's entries as "name: size, hash", long names cut short, so a difference reads well.
  static std::vector<std::string> EntriesOfBytes(const std::string& ABytes) {
    rtl::TBytesStream stream(rtl::TBytes(ABytes.begin(), ABytes.end()));
    std::vector<std::string> entries;
    for (const auto& [name, content] : EntriesOf(stream))
      entries.push_back(name.substr(0, 80) + ": " + std::to_string(content.size()) + ", " +
                        std::to_string(std::hash<std::string>()(content)));
    return entries;
  }
  // The bytes of the archive that neither an entry nor the directory holds.
  static int64_t DeadBytes(const std::string& ABytes) {
    rtl::TBytesStream stream(rtl::TBytes(ABytes.begin(), ABytes.end()));
    rtl::TZipFile zip;
    zip.Open(&stream, rtl::TZipMode::zmRead);
    int64_t used = 22;
    for (int i = 0; i < zip.GetFileCount(); ++i) {
      const rtl::TZipHeader& entry = zip.GetFileInfo(i);
      const int64_t fields = int64_t(entry.FileName.size() + entry.ExtraField.size());
      used += 30 + fields + entry.CompressedSize + 46 + fields + int64_t(entry.FileComment.size());
    }
    return static_cast<int64_t>(ABytes.size()) - used;
  }
  // The three assets' names and contents, as the package shows them.
  static std::string AssetsState(TVantrelAssetsPackage& APackage) {
    auto* text = static_cast<TVantrelStreamAsset*>(APackage.GetGroup(4)->FindAssetByFilename("a.txt", false));
    auto* model =
        static_cast<TVantrelModelAsset*>(APackage.GetGroup(0)->FindAssetByFilename("ship.v3d", false));
    TVantrelTextureAsset* picture = Picture(APackage);
    if (!text || !model || !picture)
      return "an asset was renamed";
    const auto* bytes = reinterpret_cast<const char*>(text->Stream()->Memory());
    return std::string(bytes, bytes + text->Stream()->GetSize()) + "|" +
           (model->Model() ? vtest::DefinitionText(*model->Model()) : "no model") + "|" +
           std::to_string(APackage.GetGroup(1)->Assets().Count()) + " pictures|" + picture->OriginalFilename() +
           picture->Extension() + (picture->Cached() ? " cached " : " ") +
           std::to_string(reinterpret_cast<uintptr_t>(picture->CachedBitmap())) +
           (picture->BitmapFlips().UpsideDown ? " upside down" : " upright");
  }
};

// The payload's entry name is longer than a zip entry's name may be, so the zip refuses the
// payload after the descriptor and the model's sub-groups were written; a full disk cuts the
// payload's write off in the package's file; bytes that are no picture are refused. The held
// picture stays the one held before.
TEST_F(AssetsImportArchive, AnImportWhoseSaveFailsPartWayLeavesTheArchiveAsItWas) {
  const std::string tooLong(70000, 'n');
  const rtl::TBytes noise = [] {
    rtl::TBytes bytes(32768);
    uint32_t state = 7;
    for (uint8_t& byte : bytes)
      byte = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    return bytes;
  }();
  using TImport = std::function<void(TVantrelAssetsPackage&)>;
  const TImport text = [&](TVantrelAssetsPackage& APackage) {
    rtl::TBytesStream source(rtl::TBytes(10, 't'));
    APackage.GetGroup(4)
        ->FindAssetByFilename("a.txt", false)
        ->ImportFromStream(tooLong + ".txt", &source, {});
  };
  const TImport model = [&](TVantrelAssetsPackage& APackage) {
    rtl::TBytesStream source(ModelV3D());
    APackage.GetGroup(0)
        ->FindAssetByFilename("ship.v3d", false)
        ->ImportFromStream(tooLong + ".v3d", &source, {});
  };
  const TImport picture = [&](TVantrelAssetsPackage& APackage) {
    rtl::TBytesStream source(PictureBytes(4, 3, 0xFF336699));
    APackage.GetGroup(1)->GetAssetFromStream(tooLong + ".png", &source, false);
  };
  const TImport rePicture = [&](TVantrelAssetsPackage& APackage) {
    rtl::TBytesStream source(PictureBytes(4, 3, 0xFF336699));
    Picture(APackage)->ImportFromStream(tooLong + ".png", &source, {});
  };
  const TImport unreadable = [&](TVantrelAssetsPackage& APackage) {
    rtl::TBytesStream source(rtl::TBytes(10, 'x'));
    Picture(APackage)->ImportFromStream("sea.png", &source, {});
  };
  const TImport diskFull = [&](TVantrelAssetsPackage& APackage) {
    const vtest::TFileSizeLimit limit(rtl::TFile::ReadAllBytes(APackage.GetArchive()->Id()).size() + 2048);
    rtl::TBytesStream source(noise);
    APackage.GetGroup(4)->FindAssetByFilename("a.txt", false)->ImportFromStream("b.txt", &source, {});
  };
  struct TCase {
    const char* Name;
    bool InFile;
    TImport Import;
  } cases[] = {{"text, in memory", false, text},           {"text, file", true, text},
               {"model, in memory", false, model},         {"model, file", true, model},
               {"new picture, in memory", false, picture}, {"new picture, file", true, picture},
               {"stored picture, in memory", false, rePicture}, {"stored picture, file", true, rePicture},
               {"unreadable picture, file", true, unreadable},
               {"text, file, disk full", true, diskFull}};
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVantrelAssetsPackage* package = MakePackage(c.InFile, "pkg" + std::to_string(index++));
    const std::string state = AssetsState(*package);
    const std::string bytes = ArchiveBytes(*package);
    EXPECT_ANY_THROW(c.Import(*package));
    EXPECT_EQ(AssetsState(*package), state);
    const std::string after = ArchiveBytes(*package);
    EXPECT_EQ(EntriesOfBytes(after), EntriesOfBytes(bytes));
    EXPECT_TRUE(after == bytes) << "the archive's bytes changed";
  }
}

// A renaming import stores the payload under the new name only: the old entry and its bytes are
// gone, and the package reopens with the new name and content.
TEST_F(AssetsImportArchive, ARenamingImportLeavesNoOldEntryBehind) {
  struct TCase {
    const char* Name;
    bool InFile;
    int Group;
    const char* From;
    const char* To;
  } cases[] = {{"text, in memory", false, 4, "a.txt", "b.txt"},
               {"text, file", true, 4, "a.txt", "b.txt"},
               {"model, in memory", false, 0, "ship.v3d", "hull.v3d"},
               {"model, file", true, 0, "ship.v3d", "hull.v3d"},
               {"only the case changes", true, 4, "a.txt", "A.txt"}};
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVantrelAssetsPackage* package = MakePackage(c.InFile, "pkg" + std::to_string(index++));
    TVantrelAsset* asset = package->GetGroup(c.Group)->FindAssetByFilename(c.From, false);
    ASSERT_NE(asset, nullptr);
    rtl::TBytesStream source(c.Group == 4 ? rtl::TBytes(5, 'n') : ModelV3D());
    asset->ImportFromStream(c.To, &source, {});
    const std::string bytes = ArchiveBytes(*package);
    rtl::TBytesStream archive(rtl::TBytes(bytes.begin(), bytes.end()));
    const std::map<std::string, std::string> entries = EntriesOf(archive);
    const std::string folder = asset->GetArchivePath() + "/";
    EXPECT_EQ(entries.count(folder + c.From), size_t(std::string(c.From) == c.To ? 1 : 0));
    EXPECT_EQ(entries.count(folder + c.To), 1u);
    EXPECT_EQ(DeadBytes(bytes), 0);

    rtl::TBytesStream copy(rtl::TBytes(bytes.begin(), bytes.end()));
    TVantrelAssetsPackage* reopened = NewPackage("reopened" + std::to_string(index));
    reopened->LoadFromStream(&copy);
    TVantrelAsset* read = reopened->GetGroup(c.Group)->GetAssetFromId(asset->Id());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Filename(), c.To);
    if (c.Group == 4) {
      EXPECT_EQ(static_cast<TVantrelStreamAsset*>(read)->Stream()->GetSize(), 5);
    }
  }
}

} // namespace
