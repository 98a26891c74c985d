// Running dialogues: starting, stopping and timing items, executing their events (method calls,
// property sets, redirects), and a dialogue's start, pause, skip and selection.

#include "rtl/log.h"
#include "rtl/methods.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "utils/Vantrel.Utils.Dialogue.System.h"

namespace vantrel {

namespace {

// Redirect events beyond this many nested StartItem calls of one dialogue are not followed, so a
// loop of redirects in a file ends instead of overflowing the stack.
constexpr int MaxStartItemDepth = 64;

std::string ExceptionMessage(const std::exception& AError) {
  if (const auto* error = dynamic_cast<const Exception*>(&AError))
    return error->Message();
  return AError.what();
}

} // namespace

// ---- Running an item ----

void TVantrelDialogueItem::RunEvents(TVantrelDialogueEventTrigger ATrigger) {
  // Events run in the order GetAvailableEvents returns them for ATrigger, and each Execute applies
  // its own enabled and iteration checks.
  for (TVantrelDialogueItemEvent* event : GetAvailableEvents(ATrigger))
    event->Execute();
}

void TVantrelDialogueItem::Start() {
  // Starting an item that is already started does nothing, so its OnBegin events and timer are not
  // set up twice; Stop clears the flag.
  if (FStarted)
    return;
  FStarted = true;
  TVantrelDialogue* dialogue = GetDialogue();
  // This only fills an empty current item. When StartItem calls Start, it has already made this
  // item current.
  if (dialogue && !dialogue->GetCurrentItem())
    dialogue->SetCurrentItem(this);
  const TVantrelDialogueSystem* system = GetDialogueSystem();
  if (system && system->GetOnBeginDialogueItem())
    system->GetOnBeginDialogueItem()(this, GetAvailableItems());
  // The timer is switched off first, so an item with a display time of zero or less ends up with
  // no running timer.
  FTimer->SetEnabled(false);
  if (FDisplayTime > 0) {
    FTimer->SetInterval(FDisplayTime);
    // The handler captures this item. DoOnExecTimer disables the timer on its first tick, so each
    // Start gives at most one timeout.
    FTimer->SetOnTimer([this](TObject*) { DoOnExecTimer(); });
    FTimer->SetEnabled(true);
    if (system && system->GetOnBeginItemTimeout())
      system->GetOnBeginItemTimeout()(this, FDisplayTime);
  }
  // OnBegin events run last, after the callbacks and the timer are set. A redirect among them goes
  // through StartItem, which stops this item again.
  RunEvents(TVantrelDialogueEventTrigger::OnBegin);
}

void TVantrelDialogueItem::Stop(bool ADeep) {
  // A deep stop ends the children first, depth-first, so their OnEnd events and callbacks come
  // before this item's.
  if (ADeep)
    for (int i = 0; i < GetItems()->Count(); ++i)
      GetItems()->Item(i)->Stop(true);
  // The timer is disabled even on an item that is not started.
  FTimer->SetEnabled(false);
  if (!FStarted)
    return;
  // The flag is cleared before the OnEnd events run, so an event that stops this item again
  // returns at the check above instead of recursing.
  FStarted = false;
  RunEvents(TVantrelDialogueEventTrigger::OnEnd);
  StopEvents();
  const TVantrelDialogueSystem* system = GetDialogueSystem();
  if (system && system->GetOnEndDialogueItem())
    system->GetOnEndDialogueItem()(this);
  // A flow item with no children ends the whole dialogue. TVantrelDialogue::Stop then deep-stops
  // every item, and this one returns early because FStarted is already false.
  if (FKind == TVantrelDialogueItemKind::Flow && GetItems()->Count() == 0)
    if (TVantrelDialogue* dialogue = GetDialogue())
      dialogue->Stop();
}

void TVantrelDialogueItem::StopItems(TVantrelDialogueItemKind AKind) {
  // Only available children of AKind are stopped, and only shallowly; SelectItem uses this to end
  // the answers of a question.
  for (TVantrelDialogueItem* item : GetAvailableItems())
    if (item->GetKind() == AKind)
      item->Stop(false);
}

void TVantrelDialogueItem::StopEvents() {
  const TVantrelDialogueSystem* system = GetDialogueSystem();
  // Disabled events are skipped, and the scope passed to the callback is always null.
  if (!system || !system->GetOnEndDialogueItemEvent())
    return;
  for (int i = 0; i < FEvents->Count(); ++i)
    if (FEvents->Event(i)->GetEnabled())
      system->GetOnEndDialogueItemEvent()(FEvents->Event(i), nullptr);
}

void TVantrelDialogueItem::DoOnExecTimer() {
  FTimer->SetEnabled(false);
  const TVantrelDialogueSystem* system = GetDialogueSystem();
  if (system && system->GetOnEndItemTimeout())
    system->GetOnEndItemTimeout()(this);
  RunEvents(TVantrelDialogueEventTrigger::OnTimeout);
  TVantrelDialogue* dialogue = GetDialogue();
  switch (FKind) {
  // A question whose time runs out stops only itself, not its answers.
  case TVantrelDialogueItemKind::Question:
    Stop(false);
    break;
  case TVantrelDialogueItemKind::Flow:
    // A flow item starts its first available child before stopping. When the dialogue is started,
    // StartItem has already stopped this item, so the Stop below returns at its FStarted check.
    // With no available child, that Stop is what ends the item.
    if (const TVantrelDialogueItems next = GetAvailableItems(); !next.empty() && dialogue)
      dialogue->StartItem(next.front());
    Stop(false);
    break;
  case TVantrelDialogueItemKind::Reference:
    // A reference item starts the item named by FReference and leaves its own stopping to
    // StartItem. An unknown target does nothing.
    if (TVantrelDialogueItem* target = dialogue ? dialogue->FindItem(FReference) : nullptr)
      dialogue->StartItem(target);
    break;
  default:
    break;
  }
}

// ---- Executing an event ----

TObject* TVantrelDialogueItemEvent::ScopeObject() {
  // An empty scope, or "self" in any letter case, resolves to the event itself.
  if (FScope.empty() || SameText(FScope, "self"))
    return this;
  TVantrelDialogueItem* item = GetDialogueItem();
  if (SameText(FScope, "ui"))
    return item ? item->GetUIElement() : nullptr;
  // Other names are tried first as an item name through FindItem, then as a system variable. An
  // item therefore hides a variable of the same name, and an unknown name gives null.
  const TVantrelDialogue* dialogue = item ? item->GetDialogue() : nullptr;
  if (TVantrelDialogueItem* found = dialogue ? dialogue->FindItem(FScope) : nullptr)
    return found;
  const TVantrelDialogueSystem* system = GetDialogueSystem();
  return system ? system->GetVariable(FScope) : nullptr;
}

void TVantrelDialogueItemEvent::Execute() {
  if (!GetEnabled())
    return;
  TObject* scope = ScopeObject();
  bool handled = false;
  // The begin callback sees the resolved scope and can set handled, which skips the built-in
  // action.
  if (const TVantrelDialogueSystem* system = GetDialogueSystem();
      system && system->GetOnBeginDialogueItemEvent())
    system->GetOnBeginDialogueItemEvent()(this, scope, handled);
  // With a positive limit, the action runs on the call that brings the counter to the limit and on
  // every call after it. For FIterations 3, calls 1 and 2 are handled here, and calls 3 and 4 run.
  // The counter advances even when the callback already handled the event.
  if (FIterations > 0 && ++FIterationCount < FIterations)
    handled = true;
  if (handled)
    return;
  switch (FKind) {
  case TVantrelDialogueEventKind::Method:
    CallMethod(scope);
    break;
  case TVantrelDialogueEventKind::ObjProperty:
    SetProperty(scope);
    break;
  case TVantrelDialogueEventKind::Redirect:
    Redirect();
    break;
  default:
    // The application acts on the other kinds in OnBeginDialogueItemEvent.
    break;
  }
}

void TVantrelDialogueItemEvent::CallMethod(TObject* AScope) {
  if (!GetDialogueItem() || !AScope)
    return;
  // The current data text is the method name.
  const std::string name = GetCurrentData();
  // The call proceeds only when both the "property" and "value" keys exist. Every parameter value,
  // in the map's iteration order, then becomes an argument.
  if (name.empty() || !Parameters().ContainsKey("property") || !Parameters().ContainsKey("value"))
    return;
  try {
    // The method is looked up on the scope's runtime class, and an unknown name returns quietly.
    // Exceptions are logged and swallowed, so RunEvents goes on to the remaining events.
    const TMethodInfo* method = GetMethodInfo(AScope->ClassType(), name);
    if (!method)
      return;
    std::vector<TValue> arguments;
    for (const auto& pair : Parameters())
      arguments.push_back(pair.Value);
    method->Invoke(AScope, arguments);
  } catch (const std::exception& e) {
    Log::d(std::string_view("failure in event.execute(method) on calling method: \"" + name + "\" - " +
                            ExceptionMessage(e)));
  }
}

void TVantrelDialogueItemEvent::SetProperty(TObject* AScope) {
  if (!GetDialogueItem() || !AScope || Parameters().IsEmpty())
    return;
  // Only the first parameter in iteration order is used: its key names the property and its value
  // is assigned, provided the scope's class has that property.
  const auto& first = *Parameters().begin();
  try {
    if (GetPropInfo(AScope->ClassType(), first.Key))
      SetPropValue(AScope, first.Key, first.Value);
  } catch (const std::exception& e) {
    Log::d(std::string_view("failure in event.execute(method) on setting property: \"" + first.Key + "\" - " +
                            ExceptionMessage(e)));
  }
}

void TVantrelDialogueItemEvent::Redirect() {
  TVantrelDialogueItem* item = GetDialogueItem();
  TVantrelDialogue* dialogue = item ? item->GetDialogue() : nullptr;
  if (!dialogue)
    return;
  // The current data names the target item, and an unknown name is ignored.
  TVantrelDialogueItem* target = dialogue->FindItem(GetCurrentData());
  if (!target)
    return;
  // StartItem raises the depth for its duration. A redirect in OnBegin events calls StartItem from
  // inside Start, so chains of redirects nest; at the cap the target is not started.
  if (dialogue->StartItemDepth() >= MaxStartItemDepth) {
    Log::d(
        std::string_view("<WARNING> dialogue redirect depth exceeded at item \"" + item->GetIdent() + "\""));
    return;
  }
  dialogue->StartItem(target);
}

// ---- Running a dialogue ----

void TVantrelDialogue::ForgetItem(const TVantrelDialogueItem* AItem) {
  // This drops every reference the dialogue holds to AItem: the current item and each of its
  // entries among the paused timers.
  if (FCurrentItem == AItem)
    FCurrentItem = nullptr;
  std::erase(FPausedItems, AItem);
}

void TVantrelDialogue::Start() {
  // Both flags are reset first, so a dialogue without items ends up not started. Start does not
  // start an item itself; OnStartDialogue receives the available items.
  FStarted = false;
  FPaused = false;
  if (GetItems()->Count() == 0)
    return;
  FStarted = true;
  if (const TVantrelDialogueSystem* system = GetDialogueSystem(); system && system->GetOnStartDialogue())
    system->GetOnStartDialogue()(this, GetAvailableItems());
}

void TVantrelDialogue::Stop() {
  // Every item is deep-stopped even when the dialogue is not started, but OnStopDialogue fires
  // only for a started one.
  for (int i = 0; i < GetItems()->Count(); ++i)
    GetItems()->Item(i)->Stop(true);
  if (FStarted)
    if (const TVantrelDialogueSystem* system = GetDialogueSystem(); system && system->GetOnStopDialogue())
      system->GetOnStopDialogue()(this);
  FStarted = false;
  FPaused = false;
  FCurrentItem = nullptr;
}

void TVantrelDialogue::PauseTimer(TVantrelDialogueItem* AItem) {
  // Only a running timer is paused and remembered, so resuming re-enables exactly those timers.
  if (!AItem->Timer()->GetEnabled())
    return;
  AItem->Timer()->SetEnabled(false);
  FPausedItems.push_back(AItem);
}

void TVantrelDialogue::Pause() {
  if (!FStarted)
    return;
  // A second call resumes: the remembered timers are re-enabled and the list emptied. No callback
  // fires on resume.
  if (FPaused) {
    for (TVantrelDialogueItem* item : FPausedItems)
      item->Timer()->SetEnabled(true);
    FPausedItems.clear();
    FPaused = false;
    return;
  }
  FPaused = true;
  // On a question, the running timers of its available answers pause too. For any other item the
  // list is emptied first. The current item's own timer is added in both cases.
  if (FCurrentItem && FCurrentItem->GetKind() == TVantrelDialogueItemKind::Question)
    for (TVantrelDialogueItem* answer : FCurrentItem->GetAvailableItems())
      PauseTimer(answer);
  else
    FPausedItems.clear();
  if (FCurrentItem)
    PauseTimer(FCurrentItem);
  if (const TVantrelDialogueSystem* system = GetDialogueSystem(); system && system->GetOnPauseDialogue())
    system->GetOnPauseDialogue()(this);
}

void TVantrelDialogue::Skip(bool ASingleSkip) {
  if (!FStarted || !FCurrentItem || FCurrentItem->GetKind() != TVantrelDialogueItemKind::Flow)
    return;
  TVantrelDialogueItem* before = FCurrentItem;
  // With ASingleSkip the first available child starts. Otherwise the walk follows first children
  // through flow items and starts the first item of another kind, so flow A → flow B → question C
  // starts C. Reaching an item with no available children stops the dialogue, and the callback
  // then gets a null current item.
  for (TVantrelDialogueItem* entry = FCurrentItem;;) {
    const TVantrelDialogueItems next = entry->GetAvailableItems();
    if (next.empty()) {
      Stop();
      break;
    }
    if (ASingleSkip || next.front()->GetKind() != TVantrelDialogueItemKind::Flow) {
      StartItem(next.front());
      break;
    }
    entry = next.front();
  }
  if (const TVantrelDialogueSystem* system = GetDialogueSystem(); system && system->GetOnSkippedDialogue())
    system->GetOnSkippedDialogue()(this, before, FCurrentItem);
}

void TVantrelDialogue::StartItem(TVantrelDialogueItem* AItem) {
  // A null item, one from another dialogue, or a reference whose target is missing throws. A
  // reference is resolved one level only.
  if (!AItem)
    throw Exception("invalid dialogue item - empty");
  if (AItem->GetDialogue() != this)
    throw Exception("invalid dialogue item - not belonging to this dialogue");
  if (AItem->GetKind() == TVantrelDialogueItemKind::Reference) {
    AItem = FindItem(AItem->GetReference());
    if (!AItem)
      throw Exception("invalid dialogue item - reference not found");
  }
  // Restarting the current item does nothing, which also stops a redirect to its own item from
  // looping.
  if (AItem == FCurrentItem)
    return;
  // The scope guard restores the depth even when Stop or Start throws.
  ++FStartItemDepth;
  rtl::TScopeExit depth([this] { --FStartItemDepth; });
  // The outgoing item is stopped only in a started dialogue. Its Stop can end the dialogue (a
  // childless flow item), so the new item is assigned only afterwards.
  if (FStarted && FCurrentItem) {
    FCurrentItem->Stop(false);
    FCurrentItem = nullptr;
  }
  // The new item is made current before Start, so Start and its OnBegin events see it as current.
  FCurrentItem = AItem;
  AItem->Start();
  // The flag tells whether the new current item is a flow item, the only kind Skip accepts.
  if (const TVantrelDialogueSystem* system = GetDialogueSystem(); system && system->GetOnSkipAvailability())
    system->GetOnSkipAvailability()(
        this, FCurrentItem, FCurrentItem && FCurrentItem->GetKind() == TVantrelDialogueItemKind::Flow);
}

void TVantrelDialogue::SelectItem(TVantrelDialogueItem* AItem) {
  // Only answers can be selected. When the parent is an item, all its available answers stop, the
  // chosen one included.
  if (!AItem || AItem->GetKind() != TVantrelDialogueItemKind::Answer)
    return;
  if (auto* question = dynamic_cast<TVantrelDialogueItem*>(AItem->GetParent()))
    question->StopItems(TVantrelDialogueItemKind::Answer);
  // An answer with no available children ends its dialogue; otherwise its first available child
  // starts.
  const TVantrelDialogueItems next = AItem->GetAvailableItems();
  if (next.empty()) {
    if (TVantrelDialogue* dialogue = AItem->GetDialogue())
      dialogue->Stop();
    return;
  }
  StartItem(next.front());
}

} // namespace vantrel
