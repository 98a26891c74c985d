/*
 * Checks the context layer's buffer objects against a live GL context: the GL value tables, the
 * nesting of InitializeBuffersOpenGL and FinalizeBuffersOpenGL that swaps the classes returned by
 * BufferObjectClass, FrameBufferClass and TextureMapClass, the bind and upload rules of
 * TBufferObject, uniform block links, mesh buffers and their compressed and static buffers, and a
 * context's instance buffer. Buffers are made through the class factory, so the class installed at
 * the time decides their kind. Results are read back from GL itself through Content and Bound, so
 * each check compares what the driver holds, not what the object reports about itself.
 */
#include <epoxy/gl.h>

#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "context/Vantrel.Context.Buffers.OpenGL.h"
#include "context/Vantrel.Context.Buffers.h"
#include "rtl/zlib_streams.h"
#include "support/gl_fixture.h"
#include "support/recording_context.h"

namespace {

using namespace vantrel;

using TBytes = std::vector<uint8_t>;

// Installs the OpenGL buffer classes for each test on top of the GL context of the base fixture,
// and removes them again before that context goes away.
class BufferObjectGL : public vtest::GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    InitializeBuffersOpenGL();
  }
  void TearDown() override {
    FinalizeBuffersOpenGL();
    GLTest::TearDown();
  }

  // Goes through BufferObjectClass() rather than naming a class, so with only the bases installed
  // this raises EAbstractError instead of making a buffer.
  static TOwned<TBufferObject> MakeBuffer(TBufferBindingTarget ATarget = TBufferBindingTarget::_Array,
                                          TBufferUsage AUsage = TBufferUsage::StaticDraw) {
    return TOwned<TBufferObject>(TBufferObject::BufferObjectClass().Create(AUsage, ATarget, nullptr));
  }

  // The GPU content of a buffer, read through its own target.
  static TBytes Content(TBufferObject& ABuffer) {
    // Binds the buffer's own target, asks GL for the storage size, reads all of it and binds 0
    // again, so the target's plain binding is left empty after every read.
    const GLenum target = BufferTargetToGL(ABuffer.Target());
    glBindBuffer(target, ABuffer.Handle());
    GLint64 size = 0;
    glGetBufferParameteri64v(target, GL_BUFFER_SIZE, &size);
    TBytes bytes(static_cast<size_t>(size));
    glGetBufferSubData(target, 0, size, bytes.data());
    glBindBuffer(target, 0);
    return bytes;
  }

  // Returns the name bound for a binding query such as GL_ARRAY_BUFFER_BINDING, or 0 when nothing
  // is bound.
  static GLint Bound(GLenum AQuery) {
    GLint value = 0;
    glGetIntegerv(AQuery, &value);
    return value;
  }
};

// Counts up from 1 so a zeroed buffer never matches; uint8_t wraps, so Iota(1000) runs 1 to 255,
// then 0, 1 and onwards.
TBytes Iota(size_t ACount) {
  TBytes bytes(ACount);
  std::iota(bytes.begin(), bytes.end(), uint8_t(1));
  return bytes;
}

// ---- Tables and installation -------------------------------------------------------------------

TEST(BufferObjectTables, GLValues) {
  // Each enum value maps to its GL constant; values past the end of the enums (9, 10 and 3 below)
  // map to 0 rather than raising.
  EXPECT_EQ(BufferUsageToGL(TBufferUsage::StreamDraw), 0x88E0u);
  EXPECT_EQ(BufferUsageToGL(TBufferUsage::DynamicCopy), 0x88EAu);
  EXPECT_EQ(BufferTargetToGL(TBufferBindingTarget::_Array), 0x8892u);
  EXPECT_EQ(BufferTargetToGL(TBufferBindingTarget::ElementArray), 0x8893u);
  EXPECT_EQ(BufferTargetToGL(TBufferBindingTarget::Uniform), 0x8A11u);
  EXPECT_EQ(BufferAccessToGL(TBufferAccessMode::ReadWrite), 0x88BAu);
  EXPECT_EQ(BufferUsageToGL(static_cast<TBufferUsage>(9)), 0u);
  EXPECT_EQ(BufferTargetToGL(static_cast<TBufferBindingTarget>(10)), 0u);
  EXPECT_EQ(BufferAccessToGL(static_cast<TBufferAccessMode>(3)), 0u);
}

