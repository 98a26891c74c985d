// Drawing through the context: materials, clearing, drawing primitives with the current pass's
// materials, the GPU state draws use, blending and lights.

#include "context/Vantrel.Context.Internal.h"
#include "context/Vantrel.Context.h"
#include "rtl/scope_exit.h"
#include "ui/material.h"

#include <atomic>

namespace vantrel {

namespace {

// The material of the pass's controller, nullptr when it has none.
TMaterial* PassMaterial(const TRenderPass& APass) {
  // A controller shader of any type other than TMaterialSource casts to nullptr before
  // ValidMaterial sees it.
  return TMaterialSource::ValidMaterial(dynamic_cast<TMaterialSource*>(APass.GetControllerShader()));
}

} // namespace

// ---- Materials ------------------------------------------------------------------------------------------

void TVantrelContext::ResetMaterial(TMaterial* AMaterial) {
  // Null is ignored, so callers can pass the material of a pass that has none.
  if (AMaterial)
    AMaterial->Reset(this);
}

// ---- Clearing and drawing --------------------------------------------------------------------------------

void TVantrelContext::ClearEx(TRenderTargets ATarget, TAlphaColor AColor, float ADepth, uint32_t AStencil) {
  DoClearEx(ATarget, AColor, ADepth, AStencil);
}

void TVantrelContext::ClearBufferFloat(int32_t ABuf, const float* APtr) {
  DoClearBufferFloat(ABuf, APtr);
}

// Draws once with the current pass's material applied, if there is one, then once per
// intermediate-pass material through DrawWithPassMaterials. It then resets the main material,
// raises on accumulated context errors and returns to the default shader program. With no current
// pass, the first draw uses whatever state is already set.
void TVantrelContext::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                       const TVertexDeclaration& ADeclaration, int32_t AVertexSize,
                                       int32_t AVertexCount, int32_t AIndexSize, int32_t AIndexCount) {
  try {
    TMaterial* mainMaterial = nullptr;
    if (TRenderPass* pass = FCurrentPass) {
      // An unsupported kind returns before any material is applied, so nothing is drawn and
      // nothing needs resetting.
      if (!pass->IsPrimitivesKindSupported(AKind))
        return;
      mainMaterial = PassMaterial(*pass);
      if (mainMaterial) {
        // The callback runs before ApplyMaterial, so it sees the material first; its first
        // argument is always nullptr here.
        if (const TOnRenderPassApplyMaterial onApply = pass->GetOnApplyMaterial())
          onApply(nullptr, mainMaterial);
        ApplyMaterial(mainMaterial);
      }
    }
    DrawWithPassMaterials(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                          AIndexCount);
    // mainMaterial stays nullptr when there is no pass or no material, and ResetMaterial then does
    // nothing.
    ResetMaterial(mainMaterial);
    // Errors are checked only after the reset, so the material is reset even when the draw left
    // errors behind.
    if (HasAnyErrors())
      RaiseContextException(this, ui::messages::ContextMethodError, std::string("DoDrawPrimitives"));
    // Clearing the recorded program and activating the default means the next draw starts from the
    // default program, not the one a material left bound.
    if (IsContextAvailable()) {
      detail::Programs().Current = nullptr;
      ShaderProgramClass().ActivateDefault();
    }
  } catch (const Exception&) {
    // An editor keeps drawing what it can while a pass is being set up.
    if (!ContextShared().DesignTime)
      throw;
  }
}

// The first draw uses whatever the caller applied. Each intermediate pass with a material then
// gets its own apply, draw and reset, and passes without one are skipped. For example, three
// intermediate passes where one has no material give three draws in all.
void TVantrelContext::DrawWithPassMaterials(TPrimitivesKind AKind, const void* AVertices,
                                            const void* AIndices, const TVertexDeclaration& ADeclaration,
                                            int32_t AVertexSize, int32_t AVertexCount, int32_t AIndexSize,
                                            int32_t AIndexCount) {
  inherited::DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                              AIndexCount);
  for (int index = 0; index < FIntermediatePasses.Count(); ++index) {
    TMaterial* material = PassMaterial(*FIntermediatePasses[index]);
    if (!material)
      continue;
    ApplyMaterial(material);
    // The guard resets this pass's material even if the draw below throws, so it is not left
    // applied for the next pass.
    rtl::TScopeExit reset([this, material] { ResetMaterial(material); });
    inherited::DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount,
                                AIndexSize, AIndexCount);
  }
}

// Both direct entry points below run the full DoDrawPrimitives path, including pass materials and
// error checks.
void TVantrelContext::DirectDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                           const TVertexDeclaration& ADeclaration, int32_t AVertexSize,
                                           int32_t AVertexCount, int32_t AIndexSize, int32_t AIndexCount) {
  DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                   AIndexCount);
}

// The UI framework's kind carries the framework's ordinal in its byte; the graphics context reads
// it back as a framework kind.
void TVantrelContext::DirectDrawPrimitives(TVantrelPrimitivesKind AKind, const void* AVertices,
                                           const void* AIndices, const TVertexDeclaration& ADeclaration,
                                           int32_t AVertexSize, int32_t AVertexCount, int32_t AIndexSize,
                                           int32_t AIndexCount) {
  DoDrawPrimitives(static_cast<TPrimitivesKind>(AKind), AVertices, AIndices, ADeclaration, AVertexSize,
                   AVertexCount, AIndexSize, AIndexCount);
}

