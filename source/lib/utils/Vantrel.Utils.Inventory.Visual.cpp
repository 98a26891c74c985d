// Visual items and their image lists: the items, the inventory's list of them, and one image list
// per level of detail, built on demand from the visual items' picture files (or the application's
// OnLoadResource) and rebuilt after they change.

#include <algorithm>

#include "rtl/ioutils.h"
#include "rtl/log.h"
#include "rtl/properties.h"
#include "rtl/sync.h"
#include "rtl/sysutils.h"
#include "ui/bitmap.h"
#include "ui/image_list.h"
#include "utils/Vantrel.Utils.Inventory.Internal.h"
#include "utils/Vantrel.Utils.Inventory.h"

namespace vantrel {

namespace {

// Keeps the inventory's visual items and builds one image list per level of detail from them. Each
// item has a display name plus four resource paths: three picture levels and a model file.
// AddVisualItem, RemoveVisualItem and ClearVisualItems mark all three lists modified. GetImageList
// rebuilds a level's list only when it is missing or marked, loading each item's picture through
// LoadImage at the size GetImageLODSize gives for that level. The modified flags can also be set
// or cleared by hand, per level or for all three at once.
constexpr const char* ImageNotFound = "<WARNING> [LOD #%d] visual item #%d - image not found: %s";

// The picture is loaded at its own size and then resized to the level size, so every picture in
// one list has the same width and height.
void LoadScaled(ui::TBitmap* ABitmap, const std::string& AFileName, const TPoint& ASize) {
  ABitmap->LoadFromFile(AFileName);
  ABitmap->Resize(ASize.X, ASize.Y);
}

} // namespace

void TVantrelInventory::LoadImage(int ALevel, int ANumber, TVantrelInventoryVisualItem* AItem,
                                  const TPoint& ASize, ui::TBitmap* ABitmap) {
  // Resources are tried in this order: the application's OnLoadResource handler if set, else the
  // path as given, else the path relative to the inventory file's folder.
  std::string resource = AItem->GetResource(ALevel);
  if (FOnLoadResource) {
    // When a handler is set it owns the whole load: the file checks below are skipped and nothing
    // is logged, whatever the handler leaves in the bitmap.
    FOnLoadResource(this, ALevel, resource, AItem, ABitmap);
    return;
  }
  if (TFile::Exists(resource)) {
    LoadScaled(ABitmap, resource, ASize);
    return;
  }
  if (!FFileName.empty()) {
    // For example, resource "icons/a.png" with FFileName "/data/inv.xml" tries
    // "/data/icons/a.png"; when a file name is set, this joined path is also what the log line
    // below reports.
    resource = IncludeTrailingPathDelimiter(ExtractFilePath(FFileName)) + resource;
    if (TFile::Exists(resource)) {
      LoadScaled(ABitmap, resource, ASize);
      return;
    }
  }
  // A missing picture is only logged. The bitmap keeps whatever it held, and the item still gets
  // its entry in the list.
  Log::d(ImageNotFound, ALevel, ANumber, resource);
}

void TVantrelInventoryVisualItemCollection::Exchange(int AIdx1, int AIdx2) {
  TMonitorLock lock(this);
  TCollection::Exchange(AIdx1, AIdx2);
}

ui::TImageList* TVantrelInventory::GetImageList(int AIndex) {
  TMonitorLock lock(this);
  // Only levels 0 to 2 have image lists; resource slot 3 holds the model file and has no list.
  if (AIndex < 0 || AIndex > 2)
    throw EArgumentOutOfRangeException(Format(messages::ListIndexError, AIndex));
  TOwned<ui::TImageList>& current = FImageLists[AIndex];
  // A cached list is returned as long as it exists and its level is not marked modified.
  if (current && !FImageListsModified[AIndex])
    return current.get();
  // The new list is built with no owner; this inventory holds it through current.
  auto list = MakeOwned<ui::TImageList>(nullptr);
  for (int n = 0; n < FVisualItems->Count(); ++n) {
    auto* item = static_cast<TVantrelInventoryVisualItem*>(FVisualItems->Items(n));
    const TPoint size = FVisualItems->GetImageLODSize(AIndex);
    const std::string name = item->GetDisplayName();
    // Each item adds one source and one destination entry in the same order, so image index n in
    // the list matches visual item index n.
    ui::TCustomSourceItem* source = list->Source()->Add();
    source->SetName(name);
    source->MultiResBitmap()->SetWidth(size.X);
    source->MultiResBitmap()->SetHeight(size.Y);
    ui::TBitmap* bitmap = source->MultiResBitmap()->Add()->Bitmap();
    LoadImage(AIndex, n, item, size, bitmap);
    ui::TLayer* layer = list->Destination()->Add()->Layers()->Add();
    layer->SetName(name);
    // The layer covers the whole source bitmap at the level size; with default sizes, level 1
    // gives 0,0 to 64,64.
    layer->SetSourceRect({0, 0, float(size.X), float(size.Y)});
  }
  // The old list goes after the new one is whole, so a caller never gets the old address again.
  if (current) {
    // The old list is told of the change before the assignment below replaces it, so anything
    // linked to it sees the update first.
    current->ClearCache();
    current->Change();
  }
  current = std::move(list);
  // Only this level's flag is cleared. The other levels stay marked and are rebuilt on their own
  // next request.
  FImageListsModified[AIndex] = false;
  return current.get();
}

// ---- Visual items ---------------------------------------------------------------------------------

void TVantrelInventoryVisualItem::RegisterProperties(TPropertyList& AList) {
  using T = TVantrelInventoryVisualItem;
  AList.Add("DisplayName", &T::GetDisplayName, &T::SetDisplayName);
  AList.Add("ImageLOD0", &T::ImageLOD0, &T::SetImageLOD0);
  AList.Add("ImageLOD1", &T::ImageLOD1, &T::SetImageLOD1);
  AList.Add("ImageLOD2", &T::ImageLOD2, &T::SetImageLOD2);
  AList.Add("ModelFile", &T::ModelFile, &T::SetModelFile);
}

std::string TVantrelInventoryVisualItem::GetDisplayName() const {
  TMonitorLock lock(this);
  return FName;
}

void TVantrelInventoryVisualItem::SetDisplayName(const std::string& AValue) {
  TMonitorLock lock(this);
  FName = AValue;
}

std::string TVantrelInventoryVisualItem::GetResource(int AIndex) const {
  TMonitorLock lock(this);
  // There are four slots: 0 to 2 are picture levels and 3 is the model file, which is how
  // AddVisualItem fills them.
  if (AIndex < 0 || AIndex > 3)
    throw EArgumentOutOfRangeException(Format(messages::ListIndexError, AIndex));
  return FResources[AIndex];
}

void TVantrelInventoryVisualItem::SetResource(int AIndex, const std::string& AValue) {
  TMonitorLock lock(this);
  if (AIndex < 0 || AIndex > 3)
    throw EArgumentOutOfRangeException(Format(messages::ListIndexError, AIndex));
  FResources[AIndex] = AValue;
}

void TVantrelInventoryVisualItem::Assign(const TPersistent* ASource) {
  // A source of another class goes to the inherited Assign. Only a visual item source copies the
  // name and all four resources.
  const auto* source = dynamic_cast<const TVantrelInventoryVisualItem*>(ASource);
  if (!source) {
    inherited::Assign(ASource);
    return;
  }
  TMonitorLock lock(this);
  FName = source->FName;
  for (int i = 0; i < 4; ++i)
    FResources[i] = source->FResources[i];
}

TVantrelInventoryVisualItemCollection::TVantrelInventoryVisualItemCollection(TVantrelInventory* AOwner)
    : TOwnedCollection(AOwner, TVantrelInventoryVisualItem::StaticClass()) {}

void TVantrelInventoryVisualItemCollection::RegisterProperties(TPropertyList& AList) {
  using T = TVantrelInventoryVisualItemCollection;
  AList.Add("ImageLOD0Size", &T::ImageLOD0Size, &T::SetImageLOD0Size);
  AList.Add("ImageLOD1Size", &T::ImageLOD1Size, &T::SetImageLOD1Size);
  AList.Add("ImageLOD2Size", &T::ImageLOD2Size, &T::SetImageLOD2Size);
}

TPoint TVantrelInventoryVisualItemCollection::GetImageLODSize(int AIndex) const {
  TMonitorLock lock(this);
  if (AIndex < 0 || AIndex > 2)
    throw EArgumentOutOfRangeException(Format(messages::ListIndexError, AIndex));
  // A zero size at level 0 counts as never set, and all three levels then get the defaults 24, 64
  // and 128 square. Storing 0,0 at level 0 therefore also resets whatever sizes levels 1 and 2
  // held.
  if (FImageLODSizes[0] == TPoint{0, 0}) {
    FImageLODSizes[0] = {24, 24};
    FImageLODSizes[1] = {64, 64};
    FImageLODSizes[2] = {128, 128};
  }
  return FImageLODSizes[AIndex];
}

void TVantrelInventoryVisualItemCollection::SetImageLODSize(int AIndex, const TPoint& AValue) {
  TMonitorLock lock(this);
  if (AIndex < 0 || AIndex > 2)
    throw EArgumentOutOfRangeException(Format(messages::ListIndexError, AIndex));
  // Setting a size does not mark the image lists modified, so a cached list keeps its old size
  // until something else marks it.
  FImageLODSizes[AIndex] = AValue;
}

TVantrelInventoryVisualItem* TVantrelInventory::AddVisualItem(int AIndex, const std::string& AName,
                                                              const std::string& ALOD0,
                                                              const std::string& ALOD1,
                                                              const std::string& ALOD2,
                                                              const std::string& AModelFile) {
  TMonitorLock lock(this);
  // All three lists are marked before the add, so each is rebuilt on its next request.
  SetImageListsModified();
  auto* item = static_cast<TVantrelInventoryVisualItem*>(FVisualItems->Add());
  item->SetDisplayName(AName);
  item->SetResource(0, ALOD0);
  item->SetResource(1, ALOD1);
  item->SetResource(2, ALOD2);
  item->SetResource(3, AModelFile);
  // A negative index leaves the item last, and a larger index is clamped: index 10 with 3 items
  // moves the new item to 2.
  if (AIndex >= 0)
    item->SetIndex(std::min(AIndex, FVisualItems->Count() - 1));
  return item;
}

void TVantrelInventory::RemoveVisualItem(const std::string& AName) {
  TMonitorLock lock(this);
  // The lists are marked even when no item has that name.
  SetImageListsModified();
  // Only the first item with the name is removed.
  if (TVantrelInventoryVisualItem* item = GetVisualItemByName(AName))
    FVisualItems->Delete(item->Index());
}

void TVantrelInventory::ClearVisualItems() {
  TMonitorLock lock(this);
  SetImageListsModified();
  FVisualItems->Clear();
}

TVantrelInventoryVisualItem* TVantrelInventory::GetVisualItemByName(const std::string& AName) const {
  TMonitorLock lock(this);
  for (int i = 0; i < FVisualItems->Count(); ++i)
    if (auto* item = detail::ItemAt<TVantrelInventoryVisualItem>(*FVisualItems, i);
        item->GetDisplayName() == AName)
      return item;
  return nullptr;
}

void TVantrelInventory::SetImageListsModified() {
  TMonitorLock lock(this);
  for (bool& flag : FImageListsModified)
    flag = true;
}

void TVantrelInventory::UnsetImageListsModified() {
  TMonitorLock lock(this);
  for (bool& flag : FImageListsModified)
    flag = false;
}

namespace {

// Same bounds check as GetImageList, shared by the three single-level flag methods below.
int CheckedLevel(int AIndex) {
  if (AIndex < 0 || AIndex > 2)
    throw EArgumentOutOfRangeException(Format(messages::ListIndexError, AIndex));
  return AIndex;
}

} // namespace

void TVantrelInventory::SetImageListModified(int AIndex) {
  TMonitorLock lock(this);
  FImageListsModified[CheckedLevel(AIndex)] = true;
}

void TVantrelInventory::UnsetImageListModified(int AIndex) {
  TMonitorLock lock(this);
  FImageListsModified[CheckedLevel(AIndex)] = false;
}

bool TVantrelInventory::ImageListModified(int AIndex) const {
  TMonitorLock lock(this);
  return FImageListsModified[CheckedLevel(AIndex)];
}

} // namespace vantrel
