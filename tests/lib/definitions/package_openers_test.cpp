// One package file, two openers at once: two processes, two managers of one program on two
// threads, two managers in one thread. A change locks the file before it reads what it changes, so
// a second writer that read the package before waits for the first change and then works from the
// file as that change left it; a writer killed meanwhile is undone before the second reads. A
// reader never sees half a change, a view kept across operations notices another's change, and a
// program never waits for itself: it shares its own hold or is refused at once, saying so. A change
// holds the file only while it touches it (never for its source's parse), and a package
// writes over no entry another program changed since it read it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "assets_fixture.h"
#include "rtl/file_lock.h"
#include "rtl/journaled_file_stream.h"
#include "rtl/scope_exit.h"
#include "rtl/zlib_streams.h"
#include "support/hook_scope.h"
#include "support/model_fixture.h"
#include "support/private_disks.h"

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

std::string Text(const rtl::TBytes& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

std::string ReadText(const std::string& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An asset's descriptor names AFilename.
bool Describes(const TEntries& AEntries, const std::string& AFilename) {
  return std::any_of(AEntries.begin(), AEntries.end(), [&](const auto& AEntry) {
    return AEntry.first.ends_with("/asset.json") && AEntry.second.find("\"" + AFilename + "\"") != std::string::npos;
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

// AText's bytes followed by four bytes that give them the CRC-32 of AOf. CRC-32 is linear: the
// register four zero bytes lead to is undone byte by byte from the one AOf leaves, and the four
// bytes are what turns AText's register into it; no search.
rtl::TBytes SameCRC(const std::string& AOf, const std::string& AText) {
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  const auto registerAfter = [&](const std::string& ABytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (const char byte : ABytes)
      c = table[(c ^ static_cast<uint8_t>(byte)) & 0xFF] ^ (c >> 8);
    return c;
  };
  uint32_t wanted = registerAfter(AOf);
  for (int i = 0; i < 4; ++i) {
    uint32_t k = 0;
    while (table[k] >> 24 != wanted >> 24)
      ++k;
    wanted = ((wanted ^ table[k]) << 8) | k;
  }
  const uint32_t forged = wanted ^ registerAfter(AText);
  rtl::TBytes bytes(AText.begin(), AText.end());
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<uint8_t>(forged >> (8 * i)));
  if (rtl::Crc32(0, bytes.data(), bytes.size()) != rtl::Crc32(0, AOf.data(), AOf.size()))
    throw std::logic_error("the forged CRC-32 differs");
  return bytes;
}

class PackageOpeners : public vtest::TAssetsTest {
protected:
  void SetUp() override {
    vtest::TAssetsTest::SetUp();
    // A stopped first writer is waited for however slow the build; a refusal is never by timing.
    FOldWait = rtl::SetFileLockWait(std::chrono::seconds(120));
  }
  void TearDown() override {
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
          vtest::TStepHookScope stepHook([&](rtl::TJournalStep AStep, const std::string&) {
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
            {
              const vtest::TWaitHookScope waitHook([&](const std::string&) { release(); });
              runSecond();
            }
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
          stepHook.Set(nullptr);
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

// A writer in a child process, or in a thread of this one where it need not be stopped or killed
// (it costs less). It tells the test through its own pipe 's' when it stops before the step its
// stop point picks (it then waits for the test to let it go on, or to kill it) and 'w' when it
// waits for another change's lock; the pipe ends when the writer does. It ends done, refused (the
// message left in its error file), or killed.
class TRunningWriter {
public:
  using TStopPoint = std::function<bool(rtl::TJournalStep, int AStep)>;
  TRunningWriter(const std::function<void()>& AChange, const TStopPoint& AStopPoint, const std::string& AErrorFile,
          bool AInThread = false) {
    if (::pipe(FEvents) != 0 || ::pipe(FResume) != 0)
      throw std::runtime_error("no pipe");
    const auto run = [AChange, AErrorFile] {
      try {
        AChange();
        return 0;
      } catch (const std::exception& error) {
        std::ofstream(AErrorFile) << error.what();
        return 1;
      }
    };
    if (AInThread) {
      FWaitHook.emplace([this](const std::string&) { Tell('w'); });
      FThread = std::thread([this, run] {
        FStatus = run() << 8;
        ::close(std::exchange(FEvents[1], -1));
      });
      return;
    }
    FChild = ::fork();
    if (FChild < 0)
      throw std::runtime_error("no child");
    if (FChild == 0) {
      int step = 0;
      rtl::SetJournalStepHook([&](rtl::TJournalStep AStep, const std::string&) {
        if (!AStopPoint || !AStopPoint(AStep, ++step))
          return;
        Tell('s');
        char byte = 0;
        if (::read(FResume[0], &byte, 1) != 1)
          ::_exit(3);
      });
      rtl::SetFileLockWaitHook([&](const std::string&) { Tell('w'); });
      ::_exit(run());
    }
    ::close(std::exchange(FEvents[1], -1));
  }
  ~TRunningWriter() {
    if (FChild > 0 && FStatus < 0)
      ::kill(FChild, SIGKILL);
    End();
    FWaitHook.reset();
    for (const int end : {FEvents[0], FEvents[1], FResume[0], FResume[1]})
      if (end >= 0)
        ::close(end);
  }
  // The writer's next word, or 0 once it has ended.
  char Next() const {
    char event = 0;
    return ::read(FEvents[0], &event, 1) == 1 ? event : 0;
  }
  void Resume() const {
    const char byte = 1;
    (void)!::write(FResume[1], &byte, 1);
  }
  void Kill() const {
    if (FChild > 0)
      ::kill(FChild, SIGKILL);
  }
  // Waits for the writer's end: whether its change ended (neither refused nor killed).
  bool End() {
    if (FThread.joinable())
      FThread.join();
    else if (FChild > 0 && FStatus < 0 && ::waitpid(FChild, &FStatus, 0) != FChild)
      FStatus = 0x7f;
    return WIFEXITED(FStatus) && WEXITSTATUS(FStatus) == 0;
  }
  bool Refused() { return !End() && WIFEXITED(FStatus) && WEXITSTATUS(FStatus) == 1; }
  TRunningWriter(const TRunningWriter&) = delete;
  TRunningWriter& operator=(const TRunningWriter&) = delete;

private:
  void Tell(char AEvent) const { (void)!::write(FEvents[1], &AEvent, 1); }
  int FEvents[2], FResume[2];
  pid_t FChild = -1;
  std::thread FThread;
  // A writer in a thread tells when it waits; its end puts back the hook it found.
  std::optional<vtest::TWaitHookScope> FWaitHook;
  int FStatus = -1;
};

// Writer A, in a process of its own, is stopped before each step of its change in turn: between a
// re-import's commit and the cut of the old entries' bytes, and between a save's rename and its
// removal of the journal, among them. Writer B, from a view of the package loaded before A began,
// then changes the package every way there is. When B waits for A's lock, A goes on (or is killed);
// else A goes on once B ended. In some rows B is itself killed inside its change once A went on.
// Then: the package opens and every entry reads back with its CRC; every change reported done is
// there, unless a save that came after it put another package at the name; a refused writer was
// told so naming the file.
TEST_F(PackageOpeners, WritersMeetingAtEveryStepLoseNoChangeReportedDone) {
  namespace fs = std::filesystem;
  // The package: a.txt and c.txt (miscellaneous), sky.png (texture), in that order in the file.
  const std::string made = Scratch("made.pak");
  {
    TVantrelAssetsPackage* package = NewPackage("met");
    AddStreamAsset(*package, 4, "a.txt", "the old text");
    AddStreamAsset(*package, 4, "c.txt", "the text B deletes");
    rtl::TBytesStream png(PictureBytes(4, 3, 0xFF336699));
    package->GetGroup(1)->AddEmptyAsset("sky.png", false)->ImportFromStream("sky.png", &png, {});
    package->SaveToFile(made);
    Manager().ClearPackages();
  }
  const std::string grass = Text(PictureBytes(8, 8, 0xFF00AA00));
  const std::string savedByA = "another package A saves to the name", savedByB = "another package B saves to the name";
  const auto saveAnother = [](const std::string& AFile, const std::string& AText) {
    rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* saved = own->AddEmptyPackage("saved");
    rtl::TBytesStream bytes(rtl::TBytes(AText.begin(), AText.end()));
    saved->GetAssetFromStream(4, "saved.txt", &bytes);
    saved->SaveToFile(AFile);
  };
  struct TWriter {
    const char* Name;
    std::function<void(TVantrelAssetsPackage& AView, const std::string& AFile)> Run;
    // The change shows in the package's entries (nil: nothing of it shows in them).
    std::function<bool(const TEntries&)> Stood;
    // It puts another package at the name.
    bool Replaces = false;
  };
  const std::vector<TWriter> firsts = {
      {"A re-imports a.txt under a new name (its commit deletes the old entry, then its bytes are cut)",
       [&](TVantrelAssetsPackage&, const std::string& AFile) {
         rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
         rtl::TBytesStream bytes(rtl::TBytes(FirstText.begin(), FirstText.end()));
         own->LoadPackageFromFile(AFile)->GetGroup(4)->FindAssetByFilename("a.txt", false)->ImportFromStream(
             "first.txt", &bytes, {});
       },
       // The asset's descriptor names the new payload, not only the payload's entry stands.
       [&](const TEntries& AEntries) { return HasEntry(AEntries, "first.txt", FirstText) && Describes(AEntries, "first.txt"); }},
      {"A saves another package to the name",
       [&](TVantrelAssetsPackage&, const std::string& AFile) { saveAnother(AFile, savedByA); },
       [&](const TEntries& AEntries) { return HasEntry(AEntries, "saved.txt", savedByA); }, true},
  };
  const std::vector<TWriter> seconds = {
      {"B re-imports c.txt under a new name (its commit deletes the old entry, its cut moves the later bytes)",
       [](TVantrelAssetsPackage& AView, const std::string&) {
         rtl::TBytesStream bytes(rtl::TBytes(SecondText.begin(), SecondText.end()));
         AView.GetGroup(4)->FindAssetByFilename("c.txt", false)->ImportFromStream("second.txt", &bytes, {});
       },
       [](const TEntries& AEntries) { return HasEntry(AEntries, "second.txt", SecondText); }},
      {"B re-imports a.txt under a new name (from the view it read before A's change of that asset)",
       [](TVantrelAssetsPackage& AView, const std::string&) {
         rtl::TBytesStream bytes(rtl::TBytes(SecondText.begin(), SecondText.end()));
         AView.GetGroup(4)->FindAssetByFilename("a.txt", false)->ImportFromStream("third.txt", &bytes, {});
       },
       [](const TEntries& AEntries) { return HasEntry(AEntries, "third.txt", SecondText) && Describes(AEntries, "third.txt"); }},
      {"B imports a texture",
       [&](TVantrelAssetsPackage& AView, const std::string&) {
         rtl::TBytesStream png(rtl::TBytes(grass.begin(), grass.end()));
         AView.GetGroup(1)->AddEmptyAsset("grass.png", false)->ImportFromStream("grass.png", &png, {});
       },
       // A new picture's asset names it (its pixels need not be stored as they came).
       [&](const TEntries& AEntries) {
         return std::any_of(AEntries.begin(), AEntries.end(), [](const auto& AEntry) {
           return AEntry.first.ends_with("/asset.json") && AEntry.second.find("grass.png") != std::string::npos;
         });
       }},
      {"B deletes an entry",
       [](TVantrelAssetsPackage& AView, const std::string&) {
         // Nothing where another package was put at the name meanwhile.
         for (const std::string& name : AView.GetArchive()->GetFileNames())
           if (name.ends_with("/c.txt"))
             AView.GetArchive()->DeleteFile(name);
       },
       [](const TEntries& AEntries) { return !HasEntryEnding(AEntries, "/c.txt"); }},
      {"B saves its view by its name",
       [](TVantrelAssetsPackage& AView, const std::string& AFile) { AView.SaveToFile(AFile); }, nullptr},
      {"B saves another package to the name",
       [&](TVantrelAssetsPackage&, const std::string& AFile) { saveAnother(AFile, savedByB); },
       [&](const TEntries& AEntries) { return HasEntry(AEntries, "saved.txt", savedByB); }, true},
  };
  // How a row ends: A goes on, or is killed, when B waits for it or has ended; or B is stopped
  // inside its change (at its first step where the file no longer reads whole, so that only its
  // journal can put it back), A goes on, and B is killed there.
  enum class TEnd { AGoesOn, AKilled, BKilledInside };
  const std::string file = Scratch("met.pak"), errorA = Scratch("a-error.txt"), errorB = Scratch("b-error.txt");

  for (const TWriter& first : firsts) {
    // A's steps, from a run of its own.
    std::vector<rtl::TJournalStep> steps;
    fs::copy_file(made, file, fs::copy_options::overwrite_existing);
    {
      const vtest::TStepHookScope stepHook([&](rtl::TJournalStep AStep, const std::string&) { steps.push_back(AStep); });
      first.Run(*Manager().LoadPackageFromFile(file), file);
      Manager().ClearPackages();
    }
    const int replacedAt = first.Replaces ? static_cast<int>(std::find(steps.begin(), steps.end(), rtl::TJournalStep::ReplaceFile) - steps.begin()) + 1 : 0;
    ASSERT_GE(steps.size(), 2u) << first.Name;
    for (int stop = 1; stop <= static_cast<int>(steps.size()); ++stop)
      for (const TWriter& second : seconds)
        for (const TEnd end : {TEnd::AGoesOn, TEnd::AKilled, TEnd::BKilledInside}) {
          // B killed inside its change needs a change of B's that writes the file in place; A killed,
          // and B killed, are tried beside B's stream import.
          if ((end == TEnd::BKilledInside && second.Replaces) ||
              (end != TEnd::AGoesOn && second.Name != seconds.front().Name))
            continue;
          const std::string where = std::string(first.Name) + ", stopped before step " + std::to_string(stop) +
                                    " (" + rtl::JournalStepName(steps[stop - 1]) + "); " + second.Name +
                                    (end == TEnd::AKilled         ? "; A killed"
                                     : end == TEnd::BKilledInside ? "; B killed inside its change once A went on"
                                                                  : "");
          SCOPED_TRACE(where);
          fs::copy_file(made, file, fs::copy_options::overwrite_existing);
          fs::remove(rtl::FileJournalName(file));
          fs::remove(errorA);
          fs::remove(errorB);
          rtl::TOwned<TVantrelAssetsManager> viewManager(rtl::New<TVantrelAssetsManager>(nullptr));
          TVantrelAssetsPackage* view = viewManager->LoadPackageFromFile(file);

          TRunningWriter a([&] { first.Run(*view, file); },
                           [stop](rtl::TJournalStep, int AStep) { return AStep == stop; }, errorA);
          // A stopped; or its change ended before, a step short of the run above.
          const bool stopped = a.Next() == 's';
          bool released = !stopped, bWaited = false;
          const auto release = [&] {
            if (std::exchange(released, true))
              return;
            end == TEnd::AKilled ? a.Kill() : a.Resume();
          };
          TRunningWriter b(
              [&] { second.Run(*view, file); },
              [&, stopped = false](rtl::TJournalStep, int) mutable {
                return !stopped && !ReadsWhole(ReadText(file)) && (stopped = true);
              },
              errorB, end != TEnd::BKilledInside);
          for (char event; (event = b.Next()) != 0;) {
            if (event == 'w') {
              bWaited = true;
              release();
            } else if (event == 's') {
              release();
              // A may wait for the lock B holds: B dies then, as it would anyway.
              for (char word; (word = a.Next()) != 0 && word != 'w';) {
              }
              b.Kill();
            }
          }
          release();
          while (a.Next() != 0) {
          }
          const bool aDone = a.End(), bDone = b.End();
          viewManager.reset();

          // Opens says why when it does not.
          if (!Opens(file))
            continue;
          EXPECT_FALSE(rtl::FileJournalExists(file));
          const TEntries entries = EntriesOfFile(file);
          EXPECT_TRUE(ReadsWhole(ReadText(file))) << "an entry does not read back with its CRC";
          // A save that put another package at the name after a change ended takes that change with it.
          const bool bBeforeA = stop <= replacedAt && !bWaited && end != TEnd::BKilledInside;
          if (aDone && !(second.Replaces && bDone)) {
            EXPECT_TRUE(first.Stood(entries)) << "A's change, reported done, is lost";
          }
          if (bDone && second.Stood && !(first.Replaces && aDone && bBeforeA)) {
            EXPECT_TRUE(second.Stood(entries)) << "B's change, reported done, is lost";
          }
          for (const auto& [who, refused, error] : {std::tuple{"A", a.Refused(), errorA}, std::tuple{"B", b.Refused(), errorB}})
            if (refused) {
              const std::string message = ReadText(error);
              EXPECT_NE(message.find(file), std::string::npos) << who << "'s refusal names no file: " << message;
            }
          if (end == TEnd::BKilledInside) {
            EXPECT_FALSE(bDone);
            EXPECT_FALSE(second.Stood(entries)) << "B's change, killed, stands";
          }
        }
  }
}

// This program holds a package whose file another program deleted, every entry and picture of it
// read, and imports a new asset, which writes the package whole at the name. Beside it a writer in
// another process changes the package at the name back to back (imports, each into the file as it
// then stands), or saves a new package there again and again. They meet at every step of either:
// the other writer stopped before each step of its first change, this program's import then
// waiting for it (or the other never stopped); or this program's rewrite stopped before each of its
// steps, the other writer then starting and waiting for it. Then: the package opens and every
// entry reads back with its CRC; each of the other writer's changes reported done is there (of its
// saves, the last); this program's import, reported done, is there unless a later save put another
// package at the name; of the package this program held, the file has every asset (the rewrite)
// or none (the import went into the other writer's new package, as into any file another program
// made; never where the rewrite made the file first), never a part, and a fresh program draws its
// picture; a refused import names the file and leaves nothing of its own.
TEST_F(PackageOpeners, AGoneFilesRewriteBesideAnotherWriterLosesNothingReportedDone) {
  namespace fs = std::filesystem;
  const std::string made = Scratch("made.pak");
  {
    TVantrelAssetsPackage* package = NewPackage("gone");
    AddStreamAsset(*package, 4, "a.txt", "the old text");
    rtl::TBytesStream png(PictureBytes(4, 3, 0xFF336699));
    package->GetGroup(1)->AddEmptyAsset("sky.png", false)->ImportFromStream("sky.png", &png, {});
    package->SaveToFile(made);
    Manager().ClearPackages();
  }
  const std::string file = Scratch("gone.pak"), reported = Scratch("reported.txt"),
                    error = Scratch("error.txt");
  const std::string mine = "this program's import";
  // An editor of its own loads the package and reads every entry and picture; then the file goes.
  const auto holdGone = [&](rtl::TOwned<TVantrelAssetsManager>& AEditor) {
    fs::copy_file(made, file, fs::copy_options::overwrite_existing);
    fs::remove(rtl::FileJournalName(file));
    AEditor.reset(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* held = AEditor->LoadPackageFromFile(file);
    for (const std::string& entry : held->GetArchive()->GetFileNames()) {
      rtl::TBytesStream content;
      rtl::TZipHeader header;
      held->GetArchive()->ReadToStream(entry, &content, header);
    }
    EXPECT_NE(static_cast<TVantrelTextureAsset*>(held->GetGroup(1)->FindAssetByFilename("sky.png", false))
                  ->Bitmap(),
              nullptr);
    fs::remove(file);
    return held;
  };
  // The steps of the rewrite, alone.
  int rewriteSteps = 0;
  {
    rtl::TOwned<TVantrelAssetsManager> editor;
    TVantrelAssetsPackage* held = holdGone(editor);
    const vtest::TStepHookScope stepHook([&](rtl::TJournalStep, const std::string&) { ++rewriteSteps; });
    Import(*held, "mine.txt", mine);
  }
  ASSERT_GE(rewriteSteps, 2);
  constexpr int Changes = 5;
  const auto otherName = [](int AChange) { return "other" + std::to_string(AChange) + ".txt"; };
  const auto otherText = [](int AChange) { return "the other writer's change " + std::to_string(AChange); };
  struct TOther {
    const char* Name;
    // Its AChange-th change of the package at AFile, in a manager of its own.
    std::function<void(const std::string& AFile, int AChange)> Run;
    // Each change puts another package at the name.
    bool Replaces;
  };
  const std::vector<TOther> others = {
      {"another process imports into the package at the name again and again",
       [&](const std::string& AFile, int AChange) {
         rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
         Import(*own->LoadPackageFromFile(AFile), otherName(AChange), otherText(AChange));
       },
       false},
      {"another process saves a new package at the name again and again",
       [&](const std::string& AFile, int AChange) {
         rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
         TVantrelAssetsPackage* saved = own->AddEmptyPackage("saved");
         AddStreamAsset(*saved, 4, otherName(AChange), otherText(AChange));
         saved->SaveToFile(AFile);
       },
       true},
  };
  for (const TOther& other : others) {
    // The steps of its first change, made where no file is at the name.
    int otherSteps = 0;
    fs::remove(file);
    {
      const vtest::TStepHookScope stepHook([&](rtl::TJournalStep, const std::string&) { ++otherSteps; });
      other.Run(file, 1);
    }
    ASSERT_GE(otherSteps, 2) << other.Name;
    for (const bool rewriteStopped : {false, true})
      for (int stop = rewriteStopped ? 1 : 0; stop <= (rewriteStopped ? rewriteSteps : otherSteps); ++stop) {
        SCOPED_TRACE(std::string(other.Name) +
                     (rewriteStopped ? ", the rewrite stopped before its step " + std::to_string(stop) +
                                           " of " + std::to_string(rewriteSteps)
                      : stop == 0 ? ", never stopped"
                                  : ", stopped before step " + std::to_string(stop) + " of " +
                                        std::to_string(otherSteps) + " of its first change"));
        fs::remove(reported);
        fs::remove(error);
        rtl::TOwned<TVantrelAssetsManager> editor;
        TVantrelAssetsPackage* held = holdGone(editor);
        // Started before this program's change opens a file, so that it inherits no lock of it.
        TSignal go;
        TRunningWriter writer(
            [&] {
              if (rewriteStopped && !go.Take())
                return;
              for (int change = 1; change <= Changes; ++change) {
                other.Run(file, change);
                std::ofstream(reported, std::ios::app) << change << "\n";
              }
            },
            [&](rtl::TJournalStep, int AStep) { return !rewriteStopped && AStep == stop; }, error);
        bool released = true;
        if (!rewriteStopped && stop > 0) {
          char event = 0;
          while ((event = writer.Next()) != 0 && event != 's') {
          }
          released = event != 's';
        }
        const auto release = [&] {
          if (!std::exchange(released, true))
            writer.Resume();
        };
        // The rewrite stopped: the other writer starts, and the rewrite goes on once it waits.
        bool started = !rewriteStopped, otherWaited = false;
        int step = 0;
        vtest::TStepHookScope stepHook([&](rtl::TJournalStep, const std::string&) {
          if (!rewriteStopped || ++step != stop)
            return;
          started = true;
          go.Give();
          for (char event; !otherWaited && (event = writer.Next()) != 0;)
            otherWaited = event == 'w';
        });
        bool mineDone = false;
        std::string mineError;
        {
          const vtest::TWaitHookScope waitHook([&](const std::string&) { release(); });
          try {
            Import(*held, "mine.txt", mine);
            mineDone = true;
          } catch (const rtl::Exception& refusal) {
            mineError = refusal.Message();
          }
        }
        stepHook.Set(nullptr);
        if (!started)
          go.Give();
        release();
        while (writer.Next() != 0) {
        }
        EXPECT_TRUE(writer.End()) << "the other writer did not end its changes: " << ReadText(error);
        editor.reset();
        if (rewriteStopped && started) {
          EXPECT_TRUE(otherWaited) << "the other writer did not meet the rewrite";
        }

        // Opens says why when it does not.
        if (!Opens(file))
          continue;
        EXPECT_FALSE(rtl::FileJournalExists(file));
        EXPECT_TRUE(ReadsWhole(ReadText(file))) << "an entry does not read back with its CRC";
        const TEntries entries = EntriesOfFile(file);
        std::vector<int> done;
        {
          std::ifstream in(reported);
          for (int change = 0; in >> change;)
            done.push_back(change);
        }
        for (const int change : done)
          if (!other.Replaces || change == done.back()) {
            EXPECT_TRUE(HasEntry(entries, otherName(change), otherText(change)))
                << "the other writer's change " << change << ", reported done, is lost";
          }
        const bool text = HasEntry(entries, "a.txt", "the old text"), picture = Describes(entries, "sky.png");
        EXPECT_EQ(text, picture) << "the file holds a part of the package this program held";
        if (picture) {
          rtl::TOwned<TVantrelAssetsManager> fresh(rtl::New<TVantrelAssetsManager>(nullptr));
          auto* sky = static_cast<TVantrelTextureAsset*>(
              fresh->LoadPackageFromFile(file)->GetGroup(1)->FindAssetByFilename("sky.png", false));
          EXPECT_TRUE(sky && sky->Bitmap()) << "a fresh program cannot draw the package's picture";
        }
        if (mineDone && !other.Replaces) {
          EXPECT_TRUE(HasEntry(entries, "mine.txt", mine)) << "this program's import, reported done, is lost";
          // The rewrite made the file before the other writer began: the package is there whole.
          if (rewriteStopped) {
            EXPECT_TRUE(picture) << "the rewrite, reported done, left the package it held out";
          }
        }
        if (!mineDone) {
          EXPECT_NE(mineError.find(file), std::string::npos) << mineError;
          EXPECT_FALSE(HasEntryEnding(entries, "mine.txt")) << mineError;
        }
      }
  }
}

// A change that dies between a reader's recovery and its shared lock leaves a journal the reader
// looks at again: the change held the package with no journal yet when the reader's recovery
// looked, and is killed, the package no longer reading whole, while the reader waits for its lock.
// The read then opens the package as it was, and the journal is gone.
TEST_F(PackageOpeners, AJournalLeftBetweenAReadersRecoveryAndItsLockIsLookedAtAgain) {
  const std::string file = MakeFile("between");
  const TEntries old = EntriesOfFile(file);
  TRunningWriter writer(
      [&] {
        rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
        Import(*own->LoadPackageFromFile(file), "later.txt", "imported, then killed");
      },
      [&, stops = 0](rtl::TJournalStep AStep, int) mutable {
        if (stops == 0 && AStep == rtl::TJournalStep::CreateJournal)
          return ++stops > 0;
        return stops == 1 && !ReadsWhole(ReadText(file)) && ++stops > 0;
      },
      Scratch("writer-error.txt"));
  ASSERT_EQ(writer.Next(), 's');
  ASSERT_FALSE(rtl::FileJournalExists(file));
  bool killed = false;
  std::optional<vtest::TWaitHookScope> waitHook(std::in_place, [&](const std::string&) {
    if (std::exchange(killed, true))
      return;
    writer.Resume();
    if (writer.Next() == 's')
      writer.Kill();
    writer.End();
  });
  try {
    rtl::TOwned<TVantrelAssetsManager> reader(rtl::New<TVantrelAssetsManager>(nullptr));
    EXPECT_NE(reader->LoadPackageFromFile(file)->GetGroup(4)->FindAssetByFilename("a.txt", false), nullptr);
  } catch (const rtl::Exception& error) {
    ADD_FAILURE() << "the read failed: " << error.Message();
  }
  waitHook.reset();
  EXPECT_TRUE(killed) << "the read did not wait for the change";
  EXPECT_FALSE(rtl::FileJournalExists(file));
  EXPECT_TRUE(EntriesOfFile(file) == old) << "the package is not as it was";
}

// A model import reads and parses its source before its change takes the package: stopped while
// it reads the source, it lets another process read the package without waiting.
TEST_F(PackageOpeners, AModelImportReadingItsSourceLetsAnotherProcessRead) {
  const std::string file = MakeFile("parsing");
  // A source that stops at its first read until the test lets it go on.
  class TStoppingSource : public rtl::TStream {
  public:
    TStoppingSource(const rtl::TBytes& ABytes, const TSignal& AInside, const TSignal& AGoOn)
        : FBytes(ABytes), FInside(AInside), FGoOn(AGoOn) {}
    int64_t Read(void* ABuffer, int64_t ACount) override {
      if (!std::exchange(FStopped, true)) {
        FInside.Give();
        FGoOn.Take();
      }
      return FBytes.Read(ABuffer, ACount);
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t AOffset, rtl::TSeekOrigin AOrigin) override { return FBytes.Seek(AOffset, AOrigin); }

  private:
    rtl::TBytesStream FBytes;
    const TSignal& FInside;
    const TSignal& FGoOn;
    bool FStopped = false;
  };
  TSignal inside, goOn;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    try {
      TStoppingSource source(vtest::CompactV3DOf(*vtest::MakeFixtureModel()), inside, goOn);
      rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
      own->LoadPackageFromFile(file)->GetGroup(0)->AddEmptyAsset("hull.v3d", false)->ImportFromStream("hull.v3d", &source, {});
      code = 0;
    } catch (...) {
    }
    ::_exit(code);
  }
  ASSERT_TRUE(inside.Take());
  bool waited = false;
  std::optional<vtest::TWaitHookScope> waitHook(std::in_place, [&](const std::string&) {
    if (!std::exchange(waited, true))
      goOn.Give();
  });
  try {
    rtl::TOwned<TVantrelAssetsManager> reader(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = reader->LoadPackageFromFile(file);
    EXPECT_NE(package->GetGroup(4)->FindAssetByFilename("a.txt", false), nullptr);
    for (const std::string& entry : package->GetArchive()->GetFileNames()) {
      rtl::TBytesStream content;
      rtl::TZipHeader header;
      package->GetArchive()->ReadToStream(entry, &content, header);
    }
  } catch (const rtl::Exception& error) {
    ADD_FAILURE() << "the read was refused: " << error.Message();
  }
  waitHook.reset();
  EXPECT_FALSE(waited) << "the read waited for an import that was still reading its source";
  if (!waited)
    goOn.Give();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the import failed";
  EXPECT_TRUE(HasEntryEnding(EntriesOfFile(file), "hull.v3d"));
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
    std::optional<vtest::TWaitHookScope> waitHook(std::in_place, [&](const std::string&) { tell('w'); });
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
    waitHook.reset();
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

// A save under a name that only spells the package's own file otherwise (a linked folder, ".",
// "..", doubled slashes, a symbolic link to the file) copies nothing: the package's file stays the
// one it holds. Any other name gets a copy of its own, another hard link of the file too: that
// name then holds the package as saved, and the package's later import leaves it so.
TEST_F(PackageOpeners, ASaveUnderAnotherNameCopiesOnlyIntoAnotherFile) {
  namespace fs = std::filesystem;
  const std::string folder = Scratch("saved");
  fs::create_directories(folder + "/sub");
  fs::create_directory_symlink(folder, Scratch("linked"));
  const std::string file = folder + "/p.pak";
  const auto inode = [](const std::string& AName) {
    struct stat status = {};
    return ::stat(AName.c_str(), &status) == 0 ? std::make_pair(status.st_ino, status.st_nlink)
                                               : std::make_pair(ino_t(0), nlink_t(0));
  };
  struct TRow {
    const char* Name;
    std::string Target;
    bool Own;
  };
  const TRow rows[] = {{"the name through \".\"", folder + "/./p.pak", true},
                       {"the name through \"..\"", folder + "/sub/../p.pak", true},
                       {"doubled slashes", folder + "//p.pak", true},
                       {"a linked folder", Scratch("linked") + "/p.pak", true},
                       {"a symbolic link to the file", folder + "/alias.pak", true},
                       {"another hard link of the file", folder + "/backup.pak", false}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string made = MakeFile("saved/p");
    ASSERT_EQ(made, file);
    if (row.Target == folder + "/alias.pak")
      fs::create_symlink("p.pak", row.Target);
    if (row.Target == folder + "/backup.pak")
      fs::create_hard_link(file, row.Target);
    const auto [own, links] = inode(file);
    TVantrelAssetsPackage* package = Manager().LoadPackageFromFile(file);
    AddStreamAsset(*package, 4, "b.txt", "before the save");
    package->SaveToFile(row.Target);
    const TEntries saved = EntriesOfFile(file);
    EXPECT_EQ(inode(file).first, own) << "the package's own file was replaced";
    AddStreamAsset(*package, 4, "c.txt", "after the save");
    Manager().ClearPackages();
    if (row.Own) {
      EXPECT_EQ(inode(row.Target), std::make_pair(own, links));
    } else {
      EXPECT_NE(inode(row.Target).first, own) << "the name still leads to the package's file";
      EXPECT_EQ(inode(file).second, nlink_t(1));
      EXPECT_EQ(EntriesOfFile(row.Target), saved) << "the copy is not the package as saved";
      EXPECT_TRUE(HasEntry(EntriesOfFile(file), "c.txt", "after the save"));
    }
    for (const std::string& name : {file, folder + "/alias.pak", folder + "/backup.pak"})
      fs::remove(name);
  }
}

// Two files on two disks may have one inode number: a save to the other disk's file copies the
// package there. (Two fresh tmpfs disks number their files alike when the same steps make them; a
// child process mounts them in its scratch folder, in a mount namespace of its own.)
TEST_F(PackageOpeners, ASaveToAFileOfAnotherDiskWithTheSameInodeNumberCopies) {
  const std::string one = Scratch("one"), two = Scratch("two");
  // Exit codes: 0 copied, 3 the disks numbered their files apart, 4 the target kept its bytes.
  const int code = vtest::RunWithPrivateDisks({{one, "size=1m"}, {two, "size=1m"}}, [&] {
    const std::string mine = one + "/p.pak", other = two + "/p.pak";
    for (const std::string& name : {mine, other}) {
      TVantrelAssetsPackage* made = NewPackage("made");
      AddStreamAsset(*made, 4, "a.txt", name);
      made->SaveToFile(name);
      Manager().ClearPackages();
    }
    struct stat mineStatus = {};
    struct stat otherStatus = {};
    if (::stat(mine.c_str(), &mineStatus) != 0 || ::stat(other.c_str(), &otherStatus) != 0 ||
        mineStatus.st_ino != otherStatus.st_ino || mineStatus.st_dev == otherStatus.st_dev)
      return 3;
    Manager().LoadPackageFromFile(mine)->SaveToFile(other);
    Manager().ClearPackages();
    return EntriesOfFile(other) == EntriesOfFile(mine) ? 0 : 4;
  });
  if (code == vtest::CouldNotMount)
    GTEST_SKIP() << "no mount namespace of its own to mount two disks in";
  if (code == 3)
    GTEST_SKIP() << "the two disks did not number their files alike";
  EXPECT_EQ(code, 0);
}

// A source that stops at its first read until the test lets it go on: an import reading it is
// stopped inside its parse. It reads through Read only (no memory a reader could take directly).
class TStoppingSource : public rtl::TStream {
public:
  TStoppingSource(rtl::TBytes ABytes, const TSignal& AInside, const TSignal& AGoOn)
      : FBytes(std::move(ABytes)), FInside(AInside), FGoOn(AGoOn) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    if (!FStopped) {
      FStopped = true;
      FInside.Give();
      FGoOn.Take();
    }
    return FBytes.Read(ABuffer, ACount);
  }
  int64_t Write(const void*, int64_t) override { throw rtl::EWriteError("a source is not written"); }
  int64_t Seek(int64_t AOffset, rtl::TSeekOrigin AOrigin) override { return FBytes.Seek(AOffset, AOrigin); }
  int64_t GetSize() override { return FBytes.GetSize(); }

private:
  rtl::TBytesStream FBytes;
  const TSignal& FInside;
  const TSignal& FGoOn;
  bool FStopped = false;
};

// A model import stopped while it parses its source holds nothing of the package: another manager
// opens and reads it then without waiting (a held file would refuse it at once here), and the
// import stands once it goes on.
TEST_F(PackageOpeners, AReadDuringAModelImportsParseIsNotRefused) {
  const std::string file = MakeFile("parsing");
  rtl::SetFileLockWait(std::chrono::milliseconds(0));
  TSignal inside, goOn;
  std::string importError = "not run";
  std::thread importer([&] {
    try {
      TStoppingSource source(vtest::CompactV3DOf(*vtest::MakeFixtureModel()), inside, goOn);
      Manager().LoadPackageFromFile(file)->GetGroup(0)->AddEmptyAsset("hull.v3d", false)->ImportFromStream(
          "hull.v3d", &source, {});
      importError.clear();
    } catch (const std::exception& error) {
      importError = error.what();
    }
  });
  bool joined = false;
  const rtl::TScopeExit join([&] {
    if (joined)
      return;
    goOn.Give();
    importer.join();
  });
  ASSERT_TRUE(inside.Take());
  {
    rtl::TOwned<TVantrelAssetsManager> reader(rtl::New<TVantrelAssetsManager>(nullptr));
    try {
      EXPECT_NE(reader->LoadPackageFromFile(file)->GetGroup(4)->FindAssetByFilename("a.txt", false), nullptr);
    } catch (const rtl::Exception& error) {
      ADD_FAILURE() << "the read was refused during the parse: " << error.Message();
    }
  }
  goOn.Give();
  importer.join();
  joined = true;
  Manager().ClearPackages();
  EXPECT_EQ(importError, "");
  EXPECT_TRUE(HasEntryEnding(EntriesOfFile(file), "hull.v3d"));
}

// Package B is opened; then A changes the file: another program (a process of its own), this
// program through another manager and another spelling of the name, or only the file's metadata.
// B then writes from its memory each way there is. B writes only what it changed: a write of an
// entry B changed (or deletes) that another program changed too since B read it is refused, naming
// the file, the asset and what ends the refusal, with nothing written; every other write goes on
// and the other program's change stays; within one program the last write wins. Either way a package opened afresh shows A's
// change unless B's write replaced it within one program, B's own save by its name goes on after
// the write unless it would replace A's change, and B opened again works.
TEST_F(PackageOpeners, AnOlderViewWritesOverNoChangeOfAnotherProgram) {
  namespace fs = std::filesystem;
  const auto picture = [](uint32_t AColor) {
    ui::TBitmap bitmap(6, 4);
    bitmap.Clear(AColor);
    rtl::TBytesStream bytes;
    bitmap.SaveToStream(bytes);
    return rtl::TBytes(bytes.Bytes().begin(), bytes.Bytes().begin() + bytes.GetSize());
  };
  const std::string file = Scratch("view.pak");
  const std::string folder = rtl::TPath::GetDirectoryName(file);
  // Two other spellings of the file's name.
  const std::string dotted = folder + "/./view.pak";
  const std::string upAndBack = folder + "/../" + rtl::TPath::GetFileName(folder) + "/view.pak";
  const auto findA = [](TVantrelAssetsPackage& APackage, const char* AName) {
    return APackage.GetGroup(4)->FindAssetByFilename(AName, false);
  };

  // B's writes, from the view it read before A's change.
  enum TWriteOfB { Save, SaveUnderAnotherSpelling, SetModel, NewAsset, ReImport, GroupDelete, ClearAll };
  const std::vector<std::pair<TWriteOfB, const char*>> writesOfB = {
      {Save, "a save by its own name"},
      {SaveUnderAnotherSpelling, "a save under another spelling of its name"},
      {SetModel, "its model set in code"},
      {NewAsset, "a new asset imported into MISC"},
      {ReImport, "a.txt re-imported under another name"},
      {GroupDelete, "the MISC group deleted"},
      {ClearAll, "every entry deleted (Clear(true))"},
  };
  const auto writeOfB = [&](TWriteOfB AWrite, TVantrelAssetsPackage& APackage) {
    switch (AWrite) {
    case Save:
      APackage.SaveToFile(APackage.GetFilename());
      break;
    case SaveUnderAnotherSpelling:
      APackage.SaveToFile(dotted);
      break;
    case SetModel:
      // Nothing where the package holds no such asset (opened again after another package was
      // saved to the name, or after A's change).
      if (auto* ship = static_cast<TVantrelModelAsset*>(APackage.GetGroup(0)->FindAssetByFilename("ship.v3d", false)))
        ship->SetModel(vtest::MakeFixtureModel());
      break;
    case NewAsset:
      Import(APackage, "b.txt", "B's new asset");
      break;
    case ReImport:
      if (TVantrelAsset* asset = findA(APackage, "a.txt")) {
        rtl::TBytesStream bytes(rtl::TBytes(SecondText.begin(), SecondText.end()));
        asset->ImportFromStream("b2.txt", &bytes, {});
      }
      break;
    case GroupDelete:
      APackage.ClearGroup(4, true);
      break;
    case ClearAll:
      APackage.Clear(true);
      break;
    }
  };

  enum class TBy { AnotherProgram, ThisProgram, Metadata };
  struct TChangeOfA {
    const char* Name;
    TBy By;
    std::function<void(const std::string& AFile)> Run;
    // A's change, seen in a package opened afresh.
    std::function<bool(TVantrelAssetsPackage&)> Stands;
    // B's writes that would replace or delete what A's change wrote.
    std::set<TWriteOfB> Overlapping;
    // What a refusal names: the asset or group (or the entry, where B holds no asset of it).
    std::vector<std::string> Named;
  };
  const auto inOwnManager = [](const std::string& AFile, const std::function<void(TVantrelAssetsPackage&)>& ARun) {
    rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
    ARun(*own->LoadPackageFromFile(AFile));
  };
  const auto reImportPicture = [&](TVantrelAssetsPackage& APackage) {
    rtl::TBytesStream png(picture(0xFF00FF00));
    APackage.GetGroup(1)->FindAssetByFilename("board.png", false)->ImportFromStream("noise.png", &png, {});
  };
  const auto pictureStands = [](TVantrelAssetsPackage& APackage) {
    auto* texture = dynamic_cast<TVantrelTextureAsset*>(APackage.GetGroup(1)->FindAssetByFilename("noise.png", false));
    return texture && texture->Bitmap() != nullptr;
  };
  const auto newAssetStands = [&](TVantrelAssetsPackage& APackage) { return findA(APackage, "new.txt") != nullptr; };
  const std::set<TWriteOfB> everySave = {Save, SaveUnderAnotherSpelling};
  const auto with = [](std::set<TWriteOfB> ASet, std::initializer_list<TWriteOfB> AMore) {
    ASet.insert(AMore);
    return ASet;
  };
  const std::vector<TChangeOfA> changesOfA = {
      {"none", TBy::Metadata, [](const std::string&) {}, [](TVantrelAssetsPackage&) { return true; }, {}, {}},
      {"another program re-imports the picture under another name", TBy::AnotherProgram,
       [&](const std::string& AFile) { inOwnManager(AFile, reImportPicture); }, pictureStands, {ClearAll},
       {"board.png"}},
      {"another program re-imports a.txt under another name", TBy::AnotherProgram,
       [&](const std::string& AFile) {
         inOwnManager(AFile, [&](TVantrelAssetsPackage& APackage) {
           rtl::TBytesStream bytes(rtl::TBytes(FirstText.begin(), FirstText.end()));
           findA(APackage, "a.txt")->ImportFromStream("first.txt", &bytes, {});
         });
       },
       [&](TVantrelAssetsPackage& APackage) {
         return findA(APackage, "first.txt") != nullptr && HasEntry(EntriesOfFile(file), "first.txt", FirstText);
       },
       {ReImport, GroupDelete, ClearAll}, {"a.txt", "b2.txt"}},
      {"another program rewrites a.txt with bytes of another length and the same CRC-32", TBy::AnotherProgram,
       [&](const std::string& AFile) {
         inOwnManager(AFile, [&](TVantrelAssetsPackage& APackage) {
           rtl::TBytesStream bytes(SameCRC("the old text", "another text, longer than the old one"));
           APackage.GetArchive()->ReplaceFromStream(bytes, EntryNamed(APackage, "/a.txt"));
         });
       },
       [](TVantrelAssetsPackage&) { return true; }, {ReImport, GroupDelete, ClearAll}, {"a.txt"}},
      {"another program imports a new asset", TBy::AnotherProgram,
       [&](const std::string& AFile) {
         inOwnManager(AFile, [](TVantrelAssetsPackage& APackage) { Import(APackage, "new.txt", "a new asset"); });
       },
       newAssetStands, {GroupDelete, ClearAll}, {"MISC"}},
      {"another program deletes the MISC group", TBy::AnotherProgram,
       [&](const std::string& AFile) {
         inOwnManager(AFile, [](TVantrelAssetsPackage& APackage) { APackage.ClearGroup(4, true); });
       },
       [&](TVantrelAssetsPackage& APackage) { return findA(APackage, "a.txt") == nullptr; }, {NewAsset, ReImport},
       {"MISC", "b2.txt"}},
      {"another program saves another package to the name", TBy::AnotherProgram,
       [&](const std::string& AFile) {
         rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
         TVantrelAssetsPackage* saved = own->AddEmptyPackage("saved");
         Import(*saved, "new.txt", "a new asset");
         saved->SaveToFile(AFile);
       },
       newAssetStands, {ReImport, GroupDelete, ClearAll}, {"b2.txt", "MISC", "new.txt"}},
      {"another program saves its package unchanged by its name", TBy::AnotherProgram,
       [&](const std::string& AFile) {
         inOwnManager(AFile, [](TVantrelAssetsPackage& APackage) { APackage.SaveToFile(APackage.GetFilename()); });
       },
       [](TVantrelAssetsPackage&) { return true; }, {}, {}},
      {"another program adds an entry of its own", TBy::AnotherProgram,
       [&](const std::string& AFile) {
         inOwnManager(AFile, [](TVantrelAssetsPackage& APackage) {
           rtl::TBytesStream bytes(rtl::TBytes(SecondText.begin(), SecondText.end()));
           APackage.GetArchive()->ReplaceFromStream(bytes, "extra/other.bin");
         });
       },
       [](TVantrelAssetsPackage& APackage) { return APackage.GetArchive()->FileExists("extra/other.bin"); },
       {ClearAll}, {"extra/other.bin"}},
      {"its mode changed", TBy::Metadata, [](const std::string& AFile) { fs::permissions(AFile, fs::perms::owner_read | fs::perms::owner_write); },
       [](TVantrelAssetsPackage&) { return true; }, {}, {}},
      {"a hard link made to it", TBy::Metadata,
       [](const std::string& AFile) { fs::create_hard_link(AFile, AFile + ".link"); },
       [](TVantrelAssetsPackage&) { return true; }, {}, {}},
      {"its times touched", TBy::Metadata,
       [](const std::string& AFile) { fs::last_write_time(AFile, fs::last_write_time(AFile) + std::chrono::hours(1)); },
       [](TVantrelAssetsPackage&) { return true; }, {}, {}},
      {"this program re-imports the picture under another name through another spelling", TBy::ThisProgram,
       [&](const std::string&) { inOwnManager(upAndBack, reImportPicture); }, pictureStands,
       with(everySave, {ClearAll}), {}},
      {"this program imports a new asset in another manager", TBy::ThisProgram,
       [&](const std::string& AFile) {
         inOwnManager(AFile, [](TVantrelAssetsPackage& APackage) { Import(APackage, "new.txt", "a new asset"); });
       },
       newAssetStands, {ClearAll}, {}},
      {"this program re-imports a.txt in a copy of the file, whose entries bear the same names", TBy::ThisProgram,
       [&](const std::string& AFile) {
         fs::copy_file(AFile, AFile + ".copy", fs::copy_options::overwrite_existing);
         inOwnManager(AFile + ".copy", [&](TVantrelAssetsPackage& APackage) {
           rtl::TBytesStream bytes(rtl::TBytes(FirstText.begin(), FirstText.end()));
           findA(APackage, "a.txt")->ImportFromStream("a.txt", &bytes, {});
         });
       },
       [](TVantrelAssetsPackage&) { return true; }, {}, {}},
      {"this program saves another package to the name", TBy::ThisProgram,
       [&](const std::string&) {
         rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
         TVantrelAssetsPackage* saved = own->AddEmptyPackage("saved");
         Import(*saved, "new.txt", "a new asset");
         saved->SaveToFile(dotted);
       },
       newAssetStands, {ClearAll}, {}},
  };

  const std::string errorOfA = Scratch("a-error.txt");
  for (const TChangeOfA& changeOfA : changesOfA)
    for (const auto& [write, writeName] : writesOfB) {
      SCOPED_TRACE(std::string("A: ") + changeOfA.Name + "; B: " + writeName);
      fs::remove(file + ".link");
      {
        TVantrelAssetsPackage* made = NewPackage("view");
        AddStreamAsset(*made, 4, "a.txt", "the old text");
        rtl::TBytesStream png(picture(0xFF336699));
        made->GetGroup(1)->AddEmptyAsset("board.png", false)->ImportFromStream("board.png", &png, {});
        rtl::TBytesStream v3d(vtest::CompactV3DOf(*vtest::MakeFixtureModel()));
        made->GetGroup(0)->AddEmptyAsset("ship.v3d", false)->ImportFromStream("ship.v3d", &v3d, {});
        made->SaveToFile(file);
        Manager().ClearPackages();
        // Saved once more as read, so that the model's payload is the one its save writes: a save
        // of the package unchanged then writes nothing.
        Manager().LoadPackageFromFile(file)->SaveToFile(file);
        Manager().ClearPackages();
      }
      rtl::TOwned<TVantrelAssetsManager> managerOfB(rtl::New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* packageOfB = managerOfB->LoadPackageFromFile(file);
      if (changeOfA.By == TBy::AnotherProgram) {
        TRunningWriter a([&] { changeOfA.Run(file); }, nullptr, errorOfA);
        ASSERT_TRUE(a.End()) << ReadText(errorOfA);
      } else {
        changeOfA.Run(file);
      }
      const bool overlaps = changeOfA.Overlapping.contains(write);
      const bool refusable = overlaps && changeOfA.By == TBy::AnotherProgram;
      const rtl::TBytes before = rtl::TFile::ReadAllBytes(file);
      rtl::TFileStamp fileBefore, fileAfter;
      ASSERT_TRUE(rtl::StampAtName(file, fileBefore));
      bool refused = false;
      try {
        writeOfB(write, *packageOfB);
      } catch (const rtl::Exception& error) {
        refused = true;
        EXPECT_TRUE(refusable) << error.Message();
        EXPECT_NE(error.Message().find("File \"" + file + "\""), std::string::npos) << error.Message();
        EXPECT_NE(error.Message().find("Open the package again"), std::string::npos) << error.Message();
        EXPECT_TRUE(std::any_of(changeOfA.Named.begin(), changeOfA.Named.end(),
                                [&](const std::string& AName) { return error.Message().find(AName) != std::string::npos; }))
            << error.Message();
        EXPECT_TRUE(rtl::TFile::ReadAllBytes(file) == before) << "the refused write changed the file";
        // A delete or an add changed nothing the other program changed: its refusal says what is true.
        if (write == GroupDelete || write == ClearAll || write == NewAsset) {
          EXPECT_EQ(error.Message().find("changed it too"), std::string::npos) << error.Message();
        }
      }
      EXPECT_EQ(refused, refusable) << "B wrote over another program's change";
      // Every write of B's is made in the file in place: a save to another spelling of its name
      // copies nothing over it.
      ASSERT_TRUE(rtl::StampAtName(file, fileAfter));
      EXPECT_EQ(fileAfter.Inode, fileBefore.Inode);
      EXPECT_FALSE(rtl::FileJournalExists(file));
      // B goes on from its view: an asset of its own imported, then re-imported under another name
      // (writes of entries B's own change wrote), then a save by its name, refused only where it
      // would write over another program's change. After Clear(true) B holds nothing to write.
      const bool saveOverlaps = !refused && write != ClearAll && changeOfA.Overlapping.contains(Save);
      if (!refused && write != ClearAll) {
        const bool saveRefusable = saveOverlaps && changeOfA.By == TBy::AnotherProgram;
        bool imported = false;
        try {
          TVantrelAsset* own = packageOfB->GetGroup(7)->AddEmptyAsset("own.pas", false);
          rtl::TBytesStream first(rtl::TBytes(FirstText.begin(), FirstText.end()));
          own->ImportFromStream("own.pas", &first, {});
          // This program's other manager changes the entry B wrote: B's view learns it, also
          // where another program had put a new file at the name before B's write.
          inOwnManager(file, [](TVantrelAssetsPackage& AOther) {
            rtl::TBytesStream third(rtl::TBytes(FirstText.rbegin(), FirstText.rend()));
            AOther.GetGroup(7)->FindAssetByFilename("own.pas", false)->ImportFromStream("own.pas", &third, {});
          });
          rtl::TBytesStream second(rtl::TBytes(SecondText.begin(), SecondText.end()));
          own->ImportFromStream("own2.pas", &second, {});
          imported = true;
          packageOfB->SaveToFile(packageOfB->GetFilename());
          EXPECT_FALSE(saveRefusable) << "B's save wrote over another program's change";
        } catch (const rtl::Exception& error) {
          EXPECT_TRUE(imported) << error.Message();
          EXPECT_TRUE(saveRefusable) << error.Message();
        }
      }
      {
        TVantrelAssetsPackage* fresh = Manager().LoadPackageFromFile(file);
        // Within one program the last write wins: B's write (or save) over A's change replaces it.
        const bool replacedByB = (overlaps || saveOverlaps) && changeOfA.By == TBy::ThisProgram;
        EXPECT_EQ(changeOfA.Stands(*fresh), !replacedByB) << "A's change is lost";
        if (!refused && write == NewAsset) {
          EXPECT_NE(findA(*fresh, "b.txt"), nullptr) << "B's new asset is lost";
        }
        Manager().ClearPackages();
      }
      // Opened again, B works from the file as it is.
      managerOfB->ClearPackages();
      EXPECT_NO_THROW(writeOfB(write, *managerOfB->LoadPackageFromFile(file)));
      managerOfB.reset();
      fs::remove(file + ".link");
      fs::remove(file + ".copy");
      rtl::TFile::Delete(file);
    }
}

} // namespace package_openers

namespace package_openers {

// An editor holds a package and changes the material colour of its model left.v3d in memory; then
// another program (a process of its own) changes the file (among its changes a re-import of the
// picture left.v3d draws, stored in the package as the model's texture). The editor's save by its
// name goes on wherever the other program changed nothing the editor changed, and a package opened
// afresh shows both changes; where both changed left.v3d it is refused naming the asset by both its
// names, and the file keeps the other program's change. A save under another name then saves the
// own file first and copies it: the copy is the own file byte for byte, or, where the own save was
// refused, the file with the editor's left.v3d in it.
TEST_F(PackageOpeners, AnEditorSavesItsEditBesideAnotherProgramsChange) {
  namespace fs = std::filesystem;
  const std::string file = Scratch("edit.pak");
  const std::string kept = Scratch("kept.pak");
  const auto colourOf = [](TVantrelAssetsPackage& APackage, const char* AName) {
    auto* model = static_cast<TVantrelModelAsset*>(APackage.GetGroup(0)->FindAssetByFilename(AName, false));
    return model && model->Model() ? model->Model()->GetMaterial("CubeMaterial")->Diffuse.R : -1.0f;
  };
  const auto reImport = [](TVantrelAssetsPackage& APackage, int AGroup, const char* AName, const std::string& AAs,
                           const rtl::TBytes& ABytes) {
    rtl::TBytesStream bytes(ABytes);
    APackage.GetGroup(AGroup)->FindAssetByFilename(AName, false)->ImportFromStream(AAs, &bytes, {});
  };
  const auto text = [](const std::string& AText) { return rtl::TBytes(AText.begin(), AText.end()); };
  constexpr rtl::TAlphaColor Red = 0xFFFF0000;
  constexpr rtl::TAlphaColor Blue = 0xFF0000FF;
  const auto firstPixel = [](ui::TBitmap* APicture) -> rtl::TAlphaColor {
    ui::TBitmapData data;
    if (!APicture || !APicture->Map(ui::TMapAccess::Read, data))
      return 0;
    const rtl::TAlphaColor colour = data.GetPixel(0, 0);
    APicture->Unmap(data);
    return colour;
  };
  const auto leftOf = [](TVantrelAssetsPackage& APackage) {
    return static_cast<TVantrelModelAsset*>(APackage.GetGroup(0)->FindAssetByFilename("left.v3d", false));
  };
  // The picture of left.v3d's texture asset AName; 0 where there is none.
  const auto pictureOf = [&](TVantrelAssetsPackage& APackage, const char* AName) {
    auto* texture = dynamic_cast<TVantrelTextureAsset*>(
        leftOf(APackage)->GetSubGroup("TEXTURE")->FindAssetByFilename(AName, false));
    return texture ? firstPixel(texture->Bitmap()) : 0;
  };
  // The picture left.v3d's material draws, as a model built from its definition takes it; 0 where
  // its texture finds none (a package that never read the picture before its file went).
  const auto drawnBy = [&](TVantrelAssetsPackage& APackage) {
    TTextureDef* texture =
        leftOf(APackage)->Model()->GetMaterial("CubeMaterial")->GetTexture(TColorChannelDef::Diffuse);
    return texture && texture->GetAssetRef() && texture->GetAssetRef()->Bitmap()
               ? firstPixel(texture->GetAssetBitmapInstance(false).Bitmap)
               : 0;
  };
  const auto newPicture = [&](TVantrelAssetsPackage& A, const char* AAs) {
    rtl::TBytesStream png(PictureBytes(2, 2, Blue));
    leftOf(A)
        ->GetSubGroup("TEXTURE")
        ->FindAssetByFilename("flower.png", false)
        ->ImportFromStream(AAs, &png, {});
  };
  const auto otherModel = [] {
    rtl::TOwned<TModelDef> model = vtest::MakeFixtureModel();
    model->GetMaterial("CubeMaterial")->Diffuse.R = 0.125f;
    return vtest::CompactV3DOf(*model);
  };
  enum class TEnd { Stands, Refused };
  struct TChangeOfA {
    const char* Name;
    std::function<void(TVantrelAssetsPackage&)> Run;
    // A's change, seen in a package opened afresh.
    std::function<bool(TVantrelAssetsPackage&)> Stands;
    TEnd End;
  };
  const std::vector<TChangeOfA> changesOfA = {
      {"re-imports right.v3d",
       [&](TVantrelAssetsPackage& A) { reImport(A, 0, "right.v3d", "right.v3d", otherModel()); },
       [&](TVantrelAssetsPackage& A) { return colourOf(A, "right.v3d") == 0.125f; }, TEnd::Stands},
      {"re-imports a.txt",
       [&](TVantrelAssetsPackage& A) { reImport(A, 4, "a.txt", "a.txt", text(FirstText)); },
       [](TVantrelAssetsPackage& A) { return HasEntry(EntriesOfFile(A.GetFilename()), "/a.txt", FirstText); },
       TEnd::Stands},
      {"imports a new asset", [](TVantrelAssetsPackage& A) { Import(A, "new.txt", "a new asset"); },
       [](TVantrelAssetsPackage& A) {
         return A.GetGroup(4)->FindAssetByFilename("new.txt", false) != nullptr;
       },
       TEnd::Stands},
      {"imports the first asset of another group",
       [](TVantrelAssetsPackage& A) {
         rtl::TBytesStream bytes(rtl::TBytes{'x'});
         A.GetGroup(7)->AddEmptyAsset("first.pas", false)->ImportFromStream("first.pas", &bytes, {});
       },
       [](TVantrelAssetsPackage& A) {
         return A.GetGroup(7)->FindAssetByFilename("first.pas", false) != nullptr;
       },
       TEnd::Stands},
      {"re-imports left.v3d's picture", [&](TVantrelAssetsPackage& A) { newPicture(A, "flower.png"); },
       [&](TVantrelAssetsPackage& A) { return pictureOf(A, "flower.png") == Blue && drawnBy(A) == Blue; },
       TEnd::Stands},
      {"re-imports left.v3d's picture as bloom.png",
       [&](TVantrelAssetsPackage& A) { newPicture(A, "bloom.png"); },
       [&](TVantrelAssetsPackage& A) { return pictureOf(A, "bloom.png") == Blue && drawnBy(A) == Blue; },
       TEnd::Stands},
      {"saves unchanged", [](TVantrelAssetsPackage& A) { A.SaveToFile(A.GetFilename()); },
       [](TVantrelAssetsPackage&) { return true; }, TEnd::Stands},
      {"re-imports left.v3d",
       [&](TVantrelAssetsPackage& A) { reImport(A, 0, "left.v3d", "left.v3d", otherModel()); },
       [&](TVantrelAssetsPackage& A) { return colourOf(A, "left.v3d") == 0.125f; }, TEnd::Refused},
      {"re-imports left.v3d as other.v3d",
       [&](TVantrelAssetsPackage& A) { reImport(A, 0, "left.v3d", "other.v3d", otherModel()); },
       [&](TVantrelAssetsPackage& A) { return colourOf(A, "other.v3d") == 0.125f; }, TEnd::Refused},
  };
  const std::string errorOfA = Scratch("a-error.txt");
  for (const TChangeOfA& changeOfA : changesOfA) {
    SCOPED_TRACE(std::string("A ") + changeOfA.Name);
    {
      TVantrelAssetsPackage* made = NewPackage("edit");
      AddStreamAsset(*made, 4, "a.txt", "the old text");
      for (const char* name : {"left.v3d", "right.v3d"}) {
        rtl::TBytesStream v3d(vtest::CompactV3DOf(*vtest::MakeFixtureModel()));
        made->GetGroup(0)->AddEmptyAsset(name, false)->ImportFromStream(name, &v3d, {});
      }
      // left.v3d's material draws a picture stored in the package as the model's texture.
      auto* flower = static_cast<TVantrelTextureAsset*>(
          leftOf(*made)->GetSubGroup("TEXTURE")->AddEmptyAsset("flower.png", false));
      rtl::TBytesStream png(PictureBytes(2, 2, Red));
      flower->ImportFromStream("flower.png", &png, {});
      leftOf(*made)
          ->Model()
          ->GetMaterial("CubeMaterial")
          ->AddTexture(TColorChannelDef::Diffuse, flower, false);
      made->SaveToFile(file);
      Manager().ClearPackages();
      Manager().LoadPackageFromFile(file)->SaveToFile(file);
      Manager().ClearPackages();
    }
    rtl::TOwned<TVantrelAssetsManager> editor(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* edited = editor->LoadPackageFromFile(file);
    auto* left =
        static_cast<TVantrelModelAsset*>(edited->GetGroup(0)->FindAssetByFilename("left.v3d", false));
    left->Model()->GetMaterial("CubeMaterial")->Diffuse.R = 0.875f;
    TRunningWriter a(
        [&] {
          rtl::TOwned<TVantrelAssetsManager> own(rtl::New<TVantrelAssetsManager>(nullptr));
          changeOfA.Run(*own->LoadPackageFromFile(file));
        },
        nullptr, errorOfA);
    ASSERT_TRUE(a.End()) << ReadText(errorOfA);
    const rtl::TBytes before = rtl::TFile::ReadAllBytes(file);
    bool refused = false;
    try {
      edited->SaveToFile(file);
    } catch (const rtl::Exception& error) {
      refused = true;
      EXPECT_EQ(changeOfA.End, TEnd::Refused) << error.Message();
      EXPECT_NE(error.Message().find("File \"" + file + "\""), std::string::npos) << error.Message();
      EXPECT_NE(error.Message().find("\"left.v3d\""), std::string::npos) << error.Message();
      if (std::string(changeOfA.Name).ends_with("other.v3d")) {
        EXPECT_NE(error.Message().find("\"other.v3d\""), std::string::npos) << error.Message();
      }
      EXPECT_NE(error.Message().find("another name"), std::string::npos) << error.Message();
      EXPECT_TRUE(rtl::TFile::ReadAllBytes(file) == before) << "the refused save changed the file";
    }
    EXPECT_EQ(refused, changeOfA.End == TEnd::Refused);
    const rtl::TBytes own = rtl::TFile::ReadAllBytes(file);
    edited->SaveToFile(kept);
    EXPECT_TRUE(rtl::TFile::ReadAllBytes(file) == own)
        << "the save under another name changed the own file again";
    if (!refused) {
      EXPECT_TRUE(rtl::TFile::ReadAllBytes(kept) == own) << "the copy is not the own file as saved";
    }
    {
      // The copy holds the editor's edit, and the other program's change where both did not meet.
      rtl::TOwned<TVantrelAssetsManager> fresh(rtl::New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* copy = fresh->LoadPackageFromFile(kept);
      EXPECT_EQ(colourOf(*copy, "left.v3d"), 0.875f);
      EXPECT_NE(copy->GetGroup(4)->FindAssetByFilename("a.txt", false), nullptr);
      if (changeOfA.End == TEnd::Refused) {
        EXPECT_EQ(copy->GetGroup(0)->FindAssetByFilename("other.v3d", false), nullptr);
        EXPECT_EQ(drawnBy(*copy), Red);
      } else {
        EXPECT_TRUE(changeOfA.Stands(*copy)) << "A's change is not in the copy";
      }
    }
    {
      rtl::TOwned<TVantrelAssetsManager> fresh(rtl::New<TVantrelAssetsManager>(nullptr));
      TVantrelAssetsPackage* now = fresh->LoadPackageFromFile(file);
      EXPECT_TRUE(changeOfA.Stands(*now)) << "A's change is lost";
      if (changeOfA.End == TEnd::Stands) {
        EXPECT_EQ(colourOf(*now, "left.v3d"), 0.875f) << "E's edit is not in the file";
      }
    }
    editor.reset();
    for (const std::string& name : {file, kept})
      fs::remove(name);
  }
}

} // namespace package_openers
