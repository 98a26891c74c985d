// The dialogue tree as data: collections, items with their parameters and children, events,
// characters and dialogues, their look-ups, clones and assignment.

#include "rtl/properties.h"
#include "rtl/random.h"
#include "rtl/sysutils.h"
#include "utils/Vantrel.Utils.Dialogue.System.Internal.h"
#include "utils/Vantrel.Utils.Dialogue.System.h"

namespace vantrel {

namespace {

// Last key CurrentText tries, and the language it uses when there is no dialogue system.
constexpr const char* DefaultLanguage = "en-us";
constexpr const char* AnyLanguage = "*";
// An item's timer until it is started: disabled, with an hour's interval.
constexpr int IdleTimerInterval = 3'600'000;

// The first present text of ALanguage, "*" and "en-us".
std::string CurrentText(const TVantrelDialogueTexts& ATexts, const TVantrelDialogueSystem* ASystem) {
  // Without a system, for instance before the item sits in a system's tree, the language is the
  // default, so the keys tried are "en-us", "*", "en-us"; the repeat costs one extra look-up and
  // changes nothing.
  const std::string language = ASystem ? ASystem->GetLanguageName() : DefaultLanguage;
  // The order sets precedence: with language "de-de" and texts only for "*" and "en-us", the "*"
  // text wins; a "de-de" text would beat both.
  for (const std::string& key : {language, std::string(AnyLanguage), std::string(DefaultLanguage)})
    if (const std::string* text = ATexts.Find(key))
      return *text;
  // When none of the keys has a text, the result is an empty string, not an error.
  return {};
}

} // namespace

// ---- Collections ----

TVantrelDialogueSystem* TVantrelDialogueSystemCollection::GetDialogueSystem() const {
  // Null when there is no owner or it is not a dialogue system.
  return dynamic_cast<TVantrelDialogueSystem*>(GetOwner());
}

TVantrelDialogue* TVantrelDialogueCustomCollection::GetDialogue() const {
  return dynamic_cast<TVantrelDialogue*>(GetOwner());
}

// Goes through the owning dialogue, so a collection owned by anything else gives null here.
TVantrelDialogueSystem* TVantrelDialogueCustomCollection::GetDialogueSystem() const {
  const TVantrelDialogue* dialogue = GetDialogue();
  return dialogue ? dialogue->GetDialogueSystem() : nullptr;
}

TVantrelDialogueItemCollection::TVantrelDialogueItemCollection(TPersistent* AOwner)
    : TVantrelDialogueCustomCollection(AOwner, TVantrelDialogueItem::StaticClass()) {}

// The static_cast relies on every entry being of the item class passed to the base constructor
// above.
TVantrelDialogueItem* TVantrelDialogueItemCollection::Item(int AIndex) const {
  return static_cast<TVantrelDialogueItem*>(Items(AIndex));
}

// An item collection has one of two owners: a dialogue for top-level items, or an item for its
// children, which defers to that item. Any other owner throws here, where the other collections
// return null.
TVantrelDialogue* TVantrelDialogueItemCollection::GetDialogue() const {
  if (auto* dialogue = dynamic_cast<TVantrelDialogue*>(GetOwner()))
    return dialogue;
  if (const auto* item = dynamic_cast<const TVantrelDialogueItem*>(GetOwner()))
    return item->GetDialogue();
  throw Exception("invalid owner of TVantrelDialogueItem - GetDialogue() failed");
}

// The same two owners as GetDialogue; any other owner throws.
TVantrelDialogueSystem* TVantrelDialogueItemCollection::GetDialogueSystem() const {
  if (const auto* dialogue = dynamic_cast<const TVantrelDialogue*>(GetOwner()))
    return dialogue->GetDialogueSystem();
  if (const auto* item = dynamic_cast<const TVantrelDialogueItem*>(GetOwner()))
    return item->GetDialogueSystem();
  throw Exception("invalid owner of TVantrelDialogueItem - GetDialogueSystem() failed");
}

TVantrelDialogueItemEventCollection::TVantrelDialogueItemEventCollection(TVantrelDialogueItem* AOwner)
    : TVantrelDialogueCustomCollection(AOwner, TVantrelDialogueItemEvent::StaticClass()) {}

// The static_cast relies on every entry being of the event class passed to the base constructor.
TVantrelDialogueItemEvent* TVantrelDialogueItemEventCollection::Event(int AIndex) const {
  return static_cast<TVantrelDialogueItemEvent*>(Items(AIndex));
}

TVantrelDialogueItem* TVantrelDialogueItemEventCollection::GetDialogueItem() const {
  return dynamic_cast<TVantrelDialogueItem*>(GetOwner());
}

// Each step is null-checked, so an event collection outside an item yields null rather than
// throwing.
TVantrelDialogue* TVantrelDialogueItemEventCollection::GetDialogue() const {
  const TVantrelDialogueItem* item = GetDialogueItem();
  return item ? item->GetDialogue() : nullptr;
}

TVantrelDialogueSystem* TVantrelDialogueItemEventCollection::GetDialogueSystem() const {
  const TVantrelDialogueItem* item = GetDialogueItem();
  return item ? item->GetDialogueSystem() : nullptr;
}

TVantrelDialogueCharacterCollection::TVantrelDialogueCharacterCollection(TVantrelDialogue* AOwner)
    : TVantrelDialogueCustomCollection(AOwner, TVantrelDialogueCharacter::StaticClass()) {}

TVantrelDialogueCharacter* TVantrelDialogueCharacterCollection::Character(int AIndex) const {
  return static_cast<TVantrelDialogueCharacter*>(Items(AIndex));
}

TVantrelDialogueCollection::TVantrelDialogueCollection(TVantrelDialogueSystem* AOwner)
    : TVantrelDialogueSystemCollection(AOwner, TVantrelDialogue::StaticClass()) {}

TVantrelDialogue* TVantrelDialogueCollection::Dialogue(int AIndex) const {
  return static_cast<TVantrelDialogue*>(Items(AIndex));
}

// ---- TVantrelDialogueCustomItem ----

void TVantrelDialogueCustomItem::RegisterProperties(TPropertyList& AList) {
  AList.Add("Ident", &TVantrelDialogueCustomItem::GetIdent, &TVantrelDialogueCustomItem::SetIdent);
  AList.Add("Enabled", &TVantrelDialogueCustomItem::GetEnabled, &TVantrelDialogueCustomItem::SetEnabled)
      .WithDefault(true);
}

// The ident is only set after the inherited steps, as the class name, "_" and a random number
// below 10000, e.g. "TVantrelDialogueItem_42".
void TVantrelDialogueCustomItem::AfterConstruction() {
  inherited::AfterConstruction();
  FIdent = GetRandomId();
}

TVantrelDialogueSystem* TVantrelDialogueCustomItem::GetDialogueSystem() const {
  // Null when the item is not in a system collection.
  const auto* collection = dynamic_cast<const TVantrelDialogueSystemCollection*>(Collection());
  return collection ? collection->GetDialogueSystem() : nullptr;
}

std::string TVantrelDialogueCustomItem::GetRandomId() const {
  return ClassName() + "_" + IntToStr(Random(10000));
}

void TVantrelDialogueCustomItem::AssignTo(TPersistent* ADest) const {
  // Only custom items copy these fields; any other destination goes to the inherited AssignTo.
  auto* dest = dynamic_cast<TVantrelDialogueCustomItem*>(ADest);
  if (!dest) {
    inherited::AssignTo(ADest);
    return;
  }
  dest->FIdent = FIdent;
  dest->FEnabled = FEnabled;
  // The UI element is copied as it stands, so source and destination then share it.
  dest->FUIElement = FUIElement;
  dest->FPosition = FPosition;
}

// ---- TVantrelDialogueParameterizedItem ----

void TVantrelDialogueParameterizedItem::AddParameter(const std::string& AName, const TValue& AValue) {
  // A second call with the same name replaces the earlier value.
  FParameters.AddOrSetValue(AName, AValue);
}

TValue TVantrelDialogueParameterizedItem::GetParameter(const std::string& AName) const {
  const TValue* value = FParameters.Find(AName);
  // An unknown name gives a default TValue, not an error.
  return value ? *value : TValue();
}

void TVantrelDialogueParameterizedItem::RemoveParameter(const std::string& AName) {
  FParameters.Remove(AName);
}

void TVantrelDialogueParameterizedItem::AssignTo(TPersistent* ADest) const {
  inherited::AssignTo(ADest);
  // Merges rather than replaces: dest {a:1, b:2} assigned from {b:3} ends as {a:1, b:3}.
  if (auto* dest = dynamic_cast<TVantrelDialogueParameterizedItem*>(ADest))
    detail::AddOrReplaceAll(dest->FParameters, FParameters);
}

// ---- TVantrelDialogueParentItem ----

TVantrelDialogueParentItem::TVantrelDialogueParentItem()
    : FItems(New<TVantrelDialogueItemCollection>(this)) {}

TVantrelDialogueParentItem::~TVantrelDialogueParentItem() {
  // FItems is freed by hand here; BeforeDestruction has already cleared it.
  FItems->Free();
}

void TVantrelDialogueParentItem::RegisterProperties(TPropertyList& AList) {
  AList.Add("Items", &TVantrelDialogueParentItem::GetItems, &TVantrelDialogueParentItem::SetItems);
}

void TVantrelDialogueParentItem::AfterConstruction() {
  // The collection is checked before the inherited construction steps run; a missing collection is
  // reported as "nil".
  if (!dynamic_cast<TVantrelDialogueSystemCollection*>(Collection()))
    throw Exception(
        Format("invalid collection type - TVantrelDialogueSystemCollection expected, but %s found",
               Collection() ? Collection()->ClassName() : std::string("nil")));
  inherited::AfterConstruction();
}

void TVantrelDialogueParentItem::BeforeDestruction() {
  // Children go first, while this item and the owners above it are still whole for their own
  // teardown.
  FItems->Clear();
  inherited::BeforeDestruction();
}

void TVantrelDialogueParentItem::SetItems(TVantrelDialogueItemCollection* AItems) {
  // FItems is never replaced; AItems is handed to Assign and the caller keeps it.
  FItems->Assign(AItems);
}

void TVantrelDialogueParentItem::UnrefCharacter(const TVantrelDialogueCharacter* ACharacter) {
  for (int i = 0; i < FItems->Count(); ++i) {
    TVantrelDialogueItem* item = FItems->Item(i);
    // Only direct children are compared here; the recursive call below covers the rest of the
    // subtree.
    if (item->GetCharacterRef() == ACharacter) {
      item->SetCharacterRef(nullptr);
      // SetCharacterRef(nullptr) has already emptied the name, so this call returns at once and
      // starts no new look-up.
      item->SetCharacter("");
    }
    // Runs for every child, matched or not, so references deeper in the tree are cleared too.
    item->UnrefCharacter(ACharacter);
  }
}

TVantrelDialogueItems TVantrelDialogueParentItem::GetAvailableItems() const {
  TVantrelDialogueItems result;
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Item(i)->GetEnabled())
      result.push_back(FItems->Item(i));
  return result;
}

