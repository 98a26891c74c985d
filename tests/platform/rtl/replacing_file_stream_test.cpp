#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/rtl/failing_folder_flush.h"
#include "rtl/file_lock.h"
#include "rtl/ioutils.h"
#include "rtl/journaled_file_stream.h"
#include "rtl/replacing_file_stream.h"
#include "rtl/zip.h"
#include "support/child_process.h"
#include "support/device_node.h"
#include "support/failed_save.h"
#include "support/hook_scope.h"
#include "support/scratch_folder.h"

namespace {

using namespace rtl;

class ReplacingFileStreamTest : public ::testing::Test {
protected:
  std::string File(const std::string& AName) const { return FScratch.File(AName); }
  std::string Folder() const { return FScratch.Path(); }

  vtest::TScratchFolder FScratch{"replacing"};
};

TBytes Pattern(size_t ASize) {
  TBytes bytes(ASize);
  for (size_t i = 0; i < ASize; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST_F(ReplacingFileStreamTest, OnlyCommitReplacesTheTarget) {
  const std::string target = File("f.bin");
  TFile::WriteAllText(target, "old");
  {
    TReplacingFileStream stream(target);
    EXPECT_EQ(stream.TempFileName().rfind(File(".f.bin."), 0), 0u);
    EXPECT_TRUE(stream.TempFileName().ends_with(".vantrel-tmp"));
    EXPECT_EQ(stream.TempFileName().size(), target.size() + 22);
    stream.WriteBuffer("half", 4);
    // Abandoned without Commit: the target stays and the temporary goes.
  }
  EXPECT_EQ(TFile::ReadAllText(target), "old");
  EXPECT_EQ(vtest::FolderNames(Folder()), std::vector<std::string>{"f.bin"});
  {
    TReplacingFileStream stream(target);
    stream.WriteBuffer("new", 3);
    stream.Commit();
    EXPECT_THROW(stream.WriteBuffer("x", 1), EStreamError);
  }
  EXPECT_EQ(TFile::ReadAllText(target), "new");
  EXPECT_EQ(vtest::FolderNames(Folder()), std::vector<std::string>{"f.bin"});
}

// Every save of the runtime library, cut off half-way by the file size limit.
TEST_F(ReplacingFileStreamTest, SavesCutOffHalfWayKeepTheOldFile) {
  const TBytes old = Pattern(100);
  const TBytes content = Pattern(5000);
  TBytes oldZip;
  {
    TBytesStream stream;
    TZipFile zip;
    zip.Open(&stream, TZipMode::zmWrite);
    zip.Add(Pattern(300), "first.bin", TZipCompression::zcStored);
    zip.Close();
    oldZip = stream.Bytes();
  }
  struct TCase {
    const char* Name;
    TBytes Old;
    std::function<void(const std::string&)> Save;
  };
  const TCase cases[] = {
      {"TReplacingFileStream", old,
       [&](const std::string& APath) {
         TReplacingFileStream stream(APath);
         stream.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
         stream.Commit();
       }},
      {"TFile::WriteAllBytes", old, [&](const std::string& APath) { TFile::WriteAllBytes(APath, content); }},
      {"TFile::WriteAllText", old,
       [&](const std::string& APath) {
         TFile::WriteAllText(APath, std::string(content.begin(), content.end()));
       }},
      {"TBytesStream::SaveToFile", old,
       [&](const std::string& APath) { TBytesStream(content).SaveToFile(APath); }},
      {"TZipFile write mode", old,
       [&](const std::string& APath) {
         TZipFile zip;
         zip.Open(APath, TZipMode::zmWrite);
         zip.Add(content, "a.bin", TZipCompression::zcStored);
         zip.Close();
       }},
      {"TZipFile read-write mode", oldZip,
       [&](const std::string& APath) {
         TZipFile zip;
         zip.Open(APath, TZipMode::zmReadWrite);
         zip.Add(content, "b.bin", TZipCompression::zcStored);
         zip.Close();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    vtest::ExpectFailedSaveKeepsOldFile(Folder(), "target.bin", c.Old, c.Save);
    std::filesystem::remove(File("target.bin"));
  }
}

TEST_F(ReplacingFileStreamTest, AReplacedFileKeepsItsPermissionsAndALinkStaysALink) {
  const std::string target = File("private.txt");
  TFile::WriteAllText(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  TFile::WriteAllText(target, "new");
  struct stat status;
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const std::string link = File("link.txt");
  std::filesystem::create_symlink("private.txt", link);
  TFile::WriteAllText(link, "through the link");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(TFile::ReadAllText(target), "through the link");
  EXPECT_EQ(vtest::FolderNames(Folder()), (std::vector<std::string>{"link.txt", "private.txt"}));
}

// The kind of file at APath, its link followed.
std::filesystem::file_type KindOf(const std::string& APath) {
  return std::filesystem::status(APath).type();
}

// A save to a FIFO writes into it and leaves it a FIFO, also through a link to it, and a writer
// that seeks back still sends the finished bytes; with no reader the save is refused, naming the
// FIFO, instead of waiting, and leaves no temporary; a rename over it is refused.
TEST_F(ReplacingFileStreamTest, ASaveToAFifoWritesIntoItAndLeavesItAFifo) {
  const std::string fifo = File("f");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = File("link");
  std::filesystem::create_symlink("f", link);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto received = [&] {
    TBytes bytes(4096);
    const ssize_t count = ::read(reader, bytes.data(), bytes.size());
    bytes.resize(size_t(std::max<ssize_t>(count, 0)));
    return bytes;
  };

  TFile::WriteAllBytes(fifo, Pattern(1000));
  EXPECT_EQ(received(), Pattern(1000));
  {
    TReplacingFileStream stream(link);
    stream.WriteBuffer("xxxx-tail", 9);
    stream.Seek(0, TSeekOrigin::soBeginning);
    stream.WriteBuffer("head", 4);
    stream.Commit();
  }
  const TBytes through = received();
  EXPECT_EQ(std::string(through.begin(), through.end()), "head-tail");
  EXPECT_EQ(KindOf(fifo), std::filesystem::file_type::fifo);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  ::close(reader);

  try {
    TFile::WriteAllBytes(fifo, Pattern(10));
    ADD_FAILURE() << "a FIFO without a reader was written";
  } catch (const EFOpenError& E) {
    EXPECT_NE(E.Message().find("\"" + fifo + "\""), std::string::npos) << E.Message();
    EXPECT_NE(E.Message().find("FIFO that no process reads"), std::string::npos) << E.Message();
  }
  EXPECT_EQ(KindOf(fifo), std::filesystem::file_type::fifo);
  EXPECT_EQ(vtest::FolderNames(Folder()), (std::vector<std::string>{"f", "link"}));

  // Renaming a file over it is refused as well, and leaves both.
  const std::string source = File("s");
  TFile::WriteAllText(source, "s");
  EXPECT_THROW(TFile::Replace(source, fifo), EInOutError);
  EXPECT_EQ(KindOf(fifo), std::filesystem::file_type::fifo);
  EXPECT_TRUE(TFile::Exists(source));
}

// A save larger than a pipe holds reaches a FIFO's reader whole: the writer waits for the reader to
// take each part, as any writer of a FIFO does, instead of failing once the pipe is full.
TEST_F(ReplacingFileStreamTest, ASaveLargerThanAPipeHoldsReachesTheFifosReaderWhole) {
  const std::string fifo = File("f");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened here, before the save, so that the save finds a reader; read by a thread that takes
  // its time, so that the pipe fills up.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::atomic<bool> saved{false};
  TBytes received;
  std::thread drain([&] {
    for (;;) {
      uint8_t buffer[4096];
      const ssize_t count = ::read(reader, buffer, sizeof buffer);
      if (count > 0) {
        received.insert(received.end(), buffer, buffer + count);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      } else if (count == 0 && saved) {
        break; // the writer is gone and the pipe is empty
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  const TBytes content = Pattern(1 << 20);
  EXPECT_NO_THROW(TFile::WriteAllBytes(fifo, content));
  saved = true;
  drain.join();
  ::close(reader);
  EXPECT_EQ(received.size(), content.size());
  EXPECT_TRUE(received == content);
  EXPECT_EQ(KindOf(fifo), std::filesystem::file_type::fifo);
}

// A device is written through as a plain open would and stays a device: the null device takes the
// bytes, the full one reports its error naming the target. The devices are nodes the test makes in
// its scratch folder, so that a save that wrongly renames over its target replaces only those.
TEST_F(ReplacingFileStreamTest, ADeviceIsWrittenThroughAndStaysADevice) {
  const struct {
    const char* Name;
    vtest::TDeviceNumbers Numbers;
    bool Refused;
  } cases[] = {{"null", vtest::NullDevice, false}, {"full", vtest::FullDevice, true}};
  size_t skipped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string device = File(c.Name);
    if (const std::string why = vtest::MakeDeviceNode(device, c.Numbers); !why.empty()) {
      std::cout << "[  SKIPPED ] the " << c.Name << " device row: " << why << "\n";
      ++skipped;
      continue;
    }
    try {
      TFile::WriteAllBytes(device, Pattern(100000));
      EXPECT_FALSE(c.Refused) << "a write to the full device succeeded";
    } catch (const EWriteError& E) {
      EXPECT_TRUE(c.Refused) << E.Message();
      EXPECT_NE(E.Message().find("\"" + device + "\". No space left on device"), std::string::npos)
          << E.Message();
    }
    EXPECT_TRUE(vtest::IsDeviceNode(device, c.Numbers));
    EXPECT_EQ(vtest::FolderNames(Folder()), std::vector<std::string>{c.Name});
    std::filesystem::remove(device);
  }
  if (skipped == std::size(cases))
    GTEST_SKIP() << "no device node could be made in the scratch folder";
}

// The temporary carries the target's permissions from its creation, before a byte is written, and
// keeps them through the commit; a process creation mask narrower than the target's bits does not
// widen them, nor does it take any away.
TEST_F(ReplacingFileStreamTest, TheTemporaryHasTheTargetsPermissionsFromItsCreation) {
  const mode_t oldMask = ::umask(022);
  for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0666), mode_t(0400)}) {
    SCOPED_TRACE(mode);
    const std::string target = File("private.txt");
    TFile::WriteAllText(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    TReplacingFileStream stream(target);
    struct stat status;
    ASSERT_EQ(::stat(stream.TempFileName().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
    stream.WriteBuffer("new", 3);
    stream.Commit();
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
    std::filesystem::remove(target);
  }
  ::umask(oldMask);
}

// Leaves the temporary of a save of AName behind, as a save killed half-way does: a file under the
// name a save of AName gave its temporary, which no live save holds.
void LeaveTemporaryOfAKilledSave(const std::string& AName) {
  std::string temporary;
  {
    TReplacingFileStream stream(AName);
    temporary = stream.TempFileName();
  }
  std::ofstream(temporary, std::ios::binary) << "half";
  ASSERT_TRUE(std::filesystem::exists(temporary));
}

// Names up to the system's limit save (the temporary shortens the name, not its marks); two long
// names alike in their first 224 bytes keep temporaries of their own; a killed save's temporary
// goes at the next save of its target, and nothing else does: not a live save's temporary, not
// another target's, not a name that only looks alike, not a user's file named like a temporary
// ("notes.txt.20240101.tmp", or the untagged form temporaries once had).
TEST_F(ReplacingFileStreamTest, LongNamesSaveAndAKilledSavesTemporaryGoesAtTheNextSave) {
  std::string utf8;
  for (int i = 0; i < 124; ++i)
    utf8 += "\xC3\xA9";
  const std::string cases[] = {"notes.txt",           std::string(233, 'l'), std::string(234, 'l'),
                               std::string(250, 'l'), std::string(255, 'l'), utf8 + "x",
                               utf8 + "xyz"};
  for (const std::string& name : cases) {
    SCOPED_TRACE(name.size());
    const std::string target = File(name);
    const std::string other = File(name.substr(0, name.size() - 1) + "Q");
    TFile::WriteAllText(target, "old");
    TFile::WriteAllText(other, "other");
    LeaveTemporaryOfAKilledSave(target);
    LeaveTemporaryOfAKilledSave(other);
    const std::string stem = name.size() > 230 ? name.substr(0, 200) : name;
    const std::string keep[] = {File("." + stem + ".0000000g.vantrel-tmp"), File(stem + ".20240101.tmp"),
                                File(stem + ".0123abcd.tmp"), File("." + stem + ".0123abcd.tmp")};
    for (const std::string& file : keep)
      TFile::WriteAllText(file, "not a temporary");
    ASSERT_EQ(vtest::FolderNames(Folder()).size(), 8u);
    {
      TReplacingFileStream live(target);
      EXPECT_LE(std::filesystem::path(live.TempFileName()).filename().string().size(), 255u);
      TReplacingFileStream stream(target);
      stream.WriteBuffer("new", 3);
      stream.Commit();
      // The killed save's temporary went; the live one, the other target's and the look-alikes stay.
      EXPECT_EQ(vtest::FolderNames(Folder()).size(), 8u);
      EXPECT_TRUE(std::filesystem::exists(live.TempFileName()));
    }
    EXPECT_EQ(TFile::ReadAllText(target), "new");
    TFile::WriteAllText(other, "other saved");
    EXPECT_EQ(vtest::FolderNames(Folder()).size(), 6u);
    for (const std::string& file : keep)
      EXPECT_EQ(TFile::ReadAllText(file), "not a temporary");
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directories(Folder());
  }
}

// Nothing a save looks at is waited on: a FIFO named exactly as a killed save's temporary (found by
// the next save's clean-up), or a FIFO put at the name of a file changed in place after its save
// began (whose lock the rename takes), is opened without waiting, and stays what it is. Each runs in
// a child process that an alarm ends if it waits.
TEST_F(ReplacingFileStreamTest, AFifoAtATemporarysNameOrAtTheReplacedNameIsNeverWaitedOn) {
  const std::string target = File("p.pak");
  struct TCase {
    const char* Name;
    std::string Fifo;
    // The FIFO is made once the save began, at the target's name.
    bool AtTheTarget;
  };
  const TCase cases[] = {
      {"a FIFO at a killed save's temporary's name", File(".p.pak.0123abcd.vantrel-tmp"), false},
      {"a FIFO put at the name of the file a save replaces", target, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::filesystem::remove(test.Fifo);
    TFile::WriteAllText(target, "old");
    if (!test.AtTheTarget) {
      ASSERT_EQ(::mkfifo(test.Fifo.c_str(), 0600), 0);
    }
    // Exit codes: 0 the save ended (saved, or refused for a FIFO at the target); 3 the save
    // refused where nothing should refuse it. Killed by the alarm: it waited.
    const int code = vtest::RunInChild([] { return 0; },
                                       [&] {
                                         ::alarm(10);
                                         TReplacingFileStream save(target, TReplacedFile::ChangedInPlace);
                                         save.WriteBuffer("new", 3);
                                         if (test.AtTheTarget) {
                                           std::filesystem::remove(target);
                                           if (::mkfifo(target.c_str(), 0600) != 0)
                                             return 4;
                                         }
                                         try {
                                           save.Commit();
                                         } catch (const Exception&) {
                                           return test.AtTheTarget ? 0 : 3;
                                         }
                                         return 0;
                                       });
    EXPECT_EQ(code, 0) << (code == -1 ? "the save waited on the FIFO" : "");
    struct stat status;
    ASSERT_EQ(::lstat(test.Fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    if (!test.AtTheTarget) {
      EXPECT_EQ(TFile::ReadAllText(target), "new");
    }
    std::filesystem::remove(test.Fifo);
  }
}

// A save by name deletes nothing at the name of the replaced file's journal: there it may find a
// file of another user's (in a shared folder), which a save run as root could delete.
TEST_F(ReplacingFileStreamTest, ASaveByNameLeavesWhateverLiesAtTheJournalsName) {
  const std::string target = File("p.pak"), journal = FileJournalName(target);
  for (const TReplacedFile replaced : {TReplacedFile::Any, TReplacedFile::ChangedInPlace}) {
    TFile::WriteAllText(target, "old");
    TFile::WriteAllText(journal, "a third user's file");
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(journal.c_str(), 4242, 4242), 0);
    }
    TReplacingFileStream save(target, replaced);
    save.WriteBuffer("new", 3);
    save.Commit();
    EXPECT_EQ(TFile::ReadAllText(target), "new");
    ASSERT_TRUE(std::filesystem::exists(journal)) << "the save deleted the file at the journal's name";
    EXPECT_EQ(TFile::ReadAllText(journal), "a third user's file");
  }
}

// A save whose folder's flush fails after its rename (the system's flush of a folder failing on
// demand, as a failing disk fails it) raises, saying that the file is saved: the new file is in
// place.
TEST_F(ReplacingFileStreamTest, ASaveWhoseFolderCannotBeFlushedSaysItIsSaved) {
  const std::string target = File("p.txt");
  TFile::WriteAllText(target, "old");
  {
    const vtest::TFailingFolderFlush failing;
    try {
      TFile::WriteAllText(target, "new");
      ADD_FAILURE() << "the failed flush was not reported";
    } catch (const EWriteError& error) {
      EXPECT_EQ(error.Message().rfind("File \"" + target + "\" is saved", 0), 0u) << error.Message();
      EXPECT_NE(error.Message().find("Input/output error"), std::string::npos) << error.Message();
    }
  }
  EXPECT_EQ(TFile::ReadAllText(target), "new");
}

// Hands every flock call of the calling thread to a listener before the system makes it (a seccomp
// filter, the thread's own: no other thread of the process is filtered). Returns the listener, or
// -1 where the system offers no such filter.
int ListenToThisThreadsLocks() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return -1;
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// A save's new temporary that another save's clean-up deletes between its creation and its lock is
// not written: the save finds it gone once it holds the lock, makes another and puts its bytes in
// place. The saving thread's locks are held back by a seccomp filter, and the temporary deleted
// while its lock waits there; this runs in a child process, which an alarm ends should it hang.
TEST_F(ReplacingFileStreamTest, ATemporaryDeletedBeforeItsLockIsMadeAgain) {
  const std::string target = File("p.txt");
  TFile::WriteAllText(target, "old");
  // Exit codes: 0 saved; 3 no filter to be had; 4 the save raised; 5 no temporary there at the
  // first lock.
  const int code = vtest::RunInChild(
      [] {
        ::alarm(60);
        return 0;
      },
      [&] {
        std::promise<int> listening;
        std::atomic<bool> raised{false}, ended{false};
        std::thread save([&] {
          const int listener = ListenToThisThreadsLocks();
          listening.set_value(listener);
          if (listener < 0)
            return;
          try {
            TFile::WriteAllText(target, "new");
          } catch (const Exception&) {
            raised = true;
          }
          ended = true;
        });
        const int listener = listening.get_future().get();
        if (listener < 0) {
          save.join();
          return 3;
        }
        int deleted = -1;
        // Each lock is let through, until the save has ended; before the first, the temporary it
        // locks is deleted, as another save's clean-up deletes a temporary nobody holds.
        for (pollfd wait{listener, POLLIN, 0}; !ended;) {
          if (::poll(&wait, 1, 10) <= 0 || !(wait.revents & POLLIN))
            continue;
          seccomp_notif request{};
          if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
            continue;
          if (deleted < 0) {
            deleted = 0;
            for (const auto& entry : std::filesystem::directory_iterator(Folder()))
              if (entry.path().filename().string().ends_with(".vantrel-tmp"))
                deleted += std::filesystem::remove(entry.path()) ? 1 : 0;
          }
          seccomp_notif_resp response{};
          response.id = request.id;
          response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
          ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
        }
        save.join();
        ::close(listener);
        return raised ? 4 : deleted > 0 ? 0 : 5;
      });
  if (code == 3)
    GTEST_SKIP() << "no seccomp filter with a listener to be had";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(TFile::ReadAllText(target), "new");
  EXPECT_EQ(vtest::FolderNames(Folder()), std::vector<std::string>{"p.txt"});
}

// A save keeps its temporary locked until it has put it in place: a second save of the same
// target, starting while the first renames (its clean-up of killed saves' temporaries running),
// leaves the first's temporary alone, and the first puts its bytes in place.
TEST_F(ReplacingFileStreamTest, ASecondSaveDuringTheFirstsRenameLeavesItsTemporary) {
  const std::string target = File("p.pak");
  TFile::WriteAllText(target, "old");
  std::string second;
  const vtest::TStepHookScope hook([&](TJournalStep AStep, const std::string&) {
    if (AStep != TJournalStep::ReplaceFile)
      return;
    std::thread([&] {
      try {
        const TReplacingFileStream other(target);
      } catch (const Exception& error) {
        second = error.Message();
      }
    }).join();
  });
  TReplacingFileStream save(target);
  save.WriteBuffer("first", 5);
  EXPECT_NO_THROW(save.Commit());
  EXPECT_EQ(second, "");
  EXPECT_EQ(TFile::ReadAllText(target), "first");
}

// An archive on a file name is put in place by Close or by its destructor, but not by a destructor
// that an exception runs, nor when nothing changed.
TEST_F(ReplacingFileStreamTest, AZipFileReplacesItsFileOnlyWhenComplete) {
  const std::string target = File("a.zip");
  TFile::WriteAllText(target, "old");
  try {
    TZipFile zip;
    zip.Open(target, TZipMode::zmWrite);
    zip.Add(Pattern(10), "a.bin");
    throw std::runtime_error("failed while adding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(TFile::ReadAllText(target), "old");
  EXPECT_EQ(vtest::FolderNames(Folder()), std::vector<std::string>{"a.zip"});
  {
    TZipFile zip;
    zip.Open(target, TZipMode::zmWrite);
    zip.Add(Pattern(10), "a.bin");
  }
  const TBytes written = TFile::ReadAllBytes(target);
  {
    TZipFile zip;
    zip.Open(target, TZipMode::zmReadWrite);
    EXPECT_EQ(zip.GetFileNames(), std::vector<std::string>{"a.bin"});
  }
  EXPECT_TRUE(TFile::ReadAllBytes(target) == written);
  EXPECT_EQ(vtest::FolderNames(Folder()), std::vector<std::string>{"a.zip"});
}

} // namespace
