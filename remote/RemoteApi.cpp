/*
 * Serves the board over HTTP and WebSocket with Boost.Beast on a thread of its own, while every
 * question to the board is answered on the Qt main thread. start binds one acceptor per address
 * and runs the io_context on that thread. Each accepted socket becomes an HttpSession holding a
 * Slot that counts it; a WebSocket upgrade passes the stream and the Slot on to a
 * WebSocketSession. Sessions reach the board through ask, which queues the question to the main
 * thread and posts the answer back. Server state is touched only on the io thread: setToken,
 * setTiming and broadcast post their work there.
 */
#include "remote/RemoteApi.h"

#include <QFile>
#include <QJsonDocument>
#include <QMetaObject>
#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <map>
#include <optional>

#include "remote/RemoteHttp.h"
#include "remote/RemoteProtocol.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace remote;

namespace {

// A connection past either limit still gets a Slot, but not admitted: its first request is
// answered 503 and the connection closes.
constexpr int kMaxPerAddress = 16;
constexpr int kMaxConnections = 128;
// Connections being refused with 503 at once; more are closed unanswered.
constexpr int kMaxRefused = 64;
// Ten wrong tokens from one address within 60 seconds block that address for the next 60 seconds;
// see wrongToken.
constexpr int kWrongTokensAllowed = 10;
constexpr std::chrono::seconds kWrongTokenWindow(60);
// The code of a 503: the board takes no more connections now.
constexpr const char* kBusy = "busy";
// Messages a WebSocket client leaves unread before it is cut off.
constexpr std::size_t kMaxUnsentBytes = 1024 * 1024;
// What is read and thrown away of a refused request before its connection closes, so
// that the refusal reaches the client rather than a reset.
constexpr std::size_t kMaxDrainedBytes = 16 * 1024 * 1024;

// One connection of any kind, as the server finds it to close it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Shuts the socket down both ways and closes it, so its pending operations fail. The session
  // ends when its last handler releases it.
  virtual void cut() = 0;
  // The token generation it was let in with; -1: none yet.
  int generation = -1;
};

}  // namespace

// Holds the server's state. The atomic counters it refers to belong to RemoteApi; everything else
// is used from the io thread once start has run.
class RemoteApi::Server {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  Server(RemoteApi& api, QByteArray token)
      : api(api), board(api.board), webSockets(api.webSockets), connectionCount(api.connections) {
    rules.token = std::move(token);
  }

  // The board's reply to what `question` asks, on the main thread; `done` has it back
  // on the server's thread.
  void ask(std::function<QJsonObject()> question, std::function<void(QJsonObject)> done) {
    api.ask(std::move(question), std::move(done));
  }

  RemoteApi& api;
  const RemoteBoard& board;  // main thread only
  std::atomic<int>& webSockets;
  std::atomic<int>& connectionCount;

  // What follows is touched only on the server's thread once it runs.
  Timing timing;
  HttpRules rules;
  int generation = 0;
  std::map<std::string, QByteArray> pages;  // by address, read once

  // When timing.clock is set, its time is used in place of the steady clock for blocking and
  // unblocking addresses.
  TimePoint now() const { return timing.clock ? timing.clock() : std::chrono::steady_clock::now(); }

  // Connections admitted per client address and in all, and those being refused.
  std::map<std::string, int> perAddress;
  int total = 0;
  int refused = 0;

  struct Failures {
    std::deque<TimePoint> times;
    std::optional<TimePoint> blockedUntil;
  };
  std::map<std::string, Failures> failures;

