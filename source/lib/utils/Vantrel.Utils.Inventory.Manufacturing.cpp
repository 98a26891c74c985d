// Manufacturing: the manufacturers (ingredient, dependency and result lists), recipes run as
// processes on 100 ms UI timers, and the inventory's operations that choose and start them,
// including the upgrade and downgrade recipes made on demand.

#include <unordered_map>

#include "rtl/properties.h"
#include "rtl/scope_exit.h"
#include "rtl/sync.h"
#include "rtl/sysutils.h"
#include "ui/timers.h"
#include "utils/Vantrel.Utils.Inventory.Internal.h"
#include "utils/Vantrel.Utils.Inventory.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelInventoryManufacturingProcess, "Vantrel.Utils.Inventory")

namespace {

// Milliseconds between ticks, and also the amount each tick takes off the remaining time, so
// TimeNeeded is counted in the same unit. With TimeNeeded 250, the remaining time reads 250, 150
// and 50 on the first three ticks, each of which sends mntProcessing. The fourth tick, at -50,
// completes the run about 400 ms after the start.
constexpr int TickInterval = 100;

// Template Id to the summed quantity of the ingredient entries (entries without template skipped).
std::unordered_map<std::string, int64_t> RequiredTable(const TVantrelInventoryCustomIngredientList& AList) {
  // Sums by template Id, so entries A(2), B(1) and A(3) give A 5 and B 1; two templates sharing an
  // Id are merged as well. The sums are 64-bit, so adding many 32-bit quantities does not
  // overflow.
  std::unordered_map<std::string, int64_t> table;
  for (int i = 0; i < AList.Count(); ++i)
    if (const TVantrelInventoryIngredient* entry = AList.Items(i); entry->Template())
      table[entry->Template()->Id()] += entry->Quantity();
  return table;
}

} // namespace

// ---- Process --------------------------------------------------------------------------------------

TVantrelInventoryManufacturingProcess::TVantrelInventoryManufacturingProcess(
    TVantrelInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind)
    : FManufacturer(AManufacturer), FKind(AKind),
      FCollectables(std::make_unique<TVantrelInventoryCollectablesCollection>(AManufacturer->Inventory())) {}

TVantrelInventoryManufacturingProcess::~TVantrelInventoryManufacturingProcess() = default;

void TVantrelInventoryManufacturingProcess::BeforeDestruction() {
  TMonitorLock lock(this);
  // Busy for good: it is being freed already.
  ++FBusy;
  // The timer goes before the notification so no tick can run during teardown. ReportAborted stays
  // silent when the run has already completed or been aborted.
  ReleaseTimer();
  ReportAborted();
  // Whoever kept a taken ingredient (the item of an OnItemNotify, a Collect result) may still
  // read it: it goes to the inventory's graveyard rather than being freed.
  if (TVantrelInventory* inventory = FCollectables->Inventory())
    while (FCollectables->Count() > 0)
      inventory->Detach(static_cast<TVantrelInventoryCollectable*>(FCollectables->Items(0)));
  // Without an inventory nothing was detached, and any taken ingredients are freed together with
  // the collection here. The detach loop above ends only as each Detach takes item 0 out of
  // FCollectables.
  FCollectables.reset();
  inherited::BeforeDestruction();
}

// Elapsed time is TimeNeeded minus what remains: with TimeNeeded 250 and 150 left, it reports 100.
// Once the remaining time is zero or below, after an abort, a completion or the last tick, it
// reports 0.
int32_t TVantrelInventoryManufacturingProcess::Progress() const {
  TMonitorLock lock(this);
  return FManufacturingProgress > 0 ? FManufacturer->TimeNeeded() - FManufacturingProgress : 0;
}

// Runs the manufacturer's notify handler with the manufacturer, this process and the kind of
// event. With no handler set, nothing happens.
void TVantrelInventoryManufacturingProcess::Notify(TManufacturingNotificationType AType) {
  // A copy: the handler may replace itself.
  const TOnManufacturingNotify handler = FManufacturer->OnNotify();
  if (handler)
    handler(FManufacturer, this, AType);
}

