// Packages and the manager: standard groups, descriptors, file names with placeholders, the write
// probe, loading and scanning, archive-path lookups and the event choreography.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "assets_fixture.h"
#include "rtl/form_text.h"
#include "rtl/methods.h"
#include "support/dialog_driver.h"
#include "support/error_of.h"
#include "support/log_capture.h"
#include "ui/application.h"
#include "utils/Vantrel.Utils.Dialogs.h"

using namespace vantrel;
using vtest::TPackageEventRow;
using E = vantrel::TVantrelPackageEvent;

namespace assetstest {

// A form root whose handlers a package binds by name.
class TPackageForm : public rtl::TComponent {
  RTL_CLASS(TPackageForm, rtl::TComponent)
public:
  using TComponent::TComponent;
  // Appends a before-row (true) carrying the event and its item, so a test can compare the exact
  // order of calls a package makes through handlers bound from form text.
  void PackageBefore(TVantrelAssetsPackage*, TVantrelPackageEvent AEvent, rtl::TObject* AItem) {
    Rows.push_back({AEvent, true, AItem});
  }
  // Same as PackageBefore but records an after-row (false); the package pointer argument is
  // ignored because the item identifies what changed.
  void PackageAfter(TVantrelAssetsPackage*, TVantrelPackageEvent AEvent, rtl::TObject* AItem) {
    Rows.push_back({AEvent, false, AItem});
  }
  // Adds both handlers under the names the form text below assigns to the package's OnModifyBefore
  // and OnModifyAfter properties.
  static void RegisterMethods(rtl::TMethodList& AList) {
    AList.Add("PackageBefore", &TPackageForm::PackageBefore);
    AList.Add("PackageAfter", &TPackageForm::PackageAfter);
  }
  // One row per handler call as (event, before?, item), in call order; tests clear it before the
  // change they check.
  std::vector<TPackageEventRow> Rows;
};
RTL_DEFINE_CLASS(TPackageForm, "Tests.Assets", nullptr, &TPackageForm::RegisterMethods)

} // namespace assetstest

namespace {

// Forms bind the package events by name; OnModify is a second name of OnModifyAfter, never written.
class AssetsPackageForms : public vtest::TAssetsTest {};

// Runs once per spelling of the after-handler, so the same text read with OnModify or
// OnModifyAfter must bind the same handler and write back the same way.
TEST_F(AssetsPackageForms, PackageEventsBindByNameInForms) {
  for (const char* after : {"OnModifyAfter", "OnModify"}) {
    SCOPED_TRACE(after);
    auto form = rtl::MakeOwned<assetstest::TPackageForm>(nullptr);
    // The form text is spliced around the loop value; it declares one manager named Assets holding
    // one package item with both handlers bound by name.
    rtl::ReadComponentFromText(std::string("object Form: TPackageForm\n"
                                           "  object Assets: TVantrelAssetsManager\n"
                                           "    Packages = <\n"
                                           "      item\n"
                                           "        OnModifyBefore = PackageBefore\n"
                                           "        ") +
                                   after +
                                   " = PackageAfter\n"
                                   "      end>\n"
                                   "  end\n"
                                   "end\n",
                               form.get());
    // The name looked up matches the object name "Assets" in the text; a failed cast would also
    // yield nullptr and stop the test here.
    auto* manager = dynamic_cast<TVantrelAssetsManager*>(form->FindComponent("Assets"));
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->GetPackages()->Count(), 1);
    TVantrelAssetsPackage* package = manager->GetPackages()->Items(0);
    // Cleared so the comparison below covers only the rename and nothing the read may have
    // recorded.
    form->Rows.clear();
    package->SetDisplayName("renamed");
    // A rename is bracketed by a PackageName before-row and after-row, each carrying the package
    // itself as the item.
    EXPECT_EQ(form->Rows, (std::vector<TPackageEventRow>{{E::PackageName, true, package},
                                                         {E::PackageName, false, package}}));
    // Writing the form back checks the stored spelling: both handlers appear, the after one always
    // under OnModifyAfter.
    const std::string text = rtl::WriteComponentToText(form.get());
    EXPECT_NE(text.find("OnModifyBefore = PackageBefore"), std::string::npos) << text;
    EXPECT_NE(text.find("OnModifyAfter = PackageAfter"), std::string::npos) << text;
    // Even when the text was read with OnModify, that name must not appear in what is written.
    EXPECT_EQ(text.find("OnModify = "), std::string::npos) << text;
  }
}