  // True while the address's block lasts. Once the block has passed, the whole entry is erased, so
  // the address starts again with no failures counted. An address with failures but no block is
  // never blocked.
  bool blocked(const std::string& address) {
    auto found = failures.find(address);
    if (found == failures.end() || !found->second.blockedUntil) return false;
    if (now() < *found->second.blockedUntil) return true;
    failures.erase(found);
    return false;
  }
  // Keeps only the wrong tokens of the last 60 seconds: each new one drops those 60 seconds or
  // more older. Example: the tenth within the window sets blockedUntil to now plus 60 s and clears
  // the times.
  void wrongToken(const std::string& address) {
    Failures& entry = failures[address];
    const TimePoint at = now();
    entry.times.push_back(at);
    while (!entry.times.empty() && at - entry.times.front() >= kWrongTokenWindow) {
      entry.times.pop_front();
    }
    if (static_cast<int>(entry.times.size()) >= kWrongTokensAllowed) {
      entry.blockedUntil = at + kWrongTokenWindow;
      entry.times.clear();
    }
  }

  std::uint64_t nextId = 0;
  // Every live session by id, held weakly so that this map never keeps a session alive; setToken
  // walks it to find sessions from an older generation.
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections;
  // WebSocket sessions that have already been sent their snapshot, by id; broadcast calls each
  // listener with the same shared text.
  std::map<std::uint64_t, std::function<void(const std::shared_ptr<const std::string>&)>> listeners;

  // Declared last among what sessions use: destroyed first, with the sessions its
  // pending handlers hold.
  asio::io_context io{1};
  // Connections waiting for the board's reply, with no operation of their own pending
  // to keep them.
  std::map<std::uint64_t, std::shared_ptr<Connection>> waiting;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;

  void accept(tcp::acceptor& acceptor);
};

namespace {

using Server = RemoteApi::Server;

// A connection's place in the counts, given back however the connection ends.
class Slot {
 public:
  // Counts are raised here and lowered in the destructor, so they follow the Slot's lifetime as it
  // moves from an HttpSession to a WebSocketSession.
  Slot(Server& server, std::string address, bool admitted)
      : server(server), address(std::move(address)), admitted(admitted) {
    if (admitted) {
      ++server.perAddress[this->address];
      ++server.total;
      ++server.connectionCount;
    } else {
      ++server.refused;
    }
  }
  ~Slot() {
    if (admitted) {
      // Erasing at zero keeps perAddress limited to addresses that still have connections.
      if (--server.perAddress[address] == 0) server.perAddress.erase(address);
      --server.total;
      --server.connectionCount;
    } else {
      --server.refused;
    }
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  Server& server;
  const std::string address;
  const bool admitted;
};

// A WebSocket client: requests in, replies and events out.
class WebSocketSession : public Connection,
                         public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(Server& server, beast::tcp_stream&& stream, std::unique_ptr<Slot> slot,
                   HttpRequest request)
      : server(server), socket(std::move(stream)), slot(std::move(slot)),
        request(std::move(request)) {}

  // Leaving both maps stops broadcasts to this session. webSockets counts only sessions whose
  // handshake succeeded.
  ~WebSocketSession() override {
    server.connections.erase(id);
    server.listeners.erase(id);
    if (open) --server.webSockets;
  }

