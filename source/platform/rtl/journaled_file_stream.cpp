#include "rtl/journaled_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "rtl/ioutils.h"
#include "rtl/replacing_file_stream.h"
#include "rtl/scope_exit.h"
#include "rtl/zlib_streams.h"

namespace rtl {

RTL_DEFINE_CLASS(TJournaledFileStream, "Rtl.Streams")

namespace {

// Journal layout, little-endian: the header is the magic, the file's old size and the CRC of both;
// each record is the offset and length of a piece of old bytes, the CRC of those three fields'
// values and the bytes, then the bytes. A record or header cut short, or whose CRC differs, never
// reached the disk whole, and no write of the file followed it.
constexpr char Magic[8] = {'V', 'J', 'R', 'N', 'L', '0', '0', '1'};
constexpr int64_t HeaderSize = 8 + 8 + 4;
constexpr int64_t RecordHeaderSize = 8 + 8 + 4;
// Old bytes are copied in pieces of at most this size, one record each.
constexpr int64_t PieceSize = 1 << 20;

TJournalStepHook& StepHook() {
  static TJournalStepHook hook;
  return hook;
}

void Step() {
  if (StepHook())
    StepHook()();
}

void Store64(uint8_t* AData, uint64_t AValue) {
  for (int i = 0; i < 8; ++i)
    AData[i] = static_cast<uint8_t>(AValue >> (8 * i));
}

uint64_t Load64(const uint8_t* AData) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | AData[i];
  return value;
}

void Store32(uint8_t* AData, uint32_t AValue) {
  for (int i = 0; i < 4; ++i)
    AData[i] = static_cast<uint8_t>(AValue >> (8 * i));
}

uint32_t Load32(const uint8_t* AData) {
  return uint32_t{AData[0]} | uint32_t{AData[1]} << 8 | uint32_t{AData[2]} << 16 | uint32_t{AData[3]} << 24;
}

[[noreturn]] void Fail(const char* AWhat, const std::string& AFileName, int AError) {
  throw EWriteError(std::string(AWhat) + " \"" + AFileName + "\". " + std::system_category().message(AError));
}

void Flush(int AHandle, const std::string& AFileName) {
  while (::fsync(AHandle) != 0)
    if (errno != EINTR)
      Fail("Cannot flush file", AFileName, errno);
}

// Reads up to ACount bytes at AOffset; fewer only at the end of the file.
int64_t ReadAt(int AHandle, void* ABuffer, int64_t ACount, int64_t AOffset, const std::string& AFileName) {
  auto* bytes = static_cast<uint8_t*>(ABuffer);
  int64_t total = 0;
  while (total < ACount) {
    const ssize_t count = ::pread(AHandle, bytes + total, static_cast<size_t>(ACount - total), AOffset + total);
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      throw EReadError("Cannot read from file \"" + AFileName + "\". " + std::system_category().message(errno));
    if (count == 0)
      break;
    total += count;
  }
  return total;
}

void WriteAt(int AHandle, const void* ABuffer, int64_t ACount, int64_t AOffset, const std::string& AFileName) {
  const auto* bytes = static_cast<const uint8_t*>(ABuffer);
  int64_t total = 0;
  while (total < ACount) {
    const ssize_t count = ::pwrite(AHandle, bytes + total, static_cast<size_t>(ACount - total), AOffset + total);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      Fail("Cannot write to file", AFileName, count < 0 ? errno : ENOSPC);
    total += count;
  }
}

uint32_t RecordCrc(int64_t AOffset, int64_t ALength, const uint8_t* AData) {
  uint8_t fields[16];
  Store64(fields, static_cast<uint64_t>(AOffset));
  Store64(fields + 8, static_cast<uint64_t>(ALength));
  return Crc32(Crc32(0, fields, sizeof fields), AData, static_cast<size_t>(ALength));
}

// Applies the journal AJournalName to the file open as AFileHandle, then deletes the journal.
void ApplyJournal(int AFileHandle, const std::string& AFileName, const std::string& AJournalName) {
  const int journal = ::open(AJournalName.c_str(), O_RDONLY | O_CLOEXEC);
  if (journal < 0) {
    if (errno == ENOENT)
      return;
    Fail("Cannot read the journal of file", AFileName, errno);
  }
  const TScopeExit closeJournal([journal] { ::close(journal); });
  uint8_t header[HeaderSize];
  const bool whole = ReadAt(journal, header, HeaderSize, 0, AJournalName) == HeaderSize &&
                     std::memcmp(header, Magic, sizeof Magic) == 0 &&
                     Load32(header + 16) == Crc32(0, header, 16);
  if (whole) {
    const auto oldSize = static_cast<int64_t>(Load64(header + 8));
    int64_t at = HeaderSize;
    std::vector<uint8_t> piece;
    for (;;) {
      uint8_t record[RecordHeaderSize];
      if (ReadAt(journal, record, RecordHeaderSize, at, AJournalName) != RecordHeaderSize)
        break;
      const auto offset = static_cast<int64_t>(Load64(record));
      const auto length = static_cast<int64_t>(Load64(record + 8));
      if (offset < 0 || length <= 0 || length > PieceSize || offset > oldSize - length)
        break;
      piece.resize(static_cast<size_t>(length));
      if (ReadAt(journal, piece.data(), length, at + RecordHeaderSize, AJournalName) != length ||
          RecordCrc(offset, length, piece.data()) != Load32(record + 16))
        break;
      WriteAt(AFileHandle, piece.data(), length, offset, AFileName);
      at += RecordHeaderSize + length;
    }
    if (::ftruncate(AFileHandle, oldSize) != 0)
      Fail("Cannot resize file", AFileName, errno);
    Flush(AFileHandle, AFileName);
  }
  if (::unlink(AJournalName.c_str()) != 0 && errno != ENOENT)
    Fail("Cannot delete the journal of file", AFileName, errno);
  FlushFolderOf(AJournalName);
}

} // namespace

