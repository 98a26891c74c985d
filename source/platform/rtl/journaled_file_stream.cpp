#include "rtl/journaled_file_stream.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
#include "rtl/log.h"
#include "rtl/scope_exit.h"
#include "rtl/zlib_streams.h"

namespace rtl {

RTL_DEFINE_CLASS(TJournaledFileStream, "Rtl.Streams")

namespace {

// Journal layout, little-endian. The header: the magic, the file's old size, the fingerprint of
// its old content, the CRC of those 24 bytes; then the count of records that reached the disk and
// its own CRC, rewritten after each flush of records. Each record: the offset and length of a
// piece of old bytes, the CRC of those two fields' values and the bytes, then the bytes. Records
// past the count never reached the disk whole before a write of the file.
constexpr char Magic[8] = {'V', 'J', 'R', 'N', 'L', '0', '0', '3'};
// The journals of earlier layouts (none naming the file, then one naming it by device and inode)
// are refused rather than guessed at.
constexpr char EarlierMagic[7] = {'V', 'J', 'R', 'N', 'L', '0', '0'};
constexpr int64_t IdentityBytes = 24;
constexpr int64_t CountAt = IdentityBytes + 4;
constexpr int64_t HeaderSize = CountAt + 8 + 4;
constexpr int64_t RecordHeaderSize = 8 + 8 + 4;
// Old bytes are copied in pieces of at most this size, one record each.
constexpr int64_t PieceSize = 1 << 20;
constexpr std::string_view JournalTag = ".vantrel-journal";
// The stretches of the old file its fingerprint covers: the first bytes (the zip's first entry
// header) and the last (the zip's directory and end record), the whole file when smaller.
constexpr int64_t HeadBytes = int64_t{4} << 10;
constexpr int64_t TailBytes = int64_t{64} << 10;

int64_t HeadEnd(int64_t AOldSize) {
  return std::min(AOldSize, HeadBytes);
}
int64_t TailStart(int64_t AOldSize) {
  return std::max<int64_t>(0, AOldSize - TailBytes);
}

// The old file's identity: its size and two CRCs, one over each stretch (64 bits in all).
uint64_t Fingerprint(int64_t AOldSize, const std::vector<uint8_t>& AHead, const std::vector<uint8_t>& ATail) {
  uint8_t size[8];
  StoreLE64(size, static_cast<uint64_t>(AOldSize));
  const uint32_t head = Crc32(Crc32(0, size, sizeof size), AHead.data(), AHead.size());
  const uint32_t tail = Crc32(Crc32(0, ATail.data(), ATail.size()), size, sizeof size);
  return uint64_t{tail} << 32 | head;
}

TJournalStepHook& StepHook() {
  static TJournalStepHook hook;
  return hook;
}

void TakeStep(TJournalStep AStep, const std::string& APath) {
  if (StepHook())
    StepHook()(AStep, APath);
}

// A step on the open file AHandle: the hook is told the path the handle itself leads to, not what
// the caller believes it is.
void TakeStep(TJournalStep AStep, int AHandle) {
  if (!StepHook())
    return;
  char path[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(AHandle);
  const ssize_t length = ::readlink(link.c_str(), path, PATH_MAX);
  std::string name = length > 0 ? std::string(path, static_cast<size_t>(length)) : link;
  if (constexpr std::string_view Deleted = " (deleted)"; name.ends_with(Deleted))
    name.resize(name.size() - Deleted.size());
  StepHook()(AStep, name);
}

// Flushes the open file AHandle as the step AStep, one call, so the step names the handle flushed.
void FlushStep(TJournalStep AStep, int AHandle, const std::string& AName) {
  TakeStep(AStep, AHandle);
  FlushFile(AHandle, AName);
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
                        "); the file and the journal are left as they are: restore both from a backup, or " +
                        "delete the journal to keep the file as it is");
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
  // The old file's stretches, rebuilt from the file and the records, have the fingerprint the
  // header holds: the journal is this file's.
  bool Matches = false;
  int64_t OldSize = 0;
  struct TRecord {
    int64_t At, Offset, Length;
  };
  std::vector<TRecord> Records;
};

// Reads ALength of the old bytes of the counted record ARecord, from AFrom on within them.
void ReadRecordPart(int AJournal, const TReplay::TRecord& ARecord, int64_t AFrom, int64_t ALength,
                    uint8_t* ATo, const std::string& AFileName, const std::string& AJournalName) {
  if (ReadJournalOrFileAt(AJournal, ATo, ALength, ARecord.At + RecordHeaderSize + AFrom, AJournalName) !=
      ALength)
    Damaged(AFileName, AJournalName, "a record it counts is cut short");
}

// The old bytes of [AStart, AEnd) as the change found them: a record's where one holds them, else
// the file's; false when a byte lies in neither (past the file's end, and no record holds it).
bool Rebuild(const TReplay& AReplay, int AJournal, int AFile, int64_t AFileSize, int64_t AStart, int64_t AEnd,
             std::vector<uint8_t>& ABytes, const std::string& AFileName, const std::string& AJournalName) {
  ABytes.assign(static_cast<size_t>(AEnd - AStart), 0);
  std::vector<bool> known(ABytes.size(), false);
  const int64_t fromFile = std::min(AEnd, AFileSize) - AStart;
  if (fromFile > 0) {
    if (ReadJournalOrFileAt(AFile, ABytes.data(), fromFile, AStart, AFileName) != fromFile)
      return false;
    std::fill_n(known.begin(), fromFile, true);
  }
  for (const TReplay::TRecord& record : AReplay.Records) {
    const int64_t from = std::max(AStart, record.Offset), to = std::min(AEnd, record.Offset + record.Length);
    if (from >= to)
      continue;
    ReadRecordPart(AJournal, record, from - record.Offset, to - from, ABytes.data() + (from - AStart),
                   AFileName, AJournalName);
    std::fill(known.begin() + (from - AStart), known.begin() + (to - AStart), true);
  }
  return std::find(known.begin(), known.end(), false) == known.end();
}

// Reads the journal open as AJournal for the file open as AFile and checks all it holds, the
// fingerprint of the old file included; refuses naming both when the journal is damaged.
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
  // An earlier layout's magic on a header whose check holds with this layout's magic is this
  // layout's header with a damaged magic.
  uint8_t asCurrent[IdentityBytes];
  std::memcpy(asCurrent, header, IdentityBytes);
  std::memcpy(asCurrent, Magic, sizeof Magic);
  if (std::memcmp(header, EarlierMagic, sizeof EarlierMagic) == 0 && header[7] >= '1' &&
      header[7] < Magic[7] && LoadLE32(header + IdentityBytes) != Crc32(0, asCurrent, IdentityBytes))
    Refuse(AFileName, "has an unfinished change whose journal \"" + AJournalName +
                          "\" an earlier version of the program wrote; open the file once with that version, "
                          "or delete the journal to keep the file as it is");
  if (std::memcmp(header, Magic, sizeof Magic) != 0 ||
      LoadLE32(header + IdentityBytes) != Crc32(0, header, IdentityBytes))
    Damaged(AFileName, AJournalName, "its header fails its check");
  if (LoadLE32(header + CountAt + 8) != Crc32(0, header + CountAt, 8))
    Damaged(AFileName, AJournalName, "its count of records fails its check");
  const uint64_t oldSize = LoadLE64(header + 8);
  const uint64_t count = LoadLE64(header + CountAt);
  if (oldSize > uint64_t{INT64_MAX})
    Damaged(AFileName, AJournalName, "its old size is out of range");
  if (count > static_cast<uint64_t>(journal.st_size - HeaderSize) / RecordHeaderSize)
    Damaged(AFileName, AJournalName, "it counts more records than it holds");
  replay.Whole = true;
  replay.OldSize = static_cast<int64_t>(oldSize);
  int64_t at = HeaderSize;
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
    at += RecordHeaderSize + static_cast<int64_t>(length);
  }
  // The old size is proven only by the tail stretch that ends there, rebuilt whole from the file
  // and the records: a lone record far out proves nothing, and a journal of another file's content
  // does not rebuild this one's.
  std::vector<uint8_t> head, tail;
  replay.Matches = Rebuild(replay, AJournal, AFile, file.st_size, 0, HeadEnd(replay.OldSize), head, AFileName,
                           AJournalName) &&
                   Rebuild(replay, AJournal, AFile, file.st_size, TailStart(replay.OldSize), replay.OldSize,
                           tail, AFileName, AJournalName) &&
                   Fingerprint(replay.OldSize, head, tail) == LoadLE64(header + 16);
  return replay;
}

