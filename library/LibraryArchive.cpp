/*
 * Exports the library to a zip archive and imports it back. Export writes a one-file copy of the
 * library into a staging folder, collects the sound files its rows name that exist in the sound
 * folder, and zips the copy as data.sqlite with the sounds under sound/. Import first checks every
 * entry's name and size, then extracts and examines the database, extracts every sound, places the
 * sounds, renames rows whose sound was placed under another name, and restores the library from
 * the staged copy. Staging removes its folder on every return, whether the work succeeded or
 * failed.
 */
#include "library/LibraryArchive.h"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "library/LibraryBackups.h"
#include "library/LibraryGuard.h"
#include "library/SoundPlacement.h"
#include "library/ZipLibrary.h"
#include "litedb/LiteDatabase.h"
#include "litedb/LiteResultSet.h"
#include "platform/FileManager.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDatabaseEntry = "data.sqlite";
constexpr const char* kSoundPrefix = "sound/";
// No sound of a board comes near this; an entry claiming more is not one of ours.
constexpr zip_uint64_t kLargestEntry = zip_uint64_t(2) << 30;

// Stores why only when error is not null, and returns false so callers can write return fail(...).
bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// The functions below are called once exportTo() or importFrom() has loaded libzip.
const ZipLibrary* loadedZip() { return zipLibrary(); }

std::string zipError(zip_t* archive) { return loadedZip()->strerror(archive); }

// A folder of its own in the data folder for the work under way, named as the file
// manager names copies under way, so that what a crash leaves is cleared at next start.
struct Staging {
  fs::path path;
  explicit Staging(const std::string& what) {
    // For "import" and process 4242 this is documentPath()/.import.partial-4242-0; errors from
    // removing or creating it are ignored, so a folder that could not be made shows up later as a
    // failed write.
    path =
        fs::path(documentPath()) / ("." + what + ".partial-" + std::to_string(::getpid()) + "-0");
    std::error_code code;
    fs::remove_all(path, code);
    fs::create_directories(path, code);
  }
  // Removes the folder and everything in it when the owning scope ends, ignoring errors.
  ~Staging() {
    std::error_code code;
    fs::remove_all(path, code);
  }
};

bool extract(zip_t* archive, zip_uint64_t index, zip_uint64_t size, const fs::path& to,
             std::string* error) {
  const ZipLibrary* zip = loadedZip();
  // libzip's fclose is the deleter, so the entry is closed on every return path.
  std::unique_ptr<zip_file_t, decltype(zip->fclose)> entry(zip->fopen_index(archive, index, 0),
                                                           zip->fclose);
  if (!entry) return fail(error, zipError(archive));
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return fail(error, "无法写入 " + to.string());
  char buffer[1 << 16];
  zip_uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip->fread(entry.get(), buffer, sizeof buffer);
    if (got < 0) return fail(error, zip->file_strerror(entry.get()));
    if (got == 0) break;
    // The running total is checked before each write, so the chunk that takes the stream past its
    // declared size is never written.
    total += zip_uint64_t(got);
    // More than the entry said it holds: not an archive of ours.
    if (total > size) return fail(error, "压缩包里的文件比它声明的大");
    out.write(buffer, got);
  }
  // Closing flushes; a failed flush sets the stream's fail state, which is checked next.
  out.close();
  if (!out) return fail(error, "无法写入 " + to.string());
  return true;
}

}  // namespace

bool LibraryArchive::isAcceptableEntryName(const std::string& name) {
  if (name == kDatabaseEntry) return true;
  if (!name.starts_with(kSoundPrefix)) return false;
  const std::string file = name.substr(std::string(kSoundPrefix).size());
  return !file.empty() && file != "." && file != ".." && file.find('/') == std::string::npos &&
         file.find('\\') == std::string::npos && file.find('\0') == std::string::npos &&
         !FileManager::isPartialCopyName(file);
}

