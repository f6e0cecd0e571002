#pragma once
// A scratch world for one board test: its own XDG folders, settings, library file and
// sound folder, and a capture of the program's printed lines. Everything the board
// reaches is real: the SQLite file, the widgets (offscreen) and the settings file.

#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../platform/PulledAudio.h"
#include "audio/SdlLibrary.h"
#include "board/Board.h"
#include "library/Caches.h"
#include "library/DBHelper.h"
#include "library/LibraryGuard.h"
#include "litedb/LiteDatabase.h"
#include "platform/AudioDevice.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

struct LibraryRow {
  std::string buttonId;
  std::string classId;
  int buttonNo = 0;
  std::string title;
  std::string musicSrc;
  std::optional<std::string> hotkey;
};

// Run from each board test's initMain(), before the application object exists: the
// offscreen display and SDL's dummy audio driver, whatever the shell running the test
// has set. A test that needs another driver sets it itself.
inline void useOffscreenTestDevices() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("SDL_AUDIODRIVER", "dummy");
}

// The program's one sound device on a pulled device, for a test that hears the board
// (see PulledAudio). Besides pulling, it keeps the board in step with the engine: after
// each period in which a sound ended, the event loop runs until the board has acted on
// the end (let the sound go, or started it over) before anything more is mixed, as if
// the notice took no time. SDL's audio still starts (on its dummy driver) and reports
// devices plugged in and out.
//
// Make it before the device opens; it closes the device when it goes.
class BoardAudio : public PulledAudio {
 public:
  static constexpr int kFrequency = 44100;

  // Opens the program's device, which is the pulled one.
  void open() {
    qputenv("SDL_AUDIODRIVER", "dummy");
    std::string error;
    QVERIFY2(PulledAudio::open(&error), error.c_str());
    QCOMPARE(frequency(), kFrequency);
  }

  // Pulls `seconds` more of output, in whole periods, the board kept in step.
  // False (and a warning says why) when that could not be done.
  bool pull(const Board& board, double seconds) {
    const auto periods =
        static_cast<long>(std::ceil(seconds * kFrequency / double(device.bufferFrames())));
    for (long i = 0; i < periods; ++i) {
      if (!pullPeriod(board)) return false;
    }
    return true;
  }

  // Pulls period by period, as pull() does, until `done()` holds (at most `limit`
  // seconds of output).
  bool pullUntil(const Board& board, const std::function<bool()>& done, double limit = 60) {
    const std::uint64_t last = device.framesPulled() + std::uint64_t(limit * kFrequency);
    while (!done()) {
      if (device.framesPulled() >= last) {
        qWarning("still not done after %g s of output", limit);
        return false;
      }
      if (!pullPeriod(board)) return false;
    }
    return true;
  }

  // Everything mixed since the device was installed.
  PcmCapture heard() const { return capture(); }

 private:
  bool pullPeriod(const Board& board) {
    const std::uint64_t starved = device.starvedPeriods();
    if (!device.pull(1)) {
      qWarning("no device is open to pull");
      return false;
    }
    if (device.starvedPeriods() != starved) {
      qWarning("the decoder never delivered what a period needed");
      return false;
    }
    // A sound that ended still counts as playing for the board until it is told, while
    // the engine no longer counts it: the two agree again once the notice was acted on.
    const bool told = QTest::qWaitFor(
        [&] { return board.playingSounds().size() == std::size_t(AudioDevice::playingCount()); },
        20000);
    if (!told) qWarning("the board was never told of a sound's end");
    return told;
  }
};

// Queues SDL's report of an output device (`capture`: an input) added or removed, as
// SDL's driver does when one is plugged in or unplugged.
inline void reportAudioDevice(Uint32 type, bool capture = false) {
  SDL_Event event = {};
  event.type = type;
  event.adevice.type = type;
  event.adevice.which = 1;
  event.adevice.iscapture = capture ? 1 : 0;
  const SdlLibrary* sdl = sdlLibrary();
  QVERIFY(sdl);
  QCOMPARE(sdl->PeepEvents(&event, 1, SDL_ADDEVENT, 0, 0), 1);
}

// Whether every report of an audio device queued so far has been taken (by the board's
// device watcher, which acts on what it takes at once).
inline bool audioDeviceReportsTaken() {
  SDL_Event event;
  return sdlLibrary()->PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_AUDIODEVICEADDED,
                                  SDL_AUDIODEVICEREMOVED) == 0;
}

inline std::string categoryId(int number) {
  return "00000000-0000-0000-0000-00000000000" + std::to_string(number);
}

class BoardFixture {
 public:
  BoardFixture() {
    QVERIFY(scratch.isValid());
    qputenv("XDG_CONFIG_HOME", (scratch.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (scratch.path() + "/data").toUtf8());
    resetPathsForTesting();
    UserDefaults::resetStandardUserDefaultsForTesting();
    resetDBHelperForTesting();
    resetCachesForTesting();
    resetLibraryGuardForTesting();
    setConsoleSinkForTesting([this](const std::string& line) { printed.push_back(line); });
  }
  ~BoardFixture() { setConsoleSinkForTesting(nullptr); }
  BoardFixture(const BoardFixture&) = delete;
  BoardFixture& operator=(const BoardFixture&) = delete;

  // Writes a library with these rows (and an existing, empty sound folder, so that
  // nothing is seeded from the shipped copy).
  void writeLibrary(const std::vector<LibraryRow>& rows) {
    QDir().mkpath(QString::fromStdString(soundPath()));
    auto db = LiteDatabase::databaseWithPath(documentPath() + "/data.sqlite");
    QVERIFY(db->open());
    QVERIFY(db->executeStatements(
        "CREATE TABLE IF NOT EXISTS tb_Button (ButtonId TEXT, ClassId TEXT, ButtonNo INTEGER, "
        "Title TEXT, MusicSrc TEXT, Hotkey TEXT DEFAULT NULL)"));
    for (const auto& row : rows) addRow(*db, row);
    db->close();
  }

  void addRow(LiteDatabase& db, const LibraryRow& row) {
    QVERIFY(db.executeUpdateWithArgumentsInArray(
        "INSERT INTO tb_Button (ButtonId, ClassId, ButtonNo, Title, MusicSrc, Hotkey) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {row.buttonId, row.classId, row.buttonNo, row.title, row.musicSrc,
         row.hotkey ? LiteValue(*row.hotkey) : LiteValue::null()}));
  }

  // Runs one statement on the library file through a connection of its own.
  void changeLibrary(const std::string& sql) {
    auto db = LiteDatabase::databaseWithPath(documentPath() + "/data.sqlite");
    QVERIFY(db->open());
    QVERIFY(db->executeStatements(sql));
    db->close();
  }

  QString path(const QString& relative) const { return scratch.path() + "/" + relative; }

  QTemporaryDir scratch;
  std::vector<std::string> printed;
};
