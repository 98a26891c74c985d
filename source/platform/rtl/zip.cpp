/*
 * Reads and writes ZIP archives over a TStream, with stored or deflated entries and without Zip64
 * or split archives. Opening reads the end record and central directory into FHeaders. FEndOfData
 * is set to where the directory began, and each entry is found through its local header and
 * extracted whole into memory, checked against a size cap and its CRC. Adding writes each entry at
 * FEndOfData, over the old directory, and moves FEndOfData past it. Close then writes the
 * directory and end record there and cuts the stream off after them. Name lookups use a lowercase
 * index that is built lazily and dropped whenever the entry list may change.
 */
#include "rtl/zip.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include "rtl/date_time.h"
#include "rtl/ioutils.h"
#include "rtl/little_endian.h"
#include "rtl/replacing_file_stream.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "rtl/utf8.h"
#include "rtl/zlib_streams.h"

namespace rtl {

RTL_DEFINE_CLASS(TZipFile, "Rtl.Zip")

namespace {

// Record signatures and fixed record sizes of the ZIP format. Each record begins with its 32-bit
// signature, read and written little-endian like every other field here.
constexpr uint32_t LocalSignature = 0x04034B50;
constexpr uint32_t CentralSignature = 0x02014B50;
constexpr uint32_t EndSignature = 0x06054B50;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;
constexpr int64_t LocalHeaderSize = 30;
constexpr size_t CentralHeaderSize = 46;
constexpr int64_t EndRecordSize = 22;
constexpr int64_t Zip64LocatorSize = 20;
// The end record plus the longest comment it can carry.
constexpr int64_t EndSearchSize = EndRecordSize + 0xFFFF;
// 0xFFFF and 0xFFFFFFFF in a count, size or offset say "see the Zip64 record", so 32-bit values
// must stay below them.
constexpr int64_t Max32 = 0xFFFFFFFF;
// The end record's entry counts are 16-bit, and 0xFFFF in a count marks a Zip64 archive.
constexpr size_t MaxEntries = 0xFFFF;
// Name, extra field and comment lengths are stored in 16-bit fields.
constexpr size_t MaxField = 0xFFFF;
// Bits of the general-purpose flag word: an encrypted entry, sizes kept in a data descriptor after
// the data, and a UTF-8 name.
constexpr uint16_t FlagEncrypted = 0x0001;
constexpr uint16_t FlagDescriptor = 0x0008;
constexpr uint16_t FlagUtf8 = 0x0800;
// A data descriptor holds CRC, compressed size and uncompressed size in 12 bytes. The signature
// before them is optional, so it is not counted in DescriptorSize.
constexpr uint32_t DescriptorSignature = 0x08074B50;
constexpr int64_t DescriptorSize = 12;
// Version 2.0, host MS-DOS (0 in the high byte).
constexpr uint16_t Version20 = 20;
// The chunk size for copying sources into the archive and for comparing content: 1 MiB.
constexpr int64_t ZipCopyChunk = 1 << 20;

// Unicode code points for the bytes 0x80 to 0xFF of code page 437, indexed by the byte minus 0x80.
// Bytes below 0x80 are not looked up.
constexpr std::array<uint16_t, 128> Cp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Every structural inconsistency found while reading is reported through this function, with a
// short description appended to a common prefix.
[[noreturn]] void Corrupt(const char* AWhat) {
  throw EZipException(std::string("Corrupt zip archive: ") + AWhat);
}

[[noreturn]] void Zip64Refused() {
  throw EZipException("Zip64 archives are not supported");
}

[[noreturn]] void TooLarge() {
  throw EZipException("Zip archives are limited to 4 GiB and 65535 entries");
}

// Appends AValue to ABytes, little-endian.
void Put16(TBytes& ABytes, uint32_t AValue) {
  uint8_t bytes[2];
  StoreLE16(bytes, static_cast<uint16_t>(AValue));
  ABytes.insert(ABytes.end(), bytes, bytes + 2);
}

void Put32(TBytes& ABytes, uint32_t AValue) {
  uint8_t bytes[4];
  StoreLE32(bytes, AValue);
  ABytes.insert(ABytes.end(), bytes, bytes + 4);
}

void PutBytes(TBytes& ABytes, const TBytes& AValue) {
  ABytes.insert(ABytes.end(), AValue.begin(), AValue.end());
}

// Used for names that carry no UTF-8 flag and are not well-formed UTF-8. Each byte becomes exactly
// one code point, so such a name can always be turned into text.
std::string Cp437ToUtf8(const TBytes& ABytes) {
  std::string text;
  for (const uint8_t byte : ABytes)
    AppendUtf8(text, static_cast<char32_t>(byte < 0x80 ? byte : Cp437High[byte - 0x80]));
  return text;
}

// Builds the 30-byte local header followed by the name and extra field. WriteEntry calls it while
// the CRC and sizes are still zero, and patches them in later at offset 14.
TBytes LocalHeader(const TZipHeader& AHeader) {
  TBytes bytes;
  Put32(bytes, LocalSignature);
  Put16(bytes, AHeader.RequiredVersion);
  Put16(bytes, AHeader.Flag);
  Put16(bytes, AHeader.CompressionMethod);
  Put32(bytes, AHeader.ModifiedDateTime);
  Put32(bytes, AHeader.CRC32);
  Put32(bytes, AHeader.CompressedSize);
  Put32(bytes, AHeader.UncompressedSize);
  Put16(bytes, static_cast<uint32_t>(AHeader.FileName.size()));
  Put16(bytes, static_cast<uint32_t>(AHeader.ExtraField.size()));
  PutBytes(bytes, AHeader.FileName);
  PutBytes(bytes, AHeader.ExtraField);
  return bytes;
}

// The length checks come before any byte is appended, so a refused header leaves ABytes as it was.
void PutCentralRecord(TBytes& ABytes, const TZipHeader& AHeader) {
  if (AHeader.FileName.size() > MaxField || AHeader.ExtraField.size() > MaxField ||
      AHeader.FileComment.size() > MaxField)
    throw EZipException("A zip entry's name, extra field or comment is longer than 65535 bytes");
  Put32(ABytes, CentralSignature);
  Put16(ABytes, AHeader.MadeByVersion);
  Put16(ABytes, AHeader.RequiredVersion);
  Put16(ABytes, AHeader.Flag);
  Put16(ABytes, AHeader.CompressionMethod);
  Put32(ABytes, AHeader.ModifiedDateTime);
  Put32(ABytes, AHeader.CRC32);
  Put32(ABytes, AHeader.CompressedSize);
  Put32(ABytes, AHeader.UncompressedSize);
  Put16(ABytes, static_cast<uint32_t>(AHeader.FileName.size()));
  Put16(ABytes, static_cast<uint32_t>(AHeader.ExtraField.size()));
  Put16(ABytes, static_cast<uint32_t>(AHeader.FileComment.size()));
  Put16(ABytes, AHeader.DiskNumberStart);
  Put16(ABytes, AHeader.InternalAttributes);
  Put32(ABytes, AHeader.ExternalAttributes);
  Put32(ABytes, AHeader.LocalHeaderOffset);
  PutBytes(ABytes, AHeader.FileName);
  PutBytes(ABytes, AHeader.ExtraField);
  PutBytes(ABytes, AHeader.FileComment);
}

// Seeks first, because the archive stream's position is shared by every reader and writer in this
// file.
TBytes ReadArchiveBytes(TStream& AStream, int64_t AOffset, int64_t ACount) {
  TBytes bytes(static_cast<size_t>(ACount));
  AStream.SetPosition(AOffset);
  AStream.ReadBuffer(bytes.data(), ACount);
  return bytes;
}

// An entry's compressed bytes in the archive, read in place: inflating them can then neither run
// into the next entry nor need a copy of them all.
class TEntryDataStream : public TStream {
  RTL_CLASS(TEntryDataStream, TStream)
public:
  TEntryDataStream(TStream& AArchive, int64_t AStart, int64_t ASize)
      : FArchive(AArchive), FStart(AStart), FSize(ASize) {}
  // The count is clamped to what is left of the window. For example, FSize 100, FPosition 90 and
  // ACount 50 read 10 bytes, and a negative ACount reads nothing.
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t count = std::clamp<int64_t>(FSize - FPosition, 0, std::max<int64_t>(ACount, 0));
    if (count == 0)
      return 0;
    // Seeks the archive before every read, so other use of the archive's position between reads
    // cannot shift the window.
    FArchive.SetPosition(FStart + FPosition);
    const int64_t read = FArchive.Read(ABuffer, count);
    // A negative result from the archive is passed on but does not move the position back.
    FPosition += std::max<int64_t>(read, 0);
    return read;
  }
  int64_t Write(const void*, int64_t) override { throw EZipException("An entry's data cannot be written"); }
  // The result is clamped to the window: seeking past the end lands on FSize, and seeking before
  // the start lands on 0.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    const int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0
                         : AOrigin == TSeekOrigin::soCurrent ? FPosition
                                                             : FSize;
    FPosition = std::clamp<int64_t>(base + AOffset, 0, FSize);
    return FPosition;
  }
  int64_t GetSize() override { return FSize; }

private:
  // Not owned. The archive stream must outlive this view of it.
  TStream& FArchive;
  int64_t FStart, FSize;
  int64_t FPosition = 0;
};
RTL_DEFINE_CLASS(TEntryDataStream, "Rtl.Zip")

