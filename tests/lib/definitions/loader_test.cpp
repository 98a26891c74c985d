/*
 * Tests the model loader's static entry points and its extension registry. A recording subclass
 * captures the stream and options that each entry point passes on, and a nesting subclass checks
 * the per-thread loader record around loads inside loads. Other tests cover open formats and their
 * errors, read-only opening seen through inotify, building mesh data from a vertex cache, and
 * shrinking bitmaps one at a time or across a folder tree. Every test runs between InitializeUnits
 * and FinalizeUnits, and each test that registers ".tst" removes it before the owning loader goes
 * out of scope.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "Vantrel.Units.h"
#include "definitions/Vantrel.Loader.h"
#include "definitions/Vantrel.V3D.Exporter.h"
#include "rtl/ioutils.h"
#include "support/error_of.h"
#include "support/scratch_folder.h"

namespace vantrel {
namespace {

using vtest::ClassAndErrorOf;

// A small model as .v3d bytes (compact JSON).
TBytes V3DBytes(const std::string& AId) {
  // Only the id is set, so a test that reads these bytes back and finds the id knows the real .v3d
  // reader ran.
  TOwned<TModelDef> model = MakeOwned<TModelDef>();
  model->SetId(AId);
  TOwned<TVantrelV3DExporter> exporter = MakeOwned<TVantrelV3DExporter>();
  exporter->SetOptions({});
  TBytesStream stream;
  exporter->SaveToStream(model.get(), &stream);
  return stream.Bytes();
}

// Records the options it was called with and answers an empty model.
class TRecordingLoader : public TVantrelLoader {
public:
  // The other entry points end here; this keeps the stream pointer and a copy of the options for
  // the test to inspect, and returns a new empty model that the caller owns.
  TModelDef* LoadModelDefFromStream(TStream* AStream, const TVantrelLoadOptions& AOptions) override {
    Stream = AStream;
    Options = AOptions;
    return New<TModelDef>();
  }
  using TVantrelLoader::LoadModelDefFromStream;
  // Stays null until a load reaches the override; it is not reset between cases, so each case only
  // shows that some load got here.
  TStream* Stream = nullptr;
  TVantrelLoadOptions Options;
};

class LoaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeUnits();
  }
  void TearDown() override { FinalizeUnits(); }
  // Writes the bytes into the scratch folder under AName and returns the full path.
  std::string WriteFile(const std::string& AName, const TBytes& ABytes) const {
    const std::string path = FScratch.File(AName);
    TFile::WriteAllBytes(path, ABytes);
    return path;
  }

  vtest::TScratchFolder FScratch{"loader"};
};

TEST_F(LoaderTest, EntryPointsChooseTheLoaderByExtension) {
  TOwned<TRecordingLoader> loader = MakeOwned<TRecordingLoader>();
  // The raw pointer stays registered while the TOwned holds the loader, so the Remove at the end
  // must run before the loader is destroyed; the upper-case file name "m.TST" is still found under
  // ".tst".
  TVantrelLoader::GetLoaderRegistry().Add(".tst", loader.get());
  const std::string file = WriteFile("m.TST", {1, 2, 3});
  TMemoryStream stream;
  struct TCase {
    const char* Name;
    std::function<TModelDef*()> Load;
    std::string Path, Ext;
  };
  // The static forms choose a loader by extension and pass that extension on: the file form keeps
  // the path's case (".TST"), and the stream form passes its argument. The instance forms leave
  // Ext empty.
  const TCase cases[] = {
      {"undefined from file", [&] { return TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, file); }, file,
       ".TST"},
      {"undefined from stream",
       [&] { return TVantrelLoader::LoadUndefinedModelDefFromStream(&stream, nullptr, "a.v3d", ".tst"); }, "a.v3d",
       ".tst"},
      {"instance from file", [&] { return loader->LoadModelDefFromFile(nullptr, file); }, file, ""},
      {"instance from stream", [&] { return loader->LoadModelDefFromStream(&stream, nullptr, "s.tst"); }, "s.tst",
       ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TOwned<TModelDef> def(test.Load());
    EXPECT_NE(def, nullptr);
    EXPECT_NE(loader->Stream, nullptr);
    EXPECT_EQ(loader->Options.FileInfo.PathOrUID, test.Path);
    // The undefined forms hand the loader the extension they chose it by.
    EXPECT_EQ(loader->Options.FileInfo.Ext, test.Ext);
    // None of these calls names a package or an asset, so both options stay null.
    EXPECT_EQ(loader->Options.Package, nullptr);
    EXPECT_EQ(loader->Options.Asset, nullptr);
  }
  TVantrelLoader::GetLoaderRegistry().Remove(".tst");
}

TEST_F(LoaderTest, NoLoaderAndTheAbstractBase) {
  TMemoryStream stream;
  // The message builds a unit name from the extension, e.g. "m.obj" gives "Vantrel.obj.Loader".
  EXPECT_EQ(ClassAndErrorOf(
                [&] { TVantrelLoader::LoadUndefinedModelDefFromStream(&stream, nullptr, "m.obj", ""); }),
            "EVantrelLoaderException: model format not supported: m.obj - check if unit is included "
            "\"Vantrel.obj.Loader");
  // The file form continues with the stream form, and so gives its text.
  EXPECT_EQ(ClassAndErrorOf([&] { TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, "m.obj"); }),
            "EVantrelLoaderException: model format not supported: m.obj - check if unit is included "
            "\"Vantrel.obj.Loader");
  // The base class has no stream reader of its own, so calling its stream method raises
  // EAbstractError.
  TOwned<TVantrelLoader> bare = MakeOwned<TVantrelLoader>();
  EXPECT_EQ(
      ClassAndErrorOf([&] { bare->LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create("m.v3d")); }),
      "EAbstractError: Abstract Error");
}

// fofDownload reads an empty stream (the .v3d reader fails on its short header); an unknown open
// format names the operation.
TEST_F(LoaderTest, OpenFormats) {
  // Dereferenced without a check, so this test needs InitializeUnits to have registered a .v3d
  // loader.
  TVantrelLoader& reader = *TVantrelLoader::GetLoaderByExtension(".v3d");
  TVantrelLoadOptions download = TVantrelLoadOptions::Create("missing.v3d");
  download.FileInfo.OpenFormat = TVantrelFileOpenFormat::fofDownload;
  TVantrelLoadOptions unknown = TVantrelLoadOptions::Create("missing.v3d");
  // A value the loader has no branch for; each entry point's error then names the method that
  // refused it.
  unknown.FileInfo.OpenFormat = static_cast<TVantrelFileOpenFormat>(7);
  struct TCase {
    const char* Name;
    std::function<void()> Load;
    std::string Expect;
  };
  const TCase cases[] = {
      {"undefined, download", [&] { TVantrelLoader::LoadUndefinedModelDefFromFile(download); }, "EReadError: "},
      {"instance, download", [&] { reader.LoadModelDefFromFile(download); }, "EReadError: "},
      {"undefined, unknown", [&] { TVantrelLoader::LoadUndefinedModelDefFromFile(unknown); },
       "Exception: TVantrelLoader.LoadUndefinedModelDefFromFile : open format not supported"},
      {"instance, unknown", [&] { reader.LoadModelDefFromFile(unknown); },
       "Exception: TVantrelLoader.LoadModelDefFromFile : open format not supported"},
      {"missing file", [&] { TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, "/nonexistent/m.v3d"); },
       "EFOpenError: "},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string error = ClassAndErrorOf(test.Load);
    // Only the prefix is compared because the read and open errors carry further text; the whole
    // error is printed on failure.
    EXPECT_EQ(error.substr(0, test.Expect.size()), test.Expect) << error;
  }
}

// A file is only read: inotify sees it closed without writing (file modes would not show it, as
// root ignores them).
TEST_F(LoaderTest, FilesAreOpenedReadOnly) {
  const std::string file = WriteFile("ro.v3d", V3DBytes("ReadOnly"));
  TVantrelLoader& reader = *TVantrelLoader::GetLoaderByExtension(".v3d");
  const std::function<TModelDef*()> loads[] = {
      [&] { return TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, file); },
      [&] { return reader.LoadModelDefFromFile(nullptr, file); },
  };
  for (const auto& load : loads) {
    // Non-blocking, so the drain loop ends once the queue is empty. A fresh instance for each load
    // keeps the two entry points' events apart.
    const int watcher = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watcher, 0);
    // IN_CLOSE_NOWRITE fires when a descriptor opened without write access is closed, and
    // IN_CLOSE_WRITE when a writable one is, so the mask tells how the loader opened the file.
    ASSERT_GE(inotify_add_watch(watcher, file.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    TOwned<TModelDef> def(load());
    EXPECT_EQ(def->GetId(), "ReadOnly");
    uint32_t events = 0;
    alignas(inotify_event) char buffer[4096];
    // Reads until read returns 0 or -1 (EAGAIN once drained); one read can hold several
    // variable-length records.
    for (ssize_t size; (size = ::read(watcher, buffer, sizeof(buffer))) > 0;)
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        events |= event->mask;
        // Each record is the fixed header plus len bytes of name; len is 0 for a watch on the file
        // itself, so here records lie sizeof(inotify_event) apart.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    ::close(watcher);
    EXPECT_TRUE(events & IN_CLOSE_NOWRITE);
    EXPECT_FALSE(events & IN_CLOSE_WRITE);
  }
}

TEST_F(LoaderTest, ThreadRecordOfANewThreadIsEmpty) {
  TVantrelLoader::SetCurrentThreadLoader(TVantrelLoader::GetLoaderByExtension(".v3d"),
                                         TVantrelLoadOptions::Create("here.v3d"));
  TVantrelLoaderThreadInfo seen;
  // Pre-set to a non-null loader, so a null result shows that the new thread's record starts empty
  // rather than being left unwritten.
  seen.Loader = TVantrelLoader::GetLoaderByExtension(".v3d");
  // The join comes before the checks, so seen is fully written when it is read.
  std::thread([&] { seen = TVantrelLoader::GetCurrentLoaderThreadInfo(); }).join();
  EXPECT_EQ(seen.Loader, nullptr);
  EXPECT_EQ(seen.Options.FileInfo.PathOrUID, "");
  // Unsetting clears the loader but keeps the options: the path "here.v3d" is still there
  // afterwards.
  TVantrelLoader::UnsetCurrentThreadLoader();
  const TVantrelLoaderThreadInfo here = TVantrelLoader::GetCurrentLoaderThreadInfo();
  EXPECT_EQ(here.Loader, nullptr);
  EXPECT_EQ(here.Options.FileInfo.PathOrUID, "here.v3d");
}

// Runs a .v3d load inside its own and notes the record the inner load left.
class TNestingLoader : public TVantrelLoader {
public:
  // The passed stream is ignored. The scope makes this loader and AOptions the thread's record
  // while the body runs.
  TModelDef* LoadModelDefFromStream(TStream*, const TVantrelLoadOptions& AOptions) override {
    const TVantrelLoaderScope scope(this, AOptions);
    TBytesStream inner(V3DBytes("Inner"));
    // Goes through the registry to the .v3d reader; the inner model is returned, so the caller
    // owns it.
    TModelDef* result = TVantrelLoader::LoadUndefinedModelDefFromStream(&inner, nullptr, "inner.v3d", "");
    // Taken while the scope is still alive, after the inner load has finished.
    AfterInner = GetCurrentLoaderThreadInfo();
    return result;
  }
  using TVantrelLoader::LoadModelDefFromStream;
  TVantrelLoaderThreadInfo AfterInner;
};

TEST_F(LoaderTest, ThreadRecordAfterPlainAndNestedLoads) {
  TBytesStream stream(V3DBytes("Plain"));
  TOwned<TModelDef> plain(TVantrelLoader::LoadUndefinedModelDefFromStream(&stream, nullptr, "plain.v3d", ""));
  TVantrelLoaderThreadInfo info = TVantrelLoader::GetCurrentLoaderThreadInfo();
  EXPECT_EQ(info.Loader, nullptr);
  // A plain load leaves no loader in the record but keeps its options, with Ext taken from the
  // name (".v3d" from "plain.v3d") when the ext argument is empty.
  EXPECT_EQ(info.Options.FileInfo.PathOrUID, "plain.v3d");
  EXPECT_EQ(info.Options.FileInfo.Ext, ".v3d");

  TOwned<TNestingLoader> outer = MakeOwned<TNestingLoader>();
  TVantrelLoadOptions options = TVantrelLoadOptions::Create("outer.pkg");
  // Non-default limits show that the whole options record is put back, not only the path.
  options.TextureLimits = {256, 256};
  TMemoryStream none;
  TOwned<TModelDef> inner(outer->LoadModelDefFromStream(&none, options));
  EXPECT_EQ(inner->GetId(), "Inner");
  // The inner load put the outer record back, limits included.
  EXPECT_EQ(outer->AfterInner.Loader, outer.get());
  EXPECT_EQ(outer->AfterInner.Options.FileInfo.PathOrUID, "outer.pkg");
  EXPECT_EQ(outer->AfterInner.Options.TextureLimits, (TPoint{256, 256}));
  // Once the outer load returns, the record has no loader but still carries the outer options.
  info = TVantrelLoader::GetCurrentLoaderThreadInfo();
  EXPECT_EQ(info.Loader, nullptr);
  EXPECT_EQ(info.Options.FileInfo.PathOrUID, "outer.pkg");
}

TEST_F(LoaderTest, AnimationFromStreamChoosesByTheModelsFilename) {
  TOwned<TModelDef> model = MakeOwned<TModelDef>();
  model->SetFilename("a.v3d");
  TMemoryStream stream;
  // The .v3d reader reads no animations.
  EXPECT_EQ(TVantrelLoader::LoadUndefinedAnimationDefFromStream(model.get(), &stream, "b.xyz"), nullptr);
  model->SetFilename("a.xyz");
  EXPECT_EQ(ClassAndErrorOf(
                [&] { TVantrelLoader::LoadUndefinedAnimationDefFromStream(model.get(), &stream, "b.v3d"); }),
            "EVantrelLoaderException: model format not supported: b.v3d");
  EXPECT_EQ(ClassAndErrorOf(
                [&] { TVantrelLoader::LoadUndefinedAnimationDefFromStream(nullptr, &stream, "b.v3d"); }),
            "EVantrelLoaderException: model format not supported: b.v3d");
}

// A cache whose default material is "Default" of the mesh's model, referenced by the mesh.
class TMaterialCache : public TVertexCache {
public:
  // The model is only pointed to; the test declares the model before the cache, so the model
  // outlives it.
  explicit TMaterialCache(TModelDef* AModel) : FModel(AModel) {}
  TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef*) override { return New<TMaterialDef>(FModel, std::string("Default")); }
  // Points the mesh at the material and returns the reference the mesh now holds.
  TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) override {
    AMesh->SetMaterialReference(AMaterial);
    return AMesh->GetMaterial();
  }

private:
  TModelDef* FModel;
};

TEST_F(LoaderTest, LoadDefFromDataComputesWhatTheCacheLacks) {
  TOwned<TModelDef> model = MakeOwned<TModelDef>();
  auto* mesh = New<TMeshDef>(model.get());
  model->AddMesh(mesh);
  TOwned<TMaterialCache> cache = MakeOwned<TMaterialCache>(model.get());
  // A right triangle in the plane z = 0, so any computed normal is along Z; its bounding box
  // centre is (0.5, 0.5, 0).
  const TPoint3D corners[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (const TPoint3D& corner : corners) {
    TVertexData vertex;
    vertex.Position = corner;
    // Texture coordinates the tangents can be computed from; they are then recomputed.
    vertex.TexCoords = {{corner.X, corner.Y}};
    vertex.Flags = {TVertexDataFlag::CalcNormals, TVertexDataFlag::CalcTangents, TVertexDataFlag::CalcTexCoords};
    cache->Vertices.push_back(vertex);
  }
  cache->Indices.push_back({0, 1, 2});
  TVantrelLoader::LoadDefFromData(mesh, cache.get());

  const TVertexBuffer& vertices = *mesh->GetVertexSource();
  ASSERT_EQ(vertices.Length(), 3);
  EXPECT_EQ(mesh->GetIndexSource()->Length(), 3);
  for (int32_t v = 0; v < 3; ++v) {
    SCOPED_TRACE(v);
    // Unit normals across the triangle's plane.
    EXPECT_NEAR(std::abs(vertices.GetNormals(v).Z), 1, 1e-5);
    EXPECT_GT(vertices.GetTangents(v).Length(), 0.5f);
  }
  // Projected from the centre of the bounding box: the first corner lies at -45 degrees on both axes.
  EXPECT_NEAR(vertices.GetTexCoord(0, 0).X, 0.25f, 1e-5);
  EXPECT_NEAR(vertices.GetTexCoord(0, 0).Y, 0.25f, 1e-5);
  ASSERT_NE(mesh->GetMaterial(), nullptr);
  EXPECT_EQ(mesh->GetMaterial()->GetId(), "Default");
  // Nothing for missing arguments.
  TVantrelLoader::LoadDefFromData(nullptr, cache.get());
  TVantrelLoader::LoadDefFromData(mesh, nullptr);
}

TEST_F(LoaderTest, RegistryLooksUpTheLowerCaseExtension) {
  TOwned<TVantrelLoader> loader = MakeOwned<TVantrelLoader>();
  TVantrelLoader::GetLoaderRegistry().Add(".tst", loader.get());
  EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".TST"), loader.get());
  // The extension is lower-cased but not trimmed, so a trailing space finds nothing.
  EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".tst "), nullptr);
  // A second loader for an extension, the .v3d reader's included, is refused.
  for (const char* ext : {".tst", ".v3d"}) {
    SCOPED_TRACE(ext);
    // A second Add for an extension throws, and the first loader stays registered, as the check
    // after the loop shows.
    EXPECT_EQ(ClassAndErrorOf([&] { TVantrelLoader::GetLoaderRegistry().Add(ext, loader.get()); }),
              "EListError: Duplicates not allowed");
  }
  EXPECT_NE(TVantrelLoader::GetLoaderByExtension(".v3d"), loader.get());
  TVantrelLoader::GetLoaderRegistry().Remove(".tst");
}

TEST_F(LoaderTest, AnimationFromFileEntryPoints) {
  TOwned<TVantrelLoader> loader = MakeOwned<TVantrelLoader>();
  TMemoryStream stream;
  // Unlike the model stream method, the base animation stream method returns null instead of
  // raising EAbstractError.
  EXPECT_EQ(loader->LoadAnimationDefFromStream(nullptr, &stream, "a.tst"), nullptr);
  try {
    TVantrelLoader::LoadUndefinedAnimationDefFromFile(nullptr, "m.xyz");
    FAIL() << "no exception";
  } catch (const EVantrelLoaderException& error) {
    // Unlike the model entry points, this message has no hint about which unit to include.
    EXPECT_EQ(error.Message(), "model format not supported: m.xyz");
  }
  // A registered loader gets the file opened for reading; the base reads nothing from it.
  const std::string file = WriteFile("anim.tst", {'x'});
  TVantrelLoader::GetLoaderRegistry().Add(".tst", loader.get());
  EXPECT_EQ(TVantrelLoader::LoadUndefinedAnimationDefFromFile(nullptr, file), nullptr);
  TVantrelLoader::GetLoaderRegistry().Remove(".tst");
}

TEST_F(LoaderTest, LimitTextureSizeOfBitmaps) {
  struct TCase {
    TPoint Size, Limits, Expect;
    bool Resized;
  };
  // Traced cases. 2048x1024 with limit 512 gives 512x256. 300x1000 has its height brought to 512,
  // and the width becomes 300*512/1000 = 153.6, truncated to 153. 2048x8192 with limit 1024 has
  // only X brought to its limit, leaving 4096. 10000x1 would give 512/10000 rounding to 0, but is
  // kept at 1.
  const TCase cases[] = {
      {{2048, 1024}, {512, 512}, {512, 256}, true},
      {{100, 100}, {512, 512}, {100, 100}, false},
      {{300, 1000}, {512, 512}, {153, 512}, true},
      // One side per call.
      {{2048, 8192}, {1024, 1024}, {1024, 4096}, true},
      // A limit <= 0 does not limit its side.
      {{300, 1000}, {0, 0}, {300, 1000}, false},
      {{300, 1000}, {0, 512}, {153, 512}, true},
      // The scaled side keeps at least one pixel.
      {{10000, 1}, {512, 512}, {512, 1}, true},
      {{1, 10000}, {512, 512}, {1, 512}, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(testing::Message() << test.Size.X << "x" << test.Size.Y << " limits " << test.Limits.X << ","
                                    << test.Limits.Y);
    TOwned<TBitmap> bitmap = MakeOwned<TBitmap>(test.Size.X, test.Size.Y);
    // The result tells whether the bitmap was resized; a bitmap already within its limits is left
    // as it is.
    EXPECT_EQ(TVantrelLoader::LimitTextureSize(bitmap.get(), test.Limits), test.Resized);
    EXPECT_EQ(bitmap->Width(), test.Expect.X);
    EXPECT_EQ(bitmap->Height(), test.Expect.Y);
  }
  // A null bitmap gives false.
  EXPECT_FALSE(TVantrelLoader::LimitTextureSize(static_cast<TBitmap*>(nullptr), {1, 1}));
}

TEST_F(LoaderTest, LimitTextureSizesOfAFolderTree) {
  const std::filesystem::path folder = FScratch.Path();
  std::filesystem::create_directories(folder / "a");
  auto write = [](const std::filesystem::path& APath, int32_t AWidth, int32_t AHeight) {
    TOwned<TBitmap> bitmap = MakeOwned<TBitmap>(AWidth, AHeight);
    bitmap->Clear(0xFF336699);
    bitmap->SaveToFile(APath.string());
  };
  write(folder / "a" / "B.PNG", 2048, 1024);
  write(folder / "c.jpeg", 600, 100);
  write(folder / "small.png", 100, 100);
  // A private picture with a name of 250 bytes keeps its mode through the save that shrinks it.
  const std::filesystem::path longName = folder / (std::string(246, 'n') + ".png");
  write(longName, 1024, 600);
  std::filesystem::permissions(longName,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  TFile::WriteAllText((folder / "d.txt").string(), "text");
  // The bytes and the modification time of the picture within limits are kept, to show it is not
  // rewritten at all.
  const TBytes small = TFile::ReadAllBytes((folder / "small.png").string());
  const auto smallTime = std::filesystem::last_write_time(folder / "small.png");

  TVantrelLoader::LimitTextureSizes(folder.string(), {512, 512});

  auto sizeOf = [](const std::filesystem::path& APath) {
    TOwned<TBitmap> bitmap = MakeOwned<TBitmap>();
    bitmap->LoadFromFile(APath.string());
    return TPoint{bitmap->Width(), bitmap->Height()};
  };
  // Found in a subfolder despite the upper-case extension: 2048x1024 becomes 512x256.
  EXPECT_EQ(sizeOf(folder / "a" / "B.PNG"), (TPoint{512, 256}));
  // Still a PNG picture.
  EXPECT_EQ(TFile::ReadAllBytes((folder / "a" / "B.PNG").string())[1], 'P');
  // 600x100 becomes 512x(100*512/600 = 85.3), so 85.
  EXPECT_EQ(sizeOf(folder / "c.jpeg"), (TPoint{512, 85}));
  // 1024x600 becomes 512x300.
  EXPECT_EQ(sizeOf(longName), (TPoint{512, 300}));
  EXPECT_EQ(std::filesystem::status(longName).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(TFile::ReadAllBytes((folder / "small.png").string()), small);
  EXPECT_EQ(std::filesystem::last_write_time(folder / "small.png"), smallTime);
  EXPECT_EQ(TFile::ReadAllText((folder / "d.txt").string()), "text");
  int entries = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    (void)entry;
    ++entries;
  }
  // Folder "a" plus five files makes six entries, so any extra entry would be a file left behind
  // by the rewrite.
  EXPECT_EQ(entries, 6); // no temporaries left
}

} // namespace
} // namespace vantrel
