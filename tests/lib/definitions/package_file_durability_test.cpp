// A file-backed package's file at every step of a change: killed there (the process ends) or failed
// there (the write raises), the next open finds the package as before the change or as after it,
// with no entry naming deleted bytes. A package file the process cannot write opens for reading and
// refuses changes, naming the file; opening a package or a refused save leaves its bytes alone. A
// reader in another process never undoes a live import, and a package saved over a killed change
// opens as saved.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assets_fixture.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "rtl/journaled_file_stream.h"
#include "rtl/little_endian.h"
#include "rtl/scope_exit.h"
#include "rtl/zip.h"
#include "rtl/zlib_streams.h"
#include "support/hook_scope.h"
#include "support/log_capture.h"
#include "support/model_fixture.h"
#include "support/unprivileged_child.h"

using namespace vantrel;

namespace {

// Entry names and contents, sorted.
using TEntries = std::vector<std::pair<std::string, std::string>>;

class PackageFileDurability : public vtest::TAssetsTest {
protected:

  // A package file holding a.txt (miscellaneous), ship.v3d (model, unless not AModel) and sky.png
  // (texture), closed; with ABulk, a.txt is followed by noise.txt, ABulk bytes that do not compress.
  std::string MakeFile(const std::string& AName, size_t ABulk = 0, bool AModel = true) {
    TVantrelAssetsPackage* package = NewPackage(AName);
    AddStreamAsset(*package, 4, "a.txt", "the old text");
    if (ABulk > 0) {
      const rtl::TBytes noise = Noise(ABulk);
      AddStreamAsset(*package, 4, "noise.txt", std::string(noise.begin(), noise.end()));
    }
    if (AModel) {
      rtl::TBytesStream v3d(ModelV3D());
      package->GetGroup(0)->AddEmptyAsset("ship.v3d", false)->ImportFromStream("ship.v3d", &v3d, {});
    }
    rtl::TBytesStream png(PictureBytes(4, 3, 0xFF336699));
    package->GetGroup(1)->AddEmptyAsset("sky.png", false)->ImportFromStream("sky.png", &png, {});
    const std::string file = Scratch(AName + ".pak");
    package->SaveToFile(file);
    Manager().ClearPackages();
    return file;
  }
  static rtl::TBytes ModelV3D() { return vtest::CompactV3DOf(*vtest::MakeFixtureModel()); }
  static std::string Copy(const std::string& AFrom, const std::string& ATo) {
    rtl::TFile::WriteAllBytes(ATo, rtl::TFile::ReadAllBytes(AFrom));
    return ATo;
  }
  // The entries of a package file as they are on disk, each GUID in names and contents written as
  // "GUID" and a model file from its JSON body on (its first '{"': the header's bytes may hold a
  // '{'): an import run twice makes its new asset under another id, and a model file's header
  // holds the time it was written.
  static TEntries EntriesOfFile(const std::string& AFile) {
    rtl::TFileStream stream(AFile, rtl::fmOpenRead);
    TEntries entries;
    for (const auto& [name, content] : EntriesOf(stream)) {
      const std::string body = name.ends_with(".v3d") ? content.substr(std::min(content.find("{\""), content.size())) : content;
      entries.emplace_back(WithoutGuids(name), WithoutGuids(body));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }
  // AText with each GUID (8-4-4-4-12 hex digits) written as "GUID", in one pass: the kill test
  // compares the entries of a file at every stop point, megabytes of them.
  static std::string WithoutGuids(const std::string& AText) {
    static constexpr std::string_view Shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    const auto guidAt = [&](size_t AAt) {
      for (size_t i = 0; i < Shape.size(); ++i)
        if (Shape[i] == '-' ? AText[AAt + i] != '-' : !std::isxdigit(static_cast<unsigned char>(AText[AAt + i])))
          return false;
      return true;
    };
    std::string result;
    result.reserve(AText.size());
    for (size_t at = 0; at < AText.size();) {
      if (AText.size() - at >= Shape.size() && guidAt(at)) {
        result += "GUID";
        at += Shape.size();
      } else {
        result += AText[at++];
      }
    }
    return result;
  }
  static std::string Bytes(const std::string& AFile) {
    const rtl::TBytes bytes = rtl::TFile::ReadAllBytes(AFile);
    return std::string(bytes.begin(), bytes.end());
  }

  // One change of a package opened from its file.
  struct TChangeCase {
    const char* Name;
    std::function<void(TVantrelAssetsPackage&, const std::string& AScratch)> Run;
    // A change that stands before the one tried, which then starts from the file it leaves; none:
    // the change starts from the package as made.
    std::function<void(TVantrelAssetsPackage&, const std::string& AScratch)> Before = nullptr;
  };
  // The package's model definition changed in memory, for a save to write.
  static void RefitInMemory(TVantrelAssetsPackage& APackage) {
    static_cast<TVantrelModelAsset*>(APackage.GetGroup(0)->FindAssetByFilename("ship.v3d", false))->Model()->SetId(
        "Refitted");
  }
  static std::vector<TChangeCase> ChangeCases() {
    return {
        {"stream import, renamed (a delete and a cut)",
         [](TVantrelAssetsPackage& APackage, const std::string&) {
           rtl::TBytesStream text(rtl::TBytes(300000, 'n'));
           APackage.GetGroup(4)->FindAssetByFilename("a.txt", false)->ImportFromStream("b.txt", &text, {});
         }},
        {"texture re-import",
         [](TVantrelAssetsPackage& APackage, const std::string&) {
           rtl::TBytesStream png(PictureBytes(64, 64, 0xFF00FF00));
           APackage.GetGroup(1)->FindAssetByFilename("sky.png", false)->ImportFromStream("sky.png", &png, {});
         }},
        {"model import",
         [](TVantrelAssetsPackage& APackage, const std::string&) {
           rtl::TBytesStream v3d(ModelV3D());
           APackage.GetGroup(0)->AddEmptyAsset("hull.v3d", false)->ImportFromStream("hull.v3d", &v3d, {});
         }},
        // A save writes only what changed: here the model's definition, changed in memory.
        {"save to its own file",
         [](TVantrelAssetsPackage& APackage, const std::string&) {
           RefitInMemory(APackage);
           APackage.SaveToFile(APackage.GetFilename());
         }},
        // A save under another name leaves the package's own file as it is: here it follows the
        // save to its own file, and its copy is the package whole.
        {"save to its own file, then under another name",
         [](TVantrelAssetsPackage& APackage, const std::string& AScratch) {
           RefitInMemory(APackage);
           APackage.SaveToFile(APackage.GetFilename());
           APackage.SaveToFile(rtl::TPath::Combine(AScratch, "other.pak"));
         }},
        {"model set in code (its descriptor and payload)",
         [](TVantrelAssetsPackage& APackage, const std::string&) {
           rtl::TOwned<TModelDef> model = vtest::MakeFixtureModel();
           model->SetId("Refitted");
           static_cast<TVantrelModelAsset*>(APackage.GetGroup(0)->FindAssetByFilename("ship.v3d", false))
               ->SetModel(std::move(model));
         }},
        {"entry replaced outside a change (a delete and an add)",
         [](TVantrelAssetsPackage& APackage, const std::string&) {
           rtl::TBytesStream text(rtl::TBytes(300000, 'r'));
           APackage.GetArchive()->ReplaceFromStream(text, EntryNamed(APackage, "/a.txt"));
         }},
        {"entry deleted outside a change (the later bytes moved down)",
         [](TVantrelAssetsPackage& APackage, const std::string&) {
           APackage.GetArchive()->DeleteFile(EntryNamed(APackage, "/a.txt"));
         }},
        {"entry added outside a change (512 KiB that do not compress, written in pieces)",
         [](TVantrelAssetsPackage& APackage, const std::string&) {
           rtl::TBytesStream noise(Noise(size_t{512} << 10));
           APackage.GetArchive()->AddFromStream(&noise, "MISC/added.bin");
         }},
        {"package cleared with its entries",
         [](TVantrelAssetsPackage& APackage, const std::string&) { APackage.Clear(true); }},
        {"new asset imported from a stream",
         [](TVantrelAssetsPackage& APackage, const std::string&) {
           rtl::TBytesStream text(rtl::TBytes(20000, 'i'));
           APackage.GetGroup(4)->AddEmptyAsset("new.txt", false)->ImportFromStream("new.txt", &text, {});
         }},
        {"group deleted with its entries",
         [](TVantrelAssetsPackage& APackage, const std::string&) { APackage.GetGroup(4)->Delete(); }},
    };
  }
  // ASize bytes that do not compress, the same at every call.
  static rtl::TBytes Noise(size_t ASize) {
    rtl::TBytes noise(ASize);
    uint32_t state = 2463534242u;
    for (uint8_t& byte : noise) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      byte = static_cast<uint8_t>(state);
    }
    return noise;
  }
  // The end record of an archive of AEntries entries whose directory of ASize bytes lies at AAt.
  static std::string EndRecord(uint16_t AEntries, uint32_t ASize, uint32_t AAt) {
    std::string record(22, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(record.data());
    rtl::StoreLE32(bytes, 0x06054B50);
    rtl::StoreLE16(bytes + 8, AEntries);
    rtl::StoreLE16(bytes + 10, AEntries);
    rtl::StoreLE32(bytes + 12, ASize);
    rtl::StoreLE32(bytes + 16, AAt);
    return record;
  }
  // The archive's entry whose name ends with AEnd.
  static std::string EntryNamed(TVantrelAssetsPackage& APackage, const std::string& AEnd) {
    for (const std::string& name : APackage.GetArchive()->GetFileNames())
      if (name.ends_with(AEnd))
        return name;
    throw rtl::EArgumentException("no entry ends with " + AEnd);
  }

  // Opens AFile as a package, sets AHook and runs the change; returns how many steps it took.
  int RunChange(const TChangeCase& ACase, const std::string& AFile, rtl::TJournalStepHook AHook = nullptr) {
    TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(AFile);
    int steps = 0;
    const vtest::TStepHookScope hook([&](rtl::TJournalStep AStep, const std::string& APath) {
      ++steps;
      if (AHook)
        AHook(AStep, APath);
    });
    try {
      ACase.Run(*package, FScratch);
    } catch (const rtl::Exception&) {
      // A failed change is judged by the file it leaves.
    }
    Manager().ClearPackages();
    return steps;
  }

  // Runs ACase on AFile in a child process killed (SIGKILL) before the first step AKillAt picks
  // (told each step's kind and number, from 1); returns the child's wait status.
  int KillChangeInChild(const TChangeCase& ACase, const std::string& AFile,
                        const std::function<bool(rtl::TJournalStep, int AStep)>& AKillAt) {
    const pid_t child = ::fork();
    if (child == 0) {
      int step = 0;
      RunChange(ACase, AFile, [&](rtl::TJournalStep AStep, const std::string&) {
        if (AKillAt(AStep, ++step))
          ::kill(::getpid(), SIGKILL);
      });
      ::_exit(0);
    }
    int status = 0;
    EXPECT_GE(child, 0) << "no child process";
    if (child > 0) {
      EXPECT_EQ(::waitpid(child, &status, 0), child);
    }
    return status;
  }

  // The next open of AFile finds its old or its new entries, resolves the journal and names no
  // deleted bytes. Returns whether it found the old entries.
  bool ExpectOldOrNew(const std::string& AFile, const TEntries& AOld, const TEntries& ANew,
                      const std::string& AWhere) {
    SCOPED_TRACE(AWhere);
    try {
      Manager().LoadPackageFromFile(AFile);
    } catch (const rtl::Exception& error) {
      ADD_FAILURE() << "the next open fails: " << error.Message();
      Manager().ClearPackages();
      return false;
    }
    Manager().ClearPackages();
    EXPECT_FALSE(rtl::FileJournalExists(AFile));
    const TEntries entries = EntriesOfFile(AFile);
    if (entries != AOld) {
      EXPECT_EQ(entries, ANew) << "neither the old entries nor the new";
    }
    for (const auto& [name, content] : entries)
      EXPECT_FALSE(name.starts_with("deleted/")) << name;
    return entries == AOld;
  }

  // AFile, a package copied without its journal, opens with its old or its new entries, each read
  // back with its CRC, or its open is refused naming it and saying where the package may be whole.
  void ExpectOldNewOrRefused(const std::string& AFile, const TEntries& AOld, const TEntries& ANew,
                             const std::string& AWhere) {
    SCOPED_TRACE(AWhere);
    try {
      Manager().LoadPackageFromFile(AFile);
    } catch (const rtl::Exception& error) {
      Manager().ClearPackages();
      EXPECT_NE(error.Message().find(AFile), std::string::npos) << error.Message();
      EXPECT_NE(error.Message().find("is a half-written moment of that package: its original may be whole beside "
                                     "its journal"),
                std::string::npos)
          << error.Message();
      return;
    }
    Manager().ClearPackages();
    try {
      const TEntries entries = EntriesOfFile(AFile);
      EXPECT_TRUE(entries == AOld || entries == ANew) << "neither the old entries nor the new";
    } catch (const rtl::Exception& error) {
      ADD_FAILURE() << "opened, then an entry fails: " << error.Message();
    }
  }

  // A step as the hook saw it: what it does and the path of what it acts on.
  struct TStepTaken {
    rtl::TJournalStep Step;
    std::string Path;
  };
  // A change's steps keep the order that makes a kill harmless: the journal's records on the disk
  // before the count that names them, the journal (records, count and name) on the disk before the
  // file's bytes over them are written, and the file's bytes on the disk before the journal's
  // deletion commits them. A flush counts for the file its handle leads to, whatever the step's
  // name says.
  static void ExpectSoundOrder(const std::vector<TStepTaken>& ASteps, const std::string& AFile) {
    using S = rtl::TJournalStep;
    const std::string file = std::filesystem::canonical(AFile).string(),
                      journal = rtl::FileJournalName(AFile);
    bool journalPending = false, folderPending = false, filePending = false;
    for (size_t i = 0; i < ASteps.size(); ++i) {
      const auto& [step, path] = ASteps[i];
      const std::string where =
          std::string(rtl::JournalStepName(step)) + " (" + path + ") at step " + std::to_string(i + 1);
      switch (step) {
      case S::CreateJournal:
        journalPending = folderPending = true;
        break;
      case S::WriteJournal:
        EXPECT_EQ(path, journal) << where;
        journalPending = true;
        break;
      case S::CountRecords:
        EXPECT_EQ(path, journal) << where;
        EXPECT_FALSE(journalPending) << where << ": the records it counts are not flushed";
        journalPending = true;
        break;
      case S::FlushJournal:
        EXPECT_EQ(path, journal) << where << ": another file is flushed";
        if (path == journal)
          journalPending = false;
        break;
      case S::FlushFolder:
        folderPending = false;
        break;
      case S::WriteFile:
      case S::ResizeFile:
        EXPECT_FALSE(journalPending) << where << ": the journal is not flushed";
        EXPECT_FALSE(folderPending) << where << ": the journal's folder is not flushed";
        filePending = true;
        break;
      case S::FlushFile:
        EXPECT_EQ(path, file) << where << ": another file is flushed";
        if (path == file)
          filePending = false;
        break;
      case S::DeleteJournal:
        EXPECT_FALSE(filePending) << where << ": the file is not flushed";
        break;
      case S::ReplaceFile:
        break;
      }
    }
  }

  // The steps at which a change is made to fail: about ASpread of them spread over its writes from the
  // first, and each of the last ATail, where the change commits and the deleted bytes are cut.
  static std::vector<int> StopPoints(int ASteps, int ASpread, int ATail) {
    std::vector<int> points;
    const int last = std::max(1, ASteps - ATail + 1);
    for (int step = 1; step < last; step += std::max(1, last / ASpread))
      points.push_back(step);
    for (int step = last; step <= ASteps; ++step)
      points.push_back(step);
    return points;
  }
};

// A kill can only come before one of a change's steps (each step is one change on disk: a journal
// record, a write or cut of the file, the deletion that commits) or after the last, so the files as
// they stand before each step are every state a kill can leave. The change runs once and copies them
// aside at each step; each copy must then open as before or after. The package file copied alone at
// each step (without its journal, as a user copies it after a crash) opens as before or after, or
// is refused at its open naming the file: never an open that reads a directory naming bytes the
// change moved or overwrote. A child process killed (SIGKILL) at the middle step and at the last
// shows a real kill leaves what the copies hold.
TEST_F(PackageFileDurability, AChangeKilledAtAnyStepLeavesTheOldOrTheNewPackage) {
  namespace fs = std::filesystem;
  const std::string base = MakeFile("base");
  for (const TChangeCase& change : ChangeCases()) {
    SCOPED_TRACE(change.Name);
    const TEntries old = EntriesOfFile(base);
    const std::string reference = Copy(base, Scratch("reference.pak"));
    const int steps = RunChange(change, reference);
    ASSERT_GT(steps, 2);
    const TEntries after = EntriesOfFile(reference);
    // The package file, its journal and the copy a save under another name makes: what a kill leaves.
    const std::string file = Scratch("killed.pak"), other = Scratch("other.pak");
    const std::string journal = fs::path(rtl::FileJournalName(file)).filename().string();
    auto expectWhole = [&](const std::string& AFolder, const std::string& AWhere) {
      ExpectOldOrNew(rtl::TPath::Combine(AFolder, "killed.pak"), old, after, AWhere);
      // A save under another name copies a whole source: the copy, when there is one, is whole too.
      if (rtl::TFile::Exists(rtl::TPath::Combine(AFolder, "other.pak"))) {
        EXPECT_EQ(EntriesOfFile(rtl::TPath::Combine(AFolder, "other.pak")), after) << AWhere;
      }
    };

    Copy(base, file);
    rtl::TFile::Delete(other);
    int step = 0;
    std::vector<TStepTaken> taken;
    RunChange(change, file, [&](rtl::TJournalStep AStep, const std::string& APath) {
      taken.push_back({AStep, APath});
      const std::string moment = Scratch("moment-" + std::to_string(++step));
      fs::create_directories(moment);
      for (const std::string& name : {std::string("killed.pak"), journal, std::string("other.pak")})
        if (fs::exists(Scratch(name)))
          fs::copy_file(Scratch(name), rtl::TPath::Combine(moment, name));
    });
    // The count may differ from the reference run by a step or two: a model file's header holds the
    // second it was written, and a change leaves an entry that holds the same bytes alone.
    const int moments = step;
    ASSERT_GT(moments, 2);
    ExpectSoundOrder(taken, file);
    // Each moment is put back in place: the package file keeps its own inode, which its journal
    // names, and its journal and the other save's copy come back beside it.
    for (int moment = 1; moment <= moments; ++moment) {
      const std::string where = "killed before step " + std::to_string(moment) + " of " + std::to_string(moments);
      const std::string folder = Scratch("moment-" + std::to_string(moment));
      ExpectOldNewOrRefused(Copy(rtl::TPath::Combine(folder, "killed.pak"), Scratch("alone.pak")), old, after,
                            where + ", the file copied alone");
      for (const std::string& name : {journal, std::string("other.pak")}) {
        fs::remove(Scratch(name));
        if (fs::exists(rtl::TPath::Combine(folder, name)))
          fs::copy_file(rtl::TPath::Combine(folder, name), Scratch(name));
      }
      std::ofstream(file, std::ios::binary | std::ios::trunc) << Bytes(rtl::TPath::Combine(folder, "killed.pak"));
      expectWhole(FScratch, where);
      fs::remove_all(folder);
    }

    for (const int stop : {(moments + 1) / 2, moments}) {
      Copy(base, file);
      rtl::TFile::Delete(other);
      const int status = KillChangeInChild(change, file, [stop](rtl::TJournalStep, int AStep) { return AStep == stop; });
      // A child may end whole a step early, for the same reason as above.
      EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                  (stop == moments && WIFEXITED(status) && WEXITSTATUS(status) == 0))
          << "step " << stop << " of " << moments;
      expectWhole(FScratch, "a child killed at step " + std::to_string(stop) + " of " + std::to_string(moments));
    }
  }
}

// The write at the n-th step fails (a full disk, a file made read-only): the change is undone, or
// stands when only cutting the deleted bytes failed. The bytes after the deleted entry take several
// pieces to move down, and an added entry several pieces to write, so a cut, or a delete or an add
// outside a change, can fail half-way.
TEST_F(PackageFileDurability, AChangeFailingAtAnyStepLeavesTheOldOrTheNewPackage) {
  const std::string base = MakeFile("base", size_t{5} << 19);
  for (const TChangeCase& change : ChangeCases()) {
    const std::string name = change.Name;
    if (!name.starts_with("stream import") && !name.starts_with("texture") &&
        !name.starts_with("entry deleted") && !name.starts_with("entry added"))
      continue;
    SCOPED_TRACE(change.Name);
    const TEntries old = EntriesOfFile(base);
    const std::string oldBytes = Bytes(base);
    const std::string reference = Copy(base, Scratch("reference.pak"));
    const int steps = RunChange(change, reference);
    const TEntries after = EntriesOfFile(reference);
    for (const int stop : StopPoints(steps, 12, 16)) {
      const std::string file = Copy(base, Scratch("failed.pak"));
      int step = 0;
      RunChange(change, file, [&](rtl::TJournalStep, const std::string&) {
        if (++step == stop)
          throw rtl::EWriteError("Cannot write to file \"failed.pak\". No space left on device");
      });
      const std::string where = "failed at step " + std::to_string(stop) + " of " + std::to_string(steps);
      // A change undone leaves the file as it was, byte for byte: nothing it wrote stays behind
      // unnamed by any entry.
      if (ExpectOldOrNew(file, old, after, where)) {
        EXPECT_TRUE(Bytes(file) == oldBytes) << where << ": the old entries, but not the old file";
      }
    }
  }
}

// A journal left by a killed change puts the file back at the next open, once (the change tore
// the zip's end record, so the package does not read whole); a journal whose header never reached
// the disk, beside the package that reads whole, is only removed.
TEST_F(PackageFileDurability, ALeftJournalIsAppliedOnceOrTheOpenSaysWhy) {
  const std::string file = MakeFile("left");
  const std::string old = Bytes(file);
  const int64_t torn = static_cast<int64_t>(old.size()) - 8;
  {
    rtl::TJournaledFileStream stream(file);
    stream.SetPosition(torn);
    stream.WriteBuffer("torn", 4);
    stream.SetSize(stream.GetSize() + 100);
    // Left as a killed process leaves it: the journal stays, the file is torn.
    const std::string journal = Bytes(rtl::FileJournalName(file));
    stream.Rollback();
    rtl::TFile::WriteAllBytes(rtl::FileJournalName(file), rtl::TBytes(journal.begin(), journal.end()));
    rtl::TFileStream tearing(file, rtl::fmOpenReadWrite);
    tearing.SetPosition(torn);
    tearing.WriteBuffer("torn", 4);
  }
  ASSERT_NE(Bytes(file), old);
  ASSERT_NO_THROW(Manager().LoadPackageFromFile(file));
  Manager().ClearPackages();
  EXPECT_EQ(Bytes(file), old);
  EXPECT_FALSE(rtl::FileJournalExists(file));

  // A header cut short: the file was not touched, the journal goes.
  rtl::TFile::WriteAllBytes(rtl::FileJournalName(file), rtl::TBytes{'V', 'J'});
  ASSERT_NO_THROW(Manager().LoadPackageFromFile(file));
  Manager().ClearPackages();
  EXPECT_EQ(Bytes(file), old);
  EXPECT_FALSE(rtl::FileJournalExists(file));
}

// A reader in another process opens the package over and over while this one imports into it. It
// may be refused while the import's change lives (the journal is that change's, not a dead one's)
// but it never writes: after each of three rounds the import's bytes are in the package.
TEST_F(PackageFileDurability, AReaderBesideAnImportNeverUndoesIt) {
  const std::string file = MakeFile("shared");
  const std::string stop = Scratch("stop");
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "round" + std::to_string(round) + ".txt";
    std::string bulk(size_t{3} << 20, '\0');
    for (size_t i = 0; i < bulk.size(); ++i)
      bulk[i] = static_cast<char>((i * 2654435761u + round) >> 11);
    rtl::TFile::Delete(stop);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
      while (!rtl::TFile::Exists(stop)) {
        try {
          TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
          package->GetGroup(4)->FindAssetByFilename("a.txt", false);
        } catch (const rtl::Exception&) {
          // Refused while the change lives, or read half-written: a reader gives up, writing nothing.
        }
        Manager().ClearPackages();
        ::usleep(5000);
      }
      ::_exit(0);
    }
    {
      TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
      rtl::TBytesStream bytes(rtl::TBytes(bulk.begin(), bulk.end()));
      EXPECT_NO_THROW(package->GetGroup(4)->AddEmptyAsset(name, false)->ImportFromStream(name, &bytes, {}));
      Manager().ClearPackages();
    }
    std::ofstream(stop) << "stop";
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_NO_THROW(Manager().LoadPackageFromFile(file));
    Manager().ClearPackages();
    const TEntries entries = EntriesOfFile(file);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const auto& AEntry) {
      return AEntry.first.ends_with(name) && AEntry.second == bulk;
    })) << "the import's bytes are gone";
  }
}

