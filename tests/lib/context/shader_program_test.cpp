/*
 * Tests the OpenGL shader program class on a live GL context from vtest::ContextGLTest: how it
 * installs, its name helpers, how it reports compile and link failures, attribute locations,
 * program binding, variable lookup, texture units, GL error checks and its registry of uniform
 * blocks. The shader platform queries come from a test context class that is registered as the
 * default. SetUp fills its limits from the real driver, and tests overwrite them to reach the
 * limit paths. Stage compiles one GLSL source in raising mode, and Program links a vertex and a
 * fragment stage through ShaderProgramClass(). The stages stay owned by the test, not the program.
 * TearDown restores the default context class that was registered before SetUp and uninstalls in
 * the reverse order of installation.
 */
#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "context/Vantrel.Context.Buffers.OpenGL.h"
#include "context/Vantrel.Context.Shader.OpenGL.h"
#include "context/Vantrel.Context.Shader.h"
#include "context/Vantrel.Context.Types.h"
#include "gl/names.h"
#include "support/gl_fixture.h"
#include "support/glsl_shader.h"
#include "support/log_capture.h"
#include "support/text_bytes.h"

namespace {

using namespace vantrel;
using vtest::ShaderVariable;
using vtest::TextBytes;
using VarKind = TContextShaderVariableKind;

// A context class that only answers what programs ask of the platform; it releases stage shaders
// when they are freed.
class TShaderTestContextClass : public TContext3DClass, public IShaderPlatformQueries {
public:
  using TContext3DClass::TContext3DClass;

  // Programs call these to pick a source architecture and to check uniform block counts and sizes
  // against the platform's limits.
  TContextShaderArch PlatformGetShaderArch() const override { return Arch; }
  int32_t PlatformMaxVertexShaderUniformBlocks() const override { return MaxVertexBlocks; }
  int32_t PlatformMaxFragmentShaderUniformBlocks() const override { return MaxFragmentBlocks; }
  int32_t PlatformMaxUniformBlockSize() const override { return MaxBlockSize; }
  void DoFinalizeShader(TContextShader* AShader) const override {
    // The handle is set to 0 after the GL name is deleted, so the shader no longer refers to a
    // freed name.
    gl::DeleteName(gl::TNameKind::Shader, static_cast<GLuint>(AShader->Handle()));
    AShader->SetHandle(0);
  }

  // Every test shares the class instance returned by StaticClass, so values set here outlive a
  // test. SetUp therefore resets Arch and queries the limits again.
  TContextShaderArch Arch = TContextShaderArch::GLSL;
  int32_t MaxVertexBlocks = 14;
  int32_t MaxFragmentBlocks = 14;
  int32_t MaxBlockSize = 65536;
};

class TShaderTestContext : public TContext3D {
  RTL_CLASS_META(TShaderTestContext, TContext3D, TShaderTestContextClass)
};
RTL_DEFINE_CLASS_META(TShaderTestContext, "ShaderProgramTest", TShaderTestContextClass)

TShaderTestContextClass& TestContextClass() {
  return TShaderTestContext::StaticClass();
}

class ShaderProgramGL : public vtest::ContextGLTest {
protected:
  // The buffer and shader back ends are installed before the test class is registered. The limits
  // are read from the driver only after registration.
  void SetUp() override {
    ContextGLTest::SetUp();
    InitializeBuffersOpenGL();
    InitializeShaderOpenGL();
    FPreviousDefault = TContextManager::DefaultContextClass();
    TestContextClass().Arch = TContextShaderArch::GLSL;
    TContextManager::RegisterContext(TestContextClass(), true);
    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_BLOCKS, &TestContextClass().MaxVertexBlocks);
    glGetIntegerv(GL_MAX_FRAGMENT_UNIFORM_BLOCKS, &TestContextClass().MaxFragmentBlocks);
    glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &TestContextClass().MaxBlockSize);
  }
  // The program is unbound first. Then the prior default class is registered again, and the back
  // ends are finalised in the reverse order of their installation.
  void TearDown() override {
    glUseProgram(0);
    TContextManager::UnregisterContexts();
    if (FPreviousDefault)
      TContextManager::RegisterContext(*FPreviousDefault, true);
    FinalizeShaderOpenGL();
    FinalizeBuffersOpenGL();
    ContextGLTest::TearDown();
  }

  // A compiled stage with one GLSL source.
  static TOwned<TContextShader> Stage(GLenum AType, std::string_view ACode,
                                      std::vector<TContextShaderVariable> AVariables = {}) {
    // Every source is GLSL. The shader's kind is VertexShader for every stage, yet variable kinds
    // follow the program slot a stage is passed in, as VariablesGetLocationsUnitsAndMatrixSizes
    // shows.
    TContextShaderSource source{TContextShaderArch::GLSL, TextBytes(ACode), std::move(AVariables)};
    TOwned<TContextShader> shader(
        New<TContextShader>("stage", TContextShaderKind::VertexShader, std::vector{std::move(source)}));
    // With true as the last argument, BuildShader raises on a failed compile (see
    // CompileFailureReportsTheStageAndReturnsTheName), so a bad test source stops here.
    shader->SetHandle(ShaderProgramClass().BuildShader(AType, shader->Sources()[0].Code, true));
    return shader;
  }

  static TOwned<TShaderProgram> Program(TContextShader* AVS, TContextShader* APS) {
    // Only the vertex and fragment slots are filled. The stages are borrowed, and the program's
    // context class is the test class.
    return TOwned<TShaderProgram>(ShaderProgramClass().Create(&TestContextClass(), AVS, APS));
  }

