#pragma once
// The package's view of its file and the one decision every write of an entry takes from it. Part
// of the assets unit; Vantrel.AssetsManager.Archive.h includes it, Vantrel.AssetsManager.View.cpp
// defines it.
//
// For each entry a write would touch there are three contents: what this package last read or
// wrote of it (base, kept by the view), what it would write now (mine) and what the file contains now
// (theirs, read under the change's lock). Each is an entry's content or "absent". Contents compare
// by what they contain, never by how a zip writer laid them out: a payload by its uncompressed CRC-32
// and size; a descriptor (an entry named "asset.json" or "group.json" whose text parses) by its
// parsed JSON value, so spacing, member order, compression, extra fields and data descriptors are
// no change; a group descriptor without its "Id" unless the package numbered its groups anew (the
// caller moved or added groups). The decision (DecideEntry):
//
//   base            mine vs base   theirs vs base   theirs vs mine   action
//   known           same           -                -                leave (the package did not change it)
//   known           other          same             -                write (only the package changed it)
//   known           other          other            same             leave (both made the same change)
//   known           other          other            other            refuse: a true conflict
//   none            -              -                same             leave
//   none (group     -              -                theirs present   leave (the file contains that group)
//   descriptor)
//   none            -              -                other            write
//
// "Known" covers "absent": an entry the package's read did not find, or one it deleted, has the
// base "absent". An entry of a file the package never read, and every entry while the file the
// package read is gone (deleted, moved away, emptied; the change then writes the whole package),
// has no base. A refusal names the file, the subject of the write (TWriteSubject, with the name
// the file now gives the asset where the asset layer can tell it) and what the other program did,
// and says that nothing was written.
//
// CRC-32 is linear, so four bytes computed from the rest give any content any CRC: a change of
// another length is seen by its size (a test forges one), while another content keeping the CRC
// and the size is not.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "rtl/exceptions.h"
#include "rtl/json.h"
#include "rtl/file_io.h"
#include "rtl/streams.h"
#include "rtl/zip.h"

namespace vantrel {

// A write refused because another program changed the same entry since this package read it
// (a true conflict); nothing was written.
class EVantrelEntryConflict : public rtl::EWriteError {
public:
  using rtl::EWriteError::EWriteError;
  const char* ClassName() const noexcept override { return "EVantrelEntryConflict"; }
};

// What an entry contains, as the decision compares it.
struct TEntryContent {
  // The uncompressed bytes: their CRC-32 and count.
  uint32_t CRC32 = 0;
  int64_t Size = 0;
  // A descriptor whose text parses as JSON: the CRC-32 and length of its value written in one
  // canonical form (object members sorted by name), whole and without a top-level "Id".
  bool IsValue = false;
  uint32_t ValueCRC = 0, BareCRC = 0;
  int64_t ValueSize = 0, BareSize = 0;

  // Whether the two contain the same: by value where both are parsed descriptors (without "Id" unless
  // ANumbersMatter), else by CRC-32 and size.
  bool Same(const TEntryContent& AOther, bool ANumbersMatter) const;

