/*
 * Tests the dialogue file format from end to end. GoldenSystem builds an in-memory dialogue system
 * whose saved text must match GoldenDialogueFile byte for byte. Read parses text back through
 * TVantrelDialogueReader, and the result is checked field by field and then saved again. The
 * remaining tests feed small hand-written files to pin down how the reader treats flags, kinds,
 * references, positions, parameters and unknown tags. They also cover which structure errors it
 * raises, that loading into an existing system appends dialogues, and that the JSON helpers for
 * text and parameter maps round-trip and clear their target on bad input.
 */
#include <gtest/gtest.h>

#include <string>

#include "rtl/streams.h"
#include "utils/Vantrel.Utils.Dialogue.Reader.h"
#include "utils/Vantrel.Utils.Dialogue.System.h"
#include "utils/Vantrel.Utils.Dialogue.Writer.h"
#include "xml/Vantrel.Xml.Document.h"

using namespace vantrel;

namespace {

// The exact bytes SaveToStream must produce: CRLF line ends, tab indentation, empty elements
// self-closed, and each text inside a CDATA section within a per-language lang element. The check
// is a plain string compare, so attribute order and whitespace matter. Item a1 carries no
// character or display-time attribute because GoldenSystem never sets them.
const char* const GoldenDialogueFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<dialogues id=\"Dlg\" default-lang=\"de-de\">\r\n"
    "\t<dialogue id=\"d1\" position=\"0;0\">\r\n"
    "\t\t<characters>\r\n"
    "\t\t\t<character id=\"c1\" position=\"12.5;-3\" name=\"Anna\" />\r\n"
    "\t\t</characters>\r\n"
    "\t\t<items>\r\n"
    "\t\t\t<item id=\"q1\" kind=\"question\" position=\"0;0\" character=\"c1\" display-time=\"2000\">\r\n"
    "\t\t\t\t<text type=\"multilingual\">\r\n"
    "\t\t\t\t\t<lang id=\"en-us\">\r\n"
    "\t\t\t\t\t\t<![CDATA[Hello?]]>\r\n"
    "\t\t\t\t\t</lang>\r\n"
    "\t\t\t\t</text>\r\n"
    "\t\t\t\t<items>\r\n"
    "\t\t\t\t\t<item id=\"a1\" kind=\"answer\" position=\"0;0\">\r\n"
    "\t\t\t\t\t\t<params>\r\n"
    "\t\t\t\t\t\t\t<param name=\"gold\">5</param>\r\n"
    "\t\t\t\t\t\t</params>\r\n"
    "\t\t\t\t\t\t<events>\r\n"
    "\t\t\t\t\t\t\t<event id=\"e1\" kind=\"method\" position=\"0;0\" trigger=\"onEnd\" scope=\"self\" "
    "iterations=\"3\">\r\n"
    "\t\t\t\t\t\t\t\t<data type=\"multilingual\">\r\n"
    "\t\t\t\t\t\t\t\t\t<lang id=\"en-us\">\r\n"
    "\t\t\t\t\t\t\t\t\t\t<![CDATA[Pay]]>\r\n"
    "\t\t\t\t\t\t\t\t\t</lang>\r\n"
    "\t\t\t\t\t\t\t\t</data>\r\n"
    "\t\t\t\t\t\t\t</event>\r\n"
    "\t\t\t\t\t\t</events>\r\n"
    "\t\t\t\t\t</item>\r\n"
    "\t\t\t\t</items>\r\n"
    "\t\t\t</item>\r\n"
    "\t\t</items>\r\n"
    "\t</dialogue>\r\n"
    "</dialogues>\r\n";

// The static_cast assumes the collection's Add creates entries of type T, so T must match the
// collection's item class.
template <class T> T* AddTo(rtl::TCollection* ACollection, const std::string& AId) {
  auto* entry = static_cast<T*>(ACollection->Add());
  entry->SetIdent(AId);
  return entry;
}

// Builds in memory the system that GoldenDialogueFile describes; every setter here corresponds to
// an attribute or element there, so a change to one side must be mirrored on the other. Positions
// are never set here except Anna's, and they appear in the file as "0;0".
rtl::TOwned<TVantrelDialogueSystem> GoldenSystem() {
  auto system = rtl::MakeOwned<TVantrelDialogueSystem>(nullptr);
  system->SetId("Dlg");
  system->SetLanguage(2);
  auto* dialogue = AddTo<TVantrelDialogue>(system->GetDialogues(), "d1");
  auto* anna = AddTo<TVantrelDialogueCharacter>(dialogue->GetCharacters(), "c1");
  anna->SetName("Anna");
  anna->SetPosition({12.5f, -3});
  auto* question = AddTo<TVantrelDialogueItem>(dialogue->GetItems(), "q1");
  question->SetKind(TVantrelDialogueItemKind::Question);
  question->SetCharacter("c1");
  question->SetDisplayTime(2000);
  question->Text().Add("en-us", "Hello?");
  auto* answer = AddTo<TVantrelDialogueItem>(question->GetItems(), "a1");
  answer->SetKind(TVantrelDialogueItemKind::Answer);
  answer->AddParameter("gold", rtl::TValue::From(5));
  auto* event = AddTo<TVantrelDialogueItemEvent>(answer->GetEvents(), "e1");
  event->SetKind(TVantrelDialogueEventKind::Method);
  event->SetTrigger(TVantrelDialogueEventTrigger::OnEnd);
  event->SetScope("self");
  event->SetIterations(3);
  event->Data().Add("en-us", "Pay");
  return system;
}

// Serialises into an in-memory stream and returns its whole contents, so that output can be
// compared as one string.
std::string SavedDialogues(const TVantrelDialogueSystem& ASystem) {
  rtl::TStringStream stream;
  ASystem.SaveToStream(&stream);
  return stream.DataString();
}

// Each call uses a fresh reader, which returns a newly owned system instead of filling an existing
// one.
rtl::TOwned<TVantrelDialogueSystem> Read(const std::string& AText) {
  rtl::TStringStream stream(AText);
  return TVantrelDialogueReader().LoadFromStream(&stream);
}

// A file with one dialogue "d" holding AItems.
std::string DialogueFile(const std::string& AItems) {
  // The XML declaration is needed: StructureErrors shows that a file without one is rejected with
  // the same message as a wrong root tag.
  return "<?xml version=\"1.0\"?><dialogues id=\"x\"><dialogue id=\"d\"><items>" + AItems +
         "</items></dialogue></dialogues>";
}

// Indexes without checks, so the file must hold at least one dialogue with at least one item.
TVantrelDialogueItem* FirstItem(const TVantrelDialogueSystem& ASystem) {
  return ASystem.GetDialogues()->Dialogue(0)->GetItems()->Item(0);
}

} // namespace

