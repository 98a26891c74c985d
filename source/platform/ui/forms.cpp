/*
 * Implements the top-level form: loading it from resources, showing, hiding, closing and modal
 * runs through the application, and routing platform input events to the controls it contains.
 * HandleEvent turns each present event into a mouse, key, resize or close call; mouse calls pick a
 * target by capture or hit test and hand it to a 2D control at its local point or to a 3D control
 * with a pick ray. Four slots (captured, focused, hovered and pressed) keep objects across events;
 * Hold keeps removal notifications registered while any slot holds an object, and Notification
 * clears the slots of freed components. Handlers may free controls, so slots are read again after
 * each call.
 */
#include "ui/forms.h"

#include <algorithm>
#include <atomic>

#include "rtl/filer.h"
#include "rtl/properties.h"
#include "rtl/resources.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "rtl/threads.h"
#include "ui/bitmap.h"
#include "ui/controls3d.h"
#include "ui/dialogs.h"

namespace ui {

RTL_DEFINE_CLASS(TFormFactor, "ui.Forms", &TFormFactor::RegisterProperties)
RTL_DEFINE_CLASS(TCustomForm, "ui.Forms", &TCustomForm::RegisterProperties)
RTL_DEFINE_CLASS(TForm, "ui.Forms")

namespace {

TWindowHandle NextHandle() {
  // Counter shared by all threads; the first form gets handle 1.
  static std::atomic<TWindowHandle> next{0};
  return ++next;
}

TShiftState ShiftOf(uint32_t AFlags) {
  TShiftState shift;
  if (AFlags & present::ShiftFlag)
    shift.Include(TShiftStateItem::ssShift);
  if (AFlags & present::AltFlag)
    shift.Include(TShiftStateItem::ssAlt);
  if (AFlags & present::CtrlFlag)
    shift.Include(TShiftStateItem::ssCtrl);
  if (AFlags & present::LeftFlag)
    shift.Include(TShiftStateItem::ssLeft);
  if (AFlags & present::RightFlag)
    shift.Include(TShiftStateItem::ssRight);
  if (AFlags & present::MiddleFlag)
    shift.Include(TShiftStateItem::ssMiddle);
  if (AFlags & present::DoubleFlag)
    shift.Include(TShiftStateItem::ssDouble);
  return shift;
}

// Any button other than right or middle maps to left.
TMouseButton ButtonOf(present::TMouseButton AButton) {
  switch (AButton) {
  case present::TMouseButton::Right:
    return TMouseButton::mbRight;
  case present::TMouseButton::Middle:
    return TMouseButton::mbMiddle;
  default:
    return TMouseButton::mbLeft;
  }
}

// The bit that FButtons uses to track which buttons are down.
uint32_t ButtonFlag(TMouseButton AButton) {
  switch (AButton) {
  case TMouseButton::mbRight:
    return present::RightFlag;
  case TMouseButton::mbMiddle:
    return present::MiddleFlag;
  default:
    return present::LeftFlag;
  }
}

} // namespace

// TFormFactor

void TFormFactor::RegisterProperties(rtl::TPropertyList& AList) {
  AList.Add("Width", &TFormFactor::Width, &TFormFactor::SetWidth);
  AList.Add("Height", &TFormFactor::Height, &TFormFactor::SetHeight);
  AList.Add("Devices", &TFormFactor::Devices, &TFormFactor::SetDevices);
}

void TFormFactor::Assign(const rtl::TPersistent* ASource) {
  // Copies only from another form factor; any other source goes to the base class.
  if (auto* source = dynamic_cast<const TFormFactor*>(ASource)) {
    FWidth = source->FWidth;
    FHeight = source->FHeight;
    FDevices = source->FDevices;
    return;
  }
  inherited::Assign(ASource);
}

// TCustomForm

TCustomForm::TCustomForm(rtl::TComponent* AOwner)
    : TCustomScene(AOwner), FFormFactor(rtl::New<TFormFactor>()), FHandle(NextHandle()) {
  // Forms start with a white fill.
  Fill().Color = rtl::claWhite;
}

void TCustomForm::RegisterProperties(rtl::TPropertyList& AList) {
  // Declaration order is the order a form is written in.
  AList.Add("Left", &TCustomForm::Left, &TCustomForm::SetLeft);
  AList.Add("Top", &TCustomForm::Top, &TCustomForm::SetTop);
  AList.Add("Caption", &TCustomForm::Caption, &TCustomForm::SetCaption);
  AList.Add("ClientHeight", &TCustomForm::ClientHeight, &TCustomForm::SetClientHeight);
  AList.Add("ClientWidth", &TCustomForm::ClientWidth, &TCustomForm::SetClientWidth);
  AList.Add("FormFactor", &TCustomForm::FormFactor);
  AList.Add("DesignerMasterStyle", &TCustomForm::DesignerMasterStyle, &TCustomForm::SetDesignerMasterStyle);
}

TCustomForm* TCustomForm::CreateNew(rtl::TClass& AClass, rtl::TComponent* AOwner) {
  // Classes that are not forms are rejected before any instance is allocated.
  if (!AClass.InheritsFrom(StaticClass()))
    throw rtl::EInvalidCast(AClass.Name() + " is not a form class");
  auto* form = static_cast<TCustomForm*>(AClass.NewInstance(AOwner));
  // Set before Construct runs AfterConstruction, which then skips loading from resources.
  form->FCreatedNew = true;
  return rtl::Construct(form);
}

void TCustomForm::AfterConstruction() {
  inherited::AfterConstruction();
  // Registered with the application before reading, forms made by CreateNew included.
  Application().AddForm(this);
  if (FCreatedNew)
    return;
  // A failure here frees the form (Construct), whose reader has freed what it made.
  rtl::TResourceStream stream(rtl::UpperCase(ClassName()));
  rtl::TReader reader(stream);
  reader.ReadRootComponent(this);
}

void TCustomForm::BeforeDestruction() {
  // All four slots are released first, ending the watches Hold set up.
  for (TFmxObject** slot : {&FCaptured, &FFocused, &FHovered, &FPressed})
    Hold(*slot, nullptr);
  Application().RemoveForm(this);
  inherited::BeforeDestruction();
}

void TCustomForm::Loaded() {
  inherited::Loaded();
  // After streaming, layout and a repaint run once.
  Realign();
  Invalidate();
}

void TCustomForm::SetClientWidth(int32_t AValue) {
  // Keeps the current client height; only the width changes.
  SetSize(static_cast<float>(AValue), TCustomScene::ClientHeight());
}

void TCustomForm::SetClientHeight(int32_t AValue) {
  SetSize(TCustomScene::ClientWidth(), static_cast<float>(AValue));
}

void TCustomForm::SetVisible(bool AValue) {
  if (AValue)
    Show();
  else
    Hide();
}

void TCustomForm::Show() {
  // OnShow fires only on the change from hidden to visible, but the form is brought to front on
  // every call.
  if (!FVisible) {
    FVisible = true;
    OnShow(this);
  }
  BringToFront();
}

void TCustomForm::Hide() {
  if (!FVisible)
    return;
  FVisible = false;
  OnHide(this);
}

void TCustomForm::BringToFront() {
  Application().BringFormToFront(this);
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  OnCloseQuery(this, canClose);
  return canClose;
}

void TCustomForm::Release() {
  Application().ReleaseForm(this);
}

TModalResult TCustomForm::ShowModal() {
  if (!rtl::IsMainThread())
    throw rtl::EInvalidOperation("A form can be shown modally on the UI thread only");
  // A form already shown, or already in a modal run, is rejected.
  if (FVisible || FModal)
    throw rtl::EInvalidOperation("Cannot make a visible window modal");
  FModal = true;
  FModalResult = mrNone;
  // FModal is cleared however the run ends, exceptions included.
  rtl::TScopeExit leave([this] { FModal = false; });
  try {
    Show();
    DialogDriver().ShowingModal(*this);
    for (;;) {
      // Events are processed until a handler or Close sets a modal result.
      Application().ProcessUntil([this] { return FModalResult != mrNone; });
      if (Application().Terminated()) {
        // Nobody is left to answer a close query: the loop ends as cancelled.
        if (FModalResult == mrNone)
          FModalResult = mrCancel;
        Hide();
        break;
      }
      // A close query or OnClose may veto; the result then returns to mrNone and the loop waits
      // again.
      if (CloseModal())
        break;
    }
  } catch (...) {
    // A failure hides the form before propagating.
    Hide();
    throw;
  }
  return FModalResult;
}

bool TCustomForm::CloseModal() {
  TCloseAction action = TCloseAction::caHide;
  // A vetoing close query turns the action into caNone, which keeps the form open.
  if (CloseQuery())
    OnClose(this, action);
  else
    action = TCloseAction::caNone;
  if (action == TCloseAction::caNone) {
    FModalResult = mrNone;
    return false;
  }
  Hide();
  // caFree also hands the form to the application to release; caHide and caMinimize only hide it.
  if (action == TCloseAction::caFree)
    Release();
  return true;
}

void TCustomForm::Close() {
  // In a modal run Close only sets mrCancel, keeping a result already set; ShowModal's loop then
  // asks the close query.
  if (FModal) {
    if (FModalResult == mrNone)
      FModalResult = mrCancel;
    return;
  }
  if (!CloseQuery())
    return;
  TCloseAction action = TCloseAction::caHide;
  OnClose(this, action);
  // Closing the main form ends the application unless OnClose answered caNone.
  if (Application().MainForm() == this) {
    if (action != TCloseAction::caNone)
      Application().Terminate();
    return;
  }
  switch (action) {
  case TCloseAction::caHide:
    Hide();
    break;
  case TCloseAction::caFree:
    Hide();
    Release();
    break;
  case TCloseAction::caNone:
  case TCloseAction::caMinimize:
    break;
  }
}

void TCustomForm::Notification(rtl::TComponent* AComponent, rtl::TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != rtl::TOperation::opRemove)
    return;
  // Losing the captured object also forgets which buttons were down.
  if (AComponent == FCaptured) {
    FCaptured = nullptr;
    FButtons = 0;
  }
  for (TFmxObject** slot : {&FFocused, &FHovered, &FPressed})
    if (*slot == AComponent)
      *slot = nullptr;
}