bool LibraryArchive::exportTo(LiteDatabase& db, const std::string& zipPath, std::string* error) {
  std::string unavailable;
  const ZipLibrary* zip = zipLibrary(&unavailable);
  if (!zip) return fail(error, "无法导出：" + unavailable);
  std::error_code code;
  // symlink_status counts even a dangling link as existing, so nothing at zipPath is overwritten.
  if (fs::exists(fs::symlink_status(zipPath, code))) return fail(error, zipPath + " 已经存在");
  Staging staging("export");
  const std::string copy = (staging.path / kDatabaseEntry).string();
  // The copy is taken with the library's online backup and made into one file, so the archive
  // holds the database whole.
  if (!LibraryBackups::writeCopy(db, copy, error)) return false;

  // The sounds the copied rows name, as they are in the sound folder.
  std::set<std::string> names;
  {
    auto copied = LiteDatabase::databaseWithPath(copy);
    if (!copied->openWithFlags(SQLITE_OPEN_READONLY))
      return fail(error, copied->lastErrorMessage());
    auto rs =
        copied->executeQueryWithArgumentsInArray("select distinct MusicSrc from tb_Button", {});
    while (rs && rs->next()) {
      // A NULL MusicSrc becomes "", which fails the name check. Names of a rejected form, or with
      // no regular file in the sound folder, are left out of the archive.
      const std::string name = rs->stringForColumnIndex(0).value_or("");
      if (isAcceptableEntryName(kSoundPrefix + name) &&
          fs::is_regular_file(soundPath() + name, code)) {
        names.insert(name);
      }
    }
    if (rs) rs->close();
    copied->close();
  }

  int zipCode = 0;
  // ZIP_EXCL makes the open fail if a file appeared at zipPath since the check above.
  zip_t* archive = zip->open(zipPath.c_str(), ZIP_CREATE | ZIP_EXCL, &zipCode);
  if (!archive) {
    // The open reports only an integer code, which is wrapped in a zip_error_t to get its text and
    // then released.
    zip_error_t reason;
    zip->error_init_with_code(&reason, zipCode);
    const std::string why = zip->error_strerror(&reason);
    zip->error_fini(&reason);
    return fail(error, "无法创建 " + zipPath + "：" + why);
  }
  auto addFile = [&](const std::string& entry, const std::string& path) {
    // A failed add leaves the source owned here, so it is freed before returning.
    zip_source_t* source = zip->source_file(archive, path.c_str(), 0, -1);
    if (!source) return false;
    if (zip->file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip->source_free(source);
      return false;
    }
    return true;
  };
  // Adding stops at the first failure; the database goes first, then the sounds in name order.
  bool added = addFile(kDatabaseEntry, copy);
  for (const std::string& name : names) {
    if (!added) break;
    added = addFile(kSoundPrefix + name, soundPath() + name);
  }
  if (!added) {
    const std::string why = zipError(archive);
    // discard drops the archive without writing it, so a failed add leaves no file.
    zip->discard(archive);
    return fail(error, "无法写入 " + zipPath + "：" + why);
  }
  // libzip writes the whole archive to a temporary file beside it and renames it.
  if (zip->close(archive) != 0) {
    const std::string why = zipError(archive);
    zip->discard(archive);
    // A file left at zipPath by a failed close is removed, so no partial archive remains.
    fs::remove(zipPath, code);
    return fail(error, "无法写入 " + zipPath + "：" + why);
  }
  return true;
}