// The same over an archive in memory, whose bytes the decompressor then reads without a copy.
class TEntryMemoryStream : public TCustomMemoryStream {
  RTL_CLASS(TEntryMemoryStream, TCustomMemoryStream)
public:
  // Points into the archive's own buffer. The view is valid only while that buffer is neither
  // freed nor reallocated.
  TEntryMemoryStream(uint8_t* AData, int64_t ASize) { SetPointer(AData, ASize); }
  int64_t Write(const void*, int64_t) override { throw EZipException("An entry's data cannot be written"); }
};
RTL_DEFINE_CLASS(TEntryMemoryStream, "Rtl.Zip")

TOwned<TStream> EntryData(TStream& AArchive, int64_t AStart, int64_t ASize) {
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&AArchive))
    return TOwned<TStream>(New<TEntryMemoryStream>(memory->Memory() + AStart, ASize));
  return TOwned<TStream>(New<TEntryDataStream>(AArchive, AStart, ASize));
}

// Copies the source to the end, or as a stream of unknown size from its position, in chunks; a
// source of known size smaller than a chunk takes a buffer of its own size.
template <class TSink> void CopySource(TStream& ASource, TSink&& ASink) {
  // A negative size means the length is unknown, and the source is then read from wherever it
  // stands.
  const int64_t size = ASource.GetSize();
  if (size >= 0)
    ASource.SetPosition(0);
  // The buffer size is the source's size clamped to between 1 byte and one chunk. A 300-byte
  // source gets 300 bytes, an empty one gets 1 byte, and a 5 MiB one is copied in five 1 MiB
  // pieces.
  TBytes buffer(static_cast<size_t>(size >= 0 ? std::clamp<int64_t>(size, 1, ZipCopyChunk) : ZipCopyChunk));
  // The loop ends on the first read that returns 0.
  while (const int64_t count = ASource.Read(buffer.data(), static_cast<int64_t>(buffer.size())))
    ASink(buffer.data(), count);
}

