#pragma once
// Archive references: the shared, locked access of packages to their zip archives. Part of the
// assets unit's public header (Vantrel.AssetsManager.h includes it); defined in
// Vantrel.AssetsManager.Archive.cpp.
//
// An archive reference is the one way a package reads and writes its zip archive. Packages that
// name the same archive share one reference, counted. Every operation locks the reference (a
// re-entrant monitor), opens the zip, works, and closes it again. A read scope (BeginRead/EndRead)
// keeps the zip open across many reads.
//
// Every write of an entry goes through the one decision of Vantrel.AssetsManager.View.h (base,
// mine, theirs: leave, write or refuse), taken inside the change under its lock (Decide).
//
// Every write of a file-backed package is a change (TChange; an add, a delete or a save alone is
// one of its own): the zip stays open from the change's first read to its end, and its directory is
// written once, as the change's last write before it stands. (An in-memory package, which no other
// program sees, writes its directory at each operation's close, and its save is a change per entry.) Until
// then a deleted entry only leaves the directory in memory and an added one goes where the directory was, so
// a file copied half-way through a change either still reads as it was or contains no readable directory: it
// opens as before or as after, or is refused at its open, never opened to fail at a later read. The deleted
// entries' bytes are cut out after the commit as a second change under the same hold of the file (a
// file-backed package's lock is not let go between them, so no other writer moves bytes in between), and the
// cut's first write takes the directory off the end of the data, so a copy taken during the cut is refused at
// its open as well.
//
// Which scope moves which counter of an archive reference (up / down):
//   a package sharing the reference       FRefCount          IncRef / DecRef (at 0 it is freed)
//   an operation (detail::TArchiveOpen)   FOpenCount         Open / Close
//   a read scope (BeginRead/EndRead)      FReadDepth         BeginRead / EndRead (the outermost
//                                                            closes the zip)
//   a write scope (TWriteScope)           FWriteDepth        its construction / destruction
//   an access of a file-backed archive    FAccessDepth       AccessBegun / AccessEnded (file kind)
//   a transaction (BeginTransaction)      FTransactionDepth  BeginTransaction / EndTransaction
//                                                            (file kind; the outermost end makes
//                                                            the writes stand or undoes them)
//   a change (TChange)                    FTransactionDepth  through the transaction it keeps from
//                                                            its start to Commit or ~TChange (file
//                                                            kind); FChange, its mark, meanwhile
// Three counters only go up: FZipOpenCount, every real open of the zip (OpenZipOn, a read of its
// directory), whichever scope caused it; FDirectoryWriteCount, every directory a close of the zip
// wrote (a change's, and a cut's that moved bytes); FWriteOpenCount, every open of a file-backed
// archive's file for writing.
//
// Who holds a file-backed package's file lock (rtl::TFileLock), and for how long:
//   the read open's recovery (RecoverFileJournal, exclusive, for a read, only while a journal lies
//   before each try of the read open)           beside the file: it waits out a live change, resolves
//                                               the journal and lets go before the shared lock
//   the read open (OpenFile for reading)        shared, to the end of the access that opened it
//   an access of a kept view (AccessBegun)      shared, to AccessEnded
//   a transaction's journaled stream            exclusive, from its outermost begin to its end: a
//                                               change and the cut of its deleted bytes, one hold
//   a copy of the package (CopyPackageTo)       shared, for the copy (inside the caller's change:
//                                               that change's hold)
//   a save to another file (SaveToFile)         its own file's change first (its exclusive lock),
//                                               then the replacing stream's: its temporary's
//                                               exclusive lock, after waiting out a change of the
//                                               target, with the own file's shared lock for the copy
//   an in-memory package's save (CopyToFile)    the same, for its file
//   the views' read of a file this program      none: the save's locks have ended; its directory
//   just saved over (TPackageView::FileReplaced) is read, and the file stamped, as found at the name
// Every operation also holds the reference's monitor (re-entrant; this program's threads): an
// operation for its scope, a read scope from BeginRead to its EndRead, a change from its start to
// its end, and each write call for its length.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rtl/file_io.h"
#include "rtl/file_lock.h"
#include "rtl/generics.h"
#include "rtl/object.h"
#include "rtl/scope_exit.h"
#include "rtl/streams.h"
#include "rtl/sync.h"
#include "rtl/zip.h"

