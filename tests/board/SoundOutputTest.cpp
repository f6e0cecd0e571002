// Where the board's sounds go, on a real sound server the test starts for itself (the
// same source builds one test program for PipeWire, one for PulseAudio and one for a
// desktop with no sound server at all): the output device list, the virtual
// microphone, its monitor, and what is left on the server afterwards.
//
// With a server, the board plays through SDL's driver for it and the test hears the
// server's sinks and sources through recordings of its own, at the server's pace. With
// none, the board's sound is heard through the pulled test device (BoardAudio), which
// moves on only as far as the test pulls it.

#include <SDL2/SDL.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>

#include "BoardFixture.h"
#include "SoundServerSession.h"
#include "SourceRecorder.h"
#include "ToneFeeder.h"
#include "X11TestSession.h"
#include "board/PushToTalk.h"
#include "board/SoundOutput.h"
#include "board/ViewController.h"
#include "board/VoiceKeys.h"
#include "editor/TFHotkey.h"
#include "platform/KeySender.h"
#include "platform/AudioDevice.h"
#include "platform/VirtualMicrophone.h"

#ifndef CUEBOARD_SOUND_SERVER
#error "CUEBOARD_SOUND_SERVER names the server: pipewire, pulseaudio or none"
#endif

namespace {
QString fixture(const char* name) { return QString(CUEBOARD_AUDIO_FIXTURE_DIR "/") + name; }

const std::string kServer = CUEBOARD_SOUND_SERVER;

// The fixture is a 440 Hz sine at half the full scale.
constexpr double kFixtureRms = 0.5 / 1.4142135623730951;

#if defined(CUEBOARD_WITH_SOUND_SERVER)
int countOf(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// The modules on the server, as (name, argument) pairs.
std::vector<std::pair<std::string, std::string>> modules(const SoundServerSession& server) {
  std::vector<std::pair<std::string, std::string>> found;
  std::istringstream lines(server.pactl("list short modules"));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t nameStart = line.find('\t');
    if (nameStart == std::string::npos) continue;
    const size_t argumentStart = line.find('\t', nameStart + 1);
    const std::string name = line.substr(nameStart + 1, argumentStart - nameStart - 1);
    std::string argument =
        argumentStart == std::string::npos ? std::string() : line.substr(argumentStart + 1);
    while (!argument.empty() && (argument.back() == '\t' || argument.back() == ' ')) {
      argument.pop_back();
    }
    found.emplace_back(name, argument);
  }
  return found;
}

int ourModules(const SoundServerSession& server, const std::string& kind) {
  int count = 0;
  for (const auto& [name, argument] : modules(server)) {
    if (name == kind && VirtualMicrophone::isOurModule(name, argument)) ++count;
  }
  return count;
}

// The value of `key` in the argument line of the first loopback of ours, "" if none.
std::string loopbackArgument(const SoundServerSession& server, const std::string& key) {
  for (const auto& [name, argument] : modules(server)) {
    if (name != "module-loopback" || !VirtualMicrophone::isOurModule(name, argument)) continue;
    for (const auto& [k, v] : VirtualMicrophone::moduleArguments(argument)) {
      if (k == key) return v;
    }
  }
  return std::string();
}

// Our modules on the server as "kind index" lines, the monitor's loopback named apart
// from the voice's: what a restart must take over unchanged.
QStringList ourModuleList(const SoundServerSession& server) {
  QStringList found;
  std::istringstream lines(server.pactl("list short modules"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, name;
    if (!(fields >> index >> name)) continue;
    const size_t argumentStart = line.find('\t', line.find('\t') + 1);
    const std::string argument =
        argumentStart == std::string::npos ? std::string() : line.substr(argumentStart + 1);
    if (!VirtualMicrophone::isOurModule(name, argument)) continue;
    if (name == "module-loopback") {
      name = argument.find("cueboard_output.monitor") != std::string::npos ? "monitor-loopback"
                                                                           : "voice-loopback";
    }
    found << QString::fromStdString(name + " " + index);
  }
  found.sort();
  return found;
}

// How many modules have `text` in their argument line.
int modulesWith(const SoundServerSession& server, const std::string& text) {
  int count = 0;
  for (const auto& [name, argument] : modules(server)) {
    if (argument.find(text) != std::string::npos) ++count;
  }
  return count;
}

// Just the kinds of ourModuleList().
QStringList kindsOf(const QStringList& modules) {
  QStringList kinds;
  for (const QString& module : modules) kinds << module.section(' ', 0, 0);
  return kinds;
}

// Unloads the modules whose argument line contains `text`.
void unloadModulesWith(const SoundServerSession& server, const std::string& text) {
  std::istringstream lines(server.pactl("list short modules"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(text) != std::string::npos) {
      server.pactl("unload-module " + line.substr(0, line.find('\t')));
    }
  }
}

std::string defaultOf(const SoundServerSession& server, const std::string& what) {
  return server.serverDefault(what);
}

// The index of the first module of ours of this kind, "" if none.
std::string ourModuleIndex(const SoundServerSession& server, const std::string& kind) {
  std::istringstream lines(server.pactl("list short modules"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, name;
    if (!(fields >> index >> name) || name != kind) continue;
    const size_t argumentStart = line.find('\t', line.find('\t') + 1);
    const std::string argument =
        argumentStart == std::string::npos ? std::string() : line.substr(argumentStart + 1);
    if (VirtualMicrophone::isOurModule(name, argument)) return index;
  }
  return std::string();
}

// The modules the server removes, in the order it announces them (`pactl subscribe`).
class ModuleRemovals {
 public:
  explicit ModuleRemovals(const SoundServerSession& server) : server(server) {}
  ~ModuleRemovals() {
    listener.kill();
    listener.waitForFinished(3000);
  }

  // Listens, and returns once the listener hears the server (five seconds at most).
  bool start() {
    listener.start("pactl", {"subscribe"});
    if (!listener.waitForStarted(5000)) return false;
    // A sink loaded and unloaded again: its announcement shows the listener is heard.
    for (int i = 0; i < 5 && !heard.contains("Event 'remove' on sink"); ++i) {
      server.loadModule("module-null-sink", "sink_name=cueboard_test_probe");
      unloadModulesWith(server, "sink_name=cueboard_test_probe");
      waitFor("Event 'remove' on sink", 1000);
    }
    const bool listening = heard.contains("Event 'remove' on sink");
    heard.clear();
    return listening;
  }

  // Waits (without running the event loop, which would let the board react meanwhile)
  // until `text` is heard, `milliseconds` at most.
  bool waitFor(const QString& text, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!read().contains(text) && timer.elapsed() < milliseconds) {
      listener.waitForReadyRead(
          static_cast<int>(std::max<qint64>(1, milliseconds - timer.elapsed())));
    }
    return heard.contains(text);
  }

  // The indices of the modules removed so far, in order.
  QStringList removed() {
    read();
    QStringList indices;
    static const QRegularExpression event("Event 'remove' on module #(\\d+)");
    for (auto match = event.globalMatch(heard); match.hasNext();) {
      indices << match.next().captured(1);
    }
    return indices;
  }

 private:
  const QString& read() {
    heard += QString::fromUtf8(listener.readAllStandardOutput());
    return heard;
  }

  const SoundServerSession& server;
  QProcess listener;
  QString heard;
};

#endif

}  // namespace

class SoundOutputTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() { useOffscreenTestDevices(); }