class AssetsPackage : public vtest::TAssetsTest {
protected:
  // A package loaded from AZip under a new name (in-memory archives are shared by name).
  TVantrelAssetsPackage* LoadZip(const rtl::TBytes& AZip) {
    rtl::TBytesStream stream(AZip);
    // FLoaded makes each name unique (loaded0, loaded1, ...), so two loads in one test never share
    // an in-memory archive by name.
    TVantrelAssetsPackage* package = NewPackage("loaded" + std::to_string(FLoaded++));
    package->LoadFromStream(&stream);
    return package;
  }
  // Copies just the first GetSize bytes of the stream's buffer, which are the bytes SaveToStream
  // wrote.
  rtl::TBytes Saved(TVantrelAssetsPackage& APackage) {
    rtl::TBytesStream stream;
    APackage.SaveToStream(&stream);
    return rtl::TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.GetSize());
  }
  // Incremented by LoadZip only; a fixture instance starts at zero for each test.
  int FLoaded = 0;
  // Display names in collection order, which is the order the groups were added or scanned, not
  // their standard index.
  static std::vector<std::string> GroupNames(const TVantrelAssetsPackage& APackage) {
    std::vector<std::string> names;
    for (int i = 0; i < APackage.GetGroups()->Count(); ++i)
      names.push_back(APackage.GetGroups()->Items(i)->GetDisplayName());
    return names;
  }
};

TEST_F(AssetsPackage, NewPackageHasTheTenGroupsAndWritesTheirDescriptors) {
  TVantrelAssetsPackage* package = NewPackage();
  // The standard order fixes the index each group is asked for by elsewhere: 0 is MODEL, 1
  // TEXTURE, 4 MISC, 8 PREFAB.
  EXPECT_EQ(GroupNames(*package), (std::vector<std::string>{"MODEL", "TEXTURE", "AUDIO", "VIDEO", "MISC", "DIALOGUE",
                                                            "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"}));
  // Adds a stream asset with this name and content to group 4, MISC, which also gives the package
  // an archive to write into.
  AddStreamAsset(*package, 4, "a b.txt", "hello");
  const auto entries = Entries(*package);
  // A group descriptor carries its number, its name as Descr, the format version, the full asset
  // class name and the path of its own entry.
  EXPECT_EQ(entries.at("MODEL/group.json"),
            R"({"Id":0,"Descr":"MODEL","Version":"1.3","AssetClass":"Vantrel.AssetsManager.TVantrelModelAsset",)"
            R"("path":"MODEL/group.json"})");
  TVantrelAsset* asset = package->GetGroup(4)->FindAssetByFilename("a b.txt", true);
  ASSERT_NE(asset, nullptr);
  // An asset's folder is its group's name followed by its GUID, for example "MISC/{...}".
  const std::string folder = "MISC/" + asset->Id().ToString();
  EXPECT_EQ(asset->GetArchivePath(), folder);
  // The file name is percent-encoded in the descriptor ("a b.txt" becomes "a%20b.txt") while the
  // payload entry keeps the raw name, as the next check shows.
  EXPECT_EQ(entries.at(folder + "/asset.json"),
            R"({"Type":"Vantrel.AssetsManager.TVantrelMiscAsset","Id":")" + asset->Id().ToString() +
                R"(","Version":"1.3","Filename":"a%20b.txt","Extension":".txt","path":")" + folder +
                R"(/asset.json"})");
  EXPECT_EQ(entries.at(folder + "/a b.txt"), "hello");
}

