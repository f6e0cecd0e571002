// The `cueboard` command line: its arguments, and the built program run as a host runs
// it, against a board in this test process (or none).

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <tuple>
#include <vector>

#include "RemoteFixture.h"
#include "remote/CommandLine.h"
#include "remote/ControlPaths.h"
#include "remote/ControlServer.h"

namespace {

// Outcome of one run. exitCode stays -1 when the pipes or the fork failed, when the child was
// killed at the deadline, or when it ended by a signal; out and err are then left empty, except in
// the signal case.
struct Run {
  int exitCode = -1;
  QString out;
  QString err;
};

// Runs the program to its end while this process's event loop serves the board.
//
// Started with fork() rather than QProcess: Qt starts a child with vfork semantics, so
// until its exec the child runs in this process's memory, and under ThreadSanitizer its
// dup and close calls rewrite the sanitizer's records of this process's file
// descriptors. The decoder thread's next read of a sound file here is then reported as
// a race with a write that never happened in this process.
Run runCueboard(const QStringList& arguments, const QProcessEnvironment& env) {
  // argv[0] is the built program's path and is also the file execve runs. All byte arrays are made
  // before the fork, so the child only calls dup2, execve and _exit.
  std::vector<QByteArray> argumentBytes{QByteArray(CUEBOARD_BINARY)};
  for (const QString& argument : arguments) argumentBytes.push_back(argument.toLocal8Bit());
  std::vector<QByteArray> environmentBytes;
  for (const QString& entry : env.toStringList()) environmentBytes.push_back(entry.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& bytes : argumentBytes) argv.push_back(bytes.data());
  argv.push_back(nullptr);
  // envp holds only the entries of `env`, so the child sees exactly the fixture's environment and
  // nothing else of this process's.
  std::vector<char*> envp;
  for (QByteArray& bytes : environmentBytes) envp.push_back(bytes.data());
  envp.push_back(nullptr);

  Run run;
  int out[2];
  int err[2];
  // O_CLOEXEC keeps every pipe end out of the executed program except the two that dup2 puts on
  // stdout and stderr; O_NONBLOCK lets drain return when nothing is waiting instead of blocking
  // while the child still runs.
  if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) return run;
  if (::pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  // In the child, _exit(127) is reached only if execve fails, and it ends without running this
  // process's exit handlers or flushing its buffers.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  QByteArray outBytes;
  QByteArray errBytes;
  // Reads until read returns 0 (the child's end is closed) or -1 (nothing more for now), appending
  // every byte it gets.
  auto drain = [](int fd, QByteArray& into) {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, got);
  };
  int status = 0;
  // A failed fork (child -1) counts as ended, so the wait loop is skipped and run keeps its
  // defaults.
  bool ended = child < 0;
  QDeadlineTimer deadline(20000);
  while (!ended && !deadline.hasExpired()) {
    // qWait runs this process's event loop, which is what lets the board in this process answer
    // the child; without it the child would wait for a board that never serves. Draining each
    // round keeps the pipes from filling while the child writes.
    QTest::qWait(5);
    drain(out[0], outBytes);
    drain(err[0], errBytes);
    // With WNOHANG, waitpid returns 0 while the child still runs, so the loop goes on.
    ended = ::waitpid(child, &status, WNOHANG) == child;
  }
  // At the 20 s deadline the child is killed and reaped, and run keeps exitCode -1.
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  } else if (child > 0) {
    // A last drain after the exit collects what the child wrote since the previous round.
    drain(out[0], outBytes);
    drain(err[0], errBytes);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = QString::fromUtf8(outBytes);
    run.err = QString::fromUtf8(errBytes);
  }
  ::close(out[0]);
  ::close(err[0]);
  return run;
}

