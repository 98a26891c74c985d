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

// The journal's header, little-endian, at the journal's start: the magic, the file's old size, the
// fingerprint of its old content and the CRC of those 24 bytes; then the count of records that
// reached the disk and its own CRC, rewritten after each flush of records. Records past the count
// never reached the disk whole before a write of the file.
struct THeaderLayout {
  static constexpr int64_t OldSizeAt = 8, FingerprintAt = 16, IdentityBytes = 24, CountAt = 28, Size = 40;
};
// Each record, after the header and the records before it: the offset and length of a piece of old
// bytes, the CRC of those two fields' values and the bytes, then the bytes.
struct TRecordLayout {
  static constexpr int64_t OffsetAt = 0, LengthAt = 8, CrcAt = 16, Size = 20;
};
constexpr char Magic[8] = {'V', 'J', 'R', 'N', 'L', '0', '0', '3'};
// The journals of earlier layouts (none naming the file, then one naming it by device and inode)
// are refused rather than guessed at.
constexpr char EarlierMagic[7] = {'V', 'J', 'R', 'N', 'L', '0', '0'};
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

// The old file's identity: its size and two CRCs, one over each stretch (64 bits in all). Both
// CRCs cover the size, so a journal of another old size fails both. The size left out of one of them
// still fails the other, except where that other CRC-32 collides, which four chosen bytes in its
// stretch bring about: only a file forged that way shows the size's place in each.
uint64_t Fingerprint(int64_t AOldSize, const std::vector<uint8_t>& AHead, const std::vector<uint8_t>& ATail) {
  uint8_t size[8];
  StoreLE64(size, static_cast<uint64_t>(AOldSize));
  const uint32_t head = Crc32(Crc32(0, size, sizeof size), AHead.data(), AHead.size());
  const uint32_t tail = Crc32(Crc32(0, ATail.data(), ATail.size()), size, sizeof size);
  return uint64_t{tail} << 32 | head;
}

// A step of the change (rtl/file_lock.h), on a path or on an open file.
void TakeStep(TJournalStep AStep, const std::string& APath) {
  TakeJournalStep(AStep, APath);
}
void TakeStep(TJournalStep AStep, int AHandle) {
  TakeJournalStep(AStep, AHandle);
}

// Flushes the open file AHandle as the step AStep, one call, so the step names the handle flushed.
void FlushStep(TJournalStep AStep, int AHandle, const std::string& AName) {
  TakeStep(AStep, AHandle);
  FlushFile(AHandle, AName);
}