  void start() {
    // The tcp_stream's own expiry is turned off, and Beast's WebSocket timeouts take over. The
    // handshake is bounded by timing.write; an idle connection is pinged and closed after
    // timing.idle.
    beast::get_lowest_layer(socket).expires_never();
    websocket::stream_base::timeout timeout;
    timeout.handshake_timeout = server.timing.write;
    timeout.idle_timeout = server.timing.idle;
    timeout.keep_alive_pings = true;
    socket.set_option(timeout);
    // A message over the request limit fails the read, which ends the session.
    socket.read_message_max(static_cast<std::uint64_t>(kMaxRequestBytes));
    socket.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "Cueboard"); }));
    // The handshake answers the upgrade request that the HttpSession already parsed.
    socket.async_accept(request, [self = shared_from_this()](beast::error_code error) {
      self->accepted(error);
    });
  }

  void cut() override {
    beast::error_code ignored;
    beast::get_lowest_layer(socket).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(socket).close();
  }

  // Only the first queued message starts a write, and each finished write starts the next, because
  // a WebSocket stream takes one write at a time.
  void send(const std::shared_ptr<const std::string>& text) {
    if (!open) return;
    // Example: with 1,000,000 bytes unsent, a 50,000-byte message would pass 1,048,576, so the
    // client is cut off.
    if (unsent + text->size() > kMaxUnsentBytes) {
      // A client that reads nothing would have the board keep its messages forever.
      cut();
      return;
    }
    unsent += text->size();
    queue.push_back(text);
    if (queue.size() == 1) write();
  }

 private:
  void accepted(beast::error_code error) {
    // A failed handshake leaves open false, so the destructor does not lower webSockets.
    if (error) return;
    open = true;
    ++server.webSockets;
    id = ++server.nextId;
    // Recorded so that a later setToken with a new generation cuts this session.
    generation = server.generation;
    server.connections[id] = weak_from_this();
    std::weak_ptr<WebSocketSession> weak = weak_from_this();
    // The snapshot first, then the events: it joins the listeners when its snapshot
    // has come, so no event is missed or told before it.
    server.ask([&board = server.board] { return board.snapshot(); },
                   [this, weak](const QJsonObject& snapshot) {
                     const auto self = weak.lock();
                     // The session may be gone by the time the snapshot arrives; then no listener
                     // is registered.
                     if (!self) return;
                     sendJson(snapshot);
                     server.listeners[id] = [weak](const std::shared_ptr<const std::string>& text) {
                       if (const auto session = weak.lock()) session->send(text);
                     };
                   });
    // Reading starts at once. Questions reach the main thread in the order asked, and their
    // answers come back in that order, so replies follow the snapshot.
    read();
  }

  void sendJson(const QJsonObject& message) {
    send(std::make_shared<const std::string>(
        QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString()));
  }

  void read() {
    socket.async_read(incoming, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->received(error);
    });
  }

  void received(beast::error_code error) {
    // A closed, broken, oversized (1009) or malformed (1002) stream: Beast has said so
    // to the client where it still can; the session ends with its last handler.
    if (error) return;
    // The message is copied out and the buffer emptied before the next read reuses it.
    QByteArray message = QByteArray::fromStdString(beast::buffers_to_string(incoming.data()));
    incoming.consume(incoming.size());
    std::weak_ptr<WebSocketSession> weak = weak_from_this();
    server.ask(
        [&board = server.board, message] {
          QJsonObject reply;
          // When parseRequest gives no request, the reply it filled in is sent back as it is.
          if (auto request = parseRequest(message, &reply)) reply = board.handle(*request);
          return reply;
        },
        [weak](const QJsonObject& reply) {
          if (const auto self = weak.lock()) self->sendJson(reply);
        });
    // The next read starts without waiting for the answer, so a client may have several requests
    // pending.
    read();
  }

  void write() {
    // Every message goes out as a text frame.
    socket.text(true);
    socket.async_write(asio::buffer(*queue.front()),
                       [self = shared_from_this()](beast::error_code error, std::size_t) {
                         // After a failed write nothing more is written; the queue is freed with
                         // the session.
                         if (error) return;
                         self->unsent -= self->queue.front()->size();
                         self->queue.pop_front();
                         if (!self->queue.empty()) self->write();
                       });
  }

  Server& server;
  websocket::stream<beast::tcp_stream> socket;
  std::unique_ptr<Slot> slot;
  HttpRequest request;
  beast::flat_buffer incoming;
  std::deque<std::shared_ptr<const std::string>> queue;
  std::size_t unsent = 0;
  bool open = false;
  std::uint64_t id = 0;
};

