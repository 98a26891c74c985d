// One package file, two openers at once: two processes, two managers of one program on two
// threads, two managers in one thread. A change locks the file before it reads what it changes, so
// a second writer that read the package before waits for the first change and then works from the
// file as that change left it; a writer killed meanwhile is undone before the second reads. A
// reader never sees half a change, a view kept across operations notices another's change, and a
// program never waits for itself: it shares its own hold or is refused at once, saying so.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "assets_fixture.h"
#include "rtl/file_lock.h"
#include "rtl/journaled_file_stream.h"
#include "rtl/scope_exit.h"

using namespace vantrel;

namespace package_openers {
namespace {

using TEntries = std::map<std::string, std::string>;

// One byte through a pipe: "stopped", "go on", "loaded". Works between threads and processes.
class TSignal {
public:
  TSignal() {
    if (::pipe(FEnds) != 0)
      throw std::runtime_error("no pipe");
  }
  ~TSignal() {
    ::close(FEnds[0]);
    ::close(FEnds[1]);
  }
  void Give() const {
    const char byte = 1;
    (void)!::write(FEnds[1], &byte, 1);
  }
  bool Take() const {
    char byte = 0;
    return ::read(FEnds[0], &byte, 1) == 1;
  }
  // Whether a byte is there, without waiting for one.
  bool Given() const {
    const int flags = ::fcntl(FEnds[0], F_GETFL);
    ::fcntl(FEnds[0], F_SETFL, flags | O_NONBLOCK);
    char byte = 0;
    const bool given = ::read(FEnds[0], &byte, 1) == 1;
    ::fcntl(FEnds[0], F_SETFL, flags);
    return given;
  }
  TSignal(const TSignal&) = delete;
  TSignal& operator=(const TSignal&) = delete;

private:
  int FEnds[2];
};

// The first writer's thread (or process): the step hook stops only its change.
thread_local bool tFirstWriter = false;

bool HasEntry(const TEntries& AEntries, const std::string& AEnd, const std::string& AContent) {
  return std::any_of(AEntries.begin(), AEntries.end(), [&](const auto& AEntry) {
    return AEntry.first.ends_with(AEnd) && AEntry.second == AContent;
  });
}

bool HasEntryEnding(const TEntries& AEntries, const std::string& AEnd) {
  return std::any_of(AEntries.begin(), AEntries.end(),
                     [&](const auto& AEntry) { return AEntry.first.ends_with(AEnd); });
}

// The package's entry whose name ends with AEnd.
std::string EntryNamed(TVantrelAssetsPackage& APackage, const std::string& AEnd) {
  for (const std::string& name : APackage.GetArchive()->GetFileNames())
    if (name.ends_with(AEnd))
      return name;
  throw rtl::EArgumentException("no entry ends with " + AEnd);
}

class PackageOpeners : public vtest::TAssetsTest {
protected:
  void SetUp() override {
    vtest::TAssetsTest::SetUp();
    // A stopped first writer is waited for however slow the build; a refusal is never by timing.
    FOldWait = rtl::SetFileLockWait(std::chrono::seconds(120));
  }
  void TearDown() override {
    rtl::SetJournalStepHook(nullptr);
    rtl::SetFileLockWaitHook(nullptr);
    rtl::SetFileLockWait(FOldWait);
    vtest::TAssetsTest::TearDown();
  }

