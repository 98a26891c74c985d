// The default material and its source: define switching, clamps, the texture pool it keeps with
// the source's bitmap pool, the behaviours, rebuild batching and the apply steps that fill its
// uniform block.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "context/Vantrel.Context.GLES.Windows.h"
#include "materials/Vantrel.Material.Default.GLSL.h"
#include "materials/Vantrel.Material.Default.h"
#include "rtl/stopwatch.h"
#include "rtl/sysutils.h"
#include "support/gl_fixture.h"
#include "ui/texture.h"

namespace defaultmaterialtest {

using namespace vantrel;

// Counts the material's change notifications.
class TChangeCounter : public TObject {
public:
  int Count = 0;
  void Changed(TObject*) { ++Count; }
};

// Fixture for material tests. Every source comes from NewSource, which keeps ownership in Sources
// so that TearDown can free all of them before the base fixture tears down.
class DefaultMaterialGL : public vtest::ContextGLTest {
protected:
  void SetUp() override {
    ContextGLTest::SetUp();
    KeepProgramsForTheSuite();
  }
  void TearDown() override {
    // Freeing the sources first destroys each source and its material while the base fixture's
    // state still exists. Swapping these two lines would free them only after that teardown has
    // run.
    Sources.clear();
    ContextGLTest::TearDown();
  }

  // Creates a source with no owner, names it, and moves the owning pointer into Sources. The raw
  // pointer returned stays valid until TearDown clears the vector.
  TVantrelDefaultMaterialSource* NewSource(const std::string& AName = "Src") {
    auto source = MakeOwned<TVantrelDefaultMaterialSource>(nullptr);
    source->SetName(AName);
    Sources.push_back(std::move(source));
    return Sources.back().get();
  }

  static bool Defined(const TVantrelNodeBuilder* ABuilder, const std::string& AName) {
    return ABuilder->Defined(AName);
  }

  // Owns every source made by NewSource, in creation order.
  std::vector<TOwned<TVantrelDefaultMaterialSource>> Sources;
};

// A fresh material has both builders defining CLIPPINGPLANE and BLINNPHONG but not PHONG. Its
// program flag is already set, its vertex text is already generated and its texture list is empty.
TEST_F(DefaultMaterialGL, NewMaterialDefinesClippingAndBlinnPhongAndAwaitsRegistration) {
  TVantrelDefaultMaterial* material = NewSource()->DefaultMaterial();
  for (TVantrelNodeBuilder* builder :
       {static_cast<TVantrelNodeBuilder*>(material->GetVertexShaderNode()),
        static_cast<TVantrelNodeBuilder*>(material->GetFragmentShaderNode())}) {
    EXPECT_TRUE(builder->Defined("CLIPPINGPLANE"));
    EXPECT_TRUE(builder->Defined("BLINNPHONG"));
    EXPECT_FALSE(builder->Defined("PHONG"));
  }
  EXPECT_TRUE(material->GetUpdateShaderProgramFlag());
  // The shader identity is expected to be exactly 16 characters long.
  EXPECT_EQ(material->GetShaderIdentity().size(), 16u);
  EXPECT_FALSE(material->GetVSShaderSource().Code.empty());
  EXPECT_EQ(material->GetTextures()->Count(), 0);
}

// Every builder starts from the one table the context prepared, in its order, and keeps its own
// defines to itself.
TEST_F(DefaultMaterialGL, BuildersCopyTheContextsDefineTable) {
  // ShaderDefines hands back the same table on every call, and the ASSERT on the next line checks
  // this before the test relies on it.
  const TContextShaderDefinesPtr context = TVantrelContext::ShaderDefines();
  ASSERT_EQ(TVantrelContext::ShaderDefines(), context);
  std::vector<std::string> expected;
  // The context's define names, in table order, are the prefix that every builder's own list must
  // start with.
  for (const auto& pair : context->Defines())
    expected.push_back(pair.Key);
  TVantrelDefaultMaterial* first = NewSource("A")->DefaultMaterial();
  TVantrelDefaultMaterial* second = NewSource("B")->DefaultMaterial();
  // The define is added to one builder only, so that the last two checks can prove it reached
  // neither the other material nor the shared context table.
  first->GetFragmentShaderNode()->AddDefine("ONLY_HERE");
  for (TVantrelGLSLNodeBuilder* builder :
       {static_cast<TVantrelGLSLNodeBuilder*>(first->GetVertexShaderNode()),
        static_cast<TVantrelGLSLNodeBuilder*>(first->GetFragmentShaderNode()),
        static_cast<TVantrelGLSLNodeBuilder*>(second->GetVertexShaderNode()),
        static_cast<TVantrelGLSLNodeBuilder*>(second->GetFragmentShaderNode())}) {
    EXPECT_EQ(builder->Context(), context.get());
    std::vector<std::string> names;
    for (const auto& pair : builder->Defines())
      names.push_back(pair.Key);
    // Each builder must hold more defines than the context table, since it adds its own such as
    // CLIPPINGPLANE. std::equal then checks that the context's names form the leading part of the
    // builder's list in the same order.
    ASSERT_GT(names.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), names.begin()));
  }
  EXPECT_FALSE(second->GetFragmentShaderNode()->Defined("ONLY_HERE"));
  EXPECT_FALSE(context->Defines().ContainsKey("ONLY_HERE"));
}

