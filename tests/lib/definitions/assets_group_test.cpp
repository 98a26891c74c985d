// Asset groups and the asset base: lookups by file name, adding, the class of a streamed group,
// clearing, a group's delete, the kinds' extensions, archive paths and reading asset folders back.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "assets_fixture.h"
#include "support/error_of.h"
#include "support/log_capture.h"

using namespace vantrel;

namespace {

// Each test gets a fresh scratch folder, one manager and special folders pointed into the scratch
// folder; the group tests add nothing to that setup.
class AssetsGroup : public vtest::TAssetsTest {};

// Non-strict lookup compares only the bare file name and returns the first match in the order the
// assets were added. "/x/y/wood.png" therefore finds "wood.png" first, and finds "tex/wood.png"
// once that asset is renamed. Strict lookup needs the whole name to match.
TEST_F(AssetsGroup, FindByFilenameComparesBareNamesUnlessStrict) {
  TVantrelAssetsGroup* group = NewPackage()->GetGroup(1);
  TVantrelAsset* bare = group->AddEmptyAsset("wood.png", true);
  TVantrelAsset* relative = group->AddEmptyAsset("tex/wood.png", true);
  TVantrelAsset* full = group->AddEmptyAsset("/x/y/wood.png", true);
  EXPECT_EQ(group->FindAssetByFilename("/x/y/wood.png", false), bare);
  EXPECT_EQ(group->FindAssetByFilename("/x/y/wood.png", true), full);
  bare->SetFilename("other.png");
  EXPECT_EQ(group->FindAssetByFilename("/x/y/wood.png", false), relative);
  EXPECT_EQ(group->FindAssetByFilename("tex/wood.png", true), relative);
  EXPECT_EQ(group->FindAssetByFilename("/z/stone.png", false), nullptr);
}

TEST_F(AssetsGroup, AddingTheSameAssetTwiceIsRefusedWithALogLine) {
  TVantrelAssetsGroup* group = NewPackage()->GetGroup(4);
  // The asset is made with the group as its owner but is not yet in it, so the first AddAsset
  // succeeds.
  auto* asset = rtl::New<TVantrelMiscAsset>(group);
  asset->SetFilename("notes.txt");
  // Captures log lines from here on. Only the duplicate add writes one; the null add is refused
  // silently.
  vtest::TLogCapture log;
  EXPECT_TRUE(group->AddAsset(asset));
  EXPECT_FALSE(group->AddAsset(asset));
  EXPECT_FALSE(group->AddAsset(nullptr));
  EXPECT_EQ(group->Count(), 1);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "asset \"notes.txt\" already exists in group \"MISC\" - could be an asset loaded implicitly "
                             "by another asset (maybe a texture autoloaded by a model)"});

  // An audio asset is refused by the MISC group with an exception, not a log line. The message
  // names the group's class first and then the asset's class. TOwned frees it because the group
  // never took it.
  rtl::TOwned<TVantrelAsset> wrong(rtl::New<TVantrelAudioAsset>(group));
  try {
    group->AddAsset(wrong.get());
    ADD_FAILURE() << "no exception";
  } catch (const EVantrelAssetsException& e) {
    EXPECT_EQ(e.Message(), "failed to add existing asset - invalid group class Vantrel.AssetsManager.TVantrelMiscAsset "
                           "<> Vantrel.AssetsManager.TVantrelAudioAsset");
  }
}

TEST_F(AssetsGroup, AStreamedGroupTakesItsClassFromItsName) {
  TVantrelAssetsPackage* package = NewPackage();
  package->Clear(false);
  // As the form reader makes them: items with a name and no class.
  auto add = [&](const std::string& AName) {
    auto* group = static_cast<TVantrelAssetsGroup*>(package->GetGroups()->Add());
    group->SetDisplayName(AName);
    return group;
  };
  add("MODEL");
  TVantrelAssetsGroup* texture = add("TEXTURE");
  for (int i = 2; i < 12; ++i)
    add("G" + std::to_string(i));
  // After MODEL, TEXTURE and G2 to G11, "EXTRA" lands at index 12. Its unknown name gives it the
  // base class name and a null class.
  TVantrelAssetsGroup* twelfth = add("EXTRA");
  EXPECT_EQ(texture->GetAssetClassName(), "TVantrelTextureAsset");
  EXPECT_EQ(texture->AssetClass(), &TVantrelTextureAsset::StaticClass());
  EXPECT_EQ(twelfth->GetAssetClassName(), "TVantrelAsset");
  EXPECT_EQ(twelfth->AssetClass(), nullptr);

  struct Case {
    const char* Name;
    const TVantrelAssetClass* Expected;
  } cases[] = {{"TVantrelSkillsAsset", &TVantrelSkillsAsset::StaticClass()},
               {"Vantrel.AssetsManager.TVantrelVideoAsset", &TVantrelVideoAsset::StaticClass()},
               {"TNoSuchClass", &TVantrelAsset::StaticClass()}};
  // A short or unit-qualified class name both resolve. An unregistered name falls back to the base
  // asset class rather than null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    twelfth->SetAssetClassName(c.Name);
    EXPECT_EQ(twelfth->AssetClass(), c.Expected);
  }
  twelfth->SetAssetClassName("TVantrelAssetsManager"); // a registered class that is no asset: ignored
  EXPECT_EQ(twelfth->AssetClass(), &TVantrelAsset::StaticClass());
}

