/*
 * Tests TBitmap's pixel storage, mapping, saving and decoding. Each test builds a bitmap, writes
 * or reads pixels through a TBitmapData view taken with Map and released with Unmap, then checks
 * the bitmap or a file written from it. Files are read back through SDL and SDL_image, not through
 * TBitmap, so a save is judged by a separate decoder. Files go into a TScratchFolder, and the
 * tests check that no temporary is left beside a target and that a failed save leaves an existing
 * target as it was.
 */
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "rtl/exceptions.h"
#include "rtl/ioutils.h"
#include "ui/bitmap.h"

#include "support/black_png.h"
#include "support/failed_save.h"
#include "support/scratch_folder.h"

namespace {

using namespace ui;

TEST(Bitmap, MapsBGRAStorageWithARowPitchOfFourBytesPerPixel) {
  rtl::TOwned<TBitmap> bitmap(rtl::New<TBitmap>(3, 2));
  EXPECT_FALSE(bitmap->IsEmpty());
  EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::BGRA);
  TBitmapData data;
  ASSERT_TRUE(bitmap->Map(TMapAccess::Write, data));
  EXPECT_TRUE(bitmap->IsMapped());
  // The pitch is 3 pixels times 4 bytes, so rows carry no padding.
  EXPECT_EQ(data.Pitch, 12);
  EXPECT_EQ(data.Width, 3);
  EXPECT_EQ(data.Height, 2);
  // A newly sized bitmap starts with every pixel zero.
  EXPECT_EQ(data.GetPixel(2, 1), 0u) << "new pixels are transparent black";
  data.SetPixel(2, 1, 0x80112233);
  // The ARGB value 0x80112233 lies in memory as B, G, R, A. Its offset is one 12-byte row plus
  // pixel 2 times 4 bytes.
  const uint8_t expected[4] = {0x33, 0x22, 0x11, 0x80};
  EXPECT_EQ(std::memcmp(data.Data + 12 + 8, expected, 4), 0);
  // The view checks coordinates: x = 3 is one past a width of 3, and y = -1 is below zero.
  EXPECT_THROW(data.GetPixel(3, 0), rtl::ERangeError);
  EXPECT_THROW(data.SetPixel(0, -1, 0), rtl::ERangeError);
  EXPECT_THROW(bitmap->SetSize(4, 4), rtl::EArgumentOutOfRangeException) << "resizing under a mapped view";
  bitmap->Unmap(data);
  // Unmap clears the view's pointer, so a stale view cannot reach the storage afterwards.
  EXPECT_EQ(data.Data, nullptr);
  EXPECT_FALSE(bitmap->IsMapped());

  // Setting the size it already has keeps the pixels, as the read below shows; a new size (2 x 2)
  // starts zeroed again.
  bitmap->SetSize(3, 2);
  ASSERT_TRUE(bitmap->Map(TMapAccess::Read, data));
  EXPECT_EQ(data.GetPixel(2, 1), 0x80112233u) << "the same size keeps the pixels";
  bitmap->Unmap(data);
  bitmap->SetSize(2, 2);
  ASSERT_TRUE(bitmap->Map(TMapAccess::Read, data));
  EXPECT_EQ(data.GetPixel(1, 1), 0u);
  bitmap->Unmap(data);
}

TEST(Bitmap, EmptyOrNegativeSizes) {
  rtl::TOwned<TBitmap> bitmap(rtl::New<TBitmap>());
  EXPECT_TRUE(bitmap->IsEmpty());
  TBitmapData data;
  // An empty bitmap has nothing to map: Map fails and leaves Data null, and Unmap on that view
  // changes nothing.
  EXPECT_FALSE(bitmap->Map(TMapAccess::Read, data));
  EXPECT_EQ(data.Data, nullptr);
  bitmap->Unmap(data);
  EXPECT_FALSE(bitmap->IsMapped());
  // A side of 0 makes the bitmap empty, yet Width still reports 5, as checked below after the two
  // refused sizes.
  bitmap->SetSize(5, 0);
  EXPECT_TRUE(bitmap->IsEmpty());
  EXPECT_THROW(bitmap->SetSize(-1, 4), rtl::EArgumentOutOfRangeException);
  // A width of 0x7FFFFFFF with a height of 2 is refused like a negative side, and the refusal
  // keeps the earlier 5 x 0 size.
  EXPECT_THROW(bitmap->SetSize(0x7FFFFFFF, 2), rtl::EArgumentOutOfRangeException);
  EXPECT_EQ(bitmap->Width(), 5);
  // Assigning nothing empties the bitmap and tells its listener.
  bitmap->SetSize(3, 2);
  int changes = 0;
  bitmap->SetOnChange([&](rtl::TObject*) { ++changes; });
  // The listener counts calls, so exactly one change notice is expected.
  bitmap->Assign(nullptr);
  EXPECT_TRUE(bitmap->IsEmpty());
  EXPECT_EQ(bitmap->Width(), 0);
  EXPECT_EQ(changes, 1);
}

