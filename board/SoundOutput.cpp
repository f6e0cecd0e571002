#include "board/SoundOutput.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "board/Board.h"
#include "board/ViewController.h"
#include "platform/AudioDevice.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace {

constexpr const char* kOutputDeviceKey = "outputDevice";
constexpr const char* kVirtualMicKey = "virtualMic";
constexpr const char* kMonitorKey = "monitor";
constexpr const char* kMicMixKey = "micMix";
constexpr const char* kMicSourceKey = "micSource";
constexpr const char* kMicVolumeKey = "micVolume";
constexpr const char* kMuteMicWhilePlayingKey = "muteMicWhilePlaying";
constexpr const char* kKeepVirtualMicKey = "keepVirtualMic";
constexpr int kDefaultMicVolume = 100;
constexpr int kMaxMicVolume = 150;
// The level bar's pace, and how many of its ticks go by between looks for the chosen
// microphone (each look is a short connection to the sound server).
constexpr int kLevelInterval = 50;
constexpr int kTicksPerLook = 20;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// How a line the host must know shows in the window title.
QString markFor(const std::string& line) { return QStringLiteral("（%1）").arg(qs(line)); }

}  // namespace

SoundOutput::SoundOutput(ViewController& board, QComboBox* cmbOutputDevice,
                         QCheckBox* chkVirtualMic, QCheckBox* chkMonitor, const MicControls& mic)
    : board(board),
      cmbOutputDevice(cmbOutputDevice),
      chkVirtualMic(chkVirtualMic),
      chkMonitor(chkMonitor),
      mic(mic),
      micTimer(new QTimer(this)) {
  connect(cmbOutputDevice, &QComboBox::activated, this,
          [this] { cmbOutputDevice_Change(this->cmbOutputDevice); });
  connect(chkVirtualMic, &QCheckBox::clicked, this,
          [this] { chkVirtualMic_Click(this->chkVirtualMic); });
  connect(chkMonitor, &QCheckBox::clicked, this, [this] { chkMonitor_Click(this->chkMonitor); });
  // The list is read afresh whenever it is about to open, besides SDL's reports.
  cmbOutputDevice->installEventFilter(this);
  NotificationCenter::defaultCenter().addObserver(this, AudioDevice::kDeviceListDidChange,
                                                  [this] { refreshOutputDevices(); });

  connect(mic.chkMicMix, &QCheckBox::clicked, this,
          [this] { chkMicMix_Click(this->mic.chkMicMix); });
  connect(mic.cmbMicSource, &QComboBox::activated, this,
          [this] { cmbMicSource_Change(this->mic.cmbMicSource); });
  connect(mic.sliderMicVolume, &QSlider::valueChanged, this,
          [this] { sliderMicVolume_Change(this->mic.sliderMicVolume); });
  connect(mic.chkMicMute, &QCheckBox::clicked, this,
          [this] { chkMicMute_Click(this->mic.chkMicMute); });
  connect(mic.chkMuteMicWhilePlaying, &QCheckBox::clicked, this,
          [this] { chkMuteMicWhilePlaying_Click(this->mic.chkMuteMicWhilePlaying); });
  mic.cmbMicSource->installEventFilter(this);
  micTimer->setInterval(kLevelInterval);
  connect(micTimer, &QTimer::timeout, this, [this] { followMicrophone(); });
  // Whether any sound plays changes with each of these.
  Board& model = board.model();
  connect(&model, &Board::playingChanged, this, [this] { followPlaying(); });
  connect(&model, &Board::playbackStarted, this, [this] { followPlaying(); });
  connect(&model, &Board::playbackStopped, this, [this] { followPlaying(); });
  // The mute is the board's, so that every surface sets the same one; the box shows it.
  mic.chkMicMute->setChecked(model.micMuted());
  connect(&model, &Board::micMuteChanged, this, [this](bool muted) {
    QSignalBlocker blocker(this->mic.chkMicMute);
    this->mic.chkMicMute->setChecked(muted);
    applyVoiceLevel();
  });
  showVoiceRow();
}