 private:
  SoundServerSession server;
  // Each test function may take this long (a stuck audio driver or server ends the run
  // in that time, naming the function); opening the device, less.
  static constexpr std::chrono::seconds kTestLimit{90};
  StepWatch watch;
  QTemporaryDir noServer;
  std::unique_ptr<BoardFixture> world;
  std::unique_ptr<BoardAudio> audio;  // with no server only
  std::unique_ptr<ViewController> board;

  QCheckBox* virtualMicBox() { return board->findChild<QCheckBox*>("chkVirtualMic"); }
  QCheckBox* monitorBox() { return board->findChild<QCheckBox*>("chkMonitor"); }
  QComboBox* outputBox() { return board->findChild<QComboBox*>("cmbOutputDevice"); }
  QPushButton* button(int n) { return board->viewWithTag<QPushButton>(100 + n); }
  QCheckBox* micMixBox() { return board->findChild<QCheckBox*>("chkMicMix"); }
  QComboBox* micSourceBox() { return board->findChild<QComboBox*>("cmbMicSource"); }
  QSlider* micVolumeSlider() { return board->findChild<QSlider*>("sliderMicVolume"); }
  QProgressBar* micLevelBar() { return board->findChild<QProgressBar*>("barMicLevel"); }
  QCheckBox* micMuteBox() { return board->findChild<QCheckBox*>("chkMicMute"); }
  QCheckBox* muteWhilePlayingBox() {
    return board->findChild<QCheckBox*>("chkMuteMicWhilePlaying");
  }

  // The host's voice: a fake microphone (a null sink whose monitor is remapped as a
  // source, "Fake Mic"), fed a 660 Hz tone; the sounds are 440 Hz.
  static constexpr const char* kFakeMic = "fake_mic";
  static constexpr double kVoiceHz = 660;
  static constexpr double kSoundHz = 440;
  static constexpr float kVoiceAmplitude = 0.3f;
  ToneFeeder voice;

#if defined(CUEBOARD_WITH_SOUND_SERVER)
  bool loadFakeMicSource() const {
    return server.loadModule("module-remap-source",
                             std::string("source_name=") + kFakeMic +
                                 " master=fake_mic_sink.monitor rate=48000 "
                                 "source_properties='device.description=\"Fake Mic\"'");
  }

  void startVoice() {
    QVERIFY(server.loadModule("module-null-sink", "sink_name=fake_mic_sink rate=48000"));
    QVERIFY(loadFakeMicSource());
    server.pactl(std::string("set-default-source ") + kFakeMic);
    std::string why;
    QVERIFY2(voice.start("fake_mic_sink", kVoiceHz, kVoiceAmplitude, &why), why.c_str());
  }

  // 50 ms blocks: a whole number of periods of both tones.
  static constexpr size_t kBlock = SourceRecorder::kRate / 20;

  // The newest 50 ms `recorder` holds, once there are `from` + 50 ms or more.
  static std::vector<float> newestBlock(const SourceRecorder& recorder, size_t from = 0) {
    if (recorder.sampleCount() < from + kBlock) return {};
    const std::vector<float> all = recorder.samplesFrom(recorder.sampleCount() - kBlock);
    return all.size() >= kBlock ? std::vector<float>(all.end() - kBlock, all.end())
                                : std::vector<float>{};
  }
  static bool holds(const std::vector<float>& block, double hz) {
    return toneAmplitude(block, SourceRecorder::kRate, hz) > 0.05;
  }
  static bool lacks(const std::vector<float>& block, double hz) {
    return block.size() == kBlock && toneAmplitude(block, SourceRecorder::kRate, hz) < 0.01;
  }
  // Waits (five seconds at most) until the newest 50 ms hold the tone, or lack it; the
  // sound server's own pace decides when, so a condition is waited for.
  static bool waitUntilHeard(const SourceRecorder& recorder, double hz, bool heard) {
    return QTest::qWaitFor(
        [&] {
          const std::vector<float> block = newestBlock(recorder);
          return heard ? holds(block, hz) : lacks(block, hz);
        },
        5000);
  }
  // Waits (five seconds at most) until the newest 50 ms after `from` hold both the sound
  // and the voice.
  static bool waitUntilBothHeard(const SourceRecorder& recorder, size_t from) {
    return QTest::qWaitFor(
        [&] {
          const std::vector<float> block = newestBlock(recorder, from);
          return holds(block, kSoundHz) && holds(block, kVoiceHz);
        },
        5000);
  }
  // Waits until `recorder` holds `samples` more than it did at `from`.
  static bool waitForSamples(const SourceRecorder& recorder, size_t from, size_t samples) {
    return QTest::qWaitFor([&] { return recorder.sampleCount() >= from + samples; }, 5000);
  }
#endif

  // The printed lines, for failure messages.
  QByteArray printedLines() const {
    std::string all;
    for (const std::string& line : world->printed) all += line + "\n";
    return QByteArray::fromStdString(all);
  }

  void startBoard() {
    board = std::make_unique<ViewController>();
    board->setSliderVolumeValue(50);
  }

  // Listeners on the host's outputs, kept for the whole run: a PulseAudio null sink
  // renders two seconds ahead until a client asks it for less, so a listener that
  // arrives just before a click would hear the sound late.
  std::map<std::string, std::unique_ptr<SourceRecorder>> listeners;

  // Records `source` while button 1's sound plays; the samples heard. `source` is
  // listened to from now on unless it is one of the kept listeners.
  std::vector<float> recordClick(const std::string& source) {
    SourceRecorder fresh;
    SourceRecorder* recorder = &fresh;
    if (auto kept = listeners.find(source); kept != listeners.end()) {
      recorder = kept->second.get();
    } else {
      std::string why;
      if (!fresh.start(source, &why)) {
        qWarning("%s", why.c_str());
        return {};
      }
    }
    // A fresh recording is listened to once its first fragment has come.
    if (!QTest::qWaitFor([&] { return recorder->sampleCount() > 0; }, 5000)) {
      qWarning("nothing came from %s in 5 s", source.c_str());
    }
    return recordClick(*recorder);
  }

  // What `recorder` hears while button 1's sound plays.
  std::vector<float> recordClick(const SourceRecorder& recorder) {
    const size_t first = recorder.sampleCount();
    button(1)->click();
    // 1.3 s of the server's time: the one-second sound and its way through the server.
    const size_t wanted = first + SourceRecorder::kRate * 13 / 10;
    if (!QTest::qWaitFor([&] { return recorder.sampleCount() >= wanted; }, 20000)) {
      qWarning("the recording fell behind: %zu of %zu samples in 20 s",
               recorder.sampleCount() - first, wanted - first);
    }
    return recorder.samplesFrom(first);
  }

  // A null sink new on PulseAudio renders its first two seconds ahead (until a client
  // asks it for less), so a sound played at once would be heard that much later.
  static void letANewSinkSettle() {
    if (kServer == "pulseaudio") QTest::qWait(2100);
  }

