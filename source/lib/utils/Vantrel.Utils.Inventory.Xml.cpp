// The inventory file: writing and reading every entry and parameter map, and the loading cache that resolves
// references pointing forward in the file.

#include <memory>

#include "rtl/replacing_file_stream.h"
#include "rtl/sync.h"
#include "rtl/sysutils.h"
#include "utils/Vantrel.Utils.Inventory.h"
#include "xml/Vantrel.Xml.Document.h"

namespace vantrel {

namespace {

// Writes the inventory as an XML tree and reads it back. Each entry class adds its attributes and
// child elements to what its base class produced, so ToXml and FromXml chain through inherited.
// SaveToStream writes the sections in the order visual items, groups, templates, manufacturers,
// items, and LoadFromStream reads them in the same order through one loading cache that notes
// every template by id. A template reference whose target has not been read yet is parked in one
// of the cache's three tables. Resolve sets those fields once the whole document has been read.
TMz_XmlElement* NewElement(TMz_XmlElement* AParent, std::string_view AName) {
  return TMz_XmlElement::Create(AParent->document(), AParent, "", AName);
}

// Texts (ids, references, formatted numbers) are stored as they are.
void AddText(TMz_XmlElement* AElement, std::string_view AName, const std::string& AText) {
  AElement->addAttribute(AName, AText);
}

// Single values widened to double in the general format ("0.5", "5", "0.100000001490116").
void AddSingle(TMz_XmlElement* AElement, std::string_view AName, float AValue) {
  AddText(AElement, AName, FloatToStr(static_cast<double>(AValue)));
}

bool Has(const TMz_XmlElement* AElement, std::string_view AName) {
  // This is a presence test only; an attribute that is present with empty text still counts.
  return AElement->attributes().find(AName) != nullptr;
}

int32_t ReadInteger(const TMz_XmlElement* AElement, std::string_view AName, int32_t AMissing) {
  // When the attribute is absent, the caller's default is returned; for example, ReadInteger(node,
  // "quantity", 1) gives 1 for an element with no quantity.
  int32_t value = AMissing;
  if (Has(AElement, AName))
    AElement->getAttribute(AName, value);
  return value;
}

bool ReadBoolean(const TMz_XmlElement* AElement, std::string_view AName, bool AMissing) {
  bool value = AMissing;
  if (Has(AElement, AName))
    AElement->getAttribute(AName, value);
  return value;
}

// Singles are read by the double rules (so "1E-6", which types as text, still reads) and then
// narrowed; text that is no number raises the invalid-cast error as a bad integer does.
float ReadSingleAttribute(const TMz_XmlElement* AElement, std::string_view AName) {
  // A missing attribute reads as 0, not as an error.
  if (!Has(AElement, AName))
    return 0;
  double value = 0;
  if (AElement->getAttribute(AName, value))
    return static_cast<float>(value);
  // Present but empty text also reads as 0; only non-empty text that fails to parse throws.
  if (AElement->getAttributeRaw(AName).empty())
    return 0;
  throw EInvalidCast(messages::InvalidCast);
}

// References are read normalised, the way ids are, so an id that looks like a number survives.
std::string ReadReference(const TMz_XmlElement* AElement, std::string_view AName) {
  return AElement->getAttribute(AName);
}

const TMz_XmlElement* Child(const TMz_XmlElement* AElement, std::string_view AName) {
  // Callers treat a null result as meaning the child element is absent.
  return AElement->find(AName);
}

// A template reference: set at once when the template is known, else queued in ATable.
template <class TSet>
void ResolveOrQueue(TVantrelInventoryLoadingCache* ACache, TDictionary<TObject*, std::string>& ATable,
                    TObject* AWaiting, const std::string& AId, TSet ASet) {
  // A template that is found is set at once. Otherwise the waiting object and the id go into
  // ATable, one id per object; a second call for the same object overwrites the first.
  if (TVantrelInventoryItemTemplate* found = ACache ? ACache->FindTemplate(AId) : nullptr)
    ASet(found);
  else
    ATable.AddOrSetValue(AWaiting, AId);
}

} // namespace

// ---- Entries --------------------------------------------------------------------------------------

TMz_XmlElement* TVantrelInventoryCustomItem::ToXml(TMz_XmlElement* AParent) const {
  TMonitorLock lock(this);
  // The element name comes from GetIdentifier, so each entry class gets its own tag. The base
  // attributes id and enabled and the name child come first, and subclasses append after them.
  TMz_XmlElement* element = NewElement(AParent, GetIdentifier());
  AddText(element, "id", FId);
  element->addAttribute("enabled", FEnabled);
  FName->ToXml(NewElement(element, "name"));
  return element;
}

void TVantrelInventoryCustomItem::FromXml(const TMz_XmlElement* ANode, TVantrelInventoryLoadingCache*) {
  TMonitorLock lock(this);
  FId = ANode->getAttribute("id");
  // A missing enabled attribute reads as false.
  FEnabled = ReadBoolean(ANode, "enabled", false);
  // Without a name child the name map keeps its content; unlike the parameters, it is not cleared
  // first.
  if (const TMz_XmlElement* name = Child(ANode, "name"))
    FName->FromXml(name);
}

TMz_XmlElement* TVantrelInventoryItem::ToXml(TMz_XmlElement* AParent) const {
  TMonitorLock lock(this);
  TMz_XmlElement* element = inherited::ToXml(AParent);
  FParameters->ToXml(NewElement(element, "params"));
  return element;
}

void TVantrelInventoryItem::FromXml(const TMz_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) {
  TMonitorLock lock(this);
  inherited::FromXml(ANode, ACache);
  // Cleared even when there is no params child, so an entry that is read again never keeps
  // parameters from its previous content.
  FParameters->Clear();
  if (const TMz_XmlElement* params = Child(ANode, "params"))
    FParameters->FromXml(params);
}

TMz_XmlElement* TVantrelInventoryItemTemplate::ToXml(TMz_XmlElement* AParent) const {
  TMonitorLock lock(this);
  TMz_XmlElement* element = inherited::ToXml(AParent);
  // Unset references write no attribute at all, and readers test presence with Has rather than
  // checking for an empty id.
  if (FGroup)
    AddText(element, "group", FGroup->Id());
  element->addAttribute("max-quantity", FMaxQuantity);
  AddSingle(element, "weight", FWeight);
  AddSingle(element, "max-weight", FMaxWeight);
  element->addAttribute("is-pooled", FIsPooled);
  FDependency->ToXml(NewElement(element, "dependencies"));
  if (FUpgradeItem)
    AddText(element, "upgrade-item", FUpgradeItem->Id());
  if (FDowngradeItem)
    AddText(element, "downgrade-item", FDowngradeItem->Id());
  element->addAttribute("image-index", FImageIndex);
  return element;
}

void TVantrelInventoryItemTemplate::FromXml(const TMz_XmlElement* ANode,
                                            TVantrelInventoryLoadingCache* ACache) {
  TMonitorLock lock(this);
  inherited::FromXml(ANode, ACache);
  const TVantrelInventory* inventory = ACache ? ACache->Inventory() : Inventory();
  // Groups are looked up at once rather than parked, because LoadFromStream reads the groups
  // section before templates. FGroup takes FindGroup's result, and with no group attribute it
  // keeps its value.
  if (const std::string group = ReadReference(ANode, "group"); !group.empty() && inventory)
    FGroup = inventory->FindGroup(group);
  FMaxQuantity = ReadInteger(ANode, "max-quantity", 0);
  FWeight = ReadSingleAttribute(ANode, "weight");
  FMaxWeight = ReadSingleAttribute(ANode, "max-weight");
  // A missing is-pooled attribute reads as true, unlike enabled.
  FIsPooled = ReadBoolean(ANode, "is-pooled", true);
  if (const TMz_XmlElement* dependencies = Child(ANode, "dependencies"))
    FDependency->FromXml(dependencies, ACache);
  // Upgrade and downgrade links are read only when there is a cache; without one they keep their
  // values.
  if (ACache) {
    // Presence of the attribute decides, not an empty id: an attribute with empty text is still
    // looked up and, if not found, parked.
    if (const std::string upgrade = ReadReference(ANode, "upgrade-item"); Has(ANode, "upgrade-item"))
      ResolveOrQueue(ACache, ACache->Upgrade(), this, upgrade,
                     [this](auto* AFound) { FUpgradeItem = AFound; });
    if (const std::string downgrade = ReadReference(ANode, "downgrade-item"); Has(ANode, "downgrade-item"))
      ResolveOrQueue(ACache, ACache->Downgrade(), this, downgrade,
                     [this](auto* AFound) { FDowngradeItem = AFound; });
  }
  // A missing image-index attribute reads as -1.
  FImageIndex = ReadInteger(ANode, "image-index", -1);
}

TMz_XmlElement* TVantrelInventoryCollectable::ToXml(TMz_XmlElement* AParent) const {
  TMonitorLock lock(this);
  TMz_XmlElement* element = inherited::ToXml(AParent);
  if (FTemplate)
    AddText(element, "template", FTemplate->Id());
  element->addAttribute("quantity", FQuantity);
  AddSingle(element, "weight", FWeight);
  return element;
}

void TVantrelInventoryCollectable::FromXml(const TMz_XmlElement* ANode,
                                           TVantrelInventoryLoadingCache* ACache) {
  TMonitorLock lock(this);
  inherited::FromXml(ANode, ACache);
  // The References table holds both collectables and ingredients, and Resolve tells them apart by
  // dynamic type.
  if (ACache && Has(ANode, "template"))
    ResolveOrQueue(ACache, ACache->References(), this, ReadReference(ANode, "template"),
                   [this](auto* AFound) { FTemplate = AFound; });
  // A missing quantity attribute reads as 1.
  FQuantity = ReadInteger(ANode, "quantity", 1);
  FWeight = ReadSingleAttribute(ANode, "weight");
}

TMz_XmlElement* TVantrelInventoryGroup::ToXml(TMz_XmlElement* AParent) const {
  TMonitorLock lock(this);
  TMz_XmlElement* element = inherited::ToXml(AParent);
  element->addAttribute("max-quantity", FMaxQuantity);
  // A group's max weight is written with two decimals, so 12.5 becomes "12.50" and finer digits
  // are lost, whereas template weights go through AddSingle in full.
  AddText(element, "max-weight", FormatFloat("0.00", FMaxWeight));
  return element;
}

void TVantrelInventoryGroup::FromXml(const TMz_XmlElement* ANode, TVantrelInventoryLoadingCache* ACache) {
  TMonitorLock lock(this);
  inherited::FromXml(ANode, ACache);
  FMaxQuantity = ReadInteger(ANode, "max-quantity", 0);
  FMaxWeight = ReadSingleAttribute(ANode, "max-weight");
}

TMz_XmlElement* TVantrelInventoryManufacturer::ToXml(TMz_XmlElement* AParent) const {
  TMonitorLock lock(this);
  TMz_XmlElement* element = inherited::ToXml(AParent);
  element->addAttribute("time-needed", FTimeNeeded);
  FResultItems->ToXml(NewElement(element, "results"));
  FDependency->ToXml(NewElement(element, "dependencies"));
  FIngredients->ToXml(NewElement(element, "ingredients"));
  return element;
}

void TVantrelInventoryManufacturer::FromXml(const TMz_XmlElement* ANode,
                                            TVantrelInventoryLoadingCache* ACache) {
  TMonitorLock lock(this);
  inherited::FromXml(ANode, ACache);
  // A missing time-needed attribute reads as 3000.
  FTimeNeeded = ReadInteger(ANode, "time-needed", 3000);
  // Older files hold one result in `result`.
  if (const TMz_XmlElement* result = Child(ANode, "result"))
    if (const TMz_XmlElement* entry = Child(result, "in"))
      FResultItems->AddFromXml(entry, ACache);
  // If both forms are present, both are read: the single old result is added first, and each in
  // element under results is appended after it, because the ingredient list's FromXml does not
  // clear.
  if (const TMz_XmlElement* results = Child(ANode, "results"))
    FResultItems->FromXml(results, ACache);
  if (const TMz_XmlElement* dependencies = Child(ANode, "dependencies"))
    FDependency->FromXml(dependencies, ACache);
  if (const TMz_XmlElement* ingredients = Child(ANode, "ingredients"))
    FIngredients->FromXml(ingredients, ACache);
}

TMz_XmlElement* TVantrelInventoryVisualItem::ToXml(TMz_XmlElement* AParent) const {
  TMonitorLock lock(this);
  // The child order here matches FResources slots 0 to 3. FromXml uses the same table, so the two
  // must change together.
  static constexpr const char* Children[] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
  TMz_XmlElement* element = NewElement(AParent, "view");
  // The view's id attribute carries the display name; there is no separate id.
  AddText(element, "id", FName);
  for (int i = 0; i < 4; ++i)
    NewElement(element, Children[i])->setRawValue(FResources[i]);
  return element;
}

void TVantrelInventoryVisualItem::FromXml(const TMz_XmlElement* ANode, TVantrelInventoryLoadingCache*) {
  TMonitorLock lock(this);
  static constexpr const char* Children[] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
  FName = ANode->getAttribute("id");
  for (int i = 0; i < 4; ++i)
    if (const TMz_XmlElement* child = Child(ANode, Children[i]))
      FResources[i] = child->getRawValue();
}

// ---- Ingredient lists -----------------------------------------------------------------------------

TMz_XmlElement* TVantrelInventoryIngredient::ToXml(TMz_XmlElement* AParent) const {
  TMz_XmlElement* element = NewElement(AParent, "in");
  if (FTemplate)
    AddText(element, "template", FTemplate->Id());
  element->addAttribute("quantity", FQuantity);
  return element;
}

void TVantrelInventoryIngredient::FromXml(const TMz_XmlElement* ANode,
                                          TVantrelInventoryLoadingCache* ACache) {
  // Same rule as the collectable: a reference is read only with a cache, and is parked in
  // References when its template is not known yet.
  if (ACache && Has(ANode, "template"))
    ResolveOrQueue(ACache, ACache->References(), this, ReadReference(ANode, "template"),
                   [this](auto* AFound) { FTemplate = AFound; });
  FQuantity = ReadInteger(ANode, "quantity", 1);
}

void TVantrelInventoryCustomIngredientList::ToXml(TMz_XmlElement* AParent) const {
  TMonitorLock lock(this);
  for (const auto& item : FItems)
    item->ToXml(AParent);
}

TVantrelInventoryIngredient*
TVantrelInventoryCustomIngredientList::AddFromXml(const TMz_XmlElement* ANode,
                                                  TVantrelInventoryLoadingCache* ACache) {
  TMonitorLock lock(this);
  // A blank ingredient is added first and then filled from the element, so it is already in the
  // list even when its template reference is parked for Resolve.
  TVantrelInventoryIngredient* item = Add(nullptr, 1);
  item->FromXml(ANode, ACache);
  return item;
}

void TVantrelInventoryCustomIngredientList::FromXml(const TMz_XmlElement* ANode,
                                                    TVantrelInventoryLoadingCache* ACache) {
  TMonitorLock lock(this);
  // An element with no child nodes adds nothing. This list is never cleared here, so reading
  // appends to what is already there.
  if (!ANode->nodes())
    return;
  for (const TMz_XmlElement* child : *ANode->nodes())
    if (child->kind() == TMz_XmlNodeKind::mzDefault && child->name() == "in")
      AddFromXml(child, ACache);
}

// ---- Collections ----------------------------------------------------------------------------------

void TVantrelInventoryCustomCollection::ToXml(TMz_XmlElement* AParent) const {
  TMonitorLock lock(this);
  for (int i = 0; i < Count(); ++i)
    static_cast<const TVantrelInventoryCustomItem*>(Items(i))->ToXml(AParent);
}

void TVantrelInventoryCustomCollection::FromXml(const TMz_XmlElement* ANode,
                                                TVantrelInventoryLoadingCache* ACache) {
  TMonitorLock lock(this);
  // The collection is cleared first, so a collection read twice holds only the entries of the
  // second read.
  Clear();
  if (!ANode->nodes())
    return;
  for (const TMz_XmlElement* child : *ANode->nodes()) {
    // Each element child becomes one entry whatever its tag; the type of the entry comes from Add,
    // not from the tag.
    if (child->kind() != TMz_XmlNodeKind::mzDefault)
      continue;
    auto* item = static_cast<TVantrelInventoryCustomItem*>(Add());
    item->FromXml(child, ACache);
    // A template is noted after FromXml has set its id, so later entries and Resolve can find it.
    if (auto* itemTemplate = dynamic_cast<TVantrelInventoryItemTemplate*>(item); itemTemplate && ACache)
      ACache->NoteTemplate(itemTemplate);
  }
}

void TVantrelInventoryVisualItemCollection::ToXml(TMz_XmlElement* AParent) const {
  TMonitorLock lock(this);
  for (int i = 0; i < Count(); ++i)
    static_cast<const TVantrelInventoryVisualItem*>(Items(i))->ToXml(AParent);
}

void TVantrelInventoryVisualItemCollection::FromXml(const TMz_XmlElement* ANode,
                                                    TVantrelInventoryLoadingCache* ACache) {
  TMonitorLock lock(this);
  Clear();
  if (!ANode->nodes())
    return;
  for (const TMz_XmlElement* child : *ANode->nodes())
    if (child->kind() == TMz_XmlNodeKind::mzDefault)
      static_cast<TVantrelInventoryVisualItem*>(Add())->FromXml(child, ACache);
}

// ---- Loading cache --------------------------------------------------------------------------------

TVantrelInventoryItemTemplate* TVantrelInventoryLoadingCache::FindTemplate(const std::string& AId) const {
  TVantrelInventoryItemTemplate* const* found = FTemplates.Find(AId);
  return found ? *found : nullptr;
}

void TVantrelInventoryLoadingCache::NoteTemplate(TVantrelInventoryItemTemplate* ATemplate) {
  // TryAdd keeps the first template noted for an id, so when ids repeat, references go to the
  // earliest one in the file.
  FTemplates.TryAdd(ATemplate->Id(), ATemplate);
}

void TVantrelInventoryLoadingCache::Resolve() {
  TMonitorLock lock(this);
  // A parked reference whose id never appeared in the file is skipped, and its field stays as it
  // is.
  for (const auto& entry : FReferences) {
    TVantrelInventoryItemTemplate* found = FindTemplate(entry.Value);
    if (!found)
      continue;
    // Only collectables and ingredients are set from this table; an object of any other type is
    // passed over.
    if (auto* item = dynamic_cast<TVantrelInventoryCollectable*>(entry.Key))
      item->SetTemplate(found);
    else if (auto* ingredient = dynamic_cast<TVantrelInventoryIngredient*>(entry.Key))
      ingredient->SetTemplate(found);
  }
  // Upgrade and downgrade entries are resolved after template references, each through the public
  // setter rather than by the direct field assignment FromXml uses.
  for (const auto& entry : FUpgrade)
    if (auto* item = dynamic_cast<TVantrelInventoryItemTemplate*>(entry.Key))
      if (TVantrelInventoryItemTemplate* found = FindTemplate(entry.Value))
        item->SetUpgradeItem(found);
  for (const auto& entry : FDowngrade)
    if (auto* item = dynamic_cast<TVantrelInventoryItemTemplate*>(entry.Key))
      if (TVantrelInventoryItemTemplate* found = FindTemplate(entry.Value))
        item->SetDowngradeItem(found);
}

// ---- The file -------------------------------------------------------------------------------------

void TVantrelInventory::SaveToStream(TStream* AStream) const {
  TMonitorLock lock(this);
  // A null stream writes nothing and raises nothing.
  if (!AStream)
    return;
  TMz_XmlDocument document;
  // The root is a document-kind node carrying version and encoding, and the inventory element is
  // its only child.
  auto* root = TMz_XmlElement::Create(&document, nullptr, "", "xml");
  root->setKind(TMz_XmlNodeKind::mzDocument);
  document.setRoot(root);
  root->addAttribute("version", std::string("1.0"));
  root->addAttribute("encoding", std::string("UTF-8"));
  TMz_XmlElement* inventory = NewElement(root, "inventory");
  // Only the folder part of the file name is written, not the file name itself.
  AddText(inventory, "path", ExtractFilePath(FFileName));
  FVisualItems->ToXml(NewElement(inventory, "visual_items"));
  // This order lets groups be looked up at once and templates be noted before the items that refer
  // to them; LoadFromStream reads in the same order.
  FGroups->ToXml(NewElement(inventory, "groups"));
  FItemTemplates->ToXml(NewElement(inventory, "templates"));
  FManufacturers->ToXml(NewElement(inventory, "manufacturers"));
  FCollectedItems->ToXml(NewElement(inventory, "items"));
  document.saveToStream(AStream, true);
}

void TVantrelInventory::LoadFromStream(TStream* AStream) {
  // Clear runs before the lock is taken and before the stream is parsed, so a load that fails
  // leaves the inventory emptied.
  Clear();
  TMonitorLock lock(this);
  TVantrelInventoryLoadingCache cache(this);
  {
    TMz_XmlDocument document;
    document.loadFromStream(AStream);
    const TMz_XmlElement* root = document.root() ? document.root()->asElement() : nullptr;
    const TMz_XmlElement* inventory = root ? root->find("inventory") : nullptr;
    if (!inventory)
      throw Exception("missing \"inventory\" tag in xml");
    // A non-empty saved path overwrites FFileName, including the name LoadFromFile has just set.
    if (const std::string path = inventory->getAttribute("path"); !path.empty())
      FFileName = path;
    if (const TMz_XmlElement* section = inventory->find("visual_items"))
      FVisualItems->FromXml(section, &cache);
    // The lists are marked once the visual items have been read, so every image list is rebuilt
    // from the new items.
    SetImageListsModified();
    if (const TMz_XmlElement* section = inventory->find("groups"))
      FGroups->FromXml(section, &cache);
    if (const TMz_XmlElement* section = inventory->find("templates"))
      FItemTemplates->FromXml(section, &cache);
    if (const TMz_XmlElement* section = inventory->find("manufacturers"))
      FManufacturers->FromXml(section, &cache);
    if (const TMz_XmlElement* section = inventory->find("items"))
      FCollectedItems->FromXml(section, &cache);
  }
  // Runs after the document has been freed, using only the loaded entries and the cache's tables,
  // to set the references that pointed forward in the file.
  cache.Resolve();
}

void TVantrelInventory::SaveToFile(const std::string& AFilename) const {
  TReplacingFileStream stream(AFilename);
  SaveToStream(&stream);
  // Commit runs only when SaveToStream returns without throwing.
  stream.Commit();
}

void TVantrelInventory::LoadFromFile(const std::string& AFilename) {
  // The file stays open for the whole load. FFileName is set before parsing, so the saved path can
  // still replace it.
  TFileStream stream(AFilename, fmOpenRead | fmShareDenyNone);
  FFileName = AFilename;
  LoadFromStream(&stream);
}

TVantrelInventory* TVantrelInventory::Clone() const {
  TMonitorLock lock(this);
  TOwned<TVantrelInventory> copy(New<TVantrelInventory>(Owner()));
  TMemoryStream stream;
  // Cloning saves to memory and loads back, so the copy carries only what SaveToStream writes.
  SaveToStream(&stream);
  stream.SetPosition(0);
  copy->LoadFromStream(&stream);
  // release hands ownership of the finished copy to the caller.
  return copy.release();
}

// ---- Maps -----------------------------------------------------------------------------------------

void TVantrelInventoryParameters::ToXml(TMz_XmlElement* AParent) const {
  if (!AParent)
    return;
  for (const auto& entry : *this) {
    TMz_XmlElement* param = TMz_XmlElement::Create(AParent->document(), AParent, "", "param");
    param->addAttribute("id", entry.Key);
    // Each value is written as its ToString text, so the value's type is not kept; reading brings
    // the value back as text through getValue.
    param->setRawValue(entry.Value.ToString());
  }
}

void TVantrelInventoryParameters::FromXml(const TMz_XmlElement* ANode) {
  if (!ANode || !ANode->nodes())
    return;
  for (const TMz_XmlElement* param : *ANode->nodes()) {
    // Non-element nodes, other tags and param elements without an id are skipped. The map is not
    // cleared here, and a repeated id keeps its last value because AddOrSetValue overwrites.
    if (param->kind() != TMz_XmlNodeKind::mzDefault || param->name() != "param" ||
        !param->attributes().find("id"))
      continue;
    // The id is read the way entry ids are, so an id that looks like a number survives.
    AddOrSetValue(param->getAttribute("id"), param->getValue());
  }
}

} // namespace vantrel
