// The inventory's entries: the common item, ingredient lists, templates and their dependencies,
// collectables, groups and the entry collections.

#include <vector>

#include "rtl/properties.h"
#include "rtl/sync.h"
#include "rtl/sysutils.h"
#include "utils/Vantrel.Utils.Inventory.h"

namespace vantrel {

// ---- Entries --------------------------------------------------------------------------------------

TVantrelInventoryCustomItem::TVantrelInventoryCustomItem()
    : FName(std::make_unique<TVantrelInventoryLanguageMap>()) {}

// Exposes Id and Enabled to the property system through their getter and setter pairs. The
// language map of names is not registered here, so this list cannot reach it.
void TVantrelInventoryCustomItem::RegisterProperties(TPropertyList& AList) {
  AList.Add("Id", &TVantrelInventoryCustomItem::Id, &TVantrelInventoryCustomItem::SetId);
  AList.Add("Enabled", &TVantrelInventoryCustomItem::Enabled, &TVantrelInventoryCustomItem::SetEnabled);
}

// Each setter takes the item's monitor, so a reader that holds the same monitor sees either the
// old value or the new one, never a half-written one.
void TVantrelInventoryCustomItem::SetId(const std::string& AValue) {
  TMonitorLock lock(this);
  FId = AValue;
}

void TVantrelInventoryCustomItem::SetEnabled(bool AValue) {
  TMonitorLock lock(this);
  FEnabled = AValue;
}

void TVantrelInventoryCustomItem::SetData(const TValue& AValue) {
  TMonitorLock lock(this);
  FData = AValue;
}

// Found through the owning collection: an item outside any TVantrelInventoryCustomCollection has
// no inventory. Callers such as GetCurrentName, Build and AddDependency treat that nullptr as a
// case to fall back from.
TVantrelInventory* TVantrelInventoryCustomItem::Inventory() const {
  const auto* collection = dynamic_cast<const TVantrelInventoryCustomCollection*>(Collection());
  return collection ? collection->Inventory() : nullptr;
}

// Looks the name up under the inventory's current language code, or under the code of language
// index 0 when the item has no inventory. A language with no entry gives an empty string, not
// another language's text.
std::string TVantrelInventoryCustomItem::GetCurrentName() const {
  TMonitorLock lock(this);
  const TVantrelInventory* inventory = Inventory();
  const std::string code = inventory ? inventory->GetCurrentLanguageName() : LanguageIndexToCode(0);
  const std::string* text = FName->Find(code);
  return text ? *text : std::string();
}

// Sources that are not custom items go to the inherited Assign. The name map is filled through its
// own Assign, so this item keeps owning its map object and only the entries change.
void TVantrelInventoryCustomItem::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TVantrelInventoryCustomItem*>(ASource);
  if (!source) {
    inherited::Assign(ASource);
    return;
  }
  TMonitorLock lock(this);
  FId = source->FId;
  FName->Assign(source->FName.get());
  FEnabled = source->FEnabled;
  FData = source->FData;
}

// Every item starts with its own empty parameter map, so FParameters is never null and
// SetParameters can clear it without a check.
TVantrelInventoryItem::TVantrelInventoryItem()
    : FParameters(std::make_unique<TVantrelInventoryParameters>()) {}

void TVantrelInventoryItem::RegisterProperties(TPropertyList&) {}

// Replaces the whole map: the existing entries are dropped first, then each entry of AValue is
// added. A null AValue leaves the map empty.
void TVantrelInventoryItem::SetParameters(const TVantrelParametersMap* AValue) {
  TMonitorLock lock(this);
  FParameters->Clear();
  if (AValue)
    for (const auto& entry : *AValue)
      FParameters->AddOrSetValue(entry.Key, entry.Value);
}