// An HTTP connection: request after request, until it closes or becomes a WebSocket.
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server& server, tcp::socket&& socket, std::unique_ptr<Slot> slot)
      : server(server), stream(std::move(socket)), slot(std::move(slot)) {}

  ~HttpSession() override { server.connections.erase(id); }

  void start() {
    // The id is taken here, not in the constructor, because weak_from_this needs the shared_ptr
    // that make_shared has made by now.
    id = ++server.nextId;
    server.connections[id] = weak_from_this();
    read();
  }

  void cut() override {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
  }

 private:
  void read() {
    // A new parser for each request, since a Beast parser reads one message; limitParser sets its
    // limits before the read.
    parser.emplace();
    limitParser(*parser);
    // The whole request must come within the idle time: a slow client is an idle one.
    stream.expires_after(server.timing.idle);
    http::async_read(stream, buffer, *parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       self->received(error);
                     });
  }

  void received(beast::error_code error) {
    if (error) {
      // The client left, stayed idle, or sent what is not HTTP.
      const bool malformed = error.category() == http::make_error_code(http::error::bad_target).category() &&
                             error != http::error::end_of_stream &&
                             error != http::error::partial_message;
      if (!malformed) return cut();
      const HttpDecision refusal = decodeParseError(error);
      // No request was parsed, so there is no version to echo, and the refusal is sent as
      // HTTP/1.1.
      return answer(jsonResponse(refusal.status, refusal.reply, 11, false));
    }
    HttpRequest request = parser->release();
    // Any version other than 1.0 is answered as 1.1.
    const unsigned version = request.version() == 10 ? 10 : 11;
    if (!slot->admitted) {
      return answer(jsonResponse(
          503,
          errorReply(kBusy, QString("连接太多：at most %1 connections per address and %2 "
                                        "in all; try again later")
                                    .arg(kMaxPerAddress)
                                    .arg(kMaxConnections)),
          version, false));
    }
    // A blocked address gets 429 before its token is checked, so wrong tokens sent while blocked
    // are not counted.
    if (server.blocked(slot->address)) {
      return answer(jsonResponse(429,
                                 errorReply(kUnauthorized,
                                            QString("错误的令牌太多，请一分钟后再试：%1 wrong "
                                                    "tokens from this address within a minute")
                                                .arg(kWrongTokensAllowed)),
                                 version, false));
    }
    const HttpDecision decision = decodeRequest(request, server.rules);
    if (decision.wrongToken) server.wrongToken(slot->address);
    // Only an authorized request sets the generation; a session that never authorized keeps -1,
    // and setToken leaves it open.
    if (decision.authorized) generation = server.generation;
    const bool keepAlive = keepsAlive(request);
    switch (decision.kind) {
      case HttpDecision::Kind::Refuse:
        return answer(jsonResponse(decision.status, decision.reply, version, false));
      case HttpDecision::Kind::Answer:
        return answer(jsonResponse(decision.status, decision.reply, version, keepAlive));
      case HttpDecision::Kind::Page:
        // Pages come from what the constructor read. A page whose resource could not be read, or a
        // path not in pageFiles, gets an empty body.
        for (const PageFile& file : pageFiles()) {
          if (decision.pagePath != file.path) continue;
          const auto page = server.pages.find(file.path);
          return answer(pageResponse(page != server.pages.end() ? page->second : QByteArray(),
                                     file.contentType, version, keepAlive));
        }
        return answer(pageResponse(QByteArray(), "", version, keepAlive));
      case HttpDecision::Kind::Board: {
        // While the board answers, this session has no read or write pending to keep it alive, so
        // waiting holds it; the reply finds it again by id.
        server.waiting[id] = shared_from_this();
        server.ask([&board = server.board, query = decision.query] { return board.handle(query); },
                   [&server = server, id = id, version, keepAlive](const QJsonObject& reply) {
                     const auto found = server.waiting.find(id);
                     if (found == server.waiting.end()) return;
                     const auto self = std::static_pointer_cast<HttpSession>(found->second);
                     server.waiting.erase(found);
                     self->answer(jsonResponse(statusFor(reply), reply, version, keepAlive));
                   });
        return;
      }
      case HttpDecision::Kind::WebSocket: {
        // The expiry is turned off before the stream moves. The Slot moves too, so the connection
        // stays counted; this HttpSession ends when the handler returns.
        stream.expires_never();
        auto session = std::make_shared<WebSocketSession>(server, std::move(stream),
                                                          std::move(slot), std::move(request));
        session->start();
        return;
      }
    }
  }

  void answer(HttpResponse response) {
    // async_write needs the response until it finishes, so the handler shares ownership of it.
    // After a keep-alive response the next request is read; otherwise the connection is drained.
    auto sent = std::make_shared<HttpResponse>(std::move(response));
    stream.expires_after(server.timing.write);
    http::async_write(stream, *sent,
                      [self = shared_from_this(), sent](beast::error_code error, std::size_t) {
                        if (error) return self->cut();
                        if (sent->keep_alive()) return self->read();
                        self->drain();
                      });
  }

  // Closes after an answer that ends the connection (RFC 9112 §9.6): our side first,
  // then what the client still sends is read and dropped until it closes too.
  void drain() {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Draining is bounded by the shorter of timing.idle and 5 seconds; when that time runs out,
    // the read fails and the connection is cut.
    stream.expires_after(std::min<std::chrono::milliseconds>(server.timing.idle,
                                                             std::chrono::seconds(5)));
    drainMore();
  }
  void drainMore() {
    // More than 16 MiB drained also cuts the connection.
    if (drained > kMaxDrainedBytes) return cut();
    stream.async_read_some(asio::buffer(scratch),
                           [self = shared_from_this()](beast::error_code error, std::size_t n) {
                             // n is counted before the error check because a failed read can still
                             // report bytes.
                             self->drained += n;
                             if (error) return self->cut();
                             self->drainMore();
                           });
  }

  Server& server;
  beast::tcp_stream stream;
  std::unique_ptr<Slot> slot;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  std::array<char, 4096> scratch{};
  std::size_t drained = 0;
  std::uint64_t id = 0;
};

}  // namespace

