// Stream assets: importing raw bytes, storing and reading them back, the save state, and the
// game-data components built from the bytes.

#include <gtest/gtest.h>

#include <functional>

#include <sys/inotify.h>
#include <unistd.h>

#include "assets_fixture.h"
#include "rtl/scope_exit.h"
#include "rtl/zlib_streams.h"
#include "utils/Vantrel.Utils.Dialogue.System.h"
#include "utils/Vantrel.Utils.Inventory.h"
#include "utils/Vantrel.Utils.SkillSystem.h"

using namespace vantrel;

namespace {

class AssetsStream : public vtest::TAssetsTest {
protected:
  // Casts to TVantrelStreamAsset without a check, so callers pass only assets of stream kinds; the
  // string covers the whole memory stream, from Memory() for GetSize() bytes, whatever the
  // stream's position is.
  static std::string Bytes(const TVantrelAsset* AAsset) {
    const rtl::TMemoryStream* stream = static_cast<const TVantrelStreamAsset*>(AAsset)->Stream();
    const auto* data = reinterpret_cast<const char*>(stream->Memory());
    return std::string(data, data + const_cast<rtl::TMemoryStream*>(stream)->GetSize());
  }
};

// Group 2 accepts .mp3, and the extension is reported lower-cased from an upper-case name; the
// folder part of the path is dropped from Filename.
TEST_F(AssetsStream, ImportChecksTheNameAndTheKindsExtensions) {
  TVantrelAssetsPackage* package = NewPackage();
  TVantrelAsset* song = AddStreamAsset(*package, 2, "/music/SONG.MP3", "abc");
  EXPECT_EQ(song->Filename(), "SONG.MP3");
  EXPECT_EQ(song->Extension(), ".mp3");
  EXPECT_TRUE(song->Cached());
  EXPECT_EQ(song->State(), TAssetState::asStored);

  // Each case gives a group, a file name and the exact message the import must raise; group 3
  // refuses .mp3 while group 2 accepts it, so the allowed extensions depend on the group's kind.
  struct Case {
    int Group;
    const char* Name;
    const char* Message;
  } cases[] = {{3, "clip.mp3", "AssetsManager.AudioAsset - unsupported file format \".mp3\""},
               {4, "", "AssetsManager.AudioAsset - filename empty"},
               {4, "README", "AssetsManager.AudioAsset exception - invalid file extension"},
               {4, "dot.", "AssetsManager.AudioAsset exception - invalid file extension"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      AddStreamAsset(*package, c.Group, c.Name, "abc");
      ADD_FAILURE() << "no exception";
    } catch (const EVantrelAssetsException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // Checked for every case, including one where no exception came, so an import that throws must
    // not leave a half-added asset in the group.
    EXPECT_EQ(package->GetGroup(c.Group)->Count(), 0) << "a failed import adds nothing";
  }
}

TEST_F(AssetsStream, BytesSurviveSavingAndLoading) {
  TVantrelAssetsPackage* package = NewPackage();
  // 300 bytes starting as NULs, so the payload is binary and holds zero bytes, which any path
  // treating it as a C string would cut short.
  std::string binary(300, '\0');
  for (size_t i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<char>(i * 7);
  TVantrelAsset* asset = AddStreamAsset(*package, 8, "thing.prefab", binary);
  const std::string file = Scratch("round.pak");
  package->SaveToFile(file);
  // Loaded through the manager from the file just saved, so the copy's bytes come from the archive
  // and not from the first asset's memory.
  TVantrelAssetsPackage* loaded = Manager().LoadPackageFromFile(file);
  TVantrelAsset* copy = loaded->GetGroup(8)->GetAssetFromId(asset->Id());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Bytes(copy), binary);
  EXPECT_EQ(copy->Filename(), "thing.prefab");
  // A fresh import reports asStored, while an asset read from a package file reports asLoaded.
  EXPECT_EQ(copy->State(), TAssetState::asLoaded);
  EXPECT_EQ(copy->GetSize(), asset->GetSize());
}

TEST_F(AssetsStream, ReimportReplacesTheBytesFromTheSourcesPosition) {
  TVantrelAsset* asset = AddStreamAsset(*NewPackage(), 4, "a.txt", std::string(100, 'x'));
  // Twelve bytes whose first two are a prefix the import must skip.
  rtl::TBytesStream shorter(rtl::TBytes{'-', '-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  // The import reads from the current position, so only the ten digits are copied; none of the old
  // 100 'x' bytes remain, though the new payload is shorter.
  shorter.SetPosition(2);
  asset->ImportFromStream("a.txt", &shorter, {});
  EXPECT_EQ(Bytes(asset), "0123456789");
}

TEST_F(AssetsStream, GameDataIsBuiltFromTheBytesOnFirstUse) {
  TVantrelAssetsGroup* group = NewPackage()->GetGroup(6);
  // Group 6 makes inventory assets; an empty asset has no bytes, so no inventory is built from it.
  auto* empty = static_cast<TVantrelInventoryAsset*>(group->AddEmptyAsset("empty.iff", false));
  EXPECT_EQ(empty->Inventory(), nullptr);

  rtl::TOwned<TVantrelInventory> inventory(rtl::New<TVantrelInventory>(nullptr));
  inventory->AddItemTemplate("sword");
  rtl::TBytesStream bytes;
  // The bytes come from saving a real inventory, so the import gets content in the inventory's own
  // stream format.
  inventory->SaveToStream(&bytes);
  // Rewinds because saving leaves the position at the end and the import reads from the position.
  bytes.SetPosition(0);
  empty->ImportFromStream("bag.iff", &bytes, {});
  TVantrelInventory* built = empty->Inventory();
  ASSERT_NE(built, nullptr);
  EXPECT_NE(built->FindItemTemplate("sword"), nullptr);
  // A second call returns the same pointer, so the component is built on first use and then kept.
  EXPECT_EQ(empty->Inventory(), built) << "built once";
  // Freed with the asset (the leak check would report it otherwise).
}

// Each game-data kind, its component built from one file, then re-imported from another with
// other content, and from bytes that are no file of its kind: the component a caller holds, and
// the things in it a caller holds (a dialogue, an item template and its group, a skill group), stay
// valid (the sanitizers see a freed one read) and unchanged; the asset's bytes, what a save stores
// and what a reopened package's asset builds, are the new ones.
TEST_F(AssetsStream, AReimportLeavesTheGameDataBuiltFromTheFirstBytes) {
  // One game-data kind described by callbacks, so the same steps below run for dialogues,
  // inventories and skill systems.
  struct TKind {
    int Group;
    const char* File;
    // The bytes of a component holding things named AName.
    std::function<std::string(const std::string& AName)> Bytes;
    // The asset's component (built on first use).
    std::function<rtl::TComponent*(TVantrelAsset&)> Component;
    // What the component holds, as text.
    std::function<std::string(rtl::TComponent*)> Holds;
    // Takes the things named AName out of the component as a caller would, and gives what reads
    // them through the pointers taken.
    std::function<std::function<std::string()>(rtl::TComponent*, const std::string& AName)> Take;
  };
  // Runs ASave into a fresh byte stream and returns all of its bytes, from Memory() for GetSize(),
  // as a string.
  const auto saved = [](auto ASave) {
    rtl::TBytesStream stream;
    ASave(&stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.GetSize()));
  };
  const TKind kinds[] = {
      {5, "talk.dlg",
       [&](const std::string& AName) {
         rtl::TOwned<TVantrelDialogueSystem> system(rtl::New<TVantrelDialogueSystem>(nullptr));
         // One dialogue whose ident is AName, so Holds shows the name and the "old" and "new"
         // contents can be told apart.
         static_cast<TVantrelDialogue*>(system->GetDialogues()->Add())->SetIdent(AName);
         return saved([&](rtl::TStream* AStream) { system->SaveToStream(AStream); });
       },
       [](TVantrelAsset& AAsset) { return static_cast<TVantrelDialogueAsset&>(AAsset).DialogueSystem(); },
       [](rtl::TComponent* AComponent) {
         std::string text;
         TVantrelDialogueCollection* dialogues =
             static_cast<TVantrelDialogueSystem*>(AComponent)->GetDialogues();
         for (int i = 0; i < dialogues->Count(); ++i)
           text += "dialogue " + static_cast<TVantrelDialogue*>(dialogues->Items(i))->GetIdent() + ";";
         return text;
       },
       [](rtl::TComponent* AComponent, const std::string& AName) -> std::function<std::string()> {
         TVantrelDialogue* dialogue = static_cast<TVantrelDialogueSystem*>(AComponent)->FindDialogue(AName);
         return [dialogue] { return dialogue->GetIdent(); };
       }},
      {6, "bag.iff",
       [&](const std::string& AName) {
         rtl::TOwned<TVantrelInventory> inventory(rtl::New<TVantrelInventory>(nullptr));
         // One item template named AName placed in a group named AName + "s", e.g. "old" in
         // "olds", so Take can find both by name.
         inventory->AddItemTemplate(AName)->SetGroup(inventory->AddGroup(AName + "s"));
         return saved([&](rtl::TStream* AStream) { inventory->SaveToStream(AStream); });
       },
       [](TVantrelAsset& AAsset) { return static_cast<TVantrelInventoryAsset&>(AAsset).Inventory(); },
       [](rtl::TComponent* AComponent) {
         auto* inventory = static_cast<TVantrelInventory*>(AComponent);
         std::string text;
         for (int i = 0; i < inventory->ItemTemplates()->Count(); ++i) {
           auto* item = static_cast<TVantrelInventoryItemTemplate*>(inventory->ItemTemplates()->Items(i));
           // An item without a group prints "none", so a lost group link shows in the text.
           text +=
               "template " + item->Id() + " in " + (item->GetGroup() ? item->GetGroup()->Id() : "none") + ";";
         }
         return text;
       },
       [](rtl::TComponent* AComponent, const std::string& AName) -> std::function<std::string()> {
         auto* inventory = static_cast<TVantrelInventory*>(AComponent);
         TVantrelInventoryItemTemplate* item = inventory->FindItemTemplate(AName);
         TVantrelInventoryGroup* group = inventory->FindGroup(AName + "s");
         // The returned lambda keeps raw pointers into the component; calling it after a re-import
         // reads through them.
         return [item, group] { return item->Id() + " in " + group->Id(); };
       }},
      {9, "tree.ssf",
       [&](const std::string& AName) {
         rtl::TOwned<TVantrelSkillSystem> system(rtl::New<TVantrelSkillSystem>(nullptr));
         system->AddGroup()->SetName(AName);
         return saved([&](rtl::TStream* AStream) { system->SaveToStream(AStream); });
       },
       [](TVantrelAsset& AAsset) { return static_cast<TVantrelSkillsAsset&>(AAsset).SkillSystem(); },
       [](rtl::TComponent* AComponent) {
         auto* system = static_cast<TVantrelSkillSystem*>(AComponent);
         std::string text;
         for (int i = 0; i < system->GetGroups()->Count(); ++i)
           text += "skill group " + system->GetGroups()->Group(i)->GetName() + ";";
         return text;
       },
       [](rtl::TComponent* AComponent, const std::string&) -> std::function<std::string()> {
         // Ignores AName: the system made by Bytes holds exactly one group, at index 0.
         TVantrelSkillGroup* group = static_cast<TVantrelSkillSystem*>(AComponent)->GetGroups()->Group(0);
         return [group] { return group->GetName(); };
       }}};
  // Wraps ABytes in a byte stream positioned at its start and imports it under AFile.
  const auto reimport = [](TVantrelAsset& AAsset, const char* AFile, const std::string& ABytes) {
    rtl::TBytesStream source(rtl::TBytes(ABytes.begin(), ABytes.end()));
    AAsset.ImportFromStream(AFile, &source, {});
  };
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.File);
    // Each kind gets its own package name, "game5", "game6" or "game9", so the loop's packages
    // stay apart.
    TVantrelAssetsPackage* package = NewPackage("game" + std::to_string(kind.Group));
    TVantrelAsset* asset = AddStreamAsset(*package, kind.Group, kind.File, kind.Bytes("old"));
    rtl::TComponent* held = kind.Component(*asset);
    ASSERT_NE(held, nullptr);
    const std::string before = kind.Holds(held);
    // Guards the later equality checks: if the first build lacked "old", they could pass without
    // showing anything.
    ASSERT_NE(before.find("old"), std::string::npos) << before;
    const std::function<std::string()> read = kind.Take(held, "old");
    // Read before the re-import, so the later read() must give the same text through the same
    // pointers.
    const std::string taken = read();

    const std::string newBytes = kind.Bytes("new");
    reimport(*asset, kind.File, newBytes);
    EXPECT_EQ(Bytes(asset), newBytes);
    // The component pointer is still the one built from the first bytes, while Bytes(asset)
    // already reports the new payload.
    EXPECT_EQ(kind.Component(*asset), held);
    EXPECT_EQ(kind.Holds(held), before);
    EXPECT_EQ(read(), taken);

    const std::string file = Scratch(std::string(kind.File) + ".pak");
    package->SaveToFile(file);
    // The package was saved after the re-import, so the reopened asset builds its component from
    // the new bytes.
    TVantrelAsset* reopened = Manager().LoadPackageFromFile(file)->GetGroup(kind.Group)->GetAssetFromId(asset->Id());
    ASSERT_NE(reopened, nullptr);
    ASSERT_NE(kind.Component(*reopened), nullptr);
    const std::string after = kind.Holds(kind.Component(*reopened));
    EXPECT_NE(after.find("new"), std::string::npos) << after;
    EXPECT_EQ(after.find("old"), std::string::npos) << after;

    // These bytes fit no kind's format; only the held component and the pointers taken from it are
    // checked afterwards.
    reimport(*asset, kind.File, "<not xml");
    EXPECT_EQ(kind.Component(*asset), held);
    EXPECT_EQ(kind.Holds(held), before);
    EXPECT_EQ(read(), taken);
  }
}

TEST_F(AssetsStream, AFailedSaveLeavesTheAssetSavable) {
  TVantrelAsset* asset = AddStreamAsset(*NewPackage(), 4, "a.txt", "abc");
  ASSERT_EQ(asset->State(), TAssetState::asStored);
  // Archive references with no owner, used only to create target archives for SaveToArchive.
  TVantrelArchiveReferences references(nullptr);
  // The folder does not exist, so writing this archive fails and SaveToArchive throws.
  TVantrelArchiveReference* broken = references.CreateArchiveByFilename(Scratch("no/such/folder/x.pak"));
  EXPECT_ANY_THROW(asset->SaveToArchive(broken, "MISC"));
  // The failed save leaves the asset asStored, so it can still be saved below.
  EXPECT_EQ(asset->State(), TAssetState::asStored);

  // An in-memory archive needs no folder, so this save succeeds.
  TVantrelArchiveReference* good = references.CreateArchiveInMemory("good");
  asset->SaveToArchive(good, "MISC");
  EXPECT_EQ(asset->State(), TAssetState::asStored);
  // The payload is written under the asset's archive path joined with its filename.
  EXPECT_TRUE(good->FileExists(asset->GetArchivePath() + "/a.txt"));
}

// Bytes beyond the zip-entry cap (lowered here), which reopening the package would refuse, stop a
// save before it writes anything, naming the cap and its setter; a re-import beyond the cap
// leaves the stored entry as it was. Within the cap again, the same save loads back.
TEST_F(AssetsStream, ASaveRefusesBytesTheReaderWouldRefuse) {
  TVantrelAssetsPackage* package = NewPackage();
  TVantrelAsset* asset = AddStreamAsset(*package, 4, "big.txt", std::string(2000, 'x'));
  // Used both in the expected message and to read the stored payload back.
  const std::string entry = asset->GetArchivePath() + "/big.txt";
  const std::string target = Scratch("kept.pak");
  // The target already holds content, so the test can see that a refused save left the file
  // untouched.
  rtl::TFile::WriteAllText(target, "the user's file");
  // The cap is process-wide; its value is kept and put back on scope exit, so leaving the test
  // early through a failed assertion does not leave it lowered for later tests.
  const int64_t cap = rtl::GetMaxZipEntrySize();
  rtl::TScopeExit restore([cap] { rtl::SetMaxZipEntrySize(cap); });
  rtl::SetMaxZipEntrySize(1024);
  // With the cap at 1024 bytes the 2000-byte entry is over it; the message gives the size in bytes
  // and the cap as 1 KiB.
  const std::string refusal = "Asset entry '" + entry +
                              "' of 2000 bytes is not saved: it exceeds the 1 KiB limit for a zip entry; "
                              "raise it with rtl::SetMaxZipEntrySize";
  rtl::TBytesStream stream;
  // A save to a file and a save to a stream must both refuse with the same message.
  const std::function<void()> saves[] = {[&] { package->SaveToFile(target); },
                                         [&] { package->SaveToStream(&stream); }};
  for (const auto& save : saves) {
    try {
      save();
      ADD_FAILURE() << "saved";
    } catch (const EVantrelAssetsException& e) {
      EXPECT_EQ(e.Message(), refusal);
    }
  }
  EXPECT_EQ(rtl::TFile::ReadAllText(target), "the user's file");
  // The stream is still empty, so the check ran before any bytes were written.
  EXPECT_EQ(stream.GetSize(), 0);

  // 3000 bytes, also over the 1024-byte cap, so this import throws.
  rtl::TBytesStream larger(rtl::TBytes(3000, 'y'));
  EXPECT_THROW(asset->ImportFromStream("big.txt", &larger, {}), EVantrelAssetsException);
  // Restored before reading the entry and saving, so the 2000-byte entry fits again.
  rtl::SetMaxZipEntrySize(cap);
  rtl::TMemoryStream stored;
  rtl::TZipHeader header;
  package->GetArchive()->ReadToStream(entry, &stored, header);
  EXPECT_EQ(stored.GetSize(), 2000) << "the stored entry stays";

  package->SaveToFile(target);
  TVantrelAssetsPackage* loaded = Manager().LoadPackageFromFile(target);
  // The reloaded asset holds the 2000 'x' bytes, not the refused 3000 'y' bytes.
  EXPECT_EQ(Bytes(loaded->GetGroup(4)->GetAssetFromId(asset->Id())), std::string(2000, 'x'))
      << "the refused bytes are not saved later";
}

// An import the zip-entry cap refuses (the source's size known, or found while copying), or whose
// save fails, leaves the asset's bytes and name, and the package file, as they were; a later save
// with the cap raised writes the old bytes.
TEST_F(AssetsStream, ARefusedImportKeepsTheOldBytesNameAndFile) {
  const std::string old(1000, 'o');
  const std::string folder = Scratch("kept");
  rtl::TDirectory::CreateDirectory(folder);
  const std::string file = rtl::TPath::Combine(folder, "kept.pak");
  // Only the id is kept; the asset used below is the one from the package reloaded from the file
  // in folder, so its saves go to that folder.
  const rtl::TGUID id = AddStreamAsset(*NewPackage(), 4, "a.txt", old)->Id();
  Manager().GetPackage("pkg")->SaveToFile(file);
  TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
  auto* asset = static_cast<TVantrelStreamAsset*>(package->GetGroup(4)->GetAssetFromId(id));
  ASSERT_NE(asset, nullptr);
  // Snapshot of the package file, compared after each refused import.
  const rtl::TBytes fileBefore = rtl::TFile::ReadAllBytes(file);
  const int64_t cap = rtl::GetMaxZipEntrySize();
  rtl::TScopeExit restore([cap] { rtl::SetMaxZipEntrySize(cap); });
  // Cap of 1 << 20 = 1,048,576 bytes; big is 2 << 20 = 2,097,152 bytes, twice the cap.
  rtl::SetMaxZipEntrySize(int64_t{1} << 20);
  const rtl::TBytes big(size_t{2} << 20, 'n');
  // The compressed copy is read through a decompression stream, so the import cannot know the size
  // in advance and finds the excess only while copying.
  const rtl::TBytes packed = rtl::ZCompress(big);
  struct TCase {
    const char* Name;
    const char* Filename;
    bool KnownSize;
  } cases[] = {{"same name", "a.txt", true}, {"new name", "b.txt", true}, {"size unknown", "b.txt", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    rtl::TBytesStream known(big);
    rtl::TBytesStream compressed(packed);
    rtl::TZDecompressionStream unknown(&compressed);
    try {
      // The static_cast gives both branches of ?: the common type rtl::TStream*, since the two
      // streams have different types.
      asset->ImportFromStream(c.Filename, c.KnownSize ? static_cast<rtl::TStream*>(&known) : &unknown, {});
      ADD_FAILURE() << "imported";
    } catch (const EVantrelAssetsException& e) {
      // Only the part naming the cap and its setter is checked, not the whole message.
      EXPECT_NE(e.Message().find("limit for a zip entry; raise it with rtl::SetMaxZipEntrySize"),
                std::string::npos)
          << e.Message();
    }
    EXPECT_EQ(Bytes(asset), old);
    EXPECT_EQ(asset->Filename(), "a.txt");
    EXPECT_EQ(rtl::TFile::ReadAllBytes(file), fileBefore);
  }
  rtl::SetMaxZipEntrySize(cap);

  // A save that fails (the package's folder is gone) puts the old bytes and name back too.
  rtl::TDirectory::Delete(folder, true);
  rtl::TBytesStream small(rtl::TBytes(10, 's'));
  // Ten bytes are within the cap; the import throws because the package's folder is gone.
  EXPECT_ANY_THROW(asset->ImportFromStream("c.txt", &small, {}));
  EXPECT_EQ(Bytes(asset), old);
  EXPECT_EQ(asset->Filename(), "a.txt");

  // The folder is recreated and the package saved to another scratch file, then reloaded to check
  // what was written.
  rtl::TDirectory::CreateDirectory(folder);
  const std::string resaved = Scratch("resaved.pak");
  package->SaveToFile(resaved);
  TVantrelAssetsPackage* reloaded = Manager().LoadPackageFromFile(resaved);
  TVantrelAsset* copy = reloaded->GetGroup(4)->GetAssetFromId(id);
  ASSERT_NE(copy, nullptr);
  // The reloaded copy has the old bytes, neither the ten 's' bytes nor the refused 'n' bytes.
  EXPECT_EQ(Bytes(copy), old);
  EXPECT_EQ(copy->Filename(), "a.txt");
}

TEST_F(AssetsStream, ImportingAFileOnlyReadsIt) {
  const std::string file = Scratch("notes.txt");
  rtl::TFile::WriteAllText(file, "some notes");
  // Non-blocking, so the read loop ends when no event is left instead of waiting.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Only the two close events are watched: IN_CLOSE_WRITE comes when a file opened for writing is
  // closed, IN_CLOSE_NOWRITE when one opened without write access is closed.
  ASSERT_GE(inotify_add_watch(watch, file.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);

  TVantrelAsset* asset = NewPackage()->GetGroup(4)->GetAssetFromFile(file, false);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(Bytes(asset), "some notes");

  uint32_t seen = 0;
  // Aligned for inotify_event so the header casts below read aligned memory.
  alignas(inotify_event) char buffer[4096];
  // A non-blocking read fails once the queue is empty, ending the loop; one read may return
  // several events.
  for (ssize_t length; (length = read(watch, buffer, sizeof buffer)) > 0;)
    for (char* at = buffer; at < buffer + length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      seen |= event->mask;
      // Each event is a fixed header followed by len bytes of name, so the next event starts after
      // both.
      at += sizeof(inotify_event) + event->len;
    }
  close(watch);
  // The masks of all events are OR-ed into seen, so this only shows that some close without write
  // happened.
  EXPECT_TRUE(seen & IN_CLOSE_NOWRITE);
  EXPECT_FALSE(seen & IN_CLOSE_WRITE) << "the file was opened for writing";
}

} // namespace
