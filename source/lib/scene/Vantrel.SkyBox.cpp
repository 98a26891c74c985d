// The sky box material and its material source.

#include "scene/Vantrel.SkyBox.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "context/Vantrel.Context.Shader.h"
#include "context/Vantrel.Context.Texturing.h"
#include "context/Vantrel.Context.h"
#include "rtl/messaging.h"
#include "rtl/properties.h"
#include "rtl/replacing_file_stream.h"
#include "rtl/scope_exit.h"
#include "rtl/streams.h"
#include "rtl/sysutils.h"
#include "scene/Vantrel.SkyBox.Shaders.h"
#include "ui/bitmap.h"
#include "ui/context3d.h"
#include "ui/messages.h"
#include "utils/Vantrel.Utils.Math.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelSkyBoxMaterial, "Vantrel.SkyBox")
RTL_DEFINE_CLASS(TVantrelSkyBoxMaterialSource, "Vantrel.SkyBox")

namespace {

// Name under which FShaderData is registered with the current program in ApplySkyBoxUniforms.
constexpr const char* ShaderDataBlock = "SkyBoxShaderData";

// One shader of the material: its name pattern, stage and text.
struct TShaderRow {
  // Contains "%d", which RegisterSkyShader replaces with the material's address so that each
  // material gets its own shader names.
  const char* NamePattern;
  ui::TContextShaderKind Kind;
  // Builds the shader text. It is called once per registration.
  std::string (*Text)();
  // Set only for the cube-map fragment row. It adds a "CubeMap" texture variable, and
  // ApplySkyBoxUniforms sets a variable of that name in cube-map mode.
  bool TakesCubeMap;
};

// The order is fixed. BuildSkyBoxShaders and Shader both use indices 0 to 4 of this table, and
// PairOf pairs row 0 with row 2 (cube map), row 1 with row 3 (procedural) and row 1 with row 4
// (blank).
constexpr TShaderRow ShaderRows[] = {
    {"SkyBox-%d.fvs", ui::TContextShaderKind::VertexShader, skybox_shaders::CubeMapVertexShader, false},
    {"SkyBoxProc-%d.fvs", ui::TContextShaderKind::VertexShader, skybox_shaders::ProceduralVertexShader, false},
    {"SkyBox-%d.fps", ui::TContextShaderKind::PixelShader, skybox_shaders::CubeMapFragmentShader, true},
    {"SkyBoxProc-%d.fps", ui::TContextShaderKind::PixelShader, skybox_shaders::ProceduralFragmentShader, false},
    {"SkyBoxBlank-%d.fps", ui::TContextShaderKind::PixelShader, skybox_shaders::BlankFragmentShader, false},
};

// Puts the material address in decimal into the pattern: a material at address 4096 gives
// "SkyBox-4096.fvs". Two live materials therefore never share a name. Every row contains "%d",
// which the replace call needs.
ui::TContextShader* RegisterSkyShader(const TShaderRow& ARow, const void* AMaterial) {
  const int64_t address = static_cast<int64_t>(reinterpret_cast<intptr_t>(AMaterial));
  std::string name = ARow.NamePattern;
  name.replace(name.find("%d"), 2, std::to_string(address));
  ui::TContextShaderSource source;
  source.Arch = ui::TContextShaderArch::GLSL;
  const std::string text = ARow.Text();
  // Copies the text byte by byte into the source's code.
  source.Code.assign(text.begin(), text.end());
  if (ARow.TakesCubeMap)
    source.Variables.push_back({"CubeMap", ui::TContextShaderVariableKind::Texture, 0, 0});
  return ui::TShaderManager::RegisterShaderFromData(name, ARow.Kind, std::string(), {source});
}

// Counts InitializeSkyBox calls not yet matched by FinalizeSkyBox. Classes are registered only on
// the first call and unregistered only when the count returns to zero.
int SkyBoxInitCount = 0;

} // namespace

// ---- TVantrelSkyBoxMaterial ----

TVantrelSkyBoxMaterial::TVantrelSkyBoxMaterial(TVantrelSkyBoxMaterialSource* ASource) : FSource(ASource) {
  // The shader time in TimeInfo is counted from this point, so each material's animation starts at
  // zero when it is created.
  FStopWatch = TStopwatch::StartNew();
}

void TVantrelSkyBoxMaterial::DoInitialize() {
  inherited::DoInitialize();
  // Runs after the base initialization, so all five shader fields are set before the first
  // DoApply.
  BuildSkyBoxShaders();
}