std::string FileJournalName(const std::string& AFileName) {
  return TPath::Combine(TPath::GetDirectoryName(AFileName), "." + TPath::GetFileName(AFileName) + ".vantrel-journal");
}

bool FileJournalExists(const std::string& AFileName) {
  struct stat status;
  return ::lstat(FileJournalName(AFileName).c_str(), &status) == 0;
}

void RecoverFileJournal(const std::string& AFileName) {
  if (!FileJournalExists(AFileName))
    return;
  const int handle = ::open(AFileName.c_str(), O_RDWR | O_CLOEXEC);
  if (handle < 0)
    throw EWriteError("File \"" + AFileName + "\" has an unfinished change whose journal cannot be applied: " +
                      std::system_category().message(errno));
  const TScopeExit closeFile([handle] { ::close(handle); });
  try {
    ApplyJournal(handle, AFileName, FileJournalName(AFileName));
  } catch (const Exception& error) {
    throw EWriteError("File \"" + AFileName + "\" has an unfinished change whose journal cannot be applied: " +
                      error.Message());
  }
}

void SetJournalStepHook(TJournalStepHook AHook) {
  StepHook() = std::move(AHook);
}

namespace {

TFileStream OpenForChange(const std::string& AFileName) {
  RecoverFileJournal(AFileName);
  const int handle = ::open(AFileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (handle < 0)
    throw EFOpenError("Cannot open file \"" + AFileName + "\" for writing. " + std::system_category().message(errno));
  struct stat status;
  if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(handle);
    throw EFOpenError("Cannot open file \"" + AFileName + "\" for writing: it is not a regular file");
  }
  return TFileStream(AFileName, TFileStream::TOpenHandle(handle));
}

} // namespace

TJournaledFileStream::TJournaledFileStream(const std::string& AFileName) : FFile(OpenForChange(AFileName)) {}

TJournaledFileStream::~TJournaledFileStream() {
  try {
    Rollback();
  } catch (...) {
    // The journal stays: the next open applies it.
  }
}

void TJournaledFileStream::BeginChange() {
  if (FJournal)
    return;
  const std::string name = FileJournalName(FileName());
  Step();
  const int handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (handle < 0)
    Fail("Cannot create the journal of file", FileName(), errno);
  auto journal = std::make_unique<TFileStream>(name, TFileStream::TOpenHandle(handle));
  FOldSize = FFile.GetSize();
  uint8_t header[HeaderSize];
  std::memcpy(header, Magic, sizeof Magic);
  Store64(header + 8, static_cast<uint64_t>(FOldSize));
  Store32(header + 16, Crc32(0, header, 16));
  try {
    WriteAt(handle, header, HeaderSize, 0, name);
    Flush(handle, name);
    FlushFolderOf(name);
  } catch (...) {
    journal.reset();
    ::unlink(name.c_str());
    throw;
  }
  journal->SetPosition(HeaderSize);
  FJournal = std::move(journal);
  FSaved.clear();
}

void TJournaledFileStream::Protect(int64_t AStart, int64_t AEnd) {
  BeginChange();
  AEnd = std::min(AEnd, FOldSize);
  bool wrote = false;
  std::vector<uint8_t> record;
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
    record.resize(static_cast<size_t>(RecordHeaderSize + length));
    if (ReadAt(FFile.Handle(), record.data() + RecordHeaderSize, length, AStart, FileName()) != length)
      throw EReadError("File \"" + FileName() + "\" changed size while it was written");
    Store64(record.data(), static_cast<uint64_t>(AStart));
    Store64(record.data() + 8, static_cast<uint64_t>(length));
    Store32(record.data() + 16, RecordCrc(AStart, length, record.data() + RecordHeaderSize));
    Step();
    FJournal->WriteBuffer(record.data(), static_cast<int64_t>(record.size()));
    wrote = true;
    MarkSaved(AStart, AStart + length);
    AStart += length;
  }
  // The old bytes are on the disk before the file's bytes over them are written.
  if (wrote)
    Flush(FJournal->Handle(), FJournal->FileName());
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
  Step();
  return FFile.Write(ABuffer, ACount);
}

void TJournaledFileStream::SetSize(int64_t ANewSize) {
  const int64_t size = FFile.GetSize();
  if (ANewSize == size)
    return;
  Protect(ANewSize, size);
  Step();
  FFile.SetSize(ANewSize);
}

void TJournaledFileStream::Commit() {
  if (!FJournal)
    return;
  Flush(FFile.Handle(), FileName());
  const std::string name = FJournal->FileName();
  Step();
  // A journal that cannot be deleted still undoes the change: the stream keeps it for Rollback.
  if (::unlink(name.c_str()) != 0 && errno != ENOENT)
    Fail("Cannot delete the journal of file", FileName(), errno);
  CloseJournal();
  FlushFolderOf(name);
}

void TJournaledFileStream::Rollback() {
  if (!FJournal)
    return;
  const std::string name = FJournal->FileName();
  CloseJournal();
  ApplyJournal(FFile.Handle(), FileName(), name);
  FFile.SetPosition(0);
}

void TJournaledFileStream::CloseJournal() {
  FJournal.reset();
  FSaved.clear();
}

} // namespace rtl