  // A package file holding a.txt, closed.
  std::string MakeFile(const std::string& AName) {
    TVantrelAssetsPackage* package = NewPackage(AName);
    AddStreamAsset(*package, 4, "a.txt", "the old text");
    const std::string file = Scratch(AName + ".pak");
    package->SaveToFile(file);
    Manager().ClearPackages();
    return file;
  }
  static TEntries EntriesOfFile(const std::string& AFile) {
    rtl::TFileStream stream(AFile, rtl::fmOpenRead);
    return EntriesOf(stream);
  }
  // The package at AFile opens in a manager of its own.
  static bool Opens(const std::string& AFile) {
    rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
    try {
      manager->LoadPackageFromFile(AFile);
      return true;
    } catch (const rtl::Exception& error) {
      ADD_FAILURE() << error.what();
      return false;
    }
  }
  static void Import(TVantrelAssetsPackage& APackage, const std::string& AName, const std::string& AText) {
    rtl::TBytesStream bytes(rtl::TBytes(AText.begin(), AText.end()));
    APackage.GetGroup(4)->AddEmptyAsset(AName, false)->ImportFromStream(AName, &bytes, {});
  }
  std::chrono::milliseconds FOldWait{};
};

// What the second opener does, on the package it loaded before the first change began.
struct TSecondOperation {
  const char* Name;
  std::function<void(TVantrelAssetsManager&, TVantrelAssetsPackage&, const std::string& AFile)> Run;
  // The operation shows in the file's entries.
  std::function<bool(const TEntries&)> Stood;
  // It puts another package in place of the file: the first change's entries go with the old one.
  bool Replaces;
};

const std::string FirstText = "the first writer's import";
const std::string SecondText = "the second writer's bytes";

std::vector<TSecondOperation> SecondOperations() {
  return {
      {"import",
       [](TVantrelAssetsManager&, TVantrelAssetsPackage& APackage, const std::string&) {
         rtl::TBytesStream bytes(rtl::TBytes(SecondText.begin(), SecondText.end()));
         APackage.GetGroup(4)->AddEmptyAsset("second.txt", false)->ImportFromStream("second.txt", &bytes, {});
       },
       [](const TEntries& AEntries) { return HasEntry(AEntries, "second.txt", SecondText); }, false},
      {"replace",
       [](TVantrelAssetsManager&, TVantrelAssetsPackage& APackage, const std::string&) {
         rtl::TBytesStream bytes(rtl::TBytes(SecondText.begin(), SecondText.end()));
         APackage.GetArchive()->ReplaceFromStream(bytes, "extra/second.bin");
       },
       [](const TEntries& AEntries) { return HasEntry(AEntries, "extra/second.bin", SecondText); }, false},
      {"delete",
       [](TVantrelAssetsManager&, TVantrelAssetsPackage& APackage, const std::string&) {
         APackage.GetArchive()->DeleteFile(EntryNamed(APackage, "/a.txt"));
       },
       [](const TEntries& AEntries) { return !HasEntryEnding(AEntries, "/a.txt"); }, false},
      {"save by name",
       [](TVantrelAssetsManager& AManager, TVantrelAssetsPackage&, const std::string& AFile) {
         TVantrelAssetsPackage* saved = AManager.AddEmptyPackage("saved");
         rtl::TBytesStream bytes(rtl::TBytes(SecondText.begin(), SecondText.end()));
         saved->GetAssetFromStream(4, "saved.txt", &bytes);
         saved->SaveToFile(AFile);
       },
       [](const TEntries& AEntries) { return HasEntry(AEntries, "saved.txt", SecondText); }, true},
  };
}

enum class TOpener { Process, Thread, SameThread };
const char* OpenerName(TOpener AOpener) {
  return AOpener == TOpener::Process  ? "two processes"
         : AOpener == TOpener::Thread ? "two threads"
                                      : "one thread";
}

} // namespace

// The first writer imports and is stopped inside its change (before its journal is made, or with
// the journal made and the file not yet written); the second, which loaded the package before that change
// began, then runs an operation. Another process or thread waits for the lock; the first goes on (or, a
// process, is killed) when the second is seen waiting; the second then works from the file as the first left
// it. In one thread the second is refused at once, saying this thread changes the file, and changes nothing.
// Every change reported done is in a package that opens; a refused one changed nothing.
TEST_F(PackageOpeners, ASecondWriterWorksFromTheFileTheFirstLeft) {
  // Stopped before its journal exists (its directory read, nothing on disk yet), or with its
  // journal made and the file about to be written.
  for (const rtl::TJournalStep stopAt : {rtl::TJournalStep::CreateJournal, rtl::TJournalStep::WriteFile})
    for (const TOpener opener : {TOpener::Process, TOpener::Thread, TOpener::SameThread}) {
      for (const bool killed : {false, true}) {
        if (killed && opener != TOpener::Process)
          continue;
        for (const TSecondOperation& second : SecondOperations()) {
          const std::string where = std::string(OpenerName(opener)) + ", first stopped before it " +
                                    rtl::JournalStepName(stopAt) + (killed ? " and killed" : "") +
                                    ", second: " + second.Name;
          SCOPED_TRACE(where);
          const std::string file = MakeFile("openers");
          rtl::TOwned<TVantrelAssetsManager> secondManager(rtl::New<TVantrelAssetsManager>(nullptr));
          TVantrelAssetsPackage* secondPackage = secondManager->LoadPackageFromFile(file);

          TSignal stopped, resume;
          bool stopOnce = true;
          std::string secondError;
          bool secondDone = false;
          const auto runSecond = [&] {
            try {
              second.Run(*secondManager, *secondPackage, file);
              secondDone = true;
            } catch (const rtl::Exception& error) {
              secondError = error.what();
            }
          };
          rtl::SetJournalStepHook([&](rtl::TJournalStep AStep, const std::string&) {
            if (!tFirstWriter || !stopOnce || AStep != stopAt)
              return;
            stopOnce = false;
            if (opener == TOpener::SameThread) {
              runSecond();
              return;
            }
            stopped.Give();
            resume.Take();
          });
          const auto runFirst = [&] {
            tFirstWriter = true;
            const rtl::TScopeExit unmark([] { tFirstWriter = false; });
            rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
            Import(*own->LoadPackageFromFile(file), "first.txt", FirstText);
          };

          bool firstDone = false;
          if (opener == TOpener::SameThread) {
            ASSERT_NO_THROW(runFirst());
            firstDone = true;
            EXPECT_FALSE(secondDone);
            EXPECT_NE(secondError.find("this thread"), std::string::npos) << secondError;
            EXPECT_NE(secondError.find(file), std::string::npos) << secondError;
          } else {
            pid_t child = -1;
            std::thread thread;
            if (opener == TOpener::Process) {
              child = ::fork();
              ASSERT_GE(child, 0);
              if (child == 0) {
                int code = 1;
                try {
                  runFirst();
                  code = 0;
                } catch (...) {
                }
                ::_exit(code);
              }
            } else {
              thread = std::thread([&] {
                try {
                  runFirst();
                  firstDone = true;
                } catch (...) {
                }
              });
            }
            ASSERT_TRUE(stopped.Take());
            bool released = false;
            const auto release = [&] {
              if (std::exchange(released, true))
                return;
              if (killed)
                ::kill(child, SIGKILL);
              else
                resume.Give();
            };
            rtl::SetFileLockWaitHook([&](const std::string&) { release(); });
            runSecond();
            rtl::SetFileLockWaitHook(nullptr);
            EXPECT_TRUE(released) << "the second writer did not wait for the first";
            release();
            if (opener == TOpener::Process) {
              int status = 0;
              ASSERT_EQ(::waitpid(child, &status, 0), child);
              firstDone = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            } else {
              thread.join();
            }
            EXPECT_TRUE(secondDone) << secondError;
            EXPECT_EQ(firstDone, !killed);
          }
          rtl::SetJournalStepHook(nullptr);
          secondManager.reset();

          ASSERT_TRUE(Opens(file));
          EXPECT_FALSE(rtl::FileJournalExists(file));
          const TEntries entries = EntriesOfFile(file);
          EXPECT_EQ(HasEntry(entries, "first.txt", FirstText), firstDone && !(secondDone && second.Replaces));
          EXPECT_EQ(second.Stood(entries), secondDone);
          rtl::TFile::Delete(file);
        }
      }
    }
}

// Two processes load the package, then import at the same moment; both imports stand, in a
// package that opens, round after round.
TEST_F(PackageOpeners, TwoImportsStartedTogetherBothStand) {
  const std::string file = MakeFile("together");
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TSignal loaded, go;
    pid_t children[2];
    for (int writer = 0; writer < 2; ++writer) {
      children[writer] = ::fork();
      ASSERT_GE(children[writer], 0);
      if (children[writer] == 0) {
        int code = 1;
        try {
          rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
          TVantrelAssetsPackage* package = own->LoadPackageFromFile(file);
          loaded.Give();
          go.Take();
          const std::string name = "w" + std::to_string(writer) + "r" + std::to_string(round) + ".txt";
          Import(*package, name, name + " bytes");
          code = 0;
        } catch (...) {
        }
        ::_exit(code);
      }
    }
    ASSERT_TRUE(loaded.Take() && loaded.Take());
    go.Give();
    go.Give();
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_TRUE(Opens(file));
    const TEntries entries = EntriesOfFile(file);
    for (int writer = 0; writer < 2; ++writer) {
      const std::string name = "w" + std::to_string(writer) + "r" + std::to_string(round) + ".txt";
      EXPECT_TRUE(HasEntry(entries, name, name + " bytes")) << name;
    }
  }
}

