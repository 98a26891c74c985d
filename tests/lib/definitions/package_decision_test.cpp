// The one decision every write of a package entry takes (base: what the package last read or
// wrote; mine: what it would write; theirs: what the file holds), cell by cell; what an editor's
// writes do after another zip tool rewrote the same contents in another layout; and what a write
// does after the package's file went (deleted, moved away, emptied): the whole package, every
// picture with it, or a refusal before anything is written that names what cannot be written.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "assets_fixture.h"
#include "rtl/journaled_file_stream.h"
#include "rtl/json.h"
#include "rtl/zlib_streams.h"
#include "support/hook_scope.h"
#include "support/model_fixture.h"

using namespace vantrel;

namespace package_decision {
namespace {

namespace fs = std::filesystem;

TEntryState Content(const std::string& AName, const std::string& AText) {
  return TEntryContent::OfBytes(AName, reinterpret_cast<const uint8_t*>(AText.data()), AText.size());
}

// Runs AChange in a process of its own (another program, which no view of this one hears of);
// whether it ended well.
bool InAnotherProgram(const std::function<void()>& AChange) {
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 1;
    try {
      AChange();
      code = 0;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- another zip tool's layouts ----

struct TLayout {
  const char* Name;
  bool Stored = false;
  bool Reverse = false;
  bool Extra = false;
  bool Descriptor = false;
  bool Respaced = false;
};

void Put16(std::string& AOut, uint32_t AValue) {
  AOut += char(AValue & 0xFF);
  AOut += char((AValue >> 8) & 0xFF);
}

void Put32(std::string& AOut, uint32_t AValue) {
  Put16(AOut, AValue & 0xFFFF);
  Put16(AOut, AValue >> 16);
}

// AValue written as a tool that indents would write it: two spaces a level, ": " and ", ", the
// members of each object in reverse order.
void AppendIndented(const rtl::TJSONValue& AValue, std::string& AOut, int ADepth) {
  const std::string indent(2 * (ADepth + 1), ' ');
  if (const auto* object = dynamic_cast<const rtl::TJSONObject*>(&AValue)) {
    AOut += "{\n";
    for (int i = object->Count() - 1; i >= 0; --i) {
      AOut += indent;
      rtl::TJSONString(object->Pairs(i)->Name()).AppendTo(AOut, true);
      AOut += ": ";
      AppendIndented(*object->Pairs(i)->JsonValue(), AOut, ADepth + 1);
      AOut += i > 0 ? ",\n" : "\n";
    }
    AOut += std::string(2 * ADepth, ' ') + "}";
    return;
  }
  AValue.AppendTo(AOut, true);
}

std::string Respaced(const std::string& AName, const std::string& AText) {
  if (!TEntryContent::IsDescriptorName(AName))
    return AText;
  const std::unique_ptr<rtl::TJSONValue> value = rtl::TJSONValue::ParseJSONValue(AText);
  if (!value)
    return AText;
  std::string text;
  AppendIndented(*value, text, 0);
  return text + "\n";
}

// A zip of AEntries laid out as another tool lays it out: stored or deflated at level 9, in
// reverse order, with an extended-timestamp extra field on every record, with data descriptors
// after the data (the local header's sizes and CRC left 0), descriptors indented.
rtl::TBytes OtherToolsZip(std::vector<std::pair<std::string, std::string>> AEntries, const TLayout& ALayout) {
  if (ALayout.Reverse)
    std::reverse(AEntries.begin(), AEntries.end());
  std::string file, directory;
  const std::string extra =
      ALayout.Extra ? std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x60", 9) : std::string();
  for (auto& [name, text] : AEntries) {
    if (ALayout.Respaced)
      text = Respaced(name, text);
    const uint32_t crc = rtl::Crc32(0, text.data(), text.size());
    std::string data = text;
    if (!ALayout.Stored) {
      const rtl::TBytes packed =
          rtl::ZCompress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                         rtl::TZCompressionLevel::clMax, rtl::ZRawDeflate);
      data.assign(packed.begin(), packed.end());
    }
    const uint32_t offset = static_cast<uint32_t>(file.size());
    const uint16_t flags = ALayout.Descriptor ? 8 : 0;
    const uint16_t method = ALayout.Stored ? 0 : 8;
    Put32(file, 0x04034b50);
    Put16(file, 20);
    Put16(file, flags);
    Put16(file, method);
    Put16(file, 0);
    Put16(file, 0x21);
    Put32(file, ALayout.Descriptor ? 0 : crc);
    Put32(file, ALayout.Descriptor ? 0 : uint32_t(data.size()));
    Put32(file, ALayout.Descriptor ? 0 : uint32_t(text.size()));
    Put16(file, uint16_t(name.size()));
    Put16(file, uint16_t(extra.size()));
    file += name + extra + data;
    if (ALayout.Descriptor) {
      Put32(file, 0x08074b50);
      Put32(file, crc);
      Put32(file, uint32_t(data.size()));
      Put32(file, uint32_t(text.size()));
    }
    Put32(directory, 0x02014b50);
    Put16(directory, 0x031E);
    Put16(directory, 20);
    Put16(directory, flags);
    Put16(directory, method);
    Put16(directory, 0);
    Put16(directory, 0x21);
    Put32(directory, crc);
    Put32(directory, uint32_t(data.size()));
    Put32(directory, uint32_t(text.size()));
    Put16(directory, uint16_t(name.size()));
    Put16(directory, uint16_t(extra.size()));
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put32(directory, 0x81A40000);
    Put32(directory, offset);
    directory += name + extra;
  }
  const uint32_t start = static_cast<uint32_t>(file.size());
  file += directory;
  Put32(file, 0x06054b50);
  Put16(file, 0);
  Put16(file, 0);
  Put16(file, uint16_t(AEntries.size()));
  Put16(file, uint16_t(AEntries.size()));
  Put32(file, uint32_t(directory.size()));
  Put32(file, start);
  Put16(file, 0);
  return rtl::TBytes(file.begin(), file.end());
}

// Each entry's record in the file's directory: method, CRC, compressed and uncompressed size.
std::map<std::string, std::vector<uint32_t>> RecordsOf(const std::string& AFile) {
  rtl::TZipFile zip;
  zip.Open(AFile, rtl::TZipMode::zmRead);
  std::map<std::string, std::vector<uint32_t>> records;
  for (int i = 0; i < zip.GetFileCount(); ++i) {
    const rtl::TZipHeader& header = zip.GetFileInfo(i);
    records[zip.GetFileName(i)] = {header.CompressionMethod, header.CRC32, header.CompressedSize,
                                   header.UncompressedSize};
  }
  return records;
}

class PackageDecision : public vtest::TAssetsTest {
protected:
  using TEntries = std::map<std::string, std::string>;
  static TEntries EntriesOfFile(const std::string& AFile) {
    rtl::TFileStream stream(AFile, rtl::fmOpenRead);
    return EntriesOf(stream);
  }
  static constexpr rtl::TAlphaColor Red = 0xFFFF0000;
  static constexpr rtl::TAlphaColor Blue = 0xFF0000FF;

  static TVantrelModelAsset* LeftOf(TVantrelAssetsPackage& APackage) {
    return static_cast<TVantrelModelAsset*>(APackage.GetGroup(0)->FindAssetByFilename("left.v3d", false));
  }
  static float ColourOf(TVantrelAssetsPackage& APackage, const char* AName) {
    auto* model = static_cast<TVantrelModelAsset*>(APackage.GetGroup(0)->FindAssetByFilename(AName, false));
    return model && model->Model() ? model->Model()->GetMaterial("CubeMaterial")->Diffuse.R : -1.0f;
  }
  static rtl::TAlphaColor FirstPixel(ui::TBitmap* APicture) {
    ui::TBitmapData data;
    if (!APicture || !APicture->Map(ui::TMapAccess::Read, data))
      return 0;
    const rtl::TAlphaColor colour = data.GetPixel(0, 0);
    APicture->Unmap(data);
    return colour;
  }
  // The picture left.v3d's material draws, as a model built from its definition takes it.
  static rtl::TAlphaColor DrawnBy(TVantrelAssetsPackage& APackage) {
    if (!LeftOf(APackage) || !LeftOf(APackage)->Model())
      return 0;
    TTextureDef* texture =
        LeftOf(APackage)->Model()->GetMaterial("CubeMaterial")->GetTexture(TColorChannelDef::Diffuse);
    return texture && texture->GetAssetRef() && texture->GetAssetRef()->Bitmap()
               ? FirstPixel(texture->GetAssetBitmapInstance(false).Bitmap)
               : 0;
  }
  static void Import(TVantrelAssetsPackage& APackage, const std::string& AName, const std::string& AText) {
    rtl::TBytesStream bytes(rtl::TBytes(AText.begin(), AText.end()));
    APackage.GetGroup(4)->AddEmptyAsset(AName, false)->ImportFromStream(AName, &bytes, {});
  }
  static void ReImport(TVantrelAssetsPackage& APackage, const char* AName, const std::string& AAs,
                       const std::string& AText) {
    rtl::TBytesStream bytes(rtl::TBytes(AText.begin(), AText.end()));
    APackage.GetGroup(4)->FindAssetByFilename(AName, false)->ImportFromStream(AAs, &bytes, {});
  }
  // The editor's writes the tables below drive: a save by name, an import of a new asset, a
  // re-import of a.txt and of left.v3d's picture, MISC's delete, a save under another name (ACopy)
  // or to AStream, and a model set on right.v3d.
  enum TEditorWrite { Save, ImportNew, ReImportA, ReImportPic, GroupDelete, SaveAs, ToStream, SetModel };
  static void Write(TVantrelAssetsPackage& APackage, TEditorWrite AWrite, const std::string& AFile,
                    const std::string& ACopy, rtl::TStream& AStream);
  static void ReImportPicture(TVantrelAssetsPackage& APackage) {
    rtl::TBytesStream png(PictureBytes(2, 2, Blue));
    LeftOf(APackage)
        ->GetSubGroup("TEXTURE")
        ->FindAssetByFilename("flower.png", false)
        ->ImportFromStream("yellow.png", &png, {});
  }

  // The editor's package at AFile: a.txt (MISC), left.v3d drawing flower.png (red, stored as the
  // model's texture) and right.v3d; saved once more as read, so that a save of it unchanged writes
  // nothing.
  void MakeEditorsFile(const std::string& AFile) {
    TVantrelAssetsPackage* made = NewPackage("edit");
    AddStreamAsset(*made, 4, "a.txt", "the old text");
    for (const char* name : {"left.v3d", "right.v3d"}) {
      rtl::TBytesStream v3d(vtest::CompactV3DOf(*vtest::MakeFixtureModel()));
      made->GetGroup(0)->AddEmptyAsset(name, false)->ImportFromStream(name, &v3d, {});
    }
    auto* flower = static_cast<TVantrelTextureAsset*>(
        LeftOf(*made)->GetSubGroup("TEXTURE")->AddEmptyAsset("flower.png", false));
    rtl::TBytesStream png(PictureBytes(2, 2, Red));
    flower->ImportFromStream("flower.png", &png, {});
    LeftOf(*made)->Model()->GetMaterial("CubeMaterial")->AddTexture(TColorChannelDef::Diffuse, flower, false);
    made->SaveToFile(AFile);
    Manager().ClearPackages();
    Manager().LoadPackageFromFile(AFile)->SaveToFile(AFile);
    Manager().ClearPackages();
  }
};

void PackageDecision::Write(TVantrelAssetsPackage& APackage, TEditorWrite AWrite, const std::string& AFile,
                            const std::string& ACopy, rtl::TStream& AStream) {
  switch (AWrite) {
  case Save:
    APackage.SaveToFile(AFile);
    break;
  case ImportNew:
    Import(APackage, "b.txt", "a new asset");
    break;
  case ReImportA:
    ReImport(APackage, "a.txt", "b2.txt", "re-imported");
    break;
  case ReImportPic:
    ReImportPicture(APackage);
    break;
  case GroupDelete:
    APackage.ClearGroup(4, true);
    break;
  case SaveAs:
    APackage.SaveToFile(ACopy);
    break;
  case ToStream:
    APackage.SaveToStream(&AStream);
    break;
  case SetModel: {
    auto* right =
        static_cast<TVantrelModelAsset*>(APackage.GetGroup(0)->FindAssetByFilename("right.v3d", false));
    rtl::TOwned<TModelDef> model = vtest::MakeFixtureModel();
    model->GetMaterial("CubeMaterial")->Diffuse.R = 0.25f;
    right->SetModel(std::move(model));
    break;
  }
  }
}

} // namespace

// Every cell of the table, for a payload and for a group descriptor whose "Id" another writer
// numbered otherwise (counted only where the package numbered its groups anew).
TEST(PackageDecisionTable, EachCellDecides) {
  const std::string payload = "MISC/{1}/a.txt", group = "MISC/group.json";
  const TEntryState a = Content(payload, "a"), b = Content(payload, "b"), c = Content(payload, "c");
  const TEntryState absent;
  const std::optional<TEntryState> none;
  struct TCell {
    const char* Name;
    std::optional<TEntryState> Base;
    TEntryState Mine, Theirs;
    TEntryAction Action;
  };
  const TCell cells[] = {
      {"mine = base: leave, whatever theirs", a, a, b, TEntryAction::Leave},
      {"mine = base, theirs deleted it: leave", a, a, absent, TEntryAction::Leave},
      {"theirs = base: write", a, b, a, TEntryAction::Write},
      {"theirs = base, mine deletes: write", a, absent, a, TEntryAction::Write},
      {"theirs = mine: leave", a, b, b, TEntryAction::Leave},
      {"both deleted it: leave", a, absent, absent, TEntryAction::Leave},
      {"both changed it otherwise: a true conflict", a, b, c, TEntryAction::Conflict},
      {"theirs deleted what mine changed: a true conflict", a, b, absent, TEntryAction::Conflict},
      {"theirs changed what mine deletes: a true conflict", a, absent, c, TEntryAction::Conflict},
      {"known absent, theirs added it otherwise: a true conflict", absent, b, c, TEntryAction::Conflict},
      {"known absent, theirs added it too: leave", absent, b, b, TEntryAction::Leave},
      {"no base, the same value: leave", none, b, b, TEntryAction::Leave},
      {"no base, another value: write", none, b, c, TEntryAction::Write},
      {"no base, nothing there: write", none, b, absent, TEntryAction::Write},
  };
  for (const TCell& cell : cells) {
    SCOPED_TRACE(cell.Name);
    EXPECT_EQ(DecideEntry(cell.Base, cell.Mine, cell.Theirs, false, false), cell.Action);
  }
  // A descriptor compares by its value: spacing and member order are no change.
  const TEntryState compact = Content("MODEL/{1}/asset.json", R"({"Type":"T","Id":"{1}","Filename":"x"})");
  const TEntryState spaced =
      Content("MODEL/{1}/asset.json", "{\n  \"Filename\" : \"x\",\n  \"Id\": \"{1}\", \"Type\":\"T\"}\n");
  EXPECT_TRUE(compact->Same(*spaced, true));
  EXPECT_EQ(DecideEntry(compact, compact, spaced, false, false), TEntryAction::Leave);
  EXPECT_EQ(DecideEntry(compact, Content("MODEL/{1}/asset.json", R"({"Type":"T","Id":"{1}","Filename":"y"})"),
                        spaced, false, false),
            TEntryAction::Write);
  // A group descriptor's "Id" counts only where the package numbered its groups anew.
  const TEntryState ours = Content(group, R"({"Id":3,"Descr":"MISC"})");
  const TEntryState renumbered = Content(group, R"({"Id":7,"Descr":"MISC"})");
  const TEntryState renamed = Content(group, R"({"Id":3,"Descr":"OTHER"})");
  EXPECT_EQ(DecideEntry(ours, renamed, renumbered, true, false), TEntryAction::Write);
  EXPECT_EQ(DecideEntry(ours, renamed, renumbered, true, true), TEntryAction::Conflict);
  // A group this package never read or wrote, which the file holds, stays as the file holds it.
  EXPECT_EQ(DecideEntry(none, ours, renamed, true, false), TEntryAction::Leave);
  EXPECT_EQ(DecideEntry(none, ours, absent, true, false), TEntryAction::Write);
}

// Another zip tool rewrites the editor's package with the same contents in its own layout; the
// editor (its model edited in memory, read before the rewrite) then saves, imports, re-imports, or
// deletes a group: nothing is refused, and the save writes only the entry the editor changed,
// every other entry keeping the other tool's record. An editor that changed nothing writes
// nothing: the file's bytes stay as the tool left them.
TEST_F(PackageDecision, AnotherZipToolsRewriteRefusesNothing) {
  const std::string file = Scratch("tool.pak");
  const TLayout layouts[] = {
      {"stored", true},
      {"deflate 9"},
      {"reverse order", false, true},
      {"extra fields", false, false, true},
      {"data descriptors", false, false, false, true},
      {"re-spaced descriptors", false, false, false, false, true},
      {"all of them, stored", true, true, true, true, true},
  };
  // Each of the editor's writes after its edit, and a save of the package unchanged.
  struct TRow {
    TEditorWrite Write;
    bool Unchanged;
  };
  for (const TLayout& layout : layouts)
    for (const TRow row : {TRow{Save, false}, TRow{ImportNew, false}, TRow{ReImportA, false},
                           TRow{ReImportPic, false}, TRow{GroupDelete, false}, TRow{Save, true}}) {
      SCOPED_TRACE(std::string(layout.Name) + ", write " + std::to_string(row.Write) +
                   (row.Unchanged ? ", unchanged" : ""));
      MakeEditorsFile(file);
      rtl::TOwned<TVantrelAssetsManager> editor(rtl::New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* edited = editor->LoadPackageFromFile(file);
      if (!row.Unchanged)
        LeftOf(*edited)->Model()->GetMaterial("CubeMaterial")->Diffuse.R = 0.875f;
      {
        const TEntries entries = EntriesOfFile(file);
        std::vector<std::pair<std::string, std::string>> list(entries.begin(), entries.end());
        rtl::TFile::WriteAllBytes(file, OtherToolsZip(list, layout));
      }
      const rtl::TBytes rewritten = rtl::TFile::ReadAllBytes(file);
      const auto before = RecordsOf(file);
      const std::string leftPayload = LeftOf(*edited)->GetArchivePath() + "/left.v3d";
      try {
        rtl::TBytesStream unused;
        Write(*edited, row.Write, file, file, unused);
      } catch (const rtl::Exception& error) {
        ADD_FAILURE() << "refused: " << error.Message();
        continue;
      }
      if (row.Unchanged) {
        EXPECT_TRUE(rtl::TFile::ReadAllBytes(file) == rewritten) << "an unchanged package wrote its file";
        EXPECT_FALSE(rtl::FileJournalExists(file));
      }
      if (row.Write == Save && !row.Unchanged) {
        // Every entry but the edited model's payload keeps the other tool's record.
        const auto after = RecordsOf(file);
        for (const auto& [name, record] : before)
          if (name != leftPayload) {
            ASSERT_TRUE(after.contains(name)) << name;
            EXPECT_EQ(after.at(name), record) << "rewritten though unchanged: " << name;
          }
      }
      rtl::TOwned<TVantrelAssetsManager> fresh(rtl::New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* now = fresh->LoadPackageFromFile(file);
      EXPECT_EQ(ColourOf(*now, "right.v3d"), ColourOf(*edited, "right.v3d"));
      EXPECT_NE(LeftOf(*now), nullptr);
      fs::remove(file);
    }
}

// The editor's package, left.v3d's picture drawn or never drawn; then another program deletes its
// file, moves it away or empties it; then the editor writes by each route. Where it holds every
// picture (or the route brings the one it never drew), the write stands and a fresh program builds
// every model the editor shows, a picture re-imported after the file went included (a save under
// another name or to a stream makes the copy alone); otherwise it is refused before anything is
// written, naming the picture and saying to re-import or delete it, and no file is made (an emptied
// one stays empty), no copy either.
TEST_F(PackageDecision, AWriteAfterTheFileWentWritesThePackageWholeOrNothing) {
  const std::string file = Scratch("gone.pak");
  const std::string copy = Scratch("copy.pak");
  enum TGone { Deleted, Moved, Emptied };
  for (const bool drawn : {false, true})
    for (const TGone gone : {Deleted, Moved, Emptied})
      for (const TEditorWrite route :
           {Save, ImportNew, ReImportA, ReImportPic, GroupDelete, SaveAs, ToStream, SetModel}) {
        SCOPED_TRACE(std::string(drawn ? "drawn" : "never drawn") + ", gone " + std::to_string(gone) +
                     ", route " + std::to_string(route));
        MakeEditorsFile(file);
        rtl::TOwned<TVantrelAssetsManager> editor(rtl::New<TVantrelAssetsManager>(nullptr));
        TVantrelAssetsPackage* edited = editor->LoadPackageFromFile(file);
        LeftOf(*edited)->Model()->GetMaterial("CubeMaterial")->Diffuse.R = 0.875f;
        if (drawn) {
          ASSERT_EQ(DrawnBy(*edited), Red);
        }
        ASSERT_TRUE(InAnotherProgram([&] {
          if (gone == Deleted)
            fs::remove(file);
          else if (gone == Moved)
            fs::rename(file, file + ".moved");
          else
            fs::resize_file(file, 0);
        }));
        rtl::TBytesStream stream;
        const bool stands = drawn || route == ReImportPic;
        try {
          Write(*edited, route, file, copy, stream);
          EXPECT_TRUE(stands) << "a write without every picture said done";
        } catch (const rtl::Exception& error) {
          EXPECT_FALSE(stands) << error.Message();
          EXPECT_NE(error.Message().find("File \"" + file + "\""), std::string::npos) << error.Message();
          EXPECT_NE(error.Message().find("\"flower.png\""), std::string::npos) << error.Message();
          EXPECT_NE(error.Message().find("Re-import"), std::string::npos) << error.Message();
          EXPECT_EQ(fs::exists(file), gone == Emptied) << "a refused write made a file";
          if (gone == Emptied) {
            EXPECT_EQ(fs::file_size(file), 0u);
          }
          EXPECT_FALSE(fs::exists(copy));
          EXPECT_EQ(stream.GetSize(), 0);
          EXPECT_FALSE(rtl::FileJournalExists(file));
        }
        if (stands) {
          // A copy holds the package whole and leaves the name it went from as it is.
          std::vector<std::string> made = {file};
          if (route == SaveAs || route == ToStream) {
            EXPECT_EQ(fs::exists(file), gone == Emptied);
            made.clear();
          }
          if (route == SaveAs)
            made.push_back(copy);
          if (route == ToStream) {
            made.push_back(Scratch("stream.pak"));
            rtl::TFile::WriteAllBytes(
                made.back(), rtl::TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.GetSize()));
          }
          for (const std::string& name : made) {
            SCOPED_TRACE(name);
            rtl::TOwned<TVantrelAssetsManager> fresh(rtl::New<TVantrelAssetsManager>(nullptr));
            TVantrelAssetsPackage* now = fresh->LoadPackageFromFile(name);
            EXPECT_EQ(ColourOf(*now, "left.v3d"), 0.875f);
            EXPECT_EQ(ColourOf(*now, "right.v3d"),
                      route == SetModel ? 0.25f : ColourOf(*edited, "right.v3d"));
            EXPECT_EQ(DrawnBy(*now), route == ReImportPic ? Blue : Red);
            EXPECT_EQ(now->GetGroup(4)->FindAssetByFilename("a.txt", false) != nullptr,
                      route != ReImportA && route != GroupDelete);
            if (route == ImportNew) {
              EXPECT_NE(now->GetGroup(4)->FindAssetByFilename("b.txt", false), nullptr);
            }
            if (route == ReImportA) {
              EXPECT_NE(now->GetGroup(4)->FindAssetByFilename("b2.txt", false), nullptr);
            }
          }
        }
        editor.reset();
        for (const std::string& name : {file, file + ".moved", copy, Scratch("stream.pak")})
          fs::remove(name);
      }
}

// Two packages of one manager on one file share its reference; one is closed (the earlier or the
// later), another program deletes the file, and the other imports: the file then holds all of the
// importing package (what it imported before the delete too); with a picture it never read, the
// import is refused naming it, and no file is made.
TEST_F(PackageDecision, TwoPackagesOfOneManagerTheImportingOneWritesItself) {
  const std::string file = Scratch("two.pak");
  for (const bool closeLater : {false, true})
    for (const bool withPicture : {false, true}) {
      SCOPED_TRACE(std::string(closeLater ? "the later closed" : "the earlier closed") +
                   (withPicture ? ", a picture never read" : ""));
      {
        TVantrelAssetsPackage* made = NewPackage("two");
        AddStreamAsset(*made, 4, "a.txt", "a");
        if (withPicture) {
          rtl::TBytesStream png(PictureBytes(2, 2, Red));
          made->GetGroup(1)->AddEmptyAsset("p.png", false)->ImportFromStream("p.png", &png, {});
        }
        made->SaveToFile(file);
        Manager().ClearPackages();
      }
      rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* first = manager->LoadPackageFromFile(file);
      TVantrelAssetsPackage* second = manager->LoadPackageFromFile(file);
      ASSERT_EQ(first->GetArchive(), second->GetArchive());
      TVantrelAssetsPackage* importing = closeLater ? first : second;
      TVantrelAssetsPackage* closed = closeLater ? second : first;
      Import(*importing, "c.txt", "c");
      closed->Free();
      ASSERT_TRUE(InAnotherProgram([&] { fs::remove(file); }));
      try {
        Import(*importing, "d.txt", "d");
        EXPECT_FALSE(withPicture) << "the import said done without the picture";
        rtl::TOwned<TVantrelAssetsManager> fresh(rtl::New<TVantrelAssetsManager>(nullptr));
        TVantrelAssetsPackage* now = fresh->LoadPackageFromFile(file);
        for (const char* name : {"a.txt", "c.txt", "d.txt"})
          EXPECT_NE(now->GetGroup(4)->FindAssetByFilename(name, false), nullptr) << name;
        importing->SaveToFile(file);
      } catch (const rtl::Exception& error) {
        EXPECT_TRUE(withPicture) << error.Message();
        EXPECT_NE(error.Message().find("\"p.png\""), std::string::npos) << error.Message();
        EXPECT_FALSE(fs::exists(file));
      }
      manager.reset();
      fs::remove(file);
    }
}

// After another program deleted the file, an import whose whole write of the package fails (a model
// over the cap on an entry's size) leaves no file and nothing of its change behind: the next import
// is a change of its own, journaled, and writes the package whole.
TEST_F(PackageDecision, AFailedWholeWriteLeavesTheNextChangeWhole) {
  const std::string file = Scratch("failed.pak");
  MakeEditorsFile(file);
  rtl::TOwned<TVantrelAssetsManager> editor(rtl::New<TVantrelAssetsManager>(nullptr));
  TVantrelAssetsPackage* edited = editor->LoadPackageFromFile(file);
  ASSERT_EQ(DrawnBy(*edited), Red);
  ASSERT_TRUE(InAnotherProgram([&] { fs::remove(file); }));
  {
    const int64_t cap = rtl::GetMaxZipEntrySize();
    rtl::SetMaxZipEntrySize(1000);
    EXPECT_ANY_THROW(Import(*edited, "b.txt", "a new asset"));
    rtl::SetMaxZipEntrySize(cap);
  }
  EXPECT_FALSE(fs::exists(file));
  int journalSteps = 0;
  {
    const vtest::TStepHookScope steps([&](rtl::TJournalStep, const std::string&) { ++journalSteps; });
    Import(*edited, "c.txt", "another asset");
  }
  EXPECT_GT(journalSteps, 0) << "the change after the failed one wrote without its journal";
  rtl::TOwned<TVantrelAssetsManager> fresh(rtl::New<TVantrelAssetsManager>(nullptr));
  TVantrelAssetsPackage* now = fresh->LoadPackageFromFile(file);
  EXPECT_NE(now->GetGroup(4)->FindAssetByFilename("c.txt", false), nullptr);
  // What the editor shows, no more: its group keeps the asset the failed import added empty.
  EXPECT_EQ(now->GetGroup(4)->FindAssetByFilename("b.txt", false) != nullptr,
            edited->GetGroup(4)->FindAssetByFilename("b.txt", false) != nullptr);
  EXPECT_NE(now->GetGroup(4)->FindAssetByFilename("a.txt", false), nullptr);
  EXPECT_EQ(DrawnBy(*now), Red);
}

// A model changed without changing its body's size (an alpha of 1 made 0) is a change: its save
// stores the body with the time of this save, never the time of the body it read.
TEST_F(PackageDecision, AModelChangedAtTheSameSizeIsSavedWithItsNewTime) {
  const std::string file = Scratch("time.pak");
  MakeEditorsFile(file);
  // The .v3d header's time of writing: a double after the 12-byte signature and the version.
  const auto stored = [&](const std::string& APayload) {
    const std::string body = EntriesOfFile(file).at(APayload);
    double time = 0;
    std::memcpy(&time, body.data() + 16, sizeof time);
    return std::pair{time, body.size()};
  };
  TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
  const std::string payload = LeftOf(*package)->GetArchivePath() + "/left.v3d";
  const auto [before, size] = stored(payload);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  LeftOf(*package)->Model()->GetMaterial("CubeMaterial")->Diffuse.A = 0;
  package->SaveToFile(file);
  const auto [after, sizeAfter] = stored(payload);
  EXPECT_EQ(sizeAfter, size) << "the change was meant to keep the body's size";
  EXPECT_GT(after, before) << "a changed model kept the time of the body it read";
}

// A package this program made by imports, never saved whole, saves by its name after another
// program saved it unchanged, or imported the first asset of another group.
TEST_F(PackageDecision, APackageMadeByImportsSavesAfterAnotherProgramsSave) {
  const std::string file = Scratch("imports.pak");
  for (const bool firstOfGroup : {false, true}) {
    SCOPED_TRACE(firstOfGroup ? "another program imports the first MISC asset"
                              : "another program saves unchanged");
    rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("imports");
    package->SetFilename(file);
    rtl::TBytesStream png(PictureBytes(2, 2, Red));
    package->GetGroup(1)->AddEmptyAsset("p.png", false)->ImportFromStream("p.png", &png, {});
    rtl::TBytesStream script(rtl::TBytes{'x'});
    package->GetGroup(7)->AddEmptyAsset("s.pas", false)->ImportFromStream("s.pas", &script, {});
    ASSERT_TRUE(InAnotherProgram([&] {
      rtl::TOwned<TVantrelAssetsManager> other(rtl::New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* read = other->LoadPackageFromFile(file);
      if (firstOfGroup)
        Import(*read, "other.txt", "another program's");
      else
        read->SaveToFile(file);
    }));
    rtl::TBytesStream more(PictureBytes(2, 2, Blue));
    EXPECT_NO_THROW(
        package->GetGroup(1)->AddEmptyAsset("q.png", false)->ImportFromStream("q.png", &more, {}));
    EXPECT_NO_THROW(package->SaveToFile(file));
    rtl::TOwned<TVantrelAssetsManager> fresh(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* now = fresh->LoadPackageFromFile(file);
    EXPECT_NE(now->GetGroup(1)->FindAssetByFilename("q.png", false), nullptr);
    EXPECT_EQ(now->GetGroup(4)->FindAssetByFilename("other.txt", false) != nullptr, firstOfGroup);
    manager.reset();
    fs::remove(file);
  }
}

// A picture imported from a stream stores no extension; read back from the package, it takes its
// name's. Reading is no edit: the package's save then writes nothing.
TEST_F(PackageDecision, APictureReadFromThePackageHasItsNamesExtension) {
  const std::string file = Scratch("extension.pak");
  rtl::TGUID id;
  {
    TVantrelAssetsPackage* made = NewPackage("extension");
    rtl::TBytesStream png(PictureBytes(2, 2, Red));
    TVantrelAsset* picture = made->GetGroup(1)->AddEmptyAsset("flower.png", false);
    picture->ImportFromStream("flower.png", &png, {});
    id = picture->Id();
    made->SaveToFile(file);
    Manager().ClearPackages();
  }
  TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
  auto* texture = static_cast<TVantrelTextureAsset*>(package->GetGroup(1)->GetAssetFromId(id));
  ASSERT_NE(texture, nullptr);
  const rtl::TBytes before = rtl::TFile::ReadAllBytes(file);
  ASSERT_NE(texture->Bitmap(), nullptr);
  EXPECT_EQ(texture->Extension(), ".png");
  package->SaveToFile(file);
  EXPECT_TRUE(rtl::TFile::ReadAllBytes(file) == before) << "reading the picture was taken for an edit";
}

// An editor holds the package, its picture never drawn; another program saves a wholly new package
// at the name. A model the editor builds then raises that the file was replaced and that opening
// the package again shows it, never a missing picture's words.
TEST_F(PackageDecision, ALateBuildAfterANewPackageAtTheNameSaysSo) {
  const std::string file = Scratch("late.pak");
  MakeEditorsFile(file);
  rtl::TOwned<TVantrelAssetsManager> editor(rtl::New<TVantrelAssetsManager>(nullptr));
  TVantrelAssetsPackage* held = editor->LoadPackageFromFile(file);
  ASSERT_TRUE(InAnotherProgram([&] { MakeEditorsFile(file); }));
  try {
    DrawnBy(*held);
    ADD_FAILURE() << "the late build drew nothing and said nothing";
  } catch (const rtl::Exception& error) {
    EXPECT_NE(error.Message().find("replaced"), std::string::npos) << error.Message();
    EXPECT_NE(error.Message().find("opening the package again"), std::string::npos) << error.Message();
    EXPECT_NE(error.Message().find(file), std::string::npos) << error.Message();
  }
  // Opened again, it draws what the file holds.
  editor->ClearPackages();
  EXPECT_EQ(DrawnBy(*editor->LoadPackageFromFile(file)), Red);
}

// A save under another name saves the package's own file, its edit with it, and puts a new file
// at the other name, its bytes: a file of mode 000 or 0200 at that name is replaced by one with the
// mode a new file gets, which its writer reads back.
TEST_F(PackageDecision, ASaveUnderAnotherNameWritesANewFile) {
  const std::string file = Scratch("own.pak");
  MakeEditorsFile(file);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const mode_t mode : {mode_t(0), mode_t(0200)}) {
    SCOPED_TRACE(mode);
    const std::string other = Scratch("other.pak");
    rtl::TFile::WriteAllBytes(other, rtl::TBytes{'x'});
    ASSERT_EQ(::chmod(other.c_str(), mode), 0);
    TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
    LeftOf(*package)->Model()->GetMaterial("CubeMaterial")->Diffuse.R = mode == 0 ? 0.875f : 0.5f;
    package->SaveToFile(other);
    struct stat status {};
    ASSERT_EQ(::stat(other.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
    // The own file was saved first, the edit with it; the copy is its bytes.
    EXPECT_TRUE(rtl::TFile::ReadAllBytes(other) == rtl::TFile::ReadAllBytes(file));
    {
      rtl::TOwned<TVantrelAssetsManager> fresh(rtl::New<TVantrelAssetsManager>(nullptr));
      EXPECT_EQ(ColourOf(*fresh->LoadPackageFromFile(file), "left.v3d"), mode == 0 ? 0.875f : 0.5f);
    }
    Manager().ClearPackages();
    fs::remove(other);
  }
}

} // namespace package_decision