SoundOutput::~SoundOutput() {
  NotificationCenter::defaultCenter().removeObserver(this);
  if (microphone.isOn() && keepsMicrophone()) {
    // The microphone stays for the voice chat that listens to it, with the voice as the
    // host set it: a mute that was only for the sound that played is lifted.
    if (mutedForSound && microphone.hasVoice()) {
      microphone.setVoiceLevel(mic.sliderMicVolume->value(), board.model().micMuted(), nullptr);
    }
    microphone.leaveLoaded();
    return;
  }
  switchVirtualMicOff();
}

bool SoundOutput::keepsMicrophone() {
  // Anything but a plain 0 keeps it, as the default does.
  return UserDefaults::standardUserDefaults().stringForKey(kKeepVirtualMicKey).value_or("1") != "0";
}

void SoundOutput::initSoundOutput() {
  auto& defaults = UserDefaults::standardUserDefaults();
  chkMonitor->setChecked(!defaults.stringForKey(kMonitorKey).has_value() ||
                         defaults.integerForKey(kMonitorKey) == 1);
  chkVirtualMic->setChecked(defaults.integerForKey(kVirtualMicKey) == 1);
  refreshOutputDevices();
  if (chkVirtualMic->isChecked()) {
    std::string why;
    if (!switchVirtualMicOn(&why)) refuseVirtualMic(why);
  } else if (!chosenOutput().empty()) {
    playOn(chosenOutput());
  }
  showFallback();
  readMicSettings();
  applyVoice();
}

std::string SoundOutput::chosenOutput() const {
  return UserDefaults::standardUserDefaults().stringForKey(kOutputDeviceKey).value_or("");
}

void SoundOutput::cmbOutputDevice_Change(QComboBox* sender) {
  const std::string name = sender->currentData().toString().toStdString();
  auto& defaults = UserDefaults::standardUserDefaults();
  if (name.empty()) {
    defaults.removeObjectForKey(kOutputDeviceKey);
  } else {
    defaults.setObjectForKey(qs(name), kOutputDeviceKey);
  }
  printedFallback.clear();
  if (microphone.isOn()) {
    // The board keeps playing into the microphone; only what the host hears moves.
    std::string why;
    if (!microphone.setMonitor(name, chkMonitor->isChecked(), &why)) {
      consolePrint("监听无法切换到所选输出设备：" + why);
    }
  } else {
    playOn(chosenOutput());
  }
  refreshOutputDevices();
  showFallback();
}

void SoundOutput::chkVirtualMic_Click(QCheckBox* sender) {
  UserDefaults::standardUserDefaults().setIntegerForKey(sender->isChecked() ? 1 : 0,
                                                        kVirtualMicKey);
  setMark(micMark, QString());
  if (sender->isChecked()) {
    std::string why;
    if (!switchVirtualMicOn(&why)) refuseVirtualMic(why);
  } else {
    switchVirtualMicOff();
  }
  showFallback();
  setMark(voiceMark, QString());
  // The voice goes with the microphone and comes back with it as it was chosen.
  {
    QSignalBlocker blocker(mic.chkMicMix);
    mic.chkMicMix->setChecked(UserDefaults::standardUserDefaults().integerForKey(kMicMixKey) == 1);
  }
  applyVoice();
}

void SoundOutput::chkMonitor_Click(QCheckBox* sender) {
  UserDefaults::standardUserDefaults().setIntegerForKey(sender->isChecked() ? 1 : 0, kMonitorKey);
  if (!microphone.isOn()) return;
  std::string why;
  if (!microphone.setMonitor(chosenOutput(), sender->isChecked(), &why)) {
    say(micMark, "监听无法开启：" + why);
  }
}

bool SoundOutput::switchVirtualMicOn(std::string* why) {
  if (microphone.isOn()) return true;
  if (!microphone.switchOn(chosenOutput(), chkMonitor->isChecked(), why)) return false;
  // On PipeWire its own driver hands each buffer to the graph as it is mixed: half the
  // delay of going through its PulseAudio protocol.
  playOn(VirtualMicrophone::kSinkDescription, VirtualMicrophone::kRate,
         microphone.isOnPipeWire() ? "pipewire" : "");
  if (!AudioDevice::isOpen() || !AudioDevice::outputFallback().empty()) {
    // An audio driver other than the sound server's cannot reach the new sink.
    *why = "the audio driver cannot play into \"" +
           std::string(VirtualMicrophone::kSinkDescription) + "\"";
    if (!AudioDevice::lastError().empty()) *why += " (" + AudioDevice::lastError() + ")";
    playOn(chosenOutput());
    microphone.switchOff();
    return false;
  }
  refreshOutputDevices();
  return true;
}