// A reader in another process reads the package's large entry over and over while this process
// renames the small asset before it again and again (each time its old payload is deleted and the
// bytes after it, the large entry among them, move down): each read sees the package before or
// after a change, never the large entry half moved, and none is refused.
TEST_F(PackageOpeners, AReaderBesideChangesReadsWholeEntries) {
  const std::string file = MakeFile("readers");
  // Bytes that do not compress, so the entry is as large in the file as in memory.
  std::string bulk(size_t{3} << 20, '\0');
  uint32_t state = 2463534242u;
  for (char& byte : bulk) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    byte = static_cast<char>(state);
  }
  {
    TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
    Import(*package, "bulk.txt", bulk);
    Manager().ClearPackages();
  }
  TSignal reading, stop;
  const pid_t parent = ::getpid();
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    int failures = 0;
    // Also ends when the test is gone: a failed assertion there never says stop.
    for (bool first = true; !stop.Given() && ::getppid() == parent; first = false) {
      try {
        TVantrelArchiveReferences references(nullptr);
        TVantrelArchiveReference& archive = *references.CreateArchiveByFilename(file);
        for (const std::string& name : archive.GetFileNames()) {
          if (!name.ends_with("/bulk.txt"))
            continue;
          rtl::TBytesStream content;
          rtl::TZipHeader header;
          archive.ReadToStream(name, &content, header);
          if (std::string(content.Bytes().begin(), content.Bytes().begin() + content.GetSize()) != bulk)
            throw rtl::EReadError("the large entry reads other bytes");
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "read failed: %s\n", error.what());
        ++failures;
      }
      if (first)
        reading.Give();
    }
    ::_exit(failures == 0 ? 0 : 1);
  }
  ASSERT_TRUE(reading.Take());
  TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
  std::string name = "a.txt";
  for (int round = 1; round <= 6; ++round) {
    const std::string next = "a" + std::to_string(round) + ".txt";
    rtl::TBytesStream bytes(rtl::TBytes(size_t{300000}, uint8_t('0' + round)));
    package->GetGroup(4)->FindAssetByFilename(name, false)->ImportFromStream(next, &bytes, {});
    name = next;
  }
  stop.Give();
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a read saw half a change or was refused";
}

