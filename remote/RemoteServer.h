#pragma once
// RemoteServer: the HTTP and WebSocket API as RemoteControl sees it. The API itself
// (RemoteApi, on Boost.Beast and Qt Core) is built into a module
// of its own, cueboard-remote.so beside the board's module, and loaded the first time
// the API is turned on: a board whose API is off never loads those libraries, and one
// whose API is on loads them once its window is up. The module calls into the board
// only through the functions it is given, so it carries no copy of the board's code.
//
// Ownership: a maker's server belongs to its caller. The module stays loaded.
// Thread-safety: main thread only.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>

// What the API asks of the board.
struct RemoteBoard {
  // The reply to one request from the network.
  std::function<QJsonObject(const QJsonObject& request)> handle;
  // The first message a WebSocket client gets.
  std::function<QJsonObject()> snapshot;
};

class RemoteServer {
 public:
  virtual ~RemoteServer() = default;
  // Listens on each of `addresses` ("127.0.0.1", "192.168.1.20", "fd00::1") at `port`
  // (0: a free port, the same for all); false with the reason when it cannot.
  virtual bool start(const QStringList& addresses, quint16 port, QString* why) = 0;
  // The addresses it listens on, and its port.
  virtual QStringList addresses() const = 0;
  virtual quint16 port() const = 0;
  // Sends an event to every WebSocket client.
  virtual void broadcast(const QJsonObject& message) = 0;
  // Takes `token` instead of the one it was made with, and closes every connection
  // that was let in with the old one.
  virtual void setToken(QByteArray token) = 0;
};

using RemoteServerMaker = RemoteServer* (*)(RemoteBoard board, QByteArray token);

inline constexpr const char* kRemoteModuleName = "cueboard-remote.so";
inline constexpr const char* kRemoteServerMakerName = "cueboardMakeRemoteServer";

// The maker of cueboard-remote.so, from the folder of the module (or program) this code
// was loaded from; loaded on the first call. nullptr, with the reason, when it cannot be.
RemoteServerMaker loadRemoteServerMaker(QString* why);
