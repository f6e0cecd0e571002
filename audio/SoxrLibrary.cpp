/*
 * Loads libsoxr by its soname on the first call and takes its five resampling functions into the
 * table, soxr_delete into the field destroy; later calls reuse that one result.
 */
#include "audio/SoxrLibrary.h"

#include "audio/SharedLibrary.h"

const SoxrLibrary* soxrLibrary(std::string* why) {
  static const auto loaded = SharedLibrary::load<SoxrLibrary>(
      "libsoxr.so.0", [](SharedLibrary& library, SoxrLibrary& f) {
        library.take("soxr_create", f.create);
        library.take("soxr_process", f.process);
        library.take("soxr_clear", f.clear);
        library.take("soxr_delete", f.destroy);
        library.take("soxr_quality_spec", f.qualitySpec);
      });
  return loaded.get(why);
}
