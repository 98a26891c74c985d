#include "present/image_file.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "present/sdl_output.h"
#include "present/settings.h"
#include "rtl/streams.h"
#include "rtl/sysutils.h"

namespace present {

namespace {

// SDL_image's PNG writer and SDL's BMP writer share this form; the last argument frees the output.
using TEncoder = int (*)(SDL_Surface* ASurface, SDL_RWops* AOutput, int AFreeOutput);

[[noreturn]] void FailSave(const std::string& APath, const std::string& AReason) {
  throw EPresentError("cannot save " + APath + ": " + AReason);
}

void SaveEncoded(const TPixels& APixels, const std::string& APath, TEncoder AEncoder) {
  std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> surface(
      SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(APixels.Data), APixels.Width, APixels.Height, 32,
                                         APixels.Stride, SDL_PIXELFORMAT_BGRA32),
      &SDL_FreeSurface);
  if (!surface)
    FailSave(APath, SDL_GetError());
  // Encoded in memory, then written through a replacing file that is renamed over APath once
  // complete and flushed; SDL's own file output would not report a failed close.
  rtl::TBytesStream encoded;
  if (AEncoder(surface.get(), StreamOutput(encoded), 1) != 0)
    FailSave(APath, SDL_GetError());
  try {
    encoded.SaveToFile(APath);
  } catch (const rtl::Exception& E) {
    FailSave(APath, E.Message());
  }
}

} // namespace

std::optional<TImageFileFormat> ImageFileFormatOf(std::string_view APath) {
  const std::string extension = rtl::LowerCase(std::filesystem::path(APath).extension().string());
  if (extension == ".png")
    return TImageFileFormat::Png;
  if (extension == ".bmp")
    return TImageFileFormat::Bmp;
  return std::nullopt;
}

void SavePng(const TPixels& APixels, const std::string& APath) {
  SaveEncoded(APixels, APath, &IMG_SavePNG_RW);
}

void SaveBmp(const TPixels& APixels, const std::string& APath) {
  SaveEncoded(APixels, APath, &SDL_SaveBMP_RW);
}

void SaveImageFile(const TPixels& APixels, const std::string& APath) {
  const std::optional<TImageFileFormat> format = ImageFileFormatOf(APath);
  if (!format)
    FailSave(APath, "the name ends neither in .png nor in .bmp");
  if (*format == TImageFileFormat::Png)
    SavePng(APixels, APath);
  else
    SaveBmp(APixels, APath);
}

void CheckImageFileTarget(const std::string& APath) {
  if (!ImageFileFormatOf(APath))
    FailSave(APath, "the name ends neither in .png nor in .bmp");
  std::filesystem::path folder = std::filesystem::path(APath).parent_path();
  if (folder.empty())
    folder = ".";
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    FailSave(APath, "the folder " + folder.string() +
                        (std::filesystem::exists(folder, error) ? " is not a folder" : " does not exist"));
  // The replacing write creates a sibling temporary, so the folder itself must take new files.
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    FailSave(APath, "the folder " + folder.string() + " is not writable (" + std::strerror(errno) + ")");
}

} // namespace present
