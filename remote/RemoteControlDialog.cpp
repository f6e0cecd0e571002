/*
 * Builds the settings box for the remote API and keeps it in step with RemoteControl and the
 * stored settings. Each check box, button or port change either writes a setting or calls the
 * control (setEnabled, apply, renewToken) and then calls refresh(), which rereads the enabled
 * flag, the port, the token and the listening addresses into the widgets. refresh() also runs on
 * the control's stateChanged, so a change made elsewhere shows here as well. The handlers leave
 * the fields to refresh() and do not update them themselves.
 */
#include "remote/RemoteControlDialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/UserDefaults.h"
#include "remote/QrCode.h"
#include "remote/RemoteControl.h"

namespace {

// When this is 1, local-network access is allowed; it is read here to tick the box and is written
// on a click, and apply() then restarts the server.
const std::string kLanKey = "remoteLan";
// This is the same key RemoteControl::port() reads, so writing it here is enough for apply() to
// move the server to the new port.
const std::string kPortKey = "remotePort";

// Pixels per module of the QR code: a version 4-5 code (the page's address with its
// token) comes out about 200 pixels wide, which a phone reads from across a desk.
constexpr int kQrScale = 5;

}  // namespace

RemoteControlDialog::RemoteControlDialog(RemoteControl& control, QWidget* parent)
    : QDialog(parent), control(control) {
  setWindowTitle("远程控制");
  chkRemoteControl = new QCheckBox("开启远程控制（HTTP 与 WebSocket）", this);
  chkRemoteControl->setObjectName("chkRemoteControl");
  chkRemoteLan = new QCheckBox("允许局域网访问", this);
  chkRemoteLan->setObjectName("chkRemoteLan");
  lblLanNote = new QLabel(this);
  lblLanNote->setObjectName("lblLanNote");
  lblLanNote->setWordWrap(true);
  spnPort = new QSpinBox(this);
  spnPort->setObjectName("spnRemotePort");
  spnPort->setRange(1, 65535);
  // valueChanged fires only when editing ends, so typing 17380 does not apply the ports 1, 17, 173
  // and 1738 one after another.
  spnPort->setKeyboardTracking(false);
  tfUrl = new QLineEdit(this);
  tfUrl->setObjectName("tfRemoteUrl");
  tfToken = new QLineEdit(this);
  tfToken->setObjectName("tfRemoteToken");
  for (QLineEdit* field : {tfUrl, tfToken}) {
    field->setReadOnly(true);
    // Wide enough for the whole 32-digit token: a text that must be copied whole is
    // shown whole.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QString(34, QChar('0'))));
  }
  btnCopyUrl = new QPushButton("复制", this);
  btnCopyUrl->setObjectName("btnCopyUrl");
  btnCopyToken = new QPushButton("复制", this);
  btnCopyToken->setObjectName("btnCopyToken");
  btnRenewToken = new QPushButton("更换令牌", this);
  btnRenewToken->setObjectName("btnRenewToken");
  btnRenewToken->setToolTip("换一个新令牌：用旧令牌的手机、页面和按钮都会断开，须重新配对");
  lblQrCode = new QLabel(this);
  lblQrCode->setObjectName("lblQrCode");
  lblQrCode->setAlignment(Qt::AlignCenter);
  lblQrNote = new QLabel("用手机相机扫描二维码，打开遥控页面", this);
  lblQrNote->setObjectName("lblQrNote");
  lblQrNote->setAlignment(Qt::AlignCenter);
  btnCopyPageUrl = new QPushButton("复制页面地址", this);
  btnCopyPageUrl->setObjectName("btnCopyPageUrl");
  btnCopyPageUrl->setToolTip("带令牌的遥控页面地址，可放进 OBS 的浏览器停靠窗口");
  lblState = new QLabel(this);
  lblState->setObjectName("lblRemoteState");
  lblState->setWordWrap(true);
  lblState->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel("端口：", this), 0, 0);
  fields->addWidget(spnPort, 0, 1, Qt::AlignLeft);
  fields->addWidget(new QLabel("地址：", this), 1, 0);
  fields->addWidget(tfUrl, 1, 1);
  fields->addWidget(btnCopyUrl, 1, 2);
  fields->addWidget(new QLabel("令牌：", this), 2, 0);
  fields->addWidget(tfToken, 2, 1);
  fields->addWidget(btnCopyToken, 2, 2);
  fields->addWidget(btnRenewToken, 3, 1, Qt::AlignLeft);
  auto* qrRow = new QHBoxLayout;
  qrRow->addStretch();
  qrRow->addWidget(btnCopyPageUrl);
  qrRow->addStretch();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Which Cueboard answers: what a remote's author asks first.
  auto* lblVersion = new QLabel("Cueboard " + QCoreApplication::applicationVersion(), this);
  lblVersion->setObjectName("lblVersion");
  lblVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(chkRemoteControl);
  layout->addWidget(chkRemoteLan);
  layout->addWidget(lblLanNote);
  layout->addLayout(fields);
  layout->addWidget(lblQrCode);
  layout->addWidget(lblQrNote);
  layout->addLayout(qrRow);
  layout->addWidget(lblState);
  layout->addWidget(lblVersion);
  layout->addWidget(buttons);
  // The box grows with what it says: a long reason is shown whole, never cut.
  layout->setSizeConstraint(QLayout::SetMinimumSize);

  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The handlers use clicked rather than toggled because clicked comes only from the user, so
  // setChecked() in refresh() does not call them back.
  connect(chkRemoteControl, &QCheckBox::clicked, this, [this](bool on) {
    this->control.setEnabled(on);
    refresh();
  });
  connect(chkRemoteLan, &QCheckBox::clicked, this, [this](bool on) {
    UserDefaults::standardUserDefaults().setIntegerForKey(on ? 1 : 0, kLanKey);
    this->control.apply();
    refresh();
  });
  // The guard skips committing the port already in use, which would otherwise restart nothing but
  // still rewrite the setting.
  connect(spnPort, &QSpinBox::valueChanged, this, [this](int port) {
    if (port == this->control.port()) return;
    UserDefaults::standardUserDefaults().setIntegerForKey(port, kPortKey);
    this->control.apply();
    refresh();
  });
  connect(btnCopyUrl, &QPushButton::clicked, this, [this] { copy(tfUrl->text()); });
  connect(btnCopyToken, &QPushButton::clicked, this, [this] { copy(tfToken->text()); });
  connect(btnCopyPageUrl, &QPushButton::clicked, this, [this] { copy(pageUrl()); });
  connect(btnRenewToken, &QPushButton::clicked, this, [this] {
    this->control.renewToken();
    refresh();
  });
  // apply() emits stateChanged itself, so after a click refresh() can run twice; both runs read
  // the same state.
  connect(&control, &RemoteControl::stateChanged, this, &RemoteControlDialog::refresh);
  refresh();
}