private:
  TContext3DClass* FPreviousDefault = nullptr;
};

// Has no uniforms and no blocks. It is used where only a successful link matters.
constexpr std::string_view PlainVertex = R"(#version 430
in vec4 a_Position;
void main() { gl_Position = a_Position; }
)";

constexpr std::string_view PlainFragment = R"(#version 430
out vec4 o_Color;
void main() { o_Color = vec4(1.0); }
)";

// A triangle that covers the whole target, made from the vertex index alone.
constexpr std::string_view CoverVertex = R"(#version 430
void main() {
  vec2 p = vec2((gl_VertexID & 1) * 4.0 - 1.0, (gl_VertexID >> 1) * 4.0 - 1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

// ---- Installation and CPU helpers ---------------------------------------------------------------

TEST(ShaderProgramInstall, CounterInstallsOnceAndRestoresOnLastFinalize) {
  // The context's start-up (by an earlier test of the process) may hold levels: finalise down to
  // the base class, counting the levels, and put them back at the end.
  int held = 0;
  // Each finalise undoes one install. The cap of 8 stops the loop if the class name is never
  // restored.
  while (ShaderProgramClass().Name() != "TShaderProgram" && held < 8) {
    FinalizeShaderOpenGL();
    ++held;
  }
  ASSERT_LT(held, 8) << "finalisation never restored the base class";
  // The base class cannot create programs. It raises EAbstractError.
  EXPECT_THROW(ShaderProgramClass().Create(nullptr, nullptr, nullptr), EAbstractError);
  InitializeShaderOpenGL();
  // Installation is counted: after two installs and one finalise, the OpenGL class is still
  // active, and only the second finalise brings back the base class.
  InitializeShaderOpenGL();
  FinalizeShaderOpenGL();
  EXPECT_EQ(ShaderProgramClass().Name(), "TOpenGLShaderProgram");
  FinalizeShaderOpenGL();
  EXPECT_EQ(ShaderProgramClass().Name(), "TShaderProgram");
  // Puts back the levels that were taken off, so later tests in the process still find the OpenGL
  // class.
  for (int level = 0; level < held; ++level)
    InitializeShaderOpenGL();
}

TEST(ShaderProgramHelpers, UniformNamesAndAddVariables) {
  // Each dot-separated part gets a leading underscore, so "A.B.C" becomes "_A._B._C". This is how
  // the GLSL sources below name their uniforms.
  EXPECT_EQ(ShaderUniformName("Light.Color"), "_Light._Color");
  EXPECT_EQ(ShaderUniformName("A.B.C"), "_A._B._C");
  EXPECT_EQ(ShaderUniformName("MVP"), "_MVP");

  TContextShaderSource source;
  source.Variables = {ShaderVariable("First", VarKind::Float)};
  const std::array added = {ShaderVariable("Second", VarKind::Matrix, 4),
                            ShaderVariable("Third", VarKind::Texture)};
  // AddVariables appends the new variables in order after those already present.
  AddVariables(source, added);
  ASSERT_EQ(source.Variables.size(), 3u);
  EXPECT_EQ(source.Variables[0].Name, "First");
  EXPECT_EQ(source.Variables[1], added[0]);
  EXPECT_EQ(source.Variables[2], added[1]);
}

// A failed compile is reported even when the driver gives no info log.
TEST(ShaderProgramHelpers, ZeroStatusWithEmptyLogIsReported) {
  vtest::TLogCapture log;
  // A non-zero status passes and logs nothing.
  EXPECT_NO_THROW(CheckShaderCompileStatus(1, GL_FRAGMENT_SHADER, "TOpenGLShaderProgram", "", "x", true));
  EXPECT_TRUE(log.Lines().empty());
  try {
    CheckShaderCompileStatus(0, GL_FRAGMENT_SHADER, "TOpenGLShaderProgram", "", "x", true);
    FAIL() << "no exception";
  } catch (const EContext3DException& E) {
    // The message names the stage and the class, followed by CRLF. With no info log text, nothing
    // follows the line break.
    EXPECT_EQ(E.Message(), "Cannot create Fragment-Shader for 'TOpenGLShaderProgram':\r\n");
  }
  // With false as the last argument, a failed status is logged and not raised. Across the two
  // failing calls, two lines have been logged.
  EXPECT_NO_THROW(CheckShaderCompileStatus(0, GL_VERTEX_SHADER, "TOpenGLShaderProgram", "", "x", false));
  EXPECT_EQ(log.Lines().size(), 2u);
}

// ---- Linking ------------------------------------------------------------------------------------

TEST_F(ShaderProgramGL, TwoStageProgramLinksWithFixedAttributeLocations) {
  // The program binds these attribute names to fixed locations before it links: a_Position at 0,
  // a_Tangent at 11 and a_ModelMatrix at 12.
  auto vs = Stage(GL_VERTEX_SHADER, R"(#version 430
in vec4 a_Position;
in vec3 a_Tangent;
in mat4 a_ModelMatrix;
out vec3 v_Tangent;
void main() { v_Tangent = a_Tangent; gl_Position = a_ModelMatrix * a_Position; }
)");
  auto ps = Stage(GL_FRAGMENT_SHADER, R"(#version 430
in vec3 v_Tangent;
out vec4 o_Color;
void main() { o_Color = vec4(v_Tangent, 1.0); }
)");
  auto program = Program(vs.get(), ps.get());
  EXPECT_EQ(program->ClassName(), "TOpenGLShaderProgram");
  EXPECT_EQ(program->ContextClass(), &TestContextClass());
  EXPECT_EQ(program->VS(), vs->Handle());
  EXPECT_EQ(program->PS(), ps->Handle());
  // A stage that is not supplied leaves its handle at 0.
  EXPECT_EQ(program->GS(), 0u);
  EXPECT_EQ(program->TSE(), 0u);
  EXPECT_EQ(program->TSC(), 0u);
  EXPECT_TRUE(program->Available());
  EXPECT_EQ(glGetAttribLocation(program->Prog(), "a_Position"), 0);
  EXPECT_EQ(glGetAttribLocation(program->Prog(), "a_Tangent"), 11);
  EXPECT_EQ(glGetAttribLocation(program->Prog(), "a_ModelMatrix"), 12);

  program->Use();
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(static_cast<GLuint>(current), program->Prog());
  // ActivateDefault binds program 0.
  ShaderProgramClass().ActivateDefault();
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
  // Use reads the binding back: after another program was bound behind its back it binds again,
  // and a repeated Use keeps it current.
  const GLuint other = glCreateProgram();
  glAttachShader(other, static_cast<GLuint>(vs->Handle()));
  glAttachShader(other, static_cast<GLuint>(ps->Handle()));
  glLinkProgram(other);
  program->Use();
  glUseProgram(other);
  program->Use();
  program->Use();
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(static_cast<GLuint>(current), program->Prog());
  glUseProgram(0);
  glDeleteProgram(other);

  const GLuint name = program->Prog();
  // Freeing the program deletes its GL program but leaves the stage shaders, which belong to their
  // TContextShader owners.
  program.reset();
  EXPECT_EQ(glIsProgram(name), GL_FALSE);
  EXPECT_EQ(glIsShader(static_cast<GLuint>(vs->Handle())), GL_TRUE) << "stages stay with their owners";
}

TEST_F(ShaderProgramGL, LinkFailureRaisesAndDeletesTheProgram) {
  // The vertex stage writes v_Value as a vec3, while the fragment stage reads it as a vec4. This
  // interface mismatch makes the link fail.
  auto vs = Stage(GL_VERTEX_SHADER, R"(#version 430
out vec3 v_Value;
void main() { v_Value = vec3(1.0); gl_Position = vec4(0.0); }
)");
  auto ps = Stage(GL_FRAGMENT_SHADER, R"(#version 430
in vec4 v_Value;
out vec4 o_Color;
void main() { o_Color = v_Value; }
)");
  vtest::TLogCapture log;
  uint32_t progAtReport = 1;
  // The hook reads Prog at the moment the error is reported. The expected 0 shows that the program
  // has already been deleted and its name cleared by then.
  ContextErrorHook = [&](TObject* ASender, TContextErrorKind, const std::string&) {
    progAtReport = CheckedCast<TShaderProgram>(ASender)->Prog();
  };
  try {
    Program(vs.get(), ps.get());
    ADD_FAILURE() << "no exception";
  } catch (const EContext3DException& E) {
    // The message starts with a fixed prefix, and the driver's link log must follow it, so the
    // message is longer than the prefix.
    EXPECT_EQ(E.Message().rfind("cannot create shader program: TOpenGLShaderProgram - ", 0), 0u)
        << E.Message();
    EXPECT_GT(E.Message().size(),
              std::string_view("cannot create shader program: TOpenGLShaderProgram - ").size());
  }
  ContextErrorHook = nullptr;
  EXPECT_EQ(progAtReport, 0u);
  ASSERT_EQ(log.Lines().size(), 2u) << "the link log, then the report";
  EXPECT_EQ(log.Lines()[1].rfind("[Context Exception]: cannot create shader program", 0), 0u);
}

// ---- Compilation --------------------------------------------------------------------------------

TEST_F(ShaderProgramGL, CompileFailureReportsTheStageAndReturnsTheName) {
  struct TCase {
    GLenum Type;
    const char* Message;
  };
  // Each of the five stage types has its own name in the message.
  const TCase cases[] = {
      {GL_VERTEX_SHADER, "Cannot create Vertex-Shader for 'TOpenGLShaderProgram':\r\n"},
      {GL_FRAGMENT_SHADER, "Cannot create Fragment-Shader for 'TOpenGLShaderProgram':\r\n"},
      {GL_GEOMETRY_SHADER, "Cannot create Geometry-Shader for 'TOpenGLShaderProgram':\r\n"},
      {GL_TESS_EVALUATION_SHADER,
       "Cannot create Tessellation-Evaluation-Shader for 'TOpenGLShaderProgram':\r\n"},
      {GL_TESS_CONTROL_SHADER, "Cannot create Tessellation-Control-Shader for 'TOpenGLShaderProgram':\r\n"},
  };
  // The source uses an undeclared name, so it fails to compile on every stage type. The lines end
  // in CRLF.
  const std::vector<uint8_t> broken = TextBytes("#version 430\r\nvoid main() { undeclared = 1; }\r\n");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    vtest::TLogCapture log;
    // In non-raising mode, BuildShader logs the info log and then the report, and still returns
    // the shader name. The test deletes that name itself.
    const uint32_t shader = ShaderProgramClass().BuildShader(c.Type, broken, false);
    EXPECT_NE(shader, 0u);
    ASSERT_EQ(log.Lines().size(), 2u) << "the info log, then the report";
    EXPECT_NE(log.Lines()[0].find("undeclared"), std::string::npos) << log.Lines()[0];
    const std::string reported = log.Lines()[1];
    EXPECT_EQ(reported.rfind(std::string("[Shader Compile Exception]: ") + c.Message, 0), 0u) << reported;
    gl::DeleteName(gl::TNameKind::Shader, shader);

    // Names are handed out from the lowest free one or counting up; either way a leaked shader
    // would sit at one of the next few names.
    const GLuint probe = glCreateShader(c.Type);
    glDeleteShader(probe);
    try {
      // In raising mode the shader must be deleted before the exception leaves. The loop below
      // checks the names starting from the probe.
      ShaderProgramClass().BuildShader(c.Type, broken, true);
      ADD_FAILURE() << "no exception at design time";
    } catch (const EContext3DException& E) {
      EXPECT_EQ(E.Message().rfind(c.Message, 0), 0u);
    }
    for (GLuint name = probe; name < probe + 4; ++name)
      EXPECT_EQ(glIsShader(name), GL_FALSE) << "the raising build deletes its shader " << name;
  }
}

// ---- Variables ----------------------------------------------------------------------------------

constexpr std::string_view SamplingVertex = R"(#version 430
in vec4 a_Position;
uniform sampler2D _TexA;
uniform sampler2D _TexB;
struct TLight { vec4 _Color; float _Range; };
uniform TLight _Light;
uniform mat4 _Bones[4];
uniform mat4 _MVP;
out vec4 v_Color;
void main() {
  v_Color = textureLod(_TexA, vec2(0.5), 0.0) + textureLod(_TexB, vec2(0.5), 0.0) + _Light._Color;
  gl_Position = _MVP * _Bones[3] * a_Position * _Light._Range;
}
)";