  // Whether an entry of that name is a descriptor ("asset.json" or "group.json" after its last
  // "/"): its content is its JSON value.
  static bool IsDescriptorName(const std::string& AName);
  static bool IsGroupDescriptorName(const std::string& AName);
  // The content of the bytes ABytes[0, ASize) as the entry AName.
  static TEntryContent OfBytes(const std::string& AName, const uint8_t* ABytes, size_t ASize);
  // The content of AStream from its start (read in pieces; a descriptor whole); the stream is left
  // at its start.
  static TEntryContent OfStream(const std::string& AName, rtl::TStream& AStream);
  // The content of AZip's entry AIndex: a payload from the directory's CRC-32 and size (nothing is
  // read), a descriptor from its bytes (with AReadDescriptors; else as a payload, its value taken
  // later where the package reads it: TPackageView::ValueRead).
  static TEntryContent OfEntry(rtl::TZipFile& AZip, int AIndex, bool AReadDescriptors = true);
  // Takes AValue, the descriptor's parsed JSON object, as the content's value.
  void TakeValue(const rtl::TJSONObject& AValue);
  // The key an entry name is kept under: the zip matches names ignoring ASCII case.
  static std::string Key(const std::string& AName);
};

// An entry's state: its content, or nullopt where it is absent.
using TEntryState = std::optional<TEntryContent>;
// The entries a change wrote (or found as it would have written them), by key.
using TEntryStates = std::map<std::string, TEntryState>;

// The state of the entry AName in AZip as it stands.
TEntryState EntryStateIn(rtl::TZipFile& AZip, const std::string& AName);

// Whether the two states contain the same (both absent, or TEntryContent::Same).
bool SameEntryState(const TEntryState& A, const TEntryState& B, bool ANumbersMatter);

enum class TEntryAction { Leave, Write, Conflict };
// The one decision for an entry, by the table above. ABase nullopt: no base; a base of nullopt:
// the package knew the entry absent.
TEntryAction DecideEntry(const std::optional<TEntryState>& ABase, const TEntryState& AMine,
                         const TEntryState& ATheirs, bool AGroupDescriptor, bool ANumbersMatter);

// The asset or group a write on this thread is for, while the object lives; a refusal names the
// innermost one (the entry's name where none is set). ANameInFile, where given, tells the name the
// file now gives the asset (the asset layer reads its descriptor there), so that a refusal names
// the asset both ways when another program renamed it.
class TWriteSubject {
public:
  explicit TWriteSubject(std::string AName, std::function<std::string()> ANameInFile = {});
  ~TWriteSubject();
  // The innermost subject of this thread, or "" outside any.
  static std::string Current();
  // " (the file now names it "x")" where the innermost subject's asset bears another name in the
  // file; "" otherwise.
  static std::string RenamedInFile();
  TWriteSubject(const TWriteSubject&) = delete;
  TWriteSubject& operator=(const TWriteSubject&) = delete;

private:
  std::string FName;
  std::function<std::string()> FNameInFile;
  const TWriteSubject* FOuter;
};

// A file reference's view of its file, one per reference: the base of every entry. The views of
// one program are listed together, so that a change made through one renews what every view of
// the same file (the same device and inode, however its name is spelled) knows of the entries that
// change wrote: within one program the last write wins. Its own lock guards it, since another
// reference's change renews it from that reference's thread.
class TPackageView {
public:
  TPackageView();
  ~TPackageView();

  // The package's scan read AZip's whole directory from the file AFile: every entry as it stands now
  // is its base, every other entry's base is "absent". A descriptor's value is taken as the scan
  // reads it (ValueRead), so the scan reads no entry twice.
  void Read(rtl::TZipFile& AZip, const rtl::TFileStamp& AFile);
  // The package read the descriptor AName as AText, AValue parsed from it: where AText is the
  // entry's base, the base compares by that value from now on.
  void ValueRead(const std::string& AName, const std::string& AText, const rtl::TJSONObject& AValue);
  // The base of the entry AName: nullopt where there is none (the file was never read and the entry
  // never written through this view).
  std::optional<TEntryState> Base(const std::string& AName) const;
  // The view knows a file that contained at least one entry (read or written through it): a change that
  // finds no file, or an empty one, at the name finds that file gone.
  bool KnowsEntries() const;
  // A change through this view's reference stood in the file AFile (device and inode), leaving
  // AWritten: this view, and every view of this program of the same file, know those entries as
  // the change left them. This view also takes AFile as its file. AWhole: the change wrote the whole
  // package into a file made anew (its file was gone): this view knows exactly AWritten.
  void Written(const rtl::TFileStamp& AFile, const TEntryStates& AWritten, bool AWhole);
  // This program's save put a whole other file at the name AName in place of the file AReplaced:
  // every view of AReplaced knows every entry of the file now at AName as it stands, and takes
  // that file as its own. Raises nothing: the save stood (a file it cannot read leaves the views
  // as they were, logged).
  static void FileReplaced(const rtl::TFileStamp& AReplaced, const std::string& AName) noexcept;

  TPackageView(const TPackageView&) = delete;
  TPackageView& operator=(const TPackageView&) = delete;

private:
  mutable std::mutex FLock;
  // The package read the file's whole directory: an entry missing from FEntries is known absent.
  bool FReadWhole = false;
  // The view knows a file (read or written through it).
  bool FKnowsFile = false;
  uint64_t FDevice = 0, FInode = 0;
  // Every entry whose base the view knows, by key (nullopt: known absent).
  std::unordered_map<std::string, TEntryState> FEntries;

  // Under FLock.
  void Take(const TEntryStates& AWritten);
  void ReadLocked(rtl::TZipFile& AZip, const rtl::TFileStamp& AFile);
  bool OfFile(const rtl::TFileStamp& AFile) const { return FDevice == AFile.Device && FInode == AFile.Inode; }
};

} // namespace vantrel