void SoundOutput::switchVirtualMicOff() {
  if (!microphone.isOn()) return;
  // Off the sink before it goes, so that nothing plays into a vanishing device.
  playOn(chosenOutput());
  microphone.switchOff();
  refreshOutputDevices();
}

void SoundOutput::playOn(const std::string& name, int frequency, const std::string& driver) {
  if (AudioDevice::isOnOutput(name, frequency, driver)) {
    return;  // already there: the sound that plays goes on
  }
  // The sound that plays stops cleanly rather than being cut off by the reopening.
  board.model().stop();
  AudioDevice::useOutput(name, frequency, driver);
}

void SoundOutput::say(QString& which, const std::string& line) {
  consolePrint(line);
  setMark(which, markFor(line));
}

void SoundOutput::refuseVirtualMic(const std::string& why) {
  QSignalBlocker blocker(chkVirtualMic);
  chkVirtualMic->setChecked(false);
  say(micMark, "虚拟麦克风无法开启：" + why);
}

void SoundOutput::audioDeviceDidChange() { showFallback(); }

void SoundOutput::showFallback() {
  // While the microphone is on the board plays into it; the chosen output only hears.
  const std::string missing =
      !microphone.isOn() && !AudioDevice::outputFallback().empty() ? chosenOutput() : "";
  if (missing.empty()) {
    printedFallback.clear();
    setMark(outputMark, QString());
    return;
  }
  const std::string line = "找不到输出设备“" + missing + "”，改用系统默认";
  if (printedFallback != missing) {
    consolePrint(line);
    printedFallback = missing;
  }
  setMark(outputMark, markFor(line));
}

QStringList SoundOutput::faultLines() const {
  QStringList lines;
  // A mark is its line between full-width parentheses.
  for (const QString& mark : {outputMark, micMark, voiceMark, settingMark}) {
    if (mark.size() > 2) lines << mark.mid(1, mark.size() - 2);
  }
  return lines;
}

void SoundOutput::setMark(QString& which, const QString& text) {
  if (which == text) return;
  which = text;
  board.showAudioDeviceState();
}

void SoundOutput::refreshOutputDevices() {
  std::vector<std::string> names = AudioDevice::outputDeviceNames();
  // Our own sink is where the board plays while the microphone is on, never a choice.
  names.erase(std::remove(names.begin(), names.end(), VirtualMicrophone::kSinkDescription),
              names.end());
  const std::string chosen = chosenOutput();
  QSignalBlocker blocker(cmbOutputDevice);
  cmbOutputDevice->clear();
  cmbOutputDevice->addItem(QStringLiteral("系统默认"), QString());
  for (const std::string& name : names) cmbOutputDevice->addItem(qs(name), qs(name));
  if (!chosen.empty() && std::find(names.begin(), names.end(), chosen) == names.end()) {
    // Kept for when it comes back, and shown as the choice it still is.
    cmbOutputDevice->addItem(QStringLiteral("%1（未连接）").arg(qs(chosen)), qs(chosen));
  }
  const int index = cmbOutputDevice->findData(qs(chosen));
  cmbOutputDevice->setCurrentIndex(std::max(index, 0));
}

bool SoundOutput::eventFilter(QObject* watched, QEvent* event) {
  if (watched == cmbOutputDevice &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)) {
    refreshOutputDevices();
  }
  if (watched == mic.cmbMicSource &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)) {
    refreshMicSources();
  }
  return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// The host's voice

