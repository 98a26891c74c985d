/*
 * Tests that an inventory saves to a fixed XML layout and reloads to the same content, and shows
 * how the reader treats bare, misplaced and malformed input. Helpers create an inventory with a
 * null owner, save it into a string stream and load it back from a string, so no test touches the
 * disk except the one about file names. Each test fills an inventory through its Add and Set
 * methods. It then compares the saved text byte for byte, or reads fields back through the Find
 * methods. Hand-written inputs start with Declaration, a bare XML prolog.
 */
#include <gtest/gtest.h>

#include <string>

#include "rtl/math3d.h"
#include "rtl/streams.h"
#include "support/scratch_folder.h"
#include "utils/Vantrel.Utils.Inventory.h"
#include "xml/Vantrel.Xml.Document.h"

using namespace vantrel;

namespace {

TOwned<TVantrelInventory> NewInventory() {
  return TOwned<TVantrelInventory>(rtl::New<TVantrelInventory>(nullptr));
}

// Saves the whole inventory into memory and returns the exact bytes, declaration and line breaks
// included, so comparisons catch any change in layout or number formatting.
std::string Saved(const TVantrelInventory& AInventory) {
  TStringStream stream;
  AInventory.SaveToStream(&stream);
  return stream.DataString();
}

// Loading replaces what the inventory held before. ReaderRules shows that a group from an earlier
// load is gone after a later load fails.
void Load(TVantrelInventory& AInventory, const std::string& AText) {
  TStringStream stream(AText);
  AInventory.LoadFromStream(&stream);
}

// Ends every line, the last one too, with CRLF to match the writer's output. For example, {"a",
// "b"} gives "a\r\nb\r\n".
std::string Lines(std::initializer_list<const char*> ALines) {
  std::string text;
  for (const char* line : ALines)
    text += std::string(line) + "\r\n";
  return text;
}

// Carries no encoding or standalone attribute, unlike the writer's own prolog, and the reader
// still accepts it.
const std::string Declaration = "<?xml version=\"1.0\"?>";

} // namespace

// One group, one template and one collected item fix the element order (visual_items, groups,
// templates, manufacturers, items), the tab indentation, names written as CDATA per language, and
// how each number is printed.
TEST(InventoryFile, GoldenFile) {
  auto inventory = NewInventory();
  TVantrelInventoryGroup* group = inventory->AddGroup("g");
  group->SetMaxQuantity(3);
  group->SetMaxWeight(2.5f);
  group->Name()->Add("en-us", "Weapons");
  TVantrelInventoryItemTemplate* sword = inventory->AddItemTemplate("sword");
  sword->SetGroup(group);
  sword->SetIsPooled(false);
  sword->SetWeight(2.5f);
  sword->Name()->Add("en-us", "Sword");
  sword->Parameters()->Add("damage", TValue::From(12));
  // Collect takes the state by reference, so it starts from None here.
  TVantrelInventoryCollectState state = TVantrelInventoryCollectState::None;
  // Adds a collectable with quantity 1, named after the template id and carrying the template's
  // weight.
  inventory->Collect(sword, state);

  // The template's max-quantity 10 and max-weight 5 and its image-index -1 are values the test
  // never sets. The group's max-weight prints with two decimals ("2.50") while weights print in
  // shortest form ("2.5"), and path is empty because nothing was loaded from a file.
  EXPECT_EQ(
      Saved(*inventory),
      Lines(
          {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>",
           "<inventory path=\"\">",
           "\t<visual_items />",
           "\t<groups>",
           "\t\t<group id=\"g\" enabled=\"True\" max-quantity=\"3\" max-weight=\"2.50\">",
           "\t\t\t<name>",
           "\t\t\t\t<lang id=\"en-us\">",
           "\t\t\t\t\t<![CDATA[Weapons]]>",
           "\t\t\t\t</lang>",
           "\t\t\t</name>",
           "\t\t</group>",
           "\t</groups>",
           "\t<templates>",
           "\t\t<template id=\"sword\" enabled=\"True\" group=\"g\" max-quantity=\"10\" weight=\"2.5\" "
           "max-weight=\"5\" is-pooled=\"False\" image-index=\"-1\">",
           "\t\t\t<name>",
           "\t\t\t\t<lang id=\"en-us\">",
           "\t\t\t\t\t<![CDATA[Sword]]>",
           "\t\t\t\t</lang>",
           "\t\t\t</name>",
           "\t\t\t<params>",
           "\t\t\t\t<param id=\"damage\">12</param>",
           "\t\t\t</params>",
           "\t\t\t<dependencies />",
           "\t\t</template>",
           "\t</templates>",
           "\t<manufacturers />",
           "\t<items>",
           "\t\t<collectable id=\"sword\" enabled=\"True\" template=\"sword\" quantity=\"1\" weight=\"2.5\">",
           "\t\t\t<name />",
           "\t\t\t<params />",
           "\t\t</collectable>",
           "\t</items>",
           "</inventory>"}));
}