void TVantrelSkyBoxMaterial::BuildSkyBoxShaders() {
  // Each field matches the ShaderRows index that Shader returns for it.
  FVertexShader = RegisterSkyShader(ShaderRows[0], this);
  FVertexShader2 = RegisterSkyShader(ShaderRows[1], this);
  FPixelShader = RegisterSkyShader(ShaderRows[2], this);
  FPixelShader2 = RegisterSkyShader(ShaderRows[3], this);
  FPixelShader3 = RegisterSkyShader(ShaderRows[4], this);
}

// Programs are removed before shaders are unregistered. PairOf reads the very fields that the
// second loop sets to null, so the other order would pass null pairs to RemoveProgram.
void TVantrelSkyBoxMaterial::BeforeDestruction() {
  // The programs hold a pointer to this record: a later material at the same address would find
  // them by name and push freed memory.
  for (TVantrelSkyBoxMode mode :
       {TVantrelSkyBoxMode::CubeMapSkyBox, TVantrelSkyBoxMode::ProceduralSkyBox, TVantrelSkyBoxMode::Blank}) {
    ui::TContextShader *vertex = nullptr, *fragment = nullptr;
    PairOf(mode, vertex, fragment);
    TVantrelContext::RemoveProgram(vertex, fragment);
  }
  // std::exchange clears the field before unregistering, so no field keeps a pointer to an
  // unregistered shader. Null fields are skipped.
  for (ui::TContextShader** shader : {&FVertexShader, &FVertexShader2, &FPixelShader, &FPixelShader2, &FPixelShader3})
    if (*shader)
      ui::TShaderManager::UnregisterShader(std::exchange(*shader, nullptr));
  // The remembered pair would otherwise point at unregistered shaders.
  FPrevVS = FPrevFS = nullptr;
  inherited::BeforeDestruction();
}

// Indices follow the ShaderRows order. Any index outside 0 to 4 gives nullptr.
ui::TContextShader* TVantrelSkyBoxMaterial::Shader(int AIndex) const {
  switch (AIndex) {
  case 0:
    return FVertexShader;
  case 1:
    return FVertexShader2;
  case 2:
    return FPixelShader;
  case 3:
    return FPixelShader2;
  case 4:
    return FPixelShader3;
  default:
    return nullptr;
  }
}

// The procedural and blank modes share the procedural vertex shader. Every other mode,
// CubeMapSkyBox included, falls to the default and gets the cube-map pair.
void TVantrelSkyBoxMaterial::PairOf(TVantrelSkyBoxMode AMode, ui::TContextShader*& AVertex,
                                    ui::TContextShader*& AFragment) const {
  switch (AMode) {
  case TVantrelSkyBoxMode::ProceduralSkyBox:
    AVertex = FVertexShader2;
    AFragment = FPixelShader2;
    break;
  case TVantrelSkyBoxMode::Blank:
    AVertex = FVertexShader2;
    AFragment = FPixelShader3;
    break;
  default:
    AVertex = FVertexShader;
    AFragment = FPixelShader;
    break;
  }
}

// DoChange is called even when the texture is unchanged. The material source passes nullptr here
// for an empty cube map bitmap.
void TVantrelSkyBoxMaterial::SetCubeMap(ui::TTexture* AValue) {
  if (FCubeMap != AValue)
    FCubeMap = AValue;
  DoChange();
}

void TVantrelSkyBoxMaterial::DoApply(ui::TContext3D* AContext) {
  ApplySkyBoxUniforms(AContext);
}

