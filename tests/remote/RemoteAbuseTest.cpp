// The HTTP and WebSocket API under ordinary abuse, byte by byte from raw sockets: each
// row is one way a client has made the API fail, and each ends with the board still
// playing and a click through the API still heard. The server listens on 127.0.0.1 and
// 127.0.0.3 (standing in for a local-network address); abusers come from other
// loopback addresses (127.0.0.2, ...), so the final click from 127.0.0.1 is not one
// of them.

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>
#include <atomic>
#include <functional>
#include <map>

#include "RemoteFixture.h"
#include "remote/RemoteApi.h"
#include "remote/RemoteHttp.h"
#include "remote/RemoteProtocol.h"

namespace {

struct Answer {
  int status = 0;  // 0: none came
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

struct Frame {
  int opcode = -1;  // -1: none came
  QByteArray payload;
  int closeCode() const {
    return payload.size() >= 2 ? (quint8(payload[0]) << 8 | quint8(payload[1])) : -1;
  }
};

// A client frame; masked unless told otherwise.
QByteArray frame(int opcode, const QByteArray& payload, bool fin = true, bool masked = true) {
  QByteArray bytes;
  bytes += char((fin ? 0x80 : 0) | opcode);
  const char mask = masked ? char(0x80) : char(0);
  const qint64 size = payload.size();
  if (size < 126) {
    bytes += char(mask | size);
  } else if (size < 65536) {
    bytes += char(mask | 126);
    bytes += char(size >> 8);
    bytes += char(size & 0xff);
  } else {
    bytes += char(mask | 127);
    for (int i = 7; i >= 0; --i) bytes += char((size >> (8 * i)) & 0xff);
  }
  if (!masked) return bytes + payload;
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  bytes.append(key, 4);
  for (qint64 i = 0; i < size; ++i) bytes += char(payload[i] ^ key[i % 4]);
  return bytes;
}

long residentKiB() {
  QFile status("/proc/self/status");
  status.open(QIODevice::ReadOnly);
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  }
  return 0;
}

// A raw TCP client from a given loopback address. Its waits run the event loop, which
// the board's replies need.
class Peer {
 public:
  Peer(quint16 port, const char* from = "127.0.0.2", const char* to = "127.0.0.1") {
    socket.bind(QHostAddress(QString::fromLatin1(from)), 0);
    socket.connectToHost(QHostAddress(QString::fromLatin1(to)), port);
    connected = socket.waitForConnected(5000);
  }

  void send(const QByteArray& bytes) {
    socket.write(bytes);
    socket.flush();
  }

  // The next HTTP answer whole.
  Answer answer() {
    Answer result;
    (void)QTest::qWaitFor(
        [&] {
          in += socket.readAll();
          const qsizetype end = in.indexOf("\r\n\r\n");
          if (end < 0) return socket.state() != QAbstractSocket::ConnectedState;
          const QList<QByteArray> lines = in.left(end).split('\n');
          QMap<QByteArray, QByteArray> headers;
          for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) headers[lines[i].left(colon).trimmed().toLower()] =
                lines[i].mid(colon + 1).trimmed();
          }
          const qsizetype length = headers.value("content-length", "0").toLongLong();
          if (in.size() < end + 4 + length) return socket.state() != QAbstractSocket::ConnectedState;
          result.status = lines[0].split(' ').value(1).toInt();
          result.headers = headers;
          result.body = in.mid(end + 4, length);
          in.remove(0, end + 4 + length);
          return true;
        },
        20000);
    return result;
  }

  // The next frame the server sends.
  Frame nextFrame() {
    Frame result;
    (void)QTest::qWaitFor(
        [&] {
          in += socket.readAll();
          if (in.size() < 2) return socket.state() != QAbstractSocket::ConnectedState;
          qsizetype length = quint8(in[1]) & 0x7f;
          qsizetype header = 2;
          if (length == 126) {
            if (in.size() < 4) return false;
            length = quint8(in[2]) << 8 | quint8(in[3]);
            header = 4;
          } else if (length == 127) {
            if (in.size() < 10) return false;
            length = 0;
            for (int i = 0; i < 8; ++i) length = length << 8 | quint8(in[2 + i]);
            header = 10;
          }
          if (in.size() < header + length) return socket.state() != QAbstractSocket::ConnectedState;
          result.opcode = quint8(in[0]) & 0x0f;
          result.payload = in.mid(header, length);
          in.remove(0, header + length);
          return true;
        },
        20000);
    return result;
  }

  // The next text message's JSON, skipping pings.
  QJsonObject nextMessage() {
    for (;;) {
      const Frame next = nextFrame();
      if (next.opcode == 0x1) return QJsonDocument::fromJson(next.payload).object();
      if (next.opcode != 0x9) return {};
    }
  }

  // Whether the server closes the connection (within a bound).
  bool closedByServer() {
    return QTest::qWaitFor(
        [&] {
          if (socket.isOpen()) in += socket.readAll();
          return socket.state() != QAbstractSocket::ConnectedState;
        },
        20000);
  }

  QTcpSocket socket;
  QByteArray in;
  bool connected = false;
};

}  // namespace