// Parameters are copied under this item's lock, which is released before the inherited Assign
// runs. Sources that are not items skip the parameters and go straight to the inherited Assign.
void TVantrelInventoryItem::Assign(const TPersistent* ASource) {
  if (const auto* source = dynamic_cast<const TVantrelInventoryItem*>(ASource)) {
    TMonitorLock lock(this);
    SetParameters(source->FParameters.get());
  }
  inherited::Assign(ASource);
}

// ---- Ingredient lists -----------------------------------------------------------------------------

int TVantrelInventoryCustomIngredientList::Count() const {
  TMonitorLock lock(this);
  return static_cast<int>(FItems.size());
}

// Throws EListError naming the index when it lies outside 0..Count()-1. The returned ingredient
// stays owned by the list and is destroyed by RemoveTemplate, Clear or Assign.
TVantrelInventoryIngredient* TVantrelInventoryCustomIngredientList::Items(int AIndex) const {
  TMonitorLock lock(this);
  if (AIndex < 0 || AIndex >= static_cast<int>(FItems.size()))
    throw EListError(Format(messages::ListIndexError, AIndex));
  return FItems[static_cast<size_t>(AIndex)].get();
}

// Appends without merging: adding the same template twice keeps two entries, which RequiredTable
// later sums. Neither the template nor the quantity is checked here.
TVantrelInventoryIngredient*
TVantrelInventoryCustomIngredientList::Add(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity) {
  TMonitorLock lock(this);
  FItems.emplace_back(new TVantrelInventoryIngredient(ATemplate, AQuantity));
  return FItems.back().get();
}

// Drops every entry that points to ATemplate, not just the first, and destroys the owned
// ingredients with them.
void TVantrelInventoryCustomIngredientList::RemoveTemplate(const TVantrelInventoryItemTemplate* ATemplate) {
  TMonitorLock lock(this);
  std::erase_if(FItems, [&](const TOwned<TVantrelInventoryIngredient>& AItem) {
    return AItem->Template() == ATemplate;
  });
}

void TVantrelInventoryCustomIngredientList::Clear() {
  TMonitorLock lock(this);
  FItems.clear();
}

// A null source clears the list, and any other source that is not a list goes to the inherited
// Assign. Assigning a list to itself returns early, because clearing first would also empty the
// source. Entries are rebuilt from template pointer and quantity, so both lists end up pointing at
// the same templates.
void TVantrelInventoryCustomIngredientList::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TVantrelInventoryCustomIngredientList*>(ASource);
  if (ASource && !source) {
    inherited::Assign(ASource);
    return;
  }
  TMonitorLock lock(this);
  if (source == this)
    return;
  FItems.clear();
  if (source)
    for (const auto& item : source->FItems)
      Add(item->Template(), item->Quantity());
}

// ---- Templates ------------------------------------------------------------------------------------

TVantrelInventoryItemTemplate::TVantrelInventoryItemTemplate()
    : FDependency(std::make_unique<TVantrelInventoryDependencyList>()) {}

// Group, UpgradeItem and DowngradeItem are exposed as references to other entries and marked not
// stored, so they are not written with the template's own data. Dependency has only a getter, so
// its contents are edited in place.
void TVantrelInventoryItemTemplate::RegisterProperties(TPropertyList& AList) {
  using T = TVantrelInventoryItemTemplate;
  AList.Add("Group", &T::GetGroup, &T::SetGroup).AsReference().Stored(false);
  AList.Add("MaxQuantity", &T::MaxQuantity, &T::SetMaxQuantity);
  AList.Add("Weight", &T::Weight, &T::SetWeight);
  AList.Add("MaxWeight", &T::MaxWeight, &T::SetMaxWeight);
  AList.Add("IsPooled", &T::IsPooled, &T::SetIsPooled);
  AList.Add("Dependency", &T::Dependency);
  AList.Add("UpgradeItem", &T::GetUpgradeItem, &T::SetUpgradeItem).AsReference().Stored(false);
  AList.Add("DowngradeItem", &T::GetDowngradeItem, &T::SetDowngradeItem).AsReference().Stored(false);
  AList.Add("ImageIndex", &T::ImageIndex, &T::SetImageIndex);
}

