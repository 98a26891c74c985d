/*
 * Provides the shared pieces of full-target passes: the GLSL source wrapper, the defaults and
 * renderer of such a pass, the frame setups, the choice of ping-pong target, and the counted
 * registration of pass units. An iterated pass calls BeginIteratedTargetFrame and then FTargets'
 * BeginIteration for each iteration, and calls EndIteratedTargetFrame when the iteration finishes.
 * TargetOf picks the texture, and AttachAndPrepare binds it and remembers it for the next
 * iteration to read.
 */
#include "rendering/Vantrel.Controller.Passes.FullTarget.h"

#include <algorithm>

#include "context/Vantrel.Context.h"
#include "rendering/Vantrel.Renderer.h"
#include "rendering/Vantrel.Viewport.h"

namespace vantrel {

TContextShaderSource PassGLSLSource(const std::string& ACode,
                                    std::vector<TContextShaderVariable> AVariables) {
  // The text is copied byte for byte, with no terminating zero, as the stage's source bytes.
  return {TContextShaderArch::GLSL, std::vector<uint8_t>(ACode.begin(), ACode.end()), std::move(AVariables)};
}

void InitFullTargetPassDefaults(TVantrelRenderPassController& APass, bool AAddBlending,
                                TRendererFlags AFlags) {
  APass.FType = TRenderPassType::Post;
  APass.FMethod = TRenderPassMethod::RectToFBO;
  APass.FRendererFlags = AFlags;
  // The leading false leaves the blending disabled; the four bfOne factors make an enabled blend
  // add source and target at full weight.
  if (AAddBlending)
    APass.FBlendings[0] =
        TBlendSetting::Create(false, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOne,
                              TBlendFactor::bfOne, TBlendFactor::bfOne);
  APass.SetShader(APass.CreateShader());
  // Marked unstored so the shader is not streamed with the pass, which makes it again in its
  // defaults.
  APass.Shader()->SetStored(false);
}

void CreateFullTargetRenderer(TVantrelRenderPassController& APass) {
  APass.FRendererFlags = SFullTargetRendererFlags;
  // The qualified call runs the base class's renderer creation directly. A virtual call would
  // reach the pass's own CreatePassRenderer override, which calls this function again without end.
  APass.TVantrelRenderPassController::CreatePassRenderer();
}

void BeginFullTargetFrame(TVantrelRenderPassController& APass, TVantrelContext& AContext,
                          TVantrelViewport* AViewport) {
  // 0xFF000000 has full alpha and zero colour, so colour clears to opaque black, and depth clears
  // to 1.
  APass.ClearBeforeDraw(AContext, TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth},
                        TAlphaColorF::Create(0xFF000000), 1, 0, false);
  AContext.GetDefaultFrameBuf()->Prepare(TRenderTargets{TRenderTarget::Color_0});
  AContext.SetCameraMatrix(TMatrix3D::Identity());
  if (TCamera* camera = AViewport ? AViewport->CurrentCamera() : nullptr)
    AContext.SetCameraAngleOfView(camera->AngleOfView());
}

void BeginIteratedTargetFrame(TVantrelContext& AContext, TVantrelViewport* AViewport) {
  AContext.SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff,
                             TContextState::csColorWriteOn, TContextState::csFrontFace});
  if (TCamera* camera = AViewport ? AViewport->CurrentCamera() : nullptr) {
    AContext.SetCameraMatrix(camera->CameraMatrix());
    AContext.SetCameraAngleOfView(camera->AngleOfView());
  }
}

void EndIteratedTargetFrame(TVantrelContext& AContext) {
  // Sets each state on its own and leaves colour writing as the iteration set it.
  AContext.SetContextState(TContextState::csZTestOff);
  AContext.SetContextState(TContextState::csZWriteOff);
  AContext.SetContextState(TContextState::csFrontFace);
}

// ---- Ping-pong targets ----------------------------------------------------------------------------