TEST_F(AssetsGroup, ClearingWithoutAnArchiveFreesEverything) {
  TVantrelAssetsPackage* package = NewPackage();
  // A model asset brings its own sub-groups. The texture it holds lives in sub-group 1, so
  // clearing the outer group must free that nested asset too.
  auto* model = static_cast<TVantrelModelAsset*>(package->GetGroup(0)->AddEmptyAsset("ship.v3d", false));
  model->GetSubGroup(1)->AddEmptyAsset("wood.png", false);
  package->GetGroup(0)->Clear(true);
  EXPECT_EQ(package->GetGroup(0)->Count(), 0);
  // Assets added empty never wrote anything, so the package still has no archive after the clear.
  EXPECT_FALSE(package->HasArchive());
}

TEST_F(AssetsGroup, KindsKnowTheirExtensions) {
  struct Case {
    const char* Ext;
    const TVantrelAssetClass* Expected;
  } cases[] = {{".json", &TVantrelMiscAsset::StaticClass()}, {".v3d", &TVantrelModelAsset::StaticClass()},
               {".tga", &TVantrelTextureAsset::StaticClass()}, {".ssf", &TVantrelSkillsAsset::StaticClass()},
               {".xyz", nullptr},                                {".PNG", nullptr}};
  // Extension lookup for asset kinds is case-sensitive: ".PNG" maps to no kind, although ".png" is
  // a texture extension elsewhere.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ext);
    EXPECT_EQ(TVantrelAssetClass::GetSupportedAssetClass(c.Ext), c.Expected);
  }
  EXPECT_FALSE(TVantrelTextureAsset::StaticClass().IsExtensionSupported(".PNG"));
  // The base and stream asset classes throw EAbstractError when asked for a group id or
  // extensions, since only concrete kinds define them.
  EXPECT_THROW(TVantrelAsset::StaticClass().GetGroupId(), rtl::EAbstractError);
  EXPECT_THROW(TVantrelStreamAsset::StaticClass().GetSupportedExtensions(), rtl::EAbstractError);

  rtl::TOwned<TVantrelModelAsset> model(rtl::New<TVantrelModelAsset>());
  // A model asset has 10 sub-groups, with SKILLS at the last index, 9.
  EXPECT_EQ(model->SubGroups()->Count(), 10);
  // Unlike the class lookup, a model's sub-group lookup by extension ignores case and finds
  // TEXTURE for ".PNG".
  EXPECT_EQ(model->GetSubGroupByExtension(".PNG"), model->GetSubGroup("TEXTURE"));
  EXPECT_EQ(model->GetSubGroupIndex("SKILLS"), 9);
  EXPECT_THROW(model->AddSubAssetFromFile("a.xyz"), EVantrelAssetsException);
  // Index 12 with a .txt name throws an assets exception rather than returning null.
  EXPECT_THROW(model->GetSubAssetFromFile(12, "a.txt"), EVantrelAssetsException);
}

TEST_F(AssetsGroup, ArchivePathIsTheGroupAndTheBracedId) {
  TVantrelAsset* asset = NewPackage()->GetGroup(2)->AddEmptyAsset("song.mp3", false);
  const std::string id = asset->Id().ToString();
  // The id is 32 hex digits, 4 dashes and 2 braces, 38 characters in all. It is upper-case, and
  // its archive folder follows the group name, here "AUDIO/".
  EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(id, rtl::UpperCase(id));
  EXPECT_EQ(asset->GetArchivePath(), "AUDIO/" + id);
}

TEST_F(AssetsGroup, ReadingAnAssetFolderTwiceKeepsOneAsset) {
  TVantrelAssetsPackage* source = NewPackage("source");
  // GetAssetFromStream writes the asset into the source package's archive, so that archive can be
  // read back by path.
  TVantrelAsset* asset = AddStreamAsset(*source, 4, "n.txt", "abc");
  TVantrelArchiveReference* archive = source->GetArchive();
  TVantrelAssetsGroup* target = NewPackage("target")->GetGroup(4);
  TVantrelAsset* first = TVantrelAsset::LoadFromArchive(archive, target, asset->GetArchivePath());
  TVantrelAsset* second = TVantrelAsset::LoadFromArchive(archive, target, asset->GetArchivePath());
  // The second read finds the asset already in the target group by its id folder and returns it
  // instead of adding a copy.
  EXPECT_EQ(first, second);
  EXPECT_EQ(target->Count(), 1);
  EXPECT_EQ(first->State(), TAssetState::asLoaded);
  // The payload is "abc", so 3 bytes.
  EXPECT_EQ(static_cast<TVantrelStreamAsset*>(first)->Stream()->GetSize(), 3);
}

