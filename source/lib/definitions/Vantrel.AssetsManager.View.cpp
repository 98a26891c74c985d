// The package's view of its file: what it last read or wrote of each entry.
#include "definitions/Vantrel.AssetsManager.View.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/json.h"
#include "rtl/log.h"
#include "rtl/net_encoding.h"
#include "rtl/sysutils.h"

namespace vantrel {

namespace {

thread_local const TWriteSubject* tInnermostWriteSubject = nullptr;

// Every view of this program, so that a change through one reference renews the others of its file.
// Never freed: a manager that outlives the program's statics still takes its views out at its end.
std::mutex& ProgramPackageViewsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::vector<TPackageView*>& ProgramPackageViews() {
  static auto* views = new std::vector<TPackageView*>;
  return *views;
}

// The file name the asset whose entry is AName bears in AZip (its folder's descriptor), or "" where
// none can be read: a refusal names the asset both ways when another program renamed it.
std::string NameInFile(rtl::TZipFile& AZip, const std::string& AName) {
  try {
    const size_t slash = AName.find_last_of('/');
    if (slash == std::string::npos)
      return {};
    const std::string descriptor = AName.substr(0, slash) + "/asset.json";
    const int index = AZip.IndexOf(descriptor);
    if (index < 0)
      return {};
    rtl::TBytes bytes;
    AZip.Read(index, bytes);
    const std::unique_ptr<rtl::TJSONValue> value =
        rtl::TJSONValue::ParseJSONValue(std::string(bytes.begin(), bytes.end()));
    const auto* object = dynamic_cast<const rtl::TJSONObject*>(value.get());
    const rtl::TJSONValue* name = object ? object->GetValue("Filename") : nullptr;
    return name ? rtl::TNetEncoding::URL().Decode(name->Value()) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

} // namespace

// --- TEntryRecord --------------------------------------------------------------------------------

std::optional<TEntryRecord> TEntryRecord::Of(const rtl::TZipFile& AZip, const std::string& AName) {
  const int index = AZip.IndexOf(AName);
  if (index < 0)
    return std::nullopt;
  const rtl::TZipHeader& header = AZip.GetFileInfo(index);
  return TEntryRecord{header.CRC32, header.CompressedSize, header.UncompressedSize};
}

std::string TEntryRecord::Key(const std::string& AName) {
  return rtl::LowerCase(AName);
}

// --- TWriteSubject -------------------------------------------------------------------------------

TWriteSubject::TWriteSubject(std::string AName) : FName(std::move(AName)), FOuter(tInnermostWriteSubject) {
  tInnermostWriteSubject = this;
}

TWriteSubject::~TWriteSubject() {
  tInnermostWriteSubject = FOuter;
}

std::string TWriteSubject::Current() {
  return tInnermostWriteSubject ? tInnermostWriteSubject->FName : std::string();
}

// --- TPackageView --------------------------------------------------------------------------------

TPackageView::TPackageView() {
  const std::lock_guard<std::mutex> listed(ProgramPackageViewsLock());
  ProgramPackageViews().push_back(this);
}

TPackageView::~TPackageView() {
  const std::lock_guard<std::mutex> listed(ProgramPackageViewsLock());
  std::vector<TPackageView*>& views = ProgramPackageViews();
  views.erase(std::remove(views.begin(), views.end(), this), views.end());
}

void TPackageView::Read(const rtl::TZipFile& AZip, const rtl::TFileStamp& AFile) {
  std::unordered_map<std::string, TViewed> entries;
  for (int index = 0; index < AZip.GetFileCount(); ++index) {
    const rtl::TZipHeader& header = AZip.GetFileInfo(index);
    // The first of two entries of one name is the one a lookup finds.
    entries.try_emplace(TEntryRecord::Key(AZip.GetFileName(index)),
                        TViewed{TEntryRecord{header.CRC32, header.CompressedSize, header.UncompressedSize}});
  }
  const std::lock_guard<std::mutex> guard(FLock);
  FEntries = std::move(entries);
  FDevice = AFile.Device;
  FInode = AFile.Inode;
  FHeld = true;
}

void TPackageView::RequireAsViewed(const std::string& AId, rtl::TZipFile& AZip,
                                   const std::string& AName) const {
  const std::optional<TEntryRecord> now = TEntryRecord::Of(AZip, AName);
  {
    const std::lock_guard<std::mutex> guard(FLock);
    if (!FHeld)
      return;
    const auto known = FEntries.find(TEntryRecord::Key(AName));
    const std::optional<TEntryRecord> viewed =
        known == FEntries.end() ? std::nullopt : std::optional<TEntryRecord>(known->second.Record);
    if (viewed == now)
      return;
  }
  std::string subject = TWriteSubject::Current();
  if (subject.empty())
    subject = rtl::Format("entry \"%s\"", {AName});
  const std::string named = NameInFile(AZip, AName);
  const std::string renamed = named.empty() || subject.find("\"" + named + "\"") != std::string::npos
                                  ? std::string()
                                  : rtl::Format(" (the file now names it \"%s\")", {named});
  throw rtl::EWriteError(rtl::Format(
      "File \"%s\" was changed by another program since this package read it: writing %s%s is "
      "refused, since this package changed it too, and its entry \"%s\" is no longer as the package "
      "read or wrote it, which this package's copy would replace; nothing was written. Open the package "
      "again (load it from the file anew) to work from the file as it is now, which drops this "
      "package's edits not yet saved; a save under another name (a file of another name, or a stream) "
      "writes the package as this program holds it and keeps them",
      {AId, subject, renamed, AName}));
}

bool TPackageView::Holds(const std::string& AName, uint32_t ACRC, int64_t ASize) const {
  const std::lock_guard<std::mutex> guard(FLock);
  if (!FHeld)
    return false;
  const auto known = FEntries.find(TEntryRecord::Key(AName));
  return known != FEntries.end() && (known->second.Record.Holds(ACRC, ASize) ||
                                     (known->second.OwnSize == ASize && known->second.OwnCRC == ACRC));
}

bool TPackageView::HoldsEntries() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FHeld && !FEntries.empty();
}

void TPackageView::ReadAs(const std::string& AName, uint32_t ACRC, int64_t ASize) {
  const std::lock_guard<std::mutex> guard(FLock);
  const auto known = FEntries.find(TEntryRecord::Key(AName));
  if (!FHeld || known == FEntries.end())
    return;
  known->second.OwnCRC = ACRC;
  known->second.OwnSize = ASize;
}

void TPackageView::Written(const rtl::TFileStamp& AFile, const TEntryRecords& AWritten) {
  const std::lock_guard<std::mutex> listed(ProgramPackageViewsLock());
  for (TPackageView* view : ProgramPackageViews()) {
    const std::lock_guard<std::mutex> guard(view->FLock);
    if (view == this) {
      view->FDevice = AFile.Device;
      view->FInode = AFile.Inode;
    } else if (!view->FHeld || !view->OfFile(AFile)) {
      continue;
    }
    view->Take(AWritten);
  }
}

void TPackageView::FileReplaced(const rtl::TFileStamp& AReplaced, const std::string& AName) noexcept {
  try {
    const std::lock_guard<std::mutex> listed(ProgramPackageViewsLock());
    std::vector<TPackageView*> views;
    for (TPackageView* view : ProgramPackageViews()) {
      const std::lock_guard<std::mutex> guard(view->FLock);
      if (view->FHeld && view->OfFile(AReplaced))
        views.push_back(view);
    }
    if (views.empty())
      return;
    rtl::TFileStamp file;
    if (!rtl::StampAtName(AName, file))
      return;
    rtl::TZipFile zip;
    zip.Open(AName, rtl::TZipMode::zmRead);
    for (TPackageView* view : views)
      view->Read(zip, file);
  } catch (const std::exception& error) {
    // The views stay as they were: a later write of an entry the save changed is refused, as
    // though another program had made it, until the package is opened again.
    try {
      rtl::Log::d(rtl::Format("The packages of \"%s\" do not learn of its save: %s", {AName, error.what()}));
    } catch (const std::exception&) {
    }
  }
}

void TPackageView::Take(const TEntryRecords& AWritten) {
  for (const auto& [key, record] : AWritten)
    if (record)
      FEntries[key] = TViewed{*record};
    else
      FEntries.erase(key);
}

} // namespace vantrel