TEST_F(AssetsPackage, LogListsGroupsAndAssetsWithTheirIndents) {
  TVantrelAssetsPackage* package = NewPackage();
  AddStreamAsset(*package, 4, "a b.txt", "hello");
  // The package line shows its name with empty parentheses; groups are indented four spaces with
  // their short asset class, assets eight spaces with their extension, and each line ends in CRLF.
  EXPECT_EQ(package->Log(), "pkg ()\r\n"
                            "    MODEL (TVantrelModelAsset)\r\n"
                            "    TEXTURE (TVantrelTextureAsset)\r\n"
                            "    AUDIO (TVantrelAudioAsset)\r\n"
                            "    VIDEO (TVantrelVideoAsset)\r\n"
                            "    MISC (TVantrelMiscAsset)\r\n"
                            "        a b.txt (.txt)\r\n"
                            "    DIALOGUE (TVantrelDialogueAsset)\r\n"
                            "    INVENTORY (TVantrelInventoryAsset)\r\n"
                            "    SCRIPT (TVantrelScriptAsset)\r\n"
                            "    PREFAB (TVantrelPrefabAsset)\r\n"
                            "    SKILLS (TVantrelSkillsAsset)\r\n");
  // Sizes nest: the manager's total exceeds its package's, which exceeds the MISC group's that
  // holds the one asset.
  EXPECT_GT(Manager().GetSize(), package->GetSize());
  EXPECT_GT(package->GetSize(), package->GetGroup(4)->GetSize());
}

TEST_F(AssetsPackage, FilenamesExpandPlaceholdersAndResolveAgainstTheExecutableFolder) {
  // The folder must exist for the relative case, whose load name is resolved against FExe.
  rtl::TDirectory::CreateDirectory(rtl::TPath::Combine(FExe, "packs"));
  const std::string locked = Scratch("locked");
  rtl::TDirectory::CreateDirectory(locked);
  // chk.tmp left in the locked folder is what makes the write probe fail for the last case below.
  rtl::TFile::WriteAllText(rtl::TPath::Combine(locked, "chk.tmp"), "left over");
  struct Case {
    const char* Name;
    std::string Value;
    std::string LoadName; // empty: the write probe fails
  } cases[] = {
      {"placeholder in lower case", "{home}data.pak", FHome + "/data.pak"},
      {"unknown placeholder, relative", "{nope}x.pak", FExe + "/{NOPE}x.pak"},
      {"relative folder", "packs/level1.pak", FExe + "/packs/level1.pak"},
      {"backslashes", "{ASSETS}..\\win.pak", FHome + "/assets/../win.pak"},
      {"leftover probe file", locked + "/p.pak", ""},
  };
  // Created after the table but before any case runs, so "{ASSETS}..\\win.pak" resolves through an
  // existing folder.
  rtl::TDirectory::CreateDirectory(rtl::TPath::Combine(FHome, "assets"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVantrelAssetsPackage* package = NewPackage(c.Name);
    // A failing probe raises an error naming the folder, and the package is left with no file name
    // and no archive.
    if (c.LoadName.empty()) {
      try {
        package->SetFilename(c.Value);
        ADD_FAILURE() << "no exception";
      } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Failed to read/write package - missing write-access in folder: " + locked);
      }
      EXPECT_EQ(package->GetFilename(), "");
      EXPECT_FALSE(package->HasArchive());
      continue;
    }
    package->SetFilename(c.Value);
    // On success the archive reference is keyed by the absolute, expanded load name.
    ASSERT_TRUE(package->HasArchive());
    EXPECT_EQ(package->GetArchive()->Id(), c.LoadName);
    // A missing package file is created, as an empty archive.
    EXPECT_EQ(rtl::TFile::GetSize(c.LoadName), 22);
    // The probe file is removed after a successful check, so it does not linger beside the package
    // file.
    EXPECT_FALSE(rtl::TFile::Exists(rtl::TPath::Combine(rtl::TPath::GetDirectoryName(c.LoadName), "chk.tmp")));
  }
  // Kept: a relative name is replaced by the absolute load name (stored forms may rely on it).
  EXPECT_EQ(Manager().GetPackage("relative folder")->GetFilename(), FExe + "/packs/level1.pak");
  // A name with a placeholder is kept exactly as given, unlike a relative one, which the line
  // above shows replaced.
  EXPECT_EQ(Manager().GetPackage("placeholder in lower case")->GetFilename(), "{home}data.pak");
}