// Returns the first listening address that is not loopback, with IPv6 in brackets so it fits into
// a URL (fe80::1 becomes [fe80::1]); if every address is loopback, it returns 127.0.0.1.
QString RemoteControlDialog::hostShown() const {
  const QStringList listening = control.addresses();
  for (const QString& address : listening) {
    if (address != "127.0.0.1" && address != "::1") {
      return address.contains(':') ? "[" + address + "]" : address;
    }
  }
  return "127.0.0.1";
}

QString RemoteControlDialog::pageUrl() const {
  if (control.api() == nullptr || control.token().isEmpty()) return {};
  return QString("http://%1:%2/#t=%3").arg(hostShown()).arg(control.port()).arg(control.token());
}

// The plain sentence is picked by the technical text's prefix; an empty technical text gives only
// the plain sentence, with no "原因" line.
QString RemoteControlDialog::refusalText(quint16 port, const QString& technical) {
  QString plain;
  if (technical.startsWith("cannot listen")) {
    plain = QString("无法开启：端口 %1 用不了（也许已被别的程序占用），请换一个端口。").arg(port);
  } else if (technical.startsWith("cannot load")) {
    plain = "无法开启：远程控制模块载入失败，请重新安装 Cueboard。";
  } else {
    plain = "无法开启远程控制。";
  }
  return technical.isEmpty() ? plain : plain + "\n原因：" + technical;
}