TEST(InventoryFile, RoundTripKeepsEverythingAndCloneSavesTheSameBytes) {
  auto inventory = NewInventory();
  TVantrelInventoryGroup* group = inventory->AddGroup("42");
  group->SetMaxQuantity(7);
  group->SetEnabled(false);
  // The ids "007" and "true" look like a number and a Boolean; after reloading they read as "7"
  // and "True".
  TVantrelInventoryItemTemplate* first = inventory->AddItemTemplate("007");
  TVantrelInventoryItemTemplate* second = inventory->AddItemTemplate("true");
  first->SetGroup(group);
  // The reload resolves this link even though the target template is written after the one that
  // refers to it.
  first->SetUpgradeItem(second); // points forward
  second->SetDowngradeItem(first);
  first->AddDependency(second, 2);
  first->SetImageIndex(3);
  first->SetWeight(1e-6f);
  first->Name()->Add("en-us", "First");
  first->Name()->Add("de-de", "Erste");
  first->Parameters()->Add("42", TValue::From(5));
  first->Parameters()->Add("rate", TValue::From(2.5));
  first->Parameters()->Add("flag", TValue::From(true));
  // A record parameter is written in a form that reads back only as the string "(record)".
  first->Parameters()->Add("point", TValue::From(TPoint3D{1, 2, 3}));
  second->SetMaxQuantity(0);
  TVantrelInventoryManufacturer* forge = inventory->AddManufacturer("forge");
  forge->AddIngredient(first, 2);
  forge->AddDependency(second, 1);
  forge->AddResultItem(second, 4);
  forge->SetKind(TManufacturingProcessKind::Upgrading);
  forge->SetTimeNeeded(250);
  // Index -1 appends the visual item; index 0 inserts it at the front, as VisualItemsAndLodSizes
  // shows.
  inventory->AddVisualItem(-1, "sword", "s0.png", "s1.png", "", "sword.v3d");
  TVantrelInventoryCollectState state = TVantrelInventoryCollectState::None;
  // Collects 3 of the second template. The data set on the result is not kept across a save and
  // load, so it comes back empty.
  inventory->Collect(second, 3, state)->SetData(TValue::From(1));

  // The Single 1e-6 widens to 9.99999997475243E-7, exponent form, and still reads back.
  const std::string original = Saved(*inventory);
  EXPECT_NE(original.find("weight=\"9.99999997475243E-7\""), std::string::npos);
  auto back = NewInventory();
  Load(*back, original);
  // Ids that look like numbers or Booleans come back normalised, on every side.
  const std::string text = Saved(*back);
  EXPECT_NE(text.find("<template id=\"7\""), std::string::npos);
  auto again = NewInventory();
  Load(*again, text);
  EXPECT_EQ(Saved(*again), text);

  TVantrelInventoryItemTemplate* a = back->FindItemTemplate("7");
  TVantrelInventoryItemTemplate* b = back->FindItemTemplate("True");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->GetGroup(), back->FindGroup("42"));
  EXPECT_FALSE(a->GetGroup()->Enabled());
  EXPECT_EQ(a->GetUpgradeItem(), b);
  EXPECT_EQ(b->GetDowngradeItem(), a);
  EXPECT_EQ(a->Dependency()->Items(0)->Template(), b);
  // Exact float equality holds because the 15-digit exponent form written above parses back to the
  // same single.
  EXPECT_EQ(a->Weight(), 1e-6f);
  EXPECT_EQ(a->ImageIndex(), 3);
  EXPECT_EQ(a->Name()->Items("de-de"), "Erste");
  EXPECT_EQ(a->Parameters()->Items("42").AsInteger(), 5);
  EXPECT_EQ(a->Parameters()->Items("rate").AsDouble(), 2.5);
  EXPECT_TRUE(a->Parameters()->Items("flag").AsBoolean());
  EXPECT_EQ(a->Parameters()->Items("point").AsString(), "(record)");
  const TVantrelInventoryManufacturer* man = back->FindManufacturer("forge");
  // Ingredients appear before "=>" and results inside the parentheses, each as id(quantity); the
  // forge's dependency on the second template is not part of the description.
  EXPECT_EQ(man->GetDescriptionString(), "forge: 7(2) => (True(4))");
  EXPECT_EQ(man->Kind(), TManufacturingProcessKind::NewItem);
  EXPECT_EQ(man->TimeNeeded(), 250);
  EXPECT_EQ(back->GetVisualItemByName("sword")->ModelFile(), "sword.v3d");
  const TVantrelInventoryCollectable* item = back->FindFirstCollectedItem(b);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Quantity(), 3);
  EXPECT_TRUE(item->Data().IsEmpty());

  // A clone of the reloaded inventory must save the same bytes as the reloaded inventory itself.
  TOwned<TVantrelInventory> clone(back->Clone());
  EXPECT_EQ(Saved(*clone), text);
}