TEST_F(AssetsPackage, GroupByIndexChecksTheStandardNames) {
  // An archive whose only group is named MODELS: asking for index 0 returns that group, and the
  // empty log shows the name check passed it silently.
  const rtl::TBytes legacyFirst = MakeZip(
      {{"MODELS/group.json", R"({"Id":0,"Descr":"MODELS","AssetClass":"Vantrel.AssetsManager.TVantrelModelAsset"})"}});
  // Here the scan makes TEXTURE the group at position 0, so GetGroup(0) must not return it: it
  // returns the group named MODEL instead and logs the mismatch once.
  const rtl::TBytes textureFirst = MakeZip(
      {{"TEXTURE/group.json", R"({"Id":0,"Descr":"TEXTURE","AssetClass":"Vantrel.AssetsManager.TVantrelTextureAsset"})"}});
  vtest::TLogCapture log;
  TVantrelAssetsPackage* legacy = LoadZip(legacyFirst);
  EXPECT_EQ(legacy->GetGroup(0)->GetDisplayName(), "MODELS");
  EXPECT_TRUE(log.Lines().empty());
  TVantrelAssetsPackage* reordered = LoadZip(textureFirst);
  EXPECT_EQ(GroupNames(*reordered)[0], "TEXTURE");
  EXPECT_EQ(reordered->GetGroup(0)->GetDisplayName(), "MODEL");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"invalid group id <> name correlation found for \"MODEL\""});
}

TEST_F(AssetsPackage, ArchivePathsFindNestedAssetsWhateverTheGroupOrder) {
  TVantrelAssetsPackage* package = NewPackage();
  // Builds three levels: a model, a texture in the model's sub-group 1, and a note in a MISC
  // sub-group added under the texture.
  auto* model = static_cast<TVantrelModelAsset*>(package->GetGroup(0)->AddEmptyAsset("ship.v3d", false));
  TVantrelAsset* texture = model->GetSubGroup(1)->AddEmptyAsset("wood.png", false);
  TVantrelAsset* note = texture->AddSubGroup(TVantrelMiscAsset::StaticClass())->AddEmptyAsset("note.txt", false);
  package->GetArchive(); // empty assets write nothing themselves: the package's save writes them all
  const auto entries = Entries(*package);
  const std::string modelPath = model->GetArchivePath() + "/asset.json";
  const std::string texturePath = texture->GetArchivePath() + "/asset.json";
  const std::string notePath = note->GetArchivePath() + "/asset.json";
  // A nested path repeats group name and GUID for each level, from the package's top group down to
  // the asset's descriptor.
  ASSERT_EQ(notePath, "MODEL/" + model->Id().ToString() + "/TEXTURE/" + texture->Id().ToString() + "/MISC/" +
                          note->Id().ToString() + "/asset.json");
  ASSERT_TRUE(entries.count(notePath));

  // The same archive in its saved order, and with the TEXTURE group's descriptor first: the scan
  // then makes TEXTURE group 0, and a lookup by position would search the wrong group.
  std::vector<std::pair<std::string, std::string>> textureFirst{{"TEXTURE/group.json", entries.at("TEXTURE/group.json")}};
  for (const auto& entry : entries)
    if (entry.first != "TEXTURE/group.json")
      textureFirst.push_back(entry);
  vtest::TLogCapture log;
  // Both archives are loaded the same way; the second proves the lookup follows group names in the
  // path rather than group positions.
  for (const rtl::TBytes& zip : {Saved(*package), MakeZip(textureFirst)}) {
    TVantrelAssetsPackage* loaded = LoadZip(zip);
    struct Case {
      std::string Path;
      const TVantrelAsset* Expected;
    } cases[] = {{modelPath, model}, {texturePath, texture}, {notePath, note}, {model->GetArchivePath(), nullptr},
                 {"", nullptr},      {"MODEL/not-a-guid/asset.json", nullptr}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Path);
      TVantrelAsset* found = loaded->FindAssetByArchivePath(c.Path);
      if (!c.Expected) {
        EXPECT_EQ(found, nullptr);
        continue;
      }
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->Id(), c.Expected->Id());
      // Beyond the id, the found asset must be of the same class as the original, so the
      // descriptor's Type was honoured.
      EXPECT_EQ(&found->ClassType(), &c.Expected->ClassType());
    }
    loaded->Free();
  }
  // No load or lookup in either order may log the group name check; the path lookup never needs
  // the by-index correction.
  for (const std::string& line : log.Lines())
    EXPECT_EQ(line.find("correlation"), std::string::npos) << line;
}

