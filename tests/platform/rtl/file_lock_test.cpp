// The file lock: one thread that locks a file it holds shares its own hold (or is refused at once
// where sharing would let it change what it reads), another thread of the process or another
// program waits as long as the lock wait and is then refused, naming the file; a hold outlives the
// handle it was taken through; it waits only as long as the wait set. Two files are told apart by
// their disk as well as their inode number. A save by name waits only for a file changed in place.
// A waiting read gets the file before the same writer's next change begins, and a reader stopped
// or killed while it waits holds no change off for good.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rtl/file_lock.h"
#include "rtl/ioutils.h"
#include "rtl/journaled_file_stream.h"
#include "rtl/replacing_file_stream.h"
#include "rtl/scope_exit.h"
#include "support/child_process.h"
#include "support/hook_scope.h"
#include "support/private_disks.h"
#include "support/scratch_folder.h"
#include "support/wait_until.h"

namespace file_lock_test {
namespace {

using namespace rtl;
using K = TFileLockKind;

class FileLockTest : public ::testing::Test {
protected:
  void SetUp() override {
    FFile = FScratch.File("locked.bin");
    TFile::WriteAllBytes(FFile, TBytes{1, 2, 3});
    FOldWait = SetFileLockWait(std::chrono::milliseconds(0));
    // A request that waits is counted: with no wait set, none may.
    FWaitHook.emplace([this](const std::string&) { ++FWaits; });
  }
  void TearDown() override {
    FWaitHook.reset();
    SetFileLockWait(FOldWait);
  }
  // A new open of the file, as another object of the program makes it.
  int Open() const {
    const int handle = ::open(FFile.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(handle, 0);
    return handle;
  }
  // The error of a lock taken on a new open of the file by another thread, or "" when it is taken.
  std::string LockOnAnotherThread(K AKind) const {
    return LockOnAnotherThread(AKind, AKind == K::Shared ? TFileLockPurpose::Read : TFileLockPurpose::Change);
  }
  std::string LockOnAnotherThread(K AKind, TFileLockPurpose APurpose) const {
    std::string error;
    std::thread([&] {
      const int handle = Open();
      try {
        const TFileLock lock(handle, FFile, AKind, APurpose);
      } catch (const Exception& failure) {
        error = failure.what();
      }
      ::close(handle);
    }).join();
    return error;
  }

  vtest::TScratchFolder FScratch{"file_lock"};
  std::string FFile;
  std::chrono::milliseconds FOldWait{};
  std::atomic<int> FWaits{0};
  std::optional<vtest::TWaitHookScope> FWaitHook;
};

// Every pair of a hold and a second request of the same thread through another open of the file,
// and what another thread meanwhile gets: each refusal says what the holder does with the file
// (reads or changes it) and what the refused operation is, a read never told of "changed meanwhile".
TEST_F(FileLockTest, OneThreadSharesItsOwnHoldAndAnotherWaitsAsAnotherProgramWould) {
  using P = TFileLockPurpose;
  struct TCase {
    K First, Second;
    P SecondFor;
    bool Shared;           // the second request shares the first hold (else it is refused at once)
    bool OtherThreadReads; // another thread may take a shared lock meanwhile
    const char* Refusal = ""; // what a refused second request is told
  };
  const TCase cases[] = {
      {K::Exclusive, K::Shared, P::Read, true, false},
      {K::Exclusive, K::Exclusive, P::Read, true, false},
      {K::Exclusive, K::Exclusive, P::Change, false, false, "is being changed by this thread"},
      {K::Shared, K::Shared, P::Read, true, true},
      {K::Shared, K::Exclusive, P::Change, false, true, "is being read by this thread"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.First)) + " then " + std::to_string(int(c.Second)) + " for " +
                 std::to_string(int(c.SecondFor)));
    const int first = Open(), second = Open();
    const TScopeExit close([&] {
      ::close(first);
      ::close(second);
    });
    const auto started = std::chrono::steady_clock::now();
    std::optional<TFileLock> outer(std::in_place, first, FFile, c.First);
    EXPECT_FALSE(outer->Nested());
    if (c.Shared) {
      const TFileLock inner(second, FFile, c.Second, c.SecondFor);
      EXPECT_TRUE(inner.Nested());
      EXPECT_EQ(inner.Exclusive(), c.First == K::Exclusive);
    } else {
      SetFileLockWait(std::chrono::seconds(60));
      try {
        const TFileLock inner(second, FFile, c.Second, c.SecondFor);
        ADD_FAILURE() << "a change inside this thread's own hold was let in";
      } catch (const EFOpenError& error) {
        EXPECT_NE(std::string(error.what()).find(c.Refusal), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(FFile), std::string::npos) << error.what();
      }
      SetFileLockWait(std::chrono::milliseconds(0));
      // Refused at once, not after the minute's wait.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    }
    const std::string other = LockOnAnotherThread(K::Shared);
    if (c.OtherThreadReads) {
      EXPECT_EQ(other, "");
    } else {
      EXPECT_NE(other.find("is being changed by another thread of this program"), std::string::npos) << other;
      EXPECT_NE(other.find("it is not read while that change runs"), std::string::npos) << other;
      EXPECT_NE(other.find(FFile), std::string::npos) << other;
    }
    // A change of another thread is told whether the holder reads or changes the file; a read's
    // recovery (an exclusive lock taken for a read) is never told that it is a change.
    const std::string change = LockOnAnotherThread(K::Exclusive);
    EXPECT_NE(change.find(c.First == K::Shared ? "is being read by another" : "is being changed by another"),
              std::string::npos)
        << change;
    const std::string recovery = LockOnAnotherThread(K::Exclusive, P::Read);
    EXPECT_NE(recovery, "");
    EXPECT_EQ(recovery.find("changed meanwhile"), std::string::npos) << recovery;
    EXPECT_EQ(recovery.find("second change"), std::string::npos) << recovery;
    outer.reset();
    EXPECT_EQ(LockOnAnotherThread(K::Exclusive), "");
  }
  // With no wait set, every refusal came at once, without waiting for the holder.
  EXPECT_EQ(FWaits, 0) << "a request waited though no wait was set";
}

// Two files on two disks may have one inode number: a hold of the one is no hold of the other, so
// this thread reading the one may change the other, and another thread waits for the other as for
// any file this thread changes. (Two fresh tmpfs disks number their first files alike; a child
// process mounts them in its scratch folder, in a mount namespace of its own.)
TEST_F(FileLockTest, TwoFilesOfOneInodeNumberOnTwoDisksAreLockedApart) {
  const std::string one = FScratch.File("one"), two = FScratch.File("two");
  // Exit codes: 0 locked apart, 3 the disks numbered their files apart, 4 the change shared the
  // read's hold, 5 another thread read the file being changed, 6 the change was refused.
  const int code = vtest::RunWithPrivateDisks({{one, "size=1m"}, {two, "size=1m"}}, [&] {
    const std::string read = one + "/f", changed = two + "/f";
    TFile::WriteAllBytes(read, TBytes{1});
    TFile::WriteAllBytes(changed, TBytes{2});
    struct stat readStatus, changedStatus;
    if (::stat(read.c_str(), &readStatus) != 0 || ::stat(changed.c_str(), &changedStatus) != 0 ||
        readStatus.st_ino != changedStatus.st_ino || readStatus.st_dev == changedStatus.st_dev)
      return 3;
    const int readHandle = ::open(read.c_str(), O_RDONLY | O_CLOEXEC),
              changedHandle = ::open(changed.c_str(), O_RDONLY | O_CLOEXEC);
    const TFileLock reading(readHandle, read, K::Shared);
    try {
      const TFileLock changing(changedHandle, changed, K::Exclusive);
      if (changing.Nested())
        return 4;
      bool refused = false;
      std::thread([&] {
        const int handle = ::open(changed.c_str(), O_RDONLY | O_CLOEXEC);
        try {
          const TFileLock other(handle, changed, K::Shared);
        } catch (const Exception&) {
          refused = true;
        }
        ::close(handle);
      }).join();
      if (!refused)
        return 5;
    } catch (const Exception&) {
      return 6;
    }
    return 0;
  });
  if (code == vtest::CouldNotMount)
    GTEST_SKIP() << "no mount namespace of its own to mount two disks in";
  if (code == 3)
    GTEST_SKIP() << "the two disks did not number their first files alike";
  EXPECT_EQ(code, 0);
}

// Each hook's setter hands back the hook it replaces, so that a scope set inside another puts the
// outer one back at its end.
TEST_F(FileLockTest, AHooksSetterHandsBackTheHookItReplaces) {
  int waits = 0, steps = 0;
  {
    const vtest::TWaitHookScope outerWait([&](const std::string&) { ++waits; });
    const vtest::TStepHookScope outerStep([&](TJournalStep, const std::string&) { ++steps; });
    {
      const vtest::TWaitHookScope innerWait([](const std::string&) {});
      const vtest::TStepHookScope innerStep([](TJournalStep, const std::string&) {});
    }
    const TFileLockWaitHook wait = SetFileLockWaitHook(nullptr);
    const TJournalStepHook step = SetJournalStepHook(nullptr);
    SetFileLockWaitHook(wait);
    SetJournalStepHook(step);
    ASSERT_TRUE(wait);
    ASSERT_TRUE(step);
    wait(FFile);
    step(TJournalStep::FlushFile, FFile);
  }
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(steps, 1);
}

// A hold lasts until its last sharer ends, whichever was first and whichever handle closed.
TEST_F(FileLockTest, AHoldOutlivesTheHandleItWasTakenThrough) {
  const int first = Open(), second = Open();
  std::optional<TFileLock> outer(std::in_place, first, FFile, K::Exclusive);
  const TFileLock inner(second, FFile, K::Shared);
  outer.reset();
  ::close(first);
  EXPECT_NE(LockOnAnotherThread(K::Shared), "") << "the hold ended with its first lock";
  ::close(second);
  EXPECT_NE(LockOnAnotherThread(K::Shared), "") << "the hold ended with the handles";
}

// Another program holds the file locked: a save by name replaces a plain file at once all the same,
// and refuses (naming it) to replace a file changed in place while its change runs. Only the save
// that waits takes the lock; the program's own lock is its business.
TEST_F(FileLockTest, ASaveByNameWaitsOnlyForAFileChangedInPlace) {
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int handle = ::open(FFile.c_str(), O_RDONLY | O_CLOEXEC);
    const TFileLock lock(handle, FFile, K::Exclusive);
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  struct TCase {
    TReplacedFile Replaced;
    bool Saved;
  };
  // The refusal first: the plain save puts another file at the name, which the holder does not hold.
  for (const TCase c : {TCase{TReplacedFile::ChangedInPlace, false}, TCase{TReplacedFile::Any, true}}) {
    SCOPED_TRACE(c.Saved ? "a plain file" : "a file changed in place");
    const TBytes bytes{9, static_cast<uint8_t>(c.Saved)};
    try {
      TReplacingFileStream save(FFile, c.Replaced);
      save.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      save.Commit();
      EXPECT_TRUE(c.Saved);
    } catch (const EFOpenError& error) {
      EXPECT_FALSE(c.Saved) << error.what();
      EXPECT_NE(std::string(error.what()).find(FFile), std::string::npos) << error.what();
    }
    if (c.Saved) {
      EXPECT_EQ(TFile::ReadAllBytes(FFile), bytes);
    }
  }
  (void)!::write(done[1], &byte, 1);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  for (const int handle : {ready[0], ready[1], done[0], done[1]})
    ::close(handle);
}

// Program A changes the file again and again, each change (a journaled write held open for 50 ms)
// beginning as soon as the last one ended; this program reads it ten times meanwhile, as the
// package's read open does: a dead change's journal looked for under the exclusive lock, then the
// shared lock. Each read waits for at most the change running as it arrives and is never refused.
TEST_F(FileLockTest, AReaderBesideAWriterChangingAgainAndAgainGetsItsTurn) {
  SetFileLockWait(std::chrono::seconds(3));
  const vtest::TBackToBackWriter writer([] {}, [this](int AChange) {
    TJournaledFileStream stream(FFile);
    stream.WriteBuffer(&AChange, sizeof AChange);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stream.Commit();
  });
  ASSERT_TRUE(writer.Started()) << "the writer ended before its first change";
  std::vector<std::string> refusals;
  for (int read = 0; read < 10; ++read) {
    // Each read comes at another moment of a change, after the writer took the file back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * read));
    try {
      RecoverFileJournal(FFile);
      const int handle = Open();
      const TScopeExit close([handle] { ::close(handle); });
      const TFileLock lock(handle, FFile, K::Shared);
      EXPECT_FALSE(FileJournalExists(FFile)) << "a change runs under the read's lock";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } catch (const EFOpenError& error) {
      refusals.push_back(error.Message());
    }
  }
  EXPECT_TRUE(refusals.empty()) << refusals.size() << " of 10 reads refused, the first: " << refusals.front();
  // The reads met the changes: most arrived while one ran, and waited for it.
  EXPECT_GE(FWaits, 5);
}

// A reader waits, announced, while this program changes the file; then it is stopped, or killed.
// The next change begins all the same: a stopped reader delays it by the turn's wait at most (the
// lock wait is a minute here), a killed one not at all, its announcement gone with its process.
TEST_F(FileLockTest, AReaderStoppedOrKilledWhileItWaitsHoldsNoChangeOffForGood) {
  SetFileLockWait(std::chrono::seconds(60));
  for (const int signal : {SIGSTOP, SIGKILL}) {
    SCOPED_TRACE(signal == SIGSTOP ? "stopped" : "killed");
    // The reader is forked before this program takes the file: a child forked inside the hold
    // would find it in the table of holds it inherits, as its own thread's.
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
      char byte = 0;
      (void)!::read(held[0], &byte, 1);
      const int own = ::open(FFile.c_str(), O_RDONLY | O_CLOEXEC);
      try {
        const TFileLock lock(own, FFile, K::Shared);
      } catch (const Exception&) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    const TScopeExit end([&] {
      ::kill(reader, SIGKILL);
      ::waitpid(reader, nullptr, 0);
      ::close(held[0]);
      ::close(held[1]);
    });
    const int handle = Open();
    const TScopeExit close([handle] { ::close(handle); });
    std::optional<TFileLock> change(std::in_place, handle, FFile, K::Exclusive);
    ASSERT_EQ(::write(held[1], "h", 1), 1);
    ASSERT_TRUE(vtest::WaitUntil([&] { return ReaderWaitsFor(handle); }, 60'000))
        << "the reader never waited";
    ASSERT_EQ(::kill(reader, signal), 0);
    if (signal == SIGKILL) {
      ::waitpid(reader, nullptr, 0);
      EXPECT_FALSE(ReaderWaitsFor(handle)) << "a killed reader's announcement stayed";
    }
    change.reset();
    const auto begun = std::chrono::steady_clock::now();
    const int next = Open();
    const TScopeExit closeNext([next] { ::close(next); });
    const TFileLock again(next, FFile, K::Exclusive);
    // Far below the lock wait: a hang guard, not a measure.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
    EXPECT_EQ(ReaderWaitsFor(handle), signal == SIGSTOP) << "the stopped reader's wait ended";
    ::kill(reader, SIGCONT);
  }
}

} // namespace
} // namespace file_lock_test
