// The functions of libsndfile the decoders and the loudness measure call, taken from
// the library on the first sound opened rather than linked: libsndfile and the codecs it
// brings (FLAC, Vorbis, Opus, mpg123, LAME) add about 5 ms to the start of a window, and
// the board opens no sound before its window is on the screen (SDL2, loaded to open the
// sound device after that, brings it in through libpulse as well).
//
// Thread-safety: sndfileLibrary() may be called from any thread; the first call loads.
#pragma once

#include <sndfile.h>

#include <string>

struct SndfileLibrary {
  decltype(&::sf_open) open;
  decltype(&::sf_close) close;
  decltype(&::sf_command) command;
  decltype(&::sf_readf_float) readf_float;
  decltype(&::sf_seek) seek;
  decltype(&::sf_error) error;
  decltype(&::sf_strerror) strerror;
};

// libsndfile's functions, loaded on the first call; nullptr when the library cannot be
// loaded, with the reason in `why` (when given).
const SndfileLibrary* sndfileLibrary(std::string* why = nullptr);