// The cap new archives take; the largest legitimate entry is an 8192 x 8192 RGBA texture
// (256 MiB), and the cap leaves it room.
std::atomic<int64_t> DefaultMaxEntrySize{int64_t{512} << 20};

} // namespace

int64_t GetMaxZipEntrySize() {
  return DefaultMaxEntrySize.load();
}

// Negative values are stored as 0, a cap that refuses every entry whose declared size is above
// zero.
void SetMaxZipEntrySize(int64_t AValue) {
  DefaultMaxEntrySize.store(std::max<int64_t>(AValue, 0));
}

TZipFile::~TZipFile() {
  // Destroyed by an exception on its way, an archive written to a file name is dropped unfinished:
  // the file stays as it was rather than being replaced by whatever was added until the failure.
  if (FReplacing && std::uncaught_exceptions() > FUncaught) {
    // Reset drops the replacing stream without Commit.
    Reset();
    return;
  }
  try {
    Close();
  } catch (...) {
    // Destructors cannot report; callers that must know call Close() themselves.
  }
}

void TZipFile::Open(TStream* AStream, TZipMode AMode) {
  // Closing first finishes any archive already open, writing its directory if it changed.
  Close();
  if (!AStream)
    throw EArgumentNilException("A zip archive needs a stream");
  if (AMode == TZipMode::zmClosed)
    throw EArgumentException("A zip archive cannot be opened in the closed mode");
  FStream = AStream;
  try {
    // A new archive in zmWrite, or an empty stream in zmReadWrite, reads nothing: FEndOfData stays
    // 0 from Reset, so entries overwrite the stream from its start. FChanged makes Close write a
    // directory even when nothing is added. For example, zmWrite over a 1000-byte stream with
    // nothing added ends as a 22-byte empty archive.
    if (AMode == TZipMode::zmWrite || (AMode == TZipMode::zmReadWrite && AStream->GetSize() == 0))
      FChanged = true;
    else
      ReadDirectory();
  } catch (...) {
    // Any failure leaves the object closed, and FMode is set only after success. The caller's
    // stream is not owned here.
    Reset();
    throw;
  }
  FMode = AMode;
}

void TZipFile::Open(const std::string& AFileName, TZipMode AMode) {
  Close();
  if (AMode == TZipMode::zmRead) {
    TOwned<TStream> stream(New<TFileStream>(AFileName, fmOpenRead | fmShareDenyWrite));
    // Ownership moves into FOwnedStream only after Open, because Open calls Close and then Reset,
    // which would destroy a stream stored there earlier. If Open throws, the local owner closes
    // the file.
    Open(stream.get(), AMode);
    FOwnedStream = std::move(stream);
    return;
  }
  // The writing modes work on a sibling copy that Close puts in place of the file, so a failure
  // part-way (a full disk, a crash) never leaves a cut-off archive behind.
  TOwned<TReplacingFileStream> stream = MakeOwned<TReplacingFileStream>(AFileName);
  // zmReadWrite copies the existing archive into the sibling first, so its entries are read from
  // the copy and new ones are appended to it.
  if (AMode == TZipMode::zmReadWrite && TFile::Exists(AFileName)) {
    TFileStream existing(AFileName, fmOpenRead | fmShareDenyWrite);
    stream->CopyFrom(existing, 0);
  }
  Open(stream.get(), AMode);
  FReplacing = stream.get();
  FOwnedStream = std::move(stream);
  // Recorded last, so the destructor compares against the exception count at the moment opening
  // succeeded.
  FUncaught = std::uncaught_exceptions();
}

void TZipFile::Close() {
  if (FMode == TZipMode::zmClosed)
    return;
  // The archive is closed even when writing the directory or committing throws. In that case Reset
  // drops the replacing stream uncommitted.
  const TScopeExit reset([this] { Reset(); });
  // In read mode, or with nothing changed, nothing is written, and a file opened in zmReadWrite is
  // never replaced.
  if (FMode != TZipMode::zmRead && FChanged) {
    WriteDirectory();
    if (FReplacing)
      FReplacing->Commit();
  }
}

// Closes without writing the directory. For a file name this leaves the file as it was, because
// the replacing stream is never committed.
void TZipFile::Abandon() noexcept {
  Reset();
}

// Destroys the owned stream, if there is one, and returns every field to the closed state, so the
// next Open starts clean.
void TZipFile::Reset() {
  FStream = nullptr;
  FReplacing = nullptr;
  FOwnedStream.reset();
  FMode = TZipMode::zmClosed;
  FHeaders.clear();
  FComment.clear();
  FEndOfData = 0;
  FChanged = false;
  FNameIndex.clear();
  FNameIndexBuilt = false;
}

void TZipFile::RequireOpen() const {
  if (FMode == TZipMode::zmClosed)
    throw EZipException("The zip archive is not open");
}

void TZipFile::RequireWritable() const {
  if (FMode != TZipMode::zmWrite && FMode != TZipMode::zmReadWrite)
    throw EZipException("The zip archive is not open for writing");
}

// Reading the directory

