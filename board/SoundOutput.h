#pragma once
// SoundOutput: where the board's sounds go. It runs the row under the board: the
// output device list "输出设备" ("系统默认" first, then the playback devices the audio
// driver reports), the check box "虚拟麦克风", which puts the sounds into a microphone
// of their own ("Cueboard Virtual Mic") for streaming and voice-chat programs, and
// "监听", with which the host hears them too while they go into that microphone. Each
// choice is stored ("outputDevice", "virtualMic", "monitor") and applied at once.
//
// With the microphone on, the row below it mixes the host's voice in: "混入麦克风"
// ("micMix") with the list of microphones beside it ("micSource", a source's name; the
// server's default input when first ticked), "麦克风音量" ("micVolume", 0-150 %) with a
// level bar, "麦克风静音" (for this run only: the voice's way into the microphone, not
// the hardware; the state is the board's, Board::micMuted(), which the remote commands
// set too) and "播放时静音麦克风" ("muteMicWhilePlaying": the voice leaves while any
// sound plays). The row of the voice keys (VoiceKeys) shows and hides with these, told
// through microphoneSwitched(). A chosen microphone that goes away is said in the banner ("麦克风已断开：
// <name>") and comes back by itself when a source of that name returns; a stored value
// that makes no sense is replaced by its default for the run, kept in the file and said.
//
// A stored output that is missing falls back to the default (the choice is kept and
// taken again when the output returns); a virtual microphone that cannot be made
// switches its check box off. Both are printed on standard output and marked in the
// window's title (titleMark()).
//
// The microphone outlives the board ("keepVirtualMic", default 1; 0 takes it away on
// quit): quitting leaves "Cueboard Virtual Mic", still carrying the host's voice, to the
// voice chat that listens to it, and the next start takes it over. Only the loopback to
// the host's own output goes. Unticking "虚拟麦克风" still removes it all.
//
// Ownership: owned by the board (ViewController); the controls belong to the board's
// window. It owns the virtual microphone, which it leaves or switches off when destroyed.
// Thread-safety: main thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <string>

#include "platform/VirtualMicrophone.h"
#include "platform/VoiceLevelMeter.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QSlider;
class QTimer;
class ViewController;

// The row of the host's voice.
struct MicControls {
  QCheckBox* chkMicMix;
  QComboBox* cmbMicSource;
  QSlider* sliderMicVolume;
  QLabel* lblMicVolumeValue;
  QProgressBar* barMicLevel;
  QCheckBox* chkMicMute;
  QCheckBox* chkMuteMicWhilePlaying;
};

class SoundOutput : public QObject {
  Q_OBJECT

 public:
  SoundOutput(ViewController& board, QComboBox* cmbOutputDevice, QCheckBox* chkVirtualMic,
              QCheckBox* chkMonitor, const MicControls& mic);
  ~SoundOutput() override;

  // Start-up: removes microphone modules an earlier run left behind, restores the
  // three controls from the settings and applies them.
  void initSoundOutput();

  // The controls' actions.
  void cmbOutputDevice_Change(QComboBox* sender);
  void chkVirtualMic_Click(QCheckBox* sender);
  void chkMonitor_Click(QCheckBox* sender);
  void chkMicMix_Click(QCheckBox* sender);
  void cmbMicSource_Change(QComboBox* sender);
  void sliderMicVolume_Change(QSlider* sender);
  void chkMicMute_Click(QCheckBox* sender);
  void chkMuteMicWhilePlaying_Click(QCheckBox* sender);

  // Lists the microphones the server has now, keeping the choice.
  void refreshMicSources();
  // Follows the chosen microphone (gone, or back) and moves the level bar; the window's
  // timer calls it while the voice is mixed in.
  void followMicrophone();
  // Whether the voice reaches the virtual microphone at this moment.
  bool voiceIsMixed() const;

  // Lists the outputs the audio driver reports now, keeping the choice.
  void refreshOutputDevices();
  // Follows the audio device: a chosen output that went missing or came back.
  void audioDeviceDidChange();
  // Switches the virtual microphone off and plays on the chosen output again (also
  // when the program quits).
  void switchVirtualMicOff();

  // What the window's title carries about the output, "" when all is as chosen.
  QString titleMark() const { return outputMark + micMark + voiceMark + settingMark; }
  // The same, one line each, for the banner above the board.
  QStringList faultLines() const;
  // The chosen output's name, "" for the system's default.
  std::string chosenOutput() const;
  const VirtualMicrophone& virtualMicrophone() const { return microphone; }

 signals:
  // The virtual microphone went on or off (and the voice rows with it).
  void microphoneSwitched(bool on);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool switchVirtualMicOn(std::string* why);
  // Moves the board's sound to that output (see AudioDevice::useOutput), stopping the
  // sound that plays, unless it plays there already.
  void playOn(const std::string& name, int frequency = 0, const std::string& driver = "");
  // Prints the line and marks the title with it.
  void say(QString& which, const std::string& line);
  void showFallback();
  void refuseVirtualMic(const std::string& why);
  void setMark(QString& which, const QString& text);
  // Shows the voice's row while the microphone is on, hides it otherwise.
  void showVoiceRow();
  // Mixes the chosen microphone in, or takes it out, as the controls say.
  void applyVoice();
  // The voice's volume and mute, as the controls and the playing sounds say.
  void applyVoiceLevel();
  // Takes the voice out while a sound plays (when the host wants that), back when quiet.
  void followPlaying();
  void showVoiceState();
  void readMicSettings();
  QString chosenMicSource() const;
  static bool keepsMicrophone();

  ViewController& board;
  QComboBox* cmbOutputDevice;
  QCheckBox* chkVirtualMic;
  QCheckBox* chkMonitor;
  VirtualMicrophone microphone;
  QString outputMark;           // a chosen output that is missing
  QString micMark;              // why the microphone or its monitor could not be made
  std::string printedFallback;  // the missing output last printed, printed once each time
  MicControls mic;
  VoiceLevelMeter levelMeter;
  QTimer* micTimer;     // follows the microphone and its level while mixed in
  QString voiceMark;    // the chosen microphone is missing
  QString settingMark;  // a stored microphone setting that made no sense
  bool voiceArrives = false;
  bool mutedForSound = false;  // the voice is out while a sound plays
  bool shownOn = false;        // the microphone's state the rows show
  int micTicks = 0;
};
