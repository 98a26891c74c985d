/*
 * Exercises the scene sky box against a live GL context: its default settings and class
 * registration, setters that forward to the shader record with conversion and clamping, a
 * published-property round trip, face size checks, JSON stream save and load, cube map assembly,
 * loading six face files from a path, drawing from inside the box, and renewal on context resets.
 * SkyBoxGL wraps every test in unit initialisation inside the GL fixture's setup and teardown.
 * SkyBoxRender adds a 64 x 64 test viewport and a dummy root that parents the sky boxes created
 * through New. Each probe draws one frame and reads back the centre pixel.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "Vantrel.Units.h"
#include "context/Vantrel.Context.Texturing.h"
#include "rtl/properties.h"
#include "rtl/streams.h"
#include "scene/Vantrel.SkyBox.h"
#include "support/gl_fixture.h"
#include "support/scratch_folder.h"
#include "support/test_viewport.h"
#include "context/Vantrel.Context.h"
#include "ui/controls3d.h"
#include "ui/bitmap.h"
#include "ui/messages.h"

namespace {

using namespace vantrel;

class SkyBoxGL : public vtest::ContextGLTest {
protected:
  // Units start after the GL fixture is up, and TearDown stops them before the fixture goes, in
  // reverse order.
  void SetUp() override {
    ContextGLTest::SetUp();
    InitializeUnits();
  }
  void TearDown() override {
    FinalizeUnits();
    ContextGLTest::TearDown();
  }
};

// A square bitmap of one colour.
TOwned<TBitmap> Solid(int32_t ASize, TAlphaColor AColor) {
  auto bitmap = MakeOwned<TBitmap>(ASize, ASize);
  bitmap->Clear(AColor);
  return bitmap;
}

// Reads the top-left pixel through a read mapping; a failed map yields 0, which never equals the
// opaque colours the tests compare it with.
TAlphaColor FirstPixel(TBitmap* ABitmap) {
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::Read, data))
    return 0;
  const TAlphaColor color = data.GetPixel(0, 0);
  ABitmap->Unmap(data);
  return color;
}

TEST_F(SkyBoxGL, ANewSkyBoxHasItsSettingsAndIsRegistered) {
  auto sky = MakeOwned<TVantrelSkyBox>(nullptr);
  EXPECT_EQ(sky->GetMode(), TVantrelSkyBoxMode::ProceduralSkyBox);
  EXPECT_TRUE(sky->GetAllowFog() && sky->GetStarsEnabled() && sky->GetCloudsEnabled());
  // Default box size is 500 on each axis, and the Y scale is -1, so the box is mirrored on Y.
  EXPECT_EQ(sky->GetSize(), (TPoint3D{500, 500, 500}));
  EXPECT_EQ(sky->Scale()->Point(), (TPoint3D{1, -1, 1}));
  EXPECT_FALSE(sky->HitTest());
  EXPECT_FALSE(sky->FrustumCullingCheck());
  // The material source in use is the sky box's own one.
  EXPECT_EQ(sky->GetMaterialSource(), sky->SkyMaterialSource());
  // The class must be found in the registry by its qualified name and be the same class object.
  EXPECT_EQ(GetClass("Vantrel.SkyBox.TVantrelSkyBox"), &TVantrelSkyBox::StaticClass());
}

TEST_F(SkyBoxGL, ForwardedPropertiesConvertAndClamp) {
  auto sky = MakeOwned<TVantrelSkyBox>(nullptr);
  sky->SetPrimariesA(0);
  // A primary of 0 is not stored as zero; it is raised to a floor of 1e-9.
  EXPECT_FLOAT_EQ(sky->GetPrimaries().X, 0.000000001f);
  sky->SetMieKCoefficientW(2);
  // A W above 1 is clamped to 1.
  EXPECT_EQ(sky->GetMieKCoefficient().W, 1);
  // An out-of-range component index, 4, reads as 0 instead of failing.
  EXPECT_EQ(sky->GetMieKCoefficientComponent(4), 0);
  sky->SetCrescentOfsX(5);
  EXPECT_EQ(sky->GetCrescentOfs().X, 5);
  // 0x003333FF as ARGB is alpha 0x00, red 0x33, green 0x33, blue 0xFF; the material gets red 51 /
  // 255 = 0.2, blue 1 and alpha 0, and the getter packs them back to the same integer.
  sky->SetEmissive(0x003333FF);
  const TAlphaColorF emissive = sky->SkyMaterial()->GetEmissive();
  EXPECT_NEAR(emissive.R, 0.2, 1e-6);
  EXPECT_NEAR(emissive.B, 1, 1e-6);
  EXPECT_EQ(emissive.A, 0);
  EXPECT_EQ(sky->GetEmissive(), 0x003333FFu);
}

TEST_F(SkyBoxGL, APublishedRoundTripKeepsEveryValueAndTheNegativeCrescent) {
  auto source = MakeOwned<TVantrelSkyBox>(nullptr);
  // Two values moved off their defaults, so the round trip compares more than defaults.
  source->SetCrescent(false);
  source->SetStarSize(3);
  auto copy = MakeOwned<TVantrelSkyBox>(nullptr);
  // The published values in declaration order, as a form writes and reads them (faces apart).
  const char* names[] = {
      "Mode", "AllowFog", "CrescentMoon", "Crescent", "CrescentOfsX", "CrescentOfsY", "MoonSurface",
      "DepolarizationFactor", "Diffuse", "Emissive", "Luminance", "MieCoefficient", "MieDirectionalG", "MieV",
      "MieZenithLength", "MieKCoefficientX", "MieKCoefficientY", "MieKCoefficientZ", "MieKCoefficientW",
      "PrimariesA", "PrimariesB", "PrimariesC", "NumMolecules", "Rayleigh", "RayleighZenithLength",
      "RefractiveIndex", "SunAngularDiameterDegrees", "SunIntensityFactor", "SunIntensityFalloffSteepness",
      "TonemapWeighting", "Turbidity", "Inclination", "Azimuth", "StarsEnabled", "StarDensity", "StarProbe",
      "StarSize", "StarSpark", "StarBrightness", "StarColor", "CloudsEnabled", "CloudColor", "CloudIterations",
      "CloudFrequency", "CloudAmplitude"};
  // Every listed name is read from the source and written to the copy by name, as form streaming
  // does, before any comparison is made.
  for (const char* name : names)
    SetPropValue(copy.get(), name, GetPropValue(source.get(), name));
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Values are compared as strings, so enum, bool, float and colour properties share one check.
    EXPECT_EQ(GetPropValue(copy.get(), name).ToString(), GetPropValue(source.get(), name).ToString());
  }
  // With Crescent off on the source, its CrescentMoon reads as -0.03, and the copy must end with
  // the same negative value even though CrescentMoon is written before Crescent in the list.
  EXPECT_FLOAT_EQ(copy->GetCrescentMoon(), -0.03f);
}

TEST_F(SkyBoxGL, FacesMustBeSquarePowersOfTwo) {
  auto sky = MakeOwned<TVantrelSkyBox>(nullptr);
  // Square power-of-two sizes are accepted; after the loop the face holds the 1024 image.
  for (int size : {1, 256, 1024}) {
    ui::TBitmap bitmap(size, size);
    EXPECT_NO_THROW(sky->SetTexture(TVantrelCubeMapFace::PositiveX, &bitmap)) << size;
  }
  // Non-power-of-two, non-square and empty bitmaps must each throw with exactly this message.
  for (auto [w, h] : {std::pair{300, 300}, std::pair{256, 128}, std::pair{0, 0}}) {
    ui::TBitmap bitmap(w, h);
    try {
      sky->SetTexture(TVantrelCubeMapFace::PositiveX, &bitmap);
      // Reached only if SetTexture did not throw.
      ADD_FAILURE() << w;
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), "Invalid skybox texture size! Skybox texture needs to be even and dimension "
                                 "must be a power of 2 (2^x).");
    }
    // A rejected bitmap leaves the face as it was: still the 1024-wide image from the first loop.
    EXPECT_EQ(sky->GetTexture(TVantrelCubeMapFace::PositiveX)->Width(), 1024);
  }
}

TEST_F(SkyBoxGL, TheConfigurationSurvivesAStreamAndKeepsTheModeAndFaces) {
  auto sky = MakeOwned<TVantrelSkyBox>(nullptr);
  sky->SetRayleigh(12);
  sky->SetMode(TVantrelSkyBoxMode::Blank);
  sky->SetAllowFog(false);
  TMemoryStream stream;
  // The configuration is written as JSON, so the first byte is an opening brace.
  sky->SaveToStream(stream);
  EXPECT_EQ(stream.Memory()[0], '{');
  // Changed after saving, so the load must visibly bring back 12.
  sky->SetRayleigh(3);
  stream.SetPosition(0);
  sky->LoadFromStream(stream);
  EXPECT_FLOAT_EQ(sky->GetRayleigh(), 12);
  // Mode and AllowFog come back from the stream as well, not only the shader values.
  EXPECT_EQ(sky->GetMode(), TVantrelSkyBoxMode::Blank);
  EXPECT_FALSE(sky->GetAllowFog());
  TMemoryStream bad;
  // A JSON array where an object is expected must throw.
  bad.WriteBuffer("[1,2]", 5);
  bad.SetPosition(0);
  EXPECT_THROW(sky->LoadFromStream(bad), Exception);
  // The failed load leaves the earlier values as they were.
  EXPECT_FLOAT_EQ(sky->GetRayleigh(), 12);
}

TEST_F(SkyBoxGL, AnEmptyFaceIsSkippedAndUnequalFacesRaiseOnce) {
  auto sky = MakeOwned<TVantrelSkyBox>(nullptr);
  ui::TBitmap eight(8, 8), four(4, 4);
  sky->SetTexture(TVantrelCubeMapFace::PositiveX, &eight);
  // Only PositiveX is set; the empty faces are skipped, so a single face builds without error.
  EXPECT_NO_THROW(sky->UpdateCubeMap());
  // A 4 x 4 face beside the 8 x 8 one makes the face sizes unequal.
  sky->SetTexture(TVantrelCubeMapFace::NegativeX, &four);
  try {
    sky->UpdateCubeMap();
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "All cubemap textures must have equal dimensions! (width 8 <> 4 or height 8 <> 4)");
  }
  // A second UpdateCubeMap with the same unequal faces does not throw, so the mismatch is raised
  // only once.
  EXPECT_NO_THROW(sky->UpdateCubeMap());
}

} // namespace

namespace {

// The sky box drawn by its own Render in a test viewport.
class SkyBoxRender : public SkyBoxGL {
protected:
  // Viewport edge in pixels; DrawAndProbe reads the pixel at (32, 32).
  static constexpr int Size = 64;
  void SetUp() override {
    SkyBoxGL::SetUp();
    FViewport = MakeOwned<vtest::TTestViewport3D>();
    FViewport->CreateContext(Size, Size);
    FRoot = MakeOwned<ui::TDummy>(nullptr);
    // The dummy is both the owner and parent of the sky boxes drawn here, and it is attached to
    // the test viewport.
    FRoot->SetNewViewport(FViewport.get());
  }
  void TearDown() override {
    // The root is released before the viewport, and both go before the base teardown stops the
    // units.
    FRoot.reset();
    FViewport.reset();
    SkyBoxGL::TearDown();
  }
  TVantrelContext* Context() { return CheckedCast<TVantrelContext>(FViewport->GetContext()); }
  // Sets the camera at the origin looking along ALook, with -Y as up unless AUp is given, draws
  // one frame through RenderInternal alone, and returns the centre pixel as floats. The frame is
  // cleared to opaque black first, so a pixel the sky misses reads black.
  TAlphaColorF DrawAndProbe(TVantrelSkyBox* ASky, const TPoint3D& ALook, const TPoint3D& AUp = {0, -1, 0}) {
    Context()->SetCameraMatrix(TMatrix3D::CreateLookAtRH({0, 0, 0}, ALook, AUp));
    Context()->SetCameraAngleOfView(45);
    EXPECT_TRUE(Context()->BeginSceneRendering());
    Context()->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1, 0);
    // The sky is drawn with the csFrontFace state set and must still appear when viewed from
    // inside.
    Context()->SetContextState(TContextState::csFrontFace);
    ASky->RenderInternal();
    Context()->EndSceneRendering();
    TBitmap bitmap(Size, Size);
    Context()->CopyToBitmap(&bitmap, TRect(0, 0, Size, Size));
    TBitmapData data;
    EXPECT_TRUE(bitmap.Map(TMapAccess::Read, data));
    const TAlphaColor color = data.GetPixel(Size / 2, Size / 2);
    bitmap.Unmap(data);
    return TAlphaColorF::Create(color);
  }
  TOwned<vtest::TTestViewport3D> FViewport;
  TOwned<ui::TDummy> FRoot;
};

TEST_F(SkyBoxRender, ABlankSkyIsDrawnFromInsideInEveryDirection) {
  auto* sky = New<TVantrelSkyBox>(FRoot.get());
  sky->SetParent(FRoot.get());
  sky->SetMode(TVantrelSkyBoxMode::Blank);
  // 0xFFFF0000 is opaque red.
  sky->SetDiffuse(0xFFFF0000);
  // Four horizontal directions; each centre must be the red diffuse, so the box shows on every
  // side from inside.
  for (const TPoint3D& look : {TPoint3D{1, 0, 0}, TPoint3D{-1, 0, 0}, TPoint3D{0, 0, 1}, TPoint3D{0, 0, -1}}) {
    SCOPED_TRACE(testing::Message() << look.X << " " << look.Z);
    const TAlphaColorF centre = DrawAndProbe(sky, look);
    EXPECT_NEAR(centre.R, 1, 0.01);
    EXPECT_NEAR(centre.G, 0, 0.01);
  }
}

// Six solid faces: each direction shows its face, drawn from inside with culling on, at any size.
TEST_F(SkyBoxRender, CubeMapFacesShowInTheirDirections) {
  auto* sky = New<TVantrelSkyBox>(FRoot.get());
  sky->SetParent(FRoot.get());
  sky->SetMode(TVantrelSkyBoxMode::CubeMapSkyBox);
  struct TCase {
    const char* Name;
    TPoint3D Look, Up;
    // Member pointer to the side setter, so each case names the setter expected to fill the face
    // seen in its direction.
    void (TVantrelSkyBox::*Set)(TBitmap*);
    TAlphaColor Color;
  };
  // Up is -Y for sideways views and +Z for views along Y, where -Y would be parallel to the view
  // direction.
  const TCase cases[] = {
      {"+X right", {1, 0, 0}, {0, -1, 0}, &TVantrelSkyBox::SetRightSide, 0xFFFF0000},
      {"-X left", {-1, 0, 0}, {0, -1, 0}, &TVantrelSkyBox::SetLeftSide, 0xFF00FF00},
      {"-Y top", {0, -1, 0}, {0, 0, 1}, &TVantrelSkyBox::SetTopSide, 0xFF0000FF},
      {"+Y bottom", {0, 1, 0}, {0, 0, 1}, &TVantrelSkyBox::SetBottomSide, 0xFFFFFF00},
      {"+Z back", {0, 0, 1}, {0, -1, 0}, &TVantrelSkyBox::SetBackSide, 0xFFFF00FF},
      {"-Z front", {0, 0, -1}, {0, -1, 0}, &TVantrelSkyBox::SetFrontSide, 0xFF00FFFF},
  };
  // Each 4 x 4 bitmap is a temporary that ends with the statement, yet the draws below still
  // expect its colour.
  for (const TCase& test : cases)
    (sky->*test.Set)(Solid(4, test.Color).get());
  // Drawn at the default size 500 and again at 100; the face colour must not depend on the box
  // size.
  for (const float size : {500.0f, 100.0f}) {
    sky->SetSize({size, size, size});
    for (const TCase& test : cases) {
      SCOPED_TRACE(testing::Message() << test.Name << " at size " << size);
      const TAlphaColorF centre = DrawAndProbe(sky, test.Look, test.Up);
      const TAlphaColorF expected = TAlphaColorF::Create(test.Color);
      EXPECT_NEAR(centre.R, expected.R, 0.02);
      EXPECT_NEAR(centre.G, expected.G, 0.02);
      EXPECT_NEAR(centre.B, expected.B, 0.02);
    }
  }
}

// The six files load in their fixed order; a missing one stops there, and the faces set before
// keep their new images.
TEST_F(SkyBoxGL, FacesLoadFromAPath) {
  const vtest::TScratchFolder scratch("skybox_faces");
  // Face files are named prefix + part + extension, for example sky_negz.png in the scratch
  // folder.
  const std::string prefix = scratch.File("sky_");
  struct TFile {
    const char* Part;
    TVantrelCubeMapFace Face;
    TAlphaColor Color;
  };
  // Each face gets its own red level, so a wrong face-to-file mapping shows as a colour mismatch.
  const TFile files[] = {
      {"negz", TVantrelCubeMapFace::NegativeZ, 0xFF100000}, {"posz", TVantrelCubeMapFace::PositiveZ, 0xFF200000},
      {"posy", TVantrelCubeMapFace::PositiveY, 0xFF300000}, {"negy", TVantrelCubeMapFace::NegativeY, 0xFF400000},
      {"negx", TVantrelCubeMapFace::NegativeX, 0xFF500000}, {"posx", TVantrelCubeMapFace::PositiveX, 0xFF600000},
  };
  for (const TFile& file : files)
    Solid(4, file.Color)->SaveToFile(prefix + file.Part + ".png");
  auto sky = MakeOwned<TVantrelSkyBox>(nullptr);
  sky->LoadCubeMapFacesFromPath(prefix, ".png");
  for (const TFile& file : files) {
    SCOPED_TRACE(file.Part);
    EXPECT_EQ(sky->GetTexture(file.Face)->Width(), 4);
    EXPECT_EQ(FirstPixel(sky->GetTexture(file.Face)), file.Color);
  }

  // Without "posy": negz and posz take their new images, the rest stay.
  Solid(4, 0xFF0000AA)->SaveToFile(prefix + "negz.png");
  Solid(4, 0xFF0000BB)->SaveToFile(prefix + "posz.png");
  // Removing the third file in load order makes loading fail after negz and posz have been read.
  std::filesystem::remove(prefix + "posy.png");
  // A missing file raises EFOpenError.
  EXPECT_THROW(sky->LoadCubeMapFacesFromPath(prefix, ".png"), EFOpenError);
  EXPECT_EQ(FirstPixel(sky->GetTexture(TVantrelCubeMapFace::NegativeZ)), 0xFF0000AAu);
  EXPECT_EQ(FirstPixel(sky->GetTexture(TVantrelCubeMapFace::PositiveZ)), 0xFF0000BBu);
  for (const TFile& file : files)
    if (file.Face != TVantrelCubeMapFace::NegativeZ && file.Face != TVantrelCubeMapFace::PositiveZ) {
      SCOPED_TRACE(file.Part);
      EXPECT_EQ(FirstPixel(sky->GetTexture(file.Face)), file.Color);
    }
}

// A context reset hands the cube map to the material again; a freed sky box hears nothing.
TEST_F(SkyBoxRender, AContextResetRenewsTheMaterialsCubeMap) {
  auto* sky = New<TVantrelSkyBox>(FRoot.get());
  sky->SetParent(FRoot.get());
  sky->SetMode(TVantrelSkyBoxMode::CubeMapSkyBox);
  // Every face index 0 to 5 is set to the same mid grey.
  for (int i = 0; i < 6; ++i)
    sky->SetTexture(static_cast<TVantrelCubeMapFace>(i), Solid(4, 0xFF808080).get());
  // One draw first, so the cube map texture exists before it is inspected.
  DrawAndProbe(sky, {0, 0, 1});
  TTexture* texture = sky->SkyMaterialSource()->GetCubeMap()->Texture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(sky->SkyMaterial()->GetCubeMap(), texture);
  // The material's cube map is cleared by hand, so only the reset handler can put it back.
  sky->SkyMaterial()->SetCubeMap(nullptr);
  // The broadcast reset must make the sky box hand the source's cube map texture to the material
  // again.
  TMessageManager::DefaultManager().SendMessage(nullptr, new TContextResetMessage());
  EXPECT_EQ(sky->SkyMaterial()->GetCubeMap(), texture);
  sky->Free();
  // Nothing is subscribed for the freed sky box any more (ASan reports a call into it).
  TMessageManager::DefaultManager().SendMessage(nullptr, new TContextResetMessage());
}

} // namespace