// A change killed half-way leaves its journal; a package then saved under the file's name replaces
// the file, and the journal of the file it replaced goes at the next open, the saved package
// reading whole. A kill can stop the save before any of its steps (the rename, the folder's flush):
// the files as they stand there open as the killed package's old entries (the journal still
// undoes it) or as the saved package, whole.
TEST_F(PackageFileDurability, APackageSavedOverAKilledChangeOpensAsSaved) {
  namespace fs = std::filesystem;
  const std::string file = MakeFile("killed");
  const TEntries old = EntriesOfFile(file);
  int writes = 0;
  const int status = KillChangeInChild(ChangeCases()[0], file, [&writes](rtl::TJournalStep AStep, int) {
    return AStep == rtl::TJournalStep::WriteFile && ++writes == 2;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(rtl::FileJournalExists(file));
  const std::string journal = rtl::FileJournalName(file);
  const std::string torn = Bytes(file), tornJournal = Bytes(journal);

  TVantrelAssetsPackage* saved = NewPackage("saved");
  AddStreamAsset(*saved, 4, "saved.txt", "the saved package");
  // The package file and its journal before each step of the save.
  std::vector<std::pair<std::string, std::string>> moments;
  const auto withJournal = [&] { return fs::exists(journal) ? Bytes(journal) : std::string("none"); };
  {
    const vtest::TStepHookScope hook(
        [&](rtl::TJournalStep, const std::string&) { moments.emplace_back(Bytes(file), withJournal()); });
    saved->SaveToFile(file);
  }
  moments.emplace_back(Bytes(file), withJournal());
  Manager().ClearPackages();
  ASSERT_NO_THROW(Manager().LoadPackageFromFile(file));
  Manager().ClearPackages();
  EXPECT_FALSE(rtl::FileJournalExists(file));
  const TEntries entries = EntriesOfFile(file);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& AEntry) {
    return AEntry.first.ends_with("saved.txt") && AEntry.second == "the saved package";
  }));
  for (const auto& [name, content] : entries)
    EXPECT_FALSE(name.ends_with("a.txt")) << "an entry of the killed package: " << name;
  ASSERT_GE(moments.size(), 3u) << "the save took no step";

  for (size_t moment = 0; moment < moments.size(); ++moment) {
    const auto& [bytes, journalBytes] = moments[moment];
    fs::remove(journal);
    if (journalBytes != "none")
      std::ofstream(journal, std::ios::binary) << journalBytes;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    ExpectOldOrNew(file, old, entries, "the save killed before step " + std::to_string(moment + 1));
  }
}