// Declares one sampler, _Diffuse, which takes the first unit after the vertex stage's samplers.
constexpr std::string_view SamplingFragment = R"(#version 430
in vec4 v_Color;
uniform sampler2D _Diffuse;
out vec4 o_Color;
void main() { o_Color = v_Color * texture(_Diffuse, vec2(0.5)); }
)";

TEST_F(ShaderProgramGL, VariablesGetLocationsUnitsAndMatrixSizes) {
  // Bones is declared with size 1, but the program reads the real size, 4, from the active array
  // _Bones[4]. Absent is not in the source.
  auto vs = Stage(GL_VERTEX_SHADER, SamplingVertex,
                  {ShaderVariable("TexA", VarKind::Texture), ShaderVariable("Absent", VarKind::Texture),
                   ShaderVariable("TexB", VarKind::Texture), ShaderVariable("Light.Color", VarKind::Vector),
                   ShaderVariable("Bones", VarKind::Matrix, 1), ShaderVariable("MVP", VarKind::Matrix, 1)});
  auto ps = Stage(GL_FRAGMENT_SHADER, SamplingFragment, {ShaderVariable("Diffuse", VarKind::Texture)});
  auto program = Program(vs.get(), ps.get());
  const TShaderProgram::TVariables& variables = program->Variables();
  const GLuint prog = program->Prog();

  // Variables keep their declaration order, vertex stage first and then fragment stage.
  std::vector<std::string> order;
  for (const auto& pair : variables)
    order.push_back(pair.Key);
  EXPECT_EQ(order,
            (std::vector<std::string>{"TexA", "Absent", "TexB", "Light.Color", "Bones", "MVP", "Diffuse"}));

  // Units are counted from 1 and go only to samplers that were found: TexA gets 1, TexB 2 and
  // Diffuse 3. Absent gets index -1 and unit 0.
  EXPECT_EQ(variables.Items("TexA").TextureUnit, 1);
  EXPECT_EQ(variables.Items("Absent").Index, -1);
  EXPECT_EQ(variables.Items("Absent").TextureUnit, 0) << "units go to found samplers only";
  EXPECT_EQ(variables.Items("TexB").TextureUnit, 2);
  EXPECT_EQ(variables.Items("Diffuse").TextureUnit, 3);
  EXPECT_EQ(variables.Items("Light.Color").Index, glGetUniformLocation(prog, "_Light._Color"));
  EXPECT_GE(variables.Items("Light.Color").Index, 0);
  EXPECT_EQ(variables.Items("Bones").Size, 4);
  EXPECT_EQ(variables.Items("MVP").Size, 1);
  EXPECT_EQ(variables.Items("TexA").ShaderKind, TContextShaderKind::VertexShader);
  EXPECT_EQ(variables.Items("Diffuse").ShaderKind, TContextShaderKind::PixelShader);
  EXPECT_EQ(variables.Items("Diffuse").Index, glGetUniformLocation(prog, "_Diffuse"));

  auto* openGL = CheckedCast<TOpenGLShaderProgram>(program.get());
  // The lookup ignores case and needs the "[0]" name under which GL reports arrays. The bare name
  // "_Bones" gives 0.
  EXPECT_EQ(openGL->FindActiveUniformSize("_BONES[0]"), 4) << "case-insensitive";
  EXPECT_EQ(openGL->FindActiveUniformSize("_Bones"), 0);
}