  static bool isLoud(const std::vector<float>& samples) {
    return std::any_of(samples.begin(), samples.end(),
                       [](float s) { return std::fabs(s) > 0.05f; });
  }

  void choose(const QString& output) {
    const int index = outputBox()->findText(output);
    QVERIFY2(index >= 0, qPrintable(output + " is not listed"));
    outputBox()->setCurrentIndex(index);
    board->soundOutput().cmbOutputDevice_Change(outputBox());
  }

 private slots:
  void initTestCase() {
    if (kServer == "none") {
      // Nowhere to find a server, and no client may start one.
      qputenv("XDG_RUNTIME_DIR", (noServer.path() + "/run").toUtf8());
      QDir().mkpath(noServer.path() + "/run");
      QFile config(noServer.path() + "/client.conf");
      QVERIFY(config.open(QIODevice::WriteOnly));
      config.write("autospawn = no\n");
      config.close();
      qputenv("PULSE_CLIENTCONFIG", (noServer.path() + "/client.conf").toUtf8());
      qunsetenv("PULSE_SERVER");
      return;
    }
    std::string why;
    if (!server.start(
            kServer == "pipewire" ? SoundServerKind::PipeWire : SoundServerKind::PulseAudio,
            &why)) {
      QSKIP(
          qPrintable(QString::fromStdString("no " + kServer + " server could be started: " + why)));
    }
    // SDL picks its driver as it would for a host: the server's.
    qunsetenv("SDL_AUDIODRIVER");
    for (const char* sink : {SoundServerSession::kSpeakersSink, SoundServerSession::kHeadsetSink}) {
      auto recorder = std::make_unique<SourceRecorder>();
      std::string why;
      watch.begin(std::string("a recording of ") + sink + ".monitor to start",
                  std::chrono::seconds(20));
      QVERIFY2(recorder->start(std::string(sink) + ".monitor", &why), why.c_str());
      listeners.emplace(std::string(sink) + ".monitor", std::move(recorder));
    }
    watch.end();
  }

  void cleanupTestCase() {
    watch.begin("the recorders and the sound server to stop", std::chrono::seconds(20));
    listeners.clear();
    server.stop();
    watch.end();
  }

  void init() {
    world = std::make_unique<BoardFixture>();
    const QString sounds = QString::fromStdString(soundPath());
    QDir().mkpath(sounds);
    QVERIFY(QFile::copy(fixture("sine440-48k.mp3"), sounds + "tone.mp3"));
    world->writeLibrary({{"S1", categoryId(1), 1, "音调", "tone.mp3", ""}});
    if (kServer == "none") {
      audio = std::make_unique<BoardAudio>();
      audio->open();
    } else {
      std::string error;
      watch.begin("the audio driver to open the default output", std::chrono::seconds(20));
      QVERIFY2(AudioDevice::open(&error), error.c_str());
    }
    watch.begin(std::string(QTest::currentTestFunction()) + " to finish", kTestLimit);
  }

  void cleanup() {
    watch.begin("the board and the audio device to close", std::chrono::seconds(20));
    board.reset();
    voice.stop();
#if defined(CUEBOARD_WITH_SOUND_SERVER)
    // What a quitting board keeps for the next start goes, so each test starts afresh.
    VirtualMicrophone::removeLeftoverModules(nullptr);
    unloadModulesWith(server, "fake_mic");
    // Others' modules a test loaded beside ours.
    unloadModulesWith(server, "cueboard_output_2");
    unloadModulesWith(server, "source=test_headset.monitor");
#endif
    AudioDevice::close();
    audio.reset();
    world.reset();
    if (kServer != "none") qunsetenv("SDL_AUDIODRIVER");
    watch.end();
  }

#if defined(CUEBOARD_WITH_SOUND_SERVER)
  void virtualMicMakesOneSinkAndOneSourceAndTakesThemAway() {
    const std::string speakersBefore = defaultOf(server, "Sink");
    const std::string micBefore = defaultOf(server, "Source");
    startBoard();
    QVERIFY(!virtualMicBox()->isChecked());
    QCOMPARE(AudioDevice::outputDeviceName(), std::string());

    virtualMicBox()->click();
    QVERIFY2(virtualMicBox()->isChecked(), printedLines().constData());
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("virtualMic"), 1L);
    QCOMPARE(countOf(server.list("sinks"), VirtualMicrophone::kSinkName), 1);
    QCOMPARE(countOf(server.list("sources"), VirtualMicrophone::kSourceName), 1);
    QCOMPARE(ourModules(server, "module-null-sink"), 1);
    QCOMPARE(ourModules(server, "module-remap-source"), 1);
    QVERIFY(server.pactl("list sources").find("Cueboard Virtual Mic") != std::string::npos);
    QCOMPARE(AudioDevice::outputDeviceName(), std::string("Cueboard Output"));
    QCOMPARE(AudioDevice::outputFallback(), std::string());
    QCOMPARE(AudioDevice::frequency(), 48000);
    // PipeWire is reached through its own driver, which adds no buffer of its own.
    QCOMPARE(std::string(SDL_GetCurrentAudioDriver()),
             std::string(kServer == "pipewire" ? "pipewire" : "pulseaudio"));
    // The host's own speakers and microphone stay the desktop's defaults.
    QCOMPARE(defaultOf(server, "Sink"), speakersBefore);
    QCOMPARE(defaultOf(server, "Source"), micBefore);
    // Our sink is where the board plays, never an output to choose.
    QCOMPARE(outputBox()->findText("Cueboard Output"), -1);

