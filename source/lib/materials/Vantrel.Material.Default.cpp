/*
 * Implements the default material. It holds a uniform block (FShaderData), two GLSL node builders
 * whose defines switch shader features on and off, and a pool of texture entries. Property setters
 * change defines on the builders and then call Changed, which rebuilds both stage texts at once.
 * If a rebuild bracket is open and there are no behaviours, the rebuild waits for the closing
 * CloseRebuildBracket instead. Stage texts are reused from a per-context cache when the key built
 * from classes, defines and pool layout matches. DoApply registers a new shader pair when
 * FUpdateShaderProgram is set, fills the block from the context, passes, lights and fog, and
 * pushes it to the current program. Pass classes are resolved at run time through a table filled
 * by SetPassClass.
 */
#include "materials/Vantrel.Material.Default.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <typeinfo>
#include <utility>

#include "context/Vantrel.Context.h"
#include "context/Vantrel.Context.Texturing.h"
#include "materials/Vantrel.Material.Default.GLSL.h"
#include "materials/Vantrel.Material.Default.TextCache.h"
#include "materials/Vantrel.Material.PassLink.h"
#include "rtl/exceptions.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "rtl/utf8.h"
#include "utils/Vantrel.Utils.Dialogs.h"
#include "ui/context3d.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelDefaultMaterialRef, "Vantrel.Material.Default")
RTL_DEFINE_CLASS(TVantrelDefaultMaterial, "Vantrel.Material.Default")
RTL_DEFINE_CLASS(TVantrelDefaultMaterialSource, "Vantrel.Material.Default",
                 &TVantrelDefaultMaterialSource::RegisterProperties)

TVantrelShaderData TVantrelShaderData::Create() {
  // Starts from a value-initialised block, so every field not set below is zero. ShadingModel 2
  // makes BuildStageSource add the BLINNPHONG define and remove PHONG and PBR.
  TVantrelShaderData result{};
  result.ShadingModel = 2;
  result.ShadingIntensity = 1.0f;
  result.Brightness = 1.0f;
  // ApplyMatrices overwrites this on every apply with the context's width, height, near and far
  // planes; these defaults hold only until the first apply.
  result.ViewSize = {0, 0, 1.0f, 1000.0f};
  result.ClippingPlane = {0, 0, 0, 0};
  // Only material slot 0 gets its defaults; any further slots stay zeroed.
  result.Material[0] = TVantrelShaderMaterial::Create();
  result.FogMode = 3;
  result.FogDensity = 0.001f;
  result.FogStart = 100.0f;
  result.FogEnd = 500.0f;
  result.FogColor = {0, 0, 0, 1};
  return result;
}

namespace {

// Indexed by TVantrelPassClassRef. Every slot is null until SetPassClass fills it, and a null slot
// makes IsPassOfClass answer false for every object.
std::array<const TClass*, PassClassRefCount> PassClasses{};
// Shared by all materials and atomic, so no two constructors get the same number. It starts at 1,
// and each material turns its number into 16 hex digits that name its shaders.
std::atomic<uint64_t> NextShaderIdentity{1};

// SetTonemapping indexes this array with the enum's value minus one. So value 1 selects
// TONEMAP_EXPOSURE and value 10 selects TONEMAP_UNCHARTED2; the order must follow the enum.
constexpr std::array<std::string_view, 10> TonemapDefines = {
    "TONEMAP_EXPOSURE",        "TONEMAP_ACES_NARKOWICZ",       "TONEMAP_ACES_HILL",
    "TONEMAP_ACES_HILL_EXPOSURE_BOOST", "TONEMAP_REINHARD",   "TONEMAP_LUMABASED_REINHARD",
    "TONEMAP_WP_LUMABASED_REINHARD",    "TONEMAP_ROMBINDAHOUSE", "TONEMAP_FILMIC",
    "TONEMAP_UNCHARTED2"};

// Input names that begin with this prefix are shadow maps. ApplyShadowMaps binds them, and
// ApplyPassInputs skips them.
constexpr std::string_view ShadowMapPrefix = "ShadowMapTexture";

// Unlike std::clamp, this has no precondition on the bounds' order. Limit(12, 0, 10) gives 10 and
// Limit(-1, 0, 10) gives 0.
float Limit(float AValue, float AMin, float AMax) {
  return std::min(std::max(AValue, AMin), AMax);
}

// W is 1, so the block stores each box corner as a point.
TVector3D Corner(float AX, float AY, float AZ) {
  return {AX, AY, AZ, 1.0f};
}

// The bias matrix: clip coordinates -1 .. 1 to texture coordinates 0 .. 1, row vectors.
TMatrix3D BiasMatrix() {
  // Elements not set here keep what TMatrix3D's default construction gives them. With x' = 0.5 * x
  // + 0.5, clip x = -1 maps to 0 and x = 1 maps to 1.
  TMatrix3D result;
  result.m11 = result.m22 = result.m33 = 0.5f;
  result.m41 = result.m42 = result.m43 = 0.5f;
  result.m44 = 1.0f;
  return result;
}

// The shadow-map index of an input name: the rest after the prefix as an integer, else -1.
int ShadowMapIndex(const std::string& AName) {
  // The length check keeps substr from starting past the end. The prefix itself is not checked
  // here: callers test StartsWithShadowMap first, so "ShadowMapTexture3" yields 3.
  if (AName.size() < ShadowMapPrefix.size())
    return -1;
  return StrToIntDef(std::string_view(AName).substr(ShadowMapPrefix.size()), -1);
}

bool StartsWithShadowMap(const std::string& AName) {
  // Uses std::string::starts_with, which needs C++20.
  return AName.starts_with(ShadowMapPrefix);
}

// The block describes at most this many pool entries.
constexpr int PoolEntryLimit = 16;

// The name of element ASlot of the pool's sampler array, formatted once for every slot: the apply
// binds by name on every draw.
const std::string& PoolTextureName(int ASlot) {
  // Built on the first call and kept for the process; a function-local static is initialised only
  // once, even when threads race. ASlot must be 0..15, and there is no range check.
  static const std::array<std::string, PoolEntryLimit> names = [] {
    std::array<std::string, PoolEntryLimit> result;
    for (int slot = 0; slot < PoolEntryLimit; ++slot)
      result[static_cast<size_t>(slot)] = Format("PoolTexture[%d]", {slot});
    return result;
  }();
  return names[static_cast<size_t>(ASlot)];
}

} // namespace

// There is no range check, so ARef must be below PassClassRefCount.
const TClass* GetPassClass(TVantrelPassClassRef ARef) {
  return PassClasses[static_cast<size_t>(ARef)];
}

const TClass* SetPassClass(TVantrelPassClassRef ARef, const TClass* AClass) {
  // Returns the class that held the slot before, so a caller can put it back later.
  return std::exchange(PassClasses[static_cast<size_t>(ARef)], AClass);
}

bool IsPassOfClass(const TObject* AObject, TVantrelPassClassRef ARef) {
  // InheritsFrom makes subclasses of the registered class match as well. A null object or an unset
  // slot gives false.
  const TClass* reference = GetPassClass(ARef);
  return AObject && reference && AObject->ClassType().InheritsFrom(*reference);
}

// ---- TVantrelDefaultMaterial: life --------------------------------------------------------------

TVantrelDefaultMaterial::TVantrelDefaultMaterial(TVantrelDefaultMaterialSource* ASource)
    : FShaderData(TVantrelShaderData::Create()), FSource(ASource),
      FShaderIdentity(IntToHex(NextShaderIdentity++, 16)) {
  // CreateTexturePool hands FRef.get() to the pool as its owner, so FRef has to exist before the
  // pool is made.
  FRef = MakeOwned<TVantrelDefaultMaterialRef>(this);
  // A source that is being built closes this bracket when its build ends (see BeginBuild).
  if (ASource && ASource->Building())
    OpenRebuildBracket();
}

void TVantrelDefaultMaterial::AfterConstruction() {
  // The inherited step runs the initialisation hook of the final class.
  inherited::AfterConstruction();
  // Restarts the clock the same way SetMeasureTime(true) does. TimeInfo.W holds the elapsed
  // seconds that ApplyTiming writes.
  FStopWatch = TStopwatch::StartNew();
  const double now = Now();
  SetStartTime(now);
  SetRenderTime(now);
  SetLastTime(now);
  FShaderData.TimeInfo.W = 0;
  // ApplyMatrices copies this value into PassData[0].NormalIntensity on every apply, negated when
  // FInverseNormalMapping is set.
  FNormalIntensity = 1.0f;
  FInverseNormalMapping = false;
  TVantrelShaderPassData& pass = FShaderData.PassData[0];
  pass.NormalIntensity = 1.0f;
  // The default of 16 lies inside the 4..256 range that SetParallaxLevels enforces.
  pass.ParallaxLevels = 16;
  pass.PBRMetallic = 0.25f;
  pass.PBRRoughness = 0.75f;
  pass.PBRAO = 1.0f;
  // Both this method and DoInitialize create the collection only when it is absent. Whichever runs
  // first creates it, and the other keeps it.
  if (!FBehaviours)
    FBehaviours = MakeOwned<TVantrelMaterialBehaviourCollection>(this);
}

