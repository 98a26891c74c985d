// Archive references: the shared, locked access of packages to their zip archives.
#include "definitions/Vantrel.AssetsManager.Archive.h"

#include "Vantrel.Prelude.h"
#include "rtl/ioutils.h"
#include "rtl/journaled_file_stream.h"
#include "rtl/log.h"
#include "rtl/replacing_file_stream.h"
#include "rtl/scope_exit.h"
#include "rtl/sync.h"
#include "rtl/sysutils.h"
#include "rtl/zlib_streams.h"
#include "utils/Vantrel.Utils.Zip.h"
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelArchiveReference, "Vantrel.AssetsManager")
RTL_DEFINE_CLASS(TVantrelFileArchiveReference, "Vantrel.AssetsManager")
RTL_DEFINE_CLASS(TVantrelInMemoryArchiveReference, "Vantrel.AssetsManager")
RTL_DEFINE_CLASS(TVantrelArchiveReferences, "Vantrel.AssetsManager")

namespace {

// Writes AWhat, given the archive's id and AError's text, to the debug log. It runs where a failure
// is already on its way or the operation stood all the same, so it never raises: with memory too
// short even for the message, the message goes unsaid.
void LogNeverRaising(const char* AWhat, const std::string& AId, const std::exception& AError) noexcept {
  try {
    rtl::Log::d(rtl::Format(AWhat, {AId, AError.what()}));
  } catch (const std::exception&) {
  }
}

// The existing file AName leads to, with every link of its path followed and ".", ".." and
// repeated slashes gone; "" when no file lies there.
std::string CanonicalName(const std::string& AName) {
  // Owned so that the system's buffer goes even when the copy into a string fails for memory.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(AName.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

// Whether the two names lead to one canonical name (a linked folder, "./", "../", doubled slashes,
// or a symbolic link to the file spell it otherwise). Another hard link of the file is another
// name: a save to it puts an independent copy there, and the file's device and inode alone cannot
// tell that name from the file's own.
bool SameCanonicalName(const std::string& AName, const std::string& AOther) {
  const std::string one = CanonicalName(AName);
  return !one.empty() && one == CanonicalName(AOther);
}

} // namespace

// A write closes a zip that a read scope keeps (nothing changed in it, so nothing is written),
// and its own Close then really closes, so the archive on disk is complete after it. Inside a
// transaction the zip open is the transaction's, which writes its directory as it ends.
class TVantrelArchiveReference::TWriteScope {
public:
  explicit TWriteScope(TVantrelArchiveReference& AReference) : FReference(AReference) {
    if (FReference.FWriteDepth++ == 0 && FReference.FReadDepth > 0 && !FReference.InTransaction())
      FReference.CloseZip();
  }
  ~TWriteScope() { --FReference.FWriteDepth; }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;

private:
  TVantrelArchiveReference& FReference;
};

// --- TVantrelArchiveReference --------------------------------------------------------------------

TVantrelArchiveReference::TVantrelArchiveReference(TVantrelAssetsManager* AMngr, const std::string& AId)
    : FManager(AMngr), FId(AId) {}

TVantrelArchiveReference::~TVantrelArchiveReference() {
  // The kinds close in their own destructors, while their stream exists; a zip still left here is
  // dropped without writing its directory (its stream is already gone).
  DropZip();
}

bool TVantrelArchiveReference::IsOpened() const {
  rtl::TMonitorLock lock(this);
  return FArchive && FArchive->GetMode() != rtl::TZipMode::zmClosed;
}

void TVantrelArchiveReference::IncRef() {
  ++FRefCount;
}

void TVantrelArchiveReference::DecRef() {
  if (--FRefCount > 0 || !FReferences)
    return;
  // The id is copied: closing frees this reference, and its own id with it.
  const std::string id = FId;
  FReferences->CloseArchive(id);
}

void TVantrelArchiveReference::Open() {
  rtl::TMonitorLock lock(this);
  ++FOpenCount;
  try {
    AccessBegun();
  } catch (...) {
    --FOpenCount;
    throw;
  }
  if (IsOpened())
    return;
  try {
    OpenArchive();
  } catch (...) {
    --FOpenCount;
    AccessEnded();
    throw;
  }
}

void TVantrelArchiveReference::Close() {
  rtl::TMonitorLock lock(this);
  --FOpenCount;
  // The access ends after the zip closed (its directory written while the lock is held).
  const TScopeExit ended([this] { AccessEnded(); });
  // A transaction keeps the zip open to its end, which writes the directory once for all its
  // operations: a directory written between them would make a half-done change read whole.
  if (KeptByReadScope() || InTransaction())
    return;
  CloseZip();
}

void TVantrelArchiveReference::CloseZip() {
  if (!FArchive)
    return;
  // The zip is dropped and the stream let go even when writing the directory fails; the kind then
  // undoes what the operation wrote.
  bool whole = false;
  TScopeExit release([this, &whole] {
    if (whole)
      return;
    FArchive.reset();
    ArchiveClosed(false);
  });
  const bool writesDirectory = FArchive->HasChanges();
  FArchive->Close();
  whole = true;
  if (writesDirectory)
    ++FDirectoryWriteCount;
  FArchive.reset();
  ArchiveClosed(true);
}

void TVantrelArchiveReference::DropZip() noexcept {
  if (!FArchive)
    return;
  FArchive->Abandon();
  FArchive.reset();
}

void TVantrelArchiveReference::OpenZipOn(rtl::TStream* AStream, rtl::TZipMode AMode) {
  if (!FArchive)
    FArchive.reset(rtl::New<rtl::TZipFile>());
  FArchive->Open(AStream, AMode);
  ++FZipOpenCount;
}

bool TVantrelArchiveReference::FileExists(const std::string& AFile) {
  // Bytes that are no zip (or a file that cannot be opened) contain no entry: a question, not a failure.
  std::optional<detail::TArchiveOpen> operation;
  try {
    operation.emplace(*this);
  } catch (const rtl::Exception&) {
    return false;
  }
  return IsOpened() && FArchive->IndexOf(AFile) >= 0;
}

void TVantrelArchiveReference::AddFromStream(rtl::TStream* AStream, const std::string& APath) {
  if (!AStream)
    throw rtl::EArgumentException(rtl::Format("No stream to add as entry \"%s\"", {APath}));
  rtl::TMonitorLock lock(this);
  const TEntryState mine = TEntryContent::OfStream(APath, *AStream);
  TWriteScope write(*this);
  // One change: an add that fails half-way is undone, never made to stand by the close.
  TChange change(this);
  {
    detail::TArchiveOpen operation(*this);
    // An explicit add adds; only a true conflict refuses it.
    Decide(APath, mine, false);
    AddEntry(*AStream, APath, mine);
  }
  change.Commit();
}

void TVantrelArchiveReference::AddEntry(rtl::TStream& AStream, const std::string& APath,
                                        const TEntryState& AState) {
  if (FChange)
    FChange->Written = true;
  FArchive->Add(&AStream, APath, rtl::TZipCompression::zcDeflate);
  if (FChange)
    EntryWritten(APath, AState);
}

void TVantrelArchiveReference::DeleteEntry(const std::string& AFile) {
  const int index = FArchive->IndexOf(AFile);
  if (index < 0 || !FChange)
    return;
  // The entry only leaves the directory; its bytes stay until the change commits.
  FChange->Written = true;
  FChange->Deleted.push_back(FArchive->GetFileInfo(index));
  std::vector<rtl::TZipHeader>& directory = FArchive->CentralDirectory();
  directory.erase(directory.begin() + index);
  EntryWritten(AFile, std::nullopt);
}

void TVantrelArchiveReference::ReadToStream(const std::string& APath, rtl::TStream* AStream,
                                            rtl::TZipHeader& AHeader) {
  if (!AStream)
    return;
  detail::TArchiveOpen operation(*this);
  AHeader = rtl::TZipHeader();
  rtl::TBytes content;
  FArchive->Read(APath, content, AHeader);
  auto* memory = dynamic_cast<rtl::TMemoryStream*>(AStream);
  // An empty memory target takes the entry's bytes over: the entry is then kept once.
  if (memory && memory->GetSize() == 0 && memory->GetPosition() == 0) {
    memory->TakeBytes(std::move(content));
    return;
  }
  rtl::TBytesStream entry(std::move(content));
  const int64_t size = entry.GetSize();
  try {
    // A memory target takes the entry's size at once rather than growing by doubling, which
    // would keep up to twice the entry besides the entry itself.
    if (memory)
      memory->SetCapacity(memory->GetPosition() + size);
    CopyChunks(entry, *AStream, size);
  } catch (const std::bad_alloc&) {
    throw rtl::EReadError(rtl::Format("Zip entry '%s' of %d bytes does not fit in memory", {APath, size}));
  }
  AStream->SetPosition(0);
}

void TVantrelArchiveReference::DeleteFile(const std::string& AFile) {
  rtl::TMonitorLock lock(this);
  TWriteScope write(*this);
  // One change: the entry leaves the directory the change writes as it ends, and its bytes are
  // cut out after that, as a change of its own (see TChange).
  TChange change(this);
  {
    detail::TArchiveOpen operation(*this);
    // With no entry of that name the change still ends whole, having written nothing; an entry
    // another program put there since this package read the file stays (it is not the package's).
    if (FArchive->IndexOf(AFile) >= 0 && Decide(AFile, std::nullopt, false) == TEntryAction::Write)
      DeleteEntry(AFile);
  }
  change.Commit();
}

void TVantrelArchiveReference::RequireUnchanged(const std::string& AName, const std::string& ADeleting) {
  rtl::TMonitorLock lock(this);
  TWriteScope write(*this);
  TChange change(this);
  {
    detail::TArchiveOpen operation(*this);
    const TEntryState theirs = EntryStateIn(*FArchive, AName);
    const std::optional<TEntryState> base = FChange && FChange->Gone ? std::nullopt : BaseOf(AName, theirs);
    if (base && !SameEntryState(theirs, *base, false)) {
      const std::string subject = TWriteSubject::Current();
      throw EVantrelEntryConflict(rtl::Format(
          "File \"%s\" was changed by another program since this package read it: its entry \"%s\"%s was %s "
          "there "
          "since, and deleting %s would remove that program's entry or leave it without its group, so "
          "nothing was "
          "written. Open the package again (load it from the file anew) to work from the file as it is now, "
          "which "
          "drops this package's edits not yet saved; a save under another name (a file of another name, or a "
          "stream) keeps them",
          {Id(), AName, subject.empty() ? std::string() : " (of " + subject + ")",
           theirs ? "added or changed" : "deleted", ADeleting}));
    }
  }
  change.Commit();
}

void TVantrelArchiveReference::ReplaceFromStream(rtl::TStream& AStream, const std::string& APath,
                                                 TEntryWrite AWrite) {
  rtl::TMonitorLock lock(this);
  // Mine is known before the change: the caller's stream needs no lock of the archive.
  const TEntryState mine = TEntryContent::OfStream(APath, AStream);
  TWriteScope write(*this);
  // The delete and the add are one change: a kill between them never leaves the entry missing. The
  // decision reads theirs inside it, under the change's lock, so that no other change alters the
  // entry between the decision and the write it decides.
  TChange change(this);
  {
    detail::TArchiveOpen operation(*this);
    bool writes = false;
    if (AWrite.Needed && !(FChange && FChange->Gone)) {
      const TEntryState theirs = EntryStateIn(*FArchive, APath);
      const std::optional<TEntryState> base = BaseOf(APath, theirs);
      // Another program deleted what the write needs since this package read it.
      if (!theirs && base && *base)
        throw EVantrelEntryConflict(rtl::Format(
            "File \"%s\" was changed by another program since this package read it: %s is gone from it (that "
            "program deleted it), so nothing of this package's can be added to it; nothing was written. Open "
            "the "
            "package again (load it from the file anew) to work from the file as it is now, which drops this "
            "package's edits not yet saved; a save under another name (a file of another name, or a stream) "
            "keeps them",
            {Id(), TWriteSubject::Current().empty() ? "entry \"" + APath + "\"" : TWriteSubject::Current()}));
      writes = !theirs;
    } else {
      writes = Decide(APath, mine, AWrite.NumbersMatter) == TEntryAction::Write;
    }
    if (writes) {
      DeleteEntry(APath);
      AStream.SetPosition(0);
      AddEntry(AStream, APath, mine);
    }
  }
  change.Commit();
}

bool TVantrelArchiveReference::IsAsBase(rtl::TStream& AStream, const std::string& APath) {
  rtl::TMonitorLock lock(this);
  const TEntryState mine = TEntryContent::OfStream(APath, AStream);
  detail::TArchiveOpen operation(*this);
  if (FChange && FChange->Gone)
    return false;
  const std::optional<TEntryState> base = BaseOf(APath, EntryStateIn(*FArchive, APath));
  return base && SameEntryState(mine, *base, false);
}

bool TVantrelArchiveReference::KnowsEntry(const std::string& AName) const {
  rtl::TMonitorLock lock(this);
  const std::optional<TEntryState> base = BaseOf(AName, std::nullopt);
  return base && base->has_value();
}

bool TVantrelArchiveReference::ChangeWroteUnder(const std::string& AFolder) const {
  if (!FChange)
    return false;
  const std::string key = TEntryContent::Key(AFolder);
  const auto found = FChange->Entries.lower_bound(key);
  return found != FChange->Entries.end() && found->first.starts_with(key);
}

std::vector<std::string> TVantrelArchiveReference::GetFileNames() {
  detail::TArchiveOpen operation(*this);
  return FArchive->GetFileNames();
}

void TVantrelArchiveReference::SaveToFile(IVantrelArchiveContent* APckg, const std::string& /*AFilename*/) {
  rtl::TMonitorLock lock(this);
  TWriteScope write(*this);
  if (APckg)
    APckg->SaveToArchive(*this);
}

void TVantrelArchiveReference::SaveToStream(IVantrelArchiveContent* APckg, rtl::TStream* /*AStream*/) {
  rtl::TMonitorLock lock(this);
  TWriteScope write(*this);
  if (APckg)
    APckg->SaveToArchive(*this);
}

void TVantrelArchiveReference::BeginRead() {
  rtl::TMonitor::Enter(this);
  if (FReadDepth++ > 0 || IsOpened())
    return;
  // The scope's own open, not counted as an operation's; the outermost EndRead closes it. Its
  // reading of the directory is an access of its own.
  try {
    AccessBegun();
    const TScopeExit ended([this] { AccessEnded(); });
    OpenArchive();
  } catch (...) {
    --FReadDepth;
    rtl::TMonitor::Exit(this);
    throw;
  }
}

void TVantrelArchiveReference::EndRead() {
  // Locked first, so a stray EndRead on another thread waits and then finds no scope of its own.
  rtl::TMonitorLock lock(this);
  if (FReadDepth <= 0)
    return;
  // The scope's hold of the monitor ends also when closing the zip fails. A zip a transaction keeps open is
  // the transaction's: its end writes the directory.
  TScopeExit unlock([this] { rtl::TMonitor::Exit(this); });
  if (--FReadDepth == 0 && !InTransaction())
    CloseZip();
}

// Cutting deleted bytes out moves every later byte down. Where that would move far more than it
// frees (a small entry replaced in front of a large one), the deleted bytes stay behind, unnamed by
// any entry, so that a change costs its own bytes rather than the package's; the room they take is
// at most MoveFreely or a sixteenth of what lies after them.
bool TVantrelArchiveReference::CutPays(const rtl::TZipFile& AZip, const std::vector<std::pair<uint32_t, uint32_t>>& ACuts) {
  if (ACuts.empty())
    return true;
  int64_t cut = 0;
  for (const auto& [start, end] : ACuts)
    cut += end - start;
  const int64_t moved = int64_t{AZip.GetEndOfData()} - ACuts.front().first - cut;
  return moved <= MoveFreely || moved <= 16 * cut;
}

// --- changes ---

TVantrelArchiveReference::TChange::TChange(TVantrelArchiveReference* AArchive, IVantrelArchiveContent* AWhole)
    : FArchive(AArchive) {
  if (!FArchive)
    return;
  rtl::TMonitor::Enter(FArchive);
  // Begun inside another change or a transaction, it is part of that one, which undoes it.
  if (FArchive->FChange || FArchive->InTransaction())
    return;
  try {
    FArchive->RequireNoFailedChange();
    TTransaction transaction(*FArchive);
    FArchive->SetMark();
    // Decided once, at the change's open, under its lock: the file the package read is gone. The
    // package making the change writes itself whole into the new file before the change's own
    // writes; without one, nothing is written (the undo removes the file the open made).
    if (FArchive->FileGoneAtChange()) {
      FArchive->FChange->Gone = true;
      if (!AWhole)
        throw rtl::EWriteError(
            rtl::Format("File \"%s\" is gone since this package read it (deleted, moved away or emptied by "
                        "another program): "
                        "a change of single entries would make a file without the rest of the package, so "
                        "nothing was written "
                        "and no file was made. Save the package by its name, which writes it whole",
                        {FArchive->Id()}));
      AWhole->WriteWhole(*FArchive);
    }
    // The transaction stays open until the change ends: ~TChange or Commit ends it.
    transaction.Keep();
  } catch (...) {
    FArchive->FChange.reset();
    rtl::TMonitor::Exit(FArchive);
    throw;
  }
  FOutermost = true;
}

TVantrelArchiveReference::TChange::~TChange() {
  if (!FArchive)
    return;
  TScopeExit unlock([this] { rtl::TMonitor::Exit(FArchive); });
  if (!FOutermost)
    return;
  // A change ends without Commit when a failure is on its way: that failure is the one reported.
  const std::unique_ptr<TChangeMark> mark = std::move(FArchive->FChange);
  FArchive->Undo(mark.get());
}

void TVantrelArchiveReference::TChange::Commit() {
  if (!FOutermost)
    return;
  FOutermost = false;
  const std::unique_ptr<TChangeMark> mark = std::move(FArchive->FChange);
  // A change that cannot be made to stand is undone, and the failure raised here. Once its
  // directory is written the file reads whole as the change left it: when the undo fails too, the
  // next open keeps the change, so the failure says so, and the package's memory, which the
  // caller's undo puts back, is no longer trusted to be what the file contains.
  bool written = false;
  try {
    // The change's one directory write, its last write; then it stands, the file still locked.
    FArchive->CloseZip();
    written = true;
    FArchive->MakeWritesStand();
    // Still under the change's lock: no other change of the file comes before the views learn it.
    FArchive->EntriesWritten(mark->Entries, mark->Gone);
  } catch (const std::exception& error) {
    if (FArchive->Undo(mark.get()) || !written)
      throw;
    LogNeverRaising("Archive \"%s\" may hold a change that failed: %s", FArchive->Id(), error);
    FArchive->FMayContainFailedChange = true;
    throw rtl::EWriteError(std::move(mark->MayStand));
  } catch (...) {
    FArchive->Undo(mark.get());
    throw;
  }
  FArchive->EndWithCut(*mark);
}

// --- transactions ---

TVantrelArchiveReference::TTransaction::TTransaction(TVantrelArchiveReference& AReference) : FReference(AReference) {
  FReference.BeginTransaction();
}

TVantrelArchiveReference::TTransaction::~TTransaction() {
  if (FOpen)
    FReference.Undo(nullptr);
}

void TVantrelArchiveReference::TTransaction::Keep() {
  FOpen = false;
}

// The one undo of a change or transaction that ends without Commit: the kind undoes the
// transaction's writes; where it has none to undo (an in-memory archive) the change's mark, when
// anything was written, puts the old directory back. It runs in destructors and in the undo of a
// failed commit, where the failure on its way is the one reported, so it raises nothing: it logs
// a failed undo and returns false, which a commit whose directory was written reports.
bool TVantrelArchiveReference::Undo(const TChangeMark* AMark) noexcept {
  try {
    if (!EndTransaction(false) && AMark && AMark->Written)
      RestoreMark(*AMark);
    return true;
  } catch (const std::exception& error) {
    // The next open still finds the journal.
    LogNeverRaising("Archive \"%s\" is not put back after a failed change: %s", Id(), error);
    return false;
  }
}

void TVantrelArchiveReference::RequireNoFailedChange() const {
  if (!FMayContainFailedChange)
    return;
  throw rtl::EWriteError(rtl::Format(
      "Archive \"%s\" may hold a change that failed and could not be undone, so this package's memory may "
      "not be what the archive holds: a change of it is refused, and nothing was written. Open the package "
      "again (load it anew), which decides whether that change stands",
      {Id()}));
}

// The new entries are in place and the change stands: deleted bytes that cannot be cut out stay
// behind, unnamed by any entry. The cut runs inside the change's transaction, so a file-backed
// package's lock is held from the change's first read to the cut's last byte.
void TVantrelArchiveReference::EndWithCut(const TChangeMark& AMark) noexcept {
  bool cut = false;
  try {
    CutDeleted(AMark);
    cut = true;
  } catch (const std::exception& error) {
    LogNeverRaising("Archive \"%s\" keeps the bytes of deleted entries: %s", Id(), error);
  }
  if (!cut) {
    Undo(nullptr);
    return;
  }
  try {
    EndTransaction(true);
  } catch (const std::exception& error) {
    // Ending the transaction undid the cut alone: the change stood before it.
    LogNeverRaising("Archive \"%s\" keeps the bytes of deleted entries: %s", Id(), error);
  }
}

TEntryAction TVantrelArchiveReference::Decide(const std::string& AName, const TEntryState& AMine,
                                              bool ANumbersMatter) {
  const TEntryState theirs = EntryStateIn(*FArchive, AName);
  // A write of an entry this change wrote already decides against what it wrote: that is the
  // package's now.
  std::optional<TEntryState> base;
  if (const auto written =
          FChange ? FChange->Entries.find(TEntryContent::Key(AName)) : TEntryStates::iterator();
      FChange && written != FChange->Entries.end())
    base = written->second;
  else if (!FChange || !FChange->Gone)
    base = BaseOf(AName, theirs);
  if (TakesMine(AName))
    return SameEntryState(theirs, AMine, ANumbersMatter) ? TEntryAction::Leave : TEntryAction::Write;
  const TEntryAction action =
      DecideEntry(base, AMine, theirs, TEntryContent::IsGroupDescriptorName(AName), ANumbersMatter);
  if (action == TEntryAction::Conflict) {
    if (RefusesConflict(AName))
      RaiseConflict(AName, theirs);
    return TEntryAction::Write;
  }
  // Both made the same change, or the package never knew the entry and the file contains what it
  // would write: what the file contains is the package's base from now on.
  if (action == TEntryAction::Leave && FChange && SameEntryState(theirs, AMine, ANumbersMatter) &&
      !(base && SameEntryState(*base, AMine, ANumbersMatter)))
    FChange->Entries[TEntryContent::Key(AName)] = theirs;
  return action;
}

void TVantrelArchiveReference::RaiseConflict(const std::string& AName, const TEntryState& ATheirs) const {
  std::string subject = TWriteSubject::Current();
  if (subject.empty())
    subject = rtl::Format("entry \"%s\"", {AName});
  throw EVantrelEntryConflict(rtl::Format(
      "File \"%s\" was changed by another program since this package read it: %s%s was %s there, and this "
      "package changed it too, so writing it (its entry \"%s\") would replace that program's change; nothing "
      "was "
      "written. Open the package again (load it from the file anew) to work from the file as it is now, "
      "which drops "
      "this package's edits not yet saved; a save under another name (a file of another name, or a stream) "
      "keeps "
      "them in that copy, this file staying as the other program left it",
      {Id(), subject, TWriteSubject::RenamedInFile(), ATheirs ? "changed" : "deleted", AName}));
}

void TVantrelArchiveReference::EntryWritten(const std::string& AName, const TEntryState& AState) {
  if (FChange)
    FChange->Entries[TEntryContent::Key(AName)] = AState;
}

void TVantrelArchiveReference::SetMark() {
  detail::TArchiveOpen operation(*this);
  auto mark = std::make_unique<TChangeMark>();
  mark->EndOfData = FArchive->GetEndOfData();
  rtl::TStream& stream = *FArchive->GetStream();
  // Made now, while memory may still be had: a commit that fails for want of it raises this text.
  mark->MayStand = rtl::Format(
      "Archive \"%s\" may hold the change that just failed: it could not be made to stand, nor be undone. "
      "Opening the package again decides (the archive is put back as before the change, or keeps it whole); "
      "until then this package refuses to change it",
      {Id()});
  mark->Tail.resize(static_cast<size_t>(std::max<int64_t>(0, stream.GetSize() - mark->EndOfData)));
  stream.SetPosition(mark->EndOfData);
  stream.ReadBuffer(mark->Tail.data(), static_cast<int64_t>(mark->Tail.size()));
  FChange = std::move(mark);
}

// Nothing before the old end of the data was written in the change: the old directory and end
// record, written back there, make the archive what it was.
void TVantrelArchiveReference::RestoreMark(const TChangeMark& AMark) {
  // A zip still open writes its directory after the old end of the data, where it is overwritten.
  try {
    CloseZip();
  } catch (const std::exception&) {
  }
  rtl::TStream& stream = OpenStream();
  bool whole = false;
  TScopeExit release([this, &whole] {
    if (!whole)
      ArchiveClosed(false);
  });
  if (stream.GetSize() < AMark.EndOfData)
    throw rtl::EWriteError("the archive lost bytes it held");
  stream.SetPosition(AMark.EndOfData);
  stream.WriteBuffer(AMark.Tail.data(), static_cast<int64_t>(AMark.Tail.size()));
  stream.SetSize(AMark.EndOfData + static_cast<int64_t>(AMark.Tail.size()));
  whole = true;
  ArchiveClosed(true);
}

// The deleted entries' bytes are cut out and the later bytes move down, inside the change's
// transaction, whose end (EndWithCut) makes the cut stand: a cut that fails half-way is undone
// alone and leaves the archive as the change left it, the bytes unnamed by any entry. The change
// that deleted them already stands, so the undo need not keep what was in them: moving a large
// entry down into the room of one it replaces copies no old bytes aside. The cut's first write
// takes the directory off the end of the data, and the cut's directory goes after the moved bytes
// last: between the two the file contains no directory, so a copy of it taken then is refused at its
// open, where a directory naming bytes already moved would let it open and fail at a later read.
void TVantrelArchiveReference::CutDeleted(const TChangeMark& AMark) {
  if (AMark.Deleted.empty())
    return;
  TWriteScope write(*this);
  detail::TArchiveOpen operation(*this);
  const std::vector<std::pair<uint32_t, uint32_t>> cuts = ZipCutRanges(*FArchive, AMark.Deleted);
  if (cuts.empty() || !CutPays(*FArchive, cuts))
    return;
  for (const auto& [start, end] : cuts)
    DisregardBytes(start, end);
  rtl::TStream& stream = *FArchive->GetStream();
  stream.SetSize(FArchive->GetEndOfData());
  CutZipEntries(*FArchive, AMark.Deleted);
  stream.SetSize(FArchive->GetEndOfData());
}

void TVantrelArchiveReference::CopyChunks(rtl::TStream& ASource, rtl::TStream& ADest, int64_t ACount) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(ACount, ChunkSize)));
  while (ACount > 0) {
    const int64_t piece = std::min(ACount, ChunkSize);
    ASource.ReadBuffer(buffer.data(), piece);
    ADest.WriteBuffer(buffer.data(), piece);
    ACount -= piece;
  }
}

