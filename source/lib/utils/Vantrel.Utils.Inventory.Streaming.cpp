// What the entries stream beyond their published properties (their maps and references as text),
// and the late resolve of references read before their targets.

#include "rtl/filer.h"
#include "rtl/json.h"
#include "rtl/sync.h"
#include "utils/Vantrel.Utils.Inventory.h"

namespace vantrel {

namespace {

// Adds text-valued streamed properties to the inventory entries. The name and parameter maps are
// written as JSON object text, and each reference to a group or template is written as its
// target's id. On reading, map text replaces the map's content. A reference id is not looked up at
// once: QueueReference hands it and a setter closure to the owning inventory, and LateResolve
// later looks each id up by class and calls the setter, so a reference can be read before its
// target exists. Each getter and setter holds the entry's monitor, and queueing holds the
// inventory's.
std::unique_ptr<TJSONObject> ParseObject(std::string_view AText) {
  std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(AText);
  // A parse result that is not a JSON object, such as an array, a number or a null result, is
  // dropped here and null is returned, so callers handle all unusable text as one case.
  if (!dynamic_cast<TJSONObject*>(value.get()))
    return nullptr;
  // Ownership moves from the generic value to the object pointer: release comes before the new
  // unique_ptr takes the pointer, so the object has exactly one owner throughout.
  return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

} // namespace

void TVantrelInventoryCustomItem::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // Passes the current map as text, the literal "{}" (an empty JSON object), and a reader closure
  // bound to this entry that hands loaded text to SetNameMapText.
  DefineTextProperty(AFiler, "NameMap", NameMapText(), "{}",
                     [this](std::string_view AText) { SetNameMapText(AText); });
}

void TVantrelInventoryItem::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  DefineTextProperty(AFiler, "ParameterMap", ParameterMapText(), "{}",
                     [this](std::string_view AText) { SetParameterMapText(AText); });
}

void TVantrelInventoryItemTemplate::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // Each of the three references is written as its target's id, or an empty string when unset. On
  // reading, the setters only queue the id, so the fields keep their values until the inventory's
  // LateResolve runs.
  DefineTextProperty(AFiler, "GroupID", GroupIDText(), "",
                     [this](std::string_view AText) { SetGroupIDText(AText); });
  DefineTextProperty(AFiler, "UpgradeItemID", UpgradeItemIDText(), "",
                     [this](std::string_view AText) { SetUpgradeItemIDText(AText); });
  DefineTextProperty(AFiler, "DowngradeItemID", DowngradeItemIDText(), "",
                     [this](std::string_view AText) { SetDowngradeItemIDText(AText); });
}

void TVantrelInventoryCollectable::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // Same pattern for the collectable's template: its id goes out as text, and reading it only
  // queues a lookup of an item-template class.
  DefineTextProperty(AFiler, "TemplateID", TemplateIDText(), "",
                     [this](std::string_view AText) { SetTemplateIDText(AText); });
}

std::string TVantrelInventoryCustomItem::NameMapText() const {
  TMonitorLock lock(this);
  // ToJSON on the map yields a JSON value, and that value's own ToJSON turns it into the text
  // returned here.
  return FName->ToJSON()->ToJSON();
}

void TVantrelInventoryCustomItem::SetNameMapText(std::string_view AText) {
  TMonitorLock lock(this);
  // The map is cleared first, so keys absent from the new text do not survive. When the text is
  // not a JSON object, FromJSON receives null from ParseObject.
  FName->Clear();
  FName->FromJSON(ParseObject(AText).get());
}

void TVantrelInventoryCustomItem::QueueReference(const TClass& AClass, std::string_view AId,
                                                 std::function<void(TVantrelInventoryCustomItem*)> ASet) {
  // An empty id means no reference, and an entry with no inventory has nowhere to queue. In both
  // cases the setter is dropped and the field keeps its value.
  if (TVantrelInventory* inventory = Inventory(); inventory && !AId.empty())
    inventory->AddToLateResolve(AClass, std::string(AId), std::move(ASet));
}

std::string TVantrelInventoryItem::ParameterMapText() const {
  TMonitorLock lock(this);
  return FParameters->ToJSON()->ToJSON();
}

