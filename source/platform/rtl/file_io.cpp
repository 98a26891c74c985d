/*
 * Wraps the POSIX calls that file streams make and turns their failures into readable texts. The
 * texts come from errno values and stat modes. ReadWhole and WriteWhole loop until the whole
 * buffer has moved, until end of file, or until a failure. OpenWithoutWaiting opens with
 * O_NONBLOCK and puts regular files back to blocking. TOpenFile owns the handle and the status
 * taken at the open. FlushFile and FlushFolderOf push bytes and names to disk, and the stamp
 * functions reduce a stat result to identity, size and times.
 */
#include "rtl/file_io.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rtl/exceptions.h"

namespace rtl {

namespace {

// Single read/write calls stay below what every kernel transfers at once.
constexpr int64_t MaxTransfer = 1 << 30;

// Times become single nanosecond counts: tv_sec 2 with tv_nsec 500 gives 2'000'000'500, so two
// stamps compare with plain equality.
TFileStamp StampOf(const struct stat& AStatus) {
  TFileStamp stamp;
  stamp.Device = static_cast<uint64_t>(AStatus.st_dev);
  stamp.Inode = static_cast<uint64_t>(AStatus.st_ino);
  stamp.Size = AStatus.st_size;
  stamp.Modified = int64_t{AStatus.st_mtim.tv_sec} * 1'000'000'000 + AStatus.st_mtim.tv_nsec;
  stamp.Changed = int64_t{AStatus.st_ctim.tv_sec} * 1'000'000'000 + AStatus.st_ctim.tv_nsec;
  return stamp;
}

} // namespace

bool StampOfOpenFile(int AHandle, TFileStamp& AStamp) {
  struct stat status;
  // A link count of 0 means the open file was unlinked, so it gets no stamp, just as a missing
  // name gets none.
  if (::fstat(AHandle, &status) != 0 || status.st_nlink == 0)
    return false;
  AStamp = StampOf(status);
  return true;
}

bool StampAtName(const std::string& AFileName, TFileStamp& AStamp) {
  struct stat status;
  if (::stat(AFileName.c_str(), &status) != 0)
    return false;
  AStamp = StampOf(status);
  return true;
}

std::string SystemErrorText(int AError) {
  return std::system_category().message(AError);
}

std::string FileErrorText(std::string_view AWhat, const std::string& AFileName, int AError) {
  std::string text(AWhat);
  text.append(" \"").append(AFileName).append("\". ").append(SystemErrorText(AError));
  return text;
}

std::string KindOfFileText(unsigned AMode) {
  switch (AMode & S_IFMT) {
  case S_IFDIR:
    return "a folder";
  case S_IFIFO:
    return "a FIFO";
  case S_IFSOCK:
    return "a socket";
  case S_IFCHR:
  case S_IFBLK:
    return "a device";
  case S_IFLNK:
    return "a symbolic link";
  default:
    return "a file";
  }
}

std::string OpenErrorText(const std::string& AFileName, int AError) {
  const std::string open = "Cannot open file \"" + AFileName + "\"";
  if (AError == EISDIR)
    return open + ": it is a folder";
  if (AError == ENOTDIR)
    return open + ": a part of its path is not a folder";
  if (AError == ENOENT) {
    const size_t delimiter = AFileName.rfind('/');
    // Only a path with a folder part is checked: "a/b/c" checks "a/b", while "c" and "/c" skip
    // straight to the plain "no file" text.
    if (delimiter != std::string::npos && delimiter > 0) {
      const std::string folder = AFileName.substr(0, delimiter);
      struct stat status;
      if (::stat(folder.c_str(), &status) != 0)
        return open + ": its folder \"" + folder + "\" does not exist";
    }
    return open + ": no file is at that name";
  }
  return open + ". " + SystemErrorText(AError);
}

std::string NotRegularText(const std::string& AFileName, unsigned AMode) {
  return "Cannot open file \"" + AFileName + "\": it is " + KindOfFileText(AMode) + ", not a regular file";
}

TFileTransfer ReadWhole(int AHandle, void* ABuffer, int64_t ACount, int64_t AOffset) noexcept {
  auto* bytes = static_cast<uint8_t*>(ABuffer);
  TFileTransfer done;
  while (done.Count < ACount) {
    // Each call asks for at most MaxTransfer bytes: 3 GiB goes as three 1 GiB pieces when each is
    // taken whole.
    const auto piece = static_cast<size_t>(std::min(ACount - done.Count, MaxTransfer));
    // The offset moves on by done.Count, so pread carries on where the last piece ended; read
    // relies on the file position it advances itself.
    const ssize_t count = AOffset == AtFilePosition
                              ? ::read(AHandle, bytes + done.Count, piece)
                              : ::pread(AHandle, bytes + done.Count, piece, AOffset + done.Count);
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0) {
      done.Error = errno;
      break;
    }
    // End of file returns a short Count with Error still 0, which is how callers tell it from a
    // failure.
    if (count == 0)
      break;
    done.Count += count;
  }
  return done;
}

