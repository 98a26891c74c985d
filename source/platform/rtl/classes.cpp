/*
 * Implements persistent objects, the component ownership tree, a process-wide list of global
 * components, and item collections. A component keeps its owned children in FComponents and its
 * two-way free-notification links in FFreeNotifies. It joins its owner in AfterConstruction and
 * tears down in BeforeDestruction, and the destructor repeats that teardown for overrides that
 * skipped it. Notification walks the owned list from the end, so a recipient may free siblings
 * mid-walk. A collection owns its items through FItems: items join and leave only through
 * InsertItem and RemoveItem, which give out IDs, call Notify and send Update unless an update
 * count holds it back.
 */
#include "rtl/classes.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "rtl/filer.h"
#include "rtl/properties.h"
#include "rtl/sysutils.h"

namespace rtl {

RTL_DEFINE_CLASS(TFiler, "Rtl.Classes")
RTL_DEFINE_CLASS(TPersistent, "Rtl.Classes")
RTL_DEFINE_CLASS(TComponent, "Rtl.Classes", &TComponent::RegisterProperties)
RTL_DEFINE_CLASS(TCollectionItem, "Rtl.Classes")
RTL_DEFINE_CLASS(TCollection, "Rtl.Classes")
RTL_DEFINE_CLASS(TOwnedCollection, "Rtl.Classes")

namespace {

// Marked noreturn so that callers such as Components can use it as a bounds guard with no return
// after it.
[[noreturn]] void ListIndexError(int AIndex) {
  throw EListError(Format(messages::ListIndexError, AIndex));
}

// Accepts ASCII letters and underscore first, then letters, digits or underscores: "_a1" passes,
// while "1a", "a-b" and "" fail.
bool IsValidIdent(std::string_view AName) {
  auto isAlpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto isAlnum = [&](char c) { return isAlpha(c) || (c >= '0' && c <= '9'); };
  return !AName.empty() && isAlpha(AName.front()) && std::all_of(AName.begin() + 1, AName.end(), isAlnum);
}

// Function-local statics are built on first use, so adding a global component from another unit's
// static initializer never meets an unbuilt list.
std::vector<TComponent*>& GlobalComponents() {
  static std::vector<TComponent*> components;
  return components;
}

TIsUniqueGlobalComponentName& GlobalNameProc() {
  static TIsUniqueGlobalComponentName proc;
  return proc;
}

} // namespace

// Null and already-listed components are ignored, so adding twice needs only one removal.
void AddGlobalComponent(TComponent* AComponent) {
  auto& components = GlobalComponents();
  if (AComponent && std::find(components.begin(), components.end(), AComponent) == components.end())
    components.push_back(AComponent);
}

void RemoveGlobalComponent(TComponent* AComponent) {
  std::erase(GlobalComponents(), AComponent);
}

TComponent* FindGlobalComponent(std::string_view AName) {
  if (AName.empty())
    return nullptr;
  // The first match, in order of adding, wins.
  for (TComponent* component : GlobalComponents())
    if (SameText(component->Name(), AName))
      return component;
  return nullptr;
}

TIsUniqueGlobalComponentName SetIsUniqueGlobalComponentNameProc(TIsUniqueGlobalComponentName AProc) {
  // Returns the previous answer so a caller can reinstall it afterwards.
  return std::exchange(GlobalNameProc(), std::move(AProc));
}

const TIsUniqueGlobalComponentName& IsUniqueGlobalComponentNameProc() {
  return GlobalNameProc();
}

// ---- TPersistent ----

void TPersistent::Assign(const TPersistent* ASource) {
  // A null source raises with "nil" as the source name and never reaches AssignTo.
  if (!ASource)
    AssignError(nullptr);
  ASource->AssignTo(this);
}

// Reached when ADest's Assign could not copy from this object; an override of AssignTo in the
// source class is the second chance, and the base raises naming this class as the source.
void TPersistent::AssignTo(TPersistent* ADest) const {
  ADest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* ASource) const {
  const std::string source = ASource ? ASource->ClassName() : "nil";
  throw EConvertError(Format(messages::AssignError, {source, ClassName()}));
}

// Recurses up GetOwner: a TFoo whose owner's path is "Form1" gives "Form1.TFoo", and one whose
// owner has an empty path gives just "TFoo".
std::string TPersistent::GetNamePath() const {
  std::string result = ClassName();
  if (const TPersistent* owner = GetOwner()) {
    const std::string path = owner->GetNamePath();
    if (!path.empty())
      result = path + "." + result;
  }
  return result;
}

void TPersistent::DefineProperties(TFiler*) {}

// ---- TComponent ----

namespace {
// Thread-local, so a marker open on one thread never puts components built on another thread into
// loading.
thread_local int LoadingMarkers = 0;
} // namespace

TComponentLoadingMarker::TComponentLoadingMarker() {
  ++LoadingMarkers;
}

TComponentLoadingMarker::~TComponentLoadingMarker() {
  --LoadingMarkers;
}

bool TComponentLoadingMarker::Active() {
  return LoadingMarkers > 0;
}

// Only the owner pointer is stored here; the owner's list is not touched until AfterConstruction.
TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (TComponentLoadingMarker::Active())
    Loading();
  // The constructors of derived classes, and their creation bodies, already see the design state
  // the owner will hand over when it takes the component in.
  if (AOwner && AOwner->FComponentState.Contains(TComponentStateItem::csDesigning))
    FComponentState.Include(TComponentStateItem::csDesigning);
}

