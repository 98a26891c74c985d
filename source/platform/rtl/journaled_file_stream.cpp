#include "rtl/journaled_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "rtl/file_io.h"
#include "rtl/file_lock.h"
#include "rtl/ioutils.h"
#include "rtl/little_endian.h"
#include "rtl/scope_exit.h"
#include "rtl/zlib_streams.h"

namespace rtl {

RTL_DEFINE_CLASS(TJournaledFileStream, "Rtl.Streams")

namespace {

// Journal layout, little-endian. The header: the magic, the device and inode of the file the
// journal undoes, the file's old size, the CRC of those 32 bytes; then the count of records that
// reached the disk and its own CRC, rewritten after each flush of records. Each record: the
// offset and length of a piece of old bytes, the CRC of those two fields' values and the bytes,
// then the bytes. Records past the count never reached the disk whole before a write of the file.
constexpr char Magic[8] = {'V', 'J', 'R', 'N', 'L', '0', '0', '2'};
// The journals of the first layout named no file; they are refused rather than guessed at.
constexpr char FirstMagic[8] = {'V', 'J', 'R', 'N', 'L', '0', '0', '1'};
constexpr int64_t IdentityBytes = 32;
constexpr int64_t CountAt = IdentityBytes + 4;
constexpr int64_t HeaderSize = CountAt + 8 + 4;
constexpr int64_t RecordHeaderSize = 8 + 8 + 4;
// Old bytes are copied in pieces of at most this size, one record each.
constexpr int64_t PieceSize = 1 << 20;
constexpr std::string_view JournalTag = ".vantrel-journal";

TJournalStepHook& StepHook() {
  static TJournalStepHook hook;
  return hook;
}

void TakeStep(TJournalStep AStep) {
  if (StepHook())
    StepHook()(AStep);
}

// "File "<file>" ...": every message of the journal names the file first.
std::string About(const std::string& AFileName) {
  return "File \"" + AFileName + "\"";
}

[[noreturn]] void FailChange(const std::string& AFileName, const std::string& AWhat, int AError) {
  throw EWriteError(About(AFileName) + ": " + AWhat + ". " + SystemErrorText(AError));
}

[[noreturn]] void Refuse(const std::string& AFileName, const std::string& AWhy) {
  throw EFOpenError(About(AFileName) + " " + AWhy);
}

// Refuses a journal that cannot be trusted; both files stay as they are.
[[noreturn]] void Damaged(const std::string& AFileName, const std::string& AJournalName, const std::string& AWhat) {
  Refuse(AFileName, "has an unfinished change whose journal \"" + AJournalName + "\" is damaged (" + AWhat +
                        "); the package and the journal are left as they are: restore both from a backup, or " +
                        "delete the journal to keep the package as it is");
}

// Reads up to ACount bytes at AOffset; fewer only at the end of the file.
int64_t ReadJournalOrFileAt(int AHandle, void* ABuffer, int64_t ACount, int64_t AOffset, const std::string& AFileName) {
  const TFileTransfer read = ReadWhole(AHandle, ABuffer, ACount, AOffset);
  if (read.Error != 0)
    throw EReadError(FileErrorText("Cannot read from file", AFileName, read.Error));
  return read.Count;
}

void WriteJournalOrFileAt(int AHandle, const void* ABuffer, int64_t ACount, int64_t AOffset,
                          const std::string& AFileName, const std::string& AWhat) {
  const TFileTransfer written = WriteWhole(AHandle, ABuffer, ACount, AOffset);
  if (written.Error != 0)
    FailChange(AFileName, AWhat, written.Error);
}

uint32_t RecordCrc(int64_t AOffset, int64_t ALength, const uint8_t* AData) {
  uint8_t fields[16];
  StoreLE64(fields, static_cast<uint64_t>(AOffset));
  StoreLE64(fields + 8, static_cast<uint64_t>(ALength));
  return Crc32(Crc32(0, fields, sizeof fields), AData, static_cast<size_t>(ALength));
}

void StoreCount(uint8_t* AAt, uint64_t ACount) {
  StoreLE64(AAt, ACount);
  StoreLE32(AAt + 8, Crc32(0, AAt, 8));
}

// What a journal asks for, checked whole against the file before anything is written.
struct TReplay {
  // The header became whole: without it, the file was never touched.
  bool Whole = false;
  int64_t OldSize = 0;
  struct TRecord {
    int64_t At, Offset, Length;
  };
  std::vector<TRecord> Records;
};

// Reads the journal open as AJournal for the file open as AFile and checks all it holds; refuses
// naming both when the journal belongs to another file or is damaged.
TReplay ReadJournal(int AJournal, int AFile, const std::string& AFileName, const std::string& AJournalName) {
  struct stat journal, file;
  if (::fstat(AJournal, &journal) != 0)
    throw EReadError(FileErrorText("Cannot read from file", AJournalName, errno));
  if (::fstat(AFile, &file) != 0)
    throw EReadError(FileErrorText("Cannot read from file", AFileName, errno));
  TReplay replay;
  uint8_t header[HeaderSize] = {};
  if (ReadJournalOrFileAt(AJournal, header, HeaderSize, 0, AJournalName) < HeaderSize ||
      std::all_of(header, header + HeaderSize, [](uint8_t AByte) { return AByte == 0; }))
    return replay;
  if (std::memcmp(header, FirstMagic, sizeof FirstMagic) == 0)
    Refuse(AFileName, "has an unfinished change whose journal \"" + AJournalName +
                          "\" an earlier version of the program wrote; open the package once with that version, "
                          "or delete the journal to keep the package as it is");
  if (std::memcmp(header, Magic, sizeof Magic) != 0 ||
      LoadLE32(header + IdentityBytes) != Crc32(0, header, IdentityBytes))
    Damaged(AFileName, AJournalName, "its header fails its check");
  if (LoadLE32(header + CountAt + 8) != Crc32(0, header + CountAt, 8))
    Damaged(AFileName, AJournalName, "its count of records fails its check");
  if (LoadLE64(header + 8) != static_cast<uint64_t>(file.st_dev) ||
      LoadLE64(header + 16) != static_cast<uint64_t>(file.st_ino))
    Refuse(AFileName, "has a journal \"" + AJournalName +
                          "\" made for another file (the package was replaced, or copied without its "
                          "journal's own file); it is not applied: delete the journal to keep the package as it is");
  const uint64_t oldSize = LoadLE64(header + 24);
  const uint64_t count = LoadLE64(header + CountAt);
  if (oldSize > uint64_t{INT64_MAX})
    Damaged(AFileName, AJournalName, "its old size is out of range");
  if (count > static_cast<uint64_t>(journal.st_size - HeaderSize) / RecordHeaderSize)
    Damaged(AFileName, AJournalName, "it counts more records than it holds");
  replay.Whole = true;
  replay.OldSize = static_cast<int64_t>(oldSize);
  int64_t at = HeaderSize, recordsEnd = 0;
  std::vector<uint8_t> piece;
  for (uint64_t index = 0; index < count; ++index) {
    uint8_t record[RecordHeaderSize];
    if (ReadJournalOrFileAt(AJournal, record, RecordHeaderSize, at, AJournalName) != RecordHeaderSize)
      Damaged(AFileName, AJournalName, "a record it counts is cut short");
    const uint64_t offset = LoadLE64(record), length = LoadLE64(record + 8);
    if (length == 0 || length > uint64_t{PieceSize} || oldSize < length || offset > oldSize - length)
      Damaged(AFileName, AJournalName, "a record lies outside the old size");
    piece.resize(static_cast<size_t>(length));
    if (ReadJournalOrFileAt(AJournal, piece.data(), static_cast<int64_t>(length), at + RecordHeaderSize, AJournalName) !=
            static_cast<int64_t>(length) ||
        RecordCrc(static_cast<int64_t>(offset), static_cast<int64_t>(length), piece.data()) != LoadLE32(record + 16))
      Damaged(AFileName, AJournalName, "a record it counts fails its check");
    replay.Records.push_back({at, static_cast<int64_t>(offset), static_cast<int64_t>(length)});
    recordsEnd = std::max(recordsEnd, static_cast<int64_t>(offset + length));
    at += RecordHeaderSize + static_cast<int64_t>(length);
  }
  // A change only cuts a file below its old size after recording the old bytes up to that size.
  if (replay.OldSize > std::max<int64_t>(file.st_size, recordsEnd))
    Damaged(AFileName, AJournalName, "its old size is larger than the file and its records");
  return replay;
}

// The replay changes nothing in the file: no record, and the old size is the size.
bool ChangesNothing(const TReplay& AReplay, int AFile) {
  struct stat file;
  return AReplay.Records.empty() && ::fstat(AFile, &file) == 0 && file.st_size == AReplay.OldSize;
}

// Writes the checked records back into the file and cuts it to its old size, then flushes it.
void ApplyReplay(const TReplay& AReplay, int AJournal, int AFile, const std::string& AFileName,
                 const std::string& AJournalName) {
  std::vector<uint8_t> piece;
  for (const TReplay::TRecord& record : AReplay.Records) {
    piece.resize(static_cast<size_t>(record.Length));
    if (ReadJournalOrFileAt(AJournal, piece.data(), record.Length, record.At + RecordHeaderSize, AJournalName) != record.Length)
      Damaged(AFileName, AJournalName, "a record it counts is cut short");
    WriteJournalOrFileAt(AFile, piece.data(), record.Length, record.Offset, AFileName, "cannot write back its old bytes");
  }
  if (::ftruncate(AFile, AReplay.OldSize) != 0)
    FailChange(AFileName, "cannot be cut back to its old size", errno);
  FlushFile(AFile, AFileName);
}

void DeleteJournal(const std::string& AFileName, const std::string& AJournalName) {
  if (::unlink(AJournalName.c_str()) != 0 && errno != ENOENT)
    FailChange(AFileName, "cannot delete its journal \"" + AJournalName + "\"", errno);
  FlushFolderOf(AJournalName);
}

// Refuses anything at the journal's name that is not a regular file, without opening it.
void CheckJournalKind(const std::string& AFileName, const std::string& AJournalName, const struct stat& AStatus) {
  if (!S_ISREG(AStatus.st_mode))
    Refuse(AFileName, "cannot be changed or recovered: \"" + AJournalName +
                          "\", at the name of its journal, is not a journal (a link, folder, FIFO, socket or "
                          "device); remove it and open the package again");
}

// Resolves the journal AJournalName of the file open as AFile, whose lock the caller holds: a
// journal there now is a dead change's. Applied and deleted when AWritable; a journal whose
// replay would change nothing is deleted where the folder allows it and otherwise left; any other
// journal refuses a file the process cannot write.
void ResolveJournal(int AFile, bool AWritable, const std::string& AFileName, const std::string& AJournalName) {
  const int journal = ::open(AJournalName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (journal < 0) {
    if (errno == ENOENT)
      return;
    struct stat status;
    if (::lstat(AJournalName.c_str(), &status) == 0)
      CheckJournalKind(AFileName, AJournalName, status);
    Refuse(AFileName, "has an unfinished change whose journal \"" + AJournalName +
                          "\" cannot be read: " + SystemErrorText(errno));
  }
  const TScopeExit closeJournal([journal] { ::close(journal); });
  struct stat status;
  if (::fstat(journal, &status) != 0)
    throw EReadError(FileErrorText("Cannot read from file", AJournalName, errno));
  CheckJournalKind(AFileName, AJournalName, status);
  const TReplay replay = ReadJournal(journal, AFile, AFileName, AJournalName);
  if (!replay.Whole || ChangesNothing(replay, AFile)) {
    if (::unlink(AJournalName.c_str()) == 0)
      FlushFolderOf(AJournalName);
    return;
  }
  if (!AWritable)
    Refuse(AFileName, "has an unfinished change that only a user who may write the package can undo: open it "
                      "once as such a user (its journal is \"" +
                          AJournalName + "\")");
  ApplyReplay(replay, journal, AFile, AFileName, AJournalName);
  DeleteJournal(AFileName, AJournalName);
}

// AFileName with the links of its path followed: the file itself, or, for a missing file, the real
// folder and the name.
std::string RealPathOf(const std::string& AFileName) {
  // Held so that the system's buffer goes even when the copy into a string fails for memory.
  using TRealPath = std::unique_ptr<char, decltype(&std::free)>;
  if (const TRealPath real(::realpath(AFileName.c_str(), nullptr), &std::free); real)
    return std::string(real.get());
  const std::string folder = TPath::GetDirectoryName(AFileName);
  if (const TRealPath real(::realpath(folder.empty() ? "." : folder.c_str(), nullptr), &std::free); real)
    return TPath::Combine(real.get(), TPath::GetFileName(AFileName));
  return AFileName;
}

} // namespace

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
  }
  return "?";
}

