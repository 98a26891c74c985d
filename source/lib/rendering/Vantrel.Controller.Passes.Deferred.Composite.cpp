/*
 * Merges deferred-rendering buffers into the final colour: opaque albedo blended with the averaged
 * translucent layer by alpha, saturation at three points, then emissive light and global
 * illumination added. The material registers one vertex and one pixel shader per instance. Its
 * DoApply copies up to 8 enabled lights and the flags into a struct registered as a uniform block,
 * binds the buffer textures and the GI texture, then pushes the block. The pass has no renderer of
 * its own; a binding's Configure attaches it to the composite renderer, and Prepare feeds it that
 * renderer's textures and GI source. The GI pass reference is watched and cleared when that pass
 * is removed.
 */
#include "rendering/Vantrel.Controller.Passes.Deferred.Composite.h"

#include <algorithm>

#include "context/Vantrel.Context.Shader.h"
#include "context/Vantrel.Context.h"
#include "rendering/Vantrel.Controller.Passes.FXAA.h"
#include "rendering/Vantrel.Controller.Passes.FullTarget.h"
#include "rendering/Vantrel.Renderer.h"
#include "rendering/Vantrel.Viewport.h"
#include "rtl/properties.h"
#include "rtl/sysutils.h"
#include "ui/shaders.h"

