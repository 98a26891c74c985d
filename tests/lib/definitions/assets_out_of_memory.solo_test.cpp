// Memory running out anywhere while a package opens and its assets are read gives the package's
// own exception, never std::bad_alloc, and leaves no package, group or asset behind. The program
// replaces the global operator new (support/failing_new.h) so that one chosen allocation of its
// thread fails; it runs alone, as the replacement holds for the whole process.

#include <gtest/gtest.h>

#include <string>

#include "assets_fixture.h"
#include "definitions/Vantrel.DefTypes.h"
#include "support/failing_new.h"
#include "support/model_fixture.h"
#include "ui/bitmap.h"

using namespace vantrel;

namespace {

class AssetsOutOfMemory : public vtest::TAssetsTest {
protected:
  // A package file of a stream asset, and a model asset whose material holds a shader, an
  // extension and a texture kept in the model asset's texture sub-group.
  std::string SavePackage() {
    TVantrelAssetsPackage* package = NewPackage();
    AddStreamAsset(*package, 4, "notes.txt", "a few bytes");
    const std::string picture = Scratch("dot.png");
    {
      rtl::TOwned<ui::TBitmap> bitmap(rtl::New<ui::TBitmap>());
      bitmap->SetSize(2, 2);
      bitmap->Clear(0xFF4080C0);
      bitmap->SaveToFile(picture);
    }
    auto* asset = static_cast<TVantrelModelAsset*>(package->GetGroup(0)->AddEmptyAsset("cube.v3d", false));
    auto* texture =
        static_cast<TVantrelTextureAsset*>(asset->GetSubGroup(1)->GetAssetFromFile(picture, false));
    rtl::TOwned<TModelDef> model = vtest::MakeFixtureModel();
    TMaterialDef* material = model->GetMaterials().Values().begin()->Material;
    material->AddTexture(TColorChannelDef::Diffuse, texture, false);
    material->AddShader("Tint", TContextShaderKindEx::PixelShader, "void main() {}\n");
    material->AddExtension("Shading")->GetProperties().Add("ShadingIntensity", TValue::From(2.0f));
    asset->SetModel(std::move(model));
    // A name past the small-string buffer, so that naming the package allocates.
    const std::string file = Scratch("a-swept-package-with-a-long-name.pak");
    package->SaveToFile(file);
    Manager().ClearPackages();
    return file;
  }

  // Reads every asset of APackage: the stream's bytes, the model, the texture's bitmap.
  static void ReadAssets(TVantrelAssetsPackage& APackage) {
    for (TVantrelAsset* asset : APackage.GetGroup(4)->Assets().Values())
      static_cast<TVantrelStreamAsset*>(asset)->Stream();
    for (TVantrelAsset* asset : APackage.GetGroup(0)->Assets().Values()) {
      auto* model = static_cast<TVantrelModelAsset*>(asset);
      model->CheckPayload();
      for (TVantrelAsset* texture : model->GetSubGroup(1)->Assets().Values())
        static_cast<TVantrelTextureAsset*>(texture)->Bitmap();
    }
  }
};

// What one step of the sweep raised: the message of the system's exception, "std::bad_alloc", or
// nothing.
template <class F> std::string ErrorOf(F AStep) {
  try {
    AStep();
  } catch (const rtl::Exception& E) {
    return E.Message();
  } catch (const std::bad_alloc&) {
    return "std::bad_alloc";
  }
  return "";
}

// Each allocation of the open and the reads fails in turn: each step either succeeds (the failure
// was absorbed, or kept as an asset's payload error) or raises the system's exception; a failed
// open leaves no package in the manager, and no step leaves memory behind.
TEST_F(AssetsOutOfMemory, EveryFailedAllocationOfAnOpenIsThePackagesExceptionAndLeavesNothingBehind) {
  const std::string file = SavePackage();
  long failures = 0;
  for (bool failed = true; failed; ++failures) {
    tFailingFrom = 1;
    tAllocationsBeforeFailure = failures;
    TVantrelAssetsPackage* package = nullptr;
    const std::string openError = ErrorOf([&] { package = Manager().LoadPackageFromFile(file); });
    const std::string readError = package ? ErrorOf([&] { ReadAssets(*package); }) : "";
    failed = tAllocationsBeforeFailure < 0;
    tAllocationsBeforeFailure = -1;
    tFailingFrom = LargeAllocation;
    SCOPED_TRACE(testing::Message() << "allocation " << failures << ": " << openError << readError);
    EXPECT_NE(openError, "std::bad_alloc");
    EXPECT_NE(readError, "std::bad_alloc");
    EXPECT_EQ(Manager().GetPackages()->Count(), package ? 1 : 0);
    EXPECT_TRUE(failed || (openError.empty() && readError.empty()));
    Manager().ClearPackages();
  }
  EXPECT_GT(failures, 100);
#ifdef VANTREL_TEST_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the opens above left memory behind (see the report)";
#endif
}

} // namespace