// Makes the mode's pair current, fills FShaderData from the context, and pushes it through the
// current program. The data block is registered once per pair.
void TVantrelSkyBoxMaterial::ApplySkyBoxUniforms(ui::TContext3D* AContext) {
  ui::TContextShader *vertex = nullptr, *fragment = nullptr;
  PairOf(FMode, vertex, fragment);
  // The pair first: what is current before it may be another material's program, whose blocks
  // are not ours to clear.
  AContext->SetShaders(vertex, fragment);
  // When the pair differs from the one last applied, the program that is now current drops its
  // uniform buffers. The flag is cleared so that the block is registered again on that program
  // further down.
  if (vertex != FPrevVS || fragment != FPrevFS) {
    if (dynamic_cast<TVantrelContext*>(AContext))
      if (TShaderProgram* program = TVantrelContext::GetCurrentProgram())
        program->ClearUniformBuffers();
    FShaderDataRegistered = false;
    FPrevVS = vertex;
    FPrevFS = fragment;
  }
  // On any other kind of context the shaders are set but no uniform data is sent.
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  if (!context)
    return;

  FShaderData.ModelViewProjMatrix = context->CurrentModelViewProjectionMatrix();
  FShaderData.ModelMatrix = context->CurrentMatrix();
  FShaderData.ViewMatrix = context->CurrentCameraMatrix();
  FShaderData.ProjMatrix = context->CurrentProjectionMatrix();
  // Width and height go in x and y; z and w stay 0.
  FShaderData.Resolution = {static_cast<float>(context->Width()), static_cast<float>(context->Height()), 0, 0};
  // Milliseconds are converted to seconds: 2500 ms gives 2.5 in x.
  FShaderData.TimeInfo = {static_cast<float>(FStopWatch.ElapsedMilliseconds()) / 1000.0f, 0, 0, 0};
  // Only the cube-map fragment shader declares the CubeMap variable, so it is set in that mode
  // alone.
  if (FMode == TVantrelSkyBoxMode::CubeMapSkyBox)
    context->SetShaderVariable("CubeMap", FCubeMap);
  const TPoint3D eye = context->CurrentCameraMatrix().EyePosition();
  FShaderData.EyePos = {eye.X, eye.Y, eye.Z, 1};

  const TVantrelFogSettings& fog = context->GetFog();
  // With AllowFog off the mode is 0 whatever the context says. Otherwise it is the context's mode
  // with bit 0 set when fog is enabled: mode 2 with fog enabled gives 3, and mode 2 with fog
  // disabled stays 2.
  FShaderData.FogMode = FAllowFog ? (fog.Mode | (fog.Enabled ? 1 : 0)) : 0;
  FShaderData.FogDensity = fog.Density;
  // Start is limited to 0.01 to 1000 and end to 1 to 100000. For example, a start of 0 becomes
  // 0.01 and an end of 0.5 becomes 1.
  FShaderData.FogStart = LimitF(fog.FogStart, 0.01f, 1000);
  FShaderData.FogEnd = LimitF(fog.FogEnd, 1, 100000);
  FShaderData.FogColor = fog.Color;
  // x carries the stars flag and y the clouds flag, each as 1.0 or 0.0.
  FShaderData.Settings = {FStarsEnabled ? 1.0f : 0.0f, FCloudsEnabled ? 1.0f : 0.0f, 0, 0};

  // With no current program the data is filled in but not sent.
  TShaderProgram* program = TVantrelContext::GetCurrentProgram();
  if (!program)
    return;
  // The program keeps a pointer to FShaderData, so later changes to the record are seen on each
  // push without registering again.
  if (!FShaderDataRegistered) {
    program->RegisterUniformBuffer(ShaderDataBlock, &FShaderData, sizeof(FShaderData));
    FShaderDataRegistered = true;
  }
  program->PushUniformBuffers();
}

// The crescent's size is kept; its sign says whether the offset disk cuts the sun (positive) or
// only the overlap stays (negative).
void TVantrelSkyBoxMaterial::SetCrescentMoon(float AValue) {
  // The value is limited to 0 to 1, so the stored value is never negative afterwards. A negative
  // input ends at 0 here, which is why TVantrelSkyBox::SetCrescentMoon passes its absolute value
  // and then calls SetCrescent.
  FShaderData.CrescentMoon = LimitF(AValue, 0, 1);
}

void TVantrelSkyBoxMaterial::SetCrescent(bool AValue) {
  // Keeps the size and sets only the sign. For example, 0.3 with false gives -0.3, and -0.3 with
  // true gives 0.3.
  FShaderData.CrescentMoon = std::fabs(FShaderData.CrescentMoon) * (AValue ? 1.0f : -1.0f);
}

// Defines one setter per shader-data field of the same name, limiting the value to the given
// bounds.
#define VANTREL_SKY_CLAMPED(Name, Min, Max)                                                                  \
  void TVantrelSkyBoxMaterial::Set##Name(float AValue) { FShaderData.Name = LimitF(AValue, Min, Max); }

// Most bounds start at 0. Inclination and Azimuth range over -1 to 1, CloudAmplitude over -10 to
// 10, and NumMolecules has a floor of 100000 with no upper bound below the largest float.
VANTREL_SKY_CLAMPED(MoonSurface, 0, 1)
VANTREL_SKY_CLAMPED(DepolarizationFactor, 0, 1)
VANTREL_SKY_CLAMPED(MieCoefficient, 0, 1)
VANTREL_SKY_CLAMPED(CloudFrequency, 0, 1)
VANTREL_SKY_CLAMPED(StarSpark, 0, 1)
VANTREL_SKY_CLAMPED(SunAngularDiameterDegrees, 0, 1)
VANTREL_SKY_CLAMPED(Luminance, 0, 10)
VANTREL_SKY_CLAMPED(MieV, 0, 10)
VANTREL_SKY_CLAMPED(SunIntensityFalloffSteepness, 0, 10)
VANTREL_SKY_CLAMPED(StarBrightness, 0, 10)
VANTREL_SKY_CLAMPED(MieDirectionalG, 0, 2)
VANTREL_SKY_CLAMPED(RefractiveIndex, 0, 2)
VANTREL_SKY_CLAMPED(MieZenithLength, 0, 10000)
VANTREL_SKY_CLAMPED(RayleighZenithLength, 0, 10000)
VANTREL_SKY_CLAMPED(SunIntensityFactor, 0, 10000)
VANTREL_SKY_CLAMPED(Rayleigh, 0, 100)
VANTREL_SKY_CLAMPED(TonemapWeighting, 0, 100)
VANTREL_SKY_CLAMPED(Turbidity, 0, 100)
VANTREL_SKY_CLAMPED(StarProbe, 0, 100)
VANTREL_SKY_CLAMPED(StarDensity, 0, 1000)
VANTREL_SKY_CLAMPED(StarSize, 0, 1000)
VANTREL_SKY_CLAMPED(Inclination, -1, 1)
VANTREL_SKY_CLAMPED(Azimuth, -1, 1)
VANTREL_SKY_CLAMPED(CloudAmplitude, -10, 10)
VANTREL_SKY_CLAMPED(NumMolecules, 100000, std::numeric_limits<float>::max())