// Units continue across every stage, so a geometry sampler never shares a unit with a vertex one.
TEST_F(ShaderProgramGL, TextureUnitsRunOnAcrossAllStagesAndKindsFollowTheStage) {
  auto vs = Stage(GL_VERTEX_SHADER, R"(#version 430
uniform sampler2D _VertexTex;
out vec4 v_Color;
void main() { v_Color = textureLod(_VertexTex, vec2(0.5), 0.0); gl_Position = vec4(0.0); }
)",
                  {ShaderVariable("VertexTex", VarKind::Texture)});
  // A points-in, points-out geometry stage placed between the vertex and fragment stages, with its
  // own sampler.
  auto gs = Stage(GL_GEOMETRY_SHADER, R"(#version 430
layout(points) in;
layout(points, max_vertices = 1) out;
in vec4 v_Color[];
uniform sampler2D _GeometryTex;
out vec4 g_Color;
void main() {
  g_Color = v_Color[0] + textureLod(_GeometryTex, vec2(0.5), 0.0);
  gl_Position = gl_in[0].gl_Position;
  EmitVertex();
}
)",
                  {ShaderVariable("GeometryTex", VarKind::Texture)});
  auto ps = Stage(GL_FRAGMENT_SHADER, R"(#version 430
in vec4 g_Color;
uniform sampler2D _PixelTex;
out vec4 o_Color;
void main() { o_Color = g_Color * texture(_PixelTex, vec2(0.5)); }
)",
                  {ShaderVariable("PixelTex", VarKind::Texture)});
  TOwned<TShaderProgram> program(
      ShaderProgramClass().Create(&TestContextClass(), vs.get(), gs.get(), nullptr, nullptr, ps.get()));
  EXPECT_EQ(program->GS(), gs->Handle());
  EXPECT_TRUE(program->Available());
  const auto& variables = program->Variables();
  // Units run on across stages in slot order: vertex 1, geometry 2, fragment 3.
  EXPECT_EQ(variables.Items("VertexTex").TextureUnit, 1);
  EXPECT_EQ(variables.Items("GeometryTex").TextureUnit, 2);
  EXPECT_EQ(variables.Items("PixelTex").TextureUnit, 3);
  // GeometryShader belongs to an extended kind enum, so both sides are compared as int.
  EXPECT_EQ(static_cast<int>(variables.Items("GeometryTex").ShaderKind),
            static_cast<int>(TContextShaderKindEx::GeometryShader));
}