void RemoteApi::Server::accept(tcp::acceptor& acceptor) {
  // Each accepted socket is counted under its peer's address. Example: with 128 admitted, a new
  // socket is not admitted. While fewer than 64 are being refused, it gets a session that answers
  // 503; otherwise the socket goes out of scope, closed without an answer.
  acceptor.async_accept([this, &acceptor](beast::error_code error, tcp::socket socket) {
    // operation_aborted comes when the acceptor is closed, and accepting stops; after any other
    // error it goes on.
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      beast::error_code ignored;
      // If the peer cannot be read, the default endpoint is used, and all such sockets are counted
      // under one unspecified address.
      const tcp::endpoint peer = socket.remote_endpoint(ignored);
      std::string address = peer.address().to_string();
      const auto found = perAddress.find(address);
      const bool admitted = total < kMaxConnections &&
                            (found == perAddress.end() || found->second < kMaxPerAddress);
      if (admitted || refused < kMaxRefused) {
        auto slot = std::make_unique<Slot>(*this, std::move(address), admitted);
        std::make_shared<HttpSession>(*this, std::move(socket), std::move(slot))->start();
      }
    }
    accept(acceptor);
  });
}

RemoteApi::RemoteApi(RemoteBoard board, QByteArray token, QObject* parent)
    : QObject(parent), board(std::move(board)),
      server(std::make_unique<Server>(*this, std::move(token))) {
  // Pages are read once, before the server thread starts, so sessions only read the map.
  for (const PageFile& file : pageFiles()) {
    QFile page(file.resource);
    if (page.open(QIODevice::ReadOnly)) server->pages[file.path] = page.readAll();
  }
}

RemoteServer* RemoteApi::make(RemoteBoard board, QByteArray token) {
  return new RemoteApi(std::move(board), std::move(token));
}

RemoteApi::~RemoteApi() {
  // The io_context is stopped and its thread joined before anything is freed, so no handler runs
  // during teardown. The acceptors close before the Server, whose io_context then destroys the
  // sessions its pending handlers hold.
  server->io.stop();
  if (thread.joinable()) thread.join();
  server->acceptors.clear();
  server.reset();
}

