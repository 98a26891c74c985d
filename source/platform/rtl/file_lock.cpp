#include "rtl/file_lock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rtl/exceptions.h"
#include "rtl/file_io.h"

namespace rtl {

namespace {

// One hold of a file by one thread. The process-wide table lists them all: a flock belongs to an
// open file, not to a thread or an object, so only a table of the whole process can tell a thread
// that the file it is about to lock is one it holds already (through another open of it, made by
// another object: a second manager, a copy of a file made inside a change of it). Without the table
// that thread would wait for itself and refuse; with it, it shares its own hold.
struct THold {
  dev_t Device;
  ino_t Inode;
  std::thread::id Thread;
  // A handle of the table's own on the open file the hold was taken on, so that the hold outlives
  // the handle it was taken through when that one closes first.
  int Handle;
  bool Exclusive;
  // The locks sharing the hold.
  int Count;
};

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

// A list, so that an entry keeps its address while others come and go.
std::list<THold>& Holds() {
  static std::list<THold> holds;
  return holds;
}

std::atomic<int64_t>& WaitMilliseconds() {
  static std::atomic<int64_t> wait{3000};
  return wait;
}

TFileLockWaitHook& WaitHook() {
  static TFileLockWaitHook hook;
  return hook;
}

TJournalStepHook& StepHook() {
  static TJournalStepHook hook;
  return hook;
}

// The step hook as it is now, copied under the table's guard so that it is called outside it.
TJournalStepHook CurrentStepHook() {
  const std::lock_guard guard(TableLock());
  return StepHook();
}

constexpr auto Poll = std::chrono::milliseconds(10);
// How often a change about to begin looks whether the announced readers got in.
constexpr auto TurnPoll = std::chrono::milliseconds(1);

// The turn byte (file_lock.h): the last byte a file offset can name, which no file reaches, locked
// in the lock space of open files (F_OFD_*), which is apart from flock's, so that an announcement
// neither blocks nor is blocked by a lock of the file itself, and goes with the open file: with the
// reader's process too.
struct flock TurnByte(short AType) {
  struct flock lock {};
  lock.l_type = AType;
  lock.l_whence = SEEK_SET;
  lock.l_start = std::numeric_limits<off_t>::max();
  lock.l_len = 1;
  return lock;
}

// A read that waits for the file, announced for as long as it waits: the turn byte locked shared
// through the reader's open file. Where the system keeps no such lock (or the file was not opened
// for reading) nothing is announced, and the read waits as it did before.
class TAnnouncedReader {
public:
  explicit TAnnouncedReader(int AHandle) {
    struct flock lock = TurnByte(F_RDLCK);
    if (::fcntl(AHandle, F_OFD_SETLK, &lock) == 0)
      FHandle = AHandle;
  }
  ~TAnnouncedReader() {
    if (FHandle < 0)
      return;
    struct flock lock = TurnByte(F_UNLCK);
    ::fcntl(FHandle, F_OFD_SETLK, &lock);
  }
  TAnnouncedReader(const TAnnouncedReader&) = delete;
  TAnnouncedReader& operator=(const TAnnouncedReader&) = delete;

private:
  int FHandle = -1;
};

// A change about to begin lets the readers that announced themselves take the file first: it waits
// while one is announced, up to TurnWait (never past the lock wait), then goes on all the same, so
// that a reader stopped while it waits cannot keep changes waiting for good.
void LetAnnouncedReadersIn(int AHandle) {
  const auto deadline = std::chrono::steady_clock::now() + std::min(TurnWait, FileLockWait());
  while (ReaderWaitsFor(AHandle) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(TurnPoll);
}

// Refuses a lock that stayed held by others, saying what they do with the file (readers only, when
// a shared lock could be had now; else a change) and what the refused operation is.
[[noreturn]] void RefuseBusy(int AHandle, const std::string& AFileName, TFileLockPurpose APurpose,
                             bool AThreadOfThisProgram) {
  bool readersOnly = false;
  if (::flock(AHandle, LOCK_SH | LOCK_NB) == 0) {
    readersOnly = true;
    ::flock(AHandle, LOCK_UN);
  }
  const std::string file = "File \"" + AFileName + "\" is being ";
  const std::string who = AThreadOfThisProgram ? "another thread of this program" : "another program or thread";
  if (APurpose == TFileLockPurpose::Read) {
    if (readersOnly)
      throw EFOpenError(file + "read by " + who +
                        ", and the unfinished change left in it is put back only while nobody reads it: "
                        "try again once that read has ended");
    throw EFOpenError(file + "changed by " + who +
                      "; it is not read while that change runs: try again once it has ended");
  }
  if (readersOnly)
    throw EFOpenError(file + "read by " + who + "; it is not changed while that read runs: try again once it has ended");
  throw EFOpenError(file + "changed by " + who +
                    "; a second change of it does not begin while that one runs: try again once it has ended");
}

} // namespace

bool ReaderWaitsFor(int AHandle) {
  // Asks whether a change could lock the turn byte: a write lock conflicts with any announcement,
  // and asking needs no write access to the file.
  struct flock probe = TurnByte(F_WRLCK);
  return ::fcntl(AHandle, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

std::chrono::milliseconds FileLockWait() {
  return std::chrono::milliseconds(WaitMilliseconds().load());
}

std::chrono::milliseconds SetFileLockWait(std::chrono::milliseconds AWait) {
  return std::chrono::milliseconds(WaitMilliseconds().exchange(AWait.count()));
}

TFileLockWaitHook SetFileLockWaitHook(TFileLockWaitHook AHook) {
  const std::lock_guard guard(TableLock());
  return std::exchange(WaitHook(), std::move(AHook));
}

bool RetryLockedOpen(const std::function<bool(int AAttempt)>& ATry) {
  for (int attempt = 1; attempt <= LockedOpenAttempts; ++attempt)
    if (ATry(attempt))
      return true;
  return false;
}

bool StillAtName(int AHandle, const std::string& AFileName) {
  struct stat open, named;
  return ::fstat(AHandle, &open) == 0 && open.st_nlink > 0 && ::stat(AFileName.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

const char* JournalStepName(TJournalStep AStep) {
  switch (AStep) {
  case TJournalStep::CreateJournal:
    return "create the journal";
  case TJournalStep::WriteJournal:
    return "write the journal";
  case TJournalStep::FlushJournal:
    return "flush the journal";
  case TJournalStep::FlushFolder:
    return "flush the folder";
  case TJournalStep::WriteFile:
    return "write the file";
  case TJournalStep::ResizeFile:
    return "resize the file";
  case TJournalStep::FlushFile:
    return "flush the file";
  case TJournalStep::DeleteJournal:
    return "delete the journal";
  case TJournalStep::CountRecords:
    return "count the journal's records";
  case TJournalStep::ReplaceFile:
    return "put the new file in place";
  }
  return "?";
}

TJournalStepHook SetJournalStepHook(TJournalStepHook AHook) {
  const std::lock_guard guard(TableLock());
  return std::exchange(StepHook(), std::move(AHook));
}

void TakeJournalStep(TJournalStep AStep, const std::string& APath) {
  if (const TJournalStepHook hook = CurrentStepHook())
    hook(AStep, APath);
}

// The hook is told the path the handle itself leads to, not what the caller believes it is.
void TakeJournalStep(TJournalStep AStep, int AHandle) {
  const TJournalStepHook hook = CurrentStepHook();
  if (!hook)
    return;
  char path[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(AHandle);
  const ssize_t length = ::readlink(link.c_str(), path, PATH_MAX);
  std::string name = length > 0 ? std::string(path, static_cast<size_t>(length)) : link;
  if (constexpr std::string_view Deleted = " (deleted)"; name.ends_with(Deleted))
    name.resize(name.size() - Deleted.size());
  hook(AStep, name);
}

TFileLock::TFileLock(int AHandle, const std::string& AFileName, TFileLockKind AKind)
    : TFileLock(AHandle, AFileName, AKind,
                AKind == TFileLockKind::Shared ? TFileLockPurpose::Read : TFileLockPurpose::Change) {}

TFileLock::TFileLock(int AHandle, const std::string& AFileName, TFileLockKind AKind, TFileLockPurpose APurpose) {
  Take(AHandle, AFileName, AKind, APurpose, true);
}

TFileLock::TFileLock(int AHandle, const std::string& AFileName, TFileLockKind AKind, TTryOnly) {
  Take(AHandle, AFileName, AKind,
       AKind == TFileLockKind::Shared ? TFileLockPurpose::Read : TFileLockPurpose::Change, false);
}

TFileLock::TFileLock(TFileLock&& AOther) noexcept
    : FHeld(std::exchange(AOther.FHeld, false)), FNested(AOther.FNested), FExclusive(AOther.FExclusive),
      FEntry(std::exchange(AOther.FEntry, nullptr)) {}


void TFileLock::Take(int AHandle, const std::string& AFileName, TFileLockKind AKind, TFileLockPurpose APurpose,
                     bool AWait) {
  struct stat status;
  if (::fstat(AHandle, &status) != 0)
    throw EFOpenError(FileErrorText("Cannot lock file", AFileName, errno));
  const std::thread::id self = std::this_thread::get_id();
  const bool exclusive = AKind == TFileLockKind::Exclusive;
  bool otherThread = false;
  {
    const std::lock_guard guard(TableLock());
    for (THold& hold : Holds()) {
      if (hold.Device != status.st_dev || hold.Inode != status.st_ino)
        continue;
      if (hold.Thread != self) {
        otherThread = true;
        continue;
      }
      if (exclusive && !hold.Exclusive) {
        if (!AWait)
          return;
        throw EFOpenError(
            "File \"" + AFileName +
            "\" is being read by this thread through another open of it; it cannot be changed inside "
            "that read: end the read first");
      }
      if (APurpose == TFileLockPurpose::Change) {
        if (!AWait)
          return;
        throw EFOpenError("File \"" + AFileName +
                          "\" is being changed by this thread through another open of it; a second change of "
                          "it (or a save over it) cannot begin until that one has ended");
      }
      ++hold.Count;
      FEntry = &hold;
      FHeld = FNested = true;
      FExclusive = hold.Exclusive;
      return;
    }
  }
  if (AWait && APurpose == TFileLockPurpose::Change)
    LetAnnouncedReadersIn(AHandle);
  TFileLockWaitHook hook;
  // A read announces itself once it has to wait, after the wait hook (a test's hook may let a
  // change run first), and until it ends its wait.
  std::optional<TAnnouncedReader> announced;
  const auto deadline = std::chrono::steady_clock::now() + FileLockWait();
  for (bool told = false;;) {
    if (::flock(AHandle, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
      break;
    if (errno == EINTR)
      continue;
    // No locks on this file system: nothing can tell a holder from none.
    if (errno != EWOULDBLOCK)
      break;
    if (!AWait)
      return;
    if (std::chrono::steady_clock::now() >= deadline)
      RefuseBusy(AHandle, AFileName, APurpose, otherThread);
    if (!told) {
      told = true;
      {
        const std::lock_guard guard(TableLock());
        hook = WaitHook();
      }
      if (hook)
        hook(AFileName);
      if (APurpose == TFileLockPurpose::Read)
        announced.emplace(AHandle);
    }
    std::this_thread::sleep_for(Poll);
  }
  const int own = ::fcntl(AHandle, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    const int error = errno;
    ::flock(AHandle, LOCK_UN);
    throw EFOpenError(FileErrorText("Cannot lock file", AFileName, error));
  }
  const std::lock_guard guard(TableLock());
  try {
    Holds().push_back({status.st_dev, status.st_ino, self, own, exclusive, 1});
  } catch (...) {
    ::flock(own, LOCK_UN);
    ::close(own);
    throw;
  }
  FEntry = &Holds().back();
  FHeld = true;
  FExclusive = exclusive;
}

TFileLock::~TFileLock() {
  if (!FHeld)
    return;
  FHeld = false;
  const std::lock_guard guard(TableLock());
  auto* hold = static_cast<THold*>(FEntry);
  FEntry = nullptr;
  if (--hold->Count > 0)
    return;
  ::flock(hold->Handle, LOCK_UN);
  ::close(hold->Handle);
  Holds().remove_if([hold](const THold& AHold) { return &AHold == hold; });
}

} // namespace rtl