TEST_F(BufferObjectGL, InitialisationsNestAndFinalisationRestoresTheBases) {
  // Besides the fixture's, the context's start-up (by an earlier test of the process) may hold a
  // level: finalise down to the bases, counting the levels, and put them back at the end.
  int held = 0;
  // Each finalisation drops one level; the cap of 8 stops the loop if the factory never returns to
  // the base class.
  while (&TBufferObject::BufferObjectClass() != &TBufferObject::StaticClass() && held < 8) {
    FinalizeBuffersOpenGL();
    ++held;
  }
  ASSERT_GE(held, 1) << "the fixture's initialisation installs the OpenGL classes";
  ASSERT_LT(held, 8) << "finalisation never restored the bases";
  // Two initialisations and one finalisation still leave the OpenGL classes installed, which is
  // what shows that the levels nest.
  InitializeBuffersOpenGL();
  InitializeBuffersOpenGL();
  FinalizeBuffersOpenGL();
  EXPECT_EQ(&TBufferObject::BufferObjectClass(), &TOpenGLBufferObject::StaticClass());
  EXPECT_EQ(&TFrameBufferObject::FrameBufferClass(), &TOpenGLFrameBufferObject::StaticClass());
  EXPECT_EQ(&TFBOTextureMap::TextureMapClass(), &TOpenGLFBOTextureMap::StaticClass());
  // The last matching finalisation puts all three factories back to their base classes at once.
  FinalizeBuffersOpenGL();
  EXPECT_EQ(&TBufferObject::BufferObjectClass(), &TBufferObject::StaticClass());
  EXPECT_EQ(&TFrameBufferObject::FrameBufferClass(), &TFrameBufferObject::StaticClass());
  EXPECT_EQ(&TFBOTextureMap::TextureMapClass(), &TFBOTextureMap::StaticClass());
  EXPECT_THROW(MakeBuffer(), EAbstractError);
  // Finalising once more than initialising changes nothing.
  FinalizeBuffersOpenGL();
  // After the extra finalisation a single initialisation installs the classes again, so surplus
  // finalisations leave no debt.
  InitializeBuffersOpenGL();
  EXPECT_EQ(&TBufferObject::BufferObjectClass(), &TOpenGLBufferObject::StaticClass());
  // Together with the initialisation above this restores every level counted by the loop, so the
  // fixture's TearDown still has its own level to finalise.
  for (int level = 1; level < held; ++level)
    InitializeBuffersOpenGL();
}

// The factories hand out the OpenGL classes, and a frame buffer made this way carries the OpenGL
// texture map too.
TEST_F(BufferObjectGL, ClassNames) {
  EXPECT_EQ(MakeBuffer()->ClassName(), "TOpenGLBufferObject");
  TOwned<TFrameBufferObject> fbo(
      TFrameBufferObject::FrameBufferClass().Create(nullptr, false, TMultisample::None, nullptr));
  EXPECT_EQ(fbo->ClassName(), "TOpenGLFrameBufferObject");
  EXPECT_EQ(fbo->Textures().ClassName(), "TOpenGLFBOTextureMap");
}

// ---- Buffer objects ------------------------------------------------------------------------------

TEST_F(BufferObjectGL, BindAndUnbindPairUp) {
  auto buffer = MakeBuffer();
  EXPECT_NE(buffer->Handle(), 0u);
  // Bind returns the buffer's size, 0 while nothing has been pushed.
  EXPECT_EQ(buffer->Bind(), 0);
  try {
    buffer->Bind();
    FAIL() << "a second Bind must raise";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "failed to bind - buffer object already bound");
  }
  buffer->Unbind();
  // Unbind leaves the array target empty rather than restoring any earlier binding.
  EXPECT_EQ(Bound(GL_ARRAY_BUFFER_BINDING), 0);
  buffer->Bind();
  buffer->Unbind();
  try {
    buffer->Unbind();
    FAIL() << "Unbind of an unbound buffer must raise";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "failed to unbind - buffer object not bound");
  }
}