#undef VANTREL_SKY_CLAMPED

void TVantrelSkyBoxMaterial::SetMieKCoefficient(const TVector3D& AValue) {
  // All four components, W included, are limited to 0 to 1 on their own.
  FShaderData.MieKCoefficient = {LimitF(AValue.X, 0, 1), LimitF(AValue.Y, 0, 1), LimitF(AValue.Z, 0, 1),
                                 LimitF(AValue.W, 0, 1)};
}

void TVantrelSkyBoxMaterial::SetPrimaries(const TPoint3D& AValue) {
  // The lower bound is a small positive number rather than 0, so no primary can be zero or
  // negative.
  constexpr float lowest = 0.000000001f;
  FShaderData.Primaries = {LimitF(AValue.X, lowest, 1), LimitF(AValue.Y, lowest, 1), LimitF(AValue.Z, lowest, 1)};
}

void TVantrelSkyBoxMaterial::SetCloudIterations(int32_t AValue) {
  // Uses the same 0 to 16 bounds that SetConfiguration applies.
  FShaderData.CloudIterations = LimitI(AValue, 0, 16);
}

// ---- TVantrelSkyBoxMaterialSource ----

TVantrelSkyBoxMaterialSource::TVantrelSkyBoxMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

TVantrelSkyBoxMaterialSource::~TVantrelSkyBoxMaterialSource() = default;

TOwned<ui::TMaterial> TVantrelSkyBoxMaterialSource::CreateMaterial() {
  // Each material gets a back pointer to this source.
  return MakeOwned<TVantrelSkyBoxMaterial>(this);
}

void TVantrelSkyBoxMaterialSource::AfterConstruction() {
  inherited::AfterConstruction();
  // The source owns its cube map bitmap from construction, so the other members may assume
  // FCubeMap is set until BeforeDestruction.
  FCubeMap.reset(TVantrelTextureBitmap::Create());
  {
    FCubeMap->BeginSetup();
    // EndSetup runs even if SetKind or SetOnChange throws, so BeginSetup is always matched.
    rtl::TScopeExit end([this] { FCubeMap->EndSetup(); });
    FCubeMap->SetKind(TVantrelTextureKind::CubeMap);
    // Every change to the cube map bitmap hands its texture to the current material.
    FCubeMap->SetOnChange([this](TObject*) { UpdateMaterialCubeMap(); });
  }
  // After each context reset the material is given the cube map's texture again. The id is kept
  // for unsubscribing.
  FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<ui::TContextResetMessage>(
      [this](TObject*, TMessageBase*) { UpdateMaterialCubeMap(); });
}

void TVantrelSkyBoxMaterialSource::BeforeDestruction() {
  // Unsubscribes before the bitmap is freed, so the handler, which captures this, is not called on
  // a source being destroyed. The id is reset to 0, so a second call does nothing.
  if (FContextResetOvrId != 0)
    TMessageManager::DefaultManager().Unsubscribe<ui::TContextResetMessage>(std::exchange(FContextResetOvrId, 0));
  FCubeMap.reset();
  inherited::BeforeDestruction();
}

void TVantrelSkyBoxMaterialSource::SetCubeMap(TVantrelTextureBitmap* AValue) {
  // The source keeps its own bitmap. AValue is passed to its Assign and is not stored.
  FCubeMap->Assign(AValue);
}

void TVantrelSkyBoxMaterialSource::UpdateMaterialCubeMap() {
  TVantrelSkyBoxMaterial* material = SkyMaterial();
  // Does nothing before a material exists or after the bitmap is freed.
  if (!material || !FCubeMap)
    return;
  // An empty bitmap clears the material's cube map rather than handing it an empty texture.
  material->SetCubeMap(FCubeMap->IsEmpty() ? nullptr : FCubeMap->Texture());
}

