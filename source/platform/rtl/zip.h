#pragma once
// Zip archives on zlib: reading entries stored or deflated, adding entries at the end of the data,
// and the access to the central directory that removing an entry in place needs. Offsets and
// sizes are 32-bit; Zip64, encryption and split archives are refused.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace rtl {

class TReplacingFileStream;

RTL_DECLARE_EXCEPTION(EZipException, Exception);

enum class TZipMode { zmClosed = 0, zmRead = 1, zmReadWrite = 2, zmWrite = 3 };
enum class TZipCompression : uint16_t { zcStored = 0, zcDeflate = 8 };

// One record of the central directory, field for field. The name, extra field and comment are
// the raw bytes of the archive.
struct TZipHeader {
  uint16_t MadeByVersion = 0;
  uint16_t RequiredVersion = 0;
  uint16_t Flag = 0;
  uint16_t CompressionMethod = 0;
  uint32_t ModifiedDateTime = 0;
  uint32_t CRC32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalAttributes = 0;
  uint32_t ExternalAttributes = 0;
  uint32_t LocalHeaderOffset = 0;
  TBytes FileName;
  TBytes ExtraField;
  TBytes FileComment;
};

// The size cap of one entry's content for archives made from now on (512 MiB unless set; values
// below 0 count as 0). An entry declaring more is refused before it is read or inflated, naming
// the cap and this setter; an archive's own cap is set with TZipFile::SetMaxEntrySize.
int64_t GetMaxZipEntrySize();
void SetMaxZipEntrySize(int64_t AValue);

class TZipFile : public TObject {
  RTL_CLASS(TZipFile, TObject)
public:
  TZipFile() = default;
  // Closes the archive; errors are lost, so callers that must know call Close() first.
  ~TZipFile() override;

  // Opens an archive on AStream, which stays the caller's. Read and read-write modes read the
  // directory of a non-empty stream and raise when it is not a zip archive; an empty stream is an
  // empty archive in read-write mode and raises in read mode. Write mode starts an empty archive
  // at position 0. An archive already open is closed first.
  void Open(TStream* AStream, TZipMode AMode);
  // As above on a file: read-write mode creates the file when it is missing, write mode creates
  // or empties it. The writing modes work on a sibling temporary (read-write mode on a copy of the
  // file) that only a successful Close puts in place of the file; an archive left unchanged, or
  // destroyed by an exception on its way, leaves the file as it was.
  void Open(const std::string& AFileName, TZipMode AMode);
  // In the write modes, when anything changed, writes the directory and end record at the end of
  // the data and cuts the stream after them. Then the archive is closed.
  void Close();
  // Closes the archive without writing anything: a change being undone leaves the stream to the
  // undo, which a directory written now would only make read whole half-way.
  void Abandon() noexcept;

  TZipMode GetMode() const { return FMode; }
  // Whether Close writes the directory: an entry was added or the directory edited since the open.
  bool HasChanges() const { return FMode != TZipMode::zmClosed && FMode != TZipMode::zmRead && FChanged; }
  int GetFileCount() const { return static_cast<int>(FHeaders.size()); }
  // Entry names in archive order, as UTF-8.
  std::vector<std::string> GetFileNames() const;
  const TZipHeader& GetFileInfo(int AIndex) const;
  // The entry's name as UTF-8: flag bit 11 or valid UTF-8 is taken as it is, anything else is
  // code page 437.
  std::string GetFileName(int AIndex) const;
  // The first entry whose name equals AName ignoring ASCII case, or -1. The first lookup after
  // the directory changed builds a hash index of the names, so lookups in large archives stay
  // cheap.
  int IndexOf(const std::string& AName) const;

  // The most bytes one entry's content may have; taken from GetMaxZipEntrySize when the archive
  // object is made.
  int64_t GetMaxEntrySize() const { return FMaxEntrySize; }
  void SetMaxEntrySize(int64_t AValue) { FMaxEntrySize = AValue < 0 ? 0 : AValue; }