void TZipFile::ReadDirectory() {
  int64_t offset, size;
  uint16_t entries;
  ReadEndRecord(offset, size, entries);
  ParseDirectory(ReadArchiveBytes(*FStream, offset, size), offset, entries);
  // New entries are written from the old directory's offset onward, and Close writes the directory
  // again after them. The cast fits because ReadEndRecord refused an offset of Max32 or more.
  FEndOfData = static_cast<uint32_t>(offset);
}

void TZipFile::ReadEndRecord(int64_t& ADirectoryOffset, int64_t& ADirectorySize, uint16_t& AEntries) {
  const int64_t streamSize = FStream->GetSize();
  if (streamSize < EndRecordSize)
    throw EZipException("The stream is not a zip archive");
  // Only the last 65557 bytes can hold the end record. A 100-byte stream is read whole, and the
  // scan starts at offset 78.
  const int64_t tailStart = streamSize - std::min(streamSize, EndSearchSize);
  const TBytes tail = ReadArchiveBytes(*FStream, tailStart, streamSize - tailStart);
  // The last signature whose record and comment fit is the end record.
  int64_t at = static_cast<int64_t>(tail.size()) - EndRecordSize;
  for (; at >= 0; --at) {
    const uint8_t* p = tail.data() + at;
    // The comment length sits at offset 20 and must fit inside the tail. A record starting 30
    // bytes before the end, with a comment length of 10, is accepted, because 30 = 22 + 8 would
    // fail but 22 + 10 - 2 leaves room only when the comment fits. Signatures whose claimed
    // comment runs past the end are passed over.
    if (LoadLE32(p) == EndSignature && at + EndRecordSize + LoadLE16(p + 20) <= static_cast<int64_t>(tail.size()))
      break;
  }
  if (at < 0)
    throw EZipException("The stream is not a zip archive");
  const uint8_t* record = tail.data() + at;
  const int64_t recordOffset = tailStart + at;
  // Offset 10 holds the total entry count, 12 the directory size, and 16 the directory offset.
  AEntries = LoadLE16(record + 10);
  ADirectorySize = LoadLE32(record + 12);
  ADirectoryOffset = LoadLE32(record + 16);
  // A Zip64 locator would sit immediately before the end record.
  const bool locator = at >= Zip64LocatorSize && LoadLE32(record - Zip64LocatorSize) == Zip64LocatorSignature;
  if (locator || AEntries == MaxEntries || ADirectorySize == Max32 || ADirectoryOffset == Max32)
    Zip64Refused();
  // Offsets 4 and 6 hold this disk's number and the directory's disk, and offset 8 holds the
  // entries on this disk. A single-volume archive has zeros and matching counts.
  if (LoadLE16(record + 4) != 0 || LoadLE16(record + 6) != 0 || LoadLE16(record + 8) != AEntries)
    throw EZipException("Split zip archives are not supported");
  // The directory must end at or before the end record. An offset of 1000 with a size of 200 and
  // the record at 1150 is refused.
  if (ADirectoryOffset + ADirectorySize > recordOffset)
    Corrupt("the directory lies outside the archive");
  FComment.assign(record + EndRecordSize, record + EndRecordSize + LoadLE16(record + 20));
}

void TZipFile::ParseDirectory(const TBytes& ABytes, int64_t ADirectoryOffset, uint16_t AEntries) {
  size_t at = 0;
  // Records are read one after another, each advancing `at` by its full length. `at` never passes
  // ABytes.size(), so the subtraction on the next check cannot wrap.
  for (int i = 0; i < AEntries; ++i) {
    const uint8_t* p = ABytes.data() + at;
    if (ABytes.size() - at < CentralHeaderSize || LoadLE32(p) != CentralSignature)
      Corrupt("a directory record is missing");
    // The name, extra field and comment lengths are at offsets 28, 30 and 32.
    const size_t nameLength = LoadLE16(p + 28), extraLength = LoadLE16(p + 30), commentLength = LoadLE16(p + 32);
    const size_t recordSize = CentralHeaderSize + nameLength + extraLength + commentLength;
    if (ABytes.size() - at < recordSize)
      Corrupt("a directory record runs past the directory");
    TZipHeader header;
    header.MadeByVersion = LoadLE16(p + 4);
    header.RequiredVersion = LoadLE16(p + 6);
    header.Flag = LoadLE16(p + 8);
    header.CompressionMethod = LoadLE16(p + 10);
    header.ModifiedDateTime = LoadLE32(p + 12);
    header.CRC32 = LoadLE32(p + 16);
    header.CompressedSize = LoadLE32(p + 20);
    header.UncompressedSize = LoadLE32(p + 24);
    header.DiskNumberStart = LoadLE16(p + 34);
    header.InternalAttributes = LoadLE16(p + 36);
    header.ExternalAttributes = LoadLE32(p + 38);
    header.LocalHeaderOffset = LoadLE32(p + 42);
    const uint8_t* name = p + CentralHeaderSize;
    header.FileName.assign(name, name + nameLength);
    header.ExtraField.assign(name + nameLength, name + nameLength + extraLength);
    header.FileComment.assign(name + nameLength + extraLength, name + recordSize - CentralHeaderSize);
    // Any field at its all-ones value means the real value is in a Zip64 extra field, which is not
    // read.
    if (header.CompressedSize == Max32 || header.UncompressedSize == Max32 ||
        header.LocalHeaderOffset == Max32 || header.DiskNumberStart == MaxEntries)
      Zip64Refused();
    // Only the local header's fixed part is checked here. DataOffset checks the data when the
    // entry is read.
    if (header.LocalHeaderOffset + LocalHeaderSize > ADirectoryOffset)
      Corrupt("an entry lies outside the data");
    FHeaders.push_back(std::move(header));
    at += recordSize;
  }
}