// A package and the journal a killed import left beside it, moved and copied together any way,
// to any folder or disk, or restored together from a backup: the journal is its package's and
// puts it back. Another package put at the name (copied over it, or after it was removed), or a
// later package beside an older journal, reads whole: the journal is the gone file's, and goes.
// A package at the name that reads whole is never rewritten, even where the journal's records hold
// every old byte (a killed delete of the first entry); a journal whose records are forged decides
// nothing; a torn package beside a journal that is not its own is refused, naming the package
// first, with both left as they are, until the remedy the refusal names (a backup of the package;
// the journal deleted) ends it.
TEST_F(PackageFileDurability, AJournalGoesWithItsOwnPackageAndNoOther) {
  namespace fs = std::filesystem;
  // Whether a package file's bytes read whole, as the package's own check says.
  const auto readsWhole = [](const std::string& ABytes) {
    try {
      rtl::TBytesStream stream(rtl::TBytes(ABytes.begin(), ABytes.end()));
      return PackageReadsWhole(stream);
    } catch (const rtl::Exception&) {
      return false;
    }
  };
  // The package and its journal as a kill leaves them at the first step of a change (an import,
  // unless given) where the package no longer reads whole, or with ALast at the last such step
  // (where the journal holds the most).
  const auto killed = [&](const std::string& AFile, const TChangeCase& AChange = ChangeCases()[0],
                          bool ALast = false) {
    std::pair<std::string, std::string> left;
    RunChange(AChange, AFile, [&](rtl::TJournalStep, const std::string&) {
      if (!ALast && !left.first.empty())
        return;
      const std::string bytes = Bytes(AFile);
      if (rtl::FileJournalExists(AFile) && !readsWhole(bytes)) {
        left = {bytes, Bytes(rtl::FileJournalName(AFile))};
        if (!ALast)
          throw rtl::EWriteError("stopped");
      }
    });
    return left;
  };
  const auto write = [](const std::string& AFile, const std::string& ABytes) {
    std::ofstream(AFile, std::ios::binary | std::ios::trunc) << ABytes;
  };
  const std::string base = MakeFile("pair"), other = MakeFile("other", 0, false);
  const TEntries old = EntriesOfFile(base), others = EntriesOfFile(other);
  const auto [torn, journal] = killed(Copy(base, Scratch("work.pak")));
  const auto [otherTorn, otherJournal] = killed(Copy(other, Scratch("work.pak")));
  ASSERT_FALSE(torn.empty());
  // The entry whose bytes begin the package: its delete moves every later byte down, and killed at
  // its last step, leaves a journal whose records hold both stretches of the fingerprint whole,
  // so the fingerprint alone would take any package at the name for the journal's own.
  std::string first;
  {
    rtl::TZipFile zip;
    zip.Open(base, rtl::TZipMode::zmRead);
    for (int index = 0; index < zip.GetFileCount(); ++index)
      if (zip.GetFileInfo(index).LocalHeaderOffset == 0)
        first = zip.GetFileName(index);
  }
  ASSERT_FALSE(first.empty());
  const TChangeCase deleteFirst = {"the first entry deleted", [&](TVantrelAssetsPackage& APackage, const std::string&) {
                                     APackage.GetArchive()->DeleteFile(first);
                                   }};
  const auto [cutTorn, cutJournal] = killed(Copy(base, Scratch("work.pak")), deleteFirst, true);
  ASSERT_FALSE(cutTorn.empty()) << "the delete's cut did not tear the package";
  // The delete stands before its cut begins: the cut's journal puts back the package without the
  // entry, its bytes unnamed.
  const std::string deletedFile = Copy(base, Scratch("deleted.pak"));
  RunChange(deleteFirst, deletedFile);
  const TEntries deleted = EntriesOfFile(deletedFile);
  // The journal of a change that began on an empty file (a package being made).
  std::string fromEmpty;
  {
    const std::string made = Scratch("made.pak");
    write(made, "");
    rtl::TJournaledFileStream stream(made);
    stream.WriteBuffer("PK", 2);
    fromEmpty = Bytes(rtl::FileJournalName(made));
    stream.Rollback();
  }
  ASSERT_FALSE(otherJournal.empty());
  // The journal with its old size at 2^40 and one record of 1 byte at 2^40 - 1, its checks mended.
  std::string forged = journal.substr(0, 40);
  {
    auto* bytes = reinterpret_cast<uint8_t*>(forged.data());
    rtl::StoreLE64(bytes + 8, uint64_t{1} << 40);
    rtl::StoreLE32(bytes + 24, rtl::Crc32(0, bytes, 24));
    rtl::StoreLE64(bytes + 28, 1);
    rtl::StoreLE32(bytes + 36, rtl::Crc32(0, bytes + 28, 8));
    std::string record(21, 'x');
    auto* fields = reinterpret_cast<uint8_t*>(record.data());
    rtl::StoreLE64(fields, (uint64_t{1} << 40) - 1);
    rtl::StoreLE64(fields + 8, 1);
    rtl::StoreLE32(fields + 16, rtl::Crc32(rtl::Crc32(0, fields, 16), fields + 20, 1));
    forged += record;
  }
  const auto shell = [](const std::string& ACommand) {
    ASSERT_EQ(std::system(ACommand.c_str()), 0) << ACommand;
  };
  // The other package's entries as python3's zipfile writes them into ATarget (a Python expression
  // of a file object; Pipe wraps one that cannot seek, so each entry gets a data descriptor).
  const auto rewritten = [&](const std::string& ATarget) {
    const std::string script = Scratch("rewrite.py"), target = Scratch("rewritten.pak");
    std::ofstream(script) << "import io, sys, zipfile\n"
                             "class Pipe(io.RawIOBase):\n"
                             "    def __init__(self, f): self.f = f\n"
                             "    def writable(self): return True\n"
                             "    def write(self, b): return self.f.write(b)\n"
                             "    def close(self): self.f.close(); super().close()\n"
                             "out = "
                          << ATarget
                          << "\nwith zipfile.ZipFile(sys.argv[1]) as source, zipfile.ZipFile(out, 'w') as target:\n"
                             "    for info in source.infolist():\n"
                             "        target.writestr(info, source.read(info))\n"
                             "out.close()\n";
    shell("python3 '" + script + "' '" + other + "' '" + target + "'");
    return Bytes(target);
  };
  enum TOutcome { Undone, CutUndone, AsPlaced, Refused };
  struct TCase {
    const char* Name;
    // Lays the files out from the torn package and its journal at "here/p.pak", and returns the
    // package to open.
    std::function<std::string(const std::string& AHere)> Lay;
    TOutcome Outcome;
    const char* Why = "";
  };
  const auto lay = [&](const std::string& AFile, const std::string& AJournal = "", const std::string& ATorn = "") {
    write(AFile, ATorn.empty() ? torn : ATorn);
    write(rtl::FileJournalName(AFile), AJournal.empty() ? journal : AJournal);
    return AFile;
  };
  TEntries placed;
  // A later version of the package at AFile: an import committed after the journal's change; the
  // entries it leaves are the ones expected to stay.
  const auto importLater = [&](const std::string& AFile) {
    rtl::TBytesStream later(rtl::TBytes(100, 'l'));
    Manager()
        .LoadPackageFromFile(AFile)
        ->GetGroup(4)
        ->AddEmptyAsset("later.txt", false)
        ->ImportFromStream("later.txt", &later, {});
    Manager().ClearPackages();
    placed = EntriesOfFile(AFile);
  };
  const std::vector<TCase> cases = {
      {"opened where it is", [&](const std::string& AHere) { return lay(AHere + "/p.pak"); }, Undone},
      {"both copied into another folder, byte by byte",
       [&](const std::string& AHere) {
         const std::string from = lay(AHere + "/from/p.pak");
         Copy(from, AHere + "/p.pak");
         Copy(rtl::FileJournalName(from), rtl::FileJournalName(AHere + "/p.pak"));
         return AHere + "/p.pak";
       },
       Undone},
      {"cp -a of both into another folder",
       [&](const std::string& AHere) {
         lay(AHere + "/from/p.pak");
         shell("cp -a '" + AHere + "/from/.' '" + AHere + "/to'");
         return AHere + "/to/p.pak";
       },
       Undone},
      {"tar of the folder, unpacked elsewhere (a backup restored)",
       [&](const std::string& AHere) {
         lay(AHere + "/from/p.pak");
         shell("tar -C '" + AHere + "/from' -cf '" + AHere + "/backup.tar' .");
         fs::remove_all(AHere + "/from");
         fs::create_directories(AHere + "/to");
         shell("tar -C '" + AHere + "/to' -xf '" + AHere + "/backup.tar'");
         return AHere + "/to/p.pak";
       },
       Undone},
      {"both renamed in their folder",
       [&](const std::string& AHere) {
         const std::string from = lay(AHere + "/p.pak");
         fs::rename(rtl::FileJournalName(from), rtl::FileJournalName(AHere + "/q.pak"));
         fs::rename(from, AHere + "/q.pak");
         return AHere + "/q.pak";
       },
       Undone},
      {"mv of both into another folder",
       [&](const std::string& AHere) {
         lay(AHere + "/from/p.pak");
         fs::create_directories(AHere + "/to");
         shell("mv '" + AHere + "/from/p.pak' '" + AHere + "/from/.p.pak.vantrel-journal' '" + AHere +
               "/to/'");
         return AHere + "/to/p.pak";
       },
       Undone},
      // A move to another disk is a copy of each file followed by the removal of the source.
      {"both moved as a move to another disk does (copied, then removed)",
       [&](const std::string& AHere) {
         const std::string from = lay(AHere + "/from/p.pak"), to = AHere + "/to/p.pak";
         fs::create_directories(AHere + "/to");
         shell("cp -p '" + from + "' '" + rtl::FileJournalName(from) + "' '" + AHere + "/to/'");
         fs::remove(from);
         fs::remove(rtl::FileJournalName(from));
         return to;
       },
       Undone},
      {"another package written over it (its inode kept)",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak");
         write(file, Bytes(other));
         placed = others;
         return file;
       },
       AsPlaced},
      {"removed, and another package copied to its name",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak");
         fs::remove(file);
         shell("cp '" + other + "' '" + file + "'");
         placed = others;
         return file;
       },
       AsPlaced},
      {"an older journal put back beside a later package (an entry deleted since)",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak");
         TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
         package->GetArchive()->DeleteFile(EntryNamed(*package, "/a.txt"));
         Manager().ClearPackages();
         placed = EntriesOfFile(file);
         write(rtl::FileJournalName(file), journal);
         return file;
       },
       AsPlaced},
      {"an older journal put back beside a later import",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak");
         importLater(file);
         write(rtl::FileJournalName(file), journal);
         return file;
       },
       AsPlaced},
      // Packages other zip writers wrote in their ordinary way read whole as well.
      {"another package, rewritten by python3's zipfile, written over it",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak");
         write(file, rewritten("open(sys.argv[2], 'wb')"));
         placed = others;
         return file;
       },
       AsPlaced},
      {"another package, rewritten by python3's zipfile to a pipe (data descriptors), written over it",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak");
         write(file, rewritten("Pipe(open(sys.argv[2], 'wb'))"));
         placed = others;
         return file;
       },
       AsPlaced},
      {"another package, copied entry by entry by the zip command, written over it",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak");
         shell("zip -q '" + other + "' --copy '*' --out '" + AHere + "/copied.pak'");
         write(file, Bytes(AHere + "/copied.pak"));
         placed = others;
         return file;
       },
       AsPlaced},
      {"another package beside the journal of a package being made",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak", fromEmpty);
         write(file, Bytes(other));
         placed = others;
         return file;
       },
       AsPlaced},
      {"forged records beside the whole package",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak", forged);
         write(file, Bytes(base));
         placed = old;
         return file;
       },
       AsPlaced},
      {"the torn package beside another package's journal",
       [&](const std::string& AHere) { return lay(AHere + "/p.pak", otherJournal); }, Refused,
       "is not the file its journal"},
      {"the torn package beside forged records",
       [&](const std::string& AHere) { return lay(AHere + "/p.pak", forged); }, Refused,
       "is not the file its journal"},
      // Its directory reads, but an entry's bytes no longer give their CRC.
      {"the package with an entry changed in place beside another package's journal",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak", otherJournal);
         std::string changed = Bytes(base);
         for (size_t at = changed.find("PK\x03\x04"); at != std::string::npos; at = changed.find("PK\x03\x04", at + 4)) {
           const auto* header = reinterpret_cast<const uint8_t*>(changed.data() + at);
           const size_t name = rtl::LoadLE16(header + 26), extra = rtl::LoadLE16(header + 28);
           if (changed.substr(at + 30, name).ends_with("/a.txt")) {
             changed[at + 30 + name + extra] = static_cast<char>(changed[at + 30 + name + extra] ^ 0x01);
             break;
           }
         }
         EXPECT_NE(changed, Bytes(base));
         write(file, changed);
         return file;
       },
       Refused, "is not the file its journal"},
      // Every entry is read, the first (at the file's first byte) too.
      {"the package with its first entry changed in place beside another package's journal",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak", otherJournal);
         std::string changed = Bytes(base);
         const auto* header = reinterpret_cast<const uint8_t*>(changed.data());
         const size_t data = 30 + rtl::LoadLE16(header + 26) + rtl::LoadLE16(header + 28);
         changed[data] = static_cast<char>(changed[data] ^ 0x01);
         write(file, changed);
         return file;
       },
       Refused, "is not the file its journal"},
      {"the torn package beside its journal with a record's byte flipped",
       [&](const std::string& AHere) {
         std::string damaged = journal;
         damaged[60] = static_cast<char>(damaged[60] ^ 0x10);
         return lay(AHere + "/p.pak", damaged);
       },
       Refused, "is damaged"},
      // Root applies no other user's journal, as nobody does (the owner's side:
      // AThirdUsersFileAtTheJournalsNameLeavesTheOwnersWholePackageReadable); without root the
      // journal stays the opening user's own, and is applied.
      {"another user's journal, opened by root or by its own user",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak");
         // The journal of user 4242's own change, in a folder every user may write to.
         if (::geteuid() == 0) {
           EXPECT_EQ(::chown(rtl::FileJournalName(file).c_str(), 4242, 4242), 0);
           EXPECT_EQ(::chmod(file.c_str(), 0666), 0);
           EXPECT_EQ(::chmod(AHere.c_str(), 01777), 0);
         }
         return file;
       },
       ::geteuid() == 0 ? Refused : Undone, "open the file once as user 4242"},
      // The delete stands once its directory is written; the cut of its bytes is a change of its
      // own, which its journal undoes.
      {"the torn package of a killed delete of its first entry, with its journal",
       [&](const std::string& AHere) { return lay(AHere + "/p.pak", cutJournal, cutTorn); }, CutUndone},
      {"another package copied over a killed delete of the first entry",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak", cutJournal, cutTorn);
         write(file, Bytes(other));
         placed = others;
         return file;
       },
       AsPlaced},
      {"removed, and another package copied over a killed delete of the first entry",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak", cutJournal, cutTorn);
         fs::remove(file);
         shell("cp '" + other + "' '" + file + "'");
         placed = others;
         return file;
       },
       AsPlaced},
      {"another package moved to the name of a killed delete of the first entry",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak", cutJournal, cutTorn);
         Copy(other, AHere + "/new.pak");
         shell("mv '" + AHere + "/new.pak' '" + file + "'");
         placed = others;
         return file;
       },
       AsPlaced},
      {"the journal of a killed delete of the first entry put back beside a later version",
       [&](const std::string& AHere) {
         const std::string file = lay(AHere + "/p.pak");
         importLater(file);
         write(rtl::FileJournalName(file), cutJournal);
         return file;
       },
       AsPlaced},
  };
  int index = 0;
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string here = Scratch("case-" + std::to_string(++index));
    fs::create_directories(here + "/from");
    const std::string file = test.Lay(here);
    const std::string journalName = rtl::FileJournalName(file);
    ASSERT_TRUE(fs::exists(journalName));
    const std::string before = Bytes(file), journalBefore = Bytes(journalName);
    try {
      Manager().LoadPackageFromFile(file);
      Manager().ClearPackages();
      EXPECT_NE(test.Outcome, Refused) << "not refused";
      EXPECT_FALSE(fs::exists(journalName));
      EXPECT_TRUE(EntriesOfFile(file) == (test.Outcome == Undone      ? old
                                          : test.Outcome == CutUndone ? deleted
                                                                      : placed))
          << "neither the entries expected";
      // A journal that is not the file's goes without a byte of the file written.
      if (test.Outcome == AsPlaced) {
        EXPECT_TRUE(Bytes(file) == before) << "the file was written";
      }
    } catch (const rtl::Exception& error) {
      Manager().ClearPackages();
      EXPECT_EQ(test.Outcome, Refused) << error.Message();
      EXPECT_NE(error.Message().find("File \"" + file + "\""), std::string::npos) << error.Message();
      EXPECT_NE(error.Message().find(journalName), std::string::npos) << error.Message();
      EXPECT_NE(error.Message().find(test.Why), std::string::npos) << error.Message();
      EXPECT_EQ(Bytes(file), before);
      EXPECT_EQ(Bytes(journalName), journalBefore);
    }
    if (test.Outcome != Refused)
      continue;
    // The refusal's remedy, as the message says: another user's journal applied by that user's
    // open; else the package restored alone from a backup (it reads whole, so a journal that is
    // not its own goes), a damaged journal beside the restored package deleted.
    if (std::string_view(test.Why) == "open the file once as user 4242") {
      EXPECT_EQ(vtest::RunInUnprivilegedChild(
                    [&] {
                      rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
                      own->LoadPackageFromFile(file);
                      return 0;
                    },
                    4242),
                0);
    } else {
      write(file, Bytes(base));
    }
    if (std::string_view(test.Why) == "is damaged")
      fs::remove(journalName);
    EXPECT_NO_THROW(Manager().LoadPackageFromFile(file)) << "the remedy did not end the refusal";
    Manager().ClearPackages();
    EXPECT_FALSE(fs::exists(journalName));
    EXPECT_TRUE(EntriesOfFile(file) == old) << "the restored package does not read as saved";
  }
}