TEST_F(BufferObjectGL, PushGivesNewStorageEachCall) {
  auto buffer = MakeBuffer();
  const TBytes data = Iota(96);
  {
    // Push needs a bound buffer; the binding object binds for its block and unbinds at its end,
    // which is why the plain Bind further down does not raise.
    TBufferObjectBinding binding(*buffer);
    buffer->Push(data.data(), 96);
    buffer->Push(data.data(), 40);
  }
  // The 40-byte push replaced the 96-byte storage instead of writing into it: both the size and
  // the GPU bytes show only 40.
  EXPECT_EQ(buffer->Size(), 40);
  EXPECT_EQ(Content(*buffer), TBytes(data.begin(), data.begin() + 40));
  {
    TBufferObjectBinding binding(*buffer);
    buffer->Push(data.data(), 96);
  }
  EXPECT_EQ(buffer->Size(), 96);
  // Bind reports the size of the latest push, 96 here, and the mapping that follows needs the
  // buffer bound.
  EXPECT_EQ(buffer->Bind(), 96);
  auto* mapped = static_cast<const uint8_t*>(buffer->SynchronizedMap(TBufferAccessMode::ReadOnly));
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(TBytes(mapped, mapped + 96), data);
  buffer->SynchronizedUnmap();
  buffer->Unbind();
}

TEST_F(BufferObjectGL, ClearZeroesTheStorageAndKeepsBindings) {
  auto buffer = MakeBuffer(TBufferBindingTarget::Uniform);
  const TBytes data(32, 0xFF);
  {
    TBufferObjectBinding binding(*buffer);
    buffer->Push(data.data(), 32);
  }
  // A foreign buffer sits on the uniform target so that Clear and LinkWithBindingPoint are seen to
  // leave the plain binding alone.
  GLuint sentinel = 0;
  glGenBuffers(1, &sentinel);
  glBindBuffer(GL_UNIFORM_BUFFER, sentinel);
  buffer->Clear();
  EXPECT_EQ(Bound(GL_UNIFORM_BUFFER_BINDING), GLint(sentinel));
  buffer->LinkWithBindingPoint(2, true);
  EXPECT_EQ(Bound(GL_UNIFORM_BUFFER_BINDING), GLint(sentinel));
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  glDeleteBuffers(1, &sentinel);
  // Size drops to 0 while GL still holds 32 bytes, all of them zero: the storage keeps its length
  // and only its content is cleared.
  EXPECT_EQ(buffer->Size(), 0);
  EXPECT_EQ(Content(*buffer), TBytes(32, 0));
  // The indexed binding made by LinkWithBindingPoint(2) survives the checks above and names this
  // buffer.
  GLint indexed = 0;
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 2, &indexed);
  EXPECT_EQ(indexed, GLint(buffer->Handle()));
}

TEST_F(BufferObjectGL, LinkWithBindingPointReportsTheGLError) {
  auto buffer = MakeBuffer(TBufferBindingTarget::Uniform);
  try {
    // 100000 is beyond any binding point GL accepts, so the link fails and the message carries the
    // class name and GL's error code.
    buffer->LinkWithBindingPoint(100000, true);
    FAIL() << "an invalid binding point must raise";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "TBufferObject.LinkWithBindingPoint failed: TOpenGLBufferObject (Error = 1281)");
  }
  // Without the check the error stays with the caller.
  buffer->LinkWithBindingPoint(100000, false);
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_VALUE));
}

// The one-step link and upload of a block's push: its own path for uniform buffers, the separate
// steps for any other target; both leave the same buffer, binding point and indexed binding.
TEST_F(BufferObjectGL, PushToBindingPointLinksAndGivesNewStorage) {
  const TBytes data = Iota(48);
  for (const TBufferBindingTarget target : {TBufferBindingTarget::Uniform, TBufferBindingTarget::_Array}) {
    SCOPED_TRACE(int(target));
    auto buffer = MakeBuffer(target, TBufferUsage::DynamicDraw);
    // Moving from point 4 to point 5 replaces the storage as well: 48 bytes, then 32, leaves
    // Size() at 32 and the bound point at 5.
    buffer->PushToBindingPoint(4, data.data(), 48);
    buffer->PushToBindingPoint(5, data.data(), 32);
    EXPECT_EQ(buffer->Size(), 32);
    EXPECT_EQ(buffer->BindingPoint(), 5u);
    // The one-step push leaves the buffer unbound whichever path it took.
    EXPECT_FALSE(buffer->IsBound());
    EXPECT_EQ(Content(*buffer), TBytes(data.begin(), data.begin() + 32));
    GLint indexed = 0;
    // Even for the array target the buffer is reached through indexed uniform binding 5, since
    // both paths link the same way.
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 5, &indexed);
    EXPECT_EQ(indexed, GLint(buffer->Handle()));
    buffer->Bind();
    try {
      // On a buffer already bound the push raises before touching the storage, so the size stays
      // at 32 below.
      buffer->PushToBindingPoint(5, data.data(), 48);
      ADD_FAILURE() << "a bound buffer must raise";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "failed to bind - buffer object already bound");
    }
    buffer->Unbind();
    EXPECT_EQ(buffer->Size(), 32);
    // Points 4 and 5 are cleared so that later tests in the same process start with empty indexed
    // bindings.
    glBindBufferBase(GL_UNIFORM_BUFFER, 4, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, 5, 0);
  }
}