void TCustomForm::Hold(TFmxObject*& ASlot, TFmxObject* AObject) {
  const TFmxObject* const slots[] = {FCaptured, FFocused, FHovered, FPressed};
  // The array includes ASlot itself, so a count above 1 means another slot holds the same object:
  // example, a control both captured and focused stays watched when only the capture is released.
  const bool heldElsewhere = std::ranges::count(slots, ASlot) > 1;
  rtl::RelinkWatched(*this, ASlot, AObject, heldElsewhere);
}

TFmxObject* TCustomForm::ObjectAt(float AX, float AY) {
  const auto& children = Children();
  // Children are tested last to first, so the topmost one wins; only visible TControl children are
  // hit-tested.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    auto* control = dynamic_cast<TControl*>(*it);
    if (!control || !control->Visible())
      continue;
    if (IControl* hit = control->ObjectAtPoint({AX, AY}))
      return dynamic_cast<TFmxObject*>(hit->GetObject());
  }
  return nullptr;
}

namespace {

// Calls A2D with a 2D target and its local point, or A3D with a 3D target, its viewport's point
// and the pick ray through the client point.
template <class F2D, class F3D> void Deliver(TFmxObject* ATarget, float AX, float AY, F2D&& A2D, F3D&& A3D) {
  // A target of neither kind receives nothing.
  if (auto* control = dynamic_cast<TControl*>(ATarget)) {
    A2D(*control, control->AbsoluteToLocal({AX, AY}));
  } else if (auto* control3D = dynamic_cast<TControl3D*>(ATarget)) {
    rtl::TVector3D rayPos, rayDir;
    const rtl::TPointF local = control3D->RayAt({AX, AY}, rayPos, rayDir);
    A3D(*control3D, local, rayPos, rayDir);
  }
}

// Calls AAction on a 2D or a 3D target; both share the plain notifications.
template <class F> void Notify(TFmxObject* ATarget, F&& AAction) {
  if (auto* control = dynamic_cast<TControl*>(ATarget))
    AAction(*control);
  else if (auto* control3D = dynamic_cast<TControl3D*>(ATarget))
    AAction(*control3D);
}

} // namespace