void TVantrelArchiveReference::CopyToFile(rtl::TStream& ASource, const std::string& AFilename) {
  rtl::TReplacingFileStream target(AFilename, rtl::TReplacedFile::ChangedInPlace, true);
  ASource.SetPosition(0);
  CopyChunks(ASource, target, ASource.GetSize());
  CommitReplacing(target, AFilename);
}

// A save of this program replaces the whole file: its packages of the file it replaced learn every
// entry of the new one, so that within one program the last save wins, as it does in place.
void TVantrelArchiveReference::CommitReplacing(rtl::TReplacingFileStream& ATarget, const std::string& AFilename) {
  rtl::TFileStamp replaced;
  const bool existed = rtl::StampAtName(AFilename, replaced);
  ATarget.Commit();
  if (existed)
    TPackageView::FileReplaced(replaced, AFilename);
}

// --- TVantrelFileArchiveReference ----------------------------------------------------------------

TVantrelFileArchiveReference::~TVantrelFileArchiveReference() {
  try {
    rtl::TMonitorLock lock(this);
    CloseZip();
  } catch (...) {
    // Destructors cannot report; a failed directory write leaves the file as it was.
  }
}

// A torn package can keep a readable directory over entries a change had begun to overwrite, so
// the entries are read too (one at a time; this runs only when a journal is found). Before them,
// the file must be laid out as a zip writer that finished leaves it: a change half-way has written
// an entry's data after the old end of the data and not yet its directory, and an entry stored
// from a source whose bytes end with an end record (deflate keeps bytes that do not compress as
// they are) then ends the file with a readable, empty, directory of its own; in the layout check
// that end record lies inside the data, so the file is torn and its journal is applied.
bool PackageReadsWhole(rtl::TStream& AFile) {
  rtl::TZipFile zip;
  zip.Open(&AFile, rtl::TZipMode::zmRead);
  if (!zip.IsLaidOutWhole())
    return false;
  rtl::TBytes content;
  for (int index = 0; index < zip.GetFileCount(); ++index)
    zip.Read(index, content);
  return true;
}

