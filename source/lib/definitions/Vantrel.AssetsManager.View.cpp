// The package's view of its file and the one decision every write of an entry takes from it.
#include "definitions/Vantrel.AssetsManager.View.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "rtl/json.h"
#include "rtl/log.h"
#include "rtl/sysutils.h"
#include "rtl/zlib_streams.h"

namespace vantrel {

namespace {

// The innermost TWriteSubject of this thread, or nullptr outside any. Each subject keeps the one
// it replaced in FOuter, so the subjects of a thread form a stack whose top is this pointer.
thread_local const TWriteSubject* tInnermostWriteSubject = nullptr;

// Every view of this program, so that a change through one reference renews the others of its file.
// Never freed: a manager that outlives the program's statics still takes its views out at its end.
std::mutex& ProgramPackageViewsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Holds raw pointers only. Each TPackageView adds itself in its constructor and takes itself out
// in its destructor, both under ProgramPackageViewsLock(), so anything that walks the list must
// hold that lock.
std::vector<TPackageView*>& ProgramPackageViews() {
  static auto* views = new std::vector<TPackageView*>;
  return *views;
}

// AValue written in one form whatever its writer's layout: compact, an object's members sorted by
// name (a name given twice keeps its order among its own), every other value as its compact text.
// ASkipped: a member of the outermost object left out.
void AppendCanonical(const rtl::TJSONValue& AValue, std::string& AOut, std::string_view ASkipped = {}) {
  // Only the outermost object drops ASkipped: the recursion below passes no name, so a nested "Id"
  // stays. Example: {"b":1,"Id":7,"a":[2]} with ASkipped "Id" becomes {"a":[2],"b":1}.
  if (const auto* object = dynamic_cast<const rtl::TJSONObject*>(&AValue)) {
    std::vector<const rtl::TJSONPair*> pairs;
    for (int i = 0; i < object->Count(); ++i)
      if (ASkipped.empty() || object->Pairs(i)->Name() != ASkipped)
        pairs.push_back(object->Pairs(i));
    // A stable sort keeps members of one name in their parsed order, so the same parse always
    // gives the same text.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const rtl::TJSONPair* A, const rtl::TJSONPair* B) { return A->Name() < B->Name(); });
    AOut += '{';
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (i > 0)
        AOut += ',';
      rtl::TJSONString(pairs[i]->Name()).AppendTo(AOut, true);
      AOut += ':';
      AppendCanonical(*pairs[i]->JsonValue(), AOut);
    }
    AOut += '}';
    return;
  }
  if (const auto* array = dynamic_cast<const rtl::TJSONArray*>(&AValue)) {
    AOut += '[';
    for (int i = 0; i < array->Count(); ++i) {
      if (i > 0)
        AOut += ',';
      AppendCanonical(*array->Items(i), AOut);
    }
    AOut += ']';
    return;
  }
  // Strings, numbers, booleans and null are written by the value's own compact form.
  AValue.AppendTo(AOut, true);
}

// Only '/' separates. "assets/tree/Asset.json" gives "Asset.json", and a name without '/' is
// returned whole.
std::string BareEntryName(const std::string& AName) {
  const size_t slash = AName.find_last_of('/');
  return slash == std::string::npos ? AName : AName.substr(slash + 1);
}

} // namespace

// --- TEntryContent -------------------------------------------------------------------------------

bool TEntryContent::Same(const TEntryContent& AOther, bool ANumbersMatter) const {
  // Value comparison applies only when both sides were parsed. If one side is a parsed descriptor
  // and the other holds raw bytes, the comparison falls back to the raw CRC-32 and size that every
  // content carries.
  if (IsValue && AOther.IsValue)
    return ANumbersMatter ? ValueCRC == AOther.ValueCRC && ValueSize == AOther.ValueSize
                          : BareCRC == AOther.BareCRC && BareSize == AOther.BareSize;
  return CRC32 == AOther.CRC32 && Size == AOther.Size;
}

bool TEntryContent::IsDescriptorName(const std::string& AName) {
  // Case is ignored, so "x/Group.JSON" counts as a group descriptor.
  const std::string bare = rtl::LowerCase(BareEntryName(AName));
  return bare == "asset.json" || bare == "group.json";
}

bool TEntryContent::IsGroupDescriptorName(const std::string& AName) {
  return rtl::LowerCase(BareEntryName(AName)) == "group.json";
}