// Every kind of change killed before each of its steps (the files as they stand there, and a child
// process really killed before its first, second and middle step), then a file arriving at the
// package's name as a user puts one there after a crash, then the package opened as the
// framework's user opens it (a manager loads it and every entry is read). A file that read whole
// before that open is, byte for byte, the same after it, and the journal beside it is gone: it
// belonged to a file that is no longer there. A torn package opened with its own journal (where it
// lies, or copied together with it) comes back with the entries it held as the change began or
// those it holds after: entries, not bytes, since a cut that was undone leaves the deleted entries'
// room as the cut left it, unnamed by any entry. A change that leaves its package whole half-way
// would show here as neither. Among the kinds, a package whose file another program deleted or
// emptied writes itself whole at the name (an import, a save by its name): as it began, the change
// found no file or an empty one, so a kill gives the empty package a missing name gives, or the
// package written whole, and never an untrue refusal. The
// package holds 96 KiB that do not compress after its first entry, so a change that cuts that
// entry out moves every later byte, the whole of the file's tail among them. Besides the kinds of
// change, the table imports sources whose bytes end as an archive's (an empty archive's end
// record; a directory of the package's own entries), and deletes an entry after such a source
// stood, its cut moving the source to the file's end: stored as they are, their bytes end the
// file half-way through the change, which still must not read whole.
TEST_F(PackageFileDurability, AFileThatReadsWholeAfterAKilledChangeIsNeverRewritten) {
  namespace fs = std::filesystem;
  const std::string base = MakeFile("base", size_t{96} << 10);
  // Another version of the package, as a backup taken earlier holds it: one asset more.
  const std::string yesterday = Copy(base, Scratch("yesterday.pak"));
  {
    rtl::TBytesStream text(rtl::TBytes(5000, 'y'));
    Manager()
        .LoadPackageFromFile(yesterday)
        ->GetGroup(4)
        ->AddEmptyAsset("yesterday.txt", false)
        ->ImportFromStream("yesterday.txt", &text, {});
    Manager().ClearPackages();
  }
  const TEntries old = EntriesOfFile(base);
  const auto write = [](const std::string& AFile, const std::string& ABytes) {
    std::ofstream(AFile, std::ios::binary | std::ios::trunc) << ABytes;
  };
  // What a kill leaves: the package's bytes when a file is at its name, and its journal's when there
  // is one.
  struct TLeft {
    std::optional<std::string> File;
    std::optional<std::string> Journal;
  };
  const auto lay = [&](const std::string& AFile, const TLeft& ALeft) {
    fs::create_directories(fs::path(AFile).parent_path());
    if (ALeft.File)
      write(AFile, *ALeft.File);
    if (ALeft.Journal)
      write(rtl::FileJournalName(AFile), *ALeft.Journal);
    return AFile;
  };
  struct TArrival {
    const char* Name;
    // Lays the package out in AHere from what the kill left (ANew: the change's package as it
    // ends); returns the package to open, or "" where the arrival has nothing to bring.
    std::function<std::string(const std::string& AHere, const TLeft&, const std::string& ANew)> Lay;
    // Comes back as before or as after the change (besides: kept byte for byte if it reads whole).
    bool OldOrNew;
  };
  const std::vector<TArrival> arrivals = {
      {"nothing: opened where it lies",
       [&](const std::string& AHere, const TLeft& ALeft, const std::string&) { return lay(AHere + "/p.pak", ALeft); },
       true},
      {"another version copied over it (its inode kept)",
       [&](const std::string& AHere, const TLeft& ALeft, const std::string&) {
         const std::string file = lay(AHere + "/p.pak", ALeft);
         write(file, Bytes(yesterday));
         return file;
       },
       false},
      {"removed, then another version copied to its name",
       [&](const std::string& AHere, const TLeft& ALeft, const std::string&) {
         const std::string file = lay(AHere + "/p.pak", ALeft);
         fs::remove(file);
         fs::copy_file(yesterday, file);
         return file;
       },
       false},
      {"the change's finished package moved onto its name",
       [&](const std::string& AHere, const TLeft& ALeft, const std::string& ANew) {
         const std::string file = lay(AHere + "/p.pak", ALeft);
         write(AHere + "/new.pak", ANew);
         fs::rename(AHere + "/new.pak", file);
         return file;
       },
       false},
      {"its journal kept aside, put back after the package was opened and changed again",
       [&](const std::string& AHere, const TLeft& ALeft, const std::string&) -> std::string {
         if (!ALeft.Journal)
           return "";
         const std::string file = lay(AHere + "/p.pak", ALeft);
         try {
           rtl::TBytesStream later(rtl::TBytes(100, 'l'));
           Manager()
               .LoadPackageFromFile(file)
               ->GetGroup(4)
               ->AddEmptyAsset("later.txt", false)
               ->ImportFromStream("later.txt", &later, {});
         } catch (const rtl::Exception& error) {
           ADD_FAILURE() << "the later change fails: " << error.Message();
         }
         Manager().ClearPackages();
         write(rtl::FileJournalName(file), *ALeft.Journal);
         return file;
       },
       false},
      {"both copied together into another folder",
       [&](const std::string& AHere, const TLeft& ALeft, const std::string&) {
         const std::string from = lay(AHere + "/from/p.pak", ALeft), to = AHere + "/to/p.pak";
         fs::create_directories(AHere + "/to");
         if (fs::exists(from))
           fs::copy_file(from, to);
         if (fs::exists(rtl::FileJournalName(from)))
           fs::copy_file(rtl::FileJournalName(from), rtl::FileJournalName(to));
         return to;
       },
       true},
  };

  // Sources whose bytes end as a zip archive's do. Stored as they are (deflate keeps bytes that do
  // not compress so), each ends the file between its entry's data and the change's directory, and
  // again while a later cut that moves it to the file's end runs.
  const auto endingWith = [](const std::string& ATail) {
    const rtl::TBytes noise = Noise(200000);
    return std::string(noise.begin(), noise.end()) + ATail;
  };
  const auto importing = [](const std::string& ASource) {
    return [ASource](TVantrelAssetsPackage& APackage, const std::string&) {
      rtl::TBytesStream source(rtl::TBytes(ASource.begin(), ASource.end()));
      APackage.GetGroup(4)->AddEmptyAsset("tail.txt", false)->ImportFromStream("tail.txt", &source, {});
    };
  };
  // An entry added alone lands where the directory was, the same at every run (an asset's
  // descriptor before its payload holds a new id each time, which deflates to another length).
  const auto adding = [](const std::string& ASource) {
    return [ASource](TVantrelAssetsPackage& APackage, const std::string&) {
      rtl::TBytesStream source(rtl::TBytes(ASource.begin(), ASource.end()));
      APackage.GetArchive()->AddFromStream(&source, "MISC/tail.bin");
    };
  };
  const std::string endsAsEmpty = endingWith(EndRecord(0, 0, 0));
  // A directory of the package's own first entry (the one at its first byte), under an end record
  // that says where the copy lands in the file the add leaves (found by adding it once). A
  // directory of more of its entries does not stay as it is: their names repeat each other, so
  // deflate packs that end of the source.
  std::string directory;
  uint16_t named = 0;
  {
    const std::string bytes = Bytes(base);
    rtl::TBytesStream stream(rtl::TBytes(bytes.begin(), bytes.end()));
    rtl::TZipFile zip;
    zip.Open(&stream, rtl::TZipMode::zmReadWrite);
    std::vector<rtl::TZipHeader>& records = zip.CentralDirectory();
    std::erase_if(records, [](const rtl::TZipHeader& AHeader) { return AHeader.LocalHeaderOffset != 0; });
    const rtl::TBytes written = zip.DirectoryBytes();
    directory.assign(written.begin(), written.end() - 22);
    named = static_cast<uint16_t>(zip.GetFileCount());
    zip.Abandon();
  }
  ASSERT_EQ(named, 1);
  const auto namingOwn = [&](uint32_t AAt) {
    return endingWith(directory + EndRecord(named, static_cast<uint32_t>(directory.size()), AAt));
  };
  const auto landsAt = [&](const std::string& ASource) {
    const std::string trial = Copy(base, Scratch("trial.pak"));
    RunChange({"trial", adding(ASource)}, trial);
    return Bytes(trial).find(ASource.substr(ASource.size() - directory.size() - 22));
  };
  const size_t lands = landsAt(namingOwn(0));
  ASSERT_NE(lands, std::string::npos);
  ASSERT_EQ(landsAt(namingOwn(static_cast<uint32_t>(lands))), lands);
  std::vector<TChangeCase> changes = ChangeCases();
  changes.push_back({"new asset imported from a stream whose bytes end with an empty archive's end record",
                     importing(endsAsEmpty)});
  changes.push_back({"stream added whose bytes end with a directory of the package's first entry",
                     adding(namingOwn(static_cast<uint32_t>(lands)))});
  changes.push_back({"first entry deleted after a stream ending with an end record was imported (the cut moves it "
                     "to the file's end)",
                     [](TVantrelAssetsPackage& APackage, const std::string&) {
                       APackage.GetArchive()->DeleteFile(EntryNamed(APackage, "/a.txt"));
                     },
                     importing(endsAsEmpty)});
  // The package's file gone since the package read it (another program deleted or emptied it), the
  // package holding every entry and picture it read: its next change writes it whole at the name,
  // into the file the change makes, or finds empty.
  const std::string gone = "the package's file gone";
  const auto goneThen = [](bool AEmptied, const std::function<void(TVantrelAssetsPackage&)>& AChange) {
    return [AEmptied, AChange](TVantrelAssetsPackage& APackage, const std::string&) {
      for (const std::string& entry : APackage.GetArchive()->GetFileNames()) {
        rtl::TBytesStream content;
        rtl::TZipHeader header;
        APackage.GetArchive()->ReadToStream(entry, &content, header);
      }
      static_cast<TVantrelTextureAsset*>(APackage.GetGroup(1)->FindAssetByFilename("sky.png", false))
          ->Bitmap();
      if (AEmptied)
        std::ofstream(APackage.GetFilename(), std::ios::binary | std::ios::trunc);
      else
        fs::remove(APackage.GetFilename());
      AChange(APackage);
    };
  };
  const auto importNew = [](TVantrelAssetsPackage& APackage) {
    rtl::TBytesStream text(rtl::TBytes(20000, 'g'));
    APackage.GetGroup(4)->AddEmptyAsset("new.txt", false)->ImportFromStream("new.txt", &text, {});
  };
  const auto saveByName = [](TVantrelAssetsPackage& APackage) {
    APackage.SaveToFile(APackage.GetFilename());
  };
  changes.push_back({"the package's file gone (deleted by another program), then a new asset imported",
                     goneThen(false, importNew)});
  changes.push_back({"the package's file gone (deleted by another program), then a save by its name",
                     goneThen(false, saveByName)});
  changes.push_back({"the package's file gone (emptied by another program), then a new asset imported",
                     goneThen(true, importNew)});
  changes.push_back({"the package's file gone (emptied by another program), then a save by its name",
                     goneThen(true, saveByName)});
  // The entries a fresh open finds in a file's bytes: none for no file or an empty one (the empty
  // package).
  const auto entriesOf = [&](const std::optional<std::string>& ABytes) {
    if (!ABytes || ABytes->empty())
      return TEntries();
    write(Scratch("entries.pak"), *ABytes);
    return EntriesOfFile(Scratch("entries.pak"));
  };
  const auto bytesAt = [](const std::string& AFile) {
    return fs::exists(AFile) ? std::optional(Bytes(AFile)) : std::nullopt;
  };

  const std::string file = Scratch("killed.pak"), journal = rtl::FileJournalName(file);
  for (const TChangeCase& change : changes) {
    const std::string name = change.Name;
    if (name.starts_with("save") || name.starts_with("entry added"))
      continue;
    std::string start = base;
    if (change.Before) {
      start = Copy(base, Scratch("start.pak"));
      RunChange({"before", change.Before}, start);
      ASSERT_NE(EntriesOfFile(start), old) << name << ": the change before it did not stand";
    }
    // What a kill before each step leaves: a kill can only come between two steps (each one change
    // on disk), so the files as they stand before each step, copied aside by one run, are every
    // state a kill leaves (a state is tried once, at the first step that finds it: a flush leaves
    // the bytes as they were); a child killed (SIGKILL) before the middle step adds what a real
    // kill left.
    std::vector<rtl::TJournalStep> taken;
    // The step before which each state was found, and the state.
    std::vector<std::pair<int, TLeft>> lefts;
    const auto left = [&] { return TLeft{bytesAt(file), bytesAt(journal)}; };
    fs::remove(journal);
    const int steps = RunChange(change, Copy(start, file), [&](rtl::TJournalStep AStep, const std::string&) {
      taken.push_back(AStep);
      TLeft now = left();
      if (lefts.empty() || lefts.back().second.File != now.File || lefts.back().second.Journal != now.Journal)
        lefts.emplace_back(static_cast<int>(taken.size()), std::move(now));
    });
    ASSERT_FALSE(lefts.empty()) << name << ": the change took no step";
    // The package as the change's first step found it, and as the change left it.
    const TEntries first = entriesOf(lefts.front().second.File), after = EntriesOfFile(file);
    const std::string finished = Bytes(file);
    // The rewrite of a gone file holds the whole package, not only the change.
    if (name.starts_with(gone)) {
      for (const auto& [entry, content] : old)
        EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                                [&](const auto& AEntry) { return AEntry.first == entry; }))
            << name << ": the rewrite lacks " << entry;
    }
    for (const int stop : std::set<int>{1, 2, (steps + 1) / 2}) {
      Copy(start, file);
      fs::remove(journal);
      const int status =
          KillChangeInChild(change, file, [stop](rtl::TJournalStep, int AStep) { return AStep == stop; });
      EXPECT_TRUE(WIFSIGNALED(status)) << name << ": the child was not killed before step " << stop;
      lefts.emplace_back(-stop, left());
    }
    // A run of writes beside one journal (the pieces of one entry written past the old end, as a
    // model file is) is tried at its first, second and last write: the writes between differ from
    // those only in how many of the entry's bytes are there.
    const auto inRun = [&](size_t AAt) {
      return AAt > 0 && AAt + 1 < lefts.size() && lefts[AAt].first > 0 && lefts[AAt + 1].first > 0 &&
             taken[lefts[AAt - 1].first - 1] == rtl::TJournalStep::WriteFile &&
             taken[lefts[AAt].first - 1] == rtl::TJournalStep::WriteFile &&
             taken[lefts[AAt + 1].first - 1] == rtl::TJournalStep::WriteFile &&
             lefts[AAt - 1].second.Journal == lefts[AAt].second.Journal &&
             lefts[AAt + 1].second.Journal == lefts[AAt].second.Journal;
    };
    for (size_t at = lefts.size(); at-- > 0;)
      if (inRun(at) && inRun(at - 1))
        lefts.erase(lefts.begin() + static_cast<std::ptrdiff_t>(at));
    for (const auto& [found, left] : lefts) {
      const int stop = std::abs(found);
      const std::string killed = std::string(found < 0 ? "a child killed" : "killed") + " before step " +
                                 std::to_string(stop) + " of " + std::to_string(steps) + " (" +
                                 rtl::JournalStepName(taken[stop - 1]) + ")";
      for (const TArrival& arrival : arrivals) {
        const std::string where = name + ", " + killed + ", then " + arrival.Name;
        const std::string here = Scratch("arrival");
        fs::remove_all(here);
        const std::string opened = arrival.Lay(here, left, finished);
        if (opened.empty())
          continue;
        const std::optional<std::string> before = bytesAt(opened);
        const bool whole = before && ReadsWhole(*before);
        try {
          TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(opened);
          for (const std::string& entry : package->GetArchive()->GetFileNames()) {
            rtl::TBytesStream content;
            rtl::TZipHeader header;
            package->GetArchive()->ReadToStream(entry, &content, header);
          }
          Manager().ClearPackages();
        } catch (const rtl::Exception& error) {
          Manager().ClearPackages();
          ADD_FAILURE() << where << ": refused: " << error.Message();
          EXPECT_NE(error.Message().find(opened), std::string::npos) << where << ": the refusal names no file";
          continue;
        }
        EXPECT_FALSE(fs::exists(rtl::FileJournalName(opened))) << where << ": the journal stays";
        if (whole) {
          EXPECT_TRUE(bytesAt(opened) == before) << where << ": a file that read whole was rewritten";
        }
        if (arrival.OldOrNew) {
          const TEntries entries = entriesOf(bytesAt(opened));
          EXPECT_TRUE(entries == first || entries == after)
              << where << ": neither the entries before the change nor those after it"
              << (whole ? " (it read whole as the kill left it)" : "");
        }
      }
    }
  }
}