    // The loopback is unloaded by the program, before the sink: the server would also drop
    // it with the sink, so its mere absence afterwards shows nothing.
    const QString loopback = QString::fromStdString(ourModuleIndex(server, "module-loopback"));
    const QString sink = QString::fromStdString(ourModuleIndex(server, "module-null-sink"));
    QVERIFY(!loopback.isEmpty() && !sink.isEmpty());
    ModuleRemovals removals(server);
    QVERIFY2(removals.start(), "pactl subscribe heard nothing");
    virtualMicBox()->click();
    QVERIFY(!virtualMicBox()->isChecked());
    QVERIFY2(removals.waitFor("Event 'remove' on module #" + sink + '\n', 5000),
             "the server did not announce that our sink went");
    QVERIFY2(removals.removed().contains(loopback) &&
                 removals.removed().indexOf(loopback) < removals.removed().indexOf(sink),
             qPrintable(removals.removed().join(' ') + " (loopback " + loopback + ", sink " + sink +
                        ")"));
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("virtualMic"), 0L);
    QCOMPARE(countOf(server.list("sinks"), VirtualMicrophone::kSinkName), 0);
    QCOMPARE(countOf(server.list("sources"), VirtualMicrophone::kSourceName), 0);
    for (const char* kind : {"module-null-sink", "module-remap-source", "module-loopback"}) {
      QCOMPARE(ourModules(server, kind), 0);
    }
    QCOMPARE(AudioDevice::outputDeviceName(), std::string());
    QVERIFY(AudioDevice::isOpen());
    QCOMPARE(board->windowTitle().contains("（"), false);
  }

  void soundIsHeardAtTheVirtualMicAtTheBoardsVolume() {
    startBoard();
    virtualMicBox()->click();
    QVERIFY2(virtualMicBox()->isChecked(), printedLines().constData());
    letANewSinkSettle();
    const std::vector<float> heard = recordClick(VirtualMicrophone::kSourceName);
    // A steady half second, well inside the one-second tone.
    const auto onset =
        std::find_if(heard.begin(), heard.end(), [](float s) { return std::fabs(s) > 0.02f; });
    const long start = (onset - heard.begin()) + SourceRecorder::kRate / 10;
    const long length = SourceRecorder::kRate / 2;
    std::vector<float> recorded;
    if (onset != heard.end() && start + length <= long(heard.size())) {
      recorded.assign(heard.begin() + start, heard.begin() + start + length);
    }
    QVERIFY2(!recorded.empty(), "nothing was heard at the virtual microphone");
    const double frequency = toneFrequency(recorded, SourceRecorder::kRate);
    QVERIFY2(std::fabs(frequency - 440.0) <= 440.0 * 0.02, qPrintable(QString::number(frequency)));
    const double ratio = toneLevel(recorded, SourceRecorder::kRate) / kFixtureRms;
    QVERIFY2(std::fabs(ratio - 0.5) <= 0.05, qPrintable(QString::number(ratio)));
  }

  void monitorLoopbackFollowsItsCheckBox_data() {
    QTest::addColumn<bool>("monitor");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
  }

  void monitorLoopbackFollowsItsCheckBox() {
    QFETCH(bool, monitor);
    UserDefaults::standardUserDefaults().setIntegerForKey(monitor ? 1 : 0, "monitor");
    UserDefaults::standardUserDefaults().setIntegerForKey(1, "virtualMic");
    startBoard();
    QCOMPARE(monitorBox()->isChecked(), monitor);
    QVERIFY2(virtualMicBox()->isChecked(), printedLines().constData());
    QCOMPARE(ourModules(server, "module-loopback"), monitor ? 1 : 0);
    letANewSinkSettle();
    // With the monitor on the host hears the sound on the chosen output (the default).
    QCOMPARE(isLoud(recordClick(std::string(SoundServerSession::kSpeakersSink) + ".monitor")),
             monitor);
    if (monitor)
      QCOMPARE(loopbackArgument(server, "sink"), std::string(SoundServerSession::kSpeakersSink));

    monitorBox()->click();
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("monitor"), monitor ? 0L : 1L);
    QCOMPARE(ourModules(server, "module-loopback"), monitor ? 0 : 1);

    // Choosing another output moves what the host hears, not what the microphone gets.
    if (!monitorBox()->isChecked()) monitorBox()->click();
    choose(SoundServerSession::kHeadset);
    QCOMPARE(ourModules(server, "module-loopback"), 1);
    QCOMPARE(loopbackArgument(server, "sink"), std::string(SoundServerSession::kHeadsetSink));
    QCOMPARE(AudioDevice::outputDeviceName(), std::string("Cueboard Output"));
  }

  void voiceIsMixedIntoTheVirtualMicOnlyWhileTicked() {
    startVoice();
    UserDefaults::standardUserDefaults().setIntegerForKey(1, "virtualMic");
    startBoard();
    QVERIFY2(virtualMicBox()->isChecked(), printedLines().constData());
    QVERIFY(micMixBox()->isEnabled() && !micMixBox()->isChecked());
    QVERIFY(!micSourceBox()->isEnabled());
    SourceRecorder heard;
    std::string why;
    QVERIFY2(heard.start(VirtualMicrophone::kSourceName, &why), why.c_str());
    letANewSinkSettle();
    QVERIFY(waitForSamples(heard, 0, SourceRecorder::kRate / 2));
    QVERIFY2(lacks(newestBlock(heard), kVoiceHz), "the voice was there before it was mixed in");

    // Ticked for the first time: the server's default input, which is the fake microphone.
    micMixBox()->click();
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("micMix"), 1L);
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey("micSource").value_or(""),
             std::string(kFakeMic));
    QCOMPARE(micSourceBox()->currentText(), QStringLiteral("Fake Mic"));
    QCOMPARE(micSourceBox()->currentData().toString(), QString(kFakeMic));
    // Real inputs only: no monitor of a sink, never our own microphone.
    for (int i = 0; i < micSourceBox()->count(); ++i) {
      const QString name = micSourceBox()->itemData(i).toString();
      QVERIFY2(!name.endsWith(".monitor") && name != VirtualMicrophone::kSourceName,
               qPrintable(name));
    }
    QCOMPARE(ourModules(server, "module-loopback"), 2);  // the monitor's and the voice's
    QVERIFY2(waitUntilHeard(heard, kVoiceHz, true), "the voice did not reach the virtual mic");
    QTRY_VERIFY_WITH_TIMEOUT(micLevelBar()->value() > 0, 5000);

    // A sound joins the voice; the voice stays.
    const size_t beforeClick = heard.sampleCount();
    button(1)->click();
    // (The server may pause its streams a moment as the sound's joins them: waited for.)
    QVERIFY2(waitUntilBothHeard(heard, beforeClick),
             "the sound and the voice were not heard together");

    // The window's mute takes the voice out, not the sound, and gives it back.
    micMuteBox()->click();
    QVERIFY2(waitUntilHeard(heard, kVoiceHz, false), "the mute left the voice in");
    QTRY_COMPARE_WITH_TIMEOUT(micLevelBar()->value(), 0, 5000);
    micMuteBox()->click();
    QVERIFY2(waitUntilHeard(heard, kVoiceHz, true), "the voice did not come back");
    // The board's own mute, which the remote commands set, does the same and ticks the box.
    board->model().setMicMuted(true);
    QVERIFY(micMuteBox()->isChecked());
    QVERIFY2(waitUntilHeard(heard, kVoiceHz, false), "the board's mute left the voice in");
    board->model().setMicMuted(false);
    QVERIFY(!micMuteBox()->isChecked());
    QVERIFY2(waitUntilHeard(heard, kVoiceHz, true), "the voice did not come back after it");

    micMixBox()->click();
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("micMix"), 0L);
    QCOMPARE(ourModules(server, "module-loopback"), 1);
    QVERIFY2(waitUntilHeard(heard, kVoiceHz, false), "the voice stayed after unticking");
    heard.stop();
  }

  void voiceLeavesWhileASoundPlaysOnly() {
    startVoice();
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setIntegerForKey(1, "virtualMic");
    defaults.setIntegerForKey(1, "micMix");
    defaults.setObjectForKey(QString(kFakeMic), "micSource");
    defaults.setIntegerForKey(1, "muteMicWhilePlaying");
    startBoard();
    QVERIFY2(micMixBox()->isChecked() && muteWhilePlayingBox()->isChecked(),
             printedLines().constData());
    SourceRecorder heard;
    std::string why;
    QVERIFY2(heard.start(VirtualMicrophone::kSourceName, &why), why.c_str());
    letANewSinkSettle();
    QVERIFY2(waitUntilHeard(heard, kVoiceHz, true), "the voice did not reach the virtual mic");

    const size_t start = heard.sampleCount();
    button(1)->click();
    QTRY_VERIFY_WITH_TIMEOUT(board->model().playingSounds().empty(), 5000);
    QVERIFY(waitForSamples(heard, start, SourceRecorder::kRate * 3 / 2));
    QVERIFY2(waitUntilHeard(heard, kVoiceHz, true), "the voice did not come back after the sound");

    // Every 50 ms while the sound is heard, but the first and last (where the mute and
    // the sound meet), hold no voice; before the sound the voice was there.
    const std::vector<float> all = heard.samplesFrom(start);
    std::vector<size_t> soundBlocks;
    for (size_t at = 0; at + kBlock <= all.size(); at += kBlock) {
      const std::vector<float> block(all.begin() + long(at), all.begin() + long(at + kBlock));
      if (holds(block, kSoundHz)) soundBlocks.push_back(at);
    }
    QVERIFY2(soundBlocks.size() >= 10, qPrintable(QString::number(soundBlocks.size())));
    for (size_t i = 1; i + 1 < soundBlocks.size(); ++i) {
      const std::vector<float> block(all.begin() + long(soundBlocks[i]),
                                     all.begin() + long(soundBlocks[i] + kBlock));
      QVERIFY2(lacks(block, kVoiceHz),
               qPrintable(QString("voice %1 at %2 ms into the sound")
                              .arg(toneAmplitude(block, SourceRecorder::kRate, kVoiceHz))
                              .arg((soundBlocks[i] - soundBlocks[0]) / 48)));
    }
    const std::vector<float> before(all.begin(), all.begin() + long(kBlock));
    QVERIFY2(soundBlocks.front() < kBlock || holds(before, kVoiceHz),
             "the voice was not there before the sound");
    heard.stop();
  }

  void micMixWithoutAnyMicrophoneUnticksItself() {
    // The private server has outputs only: their monitors and our own source are no voice.
    UserDefaults::standardUserDefaults().setIntegerForKey(1, "virtualMic");
    startBoard();
    micMixBox()->click();
    QVERIFY(!micMixBox()->isChecked());
    const QString line = QStringLiteral("混入麦克风无法开启：声音服务器上没有麦克风");
    QVERIFY2(board->bannerLines().contains(line), qPrintable(board->bannerLines().join('|')));
    QCOMPARE(ourModules(server, "module-loopback"), 1);  // the monitor's only
    QVERIFY(!micSourceBox()->isEnabled());
    // Unticking the virtual mic takes the line away with it.
    virtualMicBox()->click();
    QVERIFY2(!board->bannerLines().contains(line), qPrintable(board->bannerLines().join('|')));
  }

  void aMicrophoneThatGoesAwayComesBackByItself() {
    startVoice();
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setIntegerForKey(1, "virtualMic");
    defaults.setIntegerForKey(1, "micMix");
    defaults.setObjectForKey(QString(kFakeMic), "micSource");
    startBoard();
    SourceRecorder heard;
    std::string why;
    QVERIFY2(heard.start(VirtualMicrophone::kSourceName, &why), why.c_str());
    letANewSinkSettle();
    QVERIFY2(waitUntilHeard(heard, kVoiceHz, true), printedLines().constData());

    const QString line = QStringLiteral("麦克风已断开：fake_mic");
    unloadModulesWith(server, std::string("source_name=") + kFakeMic);
    QTRY_VERIFY_WITH_TIMEOUT(board->bannerLines().contains(line), 5000);
    QCOMPARE(std::count(world->printed.begin(), world->printed.end(), line.toStdString()), 1L);
    QVERIFY(micMixBox()->isChecked());
    QCOMPARE(micSourceBox()->currentText(), QStringLiteral("fake_mic（未连接）"));
    QCOMPARE(defaults.stringForKey("micSource").value_or(""), std::string(kFakeMic));
    // The sounds go on into the virtual mic.
    const size_t beforeClick = heard.sampleCount();
    button(1)->click();
    QVERIFY(
        QTest::qWaitFor([&] { return holds(newestBlock(heard, beforeClick), kSoundHz); }, 5000));

    QVERIFY(loadFakeMicSource());
    QTRY_VERIFY_WITH_TIMEOUT(!board->bannerLines().contains(line), 5000);
    QCOMPARE(micSourceBox()->currentText(), QStringLiteral("Fake Mic"));
    QVERIFY2(waitUntilHeard(heard, kVoiceHz, true), "the voice did not come back");
    heard.stop();
  }

  void micSettingsAreKeptAcrossARestart() {
    startVoice();
    UserDefaults::standardUserDefaults().setIntegerForKey(1, "virtualMic");
    startBoard();
    micMixBox()->click();
    micVolumeSlider()->setValue(60);
    muteWhilePlayingBox()->click();
    QVERIFY(micMuteBox()->isEnabled());
    micMuteBox()->click();  // for this run only

    board.reset();
    UserDefaults::resetStandardUserDefaultsForTesting();
    auto& defaults = UserDefaults::standardUserDefaults();
    QCOMPARE(defaults.integerForKey("micMix"), 1L);
    QCOMPARE(defaults.integerForKey("micVolume"), 60L);
    QCOMPARE(defaults.integerForKey("muteMicWhilePlaying"), 1L);
    startBoard();
    QVERIFY2(micMixBox()->isChecked(), printedLines().constData());
    QCOMPARE(micSourceBox()->currentData().toString(), QString(kFakeMic));
    QCOMPARE(micVolumeSlider()->value(), 60);
    QCOMPARE(board->findChild<QLabel*>("lblMicVolumeValue")->text(), QStringLiteral("60%"));
    QVERIFY(muteWhilePlayingBox()->isChecked());
    QVERIFY(!micMuteBox()->isChecked());
    SourceRecorder heard;
    std::string why;
    QVERIFY2(heard.start(VirtualMicrophone::kSourceName, &why), why.c_str());
    letANewSinkSettle();
    QVERIFY2(waitUntilHeard(heard, kVoiceHz, true), "the voice did not come back with the board");
    // At 60 % on the server's volume scale, which is cubic in amplitude.
    QVERIFY(waitForSamples(heard, heard.sampleCount(), kBlock));
    const double ratio =
        toneAmplitude(newestBlock(heard), SourceRecorder::kRate, kVoiceHz) / kVoiceAmplitude;
    QVERIFY2(std::fabs(ratio - 0.216) < 0.03, qPrintable(QString::number(ratio)));
    heard.stop();
  }

  void badMicSettingsFallBackAndAreKept_data() {
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("volume 900") << "900" << kFakeMic
                                << QStringList{"麦克风音量设置无效（900），改用 100%"};
    QTest::newRow("volume abc") << "abc" << kFakeMic
                                << QStringList{"麦克风音量设置无效（abc），改用 100%"};
    QTest::newRow("volume -5") << "-5" << kFakeMic
                               << QStringList{"麦克风音量设置无效（-5），改用 100%"};
    QTest::newRow("source gone") << "150"
                                 << "usb_mic" << QStringList{"麦克风已断开：usb_mic"};
  }

  void badMicSettingsFallBackAndAreKept() {
    QFETCH(QString, volume);
    QFETCH(QString, source);
    QFETCH(QStringList, lines);
    startVoice();
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setIntegerForKey(1, "virtualMic");
    defaults.setIntegerForKey(1, "micMix");
    defaults.setObjectForKey(source, "micSource");
    defaults.setObjectForKey(volume, "micVolume");
    startBoard();
    QVERIFY(micMixBox()->isChecked());
    for (const QString& line : lines) {
      QVERIFY2(board->bannerLines().contains(line), qPrintable(board->bannerLines().join('|')));
    }
    const bool volumeGood = volume == "150";
    QCOMPARE(micVolumeSlider()->value(), volumeGood ? 150 : 100);
    // The file keeps what the host wrote.
    QCOMPARE(QString::fromStdString(defaults.stringForKey("micVolume").value_or("")), volume);
    QCOMPARE(QString::fromStdString(defaults.stringForKey("micSource").value_or("")), source);
    board.reset();
    UserDefaults::resetStandardUserDefaultsForTesting();
    QCOMPARE(QString::fromStdString(
                 UserDefaults::standardUserDefaults().stringForKey("micVolume").value_or("")),
             volume);
  }

  void leftoversOfAKilledRunAreTakenOverOneOfEach_data() {
    QTest::addColumn<QString>("keep");
    QTest::addColumn<QStringList>("afterQuit");
    QTest::newRow("kept (default)") << QString() << QStringList{"module-null-sink",
                                                                 "module-remap-source",
                                                                 "voice-loopback"};
    QTest::newRow("keepVirtualMic 0") << "0" << QStringList{};
  }

  void leftoversOfAKilledRunAreTakenOverOneOfEach() {
    QFETCH(QString, keep);
    QFETCH(QStringList, afterQuit);
    startVoice();
    // What a run killed with the microphone and the voice on leaves (a doubled voice
    // loopback too), next to modules of someone else.
    const std::string voiceLoopback =
        "source=fake_mic sink=cueboard_output source_dont_move=true sink_dont_move=true";
    QVERIFY(server.loadModule("module-null-sink",
                              "sink_name=cueboard_output rate=48000 "
                              "sink_properties='device.description=\"Cueboard Output\" "
                              "cueboard.left=1'"));
    QVERIFY(server.loadModule("module-remap-source",
                              "source_name=cueboard_mic master=cueboard_output.monitor "
                              "source_properties='device.description=\"Cueboard Virtual Mic\" "
                              "cueboard.left=1'"));
    QVERIFY(server.loadModule("module-loopback", "source=cueboard_output.monitor"));
    QVERIFY(server.loadModule("module-loopback", voiceLoopback));
    QVERIFY(server.loadModule("module-loopback", voiceLoopback));
    QVERIFY(server.loadModule("module-null-sink", "sink_name=cueboard_output_2"));
    QVERIFY(server.loadModule("module-loopback", "source=test_headset.monitor"));
    const auto countOthers = [&] {
      int others = 0;
      for (const auto& [name, argument] : modules(server)) {
        if (argument.find("cueboard_output_2") != std::string::npos ||
            argument.find("source=test_headset.monitor") != std::string::npos) {
          ++others;
        }
      }
      return others;
    };
    QCOMPARE(countOthers(), 2);
    const QStringList left = ourModuleList(server);
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setIntegerForKey(1, "virtualMic");
    defaults.setIntegerForKey(1, "micMix");
    defaults.setObjectForKey(QString(kFakeMic), "micSource");
    if (!keep.isEmpty()) defaults.setObjectForKey(keep, "keepVirtualMic");

    startBoard();
    QVERIFY2(virtualMicBox()->isChecked() && micMixBox()->isChecked(), printedLines().constData());
    const QStringList taken = ourModuleList(server);
    QCOMPARE(kindsOf(taken), (QStringList{"module-null-sink", "module-remap-source",
                                          "monitor-loopback", "voice-loopback"}));
    // The sink, the source and a voice loopback are the very ones left behind (PipeWire
    // gives a new module a freed index again, hence the mark in the argument too).
    for (int i : {0, 1}) QCOMPARE(taken[i], left[i]);
    QCOMPARE(modulesWith(server, "cueboard.left=1"), 2);
    QVERIFY2(left.contains(taken[3]), qPrintable(taken[3] + " is new"));
    QCOMPARE(countOf(server.list("sinks"), VirtualMicrophone::kSinkName), 1);
    QCOMPARE(countOf(server.list("sources"), VirtualMicrophone::kSourceName), 1);
    QCOMPARE(countOthers(), 2);

    // Quitting leaves what the setting says, and never the monitor loopback.
    board.reset();
    QCOMPARE(kindsOf(ourModuleList(server)), afterQuit);
    QCOMPARE(countOthers(), 2);
  }

  // A sink or source of our names that does not show as ours is not taken over: a program
  // would not find it by the name it knows. It goes, and ours come.
  void leftoversThatDoNotShowAsOursAreReplaced() {
    QVERIFY(server.loadModule("module-null-sink", "sink_name=cueboard_output"));
    QVERIFY(server.loadModule("module-remap-source",
                              "source_name=cueboard_mic master=cueboard_output.monitor"));
    UserDefaults::standardUserDefaults().setIntegerForKey(1, "virtualMic");
    startBoard();
    QVERIFY2(virtualMicBox()->isChecked(), printedLines().constData());
    const QStringList now = ourModuleList(server);
    QCOMPARE(kindsOf(now),
             (QStringList{"module-null-sink", "module-remap-source", "monitor-loopback"}));
    // (PipeWire may give them the freed indices again: what shows is that they are ours now.)
    QCOMPARE(modulesWith(server, "device.description=\"Cueboard Output\""), 1);
    QCOMPARE(modulesWith(server, "device.description=\"Cueboard Virtual Mic\""), 1);
    QCOMPARE(AudioDevice::outputDeviceName(), std::string("Cueboard Output"));
  }

  // The microphone a voice chat listens to stays through a restart, with the voice in it:
  // the chat's recording is never cut nor moved to another microphone.
  void keptMicrophoneCarriesTheVoiceAcrossARestart() {
    startVoice();
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setIntegerForKey(1, "virtualMic");
    defaults.setIntegerForKey(1, "micMix");
    defaults.setObjectForKey(QString(kFakeMic), "micSource");
    defaults.setIntegerForKey(1, "muteMicWhilePlaying");
    startBoard();
    QVERIFY2(micMixBox()->isChecked(), printedLines().constData());
    SourceRecorder chat;
    std::string why;
    QVERIFY2(chat.start(VirtualMicrophone::kSourceName, &why), why.c_str());
    letANewSinkSettle();
    QVERIFY2(waitUntilHeard(chat, kVoiceHz, true), "the voice did not reach the virtual mic");
    const QStringList before = ourModuleList(server);

    // Quit while a sound plays, which has taken the voice out for its length.
    button(1)->click();
    QVERIFY2(waitUntilHeard(chat, kVoiceHz, false), "the voice stayed in during the sound");
    board.reset();
    QCOMPARE(ourModuleList(server),
             before.filter(QRegularExpression("^(module-null-sink|module-remap-source|voice)")));
    QVERIFY2(waitUntilHeard(chat, kVoiceHz, true), "the voice went with the board");

    // The next start takes it all over; the board's sounds reach the same recording.
    startBoard();
    QVERIFY2(virtualMicBox()->isChecked() && micMixBox()->isChecked(), printedLines().constData());
    const QStringList after = ourModuleList(server);
    QCOMPARE(after.filter(QRegularExpression("^(module|voice)")),
             before.filter(QRegularExpression("^(module|voice)")));
    QCOMPARE(kindsOf(after), kindsOf(before));
    const size_t beforeClick = chat.sampleCount();
    muteWhilePlayingBox()->click();
    button(1)->click();
    QVERIFY2(waitUntilBothHeard(chat, beforeClick),
             "the restarted board's sound and the voice were not heard together");

    // Unticking still takes everything away.
    virtualMicBox()->click();
    QVERIFY(ourModuleList(server).isEmpty());
    chat.stop();
  }

  void quittingLeavesOrTakesTheMicrophone_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("keep");
    QTest::addColumn<QStringList>("afterQuit");
    const QStringList kept{"module-null-sink", "module-remap-source"};
    QTest::newRow("SIGTERM, kept") << int(SIGTERM) << QString() << kept;
    QTest::newRow("SIGINT, kept") << int(SIGINT) << "1" << kept;
    QTest::newRow("SIGTERM, keepVirtualMic 0") << int(SIGTERM) << "0" << QStringList{};
    QTest::newRow("SIGINT, keepVirtualMic 0") << int(SIGINT) << "0" << QStringList{};
  }

  // The program itself, started with the microphone on and ended by a signal.
  void quittingLeavesOrTakesTheMicrophone() {
    QFETCH(int, signal);
    QFETCH(QString, keep);
    QFETCH(QStringList, afterQuit);
    UserDefaults::standardUserDefaults().setIntegerForKey(1, "virtualMic");
    if (!keep.isEmpty()) UserDefaults::standardUserDefaults().setObjectForKey(keep, "keepVirtualMic");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("SDL_AUDIODRIVER");
    program.setProcessEnvironment(env);
    program.start(CUEBOARD_BINARY, {});
    QVERIFY(program.waitForStarted(10000));
    // Bounded by the clock: QTRY counts its tries, each a pactl run here, not the time.
    QVERIFY2(QTest::qWaitFor([&] { return ourModules(server, "module-loopback") == 1; }, 20000),
             "the program loaded no loopback of ours within 20 s");
    QCOMPARE(ourModules(server, "module-null-sink"), 1);
    QCOMPARE(ourModules(server, "module-remap-source"), 1);
    ::kill(program.processId(), signal);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(kindsOf(ourModuleList(server)), afterQuit);
  }

  // The row of the voice keys shows with the microphone, and the push-to-talk key is
  // held only while the microphone is on. This program runs offscreen on a bus without
  // a portal: no key can be sent, and the field says why.
  void voiceKeysFollowTheMicrophone() {
    UserDefaults::standardUserDefaults().setObjectForKey(QString("F13"), "pushToTalkKey");
    startBoard();
    auto* field = board->findChild<TFHotkey*>("tfPushToTalkKey");
    auto* muteField = board->findChild<TFHotkey*>("tfMicMuteHotkey");
    QVERIFY(field->isHidden() && muteField->isHidden());
    virtualMicBox()->click();
    QVERIFY2(virtualMicBox()->isChecked(), printedLines().constData());
    QVERIFY(!field->isHidden() && !muteField->isHidden());
    PushToTalk* talk = board->voiceKeys().pushToTalk();
    QVERIFY(talk && talk->isActive());
    QCOMPARE(talk->key(), PushToTalk::keyPositionForName("F13"));
    QVERIFY(!field->isEnabled());
    QCOMPARE(field->toolTip(), KeySender::noKeySenderReason());
    virtualMicBox()->click();
    QVERIFY(field->isHidden() && muteField->isHidden());
    QVERIFY(!talk->isActive());
  }

  // The program itself on an X server, the microphone on, a sound looping: the key is
  // down until SIGTERM ends the program, and let go by it.
  void pushToTalkKeyIsLetGoWhenTheProgramIsEnded() {
    static XvfbServer xserver;
    if (xserver.display.empty()) {
      std::string why;
      QVERIFY2(xserver.start(&why), why.c_str());
    }
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setIntegerForKey(1, "virtualMic");
    defaults.setObjectForKey(QString("F13"), "pushToTalkKey");
    defaults.setIntegerForKey(1, "loop");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("SDL_AUDIODRIVER");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromStdString(xserver.display));
    // Qt's xcb platform reads the keymap through libxkbcommon-x11, which trips the strict
    // string checks (see the note on board_GlobalHotkeysTest).
    if (env.contains("ASAN_OPTIONS"))
      env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(CUEBOARD_BINARY, {});
    QVERIFY(program.waitForStarted(10000));
    auto stop = qScopeGuard([&] {
      if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(10000);
      }
    });
    QVERIFY2(QTest::qWaitFor([&] { return ourModules(server, "module-loopback") == 1; }, 20000),
             "the program loaded no loopback of ours within 20 s");

    xcb_connection_t* x = xcb_connect(xserver.display.c_str(), nullptr);
    auto disconnect = qScopeGuard([&] { xcb_disconnect(x); });
    QVERIFY(!xcb_connection_has_error(x));
    constexpr xcb_keycode_t kF13 = 191;
    const auto isDown = [&] {
      auto* reply = xcb_query_keymap_reply(x, xcb_query_keymap(x), nullptr);
      const bool down = reply && (reply->keys[kF13 / 8] & (1 << (kF13 % 8)));
      std::free(reply);
      return down;
    };
    QVERIFY(!isDown());
    QProcess play;
    play.setProcessEnvironment(env);
    play.start(CUEBOARD_BINARY, {"play", "1"});
    QVERIFY(play.waitForFinished(20000));
    QCOMPARE(play.exitCode(), 0);
    QVERIFY2(QTest::qWaitFor(isDown, 20000), "the key did not go down with the sound");

    ::kill(program.processId(), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Sent before the program ended; the server may read it just after our question.
    QVERIFY2(QTest::qWaitFor([&] { return !isDown(); }, 5000), "the key was left down");
  }

  void chosenOutputSurvivesARestart() {
    startBoard();
    QCOMPARE(outputBox()->itemText(0), QStringLiteral("系统默认"));
    QVERIFY(outputBox()->findText(SoundServerSession::kSpeakers) > 0);
    // A sound that plays stops cleanly when the output changes under it.
    button(1)->click();
    QVERIFY(board->currentPlayer() != nullptr && board->currentPlayer()->isPlaying());
    choose(SoundServerSession::kHeadset);
    QVERIFY(!board->currentPlayer()->isPlaying());
    QCOMPARE(board->currentButtonId(), std::string());
    QVERIFY(!board->findChild<QPushButton*>("btnStop")->isEnabled());
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey("outputDevice").value_or(""),
             std::string(SoundServerSession::kHeadset));
    QCOMPARE(AudioDevice::outputDeviceName(), std::string(SoundServerSession::kHeadset));
    QVERIFY(isLoud(recordClick(std::string(SoundServerSession::kHeadsetSink) + ".monitor")));

    board.reset();
    UserDefaults::resetStandardUserDefaultsForTesting();
    startBoard();
    QCOMPARE(outputBox()->currentText(), QString(SoundServerSession::kHeadset));
    QCOMPARE(AudioDevice::outputDeviceName(), std::string(SoundServerSession::kHeadset));
    QCOMPARE(AudioDevice::outputFallback(), std::string());
    QVERIFY(!isLoud(recordClick(std::string(SoundServerSession::kSpeakersSink) + ".monitor")));

    choose(QStringLiteral("系统默认"));
    QVERIFY(!UserDefaults::standardUserDefaults().stringForKey("outputDevice").has_value());
    QVERIFY(isLoud(recordClick(std::string(SoundServerSession::kSpeakersSink) + ".monitor")));
  }

  void choosingAnOutputWithoutADeviceOpensItAtOnce() {
    UserDefaults::standardUserDefaults().setObjectForKey(QString(SoundServerSession::kHeadset),
                                                         "outputDevice");
    // No device: the driver asked for does not exist.
    AudioDevice::close();
    qputenv("SDL_AUDIODRIVER", "no-such-driver");
    QVERIFY(!AudioDevice::open());
    startBoard();
    QVERIFY(!AudioDevice::isOpen());
    QVERIFY2(board->windowTitle().contains("（没有音频输出设备）"),
             qPrintable(board->windowTitle()));

    qunsetenv("SDL_AUDIODRIVER");
    choose(QString(SoundServerSession::kHeadset) + "（未连接）");
    QVERIFY2(AudioDevice::isOpen(), AudioDevice::lastError().c_str());
    QCOMPARE(AudioDevice::outputDeviceName(), std::string(SoundServerSession::kHeadset));
    QCOMPARE(AudioDevice::outputFallback(), std::string());
    QVERIFY2(!board->windowTitle().contains("（没有音频输出设备）"),
             qPrintable(board->windowTitle()));
    QVERIFY(isLoud(recordClick(std::string(SoundServerSession::kHeadsetSink) + ".monitor")));
  }

  void missingOutputFallsBackToTheDefaultUntilItReturns() {
    UserDefaults::standardUserDefaults().setObjectForKey(QStringLiteral("USB Headset"),
                                                         "outputDevice");
    startBoard();
    const QString line = QStringLiteral("找不到输出设备“USB Headset”，改用系统默认");
    QCOMPARE(std::count(world->printed.begin(), world->printed.end(), line.toStdString()), 1L);
    QVERIFY2(board->windowTitle().contains("（" + line + "）"), qPrintable(board->windowTitle()));
    QCOMPARE(outputBox()->currentText(), QStringLiteral("USB Headset（未连接）"));
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey("outputDevice").value_or(""),
             std::string("USB Headset"));
    QVERIFY(isLoud(recordClick(std::string(SoundServerSession::kSpeakersSink) + ".monitor")));
    // The default stands in for the chosen output; it is not the chosen output, so choosing
    // that again tries it again.
    QVERIFY(!AudioDevice::isOnOutput("USB Headset"));
    const std::uint64_t opens = AudioDevice::openCount();
    choose(QStringLiteral("USB Headset（未连接）"));
    QCOMPARE(AudioDevice::openCount(), opens + 1);
    QVERIFY(AudioDevice::isOpen());
    QVERIFY(!AudioDevice::outputFallback().empty());

    // Plugged in: the board moves onto it by itself.
    QVERIFY(server.loadModule("module-null-sink",
                              "sink_name=usb_headset rate=48000 "
                              "sink_properties='device.description=\"USB Headset\"'"));
    SourceRecorder headset;
    std::string why;
    QVERIFY2(headset.start("usb_headset.monitor", &why), why.c_str());
    QTRY_COMPARE_WITH_TIMEOUT(AudioDevice::outputFallback(), std::string(), 5000);
    QVERIFY(AudioDevice::isOpen());
    QTRY_VERIFY(!board->windowTitle().contains(line));
    QCOMPARE(outputBox()->currentText(), QStringLiteral("USB Headset"));
    letANewSinkSettle();
    QVERIFY(isLoud(recordClick(headset)));
    headset.stop();
    board.reset();
    unloadModulesWith(server, "sink_name=usb_headset");
  }
