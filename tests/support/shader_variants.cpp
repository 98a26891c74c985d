/*
 * Builds a table of shader variant rows, compiles them and sets up geometry to draw them. Each row
 * is a name, defines for both stages, defines for the fragment stage only, and an optional Extra
 * edit of the builders. MakeRows crosses shading, texturing, vertex colour, normal map and discard
 * axes, drops define sets it has already produced, then appends hand-named, shadow and tone-map
 * rows. MakeVariantBuilders makes a vertex and a fragment node builder and applies a row;
 * ApplyVariant adds the defines and the samplers they read, and RevertVariant takes them off
 * again. CompileAndLink compiles two stage texts and links them, and SetUpVariantQuad feeds a
 * full-screen quad to the bound array buffer.
 */
#include "support/shader_variants.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <stdexcept>

#include "context/Vantrel.Context.GLES.Windows.h"
#include "context/Vantrel.Context.Shader.OpenGL.h"
#include "context/Vantrel.Context.Shader.h"
#include "rtl/exceptions.h"

namespace vtest {

using namespace vantrel;

// Each entry becomes two rows at the end of MakeRows, one plain and one with PBR, so this list
// yields 20 rows.
const std::array<std::string_view, 10> ToneMapDefines = {"TONEMAP_EXPOSURE",
                                                         "TONEMAP_ACES_NARKOWICZ",
                                                         "TONEMAP_ACES_HILL",
                                                         "TONEMAP_ACES_HILL_EXPOSURE_BOOST",
                                                         "TONEMAP_REINHARD",
                                                         "TONEMAP_LUMABASED_REINHARD",
                                                         "TONEMAP_WP_LUMABASED_REINHARD",
                                                         "TONEMAP_ROMBINDAHOUSE",
                                                         "TONEMAP_FILMIC",
                                                         "TONEMAP_UNCHARTED2"};

namespace {

// A uniform the trees do not declare, which a behaviour would add.
class TRawUniformNode : public TVantrelNodeEntity {
public:
  // A node that writes its text verbatim into the uniforms section; the text must carry its own
  // line end, as AddTextureSize's "\r\n" does.
  TRawUniformNode(TVantrelNodeBuilder* ABuilder, std::string AText)
      : TVantrelNodeEntity(ABuilder), FText(std::move(AText)) {}
  void WriteText(std::string& AOut) const override { AOut += FText; }

private:
  std::string FText;
};

// The reference handed to AddNew for the test uniform block; both stages use the same value.
constexpr uintptr_t TestBlockReference = 0x7E57B10C;

void AddTestBlock(TShaderVariantBuilders& ABuilders) {
  auto addBlock = [](TVantrelNodeBuilder& ABuilder, std::string_view AUse) {
    auto* block = ABuilder.Globals()->Uniforms()->AddNew<TVantrelGLSLUBO>(TestBlockReference);
    block->SetId("TestBlock");
    block->AddDeclaration("_TestTint", TVantrelShaderNodeVariableType::stVec4);
    auto* user = ABuilder.Globals()->Functions()->FindNode<TVantrelUserFunctionNode>("", false);
    user->SourceCode().SetStrings(1, AUse);
  };
  // The vertex stage scales the vertex colour by the tint and the fragment stage scales the base
  // colour by it.
  addBlock(*ABuilders.Vertex, "  DATA.Color0 *= _TestTint;");
  addBlock(*ABuilders.Fragment, "  DATA.BaseColor *= _TestTint;");
}

// Only the fragment stage gets the raw declaration; the PointSpriteAtlas row uses this as its
// Extra.
void AddTextureSize(TShaderVariantBuilders& ABuilders) {
  ABuilders.Fragment->Globals()->Uniforms()->Add(
      std::make_unique<TRawUniformNode>(ABuilders.Fragment.get(), "uniform vec2 _TextureSize;\r\n"));
}

// ABase is taken by value, so the caller's vector stays as it was and a new vector with AMore
// appended is returned.
std::vector<std::string> With(std::vector<std::string> ABase, std::initializer_list<const char*> AMore) {
  ABase.insert(ABase.end(), AMore.begin(), AMore.end());
  return ABase;
}

// The defines the physically based and parallax material variants add to their builders.
const std::vector<std::string> POMMaterial = {"LIGHTING",  "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT",
                                              "NORMALMAP", "BUMP",        "POM",          "POM_DISCARD"};
// The same eight defines as POMMaterial with PBR appended.
const std::vector<std::string> PBRMaterial = With(POMMaterial, {"PBR"});
const std::vector<std::string> PBRTexFour = {"PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC",
                                             "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"};

// The axis loops give 4 x 3 x 2 x 2 x 2 = 96 combinations. Deduplication keeps 80 of them: with a
// normal map, texturing "" and "_Tex" both end with USE_TEXTURE in Both. For example,
// Lambert_Tex_NormalMap has the same sorted set as Lambert_NormalMap, which was seen first, so it
// is dropped; that happens 4 times per shading.
std::vector<TShaderVariantRow> MakeRows() {
  struct TAxis {
    std::string Name;
    std::vector<std::string> Both, FragmentOnly;
  };
  const std::vector<TAxis> shading = {{"Unlit", {}, {}},
                                      {"Lambert", {"LIGHTING"}, {}},
                                      {"Phong", {"LIGHTING", "PHONG", "USE_SPECULAR"}, {}},
                                      {"Blinn", {"LIGHTING", "BLINNPHONG", "USE_SPECULAR"}, {}}};
  const std::vector<TAxis> texturing = {
      {"", {}, {}}, {"_Tex", {"USE_TEXTURE"}, {}}, {"_Tex0", {"USE_TEXTURE"}, {"USE_TEXTURE0"}}};
  std::vector<TShaderVariantRow> rows;
  // Keys are sorted copies of both lists, so two rows that list the same defines in a different
  // order count as one.
  std::set<std::pair<std::vector<std::string>, std::vector<std::string>>> seen;
  for (const TAxis& shade : shading)
    for (const TAxis& tex : texturing)
      for (const bool vertexColor : {false, true})
        for (const bool normalMap : {false, true})
          for (const bool discards : {false, true}) {
            // The row starts from the shading's defines and the texturing's fragment-only defines;
            // CLIPPINGPLANE and the texturing's Both defines are appended after it.
            TShaderVariantRow row{shade.Name + tex.Name, shade.Both, tex.FragmentOnly, {}};
            row.Both.push_back("CLIPPINGPLANE");
            row.Both.insert(row.Both.end(), tex.Both.begin(), tex.Both.end());
            if (vertexColor) {
              row.Name += "_VertexColor";
              row.Both.push_back("USE_VERTEXCOLOR");
            }
            if (normalMap) {
              row.Name += "_NormalMap";
              // Texturing may already have added USE_TEXTURE, and this check keeps the normal-map
              // case from listing it twice.
              if (std::find(row.Both.begin(), row.Both.end(), "USE_TEXTURE") == row.Both.end())
                row.Both.push_back("USE_TEXTURE");
              row.Both.push_back("NORMALMAP");
              row.Both.push_back("BUMP");
            }
            if (discards) {
              row.Name += "_Discards";
              row.FragmentOnly.push_back("USE_ALPHACUTOFF");
              row.FragmentOnly.push_back("USE_COLORCLIP");
            }
            std::vector<std::string> both = row.Both, fragment = row.FragmentOnly;
            std::sort(both.begin(), both.end());
            std::sort(fragment.begin(), fragment.end());
            // emplace reports false for a set already present, so the first row in loop order
            // wins.
            if (seen.emplace(both, fragment).second)
              rows.push_back(std::move(row));
          }
  // Hand-named rows go after the generated ones; the fourth field is the Extra edit, set only for
  // PointSpriteAtlas and TestBlock.
  const std::vector<TShaderVariantRow> named = {
      {"StageDefinesOnly", {}, {}, {}},
      {"PhongNormalSpecularMap",
       {"CLIPPINGPLANE", "LIGHTING", "PHONG", "USE_SPECULAR", "USE_TEXTURE", "NORMALMAP", "BUMP",
        "SPECULARMAP"},
       {"USE_TEXTURE0"},
       {}},
      {"Displacement", {"CLIPPINGPLANE", "USE_TEXTURE", "DISPLACEMENT"}, {}, {}},
      {"DisplacementVar", {"CLIPPINGPLANE", "USE_TEXTURE", "DISPLACEMENT", "DISPLACE_VAR"}, {}, {}},
      {"TexCoords",
       {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3"},
       {"USE_TEXTURE0"},
       {}},
      {"Reflection", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "REFLECTION"}, {}, {}},
      {"PointSprite", {"CLIPPINGPLANE", "USE_POINTSPRITE"}, {}, {}},
      {"PointSpriteAtlas",
       {"CLIPPINGPLANE", "USE_POINTSPRITE", "USE_TEXTURE_ATLAS", "USE_TEXTURE"},
       {"USE_TEXTURE0"},
       AddTextureSize},
      {"Deferred", {"CLIPPINGPLANE", "LIGHTING"}, {"DEFERRED"}, {}},
      {"PackedNormalLit", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "PACKED_NORMAL"}, {}, {}},
      {"PackedNormalUnlit", {"CLIPPINGPLANE", "USE_TEXTURE", "PACKED_NORMAL"}, {}, {}},
      {"TestBlock", {"CLIPPINGPLANE", "LIGHTING"}, {}, AddTestBlock},
      {"Refraction", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "REFRACTION"}, {}, {}},
      {"ReflectionRefraction", {"CLIPPINGPLANE", "USE_TEXTURE", "REFLECTION", "REFRACTION"}, {}, {}},
      {"EnvironmentLit", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "ENVIRONMENT"}, {}, {}},
      {"EnvironmentUnlit", {"CLIPPINGPLANE", "USE_TEXTURE", "ENVIRONMENT"}, {}, {}},
      {"EnvironmentPBR", {"CLIPPINGPLANE", "LIGHTING", "PBR", "USE_TEXTURE", "ENVIRONMENT"}, {}, {}},
      {"PBRUnlit", {"CLIPPINGPLANE", "PBR"}, {}, {}},
      {"PBR", {"CLIPPINGPLANE", "LIGHTING", "PBR"}, {}, {}},
      {"PBR_Tex", {"CLIPPINGPLANE", "LIGHTING", "PBR", "USE_TEXTURE"}, {"PBR_TEX"}, {}},
      {"PBR_TexFour", {"CLIPPINGPLANE", "LIGHTING", "PBR", "USE_TEXTURE"}, PBRTexFour, {}},
      {"PBR_TexMetallic",
       {"CLIPPINGPLANE", "LIGHTING", "PBR", "USE_TEXTURE"},
       {"PBR_TEX", "PBR_TEX_METALLIC"},
       {}},
      {"ToneMapUnlit", {"CLIPPINGPLANE"}, {"TONEMAP_EXPOSURE"}, {}},
      {"PBR_TexFour_Tex0",
       {"CLIPPINGPLANE", "LIGHTING", "PBR", "USE_TEXTURE"},
       With(PBRTexFour, {"USE_TEXTURE0"}),
       {}},
      {"PBR_TexFour_Emissive",
       {"CLIPPINGPLANE", "LIGHTING", "PBR", "USE_TEXTURE"},
       With(PBRTexFour, {"PBR_TEX_EMISSIVE"}),
       {}},
      {"PBR_TexFour_SpecularMap",
       {"CLIPPINGPLANE", "LIGHTING", "PBR", "USE_TEXTURE"},
       With(PBRTexFour, {"SpecularMapTexture"}),
       {}},
      // The physically based preset's maps with texturing switched off: no texture coordinates
      // in the fragment, so the maps are not read.
      {"PBR_TexFour_TexturingOff",
       {"CLIPPINGPLANE", "LIGHTING", "PBR"},
       With(PBRTexFour, {"USE_TEXTURE0", "PBR_TEX_EMISSIVE"}),
       {}},
      {"POMMaterial", POMMaterial, {}, {}},
      {"POMMaterialNoDiscard",
       {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM"},
       {},
       {}},
      {"PBRMaterial", PBRMaterial, PBRTexFour, {}},
      {"PBRMaterialWidest",
       With(PBRMaterial, {"SHADOW", "SHADOWMAPPING", "ENVIRONMENT"}),
       With(PBRTexFour, {"TONEMAP_UNCHARTED2"}),
       {}},
  };
  rows.insert(rows.end(), named.begin(), named.end());
  // Four rows, Shadow_SHADOWMAPPING_Lambert through Shadow_VARIANCESHADOWMAPPING_Blinn; the method
  // name is itself a define in Both.
  for (const char* method : {"SHADOWMAPPING", "VARIANCESHADOWMAPPING"})
    for (const bool blinn : {false, true}) {
      TShaderVariantRow row{std::string("Shadow_") + method + (blinn ? "_Blinn" : "_Lambert"),
                            {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "SHADOW", method},
                            {},
                            {}};
      if (blinn)
        row.Both.insert(row.Both.end(), {"BLINNPHONG", "USE_SPECULAR"});
      rows.push_back(std::move(row));
    }
  // For example "ToneMap_TONEMAP_REINHARD_PBR": the tone-map define goes to the fragment stage
  // only, and PBR goes to both.
  for (const std::string_view define : ToneMapDefines)
    for (const bool pbr : {false, true}) {
      TShaderVariantRow row{"ToneMap_" + std::string(define) + (pbr ? "_PBR" : ""),
                            {"CLIPPINGPLANE", "LIGHTING"},
                            {std::string(define)},
                            {}};
      if (pbr)
        row.Both.push_back("PBR");
      rows.push_back(std::move(row));
    }
  return rows;
}