namespace vantrel {

RTL_DEFINE_CLASS(TDeferredCompositeMaterial, "Vantrel.Controller.Passes.Deferred.Composite")
RTL_DEFINE_CLASS(TDeferredCompositeMaterialSource, "Vantrel.Controller.Passes.Deferred.Composite")
RTL_DEFINE_CLASS(TVantrelRenderPassDeferredComposite, "Vantrel.Controller.Passes.Deferred.Composite",
                 &TVantrelRenderPassDeferredComposite::RegisterProperties)

namespace {

// The texture coordinate goes down in TEX0.xy; the pixel shader samples every buffer at it.
constexpr const char* VertexBody = "in vec3 a_Position;\r\n"
                                   "in vec2 a_TexCoord0;\r\n"
                                   "uniform mat4 _ModelViewProjMatrix;\r\n"
                                   "out vec4 TEX0;\r\n"
                                   "void main(){\r\n"
                                   "  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
                                   "  TEX0 = vec4(a_TexCoord0.xy, 0.0, 1.0);\r\n"
                                   "}\r\n";

// The field order here must match the light records DoApply copies into FShaderData, because that
// struct is registered whole as the block's data.
constexpr const char* LightStruct = "struct Light{\r\n"
                                    "  int _LightType;\r\n"
                                    "  vec4 _Position;\r\n"
                                    "  vec4 _Direction;\r\n"
                                    "  vec4 _Ambient;\r\n"
                                    "  vec4 _Diffuse;\r\n"
                                    "  vec4 _Specular;\r\n"
                                    "  vec4 _Scattering;\r\n"
                                    "  float _SpotCutOff;\r\n"
                                    "  float _SpotCosCutoff;\r\n"
                                    "  float _SpotExponent;\r\n"
                                    "  float _ConstantAttenuation;\r\n"
                                    "  float _LinearAttenuation;\r\n"
                                    "  float _QuadraticAttenuation;\r\n"
                                    "  float _Intensity;\r\n"
                                    "  int   _Enabled;\r\n"
                                    "};\r\n";

// MAX_LIGHTS must stay equal to the 8 that CopyEnabledShaderLights and the Lights array hold.
constexpr const char* Declarations = "#define MAX_LIGHTS 8\r\n"
                                     "layout (binding=0, std140) uniform CompositeShaderData{\r\n"
                                     "  vec3 _VoxelCenter;\r\n"
                                     "  int _GlobalIllum;\r\n"
                                     "  vec3 _Saturation;\r\n"
                                     "  int _EmissiveBlur;\r\n"
                                     "  int _VoxelSize;\r\n"
                                     "  float _ShadowLimit;\r\n"
                                     "  float _Reflection;\r\n"
                                     "  int _NumberOfLights;\r\n"
                                     "  Light _Lights[MAX_LIGHTS];\r\n"
                                     "};\r\n"
                                     "uniform sampler2D _AlbedoTexture;\r\n"
                                     "uniform sampler2D _TranslucentAlbedoTexture;\r\n"
                                     "uniform sampler2D _AlphaTexture;\r\n"
                                     "uniform sampler2D _PositionTexture;\r\n"
                                     "uniform sampler2D _NormalsTexture;\r\n"
                                     "uniform sampler2D _EmissiveTexture;\r\n"
                                     "uniform sampler2D _GlobalIllumination;\r\n"
                                     "in vec4 TEX0;\r\n"
                                     "layout (location = 0) out vec4 o_FragColor;\r\n";

// saturate mixes the luma grey toward the colour by s: 0 gives grey, 1 the colour unchanged, above
// 1 more saturation. The x, y and z factors apply to the opaque albedo, the translucent average
// and the blend, each skipped at 0.001 or less. A weight of 1e-8 or less means no translucent
// cover, so the opaque colour is returned. For example, albedo (1,0,0), accum (0.4,0.4,0.4) with
// weight 2 and alpha 0.5 give an average of 0.2 and (0.6,0.1,0.1).
constexpr const char* MergeFunctions =
    "const vec3 W = vec3(0.2125, 0.7154, 0.0721);\r\n"
    "vec3 saturate(vec3 base, vec3 weight, float s){\r\n"
    "  return mix(vec3(dot(base.rgb, weight)), base.rgb, s);\r\n"
    "}\r\n"
    "vec3 mergeRenderingChannels(vec2 uv){\r\n"
    "  vec4 accum = tex2D(_TranslucentAlbedoTexture, uv);\r\n"
    "  float weight = accum.a;\r\n"
    "  vec3 colour = tex2D(_AlbedoTexture, uv).rgb;\r\n"
    "  if (_Saturation.x > 0.001) colour = saturate(colour, W, _Saturation.x);\r\n"
    "  if (weight <= 0.00000001) return colour;\r\n"
    "  float alpha = tex2D(_AlphaTexture, uv).r;\r\n"
    "  accum.rgb = accum.rgb / weight;\r\n"
    "  if (_Saturation.y > 0.001) accum.rgb = saturate(accum.rgb, W, _Saturation.y);\r\n"
    "  colour = colour * (1.0 - alpha) + accum.rgb * alpha;\r\n"
    "  if (_Saturation.z > 0.001) colour = saturate(colour, W, _Saturation.z);\r\n"
    "  return colour;\r\n"
    "}\r\n";

// Emissive is added only while _EmissiveBlur is positive. GI adds gi.rgb * _Reflection, then
// darkens by 1 - gi.a, never below _ShadowLimit: gi.a 0.9 with limit 0.3 scales by 0.3.
constexpr const char* MainBody = "void main(){\r\n"
                                 "  vec3 merged = mergeRenderingChannels(TEX0.xy);\r\n"
                                 "  if (_EmissiveBlur > 0) merged += tex2D(_EmissiveTexture, TEX0.xy).rgb;\r\n"
                                 "  if (_GlobalIllum > 0){\r\n"
                                 "    vec4 gi = tex2D(_GlobalIllumination, TEX0.xy);\r\n"
                                 "    merged += gi.rgb * _Reflection;\r\n"
                                 "    merged *= clamp(1.0 - gi.a, _ShadowLimit, 1.0);\r\n"
                                 "  }\r\n"
                                 "  o_FragColor = vec4(merged, 1.0);\r\n";

// main is closed apart from MainBody, so PixelShaderText appends this part last.
constexpr const char* Closing = "  return;\r\n"
                                "}\r\n";

// The order is the sampler slot order 0..6 that DoInitialize registers and the order of DoApply's
// texture array; GlobalIllumination is last and set on its own.
constexpr const char* TextureVariables[] = {"AlbedoTexture",  "TranslucentAlbedoTexture", "AlphaTexture",
                                            "PositionTexture", "NormalsTexture",          "EmissiveTexture",
                                            "GlobalIllumination"};

} // namespace

// These two give code outside this unit the light struct and the vertex body text.
const char* const SCompositeLightStruct = LightStruct;
const char* const SCompositeVertexBody = VertexBody;

// Copies enabled lights in list order; disabled lights are skipped and not counted, and copying
// stops once 8 are held. Slots past the returned count keep their earlier contents.
int32_t CopyEnabledShaderLights(const TVantrelContext& AContext, TVantrelShaderLight (&ALights)[8]) {
  int32_t count = 0;
  for (const TVantrelShaderLight& light : AContext.GetShaderLights()) {
    if (count == 8)
      break;
    if (light.IsEnabled())
      ALights[count++] = light;
  }
  return count;
}

// ---- Material ---------------------------------------------------------------------------------------

std::string TDeferredCompositeMaterial::VertexShaderText() { return std::string(SPassShaderHeader) + VertexBody; }

// The light struct must precede the declarations because the uniform block holds an array of it.
std::string TDeferredCompositeMaterial::PixelShaderText() {
  return std::string(SPassShaderHeader) + LightStruct + Declarations + SPassTextureHelpers + MergeFunctions +
         MainBody + Closing;
}

void TDeferredCompositeMaterial::DoInitialize() {
  using K = TContextShaderVariableKind;
  // The address tag makes each material's shader names distinct.
  const std::string tag = Format("deferred.composite-%d", reinterpret_cast<intptr_t>(this));
  FVertexShader = TShaderManager::RegisterShaderFromData(
      tag + ".fvs", TContextShaderKind::VertexShader, "",
      {PassGLSLSource(VertexShaderText(),
                      {{"ModelViewProjMatrix", K::Matrix, 0, 4, 0, TContextShaderKind::VertexShader}})});
  std::vector<TContextShaderVariable> variables;
  // The seven samplers take texture slots 0..6 in TextureVariables order.
  for (int32_t index = 0; index < 7; ++index)
    variables.push_back({TextureVariables[index], K::Texture, index, 0, 0, TContextShaderKind::PixelShader});
  FPixelShader =
      TShaderManager::RegisterShaderFromData(tag + ".fps", TContextShaderKind::PixelShader, "",
                                             {PassGLSLSource(PixelShaderText(), std::move(variables))});
}

// DoChange runs even when the value is unchanged.
void TDeferredCompositeMaterial::StoreTexture(TTexture*& AField, TTexture* AValue) {
  if (AField != AValue)
    AField = AValue;
  DoChange();
}

void TDeferredCompositeMaterial::SetAlbedoTexture(TTexture* AValue) { StoreTexture(FAlbedoTexture, AValue); }
void TDeferredCompositeMaterial::SetTranslucentAlbedoTexture(TTexture* AValue) {
  StoreTexture(FTranslucentAlbedoTexture, AValue);
}
void TDeferredCompositeMaterial::SetAlphaTexture(TTexture* AValue) { StoreTexture(FAlphaTexture, AValue); }
void TDeferredCompositeMaterial::SetPositionTexture(TTexture* AValue) { StoreTexture(FPositionTexture, AValue); }
void TDeferredCompositeMaterial::SetNormalsTexture(TTexture* AValue) { StoreTexture(FNormalsTexture, AValue); }
void TDeferredCompositeMaterial::SetEmissiveTexture(TTexture* AValue) { StoreTexture(FEmissiveTexture, AValue); }

void TDeferredCompositeMaterial::DoApply(TContext3D* AContext) {
  auto* context = CheckedCast<TVantrelContext>(AContext);
  TCustomMaterial::DoApply(context);
  // The program is read after the base apply has set the shaders; the block is registered with the
  // first program seen, once per material.
  TShaderProgram* program = TVantrelContext::GetCurrentProgram();
  if (program && !FShaderDataRegistered) {
    program->RegisterUniformBuffer("CompositeShaderData", &FShaderData, sizeof(FShaderData));
    FShaderDataRegistered = true;
  }
  // Without an owner pass the method returns before pushing the block, so nothing from this apply
  // reaches it.
  if (!Source() || !Source()->OwnerPass())
    return;
  TVantrelRenderPassController* pass = Source()->OwnerPass();
  FShaderData.NumberOfLights = CopyEnabledShaderLights(*context, FShaderData.Lights);
  context->SetShaderVariable("ModelViewProjMatrix", pass->GetCurrentModelViewProjectionMatrix(), true);
  TTexture* textures[] = {FAlbedoTexture,  FTranslucentAlbedoTexture, FAlphaTexture,
                          FPositionTexture, FNormalsTexture,          FEmissiveTexture};
  // Six buffer textures are bound here; the GI texture is decided below.
  for (int index = 0; index < 6; ++index)
    context->SetShaderVariable(TextureVariables[index], textures[index]);
  auto* composite = dynamic_cast<TVantrelRenderPassDeferredComposite*>(pass);
  TVantrelRenderPassController* gi = composite ? composite->GetGlobalIllumPass() : nullptr;
  if (gi) {
    FShaderData.GlobalIllum = 1;
    // The blur class is looked up by name; a GI pass derived from it supplies its final output,
    // and any other pass, or any pass when that class is not registered, supplies its output
    // texture.
    const TClass* blurClass = GetClass(SGlobalIllumBlurClassName);
    const bool isBlur = blurClass && gi->ClassType().InheritsFrom(*blurClass);
    context->SetShaderVariable("GlobalIllumination", isBlur ? gi->GetFinalOutputTexture() : gi->GetOutputTexture());
  } else {
    // With no GI pass the GlobalIllumination sampler is not set; the shader does not read it while
    // _GlobalIllum is 0.
    FShaderData.VoxelCenter = TPoint3D{0, 0, 0};
    FShaderData.GlobalIllum = 0;
  }
  if (program)
    program->PushUniformBuffers();
}

// ---- Source -----------------------------------------------------------------------------------------

TOwned<TMaterial> TDeferredCompositeMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TVantrelRenderPassMaterial::Create<TDeferredCompositeMaterial>(this);
}