#include "definitions/Vantrel.AssetsManager.View.h"

namespace rtl {
class TJournaledFileStream;
class TReplacingFileStream;
}

namespace vantrel {

class TVantrelAssetsManager;
class TVantrelArchiveReference;
class TVantrelArchiveReferences;
class TVantrelInMemoryArchiveReference;

// Whether a package file reads whole: it is laid out as a zip writer that finished leaves it (the end
// record and its comment end the file, the directory ends where the end record begins, and the
// entries' records follow each other from the first byte to the directory:
// rtl::TZipFile::IsLaidOutWhole), and every entry the directory names reads back with its CRC (a
// raised exception is "not whole"). A journal beside a file that reads whole is never applied to
// it (rtl/journaled_file_stream.h).
bool PackageReadsWhole(rtl::TStream& AFile);

// How a write of an entry is decided besides its content (TVantrelArchiveReference::ReplaceFromStream).
struct TEntryWrite {
  // The entry must be in the file after the write (a group's descriptor an asset is written into):
  // where the file contains it in any form it is left; where another program deleted it since the
  // package read it, the write is refused saying the group is gone.
  bool Needed = false;
  // A group descriptor's "Id" counts (the package numbered its groups anew).
  bool NumbersMatter = false;
};

// What an archive reference asks of the package it saves: every top-level group writes itself
// into the archive. The package implements it.
class IVantrelArchiveContent {
public:
  virtual void SaveToArchive(TVantrelArchiveReference& AArchive) = 0;
  // Inside a change that found the package's file gone (deleted, moved away or emptied by another
  // program) and a new, empty one made at the name: the package writes itself whole into it, or,
  // where it cannot (payloads it never read went with the file), raises before writing anything,
  // naming each asset it cannot write.
  virtual void WriteWhole(TVantrelArchiveReference& AArchive) = 0;

protected:
  ~IVantrelArchiveContent() = default;
};

class TVantrelArchiveReference : public rtl::TObject {
  RTL_CLASS(TVantrelArchiveReference, rtl::TObject)
public:
  // Entries are copied in pieces of this many bytes.
  static constexpr int64_t ChunkSize = 1'048'576;

  TVantrelArchiveReference(TVantrelAssetsManager* AMngr, const std::string& AId);
  // Drops a zip still open without writing it: the kinds close theirs in their own destructors,
  // while their stream exists.
  ~TVantrelArchiveReference() override;

  TVantrelAssetsManager* Manager() const { return FManager; }
  // The key in the reference dictionary: a file name, or an in-memory id.
  const std::string& Id() const { return FId; }
  // The open zip, or nullptr while none is open (a read scope or a transaction keeps one open).
  rtl::TZipFile* Archive() const { return FArchive.get(); }
  // The stream the zip is opened on.
  virtual rtl::TStream* Stream() const = 0;
  // A zip exists and is open.
  virtual bool IsOpened() const;
  int32_t RefCount() const { return FRefCount.load(); }
  // Opens minus closes.
  int32_t OpenCount() const { return FOpenCount.load(); }
  // How often the zip was really opened (read its directory) so far.
  int32_t GetZipOpenCount() const { return FZipOpenCount.load(); }
  // How often the zip's directory was written so far: once per change that wrote anything, and
  // once more for the cut after it when that moved bytes.
  int32_t GetDirectoryWriteCount() const { return FDirectoryWriteCount.load(); }
  // How often a file-backed archive's file was opened for writing (each open taking the file's
  // exclusive lock, held to that stream's end) so far: once per outermost change, its cut included.
  int32_t GetWriteOpenCount() const { return FWriteOpenCount.load(); }

  void IncRef();
  // At 0 the dictionary that owns the reference closes (and so frees) it: the caller must not
  // touch the reference after a DecRef that may have been the last.
  void DecRef();

  // Counts an open; the kinds open the zip unless it is open already.
  virtual void Open();
  // Counts a close and closes the zip (writing its directory when it changed), unless a read
  // scope or a running transaction keeps it (the transaction's end writes the directory once).
  virtual void Close();

