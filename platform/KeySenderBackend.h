// The ways KeySender reaches the desktop: one backend per desktop service. Private to
// KeySender. Keys are named by their evdev code (linux/input-event-codes.h).
//
// Thread-safety: main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "platform/KeySender.h"

class KeySender::Backend {
 public:
  virtual ~Backend() = default;
  // Gets ready to send keys (the portal asks the desktop); nothing when always ready.
  virtual void prepare() {}
  // The key goes down (true) or up (false); false when it could not be sent.
  virtual bool send(std::uint32_t evdevCode, bool down) = 0;
};

// XTEST on Qt's own X connection; nullptr (and why) when the program is not on X11 or
// the server or libXtst lacks XTEST.
std::unique_ptr<KeySender::Backend> makeX11KeySender(QString* why);
// The RemoteDesktop portal on the session bus; nullptr when the bus has none.
std::unique_ptr<KeySender::Backend> makePortalKeySender();
