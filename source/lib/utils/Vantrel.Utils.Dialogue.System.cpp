// The dialogue system: its classes and their registration, the system component with its
// dialogues, variables and files. Siblings: .Items (collections, items, events, characters and
// dialogues as data), .Running (starting, stopping and timing items, executing events, a
// dialogue's flow) and .Texts (the text forms of kinds, triggers, positions, texts and parameters).

#include "utils/Vantrel.Utils.Dialogue.System.h"
#include "rtl/properties.h"
#include "rtl/random.h"
#include "rtl/sysutils.h"
#include "utils/Vantrel.Utils.Dialogue.Reader.h"
#include "utils/Vantrel.Utils.Dialogue.System.Internal.h"
#include "utils/Vantrel.Utils.Dialogue.Writer.h"

namespace vantrel {

// Every class registers under the unit's name. Those given a RegisterProperties function expose
// their properties through it, as the system does with Id, Language and Dialogues.
RTL_DEFINE_CLASS(TVantrelDialogueSystemCollection, "Vantrel.Utils.Dialogue.System")
RTL_DEFINE_CLASS(TVantrelDialogueCustomCollection, "Vantrel.Utils.Dialogue.System")
RTL_DEFINE_CLASS(TVantrelDialogueItemCollection, "Vantrel.Utils.Dialogue.System")
RTL_DEFINE_CLASS(TVantrelDialogueItemEventCollection, "Vantrel.Utils.Dialogue.System")
RTL_DEFINE_CLASS(TVantrelDialogueCharacterCollection, "Vantrel.Utils.Dialogue.System")
RTL_DEFINE_CLASS(TVantrelDialogueCollection, "Vantrel.Utils.Dialogue.System")
RTL_DEFINE_CLASS(TVantrelDialogueCustomItem, "Vantrel.Utils.Dialogue.System",
                 &TVantrelDialogueCustomItem::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelDialogueParameterizedItem, "Vantrel.Utils.Dialogue.System")
RTL_DEFINE_CLASS(TVantrelDialogueParentItem, "Vantrel.Utils.Dialogue.System",
                 &TVantrelDialogueParentItem::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelDialogueItem, "Vantrel.Utils.Dialogue.System",
                 &TVantrelDialogueItem::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelDialogueItemEvent, "Vantrel.Utils.Dialogue.System",
                 &TVantrelDialogueItemEvent::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelDialogueCharacter, "Vantrel.Utils.Dialogue.System",
                 &TVantrelDialogueCharacter::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelDialogue, "Vantrel.Utils.Dialogue.System", &TVantrelDialogue::RegisterProperties)
RTL_DEFINE_CLASS(TVantrelDialogueSystem, "Vantrel.Utils.Dialogue.System",
                 &TVantrelDialogueSystem::RegisterProperties)

// ---- TVantrelDialogueSystem ----

TVantrelDialogueSystem::TVantrelDialogueSystem(TComponent* AOwner)
    : TComponent(AOwner), FId(ClassName() + "_" + IntToStr(Random(10000))),
      FDialogues(New<TVantrelDialogueCollection>(this)) {}

// The collection created in the constructor is freed here.
TVantrelDialogueSystem::~TVantrelDialogueSystem() {
  FDialogues->Free();
}

void TVantrelDialogueSystem::RegisterProperties(TPropertyList& AList) {
  AList.Add("Id", &TVantrelDialogueSystem::GetId, &TVantrelDialogueSystem::SetId);
  AList.Add("Language", &TVantrelDialogueSystem::GetLanguage, &TVantrelDialogueSystem::SetLanguage);
  AList.Add("Dialogues", &TVantrelDialogueSystem::GetDialogues, &TVantrelDialogueSystem::SetDialogues);
}

void TVantrelDialogueSystem::BeforeDestruction() {
  // The dialogues go while the system is whole: characters reach it to drop their references.
  FDialogues->Clear();
  inherited::BeforeDestruction();
}

// FLanguage is an index; this gives its code, which the writer stores as "default-lang".
std::string TVantrelDialogueSystem::GetLanguageName() const {
  return LanguageIndexToCode(FLanguage);
}

void TVantrelDialogueSystem::LoadFromStream(TStream* AStream) {
  TVantrelDialogueReader().AddFromStream(AStream, this);
}

void TVantrelDialogueSystem::LoadFromFile(const std::string& AFileName) {
  // The file is opened read-only with deny-none sharing. The owned stream is a temporary, so it is
  // released once the read ends.
  LoadFromStream(MakeOwned<TFileStream>(AFileName, fmOpenRead | fmShareDenyNone).get());
}

void TVantrelDialogueSystem::SaveToStream(TStream* AStream) const {
  TVantrelDialogueWriter().SaveToStream(this, AStream);
}

void TVantrelDialogueSystem::SaveToFile(const std::string& AFileName) const {
  // Saving to a file goes through the writer's own SaveToFile, which commits only a completed
  // write.
  TVantrelDialogueWriter().SaveToFile(this, AFileName);
}

void TVantrelDialogueSystem::SetDialogues(TVantrelDialogueCollection* AValue) {
  // The given collection is copied into the owned one through Assign. FDialogues keeps pointing at
  // the same object.
  FDialogues->Assign(AValue);
}

void TVantrelDialogueSystem::AddVariable(const std::string& AName, TObject* AObject) {
  // Adding under an existing name replaces its object. ScopeObject falls back to these variables
  // when an event's scope names no item.
  FVariables.AddOrSetValue(AName, AObject);
}

void TVantrelDialogueSystem::RemoveVariable(const std::string& AName) {
  FVariables.Remove(AName);
}

TObject* TVantrelDialogueSystem::GetVariable(const std::string& AName) const {
  TObject* const* object = FVariables.Find(AName);
  // An unknown name gives null.
  return object ? *object : nullptr;
}

void TVantrelDialogueSystem::ClearVariables() {
  FVariables.Clear();
}

void TVantrelDialogueSystem::ClearDialogues() {
  FDialogues->Clear();
}

void TVantrelDialogueSystem::ClearAll() {
  // ClearAll also empties the id, which neither of the two clears it calls does.
  FId.clear();
  ClearDialogues();
  ClearVariables();
}

void TVantrelDialogueSystem::UnrefCharacter(const TVantrelDialogueCharacter* ACharacter) {
  // The character is passed to every dialogue so each can drop its references to it.
  for (int i = 0; i < FDialogues->Count(); ++i)
    FDialogues->Dialogue(i)->UnrefCharacter(ACharacter);
}

TVantrelDialogueSystem* TVantrelDialogueSystem::Clone(TComponent* AOwner) const {
  // The clone stays owned until Assign returns, so an exception in Assign frees it. The caller
  // receives the released pointer.
  TOwned<TVantrelDialogueSystem> result = MakeOwned<TVantrelDialogueSystem>(AOwner);
  result->Assign(this);
  return result.release();
}

TVantrelDialogue* TVantrelDialogueSystem::FindDialogue(const std::string& AId) const {
  // A linear, case-sensitive match on the ident where the first match wins; a miss gives null.
  for (int i = 0; i < FDialogues->Count(); ++i)
    if (FDialogues->Dialogue(i)->GetIdent() == AId)
      return FDialogues->Dialogue(i);
  return nullptr;
}

void TVantrelDialogueSystem::AssignTo(TPersistent* ADest) const {
  auto* dest = dynamic_cast<TVantrelDialogueSystem*>(ADest);
  if (!dest) {
    inherited::AssignTo(ADest);
    return;
  }
  // Another system receives the id and language, a clone of every dialogue with its collection as
  // owner, and all eleven callbacks. Variables are merged, with source entries replacing same
  // names. Dialogues the destination already holds are not removed here. Any other target goes to
  // the inherited AssignTo.
  dest->FId = FId;
  dest->FLanguage = FLanguage;
  for (int i = 0; i < FDialogues->Count(); ++i)
    FDialogues->Dialogue(i)->Clone(dest->FDialogues);
  detail::AddOrReplaceAll(dest->FVariables, FVariables);
  dest->FOnBeginDialogueItemEvent = FOnBeginDialogueItemEvent;
  dest->FOnEndDialogueItemEvent = FOnEndDialogueItemEvent;
  dest->FOnBeginDialogueItem = FOnBeginDialogueItem;
  dest->FOnEndDialogueItem = FOnEndDialogueItem;
  dest->FOnStartDialogue = FOnStartDialogue;
  dest->FOnStopDialogue = FOnStopDialogue;
  dest->FOnPauseDialogue = FOnPauseDialogue;
  dest->FOnSkippedDialogue = FOnSkippedDialogue;
  dest->FOnSkipAvailability = FOnSkipAvailability;
  dest->FOnBeginItemTimeout = FOnBeginItemTimeout;
  dest->FOnEndItemTimeout = FOnEndItemTimeout;
}

// ---- Unit start-up ----

namespace {
// Counts InitializeDialogueSystem calls. The classes register on the first call and unregister
// when the count returns to zero.
int DialogueSystemInitCount = 0;
// Five classes are listed; the collections and the base item classes defined above are not among
// them.
std::vector<TClass*> DialogueClasses() {
  return {&TVantrelDialogueItem::StaticClass(), &TVantrelDialogueItemEvent::StaticClass(),
          &TVantrelDialogueCharacter::StaticClass(), &TVantrelDialogue::StaticClass(),
          &TVantrelDialogueSystem::StaticClass()};
}
} // namespace

void InitializeDialogueSystem() {
  if (DialogueSystemInitCount++ > 0)
    return;
  for (TClass* cls : DialogueClasses())
    RegisterClass(*cls);
}

void FinalizeDialogueSystem() {
  // A finalize without a matching initialize is ignored, so the count never goes negative.
  if (DialogueSystemInitCount == 0 || --DialogueSystemInitCount > 0)
    return;
  for (TClass* cls : DialogueClasses())
    UnRegisterClass(*cls);
}

} // namespace vantrel