void TVantrelDialogueParentItem::ClearItems() {
  FItems->Clear();
}

TVantrelDialogueItem* TVantrelDialogueParentItem::FindItem(const std::string& AId) const {
  // Depth-first, pre-order: this node first, and only when it is itself an item, then each child's
  // subtree in order; the first ident match wins.
  if (auto* self = dynamic_cast<const TVantrelDialogueItem*>(this); self && self->GetIdent() == AId)
    return const_cast<TVantrelDialogueItem*>(self);
  for (int i = 0; i < FItems->Count(); ++i)
    if (TVantrelDialogueItem* found = FItems->Item(i)->FindItem(AId))
      return found;
  return nullptr;
}

int TVantrelDialogueParentItem::FindItemIndex(const std::string& AId) const {
  // Unlike FindItem, only direct children are searched; -1 when absent.
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Item(i)->GetIdent() == AId)
      return i;
  return -1;
}

void TVantrelDialogueParentItem::AssignTo(TPersistent* ADest) const {
  inherited::AssignTo(ADest);
  // Each child is cloned into dest's collection; nothing here clears dest's existing children
  // first.
  if (auto* dest = dynamic_cast<TVantrelDialogueParentItem*>(ADest))
    for (int i = 0; i < FItems->Count(); ++i)
      FItems->Item(i)->Clone(dest->FItems);
}