// Sends mntAborted at most once and never after completion, so Abort and BeforeDestruction can
// both call it without a double report.
void TVantrelInventoryManufacturingProcess::ReportAborted() {
  if (FCompleted || FAborted)
    return;
  FAborted = true;
  Notify(TManufacturingNotificationType::mntAborted);
}

void TVantrelInventoryManufacturingProcess::ReleaseTimer() {
  // Does nothing without a timer, so Abort, Complete and BeforeDestruction can each call it in any
  // order.
  if (!FManufacturingTimer)
    return;
  // Also safe from inside the timer's own tick: the timer service drops a freed timer after its
  // running call returns.
  FManufacturingTimer->SetOnTimer(nullptr);
  FManufacturingTimer->SetEnabled(false);
  FManufacturingTimer.reset();
}

// Decides under the lock but removes outside it. Removal from the manufacturer's list ends this
// process, so nothing may touch its members afterwards, and every caller calls this last, after
// its own lock and busy guard are gone.
void TVantrelInventoryManufacturingProcess::FreeIfAsked() {
  bool free = false;
  {
    TMonitorLock lock(this);
    free = FFreeWhenIdle && FBusy == 0;
  }
  if (free)
    FManufacturer->RemoveProcess(this);
}

// A TimeNeeded of zero or less takes the ingredients and completes at once, with no timer and no
// mntStarted. Otherwise a run starts only when no timer is running, so a second Start on a live
// run does nothing. The busy guard keeps Complete's own FreeIfAsked from removing the process
// mid-call; the FreeIfAsked after the block does that.
void TVantrelInventoryManufacturingProcess::Start(
    const std::vector<TVantrelInventoryCollectable*>& AItemList) {
  {
    TMonitorLock lock(this);
    TBusy busy(*this);
    const int32_t timeNeeded = FManufacturer->TimeNeeded();
    if (timeNeeded <= 0) {
      TakeIngredients(AItemList);
      Complete();
    } else if (!FManufacturingTimer || !FManufacturingTimer->GetEnabled()) {
      StartTimed(AItemList, timeNeeded);
    }
  }
  FreeIfAsked();
}

// Resets the completed and aborted flags so the process can report both again on a new run. The
// timer is built once and kept disabled until the ingredients have been taken, so the first tick
// finds them already gone from the inventory. mntStarted goes out last.
void TVantrelInventoryManufacturingProcess::StartTimed(
    const std::vector<TVantrelInventoryCollectable*>& AItemList, int32_t ATimeNeeded) {
  FManufacturingProgress = ATimeNeeded;
  FCompleted = false;
  FAborted = false;
  if (!FManufacturingTimer) {
    FManufacturingTimer = MakeOwned<ui::TTimer>(nullptr);
    FManufacturingTimer->SetEnabled(false);
    FManufacturingTimer->SetInterval(TickInterval);
    FManufacturingTimer->SetOnTimer([this](TObject*) { Tick(); });
  }
  TakeIngredients(AItemList);
  FManufacturingTimer->SetEnabled(true);
  Notify(TManufacturingNotificationType::mntStarted);
}