// Flushes the folder of AName; one this user may not open is left unflushed, the debug log saying
// so (rtl/file_io.h), and the change goes on.
void FlushFolderOfJournal(const std::string& AName) {
  if (const TFolderFlush flush = FlushFolderOf(AName); !flush.Flushed())
    Log::d(flush.UnflushedText());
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

// A read of the file, or of its journal (AJournalName not empty), failed: the message names the
// file first, as every message of the journal does.
[[noreturn]] void CannotRead(const std::string& AFileName, const std::string& AJournalName, int AError) {
  if (AJournalName.empty())
    throw EReadError(FileErrorText("Cannot read from file", AFileName, AError));
  throw EReadError(About(AFileName) + ": its journal \"" + AJournalName + "\" cannot be read. " +
                   SystemErrorText(AError));
}

// Reads up to ACount bytes at AOffset of the file, or of its journal when AJournalName is given;
// fewer only at the end.
int64_t ReadJournalOrFileAt(int AHandle, void* ABuffer, int64_t ACount, int64_t AOffset, const std::string& AFileName,
                            const std::string& AJournalName = {}) {
  const TFileTransfer read = ReadWhole(AHandle, ABuffer, ACount, AOffset);
  if (read.Error != 0)
    CannotRead(AFileName, AJournalName, read.Error);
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
  StoreLE64(fields + TRecordLayout::OffsetAt, static_cast<uint64_t>(AOffset));
  StoreLE64(fields + TRecordLayout::LengthAt, static_cast<uint64_t>(ALength));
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
  // header contains: the journal is this file's.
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
  if (ReadJournalOrFileAt(AJournal, ATo, ALength, ARecord.At + TRecordLayout::Size + AFrom, AFileName, AJournalName) !=
      ALength)
    Damaged(AFileName, AJournalName, "a record it counts is cut short");
}

// The old bytes of [AStart, AEnd) as the change found them: a record's where one contains them, else
// the file's; false when a byte lies in neither (past the file's end, and no record contains it).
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

// Reads the journal open as AJournal for the file open as AFile and checks all it contains, the
// fingerprint of the old file included; refuses naming both when the journal is damaged.
TReplay ReadJournal(int AJournal, const struct stat& AJournalStatus, int AFile, const struct stat& AFileStatus,
                    const std::string& AFileName, const std::string& AJournalName) {
  TReplay replay;
  uint8_t header[THeaderLayout::Size] = {};
  if (ReadJournalOrFileAt(AJournal, header, THeaderLayout::Size, 0, AFileName, AJournalName) < THeaderLayout::Size ||
      std::all_of(header, header + THeaderLayout::Size, [](uint8_t AByte) { return AByte == 0; }))
    return replay;
  // An earlier layout's magic on a header whose check passes with this layout's magic is this
  // layout's header with a damaged magic.
  uint8_t asCurrent[THeaderLayout::IdentityBytes];
  std::memcpy(asCurrent, header, THeaderLayout::IdentityBytes);
  std::memcpy(asCurrent, Magic, sizeof Magic);
  if (std::memcmp(header, EarlierMagic, sizeof EarlierMagic) == 0 && header[7] >= '1' &&
      header[7] < Magic[7] && LoadLE32(header + THeaderLayout::IdentityBytes) != Crc32(0, asCurrent, THeaderLayout::IdentityBytes))
    Refuse(AFileName, "has an unfinished change whose journal \"" + AJournalName +
                          "\" an earlier version of the program wrote; open the file once with that version, "
                          "or delete the journal to keep the file as it is");
  if (std::memcmp(header, Magic, sizeof Magic) != 0 ||
      LoadLE32(header + THeaderLayout::IdentityBytes) != Crc32(0, header, THeaderLayout::IdentityBytes))
    Damaged(AFileName, AJournalName, "its header fails its check");
  if (LoadLE32(header + THeaderLayout::CountAt + 8) != Crc32(0, header + THeaderLayout::CountAt, 8))
    Damaged(AFileName, AJournalName, "its count of records fails its check");
  const uint64_t oldSize = LoadLE64(header + THeaderLayout::OldSizeAt);
  const uint64_t count = LoadLE64(header + THeaderLayout::CountAt);
  if (oldSize > uint64_t{INT64_MAX})
    Damaged(AFileName, AJournalName, "its old size is out of range");
  if (count > static_cast<uint64_t>(AJournalStatus.st_size - THeaderLayout::Size) / TRecordLayout::Size)
    Damaged(AFileName, AJournalName, "it counts more records than it holds");
  replay.Whole = true;
  replay.OldSize = static_cast<int64_t>(oldSize);
  int64_t at = THeaderLayout::Size;
  std::vector<uint8_t> piece;
  for (uint64_t index = 0; index < count; ++index) {
    uint8_t record[TRecordLayout::Size];
    if (ReadJournalOrFileAt(AJournal, record, TRecordLayout::Size, at, AFileName, AJournalName) != TRecordLayout::Size)
      Damaged(AFileName, AJournalName, "a record it counts is cut short");
    const uint64_t offset = LoadLE64(record + TRecordLayout::OffsetAt),
                   length = LoadLE64(record + TRecordLayout::LengthAt);
    if (length == 0 || length > uint64_t{PieceSize} || oldSize < length || offset > oldSize - length)
      Damaged(AFileName, AJournalName, "a record lies outside the old size");
    piece.resize(static_cast<size_t>(length));
    if (ReadJournalOrFileAt(AJournal, piece.data(), static_cast<int64_t>(length), at + TRecordLayout::Size,
                            AFileName, AJournalName) != static_cast<int64_t>(length) ||
        RecordCrc(static_cast<int64_t>(offset), static_cast<int64_t>(length), piece.data()) !=
            LoadLE32(record + TRecordLayout::CrcAt))
      Damaged(AFileName, AJournalName, "a record it counts fails its check");
    replay.Records.push_back({at, static_cast<int64_t>(offset), static_cast<int64_t>(length)});
    at += TRecordLayout::Size + static_cast<int64_t>(length);
  }
  // The old size is proven only by the tail stretch that ends there, rebuilt whole from the file
  // and the records: a lone record far out proves nothing, and a journal of another file's content
  // does not rebuild this one's.
  std::vector<uint8_t> head, tail;
  replay.Matches = Rebuild(replay, AJournal, AFile, AFileStatus.st_size, 0, HeadEnd(replay.OldSize), head, AFileName,
                           AJournalName) &&
                   Rebuild(replay, AJournal, AFile, AFileStatus.st_size, TailStart(replay.OldSize), replay.OldSize,
                           tail, AFileName, AJournalName) &&
                   Fingerprint(replay.OldSize, head, tail) == LoadLE64(header + THeaderLayout::FingerprintAt);
  return replay;
}

// The file already contains what the replay would leave: its old size, and every record's bytes.
bool ChangesNothing(const TReplay& AReplay, int AJournal, int AFile, const struct stat& AFileStatus,
                    const std::string& AFileName, const std::string& AJournalName) {
  if (AFileStatus.st_size != AReplay.OldSize)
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

// Refuses, before anything is written, a replay the file system cannot complete: every byte it
// writes (each record's, and the file grown back to its old size) must lie within the process's
// file size limit and the file system's, and its growth must fit the free space (a replay stopped
// half-way by any of them leaves the file neither old nor new).
void CheckRoom(const TReplay& AReplay, const struct stat& AFile, int AHandle, const std::string& AFileName,
               const std::string& AJournalName) {
  int64_t end = AReplay.OldSize > AFile.st_size ? AReplay.OldSize : 0;
  for (const TReplay::TRecord& record : AReplay.Records)
    end = std::max(end, record.Offset + record.Length);
  const auto refuse = [&](const std::string& AWhy, const std::string& AEnd) {
    Refuse(AFileName, "cannot be put back by its journal \"" + AJournalName + "\": it would write up to byte " +
                          std::to_string(end) + ", " + AWhy + "; nothing was written: " + AEnd);
  };
  rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<uint64_t>(end) > limit.rlim_cur)
    refuse("past what this process may write (its file size limit is " + std::to_string(limit.rlim_cur) +
               " bytes)",
           "open it with that limit raised");
  // A file system of n-bit signed sizes stores files of up to 2^(n-1) - 1 bytes: a replay whose
  // last byte is the limit's last byte fits.
  const long bits = ::fpathconf(AHandle, _PC_FILESIZEBITS);
  if (bits > 1 && bits < 64 && end > (int64_t{1} << (bits - 1)) - 1)
    refuse("past what its file system holds in one file", "restore the file and its journal from a backup");
  if (AReplay.OldSize <= AFile.st_size)
    return;
  struct statvfs disk;
  if (::fstatvfs(AHandle, &disk) == 0) {
    const uint64_t blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
    const uint64_t room =
        disk.f_frsize > 0 && blocks > UINT64_MAX / disk.f_frsize ? UINT64_MAX : blocks * disk.f_frsize;
    if (static_cast<uint64_t>(AReplay.OldSize - AFile.st_size) > room)
      refuse("more than its disk has free", "free space on that disk and open it again");
  }
}

// Writes the checked records back into the file and cuts it to its old size; the journal's
// removal flushes it (RemoveJournal).
void ApplyReplay(const TReplay& AReplay, int AJournal, int AFile, const std::string& AFileName,
                 const std::string& AJournalName) {
  std::vector<uint8_t> piece;
  for (const TReplay::TRecord& record : AReplay.Records) {
    piece.resize(static_cast<size_t>(record.Length));
    ReadRecordPart(AJournal, record, 0, record.Length, piece.data(), AFileName, AJournalName);
    TakeStep(TJournalStep::WriteFile, AFile);
    WriteJournalOrFileAt(AFile, piece.data(), record.Length, record.Offset, AFileName, "cannot write back its old bytes");
  }
  TakeStep(TJournalStep::ResizeFile, AFile);
  if (::ftruncate(AFile, AReplay.OldSize) != 0)
    FailChange(AFileName, "cannot be cut back to its old size", errno);
}

// What the removal of a journal does when the journal stays at its name.
enum class TIfJournalStays {
  // It still undoes the change (a commit, a rollback): the change fails, naming it.
  FailChange,
  // It is resolved, the file being what it must be without it: a change is refused naming the
  // folder that keeps it (its own journal could not go either), a read goes on, logged.
  RefuseChange,
  LogAndRead,
  // Nothing depends on it (beside a missing file, or a journal whose making failed).
  Ignore,
};

// Removes the journal of the file open as AFile: first the file is flushed, so that what the
// journal no longer undoes is on the disk before the journal goes (a flush that fails raises, the
// journal kept); then the journal is deleted, one step, and its folder flushed so that its going is
// on the disk. AFile is -1 only where nothing of the file depends on the journal (a missing file,
// a journal whose making failed before the file was touched). Says whether the journal is gone.
// AGone runs as soon as the name is gone, before anything that can fail (the folder's flush, a step
// hook): a change stands from that moment, whatever follows; a folder's flush that fails then
// raises, saying the journal is deleted.
bool RemoveJournal(int AFile, const std::string& AFileName, const std::string& AJournalName, TIfJournalStays AIfStays,
                   const std::function<void()>& AGone = nullptr) {
  const std::string folder = TPath::GetDirectoryName(AJournalName);
  if (AFile >= 0)
    FlushStep(TJournalStep::FlushFile, AFile, AFileName);
  TakeStep(TJournalStep::DeleteJournal, AJournalName);
  if (::unlink(AJournalName.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    switch (AIfStays) {
    case TIfJournalStays::FailChange:
      FailChange(AFileName, "cannot delete its journal \"" + AJournalName + "\", so the change does not stand", error);
    case TIfJournalStays::RefuseChange:
      Refuse(AFileName,
             "cannot be changed: its journal \"" + AJournalName +
                 "\" is resolved, but cannot be deleted from the folder \"" + folder + "\" (" +
                 SystemErrorText(error) +
                 "); the file reads as it should: make that folder writable and open the file again, or "
                 "change a copy of it elsewhere");
    case TIfJournalStays::LogAndRead:
      Log::d(About(AFileName) + " reads as it should, but its resolved journal \"" + AJournalName +
             "\" stays: the folder \"" + folder + "\" does not let it go (" + SystemErrorText(error) + ")");
      return false;
    case TIfJournalStays::Ignore:
      return false;
    }
  }
  if (AGone)
    AGone();
  TakeStep(TJournalStep::FlushFolder, folder);
  try {
    FlushFolderOfJournal(AJournalName);
  } catch (const EWriteError& error) {
    // Beside a missing file, or of a change that never touched the file, the journal undid nothing.
    const std::string deleted = AFile >= 0 ? "is deleted and the file stands as it is now"
                                           : "is deleted (the file did not depend on it)";
    throw EWriteError(About(AFileName) + ": its journal \"" + AJournalName + "\" " + deleted +
                      ", but the deletion may not reach the disk: " + error.Message());
  }
  return true;
}

// Who meets a dead change's journal: an open that reads the file and cannot write it, one that
// reads it and may write it (to put it back), or a change of it, which needs the journal's name
// for its own journal.
enum class TMeeting { ReadOnly, Read, Change };

// Removes a journal a recovery has resolved beside the file open as AFile; says whether it went or
// its folder keeps it.
TJournalOutcome RemoveResolved(int AFile, TMeeting AMeeting, TJournalOutcome AGone, const std::string& AFileName,
                               const std::string& AJournalName) {
  const TIfJournalStays ifStays =
      AMeeting == TMeeting::Change ? TIfJournalStays::RefuseChange : TIfJournalStays::LogAndRead;
  return RemoveJournal(AFile, AFileName, AJournalName, ifStays) ? AGone : TJournalOutcome::KeptByFolder;
}

// Refuses anything at the journal's name that is not a regular file, without opening it.
void CheckJournalKind(const std::string& AFileName, const std::string& AJournalName, const struct stat& AStatus) {
  if (!S_ISREG(AStatus.st_mode))
    Refuse(AFileName, "cannot be changed or recovered: \"" + AJournalName +
                          "\", at the name of its journal, is not a journal (a link, folder, FIFO, socket or "
                          "device); remove it and open the file again");
}

// A journal may decide the file's bytes when root, the file's owner or the user opening it wrote
// it. Any other user's file at the name (in a shared folder) decides nothing, for root as for
// everyone: a user who may not write the file could otherwise have root's next open write bytes of
// their choosing into it.
bool Trusted(const struct stat& AJournal, const struct stat& AFile) {
  const uid_t user = ::geteuid();
  return AJournal.st_uid == 0 || AJournal.st_uid == AFile.st_uid || AJournal.st_uid == user;
}

// "user N, who neither owns the file (user M) nor runs this program (user U)".
std::string StrangerText(const struct stat& AJournal, const struct stat& AFile) {
  return "user " + std::to_string(AJournal.st_uid) + ", who neither owns the file (user " +
         std::to_string(AFile.st_uid) + ") nor runs this program (user " + std::to_string(::geteuid()) + ")";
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

// The refusals a dead change's journal meets, each named for what the recovery found there and
// returning what Refuse() says after the file's name: what stands in the way, then what ends it.
// A remedy names only what works for the one it addresses: who may delete a journal, who may put
// the file back, whether a backup is the only way.

// The journal's name, or the journal itself, cannot be read for a reason other than its rights.
std::string UnreadableJournal(const std::string& AJournalName, int AError) {
  return "has an unfinished change whose journal \"" + AJournalName +
         "\" cannot be read: " + SystemErrorText(AError);
}

// The journal is another user's, who may read it where this user may not (root's, mode 0600).
std::string JournalThisUserCannotRead(const std::string& AJournalName, const struct stat& AJournal,
                                      int AError) {
  return "has an unfinished change whose journal \"" + AJournalName + "\" (of user " +
         std::to_string(AJournal.st_uid) + ") this program's user (user " + std::to_string(::geteuid()) +
         ") cannot read: " + SystemErrorText(AError) +
         "; open the file once as root (or as a user who can read the journal) to put it back";
}

// Another user's file at the journal's name beside a torn file only its owner may write (no write
// for its group or others): that user could not have changed the file, nor can an open as that
// user write it, so only a backup and the deletion of that user's file end it.
std::string StrangersJournalBesideOwnersTornFile(const std::string& AJournalName, const struct stat& AJournal,
                                                 const struct stat& AFile) {
  return "does not read whole, and \"" + AJournalName + "\", at the name of its journal, belongs to " +
         StrangerText(AJournal, AFile) +
         ", who may not write the file, so it is not that user's change and is not applied: restore the file "
         "from a backup, and have user " +
         std::to_string(AJournal.st_uid) + " or root delete that journal, which the file does not need";
}

// Another user's file at the journal's name beside a torn file that user may write: that user's
// own open may put it back.
std::string StrangersJournalBesideTornFile(const std::string& AJournalName, const struct stat& AJournal,
                                           const struct stat& AFile) {
  return "does not read whole, and \"" + AJournalName + "\", at the name of its journal, belongs to " +
         StrangerText(AJournal, AFile) + ", so it is not applied: open the file once as user " +
         std::to_string(AJournal.st_uid) + " to let it put the file back, or restore the file from a backup";
}

// Another user's file at the journal's name beside a whole file: it decides nothing, but a change
// needs the name for its own journal.
std::string StrangersJournalInTheWayOfAChange(const std::string& AJournalName, const struct stat& AJournal,
                                              const struct stat& AFile) {
  return "cannot be changed: \"" + AJournalName + "\", at the name its journal takes, belongs to " +
         StrangerText(AJournal, AFile) +
         "; it decides nothing, and the file reads whole, but a change cannot begin while it is there: " +
         "user " + std::to_string(AJournal.st_uid) + " or root can delete it (the file does not need it)";
}

// A whole journal whose fingerprint the file does not give: another file's, or this file changed
// since by other means.
std::string JournalOfAnotherFile(const std::string& AJournalName, bool AChecked) {
  return "is not the file its journal \"" + AJournalName +
         "\" was made for (the file's content when the journal's change began does not match it)" +
         (AChecked ? std::string(", and it does not read whole") : std::string()) +
         "; the journal is not applied: put the journal's own file back at this name (a file and its "
         "journal are copied or moved together), or restore both from a backup, or delete the journal to "
         "keep the file as it is";
}

// A journal that would write the file, met by an open that cannot write it.
std::string ReplayNeedsAWriter(const std::string& AJournalName) {
  return "has an unfinished change that only a user who may write the file can undo: open it once as such a "
         "user (its journal is \"" +
         AJournalName + "\")";
}

// Another user's file at the journal's name decides nothing (Trusted): beside a torn file the open
// is refused, naming the remedy that user's rights leave; beside a whole file a change is refused
// (it needs the name) and a read goes on, logged.
TJournalOutcome MeetStrangersJournal(TMeeting AMeeting, bool AFileReadsWhole, const struct stat& AJournal,
                                     const struct stat& AFile, const std::string& AFileName,
                                     const std::string& AJournalName) {
  if (!AFileReadsWhole)
    Refuse(AFileName, (AFile.st_mode & (S_IWGRP | S_IWOTH)) == 0
                          ? StrangersJournalBesideOwnersTornFile(AJournalName, AJournal, AFile)
                          : StrangersJournalBesideTornFile(AJournalName, AJournal, AFile));
  if (AMeeting == TMeeting::Change)
    Refuse(AFileName, StrangersJournalInTheWayOfAChange(AJournalName, AJournal, AFile));
  Log::d(About(AFileName) + " reads whole; \"" + AJournalName +
         "\", at the name of its journal, belongs to " + StrangerText(AJournal, AFile) +
         " and decides nothing: it stays, and the file is read as it is");
  return TJournalOutcome::AnotherUsers;
}

// Resolves the journal AJournalName of the file open as AFile, whose lock the caller holds: a
// journal there now is a dead change's. In this order, each decided before the next is looked at:
// - another user's file at the name decides nothing (MeetStrangersJournal);
// - a file that reads whole by AReadsWhole is never rewritten: the journal goes;
// - a journal this user cannot read is refused;
// - a journal whose header never became whole goes where the file cannot have been written past
//   it: without a check (the file was never touched), or beside an empty file (a change killed
//   before its header was whole, of a file it made or found empty, has written nothing, and such a
//   journal contains no old bytes to give back); beside any other file it is refused as damaged;
// - a damaged journal, or one that does not prove the file by its fingerprint, is refused;
// - a file that already contains what the replay would write is not written again;
// - the replay is refused to an open that cannot write the file, or that a limit would stop;
//   otherwise it is applied and the journal deleted.
TJournalOutcome ResolveJournal(int AFile, TMeeting AMeeting, const TFileReadsWhole& AReadsWhole,
                               const std::string& AFileName, const std::string& AJournalName) {
  struct stat status;
  if (::lstat(AJournalName.c_str(), &status) != 0) {
    if (errno == ENOENT)
      return TJournalOutcome::None;
    Refuse(AFileName, UnreadableJournal(AJournalName, errno));
  }
  CheckJournalKind(AFileName, AJournalName, status);
  // The file's status, read once for the whole recovery: the lock keeps every change away.
  struct stat file;
  if (::fstat(AFile, &file) != 0)
    throw EReadError(FileErrorText("Cannot read from file", AFileName, errno));
  const bool whole = FileReadsWhole(AFile, AFileName, AReadsWhole);
  if (!Trusted(status, file))
    return MeetStrangersJournal(AMeeting, whole, status, file, AFileName, AJournalName);
  if (whole) {
    Log::d(About(AFileName) + " reads whole, so its journal \"" + AJournalName +
           "\" is not applied (a file that reads whole is never rewritten by a journal); the journal is removed");
    return RemoveResolved(AFile, AMeeting, TJournalOutcome::Removed, AFileName, AJournalName);
  }
  const TOpenFile journal = OpenWithoutWaiting(AJournalName, O_RDONLY | O_NOFOLLOW);
  if (!journal)
    Refuse(AFileName, journal.Error() == EACCES || journal.Error() == EPERM
                          ? JournalThisUserCannotRead(AJournalName, status, journal.Error())
                          : UnreadableJournal(AJournalName, journal.Error()));
  CheckJournalKind(AFileName, AJournalName, journal.Status());
  const TReplay replay = ReadJournal(journal.Handle(), journal.Status(), AFile, file, AFileName, AJournalName);
  if (!replay.Whole) {
    // The header is flushed before the file's first write, so a short header means an untouched
    // file only as long as nothing since then cut the journal (a copy stopped part-way, a full
    // disk): beside a file that does not read whole and contains bytes, that cannot be told.
    if (AReadsWhole && file.st_size > 0)
      Damaged(AFileName, AJournalName, "it is too short to hold its header, and the file does not read whole");
    return RemoveResolved(AFile, AMeeting, TJournalOutcome::Removed, AFileName, AJournalName);
  }
  if (!replay.Matches)
    Refuse(AFileName, JournalOfAnotherFile(AJournalName, AReadsWhole != nullptr));
  if (ChangesNothing(replay, journal.Handle(), AFile, file, AFileName, AJournalName))
    return RemoveResolved(AFile, AMeeting, TJournalOutcome::Removed, AFileName, AJournalName);
  if (AMeeting == TMeeting::ReadOnly)
    Refuse(AFileName, ReplayNeedsAWriter(AJournalName));
  CheckRoom(replay, file, AFile, AFileName, AJournalName);
  ApplyReplay(replay, journal.Handle(), AFile, AFileName, AJournalName);
  return RemoveResolved(AFile, AMeeting, TJournalOutcome::Applied, AFileName, AJournalName);
}

// AFileName with the links of its path followed: the file itself, or, for a missing file, the real
// folder and the name.
std::string RealPathOf(const std::string& AFileName) {
  // Owned so that the system's buffer goes even when the copy into a string fails for memory.
  using TRealPath = std::unique_ptr<char, decltype(&std::free)>;
  if (const TRealPath real(::realpath(AFileName.c_str(), nullptr), &std::free); real)
    return std::string(real.get());
  const std::string folder = TPath::GetDirectoryName(AFileName);
  if (const TRealPath real(::realpath(folder.empty() ? "." : folder.c_str(), nullptr), &std::free); real)
    return TPath::Combine(real.get(), TPath::GetFileName(AFileName));
  return AFileName;
}

} // namespace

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

TJournalOutcome RecoverFileJournal(const std::string& AFileName, const TFileReadsWhole& AReadsWhole) {
  const std::string journalName = FileJournalName(AFileName);
  struct stat status;
  if (::lstat(journalName.c_str(), &status) != 0)
    return TJournalOutcome::None;
  CheckJournalKind(AFileName, journalName, status);
  TMeeting meeting = TMeeting::Read;
  TOpenFile file = OpenWithoutWaiting(AFileName, O_RDWR);
  if (!file && (file.Error() == EACCES || file.Error() == EPERM || file.Error() == EROFS)) {
    meeting = TMeeting::ReadOnly;
    file = OpenWithoutWaiting(AFileName, O_RDONLY);
  }
  if (!file) {
    // A journal beside a missing file is stale: nothing is left to undo, and the name is free
    // for a new file.
    if (file.Error() == ENOENT)
      return RemoveJournal(-1, AFileName, journalName, TIfJournalStays::Ignore) ? TJournalOutcome::Removed
                                                                             : TJournalOutcome::KeptByFolder;
    Refuse(AFileName, "has an unfinished change and cannot be opened to undo it: " + SystemErrorText(file.Error()));
  }
  if (!file.Regular())
    return TJournalOutcome::None;
  // The lock a change of the file takes (rtl/file_lock.h), here for a read. Inside an exclusive
  // hold of this very thread the journal is that hold's own live change (a change resolves a dead
  // journal as it opens the file), and is left alone.
  const TFileLock lock(file.Handle(), AFileName, TFileLockKind::Exclusive, TFileLockPurpose::Read);
  if (lock.Nested())
    return TJournalOutcome::None;
  return ResolveJournal(file.Handle(), meeting, AReadsWhole, AFileName, journalName);
}

namespace {

// Opens AFileName for a change and takes its exclusive lock into ALock before anything of it is
// read: the lock is held from here to the stream's end, so whatever the change reads to decide
// what it writes (a zip's directory) is what no other change can alter meanwhile. A file replaced
// by a rename between the open and the lock is opened again, and refused when it is replaced at
// every try; a journal a dead change left is resolved under the lock, as a change meets it.
int OpenForChange(const std::string& AFileName, const TFileReadsWhole& AReadsWhole, std::optional<TFileLock>& ALock) {
  TOpenFile file;
  const bool lockedAtName = RetryLockedOpen([&](int) {
    ALock.reset();
    file = OpenWithoutWaiting(AFileName, O_RDWR | O_CREAT, 0666);
    if (!file)
      throw EFOpenError(OpenErrorText(AFileName, file.Error()));
    if (!file.Regular())
      throw EFOpenError(NotRegularText(AFileName, file.Status().st_mode));
    // A second change of the file by this thread is refused by the lock, at once.
    ALock.emplace(file.Handle(), AFileName, TFileLockKind::Exclusive);
    return StillAtName(file.Handle(), AFileName);
  });
  if (!lockedAtName) {
    ALock.reset();
    throw EFOpenError("Cannot open file \"" + AFileName + "\": it is replaced again and again");
  }
  // The file's size is read again there, under the lock: the status the open took came before it.
  ResolveJournal(file.Handle(), TMeeting::Change, AReadsWhole, AFileName, FileJournalName(AFileName));
  return file.Release();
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
  ResolveJournal(FFile.Handle(), TMeeting::Change, FReadsWhole, FileName(), FJournalName);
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
  TOpenFile journal = OpenWithoutWaiting(FJournalName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!journal)
    FailChange(FileName(), "cannot create its journal \"" + FJournalName + "\"", journal.Error());
  const int handle = journal.Handle();
  try {
    FOldSize = oldSize;
    uint8_t header[THeaderLayout::Size];
    std::memcpy(header, Magic, sizeof Magic);
    StoreLE64(header + THeaderLayout::OldSizeAt, static_cast<uint64_t>(FOldSize));
    StoreLE64(header + THeaderLayout::FingerprintAt, Fingerprint(FOldSize, head, tail));
    StoreLE32(header + THeaderLayout::IdentityBytes, Crc32(0, header, THeaderLayout::IdentityBytes));
    StoreCount(header + THeaderLayout::CountAt, 0);
    const std::string what = "cannot write its journal \"" + FJournalName + "\"";
    TakeStep(TJournalStep::WriteJournal, handle);
    WriteJournalOrFileAt(handle, header, THeaderLayout::Size, 0, FileName(), what);
    FlushStep(TJournalStep::FlushJournal, handle, FJournalName);
    TakeStep(TJournalStep::FlushFolder, TPath::GetDirectoryName(FJournalName));
    try {
      FlushFolderOfJournal(FJournalName);
    } catch (const EWriteError& error) {
      throw EWriteError(
          About(FileName()) + ": its new journal \"" + FJournalName +
          "\" may not reach the disk, so the change does not begin and the file is not touched: " +
          error.Message());
    }
  } catch (...) {
    // The file is untouched: nothing depends on the journal.
    journal = TOpenFile();
    try {
      RemoveJournal(-1, FileName(), FJournalName, TIfJournalStays::Ignore);
    } catch (const Exception&) {
      // The failure raised is the creation's, whatever the removal meets (the same folder's flush
      // failing again).
    }
    throw;
  }
  FJournal = journal.Release();
  FJournalEnd = THeaderLayout::Size;
  FRecords = 0;
  FRecorded.clear();
}

void TJournaledFileStream::RecordOldBytes(int64_t AStart, int64_t AEnd) {
  BeginChange();
  AEnd = std::min(AEnd, FOldSize);
  // The pieces of old bytes to record: the gaps between the recorded ranges.
  std::vector<std::pair<int64_t, int64_t>> pieces;
  while (AStart < AEnd) {
    // The recorded range that ends after AStart, if it starts at or before it, is skipped over.
    auto next = FRecorded.upper_bound(AStart);
    if (next != FRecorded.begin()) {
      auto saved = std::prev(next);
      if (saved->second > AStart) {
        AStart = saved->second;
        continue;
      }
    }
    const int64_t gapEnd = next == FRecorded.end() ? AEnd : std::min(AEnd, next->first);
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
    record.resize(static_cast<size_t>(TRecordLayout::Size + length));
    if (ReadJournalOrFileAt(FFile.Handle(), record.data() + TRecordLayout::Size, length, start, FileName()) != length)
      throw EReadError(About(FileName()) + " changed size while it was written");
    StoreLE64(record.data() + TRecordLayout::OffsetAt, static_cast<uint64_t>(start));
    StoreLE64(record.data() + TRecordLayout::LengthAt, static_cast<uint64_t>(length));
    StoreLE32(record.data() + TRecordLayout::CrcAt, RecordCrc(start, length, record.data() + TRecordLayout::Size));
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
  WriteJournalOrFileAt(FJournal, count, sizeof count, THeaderLayout::CountAt, FileName(), what);
  // From here the journal's own header counts the new records.
  FRecords += pieces.size();
  FJournalEnd = end;
  FlushStep(TJournalStep::FlushJournal, FJournal, FJournalName);
  // Only old bytes the header counts on the disk are spared a second copy: a record whose write or
  // flush failed is written again by the next write over its bytes.
  for (const auto& [start, length] : pieces)
    MarkRecorded(start, start + length);
}

// Neighbouring and overlapping ranges merge, so the map stays small for a change that moves many
// pieces.
void TJournaledFileStream::MarkRecorded(int64_t AStart, int64_t AEnd) {
  auto it = FRecorded.upper_bound(AStart);
  if (it != FRecorded.begin() && std::prev(it)->second >= AStart)
    --it;
  while (it != FRecorded.end() && it->first <= AEnd) {
    AStart = std::min(AStart, it->first);
    AEnd = std::max(AEnd, it->second);
    it = FRecorded.erase(it);
  }
  FRecorded[AStart] = AEnd;
}

void TJournaledFileStream::Disregard(int64_t AStart, int64_t AEnd) {
  BeginChange();
  // The fingerprinted stretches are recorded all the same.
  AStart = std::max(AStart, HeadEnd(FOldSize));
  AEnd = std::min(AEnd, TailStart(FOldSize));
  if (AStart < AEnd)
    MarkRecorded(AStart, AEnd);
}

int64_t TJournaledFileStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0)
    return 0;
  const int64_t position = FFile.GetPosition();
  RecordOldBytes(position, position + ACount);
  TakeStep(TJournalStep::WriteFile, FFile.Handle());
  return FFile.Write(ABuffer, ACount);
}

void TJournaledFileStream::SetSize(int64_t ANewSize) {
  const int64_t size = FFile.GetSize();
  if (ANewSize == size)
    return;
  RecordOldBytes(ANewSize, size);
  TakeStep(TJournalStep::ResizeFile, FFile.Handle());
  FFile.SetSize(ANewSize);
}

void TJournaledFileStream::Commit() {
  if (FJournal < 0)
    return;
  // A file put in place of this one by a save that did not wait for the change is no longer the
  // file at the name: the change is not made to stand in a file nobody will open again.
  if (!StillAtName(FFile.Handle(), FileName()))
    throw EWriteError(About(FileName()) + " was replaced while it was being changed; the change is not made");
  // A journal that cannot be deleted (or a file whose flush fails) still undoes the change: the
  // stream keeps it for Rollback. Once it is gone the change stands, even when the folder's flush
  // then fails.
  RemoveJournal(FFile.Handle(), FileName(), FJournalName, TIfJournalStays::FailChange, [this] { EndChange(); });
}

void TJournaledFileStream::Rollback() {
  if (FJournal < 0)
    return;
  // The stream's own journal, read through the handle it wrote it with, whatever is at its name now.
  struct stat journal, file;
  if (::fstat(FJournal, &journal) != 0)
    CannotRead(FileName(), FJournalName, errno);
  if (::fstat(FFile.Handle(), &file) != 0)
    throw EReadError(FileErrorText("Cannot read from file", FileName(), errno));
  const TReplay replay = ReadJournal(FJournal, journal, FFile.Handle(), file, FileName(), FJournalName);
  if (replay.Whole && !replay.Matches)
    Damaged(FileName(), FJournalName, "it no longer rebuilds the file's old content");
  if (replay.Whole)
    ApplyReplay(replay, FJournal, FFile.Handle(), FileName(), FJournalName);
  RemoveJournal(FFile.Handle(), FileName(), FJournalName, TIfJournalStays::FailChange, [this] { EndChange(); });
  FFile.SetPosition(0);
}

void TJournaledFileStream::EndChange() {
  if (FJournal >= 0)
    ::close(FJournal);
  FJournal = -1;
  FRecorded.clear();
}

} // namespace rtl
