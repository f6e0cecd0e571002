// The remote control's settings box: turning the API on and off from the window, what
// it shows, its copy buttons, the local network box, the port, a new token, and the QR
// code a phone scans (read back as a phone would, with zbarimg where it is installed).

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QWebSocket>

#include "RemoteFixture.h"
#include "remote/QrCode.h"
#include "remote/RemoteApi.h"
#include "remote/RemoteControl.h"
#include "remote/RemoteControlDialog.h"

namespace {

// An API that cannot start, with a reason of many lines.
class RefusingServer : public RemoteServer {
 public:
  bool start(const QStringList&, quint16 port, QString* why) override {
    *why = QString("cannot listen on 127.0.0.1:%1: ").arg(port) +
           QString("a reason of many words ").repeated(40) + "END";
    return false;
  }
  QStringList addresses() const override { return {}; }
  quint16 port() const override { return 0; }
  void broadcast(const QJsonObject&) override {}
  void setToken(QByteArray) override {}
};
RemoteServer* makeRefusingServer(RemoteBoard, QByteArray) { return new RefusingServer; }

// What the modules of `picture` say, read at the centre of each module of `scale`
// pixels inside a margin of 4: the grid of the code that was painted.
std::vector<bool> paintedModules(const QImage& picture, int scale, int size) {
  std::vector<bool> dark;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const QColor pixel =
          picture.pixelColor((x + 4) * scale + scale / 2, (y + 4) * scale + scale / 2);
      dark.push_back(pixel.lightness() < 128);
    }
  }
  return dark;
}