// Spends the offered items against the summed needs of the ingredient list. A pooled stack larger
// than what is still needed is split: its quantity drops and it stays in the inventory with
// cnExtracted. Any other matching item moves whole into FCollectables after cnRemoved, lowering
// the need by its quantity when pooled and by 1 otherwise. With A needing 5 and pooled stacks of 3
// and 4, the 3 moves and leaves 2 needed, then the 4 becomes 2 and stays.
void TVantrelInventoryManufacturingProcess::TakeIngredients(
    const std::vector<TVantrelInventoryCollectable*>& AItemList) {
  TMonitorLock lock(this);
  std::unordered_map<std::string, int64_t> required = RequiredTable(*FManufacturer->Ingredients());
  TVantrelInventory* inventory = FCollectables->Inventory();
  for (TVantrelInventoryCollectable* item : AItemList) {
    const TVantrelInventoryItemTemplate* itemTemplate = item ? item->Template() : nullptr;
    if (!itemTemplate)
      continue;
    const auto need = required.find(itemTemplate->Id());
    if (need == required.end() || need->second <= 0)
      continue;
    const int64_t quantity = item->Quantity();
    if (itemTemplate->IsPooled() && need->second < quantity) {
      item->SetQuantity(static_cast<int32_t>(quantity - need->second));
      need->second = 0;
      if (inventory)
        inventory->Notify(item, TCollectionNotification::cnExtracted);
      continue;
    }
    need->second -= itemTemplate->IsPooled() ? quantity : 1;
    if (inventory)
      inventory->Notify(item, TCollectionNotification::cnRemoved);
    item->SetCollection(FCollectables.get());
  }
}

// A tick that arrives while an earlier one is still inside its handlers returns at once.
// Completion comes on the first tick after the remaining time reaches zero or below. The process
// is removed once finished, or on any tick once FFreeWhenIdle is set, and only after the lock and
// busy guard are released. Complete's own FreeIfAsked sees this tick's busy guard and leaves the
// removal to it.
void TVantrelInventoryManufacturingProcess::Tick() {
  bool finished = false;
  {
    TMonitorLock lock(this);
    if (FIsInTimer)
      return;
    TBusy busy(*this);
    FIsInTimer = true;
    // Cleared however the handlers leave, so an exception cannot stop the ticks for good.
    rtl::TScopeExit inTimer([this] { FIsInTimer = false; });
    if (FManufacturingProgress > 0) {
      Notify(TManufacturingNotificationType::mntProcessing);
    } else {
      Complete();
      finished = true;
    }
    FManufacturingProgress -= TickInterval;
    finished = finished || FFreeWhenIdle;
  }
  if (finished)
    FManufacturer->RemoveProcess(this);
}

// Toggles the timer, so a second Pause resumes the run. mntPaused is sent either way, and also
// when there is no timer, in which case nothing else changes.
void TVantrelInventoryManufacturingProcess::Pause() {
  {
    TMonitorLock lock(this);
    TBusy busy(*this);
    if (FManufacturingTimer)
      FManufacturingTimer->SetEnabled(!FManufacturingTimer->GetEnabled());
    Notify(TManufacturingNotificationType::mntPaused);
  }
  FreeIfAsked();
}

// Stops the timer and zeroes the remaining time. The taken ingredients stay in FCollectables until
// the process is freed. ADestroyOnFinish can only set FFreeWhenIdle, never clear it; with it
// false, the aborted process stays in the manufacturer's list.
void TVantrelInventoryManufacturingProcess::Abort(bool ADestroyOnFinish) {
  {
    TMonitorLock lock(this);
    TBusy busy(*this);
    ReleaseTimer();
    FManufacturingProgress = 0;
    ReportAborted();
    FFreeWhenIdle = FFreeWhenIdle || ADestroyOnFinish;
  }
  FreeIfAsked();
}

// Results are built before FCompleted is set and mntCompleted is sent, and OnProduced then runs
// once per produced collectable. The ingredients taken at the start are kept, not returned.
// Setting FCompleted stops a later Abort or teardown from reporting an abort.
void TVantrelInventoryManufacturingProcess::Complete() {
  {
    TMonitorLock lock(this);
    TBusy busy(*this);
    ReleaseTimer();
    FManufacturingProgress = 0;
    const std::vector<TVantrelInventoryCollectable*> produced = FManufacturer->Produce();
    FCompleted = true;
    Notify(TManufacturingNotificationType::mntCompleted);
    const TOnManufacturingProduced handler = FManufacturer->OnProduced();
    if (handler)
      for (TVantrelInventoryCollectable* item : produced)
        handler(FManufacturer, this, item);
  }
  FreeIfAsked();
}

