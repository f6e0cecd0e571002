// The voice row's two key fields: the push-to-talk key and the mute hotkey, captured
// by pressing a key in them, cleared, stored, read back (bad stored values used as none,
// kept and said), and the mute hotkey on the focused board. Key events carry real
// X11/Wayland scan codes (the evdev code + 8), as a keyboard sends them; they reach the
// board's window as a keyboard's do. The system-wide path of the mute hotkey is tested
// on a real X server in GlobalHotkeysTest, the key being held in PushToTalkTest.

#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <memory>

#include "BoardFixture.h"
#include "board/PushToTalk.h"
#include "board/ViewController.h"
#include "board/VoiceKeys.h"
#include "editor/TFHotkey.h"
#include "platform/Alert.h"
#include "platform/AudioDevice.h"
#include "platform/Bundle.h"
#include "platform/KeySender.h"

namespace {

// evdev codes + 8
constexpr quint32 kScanV = 55, kScanM = 58, kScanF1 = 67, kScanF13 = 191, kScanKeypad5 = 84,
                  kScanShift = 50;

void pressKey(QWindow* window, int key, quint32 scanCode,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, scanCode, 0, 0);
  QCoreApplication::sendEvent(window, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, scanCode, 0, 0);
  QCoreApplication::sendEvent(window, &release);
}

QString stored(const char* key) {
  return QString::fromStdString(
      UserDefaults::standardUserDefaults().stringForKey(key).value_or("<none>"));
}

}  // namespace

class VoiceKeysTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() {
    useOffscreenTestDevices();
    // No X and no portal: no key can be sent from here.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/cueboard-test-bus");
  }

 private:
  std::unique_ptr<BoardFixture> world;
  std::unique_ptr<ViewController> board;

  TFHotkey* talkField() { return board->findChild<TFHotkey*>("tfPushToTalkKey"); }
  TFHotkey* muteField() { return board->findChild<TFHotkey*>("tfMicMuteHotkey"); }
  QPushButton* clearTalk() { return board->findChild<QPushButton*>("btnClearPushToTalkKey"); }
  QPushButton* clearMute() { return board->findChild<QPushButton*>("btnClearMicMuteHotkey"); }

  // Button 13 ("M" in the built-in mode) and 22 ("V") hold a sound.
  void startBoard(int hotkeyTag = 1) {
    world->writeLibrary({{"K13", categoryId(1), 13, "掌声", "ding.mp3", ""},
                         {"K22", categoryId(1), 22, "欢呼", "ding.mp3", ""}});
    const QString shippedSound =
        QString::fromStdString(Bundle::mainBundle().resourcePath()) + "/sound";
    const QStringList shipped = QDir(shippedSound).entryList({"*.mp3"}, QDir::Files, QDir::Name);
    QVERIFY(!shipped.isEmpty());
    QVERIFY(QFile::copy(shippedSound + "/" + shipped.first(),
                        QString::fromStdString(soundPath()) + "ding.mp3"));
    UserDefaults::standardUserDefaults().setIntegerForKey(hotkeyTag, "hotkeyTag");
    board = std::make_unique<ViewController>();
    board->show();
    board->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(board.get()));
  }

  // The microphone is on: its rows show (the virtual microphone itself needs a sound
  // server, which SoundOutputTest has).
  void showVoiceRows() {
    for (const char* name : {"layoutMicBar", "layoutVoiceKeysBar"}) {
      QLayout* row = board->findChild<QLayout*>(name);
      QVERIFY(row);
      for (int i = 0; i < row->count(); ++i) {
        if (QWidget* widget = row->itemAt(i)->widget()) widget->show();
      }
    }
    board->voiceKeys().setMicrophoneOn(true);
  }

  // Clicks into the field and presses the key there, as the host does.
  void capture(TFHotkey* field, int key, quint32 scanCode,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mouseClick(field, Qt::LeftButton);
    QVERIFY(field->hasFocus());
    pressKey(board->windowHandle(), key, scanCode, modifiers);
  }

 private slots:
  void initTestCase() { QVERIFY2(AudioDevice::open(), AudioDevice::lastError().c_str()); }
  void init() { world = std::make_unique<BoardFixture>(); }
  void cleanup() {
    Alert::setResponderForTesting(nullptr);
    board.reset();
    world.reset();
  }

  void badStoredKeysAreUsedAsNoneAndKept_data() {
    QTest::addColumn<QString>("talk");
    QTest::addColumn<QString>("mute");
    QTest::addColumn<QString>("talkShown");
    QTest::addColumn<QString>("muteShown");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("both good") << "F13"
                               << "M"
                               << "F13"
                               << "M" << QStringList();
    QTest::newRow("keypad keys") << "Num 0"
                                 << "Num 5"
                                 << "Num 0"
                                 << "Num 5" << QStringList();
    QTest::newRow("push-to-talk text")
        << "push"
        << ""
        << ""
        << "" << QStringList{"播放时按住按键设置无效（push），不按任何键"};
    QTest::newRow("push-to-talk F1")
        << "F1"
        << "M"
        << ""
        << "M" << QStringList{"播放时按住按键设置无效（F1），不按任何键"};
    QTest::newRow("mute with modifiers")
        << ""
        << "Ctrl+M"
        << ""
        << "" << QStringList{"麦克风静音热键设置无效（Ctrl+M），未使用"};
    QTest::newRow("mute F13 (not a hotkey)")
        << "V"
        << "F13"
        << "V"
        << "" << QStringList{"麦克风静音热键设置无效（F13），未使用"};
    QTest::newRow("both bad") << "12"
                              << "m"
                              << ""
                              << ""
                              << QStringList{"播放时按住按键设置无效（12），不按任何键",
                                             "麦克风静音热键设置无效（m），未使用"};
  }
  void badStoredKeysAreUsedAsNoneAndKept() {
    QFETCH(QString, talk);
    QFETCH(QString, mute);
    QFETCH(QString, talkShown);
    QFETCH(QString, muteShown);
    QFETCH(QStringList, lines);
    auto& defaults = UserDefaults::standardUserDefaults();
    if (!talk.isEmpty()) defaults.setObjectForKey(talk, "pushToTalkKey");
    if (!mute.isEmpty()) defaults.setObjectForKey(mute, "micMuteHotkey");
    startBoard();
    QCOMPARE(talkField()->text(), talkShown);
    QCOMPARE(muteField()->text(), muteShown);
    QCOMPARE(board->voiceKeys().micMuteHotkey(), muteShown);
    for (const QString& line : lines) {
      QVERIFY2(board->bannerLines().contains(line), qPrintable(board->bannerLines().join('|')));
    }
    QStringList printed;
    for (const std::string& line : world->printed) printed << QString::fromStdString(line);
    QCOMPARE(printed, lines);
    // The file keeps what the host wrote.
    board.reset();
    UserDefaults::resetStandardUserDefaultsForTesting();
    QCOMPARE(stored("pushToTalkKey"), talk.isEmpty() ? "<none>" : talk);
    QCOMPARE(stored("micMuteHotkey"), mute.isEmpty() ? "<none>" : mute);
  }

  // A key pressed in the mute field is stored and shown; the board's hotkeys do not get
  // it. (The push-to-talk field, disabled here, is captured into in PushToTalkTest.)
  void muteHotkeyIsCapturedStoredAndCleared() {
    UserDefaults::standardUserDefaults().setObjectForKey(QString("m"), "micMuteHotkey");
    startBoard();
    showVoiceRows();
    const QString badLine = "麦克风静音热键设置无效（m），未使用";
    QVERIFY(board->bannerLines().contains(badLine));

    capture(muteField(), Qt::Key_5, kScanKeypad5, Qt::KeypadModifier);
    QCOMPARE(muteField()->text(), QString("Num 5"));
    QCOMPARE(stored("micMuteHotkey"), QString("Num 5"));
    QCOMPARE(board->voiceKeys().micMuteHotkey(), QString("Num 5"));
    QVERIFY(!muteField()->hasFocus());
    QVERIFY(!board->bannerLines().contains(badLine));  // the bad value is gone with it
    QVERIFY(!board->model().micMuted());               // taking the key did not press it
    // Not hotkeys: F13, F1, a modifier alone; the field keeps its key and says why.
    for (auto [key, scanCode] : {std::pair{Qt::Key_F13, kScanF13}, std::pair{Qt::Key_F1, kScanF1},
                                 std::pair{Qt::Key_Shift, kScanShift}}) {
      capture(muteField(), key, scanCode);
      QCOMPARE(stored("micMuteHotkey"), QString("Num 5"));
      QCOMPARE(muteField()->text(), QString("Num 5"));
    }
    QVERIFY2(muteField()->toolTip().startsWith("“F1”不能用"), qPrintable(muteField()->toolTip()));
    // In the field V is no sound's key press: button 22 did not play (asked, declined).
    Alert::setResponderForTesting([](const Alert&) { return Alert::SecondButtonReturn; });
    capture(muteField(), Qt::Key_V, kScanV);
    QCOMPARE(stored("micMuteHotkey"), QString("Num 5"));
    QCOMPARE(board->currentButtonId(), std::string());
    // Outside it, V plays as ever.
    pressKey(board->windowHandle(), Qt::Key_V, kScanV);
    QCOMPARE(board->currentButtonId(), std::string("K22"));

    clearMute()->click();
    QCOMPARE(stored("micMuteHotkey"), QString("<none>"));
    QCOMPARE(muteField()->text(), QString());
    QCOMPARE(board->voiceKeys().micMuteHotkey(), QString());
    pressKey(board->windowHandle(), Qt::Key_5, kScanKeypad5, Qt::KeypadModifier);
    QVERIFY(!board->model().micMuted());
  }

  // A key a sound of the category shown has is asked about first, as the editor asks
  // about a key two sounds would share; taken, it switches the mute, not the sound.
  void muteHotkeyThatASoundHasIsAskedFirstAndWins() {
    startBoard(1);
    showVoiceRows();
    std::vector<std::string> asked;
    bool yes = false;
    Alert::setResponderForTesting([&](const Alert& alert) {
      asked.push_back(alert.informativeText());
      return yes ? Alert::FirstButtonReturn : Alert::SecondButtonReturn;
    });
    capture(muteField(), Qt::Key_M, kScanM);
    QCOMPARE(asked, std::vector<std::string>{"热键 M 已被“掌声”使用，仍然用作麦克风静音热键？"});
    QCOMPARE(stored("micMuteHotkey"), QString("<none>"));
    QCOMPARE(board->currentButtonId(), std::string());
    QCOMPARE(muteField()->text(), QString());

    yes = true;
    capture(muteField(), Qt::Key_M, kScanM);
    QCOMPARE(stored("micMuteHotkey"), QString("M"));
    QCOMPARE(asked.size(), std::size_t(2));

    QVERIFY(!board->model().micMuted());
    pressKey(board->windowHandle(), Qt::Key_M, kScanM);
    QVERIFY(board->model().micMuted());
    QCOMPARE(board->currentButtonId(), std::string());  // button 13 did not play
    pressKey(board->windowHandle(), Qt::Key_M, kScanM);
    QVERIFY(!board->model().micMuted());
    // Without a sound on the key nothing is asked (Q is empty button 17's).
    capture(muteField(), Qt::Key_Q, 24);
    QCOMPARE(stored("micMuteHotkey"), QString("Q"));
    QCOMPARE(asked.size(), std::size_t(2));
  }

  // The mute hotkey works in every hotkey mode, even with the hotkeys off.
  void muteHotkeyWorksWithTheHotkeysOff() {
    UserDefaults::standardUserDefaults().setObjectForKey(QString("M"), "micMuteHotkey");
    startBoard(0);
    pressKey(board->windowHandle(), Qt::Key_M, kScanM);
    QVERIFY(board->model().micMuted());
  }

  void pushToTalkFieldSaysWhyNoKeyCanBeSent() {
    UserDefaults::standardUserDefaults().setObjectForKey(QString("F13"), "pushToTalkKey");
    startBoard();
    showVoiceRows();
    QVERIFY(!talkField()->isEnabled());
    QVERIFY(!clearTalk()->isEnabled());
    QCOMPARE(talkField()->toolTip(), KeySender::noKeySenderReason());
    QVERIFY(board->voiceKeys().pushToTalk());
    QVERIFY(!board->voiceKeys().pushToTalk()->keySender().isAvailable());
    // The mute hotkey needs nothing of the sort.
    QVERIFY(muteField()->isEnabled());
  }
};

QTEST_MAIN(VoiceKeysTest)
#include "VoiceKeysTest.moc"