void RemoteControlDialog::refresh() {
  const bool on = control.isEnabled();
  const bool listening = control.api() != nullptr;
  const bool lan = UserDefaults::standardUserDefaults().integerForKey(kLanKey) == 1;
  chkRemoteControl->setChecked(on);
  chkRemoteLan->setChecked(lan);
  // The LAN choice can be changed only while the API is on.
  chkRemoteLan->setEnabled(on);
  lblLanNote->setText(lan ? "已允许：同一局域网（如同一 Wi-Fi）里的手机、平板扫码后即可控制音效板；"
                            "没有令牌的设备一律被拒绝。"
                          : "勾选后，同一局域网（如同一 Wi-Fi）里的手机、平板扫码即可控制音效板；"
                            "不勾选则只有这台电脑上的程序能连接。");
  {
    // Blocking signals here keeps setValue() from firing valueChanged, which would write the port
    // and call apply() again.
    const QSignalBlocker quiet(spnPort);
    spnPort->setValue(control.port());
  }
  // While the API does not listen, the address shown falls back to loopback.
  const QString host = listening ? hostShown() : QString("127.0.0.1");
  tfUrl->setText(QString("http://%1:%2").arg(host).arg(control.port()));
  tfToken->setText(control.token());
  // The cursor is moved to position 0 so the start of a long URL or token is what stays in view.
  tfUrl->setCursorPosition(0);
  tfToken->setCursorPosition(0);
  btnCopyUrl->setEnabled(!tfUrl->text().isEmpty());
  btnCopyToken->setEnabled(!tfToken->text().isEmpty());
  btnRenewToken->setEnabled(!tfToken->text().isEmpty());

  const QString page = pageUrl();
  // When there is no page address, or the address does not encode, the code's size is not
  // positive, so the picture is cleared and the QR label, its note and the copy button are hidden.
  const QrCode code = page.isEmpty() ? QrCode() : QrCode::encode(page.toUtf8());
  if (code.size() > 0) {
    lblQrCode->setPixmap(QPixmap::fromImage(code.image(kQrScale)));
    lblQrCode->setToolTip(page);
  } else {
    lblQrCode->clear();
    lblQrCode->setToolTip(QString());
  }
  for (QWidget* part : {static_cast<QWidget*>(lblQrCode), static_cast<QWidget*>(lblQrNote),
                        static_cast<QWidget*>(btnCopyPageUrl)}) {
    part->setVisible(code.size() > 0);
  }

  QPalette palette = lblState->palette();
  // The text colour is reset to the normal one on every refresh, so red left from an earlier
  // refusal does not remain once the API listens.
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Active, QPalette::WindowText));
  if (!on) {
    lblState->setText("已关闭：不监听任何端口（命令行 cueboard 不受影响）。");
  } else if (listening) {
    QStringList urls;
    for (const QString& address : control.addresses()) {
      // IPv6 addresses are bracketed in the same way as in hostShown().
      urls << QString(address.contains(':') ? "http://[%1]:%2" : "http://%1:%2")
                  .arg(address)
                  .arg(control.port());
    }
    // If the address list is empty, loopback is shown, so urls.first() below always exists.
    if (urls.isEmpty()) urls << QString("http://127.0.0.1:%1").arg(control.port());
    lblState->setText(QString("正在监听 %1，请求须带上令牌（HTTP 头 Authorization: Bearer "
                              "<令牌>，WebSocket 连 %2/ws?token=<令牌>）。")
                          .arg(urls.join("、"), QString(urls.first()).replace("http:", "ws:")));
  } else {
    lblState->setText(refusalText(control.port(), control.problem()));
    palette.setColor(QPalette::WindowText, Qt::red);
  }
  lblState->setPalette(palette);
  // With the SetMinimumSize constraint, the box grows to show a long state line whole; resizing is
  // done only while the box is visible.
  if (isVisible()) adjustSize();
}

void RemoteControlDialog::copy(const QString& text) { QGuiApplication::clipboard()->setText(text); }
