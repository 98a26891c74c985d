// Payloads of any size the project writes: large zero-filled assets (deflate's densest data) save
// and load back byte for byte, and an entry the package cannot read fails only its own asset.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "assets_fixture.h"
#include "definitions/Vantrel.Loader.h"
#include "formats/Vantrel.Imaging.DDS.h"
#include "formats/Vantrel.Imaging.TGA.h"
#include "formats/Vantrel.Imaging.h"
#include "rtl/zip.h"
#include "support/error_of.h"
#include "support/model_fixture.h"

using namespace vantrel;

namespace {

using vtest::ClassAndErrorOf;

class AssetsPayloads : public vtest::TAssetsTest {
protected:
  void TearDown() override {
    rtl::SetMaxZipEntrySize(DefaultEntryCap);
    ui::TBitmap::SetMaxDecodedPixels(DefaultPixelCap);
    TAssetsTest::TearDown();
  }

  // A black, transparent AWidth x AHeight picture written to AFile in TFormat.
  template <class TFormat>
  static void WriteBlackPicture(const std::string& AFile, int32_t AWidth, int32_t AHeight) {
    TImageData image{};
    ASSERT_TRUE(CreateImageData(AWidth, AHeight, ImageFormatId::A8R8G8B8, image));
    std::memset(image.Bits, 0, static_cast<size_t>(image.Size));
    TDynImageDataArray images;
    images.push_back(image);
    rtl::TOwned<TFormat> format(rtl::New<TFormat>());
    EXPECT_TRUE(format->SaveToFile(AFile, images));
    FreeImagesInArray(images);
  }
  static void WriteBlackDDS(const std::string& AFile, int32_t ASide) {
    WriteBlackPicture<TDDSFileFormat>(AFile, ASide, ASide);
  }

  // A model of one mesh whose AVertices positions and as many indices are all zero.
  static rtl::TOwned<TModelDef> ZeroMeshModel(int32_t AVertices) {
    rtl::TOwned<TModelDef> model = rtl::MakeOwned<TModelDef>();
    model->SetId("Zeros");
    auto* mesh = rtl::New<TMeshDef>(model.get());
    mesh->SetId("Flat");
    mesh->CreateVertexSource({TVertexFormat::Vertex});
    mesh->GetVertexSource()->SetLength(AVertices);
    mesh->CreateIndexSource(TIndexFormat::UInt32);
    mesh->GetIndexSource()->SetLength(AVertices);
    model->AddMesh(mesh);
    return model;
  }


  // The vertex count of the mesh "Flat" of AModel.
  static int32_t FlatVertices(const TModelDef& AModel) {
    return AModel.FindMeshById("Flat", true)->GetVertexSource()->Length();
  }

  static std::string StreamBytes(TVantrelAsset* AAsset) {
    rtl::TMemoryStream* stream = static_cast<TVantrelStreamAsset*>(AAsset)->Stream();
    const auto* data = reinterpret_cast<const char*>(stream->Memory());
    return std::string(data, data + stream->GetSize());
  }

