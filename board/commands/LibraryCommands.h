// LibraryCommands: what the context menus do to the library, with the window's part of
// it: the file dialogs of the adds, the editor opened on a button, the refused files
// told. The changes themselves are the library's operations (library/LibraryOperations),
// whose signals this passes on; what shows the board listens to them and the commands
// know nothing of it.
//
// Owned by the board model it serves; it holds no state of its own (the cut buffer is
// process-wide, see library/Caches.h).
// Thread-safety: main (GUI) thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/LibraryOperations.h"

class EditMusicViewController;
class LiteDatabase;

class LibraryCommands : public QObject {
  Q_OBJECT

 public:
  // `currentClassId` tells the id of the category shown when a command needs it.
  LibraryCommands(std::shared_ptr<LiteDatabase> db, std::function<std::string()> currentClassId,
                  QObject* parent = nullptr);

  // The window the file dialogs and the editor open over (none: they open on their own).
  void setDialogParent(QWidget* window) { dialogParent = window; }

  // The library's operations these commands run.
  LibraryOperations& operations() { return library; }

  // The sound-menu commands take the tag of the sound button they act on (101-140).
  void addMusic(int tag);
  void addMusicBatch();  // always fills the category shown
  // Adds sound files chosen some other way (dropped on the board): with the tag of a
  // sound button, the first goes onto that button as addMusic puts it and the rest into
  // the empty buttons after it, in order; with tag 0 they fill the empty buttons of the
  // category shown as addMusicBatch does. Files that are not playable sounds are
  // neither copied nor stored, and are named in soundFilesRefused.
  void addSoundFiles(int tag, const std::vector<std::string>& paths);
  // Opens the editor on the button, window-modal, and returns it (nullptr for an empty
  // button); the editor closes and deletes itself.
  EditMusicViewController* editMusic(int tag);
  void deleteMusic(int tag) { library.deleteMusic(tag); }
  void cutMusic(int tag) { library.cutMusic(tag); }
  void pasteMusic(int tag) { library.pasteMusic(tag); }

  // The category-menu commands take the id of the category whose menu was used, which
  // need not be the one shown.
  void deleteClassMusic(const std::string& classId) { library.deleteClassMusic(classId); }
  void clearClassHotkeys(const std::string& classId) { library.clearClassHotkeys(classId); }

 signals:
  // The library and the caches of the category shown were changed alike.
  void shownSoundsEdited();
  // The library changed (or a change failed half-way): load the category shown again.
  void libraryChanged();
  // Files the host chose were not added because they are not sounds that play (or
  // could not be copied): the summary ("2 个文件无法添加：a.txt、b.mp3") and one line
  // per file with its reason.
  void soundFilesRefused(const QString& summary, const QString& details);

 private:
  // Adds the files and tells of those refused (once for all of them).
  void store(int tag, const std::vector<std::string>& paths, bool askedAlready);
  QWidget* dialogWindow() const { return dialogParent ? dialogParent->window() : nullptr; }

  LibraryOperations library;
  QPointer<QWidget> dialogParent;
};