void TCustomForm::SetHovered(TFmxObject* AObject) {
  if (AObject == FHovered)
    return;
  TFmxObject* previous = FHovered;
  // The new object is held before either handler runs.
  Hold(FHovered, AObject);
  // Each handler may free what the next call needs: the slots are read again after it.
  if (previous)
    Notify(previous, [](auto& AControl) { AControl.MouseLeave(); });
  if (FHovered)
    Notify(FHovered, [](auto& AControl) { AControl.MouseEnter(); });
}

void TCustomForm::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
  // While captured, every button goes to the captured object wherever the pointer is.
  TFmxObject* target = FCaptured ? FCaptured : ObjectAt(AX, AY);
  FButtons |= ButtonFlag(AButton);
  // Capture is taken even when nothing is under the pointer and lasts until the last button is
  // released.
  Hold(FCaptured, target);
  if (!target)
    return;
  Hold(FFocused, target);
  // Only the left button can start a click.
  if (AButton == TMouseButton::mbLeft)
    Hold(FPressed, target);
  Deliver(
      target, AX, AY,
      [&](TControl& AControl, rtl::TPointF ALocal) {
        AControl.MouseDown(AButton, AShift, ALocal.X, ALocal.Y);
      },
      [&](TControl3D& AControl, rtl::TPointF ALocal, const rtl::TVector3D& ARayPos,
          const rtl::TVector3D& ARayDir) {
        AControl.MouseDown(AButton, AShift, ALocal.X, ALocal.Y, ARayPos, ARayDir);
      });
  // A double click is sent only if the target is still captured after its MouseDown handler.
  if (AShift.Contains(TShiftStateItem::ssDouble) && FCaptured == target)
    Notify(target, [](auto& AControl) { AControl.DblClick(); });
}