// Groups reopen in the order their caller gave them: a package opened from its file, its groups
// moved, saved to its own file and opened again by another manager. Two groups may store one
// number (a file another writer made): the scan keeps them in archive order, so such numbers do not
// rise in the order a move gives either.
TEST_F(AssetsPackage, GroupsReopenInTheOrderTheirCallerGave) {
  // Adds a bare collection item, gives it the MISC asset class and a name, returning it so a
  // caller can move it.
  const auto addGroup = [](TVantrelAssetsPackage& APackage, const std::string& AName) {
    auto* group = static_cast<TVantrelAssetsGroup*>(APackage.GetGroups()->Add());
    group->Initialize(&TVantrelMiscAsset::StaticClass());
    group->SetDisplayName(AName);
    return group;
  };
  struct TRow {
    const char* Name;
    std::function<void(TVantrelAssetsPackage&)> Move;
    // The file stores Y's group under X's number.
    bool OneNumber = false;
  };
  // Moves Y to X's current position, which pushes X one place later.
  const auto yBeforeX = [](TVantrelAssetsPackage& APackage) {
    APackage.GetGroup("Y")->SetIndex(APackage.GetGroup("X")->Index());
  };
  const TRow rows[] = {{"none moved", [](TVantrelAssetsPackage&) {}},
                       {"the later of two added groups moved before the other", yBeforeX},
                       {"a standard group moved to the front",
                        [](TVantrelAssetsPackage& APackage) { APackage.GetGroup("MISC")->SetIndex(0); }},
                       {"a group added after the package was opened, moved before the first",
                        [&](TVantrelAssetsPackage& APackage) { addGroup(APackage, "Z")->SetIndex(0); }},
                       {"two groups of one stored number, the later moved before the other", yBeforeX, true}};
  // Each row gets its own file, groups1.pak, groups2.pak and so on, so no row reads another's
  // result.
  int files = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string file = Scratch("groups" + std::to_string(++files) + ".pak");
    {
      // The first manager builds and saves the package, then is destroyed by the end of the scope,
      // so the reopen below starts from the file alone.
      rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* made = manager->AddEmptyPackage("made");
      made->GetArchive(); // a package that never had an archive saves nothing
      addGroup(*made, "X");
      addGroup(*made, "Y");
      made->SaveToFile(file);
    }
    // For this row the saved file is rewritten so Y's descriptor stores X's number, as a file from
    // another writer might.
    if (row.OneNumber) {
      rtl::TOwned<rtl::TFileStream> stream(rtl::New<rtl::TFileStream>(file, rtl::fmOpenRead));
      std::map<std::string, std::string> entries = EntriesOf(*stream);
      // Releases the read stream before the same file is written again.
      stream.reset();
      const std::string& x = entries.at("X/group.json");
      std::string& y = entries.at("Y/group.json");
      // Returns where the number after "Id": starts and how long it is; for {"Id":11,"Descr":...
      // the key is found at 1, so at is 6, the first non-digit is the comma at 8, and the length
      // is 2.
      const auto number = [](const std::string& ADescriptor) {
        const size_t at = ADescriptor.find("\"Id\":") + 5;
        return std::make_pair(at, ADescriptor.find_first_not_of("-0123456789", at) - at);
      };
      const auto [xAt, xLength] = number(x);
      const auto [yAt, yLength] = number(y);
      y.replace(yAt, yLength, x.substr(xAt, xLength));
      // std::map orders the entries by name, so the rewritten zip lists X's descriptor before Y's.
      rtl::TFile::WriteAllBytes(file, MakeZip({entries.begin(), entries.end()}));
    }
    std::vector<std::string> order;
    {
      // A second manager opens the file, applies the row's move, records the order and saves over
      // the same file.
      rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* opened = manager->LoadPackageFromFile(file);
      ASSERT_NE(opened->GetGroup("X"), nullptr);
      ASSERT_NE(opened->GetGroup("Y"), nullptr);
      row.Move(*opened);
      order = GroupNames(*opened);
      opened->SaveToFile(file);
    }
    // A third load, by the fixture's manager, must give back exactly the order recorded after the
    // move.
    EXPECT_EQ(GroupNames(*Manager().LoadPackageFromFile(file)), order);
  }
}

