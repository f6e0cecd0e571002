#include "board/PushToTalk.h"

#include <QTimer>
#include <array>
#include <utility>

#include "board/Board.h"
#include "editor/KeyNames.h"

namespace {

// The keys past F12 by name and position (KeyCodes.h): no layout types with them, and
// F1-F12 held with Ctrl+Alt (the system-wide hotkeys' default) switch the console.
constexpr std::array<std::pair<const char*, std::uint16_t>, 8> kFunctionKeys = {{
    {"F13", 105},
    {"F14", 107},
    {"F15", 113},
    {"F16", 106},
    {"F17", 64},
    {"F18", 79},
    {"F19", 80},
    {"F20", 90},
}};

class TimerDelay final : public PushToTalk::Delay {
 public:
  TimerDelay() { timer.setSingleShot(true); }
  void start(int ms, std::function<void()> elapsed) override {
    timer.disconnect();
    QObject::connect(&timer, &QTimer::timeout, std::move(elapsed));
    timer.start(ms);
  }
  void cancel() override { timer.stop(); }

 private:
  QTimer timer;
};

}  // namespace

PushToTalk::PushToTalk(Board& board, std::unique_ptr<KeySender> sender,
                       std::unique_ptr<Delay> delay)
    : board(board),
      sender(std::move(sender)),
      delay(delay ? std::move(delay) : std::make_unique<TimerDelay>()) {
  connect(&board, &Board::playbackStarted, this, [this] { follow(true); });
  connect(&board, &Board::playingChanged, this, [this] { follow(true); });
  // A sound that ended leaves its tail; one stopped (or failed) is cut: so is the key.
  connect(&board, &Board::playbackStopped, this,
          [this](const QString& why) { follow(why == QLatin1String("finished")); });
}

PushToTalk::~PushToTalk() { releaseNow(); }

std::uint16_t PushToTalk::keyPositionForName(const QString& name) {
  const std::uint16_t position = keyCodeForKeyName(name.toStdString());
  if (position != kNoKeyCode) return position;
  for (const auto& [keyName, keyPosition] : kFunctionKeys) {
    if (name == QLatin1String(keyName)) return keyPosition;
  }
  return kNoKeyCode;
}

QString PushToTalk::keyNameForPosition(std::uint16_t position) {
  const std::string name = keyNameForVirtualKeyCode(position);
  if (!name.empty()) return QString::fromStdString(name);
  for (const auto& [keyName, keyPosition] : kFunctionKeys) {
    if (position == keyPosition) return QLatin1String(keyName);
  }
  return QString();
}

void PushToTalk::setKey(std::uint16_t key) {
  if (key == position) return;
  releaseNow();
  position = key;
  follow(false);
}

void PushToTalk::setActive(bool on) {
  if (on == active) return;
  active = on;
  if (!on) releaseNow();
  follow(false);
}

void PushToTalk::follow(bool tail) {
  if (active && position != kNoKeyCode) sender->prepare();
  const bool wanted = active && position != kNoKeyCode && !board.playingSounds().empty();
  if (wanted) {
    if (releasePending) {
      delay->cancel();
      releasePending = false;
    }
    sender->press(position);
    return;
  }
  if (!sender->isHolding()) return;
  if (!tail) {
    releaseNow();
    return;
  }
  if (releasePending) return;  // the first quiet moment counts
  releasePending = true;
  delay->start(kReleaseDelayMs, [this] {
    releasePending = false;
    sender->release();
  });
}

void PushToTalk::releaseNow() {
  if (releasePending) {
    delay->cancel();
    releasePending = false;
  }
  sender->release();
}
