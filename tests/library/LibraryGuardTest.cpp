// Keeping the library from being lost: a damaged library found at start-up is moved
// aside whole (with its log) and the shipped one takes its place, the host is told and
// offered the newest backup; a library that cannot be written is reported and every
// change says it failed; what an interrupted copy left is cleared; the library runs in
// write-ahead-log mode.

#include <sqlite3.h>

#include <QAction>
#include <QDateTime>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <memory>

#include "../board/BoardFixture.h"
#include "LibraryTestFiles.h"
#include "board/ViewController.h"
#include "board/commands/BackupCommands.h"
#include "board/commands/ContextMenus.h"
#include "board/commands/LibraryCommands.h"
#include "editor/EditMusicViewController.h"
#include "library/LibraryBackups.h"
#include "library/LibraryGuard.h"
#include "litedb/LiteResultSet.h"
#include "platform/Alert.h"
#include "platform/OpenPanel.h"

namespace {

// Counts the sounds in the library file at path through LibraryBackups::soundCount. The tests use
// it to check that the file is left as it was after recovery is declined, and that a healthy
// library still holds its three sounds.
long long rowsIn(const std::string& path) { return LibraryBackups::soundCount(path); }

}  // namespace

// Each test slot, and each data row, starts in init with a fresh BoardFixture. Cleanup undoes
// everything a test changed (window, permissions, responders, backup clock) before the fixture
// itself goes, so nothing carries over to the next slot.
class LibraryGuardTest : public QObject {
  Q_OBJECT

 private:
  // The fixture for the current test; its printed vector collects the lines written to the host,
  // which the tests count and compare.
  std::unique_ptr<BoardFixture> world;
  // Created only by the tests that need the window. Cleanup resets it first, so the window goes
  // before the fixture it was built on.
  std::unique_ptr<ViewController> board;
  // Every alert that the answerAlerts responder was shown, in order.
  std::vector<Alert> alerts;
  // Paths that makeUnwritable changed. Cleanup gives them write permission back even when a test
  // fails or skips before restoring them itself.
  QStringList unwritablePaths;

  QString libraryPath() const { return QString::fromStdString(documentPath() + "/data.sqlite"); }
  QString dataFolder() const { return QString::fromStdString(documentPath()); }
  // Sound buttons carry tag 100 + n, so button 1 is tag 101. The tags 101 and 102 that the
  // commands below pass to choose are buttons 1 and 2.
  QPushButton* button(int n) { return board->viewWithTag<QPushButton>(100 + n); }

  // Triggers the menu item with this title at the view with this tag. A failed QVERIFY2 returns
  // only from this helper; the failure is still recorded for the test.
  void choose(int tag, const char* title) {
    QAction* item = menuItem(*board, tag, title);
    QVERIFY2(item, title);
    item->trigger();
  }

  // The host's library: three sounds of category 1, their files, and a backup of
  // yesterday holding two sounds.
  void writeHostsLibrary() {
    // The live library gets three sounds. The backup written below ends up with only A1 and A2,
    // because A4 is deleted before the second copy and inserted again afterwards.
    world->writeLibrary({
        {"A1", categoryId(1), 1, "掌声", "applause.mp3", "Q"},
        {"A2", categoryId(1), 2, "笑声", "laugh.mp3", std::nullopt},
        {"A4", categoryId(1), 4, "鼓点", "drum.mp3", "W"},
    });
    // Each sound file gets a few bytes that start with "ID3 " followed by its name, enough for the
    // library's references to point at real files.
    for (const char* name : {"applause.mp3", "laugh.mp3", "drum.mp3"}) {
      QVERIFY(writeAll(QString::fromStdString(soundPath()) + name, QByteArray("ID3 ") + name));
    }
    QDir().mkpath(QString::fromStdString(LibraryBackups::folder()));
    const QString backup =
        QString::fromStdString(LibraryBackups::folder()) + "/data-2026-12-10.sqlite";
    // This first copy still holds all three sounds. It is removed and replaced at the next two
    // steps, so the backup that stays has two.
    QVERIFY(QFile::copy(libraryPath(), backup));
    world->changeLibrary("delete from tb_Button where ButtonId = 'A4'");
    QFile::remove(backup);
    QVERIFY(QFile::copy(libraryPath(), backup));
    // A4 goes back into the live library with no sixth column set, so the library holds three
    // sounds again while the backup holds two.
    world->changeLibrary(
        "insert into tb_Button (ButtonId, ClassId, ButtonNo, Title, MusicSrc) values ('A4', '" +
        categoryId(1) + "', 4, '鼓点', 'drum.mp3')");
  }