// ---- Manufacturer ---------------------------------------------------------------------------------

TVantrelInventoryManufacturer::~TVantrelInventoryManufacturer() {
  // The processes go first: their last notifications still read the manufacturer.
  FProcesses.Clear();
}

// Processes copy this handler at each notification, so a change applies from the next event on.
void TVantrelInventoryManufacturer::SetOnNotify(TOnManufacturingNotify AValue) {
  TMonitorLock lock(this);
  FOnNotify = std::move(AValue);
}

void TVantrelInventoryManufacturer::SetOnProduced(TOnManufacturingProduced AValue) {
  TMonitorLock lock(this);
  FOnProduced = std::move(AValue);
}

int TVantrelInventoryManufacturer::ProcessCount() const {
  TMonitorLock lock(this);
  return FProcesses.Count();
}

TVantrelInventoryManufacturingProcess* TVantrelInventoryManufacturer::Processes(int AIndex) const {
  TMonitorLock lock(this);
  return FProcesses.Items(AIndex);
}

void TVantrelInventoryManufacturer::RemoveProcess(TVantrelInventoryManufacturingProcess* AProcess) {
  TMonitorLock lock(this);
  FProcesses.Remove(AProcess);
}

// Checks each dependency entry on its own against the summed quantity of all collected items of
// its template; nothing is taken. A need of B(3) held as stacks of 2 and 2 passes with 4. Without
// an inventory everything held counts as 0, so any entry with a positive quantity fails, while an
// empty list passes.
bool TVantrelInventoryManufacturer::CheckDependency() const {
  TMonitorLock lock(this);
  const TVantrelInventory* inventory = Inventory();
  for (int i = 0; i < FDependency->Count(); ++i) {
    const TVantrelInventoryIngredient* need = FDependency->Items(i);
    int64_t held = 0;
    if (inventory)
      for (const TVantrelInventoryCollectable* item : inventory->FindCollectedItems(need->Template()))
        held += item->Quantity();
    if (held < need->Quantity())
      return false;
  }
  return true;
}

// The dependencies must hold first. Then the offered quantities, summed by template Id, must cover
// every required total, and extra or unneeded items do not matter. Required A(5) offered as stacks
// of 3 and 4 passes with 7. An empty ingredient list, or no offered item with a template, fails.
bool TVantrelInventoryManufacturer::Verify(
    const std::vector<TVantrelInventoryCollectable*>& AItemList) const {
  TMonitorLock lock(this);
  if (!CheckDependency())
    return false;
  const std::unordered_map<std::string, int64_t> required = RequiredTable(*FIngredients);
  std::unordered_map<std::string, int64_t> offered;
  for (const TVantrelInventoryCollectable* item : AItemList)
    if (item && item->Template())
      offered[item->Template()->Id()] += item->Quantity();
  if (required.empty() || offered.empty())
    return false;
  for (const auto& [id, quantity] : required)
    if (const auto found = offered.find(id); found == offered.end() || found->second < quantity)
      return false;
  return true;
}

// Builds one collectable per result entry through its template, then adds the entry's quantity
// minus one: a new collectable of quantity 1 for an entry of 3 ends at 3. Entries without a
// template, and builds the template refuses, are skipped without notice.
std::vector<TVantrelInventoryCollectable*> TVantrelInventoryManufacturer::Produce() {
  TMonitorLock lock(this);
  std::vector<TVantrelInventoryCollectable*> produced;
  for (int i = 0; i < FResultItems->Count(); ++i) {
    const TVantrelInventoryIngredient* entry = FResultItems->Items(i);
    if (!entry->Template())
      continue;
    TVantrelInventoryCollectable* item = entry->Template()->Build();
    if (!item)
      continue;
    if (entry->Quantity() > 1)
      item->SetQuantity(item->Quantity() + entry->Quantity() - 1);
    produced.push_back(item);
  }
  return produced;
}

