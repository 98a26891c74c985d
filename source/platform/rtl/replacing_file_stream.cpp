#include "rtl/replacing_file_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rtl/file_io.h"
#include "rtl/file_lock.h"
#include "rtl/ioutils.h"
#include "rtl/log.h"
#include "rtl/random.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"

namespace rtl {

RTL_DEFINE_CLASS(TReplacingFileStream, "System.Classes")

namespace {

// A temporary is "." + stem + ".<8 hex>" + TempTag: hidden, and marked by a tag that only this
// stream writes, so that the clean-up of killed saves never takes a user's file for one (a
// "notes.txt.20240101.tmp" beside "notes.txt" is somebody's backup).
constexpr std::string_view TempTag = ".vantrel-tmp";
constexpr size_t RandomBytes = 9; // ".<8 hex>"
constexpr size_t TempExtraBytes = 1 + RandomBytes + TempTag.size();

// A symbolic link is followed to the file it names, so the save replaces that file and the link
// keeps pointing at it; a dangling link or any other name is taken as it is.
std::string ReplacedNameFor(const std::string& AFileName) {
  std::error_code error;
  if (!std::filesystem::is_symlink(AFileName, error))
    return AFileName;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(AFileName, error);
  return error ? AFileName : resolved.string();
}

// What names the target in its temporaries.
std::string TempStemFor(const std::string& AName) {
  return CompanionStem(AName, TempExtraBytes);
}

bool IsTempNameOf(std::string_view AEntry, std::string_view AStem) {
  if (AEntry.size() != AStem.size() + TempExtraBytes || AEntry[0] != '.' ||
      AEntry.substr(1, AStem.size()) != AStem || !AEntry.ends_with(TempTag))
    return false;
  const std::string_view random = AEntry.substr(1 + AStem.size(), RandomBytes);
  if (random[0] != '.')
    return false;
  for (const char c : random.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}

// A live save holds a lock on its temporary until it ends; a temporary nobody holds locked is left by a
// save that was killed, and goes. Best effort: whatever cannot be opened or locked stays.
void RemoveStaleTemporaries(const std::filesystem::path& AFolder, const std::string& AStem) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(AFolder.empty() ? "." : AFolder, error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!IsTempNameOf(name, AStem))
      continue;
    const TOpenFile file = OpenWithoutWaiting(entry->path().string(), O_RDONLY | O_NOFOLLOW);
    if (!file.Regular())
      continue;
    try {
      const TFileLock lock(file.Handle(), entry->path().string(), TFileLockKind::Exclusive, TFileLock::TTryOnly{});
      if (lock.Held() && !lock.Nested())
        ::unlink(entry->path().c_str());
    } catch (const Exception&) {
      // Left for a later save.
    }
  }
}

// Creates the temporary with the permissions of the file it replaces from the start (those the
// process creates files with for a new target, or with ANewFile), so that no moment exposes a
// private file's new content more widely than the old, and locks it for as long as the save lives.
int CreateTemporary(const std::string& AReplacedName, const std::filesystem::path& AFolder,
                    const std::string& AStem, bool ANewFile, std::string& AName,
                    std::optional<TFileLock>& ALock) {
  struct stat target;
  const bool replaces = !ANewFile && ::stat(AReplacedName.c_str(), &target) == 0;
  const mode_t mode = replaces ? (target.st_mode & 07777) : 0666;
  TOpenFile file;
  // A try fails when the random name is taken already, or when another save's clean-up (which
  // never waits, so the lock's wait is short) took the new temporary between its creation and the
  // lock.
  const bool lockedAtName = RetryLockedOpen([&](int) {
    ALock.reset();
    uint32_t bits = 0;
    SystemRandomBytes(&bits, sizeof(bits));
    char random[RandomBytes + 1];
    std::snprintf(random, sizeof(random), ".%08x", bits);
    AName = (AFolder / ("." + AStem + random + std::string(TempTag))).string();
    file = OpenWithoutWaiting(AName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!file && file.Error() == EEXIST)
      return false;
    if (!file)
      throw EFCreateError(FileErrorText("Cannot create file", AName, file.Error()));
    ALock.emplace(file.Handle(), AName, TFileLockKind::Exclusive);
    return StillAtName(file.Handle(), AName);
  });
  if (!lockedAtName) {
    ALock.reset();
    throw EFCreateError("Cannot create file \"" + AName + "\": its name is taken again and again");
  }
  // The creation mask may have taken bits the replaced file has; they are given back before
  // anything is written, and never more than the replaced file grants.
  if (replaces)
    ::fchmod(file.Handle(), mode);
  return file.Release();
}

// An existing target that a rename would turn into a regular file: a FIFO, a device, a socket. A
// folder is not one of them; the rename over it fails as before.
bool IsSpecialFile(const std::string& AName) {
  struct stat status;
  return ::stat(AName.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// A temporary with no name in the temporary folder, for the bytes of a special target: the
// target's own folder (say /dev) is no place to create files in. It goes when it is closed.
int CreateUnnamedTemporary() {
  const std::string folder = TPath::GetTempPath();
  int handle = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (handle >= 0)
    return handle;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = folder + ".vantrel-XXXXXX";
  handle = ::mkostemp(name.data(), O_CLOEXEC);
  if (handle < 0)
    throw EFCreateError("Cannot create a temporary file in \"" + folder + "\". " + SystemErrorText(errno));
  ::unlink(name.c_str());
  return handle;
}

// Keeps SIGPIPE from this thread while it writes to a FIFO or socket, so that a reader that goes
// away makes the write fail with EPIPE (reported) instead of ending the process. A signal the
// writes raised is taken before the mask is restored.
class TPipeSignalGuard {
public:
  TPipeSignalGuard() {
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    FWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
  }
  ~TPipeSignalGuard() {
    if (!FWasPending) {
      const timespec now{0, 0};
      while (sigtimedwait(&FPipe, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
  }
  TPipeSignalGuard(const TPipeSignalGuard&) = delete;
  TPipeSignalGuard& operator=(const TPipeSignalGuard&) = delete;

private:
  sigset_t FPipe, FOld;
  bool FWasPending = false;
};

// Writes the whole of ASource to the special file ATarget through an open of its own. The open
// does not wait for a FIFO's reader: with none, the FIFO is refused; once open, writes block as
// they would for any writer.
void WriteThrough(int ASource, const std::string& ATarget) {
  const auto writeError = [&](int AError) {
    return EWriteError(FileErrorText("Cannot write file", ATarget, AError));
  };
  TOpenFile target = OpenWithoutWaiting(ATarget, O_WRONLY | O_NOCTTY);
  if (!target) {
    const int error = target.Error();
    struct stat status;
    if (error == ENXIO && ::stat(ATarget.c_str(), &status) == 0 && S_ISFIFO(status.st_mode))
      throw EFOpenError("Cannot write file \"" + ATarget + "\": it is a FIFO that no process reads from");
    throw EFOpenError(FileErrorText("Cannot open file", ATarget, error));
  }
  // Once a FIFO's reader is there, writes wait for it as they would for any writer.
  const int flags = ::fcntl(target.Handle(), F_GETFL);
  if (flags < 0 || ::fcntl(target.Handle(), F_SETFL, flags & ~O_NONBLOCK) < 0)
    throw writeError(errno);
  const TPipeSignalGuard guard;
  char buffer[65536];
  for (int64_t offset = 0;;) {
    const TFileTransfer read = ReadWhole(ASource, buffer, sizeof buffer, offset);
    if (read.Error != 0)
      throw EReadError("Cannot read the temporary of \"" + ATarget + "\". " + SystemErrorText(read.Error));
    if (read.Count == 0)
      break;
    offset += read.Count;
    if (const TFileTransfer written = WriteWhole(target.Handle(), buffer, read.Count); written.Error != 0)
      throw writeError(written.Error);
  }
  // Closed here rather than by the handle's end, to report the close's error.
  if (::close(target.Release()) != 0 && errno != EINTR)
    throw writeError(errno);
}

// The file a save by name replaces, held locked while the rename runs: a file changed in place is
// replaced only between its changes.
class TReplacedFileLock {
public:
  // Opens the regular file AName and takes its exclusive lock, waiting as a change of it does
  // (rtl/file_lock.h); nothing when there is no such file. A lock that stays held refuses the save,
  // naming the file. A change of it that this very thread runs cannot be waited for: the save is
  // refused at once, naming the file, and the change goes on.
  explicit TReplacedFileLock(const std::string& AName) : FFile(OpenWithoutWaiting(AName, O_RDONLY | O_NOFOLLOW)) {
    if (FFile.Regular())
      FLock.emplace(FFile.Handle(), AName, TFileLockKind::Exclusive);
  }

private:
  // Declared before the lock, which goes first.
  TOpenFile FFile;
  std::optional<TFileLock> FLock;
};

} // namespace

TReplacingFileStream::TReplacingFileStream(const std::string& AFileName, TReplacedFile AReplaced,
                                           bool ANewFile)
    : FFileName(AFileName), FReplacedName(ReplacedNameFor(AFileName)), FReplaced(AReplaced) {
  if (IsSpecialFile(FReplacedName)) {
    FWritesThrough = true;
    FFile = std::make_unique<TFileStream>(FFileName, TFileStream::TOpenHandle(CreateUnnamedTemporary()));
    return;
  }
  const std::filesystem::path replaced(FReplacedName);
  const std::string stem = TempStemFor(replaced.filename().string());
  RemoveStaleTemporaries(replaced.parent_path(), stem);
  const int handle =
      CreateTemporary(FReplacedName, replaced.parent_path(), stem, ANewFile, FTempFileName, FTempLock);
  FFile = std::make_unique<TFileStream>(FTempFileName, TFileStream::TOpenHandle(handle));
}

TReplacingFileStream::~TReplacingFileStream() {
  if (!FFile)
    return;
  FFile.reset();
  FTempLock.reset();
  if (FTempFileName.empty())
    return;
  try {
    TFile::Delete(FTempFileName);
  } catch (...) {
    // A destructor must not raise; the temporary stays behind, and the next save of the same
    // target removes it.
  }
}

TFileStream& TReplacingFileStream::File() {
  if (!FFile)
    throw EStreamError("TReplacingFileStream: the stream is committed");
  return *FFile;
}

void TReplacingFileStream::Commit() {
  TFileStream& file = File();
  if (FWritesThrough) {
    // The unnamed temporary goes with its handle, whatever the write did.
    const std::unique_ptr<TFileStream> staged = std::move(FFile);
    WriteThrough(staged->Handle(), FReplacedName);
    return;
  }
  // A file changed in place (TJournaledFileStream) is locked as a change of it is: a live change
  // ends before the file goes. Any other file is replaced at once, whoever holds a lock on it.
  std::optional<TReplacedFileLock> replaced;
  if (FReplaced == TReplacedFile::ChangedInPlace)
    replaced.emplace(FReplacedName);
  // Closed on both paths, and on failure before the temporary is deleted; on success only once the
  // new name is on the disk. The temporary's lock is the exclusive lock a change of the new file
  // takes: renamed while still open and locked, the new file is changed by nobody (and taken by no
  // other save for a stale temporary) until the save has ended.
  const TScopeExit closeFile([this] {
    FFile.reset();
    FTempLock.reset();
  });
  try {
    FlushFile(file.Handle(), FTempFileName);
    TakeJournalStep(TJournalStep::ReplaceFile, FReplacedName);
    TFile::Replace(FTempFileName, FReplacedName);
  } catch (...) {
    TFile::Delete(FTempFileName);
    throw;
  }
  // A journal beside the name is left alone. No change of the new file has begun (the temporary's
  // lock keeps them away), so it is the replaced file's, or a file of another user's that a save
  // run as root must not delete. Either is harmless: the new file reads whole, and a file that
  // reads whole is never rewritten by a journal, so the next open or change of it removes the
  // replaced file's journal.
  TakeJournalStep(TJournalStep::FlushFolder, TPath::GetDirectoryName(FReplacedName));
  // The new file is in place from the rename on: a flush that fails says so rather than passing
  // for a save that did not happen.
  try {
    // A folder this user may not open is left unflushed (rtl/file_io.h): the save stands, logged.
    if (const TFolderFlush flush = FlushFolderOf(FReplacedName); !flush.Flushed())
      Log::d(flush.UnflushedText());
  } catch (const EWriteError& error) {
    throw EWriteError("File \"" + FFileName +
                      "\" is saved, but the save may not reach the disk, its folder's flush failing: " +
                      error.Message());
  }
}

void ReplaceFileWith(const std::string& AFileName, const void* ABytes, int64_t ACount) {
  TReplacingFileStream file(AFileName);
  file.WriteBuffer(ABytes, ACount);
  file.Commit();
}

// The writers of whole files from memory are defined here rather than with the memory streams or
// the other file helpers: both stand below this writer.
void TCustomMemoryStream::SaveToFile(const std::string& AFileName) const {
  ReplaceFileWith(AFileName, Memory(), FSize);
}

void TFile::WriteAllBytes(const std::string& APath, const TBytes& ABytes) {
  ReplaceFileWith(APath, ABytes.data(), static_cast<int64_t>(ABytes.size()));
}

void TFile::WriteAllText(const std::string& APath, const std::string& AText) {
  ReplaceFileWith(APath, AText.data(), static_cast<int64_t>(AText.size()));
}

} // namespace rtl
