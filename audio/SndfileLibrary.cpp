/*
 * Loads libsndfile by its soname on the first call and takes the seven functions below into the
 * table; a missing library or symbol makes this and every later call return null with the same
 * reason.
 */
#include "audio/SndfileLibrary.h"

#include "audio/SharedLibrary.h"

const SndfileLibrary* sndfileLibrary(std::string* why) {
  static const auto loaded = SharedLibrary::load<SndfileLibrary>(
      "libsndfile.so.1", [](SharedLibrary& library, SndfileLibrary& f) {
        library.take("sf_open", f.open);
        library.take("sf_close", f.close);
        library.take("sf_command", f.command);
        library.take("sf_readf_float", f.readf_float);
        library.take("sf_seek", f.seek);
        library.take("sf_error", f.error);
        library.take("sf_strerror", f.strerror);
      });
  return loaded.get(why);
}