// The process joins the list before OnAddManufacturing, so that handler already finds it there.
// The return is nullptr when the process was removed while starting, for example by a handler
// calling Abort(true) from a notification. In that case Start's busy guard holds the removal back
// until its final FreeIfAsked.
TVantrelInventoryManufacturingProcess*
TVantrelInventoryManufacturer::Start(const std::vector<TVantrelInventoryCollectable*>& AItemList) {
  TMonitorLock lock(this);
  // The process takes the manufacturer's kind as it is at this moment.
  auto* process = New<TVantrelInventoryManufacturingProcess>(this, FKind);
  FProcesses.Add(process);
  if (TVantrelInventory* inventory = Inventory(); inventory && inventory->OnAddManufacturing())
    inventory->OnAddManufacturing()(inventory, process);
  process->Start(AItemList);
  return FProcesses.Contains(process) ? process : nullptr;
}

// ---- Inventory ------------------------------------------------------------------------------------

TVantrelInventoryManufacturer* TVantrelInventory::GetSuitableManufacturer(
    const std::vector<TVantrelInventoryCollectable*>& AItemList) const {
  // Returns the first enabled manufacturer, in collection order, whose Verify accepts the items,
  // so the order of manufacturers decides between recipes that all fit.
  TMonitorLock lock(this);
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    auto* manufacturer = static_cast<TVantrelInventoryManufacturer*>(FManufacturers->Items(i));
    if (manufacturer->Enabled() && manufacturer->Verify(AItemList))
      return manufacturer;
  }
  return nullptr;
}

std::vector<TVantrelInventoryManufacturer*> TVantrelInventory::GetSuitableManufacturers(
    const std::vector<TVantrelInventoryCollectable*>& AItemList) const {
  // Applies the same test as GetSuitableManufacturer, collecting every match in collection order.
  TMonitorLock lock(this);
  std::vector<TVantrelInventoryManufacturer*> found;
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    auto* manufacturer = static_cast<TVantrelInventoryManufacturer*>(FManufacturers->Items(i));
    if (manufacturer->Enabled() && manufacturer->Verify(AItemList))
      found.push_back(manufacturer);
  }
  return found;
}

TVantrelInventoryManufacturingProcess*
TVantrelInventory::StartManufacturing(TVantrelInventoryManufacturer* AManufacturer,
                                      const std::vector<TVantrelInventoryCollectable*>& AItemList) {
  // Only null and empty input are refused here. Unlike the Manufacture overload that takes a
  // manufacturer, Enabled and Verify are not checked.
  TMonitorLock lock(this);
  if (!AManufacturer || AItemList.empty())
    return nullptr;
  return AManufacturer->Start(AItemList);
}

TVantrelInventoryManufacturingProcess*
TVantrelInventory::Manufacture(const std::vector<TVantrelInventoryCollectable*>& AItemList) {
  // The chosen manufacturer has already passed Enabled and Verify, so StartManufacturing's lighter
  // checks are enough.
  TMonitorLock lock(this);
  TVantrelInventoryManufacturer* manufacturer = GetSuitableManufacturer(AItemList);
  return manufacturer ? StartManufacturing(manufacturer, AItemList) : nullptr;
}

TVantrelInventoryManufacturingProcess*
TVantrelInventory::Manufacture(TVantrelInventoryManufacturer* AManufacturer,
                               const std::vector<TVantrelInventoryCollectable*>& AItemList) {
  // Applies the same checks as GetSuitableManufacturer, but only to the given manufacturer.
  TMonitorLock lock(this);
  if (!AManufacturer || AItemList.empty() || !AManufacturer->Enabled() || !AManufacturer->Verify(AItemList))
    return nullptr;
  return AManufacturer->Start(AItemList);
}

