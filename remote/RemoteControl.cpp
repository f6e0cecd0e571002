/*
 * Keeps the API's server in step with the settings. apply() reads the enabled flag and the port,
 * makes a token when one is missing, and replaces the server through the maker; the maker is
 * loaded from the module when none was handed in. While a server exists, the handler's events are
 * broadcast through it, and its requests reach the handler as network requests. The reason a start
 * failed is kept in why until the next apply().
 */
#include "remote/RemoteControl.h"

#include <sys/stat.h>

#include <QFile>
#include <QRandomGenerator>

#include "platform/UserDefaults.h"
#include "remote/RequestHandler.h"

namespace {

// These key strings must match the dialog's own copies, because the dialog writes remotePort and
// remoteLan directly and then calls apply().
const std::string kEnabledKey = "remoteControl";
const std::string kPortKey = "remotePort";
const std::string kTokenKey = "remoteToken";

// The settings file holds the token: only the user may read it.
void makeSettingsPrivate() {
  const std::string path = UserDefaults::standardUserDefaults().filePath();
  ::chmod(path.c_str(), 0600);
}

}  // namespace

RemoteControl::RemoteControl(RequestHandler& handler, RemoteServerMaker make, QObject* parent)
    : QObject(parent), handler(handler), make(make) {
  // Events emitted while nothing listens are dropped.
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
  // Values outside 1..65535 fall back to the default, so both 0 and 70000 give 17380.
  const long stored = UserDefaults::standardUserDefaults().integerForKey(kPortKey);
  return stored > 0 && stored <= 65535 ? static_cast<quint16>(stored) : kDefaultPort;
}

QString RemoteControl::token() const {
  return QString::fromStdString(
      UserDefaults::standardUserDefaults().stringForKey(kTokenKey).value_or(""));
}

QString RemoteControl::url() const { return QString("http://127.0.0.1:%1").arg(port()); }

QString RemoteControl::ensureToken() {
  QString current = token();
  // A missing or short token is replaced by four random 32-bit words, each written as 8
  // zero-padded hex digits, which makes 32 characters; for example, 0x1a2b becomes 00001a2b.
  if (current.size() < 32) {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    current.clear();
    for (quint32 word : words) current += QString("%1").arg(word, 8, 16, QChar('0'));
    UserDefaults::standardUserDefaults().setObjectForKey(current, kTokenKey);
  }
  // This runs on every call, even when the stored token is kept.
  makeSettingsPrivate();
  return current;
}

void RemoteControl::apply() {
  const bool on = isEnabled();
  const QString wanted = on ? ensureToken() : QString();
  const bool listening = server != nullptr;
  // Already listening as asked: nothing to do.
  if (on && listening && server->port() == port() && why.isEmpty()) return;
  // The old server is destroyed before the new one starts, so a restart on the same port does not
  // find that port still held by it.
  server.reset();
  why.clear();
  if (on) {
    // A maker that loads is kept for later calls; if loading fails, why holds the reason and
    // nothing listens.
    if (make == nullptr) make = loadRemoteServerMaker(&why);
    if (make != nullptr) {
      RemoteBoard board{[this](const QJsonObject& request) {
                          return handler.handle(request, RequestHandler::Surface::Network);
                        },
                        [this] { return handler.snapshot(); }};
      std::unique_ptr<RemoteServer> api(make(std::move(board), wanted.toUtf8()));
      QString problemText;
      if (api->start(port(), &problemText)) {
        server = std::move(api);
      } else {
        why = problemText;
      }
    }
  }
  // Turning the API off when it was already off emits nothing.
  if (on || listening) emit stateChanged();
}