TEST(Bitmap, SavesBmpFilesThatReadBack) {
  const vtest::TScratchFolder scratch("bitmap");
  rtl::TOwned<TBitmap> bitmap(rtl::New<TBitmap>(5, 4));
  TBitmapData data;
  ASSERT_TRUE(bitmap->Map(TMapAccess::Write, data));
  data.SetPixel(3, 1, 0xFF3366CC);
  bitmap->Unmap(data);
  // The upper-case ".BMP" still selects BMP, since SDL_LoadBMP reads the file below.
  const std::string fileName = scratch.File(rtl::TPath::GetRandomFileName() + ".BMP");
  bitmap->SaveToFile(fileName);

  SDL_Surface* loaded = SDL_LoadBMP(fileName.c_str());
  ASSERT_NE(loaded, nullptr) << SDL_GetError();
  // Converting to ARGB8888 lets one 32-bit read compare directly with the colour that was written.
  SDL_Surface* pixels = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->w, 5);
  EXPECT_EQ(pixels->h, 4);
  uint32_t probe;
  // The read lands on pixel (3, 1): one pitch down and 3 pixels of 4 bytes across.
  std::memcpy(&probe, static_cast<const uint8_t*>(pixels->pixels) + pixels->pitch + 3 * 4, 4);
  EXPECT_EQ(probe, 0xFF3366CCu);
  SDL_FreeSurface(pixels);
  std::remove(fileName.c_str());
}

TEST(Bitmap, ClearsAndSavesJpegFilesThatReadBack) {
  const vtest::TScratchFolder scratch("bitmap");
  rtl::TOwned<TBitmap> bitmap(rtl::New<TBitmap>(24, 16));
  int changes = 0;
  bitmap->SetOnChange([&](rtl::TObject*) { ++changes; });
  // Clear fills every pixel and sends a single change notice, not one per pixel.
  bitmap->Clear(0xFFCC3366);
  EXPECT_EQ(changes, 1);
  // Both spellings, in either case, must select JPEG.
  for (const char* extension : {".jpg", ".JPEG"}) {
    SCOPED_TRACE(extension);
    const std::string fileName = scratch.File(rtl::TPath::GetRandomFileName() + extension);
    bitmap->SaveToFile(fileName);
    SDL_Surface* loaded = IMG_Load(fileName.c_str());
    ASSERT_NE(loaded, nullptr) << IMG_GetError();
    SDL_Surface* pixels = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->w, 24);
    EXPECT_EQ(pixels->h, 16);
    uint32_t probe;
    // The centre pixel (12, 8) is read, away from the picture's edges.
    std::memcpy(&probe, static_cast<const uint8_t*>(pixels->pixels) + 8 * pixels->pitch + 12 * 4, 4);
    // Lossy: each channel within a few steps of the colour.
    EXPECT_NEAR(int((probe >> 16) & 0xFF), 0xCC, 6);
    EXPECT_NEAR(int((probe >> 8) & 0xFF), 0x33, 6);
    EXPECT_NEAR(int(probe & 0xFF), 0x66, 6);
    SDL_FreeSurface(pixels);
    std::remove(fileName.c_str());
  }
}