TVantrelDefaultMaterial::~TVantrelDefaultMaterial() {
  // The source is mid-destruction: nothing below calls back into it.
  FSource = nullptr;
  // The items' blocks come off the program before the program itself goes: a program that
  // outlived the material would otherwise keep the inline block's address.
  FBehaviours.reset();
  // ForgetProgram needs both shader pointers, so it must run before the two unregister lines below
  // clear them.
  ForgetProgram();
  // The shaders are this material's alone (their names carry its identity).
  TShaderManager::UnregisterShader(std::exchange(FVertexShader, nullptr));
  TShaderManager::UnregisterShader(std::exchange(FPixelShader, nullptr));
  FTextures.reset();
  FVSNode.reset();
  FFSNode.reset();
  // The pool was given FRef.get() as its owner, so FRef is released only after FTextures.
  FRef.reset();
}

void TVantrelDefaultMaterial::ForgetProgram() {
  // A program exists only for a pair, so with either shader missing there is nothing to remove.
  if (FVertexShader && FPixelShader)
    TVantrelContext::RemoveProgram(FVertexShader, FPixelShader);
}

void TVantrelDefaultMaterial::DoInitialize() {
  // Creates the pool if needed and empties it. Entries come back later through AssignBitmapPool.
  CreateTexturePool();
  if (!FBehaviours)
    FBehaviours = MakeOwned<TVantrelMaterialBehaviourCollection>(this);
  CreateVertexShaderBuilder();
  CreateFragmentShaderBuilder();
  // Inside a bracket the texts wait for its close: whatever the construction sets next would
  // only make them again.
  if (FBracket > 0 && FBehaviours->Count() == 0) {
    // CloseRebuildBracket sees this flag when the last bracket closes and calls DoChange, which
    // builds both texts once.
    FTextsPending = true;
    return;
  }
  // Both builders exist at this point, which matters because the update methods hand FVSNode.get()
  // and FFSNode.get() straight to the behaviours.
  UpdateVertexShader();
  UpdateFragmentShader();
}

// A double keeps full precision, and the value stays small because it counts from process start.
// For example, a stamp of 25,000,000 ticks at a frequency of 10,000,000 per second gives 2.5.
double TVantrelDefaultMaterial::Now() {
  // Seconds from process start, so that a single-precision slot keeps millisecond resolution.
  return static_cast<double>(TStopwatch::GetProcessTimeStamp()) / static_cast<double>(TStopwatch::Frequency);
}

void TVantrelDefaultMaterial::SetBehaviours(TVantrelMaterialBehaviourCollection* AValue) {
  // The owned collection is kept and takes AValue's items through Assign. FBehaviours must already
  // exist.
  FBehaviours->Assign(AValue);
}

// ---- change notification and batching --------------------------------------------------------------

void TVantrelDefaultMaterial::Changed() {
  // The bracket defers only while there are no behaviours, so with behaviours every change
  // rebuilds at once. A null FBehaviours also goes straight to DoChange.
  if (FBracket > 0 && FBehaviours && FBehaviours->Count() == 0) {
    FTextsPending = true;
    return;
  }
  DoChange();
}

void TVantrelDefaultMaterial::DoChange() {
  // The texts are rebuilt before the inherited notification runs, so the inherited step always
  // sees both new texts.
  UpdateVertexShader();
  UpdateFragmentShader();
  inherited::DoChange();
}

void TVantrelDefaultMaterial::UpdateShaderProgram() {
  // DoApply reads this flag and registers a new shader pair on the next apply. The flag is set
  // here even when Changed defers the texts.
  FUpdateShaderProgram = true;
  Changed();
}

void TVantrelDefaultMaterial::OpenRebuildBracket() {
  // Brackets nest. Only the close that brings the count back to zero does the deferred work.
  ++FBracket;
}

void TVantrelDefaultMaterial::CloseRebuildBracket() {
  // A close with no open bracket is ignored. For example, after two opens the first close goes
  // from 2 to 1 and returns, and the second goes from 1 to 0 and continues.
  if (FBracket == 0 || --FBracket > 0)
    return;
  // Both pending values are cleared before they are used. The pool is assigned before DoChange so
  // that the rebuilt texts declare the new pool's entries.
  TVantrelBitmapPool* pool = std::exchange(FPoolPending, nullptr);
  const bool texts = std::exchange(FTextsPending, false);
  if (pool)
    AssignBitmapPool(pool);
  // However many changes the bracket held, this gives at most one DoChange. Nothing happens if
  // nothing was deferred.
  if (pool || texts)
    DoChange();
}

void TVantrelDefaultMaterial::Batched(const std::function<void()>& AOperation) {
  OpenRebuildBracket();
  // On failure the operation's own error is the one the caller sees.
  const rtl::TScopeExit close([this] { CloseRebuildBracket(); });
  AOperation();
}

void TVantrelDefaultMaterial::BitmapPoolChanged(TVantrelBitmapPool* ABitmapPool) {
  // Pool notices that arrive before DoInitialize has made the pool are dropped.
  if (!FTextures)
    return;
  if (FBracket > 0 && FBehaviours && FBehaviours->Count() == 0) {
    // Only the last pool notice in a bracket survives, because each one overwrites the one before
    // it.
    FPoolPending = ABitmapPool;
    return;
  }
  AssignBitmapPool(ABitmapPool);
  DoChange();
}

void TVantrelDefaultMaterial::UpdateSourceBitmaps() {
  // FSource is null after the destructor's first step, so nothing reaches the source from then on.
  if (FSource)
    FSource->UpdateDefaultBitmaps();
}

// ---- defines ------------------------------------------------------------------------------------

void TVantrelDefaultMaterial::AddDefineBoth(std::string_view AName) {
  // Either builder may still be missing before DoInitialize. The define goes to those that exist.
  if (FVSNode)
    FVSNode->AddDefine(AName);
  if (FFSNode)
    FFSNode->AddDefine(AName);
}

void TVantrelDefaultMaterial::RemoveDefineBoth(std::string_view AName) {
  if (FVSNode)
    FVSNode->RemoveDefine(AName);
  if (FFSNode)
    FFSNode->RemoveDefine(AName);
}

bool TVantrelDefaultMaterial::DefinedBoth(std::string_view AName) const {
  // Both builders must exist and both must hold the define. A define present in only one counts as
  // off.
  return FVSNode && FFSNode && FVSNode->Defined(AName) && FFSNode->Defined(AName);
}

bool TVantrelDefaultMaterial::DefinedFragment(std::string_view AName) const {
  return FFSNode && FFSNode->Defined(AName);
}

// Read as texture 0 is: texturing in both builders, the map's own name in the fragment builder.
bool TVantrelDefaultMaterial::DefinedTexturing(std::string_view AName) const {
  return DefinedBoth("USE_TEXTURE") && DefinedFragment(AName);
}

void TVantrelDefaultMaterial::EnsureTexturing() {
  // Adds only when the define is not already set in both. A define held by just one builder is
  // then added to both.
  if (!DefinedBoth("USE_TEXTURE"))
    AddDefineBoth("USE_TEXTURE");
}

void TVantrelDefaultMaterial::SwitchDefine(bool AValue, std::string_view AName, bool AFragmentOnly) {
  if (AFragmentOnly) {
    // In the fragment-only case the vertex builder is untouched. Both paths end in Changed.
    if (FFSNode)
      AValue ? FFSNode->AddDefine(AName) : FFSNode->RemoveDefine(AName);
  } else {
    AValue ? AddDefineBoth(AName) : RemoveDefineBoth(AName);
  }
  Changed();
}

void TVantrelDefaultMaterial::SwitchTextureDefine(bool AValue, std::initializer_list<std::string_view> ADefines) {
  // Turning a map on also turns texturing on. Turning it off leaves USE_TEXTURE as it is.
  if (AValue)
    EnsureTexturing();
  for (std::string_view name : ADefines)
    AValue ? AddDefineBoth(name) : RemoveDefineBoth(name);
  Changed();
}