// One row per switch: the setter, the getter, the defines it adds to both builders or to the
// fragment builder only.
struct TSwitchRow {
  const char* Name;
  // Called as (material->*row.Set)(value), so one loop can drive every switch through the same
  // code.
  void (TVantrelDefaultMaterial::*Set)(bool);
  bool (TVantrelDefaultMaterial::*Get)() const;
  // Names expected in both the vertex and the fragment builder once the switch is on.
  std::vector<std::string> Both;
  // Names expected in the fragment builder only; the loop checks that the vertex builder lacks
  // them.
  std::vector<std::string> FragmentOnly;
  bool SetsProgramFlagOnly;
};

TEST_F(DefaultMaterialGL, EverySwitchAddsAndRemovesItsDefinesAndReadsThemBack) {
  using M = TVantrelDefaultMaterial;
  const std::vector<TSwitchRow> rows = {
      {"UseLighting", &M::SetUseLighting, &M::GetUseLighting, {"LIGHTING"}, {}, true},
      {"UseSpecular", &M::SetUseSpecular, &M::GetUseSpecular, {"USE_SPECULAR"}, {}, true},
      {"UseTexturing", &M::SetUseTexturing, &M::GetUseTexturing, {"USE_TEXTURE"}, {}, false},
      {"UseTexture0", &M::SetUseTexture0, &M::GetUseTexture0, {"USE_TEXTURE"}, {"USE_TEXTURE0"}, false},
      {"UseDisplacementMapping",
       &M::SetUseDisplacementMapping,
       &M::GetUseDisplacementMapping,
       {"USE_TEXTURE", "DISPLACEMENT"},
       {},
       false},
      {"UseNormalMapping",
       &M::SetUseNormalMapping,
       &M::GetUseNormalMapping,
       {"USE_TEXTURE", "NORMALMAP", "BUMP"},
       {},
       false},
      {"UseSpecularMapping",
       &M::SetUseSpecularMapping,
       &M::GetUseSpecularMapping,
       {"USE_TEXTURE", "SPECULARMAP"},
       {},
       false},
      {"UseEmissiveTexture",
       &M::SetUseEmissiveTexture,
       &M::GetUseEmissiveTexture,
       {"USE_TEXTURE", "EMISSIVEMAP"},
       {},
       false},
      {"UseDepthMap", &M::SetUseDepthMap, &M::GetUseDepthMap, {"USE_TEXTURE", "DEPTH"}, {}, false},
      {"UseParallaxOcclusion", &M::SetUseParallaxOcclusion, &M::GetUseParallaxOcclusion, {"POM"}, {}, false},
      {"UsePBRAlbedoTexture",
       &M::SetUsePBRAlbedoTexture,
       &M::GetUsePBRAlbedoTexture,
       {},
       {"PBR_TEX_ALBEDO"},
       false},
      {"UsePBRMetallicTexture",
       &M::SetUsePBRMetallicTexture,
       &M::GetUsePBRMetallicTexture,
       {},
       {"PBR_TEX_METALLIC"},
       false},
      {"UsePBRRoughnessTexture",
       &M::SetUsePBRRoughnessTexture,
       &M::GetUsePBRRoughnessTexture,
       {},
       {"PBR_TEX_ROUGHNESS"},
       false},
      {"UsePBRAOTexture", &M::SetUsePBRAOTexture, &M::GetUsePBRAOTexture, {}, {"PBR_TEX_AO"}, false},
      {"UsePBREmissiveTexture",
       &M::SetUsePBREmissiveTexture,
       &M::GetUsePBREmissiveTexture,
       {},
       {"PBR_TEX_EMISSIVE"},
       false},
      {"UsePBRSpecularTexture",
       &M::SetUsePBRSpecularTexture,
       &M::GetUsePBRSpecularTexture,
       {},
       {"SpecularMapTexture"},
       false},
      {"UseVertexColor", &M::SetUseVertexColor, &M::GetUseVertexColor, {"USE_VERTEXCOLOR"}, {}, false},
      {"UseColorClipping", &M::SetUseColorClipping, &M::GetUseColorClipping, {}, {"USE_COLORCLIP"}, false},
      {"UseAlphaCutoff", &M::SetUseAlphaCutoff, &M::GetUseAlphaCutoff, {}, {"USE_ALPHACUTOFF"}, false},
  };
  for (const TSwitchRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each row gets a fresh source, so defines left over from an earlier row cannot make a later
    // check pass.
    TVantrelDefaultMaterial* material = NewSource()->DefaultMaterial();
    TVantrelNodeBuilder* vertex = material->GetVertexShaderNode();
    TVantrelNodeBuilder* fragment = material->GetFragmentShaderNode();
    EXPECT_FALSE((material->*row.Get)());
    (material->*row.Set)(true);
    EXPECT_TRUE((material->*row.Get)());
    // Turning any switch on leaves the update-program flag set.
    EXPECT_TRUE(material->GetUpdateShaderProgramFlag());
    for (const std::string& name : row.Both) {
      EXPECT_TRUE(vertex->Defined(name)) << name;
      EXPECT_TRUE(fragment->Defined(name)) << name;
    }
    for (const std::string& name : row.FragmentOnly) {
      EXPECT_FALSE(vertex->Defined(name)) << name;
      EXPECT_TRUE(fragment->Defined(name)) << name;
    }
    (material->*row.Set)(false);
    EXPECT_FALSE((material->*row.Get)());
    // Switching off leaves texturing on: only the switch's own names go.
    for (const std::string& name : row.Both)
      if (name != "USE_TEXTURE" || std::string(row.Name) == "UseTexturing") {
        // USE_TEXTURE is checked only for the UseTexturing row. Switching off a map switch such as
        // UseTexture0 leaves texturing on, so that define stays.
        EXPECT_FALSE(fragment->Defined(name)) << name;
      }
    // Every fragment-only name must be gone once the switch is off, with no exceptions.
    for (const std::string& name : row.FragmentOnly)
      EXPECT_FALSE(fragment->Defined(name)) << name;
  }
}

