/*
 * Writes a dialogue system as an XML document. The tree is an "xml" declaration node that holds a
 * "dialogues" root with the system id and default language. Under the root there is one "dialogue"
 * element per dialogue, each with optional "characters" and "items" sections; every item carries
 * its params, texts, events and child items, written recursively. The helpers skip empty sections
 * and leave out attributes that hold their default value. SaveToFile writes through a replacing
 * file stream and commits only after SaveToStream has returned.
 */
#include "utils/Vantrel.Utils.Dialogue.Writer.h"

#include "rtl/replacing_file_stream.h"
#include "rtl/sysutils.h"
#include "utils/Vantrel.Utils.Dialogue.System.h"
#include "xml/Vantrel.Xml.Document.h"

namespace vantrel {

namespace {

// Creates AName as a child of AParent inside AParent's document.
TMz_XmlElement* AddElement(TMz_XmlElement* AParent, std::string_view AName) {
  return TMz_XmlElement::Create(AParent->document(), AParent, "", AName);
}

// "x;y", each the Single widened to double.
std::string PositionText(TPointF APosition) {
  // The separator is ";", unlike the "(x,y)" text that property streaming uses.
  return FloatToStr(static_cast<double>(APosition.X)) + ";" + FloatToStr(static_cast<double>(APosition.Y));
}

// "id", "position" and "enabled" (only as "false"), the attributes every entry starts with; AKind
// goes between the identifier and the position when given.
void WriteEntry(TMz_XmlElement* AElement, const TVantrelDialogueCustomItem& AEntry,
                const std::string& AKindAttribute = {}, const std::string& AKind = {}) {
  AElement->addAttribute("id", AEntry.GetIdent());
  // The kind attribute is written only when given: items pass "kind", while dialogues and
  // characters pass nothing.
  if (!AKindAttribute.empty())
    AElement->addAttribute(AKindAttribute, AKind);
  AElement->addAttribute("position", PositionText(AEntry.GetPosition()));
  if (!AEntry.GetEnabled())
    AElement->addAttribute("enabled", std::string("false"));
}

void WriteParameters(TMz_XmlElement* AParent, const TVantrelDialogueParameterizedItem& AEntry) {
  // An empty map writes no "params" element. Each entry becomes a "param" with a "name" attribute
  // and the value as its text.
  if (AEntry.Parameters().IsEmpty())
    return;
  TMz_XmlElement* params = AddElement(AParent, "params");
  for (const auto& pair : AEntry.Parameters()) {
    TMz_XmlElement* param = AddElement(params, "param");
    param->addAttribute("name", pair.Key);
    param->setValue(pair.Value);
  }
}

void WriteTexts(TMz_XmlElement* AParent, const char* ATagName, const TVantrelLanguageMap& ATexts) {
  // The cast exists because ToXml is not const; texts are written under ATagName only when there
  // are any.
  if (!ATexts.IsEmpty())
    const_cast<TVantrelLanguageMap&>(ATexts).ToXml(ATagName, true, AParent);
}

void WriteEvent(TMz_XmlElement* AParent, const TVantrelDialogueItemEvent& AEvent) {
  TMz_XmlElement* element = AddElement(AParent, "event");
  // Unlike WriteEntry, this puts "owner" between "id" and "kind". "trigger" is always written,
  // while owner, scope and iterations appear only when set.
  element->addAttribute("id", AEvent.GetIdent());
  if (!AEvent.GetOwnerEvent().empty())
    element->addAttribute("owner", AEvent.GetOwnerEvent());
  element->addAttribute("kind", DialogueEventKindToStr(AEvent.GetKind()));
  element->addAttribute("position", PositionText(AEvent.GetPosition()));
  if (!AEvent.GetEnabled())
    element->addAttribute("enabled", std::string("false"));
  element->addAttribute("trigger", DialogueEventTriggerToStr(AEvent.GetTrigger()));
  if (!AEvent.GetScope().empty())
    element->addAttribute("scope", AEvent.GetScope());
  if (AEvent.GetIterations() > 0)
    element->addAttribute("iterations", IntToStr(AEvent.GetIterations()));
  WriteParameters(element, AEvent);
  WriteTexts(element, "data", AEvent.Data());
}

// Declared ahead of WriteItem because items and their child items recurse through each other.
void WriteItems(TMz_XmlElement* AParent, const TVantrelDialogueItemCollection& AItems);

void WriteItem(TMz_XmlElement* AParent, const TVantrelDialogueItem& AItem) {
  TMz_XmlElement* element = AddElement(AParent, "item");
  WriteEntry(element, AItem, "kind", DialogueItemKindToStr(AItem.GetKind()));
  if (!AItem.GetDisplayNameText().empty())
    element->addAttribute("display-name", AItem.GetDisplayNameText());
  if (!AItem.GetCharacter().empty())
    element->addAttribute("character", AItem.GetCharacter());
  // "ref" is written only for reference items.
  if (AItem.GetKind() == TVantrelDialogueItemKind::Reference)
    element->addAttribute("ref", AItem.GetReference());
  // Display time is written only when positive, the same case in which Start sets up a timer.
  if (AItem.GetDisplayTime() > 0)
    element->addAttribute("display-time", IntToStr(AItem.GetDisplayTime()));
  WriteParameters(element, AItem);
  WriteTexts(element, "text", AItem.Text());
  // Events come in collection order, and child items follow them last.
  if (AItem.GetEvents()->Count() > 0) {
    TMz_XmlElement* events = AddElement(element, "events");
    for (int i = 0; i < AItem.GetEvents()->Count(); ++i)
      WriteEvent(events, *AItem.GetEvents()->Event(i));
  }
  WriteItems(element, *AItem.GetItems());
}

void WriteItems(TMz_XmlElement* AParent, const TVantrelDialogueItemCollection& AItems) {
  if (AItems.Count() == 0)
    return;
  TMz_XmlElement* items = AddElement(AParent, "items");
  for (int i = 0; i < AItems.Count(); ++i)
    WriteItem(items, *AItems.Item(i));
}

void WriteCharacters(TMz_XmlElement* AParent, const TVantrelDialogueCharacterCollection& ACharacters) {
  if (ACharacters.Count() == 0)
    return;
  TMz_XmlElement* characters = AddElement(AParent, "characters");
  for (int i = 0; i < ACharacters.Count(); ++i) {
    const TVantrelDialogueCharacter& character = *ACharacters.Character(i);
    TMz_XmlElement* element = AddElement(characters, "character");
    WriteEntry(element, character);
    element->addAttribute("name", character.GetName());
    WriteParameters(element, character);
  }
}

} // namespace

void TVantrelDialogueWriter::SaveToStream(const TVantrelDialogueSystem* ASystem, TStream* AStream) const {
  if (!ASystem || !AStream)
    return;
  TMz_XmlDocument document;
  // The declaration node, with mzDocument kind, becomes the document root, and "dialogues" hangs
  // beneath it.
  TMz_XmlElement* declaration = TMz_XmlElement::Create(&document, nullptr, "", "xml");
  declaration->setKind(TMz_XmlNodeKind::mzDocument);
  declaration->setAttributeRaw("version", "1.0");
  declaration->setAttributeRaw("encoding", "UTF-8");
  declaration->setAttributeRaw("standalone", "yes");
  document.setRoot(declaration);
  TMz_XmlElement* root = AddElement(declaration, "dialogues");
  root->addAttribute("id", ASystem->GetId());
  root->addAttribute("default-lang", ASystem->GetLanguageName());
  for (int i = 0; i < ASystem->GetDialogues()->Count(); ++i) {
    const TVantrelDialogue& dialogue = *ASystem->GetDialogues()->Dialogue(i);
    TMz_XmlElement* element = AddElement(root, "dialogue");
    WriteEntry(element, dialogue);
    WriteCharacters(element, *dialogue.GetCharacters());
    WriteItems(element, *dialogue.GetItems());
  }
  document.saveToStream(AStream, true);
}

void TVantrelDialogueWriter::SaveToFile(const TVantrelDialogueSystem* ASystem,
                                        const std::string& AFileName) const {
  if (!ASystem)
    return;
  // If SaveToStream throws, Commit is never reached.
  TReplacingFileStream stream(AFileName);
  SaveToStream(ASystem, &stream);
  stream.Commit();
}

} // namespace vantrel
