/*
 * Implements the stream classes on top of a few virtual calls. TStream builds ReadBuffer,
 * WriteBuffer, CopyFrom and a seek-based GetSize from Read, Write and Seek. TCustomMemoryStream
 * reads and seeks over a pointer and size that SetPointer sets, and TMemoryStream owns the bytes
 * and sets that pointer again after each change to its storage. TFileStream wraps a POSIX
 * descriptor and names the absolute file in every error. Position arithmetic goes through
 * OffsetPosition, so a sum that would overflow raises instead.
 */
#include "rtl/streams.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rtl/file_io.h"

namespace rtl {

RTL_DEFINE_CLASS(TStream, "Rtl.Streams")
RTL_DEFINE_CLASS(TCustomMemoryStream, "Rtl.Streams")
RTL_DEFINE_CLASS(TMemoryStream, "Rtl.Streams")
RTL_DEFINE_CLASS(TBytesStream, "Rtl.Streams")
RTL_DEFINE_CLASS(TStringStream, "Rtl.Streams")
RTL_DEFINE_CLASS(TFileStream, "Rtl.Streams")

namespace {

// The largest buffer CopyFrom allocates; larger copies run in chunks of this size.
constexpr int64_t CopyChunk = 64 * 1024;

// The name as messages show it: absolute and without "." or ".." steps.
std::string ExpandedName(const std::string& AFileName) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(AFileName, error);
  // When the absolute path cannot be formed, the message shows the name as it was given.
  return error ? AFileName : absolute.lexically_normal().string();
}

std::string FileError(const char* AWhat, const std::string& AFileName, int AError) {
  return FileErrorText(AWhat, ExpandedName(AFileName), AError);
}

// position + offset, raising instead of overflowing.
int64_t OffsetPosition(int64_t ABase, int64_t AOffset) {
  int64_t result;
  // For example, a base of INT64_MAX with an offset of 1 raises here instead of wrapping to a
  // negative position.
  if (__builtin_add_overflow(ABase, AOffset, &result))
    throw EArgumentOutOfRangeException("Stream position out of range");
  return result;
}

} // namespace

// TStream

void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  // A zero count never calls Read. A short read raises, so a caller either gets every byte or an
  // exception.
  if (ACount != 0 && Read(ABuffer, ACount) != ACount)
    throw EReadError(messages::ReadError);
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
  if (ACount != 0 && Write(ABuffer, ACount) != ACount)
    throw EWriteError(messages::WriteError);
}

int64_t TStream::CopyFrom(TStream& ASource, int64_t ACount) {
  if (ACount < 0)
    throw EArgumentOutOfRangeException("Negative byte count to copy");
  // Sized to the request, up to one chunk: ACount 100 allocates 100 bytes, and ACount 0 (the whole
  // source) allocates 64 KiB.
  std::vector<uint8_t> buffer(static_cast<size_t>(ACount == 0 ? CopyChunk : std::min(ACount, CopyChunk)));
  if (ACount == 0) {
    const int64_t size = ASource.GetSize();
    // A negative size means the source cannot report one, so it is read from its current position
    // until Read returns 0.
    if (size < 0) {
      int64_t copied = 0;
      while (const int64_t count = ASource.Read(buffer.data(), CopyChunk)) {
        WriteBuffer(buffer.data(), count);
        copied += count;
      }
      return copied;
    }
    // A known size copies the whole source from its start, whatever position it had before.
    ASource.SetPosition(0);
    ACount = size;
  }
  // For example, 150 KiB goes as 64, 64 and 22 KiB; ReadBuffer raises if the source ends early.
  for (int64_t left = ACount; left > 0;) {
    const int64_t count = std::min(left, CopyChunk);
    ASource.ReadBuffer(buffer.data(), count);
    WriteBuffer(buffer.data(), count);
    left -= count;
  }
  return ACount;
}

