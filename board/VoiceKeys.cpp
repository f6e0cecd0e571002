/*
 * Keeps the push-to-talk key and the microphone mute hotkey in step across the stored settings,
 * the two read-only key fields and the PushToTalk helper. The fields only capture: the event
 * filter swallows their key presses and takes a key on release, then pushToTalkKeyCaptured or
 * micMuteHotkeyCaptured check it, store it at once and show it. A stored name that is no key stays
 * in the settings, is used as none and is reported through setFault, which has the board show its
 * state again. PushToTalk is made only when the virtual microphone first goes on, and the
 * push-to-talk field is disabled while its key sender cannot send keys.
 */
#include "board/VoiceKeys.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QToolTip>

#include "board/GlobalHotkeys.h"
#include "board/PushToTalk.h"
#include "board/ViewController.h"
#include "editor/KeyNames.h"
#include "editor/MB.h"
#include "editor/TFHotkey.h"
#include "library/Caches.h"
#include "platform/Console.h"
#include "platform/KeyCodes.h"
#include "platform/KeySender.h"
#include "platform/UserDefaults.h"

namespace {

constexpr const char* kPushToTalkKey = "pushToTalkKey";
constexpr const char* kMicMuteHotkey = "micMuteHotkey";
constexpr int kButtonCount = 40;
const QString kPushToTalkTip = QStringLiteral(
    "音效播放时替有焦点的程序按住这个键（语音聊天的按键说话键），"
    "安静 200 毫秒后松开。点击后按下要用的键");
const QString kMicMuteTip = QStringLiteral(
    "切换“麦克风静音”的热键：在本窗口直接按，勾选“全局热键”时在其他程序里加上所选修饰键。"
    "点击后按下要用的键");

// A missing setting reads as "", and the text is trimmed, so absent, empty and blank values all
// mean no key.
QString storedText(const char* key) {
  return QString::fromStdString(UserDefaults::standardUserDefaults().stringForKey(key).value_or(""))
      .trimmed();
}

// Keys that only modify others, CapsLock included; letting one of these go sets nothing, so
// pressing Ctrl alone is not taken as a key.
bool isModifier(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Read-only with click focus, the fields get the focus only when clicked and never take typed
// text; the event filter on each does the capturing. The clear buttons' lambdas use the member
// copy of the controls, because the constructor's reference argument need not outlive the
// constructor.
VoiceKeys::VoiceKeys(ViewController& board, const VoiceKeyControls& controls)
    : board(board), controls(controls) {
  for (TFHotkey* field : {controls.tfPushToTalkKey, controls.tfMicMuteHotkey}) {
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::ClickFocus);
    field->setPlaceholderText(QStringLiteral("无"));
    field->installEventFilter(this);
  }
  controls.tfMicMuteHotkey->setToolTip(kMicMuteTip);
  controls.tfPushToTalkKey->setToolTip(kPushToTalkTip);
  connect(controls.btnClearPushToTalkKey, &QPushButton::clicked, this,
          [this] { btnClearPushToTalkKey_Click(this->controls.btnClearPushToTalkKey); });
  connect(controls.btnClearMicMuteHotkey, &QPushButton::clicked, this,
          [this] { btnClearMicMuteHotkey_Click(this->controls.btnClearMicMuteHotkey); });
}

VoiceKeys::~VoiceKeys() = default;

void VoiceKeys::initVoiceKeys() { readSettings(); }

// Each key is cleared first, so a stored name that fails its check leaves no key in use. The
// push-to-talk key is checked against PushToTalk's own names and the mute key against the general
// key-name table, so the two accept different sets of keys.
void VoiceKeys::readSettings() {
  const QString talkStored = storedText(kPushToTalkKey);
  talkKeyName.clear();
  if (!talkStored.isEmpty()) {
    if (PushToTalk::keyPositionForName(talkStored) != kNoKeyCode) {
      talkKeyName = talkStored;
    } else {
      // Kept in the file: the host may have meant something by it.
      setFault(talkFault,
               QStringLiteral("播放时按住按键设置无效（%1），不按任何键").arg(talkStored));
    }
  }
  controls.tfPushToTalkKey->setText(talkKeyName);

  const QString muteStored = storedText(kMicMuteHotkey);
  muteKey.clear();
  if (!muteStored.isEmpty()) {
    if (keyCodeForKeyName(muteStored.toStdString()) != kNoKeyCode) {
      muteKey = muteStored;
    } else {
      setFault(muteFault, QStringLiteral("麦克风静音热键设置无效（%1），未使用").arg(muteStored));
    }
  }
  controls.tfMicMuteHotkey->setText(muteKey);
}

// Does nothing when the line is unchanged, so a fault is printed and shown only once; an empty
// line clears the fault without printing.
void VoiceKeys::setFault(QString& which, const QString& line) {
  if (which == line) return;
  which = line;
  if (!line.isEmpty()) consolePrint(line.toStdString());
  board.showAudioDeviceState();
}

QStringList VoiceKeys::faultLines() const {
  QStringList lines;
  for (const QString& line : {talkFault, muteFault}) {
    if (!line.isEmpty()) lines << line;
  }
  return lines;
}

bool VoiceKeys::isCapturing() const {
  return controls.tfPushToTalkKey->hasFocus() || controls.tfMicMuteHotkey->hasFocus();
}

// Only key presses and releases on a TFHotkey are handled, and all other events go to the base
// filter. Every press is eaten so that the field never inserts text; Escape drops the focus, and
// its release is ignored, so the field's key stays as it was.
bool VoiceKeys::eventFilter(QObject* watched, QEvent* event) {
  auto* field = qobject_cast<TFHotkey*>(watched);
  if (!field || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) {
    return QObject::eventFilter(watched, event);
  }
  auto* key = static_cast<QKeyEvent*>(event);
  if (event->type() == QEvent::KeyPress) {
    // Escape leaves the field as it was.
    if (key->key() == Qt::Key_Escape) field->clearFocus();
    return true;
  }
  // A key is taken when it is let go, as in the editor; a modifier alone is no key.
  if (key->isAutoRepeat() || isModifier(key->key()) || key->key() == Qt::Key_Escape) return true;
  // The platform key position is what gets checked and stored; the Qt key is kept only to name the
  // key in a refusal.
  const std::uint16_t position = keyCodeForEvent(*key);
  if (field == controls.tfPushToTalkKey) {
    pushToTalkKeyCaptured(key->key(), position);
  } else {
    micMuteHotkeyCaptured(key->key(), position);
  }
  return true;
}

// The key is named by Qt's native text, or "这个键" when Qt reports none or Key_unknown. The reason
// also becomes the field's tooltip, so it can still be read after the popup below the field hides.
void VoiceKeys::refuse(TFHotkey* field, int qtKey, const QString& allowed) {
  const QString key = qtKey != 0 && qtKey != Qt::Key_unknown
                          ? QKeySequence(qtKey).toString(QKeySequence::NativeText)
                          : QStringLiteral("这个键");
  const QString text = QStringLiteral("“%1”不能用：%2").arg(key, allowed);
  field->setToolTip(text);
  QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), text, field);
}