std::string FileJournalName(const std::string& AFileName) {
  const std::string real = RealPathOf(AFileName);
  const std::string folder = TPath::GetDirectoryName(real);
  const std::string stem = CompanionStem(TPath::GetFileName(real), 1 + JournalTag.size());
  std::string name;
  name.reserve(folder.size() + 2 + stem.size() + JournalTag.size());
  name.append(folder);
  if (!folder.empty() && folder.back() != PathDelim)
    name.push_back(PathDelim);
  name.push_back('.');
  name.append(stem);
  name.append(JournalTag);
  return name;
}

bool FileJournalExists(const std::string& AFileName) {
  struct stat status;
  return ::lstat(FileJournalName(AFileName).c_str(), &status) == 0;
}

void RecoverFileJournal(const std::string& AFileName) {
  const std::string journalName = FileJournalName(AFileName);
  struct stat status;
  if (::lstat(journalName.c_str(), &status) != 0)
    return;
  CheckJournalKind(AFileName, journalName, status);
  bool writable = true;
  int file = ::open(AFileName.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (file < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    writable = false;
    file = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  }
  if (file < 0) {
    // A journal beside a missing file is stale: nothing is left to undo, and the name is free
    // for a new file.
    if (errno == ENOENT) {
      if (::unlink(journalName.c_str()) == 0)
        FlushFolderOf(journalName);
      return;
    }
    Refuse(AFileName, "has an unfinished change and cannot be opened to undo it: " + SystemErrorText(errno));
  }
  const TScopeExit closeFile([file] { ::close(file); });
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode))
    return;
  // The lock a change of the file holds (rtl/file_lock.h). Inside an exclusive hold of this very
  // thread the journal is that hold's own live change (a change resolves a dead journal as it
  // opens the file), and is left alone.
  const TFileLock lock(file, AFileName, TFileLockKind::Exclusive);
  if (lock.Nested())
    return;
  ResolveJournal(file, writable, AFileName, journalName);
}

