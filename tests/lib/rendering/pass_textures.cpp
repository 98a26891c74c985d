/*
 * Makes half-float render-target textures filled from the caller's floats, tells whether the bound
 * draw framebuffer writes into a given texture, and reads 2D or cube-map levels back as RGBA
 * floats. Every helper that touches GL saves the binding of its texture target, binds the texture
 * it works on and binds the saved one again before returning, so the caller's binding is left as
 * found. Uploads and reads set unpack or pack alignment to 1, so rows are read and written tightly
 * packed whatever their width.
 */
#include "pass_textures.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "context/Vantrel.Context.Texturing.h"

namespace rtest {

RTL_DEFINE_CLASS(TInputPassDouble, "Tests.Rendering")

namespace {

// What a component format turns into: the base format given to the texture setup, the GL client
// format of the upload, and the number of channels per texel.
struct TFloatFormat {
  TPixelFormatEx Format;
  GLenum Upload;
  int Channels;
};

// R16F and RG16F give one and two channels; every other value, RGBA16F included, falls to
// four-channel RGBA.
TFloatFormat FloatFormatOf(TPixelFormatEx AComponents) {
  switch (AComponents) {
  case TPixelFormatEx::R16F:
    return {TPixelFormatEx::R, GL_RED, 1};
  case TPixelFormatEx::RG16F:
    return {TPixelFormatEx::RG, GL_RG, 2};
  default:
    return {TPixelFormatEx::RGBA, GL_RGBA, 4};
  }
}

} // namespace

TOwned<TVantrelTextureBitmap> MakeFloatTexture(int32_t AWidth, int32_t AHeight, TPixelFormatEx AComponents,
                                               const std::vector<float>& AData, TTextureFilter AFilter) {
  const TFloatFormat format = FloatFormatOf(AComponents);
  TOwned<TVantrelTextureBitmap> texture(TVantrelTextureBitmap::Create());
  // Setup is bracketed by BeginSetup and EndSetup; the GL handle bound below is read only after
  // EndSetup.
  texture->BeginSetup();
  texture->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
  texture->SetSize(AWidth, AHeight);
  texture->SetDataType(TVantrelTextureDataType::dtHalfFloat);
  texture->SetComponents(AComponents);
  texture->SetFormat(format.Format);
  texture->SetMinFilter(AFilter);
  texture->SetMagFilter(AFilter);
  texture->SetWrapS(TVantrelTextureWrap::ClampToEdge);
  texture->SetWrapT(TVantrelTextureWrap::ClampToEdge);
  texture->EndSetup();
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, GLuint(texture->Texture()->Handle()));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // An empty AData leaves the contents as the setup allocated them. Otherwise AData must hold
  // AWidth * AHeight * channels floats, first row first: a 4 x 2 RG16F texture takes 16.
  if (!AData.empty())
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, AWidth, AHeight, format.Upload, GL_FLOAT, AData.data());
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
  return texture;
}

// Reads the object name attached at colour attachment 0 of the bound draw framebuffer and compares
// it with the texture's handle.
bool DrawsInto(const TTexture* ATexture) {
  GLint target = 0;
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &target);
  return GLuint(target) == GLuint(ATexture->Handle());
}

std::vector<float> ReadTexels(const TTexture* ATexture, int32_t ALevel) {
  // Four floats per texel, because reading with GL_RGBA returns every texel as RGBA whatever
  // channels the texture stores.
  std::vector<float> texels(size_t(ATexture->Width()) * size_t(ATexture->Height()) * 4);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, GLuint(ATexture->Handle()));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, ALevel, GL_RGBA, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
  return texels;
}

std::vector<float> ReadTexels(const TTexture* ATexture, int32_t ALevel, int32_t AFace) {
  // Level sizes halve per level and stop at 1: a 128 x 128 cube map is 16 x 16 at level 3 and 1 x
  // 1 at level 7 or beyond.
  const size_t width = size_t(std::max(1, ATexture->Width() >> ALevel));
  const size_t height = size_t(std::max(1, ATexture->Height() >> ALevel));
  std::vector<float> texels(width * height * 4);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &previous);
  glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(ATexture->Handle()));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The six face targets are consecutive enums starting at +X, so AFace 0 reads +X and AFace 5
  // reads -Z.
  glGetTexImage(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + AFace), ALevel, GL_RGBA, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(previous));
  return texels;
}

} // namespace rtest
