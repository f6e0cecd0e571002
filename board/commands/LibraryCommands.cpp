/*
 * Window side of the library commands. The constructor forwards LibraryOperations' two signals
 * unchanged. The add commands check that the library may change, run the file dialog, then hand
 * the paths to the operations and report refused files once through soundFilesRefused. editMusic
 * maps a tag to a button number and opens the editor filled from the cached button texts.
 */
#include "board/commands/LibraryCommands.h"

#include <QLineEdit>
#include <optional>

#include "editor/EditMusicViewController.h"
#include "editor/TFHotkey.h"
#include "library/Caches.h"
#include "platform/FileManager.h"
#include "platform/OpenPanel.h"
#include "platform/Paths.h"
#include "platform/SoundCheck.h"

namespace {
constexpr int kMusicTagBase = LibraryOperations::kMusicTagBase;
}  // namespace

LibraryCommands::LibraryCommands(std::shared_ptr<LiteDatabase> db,
                                 std::function<std::string()> currentClassId, QObject* parent)
    : QObject(parent), library(std::move(db), std::move(currentClassId)) {
  // Signal-to-signal connections forward the operations' signals as they are emitted, with no slot
  // in between.
  connect(&library, &LibraryOperations::shownSoundsEdited, this,
          &LibraryCommands::shownSoundsEdited);
  connect(&library, &LibraryOperations::libraryChanged, this, &LibraryCommands::libraryChanged);
}

void LibraryCommands::addMusic(int tag) {
  // Tags outside the sound buttons are ignored silently.
  if (!LibraryOperations::isSoundButtonTag(tag)) return;
  // Asked before the dialog: a library that cannot take the sound is said at once.
  if (!library.mayChange("添加音效")) return;
  OpenPanel panel = OpenPanel::soundPanel("请选择一个音效文件", false);
  if (panel.runModal(dialogWindow()) != OpenPanel::ModalResponseOK) return;
  // Passes true because mayChange has already been asked above.
  store(tag, {panel.URL()}, true);
}

void LibraryCommands::addMusicBatch() {
  if (!library.mayChange("添加音效")) return;
  OpenPanel panel = OpenPanel::soundPanel("请选择一个或多个音效文件", true);
  if (panel.runModal(dialogWindow()) != OpenPanel::ModalResponseOK) return;
  // Tag 0 fills the empty buttons of the category shown.
  store(0, panel.URLs(), true);
}

void LibraryCommands::addSoundFiles(int tag, const std::vector<std::string>& paths) {
  // Passes false because no mayChange question was asked on this path.
  store(tag, paths, false);
}

void LibraryCommands::store(int tag, const std::vector<std::string>& paths, bool askedAlready) {
  const LibraryOperations::AddOutcome outcome = library.addSoundFiles(tag, paths, askedAlready);
  // When every file was added, nothing is emitted.
  if (outcome.refused.empty()) return;
  SoundFileSelection refused;
  // Copied into a SoundFileSelection only to format the summary and the per-file details.
  for (const auto& file : outcome.refused) refused.refused.push_back({file.path, file.reason});
  emit soundFilesRefused(QString::fromStdString(refused.summary()),
                         QString::fromStdString(refused.details()));
}

EditMusicViewController* LibraryCommands::editMusic(int tag) {
  if (!LibraryOperations::isSoundButtonTag(tag)) return nullptr;
  // Button number from the tag: the tag kMusicTagBase + 5 reads button 5.
  const int n = tag - kMusicTagBase;
  const std::optional<std::string> src = cachedText(dicMusicSrc(), n);
  if (!src || src->empty()) return nullptr;  // an empty button opens no editor

  auto* editor = new EditMusicViewController(dialogParent);
  editor->presentAsModalWindow();
  // The stored source is used as it is when a file exists at that path; otherwise it is taken as
  // relative to soundPath().
  const std::string shownPath =
      FileManager::defaultManager().fileExistsAtPath(*src) ? *src : soundPath() + *src;
  // A button with no cached entry shows an empty field.
  editor->lblButtonId->setText(QString::fromStdString(cachedText(dicButtonId(), n).value_or("")));
  editor->tfButtonNo->setText(QString::number(n));
  editor->tfMusicSrc->setText(QString::fromStdString(shownPath));
  editor->tfTitle->setText(QString::fromStdString(cachedText(dicTitle(), n).value_or("")));
  editor->tfHotkey->setText(QString::fromStdString(cachedText(dicHotkey(), n).value_or("")));
  return editor;
}