TComponent::~TComponent() {
  // Normally BeforeDestruction has done all of this; these keep memory sound when an override
  // skipped the inherited one.
  DestroyComponents();
  RemoveFreeNotifications();
  // Erases itself from the owner's list directly, without Notification, because the derived parts
  // of this object are already destroyed.
  if (FOwner)
    std::erase(FOwner->FComponents, this);
  RemoveGlobalComponent(this);
}

void TComponent::RegisterProperties(TPropertyList& AList) {
  AList.Add("Name", &TComponent::Name, &TComponent::SetName).Stored(false);
  AList.Add("Tag", &TComponent::Tag, &TComponent::SetTag).WithDefault(NativeInt{0});
}

void TComponent::AfterConstruction() {
  inherited::AfterConstruction();
  // The owner was only remembered by the constructor; joining it now lets the owner's other
  // components see the finished object in their opInsert notification.
  if (FOwner && !FOwner->Owns(this))
    FOwner->InsertComponent(this);
}

void TComponent::BeforeDestruction() {
  // Marking the whole subtree csDestroying first lets every recipient of the notices below tell
  // that this component is going away.
  Destroying();
  RemoveGlobalComponent(this);
  // A component the owner has not taken in yet, because AfterConstruction has not run, is not
  // announced.
  if (FOwner && FOwner->Owns(this))
    FOwner->Notification(this, TOperation::opRemove);
  RemoveFreeNotifications();
  DestroyComponents();
  inherited::BeforeDestruction();
}

bool TComponent::Owns(const TComponent* AComponent) const {
  return std::find(FComponents.begin(), FComponents.end(), AComponent) != FComponents.end();
}

TComponent* TComponent::Components(int AIndex) const {
  if (AIndex < 0 || AIndex >= ComponentCount())
    ListIndexError(AIndex);
  return FComponents[static_cast<size_t>(AIndex)];
}

// Returns -1 both without an owner and between construction and AfterConstruction, when the owner
// is set but its list does not hold this component yet.
int TComponent::ComponentIndex() const {
  if (!FOwner)
    return -1;
  const auto& siblings = FOwner->FComponents;
  const auto found = std::find(siblings.begin(), siblings.end(), this);
  return found == siblings.end() ? -1 : static_cast<int>(found - siblings.begin());
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty())
    return nullptr;
  for (TComponent* component : FComponents)
    if (SameText(component->FName, AName))
      return component;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent)
    throw EArgumentNilException("InsertComponent: nil component");
  // Walks up from this component: if A owns B, then B->InsertComponent(A) reaches A and raises.
  for (const TComponent* owner = this; owner; owner = owner->FOwner)
    if (owner == AComponent)
      throw EInvalidOperation("A component cannot own itself or one of its owners");
  // Validation comes before leaving the old owner, so a failed insert leaves AComponent where it
  // was. An empty name compares equal to the empty current name, so unnamed components never
  // clash.
  ValidateRename(AComponent, "", AComponent->FName);
  if (AComponent->FOwner)
    AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  if (FComponentState.Contains(TComponentStateItem::csDesigning))
    AComponent->SetDesigning(true);
  // Sent last, so recipients already see the new owner and design state.
  Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  // Ignores components owned elsewhere; the Owns check skips the notice for one whose owner is set
  // but that has not been inserted.
  if (!AComponent || AComponent->FOwner != this)
    return;
  if (Owns(AComponent))
    Notification(AComponent, TOperation::opRemove);
  std::erase(FComponents, AComponent);
  AComponent->FOwner = nullptr;
}