void SoundOutput::readMicSettings() {
  auto& defaults = UserDefaults::standardUserDefaults();
  int volume = kDefaultMicVolume;
  if (const auto stored = defaults.stringForKey(kMicVolumeKey)) {
    bool number = false;
    const int value = QString::fromStdString(*stored).trimmed().toInt(&number);
    if (number && value >= 0 && value <= kMaxMicVolume) {
      volume = value;
    } else {
      // Kept in the file: the host may have meant something by it.
      say(settingMark, "麦克风音量设置无效（" + *stored + "），改用 100%");
    }
  }
  QSignalBlocker sliderBlocker(mic.sliderMicVolume);
  mic.sliderMicVolume->setValue(volume);
  mic.lblMicVolumeValue->setText(QStringLiteral("%1%").arg(volume));
  QSignalBlocker mixBlocker(mic.chkMicMix);
  mic.chkMicMix->setChecked(defaults.integerForKey(kMicMixKey) == 1);
  QSignalBlocker whilePlayingBlocker(mic.chkMuteMicWhilePlaying);
  mic.chkMuteMicWhilePlaying->setChecked(defaults.integerForKey(kMuteMicWhilePlayingKey) == 1);
}

QString SoundOutput::chosenMicSource() const {
  return qs(UserDefaults::standardUserDefaults().stringForKey(kMicSourceKey).value_or(""));
}

void SoundOutput::chkMicMix_Click(QCheckBox* sender) {
  setMark(voiceMark, QString());  // what it says is about the earlier choice
  auto& defaults = UserDefaults::standardUserDefaults();
  defaults.setIntegerForKey(sender->isChecked() ? 1 : 0, kMicMixKey);
  if (sender->isChecked() && chosenMicSource().isEmpty()) {
    std::vector<VirtualMicrophone::Input> inputs;
    std::string defaultInput;
    if (VirtualMicrophone::listInputs(inputs, &defaultInput, nullptr) && !defaultInput.empty()) {
      defaults.setObjectForKey(qs(defaultInput), kMicSourceKey);
    }
  }
  applyVoice();
}

void SoundOutput::cmbMicSource_Change(QComboBox* sender) {
  const QString name = sender->currentData().toString();
  if (name.isEmpty()) return;
  UserDefaults::standardUserDefaults().setObjectForKey(name, kMicSourceKey);
  setMark(voiceMark, QString());
  applyVoice();
}

void SoundOutput::sliderMicVolume_Change(QSlider* sender) {
  UserDefaults::standardUserDefaults().setIntegerForKey(sender->value(), kMicVolumeKey);
  mic.lblMicVolumeValue->setText(QStringLiteral("%1%").arg(sender->value()));
  setMark(settingMark, QString());  // the host has set it now
  applyVoiceLevel();
}

void SoundOutput::chkMicMute_Click(QCheckBox* sender) {
  board.model().setMicMuted(sender->isChecked());
}

void SoundOutput::chkMuteMicWhilePlaying_Click(QCheckBox* sender) {
  UserDefaults::standardUserDefaults().setIntegerForKey(sender->isChecked() ? 1 : 0,
                                                        kMuteMicWhilePlayingKey);
  followPlaying();
}

void SoundOutput::showVoiceRow() {
  // The voice's row shows only while there is a microphone to mix it into: without it
  // the window keeps its size (and fits the small screens it always fitted).
  QWidget* window = mic.chkMicMix->parentWidget();
  for (const char* name : {"layoutMicBar", "layoutVoiceKeysBar"}) {
    auto* row = window ? window->findChild<QLayout*>(name) : nullptr;
    if (!row) continue;
    for (int i = 0; i < row->count(); ++i) {
      if (QWidget* widget = row->itemAt(i)->widget()) widget->setVisible(microphone.isOn());
    }
  }
  if (microphone.isOn() != shownOn) {
    shownOn = microphone.isOn();
    emit microphoneSwitched(shownOn);
  }
}