  // Installs a responder that records each alert in alerts and returns answer as the button
  // pressed. It captures this, so it must be cleared (cleanup does so) before the object goes.
  void answerAlerts(int answer) {
    Alert::setResponderForTesting([this, answer](const Alert& alert) {
      alerts.push_back(alert);
      return answer;
    });
  }

  // The path is recorded before the probe runs, so even after a QSKIP, cleanup makes it writable
  // again.
  void makeUnwritable(const QString& path) {
    if (!setUnwritable(path, true)) QSKIP("cannot make a file unwritable on this file system");
    unwritablePaths << path;
    // The refusal must be real for whoever runs the test.
    const QString probe = QFileInfo(path).isDir() ? path + "/probe" : path;
    // For a folder the probe tries to create a file inside it; for a file it opens the file for
    // append and writes nothing. If the open succeeds, the permission change does not bind this
    // user and the test cannot prove anything.
    QFile file(probe);
    if (file.open(QIODevice::Append)) {
      file.close();
      if (probe != path) QFile::remove(probe);
      QSKIP("this user writes even unwritable files");
    }
  }

 private slots:
  void init() {
    world = std::make_unique<BoardFixture>();
    alerts.clear();
  }
  // Permissions are restored and responders and the clock are cleared before the fixture is reset,
  // so nothing the fixture leaves stays unwritable and no responder still points at this object.
  void cleanup() {
    board.reset();
    for (const QString& path : unwritablePaths) setUnwritable(path, false);
    unwritablePaths.clear();
    Alert::setResponderForTesting(nullptr);
    OpenPanel::setResponderForTesting(nullptr);
    LibraryBackups::setClockForTesting(nullptr);
    world.reset();
  }

