#pragma once
// RemoteControlDialog: the board's small settings box for the HTTP and WebSocket API
// and the remote page, opened from the category bar's menu ("远程控制…"). A check box
// turns the API on (the token is made on the first time) and off; "允许局域网访问"
// lets phones and tablets on the local network in (setting "remoteLan"), with one line
// saying what that means. Below them the port (editable), the address and the token a
// client needs, each with a button that copies it, "更换令牌", and a QR code of the
// remote page's address with the token (http://<address>:<port>/#t=<token>) for a
// phone's camera. The state line says, whole, what the API does or what stands in its
// way: a refusal in Chinese first, the technical reason after it.
//
// Ownership: a child of the window that opens it; the remote control must outlive it.
// Thread-safety: main thread only.

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class RemoteControl;

class RemoteControlDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kMenuTitle = "远程控制…";

  explicit RemoteControlDialog(RemoteControl& control, QWidget* parent = nullptr);

  // Shows what the settings and the API are now.
  void refresh();

  // The address a phone opens: the remote page on the first local-network address the
  // API listens on (127.0.0.1 without one), with the token in its fragment; "" while
  // the API does not listen.
  QString pageUrl() const;
  // Why the API does not listen, as the box says it: Chinese first, then `technical`.
  static QString refusalText(quint16 port, const QString& technical);

 private:
  void copy(const QString& text);
  QString hostShown() const;

  RemoteControl& control;
  QCheckBox* chkRemoteControl = nullptr;
  QCheckBox* chkRemoteLan = nullptr;
  QLabel* lblLanNote = nullptr;
  QSpinBox* spnPort = nullptr;
  QLineEdit* tfUrl = nullptr;
  QLineEdit* tfToken = nullptr;
  QPushButton* btnCopyUrl = nullptr;
  QPushButton* btnCopyToken = nullptr;
  QPushButton* btnRenewToken = nullptr;
  QLabel* lblQrCode = nullptr;
  QLabel* lblQrNote = nullptr;
  QPushButton* btnCopyPageUrl = nullptr;
  QLabel* lblState = nullptr;
};