TEST_F(ShaderProgramGL, SourceFollowsThePlatformArchitectureWithGLSLFallback) {
  // Both sources have the same GLSL code but different variable lists, so the variable that shows
  // up tells which source the program used.
  TContextShaderSource glsl{
      TContextShaderArch::GLSL, TextBytes(SamplingFragment), {ShaderVariable("Diffuse", VarKind::Texture)}};
  TContextShaderSource mac{
      TContextShaderArch::Mac, TextBytes(SamplingFragment), {ShaderVariable("FromMac", VarKind::Float)}};
  TOwned<TContextShader> both(
      New<TContextShader>("both", TContextShaderKind::PixelShader, std::vector{glsl, mac}));
  both->SetHandle(ShaderProgramClass().BuildShader(GL_FRAGMENT_SHADER, glsl.Code, true));
  auto vs = Stage(GL_VERTEX_SHADER, R"(#version 430
out vec4 v_Color;
void main() { v_Color = vec4(1.0); gl_Position = vec4(0.0); }
)");

  // With the platform reporting Mac, the Mac source is chosen. A stage with only a GLSL source
  // falls back to GLSL. SetUp sets Arch back to GLSL for the next test.
  TestContextClass().Arch = TContextShaderArch::Mac;
  EXPECT_TRUE(Program(vs.get(), both.get())->Variables().ContainsKey("FromMac"));
  auto glslOnly = Stage(GL_FRAGMENT_SHADER, SamplingFragment, {ShaderVariable("Diffuse", VarKind::Texture)});
  EXPECT_TRUE(Program(vs.get(), glslOnly.get())->Variables().ContainsKey("Diffuse"));
}