// ---- TVantrelSkyBox ----

namespace {

constexpr const char* InvalidSkyBoxTextureSize =
    "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).";
// Arguments are, in order: the first width, the face's width, the first height and the face's
// height.
constexpr const char* UnequalCubeMapFaces =
    "All cubemap textures must have equal dimensions! (width %d <> %d or height %d <> %d)";

// The faces in the order LoadCubeMapFacesFromPath reads them, with their file name parts.
struct TFaceFile {
  TVantrelCubeMapFace Face;
  const char* Part;
};
// File names are APath, then the part, then AFileExt, with no separator added. For example, "sky/"
// + "negz" + ".png" gives "sky/negz.png".
constexpr TFaceFile FaceFiles[] = {
    {TVantrelCubeMapFace::NegativeZ, "negz"}, {TVantrelCubeMapFace::PositiveZ, "posz"},
    {TVantrelCubeMapFace::PositiveY, "posy"}, {TVantrelCubeMapFace::NegativeY, "negy"},
    {TVantrelCubeMapFace::NegativeX, "negx"}, {TVantrelCubeMapFace::PositiveX, "posx"}};

} // namespace

RTL_DEFINE_CLASS(TVantrelSkyBox, "Vantrel.SkyBox", &TVantrelSkyBox::RegisterProperties)