  // Whether an entry of that name (ASCII case ignored) exists; false when no zip could be opened.
  virtual bool FileExists(const std::string& AFile);
  // Adds the whole of AStream as a deflated entry named APath. Like DeleteFile, one change (or a
  // part of the running one): an add that fails half-way leaves the file as it was.
  virtual void AddFromStream(rtl::TStream* AStream, const std::string& APath);
  // Nothing for a nil AStream (the zip is not even opened). Otherwise AHeader is cleared, then
  // receives the entry's local header; AStream gets the entry's bytes and is rewound.
  virtual void ReadToStream(const std::string& APath, rtl::TStream* AStream, rtl::TZipHeader& AHeader);
  // Removes the entry of that name (ASCII case ignored), when there is one: it leaves the directory
  // in the change, and its bytes are cut out after the change stands (see TChange).
  virtual void DeleteFile(const std::string& AFile);
  // Writes nothing, as one change (or a part of the running one): refuses when the entry AName is
  // not as this package last read or wrote it (another program added or changed it since), saying
  // that ADeleting (what the caller deletes: a group, the package's entries) would remove it or
  // leave it without its group. A delete that leaves another program's entries in place asks it
  // of each, so that it never goes on around an entry put there since.
  void RequireUnchanged(const std::string& AName, const std::string& ADeleting);
  // Puts all of AStream under APath where the decision says write (the old entry deleted and
  // AStream added, as one change); leaves the entry where it says leave; refuses a true conflict
  // (EVantrelEntryConflict), nothing written.
  void ReplaceFromStream(rtl::TStream& AStream, const std::string& APath, TEntryWrite AWrite = {});
  // Whether AStream contains what the package last read or wrote of the entry APath (its base): the
  // package has not changed that entry, whatever the file contains now. False where there is no base.
  bool IsAsBase(rtl::TStream& AStream, const std::string& APath);
  // The entry names in archive order.
  std::vector<std::string> GetFileNames();

  // APckg's top-level groups save themselves into this archive; then the kinds copy the archive
  // to AFilename or AStream.
  virtual void SaveToFile(IVantrelArchiveContent* APckg, const std::string& AFilename);
  virtual void SaveToStream(IVantrelArchiveContent* APckg, rtl::TStream* AStream);

  // A read scope: holds the lock until the matching EndRead, opens the zip at the outermost
  // BeginRead and keeps it open, so reads inside reuse it (their Open and Close only count, except
  // that a file-backed archive takes its shared lock for each read and reopens the zip when the file
  // at the name changed since its directory was read). A
  // write inside first closes the kept zip, then runs as outside a scope; the next read reopens.
  // The outermost EndRead closes the zip.
  void BeginRead();
  void EndRead();

  // Several writes that stand or fall together: the reference is locked for the change's whole
  // length, and the zip stays open across its operations. Inside it a deleted entry only leaves
  // the directory and an added one goes after all the data, so the bytes the archive contained stay
  // where they were. Commit writes the directory (the change's only directory write, its last
  // write) and makes the change stand; then, still under the same hold of the file, it cuts the
  // deleted entries' bytes out as a change of its own: bytes it cannot cut stay behind unnamed by
  // any entry (logged), the new entries stand. A change that ends without Commit puts the archive
  // (and a file-backed package's file) back byte for byte as before, whatever was added. A
  // file-backed package's file is, at every moment, as before the change or as after it (see
  // TVantrelFileArchiveReference); a Commit that cannot make it stand undoes the change and raises.
  // When that undo fails too once the directory was written, the archive reads whole as the change
  // left it: Commit then raises that the archive may contain the change and that opening the package
  // again decides, and the reference refuses every later change until a package reads it anew.
  // A change begun inside another, or inside a running transaction, is part of that one: only the
  // outermost commits or undoes.
  // The package making the change (AWhole) is asked, at the change's start, to write itself whole
  // where the change finds the file the package read gone (WriteWhole); a change made without one
  // is refused then, nothing written.
  class TChange {
  public:
    // Nothing for a nil archive.
    explicit TChange(TVantrelArchiveReference* AArchive, IVantrelArchiveContent* AWhole = nullptr);
    ~TChange();
    void Commit();
    TVantrelArchiveReference* Archive() const { return FArchive; }
    TChange(const TChange&) = delete;
    TChange& operator=(const TChange&) = delete;

  private:
    TVantrelArchiveReference* FArchive;
    bool FOutermost = false;
  };