// Finds or creates the one-to-one recipe for AItem's template, with an Id made of the template Id
// plus ASuffix, so W gives W-Upgrade. An existing recipe with that Id is returned as it stands,
// even if its result is not ATarget. A new recipe turns one source into one target. AItem and its
// template must be non-null, which Convert's check ensures.
TVantrelInventoryManufacturer* TVantrelInventory::ConversionRecipe(TVantrelInventoryCollectable* AItem,
                                                                   TVantrelInventoryItemTemplate* ATarget,
                                                                   TManufacturingProcessKind AKind,
                                                                   const char* ASuffix) {
  TVantrelInventoryItemTemplate* source = AItem->Template();
  const std::string id = source->Id() + ASuffix;
  if (TVantrelInventoryManufacturer* found = FindManufacturer(id))
    return found;
  TVantrelInventoryManufacturer* recipe = AddManufacturer(id);
  recipe->SetKind(AKind);
  recipe->AddIngredient(source, 1);
  recipe->AddResultItem(ATarget, 1);
  return recipe;
}

// Goes straight to the recipe's Start, skipping Enabled and Verify. The item is the lone offer, so
// TakeIngredients takes one unit of a larger pooled stack, leaving 5 as 4 in the inventory, and
// moves any other item whole.
TVantrelInventoryManufacturingProcess* TVantrelInventory::Convert(TVantrelInventoryCollectable* AItem,
                                                                  bool AUpgrade) {
  TMonitorLock lock(this);
  if (!AItem || !(AUpgrade ? AItem->IsUpgradable() : AItem->IsDowngradable()))
    return nullptr;
  TVantrelInventoryItemTemplate* source = AItem->Template();
  TVantrelInventoryManufacturer* recipe =
      AUpgrade ? ConversionRecipe(AItem, source->GetUpgradeItem(), TManufacturingProcessKind::Upgrading,
                                  "-Upgrade")
               : ConversionRecipe(AItem, source->GetDowngradeItem(), TManufacturingProcessKind::Downgrading,
                                  "-Downgrade");
  return recipe->Start({AItem});
}

TVantrelInventoryManufacturingProcess* TVantrelInventory::Upgrade(TVantrelInventoryCollectable* AItem) {
  return Convert(AItem, true);
}

TVantrelInventoryManufacturingProcess* TVantrelInventory::Downgrade(TVantrelInventoryCollectable* AItem) {
  return Convert(AItem, false);
}

// ---- Manufacturers --------------------------------------------------------------------------------

TVantrelInventoryManufacturer::TVantrelInventoryManufacturer()
    : FIngredients(std::make_unique<TVantrelInventoryIngredientList>()),
      FDependency(std::make_unique<TVantrelInventoryDependencyList>()),
      FResultItems(std::make_unique<TVantrelInventoryResultItemList>()) {}

// The three lists have getters only and are edited in place; Kind and TimeNeeded go through their
// setters.
void TVantrelInventoryManufacturer::RegisterProperties(TPropertyList& AList) {
  using T = TVantrelInventoryManufacturer;
  AList.Add("Ingredients", &T::Ingredients);
  AList.Add("Dependency", &T::Dependency);
  AList.Add("ResultItems", &T::ResultItems);
  AList.Add("Kind", &T::Kind, &T::SetKind);
  AList.Add("TimeNeeded", &T::TimeNeeded, &T::SetTimeNeeded);
}

void TVantrelInventoryManufacturer::SetIngredients(const TVantrelInventoryCustomIngredientList* AValue) {
  TMonitorLock lock(this);
  FIngredients->Assign(AValue);
}

void TVantrelInventoryManufacturer::SetDependency(const TVantrelInventoryCustomIngredientList* AValue) {
  TMonitorLock lock(this);
  FDependency->Assign(AValue);
}

void TVantrelInventoryManufacturer::SetResultItems(const TVantrelInventoryCustomIngredientList* AValue) {
  TMonitorLock lock(this);
  FResultItems->Assign(AValue);
}

TManufacturingProcessKind TVantrelInventoryManufacturer::Kind() const {
  TMonitorLock lock(this);
  return FKind;
}

void TVantrelInventoryManufacturer::SetKind(TManufacturingProcessKind AValue) {
  TMonitorLock lock(this);
  FKind = AValue;
}

