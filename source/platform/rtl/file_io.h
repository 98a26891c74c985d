#pragma once
// The system's file calls as every file stream of the runtime makes them: the error texts, the
// whole-buffer read and write loops (at the file position or at an offset), and the flushes of a
// file and of its folder. It stands below the streams, so that the plain, replacing and journaled
// file streams say each of these once.

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace rtl {

// The system's text for the error number AError ("No space left on device").
std::string SystemErrorText(int AError);
// "<AWhat> "<AFileName>". <system text>": how every file stream words a failed system call
// ("Cannot read from file", "Cannot write to file", ...).
std::string FileErrorText(std::string_view AWhat, const std::string& AFileName, int AError);

// What lies at a name, by its mode: "a folder", "a FIFO", "a socket", "a device", "a symbolic link",
// else "a file".
std::string KindOfFileText(unsigned AMode);
// "Cannot open file "<AFileName>"" and why, in the words of what lies at the name where that is
// the reason (": it is a folder", ": its folder "<folder>" does not exist", ": a part of its path is
// not a folder"), else the system's text. It names no direction: an open for a change and one that
// only reads (a package read from a name where no file is yet) meet the same names.
std::string OpenErrorText(const std::string& AFileName, int AError);
// The same for an open that found something other than a regular file at the name (AMode, its
// status's mode): ": it is a FIFO, not a regular file".
std::string NotRegularText(const std::string& AFileName, unsigned AMode);

// What a whole read or write moved: Count bytes, and Error (an errno) when it stopped short for a
// failure rather than at the end of the file. A write that takes nothing reports ENOSPC: the
// device is full.
struct TFileTransfer {
  int64_t Count = 0;
  int Error = 0;
};
// Marks a read or write at the file position rather than at an offset.
inline constexpr int64_t AtFilePosition = -1;
// Reads up to ACount bytes, again after a signal and in pieces every kernel takes at once; fewer
// only at the end of the file or on a failure.
TFileTransfer ReadWhole(int AHandle, void* ABuffer, int64_t ACount,
                        int64_t AOffset = AtFilePosition) noexcept;
// Writes all ACount bytes, again after a signal and in pieces every kernel takes at once; fewer
// only on a failure.
TFileTransfer WriteWhole(int AHandle, const void* ABuffer, int64_t ACount,
                         int64_t AOffset = AtFilePosition) noexcept;

// An open file's handle, closed when the object goes, with the status the open took of it (the
// kind of file it found, its owner, its device and inode, its size then), or the error of an open
// that failed.
class TOpenFile {
public:
  TOpenFile() = default;
  ~TOpenFile();
  TOpenFile(TOpenFile&& AOther) noexcept;
  TOpenFile& operator=(TOpenFile&& AOther) noexcept;
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;

  // The open succeeded; else Error() is its errno.
  explicit operator bool() const { return FHandle >= 0; }
  int Error() const { return FError; }
  int Handle() const { return FHandle; }
  // The status taken right after the open.
  const struct stat& Status() const { return FStatus; }
  // What the open found is a regular file, not a FIFO, device, socket or folder.
  bool Regular() const;
  // Hands the handle over to a caller that closes it itself; the object then owns none.
  int Release();

private:
  friend TOpenFile OpenWithoutWaiting(const std::string& AFileName, int AFlags, unsigned AMode);

  int FHandle = -1;
  int FError = 0;
  struct stat FStatus {};
};

// Opens AFileName with AFlags (and AMode for a file it creates), close-on-exec, without ever
// waiting: a plain open of a FIFO waits until a process opens its other end, for good where none
// does, so whatever lies at a name a file's companion or a file itself is looked for at is opened
// non-blocking. A regular file is then set back to blocking, as a plain open leaves it (a network
// file system may not read and write a non-blocking file as a local one does). Anything else stays
// non-blocking: its caller refuses it or, writing to a FIFO, sets it back itself. The status is
// taken once, here.
TOpenFile OpenWithoutWaiting(const std::string& AFileName, int AFlags, unsigned AMode = 0);

// Flushes the bytes of the open file AHandle to the disk, again when a signal interrupts;
// EWriteError names AFileName.
void FlushFile(int AHandle, const std::string& AFileName);
// What a folder's flush did: flushed (a file system that flushes no folders at all, the flush
// refused with EINVAL, counts as flushed), or left unflushed because this user may not open the
// folder (Error its errno). The caller says the latter in its log: this layer stands on its results
// and exceptions alone.
struct TFolderFlush {
  std::string Folder;
  int Error = 0;
  bool Flushed() const { return Error == 0; }
  // "Folder "<folder>" is not flushed: it cannot be opened (<reason>), ...".
  std::string UnflushedText() const;
};
// Makes a new, renamed or deleted name in AFileName's folder durable by flushing that folder.
// EWriteError names the folder when its flush fails, or when it cannot be opened for a reason
// other than its permissions (a missing folder). A folder this user may not open (mode 0333:
// written and entered, never listed) cannot be flushed at all: it is left unflushed, said in the
// result, and the caller's write goes on.
[[nodiscard]] TFolderFlush FlushFolderOf(const std::string& AFileName);

// What the system shows of a file now: its identity within this machine (device and inode, never
// stored), its size and the times of its last change of bytes and of its entry, in nanoseconds. A
// view of a file kept across operations compares its stamp with the name's to notice that the file
// was changed or replaced since it was read.
struct TFileStamp {
  uint64_t Device = 0, Inode = 0;
  int64_t Size = -1, Modified = 0, Changed = 0;
  bool operator==(const TFileStamp&) const = default;
};
// The stamp of the open file AHandle (false when the system cannot tell, or the file was unlinked),
// or of what the name AFileName leads to, links followed (false when the name is missing).
bool StampOfOpenFile(int AHandle, TFileStamp& AStamp);
bool StampAtName(const std::string& AFileName, TFileStamp& AStamp);

} // namespace rtl