  // The package that shares this reference read its descriptors from the archive as it is now (its
  // scan runs inside a read scope). A file-backed reference keeps every entry's record as the view
  // the package's memory keeps (TPackageView); the writes of this program's changes of the file
  // renew it, entry by entry.
  virtual void ViewRead() {}
  // The package read the descriptor APath as AText, parsed as AValue: its base compares by that
  // value (the file kind's view; the scan reads no entry twice).
  virtual void DescriptorRead(const std::string& /*APath*/, const std::string& /*AText*/,
                              const rtl::TJSONObject& /*AValue*/) {}
  // The package that shares this reference read its descriptors anew (its scan): a change that
  // failed and may stand (see TChange::Commit) no longer keeps this reference from changing it.
  void DescriptorsRead() { FMayContainFailedChange = false; }
  // Whether the package last read or wrote the entry AName present (its base is a content): a
  // file that no longer contains it lost it to another program.
  bool KnowsEntry(const std::string& AName) const;
  // Inside a change: whether it wrote (or deleted) an entry whose name begins with AFolder (ASCII
  // case ignored).
  bool ChangeWroteUnder(const std::string& AFolder) const;

protected:
  // Brackets every access of the archive (an operation's Open and Close, the read scope's own open):
  // the file kind holds the file's shared lock for the access when it reads outside a change, and
  // first notices a change another object or program made to the file its read scope keeps a view
  // of, closing that view so the access reads the directory afresh. Nested accesses only count.
  virtual void AccessBegun() {}
  virtual void AccessEnded() noexcept {}
  // The kinds' part of Open: the stream and the zip on it (read-write, or read-only for a file
  // reference read outside a writing operation).
  virtual void OpenArchive() = 0;
  // The kinds' stream, made or opened when there is none; ArchiveClosed lets it go again.
  virtual rtl::TStream& OpenStream() = 0;
  // The kinds' part of Close, after the zip closed (AWhole: its directory, when it changed, was
  // written): the file kind makes an operation's writes stand (or undoes them when not AWhole) and
  // frees its file stream, the in-memory kind rewinds its stream. Only AWhole may raise.
  virtual void ArchiveClosed(bool AWhole) = 0;
  // A transaction: operations whose writes reach the disk together. The file kind opens its file
  // for writing at the outermost begin (refusing a file it cannot write, naming it) and keeps it
  // until the outermost end, which makes the writes stand (ACommit) or undoes them and returns
  // true. The in-memory kind has nothing to make durable: it returns false and undoes nothing.
  virtual void BeginTransaction() {}
  virtual bool EndTransaction(bool /*ACommit*/) { return false; }
  // A transaction runs: a change begun now is part of it (the file kind's undo covers it), and the
  // zip stays open until it ends.
  virtual bool InTransaction() const { return false; }
  // Inside a change, after its directory was written: makes the writes so far stand while the file
  // stays locked (the file kind commits its journal and keeps its stream and lock); later writes of
  // the transaction are a change of their own, undone alone when the transaction ends without
  // Commit. The in-memory kind has nothing to make durable.
  virtual void MakeWritesStand() {}
  // Inside a transaction: the bytes [AStart, AEnd) are named by no entry of the state the
  // transaction's undo returns to, so the file kind keeps no old copy of what overwrites them.
  virtual void DisregardBytes(int64_t /*AStart*/, int64_t /*AEnd*/) {}
  // The base of the entry AName for the decision (nullopt: none), the archive containing ATheirs now.
  // The in-memory kind, which no other writer changes, takes what it contains as the base.
  virtual std::optional<TEntryState> BaseOf(const std::string& /*AName*/, const TEntryState& ATheirs) const {
    return ATheirs;
  }
  // Whether a true conflict at the entry AName is refused; a kind that makes a copy of a package
  // whose own save was refused writes the package's content there instead, and notes the entry's
  // asset (TakesMine).
  virtual bool RefusesConflict(const std::string& /*AName*/) { return true; }
  // The entry AName belongs to an asset in conflict: the copy takes the package's content for it.
  virtual bool TakesMine(const std::string& /*AName*/) const { return false; }
  // Inside a change just opened: the file the package read is gone (no file, or an empty one, at
  // the name). Only the file kind's can be.
  virtual bool FileGoneAtChange() const { return false; }
  // A change stood, leaving AWritten (AWhole: the whole package, in a file made anew): the file
  // kind's view, and every view of this program of the same file, know those entries as the change
  // left them. Raises nothing: the change stood.
  virtual void EntriesWritten(const TEntryStates& /*AWritten*/, bool /*AWhole*/) noexcept {}
  // A transaction begun for a scope: unless kept (Keep), its scope's end undoes what the kind can.
  class TTransaction {
  public:
    explicit TTransaction(TVantrelArchiveReference& AReference);
    ~TTransaction();
    // Leaves the transaction open past the scope: its owner ends it with EndTransaction.
    void Keep();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