TEntryContent TEntryContent::OfBytes(const std::string& AName, const uint8_t* ABytes, size_t ASize) {
  TEntryContent content;
  // The raw CRC and size are set for every entry, descriptors included, so Same always has a
  // fallback.
  content.CRC32 = rtl::Crc32(0, ABytes, ASize);
  content.Size = static_cast<int64_t>(ASize);
  if (!IsDescriptorName(AName))
    return content;
  const std::unique_ptr<rtl::TJSONValue> value =
      rtl::TJSONValue::ParseJSONValue(std::string_view(reinterpret_cast<const char*>(ABytes), ASize));
  // Text that is no JSON object is compared as bytes, as a payload is.
  if (const auto* object = dynamic_cast<const rtl::TJSONObject*>(value.get()))
    content.TakeValue(*object);
  return content;
}

void TEntryContent::TakeValue(const rtl::TJSONObject& AValue) {
  // Two canonical texts are kept. Take {"Id":3,"Name":"A"} and {"Name":"A","Id":4}: their whole
  // texts differ, but both bare texts are {"Name":"A"}, so the two are Same unless ANumbersMatter.
  std::string whole;
  AppendCanonical(AValue, whole);
  std::string bare;
  AppendCanonical(AValue, bare, "Id");
  IsValue = true;
  ValueCRC = rtl::Crc32(0, whole.data(), whole.size());
  ValueSize = static_cast<int64_t>(whole.size());
  BareCRC = rtl::Crc32(0, bare.data(), bare.size());
  BareSize = static_cast<int64_t>(bare.size());
}

TEntryContent TEntryContent::OfStream(const std::string& AName, rtl::TStream& AStream) {
  // A descriptor is parsed only up to 1 MiB. A larger one is hashed in pieces like a payload and
  // compares as bytes.
  constexpr int64_t Piece = 1'048'576;
  AStream.SetPosition(0);
  if (IsDescriptorName(AName) && AStream.GetSize() <= Piece) {
    // The max with 0 keeps a negative size from becoming a huge vector size.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, AStream.GetSize())));
    AStream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    AStream.SetPosition(0);
    return OfBytes(AName, bytes.data(), bytes.size());
  }
  // Clamping to at least 1 byte keeps the buffer valid for an empty stream. A 3 MiB stream is read
  // in three 1 MiB pieces, each passing the previous CRC as the seed.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(AStream.GetSize(), 1, Piece)));
  TEntryContent content;
  // Size counts the bytes actually read, not what GetSize reported.
  for (int64_t count; (count = AStream.Read(buffer.data(), static_cast<int64_t>(buffer.size()))) > 0;
       content.Size += count)
    content.CRC32 = rtl::Crc32(content.CRC32, buffer.data(), static_cast<size_t>(count));
  AStream.SetPosition(0);
  return content;
}

TEntryContent TEntryContent::OfEntry(rtl::TZipFile& AZip, int AIndex, bool AReadDescriptors) {
  const std::string name = AZip.GetFileName(AIndex);
  // Read passes false, so a scan decompresses nothing. Descriptors get their value later through
  // ValueRead.
  if (AReadDescriptors && IsDescriptorName(name)) {
    rtl::TBytes bytes;
    AZip.Read(AIndex, bytes);
    return OfBytes(name, bytes.data(), bytes.size());
  }
  // The CRC and size are the values the zip's directory declares, not recomputed from the data.
  const rtl::TZipHeader& header = AZip.GetFileInfo(AIndex);
  TEntryContent content;
  content.CRC32 = header.CRC32;
  content.Size = header.UncompressedSize;
  return content;
}

// Lowercasing makes "A/Asset.json" and "a/asset.json" share one key.
std::string TEntryContent::Key(const std::string& AName) {
  return rtl::LowerCase(AName);
}

TEntryState EntryStateIn(rtl::TZipFile& AZip, const std::string& AName) {
  // A negative index means the entry is absent. A found descriptor is parsed, since OfEntry reads
  // descriptors by default.
  const int index = AZip.IndexOf(AName);
  if (index < 0)
    return std::nullopt;
  return TEntryContent::OfEntry(AZip, index);
}

bool SameEntryState(const TEntryState& A, const TEntryState& B, bool ANumbersMatter) {
  // An absent state equals only another absent state.
  if (!A || !B)
    return !A && !B;
  return A->Same(*B, ANumbersMatter);
}