bool TVantrelDefaultMaterial::GetUseLighting() const { return DefinedBoth("LIGHTING"); }
void TVantrelDefaultMaterial::SetUseLighting(bool AValue) {
  AValue ? AddDefineBoth("LIGHTING") : RemoveDefineBoth("LIGHTING");
  // Changed defers inside a bracket, so this line still marks the program for re-registration when
  // the texts wait.
  FUpdateShaderProgram = true;
  Changed();
}
bool TVantrelDefaultMaterial::GetUseSpecular() const { return DefinedBoth("USE_SPECULAR"); }
void TVantrelDefaultMaterial::SetUseSpecular(bool AValue) {
  AValue ? AddDefineBoth("USE_SPECULAR") : RemoveDefineBoth("USE_SPECULAR");
  FUpdateShaderProgram = true;
  Changed();
}
bool TVantrelDefaultMaterial::GetUseTexturing() const { return DefinedBoth("USE_TEXTURE"); }
void TVantrelDefaultMaterial::SetUseTexturing(bool AValue) {
  if (AValue) {
    AddDefineBoth("USE_TEXTURE");
  } else {
    RemoveDefineBoth("USE_TEXTURE");
    // USE_TEXTURE0 is fragment-only and counts only together with USE_TEXTURE (see
    // GetUseTexture0), so turning texturing off clears it too. The other maps' defines are left in
    // place.
    if (FFSNode)
      FFSNode->RemoveDefine("USE_TEXTURE0");
  }
  Changed();
}
bool TVantrelDefaultMaterial::GetUseTexture0() const {
  return DefinedBoth("USE_TEXTURE") && DefinedFragment("USE_TEXTURE0");
}
void TVantrelDefaultMaterial::SetUseTexture0(bool AValue) {
  // Texture 0 needs texturing in both builders, so the switch makes sure of that before setting
  // USE_TEXTURE0 in the fragment builder.
  if (AValue)
    EnsureTexturing();
  SwitchDefine(AValue, "USE_TEXTURE0", true);
}
bool TVantrelDefaultMaterial::GetUseDisplacementMapping() const { return DefinedTexturing("DISPLACEMENT"); }
void TVantrelDefaultMaterial::SetUseDisplacementMapping(bool AValue) { SwitchTextureDefine(AValue, {"DISPLACEMENT"}); }
bool TVantrelDefaultMaterial::GetUseNormalMapping() const { return DefinedTexturing("NORMALMAP"); }
void TVantrelDefaultMaterial::SetUseNormalMapping(bool AValue) { SwitchTextureDefine(AValue, {"NORMALMAP", "BUMP"}); }
bool TVantrelDefaultMaterial::GetUseSpecularMapping() const { return DefinedTexturing("SPECULARMAP"); }
void TVantrelDefaultMaterial::SetUseSpecularMapping(bool AValue) { SwitchTextureDefine(AValue, {"SPECULARMAP"}); }
bool TVantrelDefaultMaterial::GetUseEmissiveTexture() const { return DefinedTexturing("EMISSIVEMAP"); }
void TVantrelDefaultMaterial::SetUseEmissiveTexture(bool AValue) { SwitchTextureDefine(AValue, {"EMISSIVEMAP"}); }
bool TVantrelDefaultMaterial::GetUseDepthMap() const { return DefinedTexturing("DEPTH"); }
void TVantrelDefaultMaterial::SetUseDepthMap(bool AValue) { SwitchTextureDefine(AValue, {"DEPTH"}); }
bool TVantrelDefaultMaterial::GetUseParallaxOcclusion() const { return DefinedFragment("POM"); }
// The getter reads only the fragment builder, but this setter writes POM into both builders.
void TVantrelDefaultMaterial::SetUseParallaxOcclusion(bool AValue) { SwitchDefine(AValue, "POM", false); }
bool TVantrelDefaultMaterial::GetUsePBRAlbedoTexture() const { return DefinedFragment("PBR_TEX_ALBEDO"); }
void TVantrelDefaultMaterial::SetUsePBRAlbedoTexture(bool AValue) { SwitchDefine(AValue, "PBR_TEX_ALBEDO", true); }
bool TVantrelDefaultMaterial::GetUsePBRMetallicTexture() const { return DefinedFragment("PBR_TEX_METALLIC"); }
void TVantrelDefaultMaterial::SetUsePBRMetallicTexture(bool AValue) {
  SwitchDefine(AValue, "PBR_TEX_METALLIC", true);
}
bool TVantrelDefaultMaterial::GetUsePBRRoughnessTexture() const { return DefinedFragment("PBR_TEX_ROUGHNESS"); }
void TVantrelDefaultMaterial::SetUsePBRRoughnessTexture(bool AValue) {
  SwitchDefine(AValue, "PBR_TEX_ROUGHNESS", true);
}
bool TVantrelDefaultMaterial::GetUsePBRAOTexture() const { return DefinedFragment("PBR_TEX_AO"); }
void TVantrelDefaultMaterial::SetUsePBRAOTexture(bool AValue) { SwitchDefine(AValue, "PBR_TEX_AO", true); }
bool TVantrelDefaultMaterial::GetUsePBREmissiveTexture() const { return DefinedFragment("PBR_TEX_EMISSIVE"); }
void TVantrelDefaultMaterial::SetUsePBREmissiveTexture(bool AValue) {
  SwitchDefine(AValue, "PBR_TEX_EMISSIVE", true);
}
bool TVantrelDefaultMaterial::GetUsePBRSpecularTexture() const { return DefinedFragment("SpecularMapTexture"); }
// The define's name is used as it stands. Both this setter and its getter touch only the fragment
// builder.
void TVantrelDefaultMaterial::SetUsePBRSpecularTexture(bool AValue) {
  SwitchDefine(AValue, "SpecularMapTexture", true);
}
bool TVantrelDefaultMaterial::GetUseVertexColor() const { return DefinedBoth("USE_VERTEXCOLOR"); }
void TVantrelDefaultMaterial::SetUseVertexColor(bool AValue) { SwitchDefine(AValue, "USE_VERTEXCOLOR", false); }
bool TVantrelDefaultMaterial::GetUseColorClipping() const { return DefinedFragment("USE_COLORCLIP"); }
void TVantrelDefaultMaterial::SetUseColorClipping(bool AValue) { SwitchDefine(AValue, "USE_COLORCLIP", true); }
bool TVantrelDefaultMaterial::GetUseAlphaCutoff() const { return DefinedFragment("USE_ALPHACUTOFF"); }
void TVantrelDefaultMaterial::SetUseAlphaCutoff(bool AValue) {
  // The block value is written at once, even when Changed defers the texts. The next apply uploads
  // it.
  FShaderData.Material[0].AlphaCutoff.X = AValue ? 1.0f : 0.0f;
  SwitchDefine(AValue, "USE_ALPHACUTOFF", true);
}

void TVantrelDefaultMaterial::SetTonemapping(TVantrelTonemapping AValue) {
  // All ten defines are removed first, so at most one tonemap define is ever set.
  if (FFSNode)
    for (std::string_view name : TonemapDefines)
      FFSNode->RemoveDefine(name);
  FTonemapping = AValue;
  // tmNone leaves no define set. FTonemapping is stored even without a fragment builder, and in
  // that case no define is added.
  if (FFSNode && AValue != TVantrelTonemapping::tmNone)
    FFSNode->AddDefine(TonemapDefines[static_cast<size_t>(AValue) - 1]);
  Changed();
}

void TVantrelDefaultMaterial::SetShadows(bool AValue) {
  // Batched turns the define changes and the nested SetUseTexturing into a single rebuild at the
  // close, when there are no behaviours.
  Batched([&] {
    FShadows = AValue;
    if (AValue) {
      AddDefineBoth("SHADOW");
      // Shadows force texturing on. Turning shadows off later leaves texturing on.
      SetUseTexturing(true);
      // Exactly one of SHADOWMAPPING and VARIANCESHADOWMAPPING ends up set. Any method other than
      // ShadowMapping selects the variance define.
      if (FShadowMethod == TVantrelShadowMethod::ShadowMapping) {
        RemoveDefineBoth("VARIANCESHADOWMAPPING");
        AddDefineBoth("SHADOWMAPPING");
      } else {
        RemoveDefineBoth("SHADOWMAPPING");
        AddDefineBoth("VARIANCESHADOWMAPPING");
      }
    } else {
      RemoveDefineBoth("SHADOW");
      RemoveDefineBoth("SHADOWMAPPING");
      RemoveDefineBoth("VARIANCESHADOWMAPPING");
    }
    Changed();
  });
}