TFileTransfer WriteWhole(int AHandle, const void* ABuffer, int64_t ACount, int64_t AOffset) noexcept {
  const auto* bytes = static_cast<const uint8_t*>(ABuffer);
  TFileTransfer done;
  while (done.Count < ACount) {
    const auto piece = static_cast<size_t>(std::min(ACount - done.Count, MaxTransfer));
    const ssize_t count = AOffset == AtFilePosition
                              ? ::write(AHandle, bytes + done.Count, piece)
                              : ::pwrite(AHandle, bytes + done.Count, piece, AOffset + done.Count);
    if (count < 0 && errno == EINTR)
      continue;
    // A write that takes nothing makes no progress: the device is full.
    if (count <= 0) {
      // A zero-byte write would loop for good, so it is reported as ENOSPC.
      done.Error = count < 0 ? errno : ENOSPC;
      break;
    }
    done.Count += count;
  }
  return done;
}

TOpenFile::~TOpenFile() {
  if (FHandle >= 0)
    ::close(FHandle);
}

// The source is left with handle -1, so its destructor closes nothing.
TOpenFile::TOpenFile(TOpenFile&& AOther) noexcept
    : FHandle(std::exchange(AOther.FHandle, -1)), FError(AOther.FError), FStatus(AOther.FStatus) {}

TOpenFile& TOpenFile::operator=(TOpenFile&& AOther) noexcept {
  if (this != &AOther) {
    // The current handle is closed before the other's is taken. The self-check keeps a self-move
    // from closing the handle it keeps.
    if (FHandle >= 0)
      ::close(FHandle);
    FHandle = std::exchange(AOther.FHandle, -1);
    FError = AOther.FError;
    FStatus = AOther.FStatus;
  }
  return *this;
}

bool TOpenFile::Regular() const {
  return FHandle >= 0 && S_ISREG(FStatus.st_mode);
}

int TOpenFile::Release() {
  return std::exchange(FHandle, -1);
}

TOpenFile OpenWithoutWaiting(const std::string& AFileName, int AFlags, unsigned AMode) {
  TOpenFile file;
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end.
  const int handle = ::open(AFileName.c_str(), AFlags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(AMode));
  if (handle < 0) {
    file.FError = errno;
    return file;
  }
  file.FHandle = handle;
  // If the status cannot be taken, the handle is closed, so the returned object tests false and
  // carries only FError.
  if (::fstat(handle, &file.FStatus) != 0) {
    file.FError = errno;
    ::close(std::exchange(file.FHandle, -1));
    return file;
  }
  if (S_ISREG(file.FStatus.st_mode)) {
    // If the flags cannot be read, the file simply stays non-blocking.
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags >= 0)
      ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
  }
  return file;
}

void FlushFile(int AHandle, const std::string& AFileName) {
  // fsync is retried while a signal interrupts it; any other errno throws at once.
  while (::fsync(AHandle) != 0)
    if (errno != EINTR)
      throw EWriteError(FileErrorText("Cannot flush file", AFileName, errno));
}

std::string TFolderFlush::UnflushedText() const {
  return "Folder \"" + Folder + "\" is not flushed: it cannot be opened (" + SystemErrorText(Error) +
         "), so its new and deleted names reach the disk as its file system writes them";
}

TFolderFlush FlushFolderOf(const std::string& AFileName) {
  const size_t delimiter = AFileName.rfind('/');
  TFolderFlush flush;
  // "log" flushes ".", "/log" flushes "/", and "a/b/log" flushes "a/b".
  flush.Folder = delimiter == std::string::npos ? std::string(".")
                 : delimiter == 0               ? std::string("/")
                                                : AFileName.substr(0, delimiter);
  const int handle = ::open(flush.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) {
    const int error = errno;
    // A folder its user may write and enter but not list (mode 0333) cannot be opened, and only an
    // open folder can be flushed: the write in it goes on, its names reaching the disk as the file
    // system writes them. Raising would refuse every write there for good.
    if (error == EACCES || error == EPERM) {
      flush.Error = error;
      return flush;
    }
    throw EWriteError(FileErrorText("Cannot flush folder", flush.Folder, error));
  }
  // error keeps the errno of the last fsync. An EINTR clears it and retries, and a success leaves
  // it 0.
  int error = 0;
  while (::fsync(handle) != 0 && (error = errno) == EINTR)
    error = 0;
  ::close(handle);
  // A file system that does not flush folders says so (EINVAL): its names reach the disk as it
  // writes them, and nothing more can be done here.
  if (error != 0 && error != EINVAL)
    throw EWriteError(FileErrorText("Cannot flush folder", flush.Folder, error));
  // A result with Error 0 reports the folder as flushed, which also covers a file system that
  // refuses with EINVAL.
  return flush;
}

} // namespace rtl
