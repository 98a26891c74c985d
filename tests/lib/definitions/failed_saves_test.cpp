// Every save of the framework, cut off half-way as on a full disk: each must raise and leave the
// file it was to replace as it was, with no temporary beside it. Language and parameter maps are
// saved inside the inventory, dialogue and skill files, so those rows cover them too.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "formats/Vantrel.Imaging.TGA.h"
#include "formats/Vantrel.Imaging.h"
#include "lib/definitions/assets_fixture.h"
#include "present/events.h"
#include "present/screenshot.h"
#include "present/settings.h"
#include "rtl/ioutils.h"
#include "scene/Vantrel.SkyBox.h"
#include "support/failed_save.h"
#include "support/model_fixture.h"
#include "ui/bitmap.h"
#include "utils/Vantrel.Utils.Dialogue.System.h"
#include "utils/Vantrel.Utils.Inventory.h"
#include "utils/Vantrel.Utils.SkillSystem.h"
#include "xml/Vantrel.Xml.Document.h"

using namespace vantrel;

namespace {

class FailedSaves : public vtest::TAssetsTest {};

// Pixels that do not compress to nothing, so the encoders write a few kilobytes.
std::vector<uint8_t> Noise(size_t ACount) {
  // A 32-bit linear congruential generator with a fixed seed, so every run gives the same bytes;
  // unsigned wraparound supplies the modulus.
  std::vector<uint8_t> bytes(ACount);
  uint32_t state = 12345;
  for (uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte, since the low bits of a power-of-two-modulus generator repeat with short
    // periods.
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

rtl::TOwned<ui::TBitmap> NoiseBitmap() {
  rtl::TOwned<ui::TBitmap> bitmap(rtl::New<ui::TBitmap>(48, 48));
  const std::vector<uint8_t> noise = Noise(48 * 48);
  ui::TBitmapData data;
  EXPECT_TRUE(bitmap->Map(ui::TMapAccess::Write, data));
  for (int i = 0; i < 48 * 48; ++i)
    data.SetPixel(i % 48, i / 48, 0xFF000000u | noise[i] * 0x010203u);
  bitmap->Unmap(data);
  return bitmap;
}

TEST_F(FailedSaves, EverySaveKeepsTheOldFileWhenItsWriteFailsHalfWay) {
  const std::string folder = Scratch("saves");
  rtl::TDirectory::CreateDirectory(folder);
  // The 64-byte content each failed save must leave untouched.
  const std::vector<uint8_t> old(64, 'o');

  auto inventory = rtl::MakeOwned<TVantrelInventory>(nullptr);
  // Twenty items, dialogues and ten skills make each XML save long enough to be cut off part-way.
  for (int i = 0; i < 20; ++i)
    inventory->AddItemTemplate("item" + std::to_string(i))->Name()->Add("en-us", "Item " + std::to_string(i));
  auto dialogues = rtl::MakeOwned<TVantrelDialogueSystem>(nullptr);
  dialogues->SetId("Dlg");
  for (int i = 0; i < 20; ++i)
    static_cast<TVantrelDialogue*>(dialogues->GetDialogues()->Add())->SetIdent("d" + std::to_string(i));
  auto skills = rtl::MakeOwned<TVantrelSkillSystem>(nullptr);
  TVantrelSkillGroup* group = skills->AddGroup();
  for (int i = 0; i < 10; ++i)
    group->AddSkill()->SetNames("en-us", "Skill " + std::to_string(i));
  TMz_XmlDocument document;
  std::string xml = "<?xml version=\"1.0\"?><root>";
  for (int i = 0; i < 50; ++i)
    xml += "<item n=\"" + std::to_string(i) + "\">text</item>";
  document.loadFromString(xml + "</root>");
  auto sky = rtl::MakeOwned<TVantrelSkyBox>(nullptr);
  TVantrelAssetsPackage* package = NewPackage();
  // One asset compresses well and one holds noise, so the package holds both kinds of entry.
  AddStreamAsset(*package, 4, "a.txt", std::string(2000, 'a'));
  const std::vector<uint8_t> binary = Noise(2000);
  AddStreamAsset(*package, 4, "b.txt", std::string(binary.begin(), binary.end()));
  const rtl::TOwned<TModelDef> model = vtest::MakeFixtureModel();
  rtl::TOwned<ui::TBitmap> bitmap = NoiseBitmap();
  TDynImageDataArray images;
  {
    TImageData image{};
    // A 32 by 32 RGB image is filled with noise over its Size bytes.
    CreateImageData(32, 32, ImageFormatId::R8G8B8, image);
    const std::vector<uint8_t> noise = Noise(static_cast<size_t>(image.Size));
    std::copy(noise.begin(), noise.end(), static_cast<uint8_t*>(image.Bits));
    images.push_back(image);
  }
  const rtl::TOwned<TTargaFileFormat> tga(rtl::New<TTargaFileFormat>());
  const std::vector<uint8_t> pixels = Noise(40 * 30 * 4);

  struct TCase {
    const char* Name;
    const char* FileName;
    std::function<void(const std::string&)> Save;
  };
  const TCase cases[] = {
      {"inventory", "inventory.xml", [&](const std::string& APath) { inventory->SaveToFile(APath); }},
      {"dialogues", "dialogues.xml", [&](const std::string& APath) { dialogues->SaveToFile(APath); }},
      {"skills", "skills.xml", [&](const std::string& APath) { skills->SaveToFile(APath); }},
      {"XML document", "document.xml", [&](const std::string& APath) { document.saveToFile(APath, true); }},
      {"sky box", "sky.json", [&](const std::string& APath) { sky->SaveToFile(APath); }},
      {"package", "package.pak", [&](const std::string& APath) { package->SaveToFile(APath); }},
      {".v3d exporter", "model.v3d",
       [&](const std::string& APath) {
         TVantrelV3DExporter::SaveModelDefToFile(model.get(), APath, TVantrelV3DFormat::JSONFormat, {});
       }},
      {"image file format", "image.tga",
       [&](const std::string& APath) { ASSERT_TRUE(tga->SaveToFile(APath, images)); }},
      {"bitmap PNG", "bitmap.png", [&](const std::string& APath) { bitmap->SaveToFile(APath); }},
      {"bitmap BMP", "bitmap.bmp", [&](const std::string& APath) { bitmap->SaveToFile(APath); }},
      {"bitmap JPEG", "bitmap.jpg", [&](const std::string& APath) { bitmap->SaveToFile(APath); }},
      {"screenshot", "screenshot.png",
       [&](const std::string& APath) {
         present::TScreenshot screenshot(present::TPresentSettings{false, APath, 1, {}});
         // The row stride is 160 bytes, four bytes for each of the 40 pixels.
         ASSERT_TRUE(screenshot.Presented(present::TPixels{pixels.data(), 40, 30, 160}));
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The three bitmap rows differ only in the file name's extension.
    vtest::ExpectFailedSaveKeepsOldFile(folder, c.FileName, old, c.Save);
  }
}

} // namespace