void TCustomForm::MouseMove(TShiftState AShift, float AX, float AY) {
  TFmxObject* target = FCaptured;
  // Hover tracking pauses while the pointer is captured.
  if (!target) {
    target = ObjectAt(AX, AY);
    SetHovered(target);
    // The enter and leave handlers may have freed the target.
    target = FHovered;
  }
  if (!target)
    return;
  Deliver(
      target, AX, AY,
      [&](TControl& AControl, rtl::TPointF ALocal) { AControl.MouseMove(AShift, ALocal.X, ALocal.Y); },
      [&](TControl3D& AControl, rtl::TPointF ALocal, const rtl::TVector3D& ARayPos,
          const rtl::TVector3D& ARayDir) {
        AControl.MouseMove(AShift, ALocal.X, ALocal.Y, ARayPos, ARayDir);
      });
}

void TCustomForm::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
  TFmxObject* under = ObjectAt(AX, AY);
  TFmxObject* target = FCaptured ? FCaptured : under;
  // Example: with left and right down, releasing right leaves the left bit in FButtons, so the
  // capture stays.
  FButtons &= ~ButtonFlag(AButton);
  // The capture ends with the last button, before the handler runs, so a handler that frees the
  // control leaves nothing behind.
  if (FButtons == 0)
    Hold(FCaptured, nullptr);
  if (!target)
    return;
  // A click: released over the object the left button pressed. FPressed is cleared should the
  // handler free it.
  const bool click = AButton == TMouseButton::mbLeft && FPressed == target && under == target;
  if (AButton == TMouseButton::mbLeft && !click)
    Hold(FPressed, nullptr);
  Deliver(
      target, AX, AY,
      [&](TControl& AControl, rtl::TPointF ALocal) { AControl.MouseUp(AButton, AShift, ALocal.X, ALocal.Y); },
      [&](TControl3D& AControl, rtl::TPointF ALocal, const rtl::TVector3D& ARayPos,
          const rtl::TVector3D& ARayDir) {
        AControl.MouseUp(AButton, AShift, ALocal.X, ALocal.Y, ARayPos, ARayDir);
      });
  // A handler that released or freed FPressed cancels the click.
  if (!click || !FPressed)
    return;
  TFmxObject* clicked = FPressed;
  // The pressed slot is emptied before Click, so a handler that frees the control leaves no hold
  // behind.
  Hold(FPressed, nullptr);
  Notify(clicked, [](auto& AControl) { AControl.Click(); });
}