void TComponent::SetName(const std::string& AName) {
  // The exact comparison lets a case-only rename such as "button1" to "Button1" reach
  // ValidateRename, which accepts it because SameText finds the names equal.
  if (FName == AName)
    return;
  if (!AName.empty() && !IsValidIdent(AName))
    throw EComponentError(Format(messages::InvalidName, {AName}));
  // Validation runs before the assignment, so a rejected name leaves the old one in place.
  if (FOwner)
    FOwner->ValidateRename(this, FName, AName);
  FName = AName;
}

void TComponent::ValidateRename(const TComponent* AComponent, const std::string& ACurName,
                                const std::string& ANewName) const {
  if (SameText(ACurName, ANewName))
    return;
  const TComponent* holder = FindComponent(ANewName);
  // A holder equal to AComponent is accepted, so a component re-inserted under its own name does
  // not clash with itself.
  if (holder && holder != AComponent)
    throw EComponentError(Format(messages::DuplicateName, {ANewName}));
}

void TComponent::SetDesigning(bool AValue, bool ASetChildren) {
  if (AValue)
    FComponentState.Include(TComponentStateItem::csDesigning);
  else
    FComponentState.Exclude(TComponentStateItem::csDesigning);
  if (ASetChildren)
    for (TComponent* component : FComponents)
      component->SetDesigning(AValue);
}

void TComponent::Loaded() {
  FComponentState.Exclude(TComponentStateItem::csLoading);
}

void TComponent::Destroying() {
  // The guard stops repeated marking when a subtree is marked again through an owner.
  if (FComponentState.Contains(TComponentStateItem::csDestroying))
    return;
  FComponentState.Include(TComponentStateItem::csDestroying);
  for (TComponent* component : FComponents)
    component->Destroying();
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this)
    return;
  // A repeated link is not stored twice, but the state flag is set on both sides every time.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
  }
  FComponentState.Include(TComponentStateItem::csFreeNotification);
  AComponent->FComponentState.Include(TComponentStateItem::csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent)
    return;
  std::erase(FFreeNotifies, AComponent);
  std::erase(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  // Clears any published field of this component that points at an owned component being removed,
  // so no field keeps a dangling pointer.
  if (AOperation == TOperation::opRemove && AComponent) {
    RemoveFreeNotification(AComponent);
    // A published field never outlives the component it names.
    if (AComponent->Owner() == this)
      for (const TFieldInfo* field : GetFieldList(ClassType()))
        if (field->Get(this) == AComponent)
          field->Set(this, nullptr);
  }
  // A notified component may free others; the index is clamped after each call.
  int i = ComponentCount() - 1;
  while (i >= 0) {
    TComponent* component = FComponents[static_cast<size_t>(i)];
    if (component != AComponent)
      component->Notification(AComponent, AOperation);
    // With 5 components, if the notice at i = 3 frees components 3 and 4, the count drops to 3 and
    // min(2, 2) = 2 carries on. If the count drops to 1, i becomes min(2, 0) = 0.
    i = std::min(i - 1, ComponentCount() - 1);
  }
}

void TComponent::GetChildren(const TGetChildProc& AProc, TComponent* ARoot) {
  // Lists children only when this component is the root being streamed, and skips components that
  // have a parent component.
  if (ARoot != this)
    return;
  for (TComponent* component : FComponents)
    if (!component->GetParentComponent())
      AProc(component);
}

void TComponent::DefineProperties(TFiler* AFiler) {
  // half(false) is Left, the low 32 bits, and half(true) is Top, the high 32 bits. setHalf goes
  // through uint32_t so a negative Left never sign-extends into Top: with Left = 10 and Top = 20,
  // setHalf(true, 5) gives (5 << 32) | 10.
  auto half = [this](bool ATop) { return static_cast<int32_t>(ATop ? FDesignInfo >> 32 : FDesignInfo); };
  auto setHalf = [this](bool ATop, int32_t AValue) {
    const uint64_t low = ATop ? static_cast<uint32_t>(FDesignInfo) : static_cast<uint32_t>(AValue);
    const uint64_t high = ATop ? static_cast<uint32_t>(AValue) : static_cast<uint32_t>(FDesignInfo >> 32);
    FDesignInfo = static_cast<int64_t>(high << 32 | low);
  };
  // Left is defined before Top; a half that is zero passes AHasData = false, so a writer skips it.
  for (bool top : {false, true})
    AFiler->DefineProperty(
        top ? "Top" : "Left", [=](TReader& AReader) { setHalf(top, AReader.ReadInteger()); },
        [=](TWriter& AWriter) { AWriter.WriteInteger(half(top)); }, half(top) != 0);
}

