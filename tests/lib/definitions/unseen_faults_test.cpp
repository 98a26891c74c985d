// Rules of a package and its file that only an uncommon input shows: a model change that keeps
// its body's size, descriptors another zip writer laid out otherwise, a file emptied or deleted
// under an open package (then read, saved, or saved under another name while another thread
// reads it), a package closed beside another of its file, a change whose start failed, a package
// opened through a linked folder, and a stored picture name with folders in it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assets_fixture.h"
#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.h"
#include "formats/v3d/Vantrel.V3D.Types.h"
#include "rtl/file_lock.h"
#include "rtl/journaled_file_stream.h"
#include "rtl/json.h"
#include "rtl/net_encoding.h"
#include "support/hook_scope.h"
#include "support/model_fixture.h"

using namespace vantrel;

// The program's files compile together: this one keeps its names in a namespace of its own.
namespace package_file_rules {
namespace {

namespace fs = std::filesystem;

// A package file's entries as (name, content), in the order the file holds them.
using TEntryList = std::vector<std::pair<std::string, std::string>>;

constexpr rtl::TAlphaColor Red = 0xFFFF0000;
constexpr rtl::TAlphaColor Blue = 0xFF0000FF;

class PackageFileRules : public vtest::TAssetsTest {
protected:
  static TEntryList EntriesInOrder(const std::string& AFile) {
    rtl::TFileStream stream(AFile, rtl::fmOpenRead);
    rtl::TZipFile zip;
    zip.Open(&stream, rtl::TZipMode::zmRead);
    TEntryList entries;
    for (const std::string& name : zip.GetFileNames()) {
      rtl::TBytes content;
      zip.Read(name, content);
      entries.emplace_back(name, std::string(content.begin(), content.end()));
    }
    return entries;
  }
  static std::string ContentOf(const TEntryList& AEntries, const std::string& AName) {
    for (const auto& [name, content] : AEntries)
      if (name == AName)
        return content;
    ADD_FAILURE() << "no entry " << AName;
    return {};
  }
  static bool HasEntryEnding(const TEntryList& AEntries, const std::string& AEnd) {
    return std::any_of(AEntries.begin(), AEntries.end(),
                       [&](const auto& AEntry) { return AEntry.first.ends_with(AEnd); });
  }
  static std::string Bytes(const std::string& AFile) {
    const rtl::TBytes bytes = rtl::TFile::ReadAllBytes(AFile);
    return std::string(bytes.begin(), bytes.end());
  }
  // Writes AEntries as a zip over AFile's bytes, the file itself kept (as a program that rewrites
  // it in place leaves it: same device and inode).
  static void WriteInPlace(const std::string& AFile, const TEntryList& AEntries) {
    const rtl::TBytes bytes = MakeZip(AEntries);
    std::ofstream out(AFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static ino_t InodeOf(const std::string& AFile) {
    struct stat status = {};
    return ::stat(AFile.c_str(), &status) == 0 ? status.st_ino : ino_t(0);
  }
  static void Import(TVantrelAssetsPackage& APackage, int AGroup, const std::string& AName,
                     const std::string& AText) {
    rtl::TBytesStream bytes(rtl::TBytes(AText.begin(), AText.end()));
    APackage.GetGroup(AGroup)->AddEmptyAsset(AName, false)->ImportFromStream(AName, &bytes, {});
  }
  // A package file at AFile holding a.txt (miscellaneous), run.pas (script) and ship.v3d (the
  // fixture model) whose texture flower.png, a red picture, its material draws; saved once more
  // after it was opened, so that it holds what a save of it holds.
  void MakeFile(const std::string& AFile) {
    TVantrelAssetsPackage* made = NewPackage("made");
    AddStreamAsset(*made, 4, "a.txt", "the text of a");
    Import(*made, 7, "run.pas", "begin end.");
    rtl::TBytesStream v3d(vtest::CompactV3DOf(*vtest::MakeFixtureModel()));
    auto* ship = static_cast<TVantrelModelAsset*>(made->GetGroup(0)->AddEmptyAsset("ship.v3d", false));
    ship->ImportFromStream("ship.v3d", &v3d, {});
    auto* flower =
        static_cast<TVantrelTextureAsset*>(ship->GetSubGroup("TEXTURE")->AddEmptyAsset("flower.png", false));
    rtl::TBytesStream png(PictureBytes(2, 2, Red));
    flower->ImportFromStream("flower.png", &png, {});
    ship->Model()->GetMaterial("CubeMaterial")->AddTexture(TColorChannelDef::Diffuse, flower, false);
    made->SaveToFile(AFile);
    Manager().ClearPackages();
    Manager().LoadPackageFromFile(AFile)->SaveToFile(AFile);
    Manager().ClearPackages();
  }
  // Picks entries by name.
  using TPicks = std::function<bool(const std::string&)>;
  // AFile rewritten as another zip writer lays it out, opened and saved unchanged (defined below).
  void ExpectOtherLayoutKept(const std::string& AFile, const TPicks& ARelaid,
                             const std::vector<std::pair<std::string, TPicks>>& AChanged);
  // An import after the file went, through the first of two packages of it, the later closed; the
  // first package read its model's picture before when APictureRead.
  void ImportAfterTheOtherPackageClosed(const std::string& AFile, bool APictureRead);
  static TVantrelModelAsset* Ship(TVantrelAssetsPackage& APackage) {
    return static_cast<TVantrelModelAsset*>(APackage.GetGroup(0)->FindAssetByFilename("ship.v3d", false));
  }
  // flower.png's picture, read from the package when it was not yet; nullptr when there is none.
  static ui::TBitmap* FlowerPicture(TVantrelAssetsPackage& APackage) {
    TVantrelTextureAsset* flower = Flower(APackage);
    return flower ? flower->Bitmap() : nullptr;
  }
  static TVantrelTextureAsset* Flower(TVantrelAssetsPackage& APackage) {
    TVantrelModelAsset* ship = Ship(APackage);
    return ship ? static_cast<TVantrelTextureAsset*>(
                      ship->GetSubGroup("TEXTURE")->FindAssetByFilename("flower.png", false))
                : nullptr;
  }
};

// A model's stored body holds the time it was written. A change of the model that leaves its
// body's size as it was (a colour, a name of the same length) is still a change: the body is
// stored with its own, newer time, not the stored one.
TEST_F(PackageFileRules, AModelChangeThatKeepsItsBodysSizeIsStoredWithANewerTime) {
  const std::string file = Scratch("timed.pak");
  const auto body = [&file] {
    for (const auto& [name, content] : EntriesInOrder(file))
      if (name.ends_with("/ship.v3d"))
        return content;
    ADD_FAILURE() << "no stored body";
    return std::string();
  };
  const auto timeOf = [](const std::string& ABody) {
    rtl::TBytesStream stream(rtl::TBytes(ABody.begin(), ABody.end()));
    TVantrelV3DHeader header;
    header.ReadFrom(stream);
    return header.DateTime;
  };
  struct TRow {
    const char* Name;
    std::function<void(TModelDef&)> Change;
  };
  const TRow rows[] = {
      {"a material's colour",
       [](TModelDef& AModel) { AModel.GetMaterial("CubeMaterial")->Diffuse.R = 0.75f; }},
      {"the model's name, as long as before", [](TModelDef& AModel) { AModel.SetId("Fixturf"); }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    MakeFile(file);
    const std::string before = body();
    // The clock moves on past the stored time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
    row.Change(*Ship(*package)->Model());
    package->SaveToFile(file);
    Manager().ClearPackages();
    const std::string after = body();
    ASSERT_EQ(after.size(), before.size()) << "the change was to keep the body's size";
    EXPECT_NE(after, before) << "the change is not stored";
    EXPECT_GT(timeOf(after), timeOf(before));
    fs::remove(file);
  }
}

// A package file another zip writer made: its entries in the reverse order and the descriptors
// ARelaid picks indented, one member a line, the last member first. Opened and saved unchanged, it
// keeps its bytes and no change is journaled: the package compares what it would write with what
// it read, not with how the file spelled it. Nor is another program's change of one descriptor
// before the save (each of AChanged in turn picks it) a conflict: the package did not change that
// descriptor, so the save stands and the other program's change stays.
void PackageFileRules::ExpectOtherLayoutKept(const std::string& AFile, const TPicks& ARelaid,
                                             const std::vector<std::pair<std::string, TPicks>>& AChanged) {
  const auto relaid = [](const std::string& AText) {
    const std::unique_ptr<rtl::TJSONValue> value = rtl::TJSONValue::ParseJSONValue(AText, true);
    const auto* object = dynamic_cast<const rtl::TJSONObject*>(value.get());
    if (!object)
      throw std::logic_error("a descriptor that is no object");
    std::string text = "{\n";
    for (int i = object->Count() - 1; i >= 0; --i)
      text += "    \"" + std::string(object->Pairs(i)->Name()) +
              "\" : " + object->Pairs(i)->JsonValue()->ToJSON() + (i > 0 ? ",\n" : "\n");
    return text + "}\n";
  };
  TEntryList other = EntriesInOrder(AFile);
  std::reverse(other.begin(), other.end());
  int relaidCount = 0;
  for (auto& [name, content] : other)
    if (ARelaid(name)) {
      content = relaid(content);
      ++relaidCount;
    }
  ASSERT_GT(relaidCount, 0) << "no descriptor laid out otherwise";
  for (const auto& [changedName, picks] : AChanged) {
    SCOPED_TRACE("another program changes " + changedName);
    WriteInPlace(AFile, other);
    TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(AFile);
    TEntryList changed = other;
    int picked = 0;
    for (auto& [name, content] : changed)
      if (picks(name)) {
        ++picked;
        content.insert(content.find('{') + 1, "\n    \"Note\" : \"changed by another program\",");
      }
    ASSERT_EQ(picked, changedName == "nothing" ? 0 : 1);
    WriteInPlace(AFile, changed);
    const std::string before = Bytes(AFile);
    std::vector<std::string> steps;
    {
      const vtest::TStepHookScope hook([&](rtl::TJournalStep AStep, const std::string& APath) {
        steps.push_back(std::string(rtl::JournalStepName(AStep)) + " " + APath);
      });
      EXPECT_NO_THROW(package->SaveToFile(AFile));
    }
    Manager().ClearPackages();
    EXPECT_TRUE(Bytes(AFile) == before) << "the unchanged package's save rewrote the file";
    EXPECT_TRUE(steps.empty()) << "the save took " << steps.size() << " steps, the first " << steps.front();
    EXPECT_EQ(EntriesInOrder(AFile), changed);
    EXPECT_NO_THROW(Manager().LoadPackageFromFile(AFile));
    Manager().ClearPackages();
  }
}

// Entry names: an asset's descriptor, a group's of the package, a group's of an asset (a model's
// sub-group).
bool IsAssetDescriptor(const std::string& AName) {
  return AName.ends_with("/asset.json");
}
bool IsGroupDescriptor(const std::string& AName) {
  return AName.ends_with(".json") && !IsAssetDescriptor(AName) &&
         std::count(AName.begin(), AName.end(), '/') == 1;
}
bool IsSubGroupDescriptor(const std::string& AName) {
  return AName.ends_with(".json") && !IsAssetDescriptor(AName) &&
         std::count(AName.begin(), AName.end(), '/') == 3;
}

TEST_F(PackageFileRules, AssetAndGroupDescriptorsLaidOutByAnotherWriterAreNeitherRewrittenNorAConflict) {
  const std::string file = Scratch("other-writer.pak");
  MakeFile(file);
  const TEntryList made = EntriesInOrder(file);
  // The entry of the descriptor that names AFilename.
  const auto describing = [&](const std::string& AFilename) {
    return [&made, AFilename](const std::string& AName) {
      return IsAssetDescriptor(AName) &&
             ContentOf(made, AName).find("\"" + AFilename + "\"") != std::string::npos;
    };
  };
  ExpectOtherLayoutKept(
      file, [](const std::string& AName) { return IsAssetDescriptor(AName) || IsGroupDescriptor(AName); },
      {{"nothing", [](const std::string&) { return false; }},
       {"a.txt's descriptor", describing("a.txt")},
       {"ship.v3d's descriptor", describing("ship.v3d")},
       {"flower.png's descriptor", describing("flower.png")},
       {"the script group's descriptor",
        [](const std::string& AName) { return IsGroupDescriptor(AName) && AName.starts_with("SCRIPT/"); }}});
}

// A model's sub-groups' descriptors another writer laid out otherwise. The model makes its
// standard sub-groups itself, yet their descriptors are compared as every other group's, by value:
// an unchanged save leaves them, and another program's change of one is no conflict.
TEST_F(PackageFileRules, SubGroupDescriptorsLaidOutByAnotherWriterAreNeitherRewrittenNorAConflict) {
  const std::string file = Scratch("other-writer.pak");
  MakeFile(file);
  ExpectOtherLayoutKept(file, IsSubGroupDescriptor,
                        {{"nothing", [](const std::string&) { return false; }},
                         {"the model's texture group's descriptor", [](const std::string& AName) {
                            return IsSubGroupDescriptor(AName) &&
                                   AName.find("/TEXTURE/") != std::string::npos;
                          }}});
  // Another writer lays the sub-group descriptors out once more (compact, the same values) after
  // the package read the file: deleting every entry of the package then takes them all, since
  // none is another program's.
  TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
  TEntryList compact = EntriesInOrder(file);
  int compacted = 0;
  for (auto& [name, content] : compact)
    if (IsSubGroupDescriptor(name)) {
      const std::string text = rtl::TJSONValue::ParseJSONValue(content, true)->ToJSON();
      compacted += text != content;
      content = text;
    }
  ASSERT_EQ(compacted, 10) << "every sub-group descriptor of the model laid out otherwise";
  WriteInPlace(file, compact);
  EXPECT_NO_THROW(package->Clear(true));
  Manager().ClearPackages();
  EXPECT_TRUE(EntriesInOrder(file).empty());
}

// Another program deletes or empties the file of an open package that changed nothing. A read of
// the package then (its list of entries) finds nothing and leaves the name as it is; the package's
// save by its name writes the whole package at the name, an emptied file as a deleted one.
TEST_F(PackageFileRules, AnUnchangedPackageSavedAfterItsFileWentWritesItselfWhole) {
  const std::string file = Scratch("gone.pak");
  struct TRow {
    const char* Name;
    std::function<void()> Remove;
  };
  const TRow rows[] = {{"deletes the file", [&] { fs::remove(file); }},
                       {"empties the file", [&] { fs::resize_file(file, 0); }}};
  for (const TRow& row : rows)
    for (const bool read : {false, true}) {
      SCOPED_TRACE(std::string("another program ") + row.Name + (read ? ", the package read then" : ""));
      MakeFile(file);
      const TEntryList made = EntriesInOrder(file);
      TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
      // The picture is read while the file holds it.
      ASSERT_NE(FlowerPicture(*package), nullptr);
      row.Remove();
      const bool existed = fs::exists(file);
      if (read) {
        EXPECT_TRUE(package->GetArchive()->GetFileNames().empty());
        EXPECT_EQ(fs::exists(file), existed);
        if (existed) {
          EXPECT_EQ(fs::file_size(file), 0u);
        }
      }
      package->SaveToFile(file);
      Manager().ClearPackages();
      ASSERT_TRUE(fs::exists(file));
      ASSERT_TRUE(ReadsWhole(Bytes(file)));
      TEntryList saved = EntriesInOrder(file);
      std::vector<std::string> names;
      for (const auto& [name, content] : saved) {
        names.push_back(name);
        // A model's body holds the time it was written.
        if (!name.ends_with(".v3d")) {
          EXPECT_EQ(content, ContentOf(made, name)) << name;
        }
      }
      std::vector<std::string> madeNames;
      for (const auto& [name, content] : made)
        madeNames.push_back(name);
      std::sort(names.begin(), names.end());
      std::sort(madeNames.begin(), madeNames.end());
      EXPECT_EQ(names, madeNames);
      TVantrelAssetsPackage* opened = Manager().LoadPackageFromFile(file);
      ASSERT_NE(Ship(*opened), nullptr);
      EXPECT_NE(Ship(*opened)->Model(), nullptr);
      EXPECT_NE(FlowerPicture(*opened), nullptr);
      Manager().ClearPackages();
      fs::remove(file);
    }
}

// Another program empties the file of an open package; a save under another name then copies
// nothing from it and so waits for no reader of it (another thread holds it shared here): the copy
// holds the package whole, and the emptied file stays as it is.
TEST_F(PackageFileRules, ASaveUnderAnotherNameWaitsForNoReaderOfItsEmptiedFile) {
  const std::string file = Scratch("emptied.pak"), copy = Scratch("copy.pak");
  MakeFile(file);
  TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
  ASSERT_NE(FlowerPicture(*package), nullptr);
  fs::resize_file(file, 0);
  std::promise<void> holding, release;
  std::thread reader([&] {
    try {
      rtl::TFileStream stream(file, rtl::fmOpenRead | rtl::fmShareDenyNone);
      const rtl::TFileLock lock(stream.Handle(), file, rtl::TFileLockKind::Shared);
      holding.set_value();
      release.get_future().wait();
    } catch (...) {
      holding.set_exception(std::current_exception());
    }
  });
  try {
    holding.get_future().get();
  } catch (const std::exception& error) {
    reader.join();
    FAIL() << "the reader holds nothing: " << error.what();
  }
  bool waited = false;
  const std::chrono::milliseconds oldWait = rtl::SetFileLockWait(std::chrono::seconds(120));
  {
    const vtest::TWaitHookScope hook([&](const std::string&) {
      if (!std::exchange(waited, true))
        release.set_value();
    });
    EXPECT_NO_THROW(package->SaveToFile(copy));
  }
  if (!waited)
    release.set_value();
  reader.join();
  rtl::SetFileLockWait(oldWait);
  EXPECT_FALSE(waited) << "the save waited for a reader of the package's own file";
  EXPECT_EQ(fs::file_size(file), 0u);
  Manager().ClearPackages();
  TVantrelAssetsPackage* copied = Manager().LoadPackageFromFile(copy);
  EXPECT_NE(copied->FindAsset("a.txt", false), nullptr);
  EXPECT_NE(copied->FindAsset("run.pas", false), nullptr);
  EXPECT_NE(FlowerPicture(*copied), nullptr);
}

// Two packages of one manager open one file; the later one is closed (freed) and another program
// deletes the file. An import through the first then makes the file again from the first package,
// not from the closed one: where the first read every picture it shows, the file holds it whole
// with the import; where a picture it never read went with the file, the import is refused naming
// it, and no file is made.
void PackageFileRules::ImportAfterTheOtherPackageClosed(const std::string& AFile, bool APictureRead) {
  MakeFile(AFile);
  TVantrelAssetsPackage* first = Manager().LoadPackageFromFile(AFile);
  if (APictureRead) {
    ASSERT_NE(FlowerPicture(*first), nullptr);
  }
  TVantrelAssetsPackage* later = Manager().LoadPackageFromFile(AFile);
  later->Free();
  fs::remove(AFile);
  if (APictureRead) {
    Import(*first, 4, "new.txt", "imported after the file went");
  } else {
    try {
      AddStreamAsset(*first, 4, "new.txt", "imported after the file went");
      ADD_FAILURE() << "the import stood without the picture the file took with it";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find("flower.png"), std::string::npos) << error.what();
    }
    EXPECT_EQ(first->FindAsset("new.txt", false), nullptr);
    EXPECT_FALSE(fs::exists(AFile));
  }
  Manager().ClearPackages();
}

TEST_F(PackageFileRules, AnImportAfterTheFileWentWritesThePackageWholeWhenAnotherPackageOfTheFileClosed) {
  const std::string file = Scratch("shared.pak");
  ImportAfterTheOtherPackageClosed(file, true);
  ASSERT_TRUE(ReadsWhole(Bytes(file)));
  TVantrelAssetsPackage* opened = Manager().LoadPackageFromFile(file);
  EXPECT_NE(opened->FindAsset("new.txt", false), nullptr);
  EXPECT_NE(opened->FindAsset("a.txt", false), nullptr);
  EXPECT_NE(opened->FindAsset("run.pas", false), nullptr);
  ASSERT_NE(Ship(*opened), nullptr);
  EXPECT_NE(Ship(*opened)->Model(), nullptr);
  EXPECT_NE(FlowerPicture(*opened), nullptr);
}

TEST_F(PackageFileRules, AnImportAfterTheFileWentIsRefusedNamingAPictureThatWentWithIt) {
  ImportAfterTheOtherPackageClosed(Scratch("shared.pak"), false);
}

// Another program deletes the file of an open package; the package's next import makes the file
// again and first writes the whole package into it, and that write fails. The import after it is a
// change of its own: journaled and locked, the file then holding the package whole with it.
TEST_F(PackageFileRules, AChangeAfterOneWhoseStartFailedIsJournaledOnItsOwn) {
  const std::string file = Scratch("restart.pak");
  MakeFile(file);
  TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
  ASSERT_NE(FlowerPicture(*package), nullptr);
  fs::remove(file);
  {
    bool failed = false;
    const vtest::TStepHookScope hook([&](rtl::TJournalStep AStep, const std::string&) {
      if (AStep == rtl::TJournalStep::WriteFile && !failed) {
        failed = true;
        throw rtl::EWriteError("Cannot write to file \"restart.pak\". No space left on device");
      }
    });
    EXPECT_ANY_THROW(AddStreamAsset(*package, 4, "first.txt", "the failed import"));
    ASSERT_TRUE(failed) << "the import wrote nothing";
  }
  EXPECT_EQ(package->FindAsset("first.txt", false), nullptr);
  const std::string journal = rtl::FileJournalName(file);
  bool journaled = false;
  {
    const vtest::TStepHookScope hook([&](rtl::TJournalStep, const std::string& APath) {
      journaled = journaled || APath == journal || fs::path(APath).filename() == fs::path(journal).filename();
    });
    Import(*package, 4, "second.txt", "the import after it");
  }
  EXPECT_TRUE(journaled) << "the second import took no step of its own journal";
  Manager().ClearPackages();
  ASSERT_TRUE(ReadsWhole(Bytes(file)));
  TVantrelAssetsPackage* opened = Manager().LoadPackageFromFile(file);
  EXPECT_NE(opened->FindAsset("second.txt", false), nullptr);
  EXPECT_EQ(opened->FindAsset("first.txt", false), nullptr);
  EXPECT_NE(opened->FindAsset("a.txt", false), nullptr);
  EXPECT_NE(opened->FindAsset("run.pas", false), nullptr);
  ASSERT_NE(Ship(*opened), nullptr);
  EXPECT_NE(FlowerPicture(*opened), nullptr);
}

// A package opened under a name that spells its file otherwise (through a linked folder, a
// symbolic link to the file, "..") and saved under the file's canonical name saves into its own
// file: the file is not replaced by a copy (its inode stays), and the package's later import
// stands in it.
TEST_F(PackageFileRules, APackageSavedUnderItsFilesCanonicalNameKeepsItsFile) {
  fs::create_directories(Scratch("real/sub"));
  const std::string folder = fs::canonical(Scratch("real")).string();
  const std::string file = folder + "/p.pak";
  fs::create_directory_symlink(folder, Scratch("linked"));
  fs::create_symlink("p.pak", folder + "/alias.pak");
  const std::string rows[] = {Scratch("linked") + "/p.pak", folder + "/alias.pak", folder + "/sub/../p.pak"};
  for (const std::string& opened : rows) {
    SCOPED_TRACE("opened as " + opened);
    MakeFile(file);
    const ino_t own = InodeOf(file);
    TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(opened);
    AddStreamAsset(*package, 4, "b.txt", "before the save");
    ASSERT_NO_THROW(package->SaveToFile(file));
    EXPECT_EQ(InodeOf(file), own) << "the package's own file was replaced";
    EXPECT_NO_THROW(Import(*package, 4, "c.txt", "after the save"));
    Manager().ClearPackages();
    const TEntryList entries = EntriesInOrder(file);
    EXPECT_TRUE(HasEntryEnding(entries, "/b.txt"));
    EXPECT_TRUE(HasEntryEnding(entries, "/c.txt"));
    fs::remove(file);
  }
}

// A texture's stored name read from its descriptor is a name in the asset's own folder: a name
// with folders ("sub/bloom.png") leads to no entry below that folder, whether the package read the
// descriptor at its open or another program wrote it after. The picture is found nowhere, and a
// save leaves the descriptor and the entry as they are.
TEST_F(PackageFileRules, AStoredPictureNameWithFoldersLeadsToNoEntryBelowTheAssetsFolder) {
  const std::string file = Scratch("folders.pak");
  const std::string stored = rtl::TNetEncoding::URL().Encode("sub/bloom.png");
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "the package opened before the descriptor named it" : "the package opened after");
    MakeFile(file);
    TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
    ASSERT_NE(Flower(*package), nullptr);
    const rtl::TGUID id = Flower(*package)->Id();
    if (!held)
      Manager().ClearPackages();
    // The texture's folder: its payload's entry, flower.png, goes, and sub/bloom.png, a blue
    // picture, comes, which its descriptor names.
    TEntryList entries = EntriesInOrder(file);
    std::string folder;
    for (const auto& [name, content] : entries)
      if (name.ends_with("/flower.png"))
        folder = name.substr(0, name.size() - std::string("flower.png").size());
    ASSERT_FALSE(folder.empty());
    std::erase_if(entries, [&](const auto& AEntry) { return AEntry.first == folder + "flower.png"; });
    for (auto& [name, content] : entries)
      if (name == folder + "asset.json")
        for (size_t at = 0; (at = content.find("\"flower.png\"", at)) != std::string::npos;)
          content.replace(at, 12, "\"" + stored + "\"");
    const rtl::TBytes blue = PictureBytes(2, 2, Blue);
    entries.emplace_back(folder + "sub/bloom.png", std::string(blue.begin(), blue.end()));
    WriteInPlace(file, entries);
    if (!held)
      package = Manager().LoadPackageFromFile(file);
    TVantrelTextureAsset* texture = package->GetOwnerTextureAssetFromId(Ship(*package), id);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Bitmap(), nullptr) << "the picture was read from below the asset's folder";
    EXPECT_NO_THROW(package->SaveToFile(file));
    Manager().ClearPackages();
    const TEntryList saved = EntriesInOrder(file);
    EXPECT_EQ(ContentOf(saved, folder + "asset.json"), ContentOf(entries, folder + "asset.json"));
    EXPECT_EQ(ContentOf(saved, folder + "sub/bloom.png"), ContentOf(entries, folder + "sub/bloom.png"));
    fs::remove(file);
  }
}

} // namespace
} // namespace package_file_rules
