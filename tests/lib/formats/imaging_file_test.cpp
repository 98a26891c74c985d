// The file-format base: identity, masks, load and save paths with their messages, and options.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <utility>

#include "formats/Vantrel.Imaging.DDS.h"
#include "formats/Vantrel.Imaging.Import.h"
#include "formats/Vantrel.Imaging.TGA.h"
#include "image_test_support.h"
#include "rtl/ioutils.h"
#include "support/failed_save.h"
#include "support/scratch_folder.h"

namespace {

using namespace vantrel;
namespace F = ImageFormatId;

// Each image is ASide pixels square and gets one format from the list. Every byte is i * 13 +
// seed, truncated to a byte, and seed rises by one per image, so two images of the same format
// still differ. For example, byte 1 of the first image is 1 * 13 + 1 = 14. The caller owns the
// returned images.
TDynImageDataArray Images(std::initializer_list<TImageFormat> AFormats, int32_t ASide = 4) {
  TDynImageDataArray images;
  uint8_t seed = 1;
  for (const TImageFormat format : AFormats) {
    TImageData image{};
    CreateImageData(ASide, ASide, format, image);
    for (int32_t i = 0; i < image.Size; ++i)
      static_cast<uint8_t*>(image.Bits)[i] = static_cast<uint8_t>(i * 13 + seed);
    images.push_back(image);
    ++seed;
  }
  return images;
}

// A format that can load and recognises everything, but has no reader.
class TNoReaderFormat : public TImageFileFormat {
public:
  // FCanLoad is true but no loading method is overridden, so the load passes the capability check.
  // The test below expects it to be refused with the "does not support loading images" message.
  TNoReaderFormat() {
    FName = "No Reader";
    FCanLoad = true;
  }
  // Accepting every handle takes the load past format recognition and into the missing reader.
  bool TestFormat(TImageIOHandle*) override { return true; }
};

// A stream whose writes move at most half of what they are given.
class THalfWriteStream : public TBytesStream {
public:
  // Integer halving means a one-byte write moves nothing and a 48-byte write moves 24. The save
  // must check the returned count, and the test at the end of ShortWritesFail expects it to raise.
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    return TBytesStream::Write(ABuffer, ACount / 2);
  }
};

// Only EImagingError is caught, so any other exception escapes to gtest. A call that raises
// nothing returns a sentinel text, so an EXPECT_EQ on the message fails with a readable
// difference.
std::string MessageOf(const std::function<void()>& ACall) {
  try {
    ACall();
  } catch (const EImagingError& E) {
    return E.Message();
  }
  return "no EImagingError";
}

// Identity comes from each format's fields. The base format refuses a stream of 200 zero bytes by
// returning false without raising. A format that claims loading but has no reader raises instead.
TEST(ImageFileFormat, IdentityOfTheFormats) {
  const TOwned<TDDSFileFormat> dds(New<TDDSFileFormat>());
  EXPECT_EQ(dds->Name(), "DirectDraw Surface");
  EXPECT_EQ(dds->Masks().GetCommaText(), "*.dds");
  EXPECT_EQ(dds->Extensions().GetCommaText(), "dds");
  EXPECT_TRUE(dds->IsMultiImageFormat() && dds->CanLoad() && dds->CanSave());
  EXPECT_TRUE(dds->SupportedFormats().Contains(F::DXT5));
  EXPECT_FALSE(dds->SupportedFormats().Contains(F::X5R1G1B1));
  const TOwned<TTargaFileFormat> tga(New<TTargaFileFormat>());
  EXPECT_EQ(tga->Name(), "Truevision Targa Image");
  EXPECT_FALSE(tga->IsMultiImageFormat());
  const TOwned<TImageFileFormat> base(New<TImageFileFormat>());
  EXPECT_EQ(base->Name(), "Unknown and unsupported format");
  TBytesStream stream(TBytes(200, 0));
  TDynImageDataArray images;
  EXPECT_FALSE(base->LoadFromStream(stream, images));
  const TOwned<TNoReaderFormat> noReader(New<TNoReaderFormat>());
  // find is used rather than equality because the refusal text follows the loader's "Error while
  // loading..." prefix, which names the stream.
  EXPECT_NE(MessageOf([&] {
              noReader->LoadFromStream(stream, images);
            }).find("Exception Message: Image Format \"No Reader\" does not support loading images."),
            std::string::npos);
}

