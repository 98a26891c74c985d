// The context's scene: beginning and ending it (nested across contexts), context states, the
// frame buffer stack and running render passes.

#include "context/Vantrel.Context.h"
#include "rtl/scope_exit.h"
#include "ui/canvas.h"

namespace vantrel {

namespace {

// Runs a pass's body GetIterations() times, each run between the pass's begin and end handlers;
// for example, 3 gives indices 0, 1 and 2.
void RunPassIterations(TVantrelContext& AContext, TRenderPass& APass, IRenderPassController& AController,
                       const TRenderListProc& AProc, PRenderContext ARenderContext) {
  const int32_t iterations = APass.GetIterations();
  // 0 iterations means a single run; a negative count runs nothing, since the loop test fails at
  // once.
  const int32_t count = iterations == 0 ? 1 : iterations;
  for (int32_t index = 0; index < count; ++index) {
    // Copies: a handler may replace itself while it runs.
    if (const TOnRenderingPass onBegin = APass.GetOnBeginRendering())
      onBegin(&AContext, index, &APass);
    switch (AController.GetMethod()) {
    // List rendering calls the chosen procedure if there is one, while RectToFBO draws the
    // controller's output texture over the whole context from the origin.
    case TRenderPassMethod::RenderListToFBO:
      if (AProc)
        AProc(ARenderContext);
      break;
    case TRenderPassMethod::RectToFBO:
      AController.RenderToContext(&AContext, AController.GetOutputTexture(),
                                  TRect{0, 0, AContext.Width(), AContext.Height()}, TPoint{0, 0});
      break;
    }
    if (const TOnRenderingPass onEnd = APass.GetOnEndRendering())
      onEnd(&AContext, index, &APass);
  }
}

} // namespace

// ---- Scene -----------------------------------------------------------------------------------------------

TPoint TVantrelContext::SceneSize() const {
  // The bound frame buffer's colour texture, else the context's own texture, sets the size;
  // without either, the window size is multiplied by FScale and rounded, so 800x600 at 1.5 gives
  // 1200x900.
  if (const TTexture* texture = GetCurrentTexture())
    return {texture->Width(), texture->Height()};
  return {int32_t(Round(double(FWidth) * FScale)), int32_t(Round(double(FHeight) * FScale))};
}

bool TVantrelContext::DoBeginScene() {
  if (!VantrelClass().Valid())
    return false;
  StorePreviousContextSize();
  const TPoint size = SceneSize();
  SetContextSize(0, 0, size.X, size.Y);
  intptr_t error = 0;
  // Errors from resizing raise before CanBeginScene is asked.
  if (HasAnyErrors(error))
    RaiseContextException(this, SCannotBeginRenderingScene, ClassName(), error);
  if (!CanBeginScene())
    return false;
  const bool result = inherited::DoBeginScene();
  // The default buffer is bound only when no frame buffer is on the stack; the flag records
  // whether that binding left one there, so DoEndScene unbinds only what this begin put there.
  if (FFBOStack.IsEmpty()) {
    BindDefaultBuffer();
    FDefaultBufferFallbackBind = !FFBOStack.IsEmpty();
  }
  return result;
}

// A pending error is raised only once the scene is wound down, so that a failed end leaves no
// default buffer bound and the next begin starts afresh.
void TVantrelContext::DoEndScene() {
  if (!VantrelClass().Valid())
    return;
  // The viewport is restored before errors are read, so any error from restoring it is caught too.
  SetContextSize(FOldViewport);
  intptr_t error = 0;
  const bool failed = HasAnyErrors(error);
  if (FDefaultBufferFallbackBind) {
    FDefaultBufferFallbackBind = false;
    if (!FFBOStack.IsEmpty())
      UnbindDefaultBuffer();
  }
  // The base end runs even when an error is pending.
  inherited::DoEndScene();
  if (failed)
    RaiseContextException(this, SCannotEndRenderingScene, ClassName(), error);
}

bool TVantrelContext::BeginSceneRendering() {
  // The canvas lock and the shared scene count taken here are released by LeaveScene when the
  // scene ends.
  TCanvas::Lock();
  TVantrelContextShared& shared = ContextShared();
  bool result = false;
  ++shared.SceneCount;
  // Undone unless the scene began: by a refusal or by an exception.
  rtl::TScopeExit undo([&shared, &result] {
    if (!result) {
      --shared.SceneCount;
      TCanvas::Unlock();
    }
  });
  // A nested begin on an open scene succeeds without a new DoBeginScene while the count is
  // positive; a negative count refuses.
  const bool begun = FBeginSceneCount != 0 ? FBeginSceneCount > 0 : BeginOutermostScene();
  if (begun)
    IncrementSceneCount();
  result = begun;
  return result;
}

// With another context's scene open, this context's states are saved for the matching end.
bool TVantrelContext::BeginOutermostScene() {
  // SceneCount already includes this begin, so a value above 1 means a scene is open elsewhere.
  const bool push = ContextShared().SceneCount > 1;
  if (push)
    PushContextStates();
  bool result = false;
  {
    // Popped unless the scene began: by a refusal or by an exception.
    rtl::TScopeExit pop([this, push, &result] {
      if (!result && push)
        PopContextStates();
    });
    result = DoBeginScene();
  }
  // Recorded so that RestoreSceneStates pops only what this begin pushed.
  FSceneStatesPushed = result && push;
  return result;
}

void TVantrelContext::EndSceneRendering() {
  // LeaveScene undoes the counts and the lock from BeginSceneRendering whether or not the end
  // throws.
  rtl::TScopeExit leave([this] { LeaveScene(); });
  // Only the outermost end winds the scene down.
  if (FBeginSceneCount == 1)
    EndOutermostScene();
}

void TVantrelContext::EndOutermostScene() {
  // The states are popped even if DoEndScene raises.
  rtl::TScopeExit restore([this] { RestoreSceneStates(); });
  DoEndScene();
}

void TVantrelContext::RestoreSceneStates() {
  if (!FSceneStatesPushed)
    return;
  // The flag is cleared before popping, so a later end cannot pop a second time.
  FSceneStatesPushed = false;
  PopContextStates();
}

void TVantrelContext::LeaveScene() {
  DecrementSceneCount();
  --ContextShared().SceneCount;
  TCanvas::Unlock();
}

// ---- Context states --------------------------------------------------------------------------------------

void TVantrelContext::SetContextStates(TFMXContextStates AStates) {
  {
    // The counter marks a batch of state changes; it is decremented even if a SetContextState
    // throws, and before ApplyContextStates runs.
    ++FMultipleSetContextState;
    rtl::TScopeExit done([this] { --FMultipleSetContextState; });
    // Each contained state is set in ascending order, from ordinal 0 up to csAllFace.
    for (int ordinal = 0; ordinal <= int(TContextState::csAllFace); ++ordinal)
      if (AStates.Contains(TContextState(ordinal)))
        SetContextState(TContextState(ordinal));
  }
  ApplyContextStates(AStates);
}

// ---- Frame buffers ---------------------------------------------------------------------------------------

void TVantrelContext::PushFBO(TFrameBufferObject* AFBO) {
  FFBOStack.Add(AFBO);
}

TFrameBufferObject* TVantrelContext::PopFBO() {
  if (FFBOStack.IsEmpty())
    return nullptr;
  // Removes and returns the top of the stack; an empty stack gives nullptr.
  return FFBOStack.ExtractAt(FFBOStack.Count() - 1);
}

TFrameBufferObject* TVantrelContext::GetCurrentlyBoundBuffer() const {
  return FFBOStack.IsEmpty() ? nullptr : FFBOStack.Last();
}

void TVantrelContext::BindDefaultBuffer() {
  // When a multisample buffer exists, it is used in place of the plain one.
  if (TFrameBufferObject* buffer = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get())
    buffer->Bind(this);
}

void TVantrelContext::UnbindDefaultBuffer() {
  if (TFrameBufferObject* buffer = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get())
    buffer->Unbind(this);
}

TTexture* TVantrelContext::GetCurrentTexture() const {
  if (TFrameBufferObject* bound = GetCurrentlyBoundBuffer())
    return bound->GetTextureByRenderTarget(TRenderTarget::Color_0);
  return FTexture;
}

TTexture* TVantrelContext::GetDefaultTexture() const {
  // Always the plain buffer's colour texture, never the multisample one.
  return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

void TVantrelContext::AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget) {
  if (!ATexture || !FDefaultFrameBuf)
    return;
  // A texture without a handle is initialized before it is attached.
  if (ATexture->Handle() == 0)
    ATexture->Initialize();
  FDefaultFrameBuf->AttachTexture(this, ATexture, ATarget);
}

void TVantrelContext::AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget) {
  if (!ATexture || !FTranslucentBuf)
    return;
  if (ATexture->Handle() == 0)
    ATexture->Initialize();
  FTranslucentBuf->AttachTexture(this, ATexture, ATarget);
}