rtl::TOwned<rtl::TStream> TVantrelFileArchiveReference::OpenFile(bool AWrite,
                                                                 std::optional<rtl::TFileLock>& ALock) const {
  // A missing or empty file becomes an empty archive, whose end record the close writes.
  if (AWrite || !rtl::TFile::Exists(Id()) || rtl::TFile::GetSize(Id()) == 0)
    return rtl::TOwned<rtl::TStream>(rtl::New<rtl::TJournaledFileStream>(Id(), PackageReadsWhole));
  // A journal is applied before the read, under the file's exclusive lock; one that appears before
  // the shared lock is taken was left by a change that died meanwhile, and is applied in turn. A
  // journal the recovery resolved and left (its folder keeps it, or it is another user's file that
  // decides nothing) stays at the name: it is recovered once. The last try reads the file it holds
  // under its shared lock, the journal left for the next open.
  rtl::TOwned<rtl::TFileStream> file;
  rtl::RetryLockedOpen([&](int AAttempt) {
    ALock.reset();
    const rtl::TJournalOutcome found = rtl::RecoverFileJournal(Id(), PackageReadsWhole);
    const bool stays = found == rtl::TJournalOutcome::KeptByFolder || found == rtl::TJournalOutcome::AnotherUsers;
    // Opened without waiting: a FIFO put at the name after a file was found there would keep a
    // plain open waiting for good. Anything but a regular file is refused, saying what lies there.
    rtl::TOpenFile opened = rtl::OpenWithoutWaiting(Id(), O_RDONLY);
    if (!opened)
      throw rtl::EFOpenError(rtl::OpenErrorText(Id(), opened.Error()));
    if (!opened.Regular())
      throw rtl::EFOpenError(rtl::NotRegularText(Id(), opened.Status().st_mode));
    file.reset(rtl::New<rtl::TFileStream>(Id(), rtl::TFileStream::TOpenHandle(opened.Release())));
    ALock.emplace(file->Handle(), Id(), rtl::TFileLockKind::Shared);
    // Inside this thread's own change of the file the journal is that change's.
    return ALock->Nested() || stays || !rtl::FileJournalExists(Id()) || AAttempt == rtl::LockedOpenAttempts;
  });
  // A recovery that undid a change of a file the change made (a deleted package written anew, killed
  // part-way) leaves it empty: it reads as an empty name does.
  if (file->GetSize() == 0) {
    ALock.reset();
    file.reset();
    return OpenFile(true, ALock);
  }
  return rtl::TOwned<rtl::TStream>(file.release());
}

