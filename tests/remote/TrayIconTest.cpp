// The tray where the desktop has none (the offscreen display has no tray): starting
// minimized and closing to the tray do nothing, and the program says so once.

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QWidget>

#include "board/Board.h"

#include "RemoteFixture.h"
#include "remote/TrayIcon.h"

class TrayIconTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { useOffscreenTestDevices(); }

  void withoutATrayTheWindowShowsAndClosesAsUsualAndItIsSaidOnce() {
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    RemoteFixture world;
    QWidget window;
    TrayIcon tray(*world.board, window);
    QVERIFY(!tray.isAvailable());
    QVERIFY(world.printed.empty());  // nothing asked of the tray yet

    tray.showWindow(true);
    QVERIFY(window.isVisible());
    tray.setClosesToTray(true);
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("closeToTray"), 1L);
    QVERIFY(tray.closesToTray());
    QCOMPARE(world.printed, std::vector<std::string>{TrayIcon::kNoTrayNote.toStdString()});
    QCOMPARE(tray.noteGiven(), TrayIcon::kNoTrayNote);

    // Closing still closes: nothing would be left to bring the board back.
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
  }

  void aStoredCloseToTraySettingIsReportedAtStart() {
    RemoteFixture world;
    UserDefaults::standardUserDefaults().setIntegerForKey(1, "closeToTray");
    QWidget window;
    TrayIcon tray(*world.board, window);
    QCOMPARE(world.printed, std::vector<std::string>{TrayIcon::kNoTrayNote.toStdString()});
    tray.showWindow(true);  // said once only
    QCOMPARE(world.printed.size(), size_t(1));
    QVERIFY(window.isVisible());
  }

  // The menu is the same with or without a tray; its mute is the board's, both ways.
  void theMenuMutesTheMicrophoneAsEverySurfaceDoes() {
    RemoteFixture world;
    QWidget window;
    TrayIcon tray(*world.board, window);
    QVERIFY(tray.contextMenu() != nullptr);
    QStringList texts;
    QAction* mute = nullptr;
    for (QAction* action : tray.contextMenu()->actions()) {
      texts << action->text();
      if (action->text() == "麦克风静音") mute = action;
    }
    QCOMPARE(texts, (QStringList{"显示窗口", "停止播放", "麦克风静音", "关闭到托盘", "", "退出"}));
    QVERIFY(mute->isCheckable() && !mute->isChecked());
    QSignalSpy changes(world.board.get(), &Board::micMuteChanged);

    mute->trigger();
    QVERIFY(world.board->micMuted());
    QCOMPARE(changes.count(), 1);
    world.board->setMicMuted(false);  // from another surface: the menu follows
    QVERIFY(!mute->isChecked());
    world.board->setMicMuted(true);
    QVERIFY(mute->isChecked());
    mute->trigger();
    QVERIFY(!world.board->micMuted());
    QCOMPARE(changes.count(), 4);
  }

  void byDefaultNothingIsSaid() {
    RemoteFixture world;
    QWidget window;
    TrayIcon tray(*world.board, window);
    tray.showWindow(false);
    QVERIFY(window.isVisible());
    QVERIFY(!tray.closesToTray());
    QVERIFY(world.printed.empty());
    QVERIFY(tray.noteGiven().isEmpty());
  }
};

QTEST_MAIN(TrayIconTest)
#include "TrayIconTest.moc"
