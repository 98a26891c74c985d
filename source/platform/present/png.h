#pragma once
// PNG output of presented images through SDL2_image.

#include <string>

#include "present/events.h"

namespace present {

// Writes APixels as an RGBA PNG: first to a sibling temporary, then renamed over APath once
// complete and flushed, so a reader never sees half a file and a failure keeps an older one. A
// failure raises EPresentError "cannot save <path>: <reason>" and leaves no temporary file.
void SavePng(const TPixels& APixels, const std::string& APath);

} // namespace present
