#pragma once
// The package's view of its file: what it last read or wrote of each entry, so that a write from
// the package's memory never replaces an entry another program changed since. Part of the assets
// unit; Vantrel.AssetsManager.Archive.h includes it, Vantrel.AssetsManager.View.cpp defines it.
//
// The rule: a package keeps, for every entry of its file, the CRC and sizes the zip directory gave
// when the package last read or wrote that entry (an entry it never saw is absent), and, for an
// entry it read, the CRC and size of the bytes it would write of it as read (a descriptor another
// tool wrote with other spacing or member order). A write from the package's memory of an entry
// whose bytes are one of those two is no change of the package's: nothing is written, and the
// entry stays as the file holds it, whoever changed it since. Under a change's lock, a write the
// package did change, of an entry whose record in the file is no longer the one viewed (and is not
// the package's bytes already), is refused, naming the file and the asset, and nothing is written:
// both changed that entry. Any other write goes on, and every entry another program changed stays
// as it left it.
//
// Only the entries' content decides: an entry moved by another program's cut, a chmod, a hard link
// or a touch of the file leaves its record as it was. CRC-32 is linear, so four bytes computed
// from the rest give any content any CRC: a change of another length, or of another deflated size,
// is seen by its sizes (a test forges one), while another content keeping the CRC and both sizes
// is not.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "rtl/file_io.h"
#include "rtl/zip.h"

namespace vantrel {

// What the package knows of one entry: its CRC and sizes as the zip directory gives them.
struct TEntryRecord {
  uint32_t CRC32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  bool operator==(const TEntryRecord&) const = default;
  // Whether the entry's content is ASize bytes of CRC-32 ACRC.
  bool Holds(uint32_t ACRC, int64_t ASize) const {
    return CRC32 == ACRC && int64_t{UncompressedSize} == ASize;
  }

  // The entry named AName (ASCII case ignored) in AZip's directory as it stands; nullopt when AZip
  // names no such entry.
  static std::optional<TEntryRecord> Of(const rtl::TZipFile& AZip, const std::string& AName);
  // The key an entry name is kept under: the zip matches names ignoring ASCII case.
  static std::string Key(const std::string& AName);
};

// The entries a change wrote, by key, each as the change left it (nullopt: deleted).
using TEntryRecords = std::map<std::string, std::optional<TEntryRecord>>;

// The asset or group a write on this thread is for, while the object lives; a refusal names the
// innermost one (the entry's name where none is set).
class TWriteSubject {
public:
  explicit TWriteSubject(std::string AName);
  ~TWriteSubject();
  // The innermost subject of this thread, or "" outside any.
  static std::string Current();
  TWriteSubject(const TWriteSubject&) = delete;
  TWriteSubject& operator=(const TWriteSubject&) = delete;

private:
  std::string FName;
  const TWriteSubject* FOuter;
};

// A file reference's view of its file, one per reference. The views of one program are listed
// together, so that a change made through one renews what every view of the same file (the same
// device and inode, however its name is spelled) knows of the entries that change wrote: within
// one program the last write wins. Its own lock guards it, since another reference's change
// renews it from that reference's thread.
class TPackageView {
public:
  TPackageView();
  ~TPackageView();

  // The package's scan read AZip's directory from the file AFile: every entry as it stands now is
  // the view, and the view is held from here on.
  void Read(const rtl::TZipFile& AZip, const rtl::TFileStamp& AFile);
  // Inside a change of the file AId, under its lock, before its first write of the entry AName:
  // refuses the write (rtl::EWriteError naming the file, the subject and what ends the refusal)
  // when AZip, as the change found it, holds the entry otherwise than the view knows it. Nothing
  // before a view is held: a package that never read its file has no view to be older than it.
  void RequireAsViewed(const std::string& AId, rtl::TZipFile& AZip, const std::string& AName) const;
  // Whether the package's last read or write of the entry AName held ASize bytes of CRC-32 ACRC, or
  // it read the entry and would write those bytes of it as read: a write of them changes nothing of
  // the package's. False before a view is held.
  bool Holds(const std::string& AName, uint32_t ACRC, int64_t ASize) const;
  // A view is held and knows at least one entry: the package read a file that held something.
  bool HoldsEntries() const;
  // The package read the entry AName and would write ASize bytes of CRC-32 ACRC of it as read.
  // Nothing for an entry the view does not hold.
  void ReadAs(const std::string& AName, uint32_t ACRC, int64_t ASize);
  // A change through this view's reference stood in the file AFile (device and inode), leaving
  // AWritten: this view, and every held view of this program of the same file, know those entries
  // as the change left them. This view also takes AFile as its file.
  void Written(const rtl::TFileStamp& AFile, const TEntryRecords& AWritten);
  // This program's save put a whole other file at the name AName in place of the file AReplaced:
  // every held view of AReplaced knows every entry of the file now at AName as it stands, and takes
  // that file as its own. Raises nothing: the save stood (a file it cannot read leaves the views
  // as they were, logged).
  static void FileReplaced(const rtl::TFileStamp& AReplaced, const std::string& AName) noexcept;

  TPackageView(const TPackageView&) = delete;
  TPackageView& operator=(const TPackageView&) = delete;

private:
  mutable std::mutex FLock;
  bool FHeld = false;
  uint64_t FDevice = 0, FInode = 0;
  // What the view knows of an entry: its record, and the form the package would write of it as
  // read (size -1: none, or the package wrote the entry itself).
  struct TViewed {
    TEntryRecord Record;
    uint32_t OwnCRC = 0;
    int64_t OwnSize = -1;
  };
  // Every entry the view knows, by key; a key not here was absent.
  std::unordered_map<std::string, TViewed> FEntries;

  // Under FLock.
  void Take(const TEntryRecords& AWritten);
  bool OfFile(const rtl::TFileStamp& AFile) const { return FDevice == AFile.Device && FInode == AFile.Inode; }
};

} // namespace vantrel