// The layout check

bool TZipFile::IsLaidOutWhole() {
  RequireOpen();
  // The directory and end record as Close writes them, field for field from what was read, are
  // the stream's bytes from the end of the data to its end: so the directory begins at its offset,
  // contains nothing else, and the end record and its comment end the stream.
  const TBytes directory = DirectoryBytes();
  const auto directorySize = static_cast<int64_t>(directory.size());
  if (int64_t{FEndOfData} + directorySize != FStream->GetSize() ||
      ReadArchiveBytes(*FStream, FEndOfData, directorySize) != directory)
    return false;
  // The directory entries are sorted by where their local headers start, so the walk below meets
  // them in order.
  std::vector<const TZipHeader*> named;
  for (const TZipHeader& header : FHeaders)
    named.push_back(&header);
  std::sort(named.begin(), named.end(), [](const TZipHeader* A, const TZipHeader* B) {
    return A->LocalHeaderOffset < B->LocalHeaderOffset;
  });
  size_t next = 0;
  int64_t at = 0;
  // Walks the data region from 0, header by header. Local headers with no directory entry are
  // allowed and skipped by their own compressed size.
  while (at < FEndOfData) {
    if (at + LocalHeaderSize > FEndOfData)
      return false;
    const TBytes local = ReadArchiveBytes(*FStream, at, LocalHeaderSize);
    if (LoadLE32(local.data()) != LocalSignature)
      return false;
    // An entry whose offset is not the start of a header, or a second entry at the same offset, is
    // never matched. That leaves `next` short of named.size(), so the result is false.
    const TZipHeader* header =
        next < named.size() && named[next]->LocalHeaderOffset == at ? named[next++] : nullptr;
    const uint16_t flag = LoadLE16(local.data() + 6);
    const uint32_t crc = LoadLE32(local.data() + 14), compressed = LoadLE32(local.data() + 18),
                   size = LoadLE32(local.data() + 22);
    // Skips the fixed header, then the name and extra field, whose lengths are at offsets 26 and
    // 28.
    at += LocalHeaderSize + LoadLE16(local.data() + 26) + LoadLE16(local.data() + 28);
    if (flag & FlagDescriptor) {
      // The sizes follow the data (a writer that could not seek back): only the directory says
      // where the data ends, and the descriptor after it must repeat the directory's values.
      if (!header || at + header->CompressedSize + DescriptorSize > FEndOfData)
        return false;
      at += header->CompressedSize;
      // Reads up to 16 bytes. With 16 bytes available and a descriptor signature first, the three
      // values follow it. Otherwise they start at once, and only 12 bytes are consumed.
      TBytes descriptor = ReadArchiveBytes(*FStream, at, std::min<int64_t>(DescriptorSize + 4, FEndOfData - at));
      size_t fields = 0;
      if (descriptor.size() == DescriptorSize + 4 && LoadLE32(descriptor.data()) == DescriptorSignature)
        fields = 4;
      const uint8_t* p = descriptor.data() + fields;
      if (LoadLE32(p) != header->CRC32 || LoadLE32(p + 4) != header->CompressedSize ||
          LoadLE32(p + 8) != header->UncompressedSize)
        return false;
      at += DescriptorSize + static_cast<int64_t>(fields);
    } else {
      // The local header's CRC and sizes must match its directory entry when there is one.
      if (header && (crc != header->CRC32 || compressed != header->CompressedSize || size != header->UncompressedSize))
        return false;
      at += compressed;
    }
  }
  // True only when the walk lands exactly on the directory and has met every directory entry.
  return at == FEndOfData && next == named.size();
}

// Names and lookups

const TZipHeader& TZipFile::GetFileInfo(int AIndex) const {
  if (AIndex < 0 || AIndex >= GetFileCount())
    throw EArgumentOutOfRangeException(Format(messages::ListIndexError, AIndex));
  return FHeaders[static_cast<size_t>(AIndex)];
}

// Names without the UTF-8 flag are kept as they are when they already form well-formed UTF-8,
// which includes every ASCII name. Any other name is converted from code page 437.
std::string TZipFile::GetFileName(int AIndex) const {
  const TZipHeader& header = GetFileInfo(AIndex);
  if ((header.Flag & FlagUtf8) || IsWellFormedUtf8(std::string_view(reinterpret_cast<const char*>(header.FileName.data()), header.FileName.size())))
    return std::string(header.FileName.begin(), header.FileName.end());
  return Cp437ToUtf8(header.FileName);
}

std::vector<std::string> TZipFile::GetFileNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < GetFileCount(); ++i)
    names.push_back(GetFileName(i));
  return names;
}

// Const, yet it fills the index, so lookups on a const archive build it on first use. Keys are
// lowercased names, which makes lookup case-insensitive.
void TZipFile::BuildNameIndex() const {
  FNameIndex.clear();
  FNameIndex.reserve(FHeaders.size());
  // emplace keeps the first entry of a name that occurs twice.
  for (int i = 0; i < GetFileCount(); ++i)
    FNameIndex.emplace(LowerCase(GetFileName(i)), i);
  FNameIndexBuilt = true;
}

// Returns -1 for an absent name. Add and CentralDirectory clear FNameIndexBuilt, so the next
// lookup sees their changes.
int TZipFile::IndexOf(const std::string& AName) const {
  if (!FNameIndexBuilt)
    BuildNameIndex();
  const auto it = FNameIndex.find(LowerCase(AName));
  return it == FNameIndex.end() ? -1 : it->second;
}