class RemoteAbuseTest : public QObject {
  Q_OBJECT

  std::unique_ptr<RemoteFixture> world;
  std::unique_ptr<RemoteApi> server;
  QByteArray token = "0123456789abcdef0123456789abcdef";
  quint16 port = 0;
  std::atomic<qint64> clockMs{1000000};  // the server's clock for wrong tokens

  QByteArray host() const { return "127.0.0.1:" + QByteArray::number(port); }
  QByteArray get(const QByteArray& path, const QByteArray& extra = {}) const {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + token +
           "\r\n" + extra + "\r\n";
  }
  QByteArray handshake(const QByteArray& extra = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")
      const {
    return "GET /ws?token=" + token + " HTTP/1.1\r\nHost: " + host() +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n" +
           extra + "\r\n";
  }

  // Sends `request` and expects `status`, and the connection closed after it when
  // `closes`.
  void expectAnswer(const QByteArray& request, int status, bool closes = true,
                    const char* from = "127.0.0.2") {
    Peer peer(port, from);
    QVERIFY(peer.connected);
    peer.send(request);
    const Answer answer = peer.answer();
    QVERIFY2(answer.status == status, qPrintable(QString("%1: %2").arg(answer.status).arg(
                                          QString::fromUtf8(answer.body))));
    if (status >= 400) {
      // Chinese first, the technical reason after it.
      const QString message = remote::errorMessage(answer.json());
      QVERIFY2(!message.isEmpty() && message.at(0).unicode() >= 0x2e80, qPrintable(message));
    }
    if (closes) QVERIFY(peer.closedByServer());
  }

  // A WebSocket client past its handshake and snapshot.
  std::unique_ptr<Peer> openWebSocket(const char* from = "127.0.0.2") {
    auto peer = std::make_unique<Peer>(port, from);
    if (!peer->connected) return nullptr;
    peer->send(handshake());
    if (peer->answer().status != 101) return nullptr;
    if (peer->nextMessage().value("event") != "state") return nullptr;
    return peer;
  }

  std::map<QByteArray, std::function<void()>> scenarios();

 private slots:
  void initTestCase() { useOffscreenTestDevices(); }

  void init() {
    world = std::make_unique<RemoteFixture>();
    world->board->setLoop(true);  // the sound outlasts the row
    QVERIFY(world->board->play(1, 1));
  }
  void cleanup() {
    server.reset();
    world.reset();
  }

  void abuseIsHeldOffAndTheBoardPlaysOn_data() {
    QTest::addColumn<int>("idleMs");  // the server's idle time for the row
    for (const auto& [name, run] : scenarios()) {
      QTest::newRow(name.constData())
          << (name.startsWith("idle") || name.startsWith("unread pongs") ? 300 : 30000);
    }
  }
  void abuseIsHeldOffAndTheBoardPlaysOn() {
    QFETCH(int, idleMs);
    RemoteBoard board{[this](const QJsonObject& request) {
                        return world->handler->handle(request, RequestHandler::Surface::Network);
                      },
                      [this] { return world->handler->snapshot(); }};
    server = std::make_unique<RemoteApi>(board, token);
    RemoteApi::Timing timing;
    timing.idle = std::chrono::milliseconds(idleMs);
    timing.clock = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs.load()));
    };
    server->setTiming(timing);
    QString why;
    QVERIFY2(server->start({"127.0.0.1", "127.0.0.3"}, 0, &why), qPrintable(why));
    port = server->port();

    scenarios().at(QTest::currentDataTag())();
    if (QTest::currentTestFailed()) return;

    // Whatever came, the board plays on and a click through the API is heard.
    // (The looping sound may be between its end and its restart at this moment.)
    QTRY_VERIFY(world->board->isPlaying());
    QCOMPARE(world->board->playingButton(), 1);
    Peer click(port, "127.0.0.1");
    click.send("POST /api/v1/play HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
               token + "\r\nContent-Length: 13\r\n\r\n{\"button\": 3}");
    QCOMPARE(click.answer().status, 200);
    QCOMPARE(world->board->playingButton(), 3);
  }
};

