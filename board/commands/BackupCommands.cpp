/*
 * Runs the library's restore, export, import and start-up recovery dialogs over the shared
 * database. Restore and import ask for a choice and a confirmation, then place the change between
 * libraryGuard().beforeChange and changeDone, and emit libraryReplaced only after they succeed.
 * Export writes a dated zip into a chosen folder and reports a failure to the guard with
 * changeFailed. offerRecovery works from the guard's start-up report and the database it is
 * handed, and returns whether a backup was restored.
 */
#include "board/commands/BackupCommands.h"

#include "editor/MB.h"
#include "library/LibraryArchive.h"
#include "library/LibraryBackups.h"
#include "library/LibraryGuard.h"
#include "platform/Alert.h"
#include "platform/ChoicePanel.h"
#include "platform/Console.h"
#include "platform/FileManager.h"
#include "platform/OpenPanel.h"

namespace {

// A one-button informational alert, run modally over `parent`.
void tell(const std::string& heading, const std::string& text, QWidget* parent) {
  Alert alert;
  alert.setMessageText(heading);
  alert.setInformativeText(text);
  alert.setAlertStyle(Alert::Style::Informational);
  alert.addButtonWithTitle("好");
  alert.runModal(parent);
}

}  // namespace

BackupCommands::BackupCommands(std::shared_ptr<LiteDatabase> db, QObject* parent)
    : QObject(parent), db(std::move(db)) {}

// With no backups there is nothing to choose, so the alert explains when backups are made and
// where they are kept. A backup whose rows value is negative is listed as unreadable.
bool BackupCommands::restoreBackup(QWidget* dialogParent) {
  const auto backups = LibraryBackups::list();
  if (backups.empty()) {
    Alert alert;
    alert.setMessageText("没有备份");
    alert.setInformativeText("备份在每天第一次修改音效库之前自动生成，保存在 " +
                             LibraryBackups::folder() + "。");
    alert.setAlertStyle(Alert::Style::Informational);
    alert.addButtonWithTitle("好");
    alert.runModal(dialogParent);
    return false;
  }
  std::vector<std::string> items;
  for (const auto& backup : backups) {
    items.push_back(backup.when + (backup.rows < 0
                                       ? std::string("（无法读取）")
                                       : "（" + std::to_string(backup.rows) + " 个音效）"));
  }
  ChoicePanel panel;
  panel.setTitle("恢复备份");
  panel.setMessage("选择要恢复的备份。现在的音效库会先保存为一个备份，恢复之后还可以再恢复回来。");
  panel.setItems(items);
  panel.setChooseButtonTitle("恢复");
  const int chosen = panel.runModal(dialogParent);
  // A negative index means the panel was cancelled. The index maps straight back into backups
  // because items were built in the same order.
  if (chosen < 0) return false;
  if (!MB::showConfirm("恢复备份 " + items[chosen] + " ？", dialogParent)) return false;
  if (!libraryGuard().beforeChange(*db, "恢复备份")) return false;

  std::string why;
  const bool restored = LibraryBackups::restore(*db, backups[chosen].path, &why);
  // changeDone gets the result and the failure text, and its refusal ends the command without
  // emitting libraryReplaced.
  if (!libraryGuard().changeDone(restored, "恢复备份失败：" + why)) return false;
  emit libraryReplaced();
  return true;
}