// Opening a package that holds a model leaves its file's bytes as they were; a save the package
// refuses before writing leaves its archive's bytes as they were, file-backed or in memory (where
// no journal would undo a save stopped half-way).
TEST_F(PackageFileDurability, OpeningAndARefusedSaveLeaveTheArchiveAlone) {
  TVantrelAssetsPackage* package = NewPackage("big");
  AddStreamAsset(*package, 4, "large.txt", std::string(size_t{600} << 10, 'x'));
  AddStreamAsset(*package, 4, "small.txt", "small");
  rtl::TBytesStream v3d(ModelV3D());
  package->GetGroup(0)->AddEmptyAsset("ship.v3d", false)->ImportFromStream("ship.v3d", &v3d, {});
  const std::string file = Scratch("big.pak");
  package->SaveToFile(file);
  Manager().ClearPackages();
  const std::string before = Bytes(file);

  TVantrelAssetsPackage* opened = Manager().LoadPackageFromFile(file);
  ASSERT_NE(opened->GetGroup(0)->FindAssetByFilename("ship.v3d", false), nullptr);
  EXPECT_EQ(Bytes(file), before) << "the open rewrote the file";

  rtl::TBytesStream copy(rtl::TBytes(before.begin(), before.end()));
  TVantrelAssetsPackage* inMemory = NewPackage("in memory");
  inMemory->LoadFromStream(&copy);
  const auto archiveBytes = [&](TVantrelAssetsPackage& APackage) {
    if (!APackage.GetFilename().empty())
      return Bytes(APackage.GetFilename());
    auto* memory = static_cast<rtl::TMemoryStream*>(APackage.GetArchive()->Stream());
    const auto* data = reinterpret_cast<const char*>(memory->Memory());
    return std::string(data, data + memory->GetSize());
  };
  const int64_t cap = rtl::GetMaxZipEntrySize();
  rtl::TScopeExit restore([cap] { rtl::SetMaxZipEntrySize(cap); });
  for (TVantrelAssetsPackage* refusing : {opened, inMemory}) {
    SCOPED_TRACE(refusing->GetFilename().empty() ? "in memory" : "file-backed");
    const std::string held = archiveBytes(*refusing);
    rtl::SetMaxZipEntrySize(512 << 10);
    EXPECT_THROW(refusing->SaveToFile(Scratch("elsewhere.pak")), rtl::Exception);
    rtl::SetMaxZipEntrySize(cap);
    EXPECT_EQ(archiveBytes(*refusing), held) << "the refused save rewrote the archive";
    EXPECT_FALSE(rtl::TFile::Exists(Scratch("elsewhere.pak")));
  }
  EXPECT_EQ(Bytes(file), before);
}

