// The default material source: its published defaults, the standard bitmap entries, pass links,
// the errors of its accessors, loading, rebuild batching and the behaviours it attaches.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context/Vantrel.Context.GLES.Windows.h"
#include "context/Vantrel.Context.Shader.OpenGL.h"
#include "materials/Vantrel.Material.BumpMap.h"
#include "materials/Vantrel.Material.Default.GLSL.h"
#include "materials/Vantrel.Material.Default.h"
#include "materials/Vantrel.Material.Lambert.h"
#include "rendering/Vantrel.Controller.h"
#include "rtl/properties.h"
#include "rtl/stringlist.h"
#include "support/gl_fixture.h"
#include "support/logging_form_recorder.h"
#include "ui/bitmap.h"
#include "ui/messages.h"
#include "ui/mesh_buffers.h"
#include "ui/texture.h"

namespace defaultsourcetest {

using namespace vantrel;

// A pass double: settable output texture, texture matrices per bias flag and input pass.
class TPassDouble : public TVantrelRenderPassController {
  RTL_CLASS(TPassDouble, TVantrelRenderPassController)
public:
  explicit TPassDouble(TComponent* AOwner) : TVantrelRenderPassController(AOwner) {}
  // Returns whatever texture the test stored in Output, which is nullptr unless a test sets it.
  TTexture* GetOutputTexture() override { return Output; }
  // Returns Biased when the caller asks for the bias and Unbiased otherwise, so a test can tell
  // which matrix was requested.
  TMatrix3D GetTextureMatrix(TContext3D*, bool AUseBias) override { return AUseBias ? Biased : Unbiased; }
  TVantrelRenderPassController* GetInputPass() const override { return Input; }
  TTexture* Output = nullptr;
  TMatrix3D Biased;
  TMatrix3D Unbiased;
  TVantrelRenderPassController* Input = nullptr;

protected:
  // The double returns no shader source of its own.
  TOwned<TVantrelRenderPassMaterialSource> CreateShader() override { return nullptr; }
};
RTL_DEFINE_CLASS(TPassDouble, "Test.DefaultSource")

// Records its hooks; adds one uniform block of 16 bytes to the fragment stage.
class TRecordingBehaviour : public TVantrelMaterialBehaviour {
  RTL_CLASS(TRecordingBehaviour, TVantrelMaterialBehaviour)
public:
  using TVantrelMaterialBehaviour::TVantrelMaterialBehaviour;
  std::vector<std::string>* Log = nullptr;
  bool HasBlock = true;
  bool AddsNodes = true;
  float Tint[4] = {1, 1, 1, 1};

  // Logs "register". Without a block it returns false and leaves the out parameters untouched.
  // Otherwise it names the block BehData, sizes it at 16 bytes, which fits the four Tint floats,
  // and takes the memory from AllocateBehaviourUBO.
  bool DoOnRegisterUniformBuffer(std::string& AName, void*& AUBO, int32_t& AUBOSize) override {
    Note("register");
    if (!HasBlock)
      return false;
    AName = "BehData";
    AUBOSize = 16;
    AUBO = AllocateBehaviourUBO(AUBOSize);
    return true;
  }
  // Logs, then hands over to the base hook. The block test expects GetInitialized to read true
  // afterwards.
  void DoOnInitializeUniformBuffer(TMaterial* AMaterial, bool& AInitialized) override {
    Note("initialize");
    inherited::DoOnInitializeUniformBuffer(AMaterial, AInitialized);
  }
  // Logs the name, ".create" and the stage, for example "Beh.createV". Only the pixel stage with
  // AddsNodes set adds a block node. That node is tagged with this behaviour's reference ID so the
  // remove hook can find it again.
  void DoOnCreateShader(TVantrelNodeBuilder* ABuilder, TContextShaderKind AKind) override {
    Note(Name() + ".create" + Stage(AKind));
    if (AKind != TContextShaderKind::PixelShader || !AddsNodes)
      return;
    auto* block = new TVantrelGLSLUBO(ABuilder, GetReferenceID());
    block->SetId("BehData");
    // A single vec4, 16 bytes, matching the size the register hook reports.
    block->AddDeclaration("_Tint", TVantrelShaderNodeVariableType::stVec4);
    ABuilder->Globals()->Uniforms()->Add(TVantrelNodePtr(block));
  }
  void DoOnUpdateShader(TVantrelNodeBuilder*, TContextShaderKind AKind) override { Note("update" + Stage(AKind)); }
  // Deletes every uniform node tagged with this behaviour's reference ID. The index is searched
  // again after each Delete, because deleting shifts the later entries. The loop ends once
  // IndexOfReference returns a negative value.
  void DoOnRemoveShader(TVantrelNodeBuilder* ABuilder, TContextShaderKind AKind) override {
    Note(Name() + ".remove" + Stage(AKind));
    TVantrelCompositeNode* uniforms = ABuilder->Globals()->Uniforms();
    for (int i = uniforms->IndexOfReference<TVantrelGLSLUBO>(GetReferenceID()); i >= 0;
         i = uniforms->IndexOfReference<TVantrelGLSLUBO>(GetReferenceID()))
      uniforms->Delete(i);
  }
  // Counts applies and copies the four tint floats into the item's block. Items without a block,
  // such as those of behaviours with HasBlock off, get nothing copied.
  void Apply(TMaterial*, TContext3D*, TVantrelMaterialBehaviourItem* AItem) override {
    ++Applies;
    if (AItem->GetUBO())
      std::memcpy(AItem->GetUBO(), Tint, sizeof(Tint));
  }
  int Applies = 0;

private:
  static std::string Stage(TContextShaderKind AKind) {
    // "V" for the vertex stage, "P" for any other kind.
    return AKind == TContextShaderKind::VertexShader ? "V" : "P";
  }
  void Note(const std::string& AText) {
    // A behaviour without a log records nothing.
    if (Log)
      Log->push_back(AText);
  }
};
RTL_DEFINE_CLASS(TRecordingBehaviour, "Test.DefaultSource")

class TEventLog : public TObject {
public:
  std::vector<std::string>* Log = nullptr;
  // Log is dereferenced without a check, so it must be set before any attach or detach event
  // fires. SetUp sets it.
  void Attached(TObject*) { Log->push_back("attached"); }
  void Detached(TObject*) { Log->push_back("detached"); }
  int Changes = 0;
  // Counts change notifications; the batching tests expect exactly one per operation.
  void Changed(TObject*) { ++Changes; }
};

class DefaultSourceGL : public vtest::ContextGLTest {
protected:
  void SetUp() override {
    ContextGLTest::SetUp();
    // A 16 by 16 render-target texture gives the test context something to draw into.
    FTexture = MakeOwned<TTexture>();
    FTexture->SetSize(16, 16);
    FTexture->SetStyle({TTextureStyle::RenderTarget});
    // CheckedCast requires the context made from the texture to be a TContextOpenGLWindows.
    FContext.reset(CheckedCast<TContextOpenGLWindows>(
        TContextManager::CreateFromTexture(FTexture.get(), TMultisample::None, true)));
    // The camera sits at z = -3 looking at the origin, where Frame draws its triangle.
    FContext->SetCameraMatrix(TMatrix3D::CreateLookAtRH({0, 0, -3}, {0, 0, 0}, {0, 1, 0}));
    Events.Log = &Log;
  }
  void TearDown() override {
    // Resetting Owner first frees every source and behaviour it owns while the programs, the
    // shader manager and the context still exist. Only then are the programs and stage shaders
    // released and the context dropped.
    Owner.reset();
    TVantrelContext::FreePrograms();
    // The manager holds the registered stage shaders for the process; a test gives them back.
    TShaderManager::Clear();
    FContext.reset();
    FTexture.reset();
    ContextGLTest::TearDown();
  }