  // The entry's content, its CRC verified. A missing name, or content beyond the entry size cap
  // (refused by its declared size, before reading), raises EZipException. A deflated entry is
  // inflated from the archive as its compressed bytes are read, never kept whole beside it.
  void Read(int AIndex, TBytes& ABytes);
  void Read(const std::string& AName, TBytes& ABytes);
  // The content as a new memory stream at position 0, and the entry's local header with the CRC
  // and sizes of the directory (the fields the local header lacks also come from the directory).
  void Read(int AIndex, TOwned<TStream>& AStream, TZipHeader& ALocalHeader);
  void Read(const std::string& AName, TOwned<TStream>& AStream, TZipHeader& ALocalHeader);
  // The content as bytes, and the local header as above.
  void Read(const std::string& AName, TBytes& ABytes, TZipHeader& ALocalHeader);

  // Whether the entry's content equals all of AData (read from position 0): the sizes first, then
  // the content inflated a piece at a time beside AData's, never kept whole; the entry's CRC is
  // checked too, so a damaged entry never counts as equal. A writer skips rewriting an equal entry.
  bool ContentEquals(int AIndex, TStream& AData);

  // Appends an entry containing all of AStream (from position 0 when its size is known), even when
  // the name is already present. A failure leaves the archive as it was before the call.
  void Add(TStream* AStream, const std::string& AArchiveFileName,
           TZipCompression ACompression = TZipCompression::zcDeflate);
  void Add(const TBytes& ABytes, const std::string& AArchiveFileName,
           TZipCompression ACompression = TZipCompression::zcDeflate);
  // The archive name defaults to the file's name without its folder.
  void Add(const std::string& AFileName, const std::string& AArchiveFileName = {},
           TZipCompression ACompression = TZipCompression::zcDeflate);

  // For removing entries in place: the directory records, the offset where the next entry (or the
  // directory) goes, and the stream. The mutable accessors mark the archive changed, so Close
  // rewrites the directory.
  std::vector<TZipHeader>& CentralDirectory();
  uint32_t GetEndOfData() const { return FEndOfData; }
  // The directory and end record as Close writes them after the data: the archive as it would
  // close is the stream's first GetEndOfData() bytes followed by these, whatever the stream contains
  // after the data meanwhile.
  TBytes DirectoryBytes() const;
  void SetEndOfData(uint32_t AValue);
  TStream* GetStream() const { return FStream; }

  // Whether the stream contains the archive laid out as Close writes one, with no byte unaccounted
  // for: the end record with its comment ends the stream, the directory ends where the end record
  // begins, and from the stream's first byte to the directory the entries' records (local header,
  // data, and the data descriptor where the entry's flag asks for one) follow each other, each
  // local header agreeing with its directory record's CRC and sizes (or, where the entry's flag puts
  // them after the data, its data descriptor agreeing instead). A whole record that no entry
  // names (a deleted entry's bytes left in place) counts as laid out. Only headers are read: the
  // entries' content is checked by reading them.
  bool IsLaidOutWhole();

private:
  void RequireOpen() const;
  void RequireWritable() const;
  void ReadDirectory();
  void ReadEndRecord(int64_t& ADirectoryOffset, int64_t& ADirectorySize, uint16_t& AEntries);
  void ParseDirectory(const TBytes& ABytes, int64_t ADirectoryOffset, uint16_t AEntries);
  // Checks the local header of an entry; returns where its data starts.
  int64_t DataOffset(const TZipHeader& AHeader, TZipHeader* ALocalHeader);
  TBytes Extract(int AIndex, TZipHeader* ALocalHeader);
  int RequireIndex(const std::string& AName) const;
  void WriteEntry(TStream& ASource, TZipHeader& AHeader);
  void ReserveEntry(int64_t ADataStart, int64_t ASourceSize);
  void WriteDirectory();
  void Reset();
  void BuildNameIndex() const;

  TStream* FStream = nullptr;
  TOwned<TStream> FOwnedStream;
  // The owned stream when it replaces a file on Close, else null.
  TReplacingFileStream* FReplacing = nullptr;
  // Exceptions in flight when the file was opened; more at destruction mean a failure unwinds.
  int FUncaught = 0;
  TZipMode FMode = TZipMode::zmClosed;
  std::vector<TZipHeader> FHeaders;
  TBytes FComment;
  uint32_t FEndOfData = 0;
  bool FChanged = false;
  int64_t FMaxEntrySize = GetMaxZipEntrySize();
  // Lower-cased (ASCII) entry name -> the first entry of that name; valid while FNameIndexBuilt.
  // Dropped whenever the directory may change (Add, CentralDirectory, closing).
  mutable std::unordered_map<std::string, int> FNameIndex;
  mutable bool FNameIndexBuilt = false;
};

} // namespace rtl
