#pragma once
// VoiceKeys: the two key fields of the voice row, shown with it while the virtual
// microphone is on. "播放时按住按键" ("pushToTalkKey") is the key held down for the
// program that has the focus while a sound plays (see PushToTalk), "麦克风静音热键"
// ("micMuteHotkey") the hotkey that switches "麦克风静音" (Board::setMicMuted). Each
// is set by clicking into its field and pressing the key, as in the editor's hotkey
// field, and cleared with its "清除" button; both are stored at once.
//
// The mute hotkey works as the sounds' hotkeys do: on the focused board its key alone,
// in other programs with the modifiers of "全局热键" while that is on
// (GlobalHotkeys holds it with the sounds' keys). It works whatever the hotkey mode, and
// before a sound's key: a key a sound of the category shown already has is taken only
// after the host agrees, and from then on it switches the mute instead of playing that
// sound. The push-to-talk key is held only while the virtual microphone is on; where no
// key can be sent, its field is disabled and its tooltip says why.
//
// A stored key that is no key is used as none, kept in the file and said in the banner.
//
// Ownership: owned by the board (ViewController); the controls belong to its window.
// Thread-safety: main thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class PushToTalk;
class QLabel;
class QPushButton;
class TFHotkey;
class ViewController;

// The controls of the voice keys' row.
struct VoiceKeyControls {
  TFHotkey* tfPushToTalkKey;
  QPushButton* btnClearPushToTalkKey;
  TFHotkey* tfMicMuteHotkey;
  QPushButton* btnClearMicMuteHotkey;
};

class VoiceKeys : public QObject {
  Q_OBJECT

 public:
  VoiceKeys(ViewController& board, const VoiceKeyControls& controls);
  ~VoiceKeys() override;

  // Start-up: reads both keys from the settings.
  void initVoiceKeys();

  // The controls' actions.
  void btnClearPushToTalkKey_Click(QPushButton* sender);
  void btnClearMicMuteHotkey_Click(QPushButton* sender);
  // A key let go in a field: it becomes that field's key when it can be one.
  void pushToTalkKeyCaptured(int qtKey, std::uint16_t position);
  void micMuteHotkeyCaptured(int qtKey, std::uint16_t position);

  // The virtual microphone went on or off: the push-to-talk key is held only while on.
  void setMicrophoneOn(bool on);

  // The mute hotkey's key name ("M", "Num 5"), "" when none is set.
  QString micMuteHotkey() const { return muteKey; }
  // Whether a key field has the focus: its keys are for it, not the board's hotkeys.
  bool isCapturing() const;
  // The lines the banner carries about the stored keys.
  QStringList faultLines() const;
  // Made the first time the key may be held (it asks the desktop then); nullptr before.
  PushToTalk* pushToTalk() const { return talk.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void readSettings();
  // Makes PushToTalk (and its key sender) when it is first needed.
  void preparePushToTalk();
  void showPushToTalkField();
  void setMuteKey(const QString& name);
  // The title of the shown category's sound whose hotkey label shows `name`, if any.
  QString soundWithHotkey(const QString& name) const;
  void refuse(TFHotkey* field, int qtKey, const QString& allowed);
  void setFault(QString& which, const QString& line);

  ViewController& board;
  VoiceKeyControls controls;
  std::unique_ptr<PushToTalk> talk;
  QString talkKeyName;  // "" for none
  QString muteKey;      // "" for none
  bool microphoneOn = false;
  QString talkFault;  // a stored push-to-talk key that is no key
  QString muteFault;  // a stored mute hotkey that is no key
};