  private:
    TVantrelArchiveReference& FReference;
    bool FOpen = true;
  };
  // A write scope runs (TWriteScope): the file kind opens its file for writing (as it does while a
  // transaction runs, by its own depth).
  bool Writing() const { return FWriteDepth > 0; }
  // Opens the zip in AMode on AStream, counting the real open.
  void OpenZipOn(rtl::TStream* AStream, rtl::TZipMode AMode);
  // Copies all of ASource (from 0) into AFilename through a temporary file beside it, which
  // replaces AFilename only when the copy succeeded, and only between changes of it: AFilename may
  // be a package another manager or program changes in place. The file made there is a new file,
  // with the mode a new file gets.
  static void CopyToFile(rtl::TStream& ASource, const std::string& AFilename);
  // Commits ATarget, which replaces AFilename, and tells this program's views of the replaced file.
  static void CommitReplacing(rtl::TReplacingFileStream& ATarget, const std::string& AFilename);
  static void CopyChunks(rtl::TStream& ASource, rtl::TStream& ADest, int64_t ACount);
  // Closes the zip now, whatever keeps it.
  void CloseZip();
  // Drops the zip without writing its directory (a transaction being undone).
  void DropZip() noexcept;
  // The kinds count each open of their file for writing.
  void CountWriteOpen() { ++FWriteOpenCount; }
  // Marks a writing operation: a zip a read scope keeps is closed before it (outside a
  // transaction), so the operation's own Close really closes the zip it opens; the next read
  // reopens it.
  class TWriteScope;

private:
  friend class TVantrelArchiveReferences;

  TVantrelAssetsManager* FManager;
  std::string FId;
  std::atomic<int32_t> FRefCount{0};
  std::atomic<int32_t> FOpenCount{0};
  std::atomic<int32_t> FZipOpenCount{0};
  std::atomic<int32_t> FDirectoryWriteCount{0};
  std::atomic<int32_t> FWriteOpenCount{0};
  rtl::TOwned<rtl::TZipFile> FArchive;
  // The dictionary that owns this reference, set when it is added.
  TVantrelArchiveReferences* FReferences = nullptr;
  int FReadDepth = 0;
  int FWriteDepth = 0;
  // What the running change needs to cut or undo; null outside a change.
  struct TChangeMark {
    // Where the data ended, and the bytes from there to the end (the directory and end record).
    uint32_t EndOfData = 0;
    rtl::TBytes Tail;
    // The directory records of the entries deleted in the change.
    std::vector<rtl::TZipHeader> Deleted;
    // Every entry the change added or deleted, as it leaves it, and every entry it found containing
    // what the package would write.
    TEntryStates Entries;
    bool Written = false;
    // The change found the package's file gone: no entry has a base, and it writes the package
    // whole.
    bool Gone = false;
    // What a commit that fails once the directory is written, and cannot be undone, raises; made
    // as the change begins, so that raising it needs no memory.
    std::string MayStand;
  };
  std::unique_ptr<TChangeMark> FChange;

