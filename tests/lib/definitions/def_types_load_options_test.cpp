/*
 * Checks load option records, bitmap cache entries and how bitmaps pass between a cache and a
 * model's texture assets. Set-up initialises def types and then the assets manager, and tear-down
 * finalises them in reverse order. A cache entry either owns its own copy of a bitmap or only
 * refers to one owned elsewhere. The tests check which pointer each side ends up holding, and that
 * nothing referenced is freed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "support/scratch_folder.h"

namespace {

using namespace vantrel;

class DefLoadOptions : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeDefTypes();
    InitializeAssetsManager();
  }
  void TearDown() override {
    FinalizeAssetsManager();
    FinalizeDefTypes();
  }
};

TEST_F(DefLoadOptions, RecordOperations) {
  // The extension comes from the file part: the dot in "dir.x" is ignored, and a name without a
  // dot gives "".
  const TVantrelLoadOptions plain = TVantrelLoadOptions::Create("dir.x/model.v3d");
  EXPECT_EQ(plain.GetExtension(), ".v3d");
  EXPECT_TRUE(plain.ImportLights && plain.ImportCameras && plain.ImportAnimations);
  EXPECT_TRUE(plain.Caching.IsEmpty());
  EXPECT_EQ(TVantrelLoadOptions::Create("model.v3d", std::string(".obj")).GetExtension(), ".obj");
  EXPECT_EQ(TVantrelLoadOptions::Create("noext").GetExtension(), "");
  int statusCalls = 0;
  const TVantrelLoadOptions withStatus = TVantrelLoadOptions::Create(
      "", TAnimationCachingFlags{TAnimationCachingFlag::Compressed}, [&](TObject*) { ++statusCalls; });
  // OnStatus calls the stored callback, here once with a null object.
  withStatus.OnStatus(nullptr);
  EXPECT_EQ(statusCalls, 1);
  EXPECT_TRUE(withStatus.Caching.Contains(TAnimationCachingFlag::Compressed));

  TVantrelLoadOptions options = TVantrelLoadOptions::Create("m.v3d");
  options.ImportAnimations = false;
  // A file that does not exist is refused with -1 and leaves ImportAnimations and the list as they
  // were.
  EXPECT_EQ(options.AddAnimation("/nonexistent/walk.v3d"), -1);
  EXPECT_FALSE(options.ImportAnimations);
  EXPECT_TRUE(options.AdditionalAnimations.empty());
  const vtest::TScratchFolder scratch("load-options");
  const std::string file = scratch.File("walk.v3d");
  // One byte is enough for the file to exist.
  std::ofstream(file) << "x";
  // An existing file gets index 0 and switches ImportAnimations back on.
  EXPECT_EQ(options.AddAnimation(file), 0);
  EXPECT_TRUE(options.ImportAnimations);

  TMemoryStream first, second;
  // A null stream is refused; the same name can be added again and gets the next index.
  EXPECT_EQ(options.AddStorage("tex", nullptr), -1);
  EXPECT_EQ(options.AddStorage("tex", &first), 0);
  EXPECT_EQ(options.AddStorage("tex", &second), 1);
  // The lookup returns the first stream stored under the name and is case-sensitive.
  EXPECT_EQ(options.GetStorage("tex"), &first);
  EXPECT_EQ(options.GetStorage("TEX"), nullptr);
}

TEST_F(DefLoadOptions, BitmapCacheEntries) {
  TVantrelBitmapCache cache;
  TVantrelBitmapCacheEntry* entry = cache.Add();
  entry->SetFilename("C:\\textures\\tex.png");
  // With no equal full path, an entry whose file-name part matches is found, and that part
  // compares case-sensitively.
  EXPECT_EQ(cache.FindBitmap("D:\\x\\tex.png"), entry);
  EXPECT_EQ(cache.FindBitmap("D:\\x\\Tex.png"), nullptr);
  TVantrelBitmapCacheEntry* exact = cache.Add();
  exact->SetFilename("D:\\x\\tex.png");
  // Once an entry with the same full path exists, that entry is returned.
  EXPECT_EQ(cache.FindBitmap("D:\\x\\tex.png"), exact);

  // An owned entry copies bitmaps in; another entry takes a copy of its content, not its name.
  ui::TBitmap source(3, 2);
  entry->SetBitmap(&source);
  // An owned entry stores its own copy, not the pointer it was given.
  EXPECT_NE(entry->GetBitmap(), &source);
  EXPECT_EQ(entry->GetBitmap()->Width(), 3);
  // Assign takes the other entry's bitmap but keeps this entry's file name.
  exact->Assign(entry);
  EXPECT_EQ(exact->GetBitmap()->Width(), 3);
  EXPECT_EQ(exact->GetFilename(), "D:\\x\\tex.png");
  ui::TBitmap notAnEntry;
  // A bitmap refuses to take its content from a cache entry.
  EXPECT_THROW(notAnEntry.Assign(entry), EConvertError);

  // A cache of references frees none of them and ignores writes.
  {
    TVantrelBitmapCache references;
    references.Add()->SetBitmapReference("a.png", &source);
    references.Entry(0)->SetBitmap(exact->GetBitmap());
    // A reference entry keeps the bitmap it was given and ignores the later SetBitmap.
    EXPECT_EQ(references.Entry(0)->GetBitmap(), &source);
    EXPECT_EQ(source.Width(), 3);
  }
  // Destroying the cache left the referenced bitmap alive.
  EXPECT_EQ(source.Width(), 3);
}

TEST_F(DefLoadOptions, ModelAppliesAndRequestsTheCache) {
  TModelDef model;
  TVantrelBitmapCache cache;
  TVantrelBitmapCacheEntry* owned = cache.Add();
  owned->SetFilename("/tex/a.png");
  ui::TBitmap pixels(2, 2);
  owned->SetBitmap(&pixels);
  ui::TBitmap other(1, 1);
  cache.Add()->SetBitmapReference("/tex/b.png", &other);
  // Each cache entry becomes one texture asset, in entry order.
  model.ApplyBitmapCache(&cache);
  ASSERT_EQ(model.GetTextureAssets().size(), 2u);
  // The owned entry hands its bitmap to the asset and is left only referring to it.
  EXPECT_TRUE(owned->IsOnlyRef());
  EXPECT_EQ(model.GetTextureAssets()[0]->Bitmap(), owned->GetBitmap());
  EXPECT_TRUE(model.GetTextureAssets()[0]->Cached() && model.GetTextureAssets()[0]->IsStandalone());
  // A bitmap the entry only referred to stays its owner's: the asset holds a copy.
  EXPECT_NE(model.GetTextureAssets()[1]->Bitmap(), &other);

  TVantrelBitmapCache requested;
  // Requesting fills the cache with one entry per texture asset, in the same order, each pointing
  // at its asset's bitmap.
  model.RequestBitmapCache(&requested);
  ASSERT_EQ(requested.Count(), 2);
  EXPECT_EQ(requested.Entry(0)->GetFilename(), "/tex/a.png");
  EXPECT_EQ(requested.Entry(0)->GetBitmap(), model.GetTextureAssets()[0]->Bitmap());
  EXPECT_EQ(requested.Entry(1)->GetBitmap(), model.GetTextureAssets()[1]->Bitmap());
  // Null caches are accepted without an exception.
  model.RequestBitmapCache(nullptr);
  model.ApplyBitmapCache(nullptr);
}

} // namespace
