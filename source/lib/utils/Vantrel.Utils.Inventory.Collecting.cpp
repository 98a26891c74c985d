// Collecting and dropping items, the collect checks against group and template limits, and the
// lookups of collected items.

#include <algorithm>

#include "rtl/sync.h"
#include "utils/Vantrel.Utils.Inventory.Internal.h"
#include "utils/Vantrel.Utils.Inventory.h"

namespace vantrel {

// Returns every collected item whose Id equals AId, in collection order, as a new vector that is
// empty when nothing matches.
std::vector<TVantrelInventoryCollectable*> TVantrelInventory::FindCollectedItems(std::string_view AId) const {
  TMonitorLock lock(this);
  std::vector<TVantrelInventoryCollectable*> found;
  for (TVantrelInventoryCollectable* item : FCollectedItems->ToArray())
    if (item->Id() == AId)
      found.push_back(item);
  return found;
}

// Matches on the template pointer rather than on the Id, so items with equal Ids from different
// templates stay apart.
std::vector<TVantrelInventoryCollectable*>
TVantrelInventory::FindCollectedItems(const TVantrelInventoryItemTemplate* ATemplate) const {
  TMonitorLock lock(this);
  std::vector<TVantrelInventoryCollectable*> found;
  // The items' own monitors are not taken for each field read: the inventory's monitor covers the
  // scan, and a lock per item made collecting in a large inventory slow.
  for (TVantrelInventoryCollectable* item : FCollectedItems->ToArray())
    if (item->FTemplate == ATemplate)
      found.push_back(item);
  return found;
}

// Stops at the first match by index, so callers see the earliest collected stack; returns nullptr
// when none matches.
TVantrelInventoryCollectable* TVantrelInventory::FindFirstCollectedItem(std::string_view AId) const {
  TMonitorLock lock(this);
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (auto* item = detail::ItemAt<TVantrelInventoryCollectable>(*FCollectedItems, i); item->Id() == AId)
      return item;
  return nullptr;
}

TVantrelInventoryCollectable*
TVantrelInventory::FindFirstCollectedItem(const TVantrelInventoryItemTemplate* ATemplate) const {
  TMonitorLock lock(this);
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (auto* item = detail::ItemAt<TVantrelInventoryCollectable>(*FCollectedItems, i);
        item->FTemplate == ATemplate)
      return item;
  return nullptr;
}

// Sums Quantity over all stacks of the template, so two stacks of 3 and 4 give 7; the scan runs
// under the monitor taken by FindCollectedItems.
int32_t TVantrelInventory::CountOf(const TVantrelInventoryItemTemplate* ATemplate) const {
  int32_t count = 0;
  for (const TVantrelInventoryCollectable* item : FindCollectedItems(ATemplate))
    count += item->Quantity();
  return count;
}

TVantrelInventoryCollectState TVantrelInventory::IsCollectable(std::string_view ATemplateId,
                                                               uint32_t ACount) const {
  // The monitor is held here and taken again by the overload on the same thread, so the template
  // lookup and the checks see one state.
  TMonitorLock lock(this);
  return IsCollectable(FindItemTemplate(ATemplateId), ACount);
}

TVantrelInventoryCollectState TVantrelInventory::IsCollectable(const TVantrelInventoryItemTemplate* ATemplate,
                                                               uint32_t ACount) const {
  TMonitorLock lock(this);
  // The checks run in a fixed order (NotFound, Disabled, QuantityExceeded, Missing), and the first
  // failing one decides the result.
  if (!ATemplate)
    return TVantrelInventoryCollectState::NotFound;
  const TVantrelInventoryGroup* group = ATemplate->GetGroup();
  if (!ATemplate->Enabled() || (group && !group->Enabled()))
    return TVantrelInventoryCollectState::Disabled;
  // A group maximum of zero is ignored; otherwise the smaller maximum wins, e.g. template 10 and
  // group 5 give a limit of 5.
  int64_t limit = ATemplate->MaxQuantity();
  if (group && group->MaxQuantity() != 0)
    limit = std::min<int64_t>(group->MaxQuantity(), limit);
  int64_t current = 0;
  // A pooled template keeps its units in the first stack only, so just that stack counts; other
  // templates count all their stacks.
  if (ATemplate->IsPooled()) {
    const TVantrelInventoryCollectable* first = FindFirstCollectedItem(ATemplate);
    current = first ? first->Quantity() : 0;
  } else {
    current = CountOf(ATemplate);
  }
  // The units about to be added count too, so one large collect cannot pass the limit.
  if (limit > 0 && (current >= limit || current + static_cast<int64_t>(ACount) > limit))
    return TVantrelInventoryCollectState::QuantityExceeded;
  const TVantrelInventoryDependencyList* dependencies = ATemplate->Dependency();
  for (int i = 0; i < dependencies->Count(); ++i) {
    const TVantrelInventoryIngredient* need = dependencies->Items(i);
    // Each ingredient only has to be held, not consumed: holding at least its Quantity across all
    // stacks is enough.
    if (CountOf(need->Template()) < need->Quantity())
      return TVantrelInventoryCollectState::Missing;
  }
  return TVantrelInventoryCollectState::Allowed;
}

TVantrelInventoryCollectable* TVantrelInventory::Collect(std::string_view ATemplateId) {
  TMonitorLock lock(this);
  TVantrelInventoryCollectState state = TVantrelInventoryCollectState::None;
  // Collects one unit and discards the resulting state; an unknown Id yields nullptr.
  return Collect(FindItemTemplate(ATemplateId), 1, state);
}

TVantrelInventoryCollectable* TVantrelInventory::Collect(TVantrelInventoryItemTemplate* ATemplate,
                                                         TVantrelInventoryCollectState& AState) {
  return Collect(ATemplate, 1, AState);
}

TVantrelInventoryCollectable* TVantrelInventory::Collect(TVantrelInventoryItemTemplate* ATemplate,
                                                         uint32_t ACount,
                                                         TVantrelInventoryCollectState& AState) {
  TMonitorLock lock(this);
  AState = TVantrelInventoryCollectState::None;
  if (!ATemplate) {
    AState = TVantrelInventoryCollectState::NotFound;
    return nullptr;
  }
  // A zero count leaves AState as None and collects nothing.
  if (ACount == 0)
    return nullptr;
  AState = IsCollectable(ATemplate, ACount);
  if (AState != TVantrelInventoryCollectState::Allowed)
    return nullptr;
  // Pooled templates add to the existing first stack; all other collects create a new stack.
  TVantrelInventoryCollectable* item = ATemplate->IsPooled() ? FindFirstCollectedItem(ATemplate) : nullptr;
  if (item) {
    // Growing an existing stack sends no notification; only a new stack is announced with cnAdded.
    item->SetQuantity(item->Quantity() + static_cast<int32_t>(ACount));
  } else {
    // The new item is filled from the template before Notify, so observers see its template, Id,
    // quantity and weight.
    item = static_cast<TVantrelInventoryCollectable*>(FCollectedItems->Add());
    item->SetTemplate(ATemplate);
    item->SetId(ATemplate->Id());
    item->SetQuantity(static_cast<int32_t>(ACount));
    item->SetWeight(ATemplate->Weight());
    Notify(item, TCollectionNotification::cnAdded);
  }
  // Success reports Collected, not the Allowed that the check returned.
  AState = TVantrelInventoryCollectState::Collected;
  return item;
}

void TVantrelInventory::DropCollectedItem(std::string_view AItem, bool ADropAll) {
  TMonitorLock lock(this);
  // An unknown template Id drops nothing.
  if (const TVantrelInventoryItemTemplate* found = FindItemTemplate(AItem))
    DropCollectedItem(found, ADropAll);
}

void TVantrelInventory::DropCollectedItem(TVantrelInventoryCollectable* AItem, int32_t ACount) {
  TMonitorLock lock(this);
  // ACount -1 means the whole stack; zero, other negative counts and items of another inventory
  // are ignored.
  if (!AItem || AItem->Inventory() != this || ACount == 0 || ACount < -1)
    return;
  const TVantrelInventoryItemTemplate* item = AItem->Template();
  // Only pooled stacks are reduced. Example: quantity 5, drop 2 leaves 3 and sends cnExtracted;
  // drop 5 reaches 0 and removes the stack.
  if (item && item->IsPooled() && ACount != -1) {
    AItem->SetQuantity(AItem->Quantity() - ACount);
    if (AItem->Quantity() > 0) {
      Notify(AItem, TCollectionNotification::cnExtracted);
      return;
    }
  }
  // Non-pooled items are removed whole whatever ACount is; observers are notified before Detach
  // runs.
  Notify(AItem, TCollectionNotification::cnRemoved);
  Detach(AItem);
}

void TVantrelInventory::DropCollectedItem(const TVantrelInventoryItemTemplate* ATemplate, bool ADropAll) {
  TMonitorLock lock(this);
  std::vector<TVantrelInventoryCollectable*> items = FindCollectedItems(ATemplate);
  // Erased rather than resized: GCC 12 reports resize's growing path, never taken here, as out of
  // bounds (-Warray-bounds).
  if (!ADropAll && items.size() > 1)
    items.erase(items.begin() + 1, items.end());
  for (TVantrelInventoryCollectable* item : items) {
    Notify(item, TCollectionNotification::cnRemoved);
    Detach(item);
  }
}

} // namespace vantrel
