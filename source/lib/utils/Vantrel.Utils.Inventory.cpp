// The inventory: its classes and their registration, the catalogue of groups and templates, the
// language, clearing and the graveyard of detached entries. Siblings: .Items (entries, templates,
// collectables, groups, collections), .Collecting (collect, drop, find collected), .Manufacturing,
// .Visual (visual items and image lists), .Streaming (stored text forms, late resolve) and .Xml.

#include "utils/Vantrel.Utils.Inventory.h"
#include "rtl/properties.h"
#include "rtl/sync.h"
#include "ui/image_list.h"
#include "utils/Vantrel.Utils.Inventory.Internal.h"

namespace vantrel {

// Each macro defines the runtime class record under the unit name "Vantrel.Utils.Inventory". The
// ones with a third argument also pass the method that lists the class's streamed properties.
RTL_DEFINE_CLASS(TVantrelInventoryCustomItem, "Vantrel.Utils.Inventory",
                 &TVantrelInventoryCustomItem::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelInventoryItem, "Vantrel.Utils.Inventory", &TVantrelInventoryItem::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelInventoryIngredient, "Vantrel.Utils.Inventory")
RTL_DEFINE_CLASS(TVantrelInventoryCustomIngredientList, "Vantrel.Utils.Inventory")
RTL_DEFINE_CLASS(TVantrelInventoryIngredientList, "Vantrel.Utils.Inventory")
RTL_DEFINE_CLASS(TVantrelInventoryDependencyList, "Vantrel.Utils.Inventory")
RTL_DEFINE_CLASS(TVantrelInventoryResultItemList, "Vantrel.Utils.Inventory")
RTL_DEFINE_CLASS(TVantrelInventoryItemTemplate, "Vantrel.Utils.Inventory",
                 &TVantrelInventoryItemTemplate::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelInventoryCollectable, "Vantrel.Utils.Inventory",
                 &TVantrelInventoryCollectable::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelInventoryGroup, "Vantrel.Utils.Inventory",
                 &TVantrelInventoryGroup::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelInventoryCustomCollection, "Vantrel.Utils.Inventory")
RTL_DEFINE_CLASS(TVantrelInventoryItemCollection, "Vantrel.Utils.Inventory")
RTL_DEFINE_CLASS(TVantrelInventoryCollectablesCollection, "Vantrel.Utils.Inventory")
RTL_DEFINE_CLASS(TVantrelInventoryGroupCollection, "Vantrel.Utils.Inventory")
RTL_DEFINE_CLASS(TVantrelInventoryManufacturer, "Vantrel.Utils.Inventory",
                 &TVantrelInventoryManufacturer::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelInventoryVisualItem, "Vantrel.Utils.Inventory",
                 &TVantrelInventoryVisualItem::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelInventoryManufacturerCollection, "Vantrel.Utils.Inventory")
RTL_DEFINE_CLASS(TVantrelInventoryVisualItemCollection, "Vantrel.Utils.Inventory",
                 &TVantrelInventoryVisualItemCollection::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelInventoryLoadingCache, "Vantrel.Utils.Inventory")
RTL_DEFINE_CLASS(TVantrelInventory, "Vantrel.Utils.Inventory", &TVantrelInventory::RegisterProperties)

// ---- Inventory ------------------------------------------------------------------------------------

namespace {

// Counts nested InitializeInventory calls. Only the call that raises it from 0 registers the
// classes, and only the finalize that brings it back to 0 unregisters them.
int InitCount = 0;

// The fourteen classes that InitializeInventory registers and FinalizeInventory unregisters. The
// base classes defined above, the ingredient class and the loading cache are not in this list, so
// those calls leave them alone.
TClass* const InventoryClasses[] = {
    &TVantrelInventory::StaticClass(),
    &TVantrelInventoryItemTemplate::StaticClass(),
    &TVantrelInventoryCollectable::StaticClass(),
    &TVantrelInventoryGroup::StaticClass(),
    &TVantrelInventoryItemCollection::StaticClass(),
    &TVantrelInventoryCollectablesCollection::StaticClass(),
    &TVantrelInventoryGroupCollection::StaticClass(),
    &TVantrelInventoryDependencyList::StaticClass(),
    &TVantrelInventoryIngredientList::StaticClass(),
    &TVantrelInventoryResultItemList::StaticClass(),
    &TVantrelInventoryManufacturer::StaticClass(),
    &TVantrelInventoryManufacturerCollection::StaticClass(),
    &TVantrelInventoryVisualItem::StaticClass(),
    &TVantrelInventoryVisualItemCollection::StaticClass(),
};

} // namespace

// The five collections are created with this inventory as their owner, which is how their entries
// reach it through Inventory(). The image lists and the late-resolve list stay empty until first
// use.
TVantrelInventory::TVantrelInventory(TComponent* AOwner) : TComponent(AOwner) {
  FGroups = std::make_unique<TVantrelInventoryGroupCollection>(this);
  FItemTemplates = std::make_unique<TVantrelInventoryItemCollection>(this);
  FManufacturers = std::make_unique<TVantrelInventoryManufacturerCollection>(this);
  FCollectedItems = std::make_unique<TVantrelInventoryCollectablesCollection>(this);
  FVisualItems = std::make_unique<TVantrelInventoryVisualItemCollection>(this);
}

// Runs under the monitor and frees in the same order as Clear. The late-resolve list goes first
// because its setters point into entries. The manufacturers go before the collectables and
// templates, and the graveyard is emptied last, after everything its entries could point at is
// gone.
TVantrelInventory::~TVantrelInventory() {
  TMonitorLock lock(this);
  FLateResolveList.reset();
  FManufacturers.reset();
  FCollectedItems.reset();
  FItemTemplates.reset();
  FGroups.reset();
  FVisualItems.reset();
  for (TOwned<ui::TImageList>& list : FImageLists)
    list.reset();
  FGraveyard.clear();
}

// Six stream properties. The collection setters copy content into the existing collections, so the
// owned pointers never change.
void TVantrelInventory::RegisterProperties(TPropertyList& AList) {
  using T = TVantrelInventory;
  AList.Add("ItemTemplates", &T::ItemTemplates, &T::SetItemTemplates);
  AList.Add("Groups", &T::Groups, &T::SetGroups);
  AList.Add("Manufacturers", &T::Manufacturers, &T::SetManufacturers);
  AList.Add("CollectedItems", &T::CollectedItems, &T::SetCollectedItems);
  AList.Add("VisualItems", &T::VisualItems, &T::SetVisualItems);
  AList.Add("Language", &T::Language, &T::SetLanguage);
}

// Assign copies the items of AValue into the owned collection. FItemTemplates keeps its object and
// its owner.
void TVantrelInventory::SetItemTemplates(TVantrelInventoryItemCollection* AValue) {
  TMonitorLock lock(this);
  FItemTemplates->Assign(AValue);
}

void TVantrelInventory::SetGroups(TVantrelInventoryGroupCollection* AValue) {
  TMonitorLock lock(this);
  FGroups->Assign(AValue);
}

void TVantrelInventory::SetCollectedItems(TVantrelInventoryCollectablesCollection* AValue) {
  TMonitorLock lock(this);
  FCollectedItems->Assign(AValue);
}

void TVantrelInventory::SetManufacturers(TVantrelInventoryManufacturerCollection* AValue) {
  TMonitorLock lock(this);
  FManufacturers->Assign(AValue);
}

// The flag is set before the items change, so the next GetImageList call rebuilds all three
// levels.
void TVantrelInventory::SetVisualItems(TVantrelInventoryVisualItemCollection* AValue) {
  TMonitorLock lock(this);
  SetImageListsModified();
  FVisualItems->Assign(AValue);
}

int32_t TVantrelInventory::Language() const {
  TMonitorLock lock(this);
  return FLanguage;
}

void TVantrelInventory::SetLanguage(int32_t AValue) {
  TMonitorLock lock(this);
  FLanguage = AValue;
}

std::string TVantrelInventory::GetCurrentLanguageName() const {
  TMonitorLock lock(this);
  return LanguageIndexToCode(FLanguage);
}

// Takes no lock of its own; every caller shown holds the monitor. SetCollection(nullptr) takes the
// entry out of its collection, so its Inventory() turns null. The graveyard then owns it, and
// pointers to it stay valid until the inventory is destroyed.
void TVantrelInventory::Detach(TVantrelInventoryCustomItem* AItem) {
  AItem->SetCollection(nullptr);
  FGraveyard.emplace_back(AItem);
}

// Takes no lock, so the handler runs under whatever monitor the calling operation holds.
void TVantrelInventory::Notify(TVantrelInventoryCollectable* AItem, TCollectionNotification AAction) {
  if (FOnItemNotify)
    FOnItemNotify(this, AItem, AAction);
}

// Each detached entry drops its links to live entries according to its class. Collectables,
// templates and manufacturers are distinct classes, so an entry matches at most one branch. Groups
// hold no such links here and are left as they are.
void TVantrelInventory::UnlinkGraveyard() {
  for (const auto& entry : FGraveyard) {
    if (auto* item = dynamic_cast<TVantrelInventoryCollectable*>(entry.get()))
      item->SetTemplate(nullptr);
    if (auto* item = dynamic_cast<TVantrelInventoryItemTemplate*>(entry.get())) {
      item->SetGroup(nullptr);
      item->SetUpgradeItem(nullptr);
      item->SetDowngradeItem(nullptr);
      item->ClearDependencies();
    }
    if (auto* item = dynamic_cast<TVantrelInventoryManufacturer*>(entry.get())) {
      item->ClearIngredients();
      item->ClearDependencies();
      item->ClearResultItems();
    }
  }
}

// Collected items are freed before templates, and templates before groups, so no remaining entry
// points at a freed template or group. The image lists are flagged before the visual items go.
void TVantrelInventory::Clear() {
  TMonitorLock lock(this);
  FLateResolveList.reset();
  // Freeing the manufacturers frees their processes, whose taken ingredients join the graveyard;
  // then no graveyard entry may keep pointing at what is freed next.
  FManufacturers->Clear();
  UnlinkGraveyard();
  FCollectedItems->Clear();
  FItemTemplates->Clear();
  FGroups->Clear();
  SetImageListsModified();
  FVisualItems->Clear();
}

// No duplicate check. A second group with the same Id is never returned by FindGroup, which
// answers the first match.
TVantrelInventoryGroup* TVantrelInventory::AddGroup(const std::string& AGroupId) {
  TMonitorLock lock(this);
  auto* group = static_cast<TVantrelInventoryGroup*>(FGroups->Add());
  group->SetId(AGroupId);
  return group;
}

// A linear scan with exact, case-sensitive Id comparison. It returns the first match, or null when
// nothing matches or the collection is empty.
TVantrelInventoryGroup* TVantrelInventory::FindGroup(std::string_view AGroupId) const {
  TMonitorLock lock(this);
  for (int i = 0; i < FGroups->Count(); ++i)
    if (auto* group = detail::ItemAt<TVantrelInventoryGroup>(*FGroups, i); group->Id() == AGroupId)
      return group;
  return nullptr;
}

TVantrelInventoryItemTemplate* TVantrelInventory::AddItemTemplate(const std::string& ATemplateId) {
  TMonitorLock lock(this);
  auto* item = static_cast<TVantrelInventoryItemTemplate*>(FItemTemplates->Add());
  item->SetId(ATemplateId);
  return item;
}

TVantrelInventoryItemTemplate* TVantrelInventory::FindItemTemplate(std::string_view ATemplateId) const {
  TMonitorLock lock(this);
  for (int i = 0; i < FItemTemplates->Count(); ++i)
    if (auto* item = detail::ItemAt<TVantrelInventoryItemTemplate>(*FItemTemplates, i);
        item->Id() == ATemplateId)
      return item;
  return nullptr;
}

// An unknown Id gives null, which the pointer overload ignores. The nested call takes the same
// monitor again.
void TVantrelInventory::RemoveItemTemplate(std::string_view ATemplateId) {
  TMonitorLock lock(this);
  RemoveItemTemplate(FindItemTemplate(ATemplateId));
}

// Returns at once for a template of another inventory or one already detached, whose Inventory()
// is null. Everything that refers to the template is cleaned up before Detach, so no live list
// keeps it. For example, a forge needing iron(2) loses that ingredient entry when "iron" is
// removed.
void TVantrelInventory::RemoveItemTemplate(TVantrelInventoryItemTemplate* ATemplate) {
  TMonitorLock lock(this);
  if (!ATemplate || ATemplate->Inventory() != this)
    return;
  // True drops every collectable of this template, whatever its quantity.
  DropCollectedItem(ATemplate, true);
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    auto* manufacturer = detail::ItemAt<TVantrelInventoryManufacturer>(*FManufacturers, i);
    manufacturer->RemoveIngredient(ATemplate);
    manufacturer->RemoveResultItem(ATemplate);
    manufacturer->RemoveDependency(ATemplate);
  }
  // The scan includes the template being removed, because it is still in FItemTemplates at this
  // point.
  for (int i = 0; i < FItemTemplates->Count(); ++i)
    detail::ItemAt<TVantrelInventoryItemTemplate>(*FItemTemplates, i)->RemoveDependency(ATemplate);
  Detach(ATemplate);
}

