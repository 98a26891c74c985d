/*
 * Tests texture and material definitions: reading and writing their JSON members, a byte-exact
 * round trip of a layered material, searches in their lists, the messages of refused calls, the
 * model's material table and texture asset registry, resolving a texture's asset through a package
 * or by file name, and bitmap instances with wrap modes and flipping. Definitions are built in
 * code or read with FromJSON from text parsed by ParseObject, then compared back as text through
 * DefJson. Many cases are tables of JSON and predicates run over fresh definitions. The fixture
 * initialises def types and then the assets manager, and finalises them in reverse order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Vantrel.Units.h"
#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.Utils.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/scope_exit.h"
#include "support/fake_package.h"
#include "support/json_object.h"
#include "support/scratch_folder.h"

namespace {

using namespace vantrel;

using vtest::ParseObject;

std::string DefJson(const TCustomDef& ADef) {
  // Serialises to a JSON object and then to text, so definitions can be compared as strings.
  return ADef.ToJSON()->ToJSON();
}

// A groupless texture asset holding a cached W x H bitmap of one colour.
TVantrelTextureAsset* CachedAsset(const std::string& AName, int AWidth = 2, int AHeight = 2,
                                  TAlphaColor AColor = 0xFFFFFFFF) {
  // Created without a group; the bitmap, 2 x 2 white by default, is handed over by move, so the
  // asset owns it.
  TVantrelTextureAsset* asset = TVantrelTextureAsset::Create(nullptr);
  auto bitmap = MakeOwned<ui::TBitmap>(AWidth, AHeight);
  bitmap->Clear(AColor);
  asset->ImportFromCachedBitmap(AName, std::move(bitmap));
  return asset;
}

class DefMaterials : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeDefTypes();
    InitializeAssetsManager();
  }
  void TearDown() override {
    FinalizeAssetsManager();
    FinalizeDefTypes();
  }
};

// ---- textures --------------------------------------------------------------------------------------

TEST_F(DefMaterials, TextureMembersRead) {
  struct Row {
    const char* Json;
    std::function<bool(const TTextureDef&)> Check;
  };
  // Each row is read into a fresh texture with no model and checked by its predicate. Besides the
  // wrap names, the rows show four more things. An empty object leaves no flipping and the pixel
  // shader as destination. An unknown name in the Flipping list is skipped while the known one is
  // kept. An upper-case destination is accepted, and Tiling reads as a space-separated pair, "2
  // 0.5" giving (2, 0.5).
  const std::vector<Row> rows{
      // The texture-level names use the context's reading...
      {R"({"WrapS": "repeat", "WrapT": "MIRRORED_REPEAT"})",
       [](auto& t) {
         return t.GetWrapS() == TVantrelTextureWrap::Repeated && t.GetWrapT() == TVantrelTextureWrap::MirroredRepeat;
       }},
      // ...and the sampler's own members override them.
      {R"({"WrapS": "repeat", "Sampler": {"WrapS": "ClampToEdge"}})",
       [](auto& t) { return t.GetWrapS() == TVantrelTextureWrap::ClampToEdge; }},
      {R"({})", [](auto& t) { return t.Flipping.IsEmpty() && t.Destination == ui::TContextShaderKind::PixelShader; }},
      {R"({"Flipping": "Horizontal,Bogus"})",
       [](auto& t) { return t.Flipping == TTextureFlippings{TTextureFlipping::Horizontal}; }},
      {R"({"Destination": "VERTEXSHADER", "Channel": 4, "Tiling": "2 0.5"})",
       [](auto& t) {
         return t.Destination == ui::TContextShaderKind::VertexShader && t.Channel == TColorChannelDef::Normal &&
                t.Tiling == TPointF{2, 0.5f};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Json);
    TTextureDef texture;
    texture.FromJSON(nullptr, *ParseObject(row.Json));
    EXPECT_TRUE(row.Check(texture));
  }
}

TEST_F(DefMaterials, TextureWritesFlipsAndNullAsset) {
  TTextureDef texture;
  texture.Flipping = {TTextureFlipping::Horizontal, TTextureFlipping::Vertical};
  auto json = texture.ToJSON();
  // The written list does not follow the order the flags were set in.
  EXPECT_EQ(TCustomDef::GetJSONString(*json, "Flipping"), "Vertical,Horizontal");
  // A texture without an asset writes an explicit null and leaves out Extensions altogether.
  EXPECT_TRUE(dynamic_cast<TJSONNull*>(json->GetValue("Asset")));
  EXPECT_EQ(json->GetValue("Extensions"), nullptr);
  // A texture not attached to a material has no package to reach, so the call throws.
  EXPECT_THROW(texture.GetAssetsPackage(), Exception);
  try {
    texture.GetAssetsPackage();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "failed to get package - material of TTextureDef not assigned");
  }
  // A channel beyond the enumeration and an extension that is no object are refused.
  EXPECT_THROW(texture.FromJSON(nullptr, *ParseObject(R"({"Channel": 18})")), ERangeError);
  EXPECT_THROW(texture.FromJSON(nullptr, *ParseObject(R"({"Extensions": [1]})")), EInvalidCast);
}

// ---- the material round trip -----------------------------------------------------------------------

TEST_F(DefMaterials, LayeredMaterialRoundTripsByteForByte) {
  TModelDef model;
  model.SetId("M");
  TMaterialBehaviourDef* behaviour = model.AddNewMaterialBehaviour();
  // The behaviour the layered material will refer to as "Blink".
  behaviour->SetPrefabClass("TBlink");

  auto* layered = New<TMaterialDef>(&model, "Layered");
  layered->Kind = TMaterialDefKind::mkLayered;
  layered->TypeName = "Vantrel.Material.Default.TVantrelDefaultMaterialSource";
  auto custom = MakeOwned<TMaterialDef>(&model, "Sub1");
  custom->Kind = TMaterialDefKind::mkCustom;
  custom->UseSpecular = true;
  custom->SpecPow = 0.07f;
  // The layered material takes each sub-material by move.
  layered->AddLayeredMaterial(std::move(custom));
  auto plain = MakeOwned<TMaterialDef>(&model, "Sub2");
  plain->Diffuse = TAlphaColorF::Create(0.8f, 0.4f, 0.2f, 1);
  layered->AddLayeredMaterial(std::move(plain));

  // The last argument makes the texture own the cached asset.
  TTextureDef* texture = layered->AddTexture(TColorChannelDef::Normal, CachedAsset("/tex/a.png"), true);
  texture->GetSampler().MinFilter = ui::TTextureFilter::Nearest;
  texture->SetWrapT(TVantrelTextureWrap::Repeated);
  layered->AddShader("VS", TContextShaderKindEx::VertexShader, "void main() {}\nint x;");
  layered->AddMaterialBehaviourRef("Blink", behaviour);
  TExtensionDef* extension = layered->AddExtension("Shading");
  // Extension values of three kinds, a float, a bool and a vector, all of which must survive the
  // text round trip.
  extension->GetProperties().Add("Intensity", TValue::From(2.5f));
  extension->GetProperties().Add("Enabled", TValue::From(true));
  extension->GetProperties().Add("Offset", TValue::From(TVector3D{1, 2, 3, 0}));

  const std::string first = DefJson(*layered);
  // The copy's model has the same id and a behaviour with the same id, so the reference that is
  // read can be bound to it.
  TModelDef copyModel;
  copyModel.SetId("M");
  auto* copyBehaviour = copyModel.AddNewMaterialBehaviour();
  copyBehaviour->SetId(behaviour->GetId());
  auto* copy = New<TMaterialDef>(&copyModel);
  // Reading registers the material and both its sub-materials in the copy's model.
  copy->FromJSON(&copyModel, *ParseObject(first));
  // Writing the copy back must give the very same text.
  EXPECT_EQ(DefJson(*copy), first);
  EXPECT_EQ(copyModel.GetMaterial("Layered"), copy);
  ASSERT_NE(copyModel.GetMaterial("Sub1"), nullptr);
  EXPECT_EQ(copyModel.GetMaterial("Sub1"), copy->GetLayeredMaterialByIndex(0));
  EXPECT_TRUE(copyModel.GetMaterial("Sub1")->UseSpecular);
  EXPECT_EQ(copyModel.GetMaterial("Sub2"), copy->GetLayeredMaterialByIndex(1));
  // The plain lookup goes by the referenced behaviour's id, not the display name, so "Blink" finds
  // nothing there.
  EXPECT_EQ(copy->GetMaterialBehaviourRef("Blink"), nullptr);
  EXPECT_EQ(copy->GetMaterialBehaviourRefByDisplayName("Blink")->GetReference(), copyBehaviour);
}

TEST_F(DefMaterials, MaterialMembersRead) {
  struct Row {
    const char* Json;
    std::function<bool(const TMaterialDef&)> Check;
  };
  // The rows show three things. With the Type key repeated, the last value, the empty one, is
  // kept. Of two Clipping values that differ only in their last number, 2.5 turns clipping on and
  // 0 leaves it off, and an explicit UseClipping overrides either. An empty object shows the
  // defaults of 16 parallax levels and opacity 1.
  const std::vector<Row> rows{
      {R"({"Type": "Vantrel.DefTypes.TMaterialDef", "Type": ""})", [](auto& m) { return m.TypeName.empty(); }},
      {R"({"Type": "Vantrel.DefTypes.TMaterialDef"})",
       [](auto& m) { return m.TypeName == "Vantrel.DefTypes.TMaterialDef"; }},
      {R"({"Clipping": "0 1 0 2.5"})", [](auto& m) { return m.UseClipping; }},
      {R"({"Clipping": "0 1 0 0"})", [](auto& m) { return !m.UseClipping; }},
      {R"({"Clipping": "0 1 0 2.5", "UseClipping": false})", [](auto& m) { return !m.UseClipping; }},
      {R"({})", [](auto& m) { return m.ParallaxLevels == 16 && m.Opacity == 1; }},
      // Only a custom kind reads its shading model and switches.
      {R"({"Kind": 3, "ShadingModel": 2, "UseTexturing": false, "UseSpecular": true})",
       [](auto& m) {
         return m.Kind == TMaterialDefKind::mkPhong && m.ShadingModel == TVantrelShadingModel::smLambert &&
                m.UseTexturing && !m.UseSpecular;
       }},
      {R"({"Kind": 9, "ShadingModel": 2, "UseSpecular": true})",
       [](auto& m) {
         return m.ShadingModel == TVantrelShadingModel::smBlinnPhong && !m.UseTexturing && m.UseSpecular &&
                !m.UseLighting;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Json);
    // Each row is read into a fresh material with no model.
    TMaterialDef material;
    material.FromJSON(nullptr, *ParseObject(row.Json));
    EXPECT_TRUE(row.Check(material));
  }
  // Written and read back, a phong material keeps the defaults its kind does not store.
  TMaterialDef phong;
  phong.Kind = TMaterialDefKind::mkPhong;
  phong.ShadingModel = TVantrelShadingModel::smPBR;
  phong.UseLighting = false;
  TMaterialDef back;
  back.FromJSON(nullptr, *phong.ToJSON());
  EXPECT_EQ(back.ShadingModel, TVantrelShadingModel::smLambert);
  EXPECT_TRUE(back.UseLighting);
}

// ---- list semantics and errors ---------------------------------------------------------------------

TEST_F(DefMaterials, ListSearchesAndErrors) {
  TModelDef model;
  TMaterialDef material;
  TMaterialBehaviourDef* behaviour = model.AddNewMaterialBehaviour();
  // Two references to the same behaviour, under different display names.
  TBehaviourRefDef* earlier = material.AddMaterialBehaviourRef("A", behaviour);
  TBehaviourRefDef* later = material.AddMaterialBehaviourRef("B", behaviour);
  // Searching by the behaviour's id or by its pointer returns the later reference both times.
  EXPECT_EQ(material.GetMaterialBehaviourRef(behaviour->GetId()), later);
  EXPECT_EQ(material.GetMaterialBehaviourRef(behaviour), later);
  EXPECT_NE(earlier, later);
  // An empty display name or a null behaviour adds nothing and gives null.
  EXPECT_EQ(material.AddMaterialBehaviourRef("", behaviour), nullptr);
  EXPECT_EQ(material.AddMaterialBehaviourRef("x", nullptr), nullptr);
  // Removing by behaviour takes out both references.
  material.RemoveMaterialBehaviourRef(behaviour);
  EXPECT_EQ(material.GetBehaviourRefs()->Count(), 0);

  TShaderDef* first = material.AddShader("S", TContextShaderKindEx::VertexShader, "a");
  material.AddShader("S", TContextShaderKindEx::PixelShader, "b");
  // Of two shaders with the same id, the search by id returns the first; the search by kind finds
  // the pixel shader, whose source is held as a list of lines.
  EXPECT_EQ(material.GetShader("S"), first);
  EXPECT_EQ(material.GetShader(TContextShaderKindEx::PixelShader)->GetSourceCode(), std::vector<std::string>{"b"});
  // Removing by id takes out both shaders.
  material.RemoveShader("S");
  EXPECT_EQ(material.GetShaders()->Count(), 0);

  TExtensionDef* firstExtension = material.AddExtension("E");
  TExtensionDef* lastExtension = material.AddExtension("E");
  // For duplicate material extensions, GetExtension returns the last, while FindExtensionById on
  // the list returns the first.
  EXPECT_EQ(material.GetExtension("E"), lastExtension);
  EXPECT_EQ(material.GetExtensions()->FindExtensionById("E"), firstExtension);
  TTextureDef* texture = material.AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  TExtensionDef* textureFirst = texture->AddExtension("T");
  texture->AddExtension("T");
  // On a texture the same search returns the first of the two.
  EXPECT_EQ(texture->GetExtension("T"), textureFirst);
  // The texture added on the diffuse channel above makes that channel exist; no normal-channel
  // texture was added.
  EXPECT_TRUE(material.TextureChannelExists(TColorChannelDef::Diffuse));
  EXPECT_FALSE(material.TextureChannelExists(TColorChannelDef::Normal));

  const std::string addMessage = "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at "
                                 "first to \"TMaterialDefKind.Layered\"";
  const std::string getMessage = "cannot get submaterial of none layered material - set \"<TMaterialDef>.Kind\" at "
                                 "first to \"TMaterialDefKind.Layered\"";
  struct ErrorRow {
    const char* Name;
    std::function<void()> Call;
    std::string Message;
  };
  // Each row's call must throw an Exception with the given message; any other outcome fails the
  // row.
  const std::vector<ErrorRow> errors{
      {"add", [&] { material.AddLayeredMaterial(MakeOwned<TMaterialDef>()); }, addMessage},
      {"get", [&] { material.GetLayeredMaterial("x"); }, getMessage},
      {"by index", [&] { material.GetLayeredMaterialByIndex(0); }, getMessage},
      // The sub-material is read (and registered), then refused and freed with its entry.
      {"json", [&] {
         // Built on the stack with the model; the count below shows it and its refused
         // sub-material gone from the table once the throw leaves the lambda.
         TMaterialDef phong(&model, "P");
         phong.FromJSON(&model, *ParseObject(R"({"Id": "P", "Kind": 3, "Materials": [{"Id": "Sub"}]})"));
       },
       addMessage},
  };
  for (const ErrorRow& row : errors) {
    SCOPED_TRACE(row.Name);
    try {
      row.Call();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), row.Message);
    }
  }
  // No material stays in the model's table: the loose material never entered it, and P and its
  // sub-material are gone.
  EXPECT_EQ(model.GetMaterials().Count(), 0);
  // Textures must be an array, each Extensions entry an object, and Kind inside the enumeration.
  EXPECT_THROW(material.FromJSON(nullptr, *ParseObject(R"({"Textures": {}})")), EInvalidCast);
  EXPECT_THROW(material.FromJSON(nullptr, *ParseObject(R"({"Extensions": [3]})")), EInvalidCast);
  EXPECT_THROW(material.FromJSON(nullptr, *ParseObject(R"({"Kind": 11})")), ERangeError);
}

// ---- the model's table (fault 1), texture ownership (fault 2) ---------------------------------------

TEST_F(DefMaterials, TableEntriesFreeEachMaterialOnce) {
  {
    TModelDef model;
    auto* m1 = New<TMaterialDef>(&model, "M1");
    auto refused = MakeOwned<TMaterialDef>();
    // A second material under a taken id is refused, and the table keeps its single entry; the
    // refused material stays owned by the test.
    EXPECT_THROW(model.AddMaterial("M1", refused.get()), EListError);
    EXPECT_EQ(model.GetMaterials().Count(), 1);
    // Reading its own id again is no duplicate...
    m1->FromJSON(&model, *ParseObject(R"({"Id": "M1"})"));
    EXPECT_EQ(model.GetMaterials().Count(), 1);
    // ...and a new id moves the entry.
    m1->FromJSON(&model, *ParseObject(R"({"Id": "M2"})"));
    EXPECT_EQ(model.GetMaterials().Count(), 1);
    EXPECT_EQ(model.GetMaterial("M2"), m1);
    EXPECT_EQ(model.GetMaterial("M1"), nullptr);
  }
  const auto layeredModel = [](bool AFreeMaterialFirst) {
    // Each run builds a model whose table holds the layered material and both sub-materials.
    auto model = MakeOwned<TModelDef>();
    auto* layered = New<TMaterialDef>(model.get(), "L");
    layered->Kind = TMaterialDefKind::mkLayered;
    layered->AddLayeredMaterial(MakeOwned<TMaterialDef>(model.get(), "S1"));
    layered->AddLayeredMaterial(MakeOwned<TMaterialDef>(model.get(), "S2"));
    EXPECT_EQ(model->GetMaterials().Count(), 3);
    // Freeing the layered material first takes its sub-materials and all three table entries with
    // it; otherwise the model frees them when it leaves scope.
    if (AFreeMaterialFirst) {
      layered->Free();
      EXPECT_EQ(model->GetMaterials().Count(), 0);
    }
  };
  layeredModel(false);
  layeredModel(true);
}

// A model writes each sub-material once, inside its layered material, so the model reads back with
// the same table; written at the top level too, its ids were read twice and refused as repeated.
TEST_F(DefMaterials, AModelWithALayeredMaterialReadsBack) {
  TModelDef model;
  model.SetId("M");
  auto* layered = New<TMaterialDef>(&model, "L");
  layered->Kind = TMaterialDefKind::mkLayered;
  layered->AddLayeredMaterial(MakeOwned<TMaterialDef>(&model, "S1"));
  layered->AddLayeredMaterial(MakeOwned<TMaterialDef>(&model, "S2"));
  // The saved model text is read into a second model and written again.
  const std::string saved = DefJson(model);
  TModelDef read;
  read.FromJSON(&read, *ParseObject(saved));
  EXPECT_EQ(read.GetMaterials().Count(), 3);
  ASSERT_NE(read.GetMaterial("S2"), nullptr);
  // Reading restores the link from a sub-material to the material that holds it.
  EXPECT_EQ(read.GetMaterial("S2")->GetParentMaterial(), read.GetMaterial("L"));
  EXPECT_EQ(DefJson(read), saved);
}

TEST_F(DefMaterials, OwnedTextureAssetsAreFreedOnce) {
  // Without a model the definition frees the asset it owns.
  {
    TMaterialDef material;
    // The definition owns the asset and frees it when it leaves scope.
    material.AddTexture(TColorChannelDef::Diffuse, CachedAsset("a.png"), true);
  }
  // With a model the registry holds it (flagged standalone); an equal one it declines is the
  // definition's to free.
  TModelDef model;
  auto* material = New<TMaterialDef>(&model, "M");
  TVantrelTextureAsset* first = CachedAsset("/x/a.png");
  // Cleared first, to show that handing the asset to a material in a model sets the flag again.
  first->SetIsStandalone(false);
  material->AddTexture(TColorChannelDef::Diffuse, first, true);
  EXPECT_TRUE(first->IsStandalone());
  // An asset with the same name is declined by the registry, which keeps one.
  material->AddTexture(TColorChannelDef::Normal, CachedAsset("/x/a.png"), true);
  EXPECT_EQ(model.GetTextureAssets().size(), 1u);
  material->ClearTextures();
  // Clearing the material's textures leaves the asset in the model's registry.
  EXPECT_TRUE(model.HoldsTextureAsset(first));
}

// ---- registry --------------------------------------------------------------------------------------

TEST_F(DefMaterials, RegistryNormalisesNames) {
  TModelDef model;
  TVantrelTextureAsset* slashes = CachedAsset("c:/tex//a.png");
  slashes->SetFilename("one.png");
  model.RegisterTextureAsset(slashes);
  // Registering the same asset twice keeps a single entry.
  model.RegisterTextureAsset(slashes);
  EXPECT_EQ(model.GetTextureAssets().size(), 1u);
  auto backslashes = MakeOwned<TVantrelTextureAsset>();
  backslashes->SetOriginalFilename("c:\\tex\\a.png");
  backslashes->SetFilename("two.png");
  // A different object is not registered as such, yet the search matches it to slashes: their
  // Filenames differ, so the match comes from the names they were imported under, which differ
  // only in separators.
  EXPECT_FALSE(model.TextureAssetExists(backslashes.get()));
  EXPECT_EQ(model.TryGetTextureAsset(backslashes.get()), slashes);
  // The file-name part of the normalised Filename is the last resort.
  auto byName = MakeOwned<TVantrelTextureAsset>();
  byName->SetOriginalFilename("elsewhere");
  byName->SetFilename("d:\\other\\one.png");
  // byName's Filename ends in one.png, the Filename of slashes, so the last resort finds it.
  EXPECT_EQ(model.TryGetTextureAsset(byName.get()), slashes);
  EXPECT_EQ(model.TryGetTextureAsset(nullptr), nullptr);

  TSamplerDef notAnAsset;
  // An object that is no texture asset is refused.
  EXPECT_THROW(model.RegisterTextureAsset(&notAnAsset), EInvalidCast);
  EXPECT_FALSE(model.TextureAssetExists(&notAnAsset));
  // Only standalone assets are the registry's to free.
  auto grouped = MakeOwned<TVantrelTextureAsset>();
  grouped->SetOriginalFilename("b.png");
  grouped->SetFilename("b.png");
  // The test still owns grouped and reads it after the clear.
  model.RegisterTextureAsset(grouped.get());
  model.ClearTextureAssets();
  EXPECT_TRUE(model.GetTextureAssets().empty());
  EXPECT_EQ(grouped->Filename(), "b.png");
}

// ---- asset resolution ------------------------------------------------------------------------------

class DefMaterialAssets : public DefMaterials {
protected:
  std::string AssetJson(const std::string& AType, const TGUID& AId, const std::string& AFilename) const {
    // Builds {"Asset": {...}} text with a type, id, file name and the ".png" extension, the shape
    // from which a texture reads its asset.
    auto json = TJSONObject::Create();
    json->AddPair("Type", AType);
    json->AddPair("Id", AId.ToString());
    json->AddPair("Filename", AFilename);
    json->AddPair("Extension", ".png");
    auto texture = TJSONObject::Create();
    texture->AddPair("Asset", std::move(json));
    return texture->ToJSON();
  }
};

TEST_F(DefMaterialAssets, ResolvesThroughThePackageOrByName) {
  const vtest::TScratchFolder scratch("material-assets");
  const std::filesystem::path folder = scratch.Path();
  std::filesystem::create_directories(folder / "outside");
  // Two one-byte files: exists.png directly in the scratch folder and b.png in a sub-folder.
  const std::string existing = (folder / "exists.png").string();
  std::ofstream(existing) << "x";
  const std::string outside = (folder / "outside" / "b.png").string();
  std::ofstream(outside) << "x";

  vtest::TFakePackage package;
  const TGUID knownId = TGUID::NewGuid();
  // The fake package already holds an asset under knownId.
  TVantrelTextureAsset* known = package.AddAsset(knownId, "known.png");
  TModelDef model;
  // The model's file name puts its folder at the scratch folder, where the names below are looked
  // for.
  model.SetPackage(&package);
  model.SetFilename((folder / "m.v3d").string());
  auto* material = New<TMaterialDef>(&model, "M");
  const std::string type = "Vantrel.AssetsManager.TVantrelTextureAsset";

  struct ErrorRow {
    std::string Json;
    std::string Message;
  };
  // An asset object without Type is refused, and so is an asset of the model asset type, each with
  // its own message.
  const std::vector<ErrorRow> errors{
      {R"({"Asset": {"Id": "{00000000-0000-0000-0000-000000000000}"}})", "failed to load asset - type not set"},
      {AssetJson("TVantrelModelAsset", knownId, "a.png"),
       "TextureDef contains a not compatible asset: TVantrelModelAsset"},
  };
  for (const ErrorRow& row : errors) {
    SCOPED_TRACE(row.Json);
    TTextureDef texture(material);
    try {
      texture.FromJSON(&model, *ParseObject(row.Json));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), row.Message);
    }
  }

  TTextureDef* found = material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  found->FromJSON(&model, *ParseObject(AssetJson("TVantrelTextureAsset", knownId, "known.png")));
  // A known id resolves to the package's own asset, which the texture does not own, and no empty
  // asset is added.
  EXPECT_EQ(found->GetAssetRef(), known);
  EXPECT_FALSE(found->IsAssetOwner);
  EXPECT_EQ(package.AddEmptyCount, 0);

  // A name found under the model's folder is imported from there.
  TTextureDef* imported = material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  imported->FromJSON(&model, *ParseObject(AssetJson(type, TGUID::NewGuid(), "exists.png")));
  // An unknown id makes the package add one empty asset, which imports the file found under the
  // model's folder and records its full path.
  EXPECT_EQ(package.AddEmptyCount, 1);
  EXPECT_EQ(imported->GetAssetRef()->OriginalFilename(), existing);
  EXPECT_EQ(imported->GetAssetRef()->PictureFiles(), TPictureFiles::Imported);

  // An absolute name is never read as written, and a name found nowhere keeps what was stored and
  // reads no file.
  for (const std::string& name : {std::string("D:\\elsewhere\\a.png"), outside}) {
    SCOPED_TRACE(name);
    TTextureDef* recorded = material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    recorded->FromJSON(&model, *ParseObject(AssetJson(type, TGUID::NewGuid(), name)));
    EXPECT_EQ(recorded->GetAssetRef()->Filename(), name);
    EXPECT_EQ(recorded->GetAssetRef()->PictureFiles(), TPictureFiles::None);
    EXPECT_EQ(recorded->GetAssetRef()->Bitmap(), nullptr);
  }
  // Each of the two names made the package add one more empty asset, three in all.
  EXPECT_EQ(package.AddEmptyCount, 3);

  // A package object that cannot answer is refused.
  TSamplerDef notAPackage;
  // An object that is not a package, set as the model's package.
  model.SetPackage(&notAPackage);
  TTextureDef refused(material);
  EXPECT_THROW(refused.FromJSON(&model, *ParseObject(AssetJson(type, knownId, "a.png"))), EInvalidCast);
  model.SetPackage(nullptr);
  material->ClearTextures();
}

TEST_F(DefMaterialAssets, ResolvesWithoutPackage) {
  const std::string type = "Vantrel.AssetsManager.TVantrelTextureAsset";
  TModelDef model;
  model.SetFilename("/data/m.v3d");
  auto* material = New<TMaterialDef>(&model, "M");

  struct Row {
    std::string Filename;
    std::string Recorded;
  };
  // Each is bound to the first place looked in under the model's folder: an absolute name to its
  // bare name there.
  const std::vector<Row> rows{{"tex/a.png", "/data/tex/a.png"}, {"/abs/b.png", "/data/b.png"}, {"c.png", "/data/c.png"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Filename);
    TTextureDef* texture = material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    texture->FromJSON(&model, *ParseObject(AssetJson(type, TGUID::NewGuid(), row.Filename)));
    // Without a package the texture owns the asset it read; the model registers it, and it is
    // flagged standalone.
    EXPECT_TRUE(texture->IsAssetOwner);
    EXPECT_EQ(texture->GetAssetRef()->OriginalFilename(), row.Recorded);
    EXPECT_TRUE(model.HoldsTextureAsset(texture->GetAssetRef()));
    EXPECT_TRUE(texture->GetAssetRef()->IsStandalone());
  }
  // An equal registered asset is reused and the new one freed.
  TVantrelTextureAsset* registered = material->GetTexture(TColorChannelDef::Diffuse)->GetAssetRef();
  TTextureDef* reused = material->AddTexture(TColorChannelDef::Normal, nullptr, false);
  reused->FromJSON(&model, *ParseObject(AssetJson(type, TGUID::NewGuid(), "tex/a.png")));
  EXPECT_EQ(reused->GetAssetRef(), registered);
  EXPECT_FALSE(reused->IsAssetOwner);
  // The registry still holds only the three assets from the rows.
  EXPECT_EQ(model.GetTextureAssets().size(), 3u);

  // Without a model the definition owns the asset it read, bound under the working folder.
  TMaterialDef loose;
  TTextureDef* owned = loose.AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  // The short type name is accepted here, as in the package test.
  owned->FromJSON(nullptr, *ParseObject(AssetJson("TVantrelTextureAsset", TGUID::NewGuid(), "tex/a.png")));
  EXPECT_TRUE(owned->IsAssetOwner);
  // Bound under the process's current folder, as there is no model file to give one.
  EXPECT_EQ(owned->GetAssetRef()->OriginalFilename(), (std::filesystem::current_path() / "tex/a.png").string());
}

// ---- bitmap instances (faults 4 and 5) -------------------------------------------------------------

TEST_F(DefMaterials, BitmapInstances) {
  // Texture bitmaps are made by the class the context units install.
  InitializeUnits();
  // Runs FinalizeUnits when the test leaves the scope, even after a failed ASSERT returns early.
  rtl::TScopeExit units([] { FinalizeUnits(); });
  TMaterialDef material;
  TTextureDef* none = material.AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  // A texture without an asset gives an empty instance.
  EXPECT_FALSE(none->GetAssetBitmapInstance(false));

  auto empty = MakeOwned<TVantrelTextureAsset>();
  // An asset with no bitmap loaded throws when an instance is asked for.
  TTextureDef emptyTexture(&material, TColorChannelDef::Diffuse, empty.get(), false);
  try {
    emptyTexture.GetAssetBitmapInstance(false);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 "failed to request bitmap instance of texture asset - texture was not loaded physically yet");
  }

  // A cached standalone asset always gives a clone, which the instance frees.
  TTextureDef* cached = material.AddTexture(TColorChannelDef::Diffuse, CachedAsset("a.png", 2, 2, 0xFF102030), true);
  {
    // Leaving this block destroys the instance and, with it, the clone.
    TBitmapInstance clone = cached->GetAssetBitmapInstance(false);
    ASSERT_TRUE(clone);
    EXPECT_NE(clone.Bitmap, cached->GetAssetRef()->Bitmap());
    EXPECT_EQ(clone.Owned.get(), clone.Bitmap);
    EXPECT_TRUE(dynamic_cast<TVantrelTextureBitmap*>(clone.Bitmap));
    EXPECT_EQ(clone.Bitmap->Width(), 2);
  }

  // The shared bitmap takes the wrap modes. The default Flipping leaves the picture as its file
  // holds it; a definition without the vertical flip turns it, once however many ask, and a
  // default one turns it back.
  auto shared = MakeOwned<TVantrelTextureAsset>();
  // A 1 x 2 black bitmap with only the top pixel, (0, 0), white, so a vertical flip shows up as a
  // black top pixel.
  auto bitmap = rtl::TOwned<ui::TBitmap>(TVantrelTextureBitmap::Create(1, 2));
  bitmap->Clear(0xFF000000);
  {
    ui::TBitmapData data;
    ASSERT_TRUE(bitmap->Map(ui::TMapAccess::Write, data));
    data.SetPixel(0, 0, 0xFFFFFFFF);
    bitmap->Unmap(data);
  }
  shared->ImportFromCachedBitmap("shared.png", std::move(bitmap));
  // Not standalone, so instances hand out this very bitmap instead of a clone.
  shared->SetIsStandalone(false);
  // Reads the shared bitmap's pixel at (0, 0).
  const auto topPixel = [&] {
    ui::TBitmapData data;
    shared->Bitmap()->Map(ui::TMapAccess::Read, data);
    const TAlphaColor color = data.GetPixel(0, 0);
    shared->Bitmap()->Unmap(data);
    return color;
  };
  TTextureDef upright(&material, TColorChannelDef::Diffuse, shared.get(), false);
  upright.SetWrapS(TVantrelTextureWrap::Repeated);
  // The instance is the asset's own bitmap and does not own it, and the wrap mode set on the
  // definition is now on that bitmap.
  TBitmapInstance instance = upright.GetAssetBitmapInstance(false);
  EXPECT_EQ(instance.Bitmap, shared->Bitmap());
  EXPECT_FALSE(instance.Owned);
  EXPECT_EQ(static_cast<TVantrelTextureBitmap*>(instance.Bitmap)->GetWrapS(), TVantrelTextureWrap::Repeated);
  EXPECT_EQ(topPixel(), 0xFFFFFFFFu);
  EXPECT_EQ(upright.GetFlipState(), TBitmapFlips{});
  TTextureDef first(&material, TColorChannelDef::Diffuse, shared.get(), false);
  TTextureDef second(&material, TColorChannelDef::Diffuse, shared.get(), false);
  // Both definitions are set to no flipping at all.
  first.Flipping = second.Flipping = {};
  // The first request turns the shared bitmap; the second finds it already turned and leaves it.
  first.GetAssetBitmapInstance(false);
  EXPECT_EQ(topPixel(), 0xFF000000u);
  second.GetAssetBitmapInstance(false);
  EXPECT_EQ(topPixel(), 0xFF000000u);
  // The flip state reports the vertical turn.
  EXPECT_EQ(second.GetFlipState(), TBitmapFlips{.UpsideDown = true});
  upright.GetAssetBitmapInstance(false);
  EXPECT_EQ(topPixel(), 0xFFFFFFFFu);
  // The flip state follows the shared bitmap, so first reads as unturned once upright has turned
  // it back.
  EXPECT_EQ(first.GetFlipState(), TBitmapFlips{});
}

} // namespace