  // Sources belong to Owner, so TearDown frees them. The template parameter lets tests make
  // Lambert and bump-map sources as well.
  template <class T = TVantrelDefaultMaterialSource> T* NewSource(const std::string& AName = "Src") {
    auto* source = New<T>(Owner.get());
    source->SetName(AName);
    return source;
  }
  // A behaviour belongs to AOwner when one is given and to Owner otherwise. It logs into Log, and
  // its attach and detach events go to Events.
  TRecordingBehaviour* NewBehaviour(const std::string& AName, TComponent* AOwner = nullptr) {
    auto* behaviour = New<TRecordingBehaviour>(AOwner ? AOwner : Owner.get());
    behaviour->SetName(AName);
    behaviour->Log = &Log;
    behaviour->SetOnAttached(TNotifyEvent(&Events, &TEventLog::Attached));
    behaviour->SetOnDetached(TNotifyEvent(&Events, &TEventLog::Detached));
    return behaviour;
  }

  // One frame: a triangle drawn with ASource's material.
  void Frame(TVantrelDefaultMaterialSource* ASource) {
    // Three vertices with a position and a normal each; the normals are left as the buffer makes
    // them.
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 3);
    vertices.SetVertices(0, {-1, -1, 0});
    vertices.SetVertices(1, {1, -1, 0});
    vertices.SetVertices(2, {0, 1, 0});
    const uint16_t indices[3] = {0, 1, 2};
    // In this void helper a failed ASSERT returns from Frame only, and the calling test carries
    // on.
    ASSERT_TRUE(FContext->BeginSceneRendering());
    // Colour and depth are cleared before each draw so every frame starts from the same state.
    FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1, 0);
    FContext->DrawPrimitives(TPrimitivesKind::Triangles, vertices.Buffer(), indices, vertices.GetVertexDeclarations(),
                             vertices.VertexSize(), 3, 2, 3, ASource->GetMaterial(), 1);
    FContext->EndSceneRendering();
  }

  static std::vector<std::string> EntryNames(const TVantrelDefaultMaterialSource* ASource) {
    // Entry names are collected in pool order, so tests can compare the order as well as the
    // contents.
    std::vector<std::string> names;
    for (int i = 0; i < ASource->GetBitmaps()->Count(); ++i)
      names.push_back(ASource->GetBitmaps()->GetItem(i)->GetName());
    return names;
  }

  std::vector<std::string> Log;
  TEventLog Events;
  TOwned<TComponent> Owner = MakeOwned<TComponent>(nullptr);
  TOwned<TTexture> FTexture;
  TOwned<TContextOpenGLWindows> FContext;
};

// ---- published defaults, entries, links, errors, loading ----