// ---- Pass -------------------------------------------------------------------------------------------

void TVantrelRenderPassDeferredComposite::InitPassDefaults() {
  TVantrelRenderPassController::InitPassDefaults();
  // The base renderer flags stay: the pass draws with the composite renderer it is a step of (its
  // binding sets it) and never makes a renderer of its own, so no flag of its shapes a renderer.
  InitFullTargetPassDefaults(*this, true, GetRendererFlags());
}

TOwned<TVantrelRenderPassMaterialSource> TVantrelRenderPassDeferredComposite::CreateShader() {
  return TVantrelRenderPassMaterialSource::Create<TDeferredCompositeMaterialSource>(this);
}

TDeferredCompositeMaterial* TVantrelRenderPassDeferredComposite::Material() const {
  // The static cast relies on the shader being the composite source CreateShader makes.
  return static_cast<TDeferredCompositeMaterialSource*>(Shader())->Material();
}

void TVantrelRenderPassDeferredComposite::RegisterProperties(TPropertyList& AList) {
  using P = TVantrelRenderPassDeferredComposite;
  // The buffer texture properties are not stored, since the binding's Prepare sets them from the
  // renderer.
  AList.Add("Albedo", &P::GetAlbedo, &P::SetAlbedo).Stored(false);
  AList.Add("TranslucentAlbedo", &P::GetTranslucentAlbedo, &P::SetTranslucentAlbedo).Stored(false);
  AList.Add("Alpha", &P::GetAlpha, &P::SetAlpha).Stored(false);
  AList.Add("Position", &P::GetPosition, &P::SetPosition).Stored(false);
  AList.Add("Normals", &P::GetNormals, &P::SetNormals).Stored(false);
  AList.Add("Emissive", &P::GetEmissive, &P::SetEmissive).Stored(false);
  AList.Add("Saturation", &P::GetSaturation, &P::SetSaturation);
  AList.Add("EmissiveBlur", &P::GetEmissiveBlur, &P::SetEmissiveBlur).WithDefault(int32_t(0));
  AList.Add("GlobalIllumPass", &P::GetGlobalIllumPass, &P::SetGlobalIllumPass).AsReference();
}