void TVantrelContext::LinkDepthBufferToTranslucentBuffer() {
  if (!FTranslucentBuf)
    return;
  const TFrameBufferObject* source = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get();
  if (!source)
    return;
  // The translucent buffer shares the depth buffer of the buffer being drawn to, sized to
  // SceneSize().
  FTranslucentBuf->AttachDepthBuffer(source->DepthBuf(), SceneSize());
}

// ---- Render passes ---------------------------------------------------------------------------------------

void TVantrelContext::BeginRenderPass(TRenderPass* APass) {
  FRenderPassStack.Push(APass);
  FCurrentPass = APass;
}

void TVantrelContext::EndRenderPass() {
  FRenderPassStack.Pop();
  // After the pop, the current pass is the new top, or nullptr when none is left.
  FCurrentPass = FRenderPassStack.IsEmpty() ? nullptr : FRenderPassStack.Peek();
}

void TVantrelContext::AddIntermediatePass(TRenderPass* APass) {
  // A pass that is already listed is not added twice.
  if (!FIntermediatePasses.Contains(APass))
    FIntermediatePasses.Add(APass);
}

// ---- Running passes -------------------------------------------------------------------------------------

bool TVantrelContext::PreProcessing(PRenderContext ARenderContext) {
  return RunRenderPasses(TRenderPassType::Pre, ARenderContext);
}