void TVantrelDefaultMaterial::SetShadowMethod(TVantrelShadowMethod AValue) {
  Batched([&] {
    FShadowMethod = AValue;
    // Reapplies the current shadow state so the defines follow the new method. With shadows off,
    // this only clears the three defines again.
    SetShadows(FShadows);
  });
}

void TVantrelDefaultMaterial::SetDepthMapping(bool AValue) {
  Batched([&] {
    FDepthMapping = AValue;
    if (AValue) {
      // SetUseTexturing would call Changed again, so it is skipped when texturing is already on.
      if (!GetUseTexturing())
        SetUseTexturing(true);
      AddDefineBoth("DEPTH");
    } else {
      RemoveDefineBoth("DEPTH");
    }
    Changed();
  });
}

// AFlag is the member field for reflections or refractions, so the lambda writes straight into
// FReflections or FRefractions.
void TVantrelDefaultMaterial::SetSurfaceMapping(bool& AFlag, const char* ADefine, bool AValue) {
  Batched([&] {
    if (AValue) {
      // Reflection and refraction each exclude the environment: turning either one on clears
      // ENVIRONMENT. SetEnvironment clears both of them in turn.
      if (FEnvironment) {
        FEnvironment = false;
        RemoveDefineBoth("ENVIRONMENT");
      }
      if (!GetUseTexturing())
        SetUseTexturing(true);
    }
    AFlag = AValue;
    if (AValue)
      AddDefineBoth(ADefine);
    else
      RemoveDefineBoth(ADefine);
    // The source's bitmaps are updated only after the flags and defines have changed, so the
    // source sees the new state.
    UpdateSourceBitmaps();
    Changed();
  });
}

void TVantrelDefaultMaterial::SetReflections(bool AValue) {
  SetSurfaceMapping(FReflections, "REFLECTION", AValue);
}

void TVantrelDefaultMaterial::SetRefractions(bool AValue) {
  SetSurfaceMapping(FRefractions, "REFRACTION", AValue);
}

void TVantrelDefaultMaterial::SetEnvironment(bool AValue) {
  Batched([&] {
    if (AValue) {
      // Turning the environment on removes both reflection and refraction, with their defines,
      // before ENVIRONMENT is added.
      if (FReflections) {
        FReflections = false;
        RemoveDefineBoth("REFLECTION");
      }
      if (FRefractions) {
        FRefractions = false;
        RemoveDefineBoth("REFRACTION");
      }
      EnsureTexturing();
      FEnvironment = true;
      AddDefineBoth("ENVIRONMENT");
    } else {
      FEnvironment = false;
      RemoveDefineBoth("ENVIRONMENT");
    }
    UpdateSourceBitmaps();
    Changed();
  });
}

// ---- stored values ------------------------------------------------------------------------------

TVantrelShadingModel TVantrelDefaultMaterial::GetShadingModel() const {
  // There is no check that the stored integer is a valid enum value.
  return static_cast<TVantrelShadingModel>(FShaderData.ShadingModel);
}

void TVantrelDefaultMaterial::SetShadingModel(TVantrelShadingModel AValue) {
  // Changed reaches BuildStageSource, which maps 0..3 onto the PHONG, BLINNPHONG and PBR defines.
  // A value outside 0..3 leaves those defines as they were.
  FShaderData.ShadingModel = static_cast<int32_t>(AValue);
  Changed();
}

// These setters write only the block and do not call Changed, so the next apply uploads the value.
// For example, SetShininess(150) stores 100.
void TVantrelDefaultMaterial::SetShadingIntensity(float AValue) { FShaderData.ShadingIntensity = Limit(AValue, 0, 10); }
void TVantrelDefaultMaterial::SetBrightness(float AValue) { FShaderData.Brightness = Limit(AValue, 0, 10); }
void TVantrelDefaultMaterial::SetShininess(float AValue) { FShaderData.Material[0].Shininess = Limit(AValue, 0, 100); }
void TVantrelDefaultMaterial::SetNormalIntensity(float AValue) { FNormalIntensity = Limit(AValue, 0, 10); }
void TVantrelDefaultMaterial::SetParallaxLevels(int32_t AValue) {
  // Example: 2 becomes 4, and 300 becomes 256.
  FShaderData.PassData[0].ParallaxLevels = std::clamp<int32_t>(AValue, 4, 256);
}
void TVantrelDefaultMaterial::SetTonemappingExposure(float AValue) {
  FShaderData.Material[0].ToneMapExp = Limit(AValue, 0, 10);
}
void TVantrelDefaultMaterial::SetMetallicBias(float AValue) { FShaderData.PassData[0].PBRMetallic = Limit(AValue, 0, 1); }
void TVantrelDefaultMaterial::SetRoughnessBias(float AValue) {
  FShaderData.PassData[0].PBRRoughness = Limit(AValue, 0, 1);
}
void TVantrelDefaultMaterial::SetAOBias(float AValue) { FShaderData.PassData[0].PBRAO = Limit(AValue, 0, 1); }

void TVantrelDefaultMaterial::SetMeasureTime(bool AValue) {
  // Turning timing off keeps the stored times. ApplyTiming is then skipped, so TimeInfo.W stays at
  // its last value.
  FMeasureTime = AValue;
  if (!AValue)
    return;
  FStopWatch = TStopwatch::StartNew();
  const double now = Now();
  SetStartTime(now);
  SetRenderTime(now);
  SetLastTime(now);
  FShaderData.TimeInfo.W = 0;
}

// ---- builders and texts -------------------------------------------------------------------------

void TVantrelDefaultMaterial::CreateVertexShaderBuilder() {
  // A new builder starts from a fresh define set and tree. Replacing the owned pointer releases
  // the old builder.
  FUpdateShaderProgram = true;
  FVSNode = MakeOwned<TVantrelGLSLVertexShader>(this);
  // The callback re-declares the texture uniforms whenever the builder makes its tree outside a
  // text build.
  FVSNode->SetOnTreeBuilt([this] { FillTextureUniforms(TContextShaderKind::VertexShader); });
}

void TVantrelDefaultMaterial::CreateFragmentShaderBuilder() {
  FUpdateShaderProgram = true;
  FFSNode = MakeOwned<TVantrelGLSLFragmentShader>(this);
  FFSNode->SetOnTreeBuilt([this] { FillTextureUniforms(TContextShaderKind::PixelShader); });
}

void TVantrelDefaultMaterial::FillTextureUniforms(TContextShaderKind AKind) {
  // A text build fills them itself, right after making the tree.
  if (FBuildingStageText)
    return;
  // Only the tree is brought in line: the uniform data keeps the count the last text declared.
  const int poolTextures = FShaderData.Material[0].PoolTextures;
  // The variables and the index are thrown away. Only the side effect on the tree's texture
  // uniform node is wanted.
  std::vector<TContextShaderVariable> variables;
  int index = 0;
  DoGetTextureShaderVariables(variables, AKind, index);
  // Puts back the count that DoGetTextureShaderVariables just overwrote.
  FShaderData.Material[0].PoolTextures = poolTextures;
}

TVantrelStageTextCache* TVantrelDefaultMaterial::SharedStageTexts(const TVantrelNodeBuilder* ABuilder,
                                                                  TContextShaderKind AKind,
                                                                  std::string& AKey) const {
  // Behaviours change the trees after each build, and a tree handed out may have been changed.
  if (FBehaviours->Count() > 0 || !ABuilder->StandardTree())
    return nullptr;
  // Only a GLSL builder with a context has a cache. Any other builder builds its text each time.
  const auto* glsl = dynamic_cast<const TVantrelGLSLNodeBuilder*>(ABuilder);
  if (!glsl || !glsl->Context())
    return nullptr;
  // The classes by their type objects, not their names: classes of anonymous namespaces in two
  // units may share a name.
  AKey.clear();
  // The key is made of the material class, the builder class, the stage, the defines and every
  // field of the pool layout that DoGetTextureShaderVariables reads. Two materials with equal keys
  // share one text.
  AppendKeyPart(AKey, std::to_string(reinterpret_cast<uintptr_t>(&typeid(*this))));
  AppendKeyPart(AKey, std::to_string(reinterpret_cast<uintptr_t>(&typeid(*ABuilder))));
  AppendKeyPart(AKey, std::to_string(static_cast<int>(AKind)));
  // The builder can refuse to give a signature, and then nothing is cached.
  if (!ABuilder->AppendDefinesSignature(AKey))
    return nullptr;
  AppendKeyPart(AKey, FTextures && FTextures->GetDeclareAsArray() ? "array" : "single");
  const int count = FTextures ? FTextures->Count() : 0;
  AppendKeyPart(AKey, std::to_string(count));
  for (int i = 0; i < count; ++i) {
    const TVantrelTexturePoolEntry* entry = FTextures->GetItem(i);
    AppendKeyPart(AKey, std::to_string(static_cast<int>(entry->GetShaderKind())));
    AppendKeyPart(AKey, entry->GetIsDynamic() ? "dynamic" : "static");
    AppendKeyPart(AKey, entry->GetIgnoreInArray() ? "alone" : "pooled");
    AppendKeyPart(AKey, std::to_string(static_cast<int>(entry->GetTextureKind())));
    AppendKeyPart(AKey, entry->GetDisplayName());
  }
  // There is one cache per context, so texts are shared only among materials of the same context.
  return &TVantrelStageTextCache::Of(*glsl->Context());
}

