/*
 * Implements the property lists and behaviour of controls and of the persistents nested in them.
 * Changes to a TPosition or TBounds fire OnChange, which the TControl constructor wires so that
 * moving repaints, margins realign the parent, and padding realigns the children. Size changes
 * repaint the old and new areas, drop the cached update rectangles and re-place Client-aligned
 * children, which cascades down through AlignControls. Painting goes through PaintInternal, which
 * either paints directly with translated matrices or renders into a cached effect bitmap first.
 * Hit testing and drag-target search walk the children from last to first, against absolute
 * rectangles built by summing positions.
 */
#include "ui/controls.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "rtl/properties.h"
#include "rtl/scope_exit.h"
#include "ui/canvas.h"
#include "ui/effects.h"
#include "ui/scene.h"

namespace ui {

// Registers each class under "ui.Controls" together with its property-registration function.
RTL_DEFINE_CLASS(TPosition, "ui.Controls", &TPosition::RegisterProperties)
RTL_DEFINE_CLASS(TBounds, "ui.Controls", &TBounds::RegisterProperties)
RTL_DEFINE_CLASS(TControlSize, "ui.Controls", &TControlSize::RegisterProperties)
RTL_DEFINE_CLASS(TControl, "ui.Controls", &TControl::RegisterProperties)

void TControlSize::RegisterProperties(rtl::TPropertyList& AList) {
  // These three carry no default, while the control's own Width and Height are registered as not
  // stored.
  AList.Add("Width", &TControlSize::Width, &TControlSize::SetWidth);
  AList.Add("Height", &TControlSize::Height, &TControlSize::SetHeight);
  AList.Add("PlatformDefault", &TControlSize::PlatformDefault, &TControlSize::SetPlatformDefault);
}

// Holds no size of its own: it reads through FControl, which the owning TControl passes as itself.
float TControlSize::Width() const {
  return FControl->Width();
}

// Goes through TControl::SetSize, so a change triggers resize, realignment and repaint like any
// other size change.
void TControlSize::SetWidth(float AValue) {
  FControl->SetWidth(AValue);
}

float TControlSize::Height() const {
  return FControl->Height();
}

void TControlSize::SetHeight(float AValue) {
  FControl->SetHeight(AValue);
}

// Both axes are copied in one SetSize call, so the target control resizes and realigns once rather
// than twice.
void TControlSize::Assign(const rtl::TPersistent* ASource) {
  if (auto* source = dynamic_cast<const TControlSize*>(ASource)) {
    FControl->SetSize(source->Width(), source->Height());
    FPlatformDefault = source->FPlatformDefault;
    return;
  }
  inherited::Assign(ASource);
}

void TPosition::RegisterProperties(rtl::TPropertyList& AList) {
  // A scale's axes default to 1, a rotation centre's to 0.5: each is stored while it differs from
  // its own point's default.
  AList.Add("X", &TPosition::X, &TPosition::SetX).WithDefault(0.0f).Stored(&TPosition::IsXStored);
  AList.Add("Y", &TPosition::Y, &TPosition::SetY).WithDefault(0.0f).Stored(&TPosition::IsYStored);
  // Point is the combined value of X and Y, so it is not stored, which keeps the axes from being
  // written twice.
  AList.Add("Point", &TPosition::Point, &TPosition::SetPoint).Stored(false);
}

void TPosition::SetPoint(const rtl::TPointF& AValue) {
  // The equality check keeps OnChange quiet when nothing moved; SetX and SetY also pass through
  // here, so a one-axis change fires once.
  if (AValue == FPoint)
    return;
  // The point is stored before the event fires, so handlers such as TControl::PositionChanged
  // already see the new value.
  FPoint = AValue;
  OnChange(this);
}

void TPosition::Assign(const rtl::TPersistent* ASource) {
  if (auto* source = dynamic_cast<const TPosition*>(ASource)) {
    // Only the point is copied, not FDefault, so whether an axis is stored still depends on the
    // target's own default.
    SetPoint(source->FPoint);
    return;
  }
  inherited::Assign(ASource);
}

void TBounds::RegisterProperties(rtl::TPropertyList& AList) {
  AList.Add("Left", &TBounds::Left, &TBounds::SetLeft).WithDefault(0.0f);
  AList.Add("Top", &TBounds::Top, &TBounds::SetTop).WithDefault(0.0f);
  AList.Add("Right", &TBounds::Right, &TBounds::SetRight).WithDefault(0.0f);
  AList.Add("Bottom", &TBounds::Bottom, &TBounds::SetBottom).WithDefault(0.0f);
}

void TBounds::SetRect(const rtl::TRectF& AValue) {
  // As in TPosition::SetPoint, OnChange fires only on a real change, and the single-side setters
  // all route through here.
  if (AValue == FRect)
    return;
  FRect = AValue;
  OnChange(this);
}

// Example: ARect {0,0,100,50} with distances {10,5,10,5} gives {10,5,90,45}. Distances larger than
// the rectangle give an inverted result, which AlignControls clamps to zero size.
rtl::TRectF TBounds::PaddingRect(const rtl::TRectF& ARect) const {
  return {ARect.Left + FRect.Left, ARect.Top + FRect.Top, ARect.Right - FRect.Right,
          ARect.Bottom - FRect.Bottom};
}

void TBounds::Assign(const rtl::TPersistent* ASource) {
  if (auto* source = dynamic_cast<const TBounds*>(ASource)) {
    SetRect(source->FRect);
    return;
  }
  inherited::Assign(ASource);
}

// The points passed to RotationCenter (0.5, 0.5) and Scale (1, 1) also become their stored
// defaults. FControlSize gets this control to forward to.
TControl::TControl(rtl::TComponent* AOwner)
    : TFmxObject(AOwner), FPosition(rtl::New<TPosition>()), FMargins(rtl::New<TBounds>()),
      FPadding(rtl::New<TBounds>()), FRotationCenter(rtl::New<TPosition>(rtl::TPointF{0.5f, 0.5f})),
      FScale(rtl::New<TPosition>(rtl::TPointF{1, 1})),
      FControlSize(rtl::New<TControlSize>(this)) {
  // Only these three persistents notify the control; changes to RotationCenter and Scale reach no
  // handler here.
  FPosition->OnChange = TNotifyEvent(this, &TControl::PositionChanged);
  FMargins->OnChange = TNotifyEvent(this, &TControl::MarginsChanged);
  FPadding->OnChange = TNotifyEvent(this, &TControl::PaddingChanged);
}

void TControl::RegisterProperties(rtl::TPropertyList& AList) {
  AList.Add("Align", &TControl::Align, &TControl::SetAlign).WithDefault(TAlignLayout::None);
  AList.Add("Anchors", &TControl::Anchors, &TControl::SetAnchors)
      .WithDefault(TAnchors{TAnchorKind::akLeft, TAnchorKind::akTop});
  AList.Add("AutoCapture", &TControl::AutoCapture, &TControl::SetAutoCapture).WithDefault(false);
  AList.Add("ClipChildren", &TControl::ClipChildren, &TControl::SetClipChildren).WithDefault(false);
  AList.Add("ClipParent", &TControl::ClipParent, &TControl::SetClipParent).WithDefault(false);
  AList.Add("Cursor", &TControl::Cursor, &TControl::SetCursor).WithDefault(TCursor{0});
  AList.Add("DragMode", &TControl::DragMode, &TControl::SetDragMode).WithDefault(TDragMode::dmManual);
  AList.Add("EnableDragHighlight", &TControl::EnableDragHighlight, &TControl::SetEnableDragHighlight)
      .WithDefault(true);
  AList.Add("Enabled", &TControl::Enabled, &TControl::SetEnabled).WithDefault(true);
  // Position, Margins, Padding, RotationCenter, Scale and Size are nested persistents registered
  // with a getter only.
  AList.Add("Position", &TControl::Position);
  // The size is stored once, as "Size".
  AList.Add("Width", &TControl::Width, &TControl::SetWidth).WithDefault(0.0f).Stored(false);
  AList.Add("Height", &TControl::Height, &TControl::SetHeight).WithDefault(0.0f).Stored(false);
  AList.Add("Margins", &TControl::Margins);
  AList.Add("Padding", &TControl::Padding);
  AList.Add("RotationAngle", &TControl::RotationAngle, &TControl::SetRotationAngle).WithDefault(0.0f);
  AList.Add("RotationCenter", &TControl::RotationCenter);
  AList.Add("Scale", &TControl::Scale);
  AList.Add("Size", &TControl::ControlSize);
  AList.Add("ShowHint", &TControl::ShowHint, &TControl::SetShowHint).WithDefault(false);
  AList.Add("Visible", &TControl::Visible, &TControl::SetVisible).WithDefault(true);
  AList.Add("HitTest", &TControl::HitTest, &TControl::SetHitTest).WithDefault(true);
  AList.Add("Locked", &TControl::Locked, &TControl::SetLocked).WithDefault(false);
  AList.Add("Opacity", &TControl::Opacity, &TControl::SetOpacity).WithDefault(1.0f);
}

void TControl::SetSize(float AWidth, float AHeight) {
  // An exact float comparison: any difference, however small, runs the whole sequence below.
  if (AWidth == FWidth && AHeight == FHeight)
    return;
  // The area left behind needs painting too.
  Repaint();
  FWidth = AWidth;
  FHeight = AHeight;
  // The cached effect image was rendered at the old size, so it must be rebuilt at the next paint.
  FEffectsStale = true;
  // The cache is dropped after the new size is set and before the second Repaint, so that Repaint
  // covers the new area rather than the old one.
  RecalcUpdateRect();
  Resize();
  // Realign places Client children in the new client area; this control's own place in its parent
  // is not recomputed here.
  Realign();
  Repaint();
}

void TControl::SetAlign(TAlignLayout AValue) {
  if (AValue == FAlign)
    return;
  FAlign = AValue;
  // This acts only when the new value is Client. Switching away from Client leaves the position
  // and size as they were.
  RealignInParent();
}

void TControl::Realign() {
  // The client area is in this control's own coordinates, matching the children's positions.
  // Example: size 100x50 with padding 10 on each side gives {10,10,90,40}.
  AlignControls(this, FPadding->PaddingRect(LocalRect()));
}

void TControl::RealignInParent() {
  // Only a Client control needs its parent to re-place it; a parent that is neither a control nor
  // a scene is left alone.
  if (FAlign != TAlignLayout::Client || !Parent())
    return;
  if (auto* parent = dynamic_cast<TControl*>(Parent()))
    parent->Realign();
  else if (auto* scene = dynamic_cast<TCustomScene*>(Parent()))
    scene->Realign();
}

void TControl::DoAddObject(TFmxObject* AObject) {
  // The inherited call runs first, so the new child is already in Children() when AlignControls
  // walks them.
  inherited::DoAddObject(AObject);
  if (auto* control = dynamic_cast<TControl*>(AObject); control && control->Align() == TAlignLayout::Client)
    Realign();
}

void TControl::DoRemoveObject(TFmxObject* AObject) {
  // The effect is still a child at this point; the flag makes the next paint re-evaluate which
  // effect, if any, applies.
  if (dynamic_cast<TEffect*>(AObject))
    UpdateEffects();
  // The area the child leaves needs painting: its last update rectangle, on this control's scene.
  if (auto* control = dynamic_cast<TControl*>(AObject))
    if (IScene* scene = Scene())
      scene->AddUpdateRect(control->UpdateRect());
  inherited::DoRemoveObject(AObject);
}

void TControl::ParentChanged() {
  // A new parent changes the absolute position, so the cached rectangles of the whole subtree are
  // dropped before realigning and repainting in the new place.
  inherited::ParentChanged();
  RecalcUpdateRect();
  RealignInParent();
  Repaint();
}

void TControl::PositionChanged(rtl::TObject*) {
  // The first Repaint uses the still-cached rectangle of the old place, and the second uses the
  // rectangle recomputed for the new place. Descendants move too, which is why the cache is
  // dropped recursively.
  Repaint();
  RecalcUpdateRect();
  Repaint();
}

void TControl::MarginsChanged(rtl::TObject*) {
  RealignInParent();
}

// Every Client child gets the same rectangle, so several such children overlap exactly. Example:
// client {10,10,90,40} with child margins of 5 places the child at (15,15), size 70x20.
void AlignControls(TFmxObject* AParent, const rtl::TRectF& AClientRect) {
  for (TFmxObject* child : AParent->Children()) {
    auto* control = dynamic_cast<TControl*>(child);
    if (!control || control->Align() != TAlignLayout::Client)
      continue;
    const rtl::TRectF rect = control->Margins()->PaddingRect(AClientRect);
    // The position and size are set separately, each firing its own repaint, and SetSize then
    // realigns the child's own Client children, so the layout cascades down the tree.
    control->Position()->SetPoint({rect.Left, rect.Top});
    control->SetSize(std::max(rect.Width(), 0.0f), std::max(rect.Height(), 0.0f));
  }
}

// Repaint uses the update rectangle whatever the visibility, so hiding still clears the area the
// control covered.
void TControl::SetVisible(bool AValue) {
  if (AValue == FVisible)
    return;
  FVisible = AValue;
  Repaint();
}

void TControl::SetOpacity(float AValue) {
  if (AValue == FOpacity)
    return;
  FOpacity = AValue;
  Repaint();
}

bool TControl::ParentedVisible() const {
  // The walk passes through non-control ancestors such as a scene rather than stopping at them.
  for (const TFmxObject* object = this; object; object = object->Parent())
    if (auto* control = dynamic_cast<const TControl*>(object); control && !control->FVisible)
      return false;
  return true;
}

float TControl::AbsoluteOpacity() const {
  // Unlike ParentedVisible, the recursion stops at the first parent that is not a control.
  // Example: 0.5 inside a parent at 0.8 gives 0.4.
  auto* parent = dynamic_cast<const TControl*>(Parent());
  return parent ? FOpacity * parent->AbsoluteOpacity() : FOpacity;
}

rtl::TPointF TControl::LocalToAbsolute(rtl::TPointF APoint) const {
  // Only translations are summed; rotation and scale play no part. Example: (2,3) in a control at
  // (10,20) whose parent control is at (5,5) gives (17,28).
  for (const TFmxObject* object = this; object; object = object->Parent())
    if (auto* control = dynamic_cast<const TControl*>(object)) {
      APoint.X += control->FPosition->X();
      APoint.Y += control->FPosition->Y();
    }
  return APoint;
}

rtl::TPointF TControl::AbsoluteToLocal(rtl::TPointF APoint) const {
  // The inverse of LocalToAbsolute: it subtracts this control's absolute origin.
  const rtl::TPointF origin = LocalToAbsolute({0, 0});
  return {APoint.X - origin.X, APoint.Y - origin.Y};
}

rtl::TRectF TControl::AbsoluteRect() const {
  const rtl::TPointF origin = LocalToAbsolute({0, 0});
  return {origin.X, origin.Y, origin.X + FWidth, origin.Y + FHeight};
}

// Children are tried before the control's own bounds, so a child lying outside its parent can
// still be hit. An invisible control hides its whole subtree.
IControl* TControl::ObjectAtPoint(rtl::TPointF APoint) {
  if (!FVisible)
    return nullptr;
  // Going last to first matches the paint order, so the child drawn on top answers first.
  for (auto it = Children().rbegin(); it != Children().rend(); ++it)
    if (auto* child = dynamic_cast<IControl*>(*it); child && child->GetVisible())
      if (IControl* hit = child->ObjectAtPoint(APoint))
        return hit;
  const rtl::TRectF rect = AbsoluteRect();
  const bool inside =
      APoint.X >= rect.Left && APoint.X < rect.Right && APoint.Y >= rect.Top && APoint.Y < rect.Bottom;
  return inside && CheckHitTest(FHitTest) ? this : nullptr;
}

IControl* TControl::FindTarget(rtl::TPointF APoint, const TDragObject& AData) {
  if (!FVisible)
    return nullptr;
  for (auto it = Children().rbegin(); it != Children().rend(); ++it)
    if (auto* child = dynamic_cast<IControl*>(*it); child && child->GetVisible())
      if (IControl* target = child->FindTarget(APoint, AData))
        return target;
  const rtl::TRectF rect = AbsoluteRect();
  if (APoint.X < rect.Left || APoint.X >= rect.Right || APoint.Y < rect.Top || APoint.Y >= rect.Bottom)
    return nullptr;
  // The operation starts as None, so the control becomes the target only if a DragOver override or
  // the OnDragOver handler changes it.
  TDragOperation operation = TDragOperation::None;
  DragOver(AData, APoint, operation);
  return operation != TDragOperation::None ? this : nullptr;
}

void TControl::DragOver(const TDragObject& AData, const rtl::TPointF& APoint, TDragOperation& AOperation) {
  OnDragOver(this, AData, APoint, AOperation);
}

rtl::TRectF TControl::UpdateRect() {
  // Computed lazily on first use after RecalcUpdateRect, which is why this getter is not const.
  if (!FUpdateRectValid) {
    FUpdateRect = DoGetUpdateRect();
    FUpdateRectValid = true;
  }
  return FUpdateRect;
}

void TControl::RecalcUpdateRect() {
  FUpdateRectValid = false;
  // The recursion goes only through child controls; other children hold no cached rectangle.
  for (TFmxObject* child : Children())
    if (auto* control = dynamic_cast<TControl*>(child))
      control->RecalcUpdateRect();
}

IScene* TControl::Scene() const {
  // The search starts at the parent, so a control never returns itself as its scene.
  for (TFmxObject* object = Parent(); object; object = object->Parent())
    if (auto* scene = dynamic_cast<IScene*>(object))
      return scene;
  return nullptr;
}

TCanvas* TControl::Canvas() const {
  // During a paint this can be an effect bitmap's canvas rather than the scene's.
  if (FPaintingCanvas)
    return FPaintingCanvas;
  IScene* scene = Scene();
  return scene ? scene->GetCanvas() : nullptr;
}

void TControl::Repaint() {
  // Nothing is queued without a scene or while the component is being destroyed.
  if (IScene* scene = Scene(); scene && !ComponentState().Contains(rtl::TComponentStateItem::csDestroying))
    scene->AddUpdateRect(UpdateRect());
}

bool TControl::LastPaintHolds() const {
  // An OnPaint handler, an enabled effect or any visible child control means the pixels may
  // differ, so the last paint cannot be reused.
  if (OnPaint || ActiveEffect())
    return false;
  for (TFmxObject* child : Children())
    if (auto* control = dynamic_cast<TControl*>(child); control && control->Visible())
      return false;
  return PaintIsCurrent();
}

void TControl::InvalidateRect(const rtl::TRectF& ARect) {
  if (IScene* scene = Scene()) {
    // Only translation lies between local and absolute coordinates, so the width and height carry
    // over unchanged.
    const rtl::TPointF topLeft = LocalToAbsolute({ARect.Left, ARect.Top});
    scene->AddUpdateRect({topLeft.X, topLeft.Y, topLeft.X + ARect.Width(), topLeft.Y + ARect.Height()});
  }
}

void TControl::PaintInternal(TCanvas& ACanvas, const rtl::TMatrix& AMatrix) {
  if (TEffect* effect = ActiveEffect())
    PaintWithEffect(ACanvas, AMatrix, *effect);
  else
    PaintContent(ACanvas, AMatrix);
}

void TControl::PaintContent(TCanvas& ACanvas, const rtl::TMatrix& AMatrix) {
  // The previous canvas and matrix are swapped out here and put back by the scope guard even if
  // Paint or a handler throws; nested calls, as from PaintWithEffect, restore correctly.
  const rtl::TMatrix saved = ACanvas.Matrix();
  ACanvas.SetMatrix(AMatrix);
  TCanvas* const savedCanvas = std::exchange(FPaintingCanvas, &ACanvas);
  rtl::TScopeExit restore([this, savedCanvas, &saved] {
    FPaintingCanvas->SetMatrix(saved);
    FPaintingCanvas = savedCanvas;
  });
  // Paint runs first, then OnPaint, then the children, so the children draw on top.
  Paint();
  OnPaint(this, &ACanvas, LocalRect());
  for (TFmxObject* child : Children()) {
    auto* control = dynamic_cast<TControl*>(child);
    if (!control || !control->Visible())
      continue;
    rtl::TMatrix matrix = AMatrix;
    // Offsets are scaled only by the diagonal, which assumes a matrix without rotation or shear.
    // Example: scale 2 and a child at (10,5) adds (20,10).
    matrix.m31 += control->Position()->X() * AMatrix.m11;
    matrix.m32 += control->Position()->Y() * AMatrix.m22;
    control->PaintInternal(ACanvas, matrix);
  }
}

TEffect* TControl::ActiveEffect() const {
  // Only the first enabled effect child is applied; any others are ignored.
  for (TFmxObject* child : Children())
    if (auto* effect = dynamic_cast<TEffect*>(child); effect && effect->Enabled())
      return effect;
  return nullptr;
}

// The control and its children are painted at the canvas's scale into the effect bitmap, only
// when it is stale; the effect's output (or the bitmap itself, when the effect has none) is drawn
// 1:1 at the control's top-left with the control's opacity.
void TControl::PaintWithEffect(TCanvas& ACanvas, const rtl::TMatrix& AMatrix, TEffect& AEffect) {
  // Example: width 100.4 at scale 1.5 rounds to 151 pixels. A zero-sized result draws nothing and
  // leaves the stale flag as it was.
  const float scale = AMatrix.m11 > 0 ? AMatrix.m11 : 1;
  const int32_t width = std::max(0, int32_t(std::lround(FWidth * scale)));
  const int32_t height = std::max(0, int32_t(std::lround(FHeight * scale)));
  if (width == 0 || height == 0)
    return;
  // A changed scene scale also changes the pixel size, which forces a rebuild without the stale
  // flag.
  if (FEffectsStale || !FEffectBitmap || FEffectBitmap->Width() != width || FEffectBitmap->Height() != height) {
    if (!FEffectBitmap)
      FEffectBitmap = rtl::MakeOwned<TBitmap>();
    FEffectBitmap->SetSize(width, height);
    FEffectBitmap->Clear(0);
    FEffectBitmap->SetBitmapScale(scale);
    TCanvas& canvas = *FEffectBitmap->Canvas();
    // If BeginScene fails, the bitmap stays cleared and the effect still runs on it.
    if (canvas.BeginScene()) {
      rtl::TScopeExit end([&canvas] { canvas.EndScene(); });
      // A pure scale with no translation, so the control's top-left lands on the bitmap's origin.
      PaintContent(canvas, {scale, 0, 0, 0, scale, 0, 0, 0, 1});
    }
    // Stale until the effect ran: an effect that raises runs again at the next paint.
    TBitmap* output = AEffect.ProcessEffect(FEffectBitmap.get());
    if (!FEffectOutput)
      FEffectOutput = rtl::MakeOwned<TBitmap>();
    // A null effect output falls back to the unprocessed render.
    FEffectOutput->Assign(output ? output : FEffectBitmap.get());
    FEffectsStale = false;
  }
  const rtl::TMatrix saved = ACanvas.Matrix();
  ACanvas.SetMatrix(AMatrix);
  const float outWidth = float(FEffectOutput->Width()), outHeight = float(FEffectOutput->Height());
  // Dividing by the scale maps the pixels back to local units: 151 pixels at 1.5 cover about
  // 100.67. The control's own opacity is used here, not AbsoluteOpacity.
  ACanvas.DrawBitmap(*FEffectOutput, {0, 0, outWidth, outHeight}, {0, 0, outWidth / scale, outHeight / scale},
                     FOpacity);
  ACanvas.SetMatrix(saved);
}

void TControl::UpdateEffects() {
  FEffectsStale = true;
  Repaint();
}

void TControl::FreeEffectBitmap() {
  // The next paint with an effect recreates both bitmaps.
  FEffectBitmap.reset();
  FEffectOutput.reset();
  FEffectsStale = true;
}

void TControl::PaintTo(TCanvas* ACanvas, const rtl::TRectF& ARect, TFmxObject*) {
  if (!ACanvas || !ACanvas->BeginScene())
    return;
  rtl::TScopeExit end([ACanvas] { ACanvas->EndScene(); });
  // A translation-only matrix at scale 1 puts the control at ARect's top-left; ARect's width and
  // height are not used.
  PaintInternal(*ACanvas, {1, 0, 0, 0, 1, 0, ARect.Left, ARect.Top, 1});
}

// These virtuals only fire the matching event; an override that does not call the inherited method
// suppresses the event.
void TControl::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
  OnMouseDown(this, AButton, AShift, AX, AY);
}

void TControl::MouseMove(TShiftState AShift, float AX, float AY) {
  OnMouseMove(this, AShift, AX, AY);
}

void TControl::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
  OnMouseUp(this, AButton, AShift, AX, AY);
}

void TControl::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
  OnMouseWheel(this, AShift, AWheelDelta, AHandled);
}

void TControl::Click() {
  OnClick(this);
}

void TControl::DblClick() {
  OnDblClick(this);
}

void TControl::MouseEnter() {
  OnMouseEnter(this);
}

void TControl::MouseLeave() {
  OnMouseLeave(this);
}

// The key and character are passed by reference, so a handler can change them for the caller.
void TControl::KeyDown(uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
  OnKeyDown(this, AKey, AKeyChar, AShift);
}

void TControl::KeyUp(uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
  OnKeyUp(this, AKey, AKeyChar, AShift);
}

} // namespace ui