  static constexpr int64_t DefaultEntryCap = int64_t{512} << 20;
  static constexpr uint64_t DefaultPixelCap = 8192u * 8192u * 3 / 2;
};

// 16 MiB of zeros deflate about 1,030 times, as densely as deflate packs anything; a black
// texture and a mesh of zeros are as dense. Each saves, and the package loads every one back.
TEST_F(AssetsPayloads, ZeroFilledAssetsRoundTrip) {
  constexpr int32_t Side = 2048;
  constexpr int32_t Vertices = 200000;
  const std::string zeros(size_t{16} << 20, '\0');
  TVantrelAssetsPackage* package = NewPackage();
  const rtl::TGUID streamId = AddStreamAsset(*package, 4, "zeros.txt", zeros)->Id();
  const std::string picture = Scratch("black.dds");
  WriteBlackDDS(picture, Side);
  const rtl::TGUID textureId = package->GetGroup(1)->GetAssetFromFile(picture, false)->Id();
  rtl::TBytesStream modelFile(vtest::CompactV3DOf(*ZeroMeshModel(Vertices)));
  ASSERT_NE(TVantrelLoader::LoadUndefinedModelDefFromStream(&modelFile, package, "flat.v3d", ""), nullptr);

  const std::string file = Scratch("zeros.pak");
  package->SaveToFile(file);
  rtl::TFile::Delete(picture);
  TVantrelAssetsPackage* loaded = Manager().LoadPackageFromFile(file);

  TVantrelAsset* stream = loaded->GetGroup(4)->GetAssetFromId(streamId);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(StreamBytes(stream) == zeros);

  auto* texture = static_cast<TVantrelTextureAsset*>(loaded->GetGroup(1)->GetAssetFromId(textureId));
  ASSERT_NE(texture, nullptr);
  ui::TBitmap* bitmap = texture->Bitmap();
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(bitmap->Width(), Side);
  ASSERT_EQ(bitmap->Height(), Side);
  ui::TBitmapData data;
  ASSERT_TRUE(bitmap->Map(ui::TMapAccess::Read, data));
  bool black = true;
  for (int32_t y = 0; y < Side && black; ++y) {
    const auto* row = static_cast<const uint8_t*>(data.GetScanline(y));
    black = std::all_of(row, row + Side * 4, [](uint8_t AByte) { return AByte == 0; });
  }
  bitmap->Unmap(data);
  EXPECT_TRUE(black);

  auto* model = dynamic_cast<TVantrelModelAsset*>(loaded->GetGroup(0)->FindAssetByFilename("flat.v3d", false));
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->Model(), nullptr);
  EXPECT_EQ(FlatVertices(*model->Model()), Vertices);
  EXPECT_EQ(model->Model()->FindMeshById("Flat", true)->GetIndexSource()->Length(), Vertices);
}

