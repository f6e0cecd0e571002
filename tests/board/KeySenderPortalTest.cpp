// The push-to-talk key where there is no X11 (the offscreen platform stands in for a
// Wayland session): held through the RemoteDesktop portal, played here by a stand-in
// service on a private session bus, which notes each key sent to it. Sounds are heard
// through the pulled test device (BoardAudio).

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <memory>

#include "BoardFixture.h"
#include "PrivateSessionBus.h"
#include "board/Board.h"
#include "board/PushToTalk.h"
#include "platform/KeySender.h"

namespace {

QString fixture(const char* name) { return QString(CUEBOARD_AUDIO_FIXTURE_DIR "/") + name; }

PrivateSessionBus& bus() {
  static PrivateSessionBus privateBus;
  return privateBus;
}

QVariant askStandIn(const QString& method) {
  const QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                           "/org/freedesktop/portal/desktop",
                                                           "app.cueboard.PortalStandIn", method);
  return QDBusConnection::sessionBus().call(call).arguments().value(0);
}

// The keys the portal was sent, "+183" down and "-183" up (F13's evdev code).
QStringList keysSent() { return askStandIn("Keys").toStringList(); }
int sessionsAsked() { return askStandIn("RemoteSessions").toInt(); }

}  // namespace

class KeySenderPortalTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() {
    useOffscreenTestDevices();
    std::string error;
    if (!bus().start(&error)) qFatal("cannot start a session bus: %s", error.c_str());
  }

 private:
  std::unique_ptr<BoardFixture> world;
  std::unique_ptr<BoardAudio> audio;
  std::unique_ptr<QProcess> standIn;

  void startStandIn() {
    standIn = std::make_unique<QProcess>();
    standIn->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    standIn->start(PORTAL_STAND_IN, {});
    QVERIFY(standIn->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                 "org.freedesktop.portal.Desktop"),
                             20000);
  }

 private slots:
  void init() {
    world = std::make_unique<BoardFixture>();
    audio = std::make_unique<BoardAudio>();
    audio->open();
  }

  void cleanup() {
    if (standIn) {
      standIn->kill();
      standIn->waitForFinished();
      standIn.reset();
    }
    audio.reset();
    world.reset();
  }

  // Asked once, when the key is set: every sound after that holds it through the same
  // session.
  void keyIsHeldThroughTheRemoteDesktopPortal() {
    startStandIn();
    const QString sounds = QString::fromStdString(soundPath());
    QDir().mkpath(sounds);
    QVERIFY(QFile::copy(fixture("sine440-10s.mp3"), sounds + "long.mp3"));
    world->writeLibrary({{"K1", categoryId(1), 1, "一", "long.mp3", ""}});
    Board model(dbHelper().db());
    PushToTalk talk(model, std::make_unique<KeySender>());
    QVERIFY2(talk.keySender().isAvailable(), qPrintable(talk.keySender().unavailableReason()));
    QCOMPARE(sessionsAsked(), 0);  // nothing is asked before a key is to be held
    talk.setKey(PushToTalk::keyPositionForName("F13"));
    talk.setActive(true);
    QTRY_COMPARE_WITH_TIMEOUT(sessionsAsked(), 1, 20000);

    for (int round = 0; round < 2; ++round) {
      QVERIFY(model.play(0, 1));
      QVERIFY(talk.isHolding());
      QTRY_COMPARE_WITH_TIMEOUT(keysSent().size(), 2 * round + 1, 20000);
      model.stop();
      QVERIFY(!talk.isHolding());
      QTRY_COMPARE_WITH_TIMEOUT(keysSent().size(), 2 * round + 2, 20000);
    }
    QCOMPARE(keysSent(), QStringList({"+183", "-183", "+183", "-183"}));
    QCOMPARE(sessionsAsked(), 1);
  }

  // A key wanted down before the desktop has answered goes down once it has; one let go
  // before that is never sent.
  void keyWantedBeforeTheAnswerGoesDownAfterIt() {
    startStandIn();
    {
      KeySender early;
      QVERIFY(early.isAvailable());
      QVERIFY(early.press(PushToTalk::keyPositionForName("F13")));
      early.release();
      QTRY_COMPARE_WITH_TIMEOUT(sessionsAsked(), 1, 20000);
    }
    KeySender sender;
    QVERIFY(sender.press(PushToTalk::keyPositionForName("F14")));
    QVERIFY(sender.isHolding());
    QTRY_COMPARE_WITH_TIMEOUT(keysSent(), QStringList({"+184"}), 20000);
    sender.release();
    QTRY_COMPARE_WITH_TIMEOUT(keysSent(), QStringList({"+184", "-184"}), 20000);
  }

  void withoutAPortalNoKeyCanBeSent() {
    KeySender none;
    QVERIFY(!none.isAvailable());
    QCOMPARE(none.unavailableReason(), KeySender::noKeySenderReason());
    QVERIFY(!none.press(PushToTalk::keyPositionForName("F13")));
    QVERIFY(!none.isHolding());
  }
};

QTEST_MAIN(KeySenderPortalTest)
#include "KeySenderPortalTest.moc"