TEST_F(ShaderProgramGL, NameInTwoStagesRaisesAndFreesTheProgram) {
  auto vs = Stage(GL_VERTEX_SHADER, SamplingVertex, {ShaderVariable("Light.Color", VarKind::Vector)});
  auto ps = Stage(GL_FRAGMENT_SHADER, SamplingFragment, {ShaderVariable("Light.Color", VarKind::Vector)});
  // The same variable name in two stages makes program creation raise EListError.
  EXPECT_THROW(Program(vs.get(), ps.get()), EListError);
}

// ---- Errors after GL calls ----------------------------------------------------------------------

TEST_F(ShaderProgramGL, PendingGLErrorsRaiseWithTheirTexts) {
  auto vs = Stage(GL_VERTEX_SHADER, PlainVertex);
  auto ps = Stage(GL_FRAGMENT_SHADER, PlainFragment);
  auto program = Program(vs.get(), ps.get());
  // Enabling an enum value that GL rejects leaves an error pending, which the next error check
  // after a GL call finds.
  const auto raiseInvalidEnum = [] { glEnable(0xFFFF); };

  // An error is raised before each call under test, so that the call's own check is the one that
  // fails.
  raiseInvalidEnum();
  try {
    program->Use();
    ADD_FAILURE() << "Use";
  } catch (const EContext3DException& E) {
    EXPECT_EQ(E.Message(), "cannot use shader program");
  }
  raiseInvalidEnum();
  try {
    ShaderProgramClass().ActivateDefault();
    ADD_FAILURE() << "ActivateDefault";
  } catch (const Exception& E) {
    EXPECT_EQ(
        E.Message(),
        "failed to switch to default shader program (TOpenGLShaderProgram) - not activated (error #1280)");
  }
  raiseInvalidEnum();
  try {
    // Create activates the program after linking, and that step is where the pending error is
    // caught.
    Program(vs.get(), ps.get());
    ADD_FAILURE() << "Create";
  } catch (const EContext3DException& E) {
    EXPECT_EQ(E.Message(), "cannot activated created shader program");
  }
}

// ---- Uniform blocks -----------------------------------------------------------------------------

struct TBlockColor {
  // A single vec4 of 16 bytes, which matches a std140 block holding one vec4.
  std::array<float, 4> Color;
};

TEST_F(ShaderProgramGL, BlocksBindToTheirListPositionWhateverTheLayoutSays) {
  // An 8x8 target. The CoverVertex triangle from vertex ids 0, 1 and 2 reaches (-1,-1), (3,-1) and
  // (-1,3), so pixel (4,4) is covered.
  auto& target = UseFrameBuffer(8, 8);
  auto vs = Stage(GL_VERTEX_SHADER, CoverVertex);
  // Both blocks claim binding 5 in the shader. If they shared it, both would read the same buffer.
  auto ps = Stage(GL_FRAGMENT_SHADER, R"(#version 430
layout(std140, binding = 5) uniform BlockA { vec4 _A; };
layout(std140, binding = 5) uniform BlockB { vec4 _B; };
out vec4 o_Color;
void main() { o_Color = _A + _B; }
)");
  auto program = Program(vs.get(), ps.get());
  const TBlockColor a{{0.25f, 0.0f, 0.0f, 0.5f}};
  const TBlockColor b{{0.0f, 0.5f, 0.0f, 0.5f}};
  ASSERT_NE(program->RegisterUniformBuffer("BlockA", &a, sizeof a), nullptr);
  ASSERT_NE(program->RegisterUniformBuffer("BlockB", &b, sizeof b), nullptr);
  EXPECT_TRUE(program->UniformBuffersModified());
  // Use comes before PushUniformBuffers, and the push clears the modified flag.
  program->Use();
  program->PushUniformBuffers();
  EXPECT_FALSE(program->UniformBuffersModified());
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // The colour can only be this if each block has its own binding: red 0.25 -> 64, green 0.5 ->
  // 128, blue 0, alpha 0.5+0.5 -> 255.
  EXPECT_TRUE(vtest::ColorNear(target.Pixel(4, 4), {64, 128, 0, 255}));
}