// The position is read first so that the seek to the end can be undone before returning.
int64_t TStream::GetSize() {
  const int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {
  throw EStreamError("The size of this stream cannot be changed");
}

// TCustomMemoryStream

int64_t TCustomMemoryStream::Read(void* ABuffer, int64_t ACount) {
  // A negative position, or one at or past the end, reads nothing rather than failing.
  if (FPosition < 0 || ACount <= 0 || FPosition >= FSize)
    return 0;
  const int64_t count = std::min(ACount, FSize - FPosition);
  std::memcpy(ABuffer, FMemory + FPosition, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TCustomMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  switch (AOrigin) {
  case TSeekOrigin::soBeginning:
    // Any offset is accepted, including a negative one; Read and Write then transfer nothing.
    FPosition = AOffset;
    break;
  case TSeekOrigin::soCurrent:
    FPosition = OffsetPosition(FPosition, AOffset);
    break;
  case TSeekOrigin::soEnd:
    FPosition = OffsetPosition(FSize, AOffset);
    break;
  }
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream& AStream) const {
  AStream.WriteBuffer(FMemory, FSize);
}

// TCustomMemoryStream::SaveToFile is defined with the writer it uses, in replacing_file_stream.cpp,
// so that the streams include nothing that stands above them.

void TCustomMemoryStream::SetPointer(uint8_t* AMemory, int64_t ASize) {
  FMemory = AMemory;
  FSize = ASize;
}

// TMemoryStream

TMemoryStream::TMemoryStream(TBytes AData) : FData(std::move(AData)) {
  SetPointer(FData.data(), static_cast<int64_t>(FData.size()));
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (FPosition < 0 || ACount <= 0)
    return 0;
  const int64_t end = OffsetPosition(FPosition, ACount);
  // The write ends past the current size, so the storage grows to exactly its end.
  if (end > GetSize()) {
    // resize grows the capacity geometrically, so appending stays linear overall.
    FData.resize(static_cast<size_t>(end));
    // The resize may have moved the storage, so the pointer is set again before the copy.
    SetPointer(FData.data(), end);
  }
  std::memcpy(FData.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
  FPosition = end;
  return ACount;
}

void TMemoryStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0)
    throw EArgumentOutOfRangeException("Negative stream size");
  FData.resize(static_cast<size_t>(ANewSize));
  SetPointer(FData.data(), ANewSize);
  // The position is pulled back within the new size when the stream shrinks.
  FPosition = std::min(FPosition, ANewSize);
}

void TMemoryStream::SetCapacity(int64_t ACapacity) {
  if (ACapacity <= GetCapacity())
    return;
  FData.reserve(static_cast<size_t>(ACapacity));
  // The reserve may move the storage; the size stays what it was.
  SetPointer(FData.data(), GetSize());
}

void TMemoryStream::Clear() {
  // Swapping with an empty vector releases the storage, which clear() would keep.
  TBytes().swap(FData);
  SetPointer(nullptr, 0);
  FPosition = 0;
}

void TMemoryStream::TakeBytes(TBytes&& ABytes) {
  FData = std::move(ABytes);
  SetPointer(FData.data(), static_cast<int64_t>(FData.size()));
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& AStream) {
  Clear();
  CopyFrom(AStream, 0);
  // CopyFrom leaves the position at the end, so it is moved back to the start for reading.
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& AFileName) {
  LoadFromStream(*MakeOwned<TFileStream>(AFileName, fmOpenRead | fmShareDenyWrite));
}

// TStringStream

std::string TStringStream::ReadString(int64_t ACount) {
  // The bytes left from the position, counting a negative position as 0. The count is clamped to
  // that, and the string is cut to what Read returns.
  const int64_t available = std::max<int64_t>(0, GetSize() - std::max<int64_t>(FPosition, 0));
  std::string text(static_cast<size_t>(std::clamp<int64_t>(ACount, 0, available)), '\0');
  text.resize(static_cast<size_t>(Read(text.data(), static_cast<int64_t>(text.size()))));
  return text;
}

// TFileStream

TFileStream::TFileStream(const std::string& AFileName, TFileMode AMode) : FFileName(AFileName) {
  // fmCreate must match in all its bits. It creates the file or truncates an existing one, with
  // mode 0666 narrowed by the process's creation mask.
  if ((AMode & fmCreate) == fmCreate) {
    FHandle = ::open(AFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0)
      throw EFCreateError(FileError("Cannot create file", AFileName, errno));
    return;
  }
  int flags;
  // The low four bits choose the access; any other value is refused as EINVAL.
  switch (AMode & 0x000F) {
  case fmOpenRead:
    flags = O_RDONLY;
    break;
  case fmOpenWrite:
    flags = O_WRONLY;
    break;
  case fmOpenReadWrite:
    flags = O_RDWR;
    break;
  default:
    throw EFOpenError(FileError("Cannot open file", AFileName, EINVAL));
  }
  FHandle = ::open(AFileName.c_str(), flags | O_CLOEXEC);
  if (FHandle < 0)
    throw EFOpenError(FileError("Cannot open file", AFileName, errno));
  // A directory opens for reading on POSIX but is no file to stream.
  struct stat status;
  // A constructor that throws gets no destructor call, so the descriptor is closed and reset here.
  if (::fstat(FHandle, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError(FileError("Cannot open file", AFileName, EISDIR));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0)
    ::close(FHandle);
}

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
  const TFileTransfer read = ReadWhole(FHandle, ABuffer, ACount);
  if (read.Error != 0)
    throw EReadError(FileError("Cannot read from file", FFileName, read.Error));
  return read.Count;
}

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
  const TFileTransfer written = WriteWhole(FHandle, ABuffer, ACount);
  if (written.Error != 0)
    throw EWriteError(FileError("Cannot write to file", FFileName, written.Error));
  return written.Count;
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  // Indexed by the order of TSeekOrigin: beginning, current, end.
  static constexpr int Whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  const off_t position = ::lseek(FHandle, AOffset, Whence[static_cast<int>(AOrigin)]);
  if (position < 0)
    throw EStreamError(FileError("Cannot seek in file", FFileName, errno));
  return position;
}

int64_t TFileStream::GetSize() {
  struct stat status;
  if (::fstat(FHandle, &status) != 0)
    throw EStreamError(FileError("Cannot get the size of file", FFileName, errno));
  // Taken from the descriptor, so it does not depend on the position.
  return status.st_size;
}

void TFileStream::SetSize(int64_t ANewSize) {
  if (::ftruncate(FHandle, ANewSize) != 0)
    throw EStreamError(FileError("Cannot resize file", FFileName, errno));
  // A position past the new end is moved back to it.
  if (GetPosition() > ANewSize)
    SetPosition(ANewSize);
}

} // namespace rtl
