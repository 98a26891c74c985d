#pragma once
// A lock on a file, shared by its readers or held by one writer, for the lifetime of the object
// (RAII). Every lock the runtime takes on a file goes through here, with one bounded wait and one
// way of saying who holds the file.
//
// The lock belongs to the open file (flock): two opens of one file conflict, in one process or
// two, so another thread of the process waits as another program does. Within one thread the lock
// is re-entrant: the process keeps a table of the files its threads hold locked (keyed by the open
// file's device and inode, an identity that lives only as long as the process and is never
// stored), and a thread that locks a file it holds already never waits for itself:
// - a request for a read (TFileLockPurpose::Read, shared or exclusive) inside an exclusive hold of
//   the same thread shares it, and so does a shared request inside a shared hold;
// - an exclusive request inside only a shared hold of the same thread is refused at once: the
//   thread itself reads the file, and waiting for itself would never end;
// - a request for a change (TFileLockPurpose::Change) inside any hold of the same thread is
//   refused at once, saying that this thread reads or changes the file.
// The hold lasts until the last lock sharing it ends, whichever of them was taken first: the
// table keeps a handle of its own on the file the hold was taken on.
//
// A file system without these locks (flock refused outright) cannot tell a holder from none; the
// lock is then taken as held, as files were changed before locks.
//
// The wait is fair to readers: flock hands a released file to whoever asks first, and a writer that
// changes the file again and again asks again at once, long before a reader's next try, so a
// reader would wait its whole limit beside changes that each last a few milliseconds. A read that has
// to wait therefore announces itself (a shared lock of its open file on one byte past any file's
// end, the turn byte, in the system's other lock space, which flock never meets), and a change about
// to begin lets the announced readers in first: it waits while the turn byte is locked, up to
// TurnWait, then takes its own lock as before. A reader is thus refused only where one change lasts
// longer than its wait. A reader stopped while it waits delays each change by TurnWait at most and
// never keeps writers waiting for good; one that dies leaves nothing, its lock going with its process.

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace rtl {

enum class TFileLockKind { Shared, Exclusive };
// What a lock is taken for, which its refusal tells the refused operation:
// - Read: a shared lock, or the exclusive one under which a read first puts back the file of a
//   change that died; it shares a hold of its own thread, but its exclusive form inside only a
//   shared hold of its thread is refused at once (above);
// - Change: an exclusive lock for a change of the file (or a save that replaces it); inside a hold
//   of its own thread it is refused at once, since two changes of one file by one thread (two
//   objects that opened one file) would undo each other and the thread would wait for itself.
enum class TFileLockPurpose { Read, Change };

class TFileLock {
public:
  // Locks the open file AHandle (named AFileName in messages), waiting up to FileLockWait() while
  // another program or thread holds it in a way that conflicts; then refuses with EFOpenError
  // naming the file, saying who holds it as far as the process knows, whether they read or change
  // it, and what the refused operation was; a request this thread's own hold cannot share (above)
  // is refused at once. Without APurpose, a shared lock is for a read and an exclusive one for a
  // change.
  TFileLock(int AHandle, const std::string& AFileName, TFileLockKind AKind);
  TFileLock(int AHandle, const std::string& AFileName, TFileLockKind AKind, TFileLockPurpose APurpose);
  // Takes the lock only when it can be had now, or shared within this thread's own hold as above;
  // Held() says whether it was, Nested() whether it shares a hold.
  struct TTryOnly {};
  TFileLock(int AHandle, const std::string& AFileName, TFileLockKind AKind, TTryOnly);
  ~TFileLock();
  TFileLock(TFileLock&& AOther) noexcept;
  TFileLock& operator=(TFileLock&&) = delete;
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  bool Held() const { return FHeld; }
  // The lock shares a hold this thread took before on the same file (see above).
  bool Nested() const { return FNested; }
  // The hold this lock is part of is exclusive (its own, or the one it shares).
  bool Exclusive() const { return FExclusive; }
private:
  void Take(int AHandle, const std::string& AFileName, TFileLockKind AKind, TFileLockPurpose APurpose, bool AWait);

  bool FHeld = false;
  bool FNested = false;
  bool FExclusive = false;
  // The table's entry this lock counts in.
  void* FEntry = nullptr;
};

// How long a lock request waits for a conflicting holder before it refuses (3 s unless set).
std::chrono::milliseconds FileLockWait();
// How long a change about to begin lets announced readers in first (never longer than the lock
// wait): long enough for a waiting reader's next try, short enough that a reader stopped while it
// waits only slows each change.
inline constexpr std::chrono::milliseconds TurnWait{1000};
// A read of the file open as AHandle waits for it and has announced itself (above); false where the
// system keeps no such locks.
bool ReaderWaitsFor(int AHandle);
// Sets that wait for the whole process and returns the one it replaces (tests make it long, so a
// stopped holder is waited for however slow the build, or zero, to see the refusal at once).
std::chrono::milliseconds SetFileLockWait(std::chrono::milliseconds AWait);
// Called on the requesting thread once when a lock request has to wait for another holder, with
// the file's name; tests use it to know that a second opener is waiting before they let the first
// go on. Returns the hook it replaces, so that a test puts back what it found.
using TFileLockWaitHook = std::function<void(const std::string&)>;
TFileLockWaitHook SetFileLockWaitHook(TFileLockWaitHook AHook);

// How many times an open tries, each try a fresh open and lock, when what it found once it held the
// lock is not what it opened: the file at the name replaced by a rename between its open and its
// lock, a journal left meanwhile by a change that died, a save's new temporary taken by another
// save's clean-up. What the last try does is the caller's: a change's open refuses, naming the
// file; a save refuses to create its temporary; the archive's read open reads the file it holds
// under its shared lock, the journal left for the next open.
inline constexpr int LockedOpenAttempts = 8;
// Runs ATry, each time a fresh open and lock (told the try's number, from 1), until it says that
// what it has locked is what it opened, at most LockedOpenAttempts times: the one loop of the opens
// above. False when no try did; the caller then ends its own way.
bool RetryLockedOpen(const std::function<bool(int AAttempt)>& ATry);
// The file open as AHandle is the file at AFileName's name: not unlinked, and the name leads to its
// device and inode (not replaced by a rename, nor reached now through a link to another disk whose
// file has its inode number). Every open that checks what it has locked asks this.
bool StillAtName(int AHandle, const std::string& AFileName);

// The steps a change of a file takes on disk (a journaled change, a save by name, a recovery), in
// the order a sound change takes them.
enum class TJournalStep {
  CreateJournal, // the journal's name appears
  WriteJournal,  // its header, or a record of old bytes
  FlushJournal,  // its bytes reach the disk
  FlushFolder,   // a folder reaches the disk (a journal's new or deleted name, a save's new name)
  WriteFile,     // the file's bytes are written
  ResizeFile,    // the file is cut or grown
  FlushFile,     // the file's bytes reach the disk
  DeleteJournal, // a commit, a rollback, or a recovery removing a journal it resolved
  CountRecords,  // the header's count of records is rewritten
  ReplaceFile,   // a save by name renames its new file over the file
};
const char* JournalStepName(TJournalStep AStep);
// Called before each step with the path of what the step acts on (for a step on an open file, the
// path its handle leads to, so that a step taken on the wrong handle shows). Tests stop or fail a
// change there, and check the order of the steps. Set for the whole process, read under the same
// guard as the wait hook: changes on several threads take steps at once. Returns the hook it
// replaces.
using TJournalStepHook = std::function<void(TJournalStep, const std::string& APath)>;
TJournalStepHook SetJournalStepHook(TJournalStepHook AHook);
// Runs the hook for a step on the file or folder at APath, or on the open file AHandle.
void TakeJournalStep(TJournalStep AStep, const std::string& APath);
void TakeJournalStep(TJournalStep AStep, int AHandle);

} // namespace rtl
