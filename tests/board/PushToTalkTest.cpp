// The push-to-talk key on a real X server: a private Xvfb, the board's model as one
// client holding the key through XTEST, and a second client whose window has the
// focus and notes each press and release of the key, as a voice chat's window would.
// Sounds are heard through the pulled test device (BoardAudio), so a sound ends exactly
// when the test has pulled it to its end; the 200 ms before the key is let go run on a
// delay the test steps.

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QLayout>
#include <QPushButton>
#include <memory>

#include "BoardFixture.h"
#include "X11TestSession.h"
#include "board/Board.h"
#include "board/PushToTalk.h"
#include "board/ViewController.h"
#include "board/VoiceKeys.h"
#include "editor/KeyNames.h"
#include "editor/TFHotkey.h"
#include "platform/KeySender.h"

namespace {

QString fixture(const char* name) { return QString(CUEBOARD_AUDIO_FIXTURE_DIR "/") + name; }

XvfbServer& xserver() {
  static XvfbServer server;
  return server;
}

// X keycodes (evdev + 8) of the keys held here.
constexpr xcb_keycode_t kF13 = 191, kF14 = 192, kV = 55;

// The delay the test steps in place of a timer.
class SteppedDelay final : public PushToTalk::Delay {
 public:
  void start(int ms, std::function<void()> elapsed) override {
    requested = ms;
    pending = std::move(elapsed);
  }
  void cancel() override { pending = nullptr; }
  bool isPending() const { return pending != nullptr; }
  // The time is up: what waited runs.
  void elapse() {
    auto run = std::move(pending);
    pending = nullptr;
    if (run) run();
  }
  int requested = 0;

 private:
  std::function<void()> pending;
};

// Another program whose window has the focus: it sees the presses and releases the
// server delivers there, and reads which keys are down.
class FocusedListener {
 public:
  FocusedListener() {
    connection = xcb_connect(nullptr, nullptr);
    QVERIFY(!xcb_connection_has_error(connection));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    const uint32_t values[] = {screen->white_pixel,
                               XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 600, 400, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection, window);
    takeFocus();
    // A key held down is not repeated: each press and release seen is one the board sent.
    const uint32_t repeatOff[] = {XCB_AUTO_REPEAT_MODE_OFF};
    xcb_change_keyboard_control(connection, XCB_KB_AUTO_REPEAT_MODE, repeatOff);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }
  ~FocusedListener() { xcb_disconnect(connection); }

  void takeFocus() {
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }
  FocusedListener(const FocusedListener&) = delete;
  FocusedListener& operator=(const FocusedListener&) = delete;

  // Whether `key` is down now. Everything the board sent before this call has been
  // handled by the server first (a round trip on the board's own connection), and the
  // events it caused have reached this client (they come before the reply asked for).
  bool isDown(xcb_keycode_t key) {
    syncBoard();
    auto* reply = xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr);
    const bool down = reply && (reply->keys[key / 8] & (1 << (key % 8)));
    std::free(reply);
    takeEvents();
    return down;
  }

  // The presses (+) and releases (-) that reached the window since the last call, as
  // "+191", "-191".
  QStringList seen() {
    isDown(0);
    QStringList all;
    all.swap(events);
    return all;
  }

 private:
  static void syncBoard() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* board = x11->connection();
    std::free(xcb_get_input_focus_reply(board, xcb_get_input_focus(board), nullptr));
  }

  void takeEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const uint8_t kind = event->response_type & 0x7f;
      if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) {
        const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        events << QStringLiteral("%1%2").arg(kind == XCB_KEY_PRESS ? '+' : '-').arg(key->detail);
      }
      std::free(event);
    }
  }

  xcb_connection_t* connection = nullptr;
  xcb_window_t window = XCB_NONE;
  QStringList events;
};

}  // namespace

class PushToTalkTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() {
    std::string error;
    if (!xserver().start(&error)) qFatal("cannot start Xvfb: %s", error.c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/cueboard-test-bus");
  }

 private:
  std::unique_ptr<BoardFixture> world;
  std::unique_ptr<BoardAudio> audio;
  std::unique_ptr<Board> model;
  std::unique_ptr<FocusedListener> listener;
  std::unique_ptr<PushToTalk> talk;
  SteppedDelay* delay = nullptr;  // owned by talk

