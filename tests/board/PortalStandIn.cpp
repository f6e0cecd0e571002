// A stand-in for the desktop's GlobalShortcuts and RemoteDesktop portals, for tests: it
// owns the portal's name on the (private) session bus it is started on and answers
// CreateSession and BindShortcuts, and CreateSession, SelectDevices, Start and
// NotifyKeyboardKeycode, as the published interfaces say, through Response signals on
// request objects. A test drives it over its own interface "app.cueboard.PortalStandIn":
// Activate(id) sends Activated for the last bound session, Bindings() lists what was
// bound there as "id=trigger", Sessions() counts the shortcut sessions created,
// RemoteSessions() the remote desktop sessions, and Keys() lists the keys sent to a
// started remote desktop session with a keyboard, "+code" down and "-code" up.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTimer>
#include <cstdio>

namespace {

// Each call to the portal path, or to any path under it, goes to one StandIn object, which matches
// the call's interface and member in turn and leaves any other message unhandled. Its state
// carries from call to call. A key is noted only after a remote CreateSession, then SelectDevices
// with the keyboard bit, then Start, all on the path the newest CreateSession made; each new
// remote CreateSession clears the keyboard and start flags. Every request is answered with a reply
// holding the request path, followed by a Response signal on that path.
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortal = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRemote = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

// One shortcut as BindShortcuts carries it: its id and its property map, marshalled as a structure
// of string and string-to-variant map.
struct Shortcut {
  QString id;
  QVariantMap properties;
};

// The two stream operators must read and write the fields in the same order; qdbus_cast and
// QVariant::fromValue on QList<Shortcut> go through them.
QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

}  // namespace

// Needed so a Shortcut list can sit in a QVariant and be registered with qDBusRegisterMetaType in
// main.
Q_DECLARE_METATYPE(Shortcut)