TEST(InventoryFile, ReaderRules) {
  auto inventory = NewInventory();
  // The comment node is skipped, an element named item inside groups is still read as a group, and
  // the template, manufacturer and collectable have no attributes at all.
  Load(*inventory, Declaration +
                       "<inventory><groups><!--c--><item id=\"x\"/></groups><templates><template/>"
                       "</templates><manufacturers><manufacturer><results><in template=\"t\"/>"
                       "<in quantity=\"2\"/></results><result><in template=\"t\" quantity=\"9\"/></result>"
                       "</manufacturer></manufacturers><items><collectable/></items></inventory>");
  ASSERT_EQ(inventory->Groups()->Count(), 1);
  // FindGroup matches the id attribute "x", yet GetIdentifier reports "group".
  EXPECT_EQ(inventory->FindGroup("x")->GetIdentifier(), "group");
  // A template read with no attributes gets enabled false, max quantity 0, weights 0, pooled true
  // and image index -1. These differ from the defaults AddItemTemplate gave in GoldenFile.
  auto* bare = static_cast<TVantrelInventoryItemTemplate*>(inventory->ItemTemplates()->Items(0));
  EXPECT_FALSE(bare->Enabled());
  EXPECT_EQ(bare->MaxQuantity(), 0);
  EXPECT_EQ(bare->Weight(), 0);
  EXPECT_EQ(bare->MaxWeight(), 0);
  EXPECT_TRUE(bare->IsPooled());
  EXPECT_EQ(bare->ImageIndex(), -1);
  const TVantrelInventoryManufacturer* man =
      static_cast<TVantrelInventoryManufacturer*>(inventory->Manufacturers()->Items(0));
  // A manufacturer without a time attribute gets 3000.
  EXPECT_EQ(man->TimeNeeded(), 3000);
  // Entries under both results and result are kept, three in all; an entry whose template cannot
  // be found still counts, with a null Template.
  ASSERT_EQ(man->ResultItems()->Count(), 3);
  EXPECT_EQ(man->ResultItems()->Items(0)->Quantity(), 9);
  EXPECT_EQ(man->ResultItems()->Items(2)->Template(), nullptr);
  auto* item = static_cast<TVantrelInventoryCollectable*>(inventory->CollectedItems()->Items(0));
  EXPECT_EQ(item->Quantity(), 1);

  // A wrong root element and even a bare inventory element without a declaration both raise the
  // plain Exception with this message rather than a parse error.
  for (const std::string& input : {Declaration + "<other/>", std::string("<inventory/>")}) {
    SCOPED_TRACE(input);
    try {
      Load(*inventory, input);
      FAIL() << "loaded";
    } catch (const EMz_XmlParseError&) {
      FAIL() << "parse error";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), "missing \"inventory\" tag in xml");
    }
    // Each failed load leaves the inventory empty rather than keeping the group from the first
    // load.
    EXPECT_EQ(inventory->Groups()->Count(), 0);
  }
  // Unterminated XML raises the parser's own error, and no templates are left behind afterwards.
  EXPECT_THROW(Load(*inventory, Declaration + "<inventory><groups>"), EMz_XmlParseError);
  EXPECT_EQ(inventory->ItemTemplates()->Count(), 0);
  // A non-numeric max-weight raises EInvalidCast instead of falling back to a default.
  EXPECT_THROW(
      Load(*inventory, Declaration + "<inventory><groups><group max-weight=\"heavy\"/></groups></inventory>"),
      EInvalidCast);
}