// The file already holds what the replay would leave: its old size, and every record's bytes.
bool ChangesNothing(const TReplay& AReplay, int AJournal, int AFile, const std::string& AFileName,
                    const std::string& AJournalName) {
  struct stat file;
  if (::fstat(AFile, &file) != 0 || file.st_size != AReplay.OldSize)
    return false;
  std::vector<uint8_t> old, now;
  for (const TReplay::TRecord& record : AReplay.Records) {
    old.resize(static_cast<size_t>(record.Length));
    now.resize(static_cast<size_t>(record.Length));
    ReadRecordPart(AJournal, record, 0, record.Length, old.data(), AFileName, AJournalName);
    if (ReadJournalOrFileAt(AFile, now.data(), record.Length, record.Offset, AFileName) != record.Length ||
        old != now)
      return false;
  }
  return true;
}

// Refuses, before anything is written, a replay the file system cannot complete: the file grown
// back to its old size must fit the process's file size limit, the file system's and the free
// space (a replay stopped half-way by any of them leaves the file neither old nor new).
void CheckRoom(const TReplay& AReplay, int AFile, const std::string& AFileName,
               const std::string& AJournalName) {
  struct stat file;
  if (::fstat(AFile, &file) != 0)
    throw EReadError(FileErrorText("Cannot read from file", AFileName, errno));
  if (AReplay.OldSize <= file.st_size)
    return;
  const auto refuse = [&](const std::string& AWhy, const std::string& AEnd) {
    Refuse(AFileName, "cannot be put back by its journal \"" + AJournalName + "\": it would grow to " +
                          std::to_string(AReplay.OldSize) + " bytes, " + AWhy +
                          "; nothing was written: " + AEnd);
  };
  rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<uint64_t>(AReplay.OldSize) > limit.rlim_cur)
    refuse("more than this process may write (its file size limit is " + std::to_string(limit.rlim_cur) +
               " bytes)",
           "open it with that limit raised");
  const long bits = ::fpathconf(AFile, _PC_FILESIZEBITS);
  if (bits > 1 && bits < 64 && AReplay.OldSize > (int64_t{1} << (bits - 1)) - 1)
    refuse("more than its file system holds in one file", "restore the file and its journal from a backup");
  struct statvfs disk;
  if (::fstatvfs(AFile, &disk) == 0) {
    const uint64_t blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
    const uint64_t room =
        disk.f_frsize > 0 && blocks > UINT64_MAX / disk.f_frsize ? UINT64_MAX : blocks * disk.f_frsize;
    if (static_cast<uint64_t>(AReplay.OldSize - file.st_size) > room)
      refuse("more than its disk has free", "free space on that disk and open it again");
  }
}

