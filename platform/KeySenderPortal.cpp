// Keys held through the desktop's RemoteDesktop portal (Wayland desktops): one session
// with a keyboard, asked for once, when a key is first to be held (the desktop may ask
// the host to allow it), then each key goes down and up through NotifyKeyboardKeycode. A key
// wanted before the session has started goes down once it has.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QUuid>
#include <QVariantMap>
#include <functional>
#include <map>
#include <optional>

#include "platform/KeySenderBackend.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
constexpr uint kKeyboard = 1;

// Names for request and session objects: letters, digits and "_" only.
QString newToken() {
  return QStringLiteral("cueboard_") + QUuid::createUuid().toString(QUuid::Id128);
}

class PortalKeySender final : public QObject, public KeySender::Backend {
  Q_OBJECT

 public:
  PortalKeySender() : bus(QDBusConnection::sessionBus()) {}

  void prepare() override {
    if (asked) return;
    asked = true;
    call(QStringLiteral("CreateSession"),
         {QVariantMap{{QStringLiteral("session_handle_token"), newToken()}}},
         [this](const QVariantMap& created) {
           session = created.value(QStringLiteral("session_handle")).toString();
           if (session.isEmpty()) return;
           call(QStringLiteral("SelectDevices"),
                {QVariant::fromValue(QDBusObjectPath(session)),
                 QVariantMap{{QStringLiteral("types"), kKeyboard}}},
                [this](const QVariantMap&) {
                  call(QStringLiteral("Start"),
                       {QVariant::fromValue(QDBusObjectPath(session)), QString(), QVariantMap()},
                       [this](const QVariantMap&) {
                         started = true;
                         if (wanted) notify(*wanted, true);
                       });
                });
         });
  }

  ~PortalKeySender() override {
    if (!session.isEmpty()) {
      bus.call(QDBusMessage::createMethodCall(kService, session, kSessionInterface,
                                              QStringLiteral("Close")),
               QDBus::NoBlock);
    }
  }

  bool send(std::uint32_t evdevCode, bool down) override {
    prepare();
    if (!started) {
      // Goes down when the session starts, unless let go before.
      wanted = down ? std::optional<std::uint32_t>(evdevCode) : std::nullopt;
      return true;
    }
    notify(evdevCode, down);
    return true;
  }

 private slots:
  void onResponse(uint response, const QVariantMap& results, const QDBusMessage& message) {
    const QString path = message.path();
    auto waiting = pending.find(path);
    if (waiting == pending.end()) return;
    auto then = std::move(waiting->second);
    pending.erase(waiting);
    bus.disconnect(kService, path, kRequestInterface, QStringLiteral("Response"), this,
                   SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
    // 0 is success; 1 the host declined, 2 another failure: no key is ever sent then.
    if (response == 0) then(results);
  }

 private:
  void notify(std::uint32_t evdevCode, bool down) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                          QStringLiteral("NotifyKeyboardKeycode"));
    message.setArguments({QVariant::fromValue(QDBusObjectPath(session)), QVariantMap(),
                          static_cast<int>(evdevCode), static_cast<uint>(down ? 1 : 0)});
    bus.call(message, QDBus::NoBlock);
  }

  // Runs a portal method that answers through a Request object's Response signal; the
  // request's path follows from our unique name and the token, so the answer is
  // listened for before the call goes out.
  void call(const QString& method, QVariantList arguments,
            std::function<void(const QVariantMap&)> then) {
    const QString token = newToken();
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString requestPath =
        kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    pending[requestPath] = std::move(then);
    bus.connect(kService, requestPath, kRequestInterface, QStringLiteral("Response"), this,
                SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
    QVariantMap options = arguments.last().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.last() = options;
    QDBusMessage request = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    request.setArguments(arguments);
    bus.call(request, QDBus::NoBlock);
  }

  QDBusConnection bus;
  QString session;
  bool asked = false;
  bool started = false;
  std::optional<std::uint32_t> wanted;
  std::map<QString, std::function<void(const QVariantMap&)>> pending;
};

}  // namespace

std::unique_ptr<KeySender::Backend> makePortalKeySender() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return nullptr;
  QDBusMessage probe = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  probe.setArguments({kInterface, QStringLiteral("version")});
  const QDBusMessage answer = bus.call(probe, QDBus::Block, 5000);
  if (answer.type() != QDBusMessage::ReplyMessage) return nullptr;
  return std::make_unique<PortalKeySender>();
}

#include "KeySenderPortal.moc"