bool TVantrelContext::PostProcessing(PRenderContext ARenderContext) {
  return RunRenderPasses(TRenderPassType::Post, ARenderContext);
}

bool TVantrelContext::RunRenderPasses(TRenderPassType AType, PRenderContext ARenderContext) {
  // Returns false only when there is nothing to run; if passes exist but none is enabled, it still
  // returns true.
  if (!ARenderContext || !FPasses || FPasses->Count() == 0)
    return false;
  std::vector<TRenderPass*> passes;
  // Any type other than Pre or Post selects no passes.
  if (AType == TRenderPassType::Pre)
    passes = FPasses->GetPreProcessingPasses();
  else if (AType == TRenderPassType::Post)
    passes = FPasses->GetPostProcessingPasses();
  for (TRenderPass* pass : passes)
    ExecuteRenderPass(pass, ARenderContext);
  return true;
}

// A pass without a controller is never enabled, so its scene would not begin: it runs nothing.
void TVantrelContext::ExecuteRenderPass(TRenderPass* APass, PRenderContext ARenderContext) {
  // A pass without a begin handler is skipped.
  if (!APass || !APass->GetOnBeginRendering() || !ARenderContext)
    return;
  IRenderPassController* controller = APass->GetControl();
  if (!controller)
    return;
  // The procedure is chosen before BeginScene, from the controller's rendering-proc setting.
  const TRenderListProc& proc = controller->GetRenderProc() == TRenderPassRenderingProc::ListRendering
                                    ? ARenderContext->ListRenderingProc
                                    : ARenderContext->DefaultRenderingProc;
  if (!APass->BeginScene())
    return;
  // EndScene runs even if an iteration throws.
  rtl::TScopeExit end([APass] { APass->EndScene(); });
  RunPassIterations(*this, *APass, *controller, proc, ARenderContext);
}

} // namespace vantrel