// ---- TVantrelDialogueItem ----

TVantrelDialogueItem::TVantrelDialogueItem()
    : FTimer(New<ui::TTimer>(nullptr)), FEvents(New<TVantrelDialogueItemEventCollection>(this)) {
  // Disabled before anything else, so a new item never asks the timer service for a timer.
  FTimer->SetEnabled(false);
  // The interval has no effect while the timer stays disabled.
  FTimer->SetInterval(IdleTimerInterval);
}

TVantrelDialogueItem::~TVantrelDialogueItem() {
  // Only the events are freed here; the timer has already gone in BeforeDestruction.
  FEvents->Free();
}

void TVantrelDialogueItem::RegisterProperties(TPropertyList& AList) {
  AList.Add("Kind", &TVantrelDialogueItem::GetKind, &TVantrelDialogueItem::SetKind);
  AList.Add("DisplayName", &TVantrelDialogueItem::GetDisplayNameText,
            &TVantrelDialogueItem::SetDisplayNameText);
  AList.Add("Reference", &TVantrelDialogueItem::GetReference, &TVantrelDialogueItem::SetReference);
  AList.Add("DisplayTime", &TVantrelDialogueItem::GetDisplayTime, &TVantrelDialogueItem::SetDisplayTime);
  AList.Add("Events", &TVantrelDialogueItem::GetEvents, &TVantrelDialogueItem::SetEvents);
  // Stores the ident-or-name string; the character pointer is resolved lazily from it.
  AList.Add("Character", &TVantrelDialogueItem::GetCharacter, &TVantrelDialogueItem::SetCharacter);
}