// A view one manager keeps open across reads (a read scope) reads the entries after another
// manager of the same thread imported into the file: it notices the change and reads the
// directory afresh, and so it does after a save put another file at the name, or after its name,
// a link, was switched to another file.
// A stream that holds the first write into it until the test lets it go on: a read of an entry
// into it is then stopped inside the archive, holding whatever a read holds.
class TStoppingStream : public rtl::TStream {
public:
  TStoppingStream(const TSignal& AInside, const TSignal& AGoOn) : FInside(AInside), FGoOn(AGoOn) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (!FStopped) {
      FStopped = true;
      FInside.Give();
      FGoOn.Take();
    }
    FText.append(static_cast<const char*>(ABuffer), static_cast<size_t>(ACount));
    return ACount;
  }
  int64_t Seek(int64_t, rtl::TSeekOrigin) override { return 0; }
  const std::string& Text() const { return FText; }

private:
  const TSignal& FInside;
  const TSignal& FGoOn;
  bool FStopped = false;
  std::string FText;
};

// A read holds the file against changes for its length, the read that opens the file as a read
// inside a read scope that keeps the file open from an earlier read.
TEST_F(PackageOpeners, AChangeWaitsForAReadInsideTheFile) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "a read in a read scope, after another" : "a read");
    const std::string file = MakeFile(kept ? "kept-reading" : "reading");
    TSignal inside, goOn;
    std::string readText;
    std::thread reader([&] {
      TVantrelArchiveReferences references(nullptr);
      TVantrelArchiveReference& archive = *references.CreateArchiveByFilename(file);
      if (kept)
        archive.BeginRead();
      for (const std::string& name : archive.GetFileNames())
        if (name.ends_with("/a.txt")) {
          rtl::TZipHeader header;
          if (kept) {
            rtl::TBytesStream before;
            archive.ReadToStream(name, &before, header);
          }
          TStoppingStream content(inside, goOn);
          archive.ReadToStream(name, &content, header);
          readText = content.Text();
        }
      if (kept)
        archive.EndRead();
    });
    const rtl::TScopeExit joinReader([&] {
      goOn.Give();
      reader.join();
    });
    ASSERT_TRUE(inside.Take());
    // Which came first: the change waiting for a lock ('w'), or the change done ('d').
    std::mutex lock;
    std::condition_variable told;
    std::string events;
    const auto tell = [&](char AEvent) {
      const std::lock_guard guard(lock);
      events += AEvent;
      told.notify_all();
    };
    rtl::SetFileLockWaitHook([&](const std::string&) { tell('w'); });
    std::thread writer([&] {
      try {
        Import(*Manager().LoadPackageFromFile(file), "later.txt", "imported beside a read");
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
      tell('d');
    });
    {
      std::unique_lock guard(lock);
      told.wait(guard, [&] { return !events.empty(); });
      EXPECT_EQ(events[0], 'w') << "the change went on while a read was inside the file";
    }
    goOn.Give();
    writer.join();
    rtl::SetFileLockWaitHook(nullptr);
    EXPECT_EQ(readText, "the old text");
    EXPECT_TRUE(HasEntryEnding(EntriesOfFile(file), "later.txt"));
    Manager().ClearPackages();
  }
}