  bool KeptByReadScope() const { return FReadDepth > 0 && FWriteDepth == 0; }
  // Inside a change, the zip open: the decision for writing AMine as the entry AName (see
  // Vantrel.AssetsManager.View.h); a true conflict raises EVantrelEntryConflict (where the kind
  // refuses conflicts), naming the file and the write's subject. An entry found containing AMine
  // already is noted as the package's base.
  TEntryAction Decide(const std::string& AName, const TEntryState& AMine, bool ANumbersMatter);
  [[noreturn]] void RaiseConflict(const std::string& AName, const TEntryState& ATheirs) const;
  // Inside a change, after a write of the entry AName: notes what it left.
  void EntryWritten(const std::string& AName, const TEntryState& AState);
  // Adds AStream under APath inside the running change (no decision: its caller decided).
  void AddEntry(rtl::TStream& AStream, const std::string& APath, const TEntryState& AState);
  // Deletes the entry AFile inside the running change, when there is one (no decision).
  void DeleteEntry(const std::string& AFile);
  // Sets the running change's mark (FChange): where the data ends and the bytes after it, read now,
  // before the change writes anything. The journal's own change begins at its first write.
  void SetMark();
  // After a change stood, inside its transaction: cuts AMark's deleted bytes out as a change of its
  // own, then ends the transaction (the cut standing, or undone alone when it failed).
  void EndWithCut(const TChangeMark& AMark) noexcept;
  // Cuts AMark's deleted entries' bytes out and moves the later bytes down, when that pays.
  void CutDeleted(const TChangeMark& AMark);
  // Whether cutting ACuts out of AZip moves at most MoveFreely bytes, or sixteen times what it cuts.
  static bool CutPays(const rtl::TZipFile& AZip, const std::vector<std::pair<uint32_t, uint32_t>>& ACuts);
  static constexpr int64_t MoveFreely = int64_t{64} << 20;
  // Writes AMark's old directory back at the old end of the data (the in-memory kind's undo).
  void RestoreMark(const TChangeMark& AMark);
  // Ends the running transaction without Commit and, where the kind undid nothing, puts AMark's
  // state back (AMark null: a plain transaction). Raises nothing: a failure is logged, and the
  // result is false.
  bool Undo(const TChangeMark* AMark) noexcept;
  // A change whose commit failed after its directory write, and whose undo failed too, may stand:
  // the package's memory (put back by its caller) may not be what the archive contains, so every
  // later change is refused (RequireNoFailedChange) until a package reads the archive anew
  // (DescriptorsRead). Kept apart from the view's stamps: it is this program's own failure.
  bool FMayContainFailedChange = false;
  void RequireNoFailedChange() const;
};

// A package file on disk. The file is open only while the zip is, or a transaction runs.
class TVantrelFileArchiveReference : public TVantrelArchiveReference {
  RTL_CLASS(TVantrelFileArchiveReference, TVantrelArchiveReference)
public:
  TVantrelFileArchiveReference(TVantrelAssetsManager* AMngr, const std::string& AId)
      : TVantrelArchiveReference(AMngr, AId) {}
  ~TVantrelFileArchiveReference() override;

  rtl::TStream* Stream() const override { return FStream.get(); }

  void ViewRead() override;
  void DescriptorRead(const std::string& APath, const std::string& AText, const rtl::TJSONObject& AValue) override;

  // The package's own file is saved first, whatever the name: what the package changed is written
  // into it as one change, by the decision of each entry (a true conflict refuses the save, nothing
  // written), so a save killed half-way leaves the file as it was. To another name or a stream the
  // own file's bytes are then copied in pieces (a new file at that name, with the mode a new file
  // gets). Only where the own save is refused for a true conflict does the copy differ from the own
  // file: it takes this package's content for the entries in conflict (WholeInMemory), and the own
  // file stays as the other program left it.
  void SaveToFile(IVantrelArchiveContent* APckg, const std::string& AFilename) override;
  void SaveToStream(IVantrelArchiveContent* APckg, rtl::TStream* AStream) override;

protected:
  // Reads open the file read-only, so a file the process cannot write still opens, and hold its
  // shared lock while an access reads (a change of another program or thread is waited for, never
  // read half-made); a read scope's view is checked against the file at the name before each access
  // and read afresh when the file changed or was replaced. Writes open it
  // through a rollback journal (rtl::TJournaledFileStream): every write runs in a change (an add or
  // a delete in one of its own), whose writes stand only when it ends whole; at every moment the
  // file is, for the next open, as before or as after. A missing file is created (an empty archive,
  // whose end record the close writes). A journal left by a killed change is applied before the file
  // is read; one that cannot be applied fails the open, naming the file, and so does a zip whose
  // directory cannot be read.
  void OpenArchive() override;
  void ArchiveClosed(bool AWhole) override;
  rtl::TStream& OpenStream() override;
  void BeginTransaction() override;
  bool EndTransaction(bool ACommit) override;
  bool InTransaction() const override;
  void DisregardBytes(int64_t AStart, int64_t AEnd) override;
  std::optional<TEntryState> BaseOf(const std::string& AName, const TEntryState& ATheirs) const override;
  bool FileGoneAtChange() const override;
  void EntriesWritten(const TEntryStates& AWritten, bool AWhole) noexcept override;
  void MakeWritesStand() override;
  void AccessBegun() override;
  void AccessEnded() noexcept override;

private:
  rtl::TOwned<rtl::TStream> FStream;
  // The shared lock of the file while an access reads it outside a change.
  std::optional<rtl::TFileLock> FReadLock;
  int FAccessDepth = 0;
  // The file as it was when the zip open for reading read its directory: a read scope reads the
  // directory afresh when the file at the name is no longer this one.
  rtl::TFileStamp FReadDirectoryStamp;
  // FStream when it is open for writing, else null.
  rtl::TJournaledFileStream* FJournaled = nullptr;
  int FTransactionDepth = 0;
  // The base of each entry: what the package last read or wrote of it.
  TPackageView FPackageView;
  // What FStream is, set where it opens: nothing; the file, opened to read; nothing to read, the
  // file the package read being gone (an empty memory stream, so that a read makes no file at the
  // name); the file opened for a change, containing something; an empty file found at the name,
  // opened for a change; a file the change made (none was at the name: an undo removes it).
  enum class TOpened {
    Nothing,
    FileForRead,
    NothingToRead,
    FileForChange,
    EmptyFileForChange,
    FileMadeByChange
  };
  TOpened FOpened = TOpened::Nothing;
  // The package knows a file that contained entries, and no file, or an empty one, is at the name now.
  bool FileGoneAtName() const;

