// The single-instance lock and the control socket, driven by a raw client: what a
// second launch, a dead board's socket and bad requests get.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "RemoteFixture.h"
#include "platform/QtTranslations.h"
#include "remote/ControlPaths.h"
#include "remote/ControlServer.h"
#include "remote/RemoteProtocol.h"

namespace {

// Sends `bytes` and reads one reply line; an empty object when none came.
QJsonObject exchange(QLocalSocket& socket, const QByteArray& bytes) {
  // The write is flushed and then awaited with QTest::qWait, which runs the event loop; the server
  // lives in this same process, so it can read and answer only while this loop spins.
  socket.write(bytes);
  socket.flush();
  // It waits up to 5 s for a whole line. A timeout gives an empty object, and so does a reply that
  // is not a JSON object, which callers take as "no reply".
  QDeadlineTimer deadline(5000);
  while (!socket.canReadLine() && !deadline.hasExpired()) QTest::qWait(5);
  if (!socket.canReadLine()) return {};
  return QJsonDocument::fromJson(socket.readLine()).object();
}

// Connects to the path the server reports and waits up to 2 s; false means the connection never
// came up.
bool connectTo(QLocalSocket& socket) {
  socket.connectToServer(ControlServer::socketPath());
  return socket.waitForConnected(2000);
}

}  // namespace

// Each test builds its own RemoteFixture world and ControlServer, so no lock, socket or board
// state carries from one test to the next.
class ControlServerTest : public QObject {
  Q_OBJECT

 private slots:
  // Offscreen devices go in before any fixture is built. The Chinese Qt translations stay
  // installed for every test after this one.
  void initTestCase() {
    useOffscreenTestDevices();
    // Qt in Chinese, as on a host's desktop: no Qt text may slip into a reply.
    QVERIFY(installQtTranslations(*QCoreApplication::instance(),
                                  QLocale(QLocale::Chinese, QLocale::China)));
  }

