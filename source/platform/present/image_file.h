#pragma once
// Image files of presented pixels (PNG through SDL2_image, BMP through SDL), in the format the
// file name's extension names.

#include <optional>
#include <string>
#include <string_view>

#include "present/events.h"

namespace present {

enum class TImageFileFormat : uint8_t { Png, Bmp };

// The format APath's extension names: ".png" or ".bmp" in any case; nothing for another.
std::optional<TImageFileFormat> ImageFileFormatOf(std::string_view APath);

// Writes APixels (PNG as RGBA, BMP as 32-bit BGRA): first to a sibling temporary, then renamed
// over APath once complete and flushed, so a reader never sees half a file and a failure keeps an
// older one. A failure raises EPresentError "cannot save <path>: <reason>" and leaves no
// temporary file.
void SavePng(const TPixels& APixels, const std::string& APath);
void SaveBmp(const TPixels& APixels, const std::string& APath);
// Saves in the format of APath's extension; another extension raises EPresentError.
void SaveImageFile(const TPixels& APixels, const std::string& APath);

// Raises EPresentError "cannot save <path>: ..." when APath's extension names no format or the
// folder it goes into (the current one for a bare name) is missing or not writable, so a run
// that would fail to save learns it before it renders.
void CheckImageFileTarget(const std::string& APath);

} // namespace present
