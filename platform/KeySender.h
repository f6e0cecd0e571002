// KeySender: holds a key down for whatever program has the keyboard focus, as if the
// host held it (a voice chat's push-to-talk key), until told to let it go. The key is
// named by its position (a US ANSI virtual key code, see KeyCodes.h), so the keyboard
// layout never changes which key is held.
//
// Under X11 the key goes through the server's XTEST extension on Qt's own X
// connection (libXtst, loaded when first wanted, so that a machine without X runs the
// board all the same). Elsewhere the desktop's RemoteDesktop portal is asked once for a
// keyboard, over D-Bus; a key wanted down before the desktop has answered goes down
// when it does. With neither, isAvailable() is false and unavailableReason() says why
// in one line.
//
// Ownership: owned by its creator; destroying it lets the key go.
// Thread-safety: main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

class KeySender : public QObject {
  Q_OBJECT

 public:
  // Picks what the desktop offers: X11, then the portal.
  explicit KeySender(QObject* parent = nullptr);
  ~KeySender() override;

  bool isAvailable() const;
  QString unavailableReason() const;

  // Gets ready to send keys, so that the first press is not kept waiting: the portal
  // asks the desktop (once) here. Each press does it too.
  void prepare();
  // Presses the key at `position` and keeps it down; a key held before is let go
  // first. False when the key has no place on a PC keyboard or cannot be sent.
  bool press(std::uint16_t position);
  // Lets the held key go; nothing happens when none is held.
  void release();
  // Whether a key is held down (or wanted down while the portal has not answered).
  bool isHolding() const { return held != 0; }

  // The one-line reason used when neither X11 nor the portal is there.
  static QString noKeySenderReason();

  class Backend;

 private:
  std::unique_ptr<Backend> backend;
  QString reason;
  std::uint32_t held = 0;  // the evdev code of the key held, 0 for none
};