void TVantrelDialogueItem::AfterConstruction() {
  inherited::AfterConstruction();
  // Here the check follows the inherited steps; any custom collection passes, item collections
  // included.
  if (!dynamic_cast<TVantrelDialogueCustomCollection*>(Collection()))
    throw Exception(
        Format("invalid collection type - TVantrelDialogueCustomCollection expected, but %s found",
               Collection()->ClassName()));
}

void TVantrelDialogueItem::BeforeDestruction() {
  // FreeAndNil also nulls FTimer, so nothing below can reach the freed timer.
  FreeAndNil(FTimer);
  // The dialogue is found by walking up, so nested items are reported too, not only top-level
  // ones.
  if (TVantrelDialogue* dialogue = OwningDialogue())
    dialogue->ForgetItem(this);
  inherited::BeforeDestruction();
}

void TVantrelDialogueItem::SetEvents(TVantrelDialogueItemEventCollection* AEvents) {
  FEvents->Assign(AEvents);
}

TVantrelDialogueParentItem* TVantrelDialogueItem::GetParent() const {
  const auto* collection = dynamic_cast<const TVantrelDialogueItemCollection*>(Collection());
  // Null when the item is not in an item collection or the collection's parent is not a parent
  // item.
  return collection ? dynamic_cast<TVantrelDialogueParentItem*>(collection->GetParent()) : nullptr;
}

TVantrelDialogue* TVantrelDialogueItem::GetDialogue() const {
  const auto* collection = dynamic_cast<const TVantrelDialogueCustomCollection*>(Collection());
  return collection ? collection->GetDialogue() : nullptr;
}

TVantrelDialogueSystem* TVantrelDialogueItem::GetDialogueSystem() const {
  const auto* collection = dynamic_cast<const TVantrelDialogueSystemCollection*>(Collection());
  return collection ? collection->GetDialogueSystem() : nullptr;
}

TVantrelDialogue* TVantrelDialogueItem::OwningDialogue() const {
  // Climbs item by item through each collection's owner, e.g. grandchild, child, top item,
  // dialogue; it stops with null at a missing owner or one that is neither dialogue nor item, and
  // never throws.
  for (const TVantrelDialogueItem* item = this; item;) {
    TPersistent* owner = item->Collection() ? item->Collection()->GetOwner() : nullptr;
    if (auto* dialogue = dynamic_cast<TVantrelDialogue*>(owner))
      return dialogue;
    item = dynamic_cast<const TVantrelDialogueItem*>(owner);
  }
  return nullptr;
}

TVantrelDialogueCharacter* TVantrelDialogueItem::GetCharacterRef() {
  // A cached pointer, or an empty name, is returned as is; otherwise the name is resolved now.
  if (FCharacterRef || FCharacter.empty())
    return FCharacterRef;
  if (const TVantrelDialogue* dialogue = GetDialogue()) {
    // Tried first as an ident, then as a name; with no match the pointer stays null and the
    // look-up runs again on every later call.
    FCharacterRef = dialogue->FindCharacterById(FCharacter);
    if (!FCharacterRef)
      FCharacterRef = dialogue->FindCharacterByName(FCharacter);
  }
  return FCharacterRef;
}

void TVantrelDialogueItem::SetCharacterRef(TVantrelDialogueCharacter* AValue) {
  FCharacterRef = AValue;
  // Storing the ident keeps the name and the pointer in step, and a later look-up by ident finds
  // the same character.
  FCharacter = AValue ? AValue->GetIdent() : std::string();
}

