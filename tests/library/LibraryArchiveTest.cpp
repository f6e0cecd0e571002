// Exporting the library with its sounds as one .zip and importing it: into an empty
// data folder it gives the same board; a sound whose name is taken by a different file
// comes in under the add's "name (2)" rule; an archive that is not one of ours, or that
// names a path outside the library, is refused and nothing is written.

#include <zip.h>

#include <QAction>
#include <QDirIterator>
#include <QMenu>
#include <QPushButton>
#include <memory>

#include "../board/BoardFixture.h"
#include "LibraryTestFiles.h"
#include "board/ViewController.h"
#include "board/commands/ContextMenus.h"
#include "library/LibraryArchive.h"
#include "library/LibraryBackups.h"
#include "library/LibraryGuard.h"
#include "litedb/LiteResultSet.h"
#include "platform/Alert.h"
#include "platform/OpenPanel.h"

namespace {

// Every row of the library, all columns, in a stable order.
QStringList libraryRows() {
  QStringList rows;
  auto db = LiteDatabase::databaseWithPath(documentPath() + "/data.sqlite");
  if (!db->open()) return {"<cannot open>"};
  auto rs = db->executeQueryWithArgumentsInArray(
      "select * from tb_Button order by ClassId, ButtonNo, ButtonId", {});
  while (rs && rs->next()) {
    QStringList columns;
    for (const char* column : {"ButtonId", "ClassId", "ButtonNo", "Title", "MusicSrc", "Hotkey"}) {
      columns << QString::fromStdString(rs->stringForColumn(column).value_or("<null>"));
    }
    rows << columns.join('|');
  }
  if (rs) rs->close();
  db->close();
  return rows;
}

// An archive with these entries (name, content).
bool writeZip(const QString& path, const std::vector<std::pair<std::string, QByteArray>>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) return false;
  std::vector<QByteArray> kept;
  kept.reserve(entries.size());
  for (const auto& [name, content] : entries) {
    kept.push_back(content);
    zip_source_t* source =
        zip_source_buffer(archive, kept.back().constData(), zip_uint64_t(kept.back().size()), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;
}

// CRC-32 as an archive carries it for each entry.
quint32 crc32Of(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= quint8(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct CraftedEntry {
  std::string name;
  QByteArray content;
  qint64 declaredSize = -1;  // the size the archive says the entry has; -1: its true size
};

// An archive written byte by byte, so that an entry can say it has a size it does not
// have, as a hostile or damaged one would. Each entry is deflated into uncompressed
// deflate blocks, which any reader inflates to the content as it is.
bool writeCraftedZip(const QString& path, const std::vector<CraftedEntry>& entries) {
  const auto le16 = [](QByteArray& out, quint32 value) {
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
  };
  const auto le32 = [&le16](QByteArray& out, quint32 value) {
    le16(out, value & 0xffff);
    le16(out, value >> 16);
  };
  QByteArray files;
  QByteArray directory;
  for (const CraftedEntry& entry : entries) {
    QByteArray deflated;
    qsizetype at = 0;
    do {
      const qsizetype length = std::min<qsizetype>(entry.content.size() - at, 0xffff);
      deflated.append(char(at + length == entry.content.size() ? 1 : 0));  // last block?
      le16(deflated, quint32(length));
      le16(deflated, quint32(~length & 0xffff));
      deflated.append(entry.content.mid(at, length));
      at += length;
    } while (at < entry.content.size());

    QByteArray fields;     // what the local and the central header share
    le16(fields, 0x0800);  // the name is UTF-8
    le16(fields, 8);       // deflated
    le16(fields, 0);       // 00:00:00
    le16(fields, 0x21);    // 1980-01-01
    le32(fields, crc32Of(entry.content));
    le32(fields, quint32(deflated.size()));
    le32(fields, quint32(entry.declaredSize < 0 ? entry.content.size() : entry.declaredSize));
    le16(fields, quint32(entry.name.size()));
    le16(fields, 0);  // no extra field

    const quint32 offset = quint32(files.size());
    le32(files, 0x04034b50);
    le16(files, 20);
    files.append(fields).append(entry.name.data(), qsizetype(entry.name.size())).append(deflated);

    le32(directory, 0x02014b50);
    le16(directory, 20);
    le16(directory, 20);
    directory.append(fields);
    le16(directory, 0);  // no comment
    le16(directory, 0);  // on disk 0
    le16(directory, 0);
    le32(directory, 0);
    le32(directory, offset);
    directory.append(entry.name.data(), qsizetype(entry.name.size()));
  }
  QByteArray end;
  le32(end, 0x06054b50);
  le16(end, 0);
  le16(end, 0);
  le16(end, quint32(entries.size()));
  le16(end, quint32(entries.size()));
  le32(end, quint32(directory.size()));
  le32(end, quint32(files.size()));
  le16(end, 0);
  return writeAll(path, files + directory + end);
}

// The content of the entry `name` of the archive at `path`; "<missing>" when it has none.
QByteArray zipEntry(const QString& path, const char* name) {
  int code = 0;
  zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &code);
  if (!archive) return "<missing>";
  QByteArray content = "<missing>";
  zip_stat_t info;
  zip_file_t* file = nullptr;
  if (zip_stat(archive, name, 0, &info) == 0 && (info.valid & ZIP_STAT_SIZE) &&
      (file = zip_fopen(archive, name, 0))) {
    content = QByteArray(qsizetype(info.size), '\0');
    if (zip_fread(file, content.data(), info.size) != zip_int64_t(info.size)) content = "<missing>";
    zip_fclose(file);
  }
  zip_discard(archive);
  return content;
}

}  // namespace

class LibraryArchiveTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<BoardFixture> world;
  std::unique_ptr<ViewController> board;
  QTemporaryDir outside;  // where the host keeps archives
  std::vector<Alert> alerts;

  QPushButton* button(int n) { return board->viewWithTag<QPushButton>(100 + n); }
  QString sounds() const { return QString::fromStdString(soundPath()); }

  void choose(int tag, const char* title) {
    QAction* item = menuItem(*board, tag, title);
    QVERIFY2(item, title);
    item->trigger();
  }
  void pick(const QString& path) {
    OpenPanel::setResponderForTesting([path](OpenPanel& panel) {
      panel.setURLsForTesting({path.toStdString()});
      return OpenPanel::ModalResponseOK;
    });
  }
  void answerAlerts(bool yes) {
    Alert::setResponderForTesting([this, yes](const Alert& alert) {
      alerts.push_back(alert);
      return yes ? Alert::FirstButtonReturn : Alert::SecondButtonReturn;
    });
  }

  // A library worth moving: quotes, spaces and Chinese in titles and names, a hotkey,
  // a row without a hotkey, one whose file is missing, two rows on one file.
  void writeHostsLibrary() {
    world->writeLibrary({
        {"A1", categoryId(1), 1, "掌声 it's", "applause.mp3", "Q"},
        {"A2", categoryId(1), 2, "笑声", "笑声 laugh.mp3", std::nullopt},
        {"A3", categoryId(1), 3, "没有文件", "gone.mp3", ""},
        {"B7", categoryId(2), 7, "又是掌声", "applause.mp3", "W"},
    });
    QVERIFY(writeAll(sounds() + "applause.mp3", "ID3 applause"));
    QVERIFY(writeAll(sounds() + "笑声 laugh.mp3", "ID3 laugh"));
    QVERIFY(writeAll(sounds() + "unused.mp3", "ID3 not in any row"));
  }

  QString exportLibrary() {
    LibraryBackups::setClockForTesting([] {
      std::tm local{};
      local.tm_year = 2026 - 1900;
      local.tm_mon = 11;
      local.tm_mday = 11;
      local.tm_hour = 10;
      local.tm_isdst = -1;
      return std::mktime(&local);
    });
    pick(outside.path());
    answerAlerts(true);
    choose(1, "导出音效库…");
    return outside.path() + "/cueboard-2026-12-11.zip";
  }

  // A second machine: a data folder of its own, empty, where the board starts on the
  // shipped library.
  void moveToAnEmptyDataFolder() {
    board.reset();
    world = std::make_unique<BoardFixture>();
    board = std::make_unique<ViewController>();
  }

 private slots:
  void init() {
    QVERIFY(outside.isValid());
    world = std::make_unique<BoardFixture>();
    alerts.clear();
  }
  void cleanup() {
    board.reset();
    Alert::setResponderForTesting(nullptr);
    OpenPanel::setResponderForTesting(nullptr);
    LibraryBackups::setClockForTesting(nullptr);
    world.reset();
    QDir(outside.path()).removeRecursively();
    QDir().mkpath(outside.path());
  }

  void exportThenImportIntoAnEmptyDataFolderGivesTheSameBoard() {
    writeHostsLibrary();
    libraryGuard().prepareLibrary();  // as at start: the library runs with a log beside it
    board = std::make_unique<ViewController>();
    const QStringList rows = libraryRows();
    const QString zip = exportLibrary();
    QVERIFY2(QFile::exists(zip), qPrintable(zip));
    // The library in the archive is one file that needs no log (header bytes 18 and 19:
    // 1 for a rollback journal, 2 for a write-ahead log).
    QCOMPARE(zipEntry(zip, "data.sqlite").mid(18, 2), QByteArray("\x01\x01"));
    QCOMPARE(alerts.size(), std::size_t(1));
    QVERIFY(QString::fromStdString(alerts[0].informativeText()).contains(zip));
    // A second export the same day does not replace the first.
    choose(1, "导出音效库…");
    QVERIFY(QFile::exists(outside.path() + "/cueboard-2026-12-11 (2).zip"));

    moveToAnEmptyDataFolder();
    const long long shipped = LibraryBackups::soundCount(documentPath() + "/data.sqlite");
    pick(zip);
    alerts.clear();
    choose(3, "导入音效库…");
    QCOMPARE(alerts.size(), std::size_t(1));
    QVERIFY(QString::fromStdString(alerts[0].informativeText()).contains(zip));
    QCOMPARE(libraryRows(), rows);
    QCOMPARE(readAll(sounds() + "applause.mp3"), QByteArray("ID3 applause"));
    QCOMPARE(readAll(sounds() + "笑声 laugh.mp3"), QByteArray("ID3 laugh"));
    QVERIFY(!QFile::exists(sounds() + "unused.mp3"));  // no row names it
    QCOMPARE(button(1)->text(), QString("掌声 it's"));
    QCOMPARE(button(2)->text(), QString("笑声"));
    QCOMPARE(button(3)->text(), QString("没有文件"));
    // The library the import replaced can be restored.
    QCOMPARE(LibraryBackups::list().front().rows, shipped);
    QVERIFY(world->printed.empty());
  }

  void aTakenSoundNameComesInAsTheAddWouldNameIt() {
    writeHostsLibrary();
    board = std::make_unique<ViewController>();
    const QString zip = exportLibrary();

    moveToAnEmptyDataFolder();
    QVERIFY(writeAll(sounds() + "applause.mp3", "ID3 someone else's applause"));
    QVERIFY(writeAll(sounds() + "笑声 laugh.mp3", "ID3 laugh"));  // the same sound
    pick(zip);
    choose(1, "导入音效库…");
    QCOMPARE(readAll(sounds() + "applause.mp3"), QByteArray("ID3 someone else's applause"));
    QCOMPARE(readAll(sounds() + "applause (2).mp3"), QByteArray("ID3 applause"));
    QVERIFY(!QFile::exists(sounds() + "笑声 laugh (2).mp3"));
    const QStringList rows = libraryRows();
    QVERIFY2(rows.contains("A1|" + QString::fromStdString(categoryId(1)) +
                           "|1|掌声 it's|applause (2).mp3|Q"),
             qPrintable(rows.join('\n')));
    QVERIFY(rows.contains("B7|" + QString::fromStdString(categoryId(2)) +
                          "|7|又是掌声|applause (2).mp3|W"));
    QVERIFY(rows.contains("A2|" + QString::fromStdString(categoryId(1)) +
                          "|2|笑声|笑声 laugh.mp3|<null>"));
  }

  void untrustedArchivesAreRefused_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<qint64>("declaredSize");  // what the entry says it holds; -1: the truth
    QTest::addColumn<QString>("reason");       // "ZIP" stands for the archive's path
    const QString path = "ZIP 里有不属于音效库的路径，没有导入：";
    QTest::newRow("climbs out") << "../evil.mp3" << -1LL << path + "../evil.mp3";
    QTest::newRow("climbs out of sound")
        << "sound/../../evil.mp3" << -1LL << path + "sound/../../evil.mp3";
    QTest::newRow("absolute") << "/tmp/cueboard-evil.mp3" << -1LL
                              << path + "/tmp/cueboard-evil.mp3";
    // Refused for its folder, not by failing to copy into a folder that is not there.
    QTest::newRow("nested folder") << "sound/a/evil.mp3" << -1LL << path + "sound/a/evil.mp3";
    QTest::newRow("backslash") << "sound\\..\\..\\evil.mp3" << -1LL
                               << path + "sound\\..\\..\\evil.mp3";
    // Only the backslash is wrong here: on Linux it would make a file of that name.
    QTest::newRow("backslash inside sound/")
        << "sound/..\\..\\evil.mp3" << -1LL << path + "sound/..\\..\\evil.mp3";
    QTest::newRow("something else") << "evil.sh" << -1LL << path + "evil.sh";
    QTest::newRow("no library") << "" << -1LL << "ZIP 里没有音效库 data.sqlite";
    QTest::newRow("library not a database")
        << "data.sqlite" << -1LL << "ZIP 里的音效库无法使用：file is not a database";
    QTest::newRow("not a zip") << "-" << -1LL << "ZIP 不是可以读取的压缩包";
    // Its four bytes would inflate without fault: only the size it claims is refused.
    QTest::newRow("over 2 GiB") << "sound/big.mp3" << (2LL << 30) + 1
                                << "ZIP 里的 sound/big.mp3 太大";
    // Its data checks out against its CRC: only the size it claims is wrong.
    QTest::newRow("more data than it says")
        << "sound/more.mp3" << 3LL << "压缩包里的文件比它声明的大";
  }
  void untrustedArchivesAreRefused() {
    QFETCH(QString, entry);
    QFETCH(qint64, declaredSize);
    QFETCH(QString, reason);
    writeHostsLibrary();
    board = std::make_unique<ViewController>();
    const QByteArray library = readAll(QString::fromStdString(documentPath() + "/data.sqlite"));
    const QString zip = outside.path() + "/crafted.zip";
    if (entry == "-") {
      QVERIFY(writeAll(zip, "PK but not really"));
    } else if (entry == "data.sqlite") {
      QVERIFY(writeZip(zip, {{"data.sqlite", "not a database"}, {"sound/x.mp3", "x"}}));
    } else if (declaredSize >= 0) {
      QVERIFY(writeCraftedZip(zip, {{"data.sqlite", library},
                                    {"sound/fine.mp3", "fine"},
                                    {entry.toStdString(), "evil", declaredSize}}));
    } else {
      std::vector<std::pair<std::string, QByteArray>> entries = {{"sound/fine.mp3", "fine"}};
      if (!entry.isEmpty()) {
        entries.insert(entries.begin(), {"data.sqlite", library});
        entries.push_back({entry.toStdString(), "evil"});
      }
      QVERIFY(writeZip(zip, entries));
    }
    const QStringList rows = libraryRows();
    const QStringList data = snapshot(QString::fromStdString(documentPath()));
    const QStringList around = snapshot(world->path("data"));

    pick(zip);
    answerAlerts(true);
    choose(1, "导入音效库…");
    QCOMPARE(world->printed.size(), std::size_t(1));
    const QString told = "导入音效库失败：" + QString(reason).replace("ZIP", zip);
    QCOMPARE(QString::fromStdString(world->printed[0]), told);
    QVERIFY(board->libraryProblem().contains(told));
    QCOMPARE(libraryRows(), rows);
    QStringList aroundNow = snapshot(world->path("data"));
    aroundNow.removeIf([](const QString& file) { return file.startsWith("cueboard/backups/"); });
    QCOMPARE(aroundNow, around);
    // Only today's backup, taken before the import was tried, is new.
    QStringList expected = data;
    QStringList now = snapshot(QString::fromStdString(documentPath()));
    now.removeIf([](const QString& file) { return file.startsWith("backups/"); });
    QCOMPARE(now, expected);
    QVERIFY(!QFile::exists("/tmp/cueboard-evil.mp3"));
    QVERIFY(!QFile::exists(world->path("evil.mp3")));
    QVERIFY(!QFile::exists(world->path("data/evil.mp3")));
  }

  void acceptedEntryNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("library") << "data.sqlite" << true;
    QTest::newRow("sound") << "sound/掌声 it's.mp3" << true;
    QTest::newRow("dotted sound") << "sound/.hidden.mp3" << true;
    QTest::newRow("dot") << "sound/." << false;
    QTest::newRow("dot dot") << "sound/.." << false;
    QTest::newRow("backslash") << "sound/a\\b.mp3" << false;
    QTest::newRow("in a folder") << "sound/a/b.mp3" << false;
    QTest::newRow("a copy under way") << "sound/.a.mp3.partial-1-2" << false;
    QTest::newRow("library elsewhere") << "x/data.sqlite" << false;
    QTest::newRow("empty sound") << "sound/" << false;
  }
  void acceptedEntryNames() {
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QCOMPARE(LibraryArchive::isAcceptableEntryName(name.toStdString()), accepted);
  }
};

QTEST_MAIN(LibraryArchiveTest)
#include "LibraryArchiveTest.moc"
