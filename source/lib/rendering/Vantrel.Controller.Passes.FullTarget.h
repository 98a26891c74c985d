#pragma once
// The building blocks of a pass that draws its renderer's full target from one or two inputs: the
// pass defaults and renderer, the frame set-ups, the material source that follows its input pass,
// the ping-pong targets of an iterated pass and the counted registration of a pass unit. The blur,
// FXAA, composite and global illumination passes are made of them, so each shape is said once here.

#include <cstdint>
#include <string>
#include <vector>

#include "utils/Vantrel.Utils.UnitStart.h"
#include "rendering/Vantrel.Controller.h"
#include "rtl/messaging.h"
#include "ui/messages.h"

namespace vantrel {

class TVantrelContext;
class TVantrelViewport;

// The flags of a pass that ignores every step of the composite renderer it runs in.
inline constexpr TRendererFlags SFullTargetRendererFlags{
    TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl, TRendererFlag::IgnoreEmissiveBlur,
    TRendererFlag::IgnoreGlobalIllum};

// The defaults of APass as a full-target pass, after its base defaults: a post pass that draws its
// rectangle into its target (RectToFBO) with the renderer flags AFlags and the shader CreateShader
// gives, unstored (the pass makes it again). AAddBlending makes the first blending an addition of
// source and target at full weight, left disabled, so that enabling it alone adds the pass's
// colours onto its target.
void InitFullTargetPassDefaults(TVantrelRenderPassController& APass, bool AAddBlending,
                                TRendererFlags AFlags = SFullTargetRendererFlags);

// Makes APass's own renderer with SFullTargetRendererFlags, whatever flags were set since: the
// pass's draw replaces the whole target, so no step of a composite renderer may run in it.
void CreateFullTargetRenderer(TVantrelRenderPassController& APass);

// A GLSL stage text with its variables, as the shader manager registers it.
TContextShaderSource PassGLSLSource(const std::string& ACode, std::vector<TContextShaderVariable> AVariables);

// The frame of APass, which draws one full-target rectangle with its renderer's context AContext:
// the default buffer's colour and depth cleared to opaque black (APass.ClearBeforeDraw: held back
// while the draw will replace every pixel), drawing to colour 0 only, an identity camera with the
// angle of view of AViewport's current camera, if any. A draw that replaces every pixel makes the
// colour clear a wasted pass over the target, and the depth clear too: the rectangle neither tests
// nor writes depth, and the renderer's next opaque phase clears depth before anything tests it.
void BeginFullTargetFrame(TVantrelRenderPassController& APass, TVantrelContext& AContext,
                          TVantrelViewport* AViewport);

// The frame of an iterated pass, which clears its targets per iteration itself: no depth test or
// write, colour written, front faces, and the camera matrix and angle of AViewport's current camera,
// if any (the rectangle's matrix is made from it).
void BeginIteratedTargetFrame(TVantrelContext& AContext, TVantrelViewport* AViewport);

// The states an iterated pass leaves behind: no depth test or write, front faces.
void EndIteratedTargetFrame(TVantrelContext& AContext);

// A pass material source whose material draws from one input texture: a context reset, and every
// change, hands the material its input pass's output. TMaterialT has SetInputTexture(TTexture*).
// Not a class of its own for streaming: the metaclass of a class built on it names
// TVantrelRenderPassMaterialSource as its parent.
template <class TMaterialT> class TInputPassMaterialSource : public TVantrelRenderPassMaterialSource {
public:
  // Subscribes to the context-reset message, which re-runs the change hook.
  void AfterConstruction() override {
    TVantrelRenderPassMaterialSource::AfterConstruction();
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](TObject*, TMessageBase*) { DoChange(); });
  }
  void BeforeDestruction() override {
    if (FContextResetOvrId != 0)
      TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
    FContextResetOvrId = 0;
    TVantrelRenderPassMaterialSource::BeforeDestruction();
  }
  TMaterialT* Material() const { return static_cast<TMaterialT*>(GetMaterial()); }

protected:
  // Takes the input pass's output as the material's input.
  void DoChange() override {
    if (InputPass() && Material())
      Material()->SetInputTexture(InputPass()->GetOutputTexture());
  }

private:
  int FContextResetOvrId = 0;
};

// The targets of a pass run N = max(1, Iterations) times over its renderer's composite texture:
// iteration i draws into the composite texture when (N - 1 - i) is even and into a second target of
// the same size otherwise, so the last iteration lands in the composite texture and no iteration
// samples the texture it draws into.
class TPingPongTargets {
public:
  // The second target's texel layout: the composite texture's (components, format, data type,
  // filters, wrapping, border colour), or 8-bit RGBA with the texture defaults.
  enum class TLayout : uint8_t { AsComposite, RGBA8 };
  explicit TPingPongTargets(TLayout ALayout) : FLayout(ALayout) {}

  // The texture iteration AIndex of AIterations draws into; nil without a composite texture.
  TTexture* TargetOf(TRenderer* ARenderer, int32_t AIterations, int32_t AIndex);
  // Starts iteration AIndex of APass with AContext: an iteration AFromBase reads the base input (the
  // material's input at the first such iteration, kept from then on) and clears its target to
  // transparent black (APass.ClearBeforeDraw: held back while the draw will overwrite every pixel),
  // any other reads the texture the previous iteration drew into. Then attaches the target to the
  // default buffer and draws to colour 0 only.
  template <class TMaterialT>
  void BeginIteration(TVantrelRenderPassController& APass, TVantrelContext& AContext, TRenderer* ARenderer,
                      int32_t AIterations, int32_t AIndex, TMaterialT& AMaterial, bool AFromBase) {
    TTexture* target = TargetOf(ARenderer, AIterations, AIndex);
    if (AFromBase) {
      if (FBaseTexture)
        AMaterial.SetInputTexture(FBaseTexture);
      else
        FBaseTexture = AMaterial.InputTexture();
    } else {
      AMaterial.SetInputTexture(FPreviousTarget);
    }
    AttachAndPrepare(APass, AContext, target, AFromBase);
  }
  // The next base iteration takes the material's input afresh.
  void ForgetBase() { FBaseTexture = nullptr; }
  // Frees the second target.
  void Release() { FSecondTarget.reset(); }

private:
  TLayout FLayout;
  TTexture* FBaseTexture = nullptr;
  // The alternate target, re-made when the composite texture's size or components change.
  TOwned<TVantrelTextureBitmap> FSecondTarget;
  // The texture the previous iteration drew into.
  TTexture* FPreviousTarget = nullptr;

  TTexture* SecondTarget(TVantrelTextureBitmap& AComposite);
  void AttachAndPrepare(TVantrelRenderPassController& APass, TVantrelContext& AContext, TTexture* ATarget,
                        bool AClear);
};

// A pass unit's counted start: registers AClass for streaming and ABinding as the composite
// renderer's internal pass of AKind at the first call.
void InitializeInternalPassUnit(TUnitInitCount& ACount, TClass& AClass, TInternalPassKind AKind,
                                TInternalPassBinding ABinding);
// Undoes it, in reverse order, at the call that pairs the first.
void FinalizeInternalPassUnit(TUnitInitCount& ACount, TClass& AClass, TInternalPassKind AKind);

} // namespace vantrel
