#pragma once
// What the library tests share: reading and writing whole files, the host's files as a
// comparable list, making a file or folder unwritable, and the item of a button's
// right-click menu.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QStringList>

#include "board/ViewController.h"
#include "board/commands/ContextMenus.h"

inline QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline bool writeAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every file below `root` with its content: what the host has there.
inline QStringList snapshot(const QString& root) {
  QStringList entries;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    entries << QDir(root).relativeFilePath(path) + "=" + QString::number(qHash(readAll(path)), 16);
  }
  entries.sort();
  return entries;
}

// Makes a file or folder refuse to be written. An ordinary user is refused by its mode;
// root ignores modes, so for root the file system's immutable attribute does it. False
// when neither works here.
inline bool setUnwritable(const QString& path, bool unwritable) {
  const QByteArray local = QFile::encodeName(path);
  struct stat info {};
  if (::stat(local.constData(), &info) != 0) return false;
  if (::geteuid() != 0) {
    const mode_t mode =
        S_ISDIR(info.st_mode) ? (unwritable ? 0555 : 0755) : (unwritable ? 0444 : 0644);
    return ::chmod(local.constData(), mode) == 0;
  }
  const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = unwritable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// The item titled `title` in the right-click menu of the button tagged `tag`; nullptr
// when there is none.
inline QAction* menuItem(const ViewController& board, int tag, const char* title) {
  auto* owner = board.viewWithTag<QPushButton>(tag);
  QMenu* menu = owner ? contextMenuOf(owner) : nullptr;
  if (!menu) return nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == QString::fromUtf8(title)) return action;
  }
  return nullptr;
}