void TVantrelSkyBox::RegisterProperties(TPropertyList& AList) {
  // Adds a property typed as an alpha color. It is used for Diffuse, Emissive, StarColor and
  // CloudColor.
  const auto color = [&](const char* AName, auto AGet, auto ASet) {
    AList.Add(AName, AGet, ASet).AsType(TypeInfoAlphaColor());
  };
  AList.Add("Mode", &TVantrelSkyBox::GetMode, &TVantrelSkyBox::SetMode);
  AList.Add("AllowFog", &TVantrelSkyBox::GetAllowFog, &TVantrelSkyBox::SetAllowFog);
  AList.Add("FrontSide", &TVantrelSkyBox::GetFrontSide, &TVantrelSkyBox::SetFrontSide);
  AList.Add("BackSide", &TVantrelSkyBox::GetBackSide, &TVantrelSkyBox::SetBackSide);
  AList.Add("TopSide", &TVantrelSkyBox::GetTopSide, &TVantrelSkyBox::SetTopSide);
  AList.Add("BottomSide", &TVantrelSkyBox::GetBottomSide, &TVantrelSkyBox::SetBottomSide);
  AList.Add("LeftSide", &TVantrelSkyBox::GetLeftSide, &TVantrelSkyBox::SetLeftSide);
  AList.Add("RightSide", &TVantrelSkyBox::GetRightSide, &TVantrelSkyBox::SetRightSide);
  AList.Add("CrescentMoon", &TVantrelSkyBox::GetCrescentMoon, &TVantrelSkyBox::SetCrescentMoon);
  AList.Add("Crescent", &TVantrelSkyBox::GetCrescent, &TVantrelSkyBox::SetCrescent);
  AList.Add("CrescentOfsX", &TVantrelSkyBox::GetCrescentOfsX, &TVantrelSkyBox::SetCrescentOfsX);
  AList.Add("CrescentOfsY", &TVantrelSkyBox::GetCrescentOfsY, &TVantrelSkyBox::SetCrescentOfsY);
  AList.Add("MoonSurface", &TVantrelSkyBox::GetMoonSurface, &TVantrelSkyBox::SetMoonSurface);
  AList.Add("DepolarizationFactor", &TVantrelSkyBox::GetDepolarizationFactor,
            &TVantrelSkyBox::SetDepolarizationFactor);
  color("Diffuse", &TVantrelSkyBox::GetDiffuse, &TVantrelSkyBox::SetDiffuse);
  color("Emissive", &TVantrelSkyBox::GetEmissive, &TVantrelSkyBox::SetEmissive);
  AList.Add("Luminance", &TVantrelSkyBox::GetLuminance, &TVantrelSkyBox::SetLuminance);
  AList.Add("MieCoefficient", &TVantrelSkyBox::GetMieCoefficient, &TVantrelSkyBox::SetMieCoefficient);
  AList.Add("MieDirectionalG", &TVantrelSkyBox::GetMieDirectionalG, &TVantrelSkyBox::SetMieDirectionalG);
  AList.Add("MieV", &TVantrelSkyBox::GetMieV, &TVantrelSkyBox::SetMieV);
  AList.Add("MieZenithLength", &TVantrelSkyBox::GetMieZenithLength, &TVantrelSkyBox::SetMieZenithLength);
  // The vector is exposed one component per property, since a property holds a single float.
  AList.Add("MieKCoefficientX", &TVantrelSkyBox::GetMieKCoefficientX, &TVantrelSkyBox::SetMieKCoefficientX);
  AList.Add("MieKCoefficientY", &TVantrelSkyBox::GetMieKCoefficientY, &TVantrelSkyBox::SetMieKCoefficientY);
  AList.Add("MieKCoefficientZ", &TVantrelSkyBox::GetMieKCoefficientZ, &TVantrelSkyBox::SetMieKCoefficientZ);
  AList.Add("MieKCoefficientW", &TVantrelSkyBox::GetMieKCoefficientW, &TVantrelSkyBox::SetMieKCoefficientW);
  AList.Add("PrimariesA", &TVantrelSkyBox::GetPrimariesA, &TVantrelSkyBox::SetPrimariesA);
  AList.Add("PrimariesB", &TVantrelSkyBox::GetPrimariesB, &TVantrelSkyBox::SetPrimariesB);
  AList.Add("PrimariesC", &TVantrelSkyBox::GetPrimariesC, &TVantrelSkyBox::SetPrimariesC);
  AList.Add("NumMolecules", &TVantrelSkyBox::GetNumMolecules, &TVantrelSkyBox::SetNumMolecules);
  AList.Add("Rayleigh", &TVantrelSkyBox::GetRayleigh, &TVantrelSkyBox::SetRayleigh);
  AList.Add("RayleighZenithLength", &TVantrelSkyBox::GetRayleighZenithLength,
            &TVantrelSkyBox::SetRayleighZenithLength);
  AList.Add("RefractiveIndex", &TVantrelSkyBox::GetRefractiveIndex, &TVantrelSkyBox::SetRefractiveIndex);
  AList.Add("SunAngularDiameterDegrees", &TVantrelSkyBox::GetSunAngularDiameterDegrees,
            &TVantrelSkyBox::SetSunAngularDiameterDegrees);
  AList.Add("SunIntensityFactor", &TVantrelSkyBox::GetSunIntensityFactor, &TVantrelSkyBox::SetSunIntensityFactor);
  AList.Add("SunIntensityFalloffSteepness", &TVantrelSkyBox::GetSunIntensityFalloffSteepness,
            &TVantrelSkyBox::SetSunIntensityFalloffSteepness);
  AList.Add("TonemapWeighting", &TVantrelSkyBox::GetTonemapWeighting, &TVantrelSkyBox::SetTonemapWeighting);
  AList.Add("Turbidity", &TVantrelSkyBox::GetTurbidity, &TVantrelSkyBox::SetTurbidity);
  AList.Add("Inclination", &TVantrelSkyBox::GetInclination, &TVantrelSkyBox::SetInclination);
  AList.Add("Azimuth", &TVantrelSkyBox::GetAzimuth, &TVantrelSkyBox::SetAzimuth);
  AList.Add("StarsEnabled", &TVantrelSkyBox::GetStarsEnabled, &TVantrelSkyBox::SetStarsEnabled);
  AList.Add("StarDensity", &TVantrelSkyBox::GetStarDensity, &TVantrelSkyBox::SetStarDensity);
  AList.Add("StarProbe", &TVantrelSkyBox::GetStarProbe, &TVantrelSkyBox::SetStarProbe);
  AList.Add("StarSize", &TVantrelSkyBox::GetStarSize, &TVantrelSkyBox::SetStarSize);
  AList.Add("StarSpark", &TVantrelSkyBox::GetStarSpark, &TVantrelSkyBox::SetStarSpark);
  AList.Add("StarBrightness", &TVantrelSkyBox::GetStarBrightness, &TVantrelSkyBox::SetStarBrightness);
  color("StarColor", &TVantrelSkyBox::GetStarColor, &TVantrelSkyBox::SetStarColor);
  AList.Add("CloudsEnabled", &TVantrelSkyBox::GetCloudsEnabled, &TVantrelSkyBox::SetCloudsEnabled);
  color("CloudColor", &TVantrelSkyBox::GetCloudColor, &TVantrelSkyBox::SetCloudColor);
  AList.Add("CloudIterations", &TVantrelSkyBox::GetCloudIterations, &TVantrelSkyBox::SetCloudIterations);
  AList.Add("CloudFrequency", &TVantrelSkyBox::GetCloudFrequency, &TVantrelSkyBox::SetCloudFrequency);
  AList.Add("CloudAmplitude", &TVantrelSkyBox::GetCloudAmplitude, &TVantrelSkyBox::SetCloudAmplitude);
}