// The built-in formats must head the registry, DDS before TGA. The ASSERT guards the indexing that
// follows.
TEST(ImageFileFormat, BuiltInsAreInTheList) {
  const std::vector<TImageFileFormat*> formats = ImageFileFormats();
  ASSERT_GE(formats.size(), 2u);
  EXPECT_EQ(formats[0]->Name(), "DirectDraw Surface");
  EXPECT_EQ(formats[1]->Name(), "Truevision Targa Image");
}

// Matching ignores case (Sky.DDS), must cover the whole name (sky.dds.bak fails) and looks only at
// the last path component (/x.dds/sky fails).
TEST(ImageFileFormat, FileNamesMatchTheMasks) {
  const TOwned<TDDSFileFormat> dds(New<TDDSFileFormat>());
  EXPECT_TRUE(dds->TestFileName("/a/b/Sky.DDS"));
  EXPECT_FALSE(dds->TestFileName("sky.dds.bak"));
  EXPECT_FALSE(dds->TestFileName("/x.dds/sky"));
  // This local subclass reaches the protected SetMasks, so mask lists can be tried without a real
  // codec.
  struct TMasks : TImageFileFormat {
    explicit TMasks(std::string_view AMasks) { SetMasks(AMasks); }
  };
  // '?' stands for exactly one character, so sky12.tga has one too many.
  const TOwned<TMasks> one(New<TMasks>("sky?.tga"));
  EXPECT_TRUE(one->TestFileName("sky1.tga"));
  EXPECT_FALSE(one->TestFileName("sky12.tga"));
  // Masks are split on a comma and a space. Extensions keep the case in which they were written,
  // while matching still ignores case.
  const TOwned<TMasks> two(New<TMasks>("*.dds, *.DDS2"));
  EXPECT_EQ(two->Extensions().GetCommaText(), "dds,DDS2");
  EXPECT_TRUE(two->TestFileName("a.dds2"));
  // The star must backtrack: "abcabd" only matches "*ab?" when '*' takes "abc". A run of stars may
  // match nothing.
  EXPECT_TRUE(MatchesMask("abcabd", "*ab?"));
  EXPECT_TRUE(MatchesMask("a", "a**"));
  EXPECT_FALSE(MatchesMask("ab", "a?c"));
}

// A DDS file is written after five zero bytes and then read with the TGA loader from offset 5.
TEST(ImageFileFormat, LoadFailuresCarryTheirMessages) {
  const TOwned<TDDSFileFormat> dds(New<TDDSFileFormat>());
  const TOwned<TTargaFileFormat> tga(New<TTargaFileFormat>());
  TDynImageDataArray images = Images({F::A8R8G8B8});
  TBytesStream ddsStream;
  const uint8_t prefix[5] = {};
  // The prefix puts the picture at a nonzero offset. The position check after the failed load
  // therefore shows the stream is left where the load began, not rewound to zero.
  ddsStream.Write(prefix, 5);
  ASSERT_TRUE(dds->SaveToStream(ddsStream, images));
  ddsStream.SetPosition(5);
  // A DDS file's header is no TGA header: its image type would be 'S'.
  // A stream is named by its file when it has one, never by its address.
  EXPECT_EQ(
      MessageOf([&] { tga->LoadFromStream(ddsStream, images); }),
      "Error while loading images from stream (file format: tga). Exception Message: The stream does not "
      "contain valid image in \"Truevision Targa Image\" format.");
  // A refused load must not consume the stream, so another format can try the same position.
  EXPECT_EQ(ddsStream.GetPosition(), 5);
  const vtest::TScratchFolder scratch("image_file");
  const std::string path = scratch.File("sky.tga");
  // Loading through a file stream makes both the prefix and the inner message name the path.
  ddsStream.SaveToFile(path);
  TFileStream file(path, fmOpenRead);
  EXPECT_EQ(MessageOf([&] { tga->LoadFromStream(file, images); }),
            "Error while loading images from stream of file \"" + path +
                "\" (file format: tga). Exception Message: The stream of file \"" + path +
                "\" does not contain valid image in \"Truevision Targa Image\" format.");

  const uint8_t garbage[10] = {};
  // A memory load names the block's address, via %p, and its byte count, both in the prefix and in
  // the refusal.
  const std::string memory = MessageOf([&] { dds->LoadFromMemory(garbage, 10, images); });
  EXPECT_EQ(memory,
            Format("Error while loading images from memory %p (10 Bytes) (file format: dds). Exception "
                   "Message: Memory %p (10 Bytes) does not contain valid image in \"DirectDraw Surface\" "
                   "format.",
                   static_cast<const void*>(garbage), static_cast<const void*>(garbage)));
  // rfind(..., 0) == 0 checks only the prefix. The text after "Exception Message: " comes from the
  // failed open and is not pinned.
  const std::string missing = MessageOf([&] { dds->LoadFromFile("/nonexistent/folder/sky.dds", images); });
  EXPECT_EQ(missing.rfind(
                "Error while loading images from file \"/nonexistent/folder/sky.dds\" (file format: dds). "
                "Exception Message: ",
                0),
            0u)
      << missing;
}