  // Five kinds of damage: noise, a cut file, an empty file, a valid database without tb_Button,
  // and a folder where the file should be.
  void damagedLibraryIsMovedAsideAndTheShippedOneStarts_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("random bytes") << "random";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("zero bytes") << "empty";
    QTest::newRow("no tb_Button") << "no table";
    QTest::newRow("a folder in its place") << "folder";
  }
  void damagedLibraryIsMovedAsideAndTheShippedOneStarts() {
    QFETCH(QString, damage);
    writeHostsLibrary();
    if (damage == "random") {
      // 20000 random bytes, plus a log file beside them, to check that the log moves with the
      // library and does not stay beside the shipped one.
      QByteArray noise(20000, '\0');
      for (char& byte : noise) byte = char(QRandomGenerator::global()->bounded(256));
      QVERIFY(writeAll(libraryPath(), noise));
      QVERIFY(writeAll(libraryPath() + "-wal", "a log of the damaged file"));
    } else if (damage == "truncated") {
      // 300 rows with 200-character titles make the file large, so cutting it to 60% removes pages
      // that hold data. For example, a 100000-byte file is resized to 60000 bytes.
      for (int i = 0; i < 300; ++i) {
        world->changeLibrary("insert into tb_Button values ('X" + std::to_string(i) + "', '" +
                             categoryId(2) + "', 1, '" + std::string(200, 'x') +
                             "', 'a.mp3', null)");
      }
      QFile file(libraryPath());
      QVERIFY(file.resize(file.size() * 6 / 10));
    } else if (damage == "empty") {
      QVERIFY(writeAll(libraryPath(), QByteArray()));
    } else if (damage == "folder") {
      // The library file is replaced by a folder holding a file of the host's own, which must move
      // aside intact.
      QVERIFY(QFile::remove(libraryPath()));
      QVERIFY(writeAll(libraryPath() + "/inside.txt", "the host's own file"));
    } else {
      // The last row, "no table": the file stays a valid SQLite database but lacks tb_Button.
      world->changeLibrary("drop table tb_Button; create table other (x)");
    }
    const QByteArray damaged = readAll(libraryPath());
    const QStringList sounds = snapshot(QString::fromStdString(soundPath()));
    const QStringList backups = snapshot(QString::fromStdString(LibraryBackups::folder()));
    // A fixed clock makes the time in the moved-aside name predictable. The pattern below checks
    // only its shape: eight digits, a dash, six digits.
    LibraryBackups::setClockForTesting([] { return std::time_t(1765443600); });

    const LibraryGuard::StartupReport report = libraryGuard().prepareLibrary();
    QCOMPARE(QString::fromStdString(report.damagedPath), libraryPath());
    QVERIFY2(!report.damage.empty(), "the reason is told");
    const QString movedTo = QString::fromStdString(report.movedTo);
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(libraryPath()) +
                                "\\.damaged-[0-9]{8}-[0-9]{6}$")
                 .match(movedTo)
                 .hasMatch(),
             qPrintable(movedTo));
    // Nothing the host had is lost: the damaged file whole, its log beside it, the
    // sounds and the backups as they were.
    QCOMPARE(readAll(movedTo), damaged);
    // The reason given for a folder is fixed text ("not a file, a folder"), and the whole folder
    // with its contents is what moves.
    if (damage == "folder") {
      QCOMPARE(report.damage, std::string("不是文件，是文件夹"));
      QVERIFY(QFileInfo(movedTo).isDir());
      QCOMPARE(readAll(movedTo + "/inside.txt"), QByteArray("the host's own file"));
    }
    // Only the random-bytes row wrote a log. It must be gone from beside the library and found
    // beside the moved file.
    if (damage == "random") {
      QVERIFY(!QFile::exists(libraryPath() + "-wal"));
      QCOMPARE(readAll(movedTo + "-wal"), QByteArray("a log of the damaged file"));
    }
    QCOMPARE(snapshot(QString::fromStdString(soundPath())), sounds);
    QCOMPARE(snapshot(QString::fromStdString(LibraryBackups::folder())), backups);
    // One of the lines printed to the host names where the damaged library went.
    QVERIFY(std::any_of(world->printed.begin(), world->printed.end(), [&](const std::string& l) {
      return QString::fromStdString(l).contains(movedTo);
    }));

    // The board starts on the shipped library.
    QVERIFY(LibraryGuard::examine(libraryPath().toStdString()).health ==
            LibraryGuard::Health::Healthy);
    // A new window on the shipped library loads its sounds and reports no library problem.
    board = std::make_unique<ViewController>();
    QVERIFY(board->model().soundsLoaded());
    QCOMPARE(board->libraryProblem(), QString());

    // The host is told which file and where it went, and takes the newest backup.
    answerAlerts(Alert::FirstButtonReturn);
    QVERIFY(BackupCommands::offerRecovery(report, *board->database(), board.get()));
    QCOMPARE(alerts.size(), std::size_t(1));
    const QString told = QString::fromStdString(alerts[0].informativeText());
    QVERIFY2(told.contains(libraryPath()) && told.contains(movedTo) && told.contains("2026-12-10"),
             qPrintable(told));
    QCOMPARE(alerts[0].buttons(), (std::vector<std::string>{"恢复最新备份", "使用内置曲库"}));
    // After the reload the buttons come from the backup, which has A1 and A2 but not A4, so button
    // 4 is empty.
    board->model().reload();
    QCOMPARE(button(1)->text(), QString("掌声"));
    QCOMPARE(button(2)->text(), QString("笑声"));
    QCOMPARE(button(4)->text(), QString());
  }

  // The host may keep the shipped library; with no backup there is nothing to offer.
  void recoveryOffersWhatThereIs() {
    writeHostsLibrary();
    QVERIFY(writeAll(libraryPath(), "not a library"));
    const auto report = libraryGuard().prepareLibrary();
    // The second button keeps the shipped library: offerRecovery returns false and the sound count
    // in the file does not change.
    answerAlerts(Alert::SecondButtonReturn);
    auto db = dbHelper().db();
    const long long shipped = rowsIn(libraryPath().toStdString());
    QVERIFY(!BackupCommands::offerRecovery(report, *db, nullptr));
    QCOMPARE(rowsIn(libraryPath().toStdString()), shipped);

    // With the backup folder gone there is nothing to offer: the single alert has only an OK
    // button and says there is no backup to restore.
    QDir(QString::fromStdString(LibraryBackups::folder())).removeRecursively();
    alerts.clear();
    QVERIFY(!BackupCommands::offerRecovery(report, *db, nullptr));
    QCOMPARE(alerts.size(), std::size_t(1));
    QCOMPARE(alerts[0].buttons(), std::vector<std::string>{"好"});
    QVERIFY(QString::fromStdString(alerts[0].informativeText()).contains("没有可以恢复的备份"));
  }

  // Every call uses the same time, so each new name collides with the last. The second move gets
  // the suffix "-2" and the third "-3", and each earlier file keeps its own bytes.
  void movingAsideNeverOverwrites() {
    writeHostsLibrary();
    const std::time_t when = 1765443600;
    QVERIFY(writeAll(libraryPath(), "first"));
    std::string error;
    const std::string first = LibraryGuard::moveAside(libraryPath().toStdString(), when, &error);
    QVERIFY2(!first.empty(), error.c_str());
    QVERIFY(writeAll(libraryPath(), "second"));
    const std::string second = LibraryGuard::moveAside(libraryPath().toStdString(), when, &error);
    QCOMPARE(second, first + "-2");
    QVERIFY(writeAll(libraryPath(), "third"));
    const std::string third = LibraryGuard::moveAside(libraryPath().toStdString(), when, &error);
    QCOMPARE(third, first + "-3");
    QCOMPARE(readAll(QString::fromStdString(first)), QByteArray("first"));
    QCOMPARE(readAll(QString::fromStdString(second)), QByteArray("second"));
    QCOMPARE(readAll(QString::fromStdString(third)), QByteArray("third"));
    // After the third move no library is left at the path, so the fourth call returns an empty
    // string and fills error.
    QVERIFY(LibraryGuard::moveAside(libraryPath().toStdString(), when, &error).empty());
    QVERIFY(!error.empty());
  }

  // A log or shared-memory file left under a name makes the name taken: the library
  // moved there would take that file for its own.
  void aNameWhoseSideFileExistsIsTaken_data() {
    // The three side-file suffixes that SQLite keeps beside a database.
    QTest::addColumn<QString>("side");
    QTest::newRow("-wal") << "-wal";
    QTest::newRow("-shm") << "-shm";
    QTest::newRow("-journal") << "-journal";
  }
  // stem is the name moveAside would pick first. A leftover side file under that name makes it
  // taken, so the library goes to stem-2, stem itself is never created and the other program's
  // file stays untouched.
  void aNameWhoseSideFileExistsIsTaken() {
    QFETCH(QString, side);
    writeHostsLibrary();
    const std::time_t when = 1765443600;
    const QString stem = libraryPath() + ".damaged-" +
                         QDateTime::fromSecsSinceEpoch(when).toString("yyyyMMdd-HHmmss");
    QVERIFY(writeAll(stem + side, "left by someone else"));
    QVERIFY(writeAll(libraryPath(), "damaged"));
    std::string error;
    const std::string moved = LibraryGuard::moveAside(libraryPath().toStdString(), when, &error);
    QCOMPARE(QString::fromStdString(moved), stem + "-2");
    QCOMPARE(readAll(stem + "-2"), QByteArray("damaged"));
    QVERIFY(!QFile::exists(stem));
    QCOMPARE(readAll(stem + side), QByteArray("left by someone else"));
  }

  // The library itself cannot be moved after its log files were (here it went between
  // the look and the move): the log files go back beside it, where they were.
  void aFailedMoveOfTheLibraryPutsItsSideFilesBack() {
    // Only the side files exist, so moving them succeeds and moving the library then fails with
    // ENOENT.
    writeHostsLibrary();
    QVERIFY(QFile::remove(libraryPath()));
    QVERIFY(writeAll(libraryPath() + "-wal", "the library's log"));
    QVERIFY(writeAll(libraryPath() + "-shm", "the library's shared memory"));
    const QStringList before = snapshot(dataFolder());
    std::string error;
    QCOMPARE(LibraryGuard::moveAside(libraryPath().toStdString(), 1765443600, &error),
             std::string());
    // The error is the system's text for ENOENT, and the folder listing matches the one taken
    // before, so both side files were moved back.
    QCOMPARE(error, std::string(std::strerror(ENOENT)));
    QCOMPARE(snapshot(dataFolder()), before);
    QCOMPARE(readAll(libraryPath() + "-wal"), QByteArray("the library's log"));
    QCOMPARE(readAll(libraryPath() + "-shm"), QByteArray("the library's shared memory"));
  }

  // A healthy library is not reported as damaged or unwritable, and nothing is printed.
  void healthyLibraryStaysAndRunsInWriteAheadLogMode() {
    writeHostsLibrary();
    const QByteArray before = readAll(libraryPath());
    const auto report = libraryGuard().prepareLibrary();
    QVERIFY(report.damagedPath.empty());
    QVERIFY(libraryGuard().writeProblem().empty());
    auto db = dbHelper().db();
    // journal_mode "wal" and synchronous 2 (SQLite's FULL) are the settings prepareLibrary leaves
    // on the open library.
    QCOMPARE(db->stringForQuery("pragma journal_mode"), std::optional<std::string>("wal"));
    QCOMPARE(db->intForQuery("pragma synchronous"), 2);
    QCOMPARE(rowsIn(libraryPath().toStdString()), 3LL);
    QVERIFY(world->printed.empty());
    Q_UNUSED(before);
  }

  // The leftovers have ".partial-" names in the sound folder, the backup folder and the data
  // folder. prepareLibrary removes them all, and every other sound file stays.
  void leftoversOfInterruptedCopiesGoAtStart() {
    writeHostsLibrary();
    const QString sounds = QString::fromStdString(soundPath());
    QVERIFY(writeAll(sounds + ".big.mp3.partial-999-0", "half a sound"));
    QVERIFY(writeAll(
        QString::fromStdString(LibraryBackups::folder()) + "/.data-2026-12-11.sqlite.partial-999-0",
        "half a backup"));
    QVERIFY(writeAll(dataFolder() + "/.sound.partial-999-1", "half a folder"));
    const QStringList kept = snapshot(sounds);
    libraryGuard().prepareLibrary();
    QVERIFY(!QFile::exists(sounds + ".big.mp3.partial-999-0"));
    QVERIFY(!QFile::exists(QString::fromStdString(LibraryBackups::folder()) +
                           "/.data-2026-12-11.sqlite.partial-999-0"));
    QVERIFY(!QFile::exists(dataFolder() + "/.sound.partial-999-1"));
    // The expected listing is the one before start-up minus the partial sound.
    QStringList expected = kept;
    expected.removeIf([](const QString& entry) { return entry.startsWith(".big.mp3.partial"); });
    QCOMPARE(snapshot(sounds), expected);
  }

  // A library that cannot be written is not damaged: it stays where it is, the board
  // shows it, the window says once that changes cannot be saved, and every change
  // command says it failed.
  void unwritableLibraryIsReportedAndChangesFail_data() {
    // Rows for refusing the file alone and refusing the whole data folder.
    QTest::addColumn<QString>("what");
    QTest::newRow("read-only file") << "file";
    QTest::newRow("read-only folder") << "folder";
  }
  void unwritableLibraryIsReportedAndChangesFail() {
    QFETCH(QString, what);
    writeHostsLibrary();
    const QStringList before = snapshot(dataFolder());
    makeUnwritable(what == "file" ? libraryPath() : dataFolder());

    const auto report = libraryGuard().prepareLibrary();
    QVERIFY(report.damagedPath.empty());
    // The problem text starts "the sound library cannot be written, changes will not be saved:"
    // and names the path that was made unwritable. It is printed exactly once.
    const QString problem = QString::fromStdString(libraryGuard().writeProblem());
    QVERIFY2(problem.startsWith("音效库无法写入，修改不会被保存：") &&
                 problem.contains(what == "file" ? libraryPath() : dataFolder()),
             qPrintable(problem));
    QCOMPARE(std::count(world->printed.begin(), world->printed.end(), problem.toStdString()), 1);

    // The board still reads the unwritable library and shows its sounds, and the window carries
    // the problem text.
    board = std::make_unique<ViewController>();
    QVERIFY(board->model().soundsLoaded());
    QCOMPARE(button(1)->text(), QString("掌声"));
    QVERIFY2(board->libraryProblem().contains(problem), qPrintable(board->libraryProblem()));

    answerAlerts(Alert::FirstButtonReturn);  // every category command is confirmed
    // Any file dialog aborts the test: a command must fail before it asks for files when nothing
    // can be saved.
    OpenPanel::setResponderForTesting([](OpenPanel&) -> int {
      qFatal("no file is asked for when nothing can be saved");
      return OpenPanel::ModalResponseCancel;
    });
    // The view tag to open the menu on, the menu item's title, and the failure prefix the command
    // must print before the problem text.
    struct Command {
      int tag;
      const char* item;
      const char* told;
    };
    const Command commands[] = {
        {101, "添加音效（单个）", "添加音效失败："},
        {101, "添加音效（批量，只填充空白按钮）", "添加音效失败："},
        {102, "删除音效", "删除音效失败："},
        {1, "删除本分类全部音效", "删除本分类全部音效失败："},
        {1, "删除本分类自定义快捷键", "删除本分类自定义快捷键失败："},
    };
    // Each command must print exactly one line, its prefix followed by the problem, and the window
    // must show the same text.
    for (const Command& command : commands) {
      world->printed.clear();
      choose(command.tag, command.item);
      QVERIFY2(world->printed.size() == 1, command.item);
      QCOMPARE(QString::fromStdString(world->printed[0]), command.told + problem);
      QVERIFY2(board->libraryProblem().contains(command.told + problem),
               qPrintable(board->libraryProblem()));
    }
    // printed is cleared after the cut, so only what the paste says is checked.
    choose(104, "剪切音效");
    world->printed.clear();
    choose(103, "粘贴音效");
    QCOMPARE(QString::fromStdString(world->printed.at(0)), "粘贴音效失败：" + problem);
    // The editor's save fails too, and shows "change failed" followed by the title that was typed.
    EditMusicViewController* editor = board->libraryCommands().editMusic(101);
    QVERIFY(editor);
    editor->tfTitle->setText("新标题");
    editor->btnSave_Clicked(nullptr);
    QCOMPARE(editor->lblMsg->text(), QString("修改失败：新标题"));
    editor->close();

    QCOMPARE(button(1)->text(), QString("掌声"));
    QCOMPARE(button(2)->text(), QString("笑声"));
    // Permissions are restored here and the list is cleared so cleanup does not repeat it. Then
    // the data folder must match its listing from before the test.
    for (const QString& path : unwritablePaths) setUnwritable(path, false);
    unwritablePaths.clear();
    QCOMPARE(snapshot(dataFolder()), before);
  }

  // A library that went to write-ahead-log mode on an earlier start, now where the host
  // cannot write: it is read without making or changing anything beside it, the board
  // shows its sounds and the window says that changes cannot be saved. A log an earlier
  // run left holds the last change, which is read too.
  void unwritableLibraryInWriteAheadLogModeIsRead_data() {
    // Which of the file and the folder refuse writes, and whether a log with an unsaved change is
    // left beside the library.
    QTest::addColumn<bool>("fileUnwritable");
    QTest::addColumn<bool>("folderUnwritable");
    QTest::addColumn<bool>("logLeft");
    QTest::newRow("read-only folder") << false << true << false;
    QTest::newRow("read-only file and folder") << true << true << false;
    QTest::newRow("read-only file") << true << false << false;
    QTest::newRow("read-only folder, log left") << false << true << true;
    QTest::newRow("read-only file and folder, log left") << true << true << true;
  }
  void unwritableLibraryInWriteAheadLogModeIsRead() {
    QFETCH(bool, fileUnwritable);
    QFETCH(bool, folderUnwritable);
    QFETCH(bool, logLeft);
    writeHostsLibrary();
    // The first start puts the library into write-ahead-log mode while it can still be written.
    libraryGuard().prepareLibrary();
    QVERIFY(libraryGuard().writeProblem().empty());
    {
      auto db = dbHelper().db();
      QCOMPARE(db->stringForQuery("pragma journal_mode"), std::optional<std::string>("wal"));
      // SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE keeps close from copying the log back into the library,
      // so the update survives only in the -wal file.
      if (logLeft) {
        // As after a crash: the last change lives only in the log beside the library.
        QCOMPARE(sqlite3_db_config(db->sqliteHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1,
                                   nullptr),
                 SQLITE_OK);
        QVERIFY(db->executeStatements("update tb_Button set Title = '新鼓点' where ButtonId = 'A4'"));
      }
      db->close();
    }
    // Both singletons are reset, so the next prepareLibrary opens the library afresh, as on a new
    // start.
    resetDBHelperForTesting();
    resetLibraryGuardForTesting();
    QCOMPARE(QFile::exists(libraryPath() + "-wal"), logLeft);
    // Byte 18 of an SQLite header is the write version; the value 2 marks write-ahead-log mode.
    QCOMPARE(readAll(libraryPath()).at(18), char(2));  // the file says: write-ahead log
    // The bytes are kept so that, once the permissions are back, the test can prove nothing was
    // written.
    const QByteArray library = readAll(libraryPath());
    const QByteArray log = readAll(libraryPath() + "-wal");
    if (fileUnwritable) makeUnwritable(libraryPath());
    if (folderUnwritable) makeUnwritable(dataFolder());
    world->printed.clear();

    const auto report = libraryGuard().prepareLibrary();
    QVERIFY(report.damagedPath.empty());
    const QString problem = QString::fromStdString(libraryGuard().writeProblem());
    // When the folder is refused the problem names the folder; otherwise it names the file.
    QVERIFY2(problem.startsWith("音效库无法写入，修改不会被保存：") &&
                 problem.contains(folderUnwritable ? dataFolder() : libraryPath()),
             qPrintable(problem));
    QCOMPARE(world->printed, std::vector<std::string>{problem.toStdString()});

    board = std::make_unique<ViewController>();
    QVERIFY2(board->model().soundsLoaded(), qPrintable(board->libraryProblem()));
    QCOMPARE(button(1)->text(), QString("掌声"));
    QCOMPARE(button(2)->text(), QString("笑声"));
    // With the log left, button 4 shows the title from the log's update, so the log was read.
    QCOMPARE(button(4)->text(), QString(logLeft ? "新鼓点" : "鼓点"));
    QCOMPARE(board->libraryProblem(), problem);
    // Deleting button 2 fails, its title stays, and the window adds the failure.
    choose(102, "删除音效");
    QCOMPARE(button(2)->text(), QString("笑声"));
    QVERIFY2(board->libraryProblem().contains("删除音效失败：" + problem),
             qPrintable(board->libraryProblem()));

    // The window and the database are closed before the permissions are restored, so nothing still
    // open can write after the check. The log is compared only when one was left.
    board.reset();
    resetDBHelperForTesting();
    for (const QString& path : unwritablePaths) setUnwritable(path, false);
    unwritablePaths.clear();
    // The host's library and its log are as they were (with only the folder refused, the
    // file itself could still have been written).
    QCOMPARE(readAll(libraryPath()), library);
    if (logLeft) QCOMPARE(readAll(libraryPath() + "-wal"), log);
  }
};

// QTEST_MAIN supplies the main that runs every private slot. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(LibraryGuardTest)
#include "LibraryGuardTest.moc"