void TVantrelRenderPassDeferredComposite::SetEmissiveBlur(int32_t AValue) {
  // For example, 20 is stored as 15 and -1 as 0.
  Material()->SetEmissiveBlur(std::clamp(AValue, 0, 15));
}

void TVantrelRenderPassDeferredComposite::SetGlobalIllumPass(TVantrelRenderPassController* AValue) {
  RelinkWatched(*this, FGlobalIllumPass, AValue);
}

void TVantrelRenderPassDeferredComposite::Notification(TComponent* AComponent, TOperation AOperation) {
  TVantrelRenderPassController::Notification(AComponent, AOperation);
  // Once the GI pass is removed, the pointer is dropped so DoApply never reaches a removed
  // component.
  if (AOperation == TOperation::opRemove && AComponent == FGlobalIllumPass)
    FGlobalIllumPass = nullptr;
}

void TVantrelRenderPassDeferredComposite::DoOnRenderPass(TContext3D* AContext, int32_t ACount, TRenderPass* APass) {
  TVantrelRenderPassController::DoOnRenderPass(AContext, ACount, APass);
  TRenderer* renderer = GetRenderer();
  auto* context = renderer ? renderer->FrameworkContext() : nullptr;
  // The full-target frame is started only when a renderer with a framework context exists.
  if (context)
    BeginFullTargetFrame(*this, *context, FViewport);
}

