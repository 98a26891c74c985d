/*
 * Checks the texturing layer with its OpenGL classes installed: bitmap and texture defaults, how
 * setup batches and ValidateBuffer size the CPU pixel block, the format helper tables and their
 * edge rows, Assign between bitmaps and textures, and texture sharing and finalisation. The
 * Texturing fixture installs the OpenGL classes and unregisters every context class, so bitmaps
 * get no GPU texture. TexturingWithContext adds the recording context class, so textures are made
 * and their finalisations can be counted. The last test walks the install level down to the
 * abstract bases and back up, so it runs without a fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context/Vantrel.Context.Texturing.OpenGL.h"
#include "context/Vantrel.Context.Texturing.h"
#include "support/error_of.h"
#include "support/log_capture.h"
#include "support/recording_context.h"

namespace {

using namespace vantrel;
using vtest::ErrorOf;
using PF = TPixelFormatEx;
using DT = TVantrelTextureDataType;
using Kind = TVantrelTextureKind;

// The OpenGL classes installed and no default context class, so nothing reaches a GPU.
class Texturing : public ::testing::Test {
protected:
  // Installing before unregistering leaves the OpenGL texturing classes in place while no context
  // class exists to create textures.
  void SetUp() override {
    InitializeTexturingOpenGL();
    TContextManager::UnregisterContexts();
  }
  // Undoes SetUp in reverse order, so each install is matched by one finalisation and the next
  // test starts from the same level.
  void TearDown() override {
    TContextManager::UnregisterContexts();
    FinalizeTexturingOpenGL();
  }
  // Creates through the class factory, so the object is of whichever bitmap class is installed,
  // here the OpenGL one. The owner frees it at scope end.
  static TOwned<TVantrelTextureBitmap> NewBitmap(int32_t AWidth = 0, int32_t AHeight = 0) {
    return TOwned<TVantrelTextureBitmap>(TVantrelTextureBitmap::Create(AWidth, AHeight));
  }
};

TEST_F(Texturing, DefaultsOfBitmapAndTexture) {
  // A fresh bitmap stores 32-bit BGRA bytes with RGBA8 components and has no CPU block of its own,
  // so its buffer is null.
  auto bitmap = NewBitmap();
  EXPECT_EQ(bitmap->ClassName(), "TOpenGLVantrelTextureBitmap");
  EXPECT_EQ(bitmap->GetComponents(), PF::RGBA8);
  EXPECT_EQ(bitmap->GetFormat(), PF::BGRA);
  EXPECT_EQ(bitmap->GetDataType(), DT::dtUnsignedByte);
  EXPECT_EQ(bitmap->GetKind(), Kind::Texture2D);
  EXPECT_EQ(bitmap->GetMinFilter(), TTextureFilter::Linear);
  EXPECT_EQ(bitmap->GetMagFilter(), TTextureFilter::Linear);
  EXPECT_EQ(bitmap->GetWrapS(), TVantrelTextureWrap::ClampToEdge);
  EXPECT_EQ(bitmap->GetWrapR(), TVantrelTextureWrap::ClampToEdge);
  EXPECT_EQ(bitmap->GetBorderColor(), TAlphaColorF{});
  EXPECT_EQ(bitmap->GetBuffer(), nullptr);
  EXPECT_EQ(bitmap->VantrelTexture(), nullptr) << "no default context class, no texture";

  // Textures default to Repeated wrapping, unlike the bitmap's ClampToEdge, and to texture unit
  // -1.
  TOwned<TVantrelTexture> texture(TVantrelTexture::Create());
  EXPECT_EQ(texture->ClassName(), "TOpenGLVantrelTexture");
  EXPECT_EQ(texture->GetWrapS(), TVantrelTextureWrap::Repeated);
  EXPECT_EQ(texture->GetWrapT(), TVantrelTextureWrap::Repeated);
  EXPECT_EQ(texture->GetTextureUnit(), -1);
}

TEST_F(Texturing, SetupBatchSizesTheCpuBlock) {
  struct TCase {
    Kind AKind;
    PF AFormat;
    DT AType;
    int32_t Width, Height;
    int64_t Size;
  };
  // Each row gives the expected block size in bytes. RGB float at 4x2 is 4 * 2 * 3 components * 4
  // bytes = 96, and R bytes at 4x4 is 16. BGRA bytes is the storage format itself and needs no
  // separate block, so its size is 0. The Texture3D and Array2D kinds get no block, even with the
  // same 96-byte format.
  const TCase cases[] = {
      {Kind::Texture2D, PF::RGB, DT::dtFloat, 4, 2, 96},
      {Kind::Texture2D, PF::BGRA, DT::dtUnsignedByte, 16, 16, 0},
      {Kind::Texture2D, PF::R, DT::dtUnsignedByte, 4, 4, 16},
      {Kind::Texture3D, PF::RGB, DT::dtFloat, 4, 2, 0},
      {Kind::Array2D, PF::RGB, DT::dtFloat, 4, 2, 0},
  };
  for (const TCase& c : cases) {
    auto bitmap = NewBitmap();
    // The batch defers allocation until EndSetup, so the four setters size the block once.
    bitmap->BeginSetup();
    bitmap->SetKind(c.AKind);
    bitmap->SetFormat(c.AFormat);
    bitmap->SetDataType(c.AType);
    bitmap->SetSize(c.Width, c.Height);
    bitmap->EndSetup();
    EXPECT_EQ(bitmap->GetBufferSize(), c.Size) << int(c.AKind) << " " << int(c.AFormat);
    // The buffer pointer is non-null exactly when the expected size is positive.
    EXPECT_EQ(bitmap->GetBuffer() != nullptr, c.Size > 0);
  }
}

TEST_F(Texturing, ReturningToTheStorageFormatDropsTheOldBlock) {
  auto bitmap = NewBitmap(4, 2);
  bitmap->SetFormat(PF::RGB);
  bitmap->SetDataType(DT::dtFloat);
  bitmap->ValidateBuffer();
  ASSERT_EQ(bitmap->GetBufferSize(), 96);
  // Switching back to BGRA bytes makes ValidateBuffer free the 96-byte block rather than keep it,
  // leaving a null buffer of size 0.
  bitmap->SetFormat(PF::BGRA);
  bitmap->SetDataType(DT::dtUnsignedByte);
  bitmap->ValidateBuffer();
  EXPECT_EQ(bitmap->GetBuffer(), nullptr);
  EXPECT_EQ(bitmap->GetBufferSize(), 0);
}

// Setup calls nest by count. Only the EndSetup that closes the outermost batch allocates, here the
// 4x2 RGB float block of 96 bytes.
TEST_F(Texturing, NestedSetupsAllocateAtTheOuterEndOnly) {
  auto bitmap = NewBitmap(4, 2);
  bitmap->BeginSetup();
  bitmap->BeginSetup();
  bitmap->SetFormat(PF::RGB);
  bitmap->SetDataType(DT::dtFloat);
  bitmap->EndSetup();
  EXPECT_EQ(bitmap->GetBufferSize(), 0);
  bitmap->EndSetup();
  EXPECT_EQ(bitmap->GetBufferSize(), 96);
  bitmap->SetFormat(PF::RG);
  bitmap->EndSetup(); // no open batch: no allocation
  EXPECT_EQ(bitmap->GetBufferSize(), 96);
}

TEST_F(Texturing, UnknownDataTypeRaises) {
  auto bitmap = NewBitmap(4, 2);
  // A data type outside the enum makes the size lookup raise from ValidateBuffer. ToString answers
  // "?" for the same value instead of raising.
  bitmap->SetDataType(static_cast<DT>(12));
  EXPECT_EQ(ErrorOf([&] { bitmap->ValidateBuffer(); }),
            "failed to retrieve datatype size - unknown datatype");
  EXPECT_EQ(TVantrelTextureDataTypeHelper::ToString(static_cast<DT>(12)), "?");
  EXPECT_EQ(TVantrelTextureDataTypeHelper::ToString(DT::dtHalfFloat), "HalfFloat");
}

TEST_F(Texturing, FormatSetterAcceptsBaseFormatsOnly) {
  auto bitmap = NewBitmap(3, 2);
  // Sized formats such as RGBA8 belong in components, not format. The setter raises and leaves the
  // format at BGRA.
  EXPECT_EQ(ErrorOf([&] { bitmap->SetFormat(PF::RGBA8); }), "invalid texture format");
  EXPECT_EQ(bitmap->GetFormat(), PF::BGRA);
  EXPECT_EQ(bitmap->PixelFormatTag(), static_cast<TPixelFormatTag>(TPixelFormat::BGRA));

  // Base formats are accepted and the tag follows them, while the mapped data keeps reporting BGRA
  // at 4 bytes per pixel: 3 pixels give a pitch of 12.
  bitmap->SetFormat(PF::RedInteger);
  EXPECT_EQ(bitmap->GetFormat(), PF::RedInteger);
  EXPECT_EQ(bitmap->PixelFormatTag(), 27);
  TBitmapData data;
  ASSERT_TRUE(bitmap->Map(TMapAccess::Read, data));
  EXPECT_EQ(data.Pitch, 3 * 4) << "the storage stays 32-bit whatever the tag";
  EXPECT_EQ(data.PixelFormat, TPixelFormat::BGRA);
  bitmap->Unmap(data);
}

TEST_F(Texturing, CompatibleFormatAdaptsBgrLayouts) {
  struct TCase {
    PF Comp, Format, Result;
    const char* Logged;
  };
  // Each row pairs components with a requested format and gives the format CompatibleFormat
  // answers. BGR or BGRA stay as they are for RGB8 and RGBA8. For other components with the same
  // basis they become RGB or RGBA. When the bases differ, as RG against BGRA, the given format is
  // kept and the mismatch is only logged.
  const TCase cases[] = {
      {PF::RGB8, PF::BGR, PF::BGR, nullptr},
      {PF::RGB16F, PF::BGR, PF::RGB, nullptr},
      {PF::SRGB8_ALPHA8, PF::BGRA, PF::RGBA, nullptr},
      {PF::RGBA8, PF::BGRA, PF::BGRA, nullptr},
      {PF::R8, PF::RGBA, PF::RGBA, nullptr},
      {PF::RG32F, PF::BGRA, PF::BGRA,
       "TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\nBGRA (given) <> RG (expected) "
       "(expected "
       "basis formats is different)"},
  };
  for (const TCase& c : cases) {
    // A fresh capture per row, so each row's log is checked on its own.
    vtest::TLogCapture log;
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(c.Comp, c.Format), c.Result)
        << TPixelFormatExHelper::ToString(c.Comp);
    if (c.Logged)
      EXPECT_EQ(log.Lines(), std::vector<std::string>{c.Logged});
    else
      EXPECT_TRUE(log.Lines().empty());
  }
}

// Pins rows of the format table that differ from the pattern of their neighbours, exactly as the
// helpers answer them.
TEST_F(Texturing, IrregularRowsOfTheFormatTable) {
  EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(PF::RGB8), PF::BGR);
  EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(PF::RGBA8), PF::BGRA);
  EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(PF::SRGB8), PF::RGB);
  EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(PF::SRGB8_ALPHA8), PF::RGBA);
  EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingDataType(PF::RGBA32I), DT::dtUnsignedInt);
  EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingDataType(PF::RGBA32UI), DT::dtInt);
  EXPECT_EQ(PixelFormatExBytesPerPixel(PF::StencilIndex), 4);
  EXPECT_EQ(PixelFormatExBytesPerPixel(PF::DepthStencil), 1);
  EXPECT_EQ(TPixelFormatExHelper::ToString(PF::Alpha), "Alpha");
  // The names table reaches ordinal 79, DepthStencil being its last entry.
  EXPECT_EQ(TypeInfoOf<TPixelFormatEx>().Names->at(79), "DepthStencil");

  // Ordinal 80 lies past the table. The helpers answer BGRA, unsigned bytes, "?" and not-integer
  // rather than reading beyond it.
  const auto beyond = static_cast<PF>(80);
  EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(beyond), PF::BGRA);
  EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingDataType(beyond), DT::dtUnsignedByte);
  EXPECT_EQ(TPixelFormatExHelper::ToString(beyond), "?");
  EXPECT_FALSE(TPixelFormatExHelper::IsIntegerTexture(beyond));

  // Only formats shared with TPixelFormat convert. R8 exists only in the extended enum, so
  // converting it raises.
  EXPECT_EQ(TPixelFormatExHelper::ToPixelFormat(PF::RGBA32F), TPixelFormat::RGBA32F);
  EXPECT_EQ(ErrorOf([] { TPixelFormatExHelper::ToPixelFormat(PF::R8); }),
            "failed to convert to TPixelFormat: R8 is only valid in TPixelFormatEx");
}

// The parse trims surrounding whitespace, ignores case and accepts underscores. An unrecognised
// name such as "wrap" falls back to ClampToEdge.
TEST_F(Texturing, StringToTextureWrap) {
  EXPECT_EQ(StringToTextureWrap(" Mirrored_Repeat "), TVantrelTextureWrap::MirroredRepeat);
  EXPECT_EQ(StringToTextureWrap("\tclamp\n"), TVantrelTextureWrap::Clamp);
  EXPECT_EQ(StringToTextureWrap("REPEAT"), TVantrelTextureWrap::Repeated);
  EXPECT_EQ(StringToTextureWrap("clamp_to_border"), TVantrelTextureWrap::ClampToBorder);
  EXPECT_EQ(StringToTextureWrap("wrap"), TVantrelTextureWrap::ClampToEdge);
}

TEST_F(Texturing, AssignWithProtectedFormatSettings) {
  auto source = NewBitmap(4, 4);
  source->SetKind(Kind::CubeMap);
  source->SetFormat(PF::RGB);
  source->SetComponents(PF::RGB16F);
  source->SetDataType(DT::dtHalfFloat);
  source->SetMinFilter(TTextureFilter::Nearest);
  source->SetWrapT(TVantrelTextureWrap::MirroredRepeat);
  source->SetDepth(3);
  source->SetMipMapLevels(2);
  source->SetStyle({TTextureStyle::MipMaps});

  // With format settings protected, Assign keeps the target's components, format and data type. It
  // still takes kind, filters, wraps, depth, mip levels, style and size from the source.
  auto protectedTarget = NewBitmap();
  protectedTarget->SetProtectFormatSettings(true);
  protectedTarget->Assign(source.get());
  EXPECT_EQ(protectedTarget->GetComponents(), PF::RGBA8);
  EXPECT_EQ(protectedTarget->GetFormat(), PF::BGRA);
  EXPECT_EQ(protectedTarget->GetDataType(), DT::dtUnsignedByte);
  EXPECT_EQ(protectedTarget->GetKind(), Kind::CubeMap);
  EXPECT_EQ(protectedTarget->GetMinFilter(), TTextureFilter::Nearest);
  EXPECT_EQ(protectedTarget->GetWrapT(), TVantrelTextureWrap::MirroredRepeat);
  EXPECT_EQ(protectedTarget->GetDepth(), 3);
  EXPECT_EQ(protectedTarget->GetMipMapLevels(), 2);
  EXPECT_EQ(protectedTarget->GetStyle(), TTextureStyles{TTextureStyle::MipMaps});
  EXPECT_EQ(protectedTarget->Width(), 4);

  // Without protection the same Assign copies the three format settings too.
  auto target = NewBitmap();
  target->Assign(source.get());
  EXPECT_EQ(target->GetComponents(), PF::RGB16F);
  EXPECT_EQ(target->GetFormat(), PF::RGB);
  EXPECT_EQ(target->GetDataType(), DT::dtHalfFloat);
}

TEST_F(Texturing, TextureTakesTheSettingsOfATexture) {
  // Texture-to-texture Assign copies kind, unit, components, depth, style and size. A bitmap can
  // also Assign from a texture, taking its kind, components and size.
  TOwned<TVantrelTexture> source(TVantrelTexture::Create());
  source->SetKind(Kind::Array2D);
  source->SetTextureUnit(3);
  source->SetComponents(PF::R32F);
  source->SetDepth(4);
  source->SetStyle({TTextureStyle::RenderTarget});
  source->SetSize(8, 2);
  TOwned<TVantrelTexture> copy(TVantrelTexture::Create());
  copy->Assign(source.get());
  EXPECT_EQ(copy->GetKind(), Kind::Array2D);
  EXPECT_EQ(copy->GetTextureUnit(), 3);
  EXPECT_EQ(copy->GetComponents(), PF::R32F);
  EXPECT_EQ(copy->GetDepth(), 4);
  EXPECT_EQ(copy->GetStyleEx(), TTextureStyles{TTextureStyle::RenderTarget});
  EXPECT_EQ(copy->Width(), 8);

  auto bitmap = NewBitmap();
  bitmap->Assign(source.get());
  EXPECT_EQ(bitmap->GetKind(), Kind::Array2D);
  EXPECT_EQ(bitmap->GetComponents(), PF::R32F);
  EXPECT_EQ(bitmap->Width(), 8) << "the UI bitmap takes the texture's size";
}

TEST_F(Texturing, TextureKeepsThePixelBlockAfterTheBitmapGoes) {
  auto bitmap = NewBitmap(4, 2);
  bitmap->SetFormat(PF::RGB);
  bitmap->SetDataType(DT::dtFloat);
  bitmap->ValidateBuffer();
  std::memset(bitmap->GetBuffer(), 0x5A, 96);
  // The texture takes the bitmap's block by reference, so the two buffer pointers match.
  TOwned<TVantrelTexture> texture(TVantrelTexture::Create());
  texture->Assign(bitmap.get());
  EXPECT_EQ(texture->GetBuffer(), bitmap->GetBuffer());
  // Changing the data type makes the bitmap let go of the shared block. The texture's hold keeps
  // the 96 bytes alive, so after the bitmap is destroyed the last byte still holds the 0x5A fill.
  bitmap->SetDataType(DT::dtUnsignedByte);
  bitmap->ValidateBuffer(); // reallocates: 4 x 2 x 3 bytes
  bitmap.reset();
  ASSERT_EQ(texture->GetBufferSize(), 96);
  EXPECT_EQ(texture->GetBuffer()[95], 0x5A);
}

// Adds the recording context class on top of the OpenGL texturing classes, so bitmaps create
// textures whose finalisations the recorder logs.
class TexturingWithContext : public Texturing {
protected:
  void SetUp() override {
    Texturing::SetUp();
    FRecorder = &vtest::TRecordingContext::Register();
  }
  // Counts the DoFinalizeTexture entries in the recorder's log; each finalised texture adds one.
  int Finalizations() const {
    return static_cast<int>(
        std::count(FRecorder->Calls.begin(), FRecorder->Calls.end(), "DoFinalizeTexture"));
  }
  vtest::TRecordingContextClass* FRecorder = nullptr;
};

TEST_F(TexturingWithContext, SharedTextureIsFinalisedOnceByTheLastHolder) {
  auto first = NewBitmap(4, 4);
  auto second = NewBitmap(4, 4);
  TTexture* shared = first->Texture();
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(first->GetTextureReference(), shared);
  // The second bitmap takes the first's texture reference, so both share one texture. Dropping the
  // first must not finalise it while the second still holds it, and dropping the second finalises
  // it exactly once.
  second->SetTextureReference(first->GetTextureReference());
  EXPECT_EQ(second->Texture(), shared);
  first.reset();
  EXPECT_EQ(Finalizations(), 0);
  EXPECT_NE(second->Texture()->Handle(), 0u);
  second.reset();
  EXPECT_EQ(Finalizations(), 1);
}

TEST_F(TexturingWithContext, DestroyResourcesKeepsTheTextureDuringAScene) {
  auto bitmap = NewBitmap(4, 4);
  ASSERT_NE(bitmap->Texture(), nullptr);
  // While a scene is open, DestroyResources keeps the held texture. The same call after EndScene
  // releases it and finalises it once.
  ASSERT_TRUE(bitmap->Canvas()->BeginScene());
  bitmap->DestroyResources();
  EXPECT_NE(bitmap->HeldTexture(), nullptr);
  bitmap->Canvas()->EndScene();
  bitmap->DestroyResources();
  EXPECT_EQ(bitmap->HeldTexture(), nullptr);
  EXPECT_EQ(Finalizations(), 1);
}

TEST(TexturingClasses, InstallCountsAndBasesRaise) {
  // The context's start-up (by an earlier test of the process) may hold levels: finalise down to
  // the bases, counting the levels, and put them back at the end.
  int held = 0;
  // Stops at 8 levels as a bound, so a level that never unwinds fails the assert instead of
  // looping forever.
  while (&VantrelTextureBitmapClass() != &TVantrelTextureBitmap::StaticClass() && held < 8) {
    FinalizeTexturingOpenGL();
    ++held;
  }
  ASSERT_LT(held, 8) << "finalisation never restored the bases";
  // Installs nest by count: two initialisations and one finalisation still leave the OpenGL bitmap
  // class installed and format values answerable.
  InitializeTexturingOpenGL();
  InitializeTexturingOpenGL();
  FinalizeTexturingOpenGL();
  EXPECT_EQ(&VantrelTextureBitmapClass(), &TOpenGLVantrelTextureBitmap::StaticClass());
  EXPECT_EQ(TPixelFormatExHelper::ToValue(PF::RGBA16), 0x881A);
  // The last finalisation restores the abstract bases. Creating a texture or asking for a format
  // value now raises EAbstractError, and a bitmap class given as the texture class is refused with
  // EInvalidCast.
  FinalizeTexturingOpenGL();
  EXPECT_EQ(&VantrelTextureBitmapClass(), &TVantrelTextureBitmap::StaticClass());
  EXPECT_THROW(TVantrelTexture::Create(), EAbstractError);
  EXPECT_THROW(TPixelFormatExHelper::ToValue(PF::RGBA8), EAbstractError);
  EXPECT_THROW(SetTexturingClasses({.Texture = &TVantrelTextureBitmap::StaticClass()}), EInvalidCast);
  // Reinstalls the levels found at the start, so later tests in the process see the same state.
  for (int level = 0; level < held; ++level)
    InitializeTexturingOpenGL();
}

} // namespace
