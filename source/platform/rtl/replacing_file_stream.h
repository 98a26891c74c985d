#pragma once
// Writes a file safely: the bytes go to a sibling temporary ".<name>.<8 random hex>.vantrel-tmp"
// in the same folder (hidden, and tagged so that no user's file passes for one), and only Commit()
// puts it in place of the target, by an atomic rename after the bytes are flushed to the disk.
// Destroyed without Commit(), it deletes the temporary and leaves the target untouched, so a
// failure half-way through a save never destroys the file it was to replace. A target that is a
// symbolic link stays one: the file it points to is replaced.
//
// Only a regular file is ever replaced. A target that is a FIFO, a device or another special file
// keeps what it is: the bytes gather in an unnamed temporary of the temporary folder, and Commit()
// writes them into the target, as a shell's redirection does (so "/dev/null"
// takes them and "/dev/full" reports the full device). A FIFO that no process reads from is
// refused, naming it, rather than waited on.
//
// The temporary is created with the permissions of the file it replaces, or, with ANewFile (a save
// that puts a new file at the name rather than a new version of the file there), with those a new
// file gets. A name too long for the
// marks keeps its beginning and a hash of the whole name in place of "<name>", within the
// 255-byte name limit. A save holds a lock on its temporary; a temporary of the same target that
// nobody holds locked (left by a killed process) is deleted when the next save of that target starts.

#include <memory>
#include <optional>
#include <string>

#include "rtl/file_lock.h"
#include "rtl/streams.h"

namespace rtl {

// What the file a save replaces may be. A file changed in place through its rollback journal is
// replaced only between its changes: the save waits for a live change of it, as a
// change does, and refuses naming it when the change does not end (at once when this very thread
// runs that change). Any other file is replaced at once, whoever holds a lock on it (a picture
// viewer, another program's own locking).
enum class TReplacedFile { Any, ChangedInPlace };

class TReplacingFileStream : public TStream {
  RTL_CLASS(TReplacingFileStream, TStream)
public:
  explicit TReplacingFileStream(const std::string& AFileName, TReplacedFile AReplaced = TReplacedFile::Any,
                                bool ANewFile = false);
  ~TReplacingFileStream() override;

  int64_t Read(void* ABuffer, int64_t ACount) override { return File().Read(ABuffer, ACount); }
  int64_t Write(const void* ABuffer, int64_t ACount) override { return File().Write(ABuffer, ACount); }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return File().Seek(AOffset, AOrigin); }
  int64_t GetSize() override { return File().GetSize(); }
  void SetSize(int64_t ANewSize) override { File().SetSize(ANewSize); }

  // Flushes the temporary, renames it over the target (under the target's lock for a file changed
  // in place) and flushes the folder, the temporary's lock held throughout so that no change of the
  // new file begins inside the save; then closes it. A special target is written through instead.
  // A journal beside the target is left alone: the next open of the new file, which reads whole,
  // removes it. Using the stream afterwards raises.
  void Commit();

  const std::string& FileName() const { return FFileName; }
  const std::string& TempFileName() const { return FTempFileName; }

private:
  TFileStream& File();

  std::string FFileName;
  // Where the rename goes: the target, or the file a symbolic link target points to.
  std::string FReplacedName;
  // Empty for a special target, whose temporary has no name.
  std::string FTempFileName;
  std::unique_ptr<TFileStream> FFile;
  // The temporary's lock, which tells a live save's temporary from a killed one's.
  std::optional<TFileLock> FTempLock;
  TReplacedFile FReplaced;
  // The target is a special file: Commit writes the bytes to it instead of renaming.
  bool FWritesThrough = false;
};

// Replaces the file AFileName with the ACount bytes at ABytes through a TReplacingFileStream: the
// one way a whole file is written from memory (TFile::WriteAllBytes and WriteAllText,
// TCustomMemoryStream::SaveToFile).
void ReplaceFileWith(const std::string& AFileName, const void* ABytes, int64_t ACount);

} // namespace rtl
