#include "platform/KeySender.h"

#include <QGuiApplication>

#include "platform/KeyCodes.h"
#include "platform/KeySenderBackend.h"

KeySender::KeySender(QObject* parent) : QObject(parent) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 && x11->display()) {
    QString why;
    backend = makeX11KeySender(&why);
    if (!backend) reason = QStringLiteral("无法在 X11 上按住按键：") + why;
    return;
  }
  backend = makePortalKeySender();
  if (!backend) reason = noKeySenderReason();
}

KeySender::~KeySender() { release(); }

QString KeySender::noKeySenderReason() {
  return QStringLiteral("按住按键需要 X11（XTest）或桌面的 RemoteDesktop 门户，这里都没有");
}

bool KeySender::isAvailable() const { return backend != nullptr; }

QString KeySender::unavailableReason() const { return reason; }

void KeySender::prepare() {
  if (backend) backend->prepare();
}

bool KeySender::press(std::uint16_t position) {
  const std::uint32_t evdev = evdevCodeForKeyCode(position);
  if (!backend || evdev == 0) return false;
  if (held == evdev) return true;
  release();
  if (!backend->send(evdev, true)) return false;
  held = evdev;
  return true;
}

void KeySender::release() {
  if (held == 0) return;
  if (backend) backend->send(held, false);
  held = 0;
}