TTexture* TPingPongTargets::TargetOf(TRenderer* ARenderer, int32_t AIterations, int32_t AIndex) {
  TVantrelTextureBitmap* composite = ARenderer ? ARenderer->GetCompositeTexture() : nullptr;
  if (!composite)
    return nullptr;
  // A zero or negative iteration count still runs once. For example, N = 2 sends index 0 to the
  // second target and index 1 to the composite texture.
  const int32_t count = std::max(AIterations, 1);
  if ((count - 1 - AIndex) % 2 == 0)
    return composite->Texture();
  return SecondTarget(*composite);
}

TTexture* TPingPongTargets::SecondTarget(TVantrelTextureBitmap& AComposite) {
  const bool asComposite = FLayout == TLayout::AsComposite;
  const TPixelFormatEx components = asComposite ? AComposite.GetComponents() : TPixelFormatEx::RGBA8;
  // Reuse needs equal width, height and components; a composite resized from 1280 by 720 to 1920
  // by 1080 gets a new target.
  if (FSecondTarget && FSecondTarget->Width() == AComposite.Width() &&
      FSecondTarget->Height() == AComposite.Height() && FSecondTarget->GetComponents() == components)
    return FSecondTarget->Texture();
  // The reset frees the old target before the new one is configured between BeginSetup and
  // EndSetup.
  FSecondTarget.reset(TVantrelTextureBitmap::Create());
  FSecondTarget->BeginSetup();
  FSecondTarget->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
  FSecondTarget->SetComponents(components);
  if (asComposite) {
    FSecondTarget->SetFormat(AComposite.GetFormat());
    FSecondTarget->SetDataType(AComposite.GetDataType());
    FSecondTarget->SetMinFilter(AComposite.GetMinFilter());
    FSecondTarget->SetMagFilter(AComposite.GetMagFilter());
    FSecondTarget->SetWrapS(AComposite.GetWrapS());
    FSecondTarget->SetWrapT(AComposite.GetWrapT());
    FSecondTarget->SetBorderColor(AComposite.GetBorderColor());
  } else {
    // The RGBA8 layout keeps the texture's default filters and wrapping; only the AsComposite
    // branch copies them.
    FSecondTarget->SetFormat(TPixelFormatEx::BGRA);
    FSecondTarget->SetDataType(TVantrelTextureDataType::dtUnsignedByte);
  }
  FSecondTarget->SetSize(AComposite.Width(), AComposite.Height());
  FSecondTarget->EndSetup();
  return FSecondTarget->Texture();
}

void TPingPongTargets::AttachAndPrepare(TVantrelRenderPassController& APass, TVantrelContext& AContext,
                                        TTexture* ATarget, bool AClear) {
  // A pass whose targets are not made yet draws into whatever the frame buffer holds.
  if (ATarget)
    AContext.AttachTextureToDefaultBuffer(ATarget, TRenderTarget::Color_0);
  // Only a base iteration clears its target, to transparent black.
  if (AClear)
    APass.ClearBeforeDraw(AContext, TRenderTargets{TRenderTarget::Color_0}, TAlphaColorF{}, 1, 0, true);
  AContext.GetDefaultFrameBuf()->Prepare(TRenderTargets{TRenderTarget::Color_0});
  // The next non-base iteration reads this texture through BeginIteration; a null target is
  // recorded as null.
  FPreviousTarget = ATarget;
}

// ---- Pass units -----------------------------------------------------------------------------------

void InitializeInternalPassUnit(TUnitInitCount& ACount, TClass& AClass, TInternalPassKind AKind,
                                TInternalPassBinding ABinding) {
  // Enter lets only the first of repeated calls through, so registration happens once.
  if (!ACount.Enter())
    return;
  RegisterClass(AClass);
  RegisterInternalPass(AKind, std::move(ABinding));
}

void FinalizeInternalPassUnit(TUnitInitCount& ACount, TClass& AClass, TInternalPassKind AKind) {
  if (!ACount.Leave())
    return;
  // Reverses the registration order: the internal pass goes first, then the class.
  UnregisterInternalPass(AKind);
  UnRegisterClass(AClass);
}

} // namespace vantrel