TVantrelInventoryGroup* TVantrelInventoryItemTemplate::GetGroup() const {
  TMonitorLock lock(this);
  return FGroup;
}

void TVantrelInventoryItemTemplate::SetGroup(TVantrelInventoryGroup* AValue) {
  TMonitorLock lock(this);
  FGroup = AValue;
}

// Read by the collectables' IsUpgradable and by the inventory's Convert, which makes it the target
// of an upgrade recipe.
TVantrelInventoryItemTemplate* TVantrelInventoryItemTemplate::GetUpgradeItem() const {
  TMonitorLock lock(this);
  return FUpgradeItem;
}

void TVantrelInventoryItemTemplate::SetUpgradeItem(TVantrelInventoryItemTemplate* AValue) {
  TMonitorLock lock(this);
  FUpgradeItem = AValue;
}

TVantrelInventoryItemTemplate* TVantrelInventoryItemTemplate::GetDowngradeItem() const {
  TMonitorLock lock(this);
  return FDowngradeItem;
}

void TVantrelInventoryItemTemplate::SetDowngradeItem(TVantrelInventoryItemTemplate* AValue) {
  TMonitorLock lock(this);
  FDowngradeItem = AValue;
}

void TVantrelInventoryItemTemplate::SetMaxQuantity(int32_t AValue) {
  TMonitorLock lock(this);
  FMaxQuantity = AValue;
}

void TVantrelInventoryItemTemplate::SetWeight(float AValue) {
  TMonitorLock lock(this);
  FWeight = AValue;
}

void TVantrelInventoryItemTemplate::SetMaxWeight(float AValue) {
  TMonitorLock lock(this);
  FMaxWeight = AValue;
}

void TVantrelInventoryItemTemplate::SetIsPooled(bool AValue) {
  TMonitorLock lock(this);
  FIsPooled = AValue;
}

void TVantrelInventoryItemTemplate::SetImageIndex(int32_t AValue) {
  TMonitorLock lock(this);
  FImageIndex = AValue;
}

// Copies the entries of AValue into the owned list. A null AValue clears it, as the list's Assign
// does on null.
void TVantrelInventoryItemTemplate::SetDependency(const TVantrelInventoryCustomIngredientList* AValue) {
  TMonitorLock lock(this);
  FDependency->Assign(AValue);
}

// Asks the owning inventory to collect one instance of this template. The result counts only when
// the collect state comes back as Collected. Any other state gives nullptr even if Collect
// returned an item, and Produce skips such results.
TVantrelInventoryCollectable* TVantrelInventoryItemTemplate::Build() {
  TMonitorLock lock(this);
  TVantrelInventory* inventory = Inventory();
  if (!inventory)
    return nullptr;
  TVantrelInventoryCollectState state = TVantrelInventoryCollectState::None;
  TVantrelInventoryCollectable* item = inventory->Collect(this, state);
  return state == TVantrelInventoryCollectState::Collected ? item : nullptr;
}

// Resolves the Id through the inventory's templates. With no inventory or an unknown Id, nothing
// is added and nullptr is returned.
TVantrelInventoryIngredient* TVantrelInventoryItemTemplate::AddDependency(const std::string& ATemplateId,
                                                                          int32_t AQuantity) {
  TMonitorLock lock(this);
  TVantrelInventory* inventory = Inventory();
  TVantrelInventoryItemTemplate* found = inventory ? inventory->FindItemTemplate(ATemplateId) : nullptr;
  return found ? AddDependency(found, AQuantity) : nullptr;
}

// Adds directly, with no check of the template or the quantity, unlike the manufacturer's
// additions, which go through AddChecked.
TVantrelInventoryIngredient*
TVantrelInventoryItemTemplate::AddDependency(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity) {
  TMonitorLock lock(this);
  return FDependency->Add(ATemplate, AQuantity);
}