  // Button 1: a one-second sound; 2: another one; 3: ten seconds.
  void writeSounds() {
    const QString sounds = QString::fromStdString(soundPath());
    QDir().mkpath(sounds);
    QVERIFY(QFile::copy(fixture("sine440.mp3"), sounds + "short.mp3"));
    QVERIFY(QFile::copy(fixture("sine440-10s.mp3"), sounds + "long.mp3"));
    world->writeLibrary({{"K1", categoryId(1), 1, "一", "short.mp3", ""},
                         {"K2", categoryId(1), 2, "二", "short.mp3", ""},
                         {"K3", categoryId(1), 3, "三", "long.mp3", ""}});
  }

  void startBoard(const char* key = "F13") {
    writeSounds();
    model = std::make_unique<Board>(dbHelper().db());
    auto stepped = std::make_unique<SteppedDelay>();
    delay = stepped.get();
    talk = std::make_unique<PushToTalk>(*model, std::make_unique<KeySender>(), std::move(stepped));
    QVERIFY2(talk->keySender().isAvailable(), qPrintable(talk->keySender().unavailableReason()));
    talk->setKey(PushToTalk::keyPositionForName(key));
    talk->setActive(true);
  }

  void pullUntilQuiet() {
    QVERIFY(audio->pullUntil(
        *model, [&] { return model->playingSounds().empty(); }, 20));
  }

 private slots:
  void init() {
    world = std::make_unique<BoardFixture>();
    listener = std::make_unique<FocusedListener>();
    audio = std::make_unique<BoardAudio>();
    audio->open();
  }

  void cleanup() {
    talk.reset();
    model.reset();
    audio.reset();
    listener.reset();
    world.reset();
  }

  void keyIsHeldWhileASoundPlaysAndLetGo200MsAfter() {
    startBoard();
    QVERIFY(!listener->isDown(kF13));
    QCOMPARE(listener->seen(), QStringList());
    QVERIFY(model->play(0, 1));
    QVERIFY(listener->isDown(kF13));
    QVERIFY(audio->pull(*model, 0.5));
    QVERIFY(listener->isDown(kF13));
    pullUntilQuiet();
    // Quiet now: the key stays down for the tail, 200 ms.
    QVERIFY(listener->isDown(kF13));
    QVERIFY(delay->isPending());
    QCOMPARE(delay->requested, 200);
    delay->elapse();
    QVERIFY(!listener->isDown(kF13));
    QCOMPARE(listener->seen(), QStringList({"+191", "-191"}));
  }

  void aSoundStartingWithinTheTailKeepsTheKeyDown() {
    startBoard();
    QVERIFY(model->play(0, 1));
    pullUntilQuiet();
    QVERIFY(delay->isPending());
    QVERIFY(model->play(0, 2));
    QVERIFY(!delay->isPending());
    QVERIFY(listener->isDown(kF13));
    pullUntilQuiet();
    QVERIFY(listener->isDown(kF13));
    delay->elapse();
    QVERIFY(!listener->isDown(kF13));
    // Held once through both sounds.
    QCOMPARE(listener->seen(), QStringList({"+191", "-191"}));
  }

  // Sounds overlapping: the key is down until the last of them has ended.
  void overlappingSoundsHoldItUntilTheLastEnds() {
    startBoard();
    model->setOverlap(true);
    QVERIFY(model->play(0, 3));
    QVERIFY(audio->pull(*model, 0.5));
    QVERIFY(model->play(0, 1));
    QVERIFY(audio->pull(*model, 1.5));  // the short one has ended, the long one plays
    QCOMPARE(model->playingSounds().size(), std::size_t(1));
    QVERIFY(!delay->isPending());
    QVERIFY(listener->isDown(kF13));
    model->play(0, 3);  // stops the long one, the last
    QVERIFY(!listener->isDown(kF13));
    QCOMPARE(listener->seen(), QStringList({"+191", "-191"}));
  }