int TZipFile::RequireIndex(const std::string& AName) const {
  const int index = IndexOf(AName);
  if (index < 0)
    throw EZipException(Format("The zip archive has no entry '%s'", AName));
  return index;
}

// Reading entries

int64_t TZipFile::DataOffset(const TZipHeader& AHeader, TZipHeader* ALocalHeader) {
  // Entry data must lie before the directory region as well as inside the stream.
  const int64_t limit = std::min<int64_t>(FEndOfData, FStream->GetSize());
  const int64_t offset = AHeader.LocalHeaderOffset;
  if (offset + LocalHeaderSize > limit)
    Corrupt("a local header lies outside the data");
  const TBytes local = ReadArchiveBytes(*FStream, offset, LocalHeaderSize);
  if (LoadLE32(local.data()) != LocalSignature)
    Corrupt("a local header signature is wrong");
  // The local name and extra field can differ in length from the directory's copies, so the data
  // start is computed from the local header.
  const int64_t nameLength = LoadLE16(local.data() + 26), extraLength = LoadLE16(local.data() + 28);
  const int64_t dataStart = offset + LocalHeaderSize + nameLength + extraLength;
  if (dataStart + AHeader.CompressedSize > limit)
    Corrupt("an entry's data runs past the end of the data");
  // The local copy keeps the directory's CRC and sizes, which are reliable even when the local
  // header's sizes are zero because a descriptor follows the data.
  if (ALocalHeader) {
    *ALocalHeader = AHeader;
    ALocalHeader->RequiredVersion = LoadLE16(local.data() + 4);
    ALocalHeader->Flag = LoadLE16(local.data() + 6);
    ALocalHeader->CompressionMethod = LoadLE16(local.data() + 8);
    ALocalHeader->ModifiedDateTime = LoadLE32(local.data() + 10);
    const TBytes fields = ReadArchiveBytes(*FStream, offset + LocalHeaderSize, nameLength + extraLength);
    ALocalHeader->FileName.assign(fields.begin(), fields.begin() + nameLength);
    ALocalHeader->ExtraField.assign(fields.begin() + nameLength, fields.end());
  }
  return dataStart;
}

TBytes TZipFile::Extract(int AIndex, TZipHeader* ALocalHeader) {
  RequireOpen();
  const TZipHeader& header = GetFileInfo(AIndex);
  if (header.Flag & FlagEncrypted)
    throw EZipException("Encrypted zip entries are not supported");
  const uint16_t method = header.CompressionMethod;
  if (method != uint16_t(TZipCompression::zcStored) && method != uint16_t(TZipCompression::zcDeflate))
    throw EZipException(Format("unsupported compression method %d", method));
  // The directory declares the entry's size: one beyond the cap is refused before anything is
  // read or inflated, and inflating stops one byte past the declared size.
  const int64_t declared = std::max<int64_t>(
      header.UncompressedSize, method == uint16_t(TZipCompression::zcStored) ? header.CompressedSize : 0);
  if (declared > FMaxEntrySize)
    throw EZipException(Format("Zip entry '%s' of %d bytes exceeds %s",
                               {GetFileName(AIndex), declared,
                                SizeLimitText(FMaxEntrySize, "a zip entry", "rtl::SetMaxZipEntrySize")}));
  // Local header and data bounds are checked before any allocation for the content.
  const int64_t dataStart = DataOffset(header, ALocalHeader);
  TBytes content;
  try {
    if (method == uint16_t(TZipCompression::zcDeflate)) {
      // The declared size is within the cap: the entry inflates into one buffer of that size, from
      // the archive as its compressed bytes are read, so they are never kept whole beside it.
      const TOwned<TStream> data = EntryData(*FStream, dataStart, header.CompressedSize);
      content = ZDecompressDeclared(*data, ZRawDeflate, header.UncompressedSize);
    } else {
      content = ReadArchiveBytes(*FStream, dataStart, header.CompressedSize);
    }
  } catch (const EZLibError& error) {
    throw EZipException(Format("Corrupt data in zip entry '%s': %s", GetFileName(AIndex), error.Message()));
  } catch (const std::bad_alloc&) {
    throw EZipException(
        Format("Zip entry '%s' of %d bytes does not fit in memory", {GetFileName(AIndex), declared}));
  }
  // The size check comes before the CRC, so a stored entry with mismatched sizes is reported as
  // corrupt rather than as a CRC mismatch.
  if (content.size() != header.UncompressedSize)
    Corrupt("an entry's size differs from its directory record");
  if (Crc32(0, content) != header.CRC32)
    throw EZipException(Format("CRC mismatch in zip entry '%s'", GetFileName(AIndex)));
  return content;
}

void TZipFile::Read(int AIndex, TBytes& ABytes) {
  // ABytes is assigned only after extraction succeeded, so on failure it keeps its old value.
  ABytes = Extract(AIndex, nullptr);
}

void TZipFile::Read(const std::string& AName, TBytes& ABytes) {
  Read(RequireIndex(AName), ABytes);
}

// Both outputs are set only once extraction succeeded. The stream owns the extracted bytes.
void TZipFile::Read(int AIndex, TOwned<TStream>& AStream, TZipHeader& ALocalHeader) {
  TZipHeader local;
  TBytes content = Extract(AIndex, &local);
  AStream.reset(New<TBytesStream>(std::move(content)));
  ALocalHeader = std::move(local);
}