TEntryAction DecideEntry(const std::optional<TEntryState>& ABase, const TEntryState& AMine,
                         const TEntryState& ATheirs, bool AGroupDescriptor, bool ANumbersMatter) {
  // With no base at all, only theirs and mine can be compared. Note that a base holding nullopt
  // (known absent) does not take this branch.
  if (!ABase) {
    if (SameEntryState(ATheirs, AMine, ANumbersMatter))
      return TEntryAction::Leave;
    // A group this package never read or wrote, which the file contains: another program's group
    // descriptor stays as that program wrote it.
    if (AGroupDescriptor && ATheirs)
      return TEntryAction::Leave;
    return TEntryAction::Write;
  }
  // Mine is checked against the base first, so an entry the package left unchanged is left even if
  // the other program changed it. Base X, mine X, theirs Y: Leave, and the file keeps Y.
  if (SameEntryState(AMine, *ABase, ANumbersMatter))
    return TEntryAction::Leave;
  // Base X, mine Y, theirs X: Write.
  if (SameEntryState(ATheirs, *ABase, ANumbersMatter))
    return TEntryAction::Write;
  if (SameEntryState(ATheirs, AMine, ANumbersMatter))
    return TEntryAction::Leave;
  // Base X, mine Y, theirs Z: Conflict.
  return TEntryAction::Conflict;
}

// --- TWriteSubject -------------------------------------------------------------------------------

TWriteSubject::TWriteSubject(std::string AName, std::function<std::string()> ANameInFile)
    : FName(std::move(AName)), FNameInFile(std::move(ANameInFile)), FOuter(tInnermostWriteSubject) {
  // Pushes this subject onto the thread's stack. The destructor restores FOuter, so subjects must
  // end in reverse order of their construction on the thread that made them.
  tInnermostWriteSubject = this;
}

TWriteSubject::~TWriteSubject() {
  tInnermostWriteSubject = FOuter;
}

std::string TWriteSubject::Current() {
  return tInnermostWriteSubject ? tInnermostWriteSubject->FName : std::string();
}

std::string TWriteSubject::RenamedInFile() {
  const TWriteSubject* subject = tInnermostWriteSubject;
  if (!subject || !subject->FNameInFile)
    return {};
  const std::string named = subject->FNameInFile();
  // Take FName `asset "Tree"`: a file name of "Tree" gives "", while "Oak" gives ` (the file now
  // names it "Oak")`. The callback runs on every call.
  if (named.empty() || subject->FName.find("\"" + named + "\"") != std::string::npos)
    return {};
  return rtl::Format(" (the file now names it \"%s\")", {named});
}

// --- TPackageView --------------------------------------------------------------------------------

TPackageView::TPackageView() {
  const std::lock_guard<std::mutex> listed(ProgramPackageViewsLock());
  ProgramPackageViews().push_back(this);
}

TPackageView::~TPackageView() {
  const std::lock_guard<std::mutex> listed(ProgramPackageViewsLock());
  std::vector<TPackageView*>& views = ProgramPackageViews();
  // Removes every copy of this pointer, so no entry is left pointing at a destroyed view.
  views.erase(std::remove(views.begin(), views.end(), this), views.end());
}

void TPackageView::Read(rtl::TZipFile& AZip, const rtl::TFileStamp& AFile) {
  // The map is built before FLock is taken, so reading the zip does not hold the view's lock. It
  // is then moved in under the lock.
  std::unordered_map<std::string, TEntryState> entries;
  for (int index = 0; index < AZip.GetFileCount(); ++index)
    // The first of two entries of one name is the one a lookup finds.
    entries.try_emplace(TEntryContent::Key(AZip.GetFileName(index)), TEntryContent::OfEntry(AZip, index, false));
  const std::lock_guard<std::mutex> guard(FLock);
  FEntries = std::move(entries);
  FDevice = AFile.Device;
  FInode = AFile.Inode;
  // From now on a key missing from FEntries means known absent in Base.
  FReadWhole = true;
  FKnowsFile = true;
}