// Links against a program whose vertex stage reads the std140 block Data, so the block stays
// active and has a valid index.
class UniformBlockGL : public BufferObjectGL {
protected:
  void SetUp() override {
    BufferObjectGL::SetUp();
    // The fragment stage only writes a constant; the block is read in the vertex stage.
    FProgram = vtest::BuildProgram(
        "#version 430\nlayout(std140) uniform Data { vec4 Value; };\nvoid main() { gl_Position = Value; }\n",
        "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1); }\n");
  }
  // The program is deleted while the fixture's GL context still exists.
  void TearDown() override {
    glDeleteProgram(FProgram);
    BufferObjectGL::TearDown();
  }
  GLuint FProgram = 0;
};

TEST_F(UniformBlockGL, MissingBlockRaisesWithTheInvalidIndex) {
  auto buffer = MakeBuffer(TBufferBindingTarget::Uniform);
  try {
    // An unknown block name makes the lookup return the invalid index, which appears in the
    // message next to the program and the name.
    buffer->LinkWithShaderProgram(FProgram, "Missing", nullptr, 0, true);
    FAIL() << "a missing block must raise";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(),
              "TBufferObject.LinkWithShaderProgram failed: invalid uniform block index (program=" +
                  std::to_string(FProgram) + ", index=4294967295, name=Missing)");
  }
  // The failed lookup leaves the buffer unlinked, so a later link tries again.
  EXPECT_FALSE(buffer->IsLinked());
}

TEST_F(UniformBlockGL, LinkConnectsTheBlockAndUploadsWhenBound) {
  auto buffer = MakeBuffer(TBufferBindingTarget::Uniform);
  // The binding point is chosen first, and the program link below copies it into the block's
  // binding.
  buffer->LinkWithBindingPoint(3, true);
  const float value[4] = {1, 2, 3, 4};
  // The upload of value happens inside LinkWithShaderProgram only because the buffer is bound at
  // that moment.
  buffer->Bind();
  buffer->LinkWithShaderProgram(FProgram, "Data", value, sizeof value, true);
  buffer->Unbind();
  EXPECT_TRUE(buffer->IsLinked());
  const GLuint index = glGetUniformBlockIndex(FProgram, "Data");
  EXPECT_EQ(buffer->BlockIndex(), index);
  GLint binding = -1;
  glGetActiveUniformBlockiv(FProgram, index, GL_UNIFORM_BLOCK_BINDING, &binding);
  EXPECT_EQ(binding, 3);
  TBytes expected(sizeof value);
  std::memcpy(expected.data(), value, sizeof value);
  EXPECT_EQ(Content(*buffer), expected);
  // Linked buffers look the block up once; after Unlink a missing name is noticed again.
  EXPECT_NO_THROW(buffer->LinkWithShaderProgram(FProgram, "Missing", nullptr, 0, true));
  buffer->Unlink();
  EXPECT_THROW(buffer->LinkWithShaderProgram(FProgram, "Missing", nullptr, 0, true), Exception);
}

// ---- Mesh buffers --------------------------------------------------------------------------------

