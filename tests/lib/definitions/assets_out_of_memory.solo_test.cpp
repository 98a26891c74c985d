// Memory running out anywhere while a package opens and its assets are read gives the package's
// own exception, never std::bad_alloc, and leaves no package, group or asset behind; anywhere in an
// import into a package opened from its file, the system's out-of-memory exception, with the asset
// in memory and the file showing the same state, the old one when the import failed. The program
// replaces the global operator new (support/failing_new.h) so that one chosen allocation of its
// thread fails (or, for imports, also every later one); it runs alone, as the replacement holds for
// the whole process.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assets_fixture.h"
#include "definitions/Vantrel.DefTypes.h"
#include "support/failing_new.h"
#include "support/model_fixture.h"
#include "ui/bitmap.h"

using namespace vantrel;

namespace {

class AssetsOutOfMemory : public vtest::TAssetsTest {
protected:
  // A package file of a stream asset, a texture asset, and a model asset whose material holds a
  // shader, an extension and a texture kept in the model asset's texture sub-group.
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
    package->GetGroup(1)->AddEmptyAsset("sky.png", false)->ImportFromFile(picture, {});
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
// nothing. The failures end first: copying the message may allocate, and memory gone for good
// would fail that too.
template <class F> std::string ErrorOf(F AStep) {
  try {
    AStep();
  } catch (const rtl::Exception& E) {
    tFailingFrom = LargeAllocation;
    return E.Message();
  } catch (const std::bad_alloc&) {
    tFailingFrom = LargeAllocation;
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

// One import into an asset of the package: the bytes imported under a name, and what the asset
// shows, as one text (its name and what it holds).
struct TImportCase {
  const char* Name;
  std::function<rtl::TBytes()> Source;
  const char* Filename;
  std::function<TVantrelAsset&(TVantrelAssetsPackage&)> Asset;
  std::function<std::string(TVantrelAsset&)> State;
};

TVantrelAsset& OnlyAsset(TVantrelAssetsGroup& AGroup) {
  return **AGroup.Assets().Values().begin();
}
TVantrelModelAsset& ModelOf(TVantrelAssetsPackage& APackage) {
  return static_cast<TVantrelModelAsset&>(OnlyAsset(*APackage.GetGroup(0)));
}

std::vector<TImportCase> ImportCases() {
  return {
      {"stream", [] { return rtl::TBytes(3000, 's'); }, "longer-notes.txt",
       [](TVantrelAssetsPackage& APackage) -> TVantrelAsset& { return OnlyAsset(*APackage.GetGroup(4)); },
       [](TVantrelAsset& AAsset) {
         rtl::TMemoryStream& bytes = *static_cast<TVantrelStreamAsset&>(AAsset).Stream();
         const auto* data = reinterpret_cast<const char*>(bytes.Memory());
         return AAsset.Filename() + " " + std::string(data, data + bytes.GetSize());
       }},
      {"texture",
       [] {
         rtl::TOwned<ui::TBitmap> picture(rtl::New<ui::TBitmap>());
         picture->SetSize(3, 5);
         picture->Clear(0xFF20A040);
         rtl::TBytesStream png;
         picture->SaveToStream(png);
         return rtl::TBytes(png.Bytes().begin(), png.Bytes().begin() + png.GetSize());
       },
       "leaf.png",
       [](TVantrelAssetsPackage& APackage) -> TVantrelAsset& { return OnlyAsset(*APackage.GetGroup(1)); },
       // The name the asset holds, and the picture its package stores under that name.
       [](TVantrelAsset& AAsset) {
         TVantrelArchiveReference& archive = *AAsset.Package()->GetArchive();
         const std::string entry = AAsset.GetArchivePath() + "/" + AAsset.Filename();
         if (!archive.FileExists(entry))
           return AAsset.Filename() + " not stored";
         rtl::TMemoryStream png;
         rtl::TZipHeader header;
         archive.ReadToStream(entry, &png, header);
         ui::TBitmap picture;
         try {
           picture.LoadFromStream(png);
         } catch (const rtl::Exception& error) {
           return AAsset.Filename() + " damaged: " + error.Message();
         }
         return AAsset.Filename() + " " + std::to_string(picture.Width()) + "x" + std::to_string(picture.Height());
       }},
      {"model",
       // A definition of its own id and nothing else: the sweep visits every allocation of the
       // import, and a larger model only adds more of the reader's own.
       [] {
         rtl::TOwned<TModelDef> model = rtl::MakeOwned<TModelDef>();
         model->SetId("Refitted");
         return vtest::CompactV3DOf(*model);
       },
       "hull.v3d", [](TVantrelAssetsPackage& APackage) -> TVantrelAsset& { return ModelOf(APackage); },
       [](TVantrelAsset& AAsset) {
         const TModelDef* model = static_cast<TVantrelModelAsset&>(AAsset).Model();
         return AAsset.Filename() + " " + (model ? model->GetId() : std::string("no model"));
       }},
  };
}

// Each allocation of an import into a package opened from its file fails in turn, alone or with
// every later one (memory gone for good, so that the import's undo fails too): the import either
// succeeds or raises the system's exception, never std::bad_alloc. A failed import leaves the asset
// as it was, and the file byte for byte when only one allocation failed; the next open of the file
// shows the old asset, or the failure said that the file may hold the change and that opening the
// package again decides, and the package then refuses its next write, nothing written. After an
// import that stood, the asset shows what a fresh open of the file shows. A failed import that
// left the file as it was leaves nothing to undo, so the next point imports into the same package.
TEST_F(AssetsOutOfMemory, EveryFailedAllocationOfAnImportLeavesMemoryAndFileAgreeing) {
  const std::string base = SavePackage();
  const rtl::TBytes baseBytes = rtl::TFile::ReadAllBytes(base);
  const std::string file = Scratch("imported.pak");
  for (const bool forGood : {false, true}) {
    for (const TImportCase& row : ImportCases()) {
      SCOPED_TRACE(std::string(row.Name) + (forGood ? ", memory gone for good" : ", one allocation failing"));
      const std::string filename = row.Filename;
      // The state before the import, and after one that nothing made fail.
      rtl::TFile::Copy(base, file, true);
      TVantrelAssetsPackage* clean = Manager().LoadPackageFromFile(file);
      const std::string old = row.State(row.Asset(*clean));
      const std::string oldName = row.Asset(*clean).Filename();
      {
        rtl::TBytesStream source(row.Source());
        row.Asset(*clean).ImportFromStream(filename, &source, {});
      }
      const std::string after = row.State(row.Asset(*clean));
      Manager().ClearPackages();
      rtl::TFile::Copy(base, file, true);
      TVantrelAsset* asset = nullptr;
      // A row stops at its first point that fails a check; the next row still sweeps.
      const auto checksFailed = [] { return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); };
      const int failedBefore = checksFailed();
      long failures = 0;
      for (bool failed = true; failed && checksFailed() == failedBefore; ++failures) {
        if (!asset)
          asset = &row.Asset(*Manager().LoadPackageFromFile(file));
        rtl::TBytesStream source(row.Source());
        tFailingFrom = 1;
        tKeepFailing = forGood;
        tAllocationsBeforeFailure = failures;
        const std::string error = ErrorOf([&] { asset->ImportFromStream(filename, &source, {}); });
        failed = tAllocationsBeforeFailure < 0;
        tAllocationsBeforeFailure = -1;
        tKeepFailing = false;
        tFailingFrom = LargeAllocation;
        SCOPED_TRACE(testing::Message() << "allocation " << failures << ": " << error);
        EXPECT_NE(error, "std::bad_alloc");
        const std::string inMemory = row.State(*asset);
        if (!error.empty() && rtl::TFile::ReadAllBytes(file) == baseBytes) {
          EXPECT_EQ(inMemory, old);
          continue;
        }
        const bool mayStand = error.find("may hold the change that just failed") != std::string::npos &&
                              error.find("Opening the package again decides") != std::string::npos;
        if (mayStand) {
          // The asset in memory is the old one; the picture the state reads comes from the file,
          // which may hold the change (a commit whose journal went before its folder's flush failed).
          EXPECT_EQ(asset->Filename(), oldName);
          const rtl::TBytes left = rtl::TFile::ReadAllBytes(file);
          // A write that does not ask the package's view (an entry added, as an import of a new
          // asset would) is refused too.
          rtl::TBytesStream again(row.Source());
          const std::string refused =
              ErrorOf([&] { asset->Package()->GetArchive()->AddFromStream(&again, "MISC/later.bin"); });
          EXPECT_NE(refused.find("may hold a change that failed"), std::string::npos) << refused;
          EXPECT_NE(refused.find("Open the package again"), std::string::npos) << refused;
          EXPECT_TRUE(rtl::TFile::ReadAllBytes(file) == left) << "the refused import wrote";
          // Opening the package again in the same manager, while the failed package still holds
          // the file's reference, ends the refusal: an import into the package read anew stands.
          TVantrelAssetsPackage* reopened = Manager().LoadPackageFromFile(file);
          ASSERT_EQ(reopened->GetArchive(), asset->Package()->GetArchive());
          rtl::TBytesStream fresh(row.Source());
          EXPECT_EQ(ErrorOf([&] { row.Asset(*reopened).ImportFromStream(filename, &fresh, {}); }), "")
              << "the package opened again still refused";
        }
        Manager().ClearPackages();
        asset = nullptr;
        const std::string inFile = row.State(row.Asset(*Manager().LoadPackageFromFile(file)));
        Manager().ClearPackages();
        if (error.empty()) {
          EXPECT_EQ(inMemory, inFile);
          EXPECT_EQ(inFile, after);
        } else if (mayStand) {
          EXPECT_TRUE(inFile == old || inFile == after) << inFile;
        } else {
          EXPECT_EQ(inFile, old) << "the import failed, the next open shows it";
          EXPECT_TRUE(forGood) << "the file changed, the import failed";
        }
        rtl::TFile::Copy(base, file, true);
      }
      EXPECT_GT(failures, 100);
      Manager().ClearPackages();
    }
  }
}

} // namespace
