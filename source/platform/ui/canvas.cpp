/*
 * Draws in software onto the canvas's target bitmap. Each drawing call maps the target through
 * TTargetPixels, turns its rectangle into device pixels with ToDevice, and picks the pixels whose
 * centres fall inside with PixelSpan. It then composes premultiplied colour source-over onto
 * straight BGRA bytes with BlendPixel. Text is laid out as ASCII lines in fixed cells and drawn
 * from glyph bitmaps. The lock and the maximum bitmap size are each one process-wide value shared
 * by every canvas, and DrawRowOverTransparent composes whole rows onto transparent black apart
 * from any canvas.
 */
#include "ui/canvas.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "rtl/scope_exit.h"
#include "rtl/sync.h"
#include "rtl/utf8.h"
#include "ui/bitmap.h"

namespace ui {

RTL_DEFINE_CLASS(TCanvas, "ui.Canvas")

namespace {

// One lock for every canvas, kept in a function-local static so it exists before first use; Lock
// on any canvas therefore excludes drawing guarded through all the others.
rtl::TReentrantLock& GlobalCanvasLock() {
  static rtl::TReentrantLock lock;
  return lock;
}

// The single value behind GetAttribute and SetAttribute for every attribute and every canvas; it
// starts at 8192 and SetAttribute stores any value without a range check.
int& MaxBitmapSize() {
  static int size = 8192;
  return size;
}

// A premultiplied colour in 0..1.
struct TPremultiplied {
  // Fields run B, G, R, A like the bytes of a target pixel, and B, G and R are already multiplied
  // by A.
  float B = 0, G = 0, R = 0, A = 0;
};

// AColor packs B in bits 0..7, G in 8..15, R in 16..23 and A in 24..31; the opacity, clamped to
// 0..1, scales alpha before the premultiply. Example: 0x80FF0000 at opacity 0.5 gives A = 128/255
// * 0.5 ≈ 0.251, R ≈ 0.251, G = B = 0.
TPremultiplied FromColor(rtl::TAlphaColor AColor, float AOpacity) {
  const float a = static_cast<float>(AColor >> 24) / 255.0f * std::clamp(AOpacity, 0.0f, 1.0f);
  return {static_cast<float>(AColor & 0xFF) / 255.0f * a,
          static_cast<float>((AColor >> 8) & 0xFF) / 255.0f * a,
          static_cast<float>((AColor >> 16) & 0xFF) / 255.0f * a, a};
}

// A pixel with alpha 0 becomes all zeros, whatever its colour bytes hold.
TPremultiplied FromPixel(const uint8_t* APixel) {
  const float a = APixel[3] / 255.0f;
  return {APixel[0] / 255.0f * a, APixel[1] / 255.0f * a, APixel[2] / 255.0f * a, a};
}

// Rounds to nearest after clamping, so float error just past 0 or 1 cannot wrap; 0.5 gives
// lround(127.5) = 128.
uint8_t ToByte(float AValue) {
  return static_cast<uint8_t>(std::lround(std::clamp(AValue, 0.0f, 1.0f) * 255.0f));
}

// Source-over of a premultiplied source onto a straight BGRA pixel.
void BlendPixel(uint8_t* APixel, const TPremultiplied& ASource) {
  // A fully transparent source leaves the pixel as it is, and this keeps the division below away
  // from zero.
  if (ASource.A <= 0)
    return;
  const TPremultiplied dest = FromPixel(APixel);
  const float keep = 1.0f - ASource.A;
  // Example: half-opaque red (R = A = 0.5) over opaque blue gives keep = 0.5 and a = 1, so R = 0.5
  // and B = 0.5, stored as bytes B 128, G 0, R 128, A 255.
  const float a = ASource.A + dest.A * keep;
  if (a <= 0) {
    std::memset(APixel, 0, 4);
    return;
  }
  // Dividing by the result alpha turns the premultiplied sums back into straight colour for
  // storage.
  APixel[0] = ToByte((ASource.B + dest.B * keep) / a);
  APixel[1] = ToByte((ASource.G + dest.G * keep) / a);
  APixel[2] = ToByte((ASource.R + dest.R * keep) / a);
  APixel[3] = ToByte(a);
}

// The pixels whose centres lie in [ALow, AHigh), clipped to [0, ALimit).
struct TSpan {
  // Last is inclusive, so a span with Last below First is empty and the callers' loops run zero
  // times; the default span is empty.
  int First = 0, Last = -1; // inclusive
};

// Pixel i has its centre at i + 0.5, so it counts when ALow <= i + 0.5 < AHigh, which gives First
// = ceil(ALow - 0.5) and Last = ceil(AHigh - 0.5) - 1. Example: [0.6, 2.5) gives First 1 and Last
// 1, since pixel 2's centre 2.5 is not below 2.5.
TSpan PixelSpan(float ALow, float AHigh, int ALimit) {
  TSpan span;
  span.First = std::max(0, static_cast<int>(std::ceil(ALow - 0.5f)));
  span.Last = std::min(ALimit - 1, static_cast<int>(std::ceil(AHigh - 0.5f)) - 1);
  return span;
}

// A mapped target; empty when the canvas has none.
class TTargetPixels {
public:
  // A null bitmap or a failed Map leaves FBitmap null, so Valid is false and the destructor skips
  // Unmap; a successful Map is unmapped exactly once.
  explicit TTargetPixels(TBitmap* ABitmap) : FBitmap(ABitmap) {
    if (FBitmap && !FBitmap->Map(TMapAccess::ReadWrite, FData))
      FBitmap = nullptr;
  }
  ~TTargetPixels() {
    if (FBitmap)
      FBitmap->Unmap(FData);
  }
  // Copying is deleted so no second object can unmap the same data.
  TTargetPixels(const TTargetPixels&) = delete;
  TTargetPixels& operator=(const TTargetPixels&) = delete;