  // Each of these lets the key go at once, the 200 ms not waited for.
  void letGoAtOnce_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("seen");
    QTest::newRow("stop") << "stop" << QStringList{"+191", "-191"};
    QTest::newRow("key cleared") << "clear" << QStringList{"+191", "-191"};
    // The new key goes down for the sound that still plays.
    QTest::newRow("key changed") << "change" << QStringList{"+191", "-191", "+192"};
    QTest::newRow("microphone off") << "inactive" << QStringList{"+191", "-191"};
    QTest::newRow("destroyed (quit)") << "destroy" << QStringList{"+191", "-191"};
  }
  void letGoAtOnce() {
    QFETCH(QString, how);
    QFETCH(QStringList, seen);
    startBoard();
    QVERIFY(model->play(0, 3));
    QVERIFY(audio->pull(*model, 0.2));
    QVERIFY(listener->isDown(kF13));
    if (how == "stop") model->stop();
    if (how == "clear") talk->setKey(kNoKeyCode);
    if (how == "change") talk->setKey(PushToTalk::keyPositionForName("F14"));
    if (how == "inactive") talk->setActive(false);
    if (how == "destroy") talk.reset();
    QVERIFY(!listener->isDown(kF13));
    QCOMPARE(listener->isDown(kF14), how == "change");
    if (talk) QVERIFY(!talk->isReleasePending());
    QCOMPARE(listener->seen(), seen);
  }

  // The key set while a sound plays goes down at once; inactive, nothing is held.
  void keySetWhilePlayingGoesDownAndInactiveHoldsNothing() {
    startBoard("");
    QCOMPARE(talk->key(), kNoKeyCode);
    QVERIFY(model->play(0, 3));
    QVERIFY(audio->pull(*model, 0.2));
    QCOMPARE(listener->seen(), QStringList());
    talk->setKey(PushToTalk::keyPositionForName("V"));
    QVERIFY(listener->isDown(kV));
    model->stop();
    talk->setActive(false);
    QVERIFY(model->play(0, 3));
    QVERIFY(audio->pull(*model, 0.2));
    QVERIFY(!listener->isDown(kV));
    QCOMPARE(listener->seen(), QStringList({"+55", "-55"}));
  }

  // The window: the key pressed in the field "播放时按住按键" is the key held for the
  // program that has the focus, and "清除" lets it go.
  void keyCapturedInTheWindowIsHeldForTheFocusedProgram() {
    writeSounds();
    ViewController window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The microphone is on (it needs a sound server, which SoundOutputTest has): its
    // rows show.
    QLayout* row = window.findChild<QLayout*>("layoutVoiceKeysBar");
    QVERIFY(row);
    for (int i = 0; i < row->count(); ++i) {
      if (QWidget* widget = row->itemAt(i)->widget()) widget->show();
    }
    window.voiceKeys().setMicrophoneOn(true);
    auto* field = window.findChild<TFHotkey*>("tfPushToTalkKey");
    QVERIFY(field->isEnabled());
    const auto press = [&](int key, quint32 scanCode) {
      QTest::mouseClick(field, Qt::LeftButton);
      QVERIFY(field->hasFocus());
      QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, scanCode, 0, 0);
      QCoreApplication::sendEvent(window.windowHandle(), &down);
      QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, scanCode, 0, 0);
      QCoreApplication::sendEvent(window.windowHandle(), &up);
    };
    press(Qt::Key_F13, kF13);
    QCOMPARE(field->text(), QString("F13"));
    QCOMPARE(QString::fromStdString(
                 UserDefaults::standardUserDefaults().stringForKey("pushToTalkKey").value_or("")),
             QString("F13"));
    press(Qt::Key_F1, 67);  // refused: the field keeps F13
    QCOMPARE(field->text(), QString("F13"));
    QVERIFY(field->hasFocus());
    field->clearFocus();

    listener->takeFocus();
    QCOMPARE(listener->seen(), QStringList());
    QVERIFY(window.model().play(0, 3));
    QVERIFY(listener->isDown(kF13));
    window.findChild<QPushButton*>("btnClearPushToTalkKey")->click();
    QVERIFY(!listener->isDown(kF13));
    QCOMPARE(field->text(), QString());
    QVERIFY(!UserDefaults::standardUserDefaults().stringForKey("pushToTalkKey"));
    QCOMPARE(listener->seen(), QStringList({"+191", "-191"}));
    window.model().stop();
  }

  void keyNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isKey");
    QTest::newRow("letter") << "V" << true;
    QTest::newRow("digit") << "7" << true;
    QTest::newRow("keypad digit") << "Num 0" << true;
    QTest::newRow("F13") << "F13" << true;
    QTest::newRow("F20") << "F20" << true;
    QTest::newRow("F1 (switches the console with Ctrl+Alt)") << "F1" << false;
    QTest::newRow("F21") << "F21" << false;
    QTest::newRow("lower case") << "v" << false;
    QTest::newRow("Space") << "Space" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("text") << "push" << false;
  }
  void keyNames() {
    QFETCH(QString, name);
    QFETCH(bool, isKey);
    const std::uint16_t position = PushToTalk::keyPositionForName(name);
    QCOMPARE(position != kNoKeyCode, isKey);
    if (isKey) QCOMPARE(PushToTalk::keyNameForPosition(position), name);
  }
};

QTEST_MAIN(PushToTalkTest)
#include "PushToTalkTest.moc"