bool LibraryArchive::importFrom(LiteDatabase& db, const std::string& zipPath, std::string* error) {
  std::string unavailable;
  const ZipLibrary* zip = zipLibrary(&unavailable);
  if (!zip) return fail(error, "无法导入：" + unavailable);
  int zipCode = 0;
  std::unique_ptr<zip_t, decltype(zip->discard)> archive(
      zip->open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zipCode), zip->discard);
  if (!archive) return fail(error, zipPath + " 不是可以读取的压缩包");

  // Every entry is looked at before anything is written.
  const zip_int64_t count = zip->get_num_entries(archive.get(), 0);
  std::map<std::string, std::pair<zip_uint64_t, zip_uint64_t>> sounds;  // name: index, size
  std::optional<std::pair<zip_uint64_t, zip_uint64_t>> database;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    // An entry whose name or size cannot be reported counts as damage.
    if (zip->stat_index(archive.get(), zip_uint64_t(i), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE)) {
      return fail(error, zipPath + " 已损坏");
    }
    const std::string name = stat.name;
    if (name == "sound/") continue;  // the folder's own entry
    if (!isAcceptableEntryName(name)) {
      return fail(error, zipPath + " 里有不属于音效库的路径，没有导入：" + name);
    }
    // The declared size is checked here, and extract checks it again against what the stream
    // actually yields.
    if (stat.size > kLargestEntry) return fail(error, zipPath + " 里的 " + name + " 太大");
    // Index and declared size. A second entry with the same name overwrites the record of the
    // first, so the later entry wins.
    const std::pair entry{zip_uint64_t(i), stat.size};
    if (name == kDatabaseEntry) {
      database = entry;
    } else {
      // Keyed by the file name alone, e.g. sound/a.mp3 becomes a.mp3.
      sounds[name.substr(std::string(kSoundPrefix).size())] = entry;
    }
  }
  if (!database) return fail(error, zipPath + " 里没有音效库 data.sqlite");

  Staging staging("import");
  const fs::path library = staging.path / kDatabaseEntry;
  if (!extract(archive.get(), database->first, database->second, library, error)) return false;
  // Anything but Healthy refuses the import with examine's reason, before any sound is touched.
  const LibraryGuard::Examination found = LibraryGuard::examine(library.string());
  if (found.health != LibraryGuard::Health::Healthy) {
    return fail(error, zipPath + " 里的音效库无法使用：" + found.reason);
  }

  // Every sound is read out whole before any is placed: an entry found bad on reading
  // refuses the import with nothing written to the sound folder.
  for (const auto& [name, entry] : sounds) {
    // Staged under the entry's index, e.g. sound-3, so archive names never form paths inside the
    // staging folder.
    const fs::path extracted = staging.path / ("sound-" + std::to_string(entry.first));
    if (!extract(archive.get(), entry.first, entry.second, extracted, error)) return false;
  }
  // The sounds first: a crash after this leaves only files no row names yet.
  std::map<std::string, std::string> renamed;
  for (const auto& [name, entry] : sounds) {
    const fs::path extracted = staging.path / ("sound-" + std::to_string(entry.first));
    // A sound may be placed under another name; each such change is recorded as old name to new
    // name.
    const PlacedSound placed = placeSoundFile(extracted.string(), name, soundPath());
    if (!placed.placed()) return fail(error, placed.error);
    if (placed.name != name) renamed[name] = placed.name;
  }
  if (!renamed.empty()) {
    // Only the staged copy is changed: within one transaction, rows naming a.mp3 come to name
    // b.mp3 if a.mp3 was placed as b.mp3.
    auto imported = LiteDatabase::databaseWithPath(library.string());
    if (!imported->open()) return fail(error, imported->lastErrorMessage());
    // ok short-circuits, so after the first failure no further update or commit runs; the engine's
    // last message is read before close.
    bool ok = imported->beginTransaction();
    for (const auto& [from, to] : renamed) {
      ok = ok && imported->executeUpdate("update tb_Button set MusicSrc = ? where MusicSrc = ?", to,
                                         from);
    }
    ok = ok && imported->commit();
    const std::string why = imported->lastErrorMessage();
    imported->close();
    if (!ok) return fail(error, why);
  }
  // restore checks the staged copy, backs up the current library, then copies the staged one over
  // it; staging is removed after it returns.
  return LibraryBackups::restore(db, library.string(), error);
}