TEST(Bitmap, SavesPngFilesWithAlphaThatReadBackExactly) {
  const vtest::TScratchFolder scratch("bitmap");
  rtl::TOwned<TBitmap> bitmap(rtl::New<TBitmap>(3, 2));
  // The colours include alpha 0 with black, alpha 1 with pure red and several half-transparent
  // values. PNG must keep each one exactly, colour bytes included.
  const uint32_t colors[6] = {0xFF102030, 0x80405060, 0x00000000, 0xFFFFFFFF, 0x01FF0000, 0xC0123456};
  TBitmapData data;
  ASSERT_TRUE(bitmap->Map(TMapAccess::Write, data));
  for (int i = 0; i < 6; ++i)
    data.SetPixel(i % 3, i / 3, colors[i]);
  bitmap->Unmap(data);
  for (const char* extension : {".png", ".PNG"}) {
    SCOPED_TRACE(extension);
    const std::string fileName = scratch.File(rtl::TPath::GetRandomFileName() + extension);
    bitmap->SaveToFile(fileName);
    // Saving must not leave a temporary file beside the target once it succeeds.
    EXPECT_FALSE(vtest::TemporaryBeside(fileName));
    SDL_Surface* loaded = IMG_Load(fileName.c_str());
    ASSERT_NE(loaded, nullptr) << IMG_GetError();
    SDL_Surface* pixels = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->w, 3);
    ASSERT_EQ(pixels->h, 2);
    for (int i = 0; i < 6; ++i) {
      uint32_t probe;
      std::memcpy(&probe, static_cast<const uint8_t*>(pixels->pixels) + (i / 3) * pixels->pitch + (i % 3) * 4, 4);
      EXPECT_EQ(probe, colors[i]) << i;
    }
    SDL_FreeSurface(pixels);
    std::remove(fileName.c_str());
  }
}

// Pictures saved and decoded on threads of the caller's that then end (an import on a worker
// thread) leave nothing of the image library's per-thread state behind: the leak check at the
// program's end sees any. A thread that only decodes (the picture saved before it starts) needs
// the guard as much as one that saves, and so does one whose decoding fails.
TEST(Bitmap, ThreadsThatSaveAndDecodePicturesLeaveNothingBehindWhenTheyEnd) {
  const vtest::TScratchFolder scratch("bitmap");
  // Nine runs follow: each of three formats with each of three kinds of work.
  enum TWork { SavesAndDecodes, OnlyDecodes, OnlyDecodesADamagedPicture };
  for (const char* extension : {".png", ".jpg", ".bmp"})
    for (TWork work : {SavesAndDecodes, OnlyDecodes, OnlyDecodesADamagedPicture}) {
      SCOPED_TRACE(testing::Message() << extension << ", work " << int(work));
      const std::string fileName = scratch.File(std::string("thread") + extension);
      const auto save = [&] {
        rtl::TOwned<TBitmap> bitmap(rtl::New<TBitmap>(4, 4));
        bitmap->Clear(0xFF336699);
        bitmap->SaveToFile(fileName);
      };
      // For the two decode-only kinds, the main thread saves the file before the worker starts.
      if (work != SavesAndDecodes)
        save();
      if (work == OnlyDecodesADamagedPicture)
        std::ofstream(fileName, std::ios::binary | std::ios::trunc) << "no picture at all";
      std::string failure;
      // The worker catches its own exceptions, because one escaping a std::thread's function ends
      // the program. It reports through failure, which is read only after join.
      std::thread worker([&] {
        try {
          if (work == SavesAndDecodes)
            save();
          rtl::TOwned<TBitmap> loaded(TBitmap::CreateFromFile(fileName));
          if (loaded->Width() != 4 || loaded->Height() != 4)
            failure = "the picture read back is not 4 x 4";
        } catch (const rtl::Exception& error) {
          failure = error.Message();
        }
      });
      worker.join();
      if (work == OnlyDecodesADamagedPicture)
        EXPECT_NE(failure, "") << "the damaged picture decoded";
      else
        EXPECT_EQ(failure, "");
    }
}