void TVantrelInventoryItem::SetParameterMapText(std::string_view AText) {
  TMonitorLock lock(this);
  FParameters->Clear();
  FParameters->FromJSON(ParseObject(AText).get());
}

std::string TVantrelInventoryItemTemplate::GroupIDText() const {
  TMonitorLock lock(this);
  return FGroup ? FGroup->Id() : std::string();
}

void TVantrelInventoryItemTemplate::SetGroupIDText(std::string_view AText) {
  TMonitorLock lock(this);
  QueueReference(TVantrelInventoryGroup::StaticClass(), AText, [this](TVantrelInventoryCustomItem* AItem) {
    // The cast relies on LateResolve calling this setter only with a FindGroup result, which it
    // does when the queued class inherits from the group class.
    SetGroup(static_cast<TVantrelInventoryGroup*>(AItem));
  });
}

std::string TVantrelInventoryItemTemplate::UpgradeItemIDText() const {
  TMonitorLock lock(this);
  return FUpgradeItem ? FUpgradeItem->Id() : std::string();
}

void TVantrelInventoryItemTemplate::SetUpgradeItemIDText(std::string_view AText) {
  TMonitorLock lock(this);
  // StaticClass here is the template class itself, so LateResolve looks the id up with
  // FindItemTemplate.
  QueueReference(StaticClass(), AText, [this](TVantrelInventoryCustomItem* AItem) {
    SetUpgradeItem(static_cast<TVantrelInventoryItemTemplate*>(AItem));
  });
}

std::string TVantrelInventoryItemTemplate::DowngradeItemIDText() const {
  TMonitorLock lock(this);
  return FDowngradeItem ? FDowngradeItem->Id() : std::string();
}

void TVantrelInventoryItemTemplate::SetDowngradeItemIDText(std::string_view AText) {
  TMonitorLock lock(this);
  QueueReference(StaticClass(), AText, [this](TVantrelInventoryCustomItem* AItem) {
    SetDowngradeItem(static_cast<TVantrelInventoryItemTemplate*>(AItem));
  });
}

std::string TVantrelInventoryCollectable::TemplateIDText() const {
  TMonitorLock lock(this);
  return FTemplate ? FTemplate->Id() : std::string();
}

void TVantrelInventoryCollectable::SetTemplateIDText(std::string_view AText) {
  TMonitorLock lock(this);
  QueueReference(TVantrelInventoryItemTemplate::StaticClass(), AText,
                 [this](TVantrelInventoryCustomItem* AItem) {
                   SetTemplate(static_cast<TVantrelInventoryItemTemplate*>(AItem));
                 });
}

void TVantrelInventory::AddToLateResolve(const TClass& AClass, const std::string& AId,
                                         std::function<void(TVantrelInventoryCustomItem*)> AAddr) {
  TMonitorLock lock(this);
  // The list is created by the first queued reference and taken away again by LateResolve, so an
  // inventory with nothing pending has no list.
  if (!FLateResolveList)
    FLateResolveList = std::make_unique<std::vector<TLateResolve>>();
  // Entries keep queue order, and duplicates are not merged: if two setters are queued for one
  // field, both run and the later one wins.
  FLateResolveList->push_back({&AClass, AId, std::move(AAddr)});
}

void TVantrelInventory::LateResolve() {
  TMonitorLock lock(this);
  if (!FLateResolveList)
    return;
  // Taken first: the fields it writes may belong to entries a later Clear frees.
  const std::unique_ptr<std::vector<TLateResolve>> list = std::move(FLateResolveList);
  for (const TLateResolve& entry : *list) {
    TVantrelInventoryCustomItem* found = nullptr;
    // Only group and template classes are looked up. A queued class that inherits from neither
    // finds nothing, and its setter is never called.
    if (entry._Class->InheritsFrom(TVantrelInventoryGroup::StaticClass()))
      found = FindGroup(entry.ID);
    else if (entry._Class->InheritsFrom(TVantrelInventoryItemTemplate::StaticClass()))
      found = FindItemTemplate(entry.ID);
    // An id with no matching entry is skipped silently and the field keeps its value. The list is
    // freed when this method returns, so such references are not retried.
    if (found)
      entry.Addr(found);
  }
}

} // namespace vantrel
