#pragma once
// A file changed in place that a crash cannot tear. TJournaledFileStream keeps a rollback journal
// beside the file (".<name>.vantrel-journal" in the folder of the file's real path, the name
// shortened as the temporaries' are where it would pass the name limit): before a write or a cut
// first touches bytes the file contained when the change began, their old content goes into the journal
// and is flushed to the disk; bytes written past the old end need no copy, only the old size, which
// the journal's header contains. Commit flushes the file and deletes the journal: that deletion is the
// moment the change stands. Every removal of a journal (a commit, a rollback, a recovery that
// applied it, found nothing to undo or found the file whole) comes after a flush of the file that
// succeeded, so the file is on the disk before its journal goes; a flush of the file or of the
// journal's folder that fails raises (a folder its user may not open is not flushed at all:
// rtl/file_io.h). A change costs its own bytes plus the old bytes it overwrites.
//
// A journal is trusted only as far as its file allows:
// - a stream holds an exclusive lock on the file (rtl/file_lock.h: two opens of one file conflict,
//   in one process or two) from its open, before anything of the file is read, to its end, so a
//   change decides what it writes from a file no other change alters meanwhile; a journal is
//   applied only by whoever can take that lock, so the journal of a live change is never applied
//   by a reader;
// - a file that reads whole by the caller's check (TFileReadsWhole) is never rewritten by a
//   journal: whatever the journal says, it is removed (logged) and the file stays as it is. A
//   change leaves its file whole only at its start and at its end, so a whole file is either the
//   change's own start or end, or another file put at the name (a backup restored, a file moved
//   there): both are the user's;
// - beside a file that does not read whole, the header contains the file's old size and a
//   fingerprint of its content as the change began (its first 4 KiB and last 64 KiB, where a zip
//   keeps its directory), and counts the records that reached the disk. Every byte of those
//   stretches that the change overwrites or cuts is recorded first, even inside a disregarded
//   range, so a recovery rebuilds the stretches from the file and the records and applies the
//   journal only when they match: a file and its journal copied or moved together (any way, to
//   any disk) stay a pair; a torn file that is not the journal's is refused naming both. Device
//   and inode numbers decide nothing;
// - a journal written by root, by the file's owner or by the user opening it may be applied; any
//   other user's file at the journal's name decides nothing, for root as for everyone: beside a
//   whole file a read goes on (logged) and a change, which needs the name for its own journal, is
//   refused saying that user or root can delete it; beside a torn file the open is refused saying
//   that an open as that user ends it, or, where only the file's owner may write the file (so the
//   journal cannot be that user's change), that the file restored from a backup and that user's
//   file deleted (by that user or root) end it. A journal this user cannot read is refused saying
//   that an open as root (or as a user who can read it) ends it;
// - a counted record that fails its check, or an old size or offset the file cannot have, is
//   refused before anything is written, and so is a replay the file system cannot complete (the
//   process's file size limit and the file system's against every byte it writes, the free space
//   against its growth); only records past the count are a torn write, and ignored;
// - a journal too short to contain its header beside a file that does not read whole is refused as
//   damaged (the file may have been written past it). Without a check only: a journal whose header
//   never became whole means the file was never touched, and goes. A file that already contains what
//   the replay would write is not written again;
// - the journal is created exclusively and never followed through a link; anything but a regular
//   file at its name (a link, folder, FIFO, socket, device) is refused, naming it, never opened to
//   wait on.
// Every message names the file first, then the journal, and says what ends the refusal.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "rtl/file_lock.h"
#include "rtl/streams.h"

namespace rtl {

// The journal's name for AFileName: beside the file its path leads to, links followed.
std::string FileJournalName(const std::string& AFileName);
bool FileJournalExists(const std::string& AFileName);
// Whether the file the stream reads (from any position; the caller's position is its own) is
// whole by its format's own rules. A journal beside a file that passes it is removed, never
// applied; a raised exception counts as "not whole".
using TFileReadsWhole = std::function<bool(TStream&)>;
// What a recovery found at the journal's name.
enum class TJournalOutcome {
  None,           // no journal; or the file is not a regular file (nothing of it is put back), or
                  // this thread holds the file for a change (the journal is that change's, left alone)
  Removed,        // a journal resolved without a write (nothing to undo, the file whole, or the
                  // file missing), removed
  Applied,        // the file put back, and the journal removed
  KeptByFolder,   // resolved (the file is as it must be), but its folder keeps it
  AnotherUsers,   // another user's file, beside a file that reads whole: it decides nothing, and stays
};
// Resolves a journal left beside AFileName by a change that ended without its commit, under the
// file's exclusive lock (while a live change holds the lock, waits a short while for it, then
// refuses). A file that reads whole by AReadsWhole is never rewritten: the journal beside it is
// deleted, whatever it says. Beside any other file the journal is applied when it proves the file
// (then deleted), deleted when it has nothing to undo, and refused otherwise. Another user's file
// at the name decides nothing (see above). A journal beside a missing file is stale and goes.
// A refusal (EFOpenError) names the file and the journal and says what ends it; the files stay
// as they are. A resolved journal that its folder keeps from being deleted stays, and the file
// reads as the replay left it; the next change of the file is refused until it goes. Says what it
// found, so that a caller that opens again after it knows a journal that stays is resolved.
TJournalOutcome RecoverFileJournal(const std::string& AFileName, const TFileReadsWhole& AReadsWhole = nullptr);
class TJournaledFileStream : public TStream {
  RTL_CLASS(TJournaledFileStream, TStream)
public:
  // Opens AFileName for reading and writing (created when missing) and takes its exclusive lock,
  // then resolves a journal left beside it as RecoverFileJournal does (AReadsWhole telling whether
  // the file reads whole), except that whatever keeps the journal's name taken (another user's
  // file, a folder that keeps a resolved journal) refuses the open: the change needs the name for
  // its own journal. The lock is held until the stream goes. A second change of the file by this
  // thread is refused at once, naming the file.
  explicit TJournaledFileStream(const std::string& AFileName, TFileReadsWhole AReadsWhole = nullptr);
  // Undoes a change that was not committed; when even that fails, the journal stays and the next
  // open applies it.
  ~TJournaledFileStream() override;