// Writes the checked records back into the file and cuts it to its old size, then flushes it.
void ApplyReplay(const TReplay& AReplay, int AJournal, int AFile, const std::string& AFileName,
                 const std::string& AJournalName) {
  std::vector<uint8_t> piece;
  for (const TReplay::TRecord& record : AReplay.Records) {
    piece.resize(static_cast<size_t>(record.Length));
    ReadRecordPart(AJournal, record, 0, record.Length, piece.data(), AFileName, AJournalName);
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

// Removes a journal a recovery has resolved, the file being what it must be without it. Where its
// folder keeps it, a read goes on (logged), but a change is refused naming the folder: its own
// journal could not go either, and this one stays at the name until it does.
void RemoveResolved(bool AForChange, const std::string& AFileName, const std::string& AJournalName) {
  if (::unlink(AJournalName.c_str()) == 0 || errno == ENOENT) {
    FlushFolderOf(AJournalName);
    return;
  }
  const int error = errno;
  const std::string folder = TPath::GetDirectoryName(AJournalName);
  if (AForChange)
    Refuse(AFileName,
           "cannot be changed: its journal \"" + AJournalName +
               "\" is resolved, but cannot be deleted from the folder \"" + folder + "\" (" +
               SystemErrorText(error) +
               "); the file reads as it should: make that folder writable and open the file again, or "
               "change a copy of it elsewhere");
  Log::d(About(AFileName) + " reads as it should, but its resolved journal \"" + AJournalName +
         "\" stays: the folder \"" + folder + "\" does not let it go (" + SystemErrorText(error) + ")");
}

// Refuses anything at the journal's name that is not a regular file, without opening it.
void CheckJournalKind(const std::string& AFileName, const std::string& AJournalName, const struct stat& AStatus) {
  if (!S_ISREG(AStatus.st_mode))
    Refuse(AFileName, "cannot be changed or recovered: \"" + AJournalName +
                          "\", at the name of its journal, is not a journal (a link, folder, FIFO, socket or "
                          "device); remove it and open the file again");
}

// A journal is its file's owner's or the running user's: one another user could write (in a
// shared folder) must never decide the file's bytes.
void CheckJournalOwner(int AFile, const struct stat& AJournal, const std::string& AFileName,
                       const std::string& AJournalName) {
  struct stat file;
  if (::fstat(AFile, &file) != 0)
    throw EReadError(FileErrorText("Cannot read from file", AFileName, errno));
  const uid_t user = ::geteuid();
  if (AJournal.st_uid == file.st_uid || AJournal.st_uid == user)
    return;
  Refuse(AFileName, "has a journal \"" + AJournalName + "\" that belongs to user " +
                        std::to_string(AJournal.st_uid) + ", who neither owns the file (user " +
                        std::to_string(file.st_uid) + ") nor runs this program (user " +
                        std::to_string(user) +
                        "); it is not applied: delete the journal to keep the file as it is");
}

// Whether the file open as AFile passes the caller's check, read through a handle of its own so
// that the position of AFile is left as it was.
bool FileReadsWhole(int AFile, const std::string& AFileName, const TFileReadsWhole& AReadsWhole) {
  if (!AReadsWhole)
    return false;
  const off_t position = ::lseek(AFile, 0, SEEK_CUR);
  const TScopeExit restore([AFile, position] {
    if (position >= 0)
      ::lseek(AFile, position, SEEK_SET);
  });
  const int handle = ::dup(AFile);
  if (handle < 0)
    return false;
  try {
    TFileStream stream(AFileName, TFileStream::TOpenHandle(handle));
    stream.SetPosition(0);
    return AReadsWhole(stream);
  } catch (...) {
    return false;
  }
}

// Resolves the journal AJournalName of the file open as AFile, whose lock the caller holds: a
// journal there now is a dead change's. A journal of the file is applied and deleted when
// AWritable (a file that already holds what it would write is not written again); one whose
// header never became whole only goes; one that is not the file's goes when the file reads whole
// by AReadsWhole and refuses otherwise; any other journal refuses a file the process cannot write.
void ResolveJournal(int AFile, bool AWritable, bool AForChange, const TFileReadsWhole& AReadsWhole,
                    const std::string& AFileName, const std::string& AJournalName) {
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
  CheckJournalOwner(AFile, status, AFileName, AJournalName);
  const TReplay replay = ReadJournal(journal, AFile, AFileName, AJournalName);
  if (!replay.Whole) {
    if (::unlink(AJournalName.c_str()) == 0)
      FlushFolderOf(AJournalName);
    return;
  }
  if (!replay.Matches) {
    const bool whole = FileReadsWhole(AFile, AFileName, AReadsWhole);
    if (!whole)
      Refuse(AFileName,
             "is not the file its journal \"" + AJournalName +
                 "\" was made for (the file's content when the journal's change began does not match "
                 "it)" +
                 (AReadsWhole ? std::string(", and it does not read whole") : std::string()) +
                 "; the journal is not applied: put the journal's own file back at this name (a file "
                 "and its journal are copied or moved together), or restore both from a backup, or "
                 "delete the journal to keep the file as it is");
    Log::d(About(AFileName) + " reads whole and is not the file its journal \"" + AJournalName +
           "\" was made for (that file is gone: replaced or saved over); the journal is removed");
    RemoveResolved(AForChange, AFileName, AJournalName);
    return;
  }
  if (ChangesNothing(replay, journal, AFile, AFileName, AJournalName)) {
    RemoveResolved(AForChange, AFileName, AJournalName);
    return;
  }
  // A change that began on an empty file left nothing of it to rebuild, so its journal proves
  // nothing of the file now there: a file that reads whole is kept (the change's whole result, or
  // another file put at the name), never cut back to nothing.
  if (replay.OldSize == 0 && FileReadsWhole(AFile, AFileName, AReadsWhole)) {
    Log::d(About(AFileName) + " reads whole, and its journal \"" + AJournalName +
           "\" is of a change that began on an empty file; the file is kept and the journal removed");
    RemoveResolved(AForChange, AFileName, AJournalName);
    return;
  }
  if (!AWritable)
    Refuse(AFileName, "has an unfinished change that only a user who may write the file can undo: open it "
                      "once as such a user (its journal is \"" +
                          AJournalName + "\")");
  CheckRoom(replay, AFile, AFileName, AJournalName);
  ApplyReplay(replay, journal, AFile, AFileName, AJournalName);
  RemoveResolved(AForChange, AFileName, AJournalName);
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
  case TJournalStep::CountRecords:
    return "count the journal's records";
  case TJournalStep::ReplaceFile:
    return "put the new file in place";
  }
  return "?";
}

std::string FileJournalName(const std::string& AFileName) {
  // Built by appending to one reserved string rather than by concatenating temporaries: GCC 12's
  // Release build (-O3) inlines the concatenation into the journal's open and warns -Wrestrict
  // there (a __builtin_memcpy of 2^63 bytes it cannot rule out), a false warning that would hide
  // a real one in a build meant to be warning-free.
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

void RecoverFileJournal(const std::string& AFileName, const TFileReadsWhole& AReadsWhole) {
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
  ResolveJournal(file, writable, false, AReadsWhole, AFileName, journalName);
}

void DiscardFileJournal(const std::string& AFileName) noexcept {
  try {
    const std::string journalName = FileJournalName(AFileName);
    TakeStep(TJournalStep::DeleteJournal, journalName);
    if (::unlink(journalName.c_str()) == 0)
      FlushFolderOf(journalName);
  } catch (...) {
    // The save has replaced the file already; a journal left does not match the new file, so the
    // next open removes it where the file reads whole, and otherwise refuses it, naming it.
  }
}

void SetJournalStepHook(TJournalStepHook AHook) {
  StepHook() = std::move(AHook);
}

void TakeJournalStep(TJournalStep AStep, const std::string& APath) {
  TakeStep(AStep, APath);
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
int OpenForChange(const std::string& AFileName, const TFileReadsWhole& AReadsWhole, std::optional<TFileLock>& ALock) {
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
                        "\" is being changed by this thread through another open of it; a second change of "
                        "it cannot begin until that one has ended");
    }
    if (!StillAtName(handle, AFileName)) {
      ALock.reset();
      if (attempt < ReopenAttempts)
        continue;
      throw EFOpenError("Cannot open file \"" + AFileName + "\" for writing: it is replaced again and again");
    }
    ResolveJournal(handle, true, false, AReadsWhole, AFileName, FileJournalName(AFileName));
    kept = true;
    return handle;
  }
}

} // namespace