TEST_F(BufferObjectGL, ComponentsAreMadeOnFirstUse) {
  // A new mesh buffer draws triangles with a line width of 1 and has no components yet.
  auto mesh = MakeOwned<TMeshBufferObject>();
  EXPECT_EQ(mesh->Kind(), TVantrelPrimitivesKind::Triangles);
  EXPECT_EQ(mesh->LineWidth(), 1.0f);
  EXPECT_FALSE(mesh->ComponentAvailable(TMeshBufferComponent::Indices));
  // GetComponent makes the component on first use, with an element array target for indices and an
  // array target for the others.
  TBufferObject* indices = mesh->GetComponent(TMeshBufferComponent::Indices);
  EXPECT_EQ(indices->Target(), TBufferBindingTarget::ElementArray);
  EXPECT_EQ(indices->Usage(), TBufferUsage::StaticDraw);
  EXPECT_EQ(mesh->GetComponent(TMeshBufferComponent::Normal)->Target(), TBufferBindingTarget::_Array);
  // A second request hands back the same buffer rather than making a new one.
  EXPECT_EQ(mesh->GetComponent(TMeshBufferComponent::Indices), indices);
  EXPECT_TRUE(mesh->ComponentAvailable(TMeshBufferComponent::Indices));
  // 18 lies outside the component enum, so it raises ERangeError instead of making a buffer.
  EXPECT_THROW(mesh->GetComponent(static_cast<TMeshBufferComponent>(18)), ERangeError);
  mesh->ClearAll();
  EXPECT_FALSE(mesh->ComponentAvailable(TMeshBufferComponent::Indices));
}

TEST_F(BufferObjectGL, PushDataFromAVertexBuffer) {
  // Three vertices of position (12 bytes), normal (12 bytes) and one texture coordinate (8 bytes)
  // give 32 bytes each, 96 in the interleaved buffer.
  auto vertices = MakeOwned<TVertexBuffer>(
      TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 3);
  TBytes positions, normals, texCoords;
  for (int i = 0; i < 3; ++i) {
    const float f = float(i + 1);
    vertices->SetVertices(i, {f, 2 * f, 3 * f});
    vertices->SetNormals(i, {-f, 0.5f, f / 3});
    vertices->SetTexCoord(0, i, {f / 8, f / 16});
    // The expected bytes are read back through the vertex buffer's getters, so they match its
    // stored layout exactly.
    const TPoint3D position = vertices->GetVertices(i), normal = vertices->GetNormals(i);
    positions.insert(positions.end(), reinterpret_cast<const uint8_t*>(&position),
                     reinterpret_cast<const uint8_t*>(&position) + 12);
    normals.insert(normals.end(), reinterpret_cast<const uint8_t*>(&normal),
                   reinterpret_cast<const uint8_t*>(&normal) + 12);
    const TPointF texCoord = vertices->GetTexCoord(0, i);
    texCoords.insert(texCoords.end(), reinterpret_cast<const uint8_t*>(&texCoord),
                     reinterpret_cast<const uint8_t*>(&texCoord) + 8);
  }
  auto mesh = MakeOwned<TMeshBufferObject>();
  // Each component receives only its own attribute, while All receives the whole interleaved
  // buffer.
  mesh->PushData(TMeshBufferComponent::Normal, vertices.get());
  mesh->PushData(TMeshBufferComponent::All, vertices.get());
  mesh->PushData(TMeshBufferComponent::Vertex, vertices.get());
  // A narrower attribute after a wider one sends only its own bytes.
  mesh->PushData(TMeshBufferComponent::TexCoord0, vertices.get());
  // A null vertex buffer sends nothing: the normals pushed first are still what GL holds below.
  mesh->PushData(TMeshBufferComponent::Normal, static_cast<const TVertexBuffer*>(nullptr));
  EXPECT_EQ(Content(*mesh->GetComponent(TMeshBufferComponent::Normal)), normals);
  EXPECT_EQ(Content(*mesh->GetComponent(TMeshBufferComponent::All)),
            TBytes(vertices->Buffer(), vertices->Buffer() + 96));
  EXPECT_EQ(Content(*mesh->GetComponent(TMeshBufferComponent::Vertex)), positions);
  EXPECT_EQ(Content(*mesh->GetComponent(TMeshBufferComponent::TexCoord0)), texCoords);
  // PushData binds only for the upload and leaves the component unbound.
  EXPECT_FALSE(mesh->GetComponent(TMeshBufferComponent::Vertex)->IsBound());
  try {
    // Index data cannot come from a vertex buffer, so the Indices component raises instead.
    mesh->PushData(TMeshBufferComponent::Indices, vertices.get());
    FAIL() << "index data from a vertex buffer must raise";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "failed to push index data to mesh buffer object");
  }
}