// The text of the QR code in `picture`, as zbarimg reads it; none when zbarimg is not
// installed.
std::optional<QString> decoded(const QImage& picture, const QString& folder) {
  const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
  if (zbarimg.isEmpty()) return std::nullopt;
  const QString file = folder + "/qr.png";
  if (!picture.save(file)) return QString("(could not save %1)").arg(file);
  QProcess reader;
  reader.start(zbarimg, {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", file});
  if (!reader.waitForFinished(20000)) return QString("(zbarimg did not finish)");
  return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
}

}  // namespace

class RemoteControlDialogTest : public QObject {
  Q_OBJECT

  std::unique_ptr<RemoteFixture> world;
  std::unique_ptr<RemoteControl> control;
  std::unique_ptr<RemoteControlDialog> dialog;
  quint16 port = 0;

  template <class T>
  T* part(const char* name) const {
    return dialog->findChild<T*>(name);
  }
  QString stored(const char* key) const {
    return QString::fromStdString(
        UserDefaults::standardUserDefaults().stringForKey(key).value_or(""));
  }

 private slots:
  void initTestCase() { useOffscreenTestDevices(); }

  // A board whose settings never turned the API on, on a port nobody uses.
  void init() {
    world = std::make_unique<RemoteFixture>();
    port = freePort();
    UserDefaults::standardUserDefaults().setIntegerForKey(port, "remotePort");
    control = std::make_unique<RemoteControl>(*world->handler, &RemoteApi::make);
    control->apply();
    dialog = std::make_unique<RemoteControlDialog>(*control);
    for (const char* name : {"chkRemoteControl", "tfRemoteUrl", "tfRemoteToken", "btnCopyUrl",
                             "btnCopyToken", "lblRemoteState", "chkRemoteLan", "lblLanNote",
                             "spnRemotePort", "btnRenewToken", "lblQrCode", "btnCopyPageUrl"}) {
      QVERIFY2(dialog->findChild<QWidget*>(name), name);
    }
  }
  void cleanup() {
    dialog.reset();
    control.reset();
    world.reset();
  }

  // The box names the version the program was built as (set by its entry point).
  void theBoxShowsTheVersion() {
    const QString before = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion("7.8.9");
    RemoteControlDialog box(*control);
    QCoreApplication::setApplicationVersion(before);
    auto* version = box.findChild<QLabel*>("lblVersion");
    QVERIFY(version);
    QCOMPARE(version->text(), QString("Cueboard 7.8.9"));
  }

  void theBoxTurnsTheApiOnAndOff() {
    const QString url = QString("http://127.0.0.1:%1").arg(port);
    QVERIFY(!part<QCheckBox>("chkRemoteControl")->isChecked());
    QCOMPARE(part<QLineEdit>("tfRemoteUrl")->text(), url);
    QCOMPARE(part<QLineEdit>("tfRemoteToken")->text(), QString());
    QVERIFY(!part<QPushButton>("btnCopyToken")->isEnabled());
    QVERIFY(part<QLabel>("lblRemoteState")->text().startsWith("已关闭"));
    QCOMPARE(listeningAddresses(port), QStringList{});

    part<QCheckBox>("chkRemoteControl")->click();
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("remoteControl"), 1L);
    const QString token = stored("remoteToken");
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(token).hasMatch());
    QCOMPARE(part<QLineEdit>("tfRemoteToken")->text(), token);
    QCOMPARE(part<QLineEdit>("tfRemoteUrl")->text(), url);
    QVERIFY(part<QCheckBox>("chkRemoteControl")->isChecked());
    QVERIFY(part<QPushButton>("btnCopyToken")->isEnabled());
    QVERIFY2(part<QLabel>("lblRemoteState")->text().startsWith("正在监听 " + url),
             qPrintable(part<QLabel>("lblRemoteState")->text()));
    QCOMPARE(listeningAddresses(port), QStringList{"0100007F"});

    part<QCheckBox>("chkRemoteControl")->click();
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("remoteControl"), 0L);
    QCOMPARE(listeningAddresses(port), QStringList{});
    QVERIFY(control->api() == nullptr);
    QVERIFY(part<QLabel>("lblRemoteState")->text().startsWith("已关闭"));
    // The token stays: a client set up once keeps working when the API comes back.
    QCOMPARE(stored("remoteToken"), token);
    QCOMPARE(part<QLineEdit>("tfRemoteToken")->text(), token);

    part<QCheckBox>("chkRemoteControl")->click();
    QCOMPARE(stored("remoteToken"), token);
    QCOMPARE(listeningAddresses(port), QStringList{"0100007F"});
  }

  // Turned on elsewhere (the settings file), the box shows it as it opens.
  void anOpenBoxFollowsTheApi() {
    control->setEnabled(true);
    QVERIFY(part<QCheckBox>("chkRemoteControl")->isChecked());
    QCOMPARE(part<QLineEdit>("tfRemoteToken")->text(), control->token());
    RemoteControlDialog second(*control);
    QVERIFY(second.findChild<QCheckBox*>("chkRemoteControl")->isChecked());
    QCOMPARE(second.findChild<QLineEdit*>("tfRemoteToken")->text(), stored("remoteToken"));
  }

  void copyPutsTheShownTextOnTheClipboard_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::newRow("address") << "btnCopyUrl"
                             << "tfRemoteUrl";
    QTest::newRow("token") << "btnCopyToken"
                           << "tfRemoteToken";
  }
  void copyPutsTheShownTextOnTheClipboard() {
    QFETCH(QString, button);
    QFETCH(QString, field);
    part<QCheckBox>("chkRemoteControl")->click();
    QGuiApplication::clipboard()->setText("before");
    dialog->findChild<QPushButton*>(button)->click();
    const QString shown = dialog->findChild<QLineEdit*>(field)->text();
    QVERIFY(!shown.isEmpty());
    QCOMPARE(QGuiApplication::clipboard()->text(), shown);
    QVERIFY(shown == control->url() || shown == stored("remoteToken"));
  }

  // Chinese first, the technical reason after it; shown whole in an open box.
  void aPortInUseIsShownInTheBox() {
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, port));
    part<QCheckBox>("chkRemoteControl")->click();
    QVERIFY(control->api() == nullptr);
    auto* label = part<QLabel>("lblRemoteState");
    const QString state = label->text();
    QVERIFY2(state.startsWith(QString("无法开启：端口 %1 用不了（也许已被别的程序占用），"
                                      "请换一个端口。\n原因：cannot listen on 127.0.0.1:%1: ")
                                  .arg(port)),
             qPrintable(state));
    QVERIFY(part<QCheckBox>("chkRemoteControl")->isChecked());  // stored on: tried next start
    QVERIFY(!part<QLabel>("lblQrCode")->isVisible());
  }

  // However long the reason, every line of it is in the box, also when it comes while
  // the box is open.
  void aLongReasonIsShownWhole() {
    RemoteControl refusing(*world->handler, &makeRefusingServer);
    RemoteControlDialog box(refusing);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.findChild<QCheckBox*>("chkRemoteControl")->click();
    auto* label = box.findChild<QLabel*>("lblRemoteState");
    QVERIFY2(label->text().endsWith("END"), qPrintable(label->text()));
    QVERIFY(label->heightForWidth(label->width()) > 5 * label->fontMetrics().height());
    QTRY_VERIFY(label->height() >= label->heightForWidth(label->width()));
    QVERIFY(box.rect().contains(QRect(label->mapTo(&box, QPoint(0, 0)), label->size())));
  }

  void refusalsAreChineseFirst_data() {
    QTest::addColumn<QString>("technical");
    QTest::addColumn<QString>("shown");
    QTest::newRow("port") << "cannot listen on 127.0.0.1:80: Permission denied"
                          << "无法开启：端口 80 用不了（也许已被别的程序占用），请换一个端口。\n"
                             "原因：cannot listen on 127.0.0.1:80: Permission denied";
    QTest::newRow("module") << "cannot load /x/cueboard-remote.so: no such file"
                            << "无法开启：远程控制模块载入失败，请重新安装 Cueboard。\n"
                               "原因：cannot load /x/cueboard-remote.so: no such file";
    QTest::newRow("anything else") << "out of sockets"
                                   << "无法开启远程控制。\n原因：out of sockets";
  }
  void refusalsAreChineseFirst() {
    QFETCH(QString, technical);
    QFETCH(QString, shown);
    QCOMPARE(RemoteControlDialog::refusalText(80, technical), shown);
  }

  // The code says the page's address with the token, module for module as libqrencode
  // made it, and a reader reads that address back from the picture.
  void theQrCodeOpensThePageWithTheToken() {
    QVERIFY(!part<QLabel>("lblQrCode")->isVisible() ||
            part<QLabel>("lblQrCode")->pixmap().isNull());
    part<QCheckBox>("chkRemoteControl")->click();
    const QString url = QString("http://127.0.0.1:%1/#t=%2").arg(port).arg(stored("remoteToken"));
    QCOMPARE(dialog->pageUrl(), url);
    const QImage picture = part<QLabel>("lblQrCode")->pixmap().toImage();
    QVERIFY(!picture.isNull());
    const QrCode code = QrCode::encode(url.toUtf8());
    QVERIFY(code.size() >= 21);
    const int scale = picture.width() / (code.size() + 8);
    QVERIFY(scale >= 3);
    QCOMPARE(picture.width(), (code.size() + 8) * scale);
    std::vector<bool> expected;
    for (int y = 0; y < code.size(); ++y) {
      for (int x = 0; x < code.size(); ++x) expected.push_back(code.dark(x, y));
    }
    QVERIFY(paintedModules(picture, scale, code.size()) == expected);

    QGuiApplication::clipboard()->setText("before");
    part<QPushButton>("btnCopyPageUrl")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), url);

    const auto read = decoded(picture, world->path(""));
    if (!read) QSKIP("zbarimg (Debian's zbar-tools) is not installed: the code was not read back");
    QCOMPARE(*read, url);
  }

  // Off until ticked, and only with the API on; the line below says what it means, and
  // the address shown (and in the code) is one the API listens on.
  void theLocalNetworkBoxStoresItsSetting() {
    auto* lan = part<QCheckBox>("chkRemoteLan");
    QVERIFY(!lan->isChecked());
    QVERIFY(!lan->isEnabled());
    QVERIFY(UserDefaults::standardUserDefaults().objectForKey("remoteLan") == std::nullopt);
    part<QCheckBox>("chkRemoteControl")->click();
    QVERIFY(lan->isEnabled());
    const QString before = part<QLabel>("lblLanNote")->text();
    QVERIFY(before.startsWith("勾选后"));
    lan->click();
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("remoteLan"), 1L);
    QVERIFY(part<QLabel>("lblLanNote")->text().startsWith("已允许"));
    const QStringList listening = control->addresses();
    QVERIFY(!listening.isEmpty());
    const QString host = QUrl(dialog->pageUrl()).host();
    QVERIFY2(listening.contains(host), qPrintable(host));
    QCOMPARE(part<QLineEdit>("tfRemoteUrl")->text(),
             QString("http://%1:%2").arg(host.contains(':') ? "[" + host + "]" : host).arg(port));
    // Not 127.0.0.1 where the machine has another address to offer.
    if (listening.size() > 1) QVERIFY(host != "127.0.0.1");
    lan->click();
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("remoteLan"), 0L);
    QCOMPARE(QUrl(dialog->pageUrl()).host(), QString("127.0.0.1"));
  }

  void thePortIsEditable() {
    part<QCheckBox>("chkRemoteControl")->click();
    auto* spin = part<QSpinBox>("spnRemotePort");
    QCOMPARE(spin->value(), int(port));
    const quint16 other = freePort();
    spin->setValue(other);
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey("remotePort"), long(other));
    QCOMPARE(control->port(), other);
    QCOMPARE(listeningAddresses(other), QStringList{"0100007F"});
    QCOMPARE(listeningAddresses(port), QStringList{});
    QCOMPARE(part<QLineEdit>("tfRemoteUrl")->text(), QString("http://127.0.0.1:%1").arg(other));
    QVERIFY(dialog->pageUrl().startsWith(QString("http://127.0.0.1:%1/#t=").arg(other)));
  }

  // A new token: the box shows it, the code carries it, and a client of the old one is
  // cut off and not let in again.
  void aNewTokenShutsOutTheOldOne() {
    part<QCheckBox>("chkRemoteControl")->click();
    const QString old = stored("remoteToken");
    QWebSocket client;
    QSignalSpy closed(&client, &QWebSocket::disconnected);
    client.open(QUrl(QString("ws://127.0.0.1:%1/ws?token=%2").arg(port).arg(old)));
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, 10000);

    part<QPushButton>("btnRenewToken")->click();
    const QString renewed = stored("remoteToken");
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(renewed).hasMatch());
    QVERIFY(renewed != old);
    QCOMPARE(part<QLineEdit>("tfRemoteToken")->text(), renewed);
    QVERIFY(dialog->pageUrl().endsWith("#t=" + renewed));
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), 10000);

    QWebSocket again;
    QList<QString> said;
    connect(&again, &QWebSocket::textMessageReceived, this,
            [&said](const QString& t) { said << t; });
    again.open(QUrl(QString("ws://127.0.0.1:%1/ws?token=%2").arg(port).arg(old)));
    QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty() || again.state() == QAbstractSocket::UnconnectedState,
                             10000);
    QVERIFY(said.isEmpty() || said.first().contains("unauthorized"));
    QWebSocket fresh;
    fresh.open(QUrl(QString("ws://127.0.0.1:%1/ws?token=%2").arg(port).arg(renewed)));
    QTRY_COMPARE_WITH_TIMEOUT(fresh.state(), QAbstractSocket::ConnectedState, 10000);
  }
};

QTEST_MAIN(RemoteControlDialogTest)
#include "RemoteControlDialogTest.moc"