TEST_F(DefaultSourceGL, PublishedColoursReadBackRoundedFromTheMaterial) {
  TVantrelDefaultMaterialSource* source = NewSource();
  EXPECT_EQ(GetPropValue(source, "Ambient").AsOrdinal(), 0xFF808080);
  EXPECT_EQ(GetPropValue(source, "Specular").AsOrdinal(), 0xFFBFBFBF);
  EXPECT_EQ(GetPropValue(source, "Color").AsOrdinal(), 0xFFFFFFFF);
  EXPECT_EQ(GetPropValue(source, "ShadingModel").AsOrdinal(), int(TVantrelShadingModel::smBlinnPhong));
  // A packed colour round-trips: 0xFF336699 gives a float green of 0x66 / 255 and reads back as
  // the same packed value.
  source->SetDiffuse(0xFF336699);
  EXPECT_FLOAT_EQ(source->GetDiffuseF().G, 0x66 / 255.0f);
  EXPECT_EQ(source->GetDiffuse(), 0xFF336699u);
}

TEST_F(DefaultSourceGL, StandardEntriesFollowTheSwitchesThatKeepThem) {
  TVantrelDefaultMaterialSource* source = NewSource();
  // A new source has no entries. UseTexture0 adds only Texture0, in BGRA and ignored in arrays,
  // and the material's texture list mirrors it with one item of the same name.
  EXPECT_EQ(source->GetBitmaps()->Count(), 0);
  source->SetUseTexture0(true);
  ASSERT_EQ(EntryNames(source), std::vector<std::string>{"Texture0"});
  TVantrelBitmapPoolEntry* texture0 = source->FindBitmapEntryByName("Texture0");
  EXPECT_EQ(texture0->GetFormat(), TPixelFormatEx::BGRA);
  EXPECT_TRUE(texture0->GetIgnoreInArray());
  EXPECT_EQ(source->DefaultMaterial()->GetTextures()->Count(), 1);
  EXPECT_EQ(source->DefaultMaterial()->GetTextures()->GetItem(0)->GetDisplayName(), "Texture0");

  // Shadows append eight dynamic entries, ShadowMapTexture0 to ShadowMapTexture7, after Texture0.
  // Turning shadows off removes them all again.
  source->SetShadows(true);
  std::vector<std::string> expected{"Texture0"};
  for (int i = 0; i < 8; ++i)
    expected.push_back("ShadowMapTexture" + std::to_string(i));
  EXPECT_EQ(EntryNames(source), expected);
  EXPECT_TRUE(source->FindBitmapEntryByName("ShadowMapTexture5")->GetIsDynamic());
  source->SetShadows(false);
  EXPECT_EQ(EntryNames(source), std::vector<std::string>{"Texture0"});

  auto pass = MakeOwned<TPassDouble>(nullptr);
  // A depth pass turns on DEPTH and texturing.
  source->SetDepthPass(pass.get());
  EXPECT_TRUE(source->DefaultMaterial()->GetVertexShaderNode()->Defined("DEPTH"));
  EXPECT_TRUE(source->DefaultMaterial()->GetUseTexturing());
  // Clearing the pass removes DEPTH but keeps the DepthTexture input key, which now holds no pass.
  source->SetDepthPass(nullptr);
  EXPECT_FALSE(source->DefaultMaterial()->GetFragmentShaderNode()->Defined("DEPTH"));
  ASSERT_TRUE(source->GetInputs()->ContainsKey("DepthTexture"));
  EXPECT_EQ(source->GetDepthPass(), nullptr);
}

TEST_F(DefaultSourceGL, FreedPassesLeaveNoLinkUnderAnyKey) {
  TVantrelDefaultMaterialSource* source = NewSource();
  auto* reflection = New<TPassDouble>(Owner.get());
  auto* shadow = New<TPassDouble>(Owner.get());
  source->SetReflectionPass(reflection);
  source->SetShadowMapPass(3, shadow);
  // A pass of another owner, linked twice.
  auto other = MakeOwned<TPassDouble>(nullptr);
  source->SetRefractionPass(other.get());
  source->SetShadowMapPass(5, other.get());

  // Freeing an owned pass clears the link that pointed to it.
  FreeAndNil(reflection);
  EXPECT_EQ(source->GetReflectionPass(), nullptr);
  FreeAndNil(shadow);
  // The freed shadow pass leaves its ShadowMapTexture3 key in place, now with no pass behind it.
  EXPECT_TRUE(source->GetInputs()->ContainsKey("ShadowMapTexture3"));
  EXPECT_EQ(source->GetShadowMapPass(3), nullptr);
  // Freeing the ownerless pass clears both links to it, the refraction link and shadow slot 5.
  other.reset();
  EXPECT_EQ(source->GetRefractionPass(), nullptr);
  EXPECT_EQ(source->GetShadowMapPass(5), nullptr);
  // The four keys linked above all remain, each with no pass.
  EXPECT_EQ(source->GetInputs()->Count(), 4);
}

// One owner frees both, the pass made last first: the source, already marked as being destroyed,
// still lets go of the pass, so its own destruction touches no freed pass (the sanitizer watches).
TEST_F(DefaultSourceGL, APassFreedFirstByTheSharedOwnerIsForgotten) {
  TOwned<TComponent> owner = MakeOwned<TComponent>(nullptr);
  auto* source = New<TVantrelDefaultMaterialSource>(owner.get());
  auto* environment = New<TPassDouble>(owner.get());
  auto* depth = New<TPassDouble>(owner.get());
  source->SetEnvironmentPass(environment);
  source->SetDepthPass(depth);
  // As the owner's destruction runs: every owned component is marked, then the last made goes.
  owner->Destroying();
  FreeAndNil(depth);
  EXPECT_EQ(source->GetDepthPass(), nullptr);
  // Only the freed pass was forgotten; the environment link is still intact.
  EXPECT_EQ(source->GetEnvironmentPass(), environment);
  // The environment pass, then the source.
  owner.reset();
}

