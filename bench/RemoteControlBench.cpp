// How fast the board answers from outside its window.
//
// PlayCommandToFirstSound: from the start of a `cueboard play 1` process (the moment
// it is spawned) to the first non-silent sample the board hands to its output device,
// on SDL's dummy driver. The board runs in this program, listening on its control
// socket as the real one does; the command is the real program. Goal: median <= 30 ms.
//
// WebSocketStatusRoundTrip: a `status` request over the WebSocket API and its answer,
// with a Qt client in this program. Goal: median <= 1 ms.
//
// Time is the mean; median_ms and p95_ms are the figures that matter.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClickTiming.h"
#include "board/Board.h"
#include "library/DBHelper.h"
#include "litedb/LiteDatabase.h"
#include "platform/AudioDevice.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "remote/ControlServer.h"
#include "remote/RemoteApi.h"
#include "remote/RemoteControl.h"
#include "remote/RequestHandler.h"

namespace {

using Clock = std::chrono::steady_clock;
// Timed spawns of the play command, one per benchmark iteration.
constexpr int kTrials = 30;

// Steady clock in nanoseconds, so the spawn time and the time the tap stores compare on one scale.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Raised by the benchmark just before spawning, lowered by the tap at the first sound; while it is
// low the tap does nothing.
std::atomic<bool> watching{false};
// 0 means no sound heard yet; the tap stores the time once and the benchmark resets it before each
// trial.
std::atomic<std::int64_t> firstSoundNs{0};

// Output tap: samples are interleaved stereo, so a block holds frames times 2 values. The time is
// stored before watching is lowered, and the release stores pair with the benchmark's acquire
// loads.
void watchOutput(const std::int16_t* samples, int frames, void* /*unused*/) {
  if (!watching.load(std::memory_order_acquire)) return;
  for (int i = 0; i < frames * 2; ++i) {
    if (samples[i] != 0) {
      firstSoundNs.store(nowNs(), std::memory_order_release);
      watching.store(false, std::memory_order_release);
      return;
    }
  }
}

// The board and its surfaces, in scratch folders.
struct World {
  // Holds the config, data and run folders; a QTemporaryDir removes its folder when it is
  // destroyed.
  QTemporaryDir scratch;
  std::unique_ptr<Board> board;
  std::unique_ptr<RequestHandler> handler;
  std::unique_ptr<ControlServer> control;
  std::unique_ptr<RemoteControl> remote;
  QString problem;