void TCustomForm::MouseWheel(TShiftState AShift, int AWheelDelta, float AX, float AY) {
  // Wheel events follow the capture like buttons do.
  TFmxObject* target = FCaptured ? FCaptured : ObjectAt(AX, AY);
  if (!target)
    return;
  bool handled = false;
  Notify(target, [&](auto& AControl) { AControl.MouseWheel(AShift, AWheelDelta, handled); });
}

void TCustomForm::KeyDown(uint16_t AKey, char32_t AKeyChar, TShiftState AShift) {
  // Keys go only to the focused object; without focus they are dropped.
  if (FFocused)
    Notify(FFocused, [&](auto& AControl) { AControl.KeyDown(AKey, AKeyChar, AShift); });
}

void TCustomForm::KeyUp(uint16_t AKey, char32_t AKeyChar, TShiftState AShift) {
  if (FFocused)
    Notify(FFocused, [&](auto& AControl) { AControl.KeyUp(AKey, AKeyChar, AShift); });
}

void TCustomForm::HandleEvent(const present::TPresentEvent& AEvent) {
  const TShiftState shift = ShiftOf(AEvent.Shift);
  switch (AEvent.Kind) {
  case present::TEventKind::MouseDown:
    MouseDown(ButtonOf(AEvent.Button), shift, AEvent.X, AEvent.Y);
    break;
  case present::TEventKind::MouseMove:
    MouseMove(shift, AEvent.X, AEvent.Y);
    break;
  case present::TEventKind::MouseUp:
    MouseUp(ButtonOf(AEvent.Button), shift, AEvent.X, AEvent.Y);
    break;
  case present::TEventKind::MouseWheel:
    MouseWheel(shift, AEvent.WheelDelta, AEvent.X, AEvent.Y);
    break;
  case present::TEventKind::KeyDown:
    KeyDown(AEvent.Key, AEvent.KeyChar, shift);
    break;
  case present::TEventKind::KeyUp:
    KeyUp(AEvent.Key, AEvent.KeyChar, shift);
    break;
  case present::TEventKind::Resize:
    // The new client size comes from the event.
    SetSize(static_cast<float>(AEvent.ClientWidth), static_cast<float>(AEvent.ClientHeight));
    break;
  case present::TEventKind::Close:
    // A close request from the window goes through Close, so close queries and modal handling
    // apply.
    Close();
    break;
  }
}

void TCustomForm::PaintPendingRects() {
  // A minimised window (no client area) paints nothing.
  if (ClientWidth() <= 0 || ClientHeight() <= 0)
    return;
  // A pass that painted nothing (every rectangle kept) leaves the window as it is.
  if (PaintRects())
    Application().FormPainted(this);
}

present::TPixels TCustomForm::GetPixels() {
  TBitmap* bitmap = Bitmap();
  TBitmapData data;
  // No bitmap, or a failed Map, gives empty pixels.
  if (!bitmap || !bitmap->Map(TMapAccess::Read, data))
    return {};
  // The view stays valid after Unmap: the CPU bitmap keeps its storage until it is resized.
  present::TPixels pixels{data.Data, data.Width, data.Height, data.Pitch};
  bitmap->Unmap(data);
  return pixels;
}

} // namespace ui
