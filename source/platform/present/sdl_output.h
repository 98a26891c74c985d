#pragma once
// An SDL output over an rtl stream, for SDL's encoders (SDL_image's PNG and JPEG writers, SDL's
// BMP writer): the encoded bytes go through the framework's streams, so a save writes them with
// checked writes to a replacing file instead of letting SDL write a file by name.

struct SDL_RWops;

namespace rtl {
class TStream;
}

namespace present {

// An SDL output that writes to AStream at its position; it holds no bytes of its own, and the
// encoder frees it when told to close its output. A stream that raises gives SDL a short write
// with the exception's message as SDL's error, so no exception crosses SDL's frames. Null when
// SDL cannot allocate it; the encoders refuse a null output with an error.
SDL_RWops* StreamOutput(rtl::TStream& AStream);

} // namespace present
