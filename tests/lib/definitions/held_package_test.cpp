// What a program that holds a package open sees after another manager changed the package's file,
// as the guide tells it: what the package read stays as it read it, and opening it again shows
// the change.

#include <gtest/gtest.h>

#include <string>

#include "assets_fixture.h"
#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.h"
#include "ui/bitmap.h"

using namespace vantrel;

// The program's files compile together: this one keeps its names in a namespace of its own.
namespace held_package {
namespace {

constexpr rtl::TAlphaColor Red = 0xFFFF0000;
constexpr rtl::TAlphaColor Blue = 0xFF0000FF;
constexpr rtl::TAlphaColor Green = 0xFF00FF00;

class HeldPackage : public vtest::TAssetsTest {
protected:
  // The colour of the picture of the texture asset AName in APackage; 0 when it has none.
  static rtl::TAlphaColor PictureOf(TVantrelAssetsPackage& APackage, const std::string& AName) {
    auto* asset = dynamic_cast<TVantrelTextureAsset*>(APackage.FindAsset(AName, false));
    return ColourOf(asset ? asset->Bitmap() : nullptr);
  }
  // The colour the model asset AModel's material "M" draws with: the picture its texture
  // definition hands out, as a model built from it takes it.
  static rtl::TAlphaColor DrawnBy(TVantrelAssetsPackage& APackage, const std::string& AModel) {
    auto* owner = dynamic_cast<TVantrelModelAsset*>(APackage.FindAsset(AModel, false));
    EXPECT_NE(owner, nullptr);
    if (!owner)
      return 0;
    TTextureDef& texture = *owner->Model()->GetMaterial("M")->GetTexture(TColorChannelDef::Diffuse);
    return ColourOf(texture.GetAssetBitmapInstance(false).Bitmap);
  }
  // The colour of APicture's first pixel; 0 for no picture.
  static rtl::TAlphaColor ColourOf(ui::TBitmap* APicture) {
    if (!APicture)
      return 0;
    ui::TBitmapData data;
    EXPECT_TRUE(APicture->Map(ui::TMapAccess::Read, data));
    const rtl::TAlphaColor colour = data.GetPixel(0, 0);
    APicture->Unmap(data);
    return colour;
  }
};

// The held package keeps its list of assets and the picture it had read (a model drawn from it
// goes on drawing the old picture); a picture it reads for the first time after the change comes
// from the file as it is then; opened again it shows the other manager's change whole.
TEST_F(HeldPackage, KeepsWhatItReadUntilItIsOpenedAgain) {
  const std::string file = Scratch("held.pak");
  TVantrelAssetsPackage* made = NewPackage("held");
  made->GetGroup(1)->AddEmptyAsset("wood.png", false)->ImportFromFile(Paint("first/wood.png", Red), {});
  made->GetGroup(1)->AddEmptyAsset("stone.png", false)->ImportFromFile(Paint("first/stone.png", Red), {});
  made->SaveToFile(file);
  Manager().ClearPackages();

  rtl::TOwned<TVantrelAssetsManager> holder(rtl::New<TVantrelAssetsManager>(nullptr));
  TVantrelAssetsPackage* held = holder->LoadPackageFromFile(file);
  ASSERT_EQ(PictureOf(*held, "wood.png"), Red);

  TVantrelAssetsPackage* other = Manager().LoadPackageFromFile(file);
  other->FindAsset("wood.png", false)->ImportFromFile(Paint("second/wood.png", Blue), {});
  other->FindAsset("stone.png", false)->ImportFromFile(Paint("second/stone.png", Blue), {});
  other->GetGroup(1)->AddEmptyAsset("moss.png", false)->ImportFromFile(Paint("second/moss.png", Green), {});
  Manager().ClearPackages();

  EXPECT_EQ(PictureOf(*held, "wood.png"), Red) << "a picture it had read";
  EXPECT_EQ(held->FindAsset("moss.png", false), nullptr) << "an asset added after its open";
  EXPECT_EQ(PictureOf(*held, "stone.png"), Blue) << "a picture it reads for the first time";

  holder->ClearPackages();
  held = holder->LoadPackageFromFile(file);
  EXPECT_EQ(PictureOf(*held, "wood.png"), Blue);
  EXPECT_EQ(PictureOf(*held, "moss.png"), Green);
}

// A model built late from a held package, after another program re-imported its picture under
// another name (the entry under the name the package read is gone), draws the picture the file
// holds for that asset now.
TEST_F(HeldPackage, AModelBuiltLateDrawsThePictureAnotherProgramReImportedUnderAnotherName) {
  const std::string file = Scratch("late.pak");
  rtl::TGUID rightPicture;
  {
    TVantrelAssetsPackage* made = NewPackage("late");
    for (const std::string name : {"left", "right"}) {
      auto* owner = static_cast<TVantrelModelAsset*>(made->GetGroup(0)->AddEmptyAsset(name + ".v3d", false));
      auto* texture = static_cast<TVantrelTextureAsset*>(
          owner->GetSubGroup("TEXTURE")->GetAssetFromFile(Paint(name + "/flower.png", Red), false));
      rightPicture = texture->Id();
      rtl::TOwned<TModelDef> model = rtl::MakeOwned<TModelDef>();
      rtl::New<TMaterialDef>(model.get(), std::string("M"))
          ->AddTexture(TColorChannelDef::Diffuse, texture, false);
      owner->SetModel(std::move(model));
    }
    made->SaveToFile(file);
    Manager().ClearPackages();
  }
  rtl::TOwned<TVantrelAssetsManager> editor(rtl::New<TVantrelAssetsManager>(nullptr));
  TVantrelAssetsPackage* held = editor->LoadPackageFromFile(file);
  ASSERT_EQ(DrawnBy(*held, "left.v3d"), Red);

  TVantrelAssetsPackage* other = Manager().LoadPackageFromFile(file);
  auto* right = static_cast<TVantrelModelAsset*>(other->FindAsset("right.v3d", false));
  other->GetOwnerTextureAssetFromId(right, rightPicture)->ImportFromFile(Paint("second/pier.png", Blue), {});
  Manager().ClearPackages();

  EXPECT_EQ(DrawnBy(*held, "right.v3d"), Blue);
  EXPECT_EQ(DrawnBy(*held, "left.v3d"), Red);
}

} // namespace
} // namespace held_package
