#include "library/ZipLibrary.h"

#include "audio/SharedLibrary.h"

const ZipLibrary* zipLibrary(std::string* why) {
  static const auto loaded =
      SharedLibrary::load<ZipLibrary>("libzip.so.4", [](SharedLibrary& library, ZipLibrary& f) {
        library.take("zip_open", f.open);
        library.take("zip_close", f.close);
        library.take("zip_discard", f.discard);
        library.take("zip_strerror", f.strerror);
        library.take("zip_error_init_with_code", f.error_init_with_code);
        library.take("zip_error_strerror", f.error_strerror);
        library.take("zip_error_fini", f.error_fini);
        library.take("zip_source_file", f.source_file);
        library.take("zip_source_free", f.source_free);
        library.take("zip_file_add", f.file_add);
        library.take("zip_get_num_entries", f.get_num_entries);
        library.take("zip_stat_index", f.stat_index);
        library.take("zip_fopen_index", f.fopen_index);
        library.take("zip_fread", f.fread);
        library.take("zip_fclose", f.fclose);
        library.take("zip_file_strerror", f.file_strerror);
      });
  return loaded.get(why);
}