void TComponent::DestroyComponents() {
  // Each component leaves this list in its destructor.
  while (!FComponents.empty())
    FComponents.back()->Free();
}

void TComponent::RemoveFreeNotifications() {
  // The link is cut on both sides before the partner hears of it, so a partner that ignores the
  // notice keeps no pointer to this component.
  while (!FFreeNotifies.empty()) {
    TComponent* partner = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    std::erase(partner->FFreeNotifies, this);
    partner->Notification(this, TOperation::opRemove);
  }
}

// ---- TCollectionItem ----

TCollectionItem::~TCollectionItem() {
  // Only reached when an override of BeforeDestruction skipped the inherited one, which would
  // otherwise have left the collection already.
  if (FCollection)
    FCollection->RemoveItem(this);
}

void TCollectionItem::BeforeDestruction() {
  SetCollection(nullptr);
  inherited::BeforeDestruction();
}

void TCollectionItem::SetCollection(TCollection* ACollection) {
  if (ACollection == FCollection)
    return;
  // The class is checked before leaving the old collection, so a wrong class raises without
  // detaching the item.
  if (ACollection)
    ACollection->CheckItemClass(this);
  if (FCollection)
    FCollection->RemoveItem(this);
  if (ACollection)
    ACollection->InsertItem(this);
}

TPersistent* TCollectionItem::GetOwner() const {
  return FCollection;
}

std::string TCollectionItem::GetNamePath() const {
  if (!FCollection)
    return ClassName();
  // A collection with path "Panel1.Items" gives its item at index 2 the path "Panel1.Items[2]".
  return FCollection->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

int TCollectionItem::Index() const {
  if (!FCollection)
    return -1;
  const auto& items = FCollection->FItems;
  // FCollection is set exactly while the item is in FItems (InsertItem and RemoveItem keep both in
  // step), so the search always finds it.
  return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int AValue) {
  const int current = Index();
  // An item outside any collection ignores the call.
  if (current < 0 || current == AValue)
    return;
  FCollection->CheckIndex(AValue, FCollection->Count() - 1);
  auto& items = FCollection->FItems;
  // Erase, then insert at the new index: for [a, b, c], b.SetIndex(0) gives [b, a, c].
  items.erase(items.begin() + current);
  items.insert(items.begin() + AValue, this);
  Changed(true);
}

void TCollectionItem::SetDisplayName(const std::string&) {
  Changed(false);
}

void TCollectionItem::Changed(bool AAllItems) {
  // Suppressed during an update; the outermost EndUpdate later sends a single Update(nullptr).
  if (FCollection && FCollection->FUpdateCount == 0)
    FCollection->Update(AAllItems ? nullptr : this);
}

// ---- TCollection ----

TCollection::TCollection(const TClass& AItemClass) : FItemClass(&AItemClass) {
  // Checked once here, so the static_cast in Add is sound.
  if (!AItemClass.InheritsFrom(TCollectionItem::StaticClass()))
    throw EInvalidCast(messages::InvalidCast);
}

TCollection::~TCollection() {
  // Normally empty already (BeforeDestruction); frees what an override left behind.
  FUpdateCount = 1;
  while (!FItems.empty())
    FItems.back()->Free();
}

void TCollection::BeforeDestruction() {
  // Not matched by EndUpdate: the collection is going away, so no final Update is sent.
  ++FUpdateCount;
  while (!FItems.empty())
    FItems.back()->Free();
  inherited::BeforeDestruction();
}

namespace {
// EndUpdate runs even when Clear or an item's Assign raises, so the update count is restored.
struct TUpdateScope {
  TCollection& Collection;
  explicit TUpdateScope(TCollection& ACollection) : Collection(ACollection) { Collection.BeginUpdate(); }
  ~TUpdateScope() { Collection.EndUpdate(); }
};
} // namespace

void TCollection::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TCollection*>(ASource);
  if (!source) {
    inherited::Assign(ASource);
    return;
  }
  TUpdateScope scope(*this);
  // All the copies are made inside one update, so Update runs once at the end.
  Clear();
  for (const TCollectionItem* item : source->FItems)
    Add()->Assign(item);
}

