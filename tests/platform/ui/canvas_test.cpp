/*
 * Tests TCanvas: its process-wide reentrant lock, drawing bitmaps, rectangles and text into a
 * bitmap's canvas, scene nesting and a settable attribute. The drawing cases share one loop that
 * gives each case a fresh target of its own size cleared to opaque black. Each case then draws and
 * reads pixels back with vtest::BitmapPixel, and Inked looks for any non-background pixel in an
 * inclusive rectangle. The fused-copy tests build a reference by clearing a canvas to transparent
 * and drawing a frame 1:1. TBitmap::AssignOverTransparent must then match that reference bit for
 * bit.
 */
#include <gtest/gtest.h>

#include "support/canvas_probe.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtl/exceptions.h"
#include "support/color_probe.h"
#include "ui/bitmap.h"
#include "ui/canvas.h"

namespace {

using ui::TCanvas;

TEST(CanvasLock, IsReentrantAndHeldUntilEveryLockIsUnlocked) {
  // Two Locks and a successful TryLock make three holds, so two Unlocks still leave the lock held
  // and only the third frees it.
  TCanvas::Lock();
  TCanvas::Lock();
  EXPECT_TRUE(TCanvas::TryLock());
  EXPECT_FALSE(vtest::CanvasFreeForOtherThread());
  TCanvas::Unlock();
  TCanvas::Unlock();
  EXPECT_FALSE(vtest::CanvasFreeForOtherThread());
  TCanvas::Unlock();
  EXPECT_TRUE(vtest::CanvasFreeForOtherThread());
}

TEST(CanvasLock, UnlockWithoutHoldingRaises) {
  // Unlocking without holding the lock raises and leaves the lock free for other threads.
  EXPECT_THROW(TCanvas::Unlock(), rtl::EInvalidOperation);
  EXPECT_TRUE(vtest::CanvasFreeForOtherThread());
}

// A shift of 24 gives alpha, 16 red, 8 green and 0 blue.
int Channel(rtl::TAlphaColor AColor, int AShift) {
  return static_cast<int>((AColor >> AShift) & 0xFF);
}

// Whether any pixel of the row / column range (inclusive) is not the background.
bool Inked(ui::TBitmap& ABitmap, int AX0, int AY0, int AX1, int AY1,
           rtl::TAlphaColor ABackground = 0xFF000000) {
  for (int y = AY0; y <= AY1; ++y)
    for (int x = AX0; x <= AX1; ++x)
      if (vtest::BitmapPixel(ABitmap, x, y) != ABackground)
        return true;
  return false;
}

// The caller owns the returned bitmap; call sites wrap it in TOwned. Pixels fill rows in order, so
// index i goes to (i % width, i / width).
ui::TBitmap* Filled(int AWidth, int AHeight, std::initializer_list<rtl::TAlphaColor> APixels) {
  auto* bitmap = rtl::New<ui::TBitmap>(AWidth, AHeight);
  ui::TBitmapData data;
  EXPECT_TRUE(bitmap->Map(ui::TMapAccess::Write, data));
  int i = 0;
  for (rtl::TAlphaColor color : APixels) {
    data.SetPixel(i % AWidth, i / AWidth, color);
    ++i;
  }
  bitmap->Unmap(data);
  return bitmap;
}

TEST(Canvas, DrawsBitmapsRectanglesAndText) {
  constexpr rtl::TAlphaColor Black = 0xFF000000, White = 0xFFFFFFFF;
  struct TCase {
    const char* Name;
    int Width, Height;
    std::function<void(ui::TCanvas& ACanvas, ui::TBitmap& ATarget)> Check;
  };
  const TCase cases[] = {
      {"2 x 2 to 4 x 4 nearest gives 2 x 2 blocks", 4, 4,
       [&](ui::TCanvas& ACanvas, ui::TBitmap& ATarget) {
         rtl::TOwned<ui::TBitmap> source(Filled(2, 2, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, White}));
         // The trailing true selects nearest sampling, so each source pixel fills a 2 x 2 block,
         // hence expected[y / 2][x / 2].
         ACanvas.DrawBitmap(*source, {0, 0, 2, 2}, {0, 0, 4, 4}, 1, true);
         const rtl::TAlphaColor expected[2][2] = {{0xFF0000FF, 0xFF00FF00}, {0xFFFF0000, White}};
         for (int y = 0; y < 4; ++y)
           for (int x = 0; x < 4; ++x)
             EXPECT_EQ(vtest::BitmapPixel(ATarget, x, y), expected[y / 2][x / 2]) << x << "," << y;
       }},
      {"bilinear across a black/white pair gives 0, 64, 191, 255", 4, 1,
       [&](ui::TCanvas& ACanvas, ui::TBitmap& ATarget) {
         rtl::TOwned<ui::TBitmap> source(Filled(2, 1, {Black, White}));
         // Sampling at destination pixel centres maps x to source -0.25, 0.25, 0.75 and 1.25.
         // Clamped, these weight white by 0, 0.25, 0.75 and 1, giving 0, 63.75, 191.25 and 255,
         // which round to the expected values.
         ACanvas.DrawBitmap(*source, {0, 0, 2, 1}, {0, 0, 4, 1}, 1);
         const int expected[] = {0, 64, 191, 255};
         for (int x = 0; x < 4; ++x)
           EXPECT_EQ(Channel(vtest::BitmapPixel(ATarget, x, 0), 8), expected[x]) << x;
       }},
      {"a 1:1 bilinear draw is exact", 3, 2,
       [&](ui::TCanvas& ACanvas, ui::TBitmap& ATarget) {
         const std::initializer_list<rtl::TAlphaColor> pixels{0xFF102030, 0xFF405060, 0xFF708090,
                                                              0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203};
         rtl::TOwned<ui::TBitmap> source(Filled(3, 2, pixels));
         ACanvas.DrawBitmap(*source, {0, 0, 3, 2}, {0, 0, 3, 2}, 1);
         int i = 0;
         for (rtl::TAlphaColor color : pixels) {
           EXPECT_EQ(vtest::BitmapPixel(ATarget, i % 3, i / 3), color);
           ++i;
         }
       }},
      {"a 1:1 draw partly outside copies opaque and blends translucent pixels", 2, 2,
       [&](ui::TCanvas& ACanvas, ui::TBitmap& ATarget) {
         rtl::TOwned<ui::TBitmap> source(Filled(2, 2, {0xFF102030, 0x80FFFFFF, 0xFF405060, 0xFFFFFFFF}));
         // The destination starts at x = -1, so source column 0 is clipped and source column 1
         // lands in target column 0. Target column 1 keeps its black.
         ACanvas.DrawBitmap(*source, {0, 0, 2, 2}, {-1, 0, 1, 2}, 1);
         // Half-transparent white over black gives a blue channel near 128, and the result stays
         // opaque.
         EXPECT_NEAR(Channel(vtest::BitmapPixel(ATarget, 0, 0), 0), 128, 1);
         EXPECT_EQ(Channel(vtest::BitmapPixel(ATarget, 0, 0), 24), 255);
         EXPECT_EQ(vtest::BitmapPixel(ATarget, 0, 1), White);
         EXPECT_EQ(vtest::BitmapPixel(ATarget, 1, 0), Black);
         EXPECT_EQ(vtest::BitmapPixel(ATarget, 1, 1), Black);
       }},
      {"white at opacity 0.5 over black is 128", 1, 1,
       [&](ui::TCanvas& ACanvas, ui::TBitmap& ATarget) {
         rtl::TOwned<ui::TBitmap> source(Filled(1, 1, {White}));
         // An opacity of 0.5 halves white over black to about 128, while alpha stays 255.
         ACanvas.DrawBitmap(*source, {0, 0, 1, 1}, {0, 0, 1, 1}, 0.5f);
         EXPECT_NEAR(Channel(vtest::BitmapPixel(ATarget, 0, 0), 16), 128, 1);
         EXPECT_EQ(Channel(vtest::BitmapPixel(ATarget, 0, 0), 24), 255);
       }},
      {"a half-outside destination writes only inside", 4, 4,
       [&](ui::TCanvas& ACanvas, ui::TBitmap& ATarget) {
         rtl::TOwned<ui::TBitmap> source(Filled(2, 2, {White, White, White, White}));
         // The first draw covers target columns 2-3 in rows 0-1 and the second covers column 0 in
         // row 3. The block of columns 0-1 and rows 0-2 must stay black.
         ACanvas.DrawBitmap(*source, {0, 0, 2, 2}, {2, -2, 6, 2}, 1);
         ACanvas.DrawBitmap(*source, {0, 0, 2, 2}, {-3, 3, 1, 7}, 1, true);
         EXPECT_EQ(vtest::BitmapPixel(ATarget, 3, 0), White);
         EXPECT_EQ(vtest::BitmapPixel(ATarget, 0, 3), White);
         EXPECT_FALSE(Inked(ATarget, 0, 0, 1, 2));
       }},
      {"a rectangle inset by 1.5, thickness 3, strokes rows and columns 0-2", 20, 20,
       [&](ui::TCanvas& ACanvas, ui::TBitmap& ATarget) {
         ACanvas.Stroke().Color = White;
         ACanvas.Stroke().Thickness = 3;
         // A stroke of thickness 3 centred on 1.5 spans 0 to 3, inking rows and columns 0-2; the
         // edge at 18.5 inks 17-19. Probing at 10 keeps the radius-5 corners out of the check.
         ACanvas.DrawRect({1.5f, 1.5f, 18.5f, 18.5f}, 5, 5, ui::AllCorners, 1);
         for (int i = 0; i < 3; ++i) {
           EXPECT_EQ(vtest::BitmapPixel(ATarget, 10, i), White) << i;
           EXPECT_EQ(vtest::BitmapPixel(ATarget, i, 10), White) << i;
           EXPECT_EQ(vtest::BitmapPixel(ATarget, 19 - i, 10), White) << i;
           EXPECT_EQ(vtest::BitmapPixel(ATarget, 10, 19 - i), White) << i;
         }
         EXPECT_FALSE(Inked(ATarget, 3, 3, 16, 16));
       }},
      {"the dashed rectangle has ink and gaps on row 0", 20, 20,
       [&](ui::TCanvas& ACanvas, ui::TBitmap& ATarget) {
         // Row 0 must hold some ink but not 20 pixels of it, which shows dashes with gaps. The
         // right column is inked and the interior left empty.
         ACanvas.DrawDashRect({0, 0, 20, 20}, 0, 0, ui::AllCorners, 1, White);
         int ink = 0;
         for (int x = 0; x < 20; ++x)
           ink += vtest::BitmapPixel(ATarget, x, 0) == White;
         EXPECT_GT(ink, 0);
         EXPECT_LT(ink, 20);
         EXPECT_TRUE(Inked(ATarget, 19, 1, 19, 19));
         EXPECT_FALSE(Inked(ATarget, 1, 1, 18, 18));
       }},
      {"\"A\" inks only its own 8 x 16 cell", 24, 32,
       [&](ui::TCanvas& ACanvas, ui::TBitmap& ATarget) {
         ACanvas.Fill().Color = White;
         // The text box starts at (8, 8), so the glyph's 8 x 16 cell covers columns 8-15 and rows
         // 8-23.
         ACanvas.FillText({8, 8, 24, 32}, "A", false, 1, {}, ui::TTextAlign::Leading,
                          ui::TTextAlign::Leading);
         EXPECT_TRUE(Inked(ATarget, 8, 8, 15, 23));
         EXPECT_FALSE(Inked(ATarget, 0, 0, 23, 7));
         EXPECT_FALSE(Inked(ATarget, 0, 24, 23, 31));
         EXPECT_FALSE(Inked(ATarget, 0, 0, 7, 31));
         EXPECT_FALSE(Inked(ATarget, 16, 0, 23, 31));
       }},
      {"a wrapped 30-character line in 64 pixels also inks rows 16-31", 64, 80,
       [&](ui::TCanvas& ACanvas, ui::TBitmap& ATarget) {
         ACanvas.Fill().Color = White;
         // A 64-pixel width fits 8 cells of 8 pixels, so the 30 characters must wrap onto a second
         // 16-pixel line.
         ACanvas.FillText({0, 0, 64, 80}, "abcd efgh ijkl mnop qrst uvwxy", true, 1, {},
                          ui::TTextAlign::Leading, ui::TTextAlign::Leading);
         EXPECT_TRUE(Inked(ATarget, 0, 0, 63, 15));
         EXPECT_TRUE(Inked(ATarget, 0, 16, 63, 31));
         // Unwrapped, the line runs off the right edge and stays in rows 0-15.
         ACanvas.Clear(Black);
         ACanvas.FillText({0, 0, 64, 80}, "abcd efgh ijkl mnop qrst uvwxy", false, 1, {},
                          ui::TTextAlign::Leading, ui::TTextAlign::Leading);
         EXPECT_FALSE(Inked(ATarget, 0, 16, 63, 79));
       }},
      {"one centred line in 48 pixels inks only rows 16-31", 48, 48,
       [&](ui::TCanvas& ACanvas, ui::TBitmap& ATarget) {
         ACanvas.Fill().Color = White;
         // Three 8-pixel cells make 24 pixels, centred at (48 - 24) / 2 = 12, so they cover
         // columns 12-35. The 16-pixel line centred in 48 covers rows 16-31.
         ACanvas.FillText({0, 0, 48, 48}, "Hi!", false, 1, {}, ui::TTextAlign::Center,
                          ui::TTextAlign::Center);
         EXPECT_TRUE(Inked(ATarget, 0, 16, 47, 31));
         EXPECT_FALSE(Inked(ATarget, 0, 0, 47, 15));
         EXPECT_FALSE(Inked(ATarget, 0, 32, 47, 47));
         // Three cells centred in 48 pixels start at 12.
         EXPECT_FALSE(Inked(ATarget, 0, 16, 11, 31));
         EXPECT_FALSE(Inked(ATarget, 36, 16, 47, 31));
       }},
      {"the matrix translates and scales; non-ASCII text draws as \"?\"", 32, 64,
       [&](ui::TCanvas& ACanvas, ui::TBitmap& ATarget) {
         // This matrix doubles both axes and shifts x by 8, so one 8 x 16 cell becomes 16 x 32
         // starting at column 8. The checks below find no ink in columns 0-7.
         ACanvas.SetMatrix({2, 0, 0, 0, 2, 0, 8, 0, 1});
         ACanvas.Fill().Color = White;
         ACanvas.FillText({0, 0, 8, 16}, "\xC3\xA9", false, 1, {}, ui::TTextAlign::Leading,
                          ui::TTextAlign::Leading);
         EXPECT_FALSE(Inked(ATarget, 0, 0, 7, 63));
         EXPECT_TRUE(Inked(ATarget, 8, 0, 23, 31));
         rtl::TOwned<ui::TBitmap> question(rtl::New<ui::TBitmap>(32, 64));
         question->Canvas()->Clear(Black);
         question->Canvas()->SetMatrix(ACanvas.Matrix());
         question->Canvas()->Fill().Color = White;
         question->Canvas()->FillText({0, 0, 8, 16}, "?", false, 1, {}, ui::TTextAlign::Leading,
                                      ui::TTextAlign::Leading);
         // Only the top 32 rows are compared: with the matrix above, the glyph cell ends at row
         // 31.
         for (int y = 0; y < 32; ++y)
           for (int x = 0; x < 32; ++x)
             ASSERT_EQ(vtest::BitmapPixel(ATarget, x, y), vtest::BitmapPixel(*question, x, y))
                 << x << "," << y;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a new target, so ink from one case cannot reach another.
    rtl::TOwned<ui::TBitmap> target(rtl::New<ui::TBitmap>(c.Width, c.Height));
    ui::TCanvas& canvas = *target->Canvas();
    canvas.Clear(Black);
    c.Check(canvas, *target);
  }
}

TEST(Canvas, ScenesNestAndTheMaxBitmapSizeIsSettable) {
  rtl::TOwned<ui::TBitmap> target(rtl::New<ui::TBitmap>(2, 2));
  ui::TCanvas& canvas = *target->Canvas();
  EXPECT_TRUE(canvas.BeginScene());
  EXPECT_TRUE(canvas.BeginScene());
  // Each BeginScene adds one to the count.
  EXPECT_EQ(canvas.BeginSceneCount(), 2);
  EXPECT_TRUE(target->IsCanvasInScene());
  canvas.EndScene();
  canvas.EndScene();
  // This third EndScene has no matching BeginScene, and the count stays at 0 rather than going
  // below it.
  canvas.EndScene();
  EXPECT_EQ(canvas.BeginSceneCount(), 0);

  // The attribute applies to every canvas, so the test restores 8192 for the tests that follow.
  EXPECT_EQ(TCanvas::GetAttribute(ui::TCanvasAttribute::MaxBitmapSize), 8192);
  TCanvas::SetAttribute(ui::TCanvasAttribute::MaxBitmapSize, 64);
  EXPECT_EQ(TCanvas::GetAttribute(ui::TCanvasAttribute::MaxBitmapSize), 64);
  TCanvas::SetAttribute(ui::TCanvasAttribute::MaxBitmapSize, 8192);

  // An empty target draws nothing, and does not fail.
  rtl::TOwned<ui::TBitmap> empty(rtl::New<ui::TBitmap>());
  // Clearing and drawing text on a bitmap with no pixels must return without raising.
  empty->Canvas()->Clear(0xFFFFFFFF);
  empty->Canvas()->FillText({0, 0, 8, 16}, "x", true, 1, {}, ui::TTextAlign::Leading);
}

} // namespace

namespace {

// AFrame drawn 1:1 onto a canvas cleared to transparent black: what a fused copy must give.
std::unique_ptr<ui::TBitmap> DrawnOnClearCanvas(const ui::TBitmap& AFrame) {
  const int width = AFrame.Width(), height = AFrame.Height();
  auto drawn = std::make_unique<ui::TBitmap>(width, height);
  // A failed BeginScene yields null, which the callers stop on with ASSERT_TRUE.
  if (!drawn->Canvas()->BeginScene())
    return nullptr;
  // Clearing to 0 gives transparent black, the base a fused copy assumes.
  drawn->Canvas()->Clear(0);
  drawn->Canvas()->DrawBitmap(AFrame, {0, 0, float(width), float(height)}, {0, 0, float(width), float(height)}, 1);
  drawn->Canvas()->EndScene();
  return drawn;
}

// The one-pass copy the screenshot takes equals clearing to transparent and drawing 1:1, bit for
// bit, on pixels of alpha 0, 1, 128, 254 and 255 with colours that straight alpha may not keep.
TEST(CanvasFusedCopy, EqualsClearThenDrawBitForBit) {
  // The colours pair alphas 0, 1, 128, 254, 255 and 0x7F with colour bytes that blending may not
  // keep. (x + 3y) % 10 shifts each row by 3, so every row meets all ten colours.
  const rtl::TAlphaColor colours[] = {0x00FFFFFF, 0x00123456, 0x01FF8040, 0x80FF0000, 0x80010203,
                                      0x80FFFFFF, 0xFE7F7F7F, 0xFF336699, 0xFF000000, 0x7F808080};
  const int width = 10, height = 7;
  ui::TBitmap frame(width, height);
  ui::TBitmapData data;
  ASSERT_TRUE(frame.Map(ui::TMapAccess::Write, data));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      data.SetPixel(x, y, colours[(x + 3 * y) % 10]);
  frame.Unmap(data);

  const std::unique_ptr<ui::TBitmap> drawn = DrawnOnClearCanvas(frame);
  ASSERT_TRUE(drawn);

  // The target starts at 3 x 3 to show that AssignOverTransparent takes the frame's size and the
  // given scale, not the size the target had before.
  ui::TBitmap fused(3, 3);
  fused.AssignOverTransparent(frame, 2);
  ASSERT_EQ(fused.Width(), width);
  ASSERT_EQ(fused.Height(), height);
  EXPECT_EQ(fused.BitmapScale(), 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      EXPECT_EQ(vtest::BitmapPixel(fused, x, y), vtest::BitmapPixel(*drawn, x, y)) << x << ", " << y;
  // Transparent pixels lose their colour, as a blend onto transparent leaves them.
  EXPECT_EQ(vtest::BitmapPixel(fused, 0, 0), 0u);
}

// The copy goes in blocks of 16 pixels with a pixel-wise tail. Each row of a 37-pixel frame holds
// opaque pixels of distinct colours (every blue byte 255) and non-opaque ones at a block's first
// or last pixel, at a block's edges, in the tail or nowhere. Only a pixel of alpha 0 comes out
// changed (transparent black), so those rows catch a block copied whole that should not be.
TEST(CanvasFusedCopy, BlocksAndTailEqualClearThenDraw) {
  struct TRowCase {
    std::vector<int> Translucent;
    rtl::TAlphaColor Colour;
  };
  // 37 pixels make two blocks (0-15, 16-31) and a 5-pixel tail (32-36). Row 0 is all opaque.
  // Alpha-0 pixels sit at a block's first pixel, a block's last pixel, across a block edge, across
  // the edge into the tail and within the tail, and at the last pixel alone. Row 6 uses alpha
  // 0x80, which must survive unchanged.
  const TRowCase rows[] = {{{}, 0},
                           {{0}, 0x00FFFFFF},
                           {{15}, 0x00FFFFFF},
                           {{15, 16}, 0x0000FF00},
                           {{31, 32, 36}, 0x00123456},
                           {{36}, 0x00FFFFFF},
                           {{3, 20, 33}, 0x80FF0000}};
  const int width = 37, height = int(std::size(rows));
  ui::TBitmap frame(width, height);
  ui::TBitmapData data;
  ASSERT_TRUE(frame.Map(ui::TMapAccess::Write, data));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      data.SetPixel(x, y, 0xFF0000FFu | rtl::TAlphaColor(x * 0x0305 + y * 0x0B00) << 8);
    for (int x : rows[y].Translucent)
      data.SetPixel(x, y, rows[y].Colour);
  }
  frame.Unmap(data);

  const std::unique_ptr<ui::TBitmap> drawn = DrawnOnClearCanvas(frame);
  ASSERT_TRUE(drawn);

  ui::TBitmap fused;
  // A scale of 1, since this test checks only pixels.
  fused.AssignOverTransparent(frame, 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      EXPECT_EQ(vtest::BitmapPixel(fused, x, y), vtest::BitmapPixel(*drawn, x, y)) << x << ", " << y;
}

} // namespace