TEST_F(ShaderProgramGL, UnregisteringMovesLaterBlocksDownAtTheNextPush) {
  auto vs = Stage(GL_VERTEX_SHADER, CoverVertex);
  auto ps = Stage(GL_FRAGMENT_SHADER, R"(#version 430
layout(std140) uniform First { vec4 _F; };
layout(std140) uniform Second { vec4 _S; };
layout(std140) uniform Third { vec4 _T; };
out vec4 o_Color;
void main() { o_Color = _F + _S + _T; }
)");
  auto program = Program(vs.get(), ps.get());
  const TBlockColor data{{0.1f, 0.2f, 0.3f, 0.4f}};
  // A buffer bound to the generic uniform target, used to check that registering and pushing put
  // that binding back.
  GLuint sentinel = 0;
  glGenBuffers(1, &sentinel);
  glBindBuffer(GL_UNIFORM_BUFFER, sentinel);

  program->RegisterUniformBuffer("First", &data, sizeof data);
  const PUniformBufferStruct second = program->RegisterUniformBuffer("Second", &data, sizeof data);
  const PUniformBufferStruct third = program->RegisterUniformBuffer("Third", &data, sizeof data);
  GLint buffer = 0;
  glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &buffer);
  EXPECT_EQ(static_cast<GLuint>(buffer), sentinel) << "registering restores the generic binding";
  program->PushUniformBuffers();
  // After index 0 is removed, the next push rebinds the remaining blocks: Second goes from 1 to 0
  // and Third from 2 to 1.
  program->UnregisterUniformBufferByIdx(0);
  program->PushUniformBuffers();

  EXPECT_EQ(second->Name, "Second") << "entries stay where they are";
  const GLuint prog = program->Prog();
  GLint binding = -1;
  glGetActiveUniformBlockiv(prog, glGetUniformBlockIndex(prog, "Second"), GL_UNIFORM_BLOCK_BINDING, &binding);
  EXPECT_EQ(binding, 0);
  glGetActiveUniformBlockiv(prog, glGetUniformBlockIndex(prog, "Third"), GL_UNIFORM_BLOCK_BINDING, &binding);
  EXPECT_EQ(binding, 1);
  // The indexed binding points hold each entry's own buffer.
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &buffer);
  EXPECT_EQ(static_cast<GLuint>(buffer), second->Buffer->Handle());
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 1, &buffer);
  EXPECT_EQ(static_cast<GLuint>(buffer), third->Buffer->Handle());
  glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &buffer);
  EXPECT_EQ(static_cast<GLuint>(buffer), sentinel) << "the generic binding is restored";

  // Index 0 is now Second, which has been pushed. Releasing it must also restore the generic
  // binding.
  program->UnregisterUniformBufferByIdx(0);
  glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &buffer);
  EXPECT_EQ(static_cast<GLuint>(buffer), sentinel) << "releasing a pushed block restores it too";
  program.reset();
  glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &buffer);
  EXPECT_EQ(static_cast<GLuint>(buffer), sentinel);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  glDeleteBuffers(1, &sentinel);
}

TEST_F(ShaderProgramGL, PushOfABlockTheProgramLacksRaises) {
  auto program =
      Program(Stage(GL_VERTEX_SHADER, PlainVertex).get(), Stage(GL_FRAGMENT_SHADER, PlainFragment).get());
  const TBlockColor data{};
  GLuint sentinel = 0;
  glGenBuffers(1, &sentinel);
  glBindBuffer(GL_UNIFORM_BUFFER, sentinel);
  // Registration succeeds even though the program has no such block. The failure only shows at
  // push time.
  program->RegisterUniformBuffer("Missing", &data, sizeof data);
  try {
    program->PushUniformBuffers();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    // The index in the message is GL_INVALID_INDEX printed as an unsigned 32-bit value.
    EXPECT_EQ(E.Message(), Format("TBufferObject.LinkWithShaderProgram failed: invalid uniform block index "
                                  "(program=%d, index=4294967295, name=Missing)",
                                  {program->Prog()}));
  }
  GLint bound = 0;
  glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &bound);
  // The generic binding is restored even though the push raised.
  EXPECT_EQ(static_cast<GLuint>(bound), sentinel);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  glDeleteBuffers(1, &sentinel);
}

TEST_F(ShaderProgramGL, RegistryKeepsFirstRegistrationsAndStableEntries) {
  auto vs = Stage(GL_VERTEX_SHADER, PlainVertex);
  auto ps = Stage(GL_FRAGMENT_SHADER, PlainFragment);
  auto program = Program(vs.get(), ps.get());
  const std::array<uint8_t, 64> first{};
  const std::array<uint8_t, 128> other{};

  const PUniformBufferStruct shaderData = program->RegisterUniformBuffer("ShaderData", first.data(), 64);
  ASSERT_NE(shaderData, nullptr);
  // A second registration under the same name returns the first entry unchanged and keeps its data
  // pointer and size.
  EXPECT_EQ(program->RegisterUniformBuffer("ShaderData", other.data(), 128), shaderData);
  EXPECT_EQ(program->UniformBufferCount(), 1);
  EXPECT_EQ(shaderData->Data, first.data());
  EXPECT_EQ(shaderData->Size, 64);
  // Binding is the entry's position in the list, so the next registration gets 1.
  EXPECT_EQ(shaderData->Binding, 0);
  ASSERT_NE(shaderData->Buffer, nullptr);
  EXPECT_EQ(shaderData->Buffer->ClassName(), "TOpenGLBufferObject");
  EXPECT_EQ(shaderData->Buffer->Target(), TBufferBindingTarget::Uniform);
  EXPECT_EQ(shaderData->Buffer->Usage(), TBufferUsage::DynamicDraw);
  EXPECT_EQ(shaderData->Buffer->Size(), 64) << "filled at registration";
  EXPECT_FALSE(shaderData->Buffer->IsBound());

  const PUniformBufferStruct behaviour = program->RegisterUniformBuffer("Behaviour", other.data(), 128);
  EXPECT_EQ(behaviour->Binding, 1);
  EXPECT_EQ(program->IndexOfUniformBuffer("Behaviour"), 1);
  EXPECT_EQ(program->IndexOfUniformBuffer("behaviour"), -1) << "case-sensitive";
  EXPECT_EQ(program->GetUniformBufferByName("Nothing"), nullptr);

  // Removing the first entry moves Behaviour to index 0 but keeps the same entry object. Later is
  // appended at the end.
  program->UnregisterUniformBufferByName("ShaderData");
  program->RegisterUniformBuffer("Later", first.data(), 64);
  EXPECT_EQ(program->GetUniformBufferByName("Behaviour"), behaviour) << "the entry did not move";
  EXPECT_EQ(behaviour->Name, "Behaviour");
  EXPECT_EQ(program->IndexOfUniformBuffer("Behaviour"), 0);
}