// The map switches read as texture 0 does: texturing in both builders, the map's name in the
// fragment builder; the vertex builder's copy of the name is not consulted.
TEST_F(DefaultMaterialGL, MapSwitchesReadTheirNameFromTheFragmentBuilder) {
  using M = TVantrelDefaultMaterial;
  // Each row pairs a map's define name with the getter that reports it.
  const std::vector<std::pair<const char*, bool (M::*)() const>> rows = {
      {"DISPLACEMENT", &M::GetUseDisplacementMapping},
      {"NORMALMAP", &M::GetUseNormalMapping},
      {"SPECULARMAP", &M::GetUseSpecularMapping},
      {"EMISSIVEMAP", &M::GetUseEmissiveTexture},
      {"DEPTH", &M::GetUseDepthMap},
  };
  for (const auto& [name, get] : rows) {
    SCOPED_TRACE(name);
    TVantrelDefaultMaterial* material = NewSource()->DefaultMaterial();
    // Texturing goes on first because each getter needs USE_TEXTURE as well as the map's own name.
    material->SetUseTexturing(true);
    // Adding the name straight to the fragment builder, without calling the setter, is enough for
    // the getter to read true.
    material->GetFragmentShaderNode()->AddDefine(name);
    EXPECT_TRUE((material->*get)());
    material->GetFragmentShaderNode()->RemoveDefine(name);
    // With the name only in the vertex builder the getter reads false, which shows the getter
    // consults the fragment builder alone.
    material->GetVertexShaderNode()->AddDefine(name);
    EXPECT_FALSE((material->*get)());
  }
}