  // The XDG variables are set before soundPath(), documentPath() and the board are reached, so any
  // path derived from them lands in the scratch folder.
  bool start() {
    for (const char* name : {"config", "data", "run"}) QDir().mkpath(scratch.path() + "/" + name);
    // The XDG base directory rules want the runtime folder open to its owner only.
    QFile::setPermissions(scratch.path() + "/run",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CONFIG_HOME", (scratch.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (scratch.path() + "/data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (scratch.path() + "/run").toUtf8());
    const QString sounds = QString::fromStdString(soundPath());
    QDir().mkpath(sounds);
    QFile::copy(CUEBOARD_BENCH_CLIP_DIR "/clip-1s.mp3", sounds + "clip.mp3");
    auto db = LiteDatabase::databaseWithPath(documentPath() + "/data.sqlite");
    // One button, number 1, the one the `play 1` command asks for, whose MusicSrc names the clip
    // copied above.
    if (!db->open() ||
        !db->executeStatements(
            "CREATE TABLE tb_Button (ButtonId TEXT, ClassId TEXT, ButtonNo INTEGER, Title TEXT, "
            "MusicSrc TEXT, Hotkey TEXT DEFAULT NULL);"
            "INSERT INTO tb_Button VALUES ('B1', '00000000-0000-0000-0000-000000000001', 1, "
            "'clip', 'clip.mp3', NULL)")) {
      problem = "cannot write the library";
      return false;
    }
    // Closed before the board is built on dbHelper()'s database.
    db->close();
    board = std::make_unique<Board>(dbHelper().db());
    handler = std::make_unique<RequestHandler>(*board);
    control = std::make_unique<ControlServer>();
    QString why;
    // Only a primary claim listens; any other claim, or a failed listen, ends the run with the
    // reason.
    if (control->claim(&why) != ControlServer::Claim::Primary ||
        !control->listen(handler.get(), &why)) {
      problem = why;
      return false;
    }
    // Stored before the remote control is made and enabled; the WebSocket benchmark reads the port
    // back from the remote control rather than using this number.
    UserDefaults::standardUserDefaults().setIntegerForKey(17381, "remotePort");
    remote = std::make_unique<RemoteControl>(*handler, &RemoteApi::make);
    remote->setEnabled(true);
    // A null api after enabling means the WebSocket server did not start.
    if (remote->api() == nullptr) {
      problem = remote->problem();
      return false;
    }
    return true;
  }
};

// Set by main() only after start() succeeds and cleared before teardown; both benchmarks read the
// board and remote control through it.
World* world = nullptr;

void PlayCommandToFirstSound(benchmark::State& state) {
  std::vector<double> latencies;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (auto _ : state) {
    // The last trial's sound is stopped and the output given 20 ms, so that its samples are out of
    // the output before watching starts again.
    world->board->stop();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Reset before watching is raised, so the only nonzero value is the one the tap stores for
    // this trial.
    firstSoundNs.store(0);
    watching.store(true, std::memory_order_release);
    QProcess command;
    command.setProcessEnvironment(env);
    // Taken just before start(), so process creation counts toward the latency.
    const std::int64_t startNs = nowNs();
    command.start(CUEBOARD_BINARY, {"play", "1"});
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
    // The board answers the command on this thread's event loop, so events are processed in slices
    // of at most 1 ms until the tap reports or 5 s pass.
    while (firstSoundNs.load(std::memory_order_acquire) == 0 && Clock::now() < giveUp) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const std::int64_t heardNs = firstSoundNs.load(std::memory_order_acquire);
    // Lowered even on a timeout, so a late sound does not set firstSoundNs after the trial.
    watching.store(false);
    // Waits for the command to exit so that exitCode() and its standard error are final.
    while (command.state() != QProcess::NotRunning) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The first failed trial ends the whole benchmark, with the command's standard error as the
    // reason.
    if (heardNs == 0 || command.exitCode() != 0) {
      state.SkipWithError(
          ("no sound within 5 s; the command said: " + command.readAllStandardError().toStdString())
              .c_str());
      return;
    }
    // From spawn to first sound: a start at 1000000000 ns and a sound at 1021000000 ns give 0.021
    // s, stored as 21 ms.
    const double seconds = static_cast<double>(heardNs - startNs) / 1e9;
    state.SetIterationTime(seconds);
    latencies.push_back(seconds * 1e3);
  }
  world->board->stop();
  state.counters["median_ms"] = percentile(latencies, 0.5);
  state.counters["p95_ms"] = percentile(latencies, 0.95);
  state.counters["goal_median_ms"] = 30;
}

// Connects with the remote control's own port and token and waits up to 5 s for the first message
// the server sends, so that message is not counted as an answer.
void WebSocketStatusRoundTrip(benchmark::State& state) {
  QWebSocket client;
  int received = 0;
  QObject::connect(&client, &QWebSocket::textMessageReceived, [&received] { ++received; });
  client.open(QUrl(QString("ws://127.0.0.1:%1/ws?token=%2")
                       .arg(world->remote->port())
                       .arg(world->remote->token())));
  QElapsedTimer wait;
  wait.start();
  while (received == 0 && wait.elapsed() < 5000) QCoreApplication::processEvents();
  if (received == 0) {
    state.SkipWithError("no snapshot from the WebSocket");
    return;
  }
  std::vector<double> trips;
  for (auto _ : state) {
    // Each status answer is one more message; the wait below has no time limit.
    const int before = received;
    const std::int64_t sentNs = nowNs();
    client.sendTextMessage(R"({"op":"status"})");
    while (received == before) QCoreApplication::processEvents();
    const double seconds = static_cast<double>(nowNs() - sentNs) / 1e9;
    state.SetIterationTime(seconds);
    trips.push_back(seconds * 1e3);
  }
  state.counters["median_ms"] = percentile(trips, 0.5);
  state.counters["p95_ms"] = percentile(trips, 0.95);
  state.counters["goal_median_ms"] = 1;
}

}  // namespace

// Manual time reports the values given to SetIterationTime, leaving out the stop and the 20 ms
// pause.
BENCHMARK(PlayCommandToFirstSound)
    ->Iterations(kTrials)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WebSocketStatusRoundTrip)
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // An overwrite flag of 0 keeps any driver or platform the caller already chose.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Initialize runs before QApplication so that the benchmark's own flags are taken out of argc
  // and argv first.
  benchmark::Initialize(&argc, argv);
  QApplication app(argc, argv);
  std::string error;
  if (!AudioDevice::open(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  World scratch;
  if (!scratch.start()) {
    std::fprintf(stderr, "%s\n", qPrintable(scratch.problem));
    return 1;
  }
  world = &scratch;
  // Set only once the world has started, so the tap never fires before a trial can watch for it.
  AudioDevice::setOutputTap(&watchOutput, nullptr);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The tap is removed before the world is torn down; the parts are then reset in the reverse of
  // their creation, the remote control and handler before the board they were built on, and the
  // device closes last.
  AudioDevice::setOutputTap(nullptr, nullptr);
  world = nullptr;
  scratch.remote.reset();
  scratch.control.reset();
  scratch.handler.reset();
  scratch.board.reset();
  AudioDevice::close();
  return 0;
}