// QJsonObject keeps its keys sorted, so this text can be compared with the data columns, whose
// keys are written in sorted order.
QString compact(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once, before any test slot.
  void initTestCase() { useOffscreenTestDevices(); }

  // kind travels as an int because that is the column's type. For valid lines the expected text is
  // the request as compact JSON; for BadArguments it is the exact error. The rows show that `list`
  // becomes op "sounds", that `mic on` means muted false, and that `status --json` sends the same
  // request as `status`, so --json only shapes the output.
  void argumentsBecomeRequestsOrClearErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("request");  // compact JSON, keys sorted; or the error
    using K = CommandLine::Kind;
    QTest::newRow("no command") << QStringList{} << int(K::Board) << "{}";
    QTest::newRow("help") << QStringList{"--help"} << int(K::Help) << "{}";
    QTest::newRow("-h") << QStringList{"-h"} << int(K::Help) << "{}";
    QTest::newRow("version") << QStringList{"--version"} << int(K::Version) << "{}";
    QTest::newRow("play N") << QStringList{"play", "7"} << int(K::Command)
                            << R"({"button":7,"op":"play"})";
    QTest::newRow("play C N") << QStringList{"play", "2", "17"} << int(K::Command)
                              << R"({"button":17,"category":2,"op":"play"})";
    QTest::newRow("stop") << QStringList{"stop"} << int(K::Command) << R"({"op":"stop"})";
    QTest::newRow("category") << QStringList{"category", "5"} << int(K::Command)
                              << R"({"category":5,"op":"category"})";
    QTest::newRow("volume 0") << QStringList{"volume", "0"} << int(K::Command)
                              << R"({"op":"volume","volume":0})";
    QTest::newRow("list") << QStringList{"list"} << int(K::Command) << R"({"op":"sounds"})";
    QTest::newRow("list C") << QStringList{"list", "4"} << int(K::Command)
                            << R"({"category":4,"op":"sounds"})";
    QTest::newRow("status --json")
        << QStringList{"status", "--json"} << int(K::Command) << R"({"op":"status"})";
    QTest::newRow("mic on") << QStringList{"mic", "on"} << int(K::Command)
                            << R"({"muted":false,"op":"mic"})";
    QTest::newRow("mic off") << QStringList{"mic", "off"} << int(K::Command)
                             << R"({"muted":true,"op":"mic"})";
    QTest::newRow("mic toggle") << QStringList{"mic", "toggle"} << int(K::Command)
                                << R"({"op":"mic","toggle":true})";

    // Values one step beyond each range (button 1 to 40, category 1 to 5, volume 0 to 100) must be
    // refused with the range named in the message.
    QTest::newRow("button 41") << QStringList{"play", "41"} << int(K::BadArguments)
                               << "button must be a whole number from 1 to 40, not \"41\"";
    QTest::newRow("category 0") << QStringList{"play", "0", "5"} << int(K::BadArguments)
                                << "category must be a whole number from 1 to 5, not \"0\"";
    QTest::newRow("volume 101") << QStringList{"volume", "101"} << int(K::BadArguments)
                                << "volume must be a whole number from 0 to 100, not \"101\"";
    QTest::newRow("text") << QStringList{"play", "one"} << int(K::BadArguments)
                          << "button must be a whole number from 1 to 40, not \"one\"";
    QTest::newRow("fraction") << QStringList{"play", "1.5"} << int(K::BadArguments)
                              << "button must be a whole number from 1 to 40, not \"1.5\"";
    // Only plain decimal digits are a number: what a looser reading (a sign, spaces,
    // other scripts' digits) would take is refused.
    const QList<std::pair<const char*, QString>> notPlainDigits = {
        {"plus sign", "+5"},         {"leading space", " 5"},
        {"trailing space", "5 "},    {"full-width digit", "５"},
        {"Arabic-Indic digit", "٥"}, {"hexadecimal", "0x5"},
        {"exponent", "5e0"},         {"empty", ""}};
    // addRow formats a distinct name for each row. The expected message quotes the argument as
    // given, so the empty row expects empty quotes.
    for (const auto& [name, given] : notPlainDigits) {
      QTest::addRow("volume: %s", name)
          << QStringList{"volume", given} << int(K::BadArguments)
          << "volume must be a whole number from 0 to 100, not \"" + given + "\"";
    }
    QTest::newRow("no button") << QStringList{"play"} << int(K::BadArguments)
                               << "play needs a button number: cueboard play [C] N";
    QTest::newRow("too many") << QStringList{"play", "1", "2", "3"} << int(K::BadArguments)
                              << "too many arguments for \"play\"; see cueboard --help";
    QTest::newRow("mic alone") << QStringList{"mic"} << int(K::BadArguments)
                               << "mic needs on, off or toggle";
    QTest::newRow("mic with another word") << QStringList{"mic", "mute"} << int(K::BadArguments)
                                           << "mic takes on, off or toggle, not \"mute\"";
    QTest::newRow("mic in capitals") << QStringList{"mic", "OFF"} << int(K::BadArguments)
                                     << "mic takes on, off or toggle, not \"OFF\"";
    QTest::newRow("mic on off") << QStringList{"mic", "on", "off"} << int(K::BadArguments)
                                << "too many arguments for \"mic\"; see cueboard --help";
    QTest::newRow("json with mic") << QStringList{"mic", "on", "--json"} << int(K::BadArguments)
                                   << "--json goes with status or list, not with \"mic\"";
    QTest::newRow("unknown") << QStringList{"fly"} << int(K::BadArguments)
                             << "unknown command \"fly\"; see cueboard --help";
    QTest::newRow("json with play") << QStringList{"play", "1", "--json"} << int(K::BadArguments)
                                    << "--json goes with status or list, not with \"play\"";
    QTest::newRow("unknown option")
        << QStringList{"--loud"} << int(K::BadArguments) << "Unknown option 'loud'.";
  }
  // The program's name is put first, as it would be in argv, before the arguments are parsed.
  void argumentsBecomeRequestsOrClearErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(int, kind);
    QFETCH(QString, request);
    const CommandLine line = CommandLine::parse(QStringList{"cueboard"} + arguments);
    QCOMPARE(int(line.kind), kind);
    // Only the error is compared for a refused line, and only the request for an accepted one.
    if (line.kind == CommandLine::Kind::BadArguments) {
      QCOMPARE(line.error, request);
    } else {
      QCOMPARE(compact(line.request), request);
    }
  }

  // Every command against a running board: what it prints, its exit code and what the
  // board does.
  void commandsDriveTheRunningBoard_data() {
    // Exit codes across these tests: 0 done, 1 no board, 2 bad arguments, 3 the board could not do
    // it.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("playingCategory");  // after the command; 0: nothing plays
    QTest::addColumn<int>("playingButton");
    QTest::newRow("play N") << QStringList{"play", "3"} << 0 << "" << 1 << 3;
    QTest::newRow("play C N") << QStringList{"play", "2", "17"} << 0 << "" << 2 << 17;
    // Button 1 of category 1 is already playing when each row starts, so playing it again stops
    // it.
    QTest::newRow("play the one playing stops it") << QStringList{"play", "1"} << 0 << "" << 0 << 0;
    QTest::newRow("stop") << QStringList{"stop"} << 0 << "" << 0 << 0;
    // `list` without a category lists the category shown (1), one line for each sound: the number,
    // a tab, the title, a tab and a last field that is empty here and "Q" for button 17.
    QTest::newRow("list") << QStringList{"list"} << 0 << "1\t十秒\t\n2\t缺文件\t\n3\t另一个\t\n"
                          << 1 << 1;
    QTest::newRow("list C") << QStringList{"list", "2"} << 0 << "17\t掌声\tQ\n" << 1 << 1;
    QTest::newRow("list of an empty category") << QStringList{"list", "5"} << 0 << "" << 1 << 1;
    QTest::newRow("status") << QStringList{"status"} << 0
                            << "category: 1\nplaying: 1 1 十秒 (0.0 s of 10.0 s)\nvolume: 85\n"
                               "loop: off\nhotkeys: none\nmicrophone: on\n"
                            << 1 << 1;
    QTest::newRow("status --json")
        << QStringList{"status", "--json"} << 0
        << "{\"category\":1,\"hotkeyMode\":0,\"loop\":false,\"micMuted\":false,\"overlap\":false,"
           "\"playing\":{\"button\":1,"
           "\"category\":1,\"duration\":10,\"position\":0,\"title\":\"十秒\"},"
           "\"playingSounds\":[{\"button\":1,"
           "\"category\":1,\"duration\":10,\"position\":0,\"title\":\"十秒\"}],\"volume\":85}\n"
        << 1 << 1;
    // An empty button gives 3 and a bad argument gives 2, and in both cases button 1 keeps
    // playing.
    QTest::newRow("empty button") << QStringList{"play", "30"} << 3 << "" << 1 << 1;
    QTest::newRow("bad argument") << QStringList{"play", "41"} << 2 << "" << 1 << 1;
    QTest::newRow("a number with a sign") << QStringList{"play", "+3"} << 2 << "" << 1 << 1;
  }
  void commandsDriveTheRunningBoard() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(int, playingCategory);
    QFETCH(int, playingButton);
    // Each row gets a fresh fixture and server, and the board starts button 1 of category 1, so
    // every row begins from the same state.
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    QVERIFY(world.board->play(1, 1));

    const Run run = runCueboard(arguments, world.environment());
    QCOMPARE(run.exitCode, exitCode);
    if (arguments == QStringList{"status", "--json"}) {
      // The position moves on while the command runs, and the file's length is the
      // encoder's: compare those within reason and the rest exactly.
      QJsonObject status = QJsonDocument::fromJson(run.out.toUtf8()).object();
      QJsonObject playing = status.value("playing").toObject();
      QVERIFY(playing.value("position").toDouble() < 5.0);
      QVERIFY(qAbs(playing.value("duration").toDouble() - 10.0) < 0.2);
      // Once position and duration have passed the loose checks, they are overwritten with the
      // values in the expected text, so the rest of the object can be compared exactly.
      playing.insert("position", 0);
      playing.insert("duration", 10);
      status.insert("playing", playing);
      QJsonArray all = status.value("playingSounds").toArray();
      QCOMPARE(all.size(), 1);
      QVERIFY(all[0].toObject().value("position").toDouble() < 5.0);
      QVERIFY(qAbs(all[0].toObject().value("duration").toDouble() - 10.0) < 0.2);
      QJsonObject one = all[0].toObject();
      one.insert("position", 0);
      one.insert("duration", 10);
      status.insert("playingSounds", QJsonArray{one});
      QCOMPARE(compact(status) + "\n", out);
    } else {
      QString printed = run.out;
      // The pattern allows one digit of seconds for the position and 10.x for the duration; a
      // position of 10 s or more would leave the text unreplaced and fail the comparison.
      printed.replace(QRegularExpression(R"(\(\d\.\d s of 10\.\d s\))"), "(0.0 s of 10.0 s)");
      QCOMPARE(printed, out);
    }
    // The board is read after the child has ended. When nothing plays, 0 stands for both category
    // and button.
    QCOMPARE(world.board->isPlaying() ? world.board->playingCategory() : 0, playingCategory);
    QCOMPARE(world.board->isPlaying() ? world.board->playingButton() : 0, playingButton);
    // Stderr is empty exactly when the exit code is 0: a successful command writes nothing there,
    // and every failure writes something.
    QCOMPARE(run.err.isEmpty(), exitCode == 0);
  }

  // With several sounds at once, one line for each, the one started first first.
  void statusListsEverySoundThatPlays() {
    // With overlap on, the three plays sound together, and the expected lines follow the order of
    // starting (1 3, then 2 17, then 1 1), not the order of category or button.
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    world.board->setOverlap(true);
    QVERIFY(world.board->play(1, 3));
    QVERIFY(world.board->play(2, 17));
    QVERIFY(world.board->play(1, 1));
    const Run run = runCueboard({"status"}, world.environment());
    QCOMPARE(run.exitCode, 0);
    QString printed = run.out;
    printed.replace(QRegularExpression(R"(\(\d\.\d s of 10\.\d s\))"), "(0.0 s of 10.0 s)");
    QCOMPARE(printed,
             QString("category: 1\nplaying: 1 3 另一个 (0.0 s of 10.0 s)\n"
                     "playing: 2 17 掌声 (0.0 s of 10.0 s)\nplaying: 1 1 十秒 (0.0 s of 10.0 s)\n"
                     "volume: 85\nloop: off\nhotkeys: none\nmicrophone: on\n"));
  }

  void categoryAndVolumeChangeTheBoard() {
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    // Each run is a separate process, and the board's state is checked after each one ends.
    QCOMPARE(runCueboard({"category", "2"}, world.environment()).exitCode, 0);
    QCOMPARE(world.board->currentCategory(), 2);
    QCOMPARE(runCueboard({"volume", "40"}, world.environment()).exitCode, 0);
    QCOMPARE(world.board->volume(), 40);
    // `play N` plays from the category shown.
    QCOMPARE(runCueboard({"play", "17"}, world.environment()).exitCode, 0);
    // `play 17` with no category uses the category the previous command switched to, 2.
    QCOMPARE(world.board->playingCategory(), 2);
    QCOMPARE(world.board->playingButton(), 17);
  }

  // `mic` against a running board: each step's exit code, the board's mute after it and
  // what `status` then says.
  void micTurnsTheVoiceOnAndOff() {
    // The steps run in order on one board, and each depends on the mute left by the one before:
    // `off` twice stays off, `toggle` flips, and the refused `loud` gives 2 and changes nothing.
    // The status check looks for the expected line among the output's lines.
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    const QList<std::tuple<QStringList, int, bool, QString>> steps = {
        {{"mic", "off"}, 0, true, "microphone: off (muted)"},
        {{"mic", "off"}, 0, true, "microphone: off (muted)"},
        {{"mic", "toggle"}, 0, false, "microphone: on"},
        {{"mic", "toggle"}, 0, true, "microphone: off (muted)"},
        {{"mic", "on"}, 0, false, "microphone: on"},
        {{"mic", "loud"}, 2, false, "microphone: on"},
    };
    for (const auto& [arguments, exitCode, muted, said] : steps) {
      const QString step = arguments.join(' ');
      const Run run = runCueboard(arguments, world.environment());
      QVERIFY2(run.exitCode == exitCode, qPrintable(step + ": " + run.err));
      QVERIFY2(world.board->micMuted() == muted, qPrintable(step));
      const Run status = runCueboard({"status"}, world.environment());
      QVERIFY2(status.out.split('\n').contains(said), qPrintable(step + ": " + status.out));
    }
  }

  void whatTheBoardCannotDoEndsWithItsReason_data() {
    QTest::addColumn<int>("button");
    // Button 30 of category 1 has no sound; button 2 is listed but its file is missing.
    QTest::newRow("empty button") << 30;
    QTest::newRow("missing file") << 2;
  }
  void whatTheBoardCannotDoEndsWithItsReason() {
    QFETCH(int, button);
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    const Run run = runCueboard({"play", QString::number(button)}, world.environment());
    QCOMPARE(run.exitCode, 3);
    QString reason;
    // The same play is then tried in this process to get the board's own reason, and the child's
    // stderr must be that reason with the program's prefix. This relies on the board refusing the
    // same way both times.
    QVERIFY(!world.board->play(1, button, &reason));
    QVERIFY(!reason.isEmpty());
    QCOMPARE(run.err, "cueboard: " + reason + "\n");
  }

  void withoutABoardItSaysSo() {
    RemoteFixture world;
    // No control is served here, so no board can be reached: exit 1, a message without the prefix,
    // and nothing on stdout.
    const Run run = runCueboard({"play", "1"}, world.environment());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QString("Cueboard is not running\n"));
    QCOMPARE(run.out, QString());
    // Bad arguments are bad whether or not a board runs.
    const Run bad = runCueboard({"volume", "101"}, world.environment());
    // A bad argument gives 2 even when no board runs, not 1.
    QCOMPARE(bad.exitCode, 2);
    QCOMPARE(bad.err,
             QString("cueboard: volume must be a whole number from 0 to 100, not \"101\"\n"));
  }

  // A board that holds the lock but does not answer is running: the command could not
  // be done (3), which is not "not running" (1).
  void aBoardThatDoesNotAnswerCouldNotDoIt_data() {
    QTest::addColumn<bool>("listening");  // a socket that takes the connection
    QTest::addColumn<QString>("told");    // "SOCKET" stands for the socket's path
    QTest::newRow("no socket yet")
        << false << "cueboard: the board does not answer on SOCKET: No such file or directory\n";
    QTest::newRow("socket never answers") << true << "cueboard: the board did not answer in time\n";
  }
  void aBoardThatDoesNotAnswerCouldNotDoIt() {
    QFETCH(bool, listening);
    QFETCH(QString, told);
    RemoteFixture world;
    ControlServer server;
    QString why;
    // claim takes the lock as the primary board but serves nothing, so a command finds a running
    // board that does not answer; with no listener there is no socket file at all.
    QCOMPARE(server.claim(&why), ControlServer::Claim::Primary);
    int silent = -1;
    if (listening) {
      // Takes connections in its backlog and never reads or answers.
      silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address;
      // socketAddress gives the address the command will connect to, so the silent listener sits
      // exactly where the board's socket would be.
      QVERIFY(ControlPaths::socketAddress(&address, &why));
      QCOMPARE(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      QCOMPARE(::listen(silent, 4), 0);
    }
    const Run run = runCueboard({"stop"}, world.environment());
    if (silent >= 0) ::close(silent);
    QCOMPARE(run.exitCode, 3);
    // replace changes `told` in place, putting in the socket's real path before the comparison.
    QCOMPARE(run.err, told.replace("SOCKET", ControlServer::socketPath()));
    QCOMPARE(run.out, QString());
  }

  // The help text must mention every usage form, and --version must print the program's name
  // followed by a space.
  void helpListsTheCommands() {
    RemoteFixture world;
    const Run run = runCueboard({"--help"}, world.environment());
    QCOMPARE(run.exitCode, 0);
    for (const char* command : {"play [C] N", "stop", "category C", "volume V", "list [C]",
                                "status [--json]", "--minimized", "--version"}) {
      QVERIFY2(run.out.contains(command), command);
    }
    const Run version = runCueboard({"--version"}, world.environment());
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith("cueboard "));
  }

  void aSecondPlainLaunchBringsTheFirstForward() {
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    // The spy counts emissions delivered while runCueboard's qWait runs the event loop: a plain
    // launch asks the board to come forward once, and a --minimized launch does not ask again.
    QSignalSpy activated(world.handler.get(), &RequestHandler::activateRequested);
    const Run run = runCueboard({}, world.environment());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(activated.count(), 1);
    // Asked to start in the tray, it leaves the window as it is.
    QCOMPARE(runCueboard({"--minimized"}, world.environment()).exitCode, 0);
    QCOMPARE(activated.count(), 1);
  }

  // Two boards started at the same moment, then the survivor killed: one board runs,
  // and after the kill the next launch replaces the dead board's socket.
  void twoLaunchesEndWithOneBoardAndAKilledOneIsReplaced() {
    RemoteFixture world;
    // The fixture's board in this process is dropped, so only the two launched processes compete
    // for the lock.
    world.board.reset();  // the boards here are the processes'
    QProcess first;
    QProcess second;
    for (QProcess* program : {&first, &second}) program->setProcessEnvironment(world.environment());
    first.start(CUEBOARD_BINARY, {});
    second.start(CUEBOARD_BINARY, {});
    QVERIFY(first.waitForStarted(10000) && second.waitForStarted(10000));
    // One of them hands over to the other and ends with 0.
    QDeadlineTimer deadline(30000);
    // Waits until one of them stops running, or for 30 s.
    while (first.state() == QProcess::Running && second.state() == QProcess::Running &&
           !deadline.hasExpired())
      QTest::qWait(20);
    // If both are still running, `ended` is the second process and the check below fails with its
    // message.
    QProcess& ended = first.state() == QProcess::Running ? second : first;
    QProcess& board = first.state() == QProcess::Running ? first : second;
    QVERIFY2(ended.state() == QProcess::NotRunning, "both are still running");
    QCOMPARE(ended.exitCode(), 0);
    QCOMPARE(board.state(), QProcess::Running);
    QCOMPARE(runCueboard({"status"}, world.environment()).exitCode, 0);

    ::kill(board.processId(), SIGKILL);
    QVERIFY(board.waitForFinished(10000));
    QVERIFY(QFileInfo::exists(ControlServer::socketPath()));
    QCOMPARE(runCueboard({"status"}, world.environment()).exitCode, 1);

    QProcess next;
    next.setProcessEnvironment(world.environment());
    next.start(CUEBOARD_BINARY, {});
    QVERIFY(next.waitForStarted(10000));
    Run status;
    // A new launch must take over the stale socket; it is polled every 100 ms for up to 30 s
    // because start-up time varies.
    QDeadlineTimer startUp(30000);
    do {
      QTest::qWait(100);
      status = runCueboard({"status"}, world.environment());
    } while (status.exitCode != 0 && !startUp.hasExpired());
    QCOMPARE(status.exitCode, 0);
    QVERIFY(status.out.startsWith("category: "));
    // terminate sends SIGTERM, and exit code 0 means the board handled it and ended normally.
    next.terminate();
    QVERIFY(next.waitForFinished(10000));
    QCOMPARE(next.exitCode(), 0);
  }
};

QTEST_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