int32_t TVantrelInventoryManufacturer::TimeNeeded() const {
  TMonitorLock lock(this);
  return FTimeNeeded;
}

void TVantrelInventoryManufacturer::SetTimeNeeded(int32_t AValue) {
  TMonitorLock lock(this);
  FTimeNeeded = AValue;
}

// Template lookup for the Id overloads below. With no inventory, every Id resolves to nullptr.
TVantrelInventoryItemTemplate* TVantrelInventoryManufacturer::Lookup(const std::string& ATemplateId) const {
  const TVantrelInventory* inventory = Inventory();
  return inventory ? inventory->FindItemTemplate(ATemplateId) : nullptr;
}

namespace {

// Silently drops null templates and quantities below 1. An Id overload given an unknown Id, or
// used by a manufacturer without an inventory, therefore adds nothing.
void AddChecked(TVantrelInventoryCustomIngredientList& AList, TVantrelInventoryItemTemplate* ATemplate,
                int32_t AQuantity) {
  if (ATemplate && AQuantity > 0)
    AList.Add(ATemplate, AQuantity);
}

} // namespace

void TVantrelInventoryManufacturer::AddIngredient(const std::string& ATemplateId, int32_t AQuantity) {
  TMonitorLock lock(this);
  AddChecked(*FIngredients, Lookup(ATemplateId), AQuantity);
}

void TVantrelInventoryManufacturer::AddIngredient(TVantrelInventoryItemTemplate* ATemplate,
                                                  int32_t AQuantity) {
  TMonitorLock lock(this);
  AddChecked(*FIngredients, ATemplate, AQuantity);
}

// Every entry of the template is removed, not just one, and an unknown Id removes nothing.
void TVantrelInventoryManufacturer::RemoveIngredient(const std::string& ATemplateId) {
  TMonitorLock lock(this);
  if (const TVantrelInventoryItemTemplate* found = Lookup(ATemplateId))
    FIngredients->RemoveTemplate(found);
}

void TVantrelInventoryManufacturer::RemoveIngredient(const TVantrelInventoryItemTemplate* ATemplate) {
  TMonitorLock lock(this);
  FIngredients->RemoveTemplate(ATemplate);
}

void TVantrelInventoryManufacturer::AddDependency(const std::string& ATemplateId, int32_t AQuantity) {
  TMonitorLock lock(this);
  AddChecked(*FDependency, Lookup(ATemplateId), AQuantity);
}

void TVantrelInventoryManufacturer::AddDependency(TVantrelInventoryItemTemplate* ATemplate,
                                                  int32_t AQuantity) {
  TMonitorLock lock(this);
  AddChecked(*FDependency, ATemplate, AQuantity);
}

void TVantrelInventoryManufacturer::RemoveDependency(const std::string& ATemplateId) {
  TMonitorLock lock(this);
  if (const TVantrelInventoryItemTemplate* found = Lookup(ATemplateId))
    FDependency->RemoveTemplate(found);
}

void TVantrelInventoryManufacturer::RemoveDependency(const TVantrelInventoryItemTemplate* ATemplate) {
  TMonitorLock lock(this);
  FDependency->RemoveTemplate(ATemplate);
}

void TVantrelInventoryManufacturer::AddResultItem(const std::string& ATemplateId, int32_t AQuantity) {
  TMonitorLock lock(this);
  AddChecked(*FResultItems, Lookup(ATemplateId), AQuantity);
}

void TVantrelInventoryManufacturer::AddResultItem(TVantrelInventoryItemTemplate* ATemplate,
                                                  int32_t AQuantity) {
  TMonitorLock lock(this);
  AddChecked(*FResultItems, ATemplate, AQuantity);
}

void TVantrelInventoryManufacturer::RemoveResultItem(const std::string& ATemplateId) {
  TMonitorLock lock(this);
  if (const TVantrelInventoryItemTemplate* found = Lookup(ATemplateId))
    FResultItems->RemoveTemplate(found);
}