  bool Valid() const { return FBitmap != nullptr; }
  int Width() const { return FData.Width; }
  int Height() const { return FData.Height; }
  // No bounds check: callers pass coordinates from spans clipped to Width and Height. Pitch is the
  // byte stride of a row, and the row product is widened to ptrdiff_t.
  uint8_t* At(int AX, int AY) const { return FData.Data + static_cast<ptrdiff_t>(AY) * FData.Pitch + AX * 4; }

private:
  TBitmap* FBitmap;
  TBitmapData FData;
};

// Lines of text with the built-in font, as characters that fit one cell each.
std::vector<std::string> LayoutLines(std::string_view AText, bool AWordWrap, size_t AMaxColumns) {
  // Converts to ASCII, then splits into paragraphs at each '\n'. A '\r' directly before '\n' is
  // dropped, while a lone '\r' stays as a character. Empty text yields one empty line, and without
  // wrapping the paragraphs are returned whatever their length.
  const std::string ascii = rtl::Utf8ToAscii(AText);
  std::vector<std::string> paragraphs(1);
  for (size_t i = 0; i < ascii.size(); ++i) {
    if (ascii[i] == '\r' && i + 1 < ascii.size() && ascii[i + 1] == '\n')
      continue;
    if (ascii[i] == '\n')
      paragraphs.emplace_back();
    else
      paragraphs.back() += ascii[i];
  }
  if (!AWordWrap)
    return paragraphs;
  std::vector<std::string> lines;
  for (const std::string& paragraph : paragraphs) {
    const size_t before = lines.size();
    std::string line;
    size_t pos = 0;
    // Each pass takes the text up to the next space and steps past it, so the loop ends once pos
    // passes the end. A run of spaces yields empty words, which are dropped: "ab  cd" gives "ab",
    // "" and "cd".
    while (pos <= paragraph.size()) {
      size_t end = paragraph.find(' ', pos);
      if (end == std::string::npos)
        end = paragraph.size();
      std::string word = paragraph.substr(pos, end - pos);
      pos = end + 1;
      // A word wider than a line is split over as many lines as it needs.
      while (word.size() > AMaxColumns) {
        // The open line is flushed first so the pieces start on lines of their own; with 4 columns
        // "abcdefghij" gives "abcd" and "efgh", and "ij" carries on as an ordinary word.
        if (!line.empty())
          lines.push_back(std::exchange(line, {}));
        lines.push_back(word.substr(0, AMaxColumns));
        word.erase(0, AMaxColumns);
      }
      if (word.empty())
        continue;
      // Words join with one space while they fit: with 5 columns "ab" and "cd" make "ab cd" (2 + 1
      // + 2 = 5). A word that does not fit flushes the line and starts the next one.
      if (line.empty())
        line = word;
      else if (line.size() + 1 + word.size() <= AMaxColumns)
        line += " " + word;
      else
        lines.push_back(std::exchange(line, word));
    }
    // Pushes the last open line, and an empty line for a paragraph that produced none (empty or
    // only spaces), so blank lines keep their height.
    if (!line.empty() || lines.size() == before)
      lines.push_back(line);
  }
  return lines;
}

float AlignOffset(TTextAlign AAlign, float ASpace) {
  // ASpace is the room left free by the text; leading takes none of it, centre half and trailing
  // all. A negative room, from text larger than the box, shifts the block up or left: centre with
  // -10 gives -5.
  switch (AAlign) {
  case TTextAlign::Leading:
    return 0;
  case TTextAlign::Center:
    return ASpace / 2;
  case TTextAlign::Trailing:
    return ASpace;
  }
  return 0;
}

} // namespace

// Lock, Unlock and TryLock act on the one shared lock, not on anything belonging to this canvas.
void TCanvas::Lock() {
  GlobalCanvasLock().Acquire();
}

void TCanvas::Unlock() {
  GlobalCanvasLock().Release();
}

bool TCanvas::TryLock() {
  return GlobalCanvasLock().TryAcquire();
}

bool TCanvas::BeginScene() {
  // Only counts nesting and always succeeds; EndScene never takes the count below zero, so an
  // unmatched EndScene is ignored. No drawing call here consults the count.
  ++FSceneCount;
  return true;
}

void TCanvas::EndScene() {
  if (FSceneCount > 0)
    --FSceneCount;
}

int32_t TCanvas::Width() const {
  return FTarget ? FTarget->Width() : 0;
}

int32_t TCanvas::Height() const {
  return FTarget ? FTarget->Height() : 0;
}

int TCanvas::GetAttribute(TCanvasAttribute) {
  // The attribute argument is ignored: every attribute reads and writes the shared maximum size.
  return MaxBitmapSize();
}

void TCanvas::SetAttribute(TCanvasAttribute, int AValue) {
  MaxBitmapSize() = AValue;
}

float TCanvas::DeviceScale() const {
  // Only m11's magnitude is used, so a canvas scaled differently in y strokes lines and sizes
  // glyphs at the x scale.
  return std::abs(FMatrix.m11);
}

rtl::TRectF TCanvas::ToDevice(const rtl::TRectF& ARect) const {
  // Applies only the scale (m11, m22) and translation (m31, m32) entries of FMatrix. Example: m11
  // = 2 and m31 = 10 map Left 1 and Right 3 to 12 and 16. A negative scale yields a reversed
  // rectangle, so the edges are swapped to keep Left <= Right.
  rtl::TRectF result{ARect.Left * FMatrix.m11 + FMatrix.m31, ARect.Top * FMatrix.m22 + FMatrix.m32,
                     ARect.Right * FMatrix.m11 + FMatrix.m31, ARect.Bottom * FMatrix.m22 + FMatrix.m32};
  if (result.Right < result.Left)
    std::swap(result.Left, result.Right);
  if (result.Bottom < result.Top)
    std::swap(result.Top, result.Bottom);
  return result;
}

void TCanvas::Clear(rtl::TAlphaColor AColor) {
  // Stores AColor's bytes without blending and ignores the matrix; on a little-endian machine the
  // 32-bit value's bytes come out B, G, R, A, matching the pixel layout.
  TTargetPixels pixels(FTarget);
  if (!pixels.Valid())
    return;
  for (int y = 0; y < pixels.Height(); ++y)
    for (int x = 0; x < pixels.Width(); ++x)
      std::memcpy(pixels.At(x, y), &AColor, 4);
}

void TCanvas::ClearRect(const rtl::TRectF& ARect, rtl::TAlphaColor AColor) {
  // Like Clear, but only for pixels whose centres lie in the mapped rectangle; it is still a plain
  // store, not a blend.
  TTargetPixels pixels(FTarget);
  if (!pixels.Valid())
    return;
  const rtl::TRectF rect = ToDevice(ARect);
  const TSpan xs = PixelSpan(rect.Left, rect.Right, pixels.Width());
  const TSpan ys = PixelSpan(rect.Top, rect.Bottom, pixels.Height());
  for (int y = ys.First; y <= ys.Last; ++y)
    for (int x = xs.First; x <= xs.Last; ++x)
      std::memcpy(pixels.At(x, y), &AColor, 4);
}

void TCanvas::FillDeviceRect(const rtl::TRectF& ADeviceRect, rtl::TAlphaColor AColor, float AOpacity) {
  // ADeviceRect is already in device pixels, so no ToDevice here; each pixel in the span is
  // blended with the same premultiplied colour.
  TTargetPixels pixels(FTarget);
  if (!pixels.Valid())
    return;
  const TPremultiplied source = FromColor(AColor, AOpacity);
  const TSpan xs = PixelSpan(ADeviceRect.Left, ADeviceRect.Right, pixels.Width());
  const TSpan ys = PixelSpan(ADeviceRect.Top, ADeviceRect.Bottom, pixels.Height());
  for (int y = ys.First; y <= ys.Last; ++y)
    for (int x = xs.First; x <= xs.Last; ++x)
      BlendPixel(pixels.At(x, y), source);
}

void TCanvas::FillRect(const rtl::TRectF& ARect, float AOpacity) {
  // Only a None brush is skipped; any other kind fills with the solid FFill.Color.
  if (FFill.Kind != TBrushKind::None)
    FillDeviceRect(ToDevice(ARect), FFill.Color, AOpacity);
}

void TCanvas::DrawBitmap(const TBitmap& ABitmap, const rtl::TRectF& ASrc, const rtl::TRectF& ADst,
                         float AOpacity, bool AHighSpeed) {
  // Map is called on a non-const bitmap, hence the cast; the source is mapped for reading only.
  auto& source = const_cast<TBitmap&>(ABitmap);
  TBitmapData src;
  if (ASrc.IsEmpty() || ADst.IsEmpty() || !source.Map(TMapAccess::Read, src))
    return;
  // The unmap is set up before the target is mapped, so the source is released on every later
  // return, including a failed target mapping.
  rtl::TScopeExit unmap([&source, &src] { source.Unmap(src); });
  TTargetPixels pixels(FTarget);
  if (!pixels.Valid())
    return;
  const rtl::TRectF dst = ToDevice(ADst);
  const TSpan xs = PixelSpan(dst.Left, dst.Right, pixels.Width());
  const TSpan ys = PixelSpan(dst.Top, dst.Bottom, pixels.Height());
  // The source pixels the draw may read.
  const int srcLeft = std::clamp(static_cast<int>(std::floor(ASrc.Left)), 0, src.Width - 1);
  const int srcTop = std::clamp(static_cast<int>(std::floor(ASrc.Top)), 0, src.Height - 1);
  // The clamps keep every read inside the source even when ASrc reaches past it, repeating the
  // edge pixels. Example: a 10-pixel-wide source with ASrc from -2 to 12.5 gives srcLeft 0 and
  // srcRight 9.
  const int srcRight = std::clamp(static_cast<int>(std::ceil(ASrc.Right)) - 1, srcLeft, src.Width - 1);
  const int srcBottom = std::clamp(static_cast<int>(std::ceil(ASrc.Bottom)) - 1, srcTop, src.Height - 1);
  // Source pixels per device pixel: a 100-wide source drawn 200 device pixels wide gives 0.5.
  const float stepX = ASrc.Width() / dst.Width();
  const float stepY = ASrc.Height() / dst.Height();
  const float opacity = std::clamp(AOpacity, 0.0f, 1.0f);
  auto sourceAt = [&](int AX, int AY) {
    return FromPixel(src.Data + static_cast<ptrdiff_t>(AY) * src.Pitch + AX * 4);
  };

  // A draw that maps pixels 1:1 onto whole pixels samples each source pixel exactly once, with
  // nearest and bilinear alike: the viewport's blit every frame. Opaque rows are copied.
  const bool whole = stepX == 1 && stepY == 1 && ASrc.Left == std::floor(ASrc.Left) &&
                     ASrc.Top == std::floor(ASrc.Top) && dst.Left == std::floor(dst.Left) &&
                     dst.Top == std::floor(dst.Top);
  if (whole) {
    for (int y = ys.First; y <= ys.Last; ++y) {
      // Rows are clamped to the readable range. The column sx is kept unclamped so that a pixel
      // outside the source can be told apart and sent down the blend path with the clamped edge
      // pixel.
      const int sy =
          std::clamp(static_cast<int>(ASrc.Top) + y - static_cast<int>(dst.Top), srcTop, srcBottom);
      for (int x = xs.First; x <= xs.Last;) {
        const int sx = static_cast<int>(ASrc.Left) + x - static_cast<int>(dst.Left);
        const uint8_t* from =
            src.Data + static_cast<ptrdiff_t>(sy) * src.Pitch + std::clamp(sx, srcLeft, srcRight) * 4;
        if (opacity >= 1.0f && from[3] == 255 && sx >= srcLeft && sx <= srcRight) {
          // The run of opaque source pixels from here.
          int run = 1;
          // The run grows while the target column stays in the span, the source column stays at or
          // before srcRight and the alpha byte stays 255.
          while (x + run <= xs.Last && sx + run <= srcRight && from[run * 4 + 3] == 255)
            ++run;
          std::memmove(pixels.At(x, y), from, static_cast<size_t>(run) * 4); // the source may be the target
          x += run;
          continue;
        }
        // Partly transparent or out-of-range pixels, and every pixel drawn at an opacity below 1,
        // are blended with each premultiplied channel scaled by the opacity.
        const TPremultiplied color = FromPixel(from);
        BlendPixel(pixels.At(x, y),
                   {color.B * opacity, color.G * opacity, color.R * opacity, color.A * opacity});
        ++x;
      }
    }
    return;
  }
  for (int y = ys.First; y <= ys.Last; ++y) {
    // Each device pixel centre maps back into the source. Example: ASrc.Left and dst.Left 0 with
    // stepX 0.5 take x = 3 to u = 3.5 * 0.5 = 1.75.
    const float v = ASrc.Top + (y + 0.5f - dst.Top) * stepY;
    for (int x = xs.First; x <= xs.Last; ++x) {
      const float u = ASrc.Left + (x + 0.5f - dst.Left) * stepX;
      TPremultiplied color;
      if (AHighSpeed) {
        // Nearest sampling: u = 1.75 reads column 1.
        color = sourceAt(std::clamp(static_cast<int>(std::floor(u)), srcLeft, srcRight),
                         std::clamp(static_cast<int>(std::floor(v)), srcTop, srcBottom));
      } else {
        // Subtracting 0.5 puts source pixel centres on whole numbers: u = 1.75 gives fx = 1.25, x0
        // = 1, x1 = 2 and tx = 0.25, so 75% of column 1 and 25% of column 2. Clamping fx and
        // capping x1 and y1 repeat the edge pixels instead of reading past them.
        const float fx = std::clamp(u - 0.5f, static_cast<float>(srcLeft), static_cast<float>(srcRight));
        const float fy = std::clamp(v - 0.5f, static_cast<float>(srcTop), static_cast<float>(srcBottom));
        const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        const int x1 = std::min(x0 + 1, srcRight), y1 = std::min(y0 + 1, srcBottom);
        const float tx = fx - x0, ty = fy - y0;
        const TPremultiplied c00 = sourceAt(x0, y0), c10 = sourceAt(x1, y0);
        const TPremultiplied c01 = sourceAt(x0, y1), c11 = sourceAt(x1, y1);
        // The mix works on premultiplied values, so a transparent neighbour adds no colour of its
        // own.
        auto mix = [&](float a00, float a10, float a01, float a11) {
          return (a00 * (1 - tx) + a10 * tx) * (1 - ty) + (a01 * (1 - tx) + a11 * tx) * ty;
        };
        color = {mix(c00.B, c10.B, c01.B, c11.B), mix(c00.G, c10.G, c01.G, c11.G),
                 mix(c00.R, c10.R, c01.R, c11.R), mix(c00.A, c10.A, c01.A, c11.A)};
      }
      uint8_t* pixel = pixels.At(x, y);
      if (opacity >= 1.0f && color.A >= 1.0f) {
        // Opaque: store exactly, so a 1:1 draw is a copy.
        pixel[0] = ToByte(color.B);
        pixel[1] = ToByte(color.G);
        pixel[2] = ToByte(color.R);
        pixel[3] = 255;
        continue;
      }
      BlendPixel(pixel, {color.B * opacity, color.G * opacity, color.R * opacity, color.A * opacity});
    }
  }
}

void TCanvas::DrawRect(const rtl::TRectF& ARect, float, float, const TCorners&, float AOpacity) {
  // The two unnamed floats and the corners are ignored, so corners are always square. The stroke
  // straddles each edge, half its device width inside and half outside. Example: device edges 10
  // and 20, thickness 2 and scale 1 give outer 9..21 and inner 11..19, painting columns 9, 10, 19
  // and 20. A stroke wider than the rectangle inverts the inner one, so the whole outer rectangle
  // fills.
  if (FStroke.Kind == TBrushKind::None)
    return;
  TTargetPixels pixels(FTarget);
  if (!pixels.Valid())
    return;
  const rtl::TRectF rect = ToDevice(ARect);
  const float half = FStroke.Thickness * DeviceScale() / 2;
  const rtl::TRectF outer{rect.Left - half, rect.Top - half, rect.Right + half, rect.Bottom + half};
  const rtl::TRectF inner{rect.Left + half, rect.Top + half, rect.Right - half, rect.Bottom - half};
  const TPremultiplied source = FromColor(FStroke.Color, AOpacity);
  const TSpan xs = PixelSpan(outer.Left, outer.Right, pixels.Width());
  const TSpan ys = PixelSpan(outer.Top, outer.Bottom, pixels.Height());
  for (int y = ys.First; y <= ys.Last; ++y)
    for (int x = xs.First; x <= xs.Last; ++x) {
      const float cx = x + 0.5f, cy = y + 0.5f;
      const bool insideInner = cx >= inner.Left && cx < inner.Right && cy >= inner.Top && cy < inner.Bottom;
      if (!insideInner)
        BlendPixel(pixels.At(x, y), source);
    }
}

// Uses AColor rather than FStroke and ignores the two floats and the corners. Edges are rounded to
// whole pixels, and the border is walked clockwise from the top-left: top row, right column down,
// bottom row leftwards, left column upwards. step counts every border pixel, including those off
// the target, so the pattern stays anchored at the corner; steps 0..2 draw and 3..5 skip.
void TCanvas::DrawDashRect(const rtl::TRectF& ARect, float, float, const TCorners&, float AOpacity,
                           rtl::TAlphaColor AColor) {
  TTargetPixels pixels(FTarget);
  if (!pixels.Valid())
    return;
  // The border pixels of the rectangle, walked once around; dashes of 3 pixels with gaps of 3.
  const rtl::TRectF rect = ToDevice(ARect);
  const int left = static_cast<int>(std::lround(rect.Left)), top = static_cast<int>(std::lround(rect.Top));
  const int right = static_cast<int>(std::lround(rect.Right)) - 1;
  const int bottom = static_cast<int>(std::lround(rect.Bottom)) - 1;
  if (right < left || bottom < top)
    return;
  const TPremultiplied source = FromColor(AColor, AOpacity);
  constexpr int DashLength = 3;
  int step = 0;
  auto plot = [&](int AX, int AY) {
    if ((step++ / DashLength) % 2 == 0 && AX >= 0 && AY >= 0 && AX < pixels.Width() && AY < pixels.Height())
      BlendPixel(pixels.At(AX, AY), source);
  };
  for (int x = left; x <= right; ++x)
    plot(x, top);
  for (int y = top + 1; y <= bottom; ++y)
    plot(right, y);
  // These checks stop a one-pixel-high or one-pixel-wide rectangle from visiting its pixels a
  // second time.
  if (bottom > top)
    for (int x = right - 1; x >= left; --x)
      plot(x, bottom);
  if (right > left)
    for (int y = bottom - 1; y > top; --y)
      plot(left, y);
}

void TCanvas::FillText(const rtl::TRectF& ARect, std::string_view AText, bool AWordWrap, float AOpacity,
                       const TFillTextFlags&, TTextAlign AHAlign, TTextAlign AVAlign) {
  if (FFill.Kind == TBrushKind::None)
    return;
  TTargetPixels pixels(FTarget);
  if (!pixels.Valid())
    return;
  // Columns come from the logical width in glyph cells, at least 1 so wrapping always makes
  // progress. Layout and alignment work in logical units. Each cell is then mapped to device
  // pixels and clipped to the mapped ARect, so text overflowing the box is cut off. The flags
  // argument is ignored.
  const int columns = static_cast<int>(std::floor(ARect.Width() / GlyphWidth));
  const std::vector<std::string> lines =
      LayoutLines(AText, AWordWrap, static_cast<size_t>(std::max(columns, 1)));
  const TPremultiplied source = FromColor(FFill.Color, AOpacity);
  const rtl::TRectF clip = ToDevice(ARect);
  const float scale = DeviceScale();
  // The row and column lookups below divide by the scale.
  if (scale <= 0)
    return;
  const float blockHeight = static_cast<float>(lines.size()) * GlyphHeight;
  float top = ARect.Top + AlignOffset(AVAlign, ARect.Height() - blockHeight);
  for (const std::string& line : lines) {
    float left =
        ARect.Left + AlignOffset(AHAlign, ARect.Width() - static_cast<float>(line.size()) * GlyphWidth);
    for (char character : line) {
      const rtl::TRectF cell = ToDevice({left, top, left + GlyphWidth, top + GlyphHeight});
      const uint8_t* rows = GlyphRows(character);
      const TSpan xs =
          PixelSpan(std::max(cell.Left, clip.Left), std::min(cell.Right, clip.Right), pixels.Width());
      const TSpan ys =
          PixelSpan(std::max(cell.Top, clip.Top), std::min(cell.Bottom, clip.Bottom), pixels.Height());
      for (int y = ys.First; y <= ys.Last; ++y) {
        // The glyph row under the pixel centre: at scale 2, a centre 5 device pixels below the
        // cell top gives 5 / 2 = 2.5, so row 2. The clamp keeps rounding at the cell edges inside
        // the glyph.
        const int row = std::clamp(static_cast<int>((y + 0.5f - cell.Top) / scale), 0, GlyphHeight - 1);
        for (int x = xs.First; x <= xs.Last; ++x) {
          const int column = std::clamp(static_cast<int>((x + 0.5f - cell.Left) / scale), 0, GlyphWidth - 1);
          // Each glyph row is a byte with column 0 in the top bit.
          if (rows[row] & (0x80 >> column))
            BlendPixel(pixels.At(x, y), source);
        }
      }
      left += GlyphWidth;
    }
    top += GlyphHeight;
  }
}

namespace {

// A non-opaque pixel drawn onto transparent black.
void DrawPixelOverTransparent(uint8_t* ADest, const uint8_t* ASource) {
  // Composing onto transparent black gives back the source colour up to rounding through the
  // premultiply. A source with alpha 0 leaves four zero bytes rather than its own colour bytes.
  std::memset(ADest, 0, 4);
  BlendPixel(ADest, FromPixel(ASource));
}

} // namespace

// The row goes in blocks of 16 pixels: the alpha bytes of a block are ANDed together (a loop the
// compiler vectorises) and an opaque block is one 64-byte copy. Scanning pixel by pixel for the
// end of each opaque run and then copying the run read every row twice, and took twice as long as
// reading the frame back from the GPU.
void DrawRowOverTransparent(uint8_t* ADest, const uint8_t* ASource, int32_t AWidth) {
  constexpr int32_t Block = 16;
  // Selects the alpha byte, offset 3 of each pixel, within the 32-bit value for the machine's byte
  // order; the AND over a block equals the mask only when all sixteen alpha bytes are 255.
  constexpr uint32_t Alpha = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
  int32_t x = 0;
  for (; x + Block <= AWidth; x += Block) {
    const uint8_t* from = ASource + size_t(x) * 4;
    uint8_t* to = ADest + size_t(x) * 4;
    uint32_t block[Block];
    // Copying into a local array reads the bytes as 32-bit words without any alignment or aliasing
    // requirement on ASource.
    std::memcpy(block, from, sizeof block);
    uint32_t all = Alpha;
    for (uint32_t pixel : block)
      all &= pixel;
    if (all == Alpha) {
      std::memcpy(to, block, sizeof block);
      continue;
    }
    // A mixed block goes pixel by pixel: opaque pixels are copied and the rest composed onto
    // transparent black.
    for (int32_t i = 0; i < Block; ++i)
      if (from[size_t(i) * 4 + 3] == 255)
        std::memcpy(to + size_t(i) * 4, from + size_t(i) * 4, 4);
      else
        DrawPixelOverTransparent(to + size_t(i) * 4, from + size_t(i) * 4);
  }
  // The width % 16 pixels left over, 8 for a width of 40, take the same per-pixel rule; a width of
  // zero or less writes nothing.
  for (; x < AWidth; ++x)
    if (ASource[size_t(x) * 4 + 3] == 255)
      std::memcpy(ADest + size_t(x) * 4, ASource + size_t(x) * 4, 4);
    else
      DrawPixelOverTransparent(ADest + size_t(x) * 4, ASource + size_t(x) * 4);
}

} // namespace ui