rtl::TStream& TVantrelFileArchiveReference::OpenStream() {
  if (!FStream) {
    const bool writing = Writing() || FTransactionDepth > 0;
    // A read of an open package whose file went since reads nothing, and makes no file at the name.
    if (!writing && FileGoneAtName()) {
      FStream.reset(rtl::New<rtl::TMemoryStream>());
      FOpened = TOpened::NothingToRead;
      return *FStream;
    }
    const bool existed = rtl::TFile::Exists(Id());
    FStream = OpenFile(writing, FReadLock);
    FJournaled = dynamic_cast<rtl::TJournaledFileStream*>(FStream.get());
    if (!FJournaled)
      FOpened = TOpened::FileForRead;
    else if (!existed)
      FOpened = TOpened::FileMadeByChange;
    else
      FOpened = FStream->GetSize() == 0 ? TOpened::EmptyFileForChange : TOpened::FileForChange;
    if (FJournaled)
      CountWriteOpen();
  }
  return *FStream;
}

bool TVantrelFileArchiveReference::FileGoneAtName() const {
  return FPackageView.KnowsEntries() && (!rtl::TFile::Exists(Id()) || rtl::TFile::GetSize(Id()) == 0);
}

// The package's file was deleted, moved away or emptied by another program: the change's open
// made a new file at the name, or found an empty one, where the package knew a file that contained
// entries.
bool TVantrelFileArchiveReference::FileGoneAtChange() const {
  return (FOpened == TOpened::FileMadeByChange || FOpened == TOpened::EmptyFileForChange) &&
         FPackageView.KnowsEntries();
}