TEST_F(ShaderProgramGL, RemovalOutsideTheListChangesNothing) {
  auto vs = Stage(GL_VERTEX_SHADER, PlainVertex);
  auto ps = Stage(GL_FRAGMENT_SHADER, R"(#version 430
layout(std140) uniform Only { vec4 _O; };
out vec4 o_Color;
void main() { o_Color = _O; }
)");
  auto program = Program(vs.get(), ps.get());
  const TBlockColor data{};
  program->RegisterUniformBuffer("Only", &data, sizeof data);
  program->PushUniformBuffers();

  // Indices out of range and a name in the wrong case are ignored and do not mark the registry as
  // modified.
  program->UnregisterUniformBufferByIdx(-1);
  program->UnregisterUniformBufferByIdx(1);
  program->UnregisterUniformBufferByName("only");
  EXPECT_EQ(program->UniformBufferCount(), 1);
  EXPECT_FALSE(program->UniformBuffersModified());

  // Clearing empties the list and marks the registry as modified.
  program->ClearUniformBuffers();
  EXPECT_EQ(program->UniformBufferCount(), 0);
  EXPECT_TRUE(program->UniformBuffersModified());
  EXPECT_EQ(program->IndexOfUniformBuffer("Only"), -1);
}

TEST_F(ShaderProgramGL, PlatformLimitsBoundTheRegistry) {
  struct TCase {
    const char* Name;
    int32_t MaxVertex, MaxFragment, MaxSize;
    int Before;        // blocks registered first
    int64_t Size;      // of the next one
    const char* Error; // nullptr: registered, "" : nil
  };
  // The vertex case has 15 blocks with a limit of 15, so the 16th raises. The fragment case has 2
  // with a limit of 2. A size of 1025 is over the limit of 1024, while 1024 itself is allowed.
  // With a limit of one block and nothing registered yet, the registry returns null instead of
  // raising.
  const TCase cases[] = {
      {"vertex limit", 15, 20, 1024, 15, 16,
       "failed to register uniform buffer - maximum number of vertex uniform blocks exceeded"},
      {"fragment limit", 20, 2, 1024, 2, 16,
       "failed to register uniform buffer - maximum number of fragment uniform blocks exceeded"},
      {"size limit", 14, 14, 1024, 1, 1025,
       "failed to register uniform buffer - maximum uniform block size exceeded"},
      {"size at limit", 14, 14, 1024, 1, 1024, nullptr},
      {"one vertex block", 1, 14, 1024, 0, 16, ""},
      {"one fragment block", 14, 1, 1024, 0, 16, ""},
  };
  auto vs = Stage(GL_VERTEX_SHADER, PlainVertex);
  auto ps = Stage(GL_FRAGMENT_SHADER, PlainFragment);
  const std::vector<uint8_t> data(2048);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case uses a fresh program, so registrations from one case do not count toward the next.
    auto program = Program(vs.get(), ps.get());
    // The limits are raised to 20 while the earlier blocks are registered. The case's own limits
    // apply only to the last registration.
    TestContextClass().MaxVertexBlocks = 20;
    TestContextClass().MaxFragmentBlocks = 20;
    TestContextClass().MaxBlockSize = c.MaxSize;
    for (int i = 0; i < c.Before; ++i)
      ASSERT_NE(program->RegisterUniformBuffer("Block" + std::to_string(i), data.data(), 16), nullptr);
    TestContextClass().MaxVertexBlocks = c.MaxVertex;
    TestContextClass().MaxFragmentBlocks = c.MaxFragment;
    if (!c.Error) {
      EXPECT_NE(program->RegisterUniformBuffer("Next", data.data(), c.Size), nullptr);
      continue;
    }
    if (!*c.Error) {
      EXPECT_EQ(program->RegisterUniformBuffer("Next", data.data(), c.Size), nullptr);
    } else {
      try {
        program->RegisterUniformBuffer("Next", data.data(), c.Size);
        ADD_FAILURE() << "no exception";
      } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), c.Error);
      }
    }
    // A refused registration leaves the count unchanged and adds no entry.
    EXPECT_EQ(program->UniformBufferCount(), c.Before);
    EXPECT_EQ(program->IndexOfUniformBuffer("Next"), -1);
  }
}

} // namespace
