/*
 * Makes the board's hotkeys work system-wide. A checkbox turns the feature on and a combo box
 * picks the modifiers; both are stored in the user defaults and restored by initGlobalHotkeys().
 * Each sound's hotkey label shows the modifier prefix before its key name, and the labels are the
 * source of truth. hotkeyLabelsChanged() reads them to decide which keys SystemHotkeys holds,
 * showRefused() marks keys other programs took, and keyPressed() maps a press back to the first
 * label showing it. shownPrefix records the prefix currently on the labels, so key names can still
 * be read back after the modifiers change.
 */
#include "board/GlobalHotkeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>

#include "board/PushToTalk.h"
#include "board/ViewController.h"
#include "board/VoiceKeys.h"
#include "editor/KeyNames.h"
#include "platform/Console.h"
#include "platform/KeyCodes.h"
#include "platform/UserDefaults.h"

namespace {

constexpr int kButtonCount = 40;
const QString kStopKey = QStringLiteral("Space");
// The "no modifiers" choice. With it the prefix is empty and the keys are held bare.
const QString kNoModifiers = QStringLiteral("无");
const QString kDefaultModifiers = QStringLiteral("Ctrl+Alt");

struct ModifierChoice {
  const char* text;
  SystemHotkeys::Modifiers modifiers;
};

const ModifierChoice kModifierChoices[] = {
    {"Ctrl+Alt", SystemHotkeys::Control | SystemHotkeys::Alt},
    {"Ctrl+Shift", SystemHotkeys::Control | SystemHotkeys::Shift},
    {"Alt+Shift", SystemHotkeys::Alt | SystemHotkeys::Shift},
    {"Super", SystemHotkeys::Super},
    {"无", SystemHotkeys::NoModifier},
};

// Text that matches none of the choices falls back to Ctrl+Alt.
SystemHotkeys::Modifiers modifiersFor(const QString& text) {
  for (const auto& choice : kModifierChoices) {
    if (text == QString::fromUtf8(choice.text)) return choice.modifiers;
  }
  return SystemHotkeys::Control | SystemHotkeys::Alt;
}

// Equal only when both lists have the same names and positions in the same order, so a reordering
// alone counts as a change and triggers a new grab.
bool sameKeys(const std::vector<SystemHotkeys::Key>& a, const std::vector<SystemHotkeys::Key>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.name == y.name && x.position == y.position;
  });
}

}  // namespace

GlobalHotkeys::GlobalHotkeys(ViewController& board, QCheckBox* chkGlobalHotkeys,
                             QComboBox* cmbGlobalModifiers, QLabel* lblGlobalHotkeys)
    : board(board),
      chkGlobalHotkeys(chkGlobalHotkeys),
      cmbGlobalModifiers(cmbGlobalModifiers),
      lblGlobalHotkeys(lblGlobalHotkeys) {
  connect(chkGlobalHotkeys, &QCheckBox::clicked, this,
          [this] { chkGlobalHotkeys_Click(this->chkGlobalHotkeys); });
  connect(cmbGlobalModifiers, &QComboBox::currentIndexChanged, this,
          [this] { cmbGlobalModifiers_Change(this->cmbGlobalModifiers); });
}

GlobalHotkeys::~GlobalHotkeys() = default;

void GlobalHotkeys::initGlobalHotkeys() {
  auto& defaults = UserDefaults::standardUserDefaults();
  // Signals are blocked so that restoring does not store the values again or relabel; shownPrefix
  // and the status are set directly below.
  const QSignalBlocker quietCheck(chkGlobalHotkeys);  // restoring is not a user's change
  const QSignalBlocker quietChoice(cmbGlobalModifiers);
  chkGlobalHotkeys->setChecked(defaults.integerForKey("globalHotkeys") == 1);
  const QString stored =
      QString::fromStdString(defaults.stringForKey("globalModifiers").value_or(""));
  int index = cmbGlobalModifiers->findText(stored);
  // A missing or unknown stored text selects the "Ctrl+Alt" entry.
  if (index < 0) index = cmbGlobalModifiers->findText(kDefaultModifiers);
  cmbGlobalModifiers->setCurrentIndex(index);
  shownPrefix = prefix();
  showStatus(QString());
}

