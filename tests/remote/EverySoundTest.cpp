// Several sounds at once, as the network sees them: `status` over HTTP and WebSocket
// lists every sound that plays, and each sound that stops sends its own
// playbackStopped with its category and button, so that a key lit for a sound is put
// out when that sound (and no other) goes. Also the Companion settings that
// docs/remote-control.md gives, sent as Companion sends them.

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QWebSocket>

#include "RemoteFixture.h"
#include "remote/RemoteApi.h"
#include "remote/RemoteControl.h"

namespace {

// The sounds of a status as "category button title", oldest first, with their times
// checked on the way.
QStringList playingList(const QJsonObject& status) {
  QStringList list;
  for (const QJsonValue& value : status.value("playingSounds").toArray()) {
    const QJsonObject sound = value.toObject();
    const double duration = sound.value("duration").toDouble(-1);
    const double position = sound.value("position").toDouble(-1);
    const bool timed = qAbs(duration - 10.0) < 0.2 && position >= 0 && position < duration;
    list << QString("%1 %2 %3%4")
                .arg(sound.value("category").toInt())
                .arg(sound.value("button").toInt())
                .arg(sound.value("title").toString())
                .arg(timed ? "" : " (times wrong)");
  }
  return list;
}

}  // namespace

class EverySoundTest : public QObject {
  Q_OBJECT

  std::unique_ptr<RemoteFixture> world;
  std::unique_ptr<RemoteControl> control;
  QWebSocket client;
  QList<QJsonObject> inbox;