  int64_t Read(void* ABuffer, int64_t ACount) override { return FFile.Read(ABuffer, ACount); }
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return FFile.Seek(AOffset, AOrigin); }
  int64_t GetSize() override { return FFile.GetSize(); }
  void SetSize(int64_t ANewSize) override;

  // Declares the old bytes of [AStart, AEnd) unneeded by the state a rollback returns to (the data
  // of zip entries that already left the archive's directory): writes over them keep no old copy
  // in the journal, so a rollback leaves whatever was written there. The fingerprinted stretches
  // are kept all the same: a recovery rebuilds them to know the file. Begins a change.
  void Disregard(int64_t AStart, int64_t AEnd);

  // Makes the writes since the last Commit stand: the file flushed, then the journal deleted (the
  // moment the change stands), then its folder flushed. The next write begins a new change. A file
  // that was replaced at its name meanwhile, or a flush of the file or a deletion that fails, is
  // refused: the change stays undoable, and the stream's end undoes it. A folder's flush that fails
  // after the deletion raises saying the change stands.
  void Commit();
  // Puts the file back as it was at the last Commit (or the open) and deletes the journal.
  void Rollback();
  // A change has begun since the last Commit (a write, a cut or a Disregard): its journal is open.
  bool Changed() const { return FJournal >= 0; }
  const std::string& FileName() const { return FFile.FileName(); }

private:
  // The stream's states, what it has in each, and what a process killed there leaves for the next
  // open (which resolves it under the same exclusive lock):
  //
  //   state        FJournal  the journal at its name         the file           a kill leaves
  //   -----------  --------  ------------------------------  -----------------  --------------------
  //   Open         -1        none (a dead one resolved)      as last committed  nothing to undo
  //   Beginning    -1        created, header being written   untouched          a journal that goes
  //   Changing     open      header whole, records counted   written past them  a journal applied
  //                          and flushed before the bytes                       (the file as at Open)
  //   Committing   open      deleted after the file's flush  flushed            Open, or the change
  //                                                                             once it is deleted
  //   RollingBack  open      applied, then deleted           put back           Open, or applied anew
  //
  // Locks: the file's exclusive lock (rtl/file_lock.h) is held in every state, from the open to the
  // stream's end (FLock outlives FFile, so the undo at the end runs under it). A read of the file
  // waits for it; one that announced itself takes the file before this thread's next change of it
  // begins. A write, a cut or Disregard in Open begins a change (Beginning, then Changing); Commit
  // and Rollback return to Open.

  // Resolves a journal a dead change left meanwhile, and creates the journal with its header.
  void BeginChange();
  // Copies the bytes of [AStart, AEnd) that the file contained when the change began and that are not
  // in the journal yet into it, then flushes it and counts them in its header. A cut below the old
  // size records the old tail stretch's bytes, so the records reach the old size.
  void RecordOldBytes(int64_t AStart, int64_t AEnd);
  // Closes the journal.
  void EndChange();
  // Adds [AStart, AEnd) to the ranges whose old bytes need no copy, merged with those it touches.
  void MarkRecorded(int64_t AStart, int64_t AEnd);

  // Declared before the file, so that the lock outlives it and covers the undo at the stream's end.
  std::optional<TFileLock> FLock;
  TFileStream FFile;
  std::string FJournalName;
  TFileReadsWhole FReadsWhole;
  // The open journal while a change lives, else -1.
  int FJournal = -1;
  // Where the counted records end (the next record goes there), and how many the header counts.
  int64_t FJournalEnd = 0;
  uint64_t FRecords = 0;
  // The file's size when the change began.
  int64_t FOldSize = 0;
  // Ranges of the old bytes already in the journal, or disregarded: start -> end.
  std::map<int64_t, int64_t> FRecorded;
};

} // namespace rtl
