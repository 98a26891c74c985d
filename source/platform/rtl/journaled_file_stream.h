#pragma once
// A file changed in place that a crash cannot tear. TJournaledFileStream keeps a rollback journal
// beside the file (".<name>.vantrel-journal" in the same folder): before a write or a cut first
// touches bytes the file held when the change began, their old content goes into the journal and
// is flushed to the disk; bytes written past the old end need no copy, only the old size, which the
// journal's header holds. Commit flushes the file and deletes the journal: that deletion is the
// moment the change stands. A journal left by a change that never ended (a killed process, a power
// cut) is applied by RecoverFileJournal, which puts the file back byte for byte as it was before
// that change. A change thus costs its own bytes plus the old bytes it overwrites.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "rtl/streams.h"

namespace rtl {

// The journal's name for AFileName.
std::string FileJournalName(const std::string& AFileName);
bool FileJournalExists(const std::string& AFileName);
// Applies a journal left beside AFileName and deletes it; nothing when there is none. A journal
// whose header never reached the disk is only deleted: the file was not touched yet. When the
// journal cannot be applied (the file cannot be written, the disk is full) EWriteError names the
// file and the journal stays for the next try.
void RecoverFileJournal(const std::string& AFileName);

// Called before each step that changes a journaled file or its journal on disk (a journal record,
// a write or cut of the file, the deletion that commits). Tests stop or fail a change there.
using TJournalStepHook = std::function<void()>;
void SetJournalStepHook(TJournalStepHook AHook);

class TJournaledFileStream : public TStream {
  RTL_CLASS(TJournaledFileStream, TStream)
public:
  // Opens AFileName for reading and writing (created when missing), after applying a journal left
  // beside it.
  explicit TJournaledFileStream(const std::string& AFileName);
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
  // in the journal, so a rollback leaves whatever was written there. Begins a change.
  void Disregard(int64_t AStart, int64_t AEnd);

  // Makes the writes since the last Commit stand: the file flushed, then the journal deleted. The
  // next write begins a new change.
  void Commit();
  // Puts the file back as it was at the last Commit (or the open) and deletes the journal.
  void Rollback();
  // Writes were made since the last Commit.
  bool Changed() const { return FJournal != nullptr; }
  const std::string& FileName() const { return FFile.FileName(); }

private:
  void BeginChange();
  // Copies the bytes of [AStart, AEnd) that the file held when the change began and that are not
  // in the journal yet into it, then flushes it.
  void Protect(int64_t AStart, int64_t AEnd);
  void CloseJournal();
  // Adds [AStart, AEnd) to the ranges whose old bytes need no copy, merged with those it touches.
  void MarkSaved(int64_t AStart, int64_t AEnd);

  TFileStream FFile;
  std::unique_ptr<TFileStream> FJournal;
  // The file's size when the change began.
  int64_t FOldSize = 0;
  // Ranges of the old bytes already in the journal: start -> end.
  std::map<int64_t, int64_t> FSaved;
};

} // namespace rtl