void SoundOutput::applyVoice() {
  const bool wanted = microphone.isOn() && mic.chkMicMix->isChecked();
  mic.chkMicMix->setEnabled(microphone.isOn());
  showVoiceRow();
  for (QWidget* control :
       {static_cast<QWidget*>(mic.cmbMicSource), static_cast<QWidget*>(mic.sliderMicVolume),
        static_cast<QWidget*>(mic.chkMicMute), static_cast<QWidget*>(mic.chkMuteMicWhilePlaying)}) {
    control->setEnabled(wanted);
  }
  if (!wanted) {
    if (microphone.isOn() && !microphone.voiceSource().empty()) {
      microphone.setVoice(std::string(), 0, false, nullptr);
    }
    if (!microphone.isOn() && mic.chkMicMix->isChecked()) {
      // Nothing to mix into: unticked as the microphone's own box is.
      QSignalBlocker blocker(mic.chkMicMix);
      mic.chkMicMix->setChecked(false);
    }
    levelMeter.stop();
    micTimer->stop();
    mic.barMicLevel->setValue(0);
    voiceArrives = false;
    refreshMicSources();
    return;
  }
  const std::string source = chosenMicSource().toStdString();
  if (source.empty()) {
    QSignalBlocker blocker(mic.chkMicMix);
    mic.chkMicMix->setChecked(false);
    say(voiceMark, "混入麦克风无法开启：声音服务器上没有麦克风");
    applyVoice();
    return;
  }
  std::string why;
  voiceArrives = microphone.setVoice(source, mic.sliderMicVolume->value(),
                                     board.model().micMuted() || mutedForSound, &why);
  if (!voiceArrives && !microphone.voiceSource().empty() && why.rfind("no input named", 0) != 0) {
    // The server refused: nothing is mixed in and the box says so.
    QSignalBlocker blocker(mic.chkMicMix);
    mic.chkMicMix->setChecked(false);
    microphone.setVoice(std::string(), 0, false, nullptr);
    say(voiceMark, "混入麦克风无法开启：" + why);
    applyVoice();
    return;
  }
  setMark(voiceMark, QString());
  showVoiceState();
  if (voiceArrives) levelMeter.start(source);
  micTimer->start();
  refreshMicSources();
}

bool SoundOutput::voiceIsMixed() const {
  return microphone.hasVoice() && !board.model().micMuted() && !mutedForSound;
}

void SoundOutput::followPlaying() {
  const bool muted = mic.chkMuteMicWhilePlaying->isChecked() &&
                     mic.chkMuteMicWhilePlaying->isEnabled() &&
                     !board.model().playingSounds().empty();
  if (muted == mutedForSound) return;  // a click costs the server nothing otherwise
  mutedForSound = muted;
  applyVoiceLevel();
}

void SoundOutput::applyVoiceLevel() {
  if (!microphone.hasVoice()) return;
  std::string why;
  if (!microphone.setVoiceLevel(mic.sliderMicVolume->value(),
                                board.model().micMuted() || mutedForSound, &why)) {
    consolePrint("麦克风音量无法设置：" + why);
  }
}

void SoundOutput::showVoiceState() {
  const std::string source = microphone.voiceSource();
  if (voiceArrives || source.empty()) {
    setMark(voiceMark, QString());
    return;
  }
  const std::string line = "麦克风已断开：" + source;
  if (voiceMark != markFor(line)) say(voiceMark, line);
}

void SoundOutput::followMicrophone() {
  if (++micTicks % kTicksPerLook == 0) {
    const bool arrives = microphone.keepVoice();
    if (arrives != voiceArrives) {
      voiceArrives = arrives;
      showVoiceState();
      refreshMicSources();
      // The meter's stream went with the source; a new one for the source that is back.
      levelMeter.stop();
      if (arrives) {
        levelMeter.start(microphone.voiceSource());
        applyVoiceLevel();
      }
    }
  }
  const float level = voiceIsMixed() ? levelMeter.level() : 0.0f;
  mic.barMicLevel->setValue(
      std::clamp(static_cast<int>(level * mic.sliderMicVolume->value()), 0, 100));
}

void SoundOutput::refreshMicSources() {
  std::vector<VirtualMicrophone::Input> inputs;
  const QString chosen = chosenMicSource();
  const bool listed =
      mic.chkMicMix->isChecked() && VirtualMicrophone::listInputs(inputs, nullptr, nullptr);
  QSignalBlocker blocker(mic.cmbMicSource);
  mic.cmbMicSource->clear();
  for (const VirtualMicrophone::Input& input : inputs) {
    mic.cmbMicSource->addItem(qs(input.description.empty() ? input.name : input.description),
                              qs(input.name));
  }
  if (!chosen.isEmpty() && mic.cmbMicSource->findData(chosen) < 0) {
    // Kept for when it comes back, and shown as the choice it still is.
    mic.cmbMicSource->addItem(listed ? QStringLiteral("%1（未连接）").arg(chosen) : chosen, chosen);
  }
  mic.cmbMicSource->setCurrentIndex(std::max(mic.cmbMicSource->findData(chosen), 0));
}