void TVantrelFileArchiveReference::ViewRead() {
  rtl::TMonitorLock lock(this);
  if (!Archive())
    return;
  // A read keeps the stamp its open took under the shared lock; a file opened for writing (a
  // missing or empty one, made an archive) is stamped now, under the exclusive lock.
  rtl::TFileStamp file = FReadDirectoryStamp;
  if (FJournaled && !rtl::StampAtName(Id(), file))
    file = rtl::TFileStamp();
  FPackageView.Read(*Archive(), file);
}

void TVantrelFileArchiveReference::DescriptorRead(const std::string& APath, const std::string& AText,
                                                  const rtl::TJSONObject& AValue) {
  FPackageView.ValueRead(APath, AText, AValue);
}

std::optional<TEntryState> TVantrelFileArchiveReference::BaseOf(const std::string& AName,
                                                                const TEntryState& /*ATheirs*/) const {
  return FPackageView.Base(AName);
}

void TVantrelFileArchiveReference::EntriesWritten(const TEntryStates& AWritten, bool AWhole) noexcept {
  try {
    // Under the change's lock the file at the name is the file it changed.
    rtl::TFileStamp file;
    if (!rtl::StampAtName(Id(), file))
      file = rtl::TFileStamp();
    FPackageView.Written(file, AWritten, AWhole);
  } catch (const std::exception& error) {
    // Memory too short to note them: the package's later writes of those entries are refused, as
    // though another program had made them, until it is opened again.
    LogNeverRaising("Archive \"%s\" does not note its own writes: %s", Id(), error);
  }
}