void TVantrelDefaultMaterial::UpdateVertexShader() {
  BuildVertexShaderSource();
  // Behaviours change the builder after the base text, each in collection order, which is why
  // SharedStageTexts turns caching off while any exist.
  for (int i = 0; i < FBehaviours->Count(); ++i)
    FBehaviours->GetItem(i)->OnUpdateShader(FVSNode.get(), TContextShaderKind::VertexShader);
  // Set again here because a build, whether cached or fresh, may have changed the text.
  FUpdateShaderProgram = true;
}

void TVantrelDefaultMaterial::UpdateFragmentShader() {
  BuildFragmentShaderSource();
  for (int i = 0; i < FBehaviours->Count(); ++i)
    FBehaviours->GetItem(i)->OnUpdateShader(FFSNode.get(), TContextShaderKind::PixelShader);
  FUpdateShaderProgram = true;
}

void TVantrelDefaultMaterial::BuildVertexShaderSource() {
  if (FVSNode)
    BuildStageSource(FVSNode.get(), TContextShaderKind::VertexShader, FVSVarIndex, FVSShaderSource);
}

void TVantrelDefaultMaterial::BuildFragmentShaderSource() {
  if (FFSNode)
    BuildStageSource(FFSNode.get(), TContextShaderKind::PixelShader, FFSVarIndex, FFSShaderSource);
}

void TVantrelDefaultMaterial::BuildStageSource(TVantrelNodeBuilder* ABuilder, TContextShaderKind AKind,
                                               int& AVarIndex, TContextShaderSource& ASource) {
  // CLIPPINGPLANE is always defined. The ApplyMatrices Options bit 1 decides at draw time whether
  // the plane is used.
  ABuilder->AddDefine("CLIPPINGPLANE");
  // Example: value 3 removes PHONG and BLINNPHONG and adds PBR. These defines are set before the
  // key is built, so they are part of it.
  switch (FShaderData.ShadingModel) {
  case 0:
    ABuilder->RemoveDefine("PHONG");
    ABuilder->RemoveDefine("BLINNPHONG");
    ABuilder->RemoveDefine("PBR");
    break;
  case 1:
    ABuilder->AddDefine("PHONG");
    ABuilder->RemoveDefine("BLINNPHONG");
    ABuilder->RemoveDefine("PBR");
    break;
  case 2:
    ABuilder->RemoveDefine("PHONG");
    ABuilder->AddDefine("BLINNPHONG");
    ABuilder->RemoveDefine("PBR");
    break;
  case 3:
    ABuilder->RemoveDefine("PHONG");
    ABuilder->RemoveDefine("BLINNPHONG");
    ABuilder->AddDefine("PBR");
    break;
  default:
    break;
  }
  std::string key;
  // Fills key and returns null when the stage cannot be cached.
  TVantrelStageTextCache* shared = SharedStageTexts(ABuilder, AKind, key);
  // A builder that made its tree already keeps writing from it, so that the tree and the text
  // never tell different stories.
  if (shared && !ABuilder->TreeBuilt())
    if (const TVantrelStageText* known = shared->Find(key)) {
      // A hit restores all three results that a build would produce: the source, the next index
      // and the pool slot count.
      ASource = known->Source;
      AVarIndex = known->NextVariableIndex;
      FShaderData.Material[0].PoolTextures = known->PoolTextures;
      return;
    }
  // Indices start at 0 for each stage. After the call, AVarIndex is the number of texture
  // variables the stage declares.
  AVarIndex = 0;
  std::vector<TContextShaderVariable> variables;
  // The old value is saved and put back, so nested builds keep the outer build's flag.
  const bool wasBuilding = std::exchange(FBuildingStageText, true);
  std::string text;
  {
    const rtl::TScopeExit restore([this, wasBuilding] { FBuildingStageText = wasBuilding; });
    DoGetTextureShaderVariables(variables, AKind, AVarIndex);
    // The texture uniforms are declared just before ToString, so the text contains them.
    text = ABuilder->ToString();
  }
  TContextShaderSource source;
  source.Arch = TContextShaderArch::GLSL;
  // The stage text is ASCII; any other code point of a user's line becomes "?". Generated texts
  // are ASCII already and are taken as they are.
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Pure ASCII text is copied as it is. Only text with bytes of 0x80 or above goes through
  // Utf8ToAscii.
  if (ascii) {
    source.Code.assign(text.begin(), text.end());
  } else {
    const std::string replaced = Utf8ToAscii(text);
    source.Code.assign(replaced.begin(), replaced.end());
  }
  source.Variables = std::move(variables);
  ASource = std::move(source);
  // Stored only when the tree is still standard after the build (a user function's node may
  // have been reached on the way).
  if (shared && ABuilder->StandardTree())
    shared->Add(std::move(key), {ASource, AVarIndex, FShaderData.Material[0].PoolTextures});
}

// ---- texture pool -------------------------------------------------------------------------------

void TVantrelDefaultMaterial::CreateTexturePool() {
  // The pool is owned by this material and created once. Later calls only clear it.
  if (!FTextures)
    FTextures = MakeOwned<TVantrelTexturePool>(FRef.get());
  FTextures->Clear();
}

void TVantrelDefaultMaterial::AssignBitmapPool(TCollection* ABitmapPool) {
  // A collection that is not a bitmap pool is ignored, and so is any pool arriving before
  // FTextures exists.
  auto* bitmaps = dynamic_cast<TVantrelBitmapPool*>(ABitmapPool);
  if (FTextures && bitmaps)
    FTextures->RebuildFrom(*bitmaps);
}

TVantrelTexturePoolEntry* TVantrelDefaultMaterial::FindTexturePoolEntryByName(const std::string& AName) const {
  return FTextures ? FTextures->FindEntryByName(AName) : nullptr;
}

TVantrelGLSLTextureUniformNode* TVantrelDefaultMaterial::CreateTextureUniformNode(TVantrelNodeBuilder* ABuilder,
                                                                                  TVantrelTexturePoolEntry* AEntry,
                                                                                  const std::string& AName) {
  // The node is returned as a raw pointer. Callers here wrap it in TVantrelNodePtr at once.
  auto* node = new TVantrelGLSLTextureUniformNode(ABuilder);
  if (AEntry)
    node->SetTextureKind(AEntry->GetTextureKind());
  // An empty name falls back to the entry's display name. With no entry the name is taken as
  // given.
  node->SetId(AName.empty() && AEntry ? AEntry->GetDisplayName() : AName);
  return node;
}