void DiscardFileJournal(const std::string& AFileName) noexcept {
  try {
    const std::string journalName = FileJournalName(AFileName);
    if (::unlink(journalName.c_str()) == 0)
      FlushFolderOf(journalName);
  } catch (...) {
    // The save has replaced the file already; a journal left names the old file's inode, so the
    // next open refuses it, naming it, rather than applying it.
  }
}

void SetJournalStepHook(TJournalStepHook AHook) {
  StepHook() = std::move(AHook);
}

namespace {

// The file open AHandle is the file at AFileName's name: not unlinked, not replaced by a rename.
bool StillAtName(int AHandle, const std::string& AFileName) {
  struct stat open, named;
  return ::fstat(AHandle, &open) == 0 && open.st_nlink > 0 && ::stat(AFileName.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// How often an open retries when the file at the name was replaced between its open and its lock.
constexpr int ReopenAttempts = 8;

// Opens AFileName for a change and takes its exclusive lock into ALock before anything of it is
// read: the lock is held from here to the stream's end, so whatever the change reads to decide
// what it writes (a zip's directory) is what no other change can alter meanwhile. A file replaced
// by a rename between the open and the lock is opened again; a journal a dead change left is
// applied under the lock.
int OpenForChange(const std::string& AFileName, std::optional<TFileLock>& ALock) {
  for (int attempt = 1;; ++attempt) {
    const int handle = ::open(AFileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (handle < 0)
      throw EFOpenError(FileErrorText("Cannot open file", AFileName, errno) + " for writing");
    bool kept = false;
    const TScopeExit closeFile([handle, &kept] {
      if (!kept)
        ::close(handle);
    });
    struct stat status;
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode))
      throw EFOpenError("Cannot open file \"" + AFileName + "\" for writing: it is not a regular file");
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags >= 0)
      ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    ALock.emplace(handle, AFileName, TFileLockKind::Exclusive);
    // Two changes of one file by one thread (two managers of one package) would undo each other:
    // the second is refused at once rather than waiting for itself.
    if (ALock->Nested()) {
      ALock.reset();
      throw EFOpenError("File \"" + AFileName +
                        "\" is being changed by this thread through another open of it (another manager or package "
                        "of the same file); a second change of it cannot begin until that one has ended");
    }
    if (!StillAtName(handle, AFileName)) {
      ALock.reset();
      if (attempt < ReopenAttempts)
        continue;
      throw EFOpenError("Cannot open file \"" + AFileName + "\" for writing: it is replaced again and again");
    }
    ResolveJournal(handle, true, AFileName, FileJournalName(AFileName));
    kept = true;
    return handle;
  }
}

} // namespace