void TVantrelDialogueItem::SetCharacter(const std::string& AValue) {
  FCharacter = AValue;
  // An empty value clears only the name and leaves any cached pointer; SetCharacterRef(nullptr)
  // clears both.
  if (AValue.empty())
    return;
  // The cache is dropped and refilled at once, so the pointer follows the new name.
  FCharacterRef = nullptr;
  GetCharacterRef();
}

std::string TVantrelDialogueItem::GetDisplayName() const {
  // Fallback chain: own display name, then the character's name, then the class name.
  if (!FDisplayName.empty())
    return FDisplayName;
  // The const_cast is needed because resolving the character fills the cache.
  if (const TVantrelDialogueCharacter* character = const_cast<TVantrelDialogueItem*>(this)->GetCharacterRef())
    return character->GetName();
  return ClassName();
}

TVantrelDialogueItem* TVantrelDialogueItem::Clone(TCollection* ACollection) const {
  return CloneInto<TVantrelDialogueItem>(ACollection);
}

std::vector<TVantrelDialogueItemEvent*>
TVantrelDialogueItem::GetAvailableEvents(TVantrelDialogueEventTrigger ATrigger) const {
  std::vector<TVantrelDialogueItemEvent*> result;
  for (int i = 0; i < FEvents->Count(); ++i)
    if (TVantrelDialogueItemEvent* event = FEvents->Event(i);
        event->GetEnabled() && event->GetTrigger() == ATrigger)
      result.push_back(event);
  return result;
}

TVantrelDialogueItemEvent* TVantrelDialogueItem::FindEventById(const std::string& AId) const {
  // The first event with that ident, whether enabled or not.
  for (int i = 0; i < FEvents->Count(); ++i)
    if (FEvents->Event(i)->GetIdent() == AId)
      return FEvents->Event(i);
  return nullptr;
}

std::string TVantrelDialogueItem::GetCurrentText() const {
  return CurrentText(FText, GetDialogueSystem());
}

void TVantrelDialogueItem::AssignTo(TPersistent* ADest) const {
  inherited::AssignTo(ADest);
  auto* dest = dynamic_cast<TVantrelDialogueItem*>(ADest);
  if (!dest)
    return;
  dest->FKind = FKind;
  dest->FDisplayName = FDisplayName;
  dest->FReference = FReference;
  dest->FDisplayTime = FDisplayTime;
  dest->FCharacter = FCharacter;
  // The pointer is reset rather than copied, so dest resolves the name against its own dialogue's
  // characters when it is next asked for one.
  dest->FCharacterRef = nullptr;
  // Events are cloned onto dest's collection and texts merged, as with parameters; dest's existing
  // entries stay.
  for (int i = 0; i < FEvents->Count(); ++i)
    FEvents->Event(i)->Clone(dest->FEvents);
  detail::AddOrReplaceAll(dest->FText, FText);
}

// ---- TVantrelDialogueItemEvent ----

void TVantrelDialogueItemEvent::RegisterProperties(TPropertyList& AList) {
  AList.Add("OwnerEvent", &TVantrelDialogueItemEvent::GetOwnerEvent,
            &TVantrelDialogueItemEvent::SetOwnerEvent);
  AList.Add("Kind", &TVantrelDialogueItemEvent::GetKind, &TVantrelDialogueItemEvent::SetKind);
  AList.Add("Trigger", &TVantrelDialogueItemEvent::GetTrigger, &TVantrelDialogueItemEvent::SetTrigger);
  AList.Add("Scope", &TVantrelDialogueItemEvent::GetScope, &TVantrelDialogueItemEvent::SetScope);
  AList.Add("Iterations", &TVantrelDialogueItemEvent::GetIterations,
            &TVantrelDialogueItemEvent::SetIterations);
}

TVantrelDialogueItem* TVantrelDialogueItemEvent::GetDialogueItem() const {
  const auto* collection = dynamic_cast<const TVantrelDialogueItemEventCollection*>(Collection());
  return collection ? collection->GetDialogueItem() : nullptr;
}

TVantrelDialogueSystem* TVantrelDialogueItemEvent::GetDialogueSystem() const {
  const TVantrelDialogueItem* item = GetDialogueItem();
  return item ? item->GetDialogueSystem() : nullptr;
}

TVantrelDialogueItemEvent* TVantrelDialogueItemEvent::Clone(TCollection* ACollection) const {
  return CloneInto<TVantrelDialogueItemEvent>(ACollection);
}

