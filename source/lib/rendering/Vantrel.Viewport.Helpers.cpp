/*
 * Collects frame and draw-cycle timings into running totals and windowed averages, formats them as
 * a diagnostics text, and decides which 3D controls a frame draws. Renderable and
 * UpdateSceneBounds both filter by visibility and helper kind, and grow the caller's scene bounds
 * with each accepted object's absolute box through UnionBoxes. BuildRenderList walks an object
 * tree into one flat list, putting sky boxes in front of everything else. The timing methods read
 * the elapsed time of their stopwatches at each call.
 */
#include "rendering/Vantrel.Viewport.Helpers.h"

#include <algorithm>
#include <string>

#include "rtl/sysutils.h"
#include "scene/Vantrel.Control.h"

namespace vantrel {

namespace {

// Each placeholder takes the argument at the same position in Text's argument list, so the string
// and that list must change together.
constexpr const char* SDiagnosticsFormat =
    "TotalFrames: %d\r\nTotalFrameTimeInMS: %d\r\nTotalFrameTimeInTicks: %d\r\n"
    "---------------------------------------\r\n"
    "MeasureFrameCount: %d\r\nAverageFrameTime: %n\r\nAverageFrameTicks: %n\r\nAverageFramesPerSecond: %n\r\n"
    "---------------------------------------\r\n"
    "MeasureDrawCycles: %d\r\nAverageDrawCycleTime: %n\r\nAverageDrawCycleTicks: %n\r\n"
    "---------------------------------------\r\n"
    "DrawCalls: %d\r\nDrawInstances: %d\r\nTotalVertexCount: %d\r\nTotalIndexCount: %d\r\n"
    "---------------------------------------\r\n"
    "RenderPasses: %d\r\nRenderListSize: %d\r\nRenderedObjects: %d\r\n"
    "---------------------------------------\r\n"
    "PaintingTime: %n\r\nPaintingCycles: %d\r\nPaintingFPS: %n\r\nDisplayRefreshRate: %d";

// True only in the designing state, which widens what counts as shown and turns off frustum tests.
bool StateDesigning(TComponentState AState) {
  return AState.Contains(TComponentStateItem::csDesigning);
}

// Invisible objects count only while designing, and then only when not locked.
bool Shown(const TControl3D* ACtrl, TComponentState AState) {
  return ACtrl->Visible() || (StateDesigning(AState) && !ACtrl->Locked());
}

} // namespace

// TRenderingDiagnostics

bool TRenderingDiagnostics::AddFrame() {
  // The totals are never reset here; the Measure* fields cover only the current averaging window
  // and are zeroed when it closes.
  ++TotalFrames;
  ++MeasureFrameCount;
  const int64_t ms = FrameTimeWatch.ElapsedMilliseconds();
  const int64_t ticks = FrameTimeWatch.ElapsedTicks();
  TotalFrameTimeInMS += ms;
  TotalFrameTimeInTicks += ticks;
  MeasureFrameTimeInMS += ms;
  MeasureFrameTicks += ticks;
  // A window closes every AverageFrameTimeClip frames, counted on the total: with a clip of 30,
  // frames 30, 60 and 90 publish averages. A clip of 0 or below turns averaging off, and the
  // Measure* sums then keep growing. The result is true only when new averages were published.
  if (AverageFrameTimeClip <= 0 || TotalFrames % AverageFrameTimeClip != 0)
    return false;
  // Averages over the closed window: 30 frames summing 500 ms give AverageFrameTime 16.67, and the
  // branch below gives 1000 / 16.67 = 60 frames per second.
  AverageFrameTime = static_cast<float>(double(MeasureFrameTimeInMS) / double(MeasureFrameCount));
  AverageFrameTicks = static_cast<float>(double(MeasureFrameTicks) / double(MeasureFrameCount));
  // Whole milliseconds are 0 for frames under 1 ms: the ticks give the rate then, and a window of
  // no measurable time gives 0, never an infinite rate.
  if (AverageFrameTime > 0)
    AverageFramesPerSecond = 1000.0f / AverageFrameTime;
  else if (AverageFrameTicks > 0)
    AverageFramesPerSecond = static_cast<float>(double(TStopwatch::Frequency) / AverageFrameTicks);
  else
    AverageFramesPerSecond = 0;
  // The window restarts, so the next average covers only the frames that follow.
  MeasureFrameCount = 0;
  MeasureFrameTimeInMS = 0;
  MeasureFrameTicks = 0;
  return true;
}

// The same windowed scheme as AddFrame, counted on DrawCycles with AverageDrawCycleClip, but with
// no rate and no result.
void TRenderingDiagnostics::AddDrawCycle() {
  ++DrawCycles;
  ++MeasureDrawCycles;
  const int64_t ms = DrawCycleWatch.ElapsedMilliseconds();
  const int64_t ticks = DrawCycleWatch.ElapsedTicks();
  DrawCycleTimeInMS += ms;
  DrawCycleTimeInTicks += ticks;
  MeasureDrawCycleTimeInMS += ms;
  MeasureDrawCycleTicks += ticks;
  if (AverageDrawCycleClip <= 0 || DrawCycles % AverageDrawCycleClip != 0)
    return;
  AverageDrawCycleTime = static_cast<float>(double(MeasureDrawCycleTimeInMS) / double(MeasureDrawCycles));
  AverageDrawCycleTicks = static_cast<float>(double(MeasureDrawCycleTicks) / double(MeasureDrawCycles));
  MeasureDrawCycles = 0;
  MeasureDrawCycleTimeInMS = 0;
  MeasureDrawCycleTicks = 0;
}

// Text shows the windowed averages only as of the last closed window; the MeasureFrameCount shown
// is the count inside the open window.
std::string TRenderingDiagnostics::Text() const {
  return Format(SDiagnosticsFormat, TotalFrames, TotalFrameTimeInMS, TotalFrameTimeInTicks, MeasureFrameCount,
                AverageFrameTime, AverageFrameTicks, AverageFramesPerSecond, MeasureDrawCycles,
                AverageDrawCycleTime, AverageDrawCycleTicks, DrawCalls, DrawInstances, TotalVertexCount,
                TotalIndexCount, RenderPasses, RenderListSize, RenderedObjects, PaintingTime, PaintingCycles,
                PaintingFPS, DisplayRefreshRate);
}

// TVantrelRenderingHelper

bool TVantrelRenderingHelper::IsSkyBox(const TObject* AObject) {
  // The sky-box class lives above this unit: it is looked up by name until it is found, then
  // kept.
  static const TClass* skyBox = nullptr;
  if (!skyBox)
    skyBox = GetClass(SSkyBoxClassName);
  // Before the sky-box class is registered every object answers false, and a null object always
  // does.
  return skyBox && AObject && AObject->InheritsFrom(*skyBox);
}

// Lights, dummies, cameras and sky boxes count as helper objects: they skip the frustum test and
// never widen the scene bounds.
bool TVantrelRenderingHelper::IsHelperObject(const TObject* AObject) {
  return dynamic_cast<const TLight*>(AObject) || dynamic_cast<const TDummy*>(AObject) ||
         dynamic_cast<const TCamera*>(AObject) || IsSkyBox(AObject);
}

// The checks run in order: a null control is rejected, then a hidden one (only when
// ACheckVisibility), then a helper is accepted without a box test. Only accepted non-helpers widen
// ASceneBounds; a rejected control leaves it as it was.
bool TVantrelRenderingHelper::Renderable(TControl3D* ACtrl, const TVantrelFrustum& AFrustum,
                                         TComponentState AComponentState, TBoundingBox& ASceneBounds,
                                         bool AFrustumCulling, bool ACheckVisibility) {
  if (!ACtrl)
    return false;
  if (ACheckVisibility && !Shown(ACtrl, AComponentState))
    return false;
  if (IsHelperObject(ACtrl))
    return true;
  const TBoundingBox box = ACtrl->GetAbsoluteBoundingBox();
  bool accepted;
  // For framework controls the box is tested only when not designing, culling is on for this call
  // and the control's FrustumCullingCheck answers true.
  if (auto* control = dynamic_cast<TVantrelControl*>(ACtrl))
    accepted = StateDesigning(AComponentState) || !AFrustumCulling || !control->FrustumCullingCheck() ||
               AFrustum.IsAABBInFrustum(box);
  else
    // Plain 3D controls have no way to ask for an exemption: they are always tested.
    accepted = AFrustum.IsAABBInFrustum(box);
  if (accepted)
    ASceneBounds = UnionBoxes(ASceneBounds, box);
  return accepted;
}

// Unlike Renderable this ignores the frustum; a null, hidden or helper control leaves ASceneBounds
// unchanged.
void TVantrelRenderingHelper::UpdateSceneBounds(TControl3D* ACtrl, TComponentState AComponentState,
                                                TBoundingBox& ASceneBounds) {
  if (!ACtrl || !Shown(ACtrl, AComponentState) || IsHelperObject(ACtrl))
    return;
  ASceneBounds = UnionBoxes(ASceneBounds, ACtrl->GetAbsoluteBoundingBox());
}

namespace {

// Depth-first in child order: each 3D child is listed before its own children, and a non-3D child
// is skipped with its whole subtree.
void ListChildren(const TFmxObject* AParent, std::vector<TControl3D*>& AList, bool ARecursive) {
  for (TFmxObject* child : AParent->Children()) {
    auto* control = dynamic_cast<TControl3D*>(child);
    if (!control)
      continue;
    // Sky boxes go to the front so they come first in the list; two sky boxes end up in reverse
    // order of discovery.
    if (TVantrelRenderingHelper::IsSkyBox(control))
      AList.insert(AList.begin(), control);
    else
      AList.push_back(control);
    // ClearRenderingList runs on every listed control, whether or not the walk is recursive.
    ClearRenderingList(control);
    // Only visible controls are entered, so a hidden parent keeps its subtree out even at design
    // time, unlike Shown.
    if (ARecursive && control->Visible() && control->ChildrenCount() > 0)
      ListChildren(control, AList, true);
  }
}

} // namespace

// The list is always emptied first, so a null or childless parent yields an empty list, never a
// stale one.
void BuildRenderList(const TFmxObject* AParent, std::vector<TControl3D*>& AList, bool ARecursive) {
  AList.clear();
  if (AParent && AParent->ChildrenCount() > 0)
    ListChildren(AParent, AList, ARecursive);
}

// Takes the componentwise minimum of the lower corners and maximum of the upper: (0,0,0)-(1,1,1)
// and (2,-1,0)-(3,0,5) give (0,-1,0)-(3,1,5). The starting box takes part, so repeated unions
// never shrink it.
TBoundingBox UnionBoxes(const TBoundingBox& A, const TBoundingBox& B) {
  return TBoundingBox::Create({std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::min(A.Near, B.Near)},
                              {std::max(A.Right, B.Right), std::max(A.Bottom, B.Bottom), std::max(A.Far, B.Far)});
}

} // namespace vantrel