TJournaledFileStream::TJournaledFileStream(const std::string& AFileName)
    : FFile(AFileName, TFileStream::TOpenHandle(OpenForChange(AFileName, FLock))),
      FJournalName(FileJournalName(AFileName)) {}

TJournaledFileStream::~TJournaledFileStream() {
  try {
    Rollback();
  } catch (...) {
    // The journal stays: the next open applies it.
  }
  EndChange();
}

void TJournaledFileStream::BeginChange() {
  if (FJournal >= 0)
    return;
  // A journal there now is left by a change that died after this stream opened the file.
  ResolveJournal(FFile.Handle(), true, FileName(), FJournalName);
  struct stat status;
  if (::fstat(FFile.Handle(), &status) != 0)
    FailChange(FileName(), "cannot be read", errno);
  TakeStep(TJournalStep::CreateJournal);
  const int handle =
      ::open(FJournalName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (handle < 0)
    FailChange(FileName(), "cannot create its journal \"" + FJournalName + "\"", errno);
  try {
    FOldSize = status.st_size;
    uint8_t header[HeaderSize];
    std::memcpy(header, Magic, sizeof Magic);
    StoreLE64(header + 8, static_cast<uint64_t>(status.st_dev));
    StoreLE64(header + 16, static_cast<uint64_t>(status.st_ino));
    StoreLE64(header + 24, static_cast<uint64_t>(FOldSize));
    StoreLE32(header + IdentityBytes, Crc32(0, header, IdentityBytes));
    StoreCount(header + CountAt, 0);
    const std::string what = "cannot write its journal \"" + FJournalName + "\"";
    TakeStep(TJournalStep::WriteJournal);
    WriteJournalOrFileAt(handle, header, HeaderSize, 0, FileName(), what);
    TakeStep(TJournalStep::FlushJournal);
    FlushFile(handle, FJournalName);
    TakeStep(TJournalStep::FlushFolder);
    FlushFolderOf(FJournalName);
  } catch (...) {
    ::close(handle);
    ::unlink(FJournalName.c_str());
    throw;
  }
  FJournal = handle;
  FJournalEnd = HeaderSize;
  FRecords = 0;
  FRecordsEnd = 0;
  FSaved.clear();
}

void TJournaledFileStream::Protect(int64_t AStart, int64_t AEnd, bool AKeepOldEnd) {
  BeginChange();
  const bool keepOldEnd = AKeepOldEnd && AStart < FOldSize;
  AEnd = std::min(AEnd, FOldSize);
  // The pieces of old bytes to record: the gaps between the saved ranges.
  std::vector<std::pair<int64_t, int64_t>> pieces;
  while (AStart < AEnd) {
    // The saved range that ends after AStart, if it starts at or before it, is skipped over.
    auto next = FSaved.upper_bound(AStart);
    if (next != FSaved.begin()) {
      auto saved = std::prev(next);
      if (saved->second > AStart) {
        AStart = saved->second;
        continue;
      }
    }
    const int64_t gapEnd = next == FSaved.end() ? AEnd : std::min(AEnd, next->first);
    const int64_t length = std::min(gapEnd - AStart, PieceSize);
    pieces.emplace_back(AStart, length);
    AStart += length;
  }
  // A cut below the old size whose old end no record holds (disregarded bytes): the old last byte
  // is recorded, so that the old size a rollback restores is one the records vouch for.
  if (keepOldEnd && FOldSize > 0 && FRecordsEnd < FOldSize &&
      (pieces.empty() || pieces.back().first + pieces.back().second < FOldSize))
    pieces.emplace_back(FOldSize - 1, 1);
  if (pieces.empty())
    return;
  const std::string what = "cannot write its journal \"" + FJournalName + "\"";
  std::vector<uint8_t> record;
  // The records go after the counted ones only: a record left uncounted by a failed write or flush
  // is overwritten, since the reader takes the count's records in order from the header on and
  // would otherwise count it in place of the last one.
  int64_t end = FJournalEnd;
  for (const auto& [start, length] : pieces) {
    record.resize(static_cast<size_t>(RecordHeaderSize + length));
    if (ReadJournalOrFileAt(FFile.Handle(), record.data() + RecordHeaderSize, length, start, FileName()) != length)
      throw EReadError(About(FileName()) + " changed size while it was written");
    StoreLE64(record.data(), static_cast<uint64_t>(start));
    StoreLE64(record.data() + 8, static_cast<uint64_t>(length));
    StoreLE32(record.data() + 16, RecordCrc(start, length, record.data() + RecordHeaderSize));
    TakeStep(TJournalStep::WriteJournal);
    WriteJournalOrFileAt(FJournal, record.data(), static_cast<int64_t>(record.size()), end, FileName(), what);
    end += static_cast<int64_t>(record.size());
  }
  // The records are on the disk before the header counts them, and the count is on the disk
  // before the file's bytes over them are written.
  TakeStep(TJournalStep::FlushJournal);
  FlushFile(FJournal, FJournalName);
  uint8_t count[12];
  StoreCount(count, FRecords + pieces.size());
  TakeStep(TJournalStep::WriteJournal);
  WriteJournalOrFileAt(FJournal, count, sizeof count, CountAt, FileName(), what);
  // From here the journal's own header counts the new records.
  FRecords += pieces.size();
  FJournalEnd = end;
  TakeStep(TJournalStep::FlushJournal);
  FlushFile(FJournal, FJournalName);
  // Only old bytes the header counts on the disk are spared a second copy: a record whose write or
  // flush failed is written again by the next write over its bytes.
  for (const auto& [start, length] : pieces) {
    MarkSaved(start, start + length);
    FRecordsEnd = std::max(FRecordsEnd, start + length);
  }
}

// Neighbouring and overlapping ranges merge, so the map stays small for a change that moves many
// pieces.
void TJournaledFileStream::MarkSaved(int64_t AStart, int64_t AEnd) {
  auto it = FSaved.upper_bound(AStart);
  if (it != FSaved.begin() && std::prev(it)->second >= AStart)
    --it;
  while (it != FSaved.end() && it->first <= AEnd) {
    AStart = std::min(AStart, it->first);
    AEnd = std::max(AEnd, it->second);
    it = FSaved.erase(it);
  }
  FSaved[AStart] = AEnd;
}

void TJournaledFileStream::Disregard(int64_t AStart, int64_t AEnd) {
  BeginChange();
  AEnd = std::min(AEnd, FOldSize);
  if (AStart < AEnd)
    MarkSaved(AStart, AEnd);
}

int64_t TJournaledFileStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0)
    return 0;
  const int64_t position = FFile.GetPosition();
  Protect(position, position + ACount);
  TakeStep(TJournalStep::WriteFile);
  return FFile.Write(ABuffer, ACount);
}