// A package whose entries the reader refuses (beyond a lowered entry cap, or corrupt) still opens:
// the other assets load, the refused ones raise their error, naming the cap, when their payload is
// asked for, and saving the package keeps their entries as they were.
TEST_F(AssetsPayloads, ARefusedEntryFailsOnlyItsAsset) {
  TVantrelAssetsPackage* package = NewPackage();
  const rtl::TGUID smallId = AddStreamAsset(*package, 4, "small.txt", "small")->Id();
  const std::string large(size_t{2} << 20, 'x');
  const rtl::TGUID largeId = AddStreamAsset(*package, 8, "large.prefab", large)->Id();
  rtl::TBytesStream modelFile(vtest::CompactV3DOf(*ZeroMeshModel(100000)));
  ASSERT_NE(TVantrelLoader::LoadUndefinedModelDefFromStream(&modelFile, package, "flat.v3d", ""), nullptr);
  const std::string file = Scratch("mixed.pak");
  package->SaveToFile(file);

  rtl::SetMaxZipEntrySize(512 << 10);
  TVantrelAssetsPackage* loaded = Manager().LoadPackageFromFile(file);
  EXPECT_EQ(StreamBytes(loaded->GetGroup(4)->GetAssetFromId(smallId)), "small");

  TVantrelAsset* refused = loaded->GetGroup(8)->GetAssetFromId(largeId);
  ASSERT_NE(refused, nullptr);
  const std::string capText = "exceeds the 512 KiB limit for a zip entry; raise it with rtl::SetMaxZipEntrySize";
  EXPECT_NE(refused->PayloadError().find(capText), std::string::npos) << refused->PayloadError();
  const std::string streamError = ClassAndErrorOf([&] { StreamBytes(refused); });
  EXPECT_TRUE(streamError.starts_with("EVantrelAssetPayloadError: The payload of asset \"large.prefab\""))
      << streamError;
  EXPECT_NE(streamError.find(capText), std::string::npos) << streamError;

  auto* model = dynamic_cast<TVantrelModelAsset*>(loaded->GetGroup(0)->FindAssetByFilename("flat.v3d", false));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Model(), nullptr);
  rtl::TBytesStream elsewhere(rtl::TBytes(40, 0));
  const std::string modelError = ClassAndErrorOf(
      [&] { TVantrelLoader::LoadUndefinedModelDefFromStream(&elsewhere, loaded, "flat.v3d", ""); });
  EXPECT_TRUE(modelError.starts_with("EVantrelAssetPayloadError: The payload of asset \"flat.v3d\"")) << modelError;

  // Saved as it stands, the package keeps the refused bytes; with the default cap they load.
  const std::string again = Scratch("again.pak");
  loaded->SaveToFile(again);
  rtl::SetMaxZipEntrySize(DefaultEntryCap);
  TVantrelAssetsPackage* reloaded = Manager().LoadPackageFromFile(again);
  EXPECT_TRUE(StreamBytes(reloaded->GetGroup(8)->GetAssetFromId(largeId)) == large);
  auto* reread = dynamic_cast<TVantrelModelAsset*>(reloaded->GetGroup(0)->FindAssetByFilename("flat.v3d", false));
  ASSERT_NE(reread, nullptr);
  ASSERT_NE(reread->Model(), nullptr);
  EXPECT_EQ(FlatVertices(*reread->Model()), 100000);

  // A corrupt entry fails its asset the same way.
  rtl::TBytes bytes = rtl::TFile::ReadAllBytes(again);
  {
    rtl::TBytesStream stream(bytes);
    rtl::TZipFile zip;
    zip.Open(&stream, rtl::TZipMode::zmReadWrite);
    const int index = zip.IndexOf(reloaded->GetGroup(4)->GetAssetFromId(smallId)->GetArchivePath() + "/small.txt");
    ASSERT_GE(index, 0);
    zip.CentralDirectory()[static_cast<size_t>(index)].CRC32 ^= 1;
    zip.Close();
    bytes = rtl::TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.GetSize());
  }
  const std::string corrupt = Scratch("corrupt.pak");
  rtl::TFile::WriteAllBytes(corrupt, bytes);
  TVantrelAssetsPackage* damaged = Manager().LoadPackageFromFile(corrupt);
  EXPECT_EQ(StreamBytes(damaged->GetGroup(8)->GetAssetFromId(largeId)).size(), large.size());
  EXPECT_NE(ClassAndErrorOf([&] { StreamBytes(damaged->GetGroup(4)->GetAssetFromId(smallId)); })
                .find("CRC mismatch in zip entry"),
            std::string::npos);
}

// DDS and TGA textures decode through the image codecs, not the bitmap's decoders, and meet the
// bitmap's pixel limit all the same: a header declaring more is refused before the codec allocates
// anything, naming the limit and its setter.
TEST_F(AssetsPayloads, DDSAndTGATexturesMeetTheBitmapsPixelLimit) {
  TVantrelAssetsPackage* package = NewPackage();
  for (const char* name : {"black.dds", "black.tga"}) {
    SCOPED_TRACE(name);
    const std::string file = Scratch(name);
    if (std::string(name).ends_with(".dds"))
      WriteBlackPicture<TDDSFileFormat>(file, 32, 8);
    else
      WriteBlackPicture<TTargaFileFormat>(file, 32, 8);
    const auto decode = [&] {
      auto* texture =
          dynamic_cast<TVantrelTextureAsset*>(package->GetGroup(1)->GetAssetFromFile(file, false));
      ASSERT_NE(texture, nullptr);
      const ui::TBitmap* bitmap = texture->Bitmap();
      ASSERT_NE(bitmap, nullptr);
      EXPECT_EQ(bitmap->Width() * bitmap->Height(), 256);
    };
    ui::TBitmap::SetMaxDecodedPixels(255);
    EXPECT_EQ(ClassAndErrorOf(decode),
              "EReadError: Cannot load bitmap from '" + file +
                  "': picture too large: 256 pixels exceed the limit of 255 pixels for a "
                  "decoded bitmap; raise it with TBitmap::SetMaxDecodedPixels");
    ui::TBitmap::SetMaxDecodedPixels(256);
    decode();
  }
}

} // namespace