std::string TCollection::GetNamePath() const {
  const TPersistent* owner = GetOwner();
  if (!owner)
    return ClassName();
  const std::string ownerPath = owner->GetNamePath();
  if (ownerPath.empty())
    return ClassName();
  // The collection is named after the owner's published property that holds it.
  for (const TPropInfo* prop : GetPropList(owner->ClassType()))
    if (prop->Type->Kind == TTypeKind::tkClass && prop->Get(owner).AsObject() == this)
      return ownerPath + "." + prop->Name;
  return ClassName();
}

TCollectionItem* TCollection::Items(int AIndex) const {
  CheckIndex(AIndex, Count() - 1);
  return FItems[static_cast<size_t>(AIndex)];
}

TCollectionItem* TCollection::Add() {
  // The item class was checked by the constructor, so the factory makes a collection item.
  auto* item = static_cast<TCollectionItem*>(FItemClass->NewInstance());
  // An item the list cannot take (its growth failed) is freed, not lost.
  try {
    // InsertItem comes before Construct, so the item's AfterConstruction already sees its
    // collection.
    InsertItem(item);
  } catch (...) {
    item->Free();
    throw;
  }
  return Construct(item);
}

TCollectionItem* TCollection::Insert(int AIndex) {
  // The limit is Count, so appending is allowed: with 3 items, Insert(3) works and Insert(4)
  // raises before any item is made.
  CheckIndex(AIndex, Count());
  TCollectionItem* item = Add();
  item->SetIndex(AIndex);
  return item;
}

void TCollection::Delete(int AIndex) {
  TCollectionItem* item = Items(AIndex);
  // cnDeleting comes first; Free then leaves the collection through BeforeDestruction, which adds
  // cnExtracting.
  Notify(item, TCollectionItemNotification::cnDeleting);
  item->Free();
}

void TCollection::Exchange(int AIndex1, int AIndex2) {
  CheckIndex(AIndex1, Count() - 1);
  CheckIndex(AIndex2, Count() - 1);
  // No Notify or Update is sent; IDs travel with the items.
  std::swap(FItems[size_t(AIndex1)], FItems[size_t(AIndex2)]);
}

void TCollection::Clear() {
  // An empty collection returns before BeginUpdate, so clearing it sends no Update.
  if (FItems.empty())
    return;
  TUpdateScope scope(*this);
  while (!FItems.empty())
    FItems.back()->Free();
}

TCollectionItem* TCollection::FindItemID(int AID) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == AID)
      return item;
  return nullptr;
}

void TCollection::EndUpdate() {
  --FUpdateCount;
  // Every EndUpdate calls Changed, but Update fires only when the count reaches 0: Begin, Begin,
  // End, End sends one.
  Changed();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionItemNotification) {}

void TCollection::Changed() {
  if (FUpdateCount == 0)
    Update(nullptr);
}

void TCollection::CheckItemClass(const TCollectionItem* AItem) const {
  if (!AItem->InheritsFrom(*FItemClass))
    throw EInvalidCast(messages::InvalidCast);
}

void TCollection::InsertItem(TCollectionItem* AItem) {
  FItems.push_back(AItem);
  AItem->FCollection = this;
  // FNextID only grows: with IDs 0, 1, 2, deleting 1 and adding gives the new item 3.
  AItem->FID = FNextID++;
  Notify(AItem, TCollectionItemNotification::cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* AItem) {
  Notify(AItem, TCollectionItemNotification::cnExtracting);
  // Searched from the end: Clear and destruction free the last item each time, which keeps
  // emptying a large collection linear.
  if (const auto found = std::find(FItems.rbegin(), FItems.rend(), AItem); found != FItems.rend())
    FItems.erase(std::next(found).base());
  // Cleared after cnExtracting, so Notify still sees the item as a member.
  AItem->FCollection = nullptr;
  Changed();
}

void TCollection::CheckIndex(int AIndex, int ALimit) const {
  // ALimit is inclusive: Items passes Count - 1, and Insert passes Count so that appending is
  // allowed.
  if (AIndex < 0 || AIndex > ALimit)
    ListIndexError(AIndex);
}

// ---- TOwnedCollection ----

TOwnedCollection::TOwnedCollection(TPersistent* AOwner, const TClass& AItemClass)
    : TCollection(AItemClass), FOwner(AOwner) {}

} // namespace rtl