void TVantrelInventory::RemoveGroup(std::string_view AGroupId) {
  TMonitorLock lock(this);
  RemoveGroup(FindGroup(AGroupId));
}

// Same ownership check as RemoveItemTemplate. Templates in the group get a null group before the
// group moves to the graveyard.
void TVantrelInventory::RemoveGroup(TVantrelInventoryGroup* AGroup) {
  TMonitorLock lock(this);
  if (!AGroup || AGroup->Inventory() != this)
    return;
  for (int i = 0; i < FItemTemplates->Count(); ++i)
    if (auto* item = detail::ItemAt<TVantrelInventoryItemTemplate>(*FItemTemplates, i);
        item->GetGroup() == AGroup)
      item->SetGroup(nullptr);
  Detach(AGroup);
}

// Form streaming has read every entry by now, so the Ids queued during reading can be looked up.
// The inherited Loaded runs first.
void TVantrelInventory::Loaded() {
  inherited::Loaded();
  LateResolve();
}

// Post-increment makes only the first call register. For example, two calls leave InitCount at 2;
// the first FinalizeInventory brings it to 1 and returns, and the second brings it to 0 and
// unregisters.
void InitializeInventory() {
  if (InitCount++ > 0)
    return;
  for (TClass* item : InventoryClasses)
    RegisterClass(*item);
}

// The zero check makes a finalize without a matching initialize do nothing instead of taking the
// count below zero.
void FinalizeInventory() {
  if (InitCount == 0 || --InitCount > 0)
    return;
  for (TClass* item : InventoryClasses)
    UnRegisterClass(*item);
}

} // namespace vantrel