// A group descriptor's number only orders the groups: one that is no integer a group number can
// be is read without being used (the group opens after those with a number), and is named in the log.
TEST_F(AssetsPackage, AGroupNumberThatIsNoIntegerInRangeIsNotUsed) {
  // Values just outside what a group number may be: exponent forms, one past the 32-bit maximum, a
  // fraction and a quoted string.
  for (const char* number : {"1e10", "-1e10", "2147483648", "1.5", "\"3\""}) {
    SCOPED_TRACE(number);
    vtest::TLogCapture log;
    TVantrelAssetsPackage* package = LoadZip(
        MakeZip({{"MISC/group.json",
                  std::string(R"({"Id":)") + number +
                      R"(,"Descr":"MISC","AssetClass":"Vantrel.AssetsManager.TVantrelMiscAsset"})"},
                 {"AUDIO/group.json",
                  R"({"Id":2,"Descr":"AUDIO","AssetClass":"Vantrel.AssetsManager.TVantrelAudioAsset"})"}}));
    const std::vector<std::string> names = GroupNames(*package);
    // The unusable number does not drop the group: all ten standard groups are still present.
    ASSERT_EQ(names.size(), 10u);
    // AUDIO, with a valid number, must open before MISC, whose number was read but not used.
    EXPECT_LT(std::find(names.begin(), names.end(), "AUDIO") - names.begin(),
              std::find(names.begin(), names.end(), "MISC") - names.begin());
    const std::vector<std::string> lines = log.Lines();
    // The log line quotes the raw JSON text of the value and the allowed range.
    const std::string expected = std::string("group \"MISC\" stores no usable number: \"Id\" ") + number +
                                 " is not an integer from -2147483648 to 2147483647";
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
}

TEST_F(AssetsPackage, ScanSkipsFoldersWithoutADescriptorAndDescriptorsThatAreNoObject) {
  const std::string model = "MODEL/" + rtl::TGUID::NewGuid().ToString();
  const std::string misc = "MISC/" + rtl::TGUID::NewGuid().ToString();
  // The MODEL folder has a payload but no asset.json, and the MISC asset.json holds an array
  // rather than an object; both are skipped without error.
  TVantrelAssetsPackage* package =
      LoadZip(MakeZip({{"MODEL/group.json", R"({"Id":0,"Descr":"MODEL"})"},
                       {model + "/ship.v3d", "payload"},
                       {"MISC/group.json", R"({"Id":4,"Descr":"MISC"})"},
                       {misc + "/asset.json", "[]"},
                       {misc + "/x.txt", "payload"}}));
  EXPECT_EQ(package->GetGroup(0)->Count(), 0);
  EXPECT_EQ(package->GetGroup(4)->Count(), 0);
  // Skipping those entries still leaves the package with its ten groups.
  EXPECT_EQ(package->GetGroups()->Count(), 10);
}

// An asset id that is no GUID fails the load with the conversion error. Read as the empty id,
// two such descriptors in one group would make one asset and the second would be dropped as a
// duplicate.
TEST_F(AssetsPackage, AMalformedAssetIdFailsTheLoad) {
  const auto descriptor = [](const std::string& AId) {
    return R"({"Type":"Vantrel.AssetsManager.TVantrelMiscAsset","Id":")" + AId + R"(","Filename":"x.txt"})";
  };
  const std::pair<std::string, std::string> group{
      "MISC/group.json", R"({"Id":4,"Descr":"MISC","AssetClass":"Vantrel.AssetsManager.TVantrelMiscAsset"})"};
  struct TRow {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Entries;
  };
  // In the second row the error still names bad-1, the first malformed descriptor in archive
  // order.
  const TRow rows[] = {
      {"one malformed id", {group, {"MISC/a/asset.json", descriptor("bad-1")}}},
      {"two malformed ids",
       {group, {"MISC/a/asset.json", descriptor("bad-1")}, {"MISC/b/asset.json", descriptor("bad-2")}}}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(vtest::ClassAndErrorOf([&] { LoadZip(MakeZip(row.Entries)); }),
              "EConvertError: 'bad-1' is not a valid GUID value");
  }
}

// Neither SaveToFile nor SaveToStream writes anything while the package has no archive, and saving
// does not create one.
TEST_F(AssetsPackage, SavingAPackageThatNeverHadAnArchiveWritesNothing) {
  TVantrelAssetsPackage* package = NewPackage();
  const std::string target = Scratch("never.pak");
  package->SaveToFile(target);
  rtl::TBytesStream stream;
  package->SaveToStream(&stream);
  EXPECT_FALSE(rtl::TFile::Exists(target));
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_FALSE(package->HasArchive());
}

TEST_F(AssetsPackage, ScanningOpensTheZipOnceAndPackagesShareTheirFile) {
  TVantrelAssetsPackage* source = NewPackage("source");
  // Fifty assets give the scan enough entries that reopening the zip per entry would show in the
  // open count.
  for (int i = 0; i < 50; ++i)
    AddStreamAsset(*source, 4, "file" + std::to_string(i) + ".txt", "content " + std::to_string(i));
  const std::string file = Scratch("fifty.pak");
  source->SaveToFile(file);

  TVantrelAssetsPackage* first = Manager().LoadPackageFromFile(file);
  EXPECT_EQ(first->GetGroup(4)->Count(), 50);
  TVantrelArchiveReference* reference = first->GetArchive();
  // The whole scan opened the zip exactly once.
  EXPECT_EQ(reference->GetZipOpenCount(), 1);

  TVantrelAssetsPackage* second = Manager().LoadPackageFromFile(file);
  // Loading the same file again shares the first package's archive reference, raising its count to
  // two.
  EXPECT_EQ(second->GetArchive(), reference);
  EXPECT_EQ(reference->RefCount(), 2);
  first->Close();
  // Closing one package keeps the file registered while the other still uses it; the second close
  // removes it.
  EXPECT_TRUE(Manager().ArchiveReferences()->ArchiveExists(file));
  second->Close();
  EXPECT_FALSE(Manager().ArchiveReferences()->ArchiveExists(file));
}

TEST_F(AssetsPackage, EventsFireAroundEveryChange) {
  TVantrelAssetsPackage* package = NewPackage();
  // The recorder is attached to this package only, so each row comes from its events.
  vtest::TPackageEventRecorder events;
  events.Attach(*package);
  auto expect = [&](const char* AWhat, const std::vector<TPackageEventRow>& ARows) {
    SCOPED_TRACE(AWhat);
    EXPECT_EQ(events.Rows, ARows);
    events.Rows.clear();
  };

  package->Initialize();
  // On a package that already has all groups, each of the ten standard groups fires only a
  // GroupAdd before-row with no item and no after-row.
  std::vector<TPackageEventRow> initialize{{E::PackageInitialize, true, package}};
  for (int i = 0; i < 10; ++i)
    initialize.push_back({E::GroupAdd, true, nullptr});
  initialize.push_back({E::PackageInitialize, false, package});
  expect("Initialize of a complete package", initialize);

  package->AddGroup(TVantrelAudioAsset::StaticClass());
  // Adding a class that already has a group fires the before-row alone, since no group is created.
  expect("AddGroup of an existing class", {{E::GroupAdd, true, nullptr}});
  package->RemoveGroup("none");
  // Removing a name that matches no group still fires both rows, each with no item.
  expect("RemoveGroup of no group", {{E::GroupRemove, true, nullptr}, {E::GroupRemove, false, nullptr}});
  package->RemoveGroup("AUDIO");
  // Rows from removing AUDIO are discarded; only the re-add is checked next.
  events.Rows.clear();
  TVantrelAssetsGroup* audio = package->AddGroup(TVantrelAudioAsset::StaticClass());
  // Adding a class with no group fires both rows, the after-row carrying the new group.
  expect("AddGroup of a new class", {{E::GroupAdd, true, nullptr}, {E::GroupAdd, false, audio}});

  TVantrelAsset* asset = AddStreamAsset(*package, 4, "a.txt", "x");
  // GetAssetFromStream fires its before-row before the asset exists, so only the after-row carries
  // it.
  expect("GetAssetFromStream", {{E::AssetAdd, true, nullptr}, {E::AssetAdd, false, asset}});
  // The asset is created with the MISC group as owner, then added; AddAsset returns true when it
  // is taken.
  auto* extra = rtl::New<TVantrelMiscAsset>(package->GetGroup(4));
  EXPECT_TRUE(package->GetGroup(4)->AddAsset(extra));
  expect("AddAsset", {{E::AssetAdd, true, extra}, {E::AssetAdd, false, extra}});
  package->GetGroup(4)->Assets().Remove(extra->Id());
  // Removal by id fires its before-row with the asset and its after-row with no item.
  expect("removing one asset", {{E::AssetRemove, true, extra}, {E::AssetRemove, false, nullptr}});

  package->Clear(true);
  ASSERT_GE(events.Rows.size(), 2u);
  EXPECT_EQ(events.Rows.front(), (TPackageEventRow{E::PackageClear, true, package}));
  EXPECT_EQ(events.Rows.back(), (TPackageEventRow{E::PackageClear, false, package}));
  // Clear(true) fires exactly one removal before-row for the stream asset, all inside one
  // PackageClear pair.
  EXPECT_EQ(std::count(events.Rows.begin(), events.Rows.end(), TPackageEventRow{E::AssetRemove, true, asset}), 1);
  EXPECT_EQ(package->GetGroups()->Count(), 0);
  // After the clear, no groups remain and the package's archive lists no file names.
  EXPECT_TRUE(package->GetArchive()->GetFileNames().empty());
}

} // namespace