// Bytes this process has handed to write(2) so far.
int64_t BytesWritten() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.starts_with("wchar:"))
      return std::stoll(line.substr(6));
  return -1;
}

// A change costs the entries it changes: a save to its own file writes no entry that already holds
// its bytes (3 MiB of noise are not deflated and written again), and an entry replaced by one of
// its size moves down into the room of the old one with no copy of that room in the journal. The
// results read back as saved. (No model: its file's header holds the time it was written, so a
// save always writes it.)
TEST_F(PackageFileDurability, AChangeWritesAndJournalsOnlyWhatChanges) {
  constexpr size_t Bulk = size_t{3} << 20;
  const std::string base = MakeFile("costs", Bulk, false);
  std::string otherNoise(Bulk, '\0');
  for (size_t i = 0; i < Bulk; ++i)
    otherNoise[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct TCase {
    const char* Name;
    std::function<void(TVantrelAssetsPackage&)> Run;
    int64_t MostWritten, MostJournal;
  };
  const std::vector<TCase> cases = {
      {"save to its own file", [](TVantrelAssetsPackage& APackage) { APackage.SaveToFile(APackage.GetFilename()); },
       256 << 10, 256 << 10},
      {"noise replaced by other noise of its size",
       [&](TVantrelAssetsPackage& APackage) {
         rtl::TBytesStream text(rtl::TBytes(otherNoise.begin(), otherNoise.end()));
         APackage.GetGroup(4)->FindAssetByFilename("noise.txt", false)->ImportFromStream("noise.txt", &text, {});
       },
       int64_t{Bulk} * 5 / 2, 256 << 10},
  };
  for (const TCase& change : cases) {
    SCOPED_TRACE(change.Name);
    const std::string file = Copy(base, Scratch("costs-copy.pak"));
    TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
    int64_t journal = 0;
    std::optional<vtest::TStepHookScope> hook(std::in_place, [&](rtl::TJournalStep, const std::string&) {
      struct stat status;
      if (::stat(rtl::FileJournalName(file).c_str(), &status) == 0)
        journal = std::max<int64_t>(journal, status.st_size);
    });
    const int64_t before = BytesWritten();
    change.Run(*package);
    const int64_t written = BytesWritten() - before;
    hook.reset();
    Manager().ClearPackages();
    EXPECT_LE(written, change.MostWritten);
    EXPECT_LE(journal, change.MostJournal);
    const TEntries entries = EntriesOfFile(file);
    const auto noise = std::find_if(entries.begin(), entries.end(),
                                    [](const auto& AEntry) { return AEntry.first.ends_with("noise.txt"); });
    ASSERT_NE(noise, entries.end());
    EXPECT_EQ(noise->second.size(), Bulk);
    EXPECT_EQ(noise->second == otherNoise, std::string(change.Name).starts_with("noise"));
  }
}

// A change reads the zip's directory once, writes it once as its last write, and holds its file
// (its exclusive lock) once, from its first read to the last byte of the cut of its deleted
// entries: no directory between its operations, no other writer between its commit and its cut.
// A change that deletes reads and writes the directory once more for the cut, under the same hold.
TEST_F(PackageFileDurability, AChangeReadsWritesAndHoldsItsFileOnce) {
  const std::string base = MakeFile("once", 0, false);
  struct TCase {
    const char* Name;
    std::function<void(TVantrelAssetsPackage&)> Run;
    int Reads, Writes;
    // Run before the counts are taken.
    std::function<void(TVantrelAssetsPackage&)> Prepare = nullptr;
  };
  // The stored picture sky.png's asset.
  const auto sky = [](TVantrelAssetsPackage& APackage) {
    return APackage.GetGroup(1)->FindAssetByFilename("sky.png", false);
  };
  const auto importSky = [&sky](TVantrelAssetsPackage& APackage) {
    rtl::TBytesStream png(PictureBytes(8, 8, 0xFF102030));
    sky(APackage)->ImportFromStream("sky.png", &png, {});
  };
  const std::vector<TCase> cases = {
      {"import of a new stream asset",
       [](TVantrelAssetsPackage& APackage) { AddStreamAsset(APackage, 4, "new.txt", "new"); }, 1, 1},
      {"import of a new model asset",
       [](TVantrelAssetsPackage& APackage) {
         rtl::TBytesStream v3d(ModelV3D());
         APackage.GetGroup(0)->AddEmptyAsset("hull.v3d", false)->ImportFromStream("hull.v3d", &v3d, {});
       },
       1, 1},
      // Nothing can be stored under the id the new asset made: no read before the change asks.
      {"import of a new texture asset",
       [](TVantrelAssetsPackage& APackage) {
         rtl::TBytesStream png(PictureBytes(8, 8, 0xFF102030));
         APackage.GetGroup(1)->AddEmptyAsset("new.png", false)->ImportFromStream("new.png", &png, {});
       },
       1, 1},
      // Every other route of a new picture asks the same question first: none reads before its
      // change.
      {"import of a new texture asset, cached",
       [](TVantrelAssetsPackage& APackage) {
         rtl::TBytesStream png(PictureBytes(8, 8, 0xFF102030));
         APackage.GetGroup(1)
             ->AddEmptyAsset("new.png", false)
             ->ImportFromStream("new.png", &png, TAssetImportFlags{TAssetImportFlag::Cached});
       },
       1, 1},
      {"a new texture asset from its group, from a stream (GetAssetFromStream)",
       [](TVantrelAssetsPackage& APackage) {
         rtl::TBytesStream png(PictureBytes(8, 8, 0xFF102030));
         APackage.GetGroup(1)->GetAssetFromStream("new.png", &png, false);
       },
       1, 1},
      {"a new texture asset from its group, from a file (GetAssetFromFile)",
       [&](TVantrelAssetsPackage& APackage) {
         APackage.GetGroup(1)->GetAssetFromFile(Paint("new/new.png", 0xFF102030), false);
       },
       1, 1},
      // An id the asset was given, or read from its descriptor, may have a picture stored under
      // it: the import asks before its change, and keeps that picture, writing nothing.
      {"a stream import into an asset given the id a picture is stored under", importSky, 2, 0,
       [&sky](TVantrelAssetsPackage& APackage) {
         TVantrelAssetsGroup& group = *APackage.GetGroup(1);
         const rtl::TGUID id = sky(APackage)->Id();
         group.Assets().Remove(id);
         group.AddEmptyAsset(id)->SetFilename("sky.png");
       }},
      // (Its first read asks whether the descriptor is there, which would make the import a
      // re-import replacing the stored picture.) The picture is kept; the asset's descriptor, which
      // this package deleted, is written back, since the package shows the asset.
      {"a stream import into an asset read from the package whose descriptor went", importSky, 3, 1,
       [&sky](TVantrelAssetsPackage& APackage) {
         const TVantrelAsset& asset = *sky(APackage);
         APackage.GetArchive()->DeleteFile(asset.AssetClass().GetDescriptorPath(asset.GetArchivePath()));
       }},
      {"a stream asset renamed (its old payload deleted, then cut)",
       [](TVantrelAssetsPackage& APackage) {
         rtl::TBytesStream text(rtl::TBytes(1000, 'b'));
         APackage.GetGroup(4)->FindAssetByFilename("a.txt", false)->ImportFromStream("b.txt", &text, {});
       },
       2, 2},
      {"save to its own file, nothing changed",
       [](TVantrelAssetsPackage& APackage) { APackage.SaveToFile(APackage.GetFilename()); }, 1, 0},
      // The picture beside a model's file (the package's load options name the file) comes into
      // the package with the model, in the model import's one change, never in one of its own.
      // Its asset takes the id the model's file gives, so the package is read before the change
      // to learn whether a picture is stored under it.
      {"import of a new model asset from a file, bringing the picture beside it",
       [&](TVantrelAssetsPackage& APackage) {
         const std::string model = Scratch("brought/hull.v3d");
         {
           rtl::TOwned<TModelDef> definition = rtl::MakeOwned<TModelDef>();
           auto* picture = TVantrelTextureAsset::Create(nullptr);
           picture->ImportFromFile(Paint("brought/wood.png", 0xFF0000FF), {});
           rtl::New<TMaterialDef>(definition.get(), std::string("M"))
               ->AddTexture(TColorChannelDef::Diffuse, picture, true);
           TVantrelV3DExporter::SaveModelDefToFile(definition.get(), model, TVantrelV3DFormat::JSONFormat, {});
         }
         APackage.SetUserLoadOptions(TVantrelLoadOptions::Create(model, ".v3d"));
         const rtl::TScopeExit unset([&APackage] { APackage.UnsetUserLoadOptions(); });
         APackage.GetGroup(0)->AddEmptyAsset("hull.v3d", false)->ImportFromFile(model, {});
         EntryNamed(APackage, "/wood.png");
       },
       3, 1},
      // A read scope that ends, and a write that begins inside one, while the change runs leave the
      // zip open to the change's end: its directory is still written once.
      {"a caller's change that adds, reads in a read scope, and adds inside it",
       [](TVantrelAssetsPackage& APackage) {
         TVantrelArchiveReference& archive = *APackage.GetArchive();
         TVantrelArchiveReference::TChange change(&archive);
         rtl::TBytesStream first(rtl::TBytes(100, 'f')), second(rtl::TBytes(100, 's'));
         archive.AddFromStream(&first, "MISC/first.bin");
         {
           vantrel::detail::TArchiveReadScope reading(archive);
           archive.FileExists("MISC/first.bin");
         }
         {
           vantrel::detail::TArchiveReadScope reading(archive);
           archive.AddFromStream(&second, "MISC/second.bin");
         }
         change.Commit();
       },
       1, 1},
  };
  for (const TCase& change : cases) {
    SCOPED_TRACE(change.Name);
    const std::string file = Copy(base, Scratch("once-copy.pak"));
    TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
    if (change.Prepare)
      change.Prepare(*package);
    const TVantrelArchiveReference& archive = *package->GetArchive();
    const int reads = archive.GetZipOpenCount(), writes = archive.GetDirectoryWriteCount(),
              holds = archive.GetWriteOpenCount();
    change.Run(*package);
    EXPECT_EQ(archive.GetZipOpenCount() - reads, change.Reads) << "directory reads";
    EXPECT_EQ(archive.GetDirectoryWriteCount() - writes, change.Writes) << "directory writes";
    EXPECT_EQ(archive.GetWriteOpenCount() - holds, 1) << "holds of the file";
    Manager().ClearPackages();
  }
}

// A package file the process cannot write: as a user, a file of mode 0444; as root, whom the mode
// does not stop, a child process that gives up root first; an empty journal lies beside it. It
// opens, its assets read, and an import or a save is refused naming the file, which keeps its bytes.
TEST_F(PackageFileDurability, AFileTheProcessCannotWriteOpensForReadingOnly) {
  const std::string file = MakeFile("readonly");
  const std::string before = Bytes(file);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(FScratch.c_str(), 0755), 0);
  // A journal whose header never became whole: the file was never touched, and reads as it is.
  std::ofstream(rtl::FileJournalName(file));
  // Exit codes: 0 all held, 3 no open, 4 a change not refused, 5 a refusal not naming the file.
  const int result = vtest::RunInUnprivilegedChild([&] {
    int code = 0;
    try {
      TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
      if (package->GetGroup(4)->FindAssetByFilename("a.txt", false) == nullptr)
        code = 3;
      const std::vector<std::function<void()>> changes = {
          [&] {
            rtl::TBytesStream text(rtl::TBytes(10, 'n'));
            package->GetGroup(4)->FindAssetByFilename("a.txt", false)->ImportFromStream("a.txt", &text, {});
          },
          [&] { package->SaveToFile(file); },
      };
      for (const auto& change : changes) {
        try {
          change();
          code = code ? code : 4;
        } catch (const rtl::Exception& error) {
          if (error.Message().find(file) == std::string::npos)
            code = code ? code : 5;
        }
      }
    } catch (...) {
      code = 3;
    }
    return code;
  });
  if (result == vtest::CouldNotDropRoot)
    GTEST_SKIP() << "running as root without the right to become another user";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Bytes(file), before);
}