void RemoteApi::setTiming(Timing timing) {
  // Before start no other thread uses the server, so timing is set directly; afterwards the change
  // is posted to the io thread.
  if (!thread.joinable()) {
    server->timing = std::move(timing);
    return;
  }
  asio::post(server->io, [this, timing = std::move(timing)] { server->timing = timing; });
}

bool RemoteApi::start(const QStringList& addresses, quint16 port, QString* why) {
  quint16 chosen = port;
  // With port 0, the first address's bind picks a port, and every later address is bound to that
  // same port.
  for (const QString& text : addresses) {
    beast::error_code error;
    const auto address = asio::ip::make_address(text.toStdString(), error);
    auto acceptor = std::make_unique<tcp::acceptor>(server->io);
    const tcp::endpoint endpoint(address, chosen);
    if (!error) acceptor->open(endpoint.protocol(), error);
    if (!error) acceptor->set_option(asio::socket_base::reuse_address(true), error);
    if (!error && address.is_v6()) acceptor->set_option(asio::ip::v6_only(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    // On any failure the acceptors made so far are closed and nothing starts.
    if (error) {
      *why = QString("cannot listen on %1:%2: %3")
                 .arg(address.is_v6() ? "[" + text + "]" : text)
                 .arg(port)
                 .arg(QString::fromStdString(error.message()));
      server->acceptors.clear();
      return false;
    }
    if (chosen == 0) chosen = acceptor->local_endpoint().port();
    server->acceptors.push_back(std::move(acceptor));
  }
  listening = addresses;
  boundPort = chosen;
  server->rules.addresses = addresses;
  server->rules.port = chosen;
  // Accepts are queued before the thread runs. The work guard keeps run() from returning while no
  // operation is pending.
  for (auto& acceptor : server->acceptors) server->accept(*acceptor);
  thread = std::thread([this] {
    auto work = asio::make_work_guard(server->io);
    // A handler that throws (an allocation, say) loses its connection, not the board.
    for (;;) {
      // After an exception run() is entered again; it returns normally only once the io_context is
      // stopped.
      try {
        server->io.run();
        return;
      } catch (const std::exception& error) {
        qWarning("remote API: a connection failed: %s", error.what());
      }
    }
  });
  return true;
}

void RemoteApi::ask(std::function<QJsonObject()> question,
                    std::function<void(QJsonObject)> done) {
  // The question runs on the main thread, where this object lives, through a queued call. Its
  // answer is posted to the io thread, where done runs. A queued call whose object has been
  // destroyed is discarded by Qt.
  QMetaObject::invokeMethod(
      this,
      [this, question = std::move(question), done = std::move(done)]() mutable {
        QJsonObject reply = question();
        asio::post(server->io, [done = std::move(done), reply = std::move(reply)] { done(reply); });
      },
      Qt::QueuedConnection);
}

void RemoteApi::broadcast(const QJsonObject& message) {
  // The message is serialized once, on the calling thread, and the one string is shared by every
  // session.
  auto text = std::make_shared<const std::string>(
      QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString());
  asio::post(server->io, [this, text] {
    // A copy: a listener that cuts its client leaves the list.
    const auto listeners = server->listeners;
    for (const auto& [id, listener] : listeners) listener(text);
  });
}

void RemoteApi::setToken(QByteArray token) {
  // Runs on the io thread. The new token applies from the next request on, and every session let
  // in under another generation is cut. Example: going from 3 to 4 cuts the sessions of
  // generations 2 and 3, but not those at -1.
  asio::post(server->io, [this, token = std::move(token)] {
    server->rules.token = token;
    ++server->generation;
    // Strong references are kept until every cut is done, so no session is destroyed, and erased
    // from connections, while the map is being walked.
    std::vector<std::shared_ptr<Connection>> old;
    for (const auto& [id, weak] : server->connections) {
      const auto connection = weak.lock();
      if (connection && connection->generation >= 0 &&
          connection->generation != server->generation) {
        old.push_back(connection);
      }
    }
    for (const auto& connection : old) connection->cut();
  });
}
