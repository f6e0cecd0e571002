// The rule by which a file comes into the sound folder: its own name when free, the
// same bytes reused, other bytes under the first free "name (k).ext".
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "library/SoundPlacement.h"

namespace {

// A failed check in this helper returns from the helper only; the test is marked failed, but the
// calling test function carries on.
void write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

// A file that can't be opened reads as "<missing>" so that it differs from an empty file in every
// comparison.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// "name=bytes" for each file of the folder, sorted by name.
QStringList contentsOf(const QString& folder) {
  QStringList listed;
  // With Files | Hidden, Qt leaves out a link whose target is gone (Qt lists those only with
  // QDir::System), so the "link to nothing" row has no ding.wav in `after`. The sort is by exact
  // name: "Boom.wav" comes before "boom.wav", and "ding (2).wav" comes before "ding.wav" because '
  // ' sorts below '.'.
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
    listed << name + "=" + QString::fromUtf8(readAll(folder + "/" + name));
  }
  return listed;
}

}  // namespace

// The enum has to be a registered metatype to serve as a QTest column and to be read with QFETCH.
Q_DECLARE_METATYPE(PlacedSound::Outcome)

class SoundPlacementTest : public QObject {
  Q_OBJECT

 private slots:
  // Each `before` entry is "name=bytes". The bytes "->gone" instead make a symlink to a path that
  // never exists.
  void placesByTheOneRule_data() {
    QTest::addColumn<QStringList>("before");  // the sound folder, "name=bytes"
    QTest::addColumn<QString>("name");        // the file that comes in
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PlacedSound::Outcome>("outcome");
    QTest::addColumn<QString>("placedAs");
    QTest::addColumn<QStringList>("after");
    using O = PlacedSound::Outcome;

    QTest::newRow("free name") << QStringList{} << "ding.wav" << QByteArray("D") << O::Copied
                               << "ding.wav" << QStringList{"ding.wav=D"};
    QTest::newRow("same name, same bytes")
        << QStringList{"ding.wav=D"} << "ding.wav" << QByteArray("D") << O::Reused << "ding.wav"
        << QStringList{"ding.wav=D"};
    QTest::newRow("same name, other bytes")
        << QStringList{"ding.wav=D"} << "ding.wav" << QByteArray("E") << O::Copied << "ding (2).wav"
        << QStringList{"ding (2).wav=E", "ding.wav=D"};
    QTest::newRow("same name, other bytes twice")
        << QStringList{"ding.wav=D", "ding (2).wav=E"} << "ding.wav" << QByteArray("F") << O::Copied
        << "ding (3).wav" << QStringList{"ding (2).wav=E", "ding (3).wav=F", "ding.wav=D"};
    QTest::newRow("same bytes as the second one")
        << QStringList{"ding.wav=D", "ding (2).wav=E"} << "ding.wav" << QByteArray("E") << O::Reused
        << "ding (2).wav" << QStringList{"ding (2).wav=E", "ding.wav=D"};
    // The number is the smallest free k from 2 upward, not one more than the highest taken.
    QTest::newRow("a gap in the numbers is filled")
        << QStringList{"ding.wav=D", "ding (3).wav=F"} << "ding.wav" << QByteArray("G") << O::Copied
        << "ding (2).wav" << QStringList{"ding (2).wav=G", "ding (3).wav=F", "ding.wav=D"};
    QTest::newRow("a name with a quote")
        << QStringList{"it's.mp3=A"} << "it's.mp3" << QByteArray("B") << O::Copied << "it's (2).mp3"
        << QStringList{"it's (2).mp3=B", "it's.mp3=A"};
    // Names are compared exactly, so "boom.wav" is free next to "Boom.wav" on a case-sensitive
    // file system.
    QTest::newRow("a name that differs only in case")
        << QStringList{"Boom.wav=X"} << "boom.wav" << QByteArray("Y") << O::Copied << "boom.wav"
        << QStringList{"Boom.wav=X", "boom.wav=Y"};
    // A link to a sound that is gone still holds its name (its file may come back).
    QTest::newRow("a link to nothing holds the name")
        << QStringList{"ding.wav=->gone"} << "ding.wav" << QByteArray("D") << O::Copied
        << "ding (2).wav" << QStringList{"ding (2).wav=D"};
    QTest::newRow("no extension") << QStringList{"clap=A"} << "clap" << QByteArray("B") << O::Copied
                                  << "clap (2)" << QStringList{"clap=A", "clap (2)=B"};
    // The number goes before the last extension only: "a.b.ogg" becomes "a.b (2).ogg".
    QTest::newRow("two dots") << QStringList{"a.b.ogg=A"} << "a.b.ogg" << QByteArray("B")
                              << O::Copied << "a.b (2).ogg"
                              << QStringList{"a.b (2).ogg=B", "a.b.ogg=A"};
  }
  void placesByTheOneRule() {
    QFETCH(QStringList, before);
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(PlacedSound::Outcome, outcome);
    QFETCH(QString, placedAs);
    QFETCH(QStringList, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("sound");
    // The source sits outside the sound folder, so it never counts as one of the folder's files.
    const QString elsewhere = dir.filePath("elsewhere");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
    for (const QString& file : before) {
      // Each entry is split at its first '='; none of the rows' names contain one.
      const qsizetype eq = file.indexOf('=');
      if (file.mid(eq + 1) == "->gone") {
        // dir/gone is never created, so the link always dangles.
        QVERIFY(QFile::link(dir.filePath("gone"), folder + "/" + file.left(eq)));
      } else {
        write(folder + "/" + file.left(eq), file.mid(eq + 1).toUtf8());
      }
    }
    const QString source = elsewhere + "/" + name;
    write(source, bytes);

    const PlacedSound placed =
        placeSoundFile(source.toStdString(), name.toStdString(), folder.toStdString() + "/");
    QCOMPARE(placed.outcome, outcome);
    QCOMPARE(QString::fromStdString(placed.name), placedAs);
    QCOMPARE(QString::fromStdString(placed.error), QString());
    // Only a taken own name is told (the add prints it).
    const bool ownNameTaken = std::any_of(before.begin(), before.end(), [&](const QString& file) {
      return file.startsWith(name + "=");
    });
    // nameTaken is non-empty exactly when the own name was occupied, whether the outcome was
    // Reused or Copied.
    QCOMPARE(!placed.nameTaken.empty(), ownNameTaken);
    QCOMPARE(contentsOf(folder), after);
    // The source keeps its bytes, so placing copies rather than moves.
    QCOMPARE(readAll(source), bytes);  // the source is left as it was
  }

  // A file that cannot be read is not placed, and no other sound of its name stands in
  // for it.
  void anUnreadableFileIsNotPlaced_data() {
    QTest::addColumn<QStringList>("before");
    QTest::newRow("free name") << QStringList{};
    // An existing gone.wav holding "other" must not be taken as a reuse of the unreadable file.
    QTest::newRow("name taken") << QStringList{"gone.wav"};
  }
  void anUnreadableFileIsNotPlaced() {
    QFETCH(QStringList, before);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("sound");
    QVERIFY(QDir().mkpath(folder));
    for (const QString& file : before) write(folder + "/" + file, "other");

    // The "missing" folder is never created, so the source can't be opened.
    const PlacedSound placed = placeSoundFile(dir.filePath("missing/gone.wav").toStdString(),
                                              "gone.wav", folder.toStdString() + "/");
    QCOMPARE(placed.outcome, PlacedSound::Outcome::Failed);
    QVERIFY(!placed.placed());
    QCOMPARE(QString::fromStdString(placed.name), QString());
    QVERIFY(!placed.error.empty());
    // The folder is left as it was, with no new or partly written file. Each row has at most one
    // entry, so the listing's name order can't differ from `before`.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
  }
};

QTEST_MAIN(SoundPlacementTest)
#include "SoundPlacementTest.moc"