  // Two servers in one process stand for two launches: the lock alone decides which one is
  // primary, and closing the primary hands the lock on.
  void theFirstClaimWinsAndTheFolderIsPrivate() {
    RemoteFixture world;
    // A folder left too open by something else is closed again.
    QVERIFY(QDir().mkpath(ControlServer::folderPath()));
    // The folder is opened to 0755 first, so the 0700 checked below proves that claim tightens an
    // existing folder and does not only create new ones.
    QVERIFY(::chmod(QFile::encodeName(ControlServer::folderPath()).constData(), 0755) == 0);

    ControlServer first;
    ControlServer second;
    QString why;
    QCOMPARE(first.claim(&why), ControlServer::Claim::Primary);
    // The second claim fails while the first server still holds the lock, and it does not disturb
    // that lock.
    QCOMPARE(second.claim(&why), ControlServer::Claim::AlreadyRunning);
    // A claim alone, before listen, is enough for boardIsRunning to report true.
    QVERIFY(ControlServer::boardIsRunning());
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(ControlServer::folderPath()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0700u);

    // listen is called only on the primary; it serves the fixture's handler.
    QVERIFY2(first.listen(world.handler.get(), &why), qPrintable(why));
    QCOMPARE(::stat(QFile::encodeName(ControlServer::socketPath()).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    // The socket file is a real socket, readable and writable by its owner only.
    QCOMPARE(info.st_mode & 0777, 0600u);
    // close removes the socket file and drops the lock, so boardIsRunning turns false. A server
    // that was refused once can then claim again and win.
    first.close();
    QVERIFY(!QFileInfo::exists(ControlServer::socketPath()));
    QVERIFY(!ControlServer::boardIsRunning());
    QCOMPARE(second.claim(&why), ControlServer::Claim::Primary);
  }

  // Where the lock and the socket go, and what another user (or a link left for the
  // board to follow) cannot make of them. Each row sets the scene in a fresh world,
  // then claims the lock: the first claim wins and is private, or fails saying why,
  // and nothing outside the board's folder is touched.
  void theFolderIsTheUsersOwn_data() {
    // The scene names the trap set before the claim; an empty scene adds nothing beyond the fresh
    // world.
    QTest::addColumn<QString>("scene");
    QTest::addColumn<bool>("runtimeFolder");  // XDG_RUNTIME_DIR set
    QTest::addColumn<int>("claim");
    QTest::addColumn<QString>("why");  // what the refusal says, in part
    using C = ControlServer::Claim;
    // Primary rows expect an empty why, which any reason contains, so only the folder checks
    // further down judge them.
    QTest::newRow("the runtime folder") << "" << true << int(C::Primary) << "";
    QTest::newRow("no runtime folder: the cache folder's") << "" << false << int(C::Primary) << "";
    QTest::newRow("no runtime folder, no cache folder yet")
        << "no cache folder" << false << int(C::Primary) << "";
    QTest::newRow("a folder another user made first")
        << "folder of another user" << false << int(C::Failed) << "is not a folder of this user's";
    QTest::newRow("the folder a link to another")
        << "folder is a link" << false << int(C::Failed) << "is not a folder of this user's";
    // The lock-link trap is run with the runtime folder set and again without it, so both folder
    // locations are covered.
    QTest::newRow("a link at control.lock")
        << "lock is a link" << true << int(C::Failed) << "cannot open";
    QTest::newRow("a link at control.lock, no runtime folder")
        << "lock is a link" << false << int(C::Failed) << "cannot open";
  }
  void theFolderIsTheUsersOwn() {
    QFETCH(QString, scene);
    QFETCH(bool, runtimeFolder);
    QFETCH(int, claim);
    QFETCH(QString, why);
    RemoteFixture world;
    // Both variables are saved before they are changed. The scope guard puts them back on every
    // way out of the test, including QSKIP and the early return.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    const auto restore = qScopeGuard([&] {
      qputenv("XDG_RUNTIME_DIR", runtime);
      if (cache.isNull())
        qunsetenv("XDG_CACHE_HOME");
      else
        qputenv("XDG_CACHE_HOME", cache);
    });
    // The cache variable always points into the world. Without the runtime variable, the folder is
    // expected to fall back to cueboard/run under that cache folder.
    qputenv("XDG_CACHE_HOME", world.path("cache").toUtf8());
    if (!runtimeFolder) qunsetenv("XDG_RUNTIME_DIR");
    const QString folder = ControlServer::folderPath();
    QCOMPARE(folder, runtimeFolder ? world.path("run") + "/cueboard"
                                   : world.path("cache") + "/cueboard/run");
    // encodeName gives the byte path that the POSIX calls below need.
    const QByteArray native = QFile::encodeName(folder);
    const QString elsewhere = world.path("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    // Only the "no cache folder" scene leaves the cache folder out, so in that scene claim must
    // make every missing parent itself.
    if (scene != "no cache folder") QVERIFY(QDir().mkpath(world.path("cache")));
    if (scene == "folder of another user") {
      // Only root can chown, so this row is skipped for any other user.
      if (::getuid() != 0) QSKIP("only root can make a folder owned by another user");
      QVERIFY(QDir().mkpath(folder));
      // The folder is made open to everyone and handed to a different uid. Its mode alone would
      // let the board in, so the owner check is what must refuse it.
      QCOMPARE(::chmod(native.constData(), 0777), 0);
      QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
    } else if (scene == "folder is a link") {
      // The folder's parent is real, but the folder itself is a link to a 0700 folder of this
      // user. Only the fact that it is a link should give it away.
      QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
      QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
      QVERIFY(QFile::link(elsewhere, folder));
    } else if (scene == "lock is a link") {
      QVERIFY(QDir().mkpath(folder));
      // The lock path is a link to a file that does not exist. If claim followed the link,
      // "victim" would appear in elsewhere, and the empty-listing check below would catch it.
      QVERIFY(QFile::link(elsewhere + "/victim", ControlServer::lockPath()));
    }

    ControlServer server;
    QString reason;
    // The column holds an int, so the enum is compared as an int.
    QCOMPARE(int(server.claim(&reason)), claim);
    QVERIFY2(reason.contains(why), qPrintable(reason));
    // Nothing was made or locked through a link.
    QCOMPARE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
    // A refused claim must leave no lock behind, so no board counts as running.
    if (claim != int(ControlServer::Claim::Primary)) {
      QVERIFY(!ControlServer::boardIsRunning());
      return;
    }
    struct stat info = {};
    // lstat, not stat, is used so that a link at the folder's path shows up as a link and fails
    // the directory check.
    QCOMPARE(::lstat(native.constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 0777, 0700u);
    QCOMPARE(info.st_uid, ::getuid());
    // After a good claim, the socket must work end to end: listen, then answer a status request.
    QVERIFY2(server.listen(world.handler.get(), &reason), qPrintable(reason));
    QVERIFY(ControlServer::boardIsRunning());
    QLocalSocket client;
    QVERIFY(connectTo(client));
    QCOMPARE(exchange(client, "{\"op\":\"status\"}\n").value("ok").toBool(), true);
    // A second board finds the first where it looks.
    ControlServer second;
    // The second server looks for the lock at the same path the first one used, under either
    // folder choice.
    QCOMPARE(second.claim(&reason), ControlServer::Claim::AlreadyRunning);
  }

  // A socket file with no listener and no lock must not block a new board from serving.
  void aDeadBoardsSocketIsReplaced() {
    RemoteFixture world;
    QVERIFY(QDir().mkpath(ControlServer::folderPath()));
    // What a killed board leaves: a socket file nobody listens on, and no lock.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(ControlServer::socketPath());
    // The address is zeroed and the copy stops one byte short, so sun_path always ends in a zero
    // byte.
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(ControlServer::socketPath()));
    // boardIsRunning goes by the lock and not by the socket file, so the leftover file alone does
    // not count as a running board.
    QVERIFY(!ControlServer::boardIsRunning());

    ControlServer server;
    QString why;
    // serveControl must succeed even though the stale socket file is in the way.
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    QLocalSocket client;
    QVERIFY(connectTo(client));
    const QJsonObject reply = exchange(client, "{\"op\":\"status\"}\n");
    QCOMPARE(reply.value("ok").toBool(), true);
    // The status reply carries the board's category, 1 in a fresh world.
    QCOMPARE(reply.value("category").toInt(), 1);
  }

  // Whatever a client sends, it gets a clear answer (or is cut off when it sends
  // without end), and the board goes on playing.
  void badRequestsGetClearErrorsAndTheBoardPlaysOn_data() {
    // Each row is one raw request line, sent exactly as written, trailing newline included.
    QTest::addColumn<QByteArray>("sent");
    // An empty code means the row expects success.
    QTest::addColumn<QString>("code");  // "" for a successful reply
    // An empty message here means only the code is compared; the reply's message must still be
    // non-empty.
    QTest::addColumn<QString>("message");
    // Chinese first, the reason after it in Qt's own words, whatever language Qt speaks.
    QTest::newRow("not JSON") << QByteArray("play 1\n") << "badJson"
                              << "请求不是 JSON：illegal value at offset 1";
    QTest::newRow("JSON but no object") << QByteArray("[1, 2]\n") << "badJson"
                                        << "a request must be a JSON object";
    QTest::newRow("no op") << QByteArray("{\"button\": 1}\n") << "badArgument"
                           << "";
    QTest::newRow("unknown op") << QByteArray("{\"op\": \"fly\"}\n") << "unknownOp"
                                << "unknown op \"fly\"; known: play, stop, category, volume, "
                                   "mic, loop, overlap, status, sounds";
    QTest::newRow("loop without on") << QByteArray("{\"op\": \"loop\"}\n") << "badArgument"
                                     << "on is missing; on must be true or false";
    QTest::newRow("overlap on 1") << QByteArray("{\"op\": \"overlap\", \"on\": 1}\n")
                                  << "badArgument"
                                  << "on must be true or false";
    // 41 is one past the top of the 1 to 40 range, so the check must be inclusive at 40 and no
    // further.
    QTest::newRow("button 41") << QByteArray("{\"op\": \"play\", \"button\": 41}\n")
                               << "badArgument"
                               << "button must be a whole number from 1 to 40, not 41";
    QTest::newRow("button as text")
        << QByteArray("{\"op\": \"play\", \"button\": \"1\"}\n") << "badArgument"
        << "button must be a whole number from 1 to 40, not \"1\"";
    QTest::newRow("fractional volume")
        << QByteArray("{\"op\": \"volume\", \"volume\": 2.5}\n") << "badArgument"
        << "volume must be a whole number from 0 to 100, not 2.5";
    // Every success row sends id 7, which the test then expects echoed back. 100 is the top of the
    // volume range and must be taken.
    QTest::newRow("volume 100") << QByteArray("{\"op\": \"volume\", \"volume\": 100, \"id\": 7}\n")
                                << ""
                                << "";
    QTest::newRow("volume 101") << QByteArray("{\"op\": \"volume\", \"volume\": 101}\n")
                                << "badArgument"
                                << "volume must be a whole number from 0 to 100, not 101";
    QTest::newRow("category 0") << QByteArray("{\"op\": \"category\", \"category\": 0}\n")
                                << "badArgument"
                                << "category must be a whole number from 1 to 5, not 0";
    QTest::newRow("missing button") << QByteArray("{\"op\": \"play\"}\n") << "badArgument"
                                    << "button is missing; button must be a whole number from 1 "
                                       "to 40";
    // The request is valid, but the board refuses it, so the code is "failed" rather than
    // "badArgument".
    QTest::newRow("empty button") << QByteArray("{\"op\": \"play\", \"button\": 30}\n") << "failed"
                                  << "";
    // This is the only row that should leave the mic muted.
    QTest::newRow("mic muted") << QByteArray("{\"op\": \"mic\", \"muted\": true, \"id\": 7}\n")
                               << ""
                               << "";
    QTest::newRow("mic without muted") << QByteArray("{\"op\": \"mic\"}\n") << "badArgument"
                                       << "muted is missing; muted must be true or false";
    QTest::newRow("muted as text")
        << QByteArray("{\"op\": \"mic\", \"muted\": \"true\"}\n") << "badArgument"
        << "muted must be true or false";
    QTest::newRow("muted as a number")
        << QByteArray("{\"op\": \"mic\", \"muted\": 1}\n") << "badArgument"
        << "muted must be true or false";
    QTest::newRow("muted null") << QByteArray("{\"op\": \"mic\", \"muted\": null}\n")
                                << "badArgument"
                                << "muted must be true or false";
    QTest::newRow("toggle false") << QByteArray("{\"op\": \"mic\", \"toggle\": false}\n")
                                  << "badArgument"
                                  << "toggle can only be true";
    QTest::newRow("muted and toggle")
        << QByteArray("{\"op\": \"mic\", \"muted\": true, \"toggle\": true}\n") << "badArgument"
        << "give either muted or toggle, not both";
    // A CR before the LF must still parse as a valid request.
    QTest::newRow("ends in CR LF") << QByteArray("{\"op\": \"status\", \"id\": 7}\r\n") << ""
                                   << "";
    // 70 KiB with no newline is more than 65536 bytes, so the limit must answer before any JSON
    // parsing, with tooLarge rather than badJson.
    QTest::newRow("over 64 KiB") << QByteArray(70 * 1024, 'x') + "\n"
                                 << "tooLarge"
                                 << "a request line is over the limit of 65536 bytes";
  }
  // Each row gets a fresh world and server, and playback starts before the request, so the checks
  // afterwards show that no bad request disturbed the board.
  void badRequestsGetClearErrorsAndTheBoardPlaysOn() {
    QFETCH(QByteArray, sent);
    QFETCH(QString, code);
    QFETCH(QString, message);
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    QVERIFY(world.board->play(1, 1));

    QLocalSocket client;
    QVERIFY(connectTo(client));
    const QJsonObject reply = exchange(client, sent);
    // An empty reply means a timeout or a reply that was not a JSON object.
    QVERIFY2(!reply.isEmpty(), "no reply");
    if (code.isEmpty()) {
      QCOMPARE(reply.value("ok").toBool(), true);
      QCOMPARE(reply.value("id").toInt(), 7);
    } else {
      QCOMPARE(reply.value("ok").toBool(), false);
      QCOMPARE(remote::errorCode(reply), code);
      // Every error reply must carry some message, even in rows whose data gives none to compare.
      QVERIFY(!remote::errorMessage(reply).isEmpty());
      if (!message.isEmpty()) QCOMPARE(remote::errorMessage(reply), message);
    }
    QVERIFY(world.board->isPlaying());
    QCOMPARE(world.board->playingButton(), 1);
    // Only the top of the range is taken; nothing else moves the volume from where it was.
    const QByteArray row = QTest::currentDataTag();
    QCOMPARE(world.board->volume(), row == "volume 100" ? 100 : 85);
    QCOMPARE(world.board->micMuted(), row == "mic muted");

    // The socket still serves everybody else.
    QLocalSocket next;
    QVERIFY(connectTo(next));
    QCOMPARE(exchange(next, "{\"op\":\"status\"}\n").value("ok").toBool(), true);
  }

  // The list of sounds says which category it is: the one asked for, or without one the
  // category the board shows.
  void soundsNamesTheCategoryItLists_data() {
    QTest::addColumn<int>("shown");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("category");
    QTest::addColumn<QStringList>("titles");
    // With no category in the request, the reply names and lists the category being shown.
    QTest::newRow("the one shown")
        << 2 << QByteArray("{\"op\":\"sounds\"}\n") << 2 << QStringList{"掌声"};
    QTest::newRow("another one") << 1 << QByteArray("{\"op\":\"sounds\",\"category\":2}\n") << 2
                                 << QStringList{"掌声"};
    // Category 5 has no sounds, yet the reply must still name it, with an empty list.
    QTest::newRow("an empty one") << 1 << QByteArray("{\"op\":\"sounds\",\"category\":5}\n") << 5
                                  << QStringList{};
  }
  void soundsNamesTheCategoryItLists() {
    QFETCH(int, shown);
    QFETCH(QByteArray, sent);
    QFETCH(int, category);
    QFETCH(QStringList, titles);
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    // The shown category is set before connecting, so the reply can only have taken it from the
    // board.
    QVERIFY(world.board->setCategory(shown));
    QLocalSocket client;
    QVERIFY(connectTo(client));
    const QJsonObject reply = exchange(client, sent);
    QCOMPARE(reply.value("ok").toBool(), true);
    // The full reply is printed if the field is missing, which makes failures easy to read.
    QVERIFY2(reply.contains("category"), qPrintable(QJsonDocument(reply).toJson()));
    // A default of -1 keeps a missing or non-numeric category from passing as 0.
    QCOMPARE(reply.value("category").toInt(-1), category);
    QStringList listed;
    for (const QJsonValue& sound : reply.value("sounds").toArray())
      listed << sound["title"].toString();
    QCOMPARE(listed, titles);
  }

  void requestsOnOneConnectionAreAnsweredInOrder() {
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    QLocalSocket client;
    QVERIFY(connectTo(client));
    // All three requests go out in one write, so the server must split the lines itself and answer
    // them one by one.
    client.write(
        "{\"op\":\"volume\",\"volume\":30,\"id\":1}\n{\"op\":\"play\",\"button\":30,\"id\":2}\n"
        "{\"op\":\"status\",\"id\":3}\n");
    QList<QJsonObject> replies;
    QDeadlineTimer deadline(5000);
    // Replies are collected as each whole line arrives, until all three are in or 5 s pass.
    while (replies.size() < 3 && !deadline.hasExpired()) {
      if (client.canReadLine()) {
        replies << QJsonDocument::fromJson(client.readLine()).object();
      } else {
        QTest::qWait(5);
      }
    }
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies[0].value("id").toInt(), 1);
    QCOMPARE(replies[0].value("ok").toBool(), true);
    QCOMPARE(replies[1].value("id").toInt(), 2);
    // The play of the empty button 30 fails. The status after it still comes, with the volume that
    // the first request set to 30.
    QCOMPARE(remote::errorCode(replies[1]), QString("failed"));
    QCOMPARE(replies[2].value("id").toInt(), 3);
    QCOMPARE(replies[2].value("volume").toInt(), 30);
  }

