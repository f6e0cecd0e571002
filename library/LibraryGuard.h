// LibraryGuard: keeps the host's library from being lost. At start-up, before the
// board opens it, it clears what an interrupted copy left, moves a damaged library
// aside (never deleting it) so that the shipped one can take its place, puts the library
// in write-ahead-log mode and finds out whether it can be written (one that cannot is
// opened for reading only). Before each change it takes the day's backup; a change it
// knows cannot be saved is refused, and every refused or failed change is told to
// whoever shows the board (problemChanged).
//
// One per process (libraryGuard()), created on first use; tests reset it.
// Thread-safety: main thread only.
#pragma once

#include <QObject>
#include <ctime>
#include <string>

class LiteDatabase;

class LibraryGuard : public QObject {
  Q_OBJECT

 public:
  enum class Health { Missing, Healthy, Damaged, Unreadable };
  struct Examination {
    Health health = Health::Missing;
    std::string reason;  // why it is damaged or unreadable
  };
  // Looks at the library file at `path` without changing it: a file that is not a
  // database, fails the engine's quick check or has no tb_Button is damaged; one that
  // cannot be opened for another reason (permissions) is only unreadable.
  static Examination examine(const std::string& path);

  // Renames the library at `path`, with its log side files, to
  // "<path>.damaged-YYYYMMDD-HHMMSS" (a further "-2", "-3", ... when that is taken):
  // nothing is overwritten. The new path, "" on failure with the reason in `error`.
  static std::string moveAside(const std::string& path, std::time_t when, std::string* error);

  struct StartupReport {
    std::string damagedPath;  // the library that was damaged ("" when none was)
    std::string damage;       // what was wrong with it
    std::string movedTo;      // where it went ("" when it could not be moved)
    std::string moveProblem;  // why it could not be moved
  };
  // Run once at start-up before the library connection is first used. What it found
  // is told to the host by the window (BackupCommands::offerRecovery).
  StartupReport prepareLibrary();

  // Why the library cannot be written ("" when it can).
  const std::string& writeProblem() const { return unwritable; }
  // The last change that failed, "" once a change went through.
  const std::string& lastFailure() const { return failure; }

  // Called by every command before it changes the library `db`: false (and the failure
  // told) when the library cannot be written; otherwise takes the day's backup first.
  bool beforeChange(LiteDatabase& db, const std::string& what);
  // A change was refused or failed, for a reason the host must see; or went through.
  void changeFailed(const std::string& text);
  void changeSaved();
  // The outcome of a change: saved when `ok`; otherwise `failure` is printed and told
  // as changeFailed. Returns `ok`.
  bool changeDone(bool ok, const std::string& failure);

  // Finds out again whether the library and its folders can be written.
  void checkWritable();

 signals:
  // writeProblem() or lastFailure() changed.
  void problemChanged();

 private:
  std::string unwritable;
  std::string failure;
};

LibraryGuard& libraryGuard();
void resetLibraryGuardForTesting();