std::map<QByteArray, std::function<void()>> RemoteAbuseTest::scenarios() {
  std::map<QByteArray, std::function<void()>> rows;

  rows["WebSocket slots are given back: 256 sessions, then one more"] = [this] {
    for (int i = 0; i < 256; ++i) {
      auto peer = openWebSocket();
      QVERIFY2(peer != nullptr, qPrintable(QString("session %1 refused").arg(i)));
      // Half say goodbye, half just go.
      if (i % 2 == 0) {
        peer->send(frame(0x8, QByteArray("\x03\xe8", 2)));
        QCOMPARE(peer->nextFrame().opcode, 0x8);
      } else {
        peer->socket.abort();
      }
      peer.reset();
      QVERIFY(QTest::qWaitFor([this] { return server->connectionCount() == 0; }, 10000));
    }
    QCOMPARE(server->webSocketClientCount(), 0);
    auto last = openWebSocket();
    QVERIFY(last != nullptr);
    last->send(frame(0x1, R"({"id": 7, "op": "status"})"));
    QCOMPARE(last->nextMessage().value("id").toInt(), 7);
  };

  rows["Connection: close closes after the answer"] = [this] {
    expectAnswer(get("/api/v1/status", "Connection: close\r\n"), 200);
  };
  rows["HTTP/1.0 closes after the answer"] = [this] {
    expectAnswer("GET /api/v1/status HTTP/1.0\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                     token + "\r\n\r\n",
                 200);
  };
  rows["HTTP/1.1 keeps the connection"] = [this] {
    Peer peer(port);
    for (int i = 0; i < 3; ++i) {
      peer.send(get("/api/v1/status"));
      QCOMPARE(peer.answer().status, 200);
    }
    QCOMPARE(peer.socket.state(), QAbstractSocket::ConnectedState);
  };

  rows["idle connections are closed"] = [this] {
    Peer silent(port);
    Peer slow(port, "127.0.0.4");
    slow.send("GET /api/v1/sta");  // and never the rest
    QVERIFY(silent.connected && slow.connected);
    QVERIFY(silent.closedByServer());
    QVERIFY(slow.closedByServer());
    QTRY_COMPARE(server->connectionCount(), 0);
  };

  rows["17 connections from one address: the newest gets 503"] = [this] {
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 16; ++i) {
      peers.push_back(std::make_unique<Peer>(port));
      peers.back()->send(get("/api/v1/status"));
      QCOMPARE(peers.back()->answer().status, 200);
    }
    expectAnswer(get("/api/v1/status"), 503);
    // Another address is not held up, and the 16 keep working.
    expectAnswer(get("/api/v1/status"), 200, false, "127.0.0.5");
    for (auto& peer : peers) {
      peer->send(get("/api/v1/status"));
      QCOMPARE(peer->answer().status, 200);
    }
  };

  rows["129 connections in all: the newest gets 503"] = [this] {
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 128; ++i) {
      const QByteArray from = "127.0.1." + QByteArray::number(i / 16 + 1);
      peers.push_back(std::make_unique<Peer>(port, from.constData()));
      peers.back()->send(get("/api/v1/status"));
      QCOMPARE(peers.back()->answer().status, 200);
    }
    expectAnswer(get("/api/v1/status"), 503, true, "127.0.2.1");
    peers.front()->send(get("/api/v1/status"));
    QCOMPARE(peers.front()->answer().status, 200);
    peers.clear();
    QTRY_COMPARE(server->connectionCount(), 0);
  };

  rows["10 wrong tokens in a minute: 429 for a minute"] = [this] {
    const QByteArray wrong = "GET /api/v1/status HTTP/1.1\r\nHost: " + host() +
                             "\r\nAuthorization: Bearer ffffffffffffffffffffffffffffffff\r\n\r\n";
    // Nine, then a minute passes: they no longer count.
    for (int i = 0; i < 9; ++i) expectAnswer(wrong, 401, false);
    clockMs += 61000;
    for (int i = 0; i < 9; ++i) expectAnswer(wrong, 401, false);
    expectAnswer(get("/api/v1/status"), 200, false);
    clockMs += 30000;
    expectAnswer(wrong, 401, false);  // the tenth within a minute
    expectAnswer(get("/api/v1/status"), 429);
    expectAnswer(handshake(), 429);
    expectAnswer(get("/api/v1/status"), 200, false, "127.0.0.1");  // others go on
    clockMs += 59000;
    expectAnswer(get("/api/v1/status"), 429);
    clockMs += 2000;
    expectAnswer(get("/api/v1/status"), 200, false);
  };

  rows["a body over 64 KiB is refused"] = [this] {
    const QByteArray head = "POST /api/v1/play HTTP/1.1\r\nHost: " + host() +
                            "\r\nAuthorization: Bearer " + token + "\r\n";
    expectAnswer(head + "Content-Length: 65537\r\n\r\n" + QByteArray(65537, ' '), 413);
    QByteArray chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 20; ++i) chunked += "1000\r\n" + QByteArray(4096, ' ') + "\r\n";
    expectAnswer(chunked + "0\r\n\r\n", 413);
  };

  rows["a WebSocket message over 64 KiB is refused (1009)"] = [this] {
    auto peer = openWebSocket();
    QVERIFY(peer != nullptr);
    peer->send(frame(0x1, QByteArray(65537, ' ')));
    const Frame closing = peer->nextFrame();
    QCOMPARE(closing.opcode, 0x8);
    QCOMPARE(closing.closeCode(), 1009);
    QVERIFY(peer->closedByServer());
  };

  rows["unread pongs are capped: 1,000,000 pings never read"] = [this] {
    auto peer = openWebSocket();
    QVERIFY(peer != nullptr);
    peer->socket.setReadBufferSize(4096);  // the pongs stay unread
    const QByteArray ping = frame(0x9, {});
    constexpr int kBurst = 50000;
    const QByteArray burst = ping.repeated(kBurst);
    const long before = residentKiB();
    int sent = 0;
    // The client writes as fast as the board takes them; a board that answers every
    // ping into memory takes them all, a capped one stops reading and closes the
    // connection once it has been stuck for its idle time.
    while (sent < 1000000 && peer->socket.state() == QAbstractSocket::ConnectedState) {
      if (peer->socket.bytesToWrite() < 2 * burst.size()) {
        peer->socket.write(burst);
        sent += kBurst;
      }
      // Until the socket has room for the next burst, or the board has closed it; the
      // loop's own condition decides what then.
      static_cast<void>(QTest::qWaitFor(
          [&] {
            return peer->socket.bytesToWrite() < 2 * burst.size() ||
                   peer->socket.state() != QAbstractSocket::ConnectedState;
          },
          5000));
    }
    const long grown = residentKiB() - before;
    qInfo("%d pings written, the process grew by %ld KiB", sent, grown);
#if !defined(__SANITIZE_ADDRESS__)
    QVERIFY2(grown < 16 * 1024, qPrintable(QString("grew by %1 KiB").arg(grown)));
#endif
    QVERIFY(peer->closedByServer() || sent >= 1000000);
    peer.reset();
    QTRY_COMPARE(server->connectionCount(), 0);
  };

  rows["101 header fields: 431"] = [this] {
    QByteArray fields;
    for (int i = 0; i < 101; ++i) fields += "X-Field-" + QByteArray::number(i) + ": 1\r\n";
    expectAnswer(get("/api/v1/status", fields), 431);
  };
  rows["a 100 KB header line: 431"] = [this] {
    expectAnswer(get("/api/v1/status", "X-Long: " + QByteArray(100 * 1000, 'a') + "\r\n"), 431);
  };
  rows["a malformed request line: 400"] = [this] {
    expectAnswer("GET/api/v1/status HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 400);
  };
  rows["a newline encoded in the path: 400"] = [this] {
    expectAnswer(get("/api/v1/status%0a"), 400);
    expectAnswer(get("/api/v1/status%0d%0aX-Injected:%201"), 400);
    expectAnswer(get("/ws?token=%00"), 400);
  };
  rows["HTTP/9.9: 400"] = [this] {
    expectAnswer("GET /api/v1/status HTTP/9.9\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                     token + "\r\n\r\n",
                 400);
  };
  rows["an invalid Content-Length: 400"] = [this] {
    expectAnswer("POST /api/v1/stop HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                     token + "\r\nContent-Length: 2x\r\n\r\n{}",
                 400);
  };
  rows["a doubled Content-Length: 400"] = [this] {
    expectAnswer("POST /api/v1/stop HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                     token + "\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
                 400);
  };
  rows["the scheme bearer in lower case"] = [this] {
    expectAnswer("GET /api/v1/status HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: bearer " +
                     token + "\r\n\r\n",
                 200, false);
    expectAnswer("GET /api/v1/status HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: BEARER " +
                     token + "\r\n\r\n",
                 200, false);
    expectAnswer("GET /api/v1/status HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Basic " +
                     token + "\r\n\r\n",
                 401, false);
  };
  rows["a Host of another name (DNS rebinding): 421"] = [this] {
    const QByteArray rest = " HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n";
    expectAnswer("GET /api/v1/status" + rest + "Host: evil.example:" + QByteArray::number(port) +
                     "\r\n\r\n",
                 421);
    expectAnswer("GET /api/v1/status" + rest + "Host: 127.0.0.1.evil.example\r\n\r\n", 421);
    expectAnswer("GET /api/v1/status" + rest + "\r\n", 400);  // none at all
    expectAnswer("GET /api/v1/status" + rest + "Host: localhost:" + QByteArray::number(port) +
                     "\r\n\r\n",
                 200, false);
    expectAnswer("GET /api/v1/status" + rest + "Host: 127.0.0.3:" + QByteArray::number(port) +
                     "\r\n\r\n",
                 200, false);
  };
  rows["the page's own origin passes, others get 403"] = [this] {
    const QByteArray own = "Origin: http://127.0.0.3:" + QByteArray::number(port) + "\r\n";
    expectAnswer(get("/api/v1/status", own), 200, false);
    expectAnswer(get("/api/v1/status", "Origin: http://127.0.0.3:1\r\n"), 403);
    expectAnswer(get("/api/v1/status", "Origin: http://evil.example\r\n"), 403);
    expectAnswer(get("/api/v1/status", "Origin: http://127.0.0.1.evil.example\r\n"), 403);
    expectAnswer(handshake("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + own), 101, false);
    expectAnswer(handshake("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           "Origin: https://evil.example\r\n"),
                 403);
  };
  rows["the token is compared whole"] = [this] {
    for (const QByteArray& given :
         {token.left(31), token + "0", token.left(31) + "0", QByteArray(), token.toUpper()}) {
      expectAnswer("GET /api/v1/status HTTP/1.1\r\nHost: " + host() +
                       "\r\nAuthorization: Bearer " + given + "\r\n\r\n",
                   401, false);
    }
  };
  rows["an unmasked client frame: 1002"] = [this] {
    auto peer = openWebSocket();
    QVERIFY(peer != nullptr);
    peer->send(frame(0x1, R"({"op": "stop"})", true, false));
    const Frame closing = peer->nextFrame();
    QCOMPARE(closing.opcode, 0x8);
    QCOMPARE(closing.closeCode(), 1002);
    QVERIFY(peer->closedByServer());
  };
  rows["a handshake without a key: 400"] = [this] {
    expectAnswer(handshake(""), 400);
    expectAnswer(handshake("Sec-WebSocket-Key: a\r\nSec-WebSocket-Key: b\r\n"), 400);
  };
  rows["a character split across two fragments"] = [this] {
    auto peer = openWebSocket();
    QVERIFY(peer != nullptr);
    const QByteArray message = QString(R"({"id": "掌声", "op": "status"})").toUtf8();
    const qsizetype split = message.indexOf("\xe6\x8e\x8c") + 1;  // inside 掌
    peer->send(frame(0x1, message.left(split), false));
    peer->send(frame(0x0, message.mid(split), true));
    const QJsonObject reply = peer->nextMessage();
    QCOMPARE(reply.value("id").toString(), QString("掌声"));
    QCOMPARE(reply.value("ok"), QJsonValue(true));
  };
  rows["the page: its own policies, or 404 without one"] = [this] {
    Peer peer(port);
    // The page and its two files, without a token (the page pairs itself), each with the
    // policy headers and its own type.
    const std::vector<std::pair<QByteArray, QByteArray>> files{
        {"/", "text/html; charset=utf-8"},
        {"/remote.js", "text/javascript; charset=utf-8"},
        {"/remote.css", "text/css; charset=utf-8"}};
    for (const auto& [path, type] : files) {
      peer.send("GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
      const Answer answer = peer.answer();
      QCOMPARE(answer.status, 200);
      QCOMPARE(answer.headers.value("content-type"), type);
      QCOMPARE(answer.headers.value("content-security-policy"),
               QByteArray("default-src 'self'; frame-ancestors 'none'"));
      QCOMPARE(answer.headers.value("referrer-policy"), QByteArray("no-referrer"));
    }
    const remote::HttpResponse page =
        remote::pageResponse("<!doctype html>", "text/html; charset=utf-8", 11, true);
    QCOMPARE(page.result_int(), 200u);
    QCOMPARE(QByteArray::fromStdString(std::string(page["Content-Security-Policy"])),
             QByteArray("default-src 'self'; frame-ancestors 'none'"));
    QCOMPARE(QByteArray::fromStdString(std::string(page["Referrer-Policy"])),
             QByteArray("no-referrer"));
  };
  return rows;
}

QTEST_MAIN(RemoteAbuseTest)
#include "RemoteAbuseTest.moc"
