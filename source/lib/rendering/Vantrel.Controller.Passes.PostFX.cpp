/*
 * Builds a programmable full-screen post-effect pass. Its pixel stage is a fixed header, helpers
 * and declarations, then the pass's surface lines (or a default surface text when none are given),
 * then main; the material compiles both stages under names taken from its own address and rebuilds
 * them when flagged. Each apply binds the previous render texture, refreshes the time values and
 * the mask, and pushes the uniform block; a design-time build error is logged and stops drawing
 * until the next build. The pass owns the surface lines and the mask, rebuilds the shaders when
 * the lines change or after loading, and swaps in its own blending for the draw, restoring it when
 * the draw finishes.
 */
#include "rendering/Vantrel.Controller.Passes.PostFX.h"

#include "context/Vantrel.Context.Shader.h"
#include "context/Vantrel.Context.Types.h"
#include "context/Vantrel.Context.h"
#include "rendering/Vantrel.Controller.Passes.FXAA.h"
#include "rendering/Vantrel.Controller.Passes.FullTarget.h"
#include "rtl/messaging.h"
#include "rtl/properties.h"
#include "rtl/sysutils.h"
#include "rtl/utf8.h"
#include "ui/context3d.h"
#include "ui/messages.h"
#include "utils/Vantrel.Utils.Dialogs.h"