// The bitmap's pixel limit holds wherever a DDS or TGA picture is decoded, checked from the header
// before anything is allocated: a 10 MB run-length TGA of 16384 x 16384 pixels and a DXT1 DDS of
// that size each decoded to more than 2 GB through the codecs and CopyImageDataToBitmap.
TEST(ImageFileFormat, ThePixelLimitHoldsForEveryDecoder) {
  // The 18-byte header stores width and height little-endian at bytes 12..15. For example, 16384
  // is 0x4000 and is written as the bytes 00 40.
  const auto tgaHeader = [](uint16_t AWidth, uint16_t AHeight) {
    // Run-length true colour of 32 bits a pixel.
    TBytes bytes{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0x28};
    bytes[12] = static_cast<uint8_t>(AWidth), bytes[13] = static_cast<uint8_t>(AWidth >> 8);
    bytes[14] = static_cast<uint8_t>(AHeight), bytes[15] = static_cast<uint8_t>(AHeight >> 8);
    return bytes;
  };
  // Each field is written as a 32-bit little-endian word at its offset in the 128-byte header,
  // with height at 12 and width at 16.
  const auto ddsHeader = [](uint32_t AWidth, uint32_t AHeight) {
    TBytes bytes(128, 0);
    const std::pair<size_t, uint32_t> fields[] = {{0, 0x20534444}, {4, 124},         {8, 0x81007},
                                                  {12, AHeight},   {16, AWidth},     {76, 32},
                                                  {80, 4},         {84, 0x31545844}, // DXT1
                                                  {108, 0x1000}};
    for (const auto& [offset, value] : fields)
      for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
  };
  // The default limit is kept so the last line can restore it for later tests. The loop uses only
  // EXPECTs, so that line is always reached.
  const uint64_t saved = ui::TBitmap::GetMaxDecodedPixels();
  const std::string raise = " pixels for a decoded bitmap; raise it with TBitmap::SetMaxDecodedPixels";
  struct TCase {
    const char* Name;
    TBytes Header;
    TImageFileFormat* Format;
    uint64_t Limit;
    const char* Refusal; // after the loader's prefix and "picture too large: "
  };
  const TOwned<TDDSFileFormat> dds(New<TDDSFileFormat>());
  const TOwned<TTargaFileFormat> tga(New<TTargaFileFormat>());
  // The default limit refuses 16384 * 16384 = 268435456 pixels against 100663296. The 72-pixel
  // pictures pin the boundary: a limit of 71 refuses them and 72 accepts them, so only a count
  // above the limit is refused.
  const TCase cases[] = {
      {"TGA of 16384 x 16384 at the default limit", tgaHeader(16384, 16384), tga.get(), saved,
       "268435456 pixels exceed the limit of 100663296"},
      {"DDS of 16384 x 16384 at the default limit", ddsHeader(16384, 16384), dds.get(), saved,
       "268435456 pixels exceed the limit of 100663296"},
      {"TGA one pixel past", tgaHeader(9, 8), tga.get(), 71, "72 pixels exceed the limit of 71"},
      {"DDS one pixel past", ddsHeader(8, 9), dds.get(), 71, "72 pixels exceed the limit of 71"},
      {"TGA at the limit", tgaHeader(9, 8), tga.get(), 72, nullptr},
      {"DDS at the limit", ddsHeader(8, 9), dds.get(), 72, nullptr},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    ui::TBitmap::SetMaxDecodedPixels(test.Limit);
    // Enough data for the small pictures: one run packet per pixel, or the DXT1 blocks.
    TBytes bytes = test.Header;
    // A TGA run packet is one header byte plus 4 pixel bytes, so 72 pixels need 72 * 5 bytes. A
    // DXT1 picture of 8 x 9 rounds up to 2 x 3 blocks, and 6 blocks of 8 bytes need 48 bytes.
    bytes.resize(bytes.size() + (test.Format == tga.get() ? 72 * 5 : 6 * 8));
    TBytesStream stream(bytes);
    TDynImageDataArray images;
    // Accepted sizes only need to load. continue skips the refusal checks.
    if (!test.Refusal) {
      EXPECT_TRUE(test.Format->LoadFromStream(stream, images));
      continue;
    }
    EXPECT_EQ(MessageOf([&] { test.Format->LoadFromStream(stream, images); }),
              std::string("Error while loading images from stream (file format: ") +
                  (test.Format == tga.get() ? "tga" : "dds") +
                  "). Exception Message: picture too large: " + test.Refusal + raise);
    // The refusal comes before anything is decoded, so no image is appended.
    EXPECT_TRUE(images.empty());
  }
  // An image made in memory meets the limit on its way into a bitmap, before its conversion.
  TDynImageDataArray images = Images({F::DXT1}, 8);
  ui::TBitmap bitmap;
  ui::TBitmap::SetMaxDecodedPixels(63);
  EXPECT_EQ(MessageOf([&] { CopyImageDataToBitmap(images[0], bitmap); }),
            "picture too large: 64 pixels exceed the limit of 63" + raise);
  // After the refusal the bitmap is still empty, so no partial conversion was left in it.
  EXPECT_TRUE(bitmap.IsEmpty());
  ui::TBitmap::SetMaxDecodedPixels(64);
  CopyImageDataToBitmap(images[0], bitmap);
  EXPECT_EQ(bitmap.Width(), 8);
  ui::TBitmap::SetMaxDecodedPixels(saved);
}