void TVantrelDefaultMaterial::DoGetTextureShaderVariables(std::vector<TContextShaderVariable>& AVariables,
                                                          TContextShaderKind AKind, int& AIndex) {
  TVantrelNodeBuilder* builder = nullptr;
  if (AKind == TContextShaderKind::VertexShader)
    builder = FVSNode.get();
  else if (AKind == TContextShaderKind::PixelShader)
    builder = FFSNode.get();
  else
    throw Exception(std::string(SInvalidShaderKind));
  TVantrelCompositeNode* textures = builder ? builder->TextureUniforms() : nullptr;
  if (!textures)
    throw Exception(std::string(STextureNodeNotFound));
  // Rebuilds from scratch: both the tree's texture list and the output vector are emptied before
  // anything is added.
  textures->Clear();
  AVariables.clear();
  const int count = FTextures ? FTextures->Count() : 0;
  AVariables.reserve(count);
  int slots = 0;
  const bool asArray = FTextures && FTextures->GetDeclareAsArray();
  // Each variable takes the current AIndex and then moves it on, so indices keep counting across
  // calls that share AIndex.
  auto addVariable = [&](std::string AName) {
    TContextShaderVariable variable;
    variable.Name = std::move(AName);
    variable.Kind = TContextShaderVariableKind::Texture;
    variable.Index = AIndex;
    variable.Size = 0;
    variable.ShaderKind = AKind;
    AVariables.push_back(std::move(variable));
    ++AIndex;
  };
  for (int i = 0; i < count; ++i) {
    TVantrelTexturePoolEntry* entry = FTextures->GetItem(i);
    if (entry->GetShaderKind() != AKind)
      continue;
    // An entry gets its own uniform when the pool is not an array, when it is dynamic, or when it
    // is kept out of the array. Such entries without a display name are skipped entirely.
    if (!asArray || entry->GetIsDynamic() || entry->GetIgnoreInArray()) {
      if (entry->GetDisplayName().empty())
        continue;
      textures->Add(TVantrelNodePtr(CreateTextureUniformNode(builder, entry, entry->GetDisplayName())));
      addVariable(entry->GetDisplayName());
    } else {
      // Pooled entries get an element name but no node of their own. The single array node added
      // below covers all of them.
      addVariable(Format("PoolTexture[%d]", {slots}));
      ++slots;
    }
  }
  // Example: three pooled fragment entries give variables PoolTexture[0] to PoolTexture[2], slots
  // = 3, one node with the id PoolTexture[3], and PoolTextures = 3. With no pooled entries, the
  // fragment stage still declares PoolTexture[1], while the vertex stage declares no array at all.
  if (asArray) {
    if (slots > 0)
      textures->Add(TVantrelNodePtr(CreateTextureUniformNode(builder, nullptr, Format("PoolTexture[%d]", {slots}))));
    else if (AKind == TContextShaderKind::PixelShader)
      textures->Add(TVantrelNodePtr(CreateTextureUniformNode(builder, nullptr, "PoolTexture[1]")));
    FShaderData.Material[0].PoolTextures = slots;
  } else {
    FShaderData.Material[0].PoolTextures = 0;
  }
}

void TVantrelDefaultMaterial::UpdateTextureAllowance() {
  // Each allow flag mirrors one define. The displacement flag comes from the vertex builder and
  // the rest from the fragment builder.
  if (FVSNode)
    FAllowDisplacementMapTexture = FVSNode->Defined("DISPLACEMENT");
  if (FFSNode) {
    FAllowTexture0 = FFSNode->Defined("USE_TEXTURE0");
    FAllowNormalMapTexture = FFSNode->Defined("NORMALMAP");
    FAllowDepthTexture = FFSNode->Defined("DEPTH");
    FAllowReflectionTexture = FFSNode->Defined("REFLECTION");
    FAllowRefractionTexture = FFSNode->Defined("REFRACTION");
    FAllowEnvironmentTexture = FFSNode->Defined("ENVIRONMENT");
    // The shadow map is allowed only when SHADOW is set together with one of the two mapping
    // defines.
    FAllowShadowMapTexture =
        FFSNode->Defined("SHADOW") && (FFSNode->Defined("SHADOWMAPPING") || FFSNode->Defined("VARIANCESHADOWMAPPING"));
  }
}

// ---- shaders and apply ----------------------------------------------------------------------------

void TVantrelDefaultMaterial::ReleaseShaders() {
  // The program is removed only when the current context is a TVantrelContext. Otherwise the
  // pointers are just forgotten.
  if (dynamic_cast<TVantrelContext*>(TContext3D::CurrentContext()) && FVertexShader && FPixelShader)
    TVantrelContext::RemoveProgram(FVertexShader, FPixelShader);
  FVertexShader = nullptr;
  FPixelShader = nullptr;
}

void TVantrelDefaultMaterial::RegisterShaders() {
  FErrorOnBuildingShader = false;
  // The old pair is kept so it can be compared with the newly registered pair and then released.
  TContextShader* oldVertex = FVertexShader;
  TContextShader* oldPixel = FPixelShader;
  ReleaseShaders();
  // The manager keys shaders by their content, so an unchanged text gives back the same shader
  // (and so the same program), and any edit gives a new one.
  FVertexShader = TShaderManager::RegisterShaderFromData(Format("default-%s.fvs", {FShaderIdentity}),
                                                         TContextShaderKind::VertexShader, std::string(),
                                                         std::vector<TContextShaderSource>{FVSShaderSource});
  // The shader names contain FShaderIdentity, so no two materials register under the same name.
  FPixelShader = TShaderManager::RegisterShaderFromData(Format("default-%s.fps", {FShaderIdentity}),
                                                        TContextShaderKind::PixelShader, std::string(),
                                                        std::vector<TContextShaderSource>{FFSShaderSource});
  // Each material's shaders carry its own identity, so nobody else holds the old pair: it goes
  // now, with any program made from it, instead of staying compiled until the process ends.
  if (oldVertex != FVertexShader || oldPixel != FPixelShader)
    TVantrelContext::RemoveProgram(oldVertex, oldPixel);
  TShaderManager::UnregisterShader(oldVertex);
  TShaderManager::UnregisterShader(oldPixel);
  // Cleared even if compiling fails later. DoApply's FErrorOnBuildingShader then stops further
  // applies until the next rebuild resets it.
  FUpdateShaderProgram = false;
}

void TVantrelDefaultMaterial::RegisterUniformBuffers(TContext3D*, TShaderProgram* AProgram) {
  if (!AProgram)
    return;
  // The block is registered by address, so the program reads FShaderData directly. That is why the
  // destructor removes the program before the material goes. This runs only after a new pair has
  // been registered.
  AProgram->RegisterUniformBuffer("ShaderData", &FShaderData, sizeof(TVantrelShaderData));
  for (int i = 0; i < FBehaviours->Count(); ++i)
    FBehaviours->GetItem(i)->OnRegisterUniformBuffer(this, nullptr, AProgram);
}

void TVantrelDefaultMaterial::DoApply(TContext3D* AContext) {
  // Captured before RegisterShaders clears the flag, so the uniform buffers are registered only
  // for a newly made program.
  const bool rebuild = FUpdateShaderProgram;
  if (rebuild)
    RegisterShaders();
  // After a design-time failure, applies stop here until a change sets FUpdateShaderProgram again.
  // RegisterShaders resets the error flag at that point.
  if (FErrorOnBuildingShader)
    return;
  try {
    inherited::DoApply(AContext);
  } catch (const Exception& E) {
    // Outside design mode, and for a material without a source, the exception goes on to the
    // caller.
    if (!FSource || !FSource->ComponentState().Contains(TComponentStateItem::csDesigning))
      throw;
    const std::string name = FSource->Name().empty() ? std::string("?") : FSource->Name();
    const std::string title =
        Format(SFailedToCompileShader, {Format("%s (%s)", {name, std::string(FSource->ClassName())})});
    TLoggingForm::Open(title, E.Message(), true);
    // Marks the failure so later applies skip the program until the texts change.
    FErrorOnBuildingShader = true;
    return;
  }
  TShaderProgram* program = TVantrelContext::GetCurrentProgram();
  if (rebuild)
    RegisterUniformBuffers(AContext, program);
  // The class chain gives the answer of a dynamic_cast for a fraction of its cost, which on
  // this per-draw path was as much as a matrix product.
  if (!AContext || !AContext->InheritsFrom(TVantrelContext::StaticClass()))
    return;
  // The order matters only at the end: ApplyShadowMaps and ApplyLights must both run before
  // PutMapLightFirst. The others write separate fields of the block.
  ApplyBehaviours(AContext);
  if (FMeasureTime)
    ApplyTiming(AContext);
  ApplyMatrices(AContext);
  ApplyTexturePool(AContext);
  ApplyPassInputs(AContext);
  ApplyShadowMaps(AContext);
  ApplyReflection(AContext);
  ApplyRefraction(AContext);
  ApplyDepthMap(AContext);
  ApplyEnvironment(AContext);
  ApplyLights(AContext);
  // After both steps it depends on: the map's light (ApplyShadowMaps) and the block's list
  // (ApplyLights), whichever ran first.
  PutMapLightFirst();
  ApplyFog(AContext);
  // The whole block, with every step's writes, goes to the program once per apply.
  if (program)
    program->PushUniformBuffers();
}

// ---- apply steps ----------------------------------------------------------------------------------

void TVantrelDefaultMaterial::ApplyBehaviours(TContext3D* AContext) {
  // Behaviours get the context first, before this material fills the block.
  for (int i = 0; i < FBehaviours->Count(); ++i)
    FBehaviours->GetItem(i)->Apply(this, AContext);
}

void TVantrelDefaultMaterial::ApplyTiming(TContext3D*) {
  // LastTime takes the previous render time and RenderTime becomes now, so their difference is the
  // time between two timed draws.
  SetLastTime(GetRenderTime());
  SetRenderTime(Now());
  // The factor 1e-7 turns ticks into seconds when there are 10,000,000 per second. For example,
  // 25,000,000 ticks gives 2.5.
  FShaderData.TimeInfo.W = static_cast<float>(static_cast<double>(FStopWatch.ElapsedTicks()) * 1e-7);
}

