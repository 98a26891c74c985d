#pragma once
// Texture helpers of the global illumination tests: the support's RGBA8 read-backs and half-float
// textures filled with one value.

#include <array>

#include "context/Vantrel.Context.Texturing.h"
#include "support/gl_fixture.h"

namespace voxeltest {

using namespace vantrel;

using vtest::ReadTexture;
using vtest::TexturePixel;

// An RGBA16F render target of AWidth x AHeight, every texel AValue.
inline TOwned<TVantrelTextureBitmap> MakeFilledTexture(int32_t AWidth, int32_t AHeight, std::array<float, 4> AValue) {
  TOwned<TVantrelTextureBitmap> texture(TVantrelTextureBitmap::Create());
  texture->BeginSetup();
  texture->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
  texture->SetSize(AWidth, AHeight);
  texture->SetDataType(TVantrelTextureDataType::dtHalfFloat);
  texture->SetComponents(TPixelFormatEx::RGBA16F);
  texture->SetFormat(TPixelFormatEx::RGBA);
  texture->SetMinFilter(TTextureFilter::Nearest);
  texture->SetMagFilter(TTextureFilter::Nearest);
  texture->SetWrapS(TVantrelTextureWrap::ClampToEdge);
  texture->SetWrapT(TVantrelTextureWrap::ClampToEdge);
  texture->EndSetup();
  vtest::FillTexture(texture->Texture(), AValue);
  return texture;
}

} // namespace voxeltest