TEST_F(DefaultSourceGL, MissingEntriesRaiseAtRunTimeAndReadNilInDesignMode) {
  TVantrelDefaultMaterialSource* source = NewSource();
  // Each pair holds a getter and the exact message it must raise when its entry was never
  // activated. The message is compared in full.
  for (auto [read, message] : std::initializer_list<std::pair<TBitmap* (TVantrelDefaultMaterialSource::*)() const,
                                                              std::string_view>>{
           {&TVantrelDefaultMaterialSource::GetTexture, STexture0NotActivated},
           {&TVantrelDefaultMaterialSource::GetNormalMap, SNormalMapNotActivated},
           {&TVantrelDefaultMaterialSource::GetDisplacementMap, SDisplacementMapNotActivated}}) {
    SCOPED_TRACE(std::string(message));
    try {
      (source->*read)();
      ADD_FAILURE() << "no error";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), message);
    }
  }
  // A tiling index past the entries raises EListError.
  EXPECT_THROW(source->GetTextureTiling(99), EListError);
  // In design mode the same getters read nullptr instead of raising.
  source->SetDesigning(true);
  EXPECT_EQ(source->GetTexture(), nullptr);
  EXPECT_EQ(source->GetNormalMap(), nullptr);
}

TEST_F(DefaultSourceGL, UnderTheLoadingMarkerEntriesWaitForLoaded) {
  TVantrelLambertMaterialSource* source;
  {
    // While the marker lives, the new source holds off creating its entries, so right after the
    // scope it has none.
    TComponentLoadingMarker loading;
    source = NewSource<TVantrelLambertMaterialSource>();
  }
  EXPECT_EQ(source->GetBitmaps()->Count(), 0);
  // Loaded is called by the test itself. Only after it does the Lambert source hold its Texture0
  // entry.
  source->Loaded();
  EXPECT_EQ(EntryNames(source), std::vector<std::string>{"Texture0"});
}

TEST_F(DefaultSourceGL, BumpMapSpecularMapNamesItsMissingEntry) {
  TVantrelBumpMapMaterialSource* source;
  {
    TComponentLoadingMarker loading;
    source = NewSource<TVantrelBumpMapMaterialSource>();
  }
  try {
    // The bump-map source's message names its own class and getter.
    source->GetSpecularMap();
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "TVantrelBumpMapMaterialSource.GetSpecularMap not activated in material");
  }
  source->SetDesigning(true);
  EXPECT_EQ(source->GetSpecularMap(), nullptr);
}

TEST_F(DefaultSourceGL, PoolEntriesDeclareTheirSamplersSingleOrAsOneArray) {
  TVantrelDefaultMaterialSource* source = NewSource();
  // Adds a 2D pixel-stage entry, RGBA8 stored as RGBA in unsigned bytes. Only the dynamic flag
  // varies between calls.
  auto add = [&](const std::string& AName, bool ADynamic) {
    return source->AddBitmap(AName, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                             TVantrelTextureDataType::dtUnsignedByte, ADynamic, false, false,
                             TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
  };
  // Copies the generated fragment code into a std::string so it can be searched.
  auto text = [&] {
    const auto& code = source->DefaultMaterial()->GetFSShaderSource().Code;
    return std::string(code.begin(), code.end());
  };
  // Renaming an entry after it was added renames both its sampler in the text and the material's
  // texture item.
  add("First", false)->SetName("NewName");
  EXPECT_NE(text().find("uniform sampler2D _NewName;"), std::string::npos);
  EXPECT_EQ(source->DefaultMaterial()->GetTextures()->GetItem(0)->GetDisplayName(), "NewName");

  // Three plain fragment entries in one array; the dynamic entry keeps a sampler of its own.
  add("Second", false);
  add("Third", false);
  add("Dynamic", true);
  // Changed rebuilds the texts so the array setting shows up in them. The three plain entries
  // become PoolTexture[0] to PoolTexture[2], the dynamic one keeps its own sampler, and
  // PoolTextures reads 3.
  source->DefaultMaterial()->GetTextures()->SetDeclareAsArray(true);
  source->DefaultMaterial()->Changed();
  const TContextShaderSource& fragment = source->DefaultMaterial()->GetFSShaderSource();
  std::vector<std::string> names;
  for (const TContextShaderVariable& variable : fragment.Variables)
    names.push_back(variable.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"PoolTexture[0]", "PoolTexture[1]", "PoolTexture[2]", "Dynamic"}));
  EXPECT_NE(text().find("uniform sampler2D _PoolTexture[3];"), std::string::npos);
  EXPECT_NE(text().find("uniform sampler2D _Dynamic;"), std::string::npos);
  EXPECT_EQ(source->DefaultMaterial()->GetShaderData().Material[0].PoolTextures, 3);

  // With no array entry, the fragment stage still declares one slot.
  for (const char* name : {"NewName", "Second", "Third", "Dynamic"})
    source->RemoveBitmap(name);
  // With every entry removed, the fragment text still declares a one-slot pool array, while
  // PoolTextures reads 0.
  source->DefaultMaterial()->Changed();
  EXPECT_NE(text().find("uniform sampler2D _PoolTexture[1];"), std::string::npos);
  EXPECT_EQ(source->DefaultMaterial()->GetShaderData().Material[0].PoolTextures, 0);
}