  // The file for reading (AWrite false; it must exist), its shared lock taken into ALock, or for
  // writing through its journal, whose stream holds the exclusive lock.
  rtl::TOwned<rtl::TStream> OpenFile(bool AWrite, std::optional<rtl::TFileLock>& ALock) const;
  // Lets the stream go: ACommit makes its writes stand, else they are undone. False when an
  // undo failed (logged; the journal stays for the stream's end or the next open).
  bool EndStream(bool ACommit);
  // Commits AStream's writes: a commit that failed only after its journal went stands all the same.
  void CommitJournal(rtl::TJournaledFileStream& AStream);
  // Writes the package as it stands to ATarget (a save to another file or stream): inside a
  // caller's change the open zip as its close will leave it, else the file under its shared lock,
  // in pieces.
  void CopyPackageTo(rtl::TStream& ATarget);
  // Saves APckg into its own file as one change. False where the save was refused for a true
  // conflict (nothing written); any other failure raises.
  bool SaveOwnFile(IVantrelArchiveContent* APckg);
  // Inside SaveOwnFile's handler of AError, its own file not writable: raises it again inside a
  // caller's change (ANested), else logs it and answers false (the copy takes the package as this
  // program keeps it in memory).
  bool CopyWithoutOwnFile(bool ANested, const std::exception& AError);
  // An in-memory archive containing the package's file as it stands (CopyPackageTo) with APckg's
  // memory saved into it by the decision against this reference's bases, a true conflict taking
  // the package's content.
  rtl::TOwned<TVantrelInMemoryArchiveReference> WholeInMemory(IVantrelArchiveContent* APckg);
  // The copy of a package whose own file went: the whole package in memory (WriteWhole: refused,
  // naming them, where payloads it never read went with the file).
  rtl::TOwned<TVantrelInMemoryArchiveReference> WholeOfGoneFile(IVantrelArchiveContent* APckg);
};

// A package kept in memory. The stream lives as long as the reference.
class TVantrelInMemoryArchiveReference : public TVantrelArchiveReference {
  RTL_CLASS(TVantrelInMemoryArchiveReference, TVantrelArchiveReference)
public:
  TVantrelInMemoryArchiveReference(TVantrelAssetsManager* AMngr, const std::string& AId)
      : TVantrelArchiveReference(AMngr, AId) {}
  // Closes the zip while the stream still exists, then frees the stream.
  ~TVantrelInMemoryArchiveReference() override;

  rtl::TStream* Stream() const override { return FStream.get(); }