// The thread that runs the save of ASaveByNameNeverEndsTheJournalOfAChangeOfTheFileItPutInPlace.
thread_local bool tSaver = false;

// A save by name is stopped just after its rename; another program opens the saved package and
// imports into it, stopped at its first step where the package no longer reads whole; the save
// goes on and ends; the import is then killed there. The new file is locked before its rename and stays so until the save has ended, and the
// save leaves whatever journal lies at the name: the package opens as saved, the killed import
// undone by its own journal, never torn.
TEST_F(PackageFileDurability, ASaveByNameNeverEndsTheJournalOfAChangeOfTheFileItPutInPlace) {
  const std::string file = MakeFile("target");
  TVantrelAssetsPackage* saved = NewPackage("saved");
  AddStreamAsset(*saved, 4, "saved.txt", "the saved package");
  int written[2], go[2];
  ASSERT_EQ(::pipe(written), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::promise<void> renamed, resume;
  std::shared_future<void> resumed = resume.get_future().share();
  const std::string folder = rtl::TPath::GetDirectoryName(file);
  std::optional<vtest::TStepHookScope> hook(std::in_place, [&](rtl::TJournalStep AStep, const std::string& APath) {
    if (!tSaver || AStep != rtl::TJournalStep::FlushFolder || APath != folder)
      return;
    tSaver = false;
    renamed.set_value();
    resumed.wait();
  });
  std::thread saver([&] {
    tSaver = true;
    saved->SaveToFile(file);
  });
  ASSERT_EQ(renamed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rtl::SetFileLockWait(std::chrono::seconds(60));
    // Tells the parent when the import waits for the lock (the saved file is still the save's).
    rtl::SetFileLockWaitHook([&](const std::string&) {
      char signal = 'l';
      if (::write(written[1], &signal, 1) != 1)
        ::_exit(5);
    });
    bool sent = false;
    // Stopped at the first step where the package no longer reads whole, then killed there.
    rtl::SetJournalStepHook([&](rtl::TJournalStep, const std::string&) {
      if (sent)
        return;
      const std::string now = Bytes(file);
      rtl::TBytesStream bytes(rtl::TBytes(now.begin(), now.end()));
      try {
        if (PackageReadsWhole(bytes))
          return;
      } catch (const rtl::Exception&) {
      }
      sent = true;
      char signal = 'w';
      if (::write(written[1], &signal, 1) == 1 && ::read(go[0], &signal, 1) == 1)
        ::kill(::getpid(), SIGKILL);
      ::_exit(3);
    });
    try {
      rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
      rtl::TBytesStream bytes(rtl::TBytes(300000, 'i'));
      own->LoadPackageFromFile(file)->GetGroup(4)->AddEmptyAsset("import.txt", false)->ImportFromStream(
          "import.txt", &bytes, {});
    } catch (...) {
    }
    ::_exit(4);
  }
  // The import waits for the lock of the new file while the save is stopped (or, where that file
  // is not locked, writes at once); the save then goes on and ends, and the import writes.
  char signal = 0;
  ASSERT_EQ(::read(written[0], &signal, 1), 1);
  resume.set_value();
  saver.join();
  while (signal != 'w')
    ASSERT_EQ(::read(written[0], &signal, 1), 1) << "the import did not write";
  ASSERT_EQ(::write(go[1], &signal, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  for (const int handle : {written[0], written[1], go[0], go[1]})
    ::close(handle);
  hook.reset();
  ASSERT_NO_THROW(Manager().LoadPackageFromFile(file));
  Manager().ClearPackages();
  EXPECT_FALSE(rtl::FileJournalExists(file));
  TEntries entries;
  ASSERT_NO_THROW(entries = EntriesOfFile(file)) << "the package does not read whole";
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& AEntry) {
    return AEntry.first.ends_with("saved.txt") && AEntry.second == "the saved package";
  }));
  for (const auto& [name, content] : entries)
    EXPECT_FALSE(name.ends_with("import.txt")) << "the killed import stands";
}