void TVantrelRenderPassDeferredComposite::BeforeDestruction() {
  // The GI link is dropped before the base teardown.
  SetGlobalIllumPass(nullptr);
  TVantrelRenderPassController::BeforeDestruction();
}

// ---- Unit -------------------------------------------------------------------------------------------

namespace {
TUnitInitCount DeferredCompositeInitCount;
}

// Configure attaches the pass to the composite renderer and copies its saturation and emissive
// blur. Prepare refreshes the buffer textures, emissive blur and GI source from the renderer's
// frame getters.
void InitializeDeferredCompositePass() {
  TInternalPassBinding binding;
  binding.Class = &TVantrelRenderPassDeferredComposite::StaticClass();
  binding.Configure = [](TVantrelRenderPassController& AController, TCompositeRenderer& ARenderer) {
    auto& pass = static_cast<TVantrelRenderPassDeferredComposite&>(AController);
    pass.SetRenderer(&ARenderer);
    pass.SetSaturation(ARenderer.GetSaturation());
    pass.SetEmissiveBlur(ARenderer.GetEmissiveBlur());
  };
  binding.Prepare = [](TVantrelRenderPassController& AController, TCompositeRenderer& ARenderer, bool) {
    auto& pass = static_cast<TVantrelRenderPassDeferredComposite&>(AController);
    pass.SetAlbedo(ARenderer.GetAlbedoTexture());
    pass.SetTranslucentAlbedo(ARenderer.GetTranslucentAlbedoTexture());
    pass.SetAlpha(ARenderer.GetAlphaTexture());
    pass.SetPosition(ARenderer.GetPositionTexture());
    pass.SetNormals(ARenderer.GetNormalsTexture());
    pass.SetEmissive(ARenderer.GetFrameEmissiveTexture());
    pass.SetEmissiveBlur(ARenderer.GetEmissiveBlur());
    pass.SetGlobalIllumPass(ARenderer.GetFrameGlobalIllumSource());
  };
  InitializeInternalPassUnit(DeferredCompositeInitCount, TVantrelRenderPassDeferredComposite::StaticClass(),
                             TInternalPassKind::DeferredComposite, std::move(binding));
}

void FinalizeDeferredCompositePass() {
  FinalizeInternalPassUnit(DeferredCompositeInitCount, TVantrelRenderPassDeferredComposite::StaticClass(),
                           TInternalPassKind::DeferredComposite);
}

} // namespace vantrel