TEST_F(DefaultSourceGL, AContextResetRebuildsThePoolAndTheTextsOnce) {
  TVantrelDefaultMaterialSource* source = NewSource();
  source->SetUseTexture0(true);
  // The pool's texture must already exist before the reset message is sent.
  TTexture* before = source->DefaultMaterial()->GetTextures()->GetItem(0)->GetTexture();
  EXPECT_NE(before, nullptr);
  TEventLog counter;
  source->DefaultMaterial()->SetOnChange(TNotifyEvent(&counter, &TEventLog::Changed));
  TContextResetMessage message;
  // The reset message is delivered synchronously. It leads to exactly one change notification, and
  // the pool still holds its single entry afterwards.
  TMessageManager::DefaultManager().SendMessage(nullptr, &message, false);
  EXPECT_EQ(counter.Changes, 1);
  EXPECT_EQ(source->DefaultMaterial()->GetTextures()->Count(), 1);
  // Copying an entry into a foreign class is refused.
  TBitmap foreign;
  // Assigning an entry into a plain TBitmap raises EConvertError.
  EXPECT_THROW(foreign.Assign(source->FindBitmapEntryByName("Texture0")), EConvertError);
}

// ---- rebuild batching ----

TEST_F(DefaultSourceGL, EachCompoundOperationRebuildsOnce) {
  // Prepare runs before the counter is attached, so its own rebuilds are not counted. Each
  // Operation must then produce exactly one.
  struct TCase {
    const char* Name;
    std::function<void(TVantrelDefaultMaterialSource*)> Prepare;
    std::function<void(TVantrelDefaultMaterialSource*)> Operation;
  };
  // A pool of five entries, E0 to E4, that the Bitmaps case copies in with one call.
  TVantrelBitmapPool five(nullptr);
  for (int i = 0; i < 5; ++i)
    static_cast<TVantrelBitmapPoolEntry*>(five.Add())->SetName("E" + std::to_string(i));
  const std::vector<TCase> cases = {
      {"Shadows", {}, [](auto* S) { S->SetShadows(true); }},
      {"UseTexture0", {}, [](auto* S) { S->SetUseTexture0(true); }},
      {"Environment",
       [](auto* S) {
         S->SetReflections(true);
         S->SetRefractions(true);
       },
       [](auto* S) { S->SetEnvironment(true); }},
      {"AddBitmap", {},
       [](auto* S) {
         S->AddBitmap("Extra", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedByte,
                      false, false, false, TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
       }},
      {"Bitmaps", {}, [&](auto* S) { S->SetBitmaps(&five); }},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    TVantrelDefaultMaterialSource* source = NewSource("");
    if (row.Prepare)
      row.Prepare(source);
    TEventLog counter;
    // The counter is attached after Prepare, so it sees only the operation under test.
    source->DefaultMaterial()->SetOnChange(TNotifyEvent(&counter, &TEventLog::Changed));
    row.Operation(source);
    EXPECT_EQ(counter.Changes, 1);
  }
}

TEST_F(DefaultSourceGL, TheUnbatchedPathOfABehaviourGivesTheSameTextsAndEntries) {
  auto run = [&](TVantrelDefaultMaterialSource* ASource) {
    ASource->SetShadows(true);
    ASource->SetUseTexture0(true);
    ASource->SetReflections(true);
    ASource->SetEnvironment(true);
    ASource->AddBitmap("Extra", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedByte,
                       false, false, false, TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
  };
  TVantrelDefaultMaterialSource* batched = NewSource("A");
  TVantrelDefaultMaterialSource* unbatched = NewSource("B");
  TRecordingBehaviour* behaviour = NewBehaviour("Beh");
  // A behaviour without a block or nodes adds nothing to the texts. Attaching it only sends the
  // second source down the path the test name calls unbatched.
  behaviour->HasBlock = false;
  behaviour->AddsNodes = false;
  unbatched->AttachMaterialBehaviour(behaviour);
  run(batched);
  run(unbatched);
  // Both paths must leave the same entries, the same vertex and fragment code, and the same
  // texture count.
  EXPECT_EQ(EntryNames(batched), EntryNames(unbatched));
  EXPECT_EQ(batched->DefaultMaterial()->GetVSShaderSource().Code, unbatched->DefaultMaterial()->GetVSShaderSource().Code);
  EXPECT_EQ(batched->DefaultMaterial()->GetFSShaderSource().Code, unbatched->DefaultMaterial()->GetFSShaderSource().Code);
  EXPECT_EQ(batched->DefaultMaterial()->GetTextures()->Count(), unbatched->DefaultMaterial()->GetTextures()->Count());
}

// Materials with the same class, defines and pool take the texts made before and make no node
// tree. A tree made later for such a material writes those texts again, and a material that
// reached into its tree keeps its texts to itself.
TEST_F(DefaultSourceGL, MaterialsWithTheSameInputsShareTheirTexts) {
  // Both sources get the same switches and the same extra entry, so their inputs match.
  auto prepare = [](TVantrelDefaultMaterialSource* ASource) {
    ASource->SetUseTexture0(true);
    ASource->SetShadows(true);
    ASource->AddBitmap("Extra", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedByte,
                       false, false, false, TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
  };
  auto code = [](const TContextShaderSource& ASource) { return std::string(ASource.Code.begin(), ASource.Code.end()); };
  TVantrelDefaultMaterialSource* first = NewSource("A");
  prepare(first);
  TVantrelDefaultMaterialSource* second = NewSource("B");
  prepare(second);
  // The first source's material is built first, so the second can take its texts.
  TVantrelDefaultMaterial* original = first->DefaultMaterial();
  TVantrelDefaultMaterial* sharing = second->DefaultMaterial();
  const std::string fragment = code(original->GetFSShaderSource());
  ASSERT_NE(fragment.find("uniform sampler2D _Extra;"), std::string::npos);
  // The second material has built no tree, yet its code, variables and pool count all equal the
  // first's.
  EXPECT_FALSE(sharing->GetVertexShaderNode()->TreeBuilt());
  EXPECT_FALSE(sharing->GetFragmentShaderNode()->TreeBuilt());
  EXPECT_EQ(code(sharing->GetVSShaderSource()), code(original->GetVSShaderSource()));
  EXPECT_EQ(code(sharing->GetFSShaderSource()), fragment);
  EXPECT_EQ(sharing->GetFSShaderSource().Variables, original->GetFSShaderSource().Variables);
  EXPECT_EQ(sharing->GetShaderData().Material[0].PoolTextures, original->GetShaderData().Material[0].PoolTextures);

  // The tree made on first use declares the pool's samplers, so it writes the shared text, and a
  // build from a tree handed out gives it again.
  EXPECT_EQ(sharing->GetFragmentShaderNode()->ToString(), fragment);
  EXPECT_TRUE(sharing->GetFragmentShaderNode()->StandardTree());
  ASSERT_NE(sharing->GetFragmentShaderNode()->Globals(), nullptr);
  EXPECT_FALSE(sharing->GetFragmentShaderNode()->StandardTree());
  // A rebuild from the tree that was handed out still yields the shared text.
  sharing->Changed();
  EXPECT_EQ(code(sharing->GetFSShaderSource()), fragment);

  // A user function is written into its material's tree only.
  TVantrelDefaultMaterialSource* custom = NewSource("C");
  prepare(custom);
  TStringList lines;
  lines.Add("  // only in C");
  // A surface function changes only this source's text; the plain source prepared afterwards still
  // gets the shared text.
  custom->SetSurfaceShader(&lines);
  EXPECT_NE(code(custom->DefaultMaterial()->GetFSShaderSource()).find("// only in C"), std::string::npos);
  TVantrelDefaultMaterialSource* plain = NewSource("D");
  prepare(plain);
  EXPECT_EQ(code(plain->DefaultMaterial()->GetFSShaderSource()), fragment);
}

TEST_F(DefaultSourceGL, AFailingAddBitmapStillDeclaresTheEntriesBeforeIt) {
  TVantrelDefaultMaterialSource* source = NewSource();
  // Sixteen entries are added inside one batched call.
  source->DefaultMaterial()->Batched([&] {
    for (int i = 0; i < 16; ++i)
      source->AddBitmap("T" + std::to_string(i), TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                        TVantrelTextureDataType::dtUnsignedByte, false, false, false, TContextShaderKind::PixelShader,
                        TVantrelTextureKind::Texture2D);
  });
  // The seventeenth raises an Exception, yet all sixteen earlier entries stay in the list and T15
  // is still declared in the text.
  EXPECT_THROW(source->AddBitmap("T16", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                                 TVantrelTextureDataType::dtUnsignedByte, false, false, false,
                                 TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D),
               Exception);
  EXPECT_EQ(source->DefaultMaterial()->GetTextures()->Count(), 16);
  const auto& code = source->DefaultMaterial()->GetFSShaderSource().Code;
  const std::string text(code.begin(), code.end());
  EXPECT_NE(text.find("uniform sampler2D _T15;"), std::string::npos);
}

// ---- behaviours ----

TEST_F(DefaultSourceGL, AttachingRunsTheCreateHooksPerStageThenOnAttachedOnce) {
  TVantrelDefaultMaterialSource* source = NewSource();
  TRecordingBehaviour* behaviour = NewBehaviour("Beh");
  source->AttachMaterialBehaviour(behaviour);
  // A second attach of the same behaviour adds no second item.
  source->AttachMaterialBehaviour(behaviour);
  ASSERT_EQ(source->GetBehaviours()->Count(), 1);
  // The item's display name joins the source's name and the behaviour's name with an underscore.
  EXPECT_EQ(source->GetBehaviours()->GetItem(0)->GetDisplayName(), "Src_Beh");
  // The order is: create hooks for vertex then pixel, one attached event, then an update hook per
  // stage.
  EXPECT_EQ(Log, (std::vector<std::string>{"Beh.createV", "Beh.createP", "attached", "updateV", "updateP"}));

  // Replacing A by B: A's remove hooks, A detached, then B's create hooks and B attached.
  TRecordingBehaviour* other = NewBehaviour("Other");
  Log.clear();
  // Replacing the behaviour on an existing item runs the old one's remove hooks and its detach
  // before the new one's create hooks.
  source->GetBehaviours()->GetItem(0)->SetBehaviour(other);
  EXPECT_EQ(Log, (std::vector<std::string>{"Beh.removeV", "Beh.removeP", "detached", "Other.createV",
                                           "Other.createP", "attached", "updateV", "updateP"}));
  Log.clear();
  // Setting nullptr removes and detaches; no update hooks follow.
  source->GetBehaviours()->GetItem(0)->SetBehaviour(nullptr);
  EXPECT_EQ(Log, (std::vector<std::string>{"Other.removeV", "Other.removeP", "detached"}));
}

TEST_F(DefaultSourceGL, TheBlockRegistersAfterShaderDataAndTheFirstApplyInitialisesOnce) {
  TVantrelDefaultMaterialSource* source = NewSource();
  TRecordingBehaviour* behaviour = NewBehaviour("Beh");
  TRecordingBehaviour* blockless = NewBehaviour("None");
  blockless->HasBlock = false;
  blockless->AddsNodes = false;
  source->AttachMaterialBehaviour(behaviour);
  source->AttachMaterialBehaviour(blockless);
  Frame(source);
  Frame(source);
  TVantrelDefaultMaterial* material = source->DefaultMaterial();
  TShaderProgram* program = TVantrelContext::GetProgram(material->VertexShader(), material->PixelShader());
  ASSERT_NE(program, nullptr);
  // ShaderData takes block index 0 and the behaviour's block index 1. The blockless behaviour
  // registers none, so the program has two blocks in all.
  EXPECT_EQ(program->IndexOfUniformBuffer("ShaderData"), 0);
  EXPECT_EQ(program->IndexOfUniformBuffer("BehData"), 1);
  EXPECT_EQ(program->UniformBufferCount(), 2);
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "initialize"), 2);
  EXPECT_TRUE(behaviour->GetInitialized());
  EXPECT_EQ(behaviour->Applies, 2);
  // An item whose behaviour registered no block holds no block memory.
  EXPECT_EQ(source->GetBehaviours()->GetItem(1)->GetUBO(), nullptr);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(DefaultSourceGL, AFreedBehaviourIsForgottenWhateverItsOwner) {
  TVantrelDefaultMaterialSource* source = NewSource();
  TRecordingBehaviour* owned = NewBehaviour("Owned");
  auto elsewhere = MakeOwned<TComponent>(nullptr);
  TRecordingBehaviour* foreign = NewBehaviour("Foreign", elsewhere.get());
  foreign->AddsNodes = false;
  foreign->HasBlock = false;
  source->AttachMaterialBehaviour(owned);
  source->AttachMaterialBehaviour(foreign);
  Frame(source);
  // One behaviour is freed directly, the other through its own owner. Both items stay in the list
  // with no behaviour, and the next frame still draws.
  FreeAndNil(owned);
  elsewhere.reset();
  EXPECT_EQ(source->GetBehaviours()->GetItem(0)->GetBehaviour(), nullptr);
  EXPECT_EQ(source->GetBehaviours()->GetItem(1)->GetBehaviour(), nullptr);
  Frame(source);
}

TEST_F(DefaultSourceGL, DetachingRemovesTheNodesAndTheBlockBeforeFreeingIt) {
  TVantrelDefaultMaterialSource* source = NewSource();
  TRecordingBehaviour* behaviour = NewBehaviour("Beh");
  source->AttachMaterialBehaviour(behaviour);
  Frame(source);
  Log.clear();
  // Detaching removes the item and fires the detached event.
  source->DetachMaterialBehaviour(behaviour);
  EXPECT_EQ(source->GetBehaviours()->Count(), 0);
  EXPECT_NE(std::find(Log.begin(), Log.end(), "detached"), Log.end());
  // After three more frames, neither the fragment text nor the program still has BehData.
  for (int i = 0; i < 3; ++i)
    Frame(source);
  const auto& code = source->DefaultMaterial()->GetFSShaderSource().Code;
  EXPECT_EQ(std::string(code.begin(), code.end()).find("BehData"), std::string::npos);
  TVantrelDefaultMaterial* material = source->DefaultMaterial();
  TShaderProgram* program = TVantrelContext::GetProgram(material->VertexShader(), material->PixelShader());
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->IndexOfUniformBuffer("BehData"), -1);
}

TEST_F(DefaultSourceGL, AProgramThatSurvivesARebuildPushesTheNewBlock) {
  TVantrelDefaultMaterialSource* source = NewSource();
  TRecordingBehaviour* behaviour = NewBehaviour("Beh");
  source->AttachMaterialBehaviour(behaviour);
  TVantrelDefaultMaterial* material = source->DefaultMaterial();
  // Lighting is on before the first frame, so the second set below keeps the same value and
  // therefore the same text.
  material->SetUseLighting(true);
  Frame(source);
  TShaderProgram* program = TVantrelContext::GetProgram(material->VertexShader(), material->PixelShader());
  ASSERT_NE(program, nullptr);
  const void* firstBlock = source->GetBehaviours()->GetItem(0)->GetUBO();
  // No scene is open, so the rebuild keeps the program; the text is the same, so the shaders and
  // the program come back unchanged while the item takes a new block.
  material->SetUseLighting(true);
  const float tint[4] = {0.25f, 0.5f, 0.75f, 1};
  std::memcpy(behaviour->Tint, tint, sizeof(tint));
  // Two applies follow the rebuild. The test then checks that the program's BehData entry points
  // at the new block and that the GL buffer holds the new tint.
  material->Apply(FContext.get());
  material->Apply(FContext.get());
  ASSERT_EQ(TVantrelContext::GetProgram(material->VertexShader(), material->PixelShader()), program);
  const void* block = source->GetBehaviours()->GetItem(0)->GetUBO();
  EXPECT_NE(block, firstBlock);
  PUniformBufferStruct entry = program->GetUniformBufferByName("BehData");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Data, block);
  GLint buffer = 0;
  // The test reads the buffer bound at the binding point whose number equals the block's index in
  // the program.
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, program->IndexOfUniformBuffer("BehData"), &buffer);
  ASSERT_NE(buffer, 0);
  float bytes[4] = {};
  glBindBuffer(GL_UNIFORM_BUFFER, buffer);
  glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(bytes), bytes);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  EXPECT_EQ(std::memcmp(bytes, tint, sizeof(tint)), 0);
  material->Reset(FContext.get());
}