TEST_F(PackageOpeners, AKeptViewReadsEntriesAfterAnotherManagersChange) {
  const std::string file = MakeFile("kept");
  TVantrelArchiveReferences references(nullptr);
  const auto read = [&](TVantrelArchiveReference& AView, const std::string& AEnd) {
    for (const std::string& name : AView.GetFileNames())
      if (name.ends_with(AEnd)) {
        rtl::TBytesStream content;
        rtl::TZipHeader header;
        AView.ReadToStream(name, &content, header);
        return std::string(content.Bytes().begin(), content.Bytes().begin() + content.GetSize());
      }
    return std::string("(none)");
  };
  TVantrelArchiveReference& view = *references.CreateArchiveByFilename(file);
  view.BeginRead();
  const rtl::TScopeExit end([&] { view.EndRead(); });
  EXPECT_EQ(read(view, "/a.txt"), "the old text");
  Import(*Manager().LoadPackageFromFile(file), "later.txt", "imported by another manager");
  EXPECT_EQ(read(view, "/a.txt"), "the old text");
  EXPECT_EQ(read(view, "later.txt"), "imported by another manager");
  Manager().ClearPackages();
  TVantrelAssetsPackage* saved = NewPackage("saved");
  AddStreamAsset(*saved, 4, "saved.txt", "saved over it");
  saved->SaveToFile(file);
  EXPECT_EQ(read(view, "saved.txt"), "saved over it");
  EXPECT_EQ(read(view, "later.txt"), "(none)");

  // A name that is a link, switched to another package (as a deployment switches "current"): the
  // file the view holds open is untouched, and the view reads the file the name now leads to.
  const std::string current = Scratch("current.pak"), next = Scratch("next.pak");
  std::filesystem::create_symlink(file, current);
  TVantrelArchiveReference& linked = *references.CreateArchiveByFilename(current);
  linked.BeginRead();
  const rtl::TScopeExit endLinked([&] { linked.EndRead(); });
  EXPECT_EQ(read(linked, "saved.txt"), "saved over it");
  TVantrelAssetsPackage* other = NewPackage("other");
  AddStreamAsset(*other, 4, "other.txt", "put at the name");
  other->SaveToFile(Scratch("other.pak"));
  std::filesystem::create_symlink(Scratch("other.pak"), next);
  std::filesystem::rename(next, current);
  EXPECT_EQ(read(linked, "other.txt"), "put at the name");
  EXPECT_EQ(read(linked, "saved.txt"), "(none)");
}

// A package saved to another file inside its caller's change shares the lock the change holds:
// it neither waits for itself nor is refused, even with no wait allowed at all.
TEST_F(PackageOpeners, ASaveToAnotherFileInsideTheCallersChangeDoesNotWaitForIt) {
  const std::string file = MakeFile("nested");
  rtl::SetFileLockWait(std::chrono::milliseconds(0));
  TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
  {
    TVantrelArchiveReference::TChange change(package->GetArchive());
    AddStreamAsset(*package, 4, "inside.txt", "added inside the change");
    ASSERT_NO_THROW(package->SaveToFile(Scratch("copy.pak")));
    change.Commit();
  }
  Manager().ClearPackages();
  ASSERT_TRUE(Opens(Scratch("copy.pak")));
  EXPECT_TRUE(HasEntry(EntriesOfFile(Scratch("copy.pak")), "inside.txt", "added inside the change"));
  EXPECT_TRUE(HasEntry(EntriesOfFile(file), "inside.txt", "added inside the change"));
}

} // namespace package_openers