// The samplers a row's features read, per stage: declared when all the rule's defines are set and
// no sampler of that name is declared yet.
struct TSampler {
  // An entry that gives one define leaves the second slot null, and ApplyVariant counts a null
  // slot as met.
  std::array<const char*, 2> Defines;
  const char* Name;
  // Chooses the builder whose defines are tested and whose textures receive the sampler; only
  // DisplacementMapTexture goes to the vertex stage.
  bool Vertex;
  TVantrelTextureKind Kind = TVantrelTextureKind::Texture2D;
};
// Some names appear under two rules. Texture0 comes from USE_TEXTURE0 or from PBR_TEX with
// PBR_TEX_ALBEDO, and ApplyVariant's name check declares it once. For PBR_TexFour_Tex0 the first
// rule adds it and the albedo rule skips it. SpecularMapTexture is read under SPECULARMAP or under
// PBR plus a define of that same name.
const TSampler Samplers[] = {
    {{"USE_TEXTURE0"}, "Texture0", false},
    {{"NORMALMAP"}, "NormalMapTexture", false},
    {{"SPECULARMAP"}, "SpecularMapTexture", false},
    {{"DISPLACEMENT"}, "DisplacementMapTexture", true},
    {{"SHADOW"}, "ShadowMapTexture0", false},
    {{"REFLECTION"}, "ReflectionTexture", false},
    {{"REFRACTION"}, "RefractionTexture", false},
    {{"ENVIRONMENT"}, "EnvironmentTexture", false, TVantrelTextureKind::CubeMap},
    {{"POM"}, "POMTexture", false},
    {{"PBR_TEX", "PBR_TEX_ALBEDO"}, "Texture0", false},
    {{"PBR_TEX", "PBR_TEX_METALLIC"}, "MetalnessTexture", false},
    {{"PBR_TEX", "PBR_TEX_ROUGHNESS"}, "RoughnessTexture", false},
    {{"PBR_TEX", "PBR_TEX_AO"}, "AmbientOcclusionTexture", false},
    {{"PBR_TEX", "PBR_TEX_EMISSIVE"}, "EmissiveTexture", false},
    {{"PBR", "SpecularMapTexture"}, "SpecularMapTexture", false},
};