void TVantrelInventoryItemTemplate::RemoveDependency(const std::string& ATemplateId) {
  TMonitorLock lock(this);
  TVantrelInventory* inventory = Inventory();
  if (TVantrelInventoryItemTemplate* found = inventory ? inventory->FindItemTemplate(ATemplateId) : nullptr)
    RemoveDependency(found);
}

void TVantrelInventoryItemTemplate::RemoveDependency(const TVantrelInventoryItemTemplate* ATemplate) {
  TMonitorLock lock(this);
  FDependency->RemoveTemplate(ATemplate);
}

void TVantrelInventoryItemTemplate::ClearDependencies() {
  TMonitorLock lock(this);
  FDependency->Clear();
}

// Group, upgrade and downgrade are copied as pointers, so the copy refers to the same entries. The
// dependency list is rebuilt entry by entry.
void TVantrelInventoryItemTemplate::Assign(const TPersistent* ASource) {
  if (const auto* source = dynamic_cast<const TVantrelInventoryItemTemplate*>(ASource)) {
    TMonitorLock lock(this);
    FGroup = source->FGroup;
    FMaxQuantity = source->FMaxQuantity;
    FWeight = source->FWeight;
    FMaxWeight = source->FMaxWeight;
    FIsPooled = source->FIsPooled;
    FDependency->Assign(source->FDependency.get());
    FUpgradeItem = source->FUpgradeItem;
    FDowngradeItem = source->FDowngradeItem;
    FImageIndex = source->FImageIndex;
  }
  inherited::Assign(ASource);
}

// ---- Collectables and groups ----------------------------------------------------------------------

void TVantrelInventoryCollectable::RegisterProperties(TPropertyList& AList) {
  using T = TVantrelInventoryCollectable;
  // The template is a reference to an entry of the item collection and is not stored with the
  // collectable.
  AList.Add("Template", &T::Template, &T::SetTemplate).AsReference().Stored(false);
  AList.Add("Quantity", &T::Quantity, &T::SetQuantity);
  AList.Add("Weight", &T::Weight, &T::SetWeight);
}

TVantrelInventoryItemTemplate* TVantrelInventoryCollectable::Template() const {
  TMonitorLock lock(this);
  return FTemplate;
}

void TVantrelInventoryCollectable::SetTemplate(TVantrelInventoryItemTemplate* AValue) {
  TMonitorLock lock(this);
  FTemplate = AValue;
}

int32_t TVantrelInventoryCollectable::Quantity() const {
  TMonitorLock lock(this);
  return FQuantity;
}

void TVantrelInventoryCollectable::SetQuantity(int32_t AValue) {
  TMonitorLock lock(this);
  FQuantity = AValue;
}

float TVantrelInventoryCollectable::Weight() const {
  TMonitorLock lock(this);
  return FWeight;
}

void TVantrelInventoryCollectable::SetWeight(float AValue) {
  TMonitorLock lock(this);
  FWeight = AValue;
}

// True only when the template names an upgrade template and that template is enabled. A
// collectable without a template is never upgradable. Convert checks this before it builds or
// reuses a recipe.
bool TVantrelInventoryCollectable::IsUpgradable() const {
  TMonitorLock lock(this);
  const TVantrelInventoryItemTemplate* upgrade = FTemplate ? FTemplate->GetUpgradeItem() : nullptr;
  return upgrade && upgrade->Enabled();
}

bool TVantrelInventoryCollectable::IsDowngradable() const {
  TMonitorLock lock(this);
  const TVantrelInventoryItemTemplate* downgrade = FTemplate ? FTemplate->GetDowngradeItem() : nullptr;
  return downgrade && downgrade->Enabled();
}

// The collectable's own name wins. Only when that name is empty in the current language does the
// template's name for that language stand in.
std::string TVantrelInventoryCollectable::GetCurrentName() const {
  TMonitorLock lock(this);
  std::string name = inherited::GetCurrentName();
  if (name.empty() && FTemplate)
    name = FTemplate->GetCurrentName();
  return name;
}