std::string TVantrelDialogueItemEvent::GetCurrentData() const {
  // Data is picked per language exactly as item texts are.
  return CurrentText(FData, GetDialogueSystem());
}

void TVantrelDialogueItemEvent::AssignTo(TPersistent* ADest) const {
  inherited::AssignTo(ADest);
  auto* dest = dynamic_cast<TVantrelDialogueItemEvent*>(ADest);
  if (!dest)
    return;
  dest->FOwnerEvent = FOwnerEvent;
  dest->FKind = FKind;
  dest->FTrigger = FTrigger;
  dest->FScope = FScope;
  dest->FIterations = FIterations;
  // The run count is copied as well, so dest continues from where the source stands.
  dest->FIterationCount = FIterationCount;
  detail::AddOrReplaceAll(dest->FData, FData);
}

// ---- TVantrelDialogueCharacter ----

void TVantrelDialogueCharacter::RegisterProperties(TPropertyList& AList) {
  AList.Add("Name", &TVantrelDialogueCharacter::GetName, &TVantrelDialogueCharacter::SetName);
}

void TVantrelDialogueCharacter::BeforeDestruction() {
  // The system is told while this character is still reachable through its collection; a character
  // outside any system skips this.
  if (TVantrelDialogueSystem* system = GetDialogueSystem())
    system->UnrefCharacter(this);
  inherited::BeforeDestruction();
}

TVantrelDialogue* TVantrelDialogueCharacter::GetDialogue() const {
  // Null when the character is not in a collection owned by a dialogue.
  const auto* collection = dynamic_cast<const TVantrelDialogueCustomCollection*>(Collection());
  return collection ? collection->GetDialogue() : nullptr;
}

TVantrelDialogueCharacter* TVantrelDialogueCharacter::Clone(TCollection* ACollection) const {
  return CloneInto<TVantrelDialogueCharacter>(ACollection);
}

void TVantrelDialogueCharacter::AssignTo(TPersistent* ADest) const {
  inherited::AssignTo(ADest);
  if (auto* dest = dynamic_cast<TVantrelDialogueCharacter*>(ADest))
    dest->FName = FName;
}

// ---- TVantrelDialogue ----

TVantrelDialogue::TVantrelDialogue() : FCharacters(New<TVantrelDialogueCharacterCollection>(this)) {}

TVantrelDialogue::~TVantrelDialogue() {
  // FCharacters is freed by hand, as the other owned collections are.
  FCharacters->Free();
}

void TVantrelDialogue::RegisterProperties(TPropertyList& AList) {
  AList.Add("Characters", &TVantrelDialogue::GetCharacters, &TVantrelDialogue::SetCharacters);
}

void TVantrelDialogue::SetCharacters(TVantrelDialogueCharacterCollection* AValue) {
  // FCharacters stays the same object; AValue is handed to Assign.
  FCharacters->Assign(AValue);
}

TVantrelDialogue* TVantrelDialogue::Clone(TCollection* ACollection) const {
  return CloneInto<TVantrelDialogue>(ACollection);
}

void TVantrelDialogue::AssignTo(TPersistent* ADest) const {
  inherited::AssignTo(ADest);
  auto* dest = dynamic_cast<TVantrelDialogue*>(ADest);
  if (!dest)
    return;
  // Playback state is reset, not copied, so dest starts idle: no current item, not started, not
  // paused.
  dest->FCurrentItem = nullptr;
  dest->FStarted = false;
  dest->FPaused = false;
  dest->FPausedItems.clear();
  // Characters are cloned onto dest's collection without clearing it first.
  for (int i = 0; i < FCharacters->Count(); ++i)
    FCharacters->Character(i)->Clone(dest->FCharacters);
}

TVantrelDialogueCharacter* TVantrelDialogue::FindCharacterById(const std::string& AId) const {
  // The first character with that ident; GetCharacterRef tries this before the name search.
  for (int i = 0; i < FCharacters->Count(); ++i)
    if (FCharacters->Character(i)->GetIdent() == AId)
      return FCharacters->Character(i);
  return nullptr;
}

TVantrelDialogueCharacter* TVantrelDialogue::FindCharacterByName(const std::string& AName) const {
  // The first character with that name, so if two share a name the earlier one is always found.
  for (int i = 0; i < FCharacters->Count(); ++i)
    if (FCharacters->Character(i)->GetName() == AName)
      return FCharacters->Character(i);
  return nullptr;
}

} // namespace vantrel
