/*
 * Finds where the board's lock file and control socket live, and checks whether any process holds
 * the lock, without taking it. folderPath chooses the folder from the environment. socketPath and
 * lockPath put fixed file names in that folder. socketAddress builds the socket's sockaddr_un from
 * socketPath.
 */
#include "remote/ControlPaths.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cstring>

QString ControlPaths::folderPath() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  // Only an absolute value counts; an empty or relative XDG_RUNTIME_DIR falls through to the cache
  // folders.
  if (runtime.startsWith('/')) return QFile::decodeName(runtime) + "/cueboard";
  // Not the shared temporary folder, where another user could make the folder first:
  // the user's own cache folder, which nobody else can write in.
  const QByteArray cache = qgetenv("XDG_CACHE_HOME");
  if (cache.startsWith('/')) return QFile::decodeName(cache) + "/cueboard/run";
  return QDir::homePath() + "/.cache/cueboard/run";
}

QString ControlPaths::socketPath() { return folderPath() + "/control.sock"; }

QString ControlPaths::lockPath() { return folderPath() + "/control.lock"; }

bool ControlPaths::boardIsRunning() {
  const int fd =
      ::open(QFile::encodeName(lockPath()).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  // l_start and l_len are zero, which covers the whole file; the kernel writes F_UNLCK back only
  // when no other open file holds a conflicting lock.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

bool ControlPaths::socketAddress(sockaddr_un* address, QString* why) {
  const QString path = socketPath();
  const QByteArray native = QFile::encodeName(path);
  *address = {};
  address->sun_family = AF_UNIX;
  // The byte after the path must stay zero to end the string, so a path exactly as long as
  // sun_path is refused too.
  if (native.size() >= static_cast<qsizetype>(sizeof address->sun_path)) {
    *why = "the control socket's path is too long: " + path;
    return false;
  }
  std::memcpy(address->sun_path, native.constData(), static_cast<size_t>(native.size()));
  return true;
}