void TVantrelInventoryGroup::RegisterProperties(TPropertyList& AList) {
  AList.Add("MaxQuantity", &TVantrelInventoryGroup::MaxQuantity, &TVantrelInventoryGroup::SetMaxQuantity);
  AList.Add("MaxWeight", &TVantrelInventoryGroup::MaxWeight, &TVantrelInventoryGroup::SetMaxWeight);
}

void TVantrelInventoryGroup::SetMaxQuantity(int32_t AValue) {
  TMonitorLock lock(this);
  FMaxQuantity = AValue;
}

void TVantrelInventoryGroup::SetMaxWeight(float AValue) {
  TMonitorLock lock(this);
  FMaxWeight = AValue;
}

// Counts collected entries, not their quantities: two collected stacks of 5 and 3 whose templates
// belong to this group give 2. Works on a snapshot from ToArray, and gives 0 when the group has no
// inventory.
int TVantrelInventoryGroup::CountCollectables() const {
  TMonitorLock lock(this);
  const TVantrelInventory* inventory = Inventory();
  if (!inventory)
    return 0;
  int count = 0;
  for (const TVantrelInventoryCollectable* item : inventory->CollectedItems()->ToArray())
    if (item->Template() && item->Template()->GetGroup() == this)
      ++count;
  return count;
}

// Sources that are not groups skip the limits and go straight to the inherited Assign.
void TVantrelInventoryGroup::Assign(const TPersistent* ASource) {
  if (const auto* source = dynamic_cast<const TVantrelInventoryGroup*>(ASource)) {
    TMonitorLock lock(this);
    FMaxQuantity = source->FMaxQuantity;
    FMaxWeight = source->FMaxWeight;
  }
  inherited::Assign(ASource);
}

// ---- Collections ----------------------------------------------------------------------------------

TVantrelInventoryCustomCollection::TVantrelInventoryCustomCollection(TVantrelInventory* AOwner,
                                                                     const TClass& AItemClass)
    : TOwnedCollection(AOwner, AItemClass) {}

// A static cast is enough because each collection here is built with a TVantrelInventory as its
// owner.
TVantrelInventory* TVantrelInventoryCustomCollection::Inventory() const {
  return static_cast<TVantrelInventory*>(GetOwner());
}

// Each collection fixes the item class its base creates on Add: templates here, then collectables,
// groups and manufacturers below.
TVantrelInventoryItemCollection::TVantrelInventoryItemCollection(TVantrelInventory* AOwner)
    : TVantrelInventoryCustomCollection(AOwner, TVantrelInventoryItemTemplate::StaticClass()) {}

TVantrelInventoryCollectablesCollection::TVantrelInventoryCollectablesCollection(TVantrelInventory* AOwner)
    : TVantrelInventoryCustomCollection(AOwner, TVantrelInventoryCollectable::StaticClass()) {}

// Returns a snapshot: items added or removed afterwards are not reflected. The pointers stay owned
// by the collection and go stale once their item is freed.
std::vector<TVantrelInventoryCollectable*> TVantrelInventoryCollectablesCollection::ToArray() const {
  TMonitorLock lock(this);
  std::vector<TVantrelInventoryCollectable*> items;
  items.reserve(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i)
    items.push_back(static_cast<TVantrelInventoryCollectable*>(Items(i)));
  return items;
}

TVantrelInventoryGroupCollection::TVantrelInventoryGroupCollection(TVantrelInventory* AOwner)
    : TVantrelInventoryCustomCollection(AOwner, TVantrelInventoryGroup::StaticClass()) {}

TVantrelInventoryManufacturerCollection::TVantrelInventoryManufacturerCollection(TVantrelInventory* AOwner)
    : TVantrelInventoryCustomCollection(AOwner, TVantrelInventoryManufacturer::StaticClass()) {}

} // namespace vantrel
