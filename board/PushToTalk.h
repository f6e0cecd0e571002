#pragma once
// PushToTalk: holds a key down for the program that has the focus while any sound of
// the board plays, so that a voice chat whose push-to-talk is that key sends the
// sounds ("播放时按住按键", setting "pushToTalkKey"). The key goes down as a sound
// starts and is let go 200 ms after the board is quiet, so that the sound's tail is
// not cut; a sound that starts within those 200 ms keeps it down. It is let go at once
// when the sounds are stopped (or fail), when the key is changed or cleared, when
// holding is switched off (the virtual microphone went off) and when this is
// destroyed, which is part of every way the program ends (closing, quitting, SIGTERM
// and SIGINT, which quit through the event loop).
//
// The keys it holds are the hotkeys' keys (letters, digits of the main row and the
// keypad) and F13-F20, which no keyboard layout types anything with: good choices for a
// voice chat's push-to-talk.
//
// Ownership: owned by the window's voice keys (VoiceKeys); it follows the board model,
// which must outlive it, and owns its KeySender and its release delay.
// Thread-safety: main thread only.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/KeyCodes.h"
#include "platform/KeySender.h"

class Board;
class QTimer;

class PushToTalk : public QObject {
  Q_OBJECT

 public:
  // How long the key stays down after the board is quiet.
  static constexpr int kReleaseDelayMs = 200;

  // The wait before the key is let go. The board's runs on a Qt timer; tests step their own.
  class Delay {
   public:
    virtual ~Delay() = default;
    // Runs `elapsed` once after `ms`, unless cancelled first; a new start replaces the last.
    virtual void start(int ms, std::function<void()> elapsed) = 0;
    virtual void cancel() = 0;
  };

  // `delay` nullptr: a Qt timer's.
  PushToTalk(Board& board, std::unique_ptr<KeySender> sender,
             std::unique_ptr<Delay> delay = nullptr);
  ~PushToTalk() override;

  // The key's position for a stored or captured name ("V", "Num 0", "F13"), kNoKeyCode
  // for a text that names no key this holds.
  static std::uint16_t keyPositionForName(const QString& name);
  // The other way: the name of a position, "" for one without a name here.
  static QString keyNameForPosition(std::uint16_t position);

  // The key to hold, kNoKeyCode for none; a key held before is let go at once.
  void setKey(std::uint16_t position);
  std::uint16_t key() const { return position; }
  // Holds while sounds play (true) or never (false, lets go at once).
  void setActive(bool on);
  bool isActive() const { return active; }

  // Whether the key is down now.
  bool isHolding() const { return sender->isHolding(); }
  // Whether the key waits to be let go (the board is quiet, the 200 ms run).
  bool isReleasePending() const { return releasePending; }
  const KeySender& keySender() const { return *sender; }

 private:
  // Presses while a sound plays; lets go after the delay when `tail`, else at once.
  void follow(bool tail);
  void releaseNow();

  Board& board;
  std::unique_ptr<KeySender> sender;
  std::unique_ptr<Delay> delay;
  std::uint16_t position = kNoKeyCode;
  bool active = false;
  bool releasePending = false;
};