namespace {

class StandIn : public QDBusVirtualObject {
 public:
  // No introspection data is given, so calls reach handleMessage by path, interface and member
  // alone.
  QString introspect(const QString&) const override { return QString(); }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QDBusConnection bus(connection);
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    // A unique bus name such as ":1.42" loses its colon and has its dots replaced, giving "1_42",
    // the form used in the session and request paths below.
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));

    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
        member == "Get" &&
        (args.value(0).toString() == kPortal || args.value(0).toString() == kRemote) &&
        args.value(1).toString() == "version") {
      // The version goes back wrapped in a QDBusVariant, so the reply is a variant as a property
      // Get returns; both portals claim version 1.
      bus.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
      return true;
    }
    if (message.interface() == kPortal && member == "CreateSession") {
      const QVariantMap options = qdbus_cast<QVariantMap>(args.value(0));
      const QString session =
          kPath + "/session/" + sender + "/" + options.value("session_handle_token").toString();
      ++sessions;
      respond(bus, message, sender, options.value("handle_token").toString(),
              {{"session_handle", session}});
      return true;
    }
    if (message.interface() == kPortal && member == "BindShortcuts") {
      // The arguments are the session path, the shortcut list, a parent window that is ignored,
      // and the options. Bindings from earlier calls are dropped, so Bindings() shows only the
      // last call.
      boundSession = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
      const QList<Shortcut> shortcuts = qdbus_cast<QList<Shortcut>>(args.value(1));
      const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
      bindings.clear();
      for (const auto& shortcut : shortcuts)
        bindings << shortcut.id + "=" + shortcut.properties.value("preferred_trigger").toString();
      respond(bus, message, sender, options.value("handle_token").toString(),
              {{"shortcuts", QVariant::fromValue(shortcuts)}});
      return true;
    }
    if (message.interface() == kRemote && member == "CreateSession") {
      const QVariantMap options = qdbus_cast<QVariantMap>(args.value(0));
      // Only this newest path is accepted by SelectDevices, Start and NotifyKeyboardKeycode; older
      // sessions stop working.
      remoteSession =
          kPath + "/session/" + sender + "/" + options.value("session_handle_token").toString();
      ++remoteSessions;
      keyboard = started = false;
      respond(bus, message, sender, options.value("handle_token").toString(),
              {{"session_handle", remoteSession}});
      return true;
    }
    if (message.interface() == kRemote && member == "SelectDevices") {
      const QVariantMap options = qdbus_cast<QVariantMap>(args.value(1));
      // Bit 1 of "types" is the keyboard: types 3 selects it and types 2 does not. A call on any
      // other session path also clears it.
      keyboard = qdbus_cast<QDBusObjectPath>(args.value(0)).path() == remoteSession &&
                 (options.value("types").toUInt() & 1);
      respond(bus, message, sender, options.value("handle_token").toString(), {});
      return true;
    }
    if (message.interface() == kRemote && member == "Start") {
      const QVariantMap options = qdbus_cast<QVariantMap>(args.value(2));
      // A Start on any other path clears started, so keys are refused afterwards.
      started = qdbus_cast<QDBusObjectPath>(args.value(0)).path() == remoteSession;
      respond(bus, message, sender, options.value("handle_token").toString(),
              {{"devices", uint(keyboard ? 1 : 0)}});
      return true;
    }
    if (message.interface() == kRemote && member == "NotifyKeyboardKeycode") {
      // Sent to a session that was not started with a keyboard, a key is refused.
      if (!started || !keyboard || qdbus_cast<QDBusObjectPath>(args.value(0)).path() != remoteSession) {
        bus.send(message.createErrorReply(QDBusError::AccessDenied, "no keyboard started"));
        return true;
      }
      // The arguments are the session, the options, the keycode and the state. A nonzero state
      // counts as a press, so keycode 183 with state 1 is noted as "+183" and with state 0 as
      // "-183".
      keys << QStringLiteral("%1%2").arg(args.value(3).toUInt() ? '+' : '-').arg(args.value(2).toInt());
      bus.send(message.createReply());
      return true;
    }
    if (message.interface() == QLatin1String("app.cueboard.PortalStandIn") && member == "Keys") {
      bus.send(message.createReply(keys));
      return true;
    }
    if (message.interface() == QLatin1String("app.cueboard.PortalStandIn") &&
        member == "RemoteSessions") {
      bus.send(message.createReply(remoteSessions));
      return true;
    }
    if (message.interface() == QLatin1String("app.cueboard.PortalStandIn") &&
        member == "Activate") {
      QDBusMessage activated = QDBusMessage::createSignal(kPath, kPortal, "Activated");
      // Activated carries the session from the last BindShortcuts, the id the test asked for, a
      // timestamp of 0 and empty options.
      activated << QVariant::fromValue(QDBusObjectPath(boundSession)) << args.value(0).toString()
                << qulonglong(0) << QVariantMap();
      bus.send(activated);
      bus.send(message.createReply());
      return true;
    }
    if (message.interface() == QLatin1String("app.cueboard.PortalStandIn") &&
        member == "Bindings") {
      bus.send(message.createReply(bindings));
      return true;
    }
    if (message.interface() == QLatin1String("app.cueboard.PortalStandIn") &&
        member == "Sessions") {
      bus.send(message.createReply(sessions));
      return true;
    }
    return false;
  }

 private:
  // Replies with the request's path, then answers on it, as the portal does.
  static void respond(QDBusConnection& bus, const QDBusMessage& message, const QString& sender,
                      const QString& token, const QVariantMap& results) {
    // Both the request path and the session path come from the caller's handle_token, which is
    // used as it stands.
    const QString request = kPath + "/request/" + sender + "/" + token;
    bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusMessage response =
        QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
    // Response code 0 means success in the Request interface; results holds what each method hands
    // back.
    response << uint(0) << results;
    bus.send(response);
  }

  // The session given to the last BindShortcuts, which Activate signals on.
  QString boundSession;
  QStringList bindings;
  // Counts shortcut CreateSession calls; remoteSessions counts remote desktop ones separately.
  int sessions = 0;
  QString remoteSession;
  // keyboard and started must both be true before NotifyKeyboardKeycode notes a key.
  bool keyboard = false;
  bool started = false;
  int remoteSessions = 0;
  QStringList keys;
};

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  qDBusRegisterMetaType<Shortcut>();
  qDBusRegisterMetaType<QList<Shortcut>>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  StandIn standIn;
  // SubPath lets request and session paths under kPath reach the object. The name is taken only
  // after the object is in place, so a test that waits for the name finds calls answered.
  if (!bus.registerVirtualObject(kPath, &standIn, QDBusConnection::SubPath) ||
      !bus.registerService("org.freedesktop.portal.Desktop")) {
    std::fprintf(stderr, "PortalStandIn: cannot take the portal's name\n");
    return 1;
  }
  return app.exec();
}