void TVantrelSkyBox::AfterConstruction() {
  // The cube builds its mesh here, through RebuildMesh, while there is no material source yet.
  inherited::AfterConstruction();
  // Every size and flag below is set after the base construction, so it overrides what the cube
  // chose for itself.
  SetDesignLocked(true);
  SetSubdivisionsWidth(1);
  SetSubdivisionsHeight(1);
  SetSubdivisionsDepth(1);
  SetHitTest(false);
  SetOpaque(true);
  SetTwoSideValue(false);
  SetWidth(500);
  SetHeight(500);
  SetDepth(500);
  // The negative Y scale mirrors the cube along Y.
  Scale()->SetPoint({1, -1, 1});
  SetFrustumCullingCheck(false);
  CreateFaceBitmaps();
  // The material source is a child of the sky box and is marked as not stored, so it is not
  // streamed with the sky box.
  FMaterial = New<TVantrelSkyBoxMaterialSource>(this);
  FMaterial->SetParent(this);
  FMaterial->SetStored(false);
  SetMaterialSource(FMaterial);
}

void TVantrelSkyBox::BeforeDestruction() {
  FreeFaceBitmaps();
  // The material source is detached before it is freed, so the mesh holds no pointer to it.
  SetMaterialSource(nullptr);
  if (FMaterial)
    std::exchange(FMaterial, nullptr)->Free();
  inherited::BeforeDestruction();
}

void TVantrelSkyBox::CreateFaceBitmaps() {
  // Only missing faces are created, so a second call keeps the existing bitmaps.
  for (TVantrelTextureBitmap*& face : FTextures) {
    if (face)
      continue;
    face = TVantrelTextureBitmap::Create();
    // A face change only sets the flag. The upload is put off until the next Render, in
    // UpdateCubeMap.
    face->SetOnChange([this](TObject*) { FDoUpdateCubeMap = true; });
  }
}

void TVantrelSkyBox::FreeFaceBitmaps() {
  for (TVantrelTextureBitmap*& face : FTextures)
    if (face)
      std::exchange(face, nullptr)->Free();
}

void TVantrelSkyBox::SetTexture(TVantrelCubeMapFace AIndex, ui::TBitmap* AValue) {
  // A null bitmap counts as width 0 and so throws below.
  const int32_t width = AValue ? AValue->Width() : 0;
  const int32_t height = AValue ? AValue->Height() : 0;
  // Square, with a power-of-two width; a width of 0 fails.
  if (width <= 0 || width != height || (width & (width - 1)) != 0)
    throw Exception(InvalidSkyBoxTextureSize);
  FTextures[static_cast<int>(AIndex)]->Assign(AValue);
}

void TVantrelSkyBox::LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt) {
  // One bitmap made from the first file and reloaded from the others; freed also on failure.
  TOwned<ui::TBitmap> bitmap(ui::TBitmap::CreateFromFile(APath + FaceFiles[0].Part + AFileExt));
  for (const TFaceFile& file : FaceFiles) {
    if (&file != &FaceFiles[0])
      bitmap->LoadFromFile(APath + file.Part + AFileExt);
    // Each face goes through SetTexture's size checks.
    SetTexture(file.Face, bitmap.get());
  }
}

void TVantrelSkyBox::UpdateCubeMap() {
  // Does nothing unless a face has changed since the last upload.
  if (!FDoUpdateCubeMap || !FMaterial)
    return;
  // Cleared before uploading, so a throw for unequal faces is not repeated on every Render until a
  // face changes again.
  FDoUpdateCubeMap = false;
  TVantrelTextureBitmap* cubeMap = FMaterial->GetCubeMap();
  int32_t width = 0, height = 0;
  // The loop index is cast to the face enum, which relies on the face values matching the slots
  // that SetTexture fills.
  for (int i = 0; i < 6; ++i) {
    TVantrelTextureBitmap* face = FTextures[static_cast<size_t>(i)];
    // An empty face is not uploaded: a face of width 0 would make the upload raise, and every
    // later Render with it, until all six are set.
    if (face->Width() == 0)
      continue;
    // Each face is compared with the last uploaded face. For example, faces of 512, 512 and 256
    // upload the first two and then throw.
    if (width != 0 && (face->Width() != width || face->Height() != height))
      throw Exception(Format(UnequalCubeMapFaces, {width, face->Width(), height, face->Height()}));
    cubeMap->UpdateCubeMapFace(static_cast<TVantrelCubeMapFace>(i), face);
    width = face->Width();
    height = face->Height();
  }
}

void TVantrelSkyBox::Render() {
  // Pending face uploads happen before the cube is drawn.
  UpdateCubeMap();
  inherited::Render();
}

void TVantrelSkyBox::RebuildMesh(bool AIsStatic) {
  inherited::RebuildMesh(AIsStatic);
}

void TVantrelSkyBox::SetSize(const TPoint3D& AValue) {
  SetWidth(AValue.X);
  SetHeight(AValue.Y);
  SetDepth(AValue.Z);
  // The three sizes are set first, then bounds-changed is signalled once for all of them.
  DoBoundsChanged(Parent());
}

