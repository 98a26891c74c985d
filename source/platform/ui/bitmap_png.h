#pragma once
// PNG encoding of bitmaps through SDL2_image, for streaming pictures in forms.

#include <cstdint>
#include <span>
#include <string>

#include "rtl/streams.h"

namespace ui {

class TBitmap;

// Writes ABitmap's pixels as a PNG image to AStream; an empty bitmap writes nothing.
void WriteBitmapPng(const TBitmap& ABitmap, rtl::TStream& AStream);
// Replaces ABitmap's size and pixels with the PNG image in the rest of AStream; anything that is
// not a PNG image raises EReadError "invalid PNG data: <reason>".
void ReadBitmapPng(TBitmap& ABitmap, rtl::TStream& AStream);

// Why the header of the PNG in ABytes (signature included, at least 24 bytes: the signature and
// the first chunk's length, type, width and height) is malformed, or empty when it is not: the
// first chunk must be IHDR, of 13 bytes, with a width and height of 1 to 2^31 - 1. Read as a size
// otherwise, another chunk's bytes made absurd pictures.
std::string PngHeaderFailure(std::span<const uint8_t> ABytes);

// Why the chunks of the PNG in ABytes (signature included) do not lie within the data, or empty
// when they do: every chunk's length, type, data and CRC up to and including IEND must be present.
// The decoder is not handed anything else: its reads past the end of the data do not fail, and a
// chunk that claims more than the data holds made it retry forever.
std::string PngChunkFailure(std::span<const uint8_t> ABytes);

} // namespace ui
