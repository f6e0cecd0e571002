// A hotkey captured and saved in the editor plays its sound on the board at once,
// heard through a pulled device: what the mixer made is measured.

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <cmath>
#include <memory>

#include "../platform/PulledAudio.h"
#include "EditorFixture.h"

namespace {

constexpr quint32 kScanQ = 24;  // evdev code + 8

QString fixture(const char* name) { return QString(CUEBOARD_AUDIO_FIXTURE_DIR "/") + name; }

// The events go to the widget's QWindow, which is null until the widget is shown, so callers show
// the window and wait for it to be active before pressing; the release follows at once, as a tap
// would.
void pressAndRelease(QWidget* window, int key, quint32 scanCode, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, scanCode, 0, 0, text);
  QCoreApplication::sendEvent(window->windowHandle(), &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, scanCode, 0, 0, text);
  QCoreApplication::sendEvent(window->windowHandle(), &release);
}

}  // namespace

class EditorPlaybackTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<BoardFixture> world;
  std::unique_ptr<PulledAudio> audio;
  std::unique_ptr<ViewController> board;

 private slots:
  void init() {
    world = std::make_unique<BoardFixture>();
    audio = std::make_unique<PulledAudio>();
    std::string error;
    QVERIFY2(audio->open(&error), error.c_str());
  }
  // The board is reset first, while the audio device and scratch world it was built over still
  // exist.
  void cleanup() {
    board.reset();
    audio.reset();
    world.reset();
  }

  void savedCustomHotkeyPlaysAtOnce() {
    QDir().mkpath(QString::fromStdString(soundPath()));
    QVERIFY(QFile::copy(fixture("sine440.mp3"), QString::fromStdString(soundPath()) + "一秒.mp3"));
    world->writeLibrary({{"S1", categoryId(1), 1, "一秒", "一秒.mp3", std::nullopt}});
    UserDefaults::standardUserDefaults().setIntegerForKey(2, "hotkeyTag");
    board = std::make_unique<ViewController>();
    board->show();
    QVERIFY(QTest::qWaitForWindowActive(board.get()));
    pressAndRelease(board.get(), Qt::Key_Q, kScanQ, "q");
    QCOMPARE(board->currentButtonId(), std::string());  // Q is nobody's key yet

    // A QPointer becomes null once the editor is deleted, which the wait after closing relies on.
    QPointer<EditMusicViewController> editor = openEditorOn(*board, 1);
    QVERIFY(editor);
    // Presenting the editor may activate it later, so this retries rather than checking once.
    QTRY_COMPARE(QApplication::activeWindow(), editor.data());
    QTest::mouseClick(editor->tfHotkey, Qt::LeftButton);
    pressAndRelease(editor, Qt::Key_Q, kScanQ, "q");
    QCOMPARE(editor->tfHotkey->text(), QString("Q"));
    editor->btnSave->click();
    editor->findChild<QPushButton*>("btnClose")->click();
    QTRY_VERIFY(editor.isNull());
    // Q must reach the board, not whatever window took focus after the editor closed.
    board->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(board.get()));

    pressAndRelease(board.get(), Qt::Key_Q, kScanQ, "q");
    QCOMPARE(board->currentButtonId(), std::string("S1"));
    // Pulling stops when no button is current, that is when the sound has ended; zero starved
    // periods then means the mixer kept up with every pull.
    QVERIFY(audio->pullUntil([this] { return board->currentButtonId().empty(); }));  // to its end
    QCOMPARE(audio->device.starvedPeriods(), std::uint64_t(0));

    const PcmCapture pcm = audio->capture();
    const auto start = pcm.firstNonSilentFrame(0, 200);
    QVERIFY(start);
    // The frequency is measured from 0.2 s to 0.7 s after the sound starts, away from its onset;
    // 440 Hz must come out within 3 Hz.
    const double hz = pcm.dominantFrequency(*start + pcm.framesIn(0.2), *start + pcm.framesIn(0.7));
    QVERIFY2(std::abs(hz - 440.0) < 3.0, qPrintable(QString::number(hz)));
  }
};

QTEST_MAIN(EditorPlaybackTest)
#include "EditorPlaybackTest.moc"