void TVantrelDefaultMaterial::ApplyMatrices(TContext3D* AContext) {
  // The static_cast is valid because DoApply has already checked that the context inherits from
  // TVantrelContext.
  auto* context = static_cast<TVantrelContext*>(AContext);
  const TMatrix3D model = context->CurrentMatrix();
  const TMatrix3D view = context->CurrentCameraMatrix();
  const TMatrix3D projection = context->CurrentProjectionMatrix();
  // With no instances set, the model matrix becomes the one instance.
  if (context->GetInstanceCount() == 0)
    context->SetInstances(1, &model);
  const TBoundingBox scene = context->GetSceneBoundary();
  const TBoundingBox frustum = context->GetFrustumBoundary();
  FShaderData.SceneMin = Corner(scene.Left, scene.Top, scene.Near);
  FShaderData.SceneMax = Corner(scene.Right, scene.Bottom, scene.Far);
  FShaderData.FrustumMin = Corner(frustum.Left, frustum.Top, frustum.Near);
  FShaderData.FrustumMax = Corner(frustum.Right, frustum.Bottom, frustum.Far);
  // The boundary is the overlap of the scene and frustum boxes. For example, scene Left -10 and
  // frustum Left -5 give -5; on the max side, scene Right 10 and frustum Right 20 give 10.
  FShaderData.BoundaryMin = Corner(std::max(scene.Left, frustum.Left), std::max(scene.Top, frustum.Top),
                                   std::max(scene.Near, frustum.Near));
  FShaderData.BoundaryMax = Corner(std::min(scene.Right, frustum.Right), std::min(scene.Bottom, frustum.Bottom),
                                   std::min(scene.Far, frustum.Far));
  FShaderData.ViewSize = {static_cast<float>(context->Width()), static_cast<float>(context->Height()),
                          context->GetNearPlane(), context->GetFarPlane()};
  // Rebuilt from zero on every apply: bit 1 means an enabled clipping plane and bit 2 means
  // translucent rendering.
  FShaderData.Options = 0;
  PClipPlaneF clip = context->GetClippingPlane(0);
  if (clip && clip->Enabled) {
    FShaderData.ClippingPlane = {clip->Plane.NX, clip->Plane.NY, clip->Plane.NZ, clip->Plane.D};
    FShaderData.Options |= 1;
  } else {
    FShaderData.ClippingPlane = {0, 0, 0, 0};
  }
  if (context->IsTranslucentRendering())
    FShaderData.Options |= 2;
  FShaderData.ModelViewProjectionMatrix = context->CurrentModelViewProjectionMatrix();
  FShaderData.ViewMatrix = view;
  FShaderData.ProjectionMatrix = projection;
  // The elements by name: the indexed accessor is an out-of-line call per element.
  const auto eye = [&view](float ARow0, float ARow1, float ARow2) {
    return -(ARow0 * view.m41 + ARow1 * view.m42 + ARow2 * view.m43);
  };
  // Each component is the negated dot product of one rotation row with the translation row. With
  // identity rotation and translation (0, 0, -5), the eye comes out at (0, 0, 5).
  FShaderData.EyePos = {eye(view.m11, view.m12, view.m13), eye(view.m21, view.m22, view.m23),
                        eye(view.m31, view.m32, view.m33), 1.0f};
  // The view direction is the negated third column of the view matrix.
  FShaderData.ViewDir = {-view.m13, -view.m23, -view.m33};
  FShaderData.PassData[0].NormalIntensity = FInverseNormalMapping ? -FNormalIntensity : FNormalIntensity;
}

void TVantrelDefaultMaterial::ApplyTexturePool(TContext3D* AContext) {
  auto* context = static_cast<TVantrelContext*>(AContext);
  // Opacity and translucent distance are written even when there is no pool.
  FShaderData.Material[0].Features.X = AContext->CurrentOpacity();
  FShaderData.PassData[0].TranslucentDistance = context->GetTranslucentDistance();
  if (!FTextures)
    return;
  // Textures counts every entry, while the loop below handles at most 16.
  FShaderData.Material[0].Textures = FTextures->Count();
  const bool asArray = FTextures->GetDeclareAsArray();
  int slot = 0;
  const int count = std::min(FTextures->Count(), PoolEntryLimit);
  for (int i = 0; i < count; ++i) {
    TVantrelTexturePoolEntry* entry = FTextures->GetItem(i);
    // Dynamic entries still get their tiling but are not bound here.
    FShaderData.Material[0].Texture[i].Tiling = entry->GetTiling();
    if (entry->GetIsDynamic())
      continue;
    // An entry without an image (a colour-only material keeps the presets' texture switch on)
    // samples a stand-in texel: unbound, its sampler read whatever texture the unit held.
    TTexture* texture = entry->GetTexture();
    // Only 2D entries without an image get a substitute texel. Other kinds are bound with whatever
    // GetTexture returned.
    if ((!texture || texture->IsEmpty()) && entry->GetTextureKind() == TVantrelTextureKind::Texture2D)
      texture = StandInTexture(entry->GetDisplayName());
    // slot counts only the pooled entries, in pool order, which is the same order in which
    // DoGetTextureShaderVariables named them PoolTexture[n].
    if (asArray && !entry->GetIgnoreInArray())
      AContext->SetShaderVariable(PoolTextureName(slot++), texture);
    else
      AContext->SetShaderVariable(entry->GetDisplayName(), texture);
  }
}

namespace {

// A new one-texel texture of AColor.
TTexture* NewTexel(TAlphaColor AColor) {
  TBitmap bitmap(1, 1);
  bitmap.Clear(AColor);
  TOwned<TVantrelTexture> texture(TVantrelTexture::Create());
  texture->Assign(&bitmap);
  // TOwned frees the texture if Assign throws. On success ownership passes to the caller.
  return texture.release();
}

// AColor with its colour channels raised to 1 / 2.2, the encoding the albedo read undoes.
TAlphaColor EncodedSRGB(const TAlphaColorF& AColor) {
  // Example: 0.5 encodes to about 0.73. Values are clamped to 0..1 first, and alpha is left as it
  // is.
  const auto encode = [](float AValue) { return std::pow(std::clamp(AValue, 0.0f, 1.0f), 1.0f / 2.2f); };
  return TAlphaColorF::Create(encode(AColor.R), encode(AColor.G), encode(AColor.B), AColor.A).ToAlphaColor();
}

} // namespace

const TVantrelDefaultMaterial::TApplyDefines& TVantrelDefaultMaterial::ApplyDefines() {
  // The four flags are recomputed only when the fragment builder's define stamp changes. Without a
  // fragment builder the stamp is 0.
  const uint64_t stamp = FFSNode ? FFSNode->DefinesStamp() : 0;
  if (stamp != FApplyDefines.Stamp) {
    FApplyDefines.Stamp = stamp;
    FApplyDefines.Reflection = DefinedFragment("REFLECTION");
    FApplyDefines.Refraction = DefinedFragment("REFRACTION");
    FApplyDefines.Depth = DefinedFragment("DEPTH");
    FApplyDefines.Environment = DefinedFragment("ENVIRONMENT");
    // The albedo texel needs both PBR and PBR_TEX_ALBEDO.
    FApplyDefines.PBRAlbedo = DefinedFragment("PBR") && DefinedFragment("PBR_TEX_ALBEDO");
  }
  return FApplyDefines;
}

TTexture* TVantrelDefaultMaterial::StandInTexture(const std::string& AEntryName) {
  // The albedo texel follows the diffuse colour and is made again only when the encoded colour
  // changes.
  if (AEntryName == "Texture0" && ApplyDefines().PBRAlbedo) {
    const TAlphaColor color = EncodedSRGB(GetDiffuse());
    if (!FAlbedoTexel || FAlbedoTexelColor != color) {
      FAlbedoTexel.reset(NewTexel(color));
      FAlbedoTexelColor = color;
    }
    return FAlbedoTexel.get();
  }
  static constexpr std::array<std::string_view, 5> NeutralWhite = {
      "Texture0", "MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture"};
  // The listed names get a white texel and every other name a black one. Each texel is made once
  // and then kept.
  const bool white = std::find(NeutralWhite.begin(), NeutralWhite.end(), AEntryName) != NeutralWhite.end();
  TOwned<TTexture>& texel = white ? FWhiteTexel : FBlackTexel;
  if (!texel)
    texel.reset(NewTexel(white ? TAlphaColor(0xFFFFFFFF) : TAlphaColor(0xFF000000)));
  return texel.get();
}