void TVantrelFileArchiveReference::OpenArchive() {
  rtl::TStream& stream = OpenStream();
  try {
    // A file opened to read is read only; a change's file, and the nothing a gone file reads, are
    // archives to write.
    OpenZipOn(&stream, FOpened == TOpened::FileForRead ? rtl::TZipMode::zmRead : rtl::TZipMode::zmReadWrite);
    // The view a read scope keeps is of the file as it is now, under the shared lock.
    if (auto* file = dynamic_cast<rtl::TFileStream*>(&stream);
        file && !rtl::StampOfOpenFile(file->Handle(), FReadDirectoryStamp))
      FReadDirectoryStamp = rtl::TFileStamp();
  } catch (const rtl::EZipException& error) {
    EndStream(false);
    // Bytes that contain no readable directory (a file copied while a change was writing it, without
    // its journal) are refused here, naming the file, before any entry is read. The user who copied
    // it needs to hear where the package may still be whole.
    throw rtl::EZipException(rtl::Format(
        "File \"%s\" cannot be opened as a package: %s. A package copied or moved alone while a change "
        "wrote it (or after a crash) is a half-written moment of that package: its original may be whole "
        "beside its journal, where it lies; open the original there, which puts it back, and copy it then",
        {Id(), error.Message()}));
  } catch (...) {
    EndStream(false);
    throw;
  }
}

void TVantrelFileArchiveReference::AccessBegun() {
  if (FAccessDepth++ > 0)
    return;
  // A change's stream holds the file's exclusive lock; a read without a kept view takes the shared
  // lock as it opens the file.
  auto* file = dynamic_cast<rtl::TFileStream*>(FStream.get());
  if (!file || Writing() || FTransactionDepth > 0)
    return;
  try {
    FReadLock.emplace(file->Handle(), Id(), rtl::TFileLockKind::Shared);
    rtl::TFileStamp now;
    if (rtl::StampAtName(Id(), now) && now == FReadDirectoryStamp)
      return;
    // Another object or program changed the file (or put another in its place) since the view
    // read its directory: the view goes, and the access reads the file now at the name afresh.
    CloseZip();
  } catch (...) {
    --FAccessDepth;
    FReadLock.reset();
    throw;
  }
}

void TVantrelFileArchiveReference::AccessEnded() noexcept {
  if (FAccessDepth > 0 && --FAccessDepth == 0)
    FReadLock.reset();
}

void TVantrelFileArchiveReference::ArchiveClosed(bool AWhole) {
  // Inside a transaction the file stays open for writing until the transaction ends.
  if (FTransactionDepth == 0)
    EndStream(AWhole);
}

bool TVantrelFileArchiveReference::EndStream(bool ACommit) {
  // The stream goes whatever happens: one whose writes do not stand undoes them as it is freed. A
  // read's shared lock goes with its stream.
  FReadLock.reset();
  const rtl::TOwned<rtl::TStream> stream = std::move(FStream);
  rtl::TJournaledFileStream* journaled = std::exchange(FJournaled, nullptr);
  const TOpened opened = std::exchange(FOpened, TOpened::Nothing);
  if (!journaled)
    return true;
  if (ACommit) {
    CommitJournal(*journaled);
  } else {
    try {
      journaled->Rollback();
      // A file this stream made, put back empty, goes: a write undone leaves no file at the name.
      if (opened == TOpened::FileMadeByChange && rtl::TFile::GetSize(Id()) == 0)
        rtl::TFile::Delete(Id());
    } catch (const std::exception& error) {
      // The journal stays: the stream's end, or the next open, applies it.
      LogNeverRaising("Archive \"%s\" is not put back yet: %s", Id(), error);
      return false;
    }
  }
  return true;
}

void TVantrelFileArchiveReference::CommitJournal(rtl::TJournaledFileStream& AStream) {
  try {
    AStream.Commit();
  } catch (const std::exception& error) {
    // A commit that failed once its journal was gone (flushing the folder after the deletion) made
    // the writes stand all the same: the operation reports success, as the file shows it.
    if (AStream.Changed())
      throw;
    LogNeverRaising("Archive \"%s\" stands, but its folder was not flushed: %s", Id(), error);
  }
}

void TVantrelFileArchiveReference::MakeWritesStand() {
  if (FJournaled)
    CommitJournal(*FJournaled);
}