  void aClientThatLeavesMidRequestHarmsNothing() {
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    QVERIFY(world.board->play(1, 1));
    {
      QLocalSocket client;
      QVERIFY(connectTo(client));
      // The request is cut off in the middle of a key, with no newline, and the client then
      // aborts.
      client.write("{\"op\":\"play\",\"butt");
      client.flush();
      // The pause lets the server read the partial bytes before the connection drops.
      QTest::qWait(50);
      client.abort();
    }
    // This gives the server time to handle the disconnect before the board is checked.
    QTest::qWait(50);
    QVERIFY(world.board->isPlaying());
    QLocalSocket next;
    QVERIFY(connectTo(next));
    // A stop on a new connection must still work and actually stop playback, proving the server's
    // dispatch survived.
    QCOMPARE(exchange(next, "{\"op\":\"stop\"}\n").value("ok").toBool(), true);
    QVERIFY(!world.board->isPlaying());
  }

  // A client that hangs up its sending side still gets the answers to what it sent,
  // and is then hung up on; one that sends without reading is cut off once its unread
  // answers pass 1 MiB.
  void answersGoOutUntilNobodyReadsThem() {
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));

    QLocalSocket halfClosed;
    QVERIFY(connectTo(halfClosed));
    halfClosed.write("{\"op\":\"volume\",\"volume\":40,\"id\":1}\n{\"op\":\"status\",\"id\":2}\n");
    QVERIFY(halfClosed.waitForBytesWritten(2000));
    // shutdown with SHUT_WR sends end-of-file to the server while this side can still read. The
    // server must answer both requests before it closes.
    QCOMPARE(::shutdown(static_cast<int>(halfClosed.socketDescriptor()), SHUT_WR), 0);
    // The server is expected to close the connection once its answers are out.
    QTRY_COMPARE_WITH_TIMEOUT(halfClosed.state(), QLocalSocket::UnconnectedState, 5000);
    const QList<QByteArray> lines = halfClosed.readAll().split('\n');
    QCOMPARE(lines.size(), 3);  // two replies and what follows the last newline
    // The second line is the status reply. Its volume of 40 shows that the volume request was
    // applied first.
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object().value("volume").toInt(), 40);

    // A raw socket that never reads, so that nothing on this side drains it.
    const int greedy = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address;
    QVERIFY(ControlPaths::socketAddress(&address, &why));
    QCOMPARE(::connect(greedy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QByteArray request = "{\"op\":\"sounds\",\"category\":1}\n";
    QByteArray burst;
    while (burst.size() < 8 * 1024) burst += request;
    bool cutOff = false;
    QDeadlineTimer deadline(20000);
    while (!cutOff && !deadline.hasExpired()) {
      const ssize_t wrote =
          ::send(greedy, burst.constData(), static_cast<size_t>(burst.size()), MSG_NOSIGNAL);
      // Any send error other than EAGAIN, such as the peer having closed, counts as being cut off.
      // MSG_NOSIGNAL keeps a closed socket from raising SIGPIPE.
      if (wrote < 0 && errno != EAGAIN) cutOff = true;
      // Each pass runs the event loop, so the server reads, answers and can decide to cut the
      // client off.
      QTest::qWait(1);
    }
    ::close(greedy);
    QVERIFY2(cutOff, "a client that never reads was never cut off");

    QLocalSocket next;
    QVERIFY(connectTo(next));
    // The volume of 40 set by the half-closed client is still in place after the flood.
    QCOMPARE(exchange(next, "{\"op\":\"status\"}\n").value("volume").toInt(), 40);
  }

  // A client that keeps the socket full, reading its answers as fast as they come, does
  // not hold the board up: another client is answered while it goes on.
  void aBusyClientDoesNotHoldUpTheOthers() {
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    sockaddr_un address;
    QVERIFY(ControlPaths::socketAddress(&address, &why));
    const int busy = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    QCOMPARE(::connect(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // One thread writes requests as fast as the socket takes them, for 8 s at most; another
    // reads the answers as fast as they come.
    std::atomic<bool> stop{false};
    std::atomic<bool> cutOff{false};
    // A 50 ms poll timeout lets both thread loops check the stop flag often.
    const auto waitFor = [busy](short events) {
      pollfd entry = {busy, events, 0};
      return ::poll(&entry, 1, 50) > 0;
    };
    std::thread writer([&] {
      QByteArray burst;
      while (burst.size() < 16 * 1024) burst += "{\"op\":\"status\"}\n";
      const QDeadlineTimer floodTime(8000);
      while (!stop && !floodTime.hasExpired()) {
        // When the socket is not writable, the loop goes round again, so the writer ends either
        // when cut off or when its 8 s are up.
        if (!waitFor(POLLOUT)) continue;
        const ssize_t sent =
            ::send(busy, burst.constData(), static_cast<size_t>(burst.size()), MSG_NOSIGNAL);
        // EAGAIN and EINTR only mean "try again"; any other error means the server dropped the
        // client.
        if (sent < 0 && errno != EAGAIN && errno != EINTR) {
          cutOff = true;
          return;
        }
      }
    });
    std::thread reader([&] {
      std::vector<char> drain(64 * 1024);
      while (!stop) {
        if (!waitFor(POLLIN)) continue;
        const ssize_t got = ::recv(busy, drain.data(), drain.size(), 0);
        // recv returning 0 means the server closed the connection, which counts as a cut-off just
        // like an error does.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
          cutOff = true;
          return;
        }
      }
    });
    // The board's event loop does not run meanwhile, so the busy client's socket fills up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    QElapsedTimer waited;
    waited.start();
    QLocalSocket other;
    // The connect and the exchange are both timed. exchange's wait runs the event loop, where the
    // server must serve both clients.
    const bool connected = connectTo(other);
    const QJsonObject reply = connected ? exchange(other, "{\"op\":\"status\"}\n") : QJsonObject();
    const qint64 waitedMs = waited.elapsed();
    // Both threads are joined before the descriptor is closed, so neither one touches a closed or
    // reused descriptor.
    stop = true;
    writer.join();
    reader.join();
    ::close(busy);
    QVERIFY(connected);
    QVERIFY2(!cutOff, "a client that reads its answers was cut off");
    QCOMPARE(reply.value("ok").toBool(), true);
    // If the other client's answer takes 4 s or more, the busy client is counted as having held it
    // up.
    QVERIFY2(waitedMs < 4000, qPrintable(QString("answered after %1 ms").arg(waitedMs)));
  }

  void activateAsksForTheWindow() {
    RemoteFixture world;
    ControlServer server;
    QString why;
    QVERIFY2(world.serveControl(server, &why), qPrintable(why));
    // The spy counts the handler's activateRequested signals from here on.
    QSignalSpy activated(world.handler.get(), &RequestHandler::activateRequested);
    QLocalSocket client;
    QVERIFY(connectTo(client));
    QCOMPARE(exchange(client, "{\"op\":\"activate\"}\n").value("ok").toBool(), true);
    QCOMPARE(activated.count(), 1);
    // Only the control socket may ask for it.
    const QJsonObject overNetwork =
        world.handler->handle({{"op", "activate"}}, RequestHandler::Surface::Network);
    QCOMPARE(remote::errorCode(overNetwork), QString("unknownOp"));
    QCOMPARE(activated.count(), 1);
  }
};

// QTEST_MAIN supplies main and the application object that initTestCase installs translations
// into.
QTEST_MAIN(ControlServerTest)
#include "ControlServerTest.moc"