TEST_F(AssetsGroup, ADescriptorOfAnotherClassIsRefusedWithoutLeaking) {
  TVantrelAssetsPackage* source = NewPackage("source");
  TVantrelAsset* audio = AddStreamAsset(*source, 2, "song.mp3", "abc");
  TVantrelAssetsGroup* misc = NewPackage("target")->GetGroup(4);
  // The sanitizer's leak check proves the refused asset is freed.
  EXPECT_THROW(TVantrelAsset::LoadFromArchive(source->GetArchive(), misc, audio->GetArchivePath()),
               EVantrelAssetsException);
  // The refused descriptor leaves the MISC group empty.
  EXPECT_EQ(misc->Count(), 0);
}

// A group's delete takes what makes the group: each asset's sub-groups, descriptor and payload,
// then the group's descriptor. What else its folder held when the package read the file stays (an
// asset of a kind this program does not register, a payload without a descriptor, another tool's
// file), and so does the group whose path only begins like it. An entry another program put in
// the folder since refuses the delete, naming it: nothing goes, in the file or in memory.
TEST_F(AssetsGroup, ADeleteTakesTheGroupsOwnEntriesAndNothingElse) {
  // The full class name written into group.json and into each descriptor's "Type" field.
  const std::string misc = "Vantrel.AssetsManager.TVantrelMiscAsset";
  const auto descriptor = [](const std::string& AType, const std::string& AId, const std::string& AName) {
    return R"({"Type":")" + AType + R"(","Id":")" + AId + R"(","Filename":")" + AName + R"("})";
  };
  // Fresh GUIDs name the asset folders, so the entries differ from run to run while keeping the
  // layout the reader expects.
  const std::string loaded = rtl::TGUID::NewGuid().ToString(), unknown = rtl::TGUID::NewGuid().ToString(),
                    longer = rtl::TGUID::NewGuid().ToString();
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"MISC/group.json", R"({"Id":4,"Descr":"MISC","AssetClass":")" + misc + R"("})"},
      {"MISC/" + loaded + "/asset.json", descriptor(misc, loaded, "a.txt")},
      {"MISC/" + loaded + "/a.txt", "the loaded asset"},
      {"MISC/" + unknown + "/asset.json", descriptor("Another.Program.TSoundBank", unknown, "bank.bin")},
      {"MISC/" + unknown + "/bank.bin", "an asset of a kind this program does not register"},
      {"MISC/" + rtl::TGUID::NewGuid().ToString() + "/loose.bin", "a payload without a descriptor"},
      {"MISC/notes.txt", "another tool's file"},
      {"MISC2/group.json", R"({"Id":10,"Descr":"MISC2","AssetClass":")" + misc + R"("})"},
      {"MISC2/" + longer + "/asset.json", descriptor(misc, longer, "b.txt")},
      {"MISC2/" + longer + "/b.txt", "the group whose path begins alike"}};
  // These three entries are the only ones a successful delete may remove; every other stored entry
  // must survive it.
  const std::vector<std::string> owned = {"MISC/group.json", "MISC/" + loaded + "/asset.json",
                                          "MISC/" + loaded + "/a.txt"};
  struct TRow {
    const char* Name;
    std::string Added; // an entry another program adds once the package has read the file
    bool Refused;
  };
  const TRow rows[] = {
      {"nothing added since", "", false},
      {"another program added an entry to the folder since", "MISC/extra.txt", true},
      {"another program added an entry to the group whose path begins alike", "MISC2/extra.txt", false}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // The zip is rewritten for every row, so each row starts from the same stored bytes.
    const std::string file = Scratch("group.pak");
    rtl::TFile::WriteAllBytes(file, MakeZip(stored));
    TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
    // Only the descriptor of a registered kind becomes an asset. The unknown kind, the loose
    // payload and notes.txt are not loaded into the group.
    ASSERT_EQ(package->GetGroup("MISC")->Count(), 1);
    std::map<std::string, std::string> expected(stored.begin(), stored.end());
    if (!row.Added.empty()) {
      // A separate zip opened read-write on the file adds the entry after the package has read it,
      // as another program would.
      rtl::TZipFile zip;
      zip.Open(file, rtl::TZipMode::zmReadWrite);
      zip.Add(rtl::TBytes{'x'}, row.Added);
      zip.Close();
      expected[row.Added] = "x";
    }
    // ErrorOf yields "(none)" when the delete raises nothing, which the accepted rows compare
    // against.
    const std::string error = vtest::ErrorOf([&] { package->GetGroup("MISC")->Delete(); });
    if (row.Refused) {
      // The refusal quotes the unexpected entry's name. The group keeps its one asset, so memory
      // and file stay in step.
      EXPECT_NE(error.find("\"" + row.Added + "\""), std::string::npos) << error;
      EXPECT_EQ(package->GetGroup("MISC")->Count(), 1) << "the refused delete emptied the group";
    } else {
      EXPECT_EQ(error, "(none)");
      for (const std::string& name : owned)
        expected.erase(name);
    }
    // Reading the file back shows exactly what the delete left on disk, including the entry that
    // was added.
    rtl::TFileStream left(file, rtl::fmOpenRead);
    EXPECT_EQ(EntriesOf(left), expected);
    // Drops the loaded package so the next row loads the rewritten file afresh.
    Manager().ClearPackages();
  }
}

} // namespace