// Only positions PushToTalk can name are taken. When the helper already exists it gets the new
// position at once; otherwise preparePushToTalk reads talkKeyName when it makes one.
void VoiceKeys::pushToTalkKeyCaptured(int qtKey, std::uint16_t position) {
  const QString name = PushToTalk::keyNameForPosition(position);
  if (name.isEmpty()) {
    refuse(controls.tfPushToTalkKey, qtKey,
           QStringLiteral("按住的按键只能是字母、数字、小键盘数字键或 F13-F20"));
    return;
  }
  UserDefaults::standardUserDefaults().setObjectForKey(name, kPushToTalkKey);
  talkKeyName = name;
  controls.tfPushToTalkKey->setText(name);
  controls.tfPushToTalkKey->clearFocus();
  setFault(talkFault, QString());
  showPushToTalkField();
  if (talk) talk->setKey(PushToTalk::keyPositionForName(name));
}

void VoiceKeys::btnClearPushToTalkKey_Click(QPushButton*) {
  UserDefaults::standardUserDefaults().removeObjectForKey(kPushToTalkKey);
  talkKeyName.clear();
  controls.tfPushToTalkKey->setText(QString());
  setFault(talkFault, QString());
  // kNoKeyCode leaves the helper with no key to hold.
  if (talk) talk->setKey(kNoKeyCode);
}