bool GlobalHotkeys::isOn() const { return chkGlobalHotkeys->isChecked(); }

QString GlobalHotkeys::modifiersText() const {
  const QString text = cmbGlobalModifiers->currentText();
  return text.isEmpty() ? kDefaultModifiers : text;
}

QString GlobalHotkeys::prefix() const {
  // Empty when the feature is off or has no modifiers, so the labels show bare key names;
  // otherwise the prefix is, for example, "Ctrl+Alt+".
  if (!isOn() || modifiersText() == kNoModifiers) return QString();
  return modifiersText() + QLatin1Char('+');
}

QString GlobalHotkeys::labelText(const QString& keyName) const {
  return keyName.isEmpty() ? QString() : shownPrefix + keyName;
}

QString GlobalHotkeys::keyNameOnLabel(int n) const {
  const QLabel* label = board.hotkeyLabel(n);
  if (!label) return QString();
  const QString text = label->text();
  // Only the prefix now shown is stripped. A label without it is taken whole, for example "F5"
  // while the feature is off.
  return !shownPrefix.isEmpty() && text.startsWith(shownPrefix) ? text.mid(shownPrefix.size())
                                                                : text;
}

void GlobalHotkeys::chkGlobalHotkeys_Click(QCheckBox* sender) {
  UserDefaults::standardUserDefaults().setIntegerForKey(sender->isChecked() ? 1 : 0,
                                                        "globalHotkeys");
  relabel();
}

void GlobalHotkeys::cmbGlobalModifiers_Change(QComboBox* sender) {
  UserDefaults::standardUserDefaults().setObjectForKey(sender->currentText(), "globalModifiers");
  relabel();
}

// Each label keeps its key and takes the new modifiers.
void GlobalHotkeys::relabel() {
  // Key names must be read with the old prefix before shownPrefix changes. For example, switching
  // from Ctrl+Alt to Alt+Shift turns "Ctrl+Alt+F1" into "F1" and then into "Alt+Shift+F1"; reading
  // after the change would leave "Ctrl+Alt+F1" unstripped.
  std::vector<QString> names;
  for (int n = 1; n <= kButtonCount; ++n) names.push_back(keyNameOnLabel(n));
  shownPrefix = prefix();
  for (int n = 1; n <= kButtonCount; ++n) {
    if (QLabel* label = board.hotkeyLabel(n)) label->setText(labelText(names[n - 1]));
  }
  hotkeyLabelsChanged();
}

void GlobalHotkeys::hotkeyLabelsChanged() {
  if (!isOn()) {
    // Destroying the object and clearing what was held and printed means the next turn-on creates
    // a fresh one and grabs again.
    if (hotkeys) hotkeys.reset();  // releases every key
    heldKeys.clear();
    printedRefusals.clear();
    chkGlobalHotkeys->setToolTip(QString());
    showRefused();
    return;
  }
  if (!hotkeys) {
    hotkeys = std::make_unique<SystemHotkeys>();
    connect(hotkeys.get(), &SystemHotkeys::pressed, this, &GlobalHotkeys::keyPressed);
    connect(hotkeys.get(), &SystemHotkeys::refusedKeysChanged, this, &GlobalHotkeys::showRefused);
    heldKeys.clear();
    heldModifiers = SystemHotkeys::NoModifier;
  }
  // When keys cannot be held, the checkbox tooltip gives the reason and no grab is attempted.
  if (!hotkeys->isAvailable()) {
    chkGlobalHotkeys->setToolTip(hotkeys->unavailableReason());
    showRefused();
    return;
  }
  chkGlobalHotkeys->setToolTip(QString());

  // Each key once, in label order; names that are no key of ours are shown but not held.
  std::vector<SystemHotkeys::Key> keys;
  for (int n = 1; n <= kButtonCount; ++n) {
    const QString name = keyNameOnLabel(n);
    const std::uint16_t position = keyCodeForKeyName(name.toStdString());
    if (position == kNoKeyCode) continue;
    if (std::none_of(keys.begin(), keys.end(), [&](const auto& key) { return key.name == name; }))
      keys.push_back({name, position});
  }
  // No hotkeys on the board (the no-hotkeys mode, an empty custom category): nothing
  // is held, the stop key included.
  if (!keys.empty()) keys.push_back({kStopKey, keyCodeForQtKey(Qt::Key_Space, false)});
  // The mute hotkey, whatever the hotkey mode; once, also where a sound's label shows it.
  const QString muteKey = board.voiceKeys().micMuteHotkey();
  const std::uint16_t mutePosition = keyCodeForKeyName(muteKey.toStdString());
  if (mutePosition != kNoKeyCode &&
      std::none_of(keys.begin(), keys.end(), [&](const auto& key) { return key.name == muteKey; }))
    keys.push_back({muteKey, mutePosition});

  const SystemHotkeys::Modifiers modifiers = modifiersFor(modifiersText());
  // Grabs again only when the keys or modifiers differ from what is held, so relabelling with the
  // same keys leaves the grab untouched. An empty list always releases.
  if (!sameKeys(keys, heldKeys) || modifiers != heldModifiers || keys.empty()) {
    if (keys.empty()) {
      hotkeys->release();
    } else {
      hotkeys->grab(keys, modifiers);
    }
    heldKeys = keys;
    heldModifiers = modifiers;
  }
  showRefused();
}