void TZipFile::Read(const std::string& AName, TBytes& ABytes, TZipHeader& ALocalHeader) {
  TZipHeader local;
  ABytes = Extract(RequireIndex(AName), &local);
  ALocalHeader = std::move(local);
}

void TZipFile::Read(const std::string& AName, TOwned<TStream>& AStream, TZipHeader& ALocalHeader) {
  Read(RequireIndex(AName), AStream, ALocalHeader);
}

// Compares without inflating the whole entry into memory. Both sides are read chunk by chunk and
// compared as they go, and the entry's CRC must match as well.
bool TZipFile::ContentEquals(int AIndex, TStream& AData) {
  RequireOpen();
  const TZipHeader& header = GetFileInfo(AIndex);
  const uint16_t method = header.CompressionMethod;
  // Cheap refusals come first: encryption, a size that differs from the entry's, an unreadable
  // method, or a stored entry whose two sizes differ.
  if ((header.Flag & FlagEncrypted) || AData.GetSize() != int64_t{header.UncompressedSize} ||
      (method != uint16_t(TZipCompression::zcStored) && method != uint16_t(TZipCompression::zcDeflate)) ||
      (method == uint16_t(TZipCompression::zcStored) && header.CompressedSize != header.UncompressedSize))
    return false;
  try {
    const int64_t dataStart = DataOffset(header, nullptr);
    TOwned<TStream> data = EntryData(*FStream, dataStart, header.CompressedSize);
    // Keeps the decompressor alive for the loop without a heap allocation. Stored entries are read
    // straight from the data window.
    std::optional<TZDecompressionStream> inflated;
    TStream* content = data.get();
    if (method == uint16_t(TZipCompression::zcDeflate))
      content = &inflated.emplace(data.get(), ZRawDeflate);
    const auto chunk = static_cast<size_t>(std::clamp<int64_t>(header.UncompressedSize, 1, ZipCopyChunk));
    TBytes ours(chunk), stored(chunk);
    // Compares from the start of AData and leaves it positioned after the compared bytes.
    AData.SetPosition(0);
    uint32_t crc = 0;
    // For an empty entry the loop does not run, and the result is a comparison of CRC 0 with the
    // directory's CRC.
    for (int64_t left = header.UncompressedSize; left > 0;) {
      const int64_t piece = std::min(left, ZipCopyChunk);
      AData.ReadBuffer(ours.data(), piece);
      content->ReadBuffer(stored.data(), piece);
      if (std::memcmp(ours.data(), stored.data(), static_cast<size_t>(piece)) != 0)
        return false;
      crc = Crc32(crc, stored.data(), static_cast<size_t>(piece));
      left -= piece;
    }
    return crc == header.CRC32;
  } catch (const Exception&) {
    // Bytes that cannot be read back as the entry have no equal content.
    return false;
  }
}

// Writing

void TZipFile::Add(TStream* AStream, const std::string& AArchiveFileName, TZipCompression ACompression) {
  // Every check below comes before anything is written, so a refused Add leaves the archive
  // unchanged.
  RequireWritable();
  if (!AStream)
    throw EArgumentNilException("No stream to add to the zip archive");
  if (AArchiveFileName.size() > MaxField)
    throw EZipException("A zip entry's name is longer than 65535 bytes");
  // Refuses once 65534 entries exist, so the total always stays below DirectoryBytes' limit of
  // 65535.
  if (FHeaders.size() >= MaxEntries - 1)
    TooLarge();
  TZipHeader header;
  header.MadeByVersion = Version20;
  header.RequiredVersion = Version20;
  header.Flag = FlagUtf8;
  header.CompressionMethod = static_cast<uint16_t>(ACompression);
  header.ModifiedDateTime = DateTimeToDosDateTime(TDateTime::Now());
  header.LocalHeaderOffset = FEndOfData;
  header.FileName.assign(AArchiveFileName.begin(), AArchiveFileName.end());
  // Writing starts over the old directory, so Close must rewrite it even when this entry fails.
  FChanged = true;
  WriteEntry(*AStream, header);
  // The header joins the directory only after its entry was fully written. A failed entry is
  // overwritten by the next one or by the directory.
  FHeaders.push_back(std::move(header));
  FNameIndexBuilt = false;
}

void TZipFile::Add(const TBytes& ABytes, const std::string& AArchiveFileName, TZipCompression ACompression) {
  TBytesStream stream(ABytes);
  Add(&stream, AArchiveFileName, ACompression);
}

void TZipFile::Add(const std::string& AFileName, const std::string& AArchiveFileName,
                   TZipCompression ACompression) {
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyWrite);
  // An empty archive name falls back to the file's name without its directory part.
  Add(&stream, AArchiveFileName.empty() ? TPath::GetFileName(AFileName) : AArchiveFileName, ACompression);
}