// The mute hotkey accepts only keys that have a name in the general key table.
void VoiceKeys::micMuteHotkeyCaptured(int qtKey, std::uint16_t position) {
  const QString name = QString::fromStdString(keyNameForVirtualKeyCode(position));
  if (name.isEmpty()) {
    refuse(controls.tfMicMuteHotkey, qtKey, QStringLiteral("热键只能是字母、数字或小键盘数字键"));
    return;
  }
  controls.tfMicMuteHotkey->clearFocus();
  // As the editor does for two buttons with one key: asked first. Taken, the key
  // switches the mute and no longer plays that sound.
  if (name != muteKey) {
    const QString holder = soundWithHotkey(name);
    if (!holder.isEmpty() &&
        !MB::showConfirm(QStringLiteral("热键 %1 已被“%2”使用，仍然用作麦克风静音热键？")
                             .arg(name, holder)
                             .toStdString(),
                         board.window())) {
      return;
    }
  }
  UserDefaults::standardUserDefaults().setObjectForKey(name, kMicMuteHotkey);
  setMuteKey(name);
}

void VoiceKeys::btnClearMicMuteHotkey_Click(QPushButton*) {
  UserDefaults::standardUserDefaults().removeObjectForKey(kMicMuteHotkey);
  setMuteKey(QString());
}

// Puts back the tooltip a refusal may have replaced, clears any stored-key fault, and tells the
// global hotkeys so that they follow the new mute key.
void VoiceKeys::setMuteKey(const QString& name) {
  muteKey = name;
  controls.tfMicMuteHotkey->setText(name);
  controls.tfMicMuteHotkey->setToolTip(kMicMuteTip);
  setFault(muteFault, QString());
  board.globalHotkeys().hotkeyLabelsChanged();
}

// Scans buttons 1 to 40 and returns the first match. Buttons with no entry in dicButtonId are
// skipped, because their key plays nothing. For example, key "M" on the label of untitled button 5
// gives "按钮 5".
QString VoiceKeys::soundWithHotkey(const QString& name) const {
  for (int n = 1; n <= kButtonCount; ++n) {
    // An empty button's key plays nothing.
    if (board.globalHotkeys().keyNameOnLabel(n) != name || !dicButtonId().count(n)) continue;
    const auto title = dicTitle().find(n);
    return title != dicTitle().end() && !title->second.empty()
               ? QString::fromStdString(title->second)
               : QStringLiteral("按钮 %1").arg(n);
  }
  return QString();
}

// Turning the microphone off keeps the helper but makes it inactive. The field is refreshed
// because the helper may just have been made, with a sender that cannot send keys.
void VoiceKeys::setMicrophoneOn(bool on) {
  microphoneOn = on;
  if (on) preparePushToTalk();
  if (talk) talk->setActive(on);
  showPushToTalkField();
}

void VoiceKeys::preparePushToTalk() {
  if (talk) return;
  talk = std::make_unique<PushToTalk>(board.model(), std::make_unique<KeySender>());
  talk->setKey(PushToTalk::keyPositionForName(talkKeyName));
}

// Before the helper exists the field counts as usable, since no sender has been asked yet; talk is
// dereferenced only when usable is false, which requires talk to be non-null.
void VoiceKeys::showPushToTalkField() {
  const bool usable = !talk || talk->keySender().isAvailable();
  controls.tfPushToTalkKey->setEnabled(usable);
  controls.btnClearPushToTalkKey->setEnabled(usable);
  controls.tfPushToTalkKey->setToolTip(usable ? kPushToTalkTip
                                              : talk->keySender().unavailableReason());
}