TEST(InventoryFile, FileNamesAndPaths) {
  const vtest::TScratchFolder scratch("inventory");
  const std::string folder = rtl::IncludeTrailingPathDelimiter(scratch.Path());
  const std::string file = folder + "inventory.xml";
  auto inventory = NewInventory();
  inventory->AddItemTemplate("t");
  // Saving to a file does not set FileName; only LoadFromFile does.
  inventory->SaveToFile(file);
  EXPECT_EQ(inventory->FileName(), "");
  auto loaded = NewInventory();
  loaded->LoadFromFile(file);
  EXPECT_EQ(loaded->FileName(), file);
  // The saved path attribute holds the loaded file's folder with its trailing delimiter.
  EXPECT_NE(Saved(*loaded).find("<inventory path=\"" + folder + "\">"), std::string::npos);
  // A path attribute read from a stream becomes FileName as written.
  Load(*loaded, Declaration + "<inventory path=\"C:\\data\\\"/>");
  EXPECT_EQ(loaded->FileName(), "C:\\data\\");
  EXPECT_EQ(ExtractFilePath("a/b/c.xml"), "a/b/");
  // A path with only backslashes yields an empty folder, so only '/' splits paths here.
  EXPECT_EQ(ExtractFilePath("C:\\a\\c.xml"), "");
}

TEST(InventoryFile, VisualItemsAndLodSizes) {
  auto inventory = NewInventory();
  TVantrelInventoryVisualItemCollection* items = inventory->VisualItems();
  // LOD1 reads 64x64 before and after each of the following setter calls.
  EXPECT_EQ(items->ImageLOD1Size(), (TPoint{64, 64}));
  items->SetImageLOD0Size({32, 32});
  EXPECT_EQ(items->ImageLOD1Size(), (TPoint{64, 64}));
  items->SetImageLOD1Size({10, 10});
  items->SetImageLOD0Size({0, 0});
  EXPECT_EQ(items->ImageLOD1Size(), (TPoint{64, 64}));

  inventory->UnsetImageListsModified();
  // Adding a visual item flags the image lists as modified, including level 2, after they were all
  // unset.
  inventory->AddVisualItem(-1, "b", "", "", "", "");
  EXPECT_TRUE(inventory->ImageListModified(2));
  inventory->AddVisualItem(0, "a", "a0", "a1", "a2", "a.v3d");
  EXPECT_EQ(static_cast<TVantrelInventoryVisualItem*>(items->Items(0))->GetDisplayName(), "a");
  // Only levels 0 to 2 exist, so 3 is out of range.
  EXPECT_THROW(inventory->SetImageListModified(3), EArgumentOutOfRangeException);

  // A view id "007" is normalised to "7", and a missing image_lod_1 reads as an empty string.
  Load(*inventory, Declaration + "<inventory><visual_items><view id=\"007\"><image_lod_0>x.png</image_lod_0>"
                                 "</view></visual_items></inventory>");
  const TVantrelInventoryVisualItem* view = inventory->GetVisualItemByName("7");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ImageLOD0(), "x.png");
  EXPECT_EQ(view->ImageLOD1(), "");
}
