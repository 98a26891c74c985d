#include "present/png.h"

#include <SDL.h>
#include <SDL_image.h>

#include <memory>

#include "present/sdl_output.h"
#include "present/settings.h"
#include "rtl/streams.h"

namespace present {

void SavePng(const TPixels& APixels, const std::string& APath) {
  auto fail = [&](const std::string& AReason) {
    throw EPresentError("cannot save " + APath + ": " + AReason);
  };
  std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> surface(
      SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(APixels.Data), APixels.Width, APixels.Height, 32,
                                         APixels.Stride, SDL_PIXELFORMAT_BGRA32),
      &SDL_FreeSurface);
  if (!surface)
    fail(SDL_GetError());
  // Encoded in memory, then written through a replacing file that is renamed over APath once
  // complete and flushed; SDL's own file output would not report a failed close.
  rtl::TBytesStream encoded;
  if (IMG_SavePNG_RW(surface.get(), StreamOutput(encoded), 1) != 0)
    fail(IMG_GetError());
  try {
    encoded.SaveToFile(APath);
  } catch (const rtl::Exception& E) {
    fail(E.Message());
  }
}

} // namespace present