void TVantrelInventoryManufacturer::RemoveResultItem(const TVantrelInventoryItemTemplate* ATemplate) {
  TMonitorLock lock(this);
  FResultItems->RemoveTemplate(ATemplate);
}

void TVantrelInventoryManufacturer::ClearIngredients() {
  TMonitorLock lock(this);
  FIngredients->Clear();
}

void TVantrelInventoryManufacturer::ClearDependencies() {
  TMonitorLock lock(this);
  FDependency->Clear();
}

void TVantrelInventoryManufacturer::ClearResultItems() {
  TMonitorLock lock(this);
  FResultItems->Clear();
}

// Lists ingredients and results as Id(quantity) joined by " + ". Manufacturer R with A(2) and B(1)
// giving C(1) reads R: A(2) + B(1) => (C(1)). An entry without a template shows as ?, and the
// dependency list is left out.
std::string TVantrelInventoryManufacturer::GetDescriptionString() const {
  TMonitorLock lock(this);
  const auto entries = [](const TVantrelInventoryCustomIngredientList& AList, const char* ASeparator) {
    std::string text;
    for (int i = 0; i < AList.Count(); ++i) {
      const TVantrelInventoryIngredient* entry = AList.Items(i);
      if (i > 0)
        text += ASeparator;
      text += (entry->Template() ? entry->Template()->Id() : "?") + "(" + IntToStr(entry->Quantity()) + ")";
    }
    return text;
  };
  return Id() + ": " + entries(*FIngredients, " + ") + " => (" + entries(*FResultItems, " + ") + ")";
}

// The handlers are copied along with the lists. This manufacturer's own processes are cleared
// rather than copied, which ends any runs it had.
void TVantrelInventoryManufacturer::Assign(const TPersistent* ASource) {
  if (const auto* source = dynamic_cast<const TVantrelInventoryManufacturer*>(ASource)) {
    TMonitorLock lock(this);
    FIngredients->Assign(source->FIngredients.get());
    FDependency->Assign(source->FDependency.get());
    FResultItems->Assign(source->FResultItems.get());
    FKind = source->FKind;
    FTimeNeeded = source->FTimeNeeded;
    FOnNotify = source->FOnNotify;
    FOnProduced = source->FOnProduced;
    FProcesses.Clear();
  }
  inherited::Assign(ASource);
}

// Ids are not checked for duplicates; with two equal Ids, FindManufacturer returns the earlier
// one.
TVantrelInventoryManufacturer* TVantrelInventory::AddManufacturer(const std::string& AManId) {
  TMonitorLock lock(this);
  auto* item = static_cast<TVantrelInventoryManufacturer*>(FManufacturers->Add());
  item->SetId(AManId);
  return item;
}

// Searches linearly in collection order, and the first matching Id wins.
TVantrelInventoryManufacturer* TVantrelInventory::FindManufacturer(std::string_view AId) const {
  TMonitorLock lock(this);
  for (int i = 0; i < FManufacturers->Count(); ++i)
    if (auto* item = detail::ItemAt<TVantrelInventoryManufacturer>(*FManufacturers, i); item->Id() == AId)
      return item;
  return nullptr;
}

// An unknown Id gives nullptr, which the pointer overload ignores.
void TVantrelInventory::RemoveManufacturer(std::string_view AManId) {
  TMonitorLock lock(this);
  RemoveManufacturer(FindManufacturer(AManId));
}

// Only a manufacturer of this inventory is handled. Processes are aborted from the last index
// down, because each Abort(true) can remove its process from the list and shift the entries above
// it.
void TVantrelInventory::RemoveManufacturer(TVantrelInventoryManufacturer* AMan) {
  TMonitorLock lock(this);
  if (!AMan || AMan->Inventory() != this)
    return;
  // A detached manufacturer has no inventory to produce into: its runs end here.
  for (int i = AMan->ProcessCount() - 1; i >= 0; --i)
    AMan->Processes(i)->Abort(true);
  Detach(AMan);
}

} // namespace vantrel