void TJournaledFileStream::SetSize(int64_t ANewSize) {
  const int64_t size = FFile.GetSize();
  if (ANewSize == size)
    return;
  Protect(ANewSize, size, ANewSize < size);
  TakeStep(TJournalStep::ResizeFile);
  FFile.SetSize(ANewSize);
}

void TJournaledFileStream::Commit() {
  if (FJournal < 0)
    return;
  // A file put in place of this one by a save that did not wait for the change is no longer the
  // package: the change is not made to stand in a file nobody will open again.
  if (!StillAtName(FFile.Handle(), FileName()))
    throw EWriteError(About(FileName()) + " was replaced while it was being changed; the change is not made");
  TakeStep(TJournalStep::FlushFile);
  FlushFile(FFile.Handle(), FileName());
  TakeStep(TJournalStep::DeleteJournal);
  // A journal that cannot be deleted still undoes the change: the stream keeps it for Rollback.
  if (::unlink(FJournalName.c_str()) != 0 && errno != ENOENT)
    FailChange(FileName(), "cannot delete its journal \"" + FJournalName + "\", so the change does not stand", errno);
  EndChange();
  TakeStep(TJournalStep::FlushFolder);
  FlushFolderOf(FJournalName);
}

void TJournaledFileStream::Rollback() {
  if (FJournal < 0)
    return;
  // The stream's own journal, read through the handle it wrote it with, whatever its name now holds.
  const TReplay replay = ReadJournal(FJournal, FFile.Handle(), FileName(), FJournalName);
  if (replay.Whole)
    ApplyReplay(replay, FJournal, FFile.Handle(), FileName(), FJournalName);
  DeleteJournal(FileName(), FJournalName);
  EndChange();
  FFile.SetPosition(0);
}

void TJournaledFileStream::EndChange() {
  if (FJournal >= 0)
    ::close(FJournal);
  FJournal = -1;
  FSaved.clear();
}

} // namespace rtl