// Writes the local header with zero CRC and sizes, the data, then patches CRC and sizes in, so no
// data descriptor is needed. FEndOfData moves only when all of it succeeded.
void TZipFile::WriteEntry(TStream& ASource, TZipHeader& AHeader) {
  const int64_t start = FEndOfData;
  const TBytes local = LocalHeader(AHeader);
  // A source of 4 GiB or more cannot fit the entry's 32-bit sizes: refused before anything is written.
  if (ASource.GetSize() >= Max32)
    TooLarge();
  ReserveEntry(start + static_cast<int64_t>(local.size()), ASource.GetSize());
  FStream->SetPosition(start);
  FStream->WriteBuffer(local.data(), static_cast<int64_t>(local.size()));
  const int64_t dataStart = FStream->GetPosition();
  uint32_t crc = 0;
  int64_t size = 0;
  // Accumulates the CRC and uncompressed size of the source bytes before they are stored or
  // compressed. It stops once the size reaches 4 GiB.
  auto account = [&](const uint8_t* AData, int64_t ACount) {
    crc = Crc32(crc, AData, static_cast<size_t>(ACount));
    size += ACount;
    if (size >= Max32)
      TooLarge();
  };
  if (AHeader.CompressionMethod == uint16_t(TZipCompression::zcStored)) {
    CopySource(ASource, [&](const uint8_t* AData, int64_t ACount) {
      account(AData, ACount);
      FStream->WriteBuffer(AData, ACount);
    });
  } else {
    TZCompressionStream compressor(FStream, TZCompressionLevel::clDefault, ZRawDeflate);
    CopySource(ASource, [&](const uint8_t* AData, int64_t ACount) {
      account(AData, ACount);
      compressor.WriteBuffer(AData, ACount);
    });
    // Flushes the compressor's remaining output into FStream, so the position read next is the
    // true end of the data.
    compressor.Finish();
  }
  const int64_t dataEnd = FStream->GetPosition();
  if (dataEnd >= Max32)
    TooLarge();
  AHeader.CRC32 = crc;
  AHeader.CompressedSize = static_cast<uint32_t>(dataEnd - dataStart);
  AHeader.UncompressedSize = static_cast<uint32_t>(size);
  TBytes patch;
  Put32(patch, AHeader.CRC32);
  Put32(patch, AHeader.CompressedSize);
  Put32(patch, AHeader.UncompressedSize);
  // The CRC field begins 14 bytes into the local header: 4 for the signature, 2 each for version,
  // flag and method, and 4 for the time. The three 32-bit values are written contiguously from
  // there.
  FStream->SetPosition(start + 14);
  FStream->WriteBuffer(patch.data(), static_cast<int64_t>(patch.size()));
  // The stream is left positioned inside the header. Later writes seek to FEndOfData first.
  FEndOfData = static_cast<uint32_t>(dataEnd);
}

// An archive in memory takes room for a source of known size before the entry is written: grown
// by doubling as the entry's data arrives, it would keep its old and its new buffer at once, the
// size of a large entry twice over. Deflate outgrows its input by at most 5 bytes per 16 KiB block.
void TZipFile::ReserveEntry(int64_t ADataStart, int64_t ASourceSize) {
  // Only an archive in memory with a known source size is reserved for.
  auto* memory = dynamic_cast<TMemoryStream*>(FStream);
  if (!memory || ASourceSize < 0)
    return;
  // A data start of 100 and a 1 MiB source need 100 + 1048576 + 1024 + 64 = 1049764 bytes. A
  // capacity of 800000 then grows to max(1049764, 1600000) = 1600000.
  const int64_t needed = ADataStart + ASourceSize + ASourceSize / 1024 + 64;
  if (needed > memory->GetCapacity())
    memory->SetCapacity(std::max(needed, 2 * memory->GetCapacity()));
}

void TZipFile::WriteDirectory() {
  // The bytes are built before anything is written, so a limit that is exceeded throws with the
  // stream untouched.
  const TBytes bytes = DirectoryBytes();
  FStream->SetPosition(FEndOfData);
  FStream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  const int64_t end = FStream->GetPosition();
  // Truncates, so the tail of an old directory or of earlier longer content is not left after the
  // new end record.
  if (FStream->GetSize() > end)
    FStream->SetSize(end);
}

// Also used by IsLaidOutWhole, which compares these bytes with the stream's, so both must come
// from this same function.
TBytes TZipFile::DirectoryBytes() const {
  RequireOpen();
  TBytes bytes;
  for (const TZipHeader& header : FHeaders)
    PutCentralRecord(bytes, header);
  const auto directorySize = static_cast<int64_t>(bytes.size());
  // Both checks apply to the finished directory. An end offset of 4 GiB or more could not be
  // recorded in the 32-bit fields, and the values Max32 and MaxEntries themselves would read as
  // Zip64.
  if (FHeaders.size() >= MaxEntries || FEndOfData + directorySize >= Max32)
    TooLarge();
  if (FComment.size() > MaxField)
    throw EZipException("The zip archive's comment is longer than 65535 bytes");
  Put32(bytes, EndSignature);
  // Both disk numbers are 0, and the entry count is written twice, once for this disk and once in
  // total. Two entries named with 5 and 7 bytes make a 104-byte directory, followed by the 22-byte
  // record and the comment.
  Put16(bytes, 0);
  Put16(bytes, 0);
  Put16(bytes, static_cast<uint32_t>(FHeaders.size()));
  Put16(bytes, static_cast<uint32_t>(FHeaders.size()));
  Put32(bytes, static_cast<uint32_t>(directorySize));
  Put32(bytes, FEndOfData);
  Put16(bytes, static_cast<uint32_t>(FComment.size()));
  PutBytes(bytes, FComment);
  return bytes;
}

// In-place editing

std::vector<TZipHeader>& TZipFile::CentralDirectory() {
  FChanged = true;
  // The caller may rename, remove or reorder entries.
  FNameIndexBuilt = false;
  return FHeaders;
}

// Close writes the directory at this offset and cuts the stream off after it, and the next Add
// writes its entry from here.
void TZipFile::SetEndOfData(uint32_t AValue) {
  FEndOfData = AValue;
  FChanged = true;
}

} // namespace rtl