void TVantrelSkyBox::SetMode(TVantrelSkyBoxMode AValue) {
  FMaterial->SetMode(AValue);
  // The mesh is rebuilt whenever the mode changes.
  RebuildMesh(true);
}

void TVantrelSkyBox::SetCrescentMoon(float AValue) {
  // Any non-negative input leaves the crescent positive. A negative input keeps its size and turns
  // the sign negative: -0.4 ends as -0.4 and 0.4 as 0.4.
  SkyMaterial()->SetCrescentMoon(std::fabs(AValue));
  if (AValue < 0)
    SkyMaterial()->SetCrescent(false);
}

void TVantrelSkyBox::SetCrescentOfsX(float AValue) {
  // Reads the whole offset and replaces X alone, so Y is kept.
  TPointF offset = GetCrescentOfs();
  offset.X = AValue;
  SetCrescentOfs(offset);
}

void TVantrelSkyBox::SetCrescentOfsY(float AValue) {
  TPointF offset = GetCrescentOfs();
  offset.Y = AValue;
  SetCrescentOfs(offset);
}

float TVantrelSkyBox::GetMieKCoefficientComponent(int AIndex) const {
  // An index outside 0 to 3 reads as 0.
  if (AIndex < 0 || AIndex > 3)
    return 0;
  TVector3D value = GetMieKCoefficient();
  return Component(value, AIndex);
}

void TVantrelSkyBox::SetMieKCoefficientComponent(int AIndex, float AValue) {
  // With an index out of range, the unchanged vector is still written back through
  // SetMieKCoefficient.
  TVector3D value = GetMieKCoefficient();
  if (AIndex >= 0 && AIndex <= 3)
    Component(value, AIndex) = AValue;
  SetMieKCoefficient(value);
}

float TVantrelSkyBox::GetPrimariesComponent(int AIndex) const {
  // An index outside 0 to 2 reads as 0.
  if (AIndex < 0 || AIndex > 2)
    return 0;
  TPoint3D value = GetPrimaries();
  return Component(value, AIndex);
}

void TVantrelSkyBox::SetPrimariesComponent(int AIndex, float AValue) {
  // With an index out of range, the unchanged point is still written back through SetPrimaries.
  TPoint3D value = GetPrimaries();
  if (AIndex >= 0 && AIndex <= 2)
    Component(value, AIndex) = AValue;
  SetPrimaries(value);
}

void TVantrelSkyBox::SetConfiguration(const TSkyBoxShaderData& AProps) {
  // Only CloudIterations is limited here, to the same 0 to 16 as SetCloudIterations. The other
  // fields are passed on as given, without the single-field setters' bounds.
  TSkyBoxShaderData props = AProps;
  props.CloudIterations = LimitI(props.CloudIterations, 0, 16);
  SkyMaterial()->SetShaderData(props);
}

void TVantrelSkyBox::FromJSON(const TJSONObject& AJSON) {
  // The data starts from TSkyBoxShaderData::Create(0) before FromJSON fills it.
  TSkyBoxShaderData props = TSkyBoxShaderData::Create(0);
  props.FromJSON(AJSON);
  SetConfiguration(props);
}

void TVantrelSkyBox::LoadFromStream(TStream& AStream) {
  SetConfiguration(ReadSkyBoxConfiguration(AStream));
}

void TVantrelSkyBox::LoadFromFile(const std::string& AFileName) {
  // Opened for reading. Others may read the file meanwhile but not write it.
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TVantrelSkyBox::SaveToStream(TStream& AStream) const {
  WriteSkyBoxConfiguration(GetConfiguration(), AStream);
}

void TVantrelSkyBox::SaveToFile(const std::string& AFileName) const {
  TReplacingFileStream stream(AFileName);
  SaveToStream(stream);
  // Commit runs only if SaveToStream returns without throwing.
  stream.Commit();
}

// ---- unit start-up ----

void InitializeSkyBox() {
  // Only the first call registers. Later calls just raise the count.
  if (SkyBoxInitCount++ > 0)
    return;
  RegisterClass(TVantrelSkyBoxMaterialSource::StaticClass());
  RegisterClass(TVantrelSkyBox::StaticClass());
}

void FinalizeSkyBox() {
  // A call while the count is 0 is ignored, so extra finalize calls never drive it negative.
  // Classes are unregistered in the reverse order of their registration.
  if (SkyBoxInitCount == 0 || --SkyBoxInitCount > 0)
    return;
  UnRegisterClass(TVantrelSkyBox::StaticClass());
  UnRegisterClass(TVantrelSkyBoxMaterialSource::StaticClass());
}

} // namespace vantrel
