/*
 * Adapts an rtl stream to SDL's RWops output: the stream's address sits in the unknown-data slot,
 * and the size, seek and write callbacks fetch it through StreamOf and forward to it, turning
 * exceptions into SDL errors.
 */
#include "present/sdl_output.h"

#include <SDL.h>

#include <exception>

#include "rtl/streams.h"

namespace present {

namespace {

rtl::TStream& StreamOf(SDL_RWops* AOps) {
  return *static_cast<rtl::TStream*>(AOps->hidden.unknown.data1);
}

} // namespace

SDL_RWops* StreamOutput(rtl::TStream& AStream) {
  SDL_RWops* ops = SDL_AllocRW();
  if (!ops)
    return nullptr;
  ops->type = SDL_RWOPS_UNKNOWN;
  ops->hidden.unknown.data1 = &AStream;
  ops->size = [](SDL_RWops* AOps) -> Sint64 {
    try {
      return StreamOf(AOps).GetSize();
    } catch (const std::exception& E) {
      // SDL_SetError returns -1, which SDL reads as a failed size.
      return SDL_SetError("%s", E.what());
    }
  };
  ops->seek = [](SDL_RWops* AOps, Sint64 AOffset, int AWhence) -> Sint64 {
    const auto origin = AWhence == RW_SEEK_SET   ? rtl::TSeekOrigin::soBeginning
                        : AWhence == RW_SEEK_CUR ? rtl::TSeekOrigin::soCurrent
                                                 : rtl::TSeekOrigin::soEnd;
    try {
      return StreamOf(AOps).Seek(AOffset, origin);
    } catch (const std::exception& E) {
      return SDL_SetError("%s", E.what());
    }
  };
  // Reads always yield nothing, as this output only serves encoders.
  ops->read = [](SDL_RWops*, void*, size_t, size_t) -> size_t { return 0; };
  ops->write = [](SDL_RWops* AOps, const void* AData, size_t ASize, size_t ACount) -> size_t {
    if (ASize == 0 || ACount == 0)
      return 0;
    try {
      StreamOf(AOps).WriteBuffer(AData, static_cast<int64_t>(ASize * ACount));
      // Writes ASize*ACount bytes at once; ACount reports every item written and 0 reports
      // failure.
      return ACount;
    } catch (const std::exception& E) {
      SDL_SetError("%s", E.what());
      return 0;
    }
  };
  ops->close = [](SDL_RWops* AOps) -> int {
    // Frees only the RWops; the stream belongs to the caller and stays open.
    SDL_FreeRW(AOps);
    return 0;
  };
  return ops;
}

} // namespace present
