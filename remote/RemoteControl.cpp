#include "remote/RemoteControl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "platform/UserDefaults.h"
#include "remote/RequestHandler.h"

namespace {

const std::string kEnabledKey = "remoteControl";
const std::string kPortKey = "remotePort";
const std::string kTokenKey = "remoteToken";
const std::string kLanKey = "remoteLan";

// The settings file is to hold the token: before it does, its folder (the program's
// own) is made the user's alone and the file readable by the user only, so that no
// other user can open it, nor the temporary file the settings are saved through,
// at any moment. A new folder or file is made so from the start, never widened first.
void makeSettingsPrivate() {
  const QString file = QString::fromStdString(UserDefaults::standardUserDefaults().filePath());
  const QString folder = QFileInfo(file).absolutePath();
  QDir().mkpath(QFileInfo(folder).absolutePath());
  const QByteArray folderPath = QFile::encodeName(folder);
  ::mkdir(folderPath.constData(), 0700);
  ::chmod(folderPath.constData(), 0700);
  const QByteArray filePath = QFile::encodeName(file);
  const int made =
      ::open(filePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (made >= 0) {
    ::close(made);
    return;
  }
  ::chmod(filePath.constData(), 0600);
}

// While it lives, files are made readable by the user only (the settings' temporary
// file among them).
class PrivateFiles {
 public:
  PrivateFiles() : before(::umask(077)) {}
  ~PrivateFiles() { ::umask(before); }
  PrivateFiles(const PrivateFiles&) = delete;
  PrivateFiles& operator=(const PrivateFiles&) = delete;

 private:
  const mode_t before;
};

void storeToken(const QString& token) {
  makeSettingsPrivate();
  const PrivateFiles guard;
  UserDefaults::standardUserDefaults().setObjectForKey(token, kTokenKey);
}

QString newToken() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  QString token;
  for (quint32 word : words) token += QString("%1").arg(word, 8, 16, QChar('0'));
  return token;
}

}  // namespace

RemoteControl::RemoteControl(RequestHandler& handler, RemoteServerMaker make, QObject* parent)
    : QObject(parent), handler(handler), make(make) {
  connect(&handler, &RequestHandler::event, this, [this](const QJsonObject& message) {
    if (server != nullptr) server->broadcast(message);
  });
}

RemoteControl::~RemoteControl() = default;

bool RemoteControl::isEnabled() const {
  return UserDefaults::standardUserDefaults().integerForKey(kEnabledKey) == 1;
}

void RemoteControl::setEnabled(bool on) {
  if (on) ensureToken();
  UserDefaults::standardUserDefaults().setIntegerForKey(on ? 1 : 0, kEnabledKey);
  apply();
}

quint16 RemoteControl::port() const {
  const long stored = UserDefaults::standardUserDefaults().integerForKey(kPortKey);
  return stored > 0 && stored <= 65535 ? static_cast<quint16>(stored) : kDefaultPort;
}

QString RemoteControl::token() const {
  return QString::fromStdString(
      UserDefaults::standardUserDefaults().stringForKey(kTokenKey).value_or(""));
}

QString RemoteControl::url() const { return QString("http://127.0.0.1:%1").arg(port()); }

bool RemoteControl::lanAllowed() const {
  return UserDefaults::standardUserDefaults().integerForKey(kLanKey) == 1;
}

void RemoteControl::setLanAllowed(bool on) {
  UserDefaults::standardUserDefaults().setIntegerForKey(on ? 1 : 0, kLanKey);
  apply();
}

QStringList RemoteControl::addresses() const {
  return server != nullptr ? server->addresses() : QStringList();
}

QStringList RemoteControl::localNetworkAddresses() {
  QStringList found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 ||
        (entry->ifa_flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      const unsigned char first = address->sin6_addr.s6_addr[0];
      // Global (2000::/3) or unique-local (fc00::/7); never link-local, which needs
      // a zone and changes with the link.
      const bool global = (first & 0xe0) == 0x20;
      const bool uniqueLocal = (first & 0xfe) == 0xfc;
      if (!global && !uniqueLocal) continue;
      ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    const QString address = QString::fromLatin1(text);
    if (!address.isEmpty() && !found.contains(address)) found << address;
  }
  ::freeifaddrs(list);
  return found;
}

QStringList RemoteControl::wantedAddresses() const {
  QStringList wanted{"127.0.0.1"};
  if (lanAllowed()) wanted += localNetworkAddresses();
  return wanted;
}

QString RemoteControl::ensureToken() {
  QString current = token();
  if (current.size() < 32) {
    current = newToken();
    storeToken(current);
  } else {
    makeSettingsPrivate();
  }
  return current;
}

void RemoteControl::renewToken() {
  const QString fresh = newToken();
  storeToken(fresh);
  if (server != nullptr) server->setToken(fresh.toUtf8());
  emit stateChanged();
}

void RemoteControl::apply() {
  const bool on = isEnabled();
  const QString wanted = on ? ensureToken() : QString();
  const bool listening = server != nullptr;
  // Already listening as asked: nothing to do.
  const QStringList addresses = on ? wantedAddresses() : QStringList();
  if (on && listening && server->port() == port() && server->addresses() == addresses &&
      why.isEmpty()) {
    return;
  }
  server.reset();
  why.clear();
  if (on) {
    if (make == nullptr) make = loadRemoteServerMaker(&why);
    if (make != nullptr) {
      RemoteBoard board{[this](const QJsonObject& request) {
                          return handler.handle(request, RequestHandler::Surface::Network);
                        },
                        [this] { return handler.snapshot(); }};
      std::unique_ptr<RemoteServer> api(make(std::move(board), wanted.toUtf8()));
      QString problemText;
      if (api->start(addresses, port(), &problemText)) {
        server = std::move(api);
      } else {
        why = problemText;
      }
    }
  }
  if (on || listening) emit stateChanged();
}
