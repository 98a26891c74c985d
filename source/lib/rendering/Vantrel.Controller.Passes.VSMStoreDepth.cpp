/*
 * Renders a light's view into two moments of depth for variance shadow maps, using the shared
 * light-depth pass for the light and its view. The pass makes a TVSMStoreDepthMaterialSource,
 * whose material registers one vertex and one pixel shader and, when applied, sets the states and
 * the owner pass's current model-view-projection matrix. Each render sets the pass's states on the
 * renderer's shared context and recomputes its matrices, and the finish hook ends the iterated
 * target frame. A reference count lets the default material find this pass class.
 */
#include "rendering/Vantrel.Controller.Passes.VSMStoreDepth.h"

#include "materials/Vantrel.Material.Default.h"

#include "context/Vantrel.Context.h"
#include "rendering/Vantrel.Controller.Passes.FXAA.h"
#include "rendering/Vantrel.Controller.Passes.FullTarget.h"
#include "rendering/Vantrel.Renderer.h"
#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "ui/shaders.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVSMStoreDepthMaterial, "Vantrel.Controller.Passes.VSMStoreDepth")
RTL_DEFINE_CLASS(TVSMStoreDepthMaterialSource, "Vantrel.Controller.Passes.VSMStoreDepth")
RTL_DEFINE_CLASS(TVantrelRenderPassVSMStoreDepth, "Vantrel.Controller.Passes.VSMStoreDepth")

namespace {

// Both the material and the pass reach framework-only calls through this. A context of another
// type raises EInvalidCast rather than passing on a null pointer.
TVantrelContext& FrameworkContextOf(TContext3D* AContext) {
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  if (!context)
    throw EInvalidCast(rtl::messages::InvalidCast);
  return *context;
}

} // namespace

// ---- Material ---------------------------------------------------------------------------------------

// The moments need the clip-space position the depth material's projected-depth stage hands on.
std::string TVSMStoreDepthMaterial::VertexMomentsText() {
  return VertexMVPZText();
}

// Clip depth in -1..1 is mapped to 0..1: z/w = -0.2 gives 0.4, so m1 = 0.4 and m2 = 0.16. The
// derivative term then adds a quarter of the squared screen-space slope, widening the variance
// where depth changes across the texel.
std::string TVSMStoreDepthMaterial::PixelMomentsText() {
  return std::string(SPassShaderHeader) + "in vec4 v_Position;\r\n"
                                          "layout (location = 0) out vec2 o_FragColor;\r\n"
                                          "void main(){\r\n"
                                          "  float depth = v_Position.z / v_Position.w;\r\n"
                                          "  depth = depth * 0.5 + 0.5;\r\n"
                                          "  float moment1 = depth;\r\n"
                                          "  float moment2 = depth * depth;\r\n"
                                          "  float dx = dFdx(depth);\r\n"
                                          "  float dy = dFdy(depth);\r\n"
                                          "  moment2 += 0.25 * (dx * dx + dy * dy);\r\n"
                                          "  o_FragColor = vec2(moment1, moment2);\r\n"
                                          "}\r\n";
}

void TVSMStoreDepthMaterial::DoInitialize() {
  // The material's address makes the registered shader names unique, so materials of several
  // passes do not share shaders.
  const std::string address = Format("%d", reinterpret_cast<intptr_t>(this));
  FVertexShader = TShaderManager::RegisterShaderFromData(
      "VSMStoreDepth-" + address + ".fvs", TContextShaderKind::VertexShader, "",
      {PassGLSLSource(VertexMomentsText(), {{"ModelViewProjMatrix", TContextShaderVariableKind::Matrix, 0, 4,
                                             0, TContextShaderKind::VertexShader}})});
  FPixelShader = TShaderManager::RegisterShaderFromData("VSMStoreDepth-" + address + ".fps",
                                                        TContextShaderKind::PixelShader, "",
                                                        {PassGLSLSource(PixelMomentsText(), {})});
}

void TVSMStoreDepthMaterial::DoApply(TContext3D* AContext) {
  AContext->SetShaders(FVertexShader, FPixelShader);
  TVantrelContext& context = FrameworkContextOf(AContext);
  // Colour writes are not set here; the pass turns them on before drawing so the moments reach the
  // target.
  context.SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  // Without a source or owner pass the matrix is not sent, and the shader keeps its last value.
  if (Source() && Source()->OwnerPass())
    context.SetShaderVariable("ModelViewProjMatrix",
                              Source()->OwnerPass()->GetCurrentModelViewProjectionMatrix(), true);
}

TOwned<TMaterial> TVSMStoreDepthMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TVantrelRenderPassMaterial::Create<TVSMStoreDepthMaterial>(this);
}

// ---- Pass -------------------------------------------------------------------------------------------

TOwned<TVantrelRenderPassMaterialSource> TVantrelRenderPassVSMStoreDepth::CreateShader() {
  return TVantrelRenderPassMaterialSource::Create<TVSMStoreDepthMaterialSource>(this);
}

void TVantrelRenderPassVSMStoreDepth::DoOnRenderPass(TContext3D* AContext, int32_t ACount,
                                                     TRenderPass* APass) {
  TLightDepthPass::DoOnRenderPass(AContext, ACount, APass);
  // Marks the view for recomputation so the SetupMatrices call below uses the light's current
  // view.
  FRecalcViewMatrix = true;
  TRenderer* renderer = GetRenderer();
  // Without a renderer or shared context the base hook has run, but states and matrices are left
  // unset.
  if (!renderer || !renderer->GetSharedContext())
    return;
  TVantrelContext& context = FrameworkContextOf(renderer->GetSharedContext());
  context.SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn,
                            TContextState::csColorWriteOn, TContextState::csFrontFace});
  SetupMatrices(&context);
}

void TVantrelRenderPassVSMStoreDepth::DoOnRenderPassFinished(TContext3D* AContext, int32_t ACount,
                                                             TRenderPass* APass) {
  TRenderer* renderer = GetRenderer();
  // The target frame is ended on the shared context before the base class finishes the pass, and
  // is skipped without a renderer or context.
  if (renderer && renderer->GetSharedContext())
    EndIteratedTargetFrame(FrameworkContextOf(renderer->GetSharedContext()));
  TLightDepthPass::DoOnRenderPassFinished(AContext, ACount, APass);
}

// ---- Unit -------------------------------------------------------------------------------------------

namespace {
// Counts the initialisation calls so that pairs of initialise and finalise calls nest.
int VSMStoreDepthInitCount = 0;
}

void InitializeVSMStoreDepthPass() {
  // Only the first call registers the class; each later call only raises the count.
  if (VSMStoreDepthInitCount++ > 0)
    return;
  // The default material's shadow and depth branches test their inputs against this class.
  SetPassClass(TVantrelPassClassRef::VSMStoreDepth, &TVantrelRenderPassVSMStoreDepth::StaticClass());
}

void FinalizeVSMStoreDepthPass() {
  // A finalise call with no matching initialise does nothing, and only the call that brings the
  // count to zero clears the class reference.
  if (VSMStoreDepthInitCount == 0 || --VSMStoreDepthInitCount > 0)
    return;
  SetPassClass(TVantrelPassClassRef::VSMStoreDepth, nullptr);
}

} // namespace vantrel
