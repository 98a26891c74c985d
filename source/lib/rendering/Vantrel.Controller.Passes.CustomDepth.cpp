/*
 * Draws the render list's depth into a half-float target that serves as a depth or shadow map. The
 * material registers its own vertex and pixel shaders and picks a pair by depth method: the
 * default pair writes window depth, while the MVP and model-view pairs write the z of a position
 * handed down from the vertex stage. The pass is a pre pass that renders its list into an FBO.
 * Each run sets 3D states, clears to far depth, prepares one colour target and loads the camera,
 * and SetupMatrices keeps view times projection in FTextureMatrix. CreateDepthTexture fills a new
 * target with 1.0, and the unit functions register the class once, counting nested calls.
 */
#include "rendering/Vantrel.Controller.Passes.CustomDepth.h"

#include "materials/Vantrel.Material.Default.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "context/Vantrel.Context.h"
#include "rendering/Vantrel.Controller.Passes.FXAA.h"
#include "rendering/Vantrel.Controller.Passes.FullTarget.h"
#include "rendering/Vantrel.Renderer.h"
#include "rendering/Vantrel.Viewport.h"
#include "rtl/properties.h"
#include "rtl/sysutils.h"
#include "ui/shaders.h"

namespace vantrel {

RTL_DEFINE_CLASS(TCustomDepthMaterial, "Vantrel.Controller.Passes.CustomDepth")
RTL_DEFINE_CLASS(TCustomDepthMaterialSource, "Vantrel.Controller.Passes.CustomDepth")
RTL_DEFINE_CLASS(TVantrelRenderPassCustomDepth, "Vantrel.Controller.Passes.CustomDepth",
                 &TVantrelRenderPassCustomDepth::RegisterProperties)

namespace {

// Builds a matrix variable of the vertex stage at slot AIndex; the slots given here must match the
// names DoApply sets.
TContextShaderVariable Matrix(const char* AName, int32_t AIndex) {
  return {AName, TContextShaderVariableKind::Matrix, AIndex, 4, 0, TContextShaderKind::VertexShader};
}

} // namespace

// ---- Material ---------------------------------------------------------------------------------------

std::string TCustomDepthMaterial::VertexText() {
  // Only the clip position is computed; the depth comes from gl_FragCoord.z in PixelText.
  return std::string(SPassShaderHeader) + "in vec3 a_Position;\r\n"
                                          "uniform mat4 _ModelViewProjMatrix;\r\n"
                                          "void main(){\r\n"
                                          "  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
                                          "}\r\n";
}

// v_Position is the view-space position (view times model), so PixelZText writes the
// distance-linear view z rather than window depth.
std::string TCustomDepthMaterial::VertexMVZText() {
  return std::string(SPassShaderHeader) +
         "in vec3 a_Position;\r\n"
         "uniform mat4 _ModelViewProjMatrix;\r\n"
         "uniform mat4 _ModelMatrix;\r\n"
         "uniform mat4 _ViewMatrix;\r\n"
         "out vec4 v_Position;\r\n"
         "void main(){\r\n"
         "  v_Position = (_ViewMatrix * _ModelMatrix) * vec4(a_Position, 1.0);\r\n"
         "  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
         "}\r\n";
}

// v_Position is the clip-space position, so PixelZText writes clip z before the perspective divide
// by w.
std::string TCustomDepthMaterial::VertexMVPZText() {
  return std::string(SPassShaderHeader) + "in vec3 a_Position;\r\n"
                                          "uniform mat4 _ModelViewProjMatrix;\r\n"
                                          "out vec4 v_Position;\r\n"
                                          "void main(){\r\n"
                                          "  v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
                                          "  gl_Position = v_Position;\r\n"
                                          "}\r\n";
}

// Writes window-space depth, in 0..1 under the default depth range, into the single float output.
std::string TCustomDepthMaterial::PixelText() {
  return std::string(SPassShaderHeader) + "layout (location = 0) out float o_FragColor;\r\n"
                                          "void main(){\r\n"
                                          "  o_FragColor = gl_FragCoord.z;\r\n"
                                          "}\r\n";
}

// Writes the z of whatever v_Position the vertex stage supplies; both the MVZ and MVPZ vertex
// shaders feed it.
std::string TCustomDepthMaterial::PixelZText() {
  return std::string(SPassShaderHeader) + "in vec4 v_Position;\r\n"
                                          "layout (location = 0) out float o_FragColor;\r\n"
                                          "void main(){\r\n"
                                          "  o_FragColor = v_Position.z;\r\n"
                                          "}\r\n";
}

void TCustomDepthMaterial::DoInitialize() {
  // The object's address in decimal makes each material's shader names distinct, so every material
  // registers its own vertex and default pixel shaders.
  const std::string address = Format("%d", reinterpret_cast<intptr_t>(this));
  const auto vertex = [&](const std::string& AName, const std::string& AText,
                          std::vector<TContextShaderVariable> AVariables) {
    return TShaderManager::RegisterShaderFromData(AName, TContextShaderKind::VertexShader, "",
                                                  {PassGLSLSource(AText, std::move(AVariables))});
  };
  // ModelViewProjMatrix takes slot 0 in every vertex shader; the MVZ shader adds ModelMatrix at 1
  // and ViewMatrix at 2.
  FVertexShader = vertex("CustomDepth-" + address + ".fvs", VertexText(), {Matrix("ModelViewProjMatrix", 0)});
  FVertexShaderMVZ =
      vertex("CustomDepthMVZ-" + address + ".fvs", VertexMVZText(),
             {Matrix("ModelViewProjMatrix", 0), Matrix("ModelMatrix", 1), Matrix("ViewMatrix", 2)});
  FVertexShaderMVPZ =
      vertex("CustomDepthMVPZ-" + address + ".fvs", VertexMVPZText(), {Matrix("ModelViewProjMatrix", 0)});
  FPixelShader = TShaderManager::RegisterShaderFromData("CustomDepth-" + address + ".fps",
                                                        TContextShaderKind::PixelShader, "",
                                                        {PassGLSLSource(PixelText(), {})});
  // One name for every depth material: the shader manager hands them all the one object and counts
  // each registration.
  FPixelShaderZ = TShaderManager::RegisterShaderFromData("CustomDepthZ.fps", TContextShaderKind::PixelShader,
                                                         "", {PassGLSLSource(PixelZText(), {})});
}

// Programs pairing this material's MVZ and MVPZ vertex shaders with the shared PixelZ shader are
// removed while both shaders are still registered, and only before unregistering them.
// FVertexShader and FPixelShader are not touched before inherited::BeforeDestruction.
void TCustomDepthMaterial::BeforeDestruction() {
  if (FPixelShaderZ) {
    if (FVertexShaderMVZ)
      TVantrelContext::RemoveProgram(FVertexShaderMVZ, FPixelShaderZ);
    if (FVertexShaderMVPZ)
      TVantrelContext::RemoveProgram(FVertexShaderMVPZ, FPixelShaderZ);
  }
  // Each pointer is nulled after unregistering, so a second pass through here never unregisters
  // the same shader twice.
  for (TContextShader** shader : {&FVertexShaderMVZ, &FVertexShaderMVPZ, &FPixelShaderZ}) {
    TShaderManager::UnregisterShader(*shader);
    *shader = nullptr;
  }
  inherited::BeforeDestruction();
}

void TCustomDepthMaterial::DoApply(TContext3D* AContext) {
  // dmMVPPosZ and dmModelViewPosZ each pair their vertex shader with the shared PixelZ shader;
  // every other method, dmDefault included, uses the window-depth pair.
  switch (FDepthMethod) {
  case TDepthMethod::dmMVPPosZ:
    AContext->SetShaders(FVertexShaderMVPZ, FPixelShaderZ);
    break;
  case TDepthMethod::dmModelViewPosZ:
    AContext->SetShaders(FVertexShaderMVZ, FPixelShaderZ);
    break;
  default:
    AContext->SetShaders(FVertexShader, FPixelShader);
  }
  // For a context that is not a TVantrelContext only the shaders are set: no states and no
  // uniforms.
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  if (!context)
    return;
  context->SetContextStates(
      {TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  // Without a source or owner pass the matrix uniform is left at its previous value.
  if (Source() && Source()->OwnerPass())
    context->SetShaderVariable("ModelViewProjMatrix",
                               Source()->OwnerPass()->GetCurrentModelViewProjectionMatrix(), true);
  // ViewMatrix is the context's camera matrix, which SetupMatrices loaded from GetViewMatrix
  // during DoOnRenderPass.
  if (FDepthMethod == TDepthMethod::dmModelViewPosZ) {
    context->SetShaderVariable("ModelMatrix", context->CurrentMatrix(), true);
    context->SetShaderVariable("ViewMatrix", context->CurrentCameraMatrix(), true);
  }
}

// ---- Source -----------------------------------------------------------------------------------------

TOwned<TMaterial> TCustomDepthMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TVantrelRenderPassMaterial::Create<TCustomDepthMaterial>(this);
}

// ---- Pass -------------------------------------------------------------------------------------------

void TVantrelRenderPassCustomDepth::RegisterProperties(TPropertyList& AList) {
  using C = TVantrelRenderPassCustomDepth;
  // A depth pass draws its list through the list procedure: that is its default.
  AList.Add("RenderProc", &C::GetRenderProc, &C::SetRenderProc)
      .WithDefault(TRenderPassRenderingProc::ListRendering);
  AList.Add("DepthMethod", &C::GetDepthMethod, &C::SetDepthMethod).WithDefault(TDepthMethod::dmDefault);
}

// The pass is a pre pass that renders its list into an FBO, clearing to zero colour channels with
// 0xFF alpha and to the far depth 1.0. Its material source is created here and marked not stored.
void TVantrelRenderPassCustomDepth::InitPassDefaults() {
  TVantrelRenderPassController::InitPassDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRenderProc = TRenderPassRenderingProc::ListRendering;
  FRendererFlags = SFullTargetRendererFlags;
  FlagMatrices();
  FDefaultColor = 0xFF000000;
  FDefaultDepth = 1.0f;
  SetShader(CreateShader());
  Shader()->SetStored(false);
}

TOwned<TVantrelRenderPassMaterialSource> TVantrelRenderPassCustomDepth::CreateShader() {
  return TVantrelRenderPassMaterialSource::Create<TCustomDepthMaterialSource>(this);
}

// The pass renderer gets a single colour attachment, the one the depth value is written to.
void TVantrelRenderPassCustomDepth::CreatePassRenderer() {
  TVantrelRenderPassController::CreatePassRenderer();
  if (TRenderer* renderer = GetRenderer())
    renderer->SetRenderTargets(TRenderTargets{TRenderTarget::Color_0});
}

TVantrelTextureBitmap* CreateDepthTexture(const TPoint& ASize, float AScale, TPixelFormatEx AComponents,
                                          TPixelFormatEx AFormat) {
  TVantrelTextureBitmap* texture = TVantrelTextureBitmap::Create();
  texture->BeginSetup();
  texture->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
  texture->SetSize(ASize.X, ASize.Y);
  texture->SetBitmapScale(AScale);
  texture->SetDataType(TVantrelTextureDataType::dtHalfFloat);
  texture->SetComponents(AComponents);
  texture->SetFormat(AFormat);
  texture->SetMinFilter(TTextureFilter::Linear);
  texture->SetMagFilter(TTextureFilter::Linear);
  texture->SetWrapS(TVantrelTextureWrap::ClampToBorder);
  texture->SetWrapT(TVantrelTextureWrap::ClampToBorder);
  texture->SetBorderColor(TAlphaColorF{1, 1, 1, 1});
  texture->EndSetup();
  texture->Texture()->SetTextureScale(AScale);
  // Until the pass first draws, every channel holds the far depth 1.0. A new target holds zeros,
  // the nearest depth: a receiver reading a map that was never drawn (its pass disabled, or run
  // after the receiver) was shadowed wherever the map covered it.
  if (TVantrelTexture* gpu = texture->VantrelTexture()) {
    // A texture without a GPU handle is initialized first so the fill has a target; if there is
    // still no handle, the fill is skipped.
    if (gpu->Handle() == 0)
      gpu->Initialize();
    if (gpu->Handle() != 0) {
      // RG formats take two channels and any other format one. For example, a 512 by 512 RG map
      // gets (512 + 1) * 512 * 2 = 525312 values, 1050624 bytes.
      const size_t channels = AFormat == TPixelFormatEx::RG ? 2 : 1;
      // A half float 1.0 per channel; one spare texel a row covers any row alignment.
      const std::vector<uint16_t> far(size_t(gpu->Width() + 1) * size_t(std::max(gpu->Height(), 1)) * channels,
                                      uint16_t(0x3C00));
      texture->UpdateBuffer(far.data(), int64_t(far.size() * sizeof(uint16_t)));
    }
  }
  return texture;
}

void TVantrelRenderPassCustomDepth::DoCreateCompositeTexture(TObject*, const TPoint& ASize, float AScale,
                                                             TVantrelTextureBitmap*& ATexture) {
  // The composite texture takes the pass's own depth components and format.
  ATexture = CreateDepthTexture(ASize, AScale, DepthComponents(), DepthFormat());
}

void TVantrelRenderPassCustomDepth::DoOnRenderPass(TContext3D* AContext, int32_t ACount, TRenderPass* APass) {
  // The base runs first; the states set below then override whatever it and the copied main
  // context left.
  TVantrelRenderPassController::DoOnRenderPass(AContext, ACount, APass);
  TRenderer* renderer = GetRenderer();
  auto* context = renderer ? renderer->FrameworkContext() : nullptr;
  if (!context)
    return;
  // The pass draws the render list in 3D. Entering the pass renderer copies the main context's
  // states, and after a frame's rectangle passes (the deferred composite, FXAA) those hold
  // cs2DScene: without cs3DScene the list would be projected with the screen matrix and the map
  // would stay empty from the second frame on.
  context->SetContextStates({TContextState::cs3DScene, TContextState::csZTestOn, TContextState::csZWriteOn,
                             TContextState::csFrontFace});
  // Colour and depth are cleared to the pass defaults, opaque zero colour and depth 1.0, and
  // stencil to 0.
  context->ClearEx(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, FDefaultColor, FDefaultDepth,
                   0);
  context->GetDefaultFrameBuf()->Prepare(TRenderTargets{TRenderTarget::Color_0});
  SetupMatrices(context);
}

void TVantrelRenderPassCustomDepth::SetupMatrices(TContext3D* AContext) {
  // FTextureMatrix is stored before the null check, so it is updated even when no context is
  // given.
  const TMatrix3D view = GetViewMatrix(AContext);
  const TMatrix3D projection = GetProjectionMatrix(AContext);
  FTextureMatrix = view * projection;
  if (!AContext)
    return;
  AContext->SetCameraMatrix(view);
  // The angle of view is set only when a viewport with a current camera exists; otherwise the
  // context keeps its previous angle.
  if (TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr)
    AContext->SetCameraAngleOfView(camera->AngleOfView());
}

TDepthMethod TVantrelRenderPassCustomDepth::GetDepthMethod() const {
  // Without a depth source the method reads as dmDefault, and SetDepthMethod below does nothing.
  return DepthSource() ? DepthSource()->DepthMethod() : TDepthMethod::dmDefault;
}

void TVantrelRenderPassCustomDepth::SetDepthMethod(TDepthMethod AValue) {
  if (TCustomDepthMaterialSource* source = DepthSource())
    source->SetDepthMethod(AValue);
}

void TVantrelRenderPassCustomDepth::SetMapSize(const TPoint& AValue) {
  // A new map size changes the viewport size and flags the projection matrix for recalculation.
  SetViewportSize(AValue);
  FRecalcProjMatrix = true;
}

// The base teardown runs while the shader still exists; only after it is the material source
// released.
void TVantrelRenderPassCustomDepth::BeforeDestruction() {
  TVantrelRenderPassController::BeforeDestruction();
  FShader.reset();
}

// ---- Unit -------------------------------------------------------------------------------------------

namespace {
int CustomDepthInitCount = 0;
}

void InitializeCustomDepthPass() {
  // Only the first call registers. For example, after two calls the count is 2: the first finalize
  // takes it to 1 and returns, and the second takes it to 0 and unregisters. A finalize at count 0
  // does nothing.
  if (CustomDepthInitCount++ > 0)
    return;
  // The default material's shadow and depth branches test their inputs against this class.
  SetPassClass(TVantrelPassClassRef::CustomDepth, &TVantrelRenderPassCustomDepth::StaticClass());
  RegisterClass(TVantrelRenderPassCustomDepth::StaticClass());
}

void FinalizeCustomDepthPass() {
  if (CustomDepthInitCount == 0 || --CustomDepthInitCount > 0)
    return;
  SetPassClass(TVantrelPassClassRef::CustomDepth, nullptr);
  UnRegisterClass(TVantrelRenderPassCustomDepth::StaticClass());
}

} // namespace vantrel
