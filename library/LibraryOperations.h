// LibraryOperations: the changes a host makes to the library, whoever asks for them
// (the window's menus, a drop, the editor, a test): adding sound files to a button or
// into the empty buttons of the category shown, deleting a button's sound, cutting a
// sound and pasting it on another button (of any category), the two operations on a
// whole category, and saving one button as the editor shows it. Each takes plain
// arguments, runs on the library connection, and returns what happened; the caches of
// the category shown follow: the adds, the delete and the save update them directly and
// say so (shownSoundsEdited), the others ask for the category shown to be loaded again
// (libraryChanged). It asks nobody anything and shows nothing.
//
// Owned by the board's commands; it holds no state of its own (the cut buffer is
// process-wide, see library/Caches.h).
// Thread-safety: main thread only, like the library connection.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LiteDatabase;

class LibraryOperations : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMusicTagBase = 100;
  static constexpr int kButtonCount = 40;
  // Whether `tag` is that of a sound button (101-140).
  static bool isSoundButtonTag(int tag) {
    return tag > kMusicTagBase && tag <= kMusicTagBase + kButtonCount;
  }

  // What an add did.
  struct AddOutcome {
    bool allowed = true;  // false: the library takes no changes now (the guard said why)
    struct Added {
      int button = 0;        // 1-40
      std::string fileName;  // as stored in MusicSrc
      std::string title;
    };
    std::vector<Added> added;
    // The sound a button held before the first file replaced it ("" for none).
    std::string replacedButtonId;
    struct Refused {
      std::string path;
      std::string reason;
    };
    std::vector<Refused> refused;  // files that do not play or could not be placed
    bool stored = true;            // false: the library refused the rows (nothing added)
  };

  // One button as the editor saves it: every field of its row and its per-sound
  // settings, written together.
  struct SoundEdit {
    std::string buttonId;
    int buttonNo = 0;
    std::string title;
    std::string hotkey;
    std::string musicSrc;  // a path; one in the sound folder is stored by its name there
    double trimDb = 0;
  };

  // `currentClassId` tells the id of the category shown when an operation needs it.
  LibraryOperations(std::shared_ptr<LiteDatabase> db, std::function<std::string()> currentClassId,
                    QObject* parent = nullptr);

  // Whether the library takes a change now (`what` names it in the guard's message).
  bool mayChange(const char* what);

  // With the tag of a sound button (101-140), the first file goes onto that button
  // (replacing its sound, keeping its hotkey) and the rest into the empty buttons after
  // it, in order; with tag 0 they fill the empty buttons of the category shown. Files
  // that are not playable sounds are neither copied nor stored.
  // `askedAlready`: mayChange("添加音效") was asked for this add (before its dialog).
  AddOutcome addSoundFiles(int tag, const std::vector<std::string>& paths,
                           bool askedAlready = false);
  // The operations below return whether the library changed.
  bool deleteMusic(int tag);
  bool cutMusic(int tag);
  bool pasteMusic(int tag);
  bool deleteClassMusic(const std::string& classId);
  bool clearClassHotkeys(const std::string& classId);
  // Writes the button's row and its trim in one transaction: all of it or nothing. The
  // caches of the category shown take the edit unless the library takes no changes.
  enum class SaveOutcome { Saved, Failed, NotAllowed };
  SaveOutcome saveSound(const SoundEdit& edit);

  // The statement the save runs for the row. Every value is quoted; the id is matched
  // without regard to ASCII case.
  static std::string updateButtonSql(const std::string& title, const std::string& hotkey,
                                     const std::string& musicSrc, const std::string& buttonId);

 signals:
  // The library and the caches of the category shown were changed alike.
  void shownSoundsEdited();
  // The library changed (or a change failed half-way): load the category shown again.
  void libraryChanged();

 private:
  std::optional<AddOutcome::Added> importSound(const std::string& sourcePath, AddOutcome& outcome);
  // Runs the statements all or nothing; on failure prints the engine's reason.
  bool runAtomically(const std::string& sql, const char* failurePrefix);
  // Tells the outcome of a one-statement change; a failure is printed and shown.
  bool reportOutcome(bool ok, const char* failurePrefix);

  const std::shared_ptr<LiteDatabase> db;
  const std::function<std::string()> currentClassId;
};