#else
  void withoutASoundServerTheVoiceBoxUnticksItself() {
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setIntegerForKey(1, "virtualMic");
    defaults.setIntegerForKey(1, "micMix");
    defaults.setObjectForKey(QStringLiteral("fake_mic"), "micSource");
    startBoard();
    QVERIFY(!virtualMicBox()->isChecked());
    QVERIFY(!micMixBox()->isChecked());
    QVERIFY(!micMixBox()->isEnabled());
    QVERIFY(!micSourceBox()->isEnabled() && !micMuteBox()->isEnabled());
    // Kept for a run with a sound server.
    QCOMPARE(defaults.integerForKey("micMix"), 1L);
    QVERIFY(AudioDevice::isOpen());
  }

  void withoutASoundServerTheMicSwitchesItselfOffAndTheBoardPlays() {
    UserDefaults::standardUserDefaults().setIntegerForKey(1, "virtualMic");
    startBoard();
    QVERIFY(!virtualMicBox()->isChecked());
    const auto refusal =
        std::find_if(world->printed.begin(), world->printed.end(),
                     [](const std::string& l) { return l.rfind("虚拟麦克风无法开启：", 0) == 0; });
    QVERIFY(refusal != world->printed.end());
    QVERIFY2(board->windowTitle().contains(QString::fromStdString("（" + *refusal + "）")),
             qPrintable(board->windowTitle()));
    // The banner above the grid says it too, whole.
    QCOMPARE(board->bannerLines(), QStringList{QString::fromStdString(*refusal)});
    // Asked for again, it says so again and stays off.
    virtualMicBox()->click();
    QVERIFY(!virtualMicBox()->isChecked());
    QCOMPARE(
        std::count_if(world->printed.begin(), world->printed.end(),
                      [](const std::string& l) { return l.rfind("虚拟麦克风无法开启：", 0) == 0; }),
        2L);
    // The sound plays on the board's own driver as before.
    QVERIFY(AudioDevice::isOpen());
    button(1)->click();
    QVERIFY(audio->pullUntil(
        board->model(),
        [&] { return board->currentPlayer() != nullptr && !board->currentPlayer()->isPlaying(); },
        5));
    const PcmCapture pcm = audio->heard();
    qint64 loud = 0;
    for (std::size_t frame = 0; frame < pcm.frameCount(); ++frame) {
      for (int channel = 0; channel < 2; ++channel)
        loud += std::abs(pcm.sample(frame, channel)) > 1000;
    }
    QVERIFY2(loud > 10000, qPrintable(QString::number(loud)));
    // The tone as it is, at the board's volume (50).
    const std::size_t from = pcm.framesIn(0.2);
    const std::size_t to = pcm.framesIn(0.8);
    const double hz = pcm.dominantFrequency(from, to);
    QVERIFY2(std::abs(hz - 440.0) < 3.0, qPrintable(QString::number(hz)));
    const double ratio = pcm.rms(from, to) / 32768.0 / kFixtureRms;
    QVERIFY2(std::fabs(ratio - 0.5) <= 0.05, qPrintable(QString::number(ratio)));
  }
#endif
};

QTEST_MAIN(SoundOutputTest)
#include "SoundOutputTest.moc"