TEST_F(DefaultSourceGL, AFreedSourceTakesItsProgramAlong) {
  TVantrelDefaultMaterialSource* source = NewSource();
  Frame(source);
  TVantrelDefaultMaterial* material = source->DefaultMaterial();
  TShaderProgram* program = TVantrelContext::GetProgram(material->VertexShader(), material->PixelShader());
  ASSERT_NE(program, nullptr);
  // The GL program name is kept so the test can check it was deleted once the source is gone.
  const GLuint name = static_cast<TOpenGLShaderProgram*>(program)->Prog();
  // In use, as after an apply with no draw or scene end behind it.
  program->Use();
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  ASSERT_EQ(static_cast<GLuint>(current), name);
  // Freeing the source must lower the program count by exactly one.
  const int programs = TVantrelContext::ProgramCount();
  FreeAndNil(source);
  EXPECT_EQ(TVantrelContext::ProgramCount(), programs - 1);
  // The program in use is unbound before it is deleted, so the driver lets it go now instead of
  // keeping it until the next program is used.
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(glIsProgram(name), GL_FALSE);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DefaultSourceGL, BehavioursHaveDistinctBracedUpperCaseIdentities) {
  TRecordingBehaviour* a = NewBehaviour("A");
  TRecordingBehaviour* b = NewBehaviour("B");
  // Unique IDs and reference IDs both differ between behaviours. Each unique ID has 38 characters,
  // braces at both ends, a dash at index 9, and no lower-case letters.
  EXPECT_NE(a->GetUniqueID(), b->GetUniqueID());
  EXPECT_NE(a->GetReferenceID(), b->GetReferenceID());
  for (const std::string& id : {a->GetUniqueID(), b->GetUniqueID()}) {
    ASSERT_EQ(id.size(), 38u);
    EXPECT_EQ(id.front(), '{');
    EXPECT_EQ(id[9], '-');
    EXPECT_EQ(id.back(), '}');
    EXPECT_EQ(id, UpperCase(id));
  }
}

