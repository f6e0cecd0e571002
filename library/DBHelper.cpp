#include "library/DBHelper.h"

#include <sqlite3.h>

#include <filesystem>

#include "litedb/LiteDatabase.h"
#include "litedb/LiteResultSet.h"
#include "platform/Bundle.h"
#include "platform/Console.h"
#include "platform/FileManager.h"
#include "platform/Paths.h"

namespace {

std::mutex& sharedStoreMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unique_ptr<DBHelper>& sharedStore() {
  static std::unique_ptr<DBHelper> store;
  return store;
}

// The table every statement of the program works on; used only when there is no
// shipped library to copy, so that the board still starts with an empty library.
constexpr const char* kEmptyLibrarySql =
    "CREATE TABLE IF NOT EXISTS tb_Button ("
    "ButtonId TEXT NOT NULL, ClassId TEXT NOT NULL, ButtonNo INTEGER NOT NULL, "
    "Title TEXT NOT NULL DEFAULT '', MusicSrc TEXT NOT NULL DEFAULT '', Hotkey TEXT DEFAULT NULL)";

// Opens `db` with `flags` and reads from it: the engine finds most reasons it cannot
// use a file (its log, its lock) only on the first read. False with the reason, closed.
bool opensAndReads(LiteDatabase& db, int flags, std::string* why) {
  const bool logs = db.logsErrors();
  db.setLogsErrors(false);
  bool read = false;
  if (db.openWithFlags(flags)) {
    std::optional<LiteError> stepError;
    auto rs = db.executeQueryWithArgumentsInArray("select count(*) from sqlite_master", {});
    read = rs && rs->nextWithError(&stepError);
    if (rs) rs->close();
    if (!read) *why = stepError && stepError->code != 0 ? stepError->description
                                                        : db.lastErrorMessage();
  } else {
    *why = db.lastErrorMessage();
  }
  db.setLogsErrors(logs);
  if (!read) db.close();
  return read;
}

}  // namespace

DBHelper::DBHelper() = default;

const std::string& DBHelper::dbURL() {
  std::call_once(dbURLOnce_, [this] { dbURL_ = seedDatabase(dbName); });
  return dbURL_;
}

std::shared_ptr<LiteDatabase> DBHelper::db() {
  std::call_once(dbOnce_, [this] { db_ = LiteDatabase::databaseWithPath(dbURL()); });
  return db_;
}

bool DBHelper::openForReading(std::string* error) {
  std::shared_ptr<LiteDatabase> library = db();
  library->close();
  const std::string path = dbURL();
  std::error_code code;
  std::string why;
  // A log left beside the library holds its last changes, which only an ordinary
  // connection reads; it can when the log's shared-memory file is there too.
  if (std::filesystem::exists(path + "-wal", code) ||
      std::filesystem::exists(path + "-journal", code)) {
    if (opensAndReads(*library, SQLITE_OPEN_READONLY, &why)) return true;
    consolePrint("音效库的日志无法读取（" + why + "），显示的是写入日志之前的内容：" + path);
  }
  // The file alone holds the library. In write-ahead-log mode an ordinary connection
  // would have to make its log files beside it even to read, which a folder that cannot
  // be written refuses; an immutable one reads the file as it is.
  auto immutable = LiteDatabase::databaseWithPath(library->databaseURL().value_or("") +
                                                  "?immutable=1");
  if (!opensAndReads(*immutable, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &why)) {
    if (error) *error = why;
    return false;
  }
  db_ = std::move(immutable);
  return true;
}

std::string DBHelper::seedDatabase(const std::string& dbName) {
  auto& files = FileManager::defaultManager();
  const std::string documents = documentPath();
  const std::string path = stringByAppendingPathComponent(documents, dbName);
  if (files.fileExistsAtPath(path)) return path;

  consolePrint("数据库不存在：" + path);
  if (!files.fileExistsAtPath(documents)) {
    std::string error;
    if (!files.createDirectoryAtPathWithIntermediateDirectories(documents, true, &error)) {
      consolePrint("创建Document下的软件目录出错：" + error);
    }
  }

  const auto bundleDbPath = Bundle::mainBundle().pathForResourceOfType("data", "sqlite");
  consolePrint("bundleDbPath = " + bundleDbPath.value_or("(null)"));
  if (!bundleDbPath) {
    // Without a shipped library the board would show nothing and every change would
    // fail; an empty table lets the user build a library from scratch.
    auto db = LiteDatabase::databaseWithPath(path);
    if (db->open() && db->executeStatements(kEmptyLibrarySql)) {
      consolePrint("没有内置曲库，已创建空曲库：" + path);
    } else {
      consolePrint("无法创建空曲库：" + path);
    }
    db->close();
    return path;
  }

  std::string error;
  if (!files.copyItemAtPathToPath(*bundleDbPath, path, &error)) consolePrint(error);
  return path;
}

bool DBHelper::seedSoundFolder() {
  auto& files = FileManager::defaultManager();
  const std::string target = soundPath();
  if (files.fileExistsAtPath(target)) return false;
  std::string error;
  const std::string shipped = Bundle::mainBundle().resourcePath() + "/sound";
  if (files.copyItemAtPathToPath(shipped, target, &error)) return true;
  consolePrint(error);
  return false;
}

DBHelper& dbHelper() {
  std::lock_guard lock(sharedStoreMutex());
  auto& store = sharedStore();
  if (!store) store = std::make_unique<DBHelper>();
  return *store;
}

void resetDBHelperForTesting() {
  std::lock_guard lock(sharedStoreMutex());
  sharedStore().reset();
}
