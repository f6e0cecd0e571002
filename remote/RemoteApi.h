#pragma once
// RemoteApi: the board's HTTP and WebSocket API for Stream Deck/Companion buttons,
// phones and scripts, served with Boost.Beast on a thread of its own. It listens on the
// addresses RemoteControl gives it (127.0.0.1, and the local network's when allowed),
// and every request that drives the board must carry the board's token: HTTP in
// "Authorization: Bearer <token>" (the scheme in any case), a WebSocket in its address
// (/ws?token=...), since generic WebSocket clients cannot send headers. The Host header
// must name localhost or a listening address, and a request from a web page of another
// site (an Origin other than this computer's or the remote page's own) is refused, so
// that no page in the host's browser can drive the board. How each request is judged
// is RemoteHttp's; what needs memory is kept here:
//
//   - at most 16 connections per client address and 128 in all: the newest gets 503;
//   - 10 wrong tokens from an address within a minute: 429 for a minute;
//   - a connection idle for 30 s (or whose answer is not taken within 10 s) is closed;
//   - a WebSocket message over 64 KiB closes its socket (1009); a client that leaves
//     over 1 MiB of messages unread is cut off.
//
// Requests reach the board (RemoteBoard) on the main thread by queued calls, and the
// replies go back to the server's thread the same way.
//
//   POST /api/v1/play|stop|category|volume|mic   body: {"category": 2, "button": 17}, ...
//   GET  /api/v1/status, /api/v1/sounds[?category=C]
//   GET  /                the remote page (the resource :/remote/index.html), if built in
//   /ws?token=...   requests {"id": 1, "op": "play", ...} answered {"id": 1, "ok": true}
//                   or {"id": 1, "ok": false, "error": {"code", "message"}}; events
//                   {"event": "playbackStarted", ...} pushed, a snapshot first.
//
// Built into the module cueboard-remote.so (see RemoteServer.h), whose maker makes one.
//
// Ownership: made and destroyed by RemoteControl as the settings turn it on and off;
// what its RemoteBoard calls must outlive it. Destroying it stops the thread.
// Thread-safety: its functions are for the main thread; its own thread touches only
// its internals.

#include <QObject>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "remote/RemoteServer.h"

class RemoteApi : public QObject, public RemoteServer {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The limits that take time; tests shorten them.
  struct Timing {
    std::chrono::milliseconds idle{30000};  // no request, or a request not finished
    std::chrono::milliseconds write{10000};  // an answer not taken by the client
    Clock clock;                             // for the wrong-token window; none: steady
  };

  RemoteApi(RemoteBoard board, QByteArray token, QObject* parent = nullptr);
  ~RemoteApi() override;

  // A RemoteServerMaker: what the module's maker makes.
  static RemoteServer* make(RemoteBoard board, QByteArray token);
  // The API behind a server that make() made.
  static RemoteApi* of(RemoteServer* server) { return static_cast<RemoteApi*>(server); }

  // For the connections made after it.
  void setTiming(Timing timing);

  bool start(const QStringList& addresses, quint16 port, QString* why) override;
  QStringList addresses() const override { return listening; }
  quint16 port() const override { return boundPort; }
  void broadcast(const QJsonObject& message) override;
  void setToken(QByteArray token) override;

  // WebSocket sessions open now, and connections of any kind (seen from the server's
  // thread, so a moment late).
  int webSocketClientCount() const { return webSockets.load(); }
  int connectionCount() const { return connections.load(); }

  class Server;

 private:
  friend class Server;
  // On the main thread: the board's reply to `query`, sent back by `done` on the
  // server's thread.
  void ask(std::function<QJsonObject()> question, std::function<void(QJsonObject)> done);

  const RemoteBoard board;
  QStringList listening;
  quint16 boundPort = 0;
  std::atomic<int> webSockets{0};
  std::atomic<int> connections{0};
  std::unique_ptr<Server> server;
  std::thread thread;
};