// The exact text is asserted before reading, so a writer change fails here instead of surfacing as
// a reader mismatch. The final save of the read system shows that the reader keeps everything the
// writer emits.
TEST(DialogueFileTest, GoldenFileIsWrittenExactlyAndReadsBack) {
  auto system = GoldenSystem();
  ASSERT_EQ(SavedDialogues(*system), GoldenDialogueFile);
  auto read = Read(GoldenDialogueFile);
  EXPECT_EQ(read->GetId(), "Dlg");
  EXPECT_EQ(read->GetLanguage(), 2);
  TVantrelDialogue* dialogue = read->FindDialogue("d1");
  ASSERT_NE(dialogue, nullptr);
  TVantrelDialogueItem* question = dialogue->FindItem("q1");
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->GetKind(), TVantrelDialogueItemKind::Question);
  EXPECT_EQ(question->GetDisplayTime(), 2000);
  // The item's character id "c1" resolves to the very object the dialogue finds, and the display
  // name is taken from that character.
  EXPECT_EQ(question->GetCharacterRef(), dialogue->FindCharacterById("c1"));
  EXPECT_EQ(question->GetDisplayName(), "Anna");
  EXPECT_EQ(question->Text().Items("en-us"), "Hello?");
  EXPECT_EQ(dialogue->FindCharacterById("c1")->GetPosition(), (rtl::TPointF{12.5f, -3}));
  TVantrelDialogueItem* answer = dialogue->FindItem("a1");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->GetKind(), TVantrelDialogueItemKind::Answer);
  EXPECT_EQ(answer->GetParameter("gold").AsInteger(), 5);
  TVantrelDialogueItemEvent* event = answer->FindEventById("e1");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->GetKind(), TVantrelDialogueEventKind::Method);
  EXPECT_EQ(event->GetTrigger(), TVantrelDialogueEventTrigger::OnEnd);
  EXPECT_EQ(event->GetScope(), "self");
  EXPECT_EQ(event->GetIterations(), 3);
  EXPECT_EQ(event->Data().Items("en-us"), "Pay");
  EXPECT_EQ(SavedDialogues(*read), GoldenDialogueFile);
}

