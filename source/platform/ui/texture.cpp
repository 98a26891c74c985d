/*
 * Describes a context texture (size, pixel format, scale, style, filters) and creates, fills and
 * releases its context resource through TContextManager, only while a default context class
 * exists. Changing the size or loading a bitmap releases the current resource first; AssignBitmap
 * then recreates and uploads it.
 */
#include "ui/texture.h"

#include "rtl/log.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "ui/bitmap.h"
#include "ui/context3d.h"

namespace ui {

RTL_DEFINE_CLASS(TTexture, "ui.Texture")

namespace {
constexpr const char* BadTextureSize = "Invalid texture size %d x %d";
constexpr const char* TextureFinalizeFailed = "TTexture.Finalize failed: %s";
} // namespace

void TTexture::SetSize(int32_t AWidth, int32_t AHeight) {
  if (AWidth < 0 || AHeight < 0)
    throw rtl::EArgumentOutOfRangeException(rtl::Format(BadTextureSize, AWidth, AHeight));
  // The same size keeps the existing resource.
  if (AWidth == FWidth && AHeight == FHeight)
    return;
  Finalize();
  FWidth = AWidth;
  FHeight = AHeight;
}

void TTexture::Initialize() {
  if (FHandle == 0 && TContextManager::DefaultContextClass())
    TContextManager::InitializeTexture(this);
}

void TTexture::Finalize() {
  if (FHandle != 0 && TContextManager::DefaultContextClass())
    TContextManager::FinalizeTexture(this);
}

void TTexture::Assign(const rtl::TPersistent* ASource) {
  if (ASource == this)
    return;
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(ASource)) {
    AssignBitmap(*bitmap);
    return;
  }
  const auto* texture = dynamic_cast<const TTexture*>(ASource);
  if (!texture) {
    inherited::Assign(ASource);
    return;
  }
  // Copies the description only; this texture's resource and pixels are not taken from the source.
  SetSize(texture->FWidth, texture->FHeight);
  FPixelFormat = texture->FPixelFormat;
  FTextureScale = texture->FTextureScale;
  FStyle = texture->FStyle;
  FMinFilter = texture->FMinFilter;
  FMagFilter = texture->FMagFilter;
}

void TTexture::AssignBitmap(const TBitmap& ABitmap) {
  Finalize();
  const TPixelFormatTag tag = ABitmap.PixelFormatTag();
  // Tags past the last TPixelFormat ordinal fall back to BGRA.
  FPixelFormat = tag <= MaxPixelFormatOrdinal ? static_cast<TPixelFormat>(tag) : TPixelFormat::BGRA;
  FTextureScale = ABitmap.BitmapScale();
  SetSize(ABitmap.Width(), ABitmap.Height());
  FStyle = TTextureStyles{TTextureStyle::Dynamic};
  // Without a context class the texture is only described, not uploaded.
  if (!TContextManager::DefaultContextClass())
    return;
  Initialize();
  // Mapping only reads; the bitmap's storage is not changed by it.
  auto& source = const_cast<TBitmap&>(ABitmap);
  TBitmapData data;
  // A bitmap that does not map leaves the texture initialized but with no pixels uploaded.
  if (!source.Map(TMapAccess::Read, data))
    return;
  rtl::TScopeExit unmap([&source, &data] { source.Unmap(data); });
  TContextManager::UpdateTexture(this, data.Data, data.Pitch);
}

void TTexture::BeforeDestruction() {
  // Finalize failures are logged so destruction still completes.
  try {
    Finalize();
  } catch (const rtl::Exception& E) {
    rtl::Log::d(rtl::Format(TextureFinalizeFailed, E.Message()));
  }
  inherited::BeforeDestruction();
}

} // namespace ui