void TVantrelFileArchiveReference::BeginTransaction() {
  if (FTransactionDepth++ > 0)
    return;
  bool opened = false;
  TScopeExit unwind([this, &opened] {
    if (!opened)
      --FTransactionDepth;
  });
  // A zip kept open read-only (by a read scope) closes; the next operation opens it on the file
  // opened for writing here, which a file the process cannot write refuses, naming it.
  if (FStream && !FJournaled) {
    CloseZip();
    EndStream(false);
  }
  OpenStream();
  opened = true;
}

bool TVantrelFileArchiveReference::EndTransaction(bool ACommit) {
  if (FTransactionDepth > 1) {
    --FTransactionDepth;
    return false;
  }
  // The zip closes (its directory written) while the file is still locked; then the writes stand,
  // or go when anything on the way failed.
  TScopeExit release([this] {
    FTransactionDepth = 0;
    EndStream(false);
  });
  if (ACommit) {
    CloseZip();
    EndStream(true);
  } else {
    // The journal undoes everything the transaction wrote: no directory is written first, which
    // would make a file whose undo then failed read whole half-way through the change. An undo
    // that fails raises, so that Undo reports it.
    DropZip();
    FTransactionDepth = 0;
    if (!EndStream(false))
      throw rtl::EWriteError("the journal did not put the file back");
  }
  return true;
}

bool TVantrelFileArchiveReference::InTransaction() const {
  return FTransactionDepth > 0;
}

void TVantrelFileArchiveReference::DisregardBytes(int64_t AStart, int64_t AEnd) {
  if (FJournaled)
    FJournaled->Disregard(AStart, AEnd);
}

void TVantrelFileArchiveReference::SaveToFile(IVantrelArchiveContent* APckg, const std::string& AFilename) {
  rtl::TMonitorLock lock(this);
  // The package's own file under another spelling of its name (a symbolic link to it or its
  // folder included; another hard link is another name): one change of it, writing what the
  // package changed.
  if (AFilename == Id() || SameCanonicalName(AFilename, Id())) {
    TWriteScope write(*this);
    TChange change(this, APckg);
    inherited::SaveToFile(APckg, AFilename);
    change.Commit();
    return;
  }
  // A copy of a package whose file went contains the whole package (or is refused naming what it
  // cannot contain); the name it went from stays as it is, waiting for nobody.
  if (FileGoneAtName()) {
    WholeOfGoneFile(APckg)->SaveToFile(nullptr, AFilename);
    return;
  }
  if (!SaveOwnFile(APckg)) {
    WholeInMemory(APckg)->SaveToFile(nullptr, AFilename);
    return;
  }
  // A new file at the other name, with the mode a new file gets, replacing what was there only
  // once the copy is whole.
  rtl::TReplacingFileStream target(AFilename, rtl::TReplacedFile::ChangedInPlace, true);
  CopyPackageTo(target);
  CommitReplacing(target, AFilename);
}

void TVantrelFileArchiveReference::SaveToStream(IVantrelArchiveContent* APckg, rtl::TStream* AStream) {
  rtl::TMonitorLock lock(this);
  if (!AStream)
    return;
  if (FileGoneAtName()) {
    WholeOfGoneFile(APckg)->SaveToStream(nullptr, AStream);
    return;
  }
  if (!SaveOwnFile(APckg)) {
    WholeInMemory(APckg)->SaveToStream(nullptr, AStream);
    return;
  }
  CopyPackageTo(*AStream);
}

bool TVantrelFileArchiveReference::SaveOwnFile(IVantrelArchiveContent* APckg) {
  // Inside a caller's change a refusal is that change's to undo: it goes on to the caller.
  const bool nested = InTransaction();
  try {
    TWriteScope write(*this);
    TChange change(this, APckg);
    inherited::SaveToFile(APckg, Id());
    change.Commit();
    return true;
  } catch (const EVantrelEntryConflict& error) {
    if (nested)
      throw;
    LogNeverRaising("Archive \"%s\" keeps another program's change; the copy takes this package's: %s", Id(),
                    error);
    return false;
  } catch (const rtl::EFOpenError& error) {
    // A file this process may read but not write (its own file read-only) is not saved; the copy
    // contains the package as this program keeps it in memory.
    return CopyWithoutOwnFile(nested, error);
  } catch (const rtl::EFCreateError& error) {
    // Nor one whose folder takes no journal (a read-only folder).
    return CopyWithoutOwnFile(nested, error);
  }
}

bool TVantrelFileArchiveReference::CopyWithoutOwnFile(bool ANested, const std::exception& AError) {
  if (ANested)
    throw;
  LogNeverRaising("Archive \"%s\" is not written; the copy takes this package as held: %s", Id(), AError);
  return false;
}

// The package's own file as it stands with the package's memory written into it by each entry's
// decision against this reference's bases, a true conflict taking the package's content: the copy
// a save to another name or a stream makes where the own file's save was refused.
rtl::TOwned<TVantrelInMemoryArchiveReference>
TVantrelFileArchiveReference::WholeInMemory(IVantrelArchiveContent* APckg) {
  rtl::TMemoryStream own;
  if (rtl::TFile::Exists(Id()) && rtl::TFile::GetSize(Id()) > 0)
    CopyPackageTo(own);
  own.SetPosition(0);
  rtl::TOwned<TVantrelInMemoryArchiveReference> whole(
      rtl::New<TVantrelInMemoryArchiveReference>(Manager(), Id()));
  whole->ApplyStream(&own);
  whole->TakeBasesOf(&FPackageView);
  const TScopeExit ownBases([&whole] { whole->TakeBasesOf(nullptr); });
  if (APckg) {
    APckg->SaveToArchive(*whole);
    // An asset met in conflict takes the package's content whole: its entries decided before the
    // conflict was met are written again.
    if (whole->AssetsTaken() > 0)
      APckg->SaveToArchive(*whole);
  }
  return whole;
}

rtl::TOwned<TVantrelInMemoryArchiveReference>
TVantrelFileArchiveReference::WholeOfGoneFile(IVantrelArchiveContent* APckg) {
  rtl::TOwned<TVantrelInMemoryArchiveReference> whole(
      rtl::New<TVantrelInMemoryArchiveReference>(Manager(), Id()));
  if (APckg)
    APckg->WriteWhole(*whole);
  return whole;
}

// Inside a caller's change the file contains no directory until that change ends: the copy is the
// data written so far followed by the directory the change's end will write. Otherwise the copy
// reads the file under its shared lock, so it copies a whole package, a piece at a time.
void TVantrelFileArchiveReference::CopyPackageTo(rtl::TStream& ATarget) {
  if (Archive() && Archive()->HasChanges()) {
    const rtl::TBytes directory = Archive()->DirectoryBytes();
    rtl::TStream& source = *Archive()->GetStream();
    source.SetPosition(0);
    CopyChunks(source, ATarget, Archive()->GetEndOfData());
    ATarget.WriteBuffer(directory.data(), static_cast<int64_t>(directory.size()));
    return;
  }
  std::optional<rtl::TFileLock> reading;
  rtl::TOwned<rtl::TStream> source = OpenFile(false, reading);
  CopyChunks(*source, ATarget, source->GetSize());
}