// At design time a package file loads inside the progress window; a file that fails to load is
// reported there, not raised to the form being edited.
TEST_F(AssetsPackage, DesignTimeLoadsRunInTheProgressWindow) {
  // A zero start delay shows the progress window at once, so both loads below reach the scripted
  // dialogs.
  TProgressForm::SetStartDelay(0);
  TVantrelAssetsPackage* source = NewPackage("source");
  AddStreamAsset(*source, 4, "notes.txt", "hello");
  const std::string good = Scratch("good.pak");
  source->SaveToFile(good);
  const std::string bad = Scratch("bad.pak");
  // A file of 100 identical bytes that is no zip archive, to make its load fail.
  rtl::TFile::WriteAllBytes(bad, rtl::TBytes(100, 0x55));

  // Design mode routes package loads through the progress window and reports their errors instead
  // of raising them.
  Manager().SetDesigning(true);
  vtest::TScriptedDialogs dialogs;
  vtest::TLogCapture log;
  TVantrelAssetsPackage* loaded = NewPackage("design");
  // The load runs inside the progress window, yet the package still ends up with the one MISC
  // asset.
  loaded->SetFilename(good);
  EXPECT_EQ(loaded->GetGroup(4)->Count(), 1);
  TVantrelAssetsPackage* broken = NewPackage("broken");
  EXPECT_NO_THROW(broken->SetFilename(bad));
  // Each load, good and bad, opened the progress window once as a modal form.
  EXPECT_EQ(dialogs.ModalForms(),
            (std::vector<std::string>{"Please wait, loading package ...", "Please wait, loading package ..."}));
  ASSERT_EQ(dialogs.Messages().size(), 1u);
  // The failed load gave exactly one message, starting with "<ERROR> ".
  EXPECT_EQ(dialogs.Messages()[0].rfind("<ERROR> ", 0), 0u) << dialogs.Messages()[0];
  // Destroys the forms the progress windows and messages left behind.
  ui::Application().DestroyForms();
}