  // The events received since the last call, as "event category button reason".
  QStringList events() {
    QStringList list;
    for (const QJsonObject& message : inbox) {
      if (!message.contains("event")) continue;
      list << QString("%1 %2 %3 %4")
                  .arg(message.value("event").toString())
                  .arg(message.value("category").toInt())
                  .arg(message.value("button").toInt())
                  .arg(message.value("reason").toString());
    }
    inbox.clear();
    return list;
  }
  // Waits until `count` events have come in (or a while has passed).
  void waitForEvents(int count) {
    QTRY_VERIFY_WITH_TIMEOUT(
        std::count_if(inbox.begin(), inbox.end(),
                      [](const QJsonObject& m) { return m.contains("event"); }) >= count,
        10000);
  }
  QJsonObject httpStatus() {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(control->url() + "/api/v1/status"));
    request.setRawHeader("Authorization", "Bearer " + control->token().toUtf8());
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(10000)) return {};
    return QJsonDocument::fromJson(reply->readAll()).object();
  }
  QJsonObject webSocketStatus() {
    client.sendTextMessage(R"({"id": 9, "op": "status"})");
    QJsonObject reply;
    const bool answered = QTest::qWaitFor(
        [&] {
          for (qsizetype i = 0; i < inbox.size() && reply.isEmpty(); ++i) {
            if (inbox[i].value("id").toInt() == 9) reply = inbox.takeAt(i);
          }
          return !reply.isEmpty();
        },
        10000);
    return answered ? reply : QJsonObject();
  }

 private slots:
  void initTestCase() { useOffscreenTestDevices(); }

  void init() {
    world = std::make_unique<RemoteFixture>();
    UserDefaults::standardUserDefaults().setIntegerForKey(freePort(), "remotePort");
    control = std::make_unique<RemoteControl>(*world->handler, &RemoteApi::make);
    control->setEnabled(true);
    QVERIFY2(control->api() != nullptr, qPrintable(control->problem()));
    world->board->setOverlap(true);
    for (auto [category, button] : {std::pair{1, 1}, {1, 3}, {2, 17}}) {
      QVERIFY(world->board->play(category, button));
    }
    inbox.clear();
    client.disconnect(this);
    connect(&client, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
      inbox << QJsonDocument::fromJson(text.toUtf8()).object();
    });
    client.open(
        QUrl(QString("ws://127.0.0.1:%1/ws?token=%2").arg(control->port()).arg(control->token())));
    QTRY_VERIFY_WITH_TIMEOUT(!inbox.isEmpty(), 10000);
    const QJsonObject snapshot = inbox.takeFirst();
    QCOMPARE(snapshot.value("event").toString(), QString("state"));
    QCOMPARE(playingList(snapshot), (QStringList{"1 1 十秒", "1 3 另一个", "2 17 掌声"}));
  }
  void cleanup() {
    client.abort();
    control.reset();
    world.reset();
  }

  void statusListsEverySoundThatPlays_data() {
    QTest::addColumn<QString>("surface");
    QTest::newRow("HTTP") << "HTTP";
    QTest::newRow("WebSocket") << "WebSocket";
  }
  void statusListsEverySoundThatPlays() {
    QFETCH(QString, surface);
    const auto status = [&] { return surface == "HTTP" ? httpStatus() : webSocketStatus(); };
    QJsonObject reply = status();
    QCOMPARE(reply.value("ok").toBool(), true);
    QCOMPARE(playingList(reply), (QStringList{"1 1 十秒", "1 3 另一个", "2 17 掌声"}));
    // "playing" names the one started last, as with one sound.
    QCOMPARE(reply.value("playing").toObject().value("button").toInt(), 17);

    QVERIFY(world->board->play(1, 3));  // one in the middle stops
    reply = status();
    QCOMPARE(playingList(reply), (QStringList{"1 1 十秒", "2 17 掌声"}));
    world->board->stop();
    reply = status();
    QCOMPARE(reply.value("playingSounds").toArray(), QJsonArray());
    QVERIFY(reply.value("playing").isNull());
  }

  // Each row stops sounds one way; the events name each sound that went.
  void eachSoundThatStopsIsAnnounced_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("the stop") << "stop"
                              << QStringList{"playbackStopped 1 1 stopped",
                                             "playbackStopped 1 3 stopped",
                                             "playbackStopped 2 17 stopped"};
    QTest::newRow("a click on the first")
        << "play 1 1" << QStringList{"playbackStopped 1 1 stopped"};
    QTest::newRow("a click on the last")
        << "play 2 17" << QStringList{"playbackStopped 2 17 stopped"};
    QTest::newRow("one more, one at a time again")
        << "single, play 2 17"
        << QStringList{"playbackStopped 1 1 replaced", "playbackStopped 1 3 replaced",
                       "playbackStopped 2 17 stopped"};
  }
  void eachSoundThatStopsIsAnnounced() {
    QFETCH(QString, how);
    QFETCH(QStringList, expected);
    if (how.startsWith("single, ")) {
      world->board->setOverlap(false);
      waitForEvents(1);
      QCOMPARE(events(), QStringList{"overlapChanged 0 0 "});
      how.remove("single, ");
    }
    const QStringList words = how.split(' ');
    if (words[0] == "stop") {
      world->board->stop();
    } else {
      QVERIFY(world->board->play(words[1].toInt(), words[2].toInt()));
    }
    waitForEvents(int(expected.size()));
    QCOMPARE(events(), expected);
  }

  // The page's switches: "loop" and "overlap" set the board, which tells every client.
  void theSwitchesSetTheBoardAndAreAnnounced_data() {
    QTest::addColumn<QString>("op");
    QTest::newRow("loop") << "loop";
    QTest::newRow("overlap") << "overlap";
  }
  void theSwitchesSetTheBoardAndAreAnnounced() {
    QFETCH(QString, op);
    const auto isOn = [&] {
      return op == "loop" ? world->board->loops() : world->board->overlaps();
    };
    const bool before = isOn();
    for (const bool on : {!before, before}) {
      client.sendTextMessage(
          QString(R"({"id": 3, "op": "%1", "on": %2})").arg(op, on ? "true" : "false"));
      QTRY_VERIFY_WITH_TIMEOUT(
          std::any_of(inbox.begin(), inbox.end(),
                      [](const QJsonObject& m) { return m.value("id").toInt() == 3; }),
          10000);
      QCOMPARE(isOn(), on);
      QCOMPARE(webSocketStatus().value(op).toBool(), on);
      QStringList changes;
      for (const QJsonObject& message : inbox) {
        if (message.contains("event")) {
          changes << message.value("event").toString() + " " +
                         (message.value("on").toBool() ? "on" : "off");
        }
      }
      inbox.clear();
      QCOMPARE(changes, QStringList{op + "Changed " + (on ? "on" : "off")});
    }
  }

  // Companion's "Generic HTTP": the Base URL plus the action's URL, the header JSON and
  // the body, as the docs give them; "Generic WebSocket": the Target URL and "Send
  // text", whose connection then gets the event that lights the key.
  void companionsSettingsFromTheDocsWork() {
    world->board->stop();
    world->board->setOverlap(false);
    const QString baseUrl = QString("http://127.0.0.1:%1/api/v1/").arg(control->port());
    const QJsonObject header =
        QJsonDocument::fromJson(
            QString(R"({"Authorization": "Bearer %1"})").arg(control->token()).toUtf8())
            .object();
    QNetworkAccessManager manager;
    const auto post = [&](const QString& url, const QByteArray& body) {
      QNetworkRequest request(QUrl(baseUrl + url));
      for (auto it = header.begin(); it != header.end(); ++it) {
        request.setRawHeader(it.key().toUtf8(), it.value().toString().toUtf8());
      }
      request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
      std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
      QSignalSpy finished(reply.get(), &QNetworkReply::finished);
      if (!reply->isFinished() && !finished.wait(10000)) return QJsonObject();
      return QJsonDocument::fromJson(reply->readAll()).object();
    };
    QCOMPARE(post("play", R"({"category": 2, "button": 17})").value("ok").toBool(), true);
    QCOMPARE(world->board->playingCategory(), 2);
    QCOMPARE(world->board->playingButton(), 17);
    QCOMPARE(post("volume", R"({"volume": 60})").value("ok").toBool(), true);
    QCOMPARE(world->board->volume(), 60);
    QCOMPARE(post("stop", "{}").value("ok").toBool(), true);
    QVERIFY(!world->board->isPlaying());

    QWebSocket companion;
    QList<QJsonObject> received;
    connect(&companion, &QWebSocket::textMessageReceived, this, [&received](const QString& t) {
      received << QJsonDocument::fromJson(t.toUtf8()).object();
    });
    companion.open(
        QUrl(QString("ws://127.0.0.1:%1/ws?token=%2").arg(control->port()).arg(control->token())));
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 10000);  // the snapshot
    companion.sendTextMessage(R"({"op": "play", "category": 2, "button": 17})");
    const auto has = [&received](const char* event) {
      return std::any_of(received.begin(), received.end(), [event](const QJsonObject& m) {
        return m.value("event") == event && m.value("category") == 2 && m.value("button") == 17;
      });
    };
    QTRY_VERIFY_WITH_TIMEOUT(has("playbackStarted"), 10000);
    QCOMPARE(world->board->playingButton(), 17);
    QCOMPARE(post("stop", "{}").value("ok").toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(has("playbackStopped"), 10000);
  }
};

QTEST_MAIN(EverySoundTest)
#include "EverySoundTest.moc"