namespace vantrel {

std::string PostFXVertexText() {
  return std::string(SPostFXVersionHeader) + SPostFXVertexBody;
}

std::string PostFXPixelText(const TStrings* ASurfaceShader) {
  std::string text = std::string(SPostFXVersionHeader) + SPassTextureHelpers + SPostFXDeclarations;
  // The default text stands in only when ASurfaceShader is null; a list with no lines adds no
  // surface text at all.
  if (ASurfaceShader) {
    // Numbered apart, so that a compiler message names the line as the user wrote it.
    BeginUserShaderText(text, TShaderTextSource::SurfaceFunction);
    for (int i = 0; i < ASurfaceShader->GetCount(); ++i)
      text += (*ASurfaceShader)[i] + "\r\n";
    EndUserShaderText(text);
  } else
    text += SPostFXDefaultSurfaceShader;
  text += SPostFXMain;
  // The compiler takes ASCII: a character outside it becomes "?".
  return Utf8ToAscii(text);
}

// The address as 16 hex digits gives each material its own shader names; for example, a material
// at 0x1A2B yields postfx-0000000000001A2B.fps.
std::string PostFXShaderName(const void* AMaterial, const char* AExtension) {
  return "postfx-" + IntToHex(reinterpret_cast<uintptr_t>(AMaterial), 16) + AExtension;
}

// The stamp counts 100-nanosecond ticks, divided in double before narrowing: 12,345,000,000 ticks
// give 1234.5 seconds.
float PostFXSeconds(int64_t ATimeStamp) {
  // Counted from process start, so a float keeps millisecond steps however long the machine ran.
  return static_cast<float>(static_cast<double>(ATimeStamp) / 10'000'000.0);
}


RTL_DEFINE_CLASS(TPostFXMaterial, "Vantrel.Controller.Passes.PostFX")
RTL_DEFINE_CLASS(TPostFXMaterialSource, "Vantrel.Controller.Passes.PostFX")
RTL_DEFINE_CLASS(TVantrelRenderPassPostFX, "Vantrel.Controller.Passes.PostFX",
                 &TVantrelRenderPassPostFX::RegisterProperties)

namespace {

float NowSeconds() {
  return PostFXSeconds(TStopwatch::GetProcessTimeStamp());
}

std::vector<uint8_t> Bytes(const std::string& AText) {
  return {AText.begin(), AText.end()};
}

} // namespace

// ---- Material --------------------------------------------------------------------------------

TPostFXMaterial::TPostFXMaterial() {
  FStopWatch.Start();
  const float now = NowSeconds();
  // X keeps the start time, while UpdateTimeInfo moves Y to Z and writes the new time to Y. All
  // three therefore start equal, and W, the stopwatch seconds, starts at 0.
  FShaderData.TimeInfo = {now, now, now, 0};
}

void TPostFXMaterial::DoInitialize() {
  // BuildPostFXShaders clears this flag at its end. After initialisation, DoApply registers the
  // uniform block only once something sets the flag again, as RebuildShaders does.
  FUpdateShaderProgram = true;
  BuildPostFXShaders();
}

// Null when the source is not a post-effect source or its owner is not a post-effect pass; callers
// then build with the default surface text and skip the mask.
TVantrelRenderPassPostFX* TPostFXMaterial::OwnerPostFX() const {
  auto* source = dynamic_cast<TPostFXMaterialSource*>(Source());
  return source ? dynamic_cast<TVantrelRenderPassPostFX*>(source->OwnerPass()) : nullptr;
}

// The program is removed only when a Vantrel context is current; the pointers are cleared either
// way.
void TPostFXMaterial::ReleaseShaders() {
  if (dynamic_cast<TVantrelContext*>(TContext3D::CurrentContext()))
    TVantrelContext::RemoveProgram(FVertexShader, FPixelShader);
  FVertexShader = nullptr;
  FPixelShader = nullptr;
}

std::vector<TContextShaderSource> TPostFXMaterial::VertexShaderSource() const {
  TContextShaderSource source;
  source.Arch = TContextShaderArch::GLSL;
  source.Code = Bytes(PostFXVertexText());
  source.Variables = {{"MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4}};
  return {source};
}

std::vector<TContextShaderSource> TPostFXMaterial::PixelShaderSource() const {
  TVantrelRenderPassPostFX* pass = OwnerPostFX();
  TContextShaderSource source;
  source.Arch = TContextShaderArch::GLSL;
  // The surface lines are read at build time, so later edits reach the compiled stage only through
  // a rebuild.
  source.Code = Bytes(PostFXPixelText(pass ? pass->GetSurfaceShader() : nullptr));
  source.Variables = {{"RenderedTexture", TContextShaderVariableKind::Texture, 0, 0},
                      {"MaskTexture", TContextShaderVariableKind::Texture, 1, 0}};
  return {source};
}

void TPostFXMaterial::BuildPostFXShaders() {
  // Cleared at the start, so a build after a failed design-time apply lets DoApply draw again.
  FErrorOnBuildingShader = false;
  TContextShader* oldVertex = FVertexShader;
  TContextShader* oldPixel = FPixelShader;
  ReleaseShaders();
  FVertexShader = TShaderManager::RegisterShaderFromData(PostFXShaderName(this, ".fvs"),
                                                         TContextShaderKind::VertexShader, "", VertexShaderSource());
  FPixelShader = TShaderManager::RegisterShaderFromData(PostFXShaderName(this, ".fps"),
                                                        TContextShaderKind::PixelShader, "", PixelShaderSource());
  // A stage of the old text that the new build does not reuse would stay compiled until the
  // process ends: it goes now, with any program made from the old pair.
  if (oldVertex != FVertexShader || oldPixel != FPixelShader)
    TVantrelContext::RemoveProgram(oldVertex, oldPixel);
  // Each registration holds its shader once, so the old registration is let go also when the new
  // build got the same shader back.
  TShaderManager::UnregisterShader(oldVertex);
  TShaderManager::UnregisterShader(oldPixel);
  FUpdateShaderProgram = false;
}

void TPostFXMaterial::DoApply(TContext3D* AContext) {
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  if (!context)
    return;
  // Captured before the build, which clears FUpdateShaderProgram, so the uniform block can still
  // be registered with the new program below.
  const bool rebuilt = FUpdateShaderProgram;
  if (rebuilt)
    BuildPostFXShaders();
  if (FErrorOnBuildingShader)
    return;
  TShaderProgram* program = nullptr;
  try {
    inherited::DoApply(AContext);
    program = TVantrelContext::GetCurrentProgram();
  } catch (const Exception& e) {
    TMaterialSource* source = Source();
    // Outside design mode the error propagates. At design time it opens a log window titled with
    // the source's name (or ? when unnamed) and its class name, and the material draws nothing
    // until the next build.
    if (!source || !source->ComponentState().Contains(TComponentStateItem::csDesigning))
      throw;
    const std::string label =
        Format("%s (%s)", source->Name().empty() ? std::string("?") : source->Name(), source->ClassName());
    TLoggingForm::Open(Format(SPostFXShaderTitle, label), e.Message(), true);
    FErrorOnBuildingShader = true;
    return;
  }
  if (rebuilt && program)
    program->RegisterUniformBuffer(SPostFXShaderDataName, &FShaderData, sizeof(FShaderData));
  // Texture, time and mask are all set before the single push below.
  AContext->SetShaderVariable("RenderedTexture", GetPreviousRenderTexture(AContext));
  UpdateTimeInfo();
  ApplyMaskTexture(AContext);
  if (program)
    program->PushUniformBuffers();
}

void TPostFXMaterial::ResetTime() {
  // Restarting the stopwatch makes W count from zero again on the next update, and X, Y and Z all
  // restart at the current time.
  FStopWatch.Reset();
  FStopWatch.Start();
  const float now = NowSeconds();
  FShaderData.TimeInfo = {now, now, now, 0};
}

void TPostFXMaterial::UpdateTimeInfo() {
  // For example, a previous apply at 10.000 s and now 10.016 s give Z = 10.000 and Y = 10.016, a
  // frame gap of 0.016 s. W is the stopwatch's ticks times 1e-7, the seconds since construction or
  // the last ResetTime.
  FShaderData.TimeInfo.Z = FShaderData.TimeInfo.Y;
  FShaderData.TimeInfo.Y = NowSeconds();
  FShaderData.TimeInfo.W = static_cast<float>(FStopWatch.ElapsedTicks() * 1e-7);
}

void TPostFXMaterial::ApplyMaskTexture(TContext3D* AContext) {
  // Sets MaskTexture only when an owning pass has a mask bitmap; otherwise this call leaves it
  // alone.
  if (TVantrelRenderPassPostFX* pass = OwnerPostFX())
    if (TVantrelTextureBitmap* mask = pass->GetMaskTexture())
      AContext->SetShaderVariable("MaskTexture", mask->Texture());
}

// ---- Material source -------------------------------------------------------------------------

TPostFXMaterialSource::TPostFXMaterialSource() {
  // Every context reset calls DoChange. The lambda holds this, so the subscription id is kept for
  // BeforeDestruction to unsubscribe before the source goes.
  FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
      [this](TObject*, TMessageBase*) { DoChange(); });
}

void TPostFXMaterialSource::BeforeDestruction() {
  TMessageManager::DefaultManager().Unsubscribe(typeid(TContextResetMessage), FContextResetOvrId);
  inherited::BeforeDestruction();
}

TOwned<TMaterial> TPostFXMaterialSource::CreateMaterial() {
  FHasMaterial = true;
  return TVantrelRenderPassMaterial::Create<TPostFXMaterial>(this);
}

// ---- Pass ------------------------------------------------------------------------------------

TVantrelRenderPassPostFX::TVantrelRenderPassPostFX(TComponent* AOwner, std::string AId)
    : TVantrelRenderPassController(AOwner, std::move(AId)) {}

void TVantrelRenderPassPostFX::RegisterProperties(TPropertyList& AList) {
  AList.Add("SurfaceShader", &TVantrelRenderPassPostFX::GetSurfaceShader,
            &TVantrelRenderPassPostFX::SetSurfaceShader);
  AList.Add("MaskTexture", &TVantrelRenderPassPostFX::GetMaskTexture, &TVantrelRenderPassPostFX::SetMaskTexture);
}

void TVantrelRenderPassPostFX::InitPassDefaults() {
  inherited::InitPassDefaults();
  // The lines go first: the material of the shader made below builds its pixel stage from them.
  FSurfaceShader = MakeOwned<TStringList>();
  FSurfaceShader->SetText(SPostFXDefaultSurfaceShader);
  InitFullTargetPassDefaults(*this, false);
  FMaskTexture.reset(TVantrelTextureBitmap::Create());
  FMaskTexture->SetOnChange([](TObject*) {});
}

TOwned<TVantrelRenderPassMaterialSource> TVantrelRenderPassPostFX::CreateShader() {
  return TVantrelRenderPassMaterialSource::Create<TPostFXMaterialSource>(this);
}

void TVantrelRenderPassPostFX::BeforeDestruction() {
  // The material reads the lines and the mask: it goes first.
  SetShader(nullptr);
  FSurfaceShader.reset();
  FMaskTexture.reset();
  inherited::BeforeDestruction();
}

void TVantrelRenderPassPostFX::Loaded() {
  // Properties streamed in while loading include the surface lines, so the shaders are rebuilt
  // once loading is done.
  inherited::Loaded();
  RebuildShaders();
}

void TVantrelRenderPassPostFX::SetSurfaceShader(const TStrings* AValue) {
  // Null empties the list rather than restoring the default text.
  if (AValue)
    FSurfaceShader->Assign(*AValue);
  else
    FSurfaceShader->Clear();
  RebuildShaders();
}

void TVantrelRenderPassPostFX::SetMaskTexture(const TBitmap* AValue) {
  FMaskTexture->Assign(AValue);
}

void TVantrelRenderPassPostFX::RebuildShaders() {
  if (!Shader())
    return;
  if (auto* material = dynamic_cast<TPostFXMaterial*>(Shader()->GetMaterial())) {
    // Builds now, and the flag makes the next DoApply build once more and register the uniform
    // block with the program that build yields.
    material->BuildPostFXShaders();
    material->SetUpdateShaderProgram(true);
  }
}

void TVantrelRenderPassPostFX::ResetTime() {
  if (Shader())
    if (auto* material = dynamic_cast<TPostFXMaterial*>(Shader()->GetMaterial()))
      material->ResetTime();
}

TVantrelContext* TVantrelRenderPassPostFX::RendererContext() const {
  TRenderer* renderer = GetRenderer();
  // Null without a renderer or when its shared context is not a Vantrel context; both render hooks
  // then skip their blending work.
  return renderer ? dynamic_cast<TVantrelContext*>(renderer->GetSharedContext()) : nullptr;
}

// A keyword is one token, so a discard anywhere in the text (a macro's included) shows in one line.
bool TVantrelRenderPassPostFX::DrawReplacesTarget() const {
  if (!TVantrelRenderPassController::DrawReplacesTarget())
    return false;
  // A plain substring test: a line such as // no discard here also counts, and the pass then
  // reports that it does not replace the target.
  for (int line = 0; FSurfaceShader && line < FSurfaceShader->GetCount(); ++line)
    if (FSurfaceShader->GetStrings(line).find("discard") != std::string::npos)
      return false;
  return true;
}

void TVantrelRenderPassPostFX::DoOnRenderPass(TContext3D* AContext, int32_t ACount, TRenderPass* APass) {
  inherited::DoOnRenderPass(AContext, ACount, APass);
  TVantrelContext* context = RendererContext();
  if (!context)
    return;
  // The saved blendings are restored in DoOnRenderPassFinished, so the two hooks must pair; a
  // second DoOnRenderPass before finishing would overwrite the saved set.
  FPrevBlends = context->GetBlendings();
  context->DisableBlendingBuffers();
  context->SetBlendingByIndex(0, TBlendSetting::Create(false, TBlendEquationFunc::befAdd,
                                                       TBlendFactor::bfOneMinusSrcColor, TBlendFactor::bfDstColor,
                                                       TBlendFactor::bfOneMinusSrcAlpha, TBlendFactor::bfDstAlpha));
  // Colour target 0 is cleared and prepared before the draw only when a default framebuffer
  // exists.
  if (TFrameBufferObject* buffer = GetRenderer()->GetDefaultFrameBuf()) {
    ClearBeforeDraw(*context, TRenderTargets{TRenderTarget::Color_0}, TAlphaColorF::Create(0xFF000000), 0, 0, false);
    buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
  }
}

void TVantrelRenderPassPostFX::DoOnRenderPassFinished(TContext3D* AContext, int32_t ACount, TRenderPass* APass) {
  if (TVantrelContext* context = RendererContext())
    context->SetBlendings(FPrevBlends);
  inherited::DoOnRenderPassFinished(AContext, ACount, APass);
}

// ---- Start-up --------------------------------------------------------------------------------

namespace {
// Only the first initialisation registers the class and only the last finalisation unregisters it;
// a finalisation at zero does nothing. For example, two calls to InitializePostFX and one to
// FinalizePostFX leave the class registered.
int PostFXInitCount = 0;
}

void InitializePostFX() {
  if (PostFXInitCount++ > 0)
    return;
  RegisterClass(TVantrelRenderPassPostFX::StaticClass());
}

void FinalizePostFX() {
  if (PostFXInitCount == 0 || --PostFXInitCount > 0)
    return;
  UnRegisterClass(TVantrelRenderPassPostFX::StaticClass());
}

} // namespace vantrel