// A picture is converted into the bitmap's storage a band of rows at a time (a mebibyte of BGRA,
// 256 rows of 1024 pixels): pictures of several bands and a part band decode whole, from a
// 32-bit surface (a PNG with alpha, every pixel its own) and from a paletted one (one-bit grey,
// rows alternating in stripes of 37).
TEST(Bitmap, PicturesOfSeveralBandsDecodeWhole) {
  // 600 rows at 256 rows per band make two full bands and a part band of 88 rows.
  constexpr int32_t Width = 1024, Height = 600;
  const auto colour = [](int32_t AX, int32_t AY) {
    // Alpha and colour both vary per pixel. For example, (1, 0) gives alpha 7 and colour 40503 =
    // 0x9E37, so 0x07009E37; (0, 0) is fully transparent black.
    return (uint32_t((AX * 7 + AY * 13) & 0xFF) << 24) | (uint32_t(AX * 40503 + AY * 9973) & 0xFFFFFF);
  };
  TBitmap source(Width, Height);
  TBitmapData data;
  ASSERT_TRUE(source.Map(TMapAccess::Write, data));
  for (int32_t y = 0; y < Height; ++y)
    for (int32_t x = 0; x < Width; ++x)
      data.SetPixel(x, y, colour(x, y));
  source.Unmap(data);
  rtl::TBytesStream png;
  source.SaveToStream(png);
  const rtl::TBytes stripes =
      vtest::OneBitPng(Width, Height, [](uint32_t AY, uint32_t) { return uint8_t(AY / 37 % 2 ? 0xFF : 0); });
  struct TCase {
    const char* Name;
    rtl::TBytes File;
    std::function<uint32_t(int32_t, int32_t)> Expected;
  };
  const TCase cases[] = {
      {"32-bit with alpha", png.Bytes(), colour},
      {"one-bit grey", stripes, [](int32_t, int32_t AY) { return AY / 37 % 2 ? 0xFFFFFFFFu : 0xFF000000u; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    rtl::TBytesStream file(c.File);
    TBitmap bitmap;
    bitmap.LoadFromStream(file);
    ASSERT_EQ(bitmap.Width(), Width);
    ASSERT_EQ(bitmap.Height(), Height);
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    int wrong = 0;
    for (int32_t y = 0; y < Height; ++y)
      for (int32_t x = 0; x < Width; ++x)
        wrong += data.GetPixel(x, y) != c.Expected(x, y);
    bitmap.Unmap(data);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Bitmap, SavingRefusesOtherFormatsEmptyBitmapsAndUnwritablePaths) {
  rtl::TOwned<TBitmap> bitmap(rtl::New<TBitmap>(2, 2));
  rtl::TOwned<TBitmap> empty(rtl::New<TBitmap>());
  const vtest::TScratchFolder scratch("bitmap");
  const std::string folder = scratch.Path();
  try {
    // Any extension other than .bmp, .png or .jpg is refused before anything is written.
    bitmap->SaveToFile(rtl::TPath::Combine(folder, "x.gif"));
    ADD_FAILURE() << "no exception";
  } catch (const EBitmapSavingFailed& E) {
    EXPECT_NE(E.Message().find("only .bmp, .png and .jpg files can be written"), std::string::npos) << E.Message();
  }
  EXPECT_THROW(empty->SaveToFile(rtl::TPath::Combine(folder, "x.bmp")), EBitmapSavingFailed);
  // A missing folder must fail for BMP and for PNG alike, each with a message naming the path.
  for (const std::string& name :
       {scratch.File("no-such-folder/x.bmp"), scratch.File("no-such-folder/x.png")}) {
    SCOPED_TRACE(name);
    try {
      bitmap->SaveToFile(name);
      ADD_FAILURE() << "no exception";
    } catch (const EBitmapSavingFailed& E) {
      // An rfind at position 0 tests that the message starts with the prefix.
      EXPECT_EQ(E.Message().rfind("Cannot save bitmap to '" + name + "': ", 0), 0u) << E.Message();
    }
  }
  // None of the refused saves may leave anything in the scratch folder.
  EXPECT_EQ(vtest::FolderNames(folder), std::vector<std::string>{});
}

TEST(Bitmap, AFailedWriteLeavesAnOldFileWhole) {
  const vtest::TScratchFolder scratch("bitmap");
  // A folder stands where the target is: the image is written beside it, and the rename fails.
  rtl::TOwned<TBitmap> bitmap(rtl::New<TBitmap>(2, 2));
  const std::string target = scratch.File(rtl::TPath::GetRandomFileName() + ".png");
  // A directory at the target's path makes the final rename fail after the image has been written
  // beside it.
  ASSERT_TRUE(std::filesystem::create_directory(target));
  const std::string inside = rtl::TPath::Combine(target, "keep.txt");
  std::FILE* file = std::fopen(inside.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("old", file);
  std::fclose(file);
  EXPECT_THROW(bitmap->SaveToFile(target), EBitmapSavingFailed);
  EXPECT_FALSE(vtest::TemporaryBeside(target));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  // The file inside the directory still holds its 3 bytes, so the failed save left the old target
  // whole.
  EXPECT_EQ(std::filesystem::file_size(inside), 3u);
  std::filesystem::remove_all(target);
}

} // namespace
