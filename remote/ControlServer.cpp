#include "remote/ControlServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "remote/RemoteProtocol.h"
#include "remote/RequestHandler.h"

namespace {

// A reply nobody reads must not grow without end: past this much unsent, the client
// is cut off.
constexpr qsizetype kMaxUnsentBytes = 1024 * 1024;

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The folder must be ours and closed to everybody else, or another user could stand
// in for the board.
bool makePrivateFolder(const QString& path, QString* why) {
  const QByteArray native = QFile::encodeName(path);
  // The folders above it too: the cache folder of a new account may not exist yet.
  const QString parent = path.left(path.lastIndexOf('/'));
  if (!parent.isEmpty() && !QFileInfo::exists(parent) && !QDir().mkpath(parent)) {
    *why = "cannot make " + parent;
    return false;
  }
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    *why = "cannot make " + path + ": " + errnoText();
    return false;
  }
  struct stat info = {};
  if (::lstat(native.constData(), &info) != 0) {
    *why = "cannot read " + path + ": " + errnoText();
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    *why = path + " is not a folder of this user's";
    return false;
  }
  if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
    *why = "cannot make " + path + " private: " + errnoText();
    return false;
  }
  return true;
}

}  // namespace

// One client of the socket: what it sent that is not answered yet, and the replies it
// has not taken yet. Its notifiers are deleted later, since a connection may be
// dropped from within one of their signals.
class ControlServer::Connection {
 public:
  Connection(int fd, QObject* owner)
      : fd(fd),
        readable(new QSocketNotifier(fd, QSocketNotifier::Read, owner)),
        writable(new QSocketNotifier(fd, QSocketNotifier::Write, owner)) {
    writable->setEnabled(false);
  }
  ~Connection() {
    readable->setEnabled(false);
    writable->setEnabled(false);
    readable->deleteLater();
    writable->deleteLater();
    ::close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const int fd;
  QSocketNotifier* const readable;
  QSocketNotifier* const writable;
  QByteArray received;
  QByteArray unsent;
  // Nothing more is read: the client hung up its side or sent a line over the limit.
  // The connection closes once its replies are sent.
  bool finishing = false;
};

ControlServer::ControlServer(QObject* parent) : QObject(parent) {}

ControlServer::~ControlServer() { close(); }

ControlServer::Claim ControlServer::claim(QString* why) {
  if (lockFd >= 0) return Claim::Primary;
  if (!makePrivateFolder(folderPath(), why)) return Claim::Failed;
  const int fd = ::open(QFile::encodeName(lockPath()).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *why = "cannot open " + lockPath() + ": " + errnoText();
    return Claim::Failed;
  }
  // An open-file lock: it goes with this descriptor, so the kernel drops it when the
  // process ends however it ends, and no other descriptor's close can drop it early.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const bool taken = errno == EAGAIN || errno == EACCES;
    if (!taken) *why = "cannot lock " + lockPath() + ": " + errnoText();
    ::close(fd);
    return taken ? Claim::AlreadyRunning : Claim::Failed;
  }
  lockFd = fd;
  return Claim::Primary;
}

bool ControlServer::listen(RequestHandler* requestHandler, QString* why) {
  if (lockFd < 0) {
    *why = "the board's lock is not held";
    return false;
  }
  handler = requestHandler;
  if (listenFd >= 0) return true;
  sockaddr_un address;
  if (!ControlPaths::socketAddress(&address, why)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = "cannot make a socket: " + errnoText();
    return false;
  }
  // Holding the lock, any socket file left here is a dead board's.
  ::unlink(address.sun_path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(address.sun_path, 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    *why = "cannot listen on " + socketPath() + ": " + errnoText();
    ::close(fd);
    ::unlink(address.sun_path);
    return false;
  }
  listenFd = fd;
  incoming = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(incoming, &QSocketNotifier::activated, this, [this] { acceptConnections(); });
  return true;
}

void ControlServer::close() {
  connections.clear();
  if (listenFd >= 0) {
    incoming->setEnabled(false);
    incoming->deleteLater();
    incoming = nullptr;
    ::close(listenFd);
    listenFd = -1;
    ::unlink(QFile::encodeName(socketPath()).constData());
  }
  if (lockFd >= 0) ::close(lockFd);
  lockFd = -1;
}

void ControlServer::acceptConnections() {
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors or memory: try again in a while rather than spin.
        incoming->setEnabled(false);
        QTimer::singleShot(100, incoming, [notifier = incoming] { notifier->setEnabled(true); });
      }
      return;
    }
    auto* connection = connections.emplace_back(std::make_unique<Connection>(fd, this)).get();
    connect(connection->readable, &QSocketNotifier::activated, this,
            [this, connection] { receive(connection); });
    connect(connection->writable, &QSocketNotifier::activated, this,
            [this, connection] { sendReplies(connection); });
  }
}

// One small read a turn: a client that keeps the socket full cannot hold up the event
// loop, and so the window and the other clients; the notifier calls again for the rest.
void ControlServer::receive(Connection* connection) {
  char chunk[4096];
  ssize_t got;
  do {
    got = ::recv(connection->fd, chunk, sizeof chunk, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (got < 0) return drop(connection);
  if (got == 0) {
    // Hung up its side: whatever whole requests came before are still answered.
    connection->readable->setEnabled(false);
    connection->finishing = true;
    sendReplies(connection);
    return;
  }
  connection->received.append(chunk, got);
  answerRequests(connection);
}

void ControlServer::answerRequests(Connection* connection) {
  QByteArray& received = connection->received;
  for (;;) {
    const qsizetype end = received.indexOf('\n');
    if (end < 0 && received.size() <= remote::kMaxRequestBytes) break;
    if (end < 0 || end > remote::kMaxRequestBytes) {
      // Nothing more is read from a client that sends a line this long.
      connection->unsent += remote::toLine(remote::errorReply(
          remote::kTooLarge,
          QString("a request line is over the limit of %1 bytes").arg(remote::kMaxRequestBytes)));
      received.clear();
      connection->readable->setEnabled(false);
      connection->finishing = true;
      break;
    }
    const QByteArray line = received.left(end + 1);
    received.remove(0, end + 1);
    if (line.trimmed().isEmpty()) continue;
    QJsonObject reply;
    if (const auto request = remote::parseRequest(line, &reply)) {
      reply = handler->handle(*request, RequestHandler::Surface::ControlSocket);
    }
    connection->unsent += remote::toLine(reply);
  }
  sendReplies(connection);
}

void ControlServer::sendReplies(Connection* connection) {
  QByteArray& unsent = connection->unsent;
  qsizetype sent = 0;
  while (sent < unsent.size()) {
    const ssize_t wrote = ::send(connection->fd, unsent.constData() + sent,
                                 static_cast<size_t>(unsent.size() - sent), MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += wrote;
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return drop(connection);
    }
  }
  unsent.remove(0, sent);
  if (unsent.size() > kMaxUnsentBytes || (unsent.isEmpty() && connection->finishing)) {
    return drop(connection);
  }
  connection->writable->setEnabled(!unsent.isEmpty());
}

void ControlServer::drop(Connection* connection) {
  std::erase_if(connections, [connection](const auto& each) { return each.get() == connection; });
}