TEST_F(DefaultMaterialGL, CompoundSwitchesFollowTheirExclusionsAndOrder) {
  TVantrelDefaultMaterial* material = NewSource()->DefaultMaterial();
  TVantrelNodeBuilder* vertex = material->GetVertexShaderNode();
  TVantrelNodeBuilder* fragment = material->GetFragmentShaderNode();

  // Normal mapping without texturing turns texturing on; texturing off then leaves the normal
  // map's own names, and the switch reads off.
  material->SetUseNormalMapping(true);
  // Normal mapping on its own adds USE_TEXTURE, NORMALMAP and BUMP to the vertex builder.
  EXPECT_TRUE(vertex->Defined("USE_TEXTURE") && vertex->Defined("NORMALMAP") && vertex->Defined("BUMP"));
  material->SetUseTexture0(true);
  // Turning texturing off removes USE_TEXTURE and USE_TEXTURE0 but keeps NORMALMAP and BUMP. The
  // normal-mapping getter then reads false because USE_TEXTURE is gone.
  material->SetUseTexturing(false);
  EXPECT_FALSE(fragment->Defined("USE_TEXTURE") || fragment->Defined("USE_TEXTURE0"));
  EXPECT_TRUE(fragment->Defined("NORMALMAP") && fragment->Defined("BUMP"));
  EXPECT_FALSE(material->GetUseNormalMapping());

  // The environment excludes reflections and refractions, and the other way round.
  material->SetReflections(true);
  material->SetRefractions(true);
  EXPECT_TRUE(fragment->Defined("REFLECTION") && fragment->Defined("REFRACTION"));
  // Turning the environment on clears both reflection and refraction, their flags and their
  // defines, and adds ENVIRONMENT to both builders.
  material->SetEnvironment(true);
  EXPECT_FALSE(material->GetReflections() || material->GetRefractions());
  EXPECT_FALSE(fragment->Defined("REFLECTION") || fragment->Defined("REFRACTION"));
  EXPECT_TRUE(vertex->Defined("ENVIRONMENT") && fragment->Defined("ENVIRONMENT"));
  // Turning reflections back on switches the environment off again.
  material->SetReflections(true);
  EXPECT_FALSE(material->GetEnvironment());
  EXPECT_FALSE(fragment->Defined("ENVIRONMENT"));

  // One tone-mapping define at a time.
  material->SetTonemapping(TVantrelTonemapping::tmExposure);
  // The second call replaces the first: counting the defines that begin with TONEMAP_ gives
  // exactly 1.
  material->SetTonemapping(TVantrelTonemapping::tmFilmic);
  int tonemaps = 0;
  for (const auto& pair : fragment->Defines())
    tonemaps += pair.Key.starts_with("TONEMAP_") ? 1 : 0;
  EXPECT_EQ(tonemaps, 1);
  EXPECT_TRUE(fragment->Defined("TONEMAP_FILMIC"));
  // tmNone leaves no define with the TONEMAP_ prefix.
  material->SetTonemapping(TVantrelTonemapping::tmNone);
  for (const auto& pair : fragment->Defines())
    EXPECT_FALSE(pair.Key.starts_with("TONEMAP_")) << pair.Key;

  // The method alone adds nothing; shadows then take it.
  material->SetShadowMethod(TVantrelShadowMethod::VarianceShadowMapping);
  EXPECT_FALSE(fragment->Defined("VARIANCESHADOWMAPPING") || fragment->Defined("SHADOW"));
  material->SetShadows(true);
  // Turning shadows on adds SHADOW and the chosen method's define. SHADOWMAPPING is a separate key
  // and must stay absent.
  EXPECT_TRUE(vertex->Defined("SHADOW") && vertex->Defined("VARIANCESHADOWMAPPING"));
  EXPECT_FALSE(vertex->Defined("SHADOWMAPPING"));
  // Changing the method while shadows are on swaps one method define for the other.
  material->SetShadowMethod(TVantrelShadowMethod::ShadowMapping);
  EXPECT_TRUE(fragment->Defined("SHADOWMAPPING") && !fragment->Defined("VARIANCESHADOWMAPPING"));
  // Turning shadows off removes SHADOW together with the method's define.
  material->SetShadows(false);
  EXPECT_FALSE(fragment->Defined("SHADOW") || fragment->Defined("SHADOWMAPPING"));

  // The shading model picks its define when the texts are built.
  material->SetShadingModel(TVantrelShadingModel::smPhong);
  // Each shading model replaces the previous one's define, checked here in the fragment builder
  // and below in the vertex builder.
  EXPECT_TRUE(fragment->Defined("PHONG") && !fragment->Defined("BLINNPHONG"));
  material->SetShadingModel(TVantrelShadingModel::smPBR);
  EXPECT_TRUE(vertex->Defined("PBR") && !vertex->Defined("PHONG"));
}

// Out-of-range values are stored clamped, with no error. Traced: shading intensity 12 becomes 10,
// parallax levels 2 become 4, shininess 200 becomes 100, metallic bias -1 becomes 0, normal
// intensity 11 becomes 10, and exposure -3 becomes 0.
TEST_F(DefaultMaterialGL, StoredValuesAreClampedSilently) {
  TVantrelDefaultMaterial* material = NewSource()->DefaultMaterial();
  material->SetShadingIntensity(12);
  material->SetParallaxLevels(2);
  material->SetShininess(200);
  material->SetMetallicBias(-1);
  material->SetNormalIntensity(11);
  material->SetTonemappingExposure(-3);
  EXPECT_EQ(material->GetShadingIntensity(), 10);
  EXPECT_EQ(material->GetParallaxLevels(), 4);
  EXPECT_EQ(material->GetShininess(), 100);
  EXPECT_EQ(material->GetMetallicBias(), 0);
  EXPECT_EQ(material->GetNormalIntensity(), 10);
  EXPECT_EQ(material->GetTonemappingExposure(), 0);
  // Parallax levels are clamped at both ends: the 2 above rose to 4, and 1000 here falls to 256.
  material->SetParallaxLevels(1000);
  EXPECT_EQ(material->GetParallaxLevels(), 256);
}

} // namespace defaultmaterialtest