// In a folder its user may write and enter but not list (mode 0333), which cannot be opened to be
// flushed, a package is changed and saved as anywhere: an import, a save, a save under another
// name and a new package's save each stand. As root, whom the folder's mode does not stop, a child
// process gives up root.
TEST_F(PackageFileDurability, APackageInAFolderItsUserCannotListIsChangedAndSaved) {
  const std::string folder = Scratch("drop"), file = folder + "/p.pak", other = folder + "/other.pak",
                    made = folder + "/new.pak";
  std::filesystem::create_directories(folder);
  Copy(MakeFile("owned"), file);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(FScratch.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), vtest::UnprivilegedUser, vtest::UnprivilegedUser), 0);
    ASSERT_EQ(::chown(file.c_str(), vtest::UnprivilegedUser, vtest::UnprivilegedUser), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0333), 0);
  const rtl::TScopeExit listable([&] { ::chmod(folder.c_str(), 0755); });
  // Exit codes: 0 every write stood; 3 the import raised, 4 the save, 5 the save under another
  // name, 6 the new package's save.
  const int code = vtest::RunInUnprivilegedChild([&] {
    int write = 3;
    try {
      rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* package = own->LoadPackageFromFile(file);
      rtl::TBytesStream text(rtl::TBytes(10, 'n'));
      package->GetGroup(4)->AddEmptyAsset("n.txt", false)->ImportFromStream("n.txt", &text, {});
      ++write;
      package->SaveToFile(file);
      ++write;
      package->SaveToFile(other);
      ++write;
      TVantrelAssetsPackage* fresh = own->AddEmptyPackage("new");
      AddStreamAsset(*fresh, 4, "m.txt", "made here");
      fresh->SaveToFile(made);
    } catch (const std::exception&) {
      return write;
    }
    return 0;
  });
  if (code == vtest::CouldNotDropRoot)
    GTEST_SKIP() << "running as root without the right to become another user";
  EXPECT_EQ(code, 0);
  ::chmod(folder.c_str(), 0755);
  for (const std::string& saved : {file, other}) {
    const TEntries entries = EntriesOfFile(saved);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& AEntry) {
      return AEntry.first.ends_with("n.txt");
    })) << saved;
  }
  const TEntries entries = EntriesOfFile(made);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& AEntry) {
    return AEntry.first.ends_with("m.txt") && AEntry.second == "made here";
  }));
}

// A whole package whose journal's name is taken by a file that stays: a third user's file in a
// folder every user may write to (mode 1777), or the owner's own journal in a folder that keeps it
// (mode 0555). The owner's open reads the package, looking at that file once (one line logged),
// and a change is refused saying who ends it; the remedy followed, the change goes through. (Needs
// root, to lay out files of three users; the owner is a child process.)
TEST_F(PackageFileDurability, AThirdUsersFileAtTheJournalsNameLeavesTheOwnersWholePackageReadable) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0)
    GTEST_SKIP() << "laying out files of other users needs root";
  constexpr uid_t Owner = vtest::UnprivilegedUser;
  ASSERT_EQ(::chmod(FScratch.c_str(), 0755), 0);
  struct TCase {
    const char* Name;
    uid_t JournalOwner;
    mode_t FolderMode;
    // What the open logs once, and what a change is told.
    const char* Logged;
    const char* ChangeSays;
    std::function<void(const std::string& AFolder, const std::string& AFile)> Remedy;
  };
  const std::vector<TCase> cases = {
      {"a third user's file, a folder of mode 1777", 4242, 01777, "decides nothing", "user 4242 or root can delete it",
       [&](const std::string&, const std::string& AFile) {
         // A deletion of the file by that user, as the refusal says.
         const std::string journal = rtl::FileJournalName(AFile);
         EXPECT_EQ(vtest::RunInUnprivilegedChild([&] { return ::unlink(journal.c_str()) == 0 ? 0 : 3; }, 4242), 0);
       }},
      {"the owner's journal, a folder that keeps it", Owner, 0555, "stays", "make that folder writable",
       [&](const std::string& AFolder, const std::string&) { ASSERT_EQ(::chmod(AFolder.c_str(), 0755), 0); }},
  };
  int index = 0;
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string folder = Scratch("shared-" + std::to_string(++index)), file = folder + "/p.pak";
    fs::create_directories(folder);
    Copy(MakeFile("owned"), file);
    const std::string journal = rtl::FileJournalName(file), before = Bytes(file);
    std::ofstream(journal).close();
    ASSERT_EQ(::chown(folder.c_str(), Owner, Owner), 0);
    ASSERT_EQ(::chown(file.c_str(), Owner, Owner), 0);
    ASSERT_EQ(::chown(journal.c_str(), test.JournalOwner, test.JournalOwner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), test.FolderMode), 0);
    const rtl::TScopeExit writable([&] { ::chmod(folder.c_str(), 0755); });
    // Exit codes: 0 all held, 3 the open refused, 4 not logged once, 5 the change not refused, 6 the
    // refusal not saying who ends it.
    const int code = vtest::RunInUnprivilegedChild([&] {
      vtest::TLogCapture log;
      rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* package = nullptr;
      try {
        package = own->LoadPackageFromFile(file);
        if (package->GetGroup(4)->FindAssetByFilename("a.txt", false) == nullptr)
          return 3;
      } catch (...) {
        return 3;
      }
      const auto lines = log.Lines();
      if (std::count_if(lines.begin(), lines.end(), [&](const std::string& ALine) {
            return ALine.find(test.Logged) != std::string::npos;
          }) != 1)
        return 4;
      try {
        rtl::TBytesStream text(rtl::TBytes(10, 'n'));
        package->GetGroup(4)->AddEmptyAsset("n.txt", false)->ImportFromStream("n.txt", &text, {});
        return 5;
      } catch (const rtl::Exception& error) {
        if (error.Message().find(file) == std::string::npos || error.Message().find(test.ChangeSays) == std::string::npos)
          return 6;
      }
      return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Bytes(file), before);
    EXPECT_TRUE(fs::exists(journal));
    test.Remedy(folder, file);
    // The remedy followed, the owner's change goes through.
    EXPECT_EQ(vtest::RunInUnprivilegedChild([&] {
                rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
                rtl::TBytesStream text(rtl::TBytes(10, 'n'));
                own->LoadPackageFromFile(file)->GetGroup(4)->AddEmptyAsset("n.txt", false)->ImportFromStream(
                    "n.txt", &text, {});
                return 0;
              }),
              0)
        << "the remedy did not end the refusal";
    EXPECT_FALSE(fs::exists(journal));
  }
}

} // namespace
