/*
 * Puts the board in the desktop's system tray and decides what closing the window does. The
 * constructor filters events on both the window and the application, then builds the tray icon,
 * its tooltip and its lazily made menu only when the desktop has a tray. Throughout, a null `tray`
 * means "no tray", and each method falls back to plain show and close behaviour on it. The
 * "closeToTray" setting is stored as 1 or 0 in user defaults, and `eventFilter` reads it on every
 * close. The missing-tray note is printed at most once.
 */
#include "remote/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

#include "board/Board.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"

namespace {
const std::string kCloseToTrayKey = "closeToTray";
}

const QString TrayIcon::kNoTrayNote =
    QStringLiteral("桌面没有系统托盘：“关闭到托盘”和 --minimized 不起作用，窗口照常显示和关闭。");

TrayIcon::TrayIcon(Board& board, QWidget& window, QObject* parent)
    : QObject(parent), board(board), window(window) {
  window.installEventFilter(this);
  // Quitting (from the menu, a signal or the session) closes the window for good.
  qApp->installEventFilter(this);
  // Without a tray, the note is given now only if the setting is already on; otherwise it waits
  // until something asks for the tray.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    if (closesToTray()) sayNoTrayOnce();
    return;
  }

  tray = new QSystemTrayIcon(
      QIcon::fromTheme("cueboard", QApplication::style()->standardIcon(QStyle::SP_MediaPlay)),
      this);
  tray->setContextMenu(contextMenu());
  // Only a plain click toggles the window; other activation reasons do nothing here.
  connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger) toggleWindow();
  });
  connect(&board, &Board::playbackStarted, this, &TrayIcon::updateToolTip);
  connect(&board, &Board::playbackStopped, this, &TrayIcon::updateToolTip);
  updateToolTip();
  tray->show();
}

QMenu* TrayIcon::contextMenu() {
  if (menu != nullptr) return menu;
  // Made when first wanted: at start only where a tray carries it.
  menu = new QMenu();
  showAction = menu->addAction("显示窗口", this, &TrayIcon::toggleWindow);
  menu->addAction("停止播放", &board, [this] { board.stop(); });
  // The board's own mute, which the window and the remote commands set too.
  micMuteAction = menu->addAction("麦克风静音");
  micMuteAction->setCheckable(true);
  micMuteAction->setChecked(board.micMuted());
  // Each side sets the other only when they differ, so a change coming from the board does not
  // loop back through `toggled` into `setMicMuted`.
  connect(micMuteAction, &QAction::toggled, &board, [this](bool muted) {
    if (board.micMuted() != muted) board.setMicMuted(muted);
  });
  connect(&board, &Board::micMuteChanged, this, [this](bool muted) {
    if (micMuteAction->isChecked() != muted) micMuteAction->setChecked(muted);
  });
  closeToTrayAction = menu->addAction("关闭到托盘");
  closeToTrayAction->setCheckable(true);
  closeToTrayAction->setChecked(closesToTray());
  connect(closeToTrayAction, &QAction::toggled, this, &TrayIcon::setClosesToTray);
  menu->addSeparator();
  menu->addAction("退出", qApp, &QCoreApplication::quit);
  // The label is worked out each time the menu opens, since the window can be shown or hidden by
  // other routes.
  connect(menu, &QMenu::aboutToShow, this,
          [this] { showAction->setText(this->window.isVisible() ? "隐藏窗口" : "显示窗口"); });
  return menu;
}

TrayIcon::~TrayIcon() {
  window.removeEventFilter(this);
  qApp->removeEventFilter(this);
  // The menu is made without a parent, so it is freed here.
  delete menu;
}

void TrayIcon::showWindow(bool minimized) {
  if (minimized && tray != nullptr) {
    window.hide();
    return;
  }
  if (minimized) sayNoTrayOnce();
  window.show();
}

void TrayIcon::toggleWindow() {
  if (window.isVisible()) {
    window.hide();
  } else {
    window.show();
    window.raise();
    window.activateWindow();
  }
}

bool TrayIcon::closesToTray() const {
  // Any stored value other than 1 reads as off.
  return UserDefaults::standardUserDefaults().integerForKey(kCloseToTrayKey) == 1;
}

void TrayIcon::setClosesToTray(bool on) {
  UserDefaults::standardUserDefaults().setIntegerForKey(on ? 1 : 0, kCloseToTrayKey);
  // Checking first keeps `toggled` from calling back into this method with the same value.
  if (closeToTrayAction != nullptr && closeToTrayAction->isChecked() != on)
    closeToTrayAction->setChecked(on);
  if (on && tray == nullptr) sayNoTrayOnce();
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  // A quit seen first lets the closes that follow go through; `quitting` is never reset.
  if (watched == qApp && event->type() == QEvent::Quit) quitting = true;
  if (watched == &window && event->type() == QEvent::Close && tray != nullptr && !quitting &&
      closesToTray()) {
    // Closed by the user: the board goes on in the tray.
    event->ignore();
    window.hide();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void TrayIcon::sayNoTrayOnce() {
  // A non-empty note is what marks it as already said.
  if (!note.isEmpty()) return;
  note = kNoTrayNote;
  consolePrint(note.toStdString());
}

void TrayIcon::updateToolTip() {
  if (tray == nullptr) return;
  tray->setToolTip(board.isPlaying() ? "Cueboard — " + board.playingTitle() : "Cueboard");
}