// Numbered source lines around every "0:N(" the driver's log names.
std::string SourceAround(std::string_view ALog, const std::string& AText) {
  // Splits on '\n' into views of AText; a text ending in '\n' yields an empty last line, which
  // keeps the numbering of the others.
  std::vector<std::string_view> lines;
  for (size_t start = 0; start <= AText.size();) {
    const size_t end = AText.find('\n', start);
    lines.push_back(
        std::string_view(AText).substr(start, (end == std::string::npos ? AText.size() : end) - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  std::string result;
  for (size_t pos = ALog.find("0:"); pos != std::string_view::npos; pos = ALog.find("0:", pos + 2)) {
    int line = 0;
    const auto parsed = std::from_chars(ALog.data() + pos + 2, ALog.data() + ALog.size(), line);
    if (parsed.ec != std::errc() || parsed.ptr == ALog.data() + ALog.size() || *parsed.ptr != '(')
      continue;
    result += "--- around line " + std::to_string(line) + ":\n";
    for (int n = std::max(1, line - 3); n <= std::min<int>(lines.size(), line + 3); ++n)
      result += std::to_string(n) + ": " + std::string(lines[n - 1]) + "\n";
  }
  return result;
}

rtl::TOwned<ui::TContextShader> Compile(GLenum AType, const std::string& AText) {
  const ui::TContextShaderKind kind =
      AType == GL_VERTEX_SHADER ? ui::TContextShaderKind::VertexShader : ui::TContextShaderKind::PixelShader;
  ui::TContextShaderSource source{ui::TContextShaderArch::GLSL, {AText.begin(), AText.end()}, {}};
  // The text becomes the single GLSL source of a shader object named "variant", whose kind follows
  // AType; BuildShader then compiles that stored code and the result is kept as its handle.
  auto shader = rtl::MakeOwned<ui::TContextShader>("variant", kind, std::vector{std::move(source)});
  shader->SetHandle(ShaderProgramClass().BuildShader(AType, shader->Sources()[0].Code, true));
  return shader;
}

// Both fixed builders report this vendor, renderer, version and extension identity from
// ReadContextInfo.
vantrel::TContextShaderDefinesPtr FixedIdentity() {
  return std::make_shared<const vantrel::TContextShaderDefines>("ACME Inc", "Fast GPU", "4.6.0 NVIDIA 537.13",
                                                                "GL_a GL_b ");
}

} // namespace

vantrel::TContextShaderDefinesPtr TFixedVertexShader::ReadContextInfo() {
  return FixedIdentity();
}

vantrel::TContextShaderDefinesPtr TFixedFragmentShader::ReadContextInfo() {
  return FixedIdentity();
}

const std::vector<TShaderVariantRow>& ShaderVariantRows() {
  // Built once, on the first call; C++ makes that initialisation thread safe. The returned
  // reference stays valid until the program ends.
  static const std::vector<TShaderVariantRow> rows = MakeRows();
  return rows;
}

// A linear search that returns the first row with the name and throws invalid_argument when none
// matches.
const TShaderVariantRow& ShaderVariantRow(std::string_view AName) {
  for (const TShaderVariantRow& row : ShaderVariantRows())
    if (row.Name == AName)
      return row;
  throw std::invalid_argument("no shader variant row " + std::string(AName));
}

// Builders are made with no owner. The row's defines and samplers are applied before Extra, so
// Extra sees them already in place.
TShaderVariantBuilders MakeVariantBuilders(const TShaderVariantRow& ARow, bool AFixedIdentity) {
  TShaderVariantBuilders builders;
  if (AFixedIdentity) {
    builders.Vertex = rtl::MakeOwned<TFixedVertexShader>(nullptr);
    builders.Fragment = rtl::MakeOwned<TFixedFragmentShader>(nullptr);
  } else {
    builders.Vertex = rtl::MakeOwned<TVantrelGLSLVertexShader>(nullptr);
    builders.Fragment = rtl::MakeOwned<TVantrelGLSLFragmentShader>(nullptr);
  }
  ApplyVariant(builders, ARow);
  if (ARow.Extra)
    ARow.Extra(builders);
  return builders;
}

void ApplyVariant(TShaderVariantBuilders& ABuilders, const TShaderVariantRow& ARow) {
  // Defines go in before the samplers, because each sampler rule tests builder.Defined;
  // FragmentOnly defines reach only the fragment builder's rules.
  for (const std::string& define : ARow.Both) {
    ABuilders.Vertex->AddDefine(define);
    ABuilders.Fragment->AddDefine(define);
  }
  for (const std::string& define : ARow.FragmentOnly)
    ABuilders.Fragment->AddDefine(define);
  for (const TSampler& sampler : Samplers) {
    TVantrelNodeBuilder& builder =
        sampler.Vertex ? static_cast<TVantrelNodeBuilder&>(*ABuilders.Vertex) : *ABuilders.Fragment;
    if (!std::all_of(sampler.Defines.begin(), sampler.Defines.end(),
                     [&](const char* ADefine) { return !ADefine || builder.Defined(ADefine); }))
      continue;
    TVantrelCompositeNode& textures = *builder.Globals()->Uniforms()->Textures();
    // A sampler already declared under this name, by an earlier rule or by the builder, is left
    // alone and not declared again.
    if (textures.FindNode<TVantrelGLSLTextureUniformNode>(sampler.Name, false))
      continue;
    auto* uniform = textures.AddNew<TVantrelGLSLTextureUniformNode>();
    uniform->SetId(sampler.Name);
    uniform->SetTextureKind(sampler.Kind);
  }
}

// Removes the row's defines and clears every texture uniform of both stages, not only those
// ApplyVariant added; uniforms an Extra edit added are not touched here.
void RevertVariant(TShaderVariantBuilders& ABuilders, const TShaderVariantRow& ARow) {
  for (const std::string& define : ARow.Both) {
    ABuilders.Vertex->RemoveDefine(define);
    ABuilders.Fragment->RemoveDefine(define);
  }
  for (const std::string& define : ARow.FragmentOnly)
    ABuilders.Fragment->RemoveDefine(define);
  ABuilders.Vertex->Globals()->Uniforms()->ClearTextures();
  ABuilders.Fragment->Globals()->Uniforms()->ClearTextures();
}

// For the Deferred row this gives "both: CLIPPINGPLANE LIGHTING; fragment: DEFERRED".
std::string VariantDefinesText(const TShaderVariantRow& ARow) {
  std::string text = "both:";
  for (const std::string& define : ARow.Both)
    text += " " + define;
  text += "; fragment:";
  for (const std::string& define : ARow.FragmentOnly)
    text += " " + define;
  return text;
}

TLinkedVariant CompileAndLink(const TShaderVariantRow& ARow, const std::string& AVertexText,
                              const std::string& AFragmentText) {
  TLinkedVariant result;
  // stage follows which text is compiling; it is null while linking, so a link failure carries no
  // source excerpt.
  const std::string* stage = &AVertexText;
  try {
    result.VertexShader = Compile(GL_VERTEX_SHADER, AVertexText);
    stage = &AFragmentText;
    result.PixelShader = Compile(GL_FRAGMENT_SHADER, AFragmentText);
    stage = nullptr;
    result.Program.reset(ShaderProgramClass().Create(&TContextOpenGLWindows::StaticClass(),
                                                     result.VertexShader.get(), result.PixelShader.get()));
  } catch (const rtl::Exception& E) {
    std::string message =
        "variant " + ARow.Name + " (" + VariantDefinesText(ARow) + ") failed: " + E.Message();
    if (stage)
      message += "\n" + SourceAround(E.Message(), *stage);
    // The rethrown message keeps the driver's log and adds the row's name and defines, so a
    // failing variant can be told apart in a long run.
    throw rtl::Exception(message);
  }
  return result;
}

void SetUpVariantQuad() {
  // Four corners, 11 floats each, ordered so they draw as a two-triangle strip covering clip space
  // from -1 to 1.
  const std::array<float, 4 * 11> quad = {
      -1, -1, 0, 0, 0, 1, 0, 0, 1, 0, 0, //
      1,  -1, 0, 0, 0, 1, 1, 0, 1, 0, 0, //
      -1, 1,  0, 0, 0, 1, 0, 1, 1, 0, 0, //
      1,  1,  0, 0, 0, 1, 1, 1, 1, 0, 0, //
  };
  // Fills whichever buffer is bound to GL_ARRAY_BUFFER, so the caller must bind one first.
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad.data(), GL_STATIC_DRAW);
  const GLsizei stride = 11 * sizeof(float);
  auto attribute = [&](GLuint ALocation, GLint ASize, size_t AOffset) {
    glEnableVertexAttribArray(ALocation);
    glVertexAttribPointer(ALocation, ASize, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(AOffset * sizeof(float)));
  };
  // The four pointers take floats 0 to 2 (position), 3 to 5 (0, 0, 1 at every corner), 6 and 7 (0
  // .. 1 corner coordinates) and 8 to 10 (1, 0, 0).
  attribute(0, 3, 0);
  attribute(1, 3, 3);
  attribute(6, 2, 6);
  attribute(11, 3, 8);
  // Unbinding is safe once the pointers are set, because each pointer has already captured the
  // buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Location 2 is given a constant white instead of per-vertex data, and locations 12 to 15 get
  // the columns of the identity matrix.
  glVertexAttrib4f(2, 1, 1, 1, 1);
  for (GLuint column = 0; column < 4; ++column)
    glVertexAttrib4f(12 + column, column == 0, column == 1, column == 2, column == 3);
}

} // namespace vtest
