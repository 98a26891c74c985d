/*
 * A scene keeps a bitmap of client size times scale and stays registered with the application as a
 * paintable from AfterConstruction to BeforeDestruction. AddUpdateRect collects dirty rectangles
 * clipped to the client area. PaintRects clears them to the fill colour and repaints each visible
 * child control that overlaps one. Once a paint has covered the whole client area, a rectangle
 * that one child's last paint still wholly covers is dropped. Resizing or rescaling rebuilds the
 * bitmap and clears that state.
 */
#include "ui/scene.h"

#include <algorithm>
#include <cmath>

#include "rtl/exceptions.h"
#include "rtl/messaging.h"
#include "rtl/scope_exit.h"
#include "ui/controls.h"
#include "ui/messages.h"

namespace ui {

RTL_DEFINE_CLASS(TCustomScene, "ui.Scene")

namespace {

bool Intersects(const rtl::TRectF& A, const rtl::TRectF& B) {
  // Strict comparisons: rectangles that only share an edge do not intersect.
  return A.Left < B.Right && B.Left < A.Right && A.Top < B.Bottom && B.Top < A.Bottom;
}

// With no overlap the result is empty or inverted, which IsEmpty and the equality tests rely on.
rtl::TRectF Intersection(const rtl::TRectF& A, const rtl::TRectF& B) {
  return {std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
          std::min(A.Bottom, B.Bottom)};
}

} // namespace

TCustomScene::TCustomScene(rtl::TComponent* AOwner) : TFmxObject(AOwner), FBitmap(rtl::New<TBitmap>()) {}

void TCustomScene::AfterConstruction() {
  inherited::AfterConstruction();
  Application().AddPaintable(this);
}

void TCustomScene::BeforeDestruction() {
  Application().RemovePaintable(this);
  inherited::BeforeDestruction();
}

void TCustomScene::SetSize(float AWidth, float AHeight) {
  if (AWidth < 0 || AHeight < 0)
    throw rtl::EArgumentOutOfRangeException("A scene's size cannot be negative");
  // An unchanged size skips the bitmap rebuild, realignment and repaint.
  if (rtl::TSizeF{AWidth, AHeight} == FClientSize)
    return;
  FClientSize = {AWidth, AHeight};
  ResizeBitmap();
  Realign();
  Invalidate();
}

void TCustomScene::SetSceneScale(float AValue) {
  // The negated test also rejects NaN.
  if (!(AValue > 0))
    throw rtl::EArgumentOutOfRangeException("A scene's scale must be positive");
  if (AValue == FScale)
    return;
  FScale = AValue;
  ResizeBitmap();
  Invalidate();
  rtl::TMessageManager::DefaultManager().SendMessage(this, rtl::New<TScaleChangedMessage>(FScale));
}

void TCustomScene::ResizeBitmap() {
  // For example, width 101 at scale 1.5 is 151.5, which std::lround rounds to 152 pixels.
  FBitmap->SetSize(static_cast<int32_t>(std::lround(FClientSize.Width * FScale)),
                   static_cast<int32_t>(std::lround(FClientSize.Height * FScale)));
  FBitmap->SetBitmapScale(FScale);
  // A resized bitmap no longer holds a full paint, so nothing may be skipped until one happens.
  FCanvasHoldsPaint = false;
}

void TCustomScene::Realign() {
  AlignControls(this, ClientRect());
}

void TCustomScene::AddUpdateRect(const rtl::TRectF& ARect) {
  // Rectangles arriving while the scene is being destroyed are dropped.
  if (ComponentState().Contains(rtl::TComponentStateItem::csDestroying))
    return;
  const rtl::TRectF rect = Intersection(ARect, ClientRect());
  if (rect.IsEmpty())
    return;
  FUpdateRects.push_back(rect);
}

void TCustomScene::PaintPendingRects() {
  PaintRects();
}

// Kept only when exactly one visible child overlaps the rectangle, contains it whole and reports
// that its last paint holds. With no child, the background still needs clearing, so the answer is
// false.
bool TCustomScene::RectKept(const rtl::TRectF& ARect) {
  TControl* holder = nullptr;
  for (TFmxObject* child : Children()) {
    auto* control = dynamic_cast<TControl*>(child);
    if (!control || !control->Visible())
      continue;
    const rtl::TRectF area = control->UpdateRect();
    if (!Intersects(ARect, area))
      continue;
    if (holder || !control->LastPaintHolds() || Intersection(ARect, area) != ARect)
      return false;
    holder = control;
  }
  return holder != nullptr;
}

bool TCustomScene::PaintRects() {
  // The two lists trade places, so neither allocates again in steady frames.
  FPaintingRects.swap(FUpdateRects);
  FUpdateRects.clear();
  // Skipping rectangles is only sound once the canvas has held a full paint.
  if (FCanvasHoldsPaint)
    std::erase_if(FPaintingRects, [this](const rtl::TRectF& ARect) { return RectKept(ARect); });
  const std::vector<rtl::TRectF>& rects = FPaintingRects;
  if (rects.empty())
    return false;
  TCanvas& canvas = *GetCanvas();
  if (!canvas.BeginScene())
    return false;
  rtl::TScopeExit end([&canvas] { canvas.EndScene(); });
  const rtl::TRectF client = ClientRect();
  // A rectangle covering the whole client area makes this paint a full one.
  if (std::ranges::any_of(rects,
                          [&](const rtl::TRectF& ARect) { return Intersection(ARect, client) == client; }))
    FCanvasHoldsPaint = true;
  canvas.SetMatrix({FScale, 0, 0, 0, FScale, 0, 0, 0, 1});
  for (const rtl::TRectF& rect : rects)
    canvas.ClearRect(rect, FFill.Color);
  for (TFmxObject* child : Children()) {
    auto* control = dynamic_cast<TControl*>(child);
    if (!control || !control->Visible())
      continue;
    const rtl::TRectF area = control->UpdateRect();
    if (std::none_of(rects.begin(), rects.end(),
                     [&](const rtl::TRectF& ARect) { return Intersects(ARect, area); }))
      continue;
    // Each control's matrix is the scene scale plus its position in pixels.
    control->PaintInternal(canvas, {FScale, 0, 0, 0, FScale, 0, control->Position()->X() * FScale,
                                    control->Position()->Y() * FScale, 1});
  }
  return true;
}

void TCustomScene::DoAddObject(TFmxObject* AObject) {
  inherited::DoAddObject(AObject);
  Realign();
  // Realigns first so the new control paints at its aligned place.
  if (auto* control = dynamic_cast<TControl*>(AObject))
    control->Repaint();
}

void TCustomScene::DoRemoveObject(TFmxObject* AObject) {
  // Queues the control's area before removal, while UpdateRect still describes where it was
  // painted.
  if (auto* control = dynamic_cast<TControl*>(AObject))
    AddUpdateRect(control->UpdateRect());
  inherited::DoRemoveObject(AObject);
}

} // namespace ui