// ---- design time ----

TEST_F(DefaultSourceGL, ADesignTimeCompileErrorOpensTheLogOnceUntilTheNextChange) {
  // The recorder captures every request to open the log form.
  vtest::TLoggingFormRecorder recorder;
  TVantrelDefaultMaterialSource* source = NewSource("Mat1");
  source->SetDesigning(true);
  TStringList broken;
  broken.Add("void SurfaceShader(inout TLocals DATA){");
  broken.Add("  this is not glsl;");
  broken.Add("}");
  source->SetSurfaceShader(&broken);
  // Two frames with a broken surface function open the log only once. Its title names the source
  // and its class, it asks to reuse the form, and the material's build-error flag is set.
  Frame(source);
  Frame(source);
  ASSERT_EQ(recorder.Calls().size(), 1u);
  EXPECT_EQ(recorder.Calls()[0].Title, "Mat1 (TVantrelDefaultMaterialSource) - failed to compile shader ...");
  EXPECT_FALSE(recorder.Calls()[0].Message.empty());
  EXPECT_TRUE(recorder.Calls()[0].Reuse);
  EXPECT_TRUE(source->DefaultMaterial()->GetErrorOnBuildingShader());
  // Clearing the name and calling UpdateShaderProgram count as the next change, so the following
  // frame opens the log again with ? in place of the name.
  source->SetName("");
  source->DefaultMaterial()->UpdateShaderProgram();
  Frame(source);
  ASSERT_EQ(recorder.Calls().size(), 2u);
  EXPECT_EQ(recorder.Calls()[1].Title, "? (TVantrelDefaultMaterialSource) - failed to compile shader ...");
}

