#include "library/LibraryOperations.h"

#include <QUuid>
#include <algorithm>
#include <iterator>

#include "library/Caches.h"
#include "library/LibraryGuard.h"
#include "library/LoudnessStore.h"
#include "library/SoundPlacement.h"
#include "library/SqlText.h"
#include "litedb/LiteDatabase.h"
#include "litedb/LiteResultSet.h"
#include "platform/Console.h"
#include "platform/FileManager.h"
#include "platform/OpenPanel.h"
#include "platform/Paths.h"
#include "platform/SoundCheck.h"

namespace {

constexpr int kMusicTagBase = LibraryOperations::kMusicTagBase;
constexpr int kButtonCount = LibraryOperations::kButtonCount;

std::string q(const std::string& value) { return quotedSqlText(value); }

std::string newButtonId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace

LibraryOperations::LibraryOperations(std::shared_ptr<LiteDatabase> db,
                                     std::function<std::string()> currentClassId, QObject* parent)
    : QObject(parent), db(std::move(db)), currentClassId(std::move(currentClassId)) {}

std::optional<LibraryOperations::AddOutcome::Added> LibraryOperations::importSound(
    const std::string& sourcePath, AddOutcome& outcome) {
  const PlacedSound placed = placeSoundFile(sourcePath, lastPathComponent(sourcePath), soundPath());
  if (!placed.nameTaken.empty()) consolePrint(placed.nameTaken);
  if (!placed.placed()) {
    consolePrint("无法添加 " + sourcePath + "：" + placed.error);
    outcome.refused.push_back({sourcePath, placed.error});
    return std::nullopt;
  }
  return AddOutcome::Added{0, placed.name, titleForSoundFile(sourcePath)};
}

bool LibraryOperations::runAtomically(const std::string& sql, const char* failurePrefix) {
  // A batch that stops half-way would keep its first statements (an add's delete of the
  // old row without the insert): run it inside a savepoint and undo it all on failure.
  const bool guarded = db->executeStatements("savepoint library_command");
  const bool ok = db->executeStatements(sql);
  const std::string reason = db->lastErrorMessage();
  if (guarded) {
    db->executeStatements(ok ? "release library_command"
                             : "rollback to library_command; release library_command");
  }
  return libraryGuard().changeDone(ok, failurePrefix + reason);
}

bool LibraryOperations::reportOutcome(bool ok, const char* failurePrefix) {
  return libraryGuard().changeDone(ok, failurePrefix + db->lastErrorMessage());
}

bool LibraryOperations::mayChange(const char* what) {
  return libraryGuard().beforeChange(*db, what);
}

LibraryOperations::AddOutcome LibraryOperations::addSoundFiles(
    int tag, const std::vector<std::string>& paths, bool askedAlready) {
  AddOutcome outcome;
  if (tag != 0 && !LibraryOperations::isSoundButtonTag(tag)) return outcome;
  if (!askedAlready && !mayChange("添加音效")) {
    outcome.allowed = false;
    return outcome;
  }
  const SoundFileSelection selection = checkSoundFiles(paths);
  for (const auto& refused : selection.refused) {
    consolePrint("无法添加 " + refused.path + "：" + refused.reason);
    outcome.refused.push_back({refused.path, refused.reason});
  }
  const std::vector<std::string>& files = selection.playable;
  std::size_t next = 0;
  // The next file that could be placed in the sound folder, none when all are used.
  auto nextSound = [&]() -> std::optional<AddOutcome::Added> {
    while (next < files.size()) {
      if (auto sound = importSound(files[next++], outcome)) return sound;
    }
    return std::nullopt;
  };
  std::string sql;
  int firstEmpty = 1;
  if (tag != 0 && !files.empty()) {
    // The first file replaces what the button holds, keeping its hotkey.
    const int n = tag - kMusicTagBase;
    if (std::optional<AddOutcome::Added> sound = nextSound()) {
      const std::string id = newButtonId();
      const std::string hotkey = cachedText(dicHotkey(), n).value_or("");
      const std::optional<std::string> oldId = cachedText(dicButtonId(), n);

      dicButtonId()[n] = id;
      dicMusicSrc()[n] = sound->fileName;
      dicTitle()[n] = sound->title;

      if (oldId && !oldId->empty()) {
        sql += std::string(" delete from tb_Button ") + " where ButtonId ='" + q(*oldId) + "';";
        outcome.replacedButtonId = *oldId;
      }
      sql += std::string(" insert into tb_Button ( ") + " ClassId,  " + " ButtonId, " +
             " ButtonNo, " + " Title,    " + " MusicSrc, " + " Hotkey    " + " ) values ('" +
             q(currentClassId()) + "','" + q(id) + "','" + std::to_string(n) + "','" +
             q(sound->title) + "','" + q(sound->fileName) + "','" + q(hotkey) + "');";
      sound->button = n;
      outcome.added.push_back(*sound);
    }
    firstEmpty = n + 1;
  }
  // The others fill the empty buttons in order.
  for (int n = firstEmpty; n <= kButtonCount; ++n) {
    if (dicMusicSrc().count(n)) continue;  // taken, even by a row without a file
    std::optional<AddOutcome::Added> sound = nextSound();
    if (!sound) break;
    const std::string id = newButtonId();
    dicButtonId()[n] = id;
    dicMusicSrc()[n] = sound->fileName;
    dicTitle()[n] = sound->title;
    sql += std::string(" insert into tb_Button ( ") + " ClassId,  " + " ButtonId, " +
           " ButtonNo, " + " Title,    " + " MusicSrc  " + " ) values ('" + q(currentClassId()) +
           "','" + q(id) + "','" + std::to_string(n) + "','" + q(sound->title) + "','" +
           q(sound->fileName) + "');";
    sound->button = n;
    outcome.added.push_back(*sound);
  }
  if (sql.empty()) return outcome;
  // The caches already hold the new sounds; when the library did not take them, the
  // category is loaded again to show what the library holds instead.
  if (runAtomically(sql, "添加音效失败: ")) {
    emit shownSoundsEdited();
  } else {
    outcome.stored = false;
    outcome.added.clear();
    outcome.replacedButtonId.clear();
    emit libraryChanged();
  }
  return outcome;
}

bool LibraryOperations::deleteMusic(int tag) {
  if (!LibraryOperations::isSoundButtonTag(tag)) return false;
  const int n = tag - kMusicTagBase;
  const std::optional<std::string> id = cachedText(dicButtonId(), n);
  if (!id) return false;
  if (!mayChange("删除音效")) return false;
  const std::string sql =
      std::string(" delete from tb_Button ") + " where ButtonId ='" + q(*id) + "';";
  if (!reportOutcome(db->executeUpdateWithArgumentsInArray(sql, {}), "删除音效失败: ")) {
    return false;
  }
  dicButtonId().erase(n);
  dicMusicSrc().erase(n);
  dicTitle().erase(n);
  dicHotkey().erase(n);
  emit shownSoundsEdited();
  return true;
}

bool LibraryOperations::cutMusic(int tag) {
  if (!LibraryOperations::isSoundButtonTag(tag)) return false;
  const auto id = cachedText(dicButtonId(), tag - kMusicTagBase);
  if (!id) return false;
  cutButtonId() = *id;
  return true;
}

bool LibraryOperations::pasteMusic(int tag) {
  if (!LibraryOperations::isSoundButtonTag(tag)) return false;
  const int n = tag - kMusicTagBase;
  if (cutButtonId().empty()) return false;
  const std::string cut = sqlLowercased(cutButtonId());
  const std::string target = sqlLowercased(cachedText(dicButtonId(), n).value_or(""));

  // Pasting a sound onto its own button, or after its row has gone, would only delete
  // the target's row: leave the library as it is and forget the cut.
  if (target == cut) {
    cutButtonId().clear();
    return false;
  }
  auto rs = db->executeQueryWithArgumentsInArray(
      "select ButtonId from tb_Button where Lower(ButtonId) = ?", {cut});
  if (!rs) return false;
  const bool cutRowExists = rs->next();
  rs->close();
  if (!cutRowExists) {
    cutButtonId().clear();
    return false;
  }
  if (!mayChange("粘贴音效")) return false;

  std::string sql;
  if (!target.empty()) {
    sql += std::string(" delete from tb_Button ") + " where Lower(ButtonId) ='" + q(target) + "';";
  }
  sql += std::string(" update tb_Button set ") + " ClassId  ='" + q(currentClassId()) + "'," +
         " ButtonNo ='" + std::to_string(n) + "'" + " where Lower(ButtonId) ='" + q(cut) + "';";
  if (!runAtomically(sql, "粘贴音效失败: ")) return false;
  cutButtonId().clear();
  emit libraryChanged();
  return true;
}

bool LibraryOperations::deleteClassMusic(const std::string& classId) {
  const std::string sql =
      std::string(" delete from tb_Button ") + " where ClassId ='" + q(classId) + "'";
  if (!mayChange("删除本分类全部音效")) return false;
  if (!reportOutcome(db->executeStatements(sql), "删除本分类全部音效失败: ")) return false;
  emit libraryChanged();
  return true;
}

bool LibraryOperations::clearClassHotkeys(const std::string& classId) {
  const std::string sql = std::string(" update tb_Button  ") + " set Hotkey = null " +
                          " where ClassId ='" + q(classId) + "'";
  if (!mayChange("删除本分类自定义快捷键")) return false;
  if (!reportOutcome(db->executeStatements(sql), "删除本分类自定义快捷键失败: ")) return false;
  emit libraryChanged();
  return true;
}

std::string LibraryOperations::updateButtonSql(const std::string& title, const std::string& hotkey,
                                               const std::string& musicSrc,
                                               const std::string& buttonId) {
  return std::string(" update tb_Button set ") + " Title    ='" + quotedSqlText(title) + "'," +
         " Hotkey   ='" + quotedSqlText(hotkey) + "'," + " MusicSrc ='" + quotedSqlText(musicSrc) +
         "'" + " where Lower(ButtonId) ='" + quotedSqlText(sqlLowercased(buttonId)) + "'";
}

LibraryOperations::SaveOutcome LibraryOperations::saveSound(const SoundEdit& edit) {
  // A file inside the sound folder is stored by its name there. Only a leading folder
  // path is taken off: a file elsewhere whose path merely contains the folder's path
  // (a backup copy of the library, say) keeps its full path.
  std::string src = edit.musicSrc;
  const std::string folder = soundPath();
  if (src.starts_with(folder)) src.erase(0, folder.size());
  if (!mayChange("修改音效")) return SaveOutcome::NotAllowed;

  dicMusicSrc()[edit.buttonNo] = src;
  dicTitle()[edit.buttonNo] = edit.title;
  dicButtonId()[edit.buttonNo] = edit.buttonId;
  dicHotkey()[edit.buttonNo] = edit.hotkey;

  // The row and the trim together: a trim that cannot be stored takes the row back.
  const bool guarded = db->executeStatements("savepoint save_sound");
  bool ok = db->executeUpdateWithArgumentsInArray(
      updateButtonSql(edit.title, edit.hotkey, src, edit.buttonId), {});
  // The trim is stored only once it is set, so an untouched one adds no table.
  LoudnessStore loudness(db);
  ok = ok && (edit.trimDb == loudness.trimForFile(src) ||
              (loudness.prepare() && loudness.setTrim(src, edit.trimDb)));
  const std::string reason = db->lastErrorMessage();
  if (guarded) {
    db->executeStatements(ok ? "release save_sound" : "rollback to save_sound; release save_sound");
  }
  if (ok) {
    libraryGuard().changeSaved();
  } else {
    libraryGuard().changeFailed("修改音效失败: " + reason);
  }
  return ok ? SaveOutcome::Saved : SaveOutcome::Failed;
}
