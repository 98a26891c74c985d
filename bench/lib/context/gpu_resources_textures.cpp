// The UpdateBuffer cases of the GPU-resource benchmark: a 1024 x 1024 2D texture bitmap against
// glTexSubImage2D, both into the bitmap's texture, which gets its storage before timing.

#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "context/Vantrel.Context.Texturing.OpenGL.h"
#include "context/Vantrel.Context.Texturing.h"
#include "gpu_resources.h"
#include "context/Vantrel.Context.GLES.Windows.h"

namespace gpubench {
namespace {

using namespace vantrel;
using TBytes = std::vector<uint8_t>;

constexpr int32_t TextureSide = 1024;

struct TTextureFormat {
  TPixelFormatEx Components, Format;
  TVantrelTextureDataType Type;
  GLenum GLInternal, GLFormat, GLType;
  int32_t BytesPerPixel;
};
constexpr TTextureFormat TextureFormats[] = {
    {TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedByte, GL_RGBA8, GL_BGRA,
     GL_UNSIGNED_BYTE, 4},
    {TPixelFormatEx::RGBA16F, TPixelFormatEx::RGBA, TVantrelTextureDataType::dtHalfFloat, GL_RGBA16F, GL_RGBA,
     GL_HALF_FLOAT, 8},
};

TBytes TexturePixels(const TTextureFormat& AFormat) {
  // Half floats take any 16-bit pattern; keep them finite (exponent below 31) so nothing special
  // is converted.
  TBytes pixels(size_t(TextureSide) * TextureSide * size_t(AFormat.BytesPerPixel));
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>((i * 7) & (AFormat.BytesPerPixel == 8 && i % 2 ? 0x3F : 0xFF));
  return pixels;
}

// Both sides upload the same pixels into the same texture, one per format: an upload's speed
// depends on where its source and the texture's storage lie, and with separate ones each side
// kept a placement of its own for the whole run (the half-float case read 0.88 to 1.03 between
// runs, its minima near 1). The framework's bitmap makes the texture and its storage with its
// first upload; the raw side's calls name that texture.
struct TUploadTarget {
  TBytes Pixels;
  TOwned<TVantrelTextureBitmap> Bitmap;
  GLuint Name = 0;
};

TSharedTargets<TUploadTarget>& UploadTargets() {
  static TSharedTargets<TUploadTarget> targets;
  return targets;
}

TUploadTarget& UploadTarget(int64_t AFormat) {
  return UploadTargets().Get(AFormat, [](int64_t AFormat) {
    const TTextureFormat& format = TextureFormats[AFormat];
    auto target = std::make_unique<TUploadTarget>();
    target->Pixels = TexturePixels(format);
    target->Bitmap.reset(TVantrelTextureBitmap::Create());
    TVantrelTextureBitmap& bitmap = *target->Bitmap;
    bitmap.BeginSetup();
    bitmap.SetKind(TVantrelTextureKind::Texture2D);
    bitmap.SetComponents(format.Components);
    bitmap.SetFormat(format.Format);
    bitmap.SetDataType(format.Type);
    bitmap.Set3DSize(TextureSide, TextureSide, 0);
    bitmap.EndSetup();
    bitmap.UpdateBuffer(target->Pixels.data(), int64_t(target->Pixels.size()));
    target->Name = GLuint(bitmap.Texture()->Handle());
    return target;
  });
}

struct TUpdateFramework : TSide {
  TUploadTarget& Target;
  explicit TUpdateFramework(int64_t AFormat) : Target(UploadTarget(AFormat)) {}
  int64_t Bytes() const { return int64_t(Target.Pixels.size()); }
  void Run() { Target.Bitmap->UpdateBuffer(Target.Pixels.data(), int64_t(Target.Pixels.size())); }
};

struct TUpdateRaw : TSide {
  const TTextureFormat& Format;
  TUploadTarget& Target;
  const char* Failed = nullptr;
  explicit TUpdateRaw(int64_t AFormat) : Format(TextureFormats[AFormat]), Target(UploadTarget(AFormat)) {}
  int64_t Bytes() const { return int64_t(Target.Pixels.size()); }
  // GL keeps its error until asked, so one question covers every call since the last.
  const char* Failure() {
    if (Target.Name == 0 || glGetError() != GL_NO_ERROR)
      Failed = "the raw upload into the bitmap's texture failed";
    return Failed;
  }
  void Run() {
    glBindTexture(GL_TEXTURE_2D, Target.Name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, TextureSide, TextureSide, Format.GLFormat, Format.GLType,
                    Target.Pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }
};

} // namespace

void RegisterTextureBenchmarks() {
  // Texture uploads ask the default context class for pixel state and filtering.
  InitializeContextWindows();
  TContextOpenGLWindows::StaticClass().Valid();
  RegisterPair("UpdateBuffer", BM_Side<TUpdateFramework>, BM_Side<TUpdateRaw>, {0, 1});
}

bool JudgeTextureRounds() {
  // The half-float upload takes about 0.2 ms; four calls a batch.
  bool met = true;
  for (const TRoundsCase& update : {TRoundsCase{"UpdateBuffer RGBA8", 0, 1, Rounds, 0.9},
                                    TRoundsCase{"UpdateBuffer RGBA16F", 1, 4, Rounds, 0.9}})
    met &= JudgeRounds<TUpdateFramework, TUpdateRaw>("glTexSubImage2D", update);
  return met;
}

void ReleaseTextureTargets() {
  UploadTargets().Clear();
}

} // namespace gpubench