void TPackageView::ValueRead(const std::string& AName, const std::string& AText, const rtl::TJSONObject& AValue) {
  // The CRC is computed before the lock is taken.
  const uint32_t crc = rtl::Crc32(0, AText.data(), AText.size());
  const std::lock_guard<std::mutex> guard(FLock);
  const auto known = FEntries.find(TEntryContent::Key(AName));
  // A value is taken only where AText is exactly the base (same raw CRC and size). Unknown, absent
  // or already parsed entries are skipped.
  if (known == FEntries.end() || !known->second || known->second->IsValue || known->second->CRC32 != crc ||
      known->second->Size != static_cast<int64_t>(AText.size()))
    return;
  known->second->TakeValue(AValue);
}

std::optional<TEntryState> TPackageView::Base(const std::string& AName) const {
  const std::lock_guard<std::mutex> guard(FLock);
  const auto known = FEntries.find(TEntryContent::Key(AName));
  // The stored state may itself be nullopt: the entry is known absent.
  if (known != FEntries.end())
    return known->second;
  if (FReadWhole)
    return TEntryState();
  return std::nullopt;
}

bool TPackageView::KnowsEntries() const {
  const std::lock_guard<std::mutex> guard(FLock);
  // A view whose map holds only absent entries reports false.
  return FKnowsFile && std::any_of(FEntries.begin(), FEntries.end(),
                                   [](const auto& AEntry) { return AEntry.second.has_value(); });
}

void TPackageView::Written(const rtl::TFileStamp& AFile, const TEntryStates& AWritten, bool AWhole) {
  // The list lock is taken before each view's lock, the same order FileReplaced uses. The caller
  // must not hold this view's FLock, because the mutex is locked again below for view == this.
  const std::lock_guard<std::mutex> listed(ProgramPackageViewsLock());
  for (TPackageView* view : ProgramPackageViews()) {
    const std::lock_guard<std::mutex> guard(view->FLock);
    if (view == this) {
      if (AWhole) {
        // The file made anew contains what the change wrote and nothing else.
        view->FEntries.clear();
        view->FReadWhole = true;
      }
      view->FDevice = AFile.Device;
      view->FInode = AFile.Inode;
      view->FKnowsFile = true;
    } else if (!view->FKnowsFile || !view->OfFile(AFile)) {
      continue;
    }
    // Written keys are added or overwritten. Every other key keeps its base.
    view->Take(AWritten);
  }
}

void TPackageView::FileReplaced(const rtl::TFileStamp& AReplaced, const std::string& AName) noexcept {
  try {
    const std::lock_guard<std::mutex> listed(ProgramPackageViewsLock());
    std::vector<TPackageView*> views;
    for (TPackageView* view : ProgramPackageViews()) {
      const std::lock_guard<std::mutex> guard(view->FLock);
      // Matching views are collected first, so the file is opened only when some view needs it.
      if (view->FKnowsFile && view->OfFile(AReplaced))
        views.push_back(view);
    }
    if (views.empty())
      return;
    rtl::TFileStamp file;
    // If the name cannot be stamped, nothing is renewed.
    if (!rtl::StampAtName(AName, file))
      return;
    rtl::TZipFile zip;
    // One zip serves every matching view.
    zip.Open(AName, rtl::TZipMode::zmRead);
    for (TPackageView* view : views) {
      const std::lock_guard<std::mutex> guard(view->FLock);
      // ReadLocked reads descriptors, so these bases compare by value without waiting for
      // ValueRead.
      view->ReadLocked(zip, file);
    }
  } catch (const std::exception& error) {
    // The views stay as they were: a later write of an entry the save changed is refused, as
    // though another program had made it, until the package is opened again.
    try {
      rtl::Log::d(rtl::Format("The packages of \"%s\" do not learn of its save: %s", {AName, error.what()}));
    } catch (const std::exception&) {
    }
  }
}

void TPackageView::ReadLocked(rtl::TZipFile& AZip, const rtl::TFileStamp& AFile) {
  // The map is refilled under the FLock the caller holds. Keys absent from the new file become
  // known absent because FReadWhole is set.
  FEntries.clear();
  for (int index = 0; index < AZip.GetFileCount(); ++index)
    FEntries.try_emplace(TEntryContent::Key(AZip.GetFileName(index)), TEntryContent::OfEntry(AZip, index));
  FDevice = AFile.Device;
  FInode = AFile.Inode;
  FReadWhole = true;
  FKnowsFile = true;
}

void TPackageView::Take(const TEntryStates& AWritten) {
  for (const auto& [key, state] : AWritten)
    FEntries[key] = state;
}

} // namespace vantrel