// Packs the data at the highest compression level into a memory stream that the caller then owns.
TOwned<TStream> Compressed(const TBytes& AData) {
  const TBytes packed = ZCompress(AData, TZCompressionLevel::clMax);
  auto stream = MakeOwned<TMemoryStream>();
  stream->WriteBuffer(packed.data(), int64_t(packed.size()));
  return TOwned<TStream>(stream.release());
}

TEST_F(BufferObjectGL, DecompressInflatesTheWholeStream) {
  auto mesh = MakeOwned<TMeshBufferObject>();
  const TBytes data = Iota(1000);
  mesh->SetCompressed(TMeshBufferComponent::Normal, Compressed(data));
  EXPECT_TRUE(mesh->GetIsCompressed(TMeshBufferComponent::Normal));
  // The read position is moved away from the start so the check can show that Decompress reads
  // from 0 anyway.
  mesh->GetCompressed(TMeshBufferComponent::Normal)->SetPosition(7);
  auto result = mesh->Decompress(TMeshBufferComponent::Normal);
  // The result comes back rewound, ready to be read from its first byte.
  EXPECT_EQ(result->GetPosition(), 0);
  EXPECT_EQ(TBytes(result->Memory(), result->Memory() + result->GetSize()), data);
  // Larger than one chunk.
  TBytes big(0x100000 * 2 + 17);
  // i*7/5 gives bytes that vary, so a chunk lost or repeated while inflating shows up in the
  // compare.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = uint8_t(i * 7 / 5);
  mesh->SetCompressed(TMeshBufferComponent::Normal, Compressed(big));
  result = mesh->Decompress(TMeshBufferComponent::Normal);
  EXPECT_EQ(TBytes(result->Memory(), result->Memory() + result->GetSize()), big);
}

TEST_F(BufferObjectGL, DecompressRaisesOnBadOrMissingData) {
  const TBytes packed = ZCompress(Iota(1000));
  // One bit flipped in the middle and six bytes cut from the end both have to fail as
  // decompression errors.
  TBytes flipped = packed;
  flipped[packed.size() / 2] ^= 0x10;
  const TBytes truncated(packed.begin(), packed.end() - 6);
  auto mesh = MakeOwned<TMeshBufferObject>();
  for (const TBytes* bytes : {static_cast<const TBytes*>(&flipped), &truncated}) {
    auto stream = MakeOwned<TMemoryStream>();
    stream->WriteBuffer(bytes->data(), int64_t(bytes->size()));
    mesh->SetCompressed(TMeshBufferComponent::Tangent, TOwned<TStream>(stream.release()));
    EXPECT_THROW(mesh->Decompress(TMeshBufferComponent::Tangent), EZDecompressionError);
  }
  // An empty stream is not taken as empty data; it raises like the damaged ones.
  mesh->SetCompressed(TMeshBufferComponent::Tangent, MakeOwned<TMemoryStream>());
  EXPECT_THROW(mesh->Decompress(TMeshBufferComponent::Tangent), EZDecompressionError);
  try {
    // Normal was never given a stream, which gives its own message rather than a decompression
    // error.
    mesh->Decompress(TMeshBufferComponent::Normal);
    FAIL() << "a slot without a stream must raise";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "failed to decompress - no compressed stream");
  }
}

TEST_F(BufferObjectGL, StaticBufferCallsNeedAStaticBuffer) {
  auto mesh = MakeOwned<TMeshBufferObject>();
  EXPECT_FALSE(mesh->IsStaticBufferAvailable());
  // Each call is paired with the message it has to raise while no static buffer is set.
  const struct {
    void (*Call)(TMeshBufferObject&);
    const char* Message;
  } cases[] = {
      {[](TMeshBufferObject& M) { M.BindStaticVertices(); },
       "failed to bind vertices - static buffer not assigned"},
      {[](TMeshBufferObject& M) { M.BindStaticIndices(); },
       "failed to bind indices - static buffer not assigned"},
      {[](TMeshBufferObject& M) { M.UnbindStaticVertices(); },
       "failed to unbind vertices - static buffer not assigned"},
      {[](TMeshBufferObject& M) { M.UnbindStaticIndices(); },
       "failed to unbind indices - static buffer not assigned"},
  };
  for (const auto& test : cases) {
    try {
      test.Call(*mesh);
      ADD_FAILURE() << "no exception for " << test.Message;
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), test.Message);
    }
  }
}

