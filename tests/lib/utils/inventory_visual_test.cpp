/*
 * Tests how the inventory builds one image list per level of detail from its visual items. A list
 * is built on first request and handed out again until the modified flag is set. Pictures are
 * looked up beside the inventory file and scaled to the level's size, and missing ones are logged
 * as warnings. An OnLoadResource handler takes the place of the file lookup. The fixture writes a
 * 2x2 red bitmap into a scratch folder and adds one visual item "sword" that names it for level 0
 * and names "sword-64.bmp", which is never written, for level 1. A log capture collects the
 * warning lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/ioutils.h"
#include "support/log_capture.h"
#include "support/scratch_folder.h"
#include "ui/bitmap.h"
#include "ui/image_list.h"
#include "utils/Vantrel.Utils.Inventory.h"

using namespace vantrel;

namespace {

TOwned<TVantrelInventory> NewEmptyInventory() {
  return TOwned<TVantrelInventory>(New<TVantrelInventory>(nullptr));
}

// The first picture of image list entry AIndex.
ui::TBitmap* Picture(ui::TImageList* AList, int AIndex) {
  // Follows the list's source entry to its multi-resolution bitmap and takes item 0.
  return AList->Source()->Items(AIndex)->MultiResBitmap()->Items(0)->Bitmap();
}

// A scratch folder holding a 2x2 red "sword.bmp", and the
// inventory file "inv.xml" naming it.
class InventoryVisual : public ::testing::Test {
protected:
  const vtest::TScratchFolder Scratch{"inventory"};
  const std::string Folder = IncludeTrailingPathDelimiter(Scratch.Path());
  const std::string FileName = Folder + "inv.xml";
  TOwned<TVantrelInventory> Inventory = NewEmptyInventory();

  void SetUp() override {
    ui::TBitmap red(2, 2);
    ui::TBitmapData data;
    // Pixels are set between Map and Unmap, and the file is saved only after Unmap.
    red.Map(ui::TMapAccess::Write, data);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        data.SetPixel(x, y, 0xFFFF0000);
    red.Unmap(data);
    red.SaveToFile(Folder + "sword.bmp");
    // The bitmap is written before any image list is requested, so the first build can find it.
    Inventory->AddVisualItem(-1, "sword", "sword.bmp", "sword-64.bmp", "", "sword.v3d");
  }
};

} // namespace

TEST_F(InventoryVisual, ImageListsAreRebuiltOnlyWhenFlagged) {
  vtest::TLogCapture log;
  ui::TImageList* first = Inventory->GetImageList(0);
  EXPECT_EQ(first->Count(), 1);
  // A second request without a change flag returns the same list object.
  EXPECT_EQ(Inventory->GetImageList(0), first);
  // Level 0 pictures are 24x24, level 1 pictures 64 wide (see the next test) and level 2 pictures
  // 128 wide.
  EXPECT_EQ(first->Destination()->Items(0)->Layers()->Items(0)->SourceRect(), (TRectF{0, 0, 24, 24}));
  EXPECT_EQ(Picture(Inventory->ImageListLOD2(), 0)->Width(), 128);

  // Changes made on the items themselves, or by Exchange, flag nothing.
  Inventory->AddVisualItem(0, "shield", "", "", "", "");
  ui::TImageList* second = Inventory->GetImageList(0);
  EXPECT_EQ(second->Count(), 2);
  EXPECT_EQ(second->Source()->Items(0)->Name(), "shield");
  Inventory->VisualItems()->Exchange(0, 1);
  static_cast<TVantrelInventoryVisualItem*>(Inventory->VisualItems()->Items(0))->SetDisplayName("renamed");
  EXPECT_EQ(Inventory->GetImageList(0), second);
  EXPECT_EQ(second->Source()->Items(0)->Name(), "shield");
  // Setting the flag by hand is what makes the rename and the swap above show up.
  Inventory->SetImageListsModified();
  EXPECT_EQ(Inventory->GetImageList(0)->Source()->Items(0)->Name(), "renamed");

  // Removing and clearing items also flag a rebuild, as the counts 1 and 0 show.
  Inventory->RemoveVisualItem("renamed");
  EXPECT_EQ(Inventory->GetImageList(0)->Count(), 1);
  Inventory->ClearVisualItems();
  EXPECT_EQ(Inventory->GetImageList(0)->Count(), 0);
  // Only levels 0 to 2 are valid.
  EXPECT_THROW(Inventory->GetImageList(3), EArgumentOutOfRangeException);
}

TEST_F(InventoryVisual, PicturesComeFromBesideTheFileOrAreReportedMissing) {
  vtest::TLogCapture log;
  // No file name: the bare resource is looked up (and is not in the working folder).
  Inventory->GetImageList(0);
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"<WARNING> [LOD #0] visual item #0 - image not found: sword.bmp"});

  // Beside the inventory file: found and scaled to the level's size.
  Inventory->SaveToFile(FileName);
  auto loaded = NewEmptyInventory();
  loaded->LoadFromFile(FileName);
  log.Clear();
  ui::TBitmap* picture = Picture(loaded->GetImageList(0), 0);
  EXPECT_TRUE(log.Lines().empty());
  // The 2x2 source is scaled up to the level-0 size, and both opposite corners stay opaque red.
  ASSERT_EQ(picture->Width(), 24);
  ASSERT_EQ(picture->Height(), 24);
  ui::TBitmapData data;
  ASSERT_TRUE(picture->Map(ui::TMapAccess::Read, data));
  EXPECT_EQ(data.GetPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(data.GetPixel(23, 23), 0xFFFF0000u);
  picture->Unmap(data);

  // A level whose picture is missing keeps an empty picture at the level's size and says where
  // it looked.
  ui::TImageList* lod1 = loaded->GetImageList(1);
  EXPECT_EQ(lod1->Count(), 1);
  EXPECT_EQ(Picture(lod1, 0)->Width(), 64);
  // Once the inventory has a file name, the warning shows the full path built from the file's
  // folder.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"<WARNING> [LOD #1] visual item #0 - image not found: " +
                                                  Folder + "sword-64.bmp"});

  // A file in another folder looks there.
  const std::string other = Folder + "other/";
  TDirectory::CreateDirectory(other);
  // Saved from the fixture inventory, which has no file name, but loaded from the other folder, so
  // lookups follow the loaded file's location.
  Inventory->SaveToFile(other + "inv.xml");
  auto elsewhere = NewEmptyInventory();
  elsewhere->LoadFromFile(other + "inv.xml");
  log.Clear();
  elsewhere->GetImageList(0);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "<WARNING> [LOD #0] visual item #0 - image not found: " + other + "sword.bmp"});
}

// The handler is called once per resource with the bare resource name; the destination bitmap is
// already sized 24x24 for level 0. No warning is logged even though the handler draws nothing.
TEST_F(InventoryVisual, OnLoadResourceReplacesEveryLookup) {
  vtest::TLogCapture log;
  std::vector<std::string> calls;
  TVantrelInventoryVisualItem* sword = Inventory->GetVisualItemByName("sword");
  Inventory->SetOnLoadResource([&](TVantrelInventory* AInventory, int AResIdx, const std::string& AResource,
                                   TVantrelInventoryVisualItem* AItem, ui::TBitmap* ADestBitmap) {
    EXPECT_EQ(AInventory, Inventory.get());
    EXPECT_EQ(AItem, sword);
    EXPECT_EQ(ADestBitmap->Width(), 24);
    calls.push_back(std::to_string(AResIdx) + ":" + AResource);
  });
  ui::TImageList* list = Inventory->GetImageList(0);
  EXPECT_EQ(calls, std::vector<std::string>{"0:sword.bmp"});
  EXPECT_EQ(Picture(list, 0), Picture(list, 0));
  EXPECT_TRUE(log.Lines().empty());
}