TJournaledFileStream::TJournaledFileStream(const std::string& AFileName, TFileReadsWhole AReadsWhole)
    : FFile(AFileName, TFileStream::TOpenHandle(OpenForChange(AFileName, AReadsWhole, FLock))),
      FJournalName(FileJournalName(AFileName)), FReadsWhole(std::move(AReadsWhole)) {}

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
  ResolveJournal(FFile.Handle(), true, true, FReadsWhole, FileName(), FJournalName);
  struct stat status;
  if (::fstat(FFile.Handle(), &status) != 0)
    FailChange(FileName(), "cannot be read", errno);
  // The fingerprint of the file as the change begins, which a recovery rebuilds to know it.
  const int64_t oldSize = status.st_size;
  std::vector<uint8_t> head(static_cast<size_t>(HeadEnd(oldSize))),
      tail(static_cast<size_t>(oldSize - TailStart(oldSize)));
  if (ReadJournalOrFileAt(FFile.Handle(), head.data(), static_cast<int64_t>(head.size()), 0, FileName()) !=
          static_cast<int64_t>(head.size()) ||
      ReadJournalOrFileAt(FFile.Handle(), tail.data(), static_cast<int64_t>(tail.size()), TailStart(oldSize),
                          FileName()) != static_cast<int64_t>(tail.size()))
    throw EReadError(About(FileName()) + " changed size while it was read");
  TakeStep(TJournalStep::CreateJournal, FJournalName);
  const int handle =
      ::open(FJournalName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (handle < 0)
    FailChange(FileName(), "cannot create its journal \"" + FJournalName + "\"", errno);
  try {
    FOldSize = oldSize;
    uint8_t header[HeaderSize];
    std::memcpy(header, Magic, sizeof Magic);
    StoreLE64(header + 8, static_cast<uint64_t>(FOldSize));
    StoreLE64(header + 16, Fingerprint(FOldSize, head, tail));
    StoreLE32(header + IdentityBytes, Crc32(0, header, IdentityBytes));
    StoreCount(header + CountAt, 0);
    const std::string what = "cannot write its journal \"" + FJournalName + "\"";
    TakeStep(TJournalStep::WriteJournal, handle);
    WriteJournalOrFileAt(handle, header, HeaderSize, 0, FileName(), what);
    FlushStep(TJournalStep::FlushJournal, handle, FJournalName);
    TakeStep(TJournalStep::FlushFolder, TPath::GetDirectoryName(FJournalName));
    FlushFolderOf(FJournalName);
  } catch (...) {
    ::close(handle);
    ::unlink(FJournalName.c_str());
    throw;
  }
  FJournal = handle;
  FJournalEnd = HeaderSize;
  FRecords = 0;
  FSaved.clear();
}

