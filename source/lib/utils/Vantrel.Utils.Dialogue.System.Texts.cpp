// The text forms of the dialogue system: item kinds, event kinds and triggers, positions, and the
// texts and parameters the items stream as JSON.

#include <array>
#include <memory>

#include "rtl/filer.h"
#include "rtl/json.h"
#include "rtl/sysutils.h"
#include "utils/Vantrel.Utils.Dialogue.System.h"

namespace vantrel {

namespace {

// Each text's position is the enum's numeric value. FromText casts the index and the ToStr
// functions index by the enum, so the entries must stay in enum order; "flow" is 3.
constexpr std::array<const char*, 5> ItemKindTexts{"none", "question", "answer", "flow", "reference"};
constexpr std::array<const char*, 10> EventKindTexts{"text",   "image",    "audio",    "video", "animation",
                                                     "method", "property", "redirect", "timer", "misc"};
constexpr std::array<const char*, 4> TriggerTexts{"undefined", "onBegin", "onEnd", "onTimeout"};

// The index of AText in ATexts ignoring letter case, or AFallback.
template <class E, std::size_t N>
E FromText(std::string_view AText, const std::array<const char*, N>& ATexts, E AFallback) {
  // A linear, case-insensitive search where the first match wins, so "FLOW" gives ItemKind 3.
  for (std::size_t i = 0; i < N; ++i)
    if (SameText(AText, ATexts[i]))
      return static_cast<E>(i);
  return AFallback;
}

} // namespace

TVantrelDialogueItemKind StrToDialogueItemKind(std::string_view AText) {
  return FromText(AText, ItemKindTexts, TVantrelDialogueItemKind::None);
}

std::string DialogueItemKindToStr(TVantrelDialogueItemKind AKind) {
  // at() throws std::out_of_range for a value beyond the table instead of reading past it.
  return ItemKindTexts.at(static_cast<std::size_t>(AKind));
}

TVantrelDialogueEventKind StrToDialogueEventKind(std::string_view AText) {
  // Unknown event kind texts fall back to Misc, the last entry, while item kinds and triggers fall
  // back to their first entry.
  return FromText(AText, EventKindTexts, TVantrelDialogueEventKind::Misc);
}

std::string DialogueEventKindToStr(TVantrelDialogueEventKind AKind) {
  return EventKindTexts.at(static_cast<std::size_t>(AKind));
}

TVantrelDialogueEventTrigger StrToDialogueEventTrigger(std::string_view AText) {
  return FromText(AText, TriggerTexts, TVantrelDialogueEventTrigger::Undefined);
}

std::string DialogueEventTriggerToStr(TVantrelDialogueEventTrigger ATrigger) {
  return TriggerTexts.at(static_cast<std::size_t>(ATrigger));
}

std::string DialoguePositionToText(TPointF APosition) {
  // Appended rather than prepended to a temporary, which GCC 12 reports as a false overlap.
  std::string text = "(";
  text += FloatToStr(APosition.X);
  text += ',';
  text += FloatToStr(APosition.Y);
  text += ')';
  return text;
}

void DialoguePositionFromText(std::string_view AText, TPointF& APosition) {
  // The loop reads pieces 1 and 2 and skips piece 0, the text before the opening parenthesis.
  const std::vector<std::string> pieces = SplitString(AText, ",()");
  float* targets[] = {&APosition.X, &APosition.Y};
  for (std::size_t i = 0; i < 2 && i + 1 < pieces.size(); ++i) {
    double value = 0;
    // Numbers are parsed with US settings, so the decimal mark is a period. At the first piece
    // that fails, parsing stops and later coordinates stay unchanged, so a bad Y still keeps the
    // new X.
    if (!TryStrToFloat(pieces[i + 1], value, FormatSettingsEnUS()))
      return;
    *targets[i] = static_cast<float>(value);
  }
}

namespace {
// AText as a JSON object, or null.
std::unique_ptr<TJSONValue> ParseObjectValue(std::string_view AText) {
  std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(AText);
  // Non-object JSON gives null, and so does text that ParseJSONValue cannot parse, if it returns
  // null for it.
  return value && dynamic_cast<TJSONObject*>(value.get()) ? std::move(value) : nullptr;
}
} // namespace

void TVantrelDialogueCustomItem::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // An item exactly at the origin streams as an empty text, against the "" default.
  const bool atOrigin = FPosition.X == 0 && FPosition.Y == 0;
  DefineTextProperty(AFiler, "Position", atOrigin ? std::string() : DialoguePositionToText(FPosition), "",
                     [this](std::string_view AText) { DialoguePositionFromText(AText, FPosition); });
}

void TVantrelDialogueParameterizedItem::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // Parameters travel as one JSON text with "{}" as the default, and the reader callback rebuilds
  // them through DialogueParametersFromJSON.
  DefineTextProperty(AFiler, "ParameterMap", DialogueParametersToJSON(FParameters), "{}",
                     [this](std::string_view AText) { DialogueParametersFromJSON(AText, FParameters); });
}

void TVantrelDialogueItem::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  DefineTextProperty(AFiler, "TextMap", DialogueTextsToJSON(FText), "{}",
                     [this](std::string_view AText) { DialogueTextsFromJSON(AText, FText); });
}

void TVantrelDialogueItemEvent::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  DefineTextProperty(AFiler, "DataMap", DialogueTextsToJSON(FData), "{}",
                     [this](std::string_view AText) { DialogueTextsFromJSON(AText, FData); });
}

std::string DialogueTextsToJSON(const TVantrelLanguageMap& ATexts) {
  return ATexts.ToJSON()->ToJSON();
}

void DialogueTextsFromJSON(std::string_view AText, TVantrelLanguageMap& ATexts) {
  const std::unique_ptr<TJSONValue> data = ParseObjectValue(AText);
  // The static cast matches ParseObjectValue, which returns only objects or null.
  ATexts.FromJSON(static_cast<const TJSONObject*>(data.get()));
}

std::string DialogueParametersToJSON(const TVantrelParametersMap& AParameters) {
  return AParameters.ToJSON()->ToJSON();
}

void DialogueParametersFromJSON(std::string_view AText, TVantrelParametersMap& AParameters) {
  const std::unique_ptr<TJSONValue> data = ParseObjectValue(AText);
  AParameters.FromJSON(static_cast<const TJSONObject*>(data.get()));
}

} // namespace vantrel