// TGA holds one picture per file. Saving three images under sky.tga writes sky000.tga to
// sky002.tga, with a three-digit index before the extension. Loading the middle one gives back the
// R8G8B8 image byte for byte.
TEST(ImageFileFormat, SavesOfSingleImageFormatsNumberTheirFiles) {
  const vtest::TScratchFolder scratch("image_file");
  const TOwned<TTargaFileFormat> tga(New<TTargaFileFormat>());
  const TDynImageDataArray images = Images({F::A8R8G8B8, F::R8G8B8, F::Gray8});
  ASSERT_TRUE(tga->SaveToFile(scratch.File("sky.tga"), images));
  EXPECT_EQ(vtest::FolderNames(scratch.Path()),
            (std::vector<std::string>{"sky000.tga", "sky001.tga", "sky002.tga"}));
  TDynImageDataArray loaded;
  ASSERT_TRUE(tga->LoadFromFile(scratch.File("sky001.tga"), loaded));
  EXPECT_EQ(loaded[0].Format, F::R8G8B8);
  EXPECT_EQ(vtest::Bytes(loaded[0]), vtest::Bytes(images[1]));
}

// The save of a 40000 x 1 Gray8 image raises. The old file keeps its three bytes, and the folder
// holds no other file, so nothing written on the way is left behind.
TEST(ImageFileFormat, FailedSaveLeavesTheOldFile) {
  const vtest::TScratchFolder scratch("image_file");
  const std::string target = scratch.File("old.tga");
  TFile::WriteAllBytes(target, TBytes{1, 2, 3});
  const TOwned<TTargaFileFormat> tga(New<TTargaFileFormat>());
  TDynImageDataArray wide;
  TImageData image{};
  CreateImageData(40000, 1, F::Gray8, image);
  wide.push_back(image);
  EXPECT_THROW(tga->SaveToFile(target, wide), EImagingError);
  EXPECT_EQ(TFile::ReadAllBytes(target), (TBytes{1, 2, 3}));
  EXPECT_EQ(vtest::FolderNames(scratch.Path()), std::vector<std::string>{"old.tga"});
}

TEST(ImageFileFormat, ShortWritesFail) {
  const TOwned<TTargaFileFormat> tga(New<TTargaFileFormat>());
  const TDynImageDataArray images = Images({F::R8G8B8});
  // The file is an 18-byte header plus 4 * 4 pixels of 3 bytes, 66 bytes in all. One byte less
  // leaves 47 bytes for the 48 pixel bytes, which is the "47 of 48" of the message.
  const int32_t exact = 18 + 4 * 4 * 3;
  std::vector<uint8_t> block(exact);
  int32_t size = exact - 1;
  const std::string message = MessageOf([&] { tga->SaveToMemory(block.data(), size, images); });
  EXPECT_NE(message.find("(file format: tga). Exception Message: short write: 47 of 48 bytes"),
            std::string::npos)
      << message;
  // The size is an in/out parameter. It stays unchanged on failure and is set to the bytes written
  // on success.
  EXPECT_EQ(size, exact - 1);
  size = exact;
  ASSERT_TRUE(tga->SaveToMemory(block.data(), size, images));
  EXPECT_EQ(size, exact);
  THalfWriteStream half;
  EXPECT_THROW(tga->SaveToStream(half, images), EImagingError);
}