// The message holds the compiler's first error, its line counted in the user's own function.
TEST_F(DefaultSourceGL, ARunTimeCompileErrorPropagatesAndAFixedTextDrawsAgain) {
  TVantrelDefaultMaterialSource* source = NewSource();
  TStringList lines;
  lines.Add("void VertexShader(inout TLocals DATA){");
  lines.Add("  DATA.Position = undefinedName;");
  lines.Add("}");
  source->SetVertexShader(&lines);
  auto expectMessage = [&](const std::string& AExpected) {
    try {
      Frame(source);
      ADD_FAILURE() << "no error";
    } catch (const EContext3DException& E) {
      EXPECT_NE(E.Message().find(AExpected), std::string::npos) << E.Message();
    }
  };
  expectMessage("the vertex shader does not compile: vertex function line 2: error: ");
  lines.Clear();
  lines.Add("void VertexShader(inout TLocals DATA){");
  lines.Add("}");
  source->SetVertexShader(&lines);
  lines.Clear();
  lines.Add("void SurfaceShader(inout TLocals DATA){");
  lines.Add("  // a comment");
  lines.Add("  this is not glsl;");
  lines.Add("}");
  source->SetSurfaceShader(&lines);
  expectMessage("the pixel shader does not compile: surface function line 3: error: ");
  EXPECT_EQ(TVantrelContext::GetCurrentProgram(), nullptr);
  lines.Clear();
  lines.Add("void SurfaceShader(inout TLocals DATA){");
  lines.Add("}");
  // A valid surface function draws again, and the program for both stages exists.
  source->SetSurfaceShader(&lines);
  Frame(source);
  TVantrelDefaultMaterial* material = source->DefaultMaterial();
  EXPECT_NE(TVantrelContext::GetProgram(material->VertexShader(), material->PixelShader()), nullptr);
}

} // namespace defaultsourcetest