void GlobalHotkeys::showRefused() {
  const QStringList refused = hotkeys && isOn() ? hotkeys->refusedKeys() : QStringList();
  for (int n = 1; n <= kButtonCount; ++n) {
    QLabel* label = board.hotkeyLabel(n);
    if (!label) continue;
    const bool taken = !label->text().isEmpty() && refused.contains(keyNameOnLabel(n));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, taken ? Qt::red : Qt::gray);
    label->setPalette(palette);
    label->setProperty("refused", taken);
    label->setToolTip(taken ? labelText(keyNameOnLabel(n)) + QStringLiteral(" 已被其他程序占用")
                            : QString());
  }
  QStringList lines;
  for (const QString& name : refused) {
    // A refused key is printed once while it stays refused. printedRefusals holds the previous
    // list, so a key that is freed and then refused again is printed again.
    if (!printedRefusals.contains(name)) {
      consolePrint(("全局热键 " + labelText(name) + " 已被其他程序占用").toStdString());
    }
  }
  printedRefusals = refused;

  if (!isOn()) {
    showStatus(QString());
    return;
  }
  if (hotkeys && !hotkeys->isAvailable()) {
    showStatus(hotkeys->unavailableReason());
    return;
  }
  if (modifiersText() == kNoModifiers) {
    lines << QStringLiteral("无修饰键：这些键在其他程序里都无法输入");
  }
  if (!refused.isEmpty()) {
    QStringList shown;
    for (const QString& name : refused) shown << labelText(name);
    lines << QStringLiteral("已被其他程序占用：") + shown.join(QStringLiteral("、"));
  }
  showStatus(lines.join(QStringLiteral("；")));
}

void GlobalHotkeys::showStatus(const QString& text) {
  lblGlobalHotkeys->setText(text);
  lblGlobalHotkeys->setToolTip(text);
  // The status label hides itself while its text is empty.
  lblGlobalHotkeys->setVisible(!text.isEmpty());
}

void GlobalHotkeys::keyPressed(const QString& name) {
  // The push-to-talk key the board holds itself (held keys without modifiers are taken
  // from every program, ours too): not a hotkey press.
  if (const PushToTalk* talk = board.voiceKeys().pushToTalk();
      talk && talk->isHolding() && PushToTalk::keyNameForPosition(talk->key()) == name) {
    return;
  }
  // Checked before the stop key and the sounds, so a mute key that a sound's label also shows
  // toggles the mute and plays nothing.
  if (name == board.voiceKeys().micMuteHotkey()) {
    board.model().setMicMuted(!board.model().micMuted());
    return;
  }
  if (name == kStopKey) {
    board.model().stop();
    return;
  }
  // The same button a press on the focused board plays: the first label showing it.
  const QString text = labelText(name);
  for (int n = 1; n <= kButtonCount; ++n) {
    const QLabel* label = board.hotkeyLabel(n);
    if (label && label->text() == text) {
      if (board.soundButton(n)) board.model().play(0, n);
      return;
    }
  }
}
