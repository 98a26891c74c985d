#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "rtl/filer.h"
#include "rtl/form_text.h"
#include "rtl/properties.h"
#include "rtl/zlib_streams.h"
#include "ui/bitmap.h"
#include "ui/bitmap_png.h"

#include "support/black_png.h"

namespace pngtest {

// A root with a picture, as forms hold bitmaps.
class TPictureHolder : public rtl::TComponent {
  RTL_CLASS(TPictureHolder, rtl::TComponent)
public:
  explicit TPictureHolder(rtl::TComponent* AOwner) : TComponent(AOwner), FPicture(rtl::New<ui::TBitmap>()) {}
  ui::TBitmap* GetPicture() const { return FPicture.get(); }
  void SetPicture(ui::TBitmap* AValue) { FPicture->Assign(AValue); }
  static void RegisterProperties(rtl::TPropertyList& AList) {
    AList.Add("Picture", &TPictureHolder::GetPicture, &TPictureHolder::SetPicture);
  }

private:
  rtl::TOwned<ui::TBitmap> FPicture;
};
RTL_DEFINE_CLASS(TPictureHolder, "Test.Png", &TPictureHolder::RegisterProperties)

} // namespace pngtest

namespace {

// The message of the EReadError ALoad raises, or empty when it raises none.
std::string RefusalOf(const std::function<void()>& ALoad) {
  try {
    ALoad();
  } catch (const rtl::EReadError& E) {
    return E.Message();
  }
  return std::string();
}

// Both readers of APng, a file's picture into ABitmap and a form's "PNG" property into AFromForm,
// refuse it with ARefusal after their own prefixes, or load it when ARefusal is empty.
void ExpectBothReadersSay(const rtl::TBytes& APng, const std::string& ARefusal, ui::TBitmap& ABitmap,
                          ui::TBitmap& AFromForm) {
  rtl::TBytesStream file(APng);
  rtl::TBytesStream property(APng);
  EXPECT_EQ(RefusalOf([&] { ABitmap.LoadFromStream(file); }),
            ARefusal.empty() ? "" : "Cannot load bitmap from stream: " + ARefusal);
  EXPECT_EQ(RefusalOf([&] { ui::ReadBitmapPng(AFromForm, property); }),
            ARefusal.empty() ? "" : "invalid PNG data: " + ARefusal);
}

using pngtest::TPictureHolder;

TEST(BitmapPng, APictureRoundTripsThroughAFormAndAnEmptyOneWritesNothing) {
  rtl::TOwned<TPictureHolder> source(rtl::New<TPictureHolder>(nullptr));
  EXPECT_EQ(rtl::WriteComponentToText(source.get()).find("PNG"), std::string::npos);
  ui::TBitmap& picture = *source->GetPicture();
  picture.SetSize(5, 3);
  ui::TBitmapData data;
  ASSERT_TRUE(picture.Map(ui::TMapAccess::Write, data));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      data.SetPixel(
          x, y, 0xFF000000u | static_cast<uint32_t>(x * 50) << 16 | static_cast<uint32_t>(y * 80) << 8 | 7u);
  data.SetPixel(4, 2, 0x80102030u);
  picture.Unmap(data);

  const std::string text = rtl::WriteComponentToText(source.get());
  EXPECT_NE(text.find("  Picture.PNG = {\n    89504E47"), std::string::npos) << text;
  rtl::TOwned<TPictureHolder> copy(rtl::New<TPictureHolder>(nullptr));
  rtl::ReadComponentFromText(text, copy.get());
  ASSERT_EQ(copy->GetPicture()->Width(), 5);
  ASSERT_EQ(copy->GetPicture()->Height(), 3);
  ui::TBitmapData original, loaded;
  ASSERT_TRUE(source->GetPicture()->Map(ui::TMapAccess::Read, original));
  ASSERT_TRUE(copy->GetPicture()->Map(ui::TMapAccess::Read, loaded));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(loaded.GetPixel(x, y), original.GetPixel(x, y)) << x << "," << y;
  source->GetPicture()->Unmap(original);
  copy->GetPicture()->Unmap(loaded);
}

TEST(BitmapPng, DataThatIsNoPngIsAReadError) {
  rtl::TOwned<TPictureHolder> holder(rtl::New<TPictureHolder>(nullptr));
  try {
    rtl::ReadComponentFromText("object TPictureHolder\n  Picture.PNG = {\n    0102}\nend\n", holder.get());
    ADD_FAILURE();
  } catch (const rtl::EReadError& E) {
    EXPECT_NE(E.Message().find("Picture.PNG"), std::string::npos) << E.Message();
    EXPECT_NE(E.Message().find("invalid PNG data"), std::string::npos) << E.Message();
  }
}

// A picture is checked against the pixel limit from its header, before anything is decoded,
// whether it is a file's picture or a form's "PNG" property: a 35 KB file claiming 16384 x 16384
// pixels decoded to 2 GB. The limit is the caller's to set.
TEST(BitmapPng, PicturesAboveThePixelLimitAreRefusedFromTheirHeader) {
  const uint64_t saved = ui::TBitmap::GetMaxDecodedPixels();
  EXPECT_EQ(saved, 8192u * 8192u * 3 / 2);
  struct TCase {
    const char* Name;
    uint32_t Width, Height;
    uint64_t Limit;
    const char* Refusal; // after the reader's own prefix; nullptr when the picture loads
  };
  const TCase cases[] = {
      {"16384 x 16384 at the default limit", 16384, 16384, saved,
       "picture too large: 268435456 pixels exceed the limit of 100663296 pixels for a decoded bitmap; "
       "raise it with TBitmap::SetMaxDecodedPixels"},
      {"at the limit", 64, 32, 2048, nullptr},
      {"one pixel past it", 64, 32, 2047,
       "picture too large: 2048 pixels exceed the limit of 2047 pixels for a decoded bitmap; "
       "raise it with TBitmap::SetMaxDecodedPixels"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    ui::TBitmap::SetMaxDecodedPixels(test.Limit);
    const rtl::TBytes png = vtest::BlackOneBitPng(test.Width, test.Height);
    ui::TBitmap bitmap;
    rtl::TBytesStream file(png);
    rtl::TBytesStream property(png);
    if (!test.Refusal) {
      bitmap.LoadFromStream(file);
      EXPECT_EQ(bitmap.Width(), int32_t(test.Width));
      ui::TBitmap fromForm;
      ui::ReadBitmapPng(fromForm, property);
      EXPECT_EQ(fromForm.Height(), int32_t(test.Height));
      continue;
    }
    EXPECT_EQ(RefusalOf([&] { bitmap.LoadFromStream(file); }),
              std::string("Cannot load bitmap from stream: ") + test.Refusal);
    EXPECT_EQ(RefusalOf([&] { ui::ReadBitmapPng(bitmap, property); }),
              std::string("invalid PNG data: ") + test.Refusal);
    EXPECT_TRUE(bitmap.IsEmpty());
  }
  ui::TBitmap::SetMaxDecodedPixels(saved);
}

// A header whose first chunk is not a proper IHDR is refused as malformed, naming what is wrong; its
// bytes read as a size made "picture too large" refusals of absurd sizes.
TEST(BitmapPng, AMalformedHeaderIsRefusedNamingTheFault) {
  const rtl::TBytes whole = vtest::BlackOneBitPng(8, 8);
  // The whole picture with ABytes written from offset AAt on.
  const auto changed = [&](size_t AAt, std::initializer_list<uint8_t> ABytes) {
    rtl::TBytes bytes = whole;
    std::copy(ABytes.begin(), ABytes.end(), bytes.begin() + AAt);
    return bytes;
  };
  struct TCase {
    const char* Name;
    rtl::TBytes Bytes;
    std::string Refusal;
  };
  const TCase cases[] = {
      {"a first chunk that is not IHDR", changed(12, {'t', 'E', 'X', 't'}),
       "malformed PNG header: the first chunk is 'tEXt'; IHDR must come first"},
      {"a first chunk without a type", changed(12, {'I', 'H', 0, 'R'}),
       "malformed PNG header: the first chunk has no valid type; IHDR must come first"},
      {"an IHDR of 12 bytes", changed(8, {0, 0, 0, 12}),
       "malformed PNG header: the IHDR chunk has 12 bytes instead of 13"},
      {"a width of 0", changed(16, {0, 0, 0, 0}),
       "malformed PNG header: a size of 0 x 8 pixels (each side must be 1 to 2147483647)"},
      {"a height past the format's", changed(20, {0x80, 0, 0, 0}),
       "malformed PNG header: a size of 8 x 2147483648 pixels (each side must be 1 to 2147483647)"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    ui::TBitmap bitmap, fromForm;
    ExpectBothReadersSay(test.Bytes, test.Refusal, bitmap, fromForm);
  }
}

// The decoder's reads past the end of the data do not fail, so a chunk that claims more than the
// data holds made it retry forever: a 51-byte picture with one such chunk never finished loading. Both
// readers walk the chunks first and refuse such a picture at once, naming the chunk.
TEST(BitmapPng, ChunksThatRunPastTheDataAreRefusedBeforeDecoding) {
  // The signature, IHDR of a 1 x 1 grey picture, then a chunk of ALength bytes of which 10 are there.
  const auto lyingChunk = [](const char* AType, uint32_t ALength) {
    rtl::TBytes bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                      'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 0, 0,  0,   0};
    const uint32_t crc = rtl::Crc32(0, bytes.data() + 12, 17);
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(uint8_t(crc >> shift));
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(uint8_t(ALength >> shift));
    bytes.insert(bytes.end(), AType, AType + 4);
    bytes.resize(bytes.size() + 10);
    return bytes;
  };
  const rtl::TBytes whole = vtest::BlackOneBitPng(8, 8);
  const rtl::TBytes noEnd(whole.begin(), whole.end() - 12);
  const rtl::TBytes cutData(whole.begin(), whole.end() - 14);
  const uint32_t dataLength =
      uint32_t(whole[33]) << 24 | uint32_t(whole[34]) << 16 | uint32_t(whole[35]) << 8 | whole[36];
  rtl::TBytes trailing = whole;
  trailing.insert(trailing.end(), {0, 0, 0, 99});
  struct TCase {
    const char* Name;
    rtl::TBytes Bytes;
    std::string Refusal; // after the reader's own prefix; empty when the picture loads
  };
  const TCase cases[] = {
      {"tEXt of 1000 bytes", lyingChunk("tEXt", 1000),
       "truncated PNG: chunk 'tEXt' of 1000 bytes at offset 33 runs past the end of the data"},
      {"tRNS of 1000 bytes", lyingChunk("tRNS", 1000),
       "truncated PNG: chunk 'tRNS' of 1000 bytes at offset 33 runs past the end of the data"},
      {"a length above the format's", lyingChunk("tEXt", 0x80000000),
       "truncated PNG: chunk 'tEXt' of 2147483648 bytes at offset 33 runs past the end of the data"},
      {"a type that is no name", lyingChunk("t\0Xt", 4), "invalid PNG chunk type at offset 33"},
      {"no IEND", noEnd, "truncated PNG: the data ends before the IEND chunk"},
      {"IDAT cut short", cutData,
       "truncated PNG: chunk 'IDAT' of " + std::to_string(dataLength) +
           " bytes at offset 33 runs past the end of the data"},
      {"bytes after IEND", trailing, ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    ui::TBitmap bitmap, fromForm;
    ExpectBothReadersSay(test.Bytes, test.Refusal, bitmap, fromForm);
    EXPECT_EQ(bitmap.Width(), test.Refusal.empty() ? 8 : 0);
    EXPECT_EQ(fromForm.Width(), test.Refusal.empty() ? 8 : 0);
  }
}

} // namespace