// Id 500 is unregistered and reads as Unset. Ids 128..131 read their built-in defaults.
TEST(ImageOptions, RegistryAndStack) {
  EXPECT_EQ(GetImageOption(500), ImagingOption::Unset);
  EXPECT_EQ(GetImageOption(128), 255);
  EXPECT_EQ(GetImageOption(129), 0);
  EXPECT_EQ(GetImageOption(130), 0);
  EXPECT_EQ(GetImageOption(131), 1);
  // Registrations of variables last for the process, so the variable must too.
  static int32_t variable;
  variable = 5;
  // A negative id is refused, while a large positive one is accepted.
  EXPECT_FALSE(RegisterImageOption(-1, &variable));
  EXPECT_TRUE(RegisterImageOption(2000000000, &variable));
  EXPECT_EQ(GetImageOption(2000000000), 5);
  TOptionStack& stack = ImageOptionStack();
  // Popping an empty stack fails rather than raising.
  EXPECT_FALSE(stack.Pop());
  // The stack holds eight snapshots, so a ninth push is refused.
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(stack.Push()) << i;
  EXPECT_FALSE(stack.Push());
  // Both changes come after the last push. The pop restores the registered variable to 5 and the
  // global mask to 255.
  variable = 9;
  ImagingColorReductionMask = 0x0F;
  EXPECT_TRUE(stack.Pop());
  EXPECT_EQ(variable, 5);
  EXPECT_EQ(ImagingColorReductionMask, 255);
  // The remaining seven snapshots are drained so later tests start with an empty stack.
  while (stack.Pop()) {
  }
}

// Reading TGAUseRLE follows the most recently created TGA format object. It returns to the
// built-in once that object is freed.
TEST(ImageOptions, FormatObjectsTakeTheirRegistrationsAlong) {
  EXPECT_EQ(GetImageOption(ImagingOption::TGAUseRLE), 0); // the built-in object's field
  TOptionStack& stack = ImageOptionStack();
  // The outer snapshot is taken while the built-in object owns the registration, with value 0.
  ASSERT_TRUE(stack.Push());
  {
    const TOwned<TTargaFileFormat> transient(New<TTargaFileFormat>());
    // A true value reads back as -1 through the option.
    transient->SetUseRLE(true);
    EXPECT_EQ(GetImageOption(ImagingOption::TGAUseRLE), -1);
    // The inner snapshot records -1 while the transient object is still registered.
    ASSERT_TRUE(stack.Push());
  }
  EXPECT_EQ(GetImageOption(ImagingOption::TGAUseRLE), 0);
  // The snapshot's value goes through the registration alive now (ASan checks the freed one is
  // never touched), and the outer snapshot puts the built-in's value back.
  ASSERT_TRUE(stack.Pop());
  EXPECT_EQ(GetImageOption(ImagingOption::TGAUseRLE), -1);
  ASSERT_TRUE(stack.Pop());
  EXPECT_EQ(GetImageOption(ImagingOption::TGAUseRLE), 0);
}

// Each override global is reset before its ASSERT, so a failed assertion cannot leave it set for
// later tests. The load override turns the loaded A8R8G8B8 image into Gray8, and the save override
// makes DDS store R8G8B8.
TEST(ImageOptions, ConversionsAfterLoadAndBeforeSave) {
  const TOwned<TTargaFileFormat> tga(New<TTargaFileFormat>());
  const TOwned<TDDSFileFormat> dds(New<TDDSFileFormat>());
  const TDynImageDataArray images = Images({F::A8R8G8B8});
  TBytesStream tgaStream, ddsStream;
  ASSERT_TRUE(tga->SaveToStream(tgaStream, images));
  tgaStream.SetPosition(0);
  ImagingLoadOverrideFormat = F::Gray8;
  TDynImageDataArray loaded;
  const bool tgaLoaded = tga->LoadFromStream(tgaStream, loaded);
  ImagingLoadOverrideFormat = 0;
  ASSERT_TRUE(tgaLoaded);
  EXPECT_EQ(loaded[0].Format, F::Gray8);
  ImagingSaveOverrideFormat = F::R8G8B8;
  const bool ddsSaved = dds->SaveToStream(ddsStream, images);
  ImagingSaveOverrideFormat = 0;
  ASSERT_TRUE(ddsSaved);
  EXPECT_EQ(ddsStream.Bytes()[88], 24); // the bit count of R8G8B8
}

} // namespace