void TVantrelContext::DrawPrimitivesDirect(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                           const TVertexDeclaration& ADeclaration, int32_t AVertexSize,
                                           int32_t AVertexCount, int32_t AIndexSize, int32_t AIndexCount) {
  DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                   AIndexCount);
}

void TVantrelContext::DrawScreenRectangle(TAlphaColor AColor) {
  // Converts the packed colour to its float form and uses the overload that takes TAlphaColorF.
  DrawScreenRectangle(TAlphaColorF::Create(AColor));
}

// ---- GPU state -------------------------------------------------------------------------------------------

uint32_t TVantrelContext::MemoryBarrierFlagsToBits(TMemoryBarrierFlags AFlags) {
  uint32_t result = 0;
  // Every ordinal from 0 through ShaderStorageBarrierBit is checked, and the bits of each
  // contained flag are ORed together. An empty set gives 0, and ordinals above
  // ShaderStorageBarrierBit are never looked at.
  for (int ordinal = 0; ordinal <= int(TMemoryBarrierFlag::ShaderStorageBarrierBit); ++ordinal)
    if (AFlags.Contains(TMemoryBarrierFlag(ordinal)))
      result |= MemoryBarrierFlagToBits(TMemoryBarrierFlag(ordinal));
  return result;
}

// These setters only forward to their Do counterparts.
void TVantrelContext::SetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                           TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                           TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                           uint32_t AFrontStencilMask, uint32_t ABackStencilMask) {
  DoSetTwoSidedRendering(AFrontFaceFail, AFrontFaceZFail, AFrontFaceZPass, ABackFaceFail, ABackFaceZFail,
                         ABackFaceZPass, AFrontStencilMask, ABackStencilMask);
}

void TVantrelContext::SetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
  DoSetPolygonOffsetFill(AMode, AFactor, AUnits);
}

void TVantrelContext::SetSmoothMode(const TSmoothSetting& ASetting) {
  DoSetSmoothMode(ASetting);
}

void TVantrelContext::SetPointSprites(bool AEnabled) {
  DoSetPointSprites(AEnabled);
}

void TVantrelContext::SetPointSpriteTextureMode() {
  DoSetPointSpriteTextureMode();
}

// ---- Blending --------------------------------------------------------------------------------------------

TBlendSetting TVantrelContext::GetGlobalBlending() const {
  // This is the class-wide default, not any per-buffer setting stored in this context.
  return VantrelClass().GetDefaultBlending();
}

TBlendSettings TVantrelContext::GetBlendings() {
  // Until the shared default blending is marked as made, slot 0 is overwritten with the class
  // default on every call.
  if (!ContextShared().DefaultBlendingMade)
    FBlendingBuffers[0] = VantrelClass().GetDefaultBlending();
  return FBlendingBuffers;
}

void TVantrelContext::SetBlendings(const TBlendSettings& AValue) {
  // Clearing first returns slots past AValue's length to default-constructed values. Each given
  // entry goes through SetBlendingByIndex rather than straight into the buffer.
  FBlendingBuffers = {};
  for (uint32_t index = 0; index < AValue.size(); ++index)
    SetBlendingByIndex(index, AValue[index]);
}

TBlendSetting TVantrelContext::GetBlendingByIndex(uint32_t AIndex) const {
  const int32_t drawBuffers = ContextShared().DrawBufferCount;
  // The index must be below both the shared draw-buffer count and the buffer size. With 4 draw
  // buffers, index 5 gets the fallback, and with 0 draw buffers every index does.
  if (drawBuffers > 0 && AIndex < uint32_t(drawBuffers) && AIndex < FBlendingBuffers.size())
    return FBlendingBuffers[AIndex];
  return TBlendSetting::Create(false);
}

// ---- Lights ----------------------------------------------------------------------------------------------

uint64_t TVantrelContext::RenewedLightsStamp() {
  // The counter is a static local, so it is shared by every context. Stamps are unique and
  // increasing process-wide, and starting at 1 means 0 never comes from here. Relaxed ordering is
  // enough because only the uniqueness of the value is used.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

int32_t TVantrelContext::AddLight(const TLightDescription& ALight) {
  // The shader light is built before either list changes, so a throwing Create leaves both lists
  // as they were. Both lists grow together, so the returned index is valid in each.
  const TVantrelShaderLight shaderLight = TVantrelShaderLight::Create(ALight);
  FLights.Add(ALight);
  // Every change to the lights renews the stamp, so a reader holding an older stamp can tell the
  // lights changed.
  FLightsStamp = RenewedLightsStamp();
  return FShaderLights.Add(shaderLight);
}

int32_t TVantrelContext::AddLight(const TVantrelShaderLight& ALight) {
  // The stored description is converted from the shader light, so both lists hold the same light
  // at the same index.
  FLights.Add(ALight.ToLightDescription());
  FLightsStamp = RenewedLightsStamp();
  return FShaderLights.Add(ALight);
}

// The shader list goes first: a bad index raises there before either list changes.
void TVantrelContext::RemoveLight(int32_t AIdx) {
  FShaderLights.Delete(AIdx);
  FLights.Delete(AIdx);
  FLightsStamp = RenewedLightsStamp();
}

void TVantrelContext::ClearLights() {
  // The stamp is renewed even when both lists were already empty.
  FShaderLights.Clear();
  FLights.Clear();
  FLightsStamp = RenewedLightsStamp();
}

} // namespace vantrel