TEST(DialogueFileTest, ReaderTable) {
  auto read =
      Read(DialogueFile("<item id=\"a\" enabled=\"FALSE\"/><item id=\"b\" enabled=\"no\"/>"
                        "<item id=\"c\" enabled=\"0\"/><item id=\"d\"/><item id=\"e\" enabled=\"TRUE\"/>"));
  const auto* items = read->GetDialogues()->Dialogue(0)->GetItems();
  for (int i = 0; i < items->Count(); ++i) {
    SCOPED_TRACE(items->Item(i)->GetIdent());
    // The values "FALSE", "no" and "0" all read as disabled, while a missing attribute and "TRUE"
    // read as enabled, so only items d and e (i >= 3) are true. Without a kind attribute, every
    // item gets kind None.
    EXPECT_EQ(items->Item(i)->GetEnabled(), i >= 3);
    EXPECT_EQ(items->Item(i)->GetKind(), TVantrelDialogueItemKind::None);
  }

  // The kind attribute matches without regard to case ("Flow" gives Flow).
  auto flow = Read(DialogueFile(
      "<item id=\"f\" kind=\"Flow\" ref=\"x\" position=\"0.5;0.25\">"
      "<events><event id=\"e\"/></events></item>"
      "<item id=\"r\" kind=\"reference\" ref=\" x \" position=\"1;2;3\" display-time=\"1.5\"/>"));
  TVantrelDialogueItem* f = FirstItem(*flow);
  EXPECT_EQ(f->GetKind(), TVantrelDialogueItemKind::Flow);
  // A Flow item ignores its ref attribute.
  EXPECT_EQ(f->GetReference(), "");
  EXPECT_EQ(f->GetPosition(), (rtl::TPointF{0.5f, 0.25f}));
  // An event with neither trigger nor kind defaults to Undefined and Misc.
  EXPECT_EQ(f->GetEvents()->Event(0)->GetTrigger(), TVantrelDialogueEventTrigger::Undefined);
  EXPECT_EQ(f->GetEvents()->Event(0)->GetKind(), TVantrelDialogueEventKind::Misc);
  TVantrelDialogueItem* r = flow->GetDialogues()->Dialogue(0)->FindItem("r");
  // A reference item trims the spaces around its ref.
  EXPECT_EQ(r->GetReference(), "x");
  // A position with three parts falls back to 0;0, and a non-integer display-time such as "1.5"
  // gives 0.
  EXPECT_EQ(r->GetPosition(), (rtl::TPointF{0, 0}));
  EXPECT_EQ(r->GetDisplayTime(), 0);

  // Parameter values are typed by their content: "5" becomes an integer, "2.5" a float and "true"
  // a boolean. An empty param keeps its key with an empty value. A text element carrying only an
  // id attribute still yields one entry for that language, and the unknown child does not stop
  // reading.
  auto typed =
      Read(DialogueFile("<item id=\"p\"><params><param name=\"i\">5</param><param name=\"d\">2.5</param>"
                        "<param name=\"b\">true</param><param name=\"e\"></param></params>"
                        "<text id=\"de-de\">Hallo</text><unknown/></item>"));
  TVantrelDialogueItem* p = FirstItem(*typed);
  EXPECT_EQ(p->GetParameter("i").Kind(), rtl::TTypeKind::tkInteger);
  EXPECT_EQ(p->GetParameter("d").Kind(), rtl::TTypeKind::tkFloat);
  EXPECT_EQ(p->GetParameter("b").Kind(), rtl::TTypeKind::tkBoolean);
  EXPECT_TRUE(p->Parameters().ContainsKey("e"));
  EXPECT_TRUE(p->GetParameter("e").IsEmpty());
  EXPECT_EQ(p->Text().Count(), 1);
  EXPECT_EQ(p->Text().Items("de-de"), "Hallo");
}