TEST_F(BufferObjectGL, StaticBufferServesItsAllAndIndicesBuffers) {
  auto shared = MakeOwned<TMeshBufferObject>();
  const TBytes data = Iota(24);
  shared->PushData(TMeshBufferComponent::All, data.data(), 24);
  // frame takes shared as its static buffer, so its static binds go to shared's components.
  auto frame = MakeOwned<TMeshBufferObject>(shared.get());
  // The bind returns 24, the size of shared's All component, which is now what the array target
  // holds.
  EXPECT_EQ(frame->BindStaticVertices(), 24);
  EXPECT_EQ(Bound(GL_ARRAY_BUFFER_BINDING), GLint(shared->GetComponent(TMeshBufferComponent::All)->Handle()));
  frame->UnbindStaticVertices();
  // shared has no index data, so binding its indices reports a size of 0.
  EXPECT_EQ(frame->BindStaticIndices(), 0);
  frame->UnbindStaticIndices();
  frame.reset();
  // A mesh buffer may be its own static buffer; it is still freed once.
  auto self = MakeOwned<TMeshBufferObject>();
  self->SetStaticBuffer(self.get());
  EXPECT_EQ(self->BindStaticVertices(), 0);
  self->UnbindStaticVertices();
}

// The copy shares the original's component buffers, as the pointer compare shows.
TEST_F(BufferObjectGL, AssignedCopyClearedBeforeFreeLeavesTheOriginalWhole) {
  auto original = MakeOwned<TMeshBufferObject>();
  const TBytes data = Iota(48);
  original->SetKind(TVantrelPrimitivesKind::Lines);
  original->PushData(TMeshBufferComponent::Normal, data.data(), 48);
  original->SetCompressed(TMeshBufferComponent::Vertex, Compressed(data));
  auto copy = MakeOwned<TMeshBufferObject>();
  copy->AssignBufferObject(*original);
  EXPECT_EQ(copy->Kind(), TVantrelPrimitivesKind::Lines);
  EXPECT_EQ(copy->GetComponent(TMeshBufferComponent::Normal),
            original->GetComponent(TMeshBufferComponent::Normal));
  // Detaches the shared buffers from the copy before it is freed; the original's normals and its
  // compressed stream are then still intact and readable.
  copy->ClearAssignedBufferObject();
  copy.reset();
  EXPECT_EQ(Content(*original->GetComponent(TMeshBufferComponent::Normal)), data);
  auto inflated = original->Decompress(TMeshBufferComponent::Vertex);
  EXPECT_EQ(inflated->GetSize(), 48);
}

} // namespace

namespace {

TEST_F(BufferObjectGL, ContextInstanceBufferIsADynamicArrayBufferMadeOnFirstUse) {
  // Registers the recording context so that Create below can make one that draws into the texture.
  vtest::TRecordingContext::Register();
  rtl::TOwned<ui::TTexture> texture(rtl::New<ui::TTexture>());
  texture->SetSize(16, 16);
  auto context = vtest::TRecordingContext::Create(texture.get());

  // Zero instances with no data makes no buffer at all.
  context->SetInstances(0, nullptr);
  EXPECT_EQ(context->GetInstanceCount(), 0);
  EXPECT_EQ(context->GetInstanceBuffer(), nullptr);

  std::array<TMatrix3D, 2> matrices{TMatrix3D::Identity(), TMatrix3D::CreateTranslation({1, 2, 3})};
  // Two matrices make the instance buffer: a dynamic array buffer, left unbound, holding the raw
  // bytes of both matrices in order.
  context->SetInstances(2, matrices.data());
  TBufferObject* buffer = context->GetInstanceBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(context->GetInstanceCount(), 2);
  EXPECT_EQ(buffer->Target(), TBufferBindingTarget::_Array);
  EXPECT_EQ(buffer->Usage(), TBufferUsage::DynamicDraw);
  EXPECT_FALSE(buffer->IsBound());
  const TBytes content = Content(*buffer);
  ASSERT_EQ(content.size(), sizeof matrices);
  EXPECT_EQ(std::memcmp(content.data(), matrices.data(), sizeof matrices), 0);
}

} // namespace