void TJournaledFileStream::Protect(int64_t AStart, int64_t AEnd) {
  BeginChange();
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
    TakeStep(TJournalStep::WriteJournal, FJournal);
    WriteJournalOrFileAt(FJournal, record.data(), static_cast<int64_t>(record.size()), end, FileName(), what);
    end += static_cast<int64_t>(record.size());
  }
  // The records are on the disk before the header counts them, and the count is on the disk
  // before the file's bytes over them are written.
  FlushStep(TJournalStep::FlushJournal, FJournal, FJournalName);
  uint8_t count[12];
  StoreCount(count, FRecords + pieces.size());
  TakeStep(TJournalStep::CountRecords, FJournal);
  WriteJournalOrFileAt(FJournal, count, sizeof count, CountAt, FileName(), what);
  // From here the journal's own header counts the new records.
  FRecords += pieces.size();
  FJournalEnd = end;
  FlushStep(TJournalStep::FlushJournal, FJournal, FJournalName);
  // Only old bytes the header counts on the disk are spared a second copy: a record whose write or
  // flush failed is written again by the next write over its bytes.
  for (const auto& [start, length] : pieces)
    MarkSaved(start, start + length);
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
  // The fingerprinted stretches are recorded all the same.
  AStart = std::max(AStart, HeadEnd(FOldSize));
  AEnd = std::min(AEnd, TailStart(FOldSize));
  if (AStart < AEnd)
    MarkSaved(AStart, AEnd);
}