// The first case has no XML declaration and fails with the same message as a wrong root. The third
// has the right root but no children.
TEST(DialogueFileTest, StructureErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"<dialogues id=\"x\"><dialogue id=\"d\"/></dialogues>",
       "invalid xml structure - \"dialogues\" tag expected"},
      {"<?xml version=\"1.0\"?><other/>", "invalid xml structure - \"dialogues\" tag expected"},
      {"<?xml version=\"1.0\"?><dialogues id=\"x\"/>",
       "invalid xml structure - no child nodes inside of \"dialogues\" tag"}};
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      Read(text);
      // This line is reached only when Read returned without throwing.
      ADD_FAILURE();
    } catch (const EVantrelDialogueReaderException& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
  // Markup that is cut off escapes as the XML parser's own error, not as a reader exception.
  EXPECT_THROW(Read("<?xml version=\"1.0\"?><dialogues><dialogue>"), EMz_XmlParseError);
}

TEST(DialogueFileTest, LoadingAppendsDialoguesAndTakesTheFilesIdAndLanguage) {
  auto system = rtl::MakeOwned<TVantrelDialogueSystem>(nullptr);
  system->SetId("mine");
  for (int i = 1; i <= 2; ++i) {
    rtl::TStringStream stream(GoldenDialogueFile);
    system->LoadFromStream(&stream);
    // A second load of the same file adds a second dialogue instead of replacing d1.
    EXPECT_EQ(system->GetDialogues()->Count(), i);
  }
  // The file's id replaces the "mine" set before loading.
  EXPECT_EQ(system->GetId(), "Dlg");
  EXPECT_EQ(system->GetLanguage(), 2);
}

TEST(DialogueFileTest, MapTextsRoundTrip) {
  auto system = GoldenSystem();
  TVantrelDialogueItem* question = system->GetDialogues()->Dialogue(0)->FindItem("q1");
  // The quotes and the newline check that JSON escaping survives the round trip.
  question->Text().Add("de-de", "Hallo \"du\"\nda?");
  question->AddParameter("ratio", rtl::TValue::From(2.5));
  TVantrelLanguageMap texts;
  DialogueTextsFromJSON(DialogueTextsToJSON(question->Text()), texts);
  EXPECT_EQ(texts.Items("de-de"), "Hallo \"du\"\nda?");
  // Two entries: the golden "en-us" text plus the added "de-de" one.
  EXPECT_EQ(texts.Count(), 2);
  TVantrelParametersMap parameters;
  DialogueParametersFromJSON(DialogueParametersToJSON(question->Parameters()), parameters);
  EXPECT_EQ(parameters.Items("ratio").AsDouble(), 2.5);
  TVantrelLanguageMap data;
  TVantrelDialogueItemEvent* event = system->GetDialogues()->Dialogue(0)->FindItem("a1")->FindEventById("e1");
  DialogueTextsFromJSON(DialogueTextsToJSON(event->Data()), data);
  EXPECT_EQ(data.Items("en-us"), "Pay");
  // JSON that is not an object leaves the map empty, clearing the "Pay" read just before.
  DialogueTextsFromJSON("[1,2]", data);
  EXPECT_TRUE(data.IsEmpty());
  parameters.Add("old", rtl::TValue::From(1));
  // Unparseable input also clears the target, including the "old" entry added just before.
  DialogueParametersFromJSON("not json", parameters);
  EXPECT_TRUE(parameters.IsEmpty());
}