void TVantrelDefaultMaterial::ApplyPassInputs(TContext3D* AContext) {
  if (!FSource || !FSource->GetInputs())
    return;
  for (const auto& pair : *FSource->GetInputs()) {
    if (StartsWithShadowMap(pair.Key) || !pair.Value)
      continue;
    // Every non-shadow input binds its pass's output texture under the input's own name.
    AContext->SetShaderVariable(pair.Key, pair.Value->GetOutputTexture());
  }
}

void TVantrelDefaultMaterial::ApplyShadowMaps(TContext3D* AContext) {
  FMapLight.reset();
  // Reset on every apply, so a map light from an earlier draw never survives.
  if (!FSource || !FShadows || !FSource->GetInputs())
    return;
  for (const auto& pair : *FSource->GetInputs()) {
    if (!StartsWithShadowMap(pair.Key) || !pair.Value)
      continue;
    const int index = ShadowMapIndex(pair.Key);
    // Only indices 0..7 are used, one for each ShadowMapMatrix slot.
    if (index < 0 || index > 7)
      continue;
    TVantrelPassLink* pass = pair.Value;
    // The pass that draws the map from its light: the pass itself, or the store pass a blur reads.
    TVantrelPassLink* store = nullptr;
    if (IsPassOfClass(pass, TVantrelPassClassRef::SMStoreDepth) ||
        IsPassOfClass(pass, TVantrelPassClassRef::VSMStoreDepth))
      store = pass;
    else if (IsPassOfClass(pass, TVantrelPassClassRef::VSMBlur) &&
             IsPassOfClass(pass->GetInputPass(), TVantrelPassClassRef::VSMStoreDepth))
      store = pass->GetInputPass();
    else
      continue;
    // The matrix comes from the store pass, but the bound texture is the input pass's output,
    // which is the blurred one when a blur pass is the input.
    FShaderData.PassData[0].ShadowMapMatrix[static_cast<size_t>(index)] =
        store->GetTextureMatrix(AContext, true);
    AContext->SetShaderVariable(pair.Key, pass->GetOutputTexture());
    // Only map 0's light decides the order of the lights.
    if (TVantrelShaderLight light; index == 0 && store->GetViewLight(light))
      FMapLight = light;
  }
}

void TVantrelDefaultMaterial::ApplyReflection(TContext3D* AContext) {
  // The fragment define and the member flag must both be set.
  if (!ApplyDefines().Reflection || !FSource || !FReflections)
    return;
  TVantrelPassLink* pass = FSource->GetReflectionPass();
  if (!pass || !pass->GetEnabled() || GetReflectionPower() <= 0)
    return;
  // The pass is either a reflection pass itself or one whose input pass is a reflection pass.
  if (IsPassOfClass(pass, TVantrelPassClassRef::Reflection))
    FShaderData.PassData[0].ReflectTextureMatrix = pass->GetTextureMatrix(AContext, true);
  else if (IsPassOfClass(pass->GetInputPass(), TVantrelPassClassRef::Reflection))
    FShaderData.PassData[0].ReflectTextureMatrix = pass->GetInputPass()->GetTextureMatrix(AContext, true);
}

void TVantrelDefaultMaterial::ApplyRefraction(TContext3D* AContext) {
  if (!ApplyDefines().Refraction || !FSource || !FRefractions)
    return;
  TVantrelPassLink* pass = FSource->GetRefractionPass();
  if (pass && pass->GetEnabled() && IsPassOfClass(pass, TVantrelPassClassRef::Refraction) &&
      GetRefractionPower() > 0)
    FShaderData.PassData[0].RefractTextureMatrix = pass->GetTextureMatrix(AContext, false);
}

void TVantrelDefaultMaterial::ApplyDepthMap(TContext3D* AContext) {
  if (!ApplyDefines().Depth || !FSource)
    return;
  TVantrelPassLink* pass = FSource->GetDepthPass();
  if (!pass || !pass->GetEnabled() || !IsPassOfClass(pass, TVantrelPassClassRef::CustomDepth))
    return;
  // A depth pass without an output texture leaves the sampler unbound.
  if (TTexture* texture = pass->GetOutputTexture())
    AContext->SetShaderVariable("DepthTexture", texture);
}

void TVantrelDefaultMaterial::ApplyEnvironment(TContext3D*) {
  if (!ApplyDefines().Environment || !FSource || !FEnvironment)
    return;
  TVantrelPassLink* pass = FSource->GetEnvironmentPass();
  // Environment writes into the same ReflectTextureMatrix slot as reflection. The setters never
  // leave both switched on.
  if (pass && pass->GetEnabled() && IsPassOfClass(pass, TVantrelPassClassRef::Environment))
    FShaderData.PassData[0].ReflectTextureMatrix = BiasMatrix();
}

void TVantrelDefaultMaterial::ApplyLights(TContext3D* AContext) {
  auto* context = static_cast<TVantrelContext*>(AContext);
  // Only this step writes the block's lights, so with the same stamp they are already there, the
  // map's light still at the front where the last draw put it.
  if (context->LightsStamp() == FLightsStamp)
    return;
  // The lights are rewritten in context order below.
  FLightsStamp = context->LightsStamp();
  // Reset because the freshly copied list has no swap to undo.
  FMapLightSlot = 0;
  const auto& lights = context->GetShaderLights();
  // Each run of enabled lights goes over in one block copy: with all of them on, that is one copy
  // of the 32 entries instead of 32 checked element copies.
  const size_t capacity = FShaderData.Lights.size();
  size_t copied = 0;
  // Example: the pattern on, on, off, on copies a run of two, skips one, copies a run of one, and
  // gives LightsCount 3. Disabled lights drop out and the others keep their order.
  for (auto light = lights.begin(); light != lights.end() && copied < capacity;) {
    if (light->Enabled <= 0) {
      ++light;
      continue;
    }
    auto run = light;
    // A run also stops at capacity, so at most FShaderData.Lights.size() lights are copied.
    while (run != lights.end() && run->Enabled > 0 && copied + size_t(run - light) < capacity)
      ++run;
    std::copy(light, run, FShaderData.Lights.begin() + std::ptrdiff_t(copied));
    copied += size_t(run - light);
    light = run;
  }
  FShaderData.LightsCount = static_cast<int32_t>(copied);
}

// The generated text applies the shadow map's factor under the first light of the list, with that
// light's direction for the depth comparison's bias (TVantrelGLSLAddShadowNode). So the light the
// map is drawn from goes first; a light of the same type, place and direction gives the same
// factor, so the first such one serves. The lights' sum does not depend on their order. Without
// the map's light among them the list keeps its order, and the first light's factor stands, as
// with a single light. DoApply calls it once both the map's light and the list are known. Test:
// ShadowReferenceGL.SeveralLightsKeepTheMapsShadow.
void TVantrelDefaultMaterial::PutMapLightFirst() {
  auto& lights = FShaderData.Lights;
  // Undoes the last apply's swap first, so the list is back in context order before the search.
  // When ApplyLights returned early, the swap may then be done again.
  if (FMapLightSlot != 0)
    std::swap(lights[0], lights[FMapLightSlot]);
  FMapLightSlot = 0;
  if (!FMapLight)
    return;
  const auto samePlace = [this](const TVantrelShaderLight& ALight) {
    return ALight.LightType == FMapLight->LightType && ALight.Position == FMapLight->Position &&
           ALight.Direction == FMapLight->Direction;
  };
  // A negative count is treated as an empty list.
  const auto end = lights.begin() + std::max(FShaderData.LightsCount, 0);
  const auto found = std::find_if(lights.begin(), end, samePlace);
  // If the light is not found or is already first, there is no swap and the slot stays 0.
  if (found == end || found == lights.begin())
    return;
  FMapLightSlot = size_t(found - lights.begin());
  std::swap(lights[0], lights[FMapLightSlot]);
}

void TVantrelDefaultMaterial::ApplyFog(TContext3D* AContext) {
  const TVantrelFogSettings& fog = static_cast<TVantrelContext*>(AContext)->GetFog();
  // The enabled state goes in bit 0 and is combined with Mode by OR.
  FShaderData.FogMode = (fog.Enabled ? 1 : 0) | fog.Mode;
  FShaderData.FogDensity = fog.Density;
  // Start and end are clamped to 0.1..1000. For example, 5000 becomes 1000 and 0 becomes 0.1.
  FShaderData.FogStart = std::max(std::min(fog.FogStart, 1000.0f), 0.1f);
  FShaderData.FogEnd = std::max(std::min(fog.FogEnd, 1000.0f), 0.1f);
  FShaderData.FogColor = fog.Color;
}

} // namespace vantrel