int64_t TJournaledFileStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0)
    return 0;
  const int64_t position = FFile.GetPosition();
  Protect(position, position + ACount);
  TakeStep(TJournalStep::WriteFile, FFile.Handle());
  return FFile.Write(ABuffer, ACount);
}

void TJournaledFileStream::SetSize(int64_t ANewSize) {
  const int64_t size = FFile.GetSize();
  if (ANewSize == size)
    return;
  Protect(ANewSize, size);
  TakeStep(TJournalStep::ResizeFile, FFile.Handle());
  FFile.SetSize(ANewSize);
}

void TJournaledFileStream::Commit() {
  if (FJournal < 0)
    return;
  // A file put in place of this one by a save that did not wait for the change is no longer the
  // package: the change is not made to stand in a file nobody will open again.
  if (!StillAtName(FFile.Handle(), FileName()))
    throw EWriteError(About(FileName()) + " was replaced while it was being changed; the change is not made");
  FlushStep(TJournalStep::FlushFile, FFile.Handle(), FileName());
  TakeStep(TJournalStep::DeleteJournal, FJournalName);
  // A journal that cannot be deleted still undoes the change: the stream keeps it for Rollback.
  if (::unlink(FJournalName.c_str()) != 0 && errno != ENOENT)
    FailChange(FileName(), "cannot delete its journal \"" + FJournalName + "\", so the change does not stand", errno);
  EndChange();
  TakeStep(TJournalStep::FlushFolder, TPath::GetDirectoryName(FJournalName));
  FlushFolderOf(FJournalName);
}

void TJournaledFileStream::Rollback() {
  if (FJournal < 0)
    return;
  // The stream's own journal, read through the handle it wrote it with, whatever its name now holds.
  const TReplay replay = ReadJournal(FJournal, FFile.Handle(), FileName(), FJournalName);
  if (replay.Whole && !replay.Matches)
    Damaged(FileName(), FJournalName, "it no longer rebuilds the file's old content");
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