std::string BackupCommands::exportLibrary(QWidget* dialogParent) {
  OpenPanel panel;
  panel.setTitle("选择导出音效库的文件夹");
  panel.setCanChooseFiles(false);
  panel.setCanChooseDirectories(true);
  panel.setCanCreateDirectories(true);
  if (panel.runModal(dialogParent) != OpenPanel::ModalResponseOK) return std::string();

  // The name is folder/cueboard-YYYY-MM-DD.zip, with the date taken from LibraryBackups::now. When
  // it exists, " (2)", " (3)" and so on are tried until one is free: with the plain name and "
  // (2)" both present, the export goes to " (3)". Sixteen chars hold the ten-char date and its
  // terminator.
  char day[16];
  const std::time_t now = LibraryBackups::now();
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  const std::string stem = panel.URL() + "/cueboard-" + day;
  std::string path = stem + ".zip";
  for (int k = 2; FileManager::defaultManager().fileExistsAtPath(path); ++k) {
    path = stem + " (" + std::to_string(k) + ").zip";
  }
  std::string why;
  // A failed export is printed and reported to the guard, and returns "" just as a cancel does.
  if (!LibraryArchive::exportTo(*db, path, &why)) {
    consolePrint("导出音效库失败：" + why);
    libraryGuard().changeFailed("导出音效库失败：" + why);
    return std::string();
  }
  tell("音效库已导出", "音效库和它的音效文件已保存到 " + path + "。", dialogParent);
  return path;
}

bool BackupCommands::importLibrary(QWidget* dialogParent) {
  OpenPanel panel;
  panel.setTitle("选择要导入的音效库（.zip）");
  panel.setAllowedFileTypes({"zip"});
  panel.setAllowsMultipleSelection(false);
  panel.setCanChooseDirectories(false);
  if (panel.runModal(dialogParent) != OpenPanel::ModalResponseOK) return false;
  const std::string zip = panel.URL();
  if (!MB::showConfirm("导入音效库 " + zip + " ？现在的音效库会先保存为一个备份。", dialogParent)) {
    return false;
  }
  if (!libraryGuard().beforeChange(*db, "导入音效库")) return false;
  std::string why;
  const bool imported = LibraryArchive::importFrom(*db, zip, &why);
  if (!libraryGuard().changeDone(imported, "导入音效库失败：" + why)) return false;
  emit libraryReplaced();
  return true;
}

// Returns false with no dialog when the report names no damaged file.
bool BackupCommands::offerRecovery(const LibraryGuard::StartupReport& report, LiteDatabase& db,
                                   QWidget* parent) {
  if (report.damagedPath.empty()) return false;
  Alert alert;
  alert.setMessageText("音效库已损坏");
  alert.setIcon(Alert::Icon::Caution);
  alert.setAlertStyle(Alert::Style::Warning);
  // An empty movedTo means the damaged file could not be moved aside, so only an explanation is
  // offered.
  if (report.movedTo.empty()) {
    alert.setInformativeText("音效库文件 " + report.damagedPath + " 无法使用（" + report.damage +
                             "），也无法移开（" + report.moveProblem +
                             "）。它没有被删除；请把它移走后重新启动。");
    alert.addButtonWithTitle("好");
    alert.runModal(parent);
    return false;
  }
  std::string text = "音效库文件 " + report.damagedPath + " 无法使用（" + report.damage +
                     "）。\n它已被移到 " + report.movedTo + "，没有删除。\n现在用的是内置曲库。";
  // The first backup in list order whose rows can be read is offered; the pointer stays valid
  // because backups lives until the function ends.
  const LibraryBackups::Backup* newest = nullptr;
  const auto backups = LibraryBackups::list();
  for (const auto& backup : backups) {
    if (backup.rows >= 0) {
      newest = &backup;
      break;
    }
  }
  if (newest) {
    text += "\n要恢复最新的备份吗？（" + newest->when + "，" + std::to_string(newest->rows) +
            " 个音效）";
    alert.addButtonWithTitle("恢复最新备份");
    alert.addButtonWithTitle("使用内置曲库");
  } else {
    text += "\n没有可以恢复的备份。";
    alert.addButtonWithTitle("好");
  }
  alert.setInformativeText(text);
  // Only the first button restores; with no backup the single button is "好", so the !newest check
  // stops a restore.
  if (alert.runModal(parent) != Alert::FirstButtonReturn || !newest) return false;
  std::string why;
  const bool restored = LibraryBackups::restore(db, newest->path, &why);
  return libraryGuard().changeDone(restored, "恢复备份失败：" + why);
}