// --- TVantrelInMemoryArchiveReference ------------------------------------------------------------

TVantrelInMemoryArchiveReference::~TVantrelInMemoryArchiveReference() {
  try {
    rtl::TMonitorLock lock(this);
    CloseZip();
  } catch (...) {
    // Destructors cannot report.
  }
}

rtl::TStream& TVantrelInMemoryArchiveReference::OpenStream() {
  if (!FStream)
    FStream.reset(rtl::New<rtl::TMemoryStream>());
  return *FStream;
}

std::optional<TEntryState> TVantrelInMemoryArchiveReference::BaseOf(const std::string& AName,
                                                                    const TEntryState& ATheirs) const {
  return FBases ? FBases->Base(AName) : std::optional<TEntryState>(ATheirs);
}

namespace {

// The folder of the entry AName, with its slash, as a key: the asset the entry belongs to.
std::string FolderKey(const std::string& AName) {
  const size_t slash = AName.find_last_of('/');
  return TEntryContent::Key(slash == std::string::npos ? std::string() : AName.substr(0, slash + 1));
}

} // namespace

bool TVantrelInMemoryArchiveReference::RefusesConflict(const std::string& AName) {
  if (!FBases)
    return true;
  FTaken.insert(FolderKey(AName));
  return false;
}

bool TVantrelInMemoryArchiveReference::TakesMine(const std::string& AName) const {
  return FBases && FTaken.contains(FolderKey(AName));
}

void TVantrelInMemoryArchiveReference::OpenArchive() {
  OpenZipOn(&OpenStream(), rtl::TZipMode::zmReadWrite);
}

void TVantrelInMemoryArchiveReference::ArchiveClosed(bool /*AWhole*/) {
  if (FStream)
    FStream->SetPosition(0);
}

void TVantrelInMemoryArchiveReference::ApplyStream(rtl::TStream* AStream) {
  if (!AStream)
    return;
  rtl::TMonitorLock lock(this);
  TWriteScope write(*this);
  OpenStream();
  // The old bytes go first, so a shorter archive leaves no tail of the longer one; the copy runs
  // from the source's position to its end.
  FStream->SetSize(0);
  FStream->SetPosition(0);
  CopyChunks(*AStream, *FStream, std::max<int64_t>(0, AStream->GetSize() - AStream->GetPosition()));
  FStream->SetPosition(0);
}

void TVantrelInMemoryArchiveReference::SaveToFile(IVantrelArchiveContent* APckg, const std::string& AFilename) {
  rtl::TMonitorLock lock(this);
  TWriteScope write(*this);
  inherited::SaveToFile(APckg, AFilename);
  if (!FStream)
    return;
  TScopeExit rewind([&stream = *FStream] { stream.SetPosition(0); });
  CopyToFile(*FStream, AFilename);
}

void TVantrelInMemoryArchiveReference::SaveToStream(IVantrelArchiveContent* APckg, rtl::TStream* AStream) {
  rtl::TMonitorLock lock(this);
  TWriteScope write(*this);
  inherited::SaveToStream(APckg, AStream);
  if (!FStream || !AStream)
    return;
  TScopeExit rewind([&stream = *FStream] { stream.SetPosition(0); });
  FStream->SetPosition(0);
  CopyChunks(*FStream, *AStream, FStream->GetSize());
}

// --- TVantrelArchiveReferences -------------------------------------------------------------------

TVantrelArchiveReferences::TVantrelArchiveReferences(TVantrelAssetsManager* AMngr) : FManager(AMngr) {}

TVantrelArchiveReferences::~TVantrelArchiveReferences() {
  ClearArchives();
}

int TVantrelArchiveReferences::Count() const {
  rtl::TMonitorLock lock(this);
  return FItems.Count();
}

std::vector<std::string> TVantrelArchiveReferences::Ids() const {
  rtl::TMonitorLock lock(this);
  std::vector<std::string> ids;
  for (const std::string& id : FItems.Keys())
    ids.push_back(id);
  return ids;
}

template <class TMake>
TVantrelArchiveReference* TVantrelArchiveReferences::Acquire(const std::string& AId, TMake AMake) {
  rtl::TMonitorLock lock(this);
  TVantrelArchiveReference* reference = nullptr;
  if (!FItems.TryGetValue(AId, reference)) {
    rtl::TOwned<TVantrelArchiveReference> made(AMake());
    made->FReferences = this;
    FItems.Add(AId, made.get());
    reference = made.release();
  }
  reference->IncRef();
  return reference;
}

TVantrelArchiveReference* TVantrelArchiveReferences::CreateArchiveByFilename(const std::string& AFileName) {
  return Acquire(AFileName, [&]() -> TVantrelArchiveReference* {
    return rtl::New<TVantrelFileArchiveReference>(FManager, AFileName);
  });
}

TVantrelArchiveReference* TVantrelArchiveReferences::CreateArchiveByStream(const std::string& AId,
                                                                          rtl::TStream* AStream) {
  return Acquire(AId, [&]() -> TVantrelArchiveReference* {
    rtl::TOwned<TVantrelInMemoryArchiveReference> reference(rtl::New<TVantrelInMemoryArchiveReference>(FManager, AId));
    reference->ApplyStream(AStream);
    return reference.release();
  });
}

TVantrelArchiveReference* TVantrelArchiveReferences::CreateArchiveInMemory(const std::string& AId) {
  return Acquire(AId, [&]() -> TVantrelArchiveReference* {
    return rtl::New<TVantrelInMemoryArchiveReference>(FManager, AId);
  });
}

bool TVantrelArchiveReferences::ArchiveExists(const std::string& AId) const {
  rtl::TMonitorLock lock(this);
  return FItems.ContainsKey(AId);
}

TVantrelArchiveReference* TVantrelArchiveReferences::GetArchive(const std::string& AId) const {
  rtl::TMonitorLock lock(this);
  TVantrelArchiveReference* reference = nullptr;
  FItems.TryGetValue(AId, reference);
  return reference;
}

void TVantrelArchiveReferences::CloseArchive(const std::string& AId) {
  rtl::TMonitorLock lock(this);
  FItems.Remove(AId);
}

void TVantrelArchiveReferences::ClearArchives() {
  rtl::TMonitorLock lock(this);
  FItems.Clear();
}

} // namespace vantrel
