// A board with its API and its remote control dialog, for the remote page's browser
// test (remote_page_test.py), which drives it line by line through standard input:
//
//   status   ->  STATUS <json>   the board's status as the network gets it
//   renew    ->  RENEWED         "更换令牌" clicked in the dialog
//   off      ->  OFF             the API turned off, as when the board quits
//   on       ->  ON              and on again, on the same port with the same token
//   quit
//
// On start it prints "QR <file>" (the dialog's QR code, saved as a PNG), "URL <url>"
// (the address the dialog put in it) and "READY".
//
// Library: RemoteFixture's (category 1: 1 "十秒", 2 "缺文件", 3 "另一个"; category 2:
// 17 "掌声"), plus a long title on category 1's button 40 and a short sound on
// category 2's button 1.

#include <unistd.h>

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <cstdio>

#include "RemoteFixture.h"
#include "remote/RemoteApi.h"
#include "remote/RemoteControl.h"
#include "remote/RemoteControlDialog.h"

namespace {

void say(const QByteArray& line) {
  std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  useOffscreenTestDevices();
  QApplication app(argc, argv);
  RemoteFixture world;
  QFile::copy(audioFixture("sine440.mp3"), QString::fromStdString(soundPath()) + "短.mp3");
  world.writeLibrary(
      {{"B1", categoryId(1), 1, "十秒", "十秒.mp3", ""},
       {"B2", categoryId(1), 2, "缺文件", "不存在.mp3", ""},
       {"B3", categoryId(1), 3, "另一个", "另一个.mp3", ""},
       {"B40", categoryId(1), 40, "一个特别特别长的音效标题，长到按钮上放不下", "十秒.mp3", ""},
       {"C1", categoryId(2), 1, "短", "短.mp3", ""},
       {"B17", categoryId(2), 17, "掌声", "掌声.mp3", "Q"}});
  world.board->reload();
  UserDefaults::standardUserDefaults().setIntegerForKey(freePort(), "remotePort");
  RemoteControl control(*world.handler, &RemoteApi::make);
  control.setEnabled(true);
  if (control.api() == nullptr) {
    say("FAILED " + control.problem().toUtf8());
    return 1;
  }
  RemoteControlDialog dialog(control);
  const QString qr = world.path("qr.png");
  if (!dialog.findChild<QLabel*>("lblQrCode")->pixmap().save(qr)) {
    say("FAILED cannot save the QR code");
    return 1;
  }
  say("QR " + qr.toUtf8());
  say("URL " + dialog.pageUrl().toUtf8());

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray received;
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char chunk[256];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      app.quit();
      return;
    }
    received.append(chunk, got);
    qsizetype end;
    while ((end = received.indexOf('\n')) >= 0) {
      const QByteArray line = received.left(end).trimmed();
      received.remove(0, end + 1);
      if (line == "status") {
        say("STATUS " + QJsonDocument(world.handler->status()).toJson(QJsonDocument::Compact));
      } else if (line == "renew") {
        dialog.findChild<QPushButton*>("btnRenewToken")->click();
        say("RENEWED");
      } else if (line == "off") {
        control.setEnabled(false);
        say("OFF");
      } else if (line == "on") {
        control.setEnabled(true);
        say(control.api() != nullptr ? "ON" : "FAILED " + control.problem().toUtf8());
      } else if (line == "quit") {
        app.quit();
      } else {
        say("UNKNOWN " + line);
      }
    }
  });
  say("READY");
  return app.exec();
}