  // Replaces the archive's bytes with AStream's, from its position to its end; nothing for nil.
  void ApplyStream(rtl::TStream* AStream);
  // The copy of a file package whose own save was refused: the decisions take ABases' bases, and
  // a true conflict writes the package's content (nullptr: the archive's own content is the base).
  void TakeBasesOf(const TPackageView* ABases) { FBases = ABases; }
  // The folders of the entries in conflict met so far (the assets whose content the copy takes).
  size_t AssetsTaken() const { return FTaken.size(); }
  void SaveToFile(IVantrelArchiveContent* APckg, const std::string& AFilename) override;
  void SaveToStream(IVantrelArchiveContent* APckg, rtl::TStream* AStream) override;

protected:
  void OpenArchive() override;
  void ArchiveClosed(bool AWhole) override;
  rtl::TStream& OpenStream() override;
  std::optional<TEntryState> BaseOf(const std::string& AName, const TEntryState& ATheirs) const override;
  bool RefusesConflict(const std::string& AName) override;
  bool TakesMine(const std::string& AName) const override;

private:
  rtl::TOwned<rtl::TMemoryStream> FStream;
  const TPackageView* FBases = nullptr;
  std::set<std::string> FTaken;
};

// The references of one manager by id (keys compared exactly), in insertion order. It owns them:
// a reference leaving the dictionary is freed. Every operation holds the dictionary's lock; a
// create holds it across lookup, creation and insertion, so two packages asking for one id at
// once get one reference.
class TVantrelArchiveReferences : public rtl::TObject {
  RTL_CLASS(TVantrelArchiveReferences, rtl::TObject)
public:
  explicit TVantrelArchiveReferences(TVantrelAssetsManager* AMngr);
  ~TVantrelArchiveReferences() override;

  TVantrelAssetsManager* Manager() const { return FManager; }
  int Count() const;
  // The ids in insertion order.
  std::vector<std::string> Ids() const;

  // Each returns the reference of that id with one more reference count, made (and added) when
  // absent. CreateArchiveByStream copies AStream into a new in-memory reference; an existing id
  // ignores AStream.
  TVantrelArchiveReference* CreateArchiveByFilename(const std::string& AFileName);
  TVantrelArchiveReference* CreateArchiveByStream(const std::string& AId, rtl::TStream* AStream);
  TVantrelArchiveReference* CreateArchiveInMemory(const std::string& AId);

  bool ArchiveExists(const std::string& AId) const;
  // The reference, or nullptr.
  TVantrelArchiveReference* GetArchive(const std::string& AId) const;
  // Removes and frees the reference of that id, when present.
  void CloseArchive(const std::string& AId);
  void ClearArchives();

private:
  TVantrelAssetsManager* FManager;
  rtl::TObjectDictionary<std::string, TVantrelArchiveReference*> FItems{rtl::TDictionaryOwnership::doOwnsValues};

  // The reference of AId, made by AMake when absent, with one more count.
  template <class TMake> TVantrelArchiveReference* Acquire(const std::string& AId, TMake AMake);
};

// The brackets the operations of a reference run in, kept beside the reference so that its own
// source needs no header of the asset classes; the assets unit's sources use them too.
namespace detail {

// Calls AMember on an archive reference: the close of a bracket a class below keeps as a member.
template <void (TVantrelArchiveReference::*AMember)()> struct TArchiveCall {
  TVantrelArchiveReference* Archive;
  void operator()() const { (Archive->*AMember)(); }
};

// Locks and opens an archive reference for the scope; closes and unlocks also on failure (a close
// that fails while another exception is on its way is dropped). An open that fails closes nothing.
class TArchiveOpen {
public:
  explicit TArchiveOpen(TVantrelArchiveReference& AArchive) : FLock(&AArchive), FClose(Opened(AArchive)) {}

private:
  using TClose = TArchiveCall<&TVantrelArchiveReference::Close>;
  static TClose Opened(TVantrelArchiveReference& AArchive) {
    AArchive.Open();
    return {&AArchive};
  }
  // Declared after the lock, so the close runs while the lock is still held.
  rtl::TMonitorLock FLock;
  rtl::TScopeExit<TClose> FClose;
};

// A read scope of an archive reference (EndRead also on failure).
class TArchiveReadScope {
public:
  explicit TArchiveReadScope(TVantrelArchiveReference& AArchive) : FEnd(Begun(AArchive)) {}

private:
  using TEnd = TArchiveCall<&TVantrelArchiveReference::EndRead>;
  static TEnd Begun(TVantrelArchiveReference& AArchive) {
    AArchive.BeginRead();
    return {&AArchive};
  }
  rtl::TScopeExit<TEnd> FEnd;
};

} // namespace detail

} // namespace vantrel
